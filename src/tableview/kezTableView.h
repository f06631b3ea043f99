// The table view widget: the records shared by its units and the hook
// table through which the later operation families and cell styles plug in.
#ifndef KEZ_TABLEVIEW_H
#define KEZ_TABLEVIEW_H

#include <tcl.h>
#include <tk.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kez.h"
#include "kezBg.h"
#include "kezBind.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezDataTable.h"
#include "kezFont.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezPool.h"

// View flags.
#define TV_GEOMETRY 0x1
#define TV_FOCUS 0x100
#define TV_REDRAW 0x200
#define TV_LAYOUT 0x2000
#define TV_REDRAW_PENDING 0x4000
#define TV_SCROLLX 0x8000
#define TV_SCROLLY 0x10000
#define TV_SCROLL (TV_SCROLLX | TV_SCROLLY)
#define TV_SELECT_PENDING 0x20000
#define TV_ROWS_ADD 0x40000
#define TV_COLUMNS_ADD 0x80000
#define TV_ROWS_DELETE 0x100000
#define TV_COLUMNS_DELETE 0x200000
#define TV_SELECT_SORTED 0x400000
#define TV_SELECT_EXPORT 0x800000
#define TV_DONT_UPDATE 0x1000000
#define TV_COLUMN_TITLES 0x2000000
#define TV_ROW_TITLES 0x4000000
#define TV_AUTO_ROWS 0x8000000
#define TV_AUTO_COLUMNS 0x10000000
#define TV_COLUMN_FILTERS 0x20000000

// Row, column and cell flags.
#define ENTRY_GEOMETRY 0x1
#define ENTRY_HIDDEN 0x4
#define ENTRY_SELECTED 0x8
#define ENTRY_DISABLED 0x10
#define ENTRY_HIGHLIGHT 0x20
#define ENTRY_NO_EDIT 0x40
#define ENTRY_DELETED 0x400
#define ENTRY_VISITED 0x800    // Scratch mark of a pass over the table.
#define ENTRY_PLACED 0x1000    // Scratch mark of the same pass.
#define CELL_POSTED 0x800      // Cells only: its style's drop-down is posted.
#define COLUMN_FILTER_HIGHLIGHT 0x40000000

// Select modes.
#define SELECT_SINGLE 1
#define SELECT_MULTIPLE 2
#define SELECT_CELLS 16

// Sort modes of a column ("-sortmode"), in the order of their names.
#define SORT_DICTIONARY 0
#define SORT_ASCII 1
#define SORT_INTEGER 2
#define SORT_REAL 3
#define SORT_COMMAND 4
#define SORT_NONE 5
#define SORT_AUTO 6

// Sort flags of the view.
#define SORT_PENDING 0x1
#define SORT_ALWAYS 0x2    // Sort again after each change of the settings.
#define SORT_SORTED 0x4

// Binding contexts of a picked item.
#define ITEM_CELL ((ClientData)0x1)
#define ITEM_COLUMN_FILTER ((ClientData)0x2)
#define ITEM_COLUMN_TITLE ((ClientData)0x4)
#define ITEM_COLUMN_RESIZE ((ClientData)0xC)
#define ITEM_ROW_TITLE ((ClientData)0x10)
#define ITEM_ROW_RESIZE ((ClientData)0x30)

struct TableView;
struct TableViewCell;
struct TableViewCellStyle;

// An image the view shows (sort arrows, title and style icons), one record
// per image name, shared by every field naming it.
struct TableViewIcon {
    TableView *viewPtr;
    Tk_Image tkImage;
    Kez_HashEntry *hashPtr;
    int refCount;
    short width, height;
};

// Fields shared by rows and columns.
struct TableViewEntry {
    unsigned int flags;
    TableView *viewPtr;
    TableViewCellStyle *stylePtr;   // Its own style (reference held) or null.
    TableViewIcon *iconPtr;         // "-icon" or null.
    Tcl_Obj *bindTagsObjPtr;        // "-bindtags" or null.
    int titleWidth, titleHeight;
    int size;           // Width of a column, height of a row, in pixels.
    int nom;            // Natural size: the largest cell or title extent.
    int ruleSize;
    long index;         // Position in the view's array.
    long visibleIndex;  // Position among the entries that are not hidden.
    long offset;        // World position of its start.
    // Options of "row configure" and "column configure".
    Tcl_Obj *cmdObjPtr;             // "-command".
    char *title;                    // "-title": an owned copy, or null.
    int titleJustify, titleRelief, activeTitleRelief;
    Kez_Limits reqSize;             // "-height" of rows, "-width" of columns.
    int minSize, maxSize;           // Effective limits of the last layout.
    double weight;
};

struct TableViewRow : TableViewEntry {
    Kez_TableRow *handle;
    Kez_ChainLink *selLink;     // In the view's selection chain, or null.
    // Cells by their column's slot; a deleted column leaves a null.
    std::vector<TableViewCell *> cells;
};

struct TableViewColumn : TableViewEntry {
    Kez_TableColumn *handle;
    size_t slot;        // Index of its cells in every row's cell vector.
    int sortMode;                   // "-sortmode", SORT_AUTO when new.
    Tcl_Obj *sortCmdObjPtr;         // "-sortcommand" or null.
    Tcl_Obj *formatCmdObjPtr;       // "-formatcommand" or null.
    // The column's field of the filter bar.
    char *filterText;
    int filterTextWidth, filterTextHeight;
    TableViewIcon *filterIconPtr;
    Kez_Font filterFont;
    Tcl_Obj *filterMenuObjPtr, *filterDataObjPtr;
};

struct TableViewCell {
    unsigned int flags;
    TableView *viewPtr;
    TableViewRow *rowPtr;
    TableViewColumn *colPtr;
    char *text;         // A formatted copy, or null to show the value.
    TableViewCellStyle *stylePtr;   // Its own style (reference held) or null.
    unsigned short width, height;
    short textWidth, textHeight;
    Tk_Image tkImage;               // An image the cell shows, or null.
};

typedef void (TableViewStyleConfigureProc)(TableViewCellStyle *stylePtr);
typedef void (TableViewStyleFreeProc)(TableViewCellStyle *stylePtr);
typedef void (TableViewStyleGeometryProc)(TableViewCell *cellPtr,
                                          TableViewCellStyle *stylePtr);
typedef void (TableViewStyleDrawProc)(TableViewCell *cellPtr,
                                      Drawable drawable,
                                      TableViewCellStyle *stylePtr, int x,
                                      int y);
// The part of the cell at X, Y (relative to the cell), or null.
typedef const char *(TableViewStyleIdentifyProc)(TableViewCell *cellPtr,
                                                 TableViewCellStyle *stylePtr,
                                                 int x, int y);

struct TableViewStyleClass {
    const char *type;       // "textbox", ...
    const char *className;  // Option database class, "TextBoxStyle".
    size_t recordSize;      // Bytes of the kind's style record.
    Kez_ConfigSpec *specs;
    TableViewStyleConfigureProc *configProc;
    TableViewStyleGeometryProc *geomProc;
    TableViewStyleDrawProc *drawProc;
    TableViewStyleFreeProc *freeProc;
    TableViewStyleIdentifyProc *identifyProc;   // Null for most kinds.
};

// The fields every kind of style starts with; a kind's record extends it.
struct TableViewCellStyle {
    int refCount;
    unsigned int flags;
    const char *name;
    const TableViewStyleClass *classPtr;
    Kez_HashEntry *hashPtr;
    TableView *viewPtr;
    TableViewIcon *iconPtr;     // "-icon" or null.
    Tcl_Obj *cmdObjPtr;         // "-command" of the kinds that have one.
    // Cells given this style by "-style" or "style apply".
    std::unordered_set<TableViewCell *> *cells;
    Tk_Cursor cursor;
    int gap;
    Kez_Font font;
    XColor *normalFg, *activeFg, *disabledFg, *highlightFg, *selectFg;
    Kez_Bg normalBg, activeBg, altBg, disabledBg, highlightBg, selectBg;
    GC normalGC, activeGC, disabledGC, highlightGC, selectGC;
    Tk_Justify justify;
    int borderWidth, relief, activeRelief;
    XColor *rowRuleColor, *colRuleColor;
    GC rowRuleGC, colRuleGC;
};

#define STYLE_SHOW_TEXT 0x1
#define STYLE_EDIT 0x40
#define STYLE_POSTED 0x800
#define STYLE_ACTIVE_COLORS 0x1000
#define STYLE_UNDERLINE 0x2000
#define STYLE_SHOW_VALUE 0x100000

struct TableView {
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    Kez_Table *table;
    Tk_Window tkwin;
    Display *display;
    unsigned int flags;
    std::unordered_map<Kez_TableRow *, TableViewRow *> *rowMap;
    // Rows the table made since the last sync, and how many records of
    // the row array are marked deleted and wait to be dropped from it.
    std::unordered_set<Kez_TableRow *> *newRows;
    long droppedRows;
    std::unordered_map<Kez_TableColumn *, TableViewColumn *> *colMap;
    size_t nextSlot;
    Kez_HashTable styleTable;
    std::vector<TableViewRow *> *rows;
    std::vector<TableViewColumn *> *columns;
    std::vector<TableViewRow *> *visibleRows;
    std::vector<TableViewColumn *> *visibleColumns;
    long firstRow, lastRow;     // Of the visible rows shown, or -1.
    long firstColumn, lastColumn;
    Kez_TableNotifier *rowNotifier, *colNotifier;
    Kez_TableTrace *trace;
    int rowTitleWidth, colTitleHeight, filterHeight;
    long worldWidth, worldHeight;
    long naturalWidth;      // The world width before columns grew.
    // The world may be taller or wider than an int: rows of 32767 pixels
    // pass 2^31 at 65,538 rows.  Window coordinates stay small.
    long xOffset, yOffset;
    // Selection.
    int selectMode;
    TableViewRow *selAnchorPtr, *selMarkPtr;
    Kez_Chain *selChain;        // The selected rows, in selection order.
    TableViewCell *selAnchorCell, *selMarkCell;
    std::string *selText;       // The CSV text of a PRIMARY transfer.
    Tcl_Obj *selectCmdObjPtr;
    TableViewCell *activePtr, *focusPtr;
    const char *takeFocus;
    // Row titles.
    Kez_Font rowTitleFont;
    int rowTitleBorderWidth;
    Kez_Bg rowNormalTitleBg, rowActiveTitleBg, rowDisabledTitleBg;
    XColor *rowNormalTitleFg, *rowActiveTitleFg, *rowDisabledTitleFg;
    GC rowNormalTitleGC, rowActiveTitleGC, rowDisabledTitleGC;
    Tk_Cursor rowResizeCursor;
    Tcl_Obj *rowCmdObjPtr;
    Kez_Bg bg;
    // Column titles.
    Kez_Font colTitleFont;
    int colTitleBorderWidth;
    Kez_Bg colNormalTitleBg, colActiveTitleBg, colDisabledTitleBg;
    XColor *colNormalTitleFg, *colActiveTitleFg, *colDisabledTitleFg;
    GC colActiveTitleGC, colDisabledTitleGC, colNormalTitleGC;
    Tk_Cursor colResizeCursor;
    Tcl_Obj *colCmdObjPtr;
    int highlightWidth;
    XColor *highlightBgColor, *highlightColor;
    int borderWidth;
    int inset;
    int relief;
    Tcl_Obj *xScrollCmdObjPtr, *yScrollCmdObjPtr;
    int xScrollUnits, yScrollUnits;
    int scrollMode;
    Tk_Cursor cursor;
    TableViewCellStyle *stylePtr;   // The default style; a reference held.
    Tcl_Obj *styleObjPtr;           // "-style" as given.
    TableViewIcon *incrIconPtr, *decrIconPtr;
    Kez_HashTable iconTable;        // Image name -> TableViewIcon.
    Kez_BindTable bindTable;
    Kez_Pool cellPool;              // Every cell record of the view.
    // Interned binding tags of rows, columns and cells.
    Kez_HashTable rowTagTable, colTagTable, cellTagTable;
    TableViewCell *postedPtr;       // Grabbed by "grab".
    TableViewRow *rowUnderPtr;      // Under the pointer at the last pick.
    TableViewColumn *colUnderPtr;
    // Sorting.
    TableViewColumn *sortMarkPtr;   // "-mark": shows the sort arrow.
    std::vector<TableViewColumn *> *sortColumns;    // "-columns".
    int sortDecreasing;             // "-decreasing".
    int sortLastDecreasing;         // Of the last sort.
    unsigned int sortFlags;
    // "scan": the anchor and the offsets at the anchor.
    int scanAnchorX, scanAnchorY;
    long scanX, scanY;
    int reqWidth, reqHeight;
    int autoCreate;                 // "-autocreate" as given.
    int titles;                     // "-titles" as given.
    // Counts a change of rows, columns or table; callbacks compare it.
    unsigned long generation;
    // Active titles and the drags resizing rows and columns.
    TableViewRow *activeRowPtr, *resizeRowPtr;
    TableViewColumn *activeColumnPtr, *resizeColumnPtr;
    int rowResizeAnchor, rowResizeMark, colResizeAnchor, colResizeMark;
    // "-bindtags" values: equal strings share one object.
    std::unordered_map<std::string, Tcl_Obj *> *sharedValues;
    // The filter bar: its options apply to the view record.
    TableViewColumn *activeFilterPtr, *postedFilterPtr;
    Tcl_Obj *filterMenuObjPtr;
    Kez_Font filterFont;
    int filterBorderWidth, filterOutlineWidth;
    int filterRelief, filterActiveRelief, filterPostedRelief;
    Kez_Bg filterNormalBg, filterActiveBg, filterDisabledBg, filterSelectBg,
        filterHighlightBg;
    XColor *filterNormalFg, *filterActiveFg, *filterDisabledFg,
        *filterSelectFg, *filterHighlightFg;
    GC filterNormalGC, filterActiveGC, filterDisabledGC, filterSelectGC,
        filterHighlightGC;
    int filterMinWidth;     // The narrowest filter field.
};

typedef int (TableViewOpProc)(TableView *viewPtr, Tcl_Interp *interp,
                              int objc, Tcl_Obj *const *objv);

// Filled by the units of the remaining families and styles; a null entry
// fails its operation with a message.
struct TableViewHooks {
    TableViewOpProc *rowOp;
    TableViewOpProc *columnOp;
    TableViewOpProc *cellOp;
    TableViewOpProc *filterOp;
    TableViewOpProc *styleOp;
    // Kinds 0 textbox, 1 checkbox, 2 combobox, 3 imagebox, 4 pushbutton.
    const TableViewStyleClass *styleClasses[5];
};

extern TableViewHooks kezTableViewHooks;

// Custom options shared by the units: an icon field (TableViewIcon *) and a
// column's "-sortmode" (int).  The icon option finds the view through its
// client data: call Kez_TableView_PrepareOptions before configuring,
// querying or releasing any record's options.
extern Kez_CustomOption kezTableViewIconOption;
extern Kez_CustomOption kezTableViewSortModeOption;
void Kez_TableView_PrepareOptions(TableView *viewPtr);
// Drops one reference of ICONPTR (may be null), freeing it at zero.
void Kez_TableView_FreeIcon(TableViewIcon *iconPtr);

// The style that draws CELLPTR: its own, its row's, its column's, else the
// view's default.
// Sets each record's index to its position in V.
template <class T> inline void Kez_TableView_Renumber(std::vector<T *> &v)
{
    for (size_t i = 0; i < v.size(); i++) {
        v[i]->index = static_cast<long>(i);
    }
}

inline TableViewCellStyle *Kez_TableView_CellStyle(const TableViewCell *cellPtr)
{
    if (cellPtr->stylePtr != nullptr) {
        return cellPtr->stylePtr;
    }
    if (cellPtr->rowPtr->stylePtr != nullptr) {
        return cellPtr->rowPtr->stylePtr;
    }
    if (cellPtr->colPtr->stylePtr != nullptr) {
        return cellPtr->colPtr->stylePtr;
    }
    return cellPtr->viewPtr->stylePtr;
}

void Kez_TableView_EventuallyRedraw(TableView *viewPtr);
// The window went, or a script run from idle or event time deleted the
// interpreter (which takes the window when its last holder lets go):
// nothing more may be evaluated or drawn.
inline bool Kez_TableView_Gone(const TableView *viewPtr)
{
    return viewPtr->tkwin == nullptr || Tcl_InterpDeleted(viewPtr->interp);
}
// Runs the operation that OBJV[POSITION] names among the sorted OPS: the
// sub-operations of an operation family ("row", "sort", "style"...).
template <int N>
inline int Kez_TableView_Dispatch(const Kez_OpSpec (&ops)[N], int position,
                                  TableView *viewPtr, Tcl_Interp *interp,
                                  int objc, Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<TableViewOpProc *>(Kez_GetOpFromObj(
        interp, N, ops, position, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(viewPtr, interp, objc, objv);
}
// Single titles and filter fields drawn straight onto the window, clipped
// to their band, when no redraw is coming and the layout is current.
bool Kez_TableView_CanDrawNow(TableView *viewPtr);
typedef void Kez_TableView_DrawItemProc(TableView *viewPtr, Drawable drawable,
                                        void *item, int x, int y);
void Kez_TableView_DrawInBand(TableView *viewPtr, int x, int y, int w, int h,
                              int bx1, int by1, int bx2, int by2,
                              Kez_TableView_DrawItemProc *proc, void *item);
void Kez_TableView_DisplayRowTitle(TableView *viewPtr, TableViewRow *rowPtr);
void Kez_TableView_DisplayColumnTitle(TableView *viewPtr,
                                      TableViewColumn *colPtr);
// A column's title-bar item of height H at window Y (a title or a filter).
void Kez_TableView_DisplayColumnItem(TableView *viewPtr,
                                     TableViewColumn *colPtr, int y, int h,
                                     Kez_TableView_DrawItemProc *proc);
TableViewCellStyle *Kez_TableView_CreateCellStyle(Tcl_Interp *interp,
                                                  TableView *viewPtr,
                                                  int kind,
                                                  const char *name);
// Drops one reference of STYLEPTR, destroying it at zero.
void Kez_TableView_FreeStyle(TableViewCellStyle *stylePtr);
// The cell is drawn as selected (its row, or in cells mode the rectangle).
int Kez_TableView_IsSelected(TableViewCell *cellPtr);
// The text a cell shows: its formatted copy, else the table's value.
const char *Kez_TableView_CellText(TableViewCell *cellPtr);
// Before a cell is measured: drops its formatted copy and, when its column
// has a "-formatcommand", runs it with the row and column indices and keeps
// the result as the cell's text (a failure is a background error and shows
// nothing).  Returns the text to measure, or null with the cell marked
// deleted when the command removed it: the caller must then not touch the
// cell's style, row or column.  With SKIPEMPTY an empty table cell shows
// nothing and runs no command (null, the cell not deleted).  The geometry
// pass holds the cell (Tcl_Preserve) and its style (a reference) around the
// style's geometry procedure.
const char *Kez_TableView_FormatCell(TableViewCell *cellPtr,
                                     bool skipEmpty = false);

// Parts every kind of style shares (the style unit).
// The text and rule graphics contexts; a "-font" given in the last
// configure with SPECS re-measures the style's cells.
void Kez_TableView_StyleGCs(TableViewCellStyle *stylePtr,
                            Kez_ConfigSpec *specs);
// Marks the cells, rows and columns using the style for measuring.
void Kez_TableView_StyleChanged(TableViewCellStyle *stylePtr);
// Releases options, graphics contexts and the table entry; not the record.
void Kez_TableView_ReleaseStyle(TableViewCellStyle *stylePtr,
                                Kez_ConfigSpec *specs);
struct TableViewCellColors {
    Kez_Bg bg;
    GC gc;
    int relief;
};
// The background, text context and relief a cell is drawn with; the
// active cell takes the active relief when ACTIVERELIEF is set.
void Kez_TableView_CellColors(TableViewCell *cellPtr,
                              TableViewCellStyle *stylePtr, int activeRelief,
                              TableViewCellColors *colorsPtr);
// The cell's background, rules and focus rectangle.
void Kez_TableView_DrawCellFrame(TableViewCell *cellPtr, Drawable drawable,
                                 TableViewCellStyle *stylePtr, int x, int y,
                                 const TableViewCellColors *colorsPtr);
// One line of text centred on CY, cut to AVAIL, underlined in the active
// cell when the style says so.
void Kez_TableView_DrawCellText(TableViewCell *cellPtr, Drawable drawable,
                                TableViewCellStyle *stylePtr, GC gc,
                                const char *text, int x, int cy, int avail);

// The size every kind starts from (borders, rules, padding), and the box
// its content is placed in when the cell is drawn at X, Y (centred
// vertically, moved by "-justify").
void Kez_TableView_BaseSize(TableViewCell *cellPtr,
                            TableViewCellStyle *stylePtr, long *wPtr,
                            long *hPtr);
struct TableViewContentBox {
    int left, top, availW, availH;
};
TableViewContentBox Kez_TableView_ContentBox(TableViewCell *cellPtr,
                                             TableViewCellStyle *stylePtr,
                                             int x, int y);
// Services of the widget unit for the operation families.  The lookups
// return TCL_OK or TCL_ERROR with a message (when INTERP is not null);
// the ByIndex forms return 0 for an index word, else non-zero, silently.
int Kez_TableView_GetRow(Tcl_Interp *interp, TableView *viewPtr,
                         Tcl_Obj *objPtr, TableViewRow **rowPtrPtr);
int Kez_TableView_GetRowByIndex(TableView *viewPtr, const char *word,
                                TableViewRow **rowPtrPtr);
int Kez_TableView_GetColumn(Tcl_Interp *interp, TableView *viewPtr,
                            Tcl_Obj *objPtr, TableViewColumn **colPtrPtr);
int Kez_TableView_GetColumnByIndex(TableView *viewPtr, const char *word,
                                   TableViewColumn **colPtrPtr);
int Kez_TableView_GetCell(Tcl_Interp *interp, TableView *viewPtr,
                          Tcl_Obj *objPtr, TableViewCell **cellPtrPtr);
// Applies the table's pending row and column changes now.
void Kez_TableView_Sync(TableView *viewPtr);
// Enough of them for looking rows and columns up by the table's words:
// rows deleted may stay in the row array, marked, until the next sync.
void Kez_TableView_SyncLookup(TableView *viewPtr);
// Geometry, layout and the visible entries, brought up to date.
void Kez_TableView_UpdateView(TableView *viewPtr);
int Kez_TableView_ViewWidth(TableView *viewPtr);
int Kez_TableView_ViewHeight(TableView *viewPtr);
TableViewCell *Kez_TableView_CellOf(TableViewRow *rowPtr,
                                    TableViewColumn *colPtr);
// New records of a table row or column, with their cells, not yet placed
// in the view's arrays; and their removal from the view (arrays included).
TableViewRow *Kez_TableView_NewRow(TableView *viewPtr, Kez_TableRow *row);
TableViewColumn *Kez_TableView_NewColumn(TableView *viewPtr,
                                         Kez_TableColumn *col);
void Kez_TableView_RemoveRows(TableView *viewPtr,
                              const std::vector<TableViewRow *> &rows);
// Takes rows of the view's array out of the view at once, leaving their
// records, marked deleted, to the next sync: a loop deleting rows one by
// one costs no pass over the array each.
void Kez_TableView_DropRows(TableView *viewPtr,
                            const std::vector<TableViewRow *> &rows);
void Kez_TableView_RemoveColumns(TableView *viewPtr,
                                 const std::vector<TableViewColumn *> &cols);
Tcl_Obj *Kez_TableView_CellIndexObj(TableViewCell *cellPtr);
// Evaluates CMDOBJPTR with WORDS appended at global level, the view held.
int Kez_TableView_Invoke(TableView *viewPtr, Tcl_Obj *cmdObjPtr, int objc,
                         Tcl_Obj *const *objv);

// Services of the row, column and cell unit for the widget unit.
void Kez_TableView_InitEntry(TableViewEntry *entryPtr, int isColumn);
// Releases a row's or column's options and every view reference to it.
void Kez_TableView_ReleaseEntry(TableViewEntry *entryPtr, int isColumn);
// Releases a cell's style and image and every view reference to it.
void Kez_TableView_ReleaseCell(TableViewCell *cellPtr);
int Kez_TableView_CellStyleOp(TableView *viewPtr, Tcl_Interp *interp,
                              int objc, Tcl_Obj *const *objv);
// Gives up a holder's reference of a shared "-bindtags" value.
void Kez_TableView_ReleaseShared(TableView *viewPtr, Tcl_Obj *objPtr);
// The text of a row's or column's title.
const char *Kez_TableView_Title(TableViewEntry *entryPtr,
                                Kez_TableHeader *handle);
// The filter bar (its options, geometry and drawing) of the filter unit.
int Kez_TableView_ConfigureFilter(Tcl_Interp *interp, TableView *viewPtr,
                                  int objc, Tcl_Obj *const *objv, int flags);
void Kez_TableView_FilterGeometry(TableView *viewPtr);
void Kez_TableView_DrawFilters(TableView *viewPtr, Drawable drawable);
void Kez_TableView_DisplayColumnFilter(TableView *viewPtr,
                                       TableViewColumn *colPtr);
void Kez_TableView_FreeFilter(TableView *viewPtr);

// A cell's own style: one reference and an entry in the style's cells.
void Kez_TableView_SetCellStyle(TableViewCell *cellPtr,
                                TableViewCellStyle *stylePtr);
int Kez_TableView_IterateRows(Tcl_Interp *interp, TableView *viewPtr,
                              int objc, Tcl_Obj *const *objv,
                              std::vector<TableViewRow *> *rowsPtr);
int Kez_TableView_IterateColumns(Tcl_Interp *interp, TableView *viewPtr,
                                 int objc, Tcl_Obj *const *objv,
                                 std::vector<TableViewColumn *> *colsPtr);

// A find expression "$name OP number" over a numeric column, decided
// without Tcl: the parse (false when the expression is of another form) and
// the answer for a non-empty cell (-1 when Tcl must decide).
struct TableViewFastCompare {
    Kez_TableColumn *column;
    int op;                     // 0 ==, 1 !=, 2 <, 3 <=, 4 >, 5 >=.
    double d;                   // The constant.
    bool isInteger;
    Tcl_WideInt w;
};
bool Kez_TableView_ParseFastCompare(Kez_Table *table, const char *expr,
                                    TableViewFastCompare *fc);
int Kez_TableView_FastTest(const TableViewFastCompare &fc,
                           const Kez_TableValue *v);

extern "C" int Kez_TableViewCmdInitProc(Tcl_Interp *interp);

#endif
