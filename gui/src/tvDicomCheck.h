// tvDicomCheck.h --
//
// What a DICOM file must hold before VTK's DICOM reader is given it: that
// reader trusts the element lengths and the image size of the header, and
// dereferences the values of some elements without looking at their
// length.  The checks walk the elements as that reader does.

#ifndef TV_DICOM_CHECK_H
#define TV_DICOM_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

struct TvDicomFacts {
    bool dicom = false;       // The reader takes the file for DICOM.
    uint32_t rows = 0, columns = 0;
    uint64_t imageBytes = 0;  // Rows x columns x samples x bytes a sample.
    uint64_t pixelBytes = 0;  // The pixel data the file holds.
};

// Reads COUNT bytes at OFFSET of SOURCE into BUFFER; false when it cannot.
using TvDicomRead = bool (*)(void *source, uint64_t offset, void *buffer, size_t count);

// Checks the SIZE bytes read through READ.  True with the facts when the
// reader may be given them (a file it does not take for DICOM passes);
// false with the reason in *WHY otherwise.
bool TvDicomCheck(TvDicomRead read, void *source, uint64_t size, TvDicomFacts *facts,
                  std::string *why);

// The same for bytes in memory, and for a file (one that cannot be opened
// passes: the reader cannot open it either).
bool TvDicomCheckBytes(const unsigned char *bytes, size_t size, TvDicomFacts *facts,
                       std::string *why);
bool TvDicomCheckPath(const char *path, TvDicomFacts *facts, std::string *why);

#endif
