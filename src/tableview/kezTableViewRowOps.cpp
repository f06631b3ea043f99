// The table view's rows, columns and cells as scripts configure them: their
// option tables, the icons and shared values they hold, and the "row",
// "column" and "cell" families of the instance command with the drags that
// resize rows and columns.
#include <cstring>

#include <algorithm>
#include <string>

#include "kezOp.h"
#include "kezTableView.h"
#include "kezUtil.h"

namespace {

inline bool Gone(const TableView *viewPtr) { return Kez_TableView_Gone(viewPtr); }

// Besides hidden and deleted entries this also rejects disabled ones, which is how ActivateOp,
// InvokeOp and ResizeActivateOp come to ignore a disabled row or column without an error.
inline bool Shown(const TableViewEntry *e)
{
    return !(e->flags & (ENTRY_HIDDEN | ENTRY_DISABLED | ENTRY_DELETED));
}

// Rows, columns and cells all begin with their flags and their view.
struct RecordHead {
    // These two fields must stay first, in this order, in the three record types: the option
    // procedures get a bare char pointer and reach the flags and the view through this prefix.
    unsigned int flags;
    TableView *viewPtr;
};

// Lets an option procedure that serves several record types find the view without knowing which
// type it was handed. The view pointer must therefore be set before the first option is parsed or
// freed.
inline TableView *ViewOf(char *record)
{
    return reinterpret_cast<RecordHead *>(record)->viewPtr;
}

// The type T is not checked against the offset: it must be the type of the field that the option's
// table entry points to. Returning a reference lets callers replace the stored value in place.
template <class T> T &Field(char *record, int offset)
{
    return *reinterpret_cast<T *>(record + offset);
}

// ---------------------------------------------------------------------------
// Custom options of rows, columns, cells and styles
// ---------------------------------------------------------------------------

TableViewCellStyle *FindStyle(Tcl_Interp *interp, TableView *viewPtr,
                              const char *name)
{
    // The result is borrowed: the reference count is not raised here, so StyleParse and
    // SetCellStyle add their own reference before they store it. A null interp makes a miss
    // silent.
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&viewPtr->styleTable, name);
    if (hPtr == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find style \"%s\" in \"%s\"", name,
                Tk_PathName(viewPtr->tkwin)));
        }
        return nullptr;
    }
    return static_cast<TableViewCellStyle *>(Kez_GetHashValue(hPtr));
}

// "-style" of rows and columns: the field holds a reference.
int StyleParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    TableView *viewPtr = ViewOf(record);
    const char *name = Tcl_GetString(objPtr);
    TableViewCellStyle *stylePtr = nullptr;
    // An empty name is a valid setting: it skips the look-up, leaves stylePtr null and so removes
    // the style. An unknown name returns before the field is touched, so the old style stays in
    // force.
    if (name[0] != '\0') {
        stylePtr = FindStyle(interp, viewPtr, name);
        if (stylePtr == nullptr) {
            return TCL_ERROR;
        }
        // The new reference is taken before the old one is given up below, so setting the same
        // style again cannot let its count run out in between.
        stylePtr->refCount++;
    }
    TableViewCellStyle *&field = Field<TableViewCellStyle *>(record, offset);
    Kez_TableView_FreeStyle(field);
    field = stylePtr;
    // The record is marked for new geometry and the view for a new layout, since a style can alter
    // the space the entry needs.
    reinterpret_cast<RecordHead *>(record)->flags |= ENTRY_GEOMETRY;
    viewPtr->flags |= TV_LAYOUT;
    return TCL_OK;
}

// Serves "-style" of cells as well, since cellStyleOption points here and the offset selects the
// field. No style, or a style without a name, prints as the empty string, which the parse
// procedures accept back as no style.
Tcl_Obj *StylePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    TableViewCellStyle *stylePtr = Field<TableViewCellStyle *>(record, offset);
    return Tcl_NewStringObj(
        (stylePtr != nullptr && stylePtr->name != nullptr) ? stylePtr->name
                                                           : "",
        -1);
}

// Clears the field after giving up the reference, so a second release of the same record finds
// null instead of a style it no longer holds.
void StyleFree(ClientData, Display *, char *record, int offset)
{
    Kez_TableView_FreeStyle(Field<TableViewCellStyle *>(record, offset));
    Field<TableViewCellStyle *>(record, offset) = nullptr;
}

Kez_CustomOption styleOption = {StyleParse, StylePrint, StyleFree, nullptr};

// A cell's own style: one reference and an entry in the style's cells,
// whether given by "-style" or by "style apply".
void SetCellStyle(TableViewCell *cellPtr, TableViewCellStyle *stylePtr)
{
    TableViewCellStyle *oldPtr = cellPtr->stylePtr;
    // This return keeps the books right when the style is unchanged: without it the code below
    // would insert the cell into the style's set and then erase it from that same set, leaving a
    // styled cell that the set does not know.
    if (oldPtr == stylePtr) {
        return;
    }
    if (stylePtr != nullptr) {
        stylePtr->refCount++;
        stylePtr->cells->insert(cellPtr);
    }
    cellPtr->stylePtr = stylePtr;
    cellPtr->flags |= ENTRY_GEOMETRY;
    cellPtr->viewPtr->flags |= TV_LAYOUT;
    if (oldPtr != nullptr) {
        // The cell leaves the old style's set before the reference goes, because giving up the
        // last one may destroy the style. The null test covers a style that has no set.
        if (oldPtr->cells != nullptr) {
            oldPtr->cells->erase(cellPtr);
        }
        Kez_TableView_FreeStyle(oldPtr);
    }
}

// Does not write the field through the offset as StyleParse does, but goes through SetCellStyle so
// that the style's set of cells is kept up. An unknown name fails before anything on the cell
// changes.
int CellStyleParse(ClientData, Tcl_Interp *interp, Tk_Window,
                   Tcl_Obj *objPtr, char *record, int, int)
{
    auto *cellPtr = reinterpret_cast<TableViewCell *>(record);
    const char *name = Tcl_GetString(objPtr);
    TableViewCellStyle *stylePtr = nullptr;
    if (name[0] != '\0') {
        stylePtr = FindStyle(interp, cellPtr->viewPtr, name);
        if (stylePtr == nullptr) {
            return TCL_ERROR;
        }
    }
    SetCellStyle(cellPtr, stylePtr);
    return TCL_OK;
}

// Releasing through SetCellStyle takes the cell out of the style's set too. It leaves stylePtr
// null, so a later Kez_TableView_ReleaseCell finds no style to drop.
void CellStyleFree(ClientData, Display *, char *record, int)
{
    SetCellStyle(reinterpret_cast<TableViewCell *>(record), nullptr);
}

Kez_CustomOption cellStyleOption = {CellStyleParse, StylePrint, CellStyleFree,
                                    nullptr};

// "-title": an owned copy; empty means the table's label again.
int TitleParse(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    char *&field = Field<char *>(record, offset);
    Kez_Free(field);
    field = nullptr;
    if (length > 0) {
        // One byte more than the length, so that the copy takes the terminating zero Tcl keeps
        // after the string: "Name" has length 4 and copies 5 bytes.
        field = static_cast<char *>(Kez_AssertMalloc(size_t(length) + 1));
        memcpy(field, string, size_t(length) + 1);
    }
    reinterpret_cast<RecordHead *>(record)->flags |= ENTRY_GEOMETRY;
    ViewOf(record)->flags |= TV_LAYOUT;
    return TCL_OK;
}

// Prints what is displayed, not what is stored: an entry without a title of its own reports the
// label of its header. The client data tells rows (null) from columns (1), because the handle is
// reached through the derived type.
Tcl_Obj *TitlePrint(ClientData clientData, Tcl_Interp *, Tk_Window,
                    char *record, int, int)
{
    auto *e = reinterpret_cast<TableViewEntry *>(record);
    Kez_TableHeader *handle =
        (clientData == nullptr)
            ? static_cast<TableViewRow *>(e)->handle
            : static_cast<TableViewColumn *>(e)->handle;
    return Tcl_NewStringObj(Kez_TableView_Title(e, handle), -1);
}

void TitleFree(ClientData, Display *, char *record, int offset)
{
    Kez_Free(Field<char *>(record, offset));
    Field<char *>(record, offset) = nullptr;
}

Kez_CustomOption rowTitleOption = {TitleParse, TitlePrint, TitleFree,
                                   nullptr};
Kez_CustomOption columnTitleOption = {TitleParse, TitlePrint, TitleFree,
                                      reinterpret_cast<ClientData>(1)};

// "-bindtags": equal strings share one value object.
int SharedParse(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    TableView *viewPtr = ViewOf(record);
    // The string form is the key, so two values with the same text share one entry whatever their
    // internal Tcl types are.
    std::string key = Tcl_GetString(objPtr);
    auto it = viewPtr->sharedValues->find(key);
    Tcl_Obj *valueObjPtr;
    if (it != viewPtr->sharedValues->end()) {
        valueObjPtr = it->second;
    } else {
        // The duplicate starts with no references, and the two increments bring it to 2: one for
        // the table, one for the record's field. Kez_TableView_ReleaseShared relies on that count,
        // which would be blurred if the script's own object were stored.
        valueObjPtr = Tcl_DuplicateObj(objPtr);
        Tcl_IncrRefCount(valueObjPtr);      // The table's.
        (*viewPtr->sharedValues)[key] = valueObjPtr;
    }
    // Taken before the old value is released. When the field already holds this value, its count
    // goes from 2 to 3 and back to 2; in the other order the release would remove the entry and
    // free the very object about to be stored.
    Tcl_IncrRefCount(valueObjPtr);
    Tcl_Obj *&field = Field<Tcl_Obj *>(record, offset);
    Tcl_Obj *oldObjPtr = field;
    field = valueObjPtr;
    if (oldObjPtr != nullptr) {
        Kez_TableView_ReleaseShared(viewPtr, oldObjPtr);
    }
    return TCL_OK;
}

// Hands out the held object itself, not a copy, so a caller that keeps it adds to the count of the
// shared value.
Tcl_Obj *SharedPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    Tcl_Obj *objPtr = Field<Tcl_Obj *>(record, offset);
    return (objPtr != nullptr) ? objPtr : Tcl_NewStringObj("", 0);
}

// Needs the record's view to be still alive, since the table of shared values belongs to the view.
void SharedFree(ClientData, Display *, char *record, int offset)
{
    Tcl_Obj *&field = Field<Tcl_Obj *>(record, offset);
    if (field != nullptr) {
        Kez_TableView_ReleaseShared(ViewOf(record), field);
        field = nullptr;
    }
}

Kez_CustomOption sharedOption = {SharedParse, SharedPrint, SharedFree,
                                 nullptr};

// Words matched by their first letter, then as a prefix.
int MatchWord(const char *string, const char *const *words)
{
    // The first hit wins, so words with a common beginning would depend on their order; the lists
    // used here differ in their first letters. "dis" finds "disabled", while an empty string and
    // "disabledx" give -1.
    size_t len = strlen(string);
    for (int i = 0; words[i] != nullptr && len > 0; i++) {
        if (string[0] == words[i][0] && strncmp(words[i], string, len) == 0) {
            return i;
        }
    }
    return -1;
}

// "-state" of rows and columns.
int StateParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    // The positions matter: the code below tests the index that MatchWord returns, 1 for disabled
    // and 2 for highlighted, so a new word must go after these three.
    static const char *const words[] = {"normal", "disabled", "highlighted",
                                        nullptr};
    const char *string = Tcl_GetString(objPtr);
    int which = MatchWord(string, words);
    if (which < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid state \"%s\"",
                                               string));
        return TCL_ERROR;
    }
    // The state shares this word with the hidden, deleted and other bits, so just its two bits are
    // cleared before at most one of them is set. Going from highlighted to disabled clears
    // ENTRY_HIGHLIGHT and sets ENTRY_DISABLED; normal leaves both clear.
    unsigned int &flags = Field<unsigned int>(record, offset);
    flags &= ~(ENTRY_DISABLED | ENTRY_HIGHLIGHT);
    flags |= (which == 1) ? ENTRY_DISABLED : (which == 2) ? ENTRY_HIGHLIGHT : 0;
    return TCL_OK;
}

Tcl_Obj *StatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    unsigned int flags = Field<unsigned int>(record, offset);
    return Tcl_NewStringObj((flags & ENTRY_DISABLED)    ? "disabled"
                            : (flags & ENTRY_HIGHLIGHT) ? "highlighted"
                                                        : "normal",
                            -1);
}

Kez_CustomOption stateOption = {StateParse, StatePrint, nullptr, nullptr};

// "-state" of cells: "posted" also makes the cell the view's posted cell.
int CellStateParse(ClientData, Tcl_Interp *interp, Tk_Window,
                   Tcl_Obj *objPtr, char *record, int, int)
{
    static const char *const words[] = {"normal", "disabled", "highlighted",
                                        "posted", nullptr};
    auto *cellPtr = reinterpret_cast<TableViewCell *>(record);
    const char *string = Tcl_GetString(objPtr);
    int which = MatchWord(string, words);
    if (which < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown state \"%s\": should be disabled, posted, or normal.",
            string));
        return TCL_ERROR;
    }
    TableView *viewPtr = cellPtr->viewPtr;
    // The three state bits exclude one another, so they are cleared together before the switch
    // sets at most one. The flags are reached through the cell type, which is why the offset
    // argument is unused.
    unsigned int bits = ENTRY_DISABLED | ENTRY_HIGHLIGHT | CELL_POSTED;
    cellPtr->flags &= ~bits;
    switch (which) {
    case 0:
        // Going back to normal also ends the posting when this is the view's posted cell; the test
        // keeps a posting that belongs to another cell.
        if (viewPtr->postedPtr == cellPtr) {
            viewPtr->postedPtr = nullptr;
        }
        break;
    case 1:
        cellPtr->flags |= ENTRY_DISABLED;
        break;
    case 2:
        cellPtr->flags |= ENTRY_HIGHLIGHT;
        break;
    default:
        cellPtr->flags |= CELL_POSTED;
        viewPtr->postedPtr = cellPtr;
        break;
    }
    return TCL_OK;
}

Tcl_Obj *CellStatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int, int)
{
    unsigned int flags = reinterpret_cast<TableViewCell *>(record)->flags;
    return Tcl_NewStringObj((flags & ENTRY_DISABLED)    ? "disabled"
                            : (flags & CELL_POSTED)     ? "posted"
                            : (flags & ENTRY_HIGHLIGHT) ? "highlighted"
                                                        : "normal",
                            -1);
}

Kez_CustomOption cellStateOption = {CellStateParse, CellStatePrint, nullptr,
                                    nullptr};

// An option with this flag keeps the value the record already holds when nothing supplies one, so
// its real starting value comes from Kez_TableView_InitEntry or from the fresh record and not from
// the default text in the tables.
#define DSD KEZ_OPT_F_DONT_SET_DEFAULT
#define NUL KEZ_OPT_F_NULL_OK
// Row options live in the common part of the record, which is the record
// the option engine is handed.  The column record extends that part, so
// its offsets are measured on an instance.
#define ROFF(f) static_cast<int>(offsetof(TableViewEntry, f))

// Serves for measuring alone: ColumnOffset takes addresses inside it. It is defined ahead of
// columnSpecs, whose offsets are computed from it.
TableViewColumn columnProbe;

// The distance in bytes from the start of the instance to the member. This covers members
// inherited from the common part too; offsetof is not guaranteed by the standard for a type whose
// data is spread over a base and a derived class.
template <class M> int ColumnOffset(M TableViewColumn::*member)
{
    return static_cast<int>(
        reinterpret_cast<const char *>(&(columnProbe.*member)) -
        reinterpret_cast<const char *>(&columnProbe));
}

// The cast is needed for inherited members: &TableViewColumn::flags has the type of a pointer to a
// member of the base, from which the template could not deduce ColumnOffset's parameter.
#define COFF(f)                                                               \
    ColumnOffset(static_cast<decltype(TableViewColumn::f) TableViewColumn::*>( \
        &TableViewColumn::f))

// "-hide" and "-show" set the one ENTRY_HIDDEN bit, the second inverted, just as "-edit" is the
// inverse of ENTRY_NO_EDIT. Whichever of the pair is parsed last decides.
Kez_ConfigSpec rowSpecs[] = {
    {KEZ_OPT_RELIEF, "-activetitlerelief", "activeTitleRelief",
     "TitleRelief", "raised", ROFF(activeTitleRelief), DSD, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-bindtags", "bindTags", "BindTags", "all",
     ROFF(bindTagsObjPtr), NUL, &sharedOption},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr,
     ROFF(cmdObjPtr), DSD | NUL, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-edit", "edit", "Edit", "yes", ROFF(flags),
     DSD, KEZ_OPT_MASK(ENTRY_NO_EDIT)},
    {KEZ_OPT_CUSTOM, "-height", "height", "Height", "0", ROFF(reqSize), DSD,
     &kezLimitsOption},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", ROFF(flags), DSD,
     KEZ_OPT_MASK(ENTRY_HIDDEN)},
    {KEZ_OPT_CUSTOM, "-icon", "icon", "icon", nullptr, ROFF(iconPtr), DSD | NUL,
     &kezTableViewIconOption},
    {KEZ_OPT_PIXELS_NNEG, "-ruleheight", "ruleHeight", "RuleHeight", "0",
     ROFF(ruleSize), DSD, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-show", "show", "Show", "yes", ROFF(flags),
     DSD, KEZ_OPT_MASK(ENTRY_HIDDEN)},
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", ROFF(flags), DSD,
     &stateOption},
    {KEZ_OPT_CUSTOM, "-style", "style", "Style", nullptr, ROFF(stylePtr),
     NUL, &styleOption},
    {KEZ_OPT_CUSTOM, "-title", "title", "Title", nullptr, ROFF(title),
     DSD | NUL, &rowTitleOption},
    {KEZ_OPT_JUSTIFY, "-titlejustify", "titleJustify", "TitleJustify",
     "center", ROFF(titleJustify), DSD, nullptr},
    {KEZ_OPT_RELIEF, "-titlerelief", "titleRelief", "TitleRelief", "raised",
     ROFF(titleRelief), DSD, nullptr},
    {KEZ_OPT_DOUBLE, "-weight", "weight", "Weight", "1.0", ROFF(weight), DSD,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The fields reqSize and ruleSize mean width here, where the row table uses them for height.
// Offsets come from COFF, so these entries need a pointer to a whole TableViewColumn. "-state",
// "-style" and "-bindtags" use the same procedures as rows, while "-title" has client data of its
// own.
Kez_ConfigSpec columnSpecs[] = {
    {KEZ_OPT_RELIEF, "-activetitlerelief", "activeTitleRelief",
     "TitleRelief", "raised", COFF(activeTitleRelief), DSD, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-bindtags", "bindTags", "BindTags", "all",
     COFF(bindTagsObjPtr), NUL, &sharedOption},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr,
     COFF(cmdObjPtr), DSD | NUL, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-edit", "edit", "Edit", "yes", COFF(flags),
     DSD, KEZ_OPT_MASK(ENTRY_NO_EDIT)},
    {KEZ_OPT_OBJ, "-filterdata", "filterData", "FilterData", nullptr,
     COFF(filterDataObjPtr), NUL, nullptr},
    {KEZ_OPT_FONT, "-filterfont", "filterFont", "FilterFont",
     "{Sans Serif} 10", COFF(filterFont), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-filtericon", "filterIcon", "FilterIcon", nullptr,
     COFF(filterIconPtr), DSD | NUL, &kezTableViewIconOption},
    {KEZ_OPT_OBJ, "-filtermenu", "filterMenu", "FilterMenu", nullptr,
     COFF(filterMenuObjPtr), NUL, nullptr},
    {KEZ_OPT_STRING, "-filtertext", "filterText", "FilterText", "",
     COFF(filterText), NUL, nullptr},
    {KEZ_OPT_OBJ, "-formatcommand", "formatCommand", "FormatCommand",
     nullptr, COFF(formatCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", COFF(flags), DSD,
     KEZ_OPT_MASK(ENTRY_HIDDEN)},
    {KEZ_OPT_BITMASK, "-filterhighlight", "filterhighliht",
     "FilterHighlight", "0", COFF(flags), DSD,
     KEZ_OPT_MASK(COLUMN_FILTER_HIGHLIGHT)},
    {KEZ_OPT_CUSTOM, "-icon", "icon", "icon", nullptr, COFF(iconPtr), DSD | NUL,
     &kezTableViewIconOption},
    {KEZ_OPT_BITMASK_INVERT, "-show", "show", "Show", "yes", COFF(flags),
     DSD, KEZ_OPT_MASK(ENTRY_HIDDEN)},
    {KEZ_OPT_PIXELS_NNEG, "-rulewidth", "ruleWidth", "RuleWidth", "0",
     COFF(ruleSize), DSD, nullptr},
    {KEZ_OPT_OBJ, "-sortcommand", "sortCommand", "SortCommand", nullptr,
     COFF(sortCmdObjPtr), DSD | NUL, nullptr},
    {KEZ_OPT_CUSTOM, "-sortmode", "sortMode", "SortMode", "auto",
     COFF(sortMode), 0, &kezTableViewSortModeOption},
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", COFF(flags), DSD,
     &stateOption},
    {KEZ_OPT_CUSTOM, "-style", "style", "Style", nullptr, COFF(stylePtr),
     NUL, &styleOption},
    {KEZ_OPT_CUSTOM, "-title", "title", "Title", nullptr, COFF(title),
     DSD | NUL, &columnTitleOption},
    {KEZ_OPT_JUSTIFY, "-titlejustify", "titleJustify", "TitleJustify",
     "center", COFF(titleJustify), DSD, nullptr},
    {KEZ_OPT_RELIEF, "-titlerelief", "titleRelief", "TitleRelief", "raised",
     COFF(titleRelief), DSD, nullptr},
    {KEZ_OPT_DOUBLE, "-weight", "weight", "Weight", "1.0", COFF(weight), DSD,
     nullptr},
    {KEZ_OPT_CUSTOM, "-width", "width", "Width", "0", COFF(reqSize), DSD,
     &kezLimitsOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#define CELLOFF(f) static_cast<int>(offsetof(TableViewCell, f))

// The procedures of "-state" go straight to the cell's flags and ignore the offset. For "-style"
// the offset matters to StylePrint alone, since parsing and freeing go through SetCellStyle.
Kez_ConfigSpec cellSpecs[] = {
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", CELLOFF(flags),
     DSD, &cellStateOption},
    {KEZ_OPT_CUSTOM, "-style", "style", "Style", nullptr, CELLOFF(stylePtr),
     NUL, &cellStyleOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The offsets in rowSpecs are measured from the start of TableViewEntry, so the row is converted
// to that part before its type is dropped. The column overload keeps the column's own address,
// which is where COFF measures from.
inline char *Rec(TableViewRow *rowPtr)
{
    return reinterpret_cast<char *>(static_cast<TableViewEntry *>(rowPtr));
}
inline char *Rec(TableViewColumn *colPtr)
{
    return reinterpret_cast<char *>(colPtr);
}
inline char *Rec(TableViewCell *cellPtr)
{
    return reinterpret_cast<char *>(cellPtr);
}
inline char *Rec(TableViewEntry *e) { return reinterpret_cast<char *>(e); }

// ---------------------------------------------------------------------------
// Shared helpers of the families
// ---------------------------------------------------------------------------

int NoView(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("no data table to view.", -1));
    return TCL_ERROR;
}

int NoTable(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("no datatable configured.", -1));
    return TCL_ERROR;
}

// The distinct rows (or columns) that several words name, in first-seen
// order: index words, single headers, then the table's ranges and tags.
template <class T, class H>
int IterateObjv(Tcl_Interp *interp, TableView *viewPtr, int objc,
                Tcl_Obj *const *objv, std::vector<T *> *out,
                int (*byIndex)(TableView *, const char *, T **),
                H *(*getOne)(Tcl_Interp *, Kez_Table *, Tcl_Obj *),
                int (*iterate)(Tcl_Interp *, Kez_Table *, Tcl_Obj *,
                               Kez_TableIterator *),
                H *(*firstTagged)(Kez_TableIterator *),
                H *(*nextTagged)(Kez_TableIterator *),
                std::unordered_map<H *, T *> *map)
{
    // Done before the words are resolved, because the index words and the map below answer from
    // the view's own records.
    Kez_TableView_SyncLookup(viewPtr);
    // The set filters duplicates while the vector keeps the order: words naming rows 3, 1 and 3
    // again give 3, 1.
    std::unordered_set<T *> seen;
    auto add = [&](T *recPtr) {
        if (recPtr != nullptr && seen.insert(recPtr).second) {
            out->push_back(recPtr);
        }
    };
    for (int i = 0; i < objc; i++) {
        T *recPtr = nullptr;
        // An index word that names nothing does not end the search here: it goes on to the table
        // like an ordinary word. GetColumns treats such a word differently.
        if (byIndex(viewPtr, Tcl_GetString(objv[i]), &recPtr) == 0 &&
            recPtr != nullptr) {
            add(recPtr);
            continue;
        }
        if (viewPtr->table == nullptr) {
            return NoTable(interp);
        }
        // Asked with a null interp because a miss is not yet an error: the same word may still be
        // a range or a tag. A header that the table has but the view does not goes on to the
        // iterator as well.
        H *h = getOne(nullptr, viewPtr->table, objv[i]);
        if (h != nullptr) {
            auto it = map->find(h);
            if (it != map->end()) {
                add(it->second);
                continue;
            }
        }
        Kez_TableIterator iter;
        // This is the last attempt, so it gets the interp and its message is the one the script
        // sees. On failure the vector may already hold records of earlier words, and the caller
        // must not use it.
        if (iterate(interp, viewPtr->table, objv[i], &iter) != TCL_OK) {
            return TCL_ERROR;
        }
        for (H *t = firstTagged(&iter); t != nullptr; t = nextTagged(&iter)) {
            // Headers without a record in the view are passed over silently, so a tag that covers
            // none of the view's records yields success and adds nothing.
            auto it = map->find(t);
            if (it != map->end()) {
                add(it->second);
            }
        }
    }
    return TCL_OK;
}

int IterateRowsObjv(Tcl_Interp *interp, TableView *viewPtr, int objc,
                    Tcl_Obj *const *objv, std::vector<TableViewRow *> *out)
{
    return IterateObjv(interp, viewPtr, objc, objv, out,
                       Kez_TableView_GetRowByIndex, kez_table_get_row,
                       kez_table_iterate_rows, kez_table_first_tagged_row,
                       kez_table_next_tagged_row, viewPtr->rowMap);
}

int IterateColumnsObjv(Tcl_Interp *interp, TableView *viewPtr, int objc,
                       Tcl_Obj *const *objv,
                       std::vector<TableViewColumn *> *out)
{
    return IterateObjv(interp, viewPtr, objc, objv, out,
                       Kez_TableView_GetColumnByIndex, kez_table_get_column,
                       kez_table_iterate_columns,
                       kez_table_first_tagged_column,
                       kez_table_next_tagged_column, viewPtr->colMap);
}

// Rows and columns end their view positions at the last row or column;
// "end" and anything past the count mean after the last.
long Position(long pos, size_t count)
{
    // The result is an insertion point from 0 to count inclusive, so it can be added to begin()
    // directly. With 5 rows, 2 stays 2, while -1 and 9 both become 5, which appends.
    return (pos < 0 || pos > static_cast<long>(count))
               ? static_cast<long>(count)
               : pos;
}

// The first visible entry whose end passes WORLD, else the last one.
template <class T>
T *Nearest(const std::vector<T *> &v, long world)
{
    // The vector must not be empty, since back() has nothing to give then. The end of an entry
    // belongs to the next one: with entries from 0 to 20 and 20 to 50, world 20 finds the second,
    // a negative value the first and 70 the last.
    for (T *e : v) {
        if (e->offset + e->size > world) {
            return e;
        }
    }
    return v.back();
}

// The new column width for a drag from width W to N.
int ClampWidth(int n, const Kez_Limits &l)
{
    // Limits of 0 or less do not bind. The maximum is applied after the minimum and wins if the
    // two cross; the floor of 4 comes last and beats both. With min 10 and max 50, 3 becomes 10
    // and 80 becomes 50, while a max of 2 alone ends as 4.
    if (l.min > 0 && n < l.min) {
        n = l.min;
    }
    if (l.max > 0 && n > l.max) {
        n = l.max;
    }
    if (n <= 3) {
        n = 4;
    }
    return n;
}

// The row resize delta for a drag of D pixels from height H: the height
// is limited as a column's width is.
int ClampDelta(int h, int d, const Kez_Limits &l)
{
    // With height 20, a drag of -30 and no limits the wanted height is -10, the floor makes it 4,
    // and the delta returned is -16.
    return ClampWidth(h + d, l) - h;
}

Tcl_Obj *IndexObj(Kez_TableHeader *h)
{
    // The index is that of the table's header, not the record's place in the view, so ColumnMoveOp
    // does not change it. A null header, meaning no row or column, gives -1.
    return Tcl_NewWideIntObj((h != nullptr) ? h->index : -1);
}

void DefineCursor(TableView *viewPtr, Tk_Cursor cursor)
{
    // A null cursor leaves the window's cursor as it is, and a view that is gone is skipped
    // because its window can no longer be used.
    if (cursor != nullptr && !Gone(viewPtr)) {
        Tk_DefineCursor(viewPtr->tkwin, cursor);
    }
}

void UndefineCursor(TableView *viewPtr)
{
    if (!Gone(viewPtr)) {
        // Goes back to the view's own cursor when it has one; otherwise Tk_UndefineCursor makes
        // the window use its parent's cursor.
        if (viewPtr->cursor != nullptr) {
            Tk_DefineCursor(viewPtr->tkwin, viewPtr->cursor);
        } else {
            Tk_UndefineCursor(viewPtr->tkwin);
        }
    }
}

// ---------------------------------------------------------------------------
// Row operations
// ---------------------------------------------------------------------------

template <class T>
int NamesOf(Tcl_Interp *interp, TableView *viewPtr, std::vector<T *> &all)
{
    Kez_TableView_Sync(viewPtr);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (T *e : all) {
        // Records marked deleted may still stand in the vector and are skipped. An entry without a
        // label adds an empty string, so the list keeps one element for each remaining entry, in
        // view order.
        if (!(e->flags & ENTRY_DELETED)) {
            const char *label = e->handle->label;
            Tcl_ListObjAppendElement(interp, listObj,
                Tcl_NewStringObj((label != nullptr) ? label : "", -1));
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Operations of both families: objv[1] says "row" or "column"
// ---------------------------------------------------------------------------

inline bool IsColumn(Tcl_Obj *const *objv)
{
    // One letter is enough, because the operations that ask this are reached through the row and
    // column tables alone, where the word is some form of "row" or "column".
    return Tcl_GetString(objv[1])[0] == 'c';
}

// The row or column a word names (maybe none), with the messages of the
// index forms.  A null INTERP makes it quiet: TCL_OK with none for an index
// word naming nothing, TCL_ERROR with none for a word naming no row or
// column the view shows.
int GetEntry(Tcl_Interp *interp, TableView *viewPtr, Tcl_Obj *objPtr,
             bool isColumn, TableViewEntry **entryPtrPtr)
{
    int result;
    if (isColumn) {
        // The look-up needs the address of a pointer of the exact derived type, so each branch has
        // its own variable and converts it to the common base afterwards. A caller that wants the
        // derived type back must cast by the same isColumn.
        TableViewColumn *colPtr;
        result = Kez_TableView_GetColumn(interp, viewPtr, objPtr, &colPtr);
        *entryPtrPtr = colPtr;
    } else {
        TableViewRow *rowPtr;
        result = Kez_TableView_GetRow(interp, viewPtr, objPtr, &rowPtr);
        *entryPtrPtr = rowPtr;
    }
    return result;
}

// The flag has to match the record's real type: the cast is unchecked and would otherwise read the
// handle through the wrong class.
inline Kez_TableHeader *HandleOf(TableViewEntry *e, bool isColumn)
{
    return isColumn ? static_cast<TableViewColumn *>(e)->handle
                    : static_cast<TableViewRow *>(e)->handle;
}

inline Kez_ConfigSpec *SpecsOf(bool isColumn)
{
    return isColumn ? columnSpecs : rowSpecs;
}

inline unsigned int TitlesOf(bool isColumn)
{
    return isColumn ? TV_COLUMN_TITLES : TV_ROW_TITLES;
}

// The titles that changed state, at once unless a redraw comes anyway.
void RedrawTitles(TableView *viewPtr, bool isColumn, TableViewEntry *oldPtr,
                  TableViewEntry *newPtr)
{
    // When drawing at once is not possible, the scheduled redraw shows the new state, because
    // ActivateOp and DeactivateOp change the active pointer before they call this. Otherwise just
    // the one or two titles concerned are drawn.
    if (!Kez_TableView_CanDrawNow(viewPtr)) {
        Kez_TableView_EventuallyRedraw(viewPtr);
        return;
    }
    if (oldPtr == newPtr) {
        oldPtr = nullptr;           // Drawn once.
    }
    // Either pointer may be null here, and static_cast keeps it null when it is passed on.
    for (TableViewEntry *e : {oldPtr, newPtr}) {
        if (isColumn) {
            Kez_TableView_DisplayColumnTitle(viewPtr,
                                             static_cast<TableViewColumn *>(e));
        } else {
            Kez_TableView_DisplayRowTitle(viewPtr,
                                          static_cast<TableViewRow *>(e));
        }
    }
}

int ActivateOp(TableView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    bool isColumn = IsColumn(objv);
    TableViewEntry *e;
    if (GetEntry(interp, viewPtr, objv[3], isColumn, &e) != TCL_OK) {
        return TCL_ERROR;
    }
    // Without titles on display, or for a hidden, disabled or deleted entry, the request succeeds
    // and changes nothing, so the title that was active before stays active.
    if (e != nullptr && (viewPtr->flags & TitlesOf(isColumn)) && Shown(e)) {
        TableViewEntry *oldPtr;
        if (isColumn) {
            oldPtr = viewPtr->activeColumnPtr;
            viewPtr->activeColumnPtr = static_cast<TableViewColumn *>(e);
        } else {
            oldPtr = viewPtr->activeRowPtr;
            viewPtr->activeRowPtr = static_cast<TableViewRow *>(e);
        }
        RedrawTitles(viewPtr, isColumn, oldPtr, e);
    }
    return TCL_OK;
}

int DeactivateOp(TableView *viewPtr, Tcl_Interp *, int, Tcl_Obj *const *objv)
{
    if (IsColumn(objv)) {
        if (viewPtr->flags & TV_COLUMN_TITLES) {
            TableViewEntry *oldPtr = viewPtr->activeColumnPtr;
            // Cleared before the redraw, so that the title is drawn as one that is no longer
            // active.
            viewPtr->activeColumnPtr = nullptr;
            RedrawTitles(viewPtr, true, oldPtr, nullptr);
        }
    } else if (viewPtr->flags & (TV_ROW_TITLES | TV_COLUMN_TITLES)) {
        TableViewEntry *oldPtr = viewPtr->activeRowPtr;
        viewPtr->activeRowPtr = nullptr;
        RedrawTitles(viewPtr, false, oldPtr, nullptr);
    }
    return TCL_OK;
}

int CgetOp(TableView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    bool isColumn = IsColumn(objv);
    TableViewEntry *e;
    if (GetEntry(interp, viewPtr, objv[3], isColumn, &e) != TCL_OK) {
        return TCL_ERROR;
    }
    // An index word that names nothing gives an empty result here, not an error.
    if (e == nullptr) {
        return TCL_OK;
    }
    // The uses of the option tables in these operations are preceded by this call with the view in
    // question; a new operation has to keep that order.
    Kez_TableView_PrepareOptions(viewPtr);
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, SpecsOf(isColumn),
                                     Rec(e), objv[4], 0);
}

int DeleteOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (IsColumn(objv)) {
        std::vector<TableViewColumn *> cols;
        // The words are resolved to records in full before anything is removed, so one bad word
        // leaves the view unchanged, and a removal cannot upset the look-up of the words after it.
        if (IterateColumnsObjv(interp, viewPtr, objc - 3, objv + 3, &cols) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        Kez_TableView_RemoveColumns(viewPtr, cols);
        return TCL_OK;
    }
    std::vector<TableViewRow *> rows;
    if (IterateRowsObjv(interp, viewPtr, objc - 3, objv + 3, &rows) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TableView_DropRows(viewPtr, rows);
    return TCL_OK;
}

// 1 when the word names a row or column of the view; never an error.
int ExistsOp(TableView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    TableViewEntry *e;
    // The return code can be dropped: e is null both for an index word naming nothing and for an
    // unknown word, and that alone decides the answer.
    GetEntry(nullptr, viewPtr, objv[3], IsColumn(objv), &e);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(e != nullptr));
    return TCL_OK;
}

int IndexOp(TableView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    bool isColumn = IsColumn(objv);
    TableViewEntry *e;
    if (GetEntry(interp, viewPtr, objv[3], isColumn, &e) != TCL_OK) {
        return TCL_ERROR;
    }
    // An index word that names nothing gives -1, while an unknown word has already returned an
    // error above.
    Tcl_SetObjResult(interp, IndexObj(e ? HandleOf(e, isColumn) : nullptr));
    return TCL_OK;
}

// Adds the view's record of a table row or column that it does not show.
int InsertOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    bool isColumn = IsColumn(objv);
    if (viewPtr->table == nullptr) {
        return NoView(interp);
    }
    // Comes first so that the test for an existing record below works on maps that match the
    // table.
    Kez_TableView_Sync(viewPtr);
    Kez_TableHeader *h =
        isColumn ? kez_table_get_column(interp, viewPtr->table, objv[3])
                 : kez_table_get_row(interp, viewPtr->table, objv[3]);
    if (h == nullptr) {
        return TCL_ERROR;
    }
    long pos;
    // The position is parsed before the record is made, so a bad position leaves nothing to undo.
    if (Kez_GetPositionFromObj(interp, objv[4], &pos) != TCL_OK) {
        return TCL_ERROR;
    }
    // The maps are keyed by header, so this finds an existing record whether the script gave an
    // index, a label or some other word for it.
    bool shown = isColumn ? viewPtr->colMap->count(h) > 0
                          : viewPtr->rowMap->count(h) > 0;
    if (shown) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "a %s \"%s\" already exists in \"%s\"", isColumn ? "column" : "row",
            Tcl_GetString(objv[3]), Tk_PathName(viewPtr->tkwin)));
        return TCL_ERROR;
    }
    TableViewEntry *e;
    if (isColumn) {
        e = Kez_TableView_NewColumn(viewPtr, h);
    } else {
        e = Kez_TableView_NewRow(viewPtr, h);
    }
    // The record has to exist before its options can be parsed, because the option engine writes
    // straight into it. That is why a bad option is undone by removing the record again.
    Kez_TableView_PrepareOptions(viewPtr);
    if (Kez_ConfigureComponentFromObj(
            interp, viewPtr->tkwin, (h->label != nullptr) ? h->label : "",
            isColumn ? "Column" : "Row", SpecsOf(isColumn), objc - 5,
            objv + 5, Rec(e), 0) != TCL_OK) {
        if (isColumn) {
            Kez_TableView_RemoveColumns(viewPtr,
                                        {static_cast<TableViewColumn *>(e)});
        } else {
            Kez_TableView_RemoveRows(viewPtr, {static_cast<TableViewRow *>(e)});
        }
        return TCL_ERROR;
    }
    if (isColumn) {
        auto &v = *viewPtr->columns;
        // The record takes its place in the view's order only now, with its options accepted.
        // Renumbering then brings the index of the records shifted by the insertion back in line
        // with their places.
        v.insert(v.begin() + Position(pos, v.size()),
                 static_cast<TableViewColumn *>(e));
        Kez_TableView_Renumber(v);
    } else {
        auto &v = *viewPtr->rows;
        v.insert(v.begin() + Position(pos, v.size()),
                 static_cast<TableViewRow *>(e));
        Kez_TableView_Renumber(v);
    }
    viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// Runs the entry's "-command", else the view's: rows get their index,
// columns the path name and their index.
int InvokeOp(TableView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    bool isColumn = IsColumn(objv);
    TableViewEntry *e;
    if (GetEntry(interp, viewPtr, objv[3], isColumn, &e) != TCL_OK) {
        return TCL_ERROR;
    }
    // Needs the titles of that side to be on display and the entry itself to be shown; otherwise
    // nothing runs and the call still succeeds.
    if (e == nullptr || !(viewPtr->flags & TitlesOf(isColumn)) || !Shown(e)) {
        return TCL_OK;
    }
    Tcl_Obj *cmdObjPtr = e->cmdObjPtr;
    if (cmdObjPtr == nullptr) {
        cmdObjPtr = isColumn ? viewPtr->colCmdObjPtr : viewPtr->rowCmdObjPtr;
    }
    if (cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *words[2] = {Tcl_NewStringObj(Tk_PathName(viewPtr->tkwin), -1),
                         IndexObj(HandleOf(e, isColumn))};
    return isColumn ? Kez_TableView_Invoke(viewPtr, cmdObjPtr, 2, words)
                    : Kez_TableView_Invoke(viewPtr, cmdObjPtr, 1, words + 1);
}

int NamesOp(TableView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return IsColumn(objv) ? NamesOf(interp, viewPtr, *viewPtr->columns)
                          : NamesOf(interp, viewPtr, *viewPtr->rows);
}

// The row nearest a window y, or the column nearest a window x.
int NearestOp(TableView *viewPtr, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    bool isColumn = IsColumn(objv);
    int pos;
    if (Tk_GetPixelsFromObj(interp, viewPtr->tkwin, objv[3], &pos) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // Brings offsets and the visible lists up to date first, because a pending layout would make
    // the answer refer to old positions.
    Kez_TableView_UpdateView(viewPtr);
    Kez_TableHeader *h = nullptr;
    if (isColumn) {
        auto &v = *viewPtr->visibleColumns;
        if (!v.empty()) {
            // From window to world, the scroll offset is added and the border and the row titles
            // are taken off: x 150 with offset 200, inset 2 and titles 48 wide is world 300. A
            // point left of the titles' width gives the first column on screen, and the clamp
            // covers a negative firstColumn.
            TableViewColumn *colPtr =
                (pos < viewPtr->rowTitleWidth)
                    ? v[std::max(0L, viewPtr->firstColumn)]
                    : Nearest(v, long(pos) + viewPtr->xOffset -
                                     viewPtr->inset - viewPtr->rowTitleWidth);
            h = colPtr->handle;
        }
    } else {
        auto &v = *viewPtr->visibleRows;
        // Rows start below both the column titles and the filters, so both heights come off the y,
        // and a point in that band gives the first row on screen. With no visible row h stays null
        // and the result is -1.
        int top = viewPtr->colTitleHeight + viewPtr->filterHeight;
        if (!v.empty()) {
            TableViewRow *rowPtr =
                (pos < top) ? v[std::max(0L, viewPtr->firstRow)]
                            : Nearest(v, long(pos) + viewPtr->yOffset -
                                             viewPtr->inset - top);
            h = rowPtr->handle;
        }
    }
    Tcl_SetObjResult(interp, IndexObj(h));
    return TCL_OK;
}

int ResizeActivateOp(TableView *viewPtr, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    bool isColumn = IsColumn(objv);
    TableViewEntry *e;
    // The word is objv[4], one further than in the plain operations, because "resize activate"
    // takes up two words. This sets only the cursor and the view's resize pointer; the drag
    // operations then work on the entry it points to.
    if (GetEntry(interp, viewPtr, objv[4], isColumn, &e) != TCL_OK) {
        return TCL_ERROR;
    }
    if (e == nullptr || !Shown(e)) {
        return TCL_OK;
    }
    if (isColumn) {
        viewPtr->resizeColumnPtr = static_cast<TableViewColumn *>(e);
        DefineCursor(viewPtr, viewPtr->colResizeCursor);
    } else {
        viewPtr->resizeRowPtr = static_cast<TableViewRow *>(e);
        DefineCursor(viewPtr, viewPtr->rowResizeCursor);
    }
    return TCL_OK;
}

int ResizeDeactivateOp(TableView *viewPtr, Tcl_Interp *, int,
                       Tcl_Obj *const *objv)
{
    // The cursor is put back even if no resize was active. Anchor and mark keep their values, but
    // with the pointer null the drag operations no longer compute a size from them.
    UndefineCursor(viewPtr);
    if (IsColumn(objv)) {
        viewPtr->resizeColumnPtr = nullptr;
    } else {
        viewPtr->resizeRowPtr = nullptr;
    }
    return TCL_OK;
}

int RowConfigureOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    TableViewRow *rowPtr;
    if (Kez_TableView_GetRow(interp, viewPtr, objv[3], &rowPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (rowPtr == nullptr) {
        return TCL_OK;
    }
    // Four words ask about the row's options as a whole and five about a single one; a value is
    // set only from six words on.
    if (objc <= 5) {
        Kez_TableView_PrepareOptions(viewPtr);
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, rowSpecs,
                                        Rec(rowPtr),
                                        (objc == 5) ? objv[4] : nullptr, 0);
    }
    Kez_TableView_PrepareOptions(viewPtr);
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, rowSpecs,
                                   objc - 4, objv + 4, Rec(rowPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // These options can change the space the row needs, so its geometry is marked stale and the
    // scrolling is updated. Others, such as "-height" or "-weight", get by with the new layout
    // that is requested below in either case.
    if (Kez_ConfigModified(rowSpecs, "-title", "-hide", "-icon", "-show",
                           "-style", "-ruleheight", nullptr)) {
        rowPtr->flags |= ENTRY_GEOMETRY;
        viewPtr->flags |= TV_SCROLL;
    }
    viewPtr->flags |= TV_LAYOUT;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// hide, expose and show of rows or columns: with no word the list of the
// entries in that state, else the change.
template <class T>
int HideEntries(TableView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv, bool hide, std::vector<T *> &all,
                int (*iterate)(Tcl_Interp *, TableView *, int,
                               Tcl_Obj *const *, std::vector<T *> *))
{
    Kez_TableView_Sync(viewPtr);
    if (objc == 3) {
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        for (T *e : all) {
            // With no words, "hide" lists the hidden entries and "expose" and "show" list the
            // others, by table index. Records marked deleted appear in neither list.
            if (((e->flags & ENTRY_HIDDEN) != 0) == hide &&
                !(e->flags & ENTRY_DELETED)) {
                Tcl_ListObjAppendElement(interp, listObj,
                                         IndexObj(e->handle));
            }
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    std::vector<T *> list;
    if (iterate(interp, viewPtr, objc - 3, objv + 3, &list) != TCL_OK) {
        return TCL_ERROR;
    }
    bool changed = false;
    for (T *e : list) {
        // The bit is flipped only where it differs from the wanted state, so the toggle cannot
        // undo an earlier hide. Hiding rows 2 and 3 when 2 is hidden already changes row 3 alone;
        // if nothing changes, no layout or redraw is asked for.
        if (((e->flags & ENTRY_HIDDEN) != 0) != hide) {
            e->flags ^= ENTRY_HIDDEN;
            changed = true;
        }
    }
    if (changed) {
        viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

// "hide", "expose" and "show" (objv[2]) of rows or columns.
int HideOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // Of the three names that lead here only "hide" begins with h, so "expose" and "show" are one
    // and the same operation.
    bool hide = Tcl_GetString(objv[2])[0] == 'h';
    return IsColumn(objv)
               ? HideEntries(viewPtr, interp, objc, objv, hide,
                             *viewPtr->columns, IterateColumnsObjv)
               : HideEntries(viewPtr, interp, objc, objv, hide,
                             *viewPtr->rows, IterateRowsObjv);
}

int RowSeeOp(TableView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    TableViewRow *rowPtr;
    if (Kez_TableView_GetRow(interp, viewPtr, objv[3], &rowPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (rowPtr == nullptr || (rowPtr->flags & ENTRY_HIDDEN)) {
        return TCL_OK;
    }
    // The row's offset and size must be current before they are compared with the view.
    Kez_TableView_UpdateView(viewPtr);
    long offset = viewPtr->yOffset;
    long view = Kez_TableView_ViewHeight(viewPtr);
    // Scrolls no further than needed: a row above the view goes to its top, one that ends below it
    // to its bottom. With offset 100 and a view of 200, a row at 60 gives 60, a row of height 40
    // at 280 gives 320 - 200 = 120, and one at 150 leaves 100.
    if (rowPtr->offset < offset) {
        offset = rowPtr->offset;
    } else if (rowPtr->offset + rowPtr->size > offset + view) {
        offset = rowPtr->offset + rowPtr->size - view;
    }
    offset = std::max(offset, 0L);
    if (offset != viewPtr->yOffset) {
        viewPtr->yOffset = offset;
        viewPtr->flags |= TV_SCROLLY;
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

// The height change a drag of the row being resized to TO gives, within
// its limits; the mark follows it.
int RowDrag(TableView *viewPtr, long to)
{
    // The resize pointer must be set; both callers test it first.
    TableViewRow *rowPtr = viewPtr->resizeRowPtr;
    // The distance is bounded before the cast, so it fits an int and its sum with the height in
    // ClampDelta cannot overflow.
    long d = std::clamp(to - viewPtr->rowResizeAnchor, -65536L, 65536L);
    int delta = ClampDelta(rowPtr->size, static_cast<int>(d), rowPtr->reqSize);
    // The mark is put where the limits allow, not where the drag went: with height 20, anchor 100,
    // a drag to 60 and no limits, the delta is -16 and the mark is 84.
    viewPtr->rowResizeMark = viewPtr->rowResizeAnchor + delta;
    return delta;
}

// "row resize anchor x" and "row resize mark x" (objv[3]): a word that is
// no integer fails without a message.
int RowResizeDragOp(TableView *viewPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    int x;
    if (Tcl_GetIntFromObj(nullptr, objv[4], &x) != TCL_OK) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    // An anchor is followed by a drag of distance 0, which puts the mark on the anchor unless the
    // present height is itself outside its limits. A mark is a drag from the earlier anchor to x.
    // With no row chosen an anchor is still remembered, while a mark is dropped.
    if (Tcl_GetString(objv[3])[0] == 'a') {
        viewPtr->rowResizeAnchor = x;
    }
    if (viewPtr->resizeRowPtr != nullptr) {
        RowDrag(viewPtr, x);
    }
    return TCL_OK;
}

int RowResizeCurrentOp(TableView *viewPtr, Tcl_Interp *interp, int,
                       Tcl_Obj *const *)
{
    TableViewRow *rowPtr = viewPtr->resizeRowPtr;
    if (rowPtr != nullptr) {
        // Passing the stored mark back in gives the same delta again, as it already respects the
        // limits; if those have changed meanwhile, the mark is corrected. The height is reported
        // only: the row's size is not set here.
        int delta = RowDrag(viewPtr, viewPtr->rowResizeMark);
        Tcl_SetObjResult(interp, Tcl_NewIntObj(rowPtr->size + delta));
    }
    return TCL_OK;
}

// The cast lets functions that take a TableView pointer stand in a table of Kez_Op. It also
// switches off the compiler's check of the signature, so a new operation must have exactly the
// same parameters as the others.
#define OP(f) reinterpret_cast<Kez_Op>(f)

// The number after a name is the shortest prefix accepted: "ac" and "an" tell activate from
// anchor. After the function come the least and the greatest count of words, path name included,
// and the usage text; in the tables below a greatest count of 0 means no upper limit.
const Kez_OpSpec rowResizeOps[] = {
    {"activate", 2, OP(ResizeActivateOp), 5, 5, "row"},
    {"anchor", 2, OP(RowResizeDragOp), 5, 5, "x"},
    {"current", 1, OP(RowResizeCurrentOp), 4, 4, ""},
    {"deactivate", 1, OP(ResizeDeactivateOp), 4, 4, ""},
    {"mark", 1, OP(RowResizeDragOp), 5, 5, "x"},
};

int RowResizeOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // The 3 is the place of the word that selects the operation, after the path name, "row" and
    // "resize". RowOp and ColumnOp pass 2 for the same reason.
    return Kez_TableView_Dispatch(rowResizeOps, 3, viewPtr, interp, objc, objv);
}

// Declared ahead because both operation tables name it, while its body comes after them.
int BindOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv);

// The functions without "Row" in their names also stand in columnOps and learn from objv[1] which
// family they serve. Configuring, seeing and resizing have separate functions for rows and for
// columns.
const Kez_OpSpec rowOps[] = {
    {"activate", 1, OP(ActivateOp), 4, 4, "row"},
    {"bind", 1, OP(BindOp), 4, 6, "tagName ?sequence command?"},
    {"cget", 2, OP(CgetOp), 5, 5, "row option"},
    {"configure", 2, OP(RowConfigureOp), 4, 0, "row ?option value?..."},
    {"deactivate", 3, OP(DeactivateOp), 3, 3, ""},
    {"delete", 3, OP(DeleteOp), 4, 0, "row..."},
    {"exists", 3, OP(ExistsOp), 4, 4, "row"},
    {"expose", 3, OP(HideOp), 3, 0, "?row...?"},
    {"hide", 1, OP(HideOp), 3, 0, "?row...?"},
    {"index", 3, OP(IndexOp), 4, 4, "row"},
    {"insert", 3, OP(InsertOp), 5, 0, "row position ?option value?..."},
    {"invoke", 3, OP(InvokeOp), 4, 4, "row"},
    {"names", 2, OP(NamesOp), 3, 3, ""},
    {"nearest", 2, OP(NearestOp), 4, 4, "y"},
    {"resize", 1, OP(RowResizeOp), 3, 0, "args"},
    {"see", 2, OP(RowSeeOp), 4, 4, "row"},
    {"show", 2, OP(HideOp), 3, 0, "?row...?"},
};

int RowOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    return Kez_TableView_Dispatch(rowOps, 2, viewPtr, interp, objc, objv);
}

// ---------------------------------------------------------------------------
// Column operations
// ---------------------------------------------------------------------------

// The columns one word names: the column of an index word (none when it
// names none, unlike the lists of several words), one column, else a range
// or tag of the table.
int GetColumns(Tcl_Interp *interp, TableView *viewPtr, Tcl_Obj *objPtr,
               std::vector<TableViewColumn *> *out)
{
    Kez_TableView_Sync(viewPtr);
    TableViewColumn *colPtr = nullptr;
    // A return of 0 says that the word is an index form, even when it names no column. That ends
    // the search here, so such a word is never tried as a range or tag.
    if (Kez_TableView_GetColumnByIndex(viewPtr, Tcl_GetString(objPtr),
                                       &colPtr) == 0) {
        if (colPtr != nullptr) {
            out->push_back(colPtr);
        }
        return TCL_OK;
    }
    return IterateColumnsObjv(interp, viewPtr, 1, &objPtr, out);
}

int ColumnConfigureOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    // Reading is about one column, so the word has to name a single one. Setting, further down,
    // accepts a range or tag and applies the same options to the columns it covers.
    if (objc <= 5) {
        TableViewColumn *colPtr;
        if (Kez_TableView_GetColumn(interp, viewPtr, objv[3], &colPtr) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        if (colPtr == nullptr) {
            return TCL_OK;
        }
        Kez_TableView_PrepareOptions(viewPtr);
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, columnSpecs,
                                        Rec(colPtr),
                                        (objc == 5) ? objv[4] : nullptr, 0);
    }
    if (viewPtr->table == nullptr) {
        return NoTable(interp);
    }
    std::vector<TableViewColumn *> cols;
    if (GetColumns(interp, viewPtr, objv[3], &cols) != TCL_OK) {
        return TCL_ERROR;
    }
    // The column pointers are collected before the loop and would dangle if columns were removed
    // during it. A changed generation is taken as the sign of that, and the loop then stops.
    unsigned long generation = viewPtr->generation;
    for (TableViewColumn *colPtr : cols) {
        // An option's script (none today) could have removed columns.
        if (viewPtr->generation != generation || Gone(viewPtr)) {
            break;
        }
        Kez_TableView_PrepareOptions(viewPtr);
        if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, columnSpecs,
                                       objc - 4, objv + 4, Rec(colPtr),
                                       KEZ_OPT_OBJV_ONLY) != TCL_OK) {
            // Columns handled before the failing one keep their new options, so the layout and the
            // redraw are needed although the call fails.
            viewPtr->flags |= TV_LAYOUT;
            Kez_TableView_EventuallyRedraw(viewPtr);
            return TCL_ERROR;
        }
        // The answer is about the configure call just made, so it has to be asked inside the loop,
        // column by column. The pattern "-filter*" stands for the options whose names begin with
        // "-filter".
        if (Kez_ConfigModified(columnSpecs, "-formatcommand", "-style",
                               "-icon", "-title", "-hide", "-show",
                               "-filter*", "-rulewidth", nullptr)) {
            colPtr->flags |= ENTRY_GEOMETRY;
            viewPtr->flags |= TV_SCROLL;
        }
    }
    viewPtr->flags |= TV_LAYOUT;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int ColumnMoveOp(TableView *viewPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    TableViewColumn *colPtr;
    long pos;
    if (Kez_TableView_GetColumn(interp, viewPtr, objv[3], &colPtr) !=
            TCL_OK ||
        Kez_GetPositionFromObj(interp, objv[4], &pos) != TCL_OK) {
        return TCL_ERROR;
    }
    if (colPtr == nullptr) {
        return TCL_OK;
    }
    auto &v = *viewPtr->columns;
    // Numbers the records by their present places first, so that colPtr->index can be used as the
    // position to erase.
    Kez_TableView_Renumber(v);
    long from = colPtr->index;
    // The target is the place the column ends up in, so the greatest one is size - 1. With 5
    // columns, moving 1 to 3 erases at 1, leaves 4 and inserts at 3; a position of 9 becomes 4,
    // which appends to the 4 left.
    long to = (pos < 0 || pos >= static_cast<long>(v.size()))
                  ? static_cast<long>(v.size()) - 1
                  : pos;
    if (from == to) {
        return TCL_OK;
    }
    v.erase(v.begin() + from);
    v.insert(v.begin() + to, colPtr);
    Kez_TableView_Renumber(v);
    viewPtr->flags |= TV_LAYOUT | TV_SCROLLX;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int ColumnSeeOp(TableView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TableViewColumn *colPtr;
    if (Kez_TableView_GetColumn(interp, viewPtr, objv[3], &colPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (colPtr == nullptr || (colPtr->flags & ENTRY_HIDDEN)) {
        return TCL_OK;
    }
    Kez_TableView_UpdateView(viewPtr);
    long x = colPtr->offset;
    // A column that the left edge of the view cuts through is left where it is: at 80 with a width
    // of 40 and an x offset of 100, nothing moves.
    if (x < viewPtr->xOffset && viewPtr->xOffset <= x + colPtr->size) {
        return TCL_OK;
    }
    // Brings the left edge of the column to the middle of the view: x 500 in a view 300 wide gives
    // an offset of 350. Near the start the value would be negative, -50 for x 100, and is raised
    // to 0.
    long offset = x - Kez_TableView_ViewWidth(viewPtr) / 2;
    offset = std::max(offset, 0L);
    if (offset != viewPtr->xOffset) {
        viewPtr->xOffset = offset;
        viewPtr->flags |= TV_SCROLLX;
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

// The width the drag would give and the mark that gives it.
int DraggedWidth(TableView *viewPtr)
{
    TableViewColumn *colPtr = viewPtr->resizeColumnPtr;
    // The sum is made in long and bounded before the cast, so an anchor and a mark that lie far
    // apart cannot overflow the int. The resize pointer must be set; the callers test it.
    long n = long(colPtr->size) + viewPtr->colResizeMark -
             viewPtr->colResizeAnchor;
    n = std::clamp(n, -65536L, 65536L);
    int w = ClampWidth(static_cast<int>(n), colPtr->reqSize);
    // Moves the mark to where the limits hold it. With width 80, anchor 200, mark 150 and a
    // minimum of 50, the 30 asked for becomes 50 and the mark goes to 170, so a second call gives
    // 50 again.
    viewPtr->colResizeMark = viewPtr->colResizeAnchor + (w - colPtr->size);
    return w;
}

// "column resize anchor ?x?" and "column resize mark ?x?" (objv[3]): with
// no x the value, else the value set.
int ColumnResizeDragOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv)
{
    bool isAnchor = Tcl_GetString(objv[3])[0] == 'a';
    if (objc == 4) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(isAnchor
                                                   ? viewPtr->colResizeAnchor
                                                   : viewPtr->colResizeMark));
        return TCL_OK;
    }
    int x;
    if (Tcl_GetIntFromObj(interp, objv[4], &x) != TCL_OK) {
        return TCL_ERROR;
    }
    TableViewColumn *colPtr = viewPtr->resizeColumnPtr;
    // A new anchor starts a drag of no distance, so the mark is put on it, shifted only by what
    // the limits would do to the present width. The anchor is stored even when no column is being
    // resized; a mark is not.
    if (isAnchor) {
        viewPtr->colResizeAnchor = x;
        if (colPtr != nullptr) {
            viewPtr->colResizeMark =
                x + ClampWidth(colPtr->size, colPtr->reqSize) - colPtr->size;
        }
    } else if (colPtr != nullptr) {
        // The mark is stored as given and then corrected by DraggedWidth, which is called for that
        // effect; the width it returns is not needed here.
        viewPtr->colResizeMark = x;
        DraggedWidth(viewPtr);
    }
    return TCL_OK;
}

int ColumnResizeGetOp(TableView *viewPtr, Tcl_Interp *interp, int,
                      Tcl_Obj *const *)
{
    // With no column being resized the call succeeds and sets no result.
    if (viewPtr->resizeColumnPtr != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(DraggedWidth(viewPtr)));
    }
    return TCL_OK;
}

int ColumnResizeSetOp(TableView *viewPtr, Tcl_Interp *, int,
                      Tcl_Obj *const *)
{
    TableViewColumn *colPtr = viewPtr->resizeColumnPtr;
    if (colPtr == nullptr) {
        return TCL_OK;
    }
    int w = DraggedWidth(viewPtr);
    // The drag so far becomes part of the width, so the anchor moves up to the mark. With width
    // 80, anchor 200 and mark 230 the width becomes 110 and the anchor 230; a second call finds no
    // distance left and keeps 110 instead of adding 30 again.
    viewPtr->colResizeAnchor = viewPtr->colResizeMark;
    // The width becomes the nominal value in the same limits that "-width" reads and writes, so it
    // is kept like a width configured by a script.
    colPtr->reqSize.nom = w;
    colPtr->reqSize.flags |= KEZ_LIMITS_NOM_SET;
    // A nominal width outside the limits would not print back.
    colPtr->reqSize.min = std::min(colPtr->reqSize.min, w);
    // The floor of 4 in ClampWidth can carry the width past a small maximum: with a maximum of 2
    // the width is 4, and the maximum rises to 4.
    colPtr->reqSize.max = std::max(colPtr->reqSize.max, w);
    // Set here and not left to the layout, because the next drag step measures from size and may
    // come before the redraw.
    colPtr->size = w;
    viewPtr->flags |= TV_LAYOUT | TV_SCROLLX;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// "anchor" and "mark" take four or five words, as leaving out x reads the value back; the row
// versions take exactly five. Only "set" changes the column's width, while "get" reports what it
// would become.
const Kez_OpSpec columnResizeOps[] = {
    {"activate", 2, OP(ResizeActivateOp), 5, 5, "column"},
    {"anchor", 2, OP(ColumnResizeDragOp), 4, 5, "?x?"},
    {"deactivate", 1, OP(ResizeDeactivateOp), 4, 4, ""},
    {"get", 1, OP(ColumnResizeGetOp), 4, 4, ""},
    {"mark", 1, OP(ColumnResizeDragOp), 4, 5, "?x?"},
    {"set", 1, OP(ColumnResizeSetOp), 4, 4, ""},
};

int ColumnResizeOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    return Kez_TableView_Dispatch(columnResizeOps, 3, viewPtr, interp,
                                  objc, objv);
}

const Kez_OpSpec columnOps[] = {
    {"activate", 1, OP(ActivateOp), 4, 4, "col"},
    {"bind", 1, OP(BindOp), 4, 6, "tagName ?sequence command?"},
    {"cget", 2, OP(CgetOp), 5, 5, "col option"},
    {"configure", 2, OP(ColumnConfigureOp), 4, 0,
     "coltag ?option value?..."},
    {"deactivate", 2, OP(DeactivateOp), 3, 3, ""},
    {"delete", 2, OP(DeleteOp), 3, 0, "coltag..."},
    {"exists", 3, OP(ExistsOp), 4, 4, "coltag"},
    {"expose", 3, OP(HideOp), 3, 0, "?coltag...?"},
    {"hide", 1, OP(HideOp), 3, 0, "?coltag...?"},
    {"index", 3, OP(IndexOp), 4, 4, "col"},
    {"insert", 3, OP(InsertOp), 5, 0, "col pos ?option value?..."},
    {"invoke", 3, OP(InvokeOp), 4, 4, "col"},
    {"move", 1, OP(ColumnMoveOp), 5, 5, "col pos"},
    {"names", 2, OP(NamesOp), 3, 3, ""},
    {"nearest", 2, OP(NearestOp), 4, 4, "y"},
    {"resize", 1, OP(ColumnResizeOp), 3, 0, "args"},
    {"see", 2, OP(ColumnSeeOp), 4, 4, "col"},
    {"show", 2, OP(HideOp), 3, 0, "?coltag...?"},
};

int ColumnOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return Kez_TableView_Dispatch(columnOps, 2, viewPtr, interp, objc, objv);
}

// "row bind" and "column bind": the item is the row or column a word names
// (an index word, else one header of the table), otherwise the word is a
// tag.  An index word naming nothing binds nothing.
int BindOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    bool isRow = !IsColumn(objv);
    const char *word = Tcl_GetString(objv[3]);
    TableViewEntry *e;
    // An error from this quiet look-up leaves e null as well, but does not return: the word is
    // then no row or column and goes on to be used as a tag.
    if (GetEntry(nullptr, viewPtr, objv[3], !isRow, &e) == TCL_OK &&
        e == nullptr) {
        return TCL_OK;
    }
    ClientData item = nullptr;
    if (e != nullptr) {
        // The binding table holds the records as their own types.
        item = isRow ? static_cast<ClientData>(static_cast<TableViewRow *>(e))
                     : static_cast<ClientData>(
                           static_cast<TableViewColumn *>(e));
    }
    // Clears whatever the look-up may have left, so that the binding call starts with an empty
    // result.
    Tcl_ResetResult(interp);
    if (item == nullptr) {
        Kez_HashTable *tablePtr = isRow ? &viewPtr->rowTagTable
                                        : &viewPtr->colTagTable;
        int isNew;
        // The address of the key inside the hash table serves as the item. The same tag finds the
        // same entry and so the same address, which the argument's own string could not give.
        // Whether the entry is new makes no difference.
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, word, &isNew);
        item = const_cast<char *>(Kez_GetHashKey(tablePtr, hPtr));
    }
    return Kez_ConfigureBindingsFromObj(interp, viewPtr->bindTable, item,
                                        objc - 4, objv + 4);
}

// ---------------------------------------------------------------------------
// Cell operations
// ---------------------------------------------------------------------------

// A cell operation that is the view's own with the word "cell" left out.
int ViewLevelOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // Drops objv[1] and evaluates the rest, so ".t cell see c" runs ".t see c". The words are
    // borrowed: the caller's references to objv keep them alive during the evaluation.
    std::vector<Tcl_Obj *> words;
    words.push_back(objv[0]);
    for (int i = 2; i < objc; i++) {
        words.push_back(objv[i]);
    }
    (void)viewPtr;
    // The inner command's result and return code are passed on as they are. The view is not
    // touched after this point, since the command could have destroyed it.
    return Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(),
                        0);
}

int CellActivateOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    // Without a cell there is nothing to pass on, and the call succeeds with no effect.
    return (objc == 3) ? TCL_OK : ViewLevelOp(viewPtr, interp, objc, objv);
}

int CellFocusOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // At most four words are considered, so words after the cell are ignored: "cell focus c extra"
    // runs as "focus c".
    return ViewLevelOp(viewPtr, interp, std::min(objc, 4), objv);
}

int CellIndexOp(TableView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    // Asked without an interp: a word that names no cell gives an empty result and success, unlike
    // "cell cget" and "cell configure", which report the error.
    if (Kez_TableView_GetCell(nullptr, viewPtr, objv[3], &cellPtr) ==
            TCL_OK &&
        cellPtr != nullptr) {
        Tcl_SetObjResult(interp, Kez_TableView_CellIndexObj(cellPtr));
    }
    return TCL_OK;
}

int CellCgetOp(TableView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    if (Kez_TableView_GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    Kez_TableView_PrepareOptions(viewPtr);
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, cellSpecs,
                                     Rec(cellPtr), objv[4], 0);
}

int CellConfigureOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    if (Kez_TableView_GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    if (objc <= 5) {
        Kez_TableView_PrepareOptions(viewPtr);
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, cellSpecs,
                                        Rec(cellPtr),
                                        (objc == 5) ? objv[4] : nullptr, 0);
    }
    Kez_TableView_PrepareOptions(viewPtr);
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, cellSpecs,
                                   objc - 4, objv + 4, Rec(cellPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // No layout is requested here: a changed style has already set the layout flags in
    // SetCellStyle, and a new state asks for a redraw only.
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// For the entries with ViewLevelOp the word count is checked here first, with "cell" included; the
// command is then evaluated again without that word and goes through the view's own checks.
const Kez_OpSpec cellOps[] = {
    {"activate", 1, OP(CellActivateOp), 3, 4, "?cell?"},
    {"bbox", 1, OP(ViewLevelOp), 4, 4, "cell"},
    {"cget", 2, OP(CellCgetOp), 5, 5, "cell option"},
    {"configure", 2, OP(CellConfigureOp), 4, 0, "cell ?option value?..."},
    {"deactivate", 1, OP(ViewLevelOp), 3, 3, ""},
    {"focus", 2, OP(CellFocusOp), 3, 0, "?cell?"},
    {"identify", 2, OP(ViewLevelOp), 6, 6, "cell x y"},
    {"index", 3, OP(CellIndexOp), 4, 4, "cell"},
    {"invoke", 3, OP(ViewLevelOp), 4, 4, "cell"},
    {"see", 3, OP(ViewLevelOp), 4, 4, "cell"},
    {"style", 3, OP(Kez_TableView_CellStyleOp), 4, 4, "cell"},
    {"writable", 3, OP(ViewLevelOp), 4, 4, "cell"},
};

int CellOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    return Kez_TableView_Dispatch(cellOps, 2, viewPtr, interp, objc, objv);
}

#undef OP

// The constructor of the static object below runs during start-up, before main or when the library
// is loaded, and hands the three family functions to the view. They are local to this namespace,
// so the hooks are how the rest of the program reaches them.
struct Registration {
    Registration()
    {
        kezTableViewHooks.rowOp = RowOp;
        kezTableViewHooks.columnOp = ColumnOp;
        kezTableViewHooks.cellOp = CellOp;
    }
} registration;

} // namespace

// Gives outside code the same path as "-style", so that the reference count and the style's set of
// cells stay in step. A null style removes the present one.
void Kez_TableView_SetCellStyle(TableViewCell *cellPtr,
                                TableViewCellStyle *stylePtr)
{
    SetCellStyle(cellPtr, stylePtr);
}

// Appends to the vector without clearing it. Duplicates are filtered within one call, but not
// against what the vector held before.
int Kez_TableView_IterateRows(Tcl_Interp *interp, TableView *viewPtr,
                              int objc, Tcl_Obj *const *objv,
                              std::vector<TableViewRow *> *rowsPtr)
{
    return IterateRowsObjv(interp, viewPtr, objc, objv, rowsPtr);
}

int Kez_TableView_IterateColumns(Tcl_Interp *interp, TableView *viewPtr,
                                 int objc, Tcl_Obj *const *objv,
                                 std::vector<TableViewColumn *> *colsPtr)
{
    return IterateColumnsObjv(interp, viewPtr, objc, objv, colsPtr);
}

// Gives up one record's reference. If just two rows hold the tags "all", the count is 3: the first
// release leaves 2; the second sees 2, erases the entry, and drops the table's reference and then
// its own, which frees the object. The caller must not use the pointer afterwards.
void Kez_TableView_ReleaseShared(TableView *viewPtr, Tcl_Obj *objPtr)
{
    // The table holds one reference; the last holder removes the entry.
    if (objPtr->refCount == 2) {
        auto it = viewPtr->sharedValues->find(Tcl_GetString(objPtr));
        // The entry is found by its text, so the pointers are compared to make sure that it is
        // this very object before the table's reference is dropped.
        if (it != viewPtr->sharedValues->end() && it->second == objPtr) {
            viewPtr->sharedValues->erase(it);
            Tcl_DecrRefCount(objPtr);
        }
    }
    Tcl_DecrRefCount(objPtr);
}

// The string is borrowed from the entry or its header, so it must be copied if it is to outlive a
// change of the title. It is never null: with no title, header or label it is the empty string.
const char *Kez_TableView_Title(TableViewEntry *entryPtr,
                                Kez_TableHeader *handle)
{
    if (entryPtr->title != nullptr) {
        return entryPtr->title;
    }
    return (handle != nullptr && handle->label != nullptr) ? handle->label
                                                           : "";
}

void Kez_TableView_InitEntry(TableViewEntry *e, int isColumn)
{
    // The view pointer and the derived type's handle must be set before this call, as both are
    // read here, and isColumn must match the record's real type.
    TableView *viewPtr = e->viewPtr;
    // These values come before the option engine runs: options marked DSD keep them when nothing
    // else is given, while an entry in the option database replaces them. Set afterwards, they
    // would wipe out the user's choice.
    e->weight = 1.0;
    e->titleJustify = isColumn ? TK_JUSTIFY_CENTER : TK_JUSTIFY_RIGHT;
    e->titleRelief = e->activeTitleRelief = TK_RELIEF_RAISED;
    Kez_ResetLimits(&e->reqSize);
    e->maxSize = KEZ_LIMITS_MAX;
    Kez_TableHeader *handle;
    if (isColumn) {
        auto *colPtr = static_cast<TableViewColumn *>(e);
        colPtr->sortMode = 6;
        handle = colPtr->handle;
    } else {
        handle = static_cast<TableViewRow *>(e)->handle;
    }
    if (Gone(viewPtr)) {
        // No window for the option database: the defaults alone.
        Tcl_Obj *allObjPtr = Tcl_NewStringObj("all", 3);
        Tcl_IncrRefCount(allObjPtr);
        // SharedParse uses neither the interp nor the window, so null will do for both. It stores
        // a duplicate or an existing shared value, and the temporary object can be dropped right
        // after. The offset lies in the common part and so fits rows and columns.
        SharedParse(nullptr, nullptr, nullptr, allObjPtr, Rec(e),
                    static_cast<int>(offsetof(TableViewEntry, bindTagsObjPtr)),
                    0);
        Tcl_DecrRefCount(allObjPtr);
        return;
    }
    Tcl_Interp *interp = viewPtr->interp;
    // Configuring may leave an error message in the interp, and making a record should not disturb
    // the command that led to it. The result is put back at the end; the extra reference keeps the
    // object alive while it is replaced.
    Tcl_Obj *resultObjPtr = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(resultObjPtr);
    const char *label = (handle != nullptr && handle->label != nullptr)
                            ? handle->label : "";
    Kez_ConfigSpec *specs = SpecsOf(isColumn);
    const char *className = isColumn ? "Column" : "Row";
    // A bad value from the option database leaves the built-in defaults.
    Kez_TableView_PrepareOptions(viewPtr);
    // The label and the class name identify the component, so the option database can address one
    // row or column by its label or the whole class. On failure the options are configured once
    // more with empty names, and that outcome is not checked.
    if (Kez_ConfigureComponentFromObj(interp, viewPtr->tkwin, label,
                                      className, specs, 0, nullptr, Rec(e),
                                      0) != TCL_OK) {
        Kez_TableView_PrepareOptions(viewPtr);
        Kez_ConfigureComponentFromObj(interp, viewPtr->tkwin, "", "", specs,
                                      0, nullptr, Rec(e), 0);
    }
    Tcl_SetObjResult(interp, resultObjPtr);
    Tcl_DecrRefCount(resultObjPtr);
}

void Kez_TableView_ReleaseEntry(TableViewEntry *e, int isColumn)
{
    // The view must still be alive: the free procedures reach its table of shared values through
    // the record. The record itself is not deleted here, only what its options hold is released.
    TableView *viewPtr = e->viewPtr;
    Kez_TableView_PrepareOptions(viewPtr);
    if (isColumn) {
        // Passed with the column's own address, since columnSpecs measures its offsets from there.
        // Freeing the options gives up the style reference, the title copy and the shared bind
        // tags through their free procedures.
        Kez_FreeOptions(columnSpecs, Rec(static_cast<TableViewColumn *>(e)),
                        viewPtr->display, 0);
    } else {
        Kez_FreeOptions(rowSpecs, Rec(e), viewPtr->display, 0);
    }
    if (isColumn) {
        // The view's pointers to this column are cleared, so that a later deactivate, drag or
        // filter operation does not follow one to a released record.
        TableViewColumn **refs[] = {&viewPtr->activeColumnPtr,
                                    &viewPtr->resizeColumnPtr,
                                    &viewPtr->activeFilterPtr,
                                    &viewPtr->postedFilterPtr};
        for (TableViewColumn **ref : refs) {
            if (*ref == e) {
                *ref = nullptr;
            }
        }
    } else {
        // The same for rows. If the view gains another pointer to a single row or column, it has
        // to be added to the matching list.
        TableViewRow **refs[] = {&viewPtr->activeRowPtr,
                                 &viewPtr->resizeRowPtr};
        for (TableViewRow **ref : refs) {
            if (*ref == e) {
                *ref = nullptr;
            }
        }
    }
}

void Kez_TableView_ReleaseCell(TableViewCell *cellPtr)
{
    TableView *viewPtr = cellPtr->viewPtr;
    // Takes the cell out of its style's set as well, so the style keeps no pointer to a released
    // cell. The view must still exist, because dropping a style also sets a flag on it.
    SetCellStyle(cellPtr, nullptr);
    if (cellPtr->tkImage != nullptr) {
        Tk_FreeImage(cellPtr->tkImage);
        // Cleared after the image instance is freed, so that a second release does not free it
        // again.
        cellPtr->tkImage = nullptr;
    }
    // The posted cell is a bare pointer in the view, so it must not outlive the cell; a posting of
    // another cell is left alone.
    if (viewPtr->postedPtr == cellPtr) {
        viewPtr->postedPtr = nullptr;
    }
}
