// kezPictTif.cpp --
//
// The TIFF picture format (package kez_picture_tif): files read through
// libtiff from memory, one picture per image directory, and pictures
// written as one strip of 8-bit samples.  libtiff reports through
// process-wide handlers, so a read or write installs its own for its
// duration; reads and writes do not nest.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <tiffio.h>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezPictInt.h"
#include "kezRgbRow.h"
#include "kezTifTags.h"


namespace {

// Collects what libtiff reports during one read or write. The counts, not the string lengths, tell
// whether anything was reported, because errors already holds a prefix before the first message
// arrives.
struct TifMessages {
    Tcl_DString errors, warnings;
    int numErrors, numWarnings;
};

// Non-null only while a TifScope is alive. The handlers receive no context of ours, so this
// pointer is how they find the record; with two scopes at once the inner destructor would clear it
// under the outer one.
TifMessages *tifMessagePtr = nullptr;

// Joins messages with a newline between them and none at the end: two reports "a" and "b" leave
// the prefix followed by "a", a newline and "b". Every append counts itself, since callers decide
// on failure by numErrors.
void TifError(const char *, const char *fmt, va_list args)
{
    if (tifMessagePtr == nullptr) {
        return;
    }
    char text[8192];
    KezFmtVformat(text, sizeof(text), fmt, args);
    if (tifMessagePtr->numErrors > 0) {
        Tcl_DStringAppend(&tifMessagePtr->errors, "\n", 1);
    }
    Tcl_DStringAppend(&tifMessagePtr->errors, text, -1);
    tifMessagePtr->numErrors++;
}

// Unlike TifError, ends each warning with a newline, so the text can be passed on as whole lines
// and no separator is needed before the first.
void TifWarning(const char *, const char *fmt, va_list args)
{
    if (tifMessagePtr == nullptr) {
        return;
    }
    char text[8192];
    KezFmtVformat(text, sizeof(text), fmt, args);
    Tcl_DStringAppend(&tifMessagePtr->warnings, text, -1);
    Tcl_DStringAppend(&tifMessagePtr->warnings, "\n", 1);
    tifMessagePtr->numWarnings++;
}

// The buffer libtiff works on; READING keeps seeks within the bytes.
struct TifIo {
    Kez_DBuffer buffer;
    bool reading;
};

// Returns a short count near the end, as a file read would. With length 100 and cursor 90, a
// request for 16 bytes copies 10 and leaves the cursor at 100; the next request returns 0.
tsize_t TifRead(thandle_t h, tdata_t dest, tsize_t n)
{
    Kez_DBuffer b = ((TifIo *)h)->buffer;
    size_t cursor = Kez_DBuffer_Cursor(b), length = Kez_DBuffer_Length(b);
    if (n <= 0 || cursor >= length) {
        return 0;
    }
    size_t count = ((size_t)n < length - cursor) ? (size_t)n : length - cursor;
    memcpy(dest, Kez_DBuffer_Bytes(b) + cursor, count);
    Kez_DBuffer_SetCursor(b, cursor + count);
    return (tsize_t)count;
}

// Overwrites at the cursor and grows the buffer only by what sticks out past its end: with length
// 100 and cursor 96, writing 8 bytes makes the length 104. Overwriting must work because libtiff
// goes back to fill in offsets it did not know earlier. A buffer opened for reading is never
// altered: the call fails with -1.
tsize_t TifWrite(thandle_t h, tdata_t src, tsize_t n)
{
    TifIo *io = (TifIo *)h;
    if (io->reading || n < 0) {
        return -1;
    }
    Kez_DBuffer b = io->buffer;
    size_t cursor = Kez_DBuffer_Cursor(b);
    if (cursor + (size_t)n > Kez_DBuffer_Length(b) &&
        !Kez_DBuffer_SetLength(b, cursor + (size_t)n)) {
        return -1;
    }
    memcpy(b->bytes + cursor, src, (size_t)n);
    Kez_DBuffer_SetCursor(b, cursor + (size_t)n);
    return n;
}

// Moves the cursor and returns the new position, or -1 cast to toff_t on failure. Any whence other
// than SEEK_CUR and SEEK_END counts from the start.
toff_t TifSeek(thandle_t h, toff_t offset, int whence)
{
    TifIo *io = (TifIo *)h;
    Kez_DBuffer b = io->buffer;
    uint64_t base = (whence == SEEK_CUR)   ? Kez_DBuffer_Cursor(b)
                    : (whence == SEEK_END) ? Kez_DBuffer_Length(b)
                                           : 0;
    uint64_t pos = base + offset;
    // toff_t is unsigned, so a relative offset that carries the sum past 64 bits shows up as a
    // position below its base. Such a seek is refused and the cursor stays where it was.
    if (pos < base && whence != SEEK_SET) {
        return (toff_t)-1;
    }
    if (pos > Kez_DBuffer_Length(b)) {
        // A reader never grows the bytes; a writer fills the gap.
        if (io->reading) {
            // The cursor is parked at the end while the requested position is reported back, so
            // the seek itself succeeds and the next TifRead returns 0 bytes.
            Kez_DBuffer_SetCursor(b, Kez_DBuffer_Length(b));
            return (toff_t)pos;
        }
        // The old length is kept because SetLength changes it and the gap is measured from it:
        // seeking to 108 in a buffer of 100 zeroes bytes 100 to 107. The limit of 1 << 32 bytes
        // keeps a wild offset from asking for a huge buffer.
        size_t old = Kez_DBuffer_Length(b);
        if (pos > ((uint64_t)1 << 32) || !Kez_DBuffer_SetLength(b, pos)) {
            return (toff_t)-1;
        }
        memset(b->bytes + old, 0, pos - old);
    }
    Kez_DBuffer_SetCursor(b, (size_t)pos);
    return (toff_t)pos;
}

// Nothing to release here: the TifIo lives on the stack of the function that opened the TIFF, and
// the buffer belongs to that function's caller.
int TifClose(thandle_t)
{
    return 0;
}

// Gives the length at the moment of the call, so it grows along with a file being written.
toff_t TifSize(thandle_t h)
{
    return Kez_DBuffer_Length(((TifIo *)h)->buffer);
}

// Returning 0 says that mapping is unavailable, which makes libtiff fetch its bytes through
// TifRead and TifSeek instead.
int TifMapFile(thandle_t, tdata_t *, toff_t *)
{
    return 0;
}

void TifUnmapFile(thandle_t, tdata_t, toff_t)
{
}

// Installs the handlers and message record M for one read or write.
struct TifScope {
    TIFFErrorHandler oldError, oldWarning;
    explicit TifScope(TifMessages *m, const char *prefix)
    {
        Tcl_DStringInit(&m->errors);
        Tcl_DStringInit(&m->warnings);
        Tcl_DStringAppend(&m->errors, prefix, -1);
        m->numErrors = m->numWarnings = 0;
        tifMessagePtr = m;
        oldError = TIFFSetErrorHandler(TifError);
        oldWarning = TIFFSetWarningHandler(TifWarning);
    }
    ~TifScope()
    {
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
        tifMessagePtr = nullptr;
    }
};

// The densest coding of COMPRESSION, or 0 when none bounds it.
uint64_t Density(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE: return KEZ_FMT_K_NONE;
    case COMPRESSION_PACKBITS: return KEZ_FMT_K_RLE;
    case COMPRESSION_LZW: return KEZ_FMT_K_LZW;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return KEZ_FMT_K_DEFLATE;
    default: return 0;
    }
}

// The switch record and PictureToTif pass around a position in this table, not a libtiff code.
// Entry 0 has to stay the uncompressed one: a zeroed export record and WriteTif both select it by
// index 0.
const struct {
    const char *word;
    uint16_t code;
} tifCompressionSchemes[] = {
    {"", COMPRESSION_NONE},
    {"lzw", COMPRESSION_LZW},
    {"ojpeg", COMPRESSION_OJPEG},
    {"jpeg", COMPRESSION_JPEG},
    {"next", COMPRESSION_NEXT},
    {"packbits", COMPRESSION_PACKBITS},
    {"thunderscan", COMPRESSION_THUNDERSCAN},
    {"pixarfilm", COMPRESSION_PIXARFILM},
    {"pixarlog", COMPRESSION_PIXARLOG},
    {"deflate", COMPRESSION_DEFLATE},
    {"adobe_deflate", COMPRESSION_NONE},
    {"dcs", COMPRESSION_DCS},
    {"sgilog", COMPRESSION_NONE},
    {"sgilog24", COMPRESSION_NONE},
};

// The layouts read without libtiff's RGBA image: 8-bit unsigned samples,
// contiguous, in strips, top row first; grey, RGB, or RGB with one alpha
// sample.  Those are what TIFFReadRGBAImage turns into pixels by the plain
// formulas of FastRow.
enum FastLayout { FAST_NONE, FAST_GREY, FAST_RGB, FAST_RGBA, FAST_RGBUA };

// Every tag but the photometric one has a default in libtiff, so leaving those out does not rule a
// file out; a missing photometric tag gives FAST_NONE. The array behind extra belongs to the TIFF
// handle and must not be freed.
FastLayout FastLayoutOf(TIFF *tif)
{
    uint16_t bits = 0, samples = 0, planar = 0, orientation = 0, format = 0;
    uint16_t photometric = 0, compression = 0, numExtra = 0;
    uint16_t *extra = nullptr;
    if (TIFFIsTiled(tif) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &numExtra, &extra)) {
        return FAST_NONE;
    }
    if (Density(compression) == 0 || bits != 8 ||
        planar != PLANARCONFIG_CONTIG || orientation != ORIENTATION_TOPLEFT ||
        format != SAMPLEFORMAT_UINT) {
        return FAST_NONE;
    }
    if (photometric == PHOTOMETRIC_MINISBLACK && samples == 1 &&
        numExtra == 0) {
        return FAST_GREY;
    }
    if (photometric != PHOTOMETRIC_RGB) {
        return FAST_NONE;
    }
    if (samples == 3 && numExtra == 0) {
        return FAST_RGB;
    }
    // An extra sample that is neither kind of alpha has no defined effect on opacity, so such a
    // file goes to the general reader.
    if (samples == 4 && numExtra == 1 && extra != nullptr) {
        return (extra[0] == EXTRASAMPLE_ASSOCALPHA)   ? FAST_RGBA
               : (extra[0] == EXTRASAMPLE_UNASSALPHA) ? FAST_RGBUA
                                                      : FAST_NONE;
    }
    return FAST_NONE;
}

// Unassociated alpha as libtiff associates it: (v * a + 127) / 255.
struct AssociateTable {
    unsigned char of[256][256];
    AssociateTable()
    {
        for (int a = 0; a < 256; a++) {
            for (int v = 0; v < 256; v++) {
                of[a][v] = (unsigned char)((v * a + 127) / 255);
            }
        }
    }
};

// Converts a row of W pixels; for grey and RGB returns the differences
// of Kez_ClassifyPicture (the others are classified afterwards).
uint32_t FastRow(FastLayout layout, const unsigned char *sp, Kez_Pixel *dp,
                 uint32_t w)
{
    uint32_t diffs = 0;
    switch (layout) {
    case FAST_GREY:
        for (uint32_t x = 0; x < w; x++) {
            // The multiplication copies the grey value into the three lower bytes: 0x80 becomes
            // 0x808080, and with the opaque alpha on top 0xFF808080. The three colours are equal
            // by construction, so diffs can stay 0.
            dp[x].u32 = 0xFF000000u | sp[x] * 0x010101u;
        }
        break;
    case FAST_RGB:
#ifdef KEZ_HAVE_RGB_ROW_SSSE3
        if (KezHaveSsse3()) {
            return KezRgbRowSsse3<true, false>(sp, dp, w);
        }
#endif
        for (uint32_t x = 0; x < w; x++, sp += 3) {
            dp[x].Red = sp[0];
            dp[x].Green = sp[1];
            dp[x].Blue = sp[2];
            dp[x].Alpha = 0xFF;
            diffs |= KezGreyDiffs(dp[x].u32);
        }
        break;
    case FAST_RGBA:
        for (uint32_t x = 0; x < w; x++, sp += 4) {
            dp[x].Red = sp[0];
            dp[x].Green = sp[1];
            dp[x].Blue = sp[2];
            dp[x].Alpha = sp[3];
        }
        break;
    case FAST_RGBUA: {
        // Built on the first row that needs it and kept for the life of the process, so files
        // without unassociated alpha do not pay for its 65536 entries.
        static const AssociateTable *table = new AssociateTable;
        for (uint32_t x = 0; x < w; x++, sp += 4) {
            const unsigned char *m = table->of[sp[3]];
            dp[x].Red = m[sp[0]];
            dp[x].Green = m[sp[1]];
            dp[x].Blue = m[sp[2]];
            dp[x].Alpha = sp[3];
        }
        break;
    }
    case FAST_NONE: break;
    }
    return diffs;
}

enum FastResult { FAST_DONE, FAST_UNFIT, FAST_SPOILED };

// Reads the directory's pixels strip by strip into PICTURE, top row first.
// FAST_UNFIT when the layout is not one of FastLayout's (and libtiff said
// nothing); FAST_SPOILED when libtiff said anything at all or a strip
// could not be read: the whole read is then made again the general way,
// whose messages and pixels stand.
//
// Opaque layouts are classified on the way: *CLASSIFIEDPTR tells whether
// the picture's grey and blend flags are set.
FastResult FastRead(TIFF *tif, Kez_Picture picture, uint32_t w, uint32_t h,
                    const TifMessages *m, bool *classifiedPtr)
{
    *classifiedPtr = false;
    // Earlier steps, such as opening the file or reading a previous directory, may already have
    // left messages in the record. Comparing against these starting counts makes quiet() answer
    // for this call alone.
    int numErrors = m->numErrors, numWarnings = m->numWarnings;
    auto quiet = [&] {
        return m->numErrors == numErrors && m->numWarnings == numWarnings;
    };
    FastLayout layout = FastLayoutOf(tif);
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    tmsize_t scanline = TIFFScanlineSize(tif);
    tmsize_t stripSize = TIFFStripSize(tif);
    // The fewest bytes a row must hold for FastRow: a width of 5 needs 5 for grey, 15 for RGB and
    // 20 with alpha. The value for FAST_NONE is meaningless, and that layout is turned away below.
    uint64_t bytes = (uint64_t)w * (layout == FAST_GREY  ? 1
                                    : layout == FAST_RGB ? 3
                                                         : 4);
    // Tested before the layout, because the size functions can report errors too. Going on as
    // FAST_UNFIT would keep those messages in the record, and the general reader might then add
    // the same ones again.
    if (!quiet()) {
        return FAST_SPOILED;
    }
    if (layout == FAST_NONE || rowsPerStrip == 0 || scanline <= 0 ||
        stripSize <= 0 || (uint64_t)scanline < bytes) {
        return FAST_UNFIT;
    }
    // Sized for a full strip, so it can be reused for each one. If it can't be had, the picture is
    // still untouched and the caller goes on with the general reader in the same pass.
    unsigned char *strip = (unsigned char *)_TIFFmalloc(stripSize);
    if (strip == nullptr) {
        return FAST_UNFIT;
    }
    FastResult result = FAST_DONE;
    uint32_t diffs = 0;
    for (uint32_t row = 0; row < h; row += rowsPerStrip) {
        // The last strip may be shorter. For 10 rows in strips of 4, the loop starts at rows 0, 4
        // and 8 and takes 4, 4 and 2 rows.
        uint32_t n = (rowsPerStrip < h - row) ? rowsPerStrip : h - row;
        tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, 0),
                                            strip, (tmsize_t)-1);
        // A strip that decodes to fewer bytes than its rows need would leave old buffer contents
        // in the picture, so it counts as spoiled even when libtiff reported nothing. A mere
        // warning also ends the direct read.
        if (got < (tmsize_t)n * scanline || !quiet()) {
            result = FAST_SPOILED;
            break;
        }
        for (uint32_t y = 0; y < n; y++) {
            diffs |= FastRow(layout, strip + (size_t)y * scanline,
                             Kez_PictureRow(picture, row + y), w);
        }
        // Leaves before row is advanced past the last strip. The addition in the loop header is
        // thus made only when its sum is below h, and it cannot wrap even for a file whose
        // rowsPerStrip is the largest 32-bit number.
        if (h - row <= rowsPerStrip) {
            break;
        }
    }
    _TIFFfree(strip);
    if (result == FAST_DONE &&
        (layout == FAST_GREY || layout == FAST_RGB)) {
        // These layouts have alpha 0xFF in every pixel, so the blend flag is cleared without
        // looking; greyscale follows from the differences gathered over all rows. This spares the
        // caller a second pass over the pixels.
        picture->flags &= ~(KEZ_PIC_GREYSCALE | KEZ_PIC_BLEND);
        picture->flags |= (diffs == 0) ? KEZ_PIC_GREYSCALE : 0;
        *classifiedPtr = true;
    }
    return result;
}

} // namespace

// Looks only at the byte order mark, "MM" or "II"; whether the rest is a TIFF file is found out
// when libtiff opens it. The buffer is left rewound, and one shorter than two bytes is refused
// before any byte is read.
int IsTif(Kez_DBuffer buffer)
{
    const unsigned char *b = Kez_DBuffer_Bytes(buffer);
    Kez_DBuffer_Rewind(buffer);
    return Kez_DBuffer_Length(buffer) >= 2 &&
           ((b[0] == 'M' && b[1] == 'M') || (b[0] == 'I' && b[1] == 'I'));
}

namespace {

// TifToPicture's read, with the strips read directly where FAST allows.
// Sets *RETRYPTR, the chain NULL and nothing else, when a direct read
// failed: the read is then to be made again without FAST.
Kez_Chain *ReadTifFile(Tcl_Interp *interp, const char *name,
                       Kez_DBuffer buffer, const char *tagsVar, bool fast,
                       bool *retryPtr)
{
    *retryPtr = false;
    // Declared outside the block below because its strings are still needed after the scope has
    // restored the handlers and the TIFF is closed.
    TifMessages m;
    Tcl_DString prefix;
    Tcl_DStringInit(&prefix);
    Tcl_DStringAppend(&prefix, "error reading \"", -1);
    Tcl_DStringAppend(&prefix, name, -1);
    Tcl_DStringAppend(&prefix, "\": ", -1);
    Kez_Chain *chain = nullptr;
    bool failed = false, memFailed = false;
    {
        TifScope scope(&m, Tcl_DStringValue(&prefix));
        TifIo io = {buffer, true};
        Kez_DBuffer_Rewind(buffer);
        // The "C" in the mode lets libtiff present one large uncompressed strip as several smaller
        // ones, so the strip height FastRead sees need not be the one stored in the file.
        TIFF *tif = TIFFClientOpen(name, "rC", &io, TifRead, TifWrite,
                                   TifSeek, TifClose, TifSize, TifMapFile,
                                   TifUnmapFile);
        if (tif == nullptr) {
            failed = true;
        } else if (tagsVar != nullptr &&
                   Kez_ParseTifTags(interp, tagsVar, Kez_DBuffer_Bytes(buffer),
                                    0, Kez_DBuffer_Length(buffer)) ==
                       TCL_ERROR) {
            failed = true;
            // The parser leaves its message in the interpreter. Copying it into the record puts it
            // behind the "error reading" prefix, and the result is set from there at the end.
            Tcl_DStringAppend(&m.errors, Tcl_GetStringResult(interp), -1);
            m.numErrors++;
        } else {
            chain = Kez_Chain_Create();
            KezFmtBudget budget;
            // One budget is set up for the whole file and drawn on by each directory in turn, so a
            // file with many directories cannot start afresh with each of them.
            KezFmtBudgetInit(&budget, Kez_DBuffer_Length(buffer));
            int dir = 0;
            do {
                // These start at 0 because TIFFGetField leaves its target alone when the tag is
                // absent, and the size check should then see 0 and not a stray value.
                uint32_t w = 0, h = 0;
                uint16_t compression = COMPRESSION_NONE;
                TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
                TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
                TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
                if (!KezFmtSidesOk(w, h)) {
                    // TIFFErrorExt calls the installed handler, so the text reaches the record
                    // through TifError, which also counts it. The break ends the loop but keeps
                    // the pictures of earlier directories.
                    TIFFErrorExt(nullptr, "tiff",
                                 "invalid image size %u x %u in directory %d",
                                 w, h, dir);
                    break;
                }
                uint64_t bytes = KezFmtPictureBytes(w, h);
                // A scheme without a density bound counts against the
                // fixed part alone.
                uint64_t k = Density(compression);
                uint16_t bitsPerSample = 1, samples = 1;
                TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE,
                                      &bitsPerSample);
                TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
                unsigned bits = (unsigned)bitsPerSample * samples;
                // Made before any memory is taken, since w and h are only what the header claims.
                // When the scheme has no density bound, the picture's full size is passed as the
                // third argument and 1 stands in for the density.
                if (!KezFmtBudgetTake(&budget, bytes, (k != 0) ? 0 : bytes,
                                      KezFmtInputNeeded(bytes,
                                                        (k != 0) ? k : 1,
                                                        bits))) {
                    TIFFErrorExt(nullptr, "tiff",
                                 "short file: a %u x %u image needs more "
                                 "data",
                                 w, h);
                    break;
                }
                // Either way every pixel is written.
                Kez_Picture picture = KezPictCreateUnfilledOrNull(w, h);
                if (picture == nullptr) {
                    memFailed = true;
                    Kez_PictureMemoryError(interp, w, h);
                    break;
                }
                bool classified = false;
                FastResult direct =
                    fast ? FastRead(tif, picture, w, h, &m, &classified)
                         : FAST_UNFIT;
                // The picture may be partly filled by now, so it is dropped. Pictures of earlier
                // directories go as well, further down, because the repeated read starts from the
                // first directory again.
                if (direct == FAST_SPOILED) {
                    Kez_FreePicture(picture);
                    *retryPtr = true;
                    break;
                }
                if (direct == FAST_DONE) {
                    picture->flags &= ~KEZ_PIC_UNINITIALIZED;
                    if (!classified) {
                        Kez_ClassifyPicture(picture);
                    }
                    picture->flags |= KEZ_PIC_PREMULT_COLORS;
                    Kez_Chain_Append(chain, picture);
                    dir++;
                    // In a do loop, continue goes to the condition, so TIFFReadDirectory still
                    // runs and moves on to the next directory.
                    continue;
                }
                uint32_t *raster =
                    (uint32_t *)_TIFFmalloc((tmsize_t)w * h * 4);
                if (raster == nullptr) {
                    Kez_FreePicture(picture);
                    TIFFErrorExt(nullptr, "tiff",
                                 "can't allocate %llu buffer for TIF image",
                                 (unsigned long long)w * h);
                    break;
                }
                // The final 0 asks libtiff not to stop at the first error, so a damaged image can
                // still yield a picture while its messages are recorded.
                if (!TIFFReadRGBAImage(tif, w, h, raster, 0)) {
                    _TIFFfree(raster);
                    Kez_FreePicture(picture);
                    TIFFErrorExt(nullptr, "tiff",
                                 "can't read image in directory");
                    break;
                }
                // TIFFReadRGBAImage delivers the bottom row first, so the rows are turned over:
                // with h = 3, raster row 0 goes to picture row 2 and raster row 2 to picture row
                // 0.
                for (uint32_t y = 0; y < h; y++) {
                    const uint32_t *sp = raster + (size_t)y * w;
                    Kez_Pixel *dp = Kez_PictureRow(picture, h - 1 - y);
                    for (uint32_t x = 0; x < w; x++) {
                        uint32_t v = sp[x];
                        dp[x].Red = (unsigned char)TIFFGetR(v);
                        dp[x].Green = (unsigned char)TIFFGetG(v);
                        dp[x].Blue = (unsigned char)TIFFGetB(v);
                        dp[x].Alpha = (unsigned char)TIFFGetA(v);
                    }
                }
                _TIFFfree(raster);
                picture->flags &= ~KEZ_PIC_UNINITIALIZED;
                Kez_ClassifyPicture(picture);
                picture->flags |= KEZ_PIC_PREMULT_COLORS;
                Kez_Chain_Append(chain, picture);
                dir++;
            } while (TIFFReadDirectory(tif));
        }
        if (tif != nullptr) {
            TIFFClose(tif);
        }
    }
    Tcl_DStringFree(&prefix);
    // Both strings are thrown away here, so whatever the direct read reported does not appear
    // twice once the general read has run.
    if (*retryPtr) {
        KezFmtFreeChain(chain);
        Tcl_DStringFree(&m.errors);
        Tcl_DStringFree(&m.warnings);
        return nullptr;
    }
    // Running out of memory for a picture discards the whole chain, whereas the other errors fail
    // the read only if no picture was finished. If the second of three directories is broken, the
    // caller gets a chain with one picture.
    if (memFailed || (chain != nullptr && Kez_Chain_GetLength(chain) == 0)) {
        KezFmtFreeChain(chain);
        chain = nullptr;
        failed = true;
    }
    // After a memory failure the interpreter's result is left as Kez_PictureMemoryError left it.
    // Otherwise recorded errors become the result even when a chain is returned, so success is
    // told by the chain and not by an empty result.
    if (!memFailed) {
        if (m.numErrors > 0 || failed) {
            Tcl_DStringResult(interp, &m.errors);
        }
        if (chain != nullptr) {
            KezFmtSetWarnings(interp, m.numWarnings, "TIF_READ_WARNINGS",
                              Tcl_DStringValue(&m.warnings));
        }
    }
    Tcl_DStringFree(&m.errors);
    Tcl_DStringFree(&m.warnings);
    return chain;
}

} // namespace

// Reads every image directory of the TIFF file in BUFFER into a chain of
// pictures (flagged premultiplied: libtiff hands associated alpha); NULL
// with a message.  TAGSVAR (or NULL) receives the file's tags.
Kez_Chain *TifToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer, const char *tagsVar)
{
    bool retry = false;
    Kez_Chain *chain =
        ReadTifFile(interp, name, buffer, tagsVar, true, &retry);
    // The second call cannot ask for another retry, because without fast it never enters FastRead.
    // A file is therefore read at most twice.
    if (retry) {
        // The tags were set by the first read already.
        chain = ReadTifFile(interp, name, buffer, nullptr, false, &retry);
    }
    return chain;
}

// Appends PICTURE as a one-strip TIFF file to BUFFER with the compression
// scheme at INDEX of the table.  0, or 1 with a message.
int PictureToTif(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 int index)
{
    // The index is used unchecked, so it must come from ParseCompress or be 0.
    uint16_t code = tifCompressionSchemes[index].code;
    TifMessages m;
    int result = 0;
    {
        TifScope scope(&m, "error writing TIF output: ");
        TifIo io = {buffer, false};
        Kez_DBuffer_SetCursor(buffer, Kez_DBuffer_Length(buffer));
        TIFF *tif = TIFFClientOpen("data buffer", "w", &io, TifRead, TifWrite,
                                   TifSeek, TifClose, TifSize, TifMapFile,
                                   TifUnmapFile);
        if (tif == nullptr) {
            Tcl_DStringAppend(&m.errors, "can't register TIF procs: ", -1);
            m.numErrors++;
            result = 1;
        } else {
            Kez_ClassifyPicture(picture);
            Kez_Picture work = picture;
            bool grey = (picture->flags & KEZ_PIC_GREYSCALE) != 0;
            bool blend = (picture->flags & KEZ_PIC_BLEND) != 0;
            // Grey takes precedence over blending: 1 sample for any grey picture, 4 for a coloured
            // one with transparency and 3 for an opaque coloured one.
            int samples = grey ? 1 : blend ? 4 : 3;
            // A single grey sample has no room for alpha, so the picture is first laid over white.
            // This is done in a new picture, leaving the caller's pixels as they were.
            if (grey && blend) {
                work = Kez_CreatePictureOrNull(picture->width,
                                               picture->height);
                if (work != nullptr) {
                    Kez_Pixel white;
                    white.u32 = 0xFFFFFFFF;
                    Kez_BlankPicture(work, white);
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
            int w = picture->width, h = picture->height;
            // Exactly what the copy loop below writes: a 10 x 4 picture takes 40 bytes in grey,
            // 120 in RGB and 160 with alpha.
            size_t size = (size_t)w * h * samples;
            unsigned char *strip =
                (work != nullptr) ? (unsigned char *)_TIFFmalloc(size)
                                  : nullptr;
            if (strip == nullptr) {
                TIFFErrorExt(nullptr, "tiff",
                             "can't allocate space for TIF buffer");
                result = 1;
            } else {
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, code);
                TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
                TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
                TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                             grey ? PHOTOMETRIC_MINISBLACK
                                  : PHOTOMETRIC_RGB);
                TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
                // A strip as high as the picture makes strip 0 hold all the rows, which is why a
                // single TIFFWriteEncodedStrip call is enough.
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
                TIFFSetField(tif, TIFFTAG_SOFTWARE, TIFFGetVersion());
                TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
                TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
                TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
                if (samples == 4) {
                    // Matches the unmultiplied colours prepared above. On reading the file back,
                    // FastLayoutOf sees this value and picks FAST_RGBUA, which multiplies the
                    // colours again.
                    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
                }
                unsigned char *dp = strip;
                for (int y = 0; y < h; y++) {
                    const Kez_Pixel *sp = Kez_PictureRow(work, y);
                    for (int x = 0; x < w; x++) {
                        *dp++ = sp[x].Red;
                        if (samples > 1) {
                            *dp++ = sp[x].Green;
                            *dp++ = sp[x].Blue;
                            if (samples == 4) {
                                *dp++ = sp[x].Alpha;
                            }
                        }
                    }
                }
                if (TIFFWriteEncodedStrip(tif, 0, strip, (tmsize_t)size) <
                    0) {
                    // This text is appended directly and not through TifError, so the separator
                    // and the count have to be supplied here. libtiff has usually reported its own
                    // reason by then.
                    if (m.numErrors > 0) {
                        Tcl_DStringAppend(&m.errors, "\n", 1);
                    }
                    Tcl_DStringAppend(&m.errors,
                                      "error writing TIFF encoded strip", -1);
                    m.numErrors++;
                    result = 1;
                }
                _TIFFfree(strip);
            }
            // The comparison keeps the caller's picture from being freed when no working copy was
            // made.
            if (work != nullptr && work != picture) {
                Kez_FreePicture(work);
            }
            // Closing writes the directory and can still fail, so the error count is looked at
            // only afterwards, and the scope has to be alive until then.
            TIFFClose(tif);
            if (m.numErrors > 0) {
                result = 1;
            }
        }
    }
    // Done for failed writes too, so warnings that came before an error are not lost.
    KezFmtSetWarnings(interp, m.numWarnings, "TIF_WRITE_WARNINGS",
                      Tcl_DStringValue(&m.warnings));
    if (m.numErrors > 0) {
        Tcl_DStringResult(interp, &m.errors);
    }
    Tcl_DStringFree(&m.errors);
    Tcl_DStringFree(&m.warnings);
    return result;
}

namespace {

struct TifImportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Tcl_Obj *tagsObjPtr;
};

struct TifExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int compress;
    int index;
};

// Stores the position of the matching word, ignoring case, at the offset given in exportSpecs:
// "LZW" stores 1 and "packbits" stores 5. On an unknown word the record is left alone and the
// message names that word.
int ParseCompress(ClientData, Tcl_Interp *interp, const char *,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *word = Tcl_GetString(objPtr);
    int n = (int)(sizeof(tifCompressionSchemes) /
                  sizeof(tifCompressionSchemes[0]));
    for (int i = 0; i < n; i++) {
        if (strcasecmp(word, tifCompressionSchemes[i].word) == 0) {
            *(int *)(record + offset) = i;
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown TIFF compression mode "
                                           "\"%s\"",
                                           word));
    return TCL_ERROR;
}

Kez_SwitchCustom compressSwitch = {ParseCompress, nullptr, nullptr, nullptr};

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(TifImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(TifImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-tags", "varName", nullptr,
     offsetof(TifImportSwitches, tagsObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-compress", "type", nullptr,
     offsetof(TifExportSwitches, compress), 0, 0, &compressSwitch},
    {KEZ_SWITCH_OBJ, "-data", "varName", nullptr,
     offsetof(TifExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(TifExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(TifExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Chain *ReadTif(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer)
{
    return TifToPicture(interp, name, buffer, nullptr);
}

// Always writes uncompressed. A null return means that PictureToTif or the base64 step failed; the
// buffer is released either way.
Tcl_Obj *WriteTif(Tcl_Interp *interp, Kez_Picture picture)
{
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_Obj *objPtr = nullptr;
    if (PictureToTif(interp, picture, &buffer, 0) == 0) {
        objPtr = KezFmtBase64(interp, &buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

Kez_Chain *DecodeTif(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer,
                     void *record)
{
    Tcl_Obj *tagsObjPtr = ((TifImportSwitches *)record)->tagsObjPtr;
    return TifToPicture(interp, name, buffer,
                        (tagsObjPtr != nullptr) ? Tcl_GetString(tagsObjPtr)
                                                : nullptr);
}

Kez_Chain *ImportTif(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    // Zeroed so that a switch that was not given stays null, which DecodeTif relies on to tell
    // whether tags are wanted.
    TifImportSwitches switches = {};
    return KezFmtImport(interp, objc, objv, fileNamePtr, importSpecs,
                        &switches, IsTif, DecodeTif);
}

int EncodeTif(Tcl_Interp *interp, Kez_Chain *, Kez_Picture picture,
              Kez_DBuffer buffer, void *record)
{
    return PictureToTif(interp, picture, buffer,
                        ((TifExportSwitches *)record)->compress);
}

int ExportTif(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    // Zeroing makes compression index 0 the default. The index argument is stored before the
    // switches are parsed, so that -index can replace it, and KezFmtExport receives the field's
    // address to see the final value.
    TifExportSwitches sw = {};
    sw.index = index;
    return KezFmtExport(interp, chain, objc, objv, exportSpecs, &sw,
                        &sw.index, nullptr, 0, KEZ_FMT_FLAG_STYLE,
                        EncodeTif);
}

} // namespace

extern "C" int Kez_PictureTifInit(Tcl_Interp *interp)
{
    // The format is registered only after both required packages are present and this one is
    // provided; a failure at any step returns before registration.
    if (Tcl_PkgRequire(interp, "kez_tcl", "3.0", 1) == nullptr ||
        Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_tif", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "tif", IsTif, ReadTif, WriteTif,
                                     ImportTif, ExportTif);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PictureTifSafeInit(Tcl_Interp *interp)
{
    return Kez_PictureTifInit(interp);
}
