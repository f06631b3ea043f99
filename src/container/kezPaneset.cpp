/*
 * kezPaneset.cpp --
 *
 *	The paneset widget: child windows (panes) side by side in a row or a
 *	column, each followed by a sash that the user drags to move space
 *	between the panes.  Requested sizes become pane sizes through spans
 *	that grow or shrink by weight; the three sash modes decide which panes
 *	give and take space when a sash moves.
 */

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "kez.h"
#include "kezBg.h"
#include "kezConfig.h"
#include "kezGrMisc.h"
#include "kezPaneCommon.h"
#include "kezPaneset.h"

namespace {

/* Pane state bits beyond the shared ones. */
constexpr int PANE_FOCUS = 0x40;
// Set through -hide. A hidden pane keeps its place in the chain but is left out of spans,
// arranging and sash moves, so a loop over the chain that deals with visible space has to test
// this bit itself.
constexpr int PANE_HIDDEN = 0x100;
// Derived, not an option: LayoutPanes sets or clears it for each visible pane from PANE_SHOW_SASH,
// the pane's place in the chain and the mode. While it is set, the pane's size, min and max
// include the sash.
constexpr int PANE_HAS_SASH = 0x1000;
// The user's wish, from -showsash. A pane can have this bit and still get no sash, as the last
// pane does outside spreadsheet mode.
constexpr int PANE_SHOW_SASH = 0x2000;

// The modes differ in what AdjustSash does to the sizes. Givetake moves space between the panes
// nearest the sash, spreadsheet resizes panes from the anchor backward, and slinky changes no size
// there and leaves the work to the weighted spans of the next display.
enum SashMode { MODE_SLINKY = 0, MODE_GIVETAKE = 1, MODE_SPREADSHEET = 2 };

struct Pane;

// The widget record. The panes hold their own sizes; the widget holds one fixed point, anchorChild
// with anchorPos. DisplayProc fits the visible panes up to the anchor into 0..anchorPos and the
// ones after it into the rest of the window.
struct Paneset {
    KezPaneWidget w;
    int mode;
    int normalWidth, normalHeight;  /* Computed by the layout. */
    int reqWidth, reqHeight;        /* -width, -height; 0: computed. */
    // NULL means no sash is held; DisplayProc then takes the last visible pane. This is a plain
    // pointer into the chain, so ForgetChild has to clear it when its pane goes away.
    Pane *anchorChild;              /* The pane whose sash is held. */
    // A main-axis window coordinate. DisplayProc overwrites it with the window's extent when the
    // anchor is the last visible pane, so a stored value matters just for an earlier pane.
    int anchorPos;                  /* Far edge of that sash. */
    int markPos;                    /* Pointer at the last anchor/mark/set. */
    int numPanes;                   /* Panes at the last display. */
    Kez_Bg bg;
    Tk_Cursor sashCursor;
    GC copyGC;
};

// One pane of the chain. A layout computes size, nom, min and max; spans and sash moves then
// change size within min and max, and ArrangePanes turns the sizes into cells.
struct Pane {
    KezPaneChild c;
    // nom is the extent a span heads for before it uses the room up to min or max. KEZ_LIMITS_NOM
    // in nom means that -size gave no nominal value.
    int size, nom, min, max;        /* Main-axis extents, sash included. */
    // Share in the weighted spans. A pane with weight 0 takes no part in SpanRound, yet GiveTake
    // ignores weights, so a sash drag can still resize it.
    float weight;
    // As the user gave them, without the sash; the sash extent is added when min and max are
    // derived from them.
    Kez_Limits sizeLimits;          /* -size */
    int anchor;
    // Written by ArrangePanes and read back by CellStart to find a sash's edge, so they describe
    // the last display rather than sizes changed since.
    int x, y, width, height;        /* The cell as last arranged. */
};

// ---------------------------------------------------------------------------
// Custom options of the widget
// ---------------------------------------------------------------------------

int ModeParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int offset, int)
{
    // The option code passes the record as raw bytes with the offset from the spec table, so the
    // field at that offset must be an int.
    int &mode = *reinterpret_cast<int *>(record + offset);
    const char *string = Tcl_GetString(objPtr);
    if (strcmp(string, "slinky") == 0) {
        mode = MODE_SLINKY;
    } else if (strcmp(string, "givetake") == 0) {
        mode = MODE_GIVETAKE;
    } else if (strcmp(string, "spreadsheet") == 0) {
        mode = MODE_SPREADSHEET;
    } else {
        // The mode is left untouched on this path, so a bad value doesn't disturb the one in
        // force.
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown mode \"%s\": should be givetake, slinky, or "
            "spreadsheet\"",
            string));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *ModePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                   int offset, int)
{
    switch (*reinterpret_cast<int *>(record + offset)) {
    case MODE_SLINKY:
        return Tcl_NewStringObj("slinky", -1);
    case MODE_GIVETAKE:
        return Tcl_NewStringObj("givetake", -1);
    case MODE_SPREADSHEET:
        return Tcl_NewStringObj("spreadsheet", -1);
    default:
        return Tcl_NewStringObj("???", -1);
    }
}

Kez_CustomOption modeOption = {ModeParse, ModePrint, nullptr, nullptr};

// ---------------------------------------------------------------------------
// The kind
// ---------------------------------------------------------------------------

struct PanesetKind {
    using Widget = Paneset;
    using Child = Pane;
    static constexpr KezPaneVocab vocab = {
        KEZ_KIND_PANESET, "paneset", "KezPaneset", "pane", "sash",
        "KezPanesetSash", "paneset", "kezPaneset.tcl",
        "::kez::Paneset::Initialize", PANE_HIDDEN, PANE_FOCUS,
        "tagName ?paneName ...?", "paneName ?tag ...?",
        "paneName ?pattern ...?", "?tag...?", "?paneName ...?",
        "paneName ?tag ...?"};
    // StructureNotifyMask is needed for the ConfigureNotify events with which WidgetEventProc
    // refits the panes to a resized window.
    static constexpr long widgetEventMask = ExposureMask | StructureNotifyMask;
    static constexpr bool HandleAlwaysBeveled = false;
    static Kez_ConfigSpec widgetSpecs[];
    static Kez_ConfigSpec childSpecs[];
    static const Kez_OpSpec ops[];
    static const int numOps;

    static void InitWidget(Paneset *psPtr)
    {
        psPtr->mode = MODE_GIVETAKE;
    }
    // Assigns the whole flags word, so a new pane starts visible and without PANE_HAS_SASH; the
    // first layout decides about its sash. The nom value marks the pane as having no nominal size
    // yet.
    static void InitChild(Pane *panePtr)
    {
        panePtr->c.flags = PANE_SHOW_SASH;
        panePtr->c.fill = KEZ_FILL_BOTH;
        panePtr->c.resize = KEZ_RESIZE_BOTH;
        panePtr->anchor = TK_ANCHOR_CENTER;
        panePtr->weight = 1.0f;
        panePtr->nom = KEZ_LIMITS_NOM;
        Kez_ResetLimits(&panePtr->sizeLimits);
    }
    static int ConfigureWidget(Paneset *psPtr);
    // New options can change the pane's extent or hide it, so the held sash position is given up.
    // The next display anchors the last visible pane at the window's edge and refits all visible
    // panes as one span.
    static void ChildConfigured(Paneset *psPtr, Pane *)
    {
        psPtr->anchorChild = nullptr;
    }
    // Without this, a later display or sash operation would follow a pointer to a pane that has
    // left the widget.
    static void ForgetChild(Paneset *psPtr, Pane *panePtr)
    {
        if (psPtr->anchorChild == panePtr) {
            psPtr->anchorChild = nullptr;
        }
    }
    static void FreeWidgetExtras(Paneset *psPtr)
    {
        if (psPtr->copyGC != nullptr) {
            Tk_FreeGC(psPtr->w.display, psPtr->copyGC);
        }
    }
    static void EventuallyRedraw(Paneset *psPtr);
    // The flag goes up before the redraw is scheduled and stays up until LayoutPanes completes, so
    // a display that is cut short does the layout again. Use this when requested extents may have
    // changed, and EventuallyRedraw when just sizes or the anchor have.
    static void EventuallyLayout(Paneset *psPtr)
    {
        psPtr->w.flags |= KEZ_PANE_LAYOUT_PENDING;
        EventuallyRedraw(psPtr);
    }
    static void DisplayProc(ClientData clientData);
    static void WidgetEventProc(ClientData clientData, XEvent *eventPtr);
    static bool IsHidden(const Pane *panePtr)
    {
        return (panePtr->c.flags & PANE_HIDDEN) != 0;
    }
    // A cursor from -sashcursor wins; otherwise the orientation picks one of the two default
    // cursors.
    static Tk_Cursor HandleCursor(Paneset *psPtr, Pane *)
    {
        if (psPtr->sashCursor != nullptr) {
            return psPtr->sashCursor;
        }
        return (psPtr->w.flags & KEZ_PANE_VERTICAL) ? psPtr->w.vertCursor
                                                     : psPtr->w.horzCursor;
    }
    // activeChild points at the shared part of a pane record, hence the comparison with the
    // address of c rather than with the pane itself.
    static void HandleLook(Paneset *psPtr, Pane *panePtr, Kez_Bg *bgPtr,
                           int *reliefPtr)
    {
        const KezHandleStyle &hs = psPtr->w.hs;
        if (psPtr->w.activeChild == &panePtr->c) {
            *bgPtr = hs.activeBg;
            *reliefPtr = hs.activeRelief;
        } else {
            *bgPtr = hs.bg;
            *reliefPtr = hs.relief;
        }
    }
    static GC FocusGC(Paneset *psPtr) { return psPtr->w.focusGC; }
    static bool ExtraIndex(Paneset *, const char *, Pane **) { return false; }
};

using Panes = KezPanes<PanesetKind>;

constexpr int DONT = KEZ_OPT_F_DONT_SET_DEFAULT;

// Several entries write to fields of the embedded common record w. -orient is stored inside
// w.flags next to the pending bits, so its parser works on a shared word, not on a field of its
// own.
Kez_ConfigSpec PanesetKind::widgetSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activesashcolor", "activeSashColor",
     "ActiveSashColor", "#e5e5e5", offsetof(Paneset, w.hs.activeBg), 0,
     nullptr},
    {KEZ_OPT_RELIEF, "-activesashrelief", "activeSashRelief",
     "ActiveSashRelief", "flat", offsetof(Paneset, w.hs.activeRelief), DONT,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "#d9d9d9",
     offsetof(Paneset, bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "0",
     offsetof(Paneset, reqHeight), DONT, nullptr},
    {KEZ_OPT_CUSTOM, "-mode", "mode", "Mode", "givetake",
     offsetof(Paneset, mode), DONT, &modeOption},
    {KEZ_OPT_CUSTOM, "-orient", "orient", "Orient", "horizontal",
     offsetof(Paneset, w.flags), DONT, &kezPaneOrientOption},
    {KEZ_OPT_CUSTOM, "-reqheight", nullptr, nullptr, nullptr,
     offsetof(Paneset, w.reqHeightLimits), 0, &kezLimitsOption},
    {KEZ_OPT_CUSTOM, "-reqwidth", nullptr, nullptr, nullptr,
     offsetof(Paneset, w.reqWidthLimits), 0, &kezLimitsOption},
    {KEZ_OPT_PIXELS_NNEG, "-sashborderwidth", "sashBorderWidth",
     "SashBorderWidth", "1", offsetof(Paneset, w.hs.borderWidth), DONT,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-sashcolor", "sashColor", "SashColor", "#d9d9d9",
     offsetof(Paneset, w.hs.bg), 0, nullptr},
    {KEZ_OPT_CURSOR, "-sashcursor", "sashCursor", "SashCursor", nullptr,
     offsetof(Paneset, sashCursor), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-sashhighlightthickness", "sashHighlightThickness",
     "SashHighlightThickness", "1", offsetof(Paneset, w.hs.highlightThickness),
     DONT, nullptr},
    {KEZ_OPT_PAD, "-sashpad", "sashPad", "SashPad", "0",
     offsetof(Paneset, w.hs.pad), DONT, nullptr},
    {KEZ_OPT_RELIEF, "-sashrelief", "sashRelief", "SashRelief", "flat",
     offsetof(Paneset, w.hs.relief), DONT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-sashthickness", "sashThickness", "SashThickness",
     "2", offsetof(Paneset, w.hs.thickness), DONT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0",
     offsetof(Paneset, reqWidth), DONT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// -hide and -showsash are single bits of the same c.flags word, told apart by their masks. Note
// that -width and -height are synonyms for the limits -reqwidth and -reqheight here, while on the
// widget they are plain pixel counts.
Kez_ConfigSpec PanesetKind::childSpecs[] = {
    {KEZ_OPT_ANCHOR, "-anchor", nullptr, nullptr, "nw",
     offsetof(Pane, anchor), DONT, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", nullptr,
     offsetof(Pane, c.bg), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FILL, "-fill", "fill", "Fill", "none", offsetof(Pane, c.fill),
     DONT, nullptr},
    {KEZ_OPT_SYNONYM, "-height", "reqHeight", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "0", offsetof(Pane, c.flags),
     DONT, KEZ_OPT_MASK(PANE_HIDDEN)},
    {KEZ_OPT_PIXELS_NNEG, "-ipadx", nullptr, nullptr, nullptr,
     offsetof(Pane, c.ipadX), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-ipady", nullptr, nullptr, nullptr,
     offsetof(Pane, c.ipadY), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-reqheight", "reqHeight", "", nullptr,
     offsetof(Pane, c.reqHeight), 0, &kezLimitsOption},
    {KEZ_OPT_CUSTOM, "-reqwidth", "reqWidth", "", nullptr,
     offsetof(Pane, c.reqWidth), 0, &kezLimitsOption},
    {KEZ_OPT_RESIZE, "-resize", "resize", "Resize", "shrink",
     offsetof(Pane, c.resize), DONT, nullptr},
    {KEZ_OPT_BITMASK, "-showsash", "showSash", "showSash", "1",
     offsetof(Pane, c.flags), DONT, KEZ_OPT_MASK(PANE_SHOW_SASH)},
    {KEZ_OPT_CUSTOM, "-size", nullptr, nullptr, nullptr,
     offsetof(Pane, sizeLimits), 0, &kezLimitsOption},
    {KEZ_OPT_CUSTOM, "-tags", nullptr, nullptr, nullptr,
     offsetof(Pane, c.tagsField), KEZ_OPT_F_NULL_OK, &kezPaneTagsOption},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "1",
     offsetof(Pane, c.takeFocus), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_FLOAT, "-weight", "weight", "Weight", "1.0",
     offsetof(Pane, weight), DONT, nullptr},
    {KEZ_OPT_SYNONYM, "-width", "reqWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-window", "window", "Window", nullptr,
     offsetof(Pane, c.tkwin), KEZ_OPT_F_NULL_OK, &Panes::windowOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

bool IsVertical(const Paneset *psPtr)
{
    return (psPtr->w.flags & KEZ_PANE_VERTICAL) != 0;
}

// The full extent of a sash along the main axis. It is a separate field from the one
// -sashthickness sets.
int SashSize(const Paneset *psPtr) { return psPtr->w.hs.size; }

/* The window's main-axis extent. */
int MainExtent(const Paneset *psPtr)
{
    return IsVertical(psPtr) ? Tk_Height(psPtr->w.tkwin)
                             : Tk_Width(psPtr->w.tkwin);
}

/* The pane's requested extents along the main and cross axes. */
void RequestedExtents(const Paneset *psPtr, const Pane *panePtr, int *mainPtr,
                      int *crossPtr)
{
    // The order matters: padding is added first, then the limits are applied, then the sash. The
    // limits therefore bound the window with its padding but not the sash. A window 100 wide with
    // -ipadx 5 asks for 110, and with a sash of 4 the pane asks for 114. A pane without a window
    // asks for its padding alone.
    Tk_Window tkwin = panePtr->c.tkwin;
    int w = 2 * panePtr->c.ipadX + ((tkwin != nullptr) ? Tk_ReqWidth(tkwin) : 0);
    int h = 2 * panePtr->c.ipadY + ((tkwin != nullptr) ? Tk_ReqHeight(tkwin) : 0);
    w = KezPaneApplyLimits(panePtr->c.reqWidth, w);
    h = KezPaneApplyLimits(panePtr->c.reqHeight, h);
    int main = IsVertical(psPtr) ? h : w;
    int cross = IsVertical(psPtr) ? w : h;
    // Relies on PANE_HAS_SASH being settled, so LayoutPanes updates the flag before it calls this.
    if (panePtr->c.flags & PANE_HAS_SASH) {
        main += SashSize(psPtr);
    }
    *mainPtr = main;
    if (crossPtr != nullptr) {
        *crossPtr = cross;
    }
}

int RequestedMain(const Paneset *psPtr, const Pane *panePtr)
{
    int main;
    RequestedExtents(psPtr, panePtr, &main, nullptr);
    return main;
}

// Throws away the sizes that spans and sash drags have produced and starts again from -size. A
// pane without a nominal size begins at its minimum, and LayoutPanes then raises it to what it
// requests.
void ResetPanes(Paneset *psPtr)
{
    for (Pane *p = Panes::First(psPtr); p != nullptr; p = Panes::Next(p)) {
        int pad = (p->c.flags & PANE_HAS_SASH) ? SashSize(psPtr) : 0;
        const Kez_Limits &l = p->sizeLimits;
        int v = (l.flags & KEZ_LIMITS_NOM_SET) ? l.nom : 0;
        // The maximum is applied last, so it wins if the two limits cross. With limits 50 to 200,
        // a nominal size of 30 becomes 50 and one of 300 becomes 200.
        v = std::min(l.max, std::max(v, l.min));
        if (l.flags & KEZ_LIMITS_NOM_SET) {
            // A nom that differs from KEZ_LIMITS_NOM also tells LayoutPanes to leave this size
            // alone, however much the pane's window requests.
            p->size = p->nom = p->min = p->max = v + pad;
        } else {
            p->nom = KEZ_LIMITS_NOM;
            p->min = l.min + pad;
            p->max = l.max + pad;
            p->size = v + pad;
        }
    }
}

/* False when an <Unmap> binding broke the pass. */
bool UnmapPane(const KezPanePass &pass, Pane *panePtr)
{
    // The && matters: once hiding the window has broken the pass, the pane isn't read again to
    // find its sash.
    return KezPaneHide(pass, panePtr->c.tkwin) &&
           KezPaneHide(pass, panePtr->c.handle);
}

/* Sets the panes' bounds for the spans; returns the total extent. */
long long SetNominalSizes(Paneset *psPtr)
{
    // Wider than int because many panes near the size limit would overflow one; the caller clamps
    // the sum.
    long long total = 0;
    for (Pane *p = Panes::First(psPtr); p != nullptr; p = Panes::Next(p)) {
        int pad = (p->c.flags & PANE_HAS_SASH) ? SashSize(psPtr) : 0;
        // The bounds are derived again because LayoutPanes has just set or cleared PANE_HAS_SASH
        // and may have raised the size. They replace the ones from ResetPanes.
        p->max = p->sizeLimits.max + pad;
        p->min = p->sizeLimits.min + pad;
        if (p->size > p->max) {
            p->size = p->max;
        }
        if (p->size < p->min) {
            p->size = p->min;
        }
        // The size reached by the layout becomes the one a span returns to first. When the window
        // shrinks and then grows again, the panes head back to this value before they go beyond
        // it.
        p->nom = p->size;
        // A pane that may not expand gets its current size as its maximum, and one that may not
        // shrink gets it as its minimum. With size 80 and neither allowed, min and max are both
        // 80, and neither spans nor sash drags move it.
        if (!(p->c.resize & KEZ_RESIZE_EXPAND)) {
            p->max = p->size;
        }
        if (!(p->c.resize & KEZ_RESIZE_SHRINK)) {
            p->min = p->size;
        }
        total += p->size;
    }
    return total;
}

/* False when a binding broke the pass; the layout stays pending. */
bool LayoutPanes(const KezPanePass &pass, Paneset *psPtr)
{
    // Must come first: the loop below only raises sizes, so values left from the last display
    // would survive.
    ResetPanes(psPtr);
    int crossMax = 0;
    for (Pane *p = Panes::First(psPtr); p != nullptr; p = Panes::Next(p)) {
        if (PanesetKind::IsHidden(p)) {
            if (!UnmapPane(pass, p)) {
                // Returning here leaves KEZ_PANE_LAYOUT_PENDING set, and nothing further in the
                // chain is touched, since the binding may have changed it.
                return false;
            }
            continue;
        }
        // The last pane has no neighbour to trade space with and so gets no sash, except in
        // spreadsheet mode, where a sash resizes the panes before it without taking from the ones
        // after.
        bool hasSash = (p->c.flags & PANE_SHOW_SASH) &&
                       (Panes::Next(p) != nullptr ||
                        psPtr->mode == MODE_SPREADSHEET);
        if (hasSash) {
            p->c.flags |= PANE_HAS_SASH;
        } else {
            p->c.flags &= ~PANE_HAS_SASH;
        }
        int main, cross;
        RequestedExtents(psPtr, p, &main, &cross);
        if (IsVertical(psPtr) && main < 1) {
            continue;
        }
        crossMax = std::max(crossMax, cross);
        // Raises a pane without a nominal size to its request, within its maximum. A pane at size
        // 0 with a maximum of 120 that requests 150 ends at 120.
        if (main > p->size && p->nom == KEZ_LIMITS_NOM) {
            p->size = std::min(main, p->max);
        }
    }
    long long total = SetNominalSizes(psPtr);
    Tk_Window tkwin = psPtr->w.tkwin;
    int inset = Tk_InternalBorderLeft(tkwin);
    // The sum is clamped while it is still a long long and only then becomes an int. Panes of 104
    // and 100 in a window with an internal border of 2 give 104 + 100 + 4 = 208. The floor of 1 is
    // there because an X window can't have a zero extent.
    int main = std::max(KezPaneClamp(total + 2 * inset, kKezPaneMaxOffset), 1);
    int cross = std::max(crossMax + 2 * inset, 1);
    psPtr->normalWidth = IsVertical(psPtr) ? cross : main;
    psPtr->normalHeight = IsVertical(psPtr) ? main : cross;
    // Cleared at the very end, so that each early return above keeps the layout due.
    psPtr->w.flags &= ~KEZ_PANE_LAYOUT_PENDING;
    return true;
}

// ---------------------------------------------------------------------------
// Spans
// ---------------------------------------------------------------------------

using Span = std::vector<Pane *>;

/* The visible panes from FIRST up to STOP, ascending by how far each is
 * below its requested extent; among equal keys later panes come first. */
Span SortedSpan(Paneset *psPtr, Pane *firstPtr, Pane *stopPtr)
{
    // An insertion sort with the keys kept in a parallel vector. A key is negative for a pane
    // larger than its request. Keys 10, -5 and 10 for panes A, B and C give the order B, C, A: C
    // stops in front of A because the search ends at the first key that isn't smaller.
    Span span;
    std::vector<int> keys;
    for (Pane *p = firstPtr; p != nullptr && p != stopPtr;
         p = Panes::Next(p)) {
        if (PanesetKind::IsHidden(p)) {
            continue;
        }
        int key = RequestedMain(psPtr, p) - p->size;
        size_t i = 0;
        while (i < keys.size() && keys[i] < key) {
            i++;
        }
        keys.insert(keys.begin() + static_cast<long>(i), key);
        span.insert(span.begin() + static_cast<long>(i), p);
    }
    return span;
}

/*
 * One round of growing (GROW) or shrinking toward a limit: NOM, or MAX
 * (growing) / MIN (shrinking).  Returns the amount left.  Every pane that
 * takes part gets at least one pixel per pass, so weights below 1 end.
 */
int SpanRound(Span &span, int amount, bool grow, bool toNominal)
{
    // The bound for this round. It is read from the pane at each use, while size changes; nom, min
    // and max stay fixed during a round.
    auto limitOf = [&](const Pane *p) {
        return toNominal ? p->nom : (grow ? p->max : p->min);
    };
    std::vector<Pane *> part;
    float total = 0.0f;
    for (Pane *p : span) {
        int limit = limitOf(p);
        // Panes already at or past the bound stay out, as do panes without weight. So each pane in
        // part has at least one pixel of room, which the loop below relies on.
        if (p->weight > 0.0f && (grow ? p->size < limit : p->size > limit)) {
            part.push_back(p);
            total += p->weight;
        }
    }
    // Each pass hands out about AMOUNT by weight and the next pass deals with the rounding
    // remainder. Growing three panes of weight 1 by 10 with ample room gives unit 3, so 3 each and
    // 1 left; the second pass raises unit from 0 to 1 and the last pane of the span gets it,
    // ending with 4, 3 and 3.
    while (!part.empty() && total > 0.0f && amount > 0) {
        int unit = static_cast<int>(static_cast<float>(amount) / total);
        if (unit == 0) {
            unit = 1;
        }
        // Growing serves the end of the sorted span first, shrinking its
        // start.
        for (size_t k = 0; k < part.size() && amount > 0;) {
            // When growing, k counts back from the end, where SortedSpan puts the pane furthest
            // below its request. When shrinking, it counts from the start, where the pane with the
            // most to spare is.
            size_t i = grow ? part.size() - 1 - k : k;
            Pane *p = part[i];
            int share = std::min(amount, static_cast<int>(
                                             static_cast<float>(unit) *
                                             p->weight));
            // With unit 1 and weight 0.25 the product truncates to 0. Without this floor nothing
            // would be handed out and the outer loop would not end.
            if (share < 1) {
                share = 1;
            }
            int room = grow ? limitOf(p) - p->size : p->size - limitOf(p);
            // The comparison is strict, so a pane that would land exactly on its bound goes to the
            // other branch and leaves the round. There room is at most share, and share at most
            // amount, so amount can't go below zero.
            if (share < room) {
                p->size += grow ? share : -share;
                amount -= share;
                k++;
            } else {
                p->size = limitOf(p);
                amount -= room;
                total -= p->weight;
                // The pane leaves the round; the next one to visit takes
                // the same step count.
                part.erase(part.begin() + static_cast<long>(i));
            }
        }
    }
    return amount;
}

/* Grows (AMOUNT > 0) or shrinks (AMOUNT < 0) the span of visible panes
 * from FIRST up to STOP. */
void AdjustSpan(Paneset *psPtr, Pane *firstPtr, Pane *stopPtr, int amount)
{
    // firstPtr is NULL when no visible pane follows the anchor, which DisplayProc passes on
    // without a test.
    if (amount == 0 || firstPtr == nullptr) {
        return;
    }
    Span span = SortedSpan(psPtr, firstPtr, stopPtr);
    bool grow = amount > 0;
    int left = grow ? amount : -amount;
    // Two rounds: first toward nom, then with what is left toward max or min. Growing a lone pane
    // of size 80, nom 100 and max 120 by 50 takes 20 in the first round and 20 in the second. The
    // remaining 10 is dropped, so the panes then end short of the target.
    left = SpanRound(span, left, grow, true);
    SpanRound(span, left, grow, false);
}

// ---------------------------------------------------------------------------
// Arranging
// ---------------------------------------------------------------------------

bool ArrangeWindow(const KezPanePass &pass, Paneset *psPtr, Pane *panePtr,
                   int x, int y, int cellW, int cellH)
{
    Tk_Window tkwin = panePtr->c.tkwin;
    if (tkwin == nullptr) {
        return true;
    }
    // The cell includes the sash at its far end, so that strip is taken off before the window is
    // fitted.
    if (panePtr->c.flags & PANE_HAS_SASH) {
        if (IsVertical(psPtr)) {
            cellH -= SashSize(psPtr);
        } else {
            cellW -= SashSize(psPtr);
        }
    }
    int b = Tk_Changes(tkwin)->border_width;
    int usableW = cellW - b, usableH = cellH - b;
    // An X window can't be given a zero or negative extent, so a pane squeezed this far has its
    // window hidden until a later display finds room.
    if (usableW <= 0 || usableH <= 0) {
        return KezPaneHide(pass, tkwin);
    }
    const Kez_Limits &wl = panePtr->c.reqWidth, &hl = panePtr->c.reqHeight;
    int reqW = KezPaneApplyLimits(wl, Tk_ReqWidth(tkwin) + 2 * panePtr->c.ipadX);
    int reqH = KezPaneApplyLimits(hl, Tk_ReqHeight(tkwin) + 2 * panePtr->c.ipadY);
    // The request is used only if it is smaller than the cell and the pane doesn't fill that way;
    // otherwise the window takes the cell. In a cell of 200 a request of 120 gives 120 without
    // fill and 200 with it. The next line then cuts this to the room beside the border and to the
    // upper limit, so a border of 2 makes 200 into 198.
    int width = (reqW < cellW && !(panePtr->c.fill & KEZ_FILL_X)) ? reqW : cellW;
    width = std::min(std::min(width, usableW), wl.max);
    int height = (reqH < cellH && !(panePtr->c.fill & KEZ_FILL_Y)) ? reqH
                                                                   : cellH;
    height = std::min(std::min(height, usableH), hl.max);
    return KezPanePlace(pass, tkwin, x + b, y + b, width, height);
}

bool ArrangeSash(const KezPanePass &pass, Paneset *psPtr, Pane *panePtr,
                 int x, int y)
{
    Tk_Window sash = panePtr->c.handle;
    if (sash == nullptr) {
        return true;
    }
    // The handle window exists even if this layout gave the pane no sash, so it has to be taken
    // off the screen explicitly.
    if (!(panePtr->c.flags & PANE_HAS_SASH)) {
        return KezPaneHide(pass, sash);
    }
    Tk_Window tkwin = psPtr->w.tkwin;
    int s = SashSize(psPtr);
    bool moved = false;
    // The sash covers the last s pixels of the pane and the full cross extent of the window. A
    // pane at 50 with size 104 and a sash of 4 has its sash at 50 + 104 - 4 = 150, and the next
    // pane starts at 154.
    bool placed = IsVertical(psPtr)
                      ? KezPanePlace(pass, sash, 0, y + panePtr->size - s,
                                     Tk_Width(tkwin), s, &moved)
                      : KezPanePlace(pass, sash, x + panePtr->size - s, 0, s,
                                     Tk_Height(tkwin), &moved);
    if (!placed) {
        return false;
    }
    // Raised when placed, so that a pane's window can't cover it.
    if (moved) {
        Tk_RestackWindow(sash, Above, nullptr);
    }
    return true;
}

// Lays the visible panes end to end from 0 and records each cell. It trusts the sizes as they are,
// so DisplayProc adjusts the spans beforehand.
void ArrangePanes(const KezPanePass &pass, Paneset *psPtr)
{
    Tk_Window tkwin = psPtr->w.tkwin;
    int pos = 0;
    for (Pane *p = Panes::First(psPtr); p != nullptr; p = Panes::Next(p)) {
        if (PanesetKind::IsHidden(p)) {
            continue;
        }
        if (IsVertical(psPtr)) {
            p->x = 0, p->y = pos, p->width = Tk_Width(tkwin),
            p->height = p->size;
        } else {
            p->x = pos, p->y = 0, p->width = p->size,
            p->height = Tk_Height(tkwin);
        }
        // After a broken pass neither the pane nor the chain is read again here; DisplayProc
        // notices through pass.Broken() and schedules a new layout.
        if (!ArrangeWindow(pass, psPtr, p, p->x, p->y, p->width, p->height) ||
            !ArrangeSash(pass, psPtr, p, p->x, p->y)) {
            return;
        }
        pos += p->size;
    }
}

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

void RequestSize(Paneset *psPtr)
{
    // Precedence from weakest to strongest: the layout's result, the -reqwidth and -reqheight
    // limits, then a nonzero -width or -height, which isn't subject to those limits.
    Tk_Window tkwin = psPtr->w.tkwin;
    int width = KezPaneApplyLimits(psPtr->w.reqWidthLimits, psPtr->normalWidth);
    int height = KezPaneApplyLimits(psPtr->w.reqHeightLimits,
                                    psPtr->normalHeight);
    if (psPtr->reqWidth > 0) {
        width = psPtr->reqWidth;
    }
    if (psPtr->reqHeight > 0) {
        height = psPtr->reqHeight;
    }
    // Asking only when something changed keeps a layout from setting off another round of geometry
    // management with the same answer.
    if (width != Tk_ReqWidth(tkwin) || height != Tk_ReqHeight(tkwin)) {
        Tk_GeometryRequest(tkwin, width, height);
    }
}

void PanesetKind::EventuallyRedraw(Paneset *psPtr)
{
    KezPaneEventuallyRedraw(&psPtr->w, DisplayProc);
}

// The idle-time display, in a fixed order: a pending layout and size request, the background, the
// anchor, the two spans on either side of it, and finally the placing of windows.
void PanesetKind::DisplayProc(ClientData clientData)
{
    auto *psPtr = static_cast<Paneset *>(clientData);
    // Cleared before any work so that a redraw asked for during this pass is scheduled as a new
    // one.
    psPtr->w.flags &= ~KEZ_PANE_REDRAW_PENDING;
    Tk_Window tkwin = psPtr->w.tkwin;
    if (tkwin == nullptr) {
        return;
    }
    KezPanePass pass(&psPtr->w);
    // Done before the size and mapping tests below, because the window may still be waiting for
    // this very size request before its manager gives it room.
    if (psPtr->w.flags & KEZ_PANE_LAYOUT_PENDING) {
        if (!LayoutPanes(pass, psPtr)) {
            EventuallyLayout(psPtr);
            return;
        }
        RequestSize(psPtr);
    }
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    // Tk gives a window an extent of 1 until a geometry manager has sized it, so there is nothing
    // sensible to fit the panes to yet.
    if (width < 2 || height < 2 || !Tk_IsMapped(tkwin)) {
        return;
    }
    KezPaneFillWindow(tkwin, psPtr->bg, psPtr->copyGC);
    psPtr->numPanes = static_cast<int>(Kez_Chain_GetLength(psPtr->w.chain));
    if (psPtr->numPanes == 0) {
        return;
    }
    Pane *lastPtr = Panes::FirstVisible(psPtr, true);
    int extent = MainExtent(psPtr);
    if (lastPtr == nullptr) {
        if (IsVertical(psPtr)) {
            Kez_Warn("VPanes: last pane is null\n");
        }
        return;
    }
    // The far edge of the last visible pane is pinned to the window's edge, whether that pane was
    // held or is picked by default. With it as anchor the second span is empty and the first holds
    // all visible panes.
    if (psPtr->anchorChild == nullptr) {
        psPtr->anchorChild = lastPtr;
        psPtr->anchorPos = extent;
    } else if (psPtr->anchorChild == lastPtr) {
        psPtr->anchorPos = extent;
    }
    Pane *anchorPtr = psPtr->anchorChild;
    Pane *firstPtr = Panes::FirstVisible(psPtr, false);
    Pane *nextPtr = nullptr;
    for (Pane *p = Panes::Next(anchorPtr); p != nullptr; p = Panes::Next(p)) {
        if (!IsHidden(p)) {
            nextPtr = p;
            break;
        }
    }
    // The two sums tell how far each side is from its target. With panes of 100, 100 and 100 in a
    // window of 330 and the second pane anchored at 230, the first two must grow by 230 - 200 = 30
    // and the third by 330 - 230 - 100 = 0.
    int sumBefore = 0, sumAfter = 0;
    for (Pane *p = firstPtr; p != nullptr && p != nextPtr; p = Panes::Next(p)) {
        if (!IsHidden(p)) {
            sumBefore += p->size;
        }
    }
    for (Pane *p = nextPtr; p != nullptr; p = Panes::Next(p)) {
        if (!IsHidden(p)) {
            sumAfter += p->size;
        }
    }
    if (firstPtr != nextPtr) {
        AdjustSpan(psPtr, firstPtr, nextPtr, psPtr->anchorPos - sumBefore);
    }
    AdjustSpan(psPtr, nextPtr, nullptr, extent - psPtr->anchorPos - sumAfter);
    ArrangePanes(pass, psPtr);
    // A binding interrupted the placing, so some panes may stand at old places; the whole layout
    // is run again.
    if (pass.Broken()) {
        EventuallyLayout(psPtr);
    }
}

void PanesetKind::WidgetEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *psPtr = static_cast<Paneset *>(clientData);
    if (Panes::CommonWidgetEvent(psPtr, eventPtr)) {
        return;
    }
    if (eventPtr->type == ConfigureNotify) {
        // The last visible pane absorbs a change of the window's size.
        psPtr->anchorChild = Panes::FirstVisible(psPtr, true);
        EventuallyRedraw(psPtr);
    }
}

int PanesetKind::ConfigureWidget(Paneset *psPtr)
{
    // An option such as the orientation or sash thickness affects each pane's extent and its
    // handle, hence the refreshed handles and a full layout rather than a redraw.
    Panes::RefreshHandles(psPtr);
    KezPaneRefreshGC(psPtr->w.tkwin, &psPtr->copyGC);
    EventuallyLayout(psPtr);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Sash adjustment
// ---------------------------------------------------------------------------

/* Takes up to AMOUNT from (GIVE) or gives it to the panes from START going
 * forward or back; returns the amount moved. */
int GiveTake(Pane *startPtr, bool forward, int amount, bool give)
{
    // Weights play no part: the pane nearest the sash is used up to its bound before the next one
    // is touched. Taking 30 from panes with 10 and 40 to spare takes 10 and then 20. The result is
    // less than AMOUNT when the chain runs out of room.
    int moved = 0;
    for (Pane *p = startPtr; p != nullptr && moved < amount;
         p = forward ? Panes::Next(p) : Panes::Prev(p)) {
        if (PanesetKind::IsHidden(p)) {
            continue;
        }
        int room = give ? p->size - p->min : p->max - p->size;
        // The max with 0 keeps a pane that is already outside its bound from moving space the
        // wrong way.
        int step = std::min(std::max(room, 0), amount - moved);
        p->size += give ? -step : step;
        moved += step;
    }
    return moved;
}

Pane *NextVisible(Pane *panePtr)
{
    for (Pane *p = Panes::Next(panePtr); p != nullptr; p = Panes::Next(p)) {
        if (!PanesetKind::IsHidden(p)) {
            return p;
        }
    }
    return nullptr;
}

// Makes the present sizes the ones that spans return to. Otherwise the next display that has to
// adjust a span would first pull the panes back toward their sizes from before the drag.
void SetNomToSize(Paneset *psPtr)
{
    for (Pane *p = Panes::First(psPtr); p != nullptr; p = Panes::Next(p)) {
        if (!PanesetKind::IsHidden(p)) {
            p->nom = p->size;
        }
    }
}

// Moves the anchored edge by DISTANCE, as far as the bounds of the panes on both sides allow, then
// changes the sizes as the mode says. The cells on the screen follow at the next display.
void AdjustSash(Paneset *psPtr, int distance)
{
    Pane *anchorPtr = psPtr->anchorChild;
    int extent = MainExtent(psPtr);
    // Sums over many panes of 32767 each would overflow an int.
    long long minBefore = 0, maxBefore = 0, minAfter = 0, maxAfter = 0;
    // Without an anchor the four sums stay 0, and for a window with a positive extent the limits
    // below then put the position at the far edge, just where DisplayProc pins the last pane.
    if (anchorPtr != nullptr) {
        for (Pane *p = anchorPtr; p != nullptr; p = Panes::Prev(p)) {
            if (p == anchorPtr || !PanesetKind::IsHidden(p)) {
                minBefore += p->min;
                maxBefore += p->max;
            }
        }
        for (Pane *p = NextVisible(anchorPtr); p != nullptr;
             p = NextVisible(p)) {
            minAfter += p->min;
            maxAfter += p->max;
        }
    }
    long long pos = static_cast<long long>(psPtr->anchorPos) + distance;
    // First the panes up to the sash limit the position, then those after it, so the latter win in
    // a conflict. In a window of 300 with two panes of min 50 and max 1000, a drag from 150 by 130
    // asks for 280, is cut to 300 - 50 = 250, and the distance becomes 100.
    if (pos > maxBefore) {
        pos = maxBefore;
    } else if (pos < minBefore) {
        pos = minBefore;
    }
    if (pos >= extent - minAfter) {
        pos = extent - minAfter;
    } else if (pos < extent - maxAfter) {
        pos = extent - maxAfter;
    }
    pos = KezPaneClamp(pos, kKezPaneMaxOffset);
    distance = static_cast<int>(pos - psPtr->anchorPos);
    psPtr->anchorPos = static_cast<int>(pos);
    SetNomToSize(psPtr);
    if (anchorPtr != nullptr && distance != 0) {
        Pane *afterPtr = NextVisible(anchorPtr);
        int amount = (distance > 0) ? distance : -distance;
        // The side that shrinks goes first, and the other side gets just what was really given up.
        // Slinky matches neither branch: its sizes stay, and the spans of the next display close
        // the gap to the new anchorPos by weight.
        if (psPtr->mode == MODE_GIVETAKE) {
            if (distance > 0) {
                int given = GiveTake(afterPtr, true, amount, true);
                GiveTake(anchorPtr, false, given, false);
            } else {
                int given = GiveTake(anchorPtr, false, amount, true);
                GiveTake(afterPtr, true, given, false);
            }
        } else if (psPtr->mode == MODE_SPREADSHEET) {
            // Just the panes from the anchor backward change, shrinking for a move to the near
            // side and growing for one to the far side. No space is taken from the panes after the
            // sash here.
            GiveTake(anchorPtr, false, amount, distance < 0);
        }
    }
    // Records the dragged sizes as nominal, so that the coming display and later window resizes
    // treat them as the sizes to keep.
    SetNomToSize(psPtr);
    PanesetKind::EventuallyRedraw(psPtr);
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

int PaneOp(Paneset *psPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    static const Kez_OpSpec paneOps[] = {
        {"cget", 2, reinterpret_cast<Kez_Op>(Panes::ChildCgetOp), 5, 5,
         "pane option"},
        {"configure", 2, reinterpret_cast<Kez_Op>(Panes::ChildConfigureOp), 4,
         0, "pane ?option value?"},
    };
    // The 2 is the number of entries in paneOps and has to change with the table.
    return Panes::SubOp(psPtr, interp, objc, objv, 2, paneOps);
}

/* The pane of a sash operation and the pointer coordinate along the main
 * axis; *panePtrPtr is NULL when the operation does nothing. */
int GetSashArgs(Paneset *psPtr, Tcl_Interp *interp, Tcl_Obj *const *objv,
                Pane **panePtrPtr, int *coordPtr)
{
    // objv + 3 skips the widget, "sash" and the operation's name, leaving the pane, x and y. Both
    // coordinates are parsed whatever the orientation, so a bad one is an error even if it would
    // not be used.
    int x, y;
    if (Panes::GetHandleArgs(psPtr, interp, objv + 3, panePtrPtr, &x, &y) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    *coordPtr = IsVertical(psPtr) ? y : x;
    return TCL_OK;
}

// The value dates from the last ArrangePanes; a pane that has not been arranged since it was shown
// has no up-to-date cell.
int CellStart(const Paneset *psPtr, const Pane *panePtr)
{
    return IsVertical(psPtr) ? panePtr->y : panePtr->x;
}

enum class SashStep { Anchor, Mark, Set, Move };

/*
 * sash anchor pane x y: the pane becomes active and the anchor, its sash's
 * far edge the anchored position, and the pointer is recorded; sash mark
 * pane x y: the anchored sash follows the pointer from the recorded
 * position (sash set the same, keeping the anchor pane); sash move pane x
 * y: the pane's sash moves by the coordinate.
 */
int SashStepOp(Paneset *psPtr, Tcl_Interp *interp, Tcl_Obj *const *objv,
               SashStep step)
{
    Pane *panePtr;
    int coord;
    if (GetSashArgs(psPtr, interp, objv, &panePtr, &coord) != TCL_OK) {
        return TCL_ERROR;
    }
    if (panePtr == nullptr) {
        return TCL_OK;
    }
    // Worked out before markPos is overwritten below, and as a long long because the difference of
    // two ints can overflow. With the pointer recorded at 200, a mark at 215 gives 15 and records
    // 215 for the next step.
    long long distance = static_cast<long long>(coord) - psPtr->markPos;
    switch (step) {
    case SashStep::Anchor:
        Panes::SetActive(psPtr, panePtr);
        psPtr->markPos = coord;
        // AdjustSash still runs with distance 0: it brings the anchored position within the panes'
        // bounds and makes the current sizes nominal.
        distance = 0;
        break;
    case SashStep::Mark:
    case SashStep::Set:
        psPtr->markPos = coord;
        break;
    case SashStep::Move:
        // Here the coordinate is itself the distance, positive toward the far edge, and markPos is
        // left alone.
        distance = coord;
        break;
    }
    // For set, the pane named in the command only has to exist; the sash that moves is the one
    // anchored before.
    if (step != SashStep::Set) {
        psPtr->anchorChild = panePtr;
    }
    // Anchor and move start from the pane's real edge: a cell at 100 with size 104 gives 204. Mark
    // and set go on from the anchorPos the previous step left, so successive drags add up even if
    // no display came between them.
    if (step == SashStep::Anchor || step == SashStep::Move) {
        psPtr->anchorPos = CellStart(psPtr, panePtr) + panePtr->size;
    }
    // Brings the distance back into int range; AdjustSash then applies the limits that come from
    // the panes.
    AdjustSash(psPtr, KezPaneClamp(distance, kKezPaneMaxDistance));
    return TCL_OK;
}

int SashAnchorOp(Paneset *psPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return SashStepOp(psPtr, interp, objv, SashStep::Anchor);
}

int SashMarkOp(Paneset *psPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return SashStepOp(psPtr, interp, objv, SashStep::Mark);
}

int SashSetOp(Paneset *psPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return SashStepOp(psPtr, interp, objv, SashStep::Set);
}

int SashMoveOp(Paneset *psPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return SashStepOp(psPtr, interp, objv, SashStep::Move);
}

int SashOp(Paneset *psPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    static const Kez_OpSpec sashOps[] = {
        {"activate", 2, reinterpret_cast<Kez_Op>(Panes::HandleActivateOp), 4,
         4, "paneName"},
        {"anchor", 2, reinterpret_cast<Kez_Op>(SashAnchorOp), 6, 6,
         "paneName x y"},
        {"deactivate", 1, reinterpret_cast<Kez_Op>(Panes::HandleDeactivateOp),
         3, 3, ""},
        {"mark", 2, reinterpret_cast<Kez_Op>(SashMarkOp), 6, 6,
         "paneName x y"},
        {"move", 2, reinterpret_cast<Kez_Op>(SashMoveOp), 6, 6,
         "paneName x y"},
        {"set", 1, reinterpret_cast<Kez_Op>(SashSetOp), 6, 6, "paneName x y"},
    };
    // The 6 is the number of entries in sashOps and has to change with the table.
    return Panes::SubOp(psPtr, interp, objc, objv, 6, sashOps);
}

// The casts hide each handler's real signature from the compiler, so a new handler must take the
// same four arguments as those here: the widget, the interpreter, objc and objv.
const Kez_OpSpec PanesetKind::ops[] = {
    {"add", 1, reinterpret_cast<Kez_Op>(Panes::AddOp), 2, 0,
     "?name? ?option value?..."},
    {"cget", 2, reinterpret_cast<Kez_Op>(Panes::CgetOp), 3, 3, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(Panes::ConfigureOp), 2, 0,
     "?option value?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(Panes::DeleteOp), 3, 3,
     "?paneName ...?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(Panes::ExistsOp), 3, 3, "paneName"},
    {"index", 3, reinterpret_cast<Kez_Op>(Panes::IndexOp), 3, 3, "paneName"},
    {"insert", 3, reinterpret_cast<Kez_Op>(Panes::InsertOp), 4, 0,
     "after|before whereName ?label? ?option value ...?"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(Panes::InvokeOp), 3, 3,
     "paneName"},
    {"move", 1, reinterpret_cast<Kez_Op>(Panes::MoveOp), 5, 0,
     "after|before whereName paneName"},
    {"names", 1, reinterpret_cast<Kez_Op>(Panes::NamesOp), 2, 0,
     "?pattern...?"},
    {"pane", 1, reinterpret_cast<Kez_Op>(PaneOp), 2, 0, "oper ?args?"},
    {"sash", 1, reinterpret_cast<Kez_Op>(SashOp), 2, 0, "oper ?args?"},
    {"tag", 1, reinterpret_cast<Kez_Op>(Panes::TagOp), 2, 0, "oper args"},
};
// Computed from the table, so entries can be added above without touching a count.
const int PanesetKind::numOps = sizeof(ops) / sizeof(ops[0]);

} // namespace

// Registers the paneset command in the ::kez namespace; Panes::CreateCmd makes the widgets.
int Kez_PanesetCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"paneset", Panes::CreateCmd, nullptr,
                                  nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
