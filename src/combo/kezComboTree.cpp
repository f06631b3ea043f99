/*
 * kezComboTree.cpp --
 *
 *	The combo tree: a drop-down (an override-redirect top-level) showing
 *	the nodes of a tree object as an indented list with open/close
 *	buttons, icons and labels.  A combo button posts it like a menu; the
 *	entry picked writes its icon name and full path into variables.  The
 *	widget follows a tree it may share with other clients through the
 *	tree's event handler: every node has exactly one entry.
 */

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <tkInt.h>

#include "kez.h"
#include "kezBg.h"
#include "kezBind.h"
#include "kezComboHold.h"
#include "kezComboPost.h"
#include "kezComboScroll.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezSwitch.h"
#include "kezText.h"
#include "kezTree.h"
#include "kezUtil.h"
#include "kezWindow.h"

namespace {

/* Widget flags. */
constexpr unsigned REDRAW_PENDING = 0x1;
// Asks UpdateLayout to run ComputeComboGeometry, which works out the size the window requests and
// which scrollbars need room. It does not by itself cause the entries to be placed again: that
// walk over the tree runs only when DIRTY or PLACE_STALE is set.
constexpr unsigned LAYOUT_PENDING = 0x2;
// ScriptProc is queued at idle time. The scrollbar template tests this bit before queueing, so
// configuring both scrollbar names in a row runs the script once.
constexpr unsigned SCROLLBAR_PENDING = 0x4;
constexpr unsigned FOCUS = 0x8;
// Set by PostOp unless the list is posted as a popup. While it is set, ComputeComboGeometry makes
// the window at least as wide as the rectangle it is posted against.
constexpr unsigned BOX = 0x10;
// Tells RedrawTree to call the horizontal scroll command with the new fractions; YVIEW_CHANGED
// does the same for the vertical one. Code that moves an offset or changes the world size must set
// the matching bit, or an attached scrollbar keeps showing the old position.
constexpr unsigned XVIEW_CHANGED = 0x20;
constexpr unsigned YVIEW_CHANGED = 0x40;
constexpr unsigned VIEW_CHANGED = XVIEW_CHANGED | YVIEW_CHANGED;
// A RepickProc call is queued. ComputeVisibleEntries runs at each layout and uses this bit to
// queue it once.
constexpr unsigned REPICK_PENDING = 0x80;
/* The entries' places are out of date (also whenever DIRTY is set). */
constexpr unsigned PLACE_STALE = 0x20000;
/* The window shows the last full paint (paintSerial), and nothing drawn
 * has changed since. */
constexpr unsigned PAINTED = 0x40000;
// This bit and the next belong to the scrollbar template: the named child is looked up at idle
// time, so an option may name a scrollbar that is created after the configure call.
constexpr unsigned INSTALL_XSCROLLBAR = 0x100;
constexpr unsigned INSTALL_YSCROLLBAR = 0x200;
// The tree, the entries or their measurements changed since the last placement. While it is set
// the row positions can't be relied on: DisplayEntry falls back to a full redraw, and PickEntry
// lays the entries out before it searches.
constexpr unsigned DIRTY = 0x1000;
// The entry table has to be filled from the nodes of the current tree. It is set at creation, so
// the first configure builds the entries even without "-tree", and again after another tree was
// attached. AttachTree clears it once the entries exist.
constexpr unsigned REATTACH = 0x4000;
// The root takes no row, but it is still placed, just above world row 0. This bit and the next two
// are written straight into the flags word by the bitmask options, so their values must not
// overlap the state bits.
constexpr unsigned HIDE_ROOT = 0x800000;
// Nodes without children get no row. This also affects the automatic buttons: a node whose
// children are all hidden leaves has nothing to open.
constexpr unsigned HIDE_LEAVES = 0x1000000;
constexpr unsigned NEW_TAGS = 0x8000000;

/* Entry flags. */
constexpr unsigned E_CLOSED = 0x1;
// Set by the hide operation and cleared by show, by see, or when a descendant is revealed. It
// takes the whole subtree out of the placement, because PlaceEntries never descends into a hidden
// child.
constexpr unsigned E_HIDDEN = 0x2;
// Derived, not an option: SizeEntry decides it at each placement from the two BUTTON bits and the
// children of the node. Drawing, picking and button activation read the result.
constexpr unsigned E_BUTTON = 0x8;
// A DisplayEntry call with this entry as its argument is queued. DestroyEntry has to cancel that
// call, since it holds the bare pointer.
constexpr unsigned E_REDRAW = 0x20;
// The stored sizes are out of date, so SizeEntry measures the entry again the next time it is
// placed. E_LABEL has the same effect, and MeasureEntry clears both.
constexpr unsigned E_GEOMETRY = 0x40;
constexpr unsigned E_LABEL = 0x80;
// The two button bits are used in the widget's buttonMode as well as in the entry flags, which
// lets both options share one parser. With neither bit set an entry shows no button.
constexpr unsigned BUTTON_AUTO = 0x100;
constexpr unsigned BUTTON_YES = 0x200;
constexpr unsigned BUTTON_MASK = BUTTON_AUTO | BUTTON_YES;
// The entry was destroyed but its memory may still be held by EntryHold or Tcl_Preserve. Code that
// keeps entry pointers across a script tests it through Alive before touching the node, which is
// null by then.
constexpr unsigned E_DELETED = 0x800;

/* Contexts of a picked entry. */
enum { PICK_ENTRY = 0, PICK_BUTTON = 1 };

struct ComboTree;

// An image shared by name among the styles and the button of one widget. The record lives in
// iconTable and goes, with its image, when the last list naming it is released.
struct ComboTreeIcon {
    Tk_Image tkImage;
    Kez_HashEntry *hashPtr;
    int refCount;
    // Cached from Tk and refreshed by IconChangedProc. Both are clamped to 0 through 32767, so the
    // layout sums that use them stay small.
    short width, height;
};

// Fonts, colours, backgrounds and icons used by a group of entries. The default style is embedded
// in the widget record and filled by the widget's own options; the others are allocated by "style
// create".
struct ComboTreeStyle {
    // Points at the key inside the style table, so it is not freed separately and is valid only
    // until the hash entry is deleted.
    const char *name;
    Kez_HashEntry *hashPtr;
    ComboTree *owner;
    // Counts the entries that use the style. A created style starts at 0 and can be deleted until
    // an entry takes it; once it has been used, the release that brings it back to 0 destroys it.
    // The default style starts at 1.
    int refCount;
    int borderWidth;
    int activeRelief;
    int relief;
    Kez_Font font;
    XColor *fgColor;
    XColor *activeFgColor;
    Kez_Bg bg;
    Kez_Bg altBg;
    Kez_Bg activeBg;
    GC normalGC;
    GC activeGC;
    // Null-terminated array, or null for no icons. The first icon is shown for an open entry and
    // the second, when given, for a closed one.
    ComboTreeIcon **icons;
};

// The widget's view of one tree node, found through entryTable by the address of the node. The
// node is owned by the tree and this record by the widget, so node becomes null when the entry is
// destroyed.
struct ComboTreeEntry {
    Kez_TreeNode *node;
    // Top-left corner in world coordinates, which ignore scrolling and the border. A window row is
    // worldY - yOffset + inset. A value left from an older placement is still stored here, so read
    // it through LaidY where the entry may not be shown.
    int worldX, worldY;
    Kez_HashEntry *hashEntry;
    unsigned short width, height;
    // The "-height" option: a lower bound for the label height, not the height of the whole row.
    int reqLabelHeight;
    // Distance from this row's top to the top of its last shown child, the length of the vertical
    // connecting line. It is 0 when no children are placed and -1 for an entry skipped as hidden.
    int vertLineLength;
    unsigned short lineHeight;
    // Holds the E_ and BUTTON_ bits. The field is 16 bits wide, so an entry flag of 0x10000 or
    // above would be lost without a message.
    unsigned short flags;
    Tcl_Obj *bindTags;
    ComboTree *owner;
    Tcl_Obj *openCmd, *closeCmd;
    // Button corner relative to the entry's own corner. DrawEntry writes these, and the pointer
    // tests in PickEntry, IdentifyOp and NearestOp read back the values of the last drawing.
    short buttonX, buttonY;
    unsigned short iconWidth, iconHeight;
    unsigned short labelWidth, labelHeight;
    // The "-label" text, owned by the entry, or null to show the label of the node.
    char *label;
    // Position in display order, counting the root even when it is hidden. Odd rows take the
    // alternate background, so with a hidden root (0) the first row shown is 1 and gets it.
    int seqIndex;
    ComboTreeStyle *style;
    int textWidth, textHeight;
    unsigned placeGen;          /* Placement that last gave worldY. */
    unsigned measureGen;        /* Measurement generation of the sizes. */
};

// One column of the indentation. An entry at depth d starts at column d, where its button is
// centred, and contributes its icon and label widths to column d + 1.
struct Level {
    int x, iconWidth, labelWidth;
};

// The widget record. It outlives its window: tkwin turns null on destruction, and the memory goes
// through Tcl_EventuallyFree once no running operation preserves it.
struct ComboTree {
    Tk_Window tkwin;
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    unsigned int flags;
    Tcl_Obj *iconVarName;
    Tcl_Obj *textVarName;
    Tcl_Obj *takeFocus;
    Tk_Cursor cursor;
    Kez_Tree tree;
    char *treeName;
    // Maps the address of a node to its entry. It is the only owner list of the entries: visible
    // and order hold borrowed pointers.
    Kez_HashTable entryTable;
    int inset;
    ComboTreeStyle defStyle;
    int reqWidth, reqHeight;
    int borderWidth, relief;
    int lineWidth;
    Kez_Dashes dashes;
    XColor *lineColor;
    // Look of the open and close buttons. Its options are described by offsets from the start of
    // the widget record, so the record passed with buttonSpecs is the ComboTree itself.
    struct {
        XColor *fgColor, *activeFgColor;
        Kez_Bg bg, activeBg;
        GC normalGC, activeGC;
        int size;
        int borderWidth;
        int openRelief, closeRelief;
        // Derived by ButtonSetup from the size, the images and the border. SizeEntry and RowRef
        // read them, so a change needs a new placement.
        int width, height;
        ComboTreeIcon **images;
    } button;
    int leader;
    // The "-width" and "-height" options. A positive value is taken as given, a negative one is an
    // upper limit for the natural size, and 0 means the parent's width or the natural height up to
    // that of the screen.
    int reqWidthOpt, reqHeightOpt;
    GC lineGC;
    ComboTreeEntry *activeEntry;
    ComboTreeEntry *activeButtonEntry;
    Tcl_Obj *xScrollbarName, *yScrollbarName;
    Tcl_Obj *xScrollCmd, *yScrollCmd;
    int xScrollUnits, yScrollUnits;
    int worldWidth, worldHeight;
    // World coordinates of the view's top-left corner. Operations may leave them too large:
    // ComputeVisibleEntries brings them into range before they are used for drawing.
    int xOffset, yOffset;
    std::vector<Level> *levels;
    // Pointer position and offsets saved by "scan mark"; a later "scan dragto" measures from them.
    int scanX, scanY, scanXOffset, scanYOffset;
    Kez_HashTable iconTable;
    Kez_HashTable styleTable;
    Kez_BindTable bindTable;
    Kez_HashTable entryTagTable;    /* Binding tags of entries. */
    Kez_HashTable buttonTagTable;   /* Binding tags of buttons. */
    ComboTreeEntry *rootEntry;
    // The rows that overlap the view, top to bottom. It is rebuilt by each layout and emptied when
    // a tree event may have destroyed an entry in it.
    std::vector<ComboTreeEntry *> *visible;
    std::vector<ComboTreeEntry *> *order;   /* Shown entries, display order. */
    unsigned placeGen;          /* Counts the placements of the entries. */
    unsigned measureGen;        /* Entries measured before it are dirty. */
    int entryHolds;             /* EntryHold scopes open. */
    std::vector<ComboTreeEntry *> *graveyard;   /* Freed when they end. */
    Tk_Window xScrollbar, yScrollbar;
    // Room set aside for the scrollbars, 0 when the contents fit or none is installed. ViewWidth
    // and ViewHeight subtract them, so they must be settled before the visible rows are computed.
    short yScrollbarWidth, xScrollbarHeight;
    int buttonMode;
    Tcl_Obj *openCmd, *closeCmd;
    char *pathSep;
    long maxDepth;
    short normalWidth, normalHeight;
    GC copyGC;
    unsigned long paintSerial;  /* Request that copied the last paint. */
    // Where the list was last posted: the kind, the rectangle in root coordinates and the
    // alignment. PostOp clears and refills it; OverButtonOp later tests the pointer against the
    // same rectangle.
    struct {
        int kind;
        int x1, y1, x2, y2;
        Tk_Window window;
        int width, height, prevWidth;
        int align;
    } post;
};

// A null tkwin is the mark of a destroyed widget. Anything that can run a script (commands,
// traces, bindings, scroll commands) must test this afterwards, before using the window.
bool IsDead(const ComboTree *t)
{
    return t->tkwin == nullptr;
}

// Work of the event loop stops once a script it ran destroyed the widget
// or deleted its interpreter.
bool IsGone(const ComboTree *t)
{
    return IsDead(t) || Tcl_InterpDeleted(t->interp);
}

// Turns a script's success into an error when that script destroyed the widget, so the caller
// doesn't report a result for a window that is gone.
void GoneError(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
        "the combotree was destroyed by a script it ran", -1));
}

void EventuallyRedraw(ComboTree *t);
void DisplayComboTree(ClientData clientData);
void DisplayEntry(ClientData clientData);
void RepickProc(ClientData clientData);
ClientData PickEntry(ClientData clientData, int x, int y,
                     ClientData *contextPtr);
void AppendTagsProc(Kez_BindTable table, ClientData item, ClientData context,
                    Kez_Chain *tags);

/* The widget whose options are being configured, read by custom options. */
ComboTree *configTree = nullptr;

// Marks every entry for measuring again.  Entries measured in an older
// generation count as dirty, so this costs nothing per entry; the walk
// happens only when the counter wraps around.
void MarkAllDirty(ComboTree *t)
{
    if (++t->measureGen != 0) {
        return;
    }
    // Generation 0 is skipped on a wrap. Entries measured long ago could carry a number that comes
    // round again, so this one time they are marked by a flag instead of by comparison.
    t->measureGen = 1;
    Kez_HashSearch iter;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&t->entryTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        static_cast<ComboTreeEntry *>(Kez_GetHashValue(h))->flags |=
            E_GEOMETRY;
    }
}

//
// Icons.
//

void IconChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    // The callback gets the widget, not the image that changed, so it refreshes the sizes of all
    // icons in the table.
    auto *t = static_cast<ComboTree *>(clientData);
    Kez_HashSearch iter;
    bool resized = false;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&t->iconTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        auto *iconPtr = static_cast<ComboTreeIcon *>(Kez_GetHashValue(h));
        int w, hh;
        Tk_SizeOfImage(iconPtr->tkImage, &w, &hh);
        auto nw = static_cast<short>(std::clamp(w, 0, SHRT_MAX));
        auto nh = static_cast<short>(std::clamp(hh, 0, SHRT_MAX));
        resized |= nw != iconPtr->width || nh != iconPtr->height;
        iconPtr->width = nw;
        iconPtr->height = nh;
    }
    // An entry's icon box depends only on the icon sizes: new pixels of
    // the same size (a picture shown in one more window is announced too)
    // leave every measurement as it was.
    if (resized) {
        MarkAllDirty(t);
    }
    // A redraw is needed even when no size changed, because the new pixels have to be shown. DIRTY
    // makes that pass place the rows again, but without resized icons the measurements are kept.
    t->flags |= LAYOUT_PENDING | VIEW_CHANGED | DIRTY;
    EventuallyRedraw(t);
}

// Drops one reference. The last one removes the name from the table, so a later use of the same
// name loads the image anew.
void ReleaseIcon(ComboTree *t, ComboTreeIcon *iconPtr)
{
    if (--iconPtr->refCount <= 0) {
        Kez_DeleteHashEntry(&t->iconTable, iconPtr->hashPtr);
        Tk_FreeImage(iconPtr->tkImage);
        Kez_Free(iconPtr);
    }
}

// Releases the icons up to the null terminator and then the array. A null array is accepted, which
// is how an option with no icons is stored.
void FreeIcons(ComboTree *t, ComboTreeIcon **icons)
{
    if (icons == nullptr) {
        return;
    }
    for (ComboTreeIcon **p = icons; *p != nullptr; p++) {
        ReleaseIcon(t, *p);
    }
    Kez_Free(icons);
}

// Finds or loads an icon and hands the caller one reference. The table slot is made first and
// removed again when Tk doesn't know the image, because a slot without a value would look like a
// loaded icon to the next caller.
int GetIcon(Tcl_Interp *interp, ComboTree *t, const char *name,
            ComboTreeIcon **iconPtrPtr)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&t->iconTable, name, &isNew);
    if (!isNew) {
        auto *iconPtr = static_cast<ComboTreeIcon *>(Kez_GetHashValue(hPtr));
        iconPtr->refCount++;
        *iconPtrPtr = iconPtr;
        return TCL_OK;
    }
    Tk_Image tkImage = Tk_GetImage(interp, t->tkwin, name, IconChangedProc, t);
    if (tkImage == nullptr) {
        Kez_DeleteHashEntry(&t->iconTable, hPtr);
        return TCL_ERROR;
    }
    auto *iconPtr = static_cast<ComboTreeIcon *>(
        Kez_AssertCalloc(1, sizeof(ComboTreeIcon)));
    int w, h;
    Tk_SizeOfImage(tkImage, &w, &h);
    iconPtr->tkImage = tkImage;
    iconPtr->hashPtr = hPtr;
    iconPtr->refCount = 1;
    iconPtr->width = static_cast<short>(std::clamp(w, 0, SHRT_MAX));
    iconPtr->height = static_cast<short>(std::clamp(h, 0, SHRT_MAX));
    Kez_SetHashValue(hPtr, iconPtr);
    *iconPtrPtr = iconPtr;
    return TCL_OK;
}

int IconsParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    // The option callbacks receive only the record being configured, which may be an entry or a
    // style. The widget comes from this global, so callers must set configTree before using a
    // table that holds icons or styles.
    ComboTree *t = configTree;
    auto &field = *reinterpret_cast<ComboTreeIcon ***>(record + offset);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    ComboTreeIcon **icons = nullptr;
    int result = TCL_OK;
    if (objc > 0) {
        // One slot more than the list has elements, all zero. The array is therefore terminated at
        // any moment, and after a failure at the third name FreeIcons releases just the two icons
        // already taken.
        icons = static_cast<ComboTreeIcon **>(
            Kez_AssertCalloc(objc + 1, sizeof(ComboTreeIcon *)));
        for (int i = 0; i < objc; i++) {
            if (GetIcon(interp, t, Tcl_GetString(objv[i]), &icons[i]) !=
                TCL_OK) {
                result = TCL_ERROR;
                break;
            }
        }
    }
    if (result != TCL_OK) {
        FreeIcons(t, icons);
        return TCL_ERROR;
    }
    // The old list is released after the new one is complete. An icon named in both goes from 1
    // reference to 2 and back to 1, so its image isn't freed and loaded again, and a bad name
    // leaves the option unchanged.
    FreeIcons(t, field);
    field = icons;
    return TCL_OK;
}

Tcl_Obj *IconsPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    auto *icons = *reinterpret_cast<ComboTreeIcon ***>(record + offset);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    if (icons != nullptr) {
        for (ComboTreeIcon **p = icons; *p != nullptr; p++) {
            // The icon stores no name of its own: it is read back from the key of its hash entry,
            // which again needs configTree to be the right widget.
            Tcl_ListObjAppendElement(nullptr, listObjPtr, Tcl_NewStringObj(
                Kez_GetHashKey(&configTree->iconTable, (*p)->hashPtr), -1));
        }
    }
    return listObjPtr;
}

void IconsFree(ClientData, Display *, char *record, int offset)
{
    auto &field = *reinterpret_cast<ComboTreeIcon ***>(record + offset);
    FreeIcons(configTree, field);
    field = nullptr;
}

Kez_CustomOption iconsOption = {IconsParse, IconsPrint, IconsFree, nullptr};

//
// Other custom options.
//

int ButtonModeParse(ClientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto &field = *reinterpret_cast<int *>(record + offset);
    const char *s = Tcl_GetString(objPtr);
    int mode;
    if (strcmp(s, "auto") == 0) {
        mode = BUTTON_AUTO;
    } else {
        int b;
        if (Tcl_GetBooleanFromObj(interp, objPtr, &b) != TCL_OK) {
            return TCL_ERROR;
        }
        mode = b ? BUTTON_YES : 0;
    }
    // Replaces the two mode bits and keeps the rest, since the entry version of this option shares
    // its word with state flags. With flags 0x41, "auto" gives 0x141, and a later "yes" gives
    // (0x141 & ~0x300) | 0x200 = 0x241.
    field = (field & ~static_cast<int>(BUTTON_MASK)) | mode;
    return TCL_OK;
}

Tcl_Obj *ButtonModePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    int v = *reinterpret_cast<int *>(record + offset);
    if (v & BUTTON_AUTO) {
        return Tcl_NewStringObj("auto", 4);
    }
    return Tcl_NewBooleanObj((v & BUTTON_YES) != 0);
}

Kez_CustomOption buttonModeOption = {ButtonModeParse, ButtonModePrint,
                                     nullptr, nullptr};

/* The entry flags are 16 bits wide: a separate parser for them. */
int EntryButtonParse(ClientData cd, Tcl_Interp *interp, Tk_Window tkwin,
                     Tcl_Obj *objPtr, char *record, int offset, int flags)
{
    auto &field = *reinterpret_cast<unsigned short *>(record + offset);
    // The shared parser writes a whole int. It works on this copy because writing through the
    // address of the 16-bit field would also change the field after it.
    int v = field;
    if (ButtonModeParse(cd, interp, tkwin, objPtr,
                        reinterpret_cast<char *>(&v), 0, flags) != TCL_OK) {
        return TCL_ERROR;
    }
    field = static_cast<unsigned short>(v);
    return TCL_OK;
}

Tcl_Obj *EntryButtonPrint(ClientData cd, Tcl_Interp *interp, Tk_Window tkwin,
                          char *record, int offset, int flags)
{
    int v = *reinterpret_cast<unsigned short *>(record + offset);
    return ButtonModePrint(cd, interp, tkwin, reinterpret_cast<char *>(&v), 0,
                           flags);
}

Kez_CustomOption entryButtonOption = {EntryButtonParse, EntryButtonPrint,
                                      nullptr, nullptr};

int LabelParse(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    auto &field = *reinterpret_cast<char **>(record + offset);
    int length;
    const char *s = Tcl_GetStringFromObj(objPtr, &length);
    // An empty value keeps the label the entry has.
    if (length == 0) {
        return TCL_OK;
    }
    Kez_Free(field);
    field = Kez_AssertStrdup(s);
    // The record is cast to an entry, so this parser may serve only entrySpecs. The new text has
    // another width, hence the request to measure again.
    reinterpret_cast<ComboTreeEntry *>(record)->flags |= E_LABEL | E_GEOMETRY;
    return TCL_OK;
}

// Returns a borrowed string that belongs to the node and is never null. An entry whose node is
// gone yields the empty string.
const char *NodeLabel(const ComboTreeEntry *e)
{
    return (e->node != nullptr && e->node->label != nullptr) ? e->node->label
                                                             : "";
}

// The text shown for an entry: its own label when one was set, otherwise the node's. The pointer
// is borrowed and goes stale when either label changes, so copy it before running a script.
const char *DisplayLabel(const ComboTreeEntry *e)
{
    return (e->label != nullptr) ? e->label : NodeLabel(e);
}

// Reports the text that is displayed, so reading "-label" gives the node's label while the entry
// has none of its own.
Tcl_Obj *LabelPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    return Tcl_NewStringObj(
        DisplayLabel(reinterpret_cast<ComboTreeEntry *>(record)), -1);
}

void LabelFree(ClientData, Display *, char *record, int offset)
{
    auto &field = *reinterpret_cast<char **>(record + offset);
    Kez_Free(field);
    field = nullptr;
}

Kez_CustomOption labelOption = {LabelParse, LabelPrint, LabelFree, nullptr};

void ReleaseStyle(ComboTreeStyle *s);

int StyleParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    ComboTree *t = configTree;
    auto &field = *reinterpret_cast<ComboTreeStyle **>(record + offset);
    const char *name = Tcl_GetString(objPtr);
    Kez_HashEntry *h = Kez_FindHashEntry(&t->styleTable, name);
    if (h == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find style \"%s\" in combotree \"%s\"", name,
            Tk_PathName(t->tkwin)));
        return TCL_ERROR;
    }
    auto *s = static_cast<ComboTreeStyle *>(Kez_GetHashValue(h));
    // The new reference is taken before the old one is dropped. If an entry is given the style it
    // already has and is its only user, the count goes 1, 2, 1; the other order would reach 0 and
    // destroy the style being assigned.
    s->refCount++;
    if (field != nullptr) {
        ReleaseStyle(field);
    }
    field = s;
    return TCL_OK;
}

Tcl_Obj *StylePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    auto *s = *reinterpret_cast<ComboTreeStyle **>(record + offset);
    return Tcl_NewStringObj(s != nullptr ? s->name : "", -1);
}

// Gives back the entry's reference when its options are freed, which may destroy a style that no
// other entry uses.
void StyleFree(ClientData, Display *, char *record, int offset)
{
    auto &field = *reinterpret_cast<ComboTreeStyle **>(record + offset);
    if (field != nullptr) {
        ReleaseStyle(field);
    }
    field = nullptr;
}

Kez_CustomOption styleOption = {StyleParse, StylePrint, StyleFree, nullptr};

//
// Option tables.
//

#define TOFF(f) static_cast<int>(offsetof(ComboTree, f))
// Offset of a field of the embedded default style, counted from the start of the widget record.
// Through it the widget options write directly into the style that entries use by default.
#define DOFF(f) static_cast<int>(offsetof(ComboTree, defStyle) + \
                                 offsetof(ComboTreeStyle, f))
// As above for the button settings: the offset starts at the ComboTree, not at the nested struct.
#define BOFF(f) static_cast<int>(offsetof(ComboTree, button) + \
                                 offsetof(decltype(ComboTree::button), f))
#define EOFF(f) static_cast<int>(offsetof(ComboTreeEntry, f))
#define SOFF(f) static_cast<int>(offsetof(ComboTreeStyle, f))
// Marks options whose field keeps the value the record already holds. ComboTreeObjCmdProc and
// CreateEntry fill in such fields before they configure, so a new one may need a starting value
// there.
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;
constexpr int COLOR_ONLY = KEZ_OPT_F_COLOR_ONLY;
const char defIcons[] = "::kez::ComboTree::openIcon ::kez::ComboTree::closeIcon";

// The widget's options. Entries with DOFF describe the default style, so "style configure default"
// also goes through this table. The three bitmask options share the flags word with the
// pending-work bits.
Kez_ConfigSpec treeSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#4a708b", DOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#ffffff", DOFF(activeFgColor), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-alternatebackground", "alternateBackground",
     "Background", nullptr, DOFF(altBg), NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "white",
     DOFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     TOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-button", "button", "Button", "auto", TOFF(buttonMode),
     NO_DEFAULT, &buttonModeOption},
    {KEZ_OPT_OBJ, "-closecommand", "closeCommand", "CloseCommand", nullptr,
     TOFF(closeCmd), NULL_OK, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     TOFF(cursor), NULL_OK, nullptr},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", "dot", TOFF(dashes),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "Courier 12", DOFF(font), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     DOFF(fgColor), COLOR_ONLY, nullptr},
    {KEZ_OPT_PIXELS, "-height", "height", "Height", "400", TOFF(reqHeightOpt),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK, "-hideleaves", "hideLeaves", "HideLeaves", "no",
     TOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(HIDE_LEAVES)},
    {KEZ_OPT_BITMASK, "-hideroot", "hideRoot", "HideRoot", "yes", TOFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(HIDE_ROOT)},
    {KEZ_OPT_OBJ, "-iconvariable", "iconVariable", "IconVariable", nullptr,
     TOFF(iconVarName), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-icons", "icons", "Icons", defIcons, DOFF(icons),
     NULL_OK, &iconsOption},
    {KEZ_OPT_COLOR, "-linecolor", "lineColor", "LineColor", "#7f7f7f",
     TOFF(lineColor), COLOR_ONLY, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-linespacing", "lineSpacing", "LineSpacing", "0",
     TOFF(leader), NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",
     TOFF(lineWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK, "-newtags", "newTags", "NewTags", "no", TOFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(NEW_TAGS)},
    {KEZ_OPT_OBJ, "-opencommand", "openCommand", "OpenCommand", nullptr,
     TOFF(openCmd), NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "solid", TOFF(relief), 0,
     nullptr},
    {KEZ_OPT_STRING, "-separator", "separator", "Separator", "/",
     TOFF(pathSep), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-takefocus", "takeFocus", "TakeFocus", "1",
     TOFF(takeFocus), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-textvariable", "textVariable", "TextVariable", nullptr,
     TOFF(textVarName), NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-tree", "tree", "Tree", nullptr, TOFF(treeName),
     NULL_OK, nullptr},
    {KEZ_OPT_PIXELS, "-width", "width", "Width", "0", TOFF(reqWidthOpt),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-xscrollbar", "xScrollbar", "Scrollbar", nullptr,
     TOFF(xScrollbarName), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, TOFF(xScrollCmd), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-xscrollincrement", "xScrollIncrement",
     "ScrollIncrement", "20", TOFF(xScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-yscrollbar", "yScrollbar", "Scrollbar", nullptr,
     TOFF(yScrollbarName), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-yscrollcommand", "yScrollCommand", "ScrollCommand",
     nullptr, TOFF(yScrollCmd), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-yscrollincrement", "yScrollIncrement",
     "ScrollIncrement", "20", TOFF(yScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

Kez_ConfigSpec buttonSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "Background", "#ffffff", BOFF(activeBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-activebg", "activeBackground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_SYNONYM, "-activefg", "activeForeground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground", "Foreground",
     "#000000", BOFF(activeFgColor), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "#ffffff",
     BOFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     BOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_RELIEF, "-closerelief", "closeRelief", "Relief", "solid",
     BOFF(closeRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     BOFF(fgColor), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-images", "images", "Icons", nullptr, BOFF(images),
     NULL_OK, &iconsOption},
    {KEZ_OPT_RELIEF, "-openrelief", "openRelief", "Relief", "solid",
     BOFF(openRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-size", "size", "Size", "7", BOFF(size), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Options of a single entry. "-button" writes into the flags word that also holds the entry's
// state, which is why it has a parser of its own, and "-style" takes a counted reference.
Kez_ConfigSpec entrySpecs[] = {
    {KEZ_OPT_OBJ, "-bindtags", nullptr, nullptr, nullptr, EOFF(bindTags),
     NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-button", nullptr, nullptr, "auto", EOFF(flags),
     NO_DEFAULT, &entryButtonOption},
    {KEZ_OPT_OBJ, "-closecommand", nullptr, nullptr, nullptr, EOFF(closeCmd),
     NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", nullptr, nullptr, nullptr,
     EOFF(reqLabelHeight), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-label", nullptr, nullptr, nullptr, EOFF(label),
     NULL_OK, &labelOption},
    {KEZ_OPT_OBJ, "-opencommand", nullptr, nullptr, nullptr, EOFF(openCmd),
     NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-style", nullptr, nullptr, "default", EOFF(style), 0,
     &styleOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

Kez_ConfigSpec styleSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", nullptr, nullptr, "#4a708b",
     SOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", nullptr, nullptr, "#ffffff",
     SOFF(activeFgColor), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "Relief", "flat",
     SOFF(activeRelief), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-alternatebackground", "alternateBackground",
     "Background", nullptr, SOFF(altBg), NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "white",
     SOFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     SOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "Courier 12", SOFF(font), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     SOFF(fgColor), COLOR_ONLY, nullptr},
    {KEZ_OPT_CUSTOM, "-icons", nullptr, nullptr, defIcons, SOFF(icons),
     NULL_OK, &iconsOption},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", SOFF(relief), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

//
// Styles.
//

void FreeStyleGCs(ComboTree *t, ComboTreeStyle *s)
{
    // The pointers are reset after the release, so the function may run again on the same style,
    // as it does whenever new contexts replace old ones.
    if (s->normalGC != nullptr) {
        Tk_FreeGC(t->display, s->normalGC);
    }
    if (s->activeGC != nullptr) {
        Tk_FreeGC(t->display, s->activeGC);
    }
    s->normalGC = s->activeGC = nullptr;
}

// Builds the two graphics contexts of a style. They carry the widget's line width and dashes as
// well as the text colours, because DrawEntry draws the lines of the active row with one of them.
void StyleGCs(ComboTree *t, ComboTreeStyle *s)
{
    XGCValues gcValues;
    unsigned long mask = GCForeground | GCLineWidth;
    gcValues.line_width = t->lineWidth;
    // A first dash value of 0 means solid lines: the style and dash fields are then left out of
    // the mask and their unset contents are never read.
    if (t->dashes.values[0] != 0) {
        gcValues.line_style = LineOnOffDash;
        gcValues.dashes = static_cast<char>(t->dashes.values[0]);
        mask |= GCLineStyle | GCDashList;
    }
    gcValues.foreground = (s->fgColor != nullptr) ? s->fgColor->pixel : 0;
    GC normal = Tk_GetGC(t->tkwin, mask, &gcValues);
    gcValues.foreground =
        (s->activeFgColor != nullptr) ? s->activeFgColor->pixel : 0;
    GC active = Tk_GetGC(t->tkwin, mask, &gcValues);
    // The old contexts are freed after the new ones are obtained. Tk shares contexts with equal
    // values, so an unchanged style keeps its context alive instead of having it destroyed and
    // made again.
    FreeStyleGCs(t, s);
    s->normalGC = normal;
    s->activeGC = active;
}

// Frees what the style's options hold, and for an allocated style also its table slot and memory.
// The default style is part of the widget record, so its memory stays. The style's name becomes
// invalid with the slot.
void DestroyStyle(ComboTree *t, ComboTreeStyle *s)
{
    configTree = t;
    Kez_FreeOptions(styleSpecs, reinterpret_cast<char *>(s), t->display, 0);
    FreeStyleGCs(t, s);
    if (s != &t->defStyle) {
        if (s->hashPtr != nullptr) {
            Kez_DeleteHashEntry(&t->styleTable, s->hashPtr);
        }
        Kez_Free(s);
    }
}

// Called when an entry lets go of a style. The default style is exempt from destruction whatever
// its count says, as it is not a separate allocation.
void ReleaseStyle(ComboTreeStyle *s)
{
    s->refCount--;
    if (s->refCount <= 0 && s != &s->owner->defStyle) {
        DestroyStyle(s->owner, s);
    }
}

//
// Entries.
//

ComboTreeEntry *NodeToEntry(ComboTree *t, Kez_TreeNode *node)
{
    Kez_HashEntry *h =
        Kez_FindHashEntry(&t->entryTable, reinterpret_cast<const char *>(node));
    // A node without an entry is reported on stderr here, as the layout expects one for each node.
    // FindEntry does the same lookup silently, for callers that treat a miss as normal.
    if (h == nullptr) {
        fprintf(stderr, "NodeToEntry: can't find node %s\n",
                Kez_Tree_NodeIdAscii(node));
        return nullptr;
    }
    return static_cast<ComboTreeEntry *>(Kez_GetHashValue(h));
}

ComboTreeEntry *FindEntry(ComboTree *t, Kez_TreeNode *node)
{
    Kez_HashEntry *h =
        Kez_FindHashEntry(&t->entryTable, reinterpret_cast<const char *>(node));
    return h == nullptr ? nullptr
                        : static_cast<ComboTreeEntry *>(Kez_GetHashValue(h));
}

void FreeEntry(char *data)
{
    Kez_Free(data);
}

// Takes the entry out of everything that could reach it (active pointers, idle call, bindings,
// table), then frees its options. The record itself goes last and possibly later, so a walk that
// still holds the pointer can read the deleted flag.
void DestroyEntry(ComboTreeEntry *e)
{
    ComboTree *t = e->owner;
    e->flags |= E_DELETED;
    // The active mark moves to the parent when an active entry is deleted. When the node pointer
    // has been cleared beforehand, as DestroyAllEntries does, the mark is simply dropped and no
    // node is read.
    if (t->activeEntry == e) {
        t->activeEntry = (e->node != nullptr && e->node->parent != nullptr)
                             ? FindEntry(t, e->node->parent)
                             : nullptr;
        if (t->activeEntry == e) {
            t->activeEntry = nullptr;
        }
    }
    if (t->activeButtonEntry == e) {
        t->activeButtonEntry = nullptr;
    }
    if (t->rootEntry == e) {
        t->rootEntry = nullptr;
    }
    // The queued call would otherwise run with a pointer to freed memory.
    if (e->flags & E_REDRAW) {
        Tcl_CancelIdleCall(DisplayEntry, e);
        e->flags &= ~E_REDRAW;
    }
    // Bindings are keyed by the address of the entry. If they stayed, a later entry allocated at
    // the same address would inherit them.
    Kez_DeleteBindings(t->bindTable, e);
    if (e->hashEntry != nullptr) {
        Kez_DeleteHashEntry(&t->entryTable, e->hashEntry);
        e->hashEntry = nullptr;
    }
    e->node = nullptr;
    configTree = t;
    Kez_FreeOptions(entrySpecs, reinterpret_cast<char *>(e), t->display, 0);
    // While a hold is open the record is parked and freed when the hold ends. Otherwise Tcl frees
    // it at once, or when the last Tcl_Preserve on it is released.
    if (t->entryHolds > 0) {
        t->graveyard->push_back(e);
    } else {
        Tcl_EventuallyFree(e, FreeEntry);
    }
}

// Keeps the entries destroyed while it lasts allocated (and marked
// deleted) until its end: a walk over a list of entries survives the
// scripts it runs without preserving each entry.  The widget record must
// stay allocated meanwhile, as it does inside an operation.
class EntryHold {
public:
    // Holds nest by counting: ApplyEach opens one inside the hold of OpenCloseOp, and the parked
    // entries stay until the outer one ends.
    explicit EntryHold(ComboTree *t) : t_(t) { t_->entryHolds++; }
    ~EntryHold()
    {
        if (--t_->entryHolds == 0) {
            FlushGraveyard(t_);
        }
    }
    // A copy would lower the count twice for one increment and free entries that an outer walk
    // still uses.
    EntryHold(const EntryHold &) = delete;
    EntryHold &operator=(const EntryHold &) = delete;

    static void FlushGraveyard(ComboTree *t)
    {
        std::vector<ComboTreeEntry *> dead;
        // The list is emptied before the entries are freed, so the graveyard never names memory
        // that is already gone.
        dead.swap(*t->graveyard);
        for (ComboTreeEntry *e : dead) {
            Tcl_EventuallyFree(e, FreeEntry);
        }
    }

private:
    ComboTree *t_;
};

// Makes the entry of a node, or leaves an existing one as it is, so it can be called both for the
// nodes found at attach time and for later creation events without making duplicates.
int CreateEntry(ComboTree *t, Kez_TreeNode *node)
{
    int isNew;
    Kez_HashEntry *h = Kez_CreateHashEntry(
        &t->entryTable, reinterpret_cast<const char *>(node), &isNew);
    if (isNew) {
        auto *e = static_cast<ComboTreeEntry *>(
            Kez_AssertCalloc(1, sizeof(ComboTreeEntry)));
        e->owner = t;
        e->node = node;
        e->worldY = -1;
        // New entries start closed and inherit the widget's button mode of this moment. The
        // table's "-button" is marked to skip its default, so this value stands.
        e->flags = static_cast<unsigned short>(t->buttonMode | E_CLOSED);
        e->hashEntry = h;
        Kez_SetHashValue(h, e);
        configTree = t;
        // No arguments are given: the call applies the defaults, among them the reference to the
        // default style that measuring and drawing take for granted.
        if (Kez_ConfigureWidgetFromObj(t->interp, t->tkwin, entrySpecs, 0,
                                       nullptr, reinterpret_cast<char *>(e),
                                       0) != TCL_OK) {
            // DestroyEntry also removes the table slot, so a failed entry leaves nothing behind
            // that a lookup could find.
            DestroyEntry(e);
            return TCL_ERROR;
        }
        e->flags |= E_GEOMETRY | E_LABEL;
    }
    t->flags |= LAYOUT_PENDING | DIRTY;
    EventuallyRedraw(t);
    return TCL_OK;
}

int CreateEntryApply(Kez_TreeNode *node, ClientData clientData, int)
{
    return CreateEntry(static_cast<ComboTree *>(clientData), node);
}

// Destroys every entry.  Their nodes may be gone already (a new tree was
// attached in place of one this widget held last), so no node is read.
void DestroyAllEntries(ComboTree *t)
{
    Kez_HashSearch iter;
    // The entries are collected first because DestroyEntry deletes their hash entries, which would
    // disturb a search in progress over the same table.
    std::vector<ComboTreeEntry *> all;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&t->entryTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        all.push_back(static_cast<ComboTreeEntry *>(Kez_GetHashValue(h)));
    }
    t->activeEntry = t->activeButtonEntry = t->rootEntry = nullptr;
    for (ComboTreeEntry *e : all) {
        // Clearing the node keeps DestroyEntry from following it to a parent that may no longer
        // exist.
        e->node = nullptr;
        DestroyEntry(e);
    }
    t->visible->clear();
    t->order->clear();
}

int TreeEventProc(ClientData clientData, Kez_TreeNotifyEvent *eventPtr)
{
    auto *t = static_cast<ComboTree *>(clientData);
    // The handler stays registered until the tree is closed with the record, so events can still
    // arrive after the window is gone.
    if (IsDead(t)) {
        return TCL_OK;
    }
    t->flags &= ~PAINTED;
    Kez_TreeNode *node = eventPtr->node;
    switch (eventPtr->type) {
    case KEZ_TREE_NOTIFY_CREATE:
        if (node == nullptr) {
            return TCL_OK;
        }
        // A creation returns early: it invalidates no entry pointer, so the row lists may stay
        // until the next layout. CreateEntry itself marks the layout and schedules the redraw.
        return CreateEntry(t, node);
    case KEZ_TREE_NOTIFY_DELETE:
        if (node != nullptr) {
            ComboTreeEntry *e = FindEntry(t, node);
            if (e == nullptr) {
                return TCL_OK;
            }
            // After this the row lists may hold a dead pointer, which is why control leaves the
            // switch for the code below that empties them.
            DestroyEntry(e);
        }
        break;
    case KEZ_TREE_NOTIFY_MOVE:
    case KEZ_TREE_NOTIFY_SORT:
        break;
    case KEZ_TREE_NOTIFY_RELABEL:
        if (node != nullptr) {
            ComboTreeEntry *e = FindEntry(t, node);
            if (e != nullptr) {
                // The entry is measured again even when it shows a label of its own; that costs
                // one measurement and keeps the test simple.
                e->flags |= E_GEOMETRY | E_LABEL;
            }
        }
        break;
    default:
        return TCL_OK;
    }
    // The visible list may name the entry just destroyed.
    t->visible->clear();
    t->order->clear();
    t->flags |= LAYOUT_PENDING | DIRTY;
    EventuallyRedraw(t);
    return TCL_OK;
}

//
// Full names and percent substitution.
//

Tcl_Obj *FullName(ComboTree *t, ComboTreeEntry *e)
{
    // Labels are gathered from the node up to the root as borrowed pointers and then reversed. No
    // script may run before they are copied into the result, whose reference count is 0: a caller
    // that only reads it must take and drop a reference.
    std::vector<const char *> labels;
    for (Kez_TreeNode *n = e->node; n != nullptr; n = n->parent) {
        ComboTreeEntry *a = FindEntry(t, n);
        labels.push_back(a != nullptr ? DisplayLabel(a) : "");
    }
    std::reverse(labels.begin(), labels.end());
    // A root with no label at all leaves out its level.
    size_t first = 0;
    // For labels "", "usr", "bin" the result is "/usr/bin" with separator "/", and the list "usr
    // bin" with no separator at all. An empty separator string also gives a list, but keeps the
    // root's level: "{} usr bin".
    if (!labels.empty() && labels[0][0] == '\0' && t->pathSep == nullptr) {
        first = 1;
    }
    if (t->pathSep == nullptr || t->pathSep[0] == '\0') {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        for (size_t i = first; i < labels.size(); i++) {
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                     Tcl_NewStringObj(labels[i], -1));
        }
        return listObjPtr;
    }
    // Indexing the first label relies on the entry still having its node, so at least one label
    // was collected. Callers check Alive when a script ran before.
    Tcl_Obj *objPtr = Tcl_NewStringObj(labels[0], -1);
    for (size_t i = 1; i < labels.size(); i++) {
        Tcl_AppendToObj(objPtr, t->pathSep, -1);
        Tcl_AppendToObj(objPtr, labels[i], -1);
    }
    return objPtr;
}

void AppendElement(Tcl_DString *dsPtr, const char *s)
{
    // Quoted as one list element: labels are data, never evaluated.
    Tcl_Obj *objPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, objPtr, Tcl_NewStringObj(s, -1));
    Tcl_DStringAppend(dsPtr, Tcl_GetString(objPtr), -1);
    Tcl_DecrRefCount(objPtr);
}

// Expands percent codes in one pass; text that was substituted is not scanned again. With the
// label "my file", the command "show %p %% %q" becomes "show {my file} % %q". The result has
// reference count 0.
Tcl_Obj *PercentSubst(ComboTree *t, ComboTreeEntry *e, Tcl_Obj *cmdObjPtr)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int length;
    const char *s = Tcl_GetStringFromObj(cmdObjPtr, &length);
    const char *end = s + length;
    for (const char *p = s; p < end; p++) {
        // A percent sign at the very end has no letter after it and is copied as it stands.
        if (*p != '%' || p + 1 >= end) {
            Tcl_DStringAppend(&ds, p, 1);
            continue;
        }
        p++;
        switch (*p) {
        case '#':
            AppendElement(&ds, Kez_Tree_NodeIdAscii(e->node));
            break;
        case '%':
            Tcl_DStringAppend(&ds, "%", 1);
            break;
        case 'P': {
            Tcl_Obj *objPtr = FullName(t, e);
            Tcl_IncrRefCount(objPtr);
            AppendElement(&ds, Tcl_GetString(objPtr));
            Tcl_DecrRefCount(objPtr);
            break;
        }
        case 'W':
            AppendElement(&ds, Tk_PathName(t->tkwin));
            break;
        case 'p':
            AppendElement(&ds, DisplayLabel(e));
            break;
        default:
            // An unknown code is kept with its percent sign, so other uses of the character in a
            // command survive.
            Tcl_DStringAppend(&ds, p - 1, 2);
            break;
        }
    }
    Tcl_Obj *objPtr = Tcl_NewStringObj(Tcl_DStringValue(&ds),
                                       Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return objPtr;
}

// Runs the entry's open or close command with the widget and the entry
// preserved; an error when either went away meanwhile.
int RunEntryCommand(ComboTree *t, ComboTreeEntry *e, bool open)
{
    // A command set on the entry takes the place of the widget's command; the two are not both
    // run.
    Tcl_Obj *cmd = open ? (e->openCmd ? e->openCmd : t->openCmd)
                        : (e->closeCmd ? e->closeCmd : t->closeCmd);
    if (cmd == nullptr || IsDead(t)) {
        return TCL_OK;
    }
    // The script is complete, with the entry's id and labels copied in, before it is evaluated. It
    // is held by a reference because the command may reconfigure the option it came from.
    Tcl_Obj *script = PercentSubst(t, e, cmd);
    Tcl_IncrRefCount(script);
    Tcl_Preserve(t);
    Tcl_Preserve(e);
    int result = Tcl_EvalObjEx(t->interp, script, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(script);
    // Read while the record is still preserved: the releases that follow may be the last ones and
    // free it.
    bool gone = IsDead(t);
    Tcl_Release(e);
    Tcl_Release(t);
    if (gone && result == TCL_OK) {
        GoneError(t->interp);
        return TCL_ERROR;
    }
    return result;
}

// Safe to ask only while the memory is held, by Tcl_Preserve or an EntryHold, since the flag lives
// in the entry itself.
bool Alive(ComboTreeEntry *e)
{
    return !(e->flags & E_DELETED);
}

// Marks the entry open before running its command, so the script sees the new state and can add
// children to it. An entry that is already open runs no command. No redraw is scheduled here: that
// is left to the caller.
int OpenEntry(ComboTree *t, ComboTreeEntry *e)
{
    if (!(e->flags & E_CLOSED)) {
        return TCL_OK;
    }
    e->flags &= ~E_CLOSED;
    // Opening or closing moves rows but changes no sizes, so only the placement is marked stale
    // and no entry is measured again.
    t->flags |= LAYOUT_PENDING | PLACE_STALE;
    return RunEntryCommand(t, e, true);
}

int CloseEntry(ComboTree *t, ComboTreeEntry *e)
{
    if (e->flags & E_CLOSED) {
        return TCL_OK;
    }
    e->flags |= E_CLOSED;
    t->flags |= LAYOUT_PENDING | PLACE_STALE;
    return RunEntryCommand(t, e, false);
}

//
// Layout.
//

int LineSpace(Kez_Font font)
{
    if (font == nullptr) {
        return 0;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    return fm.lineSpace;
}

// Stops at 32767 although the target type could hold 65535: -3 becomes 0 and 40000 becomes 32767.
// Sums and differences of these sizes then stay far inside int.
unsigned short Clamp16(int v)
{
    return static_cast<unsigned short>(std::clamp(v, 0, SHRT_MAX));
}

std::vector<Level> &Levels(ComboTree *t)
{
    return *t->levels;
}

void MeasureEntry(ComboTree *t, ComboTreeEntry *e)
{
    // Measures the parts that depend only on the entry, its style and the line spacing. The button
    // and the final row height are left to SizeEntry, which runs at each placement.
    ComboTreeStyle *s = e->style;
    int iw = 20, ih = 18;
    if (s->icons != nullptr && s->icons[0] != nullptr) {
        iw = std::max<int>(s->icons[0]->width, 0);
        ih = std::max<int>(s->icons[0]->height, 0);
        // The box fits the larger of the open and closed icons, so toggling an entry doesn't
        // change its height or the width of its column.
        if (s->icons[1] != nullptr) {
            iw = std::max<int>(iw, s->icons[1]->width);
            ih = std::max<int>(ih, s->icons[1]->height);
        }
        // Padding around the icon: a 16 by 16 image gives a box 20 wide and 18 high, the same as
        // the box used for a style without icons.
        ih += 2;
        iw += 4;
    }
    e->iconWidth = Clamp16(iw);
    e->iconHeight = Clamp16(ih);
    e->lineHeight = Clamp16(t->leader + LineSpace(s->font));
    const char *label = DisplayLabel(e);
    // An empty label, or a style without a font, still takes a square of one line height, which
    // leaves room for the row.
    int tw = e->lineHeight, th = e->lineHeight;
    if (label[0] != '\0' && s->font != nullptr) {
        Kez_GetTextExtents(s->font, 0, label, -1, &tw, &th);
    }
    e->textWidth = tw;
    e->textHeight = th;
    // Six pixels of padding, made odd: a text 50 wide gives (50 + 6) | 1 = 57. The text is capped
    // before adding, so a huge label ends at 32765 instead of overflowing.
    e->labelWidth = Clamp16((std::min(tw, SHRT_MAX - 8) + 6) | 1);
    e->labelHeight = Clamp16(std::max(std::min(th, SHRT_MAX - 1),
                                      std::min(e->reqLabelHeight,
                                               SHRT_MAX - 1)) | 1);
    e->flags &= ~(E_GEOMETRY | E_LABEL);
    e->measureGen = t->measureGen;
}

// Looks at the child alone, not at its ancestors. Callers reach it through a parent that is open
// and shown, or accept that the answer is about this one level.
bool IsShownChild(ComboTree *t, ComboTreeEntry *c)
{
    if (c->flags & E_HIDDEN) {
        return false;
    }
    return !((t->flags & HIDE_LEAVES) && c->node->first == nullptr);
}

// Sizes an entry about to be placed: measures it when marked dirty, and
// decides whether it shows a button.  Entries are sized only when shown:
// nothing reads the sizes of others (IdentifyOp sizes its entry itself).
void SizeEntry(ComboTree *t, ComboTreeEntry *e)
{
    if ((e->flags & (E_GEOMETRY | E_LABEL)) ||
        e->measureGen != t->measureGen) {
        // An entry is measured when marked by a flag or when its generation is older than the
        // widget's. MarkAllDirty uses the second way, so hidden or closed parts of a large tree
        // cost nothing until they appear.
        MeasureEntry(t, e);
    }
    int h = std::max({static_cast<int>(e->labelHeight),
                      static_cast<int>(e->iconHeight), t->button.height}) +
            t->leader;
    // Row heights are even, so a placement that starts at an even row keeps rows on even world
    // positions. A label of 19, an icon of 18 and a button of 9 with no line spacing give 19,
    // rounded up to 20.
    h = std::min(h + (h & 1), SHRT_MAX - 1);
    e->width = Clamp16(e->labelWidth + 2);
    e->height = static_cast<unsigned short>(h);
    Kez_TreeNode *n = e->node;
    bool button = false;
    if (e->flags & BUTTON_YES) {
        // A forced button appears even on a node without children. The automatic one needs a
        // child, and when leaves are hidden it needs a child that would really get a row.
        button = true;
    } else if (e->flags & BUTTON_AUTO) {
        if (!(t->flags & HIDE_LEAVES)) {
            button = n->first != nullptr;
        } else {
            for (Kez_TreeNode *c = n->first; c != nullptr; c = c->next) {
                ComboTreeEntry *ce = FindEntry(t, c);
                if (ce != nullptr && IsShownChild(t, ce)) {
                    button = true;
                    break;
                }
            }
        }
    }
    if (button) {
        e->flags |= E_BUTTON;
    } else {
        e->flags &= ~E_BUTTON;
    }
}

// Width left for rows between the borders and beside the vertical scrollbar, never negative. It
// depends on the scrollbar width chosen by ComputeComboGeometry.
int ViewWidth(ComboTree *t)
{
    return std::max(Tk_Width(t->tkwin) - 2 * t->inset - t->yScrollbarWidth,
                    0);
}

int ViewHeight(ComboTree *t)
{
    return std::max(Tk_Height(t->tkwin) - 2 * t->inset - t->xScrollbarHeight,
                    0);
}

// Places E and stops at a closed entry: true when its children follow.
bool PlaceEntry(ComboTree *t, ComboTreeEntry *e, int *yPtr, int *seqPtr)
{
    std::vector<Level> &lv = Levels(t);
    long d = e->node->depth;
    // Columns are added as deeper entries appear. Depth d needs columns d and d + 1, hence the
    // size of d + 2.
    if (static_cast<size_t>(d) + 2 > lv.size()) {
        lv.resize(d + 2, Level{0, 0, 0});
    }
    SizeEntry(t, e);
    t->maxDepth = std::max<long>(t->maxDepth, d);
    e->placeGen = t->placeGen;
    e->worldY = *yPtr;
    // Rows past the int range would wrap: they pile up at the end instead.
    *yPtr = static_cast<int>(
        std::min<long long>(static_cast<long long>(*yPtr) + e->height,
                            INT_MAX / 2));
    e->seqIndex = (*seqPtr)++;
    t->order->push_back(e);
    Level &l = lv[d + 1];
    // Made odd so the column has a middle pixel, on which the vertical line runs: a 20 pixel box
    // gives a column of 21.
    l.iconWidth = std::max<int>(l.iconWidth, e->iconWidth) | 1;
    l.labelWidth = std::max<int>(l.labelWidth, e->labelWidth);
    // Zero for now. PlaceEntries sets the real length when the last child is known, and a closed
    // entry keeps 0, which draws no line.
    e->vertLineLength = 0;
    return !(e->flags & E_CLOSED);
}

// Places the shown entries of the subtree of TOP in display order.  The
// walk keeps its own stack: trees may be far deeper than the C stack.
void PlaceEntries(ComboTree *t, ComboTreeEntry *top, int *yPtr, int *seqPtr)
{
    struct Frame {
        ComboTreeEntry *e;
        Kez_TreeNode *next;    // The next child to look at.
        ComboTreeEntry *last;  // The last shown child placed.
    };
    std::vector<Frame> stack;
    if (PlaceEntry(t, top, yPtr, seqPtr)) {
        stack.push_back({top, top->node->first, nullptr});
    }
    while (!stack.empty()) {
        // A reference into the stack. The push_back at the end of the loop may move the stack's
        // storage, so nothing may read f after it.
        Frame &f = stack.back();
        Kez_TreeNode *c = f.next;
        if (c == nullptr) {
            if (f.last != nullptr) {
                // The children are done, so the last one's row is known. For a parent at 40 whose
                // children lie at 60 and, after the first one's own subtree, 120, the line is 80
                // long.
                f.e->vertLineLength = f.last->worldY - f.e->worldY;
            }
            stack.pop_back();
            continue;
        }
        f.next = c->next;
        ComboTreeEntry *ce = NodeToEntry(t, c);
        if (ce == nullptr) {
            continue;
        }
        if (!IsShownChild(t, ce)) {
            // The child is skipped with all its descendants. Those keep their old coordinates but
            // also their old placement number, by which LaidY recognises them as not shown.
            ce->worldY = -1;
            ce->vertLineLength = -1;
            continue;
        }
        f.last = ce;
        if (PlaceEntry(t, ce, yPtr, seqPtr)) {
            stack.push_back({ce, c->first, nullptr});
        }
    }
}

// The world y of E in the current placement, -1 when E is not in it.
int LaidY(const ComboTree *t, const ComboTreeEntry *e)
{
    // Callers test for a negative result. That also covers a hidden root, which is in the
    // placement but lies above row 0.
    return e->placeGen == t->placeGen ? e->worldY : -1;
}

// Places the shown entries: world coordinates, display order and the
// level columns.  Its results depend only on the tree, the entries and
// the options that set DIRTY or PLACE_STALE.
void PlaceAll(ComboTree *t)
{
    std::vector<Level> &lv = Levels(t);
    // Starts again with one empty column for depth 0. Widths can shrink this way when a wide entry
    // is closed or deleted, which a running maximum would not allow.
    lv.assign(1, Level{0, 0, 0});
    t->maxDepth = 0;
    // Generation 0 is never current: zero-filled entries are unplaced.
    if (++t->placeGen == 0) {
        t->placeGen = 1;
    }
    t->order->clear();
    int y = 0;
    if (t->flags & HIDE_ROOT) {
        // The root's own height decides where its children start.
        SizeEntry(t, t->rootEntry);
        // A hidden root of height 20 is placed at -20, so that its first child lands exactly on
        // row 0.
        y = -t->rootEntry->height;
    }
    int seq = 0;
    PlaceEntries(t, t->rootEntry, &y, &seq);
    if ((t->flags & HIDE_ROOT) && !t->order->empty()) {
        // The root leaves the display order but has already used number 0 and given column 1 its
        // icon width, so the indentation accounts for it too.
        t->order->erase(t->order->begin());
    }
    // At least 1, so that an empty list never gives a world of zero height.
    t->worldHeight = std::max(y, 1);
    int x = 0, ww = 0;
    for (size_t i = 0; i < lv.size(); i++) {
        lv[i].x = x;
        // Columns lie side by side by their icon widths, and the world ends at the furthest label.
        // With icon widths 0, 21, 21 and label widths 0, 41, 57, the columns start at 0, 0, 21 and
        // the world is 21 + 21 + 57 = 99 wide.
        ww = std::max(ww, x + lv[i].iconWidth + lv[i].labelWidth);
        // The cap keeps a very deep tree from overflowing the sum; columns beyond it share one
        // position.
        x = std::min(x + lv[i].iconWidth, INT_MAX / 4);
    }
    t->worldWidth = ww;
    for (ComboTreeEntry *e : *t->order) {
        // Assigned after the walk because a later, deeper entry may still have widened an earlier
        // column.
        e->worldX = lv[e->node->depth].x;
    }
    t->rootEntry->worldX = 0;
    t->flags &= ~(DIRTY | PLACE_STALE);
}

void ButtonSetup(ComboTree *t);

// Turns the world size, the size options and the posting rectangle into the size requested for the
// window. It must run before ComputeVisibleEntries, since it also decides how much room the
// scrollbars take from the view.
void ComputeComboGeometry(ComboTree *t)
{
    if (t->rootEntry == nullptr || IsDead(t)) {
        return;
    }
    if (t->flags & (DIRTY | PLACE_STALE)) {
        PlaceAll(t);
    }
    int ww = t->worldWidth;
    int w;
    if (t->reqWidthOpt > 0) {
        w = t->reqWidthOpt;
    } else if (t->reqWidthOpt < 0) {
        w = std::min(ww, -t->reqWidthOpt);
    } else {
        Tk_Window parent = Tk_Parent(t->tkwin);
        w = parent != nullptr ? Tk_Width(parent) : 0;
        // A parent that was never laid out still has Tk's initial width of 1; its requested width
        // is the better measure then.
        if (w < 2 && parent != nullptr) {
            w = Tk_ReqWidth(parent);
        }
    }
    t->xScrollbarHeight = 0;
    // The horizontal scrollbar is given room when the world is wider than the requested width.
    // Without an installed scrollbar nothing is reserved and the contents are simply clipped.
    if (w < ww && t->xScrollbar != nullptr) {
        t->xScrollbarHeight = static_cast<short>(
            std::clamp(Tk_ReqHeight(t->xScrollbar), 0, 1000));
    }
    int sh = HeightOfScreen(Tk_Screen(t->tkwin));
    int h;
    if (t->reqHeightOpt > 0) {
        h = t->reqHeightOpt;
    } else if (t->reqHeightOpt < 0) {
        h = std::min(t->worldHeight, -t->reqHeightOpt);
    } else {
        h = std::min(t->worldHeight, sh);
    }
    t->yScrollbarWidth = 0;
    // The vertical bar is judged by the requested height, before the borders and the horizontal
    // bar are added to a natural height below.
    if (h < t->worldHeight && t->yScrollbar != nullptr) {
        t->yScrollbarWidth = static_cast<short>(
            std::clamp(Tk_ReqWidth(t->yScrollbar), 0, 1000));
    }
    if (t->flags & BOX) {
        // A list posted against a button is never narrower than that button, even if a fixed width
        // was asked for.
        w = std::max(w, t->post.width);
    }
    if (t->reqHeightOpt == 0) {
        // The natural height is that of the rows alone, so the border and the scrollbar are added:
        // 200 pixels of rows with a border of 1 and no scrollbar ask for 202. A height given by
        // the option already means the whole window.
        h += t->xScrollbarHeight + 2 * t->borderWidth;
    }
    w = std::clamp(w, 1, SHRT_MAX);
    h = std::clamp(h, 1, SHRT_MAX);
    t->reqWidth = w;
    t->reqHeight = h;
    // Asking only for a new size avoids a round of geometry events that would lead back to another
    // layout and redraw.
    if (w != Tk_ReqWidth(t->tkwin) || h != Tk_ReqHeight(t->tkwin)) {
        Tk_GeometryRequest(t->tkwin, w, h);
    }
    t->normalWidth = static_cast<short>(w);
    t->normalHeight = static_cast<short>(h);
    t->flags |= LAYOUT_PENDING | VIEW_CHANGED;
}

void ComputeVisibleEntries(ComboTree *t)
{
    int vw = ViewWidth(t), vh = ViewHeight(t);
    // The offsets are corrected first, because a shrunken tree or a larger window may have left
    // them past the end, and the row search below depends on them.
    t->xOffset = Kez_AdjustViewport(t->xOffset, t->worldWidth, vw,
                                    t->xScrollUnits, KEZ_SCROLL_MODE_HIERBOX);
    t->yOffset = Kez_AdjustViewport(t->yOffset, t->worldHeight, vh,
                                    t->yScrollUnits, KEZ_SCROLL_MODE_HIERBOX);
    t->visible->clear();
    // The order is sorted by world y: the first row ending below the top
    // is found by bisection.
    int top = t->yOffset;
    auto it = std::partition_point(
        t->order->begin(), t->order->end(),
        [top](const ComboTreeEntry *e) { return e->worldY + e->height <= top; });
    for (; it != t->order->end(); ++it) {
        ComboTreeEntry *e = *it;
        if (e->worldY >= t->yOffset + vh) {
            // Rows are sorted, so the first one below the view ends the loop. With rows of 20, an
            // offset of 30 and a view of 50, the row at 0 ends above the view, those at 20, 40 and
            // 60 are taken, and the one at 80 stops it.
            break;
        }
        t->visible->push_back(e);
    }
    if (t->flags & DIRTY) {
        // DIRTY can still be set here when the placement could not run, for instance without a
        // root. It is dropped below, so the need for a new placement is passed on to the other
        // flag.
        t->flags |= PLACE_STALE;
    }
    t->flags &= ~DIRTY;
    // The item under the pointer may have changed.  Picking runs enter and
    // leave bindings, so it waits for idle time instead of running inside
    // the operation or redraw that laid the entries out.
    if (!(t->flags & REPICK_PENDING) && t->tkwin != nullptr) {
        t->flags |= REPICK_PENDING;
        Tcl_DoWhenIdle(RepickProc, t);
    }
}

void RepickProc(ClientData clientData)
{
    auto *t = static_cast<ComboTree *>(clientData);
    // Cleared before the bindings run, so that a layout they cause can queue another pick.
    t->flags &= ~REPICK_PENDING;
    if (IsGone(t)) {
        return;
    }
    // Enter and leave bindings may destroy the widget or delete the
    // interpreter.
    KezComboHold hold(t, t->interp);
    // Finds the item under the pointer again through PickEntry and runs the enter and leave
    // bindings if it changed.
    Kez_PickCurrentItem(t->bindTable);
}

// Brings the rows up to date before anything reads them. The list of visible rows is rebuilt in
// any case, because scrolling changes it without marking the layout.
void UpdateLayout(ComboTree *t)
{
    if (t->flags & (LAYOUT_PENDING | DIRTY)) {
        ComputeComboGeometry(t);
    }
    ComputeVisibleEntries(t);
}

//
// Scrollbars.
//

struct ScrollTraits {
    // Connects the generic scrollbar code to this widget: which flag bits it may use, and what to
    // call when a scrollbar appears, goes away or asks for another size.
    static constexpr unsigned int installX = INSTALL_XSCROLLBAR;
    static constexpr unsigned int installY = INSTALL_YSCROLLBAR;
    static constexpr unsigned int scriptPending = SCROLLBAR_PENDING;
    static constexpr const char manager[] = "combotree";
    static constexpr const char script[] =
        "::kez::ComboTree::ConfigureScrollbars";
    // A scrollbar takes room from the view, so its changes need the geometry but not a new
    // placement of the rows.
    static void Changed(ComboTree *t)
    {
        t->flags |= LAYOUT_PENDING;
        EventuallyRedraw(t);
    }
    static void Redraw(ComboTree *t) { EventuallyRedraw(t); }
};

using Scrollbars = KezComboScrollbars<ComboTree, ScrollTraits>;

// Stops the idle calls that would use the window. The redraw is not among them: both callers
// cancel that one themselves.
void CancelIdleWork(ComboTree *t)
{
    Scrollbars::Cancel(t);
    Tcl_CancelIdleCall(RepickProc, t);
    t->flags &= ~REPICK_PENDING;
}

//
// Drawing.
//

// Schedules a redraw that paints only if something changed since the
// last paint or the window lost what it showed.
void ScheduleRedraw(ComboTree *t)
{
    // The pending bit keeps a burst of changes to one queued redraw. DisplayComboTree clears it
    // when it starts.
    if (t->tkwin != nullptr && !(t->flags & REDRAW_PENDING)) {
        t->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayComboTree, t);
    }
}

// For changes that alter the picture: dropping PAINTED forces the next redraw to paint. Use
// ScheduleRedraw where the picture may still be valid.
void EventuallyRedraw(ComboTree *t)
{
    t->flags &= ~PAINTED;
    ScheduleRedraw(t);
}

// Icon to show in the entry's present state. A style with a single icon uses it both open and
// closed, and null means that the style has none.
ComboTreeIcon *EntryIcon(ComboTreeEntry *e)
{
    ComboTreeIcon **icons = e->style->icons;
    if (icons == nullptr || icons[0] == nullptr) {
        return nullptr;
    }
    if ((e->flags & E_CLOSED) && icons[1] != nullptr) {
        return icons[1];
    }
    return icons[0];
}

void DrawLine(ComboTree *t, Drawable d, GC gc, int x1, int y1, int x2, int y2)
{
    auto c = [](int v) {
        // X coordinates are 16 bits wide on the wire, and larger values would wrap round to the
        // other side of the window. The vertical lines of long trees do reach such values.
        return std::clamp(v, SHRT_MIN, static_cast<int>(SHRT_MAX));
    };
    XDrawLine(t->display, d, gc, c(x1), c(y1), c(x2), c(y2));
}

// Height on which the button, icon and label of a row are centred. It leaves out the label's
// padding and the line spacing, so every routine that positions these parts must use it to agree
// with the others.
int RowRef(ComboTree *t, const ComboTreeEntry *e)
{
    return std::max({static_cast<int>(e->lineHeight),
                     static_cast<int>(e->iconHeight), t->button.height});
}

// Draws the entry's icon with its top-left corner at X, Y, leaving out the
// rows of it outside [CLIPTOP, CLIPBOTTOM).  None when the style has none.
ComboTreeIcon *DrawComboIcon(ComboTree *t, ComboTreeEntry *e, Drawable d,
                             int x, int y, int clipTop, int clipBottom)
{
    ComboTreeIcon *icon = EntryIcon(e);
    if (icon == nullptr) {
        return nullptr;
    }
    std::vector<Level> &lv = Levels(t);
    long depth = e->node->depth;
    // Centred in the column after the button. With columns of 21 and a 16 pixel icon the offset is
    // 21 + (21 - 16) / 2 = 23.
    int ix = x + lv[depth].iconWidth +
             (lv[depth + 1].iconWidth - icon->width) / 2;
    int iy = y + (RowRef(t, e) - icon->height) / 2;
    int top = std::max(iy, clipTop);
    int bottom = std::min(iy + icon->height, clipBottom);
    // Clipping is done by asking the image for a part of its rows, because an icon drawn straight
    // into the window has no pixmap that would cut it off at the border.
    if (bottom > top && icon->width > 0) {
        Tk_RedrawImage(icon->tkImage, 0, top - iy, icon->width, bottom - top,
                       d, ix, top);
    }
    return icon;
}

// Draws the lines, then the button over them, then the icon and the label, with the entry's corner
// at X, Y in D. It doesn't fill the background: FillRow has to run first.
void DrawEntry(ComboTree *t, ComboTreeEntry *e, Drawable d, int x, int y)
{
    std::vector<Level> &lv = Levels(t);
    long depth = e->node->depth;
    int col0 = lv[depth].iconWidth, col1 = lv[depth + 1].iconWidth;
    int bw = t->button.width, bh = t->button.height;
    int rowRef = RowRef(t, e);
    // Stored for the pointer tests. With a column of 21, a button of 9 and a row reference of 18
    // the button lies at (6, 4).
    e->buttonX = static_cast<short>((col0 - bw) / 2);
    e->buttonY = static_cast<short>((rowRef - bh) / 2);
    // The row of the horizontal line, through the middle of the button: 4 + 9 / 2 = 8 in the
    // example above.
    int connector = y + e->buttonY + bh / 2;
    int x1 = x + col0 / 2;
    // From the middle of the button column to the middle of the icon column: with both 21 wide,
    // from 10 to 31. The children's vertical line hangs from that second point.
    int x2 = x1 + (col0 + col1) / 2;
    int wh = Tk_Height(t->tkwin);
    // The active entry redrawn on its own lies on its active background.
    GC lineGC = (t->activeEntry == e && y == 0 && t->defStyle.activeGC)
                    ? t->defStyle.activeGC
                    : t->lineGC;
    bool isRoot = e->node->parent == nullptr;
    if (t->lineWidth > 0) {
        if (!isRoot) {
            DrawLine(t, d, lineGC, x1, connector, x2, connector);
        }
        if (!(e->flags & E_CLOSED) && e->vertLineLength > 0) {
            // Runs down to the last shown child and is cut at the window's bottom. An entry
            // scrolled off the top doesn't get here; DrawAncestorLines draws its line instead.
            DrawLine(t, d, lineGC, x2, connector, x2,
                     std::min(connector + e->vertLineLength, wh));
        }
    }
    // The root never shows a button, even when it has the flag, and it has no line to its left.
    if ((e->flags & E_BUTTON) && !isRoot) {
        bool active = t->activeButtonEntry == e;
        Kez_Bg bg = active ? t->button.activeBg : t->button.bg;
        int relief = (e->flags & E_CLOSED) ? t->button.closeRelief
                                           : t->button.openRelief;
        int bx = x + e->buttonX, by = y + e->buttonY;
        if (bg != nullptr) {
            // A solid relief is filled flat because its outline is drawn separately below, in the
            // button's own foreground colour.
            Kez_Bg_FillRectangle(t->tkwin, d, bg, bx, by, bw, bh,
                                 t->button.borderWidth,
                                 relief == TK_RELIEF_SOLID ? TK_RELIEF_FLAT
                                                           : relief);
        }
        int ib = t->button.borderWidth;
        int ix = bx + ib, iy = by + ib, iw = bw - 2 * ib, ih = bh - 2 * ib;
        ComboTreeIcon **images = t->button.images;
        if (images != nullptr && images[0] != nullptr) {
            ComboTreeIcon *img = images[0];
            // The order is the reverse of the entry icons: here the first image is for a closed
            // entry and the second for an open one.
            if (!(e->flags & E_CLOSED) && images[1] != nullptr) {
                img = images[1];
            }
            Tk_RedrawImage(img->tkImage, 0, 0, std::min<int>(img->width, iw),
                           std::min<int>(img->height, ih), d, ix, iy);
        } else {
            GC gc = active ? t->button.activeGC : t->button.normalGC;
            if (relief == TK_RELIEF_FLAT || relief == TK_RELIEF_SOLID) {
                XDrawRectangle(t->display, d, gc, bx, by, bw - 1, bh - 1);
            }
            int my = iy + ih / 2;
            // The bar of the sign, kept one pixel inside the border. A closed entry gets the
            // upright as well, making a plus. For a button of 9 with a border of 1 the inside is
            // 7, so the bar spans pixels 1 to 5 on row 3.
            DrawLine(t, d, gc, ix + 1, my, ix + iw - 2, my);
            if (e->flags & E_CLOSED) {
                int mx = ix + iw / 2;
                DrawLine(t, d, gc, mx, iy + 1, mx, iy + ih - 2);
            }
        }
    }
    ComboTreeIcon *icon = DrawComboIcon(t, e, d, x, y, INT_MIN, INT_MAX);
    const char *label = DisplayLabel(e);
    // The label begins 4 pixels after the icon column, or 10 pixels further left when there is no
    // icon to clear.
    int tx = x + col0 + col1 + 4 - (icon == nullptr ? 10 : 0);
    ComboTreeStyle *s = e->style;
    XColor *fg = (t->activeEntry == e) ? s->activeFgColor : s->fgColor;
    if (label[0] != '\0' && s->font != nullptr && fg != nullptr) {
        Kez_TextStyle ts;
        memset(&ts, 0, sizeof(ts));
        Kez_Ts_SetDrawStyle(&ts, s->font, nullptr, fg, 0.0f, TK_ANCHOR_NW,
                            TK_JUSTIFY_LEFT, 0);
        ts.underline = -1;
        // The text is limited to what remains of the world's width; the minimum of 1 keeps the
        // limit positive.
        ts.maxLength = std::max(t->worldWidth - (tx - x), 1);
        // A label taller than the row reference starts at the top of the row instead of being
        // centred, which would push it into the row above.
        int ty = (e->labelHeight >= rowRef) ? y
                                            : y + (rowRef - e->labelHeight) / 2;
        // The 3 pixels are half of the padding MeasureEntry added to the label's width.
        Kez_DrawText(t->tkwin, d, label, &ts, tx + 3, ty);
        Kez_Ts_FreeStyle(t->display, &ts);
    }
}

// The vertical line of the open ancestor A down to its last child, in
// window coordinates: false when A has none.
bool AncestorLine(ComboTree *t, ComboTreeEntry *a, int *xPtr, int *startPtr,
                  int *stopPtr)
{
    if (a->vertLineLength < 1) {
        return false;
    }
    std::vector<Level> &lv = Levels(t);
    long depth = a->node->depth;
    *xPtr = t->inset + lv[depth].x + lv[depth].iconWidth +
            lv[depth + 1].iconWidth / 2 - t->xOffset;
    // Row positions are rebuilt here from world coordinates because the ancestor itself may be far
    // above the view and not in the visible list.
    int y = t->inset + a->worldY - t->yOffset;
    int start = y + (RowRef(t, a) - t->button.height) / 2 +
                t->button.height / 2;
    if (a->node->parent == nullptr && (t->flags & HIDE_ROOT)) {
        // A hidden root lies above row 0, so its line starts one root height lower, at the first
        // row that is shown.
        start += a->height;
    }
    *startPtr = start;
    *stopPtr = std::min(Tk_Height(t->tkwin), start + a->vertLineLength);
    return true;
}

// Draws the lines of E's ancestors into D, whose row 0 is window row TOP.
// A start above D keeps its parity: dash patterns stay in phase.
void DrawAncestorLinesOf(ComboTree *t, ComboTreeEntry *e, Drawable d,
                         int left, int top)
{
    for (Kez_TreeNode *n = e->node->parent; n != nullptr; n = n->parent) {
        ComboTreeEntry *a = FindEntry(t, n);
        int x, start, stop;
        if (a == nullptr || !AncestorLine(t, a, &x, &start, &stop)) {
            // An ancestor without an entry or without a line is passed over; those above it may
            // still have one.
            continue;
        }
        start -= top;
        stop -= top;
        if (stop <= 0) {
            continue;
        }
        if (start < 0) {
            // Keeps whether the start was odd or even: -7 becomes 1 and -6 becomes 0. The line is
            // then cut at the top of the drawable without shifting a one-on, one-off pattern.
            start &= 1;
        }
        DrawLine(t, d, t->lineGC, x - left, start, x - left, stop);
    }
}

void DrawAncestorLines(ComboTree *t, Drawable d)
{
    if (t->visible->empty() || t->lineWidth <= 0) {
        return;
    }
    // The first visible row is enough. An open entry further down that is visible draws its own
    // vertical line in DrawEntry, so only lines starting above the view are missing, and those
    // belong to ancestors of the first row.
    DrawAncestorLinesOf(t, (*t->visible)[0], d, 0, 0);
}

// Fills the entry's row as the full redraw does, its top at Y.
void FillRow(ComboTree *t, ComboTreeEntry *e, Drawable d, int x, int y,
             int width)
{
    // The active colours win over the alternate ones, and the alternate background is used only
    // where the style has one.
    ComboTreeStyle *s = e->style;
    Kez_Bg bg = s->bg;
    int relief = s->relief;
    if (t->activeEntry == e) {
        bg = s->activeBg;
        relief = s->activeRelief;
    } else if ((e->seqIndex & 1) && s->altBg != nullptr) {
        bg = s->altBg;
    }
    if (bg != nullptr) {
        Kez_Bg_FillRectangle(t->tkwin, d, bg, x, y, width, e->height,
                             s->borderWidth, relief);
    }
}

// Compares pointers and never looks into the entry, so it costs at most one step for each row on
// the screen.
bool IsVisible(ComboTree *t, ComboTreeEntry *e)
{
    return std::find(t->visible->begin(), t->visible->end(), e) !=
           t->visible->end();
}

// Schedules the redraw of E's row alone; a pending full redraw covers it.
void EventuallyRedrawEntry(ComboTree *t, ComboTreeEntry *e)
{
    // Nothing is queued for a null entry, which lets callers pass the old and new active entry
    // without a test, or for one already queued.
    if (e == nullptr || IsDead(t) || !Alive(e) ||
        (t->flags & REDRAW_PENDING) || (e->flags & E_REDRAW)) {
        return;
    }
    e->flags |= E_REDRAW;
    Tcl_DoWhenIdle(DisplayEntry, e);
}

// Redraws one row through a pixmap of its own, copying only the part of
// it inside the view (never over the border or the scrollbars).
void DisplayEntry(ClientData clientData)
{
    auto *e = static_cast<ComboTreeEntry *>(clientData);
    ComboTree *t = e->owner;
    e->flags &= ~E_REDRAW;
    Tk_Window tkwin = t->tkwin;
    // Conditions are tested again because time passed since the call was queued: the window may be
    // unmapped, or a full redraw may have been scheduled that covers this row.
    if (tkwin == nullptr || !Alive(e) || (t->flags & REDRAW_PENDING) ||
        !Tk_IsMapped(tkwin)) {
        return;
    }
    if (t->flags & DIRTY) {
        // The rows moved since the last layout: only a full redraw knows.
        EventuallyRedraw(t);
        return;
    }
    if (!IsVisible(t, e)) {
        return;
    }
    int width = Tk_Width(tkwin) - 2 * t->borderWidth - t->yScrollbarWidth;
    int height = e->height;
    int rowTop = t->inset + e->worldY - t->yOffset;
    // The copied part is cut to the view. With a border of 1, an offset of 30 and a row of 20 at
    // world 20, the row's top is at -9: copying starts at window row 1, which is pixmap row 10,
    // and takes 10 rows.
    int top = std::max(rowTop, t->inset);
    int bottom = std::min(rowTop + height,
                          Tk_Height(tkwin) - t->inset - t->xScrollbarHeight);
    if (width < 1 || height < 1 || bottom <= top) {
        return;
    }
    Pixmap pixmap = Tk_GetPixmap(t->display, Tk_WindowId(tkwin), width,
                                 height, Tk_Depth(tkwin));
    // The full redraw fills rows to the window's right edge.
    FillRow(t, e, pixmap, 0, 0, Tk_Width(tkwin) - t->inset);
    if (t->lineWidth > 0) {
        DrawAncestorLinesOf(t, e, pixmap, t->inset, rowTop);
    }
    // Column 0 of the pixmap stands for the inner edge of the border, so the inset is left out
    // here, and the row's top is 0. DrawEntry also recognises a single row by that 0.
    DrawEntry(t, e, pixmap, e->worldX - t->xOffset, 0);
    XCopyArea(t->display, pixmap, Tk_WindowId(tkwin), t->copyGC, 0,
              top - rowTop, width, bottom - top, t->borderWidth, top);
    Tk_FreePixmap(t->display, pixmap);
}

// The scroll commands may destroy the widget or delete the interpreter:
// the caller holds both.
void RedrawTree(ComboTree *t)
{
    Tk_Window tkwin = t->tkwin;
    if (t->rootEntry == nullptr) {
        return;
    }
    // The layout comes first: the scroll commands below report offsets and sizes that it may
    // change.
    UpdateLayout(t);
    unsigned changed = t->flags & VIEW_CHANGED;
    // Cleared before the commands run, so a change of view made by one of them is kept and
    // reported by the next redraw.
    t->flags &= ~VIEW_CHANGED;
    if (changed && (t->xScrollCmd != nullptr || t->yScrollCmd != nullptr)) {
        if ((changed & XVIEW_CHANGED) && t->xScrollCmd != nullptr) {
            Kez_UpdateScrollbar(t->interp, t->xScrollCmd, t->xOffset,
                                t->xOffset + ViewWidth(t), t->worldWidth);
        }
        // The first command may have ended the widget, so this is checked again before the second
        // one is evaluated.
        if (!IsGone(t) && (changed & YVIEW_CHANGED) &&
            t->yScrollCmd != nullptr) {
            Kez_UpdateScrollbar(t->interp, t->yScrollCmd, t->yOffset,
                                t->yOffset + ViewHeight(t), t->worldHeight);
        }
        if (IsGone(t)) {
            return;
        }
        if (t->rootEntry == nullptr || (t->flags & DIRTY)) {
            // A command changed the tree or its entries, so the visible list may be empty or
            // outdated. This pass is given up and a new one starts from the layout.
            EventuallyRedraw(t);
            return;
        }
    }
    if (!Tk_IsMapped(tkwin) || Tk_Width(tkwin) < 1 || Tk_Height(tkwin) < 1) {
        // The layout and the scroll commands are done even for an unmapped window, so its size
        // request and scrollbars are right when it is posted.
        return;
    }
    int ww = Tk_Width(tkwin), wh = Tk_Height(tkwin);
    // A window still showing the last paint of an unchanged widget (an
    // exposure from before that paint, a focus change) is not painted
    // again: the paint would be the same.
    bool paint = !(t->flags & PAINTED);
    Pixmap pixmap = None;
    ComboTreeStyle *def = &t->defStyle;
    if (paint) {
        // The whole picture is composed off the screen and copied in one request, which avoids
        // flicker.
        pixmap = Tk_GetPixmap(t->display, Tk_WindowId(tkwin), ww, wh,
                              Tk_Depth(tkwin));
        if (def->bg != nullptr) {
            Kez_Bg_FillRectangle(tkwin, pixmap, def->bg, 0, 0, ww, wh, 0,
                                 TK_RELIEF_FLAT);
        }
        // All backgrounds are filled before anything else is drawn: the vertical lines cross
        // several rows, and filling row by row would erase them.
        for (ComboTreeEntry *e : *t->visible) {
            FillRow(t, e, pixmap, t->inset,
                    t->inset + e->worldY - t->yOffset, ww);
        }
        DrawAncestorLines(t, pixmap);
        for (ComboTreeEntry *e : *t->visible) {
            DrawEntry(t, e, pixmap, t->inset + e->worldX - t->xOffset,
                      t->inset + e->worldY - t->yOffset);
        }
    }
    int in = t->inset;
    // The scrollbars are placed even when nothing is painted, since a focus change or exposure may
    // arrive after they were resized.
    if (t->yScrollbar != nullptr) {
        Scrollbars::Place(t->yScrollbar, ww - in - t->yScrollbarWidth, in,
                          t->yScrollbarWidth,
                          wh - t->xScrollbarHeight - 2 * in);
    }
    if (t->xScrollbar != nullptr) {
        Scrollbars::Place(t->xScrollbar, in, wh - t->xScrollbarHeight - in,
                          ww - t->yScrollbarWidth - 2 * in,
                          t->xScrollbarHeight);
    }
    if (!paint) {
        return;
    }
    if (t->borderWidth >= 1 && t->relief != TK_RELIEF_FLAT &&
        def->bg != nullptr) {
        // Drawn last because the rows are filled for the full window width and run over the right
        // border.
        Kez_Bg_DrawRectangle(tkwin, pixmap, def->bg, 0, 0, ww, wh,
                             t->borderWidth, t->relief);
    }
    // The number the next request will get, which is the copy below, so nothing may be sent
    // between the two lines. An exposure event with a smaller number was reported before this
    // paint and needs no new one.
    t->paintSerial = NextRequest(t->display);
    XCopyArea(t->display, pixmap, Tk_WindowId(tkwin), t->copyGC, 0, 0, ww, wh,
              0, 0);
    Tk_FreePixmap(t->display, pixmap);
    t->flags |= PAINTED;
}

void DisplayComboTree(ClientData clientData)
{
    auto *t = static_cast<ComboTree *>(clientData);
    // Cleared first, so that a scroll command run during the redraw can schedule the next one.
    t->flags &= ~REDRAW_PENDING;
    if (IsGone(t)) {
        return;
    }
    KezComboHold hold(t, t->interp);
    RedrawTree(t);
}

//
// Configuration, creation, destruction.
//

void ButtonSetup(ComboTree *t)
{
    XGCValues gcValues;
    // Colours may be null when an option is unset; pixel 0 stands in for them.
    gcValues.foreground =
        t->button.fgColor != nullptr ? t->button.fgColor->pixel : 0;
    GC normal = Tk_GetGC(t->tkwin, GCForeground, &gcValues);
    gcValues.foreground = t->button.activeFgColor != nullptr
                              ? t->button.activeFgColor->pixel
                              : 0;
    GC active = Tk_GetGC(t->tkwin, GCForeground, &gcValues);
    if (t->button.normalGC != nullptr) {
        Tk_FreeGC(t->display, t->button.normalGC);
    }
    if (t->button.activeGC != nullptr) {
        Tk_FreeGC(t->display, t->button.activeGC);
    }
    t->button.normalGC = normal;
    t->button.activeGC = active;
    // The button is a square with an odd side, which gives the sign a middle row and column. A
    // size of 7 stays 7, 8 becomes 9, and the caps at 1000 keep later sums small.
    int side = std::min(t->button.size, 1000) | 1;
    ComboTreeIcon **images = t->button.images;
    if (images != nullptr && images[0] != nullptr) {
        side = std::max<int>(side, images[0]->width);
        if (images[1] != nullptr) {
            side = std::max<int>(side, images[1]->width);
        }
    }
    // The border goes on both sides: 7 with a border of 1 gives 9. Row heights depend on this, so
    // callers that change it must mark the layout.
    side += 2 * std::min(t->button.borderWidth, 1000);
    t->button.width = t->button.height = side;
}

int AttachTree(ComboTree *t)
{
    // The handler is installed before the existing nodes are visited. A node created in between
    // would be found by both, which CreateEntry tolerates.
    Kez_Tree_CreateEventHandler(t->tree, KEZ_TREE_NOTIFY_ALL, TreeEventProc,
                                t);
    if (Kez_Tree_Apply(t->tree->root, CreateEntryApply, t) != TCL_OK) {
        return TCL_ERROR;
    }
    // Set after the walk, since the root's entry is made by it. Until then the layout finds no
    // root and does nothing.
    t->rootEntry = FindEntry(t, t->tree->root);
    t->flags &= ~REATTACH;
    if (t->flags & NEW_TAGS) {
        Kez_Tree_NewTagTable(t->tree);
    }
    if (t->rootEntry != nullptr && (t->rootEntry->flags & E_CLOSED)) {
        t->flags |= LAYOUT_PENDING;
        // Entries start closed, which would leave a hidden root showing an empty list. Opening it
        // runs the open command, so the widget may be gone when this returns.
        return OpenEntry(t, t->rootEntry);
    }
    return TCL_OK;
}

// Brings everything derived from the options up to date: the contexts, the button size, the inset,
// and the tree and scrollbars if they were named. Both "-tree" and the first configure of a new
// widget end in AttachTree.
int ConfigureComboTree(Tcl_Interp *interp, ComboTree *t, const char *oldTree,
                       bool treeGiven)
{
    XGCValues gcValues;
    unsigned long mask = GCForeground | GCLineWidth;
    gcValues.foreground = t->lineColor != nullptr ? t->lineColor->pixel : 0;
    gcValues.line_width = t->lineWidth;
    if (t->dashes.values[0] != 0) {
        gcValues.line_style = LineOnOffDash;
        gcValues.dashes = static_cast<char>(t->dashes.values[0]);
        mask |= GCLineStyle | GCDashList;
    }
    // Obtained before the old one is freed, so an unchanged line style keeps the shared context.
    GC lineGC = Tk_GetGC(t->tkwin, mask, &gcValues);
    if (t->lineGC != nullptr) {
        Tk_FreeGC(t->display, t->lineGC);
    }
    t->lineGC = lineGC;
    // Copies come from pixmaps, which are never obscured. Without this the server would answer
    // each copy with an event that nobody needs.
    gcValues.graphics_exposures = False;
    GC copyGC = Tk_GetGC(t->tkwin, GCGraphicsExposures, &gcValues);
    if (t->copyGC != nullptr) {
        Tk_FreeGC(t->display, t->copyGC);
    }
    t->copyGC = copyGC;
    ButtonSetup(t);
    t->inset = t->borderWidth;
    // Options that can change sizes or the set of rows. The pattern "-*width" covers the border,
    // line and window widths together. An option added later that affects measuring has to be
    // named here.
    if (Kez_ConfigModified(treeSpecs, "-font", "-linespacing", "-*width",
                           "-height", "-hide*", "-tree", "-icons", nullptr)) {
        t->flags |= LAYOUT_PENDING | VIEW_CHANGED | DIRTY;
        MarkAllDirty(t);
    }
    if (treeGiven) {
        // The attach is tried first: a failure leaves the widget as it was.
        if (Kez_Tree_Attach(interp, t->tree, t->treeName) != TCL_OK) {
            Kez_Free(t->treeName);
            // The option parser has already stored the new name, so the old one is put back from
            // the caller's copy. Without this the option would name a tree the widget doesn't
            // show.
            t->treeName = oldTree != nullptr ? Kez_AssertStrdup(oldTree)
                                             : nullptr;
            // The attach dropped nothing, but re-install the handler in
            // case the tree call removed it.
            Kez_Tree_DeleteEventHandler(t->tree, KEZ_TREE_NOTIFY_ALL,
                                        TreeEventProc, t);
            Kez_Tree_CreateEventHandler(t->tree, KEZ_TREE_NOTIFY_ALL,
                                        TreeEventProc, t);
            return TCL_ERROR;
        }
        // Done after the attach succeeded and before new entries are made: the table is keyed by
        // node addresses, and old keys must not be met by nodes of the new tree.
        DestroyAllEntries(t);
        t->flags |= REATTACH | DIRTY | LAYOUT_PENDING | VIEW_CHANGED;
    }
    if (t->flags & REATTACH) {
        if (AttachTree(t) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    bool x = Kez_ConfigModified(treeSpecs, "-xscrollbar", nullptr) != 0;
    bool y = Kez_ConfigModified(treeSpecs, "-yscrollbar", nullptr) != 0;
    // Runs last, as it only releases the old scrollbars and queues the lookup of the new ones for
    // idle time.
    Scrollbars::Changed(t, x, y);
    EventuallyRedraw(t);
    return TCL_OK;
}

// Applies widget options; TCL_ERROR also when the window went away.
int ConfigureOptions(Tcl_Interp *interp, ComboTree *t, int objc,
                     Tcl_Obj *const *objv, int flags)
{
    // A copy is needed because parsing a new "-tree" replaces the string. It is freed on every
    // path at the end.
    char *oldTree = t->treeName != nullptr ? Kez_AssertStrdup(t->treeName)
                                           : nullptr;
    configTree = t;
    Tcl_Preserve(t);
    int result = Kez_ConfigureWidgetFromObj(interp, t->tkwin, treeSpecs, objc,
                                            objv, reinterpret_cast<char *>(t),
                                            flags);
    bool treeGiven = Kez_ConfigModified(treeSpecs, "-tree", nullptr) != 0;
    if (result == TCL_OK && IsDead(t)) {
        GoneError(interp);
        result = TCL_ERROR;
    }
    if (result == TCL_OK) {
        // The default style's colours and the dashes come from the same options, so its contexts
        // are rebuilt after each successful configure.
        StyleGCs(t, &t->defStyle);
        result = ConfigureComboTree(interp, t, oldTree, treeGiven);
        if (result == TCL_OK && IsDead(t)) {
            GoneError(interp);
            result = TCL_ERROR;
        }
    }
    // The checks for a destroyed widget come before this release, which may free the record.
    Tcl_Release(t);
    Kez_Free(oldTree);
    return result;
}

// Frees the record when its last user lets go. The order matters: entries go while the binding
// table, the styles and the entry table they refer to still exist, and option values go before the
// icon table that their icon lists are released into.
void DestroyComboTree(char *data)
{
    auto *t = reinterpret_cast<ComboTree *>(data);
    if (t->flags & REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayComboTree, t);
    }
    CancelIdleWork(t);
    DestroyAllEntries(t);
    // Entries parked by a hold that never ended are freed too, since the list holding them is
    // about to go.
    EntryHold::FlushGraveyard(t);
    Kez_DestroyBindingTable(t->bindTable);
    Kez_DeleteHashTable(&t->entryTagTable);
    Kez_DeleteHashTable(&t->buttonTagTable);
    if (t->tree != nullptr) {
        Kez_Tree_Close(t->tree);
        t->tree = nullptr;
    }
    configTree = t;
    // Also frees the fields of the default style, because this table describes them. For that
    // reason the loop over the styles below leaves the default one out.
    Kez_FreeOptions(treeSpecs, data, t->display, 0);
    Kez_FreeOptions(buttonSpecs, data, t->display, 0);
    for (GC gc : {t->lineGC, t->copyGC, t->button.normalGC,
                  t->button.activeGC}) {
        if (gc != nullptr) {
            Tk_FreeGC(t->display, gc);
        }
    }
    Kez_HashSearch iter;
    // Collected first, as destroying a style deletes its slot in the table being searched.
    std::vector<ComboTreeStyle *> styles;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&t->styleTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        styles.push_back(static_cast<ComboTreeStyle *>(Kez_GetHashValue(h)));
    }
    for (ComboTreeStyle *s : styles) {
        if (s != &t->defStyle) {
            DestroyStyle(t, s);
        }
    }
    FreeStyleGCs(t, &t->defStyle);
    Kez_DeleteHashTable(&t->styleTable);
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&t->iconTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        auto *iconPtr = static_cast<ComboTreeIcon *>(Kez_GetHashValue(h));
        Tk_FreeImage(iconPtr->tkImage);
        Kez_Free(iconPtr);
    }
    Kez_DeleteHashTable(&t->iconTable);
    Kez_DeleteHashTable(&t->entryTable);
    delete t->levels;
    delete t->visible;
    delete t->order;
    delete t->graveyard;
    // The global must not keep pointing at freed memory.
    if (configTree == t) {
        configTree = nullptr;
    }
    Kez_Free(t);
}

void ComboTreeEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *t = static_cast<ComboTree *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        // An exposure the server reported before it copied the last
        // paint was painted over by that copy.
        if (eventPtr->xexpose.serial >= t->paintSerial) {
            t->flags &= ~PAINTED;
        }
        // A count above 0 announces more exposures of the same series, so the redraw and the pick
        // wait for the last one.
        if (eventPtr->xexpose.count == 0) {
            ScheduleRedraw(t);
            // Picking runs enter and leave bindings, which may destroy the widget while this
            // function still uses the record.
            Tcl_Preserve(t);
            Kez_PickCurrentItem(t->bindTable);
            Tcl_Release(t);
        }
        break;
    case ConfigureNotify:
        // The view's size changed, so the visible rows and the scroll fractions did too. Row
        // positions do not depend on it, and the placement is kept.
        t->flags |= LAYOUT_PENDING | VIEW_CHANGED;
        EventuallyRedraw(t);
        break;
    case MapNotify:
    case UnmapNotify:
        // A window loses its contents while unmapped, so what was painted before doesn't count.
        t->flags &= ~PAINTED;
        break;
    case FocusIn:
    case FocusOut:
        // A focus change between the window and one of its own children, such as a scrollbar, is
        // ignored.
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                t->flags |= FOCUS;
            } else {
                t->flags &= ~FOCUS;
            }
            // The focus is not drawn.
            ScheduleRedraw(t);
        }
        break;
    case DestroyNotify:
        if (t->tkwin != nullptr) {
            Kez_DeleteWindowInstanceData(t->tkwin);
            // Set before the command is deleted: CmdDeletedProc then finds no window and doesn't
            // try to destroy it a second time. When destruction began with the command, tkwin is
            // null already and this block is skipped.
            t->tkwin = nullptr;
            Tcl_DeleteCommandFromToken(t->interp, t->cmdToken);
        }
        if (t->flags & REDRAW_PENDING) {
            Tcl_CancelIdleCall(DisplayComboTree, t);
            t->flags &= ~REDRAW_PENDING;
        }
        // Pending scrollbar work would name a window that is gone, and the
        // binding table must not touch it when the record goes later.
        CancelIdleWork(t);
        Kez_MoveBindingTable(t->bindTable, nullptr);
        // The memory stays until an operation that is still running, perhaps the one that
        // destroyed the window, releases it.
        Tcl_EventuallyFree(t, DestroyComboTree);
        break;
    default:
        break;
    }
}

// Runs when the instance command is deleted or renamed to nothing. Clearing tkwin first tells the
// DestroyNotify branch that the command is already going.
void CmdDeletedProc(ClientData clientData)
{
    auto *t = static_cast<ComboTree *>(clientData);
    if (t->tkwin != nullptr) {
        Tk_Window tkwin = t->tkwin;
        t->tkwin = nullptr;
        Tk_DestroyWindow(tkwin);
    }
}

int ComboTreeInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);

// Creates the window, a tree of the same name, the record and the instance command, in that order,
// then applies the options and runs the Tcl initialisation. Failures before the record exists are
// undone by hand; later ones only destroy the window, and the event handler frees the rest.
int ComboTreeObjCmdProc(ClientData, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    Tk_Window mainWin = Tk_MainWindow(interp);
    if (mainWin == nullptr) {
        return TCL_ERROR;
    }
    const char *path = Tcl_GetString(objv[1]);
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, mainWin, path, "");
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    Tk_SetClass(tkwin, "KezComboTree");
    // The tree is opened before the instance command exists: that command
    // would replace a tree command of the same name, and the tree with it.
    Kez_Tree tree = Kez_Tree_Open(interp, Tk_PathName(tkwin), KEZ_TREE_CREATE);
    if (tree == nullptr) {
        Tk_DestroyWindow(tkwin);
        return TCL_ERROR;
    }
    auto *t = static_cast<ComboTree *>(Kez_AssertCalloc(1, sizeof(ComboTree)));
    t->tree = tree;
    t->tkwin = tkwin;
    t->display = Tk_Display(tkwin);
    t->interp = interp;
    // A new widget must read its tree and lay it out at the first configure, hence the three
    // pending bits besides the default for the hidden root.
    t->flags = HIDE_ROOT | REATTACH | DIRTY | LAYOUT_PENDING;
    // Starting values for options that don't take theirs from the table. They have to be set
    // before the first configure, which reads several of them.
    t->borderWidth = 1;
    t->relief = TK_RELIEF_SOLID;
    t->lineWidth = 1;
    t->dashes.values[0] = 1;
    t->button.size = 7;
    t->button.borderWidth = 1;
    t->button.openRelief = t->button.closeRelief = TK_RELIEF_SOLID;
    t->xScrollUnits = t->yScrollUnits = 20;
    t->buttonMode = BUTTON_AUTO;
    t->levels = new std::vector<Level>();
    t->visible = new std::vector<ComboTreeEntry *>();
    t->order = new std::vector<ComboTreeEntry *>();
    t->graveyard = new std::vector<ComboTreeEntry *>();
    Kez_InitHashTable(&t->entryTable, KEZ_ONE_WORD_KEYS);
    Kez_InitHashTable(&t->iconTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&t->styleTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&t->entryTagTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&t->buttonTagTable, KEZ_STRING_KEYS);
    // PickEntry tells the binding table which item and which part of it lies under a point, and
    // AppendTagsProc then lists the tags whose bindings apply.
    t->bindTable = Kez_CreateBindingTable(interp, tkwin, t, PickEntry,
                                          AppendTagsProc);
    Kez_SetWindowInstanceData(tkwin, t);
    t->cmdToken = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin),
                                       ComboTreeInstCmdProc, t,
                                       CmdDeletedProc);
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          ComboTreeEventProc, t);
    // Destroying the window is enough from here on: its DestroyNotify deletes the command and
    // schedules the record for freeing.
    auto fail = [&]() {
        if (t->tkwin != nullptr) {
            Tk_DestroyWindow(t->tkwin);
        }
        return TCL_ERROR;
    };
    int isNew;
    // The default style gets its table slot before any entry exists, because CreateEntry looks it
    // up by this name.
    Kez_HashEntry *h = Kez_CreateHashEntry(&t->styleTable, "default", &isNew);
    ComboTreeStyle *def = &t->defStyle;
    def->name = Kez_GetHashKey(&t->styleTable, h);
    def->hashPtr = h;
    def->owner = t;
    // The widget's own reference. With it the style never counts as unused.
    def->refCount = 1;
    def->relief = def->activeRelief = TK_RELIEF_FLAT;
    Kez_SetHashValue(h, def);
    // The script library is sourced once for an interpreter: later widgets find the procedure
    // already defined.
    if (!Kez_CommandExists(interp, "::kez::ComboTree::Initialize")) {
        if (Kez_SourceLibraryScript(interp, "kezComboTree.tcl") != TCL_OK) {
            Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
                "\n    (while loading bindings for %.50s)",
                Tcl_GetString(objv[0])));
            return fail();
        }
    }
    // The options and the initialisation can run scripts that destroy the window; the record must
    // last until the results have been examined.
    Tcl_Preserve(t);
    configTree = t;
    int result = Kez_ConfigureComponentFromObj(
        interp, tkwin, "button", "Button", buttonSpecs, 0, nullptr,
        reinterpret_cast<char *>(t), 0);
    if (result == TCL_OK && !IsDead(t)) {
        result = ConfigureOptions(interp, t, objc - 2, objv + 2, 0);
    }
    if (result == TCL_OK && !IsDead(t)) {
        Tcl_Obj *cmd = Tcl_ObjPrintf("::kez::ComboTree::Initialize");
        Tcl_IncrRefCount(cmd);
        // The command is built as a list, so a path with special characters reaches the procedure
        // as one word.
        Tcl_ListObjAppendElement(nullptr, cmd,
                                 Tcl_NewStringObj(Tk_PathName(tkwin), -1));
        result = Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(cmd);
    }
    if (result == TCL_OK && IsDead(t)) {
        GoneError(interp);
        result = TCL_ERROR;
    }
    if (result != TCL_OK) {
        // The window is destroyed while the record is still preserved, so the event handler works
        // on valid memory.
        fail();
        Tcl_Release(t);
        return TCL_ERROR;
    }
    Tcl_Release(t);
    XSetWindowAttributes attrs;
    // The attributes are set before the window is made to exist, so the server creates it with
    // them. Override-redirect keeps the window manager from framing or placing the list.
    attrs.override_redirect = True;
    attrs.save_under = True;
    attrs.backing_store = WhenMapped;
    Tk_ChangeWindowAttributes(
        tkwin, CWOverrideRedirect | CWSaveUnder | CWBackingStore, &attrs);
    Tk_MakeWindowExist(tkwin);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

//
// Entry indices.
//

struct Iterator {
    // Set for the index "all" alone. It lets callers tell a name for many entries from one that
    // happened to match one.
    bool all = false;
    std::vector<ComboTreeEntry *> entries;
};

// The first child that gets a row, starting with N itself and going forward or backward through
// its siblings. Null when none is left, which also covers a null N.
ComboTreeEntry *ShownChildEntry(ComboTree *t, Kez_TreeNode *n, bool forward)
{
    for (; n != nullptr; n = forward ? n->next : n->prev) {
        ComboTreeEntry *e = FindEntry(t, n);
        if (e != nullptr && IsShownChild(t, e)) {
            return e;
        }
    }
    return nullptr;
}

bool IsOpenShown(ComboTreeEntry *e)
{
    return !(e->flags & (E_CLOSED | E_HIDDEN));
}

// The last row in display order, found by going down through last shown children as long as the
// entries are open.
ComboTreeEntry *LastEntry(ComboTree *t)
{
    ComboTreeEntry *e = t->rootEntry;
    while (e != nullptr && IsOpenShown(e)) {
        ComboTreeEntry *c = ShownChildEntry(t, e->node->last, false);
        if (c == nullptr) {
            break;
        }
        e = c;
    }
    return e;
}

// The row after E: its first shown child when it is open, otherwise the next shown sibling of E or
// of its nearest ancestor that has one. Null after the last row. It follows the tree, so it works
// without a current placement.
ComboTreeEntry *NextEntry(ComboTree *t, ComboTreeEntry *e)
{
    if (IsOpenShown(e)) {
        ComboTreeEntry *c = ShownChildEntry(t, e->node->first, true);
        if (c != nullptr) {
            return c;
        }
    }
    for (Kez_TreeNode *n = e->node; n != nullptr && n->parent != nullptr;
         n = n->parent) {
        ComboTreeEntry *s = ShownChildEntry(t, n->next, true);
        if (s != nullptr) {
            return s;
        }
    }
    return nullptr;
}

// The reverse of NextEntry: the deepest last row under the previous shown sibling, or the parent
// when there is no such sibling. It can return a hidden root, which callers have to handle.
ComboTreeEntry *PrevEntry(ComboTree *t, ComboTreeEntry *e)
{
    if (e->node->parent == nullptr) {
        return nullptr;
    }
    ComboTreeEntry *p = ShownChildEntry(t, e->node->prev, false);
    if (p == nullptr) {
        return FindEntry(t, e->node->parent);
    }
    while (IsOpenShown(p)) {
        ComboTreeEntry *c = ShownChildEntry(t, p->node->last, false);
        if (c == nullptr) {
            break;
        }
        p = c;
    }
    return p;
}

// Replaces a root that has no row by the first row below it, or by null when there is none. Other
// entries pass through unchanged.
ComboTreeEntry *SkipHiddenRoot(ComboTree *t, ComboTreeEntry *e)
{
    if (e != nullptr && e == t->rootEntry && (t->flags & HIDE_ROOT)) {
        return NextEntry(t, e);
    }
    return e;
}

ComboTreeEntry *RowAt(ComboTree *t, int x, int y)
{
    if (t->visible->empty() || y < 0 || x < 0 || x >= t->reqWidth) {
        return nullptr;
    }
    // Taken in long long because the offset is added to a coordinate that came from a script and
    // may be near the end of the int range.
    long long wy = static_cast<long long>(y) + t->yOffset - t->inset;
    for (ComboTreeEntry *e : *t->visible) {
        if (wy >= e->worldY && wy < e->worldY + e->height) {
            return e;
        }
    }
    return nullptr;
}

ClientData PickEntry(ClientData clientData, int x, int y,
                     ClientData *contextPtr)
{
    auto *t = static_cast<ComboTree *>(clientData);
    *contextPtr = reinterpret_cast<ClientData>(PICK_ENTRY);
    if (IsDead(t) || t->rootEntry == nullptr) {
        return nullptr;
    }
    // The visible list may be empty or stale here, and an event must not be delivered to the wrong
    // row.
    if (t->flags & DIRTY) {
        UpdateLayout(t);
    }
    ComboTreeEntry *e = RowAt(t, x, y);
    if (e == nullptr) {
        return nullptr;
    }
    if (e->flags & E_BUTTON) {
        long long wx = static_cast<long long>(x) + t->xOffset - t->inset;
        long long wy = static_cast<long long>(y) + t->yOffset - t->inset;
        long long bx = e->worldX + e->buttonX, by = e->worldY + e->buttonY;
        // The active area of the button is 2 pixels larger on each side, so a button of 9 reacts
        // over 13 pixels. The context tells the binding table whether button or entry tags apply.
        if (wx >= bx - 2 && wx < bx + t->button.width + 2 && wy >= by - 2 &&
            wy < by + t->button.height + 2) {
            *contextPtr = reinterpret_cast<ClientData>(PICK_BUTTON);
        }
    }
    return e;
}

// A binding tag of entries or of buttons: the address of its name in
// TABLE, so that the two families never share a tag.
ClientData BindTag(Kez_HashTable *table, const char *name)
{
    // The slot is created on first use and stays as long as the widget, so the same name yields
    // the same address each time and can serve as the key of a binding.
    int isNew;
    Kez_HashEntry *h = Kez_CreateHashEntry(table, name, &isNew);
    return const_cast<char *>(Kez_GetHashKey(table, h));
}

void AppendTagsProc(Kez_BindTable table, ClientData item, ClientData context,
                    Kez_Chain *tags)
{
    auto *t = static_cast<ComboTree *>(table->clientData);
    auto *e = static_cast<ComboTreeEntry *>(item);
    // A deleted entry gets no tags, so an event still under way for it runs nothing.
    if (!Alive(e)) {
        return;
    }
    auto ctx = reinterpret_cast<intptr_t>(context);
    Kez_HashTable *names;
    if (ctx == PICK_BUTTON) {
        names = &t->buttonTagTable;
        Kez_Chain_Append(tags, BindTag(names, "Button"));
    } else if (ctx == PICK_ENTRY) {
        names = &t->entryTagTable;
        // The entry comes first, so its own bindings run before those of its tags. For a button
        // the tag "Button" takes this place.
        Kez_Chain_Append(tags, e);
    } else {
        Kez_Chain_Append(tags, e);
        return;
    }
    if (e->bindTags == nullptr) {
        Kez_Chain_Append(tags, BindTag(names, "Entry"));
        Kez_Chain_Append(tags, BindTag(names, "all"));
        return;
    }
    int n;
    Tcl_Obj **objv;
    // Called without an interpreter: a malformed list leaves the tags gathered so far and reports
    // no error in the middle of an event.
    if (Tcl_ListObjGetElements(nullptr, e->bindTags, &n, &objv) != TCL_OK) {
        return;
    }
    for (int i = 0; i < n; i++) {
        Kez_Chain_Append(tags, BindTag(names, Tcl_GetString(objv[i])));
    }
}

// Resolves an index; 0 with the entries, 1 on failure (a message only
// when interp is given).
int GetEntryIterator(Tcl_Interp *interp, ComboTree *t, Tcl_Obj *objPtr,
                     Iterator *iterPtr)
{
    iterPtr->all = false;
    iterPtr->entries.clear();
    if (t->rootEntry == nullptr) {
        return 0;
    }
    // Several indices depend on the visible rows or the display order, so these are brought up to
    // date before the name is looked at.
    if (t->flags & (LAYOUT_PENDING | DIRTY)) {
        UpdateLayout(t);
    }
    const char *s = Tcl_GetString(objPtr);
    // Relative indices such as "down" or "parent" start from the active entry, or from the root
    // when none is active.
    ComboTreeEntry *ref = t->activeEntry != nullptr ? t->activeEntry
                                                    : t->rootEntry;
    ComboTreeEntry *e = nullptr;
    auto push = [&](ComboTreeEntry *p) {
        // A null entry still counts as success, with an empty result. Callers that need an entry
        // must check for that themselves.
        if (p != nullptr) {
            iterPtr->entries.push_back(p);
        }
        return 0;
    };
    // A leading digit means a node id, so a label that starts with a digit can't be used as an
    // index. An id without a node gives no entry rather than an error.
    if (isdigit(static_cast<unsigned char>(s[0]))) {
        Tcl_WideInt id;
        if (Tcl_GetWideIntFromObj(interp, objPtr, &id) != TCL_OK) {
            return 1;
        }
        Kez_TreeNode *n = Kez_Tree_GetNodeFromIndex(t->tree, id);
        return push(n != nullptr ? FindEntry(t, n) : nullptr);
    }
    if (s[0] == '@') {
        int x, y;
        if (Kez_GetXY(interp, t->tkwin, s, &x, &y) != TCL_OK) {
            return 1;
        }
        return push(RowAt(t, x, y));
    }
    if (strcmp(s, "active") == 0) {
        return push(t->activeEntry);
    }
    if (strcmp(s, "all") == 0) {
        iterPtr->all = true;
        // The root comes first even when it is hidden, followed by the entries that have rows.
        // Entries under closed or hidden ones are not included.
        iterPtr->entries.push_back(t->rootEntry);
        for (ComboTreeEntry *p : *t->order) {
            if (p != t->rootEntry) {
                iterPtr->entries.push_back(p);
            }
        }
        return 0;
    }
    if (strcmp(s, "bottom") == 0 || strcmp(s, "end") == 0) {
        return push(LastEntry(t));
    }
    if (strcmp(s, "current") == 0) {
        auto ctx = reinterpret_cast<intptr_t>(t->bindTable->currentContext);
        auto *p = static_cast<ComboTreeEntry *>(t->bindTable->currentItem);
        // The item under the pointer isn't reported while the layout is out of date, because it
        // was picked from the old rows.
        if (p == nullptr || (t->flags & DIRTY) || !Alive(p) ||
            (ctx != PICK_ENTRY && ctx != PICK_BUTTON)) {
            return 0;
        }
        return push(p);
    }
    if (strcmp(s, "down") == 0) {
        e = NextEntry(t, ref);
        // "down" stays where it is at the last row; "next" below goes round to the top instead.
        return push(SkipHiddenRoot(t, e != nullptr ? e : ref));
    }
    if (strcmp(s, "last") == 0 || strcmp(s, "prev") == 0) {
        e = PrevEntry(t, ref);
        if (e == nullptr || (e == t->rootEntry && (t->flags & HIDE_ROOT))) {
            // Going back from the first row leads to the last one. A hidden root counts as being
            // before the first row.
            e = LastEntry(t);
        }
        return push(SkipHiddenRoot(t, e));
    }
    if (strcmp(s, "next") == 0) {
        e = NextEntry(t, ref);
        if (e == nullptr) {
            e = t->rootEntry;
        }
        return push(SkipHiddenRoot(t, e));
    }
    if (strcmp(s, "nextsibling") == 0 || strcmp(s, "prevsibling") == 0) {
        bool fwd = s[0] == 'n';
        Kez_TreeNode *n = fwd ? ref->node->next : ref->node->prev;
        return push(ref->node->parent != nullptr ? ShownChildEntry(t, n, fwd)
                                                 : nullptr);
    }
    if (strcmp(s, "none") == 0) {
        return 0;
    }
    if (strcmp(s, "parent") == 0) {
        return push(ref->node->parent != nullptr
                        ? FindEntry(t, ref->node->parent)
                        : nullptr);
    }
    if (strcmp(s, "root") == 0) {
        return push(t->rootEntry);
    }
    if (strcmp(s, "top") == 0) {
        return push(SkipHiddenRoot(t, t->rootEntry));
    }
    if (strcmp(s, "up") == 0) {
        e = PrevEntry(t, ref);
        if (e == nullptr || (e == t->rootEntry && (t->flags & HIDE_ROOT))) {
            // "up" stops at the first row, unlike "prev" above.
            e = ref;
        }
        return push(SkipHiddenRoot(t, e));
    }
    if (strcmp(s, "view.top") == 0) {
        return push(t->visible->empty() ? nullptr : t->visible->front());
    }
    if (strcmp(s, "view.bottom") == 0) {
        return push(t->visible->empty() ? nullptr : t->visible->back());
    }
    // Anything else is compared with the labels, from the reference entry to the last row and
    // without going round. Labels above the active entry or under closed ones are not found.
    for (ComboTreeEntry *p = ref; p != nullptr; p = NextEntry(t, p)) {
        if (strcmp(DisplayLabel(p), s) == 0) {
            return push(p);
        }
    }
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find tag or entry \"%s\" in \"%s\"", s,
            Tk_PathName(t->tkwin)));
    }
    return 1;
}

// Exactly one entry or none; TCL_ERROR for an index naming several.
int GetEntry(Tcl_Interp *interp, ComboTree *t, Tcl_Obj *objPtr,
             ComboTreeEntry **ePtr)
{
    Iterator iter;
    *ePtr = nullptr;
    if (GetEntryIterator(interp, t, objPtr, &iter) != 0) {
        return TCL_ERROR;
    }
    // "all" is accepted when it names a single entry, as in a tree of just the root.
    if (iter.all && iter.entries.size() > 1) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "multiple entries specified by \"%s\"",
                Tcl_GetString(objPtr)));
        }
        return TCL_ERROR;
    }
    if (!iter.entries.empty()) {
        *ePtr = iter.entries[0];
    }
    return TCL_OK;
}

// For operations that have nothing to do without an entry: an empty result becomes an error here,
// where GetEntry reports success.
int GetRequiredEntry(Tcl_Interp *interp, ComboTree *t, Tcl_Obj *objPtr,
                     ComboTreeEntry **ePtr)
{
    if (GetEntry(interp, t, objPtr, ePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*ePtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find entry \"%s\" in \"%s\"", Tcl_GetString(objPtr),
            Tk_PathName(t->tkwin)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

//
// Operations.
//

typedef int (TreeOp)(ComboTree *t, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv);

int ActivateOp(ComboTree *t, Tcl_Interp *, int, Tcl_Obj *const *objv)
{
    ComboTreeEntry *e = nullptr;
    // The lookup has no interpreter, so an unknown name leaves no message and simply deactivates
    // the current entry.
    if (GetEntry(nullptr, t, objv[2], &e) != TCL_OK) {
        e = nullptr;
    }
    if (e != t->activeEntry) {
        ComboTreeEntry *old = t->activeEntry;
        t->activeEntry = e;
        // Both rows are queued for redrawing on their own, which keeps moving the pointer over the
        // list cheap.
        EventuallyRedrawEntry(t, old);
        EventuallyRedrawEntry(t, e);
    }
    return TCL_OK;
}

int DeactivateOp(ComboTree *t, Tcl_Interp *, int, Tcl_Obj *const *)
{
    if (t->activeEntry != nullptr) {
        ComboTreeEntry *old = t->activeEntry;
        t->activeEntry = nullptr;
        EventuallyRedrawEntry(t, old);
    }
    return TCL_OK;
}

int BboxOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ComboTreeEntry *e = nullptr;
    // A failed lookup and an entry without a row both give an empty result, not an error.
    if (GetEntry(nullptr, t, objv[2], &e) != TCL_OK || e == nullptr ||
        LaidY(t, e) < 0) {
        return TCL_OK;
    }
    int rx = std::max(Kez_RootX(t->tkwin), 0);
    int ry = std::max(Kez_RootY(t->tkwin), 0);
    int x1 = rx + Tk_Width(t->tkwin);
    int y1 = ry + t->inset + e->worldY - t->yOffset;
    int x2 = x1 + std::max(ViewWidth(t), t->worldWidth);
    int y2 = y1 + e->height;
    Tcl_Obj *objs[4] = {Tcl_NewIntObj(x1), Tcl_NewIntObj(y1),
                        Tcl_NewIntObj(x2), Tcl_NewIntObj(y2)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(4, objs));
    return TCL_OK;
}

// Binds an entry named by its node id or by an index naming exactly one
// entry; any other name is a tag of entries.
int BindOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *name = Tcl_GetString(objv[2]);
    ClientData item;
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        Tcl_WideInt id;
        if (Tcl_GetWideIntFromObj(interp, objv[2], &id) != TCL_OK) {
            return TCL_ERROR;
        }
        Kez_TreeNode *n = Kez_Tree_GetNodeFromIndex(t->tree, id);
        ComboTreeEntry *e = n != nullptr ? FindEntry(t, n) : nullptr;
        if (e == nullptr) {
            return TCL_OK;      // No such node: nothing to bind.
        }
        item = e;
    } else {
        Iterator iter;
        // The failed lookup leaves no message, because a name that isn't an index is a normal tag
        // here.
        if (GetEntryIterator(nullptr, t, objv[2], &iter) == 0 && !iter.all &&
            iter.entries.size() == 1) {
            item = iter.entries[0];
        } else {
            item = BindTag(&t->entryTagTable, name);
        }
    }
    if (IsDead(t)) {
        GoneError(interp);
        return TCL_ERROR;
    }
    return Kez_ConfigureBindingsFromObj(interp, t->bindTable, item, objc - 3,
                                        objv + 3);
}

int CgetOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // Printing an option such as "-icons" reads the names from the widget's icon table through
    // this global.
    configTree = t;
    return Kez_ConfigureValueFromObj(interp, t->tkwin, treeSpecs,
                                     reinterpret_cast<char *>(t), objv[2], 0);
}

int ConfigureOp(ComboTree *t, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    configTree = t;
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, t->tkwin, treeSpecs,
                                        reinterpret_cast<char *>(t),
                                        objc == 3 ? objv[2] : nullptr, 0);
    }
    return ConfigureOptions(interp, t, objc - 2, objv + 2,
                            KEZ_OPT_OBJV_ONLY);
}

// Draws the icon of a shown entry straight into the window, inside the
// border.
void DrawIconNow(ComboTree *t, ComboTreeEntry *e)
{
    Tk_Window tkwin = t->tkwin;
    // Draws nothing while the rows are out of date, since the positions would be those of the old
    // layout.
    if (e == nullptr || tkwin == nullptr || !Tk_IsMapped(tkwin) ||
        (t->flags & DIRTY) || !IsVisible(t, e)) {
        return;
    }
    DrawComboIcon(t, e, Tk_WindowId(tkwin), t->inset + e->worldX - t->xOffset,
                  t->inset + e->worldY - t->yOffset, t->inset,
                  Tk_Height(tkwin) - t->inset - t->xScrollbarHeight);
}

int ButtonActivateOp(ComboTree *t, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    ComboTreeEntry *e = nullptr;
    // An empty name is the way to deactivate: the entry stays null. Other names must resolve.
    if (Tcl_GetString(objv[3])[0] != '\0' &&
        GetEntry(interp, t, objv[3], &e) != TCL_OK) {
        return TCL_ERROR;
    }
    // An entry without a button can't have an active one; this counts as deactivating.
    if (e != nullptr && !(e->flags & E_BUTTON)) {
        e = nullptr;
    }
    if (e != t->activeButtonEntry) {
        ComboTreeEntry *old = t->activeButtonEntry;
        t->activeButtonEntry = e;
        EventuallyRedrawEntry(t, old);
        EventuallyRedrawEntry(t, e);
    }
    return TCL_OK;
}

int ButtonBindOp(ComboTree *t, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    ClientData tag = BindTag(&t->buttonTagTable, Tcl_GetString(objv[3]));
    return Kez_ConfigureBindingsFromObj(interp, t->bindTable, tag, objc - 4,
                                        objv + 4);
}

int ButtonCgetOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    configTree = t;
    return Kez_ConfigureValueFromObj(interp, t->tkwin, buttonSpecs,
                                     reinterpret_cast<char *>(t), objv[3], 0);
}

int ButtonConfigureOp(ComboTree *t, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    configTree = t;
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, t->tkwin, buttonSpecs,
                                        reinterpret_cast<char *>(t),
                                        objc == 4 ? objv[3] : nullptr, 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, t->tkwin, buttonSpecs, objc - 3,
                                   objv + 3, reinterpret_cast<char *>(t),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    ButtonSetup(t);
    // The button's size enters the row heights, so the rows are placed again. The entries need no
    // new measuring, because SizeEntry adds the button in at each placement.
    t->flags |= LAYOUT_PENDING | DIRTY | VIEW_CHANGED;
    EventuallyRedraw(t);
    return TCL_OK;
}

const Kez_OpSpec buttonOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ButtonActivateOp), 4, 4,
     "entry"},
    {"bind", 1, reinterpret_cast<Kez_Op>(ButtonBindOp), 4, 6,
     "tagName ?sequence command?"},
    {"cget", 2, reinterpret_cast<Kez_Op>(ButtonCgetOp), 4, 4, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ButtonConfigureOp), 3, 0,
     "?option value?..."},
    {"highlight", 1, reinterpret_cast<Kez_Op>(ButtonActivateOp), 4, 4,
     "entry"},
};

// Dispatches on word 2 of the command, after the widget and the group name. The procedure is cast
// back to its real type before the call, which is what makes the casts in the tables valid.
int SubOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
          const Kez_OpSpec *ops, int n)
{
    auto *proc = reinterpret_cast<TreeOp *>(
        Kez_GetOpFromObj(interp, n, ops, 2, objc, objv, 0));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(t, interp, objc, objv);
}

int ButtonOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(t, interp, objc, objv, buttonOps,
                 sizeof(buttonOps) / sizeof(buttonOps[0]));
}

int EntryActivateOp(ComboTree *t, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    ComboTreeEntry *e = nullptr;
    if (Tcl_GetString(objv[3])[0] != '\0' &&
        GetRequiredEntry(interp, t, objv[3], &e) != TCL_OK) {
        return TCL_ERROR;
    }
    if (e != t->activeEntry) {
        ComboTreeEntry *old = t->activeEntry;
        t->activeEntry = e;
        if (!(t->flags & REDRAW_PENDING)) {
            // Draws the two icons at once instead of queueing the rows, so the rest of each row
            // keeps its old colours until the next redraw. A pending full redraw makes this
            // unnecessary.
            DrawIconNow(t, old);
            DrawIconNow(t, e);
        }
    }
    return TCL_OK;
}

int EntryCgetOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ComboTreeEntry *e;
    if (GetRequiredEntry(interp, t, objv[3], &e) != TCL_OK) {
        return TCL_ERROR;
    }
    configTree = t;
    return Kez_ConfigureValueFromObj(interp, t->tkwin, entrySpecs,
                                     reinterpret_cast<char *>(e), objv[4], 0);
}

int EntryConfigureOp(ComboTree *t, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    Iterator iter;
    if (GetEntryIterator(interp, t, objv[3], &iter) != 0) {
        return TCL_ERROR;
    }
    // An empty result is an error here, as there would be no entry to configure or to describe.
    if (iter.entries.empty()) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find entry \"%s\" in \"%s\"", Tcl_GetString(objv[3]),
            Tk_PathName(t->tkwin)));
        return TCL_ERROR;
    }
    configTree = t;
    if (objc <= 5) {
        // A query answers for the first entry alone when the index names several.
        return Kez_ConfigureInfoFromObj(
            interp, t->tkwin, entrySpecs,
            reinterpret_cast<char *>(iter.entries[0]),
            objc == 5 ? objv[4] : nullptr, 0);
    }
    for (ComboTreeEntry *e : iter.entries) {
        // Configuring one entry can run callbacks, so a later one in the list may have been
        // destroyed.
        if (!Alive(e)) {
            continue;
        }
        configTree = t;
        if (Kez_ConfigureWidgetFromObj(interp, t->tkwin, entrySpecs, objc - 4,
                                       objv + 4, reinterpret_cast<char *>(e),
                                       KEZ_OPT_OBJV_ONLY) != TCL_OK) {
            // Entries configured before the failing one keep their new values; nothing is rolled
            // back.
            return TCL_ERROR;
        }
        e->flags |= E_GEOMETRY;
    }
    t->flags |= LAYOUT_PENDING | VIEW_CHANGED | DIRTY;
    EventuallyRedraw(t);
    return TCL_OK;
}

int EntryIsOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ComboTreeEntry *e;
    if (GetRequiredEntry(interp, t, objv[3], &e) != TCL_OK) {
        return TCL_ERROR;
    }
    // Both tests share this procedure. Three letters are enough to tell "ishidden" from "isopen".
    bool hidden = strncmp(Tcl_GetString(objv[2]), "ish", 3) == 0;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
        hidden ? (e->flags & E_HIDDEN) != 0 : !(e->flags & E_CLOSED)));
    return TCL_OK;
}

const Kez_OpSpec entryOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(EntryActivateOp), 4, 4, "entry"},
    {"cget", 2, reinterpret_cast<Kez_Op>(EntryCgetOp), 5, 5, "entry option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(EntryConfigureOp), 4, 0,
     "entry ?entry...? ?option value?..."},
    {"highlight", 1, reinterpret_cast<Kez_Op>(EntryActivateOp), 4, 4,
     "entry"},
    {"ishidden", 3, reinterpret_cast<Kez_Op>(EntryIsOp), 4, 4, "entry"},
    {"isopen", 3, reinterpret_cast<Kez_Op>(EntryIsOp), 4, 4, "entry"},
};

int EntryOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(t, interp, objc, objv, entryOps,
                 sizeof(entryOps) / sizeof(entryOps[0]));
}

int GetOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    int first = 2;
    bool full = false;
    if (objc > 2 && strcmp(Tcl_GetString(objv[2]), "-full") == 0) {
        full = true;
        first = 3;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (int i = first; i < objc; i++) {
        Iterator iter;
        if (GetEntryIterator(interp, t, objv[i], &iter) != 0) {
            Tcl_DecrRefCount(listObjPtr);
            return TCL_ERROR;
        }
        for (ComboTreeEntry *e : iter.entries) {
            // Without "-full" the node's label is returned, not a label set on the entry. The full
            // name uses the displayed ones.
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                     full ? FullName(t, e)
                                          : Tcl_NewStringObj(NodeLabel(e), -1));
        }
    }
    int n;
    Tcl_ListObjLength(nullptr, listObjPtr, &n);
    // One result is returned as plain text and not as a list of one: a label "my file" comes back
    // as those two words without braces.
    if (n == 1) {
        Tcl_Obj *elem;
        Tcl_ListObjIndex(nullptr, listObjPtr, 0, &elem);
        // The result takes its reference to the element before the list that holds it is dropped.
        Tcl_SetObjResult(interp, elem);
        Tcl_DecrRefCount(listObjPtr);
    } else if (n == 0) {
        Tcl_DecrRefCount(listObjPtr);
    } else {
        Tcl_SetObjResult(interp, listObjPtr);
    }
    return TCL_OK;
}

int IndexOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ComboTreeEntry *e = nullptr;
    if (GetEntry(nullptr, t, objv[2], &e) != TCL_OK) {
        e = nullptr;
    }
    Tcl_SetObjResult(interp, e != nullptr
                                 ? Tcl_NewWideIntObj(e->node->inode)
                                 : Tcl_NewIntObj(-1));
    return TCL_OK;
}

int SetGlobalVar(Tcl_Interp *interp, Tcl_Obj *nameObjPtr, Tcl_Obj *valueObjPtr)
{
    // The value usually arrives without a reference. Holding one here frees it properly if the
    // variable can't be set.
    Tcl_IncrRefCount(valueObjPtr);
    Tcl_Obj *r = Tcl_ObjSetVar2(interp, nameObjPtr, nullptr, valueObjPtr,
                                TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(valueObjPtr);
    return r == nullptr ? TCL_ERROR : TCL_OK;
}

int InvokeOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ComboTreeEntry *e;
    if (GetEntry(interp, t, objv[2], &e) != TCL_OK) {
        return TCL_ERROR;
    }
    if (e == nullptr) {
        return TCL_OK;
    }
    // A trace on either variable may delete the entry or the whole widget, so the entry is held
    // and both are checked after each assignment.
    Tcl_Preserve(e);
    int result = TCL_OK;
    if (t->iconVarName != nullptr) {
        ComboTreeIcon *icon = EntryIcon(e);
        // A style without icons writes the empty string.
        Tcl_Obj *name = Tcl_NewStringObj(
            icon != nullptr ? Kez_GetHashKey(&t->iconTable, icon->hashPtr)
                            : "",
            -1);
        result = SetGlobalVar(interp, t->iconVarName, name);
    }
    if (result == TCL_OK && IsDead(t)) {
        GoneError(interp);
        result = TCL_ERROR;
    }
    // The full name is read from the node, which a deleted entry no longer has; the second
    // variable is then left alone.
    if (result == TCL_OK && Alive(e) && t->textVarName != nullptr) {
        result = SetGlobalVar(interp, t->textVarName, FullName(t, e));
        if (result == TCL_OK && IsDead(t)) {
            GoneError(interp);
            result = TCL_ERROR;
        }
    }
    Tcl_Release(e);
    return result;
}

bool IsRecurse(Tcl_Obj *objPtr)
{
    int length;
    const char *s = Tcl_GetStringFromObj(objPtr, &length);
    // Accepts abbreviations down to "-r". The minimum of 2 keeps a lone dash from matching.
    return length >= 2 && strncmp(s, "-recurse", length) == 0;
}

// Postorder entries of the subtree of E (E last), walked without
// recursion.
void Subtree(ComboTree *t, ComboTreeEntry *e,
             std::vector<ComboTreeEntry *> &out)
{
    struct Frame {
        ComboTreeEntry *e;
        Kez_TreeNode *next;
    };
    // Each frame remembers the next child to visit, and an entry is written out when its children
    // are used up. Commands run over the list therefore reach children before their parents.
    std::vector<Frame> stack{{e, e->node->first}};
    while (!stack.empty()) {
        Frame &f = stack.back();
        Kez_TreeNode *c = f.next;
        if (c == nullptr) {
            out.push_back(f.e);
            stack.pop_back();
            continue;
        }
        f.next = c->next;
        ComboTreeEntry *ce = FindEntry(t, c);
        if (ce != nullptr) {
            stack.push_back({ce, c->first});
        }
    }
}

// Applies OPEN or CLOSE to the entries of LIST, preserved against scripts
// that delete entries or the widget.
int ApplyEach(ComboTree *t, std::vector<ComboTreeEntry *> &list, bool open)
{
    // The list was built before any command ran, so the entries in it must stay readable while
    // scripts delete some of them.
    EntryHold hold(t);
    int result = TCL_OK;
    for (ComboTreeEntry *e : list) {
        if (IsDead(t)) {
            break;
        }
        if (!Alive(e)) {
            continue;
        }
        result = open ? OpenEntry(t, e) : CloseEntry(t, e);
        if (result != TCL_OK) {
            break;
        }
    }
    return result;
}

void RevealAncestors(ComboTree *t, ComboTreeEntry *e)
{
    for (Kez_TreeNode *n = e->node->parent; n != nullptr; n = n->parent) {
        ComboTreeEntry *a = FindEntry(t, n);
        if (a != nullptr) {
            // Ancestors are opened by clearing their flags, without running their open commands.
            // The caller schedules the layout.
            a->flags &= ~(E_CLOSED | E_HIDDEN);
        }
    }
    t->flags |= PLACE_STALE;
}

int OpenCloseOp(ComboTree *t, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // One procedure serves both operations and goes by the first letter of the name used.
    bool open = Tcl_GetString(objv[1])[0] == 'o';
    bool recurse = false;
    int i = 2;
    if (objc == 4) {
        if (!IsRecurse(objv[2])) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # args: should be \"%s %s ?-recurse? entryName\"",
                Tcl_GetString(objv[0]), Tcl_GetString(objv[1])));
            return TCL_ERROR;
        }
        recurse = true;
        i = 3;
    } else if (objc != 3) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s %s ?-recurse? entryName\"",
            Tcl_GetString(objv[0]), Tcl_GetString(objv[1])));
        return TCL_ERROR;
    }
    Iterator iter;
    if (GetEntryIterator(interp, t, objv[i], &iter) != 0) {
        return TCL_ERROR;
    }
    std::vector<ComboTreeEntry *> named = iter.entries;
    int result = TCL_OK;
    // Covers the named entries across the whole loop, as opening one may delete another that was
    // named too.
    EntryHold hold(t);
    for (ComboTreeEntry *e : named) {
        if (IsDead(t) || result != TCL_OK) {
            break;
        }
        if (!Alive(e)) {
            continue;
        }
        // Closing an entry that contains the active one would leave the active mark on a row no
        // longer shown, so the mark moves to the closed entry.
        if (!open && t->activeEntry != nullptr &&
            t->activeEntry != e && t->activeEntry->node != nullptr &&
            Kez_Tree_IsAncestor(e->node, t->activeEntry->node)) {
            t->activeEntry = e;
        }
        std::vector<ComboTreeEntry *> list;
        if (recurse) {
            Subtree(t, e, list);
        } else {
            list.push_back(e);
        }
        result = ApplyEach(t, list, open);
        // The opened entry should be visible as well, which needs its ancestors open. This comes
        // after the commands have run, and only if the entry survived them.
        if (result == TCL_OK && open && Alive(e)) {
            RevealAncestors(t, e);
        }
    }
    if (IsDead(t)) {
        if (result == TCL_OK) {
            GoneError(interp);
        }
        return TCL_ERROR;
    }
    t->flags |= LAYOUT_PENDING | DIRTY | (open ? VIEW_CHANGED : 0);
    if (open) {
        // Opening lays the rows out at once, so the next command can use the new positions.
        // Closing leaves this to the idle redraw.
        UpdateLayout(t);
    }
    EventuallyRedraw(t);
    return result;
}

int ToggleOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Iterator iter;
    if (GetEntryIterator(interp, t, objv[2], &iter) != 0) {
        return TCL_ERROR;
    }
    {
        // The entries are held until all have been toggled, since a command run for one may delete
        // another.
        EntryHold hold(t);
        for (ComboTreeEntry *e : iter.entries) {
            if (IsDead(t)) {
                break;
            }
            if (Alive(e)) {
                // Errors of the commands are ignored.
                if (e->flags & E_CLOSED) {
                    OpenEntry(t, e);
                } else {
                    CloseEntry(t, e);
                }
            }
        }
    }
    // Drops whatever the commands left as a result or message, because their outcome is not
    // reported.
    Tcl_ResetResult(interp);
    if (IsDead(t)) {
        return TCL_OK;
    }
    t->flags |= LAYOUT_PENDING | DIRTY | VIEW_CHANGED;
    EventuallyRedraw(t);
    return TCL_OK;
}

enum { MATCH_EXACT, MATCH_GLOB, MATCH_REGEXP };

int Match(Tcl_Interp *interp, int mode, const char *s, Tcl_Obj *pattern)
{
    switch (mode) {
    case MATCH_GLOB:
        return Tcl_StringMatch(s, Tcl_GetString(pattern));
    case MATCH_REGEXP: {
        Tcl_Obj *sObj = Tcl_NewStringObj(s, -1);
        // The matcher may need to convert the object, so it is held by a reference during the call
        // and freed after it.
        Tcl_IncrRefCount(sObj);
        int r = Tcl_RegExpMatchObj(interp, sObj, pattern);
        Tcl_DecrRefCount(sObj);
        return r;
    }
    default:
        return strcmp(s, Tcl_GetString(pattern)) == 0;
    }
}

int ShowHideOp(ComboTree *t, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    bool hide = Tcl_GetString(objv[1])[0] == 'h';
    int mode = MATCH_EXACT;
    bool nonMatching = false;
    Tcl_Obj *namePat = nullptr, *fullPat = nullptr, *tagPat = nullptr;
    std::vector<std::pair<Tcl_Obj *, Tcl_Obj *>> optPats;
    int i = 2;
    for (; i < objc; i++) {
        int length;
        const char *s = Tcl_GetStringFromObj(objv[i], &length);
        if (s[0] != '-') {
            break;
        }
        if (strcmp(s, "--") == 0) {
            i++;
            break;
        }
        // Switches may be shortened as long as the given minimum is met. "-name" and
        // "-nonmatching" need three characters because they share their first two.
        auto prefix = [&](const char *word, int min) {
            return length >= min && strncmp(s, word, length) == 0;
        };
        Tcl_Obj **patPtr = nullptr;
        if (prefix("-exact", 2)) {
            mode = MATCH_EXACT;
            continue;
        } else if (prefix("-glob", 2)) {
            mode = MATCH_GLOB;
            continue;
        } else if (prefix("-regexp", 2)) {
            mode = MATCH_REGEXP;
            continue;
        } else if (prefix("-nonmatching", 3)) {
            nonMatching = true;
            continue;
        } else if (prefix("-name", 3)) {
            patPtr = &namePat;
        } else if (prefix("-full", 2)) {
            patPtr = &fullPat;
        } else if (prefix("-tag", 3)) {
            patPtr = &tagPat;
        } else if (!Kez_ObjIsOption(entrySpecs, objv[i], 0)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad switch \"%s\": must be -exact, -glob, -regexp, -name, "
                "-full, or -nonmatching", s));
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "missing pattern for search option \"%s\"", s));
            return TCL_ERROR;
        }
        if (patPtr != nullptr) {
            *patPtr = objv[++i];
        } else {
            bool replaced = false;
            for (auto &p : optPats) {
                if (strcmp(Tcl_GetString(p.first), s) == 0) {
                    // Repeating an entry option replaces its earlier pattern; the patterns of
                    // different options are combined.
                    p.second = objv[i + 1];
                    replaced = true;
                }
            }
            if (!replaced) {
                optPats.emplace_back(objv[i], objv[i + 1]);
            }
            i++;
        }
    }
    // A bad expression fails before anything is hidden or shown.
    if (mode == MATCH_REGEXP) {
        std::vector<Tcl_Obj *> pats = {namePat, fullPat};
        for (auto &p : optPats) {
            pats.push_back(p.second);
        }
        for (Tcl_Obj *pat : pats) {
            if (pat != nullptr &&
                Tcl_GetRegExpFromObj(interp, pat, TCL_REG_ADVANCED) ==
                    nullptr) {
                return TCL_ERROR;
            }
        }
    }
    // Every index is resolved before any script or change runs.
    std::vector<ComboTreeEntry *> direct;
    for (int j = i; j < objc; j++) {
        Iterator iter;
        if (GetEntryIterator(interp, t, objv[j], &iter) != 0) {
            return TCL_ERROR;
        }
        direct.insert(direct.end(), iter.entries.begin(), iter.entries.end());
    }
    auto apply = [&](ComboTreeEntry *e) {
        if (hide) {
            e->flags |= E_HIDDEN;
        } else {
            e->flags &= ~E_HIDDEN;
        }
    };
    // Patterns are tried on the whole tree, including entries that have no row now; otherwise
    // hidden entries could never be shown again by name.
    if (namePat || fullPat || tagPat || !optPats.empty()) {
        std::vector<ComboTreeEntry *> all;
        for (Kez_TreeNode *n = t->rootEntry->node; n != nullptr;
             n = Kez_Tree_NextNode(t->rootEntry->node, n)) {
            ComboTreeEntry *e = FindEntry(t, n);
            if (e != nullptr) {
                all.push_back(e);
            }
        }
        for (ComboTreeEntry *e : all) {
            bool pass = true;
            if (namePat != nullptr) {
                // Comparing with nonMatching reverses the test. The filters are joined by "and":
                // with "-nonmatching -name a -full b" an entry passes when its name is not a and
                // its full name is not b.
                pass = pass && (Match(interp, mode, NodeLabel(e), namePat) !=
                                nonMatching);
            }
            if (pass && fullPat != nullptr) {
                Tcl_Obj *fn = FullName(t, e);
                Tcl_IncrRefCount(fn);
                pass = Match(interp, mode, Tcl_GetString(fn), fullPat) !=
                       nonMatching;
                Tcl_DecrRefCount(fn);
            }
            if (pass && tagPat != nullptr) {
                pass = (Kez_Tree_HasTag(t->tree, e->node,
                                        Tcl_GetString(tagPat)) != 0) !=
                       nonMatching;
            }
            for (auto &p : optPats) {
                if (!pass) {
                    break;
                }
                configTree = t;
                if (Kez_ConfigureValueFromObj(interp, t->tkwin, entrySpecs,
                                              reinterpret_cast<char *>(e),
                                              p.first, 0) != TCL_OK) {
                    return TCL_ERROR;
                }
                pass = Match(interp, mode,
                             Tcl_GetString(Tcl_GetObjResult(interp)),
                             p.second) != nonMatching;
                // The option's value was left in the interpreter's result and must not become the
                // result of the command.
                Tcl_ResetResult(interp);
            }
            if (pass) {
                apply(e);
            }
        }
    }
    // Entries named directly are changed whatever the patterns said.
    for (ComboTreeEntry *e : direct) {
        apply(e);
    }
    if (hide && nonMatching) {
        for (Kez_TreeNode *n = t->rootEntry->node; n != nullptr;
             n = Kez_Tree_NextNode(t->rootEntry->node, n)) {
            for (Kez_TreeNode *a = n->parent; a != nullptr; a = a->parent) {
                ComboTreeEntry *ae = FindEntry(t, a);
                if (ae == nullptr || IsOpenShown(ae)) {
                    break;
                }
                ae->flags &= ~(E_CLOSED | E_HIDDEN);
            }
        }
    }
    t->flags |= LAYOUT_PENDING | DIRTY | VIEW_CHANGED;
    EventuallyRedraw(t);
    return TCL_OK;
}

int IdentifyOp(ComboTree *t, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    ComboTreeEntry *e = nullptr;
    if (GetEntry(interp, t, objv[2], &e) != TCL_OK) {
        return TCL_ERROR;
    }
    int i = 3;
    bool root = false;
    if (objc == 6) {
        if (strcmp(Tcl_GetString(objv[3]), "-root") != 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad switch \"%s\": should be \"-root\"",
                Tcl_GetString(objv[3])));
            return TCL_ERROR;
        }
        root = true;
        i = 4;
    }
    int ix, iy;
    if (Tcl_GetIntFromObj(interp, objv[i], &ix) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[i + 1], &iy) != TCL_OK) {
        return TCL_ERROR;
    }
    // An index naming no entry identifies nothing.
    if (e == nullptr || LaidY(t, e) < 0) {
        return TCL_OK;
    }
    // Coordinates near the ends of the int range stay exact.
    long long x = ix;
    // Root coordinates are turned into window coordinates; from there the border and the scroll
    // offset lead to the world.
    if (root) {
        x -= Kez_RootX(t->tkwin);
    }
    std::vector<Level> &lv = Levels(t);
    long d = e->node->depth;
    long long wx = x - t->borderWidth + t->xOffset;
    long long bx = e->worldX + e->buttonX;
    long long icx = e->worldX + lv[d].iconWidth;
    long long tx = icx + lv[d + 1].iconWidth + 4;
    const char *zone = "";
    // Only the horizontal position decides the zone, as the entry is given. The button takes the
    // same 2 pixel margin as in PickEntry.
    if ((e->flags & E_BUTTON) && wx >= bx - 2 &&
        wx < bx + t->button.width + 2) {
        zone = "button";
    } else if (wx >= icx && wx < icx + e->iconWidth) {
        zone = "icon";
    } else if (wx >= tx && wx < tx + e->width) {
        zone = "label";
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(zone, -1));
    return TCL_OK;
}

int NearestOp(ComboTree *t, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    int i = 2;
    bool root = false;
    if (strcmp(Tcl_GetString(objv[2]), "-root") == 0) {
        root = true;
        i = 3;
    }
    if (objc - i < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s %s ?-root? x y\"",
            Tcl_GetString(objv[0]), Tcl_GetString(objv[1])));
        return TCL_ERROR;
    }
    int px, py;
    if (Tk_GetPixelsFromObj(interp, t->tkwin, objv[i], &px) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, t->tkwin, objv[i + 1], &py) != TCL_OK) {
        return TCL_ERROR;
    }
    // Coordinates near the ends of the int range stay exact.
    long long x = px, y = py;
    // As in IdentifyOp, screen coordinates are first made relative to the window.
    if (root) {
        x -= Kez_RootX(t->tkwin);
        y -= Kez_RootY(t->tkwin);
    }
    UpdateLayout(t);
    if (t->visible->empty()) {
        return TCL_OK;
    }
    // The answer starts as the first row, which stays for a point above it. A point below all rows
    // gets the last one, and one in a gap gets the row that follows.
    ComboTreeEntry *e = t->visible->front();
    long long wy = y + t->yOffset - t->borderWidth;
    if (y >= 0 && wy >= e->worldY) {
        e = t->visible->back();
        for (ComboTreeEntry *p : *t->visible) {
            if (wy >= p->worldY && wy < p->worldY + p->height) {
                e = p;
                break;
            }
            if (p->worldY > wy) {
                e = p;
                break;
            }
        }
    }
    if (objc > i + 2) {
        std::vector<Level> &lv = Levels(t);
        long d = e->node->depth;
        long long wx = x - t->borderWidth + t->xOffset;
        long long bx = e->worldX + e->buttonX;
        long long by = e->worldY + e->buttonY;
        long long ix = e->worldX + lv[d].iconWidth;
        long long tx = ix + lv[d + 1].iconWidth + 4;
        // Centres the icon as the drawing does, so that the vertical test matches its place for a
        // row whose icon or button sets the reference height.
        int rowRef = std::max<int>(e->iconHeight, t->button.height);
        long long iy = e->worldY + (rowRef - e->iconHeight) / 2;
        const char *zone = "";
        if ((e->flags & E_BUTTON) && wx >= bx && wx < bx + t->button.width &&
            wy >= by && wy < by + t->button.height) {
            zone = "button";
        } else if (wx >= ix && wx < ix + e->iconWidth && wy >= iy &&
                   wy < iy + e->iconHeight) {
            zone = "icon";
        } else if (wx >= tx && wx < tx + e->labelWidth && wy >= e->worldY &&
                   wy < e->worldY + e->labelHeight) {
            zone = "label";
        }
        // A trace on the variable may delete the entry: its id is taken
        // first.
        Tcl_WideInt id = e->node->inode;
        if (Tcl_SetVar2(interp, Tcl_GetString(objv[i + 2]), nullptr, zone,
                        TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
        if (IsDead(t)) {
            GoneError(interp);
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(id));
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(e->node->inode));
    return TCL_OK;
}

int OverButtonOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    int x, y;
    if (Tk_GetPixelsFromObj(interp, t->tkwin, objv[2], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, t->tkwin, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // The right and bottom edges lie outside. A list posted at a point has no button to be over,
    // so the answer is then no.
    int over = t->post.kind != KEZ_POST_POPUP &&
               t->post.kind != KEZ_POST_AT && x >= t->post.x1 &&
               x < t->post.x2 && y >= t->post.y1 && y < t->post.y2;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(over));
    return TCL_OK;
}

int ScanOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    int length;
    const char *s = Tcl_GetStringFromObj(objv[2], &length);
    bool mark;
    if (length > 0 && strncmp(s, "mark", length) == 0) {
        mark = true;
    } else if (length > 0 && strncmp(s, "dragto", length) == 0) {
        mark = false;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad scan operation \"%s\": should be either \"mark\" or "
            "\"dragto\"", s));
        return TCL_ERROR;
    }
    int x, y;
    if (Tk_GetPixelsFromObj(interp, t->tkwin, objv[3], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, t->tkwin, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    if (mark) {
        t->scanX = x;
        t->scanY = y;
        t->scanXOffset = t->xOffset;
        t->scanYOffset = t->yOffset;
        return TCL_OK;
    }
    // Dragging moves the view ten times as far as the pointer, in the opposite direction. Marked
    // at 100 with an offset of 30, a drag to 95 gives 30 + 10 * 5 = 80, which is then kept within
    // the world.
    long long dx = 10LL * (static_cast<long long>(t->scanX) - x);
    long long dy = 10LL * (static_cast<long long>(t->scanY) - y);
    long long maxX = std::max(t->worldWidth - ViewWidth(t), 0);
    long long maxY = std::max(t->worldHeight - ViewHeight(t), 0);
    t->xOffset = static_cast<int>(std::clamp(t->scanXOffset + dx, 0LL, maxX));
    t->yOffset = static_cast<int>(std::clamp(t->scanYOffset + dy, 0LL, maxY));
    t->flags |= VIEW_CHANGED;
    EventuallyRedraw(t);
    return TCL_OK;
}

int SeeOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Tk_Anchor anchor = TK_ANCHOR_W;
    int i = 2;
    if (strcmp(Tcl_GetString(objv[2]), "-anchor") == 0) {
        if (objc == 3) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("missing \"-anchor\" argument",
                                              -1));
            return TCL_ERROR;
        }
        if (Tk_GetAnchorFromObj(interp, objv[3], &anchor) != TCL_OK) {
            return TCL_ERROR;
        }
        i = 4;
    }
    if (i != objc - 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s see ?-anchor anchor? entry\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    ComboTreeEntry *e;
    if (GetEntry(interp, t, objv[i], &e) != TCL_OK) {
        return TCL_ERROR;
    }
    if (e == nullptr) {
        return TCL_OK;
    }
    if ((e->flags & E_HIDDEN) || LaidY(t, e) < 0) {
        // An entry without a row is revealed first: its ancestors are opened, its own hidden mark
        // is cleared, and the rows are laid out so that its position can be read below.
        RevealAncestors(t, e);
        e->flags &= ~E_HIDDEN;
        t->flags |= LAYOUT_PENDING | DIRTY;
        UpdateLayout(t);
    }
    // Some entries still have no row, for instance a leaf while leaves are hidden; the view is
    // then left as it is.
    if (LaidY(t, e) < 0) {
        return TCL_OK;
    }
    int vw = ViewWidth(t), vh = ViewHeight(t);
    int x = t->xOffset, y = t->yOffset;
    long d = e->node->depth;
    switch (anchor) {
    case TK_ANCHOR_NE:
    case TK_ANCHOR_E:
    case TK_ANCHOR_SE:
        x = e->worldX + e->width + Levels(t)[d].iconWidth - vw;
        break;
    case TK_ANCHOR_SW:
    case TK_ANCHOR_W:
    case TK_ANCHOR_NW:
        // Anchors on the left, which include the default, go back to the left edge, where the top
        // levels are.
        x = 0;
        break;
    default:
        if (e->worldX < x) {
            x = e->worldX;
        } else if (e->worldX + e->width > x + vw) {
            x = e->worldX + e->width - vw;
        }
        break;
    }
    switch (anchor) {
    case TK_ANCHOR_N:
        break;
    case TK_ANCHOR_NE:
    case TK_ANCHOR_NW:
        y = e->worldY - vh / 2;
        break;
    case TK_ANCHOR_SE:
    case TK_ANCHOR_S:
    case TK_ANCHOR_SW:
        y = e->worldY + e->height - vh;
        break;
    default:
        // Scrolls no further than needed: up to the row's top when it lies above the view, or down
        // until its bottom shows. A row fully in view doesn't move.
        if (e->worldY < y) {
            y = e->worldY;
        } else if (e->worldY + e->height > y + vh) {
            y = e->worldY + e->height - vh;
        }
        break;
    }
    if (x != t->xOffset || y != t->yOffset) {
        // Only the lower bound is enforced here; the next layout limits the upper one.
        t->xOffset = std::max(x, 0);
        t->yOffset = std::max(y, 0);
        t->flags |= VIEW_CHANGED;
    }
    EventuallyRedraw(t);
    return TCL_OK;
}

int ViewOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    bool isX = Tcl_GetString(objv[1])[0] == 'x';
    UpdateLayout(t);
    // A reference, so the assignment below moves the right one of the two offsets.
    int &offset = isX ? t->xOffset : t->yOffset;
    int world = isX ? t->worldWidth : t->worldHeight;
    int view = isX ? ViewWidth(t) : ViewHeight(t);
    if (objc == 2) {
        double w = std::max(world, 1);
        // Fractions of the world at the two ends of the view: an offset of 50 with a view of 100
        // in a world of 200 gives 0.25 and 0.75. The clamp covers a world smaller than the view.
        double f1 = std::clamp(offset / w, 0.0, 1.0);
        double f2 = std::clamp((offset + view) / w, 0.0, 1.0);
        Tcl_Obj *objs[2] = {Tcl_NewDoubleObj(f1), Tcl_NewDoubleObj(f2)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, objs));
        return TCL_OK;
    }
    int newOffset = offset;
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &newOffset, world,
                                 view, isX ? t->xScrollUnits : t->yScrollUnits,
                                 KEZ_SCROLL_MODE_HIERBOX) != TCL_OK) {
        return TCL_ERROR;
    }
    offset = newOffset;
    t->flags |= isX ? XVIEW_CHANGED : VIEW_CHANGED;
    EventuallyRedraw(t);
    return TCL_OK;
}

//
// Styles.
//

ComboTreeStyle *FindStyle(Tcl_Interp *interp, ComboTree *t, Tcl_Obj *objPtr)
{
    Kez_HashEntry *h = Kez_FindHashEntry(&t->styleTable,
                                         Tcl_GetString(objPtr));
    if (h == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find style \"%s\" in combotree \"%s\"",
            Tcl_GetString(objPtr), Tk_PathName(t->tkwin)));
        return nullptr;
    }
    return static_cast<ComboTreeStyle *>(Kez_GetHashValue(h));
}

// A style doesn't know which entries use it, so all are marked for measuring. That is cheap,
// because it only raises the generation.
void StyleChanged(ComboTree *t)
{
    MarkAllDirty(t);
    t->flags |= LAYOUT_PENDING | VIEW_CHANGED | DIRTY;
    EventuallyRedraw(t);
}

int StyleCgetOp(ComboTree *t, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ComboTreeStyle *s = FindStyle(interp, t, objv[3]);
    if (s == nullptr) {
        return TCL_ERROR;
    }
    configTree = t;
    return Kez_ConfigureValueFromObj(interp, t->tkwin, styleSpecs,
                                     reinterpret_cast<char *>(s), objv[4], 0);
}

int StyleConfigureOp(ComboTree *t, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    ComboTreeStyle *s = FindStyle(interp, t, objv[3]);
    if (s == nullptr) {
        return TCL_ERROR;
    }
    configTree = t;
    if (objc <= 5) {
        return Kez_ConfigureInfoFromObj(interp, t->tkwin, styleSpecs,
                                        reinterpret_cast<char *>(s),
                                        objc == 5 ? objv[4] : nullptr, 0);
    }
    // The default style's fields are the widget's options.
    int result;
    // The default style goes through the widget's table and record: the options there carry the
    // offsets of the embedded style.
    if (s == &t->defStyle) {
        result = Kez_ConfigureWidgetFromObj(interp, t->tkwin, treeSpecs,
                                            objc - 4, objv + 4,
                                            reinterpret_cast<char *>(t),
                                            KEZ_OPT_OBJV_ONLY);
    } else {
        result = Kez_ConfigureWidgetFromObj(interp, t->tkwin, styleSpecs,
                                            objc - 4, objv + 4,
                                            reinterpret_cast<char *>(s),
                                            KEZ_OPT_OBJV_ONLY);
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    // Colours may have changed, so the contexts are renewed before the redraw that uses them.
    StyleGCs(t, s);
    StyleChanged(t);
    return TCL_OK;
}

int StyleCreateOp(ComboTree *t, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    const char *name = Tcl_GetString(objv[3]);
    int isNew;
    // Creating the slot doubles as the test for an existing name.
    Kez_HashEntry *h = Kez_CreateHashEntry(&t->styleTable, name, &isNew);
    if (!isNew) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "combotree style \"%s\" already exists.", name));
        return TCL_ERROR;
    }
    auto *s = static_cast<ComboTreeStyle *>(
        Kez_AssertCalloc(1, sizeof(ComboTreeStyle)));
    s->name = Kez_GetHashKey(&t->styleTable, h);
    s->hashPtr = h;
    s->owner = t;
    // Stored before the options are parsed, so that on failure DestroyStyle can remove the slot
    // like that of any other style.
    Kez_SetHashValue(h, s);
    configTree = t;
    if (Kez_ConfigureWidgetFromObj(interp, t->tkwin, styleSpecs, objc - 4,
                                   objv + 4, reinterpret_cast<char *>(s),
                                   0) != TCL_OK) {
        DestroyStyle(t, s);
        return TCL_ERROR;
    }
    StyleGCs(t, s);
    Tcl_SetObjResult(interp, objv[3]);
    return TCL_OK;
}

int StyleDeleteOp(ComboTree *t, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    if (objc < 4) {
        return TCL_OK;
    }
    ComboTreeStyle *s = FindStyle(interp, t, objv[3]);
    if (s == nullptr) {
        return TCL_ERROR;
    }
    // An entry still pointing to the style would be left with freed memory. The default style is
    // refused whatever its count, since new entries ask for it by name.
    if (s->refCount > 0 || s == &t->defStyle) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't destroy combotree style \"%s\": style in use.", s->name));
        return TCL_ERROR;
    }
    DestroyStyle(t, s);
    EventuallyRedraw(t);
    return TCL_OK;
}

int StyleNamesOp(ComboTree *t, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&t->styleTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        const char *name = Kez_GetHashKey(&t->styleTable, h);
        // Without patterns all names are listed; with several, one match is enough.
        bool match = objc <= 3;
        for (int i = 3; i < objc && !match; i++) {
            match = Tcl_StringMatch(name, Tcl_GetString(objv[i]));
        }
        if (match) {
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                     Tcl_NewStringObj(name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

const Kez_OpSpec styleOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(StyleCgetOp), 5, 5, "name option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(StyleConfigureOp), 4, 0,
     "name ?option value?..."},
    {"create", 2, reinterpret_cast<Kez_Op>(StyleCreateOp), 4, 0,
     "name ?option value?..."},
    {"delete", 1, reinterpret_cast<Kez_Op>(StyleDeleteOp), 3, 0, "?name...?"},
    {"names", 1, reinterpret_cast<Kez_Op>(StyleNamesOp), 3, 0,
     "?pattern...?"},
};

int StyleOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(t, interp, objc, objv, styleOps,
                 sizeof(styleOps) / sizeof(styleOps[0]));
}

//
// Posting.
//

using Post = KezComboPost<ComboTree>;

// Shares its parser with the other point switch; the client data tells it which kind of posting to
// record.
Kez_SwitchCustom atSwitch = {
    Post::PointSwitch, nullptr, nullptr,
    reinterpret_cast<ClientData>(static_cast<intptr_t>(KEZ_POST_AT))};

Kez_SwitchSpec postSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-align", "left|right|center", nullptr, 0, 0, 0,
     &Post::alignSwitch},
    {KEZ_SWITCH_CUSTOM, "-at", "{x y}", nullptr, 0, 0, 0, &atSwitch},
    {KEZ_SWITCH_CUSTOM, "-box", "{x1 y1 x2 y2}", nullptr, 0, 0, 0,
     &Post::boxSwitch},
    {KEZ_SWITCH_CUSTOM, "-popup", "{x y}", nullptr, 0, 0, 0,
     &Post::popupSwitch},
    {KEZ_SWITCH_CUSTOM, "-window", "path", nullptr, 0, 0, 0,
     &Post::windowSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int PostOp(ComboTree *t, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Tk_Window tkwin = t->tkwin;
    // Settings of an earlier post must not carry over, so the record is reset before the switches
    // are read. Without switches the list is posted against the parent window.
    memset(&t->post, 0, sizeof(t->post));
    t->post.kind = KEZ_POST_NONE;
    t->post.align = KEZ_POST_ALIGN_LEFT;
    t->post.window = Tk_Parent(tkwin);
    if (Kez_ParseSwitches(interp, postSwitches, objc - 2, objv + 2, t, 0) <
        0) {
        return TCL_ERROR;
    }
    t->flags |= BOX;
    // For a window the rectangle is taken from its present place on the screen, so the list
    // follows a button that has moved since the last post.
    if (t->post.kind == KEZ_POST_NONE || t->post.kind == KEZ_POST_WINDOW) {
        Tk_Window w = t->post.window;
        if (w != nullptr) {
            t->post.x1 = Kez_RootX(w);
            t->post.y1 = Kez_RootY(w);
            t->post.x2 = t->post.x1 + Tk_Width(w);
            t->post.y2 = t->post.y1 + Tk_Height(w);
        }
    } else if (t->post.kind == KEZ_POST_POPUP) {
        // A popup has no button, so it is not widened and not moved by a button's size below.
        t->flags &= ~BOX;
    }
    t->post.width = t->post.x2 - t->post.x1;
    t->post.height = t->post.y2 - t->post.y1;
    t->flags |= LAYOUT_PENDING;
    // The posting width must be known before this call, because it sets the minimum width, and the
    // resulting size must be known before the position is chosen.
    ComputeComboGeometry(t);
    t->post.prevWidth = t->post.width;
    int rw = t->reqWidth;
    int x;
    // For a button from 100 to 200 and a list 160 wide, left alignment gives x = 100, right gives
    // 200 - 160 = 40, and centre gives 100 + (100 - 160) / 2 = 70.
    switch (t->post.align) {
    case KEZ_POST_ALIGN_RIGHT:
        x = t->post.x2 - rw;
        break;
    case KEZ_POST_ALIGN_CENTER:
        x = t->post.x1 + (t->post.width - rw) / 2;
        break;
    default:
        x = t->post.x1;
        break;
    }
    int y = t->post.y2;
    int sw = WidthOfScreen(Tk_Screen(tkwin));
    int sh = HeightOfScreen(Tk_Screen(tkwin));
    bool box = (t->flags & BOX) != 0;
    int h = Tk_ReqHeight(tkwin), w = Tk_ReqWidth(tkwin);
    // The list goes below the button unless it would leave the screen; then it goes above. With a
    // button from 976 to 1000, a height of 200 and a screen of 1080, y is 1000 - 200 - 24 = 776,
    // so the list ends where the button begins.
    if (y + h > sh) {
        y -= h;
        if (box) {
            y -= t->post.height;
        }
        y = std::max(y, 0);
    }
    // A list running off the right side is aligned with the button's right edge: at x = 1850 with
    // a button of 60 and a list of 160, x becomes 1750, and both end at 1910. Neither coordinate
    // goes below 0.
    if (x + w > sw) {
        x -= w;
        if (box) {
            x += t->post.width;
        }
        x = std::max(x, 0);
    }
    Post::FitScreen(t, t->normalWidth, t->normalHeight, &x, &y);
    if (!Post::MoveAndMap(t, x, y)) {
        // A <Map> or <Configure> binding destroyed the widget.
        return TCL_OK;
    }
    // The wrapper is looked up once (a round trip) for both requests.
    Window wrapper = Kez_GetWindowId(tkwin);
    XMapWindow(Tk_Display(tkwin), wrapper);
    XRaiseWindow(Tk_Display(tkwin), wrapper);
    return TCL_OK;
}

int UnpostOp(ComboTree *t, Tcl_Interp *, int, Tcl_Obj *const *)
{
    // Unmapping a window that is not mapped is skipped, so unposting twice does no harm.
    if (Tk_IsMapped(t->tkwin)) {
        Tk_UnmapWindow(t->tkwin);
    }
    return TCL_OK;
}

// Sorted by name: the lookup is a binary search.
const Kez_OpSpec treeOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ActivateOp), 3, 3, "entryName"},
    {"bbox", 2, reinterpret_cast<Kez_Op>(BboxOp), 3, 3, "entryName"},
    {"bind", 2, reinterpret_cast<Kez_Op>(BindOp), 3, 5,
     "tagName ?sequence command?"},
    {"button", 2, reinterpret_cast<Kez_Op>(ButtonOp), 2, 0, "args..."},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 3, 3, "option"},
    {"close", 2, reinterpret_cast<Kez_Op>(OpenCloseOp), 2, 4,
     "?-recurse? entryName"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 2, 0,
     "?option value ...?"},
    {"deactivate", 1, reinterpret_cast<Kez_Op>(DeactivateOp), 2, 2, ""},
    {"entry", 1, reinterpret_cast<Kez_Op>(EntryOp), 2, 0, "oper args"},
    {"get", 1, reinterpret_cast<Kez_Op>(GetOp), 2, 0,
     "?-full? ?entryName ...?"},
    {"hide", 1, reinterpret_cast<Kez_Op>(ShowHideOp), 2, 0,
     "?-exact|-glob|-regexp? ?-nonmatching? ?-name string? ?-full string? "
     "?-data string? ?--? ?entry...?"},
    {"identify", 2, reinterpret_cast<Kez_Op>(IdentifyOp), 5, 6,
     "entryName ?-root? x y"},
    {"index", 3, reinterpret_cast<Kez_Op>(IndexOp), 3, 3, "entryName"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(InvokeOp), 3, 3, "entryName"},
    {"nearest", 1, reinterpret_cast<Kez_Op>(NearestOp), 4, 5,
     "x y ?varName?"},
    {"open", 2, reinterpret_cast<Kez_Op>(OpenCloseOp), 2, 4,
     "?-recurse? entryName"},
    {"overbutton", 2, reinterpret_cast<Kez_Op>(OverButtonOp), 4, 4, "x y"},
    {"post", 1, reinterpret_cast<Kez_Op>(PostOp), 2, 0, "switches"},
    {"scan", 2, reinterpret_cast<Kez_Op>(ScanOp), 5, 5, "dragto|mark x y"},
    {"see", 2, reinterpret_cast<Kez_Op>(SeeOp), 3, 0,
     "?-anchor anchor? entry"},
    {"show", 2, reinterpret_cast<Kez_Op>(ShowHideOp), 2, 0,
     "?-exact? ?-glob? ?-regexp? ?-nonmatching? ?-name string? ?-full "
     "string? ?-data string? ?--? ?entryName ...?"},
    {"style", 2, reinterpret_cast<Kez_Op>(StyleOp), 2, 0, "args ..."},
    {"toggle", 1, reinterpret_cast<Kez_Op>(ToggleOp), 3, 3, "entryName"},
    {"unpost", 1, reinterpret_cast<Kez_Op>(UnpostOp), 2, 2, ""},
    {"xview", 1, reinterpret_cast<Kez_Op>(ViewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
    {"yview", 1, reinterpret_cast<Kez_Op>(ViewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
};

// Entry point of the widget's own command. The lookup leaves its own message when the operation is
// unknown; the procedure found is cast back to the type it was defined with.
int ComboTreeInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv)
{
    auto *t = static_cast<ComboTree *>(clientData);
    auto *proc = reinterpret_cast<TreeOp *>(Kez_GetOpFromObj(
        interp, static_cast<int>(sizeof(treeOps) / sizeof(treeOps[0])),
        treeOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr || IsDead(t)) {
        return TCL_ERROR;
    }
    // Operations change what is drawn, some without a redraw of their own
    // (entry activate leaves the row's colours to the next one).
    t->flags &= ~PAINTED;
    // Many operations can run scripts that destroy the widget. The record stays valid until they
    // return, which is why they can still test IsDead on it.
    Tcl_Preserve(t);
    int result = proc(t, interp, objc, objv);
    Tcl_Release(t);
    return result;
}

} // namespace

// Registers combotree in ::kez.
extern "C" int Kez_ComboTreeInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"combotree", ComboTreeObjCmdProc, nullptr,
                                  nullptr};
    return Kez_InitCmds(interp, "::kez", &cmdSpec, 1);
}
