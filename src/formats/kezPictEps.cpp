// kezPictEps.cpp --
//
// The PostScript picture format (package kez_picture_ps): one picture
// written as an Encapsulated PostScript page through the PostScript
// buffer, and PostScript documents read, one picture per page, through the
// outside interpreter (kezPictGs.cpp).

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezPs.h"

// Paper sides and pads reach the 16-bit bounding box.
#define PS_MAX_DISTANCE 32767

namespace {

// Turns a picture into one page of EPS text and hands PostScript input on to the importer. The
// three writing entries, for an object, for a script's export command and for a caller's own
// buffer, each fill this record with defaults, create a PostScript buffer on its page setup and go
// through WriteDocument. That function fits the picture to the paper first, since the header and
// the coordinate setup written next depend on the fit, and then draws the flattened pixels.
// Reading adds little here beyond the "%!PS" test and a rewind. The package entry at the end
// registers these functions as the "ps" format.
struct KezPsExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Kez_Pixel bg;
    Kez_PageSetup setup;
    int index;
};

// Leaves the message in the interpreter and returns TCL_ERROR, so a parser can reject a distance
// with a single return statement.
int TooFar(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad distance \"%s\": must be at "
                                           "most 32767 points",
                                           Tcl_GetString(objPtr)));
    return TCL_ERROR;
}

// Switch parser for one paper side. The value goes into the record at OFFSET after both checks
// have passed, so a rejected switch leaves the default in place. 32767 itself is accepted and
// 32768 is refused.
int ParsePica(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
              char *record, int offset, int)
{
    int value;
    if (Kez_Ps_GetPicaFromObj(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (value > PS_MAX_DISTANCE) {
        return TooFar(interp, objPtr);
    }
    *(int *)(record + offset) = value;
    return TCL_OK;
}

// Same scheme as ParsePica for a pair of sides. Each side is checked by itself, not their sum:
// 20000 and 20000 pass here, and whether such pads fit the paper is settled later in
// WriteDocument.
int ParsePad(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
             char *record, int offset, int)
{
    Kez_Pad pad;
    if (Kez_Ps_GetPadFromObj(interp, objPtr, &pad) != TCL_OK) {
        return TCL_ERROR;
    }
    if (pad.side1 > PS_MAX_DISTANCE || pad.side2 > PS_MAX_DISTANCE) {
        return TooFar(interp, objPtr);
    }
    *(Kez_Pad *)(record + offset) = pad;
    return TCL_OK;
}

Kez_SwitchCustom picaSwitch = {ParsePica, nullptr, nullptr, nullptr};
Kez_SwitchCustom padSwitch = {ParsePad, nullptr, nullptr, nullptr};

// The page setup is nested in the switch record, while a switch entry holds one offset from the
// record's start. The macro therefore adds the setup's place in the record to the field's place in
// the setup.
#define SETUP(f) (offsetof(KezPsExportSwitches, setup) + offsetof(Kez_PageSetup, f))

// Each entry ties a switch to the field its value lands in. The four bitmask switches share the
// setup's flags word, each with its own bit, so they can be combined in any order. The table is
// used for parsing and again for freeing in ExportPs, so both calls must be given the same record
// type.
Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(KezPsExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(KezPsExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezPsExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-center", "", nullptr, SETUP(flags), 0,
     KEZ_PS_CENTER, nullptr},
    {KEZ_SWITCH_BITMASK, "-greyscale", "", nullptr, SETUP(flags), 0,
     KEZ_PS_GREYSCALE, nullptr},
    {KEZ_SWITCH_BITMASK, "-landscape", "", nullptr, SETUP(flags), 0,
     KEZ_PS_LANDSCAPE, nullptr},
    {KEZ_SWITCH_INT_POS, "-level", "pslevel", nullptr, SETUP(level), 0, 0,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-maxpect", "", nullptr, SETUP(flags), 0,
     KEZ_PS_MAXPECT, nullptr},
    {KEZ_SWITCH_CUSTOM, "-padx", "pad", nullptr, SETUP(xPad), 0, 0,
     &padSwitch},
    {KEZ_SWITCH_CUSTOM, "-pady", "pad", nullptr, SETUP(yPad), 0, 0,
     &padSwitch},
    {KEZ_SWITCH_CUSTOM, "-paperheight", "pica", nullptr,
     SETUP(reqPaperHeight), 0, 0, &picaSwitch},
    {KEZ_SWITCH_CUSTOM, "-paperwidth", "pica", nullptr, SETUP(reqPaperWidth),
     0, 0, &picaSwitch},
    {KEZ_SWITCH_LISTOBJ, "-comments", "{key value...}", nullptr,
     SETUP(comments), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(KezPsExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Letter paper with one-inch margins, language level 1.
void DefaultSetup(Kez_PageSetup *setupPtr)
{
    // Clearing comes first because the fields not set below, among them flags, comments and the
    // computed box, must start at zero. With these defaults a picture has 612 - 144 = 468 by 792 -
    // 144 = 648 points to lie in.
    memset(setupPtr, 0, sizeof(*setupPtr));
    setupPtr->reqPaperWidth = 612;
    setupPtr->reqPaperHeight = 792;
    setupPtr->xPad.side1 = setupPtr->xPad.side2 = 72;
    setupPtr->yPad.side1 = setupPtr->yPad.side2 = 72;
    setupPtr->level = 1;
}

} // namespace

// Appends the "% key: value" lines of the list COMMENTS (NULL allowed),
// each on one line; a last key without a value is dropped.
void KezFmtAppendComments(Kez_Ps ps, Tcl_Obj *comments)
{
    Tcl_Obj **objv;
    int objc;
    // No interpreter is passed to the list call, so a malformed list writes no comment lines and
    // leaves no error message; the export goes on without them.
    if (comments == nullptr ||
        Tcl_ListObjGetElements(nullptr, comments, &objc, &objv) != TCL_OK) {
        return;
    }
    // The test on i + 1 keeps the value's index inside the list. With three elements, i = 0 writes
    // a line, and i = 2 stops the loop because 3 < 3 is false.
    for (int i = 0; i + 1 < objc; i += 2) {
        Kez_Ps_Append(ps, "% ");
        Kez_Ps_AppendComment(ps, Tcl_GetString(objv[i]));
        Kez_Ps_Append(ps, ": ");
        Kez_Ps_AppendComment(ps, Tcl_GetString(objv[i + 1]));
        Kez_Ps_Append(ps, "\n");
    }
}

namespace {

// Writes the header and the setup of the page that shows PICTURE.
void PostScriptPreamble(Tcl_Interp *interp, Kez_Picture picture,
                        KezPsExportSwitches *sw, Kez_Ps ps)
{
    Kez_PageSetup *setupPtr = &sw->setup;
    int paperHeight = setupPtr->paperHeight;
    // Kez_Ps_Append gets its text as it should appear, while Kez_Ps_Format reads "%%" as one
    // percent sign. That is why the same kind of header line starts with two signs in one call and
    // four in the other.
    Kez_Ps_Append(ps, "%!PS-Adobe-3.0 EPSF-3.0\n");
    // The placed box holds its last column and row: the box's upper
    // corner lies one point past them, or a crop to it loses them.
    Kez_Ps_Format(ps, "%%%%BoundingBox: %d %d %d %d\n", setupPtr->left,
                  paperHeight - setupPtr->top - 1, setupPtr->right + 1,
                  paperHeight - setupPtr->bottom);
    Kez_Ps_Append(ps, "%%Pages: 0\n");
    // The variable may be unset, which gives NULL, and a script can set it to any text, so it goes
    // through the comment call like the user's own comments.
    const char *version = Tcl_GetVar(interp, "kez_version", TCL_GLOBAL_ONLY);
    Kez_Ps_Append(ps, "%%Creator: (KEZ ");
    Kez_Ps_AppendComment(ps, (version != nullptr) ? version : "???");
    Kez_Ps_Append(ps, " Picture)\n");
    time_t now = time(nullptr);
    char date[64];
    if (ctime_r(&now, date) == nullptr) {
        strcpy(date, "???");
    }
    date[strcspn(date, "\n")] = '\0';
    Kez_Ps_Format(ps, "%%%%CreationDate: (%s)\n", date);
    Kez_Ps_Append(ps, "%%DocumentData: Clean7Bit\n");
    bool landscape = (setupPtr->flags & KEZ_PS_LANDSCAPE) != 0;
    Kez_Ps_Append(ps, landscape ? "%%Orientation: Landscape\n"
                                : "%%Orientation: Portrait\n");
    KezFmtAppendComments(ps, setupPtr->comments);
    Kez_Ps_Append(ps, "%%BeginProlog\n%%EndProlog\n%%BeginSetup\ngsave\n");
    Kez_Ps_Append(ps, "% Transform coordinate system to use X11 coordinates\n"
                      "% 1. Flip y-axis over by reversing the scale,\n"
                      "1 -1 scale\n"
                      "% 2. Translate the origin to the other side of the "
                      "page,\n"
                      "%    making the origin the upper left corner\n");
    // The translate comes after the flip, so it is measured in flipped units and has to be
    // negative. On paper 792 points high, y = 0 lands at 792, the upper edge, and y = 792 lands at
    // 0.
    Kez_Ps_Format(ps, "0 %d translate\n\n", -paperHeight);
    Kez_Ps_Append(ps, "% User defined page layout\n\n% Set color level\n");
    // With y now growing downward, the box's "bottom" is its smaller y and so its upper edge on
    // paper. A 100-point box with bottom 72 and top 171 starts here at 72, and its bounding box
    // above runs from 792 - 171 - 1 = 620 to 792 - 72 = 720.
    Kez_Ps_Format(ps, "%% Set origin\n%d %d translate\n\n", setupPtr->left,
                  setupPtr->bottom);
    // The rotation sends a point (x, y) to (y, -x), which would put the picture above the origin.
    // Shifting down first by the scaled width brings it back: at width 200 and scale 0.5, the
    // right edge, x = 100, ends at 0 and the left edge at 100. The shift uses the scaled width
    // because the scale operator is written after it.
    if (landscape) {
        Kez_Ps_Format(ps, "%% Landscape orientation\n0 %g translate\n"
                          "-90 rotate\n",
                      (double)picture->width * setupPtr->scale);
    }
    if (setupPtr->scale != 1.0f) {
        Kez_Ps_Append(ps, "\n% Setting picture scale factor\n");
        Kez_Ps_Format(ps, " %g %g scale\n", (double)setupPtr->scale,
                      (double)setupPtr->scale);
    }
    Kez_Ps_Append(ps, "\n%%EndSetup\n\n");
}

// Writes the page: PICTURE clipped to its size, then the trailer.  0, or 1
// with a message.
int PictureToPs(Tcl_Interp *interp, Kez_Picture picture, Kez_Ps ps,
                KezPsExportSwitches *sw)
{
    // The flattening call may return the picture it was given or a new one. The copy belongs to
    // this function and is freed below; the caller's picture must not be, hence the comparison
    // there.
    Kez_Picture work = KezFmtFlatPicture(interp, picture, sw->bg, false);
    if (work == nullptr) {
        return 1;
    }
    Kez_Ps_Rectangle(ps, 0, 0, work->width, work->height);
    Kez_Ps_Append(ps, "gsave clip\n\n");
    Kez_Ps_DrawPicture(ps, work, 0.0, 0.0);
    Kez_Ps_Append(ps, "\n% Unset clipping\ngrestore\n\n");
    // This last grestore closes the gsave that the preamble wrote in its setup section; the one
    // before it closed the clipping. The two functions must keep these pairs balanced.
    Kez_Ps_Append(ps, "showpage\n%%Trailer\ngrestore\n%%EOF\n");
    if (work != picture) {
        Kez_FreePicture(work);
    }
    return 0;
}

// The EPS text of PICTURE with the switches SW into PS.  0, or 1 with a
// message.
int WriteDocument(Tcl_Interp *interp, Kez_Picture picture,
                  KezPsExportSwitches *sw, Kez_Ps ps)
{
    // This has to run before the preamble, which reads the paper height, the box sides and the
    // scale; DefaultSetup leaves those at zero and no switch sets them. A result of zero means no
    // usable scale: paper 100 points wide with the default pads of 72 + 72 = 144 has no room left.
    if (Kez_Ps_ComputeBoundingBox(&sw->setup, picture->width,
                                  picture->height) == 0.0f) {
        const Kez_PageSetup *s = &sw->setup;
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "paper of %d x %d points leaves no room inside its pads of "
            "%d x %d points", s->paperWidth, s->paperHeight,
            s->xPad.side1 + s->xPad.side2, s->yPad.side1 + s->yPad.side2));
        return 1;
    }
    PostScriptPreamble(interp, picture, sw, ps);
    // If this fails, the preamble is already in PS. The callers then drop the buffer's text
    // instead of passing it on.
    return PictureToPs(interp, picture, ps, sw);
}

// Reads from the start of BUFFER whatever its current position, with cropping switched on and the
// other import settings at zero. The file name is not used.
Kez_Chain *ReadPs(Tcl_Interp *interp, const char *, Kez_DBuffer buffer)
{
    KezPsImportSwitches sw = {};
    sw.crop = 1;
    Kez_DBuffer_Rewind(buffer);
    return PsToPicture(interp, buffer, &sw);
}

// Writes with the defaults on a white background, as no switches reach this path. Returns NULL
// when the document can't be written; the PostScript buffer is freed either way, after the text
// has been made into an object.
Tcl_Obj *WritePs(Tcl_Interp *interp, Kez_Picture picture)
{
    KezPsExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    DefaultSetup(&sw.setup);
    Kez_Ps ps = Kez_Ps_Create(interp, &sw.setup);
    Tcl_Obj *objPtr = nullptr;
    if (WriteDocument(interp, picture, &sw, ps) == 0) {
        objPtr = Kez_DBuffer_StringObj(Kez_Ps_GetDBuffer(ps));
    }
    Kez_Ps_Free(ps);
    return objPtr;
}

Kez_Chain *ImportPs(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                    const char **fileNamePtr)
{
    return KezPsImport(interp, objc, objv, fileNamePtr);
}

// OBJV holds the whole command: its first three words are skipped and the third is used in the
// error message, so OBJC must be at least 3. INDEX is stored before parsing, which lets an -index
// switch override it.
int ExportPs(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
             Tcl_Obj *const *objv)
{
    KezPsExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    DefaultSetup(&sw.setup);
    sw.index = index;
    // Starting from failure means that a bad switch, a missing picture or a failed conversion
    // needs no assignment; the delivery call alone can change the result.
    int result = TCL_ERROR;
    if (Kez_ParseSwitches(interp, exportSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        Kez_Picture picture =
            KezFmtExportPicture(interp, sw.dataObjPtr, sw.fileObjPtr, chain,
                                sw.index, KEZ_FMT_PAGE_STYLE);
        if (picture != nullptr) {
            Kez_Ps ps = Kez_Ps_Create(interp, &sw.setup);
            if (WriteDocument(interp, picture, &sw, ps) != 0) {
                KezFmtCantConvert(interp, objv[2]);
            } else {
                result = KezFmtDeliverText(interp, sw.dataObjPtr,
                                           sw.fileObjPtr,
                                           Kez_Ps_GetDBuffer(ps));
            }
            Kez_Ps_Free(ps);
        }
    }
    // Reached on every path, also after a failed parse, since switches read before the bad one may
    // already have stored values in the record.
    Kez_FreeSwitches(exportSpecs, &sw, 0);
    return result;
}

} // namespace

// Writes PICTURE as EPS of language level LEVEL into the caller's BUFFER, with default paper and
// white background. An empty buffer takes over the text, and one with content gets it added at the
// end. Returns 0, or 1 with a message; when the document itself fails, BUFFER is left untouched.
int PictureToEps(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 int level)
{
    KezPsExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    DefaultSetup(&sw.setup);
    sw.setup.level = level;
    Kez_Ps ps = Kez_Ps_Create(interp, &sw.setup);
    int result = WriteDocument(interp, picture, &sw, ps);
    if (result == 0 && Kez_DBuffer_Length(buffer) == 0) {
        // The text moves over whole: it is as large as the picture's
        // pixels twice over.
        Kez_DBuffer_Free(buffer);
        *buffer = ps->dbuffer;
        // Both structures now point at the same bytes. Resetting the old one leaves BUFFER as
        // their single owner, so that Kez_Ps_Free below doesn't release text the caller still
        // holds.
        Kez_DBuffer_Init(&ps->dbuffer);
    } else if (result == 0 &&
               !Kez_DBuffer_Concat(buffer, Kez_Ps_GetDBuffer(ps))) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                  "the EPS text", -1));
        result = 1;
    }
    Kez_Ps_Free(ps);
    return result;
}

// The length test comes first so that the comparison never reads past a short buffer. The mark
// must sit at the very first byte: text with a blank line before "%!PS" is not recognized.
int IsPs(Kez_DBuffer buffer)
{
    return Kez_DBuffer_Length(buffer) >= 4 &&
           memcmp(Kez_DBuffer_Bytes(buffer), "%!PS", 4) == 0;
}

extern "C" int Kez_PicturePsInit(Tcl_Interp *interp)
{
    // The last argument asks for exactly version 3.0 of kez_tk, not a later compatible one. The
    // format is registered only once both package calls have succeeded.
    if (Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_ps", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "ps", IsPs, ReadPs, WritePs,
                                     ImportPs, ExportPs);
}

// Safe interpreters get the same format: files go through the shared
// buffer loader and writer, and no program runs in them (the pipeline
// builder refuses), so reading fails there.
extern "C" int Kez_PicturePsSafeInit(Tcl_Interp *interp)
{
    return Kez_PicturePsInit(interp);
}
