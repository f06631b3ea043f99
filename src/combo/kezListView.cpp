/*
 * kezListView.cpp --
 *
 *	The list view: a scrollable flat list of items, each with a small
 *	icon, a big icon or an image and a text, laid out in columns, in one
 *	row per item, in rows, or as a grid of icons.  Items come from the
 *	instance command or, with a data table attached, one per table row
 *	with texts and icons read from chosen columns.  Named styles give
 *	items their font, colours and border; tags group items; a selection
 *	is kept in the order items were selected and exported as the PRIMARY
 *	selection; the list can be sorted and searched.  Every change marks
 *	flag bits and schedules one idle redraw that rebuilds, sorts, lays out
 *	and draws through one pixmap.
 */

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <X11/Xatom.h>
#include <tkInt.h>

#include "kez.h"
#include "kezBg.h"
#include "kezChain.h"
#include "kezCombo.h"
#include "kezComboEdit.h"
#include "kezComboHold.h"
#include "kezComboItems.h"
#include "kezComboList.h"
#include "kezConfig.h"
#include "kezDataTable.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezSwitch.h"
#include "kezTags.h"
#include "kezTagsInt.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezWindow.h"

namespace {

// Widget flags; the option table stores the select mode, the export and
// ordering switches and the sort settings in the same word.
constexpr unsigned int LV_REDRAW = 0x1;
// Positions are out of date. UpdateLayout tests this bit before item names are resolved or the
// view is drawn, so several changes in a row cost one layout, made when positions are next needed.
constexpr unsigned int LV_LAYOUT = 0x2;
// The next redraw sorts the chain. RedrawView clears the bit before it sorts, so a sort requested
// by the sort command itself stays pending for a later redraw instead of being lost.
constexpr unsigned int LV_SORT_PENDING = 0x8;
// The window has the keyboard focus. DrawItem then outlines the focus item and DrawWidget draws
// the highlight ring.
constexpr unsigned int LV_FOCUS = 0x10;
constexpr unsigned int LV_SORTED = 0x20;
// The horizontal scroll command has to be told the view. UpdateScrollbars clears both scroll bits
// before it runs the commands, so what a command changes marks them again.
constexpr unsigned int LV_XSCROLL = 0x40;
constexpr unsigned int LV_YSCROLL = 0x80;
constexpr unsigned int LV_SCROLL = LV_XSCROLL | LV_YSCROLL;
// The next layout measures each item, whatever its own ITEM_GEOMETRY says. Without it, a change
// that touches no single item, such as a new layout mode, would reuse stale sizes.
constexpr unsigned int LV_GEOMETRY = 0x100;
// The items being destroyed are out of the tags already.
constexpr unsigned int LV_UNTAGGED = 0x200;
// The two select mode bits exclude each other: ObjToSelectMode clears both before it sets one.
constexpr unsigned int LV_SELECT_SINGLE = 0x1000;
constexpr unsigned int LV_SELECT_MULTIPLE = 0x2000;
// The selection is offered as PRIMARY. Without this bit SelectionProc refuses requests and
// LostSelection leaves the items selected when another client takes PRIMARY.
constexpr unsigned int LV_EXPORT = 0x10000;
// Makes SelectedItems report the selection in list order instead of the order in which the items
// were selected.
constexpr unsigned int LV_ORDERED = 0x20000;
// An idle call of SelectCmdProc is queued. It keeps a burst of selection changes down to one call
// of the select command, and tells the destroy handler that there is a call to cancel.
constexpr unsigned int LV_SELECT_PENDING = 0x40000;
// The selection operation under way, stored in the widget's flags for ApplySelection. The callers
// set it just before that call and clear it right after.
constexpr unsigned int LV_SELECT_SET = 0x80000;
constexpr unsigned int LV_SELECT_CLEAR = 0x100000;
// Toggle is the two bits of set and clear together (0x80000 | 0x100000), so an operation must be
// compared after masking: testing the set bit alone would also be true for a toggle.
constexpr unsigned int LV_SELECT_TOGGLE = 0x180000;
constexpr unsigned int LV_SELECT_MASK = 0x180000;
// The items no longer match the data table. The table's callbacks set this bit and queue a redraw;
// RedrawView then rebuilds once, however many cells changed.
constexpr unsigned int LV_REBUILD = 0x200000;
// Adding, inserting or deleting items asks for a new sort by itself. A rebuild from a table turns
// it off, since the rows give the order.
constexpr unsigned int LV_SORT_AUTO = 0x4000000;
constexpr unsigned int LV_SORT_DECREASING = 0x8000000;
constexpr unsigned int LV_SORT_DICTIONARY = 0x10000000;
// The sort key setting. With neither bit set SortItems takes the text, as it tests for the type
// bit alone.
constexpr unsigned int LV_SORT_BY_TYPE = 0x20000000;
constexpr unsigned int LV_SORT_BY_TEXT = 0x40000000;
constexpr unsigned int LV_SORT_BY_MASK = LV_SORT_BY_TYPE | LV_SORT_BY_TEXT;
// A sort is running: a nested redraw leaves the order alone.
constexpr unsigned int LV_SORTING = 0x80000000u;

// Item flags.
constexpr unsigned int ITEM_DELETED = 0x1;  // Unlinked; freed when released.
// An idle DisplayItemProc is queued with this item's address. It must be cancelled before the item
// is freed, or the idle call would read freed memory.
constexpr unsigned int ITEM_REDRAW = 0x4;
// The item's sizes are stale. Layout measures an item that has this bit and reuses the stored
// sizes of the others, so whatever changes a text, icon, style or border must set it.
constexpr unsigned int ITEM_GEOMETRY = 0x100;
// An item carries one of the two state bits: NewPlainItem starts with normal, and ObjToState
// clears both before it sets the other.
constexpr unsigned int ITEM_NORMAL = 0x400;
constexpr unsigned int ITEM_DISABLED = 0x800;
constexpr unsigned int ITEM_STATE_MASK = ITEM_NORMAL | ITEM_DISABLED;
constexpr unsigned int ITEM_KEEP = 0x1000;  // Kept by a table rebuild.
// The item has been put in a tag: only then do its tags need clearing, a
// walk over every tag of the view.
constexpr unsigned int ITEM_TAGGED = 0x2000;

// The values index layoutModeNames, so the enumerators and that array must keep the same order.
enum LayoutMode { LAYOUT_COLUMNS, LAYOUT_ICONS, LAYOUT_ROW, LAYOUT_ROWS };

// The fraction by which a disabled item's picture icon is faded.
constexpr double DISABLED_FADE = 0.607843137254902;

// Declared early because styles and items point back to their widget.
struct ListView;

using ListViewIcon = KezComboIcon;

// One set of looks for items. Created styles are allocated one by one and found by name in
// styleTable; the default style is a member of the widget record, which is why it is never freed
// alone.
struct ListViewStyle {
    const char *name;           // Key of styleTable.
    Kez_HashEntry *hashPtr;
    // The widget the style belongs to. Comparing the style with viewPtr->defStyle is how the code
    // recognises the default style, which is neither counted nor destroyed.
    ListView *viewPtr;
    // The number of items using a created style, 0 until the first one takes it. The default style
    // stays at 1, so "style delete" refuses it as in use.
    int refCount;
    // Counted twice in the size of an item's text box, once for each side, and added to the
    // position where the text starts.
    int borderWidth;
    int relief;
    int activeRelief;
    int selectRelief;
    Kez_Bg normalBg, activeBg, selectBg, disabledBg;
    Kez_Font font;
    XColor *normalFg, *disabledFg, *activeFg, *selectFg;
    Tcl_Obj *editorObjPtr;
};

// A data table column feeding one item field, with the trace and the
// notifier that tell the widget of its changes.
struct ColumnBinding {
    // Null while the field is not bound. The trace and the notifier exist only together with a
    // column and an attached table, since deleting them needs that table.
    Kez_TableColumn *column;
    Kez_TableTrace *trace;
    Kez_TableNotifier *notifier;
};

// The fields that layout, drawing and searching read for every item come
// first, beside the chain link allocated in front of the record.
struct ListViewItem {
    // ITEM_ bits. The "-state" option writes straight into this word, so its procedures must leave
    // the other bits alone.
    unsigned int flags;
    const char *text;           // Key of textTable, or "".
    // The cell's top-left corner in the whole list, before scrolling. On the window it is worldX +
    // inset - xOffset, and likewise for y.
    int worldX, worldY;
    // The item's natural size, taken from its icon and text. Layout turns it into the cell size
    // below, which may be larger because a column or row shares the size of its largest item.
    short width, height;
    // The area filled with the item's background and tested for hits. DisplayItemProc draws
    // nothing for an item whose cell is empty.
    short cellWidth, cellHeight;
    // Text and icon positions are relative to the cell's corner, so scrolling changes none of
    // them.
    short textX, textY, textWidth, textHeight;
    short iconX, iconY, iconWidth, iconHeight;
    // The item's place in the chain, from 0. It is a copy that goes stale when items move:
    // RenumberItems or a table rebuild sets it again. RangeItems and FindOp compare these numbers.
    long index;
    ListView *viewPtr;
    // Null only while an item is being configured or destroyed; ItemStyle falls back to the
    // default style then.
    ListViewStyle *stylePtr;
    // The chain link this very record is stored in. Unlinking it takes the item out of the list
    // but leaves the memory, so the item can be held a little longer.
    Kez_ChainLink *link;
    int relief;
    int indent;
    // Drawn in place of the text when set, also for measuring.
    ListViewIcon *image;
    // The icon of the "columns", "row" and "rows" layouts; the "icons" layout shows bigIcon
    // instead.
    ListViewIcon *icon;
    ListViewIcon *bigIcon;
    Tcl_Obj *cmdObjPtr;
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *tipObjPtr;
    // Used as the sort key for sorting by type; null counts as an empty string.
    char *type;
    // Built by MeasureTextBox and pointing into the text, so it must go before the text does. Null
    // for an item with an image or an empty text that was not laid out.
    Kez_TextLayout *layoutPtr;
    // The table row the item stands for, or null for an item made by a command. RebuildTableItems
    // uses it to find the item again.
    Kez_TableRow *row;
};

// The widget record. It outlives its window: code that ran a script must check tkwin, and the
// interpreter, before it goes on with the record.
struct ListView {
    // Null once the window is destroyed; IsDead reads this and nothing else.
    Tk_Window tkwin;
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    int layoutMode;
    // LV_ bits, shared by pending work, focus and several options. An assignment must mask in or
    // out its own bits, except at creation.
    unsigned int flags;
    Tcl_Obj *iconVarObjPtr;
    Tcl_Obj *textVarObjPtr;
    Tcl_Obj *takeFocusObjPtr;
    Tk_Cursor cursor;
    // Limits of the requested size. LimitSize takes the nominal size if one is set, else the size
    // of the laid out items.
    Kez_Limits reqWidth, reqHeight;
    int relief;
    int borderWidth;
    int highlightWidth;
    XColor *highlightColor;
    // Border plus highlight width, computed by ConfigureGCs. It is the distance from the window's
    // edge to the items on each side.
    int inset;
    XColor *focusColor;
    // Private to this widget because DrawItem changes its foreground; a GC shared through Tk_GetGC
    // may not be modified.
    GC focusGC;
    // The style of items without one of their own. Its fields are set by widget options such as
    // -font and -background through DOFF, not by the style operations' tables alone.
    ListViewStyle defStyle;
    ColumnBinding textColumn, iconColumn, typeColumn, bigIconColumn;
    // Null when no table is attached. It must stay set until the bindings and the row notifier are
    // deleted, as those calls take it.
    Kez_Table *table;
    // Tells the widget of rows created, deleted, moved and relabelled, so
    // that the items follow their table.
    Kez_TableNotifier *rowNotifier;
    // In the "icons" layout the width at which texts wrap and the cap on the column width; "see"
    // also uses it to limit how much of a wide item it brings into view.
    int maxWidth;
    int xScrollUnits, yScrollUnits;
    Tcl_Obj *xScrollCmdObjPtr, *yScrollCmdObjPtr;
    Kez_Tags tags;
    // Maps each text to the items that carry it. The items' text pointers are keys of this table,
    // so it has to outlive them.
    Kez_HashTable textTable;
    Kez_HashTable iconTable;
    // The items in display order. Sorting relinks this chain without moving the records, so item
    // pointers stay valid across a sort.
    Kez_Chain items;
    // These item pointers are not counted references: DestroyItem sets each of them to null when
    // its item goes, and a new field of this kind needs the same treatment there.
    ListViewItem *activePtr;
    ListViewItem *focusPtr;
    // How far the view is scrolled into the world, in pixels. ComputeLayout brings both back into
    // range after the world or the window changed size.
    int xOffset, yOffset;
    int worldWidth, worldHeight;
    // The widest a text is drawn in the "icons" layout, or -1 for no limit. Each layout resets it
    // first.
    short textMaxWidth;
    Kez_HashTable styleTable;
    // The point and the offsets recorded by "scan mark"; "scan dragto" measures from them, so a
    // drag does not pile up rounding or repeated moves.
    short scanX, scanY;
    int scanXOffset, scanYOffset;
    // The fixed and the moving end of a selection that is being extended. Setting the anchor
    // forgets the mark.
    ListViewItem *selAnchorPtr, *selMarkPtr;
    Tcl_Obj *selectCmdObjPtr;
    // Keyed by item pointer; the value is the item's link in the selection chain. This answers "is
    // it selected" and finds the link to remove without walking the chain. Table and chain must
    // change together.
    Kez_HashTable selectTable;
    // The selected items, oldest first. SelectionMarkOp relies on that order when it removes those
    // selected after the anchor.
    Kez_Chain selection;
    // Null or an empty string means the built-in comparison.
    Tcl_Obj *sortCmdObjPtr;
    Kez_Painter painter;
    GC copyGC;
    // Counts item creations and destructions: a sort whose scripts
    // changed it is abandoned.
    unsigned long itemEpoch;
    // Items deleted while an operation over many items holds them.
    int itemHolds;
    // Works with itemHolds: an item destroyed while the count is above zero has to stay allocated,
    // and DestroyProc flushes what is left.
    std::vector<ListViewItem *> *deadItems;
};

// Declared here because items, styles and icons schedule redraws long before the drawing code is
// defined.
void EventuallyRedraw(ListView *viewPtr);
void EventuallyRedrawItem(ListViewItem *itemPtr);
void DisplayProc(ClientData clientData);
void DisplayItemProc(ClientData clientData);
void SelectCmdProc(ClientData clientData);

// True after the window went while something still holds the record. Reading it needs a held
// record, not a live widget.
bool IsDead(const ListView *viewPtr)
{
    return viewPtr->tkwin == nullptr;
}

// Work of the event loop stops once a script it ran destroyed the widget
// or deleted its interpreter.
bool ViewGone(const ListView *viewPtr)
{
    return IsDead(viewPtr) || Tcl_InterpDeleted(viewPtr->interp);
}

using Widget = KezComboWidget<ListView>;

// Meant for after a script ran. It reads the item's own flags, so the caller must have held the
// item since before the script.
bool IsGone(const ListViewItem *itemPtr)
{
    return (itemPtr->flags & ITEM_DELETED) || IsDead(itemPtr->viewPtr);
}

// Handed to Widget::Dispatch and used by ConfigureListView when an operation has no message of its
// own for a widget that vanished under it.
void GoneError(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
        "the listview was destroyed by a script it ran", -1));
}

// Item sizes are stored as shorts: a negative value becomes 0 and one above 32767 becomes 32767. A
// text 40000 pixels wide is kept as 32767 instead of wrapping to a negative width.
short Clamp16(long v)
{
    return static_cast<short>(std::clamp(v, 0L, static_cast<long>(SHRT_MAX)));
}

// World positions are summed in wider integers and stored as int, so the sum of a very long list
// is cut at the limits of int instead of overflowing.
int ClampInt(long long v)
{
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Works for the item chain and for the selection chain, as links of both carry the item as their
// data.
ListViewItem *ItemOf(Kez_ChainLink *l)
{
    return KezComboItemOf<ListViewItem>(l);
}

// Used by drawing, searching, ranges and invoking, which treat disabled items apart.
bool IsDisabled(const ListViewItem *itemPtr)
{
    return (itemPtr->flags & ITEM_DISABLED) != 0;
}

// A hash lookup on the pointer, cheap enough to be made for each item drawn.
bool IsSelected(ListView *viewPtr, ListViewItem *itemPtr)
{
    return Kez_FindHashEntry(&viewPtr->selectTable, itemPtr) != nullptr;
}

// After items were added or removed: a pending sort when "-auto" is on,
// the list no longer sorted, a new layout and a redraw.
void ItemsChanged(ListView *viewPtr)
{
    // The sort is only marked here and runs in the next redraw, so adding a thousand items one
    // after the other before the event loop idles sorts once.
    if (viewPtr->flags & LV_SORT_AUTO) {
        viewPtr->flags |= LV_SORT_PENDING;
    }
    // The order can no longer be taken as sorted, whether or not automatic sorting will restore
    // it.
    viewPtr->flags &= ~LV_SORTED;
    viewPtr->flags |= LV_LAYOUT;
    EventuallyRedraw(viewPtr);
}

// Indexes are counters in chain order. After an insert or a sort they must be set again before
// anything compares or reports them.
void RenumberItems(ListView *viewPtr)
{
    KezComboRenumber<ListViewItem>(&viewPtr->items);
}

//
// Item texts, interned in the widget's text table.
//

void FreeLayout(ListViewItem *itemPtr)
{
    // Safe to repeat: the pointer is cleared, so a second call finds nothing to free.
    if (itemPtr->layoutPtr != nullptr) {
        Kez_FreeTextLayout(itemPtr->layoutPtr);
        itemPtr->layoutPtr = nullptr;
    }
}

// The item leaves the set of its text; the layout, which points into the
// text, goes too.
void ReleaseText(ListViewItem *itemPtr)
{
    // The layout goes first, while the text it points into still exists.
    FreeLayout(itemPtr);
    KezComboReleaseText(&itemPtr->viewPtr->textTable, itemPtr,
                        itemPtr->text);
    // The shared empty text stands in, so the field can be read as a string at any time, also
    // between two texts.
    itemPtr->text = kezComboNoText;
}

// Replaces the text and marks the item for measuring. It schedules nothing: the callers mark the
// layout and redraw once for all the items they touch.
void SetText(ListViewItem *itemPtr, const char *text)
{
    ReleaseText(itemPtr);
    itemPtr->flags |= ITEM_GEOMETRY;
    itemPtr->text =
        KezComboEnterText(&itemPtr->viewPtr->textTable, itemPtr, text);
}

// Finds an item by its exact text through the hash table, without walking the list; null when no
// item has it.
ListViewItem *ItemOfText(ListView *viewPtr, const char *text)
{
    return static_cast<ListViewItem *>(
        KezComboItemOfText(&viewPtr->textTable, text));
}

// Declared ahead of the traits, whose icon member calls it.
void ReleaseIcon(ListView *viewPtr, ListViewIcon *iconPtr);

// What the shared item options need of this widget.
struct ItemTraits {
    using Item = ListViewItem;
    using Style = ListViewStyle;
    // Null tells the shared option code that the item has no tags to deal with. That holds while
    // DestroyItems works, which cleared the tags in one pass, and for an item that was never put
    // in a tag.
    static Kez_Tags *Tags(ListViewItem *itemPtr)
    {
        ListView *viewPtr = itemPtr->viewPtr;
        return ((viewPtr->flags & LV_UNTAGGED) ||
                !(itemPtr->flags & ITEM_TAGGED))
                   ? nullptr
                   : &viewPtr->tags;
    }
    static void SetText(ListViewItem *itemPtr, const char *text)
    {
        ::SetText(itemPtr, text);
    }
    static void ReleaseText(ListViewItem *itemPtr)
    {
        ::ReleaseText(itemPtr);
    }
    static void ReleaseIcon(ListViewItem *itemPtr, ListViewIcon *iconPtr)
    {
        ::ReleaseIcon(itemPtr->viewPtr, iconPtr);
    }
};

using ItemOptions = KezComboItemOptions<ItemTraits>;

Kez_CustomOption textOption = {ItemOptions::TextParse, ItemOptions::TextPrint,
                               ItemOptions::TextFree, nullptr};

//
// Icons.
//

// An icon's image changed: the widget is laid out again, with the size
// the icon was first given.
void IconChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    // The scroll bits are set as well, since a new layout may change the world size the scrollbars
    // show.
    auto *viewPtr = static_cast<ListView *>(clientData);
    viewPtr->flags |= LV_LAYOUT | LV_SCROLL;
    EventuallyRedraw(viewPtr);
}

void ReleaseIcon(ListView *viewPtr, ListViewIcon *iconPtr)
{
    KezComboReleaseIcon(&viewPtr->iconTable, iconPtr);
}

// Replaces the icon in FIELD by the image NAME ("" for none).
int SetIcon(Tcl_Interp *interp, ListView *viewPtr, const char *name,
            ListViewIcon **fieldPtr)
{
    // The new icon is fetched before the old one is released. A failing name therefore leaves the
    // field as it was, and naming the same image again does not let it go in between.
    ListViewIcon *newPtr = nullptr;
    if (name != nullptr && name[0] != '\0' &&
        KezComboGetIcon(interp, &viewPtr->iconTable, viewPtr->tkwin, name,
                        IconChangedProc, viewPtr, &newPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    ReleaseIcon(viewPtr, *fieldPtr);
    *fieldPtr = newPtr;
    return TCL_OK;
}

// Serves -icon, -bigicon and -image alike: the offset says which field of the item changes. The
// item is marked before the icon is looked up, so a failure costs at most one needless
// measurement.
int ObjToIcon(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int offset, int)
{
    auto *itemPtr = reinterpret_cast<ListViewItem *>(record);
    auto *fieldPtr = reinterpret_cast<ListViewIcon **>(record + offset);
    itemPtr->flags |= ITEM_GEOMETRY;
    return SetIcon(interp, itemPtr->viewPtr, Tcl_GetString(objPtr), fieldPtr);
}

Kez_CustomOption iconOption = {ObjToIcon, ItemOptions::IconPrint,
                               ItemOptions::IconFree, nullptr};

//
// Tags.
//

int ObjToTags(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *itemPtr = reinterpret_cast<ListViewItem *>(record);
    Kez_Tags *tagsPtr = &itemPtr->viewPtr->tags;
    // The option replaces the tags instead of adding to them, so the old ones go before the new
    // list is read. An item never tagged is spared the walk over the tags.
    if (itemPtr->flags & ITEM_TAGGED) {
        Kez_Tags_ClearTagsFromItem(tagsPtr, itemPtr);
    }
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        // A tag that each item has without being put in it is skipped silently, so a list read
        // back from the widget can be given again.
        if (KezComboImplicitTag(tag)) {
            continue;
        }
        const char *problem = KezComboBadTag(tag);
        if (problem != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(problem, tag));
            return TCL_ERROR;
        }
        Kez_Tags_AddItemToTag(tagsPtr, tag, itemPtr);
        // Must accompany each added tag: without the bit DestroyItem would skip the tags and leave
        // them pointing to a freed item.
        itemPtr->flags |= ITEM_TAGGED;
    }
    return TCL_OK;
}

Kez_CustomOption tagsOption = {ObjToTags, ItemOptions::TagsPrint,
                               ItemOptions::TagsFree, nullptr};

//
// Styles of items.
//

void DestroyStyle(ListViewStyle *stylePtr);

// The item lets its style go; a created style left by its last item is
// destroyed.
void ReleaseStyle(ListViewStyle *stylePtr)
{
    // Null comes from an item whose style was not set yet or was freed already; the default style
    // is not counted.
    if (stylePtr == nullptr || stylePtr == &stylePtr->viewPtr->defStyle) {
        return;
    }
    stylePtr->refCount--;
    if (stylePtr->refCount <= 0) {
        DestroyStyle(stylePtr);
    }
}

void UseStyle(ListViewStyle *stylePtr)
{
    // The default style keeps its one reference: it is never destroyed.
    if (stylePtr != &stylePtr->viewPtr->defStyle) {
        // Taken before the old style is released, see ObjToStyle.
        stylePtr->refCount++;
    }
}

// With a null INTERP a missing style is reported by the null result alone.
ListViewStyle *FindStyle(Tcl_Interp *interp, ListView *viewPtr,
                         const char *name)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&viewPtr->styleTable, name);
    if (hPtr == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find style \"%s\" in listview \"%s\"", name,
                Tk_PathName(viewPtr->tkwin)));
        }
        return nullptr;
    }
    return static_cast<ListViewStyle *>(Kez_GetHashValue(hPtr));
}

// The new style is counted before the old one is let go. When an item that is the only user names
// its own style again, the count goes 1, 2, 1; in the other order it would reach 0 and destroy the
// style.
int ObjToStyle(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    auto *itemPtr = reinterpret_cast<ListViewItem *>(record);
    auto &stylePtr = *reinterpret_cast<ListViewStyle **>(record + offset);
    ListViewStyle *newPtr =
        FindStyle(interp, itemPtr->viewPtr, Tcl_GetString(objPtr));
    if (newPtr == nullptr) {
        return TCL_ERROR;
    }
    UseStyle(newPtr);
    ListViewStyle *oldPtr = stylePtr;
    stylePtr = newPtr;
    // Another style may bring another font or border, so the item's sizes no longer hold.
    itemPtr->flags |= ITEM_GEOMETRY;
    ReleaseStyle(oldPtr);
    return TCL_OK;
}

// The field is cleared before the release, as releasing the last use destroys the style.
void FreeStyleProc(ClientData, Display *, char *record, int offset)
{
    auto &stylePtr = *reinterpret_cast<ListViewStyle **>(record + offset);
    ListViewStyle *oldPtr = stylePtr;
    stylePtr = nullptr;
    ReleaseStyle(oldPtr);
}

Kez_CustomOption styleOption = {ObjToStyle, ItemOptions::StylePrint,
                                FreeStyleProc, nullptr};

//
// Item state.
//

int ObjToState(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    // The record is the item although the option writes through the offset into its flags; the
    // item is needed to reach the widget's active item.
    auto *itemPtr = reinterpret_cast<ListViewItem *>(record);
    auto &flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = Tcl_GetString(objPtr);
    unsigned int state;
    if (strcmp(s, "disabled") == 0) {
        state = ITEM_DISABLED;
    } else if (strcmp(s, "normal") == 0) {
        state = ITEM_NORMAL;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown state \"%s\": should be normal or disabled", s));
        return TCL_ERROR;
    }
    // Nothing to change: the active item stays active when its state is merely set again.
    if ((flags & ITEM_STATE_MASK) == state) {
        return TCL_OK;
    }
    ListView *viewPtr = itemPtr->viewPtr;
    // An item that changes state stops being the active one. Its own redraw is queued here because
    // activePtr no longer leads to it afterwards.
    if (viewPtr->activePtr == itemPtr) {
        EventuallyRedrawItem(itemPtr);
        viewPtr->activePtr = nullptr;
    }
    // Only the state bits are replaced, since the same word holds the pending redraw, measuring
    // and tag bits.
    flags = (flags & ~ITEM_STATE_MASK) | state;
    return TCL_OK;
}

// An item is given one of the two bits when it is made, so the question marks are a fallback for a
// word with neither.
Tcl_Obj *StateToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    unsigned int flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = "???";
    if (flags & ITEM_DISABLED) {
        s = "disabled";
    } else if (flags & ITEM_NORMAL) {
        s = "normal";
    }
    return Tcl_NewStringObj(s, -1);
}

Kez_CustomOption stateOption = {ObjToState, StateToObj, nullptr, nullptr};

//
// Widget options of their own kind.
//

const char *const layoutModeNames[] = {"columns", "icons", "row", "rows"};

// The names must be given in full; abbreviations are refused.
int ObjToLayoutMode(ClientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *viewPtr = reinterpret_cast<ListView *>(record);
    const char *s = Tcl_GetString(objPtr);
    for (int i = 0; i < 4; i++) {
        if (strcmp(s, layoutModeNames[i]) == 0) {
            *reinterpret_cast<int *>(record + offset) = i;
            // The "icons" layout measures items differently from the others, with the big icon and
            // wrapped text, so a new mode needs new sizes as well as new positions.
            viewPtr->flags |= LV_GEOMETRY | LV_LAYOUT;
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "unknown layout mode \"%s\": should be columns, icons, row, or rows",
        s));
    return TCL_ERROR;
}

// A mode outside the name array is printed as question marks instead of being used as an index.
Tcl_Obj *LayoutModeToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    int mode = *reinterpret_cast<int *>(record + offset);
    return Tcl_NewStringObj((mode >= 0 && mode < 4) ? layoutModeNames[mode]
                                                    : "???", -1);
}

Kez_CustomOption layoutModeOption = {ObjToLayoutMode, LayoutModeToObj,
                                     nullptr, nullptr};

// The mode shares the widget's flag word, so both mode bits are cleared and one is set while the
// rest stays.
int ObjToSelectMode(ClientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto &flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = Tcl_GetString(objPtr);
    unsigned int mode;
    if (strcmp(s, "single") == 0) {
        mode = LV_SELECT_SINGLE;
    } else if (strcmp(s, "multiple") == 0) {
        mode = LV_SELECT_MULTIPLE;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad select mode \"%s\": should be \"single\" or \"multiple\"",
            s));
        return TCL_ERROR;
    }
    flags = (flags & ~(LV_SELECT_SINGLE | LV_SELECT_MULTIPLE)) | mode;
    return TCL_OK;
}

Tcl_Obj *SelectModeToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    unsigned int flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = "???";
    if (flags & LV_SELECT_SINGLE) {
        s = "single";
    } else if (flags & LV_SELECT_MULTIPLE) {
        s = "multiple";
    }
    return Tcl_NewStringObj(s, -1);
}

Kez_CustomOption selectModeOption = {ObjToSelectMode, SelectModeToObj,
                                     nullptr, nullptr};

// Stores the sort key in two bits of the widget's flags. SetSortOptions compares these bits before
// and after to see whether the order still stands.
int ObjToSortBy(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    auto &flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = Tcl_GetString(objPtr);
    unsigned int by;
    if (strcmp(s, "text") == 0) {
        by = LV_SORT_BY_TEXT;
    } else if (strcmp(s, "type") == 0) {
        by = LV_SORT_BY_TYPE;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad sort mode \"%s\": should be \"text\" or \"type\"", s));
        return TCL_ERROR;
    }
    flags = (flags & ~LV_SORT_BY_MASK) | by;
    return TCL_OK;
}

Tcl_Obj *SortByToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    unsigned int flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = "???";
    if (flags & LV_SORT_BY_TEXT) {
        s = "text";
    } else if (flags & LV_SORT_BY_TYPE) {
        s = "type";
    }
    return Tcl_NewStringObj(s, -1);
}

Kez_CustomOption sortByOption = {ObjToSortBy, SortByToObj, nullptr, nullptr};

//
// Data table columns.
//

int TableTraceProc(ClientData clientData, Kez_TableTraceEvent *);
int TableNotifyProc(ClientData clientData, Kez_TableNotifyEvent *eventPtr);

// Deletes the trace and the notifier through the attached table, so it must run while
// viewPtr->table is still set. On an unbound column it does nothing, and calling it twice does no
// harm.
void UnbindColumn(ListView *viewPtr, ColumnBinding *bindPtr)
{
    if (bindPtr->trace != nullptr) {
        kez_table_delete_trace(viewPtr->table, bindPtr->trace);
    }
    if (bindPtr->notifier != nullptr) {
        kez_table_delete_notifier(viewPtr->table, bindPtr->notifier);
    }
    bindPtr->column = nullptr;
    bindPtr->trace = nullptr;
    bindPtr->notifier = nullptr;
}

int ObjToColumn(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    auto *viewPtr = reinterpret_cast<ListView *>(record);
    auto *bindPtr = reinterpret_cast<ColumnBinding *>(record + offset);
    // An empty name unbinds the column. This works without a table too, as the binding is empty
    // then.
    if (Tcl_GetString(objPtr)[0] == '\0') {
        UnbindColumn(viewPtr, bindPtr);
        return TCL_OK;
    }
    if (viewPtr->table == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "no data table is attached", -1));
        return TCL_ERROR;
    }
    Kez_TableColumn *col = kez_table_get_column(interp, viewPtr->table,
                                                objPtr);
    if (col == nullptr) {
        return TCL_ERROR;
    }
    // Naming the bound column again keeps its trace and notifier instead of making them anew.
    if (col == bindPtr->column) {
        return TCL_OK;
    }
    // The old binding goes only after the new column was found, so an unknown name leaves the
    // field bound as before.
    UnbindColumn(viewPtr, bindPtr);
    bindPtr->column = col;
    // The trace reports changed cells and the notifier below reports changes of the column itself.
    // Both merely mark a rebuild, which reads the cells later.
    bindPtr->trace = kez_table_create_column_trace(
        viewPtr->table, col,
        TABLE_TRACE_CREATES | TABLE_TRACE_WRITES | TABLE_TRACE_UNSETS,
        TableTraceProc, nullptr, viewPtr);
    bindPtr->notifier = kez_table_create_column_notifier(
        viewPtr->interp, viewPtr->table, col, TABLE_NOTIFY_EVENT_MASK,
        TableNotifyProc, nullptr, viewPtr);
    return TCL_OK;
}

// Prints the label if the column has one, else its index; an unbound field prints as an empty
// string.
Tcl_Obj *ColumnToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    auto *bindPtr = reinterpret_cast<ColumnBinding *>(record + offset);
    if (bindPtr->column == nullptr) {
        return Tcl_NewObj();
    }
    if (bindPtr->column->label != nullptr) {
        return Tcl_NewStringObj(bindPtr->column->label, -1);
    }
    return Tcl_NewLongObj(bindPtr->column->index);
}

Kez_CustomOption columnOption = {ObjToColumn, ColumnToObj, nullptr, nullptr};

//
// Option tables.
//

#define VOFF(f) static_cast<int>(offsetof(ListView, f))
// Offsets into the default style inside the widget record. Through them widget options such as
// -font set the look of items that have no style of their own.
#define DOFF(f) static_cast<int>(offsetof(ListView, defStyle) + \
                                 offsetof(ListViewStyle, f))
// Keeps the table's default from being applied, so the field holds what was stored when the record
// was made, for instance the values ListViewCmd sets before it configures.
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;

// Options of the widget. Those with DOFF land in the default style, the others in the widget
// itself, and several share the flags word through a mask or a custom procedure. The synonyms find
// their option through the database name in the second column, so that name must match.
Kez_ConfigSpec viewSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#ffffff", DOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#000000", DOFF(activeFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief", "flat",
     DOFF(activeRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", DOFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "0",
     VOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     VOFF(cursor), NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",
     "DisabledBackground", "#e5e5e5", DOFF(disabledBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "#b3b3b3", DOFF(disabledFg), 0, nullptr},
    {KEZ_OPT_OBJ, "-editor", "editor", "Editor", nullptr,
     DOFF(editorObjPtr), NO_DEFAULT | NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-exportselection", "exportSelection",
     "ExportSelection", "1", VOFF(flags), NO_DEFAULT,
     KEZ_OPT_MASK(LV_EXPORT)},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_COLOR, "-focuscolor", "focusColor", "FocusColor", "#000000",
     VOFF(focusColor), 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 9", DOFF(font), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     DOFF(normalFg), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-height", "height", "Height", "2i", VOFF(reqHeight), 0,
     &kezLimitsOption},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", VOFF(highlightColor), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", VOFF(highlightWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-iconvariable", "iconVariable", "IconVariable", nullptr,
     VOFF(iconVarObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-itemborderwidth", "itemBorderWidth",
     "ItemBorderWidth", "0", DOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-layoutmode", "layoutMode", "LayoutMode", "columns",
     VOFF(layoutMode), NO_DEFAULT, &layoutModeOption},
    {KEZ_OPT_PIXELS_NNEG, "-maxwidth", "maxWidth", "MaxWidth", "1i",
     VOFF(maxWidth), 0, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "sunken", VOFF(relief),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", nullptr, nullptr, "#4a708b",
     DOFF(selectBg), 0, nullptr},
    {KEZ_OPT_OBJ, "-selectcommand", "selectCommand", "SelectCommand",
     nullptr, VOFF(selectCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", nullptr, nullptr, "#ffffff",
     DOFF(selectFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-selectrelief", nullptr, nullptr, "flat",
     DOFF(selectRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-selectmode", "selectMode", "SelectMode", "single",
     VOFF(flags), NO_DEFAULT, &selectModeOption},
    {KEZ_OPT_BITMASK, "-selectordered", "selectOrdered", "SelectOrdered",
     "0", VOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(LV_ORDERED)},
    {KEZ_OPT_OBJ, "-takefocus", "takeFocus", "TakeFocus", "1",
     VOFF(takeFocusObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-textvariable", "textVariable", "TextVariable", nullptr,
     VOFF(textVarObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, VOFF(xScrollCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_POS, "-xscrollincrement", "xScrollIncrement",
     "ScrollIncrement", "20", VOFF(xScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-yscrollcommand", "yScrollCommand", "ScrollCommand",
     nullptr, VOFF(yScrollCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_POS, "-yscrollincrement", "yScrollIncrement",
     "ScrollIncrement", "20", VOFF(yScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-width", "width", "Width", "5i", VOFF(reqWidth), 0,
     &kezLimitsOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Offsets into a style record on its own; the matching widget options reach the same fields
// through DOFF.
#define SOFF(f) static_cast<int>(offsetof(ListViewStyle, f))

// Styles take nothing from the option database: the names below, which no
// database entry uses, exist only so that the synonyms find their rows.
Kez_ConfigSpec styleSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", nullptr, nullptr, "#ffffff",
     SOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", nullptr, nullptr, "#000000",
     SOFF(activeFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", nullptr, nullptr, "flat",
     SOFF(activeRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "listViewStyleBackground",
     "ListViewStyleBackground", "#ffffff", SOFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "listViewStyleBorderWidth", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "listViewStyleBackground", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "listViewStyleBorderWidth",
     "ListViewStyleBorderWidth", "0", SOFF(borderWidth), NO_DEFAULT,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", nullptr, nullptr, "#e5e5e5",
     SOFF(disabledBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", nullptr, nullptr, "#b3b3b3",
     SOFF(disabledFg), 0, nullptr},
    {KEZ_OPT_OBJ, "-editor", "editor", "Editor", nullptr,
     SOFF(editorObjPtr), NO_DEFAULT | NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "listViewStyleForeground", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_FONT, "-font", nullptr, nullptr, "{Sans Serif} 9", SOFF(font),
     0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "listViewStyleForeground",
     "ListViewStyleForeground", "#000000", SOFF(normalFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-relief", nullptr, nullptr, "flat", SOFF(relief),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", nullptr, nullptr, "#4a708b",
     SOFF(selectBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", nullptr, nullptr, "#ffffff",
     SOFF(selectFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-selectrelief", nullptr, nullptr, "flat",
     SOFF(selectRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Offsets into an item record, used by the option table below.
#define IOFF(f) static_cast<int>(offsetof(ListViewItem, f))

// Options of one item. "-tags" stores nothing in the record: its offset is only a valid place in
// the item, and ObjToTags works from the record itself. "-state" shares the item's flags, so
// neither offset may be used to write a whole field.
Kez_ConfigSpec itemSpecs[] = {
    {KEZ_OPT_CUSTOM, "-bigicon", nullptr, nullptr, nullptr, IOFF(bigIcon),
     NULL_OK, &iconOption},
    {KEZ_OPT_OBJ, "-command", nullptr, nullptr, nullptr, IOFF(cmdObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-data", nullptr, nullptr, nullptr, IOFF(dataObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-icon", nullptr, nullptr, nullptr, IOFF(icon), NULL_OK,
     &iconOption},
    {KEZ_OPT_CUSTOM, "-image", nullptr, nullptr, nullptr, IOFF(image),
     NULL_OK, &iconOption},
    {KEZ_OPT_PIXELS_NNEG, "-indent", nullptr, nullptr, "0", IOFF(indent),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-state", nullptr, nullptr, "normal", IOFF(flags),
     NO_DEFAULT, &stateOption},
    {KEZ_OPT_CUSTOM, "-style", nullptr, nullptr, "default", IOFF(stylePtr),
     0, &styleOption},
    {KEZ_OPT_CUSTOM, "-tags", nullptr, nullptr, nullptr, IOFF(viewPtr),
     NULL_OK, &tagsOption},
    {KEZ_OPT_CUSTOM, "-text", nullptr, nullptr, nullptr, IOFF(text), NULL_OK,
     &textOption},
    {KEZ_OPT_OBJ, "-tooltip", nullptr, nullptr, nullptr, IOFF(tipObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-type", nullptr, nullptr, nullptr, IOFF(type), NULL_OK,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Set only by "sort configure" and "sort once": no default is applied.
Kez_ConfigSpec sortSpecs[] = {
    {KEZ_OPT_BITMASK, "-auto", "auto", "Auto", "0", VOFF(flags), NO_DEFAULT,
     KEZ_OPT_MASK(LV_SORT_AUTO)},
    {KEZ_OPT_CUSTOM, "-by", "by", "By", "text", VOFF(flags), NO_DEFAULT,
     &sortByOption},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr,
     VOFF(sortCmdObjPtr), NO_DEFAULT | NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-decreasing", "decreasing", "Decreasing", "0",
     VOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(LV_SORT_DECREASING)},
    {KEZ_OPT_BITMASK, "-dictionary", "dictionary", "Dictionary", "0",
     VOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(LV_SORT_DICTIONARY)},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The columns of an attached data table that feed the items.
Kez_ConfigSpec columnSpecs[] = {
    {KEZ_OPT_CUSTOM, "-bigicon", nullptr, nullptr, nullptr,
     VOFF(bigIconColumn), NO_DEFAULT | NULL_OK, &columnOption},
    {KEZ_OPT_CUSTOM, "-icon", nullptr, nullptr, nullptr, VOFF(iconColumn),
     NO_DEFAULT | NULL_OK, &columnOption},
    {KEZ_OPT_CUSTOM, "-text", nullptr, nullptr, nullptr, VOFF(textColumn),
     NO_DEFAULT | NULL_OK, &columnOption},
    {KEZ_OPT_CUSTOM, "-type", nullptr, nullptr, nullptr, VOFF(typeColumn),
     NO_DEFAULT | NULL_OK, &columnOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef VOFF
#undef DOFF
#undef SOFF
#undef IOFF

//
// Styles.
//

void DestroyStyle(ListViewStyle *stylePtr)
{
    // Read first, since the record is freed at the end of the function.
    ListView *viewPtr = stylePtr->viewPtr;
    // The default style is part of the widget record and its options are freed with the widget's
    // own.
    if (stylePtr == &viewPtr->defStyle) {
        return;
    }
    // The options go before the hash entry and the record. The caller must have made sure that no
    // item uses the style any longer.
    Kez_FreeOptions(styleSpecs, reinterpret_cast<char *>(stylePtr),
                    viewPtr->display, 0);
    if (stylePtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&viewPtr->styleTable, stylePtr->hashPtr);
    }
    Kez_Free(stylePtr);
}

// A shared background can change without any option of this widget being set. Sizes do not depend
// on it, so a redraw without a new layout is enough.
void BgChangedProc(ClientData clientData)
{
    EventuallyRedraw(static_cast<ListView *>(clientData));
}

// A shared background changed elsewhere redraws the widget.
void WatchBackgrounds(ListView *viewPtr, ListViewStyle *stylePtr)
{
    // To be called again after each configuration of a style, as that may have put new backgrounds
    // in these fields that do not know the widget yet.
    for (Kez_Bg bg : {stylePtr->normalBg, stylePtr->activeBg,
                      stylePtr->selectBg, stylePtr->disabledBg}) {
        if (bg != nullptr) {
            Kez_Bg_SetChangedProc(bg, BgChangedProc, viewPtr);
        }
    }
}

//
// Items.
//

void Deselect(ListView *viewPtr, ListViewItem *itemPtr)
{
    // An item that is not selected is simply skipped, so callers need not test first.
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&viewPtr->selectTable, itemPtr);
    if (hPtr == nullptr) {
        return;
    }
    // The stored link lets the item leave the chain without a search. The table entry goes with
    // it, keeping both views of the selection equal.
    auto *linkPtr = static_cast<Kez_ChainLink *>(Kez_GetHashValue(hPtr));
    Kez_Chain_DeleteLink(&viewPtr->selection, linkPtr);
    Kez_DeleteHashEntry(&viewPtr->selectTable, hPtr);
}

// Removes the item from every record of the widget and frees it once no
// caller holds it any more.
using ItemHold = KezComboItemHold<ListView, ListViewItem>;

// The steps take the item out of whatever still points to it before the memory may go. A new
// pointer to items in the widget needs a step here too.
void DestroyItem(ListViewItem *itemPtr)
{
    ListView *viewPtr = itemPtr->viewPtr;
    // An item that is destroyed but still held may be met a second time; it has left the chain and
    // the tables already.
    if (itemPtr->flags & ITEM_DELETED) {
        return;
    }
    // The queued call holds the item's address and would run after it was freed.
    if (itemPtr->flags & ITEM_REDRAW) {
        Tcl_CancelIdleCall(DisplayItemProc, itemPtr);
        itemPtr->flags &= ~ITEM_REDRAW;
    }
    // Selection entries are keyed by the item's address, so one left behind could match a later
    // item allocated at the same place.
    Deselect(viewPtr, itemPtr);
    // When DestroyItems runs, the tags were cleared for the whole set at once, and a walk per item
    // would undo that saving.
    if (!(viewPtr->flags & LV_UNTAGGED) && (itemPtr->flags & ITEM_TAGGED)) {
        Kez_Tags_ClearTagsFromItem(&viewPtr->tags, itemPtr);
    }
    ReleaseText(itemPtr);
    // Also releases the style and the icons. A created style whose last item this is gets
    // destroyed here, so callers must not keep style pointers across the call.
    Kez_FreeOptions(itemSpecs, reinterpret_cast<char *>(itemPtr),
                    viewPtr->display, 0);
    if (viewPtr->activePtr == itemPtr) {
        viewPtr->activePtr = nullptr;
    }
    if (viewPtr->focusPtr == itemPtr) {
        viewPtr->focusPtr = nullptr;
    }
    if (viewPtr->selAnchorPtr == itemPtr) {
        viewPtr->selAnchorPtr = nullptr;
    }
    if (viewPtr->selMarkPtr == itemPtr) {
        viewPtr->selMarkPtr = nullptr;
    }
    // Only bits are set. Queuing the redraw is left to the caller, which does it once after the
    // last item, as DeleteOp and DetachTable do through ItemsChanged.
    viewPtr->flags |= LV_LAYOUT;
    if (viewPtr->flags & LV_SORT_AUTO) {
        viewPtr->flags |= LV_SORT_PENDING;
    }
    // Tells a running sort that its array no longer matches the chain.
    viewPtr->itemEpoch++;
    // Out of the chain at once, so no walk over the items meets it, even if the memory stays
    // because a sort or a selection holds it.
    Kez_Chain_UnlinkLink(&viewPtr->items, itemPtr->link);
    itemPtr->flags |= ITEM_DELETED;
    ItemHold::Free(viewPtr, itemPtr);
}

// Destroys the items, taking them out of the tags in one walk over the
// tags instead of one walk per item.  Destroying runs no script.
void DestroyItems(ListView *viewPtr, const std::vector<ListViewItem *> &items)
{
    // Must come before the bit below is set, since from then on DestroyItem takes it that the tags
    // are clear.
    Kez_Tags_ClearTagsFromItems(
        &viewPtr->tags, std::unordered_set<ClientData>(items.begin(), items.end()));
    viewPtr->flags |= LV_UNTAGGED;
    for (ListViewItem *itemPtr : items) {
        DestroyItem(itemPtr);
    }
    // Cleared again at once: left set, later items would be destroyed without leaving their tags.
    viewPtr->flags &= ~LV_UNTAGGED;
}

void DestroyAllItems(ListView *viewPtr)
{
    // The pointers are copied first, because destroying an item takes away the link the walk would
    // continue from.
    std::vector<ListViewItem *> items;
    for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr; l = l->next) {
        items.push_back(ItemOf(l));
    }
    DestroyItems(viewPtr, items);
}

// Appends an item with no options but the default style.
ListViewItem *NewPlainItem(ListView *viewPtr)
{
    // Item and link are one allocation. Fields not set below, such as the icons and the layout,
    // have to be zero, since ReleaseText and the option code read them.
    Kez_ChainLink *link = Kez_Chain_AllocLink(sizeof(ListViewItem));
    auto *itemPtr = static_cast<ListViewItem *>(link->clientData);
    itemPtr->viewPtr = viewPtr;
    itemPtr->link = link;
    itemPtr->flags = ITEM_NORMAL | ITEM_GEOMETRY;
    // Read before the link is added: in a list of 3 items the new one gets index 3, its position
    // at the end.
    itemPtr->index = static_cast<long>(viewPtr->items.numLinks);
    itemPtr->text = kezComboNoText;
    itemPtr->relief = TK_RELIEF_FLAT;
    // Needs no counting, as the default style is not counted.
    itemPtr->stylePtr = &viewPtr->defStyle;
    Kez_Chain_LinkAfter(&viewPtr->items, link, nullptr);
    // Creating an item ends a running sort as destroying one does, for the new link is not in the
    // sort's array.
    viewPtr->itemEpoch++;
    viewPtr->flags |= LV_LAYOUT;
    return itemPtr;
}

// Appends an item configured from OBJV; null (with the message) when an
// option fails, the item being destroyed again.
ListViewItem *NewItem(Tcl_Interp *interp, ListView *viewPtr, int objc,
                      Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr = NewPlainItem(viewPtr);
    if (objc == 0) {
        // What the defaults give, without parsing them again for each of
        // the many items a listadd or a table makes.
        return itemPtr;
    }
    // Cleared so that the option code sets the style from its own default or from OBJV, starting
    // from none.
    itemPtr->stylePtr = nullptr;
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, itemSpecs, objc,
                                   objv, reinterpret_cast<char *>(itemPtr),
                                   0) != TCL_OK) {
        // The half configured item was linked in already, so it is taken out by the normal way,
        // which also frees the options that were set.
        DestroyItem(itemPtr);
        return nullptr;
    }
    // Leaves no finished item without a style, whatever the options did.
    if (itemPtr->stylePtr == nullptr) {
        itemPtr->stylePtr = &viewPtr->defStyle;
    }
    itemPtr->flags |= ITEM_GEOMETRY;
    return itemPtr;
}

//
// Layout.
//

int ViewWidth(ListView *viewPtr)
{
    // The width left for items. It can be negative while the window is smaller than its borders,
    // so callers clamp or compare with that in mind.
    return Tk_Width(viewPtr->tkwin) - 2 * viewPtr->inset;
}

// The height left for items, with the same caveat as ViewWidth.
int ViewHeight(ListView *viewPtr)
{
    return Tk_Height(viewPtr->tkwin) - 2 * viewPtr->inset;
}

// To be used instead of stylePtr wherever an item is measured or drawn, as it never gives null.
ListViewStyle *ItemStyle(ListViewItem *itemPtr)
{
    return (itemPtr->stylePtr != nullptr) ? itemPtr->stylePtr
                                          : &itemPtr->viewPtr->defStyle;
}

// The big icon in the "icons" layout, the small one elsewhere; null when the item lacks the one
// wanted. An item with only a small icon shows none among big icons.
ListViewIcon *ShownIcon(ListView *viewPtr, ListViewItem *itemPtr)
{
    return (viewPtr->layoutMode == LAYOUT_ICONS) ? itemPtr->bigIcon
                                                 : itemPtr->icon;
}

// The text style of an item's layout: its font, north-west, no padding.
void InitTextStyle(Kez_TextStyle *tsPtr, ListViewStyle *stylePtr,
                   Tk_Justify justify, int maxLength)
{
    // Fields that are not set explicitly must be zero, since the record lives on the caller's
    // stack.
    memset(tsPtr, 0, sizeof(*tsPtr));
    Kez_Ts_SetDrawStyle(tsPtr, stylePtr->font, nullptr, nullptr, 0.0f,
                        TK_ANCHOR_NW, justify, 0);
    // No character is underlined.
    tsPtr->underline = -1;
    tsPtr->maxLength = maxLength;
}

// The box of an item's image or text: odd sizes, with the border.
void MeasureTextBox(ListView *viewPtr, ListViewItem *itemPtr, bool wrapped)
{
    ListViewStyle *stylePtr = ItemStyle(itemPtr);
    // The border on both sides, always an even number, so adding it below keeps an odd size odd.
    long bw2 = 2L * stylePtr->borderWidth;
    // The image wins over the text. With an image 16 wide and a border of 1 the box is (16 | 1) +
    // 2 = 19 wide.
    if (itemPtr->image != nullptr) {
        itemPtr->textWidth = Clamp16((itemPtr->image->width | 1) + bw2);
        itemPtr->textHeight = Clamp16((itemPtr->image->height | 1) + bw2);
        return;
    }
    // The old layout may belong to another text, font or width.
    FreeLayout(itemPtr);
    // Leaves the text sizes at the zeros ClearGeometry set, which the callers read as "no text".
    if (itemPtr->text[0] == '\0' || stylePtr->font == nullptr) {
        return;
    }
    Kez_TextStyle ts;
    if (wrapped) {
        // Without a usable maximum width a very large limit takes its place, so that the text is
        // in effect not wrapped.
        int maxLength = (viewPtr->maxWidth < 1) ? 10000 : viewPtr->maxWidth;
        InitTextStyle(&ts, stylePtr, TK_JUSTIFY_CENTER, maxLength);
        itemPtr->layoutPtr = Kez_Ts_TitleLayout(itemPtr->text, -1, &ts);
    } else {
        InitTextStyle(&ts, stylePtr, TK_JUSTIFY_LEFT, viewPtr->textMaxWidth);
        itemPtr->layoutPtr = Kez_Ts_CreateLayout(itemPtr->text, -1, &ts);
    }
    // A layout 50 wide with a border of 0 gives 50 | 1 = 51. Odd sizes have a middle pixel, so
    // centring divides without favouring a side.
    itemPtr->textWidth = Clamp16((itemPtr->layoutPtr->width + bw2) | 1);
    itemPtr->textHeight = Clamp16((itemPtr->layoutPtr->height + bw2) | 1);
}

void ClearGeometry(ListViewItem *itemPtr)
{
    // From here on the sizes count as measured, so both measuring procedures must run to their
    // end. The zeros matter, as parts the item lacks are not set again.
    itemPtr->flags &= ~ITEM_GEOMETRY;
    itemPtr->textWidth = itemPtr->textHeight = 0;
    itemPtr->iconWidth = itemPtr->iconHeight = 0;
    itemPtr->width = itemPtr->height = 0;
    itemPtr->cellWidth = itemPtr->cellHeight = 0;
}

// Measures one item for the layouts "columns", "row" and "rows".
void ComputeListItemGeometry(ListView *viewPtr, ListViewItem *itemPtr)
{
    ClearGeometry(itemPtr);
    ListViewIcon *iconPtr = ShownIcon(viewPtr, itemPtr);
    if (iconPtr != nullptr) {
        // One pixel of room on each side of the icon.
        itemPtr->iconWidth = Clamp16(iconPtr->width + 2L);
        itemPtr->iconHeight = Clamp16(iconPtr->height + 2L);
    }
    MeasureTextBox(viewPtr, itemPtr, false);
    long w = 0, h = 0;
    if (itemPtr->iconWidth > 0 && itemPtr->iconHeight > 0) {
        w += itemPtr->iconWidth;
        h = std::max<long>(h, itemPtr->iconHeight);
    }
    if (itemPtr->textWidth > 0) {
        if (itemPtr->textHeight > 0) {
            // Six pixels stand for the 3 on each side that DrawItem adds to the selection
            // background. With a 16 by 16 icon and a text box of 51 by 13, w becomes 18 + 57 + 5 =
            // 80 and h max(18, 19) = 19.
            w += itemPtr->textWidth + 6;
            h = std::max<long>(h, itemPtr->textHeight + 6L);
        }
        if (itemPtr->iconWidth > 0) {
            // The gap between icon and text; PlaceText moves the text by the same 5 pixels, so the
            // two must change together.
            w += 5;
        }
    }
    itemPtr->width = Clamp16(w);
    itemPtr->height = Clamp16(h);
}

// Measures one item for the "icons" layout: the big icon above the text,
// which is wrapped at the widget's maximum width.
void ComputeIconItemGeometry(ListView *viewPtr, ListViewItem *itemPtr)
{
    // Kept apart from the list measuring because the parts are stacked: here heights add up and
    // the wider part gives the width.
    ClearGeometry(itemPtr);
    if (itemPtr->bigIcon != nullptr) {
        itemPtr->iconWidth = Clamp16(itemPtr->bigIcon->width + 2L);
        itemPtr->iconHeight = Clamp16(itemPtr->bigIcon->height + 2L);
    }
    MeasureTextBox(viewPtr, itemPtr, true);
    long w = 0, h = 0;
    if (itemPtr->iconWidth > 0 && itemPtr->iconHeight > 0) {
        h += itemPtr->iconHeight;
        w = std::max<long>(w, itemPtr->iconWidth);
    }
    if (itemPtr->textWidth > 0 && itemPtr->textHeight > 0) {
        // With a big icon 32 by 32 and a text box of 51 by 13, the item is 34 + 19 = 53 high and
        // max(34, 51) + 5 = 56 wide.
        h += itemPtr->textHeight + 6;
        w = std::max<long>(w, itemPtr->textWidth);
        if (itemPtr->iconHeight > 0) {
            w += 5;
        }
    }
    itemPtr->width = Clamp16(w);
    itemPtr->height = Clamp16(h);
}

// The size of the interior for fitting items: the window's, or the
// requested one before the window has a size of its own.
int AvailableSize(ListView *viewPtr, bool horizontal)
{
    int inset2 = 2 * viewPtr->inset;
    int avail = (horizontal ? Tk_Width(viewPtr->tkwin)
                            : Tk_Height(viewPtr->tkwin)) - inset2;
    // A window that was not sized yet is 1 pixel wide: with an inset of 3 that gives 1 - 6 = -5,
    // and the requested size is used instead.
    if (avail < 2) {
        avail = (horizontal ? Tk_ReqWidth(viewPtr->tkwin)
                            : Tk_ReqHeight(viewPtr->tkwin)) - inset2;
    }
    return avail;
}

// The minimum is applied before the maximum, so the maximum wins if they conflict, and the screen
// bounds both. A natural size of 500 with limits 100 to 400 on a screen of 1080 gives 400.
int LimitSize(const Kez_Limits &l, long natural, int screen)
{
    long v = (l.flags & KEZ_LIMITS_NOM_SET) ? l.nom : natural;
    v = std::max<long>(v, l.min);
    v = std::min<long>(v, l.max);
    // std::clamp needs its upper bound not below the lower one, which the inner max ensures for a
    // screen size of 0 or less.
    return static_cast<int>(std::clamp<long>(v, 0, std::max(screen, 0)));
}

// Puts icon and text inside the cell for the layouts with the icon on the left. The icon is
// centred in the widest icon's width, so that the texts of the whole list start at the same x.
void PlaceText(ListViewItem *itemPtr, int maxIconWidth, int cellHeight)
{
    itemPtr->iconX = Clamp16((maxIconWidth - itemPtr->iconWidth) / 2 + 1);
    itemPtr->iconY = Clamp16((cellHeight - itemPtr->iconHeight) / 2 + 1);
    // For a widest icon of 18, a cell 19 high and a text box 13 high, textX is 18 + 2 + 5 = 25 and
    // textY is (19 - 13) / 2 + 1 = 4.
    long textX = maxIconWidth + 2L;
    if (itemPtr->textWidth > 0 && itemPtr->iconWidth > 0) {
        textX += 5;
    }
    itemPtr->textX = Clamp16(textX);
    itemPtr->textY = Clamp16((cellHeight - itemPtr->textHeight) / 2 + 1);
}

// Measures what needs it and places every item in the current layout;
// requests the widget's size and keeps the offsets inside the world.
void ComputeLayout(ListView *viewPtr)
{
    // Reset first, so that an empty list ends with an empty world and offsets of 0.
    viewPtr->worldWidth = viewPtr->worldHeight = 0;
    viewPtr->textMaxWidth = -1;
    bool all = (viewPtr->flags & LV_GEOMETRY) != 0;
    Kez_Chain *chainPtr = &viewPtr->items;
    long worldWidth = 0, worldHeight = 0;
    if (chainPtr->numLinks > 0) {
        int mode = viewPtr->layoutMode;
        int maxIconWidth = 0, maxHeight = 0, maxWidth = 0;
        for (Kez_ChainLink *l = chainPtr->head; l != nullptr; l = l->next) {
            ListViewItem *itemPtr = ItemOf(l);
            // Measuring a text is the costly part, so unchanged items keep their sizes. They still
            // take part in the maxima below.
            if (all || (itemPtr->flags & ITEM_GEOMETRY)) {
                if (mode == LAYOUT_ICONS) {
                    ComputeIconItemGeometry(viewPtr, itemPtr);
                } else {
                    ComputeListItemGeometry(viewPtr, itemPtr);
                }
            }
            // Taken over the whole list, because in the "columns" and "rows" layouts one widest
            // icon aligns the texts everywhere.
            maxIconWidth = std::max<int>(maxIconWidth, itemPtr->iconWidth);
            maxHeight = std::max<int>(maxHeight, itemPtr->height);
            maxWidth = std::max<int>(maxWidth, itemPtr->width);
        }
        switch (mode) {
        case LAYOUT_COLUMNS: {
            int avail = AvailableSize(viewPtr, false);
            // As many full cells as fit, at least one: with 200 pixels and cells 19 high there are
            // 10 per column, so 25 items make 3 columns. The inner max avoids dividing by zero
            // when the items are all empty.
            int perColumn = std::max(1, avail / std::max(maxHeight, 1));
            std::vector<ListViewItem *> line;
            // Bounded by the number of items, as a very tall window with tiny cells would
            // otherwise reserve far more than is used.
            line.reserve(static_cast<size_t>(
                std::min<int64_t>(perColumn, chainPtr->numLinks)));
            Kez_ChainLink *l = chainPtr->head;
            long x = 0;
            while (l != nullptr) {
                // One column: its items are read again while in the cache.
                line.clear();
                int colWidth = 0;
                for (int k = 0; k < perColumn && l != nullptr;
                     k++, l = l->next) {
                    ListViewItem *itemPtr = ItemOf(l);
                    // The width is known only after the column's items were read, hence the two
                    // passes over them; each column has its own width.
                    colWidth = std::max<int>(colWidth, itemPtr->width);
                    line.push_back(itemPtr);
                }
                long y = 0;
                for (ListViewItem *itemPtr : line) {
                    itemPtr->worldX = ClampInt(x);
                    itemPtr->worldY = ClampInt(y);
                    itemPtr->cellWidth = Clamp16(colWidth);
                    itemPtr->cellHeight = Clamp16(maxHeight);
                    PlaceText(itemPtr, maxIconWidth, maxHeight);
                    y += maxHeight;
                }
                x += colWidth;
            }
            worldWidth = x;
            // The height of a full column even if the list fills less than one: 10 rows of 19 give
            // 190.
            worldHeight = static_cast<long>(maxHeight) * perColumn;
            break;
        }
        case LAYOUT_ROW: {
            long y = 0;
            for (Kez_ChainLink *l = chainPtr->head; l != nullptr;
                 l = l->next) {
                ListViewItem *itemPtr = ItemOf(l);
                itemPtr->worldX = 0;
                itemPtr->worldY = ClampInt(y);
                itemPtr->cellWidth = itemPtr->width;
                itemPtr->cellHeight = itemPtr->height;
                // Each row has its item's own height here, so the centring uses that instead of
                // the list's maximum.
                PlaceText(itemPtr, maxIconWidth, itemPtr->height);
                y += itemPtr->height;
            }
            worldHeight = y;
            break;
        }
        case LAYOUT_ROWS:
        case LAYOUT_ICONS: {
            int avail = AvailableSize(viewPtr, true);
            int colWidth;
            int perRow;
            if (mode == LAYOUT_ROWS) {
                colWidth = maxWidth;
                // The columns are as wide as the widest item and the space left at the right stays
                // empty, unlike the icon grid below.
                perRow = std::max(1, avail / std::max(colWidth, 1));
            } else {
                int colWidth0 = maxWidth;
                // One long text does not widen the grid beyond the configured maximum.
                if (viewPtr->maxWidth > 0 && viewPtr->maxWidth < colWidth0) {
                    colWidth0 = viewPtr->maxWidth;
                }
                perRow = std::max(1, avail / std::max(colWidth0, 1));
                // The leftover width is shared out. With 300 pixels, a widest item of 90 and a
                // maximum of 70, there are 300 / 70 = 4 columns of 300 / 4 = 75.
                colWidth = std::max(avail, 0) / perRow;
                // Known only after measuring; DrawItem cuts texts at it. In the example above it
                // is 75 + 6 = 81.
                viewPtr->textMaxWidth = Clamp16(colWidth + 6L);
            }
            std::vector<ListViewItem *> line;
            line.reserve(static_cast<size_t>(
                std::min<int64_t>(perRow, chainPtr->numLinks)));
            Kez_ChainLink *l = chainPtr->head;
            long y = 0;
            while (l != nullptr) {
                line.clear();
                int rowHeight = 0;
                for (int k = 0; k < perRow && l != nullptr; k++, l = l->next) {
                    ListViewItem *itemPtr = ItemOf(l);
                    // The row height is that of its tallest item, so a wrapped text makes only its
                    // own row higher.
                    rowHeight = std::max<int>(rowHeight, itemPtr->height);
                    line.push_back(itemPtr);
                }
                long x = 0;
                for (ListViewItem *itemPtr : line) {
                    itemPtr->worldX = ClampInt(x);
                    itemPtr->worldY = ClampInt(y);
                    itemPtr->cellWidth = Clamp16(colWidth);
                    itemPtr->cellHeight = Clamp16(rowHeight);
                    if (mode == LAYOUT_ROWS) {
                        PlaceText(itemPtr, maxIconWidth, rowHeight);
                    } else {
                        // Icon and text are both centred in the column, each by its own width,
                        // with the text below the icon.
                        itemPtr->iconX =
                            Clamp16((colWidth - itemPtr->iconWidth) / 2);
                        itemPtr->iconY = 1;
                        itemPtr->textX =
                            (itemPtr->textWidth < colWidth)
                                ? Clamp16((colWidth - itemPtr->textWidth) / 2)
                                : 1;
                        itemPtr->textY = itemPtr->iconHeight;
                    }
                    x += colWidth;
                }
                y += rowHeight;
            }
            // The full grid width, also when the last or only row has fewer items.
            worldWidth = static_cast<long>(perRow) * colWidth;
            worldHeight = y;
            break;
        }
        default:
            break;
        }
        viewPtr->worldWidth = ClampInt(worldWidth);
        viewPtr->worldHeight = ClampInt(worldHeight);
        int sw, sh;
        Kez_SizeOfScreen(viewPtr->tkwin, &sw, &sh);
        long inset2 = 2L * viewPtr->inset;
        int w = LimitSize(viewPtr->reqWidth, worldWidth + inset2, sw);
        int h = LimitSize(viewPtr->reqHeight, worldHeight + inset2, sh);
        // Asked only for a changed size. The answer to a request is a ConfigureNotify, which marks
        // the layout again, so repeating the same request would cause needless rounds.
        if (w != Tk_ReqWidth(viewPtr->tkwin) ||
            h != Tk_ReqHeight(viewPtr->tkwin)) {
            Tk_GeometryRequest(viewPtr->tkwin, w, h);
        }
    }
    // Negative when the world is smaller than the view; the max with 0 on the next lines then puts
    // the view at the start. The min comes first for that reason.
    int maxX = viewPtr->worldWidth - ViewWidth(viewPtr);
    int maxY = viewPtr->worldHeight - ViewHeight(viewPtr);
    viewPtr->xOffset = std::max(std::min(viewPtr->xOffset, maxX), 0);
    viewPtr->yOffset = std::max(std::min(viewPtr->yOffset, maxY), 0);
    viewPtr->flags &= ~(LV_LAYOUT | LV_GEOMETRY);
    // The scrollbars show offsets and world size, and either may have changed.
    viewPtr->flags |= LV_SCROLL;
}

void UpdateLayout(ListView *viewPtr)
{
    // Callers that need positions between two redraws use this; it costs nothing when the layout
    // is current.
    if (viewPtr->flags & LV_LAYOUT) {
        ComputeLayout(viewPtr);
    }
}

//
// Drawing.
//

void EventuallyRedraw(ListView *viewPtr)
{
    // The bit stands for the queued idle call, so there is at most one and the destroy handler
    // knows whether to cancel it. Once the window is gone nothing is queued any more.
    if (viewPtr->tkwin != nullptr && !(viewPtr->flags & LV_REDRAW)) {
        viewPtr->flags |= LV_REDRAW;
        Tcl_DoWhenIdle(DisplayProc, viewPtr);
    }
}

// Queues the drawing of a single cell, for changes that leave the layout alone such as another
// active item. A queued redraw of the whole widget makes it needless.
void EventuallyRedrawItem(ListViewItem *itemPtr)
{
    ListView *viewPtr = itemPtr->viewPtr;
    if (viewPtr->tkwin == nullptr || (viewPtr->flags & LV_REDRAW) ||
        (itemPtr->flags & (ITEM_REDRAW | ITEM_DELETED))) {
        return;
    }
    itemPtr->flags |= ITEM_REDRAW;
    Tcl_DoWhenIdle(DisplayItemProc, itemPtr);
}

// Disabled comes before active, so pointing at a disabled item does not light it up. Selection is
// not considered: it is painted by DrawItem behind the text alone.
Kez_Bg CellBackground(ListView *viewPtr, ListViewItem *itemPtr)
{
    ListViewStyle *stylePtr = ItemStyle(itemPtr);
    if (IsDisabled(itemPtr)) {
        return stylePtr->disabledBg;
    }
    if (itemPtr == viewPtr->activePtr) {
        return stylePtr->activeBg;
    }
    return stylePtr->normalBg;
}

// Fills the whole cell, not just the item, so that neighbours in a column get backgrounds of equal
// width.
void FillCell(ListView *viewPtr, ListViewItem *itemPtr, Drawable drawable,
              int x, int y)
{
    Kez_Bg bg = CellBackground(viewPtr, itemPtr);
    if (bg != nullptr && itemPtr->cellWidth > 0 && itemPtr->cellHeight > 0) {
        Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, bg, x, y,
                             itemPtr->cellWidth, itemPtr->cellHeight,
                             ItemStyle(itemPtr)->borderWidth, TK_RELIEF_FLAT);
    }
}

// Draws a disabled item's picture icon faded; every other icon as its
// image draws itself.
void DrawIcon(ListView *viewPtr, ListViewIcon *iconPtr, bool disabled,
              Drawable drawable, int x, int y)
{
    int w = iconPtr->width, h = iconPtr->height;
    // An empty image has nothing to draw, and the picture calls below expect a real size.
    if (w <= 0 || h <= 0) {
        return;
    }
    if (disabled && Kez_IsPicture(iconPtr->tkImage)) {
        Kez_Picture src = Kez_GetPictureFromPictureImage(nullptr,
                                                         iconPtr->tkImage);
        if (src == nullptr) {
            return;
        }
        // Nothing is drawn when there is no memory for the copy.
        Kez_Picture faded = Kez_ClonePictureOrNull(src);
        if (faded == nullptr) {
            return;
        }
        // The copy is faded, because the image's own picture may be shown elsewhere too.
        Kez_FadePicture(faded, 0, 0, faded->width, faded->height,
                        DISABLED_FADE);
        // The icon's recorded size and the picture's present one may differ after the image
        // changed, so the smaller of the two is painted.
        Kez_PaintPicture(viewPtr->painter, drawable, faded, 0, 0,
                         std::min<int>(w, faded->width),
                         std::min<int>(h, faded->height), x, y, 0);
        Kez_FreePicture(faded);
        return;
    }
    Tk_RedrawImage(iconPtr->tkImage, 0, 0, w, h, drawable, x, y);
}

// X protocol coordinates are 16-bit. A position beyond that range would wrap around and could draw
// an item from far away into the view.
int ClampX(long v)
{
    return static_cast<int>(std::clamp(v, -32768L, 32767L));
}

// Draws the item's icon, selection background, image or text and focus
// rectangle with the cell's top-left corner at X, Y.
void DrawItem(ListView *viewPtr, ListViewItem *itemPtr, Drawable drawable,
              int x, int y)
{
    // Also reached from a full redraw, which satisfies a single redraw queued for the same item.
    itemPtr->flags &= ~ITEM_REDRAW;
    ListViewStyle *stylePtr = ItemStyle(itemPtr);
    Tk_Window tkwin = viewPtr->tkwin;
    int bw = stylePtr->borderWidth;
    int w = itemPtr->textWidth;
    // The limit applies in the "icons" layout, where a text may be wider than its column.
    if (viewPtr->textMaxWidth > 0 && w > viewPtr->textMaxWidth) {
        w = viewPtr->textMaxWidth;
    }
    int x0 = ClampX(static_cast<long>(x) + itemPtr->indent);
    bool disabled = IsDisabled(itemPtr);
    bool selected = IsSelected(viewPtr, itemPtr);
    ListViewIcon *iconPtr = ShownIcon(viewPtr, itemPtr);
    if (iconPtr != nullptr) {
        DrawIcon(viewPtr, iconPtr, disabled, drawable,
                 ClampX(static_cast<long>(x0) + itemPtr->iconX),
                 ClampX(static_cast<long>(y) + itemPtr->iconY));
    }
    int tx = ClampX(static_cast<long>(x0) + itemPtr->textX);
    int ty = ClampX(static_cast<long>(y) + itemPtr->textY);
    // Painted before the text and only around its box: 3 pixels more on the left and right, 1
    // above and 2 below. "bbox" reports the same margins.
    if (selected && stylePtr->selectBg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, drawable, stylePtr->selectBg, tx - 3,
                             ty - 1, w + 6, itemPtr->textHeight + 3, bw,
                             stylePtr->selectRelief);
    }
    if (itemPtr->image != nullptr) {
        Tk_RedrawImage(itemPtr->image->tkImage, 0, 0, itemPtr->image->width,
                       itemPtr->image->height, drawable, tx, ty);
    } else if (itemPtr->layoutPtr != nullptr && stylePtr->font != nullptr) {
        XColor *fg;
        // The order decides for an item in several states: disabled first, then selected, then
        // active. A selected active item has the selection's colour, since its text stands on the
        // selection's background.
        if (disabled) {
            fg = stylePtr->disabledFg;
        } else if (selected) {
            fg = stylePtr->selectFg;
        } else if (itemPtr == viewPtr->activePtr) {
            fg = stylePtr->activeFg;
        } else {
            fg = stylePtr->normalFg;
        }
        if (fg != nullptr) {
            Kez_TextStyle ts;
            // The drawing style is made here and released below, so the colour of the moment does
            // not have to be kept with the layout.
            memset(&ts, 0, sizeof(ts));
            Kez_Ts_SetDrawStyle(&ts, stylePtr->font, nullptr, fg, 0.0f,
                                TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
            ts.underline = -1;
            ts.maxLength = w;
            Kez_Ts_DrawLayout(tkwin, drawable, itemPtr->layoutPtr, &ts,
                              tx + bw, ty + bw);
            // The active item is also underlined, which still marks it when its colours equal the
            // normal ones.
            if (itemPtr == viewPtr->activePtr) {
                Kez_Ts_UnderlineLayout(tkwin, drawable, itemPtr->layoutPtr,
                                       &ts, tx + bw, ty + bw);
            }
            Kez_Ts_FreeStyle(viewPtr->display, &ts);
        }
    }
    if ((viewPtr->flags & LV_FOCUS) && itemPtr == viewPtr->focusPtr &&
        viewPtr->focusGC != nullptr) {
        // The outline has to stand out from what is behind it, so it uses the foreground that
        // belongs to the background painted above.
        XColor *color = selected ? stylePtr->selectFg : stylePtr->normalFg;
        int rw = w + 3 - 2 * bw;
        int rh = itemPtr->textHeight + 3 - 2 * bw;
        // A wide border can use up the box, and the sizes are passed as unsigned numbers, where a
        // negative one would become huge.
        if (color != nullptr && rw > 0 && rh > 0) {
            // This is the change of the GC that requires focusGC to be private.
            XSetForeground(viewPtr->display, viewPtr->focusGC, color->pixel);
            XDrawRectangle(viewPtr->display, drawable, viewPtr->focusGC,
                           tx + bw - 2, ty + bw - 2,
                           static_cast<unsigned int>(rw),
                           static_cast<unsigned int>(rh));
        }
    }
}

void DisplayItemProc(ClientData clientData)
{
    auto *itemPtr = static_cast<ListViewItem *>(clientData);
    ListView *viewPtr = itemPtr->viewPtr;
    // Cleared before the early return, or the item could not queue another redraw once the window
    // is mapped.
    itemPtr->flags &= ~ITEM_REDRAW;
    Tk_Window tkwin = viewPtr->tkwin;
    if (tkwin == nullptr || !Tk_IsMapped(tkwin) ||
        (itemPtr->flags & ITEM_DELETED) || itemPtr->cellWidth <= 0 ||
        itemPtr->cellHeight <= 0) {
        return;
    }
    int cw = itemPtr->cellWidth, ch = itemPtr->cellHeight;
    // Drawn off screen at the cell's full size and then copied in part, so an item at the edge of
    // the view needs no clipping while it is drawn.
    Pixmap pixmap = Kez_GetPixmapAbortOnError(viewPtr->display,
                                              Tk_WindowId(tkwin), cw, ch,
                                              Tk_Depth(tkwin), __LINE__,
                                              __FILE__);
    FillCell(viewPtr, itemPtr, pixmap, 0, 0);
    DrawItem(viewPtr, itemPtr, pixmap, 0, 0);
    int inset = viewPtr->inset;
    long dx = static_cast<long>(itemPtr->worldX) - viewPtr->xOffset;
    long dy = static_cast<long>(itemPtr->worldY) - viewPtr->yOffset;
    long destX = inset + dx, destY = inset + dy;
    long srcX = 0, srcY = 0, w = cw, h = ch;
    // The cell starts left of the interior. With an inset of 3, worldX 10 and xOffset 25, destX is
    // -12: the first 15 pixels are skipped and the rest is copied to x = 3, which spares the
    // border.
    if (destX < inset) {
        srcX = inset - destX;
        w -= srcX;
        destX = inset;
    }
    if (destY < inset) {
        srcY = inset - destY;
        h -= srcY;
        destY = inset;
    }
    // Cuts the right and the bottom side at the inset. The size ends up zero or negative for a
    // cell scrolled out of view, and then nothing is copied.
    w = std::min<long>(w, Tk_Width(tkwin) - inset - destX);
    h = std::min<long>(h, Tk_Height(tkwin) - inset - destY);
    if (w > 0 && h > 0) {
        XCopyArea(viewPtr->display, pixmap, Tk_WindowId(tkwin),
                  viewPtr->copyGC, static_cast<int>(srcX),
                  static_cast<int>(srcY), static_cast<unsigned int>(w),
                  static_cast<unsigned int>(h), static_cast<int>(destX),
                  static_cast<int>(destY));
    }
    Tk_FreePixmap(viewPtr->display, pixmap);
}

//
// Sorting.
//

struct SortContext {
    ListView *viewPtr;
    // A copy taken at the start. A sort command that changes -decreasing therefore cannot turn the
    // order round halfway through.
    unsigned int flags;
    Tcl_Obj *cmdObjPtr;         // Held for the whole sort, or null.
    unsigned long epoch;        // Items created or destroyed: abandon.
    // Set when the widget went or items came or went; from then on the comparisons run no more
    // scripts.
    bool abandoned;
    bool failed;                // The command failed: stop, once reported.
};

// An item with its two sort keys, gathered once so that comparisons read
// one array.
struct SortEntry {
    // The keys are borrowed from the items, or from the copies SortItems makes when a sort command
    // runs.
    const char *key;
    const char *otherKey;
    ListViewItem *itemPtr;
};

// Called twice for each item: for the key sorted by and for the other one, which settles ties.
const char *SortKey(const ListViewItem *itemPtr, bool byType)
{
    if (byType) {
        return (itemPtr->type != nullptr) ? itemPtr->type : "";
    }
    return itemPtr->text;
}

int CompareStrings(const SortContext *ctxPtr, const char *a, const char *b)
{
    int result = (ctxPtr->flags & LV_SORT_DICTIONARY)
                     ? Kez_DictionaryCompare(a, b)
                     : strcmp(a, b);
    // The result is cut down to -1, 0 or 1 before it is negated, as negating the smallest int
    // would overflow.
    result = (result > 0) - (result < 0);
    return (ctxPtr->flags & LV_SORT_DECREASING) ? -result : result;
}

// The sort command's verdict on two keys, reduced to its sign; a failing
// script or a result that is no integer is reported once, as a background
// error, and ends the sort (the order stays as it was).
int CompareByScript(SortContext *ctxPtr, const char *a, const char *b)
{
    ListView *viewPtr = ctxPtr->viewPtr;
    Tcl_Interp *interp = viewPtr->interp;
    // The command is copied for each call, because the arguments are appended to the list itself.
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(ctxPtr->cmdObjPtr);
    Tcl_IncrRefCount(cmdObjPtr);
    // The command is called with the widget's path and the two keys; the path is empty if an
    // earlier script destroyed the window.
    Tcl_ListObjAppendElement(interp, cmdObjPtr, Tcl_NewStringObj(
        (viewPtr->tkwin != nullptr) ? Tk_PathName(viewPtr->tkwin) : "", -1));
    Tcl_ListObjAppendElement(interp, cmdObjPtr, Tcl_NewStringObj(a, -1));
    Tcl_ListObjAppendElement(interp, cmdObjPtr, Tcl_NewStringObj(b, -1));
    int value = 0;
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    // The script's result is read only after it succeeded; a result that is no integer then counts
    // as a failure like the script's own.
    if (result == TCL_OK) {
        result = Tcl_GetIntFromObj(interp, Tcl_GetObjResult(interp), &value);
    }
    if (result != TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
        ctxPtr->failed = true;
        value = 0;
    }
    // Whatever the comparison left in the interpreter is not the result of the command that led to
    // this redraw.
    Tcl_ResetResult(interp);
    // Checked after each call, as any call may have run the script that ends the sort.
    if (ViewGone(viewPtr) || viewPtr->itemEpoch != ctxPtr->epoch) {
        ctxPtr->abandoned = true;
    }
    value = (value > 0) - (value < 0);
    return (ctxPtr->flags & LV_SORT_DECREASING) ? -value : value;
}

int CompareLinks(SortContext *ctxPtr, const SortEntry &a, const SortEntry &b)
{
    // Once the sort is given up, equal answers let the merge run to its end quickly. Its outcome
    // is not used then.
    if (ctxPtr->abandoned || ctxPtr->failed) {
        return 0;
    }
    // The command alone decides: an answer of 0 leaves two items in their present order, without a
    // look at the other key.
    if (ctxPtr->cmdObjPtr != nullptr) {
        return CompareByScript(ctxPtr, a.key, b.key);
    }
    int result = CompareStrings(ctxPtr, a.key, b.key);
    if (result != 0) {
        return result;
    }
    // Sorting by type orders equal types by their text, and sorting by text orders equal texts by
    // type. A decreasing sort turns both round.
    return CompareStrings(ctxPtr, a.otherKey, b.otherKey);
}

// A bottom-up merge sort: whatever a sort command answers, every access
// stays inside the two arrays.
void MergeSort(SortContext *ctxPtr, std::vector<SortEntry> &entries)
{
    size_t n = entries.size();
    std::vector<SortEntry> buffer(n);
    // The two arrays trade roles after each pass; pointers are swapped, not contents.
    std::vector<SortEntry> *from = &entries, *to = &buffer;
    for (size_t width = 1; width < n; width *= 2) {
        SortEntry *a = from->data(), *out = to->data();
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are cut at n. With 5 entries and a width of 2, the last run has lo = 4
            // and mid = hi = 5, so its single entry is copied over.
            size_t mid = std::min(lo + width, n);
            size_t hi = std::min(lo + 2 * width, n);
            size_t p = lo, q = mid, k = lo;
            while (p < mid && q < hi) {
                // The right entry is taken only when it is strictly smaller, which keeps equal
                // items in their old order. Using <= would make repeated sorts shuffle them.
                out[k++] = (CompareLinks(ctxPtr, a[q], a[p]) < 0) ? a[q++]
                                                                   : a[p++];
            }
            while (p < mid) {
                out[k++] = a[p++];
            }
            while (q < hi) {
                out[k++] = a[q++];
            }
        }
        std::swap(from, to);
    }
    // After an odd number of passes the sorted entries are in the buffer.
    if (from != &entries) {
        entries.swap(buffer);
    }
}

// Sorts the item chain.  A sort command may run any script: the items are
// held while it runs, and when it destroyed the widget or created or
// destroyed items the sort is given up with a background error, the list
// keeping its order.
void SortItems(ListView *viewPtr)
{
    size_t n = static_cast<size_t>(viewPtr->items.numLinks);
    // Nothing to compare; the relinking below also relies on there being at least one entry.
    if (n < 2) {
        return;
    }
    bool byType = (viewPtr->flags & LV_SORT_BY_TYPE) != 0;
    std::vector<SortEntry> entries;
    entries.reserve(n);
    for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr; l = l->next) {
        ListViewItem *itemPtr = ItemOf(l);
        entries.push_back({SortKey(itemPtr, byType), SortKey(itemPtr, !byType),
                           itemPtr});
    }
    SortContext ctx = {viewPtr, viewPtr->flags, viewPtr->sortCmdObjPtr,
                       viewPtr->itemEpoch, false, false};
    // An empty command means the built-in comparison, like none at all.
    if (ctx.cmdObjPtr != nullptr &&
        Tcl_GetString(ctx.cmdObjPtr)[0] == '\0') {
        ctx.cmdObjPtr = nullptr;
    }
    // A script may change texts and types under the sort: it compares
    // copies of the keys.
    std::vector<std::string> keys;
    if (ctx.cmdObjPtr != nullptr) {
        // A script may set -command while it runs, which would otherwise free the object in use.
        Tcl_IncrRefCount(ctx.cmdObjPtr);
        // The strings get their final number before pointers into them are taken; growing the
        // vector later would move short strings and leave the pointers dangling.
        keys.resize(n);
        for (size_t i = 0; i < n; i++) {
            keys[i] = entries[i].key;
            entries[i].key = keys[i].c_str();
            // Not needed with a command, and pointing into an item's own text would be unsafe once
            // scripts run.
            entries[i].otherKey = "";
        }
    }
    // A script may delete items: they stay allocated until the sort ends.
    ItemHold hold(viewPtr);
    // A script that runs the event loop may cause a nested redraw. This bit keeps that redraw from
    // sorting the chain a second time.
    viewPtr->flags |= LV_SORTING;
    MergeSort(&ctx, entries);
    viewPtr->flags &= ~LV_SORTING;
    // The epoch is compared once more here, so the chain is relinked only if it still consists of
    // the very items in the array.
    bool keep = !ctx.abandoned && !ctx.failed && !IsDead(viewPtr) &&
                viewPtr->itemEpoch == ctx.epoch;
    if (keep) {
        // The existing links are joined in the new order. Items keep their addresses, so the
        // selection, tags and focus need no change.
        Kez_ChainLink *prevPtr = nullptr;
        for (const SortEntry &e : entries) {
            Kez_ChainLink *l = e.itemPtr->link;
            l->prev = prevPtr;
            if (prevPtr != nullptr) {
                prevPtr->next = l;
            }
            prevPtr = l;
        }
        prevPtr->next = nullptr;
        viewPtr->items.head = entries.front().itemPtr->link;
        viewPtr->items.tail = prevPtr;
    } else if (!ctx.failed && !ViewGone(viewPtr)) {
        Tcl_SetObjResult(viewPtr->interp, Tcl_NewStringObj(
            "listview sort abandoned: its command changed the items", -1));
        Tcl_BackgroundException(viewPtr->interp, TCL_ERROR);
        Tcl_ResetResult(viewPtr->interp);
    }
    if (ctx.cmdObjPtr != nullptr) {
        Tcl_DecrRefCount(ctx.cmdObjPtr);
    }
}

//
// Data table binding.
//

int TableTraceProc(ClientData clientData, Kez_TableTraceEvent *)
{
    auto *viewPtr = static_cast<ListView *>(clientData);
    // Only marked: the cells are read in the next redraw, so writing a column cell by cell
    // rebuilds the items once.
    viewPtr->flags |= LV_REBUILD;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int TableNotifyProc(ClientData clientData, Kez_TableNotifyEvent *eventPtr)
{
    auto *viewPtr = static_cast<ListView *>(clientData);
    // A bound column that is deleted leaves its binding: the field falls
    // back as if it had never been bound.
    if ((eventPtr->type & TABLE_NOTIFY_COLUMN) &&
        (eventPtr->type & TABLE_NOTIFY_DELETE) && eventPtr->column != nullptr &&
        viewPtr->table != nullptr) {
        for (ColumnBinding *bindPtr :
             {&viewPtr->textColumn, &viewPtr->iconColumn,
              &viewPtr->typeColumn, &viewPtr->bigIconColumn}) {
            if (bindPtr->column == eventPtr->column) {
                UnbindColumn(viewPtr, bindPtr);
            }
        }
    }
    viewPtr->flags |= LV_REBUILD;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// Detaches the data table: its items go, and the client is closed.
void DetachTable(ListView *viewPtr)
{
    if (viewPtr->table == nullptr) {
        return;
    }
    // The items go first, as they point to rows of the table that is about to be closed.
    DestroyAllItems(viewPtr);
    for (ColumnBinding *bindPtr :
         {&viewPtr->textColumn, &viewPtr->iconColumn, &viewPtr->typeColumn,
          &viewPtr->bigIconColumn}) {
        // Needs viewPtr->table, which is therefore cleared only after the bindings and the row
        // notifier are gone.
        UnbindColumn(viewPtr, bindPtr);
    }
    if (viewPtr->rowNotifier != nullptr) {
        kez_table_delete_notifier(viewPtr->table, viewPtr->rowNotifier);
        viewPtr->rowNotifier = nullptr;
    }
    Kez_Table *table = viewPtr->table;
    // Cleared before the table is closed, so that anything reached from the closing finds the
    // widget detached already.
    viewPtr->table = nullptr;
    // A rebuild still pending has nothing left to read.
    viewPtr->flags &= ~LV_REBUILD;
    kez_table_close(table);
    ItemsChanged(viewPtr);
}

// The followed table was destroyed: the widget lets it go.
void TableDestroyedProc(ClientData clientData, Kez_Table *)
{
    DetachTable(static_cast<ListView *>(clientData));
}

// An empty cell gives "", so the callers can use the result as a text or as the name of no icon.
const char *CellString(ListView *viewPtr, Kez_TableRow *row,
                       Kez_TableColumn *col)
{
    const char *s = kez_table_get_string(viewPtr->table, row, col);
    return (s != nullptr) ? s : "";
}

// Gives the item the texts and icons of its row.
int FillItemFromRow(Tcl_Interp *interp, ListView *viewPtr,
                    ListViewItem *itemPtr, Kez_TableRow *row)
{
    itemPtr->row = row;
    if (viewPtr->textColumn.column != nullptr) {
        SetText(itemPtr, CellString(viewPtr, row, viewPtr->textColumn.column));
    } else {
        // Without a bound text column the row's label is shown, or nothing if it has none.
        SetText(itemPtr, (row->label != nullptr) ? row->label : "");
    }
    struct { Kez_TableColumn *column; ListViewIcon **fieldPtr; } icons[] = {
        {viewPtr->iconColumn.column, &itemPtr->icon},
        {viewPtr->bigIconColumn.column, &itemPtr->bigIcon},
    };
    // A column that is not bound leaves the item's icon as it is; an empty cell in a bound one
    // removes it.
    for (const auto &ic : icons) {
        if (ic.column != nullptr &&
            SetIcon(interp, viewPtr, CellString(viewPtr, row, ic.column),
                    ic.fieldPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (viewPtr->typeColumn.column != nullptr) {
        // The item owns its type string, so the old one is freed and the cell's string copied; the
        // table may change the cell at any time.
        if (itemPtr->type != nullptr) {
            Kez_Free(itemPtr->type);
        }
        itemPtr->type = Kez_AssertStrdup(
            CellString(viewPtr, row, viewPtr->typeColumn.column));
    }
    itemPtr->flags |= ITEM_GEOMETRY;
    return TCL_OK;
}

// Makes the items one per table row, in row order, keeping the item of a
// row that already has one.  A failure (an icon cell naming no image)
// keeps the items of the rows before the failing one; they are complete.
int RebuildTableItems(Tcl_Interp *interp, ListView *viewPtr)
{
    // Cleared before the rows are read, so a change reported from now on asks for another rebuild.
    viewPtr->flags &= ~LV_REBUILD;
    if (viewPtr->table == nullptr) {
        return TCL_OK;
    }
    Kez_HashTable rowTable;
    Kez_InitHashTable(&rowTable, KEZ_ONE_WORD_KEYS);
    for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr; l = l->next) {
        ListViewItem *itemPtr = ItemOf(l);
        itemPtr->flags &= ~ITEM_KEEP;
        // Items without a row, made by "add" for instance, are not entered and so will be dropped
        // below.
        if (itemPtr->row != nullptr) {
            int isNew;
            Kez_HashEntry *hPtr =
                Kez_CreateHashEntry(&rowTable, itemPtr->row, &isNew);
            Kez_SetHashValue(hPtr, itemPtr);
        }
    }
    std::vector<ListViewItem *> order;
    order.reserve(static_cast<size_t>(kez_table_num_rows(viewPtr->table)));
    int result = TCL_OK;
    for (Kez_TableRow *row = kez_table_first_row(viewPtr->table);
         row != nullptr; row = kez_table_next_row(viewPtr->table, row)) {
        Kez_HashEntry *hPtr = Kez_FindHashEntry(&rowTable, row);
        ListViewItem *itemPtr;
        if (hPtr != nullptr) {
            itemPtr = static_cast<ListViewItem *>(Kez_GetHashValue(hPtr));
            // Each item is claimed by one row at most.
            Kez_DeleteHashEntry(&rowTable, hPtr);
        } else {
            // Appended at the end of the chain for now; the last loop puts it in its place.
            itemPtr = NewPlainItem(viewPtr);
        }
        if (FillItemFromRow(interp, viewPtr, itemPtr, row) != TCL_OK) {
            // The item of the failing row does not get ITEM_KEEP, so it is dropped with those
            // after it.
            result = TCL_ERROR;
            break;
        }
        itemPtr->flags |= ITEM_KEEP;
        order.push_back(itemPtr);
    }
    Kez_DeleteHashTable(&rowTable);
    // Gathered first, since destroying items while walking the chain would lose the next link.
    std::vector<ListViewItem *> dropped;
    for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr; l = l->next) {
        if (!(ItemOf(l)->flags & ITEM_KEEP)) {
            dropped.push_back(ItemOf(l));
        }
    }
    DestroyItems(viewPtr, dropped);
    long i = 0;
    for (ListViewItem *itemPtr : order) {
        itemPtr->flags &= ~ITEM_KEEP;
        // Moving the items to the end one after the other leaves them in row order. For a chain A
        // B C and rows C A B, the steps give A B C, then B C A, then C A B.
        Kez_Chain_UnlinkLink(&viewPtr->items, itemPtr->link);
        Kez_Chain_LinkAfter(&viewPtr->items, itemPtr->link, nullptr);
        itemPtr->index = i++;
    }
    // The order of the rows is final: automatic sorting is switched off so that it does not
    // rearrange them.
    viewPtr->flags &= ~LV_SORT_AUTO;
    viewPtr->flags |= LV_SORTED | LV_LAYOUT;
    return result;
}

//
// Selection.
//

void ScheduleSelectCmd(ListView *viewPtr)
{
    // Queued at most once, so selecting many items calls the command a single time, after the
    // operation is complete.
    if (viewPtr->selectCmdObjPtr == nullptr ||
        (viewPtr->flags & LV_SELECT_PENDING) || IsDead(viewPtr)) {
        return;
    }
    viewPtr->flags |= LV_SELECT_PENDING;
    Tcl_DoWhenIdle(SelectCmdProc, viewPtr);
}

void SelectCmdProc(ClientData clientData)
{
    auto *viewPtr = static_cast<ListView *>(clientData);
    // Cleared before the command runs, so a selection it makes itself can queue a further call.
    viewPtr->flags &= ~LV_SELECT_PENDING;
    // Read again here, as the option may have been unset since the call was queued.
    if (viewPtr->selectCmdObjPtr == nullptr || IsDead(viewPtr)) {
        return;
    }
    Tcl_Interp *interp = viewPtr->interp;
    // The command may destroy the widget or delete the interpreter; both have to last until the
    // error was reported.
    KezComboHold hold(viewPtr, interp);
    if (KezComboEvalScript(interp, viewPtr->selectCmdObjPtr) != TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
}

int SetGlobalVar(Tcl_Interp *interp, Tcl_Obj *nameObjPtr,
                 Tcl_Obj *valueObjPtr)
{
    // A trace on the variable may change the option that holds this name object, so it is kept
    // alive during the write.
    Tcl_IncrRefCount(nameObjPtr);
    Tcl_Obj *resultPtr = Tcl_ObjSetVar2(interp, nameObjPtr, nullptr,
                                        valueObjPtr,
                                        TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(nameObjPtr);
    return (resultPtr == nullptr) ? TCL_ERROR : TCL_OK;
}

// Adds the item to the selection and reports it through the text and
// icon variables, whose traces may run any script: the caller holds the
// widget and the item and checks both afterwards.
int SelectItem(Tcl_Interp *interp, ListView *viewPtr, ListViewItem *itemPtr)
{
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&viewPtr->selectTable, itemPtr, &isNew);
    // An item selected already keeps its place in the chain, so selecting it again does not make
    // it the newest. The variables are written all the same.
    if (isNew) {
        Kez_SetHashValue(hPtr, Kez_Chain_Append(&viewPtr->selection, itemPtr));
    }
    if (viewPtr->textVarObjPtr != nullptr) {
        if (SetGlobalVar(interp, viewPtr->textVarObjPtr,
                         Tcl_NewStringObj(itemPtr->text, -1)) != TCL_OK) {
            return TCL_ERROR;
        }
        // The first write may have run a trace that deleted the item; its icon is not to be read
        // then. This is no failure of the selection.
        if (IsGone(itemPtr)) {
            return TCL_OK;
        }
    }
    // An item without a small icon leaves the icon variable as it was.
    if (viewPtr->iconVarObjPtr != nullptr && itemPtr->icon != nullptr) {
        if (SetGlobalVar(interp, viewPtr->iconVarObjPtr,
                         Tcl_NewStringObj(Kez_Image_Name(
                             itemPtr->icon->tkImage), -1)) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Applies the selection operation in the widget's flags to every item
// still alive; stops at a failing variable or a destroyed widget.
int ApplySelection(Tcl_Interp *interp, ListView *viewPtr,
                   const std::vector<ListViewItem *> &items)
{
    // The list of items was made beforehand, and a trace may delete any of them; held, their flags
    // can still be read below.
    ItemHold hold(viewPtr);
    // Read once: a trace that starts a selection of its own changes these bits.
    unsigned int op = viewPtr->flags & LV_SELECT_MASK;
    for (ListViewItem *itemPtr : items) {
        if (IsDead(viewPtr)) {
            return TCL_OK;
        }
        if (itemPtr->flags & ITEM_DELETED) {
            continue;
        }
        // A plain set and a toggle of an unselected item select it. A clear, or a toggle of a
        // selected one, goes to Deselect.
        bool select = (op == LV_SELECT_SET) ||
                      (op == LV_SELECT_TOGGLE && !IsSelected(viewPtr, itemPtr));
        if (!select) {
            Deselect(viewPtr, itemPtr);
            continue;
        }
        if (SelectItem(interp, viewPtr, itemPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// The items of a range for SelectRange: from the one of FIRST and LAST
// with the lower index, forward, every item not disabled, up to the first
// whose index is at least the other one's.
std::vector<ListViewItem *> RangeItems(ListViewItem *firstPtr,
                                       ListViewItem *lastPtr)
{
    // The range does not depend on the order in which its ends were given: ends with the indexes 5
    // and 2 are walked from 2 to 5.
    if (lastPtr->index < firstPtr->index) {
        std::swap(firstPtr, lastPtr);
    }
    std::vector<ListViewItem *> items;
    for (Kez_ChainLink *l = firstPtr->link; l != nullptr; l = l->next) {
        ListViewItem *itemPtr = ItemOf(l);
        if (!IsDisabled(itemPtr)) {
            items.push_back(itemPtr);
        }
        if (itemPtr != firstPtr && itemPtr->index >= lastPtr->index) {
            break;
        }
    }
    return items;
}

// Called when another client takes PRIMARY. The selection is dropped as a whole, and the select
// command hears of it as of any other change.
void LostSelection(ClientData clientData)
{
    auto *viewPtr = static_cast<ListView *>(clientData);
    if (!(viewPtr->flags & LV_EXPORT) || IsDead(viewPtr)) {
        return;
    }
    Kez_Chain_Reset(&viewPtr->selection);
    Kez_DeleteHashTable(&viewPtr->selectTable);
    // Deleting a hash table leaves it unusable, so it is set up again at once, with the same key
    // type as at creation.
    Kez_InitHashTable(&viewPtr->selectTable, KEZ_ONE_WORD_KEYS);
    EventuallyRedraw(viewPtr);
    ScheduleSelectCmd(viewPtr);
}

// The selected items in the order "curselection" reports them.
std::vector<ListViewItem *> SelectedItems(ListView *viewPtr)
{
    std::vector<ListViewItem *> items;
    // Walks the whole list to get its order, and leaves out disabled items; the branch below
    // returns the selection as it was made.
    if (viewPtr->flags & LV_ORDERED) {
        for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr;
             l = l->next) {
            ListViewItem *itemPtr = ItemOf(l);
            if (!IsDisabled(itemPtr) && IsSelected(viewPtr, itemPtr)) {
                items.push_back(itemPtr);
            }
        }
        return items;
    }
    for (Kez_ChainLink *l = viewPtr->selection.head; l != nullptr;
         l = l->next) {
        items.push_back(ItemOf(l));
    }
    return items;
}

int SelectionProc(ClientData clientData, int offset, char *buffer,
                  int maxBytes)
{
    auto *viewPtr = static_cast<ListView *>(clientData);
    // -1 tells Tk that the selection cannot be given.
    if (!(viewPtr->flags & LV_EXPORT) || IsDead(viewPtr)) {
        return -1;
    }
    // Tk asks for a large selection in pieces with growing offsets. The text is built anew for
    // each piece, one line per item.
    std::string text;
    for (ListViewItem *itemPtr : SelectedItems(viewPtr)) {
        text += itemPtr->text;
        text += '\n';
    }
    buffer[0] = '\0';
    return KezComboCopySelection(
        text.data(),
        static_cast<int>(std::min<size_t>(text.size(), INT_MAX)), offset,
        buffer, maxBytes);
}

//
// Redrawing the widget.
//

bool ItemVisible(ListView *viewPtr, ListViewItem *itemPtr, long sx, long sy)
{
    int inset = viewPtr->inset;
    // SX and SY are window positions with the inset added. DrawWidget skips the items for which
    // this is false.
    return sx <= Tk_Width(viewPtr->tkwin) - 2L * inset &&
           sx + itemPtr->width >= inset &&
           sy <= Tk_Height(viewPtr->tkwin) - 2L * inset &&
           sy + itemPtr->height >= inset;
}

// Tells the scroll commands the view; TCL_ERROR when one of them
// destroyed the widget.
int UpdateScrollbars(ListView *viewPtr)
{
    // Taken and cleared first, so a scroll command that scrolls the view marks the bits for
    // another round.
    unsigned int changed = viewPtr->flags & LV_SCROLL;
    viewPtr->flags &= ~LV_SCROLL;
    Tcl_Interp *interp = viewPtr->interp;
    if ((changed & LV_XSCROLL) && viewPtr->xScrollCmdObjPtr != nullptr) {
        // Passes the start and the end of the view together with the world's size: an offset of 50
        // in a view 200 wide gives 50 to 250.
        Kez_UpdateScrollbar(interp, viewPtr->xScrollCmdObjPtr,
                            viewPtr->xOffset,
                            viewPtr->xOffset + ViewWidth(viewPtr),
                            viewPtr->worldWidth);
        // Tested after each command, before the widget is used for the next one.
        if (ViewGone(viewPtr)) {
            return TCL_ERROR;
        }
    }
    if ((changed & LV_YSCROLL) && viewPtr->yScrollCmdObjPtr != nullptr) {
        Kez_UpdateScrollbar(interp, viewPtr->yScrollCmdObjPtr,
                            viewPtr->yOffset,
                            viewPtr->yOffset + ViewHeight(viewPtr),
                            viewPtr->worldHeight);
        if (ViewGone(viewPtr)) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

void DrawWidget(ListView *viewPtr)
{
    Tk_Window tkwin = viewPtr->tkwin;
    Display *display = viewPtr->display;
    // The whole window is drawn off screen and copied at the end, so it does not flicker. The
    // caller has checked that it is larger than 1 by 1.
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    Pixmap pixmap = Kez_GetPixmapAbortOnError(display, Tk_WindowId(tkwin),
                                              width, height, Tk_Depth(tkwin),
                                              __LINE__, __FILE__);
    ListViewStyle *defPtr = &viewPtr->defStyle;
    if (defPtr->normalBg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, pixmap, defPtr->normalBg, 0, 0, width,
                             height, 0, TK_RELIEF_FLAT);
    }
    int inset = viewPtr->inset;
    // Every layout places items along the list by growing x (columns) or
    // y (the others): past the view's far side nothing more is seen.
    bool byColumns = (viewPtr->layoutMode == LAYOUT_COLUMNS);
    for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr; l = l->next) {
        ListViewItem *itemPtr = ItemOf(l);
        long sx = static_cast<long>(itemPtr->worldX) + inset - viewPtr->xOffset;
        long sy = static_cast<long>(itemPtr->worldY) + inset - viewPtr->yOffset;
        if (!ItemVisible(viewPtr, itemPtr, sx, sy)) {
            // The test must match the direction in which the layout grows. In the "columns" layout
            // an item below the view may be followed by the visible ones of the next column, so
            // only x may end the loop.
            if (byColumns ? (sx > width) : (sy > height)) {
                break;
            }
            continue;
        }
        FillCell(viewPtr, itemPtr, pixmap, ClampX(sx), ClampX(sy));
        DrawItem(viewPtr, itemPtr, pixmap, ClampX(sx), ClampX(sy));
    }
    int hw = viewPtr->highlightWidth;
    // Drawn after the items, so that parts of cells reaching into the border are covered by it.
    if (defPtr->normalBg != nullptr && viewPtr->borderWidth > 0) {
        Kez_Bg_DrawRectangle(tkwin, pixmap, defPtr->normalBg, hw, hw,
                             width - 2 * hw, height - 2 * hw,
                             viewPtr->borderWidth, viewPtr->relief);
    }
    // The ring is drawn last, outside the border, which starts at the highlight width.
    if (hw > 0 && (viewPtr->flags & LV_FOCUS) &&
        viewPtr->highlightColor != nullptr) {
        GC gc = Tk_GCForColor(viewPtr->highlightColor, pixmap);
        Tk_DrawFocusHighlight(tkwin, gc, hw, pixmap);
    }
    XCopyArea(display, pixmap, Tk_WindowId(tkwin), viewPtr->copyGC, 0, 0,
              static_cast<unsigned int>(width),
              static_cast<unsigned int>(height), 0, 0);
    Tk_FreePixmap(display, pixmap);
}

// The table's traces, the sort command and the scroll commands may destroy
// the widget or delete the interpreter: the caller holds both.
void RedrawView(ListView *viewPtr)
{
    if (viewPtr->table != nullptr && (viewPtr->flags & LV_REBUILD)) {
        // Errors here have no one to go to: the items built so far stay.
        if (RebuildTableItems(viewPtr->interp, viewPtr) != TCL_OK) {
            Tcl_ResetResult(viewPtr->interp);
        }
    }
    // Sorting comes after the rebuild and before the layout, for positions depend on the final
    // order.
    if ((viewPtr->flags & LV_SORT_PENDING) && !(viewPtr->flags & LV_SORTING)) {
        viewPtr->flags &= ~LV_SORT_PENDING;
        SortItems(viewPtr);
        if (!IsDead(viewPtr)) {
            viewPtr->flags |= LV_SORTED | LV_LAYOUT;
            // Needed even if the sort was given up, since its scripts may have moved things; it
            // also makes the indexes follow the new order.
            RenumberItems(viewPtr);
        }
    }
    if (ViewGone(viewPtr)) {
        return;
    }
    UpdateLayout(viewPtr);
    Tk_Window tkwin = viewPtr->tkwin;
    // A window of 1 by 1 was not given its size yet, and an unmapped one shows nothing; mapping or
    // resizing it brings another redraw.
    if (Tk_Width(tkwin) > 1 && Tk_Height(tkwin) > 1 && Tk_IsMapped(tkwin) &&
        UpdateScrollbars(viewPtr) == TCL_OK) {
        if (viewPtr->flags & LV_LAYOUT) {
            // A scroll command changed the widget: draw it again later.
            EventuallyRedraw(viewPtr);
        } else if (Tk_IsMapped(tkwin)) {
            DrawWidget(viewPtr);
        }
    }
}

void DisplayProc(ClientData clientData)
{
    auto *viewPtr = static_cast<ListView *>(clientData);
    // Cleared first, so that a change made by a script during this redraw queues a new one.
    viewPtr->flags &= ~LV_REDRAW;
    if (ViewGone(viewPtr)) {
        return;
    }
    KezComboHold hold(viewPtr, viewPtr->interp);
    RedrawView(viewPtr);
}

//
// Life cycle.
//

void DestroyProc(char *data)
{
    // Runs once nobody holds the record any longer, possibly long after the window went.
    auto *viewPtr = reinterpret_cast<ListView *>(data);
    // Cancelling a call that is not queued does nothing, so these need no test.
    Tcl_CancelIdleCall(DisplayProc, viewPtr);
    Tcl_CancelIdleCall(SelectCmdProc, viewPtr);
    // The table goes first, since its callbacks hold this record. The redraw that detaching asks
    // for is not queued, because tkwin is null by now.
    DetachTable(viewPtr);
    // Before the styles, as the items release theirs, and before the selection table, which each
    // item leaves.
    DestroyAllItems(viewPtr);
    ItemHold::Flush(viewPtr);
    Kez_Chain_Reset(&viewPtr->selection);
    Kez_DeleteHashTable(&viewPtr->selectTable);
    Kez_HashSearch iter;
    // Collected first, because DestroyStyle deletes entries from the table being searched. The
    // default style is left out; its options are freed with viewSpecs.
    std::vector<ListViewStyle *> styles;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&viewPtr->styleTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        auto *stylePtr = static_cast<ListViewStyle *>(Kez_GetHashValue(h));
        if (stylePtr != &viewPtr->defStyle) {
            styles.push_back(stylePtr);
        }
    }
    for (ListViewStyle *stylePtr : styles) {
        DestroyStyle(stylePtr);
    }
    Widget::FreeTables(viewPtr);
    if (viewPtr->focusGC != nullptr) {
        Kez_FreePrivateGC(viewPtr->display, viewPtr->focusGC);
    }
    if (viewPtr->copyGC != nullptr) {
        Tk_FreeGC(viewPtr->display, viewPtr->copyGC);
    }
    // The options of the widget, including those in the default style, then the sort command,
    // which has a table of its own.
    Kez_FreeOptions(viewSpecs, data, viewPtr->display, 0);
    Kez_FreeOptions(sortSpecs, data, viewPtr->display, 0);
    Kez_Free(viewPtr);
}

void ListViewEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *viewPtr = static_cast<ListView *>(clientData);
    if (Widget::ExposeOrFocus(viewPtr, eventPtr, LV_FOCUS, EventuallyRedraw)) {
        return;
    }
    switch (eventPtr->type) {
    case UnmapNotify:
        EventuallyRedraw(viewPtr);
        break;
    case ConfigureNotify:
        // A new window size changes how many items fit in a column or row, so the positions are
        // computed again, not just the view.
        viewPtr->flags |= LV_LAYOUT | LV_SCROLL;
        EventuallyRedraw(viewPtr);
        break;
    case DestroyNotify:
        Widget::Destroyed(viewPtr, LV_REDRAW, DisplayProc);
        // The record may live on while an operation holds it, so what is still queued is cancelled
        // here instead of in DestroyProc.
        if (viewPtr->flags & LV_SELECT_PENDING) {
            Tcl_CancelIdleCall(SelectCmdProc, viewPtr);
            viewPtr->flags &= ~LV_SELECT_PENDING;
        }
        for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr;
             l = l->next) {
            ListViewItem *itemPtr = ItemOf(l);
            // Single item redraws are queued with the item as their data, so each has to be
            // cancelled by itself.
            if (itemPtr->flags & ITEM_REDRAW) {
                Tcl_CancelIdleCall(DisplayItemProc, itemPtr);
                itemPtr->flags &= ~ITEM_REDRAW;
            }
        }
        // Frees the record now, or later when the last holder releases it.
        Tcl_EventuallyFree(viewPtr, DestroyProc);
        break;
    default:
        break;
    }
}

// The inset and the two GCs after a configuration.
void ConfigureGCs(ListView *viewPtr)
{
    // Must follow each change of the two widths, for drawing, hit tests and scrolling start from
    // the inset.
    viewPtr->inset = viewPtr->borderWidth + viewPtr->highlightWidth;
    XGCValues gcValues;
    // The colour is only the starting value; DrawItem sets the foreground for each outline.
    gcValues.foreground = (viewPtr->focusColor != nullptr)
                              ? viewPtr->focusColor->pixel
                              : BlackPixelOfScreen(Tk_Screen(viewPtr->tkwin));
    gcValues.line_width = 0;
    // Dashes of one pixel give the dotted line around the focus item.
    gcValues.line_style = LineOnOffDash;
    gcValues.dashes = 1;
    // The new GC is made before the old one is freed, so the field holds a valid GC throughout.
    GC newGC = Kez_GetPrivateGC(viewPtr->tkwin,
                                GCForeground | GCLineWidth | GCLineStyle |
                                    GCDashList,
                                &gcValues);
    if (viewPtr->focusGC != nullptr) {
        Kez_FreePrivateGC(viewPtr->display, viewPtr->focusGC);
    }
    viewPtr->focusGC = newGC;
    // Used just for copying pixmaps, so the default values do, and it may be shared.
    newGC = Tk_GetGC(viewPtr->tkwin, 0, &gcValues);
    if (viewPtr->copyGC != nullptr) {
        Tk_FreeGC(viewPtr->display, viewPtr->copyGC);
    }
    viewPtr->copyGC = newGC;
}

// Applies widget options; TCL_ERROR also when the window went away.
int ConfigureListView(Tcl_Interp *interp, ListView *viewPtr, int objc,
                      Tcl_Obj *const *objv, int flags)
{
    bool gone;
    int result = Widget::Configure(interp, viewPtr, viewSpecs,
                                   reinterpret_cast<char *>(viewPtr), objc,
                                   objv, flags, &gone);
    // Options may run scripts. Once the window is gone, the code below must not touch it.
    if (gone) {
        if (result == TCL_OK) {
            GoneError(interp);
        }
        return TCL_ERROR;
    }
    // Items are measured again with a new font or border of the default
    // style, as with a new layout mode.
    if (Kez_ConfigModified(viewSpecs, "-font", "-itemborderwidth",
                           "-maxwidth", nullptr)) {
        viewPtr->flags |= LV_GEOMETRY;
    }
    // Done even when an option failed, since others may have been set before it.
    ConfigureGCs(viewPtr);
    WatchBackgrounds(viewPtr, &viewPtr->defStyle);
    viewPtr->flags |= LV_LAYOUT | LV_SCROLL;
    EventuallyRedraw(viewPtr);
    return result;
}

int ListViewInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv);

int ListViewCmd(ClientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    if (Widget::CheckUsage(interp, objc, objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // The Tcl part of the widget is sourced once per interpreter; an existing procedure shows that
    // this was done.
    if (!Kez_CommandExists(interp, "::kez::ListView::AutoScroll") &&
        Kez_SourceLibraryScript(interp, "kezListView.tcl") != TCL_OK) {
        return Widget::BindingsFailed(interp, objv[0]);
    }
    ListView *viewPtr =
        Widget::Create(interp, objv[1], nullptr, "KezListView");
    if (viewPtr == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkwin = viewPtr->tkwin;
    // Starting values for the options marked NO_DEFAULT, whose table defaults are not applied. The
    // layout and scroll bits make the first redraw complete.
    viewPtr->flags = LV_EXPORT | LV_SCROLL | LV_LAYOUT;
    viewPtr->relief = TK_RELIEF_SUNKEN;
    viewPtr->borderWidth = 1;
    viewPtr->highlightWidth = 2;
    viewPtr->xScrollUnits = viewPtr->yScrollUnits = 20;
    viewPtr->textMaxWidth = -1;
    viewPtr->painter = Kez_GetPainter(tkwin, 1.0f);
    Kez_ResetLimits(&viewPtr->reqWidth);
    Kez_ResetLimits(&viewPtr->reqHeight);
    // The tables and chains must be ready before the first configuration, because a failure there
    // runs the whole destruction on this record.
    Kez_InitHashTable(&viewPtr->iconTable, KEZ_STRING_KEYS);
    Kez_InitHashTableWithPool(&viewPtr->textTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&viewPtr->styleTable, KEZ_STRING_KEYS);
    Kez_Tags_Init(&viewPtr->tags);
    Kez_InitHashTable(&viewPtr->selectTable, KEZ_ONE_WORD_KEYS);
    Kez_Chain_Init(&viewPtr->items);
    Kez_Chain_Init(&viewPtr->selection);
    int isNew;
    // The default style is entered under its name, so items and the style operations find it like
    // a created one.
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&viewPtr->styleTable, "default", &isNew);
    ListViewStyle *defPtr = &viewPtr->defStyle;
    defPtr->name = Kez_GetHashKey(&viewPtr->styleTable, hPtr);
    defPtr->hashPtr = hPtr;
    defPtr->viewPtr = viewPtr;
    // The one reference that keeps "style delete" from removing it.
    defPtr->refCount = 1;
    defPtr->borderWidth = 0;
    defPtr->relief = defPtr->activeRelief = defPtr->selectRelief =
        TK_RELIEF_FLAT;
    Kez_SetHashValue(hPtr, defPtr);
    // Before the configuration, so that destroying the window on failure already reaches
    // ListViewEventProc, which frees the record.
    Widget::Attach(viewPtr, ListViewEventProc, ListViewInstCmdProc);
    if (ConfigureListView(interp, viewPtr, objc - 2, objv + 2, 0) != TCL_OK) {
        // The window may have been destroyed by a script of the configuration itself.
        if (viewPtr->tkwin != nullptr) {
            Tk_DestroyWindow(viewPtr->tkwin);
        }
        return TCL_ERROR;
    }
    Tk_CreateSelHandler(tkwin, XA_PRIMARY, XA_STRING, SelectionProc, viewPtr,
                        XA_STRING);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

//
// Item names.
//

using ItemList = std::vector<ListViewItem *>;

// The test that navigation and activation pass on to the shared search.
bool IsEnabled(const ListViewItem *itemPtr)
{
    return !IsDisabled(itemPtr);
}

// Starts after the item, so it may give null at the end of the list but never the item itself.
ListViewItem *NextEnabled(ListViewItem *itemPtr)
{
    return KezComboFindItem<true, ListViewItem>(itemPtr->link->next,
                                                IsEnabled);
}

// The mirror image of NextEnabled, walking towards the head.
ListViewItem *PrevEnabled(ListViewItem *itemPtr)
{
    return KezComboFindItem<false, ListViewItem>(itemPtr->link->prev,
                                                 IsEnabled);
}

// Null when the list is empty or all its items are disabled.
ListViewItem *FirstEnabled(ListView *viewPtr)
{
    return KezComboFindItem<true, ListViewItem>(viewPtr->items.head,
                                                IsEnabled);
}

// As FirstEnabled, from the other end.
ListViewItem *LastEnabled(ListView *viewPtr)
{
    return KezComboFindItem<false, ListViewItem>(viewPtr->items.tail,
                                                 IsEnabled);
}

// The first item whose cell holds the window point X, Y; without one and
// with FALLBACK, the first item above the inset, else the last.
ListViewItem *NearestItem(ListView *viewPtr, int x, int y, bool fallback)
{
    // Window coordinates become world coordinates: with an inset of 3 and an offset of 40, the
    // window's x = 10 is 47 in the world.
    long wx = static_cast<long>(x) - viewPtr->inset + viewPtr->xOffset;
    long wy = static_cast<long>(y) - viewPtr->inset + viewPtr->yOffset;
    for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr; l = l->next) {
        ListViewItem *itemPtr = ItemOf(l);
        // The right and bottom edges are outside the cell, so a point between two adjacent cells
        // belongs to just one of them.
        if (wx >= itemPtr->worldX && wx < itemPtr->worldX + itemPtr->cellWidth &&
            wy >= itemPtr->worldY &&
            wy < itemPtr->worldY + itemPtr->cellHeight) {
            return itemPtr;
        }
    }
    if (!fallback || viewPtr->items.numLinks == 0) {
        return nullptr;
    }
    // A point above the interior gives the first item, any other miss the last.
    return (y < viewPtr->inset) ? ItemOf(viewPtr->items.head)
                                : ItemOf(viewPtr->items.tail);
}

// Three results, so that a word which is none of the index forms can still be tried as a text or
// tag, while a malformed index is an error at once.
enum { INDEX_FOUND = 0, INDEX_ERROR = 1, INDEX_NOT_A_FORM = 4 };

// The positional, keyword and point forms of an item name.
int GetItemByIndex(Tcl_Interp *interp, ListView *viewPtr, const char *string,
                   ListViewItem **itemPtrPtr)
{
    *itemPtrPtr = nullptr;
    Kez_ChainLink *l;
    int r = KezComboNthLink(interp, &viewPtr->items, string, &l);
    // Positive means found, negative an error, and 0 that the word is not a position. The keywords
    // are tried only then.
    if (r != 0) {
        if (r > 0) {
            *itemPtrPtr = ItemOf(l);
        }
        return (r > 0) ? INDEX_FOUND : INDEX_ERROR;
    }
    // "next" and "previous" are counted from the focus item.
    ListViewItem *focusPtr = viewPtr->focusPtr;
    if (strcmp(string, "active") == 0) {
        *itemPtrPtr = viewPtr->activePtr;
    } else if (strcmp(string, "focus") == 0) {
        *itemPtrPtr = focusPtr;
    } else if (strcmp(string, "none") == 0) {
    } else if (strcmp(string, "first") == 0) {
        *itemPtrPtr = FirstEnabled(viewPtr);
    } else if (strcmp(string, "last") == 0) {
        *itemPtrPtr = LastEnabled(viewPtr);
    } else if (strcmp(string, "end") == 0) {
        *itemPtrPtr = ItemOf(viewPtr->items.tail);
    } else if (strcmp(string, "next") == 0 ||
               strcmp(string, "previous") == 0) {
        // At the end of the list the focus item itself is the answer, so moving on stays put
        // instead of losing the item.
        if (focusPtr != nullptr) {
            ListViewItem *p = (string[0] == 'n') ? NextEnabled(focusPtr)
                                                 : PrevEnabled(focusPtr);
            *itemPtrPtr = (p != nullptr) ? p : focusPtr;
        }
    } else if (string[0] == '@') {
        int x, y;
        if (Kez_GetXY(interp, viewPtr->tkwin, string, &x, &y) != TCL_OK) {
            return INDEX_ERROR;
        }
        Tk_Window tkwin = viewPtr->tkwin;
        // A point outside the window gives no item, which is not an error.
        if (x >= 0 && x < Tk_Width(tkwin) && y >= 0 && y < Tk_Height(tkwin)) {
            *itemPtrPtr = NearestItem(viewPtr, x, y, false);
        }
    } else {
        return INDEX_NOT_A_FORM;
    }
    return INDEX_FOUND;
}

// Resolves an item name into the items it stands for, in the order of its
// kind.  With a null INTERP nothing is reported.
int GetItemIterator(Tcl_Interp *interp, ListView *viewPtr, Tcl_Obj *objPtr,
                    ItemList &list)
{
    // Points need current positions, so the layout is brought up to date before the name is looked
    // at.
    UpdateLayout(viewPtr);
    const char *string = Tcl_GetString(objPtr);
    ListViewItem *itemPtr;
    int r = GetItemByIndex(interp, viewPtr, string, &itemPtr);
    if (r == INDEX_ERROR) {
        return TCL_ERROR;
    }
    // The order of these attempts settles clashes: an item whose text is "end" is not found by
    // that word, but by "text:end".
    if (r == INDEX_FOUND) {
        KezComboPushItem(list, itemPtr);
        return TCL_OK;
    }
    if (strcmp(string, "all") == 0) {
        KezComboPushAll(&viewPtr->items, list);
        return TCL_OK;
    }
    size_t length = strlen(string);
    // The length test leaves a bare "index:" to be looked up as a text. A word after the prefix
    // that is no index form falls through to the later attempts too.
    if (length > 6 && strncmp(string, "index:", 6) == 0) {
        r = GetItemByIndex(interp, viewPtr, string + 6, &itemPtr);
        if (r == INDEX_ERROR) {
            return TCL_ERROR;
        }
        if (r == INDEX_FOUND) {
            KezComboPushItem(list, itemPtr);
            return TCL_OK;
        }
    }
    if (length > 4 && strncmp(string, "tag:", 4) == 0) {
        if (!KezComboPushTag(&viewPtr->tags, string + 4, list)) {
            KezComboPushItem(list, viewPtr->activePtr);
        }
        return TCL_OK;
    }
    if (length > 5 && strncmp(string, "text:", 5) == 0) {
        const char *pattern = string + 5;
        // The prefix takes a glob pattern, so it may give several items in list order, or none
        // without an error.
        for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr;
             l = l->next) {
            if (Tcl_StringMatch(ItemOf(l)->text, pattern)) {
                list.push_back(ItemOf(l));
            }
        }
        return TCL_OK;
    }
    // Without a prefix the whole word is tried as an exact text before it is tried as a tag, so a
    // text hides a tag of the same name.
    itemPtr = ItemOfText(viewPtr, string);
    if (itemPtr != nullptr) {
        list.push_back(itemPtr);
        return TCL_OK;
    }
    if (KezComboPushTag(&viewPtr->tags, string, list)) {
        return TCL_OK;
    }
    return KezComboNoSuchItem(interp, string, viewPtr->tkwin);
}

// One item or none; several are an error.
int GetItemFromObj(Tcl_Interp *interp, ListView *viewPtr, Tcl_Obj *objPtr,
                   ListViewItem **itemPtrPtr)
{
    // The walk over names is shared: this takes the list GetItemIterator fills and reduces it to
    // one item.
    return KezComboOneItem(interp, objPtr, itemPtrPtr, [=](ItemList &list) {
        return GetItemIterator(interp, viewPtr, objPtr, list);
    });
}

//
// Operations.
//

typedef int (ListViewOp)(ListView *viewPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);

int ActivateOp(ListView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    if (GetItemFromObj(nullptr, viewPtr, objv[2], &itemPtr) != TCL_OK) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    // The test keeps a disabled item from becoming active, and the redraw procedure lets only the
    // cells concerned be drawn again.
    Widget::Activate(viewPtr, itemPtr, IsEnabled, EventuallyRedrawItem);
    return TCL_OK;
}

int AddOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    // The item is linked at the end, so its index is right without renumbering.
    ListViewItem *itemPtr = NewItem(interp, viewPtr, objc - 2, objv + 2);
    if (itemPtr == nullptr) {
        return TCL_ERROR;
    }
    ItemsChanged(viewPtr);
    Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    return TCL_OK;
}

int BboxOp(ListView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    if (GetItemFromObj(nullptr, viewPtr, objv[2], &itemPtr) != TCL_OK) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    if (itemPtr == nullptr) {
        // A name for no item gives an empty result.
        return TCL_OK;
    }
    // Window coordinates of the text box, widened by the margins DrawItem uses for the selection:
    // 3 and 1 before it, 3 and 2 after it.
    long x1 = static_cast<long>(itemPtr->worldX) + viewPtr->inset -
              viewPtr->xOffset + itemPtr->textX - 3;
    long y1 = static_cast<long>(itemPtr->worldY) + viewPtr->inset -
              viewPtr->yOffset + itemPtr->textY - 1;
    long box[4] = {x1, y1, x1 + itemPtr->textWidth + 6,
                   y1 + itemPtr->textHeight + 3};
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (long v : box) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr, Tcl_NewLongObj(v));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int CgetOp(ListView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // Without the option table's help nothing is computed: the value is printed from the record.
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, viewSpecs,
                                     reinterpret_cast<char *>(viewPtr),
                                     objv[2], 0);
}

int ConfigureOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // With no option or a single one the configuration is described; from two arguments on it is
    // changed.
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, viewSpecs,
                                        reinterpret_cast<char *>(viewPtr),
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    // Only the options given are touched; without this flag the others would be reset to their
    // defaults.
    return ConfigureListView(interp, viewPtr, objc - 2, objv + 2,
                             KEZ_OPT_OBJV_ONLY);
}

int CurselectionOp(ListView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // The indexes come in the order of SelectedItems, which -selectordered chooses.
    for (ListViewItem *itemPtr : SelectedItems(viewPtr)) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 KezComboIndexObj(itemPtr));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int DeactivateOp(ListView *viewPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    ListViewItem *activePtr = viewPtr->activePtr;
    if (activePtr != nullptr) {
        // Queued before the pointer is cleared; the drawing runs later and then finds the item no
        // longer active.
        EventuallyRedrawItem(activePtr);
    }
    viewPtr->activePtr = nullptr;
    return TCL_OK;
}

int DeleteOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    int result = TCL_OK;
    bool deleted = false;
    for (int i = 2; i < objc; i++) {
        ItemList list;
        // Each name is resolved after the items of the names before it are gone, so positions
        // refer to what is left.
        if (GetItemIterator(interp, viewPtr, objv[i], list) != TCL_OK) {
            result = TCL_ERROR;
            // Leaves the loop instead of the function, as items deleted by earlier names still
            // need their new layout.
            break;
        }
        DestroyItems(viewPtr, list);
        deleted = deleted || !list.empty();
    }
    // Deleting nothing lays nothing out again: a scroll command that
    // deletes items would otherwise be called again after every layout.
    if (deleted) {
        ItemsChanged(viewPtr);
    }
    return result;
}

int ExistsOp(ListView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    ItemList list;
    // A name for several items counts as not found, as does one that cannot be resolved.
    bool found = GetItemIterator(nullptr, viewPtr, objv[2], list) == TCL_OK &&
                 list.size() == 1;
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
    return TCL_OK;
}

// "find" switches.
constexpr int FIND_REGEXP = 0x1;
constexpr int FIND_EXACT = 0x2;
constexpr int FIND_HIDDEN = 0x4;
constexpr int FIND_DISABLED = 0x8;
constexpr int FIND_WRAP = 0x10;
constexpr int FIND_REVERSE = 0x20;

// Filled by the switch parser. Zero means the defaults: a glob search without a limit on the
// count, from the first item to the last.
struct FindSwitches {
    int flags;
    int count;
    ListViewItem *fromPtr;
    ListViewItem *toPtr;
};

// Accepts a beginning of the name, such as "r" for "regexp" or "ex" for "exact". An empty word is
// refused, as it would match the first kind.
int PatternSwitch(ClientData, Tcl_Interp *interp, const char *,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    int &flags = *reinterpret_cast<int *>(record + offset);
    int length;
    const char *s = Tcl_GetStringFromObj(objPtr, &length);
    static const struct { const char *name; int bits; } kinds[] = {
        {"glob", 0}, {"regexp", FIND_REGEXP}, {"exact", FIND_EXACT},
    };
    if (length > 0) {
        for (const auto &k : kinds) {
            if (strncmp(s, k.name, static_cast<size_t>(length)) == 0) {
                // A later -type replaces an earlier one instead of combining with it.
                flags = (flags & ~(FIND_REGEXP | FIND_EXACT)) | k.bits;
                return TCL_OK;
            }
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "unknown pattern type \"%s\": should be glob, regexp, or exact.", s));
    return TCL_ERROR;
}

Kez_SwitchCustom patternSwitch = {PatternSwitch, nullptr, nullptr, nullptr};

// Serves -from and -to, the offset telling which. A name for no item leaves the field null, and
// FindOp then takes the end of the list.
int ItemSwitch(ClientData clientData, Tcl_Interp *interp, const char *,
               Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *viewPtr = static_cast<ListView *>(clientData);
    ListViewItem *itemPtr;
    if (GetItemFromObj(interp, viewPtr, objPtr, &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr != nullptr) {
        *reinterpret_cast<ListViewItem **>(record + offset) = itemPtr;
    }
    return TCL_OK;
}

Kez_SwitchCustom itemSwitch = {ItemSwitch, nullptr, nullptr, nullptr};

Kez_SwitchSpec findSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-any", "", nullptr, offsetof(FindSwitches, flags),
     0, FIND_HIDDEN | FIND_DISABLED, nullptr},
    {KEZ_SWITCH_INT, "-count", "number", nullptr,
     offsetof(FindSwitches, count), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-disabled", "", nullptr,
     offsetof(FindSwitches, flags), 0, FIND_DISABLED, nullptr},
    {KEZ_SWITCH_CUSTOM, "-from", "itemName", nullptr,
     offsetof(FindSwitches, fromPtr), 0, 0, &itemSwitch},
    {KEZ_SWITCH_BITMASK, "-hidden", "", nullptr,
     offsetof(FindSwitches, flags), 0, FIND_HIDDEN, nullptr},
    {KEZ_SWITCH_BITMASK, "-reverse", "", nullptr,
     offsetof(FindSwitches, flags), 0, FIND_REVERSE, nullptr},
    {KEZ_SWITCH_CUSTOM, "-to", "itemName", nullptr,
     offsetof(FindSwitches, toPtr), 0, 0, &itemSwitch},
    {KEZ_SWITCH_CUSTOM, "-type", "glob|regexp|exact", nullptr,
     offsetof(FindSwitches, flags), 0, 0, &patternSwitch},
    {KEZ_SWITCH_BITMASK, "-wrap", "", nullptr, offsetof(FindSwitches, flags),
     0, FIND_WRAP, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int FindOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    FindSwitches sw;
    // The parser writes only what is given, so the record must start as zeros.
    memset(&sw, 0, sizeof(sw));
    // The switch table is shared by the listviews, so it has to point to this widget before each
    // parse.
    itemSwitch.clientData = viewPtr;
    if (Kez_ParseSwitches(interp, findSwitches, objc - 3, objv + 3, &sw, 0) <
        0) {
        return TCL_ERROR;
    }
    UpdateLayout(viewPtr);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // Handled apart, as the code below takes the first and last item without a test.
    if (viewPtr->items.numLinks == 0) {
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    ListViewItem *fromPtr = (sw.fromPtr != nullptr)
                                ? sw.fromPtr
                                : ItemOf(viewPtr->items.head);
    ListViewItem *toPtr = (sw.toPtr != nullptr) ? sw.toPtr
                                                : ItemOf(viewPtr->items.tail);
    Tcl_RegExp re = nullptr;
    if (sw.flags & FIND_REGEXP) {
        // Compiled once before the loop, so a bad expression fails even if no item would be
        // tested.
        re = Tcl_GetRegExpFromObj(interp, objv[2], TCL_REG_ADVANCED);
        if (re == nullptr) {
            Tcl_DecrRefCount(listObjPtr);
            return TCL_ERROR;
        }
    }
    bool reverse = (sw.flags & FIND_REVERSE) != 0;
    // A range that lies behind its start in the direction of the search is taken as wrapping:
    // going forward from index 7 to index 2 runs over the end of the list.
    bool wrap = (sw.flags & FIND_WRAP) ||
                (!reverse && toPtr->index < fromPtr->index) ||
                (reverse && toPtr->index > fromPtr->index);
    const char *pattern = Tcl_GetString(objv[2]);
    // A glob pattern's literal start must begin every text it matches:
    // most texts are refused by it without running the matcher.
    size_t prefixLength = strcspn(pattern, "*?[\\");
    // For "ab*c" the literal start is 2 characters long; for "abc" it is the whole pattern, and
    // the matcher is not needed at all.
    bool literal = pattern[prefixLength] == '\0';
    int numMatches = 0;
    ListViewItem *itemPtr = fromPtr;
    while (true) {
        if (!IsDisabled(itemPtr) || (sw.flags & FIND_DISABLED)) {
            int match;
            // An exact search comes first, as its pattern may contain characters that mean
            // something to the other kinds.
            if (sw.flags & FIND_EXACT) {
                match = strcmp(itemPtr->text, pattern) == 0;
            } else if (sw.flags & FIND_REGEXP) {
                match = Tcl_RegExpExec(interp, re, itemPtr->text,
                                       itemPtr->text);
                // A negative result is an error of the matcher, not a mismatch.
                if (match < 0) {
                    Tcl_DecrRefCount(listObjPtr);
                    return TCL_ERROR;
                }
            } else if (strncmp(itemPtr->text, pattern, prefixLength) != 0) {
                match = 0;
            } else {
                // Reading at prefixLength is within the text, since the comparison above has shown
                // that it has at least that many characters.
                match = literal ? (itemPtr->text[prefixLength] == '\0')
                                : Tcl_StringMatch(itemPtr->text, pattern);
            }
            if (match) {
                Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                         KezComboIndexObj(itemPtr));
                numMatches++;
                // A count of 0 or less sets no limit.
                if (sw.count > 0 && numMatches >= sw.count) {
                    break;
                }
            }
        }
        // A search that does not wrap ends after it tested the last item of its range; a wrapping
        // one ends when it comes round to its start.
        if (!wrap && itemPtr == toPtr) {
            break;
        }
        Kez_ChainLink *l = reverse ? itemPtr->link->prev : itemPtr->link->next;
        if (l == nullptr) {
            if (!wrap) {
                break;
            }
            l = reverse ? viewPtr->items.tail : viewPtr->items.head;
        }
        // Tested before moving on, so the start is not matched twice. In a list of one item this
        // ends the loop after the first pass.
        if (ItemOf(l) == fromPtr) {
            break;
        }
        itemPtr = ItemOf(l);
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int FocusOp(ListView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    if (GetItemFromObj(nullptr, viewPtr, objv[2], &itemPtr) != TCL_OK) {
        // An unknown name is answered with -1 instead of an error, and the focus stays where it
        // was.
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_NewIntObj(-1));
        return TCL_OK;
    }
    // Nothing is queued for drawing here; the outline is seen with the next redraw.
    viewPtr->focusPtr = itemPtr;
    Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    return TCL_OK;
}

int IndexOp(ListView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    // A failed lookup is passed on as no item, so the operation itself does not fail.
    if (GetItemFromObj(nullptr, viewPtr, objv[2], &itemPtr) != TCL_OK) {
        itemPtr = nullptr;
    }
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    return TCL_OK;
}

int InsertOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    int where;
    if (KezComboInsertWhere(interp, objv[2], &where) != TCL_OK) {
        return TCL_ERROR;
    }
    // Resolved before the new item exists, as the new one is first appended and would change what
    // "end" means.
    ListViewItem *refPtr;
    if (GetItemFromObj(interp, viewPtr, objv[3], &refPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (refPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't insert item: no index \"%s\"", Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    ListViewItem *itemPtr = NewItem(interp, viewPtr, objc - 4, objv + 4);
    if (itemPtr == nullptr) {
        return TCL_ERROR;
    }
    // The new link is moved from the end to its place before or after the reference item.
    KezComboInsertLink(&viewPtr->items, itemPtr->link, refPtr->link, where);
    // Needed because the items behind the new one moved up by one.
    RenumberItems(viewPtr);
    ItemsChanged(viewPtr);
    return TCL_OK;
}

int InvokeOp(ListView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    if (GetItemFromObj(interp, viewPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Invoking a disabled item does nothing and is no error.
    if (itemPtr == nullptr || IsDisabled(itemPtr)) {
        return TCL_OK;
    }
    // The traces and the item's command may delete the item, whose memory is still read
    // afterwards.
    Tcl_Preserve(itemPtr);
    int result = SelectItem(interp, viewPtr, itemPtr);
    // The variables' traces may have deleted the item or the widget.
    if (result == TCL_OK && !IsGone(itemPtr) &&
        itemPtr->cmdObjPtr != nullptr) {
        result = KezComboEvalScript(interp, itemPtr->cmdObjPtr);
    }
    // The item may be freed here, so it is not used any further.
    Tcl_Release(itemPtr);
    EventuallyRedraw(viewPtr);
    return result;
}

int ItemCgetOp(ListView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    // Takes exactly one item, unlike "item configure", which sets options on several.
    if (GetItemFromObj(interp, viewPtr, objv[3], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return KezComboItemInfo(interp, viewPtr->tkwin, itemSpecs, itemPtr, 5,
                            objv, true, "can't retrieve item \"%s\"");
}

int ItemConfigureOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    ItemList list;
    if (GetItemIterator(interp, viewPtr, objv[3], list) != TCL_OK) {
        return TCL_ERROR;
    }
    // The description of options is given for the first item of the list only.
    if (objc <= 5) {
        return KezComboItemInfo(interp, viewPtr->tkwin, itemSpecs,
                                list.empty() ? nullptr : list[0], objc, objv,
                                false, "can't retrieve item \"%s\"");
    }
    int result = TCL_OK;
    // Applied item by item: at an error the items before the failing one keep their new options.
    for (ListViewItem *itemPtr : list) {
        result = Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, itemSpecs,
                                            objc - 4, objv + 4,
                                            reinterpret_cast<char *>(itemPtr),
                                            KEZ_OPT_OBJV_ONLY);
        // Set without looking at which option changed, as most of them can alter the item's size.
        itemPtr->flags |= ITEM_GEOMETRY;
        if (result != TCL_OK) {
            break;
        }
    }
    viewPtr->flags |= LV_LAYOUT | LV_SCROLL;
    EventuallyRedraw(viewPtr);
    return result;
}

// Sorted by name for the binary search; a maximum of 0 goes with an operation of open length.
const Kez_OpSpec itemOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(ItemCgetOp), 5, 5, "item option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ItemConfigureOp), 4, 0,
     "item ?option value?..."},
};

int ItemOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // The second 2 is the number of entries in itemOps and must grow with the table.
    auto *proc = reinterpret_cast<ListViewOp *>(Kez_GetOpFromObj(
        interp, 2, itemOps, 2, objc, objv, KEZ_OP_BINARY_SEARCH));
    return (proc != nullptr) ? proc(viewPtr, interp, objc, objv) : TCL_ERROR;
}

int ListAddOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    // Shared with the combo list: the first procedure makes one item per text, the second runs to
    // announce the change.
    return KezComboListAdd<ListViewItem>(
        interp, objv[2],
        [=](const char *text) {
            ListViewItem *itemPtr = NewItem(interp, viewPtr, objc - 3,
                                            objv + 3);
            if (itemPtr != nullptr) {
                // Set after the options, so the list's text wins over a -text among them.
                SetText(itemPtr, text);
            }
            return itemPtr;
        },
        [=]() { ItemsChanged(viewPtr); });
}

int NamesOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // Pattern by pattern, in list order for each; without a pattern the result is empty.
    for (int i = 2; i < objc; i++) {
        const char *pattern = Tcl_GetString(objv[i]);
        for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr;
             l = l->next) {
            const char *text = ItemOf(l)->text;
            if (Tcl_StringMatch(text, pattern)) {
                Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                         Tcl_NewStringObj(text, -1));
            }
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int NearestOp(ListView *viewPtr, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    int x, y;
    Tk_Window tkwin = viewPtr->tkwin;
    if (Tk_GetPixelsFromObj(interp, tkwin, objv[2], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, tkwin, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // The item under the point is found by position, so a pending layout has to be done first.
    UpdateLayout(viewPtr);
    int rootX, rootY;
    Tk_GetRootCoords(tkwin, &rootX, &rootY);
    // The point is given in screen coordinates, as bindings report them, and is turned into window
    // coordinates here.
    long wx = static_cast<long>(x) - rootX;
    long wy = static_cast<long>(y) - rootY;
    if (wx < 0 || wx >= Tk_Width(tkwin) || wy < 0 || wy >= Tk_Height(tkwin)) {
        return TCL_OK;
    }
    // Inside the window a miss gives the first or last item, so dragging over empty space still
    // finds one.
    ListViewItem *itemPtr = NearestItem(viewPtr, static_cast<int>(wx),
                                        static_cast<int>(wy), true);
    if (itemPtr != nullptr) {
        Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    }
    return TCL_OK;
}

int NextOp(ListView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    if (GetItemFromObj(nullptr, viewPtr, objv[2], &itemPtr) == TCL_OK &&
        itemPtr != nullptr) {
        // Serves "next" and "previous", told apart by the first letter of the operation word,
        // which an abbreviation keeps.
        itemPtr = (Tcl_GetString(objv[1])[0] == 'n') ? NextEnabled(itemPtr)
                                                     : PrevEnabled(itemPtr);
    } else {
        itemPtr = nullptr;
    }
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    return TCL_OK;
}

int ScanOp(ListView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    bool mark;
    if (KezComboGetScanWord(interp, objv[2], &mark) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y;
    Tk_Window tkwin = viewPtr->tkwin;
    if (Kez_GetPixelsFromObj(interp, tkwin, objv[3], KEZ_PIXELS_ANY, &x) !=
            TCL_OK ||
        Kez_GetPixelsFromObj(interp, tkwin, objv[4], KEZ_PIXELS_ANY, &y) !=
            TCL_OK) {
        return TCL_ERROR;
    }
    // Mark and drag work as a pair: the mark records the point and the offsets, and each drag
    // computes from these alone.
    if (mark) {
        // The fields are shorts, so a point far outside is cut instead of wrapped.
        viewPtr->scanX = static_cast<short>(std::clamp(x, SHRT_MIN, SHRT_MAX));
        viewPtr->scanY = static_cast<short>(std::clamp(y, SHRT_MIN, SHRT_MAX));
        viewPtr->scanXOffset = viewPtr->xOffset;
        viewPtr->scanYOffset = viewPtr->yOffset;
        return TCL_OK;
    }
    // The view moves ten times as far as the pointer, and against it. With a mark at x = 100 and
    // an offset of 40, dragging to 95 gives 40 + 10 * 5 = 90.
    long long dx = viewPtr->scanXOffset +
                   10LL * (static_cast<long long>(viewPtr->scanX) - x);
    long long dy = viewPtr->scanYOffset +
                   10LL * (static_cast<long long>(viewPtr->scanY) - y);
    // The upper limit comes before the lower one below: when the list is smaller than the view the
    // limit is negative, and the later max brings the offset to 0.
    dx = std::min<long long>(dx, viewPtr->worldWidth - ViewWidth(viewPtr));
    dy = std::min<long long>(dy, viewPtr->worldHeight - ViewHeight(viewPtr));
    viewPtr->xOffset = ClampInt(std::max<long long>(dx, 0));
    viewPtr->yOffset = ClampInt(std::max<long long>(dy, 0));
    viewPtr->flags |= LV_SCROLL;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int SeeOp(ListView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    if (GetItemFromObj(interp, viewPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr == nullptr) {
        return TCL_OK;
    }
    int vw = ViewWidth(viewPtr), vh = ViewHeight(viewPtr);
    long x = viewPtr->xOffset, y = viewPtr->yOffset;
    // An item wider than the maximum counts only with its first part, so the view does not run to
    // the end of a long text.
    long w = std::min<long>(itemPtr->width, viewPtr->maxWidth);
    // Scrolls as little as needed: an item before the view is put at its start, one beyond it at
    // its end, and one inside moves nothing.
    if (itemPtr->worldX < x) {
        x = itemPtr->worldX;
    } else if (itemPtr->worldX + w > x + vw) {
        x = itemPtr->worldX + w - vw;
    }
    if (itemPtr->worldY < y) {
        y = itemPtr->worldY;
    } else if (itemPtr->worldY + static_cast<long>(itemPtr->height) > y + vh) {
        // In a view 100 high with an offset of 0, an item at 190 with a height of 20 gives 190 +
        // 20 - 100 = 110, so its lower edge is just visible.
        y = itemPtr->worldY + static_cast<long>(itemPtr->height) - vh;
    }
    if (x != viewPtr->xOffset || y != viewPtr->yOffset) {
        viewPtr->xOffset = ClampInt(x);
        viewPtr->yOffset = ClampInt(y);
        viewPtr->flags |= LV_SCROLL;
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

//
// Selection operations.
//

// After the selection changed: PRIMARY is claimed when exported, the
// widget redrawn and the select command scheduled.
void SelectionChanged(ListView *viewPtr, bool claim)
{
    // The variables' traces, run while the selection was made, may have destroyed the window.
    if (IsDead(viewPtr)) {
        return;
    }
    if (claim && (viewPtr->flags & LV_EXPORT)) {
        // Claiming registers LostSelection, which clears the selection when another client takes
        // PRIMARY later.
        Tk_OwnSelection(viewPtr->tkwin, XA_PRIMARY, LostSelection, viewPtr);
    }
    EventuallyRedraw(viewPtr);
    ScheduleSelectCmd(viewPtr);
}

int SelectionAnchorOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    // Without a name the anchor is reported and nothing changes.
    if (objc == 3) {
        Tcl_SetObjResult(interp, KezComboIndexObj(viewPtr->selAnchorPtr));
        return TCL_OK;
    }
    ListViewItem *itemPtr;
    if (GetItemFromObj(interp, viewPtr, objv[3], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    viewPtr->selAnchorPtr = itemPtr;
    // The mark belongs to the former anchor, so the next "selection mark" is not taken for a
    // repetition.
    viewPtr->selMarkPtr = nullptr;
    EventuallyRedraw(viewPtr);
    Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    return TCL_OK;
}

int SelectionClearallOp(ListView *viewPtr, Tcl_Interp *, int,
                        Tcl_Obj *const *)
{
    // Chain and table are emptied together; the table must be set up again after its deletion.
    Kez_Chain_Reset(&viewPtr->selection);
    Kez_DeleteHashTable(&viewPtr->selectTable);
    Kez_InitHashTable(&viewPtr->selectTable, KEZ_ONE_WORD_KEYS);
    // An empty selection has nothing to offer, so PRIMARY is not claimed.
    SelectionChanged(viewPtr, false);
    return TCL_OK;
}

int SelectionIncludesOp(ListView *viewPtr, Tcl_Interp *interp, int,
                        Tcl_Obj *const *objv)
{
    ListViewItem *itemPtr;
    if (GetItemFromObj(interp, viewPtr, objv[3], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // A name for no item is answered with false.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
        itemPtr != nullptr && IsSelected(viewPtr, itemPtr)));
    return TCL_OK;
}

int SelectionMarkOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    if (objc == 3) {
        Tcl_SetObjResult(interp, KezComboIndexObj(viewPtr->selMarkPtr));
        return TCL_OK;
    }
    ListViewItem *itemPtr;
    if (GetItemFromObj(interp, viewPtr, objv[3], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    ListViewItem *anchorPtr = viewPtr->selAnchorPtr;
    // Nothing to extend without an anchor, and a mark that did not move is answered with -1, which
    // spares the work when a drag stays on one item.
    if (itemPtr == nullptr || anchorPtr == nullptr ||
        itemPtr == viewPtr->selMarkPtr) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(-1));
        return TCL_OK;
    }
    // The items selected after the anchor go, newest first.
    while (viewPtr->selection.tail != nullptr) {
        ListViewItem *lastPtr = ItemOf(viewPtr->selection.tail);
        if (lastPtr == anchorPtr) {
            break;
        }
        // Removing the tail makes the item selected before it the new tail, so the loop ends at
        // the anchor. If the anchor is not selected, the whole selection goes.
        Deselect(viewPtr, lastPtr);
    }
    viewPtr->flags = (viewPtr->flags & ~LV_SELECT_MASK) | LV_SELECT_SET;
    // Kept allocated over the traces, as the item becomes the mark afterwards if it is still
    // there.
    Tcl_Preserve(itemPtr);
    int result = ApplySelection(interp, viewPtr,
                                RangeItems(anchorPtr, itemPtr));
    // Cleared on success and failure alike, before the return below.
    viewPtr->flags &= ~LV_SELECT_MASK;
    bool gone = IsGone(itemPtr);
    Tcl_Release(itemPtr);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    // A deleted item must not be stored: DestroyItem has already cleared the pointers to it and
    // would not be called again.
    if (!gone) {
        viewPtr->selMarkPtr = itemPtr;
    }
    // PRIMARY is not claimed here; that is left to the set operations.
    SelectionChanged(viewPtr, false);
    Tcl_SetObjResult(interp, KezComboIndexObj(gone ? nullptr : itemPtr));
    return TCL_OK;
}

int SelectionPresentOp(ListView *viewPtr, Tcl_Interp *interp, int,
                       Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp,
                     Tcl_NewBooleanObj(viewPtr->selection.numLinks > 0));
    return TCL_OK;
}

// "selection set", "clear" and "toggle", told apart by the first letter
// of the operation word.
int SelectionSetOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    // Ranges are walked by index and names may be points, so a pending layout is done before
    // either is used.
    UpdateLayout(viewPtr);
    unsigned int op;
    switch (Tcl_GetString(objv[2])[0]) {
    case 'c': op = LV_SELECT_CLEAR; break;
    case 't': op = LV_SELECT_TOGGLE; break;
    default: op = LV_SELECT_SET; break;
    }
    ItemList items;
    // One name may stand for several items, such as a tag, and is applied to all of them, disabled
    // ones included. Two names give a range, where disabled items are left out.
    if (objc == 4) {
        if (GetItemIterator(interp, viewPtr, objv[3], items) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        ListViewItem *firstPtr, *lastPtr;
        if (GetItemFromObj(interp, viewPtr, objv[3], &firstPtr) != TCL_OK ||
            GetItemFromObj(interp, viewPtr, objv[4], &lastPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (firstPtr == nullptr || lastPtr == nullptr) {
            return TCL_OK;
        }
        // RangeItems goes at least one item past its start, so a range of a single item is made
        // here.
        if (firstPtr == lastPtr) {
            items.push_back(firstPtr);
        } else {
            items = RangeItems(firstPtr, lastPtr);
        }
        // The first range after the anchor was lost sets it, so a later "selection mark" has
        // something to extend from.
        if (viewPtr->selAnchorPtr == nullptr) {
            viewPtr->selAnchorPtr = firstPtr;
        }
    }
    viewPtr->flags = (viewPtr->flags & ~LV_SELECT_MASK) | op;
    int result = ApplySelection(interp, viewPtr, items);
    viewPtr->flags &= ~LV_SELECT_MASK;
    // Called even after a failure, as part of the items may have been selected by then.
    SelectionChanged(viewPtr, true);
    return result;
}

// Sorted by name. "clear" needs all five letters because "clearall" begins with them, and both
// names of a shared procedure are told apart by their first letter.
const Kez_OpSpec selectionOps[] = {
    {"anchor", 1, reinterpret_cast<Kez_Op>(SelectionAnchorOp), 3, 4,
     "?itemName?"},
    {"clear", 5, reinterpret_cast<Kez_Op>(SelectionSetOp), 4, 5,
     "firstItem ?lastItem?"},
    {"clearall", 6, reinterpret_cast<Kez_Op>(SelectionClearallOp), 3, 3, ""},
    {"includes", 1, reinterpret_cast<Kez_Op>(SelectionIncludesOp), 4, 4,
     "itemName"},
    {"mark", 1, reinterpret_cast<Kez_Op>(SelectionMarkOp), 3, 4,
     "?itemName?"},
    {"present", 1, reinterpret_cast<Kez_Op>(SelectionPresentOp), 3, 3, ""},
    {"set", 1, reinterpret_cast<Kez_Op>(SelectionSetOp), 4, 5,
     "firstItem ?lastItem?"},
    {"toggle", 1, reinterpret_cast<Kez_Op>(SelectionSetOp), 4, 5,
     "firstItem ?lastItem?"},
};

int SelectionOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // The lookup reports unknown words and wrong argument counts itself and gives null.
    auto *proc = reinterpret_cast<ListViewOp *>(Kez_GetOpFromObj(
        interp, static_cast<int>(std::size(selectionOps)), selectionOps, 2,
        objc, objv, KEZ_OP_BINARY_SEARCH));
    return (proc != nullptr) ? proc(viewPtr, interp, objc, objv) : TCL_ERROR;
}

int SizeOp(ListView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    // Read from the chain's own count, so it costs nothing even for a long list.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(viewPtr->items.numLinks));
    return TCL_OK;
}

//
// Sort operations.
//

int SortCgetOp(ListView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    // The sort settings have a table of their own over the same widget record, so "cget" of the
    // widget does not know them.
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, sortSpecs,
                                     reinterpret_cast<char *>(viewPtr),
                                     objv[3], 0);
}

int SetSortOptions(ListView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    unsigned int oldBy = viewPtr->flags & LV_SORT_BY_MASK;
    // Copied as a string, since setting the option may release the object it came from.
    std::string oldCmd = (viewPtr->sortCmdObjPtr != nullptr)
                             ? Tcl_GetString(viewPtr->sortCmdObjPtr)
                             : "";
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, sortSpecs, objc,
                                   objv, reinterpret_cast<char *>(viewPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *newCmd = (viewPtr->sortCmdObjPtr != nullptr)
                             ? Tcl_GetString(viewPtr->sortCmdObjPtr)
                             : "";
    // Another key or another command makes the present order meaningless. The commands are
    // compared by content, so giving the same one again changes nothing.
    if ((viewPtr->flags & LV_SORT_BY_MASK) != oldBy || oldCmd != newCmd) {
        viewPtr->flags &= ~LV_SORTED;
    }
    return TCL_OK;
}

int SortConfigureOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, sortSpecs,
                                        reinterpret_cast<char *>(viewPtr),
                                        (objc == 4) ? objv[3] : nullptr, 0);
    }
    if (SetSortOptions(viewPtr, interp, objc - 3, objv + 3) != TCL_OK) {
        return TCL_ERROR;
    }
    // With automatic sorting on, new settings apply at once; otherwise they wait for "sort once".
    if (viewPtr->flags & LV_SORT_AUTO) {
        viewPtr->flags |= LV_SORT_PENDING;
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int SortOnceOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    if (objc > 3 &&
        SetSortOptions(viewPtr, interp, objc - 3, objv + 3) != TCL_OK) {
        return TCL_ERROR;
    }
    // Marked whether or not automatic sorting is on. The sort itself runs in the next redraw, not
    // before this operation returns.
    viewPtr->flags |= LV_SORT_PENDING;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// Sorted by name; "cget" and "configure" need two letters to be told apart.
const Kez_OpSpec sortOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(SortCgetOp), 4, 4, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(SortConfigureOp), 3, 0,
     "?option value?..."},
    {"once", 1, reinterpret_cast<Kez_Op>(SortOnceOp), 3, 0,
     "?option value?"},
};

int SortOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<ListViewOp *>(Kez_GetOpFromObj(
        interp, static_cast<int>(std::size(sortOps)), sortOps, 2, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    return (proc != nullptr) ? proc(viewPtr, interp, objc, objv) : TCL_ERROR;
}

//
// Style operations.
//

void StyleChanged(ListView *viewPtr, ListViewStyle *stylePtr)
{
    // The configuration may have brought new backgrounds into the style.
    WatchBackgrounds(viewPtr, stylePtr);
    // Items of the style are measured again with its new font or border.
    if (Kez_ConfigModified(styleSpecs, "-font", "-borderwidth", "-bd",
                           nullptr)) {
        for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr;
             l = l->next) {
            // Only the items of this style are marked, so a change to a rarely used style does not
            // measure the whole list.
            if (ItemStyle(ItemOf(l)) == stylePtr) {
                ItemOf(l)->flags |= ITEM_GEOMETRY;
            }
        }
    }
    // Set for any option, as the items have to be placed again if some were measured anew.
    viewPtr->flags |= LV_LAYOUT | LV_SCROLL;
    EventuallyRedraw(viewPtr);
}

int StyleCgetOp(ListView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    ListViewStyle *stylePtr =
        FindStyle(interp, viewPtr, Tcl_GetString(objv[3]));
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, styleSpecs,
                                     reinterpret_cast<char *>(stylePtr),
                                     objv[4], 0);
}

int StyleConfigureOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    ListViewStyle *stylePtr =
        FindStyle(interp, viewPtr, Tcl_GetString(objv[3]));
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    char *record = reinterpret_cast<char *>(stylePtr);
    if (objc <= 5) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, styleSpecs,
                                        record,
                                        (objc == 5) ? objv[4] : nullptr, 0);
    }
    int result = Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin,
                                            styleSpecs, objc - 4, objv + 4,
                                            record, KEZ_OPT_OBJV_ONLY);
    // Called whatever the result, since options given before a failing one may have been set.
    StyleChanged(viewPtr, stylePtr);
    return result;
}

int StyleCreateOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    const char *name = Tcl_GetString(objv[3]);
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&viewPtr->styleTable, name, &isNew);
    // The entry found belongs to the existing style, which is left as it is.
    if (!isNew) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "listview style \"%s\" already exists.", name));
        return TCL_ERROR;
    }
    // Zeroed, so its count is 0: the style can be deleted until an item uses it.
    auto *stylePtr = static_cast<ListViewStyle *>(
        Kez_AssertCalloc(1, sizeof(ListViewStyle)));
    // The key stored in the table, not the argument's string, which may go after the command.
    stylePtr->name = Kez_GetHashKey(&viewPtr->styleTable, hPtr);
    stylePtr->hashPtr = hPtr;
    stylePtr->viewPtr = viewPtr;
    stylePtr->relief = stylePtr->selectRelief = TK_RELIEF_FLAT;
    stylePtr->activeRelief = TK_RELIEF_RAISED;
    Kez_SetHashValue(hPtr, stylePtr);
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, styleSpecs,
                                   objc - 4, objv + 4,
                                   reinterpret_cast<char *>(stylePtr),
                                   0) != TCL_OK) {
        // Also removes the hash entry, so the name can be tried again.
        DestroyStyle(stylePtr);
        return TCL_ERROR;
    }
    // No redraw is needed, as no item can use the style yet.
    WatchBackgrounds(viewPtr, stylePtr);
    return TCL_OK;
}

int StyleDeleteOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    if (objc < 4) {
        return TCL_OK;
    }
    ListViewStyle *stylePtr =
        FindStyle(interp, viewPtr, Tcl_GetString(objv[3]));
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    // The items would be left with a pointer to freed memory. The default style's fixed count of 1
    // makes it fail here too.
    if (stylePtr->refCount > 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't destroy listview style \"%s\": style in use.",
            stylePtr->name));
        return TCL_ERROR;
    }
    DestroyStyle(stylePtr);
    return TCL_OK;
}

int StyleNamesOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    return KezComboStyleNames<ListViewStyle>(interp, &viewPtr->styleTable, objc, objv);
}

// Sorted by name for the binary search, with the shortest accepted abbreviation as the second
// column.
const Kez_OpSpec styleOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(StyleCgetOp), 5, 5,
     "styleName option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(StyleConfigureOp), 4, 0,
     "styleName ?option value ...?"},
    {"create", 2, reinterpret_cast<Kez_Op>(StyleCreateOp), 4, 0,
     "styleName ?option value ...?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(StyleDeleteOp), 3, 0,
     "?styleName ...?"},
    {"names", 1, reinterpret_cast<Kez_Op>(StyleNamesOp), 3, 0,
     "?pattern ...?"},
};

int StyleOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<ListViewOp *>(Kez_GetOpFromObj(
        interp, static_cast<int>(std::size(styleOps)), styleOps, 2, objc,
        objv, KEZ_OP_BINARY_SEARCH));
    return (proc != nullptr) ? proc(viewPtr, interp, objc, objv) : TCL_ERROR;
}

//
// Data table operations.
//

int TableAttachOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    Kez_Table *table;
    // Opened before the old table is let go, so a wrong name leaves the widget attached as before.
    if (kez_table_open(interp, Tcl_GetString(objv[3]), &table) != TCL_OK) {
        return TCL_ERROR;
    }
    DetachTable(viewPtr);
    viewPtr->table = table;
    // Asks to be told when the table is destroyed, so the widget detaches itself instead of
    // keeping a stale pointer.
    kez_table_follow(table, TableDestroyedProc, viewPtr);
    viewPtr->rowNotifier = kez_table_create_row_notifier(
        interp, table, nullptr, TABLE_NOTIFY_ALL_EVENTS, TableNotifyProc,
        nullptr, viewPtr);
    // Must follow the assignment of viewPtr->table, as ObjToColumn looks the columns up there.
    // Columns not named stay unbound, since DetachTable cleared the bindings.
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, columnSpecs,
                                   objc - 4, objv + 4,
                                   reinterpret_cast<char *>(viewPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // Done at once instead of in the next redraw, so that a bad icon cell can be reported to the
    // caller.
    int result = RebuildTableItems(interp, viewPtr);
    ItemsChanged(viewPtr);
    return result;
}

int TableUnattachOp(ListView *viewPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    // Without a table this does nothing, so the operation can be repeated.
    DetachTable(viewPtr);
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

const Kez_OpSpec tableOps[] = {
    {"attach", 1, reinterpret_cast<Kez_Op>(TableAttachOp), 4, 0,
     "tableName ?option value?"},
    {"unattach", 1, reinterpret_cast<Kez_Op>(TableUnattachOp), 3, 3, ""},
};

int TableOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<ListViewOp *>(Kez_GetOpFromObj(
        interp, static_cast<int>(std::size(tableOps)), tableOps, 2, objc,
        objv, KEZ_OP_BINARY_SEARCH));
    return (proc != nullptr) ? proc(viewPtr, interp, objc, objv) : TCL_ERROR;
}

//
// Tag operations.
//

// A tag argument may not read as an integer: names of that form are
// item positions.
int CheckTag(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    long dummy;
    // Parsed without an interpreter, because a failure to read a number is the wanted outcome:
    // "12" is refused and "x12" accepted.
    if (Kez_GetLongFromObj(nullptr, objPtr, &dummy) == TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad tag \"%s\": can't be a number.", Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// "all" stands for each item without being stored, so it can be neither added nor deleted. VERB
// completes the message.
int ReservedTag(Tcl_Interp *interp, Tcl_Obj *objPtr, const char *verb)
{
    if (strcmp(Tcl_GetString(objPtr), "all") == 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't %s reserved tag \"%s\"", verb, Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int TagAddOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (ReservedTag(interp, objv[3], "add") != TCL_OK ||
        CheckTag(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *tag = Tcl_GetString(objv[3]);
    // Without items the tag is created empty, so that it exists before anything carries it.
    if (objc == 4) {
        Kez_Tags_AddTag(&viewPtr->tags, tag);
        return TCL_OK;
    }
    for (int i = 4; i < objc; i++) {
        // Items tagged by earlier names keep the tag if a later name fails.
        ItemList list;
        if (GetItemIterator(interp, viewPtr, objv[i], list) != TCL_OK) {
            return TCL_ERROR;
        }
        for (ListViewItem *itemPtr : list) {
            Kez_Tags_AddItemToTag(&viewPtr->tags, tag, itemPtr);
            // Without this bit the item would be destroyed without leaving the tag.
            itemPtr->flags |= ITEM_TAGGED;
        }
    }
    return TCL_OK;
}

int TagDeleteOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    if (ReservedTag(interp, objv[3], "delete") != TCL_OK ||
        CheckTag(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *tag = Tcl_GetString(objv[3]);
    for (int i = 4; i < objc; i++) {
        ItemList list;
        if (GetItemIterator(interp, viewPtr, objv[i], list) != TCL_OK) {
            return TCL_ERROR;
        }
        for (ListViewItem *itemPtr : list) {
            // ITEM_TAGGED stays set, as the item may be in other tags; the bit says only that
            // clearing may be needed.
            Kez_Tags_RemoveItemFromTag(&viewPtr->tags, tag, itemPtr);
        }
    }
    return TCL_OK;
}

int TagExistsOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    ItemList list;
    if (GetItemIterator(interp, viewPtr, objv[3], list) != TCL_OK) {
        return TCL_ERROR;
    }
    bool found = false;
    for (ListViewItem *itemPtr : list) {
        // True as soon as one of the items has one of the tags. "all" matches without a lookup,
        // and with no tag given the answer is false.
        for (int i = 4; i < objc && !found; i++) {
            const char *tag = Tcl_GetString(objv[i]);
            found = strcmp(tag, "all") == 0 ||
                    Kez_Tags_ItemHasTag(&viewPtr->tags, itemPtr, tag);
        }
        if (found) {
            break;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
    return TCL_OK;
}

int TagForgetOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // Removes whole tags, not items from them. Those before a refused name are gone already.
    for (int i = 3; i < objc; i++) {
        if (CheckTag(interp, objv[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        Kez_Tags_ForgetTag(&viewPtr->tags, Tcl_GetString(objv[i]));
    }
    return TCL_OK;
}

int TagGetOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    ItemList list;
    if (GetItemIterator(interp, viewPtr, objv[3], list) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (ListViewItem *itemPtr : list) {
        // Without patterns each item's tags are listed in full, followed by "all".
        if (objc == 4) {
            Kez_Tags_AppendTagsToObj(&viewPtr->tags, itemPtr, listObjPtr);
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                     Tcl_NewStringObj("all", 3));
            continue;
        }
        for (int i = 4; i < objc; i++) {
            // The pattern is matched against the word "all", so "a*" finds it too. The loop stops
            // at the first match, so it is added once per item.
            if (Tcl_StringMatch("all", Tcl_GetString(objv[i]))) {
                Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                         Tcl_NewStringObj("all", 3));
                break;
            }
        }
        Kez_Chain tagChain;
        Kez_Chain_Init(&tagChain);
        // "all" is not stored with the item's tags, which is why it is handled separately above.
        Kez_Tags_AppendTagsToChain(&viewPtr->tags, itemPtr, &tagChain);
        for (int i = 4; i < objc; i++) {
            const char *pattern = Tcl_GetString(objv[i]);
            for (Kez_ChainLink *l = tagChain.head; l != nullptr; l = l->next) {
                const char *tag = static_cast<const char *>(l->clientData);
                if (Tcl_StringMatch(tag, pattern)) {
                    Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                             Tcl_NewStringObj(tag, -1));
                }
            }
        }
        Kez_Chain_Reset(&tagChain);
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagIndicesOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    // Remembers which items were reported, as one item may carry several of the tags asked for.
    Kez_HashTable found;
    Kez_InitHashTable(&found, KEZ_ONE_WORD_KEYS);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    auto add = [&](ListViewItem *itemPtr) {
        int isNew;
        Kez_CreateHashEntry(&found, itemPtr, &isNew);
        if (isNew) {
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 KezComboIndexObj(itemPtr));
        }
    };
    for (int i = 3; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        if (strcmp(tag, "all") == 0) {
            // Every item carries "all".
            for (Kez_ChainLink *l = viewPtr->items.head; l != nullptr;
                 l = l->next) {
                add(ItemOf(l));
            }
            // The whole list has been added, so further tags could contribute nothing new.
            break;
        }
        Kez_Chain *chainPtr = Kez_Tags_GetItemList(&viewPtr->tags, tag);
        // An unknown tag adds nothing and is no error.
        if (chainPtr == nullptr) {
            continue;
        }
        for (Kez_ChainLink *l = chainPtr->head; l != nullptr; l = l->next) {
            add(static_cast<ListViewItem *>(l->clientData));
        }
    }
    Kez_DeleteHashTable(&found);
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagNamesOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, listObjPtr, Tcl_NewStringObj("all", 3));
    // Without item names the widget's tags are listed, with "all" in front of them.
    if (objc == 3) {
        Kez_Tags_AppendAllTagsToObj(&viewPtr->tags, listObjPtr);
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    // Keeps a tag shared by several items from being listed again.
    Kez_HashTable seen;
    Kez_InitHashTable(&seen, KEZ_STRING_KEYS);
    int result = TCL_OK;
    for (int i = 3; i < objc && result == TCL_OK; i++) {
        ItemList list;
        if (GetItemIterator(interp, viewPtr, objv[i], list) != TCL_OK) {
            result = TCL_ERROR;
            break;
        }
        for (ListViewItem *itemPtr : list) {
            Kez_Chain tagChain;
            Kez_Chain_Init(&tagChain);
            Kez_Tags_AppendTagsToChain(&viewPtr->tags, itemPtr, &tagChain);
            for (Kez_ChainLink *l = tagChain.head; l != nullptr;
                 l = l->next) {
                const char *tag = static_cast<const char *>(l->clientData);
                int isNew;
                Kez_CreateHashEntry(&seen, tag, &isNew);
                if (isNew) {
                    Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                             Tcl_NewStringObj(tag, -1));
                }
            }
            Kez_Chain_Reset(&tagChain);
        }
    }
    Kez_DeleteHashTable(&seen);
    // Leaving through here instead of from inside the loop gives the hash table and the unused
    // list back first.
    if (result != TCL_OK) {
        Tcl_DecrRefCount(listObjPtr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagSetOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    ItemList list;
    if (GetItemIterator(interp, viewPtr, objv[3], list) != TCL_OK) {
        return TCL_ERROR;
    }
    // Tags are checked one at a time, so those before a refused one have been added already.
    for (int i = 4; i < objc; i++) {
        if (ReservedTag(interp, objv[i], "add") != TCL_OK ||
            CheckTag(interp, objv[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        const char *tag = Tcl_GetString(objv[i]);
        for (ListViewItem *itemPtr : list) {
            Kez_Tags_AddItemToTag(&viewPtr->tags, tag, itemPtr);
            // Needed for the same reason as in ObjToTags: it makes the destruction of the item
            // clear its tags.
            itemPtr->flags |= ITEM_TAGGED;
        }
    }
    return TCL_OK;
}

int TagUnsetOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    ItemList list;
    if (GetItemIterator(interp, viewPtr, objv[3], list) != TCL_OK) {
        return TCL_ERROR;
    }
    // No check of the names is made: removing an item from a tag it does not have is simply asked
    // for.
    for (int i = 4; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        for (ListViewItem *itemPtr : list) {
            Kez_Tags_RemoveItemFromTag(&viewPtr->tags, tag, itemPtr);
        }
    }
    return TCL_OK;
}

// Sorted by name; the operations begin with different letters, so one letter is enough for each.
const Kez_OpSpec tagOps[] = {
    {"add", 1, reinterpret_cast<Kez_Op>(TagAddOp), 4, 0,
     "?itemName? ?option value ...?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(TagDeleteOp), 4, 0,
     "?itemName ...?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(TagExistsOp), 4, 0,
     "itemName ?tag ...?"},
    {"forget", 1, reinterpret_cast<Kez_Op>(TagForgetOp), 3, 0, "?tag...?"},
    {"get", 1, reinterpret_cast<Kez_Op>(TagGetOp), 4, 0,
     "itemName ?pattern ...?"},
    {"indices", 1, reinterpret_cast<Kez_Op>(TagIndicesOp), 3, 0,
     "?tag...?"},
    {"names", 1, reinterpret_cast<Kez_Op>(TagNamesOp), 3, 0,
     "?itemName ...?"},
    {"set", 1, reinterpret_cast<Kez_Op>(TagSetOp), 4, 0,
     "itemName ?tag ...?"},
    {"unset", 1, reinterpret_cast<Kez_Op>(TagUnsetOp), 4, 0,
     "itemName ?tag ...?"},
};

int TagOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<ListViewOp *>(Kez_GetOpFromObj(
        interp, static_cast<int>(std::size(tagOps)), tagOps, 2, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    return (proc != nullptr) ? proc(viewPtr, interp, objc, objv) : TCL_ERROR;
}

//
// Positions and scrolling.
//

int PositionOp(ListView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    // The operation is "xposition" or "yposition", and the shortest form accepted keeps the first
    // letter.
    bool isX = Tcl_GetString(objv[1])[0] == 'x';
    ListViewItem *itemPtr;
    if (GetItemFromObj(interp, viewPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            isX ? "can't get x-position of item: no item \"%s\""
                : "can't get y-position of item: such index \"%s\"",
            Tcl_GetString(objv[2])));
        return TCL_ERROR;
    }
    // Relative to the start of the view, without the inset, so it is negative for an item scrolled
    // out before the view.
    long v = isX ? static_cast<long>(itemPtr->worldX) - viewPtr->xOffset
                 : static_cast<long>(itemPtr->worldY) - viewPtr->yOffset;
    Tcl_SetObjResult(interp, Tcl_NewLongObj(v));
    return TCL_OK;
}

int ViewOp(ListView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    bool isX = Tcl_GetString(objv[1])[0] == 'x';
    // The shared code needs the present world size to limit the new offset or to report the
    // visible fraction.
    UpdateLayout(viewPtr);
    if (KezComboListView(interp, objc, objv,
                         isX ? &viewPtr->xOffset : &viewPtr->yOffset,
                         isX ? ViewWidth(viewPtr) : ViewHeight(viewPtr),
                         isX ? viewPtr->worldWidth : viewPtr->worldHeight,
                         isX ? viewPtr->xScrollUnits
                             : viewPtr->yScrollUnits) != TCL_OK) {
        return TCL_ERROR;
    }
    // With just the operation word the view is reported and nothing has moved.
    if (objc > 2) {
        viewPtr->flags |= LV_SCROLL;
        EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

// Sorted by name: the lookup is a binary search.
const Kez_OpSpec listViewOps[] = {
    {"activate", 2, reinterpret_cast<Kez_Op>(ActivateOp), 3, 3, "itemName"},
    {"add", 2, reinterpret_cast<Kez_Op>(AddOp), 2, 0, "?option value ...?"},
    {"bbox", 1, reinterpret_cast<Kez_Op>(BboxOp), 3, 3, "itemName"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 3, 3, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 2, 0,
     "?option value?..."},
    {"curselection", 2, reinterpret_cast<Kez_Op>(CurselectionOp), 2, 2, ""},
    {"deactivate", 3, reinterpret_cast<Kez_Op>(DeactivateOp), 2, 2, ""},
    {"delete", 3, reinterpret_cast<Kez_Op>(DeleteOp), 2, 0, "itemName ..."},
    {"exists", 1, reinterpret_cast<Kez_Op>(ExistsOp), 3, 3, "itemName"},
    {"find", 2, reinterpret_cast<Kez_Op>(FindOp), 3, 0, "string ?switches?"},
    {"focus", 2, reinterpret_cast<Kez_Op>(FocusOp), 3, 3, "itemName"},
    {"index", 3, reinterpret_cast<Kez_Op>(IndexOp), 3, 3, "itemName"},
    {"insert", 3, reinterpret_cast<Kez_Op>(InsertOp), 4, 0,
     "after|at|before index ?option value?"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(InvokeOp), 3, 3, "itemName"},
    {"item", 2, reinterpret_cast<Kez_Op>(ItemOp), 2, 0, "oper args"},
    {"listadd", 1, reinterpret_cast<Kez_Op>(ListAddOp), 3, 0,
     "itemsList ?option value?"},
    {"names", 2, reinterpret_cast<Kez_Op>(NamesOp), 2, 0, "?pattern...?"},
    {"nearest", 3, reinterpret_cast<Kez_Op>(NearestOp), 4, 4, "x y"},
    {"next", 3, reinterpret_cast<Kez_Op>(NextOp), 3, 3, "itemName"},
    {"previous", 1, reinterpret_cast<Kez_Op>(NextOp), 3, 3, "itemName"},
    {"scan", 2, reinterpret_cast<Kez_Op>(ScanOp), 5, 5, "dragto|mark x y"},
    {"see", 3, reinterpret_cast<Kez_Op>(SeeOp), 3, 3, "itemName"},
    {"selection", 3, reinterpret_cast<Kez_Op>(SelectionOp), 2, 0,
     "op ?args?"},
    {"size", 2, reinterpret_cast<Kez_Op>(SizeOp), 2, 2, ""},
    {"sort", 2, reinterpret_cast<Kez_Op>(SortOp), 2, 0, "op ?args...?"},
    {"style", 2, reinterpret_cast<Kez_Op>(StyleOp), 2, 0, "op ?args...?"},
    {"table", 3, reinterpret_cast<Kez_Op>(TableOp), 2, 0, "op ?args...?"},
    {"tag", 3, reinterpret_cast<Kez_Op>(TagOp), 2, 0, "op ?args...?"},
    {"xposition", 2, reinterpret_cast<Kez_Op>(PositionOp), 3, 3, "itemName"},
    {"xview", 2, reinterpret_cast<Kez_Op>(ViewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
    {"yposition", 2, reinterpret_cast<Kez_Op>(PositionOp), 3, 3, "itemName"},
    {"yview", 2, reinterpret_cast<Kez_Op>(ViewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
};

// Bound to the widget's command. The shared dispatcher looks the word up in listViewOps and uses
// GoneError when an operation's script destroyed the widget.
int ListViewInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
{
    return Widget::Dispatch(static_cast<ListView *>(clientData), interp,
                            static_cast<int>(std::size(listViewOps)),
                            listViewOps, objc, objv, GoneError);
}

} // namespace

// Registers listview in ::kez.
extern "C" int Kez_ListViewInitProc(Tcl_Interp *interp)
{
    // Static, so the record stays valid for as long as the command may use it.
    static Kez_CmdSpec cmdSpec = {"listview", ListViewCmd, nullptr, nullptr};
    return Kez_InitCmds(interp, "::kez", &cmdSpec, 1);
}
