// kezPictGif.cpp --
//
// The GIF picture format (package kez_picture_gif): GIF87a and GIF89a
// files with any number of images read into complete animation frames
// (composed by each image's disposal method), and one picture or every
// picture of an image written, with our own LZW decoder and encoder.
// The decoder's state belongs to one read, so reads may nest (a trace
// run by one may start another).

#include <algorithm>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"
#include "kezHash.h"
#include "kezPictFmt.h"
#include "kezUtil.h"

namespace {

constexpr int lzwMaxCodes = 4096;
constexpr int lzwStackSize = 8192;

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

struct GifReader {
    const unsigned char *bytes;
    size_t length, pos;
    Tcl_DString errors, warnings;
    int numWarnings;
    bool failed;
    // Logical screen.
    int width, height;
    bool globalFlag;
    int globalSize;
    Kez_Pixel globalTable[256], localTable[256];
    // Graphic control values, in force until the next extension.
    int disposal;
    int delay;
    int transparent;        // Index, or -1.
    KezFmtBudget budget;
    int images;             // Decoded so far.
};

// Formats into the error text and marks the read failed; returns false.
bool GifError(GifReader *r, const char *fmt, ...) KEZ_PRINTF(2, 3);
bool GifError(GifReader *r, const char *fmt, ...)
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

void GifWarning(GifReader *r, const char *fmt, ...) KEZ_PRINTF(2, 3);
void GifWarning(GifReader *r, const char *fmt, ...)
{
    char text[8192];
    va_list args;
    va_start(args, fmt);
    KezFmtVformat(text, sizeof(text), fmt, args);
    va_end(args);
    Tcl_DStringAppend(&r->warnings, text, -1);
    r->numWarnings++;
}

size_t BytesLeft(const GifReader *r)
{
    return r->length - r->pos;
}

int Get16(const unsigned char *b)
{
    return b[0] | (b[1] << 8);
}

// The LZW decoder of one image, with its bit reader over the data
// sub-blocks: the last two bytes of the previous sub-block, then the
// current one.
struct Lzw {
    unsigned char area[280];
    int curBit, lastBit, lastByte;
    bool done;
    int codeSize, limit, clear, end, next, oldCode, firstCode;
    bool fresh;
    uint16_t prefix[lzwMaxCodes];
    unsigned char suffix[lzwMaxCodes];
    unsigned char stack[lzwStackSize];
    int sp;
};

[[gnu::noinline]] int GetCodeAfterRefill(GifReader *r, Lzw *z);

// The next code of the current size, or -1 at the end of the data.
inline int GetCode(GifReader *r, Lzw *z)
{
    if (z->curBit + z->codeSize > z->lastBit) {
        return GetCodeAfterRefill(r, z);
    }
    const unsigned char *b = z->area + (z->curBit >> 3);
    uint32_t bits = b[0] | (b[1] << 8) | ((uint32_t)b[2] << 16);
    int code = (int)((bits >> (z->curBit & 7)) & ((1u << z->codeSize) - 1));
    z->curBit += z->codeSize;
    return code;
}

// GetCode when the code does not fit in the bytes at hand: the next
// sub-block comes in first.
int GetCodeAfterRefill(GifReader *r, Lzw *z)
{
    if (z->done) {
        if (z->curBit < z->lastBit) {
            GifWarning(r, "Stream ends with a partial code (%d bits left "
                          "in file; expected a %d bit code). Ignoring.",
                       z->lastBit - z->curBit, z->codeSize);
        }
        return -1;
    }
    z->area[0] = z->area[z->lastByte - 2];
    z->area[1] = z->area[z->lastByte - 1];
    int count = 0;
    if (BytesLeft(r) > 0) {
        count = r->bytes[r->pos++];
    }
    if (count == 0) {
        z->done = true;
    } else if ((size_t)count > BytesLeft(r)) {
        GifWarning(r, "EOF encountered in image before EOD marker.  The "
                      "GIF file is malformed, but we are proceeding "
                      "anyway as if an EOD marker were at the end of "
                      "the file.");
        r->pos = r->length;
        z->done = true;
        count = 0;
    } else {
        memcpy(z->area + 2, r->bytes + r->pos, (size_t)count);
        r->pos += (size_t)count;
    }
    z->lastByte = 2 + count;
    z->curBit = (z->curBit - z->lastBit) + 16;
    z->lastBit = (2 + count) * 8;
    if (z->curBit + z->codeSize > z->lastBit) {
        if (z->curBit < z->lastBit) {
            GifWarning(r, "Stream ends with a partial code (%d bits left "
                          "in file; expected a %d bit code). Ignoring.",
                       z->lastBit - z->curBit, z->codeSize);
        }
        z->done = true;
        return -1;
    }
    // The area has room past the valid bytes for this three-byte read.
    const unsigned char *b = z->area + (z->curBit >> 3);
    uint32_t bits = b[0] | (b[1] << 8) | ((uint32_t)b[2] << 16);
    int code = (int)((bits >> (z->curBit & 7)) & ((1u << z->codeSize) - 1));
    z->curBit += z->codeSize;
    return code;
}

void ResetCodes(Lzw *z, int minSize)
{
    z->codeSize = minSize + 1;
    z->limit = 1 << z->codeSize;
    z->next = z->clear + 2;
}

void InitLzw(Lzw *z, int minSize)
{
    memset(z->area, 0, sizeof(z->area));
    z->curBit = z->lastBit = 16;
    z->lastByte = 2;
    z->done = false;
    z->clear = 1 << minSize;
    z->end = z->clear + 1;
    ResetCodes(z, minSize);
    for (int i = 0; i < lzwMaxCodes; i++) {
        z->prefix[i] = 0;
        z->suffix[i] = (unsigned char)((i < z->clear) ? i : 0);
    }
    z->fresh = true;
    z->sp = 0;
    z->oldCode = z->firstCode = 0;
}

// Outcomes of DecodeNext below 0.
enum { LZW_END = -1, LZW_ERROR = -2 };

// The next pixel index, LZW_END when the image's data end, or LZW_ERROR
// after an error.
inline int DecodeNext(GifReader *r, Lzw *z, int minSize)
{
    if (z->sp > 0) {
        return z->stack[--z->sp];
    }
    int code = GetCode(r, z);
    if (code < 0) {
        return LZW_END;
    }
    if (code == z->clear || z->fresh) {
        // After a clear code the table is empty: the end code ends the
        // image, and so does any other code that is not a literal.
        while (code == z->clear) {
            ResetCodes(z, minSize);
            code = GetCode(r, z);
        }
        if (code < 0 || code == z->end) {
            return LZW_END;
        }
        if (code > z->end) {
            GifWarning(r, "corrupt LZW data, ignoring the rest");
            return LZW_END;
        }
        z->fresh = false;
        z->oldCode = z->firstCode = code;
        return code;
    }
    if (code == z->end) {
        return LZW_END;
    }
    int inCode = code;
    if (code >= z->next) {
        z->stack[z->sp++] = (unsigned char)z->firstCode;
        code = z->oldCode;
    }
    int steps = 0;
    while (code >= z->clear) {
        if (z->sp >= lzwStackSize) {
            GifError(r, "stack overflow");
            return LZW_ERROR;
        }
        if (++steps > lzwMaxCodes) {
            GifError(r, "contains LZW string loop");
            return LZW_ERROR;
        }
        z->stack[z->sp++] = z->suffix[code];
        code = z->prefix[code];
    }
    z->firstCode = z->suffix[code];
    z->stack[z->sp++] = (unsigned char)z->firstCode;
    if (z->next < lzwMaxCodes) {
        z->prefix[z->next] = (uint16_t)z->oldCode;
        z->suffix[z->next] = (unsigned char)z->firstCode;
        z->next++;
        if (z->next >= z->limit && z->codeSize < 12) {
            z->codeSize++;
            z->limit <<= 1;
        }
    }
    z->oldCode = inCode;
    return z->stack[--z->sp];
}

// Skips data sub-blocks up to and including the terminator.
void SkipSubBlocks(GifReader *r)
{
    while (BytesLeft(r) > 0) {
        int count = r->bytes[r->pos++];
        if (count == 0) {
            return;
        }
        r->pos += std::min<size_t>((size_t)count, BytesLeft(r));
    }
}

// Decodes the image whose descriptor was read into a new screen-size
// picture; NULL on an error (or with *MEMFAILEDPTR set).
Kez_Picture DecodeImage(GifReader *r, int left, int top, int w, int h,
                        bool interlaced, const Kez_Pixel *table,
                        bool *memFailedPtr)
{
    if (BytesLeft(r) < 1) {
        GifError(r, "short file: expected 1 bytes for GIF image data");
        return nullptr;
    }
    int minSize = r->bytes[r->pos++];
    if (minSize < 1 || minSize > 8) {
        GifError(r, "invalid LZW minimum code size %d", minSize);
        return nullptr;
    }
    // Image rectangles beyond the screen are clipped.
    int x1 = std::min(left + w, r->width), y1 = std::min(top + h, r->height);
    uint64_t inside = (left < x1 && top < y1)
                          ? (uint64_t)(x1 - left) * (uint64_t)(y1 - top)
                          : 0;
    // Rows below the screen are not decoded, unless interlacing mixes them
    // with rows on it; the columns of every decoded row are.
    int rows = interlaced ? h : std::min(h, std::max(0, r->height - top));
    // Every frame is a picture of the screen; the screen outside the
    // image has no density bound.  From the second image on, a copy of
    // the screen is kept to compose on.
    uint64_t screen = KezFmtPictureBytes(r->width, r->height);
    uint64_t bytes = screen;
    uint64_t uncoded = screen - 4 * inside;
    if (r->images++ == 1) {
        bytes += screen;
        uncoded += screen;
    }
    if (!KezFmtBudgetTake(&r->budget, bytes, uncoded,
                          KezFmtInputNeeded(bytes, KEZ_FMT_K_LZW, 8))) {
        if (KezFmtBudgetUncodedOver(&r->budget)) {
            GifError(r, "short file: a %dx%d GIF screen is past the "
                        "decoding limit",
                     r->width, r->height);
        } else {
            GifError(r, "short file: expected at least %llu bytes for GIF "
                        "image data",
                     (unsigned long long)r->budget.needed);
        }
        return nullptr;
    }
    Kez_Picture picture = Kez_CreatePictureOrNull(r->width, r->height);
    if (picture == nullptr) {
        *memFailedPtr = true;
        return nullptr;
    }
    // The new picture is transparent black already: only its flags need
    // saying so where the image may leave pixels uncovered.
    bool covers = r->transparent < 0 && left == 0 && top == 0 &&
                  w >= r->width && h >= r->height;
    if (!covers) {
        picture->flags |= KEZ_PIC_PREMULT_COLORS | KEZ_PIC_BLEND | KEZ_PIC_MASK;
    }
    int delay = (r->delay == 0) ? 100 : std::min(r->delay * 10, 32767);
    picture->delay = (int16_t)delay;
    Lzw *z = (Lzw *)Kez_Malloc(sizeof(Lzw));
    if (z == nullptr) {
        Kez_FreePicture(picture);
        GifError(r, "Unable to allocate %d -word stack.", lzwStackSize);
        return nullptr;
    }
    InitLzw(z, minSize);
    static const int passStart[4] = {0, 4, 2, 1};
    static const int passStep[4] = {8, 8, 4, 2};
    int pass = 0, row = 0;
    bool ended = false;
    const int transparent = r->transparent;
    for (int y = 0; y < rows && !ended; y++) {
        if (interlaced) {
            while (pass < 4 && row >= h) {
                pass++;
                row = (pass < 4) ? passStart[pass] : h;
            }
            if (pass >= 4) {
                break;
            }
        } else {
            row = y;
        }
        Kez_Pixel *dp = (top + row < r->height)
                            ? Kez_PictureRow(picture, top + row)
                            : nullptr;
        // Columns past the screen are decoded and dropped.
        int shown = (dp == nullptr) ? 0 : std::max(0, std::min(w, r->width - left));
        if (dp != nullptr) {
            dp += left;
        }
        for (int x = 0; x < w; x++) {
            int index = (z->sp > 0) ? z->stack[--z->sp]
                                    : DecodeNext(r, z, minSize);
            if (index < 0) {
                ended = true;
                break;
            }
            if (x >= shown) {
                continue;
            }
            if (index == transparent) {
                // Transparent black: the pictures hold premultiplied colours.
                dp[x].u32 = 0;
                picture->flags |= KEZ_PIC_MASK;
            } else {
                dp[x] = table[index];
            }
        }
        if (interlaced) {
            row += passStep[pass];
        }
    }
    if (r->failed) {
        Kez_Free(z);
        Kez_FreePicture(picture);
        return nullptr;
    }
    if (ended) {
        picture->flags |= KEZ_PIC_PREMULT_COLORS | KEZ_PIC_BLEND | KEZ_PIC_MASK;
    }
    if (!ended && rows == h && DecodeNext(r, z, minSize) >= 0) {
        GifWarning(r, "too much input data, ignoring extra...");
    }
    bool done = z->done;
    Kez_Free(z);
    if (r->failed) {
        Kez_FreePicture(picture);
        return nullptr;
    }
    if (!done) {
        SkipSubBlocks(r);
    }
    picture->flags &= ~KEZ_PIC_UNINITIALIZED;
    return picture;
}

// Reads a colour table of SIZE entries into TABLE.
void ReadColorTable(GifReader *r, Kez_Pixel *table, int size)
{
    for (int i = 0; i < size; i++, r->pos += 3) {
        table[i].Red = r->bytes[r->pos];
        table[i].Green = r->bytes[r->pos + 1];
        table[i].Blue = r->bytes[r->pos + 2];
        table[i].Alpha = 0xFF;
    }
}

// Skips the sub-blocks of an extension; false with WHAT's short-file
// message when one runs past the end.
bool SkipExtension(GifReader *r, const char *what)
{
    while (BytesLeft(r) > 0) {
        int count = r->bytes[r->pos++];
        if (count == 0) {
            return true;
        }
        if ((size_t)count > BytesLeft(r)) {
            if (what == nullptr) {
                return GifError(r, "short file: expected %d bytes for GIF "
                                   "comment block",
                                count);
            }
            return GifError(r, "short file: expected %d bytes for %s "
                               "extension block",
                            count, what);
        }
        r->pos += (size_t)count;
    }
    return true;
}

bool ReadGraphicControl(GifReader *r)
{
    while (BytesLeft(r) > 0) {
        int count = r->bytes[r->pos++];
        if (count == 0) {
            return true;
        }
        if (count < 4 || (size_t)count > BytesLeft(r)) {
            return GifError(r, "short file: expected 4 bytes for graphic "
                               "control extension block");
        }
        const unsigned char *b = r->bytes + r->pos;
        r->disposal = (b[0] >> 2) & 0x7;
        r->delay = Get16(b + 1);
        r->transparent = (b[0] & 0x1) ? b[3] : -1;
        r->pos += (size_t)count;
    }
    return true;
}

// The composing canvas: the screen as the next image finds it.  It is
// either a frame of the chain (shared) or a picture of its own.
struct Canvas {
    Kez_Picture picture;
    bool shared;
};

void DropCanvas(Canvas *c)
{
    if (c->picture != nullptr && !c->shared) {
        Kez_FreePicture(c->picture);
    }
    c->picture = nullptr;
}

// Adds DECODED to the frames by the disposal method in force.  No canvas
// yet (before the first image, or while every image so far was restored
// away) is the transparent screen, over which the image is its own frame;
// the first image's disposal applies as any other's.  False when memory
// ran out (DECODED is then freed or in the chain).
bool ComposeFrame(GifReader *r, Kez_Chain *chain, Canvas *c,
                  Kez_Picture decoded, int left, int top, int w, int h)
{
    if (r->disposal >= 4) {
        Kez_Chain_Append(chain, decoded);
        return true;
    }
    // An opaque image over the whole screen is the frame itself.
    bool covers = c->picture == nullptr ||
                  (decoded->flags & KEZ_PIC_BLEND) == 0;
    Kez_Picture frame = decoded;
    if (!covers) {
        frame = c->picture;
        if (c->shared || r->disposal == 3) {
            frame = Kez_ClonePictureOrNull(c->picture);
            if (frame == nullptr) {
                Kez_FreePicture(decoded);
                return false;
            }
        }
        Kez_CompositePictures(frame, decoded);
        frame->delay = decoded->delay;
        Kez_FreePicture(decoded);
    }
    Kez_Chain_Append(chain, frame);
    if (r->disposal == 3) {
        return true;            // The canvas was only copied.
    }
    if (frame != c->picture) {
        DropCanvas(c);
    }
    c->picture = frame;
    c->shared = true;
    if (r->disposal == 2) {
        Kez_Picture copy = Kez_ClonePictureOrNull(frame);
        if (copy == nullptr) {
            return false;
        }
        Kez_Pixel clear;
        clear.u32 = 0;
        Kez_BlankRegion(copy, left, top, w, h, clear);
        copy->flags |= KEZ_PIC_PREMULT_COLORS | KEZ_PIC_BLEND | KEZ_PIC_MASK;
        c->picture = copy;
        c->shared = false;
    }
    return true;
}

// Reads every image of the file after its screen descriptor and tables.
bool ReadImages(GifReader *r, Kez_Chain *chain, bool *memFailedPtr)
{
    Canvas canvas = {nullptr, false};
    bool ok = true;
    while (ok && BytesLeft(r) > 0) {
        int c = r->bytes[r->pos++];
        if (c == ';') {
            break;
        }
        if (c == '!') {
            if (BytesLeft(r) < 1) {
                break;
            }
            int label = r->bytes[r->pos++];
            if (label == 0xF9) {
                ok = ReadGraphicControl(r);
            } else if (label == 0xFE) {
                ok = SkipExtension(r, nullptr);
            } else {
                ok = SkipExtension(r, (label == 0x01)   ? "plain text"
                                      : (label == 0xFF) ? "application"
                                                        : "???");
            }
            continue;
        }
        if (c != ',') {
            continue;
        }
        if (BytesLeft(r) < 9) {
            ok = GifError(r, "short file: expected 9 bytes for GIF image "
                             "descriptor");
            break;
        }
        const unsigned char *b = r->bytes + r->pos;
        int left = Get16(b), top = Get16(b + 2);
        int w = Get16(b + 4), h = Get16(b + 6);
        int packed = b[8];
        r->pos += 9;
        const Kez_Pixel *table = r->globalTable;
        if (packed & 0x80) {
            int size = 1 << ((packed & 0x7) + 1);
            if (BytesLeft(r) < (size_t)(3 * size)) {
                ok = GifError(r, "short file: expected %d bytes for GIF "
                                 "local color table",
                              3 * size);
                break;
            }
            ReadColorTable(r, r->localTable, size);
            table = r->localTable;
        }
        Kez_Picture decoded = DecodeImage(r, left, top, w, h,
                                          (packed & 0x40) != 0, table,
                                          memFailedPtr);
        if (decoded == nullptr) {
            ok = false;
            break;
        }
        if (!ComposeFrame(r, chain, &canvas, decoded, left, top, w, h)) {
            *memFailedPtr = true;
            ok = false;
        }
    }
    DropCanvas(&canvas);
    return ok;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// The string table of the encoder: (index, prefix code) keys to codes, in
// open addressing at a quarter full at most.  A slot holds the key and the
// code in one word (0: empty; no code is 0), so that a probe touches one
// word, and the table, small enough for the first-level cache, empties by
// clearing.  (The codes written depend on the strings only, not on how
// the table finds them.)
constexpr int encHashBits = 14;
constexpr int encHashSize = 1 << encHashBits;

// The slot of (index, prefix) is the prefix exclusive-or a scattered
// value of the index: distinct prefixes of one index never collide.
struct EncIndexHash {
    uint32_t of[256];
    constexpr EncIndexHash() : of()
    {
        for (uint32_t k = 0; k < 256; k++) {
            of[k] = ((k + 1) * 2654435761u) >> (32 - encHashBits);
        }
    }
};
constexpr EncIndexHash encIndexHash;

// The "compress" LZW encoder of one image, writing data sub-blocks.
struct LzwEncoder {
    Kez_DBuffer out;
    uint32_t slots[encHashSize];
    int initWidth, width, limit, next, clear, end;
    uint64_t acc;
    int accBits;
    unsigned char block[256];
    int fill;
};

void FlushBlock(LzwEncoder *e)
{
    if (e->fill > 0) {
        unsigned char *p = Kez_DBuffer_Extend(e->out, (size_t)e->fill + 1);
        if (p != nullptr) {
            p[0] = (unsigned char)e->fill;
            memcpy(p + 1, e->block, (size_t)e->fill);
        }
        e->fill = 0;
    }
}

inline void PutByte(LzwEncoder *e, unsigned char byte)
{
    e->block[e->fill++] = byte;
    if (e->fill == 254) {
        FlushBlock(e);
    }
}

inline void Output(LzwEncoder *e, int code)
{
    e->acc |= (uint64_t)code << e->accBits;
    e->accBits += e->width;
    while (e->accBits >= 8) {
        PutByte(e, (unsigned char)(e->acc & 0xFF));
        e->acc >>= 8;
        e->accBits -= 8;
    }
}

void ClearHash(LzwEncoder *e)
{
    memset(e->slots, 0, sizeof(e->slots));
}

// Outputs CODE, then makes room for the next table entry: a full table
// starts over after a clear code.
inline void OutputAndGrow(LzwEncoder *e, int code)
{
    Output(e, code);
    if (e->next > lzwMaxCodes - 1) {
        ClearHash(e);
        Output(e, e->clear);
        e->next = e->clear + 2;
        e->width = e->initWidth;
        e->limit = 1 << e->width;
        return;
    }
    if (e->next == e->limit && e->width < 12) {
        e->width++;
        e->limit <<= 1;
    }
    e->next++;
}

// Colour words to table indexes without the general hash table, for the
// few hundred colours a written table holds, by two-choice hashing: a
// colour sits in the slot of one of two hashes, so that a lookup reads
// both and picks the one that matches, with no branch on where it was.
// Keys are opaque words, never 0: 0 marks an empty slot.  FAILED when the
// colours would not settle or are too many (the general table serves).
struct DirectColors {
    static constexpr int bits = 10;
    static constexpr int size = 1 << bits;
    static constexpr int most = 2 * size / 3;
    uint32_t keys[2][size];
    int16_t values[2][size];
    int count;
    bool failed;
};

void ClearDirect(DirectColors *d)
{
    memset(d->keys, 0, sizeof(d->keys));
    d->count = 0;
    d->failed = false;
}

inline int DirectSlot(int t, uint32_t key)
{
    uint32_t m = (t == 0) ? 2654435761u : 0x85EBCA77u;
    return (int)((key * m) >> (32 - DirectColors::bits));
}

// Enters KEY (opaque, so never 0, and not there yet); false when it
// could not be placed.
bool DirectInsert(DirectColors *d, uint32_t key, int value)
{
    if (++d->count > DirectColors::most) {
        return false;
    }
    int16_t v = (int16_t)value;
    for (int kick = 0; kick < 100; kick++) {
        for (int t = 0; t < 2; t++) {
            int slot = DirectSlot(t, key);
            if (d->keys[t][slot] == 0) {
                d->keys[t][slot] = key;
                d->values[t][slot] = v;
                return true;
            }
        }
        // Both taken: KEY takes one and its owner moves on.
        int t = kick & 1, slot = DirectSlot(t, key);
        std::swap(key, d->keys[t][slot]);
        std::swap(v, d->values[t][slot]);
    }
    return false;
}

// Whether KEY is in D (not FAILED).
inline bool DirectFind(const DirectColors *d, uint32_t key, int *valuePtr)
{
    int s0 = DirectSlot(0, key), s1 = DirectSlot(1, key);
    unsigned first = d->keys[0][s0] == key;
    unsigned second = d->keys[1][s1] == key;
    int v0 = d->values[0][s0], v1 = d->values[1][s1];
    // Which of the two holds it is as good as random.
    *valuePtr = v1 + (int)first * (v0 - v1);
    return (first | second) != 0;
}

// Maps a pixel to its colour index: opaque colours by the table, fully
// transparent pixels to the slot after the colours.
struct ColorIndex {
    Kez_HashTable *table;
    DirectColors *direct;
    int transparentIndex;
};

int IndexOf(ColorIndex *ci, Kez_Pixel pixel, Tcl_Interp *interp)
{
    if (pixel.Alpha == 0 && ci->transparentIndex >= 0) {
        return ci->transparentIndex;
    }
    pixel.Alpha = 0xFF;
    int value;
    if (!ci->direct->failed && DirectFind(ci->direct, pixel.u32, &value)) {
        return value;
    }
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(ci->table, (const char *)(uintptr_t)pixel.u32);
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find color %x,%x,%x,%x in color table\n", pixel.Red,
            pixel.Green, pixel.Blue, pixel.Alpha));
        return -1;
    }
    return (int)(intptr_t)Kez_GetHashValue(hPtr);
}

// Codes the indexes FROM[X..N-1] (through MAP when MAPPED) after the
// string PREFIX; returns the prefix left.
template <bool mapped>
inline int EncodeIndexes(LzwEncoder *e, int prefix, const unsigned char *from,
                         const unsigned char *map, int x, int n)
{
    for (; x < n; x++) {
        uint32_t k = mapped ? map[from[x]] : from[x];
        uint32_t key = (k << 12) | (uint32_t)prefix;
        // Each step waits on the last: one exclusive-or to the slot.
        int slot = (int)(encIndexHash.of[k] ^ (uint32_t)prefix);
        for (;;) {
            uint32_t v = e->slots[slot];
            if (v == 0) {
                // A code past the last is never looked up: the table
                // starts over at once.
                if (e->next <= lzwMaxCodes - 1) {
                    e->slots[slot] = (key << 12) | (uint32_t)e->next;
                }
                OutputAndGrow(e, prefix);
                prefix = (int)k;
                break;
            }
            if ((v >> 12) == key) {
                prefix = (int)(v & 0xFFF);
                break;
            }
            slot = (slot + 1) & (encHashSize - 1);
        }
    }
    return prefix;
}

} // namespace

namespace {

// Set by the test hook KezGifLookUpColorsAgain.
bool lookUpAgain = false;

// GifWriteImageData, with the pixels' indexes known beforehand when KNOWN
// is not NULL: REMAP of KNOWN's bytes, a byte a pixel, row after row.
int WriteImageData(Tcl_Interp *interp, Kez_DBuffer buffer,
                   Kez_Picture picture, Kez_HashTable *tablePtr, int b,
                   int transparentIndex, const unsigned char *known,
                   const unsigned char *remap)
{
    // The table's colours and indexes, for quick lookups.
    DirectColors *direct = (DirectColors *)Kez_MallocAbortOnError(
        sizeof(DirectColors), __FILE__, __LINE__);
    ClearDirect(direct);
    direct->failed = tablePtr->numEntries > DirectColors::most;
    Kez_HashSearch search;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(tablePtr, &search);
         h != nullptr && !direct->failed && known == nullptr;
         h = Kez_NextHashEntry(&search)) {
        direct->failed = !DirectInsert(
            direct, (uint32_t)(uintptr_t)Kez_GetHashKey(tablePtr, h),
            (int)(intptr_t)Kez_GetHashValue(h));
    }
    int s = std::max(b, 2);
    Kez_DBuffer_AppendByte(buffer, (unsigned char)s);
    LzwEncoder *e = (LzwEncoder *)Kez_MallocAbortOnError(sizeof(LzwEncoder),
                                                         __FILE__, __LINE__);
    e->out = buffer;
    e->clear = 1 << s;
    e->end = e->clear + 1;
    e->next = e->clear + 2;
    e->initWidth = e->width = s + 1;
    e->limit = 1 << e->width;
    e->acc = 0;
    e->accBits = 0;
    e->fill = 0;
    ClearHash(e);
    Output(e, e->clear);
    ColorIndex ci = {tablePtr, direct, transparentIndex};
    int prefix = -1;
    int result = TCL_OK;
    int w = picture->width;
    unsigned char *indexes = (unsigned char *)Kez_MallocAbortOnError(
        (size_t)w, __FILE__, __LINE__);
    for (int y = 0; y < picture->height && result == TCL_OK; y++) {
        // The row's indexes first, a run of one colour looked up once.
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        if (known != nullptr) {
            const unsigned char *k = known + (size_t)y * w;
            int x = 0;
            if (prefix < 0 && w > 0) {
                prefix = remap[k[0]];
                x = 1;
            }
            prefix = EncodeIndexes<true>(e, prefix, k, remap, x, w);
            continue;
        }
        int n = 0;
        uint32_t last = 0;
        int lastIndex = -1;
        for (; n < w; n++) {
            if (lastIndex < 0 || p[n].u32 != last) {
                last = p[n].u32;
                lastIndex = IndexOf(&ci, p[n], interp);
                if (lastIndex < 0) {
                    result = TCL_ERROR;
                    break;
                }
            }
            indexes[n] = (unsigned char)lastIndex;
        }
        int x = 0;
        if (prefix < 0 && n > 0) {
            prefix = indexes[0];
            x = 1;
        }
        prefix = EncodeIndexes<false>(e, prefix, indexes, nullptr, x, n);
    }
    Kez_Free(indexes);
    if (result == TCL_OK) {
        if (prefix >= 0) {
            OutputAndGrow(e, prefix);
        }
        Output(e, e->end);
        if (e->accBits > 0) {
            PutByte(e, (unsigned char)(e->acc & 0xFF));
        }
        FlushBlock(e);
        Kez_DBuffer_AppendByte(buffer, 0);
    }
    Kez_Free(e);
    Kez_Free(direct);
    return result;
}

} // namespace

void KezGifLookUpColorsAgain(int again)
{
    lookUpAgain = again != 0;
}

// Appends the LZW-coded pixels of PICTURE (minimum code size byte, data
// sub-blocks, terminator).  B is the colour table's bits per pixel.
// TCL_ERROR with a message when a colour is missing from the table.
int GifWriteImageData(Tcl_Interp *interp, Kez_DBuffer buffer,
                      Kez_Picture picture, Kez_HashTable *tablePtr, int b,
                      int transparentIndex)
{
    return WriteImageData(interp, buffer, picture, tablePtr, b,
                          transparentIndex, nullptr, nullptr);
}

namespace {

// Colours met lately and their numbers, by a hash of the colour; keys are
// opaque (never 0, which marks an empty slot).  Sixteen thousand slots for
// at most 256 colours: two that share a slot would keep missing in turn.
struct RecentColors {
    static constexpr int bits = 14;
    uint32_t keys[1 << bits];
    unsigned char numbers[1 << bits];
};

// The colours of the pictures IndexColors went through by first
// appearance, and each pixel's number among them (fully transparent ones
// 255), so that the writer need not look the colours up again.  Given up
// (VALID false) past 256 colours or when memory for the bytes was short.
struct FirstSeen {
    RecentColors *recent;
    unsigned char *bytes;
    size_t size, filled;
    uint32_t keys[256];
    int count;
    bool valid;
};

// Past this many pixels the writer looks the colours up again instead.
constexpr size_t firstSeenMost = (size_t)1 << 27;

void InitFirstSeen(FirstSeen *f, size_t pixels)
{
    f->bytes = (pixels <= firstSeenMost && !lookUpAgain)
                   ? (unsigned char *)Kez_Malloc(pixels > 0 ? pixels : 1)
                   : nullptr;
    f->recent = (f->bytes != nullptr) ? (RecentColors *)Kez_Calloc(
                                            1, sizeof(RecentColors))
                                      : nullptr;
    f->size = pixels;
    f->filled = 0;
    f->count = 0;
    f->valid = f->recent != nullptr;
}

// Starts F over for pictures that replace the ones it went through.
void RestartFirstSeen(FirstSeen *f)
{
    f->filled = 0;
    f->count = 0;
    f->valid = f->recent != nullptr;
    if (f->valid) {
        memset(f->recent->keys, 0, sizeof(f->recent->keys));
    }
}

void FreeFirstSeen(FirstSeen *f)
{
    Kez_Free(f->bytes);
    Kez_Free(f->recent);
    f->bytes = nullptr;
    f->recent = nullptr;
    f->valid = false;
}

// The table's index of each colour of F, in REMAP, and TRANSPARENT for
// 255 when some pixel was transparent: false when F cannot serve (a
// transparent pixel with no slot of its own is written as its colour,
// and 256 colours leave no number for the transparent ones).
bool FirstSeenRemap(const FirstSeen *f, Kez_HashTable *tablePtr, bool clear,
                    int transparentIndex, unsigned char remap[256])
{
    if (!f->valid || (clear && (transparentIndex < 0 || f->count > 255))) {
        return false;
    }
    memset(remap, 0, 256);
    for (int i = 0; i < f->count; i++) {
        Kez_HashEntry *h =
            Kez_FindHashEntry(tablePtr, (const char *)(uintptr_t)f->keys[i]);
        if (h == nullptr) {
            return false;
        }
        remap[i] = (unsigned char)(intptr_t)Kez_GetHashValue(h);
    }
    if (clear) {
        remap[255] = (unsigned char)transparentIndex;
    }
    return true;
}

// The number F gives the new colour KEY (not in SEEN yet), entering it
// in SEEN and the table; -1 when F had to give up.
int NumberNewColor(uint32_t key, Kez_HashTable *tablePtr, DirectColors *seen,
                   FirstSeen *f)
{
    int number = -1;
    if (f->count < 256) {
        number = f->count;
        f->keys[f->count++] = key;
    }
    seen->failed = !DirectInsert(seen, key, std::max(number, 0));
    int isNew;
    Kez_CreateHashEntry(tablePtr, (const char *)(uintptr_t)key, &isNew);
    if (number < 0 || seen->failed) {
        f->valid = false;
        return -1;
    }
    return number;
}

// IndexColors for one row of N pixels P while F serves, writing each
// pixel's number to OUT.  The colours met lately are in a small table
// keyed by a hash, so that most pixels take one load and a comparison
// that comes out the same way.  Returns how many pixels were done (N
// unless F gave up on the last of them, which is then done).
int NumberRow(const Kez_Pixel *p, int n, unsigned char *out,
              Kez_HashTable *tablePtr, bool *clearPtr, DirectColors *seen,
              FirstSeen *f)
{
    RecentColors *recent = f->recent;
    for (int x = 0; x < n; x++) {
        if (p[x].Alpha == 0) {
            *clearPtr = true;
            out[x] = 255;
            continue;
        }
        uint32_t key = p[x].u32 | 0xFF000000u;
        uint32_t h = (key * 2654435761u) >> (32 - RecentColors::bits);
        if (recent->keys[h] == key) {
            out[x] = recent->numbers[h];
            continue;
        }
        int number;
        if (!DirectFind(seen, key, &number)) {
            number = NumberNewColor(key, tablePtr, seen, f);
            if (number < 0) {
                return x + 1;
            }
        }
        recent->keys[h] = key;
        recent->numbers[h] = (unsigned char)number;
        out[x] = (unsigned char)number;
    }
    return n;
}

// Gives every opaque colour of PICTURE an index in TABLE (one-word keys,
// alpha 255), in the table's order; returns the number of colours.  Sets
// *CLEARPTR when some pixel is fully transparent.  SEEN remembers the
// colours seen over calls; FIRST (may be NULL) numbers the pixels.
int IndexColors(Kez_Picture picture, Kez_HashTable *tablePtr, bool *clearPtr,
                DirectColors *seen, FirstSeen *first)
{
    uint32_t last = 0;
    bool haveLast = false;
    int w = picture->width;
    if (first != nullptr && first->valid &&
        (seen->failed ||
         first->size - first->filled < (size_t)w * (size_t)picture->height)) {
        first->valid = false;
    }
    for (int y = 0; y < picture->height; y++) {
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        int x = 0;
        if (first != nullptr && first->valid) {
            x = NumberRow(p, w, first->bytes + first->filled, tablePtr,
                          clearPtr, seen, first);
            first->filled += (size_t)w;
        }
        for (; x < w; x++) {
            if (p[x].Alpha == 0) {
                *clearPtr = true;
                continue;
            }
            uint32_t key = p[x].u32 | 0xFF000000u;
            if (haveLast && key == last) {
                continue;
            }
            last = key, haveLast = true;
            // Past what the map holds every colour goes to the table,
            // which keeps one entry each.
            int unused;
            if (!seen->failed) {
                if (DirectFind(seen, key, &unused)) {
                    continue;
                }
                seen->failed = !DirectInsert(seen, key, 0);
            }
            int isNew;
            Kez_CreateHashEntry(tablePtr, (const char *)(uintptr_t)key,
                                &isNew);
        }
    }
    int n = 0;
    Kez_HashSearch search;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(tablePtr, &search);
         h != nullptr; h = Kez_NextHashEntry(&search)) {
        Kez_SetHashValue(h, (ClientData)(intptr_t)n);
        n++;
    }
    return n;
}

// The smallest b of at least 1 with 2^b >= N.
int BitsFor(int n)
{
    int b = 1;
    while ((1 << b) < n) {
        b++;
    }
    return b;
}

void WriteScreen(Kez_DBuffer buffer, bool gif89, int w, int h, int b)
{
    Kez_DBuffer_AppendData(buffer, (const unsigned char *)(gif89 ? "GIF89a"
                                                                 : "GIF87a"),
                           6);
    Kez_DBuffer_AppendShort(buffer, (uint16_t)w);
    Kez_DBuffer_AppendShort(buffer, (uint16_t)h);
    Kez_DBuffer_AppendByte(buffer,
                           (unsigned char)(0x80 | ((b - 1) << 4) | (b - 1)));
    Kez_DBuffer_AppendByte(buffer, 0);
    Kez_DBuffer_AppendByte(buffer, 0);
}

void WriteColorTable(Kez_DBuffer buffer, Kez_HashTable *tablePtr, int b)
{
    unsigned char *t = Kez_DBuffer_Extend(buffer, (size_t)3 << b);
    if (t == nullptr) {
        return;
    }
    memset(t, 0, (size_t)3 << b);
    Kez_HashSearch search;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(tablePtr, &search);
         h != nullptr; h = Kez_NextHashEntry(&search)) {
        Kez_Pixel p;
        p.u32 = (uint32_t)(uintptr_t)Kez_GetHashKey(tablePtr, h);
        int i = (int)(intptr_t)Kez_GetHashValue(h);
        t[3 * i] = p.Red, t[3 * i + 1] = p.Green, t[3 * i + 2] = p.Blue;
    }
}

void WriteDescriptor(Kez_DBuffer buffer, int w, int h)
{
    Kez_DBuffer_AppendByte(buffer, ',');
    Kez_DBuffer_AppendShort(buffer, 0);
    Kez_DBuffer_AppendShort(buffer, 0);
    Kez_DBuffer_AppendShort(buffer, (uint16_t)w);
    Kez_DBuffer_AppendShort(buffer, (uint16_t)h);
    Kez_DBuffer_AppendByte(buffer, 0);
}

void WriteControl(Kez_DBuffer buffer, int packed, int delay, int index)
{
    static const unsigned char head[3] = {'!', 0xF9, 4};
    Kez_DBuffer_AppendData(buffer, head, 3);
    Kez_DBuffer_AppendByte(buffer, (unsigned char)packed);
    Kez_DBuffer_AppendShort(buffer, (uint16_t)delay);
    Kez_DBuffer_AppendByte(buffer, (unsigned char)index);
    Kez_DBuffer_AppendByte(buffer, 0);
}

void WriteComments(Kez_DBuffer buffer, Tcl_Obj *listObjPtr)
{
    int objc;
    Tcl_Obj **objv;
    if (listObjPtr == nullptr ||
        Tcl_ListObjGetElements(nullptr, listObjPtr, &objc, &objv) != TCL_OK) {
        return;
    }
    for (int i = 0; i < objc; i++) {
        int length;
        const char *s = Tcl_GetStringFromObj(objv[i], &length);
        length = std::min(length, 255);
        Kez_DBuffer_AppendByte(buffer, '!');
        Kez_DBuffer_AppendByte(buffer, 0xFE);
        Kez_DBuffer_AppendByte(buffer, (unsigned char)length);
        Kez_DBuffer_AppendData(buffer, (const unsigned char *)s,
                               (size_t)length);
        Kez_DBuffer_AppendByte(buffer, 0);
    }
}

// The unmultiplied picture to write for PICTURE at size W x H: PICTURE
// itself when it is opaque and of that size (*OWNEDPTR false), else a new
// one with PICTURE over the background BG.  NULL when memory ran out.
Kez_Picture WorkingPicture(Kez_Picture picture, int w, int h, Kez_Pixel bg,
                           bool *ownedPtr)
{
    Kez_ClassifyPicture(picture);
    *ownedPtr = false;
    if ((picture->flags & KEZ_PIC_BLEND) == 0 && picture->width == w &&
        picture->height == h) {
        // Opaque colours are the same premultiplied or not.
        return picture;
    }
    Kez_Picture work = Kez_CreatePictureOrNull(w, h);
    if (work == nullptr) {
        return nullptr;
    }
    Kez_BlankPicture(work, bg);
    if (!KezFmtCompositeRegion(work, picture, 0, 0,
                               std::min(w, (int)picture->width),
                               std::min(h, (int)picture->height))) {
        Kez_FreePicture(work);
        return nullptr;
    }
    Kez_UnmultiplyColors(work);
    *ownedPtr = true;
    return work;
}

} // namespace

int IsGif(Kez_DBuffer buffer)
{
    const unsigned char *b = Kez_DBuffer_Bytes(buffer);
    if (Kez_DBuffer_Length(buffer) <= 5 || memcmp(b, "GIF8", 4) != 0 ||
        b[5] != 'a') {
        return 0;
    }
    Kez_DBuffer_SetCursor(buffer, 6);
    return 1;
}

// Reads the GIF file in BUFFER into a chain of frames, or NULL with a
// message ("error reading \"NAME\": ...").  Sets the error code.
Kez_Chain *GifToPictures(Tcl_Interp *interp, const char *name,
                         Kez_DBuffer buffer)
{
    GifReader *r = (GifReader *)Kez_CallocAbortOnError(1, sizeof(GifReader),
                                                       __FILE__, __LINE__);
    r->bytes = Kez_DBuffer_Bytes(buffer);
    r->length = Kez_DBuffer_Length(buffer);
    r->transparent = -1;
    Tcl_DStringInit(&r->errors);
    Tcl_DStringInit(&r->warnings);
    Tcl_DStringAppend(&r->errors, "error reading \"", -1);
    Tcl_DStringAppend(&r->errors, name, -1);
    Tcl_DStringAppend(&r->errors, "\": ", -1);
    KezFmtBudgetInit(&r->budget, r->length);
    Kez_Chain *chain = Kez_Chain_Create();
    bool memFailed = false;
    if (r->length <= 5 || memcmp(r->bytes, "GIF8", 4) != 0 ||
        r->bytes[5] != 'a') {
        GifError(r, "bad GIF header");
    } else if ((r->pos = 6, BytesLeft(r) < 7)) {
        GifError(r, "short file: expected 7 bytes for GIF logical screen "
                    "descriptor");
    } else {
        const unsigned char *b = r->bytes + r->pos;
        r->width = Get16(b);
        r->height = Get16(b + 2);
        int packed = b[4];
        r->pos += 7;
        r->globalFlag = (packed & 0x80) != 0;
        r->globalSize = 1 << ((packed & 0x7) + 1);
        if (!KezFmtSidesOk(r->width, r->height)) {
            GifError(r, "invalid GIF screen size %dx%d", r->width, r->height);
        } else if (r->globalFlag &&
                   BytesLeft(r) < (size_t)(3 * r->globalSize)) {
            GifError(r, "short file: expected %d bytes for GIF global color "
                        "table",
                     3 * r->globalSize);
        } else {
            if (r->globalFlag) {
                ReadColorTable(r, r->globalTable, r->globalSize);
            }
            ReadImages(r, chain, &memFailed);
        }
    }
    if (memFailed || r->failed) {
        KezFmtFreeChain(chain);
        chain = nullptr;
        if (memFailed) {
            Kez_PictureMemoryError(interp, r->width, r->height);
        } else {
            Tcl_DStringResult(interp, &r->errors);
        }
    } else {
        KezFmtSetWarnings(interp, r->numWarnings, "GIF_READ_WARNINGS",
                          Tcl_DStringValue(&r->warnings));
    }
    Tcl_DStringFree(&r->errors);
    Tcl_DStringFree(&r->warnings);
    Kez_Free(r);
    return chain;
}

// Appends PICTURE as a single-image GIF file to BUFFER.  0, or 1 with the
// message in the result.
int PictureToGif(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 KezGifExportSwitches *sw)
{
    Kez_Pixel bg = sw->bg;
    bg.Alpha = 0xFF;
    bool owned;
    Kez_Picture work =
        WorkingPicture(picture, picture->width, picture->height, bg, &owned);
    if (work == nullptr) {
        Kez_PictureMemoryError(interp, picture->width, picture->height);
        return 1;
    }
    // A transparent slot of its own leaves 255 for the colours.
    bool masked = (work->flags & KEZ_PIC_MASK) != 0;
    Kez_HashTable table;
    Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
    DirectColors *seen = (DirectColors *)Kez_MallocAbortOnError(
        sizeof(DirectColors), __FILE__, __LINE__);
    ClearDirect(seen);
    bool clear = false;
    FirstSeen first;
    InitFirstSeen(&first, (size_t)work->width * (size_t)work->height);
    int n = IndexColors(work, &table, &clear, seen, &first);
    if (n > (masked ? 255 : 256)) {
        Kez_Picture quantized = Kez_QuantizePicture(work, masked ? 255 : 256);
        if (owned) {
            Kez_FreePicture(work);
        }
        work = quantized;
        owned = true;
        Kez_DeleteHashTable(&table);
        Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
        ClearDirect(seen);
        RestartFirstSeen(&first);
        n = IndexColors(work, &table, &clear, seen, &first);
    }
    Kez_Free(seen);
    int b = BitsFor(masked ? n + 1 : n);
    int result = 0;
    if (b > 8) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("#bits per pixel is %d for GIF "
                                               "format",
                                               b));
        result = 1;
    } else {
        WriteScreen(buffer, masked, work->width, work->height, b);
        WriteColorTable(buffer, &table, b);
        if (masked) {
            WriteControl(buffer, 1, 0, n);
        }
        WriteDescriptor(buffer, work->width, work->height);
        unsigned char remap[256];
        bool known = FirstSeenRemap(&first, &table, clear, masked ? n : -1,
                                    remap);
        if (WriteImageData(interp, buffer, work, &table, b, masked ? n : -1,
                           known ? first.bytes : nullptr, remap) != TCL_OK) {
            result = 1;
        } else {
            WriteComments(buffer, sw->commentsObjPtr);
            Kez_DBuffer_AppendByte(buffer, ';');
        }
    }
    FreeFirstSeen(&first);
    Kez_DeleteHashTable(&table);
    if (owned) {
        Kez_FreePicture(work);
    }
    return result;
}

// Appends every picture of CHAIN as one animated GIF file to BUFFER.  0,
// or 1 with the message in the result.
int PicturesToAnimatedGif(Tcl_Interp *interp, Kez_Chain *chain,
                          Kez_DBuffer buffer, KezGifExportSwitches *sw)
{
    int numFrames = (int)Kez_Chain_GetLength(chain);
    if (numFrames == 0) {
        return 1;
    }
    Kez_Picture *frames =
        (Kez_Picture *)Kez_Calloc((size_t)numFrames, sizeof(Kez_Picture));
    bool *owned = (bool *)Kez_Calloc((size_t)numFrames, sizeof(bool));
    if (frames == nullptr || owned == nullptr) {
        Kez_Free(frames);
        Kez_Free(owned);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't allocates %d frames for "
                                               "animated file",
                                               numFrames));
        return 1;
    }
    int w = 1, h = 1;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        Kez_Picture p = (Kez_Picture)Kez_Chain_GetValue(l);
        w = std::max(w, (int)p->width);
        h = std::max(h, (int)p->height);
    }
    int i = 0, result = 0;
    Kez_Chain work;
    Kez_Chain_Init(&work);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
         l = Kez_Chain_NextLink(l), i++) {
        frames[i] = WorkingPicture((Kez_Picture)Kez_Chain_GetValue(l), w, h,
                                   sw->bg, &owned[i]);
        if (frames[i] == nullptr) {
            Kez_PictureMemoryError(interp, w, h);
            result = 1;
            break;
        }
        Kez_Chain_Append(&work, frames[i]);
    }
    Kez_HashTable table;
    Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
    DirectColors *seen = (DirectColors *)Kez_MallocAbortOnError(
        sizeof(DirectColors), __FILE__, __LINE__);
    ClearDirect(seen);
    bool clear = false;
    int n = 0;
    // Every working frame is W x H.
    size_t framePixels = (size_t)w * (size_t)h;
    FirstSeen first;
    InitFirstSeen(&first, (result == 0) ? framePixels * (size_t)numFrames
                                        : firstSeenMost + 1);
    if (result == 0) {
        for (i = 0; i < numFrames; i++) {
            n = IndexColors(frames[i], &table, &clear, seen, &first);
        }
    }
    if (result == 0 && n > 255) {
        Kez_Pixel *lut = Kez_GetColorLookupTable(&work, 255);
        Kez_DeleteHashTable(&table);
        Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
        ClearDirect(seen);
        RestartFirstSeen(&first);
        // Mapping changes the pictures: borrowed ones are copied first.
        for (i = 0; i < numFrames && result == 0; i++) {
            if (!owned[i]) {
                Kez_Picture copy = Kez_ClonePictureOrNull(frames[i]);
                if (copy == nullptr) {
                    Kez_PictureMemoryError(interp, w, h);
                    result = 1;
                    break;
                }
                frames[i] = copy;
                owned[i] = true;
            }
            Kez_MapColors(frames[i], frames[i], lut);
            n = IndexColors(frames[i], &table, &clear, seen, &first);
        }
        Kez_Free(lut);
    }
    Kez_Free(seen);
    int b = BitsFor(clear ? n + 1 : n);
    if (result == 0) {
        WriteScreen(buffer, true, w, h, b);
        WriteColorTable(buffer, &table, b);
        static const unsigned char loop[] = {
            '!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
            '2', '.', '0', 3, 1, 0xFF, 0xFF, 0};
        Kez_DBuffer_AppendData(buffer, loop, sizeof(loop));
        unsigned char remap[256];
        bool known = FirstSeenRemap(&first, &table, clear, clear ? n : -1,
                                    remap);
        for (i = 0; i < numFrames && result == 0; i++) {
            WriteControl(buffer, 0, sw->delay, 255);
            WriteDescriptor(buffer, frames[i]->width, frames[i]->height);
            const unsigned char *k =
                known ? first.bytes + framePixels * (size_t)i : nullptr;
            if (WriteImageData(interp, buffer, frames[i], &table, b,
                               clear ? n : -1, k, remap) != TCL_OK) {
                result = 1;
            }
        }
        if (result == 0) {
            WriteComments(buffer, sw->commentsObjPtr);
            Kez_DBuffer_AppendByte(buffer, ';');
        }
    }
    FreeFirstSeen(&first);
    Kez_DeleteHashTable(&table);
    Kez_Chain_Reset(&work);
    for (i = 0; i < numFrames; i++) {
        if (owned[i]) {
            Kez_FreePicture(frames[i]);
        }
    }
    Kez_Free(frames);
    Kez_Free(owned);
    return result;
}

namespace {

Kez_Chain *ReadGif(Tcl_Interp *interp, const char *fileName,
                   Kez_DBuffer buffer)
{
    return GifToPictures(interp, fileName, buffer);
}

void ExportDefaults(KezGifExportSwitches *sw, int index)
{
    memset(sw, 0, sizeof(*sw));
    sw->bg.u32 = 0xFFFFFFFF;
    sw->index = index;
    sw->delay = 20;
}

Tcl_Obj *WriteGif(Tcl_Interp *interp, Kez_Picture picture)
{
    KezGifExportSwitches sw;
    ExportDefaults(&sw, 0);
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_Obj *objPtr = nullptr;
    if (PictureToGif(interp, picture, &buffer, &sw) == 0) {
        objPtr = KezFmtBase64(interp, &buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

// Frame delays are 16-bit hundredths of a second in the file: a longer
// one is refused rather than written modulo 65536.
int ParseDelay(ClientData, Tcl_Interp *interp, const char *,
               Tcl_Obj *objPtr, char *record, int offset, int)
{
    long delay;
    if (Kez_GetCountFromObj(interp, objPtr, KEZ_COUNT_NNEG, &delay) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (delay > 65535) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad delay \"%s\": should be at most "
                                       "65535 hundredths of a second",
                                       Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    *(int *)(record + offset) = (int)delay;
    return TCL_OK;
}

Kez_SwitchCustom delaySwitch = {ParseDelay, nullptr, nullptr, nullptr};

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(KezFmtImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezFmtImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_BITMASK, "-animate", "", nullptr,
     offsetof(KezGifExportSwitches, flags), 0, KEZ_GIF_ANIMATE, nullptr},
    {KEZ_SWITCH_CUSTOM, "-bg", "color", nullptr,
     offsetof(KezGifExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_BITMASK, "-blend", "", nullptr,
     offsetof(KezGifExportSwitches, flags), 0, KEZ_GIF_BLEND, nullptr},
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(KezGifExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezGifExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_LISTOBJ, "-comments", "{string...}", nullptr,
     offsetof(KezGifExportSwitches, commentsObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(KezGifExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-delay", "int", nullptr,
     offsetof(KezGifExportSwitches, delay), 0, 0, &delaySwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Chain *DecodeGif(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer,
                     void *)
{
    return GifToPictures(interp, name, buffer);
}

Kez_Chain *ImportGif(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    KezFmtImportSwitches switches = {};
    return KezFmtImport(interp, objc, objv, fileNamePtr, importSpecs,
                        &switches, IsGif, DecodeGif);
}

int EncodeGif(Tcl_Interp *interp, Kez_Chain *chain, Kez_Picture picture,
              Kez_DBuffer buffer, void *record)
{
    KezGifExportSwitches *sw = (KezGifExportSwitches *)record;
    if (picture == nullptr) {
        return PicturesToAnimatedGif(interp, chain, buffer, sw);
    }
    return PictureToGif(interp, picture, buffer, sw);
}

int ExportGif(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    KezGifExportSwitches sw;
    ExportDefaults(&sw, index);
    return KezFmtExport(interp, chain, objc, objv, exportSpecs, &sw,
                        &sw.index, &sw.flags, KEZ_GIF_ANIMATE,
                        KEZ_FMT_GIF_STYLE, EncodeGif);
}

} // namespace

extern "C" int Kez_PictureGifInit(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tcl", "3.0", 1) == nullptr ||
        Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_gif", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "gif", IsGif, ReadGif, WriteGif,
                                     ImportGif, ExportGif);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PictureGifSafeInit(Tcl_Interp *interp)
{
    return Kez_PictureGifInit(interp);
}
