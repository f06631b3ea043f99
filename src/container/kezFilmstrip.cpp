/*
 * kezFilmstrip.cpp --
 *
 *	The filmstrip widget: child windows (frames) laid end to end along one
 *	axis into a strip that is usually longer than the window, which is a
 *	viewport onto it.  The view moves with the view operation (for
 *	scrollbars), with see, at once or with an accelerating animation, and
 *	with the frames' grips dragged by the pointer.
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
#include "kezGrMisc.h"
#include "kezPaneCommon.h"
#include "kezPaneset.h"

namespace {

/* Widget state bits beyond the shared ones. */
constexpr int VIEW_PENDING = 0x4;
// The -animate option sets this bit in w.flags, the same word that holds the pending bits, so its
// value must stay clear of the shared KEZ_PANE bits.
constexpr int ANIMATE = 0x8;

/* Frame state bits beyond the shared ones. */
constexpr int FRAME_FOCUS = 0x40;
// Set by -hide. A hidden frame gets no room in the strip, and its window and grip are unmapped by
// the next display rather than when the option changes.
constexpr int FRAME_HIDDEN = 0x100;
// Set by -showgrip. It makes the cell longer by the grip size and leaves a gap of that size before
// the next frame.
constexpr int FRAME_SHOW_GRIP = 0x2000;

struct Frame;

// The state of one widget. Positions are kept in strip coordinates; a window coordinate is the
// strip coordinate minus scrollOffset, so scrolling changes one number and leaves the frames'
// positions as they are.
struct Filmstrip {
    KezPaneWidget w;
    int normalWidth, normalHeight;  /* Computed by the layout. */
    int reqWidth, reqHeight;        /* -width, -height; 0: computed. */
    int worldWidth, worldHeight;    /* The whole strip. */
    int scrollOffset;               /* Strip coordinate at the near edge. */
    int scrollTarget, scrollStep;   /* The running animation. */
    // Non-null while an animation step is scheduled; MotionTimerProc clears it as soon as it runs.
    Tcl_TimerToken timerToken;
    int scrollDelay;                /* -scrolldelay, milliseconds */
    int scrollIncrement;            /* -scrollincrement, pixels */
    Tcl_Obj *scrollCmdObjPtr;       /* -scrollcommand */
    int steps;                      /* -steps, kept only */
    // The frame last given to see, or the first visible one picked by a display when this is null.
    // The indices current, next and previous start from it.
    Frame *currentChild;
    // Pointer coordinate along the main axis, recorded by the last grip anchor, mark or set.
    int markPos;
    Kez_Bg bg;
    GC copyGC;
    /* The visible frames that have a window and extents, in strip order,
     * from the last layout; a display places only those in view and
     * those it placed before. */
    Frame **placed;
    // The layout resets numPlaced but keeps the array, so the capacity never shrinks.
    int numPlaced, placedCapacity;
    // Indices into placed, with shownLast one past the end. They mean something for the list they
    // were taken from, hence placedAll after each layout.
    int shownFirst, shownLast;      /* Range placed by the last display. */
    bool placedAll;                 /* The next display visits all. */
    bool unmapHidden;               /* The next display unmaps hidden frames. */
    Pixmap pixmap;                  /* Kept between displays of one size. */
    int pixmapWidth, pixmapHeight;
};

// One cell of the strip. The extents and pos come from LayoutFrames and are out of date while a
// layout is pending.
struct Frame {
    KezPaneChild c;
    // mainExtent includes the grip size when the frame shows its grip, so it can exceed what the
    // window asked for.
    int mainExtent, crossExtent;    /* The cell, from the last layout. */
    int pos;                        /* Start of the cell along the strip. */
    Kez_Limits sizeLimits;          /* -size: moves the grip */
};

// What the shared pane code needs to know about this kind of widget: its record types, words,
// option tables and hooks. KezPanes is instantiated on it, and the code below reaches the shared
// operations through Frames.
struct FilmstripKind {
    using Widget = Filmstrip;
    using Child = Frame;
    static constexpr KezPaneVocab vocab = {
        KEZ_KIND_FILMSTRIP, "filmstrip", "KezFilmstrip", "frame", "grip",
        "KezFilmstripGrip", "filmstrip", "kezFilmstrip.tcl",
        "::kez::Filmstrip::Initialize", FRAME_HIDDEN, FRAME_FOCUS,
        "tagName ?frameName ...?", "frameName  ?tag ...?",
        "frameName ?pattern ...?", "?tag ...?", "?frameName ...?",
        "frameName ?tag..."};
    static constexpr long widgetEventMask = ExposureMask | StructureNotifyMask;
    static constexpr bool HandleAlwaysBeveled = false;
    static Kez_ConfigSpec widgetSpecs[];
    static Kez_ConfigSpec childSpecs[];
    static const Kez_OpSpec ops[];
    static const int numOps;

    static void InitWidget(Filmstrip *fsPtr)
    {
        // These options are marked DONT in widgetSpecs, so their starting values are set here and
        // not taken from the table; -steps, for one, starts at 0 although the table says 8.
        fsPtr->scrollIncrement = 10;
        fsPtr->scrollDelay = 30;
        fsPtr->steps = 0;
    }
    static void InitChild(Frame *framePtr)
    {
        framePtr->c.fill = KEZ_FILL_BOTH;
        framePtr->c.resize = KEZ_RESIZE_BOTH;
        Kez_ResetLimits(&framePtr->sizeLimits);
    }
    static int ConfigureWidget(Filmstrip *fsPtr);
    static void ChildConfigured(Filmstrip *, Frame *) {}
    // Drops the widget's own pointers to a frame that is going away. With currentChild null, the
    // next display picks the first visible frame again.
    static void ForgetChild(Filmstrip *fsPtr, Frame *framePtr)
    {
        if (fsPtr->currentChild == framePtr) {
            fsPtr->currentChild = nullptr;
        }
        // The list of placed frames may hold it: the next display lays
        // the strip out again before it reads the list.
        fsPtr->numPlaced = 0;
        fsPtr->w.flags |= KEZ_PANE_LAYOUT_PENDING;
    }
    // Releases what this widget owns beyond the shared part. The timer has to go first of all
    // because its client data is the widget record, which it would otherwise use after the record
    // is freed. The placed array holds borrowed pointers, so the array is freed and the frames are
    // not.
    static void FreeWidgetExtras(Filmstrip *fsPtr)
    {
        if (fsPtr->timerToken != nullptr) {
            Tcl_DeleteTimerHandler(fsPtr->timerToken);
            fsPtr->timerToken = nullptr;
        }
        if (fsPtr->copyGC != nullptr) {
            Tk_FreeGC(fsPtr->w.display, fsPtr->copyGC);
        }
        Kez_Free(fsPtr->placed);
        if (fsPtr->pixmap != None) {
            Tk_FreePixmap(fsPtr->w.display, fsPtr->pixmap);
        }
    }
    static void EventuallyRedraw(Filmstrip *fsPtr);
    static void EventuallyLayout(Filmstrip *fsPtr)
    {
        fsPtr->w.flags |= KEZ_PANE_LAYOUT_PENDING;
        EventuallyRedraw(fsPtr);
    }
    static void DisplayProc(ClientData clientData);
    static void WidgetEventProc(ClientData clientData, XEvent *eventPtr);
    static bool IsHidden(const Frame *framePtr)
    {
        return (framePtr->c.flags & FRAME_HIDDEN) != 0;
    }
    static Tk_Cursor HandleCursor(Filmstrip *fsPtr, Frame *)
    {
        return (fsPtr->w.flags & KEZ_PANE_VERTICAL) ? fsPtr->w.vertCursor
                                                     : fsPtr->w.horzCursor;
    }
    // A grip takes the active colors when its frame is the widget's active child; the test
    // compares addresses of the embedded shared part, since that is what activeChild points to.
    static void HandleLook(Filmstrip *fsPtr, Frame *framePtr, Kez_Bg *bgPtr,
                           int *reliefPtr)
    {
        const KezHandleStyle &hs = fsPtr->w.hs;
        bool active = fsPtr->w.activeChild == &framePtr->c;
        *bgPtr = active ? hs.activeBg : hs.bg;
        *reliefPtr = active ? hs.activeRelief : hs.relief;
    }
    static GC FocusGC(Filmstrip *fsPtr) { return fsPtr->w.focusGC; }
    static bool ExtraIndex(Filmstrip *fsPtr, const char *string,
                           Frame **framePtrPtr);
};

using Frames = KezPanes<FilmstripKind>;

constexpr int DONT = KEZ_OPT_F_DONT_SET_DEFAULT;

// The options -animate and -orient both write into w.flags, so each must touch its own bits alone;
// the rest of that word is run-time state.
Kez_ConfigSpec FilmstripKind::widgetSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activegripcolor", "activeGripColor", "GripColor",
     "#e5e5e5", offsetof(Filmstrip, w.hs.activeBg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activegriprelief", "activeGripRelief", "GripRelief",
     "flat", offsetof(Filmstrip, w.hs.activeRelief), DONT, nullptr},
    {KEZ_OPT_BITMASK, "-animate", "animate", "Animate", "0",
     offsetof(Filmstrip, w.flags), DONT, KEZ_OPT_MASK(ANIMATE)},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "#d9d9d9",
     offsetof(Filmstrip, bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gripborderwidth", "gripBorderWidth",
     "GripBorderWidth", "1", offsetof(Filmstrip, w.hs.borderWidth), DONT,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-gripcolor", "gripColor", "GripColor", "#d9d9d9",
     offsetof(Filmstrip, w.hs.bg), 0, nullptr},
    {KEZ_OPT_PAD, "-grippad", "gripPad", "GripPad", "0",
     offsetof(Filmstrip, w.hs.pad), DONT, nullptr},
    {KEZ_OPT_RELIEF, "-griprelief", "gripRelief", "GripRelief", "flat",
     offsetof(Filmstrip, w.hs.relief), DONT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gripthickness", "gripThickness", "GripThickness",
     "2", offsetof(Filmstrip, w.hs.thickness), DONT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "0",
     offsetof(Filmstrip, reqHeight), DONT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-griphighlightthickness", "gripHighlightThickness",
     "GripHighlightThickness", "1", offsetof(Filmstrip, w.hs.highlightThickness),
     DONT, nullptr},
    {KEZ_OPT_CUSTOM, "-orient", "orient", "Orient", "horizontal",
     offsetof(Filmstrip, w.flags), DONT, &kezPaneOrientOption},
    {KEZ_OPT_CUSTOM, "-reqheight", nullptr, nullptr, nullptr,
     offsetof(Filmstrip, w.reqHeightLimits), 0, &kezLimitsOption},
    {KEZ_OPT_CUSTOM, "-reqwidth", nullptr, nullptr, nullptr,
     offsetof(Filmstrip, w.reqWidthLimits), 0, &kezLimitsOption},
    {KEZ_OPT_OBJ, "-scrollcommand", "scrollCommand", "ScrollCommand", nullptr,
     offsetof(Filmstrip, scrollCmdObjPtr), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_POS, "-scrollincrement", "scrollIncrement",
     "ScrollIncrement", "10", offsetof(Filmstrip, scrollIncrement), DONT,
     nullptr},
    {KEZ_OPT_INT_NNEG, "-scrolldelay", "scrollDelay", "ScrollDelay", "30",
     offsetof(Filmstrip, scrollDelay), DONT, nullptr},
    {KEZ_OPT_INT_POS, "-steps", "steps", "Steps", "8",
     offsetof(Filmstrip, steps), DONT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0",
     offsetof(Filmstrip, reqWidth), DONT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Here -width and -height are synonyms of -reqwidth and -reqheight, and so take limits, not plain
// pixels. -hide and -showgrip each own one bit of c.flags.
Kez_ConfigSpec FilmstripKind::childSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", nullptr,
     offsetof(Frame, c.bg), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FILL, "-fill", "fill", "Fill", "none", offsetof(Frame, c.fill),
     DONT, nullptr},
    {KEZ_OPT_SYNONYM, "-height", "reqHeight", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "0", offsetof(Frame, c.flags),
     DONT, KEZ_OPT_MASK(FRAME_HIDDEN)},
    {KEZ_OPT_PIXELS_NNEG, "-ipadx", nullptr, nullptr, nullptr,
     offsetof(Frame, c.ipadX), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-ipady", nullptr, nullptr, nullptr,
     offsetof(Frame, c.ipadY), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-reqheight", "reqHeight", "", nullptr,
     offsetof(Frame, c.reqHeight), 0, &kezLimitsOption},
    {KEZ_OPT_CUSTOM, "-reqwidth", "reqWidth", "", nullptr,
     offsetof(Frame, c.reqWidth), 0, &kezLimitsOption},
    {KEZ_OPT_RESIZE, "-resize", "resize", "Resize", "shrink",
     offsetof(Frame, c.resize), DONT, nullptr},
    {KEZ_OPT_BITMASK, "-showgrip", "showGrip", "showGrip", "1",
     offsetof(Frame, c.flags), DONT, KEZ_OPT_MASK(FRAME_SHOW_GRIP)},
    {KEZ_OPT_CUSTOM, "-size", nullptr, nullptr, nullptr,
     offsetof(Frame, sizeLimits), 0, &kezLimitsOption},
    {KEZ_OPT_CUSTOM, "-tags", nullptr, nullptr, nullptr,
     offsetof(Frame, c.tagsField), KEZ_OPT_F_NULL_OK, &kezPaneTagsOption},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "1",
     offsetof(Frame, c.takeFocus), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-width", "reqWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-window", "window", "Window", nullptr,
     offsetof(Frame, c.tkwin), KEZ_OPT_F_NULL_OK, &Frames::windowOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

bool IsVertical(const Filmstrip *fsPtr)
{
    return (fsPtr->w.flags & KEZ_PANE_VERTICAL) != 0;
}

int GripSize(const Filmstrip *fsPtr) { return fsPtr->w.hs.size; }

/* The window's and the strip's lengths along the main axis. */
int WindowLength(const Filmstrip *fsPtr)
{
    return IsVertical(fsPtr) ? Tk_Height(fsPtr->w.tkwin)
                             : Tk_Width(fsPtr->w.tkwin);
}

int WorldLength(const Filmstrip *fsPtr)
{
    return IsVertical(fsPtr) ? fsPtr->worldHeight : fsPtr->worldWidth;
}

// Walks the list from the neighbor of framePtr, past hidden frames; null when none is left on that
// side. It does not wrap around.
Frame *NextVisible(Frame *framePtr, bool forward)
{
    for (Frame *p = forward ? Frames::Next(framePtr) : Frames::Prev(framePtr);
         p != nullptr; p = forward ? Frames::Next(p) : Frames::Prev(p)) {
        if (!FilmstripKind::IsHidden(p)) {
            return p;
        }
    }
    return nullptr;
}

/* "current", "next" and "previous" (any prefix of it). */
bool FilmstripKind::ExtraIndex(Filmstrip *fsPtr, const char *string,
                               Frame **framePtrPtr)
{
    // The words current and next must be given in full, but one to eight leading letters of
    // previous will do, such as p or prev. The length test keeps out the empty string, which
    // strncmp over zero characters would accept.
    size_t length = strlen(string);
    Frame *currentPtr = fsPtr->currentChild;
    if (strcmp(string, "current") == 0) {
        *framePtrPtr = currentPtr;
    } else if (strcmp(string, "next") == 0) {
        *framePtrPtr = currentPtr ? NextVisible(currentPtr, true) : nullptr;
    } else if (length > 0 && length <= 8 &&
               strncmp(string, "previous", length) == 0) {
        *framePtrPtr = currentPtr ? NextVisible(currentPtr, false) : nullptr;
    } else {
        // False means the word is none of these. A known word with no frame to name, such as next
        // on the last frame, gives true and a null frame.
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Layout and display
// ---------------------------------------------------------------------------

void AddPlaced(Filmstrip *fsPtr, Frame *framePtr)
{
    // The array grows to 16, 32, 64 and so on, so adding n frames costs time in proportion to n.
    if (fsPtr->numPlaced == fsPtr->placedCapacity) {
        int capacity = (fsPtr->placedCapacity == 0) ? 16
                                                    : 2 * fsPtr->placedCapacity;
        fsPtr->placed = static_cast<Frame **>(Kez_AssertRealloc(
            fsPtr->placed, sizeof(Frame *) * static_cast<size_t>(capacity)));
        fsPtr->placedCapacity = capacity;
    }
    fsPtr->placed[fsPtr->numPlaced++] = framePtr;
}

// Sizes each frame and walks the list once, giving every visible frame its start along the strip.
// It also rebuilds the placed list and works out the strip's size and the size the widget would
// like. It moves no windows; the display does that.
void LayoutFrames(Filmstrip *fsPtr)
{
    bool vertical = IsVertical(fsPtr);
    int gripSize = GripSize(fsPtr);
    // Strips of many frames of 32767 each would overflow an int.
    long long length = 0, pos = 0;
    int maxMain = 0, maxCross = 0;
    fsPtr->numPlaced = 0;
    // The list is being rebuilt, so the range shown last time no longer points at the same frames
    // and every listed frame must be placed afresh.
    fsPtr->placedAll = true;
    for (Frame *p = Frames::First(fsPtr); p != nullptr; p = Frames::Next(p)) {
        Tk_Window tkwin = p->c.tkwin;
        int w = 2 * p->c.ipadX + ((tkwin != nullptr) ? Tk_ReqWidth(tkwin) : 0);
        int h = 2 * p->c.ipadY + ((tkwin != nullptr) ? Tk_ReqHeight(tkwin) : 0);
        w = KezPaneApplyLimits(p->c.reqWidth, w);
        h = KezPaneApplyLimits(p->c.reqHeight, h);
        bool showGrip = (p->c.flags & FRAME_SHOW_GRIP) != 0;
        // With a horizontal strip, a window 100 wide, -ipadx 5, no limits in the way and a grip
        // size of 4, w is 110 and the cell is 114 long. The gap below adds another 4 when a frame
        // follows, so that one starts 118 further on.
        p->mainExtent = (vertical ? h : w) + (showGrip ? gripSize : 0);
        p->crossExtent = vertical ? w : h;
        // A hidden frame keeps its old pos and adds nothing to the strip, so code that reads pos
        // must rule out hidden frames first, as SeeOp does.
        if (FilmstripKind::IsHidden(p)) {
            // Unmapping runs bindings: the display does it (UnmapHidden).
            fsPtr->unmapHidden = true;
            continue;
        }
        maxMain = std::max(maxMain, p->mainExtent);
        maxCross = std::max(maxCross, p->crossExtent);
        int gap = (showGrip && Frames::Next(p) != nullptr) ? gripSize : 0;
        // The running sum stays in 64 bits and is clamped just when stored. Stored positions
        // therefore never decrease along the list, which the bisection in PlaceFrames depends on.
        p->pos = KezPaneClamp(pos, kKezPaneMaxOffset);
        pos += p->mainExtent + gap;
        length += p->mainExtent + gap;
        // A frame without a window, or with an empty cell, still counts toward the strip's length
        // but has nothing to place. PlaceFrame relies on this and reads the window's requested
        // size without a null test.
        if (p->c.tkwin != nullptr && p->mainExtent != 0 &&
            p->crossExtent != 0) {
            AddPlaced(fsPtr, p);
        }
    }
    // The strip is as long as all cells together, but the widget asks for room for the longest
    // one. Frames 100, 150 and 120 wide without grips give a worldWidth of 370 and a normalWidth
    // of 150.
    int world = KezPaneClamp(length, kKezPaneMaxOffset);
    if (vertical) {
        fsPtr->worldHeight = world;
        fsPtr->worldWidth = maxCross;
        fsPtr->normalWidth = maxCross;
        fsPtr->normalHeight = maxMain;
    } else {
        fsPtr->worldWidth = world;
        fsPtr->worldHeight = maxCross;
        fsPtr->normalWidth = maxMain;
        fsPtr->normalHeight = maxCross;
    }
    fsPtr->w.flags &= ~KEZ_PANE_LAYOUT_PENDING;
}

/* Runs a pending layout and asks Tk for the widget's size. */
void UpdateLayout(Filmstrip *fsPtr)
{
    // Cheap when nothing is pending, so operations that read positions or the strip's length can
    // call it first.
    if (!(fsPtr->w.flags & KEZ_PANE_LAYOUT_PENDING)) {
        return;
    }
    LayoutFrames(fsPtr);
    Tk_Window tkwin = fsPtr->w.tkwin;
    int width = KezPaneApplyLimits(fsPtr->w.reqWidthLimits, fsPtr->normalWidth);
    int height = KezPaneApplyLimits(fsPtr->w.reqHeightLimits,
                                    fsPtr->normalHeight);
    // A nonzero -width or -height replaces the computed size, even one outside the -reqwidth or
    // -reqheight limits.
    if (fsPtr->reqWidth > 0) {
        width = fsPtr->reqWidth;
    }
    if (fsPtr->reqHeight > 0) {
        height = fsPtr->reqHeight;
    }
    if (width != Tk_ReqWidth(tkwin) || height != Tk_ReqHeight(tkwin)) {
        Tk_GeometryRequest(tkwin, width, height);
    }
}

// For changes of scrollOffset. Unlike a plain redraw, the display will fit the offset to the strip
// and run the scroll command, so callers may store an offset that lies outside the strip.
void EventuallyUpdateView(Filmstrip *fsPtr)
{
    fsPtr->w.flags |= VIEW_PENDING;
    FilmstripKind::EventuallyRedraw(fsPtr);
}

void FilmstripKind::EventuallyRedraw(Filmstrip *fsPtr)
{
    KezPaneEventuallyRedraw(&fsPtr->w, DisplayProc);
}

/* Unmaps the windows and grips of the hidden frames; false when a binding
 * broke the pass. */
bool UnmapHidden(const KezPanePass &pass, Filmstrip *fsPtr)
{
    // The layout raises this flag when it meets a hidden frame, which spares the walk over the
    // list on ordinary scrolling.
    if (!fsPtr->unmapHidden) {
        return true;
    }
    for (Frame *p = Frames::First(fsPtr); p != nullptr; p = Frames::Next(p)) {
        // Stops at the first failure, because a binding may have changed the list being walked.
        // The flag then stays set, so a later display starts the walk again.
        if (FilmstripKind::IsHidden(p) &&
            (!KezPaneHide(pass, p->c.tkwin) ||
             !KezPaneHide(pass, p->c.handle))) {
            return false;
        }
    }
    fsPtr->unmapHidden = false;
    return true;
}

/* Places a visible frame's window and grip for the current view; false
 * when a binding broke the pass. */
bool PlaceFrame(const KezPanePass &pass, Filmstrip *fsPtr, Frame *framePtr)
{
    Tk_Window tkwin = framePtr->c.tkwin;
    Tk_Window grip = framePtr->c.handle;
    bool vertical = IsVertical(fsPtr);
    int winMain = WindowLength(fsPtr);
    int winCross = vertical ? Tk_Width(fsPtr->w.tkwin)
                            : Tk_Height(fsPtr->w.tkwin);
    // Start of the cell in window coordinates: pos 300 with a scrollOffset of 250 gives 50; it is
    // negative when the cell begins before the near edge.
    int s = framePtr->pos - fsPtr->scrollOffset;
    // A cell that just touches an edge still counts as in view. PlaceFrames uses the same two
    // comparisons in its bisection, and they must be changed together, or frames that left the
    // view would stay mapped.
    if (s > winMain || s + framePtr->mainExtent < 0) {
        return KezPaneHide(pass, tkwin) && KezPaneHide(pass, grip);
    }
    int fillCross = vertical ? KEZ_FILL_X : KEZ_FILL_Y;
    int fillMain = vertical ? KEZ_FILL_Y : KEZ_FILL_X;
    // Across the strip, a cell gets the window's full breadth when it fills that way or would not
    // fit; otherwise it keeps its own breadth.
    int cross = (framePtr->crossExtent <= winCross &&
                 !(framePtr->c.fill & fillCross))
                    ? framePtr->crossExtent
                    : winCross;
    int main = framePtr->mainExtent;
    int reqMain = vertical ? Tk_ReqHeight(tkwin) : Tk_ReqWidth(tkwin);
    int start = s;
    // Without fill along the strip, the window keeps the length it asked for and is centered in
    // its cell: asking for 100 in a cell of 114 puts it 7 pixels in. With fill it takes the whole
    // cell.
    if (reqMain < main && !(framePtr->c.fill & fillMain)) {
        start += (main - reqMain) / 2;
        main = reqMain;
    }
    // Centers a narrower frame across the window: 60 in a window of 100 starts at 20.
    int across = (cross < winCross) ? (winCross - cross) / 2 : 0;
    bool placed = vertical ? KezPanePlace(pass, tkwin, across, start, cross,
                                          main)
                           : KezPanePlace(pass, tkwin, start, across, main,
                                          cross);
    // After a failure framePtr is not read again, as the binding that broke the pass may have
    // deleted the frame.
    if (!placed) {
        return false;
    }
    if (grip == nullptr) {
        return true;
    }
    // The grip window may exist while -showgrip is off, so it has to be unmapped here.
    if (!(framePtr->c.flags & FRAME_SHOW_GRIP)) {
        return KezPaneHide(pass, grip);
    }
    // The shift is the nominal -size, or 0 without one, held between the limits. A minimum of 50
    // with no nominal value therefore shifts the grip by 50.
    const Kez_Limits &l = framePtr->sizeLimits;
    int shift = (l.flags & KEZ_LIMITS_NOM_SET) ? l.nom : 0;
    shift = std::min(std::max(shift, l.min), l.max);
    // The grip lies just before its cell, not inside it: with s at 50, a grip size of 4 and no
    // shift, it covers pixels 46 to 49.
    int gripPos = s - GripSize(fsPtr) + shift;
    bool moved = false;
    placed = vertical ? KezPanePlace(pass, grip, 0, gripPos, winCross,
                                     GripSize(fsPtr), &moved)
                      : KezPanePlace(pass, grip, gripPos, 0, GripSize(fsPtr),
                                     winCross, &moved);
    if (!placed) {
        return false;
    }
    // A shifted grip can overlap frame windows, so it is raised above its siblings; one that
    // stayed where it was is spared the request.
    if (moved) {
        Tk_RestackWindow(grip, Above, nullptr);
    }
    return true;
}

/* Fills the window with the background through a pixmap that is kept
 * while the window keeps its size: scrolling redraws often. */
void FillWindow(Filmstrip *fsPtr)
{
    Tk_Window tkwin = fsPtr->w.tkwin;
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    if (fsPtr->bg == nullptr) {
        return;
    }
    Display *display = fsPtr->w.display;
    // The old pixmap is freed before a new one is made, so the widget holds one at most.
    if (fsPtr->pixmap != None &&
        (fsPtr->pixmapWidth != width || fsPtr->pixmapHeight != height)) {
        Tk_FreePixmap(display, fsPtr->pixmap);
        fsPtr->pixmap = None;
    }
    // Width and height are at least 2 here because DisplayProc returns earlier for smaller
    // windows; X rejects a pixmap with a zero side.
    if (fsPtr->pixmap == None) {
        fsPtr->pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), width,
                                     height, Tk_Depth(tkwin));
        fsPtr->pixmapWidth = width;
        fsPtr->pixmapHeight = height;
    }
    // Drawing goes to the pixmap and reaches the window in one copy, so a half-painted background
    // is not seen.
    Kez_Bg_FillRectangle(tkwin, fsPtr->pixmap, fsPtr->bg, 0, 0, width, height,
                         0, TK_RELIEF_FLAT);
    XCopyArea(display, fsPtr->pixmap, Tk_WindowId(tkwin), fsPtr->copyGC, 0, 0,
              width, height, 0, 0);
}

/*
 * Places the frames in view and unmaps those that left it.  Positions grow
 * along the list, so the frames in view are one run of it, found by
 * bisection; only that run and the run placed last time are visited.
 */
void PlaceFrames(const KezPanePass &pass, Filmstrip *fsPtr)
{
    // Take four cells of 100 without grips at 0, 100, 200 and 300, an offset of 150 and a window
    // length of 100. The first cell ends 50 before the near edge, so lo is 1; the last starts 150
    // in, past the far edge, so hi is 3. Cells 1 and 2 are in view.
    int offset = fsPtr->scrollOffset, winMain = WindowLength(fsPtr);
    Frame **placed = fsPtr->placed;
    int n = fsPtr->numPlaced;
    // First frame whose far end reaches the near edge, first one past the
    // far edge.
    int lo = static_cast<int>(
        std::partition_point(placed, placed + n,
                             [&](const Frame *p) {
                                 return p->pos - offset + p->mainExtent < 0;
                             }) -
        placed);
    int hi = static_cast<int>(
        std::partition_point(placed + lo, placed + n,
                             [&](const Frame *p) {
                                 return p->pos - offset <= winMain;
                             }) -
        placed);
    // A broken pass leaves the list to the layout it scheduled.
    if (fsPtr->placedAll) {
        // After a layout any frame may have moved, so all are visited; PlaceFrame itself hides
        // those out of view.
        for (int i = 0; i < n; i++) {
            if (!PlaceFrame(pass, fsPtr, placed[i])) {
                return;
            }
        }
        // Cleared after the whole list went through; a pass broken midway leaves it set, and the
        // next display visits all again.
        fsPtr->placedAll = false;
    } else {
        // First come the frames shown last time that lie outside the new run; PlaceFrame finds
        // them out of view and unmaps them. Those in both runs are left to the second loop, so no
        // frame is handled twice.
        for (int i = fsPtr->shownFirst; i < fsPtr->shownLast && i < n; i++) {
            if ((i < lo || i >= hi) && !PlaceFrame(pass, fsPtr, placed[i])) {
                return;
            }
        }
        for (int i = lo; i < hi; i++) {
            if (!PlaceFrame(pass, fsPtr, placed[i])) {
                return;
            }
        }
    }
    // Recorded at the end of a complete pass, since the next display trusts this range to cover
    // each mapped frame of the list.
    fsPtr->shownFirst = lo;
    fsPtr->shownLast = hi;
}

void FilmstripKind::DisplayProc(ClientData clientData)
{
    auto *fsPtr = static_cast<Filmstrip *>(clientData);
    // Cleared before any work, so a redraw asked for by a script or binding during this display
    // can be scheduled as a new one.
    fsPtr->w.flags &= ~KEZ_PANE_REDRAW_PENDING;
    Tk_Window tkwin = fsPtr->w.tkwin;
    if (tkwin == nullptr) {
        return;
    }
    KezPanePass pass(&fsPtr->w);
    // Comes before the size and mapping test: a window that has not been given room yet must still
    // ask for its size. It also comes before the view is fitted, which needs the strip's current
    // length.
    UpdateLayout(fsPtr);
    // Returning here leaves VIEW_PENDING set, so the offset is fitted and the scroll command run
    // once the window can be drawn.
    if (Tk_Width(tkwin) < 2 || Tk_Height(tkwin) < 2 || !Tk_IsMapped(tkwin)) {
        return;
    }
    if (fsPtr->w.flags & VIEW_PENDING) {
        int winMain = WindowLength(fsPtr);
        // The operations store offsets without fitting them to the strip; SeeOp, for example, can
        // give a negative one when it centers the first frame. The fitting is done here, before
        // the offset is reported or used to place frames.
        fsPtr->scrollOffset =
            Kez_AdjustViewport(fsPtr->scrollOffset, WorldLength(fsPtr), winMain,
                               fsPtr->scrollIncrement, KEZ_SCROLL_MODE_HIERBOX);
        // Cleared before the command runs, so that a view change made by the command sets it again
        // and is not lost.
        fsPtr->w.flags &= ~VIEW_PENDING;
        if (fsPtr->scrollCmdObjPtr != nullptr) {
            // The command may destroy the widget or change its options.
            KezHold hold(fsPtr);
            // The extra reference keeps the command object alive if the script replaces
            // -scrollcommand while it is running.
            Tcl_Obj *cmdObjPtr = fsPtr->scrollCmdObjPtr;
            Tcl_IncrRefCount(cmdObjPtr);
            Kez_UpdateScrollbar(fsPtr->w.interp, cmdObjPtr, fsPtr->scrollOffset,
                                fsPtr->scrollOffset + winMain,
                                WorldLength(fsPtr));
            Tcl_DecrRefCount(cmdObjPtr);
            // The widget is tested for being gone before its other fields are looked at. With a
            // layout pending, the positions and the placed list are stale and must not be used for
            // placing.
            if (Frames::Gone(fsPtr) || !Tk_IsMapped(tkwin) ||
                (fsPtr->w.flags & KEZ_PANE_LAYOUT_PENDING)) {
                // A layout it asked for runs at the next display.
                return;
            }
        }
    }
    if (fsPtr->currentChild == nullptr) {
        fsPtr->currentChild = Frames::FirstVisible(fsPtr, false);
    }
    FillWindow(fsPtr);
    // Hidden frames are not in the placed list, so PlaceFrames would not unmap them; this separate
    // step does.
    if (UnmapHidden(pass, fsPtr)) {
        PlaceFrames(pass, fsPtr);
    }
    // Some windows may be placed and others not. A new layout rebuilds the list and sets
    // placedAll, so the next display goes through every frame again.
    if (pass.Broken()) {
        EventuallyLayout(fsPtr);
    }
}

void FilmstripKind::WidgetEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *fsPtr = static_cast<Filmstrip *>(clientData);
    if (Frames::CommonWidgetEvent(fsPtr, eventPtr)) {
        return;
    }
    // A resize changes how much of the strip fits and the breadth frames are stretched or centered
    // in, so both the layout and the view are redone.
    if (eventPtr->type == ConfigureNotify) {
        fsPtr->w.flags |= KEZ_PANE_LAYOUT_PENDING | VIEW_PENDING;
        EventuallyRedraw(fsPtr);
    }
}

// Does not look at which options changed: thickness, orientation and size limits all affect the
// layout, so each configure asks for a layout and a view update.
int FilmstripKind::ConfigureWidget(Filmstrip *fsPtr)
{
    Frames::RefreshHandles(fsPtr);
    KezPaneRefreshGC(fsPtr->w.tkwin, &fsPtr->copyGC);
    fsPtr->w.flags |= KEZ_PANE_LAYOUT_PENDING | VIEW_PENDING;
    EventuallyRedraw(fsPtr);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Seeing a frame
// ---------------------------------------------------------------------------

void MotionTimerProc(ClientData clientData)
{
    auto *fsPtr = static_cast<Filmstrip *>(clientData);
    // This handler has fired, so its token is dropped first; otherwise SeeOp or FreeWidgetExtras
    // would try to delete a timer that no longer exists.
    fsPtr->timerToken = nullptr;
    if (fsPtr->scrollOffset == fsPtr->scrollTarget) {
        return;
    }
    KezHold hold(fsPtr);
    // The min and max keep a step from passing the target. From 0 to 100 with an increment of 10,
    // the steps are 10, 20, 40 and 80 and the offsets 10, 30, 70 and 100, the last one cut short.
    if (fsPtr->scrollOffset < fsPtr->scrollTarget) {
        fsPtr->scrollOffset = std::min(
            fsPtr->scrollOffset + fsPtr->scrollStep, fsPtr->scrollTarget);
    } else {
        fsPtr->scrollOffset = std::max(
            fsPtr->scrollOffset - fsPtr->scrollStep, fsPtr->scrollTarget);
    }
    // Doubling stops short of overflow: a step never needs to pass the
    // strip's length.
    if (fsPtr->scrollStep < (1 << 29)) {
        fsPtr->scrollStep *= 2;
    }
    if (fsPtr->scrollOffset == fsPtr->scrollTarget) {
        fsPtr->scrollStep = fsPtr->scrollIncrement;
    } else {
        fsPtr->timerToken = Tcl_CreateTimerHandler(fsPtr->scrollDelay,
                                                   MotionTimerProc, fsPtr);
    }
    // Each step goes through the view update, so scrollbars follow the animation through the
    // scroll command.
    EventuallyUpdateView(fsPtr);
}

/* see frame */
int SeeOp(Filmstrip *fsPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Frame *framePtr;
    if (Frames::GetSingle(fsPtr, interp, objv[2], &framePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // No frame, or a hidden one, is not an error: the view stays and currentChild is not changed.
    if (framePtr == nullptr || FilmstripKind::IsHidden(framePtr)) {
        return TCL_OK;
    }
    // Positions must be those of the frames as they are now.
    UpdateLayout(fsPtr);
    // Becomes current even when the view need not move.
    fsPtr->currentChild = framePtr;
    int p = framePtr->pos, e = framePtr->mainExtent;
    int v = WindowLength(fsPtr);
    int offset = fsPtr->scrollOffset;
    // Nothing moves when the whole cell is in view with at least a pixel to spare at the far edge.
    if (offset <= p && p + e < v + offset) {
        return TCL_OK;
    }
    // The cell is centered, then moved 20 pixels off center if the window has room for that. With
    // v 300, e 100 and p 500, coming from offset 0 gives 500 - 100 + 20 = 420, so the cell shows
    // at 80; coming from offset 900 gives 380, and it shows at 120.
    int shift = (e + 20 < v) ? 20 : 0;
    int target = p - (v - e) / 2;
    target += (offset <= p) ? shift : -shift;
    fsPtr->scrollTarget = target;
    if (!(fsPtr->w.flags & ANIMATE)) {
        fsPtr->scrollOffset = target;
        EventuallyUpdateView(fsPtr);
        return TCL_OK;
    }
    // Every see starts slowly again, whatever speed a running animation had reached.
    fsPtr->scrollStep = fsPtr->scrollIncrement;
    // Replaces the pending step, so two timers never drive the same offset.
    if (fsPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(fsPtr->timerToken);
    }
    fsPtr->timerToken = Tcl_CreateTimerHandler(fsPtr->scrollDelay,
                                               MotionTimerProc, fsPtr);
    return TCL_OK;
}

/* view ?moveto fract? ?scroll number what? */
int ViewOp(Filmstrip *fsPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // A script may ask for or set the view before the next display, so a pending layout runs first
    // to give the right strip length.
    UpdateLayout(fsPtr);
    int world = WorldLength(fsPtr);
    int v = WindowLength(fsPtr);
    // The query form gives the visible part as two fractions: offset 250 in a strip of 1000 with a
    // window of 500 gives 0.25 and 0.75.
    if (objc == 2) {
        double first = static_cast<double>(fsPtr->scrollOffset) / world;
        double last = static_cast<double>(fsPtr->scrollOffset + v) / world;
        auto limit = [](double f) {
            // An empty strip at offset 0 divides by zero: the first fraction is then not a number
            // and becomes 0, the second is infinite and becomes 1, which reads as everything in
            // view.
            return isnan(f) ? 0.0 : std::min(1.0, std::max(0.0, f));
        };
        Tcl_Obj *objs[2] = {Tcl_NewDoubleObj(limit(first)),
                            Tcl_NewDoubleObj(limit(last))};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, objs));
        return TCL_OK;
    }
    // A moveto or scroll form with a wrong number of words fails with an
    // empty result, the view as it was.
    int length;
    const char *form = Tcl_GetStringFromObj(objv[2], &length);
    // Abbreviations such as s or mov count as these forms too. The word count includes the widget
    // and the operation, so scroll needs 5 and moveto 4.
    if ((form[0] == 's' && strncmp(form, "scroll", length) == 0 &&
         objc != 5) ||
        (form[0] == 'm' && strncmp(form, "moveto", length) == 0 &&
         objc != 4)) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    // A copy is handed out, so the view does not change if the words cannot be parsed.
    int offset = fsPtr->scrollOffset;
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &offset, world, v,
                                 fsPtr->scrollIncrement,
                                 KEZ_SCROLL_MODE_HIERBOX) != TCL_OK) {
        return TCL_ERROR;
    }
    fsPtr->scrollOffset = offset;
    EventuallyUpdateView(fsPtr);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Grips
// ---------------------------------------------------------------------------

/* The frame of a grip operation and the pointer coordinate along the main
 * axis; *framePtrPtr is NULL when the operation does nothing. */
int GetGripArgs(Filmstrip *fsPtr, Tcl_Interp *interp, Tcl_Obj *const *objv,
                Frame **framePtrPtr, int *coordPtr)
{
    // Both coordinates are read, and the one across the strip is then dropped. The words after the
    // operation's name are the frame, x and y, hence objv + 3.
    int x, y;
    if (Frames::GetHandleArgs(fsPtr, interp, objv + 3, framePtrPtr, &x, &y) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    *coordPtr = IsVertical(fsPtr) ? y : x;
    return TCL_OK;
}

enum class GripStep { Anchor, Mark, Move };

/*
 * grip anchor frame x y: records the pointer and makes the frame active;
 * grip mark (and set) frame x y: the strip follows the pointer from the
 * last recorded position; grip move frame x y: a relative move.
 */
int GripStepOp(Filmstrip *fsPtr, Tcl_Interp *interp, Tcl_Obj *const *objv,
               GripStep step)
{
    Frame *framePtr;
    int coord;
    if (GetGripArgs(fsPtr, interp, objv, &framePtr, &coord) != TCL_OK) {
        return TCL_ERROR;
    }
    if (framePtr == nullptr) {
        return TCL_OK;
    }
    // Computed in 64 bits because the difference of two int coordinates, added to the offset, can
    // pass the range of an int.
    long long offset = fsPtr->scrollOffset;
    switch (step) {
    case GripStep::Anchor:
        // The offset stays as it is; this just sets the point from which the first mark measures.
        Frames::SetActive(fsPtr, framePtr);
        fsPtr->markPos = coord;
        break;
    case GripStep::Mark:
        // The strip moves with the pointer: anchored at 50 and now at 30, an offset of 100 becomes
        // 120, so the contents shift 20 pixels toward the near edge.
        offset += static_cast<long long>(fsPtr->markPos) - coord;
        // Each mark measures from the one before, so the movements add up over a drag without a
        // new anchor.
        fsPtr->markPos = coord;
        break;
    case GripStep::Move:
        // Here the coordinate is itself the distance: 15 takes an offset of 100 to 85.
        offset -= coord;
        break;
    }
    // Brings the value back into the range of an int; fitting it to the strip's actual length is
    // left to the display.
    fsPtr->scrollOffset = KezPaneClamp(offset, kKezPaneMaxOffset);
    EventuallyUpdateView(fsPtr);
    return TCL_OK;
}

int GripAnchorOp(Filmstrip *fsPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    return GripStepOp(fsPtr, interp, objv, GripStep::Anchor);
}

int GripMarkOp(Filmstrip *fsPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    return GripStepOp(fsPtr, interp, objv, GripStep::Mark);
}

int GripMoveOp(Filmstrip *fsPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    return GripStepOp(fsPtr, interp, objv, GripStep::Move);
}

int FrameOp(Filmstrip *fsPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    // Both names begin with c, so two letters are the least that tells them apart.
    static const Kez_OpSpec frameOps[] = {
        {"cget", 2, reinterpret_cast<Kez_Op>(Frames::ChildCgetOp), 5, 5,
         "frameName option"},
        {"configure", 2, reinterpret_cast<Kez_Op>(Frames::ChildConfigureOp),
         4, 0, "frameName ?option value?"},
    };
    // The number must equal the count of entries in frameOps and has to be changed along with the
    // table.
    return Frames::SubOp(fsPtr, interp, objc, objv, 2, frameOps);
}

int GripOp(Filmstrip *fsPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // The entries mark and set share one procedure, so a drag may end with set and still move the
    // strip by the last stretch. The names are in alphabetical order, as in the other tables.
    static const Kez_OpSpec gripOps[] = {
        {"activate", 2, reinterpret_cast<Kez_Op>(Frames::HandleActivateOp), 4,
         4, "frameName"},
        {"anchor", 2, reinterpret_cast<Kez_Op>(GripAnchorOp), 6, 6,
         "frameName x y"},
        {"deactivate", 1,
         reinterpret_cast<Kez_Op>(Frames::HandleDeactivateOp), 3, 3, ""},
        {"mark", 2, reinterpret_cast<Kez_Op>(GripMarkOp), 6, 6,
         "frameName x y"},
        {"move", 2, reinterpret_cast<Kez_Op>(GripMoveOp), 6, 6,
         "frameName x y"},
        {"set", 1, reinterpret_cast<Kez_Op>(GripMarkOp), 6, 6,
         "frameName x y"},
    };
    // The 6 is the count of entries in gripOps; adding an operation means raising it too.
    return Frames::SubOp(fsPtr, interp, objc, objv, 6, gripOps);
}

// The first number is how many letters of the name are needed: index, insert and invoke take 3
// because they share two. The next two are the least and greatest word counts, 0 standing for no
// upper bound. Every procedure is cast to Kez_Op, so the compiler does not check its parameters.
const Kez_OpSpec FilmstripKind::ops[] = {
    {"add", 1, reinterpret_cast<Kez_Op>(Frames::AddOp), 2, 0,
     "?label? ?option value ...?"},
    {"cget", 2, reinterpret_cast<Kez_Op>(Frames::CgetOp), 3, 3, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(Frames::ConfigureOp), 2, 0,
     "?option value ...?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(Frames::DeleteOp), 3, 3,
     "?frameName ...?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(Frames::ExistsOp), 3, 3,
     "frameName"},
    {"frame", 1, reinterpret_cast<Kez_Op>(FrameOp), 2, 0, "oper ?args?"},
    {"grip", 1, reinterpret_cast<Kez_Op>(GripOp), 2, 0, "oper ?args?"},
    {"index", 3, reinterpret_cast<Kez_Op>(Frames::IndexOp), 3, 3, "frame"},
    {"insert", 3, reinterpret_cast<Kez_Op>(Frames::InsertOp), 4, 0,
     "after|before whereName ?label? ?option value ...?"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(Frames::InvokeOp), 3, 3,
     "frameName"},
    {"move", 1, reinterpret_cast<Kez_Op>(Frames::MoveOp), 5, 0,
     "after|before whereName frameName"},
    {"names", 1, reinterpret_cast<Kez_Op>(Frames::NamesOp), 2, 0,
     "?pattern ...?"},
    {"see", 1, reinterpret_cast<Kez_Op>(SeeOp), 3, 3, "frameName"},
    {"tag", 1, reinterpret_cast<Kez_Op>(Frames::TagOp), 2, 0, "oper args"},
    {"view", 1, reinterpret_cast<Kez_Op>(ViewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
};
// Computed from the table, so a new entry in ops is counted without further change.
const int FilmstripKind::numOps = sizeof(ops) / sizeof(ops[0]);

} // namespace

// Registers the filmstrip command in the ::kez namespace for this interpreter; Frames::CreateCmd
// then handles its calls. The return value is that of Kez_InitCmd.
int Kez_FilmstripCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"filmstrip", Frames::CreateCmd, nullptr,
                                  nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
