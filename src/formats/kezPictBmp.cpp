// kezPictBmp.cpp --
//
// The BMP picture format (package kez_picture_bmp): Windows and OS/2
// bitmaps of 1 to 32 bits, uncompressed, run-length coded or in bit
// fields, read into one picture, and pictures written as 8-bit paletted,
// 24-bit or 32-bit bitmaps.  A header's file size is believed only as far
// as the pixel data it describes: bytes it promises and the file lacks
// read as 0, without being allocated.

#include <algorithm>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"
#include "kezPictFmt.h"

namespace {

// Converts between BMP files in memory and pictures, and registers that as the bmp format. For
// reading, ReadHeader checks the headers and fills a BmpInfo with sizes, palette and channel
// masks; BmpToPicture then weighs the picture's size against the data present before allocating
// it, and DecodeRgb or DecodeRle fills it. Problems are gathered in the BmpReader, whose failed
// flag decides the outcome. For writing, PictureToBmp prepares a copy where the pixels need
// changing, picks the depth and lays out the file in one block. The import and export procedures
// at the end are thin adapters around these two.
enum { BMP_RGB, BMP_RLE8, BMP_RLE4, BMP_BITFIELDS, BMP_JPEG, BMP_PNG };
// Indexed by the compression number exactly as the header stores it, so the names must stay in the
// order of the enumeration.
const char *const compressionNames[] = {"RGB",       "RLE8", "RLE4",
                                        "BITFIELDS", "JPEG", "PNG"};

// State of one read. The bytes belong to the caller's buffer. A set failed flag means that errors
// holds the message and no picture may be returned, while warnings do not stop the read.
struct BmpReader {
    const unsigned char *bytes;
    size_t length;          // Bytes present.
    uint64_t readable;      // Bytes that read, the missing ones as 0.
    Tcl_DString errors, warnings;
    int numWarnings;
    bool failed;
};

bool BmpError(BmpReader *r, const char *fmt, ...) KEZ_PRINTF(2, 3);
// Adds the message after the prefix that BmpToPicture put in errors. It returns false in every
// case, so a check can fail with a single return statement.
bool BmpError(BmpReader *r, const char *fmt, ...)
{
    char text[8192];
    va_list args;
    va_start(args, fmt);
    KezFmtVformat(text, sizeof(text), fmt, args);
    va_end(args);
    Tcl_DStringAppend(&r->errors, text, -1);
    r->failed = true;
    return false;
}

void BmpWarning(BmpReader *r, const char *fmt, ...) KEZ_PRINTF(2, 3);
void BmpWarning(BmpReader *r, const char *fmt, ...)
{
    char text[8192];
    va_list args;
    va_start(args, fmt);
    KezFmtVformat(text, sizeof(text), fmt, args);
    va_end(args);
    Tcl_DStringAppend(&r->warnings, text, -1);
    r->numWarnings++;
}

inline uint32_t Get32(const unsigned char *p)
{
    // The top byte is widened to unsigned before the shift, because moving a value of 128 or more
    // up by 24 bits would overflow a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline uint16_t Get16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

// One colour's place in a pixel word: shift is the number of zero bits below the mask and bits the
// number of ones in it. A green mask of 0x7E0 gives shift 5 and bits 6.
struct Channel {
    uint32_t mask;
    int shift, bits;
};

void MakeChannel(Channel *c, uint32_t mask)
{
    c->mask = mask;
    c->shift = c->bits = 0;
    // The count of trailing zeros is undefined for 0, so an absent channel keeps shift and bits at
    // 0.
    if (mask != 0) {
        c->shift = __builtin_ctz(mask);
        c->bits = __builtin_popcount(mask);
    }
}

// A mask of 0 gives 0; one of more than 8 bits its top 8.
inline unsigned char ChannelValue(const Channel *c, uint32_t v)
{
    // Fewer than 8 bits are moved to the top of the byte and the low bits stay 0. A full 6-bit
    // green of 63 becomes 252, and a full 5-bit channel of 31 becomes 248, not 255.
    uint32_t x = (v & c->mask) >> c->shift;
    if (c->bits >= 8) {
        return (unsigned char)(x >> (c->bits - 8));
    }
    return (unsigned char)(x << (8 - c->bits));
}

// The header's facts after checking. Width and height are 64 bits wide so that the most negative
// 32-bit height can be negated without overflow before it is compared with the limit.
struct BmpInfo {
    uint64_t fileSize, offset;
    uint32_t headerSize;
    int64_t width, height;
    bool topDown;
    int bits, compression;
    uint32_t imageSize, numColors;
    Channel red, green, blue, alpha;
    Kez_Pixel palette[256];
    uint64_t rowSize;
};

// Copies row Y (0 the first stored) of the data into ROW, bytes missing
// from the file as 0.
void GetRow(BmpReader *r, const BmpInfo *b, int y, unsigned char *row)
{
    // The position is worked out in 64 bits and compared with the length before any pointer is
    // formed. A row that starts beyond the end copies nothing and becomes all zeros; one cut short
    // keeps the bytes it has.
    uint64_t start = b->offset + (uint64_t)y * b->rowSize;
    uint64_t n = 0;
    if (start < r->length) {
        n = std::min<uint64_t>(b->rowSize, r->length - start);
        memcpy(row, r->bytes + start, n);
    }
    memset(row + n, 0, b->rowSize - n);
}

// Decodes uncompressed and bit-field pixels one row at a time. The row buffer must hold rowSize
// bytes, which covers the padding and lets the loops read whole pixels without further tests.
void DecodeRgb(BmpReader *r, const BmpInfo *b, Kez_Picture picture,
               unsigned char *row)
{
    int w = picture->width, h = picture->height;
    bool fields = b->compression == BMP_BITFIELDS;
    for (int y = 0; y < h; y++) {
        GetRow(r, b, y, row);
        // Rows are stored from the bottom up unless the height was negative. In a picture of 3
        // rows, stored row 0 lands in row 2.
        Kez_Pixel *dp = Kez_PictureRow(picture, b->topDown ? y : h - 1 - y);
        const unsigned char *p = row;
        switch (b->bits) {
        case 1:
            for (int x = 0; x < w; x++) {
                // The leftmost pixel is the highest bit. For x = 10 this takes byte 1 and shifts
                // it right by 5.
                dp[x] = b->palette[(p[x >> 3] >> (7 - (x & 7))) & 1];
            }
            break;
        case 4:
            for (int x = 0; x < w; x++) {
                // Two pixels share a byte, the even one in the high half.
                dp[x] = b->palette[(p[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
            }
            break;
        case 8:
            for (int x = 0; x < w; x++) {
                // Any byte is a valid index, since ReadHeader fills all 256 entries even when the
                // file supplies fewer.
                dp[x] = b->palette[p[x]];
            }
            break;
        case 16:
            for (int x = 0; x < w; x++, p += 2) {
                uint32_t v = Get16(p);
                if (fields) {
                    dp[x].Red = ChannelValue(&b->red, v);
                    dp[x].Green = ChannelValue(&b->green, v);
                    dp[x].Blue = ChannelValue(&b->blue, v);
                    dp[x].Alpha = b->alpha.mask ? ChannelValue(&b->alpha, v)
                                                : 255;
                } else {
                    // Five bits per colour, with blue lowest, each moved to the top of its byte.
                    // The word 0x7FFF gives 248 for all three.
                    dp[x].Blue = (unsigned char)((v & 0x1F) << 3);
                    dp[x].Green = (unsigned char)((v & 0x3E0) >> 2);
                    dp[x].Red = (unsigned char)((v & 0x7C00) >> 7);
                    dp[x].Alpha = 255;
                }
            }
            break;
        case 24:
            for (int x = 0; x < w; x++, p += 3) {
                dp[x].Blue = p[0];
                dp[x].Green = p[1];
                dp[x].Red = p[2];
                dp[x].Alpha = 255;
            }
            break;
        default: // 32
            for (int x = 0; x < w; x++, p += 4) {
                if (fields) {
                    uint32_t v = Get32(p);
                    dp[x].Red = ChannelValue(&b->red, v);
                    dp[x].Green = ChannelValue(&b->green, v);
                    dp[x].Blue = ChannelValue(&b->blue, v);
                    dp[x].Alpha = b->alpha.mask ? ChannelValue(&b->alpha, v)
                                                : 255;
                } else {
                    // The four stored bytes are copied as they stand, in the order blue, green,
                    // red, alpha. This relies on Kez_Pixel having the same layout in memory, as
                    // does the 32-bit writer.
                    memcpy(dp + x, p, 4);
                }
            }
            break;
        }
    }
}

// Run-length data, which stops at the data's end; pixels never reached
// keep palette entry 0.
// The pixels the runs of the RLE data will write, read as DecodeRle reads
// them: the rest of the picture is skipped, or left by an early end.
uint64_t RlePixels(const BmpReader *r, const BmpInfo *b)
{
    // This walk must follow the same codes as DecodeRle. If one of them changes its reading of a
    // code, the estimate no longer fits what is decoded.
    const int64_t w = b->width, h = b->height;
    size_t pos = (b->offset < r->length) ? (size_t)b->offset : r->length;
    size_t end = r->length;
    bool four = b->compression == BMP_RLE4;
    int64_t x = 0, y = 0;
    uint64_t pixels = 0;
    while (y < h && end - pos >= 2) {
        int count = r->bytes[pos], value = r->bytes[pos + 1];
        pos += 2;
        if (count > 0) {
            // A run is counted up to the right edge. With 10 columns and x at 7, a run of 5 adds 3
            // pixels; with x already past the edge the difference is negative and it adds none.
            pixels += (uint64_t)std::max<int64_t>(0, std::min<int64_t>(count, w - x));
            x += count;
        } else if (value == 0) {
            x = 0;
            y++;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (end - pos < 2) {
                break;
            }
            x += r->bytes[pos];
            y += r->bytes[pos + 1];
            pos += 2;
        } else {
            // Absolute runs past the row fail the decoding anyway.
            pixels += (uint64_t)value;
            x += value;
            // Four-bit pixels are packed in pairs, and the run is padded to an even number of
            // bytes: 5 pixels take 3 bytes and use 4.
            size_t bytes = four ? (size_t)(value + 1) / 2 : (size_t)value;
            // Stopping at the end keeps end - pos from wrapping to a huge unsigned number in the
            // loop's test.
            pos = std::min(end, pos + ((bytes + 1) & ~(size_t)1));
        }
    }
    // Crafted or careless data can write the same pixels over and over, so the count is held to
    // the size of the picture.
    return std::min<uint64_t>(pixels, (uint64_t)w * (uint64_t)h);
}

// Each step reads a count and a value. A nonzero count repeats the value; a count of 0 makes the
// value a code: 0 ends the row, 1 ends the picture, 2 moves right and down by the next two bytes,
// and 3 or more introduces that many literal pixels.
bool DecodeRle(BmpReader *r, const BmpInfo *b, Kez_Picture picture)
{
    int w = picture->width, h = picture->height;
    bool four = b->compression == BMP_RLE4;
    // Runs may leave pixels out, so the whole picture gets a defined colour before any of them is
    // drawn.
    Kez_BlankPicture(picture, b->palette[0]);
    size_t pos = (b->offset < r->length) ? (size_t)b->offset : r->length;
    size_t end = r->length;
    int x = 0, y = 0;
    auto rowOf = [&](int yy) {
        return Kez_PictureRow(picture, b->topDown ? yy : h - 1 - yy);
    };
    // The test on y also guards rowOf: a move can carry y past the last row, and the loop then
    // ends before a row pointer is taken.
    while (y < h && end - pos >= 2) {
        int count = r->bytes[pos], value = r->bytes[pos + 1];
        pos += 2;
        if (count > 0) {
            Kez_Pixel *dp = rowOf(y);
            // In 4-bit data the value holds two indexes that alternate along the run, the high
            // half first: 0x12 with a count of 3 gives 1, 2, 1. Pixels beyond the right edge are
            // dropped without an error.
            for (int i = 0; i < count && x < w; i++, x++) {
                int index = four ? ((i & 1) ? (value & 0xF) : (value >> 4))
                                 : value;
                dp[x] = b->palette[index];
            }
            continue;
        }
        if (value == 0) {
            x = 0;
            y++;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (end - pos < 2) {
                break;
            }
            x += r->bytes[pos];
            y += r->bytes[pos + 1];
            pos += 2;
        } else {
            int n = value;
            // Literal pixels that would cross the right edge are an error, unlike repeated ones.
            // This check is also what lets the copy below write without testing the column.
            if (x + n > w) {
                return BmpError(r, "invalid image data: abs run of %d pixels "
                                   "will overrun row (%d,%d) %d index=%d",
                                n, x, y, w, n);
            }
            size_t bytes = four ? (size_t)(n + 1) / 2 : (size_t)n;
            size_t words = (bytes + 1) & ~(size_t)1;
            Kez_Pixel *dp = rowOf(y);
            // Data that ends within the run gives the pixels it has. The others keep the
            // background, and decoding still succeeds.
            for (int i = 0; i < n && pos + (four ? i / 2 : i) < end; i++) {
                unsigned char c = r->bytes[pos + (four ? i / 2 : i)];
                int index = four ? ((i & 1) ? (c & 0xF) : (c >> 4)) : c;
                dp[x + i] = b->palette[index];
            }
            x += n;
            pos = std::min(end, pos + words);
        }
    }
    return true;
}

// Checks the headers from the front and fills in the BmpInfo. Each length test comes before the
// reads that depend on it, so later steps can use fixed offsets. False means the message has been
// stored.
bool ReadHeader(BmpReader *r, BmpInfo *b)
{
    const unsigned char *p = r->bytes;
    if (r->length <= 13 || p[0] != 'B' || p[1] != 'M') {
        return BmpError(r, "bad BMP header");
    }
    b->fileSize = Get32(p + 2);
    b->offset = Get32(p + 10);
    // The fixed file header is 14 bytes long, and the next four give the size of the bitmap
    // header, so 18 are needed to learn which layout follows.
    if (r->length < 18) {
        return BmpError(r, "bad BMP header, short file");
    }
    b->headerSize = Get32(p + 14);
    uint32_t hs = b->headerSize;
    if (hs != 12 && hs != 40 && hs != 64 && hs != 108 && hs != 124) {
        return BmpError(r, "invalid BMP bitmap header size '%d' (should be "
                           "%d, %d, %d, %d, or %d).",
                        (int)hs, 12, 64, 40, 108, 124);
    }
    // From here on the whole bitmap header is known to be present, which covers every fixed offset
    // used below and keeps the subtraction r->length - at from wrapping.
    if (r->length < 14 + (size_t)hs) {
        return BmpError(r, "bad BMP header, short file");
    }
    b->compression = BMP_RGB;
    b->numColors = b->imageSize = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (hs == 12) {
        // The 12-byte header has 16-bit unsigned sizes and no fields for compression or colour
        // count, so those keep the defaults set above.
        b->width = Get16(p + 18);
        b->height = Get16(p + 20);
        b->bits = Get16(p + 24);
    } else {
        b->width = (int32_t)Get32(p + 18);
        b->height = (int32_t)Get32(p + 22);
        b->bits = Get16(p + 28);
        // A number too large for int turns negative here, which the range check on the compression
        // type further down also rejects.
        b->compression = (int)Get32(p + 30);
        b->imageSize = Get32(p + 34);
        b->numColors = Get32(p + 46);
        if (hs >= 108) {
            for (int i = 0; i < 4; i++) {
                masks[i] = Get32(p + 54 + 4 * i);
            }
        }
    }
    if (b->width <= 0 || b->width > KEZ_PIC_MAX_SIZE) {
        return BmpError(r, "invalid image width %lld.", (long long)b->width);
    }
    // A negative height marks rows stored from the top down. The sign moves into topDown and the
    // height is positive from here on; the error message restores the sign so that it shows the
    // value in the file.
    b->topDown = b->height < 0;
    if (b->topDown) {
        b->height = -b->height;
    }
    if (b->height == 0 || b->height > KEZ_PIC_MAX_SIZE) {
        return BmpError(r, "invalid image height %lld.",
                        (long long)(b->topDown ? -b->height : b->height));
    }
    uint32_t limit = 0;
    switch (b->bits) {
    case 1: limit = 2; break;
    case 4: limit = 16; break;
    case 8: limit = 256; break;
    case 16:
    case 24:
    case 32:
        // Pixels of these depths hold their colours directly. A colour count is reported and then
        // dropped, which also keeps the palette code below from reading entries.
        if (b->numColors != 0) {
            BmpWarning(r, "# colors is %d, expecting 0 colors in %d-bit "
                          "image.",
                       (int)b->numColors, b->bits);
            b->numColors = 0;
        }
        break;
    default:
        return BmpError(r, "invalid # bits per pixel (%d)", b->bits);
    }
    if (limit != 0) {
        if (b->numColors > limit) {
            return BmpError(r, "wrong # colors (%d), expecting <= %d colors.",
                            (int)b->numColors, (int)limit);
        }
        // A count of 0 stands for a full palette: 2, 16 or 256 entries, depending on the depth.
        if (b->numColors == 0) {
            b->numColors = limit;
        }
    }
    int c = b->compression;
    if (c < 0 || c > BMP_PNG) {
        return BmpError(r, "unknown compression type (%d)", c);
    }
    if (c == BMP_RLE8 && b->bits != 8) {
        return BmpError(r, "wrong # bits per pixel (%d) for RLE8 compression",
                        b->bits);
    }
    if (c == BMP_RLE4 && b->bits != 4) {
        return BmpError(r, "wrong # bits per pixel (%d) for RLE4 compression",
                        b->bits);
    }
    if (c == BMP_BITFIELDS && b->bits != 16 && b->bits != 32) {
        return BmpError(r, "wrong # bits per pixel (%d) for BITFIELD "
                           "compression",
                        b->bits);
    }
    // Both are known types, so they get a message of their own naming the type instead of being
    // called unknown.
    if (c == BMP_JPEG || c == BMP_PNG) {
        return BmpError(r, "compression type \"%s\" not implemented",
                        compressionNames[c]);
    }
    // Entries the file lacks stay opaque black.
    for (int i = 0; i < 256; i++) {
        // Pixel data may use an index above the number of entries stored, and such an index has to
        // find a defined colour.
        b->palette[i].u32 = 0xFF000000;
    }
    size_t at = 14 + hs;
    if (b->numColors > 0) {
        // The 12-byte header goes with entries of three bytes, the longer ones with four. The
        // fourth byte is not read, and every entry becomes opaque.
        size_t entry = (hs == 12) ? 3 : 4;
        if (r->length - at < entry * b->numColors) {
            return BmpError(r, "short file");
        }
        for (uint32_t i = 0; i < b->numColors; i++, at += entry) {
            b->palette[i].Blue = r->bytes[at];
            b->palette[i].Green = r->bytes[at + 1];
            b->palette[i].Red = r->bytes[at + 2];
            b->palette[i].Alpha = 255;
        }
    } else if (hs == 40 && c == BMP_BITFIELDS) {
        // After a 40-byte header the three colour masks follow as separate words. There is none
        // for alpha, so its mask stays 0 and the pixels are opaque.
        if (r->length - at < 12) {
            return BmpError(r, "short file");
        }
        for (int i = 0; i < 3; i++) {
            masks[i] = Get32(r->bytes + at + 4 * i);
        }
    }
    MakeChannel(&b->red, masks[0]);
    MakeChannel(&b->green, masks[1]);
    MakeChannel(&b->blue, masks[2]);
    MakeChannel(&b->alpha, masks[3]);
    // Rows are padded to a multiple of 4 bytes. Five pixels of 24 bits are 120 bits, which rounds
    // up to 4 words or 16 bytes, one of them padding.
    b->rowSize = (((uint64_t)b->width * b->bits + 31) / 32) * 4;
    uint64_t dataSize = b->rowSize * (uint64_t)b->height;
    // With an offset of 54, 1024 bytes of pixel data and a stated file size of 1078, a file of
    // 1000 bytes reads as 1078, the last 78 as zeros. A stated size of 5000 gives 1078 as well,
    // since nothing beyond the pixel data counts.
    r->readable = std::max<uint64_t>(
        r->length, std::min<uint64_t>(b->fileSize, b->offset + dataSize));
    uint64_t available =
        (r->readable > b->offset) ? r->readable - b->offset : 0;
    if (available < b->imageSize) {
        return BmpError(r, "short file: not enough bytes for image data");
    }
    // Run-length data is left out of this test, because its stored length does not follow from the
    // picture's size.
    if ((c == BMP_RGB || c == BMP_BITFIELDS) && available < dataSize) {
        return BmpError(r, "image size is %llu, need %llu bytes",
                        (unsigned long long)available,
                        (unsigned long long)dataSize);
    }
    return true;
}

} // namespace

// Recognises a bitmap by its first two bytes, under the same length condition as ReadHeader,
// without judging the rest of the header.
int IsBmp(Kez_DBuffer buffer)
{
    const unsigned char *b = Kez_DBuffer_Bytes(buffer);
    return Kez_DBuffer_Length(buffer) > 13 && b[0] == 'B' && b[1] == 'M';
}

// Reads the bitmap in BUFFER into a chain of one picture, or NULL with a
// message ("error reading \"NAME\": ...").  Sets the error code.
Kez_Chain *BmpToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer)
{
    BmpReader r = {};
    r.bytes = Kez_DBuffer_Bytes(buffer);
    r.length = Kez_DBuffer_Length(buffer);
    Tcl_DStringInit(&r.errors);
    Tcl_DStringInit(&r.warnings);
    Tcl_DStringAppend(&r.errors, "error reading \"", -1);
    Tcl_DStringAppend(&r.errors, name, -1);
    Tcl_DStringAppend(&r.errors, "\": ", -1);
    Tcl_DStringAppend(&r.warnings, "\"", -1);
    Tcl_DStringAppend(&r.warnings, name, -1);
    Tcl_DStringAppend(&r.warnings, "\": ", -1);
    // The palette makes this structure more than a kilobyte, so it lives on the heap. It is freed
    // on the single path that all outcomes share.
    BmpInfo *b = (BmpInfo *)Kez_MallocAbortOnError(sizeof(BmpInfo), __FILE__,
                                                   __LINE__);
    Kez_Picture picture = nullptr;
    bool memFailed = false;
    if (ReadHeader(&r, b)) {
        bool rle = b->compression == BMP_RLE8 || b->compression == BMP_RLE4;
        uint64_t dataSize = b->rowSize * (uint64_t)b->height;
        // An offset beyond the end of the file counts as no data instead of wrapping around.
        uint64_t present = (r.length > b->offset) ? r.length - b->offset : 0;
        KezFmtBudget budget;
        KezFmtBudgetInit(&budget, present);
        uint64_t bytes = KezFmtPictureBytes(b->width, b->height);
        // The zero-filled tail, and the pixels RLE data skips or leaves,
        // have no density bound.
        uint64_t coded =
            rle ? RlePixels(&r, b) * 4
                : (uint64_t)((unsigned __int128)bytes *
                             std::min(present, dataSize) /
                             std::max<uint64_t>(dataSize, 1));
        uint64_t needed = KezFmtInputNeeded(
            bytes, rle ? KEZ_FMT_K_RLE : KEZ_FMT_K_NONE, (unsigned)b->bits);
        // This check comes before the allocation, so a short file that claims a huge picture is
        // turned away without claiming the memory.
        if (!KezFmtBudgetTake(&budget, bytes, bytes - coded, needed)) {
            BmpError(&r, "short file: not enough bytes for image data");
        } else if ((picture = Kez_CreatePictureOrNull(
                        (int)b->width, (int)b->height)) == nullptr) {
            memFailed = true;
            Kez_PictureMemoryError(interp, (int)b->width, (int)b->height);
        } else if (rle) {
            // The result can be ignored: a failed decode has set r.failed, which is tested below
            // and gets the partly filled picture freed.
            DecodeRle(&r, b, picture);
        } else {
            unsigned char *row = (unsigned char *)Kez_Malloc(b->rowSize);
            if (row == nullptr) {
                memFailed = true;
                Kez_PictureMemoryError(interp, (int)b->width,
                                       (int)b->height);
            } else {
                DecodeRgb(&r, b, picture, row);
                Kez_Free(row);
                if (b->bits == 32 &&
                    (b->compression == BMP_RGB || b->alpha.mask != 0)) {
                    Kez_ClassifyPicture(picture);
                }
            }
        }
    }
    Kez_Free(b);
    Kez_Chain *chain = nullptr;
    if (r.failed || memFailed) {
        if (picture != nullptr) {
            Kez_FreePicture(picture);
        }
        // A memory failure has put its own message in the interpreter already, and the text in
        // errors is then just the bare prefix.
        if (!memFailed) {
            // This moves the string into the result and leaves the buffer empty, so freeing it
            // again at the end does no harm.
            Tcl_DStringResult(interp, &r.errors);
        }
    } else {
        // Every pixel has been written by now, so the picture no longer counts as uninitialized.
        // The chain returned belongs to the caller.
        picture->flags &= ~KEZ_PIC_UNINITIALIZED;
        chain = Kez_Chain_Create();
        Kez_Chain_Append(chain, picture);
        KezFmtSetWarnings(interp, r.numWarnings, "BMP_READ_WARNINGS",
                          Tcl_DStringValue(&r.warnings));
    }
    Tcl_DStringFree(&r.errors);
    Tcl_DStringFree(&r.warnings);
    return chain;
}

namespace {

inline void Put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

} // namespace

// Appends PICTURE as a bitmap file to BUFFER: with -alpha (FLAGS 1) 32
// bits, else composited over BG, 8 bits for up to 256 colours, else 24.
// 0, or 1 with a message.
int PictureToBmp(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 int flags, Kez_Pixel bg)
{
    // The choices below depend on the picture's flags for blending, masking and premultiplied
    // colours, so these are brought up to date first.
    Kez_ClassifyPicture(picture);
    // Either the caller's picture or a private copy. Pixels are changed only in a copy, and the
    // comparison at the end decides whether there is one to free.
    Kez_Picture work = picture;
    bool alpha = (flags & 1) != 0;
    if (!alpha && (picture->flags & (KEZ_PIC_BLEND | KEZ_PIC_MASK))) {
        work = Kez_CreatePictureOrNull(picture->width, picture->height);
        if (work != nullptr) {
            Kez_BlankPicture(work, bg);
            // The copy starts as plain background and receives the picture on top. The colours are
            // then divided by alpha again, because the file stores them unmultiplied.
            if (KezFmtComposite(work, picture)) {
                Kez_UnmultiplyColors(work);
            } else {
                Kez_FreePicture(work);
                work = nullptr;
            }
        }
    } else if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        work = Kez_ClonePictureOrNull(picture);
        if (work != nullptr) {
            Kez_UnmultiplyColors(work);
        }
    }
    if (work == nullptr) {
        Kez_PictureMemoryError(interp, picture->width, picture->height);
        return 1;
    }
    int w = work->width, h = work->height;
    unsigned char *indexes = nullptr;
    Kez_Pixel colors[256];
    // Stays -1 unless the colours fit a palette. A failed allocation of the index array also
    // leaves it there, so the picture is then written with 24 bits instead of failing.
    int n = -1;
    if (!alpha) {
        indexes = (unsigned char *)Kez_Malloc((size_t)w * h);
        if (indexes != nullptr) {
            n = KezFmtIndexColors(work, colors, indexes);
        }
    }
    int bits = alpha ? 32 : (n >= 0) ? 8 : 24;
    uint32_t headerSize = alpha ? 108 : 40;
    // The pixels follow the headers and the palette: 14 + 108 = 122 with alpha, 14 + 40 = 54
    // without, plus 4 for each colour. Three colours put them at 66.
    uint32_t offset = alpha ? 122 : (n >= 0) ? 54 + 4 * n : 54;
    uint64_t rowSize = (((uint64_t)w * bits + 31) / 32) * 4;
    uint64_t size = offset + rowSize * h;
    int result = 0;
    unsigned char *p;
    // The header's size fields hold 32 bits, so a larger file could not be described. The size is
    // tested first, and nothing has been added to the buffer if it is too large.
    if (size > 0xFFFFFFFFu ||
        (p = Kez_DBuffer_Extend(buffer, (size_t)size)) == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                  "the BMP output", -1));
        result = 1;
    } else {
        // The zeros supply every field not set below and the padding at the end of each row, and
        // they also complete the two-byte fields of which only the low byte is stored.
        memset(p, 0, (size_t)size);
        p[0] = 'B';
        p[1] = 'M';
        Put32(p + 2, (uint32_t)size);
        Put32(p + 10, offset);
        Put32(p + 14, headerSize);
        Put32(p + 18, (uint32_t)w);
        Put32(p + 22, (uint32_t)h);
        p[26] = 1;
        p[28] = (unsigned char)bits;
        Put32(p + 30, alpha ? BMP_BITFIELDS : BMP_RGB);
        Put32(p + 34, (uint32_t)(rowSize * h));
        Put32(p + 46, (n >= 0) ? (uint32_t)n : 0);
        if (alpha) {
            // The masks for red, green, blue and alpha, in the order in which ReadHeader takes
            // them from a 108-byte header. They describe the pixel bytes copied as they stand
            // further down, so both must change together.
            Put32(p + 54, 0x00FF0000);
            Put32(p + 58, 0x0000FF00);
            Put32(p + 62, 0x000000FF);
            Put32(p + 66, 0xFF000000);
        }
        // With n at -1 the loop does not run, and the space after the header belongs to the
        // pixels.
        for (int i = 0; i < n; i++) {
            unsigned char *e = p + 54 + 4 * i;
            e[0] = colors[i].Blue;
            e[1] = colors[i].Green;
            e[2] = colors[i].Red;
            e[3] = colors[i].Alpha;
        }
        for (int y = 0; y < h; y++) {
            // The height is written as positive, which means rows from the bottom up. With 3 rows,
            // picture row 0 goes last, two row sizes past the start of the pixels.
            unsigned char *dp = p + offset + (uint64_t)(h - 1 - y) * rowSize;
            const Kez_Pixel *sp = Kez_PictureRow(work, y);
            if (bits == 8) {
                memcpy(dp, indexes + (size_t)y * w, w);
            } else if (bits == 24) {
                for (int x = 0; x < w; x++, dp += 3) {
                    dp[0] = sp[x].Blue;
                    dp[1] = sp[x].Green;
                    dp[2] = sp[x].Red;
                }
            } else {
                memcpy(dp, sp, (size_t)w * 4);
            }
        }
    }
    Kez_Free(indexes);
    if (work != picture) {
        Kez_FreePicture(work);
    }
    return result;
}

namespace {

// KezFmtExport fills this through the offsets in exportSpecs, and EncodeBmp gets it back as an
// untyped pointer, so the two have to agree on the type.
struct BmpExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int flags;
    Kez_Pixel bg;
    int index;
};

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(KezFmtImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezFmtImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The -alpha switch sets bit 1 in flags, the same bit that PictureToBmp tests.
Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_BITMASK, "-alpha", "", nullptr,
     offsetof(BmpExportSwitches, flags), 0, 1, nullptr},
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(BmpExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "varName", nullptr,
     offsetof(BmpExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(BmpExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "numPicture", nullptr,
     offsetof(BmpExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Chain *ReadBmp(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer)
{
    return BmpToPicture(interp, name, buffer);
}

// Gives the picture as base64 text with no switches to consult, so transparent parts are laid over
// white. Null means PictureToBmp or the encoding failed; the buffer is freed either way.
Tcl_Obj *WriteBmp(Tcl_Interp *interp, Kez_Picture picture)
{
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_Pixel white;
    white.u32 = 0xFFFFFFFF;
    Tcl_Obj *objPtr = nullptr;
    if (PictureToBmp(interp, picture, &buffer, 0, white) == 0) {
        objPtr = KezFmtBase64(interp, &buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

// Does the same as ReadBmp, but has the extra record argument that KezFmtImport's callback type
// calls for and that reading a bitmap has no use for.
Kez_Chain *DecodeBmp(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer,
                     void *)
{
    return BmpToPicture(interp, name, buffer);
}

Kez_Chain *ImportBmp(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    // Zeroed so that a switch missing from the command leaves a null object.
    KezFmtImportSwitches switches = {};
    return KezFmtImport(interp, objc, objv, fileNamePtr, importSpecs,
                        &switches, IsBmp, DecodeBmp);
}

int EncodeBmp(Tcl_Interp *interp, Kez_Chain *, Kez_Picture picture,
              Kez_DBuffer buffer, void *record)
{
    BmpExportSwitches *sw = (BmpExportSwitches *)record;
    return PictureToBmp(interp, picture, buffer, sw->flags, sw->bg);
}

int ExportBmp(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    BmpExportSwitches sw = {};
    // Defaults go in before the switches are parsed, so white and the caller's index hold unless
    // -background or -index replaces them.
    sw.bg.u32 = 0xFFFFFFFF;
    sw.index = index;
    return KezFmtExport(interp, chain, objc, objv, exportSpecs, &sw,
                        &sw.index, nullptr, 0, KEZ_FMT_SWITCH_STYLE,
                        EncodeBmp);
}

} // namespace

extern "C" int Kez_PictureBmpInit(Tcl_Interp *interp)
{
    // Tcl may be any compatible version from the one named, while the two kez packages must match
    // exactly, as the last argument of 1 demands. The format is registered only after all of them
    // are present.
    if (Tcl_PkgRequire(interp, "Tcl", "8.5.10", 0) == nullptr ||
        Tcl_PkgRequire(interp, "kez_tcl", "3.0", 1) == nullptr ||
        Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_bmp", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "bmp", IsBmp, ReadBmp, WriteBmp,
                                     ImportBmp, ExportBmp);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PictureBmpSafeInit(Tcl_Interp *interp)
{
    return Kez_PictureBmpInit(interp);
}
