// tvgui_dicomcheck_fuzz.cpp --
//
// The checks a DICOM file passes before VTK's reader is given it, on
// arbitrary bytes: they must end, read nothing outside the input, and
// never pass pixel data shorter than the image they describe.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tvDicomCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TvDicomFacts facts;
    std::string why;
    if (TvDicomCheckBytes(data, size, &facts, &why) && facts.pixelBytes < facts.imageBytes) {
        abort();
    }
    return 0;
}
