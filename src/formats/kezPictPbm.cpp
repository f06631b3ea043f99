// kezPictPbm.cpp --
//
// The PBM, PGM and PPM picture format (package kez_picture_pbm): the six
// Netpbm forms read, any number of images one after another, and one
// picture written as a raw greymap or pixmap.  The reader never reads past
// the bytes it was given and refuses, before making a picture, data the
// bytes cannot hold.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezRgbRow.h"

namespace {

// Indexed by the magic digit, so P5 names itself "pgmraw" in messages. Entry 0 only fills the slot
// no valid digit reaches, as ReadImage refuses digits outside 1 to 6.
const char *const formatNames[] = {"???",    "pbmplain", "pgmplain",
                                   "ppmplain", "pbmraw", "pgmraw",
                                   "ppmraw"};

// State of one read, shared by the images in it. BYTES is borrowed from the buffer, not owned. POS
// stays at or below LENGTH, which the unsigned subtractions LENGTH - POS rely on. FORMAT, PLAIN
// and MAXVAL are set anew by ReadImage for each image, while the messages, FAILED and BUDGET carry
// over from one image to the next.
struct PbmReader {
    const unsigned char *bytes;
    size_t length, pos;
    Tcl_DString errors, warnings;
    int numWarnings;
    bool failed;
    int format;             // Magic digit.
    // Largest sample allowed, 1 to 65534; bitmaps, whose header has none, use 1.
    int maxval;
    bool plain;
    KezFmtBudget budget;
};

// Formats into TEXT; a result that does not fit is cut and ends in "...". SIZE must be at least 4,
// for the three dots and the terminating NUL.
void Vformat(char *text, size_t size, const char *fmt, va_list args)
{
    int n = vsnprintf(text, size, fmt, args);
    if (n >= (int)size) {
        // Cut at a character's start: the text quotes the file's text.
        size_t cut = size - 4;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back to its first byte
        // drops the whole character instead of leaving half of one before the dots.
        while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) {
            cut--;
        }
        strcpy(text + cut, "...");
    }
}

// Adds a message to the error text, which PbmToPictures has begun with the file's name, and marks
// the read as failed. The result is false on each call, so that a caller can report and give up in
// one return statement.
bool PbmError(PbmReader *r, const char *fmt, ...) KEZ_PRINTF(2, 3);
bool PbmError(PbmReader *r, const char *fmt, ...)
{
    char text[8192];
    va_list args;
    va_start(args, fmt);
    Vformat(text, sizeof(text), fmt, args);
    va_end(args);
    Tcl_DStringAppend(&r->errors, text, -1);
    r->failed = true;
    return false;
}

// Adds a message to the warnings without stopping the read. PbmToPictures hands them on only when
// the whole read succeeds.
void PbmWarning(PbmReader *r, const char *fmt, ...) KEZ_PRINTF(2, 3);
void PbmWarning(PbmReader *r, const char *fmt, ...)
{
    char text[8192];
    va_list args;
    va_start(args, fmt);
    Vformat(text, sizeof(text), fmt, args);
    va_end(args);
    Tcl_DStringAppend(&r->warnings, text, -1);
    r->numWarnings++;
}

// The set is spelled out because isspace() depends on the locale, and the format's separators must
// not.
inline bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
}

inline bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

void SkipSpace(PbmReader *r)
{
    while (r->pos < r->length && IsSpace(r->bytes[r->pos])) {
        r->pos++;
    }
}

// Passes over the comment at the cursor, reporting it.
void SkipComment(PbmReader *r)
{
    // The text starts after the '#' and runs to the line end or the end of the data. The line end
    // itself is left at the cursor, where the callers' next SkipSpace takes it.
    size_t start = r->pos + 1;
    size_t end = start;
    while (end < r->length && r->bytes[end] != '\n' && r->bytes[end] != '\r') {
        end++;
    }
    Tcl_DString text;
    KezFmtExternalText(r->bytes + start, end - start, &text);
    PbmWarning(r, "comment: %s\n", Tcl_DStringValue(&text));
    Tcl_DStringFree(&text);
    r->pos = end;
}

// A decimal number at the cursor, or -1 when there is none.  Values past
// 2^30 saturate: every caller refuses them.
long ReadNumber(PbmReader *r)
{
    if (r->pos >= r->length || !IsDigit(r->bytes[r->pos])) {
        return -1;
    }
    long v = 0;
    while (r->pos < r->length && IsDigit(r->bytes[r->pos])) {
        // Once V has reached 2^30 further digits are still passed over but no longer added. The
        // cursor thus ends after the whole number, however long it is, and V stays too large for
        // any maxval.
        if (v < (1L << 30)) {
            v = v * 10 + (r->bytes[r->pos] - '0');
        }
        r->pos++;
    }
    return v;
}

// The next header field (leading white space and, in plain forms,
// comments passed over), which must be followed by one white-space byte.
// MIN and MAX bound it; outside them the BAD message names it.
bool HeaderField(PbmReader *r, const char *what, long max, long *valuePtr)
{
    // On success the cursor is just past the single white-space byte that ends the field. No more
    // may be skipped here: after the last field of a raw image the next byte is pixel data, even
    // if it happens to look like a space.
    const char *fmtName = formatNames[r->format];
    for (;;) {
        SkipSpace(r);
        // Only plain forms take comments here. In a raw form a '#' is left in place, ReadNumber
        // finds no digit there and the field is refused.
        if (r->plain && r->pos < r->length && r->bytes[r->pos] == '#') {
            SkipComment(r);
            continue;
        }
        break;
    }
    size_t start = r->pos;
    long v = ReadNumber(r);
    // Zero is refused along with a missing number (-1), so width and height are at least 1 and
    // MakeScale never divides by zero. A MAX of 0 would mean no upper bound.
    if (v <= 0 || (max > 0 && v > max)) {
        if (v > 0 && strcmp(what, "maxval") == 0) {
            return PbmError(r, "invalid %s maxval specification", fmtName);
        }
        // Quotes what stood in place of the number: the rest of its line, but at most 40 bytes,
        // since in a damaged file a line end may be far off.
        size_t end = start;
        while (end < r->length && end - start < 40 &&
               r->bytes[end] != '\n' && r->bytes[end] != '\r') {
            end++;
        }
        Tcl_DString text;
        KezFmtExternalText(r->bytes + start, end - start, &text);
        PbmError(r, "bad %s %s specification %s", fmtName, what,
                 Tcl_DStringValue(&text));
        Tcl_DStringFree(&text);
        return false;
    }
    if (r->pos >= r->length || !IsSpace(r->bytes[r->pos])) {
        return PbmError(r, "no white space after %s in %s header.", what,
                        fmtName);
    }
    r->pos++;
    *valuePtr = v;
    return true;
}

// The next plain value.  In bitmaps each digit is a value of its own.
bool PbmNextValue(PbmReader *r, int *valuePtr)
{
    for (;;) {
        SkipSpace(r);
        if (r->pos < r->length && r->bytes[r->pos] == '#') {
            SkipComment(r);
            continue;
        }
        break;
    }
    long v;
    // Bitmap digits need no separators: "1011" is four values. Taking one digit at a time also
    // means that a 2 is read as a value and then refused below as greater than the maxval of 1.
    if (r->format == 1) {
        v = (r->pos < r->length && IsDigit(r->bytes[r->pos]))
                ? r->bytes[r->pos++] - '0'
                : -1;
    } else {
        v = ReadNumber(r);
    }
    if (v < 0) {
        return PbmError(r, "bad value in %s image data",
                        formatNames[r->format]);
    }
    // This check keeps the value within the part of the scale table that MakeScale filled;
    // DecodePlain indexes the table without a test of its own.
    if (v > r->maxval) {
        return PbmError(r, "value (%ld) greater than %s image max value %d",
                        v, formatNames[r->format], r->maxval);
    }
    *valuePtr = (int)v;
    return true;
}

// Scale table of the samples 0..maxval to 0..255, rounded.
void MakeScale(unsigned char *scale, int maxval)
{
    for (int v = 0; v <= maxval; v++) {
        // This is v * 255 / maxval rounded to nearest, halves up, in whole numbers. With maxval
        // 100, v = 50 gives (25500 + 100) / 200 = 128, and v = 100 gives 51100 / 200 = 255, so the
        // top sample becomes full intensity. Only entries 0 to maxval are written.
        scale[v] = (unsigned char)(((long)v * 510 + maxval) / (2L * maxval));
    }
}

// Fills PICTURE value by value from the text. On false the message is already recorded and the
// picture is partly filled; the caller must free it.
bool DecodePlain(PbmReader *r, Kez_Picture picture,
                 const unsigned char *scale)
{
    int w = picture->width, h = picture->height;
    for (int y = 0; y < h; y++) {
        Kez_Pixel *dp = Kez_PictureRow(picture, y);
        for (int x = 0; x < w; x++) {
            int s[3];
            int n = (r->format == 3) ? 3 : 1;
            for (int i = 0; i < n; i++) {
                if (!PbmNextValue(r, s + i)) {
                    return false;
                }
            }
            if (r->format == 1) {
                // In bitmaps 1 is black and 0 is white. Multiplying by 0x010101 copies the grey
                // level into the three color bytes below the opaque alpha.
                unsigned char c = s[0] ? 0 : 255;
                dp[x].u32 = 0xFF000000u | (c * 0x010101u);
            } else if (r->format == 2) {
                dp[x].u32 = 0xFF000000u | (scale[s[0]] * 0x010101u);
            } else {
                dp[x].Red = scale[s[0]];
                dp[x].Green = scale[s[1]];
                dp[x].Blue = scale[s[2]];
                dp[x].Alpha = 255;
            }
        }
    }
    return true;
}

// Reads the image at the cursor and appends it to CHAIN.
bool ReadImage(PbmReader *r, Kez_Chain *chain, Tcl_Interp *interp,
               bool *memFailedPtr)
{
    // START stays at the magic number, so that the sizes in the short-file message count from the
    // image's first byte.
    size_t start = r->pos;
    size_t left = r->length - start;
    const unsigned char *b = r->bytes + start;
    if (left >= 2 && (b[0] != 'P' || b[1] < '1' || b[1] > '6')) {
        Tcl_DString text;
        KezFmtExternalText(b, 2, &text);
        PbmError(r, "unknown PBM image header (%s).", Tcl_DStringValue(&text));
        Tcl_DStringFree(&text);
        return false;
    }
    // Tested after the magic number, so two wrong bytes are reported as an unknown header, while a
    // single byte or a lone "P5" is a short file. From here on b[2] exists.
    if (left < 3) {
        return PbmError(r, "can't read PBM image: short file %d bytes",
                        (int)left);
    }
    r->format = b[1] - '0';
    r->plain = r->format <= 3;
    const char *fmtName = formatNames[r->format];
    if (!IsSpace(b[2])) {
        return PbmError(r, "no white space after version in %s header.",
                        fmtName);
    }
    r->pos = start + 3;
    long width, height, maxval = 1;
    if (!HeaderField(r, "width", KEZ_PIC_MAX_SIZE, &width) ||
        !HeaderField(r, "height", KEZ_PIC_MAX_SIZE, &height)) {
        return false;
    }
    // Bitmaps have no maxval field and keep the 1 set above. The limit of 65534 makes the highest
    // index fit the 65535-entry scale tables.
    if (r->format != 1 && r->format != 4 &&
        !HeaderField(r, "maxval", 65534, &maxval)) {
        return false;
    }
    r->maxval = (int)maxval;
    int bits = (r->format == 1 || r->format == 4) ? 1
               : (r->format == 2 || r->format == 5) ? 8 : 24;
    // Samples above 255 take two bytes each in the raw forms.
    if (maxval > 255) {
        bits *= 2;
    }
    // Raw rows are padded to whole bytes: a bitmap 10 wide takes (10 + 7) / 8 = 2 bytes a row, a
    // pixmap 10 wide (240 + 7) / 8 = 30. The sums are done in 64 bits before anything is
    // allocated.
    uint64_t rowSize = ((uint64_t)width * bits + 7) / 8;
    uint64_t dataSize = rowSize * (uint64_t)height;
    uint64_t headerSize = r->pos - start;
    uint64_t dataLeft = r->length - r->pos;
    if (r->plain) {
        // Each value takes a digit, and but for bitmaps a separator: fewer
        // bytes than that end before the last value.
        uint64_t values = (uint64_t)width * height * (r->format == 3 ? 3 : 1);
        // A 3 by 2 greymap has 6 values, so at least 6 digits and 5 separators, 2 * 6 - 1 = 11
        // bytes. A bitmap of that size could do with 6.
        uint64_t least = (r->format == 1) ? values : 2 * values - 1;
        if (least > dataLeft) {
            return PbmError(r, "bad value in %s image data", fmtName);
        }
        // The true length of plain data is not known before it is parsed, so the budget is charged
        // with the least it can be.
        dataSize = least;
    }
    // The data is all there: the pictures of every image together stay
    // within what their bytes can hold.
    if ((!r->plain && dataSize > dataLeft) ||
        !KezFmtBudgetTake(&r->budget, KezFmtPictureBytes(width, height), 0,
                          dataSize)) {
        return PbmError(r, "short %s file: expected %llu bytes, got %llu",
                        fmtName,
                        (unsigned long long)(headerSize + dataSize),
                        (unsigned long long)left);
    }
    Kez_Picture picture = Kez_CreatePictureOrNull((int)width, (int)height);
    if (picture == nullptr) {
        // The memory message goes straight to the interpreter, not into the reader's error text.
        // The flag tells PbmToPictures not to overwrite it, and FAILED is set by hand because
        // PbmError is not called.
        Kez_PictureMemoryError(interp, (int)width, (int)height);
        *memFailedPtr = true;
        r->failed = true;
        return false;
    }
    if (r->plain) {
        unsigned char scale[65535];
        MakeScale(scale, r->maxval);
        if (!DecodePlain(r, picture, scale)) {
            // The picture is not in the chain yet, so it must be freed here; the chain's cleanup
            // would miss it.
            Kez_FreePicture(picture);
            return false;
        }
    } else {
        // The raw decoder does no bounds checks. It relies on the test above that DATASIZE bytes
        // remain, and its result moves the cursor to the first byte after this image.
        r->pos += KezPnmDecodeRaw(r->bytes + r->pos, r->format, r->maxval,
                                  picture);
    }
    picture->flags &= ~KEZ_PIC_UNINITIALIZED;
    Kez_Chain_Append(chain, picture);
    return true;
}

} // namespace

// Decodes the raw data of a P4, P5 or P6 image; see kezPictFmt.h.
size_t KezPnmDecodeRaw(const unsigned char *data, int format, int maxval,
                       Kez_Picture picture)
{
    unsigned char scale[65535];
    MakeScale(scale, maxval);
    return KezPnmDecodeRawRows(data, format, maxval, scale, picture, 0,
                               picture->height);
}

void KezPnmMakeScale(unsigned char *scale, int maxval)
{
    MakeScale(scale, maxval);
}

// Decodes rows Y0 up to but not including Y1 and returns the bytes used. DATA must point at the
// first byte of row Y0, not of the image, and hold all the rows asked for. SCALE must have been
// filled by KezPnmMakeScale for the same MAXVAL.
size_t KezPnmDecodeRawRows(const unsigned char *data, int format, int maxval,
                           const unsigned char *scale, Kez_Picture picture,
                           int y0, int y1)
{
    const unsigned char *p = data;
    int w = picture->width;
    bool wide = maxval > 255;
#ifdef KEZ_HAVE_RGB_ROW_SSSE3
    // Rows of a picture of many MiB would only push the cache out: they go
    // past it.  Rows start 16-byte aligned.
    const bool stream = (size_t)picture->pixelsPerRow * picture->height * 4 >=
                        ((size_t)4 << 20);
#endif
    for (int y = y0; y < y1; y++) {
        Kez_Pixel *dp = Kez_PictureRow(picture, y);
        if (format == 4) {
            for (int x = 0; x < w; x++) {
                // The leftmost pixel is the highest bit: for x = 10 the byte is p[1] and the mask
                // 0x80 >> 2 = 0x20. A set bit is black.
                unsigned char c = (p[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
                dp[x].u32 = 0xFF000000u | (c * 0x010101u);
            }
            // Skips the padding bits too, as each row starts on a new byte.
            p += (w + 7) / 8;
        } else if (format == 5) {
            for (int x = 0; x < w; x++) {
                // Wide samples have the high byte first: 0x01 0x2C is 300.
                int v = wide ? ((p[0] << 8) | p[1]) : p[0];
                p += wide ? 2 : 1;
                // Raw samples can exceed the maxval the header gave. They are clamped, not refused
                // as in the plain forms, because the table has no valid entry past MAXVAL.
                unsigned char c = scale[v > maxval ? maxval : v];
                dp[x].u32 = 0xFF000000u | (c * 0x010101u);
            }
        } else if (!wide && maxval == 255) {
            // The common case needs no scaling.
#ifdef KEZ_HAVE_RGB_ROW_SSSE3
            if (KezHaveSsse3()) {
                // The limit is inclusive: 1024 by 1024 pixels without row padding are exactly 4
                // MiB and are streamed.
                if (stream) {
                    KezRgbRowSsse3<false, true>(p, dp, (uint32_t)w);
                } else {
                    KezRgbRowSsse3<false, false>(p, dp, (uint32_t)w);
                }
                p += 3 * (size_t)w;
                continue;
            }
#endif
            for (int x = 0; x < w; x++, p += 3) {
                dp[x].u32 = 0xFF000000u | ((uint32_t)p[0] << 16) |
                            ((uint32_t)p[1] << 8) | p[2];
            }
        } else {
            for (int x = 0; x < w; x++) {
                int s[3];
                for (int i = 0; i < 3; i++) {
                    s[i] = wide ? ((p[0] << 8) | p[1]) : p[0];
                    p += wide ? 2 : 1;
                    if (s[i] > maxval) {
                        s[i] = maxval;
                    }
                }
                dp[x].Red = scale[s[0]];
                dp[x].Green = scale[s[1]];
                dp[x].Blue = scale[s[2]];
                dp[x].Alpha = 255;
            }
        }
    }
#ifdef KEZ_HAVE_RGB_ROW_SSSE3
    // Streaming stores are weakly ordered. The fence makes them visible before any later store, so
    // another thread told that the rows are done does not see old pixels.
    if (stream) {
        _mm_sfence();
    }
#endif
    return (size_t)(p - data);
}

// Looks at the start of the buffer, whatever its cursor, and only at the magic number, so a match
// does not mean the image can be read.
int IsPbm(Kez_DBuffer buffer)
{
    const unsigned char *b = Kez_DBuffer_Bytes(buffer);
    return Kez_DBuffer_Length(buffer) > 1 && b[0] == 'P' && b[1] >= '1' &&
           b[1] <= '6';
}

// Reads every image of BUFFER from its cursor into a chain of pictures, or
// NULL with a message ("error reading \"NAME\": ...").  Sets the error
// code.
Kez_Chain *PbmToPictures(Tcl_Interp *interp, const char *name,
                         Kez_DBuffer buffer)
{
    PbmReader r = {};
    r.bytes = Kez_DBuffer_Bytes(buffer);
    r.length = Kez_DBuffer_Length(buffer);
    r.pos = Kez_DBuffer_Cursor(buffer);
    // Keeps the subtraction below from wrapping to a huge count when the cursor is past the end.
    if (r.pos > r.length) {
        r.pos = r.length;
    }
    Tcl_DStringInit(&r.errors);
    Tcl_DStringInit(&r.warnings);
    Tcl_DStringAppend(&r.errors, "error reading \"", -1);
    Tcl_DStringAppend(&r.errors, name, -1);
    Tcl_DStringAppend(&r.errors, "\": ", -1);
    Tcl_DStringAppend(&r.warnings, "\"", -1);
    Tcl_DStringAppend(&r.warnings, name, -1);
    Tcl_DStringAppend(&r.warnings, "\": ", -1);
    // One budget covers the whole read, based on the full length of the data, so many small images
    // cannot together claim more than one large one could.
    KezFmtBudgetInit(&r.budget, r.length);
    Kez_Chain *chain = Kez_Chain_Create();
    bool memFailed = false;
    // The first image must start right at the cursor, while white space is allowed before later
    // ones. The length test comes first so that two bytes exist to look at.
    if (r.length - r.pos <= 1 || r.bytes[r.pos] != 'P' ||
        r.bytes[r.pos + 1] < '1' || r.bytes[r.pos + 1] > '6') {
        PbmError(&r, "bad PBM header");
    } else {
        for (;;) {
            // White space alone after an image ends the read.
            SkipSpace(&r);
            if (r.pos >= r.length ||
                !ReadImage(&r, chain, interp, &memFailed)) {
                break;
            }
        }
    }
    // Done on failure as well, when the cursor marks where reading stopped.
    Kez_DBuffer_SetCursor(buffer, r.pos);
    if (r.failed) {
        // One bad image discards the good ones before it too: the caller gets the full chain or
        // none.
        KezFmtFreeChain(chain);
        chain = nullptr;
        if (!memFailed) {
            Tcl_DStringResult(interp, &r.errors);
        }
    } else {
        KezFmtSetWarnings(interp, r.numWarnings, "PBM_READ_WARNINGS",
                          Tcl_DStringValue(&r.warnings));
    }
    Tcl_DStringFree(&r.errors);
    Tcl_DStringFree(&r.warnings);
    return chain;
}

// Appends PICTURE as a raw greymap or pixmap to BUFFER, composited over BG
// where it is not opaque.  0, or 1 with a message.
int PictureToPbm(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 Kez_Pixel bg)
{
    // The flags read below to choose compositing and the output form depend on this call.
    Kez_ClassifyPicture(picture);
    Kez_Picture work = picture;
    // The output has no alpha, so a picture with transparency is first laid over BG in a temporary
    // copy. The caller's pixels stay as they are.
    if (picture->flags & (KEZ_PIC_BLEND | KEZ_PIC_MASK)) {
        work = Kez_CreatePictureOrNull(picture->width, picture->height);
        if (work == nullptr) {
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return 1;
        }
        Kez_BlankPicture(work, bg);
        if (!KezFmtComposite(work, picture)) {
            Kez_FreePicture(work);
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return 1;
        }
        Kez_UnmultiplyColors(work);
        // The copy must be classified afresh, since the background can change the answer: a grey
        // picture over red needs a pixmap.
        Kez_ClassifyPicture(work);
    }
    // Opaque pixels are the same premultiplied or not.
    bool grey = (work->flags & KEZ_PIC_GREYSCALE) != 0;
    int w = work->width, h = work->height;
    // A grey picture of 2 by 3 gives "P5", 2, 3 and 255 on lines of their own, then 6 bytes; in
    // color it is "P6" and 18 bytes.
    Kez_DBuffer_Format(buffer, "P%d\n%d\n%d\n255\n", grey ? 5 : 6, w, h);
    size_t n = (size_t)w * h * (grey ? 1 : 3);
    unsigned char *dp = Kez_DBuffer_Extend(buffer, n);
    int result = 0;
    // The header is already in the buffer at this point, so after a result of 1 its contents must
    // not be used.
    if (dp == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                  "the PBM output", -1));
        result = 1;
    } else {
        for (int y = 0; y < h; y++) {
            const Kez_Pixel *sp = Kez_PictureRow(work, y);
            // Goes by the width, not the length of a row in memory, so no row padding reaches the
            // output.
            for (int x = 0; x < w; x++) {
                if (grey) {
                    *dp++ = sp[x].Red;
                } else {
                    *dp++ = sp[x].Red;
                    *dp++ = sp[x].Green;
                    *dp++ = sp[x].Blue;
                }
            }
        }
    }
    // WORK is ours only when it is the composited copy; otherwise it is the caller's picture.
    if (work != picture) {
        Kez_FreePicture(work);
    }
    return result;
}

namespace {

struct PbmImportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int index;
};

struct PbmExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Kez_Pixel bg;
    int index;
};

// The parser finds each field by its offset, so a changed field type needs a matching switch type
// here. The END entry closes the table.
Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(PbmImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(PbmImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-index", "int", nullptr,
     offsetof(PbmImportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(PbmExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "varName", nullptr,
     offsetof(PbmExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(PbmExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "numPicture", nullptr,
     offsetof(PbmExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Chain *ReadPbm(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer)
{
    // Reads from the first byte even if an earlier format test or read moved the cursor.
    Kez_DBuffer_Rewind(buffer);
    return PbmToPictures(interp, name, buffer);
}

// Returns the image as base64 text over a white background, or NULL with the message PictureToPbm
// or the encoder left. The buffer is freed either way.
Tcl_Obj *WritePbm(Tcl_Interp *interp, Kez_Picture picture)
{
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_Pixel white;
    white.u32 = 0xFFFFFFFF;
    Tcl_Obj *objPtr = nullptr;
    if (PictureToPbm(interp, picture, &buffer, white) == 0) {
        objPtr = KezFmtBase64(interp, &buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

Kez_Chain *DecodePbm(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer,
                     void *)
{
    return ReadPbm(interp, name, buffer);
}

Kez_Chain *ImportPbm(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    PbmImportSwitches switches = {};
    switches.index = 1;
    return KezFmtImport(interp, objc, objv, fileNamePtr, importSpecs,
                        &switches, IsPbm, DecodePbm);
}

// RECORD must be the PbmExportSwitches that ExportPbm passes to KezFmtExport; the cast has no
// check.
int EncodePbm(Tcl_Interp *interp, Kez_Chain *, Kez_Picture picture,
              Kez_DBuffer buffer, void *record)
{
    return PictureToPbm(interp, picture, buffer,
                        ((PbmExportSwitches *)record)->bg);
}

int ExportPbm(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    PbmExportSwitches sw = {};
    // Defaults are set before the switches are parsed, so -background and -index replace them:
    // opaque white, and the index the caller gave.
    sw.bg.u32 = 0xFFFFFFFF;
    sw.index = index;
    return KezFmtExport(interp, chain, objc, objv, exportSpecs, &sw,
                        &sw.index, nullptr, 0, KEZ_FMT_SWITCH_STYLE,
                        EncodePbm);
}

} // namespace

extern "C" int Kez_PicturePbmInit(Tcl_Interp *interp)
{
    // The 1 asks for exactly version 3.0. Registration comes last, so if either package step fails
    // the format is not registered.
    if (Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_pbm", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "pbm", IsPbm, ReadPbm, WritePbm,
                                     ImportPbm, ExportPbm);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PicturePbmSafeInit(Tcl_Interp *interp)
{
    return Kez_PicturePbmInit(interp);
}
