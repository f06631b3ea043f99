// kezPictPng.cpp --
//
// The PNG picture format (package kez_picture_png): PNG files read and
// written through libpng on memory buffers, with text chunks from the
// export's -comments.  libpng leaves errors by longjmp, so the functions
// that hold its jump point keep only plain data on their frames.

#include <algorithm>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "kez.h"
#include "kezPictFmt.h"

namespace {

// The messages of one read or write, libpng's error pointer.
struct PngMessages {
    Tcl_DString errors;
    Tcl_DString warnings;
    int numErrors;
    int numWarnings;
};

void PngErrorProc(png_structp png, png_const_charp message)
{
    PngMessages *m = (PngMessages *)png_get_error_ptr(png);
    Tcl_DStringAppend(&m->errors, message, -1);
    m->numErrors++;
    // libpng's own handler would print the message before jumping.
    png_longjmp(png, 1);
}

void PngWarningProc(png_structp png, png_const_charp message)
{
    PngMessages *m = (PngMessages *)png_get_error_ptr(png);
    if (Tcl_DStringLength(&m->warnings) > 0) {
        Tcl_DStringAppend(&m->warnings, "\n", 1);
    }
    Tcl_DStringAppend(&m->warnings, message, -1);
    m->numWarnings++;
}

// libpng reads exactly what it asks for: a short buffer is an error
// rather than bytes nobody wrote.
void PngReadFromBuffer(png_structp png, png_bytep out, png_size_t n)
{
    Kez_DBuffer buffer = (Kez_DBuffer)png_get_io_ptr(png);
    size_t left = Kez_DBuffer_BytesLeft(buffer);
    if (n > left) {
        Kez_DBuffer_SetCursor(buffer, Kez_DBuffer_Length(buffer));
        png_error(png, "Read Error");
    }
    memcpy(out, Kez_DBuffer_Pointer(buffer), n);
    Kez_DBuffer_IncrCursor(buffer, n);
}

void PngWriteToBuffer(png_structp png, png_bytep bytes, png_size_t n)
{
    Kez_DBuffer buffer = (Kez_DBuffer)png_get_io_ptr(png);
    if (!Kez_DBuffer_AppendData(buffer, bytes, n)) {
        png_error(png, "not enough memory for the PNG output");
    }
}

void PngFlush(png_structp)
{
}

void InitMessages(PngMessages *m, const char *prefix, const char *name)
{
    Tcl_DStringInit(&m->errors);
    Tcl_DStringInit(&m->warnings);
    Tcl_DStringAppend(&m->errors, prefix, -1);
    if (name != nullptr) {
        Tcl_DStringAppend(&m->errors, name, -1);
        Tcl_DStringAppend(&m->errors, "\": ", -1);
    }
    m->numErrors = m->numWarnings = 0;
}

void FreeMessages(PngMessages *m)
{
    Tcl_DStringFree(&m->errors);
    Tcl_DStringFree(&m->warnings);
}

// Decodes the image of PNG (jump point set here) into a new picture.  NULL
// on a libpng error, or with *MEMFAILEDPTR set when the picture's memory
// ran out.  Nothing here may have a destructor.
Kez_Picture ReadPngImage(png_structp png, png_infop info, Kez_DBuffer buffer,
                         int *memFailedPtr, int *widthPtr, int *heightPtr)
{
    Kez_PictureRec *volatile picture = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        if (picture != nullptr) {
            Kez_FreePicture(picture);
        }
        return nullptr;
    }
    // Sides outside the pictures' range never reach the picture maker.
    png_set_user_limits(png, KEZ_PIC_MAX_SIZE, KEZ_PIC_MAX_SIZE);
    png_set_read_fn(png, buffer, PngReadFromBuffer);
    // The chunks' CRCs already guard the compressed bytes.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // libpng takes (and clears) a chunk's whole buffer before reading its
    // bytes, whatever length the file claims: the chunks the picture does
    // not use are skipped instead, and no other may be longer than the
    // file (text inflating to 8 MB at most).
    static const png_byte unused[] =
        "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0pCAL\0sCAL\0eXIf\0hIST\0bKGD\0"
        "cHRM\0gAMA\0sBIT\0sRGB\0oFFs\0pHYs\0tIME";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused,
                                (int)(sizeof(unused) / 5));
    png_set_chunk_malloc_max(
        png, std::max<png_alloc_size_t>(Kez_DBuffer_Length(buffer) + 1,
                                        8000000));
    png_read_info(png, info);
    png_uint_32 width, height;
    int depth, colorType, interlace;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace,
                 nullptr, nullptr);
    if (!KezFmtSidesOk(width, height)) {
        png_error(png, "Invalid IHDR data");
    }
    // The rows inflate from the IDAT bytes: a file cannot hold more pixels
    // of its depth than deflate's densest coding gives for its length.
    KezFmtBudget budget;
    KezFmtBudgetInit(&budget, Kez_DBuffer_Length(buffer));
    uint64_t bytes = KezFmtPictureBytes(width, height);
    unsigned bits = (unsigned)depth * png_get_channels(png, info);
    uint64_t needed = KezFmtInputNeeded(bytes, KEZ_FMT_K_DEFLATE, bits);
    if (!KezFmtBudgetTake(&budget, bytes, 0, needed)) {
        char message[200];
        snprintf(message, sizeof(message),
                 "short file: expected at least %llu bytes for a %u x %u "
                 "PNG image",
                 (unsigned long long)needed, (unsigned)width,
                 (unsigned)height);
        png_error(png, message);
    }
    bool grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 ||
                 png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Every row arrives as the pictures' own blue, green, red, alpha words.
    png_set_strip_16(png);
    png_set_expand(png);
    if (grey) {
        png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t)width * 4) {
        png_error(png, "unexpected PNG row layout");
    }
    picture = Kez_CreatePictureOrNull((int)width, (int)height);
    if (picture == nullptr) {
        *memFailedPtr = 1;
        *widthPtr = (int)width;
        *heightPtr = (int)height;
        return nullptr;
    }
    // Interlaced passes each add their pixels to the rows already read.
    for (int pass = 0; pass < passes; pass++) {
        for (png_uint_32 y = 0; y < height; y++) {
            png_read_row(png, (png_bytep)Kez_PictureRow(picture, y), nullptr);
        }
    }
    png_read_end(png, nullptr);
    if (grey) {
        picture->flags |= KEZ_PIC_GREYSCALE;
    }
    if (alpha) {
        Kez_PremultiplyColors(picture);
        Kez_ClassifyPicture(picture);
    } else {
        picture->flags |= KEZ_PIC_PREMULT_COLORS;
    }
    picture->flags &= ~KEZ_PIC_UNINITIALIZED;
    return picture;
}

int IsPngProc(Kez_DBuffer buffer)
{
    static const unsigned char signature[4] = {0x89, 'P', 'N', 'G'};
    return Kez_DBuffer_Length(buffer) > 4 &&
           Kez_DBuffer_BytesLeft(buffer) >= 4 &&
           memcmp(Kez_DBuffer_Pointer(buffer), signature, 4) == 0;
}

// The row layouts PNG takes from a picture.
enum PngLayout { PNG_LAYOUT_GREY, PNG_LAYOUT_GREY_ALPHA, PNG_LAYOUT_DIRECT };

// Encodes PICTURE (unmultiplied) with PNG, whose jump point is set here;
// ROW has room for a grey-alpha row.  0 on success, 1 on a libpng error.
int WritePngImage(png_structp png, png_infop info, Kez_Picture picture,
                  Kez_DBuffer buffer, png_textp texts, int numTexts,
                  unsigned char *row)
{
    if (setjmp(png_jmpbuf(png))) {
        return 1;
    }
    png_set_write_fn(png, buffer, PngWriteToBuffer, PngFlush);
    png_set_compression_level(png, 9);
    bool alpha = (picture->flags & KEZ_PIC_BLEND) != 0;
    int colorType = (picture->flags & KEZ_PIC_GREYSCALE) ? PNG_COLOR_TYPE_GRAY
                                                         : PNG_COLOR_TYPE_RGB;
    if (alpha) {
        colorType |= PNG_COLOR_MASK_ALPHA;
    }
    png_set_IHDR(png, info, picture->width, picture->height, 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (numTexts > 0) {
        png_set_text(png, info, texts, numTexts);
    }
    png_write_info(png, info);
    png_set_packing(png);
    PngLayout layout = PNG_LAYOUT_DIRECT;
    if (colorType == PNG_COLOR_TYPE_GRAY) {
        layout = PNG_LAYOUT_GREY;
    } else if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        layout = PNG_LAYOUT_GREY_ALPHA;
    } else {
        // Colour rows go out straight from the picture's words.
        png_set_bgr(png);
        if (!alpha) {
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        }
    }
    for (int y = 0; y < picture->height; y++) {
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        if (layout == PNG_LAYOUT_DIRECT) {
            png_write_row(png, (png_bytep)p);
            continue;
        }
        unsigned char *q = row;
        for (int x = 0; x < picture->width; x++) {
            *q++ = p[x].Red;
            if (layout == PNG_LAYOUT_GREY_ALPHA) {
                *q++ = p[x].Alpha;
            }
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return 0;
}

// The "-comments" list as Latin-1 key and text pairs; a last key without
// a text is dropped.
void CommentPairs(Tcl_Obj *listObjPtr, std::vector<std::string> *strings)
{
    int objc;
    Tcl_Obj **objv;
    if (listObjPtr == nullptr ||
        Tcl_ListObjGetElements(nullptr, listObjPtr, &objc, &objv) != TCL_OK) {
        return;
    }
    Tcl_Encoding latin1 = Tcl_GetEncoding(nullptr, "iso8859-1");
    // A last key without its string is dropped; every pair is kept.
    for (int i = 0; i < (objc & ~1); i++) {
        Tcl_DString ds;
        Tcl_UtfToExternalDString(latin1, Tcl_GetString(objv[i]), -1, &ds);
        strings->emplace_back(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
        Tcl_DStringFree(&ds);
    }
    Tcl_FreeEncoding(latin1);
}

} // namespace

int IsPng(Kez_DBuffer buffer)
{
    return IsPngProc(buffer);
}

// Reads the PNG file in BUFFER into a chain of one picture, or NULL with a
// message ("error reading \"NAME\": ...").  Sets the error code to the
// outcome.
Kez_Chain *PngToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer)
{
    PngMessages m;
    InitMessages(&m, "error reading \"", name);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m,
                                             PngErrorProc, PngWarningProc);
    if (png == nullptr) {
        FreeMessages(&m);
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        FreeMessages(&m);
        return nullptr;
    }
    Kez_DBuffer_Rewind(buffer);
    int memFailed = 0, width = 0, height = 0;
    Kez_Picture picture =
        ReadPngImage(png, info, buffer, &memFailed, &width, &height);
    png_destroy_read_struct(&png, &info, nullptr);
    KezFmtSetWarnings(interp, m.numWarnings, "PNG_READ_WARNINGS",
                      Tcl_DStringValue(&m.warnings));
    if (memFailed) {
        Kez_PictureMemoryError(interp, width, height);
    } else if (m.numErrors > 0) {
        Tcl_DStringResult(interp, &m.errors);
    }
    FreeMessages(&m);
    if (picture == nullptr) {
        return nullptr;
    }
    Kez_Chain *chain = Kez_Chain_Create();
    Kez_Chain_Append(chain, picture);
    return chain;
}

// Appends PICTURE as a PNG file to BUFFER, with a text chunk per key and
// text pair of COMMENTSOBJPTR.  0, or 1 with the message in the result.
int PictureToPng(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 Tcl_Obj *commentsObjPtr)
{
    Kez_Picture copy = nullptr;
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        copy = Kez_ClonePictureOrNull(picture);
        if (copy == nullptr) {
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return 1;
        }
        Kez_UnmultiplyColors(copy);
        picture = copy;
    }
    Kez_ClassifyPicture(picture);
    std::vector<std::string> strings;
    CommentPairs(commentsObjPtr, &strings);
    std::vector<png_text> texts(strings.size() / 2);
    for (size_t i = 0; i < texts.size(); i++) {
        memset(&texts[i], 0, sizeof(png_text));
        texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[i].key = (png_charp)strings[2 * i].c_str();
        texts[i].text = (png_charp)strings[2 * i + 1].c_str();
        texts[i].text_length = strings[2 * i + 1].size();
    }
    unsigned char *row = (unsigned char *)Kez_Malloc((size_t)picture->width * 2);
    if (row == nullptr) {
        if (copy != nullptr) {
            Kez_FreePicture(copy);
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "error writing PNG output: not enough memory for a row", -1));
        return 1;
    }
    PngMessages m;
    InitMessages(&m, "error writing PNG output: ", nullptr);
    int result = 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m,
                                              PngErrorProc, PngWarningProc);
    png_infop info = (png != nullptr) ? png_create_info_struct(png) : nullptr;
    bool created = (info != nullptr);
    if (created) {
        result = WritePngImage(png, info, picture, buffer, texts.data(),
                               (int)texts.size(), row);
    }
    if (png != nullptr) {
        png_destroy_write_struct(&png, &info);
    }
    Kez_Free(row);
    if (copy != nullptr) {
        Kez_FreePicture(copy);
    }
    if (!created) {
        FreeMessages(&m);
        return 1;
    }
    KezFmtSetWarnings(interp, m.numWarnings, "PNG_WRITE_WARNINGS",
                      Tcl_DStringValue(&m.warnings));
    if (m.numErrors > 0) {
        Tcl_DStringResult(interp, &m.errors);
        result = 1;
    }
    FreeMessages(&m);
    return result;
}

namespace {

Kez_Chain *ReadPng(Tcl_Interp *interp, const char *fileName,
                   Kez_DBuffer buffer)
{
    return PngToPicture(interp, fileName, buffer);
}

Tcl_Obj *WritePng(Tcl_Interp *interp, Kez_Picture picture)
{
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_Obj *objPtr = nullptr;
    if (PictureToPng(interp, picture, &buffer, nullptr) == 0) {
        objPtr = KezFmtBase64(interp, &buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(KezFmtImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezFmtImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

struct PngExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Tcl_Obj *commentsObjPtr;
    int index;
};

Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(PngExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(PngExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_LISTOBJ, "-comments", "{key string...}", nullptr,
     offsetof(PngExportSwitches, commentsObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(PngExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Chain *DecodePng(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer,
                     void *)
{
    return PngToPicture(interp, name, buffer);
}

Kez_Chain *ImportPng(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    KezFmtImportSwitches switches = {};
    return KezFmtImport(interp, objc, objv, fileNamePtr, importSpecs,
                        &switches, IsPngProc, DecodePng);
}

int EncodePng(Tcl_Interp *interp, Kez_Chain *, Kez_Picture picture,
              Kez_DBuffer buffer, void *record)
{
    PngExportSwitches *sw = (PngExportSwitches *)record;
    return PictureToPng(interp, picture, buffer, sw->commentsObjPtr);
}

int ExportPng(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    PngExportSwitches switches = {};
    switches.index = index;
    return KezFmtExport(interp, chain, objc, objv, exportSpecs, &switches,
                        &switches.index, nullptr, 0, KEZ_FMT_FLAG_STYLE,
                        EncodePng);
}

} // namespace

extern "C" int Kez_PicturePngInit(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tcl", "3.0", 1) == nullptr ||
        Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_png", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "png", IsPngProc, ReadPng,
                                     WritePng, ImportPng, ExportPng);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PicturePngSafeInit(Tcl_Interp *interp)
{
    return Kez_PicturePngInit(interp);
}
