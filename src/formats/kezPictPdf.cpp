// kezPictPdf.cpp --
//
// The PDF picture format (package kez_picture_pdf): one picture written as
// a one-page PDF 1.4 document by a small object writer of its own (the
// pixels as an ASCII85 image, transparency as a soft mask), and PDF
// documents read, one picture per page, through the outside PostScript
// interpreter as PostScript is (kezPictGs.cpp).

#include <string.h>
#include <time.h>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezPs.h"

namespace {

#define PDF_ALPHA 0x2

struct PdfExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int flags;
    Kez_Pixel bg;
    Tcl_Obj *commentsObjPtr;
    int index;
};

Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_BITMASK, "-alpha", "", nullptr,
     offsetof(PdfExportSwitches, flags), 0, PDF_ALPHA, nullptr},
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(PdfExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "varName", nullptr,
     offsetof(PdfExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(PdfExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_LISTOBJ, "-comments", "{key value...}", nullptr,
     offsetof(PdfExportSwitches, commentsObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(PdfExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The document under way: its text and where each object starts.
struct PdfWriter {
    Kez_Ps ps;
    int numObjects;
    size_t offsets[12];     // By object number, 1 to 11.
};

size_t Offset(PdfWriter *w)
{
    return Kez_DBuffer_Length(Kez_Ps_GetDBuffer(w->ps));
}

void StartObject(PdfWriter *w, int number)
{
    w->offsets[number] = Offset(w);
}

// Appends the ASCII85 text of N BYTES with its end marker into *LENGTHPTR
// bytes.  False when memory runs out (the text is as large as the pixels a
// script chose).
bool AppendAscii85(PdfWriter *w, const unsigned char *bytes, size_t n,
                   size_t *lengthPtr)
{
    size_t start = Offset(w);
    if (!Kez_DBuffer_AppendBase85(Kez_Ps_GetDBuffer(w->ps), bytes, n)) {
        return false;
    }
    Kez_Ps_Append(w->ps, "~>");
    *lengthPtr = Offset(w) - start;
    return true;
}

// Appends an image object NUMBER of WIDTH x HEIGHT samples in SPACE, with
// its stream's length in object NUMBER + 1 and the soft mask SMASK (0 for
// none; -1 for the soft mask itself).  False when memory runs out.
bool AppendImage(PdfWriter *w, int number, int width, int height,
                 const char *space, int smask, const unsigned char *samples,
                 size_t n)
{
    StartObject(w, number);
    Kez_Ps_Format(w->ps,
                  "%d 0 obj\n  <<\n    /Type /XObject\n    /Subtype /Image\n"
                  "    /Width %d\n    /Height %d\n    /ColorSpace /%s\n"
                  "    /BitsPerComponent 8\n    /Filter /ASCII85Decode\n",
                  number, width, height, space);
    if (smask > 0) {
        Kez_Ps_Format(w->ps, "    /SMask %d 0 R\n", smask);
    }
    if (smask >= 0) {
        Kez_Ps_Append(w->ps, "    /Name /Im1\n");
    }
    Kez_Ps_Format(w->ps, "    /Length %d 0 R\n  >>\nstream\n", number + 1);
    size_t length;
    if (!AppendAscii85(w, samples, n, &length)) {
        return false;
    }
    Kez_Ps_Append(w->ps, "\nendstream\nendobj\n");
    StartObject(w, number + 1);
    Kez_Ps_Format(w->ps, "%d 0 obj\n  %lu\nendobj\n", number + 1,
                  (unsigned long)length);
    return true;
}

// Writes PICTURE as a PDF document.  0, or 1 with a message.
int PictureToPdf(Tcl_Interp *interp, Kez_Picture picture, PdfWriter *w,
                 PdfExportSwitches *sw)
{
    bool keepAlpha = (sw->flags & PDF_ALPHA) != 0;
    Kez_Picture work = KezFmtFlatPicture(interp, picture, sw->bg, keepAlpha);
    if (work == nullptr) {
        return 1;
    }
    Kez_Ps ps = w->ps;
    Kez_Ps_Append(ps, "%PDF-1.4\n");
    KezFmtAppendComments(ps, sw->commentsObjPtr);
    time_t now = time(nullptr);
    struct tm tm;
    char date[64];
    if (gmtime_r(&now, &tm) == nullptr ||
        strftime(date, sizeof(date), "D:%Y%m%d%H%M%SZ", &tm) == 0) {
        strcpy(date, "D:19700101000000Z");
    }
    StartObject(w, 1);
    Kez_Ps_Format(ps, "%d 0 obj\n  <<\n    /Type /Catalog\n    /Pages %d 0 R\n"
                      "  >>\nendobj\n",
                  1, 3);
    StartObject(w, 2);
    Kez_Ps_Format(ps, "%d 0 obj\n  <<\n    /CreationDate (%s)\n"
                      "    /Producer (KEZ ",
                  2, date);
    const char *version = Tcl_GetVar(interp, "kez_version", TCL_GLOBAL_ONLY);
    Kez_Ps_AppendEscaped(ps, (version != nullptr) ? version : "???", -1);
    Kez_Ps_Append(ps, " Picture)\n  >>\nendobj\n");
    StartObject(w, 3);
    Kez_Ps_Format(ps, "%d 0 obj\n  <<\n    /Type /Pages\n    /Kids [ %d 0 R ]\n"
                      "    /Count 1\n  >>\nendobj\n",
                  3, 4);
    // The page is the picture's size: a box one point smaller would cut
    // off its last row and column.
    int width = work->width, height = work->height;
    StartObject(w, 4);
    Kez_Ps_Format(ps, "%d 0 obj\n  <<\n    /Type /Page\n    /Parent %d 0 R\n"
                      "    /Resources %d 0 R\n    /MediaBox [ 0 0 %d %d ]\n"
                      "    /Contents %d 0 R\n  >>\nendobj\n",
                  4, 3, 5, width, height, 6);
    StartObject(w, 5);
    Kez_Ps_Format(ps, "%d 0 obj\n  <<\n    /ProcSet [ /PDF /ImageC /ImageB ]\n"
                      "    /XObject << /Im1 %d 0 R >>\n  >>\nendobj\n",
                  5, 8);
    StartObject(w, 6);
    Kez_Ps_Format(ps, "%d 0 obj\n  <<\n    /Length %d 0 R\n  >>\nstream\n", 6,
                  7);
    size_t contentStart = Offset(w);
    Kez_Ps_Format(ps, " q\n   1 0 0 1 0 0 cm\n   %d 0 0 %d 0 0 cm\n"
                      "   /Im1 Do\n Q\n",
                  width, height);
    size_t contentLength = Offset(w) - contentStart;
    Kez_Ps_Append(ps, "endstream\nendobj\n");
    StartObject(w, 7);
    Kez_Ps_Format(ps, "%d 0 obj\n  %lu\nendobj\n", 7,
                  (unsigned long)contentLength);

    bool grey = (work->flags & KEZ_PIC_GREYSCALE) != 0;
    bool mask = (work->flags & (KEZ_PIC_BLEND | KEZ_PIC_MASK)) != 0;
    size_t numPixels = (size_t)width * height;
    unsigned char *samples =
        (unsigned char *)Kez_Malloc(numPixels * (grey ? 1 : 3));
    bool ok = samples != nullptr;
    unsigned char *dp = samples;
    for (int y = 0; ok && y < height; y++) {
        const Kez_Pixel *sp = Kez_PictureRow(work, y);
        for (int x = 0; x < width; x++) {
            *dp++ = sp[x].Red;
            if (!grey) {
                *dp++ = sp[x].Green;
                *dp++ = sp[x].Blue;
            }
        }
    }
    ok = ok && AppendImage(w, 8, width, height,
                           grey ? "DeviceGray" : "DeviceRGB", mask ? 10 : 0,
                           samples, (size_t)(dp - samples));
    w->numObjects = 9;
    if (ok && mask) {
        dp = samples;
        for (int y = 0; y < height; y++) {
            const Kez_Pixel *sp = Kez_PictureRow(work, y);
            for (int x = 0; x < width; x++) {
                *dp++ = sp[x].Alpha;
            }
        }
        ok = AppendImage(w, 10, width, height, "DeviceGray", -1, samples,
                         numPixels);
        w->numObjects = 11;
    }
    Kez_Free(samples);
    if (work != picture) {
        Kez_FreePicture(work);
    }
    if (!ok) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                  "the PDF image", -1));
        return 1;
    }

    size_t xref = Offset(w);
    Kez_Ps_Format(ps, "xref\n0 %d\n0000000000 65535 f \n", w->numObjects + 1);
    for (int i = 1; i <= w->numObjects; i++) {
        Kez_Ps_Format(ps, "%010lu 00000 n \n", (unsigned long)w->offsets[i]);
    }
    Kez_Ps_Format(ps, "trailer\n  <<\n    /Size %d\n    /Root %d 0 R\n"
                      "    /Info %d 0 R\n  >>\nstartxref\n%lu\n%%%%EOF\n",
                  w->numObjects + 1, 1, 2, (unsigned long)xref);
    return 0;
}

// Writes PICTURE with the switches SW; the document is in the writer's
// buffer.  0, or 1 with a message.
int WriteDocument(Tcl_Interp *interp, Kez_Picture picture,
                  PdfExportSwitches *sw, Kez_PageSetup *setupPtr,
                  PdfWriter *w)
{
    memset(setupPtr, 0, sizeof(*setupPtr));
    memset(w, 0, sizeof(*w));
    w->ps = Kez_Ps_Create(interp, setupPtr);
    w->numObjects = 9;
    return PictureToPdf(interp, picture, w, sw);
}

Kez_Chain *ReadPdf(Tcl_Interp *interp, const char *, Kez_DBuffer buffer)
{
    KezPsImportSwitches sw = {};
    sw.crop = 1;
    Kez_DBuffer_Rewind(buffer);
    return PsToPicture(interp, buffer, &sw);
}

Tcl_Obj *WritePdf(Tcl_Interp *interp, Kez_Picture picture)
{
    PdfExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    Kez_PageSetup setup;
    PdfWriter w;
    Tcl_Obj *objPtr = nullptr;
    if (WriteDocument(interp, picture, &sw, &setup, &w) == 0) {
        objPtr = KezFmtBase64(interp, Kez_Ps_GetDBuffer(w.ps));
    }
    Kez_Ps_Free(w.ps);
    return objPtr;
}

Kez_Chain *ImportPdf(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    return KezPsImport(interp, objc, objv, fileNamePtr);
}

// The first picture is written unless -index says otherwise; -data sets
// the variable and leaves the document's bytes as the result too.
int ExportPdf(Tcl_Interp *interp, int, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    PdfExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    int result = TCL_ERROR;
    if (Kez_ParseSwitches(interp, exportSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        Kez_Picture picture =
            KezFmtExportPicture(interp, sw.dataObjPtr, sw.fileObjPtr, chain,
                                sw.index, KEZ_FMT_PAGE_STYLE);
        if (picture != nullptr) {
            Kez_PageSetup setup;
            PdfWriter w;
            if (WriteDocument(interp, picture, &sw, &setup, &w) != 0) {
                KezFmtCantConvert(interp, objv[2]);
            } else {
                Kez_DBuffer buffer = Kez_Ps_GetDBuffer(w.ps);
                result = KezFmtDeliverOutput(interp, sw.dataObjPtr,
                                             sw.fileObjPtr, buffer);
                if (result == TCL_OK && sw.dataObjPtr != nullptr) {
                    Tcl_SetObjResult(interp,
                                     Kez_DBuffer_ByteArrayObj(buffer));
                }
            }
            Kez_Ps_Free(w.ps);
        }
    }
    Kez_FreeSwitches(exportSpecs, &sw, 0);
    return result;
}

} // namespace

int IsPdf(Kez_DBuffer buffer)
{
    return Kez_DBuffer_Length(buffer) >= 4 &&
           memcmp(Kez_DBuffer_Bytes(buffer), "%PDF", 4) == 0;
}

extern "C" int Kez_PicturePdfInit(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_pdf", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "pdf", IsPdf, ReadPdf, WritePdf,
                                     ImportPdf, ExportPdf);
}

// Safe interpreters get the same format: files go through the shared
// buffer loader and writer, and no program runs in them (the pipeline
// builder refuses), so reading fails there.
extern "C" int Kez_PicturePdfSafeInit(Tcl_Interp *interp)
{
    return Kez_PicturePdfInit(interp);
}
