// The table view widget: a data table shown as a grid of cells under column
// titles, with optional row titles.  The view reads the table's values and
// follows its row and column changes; it never writes a cell.
#include <cctype>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include <X11/Xatom.h>

#include "tclInt.h"  // Tcl_AddInterpResolvers

#include "kezGrMisc.h"
#include "kezCachedVar.h"
#include "kezOp.h"
#include "kezScrollWords.h"
#include "kezSwitch.h"
#include "kezTableView.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezWindow.h"

// Keeps one record for each row, column and cell of a data table that is shown, and turns them
// into a scrolling, sortable grid. Table events, traces and widget operations mostly set flags and
// queue idle calls; the redraw then syncs with the table, sorts, measures, lays out, calls the
// scroll commands, picks the item under the pointer and draws, in that order. Index words are
// looked up after a sync as well. Scripts can run at many of these steps, so the code holds the
// view across them and afterwards tests for a destroyed window and a changed generation counter.
TableViewHooks kezTableViewHooks;
// Defined empty here and filled in by sharedOptionsInit at the end of the file; viewSpecs stores
// just its address, so the later filling is enough. Its client data is the view whose options are
// being handled, which Kez_TableView_PrepareOptions must set before a pass over the options.
Kez_CustomOption kezTableViewIconOption;
// Filled in by sharedOptionsInit too. It needs no client data, since the parsed value is a plain
// int stored at the option's offset in the record.
Kez_CustomOption kezTableViewSortModeOption;

namespace {

void DisplayProc(ClientData clientData);
void SortRows(TableView *viewPtr);
struct TableViewCell *CellOf(TableViewRow *rowPtr, TableViewColumn *colPtr);
void SyncProc(ClientData clientData);
void SelectCmdProc(ClientData clientData);
void EventuallyInvokeSelectCmd(TableView *viewPtr);

// Must be asked again after each call that may run a script, because tkwin can no longer be used
// once the window went. A Hold keeps the record readable but says nothing about the window.
inline bool Gone(const TableView *viewPtr) { return Kez_TableView_Gone(viewPtr); }

// Limits a pixel size to 0..32767, so that the casts to the short width and height of an icon lose
// nothing: -5 gives 0 and 40000 gives 32767. It takes a long so that sums of sizes can be limited
// after the adding.
inline int Clamp16(long v)
{
    return (v < 0) ? 0 : (v > 32767) ? 32767 : static_cast<int>(v);
}

// Keeps the view alive across a script that may destroy it.
class Hold {
  public:
    // Pairs with the Tcl_EventuallyFree calls for views and cells: while one Hold is alive the
    // free procedure waits, and the last release runs it. Only the memory is kept; the window,
    // table and rows may still go meanwhile.
    explicit Hold(void *ptr) : ptr_(ptr) { Tcl_Preserve(ptr_); }
    ~Hold() { Tcl_Release(ptr_); }
    // A copy would release the pointer a second time without having preserved it, so copying is
    // ruled out.
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

  private:
    void *ptr_;
};

// A script run from an idle or event callback may delete the interpreter
// as well as the view.  The interpreter is held first and let go last: its
// deletion, deferred until then, destroys the window and frees the view
// while the interpreter is still whole.
class CallbackHold {
  public:
    explicit CallbackHold(TableView *viewPtr)
        : interp_(viewPtr->interp), view_(viewPtr)
    {
    }

  private:
    class InterpHold {
      public:
        explicit InterpHold(Tcl_Interp *interp) : interp_(interp)
        {
            Tcl_Preserve(interp_);
        }
        ~InterpHold() { Tcl_Release(interp_); }
        InterpHold(const InterpHold &) = delete;
        InterpHold &operator=(const InterpHold &) = delete;

      private:
        Tcl_Interp *interp_;
    };
    InterpHold interp_;     // Members go in reverse: the view first.
    Hold view_;
};

// ---------------------------------------------------------------------------
// Custom options
// ---------------------------------------------------------------------------

void UnbindTable(TableView *viewPtr);

// Opens the new table before letting the old one go, so a wrong name leaves the view on the table
// it had. Only the token is stored here; ConfigureTableView binds it later, once all options are
// read, and recognises it by the missing row notifier.
int TableParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    Kez_Table *table;
    if (kez_table_open(interp, Tcl_GetString(objPtr), &table) != TCL_OK) {
        return TCL_ERROR;
    }
    // Has to come before the assignment: it closes the token found in viewPtr->table and sets that
    // field to null, so the other order would close the table just opened.
    UnbindTable(viewPtr);
    viewPtr->table = table;
    return TCL_OK;
}

Tcl_Obj *TablePrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    return Tcl_NewStringObj(
        (viewPtr->table != nullptr) ? kez_table_name(viewPtr->table) : "", -1);
}

// UnbindTable returns at once when no table is set, so this may be called for a view that never
// had one or has already lost it.
void TableFree(ClientData, Display *, char *record, int)
{
    UnbindTable(reinterpret_cast<TableView *>(record));
}

Kez_CustomOption tableOption = {TableParse, TablePrint, TableFree, nullptr};

// A custom option picking one of NAMES (matched by prefix, the first name
// that fits winning) and storing its value from VALUES.  Each option has its
// own message, with the word for %s.
struct Choice {
    // Ends with a null pointer, which stops the loops of ChoiceParse and ChoicePrint. Entry i
    // belongs to values[i], so both lists must be kept in the same order.
    const char *const *names;
    // Has no end mark of its own; its length follows from names.
    const int *values;
    const char *message;
};

// Stores the value paired with the first name that starts with the given word. For the titles list
// "r" fits "rows" and stores 2, "bo" fits "both" and stores 3. When nothing fits the field keeps
// its value and the message names the word.
int ChoiceParse(ClientData clientData, Tcl_Interp *interp, Tk_Window,
                Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *c = static_cast<const Choice *>(clientData);
    const char *string = Tcl_GetString(objPtr);
    size_t len = strlen(string);
    // The length test keeps an empty word from matching: a comparison over zero characters
    // succeeds, so without it "" would choose the first name.
    for (int i = 0; c->names[i] != nullptr && len > 0; i++) {
        if (strncmp(c->names[i], string, len) == 0) {
            *reinterpret_cast<int *>(record + offset) = c->values[i];
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(c->message, string));
    return TCL_ERROR;
}

Tcl_Obj *ChoicePrint(ClientData clientData, Tcl_Interp *, Tk_Window,
                     char *record, int offset, int)
{
    auto *c = static_cast<const Choice *>(clientData);
    int v = *reinterpret_cast<int *>(record + offset);
    for (int i = 0; c->names[i] != nullptr; i++) {
        if (c->values[i] == v) {
            return Tcl_NewStringObj(c->names[i], -1);
        }
    }
    return Tcl_NewStringObj("???", -1);
}

// In each of the choice lists here the names begin with different letters, so a single letter is
// enough to pick one and the order of the names decides nothing. A new name sharing a first letter
// would make the order count.
const char *const selectModeNames[] = {"single", "multiple", "cells", nullptr};
const int selectModeValues[] = {SELECT_SINGLE, SELECT_MULTIPLE, SELECT_CELLS};
const Choice selectModeChoice = {selectModeNames, selectModeValues,
    "bad select mode \"%s\": should be single, multiple, or cells."};
// Titles and auto-creation share the bit pair "columns" 1, "rows" 2.
const char *const titlesNames[] = {"columns", "rows", "both", "none", nullptr};
// ConfigureTableView tests these as bits: 1 turns on the column titles, 2 the row titles, and 3 is
// both together.
const int titlesValues[] = {1, 2, 3, 0};
const Choice titlesChoice = {titlesNames, titlesValues,
    "unknown titles option \"%s\": should be columns, rows, none, or both"};
const char *const autoNames[] = {"both", "columns", "rows", "none", nullptr};
const int autoValues[] = {3, 1, 2, 0};
const Choice autoChoice = {autoNames, autoValues,
    "unknown autocreate value \"%s\": should be both, columns, rows, or none"};
const char *const scrollModeNames[] = {"tableview", "listbox", "canvas",
                                       nullptr};
// AdjustViewport has cases of its own for the listbox and canvas values; the "tableview" value
// falls into its default case, which keeps the view wholly inside the world.
const int scrollModeValues[] = {KEZ_SCROLL_MODE_HIERBOX,
                                KEZ_SCROLL_MODE_LISTBOX,
                                KEZ_SCROLL_MODE_CANVAS};
const Choice scrollModeChoice = {scrollModeNames, scrollModeValues,
    "bad scroll mode \"%s\": should be tableview, listbox, or canvas."};

// The client data field takes a pointer to non-const, hence the cast; the choice procedures only
// read through it. There is no free procedure since the stored value is a plain int that owns
// nothing.
Kez_CustomOption selectModeOption = {ChoiceParse, ChoicePrint, nullptr,
    const_cast<Choice *>(&selectModeChoice)};
Kez_CustomOption titlesOption = {ChoiceParse, ChoicePrint, nullptr,
    const_cast<Choice *>(&titlesChoice)};
Kez_CustomOption autoOption = {ChoiceParse, ChoicePrint, nullptr,
    const_cast<Choice *>(&autoChoice)};
Kez_CustomOption scrollModeOption = {ChoiceParse, ChoicePrint, nullptr,
    const_cast<Choice *>(&scrollModeChoice)};

// Looks the name up in the view's own style table, so styles of another view are not found. On an
// unknown name the view keeps its present style and the caller gets the message.
int StyleParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    const char *name = Tcl_GetString(objPtr);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&viewPtr->styleTable, name);
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find style \"%s\" in \"%s\"", name,
            Tk_PathName(viewPtr->tkwin)));
        return TCL_ERROR;
    }
    auto *stylePtr = static_cast<TableViewCellStyle *>(Kez_GetHashValue(hPtr));
    // Counts the new use before giving up the old one. When the same style is set again and holds
    // a single reference, the count goes 1, 2, 1; the other order would take it to 0 and free the
    // style about to be stored.
    stylePtr->refCount++;
    Kez_TableView_FreeStyle(viewPtr->stylePtr);
    viewPtr->stylePtr = stylePtr;
    viewPtr->flags |= TV_GEOMETRY | TV_LAYOUT;
    return TCL_OK;
}

Tcl_Obj *StylePrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    // A deleted default style keeps drawing without a name.
    return Tcl_NewStringObj(
        (viewPtr->stylePtr != nullptr && viewPtr->stylePtr->name != nullptr)
            ? viewPtr->stylePtr->name : "", -1);
}

// Leaves a null pointer behind, so the reference is not given back twice if the options are freed
// again.
void StyleFree(ClientData, Display *, char *record, int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    Kez_TableView_FreeStyle(viewPtr->stylePtr);
    viewPtr->stylePtr = nullptr;
}

Kez_CustomOption styleOption = {StyleParse, StylePrint, StyleFree, nullptr};

// Icons: one record per image name in the view's icon table.

void IconChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *iconPtr = static_cast<TableViewIcon *>(clientData);
    int w, h;
    Tk_SizeOfImage(iconPtr->tkImage, &w, &h);
    iconPtr->width = static_cast<short>(Clamp16(w));
    iconPtr->height = static_cast<short>(Clamp16(h));
    TableView *viewPtr = iconPtr->viewPtr;
    // Titles and cells were measured with the old image size. The geometry flag makes
    // ComputeGeometry mark every row, so all sizes are taken again and not just the drawing
    // repeated.
    viewPtr->flags |= TV_GEOMETRY | TV_LAYOUT;
    Kez_TableView_EventuallyRedraw(viewPtr);
}

// Users of one image name share one record, counted by refCount: the first call loads the image
// and sets 1, a second call for the same name gives 2. Each successful call hands its caller a
// reference, to be returned through Kez_TableView_FreeIcon. Null means failure, with the message
// in the interpreter when there is one.
TableViewIcon *GetIcon(Tcl_Interp *interp, TableView *viewPtr,
                       const char *name)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&viewPtr->iconTable, name,
                                              &isNew);
    if (!isNew) {
        auto *iconPtr = static_cast<TableViewIcon *>(Kez_GetHashValue(hPtr));
        iconPtr->refCount++;
        return iconPtr;
    }
    auto *iconPtr =
        static_cast<TableViewIcon *>(Kez_AssertCalloc(1, sizeof(TableViewIcon)));
    // Set before the image is requested, because IconChangedProc gets this record as its client
    // data and reaches the view through it.
    iconPtr->viewPtr = viewPtr;
    // Without a window no image can be requested; the null then takes the same way out as an
    // unknown image, with a message of its own.
    iconPtr->tkImage = (viewPtr->tkwin == nullptr) ? nullptr :
        Tk_GetImage(interp, viewPtr->tkwin, name, IconChangedProc, iconPtr);
    if (iconPtr->tkImage == nullptr) {
        if (viewPtr->tkwin == nullptr && interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "can't show an icon: the table view is destroyed", -1));
        }
        // The entry was created before the image was known to exist, so it must go again. Left
        // behind, it would make the next request for this name take the branch above and count up
        // a record that was never stored.
        Kez_DeleteHashEntry(&viewPtr->iconTable, hPtr);
        Kez_Free(iconPtr);
        return nullptr;
    }
    int w, h;
    Tk_SizeOfImage(iconPtr->tkImage, &w, &h);
    iconPtr->width = static_cast<short>(Clamp16(w));
    iconPtr->height = static_cast<short>(Clamp16(h));
    iconPtr->refCount = 1;
    iconPtr->hashPtr = hPtr;
    Kez_SetHashValue(hPtr, iconPtr);
    return iconPtr;
}

// Takes the view from the client data and not from the record, as the record is whatever structure
// the option belongs to. The caller must have run Kez_TableView_PrepareOptions for the right view
// first.
int IconParse(ClientData clientData, Tcl_Interp *interp, Tk_Window,
              Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    auto **fieldPtr = reinterpret_cast<TableViewIcon **>(record + offset);
    const char *name = Tcl_GetString(objPtr);
    TableViewIcon *iconPtr = nullptr;
    // An empty word asks for no icon: the pointer stays null and replaces the old icon below.
    if (name[0] != '\0') {
        iconPtr = GetIcon(interp, viewPtr, name);
        if (iconPtr == nullptr) {
            return TCL_ERROR;
        }
    }
    // The old icon goes only after the new one was obtained. A failed lookup thus leaves the
    // option as it was, and setting the same name again keeps the count above 0, so the image is
    // not dropped and loaded anew.
    Kez_TableView_FreeIcon(*fieldPtr);
    *fieldPtr = iconPtr;
    viewPtr->flags |= TV_GEOMETRY | TV_LAYOUT;
    return TCL_OK;
}

// The record stores no name of its own; the name is the key of its entry in the icon table,
// reached through the hash pointer kept in the record.
Tcl_Obj *IconPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                   int offset, int)
{
    TableViewIcon *iconPtr =
        *reinterpret_cast<TableViewIcon **>(record + offset);
    const char *name = (iconPtr != nullptr)
        ? Kez_GetHashKey(&iconPtr->viewPtr->iconTable, iconPtr->hashPtr) : "";
    return Tcl_NewStringObj(name, -1);
}

void IconFree(ClientData, Display *, char *record, int offset)
{
    auto **fieldPtr = reinterpret_cast<TableViewIcon **>(record + offset);
    Kez_TableView_FreeIcon(*fieldPtr);
    *fieldPtr = nullptr;
}

// A column's sort mode: one of the names, exactly.
const char *const sortModeNames[] = {"dictionary", "ascii", "integer", "real",
                                     "command", "none", "auto", nullptr};

// Stores the position of the name in sortModeNames as the mode, so that list must stay in the
// order of the SORT_ constants, with "auto" last. Names must be given whole: "dict" is refused,
// where the choice options would take a prefix.
int SortModeParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int offset, int)
{
    int *fieldPtr = reinterpret_cast<int *>(record + offset);
    const char *string = Tcl_GetString(objPtr);
    for (int i = 0; sortModeNames[i] != nullptr; i++) {
        if (strcmp(string, sortModeNames[i]) == 0) {
            *fieldPtr = i;
            return TCL_OK;
        }
    }
    *fieldPtr = -1;
    Tcl_Obj *msg = Tcl_ObjPrintf("bad value \"%s\": should be %s", string,
                                 sortModeNames[0]);
    for (int i = 1; sortModeNames[i + 1] != nullptr; i++) {
        Tcl_AppendStringsToObj(msg, " ", sortModeNames[i], ", ", nullptr);
    }
    Tcl_AppendStringsToObj(msg, " or ", sortModeNames[SORT_AUTO], ".",
                           nullptr);
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

Tcl_Obj *SortModePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    // The bounds are tested before the value is used as a position in the list, so a field holding
    // no mode prints as "unknown value" and reads nothing outside it.
    int mode = *reinterpret_cast<int *>(record + offset);
    return Tcl_NewStringObj((mode >= 0 && mode <= SORT_AUTO)
                                ? sortModeNames[mode] : "unknown value", -1);
}

// The option tables name a field by its offset in the view record, and the parse and print
// procedures add it to the record's address again.
#define OFF(f) static_cast<int>(offsetof(TableView, f))
// Options marked with this rely on the starting values of the new record: those TableViewCmdProc
// stores before it reads the options, or the zeroes of the fresh memory. A changed default has to
// be changed there as well.
#define DSD KEZ_OPT_F_DONT_SET_DEFAULT
#define NUL KEZ_OPT_F_NULL_OK

// Several entries do not name a field of their own. "-style" and "-table" give offset 0 and their
// procedures work on the whole record, and the bit options all write into flags. "-titles" and
// "-autocreate" fill plain ints that ConfigureTableView turns into flag bits, so setting those
// ints alone has no effect.
Kez_ConfigSpec viewSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activecolumntitlebackground",
     "activeColumnTitleBackground", "ActiveTitleBackground", "#e5e5e5",
     OFF(colActiveTitleBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activecolumntitleforeground",
     "activeColumnTitleForeground", "ActiveTitleForeground", "#000000",
     OFF(colActiveTitleFg), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-activerowtitlebackground",
     "activeRowTitleBackground", "ActiveTitleBackground", "#e5e5e5",
     OFF(rowActiveTitleBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activerowtitleforeground", "activeRowTitleForeground",
     "ActiveTitleForeground", "#000000", OFF(rowActiveTitleFg), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-autocreate", "autoCreate", "AutoCreate", "0",
     OFF(autoCreate), DSD, &autoOption},
    {KEZ_OPT_BITMASK, "-columnfilters", "columnFilters", "ColumnFilters",
     "0", OFF(flags), DSD, KEZ_OPT_MASK(TV_COLUMN_FILTERS)},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", OFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     OFF(borderWidth), DSD, nullptr},
    {KEZ_OPT_OBJ, "-columncommand", "columnCommand", "ColumnCommand",
     nullptr, OFF(colCmdObjPtr), DSD | NUL, nullptr},
    {KEZ_OPT_CURSOR, "-columnresizecursor", "columnResizeCursor",
     "ResizeCursor", "arrow", OFF(colResizeCursor), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-columntitlebackground", "columnTitleBackground",
     "TitleBackground", "#d9d9d9", OFF(colNormalTitleBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-columntitleborderwidth",
     "columnTitleBorderWidth", "TitleBorderWidth", "2",
     OFF(colTitleBorderWidth), DSD, nullptr},
    {KEZ_OPT_FONT, "-columntitlefont", "columnTitleFont", "TitleFont",
     "{Sans Serif} 10", OFF(colTitleFont), 0, nullptr},
    {KEZ_OPT_COLOR, "-columntitleforeground", "columnTitleForeground",
     "TitleForeground", "#000000", OFF(colNormalTitleFg), 0, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     OFF(cursor), NUL, nullptr},
    {KEZ_OPT_CUSTOM, "-decreasingicon", "decreasingIcon", "DecreasingIcon",
     nullptr, OFF(decrIconPtr), DSD | NUL, &kezTableViewIconOption},
    {KEZ_OPT_BACKGROUND, "-disabledcolumntitlebackground",
     "diabledColumnTitleBackground", "DisabledTitleBackground", "#e5e5e5",
     OFF(colDisabledTitleBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledcolumntitleforeground",
     "disabledColumnTitleForeground", "DisabledTitleForeground", "#b3b3b3",
     OFF(colDisabledTitleFg), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledrowtitlebackground",
     "diabledRowTitleBackground", "DisabledTitleBackground", "#e5e5e5",
     OFF(rowDisabledTitleBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledrowtitleforeground",
     "disabledRowTitleForeground", "DisabledTitleForeground", "#b3b3b3",
     OFF(rowDisabledTitleFg), 0, nullptr},
    {KEZ_OPT_BITMASK, "-exportselection", "exportSelection",
     "ExportSelection", "no", OFF(flags), DSD,
     KEZ_OPT_MASK(TV_SELECT_EXPORT)},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "400",
     OFF(reqHeight), DSD, nullptr},
    {KEZ_OPT_COLOR, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#d9d9d9", OFF(highlightBgColor), 0, nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", OFF(highlightColor), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", OFF(highlightWidth), DSD, nullptr},
    {KEZ_OPT_CUSTOM, "-increasingicon", "increaingIcon", "IncreasingIcon",
     nullptr, OFF(incrIconPtr), DSD | NUL, &kezTableViewIconOption},
    {KEZ_OPT_OBJ, "-rowcommand", "rowCommand", "RowCommand", nullptr,
     OFF(rowCmdObjPtr), DSD | NUL, nullptr},
    {KEZ_OPT_CURSOR, "-rowresizecursor", "rowResizeCursor", "ResizeCursor",
     "arrow", OFF(rowResizeCursor), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-rowtitlebackground", "rowTitleBackground",
     "TitleBackground", "#d9d9d9", OFF(rowNormalTitleBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-rowtitleborderwidth", "rowTitleBorderWidth",
     "TitleBorderWidth", "2", OFF(rowTitleBorderWidth), DSD, nullptr},
    {KEZ_OPT_FONT, "-rowtitlefont", "rowTitleFont", "TitleFont",
     "{Sans Serif} 9", OFF(rowTitleFont), 0, nullptr},
    {KEZ_OPT_COLOR, "-rowtitleforeground", "rowTitleForeground",
     "RowTitleForeground", "#000000", OFF(rowNormalTitleFg), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-scrollmode", "scrollMode", "ScrollMode", "tableview",
     OFF(scrollMode), DSD, &scrollModeOption},
    {KEZ_OPT_OBJ, "-selectcommand", "selectCommand", "selectCommand",
     nullptr, OFF(selectCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_CUSTOM, "-selectmode", "selectMode", "SelectMode", "single",
     OFF(selectMode), DSD, &selectModeOption},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "sunken", OFF(relief),
     DSD, nullptr},
    {KEZ_OPT_BITMASK, "-sortselection", "sortSelection", "SortSelection",
     "no", OFF(flags), DSD, KEZ_OPT_MASK(TV_SELECT_SORTED)},
    {KEZ_OPT_CUSTOM, "-style", "style", "Style", "default", 0, DSD,
     &styleOption},
    {KEZ_OPT_CUSTOM, "-table", "table", "Table", nullptr, 0, 0,
     &tableOption},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "1",
     OFF(takeFocus), NUL, nullptr},
    {KEZ_OPT_CUSTOM, "-titles", "Titles", "Titles", "column", OFF(titles), 0,
     &titlesOption},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "200", OFF(reqWidth),
     DSD, nullptr},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, OFF(xScrollCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-xscrollincrement", "xScrollIncrement",
     "ScrollIncrement", "20", OFF(xScrollUnits), DSD, nullptr},
    {KEZ_OPT_OBJ, "-yscrollcommand", "yScrollCommand", "ScrollCommand",
     nullptr, OFF(yScrollCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-yscrollincrement", "yScrollIncrement",
     "ScrollIncrement", "20", OFF(yScrollUnits), DSD, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

// Rows or columns moved in the table: the view takes the table's order again
// (otherwise a sorted view keeps its order and appends new rows).
#define TV_REBUILD 0x40000000
#define SORT_RUNNING 0x8     // Sort commands are being called.
// The reasons why the arrays lag behind the table. Outside a sync a bit that is set also stands
// for a queued SyncProc: EventuallySync and CancelIdleCalls both rely on that, so these bits
// should not be set or cleared without thinking of the idle call.
#define TV_SYNC_BITS (TV_ROWS_ADD | TV_COLUMNS_ADD | TV_ROWS_DELETE | \
                      TV_COLUMNS_DELETE | TV_REBUILD)

// ---------------------------------------------------------------------------
// Redraw scheduling
// ---------------------------------------------------------------------------

void EventuallySync(TableView *viewPtr, unsigned int bits)
{
    // The bits double as the note that the idle call is queued: the first request queues it and
    // later ones just add their reason. The test must come before the bits are set, or the call
    // would never be queued.
    if (!(viewPtr->flags & TV_SYNC_BITS)) {
        Tcl_DoWhenIdle(SyncProc, viewPtr);
    }
    viewPtr->flags |= bits;
}

// Stops the sync and the select command, but not a pending redraw, which those who free the view
// cancel themselves. Clearing the bits matters as much as the cancelling: a bit left set would
// make the next request believe its idle call is still queued.
void CancelIdleCalls(TableView *viewPtr)
{
    if (viewPtr->flags & TV_SYNC_BITS) {
        Tcl_CancelIdleCall(SyncProc, viewPtr);
    }
    if (viewPtr->flags & TV_SELECT_PENDING) {
        Tcl_CancelIdleCall(SelectCmdProc, viewPtr);
    }
    viewPtr->flags &= ~(TV_SYNC_BITS | TV_SELECT_PENDING);
}

// ---------------------------------------------------------------------------
// Rows, columns and cells
// ---------------------------------------------------------------------------

// Drops every reference of the view to a column going away.
void ForgetColumn(TableView *viewPtr, TableViewColumn *colPtr)
{
    auto &v = *viewPtr->sortColumns;
    // A column may stand more than once among the sort keys, since the option takes its words as
    // they come; every occurrence is removed.
    v.erase(std::remove(v.begin(), v.end(), colPtr), v.end());
    if (viewPtr->sortMarkPtr == colPtr) {
        viewPtr->sortMarkPtr = nullptr;
    }
    if (viewPtr->colUnderPtr == colPtr) {
        viewPtr->colUnderPtr = nullptr;
    }
    if (viewPtr->bindTable != nullptr) {
        // Bindings are stored under the address of the record. A later record could be given the
        // same address and would then inherit the bindings of this one.
        Kez_DeleteBindings(viewPtr->bindTable, colPtr);
    }
}

// Makes the cell and puts it into the row at the column's slot, not at the column's position, so
// columns can be moved without touching any row. The new cell is marked for measuring. The caller
// sees to it that the row has no cell for this column yet, as an old pointer would be overwritten.
TableViewCell *NewCell(TableView *viewPtr, TableViewRow *rowPtr,
                       TableViewColumn *colPtr)
{
    // A pool: no allocator header per cell, and one release at the end.
    auto *cellPtr = static_cast<TableViewCell *>(
        Kez_Pool_AllocItem(viewPtr->cellPool, sizeof(TableViewCell)));
    // The pool's memory is not taken to be zero, and DestroyCell and FreeCellProc later rely on
    // fields such as text being null when unused.
    memset(static_cast<void *>(cellPtr), 0, sizeof(TableViewCell));
    cellPtr->viewPtr = viewPtr;
    cellPtr->rowPtr = rowPtr;
    cellPtr->colPtr = colPtr;
    cellPtr->flags = ENTRY_GEOMETRY;
    // Grows straight to the number of slots given out so far. With slot 3 wanted and 5 slots in
    // use the array goes to 5 entries, the unused ones null, so cells of the other columns need no
    // further growing.
    if (rowPtr->cells.size() <= colPtr->slot) {
        rowPtr->cells.resize(viewPtr->nextSlot, nullptr);
    }
    rowPtr->cells[colPtr->slot] = cellPtr;
    return cellPtr;
}

// Runs once nothing holds the cell any longer, which may be after DestroyCell returned. It returns
// the memory to the pool of the view, so the view must outlive it; whoever preserves both has to
// release the cell first.
void FreeCellProc(char *dataPtr)
{
    auto *cellPtr = reinterpret_cast<TableViewCell *>(dataPtr);
    Kez_Free(cellPtr->text);
    Kez_Pool_FreeItem(cellPtr->viewPtr->cellPool, cellPtr);
}

// Forgets every reference the view holds to CELLPTR, then frees it.
void DestroyCell(TableViewCell *cellPtr)
{
    TableView *viewPtr = cellPtr->viewPtr;
    Kez_TableView_ReleaseCell(cellPtr);
    // These fields of the view can all point to the same cell, so each is compared and the search
    // does not stop at the first match. A new field holding a cell pointer belongs into this list.
    TableViewCell **refs[] = {&viewPtr->activePtr, &viewPtr->focusPtr,
                              &viewPtr->selAnchorCell, &viewPtr->selMarkCell};
    for (TableViewCell **ref : refs) {
        if (*ref == cellPtr) {
            *ref = nullptr;
        }
    }
    if (viewPtr->postedPtr == cellPtr) {
        viewPtr->postedPtr = nullptr;
    }
    if (viewPtr->bindTable != nullptr) {
        // The address may be handed out by the pool again, and bindings made on this cell must not
        // fire for its successor.
        Kez_DeleteBindings(viewPtr->bindTable, cellPtr);
    }
    // Emptied at once, so that CellOf no longer finds the cell even if a script still holds it and
    // its memory stays for a while.
    cellPtr->rowPtr->cells[cellPtr->colPtr->slot] = nullptr;
    // A script running for the cell (a format command, a binding) may
    // still hold it.
    cellPtr->flags |= ENTRY_DELETED;
    Tcl_EventuallyFree(cellPtr, FreeCellProc);
}

// The selected flag, the link and the place in the chain change together: a row has the flag
// exactly while selLink names its link. The stored link spares a search of the chain, and a row
// that is not selected is left alone.
void DeselectRow(TableView *viewPtr, TableViewRow *rowPtr)
{
    if (rowPtr->flags & ENTRY_SELECTED) {
        rowPtr->flags &= ~ENTRY_SELECTED;
        Kez_Chain_DeleteLink(viewPtr->selChain, rowPtr->selLink);
        rowPtr->selLink = nullptr;
    }
}

// Appends at the end, so the chain records the order in which rows were selected. A row already
// selected keeps its place and is not entered twice.
void SelectRow(TableView *viewPtr, TableViewRow *rowPtr)
{
    if (!(rowPtr->flags & ENTRY_SELECTED)) {
        rowPtr->flags |= ENTRY_SELECTED;
        rowPtr->selLink = Kez_Chain_Append(viewPtr->selChain, rowPtr);
    }
}

// Empties the selection: the rows' (their marks and the chain) and the
// cells mode's rectangle.  The anchor and mark rows stay.
void ClearSelection(TableView *viewPtr)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(viewPtr->selChain);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *rowPtr = static_cast<TableViewRow *>(Kez_Chain_GetValue(link));
        rowPtr->flags &= ~ENTRY_SELECTED;
        // The links vanish with the reset below, so no row may keep a pointer to its own;
        // DeselectRow would hand it to the chain later.
        rowPtr->selLink = nullptr;
    }
    Kez_Chain_Reset(viewPtr->selChain);
    viewPtr->selAnchorCell = viewPtr->selMarkCell = nullptr;
}

// Destroys a row's cells and takes the row out of the selection.
void ReleaseRowCells(TableView *viewPtr, TableViewRow *rowPtr)
{
    // DestroyCell writes null into the very array being walked but does not resize it, so the loop
    // stays valid. The array is emptied only afterwards.
    for (TableViewCell *cellPtr : rowPtr->cells) {
        if (cellPtr != nullptr) {
            DestroyCell(cellPtr);
        }
    }
    rowPtr->cells.clear();
    DeselectRow(viewPtr, rowPtr);
    if (viewPtr->selAnchorPtr == rowPtr) {
        viewPtr->selAnchorPtr = nullptr;
    }
    if (viewPtr->selMarkPtr == rowPtr) {
        viewPtr->selMarkPtr = nullptr;
    }
}

// Destroys a column's cell in every row.
void DestroyColumnCells(TableView *viewPtr, TableViewColumn *colPtr)
{
    for (TableViewRow *rowPtr : *viewPtr->rows) {
        // A row's array may be shorter than the column's slot, since it grows only when cells are
        // made; such a row simply has no cell here.
        if (colPtr->slot < rowPtr->cells.size() &&
            rowPtr->cells[colPtr->slot] != nullptr) {
            DestroyCell(rowPtr->cells[colPtr->slot]);
        }
    }
}

// Frees the row at once and so must be called when nothing else can reach it. It leaves rowMap and
// the arrays alone: the callers take the row out of those, before or right after, as suits their
// own loops.
void FreeRow(TableView *viewPtr, TableViewRow *rowPtr)
{
    ReleaseRowCells(viewPtr, rowPtr);
    if (viewPtr->rowUnderPtr == rowPtr) {
        viewPtr->rowUnderPtr = nullptr;
    }
    if (viewPtr->bindTable != nullptr) {
        Kez_DeleteBindings(viewPtr->bindTable, rowPtr);
    }
    Kez_TableView_ReleaseEntry(rowPtr, 0);
    delete rowPtr;
}

// Expects the column's cells and the view's references to it to be gone: ForgetColumn and
// DestroyColumnCells do that, or in ResetView the freeing of all rows before.
void FreeColumn(TableViewColumn *colPtr)
{
    Kez_TableView_ReleaseEntry(colPtr, 1);
    delete colPtr;
}

// Marks a row gone at once (its handle may be reused by the table before
// the idle pass frees it) and lets the idle pass free it.
void DeleteRow(TableView *viewPtr, TableViewRow *rowPtr)
{
    // A second request for the same row, for instance by the table and by an operation, must do
    // nothing: the handle is already null and the row is already counted as dropped.
    if (rowPtr->flags & ENTRY_DELETED) {
        return;
    }
    rowPtr->flags |= ENTRY_DELETED;
    // The handle is the key of the map, so the entry has to be erased before the handle is set to
    // null.
    viewPtr->rowMap->erase(rowPtr->handle);
    rowPtr->handle = nullptr;
    ReleaseRowCells(viewPtr, rowPtr);
    // Counts the records that are marked but still stand in the row array. NewRowsAreMissing
    // subtracts them to learn how many rows are really there.
    viewPtr->droppedRows++;
    // Measuring, sorting, finding and syncing note this counter when they start and compare it
    // after each script; a difference tells them that their row and column pointers can no longer
    // be used.
    viewPtr->generation++;
    EventuallySync(viewPtr, TV_ROWS_DELETE);
}

// Works like DeleteRow: the map entry, the cells and the view's references go now, the record
// itself stays in the column array, marked, until the next sync. That sync is always a full one,
// because SyncRowsOnly refuses when a column reason is pending.
void DeleteColumn(TableView *viewPtr, TableViewColumn *colPtr)
{
    if (colPtr->flags & ENTRY_DELETED) {
        return;
    }
    colPtr->flags |= ENTRY_DELETED;
    viewPtr->colMap->erase(colPtr->handle);
    colPtr->handle = nullptr;
    ForgetColumn(viewPtr, colPtr);
    DestroyColumnCells(viewPtr, colPtr);
    viewPtr->generation++;
    EventuallySync(viewPtr, TV_COLUMNS_DELETE);
}

// Makes the record and enters it in rowMap, no more. The caller creates the cells and places the
// row in the array, since the place differs between appending and a full sync.
TableViewRow *NewRow(TableView *viewPtr, Kez_TableRow *handle)
{
    auto *rowPtr = new TableViewRow();
    rowPtr->viewPtr = viewPtr;
    rowPtr->handle = handle;
    rowPtr->flags = ENTRY_GEOMETRY;
    Kez_TableView_InitEntry(rowPtr, 0);
    (*viewPtr->rowMap)[handle] = rowPtr;
    return rowPtr;
}

// Like NewRow it leaves the placing and the cells to the caller. Unless options change it, a new
// column sorts by the type of its table column.
TableViewColumn *NewColumn(TableView *viewPtr, Kez_TableColumn *handle)
{
    auto *colPtr = new TableViewColumn();
    colPtr->viewPtr = viewPtr;
    colPtr->handle = handle;
    colPtr->flags = ENTRY_GEOMETRY;
    colPtr->ruleSize = 1;
    colPtr->sortMode = SORT_AUTO;
    Kez_TableView_InitEntry(colPtr, 1);
    // Slots are not given out again until ResetView empties the view. With columns in slots 0, 1
    // and 2, deleting the one in 1 and adding another uses slot 3, so the new column cannot meet a
    // leftover entry of the old one.
    colPtr->slot = viewPtr->nextSlot++;
    (*viewPtr->colMap)[handle] = colPtr;
    return colPtr;
}

// Takes the records about to be freed out of a visible array, so that the
// index forms reading it between now and the next layout find none.
template <class T>
void DropDeleted(std::vector<T *> &v, long *firstPtr, long *lastPtr)
{
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const T *e) {
                               return (e->flags & ENTRY_DELETED) != 0;
                           }),
            v.end());
    // The range is cut to what is left. With 10 entries shown and the range 6..9, dropping 5 of
    // them gives a last position of 4; the first is then past it and both become -1, the sign for
    // nothing shown.
    long n = static_cast<long>(v.size());
    *lastPtr = std::min(*lastPtr, n - 1);
    if (*firstPtr > *lastPtr) {
        *firstPtr = *lastPtr = -1;
    }
}

// Takes the distinct records GONE out of ALL and frees each with FREEPROC.
// Records the table deleted are left to the next sync.
template <class T, class FreeProc>
void RemoveEntries(TableView *viewPtr, const std::vector<T *> &gone,
                   std::vector<T *> &all, std::vector<T *> &visible,
                   long *firstPtr, long *lastPtr, FreeProc freeProc)
{
    if (gone.empty()) {
        return;
    }
    // Marking first lets one pass over the array remove any number of records; searching the array
    // for each of them would cost a pass apiece.
    for (T *e : gone) {
        if (!(e->flags & ENTRY_DELETED)) {
            e->flags |= ENTRY_VISITED;
        }
    }
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const T *e) {
                                 return (e->flags & ENTRY_VISITED) != 0;
                             }),
              all.end());
    // A record's index must equal its position in the array: Step, SelectRows and CellRect use it
    // without a search.
    Kez_TableView_Renumber(all);
    for (T *e : gone) {
        if (e->flags & ENTRY_VISITED) {
            // Records skipped in the marking loop lack the flag and are not freed here, as they
            // still stand in the array and the next sync will free them.
            e->flags &= ~ENTRY_VISITED;
            freeProc(e);
        }
    }
    // The visible array may hold pointers to the records just freed. It is emptied as a whole, and
    // the layout requested below fills it again.
    visible.clear();
    *firstPtr = *lastPtr = -1;
    viewPtr->generation++;
    viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
    Kez_TableView_EventuallyRedraw(viewPtr);
}

// Puts LISTED, the records the table lists in its order, in place of ALL.
// With KEEPORDER the records already in ALL keep their order and the new
// ones follow.  A record the table no longer lists goes even without its
// event: DELETEPROC marks it, FREEPROC frees it once the visible array has
// let it go.
template <class T, class DeleteProc, class FreeProc>
void Reconcile(std::vector<T *> &all, std::vector<T *> &listed,
               bool keepOrder, std::vector<T *> &visible, long *firstPtr,
               long *lastPtr, DeleteProc deleteProc, FreeProc freeProc)
{
    // For this function the visited mark means "listed by the table". Suppose the view holds A B C
    // and the table now lists C A D. With the order kept, A and C are taken from the view's array
    // and D follows, while B lacks the mark and is deleted; the result is A C D. Without it the
    // result is C A D.
    for (T *e : listed) {
        e->flags |= ENTRY_VISITED;
    }
    if (keepOrder) {
        std::vector<T *> ordered;
        ordered.reserve(listed.size());
        // Walks the view's own array, so the listed records come out in the view's order; the
        // placed mark then keeps the next loop from adding them a second time.
        for (T *e : all) {
            if (e->flags & ENTRY_VISITED) {
                ordered.push_back(e);
                e->flags |= ENTRY_PLACED;
            }
        }
        for (T *e : listed) {
            if (!(e->flags & ENTRY_PLACED)) {
                ordered.push_back(e);
            }
            // The mark is taken off again, because further down it is used with another meaning: a
            // record of the old array that is about to be freed.
            e->flags &= ~ENTRY_PLACED;
        }
        listed.swap(ordered);
    }
    // These vanished from the table without an event reaching the view. Records already marked
    // deleted were handled when their event came and are not passed on twice.
    for (T *e : all) {
        if (!(e->flags & (ENTRY_VISITED | ENTRY_DELETED))) {
            deleteProc(e);
        }
    }
    // Must happen before any record is freed, for the visible array could otherwise be read with
    // pointers to freed memory.
    DropDeleted(visible, firstPtr, lastPtr);
    // A script run while records were made may have deleted one listed
    // already: it goes with the others, out of the new array too.
    for (T *e : all) {
        if (e->flags & ENTRY_DELETED) {
            e->flags |= ENTRY_PLACED;
        }
    }
    // Only records of the old array carry the mark here. One made during this sync and deleted
    // again is in the new array alone; it stays there, marked deleted, for the next sync to drop.
    listed.erase(std::remove_if(listed.begin(), listed.end(),
                                [](const T *e) {
                                    return (e->flags & ENTRY_PLACED) != 0;
                                }),
                 listed.end());
    for (T *e : all) {
        if (e->flags & ENTRY_PLACED) {
            freeProc(e);
        }
    }
    // The marks must not outlive this pass, since the next sync would take them to mean that the
    // table still lists the record.
    for (T *e : listed) {
        e->flags &= ~ENTRY_VISITED;
    }
    // After the swap the caller's array holds the old pointers, some of them freed, and is not to
    // be read again.
    all.swap(listed);
}

// Drops the rows marked deleted from the row array and frees them.
void CompactRows(TableView *viewPtr)
{
    auto &rows = *viewPtr->rows;
    std::vector<TableViewRow *> gone;
    size_t kept = 0;
    // Compacts in place: the write position never passes the read position, so no record is
    // overwritten before it was looked at. For A x B with x deleted, A stays at 0, B moves to 1
    // and the size becomes 2.
    for (TableViewRow *rowPtr : rows) {
        if (rowPtr->flags & ENTRY_DELETED) {
            gone.push_back(rowPtr);
        } else {
            rows[kept++] = rowPtr;
        }
    }
    rows.resize(kept);
    // Comes before the freeing, so that the visible array holds no row that is already gone.
    DropDeleted(*viewPtr->visibleRows, &viewPtr->firstRow, &viewPtr->lastRow);
    for (TableViewRow *rowPtr : gone) {
        FreeRow(viewPtr, rowPtr);
    }
    Kez_TableView_Renumber(rows);
    viewPtr->droppedRows = 0;
}

// The rows the table made since the last sync are exactly those the view
// lacks: they can be appended without a walk over the table.
bool NewRowsAreMissing(const TableView *viewPtr)
{
    // With 100 records of which 2 are marked deleted, and 5 new rows noted, the table must have
    // 103 rows for the quick way. Any other number means that the view lacks or has rows for some
    // other reason, and only a walk over the table can tell which.
    long live = static_cast<long>(viewPtr->rows->size()) - viewPtr->droppedRows;
    return viewPtr->table != nullptr &&
           live + static_cast<long>(viewPtr->newRows->size()) ==
               kez_table_num_rows(viewPtr->table);
}

// Appends a record for each row the table made since the last sync, in
// the table's order, as the walk would.
void AppendNewRows(TableView *viewPtr)
{
    std::vector<Kez_TableRow *> made(viewPtr->newRows->begin(),
                                     viewPtr->newRows->end());
    // The set holds the new headers in no order, so they are sorted by their table index to come
    // out as a walk over the table would list them.
    std::sort(made.begin(), made.end(),
              [](const Kez_TableRow *a, const Kez_TableRow *b) {
                  return a->index < b->index;
              });
    auto &rows = *viewPtr->rows;
    unsigned long generation = viewPtr->generation;
    for (Kez_TableRow *r : made) {
        // Configuring a row may run scripts (a <Destroy> binding of its
        // option window) that change the table: the headers not done yet
        // wait for the next sync, which sees the table as it is then.
        if (viewPtr->generation != generation || Gone(viewPtr)) {
            // The caller has already cleared the add bit, so this really queues another sync. The
            // headers not handled are still in newRows.
            EventuallySync(viewPtr, TV_ROWS_ADD);
            return;
        }
        // Taken out of the set before the record is made, so the row is not offered again by the
        // next sync.
        viewPtr->newRows->erase(r);
        // The view may have a record for this header already; a second one would replace it in the
        // map and leave the first without a way to be found.
        if (viewPtr->rowMap->count(r) != 0) {
            continue;
        }
        TableViewRow *rowPtr = NewRow(viewPtr, r);
        // Makes room for every slot at once instead of growing with each cell.
        rowPtr->cells.resize(viewPtr->nextSlot, nullptr);
        for (TableViewColumn *colPtr : *viewPtr->columns) {
            NewCell(viewPtr, rowPtr, colPtr);
        }
        // Appending changes no other position, so setting this one index is enough and the array
        // needs no renumbering.
        rowPtr->index = static_cast<long>(rows.size());
        rows.push_back(rowPtr);
    }
}

// Row additions and deletions alone, the common case of a table growing or
// shrinking, without a walk over the table.  For a lookup (LOOKUP), rows
// marked deleted may stay in the array: dropping them costs a pass over
// it, left to the next full sync.  False when a walk is needed.
bool SyncRowsOnly(TableView *viewPtr, unsigned int pending, bool lookup)
{
    // A change of columns or a new order touches every row or the arrangement as a whole, which
    // only the walk can handle.
    if (pending & ~(TV_ROWS_ADD | TV_ROWS_DELETE)) {
        return false;
    }
    if (pending & TV_ROWS_ADD) {
        if (!(viewPtr->flags & TV_AUTO_ROWS)) {
            viewPtr->newRows->clear();      // No records for them.
        } else if (!NewRowsAreMissing(viewPtr)) {
            return false;
        }
        // Cleared first: a script run while the rows are made may ask for
        // another sync.
        viewPtr->flags &= ~TV_ROWS_ADD;
        AppendNewRows(viewPtr);
    }
    if ((pending & TV_ROWS_DELETE) && !lookup) {
        // A lookup skips this step and leaves the delete bit set, so the marked rows remain in the
        // array. Code reading the arrays after a lookup must therefore test for deleted records.
        CompactRows(viewPtr);
        viewPtr->flags &= ~TV_ROWS_DELETE;
    }
    // When nothing is left to do the queued idle call is not needed. After a lookup the delete bit
    // may still be set, and the call then stays queued to drop the rows.
    if (!(viewPtr->flags & TV_SYNC_BITS)) {
        Tcl_CancelIdleCall(SyncProc, viewPtr);
    }
    viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return true;
}

// Brings the row and column arrays in line with the table: new headers get
// records (when created automatically), the order follows the table's, and
// records marked deleted are freed.
void SyncWithTable(TableView *viewPtr, bool lookup = false)
{
    // Tries the quick way for rows first and falls back to a walk over the whole table. The walk
    // does the columns before the rows, because new rows get a cell for each column of the
    // finished column array. With LOOKUP set, rows marked deleted may be left standing; callers
    // that lay out or draw must not ask for that.
    unsigned int pending = viewPtr->flags & TV_SYNC_BITS;
    if (pending == 0 || SyncRowsOnly(viewPtr, pending, lookup)) {
        return;
    }
    Tcl_CancelIdleCall(SyncProc, viewPtr);
    // Clears just the reasons taken up now. A script run further down may set new ones, and those
    // have to survive this pass.
    viewPtr->flags &= ~pending;
    viewPtr->newRows->clear();
    Kez_Table *table = viewPtr->table;
    // Configuring a new record may run scripts (a <Destroy> binding of its
    // option window) that change the table: the headers are gathered
    // first, and once anything changed no more records are made (the next
    // sync makes them) and the headers gathered are only looked up.
    unsigned long generation = viewPtr->generation;
    // Both parts are needed: the counter shows changed rows and columns, and the window test shows
    // a view destroyed without either changing. Once false it stays false for the pass, so no
    // further records are made.
    auto unchanged = [viewPtr, generation]() {
        return viewPtr->generation == generation && !Gone(viewPtr);
    };
    std::vector<Kez_TableColumn *> tableCols;
    std::vector<Kez_TableRow *> tableRows;
    if (table != nullptr) {
        for (Kez_TableColumn *c = kez_table_first_column(table); c != nullptr;
             c = kez_table_next_column(table, c)) {
            tableCols.push_back(c);
        }
        tableRows.reserve(static_cast<size_t>(kez_table_num_rows(table)));
        for (Kez_TableRow *r = kez_table_first_row(table); r != nullptr;
             r = kez_table_next_row(table, r)) {
            tableRows.push_back(r);
        }
    }
    std::vector<TableViewColumn *> newCols;
    std::vector<TableViewColumn *> addedCols;
    // Columns the view moved or inserted keep their places; new ones come
    // after them.  A move in the table reorders only what follows the
    // table by itself: records the view was given keep its order.
    bool rebuild = (pending & TV_REBUILD) != 0;
    // The table's column order is taken over only when the table moved something and the view
    // creates its columns by itself. In the other cases known columns keep the places they have in
    // the view.
    bool keepColumns = !(rebuild && (viewPtr->flags & TV_AUTO_COLUMNS));
    for (Kez_TableColumn *c : tableCols) {
        auto it = viewPtr->colMap->find(c);
        // A lookup compares the header's address alone and reads nothing from the header, so it
        // also works for a header that the table has dropped in the meantime.
        if (it != viewPtr->colMap->end()) {
            newCols.push_back(it->second);
        } else if ((viewPtr->flags & TV_AUTO_COLUMNS) && unchanged()) {
            TableViewColumn *colPtr = NewColumn(viewPtr, c);
            newCols.push_back(colPtr);
            // Remembered so that the rows the view already has get a cell for just these columns;
            // their other cells exist.
            addedCols.push_back(colPtr);
        }
    }
    Reconcile(*viewPtr->columns, newCols, keepColumns,
              *viewPtr->visibleColumns, &viewPtr->firstColumn,
              &viewPtr->lastColumn,
              [viewPtr](TableViewColumn *colPtr) {
                  DeleteColumn(viewPtr, colPtr);
              },
              [](TableViewColumn *colPtr) { FreeColumn(colPtr); });
    std::vector<TableViewRow *> newRows;
    newRows.reserve(viewPtr->rows->size());
    bool keepOrder = !(rebuild && (viewPtr->flags & TV_AUTO_ROWS));
    if (!keepOrder) {
        // The rows go back to the table's order, so a later sort has to start afresh; reversing
        // them would not give a sorted view.
        viewPtr->sortFlags &= ~SORT_SORTED;
    }
    for (Kez_TableRow *r : tableRows) {
        auto it = viewPtr->rowMap->find(r);
        TableViewRow *rowPtr;
        if (it != viewPtr->rowMap->end()) {
            rowPtr = it->second;
            for (TableViewColumn *colPtr : addedCols) {
                // A script run while rows are made may delete a column added a moment ago. It must
                // not get cells any more, since they would be missed when the column is freed.
                if (!(colPtr->flags & ENTRY_DELETED)) {
                    NewCell(viewPtr, rowPtr, colPtr);
                }
            }
        } else if ((viewPtr->flags & TV_AUTO_ROWS) && unchanged()) {
            rowPtr = NewRow(viewPtr, r);
            rowPtr->cells.resize(viewPtr->nextSlot, nullptr);
            // The column array was put in its final state above, so a new row gets its cells for
            // old and new columns alike here and needs no part in the loop over addedCols.
            for (TableViewColumn *colPtr : *viewPtr->columns) {
                NewCell(viewPtr, rowPtr, colPtr);
            }
        } else {
            // Reached for a table row without a record when the view does not create rows by
            // itself, or when something changed during this pass. In the second case the sync
            // queued below makes the record.
            continue;
        }
        newRows.push_back(rowPtr);
    }
    // The sorted rows keep their places; new rows come after them.
    Reconcile(*viewPtr->rows, newRows, keepOrder, *viewPtr->visibleRows,
              &viewPtr->firstRow, &viewPtr->lastRow,
              [viewPtr](TableViewRow *rowPtr) { DeleteRow(viewPtr, rowPtr); },
              [viewPtr](TableViewRow *rowPtr) { FreeRow(viewPtr, rowPtr); });
    viewPtr->droppedRows = 0;
    // What the reconciling deleted is freed already: this was the sync.
    viewPtr->flags &= ~(TV_ROWS_DELETE | TV_COLUMNS_DELETE);
    // Reconcile moved records about, so index and position are brought together again for both
    // arrays.
    Kez_TableView_Renumber(*viewPtr->rows);
    Kez_TableView_Renumber(*viewPtr->columns);
    if (!unchanged() && !Gone(viewPtr)) {
        // Records made and deleted within the pass are still in the
        // arrays, marked: the next sync drops them and makes the rest.
        for (TableViewRow *rowPtr : *viewPtr->rows) {
            viewPtr->droppedRows += (rowPtr->flags & ENTRY_DELETED) ? 1 : 0;
        }
        EventuallySync(viewPtr, TV_ROWS_ADD | TV_COLUMNS_ADD |
                                    TV_ROWS_DELETE | TV_COLUMNS_DELETE);
    }
    viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
    Kez_TableView_EventuallyRedraw(viewPtr);
}

void SyncProc(ClientData clientData)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    // Needed because making records can run scripts that destroy the view or delete the
    // interpreter, and the view is read again after the sync.
    CallbackHold hold(viewPtr);
    SyncWithTable(viewPtr);
    // A script run while records were made changed the table again: what
    // it left waits for another idle pass.
    if ((viewPtr->flags & TV_SYNC_BITS) && !Gone(viewPtr)) {
        Tcl_DoWhenIdle(SyncProc, viewPtr);
    }
}

// Destroys every row, column and cell.
void ResetView(TableView *viewPtr)
{
    // Rows go first: destroying a cell reads the slot of its column, so the columns must still be
    // there.
    for (TableViewRow *rowPtr : *viewPtr->rows) {
        FreeRow(viewPtr, rowPtr);
    }
    for (TableViewColumn *colPtr : *viewPtr->columns) {
        ForgetColumn(viewPtr, colPtr);
        FreeColumn(colPtr);
    }
    // The binding table remembers the item under the pointer by its address, and that item has
    // just been freed.
    if (viewPtr->bindTable != nullptr) {
        viewPtr->bindTable->currentItem = nullptr;
        viewPtr->bindTable->currentContext = nullptr;
    }
    viewPtr->rows->clear();
    viewPtr->columns->clear();
    viewPtr->visibleRows->clear();
    viewPtr->visibleColumns->clear();
    viewPtr->rowMap->clear();
    viewPtr->colMap->clear();
    viewPtr->newRows->clear();
    viewPtr->droppedRows = 0;
    Kez_Chain_Reset(viewPtr->selChain);
    viewPtr->selAnchorPtr = viewPtr->selMarkPtr = nullptr;
    viewPtr->activePtr = viewPtr->focusPtr = nullptr;
    viewPtr->selAnchorCell = viewPtr->selMarkCell = nullptr;
    viewPtr->postedPtr = nullptr;
    viewPtr->rowUnderPtr = nullptr;
    viewPtr->colUnderPtr = nullptr;
    viewPtr->sortColumns->clear();
    viewPtr->sortMarkPtr = nullptr;
    viewPtr->sortFlags &= ~SORT_SORTED;
    viewPtr->firstRow = viewPtr->lastRow = -1;
    viewPtr->firstColumn = viewPtr->lastColumn = -1;
    // Can start from 0 again only because no column and no row array is left that was laid out by
    // the old slots.
    viewPtr->nextSlot = 0;
    viewPtr->xOffset = viewPtr->yOffset = 0;
    // Tells an operation that is still running, for example a find whose expression changed the
    // table, that the rows it collected are gone.
    viewPtr->generation++;
    viewPtr->flags |= TV_GEOMETRY | TV_LAYOUT | TV_SCROLL;
    // The selection went with the rows: the select command hears of it.
    Kez_TableView_EventuallyRedraw(viewPtr);
    EventuallyInvokeSelectCmd(viewPtr);
}

// Closes the view's token: its notifiers and trace go first.
void UnbindTable(TableView *viewPtr)
{
    Kez_Table *table = viewPtr->table;
    if (table == nullptr) {
        return;
    }
    // A sync or select command queued for the old table must not run against a half emptied view
    // or against the next table.
    CancelIdleCalls(viewPtr);
    // Done while the table is still open, so the records go before the headers they point to.
    ResetView(viewPtr);
    if (viewPtr->rowNotifier != nullptr) {
        kez_table_delete_notifier(table, viewPtr->rowNotifier);
    }
    if (viewPtr->colNotifier != nullptr) {
        kez_table_delete_notifier(table, viewPtr->colNotifier);
    }
    if (viewPtr->trace != nullptr) {
        kez_table_delete_trace(table, viewPtr->trace);
    }
    viewPtr->rowNotifier = viewPtr->colNotifier = nullptr;
    viewPtr->trace = nullptr;
    // Set to null before the token is closed, so that a further call of this function finds
    // nothing to do.
    viewPtr->table = nullptr;
    kez_table_close(table);
}

// Registered by BindTable for the case that the table itself goes. The view then shows nothing but
// lives on and can be given another table.
void TableDestroyedProc(ClientData clientData, Kez_Table *)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    UnbindTable(viewPtr);
    Kez_TableView_EventuallyRedraw(viewPtr);
}

// Serves rows and columns alike. Additions and moves only leave a reason for the idle sync, so a
// script adding thousands of rows causes one sync at the end. Deletions are marked at once,
// because the header may be reused before the idle call runs.
int TableEventProc(ClientData clientData, Kez_TableNotifyEvent *eventPtr)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    int isRow = (eventPtr->type & TABLE_NOTIFY_COLUMN) == 0;
    switch (eventPtr->type & TABLE_NOTIFY_ALL_EVENTS) {
    case TABLE_NOTIFY_CREATE:
        viewPtr->generation++;
        if (isRow && eventPtr->row != nullptr) {
            // Noted for the quick way of SyncRowsOnly, which appends records for just these
            // headers without walking over the table.
            viewPtr->newRows->insert(eventPtr->row);
        }
        EventuallySync(viewPtr, isRow ? TV_ROWS_ADD : TV_COLUMNS_ADD);
        break;
    case TABLE_NOTIFY_MOVE:
        viewPtr->generation++;
        // A move is treated as an addition with the rebuild bit: the bit sends it past the quick
        // way and makes the sync take over the table's order.
        EventuallySync(viewPtr, (isRow ? TV_ROWS_ADD : TV_COLUMNS_ADD) |
                                    TV_REBUILD);
        break;
    case TABLE_NOTIFY_DELETE:
        // Even a header the view has no record of: a sync holding it
        // must stop using it.
        viewPtr->generation++;
        if (isRow && eventPtr->row != nullptr) {
            // Its header may come back for the next row the table makes.
            viewPtr->newRows->erase(eventPtr->row);
            auto it = viewPtr->rowMap->find(eventPtr->row);
            if (it != viewPtr->rowMap->end()) {
                DeleteRow(viewPtr, it->second);
            }
        } else if (!isRow && eventPtr->column != nullptr) {
            auto it = viewPtr->colMap->find(eventPtr->column);
            if (it != viewPtr->colMap->end()) {
                DeleteColumn(viewPtr, it->second);
            }
        }
        break;
    case TABLE_NOTIFY_RELABEL:
        // The title shows the label, so its width changes, and with it possibly the size of the
        // row or column.
        viewPtr->flags |= TV_GEOMETRY | TV_LAYOUT;
        Kez_TableView_EventuallyRedraw(viewPtr);
        break;
    default:
        break;
    }
    return TCL_OK;
}

int CellTraceProc(ClientData clientData, Kez_TableTraceEvent *eventPtr)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    auto rit = viewPtr->rowMap->find(eventPtr->row);
    auto cit = viewPtr->colMap->find(eventPtr->column);
    // The table also reports cells in rows or columns that the view shows no record of, such as
    // rows still waiting for the idle sync; those are measured when their records are made.
    if (rit == viewPtr->rowMap->end() || cit == viewPtr->colMap->end()) {
        return TCL_OK;
    }
    TableViewRow *rowPtr = rit->second;
    size_t slot = cit->second->slot;
    if (slot < rowPtr->cells.size() && rowPtr->cells[slot] != nullptr) {
        // Marks this one cell. The layout flag below makes ComputeGeometry run, and as neither row
        // nor column is marked only this cell is measured again.
        rowPtr->cells[slot]->flags |= ENTRY_GEOMETRY;
        viewPtr->flags |= TV_LAYOUT;
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

void BindTable(TableView *viewPtr)
{
    Kez_Table *table = viewPtr->table;
    // Asked for together with the notifiers and the trace, which UnbindTable takes away again;
    // every field set here is tested there, so a call that produced none does no harm.
    kez_table_follow(table, TableDestroyedProc, viewPtr);
    viewPtr->rowNotifier = kez_table_create_row_notifier(
        viewPtr->interp, table, nullptr,
        TABLE_NOTIFY_ROW | TABLE_NOTIFY_ALL_EVENTS, TableEventProc, nullptr,
        viewPtr);
    viewPtr->colNotifier = kez_table_create_column_notifier(
        viewPtr->interp, table, nullptr,
        TABLE_NOTIFY_COLUMN | TABLE_NOTIFY_ALL_EVENTS, TableEventProc, nullptr,
        viewPtr);
    viewPtr->trace = kez_table_create_trace(
        table, nullptr, nullptr, nullptr, nullptr,
        TABLE_TRACE_CREATES | TABLE_TRACE_WRITES | TABLE_TRACE_UNSETS,
        CellTraceProc, nullptr,
        viewPtr);
    // Every header counts as new for a fresh table. The bits are set directly and not through
    // EventuallySync, since the sync follows immediately and needs no idle call.
    viewPtr->flags |= TV_ROWS_ADD | TV_COLUMNS_ADD;
    SyncWithTable(viewPtr);
}

// ---------------------------------------------------------------------------
// Geometry and layout
// ---------------------------------------------------------------------------

inline bool Usable(const TableViewEntry *e)
{
    return !(e->flags & (ENTRY_HIDDEN | ENTRY_DISABLED | ENTRY_DELETED));
}

const char *TitleOf(const TableViewEntry *e, Kez_TableHeader *handle)
{
    return Kez_TableView_Title(const_cast<TableViewEntry *>(e), handle);
}

// A row title: its icon and its text side by side.
void TitleSize(Kez_Font font, int bw, const char *text,
               const TableViewIcon *iconPtr, int *wPtr, int *hPtr)
{
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    int tw = Kez_TextWidth(font, text, static_cast<int>(strlen(text)));
    long w = long(tw) + 2 * bw + 8;
    long h = fm.lineSpace;
    if (iconPtr != nullptr) {
        // The gap of 2 stands between icon and text and so is left out when there is no text.
        // DrawTitle uses the same rule; the two must agree or the text is cut too early.
        w += iconPtr->width + ((tw > 0) ? 2 : 0);
        h = std::max(h, long(iconPtr->height));
    }
    *wPtr = Clamp16(w);
    *hPtr = Clamp16(h + 2 * bw + 4);
}

// The extent of the sort arrow: the icons' when both are given.
void SortArrowSize(const TableView *viewPtr, int *wPtr, int *hPtr)
{
    const TableViewIcon *i = viewPtr->incrIconPtr, *d = viewPtr->decrIconPtr;
    // Takes the larger of both icons, so a title keeps its size when the sort direction changes.
    // With just one icon given the room is 17 by 17, as for the drawn arrow.
    if (i != nullptr && d != nullptr) {
        *wPtr = std::max(i->width, d->width);
        *hPtr = std::max(i->height, d->height);
    } else {
        *wPtr = *hPtr = 17;
    }
}

// A column title holds its icon, its text and room for the sort arrow.
void ColumnTitleSize(TableView *viewPtr, TableViewColumn *colPtr)
{
    int bw = viewPtr->colTitleBorderWidth;
    const TableViewIcon *iconPtr = colPtr->iconPtr;
    int iw = iconPtr ? iconPtr->width : 0, ih = iconPtr ? iconPtr->height : 0;
    // With a border of 2, no icon, text 40 wide and the arrow 17 wide the result is 8 + 19 + 40 =
    // 67, and with a line of 15 the height is 6 + 17 = 23.
    long w = 2 * bw + 4 + iw, h = 2 * bw + 2;
    int aw, ah;
    SortArrowSize(viewPtr, &aw, &ah);
    // Every column reserves room for the arrow, marked or not, so marking a column for the sort
    // does not change any width.
    w += aw + 2;
    const char *text = TitleOf(colPtr, colPtr->handle);
    int th = 0;
    if (text[0] != '\0') {
        Kez_FontMetrics fm;
        Kez_Font_GetMetrics(viewPtr->colTitleFont, &fm);
        w += Kez_TextWidth(viewPtr->colTitleFont, text,
                           static_cast<int>(strlen(text)));
        w += iconPtr ? 2 : 0;
        th = fm.lineSpace;
    }
    h += std::max({th, ah, ih});
    colPtr->titleWidth = Clamp16(w);
    colPtr->titleHeight = Clamp16(h);
}

// One pass over titles and cells; false when a format command changed the
// rows or columns (or destroyed the view) under it.
bool GeometryPass(TableView *viewPtr)
{
    // The natural size of a row or column becomes the largest of its title and its cells. Sizes
    // measured earlier are kept in the cells and just compared again, so a pass after a single
    // changed cell measures that cell alone.
    unsigned long generation = viewPtr->generation;
    viewPtr->colTitleHeight = viewPtr->rowTitleWidth = 0;
    for (TableViewColumn *colPtr : *viewPtr->columns) {
        if (colPtr->flags & ENTRY_GEOMETRY) {
            ColumnTitleSize(viewPtr, colPtr);
        }
        // The title is measured even when titles are off but then counts as 0, so hidden titles do
        // not widen the columns.
        colPtr->nom = (viewPtr->flags & TV_COLUMN_TITLES) ? colPtr->titleWidth
                                                          : 0;
        // A hidden column may have the tallest title; it must not stretch the band of the titles
        // that are shown.
        if (!(colPtr->flags & ENTRY_HIDDEN)) {
            viewPtr->colTitleHeight =
                std::max(viewPtr->colTitleHeight, colPtr->titleHeight);
        }
    }
    auto &rows = *viewPtr->rows;
    auto &cols = *viewPtr->columns;
    for (size_t r = 0; r < rows.size(); r++) {
        TableViewRow *rowPtr = rows[r];
        // Titles hidden are measured when they are shown (that marks
        // the geometry of every row).
        if ((rowPtr->flags & ENTRY_GEOMETRY) &&
            (viewPtr->flags & TV_ROW_TITLES)) {
            TitleSize(viewPtr->rowTitleFont, viewPtr->rowTitleBorderWidth,
                      TitleOf(rowPtr, rowPtr->handle), rowPtr->iconPtr,
                      &rowPtr->titleWidth, &rowPtr->titleHeight);
        }
        rowPtr->nom = (viewPtr->flags & TV_ROW_TITLES) ? rowPtr->titleHeight
                                                       : 0;
        if (!(rowPtr->flags & ENTRY_HIDDEN)) {
            viewPtr->rowTitleWidth =
                std::max(viewPtr->rowTitleWidth, rowPtr->titleWidth);
        }
        for (size_t c = 0; c < cols.size(); c++) {
            TableViewColumn *colPtr = cols[c];
            TableViewCell *cellPtr = CellOf(rowPtr, colPtr);
            if (cellPtr == nullptr) {
                continue;
            }
            // A mark on the row or the column stands for all its cells. That way a new style or
            // format can be announced by one flag instead of one for each cell.
            if ((cellPtr->flags | rowPtr->flags | colPtr->flags) &
                ENTRY_GEOMETRY) {
                TableViewCellStyle *stylePtr = Kez_TableView_CellStyle(cellPtr);
                // A format command may delete the cell being measured, or
                // its style (the last reference of it may be the cell's).
                Tcl_Preserve(cellPtr);
                stylePtr->refCount++;
                stylePtr->classPtr->geomProc(cellPtr, stylePtr);
                // Gives back the extra reference. If a script dropped the style meanwhile this is
                // the last one, so stylePtr must not be used after this line.
                Kez_TableView_FreeStyle(stylePtr);
                Tcl_Release(cellPtr);
                // After a change the row, column and cell pointers of the loops may be freed, so
                // the pass ends without touching them. ComputeGeometry syncs and starts another
                // one.
                if (Gone(viewPtr) || viewPtr->generation != generation) {
                    return false;
                }
            }
            rowPtr->nom = std::max(rowPtr->nom, int(cellPtr->height));
            colPtr->nom = std::max(colPtr->nom, int(cellPtr->width));
        }
    }
    // Cleared only after a complete pass. One that ended early leaves the marks of rows and
    // columns, so the next pass measures under them again.
    for (TableViewRow *rowPtr : rows) {
        rowPtr->flags &= ~ENTRY_GEOMETRY;
    }
    for (TableViewColumn *colPtr : cols) {
        colPtr->flags &= ~ENTRY_GEOMETRY;
    }
    // The loops above collect these sizes whether or not the titles are shown; a band that is
    // switched off must take no room in the window.
    if (!(viewPtr->flags & TV_COLUMN_TITLES)) {
        viewPtr->colTitleHeight = 0;
    }
    if (!(viewPtr->flags & TV_ROW_TITLES)) {
        viewPtr->rowTitleWidth = 0;
    }
    // The filters stand below the column titles and get no room without them, so both options must
    // be on before their height is worked out.
    viewPtr->filterHeight = 0;
    if ((viewPtr->flags & (TV_COLUMN_FILTERS | TV_COLUMN_TITLES)) ==
        (TV_COLUMN_FILTERS | TV_COLUMN_TITLES)) {
        Kez_TableView_FilterGeometry(viewPtr);
    }
    return true;
}

// A format command may add or delete rows and columns while the cells are
// measured: the pass then starts again on the changed view.  Passes are
// bounded, so a command changing the table every time cannot hold the
// interpreter; the cells left unmeasured are measured at the next redraw.
void ComputeGeometry(TableView *viewPtr)
{
    if (viewPtr->flags & TV_GEOMETRY) {
        // Every cell, also after a restart.
        for (TableViewRow *rowPtr : *viewPtr->rows) {
            rowPtr->flags |= ENTRY_GEOMETRY;
        }
    }
    // Cleared before measuring starts, so that a format command asking for new geometry is not
    // overruled when the pass ends.
    viewPtr->flags &= ~TV_GEOMETRY;
    for (int pass = 0; pass < 8; pass++) {
        if (GeometryPass(viewPtr) || Gone(viewPtr)) {
            return;
        }
        // Brings the arrays in line with what the command did to the table; the next pass would
        // otherwise run over records marked deleted and miss the new ones.
        SyncWithTable(viewPtr);
    }
}

// The size of a row or column from its natural size and its limits; a
// nominal size fixes it.
void SizeEntry(TableViewEntry *e)
{
    const Kez_Limits &l = e->reqSize;
    // With limits 20..100 a natural size of 150 becomes 100 and one of 5 becomes 20. A nominal
    // size of 40 replaces the natural one. The minimum is tested first, so it wins if the limits
    // contradict each other.
    int wanted = (l.flags & KEZ_LIMITS_NOM_SET) ? l.nom : e->nom;
    e->size = (wanted < l.min) ? l.min : std::min(wanted, l.max);
    if (l.flags & KEZ_LIMITS_NOM_SET) {
        // Equal minimum and maximum keep GrowColumns from widening a column whose width was given.
        e->minSize = e->maxSize = e->size;
    } else {
        e->minSize = l.min;
        e->maxSize = l.max;
    }
}

// Hands the spare width EXTRA to the weighted columns in proportion to
// their weights, up to their maxima; what is left goes to the last shown
// column.
void GrowColumns(TableView *viewPtr, long extra)
{
    std::vector<TableViewColumn *> cands;
    TableViewColumn *lastPtr = nullptr;
    double weights = 0.0;
    for (TableViewColumn *colPtr : *viewPtr->columns) {
        if (colPtr->flags & ENTRY_HIDDEN) {
            continue;
        }
        lastPtr = colPtr;
        // A column already at its maximum has no room and would only distort the sum of the
        // weights.
        if (colPtr->weight > 0.0 && colPtr->size < colPtr->maxSize) {
            cands.push_back(colPtr);
            weights += colPtr->weight;
        }
    }
    if (lastPtr == nullptr) {
        return;
    }
    // Take 100 spare pixels, weights 1 and 3, and room for just 10 in the first column. The first
    // round has a ration of 25: the first column gets 10 and drops out, the second 75. The 15 left
    // are shared again by weight 3 alone, a ration of 5, and all go to the second.
    while (extra > 0 && weights > 0.0 && !cands.empty()) {
        // Tiny weights must not overflow the share.
        double share = std::min(double(extra) / weights, double(extra));
        // Division by the weights can leave less than one pixel; at least 1 is offered, so
        // leftover pixels are still handed out to columns with a weight of 1 or more.
        long ration = std::max(1L, static_cast<long>(share));
        long given = 0;
        for (size_t i = 0; i < cands.size() && extra > 0;) {
            TableViewColumn *colPtr = cands[i];
            double want = static_cast<double>(ration) * colPtr->weight;
            // The product is limited before the conversion, as a huge weight could give a number
            // that does not fit into a long.
            long t = std::min(static_cast<long>(std::min(want, 1e9)), extra);
            long room = long(colPtr->maxSize) - colPtr->size;
            // A full column takes what fits and leaves the list together with its weight. The
            // index is not advanced then, since the next candidate has moved into this position.
            if (t >= room) {
                t = room;
                weights -= colPtr->weight;
                cands.erase(cands.begin() + static_cast<long>(i));
            } else {
                i++;
            }
            colPtr->size += static_cast<int>(t);
            extra -= t;
            given += t;
        }
        // With weights so small that every share rounds down to 0 the loop would run forever; the
        // rest goes to the last column instead.
        if (given == 0) {
            break;
        }
    }
    if (extra > 0) {
        // Fills the window to its edge even beyond the column's own maximum, so no empty strip is
        // left on the right.
        lastPtr->size = Clamp16(long(lastPtr->size) + extra);
    }
}

// Lays the entries that are not hidden end to end (sizing each first with
// SIZE) into VISIBLE; the hidden ones stand at the offset they would have.
// Returns the world extent.
template <bool size, class T>
long PlaceEntries(std::vector<T *> &all, std::vector<T *> &visible)
{
    // Sizes 20, hidden, 30 give the offsets 0, 20 and 20, the visible positions 0, -1 and 1, and
    // an extent of 50. Offsets never decrease along the array, which the binary search of
    // FindEntry depends on.
    long pos = 0;
    long vi = 0;
    visible.clear();
    for (T *e : all) {
        e->visibleIndex = -1;
        e->offset = pos;
        if (e->flags & ENTRY_HIDDEN) {
            continue;
        }
        // A template argument: the rows are sized here in the same pass, while the columns were
        // sized before and possibly widened, and sizing them again would undo that.
        if (size) {
            SizeEntry(e);
        }
        e->visibleIndex = vi++;
        pos += e->size;
        visible.push_back(e);
    }
    return pos;
}

// Rows are simply placed, but columns take three steps: size each one, share the spare width of
// the window among them, then place them. ComputeGeometry may run scripts that destroy the view,
// so the window is tested before its width is read.
void ComputeLayout(TableView *viewPtr)
{
    ComputeGeometry(viewPtr);
    // Cleared after the measuring, because a sync in there sets the flag again although this very
    // layout takes care of it.
    viewPtr->flags &= ~TV_LAYOUT;
    // Rows are sized as they are placed; columns first share the room left.
    long y = PlaceEntries<true>(*viewPtr->rows, *viewPtr->visibleRows);
    long x = 0;
    for (TableViewColumn *colPtr : *viewPtr->columns) {
        if (!(colPtr->flags & ENTRY_HIDDEN)) {
            SizeEntry(colPtr);
            x += colPtr->size;
        }
    }
    // The width before any widening. RequestSize asks for this one; with the widened width a view
    // would go on demanding the size it was once stretched to.
    viewPtr->naturalWidth = x;
    if (!Gone(viewPtr)) {
        long avail = long(Tk_Width(viewPtr->tkwin)) - viewPtr->rowTitleWidth -
                     2 * viewPtr->inset;
        // A window not yet on the screen has no width worth filling. The layout is repeated when
        // its size changes.
        if (x < avail && Tk_IsMapped(viewPtr->tkwin)) {
            GrowColumns(viewPtr, avail - x);
        }
    }
    x = PlaceEntries<false>(*viewPtr->columns, *viewPtr->visibleColumns);
    viewPtr->worldWidth = x;
    viewPtr->worldHeight = y;
}

// What is left for cells after the frame and the row titles. A very small window gives 0 and not a
// negative width, and VisibleRange then reports nothing shown.
inline int ViewWidth(const TableView *viewPtr)
{
    return std::max(0, Tk_Width(viewPtr->tkwin) - 2 * viewPtr->inset -
                           viewPtr->rowTitleWidth);
}

inline int ViewHeight(const TableView *viewPtr)
{
    return std::max(0, Tk_Height(viewPtr->tkwin) - 2 * viewPtr->inset -
                           viewPtr->colTitleHeight - viewPtr->filterHeight);
}

// The offset of a view of WINDOW pixels into a world of WORLD pixels, kept
// inside it by the scroll mode; in 64 bits, as the foundation's 32-bit
// Kez_AdjustViewport would stop short of a world past 2^31.
long AdjustViewport(long off, long world, long window, int units, int mode)
{
    switch (mode) {
    case KEZ_SCROLL_MODE_CANVAS:
        // A world larger than the window is kept filling it. A smaller one may be shifted inside
        // it: world 200 in a window of 300 allows offsets from -100 to 0.
        if (world >= window) {
            off = std::max(0L, std::min(off, world - window));
        } else {
            off = std::min(0L, std::max(off, world - window));
        }
        break;
    case KEZ_SCROLL_MODE_LISTBOX:
        // The last entries may scroll up to the top, leaving empty space behind. For a world of
        // 1000 and units of 20 an offset of 1200 becomes 980.
        off = std::max(off, 0L);
        if (off >= world) {
            off = world - units;
        }
        break;
    default:
        // For a world of 1000 and a window of 300, an offset of 900 becomes 700 and one of -50
        // becomes 0. If the world is smaller than the window the upper limit is negative, and
        // taking the maximum last makes it 0.
        off = std::max(0L, std::min(off, world - window));
        break;
    }
    return off;
}

// Reads the words of xview and yview (KezReadScrollWords) into a 64-bit
// offset.
int GetScrollInfo(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                  long *offsetPtr, long world, long window, int units,
                  int mode)
{
    // Starts from the present offset, as scrolling by units or pages is relative to it. On bad
    // words *offsetPtr is left as it was.
    double offset;
    if (KezReadScrollWords(interp, objc, objv,
                           static_cast<double>(*offsetPtr),
                           static_cast<double>(world),
                           static_cast<double>(window), units,
                           &offset) != TCL_OK) {
        return TCL_ERROR;
    }
    // Far outside any world: the adjustment brings it back.
    constexpr double limit = 4.0e18;
    // Converting a double that does not fit into a long is undefined, so it is cut first; the
    // limit lies well below the largest 64-bit value of about 9.2e18.
    offset = std::clamp(offset, -limit, limit);
    *offsetPtr = AdjustViewport(static_cast<long>(offset), world, window,
                                units, mode);
    return TCL_OK;
}

// Tells a scroll command the fractions of the world from FIRST to LAST;
// a failing command is a background error.
void UpdateScrollbar(Tcl_Interp *interp, Tcl_Obj *cmdObjPtr, long first,
                     long last, long world)
{
    // An empty world reports 0 and 1, a scrollbar with nothing to scroll, and avoids a division by
    // 0. Otherwise an offset of 100 with 300 pixels shown of 1000 reports 0.1 and 0.4.
    double f1 = 0.0, f2 = 1.0;
    if (world >= 1) {
        f1 = static_cast<double>(first) / static_cast<double>(world);
        f2 = static_cast<double>(last) / static_cast<double>(world);
    }
    // The numbers are appended to a copy, for the original is the value of the option and must
    // stay the plain command. The copy is also held by this function while it runs, whatever the
    // script does to the option.
    Tcl_Obj *objPtr = Tcl_DuplicateObj(cmdObjPtr);
    Tcl_IncrRefCount(objPtr);
    Tcl_ListObjAppendElement(interp, objPtr, Tcl_NewDoubleObj(f1));
    Tcl_ListObjAppendElement(interp, objPtr, Tcl_NewDoubleObj(f2));
    if (Tcl_EvalObjEx(interp, objPtr, TCL_EVAL_GLOBAL) != TCL_OK &&
        !Tcl_InterpDeleted(interp)) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_DecrRefCount(objPtr);
}

// The position of the first entry whose span reaches past OFFSET.
template <class T>
long FindEntry(const std::vector<T *> &v, long offset)
{
    // Entries of size 20 and 30 end at 20 and 50: offset 19 finds position 0, offset 20 finds 1,
    // and offset 50 gives 2, one past the end. Callers must compare the result with the size
    // before using it.
    auto it = std::upper_bound(v.begin(), v.end(), offset,
                               [](long o, const T *e) {
                                   return o < e->offset + e->size;
                               });
    return static_cast<long>(it - v.begin());
}

// The first and last of the visible entries that a view of VIEW pixels
// from OFFSET shows, or -1 and -1.
template <class T>
void VisibleRange(const std::vector<T *> &v, long offset, int view,
                  long *firstPtr, long *lastPtr)
{
    *firstPtr = FindEntry(v, offset);
    *lastPtr = FindEntry(v, offset + view - 1);
    // The window reaches past the last entry, as it does when the world is smaller than the view;
    // the range then ends at the last one.
    if (*lastPtr >= static_cast<long>(v.size())) {
        *lastPtr = static_cast<long>(v.size()) - 1;
    }
    // Covers an empty array, an offset behind every entry and a window without room. For rows 20
    // high, an offset of 30 and a view of 50 the range is 1..3: pixel 30 lies in row 1 and pixel
    // 79 in row 3.
    if (*firstPtr > *lastPtr || view == 0) {
        *firstPtr = *lastPtr = -1;
    }
}

void ComputeVisibleEntries(TableView *viewPtr)
{
    // Also corrects the stored offsets, so when rows vanish and the world shrinks the view is
    // pulled back without anyone scrolling. Operations may store a rough offset and leave the
    // limits to this function.
    int vw = ViewWidth(viewPtr), vh = ViewHeight(viewPtr);
    viewPtr->xOffset = AdjustViewport(viewPtr->xOffset, viewPtr->worldWidth,
        vw, viewPtr->xScrollUnits, viewPtr->scrollMode);
    viewPtr->yOffset = AdjustViewport(viewPtr->yOffset, viewPtr->worldHeight,
        vh, viewPtr->yScrollUnits, viewPtr->scrollMode);
    VisibleRange(*viewPtr->visibleRows, viewPtr->yOffset, vh,
                 &viewPtr->firstRow, &viewPtr->lastRow);
    VisibleRange(*viewPtr->visibleColumns, viewPtr->xOffset, vw,
                 &viewPtr->firstColumn, &viewPtr->lastColumn);
}

// Everything the view's drawing and its index forms need, now.
void UpdateView(TableView *viewPtr)
{
    SyncWithTable(viewPtr);
    // Index lookups come here often, so an unchanged view skips the layout. The visible range
    // below is worked out every time, because an offset or the window size may have changed
    // without a layout.
    if (viewPtr->flags & (TV_GEOMETRY | TV_LAYOUT)) {
        ComputeLayout(viewPtr);
    }
    // Measuring can run format commands, and the range needs the size of a window that still
    // exists.
    if (!Gone(viewPtr)) {
        ComputeVisibleEntries(viewPtr);
    }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void DrawIcon(const TableViewIcon *iconPtr, Drawable drawable, int x, int y)
{
    if (iconPtr != nullptr && iconPtr->tkImage != nullptr) {
        Tk_RedrawImage(iconPtr->tkImage, 0, 0, iconPtr->width,
                       iconPtr->height, drawable, x, y);
    }
}

// Draws a row or column title: its background in RELIEF, then its icon and
// text placed by the entry's justification, the text cut to fit.
// The background may reach further down (FILLH) than the title's own height
// H, which places the content.
void DrawTitle(TableView *viewPtr, Drawable drawable, TableViewEntry *e,
               Kez_Bg bg, GC gc, int relief, Kez_Font font, int bw,
               const char *text, int x, int y, int w, int h, int fillH)
{
    if (w <= 0 || h <= 0) {
        return;
    }
    // The background may be taller than the title, but icon and text below are centred in h alone,
    // so the last row's title does not slide down when it fills the band.
    Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, bg, x, y, w,
                         std::max(h, fillH), bw, relief);
    int avail = w - 2 * bw - 4;
    if (avail <= 0) {
        return;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    int tw = (text[0] == '\0')
                 ? 0
                 : Kez_TextWidth(font, text, static_cast<int>(strlen(text)));
    const TableViewIcon *icon = e->iconPtr;
    int iw = (icon != nullptr) ? icon->width + ((tw > 0) ? 2 : 0) : 0;
    int content = iw + tw;
    int cx = x + bw + 2;
    // Justification counts only if there is space to spare: for a width of 100 and a border of 2,
    // 92 pixels are usable and content of 40 moves right by 26 when centred. Content that does not
    // fit starts at the left and its text is cut.
    if (content < avail) {
        if (e->titleJustify == TK_JUSTIFY_CENTER) {
            cx += (avail - content) / 2;
        } else if (e->titleJustify == TK_JUSTIFY_RIGHT) {
            cx += avail - content;
        }
    }
    if (icon != nullptr && icon->tkImage != nullptr) {
        int iy = y + std::max(0, (h - icon->height) / 2);
        int dw = std::min(int(icon->width), avail);
        int dh = std::min(int(icon->height), h);
        if (dw > 0 && dh > 0) {
            Tk_RedrawImage(icon->tkImage, 0, 0, dw, dh, drawable, cx, iy);
        }
        // The text gets what the icon and its gap leave over. That may be nothing, which ends the
        // function before any text is drawn.
        cx += iw;
        avail -= iw;
    }
    if (tw == 0 || avail <= 0) {
        return;
    }
    // Text is placed by its baseline, so the ascent is added to the top of a line centred in the
    // title.
    int ty = y + (h - fm.lineSpace) / 2 + fm.ascent;
    Kez_DrawWithEllipsis(viewPtr->tkwin, drawable, gc, font,
                         Tk_Depth(viewPtr->tkwin), text, 0.0f,
                         static_cast<int>(strlen(text)), cx, ty, avail);
}

// The height of a row's title band at window position Y: the last row's
// title closes the band down to the window's bottom.
int RowTitleFill(TableView *viewPtr, TableViewRow *rowPtr, int y)
{
    const auto &rows = *viewPtr->visibleRows;
    if (!rows.empty() && rows.back() == rowPtr) {
        // Measured from the title's own position y, so the result differs with the scrolling; it
        // must be worked out again for each drawing.
        return std::max(static_cast<int>(rowPtr->size),
                        Tk_Height(viewPtr->tkwin) - viewPtr->inset - y);
    }
    return static_cast<int>(rowPtr->size);
}

void DrawRowTitle(TableView *viewPtr, Drawable drawable, TableViewRow *rowPtr,
                  int x, int y)
{
    Kez_Bg bg = viewPtr->rowNormalTitleBg;
    GC gc = viewPtr->rowNormalTitleGC;
    int relief = rowPtr->titleRelief;
    // The disabled look goes before the active one, so a title that is both is drawn as disabled,
    // with its normal relief.
    if (rowPtr->flags & ENTRY_DISABLED) {
        bg = viewPtr->rowDisabledTitleBg;
        gc = viewPtr->rowDisabledTitleGC;
    } else if (rowPtr == viewPtr->activeRowPtr) {
        bg = viewPtr->rowActiveTitleBg;
        gc = viewPtr->rowActiveTitleGC;
        relief = rowPtr->activeTitleRelief;
    }
    int fillH = RowTitleFill(viewPtr, rowPtr, y);
    DrawTitle(viewPtr, drawable, rowPtr, bg, gc, relief,
              viewPtr->rowTitleFont, viewPtr->rowTitleBorderWidth,
              TitleOf(rowPtr, rowPtr->handle), x, y, viewPtr->rowTitleWidth,
              rowPtr->size, fillH);
}

// A column title: its icon, its text cut to fit and, for the column marked
// by the sort, the arrow after the text.
void DrawColumnTitle(TableView *viewPtr, TableViewColumn *colPtr,
                     Drawable drawable, int x, int y)
{
    int w = colPtr->size, h = viewPtr->colTitleHeight;
    if (w <= 0 || h <= 0) {
        return;
    }
    Kez_Bg bg = viewPtr->colNormalTitleBg;
    GC gc = viewPtr->colNormalTitleGC;
    XColor *fg = viewPtr->colNormalTitleFg;
    int relief = colPtr->titleRelief;
    if (colPtr->flags & ENTRY_DISABLED) {
        bg = viewPtr->colDisabledTitleBg;
        gc = viewPtr->colDisabledTitleGC;
        fg = viewPtr->colDisabledTitleFg;
    } else if (colPtr == viewPtr->activeColumnPtr) {
        bg = viewPtr->colActiveTitleBg;
        gc = viewPtr->colActiveTitleGC;
        fg = viewPtr->colActiveTitleFg;
        relief = colPtr->activeTitleRelief;
    }
    int bw = viewPtr->colTitleBorderWidth;
    Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, bg, x, y, w, h, bw,
                         relief);
    bool marked = (colPtr == viewPtr->sortMarkPtr);
    // Stays 0 for other columns, so their text may run into the room that ColumnTitleSize reserved
    // for the arrow.
    int aw = 0, ah = 0;
    if (marked) {
        SortArrowSize(viewPtr, &aw, &ah);
    }
    int agap = (aw > 0) ? 2 : 0;
    const TableViewIcon *iconPtr = colPtr->iconPtr;
    int iw = iconPtr ? iconPtr->width : 0, ih = iconPtr ? iconPtr->height : 0;
    const char *text = TitleOf(colPtr, colPtr->handle);
    int len = static_cast<int>(strlen(text));
    int tw = (len > 0) ? Kez_TextWidth(viewPtr->colTitleFont, text, len) : 0;
    int igap = (iw > 0 && tw > 0) ? 2 : 0;
    int content = iw + igap + tw + aw + agap;
    int avail = w - 2 * bw - 4;
    int cx = x + bw + 2;
    if (content < avail) {
        if (colPtr->titleJustify == TK_JUSTIFY_CENTER) {
            cx += (avail - content) / 2;
        } else if (colPtr->titleJustify == TK_JUSTIFY_RIGHT) {
            cx += avail - content;
        }
    } else {
        // In a narrow column the text gives way first while icon and arrow keep their size. A
        // width of 60 with a border of 2 leaves 52; with the 17 wide arrow and its gap 33 remain
        // for the text.
        tw = std::max(0, avail - iw - igap - aw - agap);
    }
    int inner = h - 2 * bw - 2;
    int cy = y + bw + 1;
    if (iw > 0) {
        DrawIcon(iconPtr, drawable, cx, cy + std::max(0, (inner - ih) / 2));
        cx += iw + igap;
    }
    if (tw > 0) {
        Kez_FontMetrics fm;
        Kez_Font_GetMetrics(viewPtr->colTitleFont, &fm);
        // Centred as a line and then moved down by the ascent to its baseline. Text taller than
        // the title starts at its top edge instead of above it.
        int ty = cy + std::max(0, (inner - fm.lineSpace) / 2) + fm.ascent;
        Kez_DrawWithEllipsis(viewPtr->tkwin, drawable, gc,
                             viewPtr->colTitleFont, Tk_Depth(viewPtr->tkwin),
                             text, 0.0f, len, cx, ty, tw);
        cx += tw;
    }
    if (!marked) {
        return;
    }
    cx += agap;
    int ay = cy + std::max(0, (inner - ah) / 2);
    const TableViewIcon *arrowPtr = viewPtr->sortDecreasing
        ? (viewPtr->incrIconPtr ? viewPtr->incrIconPtr : viewPtr->decrIconPtr)
        : viewPtr->decrIconPtr;
    // Without an icon for this direction a plain arrow is drawn in the title's colour: up for a
    // decreasing sort and down for an increasing one.
    if (arrowPtr != nullptr) {
        DrawIcon(arrowPtr, drawable, cx, ay);
    } else {
        Kez_DrawArrow(viewPtr->display, drawable, fg, cx, ay, aw, ah, bw,
                      viewPtr->sortDecreasing ? KEZ_ARROW_UP : KEZ_ARROW_DOWN);
    }
}

// The window asks for "-width" and "-height", or where they are 0 for the
// size that shows every row and column.
void RequestSize(TableView *viewPtr)
{
    long w = viewPtr->reqWidth, h = viewPtr->reqHeight;
    if (w <= 0) {
        // Uses the width before widening, for the reason given in ComputeLayout. The height can
        // use the world's, since rows are not stretched to fill the window.
        w = viewPtr->rowTitleWidth + viewPtr->naturalWidth + 2 * viewPtr->inset;
    }
    if (h <= 0) {
        h = viewPtr->colTitleHeight + viewPtr->filterHeight +
            viewPtr->worldHeight + 2 * viewPtr->inset + 1;
    }
    // Window sizes are limited to 16 bits in X, while the sum over many rows may be far larger.
    int rw = static_cast<int>(std::min(w, long(SHRT_MAX)));
    int rh = static_cast<int>(std::min(h, long(SHRT_MAX)));
    // The geometry manager is asked only when the wish has changed; this function runs with every
    // redraw, and repeated requests would cause needless work.
    if (rw != Tk_ReqWidth(viewPtr->tkwin) || rh != Tk_ReqHeight(viewPtr->tkwin)) {
        Tk_GeometryRequest(viewPtr->tkwin, rw, rh);
    }
}

// The idle redraw. Each step that may run a script is followed by a test for a destroyed view, and
// the view is brought up to date again after the scroll commands and after the picking, because
// their scripts may have changed rows, sizes or offsets just computed.
void DisplayProc(ClientData clientData)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    // Cleared first, so a script called from here that asks for a redraw gets a new idle call
    // instead of being taken as covered by this one.
    viewPtr->flags &= ~TV_REDRAW_PENDING;
    if (Gone(viewPtr)) {
        return;
    }
    CallbackHold hold(viewPtr);
    // Comes before the sort, so that rows added since the last redraw have records and deleted
    // ones are out of the array when the sort reads it.
    SyncWithTable(viewPtr);
    // A sort command calling "update" finds its own sort running.
    if ((viewPtr->sortFlags & (SORT_PENDING | SORT_RUNNING)) == SORT_PENDING) {
        SortRows(viewPtr);
        if (Gone(viewPtr)) {
            return;
        }
    }
    UpdateView(viewPtr);
    if (Gone(viewPtr)) {
        return;
    }
    if (viewPtr->flags & TV_SCROLL) {
        int vw = ViewWidth(viewPtr), vh = ViewHeight(viewPtr);
        unsigned int which = viewPtr->flags & TV_SCROLL;
        // Cleared before the commands run: one that scrolls the view sets the flag again and is
        // served by the redraw it queues.
        viewPtr->flags &= ~TV_SCROLL;
        if ((which & TV_SCROLLX) && viewPtr->xScrollCmdObjPtr != nullptr) {
            UpdateScrollbar(viewPtr->interp, viewPtr->xScrollCmdObjPtr,
                            viewPtr->xOffset, viewPtr->xOffset + vw,
                            viewPtr->worldWidth);
        }
        if (Gone(viewPtr)) {
            return;
        }
        if ((which & TV_SCROLLY) && viewPtr->yScrollCmdObjPtr != nullptr) {
            UpdateScrollbar(viewPtr->interp, viewPtr->yScrollCmdObjPtr,
                            viewPtr->yOffset, viewPtr->yOffset + vh,
                            viewPtr->worldHeight);
        }
        if (Gone(viewPtr)) {
            return;
        }
        // A scroll command may have changed the view.
        UpdateView(viewPtr);
    }
    Tk_Window tkwin = viewPtr->tkwin;
    RequestSize(viewPtr);
    // Nothing can be seen in such a window. The redraw flag stays set here, and the expose event
    // of a window coming up queues another call.
    if (!Tk_IsMapped(tkwin) || Tk_Width(tkwin) <= 1 || Tk_Height(tkwin) <= 1 ||
        !(viewPtr->flags & TV_REDRAW)) {
        return;
    }
    viewPtr->flags &= ~TV_REDRAW;
    // Enter and leave bindings of a newly picked item may change anything.
    Kez_PickCurrentItem(viewPtr->bindTable);
    if (Gone(viewPtr)) {
        return;
    }
    UpdateView(viewPtr);
    if (Gone(viewPtr)) {
        return;
    }
    int W = Tk_Width(tkwin), H = Tk_Height(tkwin);
    // Everything is drawn into a pixmap and copied in one step, so the half finished picture never
    // shows. From here to the freeing at the end there is no early return.
    Pixmap drawable = Tk_GetPixmap(viewPtr->display, Tk_WindowId(tkwin), W, H,
                                   Tk_Depth(tkwin));
    Kez_Bg_FillRectangle(tkwin, drawable, viewPtr->bg, 0, 0, W, H, 0,
                         TK_RELIEF_FLAT);
    int inset = viewPtr->inset;
    // Window positions: the world's offsets less the view's, small for
    // every visible row and column.
    long x0 = inset + viewPtr->rowTitleWidth - viewPtr->xOffset;
    long y0 = inset + viewPtr->colTitleHeight + viewPtr->filterHeight -
              viewPtr->yOffset;
    auto &rows = *viewPtr->visibleRows;
    auto &cols = *viewPtr->visibleColumns;
    // The drawing order does the clipping: cells may reach over the edges, row titles cover them
    // on the left, column titles and filters at the top, then the corner and at last the frame
    // cover what is left over.
    if (viewPtr->firstRow >= 0 && viewPtr->firstColumn >= 0) {
        for (long r = viewPtr->firstRow; r <= viewPtr->lastRow; r++) {
            TableViewRow *rowPtr = rows[r];
            int y = static_cast<int>(y0 + rowPtr->offset);
            for (long c = viewPtr->firstColumn; c <= viewPtr->lastColumn;
                 c++) {
                TableViewColumn *colPtr = cols[c];
                // Read directly by slot, as the update just above made arrays and range current. A
                // null means that the row has no cell in this column, and the place keeps the
                // background.
                TableViewCell *cellPtr = rowPtr->cells[colPtr->slot];
                if (cellPtr != nullptr) {
                    TableViewCellStyle *stylePtr =
                        Kez_TableView_CellStyle(cellPtr);
                    stylePtr->classPtr->drawProc(
                        cellPtr, drawable, stylePtr,
                        static_cast<int>(x0 + colPtr->offset), y);
                }
            }
        }
    }
    if ((viewPtr->flags & TV_ROW_TITLES) && viewPtr->firstRow >= 0) {
        // Row titles cover the cells scrolled under them.
        Kez_Bg_FillRectangle(tkwin, drawable, viewPtr->bg, inset, inset,
                             viewPtr->rowTitleWidth, H - 2 * inset, 0,
                             TK_RELIEF_FLAT);
        for (long r = viewPtr->firstRow; r <= viewPtr->lastRow; r++) {
            TableViewRow *rowPtr = rows[r];
            DrawRowTitle(viewPtr, drawable, rowPtr, inset,
                         static_cast<int>(y0 + rowPtr->offset));
        }
    }
    if (viewPtr->flags & TV_COLUMN_TITLES) {
        // Paints the whole band first, so the part to the right of the last column looks like a
        // title as well.
        Kez_Bg_FillRectangle(tkwin, drawable, viewPtr->colNormalTitleBg,
                             inset, inset, W - 2 * inset,
                             viewPtr->colTitleHeight,
                             viewPtr->colTitleBorderWidth, TK_RELIEF_RAISED);
        if (viewPtr->firstColumn >= 0) {
            for (long c = viewPtr->firstColumn; c <= viewPtr->lastColumn;
                 c++) {
                TableViewColumn *colPtr = cols[c];
                DrawColumnTitle(viewPtr, colPtr, drawable,
                                static_cast<int>(x0 + colPtr->offset), inset);
            }
            if (viewPtr->filterHeight > 0) {
                Kez_TableView_DrawFilters(viewPtr, drawable);
            }
        }
        // The corner over the row titles is painted last, because a column scrolled to the left is
        // drawn into it.
        if (viewPtr->flags & TV_ROW_TITLES) {
            Kez_Bg_FillRectangle(tkwin, drawable, viewPtr->colNormalTitleBg,
                                 inset, inset, viewPtr->rowTitleWidth,
                                 viewPtr->colTitleHeight,
                                 viewPtr->colTitleBorderWidth,
                                 TK_RELIEF_RAISED);
        }
    }
    // The frame covers anything drawn past the inset.
    if (inset > 0) {
        Kez_Bg_FillRectangle(tkwin, drawable, viewPtr->bg, 0, 0, W, inset, 0,
                             TK_RELIEF_FLAT);
        Kez_Bg_FillRectangle(tkwin, drawable, viewPtr->bg, 0, H - inset, W,
                             inset, 0, TK_RELIEF_FLAT);
        Kez_Bg_FillRectangle(tkwin, drawable, viewPtr->bg, 0, 0, inset, H, 0,
                             TK_RELIEF_FLAT);
        Kez_Bg_FillRectangle(tkwin, drawable, viewPtr->bg, W - inset, 0,
                             inset, H, 0, TK_RELIEF_FLAT);
    }
    if (viewPtr->borderWidth > 0) {
        int hw = viewPtr->highlightWidth;
        Kez_Bg_DrawRectangle(tkwin, drawable, viewPtr->bg, hw, hw, W - 2 * hw,
                             H - 2 * hw, viewPtr->borderWidth,
                             viewPtr->relief);
    }
    if (viewPtr->highlightWidth > 0) {
        XColor *color = (viewPtr->flags & TV_FOCUS) ? viewPtr->highlightColor
                                                    : viewPtr->highlightBgColor;
        GC gc = Tk_GCForColor(color, drawable);
        Tk_DrawFocusHighlight(tkwin, gc, viewPtr->highlightWidth, drawable);
    }
    // The copy takes neither colour nor font from the GC, so any of the view's GCs serves here.
    XCopyArea(viewPtr->display, drawable, Tk_WindowId(tkwin),
              viewPtr->colNormalTitleGC, 0, 0, static_cast<unsigned>(W),
              static_cast<unsigned>(H), 0, 0);
    Tk_FreePixmap(viewPtr->display, drawable);
}

// ---------------------------------------------------------------------------
// Index forms
// ---------------------------------------------------------------------------

// KEY matches WORD when WORD is at least MIN characters and a prefix of KEY.
bool Prefix(const char *word, const char *key, size_t min)
{
    size_t len = strlen(word);
    // "en" fits "end" when 2 characters are asked for, and "e" does not. A word longer than the
    // key fails, as the comparison then meets the key's closing null.
    return len >= min && strncmp(word, key, len) == 0;
}

template <class T>
T *FirstUsable(const std::vector<T *> &v)
{
    for (T *e : v) {
        if (Usable(e)) {
            return e;
        }
    }
    return nullptr;
}

template <class T>
T *LastUsable(const std::vector<T *> &v)
{
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
        if (Usable(*it)) {
            return *it;
        }
    }
    return nullptr;
}

// Starts from the index stored in FROM, so the array must have been renumbered since its last
// change. Hidden, disabled and deleted entries are passed over, and at either end the answer is
// null; there is no wrapping round. A null FROM gives null, so callers need not test the focus.
template <class T>
T *Step(const std::vector<T *> &v, T *from, int dir)
{
    if (from == nullptr) {
        return nullptr;
    }
    for (long i = from->index + dir; i >= 0 && i < static_cast<long>(v.size());
         i += dir) {
        if (Usable(v[i])) {
            return v[i];
        }
    }
    return nullptr;
}

TableViewRow *RowAtY(TableView *viewPtr, int y)
{
    auto &rows = *viewPtr->visibleRows;
    int top = viewPtr->colTitleHeight + viewPtr->filterHeight;
    if (rows.empty() || y < top) {
        return nullptr;
    }
    // From window to world: with a frame of 4, titles 20 high and the view scrolled by 100, the
    // pointer at y 44 stands at 44 + 100 - 4 - 20 = 120. The result is still negative for a point
    // between the title band and the first row.
    long wy = long(y) + viewPtr->yOffset - viewPtr->inset - top;
    long i = FindEntry(rows, wy);
    // Rows marked deleted can stand in the visible array after a lookup, which does not compact
    // it, so the row found has to be tested.
    if (i >= static_cast<long>(rows.size()) || wy < 0 ||
        (rows[i]->flags & ENTRY_DELETED)) {
        return nullptr;
    }
    return rows[i];
}

TableViewColumn *ColumnAtX(TableView *viewPtr, int x)
{
    auto &cols = *viewPtr->visibleColumns;
    if (cols.empty() || x < viewPtr->rowTitleWidth) {
        return nullptr;
    }
    // The same conversion as for rows, with the width of the row titles in place of the title and
    // filter heights.
    long wx = long(x) + viewPtr->xOffset - viewPtr->inset -
              viewPtr->rowTitleWidth;
    long i = FindEntry(cols, wx);
    if (i >= static_cast<long>(cols.size()) || wx < 0) {
        return nullptr;
    }
    return cols[i];
}

TableViewRow *FocusRow(TableView *viewPtr)
{
    return viewPtr->focusPtr ? viewPtr->focusPtr->rowPtr : nullptr;
}

TableViewColumn *FocusColumn(TableView *viewPtr)
{
    return viewPtr->focusPtr ? viewPtr->focusPtr->colPtr : nullptr;
}

// The item under the pointer at the last pick, by its kind.
TableViewCell *CurrentCell(TableView *viewPtr)
{
    Kez_BindTable table = viewPtr->bindTable;
    // The context tells what kind of record currentItem points to. It must be tested before the
    // cast, since rows, columns and cells all come as the same untyped pointer.
    if (table == nullptr || table->currentItem == nullptr ||
        table->currentContext != ITEM_CELL) {
        return nullptr;
    }
    auto *cellPtr = static_cast<TableViewCell *>(table->currentItem);
    return (cellPtr->flags & ENTRY_DELETED) ? nullptr : cellPtr;
}

// The row or column of the item under the pointer: a cell's, else the
// record itself in one of the family's CONTEXTS.
template <class T>
T *CurrentEntry(TableView *viewPtr, T *TableViewCell::*entryOf,
                std::initializer_list<ClientData> contexts)
{
    Kez_BindTable table = viewPtr->bindTable;
    if (table == nullptr || table->currentItem == nullptr) {
        return nullptr;
    }
    // A cell belongs to a row and to a column, so the member pointer picks the one that was asked
    // for. CurrentCell also rules out a deleted cell.
    if (table->currentContext == ITEM_CELL) {
        TableViewCell *cellPtr = CurrentCell(viewPtr);
        return cellPtr ? cellPtr->*entryOf : nullptr;
    }
    // Keeps the families apart: with the pointer on a column title the question for the current
    // row must give null, and not the column read as a row.
    if (std::find(contexts.begin(), contexts.end(), table->currentContext) ==
        contexts.end()) {
        return nullptr;
    }
    auto *e = static_cast<T *>(table->currentItem);
    return (e->flags & ENTRY_DELETED) ? nullptr : e;
}

TableViewRow *CurrentRow(TableView *viewPtr)
{
    return CurrentEntry(viewPtr, &TableViewCell::rowPtr,
                        {ITEM_ROW_TITLE, ITEM_ROW_RESIZE});
}

TableViewColumn *CurrentColumn(TableView *viewPtr)
{
    return CurrentEntry(viewPtr, &TableViewCell::colPtr,
                        {ITEM_COLUMN_TITLE, ITEM_COLUMN_RESIZE,
                         ITEM_COLUMN_FILTER});
}

// 0 with *ROWPTRPTR set (maybe null) when WORD is a row index word, else 1.
int GetRowByIndex(TableView *viewPtr, const char *word,
                  TableViewRow **rowPtrPtr)
{
    auto &rows = *viewPtr->rows;
    TableViewRow *rowPtr = nullptr;
    // The first letter chooses the candidates and the minimum lengths settle the clashes: "f" is
    // "first" and "fo" is "focus", "n" is "next" and "no" is "none", while "e" alone is no index
    // word. A 1 sends the word on to the table, where it may be a row's label or index.
    switch (word[0]) {
    case '@': {
        int y;
        // Anything beginning with "@" counts as an index word. A number that cannot be read leaves
        // the row null and does not send the word on to the table.
        if (Tcl_GetInt(nullptr, word + 1, &y) == TCL_OK) {
            rowPtr = RowAtY(viewPtr, y);
        }
        break;
    }
    case 'a':
        if (Prefix(word, "active", 2)) {
            // The row whose title "row activate" made active.
            rowPtr = viewPtr->activeRowPtr;
            if (rowPtr != nullptr && (rowPtr->flags & ENTRY_DELETED)) {
                rowPtr = nullptr;
            }
        } else if (Prefix(word, "anchor", 2)) {
            rowPtr = viewPtr->selAnchorPtr;
        } else {
            return 1;
        }
        break;
    case 'c':
        if (!Prefix(word, "current", 1)) {
            return 1;
        }
        rowPtr = CurrentRow(viewPtr);
        break;
    case 'e':
        if (!Prefix(word, "end", 2)) {
            return 1;
        }
        // "end" means the last row that is neither hidden, disabled nor deleted, which need not be
        // the last one in the array.
        rowPtr = LastUsable(rows);
        break;
    case 'f':
        if (Prefix(word, "first", 1)) {
            rowPtr = FirstUsable(rows);
        } else if (Prefix(word, "focus", 1)) {
            rowPtr = FocusRow(viewPtr);
        } else {
            return 1;
        }
        break;
    case 'l':
        if (!Prefix(word, "last", 1)) {
            return 1;
        }
        rowPtr = LastUsable(rows);
        break;
    case 'm':
        if (!Prefix(word, "mark", 1)) {
            return 1;
        }
        rowPtr = viewPtr->selMarkPtr;
        break;
    case 'n':
        if (Prefix(word, "next", 1)) {
            // Counted from the row of the focus cell. Without a focus Step gets null and the
            // answer is no row, which is not an error.
            rowPtr = Step(rows, FocusRow(viewPtr), 1);
        } else if (!Prefix(word, "none", 1)) {
            return 1;
        }
        break;
    case 'p':
        if (!Prefix(word, "previous", 1)) {
            return 1;
        }
        rowPtr = Step(rows, FocusRow(viewPtr), -1);
        break;
    case 'v':
        if (Prefix(word, "view.top", 6)) {
            // The range is -1 while nothing is shown, and must not be used as a position then.
            if (viewPtr->firstRow >= 0) {
                rowPtr = (*viewPtr->visibleRows)[viewPtr->firstRow];
            }
        } else if (Prefix(word, "view.bottom", 6)) {
            if (viewPtr->lastRow >= 0) {
                rowPtr = (*viewPtr->visibleRows)[viewPtr->lastRow];
            }
        } else {
            return 1;
        }
        // Rows deleted wait in the arrays until the next full sync.
        if (rowPtr != nullptr && (rowPtr->flags & ENTRY_DELETED)) {
            rowPtr = nullptr;
        }
        break;
    default:
        return 1;
    }
    *rowPtrPtr = rowPtr;
    return 0;
}

int GetColumnByIndex(TableView *viewPtr, const char *word,
                     TableViewColumn **colPtrPtr)
{
    auto &cols = *viewPtr->columns;
    TableViewColumn *colPtr = nullptr;
    // Columns know index words only in full, unlike rows: "fir" is no index word here and is
    // looked up in the table instead. The order of the tests does not matter for that reason.
    if (word[0] == '@') {
        int x;
        if (Tcl_GetInt(nullptr, word + 1, &x) == TCL_OK) {
            colPtr = ColumnAtX(viewPtr, x);
        }
    } else if (strcmp(word, "active") == 0) {
        colPtr = viewPtr->activeColumnPtr;
        if (colPtr != nullptr && (colPtr->flags & ENTRY_DELETED)) {
            colPtr = nullptr;
        }
    } else if (strcmp(word, "current") == 0) {
        colPtr = CurrentColumn(viewPtr);
    } else if (strcmp(word, "end") == 0 || strcmp(word, "last") == 0) {
        colPtr = LastUsable(cols);
    } else if (strcmp(word, "first") == 0) {
        colPtr = FirstUsable(cols);
    } else if (strcmp(word, "focus") == 0) {
        colPtr = FocusColumn(viewPtr);
    } else if (strcmp(word, "next") == 0) {
        colPtr = Step(cols, FocusColumn(viewPtr), 1);
    } else if (strcmp(word, "previous") == 0) {
        colPtr = Step(cols, FocusColumn(viewPtr), -1);
    } else if (strcmp(word, "view.left") == 0) {
        if (viewPtr->firstColumn >= 0) {
            colPtr = (*viewPtr->visibleColumns)[viewPtr->firstColumn];
        }
    } else if (strcmp(word, "view.right") == 0) {
        if (viewPtr->lastColumn >= 0) {
            colPtr = (*viewPtr->visibleColumns)[viewPtr->lastColumn];
        }
    } else if (strcmp(word, "none") != 0) {
        // "none" passes through to the end with a null column; any other word left over is not an
        // index word.
        return 1;
    }
    *colPtrPtr = colPtr;
    return 0;
}

int NoTable(Tcl_Interp *interp)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("no datatable configured.", -1));
    }
    return TCL_ERROR;
}

// The row or column a word names: an index word (maybe naming none), else
// one header of the table that the view shows.
template <class T, class H>
int GetEntry(Tcl_Interp *interp, TableView *viewPtr, Tcl_Obj *objPtr,
             T **entryPtrPtr, int (*byIndex)(TableView *, const char *, T **),
             H *(*getOne)(Tcl_Interp *, Kez_Table *, Tcl_Obj *),
             const std::unordered_map<H *, T *> &map, const char *noun)
{
    const char *word = Tcl_GetString(objPtr);
    // A lookup sync is enough, since the index forms and the map skip deleted rows. It spares a
    // pass over the array for each word when a script deletes rows one by one.
    SyncWithTable(viewPtr, true);
    // Index words go before the names in the table, so a row labelled "end" is not reached by that
    // label here. The answer may be OK with a null entry, which callers have to test for.
    if (byIndex(viewPtr, word, entryPtrPtr) == 0) {
        return TCL_OK;
    }
    if (viewPtr->table == nullptr) {
        return NoTable(interp);
    }
    H *h = getOne(interp, viewPtr->table, objPtr);
    if (h == nullptr) {
        return TCL_ERROR;
    }
    // The table knows the header, but the view may have no record of it, for instance when rows
    // are not created automatically.
    auto it = map.find(h);
    if (it == map.end()) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find %s \"%s\" in \"%s\"", noun, word,
                Tk_PathName(viewPtr->tkwin)));
        }
        return TCL_ERROR;
    }
    *entryPtrPtr = it->second;
    return TCL_OK;
}

int GetRow(Tcl_Interp *interp, TableView *viewPtr, Tcl_Obj *objPtr,
           TableViewRow **rowPtrPtr)
{
    return GetEntry(interp, viewPtr, objPtr, rowPtrPtr, GetRowByIndex,
                    kez_table_get_row, *viewPtr->rowMap, "row");
}

int GetColumn(Tcl_Interp *interp, TableView *viewPtr, Tcl_Obj *objPtr,
              TableViewColumn **colPtrPtr)
{
    return GetEntry(interp, viewPtr, objPtr, colPtrPtr, GetColumnByIndex,
                    kez_table_get_column, *viewPtr->colMap, "column");
}

// Takes null for either side and gives null, so the results of Step, RowAtY and the like can be
// passed in untested. Null also comes back when the row has no cell in that column.
TableViewCell *CellOf(TableViewRow *rowPtr, TableViewColumn *colPtr)
{
    if (rowPtr == nullptr || colPtr == nullptr ||
        colPtr->slot >= rowPtr->cells.size()) {
        return nullptr;
    }
    return rowPtr->cells[colPtr->slot];
}

// 0 with *CELLPTRPTR set (maybe null) for a cell index word, else 4.
int GetCellByIndex(TableView *viewPtr, const char *word,
                   TableViewCell **cellPtrPtr)
{
    TableViewCell *cellPtr = nullptr;
    // Both come from the one focus cell, so they are either set together or null together; moves
    // such as "up" and "left" change one and keep the other.
    TableViewRow *frow = FocusRow(viewPtr);
    TableViewColumn *fcol = FocusColumn(viewPtr);
    switch (word[0]) {
    case '@': {
        int x, y;
        // Reads "@x,y". A point outside the rows or columns gives no cell, and so does a form that
        // cannot be read.
        if (Kez_GetXY(nullptr, viewPtr->tkwin, word, &x, &y) == TCL_OK) {
            cellPtr = CellOf(RowAtY(viewPtr, y), ColumnAtX(viewPtr, x));
        }
        break;
    }
    case 'a':
        if (Prefix(word, "active", 2)) {
            cellPtr = viewPtr->activePtr;
        } else if (Prefix(word, "anchor", 2)) {
            cellPtr = viewPtr->selAnchorCell;
        } else {
            return 4;
        }
        break;
    case 'c':
        if (!Prefix(word, "current", 1)) {
            return 4;
        }
        cellPtr = CurrentCell(viewPtr);
        break;
    case 'd':
        if (!Prefix(word, "down", 1)) {
            return 4;
        }
        // Steps over rows that cannot be used. At the last row Step gives null, so the answer is
        // no cell, and the focus is not wrapped to the top.
        cellPtr = CellOf(Step(*viewPtr->rows, frow, 1), fcol);
        break;
    case 'f':
        if (!Prefix(word, "focus", 1)) {
            return 4;
        }
        cellPtr = viewPtr->focusPtr;
        break;
    case 'l':
        if (!Prefix(word, "left", 1)) {
            return 4;
        }
        cellPtr = CellOf(frow, Step(*viewPtr->columns, fcol, -1));
        break;
    case 'm':
        if (!Prefix(word, "mark", 1)) {
            return 4;
        }
        cellPtr = viewPtr->selMarkCell;
        break;
    case 'n':
        if (!Prefix(word, "none", 1)) {
            return 4;
        }
        break;
    case 'r':
        if (!Prefix(word, "right", 1)) {
            return 4;
        }
        cellPtr = CellOf(frow, Step(*viewPtr->columns, fcol, 1));
        break;
    case 'u':
        if (!Prefix(word, "up", 1)) {
            return 4;
        }
        cellPtr = CellOf(Step(*viewPtr->rows, frow, -1), fcol);
        break;
    default:
        return 4;
    }
    *cellPtrPtr = cellPtr;
    return 0;
}

int GetCellFromObj(Tcl_Interp *interp, TableView *viewPtr, Tcl_Obj *objPtr,
                   TableViewCell **cellPtrPtr)
{
    *cellPtrPtr = nullptr;
    SyncWithTable(viewPtr, true);
    if (GetCellByIndex(viewPtr, Tcl_GetString(objPtr), cellPtrPtr) == 0) {
        return TCL_OK;
    }
    int objc;
    Tcl_Obj **objv;
    // A word that is no index form must be a list of a row and a column, each in any form GetRow
    // and GetColumn take, such as "end first".
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc != 2) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # elements in cell index \"%s\"",
                Tcl_GetString(objPtr)));
        }
        return TCL_ERROR;
    }
    TableViewRow *rowPtr = nullptr;
    TableViewColumn *colPtr = nullptr;
    // Both may succeed and still name nothing, as with "none". CellOf then gives a null cell with
    // TCL_OK, and callers treat that apart from an error.
    if (GetRow(interp, viewPtr, objv[0], &rowPtr) != TCL_OK ||
        GetColumn(interp, viewPtr, objv[1], &colPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    *cellPtrPtr = CellOf(rowPtr, colPtr);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

bool CellsMode(const TableView *viewPtr)
{
    return viewPtr->selectMode == SELECT_CELLS;
}

// The rectangle of positions from the cells-mode anchor to its mark; false
// when either is unset.  A mark above or left of the anchor spans nothing.
bool CellRect(const TableView *viewPtr, long *r1, long *r2, long *c1,
              long *c2)
{
    TableViewCell *a = viewPtr->selAnchorCell, *m = viewPtr->selMarkCell;
    if (a == nullptr || m == nullptr) {
        return false;
    }
    *r1 = a->rowPtr->index;
    *r2 = m->rowPtr->index;
    *c1 = a->colPtr->index;
    *c2 = m->colPtr->index;
    return true;
}

bool InCellRect(const TableView *viewPtr, const TableViewCell *cellPtr)
{
    // The rectangle is compared by present positions. After a sort or a move it spans whatever
    // stands between the two corner cells then, not the cells it spanned when it was set.
    long r1, r2, c1, c2;
    return CellRect(viewPtr, &r1, &r2, &c1, &c2) &&
           cellPtr->rowPtr->index >= r1 && cellPtr->rowPtr->index <= r2 &&
           cellPtr->colPtr->index >= c1 && cellPtr->colPtr->index <= c2;
}

// Several changes before the next idle time lead to one call of the command. Nothing is queued
// without a command or without a window, and SelectCmdProc tests both again, since they may change
// while the call waits.
void EventuallyInvokeSelectCmd(TableView *viewPtr)
{
    if (viewPtr->selectCmdObjPtr != nullptr &&
        !(viewPtr->flags & TV_SELECT_PENDING) && !Gone(viewPtr)) {
        viewPtr->flags |= TV_SELECT_PENDING;
        Tcl_DoWhenIdle(SelectCmdProc, viewPtr);
    }
}

void SelectCmdProc(ClientData clientData)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    // Cleared before the script runs, so a command that changes the selection itself is told of it
    // in a later idle call.
    viewPtr->flags &= ~TV_SELECT_PENDING;
    Tcl_Obj *cmdObjPtr = viewPtr->selectCmdObjPtr;
    if (cmdObjPtr == nullptr || Gone(viewPtr)) {
        return;
    }
    CallbackHold hold(viewPtr);
    Tcl_Interp *interp = viewPtr->interp;
    // Its own reference, because the command may set "-selectcommand" to something else and so
    // drop the object that is being evaluated.
    Tcl_IncrRefCount(cmdObjPtr);
    if (Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL) != TCL_OK &&
        !Tcl_InterpDeleted(interp)) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_DecrRefCount(cmdObjPtr);
}

// A change of the selection is shown and told to the select command.
void NotifySelection(TableView *viewPtr)
{
    Kez_TableView_EventuallyRedraw(viewPtr);
    EventuallyInvokeSelectCmd(viewPtr);
}

// Called when another window takes the primary selection. A view that stopped exporting keeps what
// is selected, as its selection is then its own affair.
void LostSelection(ClientData clientData)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    if (!(viewPtr->flags & TV_SELECT_EXPORT)) {
        return;
    }
    ClearSelection(viewPtr);
    NotifySelection(viewPtr);
}

// A field is quoted when its column holds strings or its text holds a
// separator, a blank or a quote; an empty cell is an empty field.
void AppendCsvField(std::string &out, const char *text, bool isString)
{
    if (text == nullptr) {
        return;
    }
    // A column of strings quotes even plain text, so a reader can tell the string 12 from the
    // number. Elsewhere the text decides. Quotes inside are doubled: a "b" becomes "a ""b""".
    if (!isString && strpbrk(text, ",\"\n\r \t") == nullptr) {
        out += text;
        return;
    }
    out += '"';
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '"') {
            out += '"';
        }
        out += *p;
    }
    out += '"';
}

const char *ValueText(TableView *viewPtr, TableViewRow *rowPtr,
                      TableViewColumn *colPtr)
{
    // A record marked deleted has a null handle. Such a cell counts as empty and gives an empty
    // field.
    if (viewPtr->table == nullptr || rowPtr->handle == nullptr ||
        colPtr->handle == nullptr) {
        return nullptr;
    }
    return kez_table_get_string(viewPtr->table, rowPtr->handle,
                                colPtr->handle);
}

// The selection as CSV: one line per selected row with the fields of the
// columns not hidden, or in cells mode one line per row of the rectangle
// with the fields of its columns, hidden ones too.
std::string SelectionText(TableView *viewPtr)
{
    // The rectangle and the order of the lines depend on the positions, so pending changes are
    // taken in first. That may run scripts; the caller holds the view and tests it afterwards.
    UpdateView(viewPtr);
    std::string out;
    auto field = [&](TableViewRow *rowPtr, TableViewColumn *colPtr,
                     bool first) {
        if (!first) {
            out += ',';
        }
        AppendCsvField(out, ValueText(viewPtr, rowPtr, colPtr),
                       colPtr->handle != nullptr &&
                           colPtr->handle->type == TABLE_COLUMN_TYPE_STRING);
    };
    auto &rows = *viewPtr->rows;
    auto &cols = *viewPtr->columns;
    if (CellsMode(viewPtr)) {
        long r1, r2, c1, c2;
        // A mark above or to the left of the anchor gives no text, in agreement with InCellRect,
        // which finds no cell inside such a rectangle.
        if (!CellRect(viewPtr, &r1, &r2, &c1, &c2) || r2 < r1 || c2 < c1) {
            return out;
        }
        for (long r = r1; r <= r2 && r < static_cast<long>(rows.size());
             r++) {
            if (rows[r]->flags & ENTRY_DELETED) {
                continue;
            }
            for (long c = c1; c <= c2 && c < static_cast<long>(cols.size());
                 c++) {
                field(rows[r], cols[c], c == c1);
            }
            out += '\n';
        }
        return out;
    }
    auto line = [&](TableViewRow *rowPtr) {
        if (rowPtr->flags & ENTRY_DELETED) {
            return;
        }
        bool first = true;
        for (TableViewColumn *colPtr : cols) {
            if (!(colPtr->flags & (ENTRY_HIDDEN | ENTRY_DELETED))) {
                field(rowPtr, colPtr, first);
                first = false;
            }
        }
        out += '\n';
    };
    // The chain holds the rows in the order they were selected, and this flag asks for that order.
    // Without it the lines follow the order of the rows in the view.
    if (viewPtr->flags & TV_SELECT_SORTED) {
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(viewPtr->selChain);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            line(static_cast<TableViewRow *>(Kez_Chain_GetValue(link)));
        }
    } else {
        for (TableViewRow *rowPtr : rows) {
            if (rowPtr->flags & ENTRY_SELECTED) {
                line(rowPtr);
            }
        }
    }
    return out;
}

// Tk asks for the text in pieces of at most MAXBYTES from OFFSET: it is
// made once, at the first piece, and kept until the last one is taken.
int SelectionProc(ClientData clientData, int offset, char *buffer,
                  int maxBytes)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    // A negative answer tells Tk that there is no selection to give, as for a view that does not
    // export.
    if (!(viewPtr->flags & TV_SELECT_EXPORT) || offset < 0 || maxBytes < 0) {
        return -1;
    }
    if (offset == 0 || viewPtr->selText == nullptr) {
        // Bringing the view up to date may run format commands; the
        // handler also serves other clients' requests from the event loop.
        CallbackHold hold(viewPtr);
        std::string text = SelectionText(viewPtr);
        if (Gone(viewPtr)) {
            return -1;
        }
        if (viewPtr->selText == nullptr) {
            viewPtr->selText = new std::string();
        }
        // Replaces any text left from an earlier request that was not read to its end.
        viewPtr->selText->swap(text);
    }
    const std::string &text = *viewPtr->selText;
    size_t len = text.size();
    size_t n = 0;
    if (static_cast<size_t>(offset) < len) {
        n = std::min(len - static_cast<size_t>(offset),
                     static_cast<size_t>(maxBytes));
        memcpy(buffer, text.data() + offset, n);
    }
    // Tk's buffer has one byte more than maxBytes for this closing null.
    buffer[n] = '\0';
    // A piece shorter than asked for is the last. With 9000 bytes and pieces of 4000 the counts
    // are 4000, 4000 and 1000, and the text goes with the third. For exactly 8000 bytes the third
    // request gets 0 bytes and drops it.
    if (n < static_cast<size_t>(maxBytes)) {
        delete viewPtr->selText;
        viewPtr->selText = nullptr;
    }
    return static_cast<int>(n);
}

// Applies ACTION (1 clear, 2 set, 3 toggle) to the rows from the position
// of FIRST to that of LAST, in that direction (the order rows join the
// chain), the hidden ones left out.
void SelectRows(TableView *viewPtr, int action, TableViewRow *first,
                TableViewRow *last)
{
    auto &rows = *viewPtr->rows;
    long n = static_cast<long>(rows.size());
    long a = first->index, b = last->index;
    // Guards against a row that has not been numbered into the present array; nothing is selected
    // then.
    if (a < 0 || b < 0 || a >= n || b >= n) {
        return;
    }
    long step = (a <= b) ? 1 : -1;
    // Runs in either direction and includes both ends: from 5 to 2 the step is -1, rows 5, 4, 3
    // and 2 are taken, and the loop stops at 1.
    for (long i = a; i != b + step; i += step) {
        TableViewRow *rowPtr = rows[i];
        if (rowPtr->flags & (ENTRY_HIDDEN | ENTRY_DELETED)) {
            continue;
        }
        // For a toggle each row is judged by its own state, so a range that is partly selected is
        // inverted and not made uniform.
        if (action == 2 ||
            (action == 3 && !(rowPtr->flags & ENTRY_SELECTED))) {
            SelectRow(viewPtr, rowPtr);
        } else {
            DeselectRow(viewPtr, rowPtr);
        }
    }
}

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

// "-columns": the sort keys, word by word; a word naming no column is
// skipped and an error leaves the list as it was.
int SortColumnsParse(ClientData, Tcl_Interp *interp, Tk_Window,
                     Tcl_Obj *objPtr, char *record, int, int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // Gathered apart from the present keys and swapped in at the end, since a later word may still
    // turn out to be wrong. The order of the words is the rank of the keys: the first decides, and
    // each further one breaks the ties left.
    std::vector<TableViewColumn *> columns;
    for (int i = 0; i < objc; i++) {
        TableViewColumn *colPtr = nullptr;
        if (GetColumn(interp, viewPtr, objv[i], &colPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (colPtr != nullptr) {
            columns.push_back(colPtr);
        }
    }
    viewPtr->sortColumns->swap(columns);
    return TCL_OK;
}

Tcl_Obj *SortColumnsPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                          int, int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    // Gives the columns' table indices. Their handles can be read without a test, because
    // ForgetColumn takes a deleted column out of this list before its record goes.
    for (TableViewColumn *colPtr : *viewPtr->sortColumns) {
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 Tcl_NewWideIntObj(colPtr->handle->index));
    }
    return listObj;
}

void SortColumnsFree(ClientData, Display *, char *record, int)
{
    reinterpret_cast<TableView *>(record)->sortColumns->clear();
}

int SortMarkParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int, int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    TableViewColumn *colPtr = nullptr;
    // An empty value takes the mark away. It is caught before the lookup, which would search the
    // table for a column with an empty name.
    if (Tcl_GetString(objPtr)[0] != '\0' &&
        GetColumn(interp, viewPtr, objPtr, &colPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    viewPtr->sortMarkPtr = colPtr;
    return TCL_OK;
}

Tcl_Obj *SortMarkPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                       int)
{
    auto *viewPtr = reinterpret_cast<TableView *>(record);
    if (viewPtr->sortMarkPtr == nullptr) {
        return Tcl_NewObj();
    }
    return Tcl_NewWideIntObj(viewPtr->sortMarkPtr->handle->index);
}

void SortMarkFree(ClientData, Display *, char *record, int)
{
    reinterpret_cast<TableView *>(record)->sortMarkPtr = nullptr;
}

Kez_CustomOption sortColumnsOption = {SortColumnsParse, SortColumnsPrint,
                                      SortColumnsFree, nullptr};
Kez_CustomOption sortMarkOption = {SortMarkParse, SortMarkPrint, SortMarkFree,
                                   nullptr};

// These options live in the same view record as viewSpecs but in a table of their own, so they are
// reached through "sort cget" and "sort configure" only and not through the widget's options.
Kez_ConfigSpec sortSpecs[] = {
    {KEZ_OPT_CUSTOM, "-columns", "columns", "columns", nullptr, 0, DSD,
     &sortColumnsOption},
    {KEZ_OPT_BOOLEAN, "-decreasing", "decreasing", "Decreasing", "no",
     static_cast<int>(offsetof(TableView, sortDecreasing)), DSD, nullptr},
    {KEZ_OPT_CUSTOM, "-mark", "mark", "mark", nullptr, 0, DSD,
     &sortMarkOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// One sort in progress.  A "-sortcommand" may change or destroy anything:
// once the view's rows change, every comparison answers 0 and the result
// is dropped.
struct SortContext {
    // Tested for a destroyed window after each script; the caller's hold keeps the record itself
    // readable.
    TableView *viewPtr;
    Kez_Table *table;
    // A copy, so a sort command that sets new sort columns does not change the list while
    // CompareRows walks it.
    std::vector<TableViewColumn *> columns;
    // The view's counter when the sort began. A different value means that a row or column was
    // added or removed by a script.
    unsigned long generation;
    // Once set it stays set: CompareRows answers 0 from then on without reading a row or column,
    // and the merge ends quickly.
    bool abandoned;
};

// Reduces a difference to -1, 0 or 1. Results of string comparisons may be any int, and only their
// sign has a meaning.
inline int Sign(long v) { return (v > 0) - (v < 0); }

// The sort mode COLPTR compares by, its "auto" mode resolved.
int EffectiveSortMode(TableViewColumn *colPtr)
{
    // The automatic mode follows the type of the table column: doubles and times compare as reals,
    // longs as integers, and the rest in dictionary order. An explicit mode is taken as it is,
    // whatever the type.
    if (colPtr->sortMode != SORT_AUTO) {
        return colPtr->sortMode;
    }
    switch (colPtr->handle->type) {
    case TABLE_COLUMN_TYPE_DOUBLE:
    case TABLE_COLUMN_TYPE_TIME:
        return SORT_REAL;
    case TABLE_COLUMN_TYPE_LONG:
        return SORT_INTEGER;
    default:
        return SORT_DICTIONARY;
    }
}

// Runs the column's "-sortcommand" on rows A and B and reduces its result
// to a sign.
int CompareByCommand(SortContext *ctx, TableViewColumn *colPtr,
                     TableViewRow *a, TableViewRow *b)
{
    // Five words are added to the command: the table's name, the index of row A, the column, the
    // index of row B and the column again. The script answers with an integer, of which only the
    // sign counts: -7 puts A before B.
    TableView *viewPtr = ctx->viewPtr;
    Tcl_Interp *interp = viewPtr->interp;
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(colPtr->sortCmdObjPtr);
    Tcl_Obj *words[5] = {
        Tcl_NewStringObj(kez_table_name(ctx->table), -1),
        Tcl_NewWideIntObj(a->handle->index),
        Tcl_NewWideIntObj(colPtr->handle->index),
        Tcl_NewWideIntObj(b->handle->index),
        Tcl_NewWideIntObj(colPtr->handle->index)};
    // A position beyond the end of the list makes the replacement an append.
    Tcl_ListObjReplace(nullptr, cmdObjPtr, INT_MAX, 0, 5, words);
    Tcl_IncrRefCount(cmdObjPtr);
    int result = 0;
    if (Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL) != TCL_OK) {
        if (!Tcl_InterpDeleted(interp)) {
            Tcl_BackgroundException(interp, TCL_ERROR);
        }
        // A failing script counts as "A after B". The sort goes on with the next pair, and the
        // error is reported in the background, since a redraw has no caller to take it.
        result = 1;
    } else {
        Tcl_WideInt w;
        if (Tcl_GetWideIntFromObj(interp, Tcl_GetObjResult(interp), &w) !=
            TCL_OK) {
            Tcl_BackgroundException(interp, TCL_ERROR);
        } else {
            result = (w > 0) - (w < 0);
        }
    }
    Tcl_DecrRefCount(cmdObjPtr);
    // Each script may have deleted rows that the merge still holds, so this is looked at after
    // every call and not only at the end. An exchanged table counts as well, because its headers
    // are others.
    if (Gone(viewPtr) || viewPtr->generation != ctx->generation ||
        viewPtr->table != ctx->table) {
        ctx->abandoned = true;
    }
    return result;
}

// The order of rows A and B under the sort columns: below 0 when A comes
// first.  Empty cells come last (first when decreasing).
int CompareRows(SortContext *ctx, TableViewRow *a, TableViewRow *b)
{
    int result = 0;
    for (TableViewColumn *colPtr : ctx->columns) {
        // Must come before the column is read: after a script changed the view, the columns in the
        // copied list may be freed.
        if (ctx->abandoned) {
            return 0;
        }
        int mode = EffectiveSortMode(colPtr);
        if (mode == SORT_COMMAND) {
            // A command column without a command cannot decide anything, so the next key is asked.
            // NativeSort and SortByKeys treat it the same way.
            if (colPtr->sortCmdObjPtr != nullptr) {
                result = CompareByCommand(ctx, colPtr, a, b);
            }
        } else if (mode != SORT_NONE) {
            Kez_TableValue *va = kez_table_get_value(ctx->table, a->handle,
                                                     colPtr->handle);
            Kez_TableValue *vb = kez_table_get_value(ctx->table, b->handle,
                                                     colPtr->handle);
            const char *sa = (va != nullptr) ? kez_table_value_string(va)
                                             : nullptr;
            const char *sb = (vb != nullptr) ? kez_table_value_string(vb)
                                             : nullptr;
            if (sa == nullptr || sb == nullptr) {
                // An empty A beside a filled B gives 1 and so comes later; two empty cells give 0
                // and leave the decision to the next column.
                result = (sa == nullptr) - (sb == nullptr);
            } else if (mode == SORT_DICTIONARY) {
                result = Kez_DictionaryCompare(sa, sb);
            } else if (mode == SORT_ASCII) {
                result = strcmp(sa, sb);
            } else if (mode == SORT_INTEGER) {
                long la = kez_table_get_long(nullptr, ctx->table, a->handle,
                                             colPtr->handle, 0);
                long lb = kez_table_get_long(nullptr, ctx->table, b->handle,
                                             colPtr->handle, 0);
                // Compared and not subtracted, as the difference of two longs of opposite sign may
                // overflow.
                result = (la > lb) - (la < lb);
            } else {
                double da = kez_table_get_double(nullptr, ctx->table,
                                                 a->handle, colPtr->handle);
                double db = kez_table_get_double(nullptr, ctx->table,
                                                 b->handle, colPtr->handle);
                result = (da > db) - (da < db);
            }
        }
        if (result != 0) {
            break;
        }
    }
    if (ctx->abandoned) {
        return 0;
    }
    // The direction is applied to the combined result and not to single keys, so every column is
    // reversed together. Taking the sign first avoids negating the smallest int.
    return ctx->viewPtr->sortDecreasing ? -Sign(result) : Sign(result);
}

// A stable merge sort: whatever a comparison script answers, it never
// reads outside the array.
template <class T, class Less>
void MergeSort(std::vector<T> &v, Less before)
{
    size_t n = v.size();
    std::vector<T> tmp(n);
    // Works from the bottom up without recursion: runs of 1 are merged to 2, then 4 and so on. For
    // 5 elements the widths are 1, 2 and 4, and in each round a last run without a partner is
    // merely copied.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are cut to n, so the last run may be short or empty.
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // The right element goes first only if it is truly before the left one. On a tie
                // the left is taken, which keeps equal elements in their old order.
                tmp[k++] = before(v[j], v[i]) ? v[j++] : v[i++];
            }
            while (i < mid) {
                tmp[k++] = v[i++];
            }
            while (j < hi) {
                tmp[k++] = v[j++];
            }
        }
        // Each round ends with the result back in v, so the number of rounds does not matter and
        // tmp is only working space.
        v.swap(tmp);
    }
}

// The sort keys of one column, read once for every row: a sort without
// sort commands compares them instead of the cells.
struct SortKeys {
    // The mode with "auto" already resolved; command and none do not occur, since such columns get
    // no key record.
    int mode;
    // Filled for real columns only, and l for integer columns only; for other modes they stay
    // empty and must not be indexed. Position i belongs to the row at position i when the sort
    // began.
    std::vector<double> d;
    std::vector<long> l;
    std::vector<const char *> s;    // Null: the cell is empty.
};

bool NativeSort(const std::vector<TableViewColumn *> &columns)
{
    for (TableViewColumn *colPtr : columns) {
        // A command column without a command needs no script, so it does not stand in the way of
        // the quicker sort.
        if (EffectiveSortMode(colPtr) == SORT_COMMAND &&
            colPtr->sortCmdObjPtr != nullptr) {
            return false;
        }
    }
    return true;
}

// Reads each cell once and then sorts positions, where comparing through the table would look up
// the same cells again for every comparison. The order is the same as that of CompareRows for
// these modes, including empty cells and ties.
void SortByKeys(TableView *viewPtr, std::vector<TableViewRow *> &rows)
{
    Kez_Table *table = viewPtr->table;
    size_t n = rows.size();
    std::vector<SortKeys> keys;
    for (TableViewColumn *colPtr : *viewPtr->sortColumns) {
        int mode = EffectiveSortMode(colPtr);
        if (mode == SORT_COMMAND || mode == SORT_NONE) {
            continue;   // Every pair compares equal.
        }
        SortKeys k;
        k.mode = mode;
        k.s.resize(n);
        if (mode == SORT_REAL) {
            k.d.resize(n);
        } else if (mode == SORT_INTEGER) {
            k.l.resize(n);
        }
        for (size_t i = 0; i < n; i++) {
            Kez_TableRow *row = rows[i]->handle;
            Kez_TableValue *v = kez_table_get_value(table, row,
                                                    colPtr->handle);
            k.s[i] = (v != nullptr) ? kez_table_value_string(v) : nullptr;
            // An empty cell keeps only the null. Its number stays at 0 but is never compared,
            // because the null is tested before the numbers.
            if (k.s[i] == nullptr) {
                continue;
            }
            if (mode == SORT_REAL) {
                k.d[i] = kez_table_get_double(nullptr, table, row,
                                              colPtr->handle);
            } else if (mode == SORT_INTEGER) {
                k.l[i] = kez_table_get_long(nullptr, table, row,
                                            colPtr->handle, 0);
            }
        }
        keys.push_back(std::move(k));
    }
    int sign = viewPtr->sortDecreasing ? -1 : 1;
    auto compare = [&keys](uint32_t a, uint32_t b) {
        for (const SortKeys &k : keys) {
            const char *sa = k.s[a], *sb = k.s[b];
            int result;
            if (sa == nullptr || sb == nullptr) {
                // Empty cells come after filled ones; with a decreasing sort the sign below turns
                // that round and they come first.
                result = (sa == nullptr) - (sb == nullptr);
            } else if (k.mode == SORT_REAL) {
                result = (k.d[a] > k.d[b]) - (k.d[a] < k.d[b]);
            } else if (k.mode == SORT_INTEGER) {
                result = (k.l[a] > k.l[b]) - (k.l[a] < k.l[b]);
            } else if (k.mode == SORT_ASCII) {
                result = Sign(strcmp(sa, sb));
            } else {
                result = Sign(Kez_DictionaryCompare(sa, sb));
            }
            if (result != 0) {
                return result;
            }
        }
        return 0;
    };
    // Four bytes per row move in the merge instead of whole keys. The caller makes sure that the
    // number of rows fits into 32 bits.
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; i++) {
        order[i] = static_cast<uint32_t>(i);
    }
    MergeSort(order, [&](uint32_t a, uint32_t b) {
        // Only the sign of the product counts: for a decreasing sort a pair that compares 1
        // becomes -1 and changes places. A tie stays 0 in both directions, so equal rows keep
        // their order.
        return sign * compare(a, b) < 0;
    });
    std::vector<TableViewRow *> sorted(n);
    for (size_t i = 0; i < n; i++) {
        // The records themselves are gathered once, after the order is final.
        sorted[i] = rows[order[i]];
    }
    rows.swap(sorted);
}

// The sort step of a redraw.
void SortRows(TableView *viewPtr)
{
    // Clears the request first and then takes one of three ways: rows already in order are at most
    // reversed, a sort without scripts works on keys read once, and a sort with commands calls
    // them pair by pair.
    viewPtr->sortFlags &= ~SORT_PENDING;
    auto &rows = *viewPtr->rows;
    // Nothing to compare, or nothing to read the cells from.
    if (rows.size() < 2 || viewPtr->table == nullptr) {
        return;
    }
    if (viewPtr->sortFlags & SORT_SORTED) {
        // The keys are the same and only the direction differs, so turning the array round is
        // enough. The flag that allows this is dropped wherever keys or the order of the rows may
        // have changed.
        if (viewPtr->sortDecreasing != viewPtr->sortLastDecreasing) {
            std::reverse(rows.begin(), rows.end());
            viewPtr->sortLastDecreasing = viewPtr->sortDecreasing;
        }
    } else if (NativeSort(*viewPtr->sortColumns) && rows.size() < UINT32_MAX) {
        bool deleted = false;
        for (TableViewRow *rowPtr : rows) {
            deleted |= (rowPtr->flags & ENTRY_DELETED) != 0;
        }
        // A row marked deleted has no handle, and reading its key would need one.
        if (deleted) {
            return;     // The next sync drops them; sort after it.
        }
        SortByKeys(viewPtr, rows);
        viewPtr->sortFlags |= SORT_SORTED;
        viewPtr->sortLastDecreasing = viewPtr->sortDecreasing;
    } else {
        SortContext ctx = {viewPtr, viewPtr->table, *viewPtr->sortColumns,
                           viewPtr->generation, false};
        std::vector<TableViewRow *> sorted;
        // Scripts see the view's own array untouched while they run; the sorted copy replaces it
        // only after the whole sort succeeded.
        for (TableViewRow *rowPtr : rows) {
            if (!(rowPtr->flags & ENTRY_DELETED)) {
                sorted.push_back(rowPtr);
            }
        }
        // A sort command may close or destroy the table. Its record is kept until the last
        // comparison has returned.
        Tcl_Preserve(ctx.table);
        // DisplayProc looks at this flag: a command that calls "update" would otherwise start the
        // same sort again inside this one.
        viewPtr->sortFlags |= SORT_RUNNING;
        MergeSort(sorted, [&ctx](TableViewRow *a, TableViewRow *b) {
            return CompareRows(&ctx, a, b) < 0;
        });
        viewPtr->sortFlags &= ~SORT_RUNNING;
        Tcl_Release(ctx.table);
        if (ctx.abandoned) {
            // With the window gone there is no path name for the message and nobody to read it. In
            // both cases the array is left in its old order.
            if (!Gone(viewPtr)) {
                Tcl_SetObjResult(viewPtr->interp, Tcl_ObjPrintf(
                    "sort of \"%s\" abandoned: its rows changed while sorting",
                    Tk_PathName(viewPtr->tkwin)));
                Tcl_BackgroundException(viewPtr->interp, TCL_ERROR);
            }
            return;
        }
        if (sorted.size() != rows.size()) {
            return;     // Rows marked deleted: the next sync drops them.
        }
        rows.swap(sorted);
        viewPtr->sortFlags |= SORT_SORTED;
        viewPtr->sortLastDecreasing = viewPtr->sortDecreasing;
    }
    // Positions and indices have drifted apart through the new order, and Step, range selection
    // and the cells rectangle depend on them agreeing.
    Kez_TableView_Renumber(rows);
    viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
}

int SortAutoOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    // With the flag word missing this is a question only. In both forms the result is the state
    // after the call.
    if (objc == 4) {
        int on;
        if (Tcl_GetBooleanFromObj(interp, objv[3], &on) != TCL_OK) {
            return TCL_ERROR;
        }
        if (on != ((viewPtr->sortFlags & SORT_ALWAYS) != 0)) {
            viewPtr->flags |= TV_LAYOUT;
            Kez_TableView_EventuallyRedraw(viewPtr);
        }
        if (on) {
            viewPtr->sortFlags |= SORT_ALWAYS;
        } else {
            viewPtr->sortFlags &= ~SORT_ALWAYS;
        }
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewBooleanObj(viewPtr->sortFlags & SORT_ALWAYS));
    return TCL_OK;
}

int SortCgetOp(TableView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, sortSpecs,
                                     reinterpret_cast<char *>(viewPtr),
                                     objv[3], 0);
}

int SortConfigureOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    // Three words describe all sort options and four describe one; from five on there are values
    // to set.
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, sortSpecs,
                                        reinterpret_cast<char *>(viewPtr),
                                        (objc == 4) ? objv[3] : nullptr, 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, sortSpecs,
                                   objc - 3, objv + 3,
                                   reinterpret_cast<char *>(viewPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // Keys or direction may be new, so the present order can no longer be reused by reversing it.
    viewPtr->sortFlags &= ~SORT_SORTED;
    viewPtr->flags |= TV_LAYOUT;
    if (viewPtr->sortFlags & SORT_ALWAYS) {
        // Only the automatic mode sorts right after a change. Without it the new keys wait for
        // "sort once".
        viewPtr->sortFlags |= SORT_PENDING;
    }
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// Does not sort here but leaves the request to the next redraw, which syncs first. Dropping the
// sorted flag forces a full sort, since cells may have changed while the keys stayed the same.
int SortOnceOp(TableView *viewPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    viewPtr->sortFlags &= ~SORT_SORTED;
    viewPtr->sortFlags |= SORT_PENDING;
    viewPtr->flags |= TV_LAYOUT;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

#define OP(f) reinterpret_cast<Kez_Op>(f)
// The number after a name is the shortest abbreviation allowed: "cget" and "configure" share their
// first letter and need 2. Then come the least and the greatest number of words, counted from the
// path name, where 0 sets no upper limit.
const Kez_OpSpec sortOps[] = {
    {"auto", 1, OP(SortAutoOp), 3, 4, "?boolean?"},
    {"cget", 2, OP(SortCgetOp), 4, 4, "option"},
    {"configure", 2, OP(SortConfigureOp), 3, 0, "?option value?..."},
    {"once", 1, OP(SortOnceOp), 3, 3, ""},
};
#undef OP

int SortOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    return Kez_TableView_Dispatch(sortOps, 2, viewPtr, interp, objc, objv);
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

Tcl_Obj *CellIndexObj(TableViewCell *cellPtr)
{
    // These are the table's indices and not positions in the view, so the answer for a cell stays
    // the same when the view is sorted.
    Tcl_Obj *pair[2] = {Tcl_NewWideIntObj(cellPtr->rowPtr->handle->index),
                        Tcl_NewWideIntObj(cellPtr->colPtr->handle->index)};
    return Tcl_NewListObj(2, pair);
}

int Unavailable(TableViewOpProc *proc, TableView *viewPtr, Tcl_Interp *interp,
                int objc, Tcl_Obj *const *objv)
{
    // The hooks start out null and are filled by the units that implement these operations. A
    // program without such a unit gets this message instead of a call through null.
    if (proc == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "the \"%s\" operations of \"%s\" are not available",
            Tcl_GetString(objv[1]), Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    return proc(viewPtr, interp, objc, objv);
}

int CellOp(TableView *v, Tcl_Interp *i, int c, Tcl_Obj *const *o)
{
    return Unavailable(kezTableViewHooks.cellOp, v, i, c, o);
}
int ColumnOp(TableView *v, Tcl_Interp *i, int c, Tcl_Obj *const *o)
{
    return Unavailable(kezTableViewHooks.columnOp, v, i, c, o);
}
int FilterOp(TableView *v, Tcl_Interp *i, int c, Tcl_Obj *const *o)
{
    return Unavailable(kezTableViewHooks.filterOp, v, i, c, o);
}
int RowOp(TableView *v, Tcl_Interp *i, int c, Tcl_Obj *const *o)
{
    return Unavailable(kezTableViewHooks.rowOp, v, i, c, o);
}
int StyleOp(TableView *v, Tcl_Interp *i, int c, Tcl_Obj *const *o)
{
    return Unavailable(kezTableViewHooks.styleOp, v, i, c, o);
}

int NoView(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("no data table to view.", -1));
    return TCL_ERROR;
}

// ---------------------------------------------------------------------------
// Find
// ---------------------------------------------------------------------------

#define FIND_RESOLVER "KEZ TableView Find Command Interface"

// One running find; the resolver reads it through the registry.
struct FindContext {
    TableView *viewPtr;
    unsigned long generation;   // Of the view's rows when the find began.
    Kez_Table *table;
    // Null whenever no expression is being evaluated. The resolver and the read trace test it and
    // then stand back, so the names of columns mean nothing special outside an evaluation.
    Kez_TableRow *row;          // Under test.
    Kez_HashTable varTable;     // Column name -> Kez_CachedVar.
    // From "-emptyvalue". When null, an empty cell leaves its variable unresolved and Tcl looks
    // the name up in the ordinary way.
    Tcl_Obj *emptyValueObj;
    char *tag;
    int flags;                  // 0x1: "-invert".
    // The column of a comparison decided natively, and whether the last
    // evaluation read it through the resolver.
    Kez_TableColumn *probeColumn;
    bool probeHit;
    // The stand-in variables armed with a read trace, and their columns.
    std::unordered_map<Kez_CachedVar *, Kez_TableColumn *> *traced;
};

Kez_SwitchSpec findSwitches[] = {
    {KEZ_SWITCH_OBJ, "-emptyvalue", "string", nullptr,
     offsetof(FindContext, emptyValueObj), KEZ_SWITCH_F_NULL_OK, 0, nullptr},
    {KEZ_SWITCH_STRING, "-addtag", "tagName", nullptr,
     offsetof(FindContext, tag), KEZ_SWITCH_F_NULL_OK, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-invert", "", nullptr, offsetof(FindContext, flags),
     0, 1, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The running finds by namespace, and per interpreter how many run: the
// resolver scheme stays installed until the last of them ends.
std::unordered_map<Tcl_Namespace *, FindContext *> findRegistry;
// The resolver is installed per interpreter, but finds are told apart by namespace, so several may
// run at a time, one inside another. The count tells which of them is the last.
std::unordered_map<Tcl_Interp *, int> findCounts;

// Whether a read of TABLE's cells runs scripts: some client of its object
// traces reads.
bool HasReadTraces(const Kez_Table *table)
{
    // Looks at all clients of the shared table data and not just at the view's own token, because
    // a trace set through another token is triggered by reads of the same cells.
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&table->corePtr->clients);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
        if (Kez_Chain_GetLength(clientPtr->readTraces) > 0) {
            return true;
        }
    }
    return false;
}

// The find's view still shows the table and the rows it started with.
bool FindStillValid(const FindContext *ctx)
{
    const TableView *viewPtr = ctx->viewPtr;
    // The window is tested first, then the table, then the counter: a new table also changes the
    // counter, but comparing both guards against reading ctx->table for a view that has moved on.
    return !Gone(viewPtr) && viewPtr->table == ctx->table &&
           viewPtr->generation == ctx->generation;
}

// The read trace of a stand-in variable: runs the cell's read traces of the
// table, which may supply or change the value, and hands Tcl the value they
// leave.  Scripts may not run while the resolver looks a variable up inside
// running byte code; Tcl runs variable traces where they may.
char *CellReadTraceProc(ClientData clientData, Tcl_Interp *, const char *name1,
                        const char *, int)
{
    auto *ctx = static_cast<FindContext *>(clientData);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&ctx->varTable, name1);
    if (hPtr == nullptr || ctx->row == nullptr || !FindStillValid(ctx)) {
        return nullptr;
    }
    auto *cvPtr = static_cast<Kez_CachedVar *>(Kez_GetHashValue(hPtr));
    auto it = ctx->traced->find(cvPtr);
    if (it == ctx->traced->end()) {
        return nullptr;
    }
    // This read runs the table's own traces, which are scripts and may change anything; hence the
    // second test of the find right after it.
    Tcl_Obj *valueObj = kez_table_get_obj(ctx->table, ctx->row, it->second);
    if (!FindStillValid(ctx)) {
        // The value will not be used. Raising and dropping the count frees an object that nobody
        // holds and leaves one that somebody holds as it was.
        if (valueObj != nullptr) {
            Tcl_IncrRefCount(valueObj);
            Tcl_DecrRefCount(valueObj);
        }
        // A text returned by a trace makes Tcl fail the read with it as the reason, so the
        // expression ends in an error instead of going on with an old value.
        return const_cast<char *>("the find's rows changed");
    }
    if (valueObj == nullptr) {
        valueObj = ctx->emptyValueObj;     // Null: the variable is unset.
    }
    // Counted before the old value is released, since both may be the same object.
    if (valueObj != nullptr) {
        Tcl_IncrRefCount(valueObj);
    }
    if (cvPtr->value.objPtr != nullptr) {
        Tcl_DecrRefCount(cvPtr->value.objPtr);
    }
    cvPtr->value.objPtr = valueObj;
    return nullptr;
}

// Makes Tcl call CellReadTraceProc when it reads CVPTR, the stand-in of
// column COL.  The trace record is Tcl's own, kept in its table of traces
// by variable; DisarmReadTraces takes it out before the stand-ins go.
void ArmReadTrace(Tcl_Interp *interp, FindContext *ctx, Kez_CachedVar *cvPtr,
                  Kez_TableColumn *col)
{
    // Set every time and not just with the first arming, as the resolver's shortcut for numbers
    // resets the flags of the same variable.
    cvPtr->flags |= VAR_TRACED_READ;
    auto it = ctx->traced->find(cvPtr);
    // One trace record per variable is enough however many rows are read. Only the column is
    // brought up to date.
    if (it != ctx->traced->end()) {
        it->second = col;
        return;
    }
    (*ctx->traced)[cvPtr] = col;
    // Allocated with Tcl's own allocator, as the record joins a list that belongs to Tcl and must
    // be freed the matching way.
    auto *tracePtr = static_cast<VarTrace *>(ckalloc(sizeof(VarTrace)));
    tracePtr->traceProc = CellReadTraceProc;
    tracePtr->clientData = ctx;
    tracePtr->flags = TCL_TRACE_READS;
    int isNew;
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(
        &reinterpret_cast<Interp *>(interp)->varTraces,
        reinterpret_cast<char *>(cvPtr), &isNew);
    // Goes to the front of the list, so traces that a script set on the same variable stay in
    // place behind it.
    tracePtr->nextPtr =
        isNew ? nullptr : static_cast<VarTrace *>(Tcl_GetHashValue(hPtr));
    Tcl_SetHashValue(hPtr, tracePtr);
}

// Takes every trace of the armed stand-ins out of Tcl's table (scripts of
// the expression may have added theirs): nothing may name them once freed.
void DisarmReadTraces(Tcl_Interp *interp, FindContext *ctx)
{
    auto *iPtr = reinterpret_cast<Interp *>(interp);
    for (auto &entry : *ctx->traced) {
        Tcl_HashEntry *hPtr = Tcl_FindHashEntry(
            &iPtr->varTraces, reinterpret_cast<char *>(entry.first));
        if (hPtr == nullptr) {
            continue;
        }
        for (auto *tracePtr = static_cast<VarTrace *>(Tcl_GetHashValue(hPtr));
             tracePtr != nullptr;) {
            // Read before the record is freed, since the link stands inside it.
            VarTrace *nextPtr = tracePtr->nextPtr;
            if (tracePtr->traceProc == CellReadTraceProc) {
                ckfree(tracePtr);
            }
            tracePtr = nextPtr;
        }
        // The entry is keyed by the variable's address and must go before Kez_FreeCachedVars frees
        // the variable; a later variable at that address would seem to be traced.
        Tcl_DeleteHashEntry(hPtr);
    }
    ctx->traced->clear();
}

// Resolves a variable of a find expression naming a column (by label, or by
// its index) to the cell of the row under test.
int ColumnVarResolverProc(Tcl_Interp *interp, const char *name,
                          Tcl_Namespace *nsPtr, int, Tcl_Var *varPtr)
{
    auto it = findRegistry.find(nsPtr);
    // TCL_CONTINUE tells Tcl to go on with its usual search. Namespaces without a running find are
    // passed over in this way, though the resolver serves the whole interpreter.
    if (it == findRegistry.end()) {
        return TCL_CONTINUE;
    }
    FindContext *ctx = it->second;
    // A script of the expression (or a read trace) may have changed the
    // rows or the table: the find stops after this evaluation.
    if (ctx->row == nullptr || !FindStillValid(ctx)) {
        return TCL_CONTINUE;
    }
    // Inside the stand-in's own read trace the name is an ordinary
    // variable: the stand-in must not change under Tcl's trace call.
    if (Kez_HashEntry *hPtr = Kez_FindHashEntry(&ctx->varTable, name)) {
        auto *cvPtr = static_cast<Kez_CachedVar *>(Kez_GetHashValue(hPtr));
        if (cvPtr->flags & VAR_TRACE_ACTIVE) {
            return TCL_CONTINUE;
        }
    }
    long index;
    // The first character is looked at before the name is read as a number, so ordinary names go
    // straight to the search by label. "$2" means the column with index 2, even if some column is
    // labelled 2.
    bool numeric = (isdigit(static_cast<unsigned char>(name[0])) ||
                    name[0] == '-' || name[0] == '+' || name[0] == ' ') &&
                   Kez_GetLong(nullptr, name, &index) == TCL_OK;
    Kez_TableColumn *col =
        numeric ? kez_table_get_column_by_index(ctx->table, index)
                : kez_table_get_column_by_label(ctx->table, name);
    if (col == nullptr) {
        // Not a column of this table, so the name is left to Tcl and may be an ordinary variable
        // of the caller.
        return TCL_CONTINUE;
    }
    // With read traces the value found now only stands until Tcl reads
    // the variable: the traces run then and may change it.
    bool traced = HasReadTraces(ctx->table);
    Kez_TableValue *v = kez_table_get_value(ctx->table, ctx->row, col);
    const char *text = (v != nullptr) ? kez_table_value_string(v) : nullptr;
    Tcl_Obj *valueObj;
    if (text == nullptr) {
        if (ctx->emptyValueObj != nullptr) {
            valueObj = ctx->emptyValueObj;
        } else if (traced) {
            // Stands in for the value until the read trace puts the real one in its place. Without
            // it the variable would be unresolved, and the traces that may supply a value would
            // never run.
            valueObj = Tcl_NewObj();
        } else {
            return TCL_CONTINUE;
        }
    } else if (!traced && (col->type == TABLE_COLUMN_TYPE_DOUBLE ||
                           col->type == TABLE_COLUMN_TYPE_TIME ||
                           col->type == TABLE_COLUMN_TYPE_LONG)) {
        // The number goes into the variable's own value when no one else
        // holds it: no allocation per row.
        Kez_HashEntry *hPtr = Kez_FindHashEntry(&ctx->varTable, name);
        if (hPtr != nullptr) {
            auto *cvPtr = static_cast<Kez_CachedVar *>(Kez_GetHashValue(hPtr));
            Tcl_Obj *objPtr = cvPtr->value.objPtr;
            // An object that something else holds, such as a list the expression built, must not
            // change under its owner, and the "-emptyvalue" object has to serve later rows. In
            // those cases a new object is made below.
            if (objPtr != nullptr && !Tcl_IsShared(objPtr) &&
                objPtr != ctx->emptyValueObj) {
                if (col->type == TABLE_COLUMN_TYPE_LONG) {
                    Tcl_SetLongObj(objPtr, v->datum.l);
                } else {
                    Tcl_SetDoubleObj(objPtr, v->datum.d);
                }
                cvPtr->flags = 0;
                *varPtr = reinterpret_cast<Tcl_Var>(cvPtr);
                // Tells FindOp that the name in a simple comparison was really read from the
                // column and not from another variable of the same name.
                ctx->probeHit |= (col == ctx->probeColumn);
                return TCL_OK;
            }
        }
        valueObj = (col->type == TABLE_COLUMN_TYPE_LONG)
                       ? Tcl_NewLongObj(v->datum.l)
                       : Tcl_NewDoubleObj(v->datum.d);
    } else {
        // Here come the other types, and numbers when read traces exist, since the shortcut above
        // must not write into a traced variable.
        switch (col->type) {
        case TABLE_COLUMN_TYPE_DOUBLE:
        case TABLE_COLUMN_TYPE_TIME:
            valueObj = Tcl_NewDoubleObj(v->datum.d);
            break;
        case TABLE_COLUMN_TYPE_LONG:
            valueObj = Tcl_NewLongObj(v->datum.l);
            break;
        case TABLE_COLUMN_TYPE_BOOLEAN:
            valueObj = Tcl_NewBooleanObj(v->datum.l != 0);
            break;
        case TABLE_COLUMN_TYPE_BLOB:
            // Blob and text values are passed with their stored length, so the length need not be
            // counted again.
            valueObj = Tcl_NewByteArrayObj(
                kez_table_value_bytes(v),
                static_cast<int>(kez_table_value_length(v)));
            break;
        default:
            valueObj = Tcl_NewStringObj(
                text, static_cast<int>(kez_table_value_length(v)));
            break;
        }
    }
    Kez_CachedVar *cvPtr = Kez_GetCachedVar(&ctx->varTable, name, valueObj);
    // Armed after Kez_GetCachedVar, since that yields the variable whose address the trace is
    // stored under.
    if (traced) {
        ArmReadTrace(interp, ctx, cvPtr, col);
    }
    *varPtr = reinterpret_cast<Tcl_Var>(cvPtr);
    ctx->probeHit |= (col == ctx->probeColumn);
    return TCL_OK;
}

// Evaluates the expression once for each row that is not hidden and collects the table indices of
// those where it is true. Column names in it are resolved by ColumnVarResolverProc against
// ctx.row. A plain comparison of a numeric column with a number is decided without Tcl after a
// first row has shown that the name really means the column.
int FindOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    if (viewPtr->table == nullptr) {
        return NoView(interp);
    }
    FindContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    // The expression is objv[2], and the switches follow it.
    if (Kez_ParseSwitches(interp, findSwitches, objc - 3, objv + 3, &ctx, 0) <
        0) {
        Kez_FreeSwitches(findSwitches, &ctx, 0);
        return TCL_ERROR;
    }
    Tcl_Namespace *nsPtr = Tcl_GetCurrentNamespace(interp);
    // The resolver is given the namespace and nothing else to find its context by, so two finds in
    // one namespace could not be told apart. This stops an expression from starting a second find
    // in the same namespace.
    if (findRegistry.count(nsPtr) != 0) {
        Kez_FreeSwitches(findSwitches, &ctx, 0);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't run find: another find is running in namespace \"%s\"",
            nsPtr->fullName));
        return TCL_ERROR;
    }
    // Comes before the generation is noted, since the sync itself may change it; the find would
    // otherwise stop at the first row.
    SyncWithTable(viewPtr);
    ctx.viewPtr = viewPtr;
    ctx.generation = viewPtr->generation;
    std::unordered_map<Kez_CachedVar *, Kez_TableColumn *> traced;
    ctx.traced = &traced;
    ctx.table = viewPtr->table;
    Kez_InitHashTable(&ctx.varTable, KEZ_STRING_KEYS);
    findRegistry[nsPtr] = &ctx;
    // Only the first running find of an interpreter installs the resolver. Installing it again
    // would leave the count and the installed scheme out of step.
    if (findCounts[interp]++ == 0) {
        Tcl_AddInterpResolvers(interp, FIND_RESOLVER, nullptr,
                               ColumnVarResolverProc, nullptr);
    }
    // Copied now, because the messages below may be needed after the window is gone and its path
    // can no longer be asked for.
    std::string path = Tk_PathName(viewPtr->tkwin);
    // A list of its own, so a script that changes the view's array does not disturb the loop. The
    // pointers in it are used only after rowsChanged has said that the rows are still those.
    std::vector<TableViewRow *> rows;
    rows.reserve(viewPtr->rows->size());
    for (TableViewRow *rowPtr : *viewPtr->rows) {
        if (!(rowPtr->flags & (ENTRY_HIDDEN | ENTRY_DELETED))) {
            rows.push_back(rowPtr);
        }
    }
    // "expr" and the expression as a string script: compiled once to byte
    // code, it runs without the expression evaluator's per-call saving of
    // the interpreter's state.
    Tcl_Obj *scriptObj;
    {
        Tcl_Obj *words[2] = {Tcl_NewStringObj("expr", -1), objv[2]};
        // Building a list quotes the expression as a single word, whatever blanks or brackets it
        // holds, so it is substituted by "expr" alone and not once more by the script.
        Tcl_Obj *listObj = Tcl_NewListObj(2, words);
        Tcl_IncrRefCount(listObj);
        int len;
        const char *text = Tcl_GetStringFromObj(listObj, &len);
        // Taken as a plain string again, because a list object would be run as one command
        // directly and not be compiled.
        scriptObj = Tcl_NewStringObj(text, len);
        Tcl_IncrRefCount(scriptObj);
        Tcl_DecrRefCount(listObj);
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObj);
    Tcl_Preserve(ctx.table);
    int result = TCL_OK;
    TableViewFastCompare fc = {};
    // fastPossible says that the expression has the simple form, and fastReady that a row has
    // proved the name to be the column's. Only both together let a row skip Tcl.
    bool fastPossible = Kez_TableView_ParseFastCompare(ctx.table, Tcl_GetString(objv[2]),
                                         &fc);
    bool fastReady = false;
    ctx.probeColumn = fastPossible ? fc.column : nullptr;
    // A script (the expression, a read or tag trace) may have changed the
    // rows, the table or the view.
    auto rowsChanged = [&]() {
        if (FindStillValid(&ctx)) {
            return false;
        }
        const char *what = Gone(viewPtr) ? "\"%s\" was destroyed"
            : (viewPtr->table == nullptr) ? "the data table of \"%s\" was destroyed"
            : (viewPtr->table != ctx.table) ? "\"%s\" shows another data table"
            : "the rows of \"%s\" changed";
        Tcl_Obj *msg = Tcl_NewStringObj("can't continue find: ", -1);
        Tcl_AppendPrintfToObj(msg, what, path.c_str());
        Tcl_SetObjResult(interp, msg);
        return true;
    };
    const size_t numRows = rows.size();
    for (size_t i = 0; i < numRows; i++) {
        TableViewRow *rowPtr = rows[i];
        // Sorted rows reach headers and cells in no order of memory:
        // fetch them ahead.
        if (fastReady) {
            // Three stages, since each address can only be read from the one before: 24 rows ahead
            // the record, 16 ahead its header, 8 ahead the value. By the time a row is tested, all
            // three should have arrived.
            if (i + 24 < numRows) {
                __builtin_prefetch(rows[i + 24]);
            }
            if (i + 16 < numRows) {
                __builtin_prefetch(rows[i + 16]->handle);
            }
            if (i + 8 < numRows) {
                __builtin_prefetch(kez_table_get_value(
                    ctx.table, rows[i + 8]->handle, fc.column));
            }
        }
        // Stands at the top of the loop so that it also catches what the tagging of the previous
        // row set off, before the next record is read.
        if (rowsChanged()) {
            result = TCL_ERROR;
            break;
        }
        // Minus one means undecided; the slow way below is taken in that case only.
        int b = -1;
        Kez_TableValue *v = nullptr;
        // A read trace must see every read: no answer without Tcl then.
        if (fastReady && HasReadTraces(ctx.table)) {
            fastReady = fastPossible = false;
        }
        if (fastPossible) {
            v = kez_table_get_value(ctx.table, rowPtr->handle, fc.column);
            // An empty cell is left to Tcl, because the outcome depends on "-emptyvalue" and on
            // what else the variable's name may mean.
            if (v != nullptr && kez_table_value_string(v) != nullptr) {
                if (fastReady) {
                    b = Kez_TableView_FastTest(fc, v);
                }
            } else {
                v = nullptr;
            }
        }
        if (b < 0) {
            ctx.row = rowPtr->handle;
            ctx.probeHit = false;
            result = Tcl_EvalObjEx(interp, scriptObj, 0);
            // Taken back at once, so that scripts run later, such as traces of a tag, do not see
            // column values through the resolver.
            ctx.row = nullptr;
            if (rowsChanged()) {
                result = TCL_ERROR;
            }
            if (result != TCL_OK) {
                break;
            }
            result = Tcl_GetBooleanFromObj(interp, Tcl_GetObjResult(interp),
                                           &b);
            if (result != TCL_OK) {
                break;
            }
            // One row read through the resolver proves the variable is
            // the column's.
            if (fastPossible && !fastReady && v != nullptr) {
                fastReady = fastPossible = ctx.probeHit;
            }
        }
        if (ctx.flags & 1) {
            b = !b;
        }
        if (!b) {
            continue;
        }
        if (ctx.tag != nullptr) {
            result = kez_table_set_row_tag(interp, ctx.table, rowPtr->handle,
                                           ctx.tag);
            if (result != TCL_OK) {
                break;
            }
        }
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 Tcl_NewWideIntObj(rowPtr->handle->index));
    }
    Tcl_Release(ctx.table);
    Tcl_DecrRefCount(scriptObj);
    // The order matters: the context leaves the registry so that it is no longer found, the traces
    // leave Tcl's table, and only then are the variables they name freed.
    findRegistry.erase(nsPtr);
    DisarmReadTraces(interp, &ctx);
    Kez_FreeCachedVars(&ctx.varTable);
    // The resolver goes with the last find of the interpreter. An error of the find itself is not
    // overwritten by a failure to remove it.
    if (--findCounts[interp] == 0) {
        findCounts.erase(interp);
        if (!Tcl_RemoveInterpResolvers(interp, FIND_RESOLVER) &&
            result == TCL_OK) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("can't delete resolver scheme", -1));
            result = TCL_ERROR;
        }
    }
    Kez_FreeSwitches(findSwitches, &ctx, 0);
    // After an error the interpreter holds the message, which must not be replaced by the rows
    // found so far.
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, listObj);
    }
    Tcl_DecrRefCount(listObj);
    return result;
}

// ---------------------------------------------------------------------------
// Picking, binding tags and the cell operations
// ---------------------------------------------------------------------------

// The address of NAME's key in one of the view's tag tables: the same
// address for the same name, so it serves as a binding tag.
ClientData MakeTag(Kez_HashTable *tablePtr, const char *name)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, name, &isNew);
    return const_cast<char *>(Kez_GetHashKey(tablePtr, hPtr));
}

inline bool Pickable(const TableViewEntry *e)
{
    return e != nullptr && !(e->flags & (ENTRY_HIDDEN | ENTRY_DISABLED |
                                         ENTRY_DELETED));
}

// The item under the window position X, Y: a cell, a column title, its
// resize area or its filter, a row title or its resize area.
ClientData TableViewPickProc(ClientData clientData, int x, int y,
                             ClientData *contextPtr)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    *contextPtr = nullptr;
    // While a cell has the grab every point belongs to it, so its bindings see the pointer
    // wherever it is. Nothing is synced or laid out in that state.
    if (viewPtr->postedPtr != nullptr) {
        *contextPtr = ITEM_CELL;
        return viewPtr->postedPtr;
    }
    // The pointer has to meet the rows and columns as they are now. Measuring may run format
    // commands, hence the test after it.
    UpdateView(viewPtr);
    if (Gone(viewPtr)) {
        return nullptr;
    }
    TableViewColumn *colPtr = ColumnAtX(viewPtr, x);
    TableViewRow *rowPtr = RowAtY(viewPtr, y);
    // Noted before the tests below, so the row and column under the pointer are known even when
    // they are disabled and no item is picked.
    viewPtr->colUnderPtr = colPtr;
    viewPtr->rowUnderPtr = rowPtr;
    int inset = viewPtr->inset;
    if (Pickable(colPtr) && (viewPtr->flags & TV_COLUMN_TITLES)) {
        if (y < inset + viewPtr->colTitleHeight) {
            // The last 8 pixels of a title are its resize area. For a column at 100 that is 50
            // wide, world positions from 142 on count as resize and those before as title.
            long wx = long(x) + viewPtr->xOffset - inset -
                      viewPtr->rowTitleWidth;
            *contextPtr = (wx >= colPtr->offset + colPtr->size - 8)
                              ? ITEM_COLUMN_RESIZE : ITEM_COLUMN_TITLE;
            return colPtr;
        }
        // The filter row lies directly below the titles and has a height of 0 when filters are
        // off, so this test can then not succeed.
        if (y < inset + viewPtr->colTitleHeight + viewPtr->filterHeight) {
            *contextPtr = ITEM_COLUMN_FILTER;
            return colPtr;
        }
    }
    if (Pickable(rowPtr) && (viewPtr->flags & TV_ROW_TITLES) &&
        x < viewPtr->rowTitleWidth + inset) {
        long wy = long(y) + viewPtr->yOffset - inset -
                  viewPtr->colTitleHeight - viewPtr->filterHeight;
        *contextPtr = (wy >= rowPtr->offset + rowPtr->size - 8)
                          ? ITEM_ROW_RESIZE : ITEM_ROW_TITLE;
        return rowPtr;
    }
    // Reached for the cell area, and also for a title band that is switched off. A missing cell
    // gives a null item, with the context left null as well.
    if (Pickable(colPtr) && Pickable(rowPtr)) {
        TableViewCell *cellPtr = CellOf(rowPtr, colPtr);
        if (cellPtr != nullptr) {
            *contextPtr = ITEM_CELL;
        }
        return cellPtr;
    }
    return nullptr;
}

void AppendBindTags(Kez_HashTable *tablePtr, Tcl_Obj *tagsObjPtr,
                    Kez_Chain *tags)
{
    int objc;
    Tcl_Obj **objv;
    // A value that is not a list adds no tags. There is no interpreter to report to while an event
    // is being handled.
    if (tagsObjPtr == nullptr ||
        Tcl_ListObjGetElements(nullptr, tagsObjPtr, &objc, &objv) != TCL_OK) {
        return;
    }
    for (int i = 0; i < objc; i++) {
        Kez_Chain_Append(tags, MakeTag(tablePtr, Tcl_GetString(objv[i])));
    }
}

// The binding tags of a picked item.  A cell carries itself (so that a
// binding made on the cell fires), its style's name, its style kind's class
// and "all".
void AppendTagsProc(Kez_BindTable table, ClientData item, ClientData context,
                    Kez_Chain *tags)
{
    auto *viewPtr = static_cast<TableView *>(table->clientData);
    if (item == nullptr) {
        return;
    }
    if (context == ITEM_CELL) {
        auto *cellPtr = static_cast<TableViewCell *>(item);
        if (cellPtr->flags & ENTRY_DELETED) {
            return;
        }
        TableViewCellStyle *stylePtr = Kez_TableView_CellStyle(cellPtr);
        // The cell's own address comes first, so bindings made for this one cell stand before
        // those of its style and those for "all".
        Kez_Chain_Append(tags, cellPtr);
        if (stylePtr != nullptr) {
            // A style that was deleted but is still in use has no name any more; its cells keep
            // the bindings of their class.
            if (stylePtr->name != nullptr) {
                Kez_Chain_Append(tags, MakeTag(&viewPtr->cellTagTable,
                                               stylePtr->name));
            }
            Kez_Chain_Append(tags, MakeTag(&viewPtr->cellTagTable,
                                           stylePtr->classPtr->className));
        }
        Kez_Chain_Append(tags, MakeTag(&viewPtr->cellTagTable, "all"));
        return;
    }
    auto *entryPtr = static_cast<TableViewEntry *>(item);
    if (entryPtr->flags & ENTRY_DELETED) {
        return;
    }
    // Filters and resize areas carry one fixed tag. Only the titles carry the record itself and
    // the tags given in its options, so a binding made on a column does not fire over its resize
    // area.
    if (context == ITEM_COLUMN_FILTER) {
        Kez_Chain_Append(tags, MakeTag(&viewPtr->colTagTable, "ColumnFilter"));
    } else if (context == ITEM_COLUMN_RESIZE) {
        Kez_Chain_Append(tags, MakeTag(&viewPtr->colTagTable, "Resize"));
    } else if (context == ITEM_COLUMN_TITLE) {
        Kez_Chain_Append(tags, item);
        AppendBindTags(&viewPtr->colTagTable, entryPtr->bindTagsObjPtr, tags);
    } else if (context == ITEM_ROW_RESIZE) {
        Kez_Chain_Append(tags, MakeTag(&viewPtr->rowTagTable, "Resize"));
    } else if (context == ITEM_ROW_TITLE) {
        Kez_Chain_Append(tags, item);
        AppendBindTags(&viewPtr->rowTagTable, entryPtr->bindTagsObjPtr, tags);
    }
}

int BindOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    ClientData item;
    // Looked up without messages, since a word that names no cell is not an error here: it is
    // taken as a tag, such as a style's name or "all".
    if (GetCellFromObj(nullptr, viewPtr, objv[2], &cellPtr) == TCL_OK &&
        cellPtr != nullptr) {
        item = cellPtr;
    } else {
        item = MakeTag(&viewPtr->cellTagTable, Tcl_GetString(objv[2]));
    }
    return Kez_ConfigureBindingsFromObj(interp, viewPtr->bindTable, item,
                                        objc - 3, objv + 3);
}

int GrabOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    if (objc == 2) {
        if (viewPtr->postedPtr != nullptr) {
            Tcl_SetObjResult(interp, CellIndexObj(viewPtr->postedPtr));
        }
        return TCL_OK;
    }
    TableViewCell *cellPtr = nullptr;
    if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    viewPtr->bindTable->currentItem = viewPtr->postedPtr;
    viewPtr->bindTable->currentContext = ITEM_CELL;
    // A form that names no cell leaves null here and so ends the grab. While it is set,
    // TableViewPickProc answers this cell for every point.
    viewPtr->postedPtr = cellPtr;
    return TCL_OK;
}

// Root-window coordinates X, Y made relative to CELLPTR's upper left corner.
void CellRelative(TableView *viewPtr, TableViewCell *cellPtr, int x, int y,
                  int *cxPtr, int *cyPtr)
{
    int rx, ry;
    Tk_GetRootCoords(viewPtr->tkwin, &rx, &ry);
    // With the pointer at 500 on the screen, the window at 300, a frame of 4, row titles of 40, a
    // scroll offset of 20 and the column at 100, the result is 500 + 20 - 40 - 300 - 100 - 4 = 76.
    long cx = long(x) + viewPtr->xOffset - viewPtr->rowTitleWidth - rx -
              cellPtr->colPtr->offset - viewPtr->inset;
    long cy = long(y) + viewPtr->yOffset - viewPtr->filterHeight - ry -
              cellPtr->rowPtr->offset - viewPtr->inset -
              viewPtr->colTitleHeight;
    *cxPtr = static_cast<int>(std::clamp(cx, long(INT_MIN), long(INT_MAX)));
    *cyPtr = static_cast<int>(std::clamp(cy, long(INT_MIN), long(INT_MAX)));
}

// The cell and the root-window point "identify" and "inside" are given,
// the point made relative to the cell; no cell when the word names none or
// the window went.
int CellAndPoint(TableView *viewPtr, Tcl_Interp *interp, Tcl_Obj *const *objv,
                 TableViewCell **cellPtrPtr, int *cxPtr, int *cyPtr)
{
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Offsets of rows and columns are needed for the conversion, so the layout is brought up to
    // date before the cell is looked up.
    UpdateView(viewPtr);
    TableViewCell *cellPtr = nullptr;
    if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr != nullptr && Gone(viewPtr)) {
        cellPtr = nullptr;
    }
    // With a null cell the two coordinates are not set at all, so callers must test the cell
    // before reading them.
    if (cellPtr != nullptr) {
        CellRelative(viewPtr, cellPtr, x, y, cxPtr, cyPtr);
    }
    *cellPtrPtr = cellPtr;
    return TCL_OK;
}

int IdentifyOp(TableView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr;
    int cx, cy;
    if (CellAndPoint(viewPtr, interp, objv, &cellPtr, &cx, &cy) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    TableViewCellStyle *stylePtr = Kez_TableView_CellStyle(cellPtr);
    // A kind of style without parts has no such procedure; the result then stays empty, as it does
    // when the point is on no part.
    if (stylePtr->classPtr->identifyProc == nullptr) {
        return TCL_OK;
    }
    const char *part = stylePtr->classPtr->identifyProc(cellPtr, stylePtr, cx,
                                                        cy);
    if (part != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(part, -1));
    }
    return TCL_OK;
}

int InvokeOp(TableView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    TableViewCellStyle *stylePtr = Kez_TableView_CellStyle(cellPtr);
    if (stylePtr->cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(stylePtr->cmdObjPtr);
    // The row's and the column's table indices are added to the style's command, in that order.
    Tcl_Obj *words[2] = {Tcl_NewWideIntObj(cellPtr->rowPtr->handle->index),
                         Tcl_NewWideIntObj(cellPtr->colPtr->handle->index)};
    Tcl_ListObjReplace(nullptr, cmdObjPtr, INT_MAX, 0, 2, words);
    Tcl_IncrRefCount(cmdObjPtr);
    // The command may delete the row or column and with it this cell, so the cell's memory is kept
    // until the command has returned.
    Tcl_Preserve(cellPtr);
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_Release(cellPtr);
    Tcl_DecrRefCount(cmdObjPtr);
    // Codes such as break or continue have no meaning for the caller of "invoke" and are turned
    // into an error.
    return (result == TCL_OK) ? TCL_OK : TCL_ERROR;
}

int WritableOp(TableView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    bool writable = cellPtr != nullptr &&
                    (Kez_TableView_CellStyle(cellPtr)->flags & STYLE_EDIT);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(writable));
    return TCL_OK;
}

// The offset a drag moves to: ten times the pointer's travel, kept inside
// the world (the last scroll increment of it at most).
long DragOffset(long start, int anchor, int to, long world, int units)
{
    // Dragging from 50 to 30 with a start of 200 gives 200 + 10 * 20 = 400; in a world of 350 with
    // units of 20 that becomes 330. The size of the window is left to ComputeVisibleEntries, which
    // adjusts the offset again at the redraw.
    long v = start + 10L * (long(anchor) - long(to));
    if (v < 0) {
        v = 0;
    } else if (v >= world) {
        v = std::max(0L, world - units);
    }
    return v;
}

int ScanOp(TableView *viewPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    bool mark;
    int x, y;
    if (KezReadScanWords(interp, viewPtr->tkwin, objv, &mark, &x, &y) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (mark) {
        // Pointer and offsets are noted together. Each later "dragto" counts from this mark and
        // not from the drag before it, so rounding and limits do not add up over a long drag.
        viewPtr->scanAnchorX = x;
        viewPtr->scanAnchorY = y;
        viewPtr->scanX = viewPtr->xOffset;
        viewPtr->scanY = viewPtr->yOffset;
        return TCL_OK;
    }
    viewPtr->xOffset = DragOffset(viewPtr->scanX, viewPtr->scanAnchorX, x,
                                  viewPtr->worldWidth, viewPtr->xScrollUnits);
    viewPtr->yOffset = DragOffset(viewPtr->scanY, viewPtr->scanAnchorY, y,
                                  viewPtr->worldHeight, viewPtr->yScrollUnits);
    viewPtr->flags |= TV_SCROLL;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int ActivateOp(TableView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    if (viewPtr->table == nullptr) {
        return NoView(interp);
    }
    TableViewCell *cellPtr = nullptr;
    if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // A word that names no cell leaves the active one as it is; "deactivate" is the way to have
    // none.
    if (cellPtr != nullptr) {
        viewPtr->activePtr = cellPtr;
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

int DeactivateOp(TableView *viewPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    viewPtr->activePtr = nullptr;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int BboxOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    if (viewPtr->table == nullptr) {
        return NoView(interp);
    }
    UpdateView(viewPtr);
    // Starts turned inside out, with the left and top edges at the far end and the right and
    // bottom at 0, so the first cell sets all four and each further one can only widen the box.
    long x1 = viewPtr->worldWidth, y1 = viewPtr->worldHeight, x2 = 0, y2 = 0;
    for (int i = 2; i < objc; i++) {
        TableViewCell *cellPtr = nullptr;
        if (GetCellFromObj(interp, viewPtr, objv[i], &cellPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (cellPtr == nullptr) {
            continue;
        }
        TableViewRow *rowPtr = cellPtr->rowPtr;
        TableViewColumn *colPtr = cellPtr->colPtr;
        x1 = std::min(x1, colPtr->offset);
        y1 = std::min(y1, rowPtr->offset);
        x2 = std::max(x2, colPtr->offset + colPtr->size);
        y2 = std::max(y2, rowPtr->offset + rowPtr->size);
    }
    // A box wholly outside the window gives an empty result. One that is partly visible is given
    // whole and not cut, so its numbers may lie outside the window.
    if (x2 < viewPtr->xOffset || y2 < viewPtr->yOffset ||
        x1 >= viewPtr->xOffset + ViewWidth(viewPtr) ||
        y1 >= viewPtr->yOffset + ViewHeight(viewPtr)) {
        return TCL_OK;
    }
    // The step from world to window coordinates, the same shift that the drawing uses for cells.
    long dx = viewPtr->inset + viewPtr->rowTitleWidth - viewPtr->xOffset;
    long dy = viewPtr->inset + viewPtr->colTitleHeight +
              viewPtr->filterHeight - viewPtr->yOffset;
    Tcl_Obj *objs[4] = {Tcl_NewWideIntObj(x1 + dx), Tcl_NewWideIntObj(y1 + dy),
                        Tcl_NewWideIntObj(x2 + dx), Tcl_NewWideIntObj(y2 + dy)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(4, objs));
    return TCL_OK;
}

int HighlightOp(TableView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr != nullptr) {
        // Both operations share this procedure. Their names differ in the first letter, which is
        // there even if the word is abbreviated.
        if (Tcl_GetString(objv[1])[0] == 'h') {
            cellPtr->flags |= ENTRY_HIGHLIGHT;
        } else {
            cellPtr->flags &= ~ENTRY_HIGHLIGHT;
        }
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

int IndexOp(TableView *viewPtr, Tcl_Interp *interp, int,
            Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    // A word that names no cell gives an empty result and no error, so scripts can use this to ask
    // whether a cell exists.
    if (GetCellFromObj(nullptr, viewPtr, objv[2], &cellPtr) == TCL_OK &&
        cellPtr != nullptr) {
        Tcl_SetObjResult(interp, CellIndexObj(cellPtr));
    }
    return TCL_OK;
}

int InsideOp(TableView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr;
    int cx, cy;
    if (CellAndPoint(viewPtr, interp, objv, &cellPtr, &cx, &cy) != TCL_OK) {
        return TCL_ERROR;
    }
    // The relative point is clamped to an int only far outside any cell.
    bool in = cellPtr != nullptr && cx >= 0 && cx < cellPtr->colPtr->size &&
              cy >= 0 && cy < cellPtr->rowPtr->size;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(in));
    return TCL_OK;
}

int IsHiddenOp(TableView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
        cellPtr != nullptr &&
        ((cellPtr->rowPtr->flags | cellPtr->colPtr->flags) & ENTRY_HIDDEN)));
    return TCL_OK;
}

int TypeOp(TableView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    TableViewCellStyle *stylePtr =
        (cellPtr != nullptr) ? Kez_TableView_CellStyle(cellPtr) : nullptr;
    // A cell whose style was deleted has a style without a name and gives an empty result, as does
    // a word naming no cell.
    if (stylePtr != nullptr && stylePtr->name != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(stylePtr->classPtr->type, -1));
    }
    return TCL_OK;
}

int UpdatesOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    if (objc == 3) {
        int on;
        if (Tcl_GetBooleanFromObj(interp, objv[2], &on) != TCL_OK) {
            return TCL_ERROR;
        }
        if (on) {
            // While updates are off, Kez_TableView_EventuallyRedraw notes that a redraw is due but
            // queues none. Switching them on again asks for a new layout and one redraw that
            // covers all changes made meanwhile.
            viewPtr->flags &= ~TV_DONT_UPDATE;
            viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
            Kez_TableView_EventuallyRedraw(viewPtr);
        } else {
            viewPtr->flags |= TV_DONT_UPDATE;
        }
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewBooleanObj(!(viewPtr->flags & TV_DONT_UPDATE)));
    return TCL_OK;
}

int ConfigureTableView(Tcl_Interp *interp, TableView *viewPtr);

int CgetOp(TableView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // The icon option is one object shared by all views, so it has to be pointed at this view
    // before the options are gone through.
    Kez_TableView_PrepareOptions(viewPtr);
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, viewSpecs,
                                     reinterpret_cast<char *>(viewPtr),
                                     objv[2], 0);
}

int ConfigureOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    Kez_TableView_PrepareOptions(viewPtr);
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, viewSpecs,
                                        reinterpret_cast<char *>(viewPtr),
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    int result = Kez_ConfigureWidgetFromObj(
        interp, viewPtr->tkwin, viewSpecs, objc - 2, objv + 2,
        reinterpret_cast<char *>(viewPtr), KEZ_OPT_OBJV_ONLY);
    // Setting an option can run scripts that destroy the window. The rest of the configuration
    // needs it and is left out then.
    if (Gone(viewPtr)) {
        return result;
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    return ConfigureTableView(interp, viewPtr);
}

int CurselectionOp(TableView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *)
{
    UpdateView(viewPtr);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    if (CellsMode(viewPtr)) {
        // The result is one flat list of four numbers: the row and column of the anchor, then
        // those of the mark. It is empty until both are set.
        TableViewCell *a = viewPtr->selAnchorCell, *m = viewPtr->selMarkCell;
        if (a != nullptr && m != nullptr) {
            Tcl_ListObjAppendList(interp, listObj, CellIndexObj(a));
            Tcl_ListObjAppendList(interp, listObj, CellIndexObj(m));
        }
    } else if (viewPtr->flags & TV_SELECT_SORTED) {
        // In the order the rows were selected.
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(viewPtr->selChain);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            auto *rowPtr = static_cast<TableViewRow *>(Kez_Chain_GetValue(link));
            Tcl_ListObjAppendElement(interp, listObj,
                                     Tcl_NewWideIntObj(rowPtr->handle->index));
        }
    } else {
        for (TableViewRow *rowPtr : *viewPtr->rows) {
            if (rowPtr->flags & ENTRY_SELECTED) {
                Tcl_ListObjAppendElement(interp, listObj,
                    Tcl_NewWideIntObj(rowPtr->handle->index));
            }
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int FocusOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    if (objc == 3) {
        TableViewCell *cellPtr = nullptr;
        if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        // A cell in a hidden or disabled row or column is passed over without an error, and the
        // result still tells the cell that has the focus.
        if (cellPtr != nullptr &&
            !((cellPtr->rowPtr->flags | cellPtr->colPtr->flags) &
              (ENTRY_HIDDEN | ENTRY_DISABLED))) {
            if (viewPtr->focusPtr != cellPtr) {
                viewPtr->focusPtr = cellPtr;
                Kez_TableView_EventuallyRedraw(viewPtr);
            }
            // Set even if the focus cell did not change, because the binding table keeps its own
            // copy, by which it directs key events.
            viewPtr->bindTable->focusItem = cellPtr;
            viewPtr->bindTable->focusContext = ITEM_CELL;
        }
    }
    if (viewPtr->focusPtr != nullptr) {
        TableViewCell *f = viewPtr->focusPtr;
        Tcl_Obj *pair[2] = {Tcl_NewWideIntObj(f->rowPtr->handle->index),
                            Tcl_NewWideIntObj(f->colPtr->handle->index)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    }
    return TCL_OK;
}

void SeeEntry(long *offsetPtr, long start, int size, int view)
{
    // With an offset of 100 and a view of 50, an entry starting at 80 sets the offset to 80, and
    // one of 20 at 140 sets it to 110. An entry already wholly visible changes nothing, so the
    // view moves no further than needed.
    if (start < *offsetPtr) {
        *offsetPtr = start;
    } else if (start + size > *offsetPtr + view) {
        *offsetPtr = std::max(0L, start + size - view);
    }
}

int SeeOp(TableView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    UpdateView(viewPtr);
    if (Gone(viewPtr)) {
        return TCL_OK;
    }
    TableViewCell *cellPtr = nullptr;
    TableViewRow *rowPtr = nullptr;
    TableViewColumn *colPtr = nullptr;
    // A word that is a row is seen as a row; else it must be a cell.
    if (GetCellByIndex(viewPtr, Tcl_GetString(objv[2]), &cellPtr) == 0) {
        if (cellPtr != nullptr) {
            rowPtr = cellPtr->rowPtr;
            colPtr = cellPtr->colPtr;
        }
    } else {
        int n;
        // Only a list of exactly two elements is read as row and column; any other word must name
        // a row, and then the columns are not scrolled.
        if (Tcl_ListObjLength(nullptr, objv[2], &n) == TCL_OK && n == 2) {
            if (GetCellFromObj(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
                return TCL_ERROR;
            }
            if (cellPtr != nullptr) {
                rowPtr = cellPtr->rowPtr;
                colPtr = cellPtr->colPtr;
            }
        } else if (GetRow(interp, viewPtr, objv[2], &rowPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // The lookups sync and may thereby leave a layout due, and the offsets read below must come
    // from a finished one.
    UpdateView(viewPtr);
    // A hidden entry takes up no space. Its offset is merely that of its neighbour, so there is
    // nothing to bring into view.
    if (rowPtr != nullptr && !(rowPtr->flags & ENTRY_HIDDEN)) {
        SeeEntry(&viewPtr->yOffset, rowPtr->offset, rowPtr->size,
                 ViewHeight(viewPtr));
    }
    if (colPtr != nullptr && !(colPtr->flags & ENTRY_HIDDEN)) {
        SeeEntry(&viewPtr->xOffset, colPtr->offset, colPtr->size,
                 ViewWidth(viewPtr));
    }
    viewPtr->flags |= TV_SCROLL;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// The cell a selection operation names, with messages; null for a form
// that names no cell.
int SelectionCell(Tcl_Interp *interp, TableView *viewPtr, Tcl_Obj *objPtr,
                  TableViewCell **cellPtrPtr)
{
    return GetCellFromObj(interp, viewPtr, objPtr, cellPtrPtr);
}

bool CellHidden(const TableViewCell *cellPtr)
{
    return ((cellPtr->rowPtr->flags | cellPtr->colPtr->flags) &
            ENTRY_HIDDEN) != 0;
}

int SelectionAnchorOp(TableView *viewPtr, Tcl_Interp *interp, int,
                      Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr;
    if (SelectionCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    if (CellsMode(viewPtr)) {
        // Setting the anchor starts a new rectangle of this one cell; "selection mark" then
        // stretches it.
        viewPtr->selAnchorCell = viewPtr->selMarkCell = cellPtr;
    } else {
        // In the row modes the anchor row is selected as well. It thereby joins the chain, where
        // "selection mark" looks for it.
        viewPtr->selAnchorPtr = viewPtr->selMarkPtr = cellPtr->rowPtr;
        SelectRow(viewPtr, cellPtr->rowPtr);
    }
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int SelectionClearallOp(TableView *viewPtr, Tcl_Interp *, int,
                        Tcl_Obj *const *)
{
    ClearSelection(viewPtr);
    NotifySelection(viewPtr);
    return TCL_OK;
}

int SelectionIncludesOp(TableView *viewPtr, Tcl_Interp *interp, int,
                        Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr;
    if (SelectionCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    bool in = false;
    if (cellPtr != nullptr) {
        unsigned int flags = cellPtr->rowPtr->flags;
        // In cells mode a hidden or disabled column excludes the cell too, while in the row modes
        // only the row counts.
        if (CellsMode(viewPtr)) {
            flags |= cellPtr->colPtr->flags;
            in = !(flags & (ENTRY_HIDDEN | ENTRY_DISABLED)) &&
                 InCellRect(viewPtr, cellPtr);
        } else {
            in = (flags & (ENTRY_SELECTED | ENTRY_HIDDEN | ENTRY_DISABLED)) ==
                 ENTRY_SELECTED;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(in));
    return TCL_OK;
}

int SelectionMarkOp(TableView *viewPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr;
    if (SelectionCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    if (CellsMode(viewPtr)) {
        // Without an anchor there is no rectangle to stretch. Cells mode passes over this
        // silently, where the row modes report an error.
        if (viewPtr->selAnchorCell == nullptr) {
            return TCL_OK;
        }
        viewPtr->selMarkCell = cellPtr;
        NotifySelection(viewPtr);
        return TCL_OK;
    }
    TableViewRow *anchorPtr = viewPtr->selAnchorPtr;
    if (anchorPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "row selection anchor must be set first", -1));
        return TCL_ERROR;
    }
    TableViewRow *rowPtr = cellPtr->rowPtr;
    // A drag reports the same row many times; the selection is worked out again only when the mark
    // has reached another row.
    if (rowPtr != viewPtr->selMarkPtr) {
        // The range grows from the anchor: what was selected before the
        // anchor joined the chain goes.
        while (Kez_ChainLink *link = Kez_Chain_FirstLink(viewPtr->selChain)) {
            auto *p = static_cast<TableViewRow *>(Kez_Chain_GetValue(link));
            if (p == anchorPtr) {
                break;
            }
            DeselectRow(viewPtr, p);
        }
        SelectRows(viewPtr, 2, anchorPtr, rowPtr);
        viewPtr->selMarkPtr = rowPtr;
    }
    NotifySelection(viewPtr);
    return TCL_OK;
}

int SelectionPresentOp(TableView *viewPtr, Tcl_Interp *interp, int,
                       Tcl_Obj *const *)
{
    bool any = CellsMode(viewPtr) ? viewPtr->selAnchorCell != nullptr
                                  : Kez_Chain_GetLength(viewPtr->selChain) > 0;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(any));
    return TCL_OK;
}

// "set", "clear" and "toggle" between two cells.  The first is looked up
// quietly: a word naming no cell changes nothing.
int SelectionSetOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    UpdateView(viewPtr);
    if (Gone(viewPtr)) {
        return TCL_OK;
    }
    TableViewCell *first = nullptr, *last;
    // An error in the second word is reported, but one in the first is not, and the selection
    // stays as it is.
    if (SelectionCell(nullptr, viewPtr, objv[3], &first) != TCL_OK ||
        first == nullptr) {
        return TCL_OK;
    }
    if (CellHidden(first)) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("can't select hidden anchor", -1));
        return TCL_ERROR;
    }
    last = first;
    if (objc == 5) {
        // Noted so that it can be seen whether looking up the second cell ran scripts; FIRST could
        // point to a freed cell after that.
        unsigned long generation = viewPtr->generation;
        last = nullptr;
        if (SelectionCell(interp, viewPtr, objv[4], &last) != TCL_OK) {
            return TCL_ERROR;
        }
        if (last == nullptr) {
            return TCL_OK;
        }
        if (CellHidden(last)) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("can't select hidden mark", -1));
            return TCL_ERROR;
        }
        // Bringing the view up to date for the second word may have run
        // scripts that changed the rows: the first is looked up again.
        if (viewPtr->generation != generation || Gone(viewPtr)) {
            first = nullptr;
            if (Gone(viewPtr) ||
                SelectionCell(nullptr, viewPtr, objv[3], &first) != TCL_OK ||
                first == nullptr || CellHidden(first)) {
                return TCL_OK;
            }
        }
    }
    const char *op = Tcl_GetString(objv[2]);
    if (CellsMode(viewPtr)) {
        // Only "set" itself makes a rectangle; any other word empties it.
        if (strcmp(op, "set") == 0) {
            viewPtr->selAnchorCell = first;
            viewPtr->selMarkCell = last;
        } else {
            viewPtr->selAnchorCell = viewPtr->selMarkCell = nullptr;
        }
    } else {
        // The code for SelectRows comes from the first letter, which also works for an abbreviated
        // word: s sets, t toggles, and what is left clears.
        int action = (op[0] == 's') ? 2 : (op[0] == 't') ? 3 : 1;
        SelectRows(viewPtr, action, first->rowPtr, last->rowPtr);
        viewPtr->selAnchorPtr = first->rowPtr;
        viewPtr->selMarkPtr = last->rowPtr;
    }
    // Claims the primary selection, so that other programs ask this view for its text.
    // LostSelection is called when another window claims it.
    if (viewPtr->flags & TV_SELECT_EXPORT) {
        Tk_OwnSelection(viewPtr->tkwin, XA_PRIMARY, LostSelection, viewPtr);
    }
    NotifySelection(viewPtr);
    return TCL_OK;
}

#define OP(f) reinterpret_cast<Kez_Op>(f)
// "clear" must be given whole: "clea" and shorter fit "clearall" too.
const Kez_OpSpec selectionOps[] = {
    {"anchor", 1, OP(SelectionAnchorOp), 4, 4, "cell"},
    {"clear", 5, OP(SelectionSetOp), 4, 5, "cell ?cell?"},
    {"clearall", 6, OP(SelectionClearallOp), 3, 3, ""},
    {"includes", 1, OP(SelectionIncludesOp), 4, 4, "cell"},
    {"mark", 1, OP(SelectionMarkOp), 4, 4, "cell"},
    {"present", 1, OP(SelectionPresentOp), 3, 3, ""},
    {"set", 1, OP(SelectionSetOp), 4, 5, "cell ?cell?"},
    {"toggle", 1, OP(SelectionSetOp), 4, 5, "cell ?cell?"},
};
#undef OP

int SelectionOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    return Kez_TableView_Dispatch(selectionOps, 2, viewPtr, interp, objc, objv);
}

int ViewOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv, bool horizontal)
{
    UpdateView(viewPtr);
    long *offsetPtr = horizontal ? &viewPtr->xOffset : &viewPtr->yOffset;
    long world = horizontal ? viewPtr->worldWidth : viewPtr->worldHeight;
    int view = horizontal ? ViewWidth(viewPtr) : ViewHeight(viewPtr);
    int units = horizontal ? viewPtr->xScrollUnits : viewPtr->yScrollUnits;
    if (objc == 2) {
        // An empty world counts as 1 pixel, which avoids a division by 0.
        double w = static_cast<double>(std::max(world, 1L));
        double off = static_cast<double>(*offsetPtr);
        // An offset of 900 with 300 pixels shown of 1000 gives 0.9 and 1.2; the second is cut to
        // 1, as a scrollbar expects. Negative offsets of the canvas mode are cut to 0.
        auto limit = [](double f) { return std::clamp(f, 0.0, 1.0); };
        Tcl_Obj *objs[2] = {Tcl_NewDoubleObj(limit(off / w)),
                            Tcl_NewDoubleObj(limit((off + view) / w))};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, objs));
        return TCL_OK;
    }
    // Worked on as a copy, so that bad words leave the view where it was.
    long offset = *offsetPtr;
    if (GetScrollInfo(interp, objc - 2, objv + 2, &offset, world, view, units,
                      viewPtr->scrollMode) != TCL_OK) {
        return TCL_ERROR;
    }
    *offsetPtr = offset;
    // Marks one direction only, so only the scrollbar concerned is told at the next redraw.
    viewPtr->flags |= horizontal ? TV_SCROLLX : TV_SCROLLY;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int XviewOp(TableView *v, Tcl_Interp *i, int c, Tcl_Obj *const *o)
{
    return ViewOp(v, i, c, o, true);
}
int YviewOp(TableView *v, Tcl_Interp *i, int c, Tcl_Obj *const *o)
{
    return ViewOp(v, i, c, o, false);
}

#define OP(f) reinterpret_cast<Kez_Op>(f)
// Must stay sorted by name, as the lookup in TableViewInstObjCmdProc is a binary search. A new
// operation also needs its shortest abbreviation checked against its neighbours: "find" and
// "filter" need 3 letters to be told apart, "focus" 2.
const Kez_OpSpec viewOps[] = {
    {"activate", 1, OP(ActivateOp), 3, 3, "cell"},
    {"bbox", 2, OP(BboxOp), 3, 0, "cell ?cell...?"},
    {"bind", 2, OP(BindOp), 3, 5, "cell ?sequence command?"},
    {"cell", 2, OP(CellOp), 2, 0, "oper args"},
    {"cget", 2, OP(CgetOp), 3, 3, "option"},
    {"column", 3, OP(ColumnOp), 2, 0, "oper args"},
    {"configure", 3, OP(ConfigureOp), 2, 0, "?option value?..."},
    {"curselection", 2, OP(CurselectionOp), 2, 2, ""},
    {"deactivate", 1, OP(DeactivateOp), 2, 2, ""},
    {"filter", 3, OP(FilterOp), 2, 0, "oper args"},
    {"find", 3, OP(FindOp), 3, 0, "expr"},
    {"focus", 2, OP(FocusOp), 2, 3, "?cell?"},
    {"grab", 1, OP(GrabOp), 2, 3, "?cell?"},
    {"highlight", 1, OP(HighlightOp), 3, 3, "cell"},
    {"identify", 2, OP(IdentifyOp), 5, 5, "cell x y"},
    {"index", 3, OP(IndexOp), 3, 3, "cell"},
    {"inside", 3, OP(InsideOp), 5, 5, "cell x y"},
    {"invoke", 3, OP(InvokeOp), 3, 3, "cell"},
    {"ishidden", 2, OP(IsHiddenOp), 3, 3, "cell"},
    {"row", 1, OP(RowOp), 2, 0, "oper args"},
    {"scan", 2, OP(ScanOp), 5, 5, "dragto|mark x y"},
    {"see", 3, OP(SeeOp), 3, 3, "cell"},
    {"selection", 3, OP(SelectionOp), 2, 0, "oper args"},
    {"sort", 2, OP(SortOp), 2, 0, "args"},
    {"style", 2, OP(StyleOp), 2, 0, "oper args"},
    {"type", 1, OP(TypeOp), 3, 3, "cell"},
    {"unhighlight", 3, OP(HighlightOp), 3, 3, "cell"},
    {"updates", 2, OP(UpdatesOp), 2, 3, "?bool?"},
    {"writable", 1, OP(WritableOp), 3, 3, "cell"},
    {"xview", 1, OP(XviewOp), 2, 5, "?moveto fract? ?scroll number what?"},
    {"yview", 1, OP(YviewOp), 2, 5, "?moveto fract? ?scroll number what?"},
};
#undef OP

// ---------------------------------------------------------------------------
// The widget
// ---------------------------------------------------------------------------

GC TitleGC(TableView *viewPtr, XColor *color, Kez_Font font, GC old)
{
    XGCValues values;
    values.foreground = color->pixel;
    values.font = font->fontClass->id(font);
    // The new GC is obtained before the old one is released. Tk shares GCs with equal values, so
    // an unchanged title gets the same one back without it being destroyed in between. For the
    // same reason these GCs must not be modified.
    GC gc = Tk_GetGC(viewPtr->tkwin, GCForeground | GCFont, &values);
    if (old != nullptr) {
        Tk_FreeGC(viewPtr->display, old);
    }
    return gc;
}

// Works out everything that is derived from the options, and is run after each change of them: the
// GCs, the inset, the flag bits and the binding of a new table.
int ConfigureTableView(Tcl_Interp *, TableView *viewPtr)
{
    viewPtr->rowNormalTitleGC = TitleGC(viewPtr, viewPtr->rowNormalTitleFg,
        viewPtr->rowTitleFont, viewPtr->rowNormalTitleGC);
    viewPtr->rowActiveTitleGC = TitleGC(viewPtr, viewPtr->rowActiveTitleFg,
        viewPtr->rowTitleFont, viewPtr->rowActiveTitleGC);
    viewPtr->rowDisabledTitleGC = TitleGC(viewPtr,
        viewPtr->rowDisabledTitleFg, viewPtr->rowTitleFont,
        viewPtr->rowDisabledTitleGC);
    viewPtr->colNormalTitleGC = TitleGC(viewPtr, viewPtr->colNormalTitleFg,
        viewPtr->colTitleFont, viewPtr->colNormalTitleGC);
    viewPtr->colActiveTitleGC = TitleGC(viewPtr, viewPtr->colActiveTitleFg,
        viewPtr->colTitleFont, viewPtr->colActiveTitleGC);
    viewPtr->colDisabledTitleGC = TitleGC(viewPtr,
        viewPtr->colDisabledTitleFg, viewPtr->colTitleFont,
        viewPtr->colDisabledTitleGC);
    viewPtr->inset = viewPtr->highlightWidth + viewPtr->borderWidth;
    // These bits are copies of the titles and autoCreate values. They are all cleared first, as
    // the code below only sets bits.
    viewPtr->flags &= ~(TV_COLUMN_TITLES | TV_ROW_TITLES | TV_AUTO_ROWS |
                        TV_AUTO_COLUMNS);
    if (viewPtr->titles & 1) {
        viewPtr->flags |= TV_COLUMN_TITLES;
    }
    if (viewPtr->titles & 2) {
        viewPtr->flags |= TV_ROW_TITLES;
    }
    // Stands before the binding of the table further down on purpose: the sync in BindTable reads
    // these bits to decide whether it makes records at all.
    if (viewPtr->autoCreate & 1) {
        viewPtr->flags |= TV_AUTO_COLUMNS;
    }
    if (viewPtr->autoCreate & 2) {
        viewPtr->flags |= TV_AUTO_ROWS;
    }
    // TableParse only stores the table, so a table without a notifier is one not yet bound. For a
    // table that already has one the rows are left alone.
    if (Kez_ConfigModified(viewSpecs, "-table", nullptr) &&
        viewPtr->table != nullptr && viewPtr->rowNotifier == nullptr) {
        CancelIdleCalls(viewPtr);
        ResetView(viewPtr);
        BindTable(viewPtr);
    }
    if (Kez_ConfigModified(viewSpecs, "-width", "-height", nullptr)) {
        viewPtr->flags |= TV_SCROLL;
    }
    // These options change sizes that are stored in the records, so everything is measured again.
    // Colours and the like need only the redraw below.
    if (Kez_ConfigModified(viewSpecs, "-*titlefont", "-*titleborderwidth",
                           "-titles", "-columnfilters", nullptr)) {
        viewPtr->flags |= TV_GEOMETRY | TV_LAYOUT;
    }
    // Uses the sizes known so far. If they change with the next layout, DisplayProc makes the
    // request again.
    RequestSize(viewPtr);
    viewPtr->flags |= TV_LAYOUT;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// Runs through Tcl_EventuallyFree once nobody holds the view, with the window already gone.
// Records go before what they depend on: rows, columns and options first, then styles and icons,
// then the tables that held them, and the cell pool last.
void FreeTableView(char *dataPtr)
{
    auto *viewPtr = reinterpret_cast<TableView *>(dataPtr);
    CancelIdleCalls(viewPtr);
    if (viewPtr->flags & TV_REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayProc, viewPtr);
    }
    UnbindTable(viewPtr);
    // UnbindTable does nothing for a view without a table, so the records are cleared here as
    // well. For an emptied view this has nothing left to free.
    ResetView(viewPtr);
    Kez_DestroyBindingTable(viewPtr->bindTable);
    viewPtr->bindTable = nullptr;
    Kez_TableView_PrepareOptions(viewPtr);
    // Gives back the icons and the style that the options hold, so it has to come before the icon
    // and style tables are taken down.
    Kez_FreeOptions(viewSpecs, dataPtr, viewPtr->display, 0);
    GC gcs[] = {viewPtr->rowNormalTitleGC, viewPtr->rowActiveTitleGC,
                viewPtr->rowDisabledTitleGC, viewPtr->colNormalTitleGC,
                viewPtr->colActiveTitleGC, viewPtr->colDisabledTitleGC};
    for (GC gc : gcs) {
        if (gc != nullptr) {
            Tk_FreeGC(viewPtr->display, gc);
        }
    }
    // Styles go whatever their counts: nothing draws with them any more.
    std::vector<TableViewCellStyle *> styles;
    // The styles are gathered first and freed in a second loop, so that freeing one cannot disturb
    // the walk over the table. Their link to the table is cut at the same time, since the table
    // goes as a whole.
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&viewPtr->styleTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *stylePtr = static_cast<TableViewCellStyle *>(Kez_GetHashValue(hPtr));
        stylePtr->hashPtr = nullptr;
        styles.push_back(stylePtr);
    }
    for (TableViewCellStyle *stylePtr : styles) {
        stylePtr->classPtr->freeProc(stylePtr);
    }
    Kez_DeleteHashTable(&viewPtr->styleTable);
    Kez_TableView_FreeFilter(viewPtr);
    for (auto &entry : *viewPtr->sharedValues) {
        // The view holds one reference to each shared value and gives it back here; values that
        // Tcl still uses elsewhere live on.
        Tcl_DecrRefCount(entry.second);
    }
    delete viewPtr->sharedValues;
    // Icons still held by records of other units go with the view.
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&viewPtr->iconTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *iconPtr = static_cast<TableViewIcon *>(Kez_GetHashValue(hPtr));
        if (iconPtr->tkImage != nullptr) {
            Tk_FreeImage(iconPtr->tkImage);
        }
        Kez_Free(iconPtr);
    }
    Kez_DeleteHashTable(&viewPtr->iconTable);
    Kez_DeleteHashTable(&viewPtr->rowTagTable);
    Kez_DeleteHashTable(&viewPtr->colTagTable);
    Kez_DeleteHashTable(&viewPtr->cellTagTable);
    delete viewPtr->sortColumns;
    delete viewPtr->rowMap;
    delete viewPtr->newRows;
    delete viewPtr->colMap;
    delete viewPtr->rows;
    delete viewPtr->columns;
    delete viewPtr->visibleRows;
    delete viewPtr->visibleColumns;
    Kez_Chain_Destroy(viewPtr->selChain);
    delete viewPtr->selText;
    // Cells are returned to the pool when they are freed, so the pool must be the last to go,
    // after ResetView.
    Kez_Pool_Destroy(viewPtr->cellPool);
    Kez_Free(viewPtr);
}

void TableViewEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        // An uncovered area comes as a series of events, and count says how many are still to
        // follow. Acting on the last one is enough, because the whole window is redrawn anyway.
        if (eventPtr->xexpose.count == 0) {
            viewPtr->flags |= TV_SCROLL;
            Kez_TableView_EventuallyRedraw(viewPtr);
            // What now lies under the pointer gets its enter event at once;
            // its bindings may destroy the view or delete the interpreter.
            CallbackHold hold(viewPtr);
            Kez_PickCurrentItem(viewPtr->bindTable);
        }
        break;
    case ConfigureNotify:
        // The spare width for the columns and the visible fractions both depend on the window's
        // size, so a layout and the scroll commands are due.
        viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
        Kez_TableView_EventuallyRedraw(viewPtr);
        break;
    case FocusIn:
    case FocusOut:
        // The focus went to or came from a child window, so for the user it is still in this view
        // and the highlight must not change.
        if (eventPtr->xfocus.detail == NotifyInferior) {
            break;
        }
        if (eventPtr->type == FocusIn) {
            viewPtr->flags |= TV_FOCUS;
        } else {
            viewPtr->flags &= ~TV_FOCUS;
        }
        Kez_TableView_EventuallyRedraw(viewPtr);
        break;
    case DestroyNotify:
        // Null here means that deleting the command started the destruction. Otherwise the window
        // went first, and its command has to go with it.
        if (viewPtr->tkwin != nullptr) {
            Tk_DeleteSelHandler(viewPtr->tkwin, XA_PRIMARY, XA_STRING);
            // Must be null before the command is deleted: TableViewInstCmdDeleteProc would
            // otherwise destroy a window that is already being destroyed.
            viewPtr->tkwin = nullptr;
            Tcl_DeleteCommandFromToken(viewPtr->interp, viewPtr->cmdToken);
        }
        // Idle calls hold the plain pointer to the view and do not keep it alive, so none may
        // remain queued when the record is freed.
        CancelIdleCalls(viewPtr);
        if (viewPtr->flags & TV_REDRAW_PENDING) {
            viewPtr->flags &= ~TV_REDRAW_PENDING;
            Tcl_CancelIdleCall(DisplayProc, viewPtr);
        }
        // The record may outlive the window (a binding or a command running
        // holds it): the binding table must not reach the window later.
        if (viewPtr->bindTable != nullptr) {
            Kez_MoveBindingTable(viewPtr->bindTable, nullptr);
        }
        Tcl_EventuallyFree(viewPtr, FreeTableView);
        break;
    default:
        break;
    }
}

void TableViewInstCmdDeleteProc(ClientData clientData)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    // The other way into the destruction: the command was deleted first, for instance by "rename".
    // Clearing tkwin before destroying the window tells the DestroyNotify branch not to delete the
    // command a second time.
    Tk_Window tkwin = viewPtr->tkwin;
    if (tkwin != nullptr) {
        viewPtr->tkwin = nullptr;
        Tk_DestroyWindow(tkwin);
    }
}

int TableViewInstObjCmdProc(ClientData clientData, Tcl_Interp *interp,
                            int objc, Tcl_Obj *const *objv)
{
    auto *viewPtr = static_cast<TableView *>(clientData);
    // Finds the operation and checks the number of words; on failure the message is already in the
    // interpreter.
    auto *proc = reinterpret_cast<TableViewOpProc *>(Kez_GetOpFromObj(
        interp, static_cast<int>(sizeof(viewOps) / sizeof(viewOps[0])),
        viewOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // Any operation may run a script that destroys the view. The hold lets the operation finish on
    // a record that still exists.
    Hold hold(viewPtr);
    if (Gone(viewPtr)) {
        return TCL_OK;
    }
    return (*proc)(viewPtr, interp, objc, objv);
}

void DestroyNewWindow(Tcl_Interp *interp, TableView *viewPtr)
{
    // Destroying the window runs bindings, which may overwrite the result. The message that
    // explains why the creation failed is kept aside and put back.
    Tcl_Obj *resultObjPtr = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(resultObjPtr);
    if (!Gone(viewPtr)) {
        Tk_DestroyWindow(viewPtr->tkwin);
    }
    Tcl_SetObjResult(interp, resultObjPtr);
    Tcl_DecrRefCount(resultObjPtr);
}

int TableViewCmdProc(ClientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    // The library script with the bindings is read by the first table view of an interpreter;
    // later ones find its procedure in place.
    if (!Kez_CommandExists(interp, "::kez::TableView::Initialize")) {
        if (Kez_SourceLibraryScript(interp, "kezTableView.tcl") != TCL_OK) {
            Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
                "\n    (while loading bindings for %.50s)",
                Tcl_GetString(objv[0])));
            return TCL_ERROR;
        }
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, Tk_MainWindow(interp),
                                              Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // Given before the options are read, because Tk looks up their defaults in the option database
    // by class.
    Tk_SetClass(tkwin, "KezTableView");
    // The memory is zeroed and no constructor runs. The record therefore holds its C++ containers
    // by pointer; each is created below and deleted in FreeTableView, and a new one needs both.
    auto *viewPtr =
        static_cast<TableView *>(Kez_AssertCalloc(1, sizeof(TableView)));
    viewPtr->tkwin = tkwin;
    viewPtr->display = Tk_Display(tkwin);
    viewPtr->interp = interp;
    // Written as a whole, so it also replaces any bit set earlier; ConfigureTableView later
    // derives the title and auto-creation bits from the options again.
    viewPtr->flags = 0x1801A001;
    viewPtr->highlightWidth = 2;
    viewPtr->borderWidth = 2;
    viewPtr->relief = TK_RELIEF_SUNKEN;
    viewPtr->scrollMode = KEZ_SCROLL_MODE_HIERBOX;
    viewPtr->xScrollUnits = viewPtr->yScrollUnits = 20;
    viewPtr->selectMode = SELECT_SINGLE;
    viewPtr->reqWidth = viewPtr->reqHeight = 400;
    viewPtr->autoCreate = 3;
    viewPtr->rowTitleBorderWidth = viewPtr->colTitleBorderWidth = 2;
    // Minus one stands for nothing shown and must be set by hand, as the zeroes of fresh memory
    // would name the first entry of an empty array.
    viewPtr->firstRow = viewPtr->lastRow = -1;
    viewPtr->firstColumn = viewPtr->lastColumn = -1;
    viewPtr->rowMap = new std::unordered_map<Kez_TableRow *, TableViewRow *>();
    viewPtr->newRows = new std::unordered_set<Kez_TableRow *>();
    viewPtr->colMap =
        new std::unordered_map<Kez_TableColumn *, TableViewColumn *>();
    viewPtr->rows = new std::vector<TableViewRow *>();
    viewPtr->columns = new std::vector<TableViewColumn *>();
    viewPtr->visibleRows = new std::vector<TableViewRow *>();
    viewPtr->visibleColumns = new std::vector<TableViewColumn *>();
    viewPtr->selChain = Kez_Chain_Create();
    viewPtr->sharedValues = new std::unordered_map<std::string, Tcl_Obj *>();
    viewPtr->filterBorderWidth = 1;
    viewPtr->filterOutlineWidth = 1;
    viewPtr->filterRelief = TK_RELIEF_SOLID;
    viewPtr->filterActiveRelief = TK_RELIEF_RAISED;
    viewPtr->filterPostedRelief = TK_RELIEF_SUNKEN;
    Kez_InitHashTable(&viewPtr->styleTable, KEZ_STRING_KEYS);
    // All items are cells of one size, so a freed cell's place can serve for the next one.
    viewPtr->cellPool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    viewPtr->bindTable = Kez_CreateBindingTable(interp, tkwin, viewPtr,
                                                TableViewPickProc,
                                                AppendTagsProc);
    Kez_InitHashTable(&viewPtr->iconTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&viewPtr->rowTagTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&viewPtr->colTagTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&viewPtr->cellTagTable, KEZ_STRING_KEYS);
    viewPtr->sortColumns = new std::vector<TableViewColumn *>();
    // The command and the window refer to each other from here on, and the removal of either leads
    // to that of the other. A failure after this point is handled by destroying the window, which
    // frees everything through the event handler.
    viewPtr->cmdToken = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin),
                                             TableViewInstObjCmdProc, viewPtr,
                                             TableViewInstCmdDeleteProc);
    Kez_SetWindowInstanceData(tkwin, viewPtr);
    Tk_CreateSelHandler(tkwin, XA_PRIMARY, XA_STRING, SelectionProc, viewPtr,
                        XA_STRING);
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          TableViewEventProc, viewPtr);
    // Options, style and initialisation script may all destroy the new window. The hold keeps the
    // record readable for the tests that follow each of them.
    Hold hold(viewPtr);
    // The default style exists before the options, so "-style default"
    // finds it; the widget's own reference is the creation's.
    TableViewCellStyle *stylePtr =
        Kez_TableView_CreateCellStyle(interp, viewPtr, 0, "default");
    viewPtr->stylePtr = stylePtr;
    stylePtr->refCount++;   // The style table's reference.
    Kez_TableView_PrepareOptions(viewPtr);
    if (Kez_ConfigureWidgetFromObj(interp, tkwin, viewSpecs, objc - 2,
                                   objv + 2, reinterpret_cast<char *>(viewPtr),
                                   0) != TCL_OK) {
        DestroyNewWindow(interp, viewPtr);
        return TCL_ERROR;
    }
    // A failed configuration has been handled above. This is the case of options accepted by
    // scripts that destroyed the window on the way.
    if (Gone(viewPtr)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "tableview was destroyed while it was configured", -1));
        return TCL_ERROR;
    }
    // Done before the default style and the filters are configured, so the GCs and the inset exist
    // by then.
    ConfigureTableView(interp, viewPtr);
    if (Kez_ConfigureComponentFromObj(
            interp, tkwin, "default", stylePtr->classPtr->className,
            stylePtr->classPtr->specs, 0, nullptr,
            reinterpret_cast<char *>(stylePtr), 0) != TCL_OK) {
        DestroyNewWindow(interp, viewPtr);
        return TCL_ERROR;
    }
    stylePtr->classPtr->configProc(stylePtr);
    if (Kez_TableView_ConfigureFilter(interp, viewPtr, 0, nullptr, 0) !=
        TCL_OK) {
        DestroyNewWindow(interp, viewPtr);
        return TCL_ERROR;
    }
    Kez_TableView_EventuallyRedraw(viewPtr);
    // Called with the path name as its only argument, after the widget is complete, so the script
    // can already use the widget's command.
    Tcl_Obj *words[2] = {Tcl_NewStringObj("::kez::TableView::Initialize", -1),
                         Tcl_NewStringObj(Tk_PathName(tkwin), -1)};
    Tcl_Obj *cmdObjPtr = Tcl_NewListObj(2, words);
    Tcl_IncrRefCount(cmdObjPtr);
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    if (result != TCL_OK) {
        DestroyNewWindow(interp, viewPtr);
        return TCL_ERROR;
    }
    // The script succeeded but destroyed its window; returning the path of a window that no longer
    // exists would mislead the caller.
    if (Gone(viewPtr)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "tableview was destroyed by its initialisation", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

// The shared options' procedures, set up before any option table is read.
struct SharedOptionsInit {
    SharedOptionsInit()
    {
        kezTableViewIconOption = {IconParse, IconPrint, IconFree, nullptr};
        kezTableViewSortModeOption = {SortModeParse, SortModePrint, nullptr,
                                      nullptr};
    }
} sharedOptionsInit;

} // namespace

// An expression "$name OP number" (OP one of == != < <= > >=) over a
// numeric column can be decided without Tcl once a row has shown that the
// variable reads through the resolver (and is not, say, a procedure's local
// variable).  Empty cells and values Tcl would treat otherwise still go
// through Tcl.
bool Kez_TableView_ParseFastCompare(Kez_Table *table, const char *expr,
                                    TableViewFastCompare *fc)
{
    const char *p = expr;
    while (isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    // The expression must begin with the variable. "5 < $x" is correct for Tcl but is not
    // recognised here. False means "let Tcl do it" and not an error, so giving up is allowed at
    // any point.
    if (*p++ != '$') {
        return false;
    }
    std::string name;
    if (*p == '{') {
        const char *end = strchr(p + 1, '}');
        if (end == nullptr) {
            return false;
        }
        name.assign(p + 1, static_cast<size_t>(end - p - 1));
        p = end + 1;
    } else {
        // Stops at any other character, which then has to start an operator. An array element
        // "$a(1)" or a qualified name "$n::x" fails there and goes to Tcl, where such forms have
        // their full meaning.
        while (isalnum(static_cast<unsigned char>(*p)) || *p == '_') {
            name += *p++;
        }
    }
    if (name.empty()) {
        return false;
    }
    while (isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    // The two-character operators come first: "<" also fits the start of "<=", and the "=" left
    // over would then spoil the number.
    static const char *const ops[] = {"==", "!=", "<=", ">=", "<", ">"};
    // Belongs to ops position by position and gives the case numbers in Kez_TableView_FastTest: 2
    // is less, 3 less or equal, 4 greater, 5 greater or equal.
    static const int codes[] = {0, 1, 3, 5, 2, 4};
    int op = -1;
    for (int i = 0; i < 6; i++) {
        size_t n = strlen(ops[i]);
        if (strncmp(p, ops[i], n) == 0) {
            op = codes[i];
            p += n;
            break;
        }
    }
    if (op < 0) {
        return false;
    }
    // Everything after the operator has to be one number. In "$x > 5 && $y" the rest does not
    // convert, so a longer expression cannot be mistaken for a simple one.
    Tcl_Obj *constObj = Tcl_NewStringObj(p, -1);
    Tcl_IncrRefCount(constObj);
    bool ok = false;
    double d;
    Tcl_WideInt w;
    if (Tcl_GetWideIntFromObj(nullptr, constObj, &w) == TCL_OK) {
        // Up to 2 to the power 53 every integer has an exact double. A larger constant would be
        // rounded in fc->d and could give a wrong answer beside a column of doubles, so it is left
        // to Tcl.
        ok = (w > -(Tcl_WideInt(1) << 53) && w < (Tcl_WideInt(1) << 53));
        fc->isInteger = true;
        fc->w = w;
        fc->d = static_cast<double>(w);
    } else if (Tcl_GetDoubleFromObj(nullptr, constObj, &d) == TCL_OK &&
               d == d) {
        ok = true;
        fc->isInteger = false;
        fc->d = d;
    }
    Tcl_DecrRefCount(constObj);
    if (!ok) {
        return false;
    }
    long index;
    // Reads the name as ColumnVarResolverProc does for a name that starts with a digit, so both
    // arrive at the same column.
    bool numeric = isdigit(static_cast<unsigned char>(name[0])) &&
                   Kez_GetLong(nullptr, name.c_str(), &index) == TCL_OK;
    fc->column = numeric ? kez_table_get_column_by_index(table, index)
                         : kez_table_get_column_by_label(table, name.c_str());
    fc->op = op;
    // Text, boolean and blob columns are left to Tcl. A column that does not exist is refused too,
    // since the name may then be an ordinary variable.
    return fc->column != nullptr &&
           (fc->column->type == TABLE_COLUMN_TYPE_DOUBLE ||
            fc->column->type == TABLE_COLUMN_TYPE_TIME ||
            fc->column->type == TABLE_COLUMN_TYPE_LONG);
}

// The comparison's answer for a non-empty cell, or -1 for "ask Tcl".
int Kez_TableView_FastTest(const TableViewFastCompare &fc,
                           const Kez_TableValue *v)
{
    int c;
    if (fc.column->type == TABLE_COLUMN_TYPE_LONG) {
        long l = v->datum.l;
        if (fc.isInteger) {
            // Both sides are integers and are compared as such, so values beyond the exact range
            // of a double are compared correctly.
            c = (l > fc.w) - (l < fc.w);
        } else {
            // Turning such a large integer into a double may round it to its neighbour and hide a
            // difference, so Tcl is asked instead.
            if (l <= -(1L << 53) || l >= (1L << 53)) {
                return -1;
            }
            double x = static_cast<double>(l);
            c = (x > fc.d) - (x < fc.d);
        }
    } else {
        double x = v->datum.d;
        // A NaN in the cell would come out as equal here, since neither comparison holds.
        if (x != x) {
            return -1;
        }
        c = (x > fc.d) - (x < fc.d);
    }
    // C is -1, 0 or 1 for a cell below, equal to or above the constant. For "$x >= 7" and a cell
    // of 7 it is 0, and the default case answers 1.
    switch (fc.op) {
    case 0: return c == 0;
    case 1: return c != 0;
    case 2: return c < 0;
    case 3: return c <= 0;
    case 4: return c > 0;
    default: return c >= 0;
    }
}

void Kez_TableView_PrepareOptions(TableView *viewPtr)
{
    // One option object serves every view in the process, so the pointer is right only until
    // another view prepares its own. It must be set directly before each pass that may parse an
    // icon, and not once at creation.
    kezTableViewIconOption.clientData = viewPtr;
}

void Kez_TableView_FreeIcon(TableViewIcon *iconPtr)
{
    // Gives back one reference and takes null as nothing to do. Only the last reference goes on to
    // remove the entry and the image.
    if (iconPtr == nullptr || --iconPtr->refCount > 0) {
        return;
    }
    // The entry goes together with the record, so a later request for the same name loads the
    // image afresh and does not find a freed record.
    Kez_DeleteHashEntry(&iconPtr->viewPtr->iconTable, iconPtr->hashPtr);
    if (iconPtr->tkImage != nullptr) {
        Tk_FreeImage(iconPtr->tkImage);
    }
    Kez_Free(iconPtr);
}

// Tells whether a single item may be drawn straight into the window. With a redraw, layout, sync
// or sort pending the stored positions may be out of date, and the coming redraw will show the
// item anyway.
bool Kez_TableView_CanDrawNow(TableView *viewPtr)
{
    return viewPtr->tkwin != nullptr && Tk_IsMapped(viewPtr->tkwin) &&
           !(viewPtr->flags & (TV_REDRAW_PENDING | TV_DONT_UPDATE |
                               TV_GEOMETRY | TV_LAYOUT | TV_SYNC_BITS)) &&
           !(viewPtr->sortFlags & SORT_PENDING);
}

void Kez_TableView_DrawInBand(TableView *viewPtr, int x, int y, int w, int h,
                              int bx1, int by1, int bx2, int by2,
                              Kez_TableView_DrawItemProc *proc, void *item)
{
    // The part of the item that lies inside the band. An item from 90 to 150 in a band starting at
    // 100 leaves 100 to 150 to be drawn; if nothing is left the function returns.
    int vx1 = std::max(x, bx1), vy1 = std::max(y, by1);
    int vx2 = std::min(x + w, bx2), vy2 = std::min(y + h, by2);
    if (vx2 <= vx1 || vy2 <= vy1) {
        return;
    }
    Tk_Window tkwin = viewPtr->tkwin;
    Drawable window = Tk_WindowId(tkwin);
    // An item wholly inside cannot paint over its surroundings, so it is drawn straight into the
    // window without a pixmap.
    if (vx1 == x && vy1 == y && vx2 == x + w && vy2 == y + h) {
        proc(viewPtr, window, item, x, y);
        return;
    }
    // The pixmap starts at the window's origin, as the full redraw's does:
    // a gradient or tile background is placed from the window, and drawn
    // at other coordinates it would show the pixels of another place.
    Pixmap pixmap = Tk_GetPixmap(viewPtr->display, window, vx2, vy2,
                                 Tk_Depth(tkwin));
    proc(viewPtr, pixmap, item, x, y);
    // Copies the visible part only. What the procedure drew outside the band stays in the pixmap
    // and does not touch the titles or the frame.
    XCopyArea(viewPtr->display, pixmap, window, viewPtr->colNormalTitleGC,
              vx1, vy1, static_cast<unsigned>(vx2 - vx1),
              static_cast<unsigned>(vy2 - vy1), vx1, vy1);
    Tk_FreePixmap(viewPtr->display, pixmap);
}

// The shown position of a visible entry, or false when it is not shown.
template <class T>
static bool ShownAt(const std::vector<T *> &visible, long first, long last, T *e)
{
    // The stored position can be out of date after records were dropped from the visible array, so
    // the entry standing there is compared with the one asked for.
    long vi = e->visibleIndex;
    return !(e->flags & ENTRY_DELETED) && vi >= 0 && vi >= first && vi <= last &&
           vi < static_cast<long>(visible.size()) && visible[vi] == e;
}

void Kez_TableView_DisplayRowTitle(TableView *viewPtr, TableViewRow *rowPtr)
{
    if (rowPtr == nullptr || !(viewPtr->flags & TV_ROW_TITLES) ||
        viewPtr->rowTitleWidth < 1 ||
        !ShownAt(*viewPtr->visibleRows, viewPtr->firstRow, viewPtr->lastRow,
                 rowPtr)) {
        return;
    }
    int inset = viewPtr->inset;
    int top = inset + viewPtr->colTitleHeight + viewPtr->filterHeight;
    // The top of the row in the window. It may lie above the band when the row is partly scrolled
    // out, and the band starting at top keeps the title from covering the column titles.
    int y = static_cast<int>(top - viewPtr->yOffset + rowPtr->offset);
    Kez_TableView_DrawInBand(
        viewPtr, inset, y, viewPtr->rowTitleWidth,
        RowTitleFill(viewPtr, rowPtr, y), inset, top,
        Tk_Width(viewPtr->tkwin) - inset, Tk_Height(viewPtr->tkwin) - inset,
        [](TableView *v, Drawable d, void *item, int x, int y) {
            DrawRowTitle(v, d, static_cast<TableViewRow *>(item), x, y);
        },
        rowPtr);
}

// Draws one part of a column, the title or the filter, as given by Y, H and PROC. The caller
// decides whether direct drawing is allowed at the moment; here only the column's being shown is
// tested.
void Kez_TableView_DisplayColumnItem(TableView *viewPtr,
                                     TableViewColumn *colPtr, int y, int h,
                                     Kez_TableView_DrawItemProc *proc)
{
    if (colPtr == nullptr || !(viewPtr->flags & TV_COLUMN_TITLES) || h < 1 ||
        !ShownAt(*viewPtr->visibleColumns, viewPtr->firstColumn,
                 viewPtr->lastColumn, colPtr)) {
        return;
    }
    int inset = viewPtr->inset;
    // The band starts to the right of the row titles, so a column scrolled partly under them is
    // cut there.
    int left = inset + viewPtr->rowTitleWidth;
    int x = static_cast<int>(left - viewPtr->xOffset + colPtr->offset);
    Kez_TableView_DrawInBand(viewPtr, x, y, static_cast<int>(colPtr->size), h,
                             left, inset, Tk_Width(viewPtr->tkwin) - inset,
                             Tk_Height(viewPtr->tkwin) - inset, proc, colPtr);
}

void Kez_TableView_DisplayColumnTitle(TableView *viewPtr,
                                      TableViewColumn *colPtr)
{
    Kez_TableView_DisplayColumnItem(
        viewPtr, colPtr, viewPtr->inset, viewPtr->colTitleHeight,
        [](TableView *v, Drawable d, void *item, int x, int y) {
            DrawColumnTitle(v, static_cast<TableViewColumn *>(item), d, x, y);
        });
}

void Kez_TableView_EventuallyRedraw(TableView *viewPtr)
{
    // Noted even when no call is queued because updates are off or the window is gone. DisplayProc
    // draws only if it finds this flag; the other work it does needs only the idle call.
    viewPtr->flags |= TV_REDRAW;
    // Many requests before the next idle time lead to a single redraw.
    if (viewPtr->tkwin != nullptr &&
        !(viewPtr->flags & (TV_REDRAW_PENDING | TV_DONT_UPDATE))) {
        viewPtr->flags |= TV_REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayProc, viewPtr);
    }
}

int Kez_TableView_IsSelected(TableViewCell *cellPtr)
{
    TableView *viewPtr = cellPtr->viewPtr;
    if (CellsMode(viewPtr)) {
        return InCellRect(viewPtr, cellPtr);
    }
    return (cellPtr->rowPtr->flags & ENTRY_SELECTED) != 0;
}

// Gives the text to show for a cell, from the column's format command if it has one. Null means
// there is nothing to show: the cell is empty and SKIPEMPTY was asked for, or the command deleted
// the cell. A formatted text belongs to the cell and lasts until the next call for it.
const char *Kez_TableView_FormatCell(TableViewCell *cellPtr, bool skipEmpty)
{
    // The text of the last call goes first, so the ways out below that make no new text do not
    // leave an old one behind.
    if (cellPtr->text != nullptr) {
        Kez_Free(cellPtr->text);
        cellPtr->text = nullptr;
    }
    TableView *viewPtr = cellPtr->viewPtr;
    TableViewColumn *colPtr = cellPtr->colPtr;
    TableViewRow *rowPtr = cellPtr->rowPtr;
    if (skipEmpty && (viewPtr->table == nullptr ||
                      !kez_table_value_exists(viewPtr->table, rowPtr->handle,
                                              colPtr->handle))) {
        return nullptr;
    }
    // Without a command, or without the headers whose indices it would be given, the plain value
    // of the cell is shown.
    if (colPtr->formatCmdObjPtr == nullptr || viewPtr->table == nullptr ||
        rowPtr->handle == nullptr || colPtr->handle == nullptr) {
        return Kez_TableView_CellText(cellPtr);
    }
    Tcl_Interp *interp = viewPtr->interp;
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(colPtr->formatCmdObjPtr);
    Tcl_Obj *words[2] = {Tcl_NewWideIntObj(rowPtr->handle->index),
                         Tcl_NewWideIntObj(colPtr->handle->index)};
    Tcl_ListObjReplace(nullptr, cmdObjPtr, INT_MAX, 0, 2, words);
    Tcl_IncrRefCount(cmdObjPtr);
    Tcl_Preserve(cellPtr);
    Tcl_Preserve(viewPtr);
    // Measuring happens inside operations too: their result stays.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    const char *text = nullptr;
    // The command may have deleted its own cell. Its memory is still held, but storing a text in
    // it would serve nobody.
    if (!(cellPtr->flags & ENTRY_DELETED)) {
        int len = 0;
        if (result == TCL_OK) {
            Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &len);
        }
        // No errors can be reported in an interpreter being deleted, so the cell simply gets an
        // empty text.
        if (Tcl_InterpDeleted(interp)) {
            cellPtr->text = Kez_AssertStrdup("");
        } else if (result != TCL_OK || len == 0) {
            if (result == TCL_OK) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "format command of column \"%s\" gave no text",
                    (colPtr->handle && colPtr->handle->label)
                        ? colPtr->handle->label : ""));
            }
            // An error and an empty answer are both reported in the background, and the text
            // becomes empty, so measuring and drawing go on with the other cells.
            Tcl_BackgroundException(interp, TCL_ERROR);
            cellPtr->text = Kez_AssertStrdup("");
        } else {
            // Copied, because the result object is replaced when the saved state is restored
            // below.
            cellPtr->text =
                Kez_AssertStrdup(Tcl_GetString(Tcl_GetObjResult(interp)));
        }
        text = cellPtr->text;
    }
    Tcl_RestoreInterpState(interp, state);
    // The cell first: its pool goes with the view.
    Tcl_Release(cellPtr);
    Tcl_Release(viewPtr);
    return text;
}

// The output is cleared first, since GetRow leaves it alone when it fails; a caller that ignores
// the error then finds null.
int Kez_TableView_GetRow(Tcl_Interp *interp, TableView *viewPtr,
                         Tcl_Obj *objPtr, TableViewRow **rowPtrPtr)
{
    *rowPtrPtr = nullptr;
    return GetRow(interp, viewPtr, objPtr, rowPtrPtr);
}

// Returns 0 when WORD is an index form, even one that names no row, and 1 when it has to be looked
// up elsewhere. The sync before it makes sure that positions and marks are current.
int Kez_TableView_GetRowByIndex(TableView *viewPtr, const char *word,
                                TableViewRow **rowPtrPtr)
{
    SyncWithTable(viewPtr, true);
    return GetRowByIndex(viewPtr, word, rowPtrPtr);
}

int Kez_TableView_GetColumn(Tcl_Interp *interp, TableView *viewPtr,
                            Tcl_Obj *objPtr, TableViewColumn **colPtrPtr)
{
    *colPtrPtr = nullptr;
    return GetColumn(interp, viewPtr, objPtr, colPtrPtr);
}

int Kez_TableView_GetColumnByIndex(TableView *viewPtr, const char *word,
                                   TableViewColumn **colPtrPtr)
{
    SyncWithTable(viewPtr, true);
    return GetColumnByIndex(viewPtr, word, colPtrPtr);
}

int Kez_TableView_GetCell(Tcl_Interp *interp, TableView *viewPtr,
                          Tcl_Obj *objPtr, TableViewCell **cellPtrPtr)
{
    return GetCellFromObj(interp, viewPtr, objPtr, cellPtrPtr);
}

void Kez_TableView_Sync(TableView *viewPtr) { SyncWithTable(viewPtr); }

void Kez_TableView_SyncLookup(TableView *viewPtr)
{
    SyncWithTable(viewPtr, true);
}

void Kez_TableView_UpdateView(TableView *viewPtr) { UpdateView(viewPtr); }

// Without a window there is no size to ask for, so a destroyed view answers 0 and callers need no
// test of their own.
int Kez_TableView_ViewWidth(TableView *viewPtr)
{
    return Gone(viewPtr) ? 0 : ViewWidth(viewPtr);
}

int Kez_TableView_ViewHeight(TableView *viewPtr)
{
    return Gone(viewPtr) ? 0 : ViewHeight(viewPtr);
}

TableViewCell *Kez_TableView_CellOf(TableViewRow *rowPtr,
                                    TableViewColumn *colPtr)
{
    return CellOf(rowPtr, colPtr);
}

// Gives the new row its cells but does not put it into the row array. The caller inserts it where
// it belongs and renumbers the array, as the index is not set here.
TableViewRow *Kez_TableView_NewRow(TableView *viewPtr, Kez_TableRow *row)
{
    TableViewRow *rowPtr = NewRow(viewPtr, row);
    rowPtr->cells.resize(viewPtr->nextSlot, nullptr);
    for (TableViewColumn *colPtr : *viewPtr->columns) {
        NewCell(viewPtr, rowPtr, colPtr);
    }
    // Raised although nothing was deleted: loops over the rows that are interrupted by a script
    // must also learn of additions.
    viewPtr->generation++;
    return rowPtr;
}

// The counterpart for columns: every row gets a cell for it, in a slot of its own. Placing the
// column in the column array and renumbering are the caller's part here too.
TableViewColumn *Kez_TableView_NewColumn(TableView *viewPtr,
                                         Kez_TableColumn *col)
{
    TableViewColumn *colPtr = NewColumn(viewPtr, col);
    for (TableViewRow *rowPtr : *viewPtr->rows) {
        NewCell(viewPtr, rowPtr, colPtr);
    }
    viewPtr->generation++;
    return colPtr;
}

// Takes the rows out of the view at once and frees them, while the table keeps its rows. The list
// must not name a row twice, and the pointers in it are dead afterwards.
void Kez_TableView_RemoveRows(TableView *viewPtr,
                              const std::vector<TableViewRow *> &rows)
{
    RemoveEntries(viewPtr, rows, *viewPtr->rows, *viewPtr->visibleRows,
                  &viewPtr->firstRow, &viewPtr->lastRow,
                  [viewPtr](TableViewRow *rowPtr) {
                      // FreeRow does not touch the map, so the entry is erased here while the
                      // handle can still be read.
                      viewPtr->rowMap->erase(rowPtr->handle);
                      FreeRow(viewPtr, rowPtr);
                  });
}

// Marks the rows as a deletion in the table would and leaves the freeing to the next full sync.
// That avoids compacting the array at every call when rows are dropped in small groups.
void Kez_TableView_DropRows(TableView *viewPtr,
                            const std::vector<TableViewRow *> &rows)
{
    if (rows.empty()) {
        return;
    }
    for (TableViewRow *rowPtr : rows) {
        DeleteRow(viewPtr, rowPtr);
    }
    viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
    Kez_TableView_EventuallyRedraw(viewPtr);
}

void Kez_TableView_RemoveColumns(TableView *viewPtr,
                                 const std::vector<TableViewColumn *> &cols)
{
    RemoveEntries(viewPtr, cols, *viewPtr->columns, *viewPtr->visibleColumns,
                  &viewPtr->firstColumn, &viewPtr->lastColumn,
                  [viewPtr](TableViewColumn *colPtr) {
                      viewPtr->colMap->erase(colPtr->handle);
                      // The order matters: the view's references go first, then the cells, which
                      // read the column's slot, and the record itself last.
                      ForgetColumn(viewPtr, colPtr);
                      DestroyColumnCells(viewPtr, colPtr);
                      FreeColumn(colPtr);
                  });
}

Tcl_Obj *Kez_TableView_CellIndexObj(TableViewCell *cellPtr)
{
    return CellIndexObj(cellPtr);
}

// Runs one of the view's commands with OBJC further words appended, in the global scope. The
// result or error is left in the interpreter for the caller, and the caller must test for a
// destroyed view, as the hold ends with this function.
int Kez_TableView_Invoke(TableView *viewPtr, Tcl_Obj *cmdObjPtr, int objc,
                         Tcl_Obj *const *objv)
{
    Tcl_Interp *interp = viewPtr->interp;
    Tcl_Obj *evalObjPtr = Tcl_DuplicateObj(cmdObjPtr);
    Tcl_IncrRefCount(evalObjPtr);
    for (int i = 0; i < objc; i++) {
        // Fails if the command is not a proper list. The copy is released and nothing has been
        // run.
        if (Tcl_ListObjAppendElement(interp, evalObjPtr, objv[i]) != TCL_OK) {
            Tcl_DecrRefCount(evalObjPtr);
            return TCL_ERROR;
        }
    }
    Hold hold(viewPtr);
    int result = Tcl_EvalObjEx(interp, evalObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(evalObjPtr);
    return result;
}

// Makes the "tableview" command known in the ::kez namespace of the interpreter. The script
// library is not read here but by the first widget, in TableViewCmdProc.
extern "C" int Kez_TableViewCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"tableview", TableViewCmdProc, nullptr,
                               nullptr};
    return Kez_InitCmd(interp, "::kez", &spec);
}
