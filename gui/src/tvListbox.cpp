// tvListbox.cpp --
//
// The framework listbox Talvenor::listbox: Tk's listbox model (a list of
// text elements, a selection by index, an anchor and an active element, the
// PRIMARY selection) with per-element colours, icons, indents and data, a
// horizontal orientation flowing elements into columns, and scrolling by
// pixels.  Options go through Tk's own option system.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tk.h>
#include "tkInt.h"

#include "tvGui.h"

namespace {

// Implements a scrolling list widget as a Tcl command: TvListboxObjCmd builds the widget record,
// and TvListboxWidgetObjCmd hands subcommands to ListboxOps. Operations change the list, two hash
// tables keyed by element index and the pixel offsets, then mark the geometry stale and ask for a
// redraw. TvListboxComputeGeometry turns font, images and texts into line height and column edges;
// look-ups such as TvNearestListboxElement bring these up to date first. Painting waits for idle
// time in TvDisplayListbox, which reports the view to the scroll commands before it draws.
// Destruction starts at DestroyNotify, and the record is freed once nobody preserves it.
enum { STATE_DISABLED = 0, STATE_NORMAL = 1 };
enum { ACTIVE_STYLE_DOTBOX = 0, ACTIVE_STYLE_NONE = 1, ACTIVE_STYLE_UNDERLINE = 2 };
enum { ORIENT_VERTICAL = 0, ORIENT_HORIZONTAL = 1 };

// Bits of Listbox::flags. The two PENDING bits mirror idle handlers, so that a handler is queued
// once and can be cancelled on destruction; the two UPDATE bits ask the next redraw to call the
// matching scroll command.
enum {
    REDRAW_PENDING = 1 << 0,
    UPDATE_V_SCROLLBAR = 1 << 1,
    UPDATE_H_SCROLLBAR = 1 << 2,
    GOT_FOCUS = 1 << 3,
    GEOMETRY_IS_STALE = 1 << 4,
    LISTBOX_DELETED = 1 << 5,
    // A recomputation of the geometry is scheduled for idle time: a burst
    // of inserts measures the elements once, not once per element.
    GEOMETRY_PENDING = 1 << 6,
};

// Columns kept inline before an array is allocated.
constexpr int inlineColumns = 10;

// Option tables shared by the listboxes of one interpreter, kept as its associated data under
// optionTablesKey and made by the first listbox created there.
struct ListboxOptionTables {
    Tk_OptionTable listboxOptionTable;
    Tk_OptionTable itemAttrOptionTable;
};

// Options of one element, filled by Tk through itemAttrOptionSpecs. A null colour or border means
// that the widget's own one is drawn. The record is found by element index and has to move when
// elements shift, which TvMigrateHashEntries does.
struct ItemAttr {
    Tk_3DBorder border;
    Tk_3DBorder selBorder;
    XColor *fgColor;
    XColor *selFgColor;
    Tcl_Obj *data;
    // Image name as given by the script; the option system owns this object, while the handle in
    // the next field is obtained and freed by this code.
    Tcl_Obj *imagePtr;
    Tk_Image image;
    // Extra pixels left of the image and text; the width computation and the drawing take a
    // negative value as 0.
    int indent;
};

// The whole state of one widget. It is zeroed at creation, option fields are written by Tk through
// the offsets in optionSpecs, and the rest is kept by this code. Idle handlers and scripts can
// outlive the window, so it is freed through Tcl_EventuallyFree and not directly.
struct Listbox {
    Tk_Window tkwin;
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command widgetCmd;
    Tk_OptionTable optionTable;
    Tk_OptionTable itemAttrOptionTable;

    // The elements as a Tcl list, with one reference held here. UnshareList has to run before it
    // is modified in place.
    Tcl_Obj *listObj;
    // Cached length of listObj; insert and delete adjust it along with the list, and
    // TvConfigureListbox reads it again.
    int nElements;
    // Set of selected indices: the presence of a key means selected, and its value is unused.
    // numSelected has to match the number of entries.
    Tcl_HashTable *selection;
    // Maps an element index to the ItemAttr it owns. Entries appear on demand, so a look-up
    // through FindItemAttr can give null.
    Tcl_HashTable *itemAttrTable;

    Tk_3DBorder normalBorder;
    int borderWidth;
    int relief;
    int highlightWidth;
    XColor *highlightBgColorPtr;
    XColor *highlightColorPtr;
    Tk_Font tkfont;
    XColor *fgColorPtr;
    // Text colour of the disabled state; when null, TvListboxWorldChanged stipples the normal
    // colour instead.
    XColor *dfgColorPtr;
    Tk_3DBorder selBorder;
    int selBorderWidth;
    XColor *selFgColorPtr;
    // Requested width in units of the character "0"; below 1 the width is taken from the contents.
    int width;
    // Requested height in lines; below 1 the rows of a column decide.
    int height;
    int setGrid;
    int orient;
    Tcl_Obj *selectMode;
    int exportSelection;
    int activeStyle;
    Tk_Cursor cursor;
    Tcl_Obj *takeFocus;
    Tcl_Obj *yScrollCmd;
    Tcl_Obj *xScrollCmd;
    int state;

    // Highlight width plus border width: the distance from the window's edge to the contents.
    int inset;
    // GC of unselected text, and also the GC with which the off-screen pixmap is copied to the
    // window.
    GC textGC;
    GC selTextGC;
    // Stipple bitmap for disabled text, fetched at its first use and kept until the widget is
    // destroyed.
    Pixmap gray;
    // Text GCs of element colours, kept between redraws: a redraw then
    // makes no X request for them.  Freed when the font changes.
    int numColourGCs;
    // Pixel values that key colourGCs, slot by slot; the first numColourGCs slots are in use.
    unsigned long colourPixels[16];
    GC colourGCs[16];

    // Height in pixels shared by the rows, large enough for the font and for the tallest image.
    int lineHeight;
    // First element of the column at which the view starts; recomputing the geometry rounds it
    // down to a column start.
    int topIndex;
    // Rows in a column. In vertical orientation this is the number of elements, so it is 0 for an
    // empty list and has to be tested before dividing by it.
    int elemsPerColumn;
    int numColumns;
    // Right edges of the columns, summed from the left and without the inset. Null means that the
    // inline array below is in use, so readers go through ColumnEdges.
    int *xColumnMax;
    int xColumnSpace[inlineColumns];
    // Right edge of the last column, which is the width of the contents; 0 for an empty list.
    int maxWidth;
    // Widest image plus 4 pixels, or 0 when no element has one. The space is kept in front of the
    // text of elements without an image too, so that texts line up.
    int imageWidth;
    int imageHeight;
    // Pixels per horizontal scroll unit, the width of "0"; held at 1 or more because it is a
    // divisor.
    int xScrollUnit;
    // Pixels by which the contents are shifted left; yOffset is the same upwards. Both are set
    // through functions that clamp them to the contents.
    int xOffset;
    int yOffset;

    int numSelected;
    int selectAnchor;
    // Element marked as active; the mark is drawn while the widget has the focus.
    int active;

    // Pointer position and view offsets at the last "scan mark", from which "scan dragto"
    // measures.
    int scanMarkX;
    int scanMarkY;
    int scanMarkXOffset;
    int scanMarkYOffset;

    int flags;
};

// Tk stores the position of the matched word in the int field, so the order of these words has to
// match the STATE_, ACTIVE_STYLE_ and ORIENT_ values.
const char *const stateStrings[] = {"disabled", "normal", nullptr};
const char *const activeStyleStrings[] = {"dotbox", "none", "underline", nullptr};
const char *const orientStrings[] = {"vertical", "horizontal", nullptr};

// Byte offsets through which Tk's option system writes straight into the records.
#define LB_OFF(field) static_cast<int>(offsetof(Listbox, field))
#define IA_OFF(field) static_cast<int>(offsetof(ItemAttr, field))

// Options of the widget. After the default come two offsets: one for a Tcl_Obj and one for the
// decoded value, with -1 for a form that is not stored. The string options keep the object, the
// others the decoded value. For colours and borders the last string is the default on monochrome
// screens.
const Tk_OptionSpec optionSpecs[] = {
    {TK_OPTION_STRING_TABLE, "-activestyle", "activeStyle", "ActiveStyle", "dotbox", -1,
     LB_OFF(activeStyle), 0, activeStyleStrings, 0},
    {TK_OPTION_BORDER, "-background", "background", "Background", "#ffffff", -1,
     LB_OFF(normalBorder), 0, "#ffffff", 0},
    {TK_OPTION_SYNONYM, "-bd", nullptr, nullptr, nullptr, 0, -1, 0, "-borderwidth", 0},
    {TK_OPTION_SYNONYM, "-bg", nullptr, nullptr, nullptr, 0, -1, 0, "-background", 0},
    {TK_OPTION_PIXELS, "-borderwidth", "borderWidth", "BorderWidth", "1", -1,
     LB_OFF(borderWidth), 0, nullptr, 0},
    {TK_OPTION_CURSOR, "-cursor", "cursor", "Cursor", "", -1, LB_OFF(cursor),
     TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_COLOR, "-disabledforeground", "disabledForeground", "DisabledForeground",
     "#a3a3a3", -1, LB_OFF(dfgColorPtr), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_BOOLEAN, "-exportselection", "exportSelection", "ExportSelection", "1", -1,
     LB_OFF(exportSelection), 0, nullptr, 0},
    {TK_OPTION_SYNONYM, "-fg", nullptr, nullptr, nullptr, 0, -1, 0, "-foreground", 0},
    {TK_OPTION_FONT, "-font", "font", "Font", "TkDefaultFont", -1, LB_OFF(tkfont), 0, nullptr,
     0},
    {TK_OPTION_COLOR, "-foreground", "foreground", "Foreground", "#000000", -1,
     LB_OFF(fgColorPtr), 0, nullptr, 0},
    {TK_OPTION_INT, "-height", "height", "Height", "10", -1, LB_OFF(height), 0, nullptr, 0},
    {TK_OPTION_COLOR, "-highlightbackground", "highlightBackground", "HighlightBackground",
     "#d9d9d9", -1, LB_OFF(highlightBgColorPtr), 0, nullptr, 0},
    {TK_OPTION_COLOR, "-highlightcolor", "highlightColor", "HighlightColor", "#000000", -1,
     LB_OFF(highlightColorPtr), 0, nullptr, 0},
    {TK_OPTION_PIXELS, "-highlightthickness", "highlightThickness", "HighlightThickness", "1",
     -1, LB_OFF(highlightWidth), 0, nullptr, 0},
    {TK_OPTION_STRING_TABLE, "-orient", "orient", "Orient", "vertical", -1, LB_OFF(orient), 0,
     orientStrings, 0},
    {TK_OPTION_RELIEF, "-relief", "relief", "Relief", "sunken", -1, LB_OFF(relief), 0, nullptr,
     0},
    {TK_OPTION_BORDER, "-selectbackground", "selectBackground", "Foreground", "#c3c3c3", -1,
     LB_OFF(selBorder), 0, "#000000", 0},
    {TK_OPTION_PIXELS, "-selectborderwidth", "selectBorderWidth", "BorderWidth", "0", -1,
     LB_OFF(selBorderWidth), 0, nullptr, 0},
    {TK_OPTION_COLOR, "-selectforeground", "selectForeground", "Background", "#000000", -1,
     LB_OFF(selFgColorPtr), TK_OPTION_NULL_OK, "#ffffff", 0},
    {TK_OPTION_STRING, "-selectmode", "selectMode", "SelectMode", "browse",
     LB_OFF(selectMode), -1, TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_BOOLEAN, "-setgrid", "setGrid", "SetGrid", "0", -1, LB_OFF(setGrid), 0, nullptr,
     0},
    {TK_OPTION_STRING_TABLE, "-state", "state", "State", "normal", -1, LB_OFF(state), 0,
     stateStrings, 0},
    {TK_OPTION_STRING, "-takefocus", "takeFocus", "TakeFocus", nullptr, LB_OFF(takeFocus), -1,
     TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_INT, "-width", "width", "Width", "20", -1, LB_OFF(width), 0, nullptr, 0},
    {TK_OPTION_STRING, "-xscrollcommand", "xScrollCommand", "ScrollCommand", "",
     LB_OFF(xScrollCmd), -1, TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_STRING, "-yscrollcommand", "yScrollCommand", "ScrollCommand", "",
     LB_OFF(yScrollCmd), -1, TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_END, nullptr, nullptr, nullptr, nullptr, 0, -1, 0, nullptr, 0},
};

// Options of one element. TK_OPTION_DONT_SET_DEFAULT together with null values lets an unset
// option stay null and fall back to the widget's setting when the element is drawn.
const Tk_OptionSpec itemAttrOptionSpecs[] = {
    {TK_OPTION_BORDER, "-background", "background", "Background", nullptr, -1, IA_OFF(border),
     TK_OPTION_NULL_OK | TK_OPTION_DONT_SET_DEFAULT, nullptr, 0},
    {TK_OPTION_SYNONYM, "-bg", nullptr, nullptr, nullptr, 0, -1, 0, "-background", 0},
    {TK_OPTION_STRING, "-data", "data", "Data", nullptr, IA_OFF(data), -1,
     TK_OPTION_NULL_OK | TK_OPTION_DONT_SET_DEFAULT, nullptr, 0},
    {TK_OPTION_SYNONYM, "-fg", nullptr, nullptr, nullptr, 0, -1, 0, "-foreground", 0},
    {TK_OPTION_COLOR, "-foreground", "foreground", "Foreground", nullptr, -1, IA_OFF(fgColor),
     TK_OPTION_NULL_OK | TK_OPTION_DONT_SET_DEFAULT, nullptr, 0},
    {TK_OPTION_STRING, "-image", "image", "Image", nullptr, IA_OFF(imagePtr), -1,
     TK_OPTION_NULL_OK | TK_OPTION_DONT_SET_DEFAULT, nullptr, 0},
    {TK_OPTION_INT, "-indent", "indent", "Indent", "0", -1, IA_OFF(indent),
     TK_OPTION_DONT_SET_DEFAULT, nullptr, 0},
    {TK_OPTION_BORDER, "-selectbackground", "selectBackground", "Foreground", nullptr, -1,
     IA_OFF(selBorder), TK_OPTION_NULL_OK | TK_OPTION_DONT_SET_DEFAULT, nullptr, 0},
    {TK_OPTION_COLOR, "-selectforeground", "selectForeground", "Background", nullptr, -1,
     IA_OFF(selFgColor), TK_OPTION_NULL_OK | TK_OPTION_DONT_SET_DEFAULT, nullptr, 0},
    {TK_OPTION_END, nullptr, nullptr, nullptr, nullptr, 0, -1, 0, nullptr, 0},
};

const char optionTablesKey[] = "TvListboxOptionTables";

void TvListboxWorldChanged(ClientData clientData);

// Tk calls the second entry when something the widget depends on, such as a named font, changes,
// so that GCs and geometry are rebuilt without a configure call.
const Tk_ClassProcs listboxClass = {
    sizeof(Tk_ClassProcs),
    TvListboxWorldChanged,
    nullptr,
    nullptr,
};

// Runs when the interpreter goes away. Just the holder is freed here, because Tk itself deletes
// the option tables of an interpreter with it.
void TvDestroyListboxOptionTables(ClientData clientData, Tcl_Interp *)
{
    ckfree(clientData);
}

void TvDisplayListbox(ClientData clientData);

// Queues one redraw for idle time, however many changes ask for it. An unmapped window is skipped:
// it gets an Expose event when it appears, and that asks again.
void EventuallyRedraw(Listbox *lb)
{
    if ((lb->flags & (REDRAW_PENDING | LISTBOX_DELETED)) == 0 && Tk_IsMapped(lb->tkwin)) {
        lb->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(TvDisplayListbox, lb);
    }
}

// Looks up an element index in a table with one-word keys, where the index itself, cast to a
// pointer, is the key. Null when there is no entry.
Tcl_HashEntry *FindEntry(Tcl_HashTable *table, int index)
{
    return Tcl_FindHashEntry(table, reinterpret_cast<char *>(static_cast<intptr_t>(index)));
}

// Gives the attribute record without making one, for callers that just read.
ItemAttr *FindItemAttr(Listbox *lb, int index)
{
    Tcl_HashEntry *e = FindEntry(lb->itemAttrTable, index);
    return e != nullptr ? static_cast<ItemAttr *>(Tcl_GetHashValue(e)) : nullptr;
}

// The attribute record of an element, made on first request with every
// field empty.
ItemAttr *TvListboxGetItemAttributes(Listbox *lb, int index)
{
    int isNew;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(
        lb->itemAttrTable, reinterpret_cast<char *>(static_cast<intptr_t>(index)), &isNew);
    if (!isNew) {
        return static_cast<ItemAttr *>(Tcl_GetHashValue(e));
    }
    auto *attr = reinterpret_cast<ItemAttr *>(ckalloc(sizeof(ItemAttr)));
    // Zeroing is required and not just tidy: the option table sets no defaults, and null fields
    // are what the drawing code tests for.
    memset(attr, 0, sizeof(ItemAttr));
    Tcl_SetHashValue(e, attr);
    return attr;
}

// Releases a record and what it owns. The image handle is freed separately because the option
// table knows the image's name only. The hash entry stays, so the caller has to delete it or its
// table.
void FreeItemAttr(Listbox *lb, ItemAttr *attr)
{
    Tk_FreeConfigOptions(reinterpret_cast<char *>(attr), lb->itemAttrOptionTable, lb->tkwin);
    if (attr->image != nullptr) {
        Tk_FreeImage(attr->image);
    }
    ckfree(attr);
}

// Text of an element, owned by the list. INDEX has to lie in 0..nElements-1, since an index
// outside the list yields no object to read from.
const char *ElementText(Listbox *lb, int index, int *len)
{
    Tcl_Obj *elem;
    Tcl_ListObjIndex(nullptr, lb->listObj, index, &elem);
    return Tcl_GetStringFromObj(elem, len);
}

// Chooses between the allocated and the inline array of column edges. The pointer goes stale when
// the geometry is computed again.
int *ColumnEdges(Listbox *lb)
{
    return lb->xColumnMax != nullptr ? lb->xColumnMax : lb->xColumnSpace;
}

int ElementTextWidth(Listbox *lb, int index)
{
    int len;
    const char *text = ElementText(lb, index, &len);
    return Tk_TextWidth(lb->tkfont, text, len);
}

// Derives the layout from font, images, texts and window size, then clamps the scroll offsets to
// it and requests a window size. It measures every element's text, so callers that change elements
// schedule it through ScheduleGeometry. UPDATEGRID tells whether the window manager's grid is set
// or cleared as well.
void TvListboxComputeGeometry(Listbox *lb, bool fontChanged, bool maxIsStale, bool updateGrid)
{
    (void)fontChanged;
    (void)maxIsStale;
    if (lb->flags & LISTBOX_DELETED) {
        return;
    }
    lb->flags &= ~GEOMETRY_IS_STALE;
    Tk_FontMetrics fm;
    Tk_GetFontMetrics(lb->tkfont, &fm);
    lb->xScrollUnit = Tk_TextWidth(lb->tkfont, "0", 1);
    if (lb->xScrollUnit == 0) {
        lb->xScrollUnit = 1;
    }

    lb->imageWidth = lb->imageHeight = 0;
    // Makes a record for each element that has none yet and finds the largest image; 4 pixels are
    // added as margin in both directions.
    for (int i = 0; i < lb->nElements; i++) {
        ItemAttr *attr = TvListboxGetItemAttributes(lb, i);
        if (attr->image != nullptr) {
            int w, h;
            Tk_SizeOfImage(attr->image, &w, &h);
            lb->imageWidth = std::max(lb->imageWidth, w + 4);
            lb->imageHeight = std::max(lb->imageHeight, h + 4);
        }
    }
    // Example: a linespace of 15 and no select border give 16, but a 16-pixel image needs 20, so
    // the rows become 20 high.
    lb->lineHeight = std::max(fm.linespace + 2 * lb->selBorderWidth + 1, lb->imageHeight);

    int winHeight = Tk_Height(lb->tkwin);
    if (lb->orient == ORIENT_VERTICAL) {
        lb->elemsPerColumn = lb->nElements;
        lb->numColumns = 1;
    } else {
        // Rows that fit into the larger of the requested and the actual height. Example: height
        // 10, lines of 16 and a window of 200 give max(160, 200) / 16 = 12 rows, so 30 elements
        // need (30 + 11) / 12 = 3 columns.
        long rows = std::max(static_cast<long>(lb->height) * lb->lineHeight,
                             static_cast<long>(winHeight)) / lb->lineHeight;
        lb->elemsPerColumn = static_cast<int>(std::min(rows, static_cast<long>(INT_MAX)));
        if (lb->elemsPerColumn <= 0) {
            lb->elemsPerColumn = 1;
        }
        lb->numColumns = (lb->nElements + lb->elemsPerColumn - 1) / lb->elemsPerColumn;
    }
    // An empty horizontal listbox has 0 columns, but one edge is still kept for readers of the
    // first slot.
    int columns = std::max(lb->numColumns, 1);
    // The old array is dropped before the new size is chosen, so a list that shrinks to ten
    // columns or fewer goes back to the inline array.
    if (lb->xColumnMax != nullptr) {
        ckfree(lb->xColumnMax);
        lb->xColumnMax = nullptr;
    }
    if (columns > inlineColumns) {
        lb->xColumnMax = reinterpret_cast<int *>(ckalloc(sizeof(int) * columns));
    }
    int *edges = ColumnEdges(lb);
    edges[0] = 0;

    // Indents are the scripts' choice: edges are summed in 64 bits and kept
    // in a range where the window arithmetic cannot overflow.
    auto edge = [](long long v) {
        return static_cast<int>(std::min<long long>(v, INT_MAX / 4));
    };
    // Walks the elements in column order and closes a column when its last row is reached. Its
    // edge is the previous edge plus the widest text with indent, the image space and padding of
    // 10, or 4 for a last column that is not full. Example: widths 80 and 60 with image space 20
    // give edges 110 and 110 + 60 + 20 + 4 = 194.
    int prevEdge = 0, inColumn = 0, column = 0;
    long long widest = 0;
    for (int i = 0; i < lb->nElements; i++) {
        long long w = ElementTextWidth(lb, i);
        ItemAttr *attr = FindItemAttr(lb, i);
        if (attr != nullptr && attr->indent > 0) {
            w += attr->indent;
        }
        widest = std::max(widest, w);
        if (++inColumn == lb->elemsPerColumn) {
            prevEdge = edges[column++] = edge(prevEdge + widest + lb->imageWidth + 10);
            widest = inColumn = 0;
        }
    }
    if (inColumn > 0) {
        prevEdge = edges[column++] = edge(prevEdge + widest + lb->imageWidth + 4);
    }
    lb->maxWidth = lb->nElements > 0 ? prevEdge : 0;
    // Far to the right of the new contents, the view starts over at the left.
    if (lb->xOffset > 0.8 * lb->maxWidth) {
        lb->xOffset = 0;
        EventuallyRedraw(lb);
    }

    // Columns are made to fit the height, so horizontal orientation does not scroll vertically. In
    // vertical orientation a list that became shorter pulls the offset back, and one shorter than
    // the window sets it to 0.
    if (lb->orient == ORIENT_HORIZONTAL) {
        lb->yOffset = 0;
    } else {
        long most = static_cast<long>(lb->nElements) * lb->lineHeight + 2 * lb->inset - winHeight;
        most = std::max(most, 0L);
        if (lb->yOffset > most) {
            lb->yOffset = static_cast<int>(most);
        }
    }
    if (lb->elemsPerColumn > 0) {
        // Rounds down to the start of a column: with 12 rows, index 30 becomes 24.
        lb->topIndex -= lb->topIndex % lb->elemsPerColumn;
    } else {
        lb->topIndex = 0;
    }

    // Below 1, the width in characters is rounded up from the contents: 194 pixels at 8 per unit
    // give (194 + 7) / 8 = 25.
    int w = lb->width;
    if (w < 1) {
        w = std::max(1, (lb->maxWidth + lb->xScrollUnit - 1) / lb->xScrollUnit);
    }
    int h = lb->height;
    if (h < 1) {
        h = std::max(1, lb->elemsPerColumn);
    }
    // Holds the requested size between 1 and INT_MAX / 4; large -width or -height values are
    // multiplied in 64 bits before this.
    auto request = [](long long v) {
        return static_cast<int>(std::max<long long>(1, std::min<long long>(v, INT_MAX / 4)));
    };
    Tk_GeometryRequest(
        lb->tkwin,
        request(static_cast<long long>(w) * lb->xScrollUnit + 2LL * lb->selBorderWidth +
                2LL * lb->inset),
        request(static_cast<long long>(h) * lb->lineHeight + 2LL * lb->inset));
    Tk_SetInternalBorder(lb->tkwin, lb->inset);
    if (updateGrid) {
        if (lb->setGrid) {
            Tk_SetGrid(lb->tkwin, w, h, lb->xScrollUnit, lb->lineHeight);
        } else {
            Tk_UnsetGrid(lb->tkwin);
        }
    }
}

// Brings the geometry up to date when it is marked stale and costs one flag test otherwise. Code
// that reads line height, columns or edges after elements may have changed calls it first.
void RecomputeIfStale(Listbox *lb, bool updateGrid = false)
{
    if (lb->flags & GEOMETRY_IS_STALE) {
        TvListboxComputeGeometry(lb, false, false, updateGrid);
    }
}

// Idle handler behind ScheduleGeometry. The pending bit is cleared first so that a later change
// can queue it again; if a look-up has already recomputed the geometry, nothing is left to do.
void GeometryWhenIdle(ClientData clientData)
{
    auto *lb = static_cast<Listbox *>(clientData);
    lb->flags &= ~GEOMETRY_PENDING;
    RecomputeIfStale(lb);
}

// Marks the geometry for recomputation at the next use or at idle time.
void ScheduleGeometry(Listbox *lb)
{
    // The stale bit is set even when a handler is already queued, because a look-up in between may
    // have cleared it.
    lb->flags |= GEOMETRY_IS_STALE;
    if ((lb->flags & (GEOMETRY_PENDING | LISTBOX_DELETED)) == 0) {
        lb->flags |= GEOMETRY_PENDING;
        Tcl_DoWhenIdle(GeometryWhenIdle, lb);
    }
}

// Splits an index into column and row. Example: with 12 rows per column, index 25 lies in column
// 2, row 1. An empty vertical list has no rows and gives 0, 0, which avoids a division by zero.
void TvGetListboxPos(Listbox *lb, int index, int *colPtr, int *rowPtr)
{
    RecomputeIfStale(lb);
    if (lb->elemsPerColumn <= 0) {
        *colPtr = *rowPtr = 0;
        return;
    }
    *colPtr = index / lb->elemsPerColumn;
    *rowPtr = index % lb->elemsPerColumn;
}

// Left edge of a column, which is the right edge of the one before it. COLUMN may be one past the
// last, and the result is then the right end of the contents.
int PrevEdge(Listbox *lb, int column)
{
    return column > 0 ? ColumnEdges(lb)[column - 1] : 0;
}

// Element nearest to a window position, or -1 for an empty list; a position outside the contents
// goes to the closest row and column. Example: with edges 110 and 194, 12 rows of 16 pixels, inset
// 2 and no scrolling, (150, 40) is column 1 and row (40 - 2) / 16 = 2, so index 14.
int TvNearestListboxElement(Listbox *lb, int x, int y)
{
    RecomputeIfStale(lb, true);
    lb->flags |= UPDATE_H_SCROLLBAR;
    if (lb->nElements == 0) {
        return -1;
    }
    // The offsets turn window coordinates into coordinates of the scrolled contents; the sums are
    // made in long.
    long sx = static_cast<long>(x) + lb->xOffset;
    long sy = static_cast<long>(y) + lb->yOffset;
    int numColumns = std::max(lb->numColumns, 1);
    int column = 0;
    // Right of the contents no edge matches, so the last column is taken directly.
    if (sx > lb->maxWidth) {
        column = numColumns - 1;
    } else {
        int *edges = ColumnEdges(lb);
        for (int c = 0; c < numColumns; c++) {
            if (sx <= edges[c]) {
                column = c;
                break;
            }
        }
    }
    long row = lb->lineHeight > 0 ? (sy - lb->inset) / lb->lineHeight : 0;
    if (sy - lb->inset < 0) {
        row = 0;
    }
    row = std::max(0L, std::min(row, static_cast<long>(lb->elemsPerColumn) - 1));
    long index = static_cast<long>(column) * lb->elemsPerColumn + row;
    // The last column may be only partly filled, so a position below its last element gives that
    // element.
    return static_cast<int>(std::min(index, static_cast<long>(lb->nElements) - 1));
}

// Sets the vertical offset, clamped so that the contents end at the window's bottom. Example: 30
// rows of 16 pixels with inset 2 in a window of 200 allow 480 + 4 - 200 = 284.
void TvChangeListboxYOffset(Listbox *lb, long offset)
{
    long most = static_cast<long>(lb->elemsPerColumn) * lb->lineHeight + 2 * lb->inset -
                Tk_Height(lb->tkwin);
    // The lower bound is applied last: contents shorter than the window make MOST negative, and
    // the offset has to be 0 then.
    offset = std::max(std::min(offset, most), 0L);
    if (offset != lb->yOffset) {
        lb->yOffset = static_cast<int>(offset);
        lb->flags |= UPDATE_V_SCROLLBAR;
        EventuallyRedraw(lb);
    }
}

// Sets the horizontal offset, clamped to the contents with 10 spare pixels at the right. Like its
// vertical twin, it asks for a redraw and a scroll command only when the offset really changes.
void TvChangeListboxXOffset(Listbox *lb, long offset)
{
    long most = static_cast<long>(lb->maxWidth) + 2 * lb->inset - Tk_Width(lb->tkwin) + 10;
    offset = std::max(std::min(offset, most), 0L);
    if (offset != lb->xOffset) {
        lb->xOffset = static_cast<int>(offset);
        lb->flags |= UPDATE_H_SCROLLBAR;
        EventuallyRedraw(lb);
    }
}

// Scrolls so that the column of INDEX starts at the left and, in vertical orientation, its row at
// the top, as far as the clamping allows. The horizontal offset is overwritten, so a caller that
// wants to keep it has to save it. INDEX may be out of range and is clamped first.
void TvChangeListboxView(Listbox *lb, int index)
{
    RecomputeIfStale(lb);
    index = std::max(0, std::min(index, lb->nElements));
    int column, row;
    TvGetListboxPos(lb, index, &column, &row);
    TvChangeListboxXOffset(lb, PrevEdge(lb, column));
    TvChangeListboxYOffset(
        lb, lb->orient == ORIENT_VERTICAL ? static_cast<long>(row) * lb->lineHeight : 0);
    lb->topIndex = column * lb->elemsPerColumn;
}

// Visible part of the contents as two fractions for a scrollbar. Example: a total of 480, offset
// 120 and a window of 200 give 0.25 and 320 / 480 = 0.667. With no elements the range is 0 to 1.
void YFractions(Listbox *lb, double *first, double *last)
{
    *first = 0.0;
    *last = 1.0;
    double total = static_cast<double>(lb->elemsPerColumn) * lb->lineHeight;
    if (lb->nElements > 0 && total > 0) {
        *first = lb->yOffset / total;
        *last = std::min(1.0, (lb->yOffset + Tk_Height(lb->tkwin)) / total);
    }
}

// Horizontal twin of YFractions; the insets on both sides do not count as visible. Example:
// contents of 400, offset 100, a window of 204 and inset 2 give 0.25 and 300 / 400 = 0.75.
// Contents narrower than 5 pixels count as wholly visible.
void XFractions(Listbox *lb, double *first, double *last)
{
    *first = 0.0;
    *last = 1.0;
    if (lb->maxWidth >= 5) {
        *first = static_cast<double>(lb->xOffset) / lb->maxWidth;
        *last = std::min(1.0, static_cast<double>(lb->xOffset + Tk_Width(lb->tkwin) -
                                                  2 * lb->inset) /
                                  lb->maxWidth);
    }
}

// Makes a text GC in the widget's font. The caller owns it and has to give it back with Tk_FreeGC,
// unless it goes into the cache.
GC TemporaryGC(Listbox *lb, XColor *color)
{
    XGCValues v;
    v.foreground = color->pixel;
    v.font = Tk_FontId(lb->tkfont);
    v.graphics_exposures = False;
    return Tk_GetGC(lb->tkwin, GCForeground | GCFont | GCGraphicsExposures, &v);
}

// The kept text GC of an element colour, or null when the cache is full.
GC ColourGC(Listbox *lb, XColor *color)
{
    for (int i = 0; i < lb->numColourGCs; i++) {
        if (lb->colourPixels[i] == color->pixel) {
            return lb->colourGCs[i];
        }
    }
    if (lb->numColourGCs == static_cast<int>(sizeof(lb->colourGCs) / sizeof(GC))) {
        return nullptr;
    }
    lb->colourPixels[lb->numColourGCs] = color->pixel;
    return lb->colourGCs[lb->numColourGCs++] = TemporaryGC(lb, color);
}

// Empties the cache, before a font change takes effect and on destruction. Resetting the count
// makes the slots free for new colours.
void FreeColourGCs(Listbox *lb)
{
    for (int i = 0; i < lb->numColourGCs; i++) {
        Tk_FreeGC(lb->display, lb->colourGCs[i]);
    }
    lb->numColourGCs = 0;
}

// Paints one element, first the background, then image, text and active mark. Positions come from
// the column edges and the scroll offsets, so a partly scrolled element starts outside the
// contents area and relies on the border being painted later.
void DrawElement(Listbox *lb, Pixmap pixmap, int index)
{
    Tk_Window tkwin = lb->tkwin;
    int column, row;
    TvGetListboxPos(lb, index, &column, &row);
    int left = lb->inset + PrevEdge(lb, column) - lb->xOffset;
    int top = lb->inset + row * lb->lineHeight - lb->yOffset;
    // An inner column is as wide as its edges say; the last one reaches to the inset at the
    // window's right, so a selection bar fills the whole line.
    int width = (column < lb->numColumns - 1)
                    ? ColumnEdges(lb)[column] - PrevEdge(lb, column)
                    : Tk_Width(tkwin) - lb->inset - left;
    ItemAttr *attr = FindItemAttr(lb, index);
    bool selected = FindEntry(lb->selection, index) != nullptr;
    GC gc = lb->textGC;
    GC temp = nullptr;
    // Selected and per-element colours apply in the normal state; a disabled listbox draws its
    // texts with textGC and shows no selection.
    if (lb->state == STATE_NORMAL && selected) {
        Tk_3DBorder border = attr != nullptr && attr->selBorder != nullptr ? attr->selBorder
                                                                            : lb->selBorder;
        Tk_Fill3DRectangle(tkwin, pixmap, border, left, top, width, lb->lineHeight,
                           lb->selBorderWidth, TK_RELIEF_RAISED);
        if (attr != nullptr && attr->selFgColor != nullptr) {
            // The cache holds 16 colours. Beyond that, the GC is made for this one element and
            // remembered in temp, so that it is freed at the end.
            gc = ColourGC(lb, attr->selFgColor);
            if (gc == nullptr) {
                gc = temp = TemporaryGC(lb, attr->selFgColor);
            }
        } else {
            gc = lb->selTextGC;
        }
    } else if (lb->state == STATE_NORMAL) {
        if (attr != nullptr && attr->border != nullptr) {
            Tk_Fill3DRectangle(tkwin, pixmap, attr->border, left, top, width, lb->lineHeight, 0,
                               TK_RELIEF_FLAT);
        }
        if (attr != nullptr && attr->fgColor != nullptr) {
            gc = ColourGC(lb, attr->fgColor);
            if (gc == nullptr) {
                gc = temp = TemporaryGC(lb, attr->fgColor);
            }
        }
    }
    // An indent is the script's choice: held where the drawing cannot overflow.
    int x0 = static_cast<int>(std::min<long long>(
        static_cast<long long>(left) + (attr != nullptr && attr->indent >= 0 ? attr->indent : 0),
        INT_MAX / 4));
    // Text starts behind the shared image space, whether this element has an image or not.
    int textX = x0 + lb->imageWidth + lb->selBorderWidth;
    if (attr != nullptr && attr->image != nullptr) {
        int iw, ih;
        Tk_SizeOfImage(attr->image, &iw, &ih);
        // Images are aligned by their right side, 2 pixels before the text position, and centred
        // in the line.
        int ix = textX - 2 - iw;
        int iy = top + (lb->lineHeight - ih) / 2;
        // Clip the image to the window.
        int sx = 0, sy = 0;
        // A part cut off at the left or top moves the source origin instead of the target.
        // Example: ix -5 and width 16 become source 5, width 11 and target 0.
        if (ix < 0) {
            sx = -ix;
            iw += ix;
            ix = 0;
        }
        if (iy < 0) {
            sy = -iy;
            ih += iy;
            iy = 0;
        }
        iw = std::min(iw, Tk_Width(tkwin) - ix);
        ih = std::min(ih, Tk_Height(tkwin) - iy);
        // Nothing is left of an image that lies wholly outside the window, and it must not be
        // drawn with a zero or negative size.
        if (iw > 0 && ih > 0) {
            Tk_RedrawImage(attr->image, sx, sy, iw, ih, pixmap, ix, iy);
        }
    }
    Tk_FontMetrics fm;
    Tk_GetFontMetrics(lb->tkfont, &fm);
    int len;
    const char *text = ElementText(lb, index, &len);
    // Centres the font in the line. Example: top 34, no select border, lines of 20, linespace 15
    // and ascent 12 give 34 + 2 + 12 = 48.
    int baseline = top + lb->selBorderWidth + (lb->lineHeight - fm.linespace) / 2 + fm.ascent;
    Tk_DrawChars(lb->display, pixmap, gc, lb->tkfont, text, len, textX + 2, baseline);
    if (lb->active == index && (lb->flags & GOT_FOCUS)) {
        if (lb->activeStyle == ACTIVE_STYLE_UNDERLINE) {
            Tk_UnderlineChars(lb->display, pixmap, gc, lb->tkfont, text, textX + 2, baseline, 0,
                              len);
        } else if (lb->activeStyle == ACTIVE_STYLE_DOTBOX) {
            // The dotted box borrows the text GC: it is switched to dashes of one pixel for the
            // rectangle and back to solid lines afterwards, because the same GC goes on to serve
            // other elements.
            XGCValues v;
            v.line_width = std::max(lb->selBorderWidth, 1);
            v.line_style = LineOnOffDash;
            XChangeGC(lb->display, gc, GCLineWidth | GCLineStyle, &v);
            char dash = 1;
            XSetDashes(lb->display, gc, 0, &dash, 1);
            XDrawRectangle(lb->display, pixmap, gc, x0 + lb->imageWidth, top,
                           static_cast<unsigned>(std::max(width - 1, 0)),
                           static_cast<unsigned>(std::max(lb->lineHeight - 1, 0)));
            v.line_style = LineSolid;
            XChangeGC(lb->display, gc, GCLineStyle, &v);
        }
    }
    if (temp != nullptr) {
        Tk_FreeGC(lb->display, temp);
    }
}

// Idle handler that paints the widget. It first tells the scroll commands about the new view, then
// draws into a pixmap or straight into the window. Scroll commands are scripts and can change the
// list, unmap the window or destroy the widget, so the state is checked again after each call.
void TvDisplayListbox(ClientData clientData)
{
    auto *lb = static_cast<Listbox *>(clientData);
    Tk_Window tkwin = lb->tkwin;
    // Cleared before anything can return early; otherwise EventuallyRedraw would believe a redraw
    // is still queued and would not schedule another.
    lb->flags &= ~REDRAW_PENDING;
    if (lb->flags & LISTBOX_DELETED) {
        return;
    }
    if (lb->flags & GEOMETRY_IS_STALE) {
        RecomputeIfStale(lb);
        lb->flags |= UPDATE_H_SCROLLBAR;
    }
    // Keeps the record readable if a scroll command destroys the widget; without this, the flag
    // tests below would read freed memory.
    Tcl_Preserve(lb);
    if ((lb->flags & UPDATE_V_SCROLLBAR) && lb->yScrollCmd != nullptr) {
        double first, last;
        YFractions(lb, &first, &last);
        TvCallScrollCommand(lb->interp, lb->yScrollCmd, first, last,
                          "\n    (vertical scrolling command executed by listbox)");
        // Returning here leaves the UPDATE bits set, so a window that was just unmapped reports
        // its view again at its next redraw.
        if ((lb->flags & LISTBOX_DELETED) || !Tk_IsMapped(tkwin)) {
            Tcl_Release(lb);
            return;
        }
    }
    if ((lb->flags & UPDATE_H_SCROLLBAR) && lb->xScrollCmd != nullptr) {
        double first, last;
        XFractions(lb, &first, &last);
        TvCallScrollCommand(lb->interp, lb->xScrollCmd, first, last,
                          "\n    (horizontal scrolling command executed by listbox)");
        if ((lb->flags & LISTBOX_DELETED) || !Tk_IsMapped(tkwin)) {
            Tcl_Release(lb);
            return;
        }
    }
    Tcl_Release(lb);
    lb->flags &= ~(REDRAW_PENDING | UPDATE_V_SCROLLBAR | UPDATE_H_SCROLLBAR);
    // A scroll command may have changed the elements.
    RecomputeIfStale(lb);

    int winWidth = Tk_Width(tkwin), winHeight = Tk_Height(tkwin);
    if (winWidth <= 0 || winHeight <= 0) {
        return;
    }
    // Off-screen drawing avoids flicker, but a pixmap of a huge window can
    // exhaust the X server (BadAlloc ends the process): those draw directly.
    bool direct = TvDrawsDirectly(winWidth, winHeight);
    Drawable pixmap = direct ? Tk_WindowId(tkwin)
                             : Tk_GetPixmap(lb->display, Tk_WindowId(tkwin), winWidth, winHeight,
                                            Tk_Depth(tkwin));
    Tk_Fill3DRectangle(tkwin, pixmap, lb->normalBorder, 0, 0, winWidth, winHeight, 0,
                       TK_RELIEF_FLAT);
    if (lb->nElements > 0) {
        // Range from the element at the top left to the one at the bottom right of the contents
        // area. The list is not empty here, so neither look-up gives -1.
        int first = TvNearestListboxElement(lb, lb->inset, lb->inset);
        int last = TvNearestListboxElement(lb, winWidth - lb->inset, winHeight - lb->inset);
        for (int i = first; i <= last && i < lb->nElements; i++) {
            DrawElement(lb, pixmap, i);
        }
        // The look-ups above set the flag; it is not a change of the view.
        lb->flags &= ~UPDATE_H_SCROLLBAR;
    }
    // Drawn after the elements, so that the border covers the parts of scrolled elements that
    // reach into it.
    Tk_Draw3DRectangle(tkwin, pixmap, lb->normalBorder, lb->highlightWidth, lb->highlightWidth,
                       winWidth - 2 * lb->highlightWidth, winHeight - 2 * lb->highlightWidth,
                       lb->borderWidth, lb->relief);
    if (lb->highlightWidth > 0) {
        GC bgGC = Tk_GCForColor(lb->highlightBgColorPtr, pixmap);
        GC fgGC = (lb->flags & GOT_FOCUS) ? Tk_GCForColor(lb->highlightColorPtr, pixmap) : bgGC;
        TkpDrawHighlightBorder(tkwin, fgGC, bgGC, lb->highlightWidth, pixmap);
    }
    if (!direct) {
        // One copy puts the finished picture on the screen; the pixmap is made anew for each
        // redraw and freed here.
        XCopyArea(lb->display, pixmap, Tk_WindowId(tkwin), lb->textGC, 0, 0,
                  static_cast<unsigned>(winWidth), static_cast<unsigned>(winHeight), 0, 0);
        Tk_FreePixmap(lb->display, pixmap);
    }
}

// Rebuilds what depends on options or fonts: GCs, geometry and grid. Both a configure call and
// Tk's notice of a changed font end here.
void TvListboxWorldChanged(ClientData clientData)
{
    auto *lb = static_cast<Listbox *>(clientData);
    // The cached GCs carry the old font, so they go first and are made again when elements are
    // drawn.
    FreeColourGCs(lb);
    XGCValues v;
    unsigned long mask = GCForeground | GCFont;
    v.font = Tk_FontId(lb->tkfont);
    if (lb->state == STATE_NORMAL) {
        v.foreground = lb->fgColorPtr->pixel;
        // textGC also serves XCopyArea, and with exposures off these copies do not send an event
        // back for each redraw.
        v.graphics_exposures = False;
        mask |= GCGraphicsExposures;
    } else if (lb->dfgColorPtr != nullptr) {
        v.foreground = lb->dfgColorPtr->pixel;
        v.graphics_exposures = False;
        mask |= GCGraphicsExposures;
    } else {
        // Disabled without a colour of its own: the normal colour is drawn through a 50 percent
        // stipple. If the bitmap cannot be had, the text is drawn plainly.
        v.foreground = lb->fgColorPtr->pixel;
        if (lb->gray == None) {
            lb->gray = Tk_GetBitmap(nullptr, lb->tkwin, "gray50");
        }
        if (lb->gray != None) {
            v.fill_style = FillStippled;
            v.stipple = lb->gray;
            mask |= GCFillStyle | GCStipple;
        }
    }
    GC gc = Tk_GetGC(lb->tkwin, mask, &v);
    // The old GC is released after the new one is obtained. Tk shares equal GCs by reference
    // count, so an unchanged one survives and is not made again.
    if (lb->textGC != nullptr) {
        Tk_FreeGC(lb->display, lb->textGC);
    }
    lb->textGC = gc;

    // Without a selection colour, selected text takes the foreground chosen above for normal text.
    v.foreground = lb->selFgColorPtr != nullptr ? lb->selFgColorPtr->pixel : v.foreground;
    gc = Tk_GetGC(lb->tkwin, GCForeground | GCFont, &v);
    if (lb->selTextGC != nullptr) {
        Tk_FreeGC(lb->display, lb->selTextGC);
    }
    lb->selTextGC = gc;

    TvListboxComputeGeometry(lb, true, true, true);
    lb->flags |= UPDATE_V_SCROLLBAR | UPDATE_H_SCROLLBAR;
    EventuallyRedraw(lb);
}

void TvListboxLostSelection(ClientData clientData);

// Claims PRIMARY. Tk calls TvListboxLostSelection when another owner takes it over.
void OwnSelection(Listbox *lb)
{
    Tk_OwnSelection(lb->tkwin, XA_PRIMARY, TvListboxLostSelection, lb);
}

// Applies options and derives the state that depends on them. When an option is bad, Tk restores
// the old values; the steps up to the list length still run on these, and the error is returned
// before GCs and geometry are rebuilt.
int TvConfigureListbox(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    int oldExport = lb->exportSelection;
    Tk_SavedOptions saved;
    int result = Tk_SetOptions(interp, reinterpret_cast<char *>(lb), lb->optionTable, objc, objv,
                               lb->tkwin, &saved, nullptr);
    if (result == TCL_OK) {
        Tk_FreeSavedOptions(&saved);
    }
    Tk_SetBackgroundFromBorder(lb->tkwin, lb->normalBorder);
    if (lb->highlightWidth < 0) {
        lb->highlightWidth = 0;
    }
    lb->inset = lb->highlightWidth + lb->borderWidth;
    // Switching the export on while elements are selected claims PRIMARY at once, since
    // TvListboxSelect claims it just when a selection begins.
    if (lb->exportSelection && !oldExport && lb->numSelected > 0) {
        OwnSelection(lb);
    }
    // At creation there is no list yet, and an empty one is made. A later configure keeps the
    // existing elements.
    if (lb->listObj == nullptr) {
        lb->listObj = Tcl_NewObj();
        Tcl_IncrRefCount(lb->listObj);
    }
    Tcl_ListObjLength(nullptr, lb->listObj, &lb->nElements);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    TvListboxWorldChanged(lb);
    return TCL_OK;
}

// Tk calls this when an element's image changes or is redefined. Its size may differ, so the
// layout is recomputed along with the redraw.
void TvListboxImageProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *lb = static_cast<Listbox *>(clientData);
    if (lb->flags & LISTBOX_DELETED) {
        return;
    }
    ScheduleGeometry(lb);
    EventuallyRedraw(lb);
}

// Applies options to one element and turns the image name into a handle. ATTR has to be the record
// stored for that element, as the handle is kept in it.
int TvConfigureListboxItem(Tcl_Interp *interp, Listbox *lb, ItemAttr *attr, int objc,
                           Tcl_Obj *const objv[])
{
    Tk_SavedOptions saved;
    if (Tk_SetOptions(interp, reinterpret_cast<char *>(attr), lb->itemAttrOptionTable, objc,
                      objv, lb->tkwin, &saved, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_FreeSavedOptions(&saved);
    Tk_Image image = nullptr;
    if (attr->imagePtr != nullptr) {
        // Without an interpreter no message is produced: a name that gives no image leaves the
        // element without one, and the call still succeeds.
        image = Tk_GetImage(nullptr, lb->tkwin, Tcl_GetString(attr->imagePtr),
                            TvListboxImageProc, lb);
    }
    // Freed after the new handle is obtained, so that naming the same image again does not drop
    // its last use in between.
    if (attr->image != nullptr) {
        Tk_FreeImage(attr->image);
    }
    attr->image = image;
    if (attr->image != nullptr || attr->indent > 0) {
        ScheduleGeometry(lb);
    }
    EventuallyRedraw(lb);
    return TCL_OK;
}

// Moves the entries of indices first..last by OFFSET, keeping selection and
// attributes with their elements across inserts and deletes.
void TvMigrateHashEntries(Tcl_HashTable *table, int first, int last, int offset)
{
    if (offset == 0 || first > last || table->numEntries == 0) {
        return;
    }
    auto move = [table, offset](int i) {
        Tcl_HashEntry *e = FindEntry(table, i);
        if (e == nullptr) {
            return;
        }
        ClientData value = Tcl_GetHashValue(e);
        Tcl_DeleteHashEntry(e);
        int isNew;
        e = Tcl_CreateHashEntry(table, reinterpret_cast<char *>(static_cast<intptr_t>(i + offset)),
                                &isNew);
        Tcl_SetHashValue(e, value);
    };
    // The direction keeps entries from overwriting one another. Moving 3 and 4 up by 1 has to take
    // 4 to 5 first, as 3 would otherwise land on 4; moving down starts at the low end for the same
    // reason.
    if (offset > 0) {
        for (int i = last; i >= first; i--) {
            move(i);
        }
    } else {
        for (int i = first; i <= last; i++) {
            move(i);
        }
    }
}

// Selects or clears a range, given in either order and cut to the existing elements. numSelected
// changes only when an entry is really added or removed, so repeating a call has no effect.
void TvListboxSelect(Listbox *lb, int first, int last, bool select)
{
    if (last < first) {
        std::swap(first, last);
    }
    // A range lying wholly outside the list is ignored; without this test, clamping would turn it
    // into the first or last element.
    if (last < 0 || first >= lb->nElements) {
        return;
    }
    first = std::max(first, 0);
    last = std::min(last, lb->nElements - 1);
    int oldCount = lb->numSelected;
    bool changed = false;
    for (int i = first; i <= last; i++) {
        Tcl_HashEntry *e = FindEntry(lb->selection, i);
        if (select && e == nullptr) {
            int isNew;
            Tcl_CreateHashEntry(lb->selection, reinterpret_cast<char *>(static_cast<intptr_t>(i)),
                                &isNew);
            lb->numSelected++;
            changed = true;
        } else if (!select && e != nullptr) {
            Tcl_DeleteHashEntry(e);
            lb->numSelected--;
            changed = true;
        }
    }
    if (changed) {
        EventuallyRedraw(lb);
    }
    // PRIMARY is claimed when the selection goes from empty to not empty; further elements join a
    // selection that is already owned.
    if (oldCount == 0 && lb->numSelected > 0 && lb->exportSelection) {
        OwnSelection(lb);
    }
}

// Another owner took PRIMARY, so the selection is cleared here, unless it is private to the widget
// because exporting is off.
void TvListboxLostSelection(ClientData clientData)
{
    auto *lb = static_cast<Listbox *>(clientData);
    if (lb->exportSelection && lb->nElements > 0) {
        TvListboxSelect(lb, 0, lb->nElements - 1, false);
    }
}

// Serves PRIMARY to Tk in pieces: the selected texts are joined by newlines in list order, and up
// to MAXBYTES from byte OFFSET are copied. With 10 bytes in all, offset 8 and room for 4, it
// copies 2 and returns 2. It returns -1 when nothing is exported and 0 past the end. The text is
// built anew for each piece.
int TvListboxFetchSelection(ClientData clientData, int offset, char *buffer, int maxBytes)
{
    auto *lb = static_cast<Listbox *>(clientData);
    if (!lb->exportSelection || lb->numSelected == 0) {
        return -1;
    }
    std::string text;
    bool firstOne = true;
    for (int i = 0; i < lb->nElements; i++) {
        if (FindEntry(lb->selection, i) == nullptr) {
            continue;
        }
        if (!firstOne) {
            text.push_back('\n');
        }
        firstOne = false;
        int len;
        const char *s = ElementText(lb, i, &len);
        text.append(s, static_cast<size_t>(len));
    }
    if (offset < 0 || static_cast<size_t>(offset) >= text.size()) {
        return 0;
    }
    int count = static_cast<int>(std::min(text.size() - static_cast<size_t>(offset),
                                          static_cast<size_t>(maxBytes)));
    memcpy(buffer, text.data() + offset, static_cast<size_t>(count));
    // The terminating zero comes after the counted bytes, so BUFFER needs room for maxBytes + 1.
    buffer[count] = '\0';
    return count;
}

// Final release, run by Tcl_EventuallyFree when no Tcl_Preserve is left. The option tables and the
// window are still needed to free options, so the attribute records and the widget's options go
// before the window is released.
void TvDestroyListbox(char *memPtr)
{
    auto *lb = reinterpret_cast<Listbox *>(memPtr);
    if (lb->listObj != nullptr) {
        Tcl_DecrRefCount(lb->listObj);
    }
    Tcl_DeleteHashTable(lb->selection);
    ckfree(lb->selection);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(lb->itemAttrTable, &search); e != nullptr;
         e = Tcl_NextHashEntry(&search)) {
        FreeItemAttr(lb, static_cast<ItemAttr *>(Tcl_GetHashValue(e)));
    }
    Tcl_DeleteHashTable(lb->itemAttrTable);
    ckfree(lb->itemAttrTable);
    if (lb->textGC != nullptr) {
        Tk_FreeGC(lb->display, lb->textGC);
    }
    if (lb->selTextGC != nullptr) {
        Tk_FreeGC(lb->display, lb->selTextGC);
    }
    FreeColourGCs(lb);
    if (lb->gray != None) {
        Tk_FreeBitmap(lb->display, lb->gray);
    }
    if (lb->xColumnMax != nullptr) {
        ckfree(lb->xColumnMax);
    }
    Tk_FreeConfigOptions(reinterpret_cast<char *>(lb), lb->optionTable, lb->tkwin);
    // Matches the Tcl_Preserve at creation, which kept the window structure readable after the
    // window itself was destroyed.
    Tcl_Release(lb->tkwin);
    ckfree(lb);
}

// Turns X events into redraws, geometry updates and the start of the destruction.
void TvListboxEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *lb = static_cast<Listbox *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        RecomputeIfStale(lb);
        EventuallyRedraw(lb);
        break;
    case FocusIn:
    case FocusOut:
        // NotifyInferior means that the focus moved between the window and a child of it, which
        // does not change whether the widget has it.
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                lb->flags |= GOT_FOCUS;
            } else {
                lb->flags &= ~GOT_FOCUS;
            }
            EventuallyRedraw(lb);
        }
        break;
    case ConfigureNotify:
        // In horizontal orientation the window height decides the number of rows, so a resize lays
        // the elements out again even when nothing is stale. In vertical orientation the layout
        // stays, and the offset is clamped to the new height.
        if (lb->orient == ORIENT_HORIZONTAL) {
            TvListboxComputeGeometry(lb, false, false, false);
        } else {
            RecomputeIfStale(lb);
            TvChangeListboxYOffset(lb, lb->yOffset);
        }
        lb->flags |= UPDATE_V_SCROLLBAR | UPDATE_H_SCROLLBAR;
        {
            // TvChangeListboxView puts the horizontal offset on a column's left edge, so the
            // earlier offset is saved and set again, clamped to the new width.
            int xOffset = lb->xOffset;
            TvChangeListboxView(lb, lb->topIndex);
            TvChangeListboxXOffset(lb, xOffset);
        }
        EventuallyRedraw(lb);
        break;
    case DestroyNotify:
        if ((lb->flags & LISTBOX_DELETED) == 0) {
            // Set before the command is deleted, because that calls TvListboxCmdDeletedProc, which
            // would otherwise destroy the window a second time.
            lb->flags |= LISTBOX_DELETED;
            Tcl_DeleteCommandFromToken(lb->interp, lb->widgetCmd);
            if (lb->setGrid) {
                Tk_UnsetGrid(lb->tkwin);
            }
            // Queued idle handlers hold a pointer to the record and have to be cancelled before it
            // can be freed.
            if (lb->flags & REDRAW_PENDING) {
                Tcl_CancelIdleCall(TvDisplayListbox, lb);
            }
            if (lb->flags & GEOMETRY_PENDING) {
                Tcl_CancelIdleCall(GeometryWhenIdle, lb);
            }
            // Frees at once or, when a widget command or a redraw further up the stack preserves
            // the record, at its last Tcl_Release.
            Tcl_EventuallyFree(lb, TvDestroyListbox);
        }
        break;
    }
}

// Deleting or renaming away the widget command destroys the window too. When the window is going
// first, the flag is already set and nothing remains to be done.
void TvListboxCmdDeletedProc(ClientData clientData)
{
    auto *lb = static_cast<Listbox *>(clientData);
    if ((lb->flags & LISTBOX_DELETED) == 0) {
        Tk_DestroyWindow(lb->tkwin);
    }
}

// Reads one integer of an "@x,y" index and sets END behind it. Base 0 also accepts hexadecimal and
// octal forms. It fails when there are no digits and when the value does not fit an int, so
// callers can narrow the result.
bool ReadCoordinate(const char *s, const char **end, long *value)
{
    char *stop;
    errno = 0;
    *value = strtol(s, &stop, 0);
    if (stop == s || errno != 0 || *value < INT_MIN || *value > INT_MAX) {
        return false;
    }
    *end = stop;
    return true;
}

// Turns an index word into a number that may lie outside the list; callers clamp or reject it.
// ENDISSIZE makes "end" the position after the last element, for insert and index, and otherwise
// "end" is the last element, which is -1 for an empty list.
int TvGetListboxIndex(Tcl_Interp *interp, Listbox *lb, Tcl_Obj *obj, bool endIsSize,
                      int *indexPtr)
{
    const char *s = Tcl_GetString(obj);
    size_t len = strlen(s);
    if (len > 0) {
        // Words may be abbreviated, but "a" alone fits both active and anchor, so these need two
        // letters: "ac" and "an". For "end" one letter is enough.
        if (strncmp(s, "active", len) == 0 && s[0] == 'a' && (len > 1 && s[1] == 'c')) {
            *indexPtr = lb->active;
            return TCL_OK;
        }
        if (len > 1 && strncmp(s, "anchor", len) == 0) {
            *indexPtr = lb->selectAnchor;
            return TCL_OK;
        }
        if (strncmp(s, "end", len) == 0) {
            *indexPtr = endIsSize ? lb->nElements : lb->nElements - 1;
            return TCL_OK;
        }
        if (s[0] == '@') {
            const char *p = s + 1;
            long x, y;
            if (ReadCoordinate(p, &p, &x) && *p == ',' && ReadCoordinate(p + 1, &p, &y) &&
                *p == '\0') {
                *indexPtr = TvNearestListboxElement(lb, static_cast<int>(x), static_cast<int>(y));
                return TCL_OK;
            }
        } else if (Tcl_GetIntFromObj(nullptr, obj, indexPtr) == TCL_OK) {
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("bad listbox index \"%s\": must be active, anchor, end, @x,y, "
                                   "or a number",
                                   s));
    return TCL_ERROR;
}

// When the list is empty and HI falls below LO, the result is LO, since the lower bound is applied
// last.
int Clamp(int v, int lo, int hi)
{
    return std::max(lo, std::min(v, hi));
}

// Tcl's list functions refuse to modify a shared object and abort the process, so a private copy
// replaces it before an insert or delete. The copy gets its reference before the old one is given
// up.
void UnshareList(Listbox *lb)
{
    if (Tcl_IsShared(lb->listObj)) {
        Tcl_Obj *copy = Tcl_DuplicateObj(lb->listObj);
        Tcl_IncrRefCount(copy);
        Tcl_DecrRefCount(lb->listObj);
        lb->listObj = copy;
    }
}

// Gives "x y width height" in window coordinates for an element, its image or its text. An image
// box of an element without an image has size 0 by 0.
int BboxOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    static const char *const whats[] = {"-all", "-icon", "-text", nullptr};
    enum { ALL, ICON, TEXT };
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "index ?what?");
        return TCL_ERROR;
    }
    int index, what = ALL;
    if (TvGetListboxIndex(interp, lb, objv[2], false, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 4 && Tcl_GetIndexFromObj(interp, objv[3], whats, "what", 0, &what) != TCL_OK) {
        return TCL_ERROR;
    }
    // An index that names no element has no box.
    if (index < 0 || index >= lb->nElements) {
        return TCL_OK;
    }
    RecomputeIfStale(lb);
    int column, row;
    TvGetListboxPos(lb, index, &column, &row);
    ItemAttr *attr = FindItemAttr(lb, index);
    long long x = lb->inset + static_cast<long long>(PrevEdge(lb, column)) +
                  (attr != nullptr ? attr->indent : 0);
    long long y = lb->inset + static_cast<long long>(row) * lb->lineHeight;
    int w = 0, h = 0;
    bool hasImage = attr != nullptr && attr->image != nullptr;
    Tk_FontMetrics fm;
    Tk_GetFontMetrics(lb->tkfont, &fm);
    switch (what) {
    case ICON:
        if (hasImage) {
            w = lb->imageWidth;
            h = lb->lineHeight;
        }
        break;
    case TEXT:
        // Skips the image space and centres the text in the line. Example: inset 2, image space
        // 20, row 3, lines of 20 and linespace 15 give x 2 + 21 = 23 and y 2 + 60 + 2 = 64, before
        // scrolling is taken off.
        x += lb->imageWidth + 1;
        y += (lb->lineHeight - fm.linespace) / 2;
        w = ElementTextWidth(lb, index) + 2;
        h = fm.linespace;
        break;
    default:
        w = ElementTextWidth(lb, index) + 2;
        // With an image of its own, the element's box is widened to include it. When just other
        // elements have images, the box moves right past the empty image space.
        if (hasImage) {
            w += lb->imageWidth + 4;
        } else if (lb->imageWidth > 0) {
            x += lb->imageWidth + 2;
        }
        h = lb->lineHeight;
        break;
    }
    // The positions above are in the unscrolled contents; taking the offsets off makes them
    // relative to the window, and negative for what is scrolled away.
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%lld %lld %d %d", x - lb->xOffset, y - lb->yOffset, w, h));
    return TCL_OK;
}

// Reads the words "firstIndex ?lastIndex?" of delete and get; LAST is
// FIRST where it is not given.
int GetIndexRange(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[], int *firstPtr,
                  int *lastPtr)
{
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "firstIndex ?lastIndex?");
        return TCL_ERROR;
    }
    if (TvGetListboxIndex(interp, lb, objv[2], false, firstPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    *lastPtr = *firstPtr;
    if (objc == 4 && TvGetListboxIndex(interp, lb, objv[3], false, lastPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Deletes a range of elements with their selection and attributes, then shifts the entries behind
// it and the anchor, top and active indices. A disabled listbox and a range outside the list leave
// things unchanged without an error.
int DeleteOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    int first, last;
    if (GetIndexRange(interp, lb, objc, objv, &first, &last) != TCL_OK) {
        return TCL_ERROR;
    }
    if (lb->state != STATE_NORMAL || first >= lb->nElements) {
        return TCL_OK;
    }
    last = std::min(last, lb->nElements - 1);
    first = std::max(first, 0);
    // This also catches "end" on an empty list: it gives -1 for both ends, and the first is then
    // raised to 0.
    if (last < first) {
        return TCL_OK;
    }
    int count = last - first + 1;
    // The deleted elements' entries go first, since the entries behind them are about to move into
    // these slots.
    for (int i = first; i <= last; i++) {
        Tcl_HashEntry *e = FindEntry(lb->selection, i);
        if (e != nullptr) {
            Tcl_DeleteHashEntry(e);
            lb->numSelected--;
        }
        e = FindEntry(lb->itemAttrTable, i);
        if (e != nullptr) {
            FreeItemAttr(lb, static_cast<ItemAttr *>(Tcl_GetHashValue(e)));
            Tcl_DeleteHashEntry(e);
        }
    }
    // Runs while nElements still holds the old count. Example: deleting 2..4 out of 10 moves the
    // entries of 5..9 to 2..6.
    TvMigrateHashEntries(lb->selection, last + 1, lb->nElements - 1, -count);
    TvMigrateHashEntries(lb->itemAttrTable, last + 1, lb->nElements - 1, -count);
    UnshareList(lb);
    Tcl_ListObjReplace(nullptr, lb->listObj, first, count, 0, nullptr);
    lb->nElements -= count;
    if (lb->selectAnchor >= first) {
        // An anchor behind the range moves down with its element, and one inside it goes to the
        // range's start. Deleting 2..4 turns 7 into 4 and 3 into 2.
        lb->selectAnchor = std::max(lb->selectAnchor - count, first);
    }
    if (lb->topIndex >= first) {
        lb->topIndex = std::max(lb->topIndex - count, first);
    }
    if (lb->orient == ORIENT_VERTICAL && lb->lineHeight > 0) {
        // Keeps the last lines in view: 30 elements and a window of 12 lines allow at most 18.
        int most = std::max(0, lb->nElements - Tk_Height(lb->tkwin) / lb->lineHeight);
        lb->topIndex = std::min(lb->topIndex, most);
    }
    if (lb->active > last) {
        lb->active -= count;
    } else if (lb->active >= first) {
        lb->active = first >= lb->nElements ? lb->nElements - 1 : first;
    }
    lb->flags |= UPDATE_V_SCROLLBAR | UPDATE_H_SCROLLBAR;
    ScheduleGeometry(lb);
    EventuallyRedraw(lb);
    return TCL_OK;
}

int GetOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    int first, last;
    if (GetIndexRange(interp, lb, objc, objv, &first, &last) != TCL_OK) {
        return TCL_ERROR;
    }
    if (first >= lb->nElements) {
        return TCL_OK;
    }
    last = std::min(last, lb->nElements - 1);
    first = std::max(first, 0);
    if (objc == 3) {
        Tcl_Obj *elem;
        Tcl_ListObjIndex(nullptr, lb->listObj, first, &elem);
        Tcl_SetObjResult(interp, elem);
        return TCL_OK;
    }
    if (last < first) {
        return TCL_OK;
    }
    int n;
    Tcl_Obj **elems;
    // Two indices give a list even for a single element, so that the form of the result does not
    // depend on the range's length. The new list shares the element objects.
    Tcl_ListObjGetElements(nullptr, lb->listObj, &n, &elems);
    Tcl_SetObjResult(interp, Tcl_NewListObj(last - first + 1, elems + first));
    return TCL_OK;
}

// Inserts one element; words after its text are options of that element. Returns the position
// used, which can differ from the given index because it is clamped to 0..nElements.
int InsertOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "index ?element element ...?");
        return TCL_ERROR;
    }
    int index;
    if (TvGetListboxIndex(interp, lb, objv[2], true, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (lb->state != STATE_NORMAL) {
        return TCL_OK;
    }
    int pos = Clamp(index, 0, lb->nElements);
    // Moves selection and attributes from the insertion point on up by one before the list grows,
    // so that the new element starts unselected and without a record.
    TvMigrateHashEntries(lb->selection, pos, lb->nElements - 1, 1);
    TvMigrateHashEntries(lb->itemAttrTable, pos, lb->nElements - 1, 1);
    UnshareList(lb);
    int oldCount = lb->nElements;
    Tcl_ListObjReplace(nullptr, lb->listObj, pos, 0, 1, const_cast<Tcl_Obj **>(objv + 3));
    lb->nElements++;
    if (pos <= lb->selectAnchor) {
        lb->selectAnchor++;
    }
    if (pos < lb->topIndex) {
        lb->topIndex++;
    }
    lb->active = oldCount;
    lb->flags |= UPDATE_V_SCROLLBAR | UPDATE_H_SCROLLBAR;
    ScheduleGeometry(lb);
    EventuallyRedraw(lb);
    // Options are applied when the element is already in the list, so an error in them is reported
    // but does not take the element out again.
    if (objc > 4) {
        ItemAttr *attr = TvListboxGetItemAttributes(lb, pos);
        if (TvConfigureListboxItem(interp, lb, attr, objc - 4, objv + 4) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(pos));
    return TCL_OK;
}

// Index for itemcget and itemconfigure. These touch an element's own record, so an index outside
// the list is an error here and is not clamped.
int ItemIndex(Tcl_Interp *interp, Listbox *lb, Tcl_Obj *obj, int *indexPtr)
{
    if (TvGetListboxIndex(interp, lb, obj, false, indexPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*indexPtr < 0 || *indexPtr >= lb->nElements) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("item number \"%s\" out of range",
                                               Tcl_GetString(obj)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// "mark" remembers the pointer and the view; "dragto" moves the view by ten times the pointer's
// distance from there. Example: marked at x 100 with offset 50, dragging to 97 gives 50 + 3 * 10 =
// 80.
int ScanOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    bool mark;
    int x, y;
    if (TvReadScanWords(interp, objc, objv, &mark, &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    RecomputeIfStale(lb);
    if (mark) {
        lb->scanMarkX = x;
        lb->scanMarkY = y;
        lb->scanMarkXOffset = lb->xOffset;
        lb->scanMarkYOffset = lb->yOffset;
        return TCL_OK;
    }
    long nx = lb->scanMarkXOffset + (static_cast<long>(lb->scanMarkX) - x) * 10;
    // Past an end, the mark is moved to the current pointer and that end. Turning back then moves
    // the view at once, without first covering the distance dragged too far.
    if (nx > lb->maxWidth) {
        nx = lb->scanMarkXOffset = lb->maxWidth;
        lb->scanMarkX = x;
    } else if (nx < 0) {
        nx = lb->scanMarkXOffset = 0;
        lb->scanMarkX = x;
    }
    TvChangeListboxXOffset(lb, nx);
    long maxY = static_cast<long>(lb->elemsPerColumn) * lb->lineHeight;
    long ny = lb->scanMarkYOffset + (static_cast<long>(lb->scanMarkY) - y) * 10;
    if (ny > maxY) {
        ny = maxY;
        lb->scanMarkYOffset = static_cast<int>(std::min(maxY, static_cast<long>(INT_MAX)));
        lb->scanMarkY = y;
    } else if (ny < 0) {
        ny = lb->scanMarkYOffset = 0;
        lb->scanMarkY = y;
    }
    TvChangeListboxYOffset(lb, ny);
    return TCL_OK;
}

// Scrolls when the element is not wholly visible and leaves the view alone otherwise. The first
// and last visible elements are found from the corners of the contents area and then corrected for
// lines and columns that are cut off.
int SeeOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "index");
        return TCL_ERROR;
    }
    int index;
    if (TvGetListboxIndex(interp, lb, objv[2], false, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (lb->nElements == 0) {
        return TCL_OK;
    }
    RecomputeIfStale(lb);
    index = Clamp(index, 0, lb->nElements - 1);
    int perColumn = std::max(lb->elemsPerColumn, 1);
    int winWidth = Tk_Width(lb->tkwin), winHeight = Tk_Height(lb->tkwin);
    int first = TvNearestListboxElement(lb, lb->inset, lb->inset);
    int column, row;
    TvGetListboxPos(lb, first, &column, &row);
    // The corner look-up also finds an element whose column or line is partly scrolled away; the
    // next column or line is then the first one that counts as visible.
    if (PrevEdge(lb, column) < lb->xOffset) {
        first += perColumn;
    }
    if (row * lb->lineHeight < lb->yOffset) {
        first += 1;
    }
    int last = TvNearestListboxElement(lb, winWidth - lb->inset, winHeight - lb->inset);
    TvGetListboxPos(lb, last, &column, &row);
    // The same correction at the right and bottom ends, where a cut column or line moves the last
    // visible element back.
    if (ColumnEdges(lb)[std::min(column, std::max(lb->numColumns, 1) - 1)] >
        lb->xOffset + winWidth) {
        last -= perColumn;
    }
    if ((row + 1) * lb->lineHeight > lb->yOffset + winHeight) {
        last -= 1;
    }
    if (index < first || index > last) {
        int target = index;
        if (lb->orient == ORIENT_VERTICAL && lb->lineHeight > 0) {
            // Puts the element in the middle by starting half a window above it. Example: a window
            // of 200 with lines of 16 holds 12, so index 40 starts the view at 34. A negative
            // start is clamped by TvChangeListboxView.
            target -= (winHeight / lb->lineHeight) / 2;
        }
        TvChangeListboxView(lb, target);
    }
    return TCL_OK;
}

int SelectionOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"anchor", "clear", "includes", "set", nullptr};
    enum { ANCHOR, CLEAR, INCLUDES, SET };
    if (objc != 4 && objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "option index ?index?");
        return TCL_ERROR;
    }
    int first, last;
    if (TvGetListboxIndex(interp, lb, objv[3], false, &first) != TCL_OK) {
        return TCL_ERROR;
    }
    last = first;
    if (objc == 5 && TvGetListboxIndex(interp, lb, objv[4], false, &last) != TCL_OK) {
        return TCL_ERROR;
    }
    int option;
    if (Tcl_GetIndexFromObj(interp, objv[2], options, "option", 0, &option) != TCL_OK) {
        return TCL_ERROR;
    }
    if ((option == ANCHOR || option == INCLUDES) && objc != 4) {
        Tcl_WrongNumArgs(interp, 3, objv, "index");
        return TCL_ERROR;
    }
    // Answered before the test for the disabled state, as it changes nothing. An index outside the
    // list has no entry and gives 0.
    if (option == INCLUDES) {
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(FindEntry(lb->selection, first) != nullptr));
        return TCL_OK;
    }
    if (lb->state != STATE_NORMAL) {
        return TCL_OK;
    }
    switch (option) {
    case ANCHOR:
        lb->selectAnchor = lb->nElements > 0 ? Clamp(first, 0, lb->nElements - 1) : 0;
        break;
    case CLEAR:
        TvListboxSelect(lb, first, last, false);
        break;
    case SET:
        TvListboxSelect(lb, first, last, true);
        break;
    }
    return TCL_OK;
}

// Without arguments it returns the visible fractions, with one it scrolls to a character unit, and
// otherwise it follows the scrollbar's moveto and scroll forms. The offsets computed here may be
// out of range, as TvChangeListboxXOffset clamps them.
int XviewOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    RecomputeIfStale(lb);
    if (objc == 2) {
        double first, last;
        XFractions(lb, &first, &last);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%g %g", first, last));
        return TCL_OK;
    }
    if (objc == 3) {
        int n;
        if (Tcl_GetIntFromObj(interp, objv[2], &n) != TCL_OK) {
            return TCL_ERROR;
        }
        TvChangeListboxXOffset(lb, static_cast<long>(n) * lb->xScrollUnit);
        return TCL_OK;
    }
    double fraction;
    int count;
    int viewWidth = Tk_Width(lb->tkwin) - 2 * lb->inset;
    switch (Tk_GetScrollInfoObj(interp, objc, objv, &fraction, &count)) {
    case TK_SCROLL_ERROR:
        return TCL_ERROR;
    case TK_SCROLL_MOVETO:
        // Adding 0.5 rounds to the nearest pixel, because TvFractionOf truncates.
        TvChangeListboxXOffset(lb, TvFractionOf(lb->maxWidth, fraction, 0.5));
        break;
    case TK_SCROLL_PAGES: {
        // A page leaves two units of overlap: a view of 200 with units of 8 has 25 units and moves
        // by 23 * 8 = 184. A view of fewer than three units moves by one, so that a page still
        // makes progress.
        int units = viewWidth / lb->xScrollUnit;
        long step = units < 3 ? lb->xScrollUnit : static_cast<long>(lb->xScrollUnit) * (units - 2);
        TvChangeListboxXOffset(lb, lb->xOffset + count * step);
        break;
    }
    case TK_SCROLL_UNITS:
        TvChangeListboxXOffset(lb, lb->xOffset + static_cast<long>(count) * lb->xScrollUnit);
        break;
    }
    return TCL_OK;
}

// Like XviewOp, except that a single argument is an element index to bring to the top. A page is
// the full window height and a unit is one line.
int YviewOp(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    RecomputeIfStale(lb);
    if (objc == 2) {
        double first, last;
        YFractions(lb, &first, &last);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%g %g", first, last));
        return TCL_OK;
    }
    if (objc == 3) {
        int index;
        if (TvGetListboxIndex(interp, lb, objv[2], false, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        TvChangeListboxView(lb, index);
        return TCL_OK;
    }
    double fraction;
    int count;
    switch (Tk_GetScrollInfoObj(interp, objc, objv, &fraction, &count)) {
    case TK_SCROLL_ERROR:
        return TCL_ERROR;
    case TK_SCROLL_MOVETO:
        TvChangeListboxYOffset(
            lb, TvFractionOf(static_cast<double>(lb->elemsPerColumn) * lb->lineHeight, fraction, 0));
        break;
    case TK_SCROLL_PAGES:
        TvChangeListboxYOffset(lb, lb->yOffset + static_cast<long>(count) * Tk_Height(lb->tkwin));
        break;
    case TK_SCROLL_UNITS:
        TvChangeListboxYOffset(lb, lb->yOffset + static_cast<long>(count) * lb->lineHeight);
        break;
    }
    return TCL_OK;
}

// Dispatches on the subcommand word; Tcl_GetIndexFromObj also accepts unique abbreviations.
int ListboxOps(Tcl_Interp *interp, Listbox *lb, int objc, Tcl_Obj *const objv[])
{
    static const char *const commandNames[] = {
        "activate", "bbox",   "cget",  "configure", "curselection", "delete",
        "get",      "index",  "insert", "itemcget", "itemconfigure", "nearest",
        "scan",     "see",    "selection", "size",  "xview",        "yview",
        nullptr};
    // Numbers the entries of commandNames, so the two lists have to stay in the same order.
    enum {
        ACTIVATE, BBOX, CGET, CONFIGURE, CURSELECTION, DELETE, GET, INDEX, INSERT, ITEMCGET,
        ITEMCONFIGURE, NEAREST, SCAN, SEE, SELECTION, SIZE, XVIEW, YVIEW
    };
    int op;
    if (Tcl_GetIndexFromObj(interp, objv[1], commandNames, "option", 0, &op) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (op) {
    case ACTIVATE: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "index");
            return TCL_ERROR;
        }
        int index;
        if (TvGetListboxIndex(interp, lb, objv[2], false, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (lb->state == STATE_NORMAL) {
            lb->active = lb->nElements > 0 ? Clamp(index, 0, lb->nElements - 1) : 0;
            EventuallyRedraw(lb);
        }
        return TCL_OK;
    }
    case BBOX:
        return BboxOp(interp, lb, objc, objv);
    case CGET: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "option");
            return TCL_ERROR;
        }
        Tcl_Obj *v = Tk_GetOptionValue(interp, reinterpret_cast<char *>(lb), lb->optionTable,
                                       objv[2], lb->tkwin);
        if (v == nullptr) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, v);
        return TCL_OK;
    }
    case CONFIGURE: {
        // With no option or just its name, the settings are reported; from a name and a value on,
        // they are changed.
        if (objc <= 3) {
            Tcl_Obj *info = Tk_GetOptionInfo(interp, reinterpret_cast<char *>(lb),
                                             lb->optionTable, objc == 3 ? objv[2] : nullptr,
                                             lb->tkwin);
            if (info == nullptr) {
                return TCL_ERROR;
            }
            Tcl_SetObjResult(interp, info);
            return TCL_OK;
        }
        return TvConfigureListbox(interp, lb, objc - 2, objv + 2);
    }
    case CURSELECTION: {
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 2, objv, nullptr);
            return TCL_ERROR;
        }
        Tcl_Obj *list = Tcl_NewObj();
        // Lists the indices in ascending order and stops as soon as numSelected of them are found,
        // so a selection near the top of a long list is quick to report.
        for (int i = 0, found = 0; i < lb->nElements && found < lb->numSelected; i++) {
            if (FindEntry(lb->selection, i) != nullptr) {
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(i));
                found++;
            }
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    case DELETE:
        return DeleteOp(interp, lb, objc, objv);
    case GET:
        return GetOp(interp, lb, objc, objv);
    case INDEX: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "index");
            return TCL_ERROR;
        }
        int index;
        // Here "end" gives the number of elements, the position at which an insert would append.
        if (TvGetListboxIndex(interp, lb, objv[2], true, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(index));
        return TCL_OK;
    }
    case INSERT:
        return InsertOp(interp, lb, objc, objv);
    case ITEMCGET: {
        if (objc != 4) {
            Tcl_WrongNumArgs(interp, 2, objv, "index option");
            return TCL_ERROR;
        }
        int index;
        if (ItemIndex(interp, lb, objv[2], &index) != TCL_OK) {
            return TCL_ERROR;
        }
        // Reading an option needs a record to read from, so an element without one gets an empty
        // one here.
        ItemAttr *attr = TvListboxGetItemAttributes(lb, index);
        Tcl_Obj *v = Tk_GetOptionValue(interp, reinterpret_cast<char *>(attr),
                                       lb->itemAttrOptionTable, objv[3], lb->tkwin);
        if (v == nullptr) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, v);
        return TCL_OK;
    }
    case ITEMCONFIGURE: {
        if (objc < 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "index ?option? ?value? ?option value ...?");
            return TCL_ERROR;
        }
        int index;
        if (ItemIndex(interp, lb, objv[2], &index) != TCL_OK) {
            return TCL_ERROR;
        }
        ItemAttr *attr = TvListboxGetItemAttributes(lb, index);
        if (objc <= 4) {
            Tcl_Obj *info = Tk_GetOptionInfo(interp, reinterpret_cast<char *>(attr),
                                             lb->itemAttrOptionTable,
                                             objc == 4 ? objv[3] : nullptr, lb->tkwin);
            if (info == nullptr) {
                return TCL_ERROR;
            }
            Tcl_SetObjResult(interp, info);
            return TCL_OK;
        }
        return TvConfigureListboxItem(interp, lb, attr, objc - 3, objv + 3);
    }
    case NEAREST: {
        if (objc != 4) {
            Tcl_WrongNumArgs(interp, 2, objv, "x y");
            return TCL_ERROR;
        }
        int x, y;
        if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK ||
            Tcl_GetIntFromObj(interp, objv[3], &y) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(TvNearestListboxElement(lb, x, y)));
        return TCL_OK;
    }
    case SCAN:
        return ScanOp(interp, lb, objc, objv);
    case SEE:
        return SeeOp(interp, lb, objc, objv);
    case SELECTION:
        return SelectionOp(interp, lb, objc, objv);
    case SIZE:
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 2, objv, nullptr);
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(lb->nElements));
        return TCL_OK;
    case XVIEW:
        return XviewOp(interp, lb, objc, objv);
    case YVIEW:
        return YviewOp(interp, lb, objc, objv);
    }
    return TCL_OK;
}

int TvListboxWidgetObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const objv[])
{
    auto *lb = static_cast<Listbox *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?arg arg ...?");
        return TCL_ERROR;
    }
    // An operation may lead to the widget's destruction; the record then stays allocated until the
    // release below.
    Tcl_Preserve(lb);
    int result = ListboxOps(interp, lb, objc, objv);
    Tcl_Release(lb);
    return result;
}

// Creates the window, the record and the widget command, then applies the options. The order
// matters: tables, flags and event handler have to be in place before the first step that can
// fail, because a failure is cleaned up by destroying the window.
int TvListboxObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "pathName ?options?");
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, Tk_MainWindow(interp),
                                              Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The option tables are built once per interpreter and reused by later listboxes.
    auto *tables =
        static_cast<ListboxOptionTables *>(Tcl_GetAssocData(interp, optionTablesKey, nullptr));
    if (tables == nullptr) {
        tables = reinterpret_cast<ListboxOptionTables *>(ckalloc(sizeof(ListboxOptionTables)));
        tables->listboxOptionTable = Tk_CreateOptionTable(interp, optionSpecs);
        tables->itemAttrOptionTable = Tk_CreateOptionTable(interp, itemAttrOptionSpecs);
        Tcl_SetAssocData(interp, optionTablesKey, TvDestroyListboxOptionTables, tables);
    }
    auto *lb = reinterpret_cast<Listbox *>(ckalloc(sizeof(Listbox)));
    // The zeroes are starting values on which later code relies: no GCs, no column array, no list
    // and no flags.
    memset(lb, 0, sizeof(Listbox));
    lb->tkwin = tkwin;
    lb->display = Tk_Display(tkwin);
    lb->interp = interp;
    lb->optionTable = tables->listboxOptionTable;
    lb->itemAttrOptionTable = tables->itemAttrOptionTable;
    lb->widgetCmd = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), TvListboxWidgetObjCmd, lb,
                                         TvListboxCmdDeletedProc);
    lb->selection = reinterpret_cast<Tcl_HashTable *>(ckalloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(lb->selection, TCL_ONE_WORD_KEYS);
    lb->itemAttrTable = reinterpret_cast<Tcl_HashTable *>(ckalloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(lb->itemAttrTable, TCL_ONE_WORD_KEYS);
    lb->state = STATE_NORMAL;
    lb->orient = ORIENT_VERTICAL;
    lb->exportSelection = 1;
    lb->xScrollUnit = 1;
    lb->gray = None;
    // Held until TvDestroyListbox, which still passes the window to Tk when it frees the options.
    Tcl_Preserve(tkwin);
    // The class has to be set before Tk_InitOptions, which looks up defaults in the option
    // database by it.
    Tk_SetClass(tkwin, "Listbox");
    Tk_SetClassProcs(tkwin, &listboxClass, lb);
    Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask | FocusChangeMask,
                          TvListboxEventProc, lb);
    Tk_CreateSelHandler(tkwin, XA_PRIMARY, XA_STRING, TvListboxFetchSelection, lb, XA_STRING);
    if (Tk_InitOptions(interp, reinterpret_cast<char *>(lb), lb->optionTable, tkwin) != TCL_OK ||
        TvConfigureListbox(interp, lb, objc - 2, objv + 2) != TCL_OK) {
        // Sends DestroyNotify to the handler registered above, which deletes the command and frees
        // the record, so nothing is freed here by hand.
        Tk_DestroyWindow(tkwin);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

}  // namespace

// Registers the creation command; the option tables wait for the first listbox.
int TvListbox_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "Talvenor::listbox", TvListboxObjCmd, nullptr, nullptr);
    return TCL_OK;
}
