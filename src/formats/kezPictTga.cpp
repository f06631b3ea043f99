// kezPictTga.cpp --
//
// The TGA picture format (package kez_picture_tga): colour-mapped,
// true-colour and greyscale files, plain or run-length coded, with the
// version 2 extension area, read into one premultiplied picture (the
// header and extension fields optionally into a variable) and written.

#include <algorithm>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <time.h>

#include "kez.h"
#include "kezPictFmt.h"

namespace {

// Fixed size of the extension area. ReadPreamble wants all 495 bytes present, so the fixed offsets
// in InfoList, the last being four bytes at 490, stay inside the file.
constexpr size_t extSize = 495;
// Two 4-byte offsets, the 17 characters of the signature and a closing zero byte: 4 + 4 + 17 + 1 =
// 26.
constexpr size_t footerSize = 26;
const char signature[] = "TRUEVISION-XFILE.";

// The 18-byte file header unpacked, with the descriptor byte also split into its parts. version
// and the two offsets come from the footer at the file's end; without one they are 1, 0 and 0.
struct TgaHeader {
    int idLength, cmType, imageType, cmFirst, cmLength, cmEntrySize;
    int xOrigin, yOrigin, width, height, depth, descriptor;
    int alphaBits, origin, interleave;
    int version;
    uint32_t extOffset, devOffset;
};

// Low byte first, whatever the machine's own order: 0x2C 0x01 gives 300.
inline unsigned Get16(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}

// The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
// otherwise reach the sign bit of an int.
inline uint32_t Get32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Serves both as the format test and as the first step of reading. The format has no mark at its
// start, so the map type, image type and depth have to be plausible instead. On success the cursor
// stands at 18, just past the header; on failure it is at the start and H is not filled.
int TgaGetHeader(Kez_DBuffer buffer, TgaHeader *h)
{
    Kez_DBuffer_Rewind(buffer);
    size_t n = Kez_DBuffer_Length(buffer);
    const unsigned char *b = Kez_DBuffer_Bytes(buffer);
    if (n < 18 || b[1] > 1) {
        return 0;
    }
    // Bit 8 of the type marks run-length coding and is masked off here: type 10 is 8 + 2,
    // run-length coded true colour.
    int type = b[2] & 7;
    int depth = b[16];
    if ((type < 1 || type > 3) ||
        (depth != 8 && depth != 15 && depth != 16 && depth != 24 &&
         depth != 32)) {
        return 0;
    }
    h->idLength = b[0];
    h->cmType = b[1];
    h->imageType = b[2];
    h->cmFirst = Get16(b + 3);
    h->cmLength = Get16(b + 5);
    h->cmEntrySize = b[7];
    h->xOrigin = Get16(b + 8);
    h->yOrigin = Get16(b + 10);
    h->width = Get16(b + 12);
    h->height = Get16(b + 14);
    h->depth = depth;
    h->descriptor = b[17];
    // A descriptor of 0x28 splits into 8 alpha bits, origin 2 (rows from the top) and interleave
    // 0.
    h->alphaBits = b[17] & 0xF;
    h->origin = (b[17] >> 4) & 3;
    h->interleave = (b[17] >> 6) & 3;
    h->version = 1;
    h->extOffset = h->devOffset = 0;
    // The signature starts 18 bytes before the end, with the offsets in front of it at 26 and 22
    // bytes before the end. The length test keeps these reads inside the buffer.
    if (n >= 26 && memcmp(b + n - 18, signature, 17) == 0) {
        h->version = 2;
        h->extOffset = Get32(b + n - 26);
        h->devOffset = Get32(b + n - 22);
    }
    Kez_DBuffer_SetCursor(buffer, 18);
    return 1;
}

// State of one read, allocated zeroed by TgaToPicture. ReadPreamble moves pos to the first pixel
// and sets the pixel format; NextPixel then advances pos and the run state.
struct TgaReader {
    const unsigned char *bytes;
    // pos stays at or below length, so length - pos cannot wrap below zero. Each step tests the
    // bytes left before it moves pos.
    size_t length, pos;
    Tcl_DString errors;
    bool failed;
    TgaHeader h;
    // A mapped pixel is one byte, so 256 entries cover each index it can hold.
    Kez_Pixel colormap[256];
    int bytesPerPixel;
    bool mapped;            // Pixels are colour-map indexes.
    bool grey;
    int cmPixelDepth;
    // Run state.
    int left;
    bool run;
    Kez_Pixel runPixel;
};

// Adds the message to the prefix already in errors, marks the read as failed and returns false, so
// that a caller can return the call itself.
bool TgaError(TgaReader *r, const char *fmt, ...) KEZ_PRINTF(2, 3);
bool TgaError(TgaReader *r, const char *fmt, ...)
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

// Decodes one pixel of DEPTH bits at P (the bytes are there).
Kez_Pixel DecodePixel(const unsigned char *p, int depth, int alphaBits,
                      bool grey)
{
    Kez_Pixel px;
    // The depth is that of a pixel or of a colour map entry, as both are decoded here. Colours are
    // stored blue first.
    switch (depth) {
    case 8:
        px.Red = px.Green = px.Blue = p[0];
        px.Alpha = 255;
        (void)grey;
        break;
    case 15:
    case 16: {
        // Five bits per channel, blue lowest, become the top five bits of a byte: 0x7C00 gives red
        // 31 << 3 = 248, with green and blue 0.
        unsigned w = Get16(p);
        px.Blue = (unsigned char)((w & 31) << 3);
        px.Green = (unsigned char)(((w >> 5) & 31) << 3);
        px.Red = (unsigned char)(((w >> 10) & 31) << 3);
        // The top bit counts only in 16-bit pixels whose header declares one alpha bit; set, it
        // makes the pixel transparent. 15-bit pixels are opaque.
        px.Alpha = (depth == 16 && alphaBits == 1 && (w & 0x8000)) ? 0 : 255;
        break;
    }
    case 24:
        px.Blue = p[0];
        px.Green = p[1];
        px.Red = p[2];
        px.Alpha = 255;
        break;
    default:
        px.Blue = p[0];
        px.Green = p[1];
        px.Red = p[2];
        // With 8 alpha bits the mask is 0xFF and the byte is taken whole. With none declared the
        // fourth byte is ignored and the pixel is opaque.
        px.Alpha = alphaBits ? (unsigned char)(p[3] & ((1 << alphaBits) - 1))
                             : 255;
        break;
    }
    return px;
}

// The next pixel of the data; false at its end or on a bad index.
bool NextPixel(TgaReader *r, Kez_Pixel *pixelPtr)
{
    size_t bpp = r->bytesPerPixel;
    bool rle = (r->h.imageType & 8) != 0;
    // A packet header is read when the last packet is used up. Header 0x83 is a run, one stored
    // pixel repeated 4 times; 0x03 announces 4 separate pixels.
    if (rle) {
        if (r->left == 0) {
            if (r->pos >= r->length) {
                return TgaError(r, "short file: pixel data ends early.");
            }
            int header = r->bytes[r->pos++];
            r->left = (header & 127) + 1;
            r->run = (header & 0x80) != 0;
            if (r->run) {
                // Comparing with the bytes left, rather than adding bpp to pos, cannot overflow.
                if (r->length - r->pos < bpp) {
                    return TgaError(r, "short file: pixel data ends early.");
                }
                r->runPixel = DecodePixel(r->bytes + r->pos, r->h.depth,
                                          r->h.alphaBits, r->grey);
                if (r->mapped) {
                    int index = r->bytes[r->pos];
                    if (index >= r->h.cmLength) {
                        return TgaError(r, "invalid color index %d (> %d)",
                                        index, r->h.cmLength);
                    }
                    // The index is looked up once, when the run starts; its repeats copy the
                    // finished colour.
                    r->runPixel = r->colormap[index];
                }
                r->pos += bpp;
            }
        }
        // Counts down for both kinds of packet. Repeats return at once, while a pixel of a literal
        // packet falls through to the plain read below.
        r->left--;
        if (r->run) {
            *pixelPtr = r->runPixel;
            return true;
        }
    }
    if (r->length - r->pos < bpp) {
        return TgaError(r, "short file: pixel data ends early.");
    }
    if (r->mapped) {
        int index = r->bytes[r->pos];
        // Valid indexes are 0 to cmLength - 1, so an index equal to cmLength is refused too.
        if (index >= r->h.cmLength) {
            return TgaError(r, "invalid color index %d (> %d)", index,
                            r->h.cmLength);
        }
        *pixelPtr = r->colormap[index];
    } else {
        *pixelPtr = DecodePixel(r->bytes + r->pos, r->h.depth, r->h.alphaBits,
                                r->grey);
    }
    r->pos += bpp;
    return true;
}

// A NUL-ended string of at most N bytes at P.
Tcl_Obj *FieldString(const unsigned char *p, size_t n)
{
    // Stops at N even without a NUL, so a completely filled field does not run on into the next
    // one.
    size_t len = 0;
    while (len < n && p[len] != 0) {
        len++;
    }
    return KezFmtTextObj(p, len);
}

// Appends key and value as neighbours, giving a flat list that Tcl can read as a dictionary. The
// list takes its own reference to both objects.
void Add(Tcl_Obj *listPtr, const char *key, Tcl_Obj *valuePtr)
{
    Tcl_ListObjAppendElement(nullptr, listPtr, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(nullptr, listPtr, valuePtr);
}

// A zero denominator yields 0.0 instead of a division by zero; 22 over 10 yields 2.2.
Tcl_Obj *Ratio(unsigned num, unsigned den)
{
    return Tcl_NewDoubleObj(den == 0 ? 0.0 : (double)num / den);
}

// Builds the value for the -info variable. The header keys are present for each file; the
// extension keys are added when EXT was found and its leading size word is not zero.
Tcl_Obj *InfoList(TgaReader *r, const char *name, const unsigned char *ext)
{
    const TgaHeader *h = &r->h;
    static const char *const types[] = {"", "pseudocolor", "truecolor",
                                        "greyscale"};
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    Add(l, "fileName", Tcl_NewStringObj(name, -1));
    // TgaGetHeader lets through low bits 1 to 3, so the mask lands on a name: type 9 gives 1,
    // pseudocolor.
    Add(l, "imageType", Tcl_NewStringObj(types[h->imageType & 3], -1));
    Add(l, "rle", Tcl_NewBooleanObj((h->imageType & 8) != 0));
    Add(l, "width", Tcl_NewIntObj(h->width));
    Add(l, "height", Tcl_NewIntObj(h->height));
    Add(l, "bitsPerPixel", Tcl_NewIntObj(h->depth));
    Add(l, "xOrigin", Tcl_NewIntObj(h->xOrigin));
    Add(l, "yOrigin", Tcl_NewIntObj(h->yOrigin));
    Add(l, "colormap", Tcl_NewBooleanObj(h->cmType != 0));
    Add(l, "cmNumEntries", Tcl_NewIntObj(h->cmLength));
    Add(l, "cmBitsPerPixel", Tcl_NewIntObj(h->cmEntrySize));
    Add(l, "numAlphaBits", Tcl_NewIntObj(h->alphaBits));
    Add(l, "originBits", Tcl_NewIntObj(h->origin));
    Add(l, "interleave", Tcl_NewIntObj(h->interleave));
    Add(l, "version", Tcl_NewIntObj(h->version));
    if (ext == nullptr || Get16(ext) == 0) {
        return l;
    }
    Add(l, "author", FieldString(ext + 2, 41));
    for (int i = 0; i < 4; i++) {
        // Four lines of 81 bytes start at 43, 124, 205 and 286 and end at 367, where the date
        // begins. An empty line adds no key but keeps its number, so comment3 can appear without
        // comment2.
        const unsigned char *c = ext + 43 + 81 * i;
        if (c[0] != 0) {
            char key[16];
            snprintf(key, sizeof(key), "comment%d", i + 1);
            Add(l, key, FieldString(c, 81));
        }
    }
    unsigned v[6];
    for (int i = 0; i < 6; i++) {
        v[i] = Get16(ext + 367 + 2 * i);
    }
    // Stored as month, day, year, the order AppendExtension writes. All three zero means no date,
    // reported as 0.
    Add(l, "date", (v[0] | v[1] | v[2]) ? Tcl_ObjPrintf("%u/%u/%u", v[0], v[1],
                                                        v[2])
                                        : Tcl_NewIntObj(0));
    Add(l, "time", (v[3] | v[4] | v[5])
                       ? Tcl_ObjPrintf("%02u:%02u:%02u", v[3], v[4], v[5])
                       : Tcl_NewIntObj(0));
    Add(l, "jobName", FieldString(ext + 379, 41));
    unsigned j[3] = {Get16(ext + 420), Get16(ext + 422), Get16(ext + 424)};
    Add(l, "jobTime", (j[0] | j[1] | j[2])
                          ? Tcl_ObjPrintf("%02u:%02u:%02u", j[0], j[1], j[2])
                          : Tcl_NewIntObj(0));
    Add(l, "softwareId", FieldString(ext + 426, 41));
    Add(l, "softwareVersion", Tcl_NewIntObj((int)Get16(ext + 467)));
    Add(l, "pixelAspectRatio", Ratio(Get16(ext + 474), Get16(ext + 476)));
    Add(l, "gamma", Ratio(Get16(ext + 478), Get16(ext + 480)));
    // These three fields are file offsets. Just their presence is reported; the data they point to
    // is not read.
    Add(l, "thumbnail", Tcl_NewBooleanObj(Get32(ext + 486) != 0));
    Add(l, "colorCorrection", Tcl_NewBooleanObj(Get32(ext + 482) != 0));
    Add(l, "scanLines", Tcl_NewBooleanObj(Get32(ext + 490) != 0));
    return l;
}

// Everything before the pixels: false with a message.
bool ReadPreamble(TgaReader *r, Tcl_Interp *interp, const char *name,
                  Tcl_Obj *varObjPtr)
{
    TgaHeader *h = &r->h;
    const unsigned char *ext = nullptr;
    // The offset is compared with the length before the subtraction, which could wrap otherwise.
    // An offset that does not leave room for a whole extension area is not an error: the file is
    // read without those fields.
    if (h->extOffset > 0 && h->extOffset <= r->length &&
        r->length - h->extOffset >= extSize) {
        ext = r->bytes + h->extOffset;
    }
    if (r->length - r->pos < (size_t)h->idLength) {
        return TgaError(r, "short file: image ID ends early.");
    }
    r->pos += h->idLength;
    // The map is read for whichever image type carries one, because pos has to move past it to
    // reach the pixels.
    if (h->cmType != 0 && h->cmLength != 0) {
        if (h->cmLength > 256) {
            return TgaError(r, "too many (%d) color table entries",
                            h->cmLength);
        }
        int es = h->cmEntrySize;
        if (es != 8 && es != 15 && es != 16 && es != 24 && es != 32) {
            return TgaError(r, "unknown colormap pixel size (%d).", es);
        }
        // Rounded up to whole bytes, so 15-bit entries take 2. With 24-bit entries, cmFirst 16 and
        // cmLength 240, the table needs 3 * 256 = 768 bytes.
        size_t entry = (es + 7) / 8;
        // Skipped entries before the first index are in the file too.
        uint64_t need = (uint64_t)entry * (h->cmFirst + h->cmLength);
        if (r->length - r->pos < need) {
            return TgaError(r, "GetColorTable: short file.");
        }
        r->pos += entry * h->cmFirst;
        for (int i = 0; i < h->cmLength; i++, r->pos += entry) {
            r->colormap[i] = DecodePixel(r->bytes + r->pos, es, h->alphaBits,
                                         false);
        }
    }
    int type = h->imageType & 7;
    // TgaGetHeader has limited the depth to 8, 15, 16, 24 or 32, so ruling out 8 leaves the sizes
    // DecodePixel handles as colour.
    if (type == 2) {
        if (h->depth == 8) {
            return TgaError(r, "unknown truecolor pixel size %d", h->depth);
        }
    } else if (type == 1) {
        if (h->depth != 8) {
            return TgaError(r, "unknown pseudocolor pixel size \"%d\".",
                            h->depth);
        }
        r->mapped = true;
    } else {
        if (h->depth != 8) {
            return TgaError(r, "unknown greyscale colormap pixel size %d",
                            h->depth);
        }
        r->grey = true;
    }
    // Three channels of five bits leave a single bit for alpha in a 16-bit pixel.
    if (h->depth == 16 && h->alphaBits > 1) {
        return TgaError(r, "number of alpha bits must be 1, not %d for "
                           "16-bit image",
                        h->alphaBits);
    }
    r->bytesPerPixel = (h->depth + 7) / 8;
    // Done after the format checks but before any pixel is read, so the variable is set even when
    // the pixel data later proves short.
    if (varObjPtr != nullptr &&
        Tcl_ObjSetVar2(interp, varObjPtr, nullptr, InfoList(r, name, ext),
                       TCL_LEAVE_ERR_MSG) == nullptr) {
        // Tcl's own message replaces the "error reading" prefix, because TgaToPicture makes the
        // contents of errors the result.
        Tcl_DStringFree(&r->errors);
        Tcl_DStringAppend(&r->errors, Tcl_GetStringResult(interp), -1);
        r->failed = true;
        return false;
    }
    return true;
}

} // namespace

// The decoded header is dropped; TgaToPicture parses it again. The call moves the buffer's cursor.
int IsTga(Kez_DBuffer buffer)
{
    TgaHeader h;
    return TgaGetHeader(buffer, &h);
}

// Reads the TGA file in BUFFER into a chain of one premultiplied picture,
// or NULL with a message; VAROBJPTR (or NULL) names the variable for the
// header and extension fields.
Kez_Chain *TgaToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer, Tcl_Obj *varObjPtr)
{
    // The zeroed record is the start state the reader counts on: no failure, no mapped pixels, and
    // left at 0, which makes the first NextPixel of run-length data fetch a packet header.
    TgaReader *r = (TgaReader *)Kez_CallocAbortOnError(1, sizeof(TgaReader),
                                                       __FILE__, __LINE__);
    r->bytes = Kez_DBuffer_Bytes(buffer);
    r->length = Kez_DBuffer_Length(buffer);
    Tcl_DStringInit(&r->errors);
    Tcl_DStringAppend(&r->errors, "error reading \"", -1);
    Tcl_DStringAppend(&r->errors, name, -1);
    Tcl_DStringAppend(&r->errors, "\": ", -1);
    Kez_Picture picture = nullptr;
    bool memFailed = false;
    if (!TgaGetHeader(buffer, &r->h)) {
        TgaError(r, "bad TGA header.");
    } else if ((r->pos = 18, ReadPreamble(r, interp, name, varObjPtr))) {
        int w = r->h.width, h = r->h.height;
        bool rle = (r->h.imageType & 8) != 0;
        // Widened before multiplying: two sides of 65535 at 4 bytes a pixel come to 17179344900,
        // past 32 bits.
        uint64_t need = (uint64_t)w * h * r->bytesPerPixel;
        KezFmtBudget budget;
        // The budget counts the bytes after the header, image ID and colour map, since those alone
        // can hold pixels.
        KezFmtBudgetInit(&budget, r->length - r->pos);
        uint64_t bytes = KezFmtPictureBytes(w, h);
        // The exact length of run-length data is not known before decoding, so it is held to this
        // figure alone. Plain data has to contain all NEED bytes as well. Both tests come before
        // the picture is allocated.
        uint64_t needed = KezFmtInputNeeded(
            bytes, rle ? KEZ_FMT_K_RLE : KEZ_FMT_K_NONE,
            (unsigned)r->bytesPerPixel * 8);
        if (!KezFmtSidesOk(w, h)) {
            TgaError(r, "invalid image size %dx%d", w, h);
        } else if ((!rle && need > r->length - r->pos) ||
                   !KezFmtBudgetTake(&budget, bytes, 0, needed)) {
            TgaError(r, "short file: pixel data ends early.");
        } else if ((picture = Kez_CreatePictureOrNull(w, h)) == nullptr) {
            // Kept apart from r->failed because the memory message already goes to the
            // interpreter, and the text in errors must not replace it below.
            memFailed = true;
            Kez_PictureMemoryError(interp, w, h);
        } else {
            // Origin bit 1 means columns run from the right, bit 2 that rows run from the top.
            // With both clear the first row in the file is the picture's last, h - 1.
            bool right = (r->h.origin & 1) != 0, top = (r->h.origin & 2) != 0;
            bool mask = false, blend = false;
            for (int y = 0; y < h && !r->failed; y++) {
                Kez_Pixel *dp = Kez_PictureRow(picture, top ? y : h - 1 - y);
                for (int x = 0; x < w; x++) {
                    Kez_Pixel px;
                    // The break ends this row, and r->failed, set by TgaError, ends the outer
                    // loop.
                    if (!NextPixel(r, &px)) {
                        break;
                    }
                    // Alpha 0 counts as mask and 1 to 254 as blend; a picture of nothing but 255
                    // gets neither flag.
                    mask |= px.Alpha == 0;
                    blend |= px.Alpha != 0 && px.Alpha != 255;
                    dp[right ? w - 1 - x : x] = px;
                }
            }
            picture->flags |= (mask ? KEZ_PIC_MASK : 0) |
                              (blend ? KEZ_PIC_BLEND : 0);
        }
    }
    Kez_Chain *chain = nullptr;
    if (r->failed || memFailed) {
        // A picture exists here only if its pixel data failed part way; it is freed, so no
        // half-read picture gets out.
        if (picture != nullptr) {
            Kez_FreePicture(picture);
        }
        if (!memFailed) {
            Tcl_DStringResult(interp, &r->errors);
        }
    } else {
        picture->flags &= ~KEZ_PIC_UNINITIALIZED;
        // The file's colours are unmultiplied, and this step turns them into the premultiplied
        // form promised to callers.
        Kez_PremultiplyColors(picture);
        chain = Kez_Chain_Create();
        Kez_Chain_Append(chain, picture);
        Tcl_SetErrorCode(interp, "NONE", (char *)NULL);
    }
    // Also right after Tcl_DStringResult, which leaves the string empty and initialised again.
    Tcl_DStringFree(&r->errors);
    Kez_Free(r);
    return chain;
}

namespace {

// Options of one export. The strings may be NULL, which leaves their fields in the extension area
// zero. bg matters when a transparent picture is written without TGA_ALPHA.
struct TgaExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int flags;
    Kez_Pixel bg;
    int index;
    const char *job, *comments, *author, *software;
};
// Separate bits of the one flags field, so that -alpha and -rle can be given together.
#define TGA_ALPHA 0x1
#define TGA_RLE   0x2

// Copies no closing NUL: the caller zeroes the area first and passes a MAX one below the field
// size, 40 for a field of 41 bytes.
void PutString(unsigned char *field, const char *text, size_t max)
{
    if (text != nullptr) {
        size_t n = std::min(strlen(text), max);
        memcpy(field, text, n);
    }
}

// Counterpart of Get16: 300 is stored as 0x2C 0x01. Bits above the low 16 are dropped.
inline void Put16(unsigned char *p, unsigned v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

// Has to run after the last pixel row, as it takes the buffer's length for the extension offset
// and the footer must end the file. That offset counts from the start of the buffer, so the TGA
// file has to begin there.
void AppendExtension(Kez_DBuffer buffer, const TgaExportSwitches *sw)
{
    size_t offset = Kez_DBuffer_Length(buffer);
    unsigned char ext[extSize];
    memset(ext, 0, sizeof(ext));
    Put16(ext, extSize);
    PutString(ext + 2, sw->author, 40);
    if (sw->comments != nullptr) {
        const char *p = sw->comments;
        // Each line of the text fills one comment field, cut at 80 bytes so that the zero after it
        // remains. The rest of a longer line is skipped, and lines after the fourth are dropped.
        for (int i = 0; i < 4 && *p != '\0'; i++) {
            const char *nl = strchr(p, '\n');
            size_t n = (nl != nullptr) ? (size_t)(nl - p) : strlen(p);
            memcpy(ext + 43 + 81 * i, p, std::min<size_t>(n, 80));
            p += n;
            if (*p == '\n') {
                p++;
            }
        }
    }
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // struct tm counts months from 0 and years from 1900, while the file holds the calendar
    // numbers.
    unsigned v[6] = {(unsigned)tm.tm_mon + 1, (unsigned)tm.tm_mday,
                     (unsigned)tm.tm_year + 1900, (unsigned)tm.tm_hour,
                     (unsigned)tm.tm_min, (unsigned)tm.tm_sec};
    for (int i = 0; i < 6; i++) {
        Put16(ext + 367 + 2 * i, v[i]);
    }
    PutString(ext + 379, sw->job, 40);
    PutString(ext + 426, sw->software, 40);
    ext[469] = ' ';
    Kez_DBuffer_AppendData(buffer, ext, sizeof(ext));
    unsigned char footer[footerSize];
    // The bytes left at zero matter: 4 to 7 say there is no developer area, and 25 ends the
    // signature.
    memset(footer, 0, sizeof(footer));
    footer[0] = (unsigned char)offset;
    footer[1] = (unsigned char)(offset >> 8);
    footer[2] = (unsigned char)(offset >> 16);
    footer[3] = (unsigned char)(offset >> 24);
    memcpy(footer + 8, signature, 17);
    Kez_DBuffer_AppendData(buffer, footer, sizeof(footer));
}

} // namespace

// Appends PICTURE as a TGA file to BUFFER; 0, or 1 with a message.
int PictureToTga(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 const TgaExportSwitches *sw);

// Prepares an unmultiplied picture, flattened unless its alpha is kept, then writes header, colour
// map, rows and extension area. WORK is the picture being written; it belongs to this function,
// and is freed here, when it differs from PICTURE.
int PictureToTga(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 const TgaExportSwitches *sw)
{
    // The image's own picture stays as it is.
    Kez_Picture work = picture;
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        work = Kez_ClonePictureOrNull(picture);
        if (work != nullptr) {
            Kez_UnmultiplyColors(work);
        }
    }
    // Sets the blend, mask and greyscale flags that the choices below depend on.
    if (work != nullptr) {
        Kez_ClassifyPicture(work);
    }
    bool transparent =
        work != nullptr && (work->flags & (KEZ_PIC_BLEND | KEZ_PIC_MASK));
    bool alpha = (sw->flags & TGA_ALPHA) && transparent;
    // Without -alpha the file has nowhere to keep transparency, so the picture is laid over the
    // background colour. The old work copy is released before OVER takes its place.
    if (work != nullptr && transparent && !alpha) {
        Kez_Picture over =
            Kez_CreatePictureOrNull(picture->width, picture->height);
        if (over != nullptr) {
            Kez_BlankPicture(over, sw->bg);
            if (KezFmtComposite(over, work)) {
                Kez_UnmultiplyColors(over);
                Kez_ClassifyPicture(over);
            } else {
                Kez_FreePicture(over);
                over = nullptr;
            }
        }
        if (work != picture) {
            Kez_FreePicture(work);
        }
        work = over;
    }
    // Common exit for a failed clone, a failed background picture and a failed composite; each
    // leaves work null with nothing more to free.
    if (work == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error writing TGA output: \"not "
                                       "enough memory for a %d x %d picture",
                                       picture->width, picture->height));
        return 1;
    }
    int w = work->width, h = work->height;
    Kez_Pixel colors[256];
    unsigned char *indexes = (unsigned char *)Kez_Malloc((size_t)w * h);
    // A negative n means no colour table, and the picture is then written as true colour. Running
    // out of memory for the indexes takes the same path instead of failing the export.
    int n = (indexes != nullptr) ? KezFmtIndexColors(work, colors, indexes)
                                 : -1;
    bool grey = !alpha && n >= 0 && (work->flags & KEZ_PIC_GREYSCALE);
    int type, depth, entry = 0;
    // An indexed opaque grey picture becomes type 3 with no map; other indexed pictures become
    // type 1, with 32-bit map entries when alpha is kept and 24-bit ones otherwise.
    if (n >= 0) {
        type = grey ? 3 : 1;
        depth = 8;
        entry = grey ? 0 : alpha ? 32 : 24;
    } else {
        type = 2;
        depth = alpha ? 32 : 24;
    }
    unsigned char header[18];
    memset(header, 0, sizeof(header));
    header[1] = (type == 1) ? 1 : 0;
    header[2] = (unsigned char)(type | ((sw->flags & TGA_RLE) ? 8 : 0));
    // The count can be 256, which does not fit in one byte.
    Put16(header + 5, (type == 1) ? n : 0);
    header[7] = (unsigned char)entry;
    Put16(header + 12, w);
    Put16(header + 14, h);
    header[16] = (unsigned char)depth;
    // 8 declares eight alpha bits. The origin bits stay zero, meaning bottom left, which is why
    // the rows below go out from h - 1 down to 0.
    header[17] = alpha ? 8 : 0;
    Kez_DBuffer_AppendData(buffer, header, sizeof(header));
    if (type == 1) {
        for (int i = 0; i < n; i++) {
            unsigned char e[4] = {colors[i].Blue, colors[i].Green,
                                  colors[i].Red, colors[i].Alpha};
            // Alpha comes last in e, so a 24-bit entry simply leaves it off.
            Kez_DBuffer_AppendData(buffer, e, entry / 8);
        }
    }
    size_t bpp = depth / 8;
    std::string row;
    // Worst case for run-length output: no two neighbours equal, each pixel costing a header byte
    // as well.
    row.reserve((size_t)w * (bpp + 1));
    int result = 0;
    for (int y = h - 1; y >= 0; y--) {
        const Kez_Pixel *sp = Kez_PictureRow(work, y);
        const unsigned char *ip = (n >= 0) ? indexes + (size_t)y * w : nullptr;
        row.clear();
        for (int x = 0; x < w;) {
            int count = 1;
            if (sw->flags & TGA_RLE) {
                // The header keeps count - 1 in seven bits, so a run stops at 128, written as
                // 0xFF. A lone pixel is a run of one, 0x80, and literal packets are not used. Runs
                // also stop at the end of the row.
                while (x + count < w && count < 128 &&
                       sp[x + count].u32 == sp[x].u32) {
                    count++;
                }
                row.push_back((char)(0x80 | (count - 1)));
            }
            if (ip != nullptr) {
                // In a grey picture the three channels are equal, so red stands for them all.
                row.push_back(grey ? (char)sp[x].Red : (char)ip[x]);
            } else {
                // Copies straight from the pixel's memory, which relies on its bytes lying in the
                // order blue, green, red, alpha; 3 bytes leave alpha out.
                row.append((const char *)(sp + x), bpp);
            }
            x += count;
        }
        if (!Kez_DBuffer_AppendData(buffer, (const unsigned char *)row.data(),
                                    row.size())) {
            result = 1;
            break;
        }
    }
    Kez_Free(indexes);
    if (work != picture) {
        Kez_FreePicture(work);
    }
    if (result != 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("error writing TGA output: "
                                                  "\"not enough memory for "
                                                  "the TGA output", -1));
        return 1;
    }
    AppendExtension(buffer, sw);
    return 0;
}

// Entry for callers outside this file, which cannot name TgaExportSwitches. FLAGS takes TGA_ALPHA
// and TGA_RLE; the background is opaque white and the text fields stay empty.
int PictureToTgaFlags(Tcl_Interp *interp, Kez_Picture picture,
                      Kez_DBuffer buffer, int flags)
{
    TgaExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    sw.flags = flags;
    return PictureToTga(interp, picture, buffer, &sw);
}

namespace {

struct TgaImportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Tcl_Obj *infoObjPtr;
};

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(TgaImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(TgaImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-info", "varName", nullptr,
     offsetof(TgaImportSwitches, infoObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// -alpha and -rle each set their own bit in the shared flags field, while the text switches fill
// pointers that stay null when not given.
Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_BITMASK, "-alpha", "", nullptr,
     offsetof(TgaExportSwitches, flags), 0, TGA_ALPHA, nullptr},
    {KEZ_SWITCH_STRING, "-author", "string", nullptr,
     offsetof(TgaExportSwitches, author), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(TgaExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_STRING, "-comments", "string", nullptr,
     offsetof(TgaExportSwitches, comments), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-data", "varName", nullptr,
     offsetof(TgaExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(TgaExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "numPicture", nullptr,
     offsetof(TgaExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-job", "string", nullptr,
     offsetof(TgaExportSwitches, job), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-rle", "", nullptr,
     offsetof(TgaExportSwitches, flags), 0, TGA_RLE, nullptr},
    {KEZ_SWITCH_STRING, "-software", "string", nullptr,
     offsetof(TgaExportSwitches, software), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Chain *ReadTga(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer)
{
    return TgaToPicture(interp, name, buffer, nullptr);
}

// With no flags set, transparency is flattened onto white and the rows are not run-length coded.
// Returns NULL when the encoding fails; the buffer is freed either way.
Tcl_Obj *WriteTga(Tcl_Interp *interp, Kez_Picture picture)
{
    TgaExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_Obj *objPtr = nullptr;
    if (PictureToTga(interp, picture, &buffer, &sw) == 0) {
        objPtr = KezFmtBase64(interp, &buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

// RECORD is the switches structure that ImportTga handed to KezFmtImport; a null infoObjPtr means
// no variable is set.
Kez_Chain *DecodeTga(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer,
                     void *record)
{
    return TgaToPicture(interp, name, buffer,
                        ((TgaImportSwitches *)record)->infoObjPtr);
}

Kez_Chain *ImportTga(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    TgaImportSwitches switches = {};
    return KezFmtImport(interp, objc, objv, fileNamePtr, importSpecs,
                        &switches, IsTga, DecodeTga);
}

int EncodeTga(Tcl_Interp *interp, Kez_Chain *, Kez_Picture picture,
              Kez_DBuffer buffer, void *record)
{
    return PictureToTga(interp, picture, buffer, (TgaExportSwitches *)record);
}

// The white background and the caller's index go in before KezFmtExport parses the switches, so
// -background and -index override them.
int ExportTga(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    TgaExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    sw.index = index;
    int result = KezFmtExport(interp, chain, objc, objv, exportSpecs, &sw,
                              &sw.index, nullptr, 0, KEZ_FMT_SWITCH_STYLE,
                              EncodeTga);
    return result;
}

} // namespace

// Both required packages must load before this one is announced, and the format is registered
// last.
extern "C" int Kez_PictureTgaInit(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tcl", "3.0", 1) == nullptr ||
        Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_tga", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "tga", IsTga, ReadTga, WriteTga,
                                     ImportTga, ExportTga);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PictureTgaSafeInit(Tcl_Interp *interp)
{
    return Kez_PictureTgaInit(interp);
}
