/*
 * kezGrPs.cpp --
 *
 *	Encapsulated PostScript of a plotting widget: the graph's page setup
 *	and its "postscript" operation.  The output lays the graph out again
 *	at the page size with text measured from font metric files, writes the
 *	header, copies the graph prologue from the script library, and asks
 *	every component to print itself in drawing order.
 */

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kez.h"
#include "kezUtil.h"
#include "kezGraph.h"
#include "kezGrAxis.h"
#include "kezOp.h"
#include "kezPs.h"

namespace {

#define PS_OFF(f) ((int)offsetof(Kez_PageSetup, f))
// A NODEF row does not apply its default text: without an option database value the field keeps
// what Kez_CreatePageSetup stored, which is the centre flag, level 1 and zeros. A new default for
// such a row has to be set there as well.
#define NODEF KEZ_OPT_F_DONT_SET_DEFAULT
#define NULLOK KEZ_OPT_F_NULL_OK
#define END_ROW {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}

// The page's width and height reach the graph's 16-bit plot rectangle.
const int MAX_PAGE_SIDE = 32767;

// Stores the distance only after the checks have passed, so a refused value leaves the field as it
// was. Paper sizes use the same procedure without client data and skip the upper limit.
int ObjToPicaProc(ClientData clientData, Tcl_Interp *interp, Tk_Window,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    int value;
    if (Kez_Ps_GetPicaFromObj(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    // Client data marks the graph's own -width and -height.
    if (clientData != nullptr && value > MAX_PAGE_SIDE) {
        Tcl_AppendResult(interp, "bad distance \"", Tcl_GetString(objPtr),
                         "\": must be at most 32767 points", (char *)nullptr);
        return TCL_ERROR;
    }
    *reinterpret_cast<int *>(record + offset) = value;
    return TCL_OK;
}

// Returns the stored whole number. The spelling the script used is not kept, so a distance given
// as 8.5i reads back as a plain number.
Tcl_Obj *PicaToObjProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    return Tcl_NewIntObj(*reinterpret_cast<int *>(record + offset));
}

// Parses into a local pad first, so that a bad value does not leave the record half changed.
int ObjToPad(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
             char *record, int offset, int)
{
    Kez_Pad pad;
    if (Kez_Ps_GetPadFromObj(interp, objPtr, &pad) != TCL_OK) {
        return TCL_ERROR;
    }
    *reinterpret_cast<Kez_Pad *>(record + offset) = pad;
    return TCL_OK;
}

// Gives a list of two numbers even when both sides are equal. The list takes over the two new
// objects, so they need no release here.
Tcl_Obj *PadToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                  int offset, int)
{
    auto *padPtr = reinterpret_cast<Kez_Pad *>(record + offset);
    Tcl_Obj *objv[2] = {Tcl_NewIntObj(padPtr->side1),
                        Tcl_NewIntObj(padPtr->side2)};
    return Tcl_NewListObj(2, objv);
}

// Only the address counts: as client data it is non-null, which is how ObjToPicaProc tells the
// graph's -width and -height from the paper sizes. The value is never read.
int sizeMark;
Kez_CustomOption picaOption = {ObjToPicaProc, PicaToObjProc, nullptr,
                               nullptr};
Kez_CustomOption sizeOption = {ObjToPicaProc, PicaToObjProc, nullptr,
                               &sizeMark};
Kez_CustomOption padOption = {ObjToPad, PadToObj, nullptr, nullptr};

// The on/off options share the flags field, each with its own mask as client data, so setting one
// leaves the others alone. A -width or -height of 0 means that OutputOp takes the size from the
// graph. The pads and paper sizes have no NODEF and do start from the text given here.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BITMASK, "-center", "center", "Center", "yes", PS_OFF(flags),
     NODEF, KEZ_OPT_MASK(KEZ_PS_CENTER)},
    {KEZ_OPT_STRING, "-colormap", "colorMap", "ColorMap", nullptr,
     PS_OFF(colorVarName), NULLOK, nullptr},
    {KEZ_OPT_LISTOBJ, "-comments", "comments", "Comments", "",
     PS_OFF(comments), NULLOK, nullptr},
    {KEZ_OPT_BITMASK, "-decorations", "decorations", "Decorations", "no",
     PS_OFF(flags), NODEF, KEZ_OPT_MASK(KEZ_PS_DECORATIONS)},
    {KEZ_OPT_STRING, "-fontmap", "fontMap", "FontMap", nullptr,
     PS_OFF(fontVarName), NULLOK, nullptr},
    {KEZ_OPT_BITMASK, "-footer", "footer", "Footer", "no", PS_OFF(flags),
     NODEF, KEZ_OPT_MASK(KEZ_PS_FOOTER)},
    {KEZ_OPT_BITMASK, "-greyscale", "greyscale", "Greyscale", "no",
     PS_OFF(flags), NODEF, KEZ_OPT_MASK(KEZ_PS_GREYSCALE)},
    {KEZ_OPT_CUSTOM, "-height", "height", "Height", "0", PS_OFF(reqHeight),
     NODEF, &sizeOption},
    {KEZ_OPT_BITMASK, "-landscape", "landscape", "Landscape", "no",
     PS_OFF(flags), NODEF, KEZ_OPT_MASK(KEZ_PS_LANDSCAPE)},
    {KEZ_OPT_INT_POS, "-level", "level", "Level", "1", PS_OFF(level), NODEF,
     nullptr},
    {KEZ_OPT_CUSTOM, "-padx", "padX", "PadX", "1.0i", PS_OFF(xPad), 0,
     &padOption},
    {KEZ_OPT_CUSTOM, "-pady", "padY", "PadY", "1.0i", PS_OFF(yPad), 0,
     &padOption},
    {KEZ_OPT_CUSTOM, "-paperheight", "paperHeight", "PaperHeight", "11.0i",
     PS_OFF(reqPaperHeight), 0, &picaOption},
    {KEZ_OPT_CUSTOM, "-paperwidth", "paperWidth", "PaperWidth", "8.5i",
     PS_OFF(reqPaperWidth), 0, &picaOption},
    {KEZ_OPT_CUSTOM, "-width", "width", "Width", "0", PS_OFF(reqWidth), NODEF,
     &sizeOption},
    END_ROW,
};

// Common signature of the operations. psOps stores them cast to Kez_Op and Kez_PostScriptOp casts
// them back before the call, so a new operation must match this type exactly.
typedef int (PsOpProc)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv);

int CgetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin, configSpecs,
                                     (char *)graphPtr->pageSetup, objv[3], 0);
}

// Three words list the options, four describe one, and more set values. Setting values only
// changes the page setup record; no redraw is asked for, since the graph on the screen is not laid
// out from it.
int ConfigureOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    char *record = (char *)graphPtr->pageSetup;
    if (objc == 3) {
        return Kez_ConfigureInfoFromObj(interp, graphPtr->tkwin, configSpecs,
                                        record, nullptr, 0);
    }
    if (objc == 4) {
        return Kez_ConfigureInfoFromObj(interp, graphPtr->tkwin, configSpecs,
                                        record, objv[3], 0);
    }
    return Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, configSpecs,
                                      objc - 3, objv + 3, record,
                                      KEZ_OPT_OBJV_ONLY);
}

// TEXT for a header comment: line breaks cannot end the comment early.
std::string OneLine(const char *text)
{
    std::string s(text != nullptr ? text : "");
    for (char &c : s) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return s;
}

std::string DateString()
{
    time_t ticks = time(nullptr);
    char buffer[64];
    struct tm tmBuf;
    if (localtime_r(&ticks, &tmBuf) == nullptr ||
        asctime_r(&tmBuf, buffer) == nullptr) {
        return "???";
    }
    std::string date(buffer);
    // asctime_r ends its text with a newline, which would break the header comment and the footer
    // string the date goes into.
    while (!date.empty() && (date.back() == '\n' || date.back() == '\r')) {
        date.pop_back();
    }
    return date;
}

// Writes the structured comments at the top of the output. Text that comes from outside passes
// through OneLine or had its line breaks removed by the caller. In the formatted calls each
// percent sign is doubled, so "%%%%" prints "%%"; the plain appends print theirs as they stand.
void PrintHeader(Kez_Graph *graphPtr, Kez_Ps ps, const char *title,
                 const std::string &date, const std::string &version)
{
    Kez_PageSetup *setupPtr = graphPtr->pageSetup;
    int h = setupPtr->paperHeight;
    Kez_Ps_Append(ps, "%!PS-Adobe-3.0 EPSF-3.0\n");
    // The box fields count down from the top of the paper, while PostScript counts up from the
    // bottom, so both are taken from the paper height. The field named bottom is the edge nearer
    // the top of the page: with height 792, bottom 92 and top 700 the box runs from y 92 to y 700.
    Kez_Ps_Format(ps, "%%%%BoundingBox: %d %d %d %d\n", setupPtr->left,
                  h - setupPtr->top, setupPtr->right, h - setupPtr->bottom);
    Kez_Ps_Append(ps, "%%Pages: 1\n");
    Kez_Ps_Format(ps, "%%%%Creator: (KEZ %s %s)\n", version.c_str(),
                  OneLine(Tk_Class(graphPtr->tkwin)).c_str());
    Kez_Ps_Format(ps, "%%%%CreationDate: (%s)\n", date.c_str());
    Kez_Ps_Format(ps, "%%%%Title: (%s)\n", OneLine(title).c_str());
    Kez_Ps_Append(ps, "%%DocumentData: Clean7Bit\n");
    Kez_Ps_Append(ps, (setupPtr->flags & KEZ_PS_LANDSCAPE)
                          ? "%%Orientation: Landscape\n"
                          : "%%Orientation: Portrait\n");
    Kez_Ps_Append(ps, "%%DocumentNeededResources: font Helvetica Courier\n");
    if (setupPtr->comments != nullptr) {
        Tcl_Obj **words;
        int numWords;
        if (Tcl_ListObjGetElements(nullptr, setupPtr->comments, &numWords,
                                   &words) == TCL_OK) {
            // The list is read as key and value pairs, each printed as "% key: value". A last word
            // without a partner is left out: five words give two lines. A value that is not a list
            // prints nothing.
            for (int i = 0; i + 1 < numWords; i += 2) {
                Kez_Ps_Format(ps, "%% %s: %s\n",
                              OneLine(Tcl_GetString(words[i])).c_str(),
                              OneLine(Tcl_GetString(words[i + 1])).c_str());
            }
        }
    }
    Kez_Ps_Append(ps, "%%EndComments\n\n");
}

// Writes three lines of text at the lower left of the page. It has to come before PrintSetup: the
// positions 30, 20 and 10 count up from the bottom of the paper and would mean something else once
// the y-axis is flipped.
void PrintFooter(Kez_Ps ps, const char *title, const std::string &date)
{
    const char *user = getenv("LOGNAME");
    Kez_Ps_Append(ps, "8 /Helvetica SetFont\n10 30 moveto\n(Date: ");
    // Escaped because the text lands inside a parenthesised PostScript string, where an unbalanced
    // parenthesis or a backslash would change how the rest is read.
    Kez_Ps_AppendEscaped(ps, date.c_str(), -1);
    Kez_Ps_Append(ps, ") show\n10 20 moveto\n(File: ");
    Kez_Ps_AppendEscaped(ps, title, -1);
    Kez_Ps_Append(ps, ") show\n10 10 moveto\n(Created by: ");
    Kez_Ps_AppendEscaped(ps, user != nullptr ? user : "???", -1);
    Kez_Ps_Append(ps, "@");
    Kez_Ps_AppendEscaped(ps, Tcl_GetHostName(), -1);
    Kez_Ps_Append(ps, ") show\n0 0 moveto\n");
}

// Writes the operators that map the graph's coordinates, with y growing downwards, onto the paper.
// Each operator acts in the system left by the ones before it, so their order is part of the
// result.
void PrintSetup(Kez_Graph *graphPtr, Kez_Ps ps)
{
    Kez_PageSetup *setupPtr = graphPtr->pageSetup;
    Kez_Ps_Append(ps, "% Transform coordinate system to use X11 coordinates\n\n"
                      "% 1. Flip y-axis over by reversing the scale,\n"
                      "% 2. Translate the origin to the other side of the "
                      "page,\n"
                      "%    making the origin the upper left corner\n"
                      "1 -1 scale\n");
    // Negative because the axis is already flipped. With a paper height of 792 a graph y of 0
    // lands at 792, the top edge, and a y of 100 at 692.
    Kez_Ps_Format(ps, "0 %d translate\n\n", -setupPtr->paperHeight);
    Kez_Ps_Append(ps, "% User defined page layout\n\n% Set color level\n"
                      "% Set origin\n");
    Kez_Ps_Format(ps, "%d %d translate\n\n", setupPtr->left,
                  setupPtr->bottom);
    // The rotation sends graph x to the negative side of the page's y-axis, so the origin is first
    // moved down by the drawn width. The scale operator has not run yet, hence the factor here: a
    // width of 400 at scale 0.5 moves it by 200, and x 400 then ends up exactly at 0.
    if (setupPtr->flags & KEZ_PS_LANDSCAPE) {
        Kez_Ps_Format(ps, "%% Landscape orientation\n0 %g translate\n"
                          "-90 rotate\n",
                      (double)graphPtr->width * setupPtr->scale);
    }
    // A graph larger than the paper was given a smaller box: shrink the
    // drawing into it.
    if (setupPtr->scale != 1.0f) {
        Kez_Ps_Format(ps, "%g %g scale\n", (double)setupPtr->scale,
                      (double)setupPtr->scale);
    }
    Kez_Ps_Append(ps, "\n%%EndSetup\n\n%%Page: 1 1\n\n");
}

// Chooses the colour for the next fill. The background's own colour is used only with -decorations
// on and a background that has one; otherwise the clear background is set.
void SetFill(Kez_Graph *graphPtr, Kez_Ps ps, Kez_Bg bg)
{
    if ((graphPtr->pageSetup->flags & KEZ_PS_DECORATIONS) && bg != nullptr &&
        Kez_Bg_BorderColor(bg) != nullptr) {
        Kez_Ps_XSetBackground(ps, Kez_Bg_BorderColor(bg));
    } else {
        Kez_Ps_SetClearBackground(ps);
    }
}

// Returns 0 when no legend code has filled the hook. No placement mask matches 0, so PrintPage
// then skips the legend.
int LegendSite(Kez_Graph *graphPtr)
{
    return kezGraphHooks.legendSite != nullptr
               ? kezGraphHooks.legendSite(graphPtr)
               : 0;
}

bool LegendRaised(Kez_Graph *graphPtr)
{
    return kezGraphHooks.legendIsRaised != nullptr &&
           kezGraphHooks.legendIsRaised(graphPtr);
}

void PrintLegend(Kez_Graph *graphPtr, Kez_Ps ps)
{
    if (kezGraphHooks.legendToPostScript != nullptr) {
        kezGraphHooks.legendToPostScript(graphPtr, ps);
    }
}

// UNDER is 1 for the markers below the elements and 0 for those above them; PrintPage calls this
// once for each.
void PrintMarkers(Kez_Graph *graphPtr, Kez_Ps ps, int under)
{
    if (kezGraphHooks.markersToPostScript != nullptr) {
        kezGraphHooks.markersToPostScript(graphPtr, ps, under);
    }
}

// Prints the components from back to front, since later paint covers earlier paint: first the
// plotting area inside a clip, then the margins, and last what lies on the margins. Moving a call
// changes what hides what.
void PrintPage(Kez_Graph *graphPtr, Kez_Ps ps)
{
    const Kez_GraphHooks &h = kezGraphHooks;
    int b = graphPtr->plotBorderWidth;
    int left = graphPtr->left, right = graphPtr->right;
    int top = graphPtr->top, bottom = graphPtr->bottom;

    if (graphPtr->titleTextStyle.font != nullptr) {
        Kez_Ps_XSetFont(ps, graphPtr->titleTextStyle.font);
    }
    SetFill(graphPtr, ps, graphPtr->plotBg);
    int x = left - b, y = top - b;
    // The right and bottom coordinates belong to the area, hence the extra 1. With left 50, right
    // 250 and a border of 2 the rectangle starts at 48 and is 205 wide, reaching 252.
    int w = (right - left) + 2 * b + 1, hgt = (bottom - top) + 2 * b + 1;
    Kez_Ps_XFillRectangle(ps, x, y, w, hgt);
    Kez_Ps_Rectangle(ps, x, y, w, hgt);
    // The rectangle just written is the current path that clip takes. The gsave is undone by the
    // grestore after the active elements, so nothing drawn in between can spill into the margins.
    Kez_Ps_Append(ps, "gsave clip\n\n");

    int site = LegendSite(graphPtr);
    Kez_GridsToPostScript(graphPtr, ps);
    PrintMarkers(graphPtr, ps, 1);
    // A legend in the plotting area prints here, below the elements, unless it is raised; then it
    // prints after them. A legend in a margin waits until the margins have been filled.
    if ((site & KEZ_LEGEND_PLOTAREA_MASK) && !LegendRaised(graphPtr)) {
        PrintLegend(graphPtr, ps);
    }
    Kez_AxisLimitsToPostScript(graphPtr, ps);
    if (h.elementsToPostScript != nullptr) {
        h.elementsToPostScript(graphPtr, ps);
    }
    if ((site & KEZ_LEGEND_PLOTAREA_MASK) && LegendRaised(graphPtr)) {
        PrintLegend(graphPtr, ps);
    }
    PrintMarkers(graphPtr, ps, 0);
    if (h.activeElementsToPostScript != nullptr) {
        h.activeElementsToPostScript(graphPtr, ps);
    }
    Kez_Ps_Append(ps, "\n% Unset clipping\ngrestore\n\n");

    Kez_Ps_Append(ps, "% Margins\n");
    SetFill(graphPtr, ps, graphPtr->normalBg);
    // XRectangle has 16-bit fields, and a plain cast would wrap: a width of 70000 would become
    // 4464 and a height of -5 would become 65531. The clamps give 65535 and 0 instead.
    auto clampShort = [](int v) -> short {
        return (short)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    };
    auto clampSize = [](int v) -> unsigned short {
        return (unsigned short)(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    };
    int gw = graphPtr->width, gh = graphPtr->height;
    // Four strips above, left of, right of and below the plotting area. They reach up to the area
    // itself and so paint over the ring its border occupies, which is why the border is drawn
    // after them.
    XRectangle margins[4] = {
        {0, 0, clampSize(gw), clampSize(top)},
        {0, clampShort(top), clampSize(left), clampSize(bottom - top)},
        {clampShort(right), clampShort(top), clampSize(gw - right),
         clampSize(bottom - top)},
        {0, clampShort(bottom), clampSize(gw), clampSize(gh - bottom)},
    };
    Kez_Ps_XFillRectangles(ps, 4, margins);

    Kez_Ps_Append(ps, "% Interior 3D border\n");
    if (b > 0 && graphPtr->normalBg != nullptr) {
        Kez_Ps_Draw3DRectangle(ps, Kez_Bg_Border(graphPtr->normalBg),
                               left - b, top - b, (right - left) + 2 * b,
                               (bottom - top) + 2 * b, b,
                               graphPtr->plotRelief);
    }
    // This legend, the title and the axes lie on the margins, so they must follow the margin fill
    // or it would hide them.
    if (site & KEZ_LEGEND_MARGIN_MASK) {
        PrintLegend(graphPtr, ps);
    }
    if (graphPtr->title != nullptr) {
        Kez_Ps_Append(ps, "% Graph title\n");
        Kez_Ps_DrawText(ps, graphPtr->title, &graphPtr->titleTextStyle,
                        graphPtr->titleX, graphPtr->titleY);
    }
    Kez_AxesToPostScript(graphPtr, ps);
    Kez_Ps_Append(ps, "showpage\n%Trailer\ngrestore\nend\n%%Trailer\n"
                      "%%EOF\n");
}

// Lays the graph out at its window's size again.
void RestoreGraph(Kez_Graph *graphPtr, Kez_Ps ps)
{
    // The size comes from the window itself, so it is current even if the window was resized while
    // printing. A destroyed graph has no window and keeps the size it has.
    if (graphPtr->tkwin != nullptr) {
        graphPtr->width = Tk_Width(graphPtr->tkwin);
        graphPtr->height = Tk_Height(graphPtr->tkwin);
    }
    graphPtr->flags |= MAP_ALL | RESET_AXES | GET_AXIS_GEOMETRY;
    // Printing mode ends before the layout below, so that text is measured for the screen again
    // and not from the font metric files.
    Kez_Ps_SetPrinting(ps, 0);
    if (graphPtr->tkwin == nullptr) {
        return;
    }
    Kez_ReconfigureGraph(graphPtr);
    Kez_MapGraph(graphPtr);
    Kez_EventuallyRedrawGraph(graphPtr);
}

// Works in stages: open the file, apply the options, settle the size, lay out for the page, write
// into PS, lay out for the window again, then hand over the text. Options given here go into the
// graph's page setup and stay in force for later calls. Once the layout for the page has begun,
// each way out has to switch printing off first.
int OutputOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Tcl_Channel channel = nullptr;
    const char *fileName = nullptr;
    int first = 3;
    // A fourth word without a leading dash is the file name: "output a.ps -width 300" reads
    // options from index 4, while "output -width 300" reads them from index 3 and returns the
    // PostScript as the result.
    if (objc > 3 && Tcl_GetString(objv[3])[0] != '-') {
        fileName = Tcl_GetString(objv[3]);
        channel = Kez_OpenFileChannel(interp, fileName, "w", 0666);
        if (channel == nullptr) {
            return TCL_ERROR;
        }
        // In binary mode the channel writes the bytes as they are, with no line-end translation.
        if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") !=
            TCL_OK) {
            Tcl_Close(nullptr, channel);
            return TCL_ERROR;
        }
        first = 4;
    }
    // A copy, because the path name belongs to the window, which may be destroyed before the title
    // is printed.
    std::string title = fileName != nullptr ? fileName
                                            : Tk_PathName(graphPtr->tkwin);
    Kez_PageSetup *setupPtr = graphPtr->pageSetup;
    Kez_Ps ps = Kez_Ps_Create(interp, setupPtr);
    // Closing without an interpreter keeps the message already set there. This releases only the
    // channel and PS; a caller that has changed the graph has to put it back first.
    auto fail = [&]() {
        if (channel != nullptr) {
            Tcl_Close(nullptr, channel);
        }
        Kez_Ps_Free(ps);
        return TCL_ERROR;
    };
    if (Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, configSpecs,
                                   objc - first, objv + first,
                                   (char *)setupPtr,
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return fail();
    }
    Tk_Window tkwin = graphPtr->tkwin;
    const int oldWidth = graphPtr->width, oldHeight = graphPtr->height;
    // A requested size wins, then the graph's current one. A window that has not been given its
    // size yet is 1 pixel wide, so the size it asked for is used in that case.
    if (setupPtr->reqWidth > 0) {
        graphPtr->width = setupPtr->reqWidth;
    } else if (graphPtr->width <= 1) {
        graphPtr->width = Tk_ReqWidth(tkwin);
    }
    if (setupPtr->reqHeight > 0) {
        graphPtr->height = setupPtr->reqHeight;
    } else if (graphPtr->height <= 1) {
        graphPtr->height = Tk_ReqHeight(tkwin);
    }
    // ObjToPicaProc limits only sizes given as options; a size taken from the window is limited
    // here.
    if (graphPtr->width > MAX_PAGE_SIDE) {
        graphPtr->width = MAX_PAGE_SIDE;
    }
    if (graphPtr->height > MAX_PAGE_SIDE) {
        graphPtr->height = MAX_PAGE_SIDE;
    }
    if (Kez_Ps_ComputeBoundingBox(setupPtr, graphPtr->width,
                                  graphPtr->height) <= 0.0f) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "paper of %d x %d points leaves no room inside its pads of "
            "%d x %d points", setupPtr->paperWidth, setupPtr->paperHeight,
            setupPtr->xPad.side1 + setupPtr->xPad.side2,
            setupPtr->yPad.side1 + setupPtr->yPad.side2));
        // Nothing has been laid out at the page size yet, so putting the two numbers back is
        // enough and RestoreGraph is not needed.
        graphPtr->width = oldWidth;
        graphPtr->height = oldHeight;
        return fail();
    }
    graphPtr->flags |= RESET_WORLD | LAYOUT_NEEDED;
    // Set before the layout, because the layout measures text and must use the font metrics while
    // printing.
    Kez_Ps_SetPrinting(ps, 1);
    Kez_ReconfigureGraph(graphPtr);
    Kez_MapGraph(graphPtr);
    // A null window marks a graph destroyed during the layout. Its record is still read here, so
    // it has to stay allocated until this operation returns.
    if (graphPtr->tkwin == nullptr) {
        Kez_Ps_SetPrinting(ps, 0);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "graph was destroyed while printing", -1));
        return fail();
    }

    // Reading the version and the prologue's directory may run variable
    // traces, which may destroy the graph.
    auto destroyed = [&]() {
        // The graph is restored before the message is set, so that nothing the layout leaves in
        // the interpreter can replace it.
        RestoreGraph(graphPtr, ps);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "graph was destroyed while printing", -1));
        return fail();
    };
    // Taken once, so that the header and the footer show the same time.
    std::string date = DateString();
    const char *versionVar =
        Tcl_GetVar2(interp, "kez_version", nullptr, TCL_GLOBAL_ONLY);
    // Copied at once, since the variable's text may change or go away when later scripts run.
    std::string version = OneLine(versionVar != nullptr ? versionVar : "???");
    if (graphPtr->tkwin == nullptr) {
        return destroyed();
    }
    PrintHeader(graphPtr, ps, title.c_str(), date, version);
    if (Kez_Ps_IncludeFile(interp, ps, "kezGraph.pro") != TCL_OK) {
        Tcl_Obj *msgObjPtr = Tcl_GetObjResult(interp);
        // The reference keeps the message alive if the layout in RestoreGraph replaces the
        // interpreter's result; it is put back afterwards.
        Tcl_IncrRefCount(msgObjPtr);
        RestoreGraph(graphPtr, ps);
        Tcl_SetObjResult(interp, msgObjPtr);
        Tcl_DecrRefCount(msgObjPtr);
        return fail();
    }
    if (graphPtr->tkwin == nullptr) {
        return destroyed();
    }
    if (setupPtr->flags & KEZ_PS_FOOTER) {
        PrintFooter(ps, title.c_str(), date);
    }
    PrintSetup(graphPtr, ps);
    PrintPage(graphPtr, ps);
    // The page is complete in the buffer, so the graph can go back to its window size. From here
    // on errors need only release PS and the channel. RestoreGraph still uses PS, so it must run
    // before Kez_Ps_Free.
    RestoreGraph(graphPtr, ps);

    // A Tcl value holds at most INT_MAX bytes: a larger page can only go to
    // a file, written in pieces, never come back cut short as a result.
    size_t total = Kez_DBuffer_Length(Kez_Ps_GetDBuffer(ps));
    if (channel == nullptr && total > (size_t)INT_MAX) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "PostScript output is too large to return (%zu bytes): "
            "give a file name", total));
        Kez_Ps_Free(ps);
        return TCL_ERROR;
    }
    int length;
    // The text belongs to PS, which is therefore freed only after it has been copied or written.
    // LENGTH serves only the result, whose size was checked above; the file branch goes by TOTAL.
    const char *text = Kez_Ps_GetValue(ps, &length);
    if (channel == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(text, length));
        Kez_Ps_Free(ps);
        return TCL_OK;
    }
    int result = TCL_OK;
    bool written = true;
    for (size_t done = 0; done < total && written;) {
        // Tcl_Write takes an int count, so a piece is at most 2^30 bytes. An output of 2.5 x 2^30
        // bytes goes out as two full pieces and a half one; the loop stops at the first piece not
        // written whole.
        int piece = (int)std::min(total - done, (size_t)1 << 30);
        written = Tcl_Write(channel, text + done, piece) == piece;
        done += (size_t)piece;
    }
    if (!written) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "error writing file \"", fileName, "\": ",
                         Tcl_PosixError(interp), (char *)nullptr);
        result = TCL_ERROR;
    }
    // Closing flushes what the channel still buffers, so a full disk may show up only here. After
    // a failed write the interpreter is withheld, which keeps the first message.
    if (Tcl_Close(result == TCL_OK ? interp : nullptr, channel) != TCL_OK &&
        result == TCL_OK) {
        Tcl_Obj *reasonObjPtr = Tcl_GetObjResult(interp);
        // Held because Tcl_ResetResult would otherwise drop the reason before it is appended to
        // the new message.
        Tcl_IncrRefCount(reasonObjPtr);
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "error writing file \"", fileName, "\": ",
                         Tcl_GetString(reasonObjPtr), (char *)nullptr);
        Tcl_DecrRefCount(reasonObjPtr);
        result = TCL_ERROR;
    }
    Kez_Ps_Free(ps);
    return result;
}

// Must stay in alphabetical order for the binary search in Kez_PostScriptOp. The counts include
// the widget's name and the two operation words.
const Kez_OpSpec psOps[] = {
    {"cget", 2, (Kez_Op)CgetOp, 4, 4, "option"},
    {"configure", 2, (Kez_Op)ConfigureOp, 3, 0, "?option value?..."},
    {"output", 1, (Kez_Op)OutputOp, 3, 0, "?fileName? ?option value?..."},
};
const int numPsOps = sizeof(psOps) / sizeof(psOps[0]);

} // namespace

// The values set by hand are those of NODEF rows and must precede the configuration, which may
// override them from the option database under the component name "postscript". The record is
// attached first, so Kez_DestroyPageSetup can free it after a failure.
int Kez_CreatePageSetup(Kez_Graph *graphPtr)
{
    auto *setupPtr = static_cast<Kez_PageSetup *>(
        Kez_Calloc(1, sizeof(Kez_PageSetup)));
    setupPtr->flags = KEZ_PS_CENTER;
    setupPtr->level = 1;
    graphPtr->pageSetup = setupPtr;
    return Kez_ConfigureComponentFromObj(
        graphPtr->interp, graphPtr->tkwin, "postscript", "Postscript",
        configSpecs, 0, nullptr, (char *)setupPtr, 0);
}

// Does nothing for a graph without a page setup. The options are released before the record that
// holds them.
void Kez_DestroyPageSetup(Kez_Graph *graphPtr)
{
    if (graphPtr->pageSetup == nullptr) {
        return;
    }
    Kez_FreeOptions(configSpecs, (char *)graphPtr->pageSetup,
                    graphPtr->display, 0);
    Kez_Free(graphPtr->pageSetup);
    graphPtr->pageSetup = nullptr;
}

int Kez_PostScriptOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    auto *proc = (PsOpProc *)Kez_GetOpFromObj(interp, numPsOps, psOps, 2, objc,
                                              objv, KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(graphPtr, interp, objc, objv);
}

namespace {

// Lines shorter than this print as absolute "x y lineto" lines, which
// are easier to read; longer ones print each point as its offset.
constexpr int kRelativeMinPoints = 64;
// Points per path, as Kez_Ps_DrawPolyline batches them.
constexpr int kPathPoints = 1500;
// Digit shifts that keep the aligned mantissas within 64 bits.
constexpr int kMaxShift = 11;

// A number as "%g" prints it, exactly: MANTISSA x 10^EXPONENT.
struct Decimal {
    // Carries the sign as well: -0.125 is -125 with exponent -3.
    int64_t mantissa;
    int exponent;
};

// Reads the text "%g" printed; false for inf and nan.
bool ParseDecimal(const char *s, Decimal *d)
{
    // Example: "-1.5e+07" gives mantissa 15 and, from the one digit after the point, exponent -1;
    // the suffix adds 7, so the result is -15 x 10^6.
    bool negative = (*s == '-');
    s += negative;
    int64_t mantissa = 0;
    int exponent = 0, digits = 0;
    bool point = false;
    for (;; s++) {
        if (*s == '.') {
            point = true;
        } else if (*s >= '0' && *s <= '9') {
            // Seventeen digits always fit in 64 bits. Text from "%g" stays below that: 0.000123456
            // has ten, counting its leading zeros.
            if (++digits > 17) {
                return false;
            }
            mantissa = mantissa * 10 + (*s - '0');
            exponent -= point;
        } else {
            break;
        }
    }
    // inf and nan end here, as their first character is not a digit.
    if (digits == 0) {
        return false;
    }
    if (*s == 'e') {
        exponent += atoi(s + 1);
    } else if (*s != '\0') {
        return false;
    }
    d->mantissa = negative ? -mantissa : mantissa;
    d->exponent = exponent;
    return true;
}

// Writes B - A exactly, in as few characters as PostScript reads ("-.05"
// for -0.05) into OUT of 32 bytes; false when it would not be short.
bool FormatOffset(const Decimal &a, const Decimal &b, char *out)
{
    // Both numbers are brought to the smaller exponent and subtracted as integers, so no rounding
    // occurs. From 1.5 to 1.45: 150 and 145 at exponent -2 give -5, written as "-.05".
    int e = std::min(a.exponent, b.exponent);
    // "%g" gives at most six significant digits, so a shift of 11 places keeps a mantissa below
    // 10^17. With a common exponent above 3 the offset would end in a long run of zeros, so the
    // caller prints the point in full.
    if ((a.exponent - e > kMaxShift) || (b.exponent - e > kMaxShift) ||
        (e > 3)) {
        return false;
    }
    int64_t ma = a.mantissa, mb = b.mantissa;
    for (int i = e; i < a.exponent; i++) {
        ma *= 10;
    }
    for (int i = e; i < b.exponent; i++) {
        mb *= 10;
    }
    int64_t diff = mb - ma;
    char digits[24];
    int n = 0;
    // Collects the digits from the last to the first. The test on n makes a difference of zero
    // still yield one digit.
    for (uint64_t v = (diff < 0) ? -(uint64_t)diff : (uint64_t)diff;
         (v != 0) || (n == 0); v /= 10) {
        digits[n++] = (char)('0' + v % 10);
    }
    std::reverse(digits, digits + n);
    char *p = out;
    if (diff < 0) {
        *p++ = '-';
    }
    // A whole number: the digits followed by E zeros, so 3 at exponent 2 becomes "300". Zero stays
    // a single "0".
    if (e >= 0) {
        memcpy(p, digits, (size_t)n);
        p += n;
        for (int i = 0; (i < e) && (diff != 0); i++) {
            *p++ = '0';
        }
        *p = '\0';
        return true;
    }
    int fraction = -e;
    if (fraction > 20) {
        return false;
    }
    // The integer part, then the fraction without its trailing zeros.
    int whole = n - fraction;
    // With digits "1250" and two fraction places, the first two go before the point; the rest and
    // the trimming below make "12.5". With no whole digits the text starts at the point.
    if (whole > 0) {
        memcpy(p, digits, (size_t)whole);
        p += whole;
    }
    char *point = p;
    *p++ = '.';
    // A negative WHOLE counts the zeros missing between the point and the first digit: "5" with
    // two places becomes ".05".
    for (int i = whole; i < 0; i++) {
        *p++ = '0';
    }
    memcpy(p, digits + std::max(whole, 0), (size_t)(n - std::max(whole, 0)));
    p += n - std::max(whole, 0);
    while ((p > point) && (p[-1] == '0')) {
        p--;
    }
    if (p == point + 1) {
        p--; // no fraction left
    }
    // Reached only for a zero difference, whose digits have all been trimmed away; PostScript
    // still needs a number there.
    if (p == out + (diff < 0)) {
        *p++ = '0';
    }
    *p = '\0';
    return true;
}

// One path of a long line: the first point in full, the others as "dx dy R"
// offsets from the point printed before them, computed on the printed
// decimals so that the path goes through the same points as the absolute
// form would.
void RelativePath(Kez_Ps ps, int n, const Kez_Point2d *points)
{
    Kez_Ps_Append(ps, "newpath\n");
    Decimal lastX = {0, 0}, lastY = {0, 0};
    bool haveLast = false;
    for (int i = 0; i < n; i++) {
        char text[64];
        snprintf(text, sizeof(text), "%g %g", points[i].x, points[i].y);
        char *space = strchr(text, ' ');
        *space = '\0';
        Decimal x, y;
        char dx[32], dy[32];
        // If the first coordinate fails, the second is not parsed at all, so x and y may be read
        // only when PARSED is true.
        bool parsed = ParseDecimal(text, &x) && ParseDecimal(space + 1, &y);
        // Both offsets must be short, or the point is printed in full. After "10 20", the point
        // "10.5 19" becomes ".5 -1 R".
        if (haveLast && parsed && FormatOffset(lastX, x, dx) &&
            FormatOffset(lastY, y, dy)) {
            char line[80];
            size_t nx = strlen(dx), ny = strlen(dy);
            memcpy(line, dx, nx);
            line[nx] = ' ';
            memcpy(line + nx + 1, dy, ny);
            memcpy(line + nx + 1 + ny, " R\n", 3);
            // The 4 counts the space between the offsets and the three characters of the ending;
            // the line carries no terminating null.
            Kez_Ps_AppendBytes(ps, line, (int)(nx + ny + 4));
        } else {
            Kez_Ps_Format(ps, "  %s %s %s\n", text, space + 1,
                          (i == 0) ? "moveto" : "lineto");
        }
        // After a point that could not be parsed there is nothing to measure from, so the next one
        // is printed in full too.
        haveLast = parsed;
        if (parsed) {
            lastX = x;
            lastY = y;
        }
    }
}

} // namespace

// Draws a line through N points: 63 still go to Kez_Ps_DrawPolyline, 64 are the first to use the
// relative form.
void Kez_GraphPsPolyline(Kez_Ps ps, int n, Kez_Point2d *points)
{
    if (n < kRelativeMinPoints) {
        Kez_Ps_DrawPolyline(ps, n, points);
        return;
    }
    // A path after the first starts at the previous path's last point, so
    // the segment joining two paths is drawn too.
    for (int start = 0;;) {
        // For 3000 points the paths start at 0, 1499 and 2998 and hold 1500, 1500 and 2 points.
        // Because a path starts on the point before the remaining ones, the last has at least two.
        int count = std::min(n - start, kPathPoints);
        RelativePath(ps, count, points + start);
        Kez_Ps_Append(ps, "DashesProc stroke\n");
        if (start + count >= n) {
            break;
        }
        start += count - 1;
    }
}

namespace {

// The static object's constructor fills the hooks when the program or library is loaded, which
// lets the graph code reach the page setup and the operation through kezGraphHooks.
struct FillHooks {
    FillHooks()
    {
        kezGraphHooks.createPageSetup = Kez_CreatePageSetup;
        kezGraphHooks.destroyPageSetup = Kez_DestroyPageSetup;
        kezGraphHooks.postScriptOp = Kez_PostScriptOp;
    }
} fillHooks;

} // namespace
