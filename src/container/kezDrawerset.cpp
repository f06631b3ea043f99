/*
 * kezDrawerset.cpp --
 *
 *	The drawerset widget: one base window filling the widget, and drawers
 *	that slide in over it from its edges, at once or with a stepped
 *	animation.  A drawer can carry a handle that resizes it when dragged,
 *	and can follow a Tcl variable whose value opens and closes it.
 */

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include <tcl.h>
#include <tk.h>

#include "kez.h"
#include "kezBg.h"
#include "kezConfig.h"
#include "kezPaneCommon.h"
#include "kezPaneset.h"
#include "kezUtil.h"

namespace {

/* Widget state bits beyond the shared ones. */
constexpr int INSTALL_PENDING = 0x4;
// This bit and AUTO_RAISE are written straight into w.flags by the -animate and -autoraise
// options, so a changed option takes effect at the next open or close without further work.
constexpr int ANIMATE = 0x8;
constexpr int AUTO_RAISE = 0x10;
// Set whenever the stacking on screen may differ from the order of the drawer chain. DisplayProc
// clears it when it restacks, and an early return before that point leaves it set for a later
// pass.
constexpr int RESTACK = 0x80;

/* Drawer state bits beyond the shared ones. */
constexpr int DRAWER_FOCUS = 0x20;
// SetClosed writes this bit, and so does the -hide option directly. IsHidden tests nothing else,
// so a drawer counts as open from the moment it starts to slide out until CloseDrawer ends its
// closing slide.
constexpr int DRAWER_CLOSED = 0x200;
constexpr int DRAWER_SHOW_HANDLE = 0x4000;
constexpr int DRAWER_SHRINK = 0x8000;
// Gives the direction of a running animation. The drawer still has DRAWER_CLOSED clear while this
// is set, because it must go on being placed until the last step.
constexpr int DRAWER_CLOSING = 0x10000;
/* CLOSED as the drawer's own code last left it, so that a change made by
 * -hide can be told apart. */
constexpr int DRAWER_WAS_CLOSED = 0x20000;

enum MotionScale { SCALE_LINEAR = 0, SCALE_LOG = 1 };

struct Drawer;

// The record of one widget. The base window gives the widget its requested size, while the drawers
// are placed over it and add nothing to that size.
struct Drawerset {
    KezPaneWidget w;
    // Kept as a name and looked up at idle time by InstallBase, so the option may name a window
    // that is created later in the same script.
    Tcl_Obj *baseNameObjPtr;        /* -window */
    Tk_Window base;                 /* The installed base window. */
    // The base's X border width as last seen. BaseEventProc compares against it to notice a
    // change, and DisplayProc uses it as the border width of the widget's own background.
    int baseBorderWidth;
    XColor *highlightColor;         /* -handlehighlightcolor */
    // Obtained with Tk_GetGC, so it must go back through Tk_FreeGC. It stays null until
    // ConfigureWidget has a highlight colour.
    GC highlightGC;
    int normalWidth, normalHeight;
    int reqWidth, reqHeight;        /* -width, -height; 0: computed. */
    // Pointer coordinate of the last handle anchor, mark or set, along the axis of the drawer
    // being dragged. There is one per widget, so it serves one drag at a time.
    int markPos;
    Kez_Bg bg;
};

// The record of one drawer. GetDrawerGeometry derives full and crossSize, the opening and closing
// code moves extent between nothing and full, and PlaceDrawer turns extent into window positions.
struct Drawer {
    KezPaneChild c;
    int side, anchor;
    // full lies along the axis the drawer slides on, crossSize at right angles to it: for a left
    // or right drawer full is a width, for a top or bottom one a height.
    int full, crossSize;            /* From the geometry computation. */
    int start;                      /* Extent an animation starts from. */
    int extent;                     /* The part that shows; -1 closed. */
    int size;                       /* Reported and set by size. */
    // steps divides count in the timer procedure and so must not be zero, which its positive
    // integer option type provides for. count is the number of ticks done in the current slide,
    // delay the milliseconds between ticks.
    int steps, count, delay;
    // Null when no tick is pending. The handler has the drawer as its client data, so a pending
    // one must be deleted before the record goes away.
    Tcl_TimerToken timerToken;
    int scale;
    // A private copy of the name with its own reference. Non-null means that a trace is wanted on
    // that variable, and the trace is removed through this same string.
    Tcl_Obj *varNameObjPtr;         /* -variable, traced */
    Tcl_Obj *openValueObjPtr, *closeValueObjPtr;
    Tcl_Obj *openCmdObjPtr, *closeCmdObjPtr;
    Kez_Bg handleBg, activeHandleBg;
    Tk_Cursor handleCursor;
    XColor *highlightBgColor, *highlightColor; /* kept only */
};

// Tells the axis a drawer slides on, not where it sits: true means heights are main sizes and
// widths are cross sizes.
bool IsVerticalSide(int side)
{
    return (side & (KEZ_SIDE_TOP | KEZ_SIDE_BOTTOM)) != 0;
}

// ---------------------------------------------------------------------------
// Custom options of the drawers
// ---------------------------------------------------------------------------

int ScaleParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    int &scale = *reinterpret_cast<int *>(record + offset);
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    // "linear" must be spelled out, while the other scale may be cut down to three letters: "log"
    // and "logar" match, "lo" is too short, and the upper bound of 11 refuses text longer than the
    // whole word.
    if (strcmp(string, "linear") == 0) {
        scale = SCALE_LINEAR;
    } else if (length >= 3 && length <= 11 &&
               strncmp(string, "logarithmic", length) == 0) {
        scale = SCALE_LOG;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown coloring scaling \"%s\": should be linear or "
            "logarithmic.",
            string));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Prints the short form "log", which ScaleParse accepts, so a value read with cget can be given
// back to configure.
Tcl_Obj *ScalePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    switch (*reinterpret_cast<int *>(record + offset)) {
    case SCALE_LINEAR:
        return Tcl_NewStringObj("linear", -1);
    case SCALE_LOG:
        return Tcl_NewStringObj("log", -1);
    default:
        return Tcl_NewStringObj("???", -1);
    }
}

Kez_CustomOption scaleOption = {ScaleParse, ScalePrint, nullptr, nullptr};

// Declared ahead because setting and removing a trace both need the procedure's address, and the
// procedure itself relies on the opening code further down.
char *DrawerVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                         const char *name1, const char *name2, int flags);

// Tcl finds the trace to remove by its flags, procedure and client data together, so setting and
// removing must share this one value. With differing flags the old trace would stay behind,
// pointing at the drawer.
const int kVarTraceFlags = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES |
                           TCL_TRACE_UNSETS;

// Does nothing for a drawer without a variable, so it can be called repeatedly, both when the
// option changes and when it is freed.
void UntraceVariable(Drawer *drawerPtr)
{
    if (drawerPtr->varNameObjPtr == nullptr) {
        return;
    }
    // The trace goes first, since the name string it is looked up by belongs to the object
    // released below.
    Tcl_UntraceVar2(drawerPtr->c.owner->interp,
                    Tcl_GetString(drawerPtr->varNameObjPtr), nullptr,
                    kVarTraceFlags, DrawerVarTraceProc, drawerPtr);
    Tcl_DecrRefCount(drawerPtr->varNameObjPtr);
    drawerPtr->varNameObjPtr = nullptr;
}

int VariableParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int, int)
{
    // The offset is ignored and the whole record is used, because the trace needs the drawer
    // itself as its client data.
    auto *drawerPtr = reinterpret_cast<Drawer *>(record);
    int length;
    const char *name = Tcl_GetStringFromObj(objPtr, &length);
    // The new trace is set before the old one goes: a name Tcl refuses
    // leaves the drawer on its variable.
    if (length > 0 && Tcl_TraceVar2(interp, name, nullptr, kVarTraceFlags,
                                    DrawerVarTraceProc,
                                    drawerPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // When the same name is given again there are two equal traces at this point. Tcl removes one
    // match per call, so exactly one remains.
    UntraceVariable(drawerPtr);
    // An empty name stops at removing the old trace, which detaches the drawer from its variable.
    if (length == 0) {
        return TCL_OK;
    }
    // A fresh string object is made rather than sharing the caller's, so the drawer's name does
    // not depend on what happens to the argument.
    drawerPtr->varNameObjPtr = Tcl_NewStringObj(name, length);
    Tcl_IncrRefCount(drawerPtr->varNameObjPtr);
    return TCL_OK;
}

Tcl_Obj *VariablePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int, int)
{
    auto *drawerPtr = reinterpret_cast<Drawer *>(record);
    return Tcl_NewStringObj((drawerPtr->varNameObjPtr != nullptr)
                                ? Tcl_GetString(drawerPtr->varNameObjPtr)
                                : "",
                            -1);
}

// Freeing the option has to drop the trace together with the name, or a later write to the
// variable would call back with a drawer that is gone.
void VariableFree(ClientData, Display *, char *record, int)
{
    UntraceVariable(reinterpret_cast<Drawer *>(record));
}

Kez_CustomOption variableOption = {VariableParse, VariablePrint, VariableFree,
                                   nullptr};

// ---------------------------------------------------------------------------
// The kind
// ---------------------------------------------------------------------------

struct DrawersetKind {
    using Widget = Drawerset;
    using Child = Drawer;
    // The words and flag bits this kind hands to the shared pane template. DRAWER_CLOSED here is
    // the bit that IsHidden tests and -hide sets, so these places must change together.
    static constexpr KezPaneVocab vocab = {
        KEZ_KIND_DRAWERSET, "drawerset", "KezDrawerset", "drawer", "handle",
        "KezDrawerHandle", "drawer", "kezDrawerset.tcl",
        "::kez::Drawerset::Initialize", DRAWER_CLOSED, DRAWER_FOCUS,
        "tagName ?drawerName ...?", "drawerName  ?tag ...?",
        "drawerName ?pattern ...?", "?tag ...?", "?drawerName ...?",
        "drawerName ?tag ...?"};
    // Structure events bring the size changes that call for a new layout, and focus events the
    // redraws that show or remove the highlight.
    static constexpr long widgetEventMask =
        ExposureMask | StructureNotifyMask | FocusChangeMask;
    static constexpr bool HandleAlwaysBeveled = true;
    static Kez_ConfigSpec widgetSpecs[];
    static Kez_ConfigSpec childSpecs[];
    static const Kez_OpSpec ops[];
    static const int numOps;

    // Starting with RESTACK set makes the first full display pass put the base and the drawers in
    // order.
    static void InitWidget(Drawerset *dsPtr)
    {
        dsPtr->w.flags |= RESTACK;
        dsPtr->w.hs.highlightThickness = 1;
    }
    // The flags are assigned, not added to, which sets both closed bits alike. With "-hide 0"
    // among the options of a new drawer, DRAWER_CLOSED is clear and DRAWER_WAS_CLOSED set, and
    // ChildConfigured takes that difference as an order to open.
    static void InitChild(Drawer *drawerPtr)
    {
        drawerPtr->c.flags = DRAWER_CLOSED | DRAWER_WAS_CLOSED |
                             DRAWER_SHOW_HANDLE;
        drawerPtr->c.fill = KEZ_FILL_NONE;
        drawerPtr->c.resize = KEZ_RESIZE_SHRINK;
        drawerPtr->side = KEZ_SIDE_RIGHT;
        drawerPtr->anchor = TK_ANCHOR_CENTER;
        drawerPtr->scale = SCALE_LOG;
        drawerPtr->steps = 8;
        drawerPtr->delay = 30;
        drawerPtr->extent = -1;
    }
    static int ConfigureWidget(Drawerset *dsPtr);
    static void ChildConfigured(Drawerset *dsPtr, Drawer *drawerPtr);
    // A tick left pending would fire with a pointer to a deleted drawer, so the timer is removed
    // as soon as the drawer is given up.
    static void ForgetChild(Drawerset *, Drawer *drawerPtr)
    {
        if (drawerPtr->timerToken != nullptr) {
            Tcl_DeleteTimerHandler(drawerPtr->timerToken);
            drawerPtr->timerToken = nullptr;
        }
    }
    static void FreeWidgetExtras(Drawerset *dsPtr);
    static void EventuallyRedraw(Drawerset *dsPtr);
    // Asks for sizes to be computed again as well as for a redraw. DisplayProc clears the flag
    // only when it has got through the layout part, so a broken attempt is not lost.
    static void EventuallyLayout(Drawerset *dsPtr)
    {
        dsPtr->w.flags |= KEZ_PANE_LAYOUT_PENDING;
        EventuallyRedraw(dsPtr);
    }
    static void DisplayProc(ClientData clientData);
    static void WidgetEventProc(ClientData clientData, XEvent *eventPtr);
    // A drawer that is still sliding shut is not hidden: it turns hidden in CloseDrawer, after its
    // last step.
    static bool IsHidden(const Drawer *drawerPtr)
    {
        return (drawerPtr->c.flags & DRAWER_CLOSED) != 0;
    }
    // The drawer's own cursor wins. Otherwise the choice follows the direction in which the handle
    // moves, so a top or bottom drawer gets the vertical one.
    static Tk_Cursor HandleCursor(Drawerset *dsPtr, Drawer *drawerPtr)
    {
        if (drawerPtr->handleCursor != nullptr) {
            return drawerPtr->handleCursor;
        }
        return IsVerticalSide(drawerPtr->side) ? dsPtr->w.vertCursor
                                               : dsPtr->w.horzCursor;
    }
    // Colours set on the drawer take precedence over those of the widget, while the relief comes
    // from the widget in both states. The handle is active when its drawer is the widget's
    // activeChild.
    static void HandleLook(Drawerset *dsPtr, Drawer *drawerPtr, Kez_Bg *bgPtr,
                           int *reliefPtr)
    {
        const KezHandleStyle &hs = dsPtr->w.hs;
        if (dsPtr->w.activeChild == &drawerPtr->c) {
            *bgPtr = drawerPtr->activeHandleBg ? drawerPtr->activeHandleBg
                                               : hs.activeBg;
            *reliefPtr = hs.activeRelief;
        } else {
            *bgPtr = drawerPtr->handleBg ? drawerPtr->handleBg : hs.bg;
            *reliefPtr = hs.relief;
        }
    }
    // The focus colour belongs to the widget. A drawer's own highlight colours are stored but take
    // no part in this.
    static GC FocusGC(Drawerset *dsPtr) { return dsPtr->highlightGC; }
    static bool ExtraIndex(Drawerset *, const char *, Drawer **)
    {
        return false;
    }
};

using Drawers = KezPanes<DrawersetKind>;

constexpr int DONT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;

// -width and -height are plain pixel sizes with 0 for "computed", whereas -reqwidth and -reqheight
// are limits on the computed size. RequestSize applies the limits first, so a size above 0 wins
// over them.
Kez_ConfigSpec DrawersetKind::widgetSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activehandlecolor", "activeHandleColor",
     "HandleColor", "#e5e5e5", offsetof(Drawerset, w.hs.activeBg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activehandlerelief", "activeHandleRelief",
     "HandleRelief", "flat", offsetof(Drawerset, w.hs.activeRelief), DONT,
     nullptr},
    {KEZ_OPT_BITMASK, "-animate", "animate", "Animate", "0",
     offsetof(Drawerset, w.flags), DONT, KEZ_OPT_MASK(ANIMATE)},
    {KEZ_OPT_BITMASK, "-autoraise", "autoRaise", "AutoRaise", "0",
     offsetof(Drawerset, w.flags), DONT, KEZ_OPT_MASK(AUTO_RAISE)},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "#d9d9d9",
     offsetof(Drawerset, bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "0",
     offsetof(Drawerset, reqHeight), DONT, nullptr},
    {KEZ_OPT_COLOR, "-handlehighlightcolor", "handleHighlightColor",
     "HandleHighlightColor", "#000000", offsetof(Drawerset, highlightColor), 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-handlehighlightthickness",
     "handleHighlightThickness", "HandleHighlightThickness", "1",
     offsetof(Drawerset, w.hs.highlightThickness), DONT, nullptr},
    {KEZ_OPT_CUSTOM, "-reqheight", nullptr, nullptr, nullptr,
     offsetof(Drawerset, w.reqHeightLimits), 0, &kezLimitsOption},
    {KEZ_OPT_CUSTOM, "-reqwidth", nullptr, nullptr, nullptr,
     offsetof(Drawerset, w.reqWidthLimits), 0, &kezLimitsOption},
    {KEZ_OPT_PIXELS_NNEG, "-handleborderwidth", "handleBorderWidth",
     "HandleBorderWidth", "1", offsetof(Drawerset, w.hs.borderWidth), DONT,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-handlecolor", "handleColor", "HandleColor",
     "#d9d9d9", offsetof(Drawerset, w.hs.bg), 0, nullptr},
    {KEZ_OPT_PAD, "-handlepad", "handlePad", "HandlePad", "0",
     offsetof(Drawerset, w.hs.pad), DONT, nullptr},
    {KEZ_OPT_RELIEF, "-handlerelief", "handleRelief", "HandleRelief", "flat",
     offsetof(Drawerset, w.hs.relief), DONT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-handlethickness", "handleThickness",
     "HandleThickness", "2", offsetof(Drawerset, w.hs.thickness), DONT,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0",
     offsetof(Drawerset, reqWidth), DONT, nullptr},
    {KEZ_OPT_OBJ, "-window", "window", "Window", nullptr,
     offsetof(Drawerset, baseNameObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// On a drawer -width and -height are synonyms for the limit options, unlike on the widget.
// Dragging a handle writes the nominal value of those same limits, so it changes what these
// options hold.
Kez_ConfigSpec DrawersetKind::childSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activehandlecolor", "activeHandleColor",
     "HandleColor", "#e5e5e5", offsetof(Drawer, activeHandleBg),
     NULL_OK | DONT, nullptr},
    {KEZ_OPT_ANCHOR, "-anchor", nullptr, nullptr, "c",
     offsetof(Drawer, anchor), DONT, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", nullptr,
     offsetof(Drawer, c.bg), NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_OBJ, "-closecommand", "closeCommand", "CloseCommand", nullptr,
     offsetof(Drawer, closeCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-closevalue", "closeValue", "CloseValue", "0",
     offsetof(Drawer, closeValueObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_INT_NNEG, "-delay", "delay", "Delay", "20",
     offsetof(Drawer, delay), DONT, nullptr},
    {KEZ_OPT_FILL, "-fill", "fill", "Fill", "1", offsetof(Drawer, c.fill),
     DONT, nullptr},
    {KEZ_OPT_BACKGROUND, "-handlecolor", "handleColor", "HandleColor",
     "#d9d9d9", offsetof(Drawer, handleBg), NULL_OK | DONT, nullptr},
    {KEZ_OPT_CURSOR, "-handlecursor", "handleCursor", "HandleCursor", nullptr,
     offsetof(Drawer, handleCursor), NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-height", "reqHeight", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "0", offsetof(Drawer, c.flags),
     DONT, KEZ_OPT_MASK(DRAWER_CLOSED)},
    {KEZ_OPT_COLOR, "-handlehighlightbackground", "handleHighlightBackground",
     "HandleHighlightBackground", "#d9d9d9",
     offsetof(Drawer, highlightBgColor), 0, nullptr},
    {KEZ_OPT_COLOR, "-handlehighlightcolor", "handleHighlightColor",
     "HandleHighlightColor", "#000000", offsetof(Drawer, highlightColor), 0,
     nullptr},
    {KEZ_OPT_OBJ, "-opencommand", "openCommand", "OpenCommand", nullptr,
     offsetof(Drawer, openCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-openvalue", "openValue", "OpenValue", "1",
     offsetof(Drawer, openValueObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-reqheight", "reqHeight", "", nullptr,
     offsetof(Drawer, c.reqHeight), 0, &kezLimitsOption},
    {KEZ_OPT_CUSTOM, "-reqwidth", "reqWidth", "", nullptr,
     offsetof(Drawer, c.reqWidth), 0, &kezLimitsOption},
    {KEZ_OPT_RESIZE, "-resize", "resize", "Resize", "shrink",
     offsetof(Drawer, c.resize), DONT, nullptr},
    {KEZ_OPT_CUSTOM, "-scale", "scale", "Scale", "log",
     offsetof(Drawer, scale), DONT, &scaleOption},
    {KEZ_OPT_BITMASK, "-showhandle", "showHandle", "showHandle", "1",
     offsetof(Drawer, c.flags), DONT, KEZ_OPT_MASK(DRAWER_SHOW_HANDLE)},
    {KEZ_OPT_BITMASK, "-shrink", "shrink", "Shrink", "0",
     offsetof(Drawer, c.flags), DONT, KEZ_OPT_MASK(DRAWER_SHRINK)},
    {KEZ_OPT_SIDE, "-side", nullptr, nullptr, "right",
     offsetof(Drawer, side), DONT, nullptr},
    {KEZ_OPT_INT_POS, "-steps", "steps", "Steps", "8",
     offsetof(Drawer, steps), DONT, nullptr},
    {KEZ_OPT_CUSTOM, "-tags", nullptr, nullptr, nullptr,
     offsetof(Drawer, c.tagsField), NULL_OK, &kezPaneTagsOption},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "1",
     offsetof(Drawer, c.takeFocus), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-variable", nullptr, nullptr, nullptr,
     offsetof(Drawer, varNameObjPtr), NULL_OK, &variableOption},
    {KEZ_OPT_SYNONYM, "-width", "reqWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-window", "window", "Window", nullptr,
     offsetof(Drawer, c.tkwin), NULL_OK, &Drawers::windowOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

int HandleSize(const Drawerset *dsPtr) { return dsPtr->w.hs.size; }

/* The widget window's extent along a drawer's main axis. */
int WindowMain(const Drawerset *dsPtr, const Drawer *drawerPtr)
{
    // This is the window's actual size, with no fallback to the requested one such as
    // GetDrawerGeometry has.
    Tk_Window tkwin = dsPtr->w.tkwin;
    return IsVerticalSide(drawerPtr->side) ? Tk_Height(tkwin)
                                           : Tk_Width(tkwin);
}

/* Computes full and crossSize; returns the drawer window's size. */
void GetDrawerGeometry(Drawerset *dsPtr, Drawer *drawerPtr, int *widthPtr,
                       int *heightPtr)
{
    // Main is the sliding axis and cross the other. Take a left drawer without fill in a widget
    // 400 wide and 300 high, with a 6 pixel handle and a window asking for 150 by 500: main starts
    // at 394 and drops to 150, cross stays at 300, and then the limits apply.
    Tk_Window tkwin = dsPtr->w.tkwin;
    bool vertical = IsVerticalSide(drawerPtr->side);
    int main = vertical ? Tk_Height(tkwin) : Tk_Width(tkwin);
    // Tk windows are 1 by 1 until they are given a size, so below 2 the requested size is used to
    // get a meaningful main extent.
    if (main < 2) {
        main = vertical ? Tk_ReqHeight(tkwin) : Tk_ReqWidth(tkwin);
    }
    // Room is kept for the handle, so that a drawer filling the widget still leaves its handle
    // within reach at the inner edge.
    if (drawerPtr->c.flags & DRAWER_SHOW_HANDLE) {
        main -= HandleSize(dsPtr);
    }
    int cross = vertical ? Tk_Width(tkwin) : Tk_Height(tkwin);
    Tk_Window win = drawerPtr->c.tkwin;
    if (win != nullptr) {
        int reqMain = vertical ? Tk_ReqHeight(win) : Tk_ReqWidth(win);
        int reqCross = vertical ? Tk_ReqWidth(win) : Tk_ReqHeight(win);
        int fillMain = vertical ? KEZ_FILL_Y : KEZ_FILL_X;
        int fillCross = vertical ? KEZ_FILL_X : KEZ_FILL_Y;
        // The window's request can only make the drawer smaller here, and filling along an axis
        // suppresses that. A window asking for more than there is room for is cut to the room.
        if (reqMain < main && !(drawerPtr->c.fill & fillMain)) {
            main = reqMain;
        }
        if (reqCross < cross && !(drawerPtr->c.fill & fillCross)) {
            cross = reqCross;
        }
    }
    const Kez_Limits &mainLimits = vertical ? drawerPtr->c.reqHeight
                                            : drawerPtr->c.reqWidth;
    const Kez_Limits &crossLimits = vertical ? drawerPtr->c.reqWidth
                                             : drawerPtr->c.reqHeight;
    // The limits come after the cut to the widget and nothing cuts the result again, so they have
    // the last word on both sizes.
    main = KezPaneApplyLimits(mainLimits, main);
    cross = KezPaneApplyLimits(crossLimits, cross);
    drawerPtr->full = main;
    drawerPtr->crossSize = cross;
    // Slides run from the widget's edge. Resetting start with each computation keeps the lower
    // bound on extent at 0.
    drawerPtr->start = 0;
    // Reported size follows the computed one: each computation, including the one inside
    // PlaceDrawer, replaces the value left by the size operations.
    drawerPtr->size = main;
    *widthPtr = vertical ? cross : main;
    *heightPtr = vertical ? main : cross;
}

// For callers that want the fields brought up to date and have no use for the window size.
void ComputeGeometry(Drawerset *dsPtr, Drawer *drawerPtr)
{
    int w, h;
    GetDrawerGeometry(dsPtr, drawerPtr, &w, &h);
}

/* False when an <Unmap> binding broke the pass. */
bool UnmapDrawer(const KezPanePass &pass, Drawer *drawerPtr)
{
    // The handle is not touched once hiding the window has broken the pass, because the drawer may
    // no longer exist by then.
    return KezPaneHide(pass, drawerPtr->c.tkwin) &&
           KezPaneHide(pass, drawerPtr->c.handle);
}

/* Places an open drawer's window and handle; false when a binding broke
 * the pass. */
bool PlaceDrawer(const KezPanePass &pass, Drawerset *dsPtr, Drawer *drawerPtr)
{
    Tk_Window handle = drawerPtr->c.handle;
    Tk_Window win = drawerPtr->c.tkwin;
    // Without a window there is nothing to slide, so the handle is taken off the screen too.
    if (win == nullptr) {
        return KezPaneHide(pass, handle);
    }
    int w, h;
    // Measured again at every placement, because the window's request, the limits or the widget's
    // size may have changed since the drawer opened.
    GetDrawerGeometry(dsPtr, drawerPtr, &w, &h);
    // Brings whatever was stored into the range from start to full: -1 becomes 0, and the huge
    // extent left by ChildConfigured becomes full.
    drawerPtr->extent = std::min(std::max(drawerPtr->extent, drawerPtr->start),
                                 drawerPtr->full);
    Tk_Window tkwin = dsPtr->w.tkwin;
    int winW = Tk_Width(tkwin), winH = Tk_Height(tkwin);
    int extent = drawerPtr->extent, full = drawerPtr->full;
    int x = 0, y = 0;
    // Across the drawer's axis: at the start, the end or the centre.
    Tk_Anchor anchor = static_cast<Tk_Anchor>(drawerPtr->anchor);
    // Finds the offset on the cross axis. A size of 100 in a window of 300 gives 0 at the start,
    // 200 at the end and 100 in the centre. Anchors that name only the other axis centre the
    // drawer, and one as large as the window or larger starts at 0.
    auto across = [&](int size, int window, bool alongX) {
        if (size >= window) {
            return 0;
        }
        bool atStart, atEnd;
        if (alongX) {
            atStart = anchor == TK_ANCHOR_W || anchor == TK_ANCHOR_NW ||
                      anchor == TK_ANCHOR_SW;
            atEnd = anchor == TK_ANCHOR_E || anchor == TK_ANCHOR_NE ||
                    anchor == TK_ANCHOR_SE;
        } else {
            atStart = anchor == TK_ANCHOR_N || anchor == TK_ANCHOR_NE ||
                      anchor == TK_ANCHOR_NW;
            atEnd = anchor == TK_ANCHOR_S || anchor == TK_ANCHOR_SE ||
                    anchor == TK_ANCHOR_SW;
        }
        if (atStart) {
            return 0;
        }
        return atEnd ? window - size : (window - size) / 2;
    };
    // The window keeps its full size and is pushed out past the edge, so extent pixels show. With
    // full 150 and extent 40, a left drawer sits at x -110. On the right side of a widget 400 wide
    // the same extent gives x 360.
    switch (drawerPtr->side) {
    case KEZ_SIDE_LEFT:
        x = extent - full;
        y = across(h, winH, false);
        break;
    case KEZ_SIDE_TOP:
        y = extent - full;
        x = across(w, winW, true);
        break;
    case KEZ_SIDE_BOTTOM:
        y = winH - extent;
        x = across(w, winW, true);
        break;
    default:
        x = winW - extent;
        y = across(h, winH, false);
        break;
    }
    // Placing can run bindings that delete the drawer, so a false result must be passed up at once
    // without reading the drawer again.
    if (!KezPanePlace(pass, win, x, y, w, h)) {
        return false;
    }
    if (handle == nullptr) {
        return true;
    }
    if (!(drawerPtr->c.flags & DRAWER_SHOW_HANDLE)) {
        return KezPaneHide(pass, handle);
    }
    // The handle sits against the drawer's inner edge and moves along with it. For the left drawer
    // at x -110 with width 150 it is placed at 40, just where the visible part ends.
    int hs = HandleSize(dsPtr);
    switch (drawerPtr->side) {
    case KEZ_SIDE_LEFT:
        return KezPanePlace(pass, handle, x + w, y, hs, h);
    case KEZ_SIDE_TOP:
        return KezPanePlace(pass, handle, x, y + h, w, hs);
    case KEZ_SIDE_BOTTOM:
        return KezPanePlace(pass, handle, x, y - hs, w, hs);
    default:
        return KezPanePlace(pass, handle, x - hs, y, hs, h);
    }
}

void RequestSize(Drawerset *dsPtr, int width, int height)
{
    Tk_Window tkwin = dsPtr->w.tkwin;
    // The order decides who wins: with a limit of 300 and -width 500 the widget asks for 500,
    // because the explicit size replaces the limited one.
    width = KezPaneApplyLimits(dsPtr->w.reqWidthLimits, width);
    height = KezPaneApplyLimits(dsPtr->w.reqHeightLimits, height);
    if (dsPtr->reqWidth > 0) {
        width = dsPtr->reqWidth;
    }
    if (dsPtr->reqHeight > 0) {
        height = dsPtr->reqHeight;
    }
    if (width != Tk_ReqWidth(tkwin) || height != Tk_ReqHeight(tkwin)) {
        Tk_GeometryRequest(tkwin, width, height);
    }
}

void DrawersetKind::EventuallyRedraw(Drawerset *dsPtr)
{
    KezPaneEventuallyRedraw(&dsPtr->w, DisplayProc);
}

void DrawersetKind::DisplayProc(ClientData clientData)
{
    auto *dsPtr = static_cast<Drawerset *>(clientData);
    // Cleared before any work, so that a redraw asked for during this pass is queued as a new one
    // instead of being taken as already pending.
    dsPtr->w.flags &= ~KEZ_PANE_REDRAW_PENDING;
    Tk_Window tkwin = dsPtr->w.tkwin;
    // The layout flag is left set here, so the work is still due when a later event brings the
    // widget to a usable size.
    if (tkwin == nullptr || Tk_Width(tkwin) < 2 || Tk_Height(tkwin) < 2) {
        return;
    }
    KezPanePass pass(&dsPtr->w);
    // A pass broken by a binding lays everything out again.
    struct Retry {
        const KezPanePass &pass;
        Drawerset *dsPtr;
        // Runs on every way out of the function, including the early returns below. It must be
        // declared after the pass, because it is then destroyed first and can still read it.
        ~Retry()
        {
            if (pass.Broken()) {
                EventuallyLayout(dsPtr);
            }
        }
    } retry{pass, dsPtr};
    if (dsPtr->w.flags & KEZ_PANE_LAYOUT_PENDING) {
        // Hidden drawers are measured as well, so that their full size is known when they open.
        // They are unmapped in this stage, while open ones wait for the placement further down.
        for (Drawer *p = Drawers::First(dsPtr); p != nullptr;
             p = Drawers::Next(p)) {
            ComputeGeometry(dsPtr, p);
            if (IsHidden(p) && !UnmapDrawer(pass, p)) {
                return;
            }
        }
        // Only the base counts towards the requested size. Opening a drawer therefore does not
        // make the widget grow.
        Tk_Window base = dsPtr->base;
        dsPtr->normalWidth = base ? Tk_ReqWidth(base) : 0;
        dsPtr->normalHeight = base ? Tk_ReqHeight(base) : 0;
        RequestSize(dsPtr, dsPtr->normalWidth, dsPtr->normalHeight);
        // Reached only when no binding broke the loop above, so an interrupted layout stays
        // pending.
        dsPtr->w.flags &= ~KEZ_PANE_LAYOUT_PENDING;
    }
    // Sizes have been settled and requested by now, but nothing can be drawn or placed yet.
    // RESTACK also stays set until the widget is mapped.
    if (!Tk_IsMapped(tkwin)) {
        return;
    }
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    if (dsPtr->bg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, Tk_WindowId(tkwin), dsPtr->bg, 0, 0, width,
                             height, dsPtr->baseBorderWidth,
                             dsPtr->w.hs.relief);
    }
    if (dsPtr->base != nullptr) {
        int b = Tk_Changes(tkwin)->border_width;
        if (!KezPanePlace(pass, dsPtr->base, b, b, width, height)) {
            return;
        }
        // Done on each pass, whether or not RESTACK is set, so the base stays beneath the drawers
        // and their handles.
        Tk_RestackWindow(dsPtr->base, Below, nullptr);
    }
    for (Drawer *p = Drawers::First(dsPtr); p != nullptr; p = Drawers::Next(p)) {
        if (!IsHidden(p) && !PlaceDrawer(pass, dsPtr, p)) {
            return;
        }
    }
    // Each window is raised to the top in turn, so the last one raised ends up highest. For a
    // chain of A and B the order from the bottom is base, A, A's handle, B, B's handle.
    if (dsPtr->w.flags & RESTACK) {
        dsPtr->w.flags &= ~RESTACK;
        if (dsPtr->base != nullptr) {
            Tk_RestackWindow(dsPtr->base, Above, nullptr);
        }
        for (Drawer *p = Drawers::First(dsPtr); p != nullptr;
             p = Drawers::Next(p)) {
            if (p->c.tkwin != nullptr) {
                Tk_RestackWindow(p->c.tkwin, Above, nullptr);
            }
            if (p->c.handle != nullptr &&
                (p->c.flags & DRAWER_SHOW_HANDLE)) {
                Tk_RestackWindow(p->c.handle, Above, nullptr);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The base window
// ---------------------------------------------------------------------------

void BaseEventProc(ClientData clientData, XEvent *eventPtr);

// Drops the widget's side of the link and leaves the geometry manager alone. Callers that give the
// window up themselves must clear the manager, but in BaseLostProc another manager has already
// taken it.
void ForgetBase(Drawerset *dsPtr)
{
    Tk_Window base = dsPtr->base;
    if (base == nullptr) {
        return;
    }
    dsPtr->base = nullptr;
    dsPtr->w.epoch++;
    Tk_DeleteEventHandler(base, StructureNotifyMask, BaseEventProc, dsPtr);
}

// A new request from the base changes what the widget itself asks for, so a full layout is needed
// and not just a redraw.
void BaseRequestProc(ClientData clientData, Tk_Window)
{
    DrawersetKind::EventuallyLayout(static_cast<Drawerset *>(clientData));
}

void BaseLostProc(ClientData clientData, Tk_Window tkwin)
{
    auto *dsPtr = static_cast<Drawerset *>(clientData);
    // The base is forgotten before it is unmapped, so a script run by the binding finds the widget
    // already without it.
    ForgetBase(dsPtr);
    DrawersetKind::EventuallyLayout(dsPtr);
    // Last: the <Unmap> binding may run any script.
    KezPaneUnmap(tkwin);
}

// Tk calls the first procedure when the base asks for another size, and the second when another
// geometry manager takes the base over.
const Tk_GeomMgr baseMgr = {"drawerset", BaseRequestProc, BaseLostProc};

void BaseEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *dsPtr = static_cast<Drawerset *>(clientData);
    if (eventPtr->type == ConfigureNotify) {
        Tk_Window base = dsPtr->base;
        // Of the base's own configure events only a changed border width matters here. It affects
        // how the background is drawn but not the layout, so a redraw is enough.
        if (base != nullptr &&
            Tk_Changes(base)->border_width != dsPtr->baseBorderWidth) {
            dsPtr->baseBorderWidth = Tk_Changes(base)->border_width;
            DrawersetKind::EventuallyRedraw(dsPtr);
        }
    } else if (eventPtr->type == DestroyNotify) {
        if (dsPtr->base != nullptr) {
            // This has to come before ForgetBase, which clears the pointer used here. The layout
            // asked for afterwards then finds no base and computes a size of 0 before limits and
            // explicit sizes.
            Tk_ManageGeometry(dsPtr->base, nullptr, nullptr);
        }
        ForgetBase(dsPtr);
        DrawersetKind::EventuallyLayout(dsPtr);
    }
}

/* Releases the base to no manager, unmapped. */
void ReleaseBase(Drawerset *dsPtr)
{
    // Kept in a local because ForgetBase clears the field. Unmapping comes last, when the widget
    // no longer refers to the window, since it may run bindings.
    Tk_Window base = dsPtr->base;
    if (base == nullptr) {
        return;
    }
    ForgetBase(dsPtr);
    Tk_ManageGeometry(base, nullptr, nullptr);
    KezPaneUnmap(base);
}

// Tcl_BackgroundException reports what the interpreter's result holds, so the message is stored
// there first. It serves the idle callback, which has no caller to return an error to.
void BackgroundError(Tcl_Interp *interp, Tcl_Obj *msgObjPtr)
{
    Tcl_SetObjResult(interp, msgObjPtr);
    Tcl_BackgroundException(interp, TCL_ERROR);
}

/* Installs the -window base at idle time; failures are background errors. */
void InstallBase(ClientData clientData)
{
    auto *dsPtr = static_cast<Drawerset *>(clientData);
    // Cleared first, so a change of -window made from here on can schedule another installation.
    dsPtr->w.flags &= ~INSTALL_PENDING;
    Tk_Window tkwin = dsPtr->w.tkwin;
    if (tkwin == nullptr) {
        return;
    }
    Tcl_Interp *interp = dsPtr->w.interp;
    if (dsPtr->baseNameObjPtr == nullptr) {
        BackgroundError(interp, Tcl_NewStringObj("window name is NULL", -1));
        return;
    }
    const char *name = Tcl_GetString(dsPtr->baseNameObjPtr);
    // On failure Tk has left its message in the interpreter, which is why this branch reports the
    // error without setting a result of its own.
    Tk_Window base = Tk_NameToWindow(interp, name, tkwin);
    if (base == nullptr) {
        Tcl_BackgroundException(interp, TCL_ERROR);
        return;
    }
    // The base is positioned in the widget's own coordinates and restacked among its children, so
    // it has to be a direct child and not a toplevel.
    if (Tk_Parent(base) != tkwin || Tk_IsTopLevel(base)) {
        BackgroundError(interp, Tcl_ObjPrintf(
            "window \"%s\" is not a child of %s", name, Tk_PathName(tkwin)));
        return;
    }
    // A handle is placed by its drawer: as the base too it would be placed
    // twice, for ever.
    if (Kez_FindHashEntry(&dsPtr->w.handleTable, Tk_PathName(base)) !=
        nullptr) {
        BackgroundError(interp, Tcl_ObjPrintf(
            "can't manage \"%s\" in drawerset \"%s\"", name,
            Tk_PathName(tkwin)));
        return;
    }
    // The current base is let go only when the new window has passed all the checks above.
    ReleaseBase(dsPtr);
    // The window's previous manager lets it go here.
    Tk_ManageGeometry(base, &baseMgr, dsPtr);
    dsPtr->base = base;
    dsPtr->baseBorderWidth = Tk_Changes(base)->border_width;
    Tk_CreateEventHandler(base, StructureNotifyMask, BaseEventProc, dsPtr);
    // The new base may lie anywhere in the stacking order, even above open drawers.
    dsPtr->w.flags |= RESTACK;
    DrawersetKind::EventuallyLayout(dsPtr);
}

void DrawersetKind::FreeWidgetExtras(Drawerset *dsPtr)
{
    if (dsPtr->w.flags & INSTALL_PENDING) {
        // The idle call has the record as its client data and must not outlive it.
        Tcl_CancelIdleCall(InstallBase, dsPtr);
    }
    if (dsPtr->base != nullptr) {
        Tk_Window base = dsPtr->base;
        // Unlike ReleaseBase this does not unmap the window, so no <Unmap> binding is run from
        // here while the widget is being freed.
        ForgetBase(dsPtr);
        Tk_ManageGeometry(base, nullptr, nullptr);
    }
    if (dsPtr->highlightGC != nullptr) {
        Tk_FreeGC(dsPtr->w.display, dsPtr->highlightGC);
    }
}

int DrawersetKind::ConfigureWidget(Drawerset *dsPtr)
{
    // The old base goes at once, the new one comes at idle time. The pending flag joins several
    // changes into one call, which then reads whatever name is current.
    if (Kez_ConfigModified(widgetSpecs, "-window", nullptr)) {
        ReleaseBase(dsPtr);
        if (!(dsPtr->w.flags & INSTALL_PENDING)) {
            dsPtr->w.flags |= INSTALL_PENDING;
            Tcl_DoWhenIdle(InstallBase, dsPtr);
        }
    }
    Tk_Window base = dsPtr->base;
    // The 200 applies to this request alone. Once a layout runs, DisplayProc uses 0 for a widget
    // without a base.
    dsPtr->normalWidth = base ? Tk_ReqWidth(base) : 200;
    dsPtr->normalHeight = base ? Tk_ReqHeight(base) : 200;
    RequestSize(dsPtr, dsPtr->normalWidth, dsPtr->normalHeight);
    Drawers::RefreshHandles(dsPtr);
    if (dsPtr->highlightColor != nullptr) {
        XGCValues gcValues;
        gcValues.foreground = dsPtr->highlightColor->pixel;
        // The new context is taken before the old one is released. Tk shares contexts with equal
        // values, so an unchanged colour keeps the existing one alive throughout.
        GC newGC = Tk_GetGC(dsPtr->w.tkwin, GCForeground, &gcValues);
        if (dsPtr->highlightGC != nullptr) {
            Tk_FreeGC(dsPtr->w.display, dsPtr->highlightGC);
        }
        dsPtr->highlightGC = newGC;
    }
    EventuallyLayout(dsPtr);
    return TCL_OK;
}

void DrawersetKind::WidgetEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *dsPtr = static_cast<Drawerset *>(clientData);
    if (Drawers::CommonWidgetEvent(dsPtr, eventPtr)) {
        return;
    }
    // A new widget size changes the room for each drawer, so full must be computed again. Focus
    // changes affect only how things are drawn.
    if (eventPtr->type == ConfigureNotify) {
        EventuallyLayout(dsPtr);
    } else if (eventPtr->type == FocusIn || eventPtr->type == FocusOut) {
        EventuallyRedraw(dsPtr);
    }
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

/* Evaluates a drawer's command at global level with its position
 * appended; an error becomes a background error. */
void RunDrawerCommand(Drawerset *dsPtr, Drawer *drawerPtr, Tcl_Obj *cmdObjPtr)
{
    if (cmdObjPtr == nullptr) {
        return;
    }
    Tcl_Interp *interp = dsPtr->w.interp;
    // The copy protects the option's value from the appended index: with the command "puts" and a
    // drawer at index 2 the script run is "puts 2", and the option still reads "puts". It also
    // survives the script changing the option.
    Tcl_Obj *objPtr = Tcl_DuplicateObj(cmdObjPtr);
    Tcl_IncrRefCount(objPtr);
    // Fails for a command that is not a well-formed list. That and an error in the script itself
    // take the same road to the background error handler.
    if (Tcl_ListObjAppendElement(interp, objPtr,
                                 Tcl_NewLongObj(drawerPtr->c.index)) !=
            TCL_OK ||
        Tcl_EvalObjEx(interp, objPtr, TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_DecrRefCount(objPtr);
}

void CancelTimer(Drawer *drawerPtr)
{
    if (drawerPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(drawerPtr->timerToken);
        drawerPtr->timerToken = nullptr;
    }
}

// Both bits change together, so ChildConfigured does not mistake a drawer opened or closed by this
// code for one changed through -hide.
void SetClosed(Drawer *drawerPtr, bool closed)
{
    if (closed) {
        drawerPtr->c.flags |= DRAWER_CLOSED | DRAWER_WAS_CLOSED;
    } else {
        drawerPtr->c.flags &= ~(DRAWER_CLOSED | DRAWER_WAS_CLOSED);
    }
}

void DrawerTimerProc(ClientData clientData);

void StartTimer(Drawer *drawerPtr)
{
    // Replacing a pending tick keeps at most one per drawer. Two would advance count twice per
    // delay and outlive the single token that can cancel them.
    CancelTimer(drawerPtr);
    drawerPtr->timerToken = Tcl_CreateTimerHandler(drawerPtr->delay,
                                                   DrawerTimerProc, drawerPtr);
}

void EventuallyOpenDrawer(Drawerset *dsPtr, Drawer *drawerPtr)
{
    // This covers drawers in the middle of a slide in either direction, so a repeated request does
    // not restart the animation.
    if (!DrawersetKind::IsHidden(drawerPtr)) {
        return;
    }
    // The drawer is marked open before the first step, because DisplayProc places only drawers
    // that are not hidden.
    SetClosed(drawerPtr, false);
    drawerPtr->c.flags &= ~DRAWER_CLOSING;
    if (dsPtr->w.flags & AUTO_RAISE) {
        // Moving the link to the end of the chain puts the drawer on top at the next restack.
        // Indexes follow chain order, so they are renumbered, and the index passed to the drawer's
        // commands changes with them.
        Kez_Chain_UnlinkLink(dsPtr->w.chain, drawerPtr->c.link);
        Kez_Chain_LinkAfter(dsPtr->w.chain, drawerPtr->c.link, nullptr);
        Drawers::Renumber(dsPtr);
        dsPtr->w.flags |= RESTACK;
    }
    drawerPtr->count = 0;
    // The geometry is brought up to date first: opening at once shows the
    // whole drawer, which a drawer added since the last layout has not
    // measured yet.
    if (dsPtr->w.flags & KEZ_PANE_LAYOUT_PENDING) {
        ComputeGeometry(dsPtr, drawerPtr);
    }
    if (!(dsPtr->w.flags & ANIMATE)) {
        drawerPtr->extent = drawerPtr->full;
    } else {
        // A closed drawer has extent -1, which this lifts to start, so the first redraw shows it
        // at the edge with nothing visible.
        drawerPtr->extent = std::min(
            std::max(drawerPtr->extent, drawerPtr->start), drawerPtr->full);
        StartTimer(drawerPtr);
    }
    DrawersetKind::EventuallyRedraw(dsPtr);
}

void CloseDrawer(Drawerset *dsPtr, Drawer *drawerPtr)
{
    // All state is settled before the unmapping below, so bindings that ask about the drawer see
    // it closed and with no timer running.
    drawerPtr->extent = -1;
    drawerPtr->count = 0;
    CancelTimer(drawerPtr);
    SetClosed(drawerPtr, true);
    drawerPtr->c.flags &= ~DRAWER_CLOSING;
    // The <Unmap> bindings may destroy the drawer or the widget.
    KezHold holdWidget(dsPtr);
    KezHold holdDrawer(drawerPtr);
    // The holds keep the memory valid but do not stop a deletion, so this is asked after each call
    // that may run a script.
    auto alive = [&]() {
        return !Drawers::Deleted(drawerPtr) && !Drawers::Gone(dsPtr);
    };
    KezPaneUnmap(drawerPtr->c.tkwin);
    if (!alive()) {
        return;
    }
    KezPaneUnmap(drawerPtr->c.handle);
    if (!alive()) {
        return;
    }
    // Comes last, because the command may delete the drawer and nothing here reads it afterwards.
    RunDrawerCommand(dsPtr, drawerPtr, drawerPtr->closeCmdObjPtr);
}

void EventuallyCloseDrawer(Drawerset *dsPtr, Drawer *drawerPtr)
{
    if (DrawersetKind::IsHidden(drawerPtr)) {
        return;
    }
    // Without animation everything, the close command included, happens before this call returns.
    if (!(dsPtr->w.flags & ANIMATE)) {
        CloseDrawer(dsPtr, drawerPtr);
        return;
    }
    drawerPtr->count = 0;
    // DRAWER_CLOSED stays clear for now, so each redraw goes on placing the drawer at its
    // shrinking extent. The last tick calls CloseDrawer, which sets it.
    drawerPtr->c.flags |= DRAWER_CLOSING;
    StartTimer(drawerPtr);
    DrawersetKind::EventuallyRedraw(dsPtr);
}

void DrawerTimerProc(ClientData clientData)
{
    auto *drawerPtr = static_cast<Drawer *>(clientData);
    // The handler has fired and its token is spent. Clearing it keeps CancelTimer from deleting a
    // timer that no longer exists.
    drawerPtr->timerToken = nullptr;
    auto *dsPtr = Drawers::Owner(drawerPtr);
    // The drawer's command, run below on the last step, can delete either record, and both are
    // read again after it returns.
    KezHold holdWidget(dsPtr);
    KezHold holdDrawer(drawerPtr);
    // The extent is a share of full, which is out of date while a layout is pending.
    if (dsPtr->w.flags & KEZ_PANE_LAYOUT_PENDING) {
        ComputeGeometry(dsPtr, drawerPtr);
    }
    drawerPtr->count++;
    double t = static_cast<double>(drawerPtr->count) / drawerPtr->steps;
    if (drawerPtr->scale == SCALE_LOG) {
        // Moves fast at first and slows down, and still maps 0 to 0 and 1 to 1. At step 4 of 8, t
        // goes from 0.5 to log10(5.5), about 0.74, so a drawer of 200 shows 148 pixels where the
        // linear scale shows 100.
        t = log10(9.0 * t + 1.0);
    }
    bool closing = (drawerPtr->c.flags & DRAWER_CLOSING) != 0;
    if (closing) {
        // Closing runs the same curve backwards: at step 4 of 8 on the log scale about 0.26 is
        // left, which is 51 of 200 pixels.
        t = 1.0 - t;
    }
    drawerPtr->extent =
        static_cast<int>((drawerPtr->full - drawerPtr->start) * t);
    // Timers fire once, so each step arms the next one. With steps at 1 the first tick is already
    // the last.
    if (drawerPtr->count < drawerPtr->steps) {
        StartTimer(drawerPtr);
    } else if (!closing) {
        drawerPtr->count = 0;
        SetClosed(drawerPtr, false);
        drawerPtr->c.flags &= ~DRAWER_CLOSING;
        RunDrawerCommand(dsPtr, drawerPtr, drawerPtr->openCmdObjPtr);
    } else {
        CloseDrawer(dsPtr, drawerPtr);
    }
    // The command may have deleted the drawer or destroyed the widget.
    if (!Drawers::Deleted(drawerPtr)) {
        DrawersetKind::EventuallyRedraw(dsPtr);
    }
}

/* True when the value opens the drawer: equal to -openvalue as a string,
 * or without one a true boolean.  *validPtr is false for a value that is
 * not a boolean where one is needed. */
bool IsOpenValue(Drawer *drawerPtr, Tcl_Obj *valueObjPtr, bool *validPtr)
{
    *validPtr = true;
    // The close value is not consulted: anything other than the open value closes the drawer. The
    // comparison is textual, so with the default of 1 writing "true" to the variable closes the
    // drawer, and the boolean rules apply only when -openvalue is empty.
    Tcl_Obj *openObjPtr = drawerPtr->openValueObjPtr;
    if (openObjPtr != nullptr) {
        return strcmp(Tcl_GetString(valueObjPtr), Tcl_GetString(openObjPtr)) ==
               0;
    }
    int state;
    // No interpreter is passed, so a value that is not a boolean leaves no error message behind.
    if (Tcl_GetBooleanFromObj(nullptr, valueObjPtr, &state) != TCL_OK) {
        *validPtr = false;
        return false;
    }
    return state != 0;
}

/*
 * The trace is read and set again through the name the drawer keeps, never
 * NAME1 alone: for an array element that is only the array's name.
 */
char *DrawerVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                         const char *, const char *, int flags)
{
    auto *drawerPtr = static_cast<Drawer *>(clientData);
    // The interpreter is going away, so no variable may be read or traced in it any more.
    if (flags & TCL_INTERP_DESTROYED) {
        return nullptr;
    }
    auto *dsPtr = Drawers::Owner(drawerPtr);
    KezHold holdWidget(dsPtr);
    KezHold holdDrawer(drawerPtr);
    if (flags & TCL_TRACE_UNSETS) {
        SetClosed(drawerPtr, false);
        // Tcl has dropped the trace along with the variable. Setting it again under the same name
        // lets the drawer follow the variable when a script creates it anew.
        if ((flags & TCL_TRACE_DESTROYED) &&
            drawerPtr->varNameObjPtr != nullptr) {
            Tcl_TraceVar2(interp, Tcl_GetString(drawerPtr->varNameObjPtr),
                          nullptr, kVarTraceFlags, DrawerVarTraceProc,
                          drawerPtr);
        }
        DrawersetKind::EventuallyRedraw(dsPtr);
        return nullptr;
    }
    if (drawerPtr->varNameObjPtr == nullptr) {
        return nullptr;
    }
    // Read as a global, matching the way the trace was set, whatever procedure the write came
    // from.
    Tcl_Obj *valueObjPtr = Tcl_GetVar2Ex(
        interp, Tcl_GetString(drawerPtr->varNameObjPtr), nullptr,
        TCL_GLOBAL_ONLY);
    if (valueObjPtr == nullptr) {
        return nullptr;
    }
    bool valid;
    bool open = IsOpenValue(drawerPtr, valueObjPtr, &valid);
    // An unusable value is passed over: the drawer stays as it is, and returning null means the
    // script that wrote the variable gets no error.
    if (!valid) {
        return nullptr;
    }
    if (open) {
        EventuallyOpenDrawer(dsPtr, drawerPtr);
    } else {
        EventuallyCloseDrawer(dsPtr, drawerPtr);
    }
    // Closing can run the close command and bindings, which may have deleted the drawer.
    if (!Drawers::Deleted(drawerPtr)) {
        DrawersetKind::EventuallyRedraw(dsPtr);
    }
    return nullptr;
}

/* Sets a drawer's variable to VALUE, or to the boolean DEFAULTSTATE when
 * VALUE is empty; the trace does the rest. */
int SetDrawerVariable(Tcl_Interp *interp, Drawer *drawerPtr, Tcl_Obj *valuePtr,
                      int defaultState)
{
    Tcl_Obj *objPtr = (valuePtr != nullptr) ? valuePtr
                                            : Tcl_NewBooleanObj(defaultState);
    // A reference of its own is needed for the value as well as the name. The write fires traces,
    // and a script run from there may change -variable or -openvalue and so release the originals.
    Tcl_IncrRefCount(objPtr);
    Tcl_Obj *nameObjPtr = drawerPtr->varNameObjPtr;
    Tcl_IncrRefCount(nameObjPtr);
    // The drawer's trace runs inside this call, so its opening or closing has begun, or without
    // animation is done, by the time it returns. A refused write leaves its message in the
    // interpreter.
    Tcl_Obj *result = Tcl_ObjSetVar2(interp, nameObjPtr, nullptr, objPtr,
                                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(nameObjPtr);
    Tcl_DecrRefCount(objPtr);
    return (result != nullptr) ? TCL_OK : TCL_ERROR;
}

int OpenDrawer(Drawerset *dsPtr, Tcl_Interp *interp, Drawer *drawerPtr)
{
    if (!DrawersetKind::IsHidden(drawerPtr)) {
        return TCL_OK;
    }
    // A drawer that follows a variable is opened by writing the variable alone, so that the two
    // agree. Opening it directly would leave the variable with its old value.
    if (drawerPtr->varNameObjPtr != nullptr) {
        return SetDrawerVariable(interp, drawerPtr, drawerPtr->openValueObjPtr,
                                 1);
    }
    EventuallyOpenDrawer(dsPtr, drawerPtr);
    return TCL_OK;
}

int CloseDrawerOrVariable(Drawerset *dsPtr, Tcl_Interp *interp,
                          Drawer *drawerPtr)
{
    if (DrawersetKind::IsHidden(drawerPtr)) {
        return TCL_OK;
    }
    // With the default values this writes 0, which differs from the open value 1, and so the trace
    // closes the drawer.
    if (drawerPtr->varNameObjPtr != nullptr) {
        return SetDrawerVariable(interp, drawerPtr,
                                 drawerPtr->closeValueObjPtr, 0);
    }
    EventuallyCloseDrawer(dsPtr, drawerPtr);
    return TCL_OK;
}

/* -hide closes or opens a drawer at once: no animation, no commands. */
void DrawersetKind::ChildConfigured(Drawerset *, Drawer *drawerPtr)
{
    // The options may have changed DRAWER_CLOSED, while DRAWER_WAS_CLOSED still holds the state
    // from before. Equal bits mean that -hide changed nothing, and a slide in progress goes on
    // undisturbed.
    bool closed = (drawerPtr->c.flags & DRAWER_CLOSED) != 0;
    bool wasClosed = (drawerPtr->c.flags & DRAWER_WAS_CLOSED) != 0;
    if (closed == wasClosed) {
        return;
    }
    // A tick left over from a slide would go on changing the extent and finally run a command,
    // neither of which belongs to -hide.
    CancelTimer(drawerPtr);
    drawerPtr->c.flags &= ~DRAWER_CLOSING;
    drawerPtr->count = 0;
    if (closed) {
        drawerPtr->extent = -1;
    } else {
        // Shown whole: the placement limits the extent to the drawer.
        drawerPtr->extent = KEZ_LIMITS_MAX;
    }
    // Makes the two bits equal again, so the next configure without -hide is not taken for a
    // change.
    SetClosed(drawerPtr, closed);
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

/* Applies PROC to every drawer the reference selects, stopping at the
 * first error or when the widget goes. */
template <typename Proc>
int ForEachDrawer(Drawerset *dsPtr, Tcl_Interp *interp, Tcl_Obj *refObjPtr,
                  Proc proc)
{
    Drawers::Sel sel;
    if (Drawers::Resolve(dsPtr, interp, refObjPtr, sel) != TCL_OK) {
        return TCL_ERROR;
    }
    // PROC may run scripts that delete other selected drawers. Holding the selection keeps their
    // records readable, so that the loop can ask whether they are deleted.
    Drawers::Held held(sel);
    for (Drawer *p : sel) {
        // A destroyed widget ends the loop without an error. After an error from PROC, the drawers
        // already handled keep their new state.
        if (Drawers::Gone(dsPtr)) {
            break;
        }
        if (Drawers::Deleted(p)) {
            continue;
        }
        if (proc(p) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* open drawer */
int OpenOp(Drawerset *dsPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return ForEachDrawer(dsPtr, interp, objv[2], [&](Drawer *p) {
        return OpenDrawer(dsPtr, interp, p);
    });
}

/* close drawer */
int CloseOp(Drawerset *dsPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return ForEachDrawer(dsPtr, interp, objv[2], [&](Drawer *p) {
        return CloseDrawerOrVariable(dsPtr, interp, p);
    });
}

/* toggle drawer */
int ToggleOp(Drawerset *dsPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Drawer *drawerPtr;
    if (Drawers::GetSingle(dsPtr, interp, objv[2], &drawerPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (drawerPtr == nullptr || drawerPtr->c.tkwin == nullptr) {
        return TCL_OK;
    }
    // Opening and closing can run scripts that delete the drawer while these functions are still
    // using it.
    KezHold hold(drawerPtr);
    if (DrawersetKind::IsHidden(drawerPtr)) {
        return OpenDrawer(dsPtr, interp, drawerPtr);
    }
    return CloseDrawerOrVariable(dsPtr, interp, drawerPtr);
}

/* isopen drawer */
int IsOpenOp(Drawerset *dsPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Drawer *drawerPtr;
    if (Drawers::GetSingle(dsPtr, interp, objv[2], &drawerPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // A reference that selects nothing gives false. A drawer still sliding shut gives true until
    // its last step.
    bool open = drawerPtr != nullptr && !DrawersetKind::IsHidden(drawerPtr);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(open));
    return TCL_OK;
}

int Restack(Drawerset *dsPtr, Tcl_Interp *interp, Tcl_Obj *refObjPtr,
            bool raise)
{
    // With several drawers the last one handled lands at the far end: raising A and then B puts B
    // on top, lowering A and then B puts B at the bottom. Hidden drawers keep their place.
    int result = ForEachDrawer(dsPtr, interp, refObjPtr, [&](Drawer *p) {
        if (!DrawersetKind::IsHidden(p)) {
            Kez_Chain_UnlinkLink(dsPtr->w.chain, p->c.link);
            if (raise) {
                Kez_Chain_LinkAfter(dsPtr->w.chain, p->c.link, nullptr);
            } else {
                Kez_Chain_LinkBefore(dsPtr->w.chain, p->c.link, nullptr);
            }
        }
        return TCL_OK;
    });
    // Done once after the loop instead of per drawer, since the indexes are needed only when the
    // final order stands.
    Drawers::Renumber(dsPtr);
    dsPtr->w.flags |= RESTACK;
    DrawersetKind::EventuallyRedraw(dsPtr);
    return result;
}

/* raise drawer */
int RaiseOp(Drawerset *dsPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Restack(dsPtr, interp, objv[2], true);
}

/* lower drawer */
int LowerOp(Drawerset *dsPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Restack(dsPtr, interp, objv[2], false);
}

/* size drawer ?size? */
int SizeOp(Drawerset *dsPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Drawer *drawerPtr;
    if (Drawers::GetSingle(dsPtr, interp, objv[2], &drawerPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (drawerPtr == nullptr) {
        return TCL_OK;
    }
    if (objc == 4) {
        int size;
        if (Kez_GetPixelsFromObj(interp, dsPtr->w.tkwin, objv[3],
                                 KEZ_PIXELS_NNEG, &size) != TCL_OK) {
            return TCL_ERROR;
        }
        // Sets what shows now without touching the drawer's limits, unlike "handle size". The next
        // placement limits the extent to full.
        drawerPtr->size = drawerPtr->extent = size;
        DrawersetKind::EventuallyRedraw(dsPtr);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(drawerPtr->size));
    return TCL_OK;
}

/* The resize step: a handle moved by DISTANCE along the drawer's axis. */
void AdjustSize(Drawerset *dsPtr, Drawer *drawerPtr, long long distanceArg)
{
    // Below, a positive distance shrinks the drawer. That fits the right and bottom sides, and the
    // sign is turned for the others: moving a left drawer's handle by +20 gives -20, and a full
    // size of 150 becomes 170.
    int distance = KezPaneClamp(distanceArg, kKezPaneMaxDistance);
    if (drawerPtr->side & (KEZ_SIDE_LEFT | KEZ_SIDE_TOP)) {
        distance = -distance;
    }
    int avail = WindowMain(dsPtr, drawerPtr);
    if (drawerPtr->c.flags & DRAWER_SHOW_HANDLE) {
        avail -= HandleSize(dsPtr);
    }
    // Stops growth where the drawer and its handle fill the widget. With 394 available and full at
    // 380, a distance of -30 would give 410, so it is cut to -14 and the size becomes 394.
    if (drawerPtr->full - distance > avail) {
        distance = drawerPtr->full - avail;
    }
    // Widened before subtracting, so the difference cannot overflow an int before it is clamped.
    drawerPtr->extent = KezPaneClamp(
        static_cast<long long>(drawerPtr->extent) - distance, kKezPaneMaxOffset);
    Kez_Limits &limits = IsVerticalSide(drawerPtr->side) ? drawerPtr->c.reqHeight
                                                         : drawerPtr->c.reqWidth;
    // The new size is stored as the nominal limit, which the next geometry computation takes into
    // account. Changing the extent alone would not last, since full is computed again at every
    // placement.
    limits.nom = drawerPtr->full - distance;
    limits.flags |= KEZ_LIMITS_NOM_SET;
    DrawersetKind::EventuallyRedraw(dsPtr);
}

/* The open drawer of a handle or resize operation and its coordinate
 * along the drawer's axis; *drawerPtrPtr is NULL when there is none. */
int GetMoveArgs(Drawerset *dsPtr, Tcl_Interp *interp, Tcl_Obj *const *objv,
                int first, Drawer **drawerPtrPtr, int *coordPtr)
{
    // FIRST is the position of the drawer's name among the words: 2 for resize, 3 for the handle
    // operations. The coordinate is not written when there is no drawer, so callers must test the
    // drawer first.
    int x, y;
    if (Drawers::GetHandleArgs(dsPtr, interp, objv + first, drawerPtrPtr, &x,
                               &y) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*drawerPtrPtr != nullptr) {
        *coordPtr = IsVerticalSide((*drawerPtrPtr)->side) ? y : x;
    }
    return TCL_OK;
}

/* resize drawer dx dy */
int ResizeOp(Drawerset *dsPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Drawer *drawerPtr;
    int distance = 0;
    if (GetMoveArgs(dsPtr, interp, objv, 2, &drawerPtr, &distance) != TCL_OK) {
        return TCL_ERROR;
    }
    // The words are relative distances, of which only the one along the drawer's axis counts: dy
    // is ignored for a left or right drawer.
    if (drawerPtr != nullptr && distance != 0) {
        AdjustSize(dsPtr, drawerPtr, distance);
    }
    return TCL_OK;
}

/* handle move drawer x y */
int HandleMoveOp(Drawerset *dsPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    Drawer *drawerPtr;
    int distance = 0;
    if (GetMoveArgs(dsPtr, interp, objv, 3, &drawerPtr, &distance) != TCL_OK) {
        return TCL_ERROR;
    }
    // Takes relative distances just as resize does, and leaves markPos alone.
    if (drawerPtr != nullptr && distance != 0) {
        AdjustSize(dsPtr, drawerPtr, distance);
    }
    return TCL_OK;
}

/* handle anchor drawer x y */
int HandleAnchorOp(Drawerset *dsPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *objv)
{
    Drawer *drawerPtr;
    int coord = 0;
    if (GetMoveArgs(dsPtr, interp, objv, 3, &drawerPtr, &coord) != TCL_OK) {
        return TCL_ERROR;
    }
    if (drawerPtr != nullptr) {
        // Begins a drag by recording the pointer's position. The size does not change until a
        // later mark or set is compared with it.
        dsPtr->markPos = coord;
    }
    return TCL_OK;
}

/* handle mark drawer x y, handle set drawer x y */
int HandleMarkOp(Drawerset *dsPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    Drawer *drawerPtr;
    int coord = 0;
    if (GetMoveArgs(dsPtr, interp, objv, 3, &drawerPtr, &coord) != TCL_OK) {
        return TCL_ERROR;
    }
    if (drawerPtr == nullptr) {
        return TCL_OK;
    }
    // Each call applies the movement since the previous one. After an anchor at 100, a mark at 112
    // moves the handle by 12 and a further mark at 109 by -3.
    if (coord != dsPtr->markPos) {
        AdjustSize(dsPtr, drawerPtr,
                   static_cast<long long>(coord) - dsPtr->markPos);
    }
    // The pointer's position is stored, not the distance that AdjustSize finally used after its
    // own limit.
    dsPtr->markPos = coord;
    return TCL_OK;
}

/* handle size drawer ?size? */
int HandleSizeOp(Drawerset *dsPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    Drawer *drawerPtr;
    if (Drawers::GetSingle(dsPtr, interp, objv[3], &drawerPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // A closed drawer gives an empty result and no error, even when a size was passed.
    if (drawerPtr == nullptr || DrawersetKind::IsHidden(drawerPtr)) {
        return TCL_OK;
    }
    if (objc == 5) {
        int size;
        if (Kez_GetPixelsFromObj(interp, dsPtr->w.tkwin, objv[4],
                                 KEZ_PIXELS_NNEG, &size) != TCL_OK) {
            return TCL_ERROR;
        }
        drawerPtr->size = drawerPtr->extent = size;
        Kez_Limits &limits = IsVerticalSide(drawerPtr->side)
                                 ? drawerPtr->c.reqHeight
                                 : drawerPtr->c.reqWidth;
        // Recording the size as the nominal limit makes it outlast the next geometry computation,
        // which would otherwise start from the window's own request.
        limits.nom = size;
        limits.flags |= KEZ_LIMITS_NOM_SET;
        DrawersetKind::EventuallyRedraw(dsPtr);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(drawerPtr->size));
    return TCL_OK;
}

int DrawerOp(Drawerset *dsPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    static const Kez_OpSpec drawerOps[] = {
        {"cget", 2, reinterpret_cast<Kez_Op>(Drawers::ChildCgetOp), 5, 5,
         "drawer option"},
        {"configure", 2, reinterpret_cast<Kez_Op>(Drawers::ChildConfigureOp),
         4, 0, "drawer ?option value?"},
    };
    return Drawers::SubOp(dsPtr, interp, objc, objv, 2, drawerOps);
}

int HandleOp(Drawerset *dsPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    // "mark" and "set" share one procedure. The two numbers after the procedure bound the word
    // count, which is what lets the procedures read their arguments without checking objc.
    static const Kez_OpSpec handleOps[] = {
        {"activate", 2, reinterpret_cast<Kez_Op>(Drawers::HandleActivateOp),
         4, 4, "drawerName"},
        {"anchor", 2, reinterpret_cast<Kez_Op>(HandleAnchorOp), 6, 6,
         "drawerName x y"},
        {"deactivate", 1,
         reinterpret_cast<Kez_Op>(Drawers::HandleDeactivateOp), 3, 3, ""},
        {"mark", 2, reinterpret_cast<Kez_Op>(HandleMarkOp), 6, 6,
         "drawerName x y"},
        {"move", 2, reinterpret_cast<Kez_Op>(HandleMoveOp), 6, 6,
         "drawerName x y"},
        {"set", 2, reinterpret_cast<Kez_Op>(HandleMarkOp), 6, 6,
         "drawerName x y"},
        {"size", 2, reinterpret_cast<Kez_Op>(HandleSizeOp), 4, 5,
         "drawerName ?size?"},
    };
    // The 7 equals the number of entries in the table above, and the 2 in DrawerOp does the same
    // for its table, so both have to follow any added entry.
    return Drawers::SubOp(dsPtr, interp, objc, objv, 7, handleOps);
}

// The first number is how many letters tell an operation from its neighbours, such as 3 for index,
// insert and invoke, so a new name may require raising others. The next two bound the word count:
// "size" accepts 3 or 4 words, and SizeOp relies on that when it reads objv[2].
const Kez_OpSpec DrawersetKind::ops[] = {
    {"add", 1, reinterpret_cast<Kez_Op>(Drawers::AddOp), 2, 0,
     "?label? ?option value?..."},
    {"cget", 2, reinterpret_cast<Kez_Op>(Drawers::CgetOp), 3, 3, "option"},
    {"close", 2, reinterpret_cast<Kez_Op>(CloseOp), 3, 3, "drawerName"},
    {"configure", 2, reinterpret_cast<Kez_Op>(Drawers::ConfigureOp), 2, 0,
     "?option value?"},
    {"delete", 2, reinterpret_cast<Kez_Op>(Drawers::DeleteOp), 3, 3,
     "?drawerName ...?"},
    {"drawer", 2, reinterpret_cast<Kez_Op>(DrawerOp), 2, 0, "oper ?args?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(Drawers::ExistsOp), 3, 3,
     "drawerName"},
    {"handle", 1, reinterpret_cast<Kez_Op>(HandleOp), 2, 0, "oper ?args?"},
    {"index", 3, reinterpret_cast<Kez_Op>(Drawers::IndexOp), 3, 3,
     "drawerName"},
    {"insert", 3, reinterpret_cast<Kez_Op>(Drawers::InsertOp), 4, 0,
     "after|before who ?label? ?option value ...?"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(Drawers::InvokeOp), 3, 3,
     "drawerName"},
    {"isopen", 2, reinterpret_cast<Kez_Op>(IsOpenOp), 3, 3, "drawerName"},
    {"lower", 1, reinterpret_cast<Kez_Op>(LowerOp), 3, 3, "drawerName"},
    {"move", 1, reinterpret_cast<Kez_Op>(Drawers::MoveOp), 5, 0,
     "before|after whereName drawerName"},
    {"names", 1, reinterpret_cast<Kez_Op>(Drawers::NamesOp), 2, 0,
     "?pattern...?"},
    {"open", 1, reinterpret_cast<Kez_Op>(OpenOp), 3, 3, "drawerName"},
    {"raise", 1, reinterpret_cast<Kez_Op>(RaiseOp), 3, 3, "drawerName"},
    {"resize", 2, reinterpret_cast<Kez_Op>(ResizeOp), 5, 5,
     "drawerName dx dy"},
    {"size", 1, reinterpret_cast<Kez_Op>(SizeOp), 3, 4, "drawerName ?size?"},
    {"tag", 2, reinterpret_cast<Kez_Op>(Drawers::TagOp), 2, 0, "oper args"},
    {"toggle", 2, reinterpret_cast<Kez_Op>(ToggleOp), 3, 3, "drawerName"},
};
// Defined here because the size of the table is known only after its initializer.
const int DrawersetKind::numOps = sizeof(ops) / sizeof(ops[0]);

} // namespace

// Makes the drawerset command available in the ::kez namespace. The specification is static, so it
// stays valid after this function returns.
int Kez_DrawersetCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"drawerset", Drawers::CreateCmd, nullptr,
                                  nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
