/*
 * kezTabset.cpp --
 *
 *	The tabset (tabnotebook) widget: labelled tabs along one side of the
 *	window, in one or several tiers, each tab drawn as a folder whose
 *	selected one frames the page showing that tab's window.  The widget
 *	manages the geometry of those windows, scrolls a long row of tabs,
 *	carries tags and item bindings for tabs, close buttons and the
 *	perforation, and can tear a page off into a window of its own.
 *
 *	All layout is kept in a world frame: x runs along the side carrying
 *	the tabs, y across it away from the page.  Screen coordinates are
 *	derived per side only when tabs are positioned and drawn.
 */

#include <ctype.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "kez.h"
#include "kezAnchorOffset.h"
#include "kezBg.h"
#include "kezBind.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezTagsInt.h"
#include "kezPictGlyph.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezTabset.h"
#include "kezTags.h"
#include "kezText.h"
#include "kezTryPixmap.h"
#include "kezUtil.h"
#include "kezWindow.h"

namespace {

/* Widget state bits. */
constexpr int LAYOUT_PENDING = 0x1;
// Set from the moment DisplayTabset is queued as an idle call until it runs or is cancelled.
// EventuallyRedraw tests it, so a burst of changes costs one redraw, and the DestroyNotify branch
// uses it to decide whether there is a call to cancel.
constexpr int REDRAW_PENDING = 0x2;
// Asks the next DisplayTabset to pass scrollOffset through Kez_AdjustViewport again, recompute
// which tabs show and tell the scroll command. Code that writes scrollOffset directly must set
// this bit, or screenX and screenY stay those of the old offset.
constexpr int SCROLL_PENDING = 0x4;
constexpr int TABSET_FOCUS = 0x8;
constexpr int TEAROFF = 0x10;
// Cleared and decided anew by each ComputeLayout. While it is clear, ComputeVisibleTabs treats
// each tab that is not hidden as visible, whatever the scroll offset.
constexpr int SCROLLING = 0x20;
constexpr int PERFORATION_ACTIVE = 0x80;
// Makes DrawTabset paint the whole window instead of just the band that holds the tabs. It is read
// and cleared at the start of DisplayTabset.
constexpr int REDRAW_ALL = 0x200;
// The slants are kept in the world frame: start is the end of a tab with the lower worldX.
// ConfigureTabset derives both bits from -slant and exchanges them for the left side.
constexpr int SLANT_START = 0x400;
constexpr int SLANT_END = 0x800;
// This bit, NO_TABS, SCROLL_TABS and TEAROFF are written by the option parser straight into
// Tabset.flags through bit mask rows of tabsetSpecs. They share the word with the pending bits, so
// a new state bit must not reuse one of their values.
constexpr int CLOSE_BUTTON = 0x2000;
constexpr int NO_TABS = 0x4000;
constexpr int SCROLL_TABS = 0x8000;

/* Tab state bits. */
constexpr unsigned STATE_ACTIVE = 0x1;
constexpr unsigned STATE_DISABLED = 0x2;
constexpr unsigned STATE_HIDDEN = 0x4;
// The three state bits together. StateParse clears them all before it sets one, so a tab has at
// most one of them; none set means "normal".
constexpr unsigned STATE_MASK = 0x7;
// Set by ComputeVisibleTabs for a tab that is not hidden and lies in the scrolled view. It differs
// from "not hidden": a tab scrolled out of view lacks this bit but can still be selected.
constexpr unsigned TAB_VISIBLE = 0x8;
constexpr unsigned TAB_TEAROFF_REDRAW = 0x10;
// Has the same value as CLOSE_BUTTON but lives in Tab.flags, not Tabset.flags. ButtonShown wants
// both, so the widget option switches all buttons off at once and the tab option switches off one.
constexpr unsigned TAB_CLOSE_BUTTON = 0x2000;
constexpr unsigned TAB_DELETED = 0x100000;
// Out of the tags already: its destruction skips the walk over them.
constexpr unsigned TAB_UNTAGGED = 0x200000;

/* Slant option values (bits of the -slant word, before mapping). */
constexpr int SLANT_NONE = 0;
constexpr int SLANT_LEFT = 1;
constexpr int SLANT_RIGHT = 2;
// Equals SLANT_LEFT | SLANT_RIGHT, so the two ends can be tested bit by bit. The values 0 to 3
// also index the name array in SlantPrint and must stay in that order.
constexpr int SLANT_BOTH = 3;

/* -tabwidth values: a positive width, or these. */
constexpr int TAB_WIDTH_SAME = -1;
constexpr int TAB_WIDTH_VARIABLE = 0;

/* What the hit test found under a point. */
constexpr intptr_t PICK_TAB = 0;
constexpr intptr_t PICK_PERFORATION = 1;
// The PICK values travel as ClientData: PickTabProc stores one as the context of the item it
// found, and AppendTagsProc reads it back to choose the binding tags.
constexpr intptr_t PICK_BUTTON = 2;

/* The close button is a 16 pixel glyph; the label makes room for 20. */
constexpr int kButtonSize = 16;
constexpr int kButtonRoom = 20;
// Least label height of a tab with a close button: the 16 pixel glyph with 3 pixels above and 3
// below, even when the text is lower.
constexpr int kButtonMinHeight = 22;

struct Tabset;

// One image shared by all tabs that name it. The records live in Tabset.iconTable under the image
// name; IconParse adds a reference, FreeIcon drops one, and the last drop frees the Tk image, the
// cached rotation and the table entry.
struct Icon {
    Kez_HashEntry *hashPtr;
    Tk_Image tkImage;
    Kez_Picture rotated;        /* Cached for rotatedAngle. */
    // The angle that was used to make the cached picture. DrawIcon compares it with the widget's
    // angle and rebuilds the picture when they differ, so a change of -rotate needs no separate
    // invalidation.
    float rotatedAngle;
    unsigned short width, height;
    int refCount;
};

// The close button's look, embedded in Tabset and configured by its own table, buttonSpecs, whose
// offsets count from this struct. Borders widen the label of each tab that shows a button.
struct ButtonStyle {
    int borderWidth;
    int relief, activeRelief;   /* Kept only. */
    XColor *normalFg, *normalBg;
    XColor *activeFg, *activeBg;
};

// One tab. NewTab makes it and enters it in tabTable, LinkNewTab puts it in the chain, and
// DestroyTab takes both away. The layout pass fills the world fields, ComputeVisibleTabs the
// screen position and ComputeLabelBoxes the boxes at the end, so each group is valid only after
// its pass has run.
struct Tab {
    const char *name;           /* Key of hashPtr. */
    Kez_HashEntry *hashPtr;
    // Count kept by DeleteOp while it destroys a set of tabs. While it is above zero DestroyTab
    // does not schedule the memory for freeing; DeleteOp does that when the count returns to zero.
    int holds;                  /* Held by an operation over many tabs. */
    // Position in the chain as of the last renumbering. It is what the index commands return and
    // what is appended to tab commands; MoveOp leaves it outdated until the next layout and marks
    // that in positionsStale.
    int index;
    unsigned int flags;
    // Tier number, where 1 is the tier next to the page and nTiers the outermost. RotateTiers
    // renumbers the tiers on selection, so the value is not a fixed property of the tab.
    int tier;
    // Place in the world frame: worldX counts along the row from its unscrolled start, and worldY
    // grows from the outer edge toward the page, so tier 1 has the largest worldY.
    int worldX, worldY, worldWidth, worldHeight;
    // Place in window coordinates after scrolling and mirroring for the side. A tab out of view is
    // parked at -1000, -1000.
    int screenX, screenY, screenWidth, screenHeight;
    // Back pointer used by the option parsers and callbacks, which receive a tab alone. It is set
    // at creation and not changed afterwards.
    Tabset *setPtr;
    char *text;                 /* -text */
    // Text layout made unrotated by ComputeLabelSizes at each layout; the angle is applied when
    // DrawLabel draws it. It stays null for a tab without text.
    Kez_TextLayout *layoutPtr;
    Icon *icon;                 /* -image */
    // Size of the frame in which the label is arranged before it is turned, limited to 16 bits by
    // Clamp16.
    unsigned short labelBoxWidth, labelBoxHeight;
    unsigned short textWidth, textHeight;
    // Natural size of the label: text, icon, inner padding and close button. ComputeWorldSizes
    // derives the tab sizes from it.
    unsigned short labelWidth, labelHeight;
    Kez_Pad iPadX, iPadY;
    Kez_Font font;
    XColor *textColor, *activeFg, *selFg;
    Kez_Bg bg, activeBg, selBg;
    Pixmap stipple;
    Tk_Window tkwin;            /* -window */
    // Fixed page size from -windowwidth and -windowheight. Zero means that the window's own
    // requested size is used instead.
    int reqWindowWidth, reqWindowHeight;
    int anchor;
    Kez_Pad padX, padY;
    int fill;
    Tcl_Obj *cmdObjPtr, *closeCmdObjPtr, *perfCmdObjPtr;
    char *data;
    // While this is set the page lives inside this window and DisplayTearoff places it; while it
    // is null the tabset places the page itself. Code that gives the page back clears the field
    // first, so that nested calls stop early.
    Tk_Window container;        /* Tear-off window, while torn off. */
    // The tab's link in Tabset.chain. It is null between NewTab and LinkNewTab, so NextTab and
    // PrevTab must not be called in that time.
    Kez_ChainLink *link;
    GC textGC, backGC;
    // These boxes are relative to the label origin and already turned for the quadrant.
    // PickTabProc tests the button box, so it reports the button as last drawn.
    short buttonX, buttonY, buttonWidth, buttonHeight;
    short iconX, iconY, iconWidth, iconHeight;
    short textX, textY, textBoxWidth, textBoxHeight;
    short focusX, focusY, focusWidth, focusHeight;
};

// The widget record. Options are parsed into it, ConfigureTabset derives GCs, insets and slant
// bits, and an idle DisplayTabset turns the pending bits into layout, scrolling and drawing. It is
// freed through Tcl_EventuallyFree and may outlive its window, in which case tkwin is null.
struct Tabset {
    Tk_Window tkwin;
    // Kept apart from tkwin because GCs and options are still released after the window is gone.
    Display *display;
    Tcl_Interp *interp;
    // Null until TabsetCmd has configured the widget, so the destroy handler tests it before
    // deleting the command.
    Tcl_Command cmdToken;
    int flags;
    // inset is the rim on all sides: focus highlight, outer border and, with tabs shown, outer
    // padding. inset2 is the folder's border plus its corner size, and also the length of a tab
    // end that is not slanted.
    int inset, inset2;
    // Distance from the window edge with the tabs to the page, with rim, tiers and folder border
    // included. Page placement, hit testing of the frame and the partial redraw all start from it.
    int tabAreaDepth;
    // Added to window coordinates while drawing into the pixmap. Both are zero for a full redraw
    // and negative on the right or bottom side when just the band is drawn.
    int xOrigin, yOrigin;
    Kez_Painter painter;
    Kez_Bg troughBg;
    int outerBorderWidth, outerRelief;
    XColor *shadowColor;        /* Kept only. */
    int justify;
    int iconPosition;
    float angle;
    // The angle in quarter turns, 0 to 3. Label boxes are turned by this whole quadrant even when
    // the angle lies between two quarters.
    int quadrant;
    int highlightThickness;
    XColor *highlightBgColor, *highlightColor;
    GC focusGC;
    char *takeFocus;
    int side;
    int slant, reqSlant;
    int gap;
    int reqTabWidth;
    int xSelectPad, ySelectPad;
    int outerPad;
    ButtonStyle closeButton;
    Tcl_Obj *closeCmdObjPtr;
    int borderWidth;
    Kez_Font font;
    XColor *textColor, *activeFg, *selFg;
    Kez_Bg bg, activeBg, selBg;
    Kez_Dashes dashes;
    // A private GC, because DrawLabel changes its foreground and a dash list is set on it. A GC
    // shared through Tk_GetGC must not be altered that way.
    GC perfGC;
    int relief;
    Tcl_Obj *selectCmdObjPtr, *perfCmdObjPtr;
    // Requests from the options; zero means not given. With both width and height given,
    // ConfigureTabset asks for that size and ComputeGeometry leaves it alone.
    int reqWidth, reqHeight, reqPageWidth0, reqPageHeight0;
    Tcl_Obj *scrollCmdObjPtr;
    int scrollUnits;
    int reqTiers;
    Tk_Cursor cursor;
    // Size of the bevelled corners of a folder. TabsetCmd sets it to 3 and no option changes it.
    int corner;
    // How far neighbouring tabs lie over each other: half a tab height for each slanted end, zero
    // without slants.
    int overlap;
    unsigned short maxTabWidth, tabHeight;
    int reqPageWidth, reqPageHeight;
    // Length of the whole row in pixels, the range over which scrollOffset moves. ComputeLayout
    // keeps it at least 1, as ViewOp divides by it.
    int worldWidth;
    int naturalWidth;           /* Row length asked of the window. */
    // World position at the start of the view. SeeTab may leave it out of range;
    // ComputeVisibleTabs adjusts it before it is used for drawing.
    int scrollOffset;
    // Pointer coordinate and scroll offset stored by "scan mark"; "scan dragto" scrolls relative
    // to this pair, not to the previous drag.
    int scanAnchor, scanOffset;
    int nTiers;
    int nVisible;
    // iconTable maps image names to Icon, tabTable maps tab names to Tab, and bindTagTable holds
    // strings for their key addresses alone, see MakeBindTag.
    Kez_HashTable iconTable, tabTable, bindTagTable;
    Kez_Tags tags;
    Kez_Chain *chain;
    // Set while a tab's index may not be its chain position (after a move,
    // until the next renumbering).
    bool positionsStale;
    Kez_BindTable bindTable;
    // Borrowed pointers into the chain, any of which may be null. DestroyTab clears each one that
    // names the dying tab; a new pointer of this kind needs the same treatment there.
    Tab *plusTab, *selectedTab, *activeTab, *activeButtonTab, *focusTab,
        *startTab;
    // Number for the next generated name; it just counts up, so names start at "tab0" and a
    // deleted tab's number is not used again.
    int nextId;
};

// True when the row of tabs runs down the window, so that world x maps to window y.
inline bool IsVertSide(const Tabset *setPtr)
{
    return (setPtr->side & (KEZ_SIDE_LEFT | KEZ_SIDE_RIGHT)) != 0;
}

// The window has been destroyed while the record is still held. Test this after anything that can
// run a script, before using tkwin.
inline bool Gone(const Tabset *setPtr)
{
    return setPtr->tkwin == nullptr;
}

inline bool Dead(const Tab *tabPtr)
{
    return (tabPtr->flags & TAB_DELETED) != 0;
}

inline Tab *TabOf(Kez_ChainLink *link)
{
    return static_cast<Tab *>(Kez_Chain_GetValue(link));
}

inline Tab *FirstTab(Tabset *setPtr)
{
    Kez_ChainLink *link = Kez_Chain_FirstLink(setPtr->chain);
    return (link != nullptr) ? TabOf(link) : nullptr;
}

// The next tab in chain order, hidden tabs included; callers skip those themselves. The tab must
// be linked.
inline Tab *NextTab(Tab *tabPtr)
{
    Kez_ChainLink *link = Kez_Chain_NextLink(tabPtr->link);
    return (link != nullptr) ? TabOf(link) : nullptr;
}

inline Tab *PrevTab(Tab *tabPtr)
{
    Kez_ChainLink *link = Kez_Chain_PrevLink(tabPtr->link);
    return (link != nullptr) ? TabOf(link) : nullptr;
}

inline bool Hidden(const Tab *tabPtr)
{
    return (tabPtr->flags & STATE_HIDDEN) != 0;
}

// Only hidden and disabled tabs are refused; an active tab is selectable. The commands quietly
// ignore a tab that fails this test instead of raising an error.
inline bool Selectable(const Tab *tabPtr)
{
    return (tabPtr->flags & (STATE_HIDDEN | STATE_DISABLED)) == 0;
}

// Limits a size to what an unsigned short field holds: -5 becomes 0 and 70000 becomes 65535, where
// a bare cast would wrap to 4464.
inline int Clamp16(int v)
{
    return std::clamp(v, 0, 0xFFFF);
}

// Room kept above a single row so that the selected tab can rise by ySelectPad. With several tiers
// there is no such room and the result is 0, so everything that converts world y to a window
// position has to add this same value.
inline int SelectPadY1(const Tabset *setPtr)
{
    return (setPtr->nTiers == 1) ? setPtr->ySelectPad : 0;
}

/* Holds a record for the length of a scope. */
class Hold {
  public:
    // Pairs Tcl_Preserve with Tcl_Release over all return paths. The memory stays readable for the
    // scope, but the object may be dead: callers still test Gone or Dead.
    explicit Hold(void *ptr) : ptr_(ptr) { Tcl_Preserve(ptr_); }
    ~Hold() { Tcl_Release(ptr_); }
    // A copy would release the same pointer twice, so copying is disabled.
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

  private:
    void *ptr_;
};

void DisplayTabset(ClientData clientData);
void DisplayTearoff(ClientData clientData);
void DestroyTab(Tab *tabPtr);
void DestroyTearoff(Tab *tabPtr);
void EventuallyRedrawTearoff(Tab *tabPtr);
void TabEventProc(ClientData clientData, XEvent *eventPtr);
void TabGeometryProc(ClientData clientData, Tk_Window tkwin);
void TabLostSlaveProc(ClientData clientData, Tk_Window tkwin);

// Passed to Tk_ManageGeometry with the tab as client data. Tk then calls TabGeometryProc when the
// page asks for a new size and TabLostSlaveProc when another manager claims it.
const Tk_GeomMgr tabMgrInfo = {"tabset", TabGeometryProc, TabLostSlaveProc};

// Queues one redraw at idle time. Nothing is queued after the window is gone, since DestroyNotify
// has already cancelled the pending call and no one would cancel a new one in time.
void EventuallyRedraw(Tabset *setPtr)
{
    if (!Gone(setPtr) && !(setPtr->flags & REDRAW_PENDING)) {
        setPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayTabset, setPtr);
    }
}

// Use this when sizes, order or the set of tabs changed. The scroll bit goes with the layout bit
// because new world positions make the screen positions worthless.
void EventuallyLayout(Tabset *setPtr)
{
    setPtr->flags |= LAYOUT_PENDING | SCROLL_PENDING | REDRAW_ALL;
    EventuallyRedraw(setPtr);
}

void EventuallyRedrawAll(Tabset *setPtr)
{
    setPtr->flags |= REDRAW_ALL;
    EventuallyRedraw(setPtr);
}

// Called when a background the widget or a tab draws with changes its look. The client data is the
// tabset, also for a tab's own background, so the whole widget is redrawn.
void BgChangedProc(ClientData clientData)
{
    EventuallyRedrawAll(static_cast<Tabset *>(clientData));
}

/* The binding table's focus item follows the focus tab. */
void SetFocusTab(Tabset *setPtr, Tab *tabPtr)
{
    setPtr->focusTab = tabPtr;
    // Keeps keyboard bindings on the same tab that carries the focus ring. Assigning focusTab
    // directly would leave the binding table sending keys to the old tab.
    setPtr->bindTable->focusItem = tabPtr;
    setPtr->bindTable->focusContext = reinterpret_cast<ClientData>(PICK_TAB);
}

// ---------------------------------------------------------------------------
// Custom options
// ---------------------------------------------------------------------------

int SlantParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    // The value lies at the row's offset in the record and is written only after a word matched,
    // so a bad word leaves the old slant in place.
    int &slant = *reinterpret_cast<int *>(record + offset);
    int length;
    const char *s = Tcl_GetStringFromObj(objPtr, &length);
    struct {
        const char *word;
        int value;
    } const words[] = {{"none", SLANT_NONE},
                       {"left", SLANT_LEFT},
                       {"right", SLANT_RIGHT},
                       {"both", SLANT_BOTH}};
    if (length > 0) {
        for (const auto &w : words) {
            // Accepts a non-empty prefix: "r" gives right and "bo" gives both. The four words
            // differ in their first letter, so no prefix is ambiguous.
            if (s[0] == w.word[0] && strncmp(s, w.word, length) == 0) {
                slant = w.value;
                return TCL_OK;
            }
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "bad argument \"%s\": should be \"none\", \"left\", \"right\", or "
        "\"both\"", s));
    return TCL_ERROR;
}

Tcl_Obj *SlantPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    static const char *const names[] = {"none", "left", "right", "both"};
    int slant = *reinterpret_cast<int *>(record + offset);
    return Tcl_NewStringObj(names[slant & 3], -1);
}

Kez_CustomOption slantOption = {SlantParse, SlantPrint, nullptr, nullptr};

int TabWidthParse(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    int &width = *reinterpret_cast<int *>(record + offset);
    int length;
    const char *s = Tcl_GetStringFromObj(objPtr, &length);
    // Keywords may be shortened, down to "v" or "s". Neither starts a screen distance, so they are
    // tried before the number is parsed.
    if (length > 0 && s[0] == 'v' && strncmp(s, "variable", length) == 0) {
        width = TAB_WIDTH_VARIABLE;
        return TCL_OK;
    }
    if (length > 0 && s[0] == 's' && strncmp(s, "same", length) == 0) {
        width = TAB_WIDTH_SAME;
        return TCL_OK;
    }
    // Parsed into a local first, so a failed conversion leaves the option's old value untouched.
    int value;
    if (Kez_GetPixelsFromObj(interp, tkwin, objPtr, KEZ_PIXELS_POS, &value) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    width = value;
    return TCL_OK;
}

Tcl_Obj *TabWidthPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    int width = *reinterpret_cast<int *>(record + offset);
    if (width == TAB_WIDTH_SAME) {
        return Tcl_NewStringObj("same", -1);
    }
    if (width == TAB_WIDTH_VARIABLE) {
        return Tcl_NewStringObj("variable", -1);
    }
    return Tcl_NewIntObj(width);
}

Kez_CustomOption tabWidthOption = {TabWidthParse, TabWidthPrint, nullptr,
                                   nullptr};

int StateParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    // The -state row has offset 0, so the record pointer is the Tab itself; the parser needs its
    // flags and its tabset rather than a single field.
    auto *tabPtr = reinterpret_cast<Tab *>(record);
    const char *s = Tcl_GetString(objPtr);
    unsigned int state;
    if (strcmp(s, "active") == 0) {
        state = STATE_ACTIVE;
    } else if (strcmp(s, "disabled") == 0) {
        state = STATE_DISABLED;
    } else if (strcmp(s, "hidden") == 0) {
        state = STATE_HIDDEN;
    } else if (strcmp(s, "normal") == 0) {
        state = 0;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown state \"%s\": should be active, disabled, hidden, or "
            "normal.", s));
        return TCL_ERROR;
    }
    if (state != 0 && (tabPtr->flags & state)) {
        return TCL_OK;
    }
    Tabset *setPtr = tabPtr->setPtr;
    if (setPtr->activeTab != tabPtr) {
        setPtr->activeTab = nullptr;
    }
    // Replaces the three state bits in one step while leaving the rest, such as TAB_VISIBLE or
    // TAB_CLOSE_BUTTON, as they were. Setting a bit without the mask could make a tab disabled and
    // hidden at once.
    tabPtr->flags = (tabPtr->flags & ~STATE_MASK) | state;
    if (state == STATE_ACTIVE) {
        setPtr->activeTab = tabPtr;
    }
    return TCL_OK;
}

Tcl_Obj *StatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    auto *tabPtr = reinterpret_cast<Tab *>(record);
    const char *name = "normal";
    if (tabPtr->flags & STATE_HIDDEN) {
        name = "hidden";
    } else if (tabPtr->flags & STATE_DISABLED) {
        name = "disabled";
    } else if (tabPtr->flags & STATE_ACTIVE) {
        name = "active";
    }
    return Tcl_NewStringObj(name, -1);
}

Kez_CustomOption stateOption = {StateParse, StatePrint, nullptr, nullptr};

// Tk reports a changed image with the tabset as client data and does not say which image it was,
// so all icons are measured again and their rotations dropped. DrawIcon rebuilds a rotation when
// it next needs one.
void IconChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *setPtr = static_cast<Tabset *>(clientData);
    // The cached rotation is of the old pixels.
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&setPtr->iconTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *iconPtr = static_cast<Icon *>(Kez_GetHashValue(hPtr));
        int w, h;
        Tk_SizeOfImage(iconPtr->tkImage, &w, &h);
        iconPtr->width = static_cast<unsigned short>(Clamp16(w));
        iconPtr->height = static_cast<unsigned short>(Clamp16(h));
        if (iconPtr->rotated != nullptr) {
            Kez_FreePicture(iconPtr->rotated);
            iconPtr->rotated = nullptr;
        }
    }
    // The new image may have another size, and icon sizes take part in label sizes, so a redraw
    // alone would not do.
    EventuallyLayout(setPtr);
}

// Drops one reference. The record is destroyed with the last one, and its table entry goes too, so
// that a later IconParse with the same name fetches the image afresh.
void FreeIcon(Tabset *setPtr, Icon *iconPtr)
{
    if (--iconPtr->refCount > 0) {
        return;
    }
    Tk_FreeImage(iconPtr->tkImage);
    if (iconPtr->rotated != nullptr) {
        Kez_FreePicture(iconPtr->rotated);
    }
    Kez_DeleteHashEntry(&setPtr->iconTable, iconPtr->hashPtr);
    Kez_Free(iconPtr);
}

int IconParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *tabPtr = reinterpret_cast<Tab *>(record);
    Tabset *setPtr = tabPtr->setPtr;
    // An empty name means no icon: iconPtr stays null and the old icon is released below.
    const char *name = (objPtr != nullptr) ? Tcl_GetString(objPtr) : "";
    Icon *iconPtr = nullptr;
    if (name[0] != '\0') {
        int isNew;
        Kez_HashEntry *hPtr =
            Kez_CreateHashEntry(&setPtr->iconTable, name, &isNew);
        // The entry exists, so another tab (or this one) uses the image already and the record is
        // shared.
        if (!isNew) {
            iconPtr = static_cast<Icon *>(Kez_GetHashValue(hPtr));
            iconPtr->refCount++;
        } else {
            Tk_Image tkImage = Tk_GetImage(interp, setPtr->tkwin, name,
                                           IconChangedProc, setPtr);
            // The entry was created by the lookup above. Left behind, it would later be found as
            // an existing icon without a record.
            if (tkImage == nullptr) {
                Kez_DeleteHashEntry(&setPtr->iconTable, hPtr);
                return TCL_ERROR;
            }
            iconPtr = static_cast<Icon *>(Kez_AssertCalloc(1, sizeof(Icon)));
            int w, h;
            Tk_SizeOfImage(tkImage, &w, &h);
            iconPtr->tkImage = tkImage;
            iconPtr->hashPtr = hPtr;
            iconPtr->width = static_cast<unsigned short>(Clamp16(w));
            iconPtr->height = static_cast<unsigned short>(Clamp16(h));
            iconPtr->refCount = 1;
            Kez_SetHashValue(hPtr, iconPtr);
        }
    }
    // The old icon is released after the new one was taken. Setting the same image again moves the
    // count from 1 to 2 and back to 1; in the other order the record would be freed while iconPtr
    // still points to it.
    if (tabPtr->icon != nullptr) {
        FreeIcon(setPtr, tabPtr->icon);
    }
    tabPtr->icon = iconPtr;
    return TCL_OK;
}

Tcl_Obj *IconPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                   int)
{
    // The option prints the image name, which is kept just once, as the key of the icon's table
    // entry.
    auto *tabPtr = reinterpret_cast<Tab *>(record);
    if (tabPtr->icon == nullptr) {
        return Tcl_NewStringObj("", -1);
    }
    return Tcl_NewStringObj(static_cast<const char *>(Kez_GetHashKey(
                                &tabPtr->setPtr->iconTable,
                                tabPtr->icon->hashPtr)),
                            -1);
}

void IconFree(ClientData, Display *, char *record, int)
{
    auto *tabPtr = reinterpret_cast<Tab *>(record);
    if (tabPtr->icon != nullptr) {
        FreeIcon(tabPtr->setPtr, tabPtr->icon);
        tabPtr->icon = nullptr;
    }
}

Kez_CustomOption iconOption = {IconParse, IconPrint, IconFree, nullptr};

/* Gives up the tab's embedded window: docked, unmanaged and unmapped. */
void ReleaseTabWindow(Tab *tabPtr)
{
    Tk_Window tkwin = tabPtr->tkwin;
    if (tkwin == nullptr) {
        return;
    }
    // Must come while tkwin is still set: DestroyTearoff uses it to move the page back into the
    // tabset before the container is destroyed.
    if (tabPtr->container != nullptr) {
        DestroyTearoff(tabPtr);
    }
    // Cleared before the calls below, so that callbacks they may trigger see a tab without a
    // window and return.
    tabPtr->tkwin = nullptr;
    Tk_DeleteEventHandler(tkwin, StructureNotifyMask, TabEventProc, tabPtr);
    // With a null manager Tk just forgets the old one and does not call TabLostSlaveProc, which
    // would delete the tab.
    Tk_ManageGeometry(tkwin, nullptr, nullptr);
    if (Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
}

int ChildParse(ClientData, Tcl_Interp *interp, Tk_Window parent,
               Tcl_Obj *objPtr, char *record, int, int)
{
    auto *tabPtr = reinterpret_cast<Tab *>(record);
    Tabset *setPtr = tabPtr->setPtr;
    const char *name = (objPtr != nullptr) ? Tcl_GetString(objPtr) : "";
    Tk_Window tkwin = nullptr;
    if (name[0] != '\0') {
        tkwin = Tk_NameToWindow(interp, name, setPtr->tkwin);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        // The page must be a direct child: it is placed in the tabset's own coordinates, and
        // docking moves its X window back under the tabset.
        if (Tk_Parent(tkwin) != setPtr->tkwin) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't manage \"%s\" in tabset \"%s\"", Tk_PathName(tkwin),
                Tk_PathName(setPtr->tkwin)));
            return TCL_ERROR;
        }
    }
    (void)parent;
    // Naming the current window again changes nothing. Without this test a torn-off page would be
    // docked by a harmless reconfigure.
    if (tkwin == tabPtr->tkwin) {
        return TCL_OK;
    }
    // The old page is given up only after the new name was checked, so an error above leaves the
    // tab as it was.
    ReleaseTabWindow(tabPtr);
    if (tkwin != nullptr) {
        // If the window is already the page of another tab, Tk sees different client data and
        // calls TabLostSlaveProc for that tab, which is then deleted.
        Tk_ManageGeometry(tkwin, &tabMgrInfo, tabPtr);
        Tk_CreateEventHandler(tkwin, StructureNotifyMask, TabEventProc,
                              tabPtr);
        // Gives the page an X window at once. Tearing off and docking reparent by window id and
        // need one even before the page was first mapped.
        Tk_MakeWindowExist(tkwin);
    }
    tabPtr->tkwin = tkwin;
    return TCL_OK;
}

Tcl_Obj *ChildPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    auto *tabPtr = reinterpret_cast<Tab *>(record);
    return Tcl_NewStringObj(
        (tabPtr->tkwin != nullptr) ? Tk_PathName(tabPtr->tkwin) : "", -1);
}

void ChildFree(ClientData, Display *, char *record, int)
{
    // Called when the tab's options are freed. ForgetTabWindow has set tkwin to null before that,
    // so for a window that is already gone nothing is done here.
    ReleaseTabWindow(reinterpret_cast<Tab *>(record));
}

Kez_CustomOption childOption = {ChildParse, ChildPrint, ChildFree, nullptr};

// ---------------------------------------------------------------------------
// Option tables
// ---------------------------------------------------------------------------

#define SETOFF(f) static_cast<int>(offsetof(Tabset, f))
#define TABOFF(f) static_cast<int>(offsetof(Tab, f))
#define BTNOFF(f) static_cast<int>(offsetof(ButtonStyle, f))
// Several rows with this flag get their starting values in code: TabsetCmd fills in the border
// width, gap, select pads, side, tiers and others, and NewTab sets a tab's anchor and fill.
constexpr int DSD = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NUL = KEZ_OPT_F_NULL_OK;

// Options of the widget. ConfigureTabset finds out by option name what was changed, so an option
// that affects sizes must also be added to its lists there; a row in this table alone causes a
// redraw but no layout. Rows of bit mask type write into Tabset.flags.
Kez_ConfigSpec tabsetSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "activeBackground", "#4a708b", SETOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "activeForeground", "#ffffff", SETOFF(activeFg), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "#c3c3c3",
     SETOFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "0",
     SETOFF(borderWidth), DSD, nullptr},
    {KEZ_OPT_BITMASK, "-closebutton", "closeButton", "CloseButton", "0",
     SETOFF(flags), DSD, KEZ_OPT_MASK(CLOSE_BUTTON)},
    {KEZ_OPT_OBJ, "-closecommand", "closeCommand", "CloseCommand", nullptr,
     SETOFF(closeCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", nullptr, SETOFF(cursor),
     NUL, nullptr},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", "1", SETOFF(dashes), NUL,
     nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     SETOFF(textColor), 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 9", SETOFF(font), 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gap", "gap", "Gap", "1", SETOFF(gap), DSD,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "0",
     SETOFF(reqHeight), DSD, nullptr},
    {KEZ_OPT_COLOR, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#d9d9d9", SETOFF(highlightBgColor), 0, nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", SETOFF(highlightColor), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "0", SETOFF(highlightThickness), DSD, nullptr},
    {KEZ_OPT_SIDE, "-iconposition", "iconPosition", "IconPosition", "left",
     SETOFF(iconPosition), DSD, nullptr},
    {KEZ_OPT_JUSTIFY, "-justify", "Justify", "Justify", "center",
     SETOFF(justify), DSD, nullptr},
    {KEZ_OPT_BITMASK, "-notabs", "noTabs", "NoTabs", "0", SETOFF(flags), DSD,
     KEZ_OPT_MASK(NO_TABS)},
    {KEZ_OPT_PIXELS_NNEG, "-outerborderwidth", "outerBorderWidth",
     "OuterBorderWidth", "0", SETOFF(outerBorderWidth), DSD, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-outerpad", "outerPad", "OuterPad", "0",
     SETOFF(outerPad), DSD, nullptr},
    {KEZ_OPT_RELIEF, "-outerrelief", "outerRelief", "OuterRelief", "flat",
     SETOFF(outerRelief), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-pageheight", "pageHeight", "PageHeight", "0",
     SETOFF(reqPageHeight0), DSD, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-pagewidth", "pageWidth", "PageWidth", "0",
     SETOFF(reqPageWidth0), DSD, nullptr},
    {KEZ_OPT_OBJ, "-perforationcommand", "perforationcommand",
     "PerforationCommand", nullptr, SETOFF(perfCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "raised", SETOFF(relief),
     0, nullptr},
    {KEZ_OPT_FLOAT, "-rotate", "rotate", "Rotate", "0.0", SETOFF(angle), DSD,
     nullptr},
    {KEZ_OPT_OBJ, "-scrollcommand", "scrollCommand", "ScrollCommand", nullptr,
     SETOFF(scrollCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_PIXELS_POS, "-scrollincrement", "scrollIncrement",
     "ScrollIncrement", "0", SETOFF(scrollUnits), DSD, nullptr},
    {KEZ_OPT_BITMASK, "-scrolltabs", "scrollTabs", "ScrollTabs", "0",
     SETOFF(flags), DSD, KEZ_OPT_MASK(SCROLL_TABS)},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Foreground", "#d9d9d9", SETOFF(selBg), 0, nullptr},
    {KEZ_OPT_OBJ, "-selectcommand", "selectCommand", "SelectCommand", nullptr,
     SETOFF(selectCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Background",
     "#000000", SETOFF(selFg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-selectpadx", "selectPadX", "SelectPadX", "4",
     SETOFF(xSelectPad), DSD, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-selectpady", "selectPad", "SelectPad", "2",
     SETOFF(ySelectPad), DSD, nullptr},
    {KEZ_OPT_COLOR, "-shadowcolor", "shadowColor", "ShadowColor", "#000000",
     SETOFF(shadowColor), 0, nullptr},
    {KEZ_OPT_SIDE, "-side", "side", "side", "top", SETOFF(side), DSD,
     nullptr},
    {KEZ_OPT_CUSTOM, "-slant", "slant", "Slant", "none", SETOFF(reqSlant),
     DSD, &slantOption},
    {KEZ_OPT_CUSTOM, "-tabwidth", "tabWidth", "TabWidth", "same",
     SETOFF(reqTabWidth), DSD, &tabWidthOption},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "1",
     SETOFF(takeFocus), NUL, nullptr},
    {KEZ_OPT_BITMASK, "-tearoff", "tearoff", "Tearoff", "no", SETOFF(flags),
     DSD, KEZ_OPT_MASK(TEAROFF)},
    {KEZ_OPT_INT_POS, "-tiers", "tiers", "Tiers", "1", SETOFF(reqTiers), DSD,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-troughcolor", "troughColor", "TroughColor",
     "grey60", SETOFF(troughBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0", SETOFF(reqWidth),
     DSD, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}};

// Options of one tab. Colours, backgrounds and the font have no default here: null means "use the
// widget's value", which the small accessor functions below look up at each use. ConfigureTab
// lists the options that force a new layout.
Kez_ConfigSpec tabSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", nullptr, TABOFF(activeBg), NUL, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", nullptr, TABOFF(activeFg), NUL, nullptr},
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "center", TABOFF(anchor),
     DSD, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", nullptr,
     TABOFF(bg), NUL, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_BITMASK, "-closebutton", "closeButton", "CloseButton", "1",
     TABOFF(flags), DSD, KEZ_OPT_MASK(TAB_CLOSE_BUTTON)},
    {KEZ_OPT_OBJ, "-closecommand", "closeCommand", "CloseCommand", nullptr,
     TABOFF(closeCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr,
     TABOFF(cmdObjPtr), NUL, nullptr},
    {KEZ_OPT_STRING, "-data", "data", "data", nullptr, TABOFF(data), NUL,
     nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FILL, "-fill", "fill", "Fill", "none", TABOFF(fill), DSD,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", nullptr,
     TABOFF(textColor), NUL, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", nullptr, TABOFF(font), NUL,
     nullptr},
    {KEZ_OPT_CUSTOM, "-image", "image", "Image", nullptr, TABOFF(icon), NUL,
     &iconOption},
    {KEZ_OPT_PAD, "-ipadx", "iPadX", "PadX", "0", TABOFF(iPadX), DSD,
     nullptr},
    {KEZ_OPT_PAD, "-ipady", "iPadY", "PadY", "0", TABOFF(iPadY), DSD,
     nullptr},
    {KEZ_OPT_PAD, "-padx", "padX", "PadX", "3", TABOFF(padX), 0, nullptr},
    {KEZ_OPT_PAD, "-pady", "padY", "PadY", "3", TABOFF(padY), 0, nullptr},
    {KEZ_OPT_OBJ, "-perforationcommand", "perforationcommand",
     "PerforationCommand", nullptr, TABOFF(perfCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Background", nullptr, TABOFF(selBg), NUL, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Foreground",
     nullptr, TABOFF(selFg), NUL, nullptr},
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", 0, DSD,
     &stateOption},
    {KEZ_OPT_BITMAP, "-stipple", "stipple", "Stipple", "KEZ",
     TABOFF(stipple), 0, nullptr},
    {KEZ_OPT_STRING, "-text", "Text", "Text", nullptr, TABOFF(text), NUL,
     nullptr},
    {KEZ_OPT_CUSTOM, "-window", "window", "Window", nullptr, TABOFF(tkwin), NUL,
     &childOption},
    {KEZ_OPT_PIXELS_NNEG, "-windowheight", "windowHeight", "WindowHeight",
     "0", TABOFF(reqWindowHeight), DSD, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-windowwidth", "windowWidth", "WindowWidth", "0",
     TABOFF(reqWindowWidth), DSD, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}};

/* The database names of four rows are misspelt on purpose: resource files
 * written for them must keep working. */
Kez_ConfigSpec buttonSpecs[] = {
    {KEZ_OPT_COLOR, "-activebackground", "activeBackrgound",
     "ActiveBackground", "red2", BTNOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForergound",
     "ActiveForeground", "#ffffff", BTNOFF(activeFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief",
     "raised", BTNOFF(activeRelief), 0, nullptr},
    {KEZ_OPT_COLOR, "-background", "backrgound", "Background", "#b3b3b3",
     BTNOFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "0",
     BTNOFF(borderWidth), DSD, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "forergound", "Foreground", "#f2f2f2",
     BTNOFF(normalFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", BTNOFF(relief), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}};

// The offsets in buttonSpecs count from ButtonStyle, so that table must be given this address and
// not the tabset's.
inline char *ButtonRecord(Tabset *setPtr)
{
    return reinterpret_cast<char *>(&setPtr->closeButton);
}

// Per-tab values that fall back to the widget's.
inline Kez_Font TabFont(const Tab *t)
{
    return (t->font != nullptr) ? t->font : t->setPtr->font;
}
inline Kez_Bg TabBg(const Tab *t)
{
    return (t->bg != nullptr) ? t->bg : t->setPtr->bg;
}
inline Kez_Bg TabSelBg(const Tab *t)
{
    return (t->selBg != nullptr) ? t->selBg : t->setPtr->selBg;
}
inline Kez_Bg TabActiveBg(const Tab *t)
{
    return (t->activeBg != nullptr) ? t->activeBg : t->setPtr->activeBg;
}
inline XColor *TabFg(const Tab *t)
{
    return (t->textColor != nullptr) ? t->textColor : t->setPtr->textColor;
}
inline XColor *TabSelFg(const Tab *t)
{
    return (t->selFg != nullptr) ? t->selFg : t->setPtr->selFg;
}
inline XColor *TabActiveFg(const Tab *t)
{
    return (t->activeFg != nullptr) ? t->activeFg : t->setPtr->activeFg;
}

// The "+" tab never shows a close button. Label measuring, drawing and hit testing all ask this
// function, so they agree on whether room for a button exists.
inline bool ButtonShown(const Tab *t)
{
    return (t->setPtr->flags & CLOSE_BUTTON) &&
           (t->flags & TAB_CLOSE_BUTTON) && t != t->setPtr->plusTab;
}

// The background and colour a tab is drawn with.
Kez_Bg DrawBg(const Tab *t)
{
    const Tabset *setPtr = t->setPtr;
    // Selection is tested first, so a selected tab under the pointer keeps its selection colours.
    // DrawFg uses the same order, and the two must match or text and background would come from
    // different states.
    if (t == setPtr->selectedTab) {
        return TabSelBg(t);
    }
    // A highlighted close button highlights its whole tab as well.
    if (t == setPtr->activeTab || t == setPtr->activeButtonTab) {
        return TabActiveBg(t);
    }
    return TabBg(t);
}

XColor *DrawFg(const Tab *t)
{
    const Tabset *setPtr = t->setPtr;
    if (t == setPtr->selectedTab) {
        return TabSelFg(t);
    }
    if (t == setPtr->activeTab || t == setPtr->activeButtonTab) {
        return TabActiveFg(t);
    }
    return TabFg(t);
}

// ---------------------------------------------------------------------------
// Selection, tiers and the life of tabs
// ---------------------------------------------------------------------------

/* The first tab of TABPTR's tier, walking back along the chain. */
Tab *FirstOfTier(Tab *tabPtr)
{
    // Relies on the tabs of one tier standing together in the chain, as the layout deals them out
    // in chain order. The walk ends at the first tab with another tier number.
    for (Tab *p = PrevTab(tabPtr); p != nullptr && p->tier == tabPtr->tier;
         p = PrevTab(p)) {
        tabPtr = p;
    }
    return tabPtr;
}

/* Renumbers the tiers so that TABPTR's tier is the one next to the page;
 * the other tiers keep their cyclic order. */
void RotateTiers(Tabset *setPtr, Tab *tabPtr)
{
    // Called by SelectTab when the new tab is on another tier and at the end of a layout with
    // tiers. It moves the focus as well, so that arrow keys start from the selected tab.
    SetFocusTab(setPtr, tabPtr);
    // DrawTabs uses this tab as its starting point, which makes the tier next to the page the last
    // one painted.
    setPtr->startTab = FirstOfTier(tabPtr);
    int selTier = tabPtr->tier;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(setPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        Tab *p = TabOf(l);
        // With 3 tiers and the tab on tier 2, old tiers 1, 2, 3 become 0, 1, 2, and the 0 is then
        // raised by 3. The new order is 3, 1, 2: tier 2 is at the page and 3 follows it.
        int tier = p->tier - selTier + 1;
        if (tier < 1) {
            tier += setPtr->nTiers;
        }
        p->tier = tier;
        // Tier 1 gets the largest offset. With 3 tiers of 20 pixels, tier 1 lies at 40, next to
        // the page, and tier 3 at 0.
        p->worldY = (setPtr->nTiers - tier) * setPtr->tabHeight;
    }
}

// Makes the tab the selected one, or none when it is null. It sets flags but queues no redraw of
// the tabset, so the caller must follow with EventuallyRedraw or EventuallyLayout.
void SelectTab(Tabset *setPtr, Tab *tabPtr)
{
    Tab *oldPtr = setPtr->selectedTab;
    if (oldPtr != nullptr && oldPtr != tabPtr && oldPtr->tkwin != nullptr) {
        if (oldPtr->container != nullptr) {
            // A torn-off page stays on the screen when its tab loses the selection; just the
            // folder drawn around it takes the other colour.
            EventuallyRedrawTearoff(oldPtr);
        } else if (Tk_IsMapped(oldPtr->tkwin)) {
            Tk_UnmapWindow(oldPtr->tkwin);
        }
    }
    setPtr->selectedTab = tabPtr;
    // Rotation is needed only when the tab is not on the front tier already. The tier of startTab
    // stands for the front tier, as RotateTiers last set it.
    if (tabPtr != nullptr && setPtr->nTiers > 1 &&
        (setPtr->startTab == nullptr ||
         tabPtr->tier != setPtr->startTab->tier)) {
        RotateTiers(setPtr, tabPtr);
        // Rotating moves tabs under a pointer that did not move, so the binding table has to look
        // again at what is there.
        Kez_PickCurrentItem(setPtr->bindTable);
    }
    setPtr->flags |= REDRAW_ALL | SCROLL_PENDING;
    if (tabPtr != nullptr && tabPtr->container != nullptr &&
        tabPtr->tkwin != nullptr) {
        EventuallyRedrawTearoff(tabPtr);
    }
}

/* Moves the selection off TABPTR (hidden, or losing its window): to the
 * nearest earlier selectable tab, else the first selectable one. */
void MoveSelection(Tabset *setPtr, Tab *tabPtr)
{
    // The tab must still be linked, because its neighbours are found through its link. When
    // nothing else is selectable the selection becomes null, which SelectTab accepts.
    Tab *found = nullptr;
    for (Tab *p = PrevTab(tabPtr); p != nullptr; p = PrevTab(p)) {
        if (Selectable(p)) {
            found = p;
            break;
        }
    }
    if (found == nullptr) {
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (p != tabPtr && Selectable(p)) {
                found = p;
                break;
            }
        }
    }
    SelectTab(setPtr, found);
}

// Restores the rule that index equals chain position, and with it the short cut of
// RenumberTabsFrom. Hidden tabs are numbered too.
void RenumberTabs(Tabset *setPtr)
{
    int i = 0;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(setPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        TabOf(l)->index = i++;
    }
    setPtr->positionsStale = false;
}

// Renumbers the tabs from FROM to the end, those before it being numbered
// right: appending stays linear in the number of tabs added.
void RenumberTabsFrom(Tabset *setPtr, Kez_ChainLink *from)
{
    // After a move the tabs before FROM may be numbered wrongly as well, so the short way is not
    // open and the whole chain is done.
    if (setPtr->positionsStale) {
        RenumberTabs(setPtr);
        return;
    }
    Kez_ChainLink *prev = Kez_Chain_PrevLink(from);
    // Continues from the predecessor: if it has index 4, FROM gets 5. Without a predecessor the
    // count starts at 0.
    int i = (prev == nullptr) ? 0 : TabOf(prev)->index + 1;
    for (Kez_ChainLink *l = from; l != nullptr; l = Kez_Chain_NextLink(l)) {
        TabOf(l)->index = i++;
    }
}

/* Keeps the "+" tab last in the chain. */
void PlusTabLast(Tabset *setPtr)
{
    Tab *plus = setPtr->plusTab;
    if (plus != nullptr && plus->link != Kez_Chain_LastLink(setPtr->chain)) {
        Kez_Chain_UnlinkLink(setPtr->chain, plus->link);
        // A null position links at the end of the chain. The tab keeps its link, so pointers to
        // that link stay good.
        Kez_Chain_LinkAfter(setPtr->chain, plus->link, nullptr);
    }
}

// Returns one lasting address for each distinct string. BindOp, AppendTagsProc and DestroyTab all
// come here, so a binding made on a name is found again by the same pointer, even if the tab is
// created later than the binding.
const char *MakeBindTag(Tabset *setPtr, const char *name)
{
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&setPtr->bindTagTable, name, &isNew);
    return static_cast<const char *>(Kez_GetHashKey(&setPtr->bindTagTable,
                                                    hPtr));
}

// Frees the memory alone. DestroyTab has already released what the tab owned.
void FreeTabProc(char *dataPtr)
{
    Kez_Free(dataPtr);
}

void FreeTabGCs(Tab *tabPtr)
{
    Display *display = tabPtr->setPtr->display;
    if (tabPtr->textGC != nullptr) {
        Tk_FreeGC(display, tabPtr->textGC);
        tabPtr->textGC = nullptr;
    }
    if (tabPtr->backGC != nullptr) {
        Tk_FreeGC(display, tabPtr->backGC);
        tabPtr->backGC = nullptr;
    }
}

// Takes a tab out of everything that refers to it and then frees it, at once or when its last
// holder lets go. It does not renumber the remaining tabs or request a layout; callers do that.
void DestroyTab(Tab *tabPtr)
{
    // Docking a page and freeing options can run bindings that delete the same tab again. The flag
    // set below turns such a nested call into a no-op.
    if (Dead(tabPtr)) {
        return;
    }
    Tabset *setPtr = tabPtr->setPtr;
    tabPtr->flags |= TAB_DELETED;
    if (tabPtr->flags & TAB_TEAROFF_REDRAW) {
        tabPtr->flags &= ~TAB_TEAROFF_REDRAW;
        // The idle call carries a bare tab pointer and would otherwise run on freed memory.
        Tcl_CancelIdleCall(DisplayTearoff, tabPtr);
    }
    if (!(tabPtr->flags & TAB_UNTAGGED)) {
        Kez_Tags_ClearTagsFromItem(&setPtr->tags, tabPtr);
    }
    if (tabPtr->container != nullptr) {
        DestroyTearoff(tabPtr);
    }
    // Runs IconFree and ChildFree among others, so the page is released here. The tab's setPtr
    // must still be usable at this point.
    Kez_FreeOptions(tabSpecs, reinterpret_cast<char *>(tabPtr),
                    setPtr->display, 0);
    if (setPtr->selectedTab == tabPtr) {
        setPtr->selectedTab = nullptr;
    }
    if (setPtr->activeTab == tabPtr) {
        setPtr->activeTab = nullptr;
    }
    if (setPtr->activeButtonTab == tabPtr) {
        setPtr->activeButtonTab = nullptr;
    }
    if (setPtr->plusTab == tabPtr) {
        setPtr->plusTab = nullptr;
    }
    if (setPtr->focusTab == tabPtr) {
        SetFocusTab(setPtr, nullptr);
    }
    if (setPtr->startTab == tabPtr) {
        setPtr->startTab = nullptr;
    }
    if (setPtr->bindTable->focusItem == tabPtr) {
        setPtr->bindTable->focusItem = nullptr;
    }
    FreeTabGCs(tabPtr);
    if (tabPtr->layoutPtr != nullptr) {
        Kez_FreeTextLayout(tabPtr->layoutPtr);
        tabPtr->layoutPtr = nullptr;
    }
    // The bindings are deleted before the hash entry, because tabPtr->name points at the entry's
    // key and dies with it.
    if (tabPtr->hashPtr != nullptr) {
        // Bindings made on the tab's name go with the tab.
        Kez_DeleteBindings(setPtr->bindTable,
                           const_cast<char *>(MakeBindTag(setPtr, tabPtr->name)));
        Kez_DeleteHashEntry(&setPtr->tabTable, tabPtr->hashPtr);
        tabPtr->hashPtr = nullptr;
        tabPtr->name = nullptr;
    }
    // Null for a tab whose creation failed before LinkNewTab, as CreateTab destroys it unlinked.
    if (tabPtr->link != nullptr) {
        Kez_Chain_DeleteLink(setPtr->chain, tabPtr->link);
        tabPtr->link = nullptr;
    }
    Kez_DeleteBindings(setPtr->bindTable, tabPtr);
    // A held tab is left to DeleteOp, which frees it when its count drops to zero. Freeing in both
    // places would free it twice.
    if (tabPtr->holds == 0) {
        Tcl_EventuallyFree(tabPtr, FreeTabProc);
    }
}

/* A new tab named NAME (unlinked), or NULL with a message when a tab of
 * that name exists. */
Tab *NewTab(Tcl_Interp *interp, Tabset *setPtr, const char *name)
{
    char buf[64];
    // Without a name one is generated from the counter; buf lives in this function, which is
    // enough because the table keeps the key.
    if (name == nullptr) {
        snprintf(buf, sizeof(buf), "tab%d", setPtr->nextId++);
        name = buf;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&setPtr->tabTable, name, &isNew);
    if (!isNew) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "a tab \"%s\" already exists in \"%s\".", name,
            Tk_PathName(setPtr->tkwin)));
        return nullptr;
    }
    auto *tabPtr = static_cast<Tab *>(Kez_AssertCalloc(1, sizeof(Tab)));
    tabPtr->setPtr = setPtr;
    tabPtr->hashPtr = hPtr;
    // Points at the key stored in the table, not at the argument, which may be the local buffer or
    // a caller's object.
    tabPtr->name = static_cast<const char *>(
        Kez_GetHashKey(&setPtr->tabTable, hPtr));
    // The label starts as the tab's name. It is a separate copy because the text belongs to the
    // -text option, which can replace and free it.
    tabPtr->text = Kez_AssertStrdup(tabPtr->name);
    // The -closebutton row is marked not to set its default, so the bit is switched on here; the
    // memory is otherwise zeroed.
    tabPtr->flags = TAB_CLOSE_BUTTON;
    tabPtr->anchor = TK_ANCHOR_CENTER;
    tabPtr->fill = KEZ_FILL_NONE;
    // Parks the tab outside the window until ComputeVisibleTabs gives it a real position.
    tabPtr->screenX = tabPtr->screenY = -1000;
    Kez_SetHashValue(hPtr, tabPtr);
    // The special tab is known by its name alone. It stays last in the chain, shows no close
    // button and is left out when the widths of a row are adjusted.
    if (strcmp(name, "+") == 0) {
        setPtr->plusTab = tabPtr;
    }
    return tabPtr;
}

// Rebuilds what depends on the tab's options or on the widget values they fall back to. It must
// run after each configuration of the tab and again for all tabs when a widget colour or font
// changes.
void ConfigureTab(Tabset *setPtr, Tab *tabPtr)
{
    FreeTabGCs(tabPtr);
    XGCValues gcValues;
    if (tabPtr->text != nullptr) {
        Kez_Font font = TabFont(tabPtr);
        gcValues.font = font->fontClass->id(font);
        gcValues.foreground = TabFg(tabPtr)->pixel;
        tabPtr->textGC =
            Tk_GetGC(setPtr->tkwin, GCFont | GCForeground, &gcValues);
    }
    // backGC fills the page area in the tabset while the page is torn off; with a stipple it draws
    // the pattern in the border colour.
    unsigned long mask = GCForeground;
    gcValues.foreground = Kez_Bg_BorderColor(TabBg(tabPtr))->pixel;
    if (tabPtr->stipple != None) {
        gcValues.stipple = tabPtr->stipple;
        gcValues.fill_style = FillStippled;
        mask |= GCStipple | GCFillStyle;
    }
    tabPtr->backGC = Tk_GetGC(setPtr->tkwin, mask, &gcValues);
    if (tabPtr->bg != nullptr) {
        Kez_Bg_SetChangedProc(tabPtr->bg, BgChangedProc, setPtr);
    }
    // The table is common to all tabs and the test looks at that table, so it tells about the
    // latest configure call. Another configure call on tabSpecs in between would change the
    // answer.
    if (Kez_ConfigModified(tabSpecs, "-image", "-*pad*", "-state", "-text",
                           "-window*", nullptr)) {
        setPtr->flags |= LAYOUT_PENDING | SCROLL_PENDING | REDRAW_ALL;
    }
    if (Hidden(tabPtr)) {
        // A hidden tab cannot stay selected. MoveSelection looks for a replacement while this tab
        // is still linked.
        if (setPtr->selectedTab == tabPtr) {
            MoveSelection(setPtr, tabPtr);
        }
        if (setPtr->activeTab == tabPtr) {
            setPtr->activeTab = nullptr;
        }
    }
    EventuallyRedraw(setPtr);
}

// Derives GCs, insets, angle and slant bits from the options just parsed. Layout, hit testing and
// drawing read these derived fields, so it has to run after each change of the options and before
// the next DisplayTabset.
void ConfigureTabset(Tabset *setPtr)
{
    if (Kez_ConfigModified(tabsetSpecs, "-width", "-height", "-side", "-gap",
                           "-slant", "-iconposition", "-rotate", "-tiers",
                           "-tabwidth", "-scrolltabs", "-closebutton",
                           "-justify", nullptr)) {
        setPtr->flags |= LAYOUT_PENDING | SCROLL_PENDING;
    }
    if (setPtr->reqWidth > 0 && setPtr->reqHeight > 0) {
        Tk_GeometryRequest(setPtr->tkwin, setPtr->reqWidth,
                           setPtr->reqHeight);
    }
    XGCValues gcValues;
    gcValues.foreground = setPtr->highlightColor->pixel;
    // The new GC is taken before the old one is freed. With unchanged values Tk hands out the same
    // shared GC, which then does not have to be destroyed and built again.
    GC newGC = Tk_GetGC(setPtr->tkwin, GCForeground, &gcValues);
    if (setPtr->focusGC != nullptr) {
        Tk_FreeGC(setPtr->display, setPtr->focusGC);
    }
    setPtr->focusGC = newGC;
    Kez_Bg_SetChangedProc(setPtr->troughBg, BgChangedProc, setPtr);
    Kez_Bg_SetChangedProc(setPtr->bg, BgChangedProc, setPtr);

    unsigned long gcMask = GCForeground | GCLineWidth | GCLineStyle |
                           GCCapStyle;
    gcValues.foreground = setPtr->textColor->pixel;
    gcValues.line_width = 0;
    gcValues.cap_style = CapProjecting;
    gcValues.line_style = Kez_LineIsDashed(setPtr->dashes) ? LineOnOffDash
                                                           : LineSolid;
    // Taken from the private GCs, since the dash list below and the foreground set in DrawLabel
    // would otherwise alter a GC in use elsewhere.
    newGC = Kez_GetPrivateGC(setPtr->tkwin, gcMask, &gcValues);
    if (Kez_LineIsDashed(setPtr->dashes)) {
        setPtr->dashes.offset = 2;
        Kez_SetDashes(setPtr->display, newGC, &setPtr->dashes);
    }
    if (setPtr->perfGC != nullptr) {
        Kez_FreePrivateGC(setPtr->display, setPtr->perfGC);
    }
    setPtr->perfGC = newGC;

    // Brings the angle into 0 to 360: 450 becomes 90 and -90 becomes 270, which gives quadrants 1
    // and 3.
    double angle = fmod(static_cast<double>(setPtr->angle), 360.0);
    // fmod of an infinite angle is not a number, and converting that to an int below would be
    // undefined.
    if (!std::isfinite(angle)) {
        angle = 0.0;
    }
    if (angle < 0.0) {
        angle += 360.0;
    }
    setPtr->angle = static_cast<float>(angle);
    // A tiny negative angle can round to exactly 360.0 after the addition, which would give
    // quadrant 4; the clamp keeps it at 3.
    setPtr->quadrant = std::clamp(static_cast<int>(angle / 90.0), 0, 3);

    // Without tabs the outer padding is dropped, so the page comes closer to the window edge.
    setPtr->inset = setPtr->highlightThickness + setPtr->outerBorderWidth;
    if (!(setPtr->flags & NO_TABS)) {
        setPtr->inset += setPtr->outerPad;
    }
    if (Kez_ConfigModified(tabsetSpecs, "-font", "-*foreground", "-rotate",
                           "-*background", "-side", "-iconposition",
                           "-tiers", "-tabwidth", nullptr)) {
        // The tabs' GCs contain colours and fonts inherited from the widget and would keep the old
        // ones if they were not rebuilt here.
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            ConfigureTab(setPtr, p);
        }
        EventuallyLayout(setPtr);
    }
    // Both bits are cleared before they are derived again, or turning a slant off would have no
    // effect.
    setPtr->flags &= ~(SLANT_START | SLANT_END);
    int slant = setPtr->reqSlant;
    if (setPtr->side == KEZ_SIDE_LEFT) {
        // On the left side the left slant belongs to the far end of the world row and the right
        // slant to its start; on the other sides left is the start.
        if (slant & SLANT_LEFT) {
            setPtr->flags |= SLANT_END;
        }
        if (slant & SLANT_RIGHT) {
            setPtr->flags |= SLANT_START;
        }
    } else {
        if (slant & SLANT_LEFT) {
            setPtr->flags |= SLANT_START;
        }
        if (slant & SLANT_RIGHT) {
            setPtr->flags |= SLANT_END;
        }
    }
    // With a border of 1 and the corner size of 3 this gives 4 pixels.
    setPtr->inset2 = (setPtr->flags & NO_TABS)
                         ? 0
                         : setPtr->borderWidth + setPtr->corner;
    EventuallyRedraw(setPtr);
}

// ---------------------------------------------------------------------------
// The geometry manager of the tabs' windows
// ---------------------------------------------------------------------------

void TabGeometryProc(ClientData clientData, Tk_Window)
{
    // Tk calls this when the page asks for another size. The page size is the largest request of
    // all pages, so a full layout is needed even for a page that is not shown.
    auto *tabPtr = static_cast<Tab *>(clientData);
    if (tabPtr->tkwin == nullptr) {
        Kez_Warn("%s: line %d \"tkwin is null\"", "kezTabset", __LINE__);
        return;
    }
    EventuallyLayout(tabPtr->setPtr);
}

/* The window went to another manager, or is being destroyed: the tab goes
 * with it. */
void ForgetTabWindow(Tab *tabPtr, bool destroyed)
{
    // Ends the tab after its page was lost. The order matters: the page leaves the container, the
    // selection moves while the tab is still linked, tkwin is cleared, and then the tab is
    // destroyed.
    Tabset *setPtr = tabPtr->setPtr;
    Tk_Window tkwin = tabPtr->tkwin;
    if (tkwin == nullptr) {
        return;
    }
    if (tabPtr->container != nullptr) {
        DestroyTearoff(tabPtr);
    }
    if (destroyed) {
        if (setPtr->selectedTab == tabPtr) {
            // SelectTab still sees this tab as the old selection here and may unmap its window, so
            // this has to precede the clearing of tkwin.
            MoveSelection(setPtr, tabPtr);
        }
        EventuallyLayout(setPtr);
    } else if (Tk_IsMapped(tkwin) && setPtr->selectedTab == tabPtr) {
        EventuallyLayout(setPtr);
    }
    Tk_DeleteEventHandler(tkwin, StructureNotifyMask, TabEventProc, tabPtr);
    // With tkwin null, freeing the options finds no window to release; otherwise ReleaseTabWindow
    // would touch a window that now belongs to someone else or is dying.
    tabPtr->tkwin = nullptr;
    DestroyTab(tabPtr);
    // Closes the gap in the numbering at once, since commands may ask for an index before the idle
    // layout runs.
    RenumberTabs(setPtr);
}

void TabLostSlaveProc(ClientData clientData, Tk_Window tkwin)
{
    auto *tabPtr = static_cast<Tab *>(clientData);
    // A call for a window the tab has already given up must not delete the tab.
    if (tabPtr->tkwin != tkwin) {
        return;
    }
    ForgetTabWindow(tabPtr, false);
    // Uses the argument and not the tab, which may have been freed by the call above.
    if (Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
}

void TabEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *tabPtr = static_cast<Tab *>(clientData);
    if (tabPtr->tkwin == nullptr || Dead(tabPtr)) {
        return;
    }
    Tabset *setPtr = tabPtr->setPtr;
    if (eventPtr->type == DestroyNotify) {
        // The page was destroyed by a script or by Tk, and a tab does not outlive its page.
        ForgetTabWindow(tabPtr, true);
    } else if (eventPtr->type == ConfigureNotify) {
        // Matters just for the docked page on show. PlaceWindow changes its size only when it
        // differs, so the redraw queued here does not go on for ever.
        if (Tk_IsMapped(tabPtr->tkwin) && tabPtr->container == nullptr &&
            setPtr->selectedTab == tabPtr) {
            EventuallyRedrawAll(setPtr);
        }
    }
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

inline int Advance(const Tabset *setPtr, const Tab *tabPtr)
{
    // Distance from the start of one tab to the start of the next. A tab of 80 pixels with gap 1
    // and overlap 20 is followed 61 pixels later.
    return tabPtr->worldWidth + setPtr->gap - setPtr->overlap;
}

/* Positions N tabs from FIRST along the row from 0. */
void PlaceRun(Tabset *setPtr, Tab *first, int n)
{
    // N counts shown tabs: hidden ones are stepped over without using up the count. It has to run
    // after widths changed, because each worldX depends on the widths before it.
    int x = 0;
    Tab *p = first;
    for (int i = 0; i < n && p != nullptr; p = NextTab(p)) {
        if (Hidden(p)) {
            continue;
        }
        p->worldX = x;
        x += Advance(setPtr, p);
        i++;
    }
}

void ShrinkTabs(Tabset *setPtr, Tab *first, int n, int amount)
{
    // Takes AMOUNT pixels off the run in rounds, leaving the "+" tab alone. For 10 pixels and 3
    // tabs the first round takes 3 from each and the second gives the last pixel to the first tab,
    // so they lose 4, 3 and 3.
    while (amount > 0) {
        int count = 0;
        Tab *p = first;
        for (int i = 0; i < n && p != nullptr; p = NextTab(p)) {
            if (Hidden(p)) {
                continue;
            }
            if (p != setPtr->plusTab) {
                count++;
            }
            i++;
        }
        // With no tab that may shrink the loop could never finish, so the rest of AMOUNT is
        // dropped.
        if (count == 0) {
            break;
        }
        int share = std::max(1, amount / count);
        p = first;
        for (int i = 0; i < n && p != nullptr && amount > 0; p = NextTab(p)) {
            if (Hidden(p)) {
                continue;
            }
            if (p != setPtr->plusTab) {
                p->worldWidth -= share;
                amount -= share;
            }
            i++;
        }
    }
    // Widths changed, so the positions of the run are computed again.
    PlaceRun(setPtr, first, n);
}

/* Levels the widest of a tier's variable-width tabs down by SHRINK;
 * returns what could not be taken that way. */
int LevelWidest(std::vector<Tab *> &tabs, int shrink)
{
    // Sorts the caller's vector of pointers, not the chain, so the tabs keep their order on the
    // screen. Being stable, the sort leaves equal widths in chain order and the result is the same
    // at each layout.
    std::stable_sort(tabs.begin(), tabs.end(), [](const Tab *a, const Tab *b) {
        return a->worldWidth > b->worldWidth;
    });
    const int count = static_cast<int>(tabs.size());
    for (int i = 1; i < count && shrink > 0; i++) {
        int w = tabs[i]->worldWidth;
        int d = 0;
        for (int j = 0; j < i; j++) {
            // d is what it costs to bring the i widest tabs down to the width of the next one. The
            // tabs before i are level with each other after the earlier rounds.
            d += tabs[j]->worldWidth - w;
        }
        if (d == 0) {
            continue;
        }
        // For widths 100, 80, 50 and 200 to take: the first tab drops to 80 for 20 pixels, then
        // both drop to 50 for 60, and 120 are returned as not taken.
        if (shrink > d) {
            for (int j = 0; j < i; j++) {
                tabs[j]->worldWidth = w;
            }
            shrink -= d;
            continue;
        }
        do {
            int share = (i == 1) ? shrink : std::max(1, shrink / (i - 1));
            for (int j = 0; j < i && shrink > 0; j++) {
                // A cut stops at the width of the next tab, so the order of widths that the sort
                // made is not turned over.
                int cut = std::min(share, tabs[j]->worldWidth - w);
                tabs[j]->worldWidth -= cut;
                shrink -= cut;
            }
        } while (shrink > 0 &&
                 std::any_of(tabs.begin(), tabs.begin() + i,
                             [w](const Tab *t) { return t->worldWidth > w; }));
        break;
    }
    // Above zero when all tabs have come down to the narrowest width, and the full amount when
    // there is just one tab. The caller spreads the rest evenly with ShrinkTabs.
    return shrink;
}

// Fits each tier to worldWidth after the tiers are known. nTiers must be at least 1, since it
// divides.
void AdjustTabSizes(Tabset *setPtr, int nTabs)
{
    const bool variable = (setPtr->reqTabWidth == TAB_WIDTH_VARIABLE);
    if (!variable) {
        // Rounded up: 10 tabs on 3 tiers give 4 per tier, so the tiers hold 4, 4 and 2. Tabs of
        // equal width are dealt out by count, whereas variable ones keep the tier the caller gave
        // them.
        int perTier = (nTabs + setPtr->nTiers - 1) / setPtr->nTiers;
        int i = 0, x = 0;
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (Hidden(p)) {
                continue;
            }
            int tier = i / perTier + 1;
            if (i % perTier == 0) {
                x = 0;
            }
            p->tier = tier;
            p->worldX = x;
            x += Advance(setPtr, p);
            i++;
        }
        // The last tier is short, like the 2 tabs above. Returning leaves the same width on all
        // tiers; fitting each tier by itself would make those two wider than the rest.
        if (nTabs % perTier != 0) {
            return;
        }
    }
    // Keeps some length free at the end of the row when there is a "+" tab.
    const int reserve = (setPtr->plusTab != nullptr) ? 2 * setPtr->inset2 : 0;
    Tab *p = FirstTab(setPtr);
    while (p != nullptr) {
        while (p != nullptr && Hidden(p)) {
            p = NextTab(p);
        }
        if (p == nullptr) {
            break;
        }
        // Collects one tier: n counts its shown tabs, span is their length, and run holds those
        // whose width may change. The outer loop goes on with the tab at which the tier number
        // changed.
        Tab *first = p;
        int tier = p->tier;
        int n = 0, span = 0;
        std::vector<Tab *> run;
        for (; p != nullptr; p = NextTab(p)) {
            if (Hidden(p)) {
                continue;
            }
            if (p->tier != tier) {
                break;
            }
            n++;
            span += Advance(setPtr, p);
            // The "+" tab counts for the length but keeps its own width.
            if (p != setPtr->plusTab) {
                run.push_back(p);
            }
        }
        // Advance took the overlap off the last tab too, although nothing lies over its end. Two
        // tabs of 80 with gap 1 and overlap 20 give 122, and 142 after this line.
        span += setPtr->overlap;
        int extra = setPtr->worldWidth - reserve - span;
        if (extra < 0) {
            if (variable) {
                // Variable tabs lose width from the widest first, so short labels stay readable as
                // long as possible; only what cannot be taken that way comes off all of them.
                int left = LevelWidest(run, -extra);
                PlaceRun(setPtr, first, n);
                if (left > 0) {
                    ShrinkTabs(setPtr, first, n, left);
                }
            } else {
                ShrinkTabs(setPtr, first, n, -extra);
            }
        } else if (extra > 0 && setPtr->nTiers > 1 && !variable) {
            while (extra > 0 && !run.empty()) {
                // 7 spare pixels over 3 tabs add 2 to each in the first round, and the last pixel
                // goes to the first tab in the second.
                int share = std::max(1, extra / static_cast<int>(run.size()));
                for (Tab *t : run) {
                    if (extra <= 0) {
                        break;
                    }
                    t->worldWidth += share;
                    extra -= share;
                }
            }
            PlaceRun(setPtr, first, n);
        }
    }
}

// The length asked for, as opposed to CurLength, which is the length the window has now.
// ComputeLayout breaks tiers by the request and fits the row to the current length.
inline int ReqLength(const Tabset *setPtr)
{
    return IsVertSide(setPtr) ? Tk_ReqHeight(setPtr->tkwin)
                              : Tk_ReqWidth(setPtr->tkwin);
}

inline int CurLength(const Tabset *setPtr)
{
    return IsVertSide(setPtr) ? Tk_Height(setPtr->tkwin)
                              : Tk_Width(setPtr->tkwin);
}

/* Label sizes of every tab and the page size its window asks for;
 * returns the number of tabs shown. */
int ComputeLabelSizes(Tabset *setPtr)
{
    // Collected anew over all pages. The page area is as large as the largest request, so
    // switching tabs does not resize the widget.
    setPtr->reqPageWidth = setPtr->reqPageHeight = 0;
    int nTabs = 0;
    for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
        // ComputeVisibleTabs decides again after the layout. Until then no tab counts as visible,
        // so a hit test finds none at an outdated place.
        p->flags &= ~TAB_VISIBLE;
        if (Hidden(p)) {
            continue;
        }
        nTabs++;
        if (p->layoutPtr != nullptr) {
            Kez_FreeTextLayout(p->layoutPtr);
            p->layoutPtr = nullptr;
        }
        int tw = 0, th = 0;
        if (p->text != nullptr) {
            Kez_TextStyle ts;
            memset(&ts, 0, sizeof(ts));
            Kez_Ts_SetDrawStyle(&ts, TabFont(p), nullptr, nullptr, 0.0f,
                                TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
            ts.xPad.side1 = ts.xPad.side2 = 2;
            ts.underline = -1;
            p->layoutPtr = Kez_Ts_CreateLayout(p->text, -1, &ts);
            // Makes the size odd, 20 becoming 21, so that the text has a middle pixel. DrawLabel's
            // boxes are made odd in the same way.
            tw = Clamp16(p->layoutPtr->width | 1);
            th = Clamp16(p->layoutPtr->height | 1);
        }
        p->textWidth = static_cast<unsigned short>(tw);
        p->textHeight = static_cast<unsigned short>(th);
        int iw = 0, ih = 0;
        if (p->icon != nullptr) {
            iw = p->icon->width;
            ih = p->icon->height;
        }
        int lw = tw + iw + p->iPadX.side1 + p->iPadX.side2;
        // The 4 pixel gap exists only between two things; ComputeLabelBoxes adds the same gap when
        // it places them.
        if (iw > 0 && tw > 0) {
            lw += 4;
        }
        int lh = std::max(th, ih) + p->iPadY.side1 + p->iPadY.side2;
        if (ButtonShown(p)) {
            // A text of 41 pixels with no icon, padding or button border becomes a label of 61
            // pixels.
            lw += kButtonRoom + 2 * setPtr->closeButton.borderWidth;
            lh = std::max(lh, kButtonMinHeight);
        }
        p->labelWidth = static_cast<unsigned short>(Clamp16(lw));
        p->labelHeight = static_cast<unsigned short>(Clamp16(lh));
        if (p->tkwin != nullptr) {
            int bw = Tk_Changes(p->tkwin)->border_width;
            // An explicit -windowwidth wins over what the window asks for. Border and padding are
            // added in both cases.
            int w = (p->reqWindowWidth > 0) ? p->reqWindowWidth
                                            : Tk_ReqWidth(p->tkwin);
            w += 2 * bw + p->padX.side1 + p->padX.side2;
            int h = (p->reqWindowHeight > 0) ? p->reqWindowHeight
                                             : Tk_ReqHeight(p->tkwin);
            h += 2 * bw + p->padY.side1 + p->padY.side2;
            setPtr->reqPageWidth = std::max(setPtr->reqPageWidth, std::max(w, 1));
            setPtr->reqPageHeight =
                std::max(setPtr->reqPageHeight, std::max(h, 1));
        }
    }
    // The -pagewidth and -pageheight options replace the collected maximum, also when it is
    // larger.
    if (setPtr->reqPageWidth0 > 0) {
        setPtr->reqPageWidth = setPtr->reqPageWidth0;
    }
    if (setPtr->reqPageHeight0 > 0) {
        setPtr->reqPageHeight = setPtr->reqPageHeight0;
    }
    return nTabs;
}

/* World sizes of the tabs from their labels. */
void ComputeWorldSizes(Tabset *setPtr)
{
    // The length runs along the side unless a quarter turn crosses it.
    const bool lengthIsWidth =
        (!IsVertSide(setPtr)) != (setPtr->quadrant == 1 || setPtr->quadrant == 3);
    // Non-variable tabs take both maxima and variable ones take just the greatest height, so that
    // all tabs of a row have the same depth.
    int maxW = 0, maxH = 0;
    for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
        if (!Hidden(p)) {
            maxW = std::max(maxW, static_cast<int>(p->labelWidth));
            maxH = std::max(maxH, static_cast<int>(p->labelHeight));
        }
    }
    // These two turn a label size into a size along the row and one across it. For upright tabs on
    // the top side the length is the label's width; turned by 90 degrees it is the height.
    auto length = [&](int w, int h) { return lengthIsWidth ? w : h; };
    auto depth = [&](int w, int h) { return lengthIsWidth ? h : w; };
    int maxTabWidth = 0, tabHeight = 0;
    // Length added for the two ends. A slanted end rises over the full depth and takes d pixels, a
    // straight one takes inset2: with depth 21, inset2 4 and one slant that is 25.
    auto ends = [&](int d) {
        int s = (setPtr->flags & SLANT_START) ? d : setPtr->inset2;
        int e = (setPtr->flags & SLANT_END) ? d : setPtr->inset2;
        return s + e;
    };
    if (setPtr->reqTabWidth != TAB_WIDTH_VARIABLE) {
        int w = (setPtr->reqTabWidth > 0) ? setPtr->reqTabWidth : maxW;
        int len = length(w, maxH), d = depth(w, maxH);
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (Hidden(p)) {
                continue;
            }
            // In a row of equal tabs the "+" tab keeps to its own label, so it stays small beside
            // long names.
            p->worldWidth = (p == setPtr->plusTab)
                                ? p->labelWidth + ends(d)
                                : len + ends(d);
            p->worldHeight = d;
        }
        maxTabWidth = len + ends(d);
        tabHeight = d;
    } else {
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (Hidden(p)) {
                continue;
            }
            // Length follows the tab's own label, depth the tallest label.
            int len = length(p->labelWidth, maxH);
            int d = depth(p->labelWidth, maxH);
            p->worldWidth = len + ends(d);
            p->worldHeight = d;
            maxTabWidth = std::max(maxTabWidth, p->worldWidth);
            tabHeight = std::max(tabHeight, d);
        }
    }
    setPtr->maxTabWidth = static_cast<unsigned short>(Clamp16(maxTabWidth));
    setPtr->tabHeight = static_cast<unsigned short>(Clamp16(tabHeight));
    // With both ends slanted and a tab height of 21 the overlap is 10 + 10 = 20, as each half is
    // rounded down.
    setPtr->overlap = 0;
    if (setPtr->flags & SLANT_START) {
        setPtr->overlap += setPtr->tabHeight / 2;
    }
    if (setPtr->flags & SLANT_END) {
        setPtr->overlap += setPtr->tabHeight / 2;
    }
}

/* The row fitted to the window's current length, when it has one. */
void FitToWindow(Tabset *setPtr)
{
    // A window that has not been sized yet is 1 pixel long; worldWidth then keeps the value from
    // the layout.
    int len = CurLength(setPtr) - 2 * setPtr->inset;
    if (len > 1) {
        setPtr->worldWidth = len - (setPtr->inset2 + setPtr->xSelectPad);
    }
}

// Computes all world positions and the depth of the tab area from the options, labels and pages.
// The results are reset first because the function leaves early when no tab is shown or -notabs is
// set. It draws nothing and does not ask for a size; DisplayTabset calls ComputeGeometry next.
void ComputeLayout(Tabset *setPtr)
{
    setPtr->nTiers = 0;
    setPtr->worldWidth = 1;
    setPtr->naturalWidth = 1;
    setPtr->tabAreaDepth = setPtr->outerBorderWidth;
    setPtr->flags &= ~SCROLLING;
    // Also makes good the outdated indices that MoveOp leaves behind.
    RenumberTabs(setPtr);
    int nTabs = ComputeLabelSizes(setPtr);
    ComputeWorldSizes(setPtr);
    if (nTabs == 0) {
        return;
    }
    // Picks a selection when there is none, as after adding the first tab. It is assigned
    // directly: no page has to be unmapped and the tiers are not known yet.
    if (setPtr->selectedTab == nullptr) {
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (Selectable(p)) {
                setPtr->selectedTab = p;
                break;
            }
        }
    }
    if (setPtr->startTab == nullptr) {
        setPtr->startTab = setPtr->selectedTab;
    }
    if (setPtr->focusTab == nullptr) {
        SetFocusTab(setPtr, setPtr->selectedTab);
    }
    // The selection and the page size have been settled already, so the page can be shown without
    // any row of tabs.
    if (setPtr->flags & NO_TABS) {
        setPtr->nVisible = 0;
        setPtr->tabAreaDepth = setPtr->outerBorderWidth;
        return;
    }
    // The size asked of the window must not follow from the size it got,
    // or fitting the row to the window would shrink it at every round.
    {
        int total = 0;
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (!Hidden(p)) {
                total += Advance(setPtr, p);
            }
        }
        // Three tabs of 80 with gap 1, no slants and both pads at 4 add up to 243; less the last
        // gap and with the ends the natural width is 250.
        const int ends = setPtr->overlap + setPtr->xSelectPad + setPtr->inset2;
        int natural = total - setPtr->gap + ends;
        // With several tiers the row need be only about a tier's share long. The widest tab is
        // added before dividing because a tab cannot be split between tiers.
        if (setPtr->reqTiers > 1) {
            natural = std::min(natural,
                               (setPtr->maxTabWidth + total) / setPtr->reqTiers +
                                   ends);
        }
        setPtr->naturalWidth = std::max(natural, 1);
    }
    int avail;
    // Rows are broken by the length the window asked for, so the division does not change while
    // the user resizes the window.
    if (!IsVertSide(setPtr)) {
        avail = ReqLength(setPtr) - 2 * setPtr->inset - setPtr->xSelectPad -
                setPtr->inset2;
    } else {
        avail = ReqLength(setPtr) - 2 * (setPtr->inset2 + setPtr->xSelectPad);
    }
    bool oneTier = true;
    if (setPtr->reqTiers == 1) {
        int x = 0;
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (Hidden(p)) {
                continue;
            }
            p->tier = 1;
            p->worldY = 0;
            p->worldX = x;
            x += Advance(setPtr, p);
        }
        // The last tab's overlap is added back and its gap removed, as neither applies after the
        // end of the row.
        setPtr->worldWidth = x + setPtr->overlap - setPtr->gap +
                             setPtr->xSelectPad + setPtr->inset2;
        setPtr->nTiers = 1;
        setPtr->flags |= SCROLLING;
        // Without -scrolltabs the row is squeezed or left to fit the window; with it the tabs keep
        // their widths and the excess is reached by scrolling.
        if (!(setPtr->flags & SCROLL_TABS)) {
            FitToWindow(setPtr);
            AdjustTabSizes(setPtr, nTabs);
        }
    } else {
        int x = 0, tier = 1, total = 0;
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (Hidden(p)) {
                continue;
            }
            // First attempt: fill each tier up to the available length and start another when the
            // next tab does not fit.
            if (x + p->worldWidth > avail) {
                tier++;
                x = 0;
            }
            p->worldX = x;
            p->tier = tier;
            x += Advance(setPtr, p);
            total += Advance(setPtr, p);
        }
        // The tabs fit on no more tiers than asked for, so the division just made is used.
        if (tier <= setPtr->reqTiers) {
            setPtr->nTiers = tier;
        } else {
            // Too many tiers came out, so the tabs are dealt again by an even share. With 1000
            // pixels of tabs, the widest 100, and 3 tiers the limit is 366; a tier ends with the
            // tab that passes it.
            int limit = (setPtr->maxTabWidth + total) / setPtr->reqTiers;
            x = 0;
            tier = 1;
            for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
                if (Hidden(p)) {
                    continue;
                }
                p->worldX = x;
                p->tier = tier;
                x += Advance(setPtr, p);
                if (x > limit) {
                    tier++;
                    // A tier may run past the limit by part of a tab, so the row length grows to
                    // the longest one.
                    avail = std::max(avail, x);
                    x = 0;
                }
            }
            setPtr->nTiers = tier;
            setPtr->flags |= SCROLLING;
        }
        setPtr->worldWidth = std::max(avail, 1);
        if (setPtr->nTiers > 1) {
            AdjustTabSizes(setPtr, nTabs);
        }
        if ((setPtr->flags & SCROLL_TABS) && (setPtr->flags & SCROLLING)) {
            setPtr->worldWidth +=
                setPtr->inset2 + setPtr->xSelectPad + setPtr->overlap;
        } else {
            FitToWindow(setPtr);
        }
        // Gives a first worldY from the tier numbers; RotateTiers below replaces it when there is
        // a selected tab.
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            p->worldY = (setPtr->nTiers - p->tier) * setPtr->tabHeight;
        }
        // The layout numbers tiers from the start of the chain. This brings the selected tab's
        // tier back to the page, as it was before the layout.
        if (setPtr->selectedTab != nullptr) {
            RotateTiers(setPtr, setPtr->selectedTab);
        }
        if (setPtr->nTiers > 1) {
            // Tiers stand on each other without room for a raised tab, so ySelectPad is missing
            // here and appears in the one-tier case below.
            setPtr->tabAreaDepth = setPtr->inset +
                                   setPtr->nTiers * setPtr->tabHeight +
                                   setPtr->inset2;
            oneTier = false;
        }
    }
    if (oneTier) {
        setPtr->tabAreaDepth = setPtr->inset + setPtr->inset2 +
                               setPtr->ySelectPad + setPtr->tabHeight;
    }
    setPtr->worldWidth = std::max(setPtr->worldWidth, 1);
    for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
        if (Hidden(p)) {
            continue;
        }
        // All tabs are drawn with the common tabHeight, and on the vertical sides width and height
        // change places.
        if (!IsVertSide(setPtr)) {
            p->screenWidth = p->worldWidth;
            p->screenHeight = setPtr->tabHeight;
        } else {
            p->screenWidth = setPtr->tabHeight;
            p->screenHeight = p->worldWidth;
        }
    }
}

// Asks the parent's geometry manager for the size that page and tabs need. Each direction takes
// the option first, then the page, and along the row naturalWidth when neither is given.
void ComputeGeometry(Tabset *setPtr)
{
    if (setPtr->reqWidth > 0 && setPtr->reqHeight > 0) {
        return;
    }
    int w, h;
    // What is added across the row: the tab area on one side, the folder border on the other, and
    // the rim.
    const int extra = setPtr->inset2 + setPtr->tabAreaDepth + 2 * setPtr->inset;
    if (!IsVertSide(setPtr)) {
        w = (setPtr->reqWidth > 0)       ? setPtr->reqWidth
            : (setPtr->reqPageWidth > 0) ? setPtr->reqPageWidth
                                         : setPtr->naturalWidth;
        w += 2 * setPtr->inset;
        h = (setPtr->reqHeight > 0)       ? setPtr->reqHeight
            : (setPtr->reqPageHeight > 0) ? setPtr->reqPageHeight
                                          : 0;
        h += extra;
    } else {
        w = (setPtr->reqWidth > 0)       ? setPtr->reqWidth
            : (setPtr->reqPageWidth > 0) ? setPtr->reqPageWidth
                                         : 0;
        w += extra;
        h = (setPtr->reqHeight > 0)       ? setPtr->reqHeight
            : (setPtr->reqPageHeight > 0) ? setPtr->reqPageHeight
                                          : setPtr->naturalWidth;
        h += 2 * setPtr->inset;
    }
    // Windows are limited to 16-bit sides.
    w = std::clamp(w, 1, 32767);
    h = std::clamp(h, 1, 32767);
    // Only a changed request is sent. A request can lead to a ConfigureNotify, which queues a new
    // layout, which comes back here.
    if (w != Tk_ReqWidth(setPtr->tkwin) || h != Tk_ReqHeight(setPtr->tkwin)) {
        Tk_GeometryRequest(setPtr->tkwin, w, h);
    }
}

// Length of the row that can be seen. It can be zero or negative in a very small window.
inline int ViewLength(const Tabset *setPtr)
{
    return CurLength(setPtr) - 2 * setPtr->inset;
}

/* World point (a along the row, b across) to window coordinates. */
void WorldToWindow(const Tabset *setPtr, int a, int b, int *xPtr, int *yPtr)
{
    // The right and bottom sides are mirrored: with a window 300 wide, depth 10 on the right side
    // becomes x = 290. A box mapped by its outer edge must therefore be moved back by its own
    // depth to get its left or top edge.
    switch (setPtr->side) {
    case KEZ_SIDE_LEFT:
        *xPtr = b, *yPtr = a;
        break;
    case KEZ_SIDE_RIGHT:
        *xPtr = Tk_Width(setPtr->tkwin) - b, *yPtr = a;
        break;
    case KEZ_SIDE_BOTTOM:
        *xPtr = a, *yPtr = Tk_Height(setPtr->tkwin) - b;
        break;
    default:
        *xPtr = a, *yPtr = b;
        break;
    }
}

// Adjusts the scroll offset and gives each shown tab its window position. It must run after
// ComputeLayout, whose worldWidth limits the scrolling, and again after each change of
// scrollOffset.
void ComputeVisibleTabs(Tabset *setPtr)
{
    int v = ViewLength(setPtr);
    setPtr->scrollOffset = Kez_AdjustViewport(setPtr->scrollOffset,
                                              setPtr->worldWidth, v,
                                              setPtr->scrollUnits,
                                              KEZ_SCROLL_MODE_HIERBOX);
    int nVisible = 0;
    const int off = setPtr->scrollOffset;
    for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
        if (Hidden(p)) {
            continue;
        }
        bool visible = true;
        // The bounds are widened by the outer and select pads, because a selected tab is drawn
        // wider than its world box and would vanish while part of it still shows.
        if (setPtr->flags & SCROLLING) {
            visible = p->worldX < v + off + 2 * setPtr->outerPad &&
                      off - (setPtr->outerPad + setPtr->xSelectPad) <=
                          p->worldX + p->worldWidth;
        }
        if (!visible) {
            p->flags &= ~TAB_VISIBLE;
            // No hit test or drawing should find an old position, so the tab is parked outside the
            // window.
            p->screenX = p->screenY = -1000;
            continue;
        }
        p->flags |= TAB_VISIBLE;
        nVisible++;
        // DrawLabel and FolderMapper repeat this sum; a change here has to be made there too, or
        // pointer hits and drawing would part.
        int a = setPtr->inset + setPtr->xSelectPad - off + p->worldX;
        int b = setPtr->inset + p->worldY + SelectPadY1(setPtr);
        switch (setPtr->side) {
        case KEZ_SIDE_LEFT:
            p->screenX = b, p->screenY = a;
            break;
        case KEZ_SIDE_RIGHT:
            // screenX is the left edge, so after mirroring the tab's depth is subtracted as well.
            p->screenX = Tk_Width(setPtr->tkwin) - b - setPtr->tabHeight;
            p->screenY = a;
            break;
        case KEZ_SIDE_BOTTOM:
            p->screenX = a;
            p->screenY = Tk_Height(setPtr->tkwin) - b - setPtr->tabHeight;
            break;
        default:
            p->screenX = a, p->screenY = b;
            break;
        }
    }
    setPtr->nVisible = nVisible;
}

/* Tells the scroll bar; its command may destroy the widget. */
void UpdateScrollbar(Tabset *setPtr)
{
    if (setPtr->scrollCmdObjPtr == nullptr) {
        return;
    }
    // The range reported is the offset and the offset plus the view length, out of worldWidth.
    int v = ViewLength(setPtr);
    Kez_UpdateScrollbar(setPtr->interp, setPtr->scrollCmdObjPtr,
                        setPtr->scrollOffset, setPtr->scrollOffset + v,
                        setPtr->worldWidth);
}

struct Rect {
    int x, y, width, height;
};

// Where a page belongs, either in the tabset or in its tear-off container. The tab must have a
// window, as its border width and requested size are read.
Rect GetWindowRectangle(Tab *tabPtr, Tk_Window parent, bool tearoff)
{
    Tabset *setPtr = tabPtr->setPtr;
    const int pad = setPtr->inset + setPtr->inset2;
    const int W = Tk_Width(parent), H = Tk_Height(parent);
    const int depth = setPtr->tabAreaDepth;
    Rect r;
    if (tearoff) {
        // A container has no row of tabs but keeps room for the single tab drawn on its top edge.
        // AdoptWindowProc computes the same corner and must stay in step.
        int top = setPtr->outerPad + pad + 5 + SelectPadY1(setPtr);
        r = {pad, top, W - 2 * pad, H - (pad + top)};
    } else {
        // The side with the tabs loses tabAreaDepth; the other three lose just rim and folder
        // border.
        switch (setPtr->side) {
        case KEZ_SIDE_LEFT:
            r = {depth, pad, W - (depth + pad), H - 2 * pad};
            break;
        case KEZ_SIDE_RIGHT:
            r = {pad, pad, W - (depth + pad), H - 2 * pad};
            break;
        case KEZ_SIDE_BOTTOM:
            r = {pad, pad, W - 2 * pad, H - (pad + depth)};
            break;
        default:
            r = {pad, depth, W - 2 * pad, H - (pad + depth)};
            break;
        }
    }
    // At least 1, since a window cannot have a zero or negative size however small the tabset
    // gets.
    int cavityW = std::max(1, r.width - (tabPtr->padX.side1 + tabPtr->padX.side2));
    int cavityH = std::max(1, r.height - (tabPtr->padY.side1 + tabPtr->padY.side2));
    Tk_Window tkwin = tabPtr->tkwin;
    int bw = Tk_Changes(tkwin)->border_width;
    int wantW = std::max(1, ((tabPtr->reqWindowWidth > 0) ? tabPtr->reqWindowWidth
                                                          : Tk_ReqWidth(tkwin)) +
                                2 * bw + tabPtr->padX.side1 + tabPtr->padX.side2);
    int wantH = std::max(1, ((tabPtr->reqWindowHeight > 0) ? tabPtr->reqWindowHeight
                                                           : Tk_ReqHeight(tkwin)) +
                                2 * bw + tabPtr->padY.side1 + tabPtr->padY.side2);
    int slackX = 0, slackY = 0, w, h;
    // The page takes the whole cavity when it is too small for the request, when torn off, or with
    // -fill. Otherwise it keeps its size and the rest is slack: 200 pixels for a page wanting 120
    // leave 80 for the anchor to divide.
    if (cavityW < wantW || tearoff || (tabPtr->fill & KEZ_FILL_X)) {
        w = cavityW;
    } else {
        w = wantW;
        slackX = cavityW - wantW;
    }
    if (cavityH < wantH || tearoff || (tabPtr->fill & KEZ_FILL_Y)) {
        h = cavityH;
    } else {
        h = wantH;
        slackY = cavityH - wantH;
    }
    int dx, dy;
    KezAnchorOffset(tabPtr->anchor, slackX, slackY, &dx, &dy);
    return {r.x + tabPtr->padX.side1 + dx, r.y + tabPtr->padY.side1 + dy, w, h};
}

/*
 * Moves the tab's page to the rectangle and maps it.  Tk runs the page's
 * <Configure> and <Map> bindings at once, and they may destroy the page,
 * the tab or the widget: the tab is held and nothing is touched after it
 * or its page went.
 */
void PlaceWindow(Tab *tabPtr, const Rect &r)
{
    Tk_Window tkwin = tabPtr->tkwin;
    Hold hold(tabPtr);
    // Moving a window to the place it has would still produce events in its handlers. Skipping
    // that ends the round of redraw, configure and redraw again.
    if (r.x != Tk_X(tkwin) || r.y != Tk_Y(tkwin) ||
        r.width != Tk_Width(tkwin) || r.height != Tk_Height(tkwin)) {
        Tk_MoveResizeWindow(tkwin, r.x, r.y, r.width, r.height);
        // A binding may also have given the tab a different page, so the window is compared as
        // well as the flag.
        if (Dead(tabPtr) || tabPtr->tkwin != tkwin) {
            return;
        }
    }
    if (!Tk_IsMapped(tkwin)) {
        Tk_MapWindow(tkwin);
    }
}

void PlaceSelectedWindow(Tabset *setPtr)
{
    Tab *tabPtr = setPtr->selectedTab;
    // A torn-off page is placed by DisplayTearoff in its container, not here.
    if (tabPtr == nullptr || tabPtr->tkwin == nullptr ||
        tabPtr->container != nullptr) {
        return;
    }
    PlaceWindow(tabPtr, GetWindowRectangle(tabPtr, setPtr->tkwin, false));
}

ClientData PickTabProc(ClientData clientData, int x, int y,
                       ClientData *contextPtr)
{
    auto *setPtr = static_cast<Tabset *>(clientData);
    // Callers inside the widget pass null when they want just the tab; the binding table passes a
    // place for the context.
    if (contextPtr != nullptr) {
        *contextPtr = reinterpret_cast<ClientData>(PICK_TAB);
    }
    if (Gone(setPtr)) {
        return nullptr;
    }
    Tab *sel = setPtr->selectedTab;
    // The perforation is tested first. Its strip lies at the foot of the selected tab and the loop
    // below would report it as the plain tab. It exists only for a docked page with -tearoff on.
    if ((setPtr->flags & TEAROFF) && sel != nullptr && sel->tkwin != nullptr &&
        sel->container == nullptr) {
        // Centre line of the strip measured from the tab side. The hit zone reaches 4 pixels to
        // each side of it.
        int depth = setPtr->inset + sel->worldY + sel->worldHeight + 4 +
                    SelectPadY1(setPtr);
        int start = setPtr->inset + setPtr->xSelectPad + sel->worldX -
                    setPtr->scrollOffset - 2;
        bool hit = false;
        switch (setPtr->side) {
        case KEZ_SIDE_BOTTOM:
            // Mirrors the line for the bottom side and then shares the test with the top side, as
            // right does with the default below.
            depth = Tk_Height(setPtr->tkwin) - depth;
            [[fallthrough]];
        case KEZ_SIDE_TOP:
            hit = y >= depth - 4 && y < depth + 4 && x >= start &&
                  x < start + sel->screenWidth;
            break;
        case KEZ_SIDE_RIGHT:
            depth = Tk_Width(setPtr->tkwin) - depth;
            [[fallthrough]];
        default:
            hit = x >= depth - 4 && x < depth + 4 && y >= start &&
                  y < start + sel->screenHeight;
            break;
        }
        if (hit) {
            if (contextPtr != nullptr) {
                *contextPtr = reinterpret_cast<ClientData>(PICK_PERFORATION);
            }
            return sel;
        }
    }
    // The point is moved by the length of a tab's start instead of moving each tab's box; for a
    // slanted start that is the whole tab height.
    int reduce = (setPtr->flags & SLANT_START) ? setPtr->tabHeight
                                               : setPtr->inset2;
    if (IsVertSide(setPtr)) {
        y -= reduce;
    } else {
        x -= reduce;
    }
    for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
        if (Hidden(p) || !(p->flags & TAB_VISIBLE)) {
            continue;
        }
        // The box reaches past the tab's lower edge by ySelectPad + 4 pixels, so there is no dead
        // strip between tab and page.
        if (p->screenX <= x && x <= p->screenX + p->screenWidth &&
            p->screenY <= y &&
            y < p->screenY + p->screenHeight + setPtr->ySelectPad + 4) {
            if (ButtonShown(p)) {
                // The button box is relative to the label origin. The x or y taken off above has
                // already removed the tab's start, so the two agree.
                int bx = x - p->screenX, by = y - p->screenY;
                if (bx >= p->buttonX && bx < p->buttonX + p->buttonWidth &&
                    by >= p->buttonY && by < p->buttonY + p->buttonHeight &&
                    contextPtr != nullptr) {
                    *contextPtr = reinterpret_cast<ClientData>(PICK_BUTTON);
                }
            }
            // The first match in chain order wins where slanted tabs overlap.
            return p;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

/* Maps world points of the folder outline into the drawable. */
struct FolderMapper {
    const Tabset *setPtr;
    int s1;

    // Shifts a world point by scroll offset and rim, mirrors it for the side and adds the pixmap
    // origin.
    XPoint operator()(int x, int y) const
    {
        int a = x - setPtr->scrollOffset + setPtr->xSelectPad + setPtr->inset;
        int b = y + setPtr->inset + s1;
        int wx, wy;
        WorldToWindow(setPtr, a, b, &wx, &wy);
        XPoint pt;
        // XPoint holds shorts. A far scrolled tab would wrap to the opposite side without the
        // clamp.
        pt.x = static_cast<short>(std::clamp(wx + setPtr->xOrigin, -32768, 32767));
        pt.y = static_cast<short>(std::clamp(wy + setPtr->yOrigin, -32768, 32767));
        return pt;
    }
};

void FillFolder(Tabset *setPtr, Drawable drawable, Kez_Bg bg, XPoint *points,
                int n)
{
    int bw = setPtr->borderWidth;
    int relief = setPtr->relief;
    // The mapping mirrors the outline on these sides.
    if (setPtr->side == KEZ_SIDE_TOP || setPtr->side == KEZ_SIDE_RIGHT) {
        bw = -bw;
        if (relief == TK_RELIEF_RAISED) {
            relief = TK_RELIEF_SUNKEN;
        } else if (relief == TK_RELIEF_SUNKEN) {
            relief = TK_RELIEF_RAISED;
        }
    }
    Kez_Bg_FillPolygon(setPtr->tkwin, drawable, bg, points, n, bw, relief);
}

// Builds the outline in world coordinates and maps it at the end, so a single set of cases serves
// all four sides. An unselected tab is a closed shape of its own; the selected one is joined with
// the frame around the page.
void DrawFolder(Tabset *setPtr, Tab *tabPtr, Drawable drawable)
{
    const int s1 = SelectPadY1(setPtr);
    const int c = setPtr->corner, h = setPtr->tabHeight, p = setPtr->xSelectPad;
    const int D = IsVertSide(setPtr) ? Tk_Width(setPtr->tkwin)
                                     : Tk_Height(setPtr->tkwin);
    const int V = ViewLength(setPtr);
    // L and R are the world positions of the view's two edges, so the page frame stays in place
    // while the tabs scroll.
    const int L = setPtr->scrollOffset - p, R = L + V;
    // With one tier, a tab height of 21 and inset2 of 4, Q is 25, P is 22 and K is 26: the page's
    // upper edge starts just below the tabs and K lies past the folder border. B is the far edge
    // of the page.
    const int Q = setPtr->tabAreaDepth - s1 - setPtr->inset;
    int P = Q + 1 - setPtr->inset2, K = Q + 1;
    const int B = std::max(D - 2 * setPtr->inset - s1, Q + 1);
    const bool selected = (tabPtr == setPtr->selectedTab);
    // The selected tab rises by ySelectPad above the others.
    int T = tabPtr->worldY - (selected ? setPtr->ySelectPad : 0);
    int Tb = tabPtr->worldY + tabPtr->worldHeight;
    // No page asks for any height, so the tabs are stretched down to the far edge instead of
    // ending at a page frame.
    if (setPtr->reqPageHeight == 0) {
        P = Q;
        K = B;
        Tb = B - c;
    }
    const bool sStart = (setPtr->flags & SLANT_START) != 0;
    const bool sEnd = (setPtr->flags & SLANT_END) != 0;
    std::vector<std::pair<int, int>> pts;
    auto add = [&pts](int x, int y) { pts.emplace_back(x, y); };
    if (!selected) {
        int x0 = tabPtr->worldX, x1 = tabPtr->worldX + tabPtr->worldWidth;
        add(x0, K);
        // A slanted end runs over h pixels in x while it rises to the top; a straight end just has
        // its corner cut by c pixels.
        if (sStart) {
            add(x0, Tb), add(x0 + h, T);
        } else {
            add(x0, T + c), add(x0 + c, T);
        }
        if (sEnd) {
            add(x1 - h, T), add(x1, Tb);
        } else {
            add(x1 - c, T), add(x1, T + c);
        }
        add(x1, K);
        // The selected tab is scrolled out of view, so only the frame of its page is drawn, with
        // no opening for a tab.
        add(x0, K);
    } else if (!(tabPtr->flags & TAB_VISIBLE)) {
        add(L, P + c), add(L + c, P), add(R - c, P), add(R, P + c);
        add(R, B), add(L, B), add(L, P + c);
    } else {
        // The selected tab is wider by the select pad at both ends and so covers the edges of its
        // neighbours.
        const int X0 = tabPtr->worldX - p;
        const int X1 = tabPtr->worldX + tabPtr->worldWidth + p;
        auto S = [&]() {
            if (sStart) {
                // The selected tab is higher by s1, so its slant runs that much further and keeps
                // the same slope.
                add(X0, Tb), add(X0 + h + s1, T);
            } else {
                add(X0, T + c), add(X0 + c, T);
            }
        };
        auto E = [&]() {
            if (sEnd) {
                add(X1 - h - s1, T), add(X1, Tb);
            } else {
                add(X1 - c, T), add(X1, T + c);
            }
        };
        auto leftCorner = [&]() {
            // The tab reaches into the corner of the frame, so the cut corner is left out there; a
            // bevel would stick out beside the tab.
            if (X0 < L + c) {
                add(L, P);
            } else {
                add(L, P + c), add(L + c, P);
            }
        };
        auto rightCorner = [&]() {
            if (X1 > R - c) {
                add(R, P + c);
            } else {
                add(R - c, P), add(R, P + c);
            }
        };
        // Shapes the end of a tab that goes beyond the view, where there is no page edge for it to
        // join.
        auto cutStart = [&]() {
            if (!sStart) {
                add(X0 + c, K), add(X0, K - c);
            } else {
                add(X0, K);
            }
        };
        auto cutEnd = [&]() {
            if (!sEnd) {
                add(X1, K - c), add(X1 - c, K);
            } else {
                add(X1, K);
            }
        };
        // Four cases follow, by which ends of the tab stick out of the view. In each the points go
        // once round tab and page and return to the first one.
        const bool cutL = X0 < L, cutR = X1 > R;
        if (!cutL && !cutR) {
            leftCorner();
            if (!sStart) {
                add(X0, P);
            }
            S(), E();
            if (!sEnd) {
                add(X1, P);
            }
            rightCorner();
            add(R, B), add(L, B);
            add(pts.front().first, pts.front().second);
        } else if (cutL && !cutR) {
            add(L, K);
            cutStart();
            S(), E();
            add(X1, P);
            rightCorner();
            add(R, B), add(L, B), add(L, K);
        } else if (!cutL && cutR) {
            add(R, K), add(R, B), add(L, B);
            leftCorner();
            add(X0, P);
            S(), E();
            cutEnd();
            add(R, K);
        } else {
            add(L, K);
            cutStart();
            S(), E();
            cutEnd();
            add(R, K), add(R, B), add(L, B), add(L, K);
        }
    }
    FolderMapper map = {setPtr, s1};
    std::vector<XPoint> xpts;
    xpts.reserve(pts.size());
    // Mapping comes last, when the outline is complete; on the mirrored sides it reverses the
    // direction of the outline, which FillFolder makes up for.
    for (const auto &pt : pts) {
        xpts.push_back(map(pt.first, pt.second));
    }
    FillFolder(setPtr, drawable, DrawBg(tabPtr), xpts.data(),
               static_cast<int>(xpts.size()));
}

/* Stores a box of the label frame turned for quarter rotations. */
void TurnBox(int quadrant, int Wb, int Hb, int x, int y, int w, int h,
             short *bx, short *by, short *bw, short *bh)
{
    auto s16 = [](int v) {
        return static_cast<short>(std::clamp(v, -32768, 32767));
    };
    // A quarter turn exchanges the sides. In a 60 by 20 frame the box at 5, 2 of size 10 by 16
    // goes to 2, 45 with size 16 by 10 in quadrant 1, and to 2, 5 with the same size in quadrant
    // 3. Quadrants 0 and 2 keep the box.
    if (quadrant == 1) {
        *bx = s16(y), *by = s16(Wb - w - x), *bw = s16(h), *bh = s16(w);
    } else if (quadrant == 3) {
        *bx = s16(Hb - y - h), *by = s16(x), *bw = s16(h), *bh = s16(w);
    } else {
        *bx = s16(x), *by = s16(y), *bw = s16(w), *bh = s16(h);
    }
}

// Lays out button, icon and text in an upright frame and turns each box into place. The result
// depends on whether the tab is selected, so it is computed at each drawing of the label and not
// in the layout pass.
void ComputeLabelBoxes(Tabset *setPtr, Tab *tabPtr)
{
    const bool selected = (tabPtr == setPtr->selectedTab);
    const int p = setPtr->xSelectPad;
    const int h = setPtr->tabHeight;
    int startEnd = (setPtr->flags & SLANT_START) ? h : setPtr->inset2;
    int endEnd = (setPtr->flags & SLANT_END) ? h : setPtr->inset2;
    // Length left for the label between the two ends of the tab; the selected tab has the select
    // pad in addition.
    int l = tabPtr->worldWidth - startEnd - endEnd + (selected ? p : 0);
    if (!IsVertSide(setPtr)) {
        l += setPtr->inset2 - 4;
    }
    int d = h + setPtr->inset2;
    const bool q02 = (setPtr->quadrant == 0 || setPtr->quadrant == 2);
    int Wb, Hb;
    // The upright frame is as wide as the tab is long when row direction and quarter turn agree.
    // For a vertical row, or a label turned by 90 degrees, length and depth change places; with
    // both they are back again.
    if ((!IsVertSide(setPtr)) == q02) {
        Wb = l, Hb = d;
    } else {
        Wb = d, Hb = l;
    }
    // The tab was squeezed below the length of its ends, and the boxes from an earlier pass are
    // left alone.
    if (Wb < 0 || Hb < 0) {
        return;
    }
    tabPtr->labelBoxWidth = static_cast<unsigned short>(Clamp16(Wb));
    tabPtr->labelBoxHeight = static_cast<unsigned short>(Clamp16(Hb));
    const int q = selected ? p / 2 : 0;
    const int bbw = setPtr->closeButton.borderWidth;
    int space = Wb;
    int bw = 0;
    if (ButtonShown(tabPtr)) {
        // The button sits at the end of the label, centred across it, and shrinks when the frame
        // is smaller than 16 pixels.
        int bx = Wb - kButtonSize - bbw + (q02 ? 2 * q : 0);
        int by = (Hb > kButtonSize) ? (Hb - kButtonSize) / 2 : 0;
        bw = (Wb < kButtonSize) ? Wb : kButtonSize;
        int bh = (Hb <= kButtonSize) ? Hb : kButtonSize;
        TurnBox(setPtr->quadrant, Wb, Hb, bx, by, bw, bh, &tabPtr->buttonX,
                &tabPtr->buttonY, &tabPtr->buttonWidth, &tabPtr->buttonHeight);
        // What remains for icon and text. It can be negative, which is why the icon width and,
        // further down, the text width are limited to zero or more.
        space = Wb - 2 * bbw - bw;
    }
    int iw = 0, ih = 0;
    if (tabPtr->icon != nullptr) {
        iw = std::min(static_cast<int>(tabPtr->icon->width), std::max(space, 0));
        ih = std::min(static_cast<int>(tabPtr->icon->height), Hb);
    }
    int w = tabPtr->labelWidth;
    if (ButtonShown(tabPtr)) {
        // Takes away glyph and borders but not the 4 extra pixels of kButtonRoom, which stay as a
        // gap beside the button.
        w -= kButtonSize + 2 * bbw;
    }
    int o = 0;
    // Justification applies only when the label is shorter than its room; a squeezed label starts
    // at 0.
    if (w < space) {
        if (setPtr->justify == TK_JUSTIFY_CENTER) {
            o = (space - w) / 2;
        } else if (setPtr->justify == TK_JUSTIFY_RIGHT) {
            o = space - w;
        }
    }
    int tw = 0, th = 0;
    if (tabPtr->text != nullptr) {
        // The text is cut to the room there is, while the icon keeps its width as long as it fits.
        tw = std::min(static_cast<int>(tabPtr->textWidth), space - o);
        th = tabPtr->textHeight;
    }
    int ix = 0, iy = 0, tx = 0, ty = 0;
    const bool both = (tw > 0 && iw > 0);
    if (setPtr->iconPosition == KEZ_SIDE_LEFT) {
        ix = o;
        iy = (Hb > ih) ? (Hb - ih) / 2 : 0;
        tx = o + iw + (both ? 4 : 0);
        ty = (Hb > th) ? (Hb - th) / 2 : 0;
        // The icon and the gap before the text take their part, so the text is cut once more.
        tw = std::min(tw, space - tx);
    } else if (setPtr->iconPosition == KEZ_SIDE_RIGHT) {
        tx = o;
        ty = (Hb > th) ? (Hb - th) / 2 : 0;
        ix = space - iw + (both ? 4 : 0);
        iy = (Hb > ih) ? (Hb - ih) / 2 : 0;
    }
    tw = std::max(tw, 0);
    TurnBox(setPtr->quadrant, Wb, Hb, ix, iy, iw, ih, &tabPtr->iconX,
            &tabPtr->iconY, &tabPtr->iconWidth, &tabPtr->iconHeight);
    TurnBox(setPtr->quadrant, Wb, Hb, tx, ty, tw | 1, th | 1, &tabPtr->textX,
            &tabPtr->textY, &tabPtr->textBoxWidth, &tabPtr->textBoxHeight);
    // The focus box surrounds the text by 2 pixels and is turned together with it.
    TurnBox(setPtr->quadrant, Wb, Hb, tx - 2, ty - 2, tw | 1, (th | 1) + 2,
            &tabPtr->focusX, &tabPtr->focusY, &tabPtr->focusWidth,
            &tabPtr->focusHeight);
}

/* Paints a picture through the widget's painter, made on first use. */
void PaintPicture(Tabset *setPtr, Drawable drawable, Kez_Picture picture,
                  int x, int y, int w, int h, bool blend)
{
    if (setPtr->painter == nullptr) {
        setPtr->painter = Kez_GetPainter(setPtr->tkwin, 1.0f);
    }
    // Without a painter, or with an empty area, the picture is left out and the rest of the tab is
    // still drawn.
    if (setPtr->painter == nullptr || w <= 0 || h <= 0) {
        return;
    }
    if (blend) {
        Kez_PaintPictureWithBlend(setPtr->painter, drawable, picture, 0, 0, w,
                                  h, x, y, 0);
    } else {
        Kez_PaintPicture(setPtr->painter, drawable, picture, 0, 0, w, h, x, y,
                         0);
    }
}

// The picture is painted new at each call, turned if the labels are, and freed before returning. X
// and Y are the label origin to which the button box is added.
void DrawCloseButton(Tabset *setPtr, Tab *tabPtr, Drawable drawable, int x,
                     int y)
{
    const ButtonStyle &bs = setPtr->closeButton;
    const bool active = (tabPtr == setPtr->activeButtonTab);
    int w = kButtonSize, h = kButtonSize;
    const double given[2] = {static_cast<double>(w), static_cast<double>(h)};
    if (Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_GIVEN, nullptr, given, &w,
                             &h) != TCL_OK) {
        return;
    }
    Kez_Picture picture =
        Kez_PaintDelete(w, h, nullptr, active ? bs.activeBg : bs.normalBg,
                        active ? bs.activeFg : bs.normalFg, active);
    if (picture == nullptr) {
        return;
    }
    if (setPtr->angle != 0.0f) {
        const double angle = setPtr->angle;
        Kez_Picture rotated = nullptr;
        int rw, rh;
        if (Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_ROTATE, picture,
                                 &angle, &rw, &rh) == TCL_OK) {
            rotated = Kez_RotatePicture(picture, setPtr->angle);
        }
        // The unturned picture is freed whether or not the rotation worked; from here on picture
        // owns the turned one.
        Kez_FreePicture(picture);
        if (rotated == nullptr) {
            return;
        }
        picture = rotated;
    }
    int pw, ph;
    Kez_SizeOfPicture(picture, &pw, &ph);
    PaintPicture(setPtr, drawable, picture, x + tabPtr->buttonX,
                 y + tabPtr->buttonY, std::min(pw, int(tabPtr->buttonWidth)),
                 std::min(ph, int(tabPtr->buttonHeight)), true);
    Kez_FreePicture(picture);
}

void DrawIcon(Tabset *setPtr, Tab *tabPtr, Drawable drawable, int x, int y)
{
    Icon *iconPtr = tabPtr->icon;
    if (tabPtr->iconWidth <= 0 || tabPtr->iconHeight <= 0) {
        return;
    }
    // An upright image is drawn by Tk itself; just turned ones need a picture.
    if (setPtr->angle == 0.0f) {
        Tk_RedrawImage(iconPtr->tkImage, 0, 0, tabPtr->iconWidth,
                       tabPtr->iconHeight, drawable, x + tabPtr->iconX,
                       y + tabPtr->iconY);
        return;
    }
    // The cache belongs to the shared icon, so tabs with the same image turn it once between them.
    if (iconPtr->rotated == nullptr || iconPtr->rotatedAngle != setPtr->angle) {
        if (iconPtr->rotated != nullptr) {
            Kez_FreePicture(iconPtr->rotated);
            iconPtr->rotated = nullptr;
        }
        int isCopy = 0;
        Kez_Picture src =
            Kez_GetPictureFromImage(nullptr, iconPtr->tkImage, &isCopy);
        if (src == nullptr) {
            return;
        }
        const double angle = setPtr->angle;
        int rw, rh;
        if (Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_ROTATE, src, &angle,
                                 &rw, &rh) == TCL_OK) {
            iconPtr->rotated = Kez_RotatePicture(src, setPtr->angle);
            iconPtr->rotatedAngle = setPtr->angle;
        }
        // Only a picture that was made for this call is freed; otherwise it belongs to the image.
        if (isCopy) {
            Kez_FreePicture(src);
        }
        // Either the size was refused or the rotation failed. No icon is drawn, and the next
        // redraw tries again.
        if (iconPtr->rotated == nullptr) {
            return;
        }
    }
    int pw, ph;
    Kez_SizeOfPicture(iconPtr->rotated, &pw, &ph);
    PaintPicture(setPtr, drawable, iconPtr->rotated, x + tabPtr->iconX,
                 y + tabPtr->iconY, std::min(pw, int(tabPtr->iconWidth)),
                 std::min(ph, int(tabPtr->iconHeight)), true);
}

// Draws button, icon, text and focus ring at a common origin. That origin is the window position
// of the tab moved by its start, and all boxes from ComputeLabelBoxes are relative to it.
void DrawLabel(Tabset *setPtr, Tab *tabPtr, Drawable drawable)
{
    if (!(tabPtr->flags & TAB_VISIBLE)) {
        return;
    }
    const bool selected = (tabPtr == setPtr->selectedTab);
    const int p = setPtr->xSelectPad, h = setPtr->tabHeight;
    const int q = selected ? p / 2 : 0;
    // Must precede the drawing, and it also refreshes the button box that PickTabProc tests.
    ComputeLabelBoxes(setPtr, tabPtr);
    int a = setPtr->inset + p - setPtr->scrollOffset + tabPtr->worldX;
    int b = setPtr->inset + tabPtr->worldY + SelectPadY1(setPtr);
    int x, y;
    WorldToWindow(setPtr, a, b, &x, &y);
    // On the mirrored sides the mapped point is the outer edge of the tab, so the origin steps
    // back over its depth.
    if (setPtr->side == KEZ_SIDE_RIGHT) {
        x -= h + tabPtr->padY.side1;
    } else if (setPtr->side == KEZ_SIDE_BOTTOM) {
        y -= h + tabPtr->padY.side1;
    }
    x += setPtr->xOrigin;
    y += setPtr->yOrigin;
    int along = (setPtr->flags & SLANT_START) ? h : setPtr->inset2;
    if (IsVertSide(setPtr)) {
        y += along;
    } else {
        x += along;
    }
    // Follows the selected folder, which is wider by the select pad and rises away from the page.
    if (selected) {
        x -= p / 2;
        if (setPtr->side == KEZ_SIDE_TOP) {
            y -= setPtr->ySelectPad;
        } else if (setPtr->side == KEZ_SIDE_BOTTOM) {
            y += setPtr->ySelectPad;
        }
    }
    if (ButtonShown(tabPtr)) {
        DrawCloseButton(setPtr, tabPtr, drawable, x, y);
    }
    if (tabPtr->icon != nullptr) {
        DrawIcon(setPtr, tabPtr, drawable, x, y);
    }
    XColor *fg = DrawFg(tabPtr);
    if (tabPtr->layoutPtr != nullptr && tabPtr->text != nullptr) {
        Kez_TextStyle ts;
        memset(&ts, 0, sizeof(ts));
        Kez_Ts_SetDrawStyle(&ts, TabFont(tabPtr), nullptr, fg, setPtr->angle,
                            TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
        ts.xPad.side1 = ts.xPad.side2 = 2;
        ts.underline = -1;
        ts.bg = selected ? TabSelBg(tabPtr) : TabBg(tabPtr);
        ts.state = (tabPtr->flags & STATE_DISABLED) ? 2
                   : (tabPtr->flags & STATE_ACTIVE) ? 1
                                                    : 0;
        const bool q13 = (setPtr->quadrant == 1 || setPtr->quadrant == 3);
        // The length along the text: in a quarter turn the turned box holds it as its height.
        // Longer text is limited to this when it is drawn.
        ts.maxLength = (q13 ? tabPtr->textBoxHeight : tabPtr->textBoxWidth) +
                       (selected ? p : 0);
        Kez_Ts_DrawLayout(setPtr->tkwin, drawable, tabPtr->layoutPtr, &ts,
                          x + tabPtr->textX, y + tabPtr->textY);
        // The style was filled on the stack but may have picked up resources while drawing, so it
        // is released each time.
        Kez_Ts_FreeStyle(setPtr->display, &ts);
    }
    if ((setPtr->flags & TABSET_FOCUS) && tabPtr == setPtr->focusTab) {
        // The ring takes the tab's text colour. This alters perfGC for good, so each use sets the
        // colour first.
        XSetForeground(setPtr->display, setPtr->perfGC, fg->pixel);
        if (setPtr->quadrant == 0 || setPtr->quadrant == 2) {
            XDrawRectangle(setPtr->display, drawable, setPtr->perfGC,
                           x + tabPtr->focusX - 1, y + tabPtr->focusY,
                           std::max(0, tabPtr->focusWidth + q + 1),
                           std::max(0, tabPtr->focusHeight + 1));
        } else {
            // For turned labels the extra pixel goes to the other axis.
            XDrawRectangle(setPtr->display, drawable, setPtr->perfGC,
                           x + tabPtr->focusX, y + tabPtr->focusY - 1,
                           std::max(0, tabPtr->focusWidth + q - 1),
                           std::max(0, tabPtr->focusHeight + 1));
        }
    }
}

void DrawTab(Tabset *setPtr, Tab *tabPtr, Drawable drawable)
{
    DrawFolder(setPtr, tabPtr, drawable);
    DrawLabel(setPtr, tabPtr, drawable);
    // The page is in its own window, so its empty place in the tabset is filled with the stipple
    // of backGC.
    if (tabPtr->container != nullptr && tabPtr->tkwin != nullptr &&
        tabPtr == setPtr->selectedTab) {
        Rect r = GetWindowRectangle(tabPtr, setPtr->tkwin, false);
        if (r.width > 0 && r.height > 0) {
            XFillRectangle(setPtr->display, drawable, tabPtr->backGC,
                           r.x + setPtr->xOrigin, r.y + setPtr->yOrigin,
                           r.width, r.height);
        }
    }
}

// Draws the strip on which PickTabProc reports PICK_PERFORATION: 8 pixels across, centred on the
// foot of the selected tab. The two functions must use the same position.
void DrawPerforation(Tabset *setPtr, Tab *tabPtr, Drawable drawable)
{
    if (!(tabPtr->flags & TAB_VISIBLE)) {
        return;
    }
    const int p = setPtr->xSelectPad;
    int a = tabPtr->worldX + 2 + p + setPtr->inset - setPtr->scrollOffset;
    int b = setPtr->inset + 2 + tabPtr->worldY + tabPtr->worldHeight +
            SelectPadY1(setPtr);
    int x, y;
    WorldToWindow(setPtr, a, b, &x, &y);
    x += setPtr->xOrigin;
    y += setPtr->yOrigin;
    // Activating the perforation changes just the fill under the dashes.
    Kez_Bg fill = (setPtr->flags & PERFORATION_ACTIVE) ? TabActiveBg(tabPtr)
                                                       : TabSelBg(tabPtr);
    Kez_Bg dashes = TabSelBg(tabPtr);
    if (!IsVertSide(setPtr)) {
        Kez_Bg_FillRectangle(setPtr->tkwin, drawable, fill, x - 2, y - 4,
                             tabPtr->screenWidth, 8, 0, TK_RELIEF_FLAT);
        int end = tabPtr->screenX + tabPtr->screenWidth - 2 + setPtr->xOrigin;
        Tk_3DBorder border = Kez_Bg_Border(dashes);
        // Dashes of 3 pixels with 3 between them, the last one cut at the end. From 10 to 24 they
        // run 10 to 13, 16 to 19 and 22 to 24.
        for (int k = 0; x + 6 * k < end; k++) {
            int x1 = x + 6 * k, x2 = std::min(x1 + 3, end);
            XPoint seg[2] = {{short(x1), short(y)}, {short(x2), short(y)}};
            Tk_Draw3DPolygon(setPtr->tkwin, drawable, border, seg, 2, 1,
                             TK_RELIEF_RAISED);
        }
    } else {
        Kez_Bg_FillRectangle(setPtr->tkwin, drawable, fill, x - 4, y - 2, 8,
                             tabPtr->screenHeight, 0, TK_RELIEF_FLAT);
        int end = tabPtr->screenY + tabPtr->screenHeight - 2 + setPtr->yOrigin;
        Tk_3DBorder border = Kez_Bg_Border(dashes);
        for (int k = 0; y + 6 * k < end; k++) {
            int y1 = y + 6 * k, y2 = std::min(y1 + 3, end);
            XPoint seg[2] = {{short(x), short(y1)}, {short(x), short(y2)}};
            Tk_Draw3DPolygon(setPtr->tkwin, drawable, border, seg, 2, 1,
                             TK_RELIEF_RAISED);
        }
    }
}

// Paints from back to front. The walk begins just before startTab and goes backwards round the
// chain, so startTab comes last: outer tiers are covered by inner ones and each tab lies over its
// follower. The selected tab is painted after all others.
void DrawTabs(Tabset *setPtr, Drawable drawable)
{
    if ((setPtr->flags & NO_TABS) || setPtr->nVisible == 0) {
        return;
    }
    Kez_ChainLink *link = nullptr;
    if (setPtr->startTab != nullptr && setPtr->startTab->link != nullptr) {
        link = Kez_Chain_PrevLink(setPtr->startTab->link);
    }
    if (link == nullptr) {
        link = Kez_Chain_LastLink(setPtr->chain);
    }
    // The walk wraps at the start of the chain, so the length is what ends it after one full
    // round.
    for (int64_t i = 0; i < Kez_Chain_GetLength(setPtr->chain) && link != nullptr;
         i++) {
        Tab *p = TabOf(link);
        if ((p->flags & TAB_VISIBLE) && !Hidden(p) &&
            p != setPtr->selectedTab) {
            DrawTab(setPtr, p, drawable);
        }
        link = Kez_Chain_PrevLink(link);
        if (link == nullptr) {
            link = Kez_Chain_LastLink(setPtr->chain);
        }
    }
    if (setPtr->selectedTab != nullptr && !Hidden(setPtr->selectedTab)) {
        DrawTab(setPtr, setPtr->selectedTab, drawable);
    }
}

/* Draws the tab band (or the whole window) through a pixmap. */
void DrawTabset(Tabset *setPtr, bool redrawAll)
{
    // Everything is painted into a pixmap and copied once, which avoids flicker. The drawing
    // functions add xOrigin and yOrigin, so those have to be set before anything is drawn.
    Tk_Window tkwin = setPtr->tkwin;
    int W = Tk_Width(tkwin), H = Tk_Height(tkwin);
    setPtr->xOrigin = setPtr->yOrigin = 0;
    int pw = W, ph = H;
    if (!redrawAll) {
        // The band reaches past the tab area by the rim and the folder border, so the upper edge
        // of the page frame is renewed with the tabs.
        int band = setPtr->tabAreaDepth + setPtr->inset + setPtr->inset2;
        switch (setPtr->side) {
        case KEZ_SIDE_LEFT:
            pw = band;
            break;
        case KEZ_SIDE_RIGHT:
            pw = band;
            // With a window 300 wide and a tab area of 30 the origin is -270, so window x 270
            // becomes 0 in the pixmap.
            setPtr->xOrigin = setPtr->tabAreaDepth - W;
            break;
        case KEZ_SIDE_BOTTOM:
            ph = band;
            setPtr->yOrigin = setPtr->tabAreaDepth - H;
            break;
        default:
            ph = band;
            break;
        }
    }
    if (pw < 1 || ph < 1) {
        return;
    }
    Pixmap drawable = KezTryPixmap(setPtr->display, Tk_WindowId(tkwin), pw, ph,
                                Tk_Depth(tkwin));
    // The pixmap could not be had, for instance because of its size. The old picture stays and the
    // page is still placed by the caller.
    if (drawable == None) {
        return;
    }
    Kez_SetDrawableAttributesFromWindow(tkwin, drawable);
    Kez_Bg_FillRectangle(tkwin, drawable, setPtr->troughBg, 0, 0, pw, ph, 0,
                         TK_RELIEF_FLAT);
    DrawTabs(setPtr, drawable);
    Tab *sel = setPtr->selectedTab;
    // Drawn after the tabs, since the strip lies across the foot of the selected one.
    if ((setPtr->flags & TEAROFF) && sel != nullptr && sel->tkwin != nullptr &&
        sel->container == nullptr && !(setPtr->flags & NO_TABS)) {
        DrawPerforation(setPtr, sel, drawable);
    }
    const int hl = setPtr->highlightThickness;
    if (setPtr->outerBorderWidth > 0) {
        // The outer border lies inside the focus highlight and is skipped when the window has no
        // room for it.
        int w = W - 2 * hl, h = H - 2 * hl;
        if (w > 0 && h > 0) {
            Kez_Bg_DrawRectangle(tkwin, drawable, setPtr->troughBg,
                                 hl + setPtr->xOrigin, hl + setPtr->yOrigin,
                                 w, h, setPtr->outerBorderWidth,
                                 setPtr->outerRelief);
        }
    }
    if (hl > 0) {
        XColor *color = (setPtr->flags & TABSET_FOCUS)
                            ? setPtr->highlightColor
                            : setPtr->highlightBgColor;
        GC gc = Tk_GCForColor(color, drawable);
        if (setPtr->xOrigin == 0 && setPtr->yOrigin == 0 && pw == W &&
            ph == H) {
            Tk_DrawFocusHighlight(tkwin, gc, hl, drawable);
        } else {
            // The band is only part of the window: draw the ring on it.
            XRectangle rects[4] = {
                {short(setPtr->xOrigin), short(setPtr->yOrigin),
                 (unsigned short)W, (unsigned short)hl},
                {short(setPtr->xOrigin), short(setPtr->yOrigin + H - hl),
                 (unsigned short)W, (unsigned short)hl},
                {short(setPtr->xOrigin), short(setPtr->yOrigin),
                 (unsigned short)hl, (unsigned short)H},
                {short(setPtr->xOrigin + W - hl), short(setPtr->yOrigin),
                 (unsigned short)hl, (unsigned short)H}};
            XFillRectangles(setPtr->display, drawable, gc, rects, 4);
        }
    }
    // Copies back to where the band belongs: an origin of -270 is copied to x 270.
    XCopyArea(setPtr->display, drawable, Tk_WindowId(tkwin), setPtr->focusGC,
              0, 0, pw, ph, -setPtr->xOrigin, -setPtr->yOrigin);
    Kez_FreeDrawableAttributes(setPtr->display, drawable);
    Tk_FreePixmap(setPtr->display, drawable);
}

// The idle handler, in a fixed order: layout, size request, visible tabs, scroll command, drawing,
// page. Each step uses what the one before it computed.
void DisplayTabset(ClientData clientData)
{
    auto *setPtr = static_cast<Tabset *>(clientData);
    const bool redrawAll = (setPtr->flags & REDRAW_ALL) != 0;
    // The bits are cleared before the work, so that a change made by a script during it queues
    // another redraw instead of being lost.
    setPtr->flags &= ~(REDRAW_PENDING | REDRAW_ALL);
    if (Gone(setPtr)) {
        return;
    }
    // The scroll command and the bindings of the page (run at once by Tk
    // when it is moved or mapped) may destroy the widget, the tab or the
    // interpreter.
    Hold hold(setPtr);
    Hold holdInterp(setPtr->interp);
    Tk_Window tkwin = setPtr->tkwin;
    if (setPtr->flags & LAYOUT_PENDING) {
        ComputeLayout(setPtr);
        setPtr->flags &= ~LAYOUT_PENDING;
    }
    // Runs even before the window is mapped, because the parent needs the requested size in order
    // to map it.
    ComputeGeometry(setPtr);
    if (setPtr->flags & SCROLL_PENDING) {
        ComputeVisibleTabs(setPtr);
        setPtr->flags &= ~SCROLL_PENDING;
        // Tabs may have moved under a resting pointer, so its current item is looked up again
        // before the scroll command runs.
        Kez_PickCurrentItem(setPtr->bindTable);
        UpdateScrollbar(setPtr);
        if (Gone(setPtr)) {
            return;
        }
    }
    // The layout is kept; drawing waits for the Expose event that comes with mapping.
    if (!Tk_IsMapped(tkwin)) {
        return;
    }
    DrawTabset(setPtr, redrawAll);
    // The page is placed at every redraw, also when there is no band to
    // draw (no tabs and no border).
    PlaceSelectedWindow(setPtr);
}

// ---------------------------------------------------------------------------
// Tear-off pages
// ---------------------------------------------------------------------------

void EventuallyRedrawTearoff(Tab *tabPtr)
{
    // Queues one redraw for the tab's own window, on the pattern of EventuallyRedraw. A docked tab
    // needs none.
    if (tabPtr->container != nullptr && !(tabPtr->flags & TAB_TEAROFF_REDRAW)) {
        tabPtr->flags |= TAB_TEAROFF_REDRAW;
        Tcl_DoWhenIdle(DisplayTearoff, tabPtr);
    }
}

void DisplayTearoff(ClientData clientData)
{
    auto *tabPtr = static_cast<Tab *>(clientData);
    tabPtr->flags &= ~TAB_TEAROFF_REDRAW;
    Tk_Window tkwin = tabPtr->container;
    // The tab may have been docked or have lost its page since the call was queued.
    if (tkwin == nullptr || Dead(tabPtr) || tabPtr->tkwin == nullptr) {
        return;
    }
    Tabset *setPtr = tabPtr->setPtr;
    Drawable drawable = Tk_WindowId(tkwin);
    const int W = Tk_Width(tkwin), H = Tk_Height(tkwin);
    Kez_Bg_FillRectangle(tkwin, drawable, setPtr->troughBg, 0, 0, W, H, 0,
                         TK_RELIEF_FLAT);
    const int I = setPtr->inset, c = setPtr->corner;
    const int g = I + c + setPtr->gap, s = I + c + setPtr->xSelectPad;
    const int e = g + tabPtr->worldWidth;
    auto pt = [](int x, int y) {
        XPoint p;
        p.x = static_cast<short>(std::clamp(x, -32768, 32767));
        p.y = static_cast<short>(std::clamp(y, -32768, 32767));
        return p;
    };
    // A closed outline of 13 points whose last equals its first: once round the page frame with
    // the tab standing out of its upper edge.
    XPoint points[13] = {pt(I, s + c),     pt(I + c, s),     pt(g, s),
                         pt(g, I + c),     pt(g + c, I),     pt(e - c, I),
                         pt(e, I + c),     pt(e, s),         pt(W - I - c, s),
                         pt(W - I, s + c), pt(W - I, H - I), pt(I, H - I),
                         pt(I, s + c)};
    // Raised and sunken are exchanged and the border width is negated below, as FillFolder does
    // for the top side, because the outline runs in the same direction.
    int relief = setPtr->relief;
    if (relief == TK_RELIEF_RAISED) {
        relief = TK_RELIEF_SUNKEN;
    } else if (relief == TK_RELIEF_SUNKEN) {
        relief = TK_RELIEF_RAISED;
    }
    Kez_Bg_FillPolygon(tkwin, drawable, DrawBg(tabPtr), points, 13,
                       -setPtr->borderWidth, relief);
    if (setPtr->outerBorderWidth > 0 && setPtr->outerRelief != TK_RELIEF_FLAT) {
        Kez_Bg_DrawRectangle(tkwin, drawable, setPtr->troughBg, 0, 0, W, H,
                             setPtr->outerBorderWidth, setPtr->outerRelief);
    }
    // Last: the page's bindings may destroy the container or the tab.
    Hold holdInterp(setPtr->interp);
    PlaceWindow(tabPtr, GetWindowRectangle(tabPtr, tkwin, true));
}

void TearoffEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *tabPtr = static_cast<Tab *>(clientData);
    // Events can still arrive after the page was docked or lost; there is nothing left to draw
    // then.
    if (tabPtr->tkwin == nullptr || tabPtr->container == nullptr) {
        return;
    }
    switch (eventPtr->type) {
    case Expose:
        // Waits for the last of a series of Expose events and then draws the whole container once.
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedrawTearoff(tabPtr);
        }
        break;
    case ConfigureNotify:
        EventuallyRedrawTearoff(tabPtr);
        break;
    case DestroyNotify: {
        if (tabPtr->flags & TAB_TEAROFF_REDRAW) {
            tabPtr->flags &= ~TAB_TEAROFF_REDRAW;
            Tcl_CancelIdleCall(DisplayTearoff, tabPtr);
        }
        // Cleared before the page is destroyed. ForgetTabWindow would otherwise call
        // DestroyTearoff on a container that is already being destroyed.
        tabPtr->container = nullptr;
        // The page's window lives inside the container: it goes with it,
        // and the tab with the window.
        Hold hold(tabPtr);
        if (tabPtr->tkwin != nullptr) {
            // Leads through TabEventProc to ForgetTabWindow, which deletes the tab.
            Tk_DestroyWindow(tabPtr->tkwin);
        }
        break;
    }
    default:
        break;
    }
}

/* Moves a torn-off page into its container; the tab was held for this
 * call by the tearoff operation and is let go when it ends. */
void AdoptWindowProc(ClientData clientData)
{
    auto *tabPtr = static_cast<Tab *>(clientData);
    // Releases the tab on each way out, balancing the Tcl_Preserve that TearoffOp made when it
    // queued this call.
    struct Release {
        Tab *tabPtr;
        ~Release() { Tcl_Release(tabPtr); }
    } release{tabPtr};
    // Between the command and the idle call the tab may have been deleted, docked again or have
    // lost its page.
    if (Dead(tabPtr) || tabPtr->container == nullptr ||
        tabPtr->tkwin == nullptr) {
        return;
    }
    Tabset *setPtr = tabPtr->setPtr;
    // The same corner that GetWindowRectangle gives for a container, so the page does not jump
    // when DisplayTearoff places it.
    int x = setPtr->inset + setPtr->inset2 + tabPtr->padX.side1;
    int y = setPtr->inset + setPtr->inset2 + setPtr->outerPad +
            tabPtr->padY.side1 + 5 + SelectPadY1(setPtr);
    Tk_MakeWindowExist(tabPtr->container);
    Kez_ReparentWindow(setPtr->display, Tk_WindowId(tabPtr->tkwin),
                       Tk_WindowId(tabPtr->container), x, y);
    Tk_MapWindow(tabPtr->tkwin);
}

// Docks the page and destroys the container. It is called for docking, before a new tear-off, and
// when tab or page goes away; without a container it does nothing.
void DestroyTearoff(Tab *tabPtr)
{
    Tk_Window container = tabPtr->container;
    if (container == nullptr) {
        return;
    }
    Tabset *setPtr = tabPtr->setPtr;
    if (tabPtr->flags & TAB_TEAROFF_REDRAW) {
        tabPtr->flags &= ~TAB_TEAROFF_REDRAW;
        Tcl_CancelIdleCall(DisplayTearoff, tabPtr);
    }
    // Without this, destroying the container would reach TearoffEventProc, which destroys the page
    // along with it.
    Tk_DeleteEventHandler(container,
                          ExposureMask | StructureNotifyMask, TearoffEventProc,
                          tabPtr);
    // From here on a nested call through a binding returns at the top, and redraws treat the page
    // as docked.
    tabPtr->container = nullptr;
    Tk_Window tkwin = tabPtr->tkwin;
    // Placing or unmapping the page runs its bindings, which may destroy
    // the container first.
    Tcl_Preserve(container);
    // When the tabset's window is gone there is nothing to dock into; just the container is
    // destroyed.
    if (tkwin != nullptr && !Gone(setPtr)) {
        Rect r = GetWindowRectangle(tabPtr, setPtr->tkwin, false);
        if (Tk_WindowId(tkwin) != None && Tk_WindowId(setPtr->tkwin) != None) {
            Kez_ReparentWindow(setPtr->display, Tk_WindowId(tkwin),
                               Tk_WindowId(setPtr->tkwin), r.x, r.y);
        }
        // Only the selected tab's page is shown in the tabset; another one waits unmapped until
        // its tab is selected.
        if (tabPtr == setPtr->selectedTab) {
            PlaceWindow(tabPtr, r);
        } else if (Tk_IsMapped(tkwin)) {
            Tk_UnmapWindow(tkwin);
        }
    }
    // A binding may have destroyed the container already. The Tcl_Preserve above keeps the record
    // readable for this test.
    if (!(reinterpret_cast<Tk_FakeWin *>(container)->flags & TK_ALREADY_DEAD)) {
        Tk_DestroyWindow(container);
    }
    Tcl_Release(container);
}

// ---------------------------------------------------------------------------
// Naming tabs
// ---------------------------------------------------------------------------

Tab *TabUpDown(Tabset *setPtr, Tab *tabPtr, bool up)
{
    // Finds the tab above or below by hit testing points on the screen, since tiers have no links
    // to each other. Up means away from the page.
    if (tabPtr == nullptr) {
        return nullptr;
    }
    const int th = setPtr->tabHeight;
    // The middle of the tab along the row, and a point half a tab height beyond its outer or inner
    // edge, which is the middle of the next tier.
    int a = setPtr->inset + setPtr->xSelectPad - setPtr->scrollOffset +
            tabPtr->worldX + tabPtr->worldWidth / 2;
    int b = setPtr->inset + SelectPadY1(setPtr) +
            (up ? tabPtr->worldY - th / 2 : tabPtr->worldY + 3 * th / 2);
    auto pick = [&](int aa, int bb) {
        int x, y;
        WorldToWindow(setPtr, aa, bb, &x, &y);
        return static_cast<Tab *>(PickTabProc(setPtr, x, y, nullptr));
    };
    Tab *p = pick(a, b);
    if (p != nullptr) {
        return p;
    }
    // The first point may have fallen into the gap between two tabs, so it is tried again one gap
    // further along.
    p = pick(up ? a + setPtr->gap : a - setPtr->gap, b);
    if (p != nullptr) {
        return p;
    }
    // A tier two steps away exists only above tier nTiers - 2 going up, or from tier 3 going down.
    // Otherwise the focus stays where it is.
    if (up ? (tabPtr->tier >= setPtr->nTiers - 1) : (tabPtr->tier <= 2)) {
        return setPtr->focusTab;
    }
    p = pick(a, up ? b - th : b + th);
    return (p != nullptr) ? p : setPtr->focusTab;
}

/* The neighbour along the row, when on the same tier. */
Tab *Neighbour(Tab *focus, bool next)
{
    // At the end of a row, or where the next tab is on another tier, the focus tab itself is
    // returned, so the arrow keys stop there.
    if (focus == nullptr) {
        return nullptr;
    }
    Tab *p = next ? NextTab(focus) : PrevTab(focus);
    return (p != nullptr && p->tier == focus->tier) ? p : focus;
}

/* The index forms: TCL_OK with *TABPTRPTR (possibly NULL). */
int GetTabByIndex(Tcl_Interp *interp, Tabset *setPtr, const char *string,
                  Tab **tabPtrPtr)
{
    *tabPtrPtr = nullptr;
    // The result has three values: TCL_OK for a form that was understood, TCL_ERROR for a bad
    // number, and TCL_CONTINUE when the word is no index form and may still be a name or tag.
    char c = string[0];
    int n;
    // The word has to be a whole integer. A name such as "2nd" starts with a digit but does not
    // parse, and goes on to the other forms.
    if ((isdigit(static_cast<unsigned char>(c)) || c == '-') &&
        Tcl_GetInt(nullptr, string, &n) == TCL_OK) {
        int64_t count = Kez_Chain_GetLength(setPtr->chain);
        Kez_ChainLink *link = nullptr;
        // With 5 tabs, 0 to 4 count from the start, -1 gives tab 3 and -4 gives tab 0; anything
        // outside is an error.
        if (n >= 0 && n < count) {
            link = Kez_Chain_GetNthLink(setPtr->chain, n);
        } else if (n < 0 && count + n - 1 >= 0) {
            // -1 is the tab before the last one.
            link = Kez_Chain_GetNthLink(setPtr->chain, count + n - 1);
        }
        if (link == nullptr) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "can't find tab: bad index \"%s\"", string));
            }
            return TCL_ERROR;
        }
        *tabPtrPtr = TabOf(link);
        return TCL_OK;
    }
    if (c == '@') {
        int x, y;
        if (sscanf(string + 1, "%d,%d", &x, &y) == 2) {
            *tabPtrPtr = static_cast<Tab *>(PickTabProc(setPtr, x, y, nullptr));
            // A well-formed point with no tab under it is a success with a null tab, not an error.
            return TCL_OK;
        }
        return TCL_CONTINUE;
    }
    const bool side = !IsVertSide(setPtr);
    if (strcmp(string, "active") == 0) {
        *tabPtrPtr = setPtr->activeTab;
    } else if (strcmp(string, "current") == 0) {
        // The binding table may still hold a tab that was deleted while the pointer was on it.
        auto *p = static_cast<Tab *>(setPtr->bindTable->currentItem);
        *tabPtrPtr = (p != nullptr && !Dead(p)) ? p : nullptr;
    } else if (strcmp(string, "focus") == 0) {
        *tabPtrPtr = setPtr->focusTab;
    } else if (strcmp(string, "selected") == 0) {
        *tabPtrPtr = setPtr->selectedTab;
    } else if (strcmp(string, "none") == 0) {
        *tabPtrPtr = nullptr;
    } else if (strcmp(string, "first") == 0) {
        // First and last skip hidden and disabled tabs; with none selectable the result stays
        // null.
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            if (Selectable(p)) {
                *tabPtrPtr = p;
                break;
            }
        }
    } else if (strcmp(string, "last") == 0) {
        for (Kez_ChainLink *l = Kez_Chain_LastLink(setPtr->chain); l != nullptr;
             l = Kez_Chain_PrevLink(l)) {
            if (Selectable(TabOf(l))) {
                *tabPtrPtr = TabOf(l);
                break;
            }
        }
    } else if (strcmp(string, "left") == 0 || strcmp(string, "right") == 0 ||
               strcmp(string, "up") == 0 || strcmp(string, "down") == 0) {
        Tab *focus = setPtr->focusTab;
        const bool isNext = (string[0] == 'r' || string[0] == 'd');
        // Two of the directions follow the row and go to the chain neighbour; the other two cross
        // the tiers. Which is which depends on the side.
        const bool along = side ? (string[0] == 'l' || string[0] == 'r')
                                : (string[0] == 'u' || string[0] == 'd');
        if (along) {
            *tabPtrPtr = Neighbour(focus, isNext);
        } else {
            bool up;
            // Translates the word into "away from the page": up for tabs on top, down for tabs at
            // the bottom, left and right for the vertical sides.
            switch (setPtr->side) {
            case KEZ_SIDE_TOP: up = (string[0] == 'u'); break;
            case KEZ_SIDE_BOTTOM: up = (string[0] == 'd'); break;
            case KEZ_SIDE_LEFT: up = (string[0] == 'l'); break;
            case KEZ_SIDE_RIGHT: up = (string[0] == 'r'); break;
            default: return TCL_OK;
            }
            *tabPtrPtr = TabUpDown(setPtr, focus, up);
        }
    } else {
        return TCL_CONTINUE;
    }
    return TCL_OK;
}

Tab *FindTabByName(Tabset *setPtr, const char *name)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&setPtr->tabTable, name);
    return (hPtr != nullptr) ? static_cast<Tab *>(Kez_GetHashValue(hPtr))
                             : nullptr;
}

/* Resolves a word naming tabs (index, name, tag, @x,y, direction) into TABS
 * (chain or tag order). */
int GetTabs(Tcl_Interp *interp, Tabset *setPtr, Tcl_Obj *objPtr,
            std::vector<Tab *> &tabs)
{
    // Forms are tried in a fixed order: index words, "all", the prefixed forms, then a plain name,
    // then a tag. A tab whose name is also an index word, such as "first", is reached with
    // "name:first".
    tabs.clear();
    // The directions start from the focus tab, so one is chosen here if possible, before any
    // layout has run.
    if (setPtr->focusTab == nullptr) {
        SetFocusTab(setPtr, setPtr->selectedTab);
    }
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    Tab *tabPtr;
    int result = GetTabByIndex(interp, setPtr, string, &tabPtr);
    if (result == TCL_ERROR) {
        return TCL_ERROR;
    }
    if (result == TCL_OK) {
        // A word like "active" may name nothing at the moment. That gives an empty list and
        // success, so callers must allow for no tabs.
        if (tabPtr != nullptr) {
            tabs.push_back(tabPtr);
        }
        return TCL_OK;
    }
    if (strcmp(string, "all") == 0) {
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            tabs.push_back(p);
        }
        return TCL_OK;
    }
    // The prefix forces the index reading, and what follows has to be an index form: here
    // TCL_CONTINUE becomes an error.
    if (length > 6 && strncmp(string, "index:", 6) == 0) {
        int r = GetTabByIndex(interp, setPtr, string + 6, &tabPtr);
        if (r != TCL_OK) {
            if (interp != nullptr && r == TCL_CONTINUE) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "can't find tab index, name, or tag \"%s\" in \"%s\"",
                    string, Tk_PathName(setPtr->tkwin)));
            }
            return TCL_ERROR;
        }
        if (tabPtr != nullptr) {
            tabs.push_back(tabPtr);
        }
        return TCL_OK;
    }
    if (length > 6 && strncmp(string, "label:", 6) == 0) {
        for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
            // The label is matched as a glob pattern, so several tabs or none may come out, and
            // none is not an error.
            if (p->text != nullptr && Tcl_StringMatch(p->text, string + 6)) {
                tabs.push_back(p);
            }
        }
        return TCL_OK;
    }
    if (length > 5 && strncmp(string, "name:", 5) == 0) {
        tabPtr = FindTabByName(setPtr, string + 5);
        if (tabPtr == nullptr) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "can't find a tab name \"%s\" in \"%s\"", string + 5,
                    Tk_PathName(setPtr->tkwin)));
            }
            return TCL_ERROR;
        }
        tabs.push_back(tabPtr);
        return TCL_OK;
    }
    // Collects the tabs of a tag. False means that the tag does not exist, which differs from a
    // tag without tabs.
    auto fromTag = [&](const char *tag) {
        Kez_Chain *chainPtr = Kez_Tags_GetItemList(&setPtr->tags, tag);
        if (chainPtr == nullptr) {
            return false;
        }
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chainPtr); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            tabs.push_back(static_cast<Tab *>(Kez_Chain_GetValue(l)));
        }
        return true;
    };
    if (length > 4 && strncmp(string, "tag:", 4) == 0) {
        // An unknown tag after this prefix gives the active tab, if there is one, and no error.
        if (!fromTag(string + 4) && setPtr->activeTab != nullptr) {
            tabs.push_back(setPtr->activeTab);
        }
        return TCL_OK;
    }
    // An unprefixed word is a tab name first and a tag only when no tab has that name.
    tabPtr = FindTabByName(setPtr, string);
    if (tabPtr != nullptr) {
        tabs.push_back(tabPtr);
        return TCL_OK;
    }
    if (fromTag(string)) {
        return TCL_OK;
    }
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find tab index, name, or tag \"%s\" in \"%s\"", string,
            Tk_PathName(setPtr->tkwin)));
    }
    return TCL_ERROR;
}

/* A word naming at most one tab; *TABPTRPTR is NULL for none. */
int GetTabFromObj(Tcl_Interp *interp, Tabset *setPtr, Tcl_Obj *objPtr,
                  Tab **tabPtrPtr)
{
    std::vector<Tab *> tabs;
    *tabPtrPtr = nullptr;
    if (GetTabs(interp, setPtr, objPtr, tabs) != TCL_OK) {
        return TCL_ERROR;
    }
    // A tag or pattern that fits several tabs is refused here; commands that accept many tabs call
    // GetTabs instead.
    if (tabs.size() > 1) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "multiple tabs specified by \"%s\"", Tcl_GetString(objPtr)));
        }
        return TCL_ERROR;
    }
    if (!tabs.empty()) {
        *tabPtrPtr = tabs[0];
    }
    return TCL_OK;
}

/* As GetTabFromObj, but naming no tab is an error. */
int GetOneTab(Tcl_Interp *interp, Tabset *setPtr, Tcl_Obj *objPtr,
              Tab **tabPtrPtr)
{
    if (GetTabFromObj(interp, setPtr, objPtr, tabPtrPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The message is set without a test for a null interpreter, so unlike GetTabFromObj this
    // function must be given one.
    if (*tabPtrPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find a tab \"%s\" in \"%s\"", Tcl_GetString(objPtr),
            Tk_PathName(setPtr->tkwin)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

typedef int(OpProc)(Tabset *setPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);

/* Scrolls the row so that TABPTR shows. */
void SeeTab(Tabset *setPtr, Tab *tabPtr)
{
    // Changes the offset only. It is not limited here, so callers set SCROLL_PENDING and
    // ComputeVisibleTabs brings it into range.
    const int L = ViewLength(setPtr), p = setPtr->xSelectPad;
    int o = setPtr->scrollOffset;
    if (tabPtr->worldX < o + p) {
        o = tabPtr->worldX;
        // Scrolls 10 pixels more than needed, so that an edge of the neighbouring tab shows there
        // is more. The first tab has no neighbour on that side.
        if (tabPtr != FirstTab(setPtr)) {
            o -= 10;
        }
    } else if (tabPtr->worldX + tabPtr->worldWidth >= L + o - p) {
        // Puts the tab's end at the end of the view: at 500, 80 wide, with pad 4 and a view of
        // 300, the offset is 288, or 298 when another tab of the tier follows.
        o = tabPtr->worldX + tabPtr->worldWidth + 2 * p - L;
        Tab *next = NextTab(tabPtr);
        if (next != nullptr && next->tier == tabPtr->tier) {
            o += 10;
        }
    }
    setPtr->scrollOffset = o;
}

/* Evaluates CMDOBJPTR with the tab's position appended, at global level,
 * with the widget and the tab held. */
int EvalTabCommand(Tabset *setPtr, Tab *tabPtr, Tcl_Obj *cmdObjPtr)
{
    Tcl_Interp *interp = setPtr->interp;
    // A copy is extended, so the option's own value does not grow by an index at each call. The
    // reference keeps it alive while the script runs, even if the script changes the option.
    Tcl_Obj *objPtr = Tcl_DuplicateObj(cmdObjPtr);
    Tcl_IncrRefCount(objPtr);
    Tcl_AppendPrintfToObj(objPtr, " %d", tabPtr->index);
    // The script can delete the tab or the widget. Callers hold the tab and the instance command
    // holds the widget, and both must be tested before further use.
    int result = Tcl_EvalObjEx(interp, objPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(objPtr);
    return result;
}

// Sets the tab drawn in active colours; an empty word, or a tab that is hidden or disabled, clears
// it. The "highlight" operation uses this function too.
int ActivateOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr = nullptr;
    if (Tcl_GetString(objv[2])[0] != '\0') {
        if (GetTabFromObj(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (tabPtr != nullptr && !Selectable(tabPtr)) {
            tabPtr = nullptr;
        }
    }
    if (tabPtr != setPtr->activeTab) {
        setPtr->activeTab = tabPtr;
        EventuallyRedraw(setPtr);
    }
    return TCL_OK;
}

int DeactivateOp(Tabset *setPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    if (setPtr->activeTab != nullptr) {
        setPtr->activeTab = nullptr;
        EventuallyRedraw(setPtr);
    }
    return TCL_OK;
}

/* Creates a tab from the words OBJV[0..] (an optional name, then option
 * pairs); returns it configured, or NULL. */
Tab *CreateTab(Tcl_Interp *interp, Tabset *setPtr, int objc,
               Tcl_Obj *const *objv)
{
    const char *name = nullptr;
    // A first word beginning with a dash is taken as an option, so a tab whose name starts with a
    // dash cannot be named here.
    if (objc > 0 && Tcl_GetString(objv[0])[0] != '-') {
        name = Tcl_GetString(objv[0]);
        objc--, objv++;
    }
    Tab *tabPtr = NewTab(interp, setPtr, name);
    if (tabPtr == nullptr) {
        return nullptr;
    }
    EventuallyLayout(setPtr);
    // Parsing options can run scripts that delete the tab; the hold keeps the record valid until
    // this function returns.
    Hold hold(tabPtr);
    if (Kez_ConfigureComponentFromObj(interp, setPtr->tkwin, tabPtr->name,
                                      "Tab", tabSpecs, objc, objv,
                                      reinterpret_cast<char *>(tabPtr),
                                      0) != TCL_OK) {
        // The tab has no link yet. DestroyTab copes with that and removes the name, so the same
        // name can be used for another try.
        DestroyTab(tabPtr);
        return nullptr;
    }
    // The tab is returned unlinked: it has a name and GCs but no place in the chain until
    // LinkNewTab is called.
    ConfigureTab(setPtr, tabPtr);
    return tabPtr;
}

void LinkNewTab(Tabset *setPtr, Tab *tabPtr, Kez_ChainLink *before)
{
    // Puts the tab into the chain before BEFORE, or at the end when that is null, and leaves the
    // tab's name as the command's result.
    tabPtr->link = Kez_Chain_NewLink();
    Kez_Chain_SetValue(tabPtr->link, tabPtr);
    if (before != nullptr) {
        Kez_Chain_LinkBefore(setPtr->chain, tabPtr->link, before);
    } else {
        Kez_Chain_LinkAfter(setPtr->chain, tabPtr->link, nullptr);
    }
    // Only the new tab and the tabs after it (the "+" tab among them) move.
    PlusTabLast(setPtr);
    // Starts at the new tab. When it was appended after the "+" tab, that one has just moved
    // behind it, so both are numbered here.
    RenumberTabsFrom(setPtr, tabPtr->link);
    EventuallyLayout(setPtr);
    Tcl_SetObjResult(setPtr->interp, Tcl_NewStringObj(tabPtr->name, -1));
}

int AddOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // The name is the second word only when more words follow it... or it
    // is the only word: "add name".
    Tab *tabPtr = CreateTab(interp, setPtr, objc - 2, objv + 2);
    if (tabPtr == nullptr) {
        return TCL_ERROR;
    }
    // A null position appends; a "+" tab still ends up behind the new one.
    LinkNewTab(setPtr, tabPtr, nullptr);
    return TCL_OK;
}

int InsertOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    const char *pos = Tcl_GetString(objv[2]);
    Kez_ChainLink *before = nullptr;
    if (strcmp(pos, "end") == 0) {
        before = nullptr;
    } else if (isdigit(static_cast<unsigned char>(pos[0]))) {
        long n;
        if (Tcl_GetLongFromObj(interp, objv[2], &n) != TCL_OK) {
            return TCL_ERROR;
        }
        // A number at or past the end simply appends, so inserting at 99 in a short row is no
        // error.
        if (n < Kez_Chain_GetLength(setPtr->chain)) {
            before = Kez_Chain_GetNthLink(setPtr->chain, n);
        }
    } else {
        Tab *tabPtr = nullptr;
        // Called without an interpreter, because the one message below covers a bad word as well
        // as a word that names no tab.
        if (GetTabFromObj(nullptr, setPtr, objv[2], &tabPtr) != TCL_OK ||
            tabPtr == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find a tab \"%s\" in \"%s\"", pos,
                Tk_PathName(setPtr->tkwin)));
            return TCL_ERROR;
        }
        before = tabPtr->link;
    }
    // Kept besides the link, since the link is freed with its tab and could not be tested after
    // the options were parsed.
    Tab *beforeTab = (before != nullptr) ? TabOf(before) : nullptr;
    Hold holdBefore(beforeTab != nullptr ? static_cast<void *>(beforeTab)
                                         : static_cast<void *>(setPtr));
    Tab *tabPtr = CreateTab(interp, setPtr, objc - 3, objv + 3);
    if (tabPtr == nullptr) {
        return TCL_ERROR;
    }
    // Configuring may have run scripts (an image's handlers) that deleted
    // the tab to insert before.
    if (beforeTab != nullptr && Dead(beforeTab)) {
        before = nullptr;
    }
    LinkNewTab(setPtr, tabPtr, before);
    return TCL_OK;
}

int BindOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // The word may be a tab name, a tag or one of the fixed words used in AppendTagsProc. It is
    // not checked, so bindings can be made before a tab of that name exists.
    return Kez_ConfigureBindingsFromObj(
        interp, setPtr->bindTable,
        const_cast<char *>(MakeBindTag(setPtr, Tcl_GetString(objv[2]))),
        objc - 3, objv + 3);
}

int ButtonActivateOp(Tabset *setPtr, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    Tab *tabPtr = nullptr;
    if (Tcl_GetString(objv[3])[0] != '\0') {
        if (GetTabFromObj(interp, setPtr, objv[3], &tabPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (tabPtr != nullptr && !Selectable(tabPtr)) {
            tabPtr = nullptr;
        }
    }
    if (tabPtr != setPtr->activeButtonTab) {
        // Kept apart from activeTab, although either one gives the tab its active colours; this
        // one also changes the colours of the button.
        setPtr->activeButtonTab = tabPtr;
        EventuallyRedraw(setPtr);
    }
    return TCL_OK;
}

int ButtonCgetOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, setPtr->tkwin, buttonSpecs,
                                     ButtonRecord(setPtr), objv[3], 0);
}

int ButtonConfigureOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, setPtr->tkwin, buttonSpecs,
                                        ButtonRecord(setPtr),
                                        (objc == 4) ? objv[3] : nullptr, 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, setPtr->tkwin, buttonSpecs,
                                   objc - 3, objv + 3, ButtonRecord(setPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // The button's border width is part of the label size, so a new layout is needed and not just
    // a redraw.
    EventuallyLayout(setPtr);
    return TCL_OK;
}

// Has to stay sorted by name, because SubOp asks for a binary search.
const Kez_OpSpec buttonOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ButtonActivateOp), 4, 4, "tab"},
    {"cget", 2, reinterpret_cast<Kez_Op>(ButtonCgetOp), 4, 4, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ButtonConfigureOp), 3, 0,
     "?option value?..."},
};

int SubOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
          int numOps, const Kez_OpSpec *ops)
{
    // The operation is the word at position 2. The words are handed on unshifted, so the handlers
    // find their first argument at objv[3].
    auto *proc = reinterpret_cast<OpProc *>(Kez_GetOpFromObj(
        interp, numOps, ops, 2, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(setPtr, interp, objc, objv);
}

int ButtonOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return SubOp(setPtr, interp, objc, objv, 3, buttonOps);
}

int CgetOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, setPtr->tkwin, tabsetSpecs,
                                     reinterpret_cast<char *>(setPtr), objv[2],
                                     0);
}

int ConfigureOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, setPtr->tkwin, tabsetSpecs,
                                        reinterpret_cast<char *>(setPtr),
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, setPtr->tkwin, tabsetSpecs,
                                   objc - 2, objv + 2,
                                   reinterpret_cast<char *>(setPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // Parsing may have run a script that destroyed the widget; ConfigureTabset would then use a
    // null window.
    if (Gone(setPtr)) {
        return TCL_OK;
    }
    // Derives the dependent fields before the redraw is queued, which may rely on the new insets.
    ConfigureTabset(setPtr);
    EventuallyRedrawAll(setPtr);
    return TCL_OK;
}

int CloseOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetTabFromObj(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Runs the close command but deletes nothing itself: the script decides whether the tab goes.
    // A hidden or disabled tab is ignored.
    if (tabPtr == nullptr || !Selectable(tabPtr)) {
        return TCL_OK;
    }
    // The tab's own command replaces the widget's; they are not both run.
    Tcl_Obj *cmdObjPtr = (tabPtr->closeCmdObjPtr != nullptr)
                             ? tabPtr->closeCmdObjPtr
                             : setPtr->closeCmdObjPtr;
    if (cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    Hold hold(tabPtr);
    return EvalTabCommand(setPtr, tabPtr, cmdObjPtr);
}

int DeleteOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    // All words are resolved before anything is destroyed, so one bad word leaves all tabs in
    // place.
    std::vector<Tab *> all, tabs;
    for (int i = 2; i < objc; i++) {
        if (GetTabs(interp, setPtr, objv[i], tabs) != TCL_OK) {
            return TCL_ERROR;
        }
        all.insert(all.end(), tabs.begin(), tabs.end());
    }
    // Sorted by address just to find tabs that were named twice; the order of deletion has no
    // other meaning.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // Destroying a torn-off tab destroys its container, whose bindings may
    // delete the others: every tab is held by a count (a preserve each
    // would cost a search of Tcl's list) and the last hold frees it.
    for (Tab *p : all) {
        p->holds++;
    }
    // Destroying a torn-off tab destroys its window, whose bindings may
    // look at the tags of the tabs still there; without one the tabs'
    // tags go in one walk over the tags.
    bool torn = std::any_of(all.begin(), all.end(),
                            [](const Tab *p) { return p->container != nullptr; });
    if (!torn) {
        Kez_Tags_ClearTagsFromItems(
            &setPtr->tags, std::unordered_set<ClientData>(all.begin(), all.end()));
        // Tells DestroyTab that this tab needs no walk of its own over the tags.
        for (Tab *p : all) {
            p->flags |= TAB_UNTAGGED;
        }
    }
    for (Tab *p : all) {
        DestroyTab(p);
    }
    for (Tab *p : all) {
        // A tab still alive here would not be freed: the count may be zero, but only a dead tab is
        // handed to Tcl_EventuallyFree.
        if (--p->holds == 0 && Dead(p)) {
            Tcl_EventuallyFree(p, FreeTabProc);
        }
    }
    if (!all.empty()) {
        // Done once for the whole set rather than after each tab, so deleting many tabs stays
        // linear in the numbering.
        RenumberTabs(setPtr);
        EventuallyLayout(setPtr);
    }
    return TCL_OK;
}

int DockallOp(Tabset *setPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
        if (p->container != nullptr) {
            DestroyTearoff(p);
        }
    }
    EventuallyLayout(setPtr);
    return TCL_OK;
}

int ExistsOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    std::vector<Tab *> tabs;
    // True just when the word names exactly one tab. An error or a tag with several tabs gives
    // false, not an error message.
    int ok = GetTabs(nullptr, setPtr, objv[2], tabs) == TCL_OK &&
             tabs.size() == 1;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(ok));
    return TCL_OK;
}

int ExtentsOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetOneTab(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!(tabPtr->flags & TAB_VISIBLE)) {
        return TCL_OK;
    }
    // The box is reported in root coordinates, as left, top, right and bottom. A tab out of view
    // gives an empty result, since its position is the parked one.
    int rx = Kez_RootX(setPtr->tkwin), ry = Kez_RootY(setPtr->tkwin);
    int x = rx + tabPtr->screenX, y = ry + tabPtr->screenY;
    Tcl_Obj *objs[4] = {Tcl_NewIntObj(x), Tcl_NewIntObj(y),
                        Tcl_NewIntObj(x + tabPtr->screenWidth),
                        Tcl_NewIntObj(y + tabPtr->screenHeight)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(4, objs));
    return TCL_OK;
}

int FocusOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 3) {
        Tab *tabPtr;
        if (GetTabFromObj(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (tabPtr != nullptr && Selectable(tabPtr)) {
            SetFocusTab(setPtr, tabPtr);
            EventuallyRedraw(setPtr);
        }
    }
    // Returns the index of the focus tab whether or not one was set, or -1 when there is none.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(
        (setPtr->focusTab != nullptr) ? setPtr->focusTab->index : -1));
    return TCL_OK;
}

int IdOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetOneTab(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(tabPtr->name, -1));
    return TCL_OK;
}

int IndexOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    std::vector<Tab *> tabs;
    int index = -1;
    // Errors are turned into -1, as is a word that names several tabs or none.
    if (GetTabs(nullptr, setPtr, objv[2], tabs) == TCL_OK && tabs.size() == 1) {
        index = tabs[0]->index;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(index));
    return TCL_OK;
}

/* select and invoke: selects TABPTR and scrolls it into view. */
void DoSelect(Tabset *setPtr, Tab *tabPtr)
{
    // SelectTab comes first. It settles the tiers, and SeeTab then scrolls to the tab.
    SelectTab(setPtr, tabPtr);
    SeeTab(setPtr, tabPtr);
    setPtr->flags |= SCROLL_PENDING;
    if (tabPtr->container != nullptr) {
        EventuallyRedrawTearoff(tabPtr);
    }
    EventuallyRedraw(setPtr);
}

int SelectOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetTabFromObj(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Unlike InvokeOp this runs no command; a tab that cannot be selected is ignored without an
    // error.
    if (tabPtr != nullptr && Selectable(tabPtr)) {
        DoSelect(setPtr, tabPtr);
    }
    return TCL_OK;
}

int InvokeOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetTabFromObj(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (tabPtr == nullptr || !Selectable(tabPtr)) {
        return TCL_OK;
    }
    DoSelect(setPtr, tabPtr);
    // The tab's -command takes the place of the widget's -selectcommand. The selection is already
    // made when the script runs.
    Tcl_Obj *cmdObjPtr = (tabPtr->cmdObjPtr != nullptr)
                             ? tabPtr->cmdObjPtr
                             : setPtr->selectCmdObjPtr;
    if (cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    Hold hold(tabPtr);
    if (EvalTabCommand(setPtr, tabPtr, cmdObjPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The script may have deleted the tab or destroyed the widget.
    if (Gone(setPtr) || Dead(tabPtr)) {
        return TCL_OK;
    }
    // Requested again because the redraw queued by DoSelect may already have run inside the
    // script.
    setPtr->flags |= SCROLL_PENDING;
    if (tabPtr->container != nullptr) {
        EventuallyRedrawTearoff(tabPtr);
    }
    EventuallyRedraw(setPtr);
    return TCL_OK;
}

int MoveOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetTabFromObj(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Only a disabled tab is refused. A hidden one may be moved, since its place matters once it
    // is shown again.
    if (tabPtr == nullptr || (tabPtr->flags & STATE_DISABLED)) {
        return TCL_OK;
    }
    int length;
    const char *word = Tcl_GetStringFromObj(objv[3], &length);
    bool before;
    // Both words may be shortened to a single letter.
    if (length > 0 && word[0] == 'a' && strncmp(word, "after", length) == 0) {
        before = false;
    } else if (length > 0 && word[0] == 'b' &&
               strncmp(word, "before", length) == 0) {
        before = true;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad key word \"%s\": should be \"after\" or \"before\"", word));
        return TCL_ERROR;
    }
    Tab *linkPtr;
    if (GetOneTab(interp, setPtr, objv[4], &linkPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Must be caught before the tab is unlinked: its own link could not serve as the place to link
    // to.
    if (linkPtr == tabPtr) {
        return TCL_OK;
    }
    Kez_Chain_UnlinkLink(setPtr->chain, tabPtr->link);
    if (before) {
        Kez_Chain_LinkBefore(setPtr->chain, tabPtr->link, linkPtr->link);
    } else {
        Kez_Chain_LinkAfter(setPtr->chain, tabPtr->link, linkPtr->link);
    }
    // The indices are left as they are until the next layout. The flag makes an insertion before
    // then renumber the whole chain.
    setPtr->positionsStale = true;
    EventuallyLayout(setPtr);
    return TCL_OK;
}

int NamesOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Tab *p = FirstTab(setPtr); p != nullptr; p = NextTab(p)) {
        bool match = (objc == 2);
        // Stops at the first pattern that matches, so a tab is listed once however many patterns
        // fit it. Without patterns all tabs are listed.
        for (int i = 2; i < objc && !match; i++) {
            match = Tcl_StringMatch(p->name, Tcl_GetString(objv[i]));
        }
        if (match) {
            Tcl_ListObjAppendElement(interp, listObjPtr,
                                     Tcl_NewStringObj(p->name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int NearestOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    int x, y;
    if (Tk_GetPixelsFromObj(interp, setPtr->tkwin, objv[2], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, setPtr->tkwin, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // The result stays empty when no tab is at the point or the one there is disabled.
    if (setPtr->nVisible > 0) {
        auto *tabPtr = static_cast<Tab *>(PickTabProc(setPtr, x, y, nullptr));
        if (tabPtr != nullptr && !(tabPtr->flags & STATE_DISABLED)) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(tabPtr->name, -1));
        }
    }
    return TCL_OK;
}

int PerfActivateOp(Tabset *setPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *objv)
{
    int state;
    if (Tcl_GetBooleanFromObj(interp, objv[3], &state) != TCL_OK) {
        return TCL_ERROR;
    }
    if (state) {
        setPtr->flags |= PERFORATION_ACTIVE;
    } else {
        setPtr->flags &= ~PERFORATION_ACTIVE;
    }
    EventuallyRedraw(setPtr);
    return TCL_OK;
}

int PerfInvokeOp(Tabset *setPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    // Always concerns the selected tab, the only one that has a perforation.
    Tab *tabPtr = setPtr->selectedTab;
    if (tabPtr == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *cmdObjPtr = (tabPtr->perfCmdObjPtr != nullptr)
                             ? tabPtr->perfCmdObjPtr
                             : setPtr->perfCmdObjPtr;
    if (cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    Hold hold(tabPtr);
    return EvalTabCommand(setPtr, tabPtr, cmdObjPtr);
}

const Kez_OpSpec perfOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(PerfActivateOp), 4, 4, "boolean"},
    {"invoke", 1, reinterpret_cast<Kez_Op>(PerfInvokeOp), 3, 3, ""},
};

int PerforationOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    return SubOp(setPtr, interp, objc, objv, 2, perfOps);
}

int ScanOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    int length;
    const char *word = Tcl_GetStringFromObj(objv[2], &length);
    bool mark;
    if (length > 0 && word[0] == 'm' && strncmp(word, "mark", length) == 0) {
        mark = true;
    } else if (length > 0 && word[0] == 'd' &&
               strncmp(word, "dragto", length) == 0) {
        mark = false;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad scan operation \"%s\": should be either \"mark\" or "
            "\"dragto\"", word));
        return TCL_ERROR;
    }
    int x, y;
    if (Tk_GetPixelsFromObj(interp, setPtr->tkwin, objv[3], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, setPtr->tkwin, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    int coord = IsVertSide(setPtr) ? y : x;
    if (mark) {
        setPtr->scanAnchor = coord;
        setPtr->scanOffset = setPtr->scrollOffset;
        return TCL_OK;
    }
    // The row moves 10 pixels for each pixel of the pointer: an anchor at 100 and a pointer at 95
    // add 50 to the stored offset. The sum is done in double and clamped, since the conversion to
    // int below would be undefined for values out of range.
    double offset = setPtr->scanOffset +
                    10.0 * (static_cast<double>(setPtr->scanAnchor) - coord);
    offset = std::clamp(offset, -1e9, 1e9);
    setPtr->scrollOffset = Kez_AdjustViewport(
        static_cast<int>(offset), setPtr->worldWidth, ViewLength(setPtr),
        setPtr->scrollUnits, KEZ_SCROLL_MODE_HIERBOX);
    setPtr->flags |= SCROLL_PENDING;
    EventuallyRedraw(setPtr);
    return TCL_OK;
}

int SeeOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetTabFromObj(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (tabPtr != nullptr) {
        SeeTab(setPtr, tabPtr);
        setPtr->flags |= SCROLL_PENDING;
        EventuallyRedraw(setPtr);
    }
    return TCL_OK;
}

int SizeOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Kez_Chain_GetLength(setPtr->chain)));
    return TCL_OK;
}

int TabCgetOp(Tabset *setPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetOneTab(interp, setPtr, objv[3], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, setPtr->tkwin, tabSpecs,
                                     reinterpret_cast<char *>(tabPtr), objv[4],
                                     0);
}

int TabConfigureOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    if (objc <= 5) {
        Tab *tabPtr;
        if (GetOneTab(interp, setPtr, objv[3], &tabPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        return Kez_ConfigureInfoFromObj(interp, setPtr->tkwin, tabSpecs,
                                        reinterpret_cast<char *>(tabPtr),
                                        (objc == 5) ? objv[4] : nullptr, 0);
    }
    // All tabs are preserved before the first is configured, because configuring one may run
    // scripts that delete the others.
    std::vector<Tab *> tabs;
    if (GetTabs(interp, setPtr, objv[3], tabs) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Tab *p : tabs) {
        Tcl_Preserve(p);
    }
    int result = TCL_OK;
    for (Tab *p : tabs) {
        // Skips what a script has removed in the meantime and goes on to release it below.
        if (Dead(p) || Gone(setPtr)) {
            continue;
        }
        if (Kez_ConfigureComponentFromObj(interp, setPtr->tkwin, p->name,
                                          "Tab", tabSpecs, objc - 4, objv + 4,
                                          reinterpret_cast<char *>(p),
                                          KEZ_OPT_OBJV_ONLY) != TCL_OK) {
            // Tabs configured before the failing one keep their new values. The loop is left with
            // break, not return, so that all preserved tabs are released.
            result = TCL_ERROR;
            break;
        }
        if (!Dead(p) && !Gone(setPtr)) {
            ConfigureTab(setPtr, p);
        }
    }
    for (Tab *p : tabs) {
        Tcl_Release(p);
    }
    return result;
}

const Kez_OpSpec tabOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(TabCgetOp), 5, 5, "tab option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(TabConfigureOp), 4, 0,
     "tab ?option value?..."},
};

int TabOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(setPtr, interp, objc, objv, 2, tabOps);
}

/* Tags may not read as integers; "all" is reserved where RESERVED names
 * the verb of the message. */
int CheckTag(Tcl_Interp *interp, const char *tag, const char *reserved)
{
    // A number is refused because GetTabs would read it as an index, so such a tag could never be
    // used. The object serves just for the test and is freed by dropping its only reference.
    Tcl_Obj *objPtr = Tcl_NewStringObj(tag, -1);
    Tcl_WideInt dummy;
    int isNumber = Tcl_GetWideIntFromObj(nullptr, objPtr, &dummy) == TCL_OK;
    Tcl_DecrRefCount(objPtr);
    if (isNumber) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad tag \"%s\": can't be a number.", tag));
        return TCL_ERROR;
    }
    if (reserved != nullptr && strcmp(tag, "all") == 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't %s reserved tag \"%s\"", reserved, tag));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int TagAddOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *tag = Tcl_GetString(objv[3]);
    if (CheckTag(interp, tag, "add") != TCL_OK) {
        return TCL_ERROR;
    }
    // Without tabs the tag is created empty, so that later words can name it without an error.
    if (objc == 4) {
        Kez_Tags_AddTag(&setPtr->tags, tag);
        return TCL_OK;
    }
    std::vector<Tab *> tabs;
    for (int i = 4; i < objc; i++) {
        // Words are resolved and tagged one after another; tabs tagged before a bad word keep the
        // tag.
        if (GetTabs(interp, setPtr, objv[i], tabs) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Tab *p : tabs) {
            Kez_Tags_AddItemToTag(&setPtr->tags, tag, p);
        }
    }
    return TCL_OK;
}

int TagDeleteOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    const char *tag = Tcl_GetString(objv[3]);
    if (CheckTag(interp, tag, "delete") != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<Tab *> tabs;
    for (int i = 4; i < objc; i++) {
        if (GetTabs(interp, setPtr, objv[i], tabs) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Tab *p : tabs) {
            Kez_Tags_RemoveItemFromTag(&setPtr->tags, tag, p);
        }
    }
    return TCL_OK;
}

int TagExistsOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    std::vector<Tab *> tabs;
    if (GetTabs(interp, setPtr, objv[3], tabs) != TCL_OK) {
        return TCL_ERROR;
    }
    // True as soon as one of the tabs carries one of the tags, not when all of them do.
    bool found = false;
    for (Tab *p : tabs) {
        for (int i = 4; i < objc && !found; i++) {
            found = Kez_Tags_ItemHasTag(&setPtr->tags, p,
                                        Tcl_GetString(objv[i]));
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
    return TCL_OK;
}

int TagForgetOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        if (CheckTag(interp, Tcl_GetString(objv[i]), nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
        Kez_Tags_ForgetTag(&setPtr->tags, Tcl_GetString(objv[i]));
    }
    return TCL_OK;
}

int TagGetOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    std::vector<Tab *> tabs;
    if (GetTabs(interp, setPtr, objv[3], tabs) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Tab *p : tabs) {
        // Without patterns all tags of the tab are listed. The word "all" is not stored as a tag,
        // so it is added here by hand.
        if (objc == 4) {
            Kez_Tags_AppendTagsToObj(&setPtr->tags, p, listObjPtr);
            Tcl_ListObjAppendElement(interp, listObjPtr,
                                     Tcl_NewStringObj("all", 3));
            continue;
        }
        for (int i = 4; i < objc; i++) {
            // The arguments stand in this order because the word from the command is the pattern:
            // "a*" matches "all".
            if (Tcl_StringMatch("all", Tcl_GetString(objv[i]))) {
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewStringObj("all", 3));
                break;
            }
        }
        // A chain of the tab's tags is built once and compared with each pattern. It is temporary;
        // the strings copied into the list are what remains.
        Kez_Chain *chainPtr = Kez_Chain_Create();
        Kez_Tags_AppendTagsToChain(&setPtr->tags, p, chainPtr);
        for (int i = 4; i < objc; i++) {
            const char *pattern = Tcl_GetString(objv[i]);
            for (Kez_ChainLink *l = Kez_Chain_FirstLink(chainPtr); l != nullptr;
                 l = Kez_Chain_NextLink(l)) {
                auto *tag = static_cast<const char *>(Kez_Chain_GetValue(l));
                if (Tcl_StringMatch(tag, pattern)) {
                    Tcl_ListObjAppendElement(interp, listObjPtr,
                                             Tcl_NewStringObj(tag, -1));
                }
            }
        }
        Kez_Chain_Destroy(chainPtr);
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagIndicesOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    std::vector<Tab *> found;
    for (int i = 3; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        if (CheckTag(interp, tag, nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (strcmp(tag, "all") == 0) {
            break;
        }
        Kez_Chain *chainPtr = Kez_Tags_GetItemList(&setPtr->tags, tag);
        if (chainPtr == nullptr) {
            continue;
        }
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chainPtr); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            found.push_back(static_cast<Tab *>(Kez_Chain_GetValue(l)));
        }
    }
    // Sorting by index gives the list in order of position and brings repeats together, which
    // unique needs. The same tab may have been found under several tags.
    std::sort(found.begin(), found.end(),
              [](const Tab *a, const Tab *b) { return a->index < b->index; });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Tab *p : found) {
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(p->index));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagNamesOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj("all", 3));
    // With no tabs named, all tags known to the widget follow "all", including those without tabs.
    if (objc == 3) {
        Kez_Tags_AppendAllTagsToObj(&setPtr->tags, listObjPtr);
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    std::vector<Tab *> tabs;
    std::vector<std::string> seen;
    for (int i = 3; i < objc; i++) {
        if (GetTabs(interp, setPtr, objv[i], tabs) != TCL_OK) {
            // The list has not been handed to the interpreter yet, so it has to be freed on this
            // way out.
            Tcl_DecrRefCount(listObjPtr);
            return TCL_ERROR;
        }
        for (Tab *p : tabs) {
            Kez_Chain *chainPtr = Kez_Chain_Create();
            Kez_Tags_AppendTagsToChain(&setPtr->tags, p, chainPtr);
            for (Kez_ChainLink *l = Kez_Chain_FirstLink(chainPtr); l != nullptr;
                 l = Kez_Chain_NextLink(l)) {
                std::string tag = static_cast<const char *>(Kez_Chain_GetValue(l));
                // Keeps the first occurrence, so tags come in the order in which the tabs show
                // them and none is repeated.
                if (std::find(seen.begin(), seen.end(), tag) == seen.end()) {
                    seen.push_back(tag);
                    Tcl_ListObjAppendElement(interp, listObjPtr,
                                             Tcl_NewStringObj(tag.c_str(), -1));
                }
            }
            Kez_Chain_Destroy(chainPtr);
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagSetOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // All tags are checked before the first one is set, so a bad tag leaves the tabs unchanged.
    for (int i = 4; i < objc; i++) {
        if (CheckTag(interp, Tcl_GetString(objv[i]), "add") != TCL_OK) {
            return TCL_ERROR;
        }
    }
    std::vector<Tab *> tabs;
    if (GetTabs(interp, setPtr, objv[3], tabs) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Tab *p : tabs) {
        for (int i = 4; i < objc; i++) {
            Kez_Tags_AddItemToTag(&setPtr->tags, Tcl_GetString(objv[i]), p);
        }
    }
    return TCL_OK;
}

int TagUnsetOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    std::vector<Tab *> tabs;
    if (GetTabs(interp, setPtr, objv[3], tabs) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Tab *p : tabs) {
        for (int i = 4; i < objc; i++) {
            Kez_Tags_RemoveItemFromTag(&setPtr->tags, Tcl_GetString(objv[i]), p);
        }
    }
    return TCL_OK;
}

// Sorted by name for the binary search in SubOp; a new operation must be put in its alphabetical
// place.
const Kez_OpSpec tagOps[] = {
    {"add", 1, reinterpret_cast<Kez_Op>(TagAddOp), 4, 0, "tab ?tag...?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(TagDeleteOp), 4, 0, "tab ?tag...?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(TagExistsOp), 4, 0, "tab ?tag...?"},
    {"forget", 1, reinterpret_cast<Kez_Op>(TagForgetOp), 3, 0, "?tag...?"},
    {"get", 1, reinterpret_cast<Kez_Op>(TagGetOp), 4, 0, "tab ?pattern...?"},
    {"indices", 1, reinterpret_cast<Kez_Op>(TagIndicesOp), 3, 0, "?tag...?"},
    {"names", 1, reinterpret_cast<Kez_Op>(TagNamesOp), 3, 0, "?tab...?"},
    {"set", 1, reinterpret_cast<Kez_Op>(TagSetOp), 4, 0, "tab ?tag..."},
    {"unset", 1, reinterpret_cast<Kez_Op>(TagUnsetOp), 4, 0, "tab ?tag...?"},
};

int TagOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(setPtr, interp, objc, objv,
                 static_cast<int>(sizeof(tagOps) / sizeof(tagOps[0])), tagOps);
}

int TearoffOp(Tabset *setPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    Tab *tabPtr;
    if (GetTabFromObj(interp, setPtr, objv[2], &tabPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (tabPtr == nullptr || tabPtr->tkwin == nullptr || !Selectable(tabPtr)) {
        return TCL_OK;
    }
    EventuallyRedraw(setPtr);
    // Without a second word this is a question: the answer is the container's path while the page
    // is torn off, else the path of the tabset.
    if (objc == 3) {
        Tk_Window w = (tabPtr->container != nullptr) ? tabPtr->container
                                                     : setPtr->tkwin;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(w), -1));
        return TCL_OK;
    }
    const char *name = Tcl_GetString(objv[3]);
    // The name usually belongs to a window that is still to be created, so the lookup is done
    // without an interpreter and a null result is no error.
    Tk_Window named = Tk_NameToWindow(nullptr, name, setPtr->tkwin);
    // Destroying the old container and unmapping the page run bindings,
    // which may delete the tab or the widget.
    Hold hold(tabPtr);
    if (tabPtr->container != nullptr) {
        DestroyTearoff(tabPtr);
        // Destroying the container can run bindings that end the tab, the page or the widget; any
        // of these ends the operation without an error.
        if (Dead(tabPtr) || Gone(setPtr) || tabPtr->tkwin == nullptr) {
            return TCL_OK;
        }
    }
    // Naming the tabset itself means docking, which the block above has already done.
    if (named == setPtr->tkwin) {
        EventuallyLayout(setPtr);
        return TCL_OK;
    }
    Tk_Window container = Tk_CreateWindowFromPath(interp, setPtr->tkwin, name,
                                                  nullptr);
    if (container == nullptr) {
        return TCL_ERROR;
    }
    Tk_MakeWindowExist(container);
    Tk_SetClass(container, "KezTabsetTearoff");
    Tk_CreateEventHandler(container, ExposureMask | StructureNotifyMask,
                          TearoffEventProc, tabPtr);
    // Set after the event handler exists and before the page is unmapped, so that redraws from
    // here on treat the tab as torn off.
    tabPtr->container = container;
    Tk_Window tkwin = tabPtr->tkwin;
    Tk_MakeWindowExist(tkwin);
    int w = Tk_Width(tkwin), h = Tk_Height(tkwin);
    // A page that was never placed is still 1 pixel wide, so the requested size is used instead of
    // the current one.
    if (w < 2) {
        w = (tabPtr->reqWindowWidth >= 1) ? tabPtr->reqWindowWidth
                                          : Tk_ReqWidth(tkwin);
    }
    if (h < 2) {
        h = (tabPtr->reqWindowHeight >= 1) ? tabPtr->reqWindowHeight
                                           : Tk_ReqHeight(tkwin);
    }
    const int pad = 2 * (setPtr->inset + setPtr->inset2);
    const int bw = Tk_Changes(tkwin)->border_width;
    // With inset 0, inset2 4, paddings of 3 and a borderless page of 200 by 100, the container
    // asks for 214 pixels across and, with one tier and ySelectPad 2, 121 down: the 5 extra pixels
    // and the select pad make room for the tab on top.
    int cw = pad + w + tabPtr->padX.side1 + tabPtr->padX.side2 + 2 * bw;
    int ch = pad + setPtr->outerPad + 5 + h + 2 * bw + tabPtr->padY.side1 +
             tabPtr->padY.side2 + SelectPadY1(setPtr);
    Tk_GeometryRequest(container, std::max(cw, 1), std::max(ch, 1));
    // Made before the page is unmapped, as bindings run by that may destroy the container and its
    // path.
    Tcl_Obj *resultObjPtr = Tcl_NewStringObj(Tk_PathName(container), -1);
    if (Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
    // The page is moved into the container at idle time. The extra preserve belongs to that call
    // and is released by AdoptWindowProc.
    if (!Dead(tabPtr)) {
        Tcl_Preserve(tabPtr);
        Tcl_DoWhenIdle(AdoptWindowProc, tabPtr);
    }
    Tcl_SetObjResult(interp, resultObjPtr);
    return TCL_OK;
}

int ViewOp(Tabset *setPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const int v = ViewLength(setPtr);
    if (objc == 2) {
        // Answers with two fractions for a scroll bar: an offset of 200 and a view of 300 in a row
        // of 1000 give 0.2 and 0.5. Both are limited to 0 to 1 for a view longer than the row.
        double world = std::max(setPtr->worldWidth, 1);
        auto limit = [](double f) { return std::clamp(f, 0.0, 1.0); };
        Tcl_Obj *objs[2] = {
            Tcl_NewDoubleObj(limit(setPtr->scrollOffset / world)),
            Tcl_NewDoubleObj(limit((v + setPtr->scrollOffset) / world))};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, objs));
        return TCL_OK;
    }
    // Worked out in a local, so a bad argument leaves the scroll position alone.
    int offset = setPtr->scrollOffset;
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &offset,
                                 setPtr->worldWidth, v, setPtr->scrollUnits,
                                 KEZ_SCROLL_MODE_HIERBOX) != TCL_OK) {
        // A wrong word count is told with the operation's own usage.
        if (strncmp(Tcl_GetString(Tcl_GetObjResult(interp)), "wrong # args",
                    12) == 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # args: should be \"%s view ?moveto fract? ?scroll "
                "number what?\"", Tcl_GetString(objv[0])));
        }
        return TCL_ERROR;
    }
    setPtr->scrollOffset = offset;
    setPtr->flags |= SCROLL_PENDING;
    EventuallyRedraw(setPtr);
    return TCL_OK;
}

// Operations are written with the types they use and cast to the table's type; TabsetInstCmdProc
// casts them back to OpProc before the call.
#define OP(f) reinterpret_cast<Kez_Op>(f)
// Must stay sorted by name, since TabsetInstCmdProc uses a binary search. Position 0 is the
// widget's name and 1 the operation, so the least word count of an operation without arguments is
// 2.
const Kez_OpSpec tabsetOps[] = {
    {"activate", 2, OP(ActivateOp), 3, 3, "tab"},
    {"add", 2, OP(AddOp), 2, 0, "?label? ?option-value..?"},
    {"bind", 2, OP(BindOp), 3, 5, "tab ?sequence command?"},
    {"button", 2, OP(ButtonOp), 2, 0, "args"},
    {"cget", 2, OP(CgetOp), 3, 3, "option"},
    {"close", 2, OP(CloseOp), 3, 3, "tab"},
    {"configure", 2, OP(ConfigureOp), 2, 0, "?option value?..."},
    {"deactivate", 3, OP(DeactivateOp), 2, 2, ""},
    {"delete", 3, OP(DeleteOp), 2, 0, "?tab...?"},
    {"dockall", 2, OP(DockallOp), 2, 2, ""},
    {"exists", 3, OP(ExistsOp), 3, 3, "tab"},
    {"extents", 3, OP(ExtentsOp), 3, 3, "tab"},
    {"focus", 1, OP(FocusOp), 2, 3, "?tab?"},
    {"highlight", 1, OP(ActivateOp), 3, 3, "tab"},
    {"id", 2, OP(IdOp), 3, 3, "tab"},
    {"index", 3, OP(IndexOp), 3, 3, "tab"},
    {"insert", 3, OP(InsertOp), 3, 0, "position ?option value?"},
    {"invoke", 3, OP(InvokeOp), 3, 3, "tab"},
    {"move", 1, OP(MoveOp), 5, 5, "tab after|before tab"},
    {"names", 2, OP(NamesOp), 2, 0, "?pattern...?"},
    {"nearest", 2, OP(NearestOp), 4, 4, "x y"},
    {"perforation", 1, OP(PerforationOp), 2, 0, "args"},
    {"scan", 2, OP(ScanOp), 5, 5, "dragto|mark x y"},
    {"see", 3, OP(SeeOp), 3, 3, "tab"},
    {"select", 3, OP(SelectOp), 3, 3, "tab"},
    {"size", 2, OP(SizeOp), 2, 2, ""},
    {"tab", 3, OP(TabOp), 2, 0, "oper args"},
    {"tag", 3, OP(TagOp), 2, 0, "oper args"},
    {"tearoff", 2, OP(TearoffOp), 3, 4, "tab ?parent?"},
    {"view", 1, OP(ViewOp), 2, 5, "?moveto fract? ?scroll number what?"},
};
#undef OP

// ---------------------------------------------------------------------------
// The widget
// ---------------------------------------------------------------------------

void AppendTagsProc(Kez_BindTable table, ClientData item, ClientData context,
                    Kez_Chain *tags)
{
    // Gives the binding table the names to look up for the item under the pointer or with the
    // focus. PickTabProc or SetFocusTab supplied the context that decides between tab, button and
    // perforation.
    auto *tabPtr = static_cast<Tab *>(item);
    if (Dead(tabPtr)) {
        return;
    }
    auto *setPtr = static_cast<Tabset *>(table->clientData);
    auto add = [&](const char *tag) {
        // Names go through MakeBindTag, because BindOp attached its bindings to those same
        // addresses.
        Kez_Chain_Append(tags, const_cast<char *>(MakeBindTag(setPtr, tag)));
    };
    intptr_t ctx = reinterpret_cast<intptr_t>(context);
    // The perforation has just its own tag, so bindings on the tab do not fire there.
    if (ctx == PICK_PERFORATION) {
        add("Perforation");
        return;
    }
    if (ctx == PICK_BUTTON) {
        // A button also carries the tab's name but neither its tags nor "all", so general tab
        // bindings stay silent on it.
        add("Button");
        add(tabPtr->name);
        return;
    }
    // From the special to the general: the name, the tab's tags, then "all".
    add(tabPtr->name);
    Kez_Chain *chainPtr = Kez_Chain_Create();
    Kez_Tags_AppendTagsToChain(&setPtr->tags, tabPtr, chainPtr);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chainPtr); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        add(static_cast<const char *>(Kez_Chain_GetValue(l)));
    }
    Kez_Chain_Destroy(chainPtr);
    add("all");
}

// Frees the widget once nobody holds it. The window is gone by now, so everything is released
// through the stored display. Tabs are destroyed before the chain, the binding table and the hash
// tables, because DestroyTab uses all of these.
void FreeTabset(char *dataPtr)
{
    auto *setPtr = reinterpret_cast<Tabset *>(dataPtr);
    Display *display = setPtr->display;
    if (setPtr->flags & REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayTabset, setPtr);
    }
    Kez_FreeOptions(tabsetSpecs, dataPtr, display, 0);
    if (setPtr->focusGC != nullptr) {
        Tk_FreeGC(display, setPtr->focusGC);
    }
    if (setPtr->perfGC != nullptr) {
        Kez_FreePrivateGC(display, setPtr->perfGC);
    }
    if (setPtr->painter != nullptr) {
        Kez_FreePainter(setPtr->painter);
    }
    // The tags go first, so that destroying each tab has none to walk.
    Kez_Tags_Reset(&setPtr->tags);
    // Starts from the first tab each time: DestroyTab frees the link, and destroying one tab may
    // remove others.
    for (Tab *p = FirstTab(setPtr); p != nullptr; p = FirstTab(setPtr)) {
        DestroyTab(p);
    }
    // The button options have a table of their own, so freeing those of the widget above did not
    // cover them.
    Kez_FreeOptions(buttonSpecs, ButtonRecord(setPtr), display, 0);
    Kez_Chain_Destroy(setPtr->chain);
    Kez_DestroyBindingTable(setPtr->bindTable);
    Kez_DeleteHashTable(&setPtr->tabTable);
    Kez_DeleteHashTable(&setPtr->iconTable);
    Kez_DeleteHashTable(&setPtr->bindTagTable);
    Kez_Free(setPtr);
}

void TabsetEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *setPtr = static_cast<Tabset *>(clientData);
    switch (eventPtr->type) {
    case FocusIn:
    case FocusOut:
        // The focus only moved between the tabset and one of its children, so the ring does not
        // change.
        if (eventPtr->xfocus.detail == NotifyInferior) {
            break;
        }
        if (eventPtr->type == FocusIn) {
            setPtr->flags |= TABSET_FOCUS;
        } else {
            setPtr->flags &= ~TABSET_FOCUS;
        }
        EventuallyRedraw(setPtr);
        break;
    case Expose:
        // Waits for the last Expose event of a series; the whole window is then redrawn.
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedrawAll(setPtr);
        }
        break;
    case ConfigureNotify:
        // The row may be fitted to the window, so a new size needs a new layout.
        EventuallyLayout(setPtr);
        break;
    case DestroyNotify:
        // Null already when the command was deleted first, as TabsetInstDeleteProc clears it
        // before destroying the window. The command is then on its way out and must not be deleted
        // again.
        if (setPtr->tkwin != nullptr) {
            // Cleared before the command is deleted, so that TabsetInstDeleteProc finds no window
            // and does not destroy it a second time.
            setPtr->tkwin = nullptr;
            // A window whose options failed at creation has no command yet.
            if (setPtr->cmdToken != nullptr) {
                Tcl_DeleteCommandFromToken(setPtr->interp, setPtr->cmdToken);
            }
        }
        // The record may outlive the window (a binding or a command running
        // holds it): the binding table must not reach the window later.
        Kez_MoveBindingTable(setPtr->bindTable, nullptr);
        if (setPtr->flags & REDRAW_PENDING) {
            setPtr->flags &= ~REDRAW_PENDING;
            Tcl_CancelIdleCall(DisplayTabset, setPtr);
        }
        // The memory goes when the last Hold ends, which may be further up this very call stack.
        Tcl_EventuallyFree(setPtr, FreeTabset);
        break;
    default:
        break;
    }
}

// Runs when the widget command is deleted or renamed away to nothing. Window and command each take
// the other down, and whichever comes first sets tkwin to null to end the round.
void TabsetInstDeleteProc(ClientData clientData)
{
    auto *setPtr = static_cast<Tabset *>(clientData);
    Tk_Window tkwin = setPtr->tkwin;
    if (tkwin != nullptr) {
        setPtr->tkwin = nullptr;
        Tk_DestroyWindow(tkwin);
    }
}

int TabsetInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    auto *setPtr = static_cast<Tabset *>(clientData);
    // Bad operations and wrong word counts are refused here, before the widget is held or touched.
    auto *proc = reinterpret_cast<OpProc *>(Kez_GetOpFromObj(
        interp, static_cast<int>(sizeof(tabsetOps) / sizeof(tabsetOps[0])),
        tabsetOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // An operation may run scripts that destroy the widget; the record has to last until the
    // operation has returned.
    Hold hold(setPtr);
    if (Gone(setPtr)) {
        return TCL_OK;
    }
    return (*proc)(setPtr, interp, objc, objv);
}

// Destroying a window runs bindings that may replace the interpreter's result. The error message
// that led here is saved across the call and put back.
void DestroyNewWindow(Tcl_Interp *interp, Tabset *setPtr)
{
    Tcl_Obj *resultObjPtr = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(resultObjPtr);
    if (!Gone(setPtr)) {
        Tk_DestroyWindow(setPtr->tkwin);
    }
    Tcl_SetObjResult(interp, resultObjPtr);
    Tcl_DecrRefCount(resultObjPtr);
}

int TabsetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, Tk_MainWindow(interp),
                                              Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The script with the default bindings is loaded once for an interpreter, with the first
    // widget made there; the Init procedure shows whether that has happened.
    if (!Kez_CommandExists(interp, "::kez::Tabset::Init")) {
        if (Kez_SourceLibraryScript(interp, "kezTabset.tcl") != TCL_OK) {
            // The window was created but has no record or handler yet, so it is destroyed
            // directly, with the message saved across it.
            Tcl_Obj *resultObjPtr = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(resultObjPtr);
            Tk_DestroyWindow(tkwin);
            Tcl_SetObjResult(interp, resultObjPtr);
            Tcl_DecrRefCount(resultObjPtr);
            Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
                "\n    (while loading bindings for %.50s)",
                Tcl_GetString(objv[0])));
            return TCL_ERROR;
        }
    }
    Tk_SetClass(tkwin, "KezTabset");
    // Zeroed memory: all pointers are null and nextId is 0. The assignments below are needed for
    // fields whose options do not set their defaults.
    auto *setPtr = static_cast<Tabset *>(Kez_AssertCalloc(1, sizeof(Tabset)));
    setPtr->tkwin = tkwin;
    setPtr->display = Tk_Display(tkwin);
    setPtr->interp = interp;
    setPtr->flags = LAYOUT_PENDING | SCROLL_PENDING;
    setPtr->borderWidth = 1;
    setPtr->gap = 1;
    setPtr->iconPosition = KEZ_SIDE_LEFT;
    setPtr->justify = TK_JUSTIFY_CENTER;
    setPtr->scrollUnits = 2;
    setPtr->xSelectPad = 4;
    setPtr->ySelectPad = 2;
    setPtr->side = KEZ_SIDE_TOP;
    setPtr->reqSlant = SLANT_NONE;
    setPtr->reqTabWidth = TAB_WIDTH_SAME;
    setPtr->reqTiers = 1;
    setPtr->corner = 3;
    setPtr->worldWidth = 1;
    Kez_InitHashTable(&setPtr->iconTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&setPtr->tabTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&setPtr->bindTagTable, KEZ_STRING_KEYS);
    Kez_Tags_Init(&setPtr->tags);
    setPtr->chain = Kez_Chain_Create();
    // The binding table calls PickTabProc to find what is under the pointer and AppendTagsProc to
    // name it. It gets the tabset as client data, which AppendTagsProc reads back.
    setPtr->bindTable = Kez_CreateBindingTable(interp, tkwin, setPtr,
                                               PickTabProc, AppendTagsProc);
    Kez_SetWindowInstanceData(tkwin, setPtr);
    // Installed before the options are parsed, so that a failure further down can simply destroy
    // the window and leave the cleaning up to TabsetEventProc.
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          TabsetEventProc, setPtr);
    // From here on option parsing and the init script may destroy the widget; the hold lets the
    // Gone tests below read the record.
    Hold hold(setPtr);
    if (Kez_ConfigureWidgetFromObj(interp, tkwin, tabsetSpecs, objc - 2,
                                   objv + 2, reinterpret_cast<char *>(setPtr),
                                   0) != TCL_OK) {
        DestroyNewWindow(interp, setPtr);
        return TCL_ERROR;
    }
    if (Gone(setPtr)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "tabset was destroyed while it was configured", -1));
        return TCL_ERROR;
    }
    ConfigureTabset(setPtr);
    // Fills the button's colours and border from the defaults and the option database, which the
    // widget's own table does not cover.
    Kez_ConfigureWidgetFromObj(interp, tkwin, buttonSpecs, 0, nullptr,
                               ButtonRecord(setPtr), 0);
    EventuallyLayout(setPtr);
    // Created after the options were accepted, so a widget with bad options never gets a command.
    setPtr->cmdToken = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin),
                                            TabsetInstCmdProc, setPtr,
                                            TabsetInstDeleteProc);
    Tcl_Obj *words[2] = {Tcl_NewStringObj("::kez::Tabset::Init", -1),
                         Tcl_NewStringObj(Tk_PathName(tkwin), -1)};
    // Built as a list, so a path with special characters reaches the procedure as one word.
    Tcl_Obj *cmdObjPtr = Tcl_NewListObj(2, words);
    Tcl_IncrRefCount(cmdObjPtr);
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    if (result != TCL_OK) {
        // Destroying the window also deletes the command made above, through the DestroyNotify
        // branch.
        DestroyNewWindow(interp, setPtr);
        return TCL_ERROR;
    }
    if (Gone(setPtr)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "tabset was destroyed by its initialisation", -1));
        return TCL_ERROR;
    }
    // Set last, because the init script has left its own result in the interpreter.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

} // namespace

// Registers both command names in the kez namespace with the same procedure, so "tabset" and
// "tabnotebook" make the same widget.
extern "C" int Kez_TabsetCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec specs[] = {
        {"tabset", TabsetCmd, nullptr, nullptr},
        {"tabnotebook", TabsetCmd, nullptr, nullptr},
    };
    return Kez_InitCmds(interp, "::kez", specs, 2);
}
