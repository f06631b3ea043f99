/*
 * kezGrHairs.cpp --
 *
 *	The crosshairs of a plotting widget and its "crosshairs" operation.
 */

#include <cstddef>

#include "kez.h"
#include "kezGrHairs.h"
#include "kezGrMisc.h"
#include "kezGrUtil.h"
#include "kezOp.h"

namespace {

#define XH_OFF(f) ((int)offsetof(Kez_Crosshairs, f))
#define NODEF KEZ_OPT_F_DONT_SET_DEFAULT
#define END_ROW {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}

// Sets both coordinates from one position string. The parse goes into locals first, so a string
// that Kez_GetXY rejects leaves the old hot spot in place.
int ObjToPosition(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                  Tcl_Obj *objPtr, char *record, int, int)
{
    auto *xhPtr = reinterpret_cast<Kez_Crosshairs *>(record);
    int x, y;
    if (Kez_GetXY(interp, tkwin, Tcl_GetString(objPtr), &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    xhPtr->x = x;
    xhPtr->y = y;
    return TCL_OK;
}

// Formats the hot spot as one string: x 10 and y 20 give "@10,20".
Tcl_Obj *PositionToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int, int)
{
    auto *xhPtr = reinterpret_cast<Kez_Crosshairs *>(record);
    return Tcl_ObjPrintf("@%d,%d", xhPtr->x, xhPtr->y);
}

Kez_CustomOption positionOption = {ObjToPosition, PositionToObj, nullptr,
                                   nullptr};

// The -position row has offset 0 because its handlers work on the whole record and use x and y
// directly, the same fields that -x and -y set. The -hide row changes one bit of flags, the word
// that also holds KEZ_XHAIRS_DRAWN.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_COLOR, "-color", "color", "Color", "#000000", XH_OFF(colorPtr),
     0, nullptr},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", nullptr, XH_OFF(dashes),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "yes", XH_OFF(flags), NODEF,
     KEZ_OPT_MASK(KEZ_XHAIRS_HIDDEN)},
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "Linewidth", "0",
     XH_OFF(lineWidth), NODEF, nullptr},
    {KEZ_OPT_CUSTOM, "-position", "position", "Position", nullptr, 0, 0,
     &positionOption},
    {KEZ_OPT_INT, "-x", "x", "X", nullptr, XH_OFF(x), 0, nullptr},
    {KEZ_OPT_INT, "-y", "y", "Y", nullptr, XH_OFF(y), 0, nullptr},
    END_ROW,
};

// Tests tkwin before asking Tk about it, so the drawing helpers can be called on a graph whose
// window is gone.
bool IsMapped(Kez_Graph *graphPtr)
{
    return graphPtr->tkwin != nullptr && Tk_IsMapped(graphPtr->tkwin) &&
           Tk_WindowId(graphPtr->tkwin) != None;
}

// The four plot edges count as inside.
bool HotSpotInside(Kez_Graph *graphPtr, Kez_Crosshairs *xhPtr)
{
    return xhPtr->x >= graphPtr->left && xhPtr->x <= graphPtr->right &&
           xhPtr->y >= graphPtr->top && xhPtr->y <= graphPtr->bottom;
}

// Draws with whatever segArr and gc hold now. An erase works only if both are the same as when the
// lines were drawn, so neither may change while KEZ_XHAIRS_DRAWN is set.
void DrawLines(Kez_Graph *graphPtr, Kez_Crosshairs *xhPtr)
{
    XDrawSegments(graphPtr->display, Tk_WindowId(graphPtr->tkwin), xhPtr->gc,
                  xhPtr->segArr, 2);
}

// Erases the lines when they are on the window.
void TurnOff(Kez_Graph *graphPtr, Kez_Crosshairs *xhPtr)
{
    if (IsMapped(graphPtr) && (xhPtr->flags & KEZ_XHAIRS_DRAWN) &&
        xhPtr->gc != nullptr) {
        DrawLines(graphPtr, xhPtr);
    }
    // The bit is cleared even when nothing could be erased, so TurnOn can draw again once the
    // window is mapped.
    xhPtr->flags &= ~KEZ_XHAIRS_DRAWN;
}

// Draws the lines when they are shown, not yet drawn and the hot spot
// lies in the plot area.
void TurnOn(Kez_Graph *graphPtr, Kez_Crosshairs *xhPtr)
{
    if (!(xhPtr->flags & KEZ_XHAIRS_HIDDEN) && IsMapped(graphPtr) &&
        !(xhPtr->flags & KEZ_XHAIRS_DRAWN) && xhPtr->gc != nullptr &&
        HotSpotInside(graphPtr, xhPtr)) {
        DrawLines(graphPtr, xhPtr);
        xhPtr->flags |= KEZ_XHAIRS_DRAWN;
    }
}

// XSegment holds shorts, so the hot spot is clamped: 40000 becomes 32767 instead of wrapping to a
// negative coordinate. Lines still on the window must be erased before this runs, since the old
// end points are overwritten.
void ComputeSegments(Kez_Graph *graphPtr, Kez_Crosshairs *xhPtr)
{
    auto clamp = [](int v) -> short {
        return (short)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    };
    xhPtr->segArr[0].x1 = xhPtr->segArr[0].x2 = clamp(xhPtr->x);
    xhPtr->segArr[0].y1 = graphPtr->bottom;
    xhPtr->segArr[0].y2 = graphPtr->top;
    xhPtr->segArr[1].y1 = xhPtr->segArr[1].y2 = clamp(xhPtr->y);
    xhPtr->segArr[1].x1 = graphPtr->left;
    xhPtr->segArr[1].x2 = graphPtr->right;
}

typedef int (XhairOpProc)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const *objv);

int CgetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin, configSpecs,
                                     (char *)graphPtr->crosshairs, objv[3],
                                     0);
}

int ConfigureOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    char *record = (char *)graphPtr->crosshairs;
    int result;
    if (kezgr::ConfigureInfo(interp, graphPtr->tkwin, configSpecs, record,
                             objc - 3, objv + 3, 0, &result)) {
        return result;
    }
    if (Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, configSpecs,
                                   objc - 3, objv + 3, record,
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // The options changed only the record's fields. The gc and segArr still describe the lines on
    // the window, so this call can erase them before it applies the new values.
    Kez_ConfigureCrosshairs(graphPtr);
    return TCL_OK;
}

int OffOp(Kez_Graph *graphPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    Kez_Crosshairs *xhPtr = graphPtr->crosshairs;
    if (!(xhPtr->flags & KEZ_XHAIRS_HIDDEN)) {
        TurnOff(graphPtr, xhPtr);
        xhPtr->flags |= KEZ_XHAIRS_HIDDEN;
    }
    return TCL_OK;
}

int OnOp(Kez_Graph *graphPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    Kez_Crosshairs *xhPtr = graphPtr->crosshairs;
    if (xhPtr->flags & KEZ_XHAIRS_HIDDEN) {
        // TurnOn refuses to draw while the hidden bit is set, so the bit has to go first.
        xhPtr->flags &= ~KEZ_XHAIRS_HIDDEN;
        TurnOn(graphPtr, xhPtr);
    }
    return TCL_OK;
}

int ToggleOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (graphPtr->crosshairs->flags & KEZ_XHAIRS_HIDDEN) {
        return OnOp(graphPtr, interp, objc, objv);
    }
    return OffOp(graphPtr, interp, objc, objv);
}

// The rows must stay in alphabetical order, because Kez_CrosshairsOp asks for a binary search. The
// casts hide the real type, so each handler must keep the XhairOpProc signature.
const Kez_OpSpec xhairOps[] = {
    {"cget", 2, (Kez_Op)CgetOp, 4, 4, "option"},
    {"configure", 2, (Kez_Op)ConfigureOp, 3, 0, "?options...?"},
    {"off", 2, (Kez_Op)OffOp, 3, 3, ""},
    {"on", 2, (Kez_Op)OnOp, 3, 3, ""},
    {"toggle", 1, (Kez_Op)ToggleOp, 3, 3, ""},
};
const int numXhairOps = sizeof(xhairOps) / sizeof(xhairOps[0]);

} // namespace

int Kez_CreateCrosshairs(Kez_Graph *graphPtr)
{
    auto *xhPtr = static_cast<Kez_Crosshairs *>(
        Kez_Calloc(1, sizeof(Kez_Crosshairs)));
    // The zeroed gc keeps TurnOn from drawing until Kez_ConfigureCrosshairs has made one.
    xhPtr->flags = KEZ_XHAIRS_HIDDEN;
    xhPtr->x = xhPtr->y = -1;
    // Stored before the options are set, so after a failure the record can still be reached by
    // Kez_DestroyCrosshairs.
    graphPtr->crosshairs = xhPtr;
    return Kez_ConfigureComponentFromObj(
        graphPtr->interp, graphPtr->tkwin, "crosshairs", "Crosshairs",
        configSpecs, 0, nullptr, (char *)xhPtr, 0);
}

// Frees the option values while the record still exists, then the GC, then the record. Clearing
// the pointer makes a second call return at once and turns the enable, disable and update calls
// into no-ops.
void Kez_DestroyCrosshairs(Kez_Graph *graphPtr)
{
    Kez_Crosshairs *xhPtr = graphPtr->crosshairs;
    if (xhPtr == nullptr) {
        return;
    }
    Kez_FreeOptions(configSpecs, (char *)xhPtr, graphPtr->display, 0);
    if (xhPtr->gc != nullptr) {
        Kez_FreePrivateGC(graphPtr->display, xhPtr->gc);
    }
    Kez_Free(xhPtr);
    graphPtr->crosshairs = nullptr;
}

// Rebuilds the GC and the end points after an option or colour change. The old lines must be
// erased first, with the old GC, or they would stay on the window.
void Kez_ConfigureCrosshairs(Kez_Graph *graphPtr)
{
    Kez_Crosshairs *xhPtr = graphPtr->crosshairs;
    if (xhPtr == nullptr || graphPtr->tkwin == nullptr) {
        return;
    }
    TurnOff(graphPtr, xhPtr);

    XGCValues gcValues;
    unsigned long pixel = WhitePixelOfScreen(Tk_Screen(graphPtr->tkwin));
    if (graphPtr->plotBg != nullptr) {
        XColor *colorPtr = Kez_Bg_BorderColor(graphPtr->plotBg);
        if (colorPtr != nullptr) {
            pixel = colorPtr->pixel;
        }
    }
    gcValues.background = pixel;
    // Exclusive-or with this value turns a background pixel into the wanted colour. With
    // background 0xFFFFFF and colour 0x000000 the foreground is 0xFFFFFF: the first drawing gives
    // 0x000000, the second 0xFFFFFF again.
    gcValues.foreground =
        pixel ^ (xhPtr->colorPtr != nullptr ? xhPtr->colorPtr->pixel : 0);
    gcValues.function = GXxor;
    // Width 0 asks the X server for its fast one-pixel line, so widths 0 and 1 look alike.
    gcValues.line_width = xhPtr->lineWidth < 2 ? 0 : xhPtr->lineWidth;
    unsigned long gcMask = GCForeground | GCBackground | GCFunction |
                           GCLineWidth;
    if (Kez_LineIsDashed(xhPtr->dashes)) {
        gcValues.line_style = LineOnOffDash;
        gcMask |= GCLineStyle;
    }
    GC newGC = Kez_GetPrivateGC(graphPtr->tkwin, gcMask, &gcValues);
    if (Kez_LineIsDashed(xhPtr->dashes)) {
        Kez_SetDashes(graphPtr->display, newGC, &xhPtr->dashes);
    }
    if (xhPtr->gc != nullptr) {
        Kez_FreePrivateGC(graphPtr->display, xhPtr->gc);
    }
    xhPtr->gc = newGC;

    ComputeSegments(graphPtr, xhPtr);
    TurnOn(graphPtr, xhPtr);
}

// Puts the lines back after Kez_DisableCrosshairs. Neither call touches the hidden bit, so the
// user's on or off choice survives the pair.
void Kez_EnableCrosshairs(Kez_Graph *graphPtr)
{
    if (graphPtr->crosshairs != nullptr) {
        TurnOn(graphPtr, graphPtr->crosshairs);
    }
}

void Kez_DisableCrosshairs(Kez_Graph *graphPtr)
{
    Kez_Crosshairs *xhPtr = graphPtr->crosshairs;
    if (xhPtr != nullptr && !(xhPtr->flags & KEZ_XHAIRS_HIDDEN)) {
        TurnOff(graphPtr, xhPtr);
    }
}

// Recomputes the end points after the plot area moved, without erasing or drawing; call it between
// disable and enable.
void Kez_UpdateCrosshairs(Kez_Graph *graphPtr)
{
    if (graphPtr->crosshairs != nullptr) {
        ComputeSegments(graphPtr, graphPtr->crosshairs);
    }
}

int Kez_CrosshairsOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    auto *proc = (XhairOpProc *)Kez_GetOpFromObj(
        interp, numXhairOps, xhairOps, 2, objc, objv, KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(graphPtr, interp, objc, objv);
}
