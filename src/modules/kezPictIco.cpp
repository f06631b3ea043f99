// kezPictIco.cpp --
//
// The picture format package "kez_picture_ico": icon and cursor files,
// whose directory entries hold BMP bitmaps of 1 to 32 bits with a
// transparency mask, or complete PNG files (decoded by the "png" format).
// Built as a module loaded on first use; it calls the toolkit by name.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezPictIco.h"

namespace {

// Names of the BMP compressions 0 to 5, for messages.
const char *const compression_types[] = {
    "RGB", "RLE8", "RLE4", "BITFIELDS", "JPEG", "PNG",
};

enum { BI_RGB = 0, BI_BITFIELDS = 3 };

// Icons past 256 pixels a side have no directory encoding (0 means 256).
constexpr int maxIconSide = 256;

uint16_t Get16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t Get32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

void Put16(unsigned char *p, unsigned v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

void Put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (unsigned char)(v >> (8 * i));
    }
}

// The messages of one read: the first error ends it; warnings are kept
// for the error code.  Kept per read, so that a PNG payload's own read
// (or any nested read) cannot disturb it.
struct IcoMessages {
    std::string errors;
    std::string warnings;
    int numWarnings = 0;
    // Entries may share their bytes: the pixels of all of them together
    // are bounded by the size of the file.
    KezFmtBudget budget;
};

// Formats into a bounded text: a longer message ends in "...".
std::string FormatMessage(const char *fmt, va_list args)
{
    char text[8192];
    KezFmtVformat(text, sizeof(text), fmt, args);
    return text;
}

// Appends the message to the error text; returns false for the caller to
// end the read.
bool IcoError(IcoMessages *m, const char *fmt, ...) KEZ_PRINTF(2, 3);
bool IcoError(IcoMessages *m, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    m->errors += FormatMessage(fmt, args);
    va_end(args);
    return false;
}

void IcoWarning(IcoMessages *m, const char *fmt, ...) KEZ_PRINTF(2, 3);
void IcoWarning(IcoMessages *m, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    m->warnings += FormatMessage(fmt, args);
    va_end(args);
    m->numWarnings++;
}

// Takes a picture of W x H from the read's budget, coded at density K of
// BITS bits a pixel, before it is decoded; false with the message when
// the file cannot hold it and those before it.
bool TakePicture(IcoMessages *m, int w, int h, uint64_t k, unsigned bits)
{
    uint64_t bytes = KezFmtPictureBytes(w, h);
    if (KezFmtBudgetTake(&m->budget, bytes, 0,
                         KezFmtInputNeeded(bytes, k, bits))) {
        return true;
    }
    return IcoError(m, "short file: expected at least %llu bytes for ICO "
                    "image data",
                    (unsigned long long)m->budget.needed);
}

// Lowest set bit and number of set bits of a colour mask.
void MaskShape(uint32_t mask, int *shiftPtr, int *bitsPtr)
{
    *shiftPtr = (mask == 0) ? 0 : __builtin_ctz(mask);
    *bitsPtr = __builtin_popcount(mask);
}

// One channel of a BITFIELDS pixel; a zero mask gives 0.
unsigned char MaskChannel(uint32_t v, uint32_t mask, int shift, int bits)
{
    if (mask == 0) {
        return 0;
    }
    uint32_t c = (v & mask) >> shift;
    return (unsigned char)((bits < 8) ? (c << (8 - bits)) : c);
}

struct BmpHeader {
    int width;
    int height;             // Rows of the picture (half the header's).
    int bitCount;
    uint32_t compression;
    uint32_t numColors;
};

// Checks the 40-byte header at OFFSET of BYTES (LENGTH bytes in all).
bool ReadBmpHeader(IcoMessages *m, const unsigned char *bytes, size_t length,
                   size_t offset, BmpHeader *hp, uint32_t *imageSizePtr)
{
    if (length - offset < 40) {
        return IcoError(m, "bad ICO header, short file");
    }
    const unsigned char *p = bytes + offset;
    int32_t width = (int32_t)Get32(p + 4);
    int32_t height = (int32_t)Get32(p + 8);
    if (width < 1 || width > 32767) {
        return IcoError(m, "invalid image width %d.", width);
    }
    // INT32_MIN has no positive counterpart in 32 bits.
    int64_t magnitude = (height < 0) ? -(int64_t)height : (int64_t)height;
    if (height == 0 || magnitude / 2 < 1 || magnitude / 2 > 32767) {
        return IcoError(m, "invalid image height %d.", height);
    }
    hp->width = width;
    hp->height = (int)(magnitude / 2);
    hp->bitCount = Get16(p + 14);
    hp->compression = Get32(p + 16);
    *imageSizePtr = Get32(p + 20);
    uint32_t colorsUsed = Get32(p + 32);
    switch (hp->bitCount) {
    case 1:
    case 4:
    case 8: {
        uint32_t most = 1u << hp->bitCount;
        if (colorsUsed > most) {
            return IcoError(m, "wrong # colors (%lu), expecting <= %lu colors.",
                            (unsigned long)colorsUsed, (unsigned long)most);
        }
        hp->numColors = (colorsUsed == 0) ? most : colorsUsed;
        break;
    }
    case 16:
    case 24:
    case 32:
        if (colorsUsed != 0) {
            IcoWarning(m, "# colors is %lu, expecting 0 colors in %d-bit image.",
                       (unsigned long)colorsUsed, hp->bitCount);
        }
        hp->numColors = 0;
        break;
    default:
        return IcoError(m, "invalid # bits per pixel (%d)", hp->bitCount);
    }
    if (hp->compression > 5) {
        return IcoError(m, "unknown compression type (%lu)",
                        (unsigned long)hp->compression);
    }
    if (hp->compression != BI_RGB && hp->compression != BI_BITFIELDS) {
        return IcoError(m, "compression type \"%s\" not implemented",
                        compression_types[hp->compression]);
    }
    if (hp->compression == BI_BITFIELDS && hp->bitCount != 16 &&
        hp->bitCount != 32) {
        return IcoError(m, "wrong # bits per pixel (%d) for BITFIELD "
                        "compression", hp->bitCount);
    }
    return true;
}

// Decodes one colour row of the payload into ROW.
void DecodeRow(const BmpHeader &h, const unsigned char *src,
               const Kez_Pixel *table, const uint32_t masks[3],
               const int shifts[3], const int bits[3], Kez_Pixel *row)
{
    for (int x = 0; x < h.width; x++) {
        Kez_Pixel p;
        if (h.compression == BI_BITFIELDS) {
            uint32_t v = (h.bitCount == 16) ? Get16(src + 2 * x)
                                             : Get32(src + 4 * x);
            p.Red = MaskChannel(v, masks[0], shifts[0], bits[0]);
            p.Green = MaskChannel(v, masks[1], shifts[1], bits[1]);
            p.Blue = MaskChannel(v, masks[2], shifts[2], bits[2]);
            p.Alpha = 0xFF;
            row[x] = p;
            continue;
        }
        switch (h.bitCount) {
        case 1:
            p = table[(src[x / 8] & (0x80 >> (x % 8))) ? 1 : 0];
            p.Alpha = 0xFF;
            break;
        case 4:
            p = table[(x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4)];
            break;
        case 8:
            p = table[src[x]];
            break;
        case 16: {
            unsigned v = Get16(src + 2 * x);
            p.Blue = (unsigned char)((v & 0x1F) << 3);
            p.Green = (unsigned char)((v & 0x3E0) >> 2);
            p.Red = (unsigned char)((v & 0x7C00) >> 7);
            p.Alpha = 0xFF;
            break;
        }
        case 24:
            p.Blue = src[3 * x];
            p.Green = src[3 * x + 1];
            p.Red = src[3 * x + 2];
            p.Alpha = 0xFF;
            break;
        default:
            p.Blue = src[4 * x];
            p.Green = src[4 * x + 1];
            p.Red = src[4 * x + 2];
            p.Alpha = src[4 * x + 3];
            break;
        }
        row[x] = p;
    }
}

// The picture of the BMP payload at OFFSET, or NULL with the message.
Kez_Picture DecodeBmp(Tcl_Interp *interp, IcoMessages *m,
                      Kez_DBuffer buffer, size_t offset)
{
    const unsigned char *bytes = Kez_DBuffer_Bytes(buffer);
    size_t length = Kez_DBuffer_Length(buffer);
    BmpHeader h = {};
    uint32_t imageSize = 0;
    if (!ReadBmpHeader(m, bytes, length, offset, &h, &imageSize)) {
        return nullptr;
    }
    size_t cursor = offset + 40;
    Kez_Pixel table[256];
    memset(table, 0, sizeof(table));
    uint32_t masks[3] = {0, 0, 0};
    int shifts[3] = {0, 0, 0}, bits[3] = {0, 0, 0};
    if (h.numColors > 0) {
        if (length - cursor < 4 * (size_t)h.numColors) {
            IcoError(m, "short file");
            return nullptr;
        }
        for (uint32_t i = 0; i < h.numColors; i++) {
            const unsigned char *e = bytes + cursor + 4 * i;
            table[i].Blue = e[0];
            table[i].Green = e[1];
            table[i].Red = e[2];
            table[i].Alpha = 0xFF;
        }
        cursor += 4 * (size_t)h.numColors;
    } else if (h.compression == BI_BITFIELDS) {
        if (length - cursor < 12) {
            IcoError(m, "short file");
            return nullptr;
        }
        for (int i = 0; i < 3; i++) {
            masks[i] = Get32(bytes + cursor + 4 * i);
            MaskShape(masks[i], &shifts[i], &bits[i]);
        }
        cursor += 12;
    }
    size_t left = length - cursor;
    if (left < imageSize) {
        IcoError(m, "short file: not enough bytes for image data");
        return nullptr;
    }
    uint64_t colorRow = (((uint64_t)h.width * h.bitCount + 31) / 32) * 4;
    uint64_t maskRow = (((uint64_t)h.width + 31) / 32) * 4;
    uint64_t need = (colorRow + maskRow) * (uint64_t)h.height;
    // Some writers leave out the mask of a 32-bit block, whose alpha bytes
    // say the same.
    bool masked = !(h.bitCount == 32 && left < need &&
                    left >= colorRow * (uint64_t)h.height);
    if (!masked) {
        need = colorRow * (uint64_t)h.height;
    }
    if (left < need) {
        IcoError(m, "image size is %lu, need %llu bytes", (unsigned long)left,
                 (unsigned long long)need);
        return nullptr;
    }
    if (!TakePicture(m, h.width, h.height, KEZ_FMT_K_NONE,
                     (unsigned)h.bitCount)) {
        return nullptr;
    }
    Kez_Picture picture = Kez_CreatePictureOrNull(h.width, h.height);
    if (picture == nullptr) {
        Kez_PictureMemoryError(interp, h.width, h.height);
        m->errors += Tcl_GetStringResult(interp);
        return nullptr;
    }
    const unsigned char *src = bytes + cursor;
    for (int r = 0; r < h.height; r++, src += colorRow) {
        DecodeRow(h, src, table, masks, shifts, bits,
                  Kez_PictureRow(picture, h.height - 1 - r));
    }
    for (int r = 0; masked && r < h.height; r++, src += maskRow) {
        Kez_Pixel *row = Kez_PictureRow(picture, h.height - 1 - r);
        for (int x = 0; x < h.width; x++) {
            if (src[x / 8] & (0x80 >> (x % 8))) {
                row[x].Alpha = 0;
            }
        }
    }
    Kez_ClassifyPicture(picture);
    picture->flags &= ~KEZ_PIC_UNINITIALIZED;
    return picture;
}

// The size and bits a pixel of the PNG file of SIZE bytes at P, from its
// header chunk; false when it has none within the pictures' sides (the
// PNG reader then refuses it).
bool PngHeader(const unsigned char *p, size_t size, int *widthPtr,
               int *heightPtr, unsigned *bitsPtr)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G',
                                               '\r', '\n', 0x1A, '\n'};
    if (size < 8 + 8 + 13 || memcmp(p, signature, 8) != 0 ||
        memcmp(p + 12, "IHDR", 4) != 0) {
        return false;
    }
    const unsigned char *h = p + 16;
    uint32_t w = ((uint32_t)h[0] << 24) | ((uint32_t)h[1] << 16) |
                 ((uint32_t)h[2] << 8) | h[3];
    uint32_t ht = ((uint32_t)h[4] << 24) | ((uint32_t)h[5] << 16) |
                  ((uint32_t)h[6] << 8) | h[7];
    if (!KezFmtSidesOk(w, ht)) {
        return false;
    }
    // Samples of the colour types 0 grey, 2 RGB, 3 palette, 4 grey and
    // alpha, 6 RGBA.
    static const unsigned channels[7] = {1, 0, 3, 1, 2, 0, 4};
    unsigned type = h[9];
    *widthPtr = (int)w;
    *heightPtr = (int)ht;
    *bitsPtr = h[8] * ((type < 7 && channels[type] != 0) ? channels[type] : 4);
    return true;
}

// The first picture of the PNG payload of SIZE bytes at OFFSET, or NULL.
Kez_Picture DecodePng(Tcl_Interp *interp, Kez_PictFormat *pngPtr,
                      Kez_DBuffer buffer, size_t offset, size_t size)
{
    if (pngPtr == nullptr || pngPtr->isFmtProc == nullptr ||
        pngPtr->readProc == nullptr) {
        return nullptr;
    }
    Kez_DBufferRec payload;
    Kez_DBuffer_Init(&payload);
    if (!Kez_DBuffer_AppendData(&payload, Kez_DBuffer_Bytes(buffer) + offset,
                                size)) {
        return nullptr;
    }
    Kez_Picture picture = nullptr;
    Kez_DBuffer_Rewind(&payload);
    if ((*pngPtr->isFmtProc)(&payload)) {
        Kez_DBuffer_Rewind(&payload);
        Kez_Chain *chain = (*pngPtr->readProc)(interp, "-data", &payload);
        if (chain != nullptr) {
            Kez_ChainLink *link = Kez_Chain_FirstLink(chain);
            if (link != nullptr) {
                picture = (Kez_Picture)Kez_Chain_GetValue(link);
                Kez_Chain_DeleteLink(chain, link);
            }
            KezFmtFreeChain(chain);
        }
    }
    Kez_DBuffer_Free(&payload);
    return picture;
}

// Charges the picture of every entry whose header can be read, as its
// decoding will, before any is decoded: entries may all point at the same
// bytes, and a file refused for their sum should cost no decoding at all.
// Malformed entries, and the rest after them, are left to the decoding,
// which reports them.
bool ChargeEntries(IcoMessages *m, const unsigned char *bytes, size_t length,
                   int count)
{
    IcoMessages scratch;
    scratch.budget = m->budget;
    for (int i = 0; i < count; i++) {
        size_t cursor = 6 + 16 * (size_t)i;
        if (cursor > length || length - cursor < 16) {
            break;
        }
        uint64_t size = Get32(bytes + cursor + 8);
        uint64_t offset = Get32(bytes + cursor + 12);
        if (offset > length || size > length - offset || offset + 4 > length) {
            break;
        }
        int w, h;
        unsigned bits;
        uint64_t k;
        if (Get32(bytes + offset) == 40) {
            BmpHeader header = {};
            uint32_t imageSize;
            if (!ReadBmpHeader(&scratch, bytes, length, (size_t)offset,
                               &header, &imageSize)) {
                break;
            }
            w = header.width;
            h = header.height;
            bits = (unsigned)header.bitCount;
            k = KEZ_FMT_K_NONE;
        } else if (PngHeader(bytes + offset, (size_t)size, &w, &h, &bits)) {
            k = KEZ_FMT_K_DEFLATE;
        } else {
            continue;
        }
        // An entry refused on its own is reported by its decoding, in the
        // words of its kind.
        IcoMessages alone;
        KezFmtBudgetInit(&alone.budget, length);
        if (!TakePicture(&alone, w, h, k, bits)) {
            break;
        }
        if (!TakePicture(&scratch, w, h, k, bits)) {
            m->errors += scratch.errors;
            return false;
        }
    }
    return true;
}

// Reads every directory entry into CHAIN.
bool ReadEntries(Tcl_Interp *interp, IcoMessages *m, Kez_DBuffer buffer,
                 Kez_PictFormat *pngPtr, Kez_Chain *chain)
{
    const unsigned char *bytes = Kez_DBuffer_Bytes(buffer);
    size_t length = Kez_DBuffer_Length(buffer);
    int count = Get16(bytes + 4);
    if (!ChargeEntries(m, bytes, length, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        size_t cursor = 6 + 16 * (size_t)i;
        if (cursor > length || length - cursor < 16) {
            return IcoError(m, "short file: expected 16 bytes for ICO "
                            "directory entry");
        }
        const unsigned char *e = bytes + cursor;
        if (e[3] != 0) {
            return IcoError(m, "entry reserved bit should be zero");
        }
        uint64_t size = Get32(e + 8);
        uint64_t offset = Get32(e + 12);
        // In 64 bits: an offset near 2^32 must not wrap past the check.
        if (offset > length || size > length - offset) {
            return IcoError(m, "short file: image offset and size exceeds "
                            "file size");
        }
        if (offset + 4 > length) {
            return IcoError(m, "bad ICO header, short file");
        }
        uint32_t headerSize = Get32(bytes + offset);
        Kez_Picture picture;
        if (headerSize == 40) {
            picture = DecodeBmp(interp, m, buffer, (size_t)offset);
            if (picture == nullptr) {
                return false;
            }
        } else {
            int w, h;
            unsigned bits;
            if (PngHeader(bytes + offset, (size_t)size, &w, &h, &bits) &&
                !TakePicture(m, w, h, KEZ_FMT_K_DEFLATE, bits)) {
                return false;
            }
            picture = DecodePng(interp, pngPtr, buffer, (size_t)offset,
                                (size_t)size);
            if (picture == nullptr) {
                return IcoError(m, "unknown type of image biSize=%d",
                                (int)headerSize);
            }
        }
        Kez_Chain_Append(chain, picture);
    }
    return true;
}

} // namespace

extern "C" int IsIco(Kez_DBuffer buffer)
{
    Kez_DBuffer_Rewind(buffer);
    if (Kez_DBuffer_Length(buffer) <= 5) {
        return 0;
    }
    const unsigned char *b = Kez_DBuffer_Bytes(buffer);
    unsigned type = Get16(b + 2);
    bool ok = Get16(b) == 0 && (type == 1 || type == 2) && Get16(b + 4) != 0;
    if (ok) {
        Kez_DBuffer_SetCursor(buffer, 6);
    }
    return ok;
}

extern "C" Kez_Chain *IcoToPictures(Tcl_Interp *interp, const char *name,
                                    Kez_DBuffer buffer)
{
    IcoMessages m;
    m.errors = std::string("error reading \"") + name + "\": ";
    m.warnings = std::string("\"") + name + "\": ";
    KezFmtBudgetInit(&m.budget, Kez_DBuffer_Length(buffer));
    Kez_PictFormat *pngPtr = Kez_FindPictureFormat(interp, "png");
    Kez_Chain *chain = nullptr;
    bool ok;
    if (!IsIco(buffer)) {
        ok = IcoError(&m, "bad ICO header");
    } else {
        Kez_DBuffer_SetCursor(buffer, 6);
        chain = Kez_Chain_Create();
        ok = ReadEntries(interp, &m, buffer, pngPtr, chain);
    }
    if (!ok) {
        KezFmtFreeChain(chain);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(m.errors.c_str(),
                                                  (int)m.errors.size()));
        return nullptr;
    }
    Tcl_ResetResult(interp);
    KezFmtSetWarnings(interp, m.numWarnings, "ICO_READ_WARNINGS",
                      m.warnings.c_str());
    return chain;
}

namespace {

// Counts the distinct colours of PICTURE into TABLE (first seen first),
// giving up past 256.  Returns the count, or 257 for "more".
int CountColors(Kez_Picture picture, Kez_Pixel *table, uint8_t *indexes)
{
    // Open addressing over 512 slots keeps the table under half full.
    uint32_t keys[512];
    int16_t slots[512];
    memset(slots, -1, sizeof(slots));
    int n = 0;
    for (int y = 0; y < picture->height; y++) {
        const Kez_Pixel *row = Kez_PictureRow(picture, y);
        uint32_t last = 0;
        int lastIndex = -1;
        for (int x = 0; x < picture->width; x++) {
            uint32_t v = row[x].u32;
            if (lastIndex >= 0 && v == last) {
                if (indexes != nullptr) {
                    *indexes++ = (uint8_t)lastIndex;
                }
                continue;
            }
            unsigned h = (v * 2654435761u) >> 23;
            while (slots[h] >= 0 && keys[h] != v) {
                h = (h + 1) & 511;
            }
            if (slots[h] < 0) {
                if (n == 256) {
                    return 257;
                }
                keys[h] = v;
                slots[h] = (int16_t)n;
                table[n++].u32 = v;
            }
            last = v;
            lastIndex = slots[h];
            if (indexes != nullptr) {
                *indexes++ = (uint8_t)lastIndex;
            }
        }
    }
    return n;
}

// Appends one image block; sets *NUMCOLORSPTR to the picture's distinct
// colours (257 for more than 256) and *BITCOUNTPTR to the block's bits per
// pixel.  Returns the block's size.
size_t WriteImageBlock(Kez_Picture picture, Kez_DBuffer buffer,
                       int *numColorsPtr, int *bitCountPtr)
{
    Kez_Picture copy = nullptr;
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        copy = Kez_ClonePicture(picture);
        Kez_UnmultiplyColors(copy);
        picture = copy;
    }
    Kez_ClassifyPicture(picture);
    int w = picture->width, h = picture->height;
    Kez_Pixel table[256];
    std::string indexes((size_t)w * h, '\0');
    int numColors = CountColors(picture, table, (uint8_t *)indexes.data());
    int bitCount, tableSize = 0;
    if (picture->flags & KEZ_PIC_BLEND) {
        bitCount = 32;
    } else if (numColors <= 256) {
        bitCount = 8;
        tableSize = numColors;
    } else {
        bitCount = 24;
    }
    size_t colorRow = (((size_t)w * bitCount + 31) / 32) * 4;
    size_t maskRow = (((size_t)w + 31) / 32) * 4;
    size_t size = 40 + 4 * (size_t)tableSize + (colorRow + maskRow) * h;
    unsigned char *p = Kez_DBuffer_Extend(buffer, size);
    if (p == nullptr) {
        if (copy != nullptr) {
            Kez_FreePicture(copy);
        }
        return 0;
    }
    memset(p, 0, size);
    Put32(p, 40);
    Put32(p + 4, (uint32_t)w);
    Put32(p + 8, (uint32_t)(2 * h));
    Put16(p + 12, 1);
    Put16(p + 14, (unsigned)bitCount);
    Put32(p + 20, (uint32_t)(colorRow * h));
    Put32(p + 32, (uint32_t)tableSize);
    p += 40;
    for (int i = 0; i < tableSize; i++, p += 4) {
        p[0] = table[i].Blue;
        p[1] = table[i].Green;
        p[2] = table[i].Red;
        p[3] = 0xFF;
    }
    for (int y = h - 1; y >= 0; y--, p += colorRow) {
        const Kez_Pixel *row = Kez_PictureRow(picture, y);
        for (int x = 0; x < w; x++) {
            switch (bitCount) {
            case 8:
                p[x] = (unsigned char)indexes[(size_t)y * w + x];
                break;
            case 24:
                p[3 * x] = row[x].Blue;
                p[3 * x + 1] = row[x].Green;
                p[3 * x + 2] = row[x].Red;
                break;
            default:
                p[4 * x] = row[x].Blue;
                p[4 * x + 1] = row[x].Green;
                p[4 * x + 2] = row[x].Red;
                p[4 * x + 3] = row[x].Alpha;
                break;
            }
        }
    }
    if (copy != nullptr) {
        Kez_FreePicture(copy);
    }
    *numColorsPtr = numColors;
    *bitCountPtr = bitCount;
    return size;
}

// Fills directory entry I of the file in BUFFER for PICTURE, whose block
// has BITCOUNT bits per pixel: readers that trust the directory size the
// block from it.
void FillEntry(Kez_DBuffer buffer, int i, Kez_Picture picture, int numColors,
               int bitCount, int planes, size_t size, size_t offset)
{
    unsigned char *e = Kez_DBuffer_Bytes(buffer) + 6 + 16 * i;
    e[0] = (unsigned char)((picture->width >= maxIconSide) ? 0
                                                           : picture->width);
    e[1] = (unsigned char)((picture->height >= maxIconSide) ? 0
                                                            : picture->height);
    e[2] = (unsigned char)((numColors > 255) ? 0 : numColors);
    e[3] = 0;
    Put16(e + 4, (unsigned)planes);
    Put16(e + 6, (unsigned)bitCount);
    Put32(e + 8, (uint32_t)size);
    Put32(e + 12, (uint32_t)offset);
}

// Starts a file of COUNT entries (header and zeroed directory).
bool StartFile(Kez_DBuffer buffer, int count)
{
    size_t n = 6 + 16 * (size_t)count;
    unsigned char *p = Kez_DBuffer_Extend(buffer, n);
    if (p == nullptr) {
        return false;
    }
    memset(p, 0, n);
    Put16(p + 2, 1);
    Put16(p + 4, (unsigned)count);
    return true;
}

bool TooBig(Kez_Picture picture)
{
    return picture->width > maxIconSide || picture->height > maxIconSide;
}

// PICTURE composited over an opaque picture of BG, or NULL with the
// memory message.
Kez_Picture OverBackground(Tcl_Interp *interp, Kez_Picture picture,
                           Kez_Pixel bg)
{
    Kez_Picture work = Kez_CreatePictureOrNull(picture->width,
                                               picture->height);
    if (work == nullptr) {
        Kez_PictureMemoryError(interp, picture->width, picture->height);
        return nullptr;
    }
    Kez_BlankPicture(work, bg);
    Kez_CompositePictures(work, picture);
    return work;
}

} // namespace

extern "C" size_t IcoWriteImageData(Kez_Picture picture, Kez_DBuffer buffer)
{
    int numColors, bitCount;
    return WriteImageBlock(picture, buffer, &numColors, &bitCount);
}

namespace {

const char tooBigMessage[] = "picture contains image too big for ICO format";
const char outOfMemory[] = "not enough memory for the ICO data";

Kez_Chain *ReadIco(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer)
{
    return IcoToPictures(interp, name, buffer);
}

Tcl_Obj *WriteIco(Tcl_Interp *interp, Kez_Picture picture)
{
    if (TooBig(picture)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(tooBigMessage, -1));
        return nullptr;
    }
    Kez_ClassifyPicture(picture);
    Kez_Picture work = nullptr;
    if (picture->flags & KEZ_PIC_BLEND) {
        Kez_Pixel white;
        white.u32 = 0xFFFFFFFF;
        work = OverBackground(interp, picture, white);
        if (work == nullptr) {
            return nullptr;
        }
        picture = work;
    }
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_Obj *objPtr = nullptr;
    int numColors = 0, bitCount = 0;
    size_t size = 0;
    if (StartFile(&buffer, 1)) {
        size = WriteImageBlock(picture, &buffer, &numColors, &bitCount);
    }
    if (size == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(outOfMemory, -1));
    } else {
        FillEntry(&buffer, 0, picture, numColors, bitCount, 0, size, 22);
        objPtr = KezFmtBase64(interp, &buffer);
    }
    Kez_DBuffer_Free(&buffer);
    if (work != nullptr) {
        Kez_FreePicture(work);
    }
    return objPtr;
}

Kez_SwitchSpec importSwitches[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(KezFmtImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezFmtImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

#define ICO_ALPHA 0x1

struct IcoExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Kez_Pixel bg;
    int flags;
    int index;
};

Kez_SwitchSpec exportSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-alpha", "", nullptr,
     offsetof(IcoExportSwitches, flags), 0, ICO_ALPHA, nullptr},
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(IcoExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(IcoExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(IcoExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(IcoExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Chain *ImportIco(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    KezFmtImportSwitches sw = {};
    Kez_Chain *chain = nullptr;
    *fileNamePtr = nullptr;
    if (Kez_ParseSwitches(interp, importSwitches, objc - 3, objv + 3, &sw,
                          0) >= 0) {
        if (sw.dataObjPtr == nullptr && sw.fileObjPtr == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("no import source: use one "
                                              "-file or -data flag.", -1));
        } else {
            Kez_DBufferRec buffer;
            const char *name;
            if (KezFmtGatherInput(interp, sw.dataObjPtr, sw.fileObjPtr, IsIco,
                                  &buffer, &name, fileNamePtr) == TCL_OK) {
                chain = IcoToPictures(interp, name, &buffer);
                Kez_DBuffer_Free(&buffer);
            }
        }
    }
    Kez_FreeSwitches(importSwitches, &sw, 0);
    return chain;
}

// Encodes every frame of CHAIN into one file.
int EncodeIco(Tcl_Interp *interp, Kez_Chain *chain, Kez_Picture,
              Kez_DBuffer buffer, void *record)
{
    IcoExportSwitches *sw = (IcoExportSwitches *)record;
    long count = Kez_Chain_GetLength(chain);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        if (TooBig((Kez_Picture)Kez_Chain_GetValue(l))) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(tooBigMessage, -1));
            return 1;
        }
    }
    // The directory's count is 16 bits wide.
    if (count > 0xFFFF) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("too many frames for ICO "
                                                  "format", -1));
        return 1;
    }
    if (!StartFile(buffer, (int)count)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(outOfMemory, -1));
        return 1;
    }
    int i = 0;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
         l = Kez_Chain_NextLink(l), i++) {
        Kez_Picture picture = (Kez_Picture)Kez_Chain_GetValue(l);
        Kez_ClassifyPicture(picture);
        Kez_Picture work = nullptr;
        if ((picture->flags & KEZ_PIC_BLEND) && !(sw->flags & ICO_ALPHA)) {
            work = OverBackground(interp, picture, sw->bg);
            if (work == nullptr) {
                return 1;
            }
        }
        Kez_Picture out = (work != nullptr) ? work : picture;
        size_t offset = Kez_DBuffer_Length(buffer);
        int numColors = 0, bitCount = 0;
        size_t size = WriteImageBlock(out, buffer, &numColors, &bitCount);
        if (size == 0 || offset + size > 0xFFFFFFFFu) {
            if (work != nullptr) {
                Kez_FreePicture(work);
            }
            Tcl_SetObjResult(interp, Tcl_NewStringObj(outOfMemory, -1));
            return 1;
        }
        FillEntry(buffer, i, out, numColors, bitCount, 1, size, offset);
        if (work != nullptr) {
            Kez_FreePicture(work);
        }
    }
    return 0;
}

int ExportIco(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    IcoExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    sw.index = index;
    return KezFmtExport(interp, chain, objc, objv, exportSwitches, &sw,
                        &sw.index, nullptr, 0, KEZ_FMT_SWITCH_STYLE,
                        EncodeIco);
}

} // namespace

extern "C" int Kez_PictureIcoInit(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_ico", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "ico", IsIco, ReadIco, WriteIco,
                                     ImportIco, ExportIco);
}

// Safe interpreters get the same format: files are read and written only
// through the shared buffer loader and writer, which decide for them.
extern "C" int Kez_PictureIcoSafeInit(Tcl_Interp *interp)
{
    return Kez_PictureIcoInit(interp);
}
