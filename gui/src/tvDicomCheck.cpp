// tvDicomCheck.cpp --
//
// Checks of a DICOM file before VTK's DICOM reader reads it.  The reader
// walks the elements from the start in little-endian order; the two bytes
// after a tag are taken for a value representation when they spell one it
// knows (OB, OW, UN and SQ with a 32-bit length after two reserved bytes,
// the others with a 16-bit one), and otherwise the four bytes after the tag
// are the length.  An undefined length (0xFFFFFFFF) walks into the value;
// any other is skipped or, for the elements the reader keeps, read whole
// into a buffer of that length.  So: every value must lie within the file,
// the elements the reader reads without looking at the length must not be
// empty, and the pixel data must cover the image the header describes,
// whose buffer the reader fills from them.

#include "tvDicomCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t Tag(uint32_t group, uint32_t element)
{
    return group << 16 | element;
}

constexpr uint32_t kTransferSyntax = Tag(0x0002, 0x0010);
constexpr uint32_t kSamples = Tag(0x0028, 0x0002);
constexpr uint32_t kRows = Tag(0x0028, 0x0010);
constexpr uint32_t kColumns = Tag(0x0028, 0x0011);
constexpr uint32_t kBitsAllocated = Tag(0x0028, 0x0100);
constexpr uint32_t kPixelData = Tag(0x7FE0, 0x0010);

// Elements whose value the reader uses as a string or a number whatever
// its length: an empty one makes it read through a null pointer.
constexpr uint32_t kNeverEmpty[] = {
    kTransferSyntax,      Tag(0x0018, 0x0050), Tag(0x0020, 0x000E), Tag(0x0020, 0x1041),
    Tag(0x0028, 0x0004),  kRows,               kColumns,            kBitsAllocated,
    Tag(0x0028, 0x0103),  Tag(0x0028, 0x1052), Tag(0x0028, 0x1053),
};

// The value representations the reader knows, and those of them with a
// 32-bit length.
constexpr const char kShortVRs[][3] = {"AW", "AE", "AS", "CS", "UI", "DA", "DS", "DT", "IS",
                                       "LO", "LT", "PN", "ST", "TM", "UT", "SH", "FL", "SL",
                                       "AT", "UL", "US", "SS", "FD"};
constexpr const char kLongVRs[][3] = {"OB", "OW", "UN", "SQ"};

template <size_t N> bool IsOneOf(const unsigned char *vr, const char (&list)[N][3])
{
    for (const char *code : list) {
        if (vr[0] == static_cast<unsigned char>(code[0]) &&
            vr[1] == static_cast<unsigned char>(code[1])) {
            return true;
        }
    }
    return false;
}

uint32_t U16(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}

uint32_t U32(const unsigned char *p)
{
    return U16(p) | U16(p + 2) << 16;
}

bool Fail(std::string *why, const char *format, unsigned long long a = 0,
          unsigned long long b = 0, unsigned long long c = 0, unsigned long long d = 0)
{
    char buf[200];
    snprintf(buf, sizeof(buf), format, a, b, c, d);
    *why = buf;
    return false;
}

// The bytes the reader gives one sample of BITS bits, or more.
uint64_t SampleBytes(uint32_t bits)
{
    return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8;
}

struct Memory {
    const unsigned char *bytes;
    size_t size;
};

bool ReadMemory(void *source, uint64_t offset, void *buffer, size_t count)
{
    auto *m = static_cast<Memory *>(source);
    if (offset > m->size || count > m->size - offset) {
        return false;
    }
    memcpy(buffer, m->bytes + offset, count);
    return true;
}

bool ReadFile(void *source, uint64_t offset, void *buffer, size_t count)
{
    int fd = *static_cast<int *>(source);
    auto *p = static_cast<char *>(buffer);
    while (count > 0) {
        ssize_t n = pread(fd, p, count, static_cast<off_t>(offset));
        if (n <= 0) {
            return false;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Where the reader starts on the elements, as it recognises the file: the
// magic "DICM" at 0 or after a 128-byte preamble, or a first group of 2 or
// 8.  False when it does not take the file for DICOM.
bool FindStart(TvDicomRead read, void *source, uint64_t size, uint64_t *startPtr)
{
    unsigned char magic[4];
    if (size >= 4 && read(source, 0, magic, 4) && memcmp(magic, "DICM", 4) == 0) {
        *startPtr = 4;
        return true;
    }
    if (size >= 132 && read(source, 128, magic, 4) && memcmp(magic, "DICM", 4) == 0) {
        *startPtr = 132;
        return true;
    }
    if (size >= 2 && read(source, 0, magic, 2)) {
        uint32_t group = U16(magic);
        // Either byte order: checking a file the reader would not take
        // costs nothing.
        if (group == 0x0002 || group == 0x0008 || group == 0x0200 || group == 0x0800) {
            *startPtr = 0;
            return true;
        }
    }
    return false;
}

} // namespace

bool TvDicomCheck(TvDicomRead read, void *source, uint64_t size, TvDicomFacts *facts,
                  std::string *why)
{
    *facts = TvDicomFacts();
    uint64_t pos;
    if (!FindStart(read, source, size, &pos)) {
        return true;
    }
    facts->dicom = true;
    uint32_t samples = 1, bits = 0;
    uint64_t pixels = UINT64_MAX;
    while (pos < size) {
        unsigned char head[12];
        if (size - pos < 8 || !read(source, pos, head, 8)) {
            return Fail(why, "it ends inside an element's header");
        }
        uint32_t tag = Tag(U16(head), U16(head + 2));
        uint64_t length, headLength = 8;
        if (IsOneOf(head + 4, kLongVRs)) {
            if (size - pos < 12 || !read(source, pos + 8, head + 8, 4)) {
                return Fail(why, "it ends inside an element's header");
            }
            length = U32(head + 8);
            headLength = 12;
        } else if (IsOneOf(head + 4, kShortVRs)) {
            length = U16(head + 6);
        } else {
            length = U32(head + 4);
        }
        pos += headLength;
        bool undefined = length == 0xFFFFFFFFu;
        if (undefined) {
            length = 0;
        } else if (length > size - pos) {
            return Fail(why, "element (%04llx,%04llx) of %llu bytes runs past the end of the file",
                        tag >> 16, tag & 0xFFFF, length);
        }
        if (length == 0 && std::find(std::begin(kNeverEmpty), std::end(kNeverEmpty), tag) !=
                               std::end(kNeverEmpty)) {
            return Fail(why, "element (%04llx,%04llx) has no value", tag >> 16, tag & 0xFFFF);
        }
        unsigned char value[64];
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof(value)));
        bool wanted = tag == kTransferSyntax || tag == kSamples || tag == kRows ||
                      tag == kColumns || tag == kBitsAllocated;
        if (wanted && !read(source, pos, value, n)) {
            return Fail(why, "element (%04llx,%04llx) can't be read", tag >> 16, tag & 0xFFFF);
        }
        // The reader reads 16-bit values from a buffer of the length and a
        // terminating zero byte.
        uint32_t word = n == 0 ? 0 : n == 1 ? value[0] : U16(value);
        switch (tag) {
        case kTransferSyntax: {
            std::string uid(reinterpret_cast<char *>(value), n);
            uid.erase(uid.find_last_not_of(std::string(" \0", 2)) + 1);
            if (uid == "1.2.840.10008.1.2.2") {
                return Fail(why, "its big-endian transfer syntax can't be read");
            }
            break;
        }
        case kSamples:
            samples = std::max(word, 1u);
            break;
        case kRows:
            facts->rows = std::max(facts->rows, word);
            break;
        case kColumns:
            facts->columns = std::max(facts->columns, word);
            break;
        case kBitsAllocated:
            bits = std::max(bits, word);
            break;
        case kPixelData:
            pixels = std::min(pixels, length);
            break;
        default:
            break;
        }
        pos += length;
    }
    facts->pixelBytes = pixels == UINT64_MAX ? 0 : pixels;
    facts->imageBytes = static_cast<uint64_t>(facts->rows) * facts->columns * samples *
                        SampleBytes(bits);
    if (facts->pixelBytes < facts->imageBytes) {
        return Fail(why, "%llu bytes of pixel data for a %llu x %llu image of %llu bytes",
                    facts->pixelBytes, facts->columns, facts->rows, facts->imageBytes);
    }
    return true;
}

bool TvDicomCheckBytes(const unsigned char *bytes, size_t size, TvDicomFacts *facts,
                       std::string *why)
{
    Memory m = {bytes, size};
    return TvDicomCheck(ReadMemory, &m, size, facts, why);
}

bool TvDicomCheckPath(const char *path, TvDicomFacts *facts, std::string *why)
{
    *facts = TvDicomFacts();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    struct stat st;
    bool ok = true;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ok = TvDicomCheck(ReadFile, &fd, static_cast<uint64_t>(st.st_size), facts, why);
    }
    close(fd);
    return ok;
}
