// kezPictJpg.cpp --
//
// The JPEG picture format (package kez_picture_jpg): baseline and
// progressive JPEG read and written through libjpeg with memory source and
// destination managers; the EXIF block of an APP1 marker goes to the tag
// reader on request.  libjpeg leaves errors by longjmp, so the functions
// that hold the jump point keep only plain data on their frames.

#include <algorithm>
#include <limits.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezTifTags.h"

namespace {

// Scans past this many end a read: each costs a pass over the image.
constexpr int maxScans = 500;

// pub has to stay the first member: libjpeg passes around a jpeg_error_mgr pointer, and the
// procedures below cast it back to the whole record. message starts as the prefix and grows with
// each text reported; its owner frees it after the codec is destroyed.
struct JpgErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jmp;
    Tcl_DString message;
    int prefixLength;       // Of "error reading \"NAME\": " and the like.
    bool quiet;             // The test discards every message.
};

// Takes both warnings and, through JpgErrorProc, the final error. The standard emit_message of
// libjpeg passes on just the first warning at the default trace level but counts them all, so
// num_warnings can be larger than the number of texts in message.
void JpgMessageProc(j_common_ptr cinfo)
{
    JpgErrorMgr *e = (JpgErrorMgr *)cinfo->err;
    if (e->quiet) {
        return;
    }
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    Tcl_DStringAppend(&e->message, " ", 1);
    Tcl_DStringAppend(&e->message, text, -1);
}

// libjpeg requires that error_exit does not return. The error is appended after any warning
// already collected, unlike in Fail, which cuts the message back first.
[[noreturn]] void JpgErrorProc(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(((JpgErrorMgr *)cinfo->err)->jmp, 1);
}

// Ends the read or write with TEXT after the message's prefix (warnings
// collected before are dropped: the error says why it ended).
[[noreturn]] void Fail(j_common_ptr cinfo, const char *text)
{
    JpgErrorMgr *e = (JpgErrorMgr *)cinfo->err;
    // For the name a.jpg the prefix is 23 characters long, so cutting to prefixLength leaves
    // exactly that much and TEXT follows as given. The text is copied before the jump, so callers
    // may pass an array on their own frame.
    Tcl_DStringSetLength(&e->message, e->prefixLength);
    Tcl_DStringAppend(&e->message, text, -1);
    longjmp(e->jmp, 1);
}

// Leaves jmp unset: the caller must run setjmp before the first libjpeg call that can fail. A
// prefix given together with a name has to end in an open quote, which is closed here.
void InitErrorMgr(JpgErrorMgr *e, const char *prefix, const char *name)
{
    // This fills in the whole table, so the two replacements have to come after it.
    jpeg_std_error(&e->pub);
    e->pub.error_exit = JpgErrorProc;
    e->pub.output_message = JpgMessageProc;
    e->quiet = false;
    Tcl_DStringInit(&e->message);
    Tcl_DStringAppend(&e->message, prefix, -1);
    if (name != nullptr) {
        Tcl_DStringAppend(&e->message, name, -1);
        Tcl_DStringAppend(&e->message, "\": ", -1);
    }
    e->prefixLength = Tcl_DStringLength(&e->message);
}

// Allocated from libjpeg's permanent pool by SetSource and released with the decompressor. The
// buffer is borrowed and must outlive the read; interp and varName are null when no tags are
// wanted by the format test.
struct JpgSource {
    jpeg_source_mgr pub;
    Kez_DBuffer buffer;
    Tcl_Interp *interp;
    const char *varName;
};

// Static storage, because next_input_byte goes on pointing here after JpgFillInputBuffer has
// returned.
const JOCTET eoiBytes[2] = {0xFF, JPEG_EOI};

// Called by libjpeg as the header read begins. The whole file is handed over in one piece, which
// is why a later call for more input can only mean that the data has run out.
void JpgInitSource(j_decompress_ptr cinfo)
{
    JpgSource *src = (JpgSource *)cinfo->src;
    src->pub.next_input_byte = Kez_DBuffer_Bytes(src->buffer);
    src->pub.bytes_in_buffer = Kez_DBuffer_Length(src->buffer);
}

// There is never more data: an end-of-image marker completes the file.
boolean JpgFillInputBuffer(j_decompress_ptr cinfo)
{
    // Counted as a warning and not an error, so a file cut short in its image data can still give
    // a picture, with the missing part filled in by the decoder.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = eoiBytes;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

// Unlike a plain read past the end, a skip past it is fatal: with 10 bytes left, a request for 20
// ends the read through Fail. Zero and negative counts do nothing, which JpgApp1Proc relies on for
// marker lengths below 2.
void JpgSkipInputData(j_decompress_ptr cinfo, long n)
{
    if (n <= 0) {
        return;
    }
    jpeg_source_mgr *src = cinfo->src;
    if ((unsigned long)n > src->bytes_in_buffer) {
        char text[200];
        snprintf(text, sizeof(text),
                 " short buffer: wanted %lu bytes, bytes left is %lu",
                 (unsigned long)n, (unsigned long)src->bytes_in_buffer);
        Fail((j_common_ptr)cinfo, text);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= (size_t)n;
}

void JpgTermSource(j_decompress_ptr)
{
}

// For marker code that reads outside libjpeg's own input macros. The fill procedure supplies two
// bytes whenever it is called, so the count cannot wrap below zero and its return value needs no
// test.
int NextByte(j_decompress_ptr cinfo)
{
    jpeg_source_mgr *src = cinfo->src;
    if (src->bytes_in_buffer == 0) {
        (*src->fill_input_buffer)(cinfo);
    }
    src->bytes_in_buffer--;
    return *src->next_input_byte++;
}

// APP1: an "Exif" payload goes to the tag reader, which sees only the
// bytes the file holds.
boolean JpgApp1Proc(j_decompress_ptr cinfo)
{
    JpgSource *src = (JpgSource *)cinfo->src;
    // The length is big-endian and counts its own two bytes: 0x00 0x10 is 16, leaving 14 of
    // payload. The two reads are separate statements because their order within one expression
    // would not be fixed.
    long length = NextByte(cinfo) << 8;
    length += NextByte(cinfo);
    length -= 2;
    const unsigned char *start = Kez_DBuffer_Bytes(src->buffer);
    const unsigned char *p = src->pub.next_input_byte;
    // Once the input has run out, next_input_byte points into eoiBytes instead of the file. Those
    // two bytes are no payload, so present becomes 0 and the tag reader is not called.
    bool inFile = p >= start && p <= start + Kez_DBuffer_Length(src->buffer);
    size_t present = inFile ? src->pub.bytes_in_buffer : 0;
    if (length >= 6 && present >= 6 && memcmp(p, "Exif\0\0", 6) == 0) {
        // The marker may claim more than is left: with a length of 1000 and 300 bytes present, the
        // tag reader gets 300. The skip below then still fails on the full 1000. The six header
        // bytes are part of both p and n.
        int64_t n = std::min<int64_t>(length, (int64_t)present);
        if (Kez_ParseTifTags(src->interp, src->varName, p, 6, n) ==
            TCL_ERROR) {
            // The tag reader's own message ends the read's, after a blank
            // as the library's messages.
            Tcl_Obj *textObjPtr =
                Tcl_ObjPrintf(" %s", Tcl_GetStringResult(src->interp));
            // The text is copied out of the interpreter's result and the object released before
            // the longjmp, since nothing after the jump would release it.
            Tcl_IncrRefCount(textObjPtr);
            JpgErrorMgr *e = (JpgErrorMgr *)cinfo->err;
            Tcl_DStringSetLength(&e->message, e->prefixLength);
            Tcl_DStringAppend(&e->message, Tcl_GetString(textObjPtr), -1);
            Tcl_DecrRefCount(textObjPtr);
            longjmp(e->jmp, 1);
        }
    }
    (*src->pub.skip_input_data)(cinfo, length);
    return TRUE;
}

// Needs a cinfo that jpeg_create_decompress has set up, since the record comes from its memory
// manager. The permanent pool keeps the record until the decompressor is destroyed, beyond the end
// of one image.
void SetSource(j_decompress_ptr cinfo, Kez_DBuffer buffer, Tcl_Interp *interp,
               const char *varName)
{
    JpgSource *src = (JpgSource *)(*cinfo->mem->alloc_small)(
        (j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(JpgSource));
    src->pub.init_source = JpgInitSource;
    src->pub.fill_input_buffer = JpgFillInputBuffer;
    src->pub.skip_input_data = JpgSkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JpgTermSource;
    // Left empty until libjpeg calls JpgInitSource, which sets the real start and length.
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    src->buffer = buffer;
    src->interp = interp;
    src->varName = varName;
    cinfo->src = &src->pub;
    // Without a variable name libjpeg's own handling stays in place and APP1 blocks are passed
    // over unread.
    if (varName != nullptr) {
        jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, JpgApp1Proc);
    }
}

// libjpeg calls this during its passes over the data. Scan 500 is still accepted and scan 501 ends
// the read. The is_decompressor test has to come first, as the cast holds for a decompressor only.
void JpgProgress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor &&
        ((j_decompress_ptr)cinfo)->input_scan_number > maxScans) {
        Fail(cinfo, "too many progressive scans");
    }
}

// Parses just the header, so damaged image data further on does not change the answer. A library
// error jumps back to the setjmp with result still 0, and both ways out share the cleanup below.
int IsJpgProc(Kez_DBuffer buffer)
{
    jpeg_decompress_struct cinfo;
    JpgErrorMgr err;
    // Zeroed so that the destroy call below finds no memory manager if creation itself fails.
    memset(&cinfo, 0, sizeof(cinfo));
    InitErrorMgr(&err, "", nullptr);
    // Has to follow InitErrorMgr, which clears it.
    err.quiet = true;
    cinfo.err = &err.pub;
    int result = 0;
    if (setjmp(err.jmp) == 0) {
        jpeg_create_decompress(&cinfo);
        SetSource(&cinfo, buffer, nullptr, nullptr);
        result = (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK);
    }
    jpeg_destroy_decompress(&cinfo);
    Tcl_DStringFree(&err.message);
    return result;
}

// What a read that did not give a picture leaves to its caller.
enum JpgOutcome { JPG_OK, JPG_ERROR, JPG_MEMORY, JPG_COMPONENTS };

// Decodes into a new picture; NULL with the outcome set otherwise.  The
// jump point is set here: nothing on this frame may have a destructor.
Kez_Picture ReadJpgImage(j_decompress_ptr cinfo, JpgErrorMgr *err,
                         jpeg_progress_mgr *progress, Kez_DBuffer buffer,
                         Tcl_Interp *interp, const char *varName,
                         int dctMethod, JpgOutcome *outcomePtr,
                         int *widthPtr, int *heightPtr)
{
    // Volatile because it is assigned after setjmp and read after a longjmp; otherwise its value
    // there would be indeterminate and a half-read picture could leak or a stale pointer be freed.
    Kez_PictureRec *volatile picture = nullptr;
    *outcomePtr = JPG_ERROR;
    // Every libjpeg error and every Fail arrives here. The outcome is still JPG_ERROR, as JPG_OK
    // is stored after the last library call. cinfo is not destroyed here: the caller does that for
    // all outcomes.
    if (setjmp(err->jmp)) {
        if (picture != nullptr) {
            Kez_FreePicture(picture);
        }
        return nullptr;
    }
    jpeg_create_decompress(cinfo);
    SetSource(cinfo, buffer, interp, varName);
    jpeg_read_header(cinfo, TRUE);
    if (!KezFmtSidesOk(cinfo->image_width, cinfo->image_height)) {
        Fail((j_common_ptr)cinfo, "bad JPEG image size");
    }
    // Decoding parameters can be changed only between jpeg_read_header, which sets their defaults,
    // and jpeg_start_decompress.
    cinfo->dct_method = (dctMethod == KEZ_JPG_DCT_FAST)    ? JDCT_IFAST
                        : (dctMethod == KEZ_JPG_DCT_FLOAT) ? JDCT_FLOAT
                                                           : JDCT_ISLOW;
    // Colour rows arrive as the pictures' own blue, green, red, alpha words.
    bool direct = (cinfo->out_color_space == JCS_RGB);
    // Other colour spaces, such as grey and CMYK, keep libjpeg's choice and are converted sample
    // by sample in the row loop.
    if (direct) {
        cinfo->out_color_space = JCS_EXT_BGRA;
    }
    // Gives the output size ahead of jpeg_start_decompress, so that the budget is checked before
    // libjpeg allocates for the image.
    jpeg_calc_output_dimensions(cinfo);
    int width = (int)cinfo->output_width, height = (int)cinfo->output_height;
    // A Huffman-coded block needs a bit at least for its 64 pixels (those
    // of the fullest-sampled component cover the picture); arithmetic
    // coding has no such floor, and neither has the fill after data cut
    // short: that is bounded by the bytes present.
    KezFmtBudget budget;
    KezFmtBudgetInit(&budget, Kez_DBuffer_Length(buffer));
    uint64_t bytes = KezFmtPictureBytes(width, height);
    uint64_t needed = KezFmtInputNeeded(bytes, KEZ_FMT_K_JPEG, 8);
    if (!KezFmtBudgetTake(&budget, bytes, cinfo->arith_code ? bytes : 0,
                          needed)) {
        char text[200];
        snprintf(text, sizeof(text),
                 "short file: expected at least %llu bytes for a %d x %d "
                 "JPEG image",
                 (unsigned long long)needed, width, height);
        // A least file size would mean nothing for arithmetic coding, so the message speaks of the
        // limit instead.
        if (cinfo->arith_code) {
            snprintf(text, sizeof(text),
                     "short file: a %d x %d arithmetic-coded JPEG image is "
                     "past the decoding limit",
                     width, height);
        }
        Fail((j_common_ptr)cinfo, text);
    }
    // Whole-image buffers (progressive coefficients, two bytes a sample)
    // get as much as the picture may have.
    uint64_t memory = 2 * std::max(KezFmtFixedBudget(), bytes) +
                      ((uint64_t)16 << 20);
    // With a picture of 100 MiB that exceeds the fixed budget, this is 2 * 100 + 16 = 216 MiB. The
    // cap at LONG_MAX is needed where long has 32 bits, as the cast could otherwise go negative.
    // It must be set before jpeg_start_decompress, which requests the whole-image arrays.
    cinfo->mem->max_memory_to_use =
        (long)std::min<uint64_t>(memory, (uint64_t)LONG_MAX);
    // Installed before jpeg_start_decompress because a progressive file may have all its scans
    // read inside that call.
    progress->progress_monitor = JpgProgress;
    cinfo->progress = progress;
    jpeg_start_decompress(cinfo);
    if (!KezFmtSidesOk(cinfo->output_width, cinfo->output_height)) {
        Fail((j_common_ptr)cinfo, "bad JPEG image size");
    }
    // 4 for direct rows, 1 for grey and 4 for CMYK. A direct read therefore never takes the grey
    // flag below, even when its colours are all grey.
    int n = cinfo->output_components;
    // The component count travels back in the width slot, as the caller, which knows the file
    // name, words the message.
    if (!direct && n != 1 && n != 3 && n != 4) {
        *outcomePtr = JPG_COMPONENTS;
        *widthPtr = n;
        jpeg_abort_decompress(cinfo);
        return nullptr;
    }
    picture = Kez_CreatePictureOrNull(width, height);
    // The decompressor is left in mid-image here; the caller's destroy call releases what it
    // holds.
    if (picture == nullptr) {
        *outcomePtr = JPG_MEMORY;
        *widthPtr = width;
        *heightPtr = height;
        return nullptr;
    }
    JSAMPARRAY row = nullptr;
    if (!direct) {
        // One row of samples, not pixels: a CMYK image 640 wide needs 2560. It belongs to the
        // image pool, so it is gone after jpeg_finish_decompress.
        row = (*cinfo->mem->alloc_sarray)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                          (JDIMENSION)(width * n), 1);
    }
    // An Adobe marker means inverted CMYK samples.
    bool inverted = cinfo->saw_Adobe_marker;
    // jpeg_read_scanlines advances output_scanline, so y must be taken before the call. The source
    // never suspends, so each call delivers its row and the loop moves on.
    while (cinfo->output_scanline < cinfo->output_height) {
        int y = (int)cinfo->output_scanline;
        Kez_Pixel *dp = Kez_PictureRow(picture, y);
        // libjpeg writes straight into the picture's row, alpha included, so there is nothing left
        // to convert. This depends on Kez_Pixel being four bytes in the order blue, green, red,
        // alpha.
        if (direct) {
            JSAMPROW rows1[1] = {(JSAMPROW)dp};
            jpeg_read_scanlines(cinfo, rows1, 1);
            continue;
        }
        jpeg_read_scanlines(cinfo, row, 1);
        const JSAMPLE *sp = row[0];
        for (int x = 0; x < width; x++, dp++, sp += n) {
            if (n == 1) {
                dp->Red = dp->Green = dp->Blue = sp[0];
            } else if (n == 3) {
                dp->Red = sp[0], dp->Green = sp[1], dp->Blue = sp[2];
            } else {
                unsigned int k = sp[3];
                unsigned int c[3] = {sp[0], sp[1], sp[2]};
                unsigned char out[3];
                for (int i = 0; i < 3; i++) {
                    // Both forms give the same colour for the same ink. Inverted samples of 200
                    // with k 128 give 200 * 128 / 255 = 100; plain samples of 55 with k 127 give
                    // (255 - 55) * (255 - 127) / 255, also 100. The products stay within 65025, so
                    // they cannot overflow.
                    out[i] = (unsigned char)(inverted
                                                 ? c[i] * k / 255
                                                 : (255 - c[i]) * (255 - k) /
                                                       255);
                }
                dp->Red = out[0], dp->Green = out[1], dp->Blue = out[2];
            }
            dp->Alpha = 0xFF;
        }
    }
    // Can still fail, in which case the jump frees the finished picture. The flags are therefore
    // set after it.
    jpeg_finish_decompress(cinfo);
    if (n == 1) {
        picture->flags |= KEZ_PIC_GREYSCALE;
    }
    // Holds without any multiplying, because every pixel's alpha is 0xFF. The uninitialized flag
    // goes only now that all rows are filled.
    picture->flags |= KEZ_PIC_PREMULT_COLORS;
    picture->flags &= ~KEZ_PIC_UNINITIALIZED;
    *outcomePtr = JPG_OK;
    return picture;
}

// libjpeg fills area, and each full block is appended to buffer. As with the source, pub must be
// first for the casts. The buffer is the caller's and is not freed here.
struct JpgDest {
    jpeg_destination_mgr pub;
    Kez_DBuffer buffer;
    JOCTET *area;
};

constexpr size_t destAreaSize = 4096;

// Called from jpeg_start_compress. The area comes from the image pool, which lasts until
// jpeg_finish_compress has called JpgTermDestination.
void JpgInitDestination(j_compress_ptr cinfo)
{
    JpgDest *dest = (JpgDest *)cinfo->dest;
    dest->area = (JOCTET *)(*cinfo->mem->alloc_small)(
        (j_common_ptr)cinfo, JPOOL_IMAGE, destAreaSize);
    dest->pub.next_output_byte = dest->area;
    dest->pub.free_in_buffer = destAreaSize;
}

// libjpeg calls this when the area is full, and by its contract the whole area is written whatever
// free_in_buffer says. A failed append leaves through error_exit, so blocks appended earlier stay
// in the buffer after an error.
boolean JpgEmptyOutputBuffer(j_compress_ptr cinfo)
{
    JpgDest *dest = (JpgDest *)cinfo->dest;
    if (!Kez_DBuffer_AppendData(dest->buffer, dest->area, destAreaSize)) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
    dest->pub.next_output_byte = dest->area;
    dest->pub.free_in_buffer = destAreaSize;
    return TRUE;
}

void JpgTermDestination(j_compress_ptr cinfo)
{
    JpgDest *dest = (JpgDest *)cinfo->dest;
    // The last, partly filled block: with 4000 of 4096 bytes free, 96 are appended. A count of 0
    // means that there is nothing left to write.
    size_t n = destAreaSize - dest->pub.free_in_buffer;
    if (n > 0 && !Kez_DBuffer_AppendData(dest->buffer, dest->area, n)) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
}

// Encodes PICTURE (unmultiplied, opaque); ROW has a grey row's room.  0, or
// 1 after a libjpeg error.  The jump point is set here.
int WriteJpgImage(j_compress_ptr cinfo, JpgErrorMgr *err, Kez_Picture picture,
                  Kez_DBuffer buffer, const KezJpgExportSwitches *sw,
                  JSAMPLE *row)
{
    // Nothing is released here: the picture and row belong to the caller, which also destroys
    // cinfo after either result.
    if (setjmp(err->jmp)) {
        return 1;
    }
    jpeg_create_compress(cinfo);
    JpgDest *dest = (JpgDest *)(*cinfo->mem->alloc_small)(
        (j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(JpgDest));
    dest->pub.init_destination = JpgInitDestination;
    dest->pub.empty_output_buffer = JpgEmptyOutputBuffer;
    dest->pub.term_destination = JpgTermDestination;
    dest->buffer = buffer;
    cinfo->dest = &dest->pub;
    cinfo->image_width = (JDIMENSION)picture->width;
    cinfo->image_height = (JDIMENSION)picture->height;
    // Relies on the caller having classified the picture, since a grey file keeps the red sample
    // alone.
    bool grey = (picture->flags & KEZ_PIC_GREYSCALE) != 0;
    if (grey) {
        cinfo->in_color_space = JCS_GRAYSCALE;
        cinfo->input_components = 1;
    } else {
        // The same samples as RGB triples, taken from the words directly.
        cinfo->in_color_space = JCS_EXT_BGRX;
        cinfo->input_components = 4;
    }
    // Picks the file's colour space from in_color_space, so that has to be set before. It also
    // resets the other parameters, so quality, progression and smoothing must come after.
    jpeg_set_defaults(cinfo);
    // TRUE keeps the quantization values within the 8 bits that baseline JPEG allows, even at low
    // quality.
    jpeg_set_quality(cinfo, sw->quality, TRUE);
    if (sw->flags & KEZ_JPG_PROGRESSIVE) {
        jpeg_simple_progression(cinfo);
    }
    if (sw->smoothing > 0) {
        cinfo->smoothing_factor = sw->smoothing;
    }
    jpeg_start_compress(cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the next
    // picture row.
    while (cinfo->next_scanline < cinfo->image_height) {
        Kez_Pixel *p = Kez_PictureRow(picture, cinfo->next_scanline);
        JSAMPROW rows[1] = {(JSAMPROW)p};
        if (grey) {
            for (int x = 0; x < picture->width; x++) {
                // In a grey picture red, green and blue are equal, so one of them is enough. The
                // row is reused for each line, as libjpeg has taken the samples by the time the
                // call returns.
                row[x] = p[x].Red;
            }
            rows[0] = row;
        }
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return 0;
}

} // namespace

int IsJpg(Kez_DBuffer buffer)
{
    return IsJpgProc(buffer);
}

// Reads the JPEG file in BUFFER into a chain of one picture, storing the
// EXIF tags in the array VAROBJPTR names (when given).  NULL with a
// message otherwise.  Sets the error code to the outcome.
Kez_Chain *JpgToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer, Tcl_Obj *varObjPtr, int dctMethod)
{
    // cinfo, err and progress live on this frame, not in ReadJpgImage, so they remain valid after
    // that function has returned and until the destroy call.
    jpeg_decompress_struct cinfo;
    memset(&cinfo, 0, sizeof(cinfo));
    JpgErrorMgr err;
    InitErrorMgr(&err, "error reading \"", name);
    cinfo.err = &err.pub;
    jpeg_progress_mgr progress;
    memset(&progress, 0, sizeof(progress));
    JpgOutcome outcome;
    // Their meaning depends on the outcome: width and height for JPG_MEMORY, the component count
    // in a for JPG_COMPONENTS, unused otherwise.
    int a = 0, b = 0;
    Kez_Picture picture = ReadJpgImage(
        &cinfo, &err, &progress, buffer, interp,
        (varObjPtr != nullptr) ? Tcl_GetString(varObjPtr) : nullptr,
        dctMethod, &outcome, &a, &b);
    int numWarnings = (int)err.pub.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    Kez_Chain *chain = nullptr;
    switch (outcome) {
    case JPG_OK:
        // The message holds the prefix followed by any warning text, so with no warnings it is the
        // prefix alone; the count tells the two apart.
        KezFmtSetWarnings(interp, numWarnings, "JPG_READ_WARNINGS",
                          Tcl_DStringValue(&err.message));
        chain = Kez_Chain_Create();
        Kez_Chain_Append(chain, picture);
        break;
    case JPG_ERROR:
        // Moves the text into the result and leaves the string empty, so freeing it again below
        // does no harm.
        Tcl_DStringResult(interp, &err.message);
        break;
    case JPG_MEMORY:
        Kez_PictureMemoryError(interp, a, b);
        break;
    case JPG_COMPONENTS:
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("\"%s\": don't know how to handle JPEG "
                                       "image with %d output components.",
                                       name, a));
        break;
    }
    Tcl_DStringFree(&err.message);
    return chain;
}

// Appends PICTURE as a JPEG file to BUFFER.  0, or 1 with the message in
// the result.
int PictureToJpg(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 KezJpgExportSwitches *sw)
{
    Kez_Picture work = nullptr;
    // Must run before the flags are tested here and in WriteJpgImage. It works on the caller's
    // picture, while the blending below is done on a separate copy.
    Kez_ClassifyPicture(picture);
    // JPEG has no alpha, so a picture with partly transparent pixels is first laid over the
    // background colour.
    if (picture->flags & KEZ_PIC_BLEND) {
        work = Kez_CreatePictureOrNull(picture->width, picture->height);
        if (work == nullptr) {
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return 1;
        }
        Kez_BlankPicture(work, sw->bg);
        if (!KezFmtComposite(work, picture)) {
            Kez_FreePicture(work);
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return 1;
        }
    }
    // An opaque picture's colours are the same premultiplied or not.
    Kez_Picture source = (work != nullptr) ? work : picture;
    if (work != nullptr) {
        Kez_UnmultiplyColors(source);
        // The copy needs its own classification: a grey picture over a red background, for
        // example, is no longer grey.
        Kez_ClassifyPicture(source);
    }
    // Allocated outside WriteJpgImage, so that a jump there cannot lose it. One byte a pixel
    // suffices, as only grey rows pass through it.
    JSAMPLE *row = (JSAMPLE *)Kez_Malloc((size_t)source->width);
    if (row == nullptr) {
        if (work != nullptr) {
            Kez_FreePicture(work);
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "error writing jpg: not enough memory for a row", -1));
        return 1;
    }
    jpeg_compress_struct cinfo;
    memset(&cinfo, 0, sizeof(cinfo));
    JpgErrorMgr err;
    InitErrorMgr(&err, "error writing jpg: ", nullptr);
    cinfo.err = &err.pub;
    int result = WriteJpgImage(&cinfo, &err, source, buffer, sw, row);
    int numWarnings = (int)err.pub.num_warnings;
    // Reached after success and failure alike, and valid even if creation failed, because cinfo
    // was zeroed.
    jpeg_destroy_compress(&cinfo);
    Kez_Free(row);
    if (work != nullptr) {
        Kez_FreePicture(work);
    }
    if (result != 0) {
        Tcl_DStringResult(interp, &err.message);
    } else {
        KezFmtSetWarnings(interp, numWarnings, "JPG_WRITE_WARNINGS",
                          Tcl_DStringValue(&err.message));
    }
    Tcl_DStringFree(&err.message);
    return result;
}

namespace {

// The reader for callers that give no switches: EXIF tags are not stored, and the accurate integer
// DCT is used.
Kez_Chain *ReadJpg(Tcl_Interp *interp, const char *fileName,
                   Kez_DBuffer buffer)
{
    return JpgToPicture(interp, fileName, buffer, nullptr, KEZ_JPG_DCT_SLOW);
}

// The values in force before any switch is parsed: best quality, no smoothing, not progressive.
// All bits set in the background make it opaque white in any byte order.
void ExportDefaults(KezJpgExportSwitches *sw, int index)
{
    memset(sw, 0, sizeof(*sw));
    sw->quality = 100;
    sw->bg.u32 = 0xFFFFFFFF;
    sw->index = index;
}

// Returns the file as base64 text, or null with the message that PictureToJpg left in the
// interpreter. The buffer is only an intermediate and is freed either way.
Tcl_Obj *WriteJpg(Tcl_Interp *interp, Kez_Picture picture)
{
    KezJpgExportSwitches sw;
    ExportDefaults(&sw, 0);
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_Obj *objPtr = nullptr;
    if (PictureToJpg(interp, picture, &buffer, &sw) == 0) {
        objPtr = KezFmtBase64(interp, &buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

int ParsePercent(ClientData, Tcl_Interp *interp, const char *,
                 Tcl_Obj *objPtr, char *record, int offset, int)
{
    double value;
    // The null interpreter keeps Tcl's own message out, so text that is no number and a number out
    // of range get the same error. The negated test also refuses a NaN. Accepted values round to
    // the nearest integer: 74.5 is stored as 75 and 0.4 as 0.
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, &value) != TCL_OK ||
        !(value >= 0.0 && value <= 100.0)) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad percent value \"%s\" should be "
                                       "between 0 and 100.",
                                       Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    *(int *)(record + offset) = (int)(value + 0.5);
    return TCL_OK;
}

// Only the full lower-case words match, not abbreviations. On an error the record keeps its
// earlier value.
int ParseDct(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
             char *record, int offset, int)
{
    const char *s = Tcl_GetString(objPtr);
    int *methodPtr = (int *)(record + offset);
    if (strcmp(s, "fast") == 0) {
        *methodPtr = KEZ_JPG_DCT_FAST;
    } else if (strcmp(s, "slow") == 0) {
        *methodPtr = KEZ_JPG_DCT_SLOW;
    } else if (strcmp(s, "float") == 0) {
        *methodPtr = KEZ_JPG_DCT_FLOAT;
    } else {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad DCT method \"%s\" should be  "
                                       "fast, slow, or float.",
                                       s));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Kez_SwitchCustom percentSwitch = {ParsePercent, nullptr, nullptr, nullptr};
Kez_SwitchCustom dctSwitch = {ParseDct, nullptr, nullptr, nullptr};

// Filled by offset through importSpecs, so a field's type has to suit its switch: ParseDct stores
// an int. A switch that is not given leaves its field zero, and a null tagsObjPtr means that no
// EXIF tags are read.
struct JpgImportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Tcl_Obj *tagsObjPtr;
    int dct;
};

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(JpgImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-dct", "method", nullptr,
     offsetof(JpgImportSwitches, dct), 0, 0, &dctSwitch},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(JpgImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-tags", "varName", nullptr,
     offsetof(JpgImportSwitches, tagsObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Offsets refer to KezJpgExportSwitches. Both percent switches share one parser and so the range 0
// to 100, while -progressive takes no value and sets the bit that WriteJpgImage tests.
Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(KezJpgExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "varName", nullptr,
     offsetof(KezJpgExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezJpgExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(KezJpgExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-quality", "percent", nullptr,
     offsetof(KezJpgExportSwitches, quality), 0, 0, &percentSwitch},
    {KEZ_SWITCH_CUSTOM, "-smooth", "percent", nullptr,
     offsetof(KezJpgExportSwitches, smoothing), 0, 0, &percentSwitch},
    {KEZ_SWITCH_BITMASK, "-progressive", "", nullptr,
     offsetof(KezJpgExportSwitches, flags), 0, KEZ_JPG_PROGRESSIVE, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// RECORD is the JpgImportSwitches that ImportJpg hands to KezFmtImport along with this function.
Kez_Chain *DecodeJpg(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer,
                     void *record)
{
    JpgImportSwitches *sw = (JpgImportSwitches *)record;
    return JpgToPicture(interp, name, buffer, sw->tagsObjPtr, sw->dct);
}

Kez_Chain *ImportJpg(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    JpgImportSwitches switches = {};
    return KezFmtImport(interp, objc, objv, fileNamePtr, importSpecs,
                        &switches, IsJpgProc, DecodeJpg);
}

int EncodeJpg(Tcl_Interp *interp, Kez_Chain *, Kez_Picture picture,
              Kez_DBuffer buffer, void *record)
{
    KezJpgExportSwitches *sw = (KezJpgExportSwitches *)record;
    // A quality of 0, which is also what 0.4 rounds to, is encoded at 100, so 1 is the lowest
    // quality that takes effect.
    if (sw->quality == 0 || sw->quality > 100) {
        sw->quality = 100;
    }
    if (sw->smoothing > 100) {
        sw->smoothing = 100;
    }
    return PictureToJpg(interp, picture, buffer, sw);
}

int ExportJpg(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    KezJpgExportSwitches sw;
    // Done before the switches are parsed, so that given ones replace the defaults; INDEX holds
    // unless -index is given.
    ExportDefaults(&sw, index);
    return KezFmtExport(interp, chain, objc, objv, exportSpecs, &sw,
                        &sw.index, nullptr, 0, KEZ_FMT_FLAG_STYLE, EncodeJpg);
}

} // namespace

extern "C" int Kez_PictureJpgInit(Tcl_Interp *interp)
{
    // The final 1 asks for exactly version 3.0 of both packages. They are required before this
    // package is provided, so if either is missing, neither the package nor the format is
    // announced.
    if (Tcl_PkgRequire(interp, "kez_tcl", "3.0", 1) == nullptr ||
        Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_jpg", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "jpg", IsJpgProc, ReadJpg,
                                     WriteJpg, ImportJpg, ExportJpg);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PictureJpgSafeInit(Tcl_Interp *interp)
{
    return Kez_PictureJpgInit(interp);
}
