/*
 * kezGraph.cpp --
 *
 *	The plotting widget behind the graph, barchart, stripchart and
 *	contour commands: creation, configuration, the event procedure, the
 *	deferred redraw and the drawing order, destruction, and the widget's
 *	own instance operations (configure, cget, extents, inside, transform,
 *	invtransform, snap).  Every other operation hands over to the unit
 *	that owns it: axes directly, the later components through the hook
 *	table kezGraphHooks.
 */

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

#include <tkInt.h>

#include "kez.h"
#include "kezGraph.h"
#include "kezGrUtil.h"
#include "kezGrAxis.h"
#include "kezGrHairs.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezPictImage.h"
#include "kezSwitch.h"
#include "kezWindow.h"

// Runs one plotting widget around a single record, graphPtr, whose flags word carries the work
// still to be done. CreateGraph fills the record, then registers GraphEventProc and the instance
// command, and Kez_GraphInstCmdProc finds the operation to run in graphOps. Configuring and window
// events set bits in flags and queue DisplayProc through Kez_EventuallyRedrawGraph; DisplayProc
// first brings the geometry up to date with Kez_MapGraph and then draws by way of the element
// cache and the double buffer. The snapshot routines use the same mapping and drawing steps on a
// pixmap of their own. Scripts can run in the middle of these steps, so the record is held with
// Tcl_Preserve, and a null tkwin is the sign, tested again after such steps, that the window is
// gone.
Kez_GraphHooks kezGraphHooks = {};

// Indexed directly by class id in Kez_GraphClassName, so the order of the names has to follow the
// numbering of the ids. Kez_GraphTags also hands these strings out as binding tags, which means
// that renaming one changes the tag that scripts bind to.
const char *const kezGraphClassNames[16] = {
    "unknown",        "X",           "Y",
    "Z",              "Legend",      "BarElement",
    "ContourElement", "LineElement", "StripElement",
    "BitmapMarker",   "ImageMarker", "LineMarker",
    "PolygonMarker",  "RectangleMarker", "TextMarker",
    "WindowMarker",
};

namespace {

#define GRAPH_OFF(f) ((int)offsetof(Kez_Graph, f))
#define NODEF KEZ_OPT_F_DONT_SET_DEFAULT
#define NULLOK KEZ_OPT_F_NULL_OK
#define END_ROW {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}

// Largest snapshot side: the plot rectangle is held in 16 bits.
const int MAX_SNAP_SIDE = 32767;

// The graph's class procedures mark a window as holding a graph record,
// which a frame given the same class name does not.
const Tk_ClassProcs graphClassProcs = {sizeof(Tk_ClassProcs), nullptr,
                                       nullptr, nullptr};

// ---------------------------------------------------------------------------
// Custom options
// ---------------------------------------------------------------------------

int ObjToMapElements(ClientData, Tcl_Interp *interp, Tk_Window,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    // The offset of this option is that of the whole flags word, which the bitmask options share.
    // The code may therefore touch nothing but its own bits here; a plain assignment would wipe
    // out settings such as INVERT_XY and any pending redraw state.
    auto *flagsPtr = reinterpret_cast<unsigned int *>(record + offset);
    const char *string = Tcl_GetString(objPtr);
    // The first letter alone decides: "all" and "a" both clear the bit, "visible" and "v" both set
    // it. An empty word has a null as its first character and so ends in the error branch.
    if (string[0] == 'a') {
        *flagsPtr &= ~MAP_VISIBLE;
    } else if (string[0] == 'v') {
        *flagsPtr |= MAP_VISIBLE;
    } else {
        // The error leaves flags as they were, because RESET_AXES is set below only after a word
        // has been accepted.
        Tcl_AppendResult(interp, "bad value \"", string,
                         "\": should be all or visible", (char *)nullptr);
        return TCL_ERROR;
    }
    *flagsPtr |= RESET_AXES;
    return TCL_OK;
}

Tcl_Obj *MapElementsToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                          int offset, int)
{
    auto flags = *reinterpret_cast<unsigned int *>(record + offset);
    return Tcl_NewStringObj((flags & MAP_VISIBLE) ? "visible" : "all", -1);
}

Kez_CustomOption mapElementsOption = {ObjToMapElements, MapElementsToObj,
                                      nullptr, nullptr};

// One accepted word and the mode it stands for; several words may share a mode.
struct BarModeName {
    const char *name;
    int mode;
};

// The five words start with five different letters, which is what lets ObjToBarMode take a prefix
// as short as one letter without ambiguity. A new word with a first letter already in use would
// make the order of the rows matter.
const BarModeName barModeNames[] = {
    {"normal", KEZ_BARS_INFRONT},  {"infront", KEZ_BARS_INFRONT},
    {"stacked", KEZ_BARS_STACKED}, {"aligned", KEZ_BARS_ALIGNED},
    {"overlap", KEZ_BARS_OVERLAP},
};

// Any non-empty prefix of a mode name selects it; a longer word must match
// exactly (the comparison runs over the name's terminating null).
int ObjToBarMode(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int offset, int)
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    for (const BarModeName &entry : barModeNames) {
        // The length test keeps an empty word away from the comparison below, where a count of
        // zero would match the first row.
        if (length == 0 || string[0] != entry.name[0]) {
            continue;
        }
        // The count is the shorter of the typed word and the name with its null. For "stacked" the
        // full count is 8: typing "st" compares 2 characters and matches, while "stackedx"
        // compares all 8 and fails where the x meets the null.
        size_t n = strlen(entry.name) + 1;
        if ((size_t)length < n) {
            n = (size_t)length;
        }
        if (strncmp(string, entry.name, n) == 0) {
            *reinterpret_cast<int *>(record + offset) = entry.mode;
            return TCL_OK;
        }
    }
    Tcl_AppendResult(interp, "bad mode argument \"", string,
                     "\": shouldbe \"infront\", \"stacked\", \"overlap\", "
                     "or \"aligned\"",
                     (char *)nullptr);
    return TCL_ERROR;
}

// The mode number is the index into names, so this order must agree with the numeric values of the
// KEZ_BARS constants. Since "normal" and "infront" store the same mode, a graph configured with
// "normal" reports "infront". A number outside 0 to 3 gives a descriptive text and not an error.
Tcl_Obj *BarModeToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                      int offset, int)
{
    static const char *const names[] = {"infront", "stacked", "aligned",
                                        "overlap"};
    int mode = *reinterpret_cast<int *>(record + offset);
    return Tcl_NewStringObj(
        (mode >= 0 && mode <= 3) ? names[mode] : "unknown mode value", -1);
}

} // namespace

// Defined outside the unnamed namespace, unlike the tables around it, so that the option tables of
// other units can refer to it.
Kez_CustomOption kezBarModeOption = {ObjToBarMode, BarModeToObj, nullptr,
                                     nullptr};

namespace {

// One table serves configure, cget, the tests of changed options and the release of option values,
// so each offset must name a field of the type its row stands for. The rows that point at flags
// each own separate bits of that one word. Synonym rows have no field; they reach the full option
// through its database name, as -bd does with borderWidth. Rows marked NODEF depend on the record
// already holding a start value, which comes from the zeroed allocation or from CreateGraph.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_FLOAT, "-aspect", "aspect", "Aspect", "0.0", GRAPH_OFF(aspect),
     NODEF, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-axisspacing", "axisspacing", "Axisspacing", "0",
     GRAPH_OFF(axisSpacing), NODEF, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", GRAPH_OFF(normalBg), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-barmode", "barMode", "BarMode", "normal",
     GRAPH_OFF(barMode), NODEF, &kezBarModeOption},
    {KEZ_OPT_FLOAT, "-barwidth", "barWidth", "BarWidth", "0.9",
     GRAPH_OFF(barWidth), 0, nullptr},
    {KEZ_OPT_FLOAT, "-baseline", "baseline", "Baseline", "0.0",
     GRAPH_OFF(baseline), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bm", "bottomMargin", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     GRAPH_OFF(borderWidth), NODEF, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-bottommargin", "bottomMargin", "Margin", "0",
     GRAPH_OFF(reqBottomMargin), NODEF, nullptr},
    {KEZ_OPT_OBJ, "-bottomvariable", "bottomVariable", "BottomVariable",
     nullptr, GRAPH_OFF(bottomVariable), NULLOK, nullptr},
    {KEZ_OPT_BITMASK, "-bufferelements", "bufferElements", "BufferElements",
     "yes", GRAPH_OFF(flags), NODEF, KEZ_OPT_MASK(CACHE_ELEMENTS)},
    {KEZ_OPT_BITMASK, "-buffergraph", "bufferGraph", "BufferGraph", "1",
     GRAPH_OFF(flags), NODEF, KEZ_OPT_MASK(DOUBLE_BUFFER)},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", "crosshair",
     GRAPH_OFF(cursor), NULLOK, nullptr},
    {KEZ_OPT_STRING, "-data", "data", "Data", nullptr, GRAPH_OFF(data),
     NODEF, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 12",
     GRAPH_OFF(titleTextStyle.font), 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     GRAPH_OFF(titleTextStyle.color), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-halo", "halo", "Halo", "2m", GRAPH_OFF(halo), 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "4i",
     GRAPH_OFF(reqHeight), 0, nullptr},
    {KEZ_OPT_COLOR, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#d9d9d9", GRAPH_OFF(highlightBgColor), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", GRAPH_OFF(highlightColor), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", GRAPH_OFF(highlightWidth), NODEF, nullptr},
    {KEZ_OPT_BITMASK, "-invertxy", "invertXY", "InvertXY", "0",
     GRAPH_OFF(flags), NODEF, KEZ_OPT_MASK(INVERT_XY)},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "center",
     GRAPH_OFF(titleTextStyle.justify), NODEF, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-leftmargin", "leftMargin", "Margin", "0",
     GRAPH_OFF(reqLeftMargin), NODEF, nullptr},
    {KEZ_OPT_OBJ, "-leftvariable", "leftVariable", "LeftVariable", nullptr,
     GRAPH_OFF(leftVariable), NULLOK, nullptr},
    {KEZ_OPT_SYNONYM, "-lm", "leftMargin", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-mapelements", "mapElements", "MapElements", "all",
     GRAPH_OFF(flags), NODEF, &mapElementsOption},
    {KEZ_OPT_BACKGROUND, "-plotbackground", "plotBackground", "Background",
     "#ffffff", GRAPH_OFF(plotBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-plotborderwidth", "plotBorderWidth",
     "PlotBorderWidth", "1", GRAPH_OFF(plotBorderWidth), NODEF, nullptr},
    {KEZ_OPT_PAD, "-plotpadx", "plotPadX", "PlotPad", "0", GRAPH_OFF(xPad),
     NODEF, nullptr},
    {KEZ_OPT_PAD, "-plotpady", "plotPadY", "PlotPad", "0", GRAPH_OFF(yPad),
     NODEF, nullptr},
    {KEZ_OPT_RELIEF, "-plotrelief", "plotRelief", "Relief", "solid",
     GRAPH_OFF(plotRelief), NODEF, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", GRAPH_OFF(relief),
     NODEF, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-rightmargin", "rightMargin", "Margin", "0",
     GRAPH_OFF(reqRightMargin), NODEF, nullptr},
    {KEZ_OPT_OBJ, "-rightvariable", "rightVariable", "RightVariable", nullptr,
     GRAPH_OFF(rightVariable), NULLOK, nullptr},
    {KEZ_OPT_SYNONYM, "-rm", "rightMargin", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_BITMASK, "-stackaxes", "stackAxes", "StackAxes", "no",
     GRAPH_OFF(flags), NODEF, KEZ_OPT_MASK(STACK_AXES)},
    {KEZ_OPT_BITMASK, "-stretchtofit", "stretchToFit", "StretchToFit", "1",
     GRAPH_OFF(flags), NODEF, KEZ_OPT_MASK(STRETCH_TO_FIT)},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "",
     GRAPH_OFF(takeFocus), NULLOK, nullptr},
    {KEZ_OPT_STRING, "-title", "title", "Title", nullptr, GRAPH_OFF(title),
     NULLOK, nullptr},
    {KEZ_OPT_SYNONYM, "-tm", "topMargin", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-topmargin", "topMargin", "Margin", "0",
     GRAPH_OFF(reqTopMargin), NODEF, nullptr},
    {KEZ_OPT_OBJ, "-topvariable", "topVariable", "TopVariable", nullptr,
     GRAPH_OFF(topVariable), NULLOK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "5i",
     GRAPH_OFF(reqWidth), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-plotwidth", "plotWidth", "PlotWidth", nullptr,
     GRAPH_OFF(reqPlotWidth), NODEF, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-plotheight", "plotHeight", "PlotHeight", nullptr,
     GRAPH_OFF(reqPlotHeight), NODEF, nullptr},
    END_ROW,
};

// The signature that every procedure in graphOps must have. The table stores them cast to Kez_Op
// and Kez_GraphInstCmdProc casts them back, so the compiler can't catch a procedure with different
// parameters.
typedef int (GraphOpProc)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const *objv);

void DisplayProc(ClientData clientData);
void DestroyGraph(char *dataPtr);

// Assigns the four margins (indexed by axis role) to the window sides.
void AdjustAxisPointers(Kez_Graph *graphPtr)
{
    // The margins array keeps its indexes, whatever the orientation; only the four side pointers
    // move. margins[0] is at the bottom normally and at the left when the axes are inverted. Code
    // that works by window side goes through these pointers, so they must be set again whenever
    // INVERT_XY changes.
    if (graphPtr->flags & INVERT_XY) {
        graphPtr->leftMargin = &graphPtr->margins[0];
        graphPtr->bottomMargin = &graphPtr->margins[1];
        graphPtr->rightMargin = &graphPtr->margins[2];
        graphPtr->topMargin = &graphPtr->margins[3];
    } else {
        graphPtr->bottomMargin = &graphPtr->margins[0];
        graphPtr->leftMargin = &graphPtr->margins[1];
        graphPtr->topMargin = &graphPtr->margins[2];
        graphPtr->rightMargin = &graphPtr->margins[3];
    }
    // Written again at each call, since a margin that has moved to another side would still carry
    // the name and side of its old place.
    graphPtr->bottomMargin->name = "bottom";
    graphPtr->bottomMargin->side = KEZ_MARGIN_BOTTOM;
    graphPtr->leftMargin->name = "left";
    graphPtr->leftMargin->side = KEZ_MARGIN_LEFT;
    graphPtr->topMargin->name = "top";
    graphPtr->topMargin->side = KEZ_MARGIN_TOP;
    graphPtr->rightMargin->name = "right";
    graphPtr->rightMargin->side = KEZ_MARGIN_RIGHT;
}

// The configure step after creation and after every configure with
// arguments.
void ConfigureGraph(Kez_Graph *graphPtr)
{
    Tk_Window tkwin = graphPtr->tkwin;
    // A width of zero or less can't be drawn as a bar, so it is replaced in the record itself:
    // after -barwidth -1, cget reports 0.8.
    if (graphPtr->barWidth <= 0.0f) {
        graphPtr->barWidth = 0.8f;
    }
    // The space taken by the focus ring and the outer border on each side; with the start values
    // of 2 and 2 it is 4 pixels.
    graphPtr->inset = graphPtr->borderWidth + graphPtr->highlightWidth;
    if (tkwin != nullptr) {
        // The geometry manager is asked only when the wanted size differs from the last request,
        // so configuring a colour doesn't start a new layout of the parent.
        if (graphPtr->reqWidth != Tk_ReqWidth(tkwin) ||
            graphPtr->reqHeight != Tk_ReqHeight(tkwin)) {
            Tk_GeometryRequest(tkwin, graphPtr->reqWidth, graphPtr->reqHeight);
        }
        Tk_SetInternalBorder(tkwin, graphPtr->borderWidth);
    }
    // Cleared first, so that removing the title gives its space back. The height is held in a
    // short, hence the limit of 32767 below.
    graphPtr->titleWidth = graphPtr->titleHeight = 0;
    if (graphPtr->title != nullptr && graphPtr->titleTextStyle.font != nullptr) {
        int w, h;
        Kez_Ts_GetExtents(&graphPtr->titleTextStyle, graphPtr->title, &w, &h);
        graphPtr->titleHeight = (short)(h > 32767 ? 32767 : h);
    }
    if (tkwin != nullptr) {
        // Only the members named in gcMask are read from gcValues, so a missing colour simply
        // leaves its bit out and the rest of the structure may stay unset.
        XGCValues gcValues;
        unsigned long gcMask = 0;
        if (graphPtr->titleTextStyle.color != nullptr) {
            gcValues.foreground = graphPtr->titleTextStyle.color->pixel;
            gcMask |= GCForeground;
        }
        if (graphPtr->normalBg != nullptr &&
            Kez_Bg_BorderColor(graphPtr->normalBg) != nullptr) {
            gcValues.background =
                Kez_Bg_BorderColor(graphPtr->normalBg)->pixel;
            gcMask |= GCBackground;
        }
        // The new context is taken before the old one is released. Tk shares contexts of equal
        // values by counting their users, so when nothing changed this order keeps the shared one
        // alive.
        GC newGC = Tk_GetGC(tkwin, gcMask, &gcValues);
        if (graphPtr->drawGC != nullptr) {
            Tk_FreeGC(graphPtr->display, graphPtr->drawGC);
        }
        graphPtr->drawGC = newGC;
    }
    // Registered at every configure because the option may have put a different background object
    // into the field. A later change inside the background then reaches Kez_UpdateGraph without
    // any configure of the graph.
    if (graphPtr->plotBg != nullptr) {
        Kez_Bg_SetChangedProc(graphPtr->plotBg, Kez_UpdateGraph, graphPtr);
    }
    if (graphPtr->normalBg != nullptr) {
        Kez_Bg_SetChangedProc(graphPtr->normalBg, Kez_UpdateGraph, graphPtr);
    }
    // Both the side pointers and the axes depend on the orientation, and the pointers have to be
    // right before anything computes a layout.
    if (Kez_ConfigModified(configSpecs, "-invertxy", (char *)nullptr)) {
        AdjustAxisPointers(graphPtr);
        graphPtr->flags |= RESET_AXES;
    }
    // With element buffering switched off the cache has no further use, so its server memory is
    // returned now. DisplayProc creates a new one if the option is switched on again.
    if (!(graphPtr->flags & CACHE_ELEMENTS) && graphPtr->cache != None) {
        Tk_FreePixmap(graphPtr->display, graphPtr->cache);
        graphPtr->cache = None;
    }
    Kez_ConfigureCrosshairs(graphPtr);
    // Options that move or resize something: they need a new layout as well as a new cache. The
    // patterns cover families, so "-*width" takes in -width, -barwidth, -borderwidth and
    // -plotwidth. An option that changes geometry and matches no pattern here would be redrawn
    // with the old layout.
    if (Kez_ConfigModified(configSpecs, "-invertxy", "-title", "-font",
                           "-*margin", "-*width", "-height", "-barmode",
                           "-*pad*", "-aspect", "-*borderwidth", "-plot*",
                           "-*height", "-baseline", (char *)nullptr)) {
        graphPtr->flags |= RESET_WORLD | CACHE_DIRTY;
    }
    // Backgrounds change no geometry but are painted into the cache, so for them marking the cache
    // is enough. Options matching neither list, such as -halo, only get the redraw below.
    if (Kez_ConfigModified(configSpecs, "-plot*", "-*background",
                           (char *)nullptr)) {
        graphPtr->flags |= CACHE_DIRTY;
    }
    graphPtr->flags |= REDRAW_WORLD;
}

// A mask is tested here because more than one site counts as lying in the plot area, whereas
// LegendInWindow compares with a single site. With no legend component the hook is null and the
// answer is false for both.
bool LegendInPlotArea(Kez_Graph *graphPtr)
{
    return kezGraphHooks.legendSite != nullptr &&
           (kezGraphHooks.legendSite(graphPtr) & KEZ_LEGEND_PLOTAREA_MASK);
}

bool LegendInWindow(Kez_Graph *graphPtr)
{
    return kezGraphHooks.legendSite != nullptr &&
           kezGraphHooks.legendSite(graphPtr) == KEZ_LEGEND_WINDOW;
}

// Decides the layer of a legend in the plot area: DrawPlot puts one that isn't raised beneath the
// elements, and DrawOverPlot puts a raised one on top of them.
bool LegendRaised(Kez_Graph *graphPtr)
{
    return kezGraphHooks.legendIsRaised != nullptr &&
           kezGraphHooks.legendIsRaised(graphPtr);
}

void DrawLegend(Kez_Graph *graphPtr, Drawable drawable)
{
    if (kezGraphHooks.drawLegend != nullptr) {
        kezGraphHooks.drawLegend(graphPtr, drawable);
    }
}

// A legend in a window of its own isn't part of the drawable being painted, so it is asked to
// redraw itself. For any other site this does nothing, which is why the drawing code can call it
// without a test.
void ScheduleLegendWindow(Kez_Graph *graphPtr)
{
    if (LegendInWindow(graphPtr) &&
        kezGraphHooks.legendEventuallyRedraw != nullptr) {
        kezGraphHooks.legendEventuallyRedraw(graphPtr);
    }
}

// Margins, title, axes, plot background, grids, the markers under the
// elements, a legend that is not raised, limits and elements.
void DrawPlot(Kez_Graph *graphPtr, Drawable drawable)
{
    Tk_Window tkwin = graphPtr->tkwin;
    int left = graphPtr->left, right = graphPtr->right;
    int top = graphPtr->top, bottom = graphPtr->bottom;
    int width = graphPtr->width, height = graphPtr->height;

    // Paints the four strips around the plot area and leaves the inside for the plot background.
    // In a 400 by 300 window with left 50, right 380, top 20 and bottom 260 they are 400x20 at
    // (0,0), 50x240 at (0,20), 20x240 at (380,20) and 400x40 at (0,260). Strips of no size are
    // skipped.
    if (graphPtr->normalBg != nullptr) {
        auto fill = [&](int x, int y, int w, int h) {
            if (w > 0 && h > 0) {
                Kez_Bg_FillRectangle(tkwin, drawable, graphPtr->normalBg, x,
                                     y, w, h, 0, TK_RELIEF_FLAT);
            }
        };
        fill(0, 0, width, top);
        fill(0, top, left, bottom - top);
        fill(right, top, width - right, bottom - top);
        fill(0, bottom, width, height - bottom);
    }
    // The plot border lies outside the plot area, so the rectangle grows by it on every side: left
    // 50, right 380 and a border of 1 give px 49 and pw 332.
    int bw = graphPtr->plotBorderWidth;
    int px = left - bw, py = top - bw;
    int pw = (right - left) + 2 * bw, ph = (bottom - top) + 2 * bw;
    if (bw > 0 && pw > 0 && ph > 0 && graphPtr->normalBg != nullptr) {
        Kez_Bg_DrawRectangle(tkwin, drawable, graphPtr->normalBg, px, py, pw,
                             ph, bw, graphPtr->plotRelief);
    }
    // A legend in a margin must come after the strips above, which would otherwise paint over it.
    if (kezGraphHooks.legendSite != nullptr &&
        (kezGraphHooks.legendSite(graphPtr) & KEZ_LEGEND_MARGIN_MASK)) {
        DrawLegend(graphPtr, drawable);
    }
    ScheduleLegendWindow(graphPtr);
    if (graphPtr->title != nullptr && graphPtr->titleTextStyle.font != nullptr) {
        Kez_DrawText(tkwin, drawable, graphPtr->title,
                     &graphPtr->titleTextStyle, graphPtr->titleX,
                     graphPtr->titleY);
    }
    Kez_DrawAxes(graphPtr, drawable);
    if (pw > 0 && ph > 0 && graphPtr->plotBg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, drawable, graphPtr->plotBg, px, py, pw, ph,
                             bw, graphPtr->plotRelief);
    }
    // The argument 1 asks for the markers that belong under the elements; DrawOverPlot passes 0
    // for the others. PickEntry uses the same two values.
    if (kezGraphHooks.drawMarkers != nullptr) {
        kezGraphHooks.drawMarkers(graphPtr, drawable, 1);
        // A window marker's bindings may have destroyed the graph.
        if (graphPtr->tkwin == nullptr) {
            return;
        }
    }
    // The axes are drawn a second time because the plot background was filled after the first call
    // and covers whatever part of them lies inside its rectangle.
    Kez_DrawAxes(graphPtr, drawable);
    Kez_DrawGrids(graphPtr, drawable);
    // Comes before the elements, so that they are drawn over a legend that isn't raised.
    if (LegendInPlotArea(graphPtr) && !LegendRaised(graphPtr)) {
        DrawLegend(graphPtr, drawable);
    }
    ScheduleLegendWindow(graphPtr);
    Kez_DrawAxisLimits(graphPtr, drawable);
    if (kezGraphHooks.drawElements != nullptr) {
        kezGraphHooks.drawElements(graphPtr, drawable);
    }
}

// What the redraw puts over the plot drawing: the markers above the
// elements, the active elements and a raised legend.
void DrawOverPlot(Kez_Graph *graphPtr, Drawable drawable)
{
    // None of this goes into the element cache. DisplayProc draws it afresh over the copied cache,
    // so activating an element or moving a marker of this layer doesn't by itself call for the
    // cache to be rebuilt.
    if (kezGraphHooks.drawMarkers != nullptr) {
        kezGraphHooks.drawMarkers(graphPtr, drawable, 0);
        if (graphPtr->tkwin == nullptr) {
            return;
        }
    }
    if (kezGraphHooks.drawActiveElements != nullptr) {
        kezGraphHooks.drawActiveElements(graphPtr, drawable);
    }
    if (LegendInPlotArea(graphPtr) && LegendRaised(graphPtr)) {
        DrawLegend(graphPtr, drawable);
    }
    ScheduleLegendWindow(graphPtr);
}

// The outer 3-D border and the focus ring.
void DrawFrame(Kez_Graph *graphPtr, Drawable drawable)
{
    // The outer border starts inside the focus ring: with a ring of 2 in a window 400 wide it
    // begins at 2 and is 396 wide.
    Tk_Window tkwin = graphPtr->tkwin;
    int hw = graphPtr->highlightWidth;
    int w = graphPtr->width - 2 * hw, h = graphPtr->height - 2 * hw;
    if (w > 0 && h > 0 && graphPtr->borderWidth > 0 &&
        graphPtr->relief != TK_RELIEF_FLAT && graphPtr->normalBg != nullptr) {
        Kez_Bg_DrawRectangle(tkwin, drawable, graphPtr->normalBg, hw, hw, w, h,
                             graphPtr->borderWidth, graphPtr->relief);
    }
    // Without the focus nothing is drawn here, and the ring's place keeps the background that
    // DrawPlot painted over everything outside the plot area.
    if (hw > 0 && (graphPtr->flags & GRAPH_FOCUS) &&
        graphPtr->highlightColor != nullptr) {
        GC gc = Tk_GCForColor(graphPtr->highlightColor, drawable);
        Tk_DrawFocusHighlight(tkwin, gc, hw, drawable);
    }
}

// Stops when the graph goes away on the way (window marker bindings).
void GraphToDrawable(Kez_Graph *graphPtr, Drawable drawable)
{
    // The path of the snapshots: it goes around the cache and the double buffer and paints every
    // layer straight onto the given drawable. The caller must hold the record with Tcl_Preserve,
    // since tkwin is read again after each step.
    DrawPlot(graphPtr, drawable);
    if (graphPtr->tkwin != nullptr) {
        DrawOverPlot(graphPtr, drawable);
    }
    if (graphPtr->tkwin != nullptr) {
        DrawFrame(graphPtr, drawable);
    }
}

// Writes one margin size into a margin variable.  The trace may destroy
// the graph, which the next write checks, or delete the interpreter,
// which then has no one to tell of a failure.
void SetMarginVariable(Kez_Graph *graphPtr, Tcl_Obj *varObjPtr, int value)
{
    if (varObjPtr == nullptr || graphPtr->tkwin == nullptr) {
        return;
    }
    // The write can fire a trace that reconfigures or destroys the graph. The interpreter and the
    // name object are held for the length of the call, as the graph may give up its own reference
    // to the name meanwhile.
    Tcl_Interp *interp = graphPtr->interp;
    Tcl_Preserve(interp);
    Tcl_IncrRefCount(varObjPtr);
    // The failure is reported in the background because this runs from the idle redraw, where no
    // script is waiting for a result.
    if (Tcl_ObjSetVar2(interp, varObjPtr, nullptr, Tcl_NewIntObj(value),
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr &&
        !Tcl_InterpDeleted(interp)) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_DecrRefCount(varObjPtr);
    Tcl_Release(interp);
}

// Left and right report widths, top and bottom report heights. The fields are read afresh for each
// call, so if the trace on the left variable inverts the axes, the three later writes already use
// the new margins. The caller has to hold the record, as DisplayProc does.
void UpdateMarginVariables(Kez_Graph *graphPtr)
{
    // Sizes are read before each write: a trace may change the graph.
    SetMarginVariable(graphPtr, graphPtr->leftVariable,
                      graphPtr->leftMargin->width);
    SetMarginVariable(graphPtr, graphPtr->rightVariable,
                      graphPtr->rightMargin->width);
    SetMarginVariable(graphPtr, graphPtr->topVariable,
                      graphPtr->topMargin->height);
    SetMarginVariable(graphPtr, graphPtr->bottomVariable,
                      graphPtr->bottomMargin->height);
}

// Most pixels of the double buffer and of the element cache.
const int64_t MAX_BUFFER_PIXELS = (int64_t)1 << 25;

// The size of the double buffer and the element cache: the window's, or
// for a window larger than that bound, from its origin to the far corner
// of what the screen shows of it (window-sized pixmaps of a window far
// larger than the screen took gigabytes of the server at each redraw).
// False when even that is too large: the redraw then goes straight onto
// the window.
bool BufferSize(Tk_Window tkwin, int *widthPtr, int *heightPtr)
{
    *widthPtr = Tk_Width(tkwin);
    *heightPtr = Tk_Height(tkwin);
    // The bound is 33554432 pixels: 5000 by 5000 is 25000000 and passes, 8000 by 5000 is 40000000
    // and doesn't. The product is formed in 64 bits because two large sides can exceed the range
    // of an int.
    if ((int64_t)*widthPtr * *heightPtr <= MAX_BUFFER_PIXELS) {
        return true;
    }
    int x, y, w, h;
    // With nothing of the window on the screen a single pixel is enough, and the redraw goes
    // through its usual steps at almost no cost.
    if (!Kez_WindowShownArea(tkwin, &x, &y, &w, &h)) {
        *widthPtr = *heightPtr = 1;
        return true;
    }
    *widthPtr = x + w;
    *heightPtr = y + h;
    // Counting from the window's origin keeps drawing coordinates the same in the pixmap and in
    // the window. A shown area of 1920 by 1080 starting at x 1000, y 0 needs 2920 by 1080, or
    // 3153600 pixels.
    return (int64_t)*widthPtr * *heightPtr <= MAX_BUFFER_PIXELS;
}

// The legend takes its background from the element cache: a cache that
// does not cover a snapshot (that of a window larger than the screen
// holds the part shown) is dropped, and made again by the next redraw.
void DropShortCache(Kez_Graph *graphPtr, int width, int height)
{
    // Must run before a snapshot is drawn. A cache at least as large as the snapshot in both
    // directions is kept.
    if (graphPtr->cache != None &&
        (graphPtr->cacheWidth < width || graphPtr->cacheHeight < height)) {
        Tk_FreePixmap(graphPtr->display, graphPtr->cache);
        graphPtr->cache = None;
    }
}

void DisplayProc(ClientData clientData)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    // Cleared before any work, so that a redraw requested while this one runs is queued as a new
    // idle call and not lost.
    graphPtr->flags &= ~REDRAW_PENDING;
    Tk_Window tkwin = graphPtr->tkwin;
    // Tk windows are one pixel in size until a geometry manager has placed them. Nothing is drawn
    // then; the ConfigureNotify that brings the real size queues another redraw.
    if (tkwin == nullptr || Tk_Width(tkwin) < 2 || Tk_Height(tkwin) < 2) {
        return;
    }
    Tcl_Preserve(graphPtr);
    // The layout works from the size in the record, which a snapshot may have set to something
    // else, so the window's own size is put back before mapping.
    graphPtr->width = Tk_Width(tkwin);
    graphPtr->height = Tk_Height(tkwin);
    Kez_MapGraph(graphPtr);
    // Scripts of the reset (tick commands) may have destroyed the widget
    // or deleted its interpreter.
    if (!Kez_GraphAlive(graphPtr) || !Tk_IsMapped(tkwin)) {
        Tcl_Release(graphPtr);
        return;
    }
    Display *display = graphPtr->display;
    Window window = Tk_WindowId(tkwin);
    int width, height;
    bool buffered = BufferSize(tkwin, &width, &height);
    Drawable drawable = window;
    // Three things decide the target: the option, the size and the window. With buffering,
    // everything is composed off screen and copied in one request at the end; otherwise each layer
    // appears on the window as it is drawn.
    if (buffered && (graphPtr->flags & DOUBLE_BUFFER)) {
        drawable = Kez_GetPixmapAbortOnError(display, window, width, height,
                                             Tk_Depth(tkwin), __LINE__,
                                             __FILE__);
    } else {
        // Drawing straight onto the window covers the lines: take them
        // off first so that they are not drawn back by the erase.
        Kez_DisableCrosshairs(graphPtr);
    }
    if (!buffered && graphPtr->cache != None) {
        // Left as it was, the legend would take its background from it.
        Tk_FreePixmap(display, graphPtr->cache);
        graphPtr->cache = None;
    }
    if (buffered && (graphPtr->flags & CACHE_ELEMENTS)) {
        // The cache must have exactly the size worked out above. A new pixmap has undefined
        // contents, so it is marked dirty and painted before the copy below can use it.
        if (graphPtr->cache == None || graphPtr->cacheWidth != width ||
            graphPtr->cacheHeight != height) {
            if (graphPtr->cache != None) {
                Tk_FreePixmap(display, graphPtr->cache);
            }
            graphPtr->cache = Kez_GetPixmapAbortOnError(
                display, window, width, height, Tk_Depth(tkwin), __LINE__,
                __FILE__);
            graphPtr->cacheWidth = (short)width;
            graphPtr->cacheHeight = (short)height;
            graphPtr->flags |= CACHE_DIRTY;
        }
        // This is what the cache saves: if nothing marked it dirty, the background, axes and
        // elements come from one copy and only the layers above them are drawn.
        if (graphPtr->flags & CACHE_DIRTY) {
            DrawPlot(graphPtr, graphPtr->cache);
            graphPtr->flags &= ~CACHE_DIRTY;
        }
        if (graphPtr->tkwin != nullptr) {
            XCopyArea(display, graphPtr->cache, drawable, graphPtr->drawGC, 0,
                      0, width, height, 0, 0);
        }
    } else {
        // Without a cache the whole plot is drawn at every redraw, straight onto the buffer or the
        // window.
        DrawPlot(graphPtr, drawable);
    }
    if (graphPtr->tkwin != nullptr) {
        DrawOverPlot(graphPtr, drawable);
    }
    if (graphPtr->tkwin != nullptr) {
        DrawFrame(graphPtr, drawable);
    }
    // The window's id is no longer valid here, so nothing is copied to it and the margin variables
    // aren't written; what remains is to free the buffer and let go of the record.
    if (graphPtr->tkwin == nullptr) {
        // A window marker's bindings destroyed the graph while it drew.
        if (drawable != window) {
            Tk_FreePixmap(display, drawable);
        }
        Tcl_Release(graphPtr);
        return;
    }
    // The lines are taken off while the old picture is still on the window, then moved to the
    // current plot area, and put back only after the new picture has been copied. Erasing them
    // after the copy would leave marks on the new picture.
    Kez_DisableCrosshairs(graphPtr);
    // The plot area may have moved since the lines were placed.
    Kez_UpdateCrosshairs(graphPtr);
    if (drawable != window) {
        XCopyArea(display, drawable, window, graphPtr->drawGC, 0, 0, width,
                  height, 0, 0);
        Tk_FreePixmap(display, drawable);
    }
    Kez_EnableCrosshairs(graphPtr);
    // Cleared before the margin variables are written: a trace on one of them may configure the
    // graph again, and the bits set by that must survive for the next redraw.
    graphPtr->flags &= ~RESET_WORLD;
    UpdateMarginVariables(graphPtr);
    Tcl_Release(graphPtr);
}

// Window events mostly just set bits in flags and queue a redraw; drawing itself is left to
// DisplayProc, so a burst of events ends in one redraw. DestroyNotify is the exception and takes
// the widget apart.
void GraphEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        // Exposures arrive in series with a count of those still to come, so only the last of a
        // series asks for a redraw.
        if (eventPtr->xexpose.count == 0) {
            graphPtr->flags |= REDRAW_WORLD;
            Kez_EventuallyRedrawGraph(graphPtr);
        }
        break;
    case FocusIn:
    case FocusOut:
        // NotifyInferior means that the focus moved between this window and a child of it, which
        // changes nothing about the ring.
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                graphPtr->flags |= GRAPH_FOCUS;
            } else {
                graphPtr->flags &= ~GRAPH_FOCUS;
            }
            graphPtr->flags |= REDRAW_WORLD;
            Kez_EventuallyRedrawGraph(graphPtr);
        }
        break;
    case ConfigureNotify:
        graphPtr->flags |= RESET_WORLD;
        Kez_EventuallyRedrawGraph(graphPtr);
        break;
    case DestroyNotify:
        // The record may outlive the window (a binding or a command running
        // holds it): the binding tables must not reach the window later.
        if (graphPtr->bindTable != nullptr) {
            Kez_MoveBindingTable(graphPtr->bindTable, nullptr);
        }
        // The legend may have a window of its own, so it is told separately that the graph's
        // window is gone.
        if (graphPtr->legend != nullptr &&
            kezGraphHooks.legendGraphWindowGone != nullptr) {
            kezGraphHooks.legendGraphWindowGone(graphPtr);
        }
        // tkwin is cleared before the command is deleted because the deletion runs
        // GraphInstCmdDeleteProc, which destroys the window if tkwin is still set. When the
        // deletion of the command came first, tkwin is already null and this block is skipped.
        if (graphPtr->tkwin != nullptr) {
            Tk_SetClassProcs(graphPtr->tkwin, nullptr, nullptr);
            graphPtr->tkwin = nullptr;
            Tcl_DeleteCommandFromToken(graphPtr->interp, graphPtr->cmdToken);
        }
        // A queued redraw holds a bare pointer to the record and would otherwise run after it has
        // been freed.
        if (graphPtr->flags & REDRAW_PENDING) {
            Tcl_CancelIdleCall(DisplayProc, graphPtr);
            graphPtr->flags &= ~REDRAW_PENDING;
        }
        // The record is freed at once if nobody holds it, else at the last Tcl_Release, for
        // example when an operation of this graph destroyed its own window.
        Tcl_EventuallyFree(graphPtr, DestroyGraph);
        break;
    default:
        break;
    }
}

// Deleting the command, for instance by renaming it to nothing, destroys the window too. tkwin is
// cleared before Tk_DestroyWindow so that the DestroyNotify it causes doesn't delete the command a
// second time. The record isn't freed here; GraphEventProc sees to that on the same event.
void GraphInstCmdDeleteProc(ClientData clientData)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    if (graphPtr->tkwin != nullptr) {
        Tk_Window tkwin = graphPtr->tkwin;
        graphPtr->tkwin = nullptr;
        Tk_SetClassProcs(tkwin, nullptr, nullptr);
        Tk_DestroyWindow(tkwin);
    }
}

// Releases everything the record owns. Normally Tcl_EventuallyFree calls it once the last holder
// has let go; CreateGraph calls it directly when a creation fails halfway, so each part has to
// cope with fields that were never filled in.
void DestroyGraph(char *dataPtr)
{
    auto *graphPtr = reinterpret_cast<Kez_Graph *>(dataPtr);
    const Kez_GraphHooks &h = kezGraphHooks;
    Display *display = graphPtr->display;

    // A component may have scheduled a redraw before a creation failed.
    Tcl_CancelIdleCall(DisplayProc, graphPtr);
    Kez_FreeOptions(configSpecs, (char *)graphPtr, display, 0);
    // A component that is present empties and deletes its own tables. If it is absent, the tables
    // CreateGraph set up still exist without owned entries, and just the tables and the list are
    // released. The marker and pen branches below follow the same pattern.
    if (h.destroyElements != nullptr) {
        h.destroyElements(graphPtr);
    } else {
        Kez_DeleteHashTable(&graphPtr->elements.table);
        Kez_DeleteHashTable(&graphPtr->elements.bindTagTable);
        Kez_Chain_Destroy(graphPtr->elements.displayList);
        graphPtr->elements.displayList = nullptr;
    }
    if (h.destroyMarkers != nullptr) {
        h.destroyMarkers(graphPtr);
    } else {
        Kez_DeleteHashTable(&graphPtr->markers.table);
        Kez_DeleteHashTable(&graphPtr->markers.bindTagTable);
        Kez_Chain_Destroy(graphPtr->markers.displayList);
        graphPtr->markers.displayList = nullptr;
    }
    Kez_Tags_Reset(&graphPtr->markers.tags);
    if (h.destroyLegend != nullptr) {
        h.destroyLegend(graphPtr);
    }
    Kez_DestroyAxes(graphPtr);
    Kez_Tags_Reset(&graphPtr->axes.tags);
    // The display lists the core made and a component left behind.
    for (auto *group : {&graphPtr->elements, &graphPtr->markers,
                        &graphPtr->axes}) {
        // The branches above set the list to null after destroying it, so this test prevents a
        // second release and picks up just the lists that are left, such as that of the axes.
        if (group->displayList != nullptr) {
            Kez_Chain_Destroy(group->displayList);
            group->displayList = nullptr;
        }
    }
    if (h.destroyPens != nullptr) {
        h.destroyPens(graphPtr);
    } else {
        Kez_DeleteHashTable(&graphPtr->penTable);
    }
    Kez_DestroyCrosshairs(graphPtr);
    if (h.destroyPageSetup != nullptr) {
        h.destroyPageSetup(graphPtr);
    }
    if (h.destroyBarGroups != nullptr) {
        h.destroyBarGroups(graphPtr);
    }
    Kez_DeleteHashTable(&graphPtr->barGroupTable);
    Kez_Tags_Reset(&graphPtr->elements.tags);
    if (h.destroyTableClients != nullptr) {
        h.destroyTableClients(graphPtr);
    }
    Kez_DeleteHashTable(&graphPtr->dataTables);
    if (h.destroyPlayback != nullptr) {
        h.destroyPlayback(graphPtr);
    }
    if (graphPtr->bindTable != nullptr) {
        // The table's window is the graph's, which is gone (and freed when
        // a running command held the graph): Tk dropped its handler.
        graphPtr->bindTable->tkwin = nullptr;
        Kez_DestroyBindingTable(graphPtr->bindTable);
    }
    // Null if the creation failed, because the context is first made in ConfigureGraph, which runs
    // only after all the steps that can fail.
    if (graphPtr->drawGC != nullptr) {
        Tk_FreeGC(display, graphPtr->drawGC);
    }
    Kez_Ts_FreeStyle(display, &graphPtr->titleTextStyle);
    // The cache and the buffers belong to the display and not to the window, so they have to be
    // freed even though the window is already gone.
    if (graphPtr->cache != None) {
        Tk_FreePixmap(display, graphPtr->cache);
    }
    Kez_Free(graphPtr);
}

// ---------------------------------------------------------------------------
// Picking and binding tags
// ---------------------------------------------------------------------------

ClientData PickEntry(ClientData clientData, int x, int y,
                     ClientData *contextPtr)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    const Kez_GraphHooks &h = kezGraphHooks;
    *contextPtr = nullptr;
    // While a new mapping is due, the stored screen positions don't match what will be shown, so
    // nothing can be picked until Kez_MapGraph has cleared these bits.
    if (graphPtr->flags & MAP_ALL) {
        return nullptr;
    }
    // The plot area counts with its padding, and the far edge is left out: with hOffset 60, hRange
    // 300 and padding 5 on both sides, x runs from 55 to 364.
    if (x >= graphPtr->hOffset - (int)graphPtr->xPad.side1 &&
        x < graphPtr->hOffset + graphPtr->hRange + (int)graphPtr->xPad.side2 &&
        y >= graphPtr->vOffset - (int)graphPtr->yPad.side1 &&
        y < graphPtr->vOffset + graphPtr->vRange + (int)graphPtr->yPad.side2) {
        // The search goes against the drawing order, topmost first: markers above the elements,
        // then elements, then the markers beneath. Something that covers another object on the
        // screen thus also gets its events.
        void *objPtr = nullptr;
        if (h.nearestMarker != nullptr) {
            objPtr = h.nearestMarker(graphPtr, x, y, 0);
        }
        if (objPtr == nullptr && h.nearestElement != nullptr) {
            objPtr = h.nearestElement(graphPtr, x, y);
        }
        if (objPtr == nullptr && h.nearestMarker != nullptr) {
            objPtr = h.nearestMarker(graphPtr, x, y, 1);
        }
        if (objPtr != nullptr) {
            *contextPtr = (ClientData)(intptr_t)(
                static_cast<Kez_GraphObj *>(objPtr)->classId);
        }
        // A miss inside the plot area ends here with null. The axes are searched only for points
        // outside it.
        return objPtr;
    }
    Kez_Axis *axisPtr = Kez_NearestAxis(graphPtr, x, y);
    if (axisPtr != nullptr) {
        *contextPtr = (ClientData)(intptr_t)(
            reinterpret_cast<Kez_GraphObj *>(axisPtr)->classId);
    }
    return axisPtr;
}

// ---------------------------------------------------------------------------
// Instance operations
// ---------------------------------------------------------------------------

// An operation of a component that is not part of this build.
int MissingOp(Tcl_Interp *interp, Tcl_Obj *opObjPtr)
{
    Tcl_AppendResult(interp, "the \"", Tcl_GetString(opObjPtr),
                     "\" operation is not available: its component is not "
                     "built in", (char *)nullptr);
    return TCL_ERROR;
}

// "xaxis ...", "x2axis ...", "yaxis ...", "y2axis ...": the axis in MARGIN.
template <int Margin>
int MarginAxisOp(Kez_Graph *g, Tcl_Interp *i, int c, Tcl_Obj *const *v)
{
    return Kez_AxisOp(g, i, Margin, c, v);
}

int VirtualAxisOp(Kez_Graph *g, Tcl_Interp *i, int c, Tcl_Obj *const *v)
{
    return Kez_VirtualAxisOp(g, i, c, v);
}

// The class id tells the element component which kind of element to make; the words of the command
// are passed on untouched, with objv[1] still naming the operation.
int ElementOpOfClass(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv, int classId)
{
    if (kezGraphHooks.elementOp == nullptr) {
        return MissingOp(interp, objv[1]);
    }
    return kezGraphHooks.elementOp(graphPtr, interp, objc, objv,
                                   (Kez_ClassId)classId);
}

int ElementOp(Kez_Graph *g, Tcl_Interp *i, int c, Tcl_Obj *const *v)
{
    // Uses the graph's own class, so on a barchart "element" passes on the same class as "bar" and
    // on a stripchart the same as "strip".
    return ElementOpOfClass(g, i, c, v, g->classId);
}
// "bar ...", "line ...", "strip ...": elements whose "create" makes CLASSID.
template <int ClassId>
int ClassElementOp(Kez_Graph *g, Tcl_Interp *i, int c, Tcl_Obj *const *v)
{
    return ElementOpOfClass(g, i, c, v, ClassId);
}

// Makes an operation that forwards to one field of the hook table. The field is looked up at each
// call and not when the table of operations is built, so a component may register itself later. An
// empty field gives the script an error that names the operation.
#define HOOK_OP(NAME, FIELD)                                                 \
    int NAME(Kez_Graph *g, Tcl_Interp *i, int c, Tcl_Obj *const *v)          \
    {                                                                        \
        if (kezGraphHooks.FIELD == nullptr) {                                \
            return MissingOp(i, v[1]);                                       \
        }                                                                    \
        return kezGraphHooks.FIELD(g, i, c, v);                              \
    }

HOOK_OP(LegendOp, legendOp)
HOOK_OP(MarkerOp, markerOp)
HOOK_OP(PenOp, penOp)
HOOK_OP(PostScriptOp, postScriptOp)
HOOK_OP(RegionOp, regionOp)

int CrosshairsOp(Kez_Graph *g, Tcl_Interp *i, int c, Tcl_Obj *const *v)
{
    return Kez_CrosshairsOp(g, i, c, v);
}

// objv[2] is known to exist, since the row in graphOps demands exactly three words.
int CgetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin, configSpecs,
                                     (char *)graphPtr, objv[2], 0);
}

int ConfigureOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    int result;
    // The two words before the options are the widget and "configure". With at most one word left
    // this is a query, already answered in result, and the graph is neither changed nor redrawn.
    if (kezgr::ConfigureInfo(interp, graphPtr->tkwin, configSpecs,
                             (char *)graphPtr, objc - 2, objv + 2, 0,
                             &result)) {
        return result;
    }
    // On a bad option the function leaves before ConfigureGraph, so no redraw is queued from here.
    if (Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, configSpecs,
                                   objc - 2, objv + 2, (char *)graphPtr,
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // The order matters: ConfigureGraph turns the changed options into flag bits, and the redraw
    // queued afterwards acts on those bits.
    ConfigureGraph(graphPtr);
    Kez_EventuallyRedrawGraph(graphPtr);
    return TCL_OK;
}

// Matches ITEM against NAME with at least MINCHARS characters given.
bool ItemIs(const char *item, int length, const char *name, int minChars)
{
    // The minimum keeps abbreviations from being ambiguous: the three plot items need 5
    // characters, so "plot" matches none while "ploth" is plotheight, and "lef" and "leg" tell
    // leftmargin from legend.
    return length >= minChars && strncmp(item, name, (size_t)length) == 0 &&
           (size_t)length <= strlen(name);
}

// Answers from the geometry of the last layout and doesn't bring it up to date first. The margins
// are read through the side pointers, so "leftmargin" is what lies at the left of the window
// whether or not the axes are inverted.
int ExtentsOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    int length;
    const char *item = Tcl_GetStringFromObj(objv[2], &length);
    Tcl_Obj *resultObjPtr = nullptr;
    if (ItemIs(item, length, "bottommargin", 2)) {
        resultObjPtr = Tcl_NewIntObj(graphPtr->bottomMargin->height);
    } else if (ItemIs(item, length, "topmargin", 2)) {
        resultObjPtr = Tcl_NewIntObj(graphPtr->topMargin->height);
    } else if (ItemIs(item, length, "rightmargin", 2)) {
        resultObjPtr = Tcl_NewIntObj(graphPtr->rightMargin->width);
    } else if (ItemIs(item, length, "leftmargin", 3)) {
        resultObjPtr = Tcl_NewIntObj(graphPtr->leftMargin->width);
    } else if (ItemIs(item, length, "legend", 3)) {
        const Kez_GraphHooks &h = kezGraphHooks;
        resultObjPtr = Tcl_NewListObj(0, nullptr);
        // Position and size, in the order x, y, width, height. If any of the four hooks is missing
        // the list is still four long and holds zeros, so a script can always take it apart the
        // same way.
        int values[4] = {0, 0, 0, 0};
        if (h.legendX != nullptr && h.legendY != nullptr &&
            h.legendWidth != nullptr && h.legendHeight != nullptr) {
            values[0] = h.legendX(graphPtr);
            values[1] = h.legendY(graphPtr);
            values[2] = h.legendWidth(graphPtr);
            values[3] = h.legendHeight(graphPtr);
        }
        for (int v : values) {
            Tcl_ListObjAppendElement(nullptr, resultObjPtr, Tcl_NewIntObj(v));
        }
    } else if (ItemIs(item, length, "plotheight", 5)) {
        resultObjPtr = Tcl_NewIntObj(graphPtr->bottom - graphPtr->top);
    } else if (ItemIs(item, length, "plotwidth", 5)) {
        resultObjPtr = Tcl_NewIntObj(graphPtr->right - graphPtr->left);
    } else if (ItemIs(item, length, "plotarea", 5)) {
        int values[4] = {graphPtr->left, graphPtr->top,
                         graphPtr->right - graphPtr->left,
                         graphPtr->bottom - graphPtr->top};
        resultObjPtr = Tcl_NewListObj(0, nullptr);
        for (int v : values) {
            Tcl_ListObjAppendElement(nullptr, resultObjPtr, Tcl_NewIntObj(v));
        }
    } else {
        // No result object has been created on this branch, so nothing needs to be released before
        // the error is returned.
        Tcl_AppendResult(interp, "bad extent item \"", item,
                         "\": should be plotheight, plotwidth, leftmargin, "
                         "rightmargin, topmargin, bottommargin, plotarea, or "
                         "legend",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, resultObjPtr);
    return TCL_OK;
}

int InsideOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Both ends count here, unlike in PickEntry: with hOffset 60, hRange 300 and padding 5, an x
    // of 365 is still inside. The test uses the last layout and includes the padding.
    bool inside =
        x >= graphPtr->hOffset - (int)graphPtr->xPad.side1 &&
        x <= graphPtr->hOffset + graphPtr->hRange + (int)graphPtr->xPad.side2 &&
        y >= graphPtr->vOffset - (int)graphPtr->yPad.side1 &&
        y <= graphPtr->vOffset + graphPtr->vRange + (int)graphPtr->yPad.side2;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(inside));
    return TCL_OK;
}

// Switch record of transform and invtransform.
struct TransformSwitches {
    // A null field means that the switch wasn't given. MapPoint zeroes the record before parsing
    // and releases it afterwards with Kez_FreeSwitches, also when the parse failed.
    Kez_Element *elemPtr;
    Kez_Axis *xAxisPtr;
    Kez_Axis *yAxisPtr;
};

// An empty name is accepted and means no element, the same as leaving the switch out. The graph to
// search comes in through clientData, which GetTransformAxes sets before each parse.
int ObjToElement(ClientData clientData, Tcl_Interp *interp, const char *,
                 Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    auto *elemPtrPtr = reinterpret_cast<Kez_Element **>(record + offset);
    if (Tcl_GetString(objPtr)[0] == '\0') {
        *elemPtrPtr = nullptr;
        return TCL_OK;
    }
    if (kezGraphHooks.getElement == nullptr) {
        Tcl_AppendResult(interp, "can't find element \"",
                         Tcl_GetString(objPtr), "\": elements are not built in",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    return kezGraphHooks.getElement(interp, graphPtr, objPtr, elemPtrPtr);
}

Kez_SwitchCustom elementSwitch = {ObjToElement, nullptr, nullptr, nullptr};

Kez_SwitchSpec transformSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-element", "elemName", nullptr,
     (int)offsetof(TransformSwitches, elemPtr), 0, 0, &elementSwitch},
    {KEZ_SWITCH_CUSTOM, "-mapx", "axisName", nullptr,
     (int)offsetof(TransformSwitches, xAxisPtr), 0, 0, &kezXAxisSwitch},
    {KEZ_SWITCH_CUSTOM, "-mapy", "axisName", nullptr,
     (int)offsetof(TransformSwitches, yAxisPtr), 0, 0, &kezYAxisSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Parses the switches and picks the axes of a transform; TCL_ERROR with a
// message when a switch is bad or the graph has no axis to map through.
int GetTransformAxes(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv, TransformSwitches *switchesPtr,
                     Kez_Axis2d *axesPtr)
{
    // The switch tables are shared by all graphs, so the graph in question has to be entered just
    // before parsing. Without this the names would be looked up in whichever graph used the
    // switches last.
    elementSwitch.clientData = graphPtr;
    kezXAxisSwitch.clientData = graphPtr;
    kezYAxisSwitch.clientData = graphPtr;
    if (Kez_ParseSwitches(interp, transformSpecs, objc - 4, objv + 4,
                          switchesPtr, 0) < 0) {
        return TCL_ERROR;
    }
    // The choice is made in steps, each able to replace the one before: the first axis of the x
    // and y margins, then -mapx and -mapy, then the axes of the element given with -element.
    axesPtr->x = Kez_GetFirstAxis(graphPtr->margins[KEZ_MARGIN_X].axes);
    axesPtr->y = Kez_GetFirstAxis(graphPtr->margins[KEZ_MARGIN_Y].axes);
    if (switchesPtr->xAxisPtr != nullptr) {
        axesPtr->x = switchesPtr->xAxisPtr;
    }
    if (switchesPtr->yAxisPtr != nullptr) {
        axesPtr->y = switchesPtr->yAxisPtr;
    }
    if (switchesPtr->elemPtr != nullptr &&
        kezGraphHooks.elementAxes != nullptr) {
        kezGraphHooks.elementAxes(switchesPtr->elemPtr, &axesPtr->x,
                                  &axesPtr->y);
    }
    // A margin may have no axis, and mapping through a null one must not be tried. If both are
    // missing the message speaks of x.
    if (axesPtr->x == nullptr || axesPtr->y == nullptr) {
        Tcl_AppendResult(interp, "no ", axesPtr->x == nullptr ? "x" : "y",
                         " axis to map through: give -mapx and -mapy",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Tcl reads "Inf" as a valid double, which would turn the mapping into infinities, so finiteness
// is checked as well as syntax.
int GetFiniteDouble(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    if (Tcl_GetDoubleFromObj(interp, objPtr, valuePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!std::isfinite(*valuePtr)) {
        Tcl_AppendResult(interp, "expected a finite number but got \"",
                         Tcl_GetString(objPtr), "\"", (char *)nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The integer part of (coordinate + 1) minus 1, held inside int range.
int ScreenCoordinate(double value)
{
    if (std::isnan(value)) {
        return INT_MIN;
    }
    // For positions from -1 up this rounds down: 10.7 gives trunc(11.7) - 1 = 10, and -0.5 gives
    // trunc(0.5) - 1 = -1. Plain truncation would put -0.5 on pixel 0. Below -1 it rounds towards
    // zero, so -1.5 also gives -1.
    double v = std::trunc(value + 1.0) - 1.0;
    // Converting a double outside the range of int is undefined in C++, so a point far off the
    // screen is held at the limits; NaN was turned into INT_MIN above for the same reason.
    if (v < (double)INT_MIN) {
        return INT_MIN;
    }
    if (v > (double)INT_MAX) {
        return INT_MAX;
    }
    return (int)v;
}

/*
 * "transform x y ?switches?" and with INVERSE "invtransform": maps the
 * point through the axes the switches name and sets the result, window
 * coordinates of a graph point or graph coordinates of a window point.
 * Graph coordinates must be finite numbers; window ones may be
 * expressions.
 */
int MapPoint(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv, bool inverse)
{
    int (*getCoord)(Tcl_Interp *, Tcl_Obj *, double *) =
        inverse ? Tcl_ExprDoubleObj : GetFiniteDouble;
    double x, y;
    if (getCoord(interp, objv[2], &x) != TCL_OK ||
        getCoord(interp, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // A script may ask right after changing data or limits, before the idle redraw has run. The
    // axes are brought up to date here so that the answer matches the new limits.
    if (graphPtr->flags & RESET_AXES) {
        Kez_ResetAxes(graphPtr);
    }
    // Zeroed because the null fields stand for switches that weren't given, and because
    // Kez_FreeSwitches reads the record even after a failed parse.
    TransformSwitches switches = {};
    Kez_Axis2d axes;
    int result = GetTransformAxes(graphPtr, interp, objc, objv, &switches,
                                  &axes);
    if (result == TCL_OK) {
        // Graph coordinates come back as floating-point numbers, window coordinates as whole
        // pixels. Therefore mapping a point to the window and back in general gives only a value
        // near the first one.
        Tcl_Obj *coords[2];
        if (inverse) {
            Kez_Point2d point = Kez_InvMap2D(graphPtr, x, y, &axes);
            coords[0] = Tcl_NewDoubleObj(point.x);
            coords[1] = Tcl_NewDoubleObj(point.y);
        } else {
            Kez_Point2d point = Kez_Map2D(graphPtr, x, y, &axes);
            coords[0] = Tcl_NewIntObj(ScreenCoordinate(point.x));
            coords[1] = Tcl_NewIntObj(ScreenCoordinate(point.y));
        }
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, coords));
    }
    Kez_FreeSwitches(transformSpecs, &switches, 0);
    return result;
}

int TransformOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    return MapPoint(graphPtr, interp, objc, objv, false);
}

int InvTransformOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    return MapPoint(graphPtr, interp, objc, objv, true);
}

// Switch record of snap.
struct SnapSwitches {
    // A width or height of 0 means not given, which can't clash with a real value because
    // ObjToSnapSize asks for positive sizes.
    int format;                 // 0 picture, 1 photo
    int width, height;
};

// The words must be given in full. "picture" and "image" mean the same and are also what a
// snapshot uses when no format is given.
int ObjToFormat(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    const char *string = Tcl_GetString(objPtr);
    int *formatPtr = reinterpret_cast<int *>(record + offset);
    if (strcmp(string, "picture") == 0 || strcmp(string, "image") == 0) {
        *formatPtr = 0;
    } else if (strcmp(string, "photo") == 0) {
        *formatPtr = 1;
    } else {
        Tcl_AppendResult(interp, "bad format \"", string,
                         "\": should be image.", (char *)nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// A positive screen distance of the snapshot, at most MAX_SNAP_SIDE.
int ObjToSnapSize(ClientData, Tcl_Interp *interp, const char *switchName,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    // Distances such as "5c" depend on the screen, and a switch procedure gets no widget, so the
    // main window supplies the resolution.
    Tk_Window tkwin = Tk_MainWindow(interp);
    int value;
    if (Kez_GetPixelsFromObj(interp, tkwin, objPtr, KEZ_PIXELS_POS, &value) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // Both -width and -height come through here, and switchName puts the right one into the
    // message. 32767 is accepted and 32768 refused.
    if (value > MAX_SNAP_SIDE) {
        Tcl_AppendResult(interp, "bad ", switchName, " \"",
                         Tcl_GetString(objPtr),
                         "\": must be at most 32767 pixels", (char *)nullptr);
        return TCL_ERROR;
    }
    *reinterpret_cast<int *>(record + offset) = value;
    return TCL_OK;
}

Kez_SwitchCustom formatSwitch = {ObjToFormat, nullptr, nullptr, nullptr};
Kez_SwitchCustom snapSizeSwitch = {ObjToSnapSize, nullptr, nullptr, nullptr};

Kez_SwitchSpec snapSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-format", "format", nullptr,
     (int)offsetof(SnapSwitches, format), 0, 0, &formatSwitch},
    {KEZ_SWITCH_CUSTOM, "-height", "numPixels", nullptr,
     (int)offsetof(SnapSwitches, height), 0, 0, &snapSizeSwitch},
    {KEZ_SWITCH_CUSTOM, "-width", "numPixels", nullptr,
     (int)offsetof(SnapSwitches, width), 0, 0, &snapSizeSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Set from inside the X error handler, which has no other way to tell GetSnapPixmap that the
// request failed. It is reset before each request.
int badAllocSeen;

// Returning 0 tells Tk that the error has been dealt with; otherwise the default X handler would
// end the process.
int PixmapErrorProc(ClientData, XErrorEvent *)
{
    badAllocSeen = 1;
    return 0;
}

// A pixmap of a size the script chose: the server may refuse it, which
// is an error for the script rather than the end of the process.
Pixmap GetSnapPixmap(Tcl_Interp *interp, Tk_Window tkwin, int width,
                     int height)
{
    Display *display = Tk_Display(tkwin);
    // The pixmap request needs the id of a real X window, and a widget that was never mapped may
    // not have one yet.
    Tk_MakeWindowExist(tkwin);
    badAllocSeen = 0;
    // The three values of -1 match any error code, request and minor code, so the handler catches
    // whatever the server answers to the requests that follow.
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(display, -1, -1, -1,
                                                    PixmapErrorProc, nullptr);
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), width, height,
                                 Tk_Depth(tkwin));
    // X requests are answered later, so the client waits here until the server has handled this
    // one. Removing the handler without the wait would let a refusal arrive when nobody is there
    // to catch it.
    XSync(display, False);
    Tk_DeleteErrorHandler(handler);
    if (badAllocSeen || pixmap == None) {
        if (pixmap != None && !badAllocSeen) {
            Tk_FreePixmap(display, pixmap);
        }
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("can't allocate a %dx%d pixmap for \"%s\"",
                                       width, height, Tk_PathName(tkwin)));
        return None;
    }
    return pixmap;
}

int SnapOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Tk_Window tkwin = graphPtr->tkwin;
    SnapSwitches switches = {0, 0, 0};
    // The window's own size comes first. The switches fill in a side only while the window has
    // none yet, and after them comes the requested size: a window not yet laid out, snapped with
    // just -width 300, is 300 wide and as high as it asks to be.
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    if (Kez_ParseSwitches(interp, snapSpecs, objc - 3, objv + 3, &switches,
                          0) < 0) {
        return TCL_ERROR;
    }
    if (width < 2 && switches.width > 0) {
        width = switches.width;
    }
    if (height < 2 && switches.height > 0) {
        height = switches.height;
    }
    if (width < 2) {
        width = Tk_ReqWidth(tkwin);
    }
    if (height < 2) {
        height = Tk_ReqHeight(tkwin);
    }
    // Checked before any pixmap is requested, as the window or its requested size can be out of
    // range even though the switches have been checked already.
    if (width < 1 || height < 1 || width > MAX_SNAP_SIDE ||
        height > MAX_SNAP_SIDE) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("can't snap \"%s\": size %dx%d is out "
                                       "of range 1 to 32767",
                                       Tk_PathName(tkwin), width, height));
        return TCL_ERROR;
    }
    Pixmap pixmap = GetSnapPixmap(interp, tkwin, width, height);
    if (pixmap == None) {
        return TCL_ERROR;
    }
    // Mapping and drawing may run scripts that destroy the graph. The hold keeps the record
    // readable until the pixmap has been freed through it below.
    Tcl_Preserve(graphPtr);
    // The layout is computed for the snapshot and not for the window, so the size in the record is
    // replaced and a full reset requested. DisplayProc puts the window's size back at its next
    // run.
    graphPtr->width = width;
    graphPtr->height = height;
    graphPtr->flags |= RESET_WORLD;
    Kez_MapGraph(graphPtr);
    int result = TCL_ERROR;
    if (graphPtr->tkwin != nullptr) {
        graphPtr->flags |= RESET_WORLD;
        DropShortCache(graphPtr, width, height);
        GraphToDrawable(graphPtr, pixmap);
    }
    // Tested after both the mapping and the drawing, since either can lose the window. The pixmap
    // may then be incomplete, so no image is made from it.
    if (graphPtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "graph was destroyed while snapping", -1));
    } else {
        const char *imageName = Tcl_GetString(objv[2]);
        if (switches.format == 1) {
            result = Kez_SnapPhoto(interp, tkwin, pixmap, 0, 0, width, height,
                                   width, height, imageName, 1.0f);
        } else {
            result = Kez_SnapPicture(interp, tkwin, pixmap, 0, 0, width,
                                     height, width, height, imageName, 1.0f);
        }
        // The positions in the record now belong to the snapshot's size. Marking them stale and
        // queuing a redraw makes the window compute its own again; until then PickEntry finds
        // nothing.
        graphPtr->flags |= MAP_ALL | RESET_AXES | GET_AXIS_GEOMETRY;
        Kez_EventuallyRedrawGraph(graphPtr);
    }
    // Reached on success and on failure alike; the display is still readable because the record is
    // held.
    Tk_FreePixmap(graphPtr->display, pixmap);
    Tcl_Release(graphPtr);
    return result;
}

// Sorted by name for the binary search.
const Kez_OpSpec graphOps[] = {
    {"axis", 1, (Kez_Op)VirtualAxisOp, 2, 0, "args ..."},
    {"bar", 1, (Kez_Op)ClassElementOp<KEZ_CID_ELEM_BAR>, 2, 0, "args ..."},
    {"cget", 2, (Kez_Op)CgetOp, 3, 3, "option"},
    {"configure", 3, (Kez_Op)ConfigureOp, 2, 0, "?option value?..."},
    {"crosshairs", 2, (Kez_Op)CrosshairsOp, 2, 0, "args ..."},
    {"element", 2, (Kez_Op)ElementOp, 2, 0, "args ..."},
    {"extents", 2, (Kez_Op)ExtentsOp, 3, 3, "item"},
    {"inside", 3, (Kez_Op)InsideOp, 4, 4, "x y"},
    {"invtransform", 3, (Kez_Op)InvTransformOp, 4, 0, "x y ?switches ...?"},
    {"legend", 2, (Kez_Op)LegendOp, 2, 0, "args ..."},
    {"line", 2, (Kez_Op)ClassElementOp<KEZ_CID_ELEM_LINE>, 2, 0, "args ..."},
    {"marker", 1, (Kez_Op)MarkerOp, 2, 0, "args ..."},
    {"pen", 2, (Kez_Op)PenOp, 2, 0, "args ..."},
    {"postscript", 2, (Kez_Op)PostScriptOp, 2, 0, "args ..."},
    {"region", 1, (Kez_Op)RegionOp, 2, 0, "oper ?args ...?"},
    {"snap", 2, (Kez_Op)SnapOp, 3, 0, "imageName ?switches ...?"},
    {"strip", 2, (Kez_Op)ClassElementOp<KEZ_CID_ELEM_STRIP>, 2, 0, "args ..."},
    {"transform", 1, (Kez_Op)TransformOp, 4, 0, "x y ?switches ...?"},
    {"x2axis", 2, (Kez_Op)MarginAxisOp<KEZ_MARGIN_X2>, 2, 0, "args ..."},
    {"xaxis", 2, (Kez_Op)MarginAxisOp<KEZ_MARGIN_X>, 2, 0, "args ..."},
    {"y2axis", 2, (Kez_Op)MarginAxisOp<KEZ_MARGIN_Y2>, 2, 0, "args ..."},
    {"yaxis", 2, (Kez_Op)MarginAxisOp<KEZ_MARGIN_Y>, 2, 0, "args ..."},
};
// Counted from the table, so a new row needs no change here, as long as it keeps the rows in order
// for the binary search.
const int numGraphOps = sizeof(graphOps) / sizeof(graphOps[0]);

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

const char *WindowClassOf(int classId)
{
    // The class decides which entries of the option database apply to the widget.
    // Kez_GraphToPicture checks for the same four names, so a new one has to be added there too.
    switch (classId) {
    case KEZ_CID_ELEM_BAR:
        return "KezBarchart";
    case KEZ_CID_ELEM_CONTOUR:
        return "KezContour";
    case KEZ_CID_ELEM_STRIP:
        return "KezStripchart";
    default:
        return "KezGraph";
    }
}

// Builds the widget in an order that lets it be undone: the window and record first, then the
// steps that can fail, and the event handler and the command only at the end. Each step runs only
// if result is still TCL_OK, so the first failure falls through to a single clean-up.
int CreateGraph(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                int classId)
{
    Tk_Window tkwin = Tk_CreateWindowFromPath(
        interp, Tk_MainWindow(interp), Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    auto *graphPtr = static_cast<Kez_Graph *>(Kez_Calloc(1, sizeof(Kez_Graph)));
    graphPtr->tkwin = tkwin;
    graphPtr->interp = interp;
    graphPtr->display = Tk_Display(tkwin);
    graphPtr->classId = classId;
    // These start values are needed because their option rows are marked NODEF. They also have to
    // be in place before the options are read, so that what the script gives wins.
    graphPtr->borderWidth = 2;
    graphPtr->highlightWidth = 2;
    graphPtr->relief = TK_RELIEF_FLAT;
    graphPtr->plotBorderWidth = 1;
    graphPtr->plotRelief = TK_RELIEF_SOLID;
    graphPtr->flags = CACHE_ELEMENTS | DOUBLE_BUFFER | RESET_WORLD;
    graphPtr->nextMarkerId = 1;
    graphPtr->cache = None;
    kezgr::InitTextStyle(&graphPtr->titleTextStyle, TK_ANCHOR_N);

    // The tables and lists are set up before any component hook is called, since the hooks get the
    // record and may enter things in it. DestroyGraph, too, expects them to be initialised.
    for (auto *group : {&graphPtr->elements, &graphPtr->markers,
                        &graphPtr->axes}) {
        Kez_InitHashTable(&group->table, KEZ_STRING_KEYS);
        Kez_InitHashTable(&group->bindTagTable, KEZ_STRING_KEYS);
        Kez_Tags_Init(&group->tags);
        group->displayList = Kez_Chain_Create();
    }
    Kez_InitHashTable(&graphPtr->dataTables, KEZ_STRING_KEYS);
    Kez_InitHashTable(&graphPtr->barGroupTable, 6);

    // Has to come before the options are read, because the option database is searched by the
    // class of the window.
    Tk_SetClass(tkwin, WindowClassOf(classId));
    // The address of graphClassProcs and the instance data together are what GraphOfWindow uses to
    // recognise a graph's window.
    Tk_SetClassProcs(tkwin, &graphClassProcs, graphPtr);
    Kez_SetWindowInstanceData(tkwin, graphPtr);
    Kez_InitHashTable(&graphPtr->penTable, KEZ_STRING_KEYS);

    const Kez_GraphHooks &h = kezGraphHooks;
    int result = TCL_OK;
    // A pen component can make its default pens itself; if it only offers createPen, the three
    // named ones are made here one at a time, with the first failure stopping the creation. With
    // neither hook there are no pens and that is no error.
    if (h.createDefaultPens != nullptr) {
        result = h.createDefaultPens(graphPtr);
    } else if (h.createPen != nullptr) {
        static const struct {
            const char *name;
            Kez_ClassId classId;
        } defaultPens[] = {{"activeLine", KEZ_CID_ELEM_LINE},
                           {"activeBar", KEZ_CID_ELEM_BAR},
                           {"activeContour", KEZ_CID_ELEM_CONTOUR}};
        for (const auto &pen : defaultPens) {
            if (h.createPen(graphPtr, pen.name, pen.classId, 0, nullptr) ==
                nullptr) {
                result = TCL_ERROR;
                break;
            }
        }
    }
    if (result == TCL_OK) {
        result = Kez_DefaultAxes(graphPtr);
    }
    if (result == TCL_OK) {
        // Called on both sides of the option parsing: first so that the side pointers are valid at
        // all, then again because -invertxy may just have been switched on.
        AdjustAxisPointers(graphPtr);
        result = Kez_ConfigureWidgetFromObj(interp, tkwin, configSpecs,
                                            objc - 2, objv + 2,
                                            (char *)graphPtr, 0);
        AdjustAxisPointers(graphPtr);
    }
    if (result == TCL_OK && h.createPageSetup != nullptr) {
        result = h.createPageSetup(graphPtr);
    }
    if (result == TCL_OK) {
        result = Kez_CreateCrosshairs(graphPtr);
    }
    if (result == TCL_OK && h.createLegend != nullptr) {
        result = h.createLegend(graphPtr);
    }
    if (result == TCL_OK && h.createPlayback != nullptr) {
        result = h.createPlayback(graphPtr);
    }
    if (result != TCL_OK) {
        // Keep the message: the teardown below must not replace it.
        Tcl_Obj *msgObjPtr = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(msgObjPtr);
        // The handler and the command don't exist yet, so destroying the window wouldn't free the
        // record; it is freed by hand. Clearing tkwin and the class procedures first keeps
        // anything from finding the half-made graph through its window.
        graphPtr->tkwin = nullptr;
        Tk_SetClassProcs(tkwin, nullptr, nullptr);
        DestroyGraph(reinterpret_cast<char *>(graphPtr));
        Tk_DestroyWindow(tkwin);
        Tcl_SetObjResult(interp, msgObjPtr);
        Tcl_DecrRefCount(msgObjPtr);
        return TCL_ERROR;
    }
    // From here on the widget cleans up after itself: the structure events bring the size changes
    // and DestroyNotify, on which GraphEventProc frees the record.
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          GraphEventProc, graphPtr);
    graphPtr->cmdToken = Tcl_CreateObjCommand(
        interp, Tk_PathName(tkwin), Kez_GraphInstCmdProc, graphPtr,
        GraphInstCmdDeleteProc);
    // Runs once the options hold their final values, to derive the inset, the title height and the
    // drawing context from them.
    ConfigureGraph(graphPtr);
    graphPtr->bindTable = Kez_CreateBindingTable(interp, tkwin, graphPtr,
                                                 PickEntry, Kez_GraphTags);
    Tcl_SetObjResult(interp, objv[1]);
    return TCL_OK;
}

// The four creation commands differ just in the class id, which sets the window class and the kind
// of element that "element" stands for.
int GraphCmdOfClass(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                    int classId)
{
    if (objc < 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"",
                         Tcl_GetString(objv[0]),
                         " pathName ?option value?...\"", (char *)nullptr);
        return TCL_ERROR;
    }
    return CreateGraph(interp, objc, objv, classId);
}

int GraphCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return GraphCmdOfClass(interp, objc, objv, KEZ_CID_ELEM_LINE);
}
int BarchartCmd(ClientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    return GraphCmdOfClass(interp, objc, objv, KEZ_CID_ELEM_BAR);
}
int StripchartCmd(ClientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    return GraphCmdOfClass(interp, objc, objv, KEZ_CID_ELEM_STRIP);
}
int ContourCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return GraphCmdOfClass(interp, objc, objv, KEZ_CID_ELEM_CONTOUR);
}

// The graph record of a window that holds one, else NULL.
Kez_Graph *GraphOfWindow(Tk_Window tkwin)
{
    // Reads Tk's private window structure, since there is no public call for the class procedures.
    // Comparing their address tells a graph from a frame that was given the same class name. The
    // last test refuses a record that has already let go of its window.
    auto *winPtr = reinterpret_cast<TkWindow *>(tkwin);
    if (winPtr->classProcsPtr != &graphClassProcs) {
        return nullptr;
    }
    auto *graphPtr = static_cast<Kez_Graph *>(winPtr->instanceData);
    if (graphPtr == nullptr || graphPtr->tkwin != tkwin) {
        return nullptr;
    }
    return graphPtr;
}

// The constructor of this one object runs when the program or library is loaded and enters
// Kez_GraphToPicture in the hook, so the picture code can take snapshots of graphs without calling
// this unit by name.
struct FillSnapHook {
    FillSnapHook() { kezPictureGraphSnapHook = Kez_GraphToPicture; }
} fillSnapHook;

} // namespace

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

int Kez_GraphCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpecs[] = {
        {"graph", GraphCmd, nullptr, nullptr},
        {"barchart", BarchartCmd, nullptr, nullptr},
        {"stripchart", StripchartCmd, nullptr, nullptr},
        {"contour", ContourCmd, nullptr, nullptr},
    };
    // The 4 is the number of rows above and must be changed along with them.
    return Kez_InitCmds(interp, "::kez", cmdSpecs, 4);
}

int Kez_GraphInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    // The operation's name is word 1, and the numbers of words in graphOps are checked here too.
    // That is why the operations can use objv[2] or objv[3] without testing objc.
    auto *proc = (GraphOpProc *)Kez_GetOpFromObj(
        interp, numGraphOps, graphOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // The command can still be called while the window is on its way out, for example from a
    // binding on its destruction. The operations use tkwin freely, so they must not be reached
    // then.
    if (graphPtr->tkwin == nullptr) {
        Tcl_AppendResult(interp, "graph \"", Tcl_GetString(objv[0]),
                         "\" is being destroyed", (char *)nullptr);
        return TCL_ERROR;
    }
    // An operation may run scripts that destroy this very graph; the hold puts off the freeing
    // until the operation has returned.
    Tcl_Preserve(graphPtr);
    int result = (*proc)(graphPtr, interp, objc, objv);
    Tcl_Release(graphPtr);
    return result;
}

void Kez_EventuallyRedrawGraph(Kez_Graph *graphPtr)
{
    // At most one idle call is queued at a time, so any number of changes made by a script end in
    // one redraw. Nothing is queued once the window is gone, as DestroyNotify has already
    // cancelled what was pending.
    if (graphPtr->tkwin != nullptr && !(graphPtr->flags & REDRAW_PENDING)) {
        Tcl_DoWhenIdle(DisplayProc, graphPtr);
        graphPtr->flags |= REDRAW_PENDING;
    }
}

void Kez_UpdateGraph(ClientData clientData)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    // The backgrounds are drawn into the element cache too: redrawing only
    // the window would show the old ones.
    graphPtr->flags |= REDRAW_WORLD | CACHE_DIRTY;
    Kez_EventuallyRedrawGraph(graphPtr);
}

// Brings the geometry up to date in the order in which the parts depend on each other: axis
// limits, then the layout that makes room for the axes, then the axes, and last the elements and
// markers placed through them. It may run scripts, so the caller must hold the record and test
// tkwin afterwards.
void Kez_MapGraph(Kez_Graph *graphPtr)
{
    if (graphPtr->flags & RESET_AXES) {
        Kez_ResetAxes(graphPtr);
    }
    if (graphPtr->tkwin == nullptr) {
        return;
    }
    if (graphPtr->flags & LAYOUT_NEEDED) {
        Kez_LayoutGraph(graphPtr);
        graphPtr->flags &= ~LAYOUT_NEEDED;
    }
    // A plot area under two pixels can't be mapped into. MAP_ALL stays set on this way out, so the
    // mapping is tried again at the next redraw and PickEntry finds nothing meanwhile.
    if (graphPtr->vRange < 2 || graphPtr->hRange < 2) {
        return;
    }
    if (graphPtr->flags & (MAP_ALL | RESET_AXES | GET_AXIS_GEOMETRY)) {
        Kez_MapAxes(graphPtr);
    }
    // The elements and markers are called at every mapping and can see in flags what is stale,
    // which is why MAP_ALL is cleared only after them.
    if (kezGraphHooks.mapElements != nullptr) {
        kezGraphHooks.mapElements(graphPtr);
    }
    if (kezGraphHooks.mapMarkers != nullptr) {
        kezGraphHooks.mapMarkers(graphPtr);
    }
    graphPtr->flags &= ~MAP_ALL;
}

// Runs the configure step of the graph and of each component that is present, for changes that
// affect all of them. It makes no call to Kez_EventuallyRedrawGraph, so a caller that wants the
// result shown should ask for the redraw.
void Kez_ReconfigureGraph(Kez_Graph *graphPtr)
{
    const Kez_GraphHooks &h = kezGraphHooks;
    ConfigureGraph(graphPtr);
    if (h.configureLegend != nullptr) {
        h.configureLegend(graphPtr);
    }
    if (h.configureElements != nullptr) {
        h.configureElements(graphPtr);
    }
    Kez_ConfigureAxes(graphPtr);
    if (h.configureMarkers != nullptr) {
        h.configureMarkers(graphPtr);
    }
}

const char *Kez_GraphClassName(Kez_ClassId classId)
{
    // Guards the table lookup: an id below 0 or past the last marker class gives null, which
    // callers have to allow for.
    if ((int)classId < 0 || (int)classId > KEZ_CID_MARKER_WINDOW) {
        return nullptr;
    }
    return kezGraphClassNames[classId];
}

void Kez_GraphSetObjectClass(Kez_GraphObj *objPtr, Kez_ClassId classId)
{
    // className points into the static name table and must not be freed. Both fields are set
    // together so that the name always fits the id.
    objPtr->classId = classId;
    objPtr->className = Kez_GraphClassName(classId);
}

int Kez_GraphType(Kez_Graph *graphPtr)
{
    switch (graphPtr->classId) {
    case KEZ_CID_ELEM_LINE:
        return KEZ_GRAPH_TYPE_LINE;
    case KEZ_CID_ELEM_STRIP:
        return KEZ_GRAPH_TYPE_STRIP;
    case KEZ_CID_ELEM_BAR:
        return KEZ_GRAPH_TYPE_BAR;
    case KEZ_CID_ELEM_CONTOUR:
        return KEZ_GRAPH_TYPE_CONTOUR;
    default:
        return 0;
    }
}

// Climbs from the window to its parents and takes the first instance data it meets, without
// looking at the class as GraphOfWindow does. It is therefore meant for windows known to be a
// graph or to lie inside one.
Kez_Graph *Kez_GetGraphFromWindowData(Tk_Window tkwin)
{
    for (; tkwin != nullptr; tkwin = Tk_Parent(tkwin)) {
        auto *winPtr = reinterpret_cast<TkWindow *>(tkwin);
        if (winPtr->instanceData != nullptr) {
            return static_cast<Kez_Graph *>(winPtr->instanceData);
        }
    }
    return nullptr;
}

Kez_Picture Kez_GraphToPicture(Tcl_Interp *interp, Tk_Window tkwin,
                               float gamma)
{
    const char *className = Tk_Class(tkwin);
    // The class name is a first sieve with a message of its own; since any window can be given
    // such a name, GraphOfWindow below then makes sure that there is a record.
    if (className == nullptr ||
        (strcmp(className, "KezGraph") != 0 &&
         strcmp(className, "KezBarchart") != 0 &&
         strcmp(className, "KezStripchart") != 0 &&
         strcmp(className, "KezContour") != 0)) {
        Tcl_AppendResult(interp, "can't grab window of class \"",
                         className != nullptr ? className : "", "\"",
                         (char *)nullptr);
        return nullptr;
    }
    Kez_Graph *graphPtr = GraphOfWindow(tkwin);
    if (graphPtr == nullptr) {
        Tcl_AppendResult(interp, "can't grab window \"", Tk_PathName(tkwin),
                         "\": it is not a graph", (char *)nullptr);
        return nullptr;
    }
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    if (width < 2) {
        width = Tk_ReqWidth(tkwin);
    }
    if (height < 2) {
        height = Tk_ReqHeight(tkwin);
    }
    if (width < 1 || height < 1 || width > MAX_SNAP_SIDE ||
        height > MAX_SNAP_SIDE) {
        Tcl_AppendResult(interp, "can't grab pixmap from \"",
                         Tk_PathName(tkwin), "\"", (char *)nullptr);
        return nullptr;
    }
    Pixmap pixmap = GetSnapPixmap(interp, tkwin, width, height);
    if (pixmap == None) {
        return nullptr;
    }
    // Scripts run by the mapping may destroy the window.
    std::string pathName = Tk_PathName(tkwin);
    Tcl_Preserve(graphPtr);
    graphPtr->width = width;
    graphPtr->height = height;
    Kez_MapGraph(graphPtr);
    // Built from the copied path name, because the window the name belonged to may be gone by the
    // time the message is needed.
    std::string failMessage = "can't grab pixmap from \"" + pathName + "\"";
    Kez_Picture picture = nullptr;
    // Tells two kinds of failure apart: if the pixmap was read and still gave no picture,
    // Kez_SnapDrawable was given the message to report with, and if the graph vanished before
    // that, the message is set below.
    bool read = false;
    if (graphPtr->tkwin != nullptr) {
        graphPtr->flags |= RESET_WORLD;
        DropShortCache(graphPtr, width, height);
        GraphToDrawable(graphPtr, pixmap);
        if (graphPtr->tkwin != nullptr) {
            // A size near the largest may be more than memory holds.
            picture = Kez_SnapDrawable(interp, tkwin, nullptr, pixmap, 0, 0,
                                       width, height, gamma,
                                       failMessage.c_str());
            read = true;
        }
    }
    Tk_FreePixmap(graphPtr->display, pixmap);
    Tcl_Release(graphPtr);
    if (picture == nullptr && !read) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(failMessage.c_str(), -1));
    }
    return picture;
}

// Lists the tags whose bindings apply to an object, in order: its own name, its class name, then
// the words of its tag list. A line element "e1" tagged "hot" yields tags made from e1,
// LineElement and hot. A deleted object gets none, so no binding runs for it.
void Kez_GraphTags(Kez_BindTable table, ClientData object, ClientData,
                   Kez_Chain *tags)
{
    auto *objPtr = static_cast<Kez_GraphObj *>(object);
    if (objPtr == nullptr || objPtr->deleted) {
        return;
    }
    Kez_Graph *graphPtr = static_cast<Kez_Graph *>(table->clientData);
    const char *(*makeTag)(Kez_Graph *, const char *) = nullptr;
    auto axisTag = [](Kez_Graph *g, const char *name) -> const char * {
        return static_cast<const char *>(Kez_MakeAxisTag(g, name));
    };
    // The chain relies on the numbering of the ids: axis classes first, then up to the last
    // element class, then the markers. A new class has to be numbered inside its own range to get
    // the right kind of tag.
    if (objPtr->classId >= KEZ_CID_NONE && objPtr->classId <= KEZ_CID_AXIS_Z) {
        // An axis placed in a margin while nothing holds it has class 0.
        makeTag = axisTag;
    } else if (objPtr->classId <= KEZ_CID_ELEM_STRIP) {
        makeTag = kezGraphHooks.makeElementTag;
    } else if (objPtr->classId <= KEZ_CID_MARKER_WINDOW) {
        makeTag = kezGraphHooks.makeMarkerTag;
    } else {
        Kez_Warn("bogus object type %d in binding tags", objPtr->classId);
        return;
    }
    // The component that makes this kind of tag isn't registered, so the object simply has no
    // bindings.
    if (makeTag == nullptr) {
        return;
    }
    Kez_Chain_Append(tags, (ClientData)makeTag(graphPtr, objPtr->name));
    if (objPtr->className != nullptr) {
        Kez_Chain_Append(tags,
                         (ClientData)makeTag(graphPtr, objPtr->className));
    }
    if (objPtr->bindTagsObjPtr != nullptr) {
        Tcl_Obj **words;
        int numWords;
        // No interpreter is passed, so a value that isn't a proper list is skipped without a
        // message, and the name and class tags still apply.
        if (Tcl_ListObjGetElements(nullptr, objPtr->bindTagsObjPtr, &numWords,
                                   &words) == TCL_OK) {
            for (int i = 0; i < numWords; i++) {
                Kez_Chain_Append(
                    tags, (ClientData)makeTag(graphPtr,
                                              Tcl_GetString(words[i])));
            }
        }
    }
}
