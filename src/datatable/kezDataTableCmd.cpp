/*
 * kezDataTableCmd.cpp --
 *
 *	The datatable command, the instance command of each table and the
 *	per-interpreter registry of table formats.  The instance command is
 *	one client of its table: it works only through the kez_table_
 *	functions.
 */

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kez.h"
#include "kezCachedVar.h"
#include "kezDataTable.h"
#include "kezDataTableFmt.h"
#include "kezOp.h"
#include "kezSwitch.h"
#include "kezUtil.h"
#include "tclInt.h"  // Tcl_AddInterpResolvers

namespace {

// Per-interpreter state, made on first use by GetTableCmdInterpData and freed by
// TableInterpDeleteProc. The datatable command receives it as client data and each TableCmd points
// back to it. A table command that outlives this record is detached by clearing its hPtr, which is
// what TableInstDeleteProc tests before it touches the registry.
struct TableCmdInterpData {
    // FindTableCmd qualifies a name before it looks here, so a key has to be the same qualified
    // string that NewTableCmd stored. An unqualified key would not be found again.
    Kez_HashTable instTable;    // Qualified command name -> TableCmd.
    Tcl_Interp *interp;
    // Holds two kinds of record: the shared static ones of dataFormats and heap ones made by
    // kez_table_register_format. TABLE_FORMAT_STATIC tells them apart when the table is emptied.
    Kez_HashTable fmtTable;     // Format name -> Kez_TableFormat.
    // Keyed by namespace address, so one find at a time can run per namespace. The values point at
    // FindInfo records on the stack of FindOp, which has to remove its entry before it returns.
    Kez_HashTable findTable;    // Namespace -> running FindInfo.
    int numResolverUses;        // Running finds: the resolver scheme
                                // stays installed while it is > 0.
};

// One instance command and its client handle on a table. It has two stages of ending: TearDown
// gives up the table, traces and watches once no operation runs, and Tcl_EventuallyFree releases
// the memory once nobody preserves the record. In between, deleted is set while table may still be
// in use.
struct TableCmd {
    Tcl_Interp *interp;
    Kez_Table *table;
    Tcl_Command cmdToken;
    // Owned string that stands for an empty cell in results such as get and row values.
    // EmptyValueOp replaces it and TearDown frees it.
    char *emptyValue;
    TableCmdInterpData *dataPtr;
    // Entry in the interpreter's instTable, or NULL once the command is deleted or the registry
    // itself has gone. A non-NULL value therefore also means that dataPtr can still be used for
    // the removal.
    Kez_HashEntry *hPtr;
    // Counts up and is not wound back when a trace is deleted, so an id held by a script does not
    // come to name a later trace of this command.
    int nextTraceId;
    Kez_HashTable traceTable;
    int nextWatchId;
    Kez_HashTable watchTable;
    int busy;                   // Running operations.
    bool deleted;               // Command gone; teardown waits for busy 0.
    // Set at the start of TearDown, which makes a second call a no-op and makes TableInstObjCmd
    // refuse further calls. From the end of TearDown on, table is NULL.
    bool tornDown;
};

// Client data of one scripted trace. TraceDeleteProc frees it when the table library drops the
// trace. Until MakeTrace has a trace from the library, MakeTrace frees it itself.
struct TraceInfo {
    Kez_TableTrace *trace;
    TableCmd *cmdPtr;
    // Entry of the trace's name in tablePtr. DeleteNamed clears it after removing the name, so
    // that TraceDeleteProc does not delete the same entry twice.
    Kez_HashEntry *hPtr;
    Kez_HashTable *tablePtr;
    // Counted reference to the script's words with the table name appended. TraceProc duplicates
    // it for each call and leaves this list unchanged.
    Tcl_Obj *cmdObjPtr;
};

// Client data of one scripted watch, freed by NotifierDeleteProc. It reaches the watch table
// through cmdPtr, so hPtr must be NULL by the time that table is deleted; DeleteTracesAndWatches
// sees to this.
struct WatchInfo {
    Kez_TableNotifier *notifier;
    TableCmd *cmdPtr;
    Tcl_Obj *cmdObjPtr;
    Kez_HashEntry *hPtr;        // Name in the watch table, or NULL.
};

const char TABLE_CMD_KEY[] = "KEZ DataTable Command Interface";
// Names the resolver scheme. FindOp adds and removes the scheme under this string, so both calls
// have to use the same one.
const char FIND_RESOLVER[] = "KEZ DataTable Find Command Interface";

// Built-in formats start without procedures and without TABLE_FORMAT_LOADED. That makes FormatOp
// ask for the format's package on first use, and the import and export listings leave a format out
// until a matching procedure is registered. The array is static, so these records are flagged to
// keep ClearFormats from freeing them.
Kez_TableFormat dataFormats[] = {
    {"txt", 0, nullptr, nullptr},
    {"csv", 0, nullptr, nullptr},
    {"tree", 0, nullptr, nullptr},
    {"vector", 0, nullptr, nullptr},
};

using kezfmt::SetResult;

std::string Quoted(Tcl_Obj *objPtr)
{
    return std::string("\"") + Tcl_GetString(objPtr) + "\"";
}

// The find resolver's cache of the last interpreter's registry.
extern Tcl_Interp *resolverInterp;

// Tables hold at most this many rows (columns): scripts reach them with
// Tcl lists and int indices, and a bigger count is a mistake that would
// only exhaust memory.
constexpr long MAX_HEADERS = INT_MAX;

// Returns true, with a message, when adding EXTRA headers would pass MAX_HEADERS. The test
// subtracts HAVE from the limit instead of adding EXTRA to HAVE, so an EXTRA near LONG_MAX cannot
// overflow the sum. With 10 rows, an EXTRA of MAX_HEADERS - 10 still fits and one more is refused.
bool TooMany(Tcl_Interp *interp, const char *what, long have, long extra)
{
    if (extra <= MAX_HEADERS - have) {
        return false;
    }
    SetResult(interp, std::string("can't extend table by ") + std::to_string(extra) + " " +
                          what + "s: more than " + std::to_string(MAX_HEADERS) + " " + what +
                          "s");
    return true;
}

// Empties the format registry: the records of registered formats are the
// interpreter's own, the built-in ones are shared.
void ClearFormats(TableCmdInterpData *dataPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->fmtTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *fmtPtr = static_cast<Kez_TableFormat *>(Kez_GetHashValue(hPtr));
        // Heap records come from kez_table_register_format, which allocates the name and the
        // record separately, so both are freed. A static record lives in dataFormats and must
        // stay.
        if ((fmtPtr->flags & TABLE_FORMAT_STATIC) == 0) {
            Kez_Free(const_cast<char *>(fmtPtr->name));
            Kez_Free(fmtPtr);
        }
    }
    // The hash table itself goes as well. A caller that keeps the interpreter record has to
    // initialize fmtTable again, as Kez_TableCmdInitProc does right after this call.
    Kez_DeleteHashTable(&dataPtr->fmtTable);
}

// Ends the interpreter's registry while table commands may still exist. Their hPtr is cleared
// before instTable is deleted, because TableInstDeleteProc would otherwise follow an entry and a
// dataPtr that are gone.
void TableInterpDeleteProc(ClientData clientData, Tcl_Interp *interp)
{
    auto *dataPtr = static_cast<TableCmdInterpData *>(clientData);
    // The resolver compares interpreter addresses to decide whether its cached record is current.
    // Clearing the cache keeps it from using the freed record, also when a later interpreter is
    // allocated at the same address.
    if (resolverInterp == interp) {
        resolverInterp = nullptr;
    }
    // Instance commands still alive lose their registry entry now.
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->instTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        static_cast<TableCmd *>(Kez_GetHashValue(hPtr))->hPtr = nullptr;
    }
    Kez_DeleteHashTable(&dataPtr->instTable);
    ClearFormats(dataPtr);
    Kez_DeleteHashTable(&dataPtr->findTable);
    Tcl_DeleteAssocData(interp, TABLE_CMD_KEY);
    Kez_Free(dataPtr);
}

// Returns the interpreter's record and creates it when there is none yet, so callers get a usable
// pointer in either case. Tying it to the interpreter as associated data is what gets
// TableInterpDeleteProc called at the end.
TableCmdInterpData *GetTableCmdInterpData(Tcl_Interp *interp)
{
    auto *dataPtr = static_cast<TableCmdInterpData *>(
        Tcl_GetAssocData(interp, TABLE_CMD_KEY, nullptr));
    if (dataPtr == nullptr) {
        // Zeroed memory gives numResolverUses its starting value of 0, which FindOp relies on to
        // know when to install the resolver scheme.
        dataPtr = static_cast<TableCmdInterpData *>(
            Kez_AssertCalloc(1, sizeof(TableCmdInterpData)));
        dataPtr->interp = interp;
        Kez_InitHashTable(&dataPtr->instTable, KEZ_STRING_KEYS);
        Kez_InitHashTable(&dataPtr->fmtTable, KEZ_STRING_KEYS);
        // One-word keys compare the namespace pointer itself and not the text behind it, which is
        // why FindOp and the resolver cast the pointer to a string key.
        Kez_InitHashTable(&dataPtr->findTable, KEZ_ONE_WORD_KEYS);
        Tcl_SetAssocData(interp, TABLE_CMD_KEY, TableInterpDeleteProc, dataPtr);
    }
    return dataPtr;
}

/* ---------------------------------------------------------------------- */
/* Rows and columns through one interface.                                 */
/* ---------------------------------------------------------------------- */

typedef Kez_TableHeader Header;

// The library's row functions and column functions gathered under common names, so that one
// procedure can serve both families. Code takes a Dim for the family it was called for and gets
// the crossing family from Other. isRow remains for the places where the two differ, such as
// column types and the argument order of cell calls.
struct Dim {
    bool isRow;
    const char *name;           // "row" or "column"
    long (*num)(Kez_Table *);
    Header *(*byIndex)(Kez_Table *, long);
    Header *(*byLabel)(Kez_Table *, const char *);
    // Gives the set of headers that share one label, or NULL when no header has it. The headers
    // are the keys of that set, as RcIndicesOp reads them.
    Kez_HashTable *(*labelTable)(Kez_Table *, const char *);
    Header *(*first)(Kez_Table *);
    Header *(*next)(Kez_Table *, Header *);
    // Classifies a word as an index, label, tag, range or unknown and points the last argument at
    // its text part. It does not need the header to exist, which is what makes it useful after a
    // failed lookup.
    int (*spec)(Kez_Table *, Tcl_Obj *, const char **);
    int (*iterate)(Tcl_Interp *, Kez_Table *, Tcl_Obj *, Kez_TableIterator *);
    int (*iterateObjv)(Tcl_Interp *, Kez_Table *, int, Tcl_Obj *const *,
                       Kez_TableIterator *);
    void (*iterateAll)(Kez_Table *, Kez_TableIterator *);
    Header *(*firstTagged)(Kez_TableIterator *);
    Header *(*nextTagged)(Kez_TableIterator *);
    Header *(*get)(Tcl_Interp *, Kez_Table *, Tcl_Obj *);
    Header *(*create)(Tcl_Interp *, Kez_Table *, const char *);
    int (*extend)(Tcl_Interp *, Kez_Table *, long, Header **);
    int (*remove)(Kez_Table *, Header *);
    int (*move)(Tcl_Interp *, Kez_Table *, Header *, Header *, long);
    int (*setLabel)(Tcl_Interp *, Kez_Table *, Header *, const char *);
    int (*setTag)(Tcl_Interp *, Kez_Table *, Header *, const char *);
    int (*unsetTag)(Tcl_Interp *, Kez_Table *, Header *, const char *);
    int (*forgetTag)(Tcl_Interp *, Kez_Table *, const char *);
    int (*hasTag)(Kez_Table *, Header *, const char *);
    // The chain returned here is read and left alone by its callers, in contrast to the one from
    // tags. NULL means that the tag is not stored.
    Kez_Chain *(*tagged)(Kez_Table *, const char *);
    // The chain returned here belongs to the caller, which destroys it with Kez_Chain_Destroy
    // after reading the names.
    Kez_Chain *(*tags)(Kez_Table *, Header *);
    Kez_HashTable *(*tagTable)(Kez_Table *);
};

// The initializers are positional, so they have to follow the field order of Dim. Several
// neighbouring fields have the same function type, and swapping two of those would still compile.
const Dim rowDim = {
    true, "row", kez_table_num_rows, kez_table_get_row_by_index,
    kez_table_get_row_by_label, kez_table_row_get_label_table,
    kez_table_first_row, kez_table_next_row, kez_table_row_spec,
    kez_table_iterate_rows, kez_table_iterate_rows_objv,
    kez_table_iterate_all_rows, kez_table_first_tagged_row,
    kez_table_next_tagged_row, kez_table_get_row, kez_table_create_row,
    kez_table_extend_rows, kez_table_delete_row, kez_table_move_row,
    kez_table_set_row_label, kez_table_set_row_tag, kez_table_unset_row_tag,
    kez_table_forget_row_tag, kez_table_row_has_tag,
    kez_table_get_tagged_rows, kez_table_get_row_tags,
    kez_table_get_row_tag_table,
};

const Dim columnDim = {
    false, "column", kez_table_num_columns, kez_table_get_column_by_index,
    kez_table_get_column_by_label, kez_table_column_get_label_table,
    kez_table_first_column, kez_table_next_column, kez_table_column_spec,
    kez_table_iterate_columns, kez_table_iterate_columns_objv,
    kez_table_iterate_all_columns, kez_table_first_tagged_column,
    kez_table_next_tagged_column, kez_table_get_column,
    kez_table_create_column, kez_table_extend_columns,
    kez_table_delete_column, kez_table_move_column,
    kez_table_set_column_label, kez_table_set_column_tag,
    kez_table_unset_column_tag, kez_table_forget_column_tag,
    kez_table_column_has_tag, kez_table_get_tagged_columns,
    kez_table_get_column_tags, kez_table_get_column_tag_table,
};

// Gives the crossing dimension: the columns of a row operation, or the rows of a column operation.
inline const Dim &Other(const Dim &d)
{
    return d.isRow ? columnDim : rowDim;
}

// The headers an iterator selects, in its order.
std::vector<Header *> Collect(const Dim &d, Kez_TableIterator *iterPtr)
{
    // Takes a snapshot of the selection before the caller changes anything. Scripts run by traces
    // or notifiers can delete headers later, so callers that go on to write hold the table and
    // test Gone before using an element.
    std::vector<Header *> out;
    for (Header *h = d.firstTagged(iterPtr); h != nullptr; h = d.nextTagged(iterPtr)) {
        out.push_back(h);
    }
    return out;
}

// Snapshot of the whole dimension in index order, so element 2 is the header that had index 2 at
// the time of the call. Deletions during a later loop do not shift the vector.
std::vector<Header *> All(const Dim &d, Kez_Table *table)
{
    std::vector<Header *> out;
    long n = d.num(table);
    out.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        out.push_back(d.byIndex(table, i));
    }
    return out;
}

// Resolves one selector (or list of them) to headers.
int Select(Tcl_Interp *interp, const Dim &d, Kez_Table *table, Tcl_Obj *objPtr,
           std::vector<Header *> *outPtr)
{
    // Passing a null interp makes the lookup silent; callers use that to probe whether a word
    // names anything. The output vector is written only after the selector resolved, so a failed
    // call leaves it as it was.
    Kez_TableIterator iter;
    if (d.iterate(interp, table, objPtr, &iter) != TCL_OK) {
        return TCL_ERROR;
    }
    *outPtr = Collect(d, &iter);
    return TCL_OK;
}

// Resolves several selector words to one list. The iterator is freed as soon as Collect has copied
// the header pointers, since the vector does not depend on it.
int SelectObjv(Tcl_Interp *interp, const Dim &d, Kez_Table *table, int objc,
               Tcl_Obj *const *objv, std::vector<Header *> *outPtr)
{
    Kez_TableIterator iter;
    if (d.iterateObjv(interp, table, objc, objv, &iter) != TCL_OK) {
        return TCL_ERROR;
    }
    *outPtr = Collect(d, &iter);
    kez_table_free_iterator_objv(&iter);
    return TCL_OK;
}

// Tells whether a header may still be used. The table's magic number is tested first, so a header
// is not examined once the table itself has been destroyed. For this to work the memory has to
// stay allocated, which is the job of Hold.
inline bool Gone(Kez_Table *table, Header *h)
{
    return table->magic != TABLE_MAGIC || kez_table_header_deleted(h);
}

// RowOf and ColOf put a pair of headers into the row, column order of the cell functions. With d =
// rowDim, h = row 3 and other = column 1, they give row 3 and column 1; with d = columnDim and h =
// column 1, the row comes from other.
inline Kez_TableRow *RowOf(const Dim &d, Header *h, Header *other)
{
    return d.isRow ? h : other;
}

inline Kez_TableColumn *ColOf(const Dim &d, Header *h, Header *other)
{
    return d.isRow ? other : h;
}

// Keeps the headers of a table allocated for the duration of a scope.
using Hold = kezfmt::TableHold;

/*
 * Copies one cell.  The stored value moves unchanged between columns of
 * one type; across types its text goes through the destination's type
 * (or fails), so that a datum is never read as another type.
 */
int CopyCell(Tcl_Interp *interp, Kez_Table *src, Kez_TableRow *srow,
             Kez_TableColumn *scol, Kez_Table *dst, Kez_TableRow *drow,
             Kez_TableColumn *dcol)
{
    Kez_TableValue *valuePtr = kez_table_get_value(src, srow, scol);
    // The stored value can be handed over directly when the types agree or when there is nothing
    // to convert. The inner test then separates a real value from an empty one.
    if (scol->type == dcol->type || valuePtr == nullptr ||
        kez_table_value_string(valuePtr) == nullptr) {
        // A value record without a string is an empty cell. It is copied by unsetting the
        // destination, so a value that was there before does not survive the copy.
        if (valuePtr != nullptr && kez_table_value_string(valuePtr) == nullptr) {
            return kez_table_unset_value(dst, drow, dcol);
        }
        return kez_table_set_value(dst, drow, dcol, valuePtr);
    }
    Tcl_Obj *objPtr = Tcl_NewStringObj(kez_table_value_string(valuePtr),
                                       static_cast<int>(kez_table_value_length(valuePtr)));
    // The reference keeps the text object alive across kez_table_set_obj, which may convert it or
    // run write traces, and lets the release below free it if nobody else kept it.
    Tcl_IncrRefCount(objPtr);
    int result = kez_table_set_obj(interp, dst, drow, dcol, objPtr);
    Tcl_DecrRefCount(objPtr);
    return result;
}

// Copies a row cell by cell with columns matched by position, not by label. The destination gets
// more columns when the source is wider, while columns beyond the source's width keep their cells.
// CopyCell converts where the column types differ, so a conversion error stops the copy part way.
int CopyRow(Tcl_Interp *interp, Kez_Table *src, Kez_Table *dst, Kez_TableRow *srow,
            Kez_TableRow *drow)
{
    // Two handles can refer to one table object, hence the comparison by object. Copying a row
    // onto itself has nothing to do.
    if (kez_table_same_object(src, dst) && srow == drow) {
        return TCL_OK;
    }
    // A source with 5 columns and a destination with 3 gives 2 columns to add; a source that is
    // not wider gives zero or less and nothing is added.
    long need = kez_table_num_columns(src) - kez_table_num_columns(dst);
    if (need > 0 && kez_table_extend_columns(interp, dst, need, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    long n = kez_table_num_columns(src);
    for (long i = 0; i < n; i++) {
        Kez_TableColumn *scol = kez_table_get_column_by_index(src, i);
        Kez_TableColumn *dcol = kez_table_get_column_by_index(dst, i);
        // Storing a cell can run write traces, and their scripts can delete rows, columns or a
        // whole table. The copy stops quietly with what has been stored so far.
        if (scol == nullptr || dcol == nullptr || Gone(src, srow) || Gone(dst, drow)) {
            break;
        }
        if (CopyCell(interp, src, srow, scol, dst, drow, dcol) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Makes the destination column equal to the source in type and cells, matched by row position.
// Label and tags are left to the caller. Unlike CopyRow, it also empties what lies beyond the
// source, so that the result holds no leftovers.
int CopyColumn(Tcl_Interp *interp, Kez_Table *src, Kez_Table *dst,
               Kez_TableColumn *scol, Kez_TableColumn *dcol)
{
    if (kez_table_same_object(src, dst) && scol == dcol) {
        return TCL_OK;
    }
    long need = kez_table_num_rows(src) - kez_table_num_rows(dst);
    if (need > 0 && kez_table_extend_rows(interp, dst, need, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Empty the destination first so that the type change converts nothing.
    if (dcol->type != scol->type) {
        // The existing cells are unset one by one before the type changes, so that an old text
        // that does not fit the new type cannot make the change fail.
        long nd = kez_table_num_rows(dst);
        for (long i = 0; i < nd; i++) {
            Kez_TableRow *r = kez_table_get_row_by_index(dst, i);
            if (r == nullptr || Gone(dst, dcol)) {
                break;
            }
            kez_table_unset_value(dst, r, dcol);
        }
        // The unsets above may have run scripts that deleted the column, so it is tested again
        // before its type is set. A vanished column ends the copy with an error here.
        if (Gone(dst, dcol) ||
            kez_table_set_column_type(interp, dst, dcol, scol->type) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    long ns = kez_table_num_rows(src);
    for (long i = 0; i < ns; i++) {
        Kez_TableRow *sr = kez_table_get_row_by_index(src, i);
        Kez_TableRow *dr = kez_table_get_row_by_index(dst, i);
        if (sr == nullptr || dr == nullptr || Gone(src, scol) || Gone(dst, dcol)) {
            break;
        }
        if (CopyCell(interp, src, sr, scol, dst, dr, dcol) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // Rows past the end of the source are emptied. With 3 source rows and 5 destination rows, rows
    // 3 and 4 lose their cell in this column.
    for (long i = ns; i < kez_table_num_rows(dst); i++) {
        Kez_TableRow *dr = kez_table_get_row_by_index(dst, i);
        if (dr == nullptr || Gone(dst, dcol)) {
            break;
        }
        kez_table_unset_value(dst, dr, dcol);
    }
    return TCL_OK;
}

// Adds the tags of one header to another and keeps the tags the target already has. The names are
// copied into strings first, because the chain is destroyed before the first setTag call, which
// may change the tags being read.
int CopyTags(Tcl_Interp *interp, const Dim &d, Kez_Table *src, Header *sh,
             Kez_Table *dst, Header *dh)
{
    Kez_Chain *chain = d.tags(src, sh);
    std::vector<std::string> names;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        names.emplace_back(static_cast<const char *>(Kez_Chain_GetValue(l)));
    }
    Kez_Chain_Destroy(chain);
    for (const std::string &tag : names) {
        if (Gone(dst, dh) || d.setTag(interp, dst, dh, tag.c_str()) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/*
 * Memory charges.  A column's cells are one vector over all row slots, 4
 * GB at 10^8 rows: an operation that would give columns their cells
 * checks, before it changes anything, that the table's cells with them
 * fit, so that running out leaves the table as it was.
 */

// Whether COLUMNS (those of them that have no cells yet) and NEWCOLUMNS
// columns still to be made can have their cells once the table holds
// NUMROWS rows; the out-of-memory message when not.  A growth of the rows
// that the cells the table has already cannot take is the rows' failure.
bool CellsFitFor(Tcl_Interp *interp, Kez_Table *table, const std::vector<Header *> &columns,
                 long newColumns, long numRows, bool replacing = false)
{
    // Counts the columns that would get a new cell vector. For three columns of which two have
    // cells, plus one column still to be made, the need is 1 + 1 = 2. Columns that have cells add
    // nothing themselves, but the row count is passed on because they may have to grow.
    long need = newColumns;
    for (Header *c : columns) {
        need += !kezfmt::HasCells(table, c);
    }
    return kezfmt::ChargeCells(interp, table, need, numRows, replacing);
}

// What a word written through (SelectForWrite) takes in D: the headers it
// selects now, or none and one more header, or the headers up to an index
// past the end.  *COUNTPTR (the count of D so far) grows by what it makes.
std::vector<Header *> WriteTarget(const Dim &d, Kez_Table *table, Tcl_Obj *objPtr,
                                  long *countPtr, long *madePtr)
{
    std::vector<Header *> hs;
    // A word that resolves now makes no new header, so both counters stay as they are.
    if (Select(nullptr, d, table, objPtr, &hs) == TCL_OK) {
        return hs;
    }
    const char *text;
    int kind = d.spec(table, objPtr, &text);
    long index;
    // A new label costs one header. Repeated words are not compared with each other here, so the
    // same new label given twice is counted twice.
    if (kind == TABLE_SPEC_UNKNOWN || kind == TABLE_SPEC_LABEL) {
        ++*countPtr;
        ++*madePtr;
    } else if (kind == TABLE_SPEC_INDEX &&
               Kez_GetLong(nullptr, Tcl_GetString(objPtr), &index) == TCL_OK &&
               index >= 0 && index < LONG_MAX && index >= *countPtr) {
        *countPtr = index + 1;
        // An index past the end raises the count to index + 1 but adds one to the made headers,
        // because only the addressed one is written. With 5 columns and the word 9 the count
        // becomes 10, and one column needs cells while columns 5 to 8 stay without.
        ++*madePtr;
    }
    return hs;
}

// The charge of storing into the cells that a row word and a column word
// address for writing.
bool WriteFits(Tcl_Interp *interp, Kez_Table *table, Tcl_Obj *rowObj, Tcl_Obj *colObj)
{
    // Works out the table's size after the write without changing it. Both words go through
    // WriteTarget, and the resulting row count is then used to charge the columns that the write
    // would touch.
    long numRows = kez_table_num_rows(table), numColumns = kez_table_num_columns(table);
    long madeRows = 0, madeColumns = 0;
    std::vector<Header *> cols = WriteTarget(columnDim, table, colObj, &numColumns, &madeColumns);
    std::vector<Header *> rows = WriteTarget(rowDim, table, rowObj, &numRows, &madeRows);
    // Nothing written, or counts the write itself refuses with their own message.
    if ((rows.empty() && madeRows == 0) || numRows > MAX_HEADERS || numColumns > MAX_HEADERS) {
        return true;
    }
    return CellsFitFor(interp, table, cols, madeColumns, numRows);
}

// The charge of copying the source column SCOL into DCOL (NULL: a column
// still to be made) with NUMROWS rows in DST afterwards.  A source column
// without cells holds no value and gives none.
bool CopyColumnFits(Tcl_Interp *interp, Kez_Table *src, Kez_Table *dst, Header *scol,
                    Header *dcol, long numRows)
{
    // Copying an empty source column can only unset cells, which needs no memory, so it passes at
    // once.
    if (!kezfmt::HasCells(src, scol)) {
        return true;
    }
    std::vector<Header *> cols;
    if (dcol != nullptr) {
        cols.push_back(dcol);
    }
    // The larger of the wanted and the present row count is charged, since a copy from a shorter
    // column does not shrink the destination.
    return CellsFitFor(interp, dst, cols, (dcol == nullptr) ? 1 : 0,
                       std::max(numRows, kez_table_num_rows(dst)));
}

// The charge of copying the row SROW of SRC into a row of DST (NEWROW:
// one still to be made): columns matched by position, more made at the
// end when SRC has more.
bool CopyRowFits(Tcl_Interp *interp, Kez_Table *src, Kez_Table *dst, bool newRow)
{
    std::vector<Header *> cols;
    long made = 0;
    long ns = kez_table_num_columns(src), nd = kez_table_num_columns(dst);
    for (long i = 0; i < ns; i++) {
        Kez_TableColumn *scol = kez_table_get_column_by_index(src, i);
        // A source column without cells has nothing to store, so the column at its position in the
        // destination need not get cells either.
        if (!kezfmt::HasCells(src, scol)) {
            continue;
        }
        // With 5 source columns that have cells and a destination of 3, positions 0 to 2 are
        // charged as existing columns and positions 3 and 4 as two new ones.
        if (i < nd) {
            cols.push_back(kez_table_get_column_by_index(dst, i));
        } else {
            made++;
        }
    }
    return CellsFitFor(interp, dst, cols, made, kez_table_num_rows(dst) + (newRow ? 1 : 0));
}

/* ---------------------------------------------------------------------- */
/* Custom switches.                                                        */
/* ---------------------------------------------------------------------- */

int IterSwitch(const Dim &d, ClientData clientData, Tcl_Interp *interp,
               Tcl_Obj *objPtr, char *record, int offset)
{
    // Parse step behind the -rows and -columns switches. The switch value is a list of selectors
    // and the result goes into the Kez_TableIterator at OFFSET in the caller's switch record. The
    // table comes from the switch's client data, so that has to be set before the switches are
    // parsed.
    auto *table = static_cast<Kez_Table *>(clientData);
    auto *iterPtr = reinterpret_cast<Kez_TableIterator *>(record + offset);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // Releases what an earlier use left in the iterator. Without this, giving the switch twice
    // would lose the first selection's memory.
    kez_table_free_iterator_objv(iterPtr);
    return d.iterateObjv(interp, table, objc, objv, iterPtr);
}

} // namespace

// The switch callback type has no room for a Dim, so rows and columns each get a small entry point
// that supplies theirs.
extern "C" int kez_table_row_iter_switch_proc(ClientData clientData, Tcl_Interp *interp,
                                              const char *, Tcl_Obj *objPtr,
                                              char *record, int offset, int)
{
    return IterSwitch(rowDim, clientData, interp, objPtr, record, offset);
}

extern "C" int kez_table_column_iter_switch_proc(ClientData clientData,
                                                 Tcl_Interp *interp, const char *,
                                                 Tcl_Obj *objPtr, char *record,
                                                 int offset, int)
{
    return IterSwitch(columnDim, clientData, interp, objPtr, record, offset);
}

// Called when a switch record is freed. The iterator itself is a member of that record, so what
// its objv form holds is released and not the iterator.
extern "C" void kez_table_row_iter_free_proc(ClientData, char *record, int offset, int)
{
    kez_table_free_iterator_objv(reinterpret_cast<Kez_TableIterator *>(record + offset));
}

extern "C" void kez_table_column_iter_free_proc(ClientData, char *record, int offset,
                                                int)
{
    kez_table_free_iterator_objv(reinterpret_cast<Kez_TableIterator *>(record + offset));
}

// Adds a format, or updates one of the same name in place. Keeping the record matters to FormatOp:
// it holds the record's pointer while it loads the package, and the package's registration fills
// in the procedures behind that pointer.
extern "C" int kez_table_register_format(Tcl_Interp *interp, const char *name,
                                         Kez_TableImportProc *importProc,
                                         Kez_TableExportProc *exportProc)
{
    TableCmdInterpData *dataPtr = GetTableCmdInterpData(interp);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&dataPtr->fmtTable, name, &isNew);
    Kez_TableFormat *fmtPtr;
    if (isNew) {
        fmtPtr = static_cast<Kez_TableFormat *>(
            Kez_AssertCalloc(1, sizeof(Kez_TableFormat)));
        fmtPtr->name = Kez_AssertStrdup(name);
        Kez_SetHashValue(hPtr, fmtPtr);
    } else {
        fmtPtr = static_cast<Kez_TableFormat *>(Kez_GetHashValue(hPtr));
    }
    fmtPtr->importProc = importProc;
    fmtPtr->exportProc = exportProc;
    // Marks the procedures as present, which stops FormatOp from asking for the package again and
    // lets LoadOp return at once.
    fmtPtr->flags |= TABLE_FORMAT_LOADED;
    return TCL_OK;
}

namespace {

// These two records are static and shared by the commands that take -rows or -columns. The table
// to search is stored in their clientData field, so a command has to set it for its own table
// right before parsing.
Kez_SwitchCustom rowIterSwitch = {kez_table_row_iter_switch_proc, nullptr,
                                  kez_table_row_iter_free_proc, nullptr};
Kez_SwitchCustom columnIterSwitch = {kez_table_column_iter_switch_proc, nullptr,
                                     kez_table_column_iter_free_proc, nullptr};

/* ---------------------------------------------------------------------- */
/* Instance records.                                                       */
/* ---------------------------------------------------------------------- */

void TraceDeleteProc(ClientData clientData)
{
    auto *tracePtr = static_cast<TraceInfo *>(clientData);
    if (tracePtr->cmdObjPtr != nullptr) {
        Tcl_DecrRefCount(tracePtr->cmdObjPtr);
    }
    // hPtr is NULL when DeleteNamed has removed the name already, or when the trace was dropped
    // before it got a name.
    if (tracePtr->hPtr != nullptr) {
        Kez_DeleteHashEntry(tracePtr->tablePtr, tracePtr->hPtr);
    }
    Kez_Free(tracePtr);
}

void NotifierDeleteProc(ClientData clientData)
{
    auto *watchPtr = static_cast<WatchInfo *>(clientData);
    // The name is removed through cmdPtr here, so this branch needs a live command record and an
    // existing watch table. Both DeleteNamed and DeleteTracesAndWatches clear hPtr beforehand.
    if (watchPtr->hPtr != nullptr) {
        Kez_DeleteHashEntry(&watchPtr->cmdPtr->watchTable, watchPtr->hPtr);
    }
    if (watchPtr->cmdObjPtr != nullptr) {
        Tcl_DecrRefCount(watchPtr->cmdObjPtr);
    }
    Kez_Free(watchPtr);
}

// Drops the scripted traces and watches of a command, used when the command ends and when it is
// attached to another table. The command's table must still be open, because the library calls
// need it.
void DeleteTracesAndWatches(TableCmd *cmdPtr)
{
    // The records are gathered first because deleting a trace makes TraceDeleteProc remove its
    // entry from the hash table that would otherwise be under iteration.
    std::vector<TraceInfo *> traces;
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&cmdPtr->traceTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        traces.push_back(static_cast<TraceInfo *>(Kez_GetHashValue(hPtr)));
    }
    for (TraceInfo *tracePtr : traces) {
        kez_table_delete_trace(cmdPtr->table, tracePtr->trace);
    }
    std::vector<WatchInfo *> watches;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&cmdPtr->watchTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        watches.push_back(static_cast<WatchInfo *>(Kez_GetHashValue(hPtr)));
    }
    for (WatchInfo *watchPtr : watches) {
        // The name is removed and hPtr cleared before the notifier is deleted. If the library
        // frees the watch record at a later time, NotifierDeleteProc then leaves the watch table,
        // which may no longer exist, alone.
        Kez_DeleteHashEntry(&cmdPtr->watchTable, watchPtr->hPtr);
        watchPtr->hPtr = nullptr;
        kez_table_delete_notifier(cmdPtr->table, watchPtr->notifier);
    }
}

// Releases what the command owns apart from its own memory. It runs once: directly from
// TableInstDeleteProc when the command is idle, or from the outermost operation when that returns.
void TearDown(TableCmd *cmdPtr)
{
    if (cmdPtr->tornDown) {
        return;
    }
    // Set before any work is done, because deleting traces and closing the table may lead back
    // into this command.
    cmdPtr->tornDown = true;
    // Traces and watches go while the table is open and before the two name tables are deleted, as
    // their delete procedures use both.
    DeleteTracesAndWatches(cmdPtr);
    Kez_DeleteHashTable(&cmdPtr->traceTable);
    Kez_DeleteHashTable(&cmdPtr->watchTable);
    Kez_Free(cmdPtr->emptyValue);
    cmdPtr->emptyValue = nullptr;
    kez_table_close(cmdPtr->table);
    cmdPtr->table = nullptr;
}

void FreeTableCmd(char *data)
{
    Kez_Free(data);
}

// Tcl calls this when the instance command is deleted, be it by destroy, by renaming it to nothing
// or with the interpreter. It unregisters the name at once, so the name no longer resolves, even
// if the table stays open until a running operation ends.
void TableInstDeleteProc(ClientData clientData)
{
    auto *cmdPtr = static_cast<TableCmd *>(clientData);
    if (cmdPtr->hPtr != nullptr) {
        Kez_DeleteHashEntry(&cmdPtr->dataPtr->instTable, cmdPtr->hPtr);
        cmdPtr->hPtr = nullptr;
    }
    cmdPtr->deleted = true;
    // A running operation still uses the table: it is torn down when the
    // outermost one returns.
    if (cmdPtr->busy == 0) {
        TearDown(cmdPtr);
    }
    // Frees the record when the last Tcl_Preserve on it is released. TableInstObjCmd and
    // DuplicateOp both read the record after the operation that may have deleted it.
    Tcl_EventuallyFree(cmdPtr, FreeTableCmd);
}

int TableInstObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);

// Builds the command record around an open table and registers it under its qualified name. The
// caller has already made sure that the name is free, and the record takes over the table handle,
// which TearDown closes.
TableCmd *NewTableCmd(Tcl_Interp *interp, TableCmdInterpData *dataPtr,
                      Kez_Table *table, const char *qualName)
{
    auto *cmdPtr = static_cast<TableCmd *>(Kez_AssertCalloc(1, sizeof(TableCmd)));
    cmdPtr->interp = interp;
    cmdPtr->table = table;
    cmdPtr->emptyValue = Kez_AssertStrdup("");
    cmdPtr->dataPtr = dataPtr;
    Kez_InitHashTable(&cmdPtr->traceTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&cmdPtr->watchTable, KEZ_STRING_KEYS);
    cmdPtr->cmdToken = Tcl_CreateObjCommand(interp, qualName, TableInstObjCmd, cmdPtr,
                                            TableInstDeleteProc);
    int isNew;
    cmdPtr->hPtr = Kez_CreateHashEntry(&dataPtr->instTable, qualName, &isNew);
    Kez_SetHashValue(cmdPtr->hPtr, cmdPtr);
    return cmdPtr;
}

// Splits and qualifies NAME; false (message unless quiet) for a bad
// namespace.
bool QualifyName(Tcl_Interp *interp, const char *name, int flags, std::string *outPtr)
{
    // KEZ_NS_QUIET in FLAGS keeps the interpreter's result untouched, which lets FindTableCmd put
    // its caller's own message there.
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, name, &objName, flags)) {
        return false;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    *outPtr = Kez_MakeQualifiedName(&objName, &ds);
    Tcl_DStringFree(&ds);
    return true;
}

// Tries PREFIX datatable0 SUFFIX, datatable1 and so on until neither a command nor a table has the
// qualified name. With an empty prefix and suffix, and datatable0 in use, the result ends in
// datatable1.
bool GenerateName(Tcl_Interp *interp, const std::string &prefix,
                  const std::string &suffix, std::string *outPtr)
{
    for (long n = 0;; n++) {
        std::string name = prefix + "datatable" + std::to_string(n) + suffix;
        if (!QualifyName(interp, name.c_str(), 0, outPtr)) {
            return false;
        }
        // Ends the search at the top of the range and takes that name unchecked, so the loop is
        // bounded.
        if (n >= INT_MAX - 1 ||
            (!Kez_CommandExists(interp, outPtr->c_str()) &&
             !kez_table_exists(interp, outPtr->c_str()))) {
            return true;
        }
    }
}

// Creates a table and its instance command; the result is the name.
int CreateTable(Tcl_Interp *interp, TableCmdInterpData *dataPtr, const char *name,
                TableCmd **cmdPtrPtr)
{
    std::string qualName;
    if (name == nullptr) {
        if (!GenerateName(interp, "", "", &qualName)) {
            return TCL_ERROR;
        }
    } else if (const char *p = strstr(name, "#auto")) {
        // The five characters of "#auto" are replaced by the generated part and the text around
        // them is kept: "t#auto" tries "tdatatable0" first.
        if (!GenerateName(interp, std::string(name, p), std::string(p + 5), &qualName)) {
            return TCL_ERROR;
        }
    } else {
        if (!QualifyName(interp, name, 0, &qualName)) {
            return TCL_ERROR;
        }
        // An explicit name is not adjusted, so a clash is an error. Both kinds of clash are tested
        // because a table can exist without a command of the same name.
        if (Kez_CommandExists(interp, qualName.c_str())) {
            SetResult(interp, "a command \"" + qualName + "\" already exists");
            return TCL_ERROR;
        }
        if (kez_table_exists(interp, qualName.c_str())) {
            SetResult(interp, "a table \"" + qualName + "\" already exists");
            return TCL_ERROR;
        }
    }
    Kez_Table *table;
    if (kez_table_create(interp, qualName.c_str(), &table) != TCL_OK) {
        return TCL_ERROR;
    }
    TableCmd *cmdPtr = NewTableCmd(interp, dataPtr, table, qualName.c_str());
    if (cmdPtrPtr != nullptr) {
        *cmdPtrPtr = cmdPtr;
    }
    // The qualified name is the command's result. DuplicateOp also picks it up from the
    // interpreter's result right after this call.
    SetResult(interp, qualName);
    return TCL_OK;
}

/* ---------------------------------------------------------------------- */
/* The datatable command.                                                  */
/* ---------------------------------------------------------------------- */

typedef int (TableCmdProc)(TableCmdInterpData *dataPtr, Tcl_Interp *interp,
                           int objc, Tcl_Obj *const *objv);

int CreateOp(TableCmdInterpData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return CreateTable(interp, dataPtr, (objc == 3) ? Tcl_GetString(objv[2]) : nullptr,
                       nullptr);
}

// Looks a table command up by name, qualified or not. It returns NULL both for a bad namespace and
// for an unknown name, without leaving a message.
TableCmd *FindTableCmd(TableCmdInterpData *dataPtr, Tcl_Interp *interp,
                       const char *name)
{
    std::string qualName;
    if (!QualifyName(interp, name, KEZ_NS_QUIET, &qualName)) {
        return nullptr;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->instTable, qualName.c_str());
    return (hPtr == nullptr) ? nullptr : static_cast<TableCmd *>(Kez_GetHashValue(hPtr));
}

// Deletes the named tables in order and stops at the first unknown name. The ones before it are
// gone by then.
int DestroyOp(TableCmdInterpData *dataPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    for (int i = 2; i < objc; i++) {
        const char *name = Tcl_GetString(objv[i]);
        TableCmd *cmdPtr = FindTableCmd(dataPtr, interp, name);
        if (cmdPtr == nullptr) {
            SetResult(interp, std::string("can't find table \"") + name + "\"");
            return TCL_ERROR;
        }
        // Deleting the command triggers TableInstDeleteProc, which does the real work. The token
        // is used because it stays right if the command was renamed.
        Tcl_DeleteCommandFromToken(interp, cmdPtr->cmdToken);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int ExistsOp(TableCmdInterpData *dataPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    TableCmd *cmdPtr = FindTableCmd(dataPtr, interp, Tcl_GetString(objv[2]));
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(cmdPtr != nullptr));
    return TCL_OK;
}

// Glob match against a list of patterns where an empty list matches everything. Commands with
// optional patterns can therefore pass whatever follows their fixed words.
bool MatchesAny(const char *name, int objc, Tcl_Obj *const *objv)
{
    if (objc == 0) {
        return true;
    }
    for (int i = 0; i < objc; i++) {
        if (Tcl_StringMatch(name, Tcl_GetString(objv[i]))) {
            return true;
        }
    }
    return false;
}

// Appends to LISTOBJ the keys of TABLEPTR that match any of the patterns
// objv[0...] (every key with none).
void AppendMatchingKeys(Tcl_Interp *interp, Tcl_Obj *listObj, Kez_HashTable *tablePtr, int objc,
                        Tcl_Obj *const *objv)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &iter); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&iter)) {
        const char *name = Kez_GetHashKey(tablePtr, hPtr);
        if (MatchesAny(name, objc, objv)) {
            Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(name, -1));
        }
    }
}

// Sets the result to the matching keys, in the hash table's order and not sorted.
int NamesOfTable(Tcl_Interp *interp, Kez_HashTable *tablePtr, int objc, Tcl_Obj *const *objv)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    AppendMatchingKeys(interp, listObj, tablePtr, objc, objv);
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int NamesOp(TableCmdInterpData *dataPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return NamesOfTable(interp, &dataPtr->instTable, objc - 2, objv + 2);
}

// Loads a format's shared library unless the format is registered as loaded. The file name and the
// names of the two init procedures are built from the format name.
int LoadOp(TableCmdInterpData *dataPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    const char *fmt = Tcl_GetString(objv[2]);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->fmtTable, fmt);
    if (hPtr != nullptr &&
        (static_cast<Kez_TableFormat *>(Kez_GetHashValue(hPtr))->flags &
         TABLE_FORMAT_LOADED)) {
        return TCL_OK;
    }
    // Comes after the early return, so an interpreter that may not load libraries can still ask
    // for a format that is loaded already.
    if (Kez_RefuseInSafeInterp(interp, "load a library") != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_DString ds;
    if (Tcl_TranslateFileName(interp, Tcl_GetString(objv[3]), &ds) == nullptr) {
        return TCL_ERROR;
    }
    std::string dir(Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
    std::string title(fmt);
    // Only the file name uses the title form. For the format "XML" it becomes "/TableXml30.so"
    // under the directory, while the init names keep the spelling given, as in kez_table_XML_init.
    for (size_t i = 0; i < title.size(); i++) {
        title[i] = static_cast<char>((i == 0) ? toupper(static_cast<unsigned char>(title[i]))
                                              : tolower(static_cast<unsigned char>(title[i])));
    }
    std::string file = dir + "/Table" + title + "30.so";
    std::string init = std::string("kez_table_") + fmt + "_init";
    std::string safeInit = std::string("kez_table_") + fmt + "_safe_init";
    return Kez_LoadLibrary(interp, file.c_str(), init.c_str(), safeInit.c_str());
}

// The operations are looked up by binary search, so a new entry has to keep the names in
// alphabetical order. The two numbers after the procedure bound the word count of the whole
// command, with 0 for no upper bound.
const Kez_OpSpec tableCmdOps[] = {
    {"create", 1, reinterpret_cast<Kez_Op>(CreateOp), 2, 3, "?name?"},
    {"destroy", 1, reinterpret_cast<Kez_Op>(DestroyOp), 3, 0, "tableName..."},
    {"exists", 1, reinterpret_cast<Kez_Op>(ExistsOp), 3, 3, "tableName"},
    {"load", 1, reinterpret_cast<Kez_Op>(LoadOp), 4, 4, "tableName libpath"},
    {"names", 1, reinterpret_cast<Kez_Op>(NamesOp), 2, 0, "?pattern?..."},
};

// Picks the operation from the word after the command name. Kez_GetOpFromObj leaves the message
// when the word or the number of arguments is wrong.
int TableObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<TableCmdProc *>(Kez_GetOpFromObj(
        interp, sizeof(tableCmdOps) / sizeof(tableCmdOps[0]), tableCmdOps, 1, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(static_cast<TableCmdInterpData *>(clientData), interp, objc, objv);
}

// The client data slot is empty here and is filled in by Kez_TableCmdInitProc for the interpreter
// being set up.
Kez_CmdSpec cmdSpec = {"datatable", TableObjCmd, nullptr, nullptr};

} // namespace

namespace {

/* ---------------------------------------------------------------------- */
/* The instance command: whole tables and cells.                           */
/* ---------------------------------------------------------------------- */

typedef int (InstOpProc)(TableCmd *cmdPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);

inline Tcl_Obj *EmptyObj(TableCmd *cmdPtr)
{
    return Tcl_NewStringObj(cmdPtr->emptyValue, -1);
}

// Reads a cell for output and puts the command's empty value in place of a missing one, so list
// results keep one element per cell.
inline Tcl_Obj *CellObj(TableCmd *cmdPtr, Kez_TableRow *r, Kez_TableColumn *c)
{
    Tcl_Obj *objPtr = kez_table_get_obj(cmdPtr->table, r, c);
    return (objPtr != nullptr) ? objPtr : EmptyObj(cmdPtr);
}

// The words of a write, charged before a header is made for them: a row
// and a column word (set, append, lappend), or the header word and the
// pairs of row set and column set (DIMPTR not NULL).
struct WritePair {
    Tcl_Obj *rowObj;
    Tcl_Obj *colObj;
    // Selects the form of charge: NULL means that rowObj and colObj are used, otherwise rowObj is
    // the header word and objv holds the pairs.
    const Dim *dimPtr = nullptr;
    int objc = 0;
    Tcl_Obj *const *objv = nullptr;
};

bool SetPairsFit(Tcl_Interp *interp, const Dim &d, Kez_Table *table, Tcl_Obj *headerObj,
                 int objc, Tcl_Obj *const *objv);

/*
 * Resolves the word for writing: a word that names nothing creates a
 * labelled header, an index past the end extends the table up to it.
 * With PAIRPTR, what the write will store is charged before a header is
 * made, so that running out of memory leaves the table as it was.
 */
int SelectForWrite(Tcl_Interp *interp, const Dim &d, Kez_Table *table, Tcl_Obj *objPtr,
                   std::vector<Header *> *outPtr, const WritePair *pairPtr = nullptr)
{
    // First tries the word as it stands and without a message, since a word that names nothing is
    // an expected case here. When that fails, the kind of word decides whether something can be
    // made for it, and the word is resolved again at the end so that both paths yield the same
    // sort of list.
    Kez_TableIterator iter;
    if (d.iterate(nullptr, table, objPtr, &iter) != TCL_OK) {
        const char *text;
        int kind = d.spec(table, objPtr, &text);
        // Clears whatever the failed probe may have left, so that a success does not carry an old
        // message.
        Tcl_ResetResult(interp);
        // The charge covers the whole write, not just this word, and comes before d.create or
        // d.extend. The kinds named here are the ones that can make a header.
        if (pairPtr != nullptr && (kind == TABLE_SPEC_UNKNOWN || kind == TABLE_SPEC_LABEL ||
                                   kind == TABLE_SPEC_INDEX)) {
            bool fits = (pairPtr->dimPtr != nullptr)
                ? SetPairsFit(interp, *pairPtr->dimPtr, table, pairPtr->rowObj, pairPtr->objc,
                              pairPtr->objv)
                : WriteFits(interp, table, pairPtr->rowObj, pairPtr->colObj);
            if (!fits) {
                return TCL_ERROR;
            }
        }
        if (kind == TABLE_SPEC_UNKNOWN || kind == TABLE_SPEC_LABEL) {
            if (d.create(interp, table, text) == nullptr) {
                return TCL_ERROR;
            }
        } else if (kind == TABLE_SPEC_INDEX) {
            long index;
            if (Kez_GetLong(interp, Tcl_GetString(objPtr), &index) != TCL_OK) {
                return TCL_ERROR;
            }
            // LONG_MAX is refused along with negative numbers because index + 1 below would
            // overflow.
            if (index < 0 || index == LONG_MAX) {
                SetResult(interp, std::string("bad ") + d.name + " index " + Quoted(objPtr));
                return TCL_ERROR;
            }
            // With 5 rows and the index 7, extra is 7 + 1 - 5 = 3, which makes rows 5, 6 and 7.
            // The limit is tested before the extension, so that a huge index gives a clear
            // message.
            long extra = index + 1 - d.num(table);
            if (extra > 0 && TooMany(interp, d.name, d.num(table), extra)) {
                return TCL_ERROR;
            }
            if (extra > 0 && d.extend(interp, table, extra, nullptr) != TCL_OK) {
                return TCL_ERROR;
            }
        } else {
            // What is left are words such as tags and ranges. They select among existing headers
            // and do not say what to create.
            SetResult(interp, std::string("can't create ") + d.name + " " + Quoted(objPtr) +
                                  ": no such " + d.name);
            return TCL_ERROR;
        }
    }
    return Select(interp, d, table, objPtr, outPtr);
}

/*
 * The cells a row word and a column word address for writing.  With
 * CHARGE, the columns written get their cells: that is charged before any
 * header is made or any cell written (a write to columns that have cells
 * costs no charge).
 */
int WriteCells(TableCmd *cmdPtr, Tcl_Interp *interp, Tcl_Obj *rowObj, Tcl_Obj *colObj,
               std::vector<Header *> *rowsPtr, std::vector<Header *> *colsPtr, bool charge)
{
    Kez_Table *table = cmdPtr->table;
    WritePair pair{rowObj, colObj};
    // A write that stores nothing passes charge as false, so the words are still resolved or
    // created but no memory for cells is asked for.
    const WritePair *pairPtr = charge ? &pair : nullptr;
    if (SelectForWrite(interp, rowDim, table, rowObj, rowsPtr, pairPtr) != TCL_OK ||
        SelectForWrite(interp, columnDim, table, colObj, colsPtr, pairPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The charge inside SelectForWrite is skipped for words that resolve at once. This second one
    // covers existing columns that have no cells yet, and costs nothing for columns that have
    // them.
    if (charge && !rowsPtr->empty() &&
        !CellsFitFor(interp, table, *colsPtr, 0, kez_table_num_rows(table))) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Writes one value to every cell that a row word and a column word address, for any number of
// triples. Triples are handled one after the other, so an error in a later one leaves the earlier
// ones stored.
int SetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // "set 0 1 a 2 3 b" has 8 words with the command name, and (8 - 2) % 3 is 0. A missing value
    // leaves a remainder and is refused before anything is written.
    if ((objc - 2) % 3 != 0) {
        SetResult(interp, std::string("wrong # args: should be \"") +
                              Tcl_GetString(objv[0]) + " set ?row column value?...\"");
        return TCL_ERROR;
    }
    Kez_Table *table = cmdPtr->table;
    for (int i = 2; i < objc; i += 3) {
        std::vector<Header *> rows, cols;
        if (WriteCells(cmdPtr, interp, objv[i], objv[i + 1], &rows, &cols, true) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Header *c : cols) {
            for (Header *r : rows) {
                // A write trace of an earlier cell may have deleted this row or column, so the
                // pair is skipped instead of being written.
                if (Gone(table, c) || Gone(table, r)) {
                    continue;
                }
                if (kez_table_set_obj(interp, table, r, c, objv[i + 2]) != TCL_OK) {
                    return TCL_ERROR;
                }
            }
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Appends the given strings to each addressed cell in turn. The row and column are made if needed
// even when the strings are all empty, but in that case no cell is touched.
int AppendOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    // The total length decides two things: whether memory for cells is charged, and whether there
    // is anything to append afterwards.
    long total = 0;
    for (int i = 4; i < objc; i++) {
        int len;
        Tcl_GetStringFromObj(objv[i], &len);
        total += len;
    }
    std::vector<Header *> rows, cols;
    if (WriteCells(cmdPtr, interp, objv[2], objv[3], &rows, &cols, total > 0) != TCL_OK) {
        return TCL_ERROR;
    }
    if (total == 0) {
        return TCL_OK;
    }
    for (Header *c : cols) {
        for (Header *r : rows) {
            for (int i = 4; i < objc; i++) {
                // Tested for each piece, because the write traces of one piece can delete the
                // cell's row or column before the next is appended.
                if (Gone(table, c) || Gone(table, r)) {
                    break;
                }
                int len;
                const char *s = Tcl_GetStringFromObj(objv[i], &len);
                if (kez_table_append_string(interp, table, r, c, s, len) != TCL_OK) {
                    return TCL_ERROR;
                }
            }
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Treats each addressed cell as a Tcl list and appends the values as elements. The cell is written
// once with the complete list, so write traces see one change and a cell that is not a valid list
// stays as it was.
int LappendOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    std::vector<Header *> rows, cols;
    if (WriteCells(cmdPtr, interp, objv[2], objv[3], &rows, &cols, true) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Header *c : cols) {
        for (Header *r : rows) {
            if (Gone(table, c) || Gone(table, r)) {
                continue;
            }
            Tcl_Obj *listObj = kez_table_get_obj(table, r, c);
            // A duplicate is extended because the object from the table may be shared, and Tcl
            // does not allow changing a shared list in place. An empty cell starts as an empty
            // list.
            listObj = (listObj == nullptr) ? Tcl_NewListObj(0, nullptr)
                                           : Tcl_DuplicateObj(listObj);
            Tcl_IncrRefCount(listObj);
            int result = TCL_OK;
            for (int i = 4; i < objc && result == TCL_OK; i++) {
                result = Tcl_ListObjAppendElement(interp, listObj, objv[i]);
            }
            // Tests the headers again, as reading the cell may have run read traces that removed
            // them.
            if (result == TCL_OK && !Gone(table, c) && !Gone(table, r)) {
                result = kez_table_set_obj(interp, table, r, c, listObj);
            }
            Tcl_DecrRefCount(listObj);
            if (result != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Returns one cell. The optional last word is a default used both when the row or column does not
// exist and when the cell is empty; without it the first case is an error and the second gives the
// table's empty value.
int GetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    Kez_TableRow *r = kez_table_get_row(interp, table, objv[2]);
    // The column is not looked up after a failed row lookup, so the message in the interpreter
    // stays the one about the row.
    Kez_TableColumn *c = (r == nullptr) ? nullptr : kez_table_get_column(interp, table, objv[3]);
    if (r == nullptr || c == nullptr) {
        if (objc == 5) {
            Tcl_SetObjResult(interp, objv[4]);
            return TCL_OK;
        }
        return TCL_ERROR;
    }
    Tcl_Obj *objPtr = kez_table_get_obj(table, r, c);
    if (objPtr == nullptr) {
        objPtr = (objc == 5) ? objv[4] : EmptyObj(cmdPtr);
    }
    Tcl_SetObjResult(interp, objPtr);
    return TCL_OK;
}

// A row or column that cannot be found counts as a cell that does not exist, not as an error,
// hence the null interp.
int CellExistsOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    Kez_TableRow *r = kez_table_get_row(nullptr, table, objv[2]);
    Kez_TableColumn *c = kez_table_get_column(nullptr, table, objv[3]);
    bool exists = r != nullptr && c != nullptr && kez_table_value_exists(table, r, c);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(exists));
    return TCL_OK;
}

int UnsetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if ((objc - 2) % 2 != 0) {
        SetResult(interp, std::string("wrong # args: should be \"") +
                              Tcl_GetString(objv[0]) + " unset ?row column?...\"");
        return TCL_ERROR;
    }
    Kez_Table *table = cmdPtr->table;
    for (int i = 2; i < objc; i += 2) {
        std::vector<Header *> rows, cols;
        // The lookups are silent and a word that names nothing ends the command with success.
        // Pairs before it have been unset, pairs after it are not looked at.
        if (Select(nullptr, rowDim, table, objv[i], &rows) != TCL_OK ||
            Select(nullptr, columnDim, table, objv[i + 1], &cols) != TCL_OK) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        for (Header *c : cols) {
            for (Header *r : rows) {
                if (!Gone(table, c) && !Gone(table, r)) {
                    kez_table_unset_value(table, r, c);
                }
            }
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Sets the number of rows or columns. Shrinking cuts from the end: from 5 to 3 deletes the headers
// with index 3 and 4. Growing adds empty ones at the end after the limit test.
int Resize(Tcl_Interp *interp, const Dim &d, Kez_Table *table, Tcl_Obj *objPtr)
{
    long n;
    if (Kez_GetLongFromObj(interp, objPtr, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n < 0) {
        SetResult(interp, "bad count " + Quoted(objPtr) + ": # " + d.name +
                              "s can't be negative.");
        return TCL_ERROR;
    }
    long have = d.num(table);
    if (n < have) {
        // The headers are collected before the first is deleted, since deleting shifts the indices
        // of those behind it.
        std::vector<Header *> doomed;
        for (long i = n; i < have; i++) {
            doomed.push_back(d.byIndex(table, i));
        }
        kezfmt::DeleteHeaders(table, doomed, d.isRow);
    } else if (n > have) {
        if (TooMany(interp, d.name, have, n - have) ||
            d.extend(interp, table, n - have, nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Without an argument it reports the count, with one it resizes first. The count is read
// afterwards, so it also reflects what scripts did during the resize.
int NumRowsOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 3 && Resize(interp, rowDim, cmdPtr->table, objv[2]) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(kez_table_num_rows(cmdPtr->table)));
    return TCL_OK;
}

int NumColumnsOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 3 && Resize(interp, columnDim, cmdPtr->table, objv[2]) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(kez_table_num_columns(cmdPtr->table)));
    return TCL_OK;
}

int EmptyValueOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // The result is made from the old value before that is freed, so setting a new empty value
    // returns the previous one.
    Tcl_SetObjResult(interp, EmptyObj(cmdPtr));
    if (objc == 3) {
        Kez_Free(cmdPtr->emptyValue);
        cmdPtr->emptyValue = Kez_AssertStrdup(Tcl_GetString(objv[2]));
    }
    return TCL_OK;
}

/* Dump and restore. */

struct DumpSwitches {
    Kez_TableIterator rows;
    Kez_TableIterator columns;
    Tcl_Obj *fileObj;
};

Kez_SwitchSpec dumpSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-rows", "rows", nullptr, offsetof(DumpSwitches, rows), 0, 0,
     &rowIterSwitch},
    {KEZ_SWITCH_CUSTOM, "-columns", "columns", nullptr, offsetof(DumpSwitches, columns), 0,
     0, &columnIterSwitch},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(DumpSwitches, fileObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Destination of a dump: a channel that gets the records as they are made, or the string ds that
// collects them for the result. failed is sticky, so that after one short write no more is written
// and DumpOp reports an error at the end.
struct DumpWriter {
    Tcl_Channel channel;
    Tcl_DString ds;
    bool failed;
};

// Writes the tag names as one nested list element and destroys the chain, which the caller has
// handed over. A header without tags gives an empty list.
void AppendTags(Tcl_DString *dsPtr, Kez_Chain *chain)
{
    Tcl_DStringStartSublist(dsPtr);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        Tcl_DStringAppendElement(dsPtr, static_cast<const char *>(Kez_Chain_GetValue(l)));
    }
    Tcl_DStringEndSublist(dsPtr);
    Kez_Chain_Destroy(chain);
}

// Ends a record: on a channel it is written at once.
// Whether TEXT is its own list element: not empty, not starting with "#",
// and only of characters that list quoting never touches.
bool IsPlainElement(const char *text, long length)
{
    // A leading "#" is excluded because Tcl's list rules quote it there, and an empty text because
    // it has to appear as {}. Such texts take the general quoting path in DumpOp.
    if (length <= 0 || text[0] == '#') {
        return false;
    }
    for (long i = 0; i < length; i++) {
        // The cast keeps isalnum from being called with a negative value for bytes above 127.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(isalnum(c) || c == '_' || c == '.' || c == ':' || c == '-' || c == '+' || c == '/' ||
              c == '@' || c == '%' || c == ',' || c == '=')) {
            return false;
        }
    }
    return true;
}

void EndRecord(DumpWriter *wPtr, Tcl_DString *recPtr)
{
    // Adds the newline that separates records, then hands the record on and empties the buffer.
    // The same string is reused for the next record, so the caller does not have to clear it.
    Tcl_DStringAppend(recPtr, "\n", 1);
    if (wPtr->channel != nullptr) {
        if (!wPtr->failed &&
            Tcl_Write(wPtr->channel, Tcl_DStringValue(recPtr), Tcl_DStringLength(recPtr)) !=
                Tcl_DStringLength(recPtr)) {
            wPtr->failed = true;
        }
    } else {
        Tcl_DStringAppend(&wPtr->ds, Tcl_DStringValue(recPtr), Tcl_DStringLength(recPtr));
    }
    Tcl_DStringSetLength(recPtr, 0);
}

// Writes the selected part of a table as text records: one "i" record with the counts, a "c"
// record per column, an "r" record per row and a "d" record for each non-empty cell. Indices are
// the original ones, also when only part of the table is selected. The header snapshots are taken
// before the output is opened.
int DumpOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    DumpSwitches sw;
    // Zeroed so that freeing the switches after a failed parse meets empty fields.
    memset(&sw, 0, sizeof(sw));
    // The iterators prepared here are the ones collected below when -rows or -columns is not
    // given.
    kezfmt::SelectAll(table, &rowIterSwitch, &columnIterSwitch, &sw.rows, &sw.columns);
    kezfmt::SwitchFree freeSwitches{dumpSwitches, &sw};
    if (Kez_ParseSwitches(interp, dumpSwitches, objc - 2, objv + 2, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    Hold hold(table);
    std::vector<Header *> rows = Collect(rowDim, &sw.rows);
    std::vector<Header *> cols = Collect(columnDim, &sw.columns);
    DumpWriter w;
    w.channel = nullptr;
    w.failed = false;
    Tcl_DStringInit(&w.ds);
    bool closeChannel = false;
    if (sw.fileObj != nullptr) {
        const char *fileName = Tcl_GetString(sw.fileObj);
        // "@name" writes to an open channel of the interpreter, which stays open afterwards. A
        // plain name opens a file, which this command closes again.
        if (fileName[0] == '@') {
            int mode;
            w.channel = Tcl_GetChannel(interp, fileName + 1, &mode);
            if (w.channel == nullptr) {
                return TCL_ERROR;
            }
            if ((mode & TCL_WRITABLE) == 0) {
                SetResult(interp, std::string("can't dump table: channel \"") + fileName +
                                      "\" not opened for writing");
                return TCL_ERROR;
            }
        } else {
            w.channel = Kez_OpenFileChannel(interp, fileName, "w", 0666);
            if (w.channel == nullptr) {
                return TCL_ERROR;
            }
            closeChannel = true;
        }
    }
    kezfmt::ChannelHold channelHold(w.channel, closeChannel);
    Tcl_DString rec;
    Tcl_DStringInit(&rec);
    Tcl_DStringAppendElement(&rec, "i");
    Tcl_DStringAppendElement(&rec, Kez_Ltoa(static_cast<long>(rows.size())));
    Tcl_DStringAppendElement(&rec, Kez_Ltoa(static_cast<long>(cols.size())));
    Tcl_DStringAppendElement(&rec, "0");
    Tcl_DStringAppendElement(&rec, "0");
    EndRecord(&w, &rec);
    for (Header *c : cols) {
        Tcl_DStringAppendElement(&rec, "c");
        // The column's index in the table, not its position in the selection. The data records use
        // the same numbers, so the two match up.
        Tcl_DStringAppendElement(&rec, Kez_Ltoa(c->index));
        Tcl_DStringAppendElement(&rec, c->label ? c->label : "");
        Tcl_DStringAppendElement(&rec, kez_table_column_type_to_name(c->type));
        AppendTags(&rec, kez_table_get_column_tags(table, c));
        EndRecord(&w, &rec);
    }
    // Row index texts and storage offsets are kept in two arrays filled during the row records.
    // The cell loop needs both for each column and would otherwise convert the index and visit the
    // header again every time.
    std::vector<std::string> rowIndices;
    std::vector<long> offsets;
    rowIndices.reserve(rows.size());
    offsets.reserve(rows.size());
    // Without any row tag every row record ends in an empty list.
    Kez_HashTable *rowTagTable = kez_table_get_row_tag_table(table);
    bool rowTags = rowTagTable != nullptr && rowTagTable->numEntries > 0;
    const size_t numRows = rows.size();
    for (size_t k = 0; k < numRows; k++) {
        // Sorted or moved rows reach headers, and their labels, in no
        // memory order: fetch them ahead.
        if (k + 16 < numRows) {
            __builtin_prefetch(rows[k + 16]);
        }
        if (k + 8 < numRows && rows[k + 8]->label != nullptr) {
            __builtin_prefetch(rows[k + 8]->label);
        }
        Header *r = rows[k];
        // Appended as plain text and not as a list element: the letter, a blank and a number need
        // no quoting, and this runs once per row.
        Tcl_DStringAppend(&rec, "r ", 2);
        rowIndices.push_back(std::to_string(r->index));
        offsets.push_back(r->offset);
        const std::string &index = rowIndices.back();
        Tcl_DStringAppend(&rec, index.data(), static_cast<int>(index.size()));
        Tcl_DStringAppendElement(&rec, r->label ? r->label : "");
        if (rowTags) {
            AppendTags(&rec, kez_table_get_row_tags(table, r));
        } else {
            Tcl_DStringAppend(&rec, " {}", 3);
        }
        EndRecord(&w, &rec);
    }
    // Data records are most of a dump: their text is built here, the cell
    // text quoted by Tcl's list rules, straight into the output when there
    // is no channel.
    Tcl_DString *outPtr = (w.channel != nullptr) ? &rec : &w.ds;
    std::string quoted;
    size_t n = rows.size();
    if (w.channel == nullptr) {
        // Room for typical records up front: growing a result of hundreds
        // of megabytes by doubling copies it again and again.
        double guess = 24.0 * static_cast<double>(n) * static_cast<double>(cols.size());
        int have = Tcl_DStringLength(&w.ds);
        if (guess < 1e9 && guess > have) {
            Tcl_DStringSetLength(&w.ds, static_cast<int>(guess));
            Tcl_DStringSetLength(&w.ds, have);
        }
    }
    for (Header *c : cols) {
        // A column's cells are one vector indexed by the rows' storage
        // slots; a column never written has none.
        Kez_TableValue *vector = table->corePtr->data[c->offset];
        if (vector == nullptr) {
            continue;
        }
        // Text between the row index and the value, the same for a whole column. Column 3 gives "
        // 3 ".
        std::string colText = " " + std::to_string(c->index) + " ";
        for (size_t k = 0; k < n && !w.failed; k++) {
            // Sorted or moved rows reach cells in no memory order, and long
            // texts live on the heap apart from their cells.
            if (k + 16 < n) {
                __builtin_prefetch(vector + offsets[k + 16]);
            }
            if (k + 8 < n) {
                __builtin_prefetch(kez_table_value_string(vector + offsets[k + 8]));
            }
            Kez_TableValue *valuePtr = vector + offsets[k];
            const char *text = kez_table_value_string(valuePtr);
            if (text == nullptr) {
                continue;
            }
            int length = static_cast<int>(kez_table_value_length(valuePtr));
            const std::string &rowText = rowIndices[k];
            // Length of everything before the value: "d ", the row index and the column part. For
            // row 12 and column 3 that is 2 + 2 + 3 = 7.
            const int head = 2 + static_cast<int>(rowText.size() + colText.size());
            int have = Tcl_DStringLength(outPtr);
            // The second test keeps the new length within an int. A record that does not meet it
            // goes the general way below.
            if (IsPlainElement(text, length) && have < INT_MAX - head - length - 2) {
                // The whole record written in place: the text is its own
                // list element.
                Tcl_DStringSetLength(outPtr, have + head + length + 1);
                char *dst = Tcl_DStringValue(outPtr) + have;
                memcpy(dst, "d ", 2);
                memcpy(dst + 2, rowText.data(), rowText.size());
                memcpy(dst + 2 + rowText.size(), colText.data(), colText.size());
                memcpy(dst + head, text, static_cast<size_t>(length));
                if (w.channel != nullptr) {
                    // EndRecord adds the newline itself, so the spare byte is cut off before the
                    // record is handed to it.
                    Tcl_DStringSetLength(outPtr, have + head + length);
                    EndRecord(&w, &rec);
                } else {
                    // The length set above already counts this byte, so the record is complete
                    // once the newline is in place.
                    dst[head + length] = '\n';
                }
                continue;
            }
            int flags;
            // Tcl needs two steps to quote an element: the scan gives an upper bound for the size
            // and the flags, the conversion writes the text and returns its real length. The
            // buffer is kept across cells and resized to the bound.
            int size = Tcl_ScanCountedElement(text, length, &flags);
            quoted.resize(static_cast<size_t>(size) + 1);
            size = Tcl_ConvertCountedElement(text, length, quoted.data(), flags);
            Tcl_DStringAppend(outPtr, "d ", 2);
            Tcl_DStringAppend(outPtr, rowIndices[k].data(), static_cast<int>(rowIndices[k].size()));
            Tcl_DStringAppend(outPtr, colText.data(), static_cast<int>(colText.size()));
            Tcl_DStringAppend(outPtr, quoted.data(), size);
            if (w.channel != nullptr) {
                EndRecord(&w, &rec);
            } else {
                Tcl_DStringAppend(outPtr, "\n", 1);
            }
        }
    }
    Tcl_DStringFree(&rec);
    int result = TCL_OK;
    if (w.channel != nullptr) {
        if (w.failed) {
            result = TCL_ERROR;
        }
        // The close flushes buffered output, so an error such as a full disk may appear only here
        // and has to turn the result into a failure.
        if (closeChannel && Tcl_Close(interp, w.channel) != TCL_OK) {
            result = TCL_ERROR;
        }
        if (result == TCL_OK) {
            Tcl_ResetResult(interp);
        }
    } else {
        Tcl_DStringResult(interp, &w.ds);
    }
    Tcl_DStringFree(&w.ds);
    return result;
}

struct RestoreSwitches {
    Tcl_Obj *dataObj;
    Tcl_Obj *fileObj;
    int flags;
};

// The two flag switches set bits that are passed on to the restore functions unchanged.
Kez_SwitchSpec restoreSwitches[] = {
    {KEZ_SWITCH_OBJ, "-data", "string", nullptr, offsetof(RestoreSwitches, dataObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(RestoreSwitches, fileObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-notags", "", nullptr, offsetof(RestoreSwitches, flags), 0,
     TABLE_RESTORE_NO_TAGS, nullptr},
    {KEZ_SWITCH_BITMASK, "-overwrite", "", nullptr, offsetof(RestoreSwitches, flags), 0,
     TABLE_RESTORE_OVERWRITE, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Reads records back from a string or a file; exactly one of the two has to be given. Parsing and
// applying is left to the table library, which also sets the message on failure.
int RestoreOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    RestoreSwitches sw;
    memset(&sw, 0, sizeof(sw));
    kezfmt::SwitchFree freeSwitches{restoreSwitches, &sw};
    if (Kez_ParseSwitches(interp, restoreSwitches, objc - 2, objv + 2, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    if (kezfmt::BothDataAndFile(interp, sw.dataObj, sw.fileObj)) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (sw.dataObj != nullptr) {
        return kez_table_restore(interp, cmdPtr->table, Tcl_GetString(sw.dataObj),
                                 static_cast<unsigned int>(sw.flags));
    }
    if (sw.fileObj != nullptr) {
        return kez_table_file_restore(interp, cmdPtr->table, Tcl_GetString(sw.fileObj),
                                      static_cast<unsigned int>(sw.flags));
    }
    SetResult(interp, "must set either -file and -data switch.");
    return TCL_ERROR;
}

/* Formats. */

int FormatOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
             bool isImport)
{
    TableCmdInterpData *dataPtr = cmdPtr->dataPtr;
    const char *what = isImport ? "import" : "export";
    // With no format word the command lists the formats that can be used in this direction, that
    // is, those with a procedure for it. Built-in formats that have not been loaded do not appear.
    if (objc == 2) {
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        Kez_HashSearch iter;
        for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->fmtTable, &iter);
             hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
            auto *fmtPtr = static_cast<Kez_TableFormat *>(Kez_GetHashValue(hPtr));
            if (isImport ? fmtPtr->importProc != nullptr : fmtPtr->exportProc != nullptr) {
                Tcl_ListObjAppendElement(interp, listObj,
                                         Tcl_NewStringObj(fmtPtr->name, -1));
            }
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    const char *fmt = Tcl_GetString(objv[2]);
    std::string pkg = std::string("kez_datatable_") + fmt;
    // The first 14 characters are the fixed part "kez_datatable_"; the rest is the format name in
    // lower case. "CSV" gives the package name kez_datatable_csv, while the registry lookup keeps
    // the spelling given.
    for (size_t i = 14; i < pkg.size(); i++) {
        pkg[i] = static_cast<char>(tolower(static_cast<unsigned char>(pkg[i])));
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->fmtTable, fmt);
    if (hPtr == nullptr) {
        // An unknown format may come from a package not loaded yet. A failed load is cleared,
        // because the message that matters to the user is the one about the missing registration.
        if (Tcl_PkgRequire(interp, pkg.c_str(), "3.0", 1) == nullptr) {
            Tcl_ResetResult(interp);
        }
        hPtr = Kez_FindHashEntry(&dataPtr->fmtTable, fmt);
        if (hPtr == nullptr) {
            SetResult(interp, std::string("can't ") + what + " \"" + fmt +
                                  "\": format not registered");
            return TCL_ERROR;
        }
    }
    auto *fmtPtr = static_cast<Kez_TableFormat *>(Kez_GetHashValue(hPtr));
    // A known record without loaded procedures gets the same attempt. Success is judged by whether
    // the procedure is there afterwards, so the result of the load itself is not examined.
    if ((fmtPtr->flags & TABLE_FORMAT_LOADED) == 0) {
        if (Tcl_PkgRequire(interp, pkg.c_str(), "3.0", 1) == nullptr) {
            Tcl_ResetResult(interp);
        }
    }
    if (isImport) {
        if (fmtPtr->importProc == nullptr) {
            SetResult(interp, std::string("no import procedure registered for \"") +
                                  fmtPtr->name + "\"");
            return TCL_ERROR;
        }
        // The format's procedure receives the complete command words and takes its own switches
        // from behind the format name.
        return (*fmtPtr->importProc)(cmdPtr->table, interp, objc, objv);
    }
    if (fmtPtr->exportProc == nullptr) {
        SetResult(interp, std::string("no export procedure registered for \"") +
                              fmtPtr->name + "\"");
        return TCL_ERROR;
    }
    return (*fmtPtr->exportProc)(cmdPtr->table, interp, objc, objv);
}

int ImportOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return FormatOp(cmdPtr, interp, objc, objv, true);
}

int ExportOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return FormatOp(cmdPtr, interp, objc, objv, false);
}

/* Copies between tables. */

// Replaces the contents of DST with those of SRC (column labels, types,
// tags and cells; rows keep default labels).
int CopyTable(Tcl_Interp *interp, Kez_Table *src, Kez_Table *dst)
{
    // Source columns with cells are counted, as only these need a cell vector in the destination.
    long withCells = 0;
    for (Header *c : All(columnDim, src)) {
        withCells += kezfmt::HasCells(src, c);
    }
    // Passes true for replacing, since the present cells of the destination go away in this copy.
    // The test stands before the deletions, so a refused copy leaves the destination as it was.
    if (!CellsFitFor(interp, dst, {}, withCells, kez_table_num_rows(src), true)) {
        return TCL_ERROR;
    }
    // Both tables are held because deleting and writing can run scripts that delete either of
    // them.
    Hold holdSrc(src);
    Hold holdDst(dst);
    for (Header *c : All(columnDim, dst)) {
        if (!Gone(dst, c)) {
            kez_table_delete_column(dst, c);
        }
    }
    for (Header *r : All(rowDim, dst)) {
        if (!Gone(dst, r)) {
            kez_table_delete_row(dst, r);
        }
    }
    long nc = kez_table_num_columns(src), nr = kez_table_num_rows(src);
    // Columns and rows are added up front, so the per-column copies below find their counterparts
    // by position and need not extend the table.
    if ((nc > 0 && kez_table_extend_columns(interp, dst, nc, nullptr) != TCL_OK) ||
        (nr > 0 && kez_table_extend_rows(interp, dst, nr, nullptr) != TCL_OK)) {
        return TCL_ERROR;
    }
    for (long i = 0; i < nc; i++) {
        Kez_TableColumn *sc = kez_table_get_column_by_index(src, i);
        Kez_TableColumn *dc = kez_table_get_column_by_index(dst, i);
        if (sc == nullptr || dc == nullptr) {
            break;
        }
        if (CopyColumn(interp, src, dst, sc, dc) != TCL_OK) {
            return TCL_ERROR;
        }
        // CopyColumn may run traces that delete the new column, so it is tested before the label
        // is set.
        if (!Gone(dst, dc) && sc->label != nullptr &&
            kez_table_set_column_label(interp, dst, dc, sc->label) != TCL_OK) {
            return TCL_ERROR;
        }
        if (CopyTags(interp, columnDim, src, sc, dst, dc) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int OpenOther(Tcl_Interp *interp, Tcl_Obj *nameObj, Kez_Table **tablePtr)
{
    return kez_table_open(interp, Tcl_GetString(nameObj), tablePtr);
}

// Replaces this table's contents with another's. The source is opened as a client of its own and
// closed again on both outcomes. Naming the same table object is a no-op, as the copy would delete
// its own source.
int CopyOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Table *src;
    if (OpenOther(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    int result = TCL_OK;
    if (!kez_table_same_object(src, cmdPtr->table)) {
        result = CopyTable(interp, src, cmdPtr->table);
    }
    kez_table_close(src);
    if (result == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return result;
}

// With a table name this is the same as copy. Without one it creates a table with a generated
// name, fills it from this one and returns the name.
int DuplicateOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 3) {
        return CopyOp(cmdPtr, interp, objc, objv);
    }
    TableCmd *newPtr;
    if (CreateTable(interp, cmdPtr->dataPtr, nullptr, &newPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *nameObj = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(nameObj);
    // The new command is treated like one that is running an operation: the record is preserved
    // and busy is raised. A script that deletes it during the copy then only marks it, and the
    // table stays open until the end of this procedure.
    Tcl_Preserve(newPtr);
    newPtr->busy++;
    int result = CopyTable(interp, cmdPtr->table, newPtr->table);
    if (result != TCL_OK && !newPtr->deleted) {
        // A duplicate that could not be made is not left half made.
        Tcl_Obj *msg = Tcl_GetObjResult(interp);
        // Deleting the command can change the interpreter's result, so the copy's error message is
        // kept across it and put back.
        Tcl_IncrRefCount(msg);
        Tcl_DeleteCommandFromToken(interp, newPtr->cmdToken);
        Tcl_SetObjResult(interp, msg);
        Tcl_DecrRefCount(msg);
    }
    newPtr->busy--;
    // Does what TableInstObjCmd does for a normal call: the teardown that was put off while busy
    // was above zero is made up for here.
    if (newPtr->deleted && newPtr->busy == 0) {
        TearDown(newPtr);
    }
    Tcl_Release(newPtr);
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, nameObj);
    }
    Tcl_DecrRefCount(nameObj);
    return result;
}

struct AddSwitches {
    int flags;
    Kez_TableIterator rows;
    Kez_TableIterator columns;
};

// The value 2 for -notags is the bit AddOp tests to decide whether tags are copied.
Kez_SwitchSpec addSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-notags", "", nullptr, offsetof(AddSwitches, flags), 0, 2,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-columns", "columns", nullptr, offsetof(AddSwitches, columns), 0, 0,
     &columnIterSwitch},
    {KEZ_SWITCH_CUSTOM, "-rows", "rows", nullptr, offsetof(AddSwitches, rows), 0, 0,
     &rowIterSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Appends the selected rows of SRC after this table's rows, matching
// columns by label (made at the end when missing).
int AppendRows(Tcl_Interp *interp, Kez_Table *src, Kez_Table *dst,
               const std::vector<Header *> &srows, const std::vector<Header *> &scols,
               bool copyTags)
{
    // Memory is charged before the table changes. Without any rows to add no cell is stored, so
    // there is nothing to charge.
    if (!srows.empty()) {
        // Columns matched by label; a label missing here makes one column.
        std::vector<Header *> cols;
        std::unordered_set<std::string> newLabels;
        for (Header *sc : scols) {
            // A column without cells is still created further down when its label is missing, but
            // it takes no memory for cells.
            if (!kezfmt::HasCells(src, sc)) {
                continue;
            }
            const char *label = sc->label ? sc->label : "";
            Kez_TableColumn *dc = kez_table_get_column_by_label(dst, label);
            if (dc != nullptr) {
                cols.push_back(dc);
            } else {
                newLabels.emplace(label);
            }
        }
        // Two source columns with the same label go to one destination column, which must be
        // counted once. Sorting brings equal pointers together so that unique can drop the
        // repeats.
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
        if (!CellsFitFor(interp, dst, cols, static_cast<long>(newLabels.size()),
                         kez_table_num_rows(dst) + static_cast<long>(srows.size()))) {
            return TCL_ERROR;
        }
    }
    Hold holdSrc(src);
    Hold holdDst(dst);
    // Index of the first new row, taken before the extension. With 4 rows and 3 selected source
    // rows, they land in rows 4, 5 and 6.
    long base = kez_table_num_rows(dst);
    if (!srows.empty() &&
        kez_table_extend_rows(interp, dst, static_cast<long>(srows.size()), nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Header *sc : scols) {
        if (Gone(src, sc)) {
            continue;
        }
        const char *label = sc->label ? sc->label : "";
        Kez_TableColumn *dc = kez_table_get_column_by_label(dst, label);
        if (dc == nullptr) {
            // A new column takes the type of the source column, while an existing one keeps its
            // own type and CopyCell converts the values.
            dc = kez_table_create_column(interp, dst, label);
            if (dc == nullptr ||
                kez_table_set_column_type(interp, dst, dc, sc->type) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        for (size_t k = 0; k < srows.size(); k++) {
            // The row is fetched by position for each cell, so a row that a trace has deleted is
            // not reached through an old pointer.
            Kez_TableRow *dr = kez_table_get_row_by_index(dst, base + static_cast<long>(k));
            if (dr == nullptr || Gone(src, srows[k]) || Gone(src, sc) || Gone(dst, dc)) {
                continue;
            }
            if (CopyCell(interp, src, srows[k], sc, dst, dr, dc) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        if (copyTags && !Gone(src, sc) &&
            CopyTags(interp, columnDim, src, sc, dst, dc) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Appends rows of another table to this one. The switches are read against the source table, since
// -rows and -columns select what is taken from there.
int AddOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *src;
    if (OpenOther(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    AddSwitches sw;
    memset(&sw, 0, sizeof(sw));
    kezfmt::SelectAll(src, &rowIterSwitch, &columnIterSwitch, &sw.rows, &sw.columns);
    int result = TCL_ERROR;
    if (Kez_ParseSwitches(interp, addSwitches, objc - 3, objv + 3, &sw, 0) >= 0) {
        std::vector<Header *> srows = Collect(rowDim, &sw.rows);
        std::vector<Header *> scols = Collect(columnDim, &sw.columns);
        result = AppendRows(interp, src, cmdPtr->table, srows, scols, (sw.flags & 2) == 0);
    }
    // Switches are freed before the source is closed, as their iterators belong to that table.
    // Both steps also run when parsing failed.
    Kez_FreeSwitches(addSwitches, &sw, 0);
    kez_table_close(src);
    if (result == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return result;
}

// Makes the command work on another existing table, or just reports the name of the present one.
int AttachOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 3) {
        // The running attach itself counts as 1. A higher value means that an outer operation of
        // this command still uses the present table, which must not be closed under it.
        if (cmdPtr->busy > 1) {
            SetResult(interp, "can't attach a table while the command is in use");
            return TCL_ERROR;
        }
        std::string qualName;
        if (!QualifyName(interp, Tcl_GetString(objv[2]), 0, &qualName)) {
            return TCL_ERROR;
        }
        Kez_Table *table;
        // The new table is opened before the old one is given up, so a wrong name leaves the
        // command as it was.
        if (kez_table_open(interp, qualName.c_str(), &table) != TCL_OK) {
            return TCL_ERROR;
        }
        // Traces and watches belong to the old table and do not move along. TableInstObjCmd keeps
        // the old handle in a local and has it preserved, so closing it here does not free it
        // before that call returns.
        DeleteTracesAndWatches(cmdPtr);
        kez_table_close(cmdPtr->table);
        cmdPtr->table = table;
    }
    SetResult(interp, kez_table_name(cmdPtr->table));
    return TCL_OK;
}

} // namespace
namespace {

/* ---------------------------------------------------------------------- */
/* Traces and watches.                                                     */
/* ---------------------------------------------------------------------- */

std::string AccessText(unsigned int mask)
{
    std::string s;
    // The order is fixed as r, w, u, c whatever the order given to the trace command: "ur" comes
    // back as "ru".
    if (mask & TABLE_TRACE_READS) s += 'r';
    if (mask & TABLE_TRACE_WRITES) s += 'w';
    if (mask & TABLE_TRACE_UNSETS) s += 'u';
    if (mask & TABLE_TRACE_CREATES) s += 'c';
    return s;
}

// Runs a trace's script in the global scope with the row index, the column index and the access
// letters appended. As the stored words end in the table name, a write to row 3, column 1 calls
// "script table 3 1 w".
int TraceProc(ClientData clientData, Kez_TableTraceEvent *eventPtr)
{
    auto *tracePtr = static_cast<TraceInfo *>(clientData);
    Tcl_Interp *interp = eventPtr->interp;
    // A copy is extended, because the stored list serves later calls and may be shared with a
    // result of trace info.
    Tcl_Obj *cmdObj = Tcl_DuplicateObj(tracePtr->cmdObjPtr);
    Tcl_IncrRefCount(cmdObj);
    Tcl_ListObjAppendElement(interp, cmdObj, Tcl_NewLongObj(eventPtr->row->index));
    Tcl_ListObjAppendElement(interp, cmdObj, Tcl_NewLongObj(eventPtr->column->index));
    std::string how = AccessText(eventPtr->mask);
    Tcl_ListObjAppendElement(interp, cmdObj, Tcl_NewStringObj(how.c_str(), -1));
    // The script can delete the interpreter. Preserving it keeps the error handling after the
    // script on valid memory.
    Tcl_Preserve(interp);
    int result = Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL);
    // An error goes back with the script's message: the table library
    // reports it (once).  It reports no other code, so those are reported
    // here.
    if (result != TCL_OK && result != TCL_ERROR) {
        Tcl_BackgroundException(interp, result);
    }
    Tcl_Release(interp);
    Tcl_DecrRefCount(cmdObj);
    return result;
}

// Turns the access letters into flag bits, in either case: "rW" gives reads and writes. The
// separate ok flag is needed because an empty word is accepted and also yields 0.
unsigned int ParseHow(Tcl_Interp *interp, Tcl_Obj *howObj, bool *okPtr)
{
    unsigned int flags = 0;
    *okPtr = true;
    for (const char *p = Tcl_GetString(howObj); *p != '\0'; p++) {
        switch (toupper(static_cast<unsigned char>(*p))) {
        case 'R': flags |= TABLE_TRACE_READS; break;
        case 'C': flags |= TABLE_TRACE_CREATES; break;
        case 'W': flags |= TABLE_TRACE_WRITES; break;
        case 'U': flags |= TABLE_TRACE_UNSETS; break;
        default:
            SetResult(interp, "unknown flag in " + Quoted(howObj));
            *okPtr = false;
            return 0;
        }
    }
    return flags;
}

// Classifies a trace target: a single header, or a tag name.
int TraceTarget(Tcl_Interp *interp, const Dim &d, Kez_Table *table, Tcl_Obj *objPtr,
                const char *rangeMsgFmt, bool wholeWord, Header **hPtr, std::string *tagPtr)
{
    const char *text;
    int kind = d.spec(table, objPtr, &text);
    *hPtr = nullptr;
    // A range cannot be traced as such, and the message proposes a tag. Row traces quote the whole
    // word given, the other forms the text that the classification returned.
    if (kind == TABLE_SPEC_RANGE) {
        std::string word = wholeWord ? Tcl_GetString(objPtr) : text;
        std::string msg(rangeMsgFmt);
        size_t at = msg.find("%s");
        msg.replace(at, 2, word);
        SetResult(interp, msg);
        return TCL_ERROR;
    }
    // An index or a label stands for one header, which must exist. Everything else sets TAGPTR and
    // leaves the header NULL, so an unknown word is taken as the name of a tag.
    if (kind == TABLE_SPEC_INDEX || kind == TABLE_SPEC_LABEL) {
        *hPtr = d.get(interp, table, objPtr);
        return (*hPtr == nullptr) ? TCL_ERROR : TCL_OK;
    }
    *tagPtr = (kind == TABLE_SPEC_TAG) ? text : Tcl_GetString(objPtr);
    return TCL_OK;
}

// Common part of the three trace commands. A null rowObj or colObj leaves that dimension without
// header and tag, so the trace is not limited in it. The arguments are checked in full before
// anything is allocated, and the name is given out only once the library has accepted the trace.
int MakeTrace(TableCmd *cmdPtr, Tcl_Interp *interp, Tcl_Obj *rowObj, Tcl_Obj *colObj,
              Tcl_Obj *howObj, Tcl_Obj *cmdObj, const char *what, bool rowOp)
{
    Kez_Table *table = cmdPtr->table;
    Header *row = nullptr, *col = nullptr;
    std::string rowTag, colTag;
    bool ok;
    unsigned int flags = ParseHow(interp, howObj, &ok);
    if (!ok) {
        return TCL_ERROR;
    }
    if (rowObj != nullptr &&
        TraceTarget(interp, rowDim, table, rowObj,
                    rowOp ? "can't trace row ranges \"%s\": use a tag instead"
                          : "can't trace multiple rows \"%s\": use a tag instead",
                    rowOp, &row, &rowTag) != TCL_OK) {
        return TCL_ERROR;
    }
    if (colObj != nullptr &&
        TraceTarget(interp, columnDim, table, colObj,
                    "can't trace multiple columns \"%s\": use a tag instead", false, &col,
                    &colTag) != TCL_OK) {
        return TCL_ERROR;
    }
    int n;
    Tcl_Obj **elems;
    // Checks that the command is a well-formed list now, so that a bad one is reported here and
    // not at the first access.
    if (Tcl_ListObjGetElements(interp, cmdObj, &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    auto *tracePtr = static_cast<TraceInfo *>(Kez_Calloc(1, sizeof(TraceInfo)));
    if (tracePtr == nullptr) {
        SetResult(interp, "can't allocate trace: out of memory");
        return TCL_ERROR;
    }
    tracePtr->cmdPtr = cmdPtr;
    tracePtr->tablePtr = &cmdPtr->traceTable;
    tracePtr->cmdObjPtr = Tcl_NewListObj(n, elems);
    // The table's name is fixed at this moment and becomes the first argument after the script's
    // own words.
    Tcl_ListObjAppendElement(interp, tracePtr->cmdObjPtr,
                             Tcl_NewStringObj(kez_table_name(table), -1));
    Tcl_IncrRefCount(tracePtr->cmdObjPtr);
    tracePtr->trace = kez_table_create_trace(
        table, row, col, rowTag.empty() ? nullptr : rowTag.c_str(),
        colTag.empty() ? nullptr : colTag.c_str(), flags, TraceProc, TraceDeleteProc,
        tracePtr);
    // The library has no trace to delete, so TraceDeleteProc is not relied upon and the record is
    // released by hand.
    if (tracePtr->trace == nullptr) {
        Tcl_DecrRefCount(tracePtr->cmdObjPtr);
        Kez_Free(tracePtr);
        SetResult(interp, std::string("can't create ") + what + " trace: out of memory");
        return TCL_ERROR;
    }
    // The first trace of a command is "trace0". The entry is stored in the record so that deletion
    // can go from the trace to its name as well as the other way.
    std::string name = "trace" + std::to_string(cmdPtr->nextTraceId++);
    int isNew;
    tracePtr->hPtr = Kez_CreateHashEntry(&cmdPtr->traceTable, name.c_str(), &isNew);
    Kez_SetHashValue(tracePtr->hPtr, tracePtr);
    SetResult(interp, name);
    return TCL_OK;
}

int TraceCellOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return MakeTrace(cmdPtr, interp, objv[3], objv[4], objv[5], objv[6], "individual",
                     false);
}

int TraceColumnOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return MakeTrace(cmdPtr, interp, nullptr, objv[3], objv[4], objv[5], "column", false);
}

int TraceRowOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // The last argument selects the wording of the range message for whole rows.
    return MakeTrace(cmdPtr, interp, objv[3], nullptr, objv[4], objv[5], "row", true);
}

// The trace or watch record NAMEOBJ names in TABLEPTR, or NULL with
// UNKNOWN and the quoted name as the message.
template <typename Info>
Info *FindNamed(Tcl_Interp *interp, Kez_HashTable *tablePtr, Tcl_Obj *nameObj, const char *unknown,
                Kez_HashEntry **hPtrPtr = nullptr)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, Tcl_GetString(nameObj));
    if (hPtr == nullptr) {
        SetResult(interp, unknown + Quoted(nameObj));
        return nullptr;
    }
    // The entry is handed out for callers that want to remove the name, such as DeleteNamed;
    // TraceInfoOp and WatchInfoOp need just the record.
    if (hPtrPtr != nullptr) {
        *hPtrPtr = hPtr;
    }
    return static_cast<Info *>(Kez_GetHashValue(hPtr));
}

// Deletes the traces or watches named from objv[3] on through DESTROY,
// stopping at the first unknown name.
template <typename Info, typename Destroy>
int DeleteNamed(Tcl_Interp *interp, Kez_HashTable *tablePtr, int objc, Tcl_Obj *const *objv,
                const char *unknown, Destroy destroy)
{
    // Names are handled one at a time, so those before an unknown one are already deleted when the
    // error is returned.
    for (int i = 3; i < objc; i++) {
        Kez_HashEntry *hPtr;
        Info *infoPtr = FindNamed<Info>(interp, tablePtr, objv[i], unknown, &hPtr);
        if (infoPtr == nullptr) {
            return TCL_ERROR;
        }
        // The name goes now, even when the table frees the record later.
        Kez_DeleteHashEntry(tablePtr, hPtr);
        // Clearing the link is what lets the record's delete procedure run now or later without
        // touching the removed entry.
        infoPtr->hPtr = nullptr;
        destroy(infoPtr);
    }
    return TCL_OK;
}

int TraceDeleteOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return DeleteNamed<TraceInfo>(interp, &cmdPtr->traceTable, objc, objv, "unknown trace ",
                                  [cmdPtr](TraceInfo *tracePtr) {
        kez_table_delete_trace(cmdPtr->table, tracePtr->trace);
    });
}

// Describes a trace as a flat list of keys and values. The row or column key is left out when the
// trace is not limited in that dimension.
int TraceInfoOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    auto *tracePtr = FindNamed<TraceInfo>(interp, &cmdPtr->traceTable, objv[3], "unknown trace ");
    if (tracePtr == nullptr) {
        return TCL_ERROR;
    }
    Kez_TableTrace *t = tracePtr->trace;
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    auto add = [&](const char *key, Tcl_Obj *value) {
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(key, -1));
        Tcl_ListObjAppendElement(interp, listObj, value);
    };
    add("name", Tcl_NewStringObj(Tcl_GetString(objv[3]), -1));
    // The tag is reported in preference to a header. For a single header the index is read now, so
    // it follows moves of the row.
    if (t->rowTag != nullptr) {
        add("row", Tcl_NewStringObj(t->rowTag, -1));
    } else if (t->row != nullptr) {
        add("row", Tcl_NewLongObj(t->row->index));
    }
    if (t->colTag != nullptr) {
        add("column", Tcl_NewStringObj(t->colTag, -1));
    } else if (t->column != nullptr) {
        add("column", Tcl_NewLongObj(t->column->index));
    }
    add("flags", Tcl_NewStringObj(AccessText(t->flags).c_str(), -1));
    add("command", tracePtr->cmdObjPtr);
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int TraceNamesOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return NamesOfTable(interp, &cmdPtr->traceTable, objc - 3, objv + 3);
}

// Sorted by name for the binary search in SubOp. The word counts include the table command,
// "trace" and the operation, so "cell" with its four arguments needs exactly 7.
const Kez_OpSpec traceOps[] = {
    {"cell", 2, reinterpret_cast<Kez_Op>(TraceCellOp), 7, 7, "row column how command"},
    {"column", 2, reinterpret_cast<Kez_Op>(TraceColumnOp), 6, 6, "column how command"},
    {"delete", 1, reinterpret_cast<Kez_Op>(TraceDeleteOp), 3, 0, "traceId..."},
    {"info", 1, reinterpret_cast<Kez_Op>(TraceInfoOp), 4, 4, "traceId"},
    {"names", 1, reinterpret_cast<Kez_Op>(TraceNamesOp), 3, 0, "?pattern?..."},
    {"row", 1, reinterpret_cast<Kez_Op>(TraceRowOp), 6, 6, "row how command"},
};

// Runs a watch's script in the global scope with two words appended: the event as a switch name
// and the header's index. Deleting row 4 calls "script -delete 4". The index is -1 when the event
// carries no header.
int NotifyProc(ClientData clientData, Kez_TableNotifyEvent *eventPtr)
{
    auto *watchPtr = static_cast<WatchInfo *>(clientData);
    Tcl_Interp *interp = watchPtr->cmdPtr->interp;
    // As for traces, a private copy takes the extra words and survives the watch being deleted by
    // its own script.
    Tcl_Obj *cmdObj = Tcl_DuplicateObj(watchPtr->cmdObjPtr);
    Tcl_IncrRefCount(cmdObj);
    const char *event = "???";
    if (eventPtr->type & TABLE_NOTIFY_CREATE) {
        event = "-create";
    } else if (eventPtr->type & TABLE_NOTIFY_DELETE) {
        event = "-delete";
    } else if (eventPtr->type & TABLE_NOTIFY_MOVE) {
        event = "-move";
    } else if (eventPtr->type & TABLE_NOTIFY_RELABEL) {
        event = "-relabel";
    }
    Tcl_ListObjAppendElement(interp, cmdObj, Tcl_NewStringObj(event, -1));
    // A relabel event carries no row or column bit: the watch tells.
    bool isRow = (eventPtr->type & TABLE_NOTIFY_ROW) ||
                 ((eventPtr->type & TABLE_NOTIFY_COLUMN) == 0 &&
                  (watchPtr->notifier->flags & TABLE_NOTIFY_ROW));
    Header *h = isRow ? eventPtr->row : eventPtr->column;
    Tcl_ListObjAppendElement(interp, cmdObj, Tcl_NewLongObj(h != nullptr ? h->index : -1));
    Tcl_Preserve(interp);
    int result = Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObj);
    // An error goes back with the script's message for the table library
    // to report (once); other codes it would not report are reported here.
    if (result == TCL_ERROR) {
        Tcl_Release(interp);
        return TCL_ERROR;
    }
    if (result != TCL_OK) {
        Tcl_BackgroundException(interp, result);
    }
    Tcl_ResetResult(interp);
    Tcl_Release(interp);
    return TCL_OK;
}

struct WatchSwitches {
    int mask;
};

// All switches set bits in the single field of WatchSwitches, hence the offset 0 throughout.
Kez_SwitchSpec watchSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-allevents", "", nullptr, 0, 0, 0x3f, nullptr},
    {KEZ_SWITCH_BITMASK, "-create", "", nullptr, 0, 0, TABLE_NOTIFY_CREATE, nullptr},
    {KEZ_SWITCH_BITMASK, "-delete", "", nullptr, 0, 0, TABLE_NOTIFY_DELETE, nullptr},
    {KEZ_SWITCH_BITMASK, "-move", "", nullptr, 0, 0, TABLE_NOTIFY_MOVE, nullptr},
    {KEZ_SWITCH_BITMASK, "-relabel", "", nullptr, 0, 0, TABLE_NOTIFY_RELABEL, nullptr},
    {KEZ_SWITCH_BITMASK, "-whenidle", "", nullptr, 0, 0, TABLE_NOTIFY_WHENIDLE, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Creates a watch on one header or on a tag. The words from index 4 on are switches as long as
// they begin with "-"; the rest is the script. The notifier is made first and gets its name only
// when that succeeded.
int MakeWatch(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
              const Dim &d)
{
    Kez_Table *table = cmdPtr->table;
    const char *text;
    int kind = d.spec(table, objv[3], &text);
    Header *h = nullptr;
    std::string tag;
    // A tag is kept by name and need not have any headers yet. Any other word has to resolve to a
    // single existing header.
    if (kind == TABLE_SPEC_TAG) {
        tag = text;
    } else {
        h = d.get(interp, table, objv[3]);
        if (h == nullptr) {
            return TCL_ERROR;
        }
    }
    int first = 4;
    // Stops at the first word without a dash. For "watch row 3 -create -move puts x" first ends at
    // 6, so two switches are parsed and "puts x" becomes the script.
    while (first < objc && Tcl_GetString(objv[first])[0] == '-') {
        first++;
    }
    WatchSwitches sw = {0};
    if (Kez_ParseSwitches(interp, watchSwitches, first - 4, objv + 4, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    // -allevents also carries the row and column type bits, which would
    // make a notifier of one header match every row and column: only the
    // event kinds and -whenidle go to the table.
    unsigned int mask = static_cast<unsigned int>(sw.mask) &
                        (TABLE_NOTIFY_ALL_EVENTS | TABLE_NOTIFY_WHENIDLE);
    // Without an event switch the watch reports all kinds of event. Giving just -whenidle has the
    // same effect, since that is no event kind.
    if ((mask & TABLE_NOTIFY_ALL_EVENTS) == 0) {
        mask |= TABLE_NOTIFY_ALL_EVENTS;
    }
    auto *watchPtr = static_cast<WatchInfo *>(Kez_AssertCalloc(1, sizeof(WatchInfo)));
    watchPtr->cmdPtr = cmdPtr;
    watchPtr->cmdObjPtr = Tcl_NewListObj(objc - first, objv + first);
    Tcl_IncrRefCount(watchPtr->cmdObjPtr);
    if (d.isRow) {
        watchPtr->notifier = tag.empty()
            ? kez_table_create_row_notifier(interp, table, h, mask, NotifyProc,
                                            NotifierDeleteProc, watchPtr)
            : kez_table_create_row_tag_notifier(interp, table, tag.c_str(), mask, NotifyProc,
                                                NotifierDeleteProc, watchPtr);
    } else {
        watchPtr->notifier = tag.empty()
            ? kez_table_create_column_notifier(interp, table, h, mask, NotifyProc,
                                               NotifierDeleteProc, watchPtr)
            : kez_table_create_column_tag_notifier(interp, table, tag.c_str(), mask,
                                                   NotifyProc, NotifierDeleteProc, watchPtr);
    }
    // As with traces, there is no notifier whose deletion would free the record, so it is released
    // here.
    if (watchPtr->notifier == nullptr) {
        Tcl_DecrRefCount(watchPtr->cmdObjPtr);
        Kez_Free(watchPtr);
        SetResult(interp, "can't create watch: out of memory");
        return TCL_ERROR;
    }
    std::string name = "watch" + std::to_string(cmdPtr->nextWatchId++);
    int isNew;
    watchPtr->hPtr = Kez_CreateHashEntry(&cmdPtr->watchTable, name.c_str(), &isNew);
    Kez_SetHashValue(watchPtr->hPtr, watchPtr);
    SetResult(interp, name);
    return TCL_OK;
}

int WatchRowOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return MakeWatch(cmdPtr, interp, objc, objv, rowDim);
}

int WatchColumnOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return MakeWatch(cmdPtr, interp, objc, objv, columnDim);
}

int WatchDeleteOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return DeleteNamed<WatchInfo>(interp, &cmdPtr->watchTable, objc, objv, "unknown watch id ",
                                  [cmdPtr](WatchInfo *watchPtr) {
        kez_table_delete_notifier(cmdPtr->table, watchPtr->notifier);
    });
}

// Returns a list of the name, the flags, the word "row" or "column", the tag or the header's
// index, and the script.
int WatchInfoOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    auto *watchPtr = FindNamed<WatchInfo>(interp, &cmdPtr->watchTable, objv[3], "unknown watch id ");
    if (watchPtr == nullptr) {
        return TCL_ERROR;
    }
    Kez_TableNotifier *n = watchPtr->notifier;
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, listObj, objv[3]);
    Tcl_Obj *flagsObj = Tcl_NewListObj(0, nullptr);
    const struct { unsigned int bit; const char *name; } names[] = {
        {TABLE_NOTIFY_CREATE, "-create"}, {TABLE_NOTIFY_DELETE, "-delete"},
        {TABLE_NOTIFY_MOVE, "-move"}, {TABLE_NOTIFY_WHENIDLE, "-whenidle"},
        {TABLE_NOTIFY_RELABEL, "-relabel"},
    };
    for (const auto &e : names) {
        if (n->flags & e.bit) {
            Tcl_ListObjAppendElement(interp, flagsObj, Tcl_NewStringObj(e.name, -1));
        }
    }
    Tcl_ListObjAppendElement(interp, listObj, flagsObj);
    bool isRow = (n->flags & TABLE_NOTIFY_ROW) != 0;
    Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(isRow ? "row" : "column", -1));
    Header *h = isRow ? n->row : n->column;
    if (n->tag != nullptr) {
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(n->tag, -1));
    } else {
        // -1 stands in when the notifier no longer has a header.
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewLongObj(h != nullptr ? h->index : -1));
    }
    Tcl_ListObjAppendElement(interp, listObj, watchPtr->cmdObjPtr);
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int WatchNamesOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return NamesOfTable(interp, &cmdPtr->watchTable, objc - 3, objv + 3);
}

const Kez_OpSpec watchOps[] = {
    {"column", 1, reinterpret_cast<Kez_Op>(WatchColumnOp), 5, 0, "column ?flags? command"},
    {"delete", 1, reinterpret_cast<Kez_Op>(WatchDeleteOp), 3, 0, "watchName..."},
    {"info", 1, reinterpret_cast<Kez_Op>(WatchInfoOp), 4, 4, "watchName"},
    {"names", 1, reinterpret_cast<Kez_Op>(WatchNamesOp), 3, 0, "?pattern?..."},
    {"row", 1, reinterpret_cast<Kez_Op>(WatchRowOp), 5, 0, "row ?flags? command"},
};

// Second-level dispatch for commands such as "trace", "row" and "row tag". POS is the index of the
// operation word: 2 after "row", 3 after "row tag". All words are passed on unshifted, so an
// operation counts its arguments from the start of the command.
int SubOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
          const Kez_OpSpec *specs, int numSpecs, int pos)
{
    auto *proc = reinterpret_cast<InstOpProc *>(
        Kez_GetOpFromObj(interp, numSpecs, specs, pos, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(cmdPtr, interp, objc, objv);
}

int TraceOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, traceOps, sizeof(traceOps) / sizeof(traceOps[0]),
                 2);
}

int WatchOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, watchOps, sizeof(watchOps) / sizeof(watchOps[0]),
                 2);
}

} // namespace
namespace {

/* ---------------------------------------------------------------------- */
/* find, keys, lookup, sort, limits.                                       */
/* ---------------------------------------------------------------------- */

struct FindTraces;

// State of one running find. It lives on the stack of FindOp, and the variable resolver reaches it
// through findTable by the current namespace. FindOp moves row forward; the resolver turns
// variable names into cells of that row and caches what it learned in the two hash tables.
struct FindInfo {
    Kez_Table *table;
    // The row being tested. It is NULL before the first row, and the resolver then leaves names to
    // Tcl.
    Kez_TableRow *row;
    Kez_HashTable varTable;
    Kez_TableIterator iter;
    // Value of -emptyvalue or NULL. With NULL an empty cell makes the resolver pass, so that the
    // name is looked up as an ordinary variable.
    Tcl_Obj *emptyValueObj;
    char *tag;
    int flags;
    long maxRows;
    // Keys are addresses, so a lookup costs no string hashing. The text is compared with the copy
    // in the record before the entry is believed.
    Kez_HashTable nameTable;    // Name text address -> FindName.
    // The column (or the row index) a native comparison reads: the
    // resolver notes whether the expression's variable came through it.
    Kez_TableColumn *probeColumn;
    bool probeRowIndex;
    // Cleared before a row goes through Tcl and set by the resolver. It is the evidence that the
    // expression really read the column and not, for example, a local variable of the same name.
    bool probeHit;
    FindTraces *traces;         // Made by the first read under read traces.
};

// The bit 1 behind -invert is tested in the row loop, and the -rows value goes into iter, which is
// preset to all rows.
Kez_SwitchSpec findSwitches[] = {
    {KEZ_SWITCH_STRING, "-addtag", "tagName", nullptr, offsetof(FindInfo, tag), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-emptyvalue", "string", nullptr, offsetof(FindInfo, emptyValueObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-invert", "", nullptr, offsetof(FindInfo, flags), 0, 1, nullptr},
    {KEZ_SWITCH_LONG_NNEG, "-maxrows", "numRows", nullptr, offsetof(FindInfo, maxRows), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-rows", "rowList", nullptr, offsetof(FindInfo, iter), 0, 0,
     &rowIterSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// What a variable name of a find expression resolved to, cached by the
// address of the name text (checked against a copy of the text, since an
// address may be reused for another name).
struct FindName {
    char *name;                 // Owned copy.
    // Set for the name "#", which stands for the index of the current row. column is NULL in that
    // case.
    bool isRowIndex;
    // Kept because an index and a label age differently: by index the record goes stale when the
    // column moves, by label when it is relabelled.
    long index;                 // -1: by label.
    Kez_TableColumn *column;
    Kez_CachedVar *varPtr;
};

void FreeFindName(FindName *fn)
{
    Kez_Free(fn->name);
    Kez_Free(fn);
}

// Valid only together with resolverInterp. The pair spares the resolver an associated-data lookup
// for each variable it is asked about.
TableCmdInterpData *resolverData = nullptr;    // Of resolverInterp.
Tcl_Interp *resolverInterp = nullptr;  // Declared above.

inline bool IsRowIndexName(const char *name)
{
    return name[0] == '#' && name[1] == '\0';
}

// The column a find variable names: by index when it starts with a digit
// and reads as one (*indexPtr set), else by label (*indexPtr -1).
Kez_TableColumn *FindNameColumn(Kez_Table *table, const char *name, long *indexPtr)
{
    long index = -1;
    // "2" and "10" are read as indices, while "-1" and "x2" do not start with a digit and are
    // taken as labels. "2x" starts with one but does not read as a number, so it is a label as
    // well.
    if (isdigit(static_cast<unsigned char>(name[0])) &&
        Kez_GetLong(nullptr, name, &index) == TCL_OK) {
        *indexPtr = index;
        return kez_table_get_column_by_index(table, index);
    }
    *indexPtr = -1;
    return kez_table_get_column_by_label(table, name);
}

// Decides whether a cached column may still be used for its name. Without this test, a column
// moved, relabelled or deleted by a script during the search would go on being read under the old
// name.
bool NameStillHolds(Kez_Table *table, const FindName &fn)
{
    if (fn.isRowIndex) {
        return true;
    }
    Kez_TableColumn *c = fn.column;
    if (kez_table_header_deleted(c)) {
        return false;
    }
    if (fn.index >= 0) {
        // If column 2 is moved to position 0, the name "2" now means another column; the indices
        // differ and the entry is rebuilt.
        return c->index == fn.index;
    }
    return c->label != nullptr && strcmp(fn.name, c->label) == 0 && table->magic == TABLE_MAGIC;
}

// Stores the value into the name's variable, in place when the variable's
// object is not shared.
void SetFindValue(Kez_CachedVar *varPtr, int type, const Kez_TableValue *v)
{
    Tcl_Obj *objPtr = varPtr->value.objPtr;
    // An unshared object can be overwritten without anyone noticing, which saves an allocation per
    // row. If a script has kept the previous value, the object is shared and a new one has to be
    // made.
    bool reuse = objPtr != nullptr && !Tcl_IsShared(objPtr);
    switch (type) {
    case TABLE_COLUMN_TYPE_DOUBLE:
    case TABLE_COLUMN_TYPE_TIME:
        if (reuse) {
            Tcl_SetDoubleObj(objPtr, v->datum.d);
            return;
        }
        objPtr = Tcl_NewDoubleObj(v->datum.d);
        break;
    case TABLE_COLUMN_TYPE_LONG:
        if (reuse) {
            Tcl_SetLongObj(objPtr, v->datum.l);
            return;
        }
        objPtr = Tcl_NewLongObj(v->datum.l);
        break;
    // Any non-zero stored number reads as true.
    case TABLE_COLUMN_TYPE_BOOLEAN:
        if (reuse) {
            Tcl_SetBooleanObj(objPtr, v->datum.l != 0);
            return;
        }
        objPtr = Tcl_NewBooleanObj(v->datum.l != 0);
        break;
    default:
        return;     // Not reached: texts take the general path.
    }
    // The new value gets its reference before the old one is released, and the variable is updated
    // last.
    Tcl_IncrRefCount(objPtr);
    if (varPtr->value.objPtr != nullptr) {
        Tcl_DecrRefCount(varPtr->value.objPtr);
    }
    varPtr->value.objPtr = objPtr;
}

// Whether a read of TABLE's cells runs scripts: some client traces reads.
bool HasReadTraces(Kez_Table *table)
{
    Kez_TableObject *corePtr = table->corePtr;
    // Quick exit for the common case, as this is asked for each row and each variable read. The
    // count covers traces of all kinds, so a non-zero value still needs the closer look below.
    if (corePtr->numTraces == 0) {
        return false;
    }
    // Several handles can share one table object, and each keeps its own traces. A read has to
    // honour those of all of them.
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
        if (Kez_Chain_GetLength(clientPtr->readTraces) > 0) {
            return true;
        }
    }
    return false;
}

// A stand-in variable whose cell is read when Tcl reads the variable.
struct ArmedVar {
    FindInfo *findPtr;
    Kez_CachedVar *varPtr;
    Kez_TableColumn *column;
    std::string name;
};

struct FindTraces {
    // Tcl's trace records point at the mapped ArmedVar, which works because an unordered_map does
    // not move its elements when it grows. An element must not be erased while its trace is
    // installed.
    std::unordered_map<Kez_CachedVar *, ArmedVar> armed;
    // The names whose cells are being read: inside their traces they are
    // ordinary variables, so that no script changes a stand-in while Tcl
    // runs its trace.
    std::vector<std::string> active;
    // Tcl reads the text after the trace procedure has returned it, so it is kept here and not in
    // a local string.
    std::string message;        // Of the last failed read, for Tcl.
};

// Reads the ordinary variable NAME1(NAME2) into the stand-in, as Tcl does
// when the resolver lets the name go: NULL, or the reason it can't be read.
char *ReadOrdinaryVar(Tcl_Interp *interp, FindTraces *trPtr, Kez_CachedVar *cvPtr,
                      const char *name1, const char *name2, int flags)
{
    // TCL_LEAVE_ERR_MSG is needed because the message is the reason handed back below. Of the
    // caller's flags only the two scope bits are passed on.
    Tcl_Obj *valueObj = Tcl_GetVar2Ex(
        interp, name1, name2, TCL_LEAVE_ERR_MSG | (flags & (TCL_GLOBAL_ONLY | TCL_NAMESPACE_ONLY)));
    if (valueObj != nullptr) {
        Tcl_IncrRefCount(valueObj);
    }
    if (cvPtr->value.objPtr != nullptr) {
        Tcl_DecrRefCount(cvPtr->value.objPtr);
    }
    cvPtr->value.objPtr = valueObj;
    if (valueObj != nullptr) {
        return nullptr;
    }
    // Tcl puts "can't read "NAME": " before what a trace hands back.
    std::string prefix = std::string("can't read \"") + name1;
    if (name2 != nullptr) {
        prefix = prefix + "(" + name2 + ")";
    }
    prefix += "\": ";
    trPtr->message = Tcl_GetString(Tcl_GetObjResult(interp));
    // For an unset variable x the message is: can't read "x": no such variable. The part up to the
    // colon and blank is cut off, as Tcl adds it again and it would otherwise appear twice.
    if (trPtr->message.compare(0, prefix.size(), prefix) == 0) {
        trPtr->message.erase(0, prefix.size());
    }
    return const_cast<char *>(trPtr->message.c_str());
}

// Tcl's read trace of an armed stand-in: reads the cell with the table's
// read traces, which may change or fill it.  They run here because the
// resolver is called inside running byte code, where no script may run.
char *FindReadTraceProc(ClientData clientData, Tcl_Interp *interp, const char *name1,
                        const char *name2, int flags)
{
    auto *avPtr = static_cast<ArmedVar *>(clientData);
    FindInfo *findPtr = avPtr->findPtr;
    FindTraces *trPtr = findPtr->traces;
    Kez_Table *table = findPtr->table;
    Kez_TableRow *row = findPtr->row;
    Kez_TableColumn *col = avPtr->column;
    Kez_CachedVar *cvPtr = avPtr->varPtr;
    // From here to pop_back the resolver passes on this name. A read trace that uses a variable of
    // the same name therefore gets the ordinary one.
    trPtr->active.push_back(avPtr->name);
    Tcl_Obj *valueObj = nullptr;
    // The row is taken from FindInfo at the time of the read, so it is the current one even though
    // the trace was armed by the resolver earlier.
    if (row != nullptr && !Gone(table, row) && !Gone(table, col)) {
        // No cell (empty, or deleted by a trace) reads as the empty value.
        valueObj = kez_table_get_obj(table, row, col);
        if (valueObj == nullptr) {
            valueObj = findPtr->emptyValueObj;
        }
    }
    char *result = nullptr;
    if (valueObj == nullptr) {
        // The resolver would have left the name to Tcl.
        result = ReadOrdinaryVar(interp, trPtr, cvPtr, name1, name2, flags);
    } else {
        Tcl_IncrRefCount(valueObj);
        if (cvPtr->value.objPtr != nullptr) {
            Tcl_DecrRefCount(cvPtr->value.objPtr);
        }
        cvPtr->value.objPtr = valueObj;
    }
    trPtr->active.pop_back();
    return result;
}

// Makes Tcl call FindReadTraceProc when it reads CVPTR, the stand-in of
// NAME in column COL.  The trace record is Tcl's own, in its table of
// traces by variable; DisarmReadTraces takes it out before the stand-ins
// go.
void ArmReadTrace(Tcl_Interp *interp, FindInfo *findPtr, Kez_CachedVar *cvPtr,
                  Kez_TableColumn *col, const char *name)
{
    // Made on demand, so a find on a table without read traces does not allocate it, and the
    // resolver can skip the list of active names.
    if (findPtr->traces == nullptr) {
        findPtr->traces = new FindTraces;
    }
    ArmedVar *avPtr = &findPtr->traces->armed[cvPtr];
    avPtr->findPtr = findPtr;
    avPtr->varPtr = cvPtr;
    avPtr->column = col;
    avPtr->name = name;
    // The resolver clears the flags before each read, so the mark has to be set anew even when the
    // trace is still in Tcl's table.
    cvPtr->flags |= VAR_TRACED_READ;
    // A script unsetting the stand-in drops its traces: then it is armed
    // again.
    int isNew;
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(&reinterpret_cast<Interp *>(interp)->varTraces,
                                              reinterpret_cast<char *>(cvPtr), &isNew);
    auto *firstPtr = isNew ? nullptr : static_cast<VarTrace *>(Tcl_GetHashValue(hPtr));
    // The trace from an earlier row is normally still there. Adding it again would read the cell,
    // and run the table's traces, twice.
    for (VarTrace *tracePtr = firstPtr; tracePtr != nullptr; tracePtr = tracePtr->nextPtr) {
        if (tracePtr->traceProc == FindReadTraceProc && tracePtr->clientData == avPtr) {
            return;
        }
    }
    // Allocated with ckalloc because Tcl frees its trace records with ckfree when the variable is
    // unset by a script.
    auto *tracePtr = static_cast<VarTrace *>(ckalloc(sizeof(VarTrace)));
    tracePtr->traceProc = FindReadTraceProc;
    tracePtr->clientData = avPtr;
    tracePtr->flags = TCL_TRACE_READS;
    tracePtr->nextPtr = firstPtr;
    Tcl_SetHashValue(hPtr, tracePtr);
}

// Takes the armed stand-ins' traces out of Tcl's table: nothing may name
// the stand-ins once they are freed.
void DisarmReadTraces(Tcl_Interp *interp, FindInfo *findPtr)
{
    // Has to run before Kez_FreeCachedVars: Tcl's table is keyed by the address of the variable,
    // and an entry left behind would apply to whatever is allocated there next.
    FindTraces *trPtr = findPtr->traces;
    if (trPtr == nullptr) {
        return;
    }
    auto *iPtr = reinterpret_cast<Interp *>(interp);
    for (auto &entry : trPtr->armed) {
        Tcl_HashEntry *hPtr =
            Tcl_FindHashEntry(&iPtr->varTraces, reinterpret_cast<char *>(entry.first));
        if (hPtr == nullptr) {
            continue;
        }
        for (auto *tracePtr = static_cast<VarTrace *>(Tcl_GetHashValue(hPtr));
             tracePtr != nullptr;) {
            VarTrace *nextPtr = tracePtr->nextPtr;
            if (tracePtr->traceProc == FindReadTraceProc) {
                ckfree(tracePtr);
            }
            tracePtr = nextPtr;
        }
        Tcl_DeleteHashEntry(hPtr);
    }
    // Destroys the ArmedVar elements, which is possible now that no trace record refers to them.
    delete trPtr;
    findPtr->traces = nullptr;
}

int ColumnVarResolverProc(Tcl_Interp *interp, const char *name, Tcl_Namespace *nsPtr,
                          int, Tcl_Var *varPtr)
{
    if (interp != resolverInterp) {
        resolverInterp = interp;
        resolverData = static_cast<TableCmdInterpData *>(
            Tcl_GetAssocData(interp, TABLE_CMD_KEY, nullptr));
    }
    TableCmdInterpData *dataPtr = resolverData;
    if (dataPtr == nullptr || nsPtr == nullptr) {
        return TCL_CONTINUE;
    }
    // A name used in a namespace without a running find is not ours. This also keeps procedures in
    // other namespaces that the expression calls from seeing the columns.
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->findTable,
                                            reinterpret_cast<const char *>(nsPtr));
    if (hPtr == nullptr) {
        return TCL_CONTINUE;
    }
    auto *findPtr = static_cast<FindInfo *>(Kez_GetHashValue(hPtr));
    Kez_Table *table = findPtr->table;
    Kez_TableRow *row = findPtr->row;
    // Scripts in the expression can delete the row or the table while it is being evaluated, so
    // both are tested at each call.
    if (row == nullptr || kez_table_header_deleted(row) || table->magic != TABLE_MAGIC) {
        return TCL_CONTINUE;
    }
    if (findPtr->traces != nullptr) {
        for (const std::string &activeName : findPtr->traces->active) {
            if (activeName == name) {
                return TCL_CONTINUE;
            }
        }
    }
    int isNew;
    // Finds or makes the slot for this name's address. A new slot has no record yet, which the
    // code below treats like an outdated one.
    Kez_HashEntry *nPtr = Kez_CreateHashEntry(&findPtr->nameTable, name, &isNew);
    auto *fn = static_cast<FindName *>(isNew ? nullptr : Kez_GetHashValue(nPtr));
    // The address may now hold another name, or the column may have changed. Either way the record
    // is dropped and built again from the text.
    if (fn != nullptr && (strcmp(fn->name, name) != 0 || !NameStillHolds(table, *fn))) {
        FreeFindName(fn);
        fn = nullptr;
    }
    if (fn == nullptr) {
        // The slot must not keep the pointer of a freed record. It stays empty when the name turns
        // out to be no column, and FreeFindNames allows for that.
        Kez_SetHashValue(nPtr, nullptr);
        Kez_TableColumn *col = nullptr;
        bool isRowIndex = IsRowIndexName(name);
        long index = -1;
        if (!isRowIndex) {
            col = FindNameColumn(table, name, &index);
            if (col == nullptr) {
                return TCL_CONTINUE;
            }
        }
        Tcl_Obj *emptyObj = Tcl_NewObj();
        fn = static_cast<FindName *>(Kez_AssertMalloc(sizeof(FindName)));
        fn->name = Kez_AssertStrdup(name);
        fn->isRowIndex = isRowIndex;
        fn->index = index;
        fn->column = col;
        // The empty object is a first value for the variable; each of the paths below stores the
        // real one before the variable is used.
        fn->varPtr = Kez_GetCachedVar(&findPtr->varTable, name, emptyObj);
        Kez_SetHashValue(nPtr, fn);
    }
    Kez_CachedVar *cvPtr = fn->varPtr;
    if (cvPtr->flags & VAR_TRACE_ACTIVE) {
        return TCL_CONTINUE;    // Tcl is running its traces.
    }
    // Removes a read-trace mark set for an earlier row. It is put back by ArmReadTrace when the
    // cell has to be read through traces now.
    cvPtr->flags = 0;
    if (fn->isRowIndex) {
        // Sets the probe if FindOp is waiting to see "#" read this way.
        findPtr->probeHit |= findPtr->probeRowIndex;
        Kez_GetCachedVar(&findPtr->varTable, name, Tcl_NewLongObj(row->index));
        *varPtr = reinterpret_cast<Tcl_Var>(cvPtr);
        return TCL_OK;
    }
    Kez_TableColumn *col = fn->column;
    if (HasReadTraces(table)) {
        // The cell is read when Tcl reads the variable, where its read
        // traces may run: not here, inside running byte code.
        Kez_GetCachedVar(&findPtr->varTable, name, Tcl_NewObj());
        ArmReadTrace(interp, findPtr, cvPtr, col, name);
        *varPtr = reinterpret_cast<Tcl_Var>(cvPtr);
        return TCL_OK;
    }
    // Without read traces the cell is read directly.
    Kez_TableValue *v = kez_table_get_value(table, row, col);
    const char *text = kez_table_value_string(v);
    if (text == nullptr) {
        // Without -emptyvalue, an empty cell is as if the column did not exist for this row.
        // Usually that ends in Tcl's error about an unknown variable, unless one of that name
        // exists.
        if (findPtr->emptyValueObj == nullptr) {
            return TCL_CONTINUE;
        }
        Kez_GetCachedVar(&findPtr->varTable, name, findPtr->emptyValueObj);
    } else if (col->type == TABLE_COLUMN_TYPE_STRING) {
        Kez_GetCachedVar(&findPtr->varTable, name,
                         Tcl_NewStringObj(text, static_cast<int>(kez_table_value_length(v))));
    } else if (col->type == TABLE_COLUMN_TYPE_BLOB) {
        Kez_GetCachedVar(&findPtr->varTable, name,
                         Tcl_NewByteArrayObj(kez_table_value_bytes(v),
                                             static_cast<int>(kez_table_value_length(v))));
    } else {
        SetFindValue(cvPtr, col->type, v);
    }
    // An empty cell is no proof, as the native comparison does not handle those. The probe
    // therefore needs a cell with a value in the very column that FindOp is watching.
    findPtr->probeHit |= (text != nullptr && col == findPtr->probeColumn);
    *varPtr = reinterpret_cast<Tcl_Var>(cvPtr);
    return TCL_OK;
}

void FreeFindNames(Kez_HashTable *tablePtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &iter); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&iter)) {
        auto *fn = static_cast<FindName *>(Kez_GetHashValue(hPtr));
        // A slot is empty when its name did not belong to a column.
        if (fn != nullptr) {
            FreeFindName(fn);
        }
    }
    Kez_DeleteHashTable(tablePtr);
}

// ---- The native comparison of a find expression -----------------------
//
// An expression "$name OP constant" (or "constant OP $name") over a
// numeric column is decided in C, without running byte code per row.  It
// gives what Tcl's expression evaluator gives: comparisons of a long and
// a double are exact, NaN is unequal to everything and ordered with
// nothing.  Empty cells, and everything the parser below does not accept,
// go through Tcl.

enum FastOp { FAST_LT, FAST_LE, FAST_GT, FAST_GE, FAST_EQ, FAST_NE };

// An expression reduced to a variable, an operator and a constant. Either l or d is set, as
// isDouble says.
struct FastCompare {
    std::string name;           // The variable's name, as the resolver sees it.
    // Constants on the left are turned round by MirrorOp, so the tests always compare cell with
    // constant in this order.
    FastOp op;                  // With the variable on the left.
    bool isDouble;              // Of the constant.
    long l;
    double d;
};

// The first value above the range of a 64-bit long. It is exactly representable as a double,
// unlike the largest long itself.
constexpr double TWO_TO_63 = 9223372036854775808.0;

inline bool IsExprSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline const char *SkipExprSpace(const char *p)
{
    while (IsExprSpace(*p)) {
        p++;
    }
    return p;
}

// "$name" or "${name}": the name, with p past it.
bool ParseFastVariable(const char **pp, std::string *namePtr)
{
    const char *p = *pp;
    // The position is moved only on success, so a caller that gives up has an unchanged pointer.
    // The same holds for the number and operator parsers.
    if (*p != '$') {
        return false;
    }
    p++;
    if (*p == '{') {
        // The braced form takes any text up to the first closing brace, so labels with blanks
        // work: "${unit price}" gives "unit price". An empty name is refused.
        const char *end = strchr(p + 1, '}');
        if (end == nullptr || end == p + 1) {
            return false;
        }
        namePtr->assign(p + 1, static_cast<size_t>(end - p - 1));
        *pp = end + 1;
        return true;
    }
    const char *start = p;
    while (isalnum(static_cast<unsigned char>(*p)) || *p == '_') {
        p++;
    }
    // A name going on with "::" or "(" is another kind of reference.
    if (p == start || *p == ':' || *p == '(') {
        return false;
    }
    namePtr->assign(start, static_cast<size_t>(p - start));
    *pp = p;
    return true;
}

// A decimal literal, optionally signed: an integer that a long holds
// without doubt, or a number with a fraction or an exponent.  Octal-looking
// integers, hexadecimal, bare words and anything long are not taken.
bool ParseFastNumber(const char **pp, FastCompare *fcPtr)
{
    const char *p = *pp;
    const char *start = p;
    if (*p == '-' || *p == '+') {
        p++;
    }
    const char *digits = p;
    while (isdigit(static_cast<unsigned char>(*p))) {
        p++;
    }
    // The number of digits before the point or exponent decides later about a missing integer
    // part, a leading zero and the range.
    size_t numInt = static_cast<size_t>(p - digits);
    bool isDouble = false;
    if (*p == '.') {
        p++;
        const char *frac = p;
        while (isdigit(static_cast<unsigned char>(*p))) {
            p++;
        }
        // "5." has no digit after the point and is left to Tcl.
        if (p == frac) {
            return false;
        }
        isDouble = true;
    }
    // Refuses ".5" and a lone sign.
    if (numInt == 0) {
        return false;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '-' || *p == '+') {
            p++;
        }
        const char *exp = p;
        while (isdigit(static_cast<unsigned char>(*p))) {
            p++;
        }
        if (p == exp) {
            return false;
        }
        isDouble = true;
    }
    // The literal must end here. "12abc", "1.2.3" and "5$x" go on with something that makes them a
    // different expression.
    if (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.' || *p == '$') {
        return false;
    }
    // "010" could mean octal 8 to Tcl, so it is not decided here. A single "0" passes.
    if (digits[0] == '0' && numInt > 1) {
        return false;
    }
    if (p - start > 40) {
        return false;
    }
    std::string text(start, static_cast<size_t>(p - start));
    if (isDouble) {
        char *end;
        errno = 0;
        // The end pointer and errno catch text that was not used up and values out of range, which
        // are left to Tcl.
        fcPtr->d = strtod(text.c_str(), &end);
        // Tcl orders 2^63 wrongly against longs: leave it to Tcl.
        if (*end != '\0' || errno != 0 || fcPtr->d == TWO_TO_63) {
            return false;
        }
    } else {
        // Eighteen digits give at most 999999999999999999, which is below 2^63, about 9.22 *
        // 10^18. strtol cannot overflow then, and its result needs no test.
        if (numInt > 18) {
            return false;
        }
        fcPtr->l = strtol(text.c_str(), nullptr, 10);
    }
    fcPtr->isDouble = isDouble;
    *pp = p;
    return true;
}

bool ParseFastOp(const char **pp, FastOp *opPtr)
{
    const char *p = *pp;
    FastOp op;
    // The two-character operators are tried first; otherwise "<=" would be taken as "<" and fail
    // at the "=" that follows.
    if (p[0] == '<' && p[1] == '=') {
        op = FAST_LE, p += 2;
    } else if (p[0] == '>' && p[1] == '=') {
        op = FAST_GE, p += 2;
    } else if (p[0] == '=' && p[1] == '=') {
        op = FAST_EQ, p += 2;
    } else if (p[0] == '!' && p[1] == '=') {
        op = FAST_NE, p += 2;
    } else if (p[0] == '<') {
        op = FAST_LT, p += 1;
    } else if (p[0] == '>') {
        op = FAST_GT, p += 1;
    } else {
        return false;
    }
    // "<<", ">>", "<=>"-like runs and "==="-like runs are something else.
    if (*p == '<' || *p == '>' || *p == '=' || *p == '!' || *p == '*') {
        return false;
    }
    *opPtr = op;
    *pp = p;
    return true;
}

// Exchanges the sides of a comparison: "5 < $x" becomes "$x > 5". Equality and inequality read the
// same from both sides and are returned as they are.
FastOp MirrorOp(FastOp op)
{
    switch (op) {
    case FAST_LT: return FAST_GT;
    case FAST_LE: return FAST_GE;
    case FAST_GT: return FAST_LT;
    case FAST_GE: return FAST_LE;
    default: return op;
    }
}

// Parses the whole expression text as one comparison of a variable and a
// constant; false for anything else.
bool ParseFastCompare(const char *text, FastCompare *fcPtr)
{
    const char *p = SkipExprSpace(text);
    // The first character decides which side the variable is on, and the other side then has to be
    // a number. Two variables or two numbers are not accepted.
    bool varFirst = (*p == '$');
    if (varFirst) {
        if (!ParseFastVariable(&p, &fcPtr->name)) {
            return false;
        }
    } else if (!ParseFastNumber(&p, fcPtr)) {
        return false;
    }
    p = SkipExprSpace(p);
    FastOp op;
    if (!ParseFastOp(&p, &op)) {
        return false;
    }
    p = SkipExprSpace(p);
    if (varFirst) {
        if (!ParseFastNumber(&p, fcPtr)) {
            return false;
        }
    } else if (!ParseFastVariable(&p, &fcPtr->name)) {
        return false;
    } else {
        op = MirrorOp(op);
    }
    p = SkipExprSpace(p);
    // Anything left over, such as "&& $y", makes this more than one comparison, and the whole
    // expression goes to Tcl.
    if (*p != '\0') {
        return false;
    }
    fcPtr->op = op;
    return true;
}

// -1, 0 or 1 as the long is below, equal to or above the double (not a
// NaN), compared exactly.
int CompareLongDouble(long l, double d)
{
    // Both limits are tested before the conversion to long, which would be undefined for a double
    // outside the range. -2^63 itself is a valid long and passes.
    if (d >= TWO_TO_63) {
        return -1;
    }
    if (d < -TWO_TO_63) {
        return 1;
    }
    // Comparing the whole parts as longs avoids converting the long to a double, where large
    // values lose their last digits: 9007199254740993 would turn into 9007199254740992.
    double t = std::trunc(d);
    long lt = static_cast<long>(t);
    if (l != lt) {
        return (l > lt) - (l < lt);
    }
    // The whole parts are equal, so the fraction decides. For 2 against 2.5 it is 0.5 and the
    // result is -1; for -2 against -2.5 it is -0.5 and the result is 1.
    double frac = d - t;
    return (frac < 0.0) - (frac > 0.0);
}

// Turns the three-way result into the answer for the operator. c is the sign of cell minus
// constant.
inline bool ApplyFastOp(FastOp op, int c)
{
    switch (op) {
    case FAST_LT: return c < 0;
    case FAST_LE: return c <= 0;
    case FAST_GT: return c > 0;
    case FAST_GE: return c >= 0;
    case FAST_EQ: return c == 0;
    case FAST_NE: return c != 0;
    }
    return false;
}

// 1 or 0: the comparison's outcome; -1: Tcl decides.
inline int FastTestDouble(const FastCompare &fc, double x)
{
    // A NaN has no order, so "!=" is true and the other five operators are false. It must be
    // sorted out before CompareLongDouble, which does not accept it.
    if (std::isnan(x)) {
        return fc.op == FAST_NE;
    }
    if (!fc.isDouble && x == TWO_TO_63) {
        return -1;      // Tcl orders it wrongly against some longs.
    }
    // With a long constant the arguments of CompareLongDouble are swapped, so the sign is turned
    // round. For a cell of 2.5 and the constant 2 it returns -1, which becomes 1: the cell is
    // greater.
    int c = fc.isDouble ? (x > fc.d) - (x < fc.d) : -CompareLongDouble(fc.l, x);
    return ApplyFastOp(fc.op, c);
}

// Also serves the row index and boolean cells, which are compared as 0 or 1. Unlike the double
// version it always has an answer.
inline int FastTestLong(const FastCompare &fc, long x)
{
    int c = fc.isDouble ? CompareLongDouble(x, fc.d) : (x > fc.l) - (x < fc.l);
    return ApplyFastOp(fc.op, c);
}

// The column of a native comparison, or NULL when the name is the row
// index or names no column of a numeric type.
Kez_TableColumn *FastColumn(Kez_Table *table, const FastCompare &fc)
{
    // The same name lookup as the resolver's, so both agree on which column a name means. Called
    // again later in FindOp, it shows whether the name still leads to the same column and a
    // numeric type.
    long index;
    Kez_TableColumn *col = FindNameColumn(table, fc.name.c_str(), &index);
    if (col == nullptr) {
        return nullptr;
    }
    switch (col->type) {
    case TABLE_COLUMN_TYPE_DOUBLE:
    case TABLE_COLUMN_TYPE_TIME:
    case TABLE_COLUMN_TYPE_LONG:
    case TABLE_COLUMN_TYPE_BOOLEAN:
        return col;
    default:
        return nullptr;
    }
}

// Evaluates an expression once per row, with column names as variables, and returns the indices of
// the rows for which it is true. The variables come from ColumnVarResolverProc, which finds this
// call's FindInfo through the current namespace. Simple numeric comparisons switch to native code
// after a first row has confirmed what the variable means.
int FindOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    TableCmdInterpData *dataPtr = cmdPtr->dataPtr;
    FindInfo find;
    memset(&find, 0, sizeof(find));
    find.table = table;
    // The default selection, in place before parsing so that -rows can replace it.
    kez_table_iterate_all_rows(table, &find.iter);
    rowIterSwitch.clientData = table;
    if (Kez_ParseSwitches(interp, findSwitches, objc - 3, objv + 3, &find, 0) < 0) {
        Kez_FreeSwitches(findSwitches, &find, 0);
        return TCL_ERROR;
    }
    // The expression is evaluated in the current scope, so its names are resolved in this
    // namespace. A second find there could not be told from the first by the resolver, so it is
    // refused.
    Tcl_Namespace *nsPtr = Tcl_GetCurrentNamespace(interp);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&dataPtr->findTable,
                                              reinterpret_cast<const char *>(nsPtr), &isNew);
    if (!isNew) {
        Kez_FreeSwitches(findSwitches, &find, 0);
        SetResult(interp, std::string("can't run find: another find is running in namespace \"") +
                              nsPtr->fullName + "\"");
        return TCL_ERROR;
    }
    // From here on the interpreter's record points at this stack frame. There is no return before
    // the cleanup at the end; errors leave the row loop with break instead.
    Kez_SetHashValue(hPtr, &find);
    Kez_InitHashTable(&find.varTable, KEZ_ONE_WORD_KEYS);
    Kez_InitHashTable(&find.nameTable, KEZ_ONE_WORD_KEYS);
    // One scheme per interpreter, shared by nested finds.
    if (dataPtr->numResolverUses++ == 0) {
        Tcl_AddInterpResolvers(interp, FIND_RESOLVER, nullptr, ColumnVarResolverProc, nullptr);
    }
    Hold hold(table);
    // The rows are fixed now. Rows that the expression adds are not visited, and rows it deletes
    // are skipped.
    std::vector<Header *> rows = Collect(rowDim, &find.iter);
    // "expr" and the expression as one list element, as a string: a pure
    // list would be run as a command call instead of being compiled.
    Tcl_Obj *scriptObj = Tcl_NewObj();
    {
        Tcl_Obj *wordsObj = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(wordsObj);
        Tcl_ListObjAppendElement(nullptr, wordsObj, Tcl_NewStringObj("expr", -1));
        Tcl_ListObjAppendElement(nullptr, wordsObj, objv[2]);
        int len;
        const char *text = Tcl_GetStringFromObj(wordsObj, &len);
        Tcl_SetStringObj(scriptObj, text, len);
        Tcl_DecrRefCount(wordsObj);
    }
    Tcl_IncrRefCount(scriptObj);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObj);
    int result = TCL_OK;
    // Counted only when -maxrows is above 0, so 0 means no limit.
    long numFound = 0;
    // A comparison of a variable and a constant is decided natively once
    // one row has shown that Tcl reads the variable through the resolver
    // (and not a local variable of a procedure, or through a resolver of
    // another kind).  Empty cells still go through Tcl.
    FastCompare fc;
    bool fastPossible = ParseFastCompare(Tcl_GetString(objv[2]), &fc);
    bool fastReady = false;
    Kez_TableColumn *fastCol = nullptr;
    if (fastPossible) {
        // For "#" there is no column: fastCol stays NULL, and the row index is what the native
        // test reads.
        if (IsRowIndexName(fc.name.c_str())) {
            find.probeRowIndex = true;
        } else {
            fastCol = FastColumn(table, fc);
            fastPossible = (fastCol != nullptr);
            // Tells the resolver which column to watch for, so that it can report a hit.
            find.probeColumn = fastCol;
        }
    }
    const size_t numRows = rows.size();
    for (size_t i = 0; i < numRows; i++) {
        Header *r = rows[i];
        if (fastReady && fastCol != nullptr) {
            // Rows sorted or moved reach headers and cells in no order of
            // memory: fetch them ahead.
            if (i + 16 < numRows) {
                __builtin_prefetch(rows[i + 16]);
            }
            if (i + 8 < numRows && !Gone(table, rows[i + 8])) {
                __builtin_prefetch(kez_table_get_value(table, rows[i + 8], fastCol));
            }
        }
        if (Gone(table, r)) {
            continue;
        }
        // Read traces must see every read of a cell: no answer without Tcl.
        if (fastCol != nullptr && HasReadTraces(table)) {
            fastPossible = fastReady = false;
            fastCol = nullptr;
            find.probeColumn = nullptr;
        }
        find.row = r;
        int b;
        Kez_TableValue *v = nullptr;
        if (fastCol != nullptr) {
            // The value of an empty cell is turned into NULL, which sends the row through Tcl
            // where the empty-value rules apply.
            v = kez_table_get_value(table, r, fastCol);
            if (kez_table_value_string(v) == nullptr) {
                v = nullptr;
            }
        }
        // -1 means undecided. It is what sends a row to Tcl, both when the native path is not
        // ready and when FastTestDouble declines to answer.
        b = -1;
        if (fastReady && (fastCol == nullptr || v != nullptr)) {
            if (fastCol == nullptr) {
                b = FastTestLong(fc, r->index);
            } else if (fastCol->type == TABLE_COLUMN_TYPE_DOUBLE ||
                       fastCol->type == TABLE_COLUMN_TYPE_TIME) {
                b = FastTestDouble(fc, v->datum.d);
            } else if (fastCol->type == TABLE_COLUMN_TYPE_LONG) {
                b = FastTestLong(fc, v->datum.l);
            } else {
                // Stored booleans are normalized to 0 or 1 first, as the resolver does with its
                // boolean objects.
                b = FastTestLong(fc, v->datum.l != 0);
            }
        }
        if (b < 0) {
            find.probeHit = false;
            // The expression runs as the byte code of a one-command script,
            // compiled once: a call of the expression evaluator saves and
            // restores the interpreter's whole state for every row.
            result = Tcl_EvalObjEx(interp, scriptObj, 0);
            if (result != TCL_OK) {
                break;
            }
            // The expression has to give a boolean. Any non-zero number counts as true and other
            // text ends the search with Tcl's message.
            result = Tcl_GetBooleanFromObj(interp, Tcl_GetObjResult(interp), &b);
            if (result != TCL_OK) {
                break;
            }
            if (fastPossible) {
                // A trace on a variable read for an empty cell may have
                // changed the column.
                if (fastCol != nullptr &&
                    (Gone(table, fastCol) || FastColumn(table, fc) != fastCol)) {
                    fastPossible = fastReady = false;
                    fastCol = nullptr;
                    find.probeColumn = nullptr;
                    find.probeRowIndex = false;
                } else if (!fastReady && (fastCol == nullptr || v != nullptr)) {
                    // The first row with a value settles the matter for good. For "$x > 5" with
                    // cells 3, 7 and 9, row 0 runs in Tcl and the resolver reports the hit, after
                    // which rows 1 and 2 are decided natively. Without a hit the name was
                    // something else, and all rows go through Tcl.
                    fastReady = fastPossible = find.probeHit;
                    if (!fastPossible) {
                        fastCol = nullptr;
                    }
                }
            }
        }
        if (find.flags & 1) {
            b = !b;
        }
        // The expression itself may have deleted the row, which must then neither be tagged nor
        // listed.
        if (!b || Gone(table, r)) {
            continue;
        }
        if (find.tag != nullptr) {
            // Done before the index is listed, so a refused tag name ends the search with an
            // error.
            result = kez_table_set_row_tag(interp, table, r, find.tag);
            if (result != TCL_OK) {
                break;
            }
        }
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewLongObj(r->index));
        if (find.maxRows > 0 && ++numFound >= find.maxRows) {
            break;
        }
    }
    Tcl_DecrRefCount(scriptObj);
    Kez_DeleteHashEntry(&dataPtr->findTable, hPtr);
    DisarmReadTraces(interp, &find);
    Kez_FreeCachedVars(&find.varTable);
    FreeFindNames(&find.nameTable);
    // With nested finds in other namespaces the scheme stays until the outermost is done. An
    // earlier error keeps its message if the removal fails too.
    if (--dataPtr->numResolverUses == 0 &&
        !Tcl_RemoveInterpResolvers(interp, FIND_RESOLVER) && result == TCL_OK) {
        SetResult(interp, "can't delete resolver scheme");
        result = TCL_ERROR;
    }
    Kez_FreeSwitches(findSwitches, &find, 0);
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, listObj);
    }
    Tcl_DecrRefCount(listObj);
    return result;
}

// Reports the labels of the key columns or sets new ones. All words are resolved before anything
// changes, so an unknown column leaves the keys as they are.
int KeysOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    if (objc == 2) {
        Kez_TableColumn **keys;
        long n = kez_table_get_keys(table, &keys);
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        for (long i = 0; i < n; i++) {
            Tcl_ListObjAppendElement(interp, listObj,
                                     Tcl_NewStringObj(keys[i]->label ? keys[i]->label : "", -1));
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    std::vector<Kez_TableColumn *> cols;
    for (int i = 2; i < objc; i++) {
        Kez_TableColumn *c = kez_table_get_column(interp, table, objv[i]);
        if (c == nullptr) {
            return TCL_ERROR;
        }
        cols.push_back(c);
    }
    Kez_TableColumn **current;
    long numCurrent = kez_table_get_keys(table, &current);
    // Setting the same columns in the same order is skipped, which leaves the library's present
    // key data alone.
    if (numCurrent == static_cast<long>(cols.size()) &&
        std::equal(cols.begin(), cols.end(), current)) {
        return TCL_OK;
    }
    // The table takes the array.
    auto *keys = static_cast<Kez_TableColumn **>(
        Kez_AssertMalloc(cols.size() * sizeof(Kez_TableColumn *)));
    std::copy(cols.begin(), cols.end(), keys);
    return kez_table_set_keys(table, static_cast<long>(cols.size()), keys, 0);
}

// Finds a row by its key values, one word per key column in the order in which the keys were set.
// The result is the row's index, or -1 when no row has these values.
int LookupOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    Kez_TableColumn **keys;
    long n = kez_table_get_keys(table, &keys);
    // The message lists the key labels, so the caller can see which values are expected.
    if (objc - 2 != n) {
        std::string msg = "wrong # of keys: should be \"";
        for (long i = 0; i < n; i++) {
            msg += std::string(keys[i]->label ? keys[i]->label : "") + " ";
        }
        SetResult(interp, msg + "\"");
        return TCL_ERROR;
    }
    Kez_TableRow *row = nullptr;
    if (kez_table_key_lookup(interp, table, objc - 2, objv + 2, &row) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(row != nullptr ? row->index : -1));
    return TCL_OK;
}

struct SortSwitches {
    int outFlags;
    int sortFlags;
    Kez_TableIterator rows;
    Kez_TableIterator columns;
};

// Bits of outFlags, which say what is returned. They are kept apart from sortFlags, which are
// passed to the table library unchanged.
#define SORT_LIST 0x40000
#define SORT_UNIQUE 0x10000
#define SORT_VALUES 0x20000
#define SORT_NONEMPTY 0x80000

// -nonempty, -unique and -values include SORT_LIST, so any of them turns the command into a query
// that returns a list and leaves the table's row order alone.
Kez_SwitchSpec sortSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-ascii", "", nullptr, offsetof(SortSwitches, sortFlags), 0,
     TABLE_SORT_ASCII, nullptr},
    {KEZ_SWITCH_CUSTOM, "-columns", "columns", nullptr, offsetof(SortSwitches, columns), 0, 0,
     &columnIterSwitch},
    {KEZ_SWITCH_BITMASK, "-decreasing", "", nullptr, offsetof(SortSwitches, sortFlags), 0,
     TABLE_SORT_DECREASING, nullptr},
    {KEZ_SWITCH_BITMASK, "-dictionary", "", nullptr, offsetof(SortSwitches, sortFlags), 0,
     TABLE_SORT_DICTIONARY, nullptr},
    {KEZ_SWITCH_BITMASK, "-frequency", "", nullptr, offsetof(SortSwitches, sortFlags), 0,
     TABLE_SORT_FREQUENCY, nullptr},
    {KEZ_SWITCH_BITMASK, "-list", "", nullptr, offsetof(SortSwitches, outFlags), 0, SORT_LIST,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-nocase", "", nullptr, offsetof(SortSwitches, sortFlags), 0,
     TABLE_SORT_IGNORECASE, nullptr},
    {KEZ_SWITCH_BITMASK, "-nonempty", "", nullptr, offsetof(SortSwitches, outFlags), 0,
     SORT_LIST | SORT_NONEMPTY, nullptr},
    {KEZ_SWITCH_CUSTOM, "-rows", "rows", nullptr, offsetof(SortSwitches, rows), 0, 0,
     &rowIterSwitch},
    {KEZ_SWITCH_BITMASK, "-unique", "", nullptr, offsetof(SortSwitches, outFlags), 0,
     SORT_LIST | SORT_UNIQUE, nullptr},
    {KEZ_SWITCH_BITMASK, "-values", "", nullptr, offsetof(SortSwitches, outFlags), 0,
     SORT_LIST | SORT_VALUES, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Sorts by the given columns. Without a list switch and without -rows the table's own rows are
// rearranged; otherwise the sorted rows are returned as a list, of indices or of values of the
// first sort column.
int SortOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    SortSwitches sw;
    memset(&sw, 0, sizeof(sw));
    // -1 marks an iterator that no switch has set, which tells a missing switch from one that
    // selected nothing.
    sw.rows.type = -1;
    sw.columns.type = -1;
    rowIterSwitch.clientData = table;
    columnIterSwitch.clientData = table;
    kezfmt::SwitchFree freeSwitches{sortSwitches, &sw};
    if (Kez_ParseSwitches(interp, sortSwitches, objc - 2, objv + 2, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    if (sw.columns.type == -1) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    Hold hold(table);
    std::vector<Header *> cols = Collect(columnDim, &sw.columns);
    if (cols.empty()) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    std::vector<Kez_TableSortKey> keys(cols.size());
    for (size_t i = 0; i < cols.size(); i++) {
        keys[i].cmpProc = nullptr;
        keys[i].table = nullptr;
        keys[i].column = cols[i];
    }
    bool haveRows = sw.rows.type != -1;
    kez_table_sort_init(table, keys.data(), static_cast<long>(keys.size()),
                        static_cast<unsigned int>(sw.sortFlags));
    // Ends the sort set up above on every way out of this procedure, also on the early returns and
    // after the comparisons of the -unique loop, which come after the sorting.
    struct Finish {
        ~Finish() { kez_table_sort_finish(); }
    } finish;
    std::vector<Header *> sorted;
    if (haveRows) {
        sorted = Collect(rowDim, &sw.rows);
        // Orders the vector in place. A subset cannot define an order for the whole table, so this
        // case always returns a list.
        kez_table_sort_rows_subset(table, static_cast<long>(sorted.size()), sorted.data());
    } else {
        Kez_TableRow **map = kez_table_sort_rows(table);
        if (map == nullptr) {
            SetResult(interp, "out of memory: can't allocate sort map");
            return TCL_ERROR;
        }
        if ((sw.outFlags & SORT_LIST) == 0) {
            // The map is handed to the table here and not freed. In the list case it is copied and
            // freed below.
            kez_table_set_row_map(table, map);
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        sorted.assign(map, map + kez_table_num_rows(table));
        Kez_Free(map);
    }
    Kez_TableColumn *key = cols[0];
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObj);
    bool values = (sw.outFlags & SORT_VALUES) != 0;
    if (sw.outFlags & SORT_UNIQUE) {
        Kez_TableRowCompareProc *cmp = kez_table_get_compare_proc(table, key, 0);
        Header *prev = nullptr;
        for (Header *r : sorted) {
            if (Gone(table, r) || Gone(table, key) || !kez_table_value_exists(table, r, key)) {
                continue;
            }
            // Equal values are neighbours after the sort, so comparing with the last listed row is
            // enough. Rows with 3, 3 and 5 list the first 3 and the 5. Only the first sort column
            // counts, and empty cells are left out.
            if (prev != nullptr && (*cmp)(table, key, prev, r) == 0) {
                continue;
            }
            prev = r;
            Tcl_Obj *objPtr = values ? kez_table_get_obj(table, r, key) : Tcl_NewLongObj(r->index);
            if (objPtr != nullptr) {
                Tcl_ListObjAppendElement(interp, listObj, objPtr);
            }
        }
    } else {
        bool nonEmpty = (sw.outFlags & SORT_NONEMPTY) != 0;
        for (Header *r : sorted) {
            if (Gone(table, r) || Gone(table, key)) {
                continue;
            }
            if (nonEmpty && !kez_table_value_exists(table, r, key)) {
                continue;
            }
            // An empty cell gives the table's empty value here, so that without -nonempty the list
            // has an element for each sorted row that still exists.
            Tcl_Obj *objPtr = values ? CellObj(cmdPtr, r, key) : Tcl_NewLongObj(r->index);
            Tcl_ListObjAppendElement(interp, listObj, objPtr);
        }
    }
    Tcl_SetObjResult(interp, listObj);
    Tcl_DecrRefCount(listObj);
    return TCL_OK;
}

// Serves three operations, told apart by the word used. "minimum" and "maximum" give one value per
// column and "limits" gives both in that order.
int LimitsOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    const char *word = Tcl_GetString(objv[1]);
    size_t len = strlen(word);
    bool wantMin = true, wantMax = true;
    // Compares only as many characters as were typed, since the operation may have been
    // abbreviated: "max" matches "maximum".
    if (strncmp(word, "minimum", len) == 0) {
        wantMax = false;
    } else if (strncmp(word, "maximum", len) == 0) {
        wantMin = false;
    }
    Hold hold(table);
    std::vector<Header *> cols;
    if (objc == 3) {
        if (Select(interp, columnDim, table, objv[2], &cols) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        cols = All(columnDim, table);
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObj);
    for (Header *c : cols) {
        if (Gone(table, c)) {
            continue;
        }
        Tcl_Obj *minObj = nullptr, *maxObj = nullptr;
        if (kez_table_get_column_limits(interp, table, c, &minObj, &maxObj) != TCL_OK) {
            Tcl_DecrRefCount(listObj);
            return TCL_ERROR;
        }
        // A column without values lists nothing.
        for (Tcl_Obj *objPtr : {minObj, maxObj}) {
            if (objPtr != nullptr) {
                Tcl_IncrRefCount(objPtr);
            }
        }
        if (wantMin && minObj != nullptr) {
            Tcl_ListObjAppendElement(interp, listObj, minObj);
        }
        if (wantMax && maxObj != nullptr) {
            Tcl_ListObjAppendElement(interp, listObj, maxObj);
        }
        for (Tcl_Obj *objPtr : {minObj, maxObj}) {
            if (objPtr != nullptr) {
                Tcl_DecrRefCount(objPtr);
            }
        }
    }
    Tcl_SetObjResult(interp, listObj);
    Tcl_DecrRefCount(listObj);
    return TCL_OK;
}

} // namespace
namespace {

/* ---------------------------------------------------------------------- */
/* Row and column operations.  Each procedure serves both families: the   */
/* family is told by objv[1].                                              */
/* ---------------------------------------------------------------------- */

inline const Dim &DimOf(Tcl_Obj *const *objv)
{
    // The dispatcher has already accepted objv[1] as "row" or "column" or a short form of one, so
    // the first letter is enough.
    return (Tcl_GetString(objv[1])[0] == 'r') ? rowDim : columnDim;
}

Tcl_Obj *LabelObj(Header *h)
{
    return Tcl_NewStringObj(h->label ? h->label : "", -1);
}

// Lists labels that match a pattern, in table order. Several headers with one label appear several
// times, unlike a list of hash keys.
int RcNamesOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (Header *h : All(d, cmdPtr->table)) {
        const char *label = h->label ? h->label : "";
        if (MatchesAny(label, objc - 3, objv + 3)) {
            Tcl_ListObjAppendElement(interp, listObj, LabelObj(h));
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int RcExistsOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(d.get(nullptr, cmdPtr->table, objv[3]) != nullptr));
    return TCL_OK;
}

// Gives the index of a single header, or -1 when the word names nothing. A word that selects
// several headers is an error, as one number could not answer it.
int RcIndexOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    std::vector<Header *> hs;
    long index = -1;
    if (Select(nullptr, d, cmdPtr->table, objv[3], &hs) == TCL_OK) {
        if (hs.size() > 1) {
            const char *text;
            d.spec(cmdPtr->table, objv[3], &text);
            SetResult(interp, std::string("multiple ") + d.name + "s specified by \"" + text + "\"");
            return TCL_ERROR;
        }
        if (hs.size() == 1) {
            index = hs[0]->index;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(index));
    return TCL_OK;
}

int RcIndicesOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    // Rows are given as ordinary selectors and return one flat list. Columns are looked up by
    // label, with a result shape that depends on how many labels are given.
    if (d.isRow) {
        std::vector<Header *> hs;
        if (SelectObjv(interp, d, table, objc - 3, objv + 3, &hs) != TCL_OK) {
            Tcl_DecrRefCount(listObj);
            return TCL_ERROR;
        }
        for (Header *h : hs) {
            Tcl_ListObjAppendElement(interp, listObj, Tcl_NewLongObj(h->index));
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    int first = 3;
    bool dups = false;
    if (first < objc && strcmp(Tcl_GetString(objv[first]), "-duplicates") == 0) {
        dups = true;
        first++;
    }
    // One label returns its indices directly, several return a sublist each. With label "a" on
    // columns 1 and 4 and "b" on column 2, asking for "a" gives the two indices and asking for "a
    // b" gives {1 4} and 2, where the order inside a sublist is the hash table's.
    bool single = (objc - first) == 1;
    for (int i = first; i < objc; i++) {
        Kez_HashTable *set = d.labelTable(table, Tcl_GetString(objv[i]));
        Tcl_Obj *subObj = single ? listObj : Tcl_NewListObj(0, nullptr);
        if (set == nullptr) {
            // A label that no column has is reported as -1. With -duplicates the question is which
            // labels are shared, so missing ones and those used once add nothing.
            if (!dups) {
                Tcl_ListObjAppendElement(interp, subObj, Tcl_NewLongObj(-1));
            }
        } else if (!dups || set->numEntries > 1) {
            Kez_HashSearch iter;
            for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(set, &iter); hPtr != nullptr;
                 hPtr = Kez_NextHashEntry(&iter)) {
                auto *h = reinterpret_cast<Header *>(Kez_GetHashKey(set, hPtr));
                Tcl_ListObjAppendElement(interp, subObj, Tcl_NewLongObj(h->index));
            }
        }
        if (!single) {
            int n;
            Tcl_ListObjLength(interp, subObj, &n);
            // Empty sublists are left out, so with -duplicates the sublists cannot be matched to
            // the labels by position.
            if (n > 0) {
                Tcl_ListObjAppendElement(interp, listObj, subObj);
            } else {
                Tcl_DecrRefCount(subObj);
            }
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// Reads one label or sets labels in pairs. Pairs are applied in order, so an error in a later pair
// leaves the earlier labels changed.
int RcLabelOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    if (objc == 4) {
        Header *h = d.get(interp, table, objv[3]);
        if (h == nullptr) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, LabelObj(h));
        return TCL_OK;
    }
    if ((objc - 3) % 2 != 0) {
        SetResult(interp, std::string("odd # of ") + d.name + "/label pairs: should be \"" +
                              Tcl_GetString(objv[0]) + " " + d.name + " label ?" + d.name +
                              " label?...");
        return TCL_ERROR;
    }
    for (int i = 3; i < objc; i += 2) {
        Header *h = d.get(interp, table, objv[i]);
        if (h == nullptr) {
            return TCL_ERROR;
        }
        const char *label = Tcl_GetString(objv[i + 1]);
        // A column cannot be given an empty label here: the pair is passed over without an error.
        // For rows the empty text goes to the library.
        if (!d.isRow && label[0] == '\0') {
            continue;
        }
        if (d.setLabel(interp, table, h, label) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int RcLabelsOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    if (objc == 3) {
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        for (Header *h : All(d, table)) {
            Tcl_ListObjAppendElement(interp, listObj, LabelObj(h));
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objv[3], &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    // Labels are assigned from index 0. Surplus labels are ignored and headers beyond the list
    // keep theirs. The count is read again at each step because relabelling can run scripts
    // through notifiers.
    for (long i = 0; i < n && i < d.num(table); i++) {
        const char *label = Tcl_GetString(elems[i]);
        if (!d.isRow && label[0] == '\0') {
            continue;
        }
        if (d.setLabel(interp, table, d.byIndex(table, i), label) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Reads or writes a whole row or column as a list in index order. When writing, a list longer than
// the table extends the other dimension, and a shorter one leaves the remaining cells as they are.
int RcValuesOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    const Dim &o = Other(d);
    Kez_Table *table = cmdPtr->table;
    Header *h = d.get(interp, table, objv[3]);
    if (h == nullptr) {
        return TCL_ERROR;
    }
    Hold hold(table);
    if (objc == 4) {
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        for (Header *x : All(o, table)) {
            if (Gone(table, h) || Gone(table, x)) {
                break;
            }
            Tcl_ListObjAppendElement(interp, listObj, CellObj(cmdPtr, RowOf(d, h, x), ColOf(d, h, x)));
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objv[4], &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    // Five values for a row in a table of 3 columns give 2 more columns. For a shorter list the
    // number is negative, which the charge treats as 0.
    long extra = n - o.num(table);
    if (n > 0) {
        // Rows: every column up to N gets a cell; columns: the one column.
        std::vector<Header *> cols;
        long numRows = kez_table_num_rows(table);
        if (d.isRow) {
            for (long i = 0; i < std::min<long>(n, o.num(table)); i++) {
                cols.push_back(o.byIndex(table, i));
            }
        } else {
            cols.push_back(h);
            // Writing a column past the present end makes rows, so the charge uses the larger of
            // the two counts.
            numRows = std::max<long>(numRows, n);
        }
        if (!CellsFitFor(interp, table, cols, d.isRow ? std::max(extra, 0L) : 0, numRows)) {
            return TCL_ERROR;
        }
    }
    if (extra > 0 && o.extend(interp, table, extra, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        Header *x = o.byIndex(table, i);
        // A write trace may have removed the row or column being filled, or shortened the table.
        // The values that are left have no place then and are dropped.
        if (x == nullptr || Gone(table, h)) {
            break;
        }
        if (kez_table_set_obj(interp, table, RowOf(d, h, x), ColOf(d, h, x), elems[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Returns pairs of index and value, or label and value with -labels, for the crossing headers
// given or for all of them. The result has the form that row set and column set take.
int RcGetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    const Dim &o = Other(d);
    Kez_Table *table = cmdPtr->table;
    int i = 3;
    bool labels = false;
    // Taken as the switch only when a header word follows; with just four words "-labels" is
    // itself the header.
    if (objc > 4 && strcmp(Tcl_GetString(objv[3]), "-labels") == 0) {
        labels = true;
        i++;
    }
    Header *h = d.get(interp, table, objv[i]);
    if (h == nullptr) {
        return TCL_ERROR;
    }
    Hold hold(table);
    std::vector<Header *> others;
    if (i + 1 < objc) {
        if (SelectObjv(interp, o, table, objc - i - 1, objv + i + 1, &others) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        others = All(o, table);
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (Header *x : others) {
        if (Gone(table, h) || Gone(table, x)) {
            continue;
        }
        Tcl_ListObjAppendElement(interp, listObj, labels ? LabelObj(x) : Tcl_NewLongObj(x->index));
        Tcl_ListObjAppendElement(interp, listObj, CellObj(cmdPtr, RowOf(d, h, x), ColOf(d, h, x)));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// The charge of row set (column set): the word HEADEROBJ of D and every
// pair's word of the other dimension, written through.
bool SetPairsFit(Tcl_Interp *interp, const Dim &d, Kez_Table *table, Tcl_Obj *headerObj,
                 int objc, Tcl_Obj *const *objv)
{
    const Dim &o = Other(d);
    // The header word and the pair words are counted in their own dimension. The two counts are
    // what the table would have after the write, which is not carried out here.
    long count = d.num(table), made = 0;
    std::vector<Header *> hs = WriteTarget(d, table, headerObj, &count, &made);
    if (hs.empty() && made == 0) {
        return true;
    }
    long otherCount = o.num(table), otherMade = 0;
    std::vector<Header *> others;
    // The running count goes from pair to pair, so an index already covered by an earlier, larger
    // one is not counted again: 9 and then 7 in a table of 5 extends it once, to 10.
    for (int i = 0; i + 1 < objc; i += 2) {
        std::vector<Header *> xs = WriteTarget(o, table, objv[i], &otherCount, &otherMade);
        others.insert(others.end(), xs.begin(), xs.end());
    }
    if (count > MAX_HEADERS || otherCount > MAX_HEADERS) {
        return true;            // Refused by the write with its own message.
    }
    // For a row write the pairs name columns, and a column named twice gets cells once, hence the
    // removal of repeats. For a column write the cells belong to the columns of the header word,
    // and the pairs only decide the number of rows.
    if (d.isRow) {
        std::sort(others.begin(), others.end());
        others.erase(std::unique(others.begin(), others.end()), others.end());
        return CellsFitFor(interp, table, others, otherMade, count);
    }
    return CellsFitFor(interp, table, hs, made, otherCount);
}

// Writes pairs into the selected rows or columns. The work is arranged so that the usual case, one
// existing header and existing columns, needs a single lookup per pair and no full memory charge.
int RcSetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    const Dim &o = Other(d);
    Kez_Table *table = cmdPtr->table;
    std::vector<Header *> hs;
    // Only a complete set of pairs is charged. An odd number of words is refused further down
    // before any cell is written.
    bool pairs = objc > 4 && (objc - 4) % 2 == 0;
    WritePair charge{objv[3], nullptr, &d, objc - 4, objv + 4};
    if (SelectForWrite(interp, d, table, objv[3], &hs, pairs ? &charge : nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    if ((objc - 4) % 2 != 0) {
        SetResult(interp, d.isRow
            ? std::string("odd # of column/value pairs: should be \"") + Tcl_GetString(objv[0]) +
                  " row set column value..."
            : std::string("odd # of row/value pairs: should be \"") + Tcl_GetString(objv[0]) +
                  " column assign col row value...");
        return TCL_ERROR;
    }
    // The pair words of the first header, looked up once: they serve the
    // charge and, while no script can run in between, the writes.
    Header *few[8];
    std::vector<Header *> many;
    Header **first = few;
    if (objc - 4 > 2 * 8) {
        many.resize(static_cast<size_t>(objc - 4) / 2);
        first = many.data();
    }
    if (pairs && !hs.empty()) {
        bool cells = true;
        // Looks each pair word up and notes whether the write could need memory: a missing header
        // or a column without cells does. If neither occurs, the charge is skipped.
        for (int i = 4; i < objc; i += 2) {
            Header *x = o.get(nullptr, table, objv[i]);
            first[(i - 4) / 2] = x;
            cells = cells && x != nullptr && (!d.isRow || kezfmt::HasCells(table, x));
        }
        if (!d.isRow) {
            cells = cells && std::all_of(hs.begin(), hs.end(),
                                         [table](Header *h) { return kezfmt::HasCells(table, h); });
        }
        if (!cells && !SetPairsFit(interp, d, table, objv[3], objc - 4, objv + 4)) {
            return TCL_ERROR;
        }
    }
    // With no traces and no notifiers on the table, the writes cannot run scripts that delete or
    // move headers. The headers looked up above then remain right for the first selected header.
    bool quiet = table->corePtr->numTraces == 0 && table->corePtr->numNotifiers == 0;
    Hold hold(table);
    for (size_t k = 0; k < hs.size(); k++) {
        Header *h = hs[k];
        for (int i = 4; i < objc; i += 2) {
            if (Gone(table, h)) {
                break;
            }
            // Later headers look the word up again, since the first round may have created what
            // was missing.
            Header *x = (k == 0 && quiet) ? first[(i - 4) / 2] : o.get(nullptr, table, objv[i]);
            if (x == nullptr) {
                std::vector<Header *> made;
                if (SelectForWrite(interp, o, table, objv[i], &made) != TCL_OK) {
                    return TCL_ERROR;
                }
                x = o.get(interp, table, objv[i]);
                if (x == nullptr) {
                    return TCL_ERROR;
                }
            }
            if (kez_table_set_obj(interp, table, RowOf(d, h, x), ColOf(d, h, x), objv[i + 1]) !=
                TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int RcUnsetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    const Dim &o = Other(d);
    Kez_Table *table = cmdPtr->table;
    // Without any crossing words there is nothing to unset. The header word is not even checked in
    // this case.
    if (objc == 4) {
        return TCL_OK;
    }
    std::vector<Header *> hs, others;
    if (Select(interp, d, table, objv[3], &hs) != TCL_OK ||
        SelectObjv(interp, o, table, objc - 4, objv + 4, &others) != TCL_OK) {
        return TCL_ERROR;
    }
    Hold hold(table);
    // Puts the two lists into their roles as columns and rows, so that the loops below are the
    // same for both commands.
    const std::vector<Header *> &cols = d.isRow ? others : hs;
    const std::vector<Header *> &rows = d.isRow ? hs : others;
    for (Header *c : cols) {
        for (Header *r : rows) {
            if (!Gone(table, c) && !Gone(table, r)) {
                kez_table_unset_value(table, r, c);
            }
        }
    }
    return TCL_OK;
}

int EmptyOrNot(TableCmd *cmdPtr, Tcl_Interp *interp, Tcl_Obj *const *objv, bool wantEmpty)
{
    const Dim &d = DimOf(objv);
    const Dim &o = Other(d);
    Kez_Table *table = cmdPtr->table;
    Header *h = d.get(interp, table, objv[3]);
    if (h == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (Header *x : All(o, table)) {
        bool exists = kez_table_value_exists(table, RowOf(d, h, x), ColOf(d, h, x)) != 0;
        // Lists a crossing header when the cell's state is the wanted one: an empty cell with
        // wantEmpty, a filled one without.
        if (exists != wantEmpty) {
            Tcl_ListObjAppendElement(interp, listObj, Tcl_NewLongObj(x->index));
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int RcEmptyOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return EmptyOrNot(cmdPtr, interp, objv, true);
}

int RcNonEmptyOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return EmptyOrNot(cmdPtr, interp, objv, false);
}

// Tells whether each cell of the row reads as a finite number. One that does not ends the check,
// and a table without columns gives true.
int RowIsNumericOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    Kez_TableRow *r = kez_table_get_row(interp, table, objv[3]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    bool numeric = true;
    for (Header *c : All(columnDim, table)) {
        double x = kez_table_get_double(nullptr, table, r, c);
        if (!std::isfinite(x)) {
            numeric = false;
            break;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(numeric));
    return TCL_OK;
}

// Guesses whether a row holds column titles: the texts must differ from one another and must not
// begin with a digit. "name size date" passes, while "name 2020" and "name name" do not. Empty
// cells are passed over.
int RowIsHeaderOp(TableCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    Kez_TableRow *r = kez_table_get_row(interp, table, objv[3]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    bool header = true;
    Kez_HashTable seen;
    Kez_InitHashTable(&seen, KEZ_STRING_KEYS);
    for (Header *c : All(columnDim, table)) {
        if (!kez_table_value_exists(table, r, c)) {
            continue;
        }
        const char *s = kez_table_get_string(table, r, c);
        int isNew;
        if (s == nullptr || isdigit(static_cast<unsigned char>(s[0]))) {
            header = false;
            break;
        }
        // The set is used for its isNew answer: a text that is there already is a repeat.
        Kez_CreateHashEntry(&seen, s, &isNew);
        if (!isNew) {
            header = false;
            break;
        }
    }
    Kez_DeleteHashTable(&seen);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(header));
    return TCL_OK;
}

// Reads the types of the selected columns or sets them in pairs. The type word is checked before
// the column word, and columns that have the type already are left alone, which saves the
// conversion of their cells.
int ColumnTypeOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table = cmdPtr->table;
    if (objc == 4) {
        std::vector<Header *> cols;
        if (Select(interp, columnDim, table, objv[3], &cols) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        for (Header *c : cols) {
            Tcl_ListObjAppendElement(interp, listObj,
                                     Tcl_NewStringObj(kez_table_column_type_to_name(c->type), -1));
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    if ((objc - 3) % 2 != 0) {
        SetResult(interp, "odd # of arguments: should ?index type?...");
        return TCL_ERROR;
    }
    for (int i = 3; i < objc; i += 2) {
        int type = kez_table_name_to_column_type(Tcl_GetString(objv[i + 1]));
        if (type == TABLE_COLUMN_TYPE_UNKNOWN) {
            SetResult(interp, "unknown column type " + Quoted(objv[i + 1]));
            return TCL_ERROR;
        }
        std::vector<Header *> cols;
        if (Select(interp, columnDim, table, objv[i], &cols) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Header *c : cols) {
            if (c->type != type && kez_table_set_column_type(interp, table, c, type) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

// Record for the create switches. The command comes along because the position switches have to
// look up a header in its table.
struct InsertSwitches {
    TableCmd *cmdPtr;
    Header *posRow;
    Header *posColumn;
    char *label;
    Tcl_Obj *tagsObj;
    int type;
};

// Serves -before and -after for rows and columns. The client data says which of the two it is, 2
// for after, and the bit 0x400 in the flags says that the position is a column.
int PositionSwitch(ClientData clientData, Tcl_Interp *interp, const char *switchName,
                   Tcl_Obj *objPtr, char *record, int, int flags)
{
    auto *sw = reinterpret_cast<InsertSwitches *>(record);
    bool after = reinterpret_cast<intptr_t>(clientData) == 2;
    bool isColumn = (flags & 0x400) != 0;
    (void)switchName;
    const Dim &d = isColumn ? columnDim : rowDim;
    Header *h = d.get(interp, sw->cmdPtr->table, objPtr);
    if (h == nullptr) {
        return TCL_ERROR;
    }
    // "After" is stored as "before the next one". Behind the last header there is no next one, so
    // the position becomes NULL, which means that the new header stays at the end.
    if (after) {
        h = d.next(sw->cmdPtr->table, h);
    }
    (isColumn ? sw->posColumn : sw->posRow) = h;
    return TCL_OK;
}

int TypeSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
                   char *record, int offset, int)
{
    int type = kez_table_name_to_column_type(Tcl_GetString(objPtr));
    if (type == TABLE_COLUMN_TYPE_UNKNOWN) {
        SetResult(interp, "unknown table column type " + Quoted(objPtr));
        return TCL_ERROR;
    }
    *reinterpret_cast<int *>(record + offset) = type;
    return TCL_OK;
}

Kez_SwitchCustom afterSwitch = {PositionSwitch, nullptr, nullptr, reinterpret_cast<ClientData>(2)};
Kez_SwitchCustom beforeSwitch = {PositionSwitch, nullptr, nullptr, reinterpret_cast<ClientData>(1)};
Kez_SwitchCustom typeSwitch = {TypeSwitchProc, nullptr, nullptr, nullptr};

// Two entries share each of the names -after and -before. The flag 0x200 marks those for rows and
// 0x400 those for columns, while 0x600 is valid for both; -type exists for columns only.
Kez_SwitchSpec insertSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-after", "column", nullptr, offsetof(InsertSwitches, posColumn), 0x400,
     0, &afterSwitch},
    {KEZ_SWITCH_CUSTOM, "-after", "row", nullptr, offsetof(InsertSwitches, posRow), 0x200, 0,
     &afterSwitch},
    {KEZ_SWITCH_CUSTOM, "-before", "column", nullptr, offsetof(InsertSwitches, posColumn), 0x400,
     0, &beforeSwitch},
    {KEZ_SWITCH_CUSTOM, "-before", "row", nullptr, offsetof(InsertSwitches, posRow), 0x200, 0,
     &beforeSwitch},
    {KEZ_SWITCH_STRING, "-label", "string", nullptr, offsetof(InsertSwitches, label), 0x600, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-tags", "tags", nullptr, offsetof(InsertSwitches, tagsObj), 0x600, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-type", "columnType", nullptr, offsetof(InsertSwitches, type), 0x400, 0,
     &typeSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int RcCreateOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    InsertSwitches sw;
    memset(&sw, 0, sizeof(sw));
    sw.cmdPtr = cmdPtr;
    sw.type = TABLE_COLUMN_TYPE_STRING;
    // Picks the matching half of the switch table, and the same value is used for freeing.
    int sel = d.isRow ? 0x200 : 0x400;
    kezfmt::SwitchFree freeSwitches{insertSwitches, &sw, sel};
    if (Kez_ParseSwitches(interp, insertSwitches, objc - 3, objv + 3, &sw, sel) < 0) {
        return TCL_ERROR;
    }
    int numTags = 0;
    Tcl_Obj **tags = nullptr;
    // The tag list is split before the header is made, so a malformed list does not leave a header
    // behind.
    if (sw.tagsObj != nullptr &&
        Tcl_ListObjGetElements(interp, sw.tagsObj, &numTags, &tags) != TCL_OK) {
        return TCL_ERROR;
    }
    Hold hold(table);
    // Headers are made at the end and then moved into place. The type is set while the column is
    // still empty, so nothing has to be converted.
    Header *h = d.create(interp, table, sw.label);
    if (h == nullptr) {
        return TCL_ERROR;
    }
    if (!d.isRow && kez_table_set_column_type(interp, table, h, sw.type) != TCL_OK) {
        return TCL_ERROR;
    }
    Header *pos = d.isRow ? sw.posRow : sw.posColumn;
    if (pos != nullptr && !Gone(table, pos) && !Gone(table, h) &&
        d.move(interp, table, h, pos, 1) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < numTags; i++) {
        if (Gone(table, h) || d.setTag(interp, table, h, Tcl_GetString(tags[i])) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // The notifiers of the steps above may have deleted the new header; -1 is returned then. The
    // index is read last, as the move changes it.
    Tcl_SetObjResult(interp, Tcl_NewLongObj(Gone(table, h) ? -1 : h->index));
    return TCL_OK;
}

struct ExtendSwitches {
    Tcl_Obj *labelsObj;
};

Kez_SwitchSpec extendSwitches[] = {
    {KEZ_SWITCH_LISTOBJ, "-labels", "list", nullptr, offsetof(ExtendSwitches, labelsObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Adds COUNT headers at the end and returns their indices. Labels are given from the first new
// header on; surplus ones are ignored and the remaining headers keep their default labels.
int RcExtendOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    long count;
    if (Kez_GetLongFromObj(interp, objv[3], &count) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count < 0) {
        SetResult(interp, "bad value " + Quoted(objv[3]) + ": can't be negative");
        return TCL_ERROR;
    }
    ExtendSwitches sw = {nullptr};
    kezfmt::SwitchFree freeSwitches{extendSwitches, &sw};
    if (Kez_ParseSwitches(interp, extendSwitches, objc - 4, objv + 4, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    if (count == 0) {
        return TCL_OK;
    }
    // The table library refuses counts it can't allocate; nothing is
    // reserved here for them.
    std::vector<Header *> made;
    Hold hold(table);
    long base = d.num(table);
    if (TooMany(interp, d.name, base, count) ||
        d.extend(interp, table, count, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    int n = 0;
    Tcl_Obj **labels = nullptr;
    if (sw.labelsObj != nullptr) {
        Tcl_ListObjGetElements(nullptr, sw.labelsObj, &n, &labels);
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObj);
    for (long i = 0; i < count; i++) {
        // Fetched by position rather than from a list of new headers. If a relabel notifier
        // shortens the table, the loop ends early and returns what it has.
        Header *h = d.byIndex(table, base + i);
        if (h == nullptr) {
            break;
        }
        if (i < n && d.setLabel(interp, table, h, Tcl_GetString(labels[i])) != TCL_OK) {
            Tcl_DecrRefCount(listObj);
            return TCL_ERROR;
        }
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewLongObj(h->index));
    }
    Tcl_SetObjResult(interp, listObj);
    Tcl_DecrRefCount(listObj);
    return TCL_OK;
}

// Deletes the selected headers, which may be none. The selection is complete before the first
// deletion, so indices in the words mean positions in the table as it was.
int RcDeleteOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    std::vector<Header *> hs;
    if (SelectObjv(interp, d, table, objc - 3, objv + 3, &hs) != TCL_OK) {
        return TCL_ERROR;
    }
    Hold hold(table);
    kezfmt::DeleteHeaders(table, hs, d.isRow);
    return TCL_OK;
}

// Moves COUNT neighbouring headers, starting with the first one named, to the position of the
// second. A count of 0 is accepted and does nothing.
int RcMoveOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    Header *from = d.get(interp, table, objv[3]);
    if (from == nullptr) {
        return TCL_ERROR;
    }
    Header *to = d.get(interp, table, objv[4]);
    if (to == nullptr) {
        return TCL_ERROR;
    }
    long count = 1;
    if (objc == 6 && Kez_GetLongFromObj(interp, objv[5], &count) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count == 0) {
        return TCL_OK;
    }
    if (count < 0) {
        SetResult(interp, d.isRow ? "# of rows can't be negative"
                                  : "can't move columns: # of columns can't be negative");
        return TCL_ERROR;
    }
    return d.move(interp, table, from, to, count);
}

// Makes a copy of each selected header at the end of the table, with the same label, cells and
// tags. On an error the copies made up to then stay, but their indices are not returned.
int RcDuplicateOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    std::vector<Header *> hs;
    if (SelectObjv(interp, d, table, objc - 3, objv + 3, &hs) != TCL_OK) {
        return TCL_ERROR;
    }
    // Duplicated rows take cells of columns that have them; duplicated
    // columns each need cells of their own.
    if (!d.isRow) {
        long made = 0;
        for (Header *h : hs) {
            made += kezfmt::HasCells(table, h);
        }
        if (!CellsFitFor(interp, table, {}, made, kez_table_num_rows(table))) {
            return TCL_ERROR;
        }
    }
    Hold hold(table);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObj);
    int result = TCL_OK;
    for (Header *h : hs) {
        if (Gone(table, h)) {
            continue;
        }
        // The label is passed on, so original and copy share it and a later lookup by label finds
        // more than one.
        Header *dup = d.create(interp, table, h->label);
        if (dup == nullptr) {
            result = TCL_ERROR;
            break;
        }
        result = d.isRow ? CopyRow(interp, table, table, h, dup)
                         : CopyColumn(interp, table, table, h, dup);
        if (result == TCL_OK && !Gone(table, h)) {
            result = CopyTags(interp, d, table, h, table, dup);
        }
        if (result != TCL_OK) {
            break;
        }
        // Read after the copy, since scripts run by the copying may have shifted it.
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewLongObj(dup->index));
    }
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, listObj);
    }
    Tcl_DecrRefCount(listObj);
    return result;
}

struct CopySwitches {
    int flags;
    Kez_Table *table;
};

// Opens the table named by -table into the switch record. A table from an earlier use of the
// switch is closed first, so each opened handle is closed once.
int TableSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr, char *record,
                    int offset, int)
{
    auto **tablePtr = reinterpret_cast<Kez_Table **>(record + offset);
    if (*tablePtr != nullptr) {
        kez_table_close(*tablePtr);
        *tablePtr = nullptr;
    }
    return kez_table_open(interp, Tcl_GetString(objPtr), tablePtr);
}

void TableFreeProc(ClientData, char *record, int offset, int)
{
    auto **tablePtr = reinterpret_cast<Kez_Table **>(record + offset);
    if (*tablePtr != nullptr) {
        kez_table_close(*tablePtr);
        *tablePtr = nullptr;
    }
}

Kez_SwitchCustom tableSwitch = {TableSwitchProc, nullptr, TableFreeProc, nullptr};

// The values 8, 16 and 2 are bits of the flags field that RcCopyOp tests. -append and -new make a
// difference for columns only.
Kez_SwitchSpec copySwitches[] = {
    {KEZ_SWITCH_BITMASK, "-append", "", nullptr, offsetof(CopySwitches, flags), 0, 8, nullptr},
    {KEZ_SWITCH_BITMASK, "-new", "", nullptr, offsetof(CopySwitches, flags), 0, 16, nullptr},
    {KEZ_SWITCH_BITMASK, "-notags", "", nullptr, offsetof(CopySwitches, flags), 0, 2, nullptr},
    {KEZ_SWITCH_CUSTOM, "-table", "srcTable", nullptr, offsetof(CopySwitches, table), 0, 0,
     &tableSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Copies one row or column, within a table or from another one, onto an existing header or a new
// one. A column can also be appended below the existing cells. The memory for the cells is charged
// before a missing destination is created.
int RcCopyOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    CopySwitches sw;
    memset(&sw, 0, sizeof(sw));
    kezfmt::SwitchFree freeSwitches{copySwitches, &sw};
    if (Kez_ParseSwitches(interp, copySwitches, objc - 5, objv + 5, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    Kez_Table *src = (sw.table != nullptr) ? sw.table : table;
    Hold holdSrc(src);
    Hold hold(table);
    // The source is resolved first, so a wrong source word does not create a destination.
    Header *sh = d.get(interp, src, objv[3]);
    if (sh == nullptr) {
        return TCL_ERROR;
    }
    Header *dh = nullptr;
    // With -new, a column destination is not looked up, so that one is made even if the label
    // exists already. Rows are looked up in either case.
    if (d.isRow || (sw.flags & 16) == 0) {
        dh = d.get(nullptr, table, objv[4]);
    }
    bool fits;
    if (d.isRow) {
        fits = CopyRowFits(interp, src, table, dh == nullptr);
    } else if (sw.flags & 8) {
        // Appending needs room for the rows of both tables: 4 rows here and 3 in the source are
        // charged as 7.
        fits = CopyColumnFits(interp, src, table, sh, dh,
                              kez_table_num_rows(table) + kez_table_num_rows(src));
    } else {
        fits = CopyColumnFits(interp, src, table, sh, dh, kez_table_num_rows(src));
    }
    if (!fits) {
        return TCL_ERROR;
    }
    if (dh == nullptr) {
        dh = d.create(interp, table, Tcl_GetString(objv[4]));
        if (dh == nullptr) {
            return TCL_ERROR;
        }
    }
    int result;
    if (d.isRow) {
        result = CopyRow(interp, src, table, sh, dh);
    } else if (sw.flags & 8) {
        // Appended: the source cells go into new rows after this table's
        // rows, in source row order, each through this column's type.
        long base = kez_table_num_rows(table);
        long n = kez_table_num_rows(src);
        result = (n > 0) ? kez_table_extend_rows(interp, table, n, nullptr) : TCL_OK;
        for (long i = 0; i < n && result == TCL_OK; i++) {
            Kez_TableRow *sr = kez_table_get_row_by_index(src, i);
            Kez_TableRow *dr = kez_table_get_row_by_index(table, base + i);
            if (sr == nullptr || dr == nullptr || Gone(src, sh) || Gone(table, dh)) {
                break;
            }
            result = CopyCell(interp, src, sr, sh, table, dr, dh);
        }
    } else {
        result = CopyColumn(interp, src, table, sh, dh);
    }
    if (result == TCL_OK && (sw.flags & 2) == 0 && !Gone(src, sh)) {
        result = CopyTags(interp, d, src, sh, table, dh);
    }
    if (result == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return result;
}

struct JoinSwitches {
    Kez_TableIterator rows;
    Kez_TableIterator columns;
    int flags;
};

// The flags limit the switches to one command: 0x100 is the row join with -rows, 0x200 the column
// join with -columns. -notags carries both bits.
Kez_SwitchSpec joinSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-columns", "columnList", nullptr, offsetof(JoinSwitches, columns), 0x200,
     0, &columnIterSwitch},
    {KEZ_SWITCH_BITMASK, "-notags", "", nullptr, offsetof(JoinSwitches, flags), 0x300, 2, nullptr},
    {KEZ_SWITCH_CUSTOM, "-rows", "rowList", nullptr, offsetof(JoinSwitches, rows), 0x100, 0,
     &rowIterSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The charge of a column join: a new column for each source column that
// has cells, and a new row for each source label missing here.
bool JoinColumnsFit(Tcl_Interp *interp, Kez_Table *src, Kez_Table *dst,
                    const std::vector<Header *> &scols)
{
    long made = 0;
    for (Header *sc : scols) {
        made += kezfmt::HasCells(src, sc);
    }
    if (made == 0) {
        return true;
    }
    long numRows = kez_table_num_rows(dst);
    // Several source rows can share a label that is missing here. They go into one new row, so the
    // set counts the label once.
    std::unordered_set<std::string> newLabels;
    for (Header *sr : All(rowDim, src)) {
        const char *label = sr->label ? sr->label : "";
        if (kez_table_get_row_by_label(dst, label) == nullptr) {
            newLabels.emplace(label);
        }
    }
    numRows += static_cast<long>(newLabels.size());
    return CellsFitFor(interp, dst, {}, made, numRows);
}

// Brings another table's rows or columns into this one. Rows are handed to AppendRows, which
// matches columns by label. Columns are added as new ones at the end, and their cells go to the
// rows of the same label, which are made when missing.
int RcJoinOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    Kez_Table *src;
    if (OpenOther(interp, objv[3], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    JoinSwitches sw;
    memset(&sw, 0, sizeof(sw));
    kezfmt::SelectAll(src, &rowIterSwitch, &columnIterSwitch, &sw.rows, &sw.columns);
    int sel = d.isRow ? 0x100 : 0x200;
    int result = TCL_ERROR;
    if (Kez_ParseSwitches(interp, joinSwitches, objc - 4, objv + 4, &sw, sel) >= 0) {
        bool copyTags = (sw.flags & 2) == 0;
        if (d.isRow) {
            std::vector<Header *> srows = Collect(rowDim, &sw.rows);
            result = AppendRows(interp, src, table, srows, All(columnDim, src), copyTags);
        } else {
            Hold holdSrc(src);
            Hold hold(table);
            std::vector<Header *> scols = Collect(columnDim, &sw.columns);
            // Index of the first new column. Source column k of the selection goes to base + k,
            // found again by position at each step.
            long base = kez_table_num_columns(table);
            result = JoinColumnsFit(interp, src, table, scols) ? TCL_OK : TCL_ERROR;
            if (result == TCL_OK && !scols.empty()) {
                result = kez_table_extend_columns(interp, table, static_cast<long>(scols.size()), nullptr);
            }
            for (size_t k = 0; k < scols.size() && result == TCL_OK; k++) {
                Kez_TableColumn *dc = kez_table_get_column_by_index(table, base + static_cast<long>(k));
                Header *sc = scols[k];
                if (dc == nullptr || Gone(src, sc)) {
                    break;
                }
                if (sc->label != nullptr) {
                    result = kez_table_set_column_label(interp, table, dc, sc->label);
                }
                if (result == TCL_OK) {
                    result = kez_table_set_column_type(interp, table, dc, sc->type);
                }
                // The source rows are listed anew for each column, because write traces during the
                // previous column may have changed them.
                for (Header *sr : All(rowDim, src)) {
                    if (result != TCL_OK || Gone(src, sr) || Gone(table, dc) || Gone(src, sc)) {
                        break;
                    }
                    const char *label = sr->label ? sr->label : "";
                    // Matching is by label and not by position. A label missing here makes a row
                    // for the first column, which the following columns then find.
                    Kez_TableRow *dr = kez_table_get_row_by_label(table, label);
                    if (dr == nullptr) {
                        dr = kez_table_create_row(interp, table, label);
                        if (dr == nullptr) {
                            result = TCL_ERROR;
                            break;
                        }
                    }
                    result = CopyCell(interp, src, sr, sc, table, dr, dc);
                }
                if (result == TCL_OK && copyTags && !Gone(src, sc) && !Gone(table, dc)) {
                    result = CopyTags(interp, columnDim, src, sc, table, dc);
                }
            }
        }
    }
    // Both calls also follow a failed parse, and the switches go before the table that their
    // iterators refer to.
    Kez_FreeSwitches(joinSwitches, &sw, sel);
    kez_table_close(src);
    if (result == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return result;
}

/* Tags. */

int TagAddOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    const char *tag = Tcl_GetString(objv[4]);
    // The call without a header comes before any selector is resolved, so a tag name that the
    // library refuses gives its error before a single header has been tagged.
    if (d.setTag(interp, table, nullptr, tag) != TCL_OK) {
        return TCL_ERROR;
    }
    Hold hold(table);
    for (int i = 5; i < objc; i++) {
        std::vector<Header *> hs;
        if (Select(interp, d, table, objv[i], &hs) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Header *h : hs) {
            if (!Gone(table, h) && d.setTag(interp, table, h, tag) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

// The reverse of add: one selector for the headers, then any number of tags that are put on all of
// them.
int TagSetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    std::vector<Header *> hs;
    if (Select(interp, d, table, objv[4], &hs) != TCL_OK) {
        return TCL_ERROR;
    }
    Hold hold(table);
    for (int i = 5; i < objc; i++) {
        for (Header *h : hs) {
            if (!Gone(table, h) && d.setTag(interp, table, h, Tcl_GetString(objv[i])) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

int TagRangeOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    Header *from = d.get(interp, table, objv[4]);
    if (from == nullptr) {
        return TCL_ERROR;
    }
    Header *to = d.get(interp, table, objv[5]);
    if (to == nullptr) {
        return TCL_ERROR;
    }
    // A range given backwards is empty and not an error. From 2 to 4 tags the three headers 2, 3
    // and 4.
    if (to->index < from->index) {
        return TCL_OK;
    }
    // The bounds are fixed before the first tag is set, so scripts that move the two headers do
    // not change which positions are covered.
    long lo = from->index, hi = to->index;
    Hold hold(table);
    for (int i = 6; i < objc; i++) {
        for (long k = lo; k <= hi; k++) {
            Header *h = d.byIndex(table, k);
            if (h != nullptr && d.setTag(interp, table, h, Tcl_GetString(objv[i])) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

int TagUnsetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    std::vector<Header *> hs;
    if (Select(interp, d, table, objv[4], &hs) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 5; i < objc; i++) {
        for (Header *h : hs) {
            if (!Gone(table, h) && d.unsetTag(interp, table, h, Tcl_GetString(objv[i])) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

// Removes one tag from the given headers. For rows each word is resolved just before its headers
// are untagged, while for columns all words are resolved first, so a wrong word there leaves every
// tag in place.
int TagDeleteOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    const char *tag = Tcl_GetString(objv[4]);
    std::vector<Header *> hs;
    if (d.isRow) {
        for (int i = 5; i < objc; i++) {
            if (Select(interp, d, table, objv[i], &hs) != TCL_OK) {
                return TCL_ERROR;
            }
            for (Header *h : hs) {
                d.unsetTag(interp, table, h, tag);
            }
        }
        return TCL_OK;
    }
    if (SelectObjv(interp, d, table, objc - 5, objv + 5, &hs) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Header *h : hs) {
        d.unsetTag(interp, table, h, tag);
    }
    return TCL_OK;
}

int TagForgetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    for (int i = 4; i < objc; i++) {
        if (d.forgetTag(interp, cmdPtr->table, Tcl_GetString(objv[i])) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// With a tag alone it asks whether the tag is stored in the table, with a header whether that
// header has it. A header that does not exist gives false.
int TagExistsOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    const char *tag = Tcl_GetString(objv[4]);
    bool stored = d.tagged(table, tag) != nullptr;
    bool result;
    if (objc == 5) {
        result = stored;
    } else {
        Header *h = d.get(nullptr, table, objv[5]);
        if (h == nullptr || (!d.isRow && !stored)) {
            result = false;
        } else {
            result = d.hasTag(table, h, tag) != 0;
        }
    }
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(result));
    return TCL_OK;
}

// Collects the tags of all selected headers without repeats, filtered by the patterns. A hash set
// is used, so the order of the result is that of the set.
int TagGetOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    std::vector<Header *> hs;
    if (Select(interp, d, table, objv[4], &hs) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_HashTable seen;
    Kez_InitHashTable(&seen, KEZ_STRING_KEYS);
    int isNew;
    // The built-in tags are not among the stored ones and are added by hand for columns: "all" in
    // any case and "end" when the last column is selected. The row form lists stored tags only.
    if (!d.isRow) {
        Kez_CreateHashEntry(&seen, "all", &isNew);
        long last = d.num(table) - 1;
        for (Header *h : hs) {
            if (h->index == last) {
                Kez_CreateHashEntry(&seen, "end", &isNew);
                break;
            }
        }
    }
    for (Header *h : hs) {
        Kez_Chain *chain = d.tags(table, h);
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            Kez_CreateHashEntry(&seen, static_cast<const char *>(Kez_Chain_GetValue(l)), &isNew);
        }
        Kez_Chain_Destroy(chain);
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    AppendMatchingKeys(interp, listObj, &seen, objc - 5, objv + 5);
    Kez_DeleteHashTable(&seen);
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int TagNamesOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const Dim &d = DimOf(objv);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    AppendMatchingKeys(interp, listObj, d.tagTable(cmdPtr->table), objc - 4, objv + 4);
    // "all" and "end" exist in every table without being stored, so they are matched and added
    // separately, behind the stored names.
    for (const char *builtin : {"all", "end"}) {
        if (MatchesAny(builtin, objc - 4, objv + 4)) {
            Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(builtin, -1));
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// Lists the headers that carry at least one of the tags. Marking positions first gives the result
// in index order and names a header once even if several tags apply. A tag that is not stored
// makes the whole result empty.
int TagMarks(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv, bool labels)
{
    const Dim &d = DimOf(objv);
    Kez_Table *table = cmdPtr->table;
    long n = d.num(table);
    std::vector<char> marks(static_cast<size_t>(n), 0);
    bool unknown = false;
    for (int i = 4; i < objc && !unknown; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        // With everything marked, further tags cannot add anything, so the rest of the words is
        // not looked at.
        if (strcmp(tag, "all") == 0) {
            std::fill(marks.begin(), marks.end(), 1);
            break;
        }
        if (strcmp(tag, "end") == 0) {
            if (n > 0) {
                marks[static_cast<size_t>(n - 1)] = 1;
            }
            continue;
        }
        Kez_Chain *chain = d.tagged(table, tag);
        if (chain == nullptr) {
            unknown = true;
            break;
        }
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            auto *h = static_cast<Header *>(Kez_Chain_GetValue(l));
            // Keeps a header whose index does not fit the array from writing outside it.
            if (h->index >= 0 && h->index < n) {
                marks[static_cast<size_t>(h->index)] = 1;
            }
        }
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (long i = 0; i < n && !unknown; i++) {
        if (marks[static_cast<size_t>(i)]) {
            Tcl_ListObjAppendElement(interp, listObj,
                                     labels ? LabelObj(d.byIndex(table, i)) : Tcl_NewLongObj(i));
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int TagIndicesOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return TagMarks(cmdPtr, interp, objc, objv, false);
}

int TagLabelsOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return TagMarks(cmdPtr, interp, objc, objv, true);
}

#define OP(f) reinterpret_cast<Kez_Op>(f)

// Alphabetical, as the binary search in SubOp requires. The word counts start from the table
// command, so an operation without arguments has 4.
const Kez_OpSpec rowTagOps[] = {
    {"add", 1, OP(TagAddOp), 5, 0, "tag ?row...?"},
    {"delete", 1, OP(TagDeleteOp), 5, 0, "tag ?row...?"},
    {"exists", 1, OP(TagExistsOp), 5, 6, "tag ?row?"},
    {"forget", 1, OP(TagForgetOp), 4, 0, "?tag...?"},
    {"get", 1, OP(TagGetOp), 5, 0, "row ?pattern...?"},
    {"indices", 1, OP(TagIndicesOp), 4, 0, "?tag...?"},
    {"labels", 1, OP(TagLabelsOp), 4, 0, "?tag...?"},
    {"names", 1, OP(TagNamesOp), 4, 0, "?pattern?"},
    {"range", 1, OP(TagRangeOp), 6, 0, "from to ?tag...?"},
    {"set", 1, OP(TagSetOp), 5, 0, "row tag..."},
    {"unset", 1, OP(TagUnsetOp), 5, 0, "row tag..."},
};

const Kez_OpSpec columnTagOps[] = {
    {"add", 1, OP(TagAddOp), 5, 0, "tag ?column...?"},
    {"delete", 1, OP(TagDeleteOp), 5, 0, "tag ?column...?"},
    {"exists", 1, OP(TagExistsOp), 5, 6, "tag ?column?"},
    {"forget", 1, OP(TagForgetOp), 4, 0, "?tag...?"},
    {"get", 1, OP(TagGetOp), 5, 0, "column ?pattern...?"},
    {"indices", 1, OP(TagIndicesOp), 4, 0, "?tag...?"},
    {"labels", 1, OP(TagLabelsOp), 4, 0, "?tag...?"},
    {"names", 1, OP(TagNamesOp), 4, 0, "?pattern...?"},
    {"range", 1, OP(TagRangeOp), 6, 0, "from to ?tag...?"},
    {"set", 1, OP(TagSetOp), 5, 0, "column tag..."},
    {"unset", 1, OP(TagUnsetOp), 5, 0, "column tag..."},
};

int RowTagOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, rowTagOps, sizeof(rowTagOps) / sizeof(rowTagOps[0]), 3);
}

int ColumnTagOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, columnTagOps,
                 sizeof(columnTagOps) / sizeof(columnTagOps[0]), 3);
}

// Row and column tables mostly name the same procedures, which find their dimension through DimOf.
// A procedure added to both must therefore not assume one of them. The order is alphabetical for
// the binary search.
const Kez_OpSpec rowOps[] = {
    {"copy", 3, OP(RcCopyOp), 4, 0, "src dest ?switches...?"},
    {"create", 2, OP(RcCreateOp), 3, 0, "?switches...?"},
    {"delete", 2, OP(RcDeleteOp), 3, 0, "?row...?"},
    {"duplicate", 2, OP(RcDuplicateOp), 3, 0, "?row...?"},
    {"empty", 3, OP(RcEmptyOp), 4, 4, "row"},
    {"exists", 3, OP(RcExistsOp), 4, 4, "row"},
    {"extend", 3, OP(RcExtendOp), 4, 0, "number ?switches?"},
    {"get", 1, OP(RcGetOp), 4, 0, "row ?switches?"},
    {"index", 4, OP(RcIndexOp), 4, 4, "row"},
    {"indices", 4, OP(RcIndicesOp), 3, 0, "row ?row...?"},
    {"isheader", 3, OP(RowIsHeaderOp), 4, 4, "row"},
    {"isnumeric", 3, OP(RowIsNumericOp), 4, 4, "row"},
    {"join", 1, OP(RcJoinOp), 4, 0, "table ?switches?"},
    {"label", 5, OP(RcLabelOp), 4, 0, "row ?label?"},
    {"labels", 6, OP(RcLabelsOp), 3, 4, "?labelList?"},
    {"move", 1, OP(RcMoveOp), 5, 6, "from to ?count?"},
    {"names", 2, OP(RcNamesOp), 3, 0, "?pattern...?"},
    {"nonempty", 3, OP(RcNonEmptyOp), 4, 4, "row"},
    {"set", 1, OP(RcSetOp), 5, 0, "row column value..."},
    {"tag", 1, OP(RowTagOp), 3, 0, "op args..."},
    {"unset", 1, OP(RcUnsetOp), 4, 0, "row ?indices...?"},
    {"values", 1, OP(RcValuesOp), 4, 5, "row ?valueList?"},
};

// In addition to the shared operations this table has "type", while "isheader" and "isnumeric"
// exist for rows only.
const Kez_OpSpec columnOps[] = {
    {"copy", 2, OP(RcCopyOp), 4, 0, "src dest ?switches...?"},
    {"create", 2, OP(RcCreateOp), 3, 0, "?switches?"},
    {"delete", 2, OP(RcDeleteOp), 3, 0, "column..."},
    {"duplicate", 2, OP(RcDuplicateOp), 3, 0, "column..."},
    {"empty", 3, OP(RcEmptyOp), 4, 4, "column"},
    {"exists", 3, OP(RcExistsOp), 4, 4, "column"},
    {"extend", 3, OP(RcExtendOp), 4, 0, "number ?switches?"},
    {"get", 1, OP(RcGetOp), 4, 0, "column ?switches?"},
    {"index", 4, OP(RcIndexOp), 4, 4, "column"},
    {"indices", 4, OP(RcIndicesOp), 3, 0, "?pattern...?"},
    {"join", 1, OP(RcJoinOp), 4, 0, "table ?switches?"},
    {"label", 5, OP(RcLabelOp), 4, 0, "column ?label?"},
    {"labels", 6, OP(RcLabelsOp), 3, 4, "?labelList?"},
    {"move", 1, OP(RcMoveOp), 5, 6, "from to ?count?"},
    {"names", 2, OP(RcNamesOp), 3, 0, "?pattern...?"},
    {"nonempty", 3, OP(RcNonEmptyOp), 4, 4, "column"},
    {"set", 1, OP(RcSetOp), 5, 0, "column row value..."},
    {"tag", 2, OP(ColumnTagOp), 3, 0, "op args..."},
    {"type", 2, OP(ColumnTypeOp), 4, 0, "column ?type column type?..."},
    {"unset", 1, OP(RcUnsetOp), 4, 0, "column ?indices...?"},
    {"values", 1, OP(RcValuesOp), 4, 5, "column ?valueList?"},
};

int RowOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, rowOps, sizeof(rowOps) / sizeof(rowOps[0]), 2);
}

int ColumnOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, columnOps, sizeof(columnOps) / sizeof(columnOps[0]), 2);
}

/* dir */

struct DirSwitches {
    int perm;
    int type;
    char *pattern;
    int fields;
};

// Names accepted by -fields and their bits. The twelve single bits run from 0x1 to 0x800, so "all"
// is their sum, 0xfff. The literal bits in DirOp have to agree with this table.
const struct {
    const char *name;
    int bit;
} dirFields[] = {
    {"type", 0x1}, {"mode", 0x2}, {"size", 0x4}, {"uid", 0x8}, {"gid", 0x10},
    {"atime", 0x20}, {"ctime", 0x40}, {"mtime", 0x80}, {"ino", 0x100},
    {"nlink", 0x200}, {"dev", 0x400}, {"perms", 0x800}, {"all", 0xfff},
};

// 0x885 is 0x800 + 0x80 + 0x4 + 0x1, which stands for perms, mtime, size and type.
constexpr int DIR_DEFAULT_FIELDS = 0x885;

// Combines the field names into a bit mask: "size mtime" gives 0x4 | 0x80 = 0x84. An empty list
// gives the default fields, and an unknown name is an error that leaves the record as it was.
int FieldsSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
                     char *record, int offset, int)
{
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    int mask = 0;
    for (int i = 0; i < n; i++) {
        const char *name = Tcl_GetString(elems[i]);
        int bit = 0;
        for (const auto &f : dirFields) {
            if (strcmp(f.name, name) == 0) {
                bit = f.bit;
                break;
            }
        }
        if (bit == 0) {
            SetResult(interp, std::string("unknown field name \"") + name + "\"");
            return TCL_ERROR;
        }
        mask |= bit;
    }
    *reinterpret_cast<int *>(record + offset) = (mask == 0) ? DIR_DEFAULT_FIELDS : mask;
    return TCL_OK;
}

Kez_SwitchCustom fieldsSwitch = {FieldsSwitchProc, nullptr, nullptr, nullptr};

// The kinds of file go into the field type and the permissions into perm, both as Tcl's own glob
// bits, because DirOp passes the two fields on to the directory search.
Kez_SwitchSpec dirSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-directory", "", nullptr, offsetof(DirSwitches, type), 0,
     TCL_GLOB_TYPE_DIR, nullptr},
    {KEZ_SWITCH_BITMASK, "-executable", "", nullptr, offsetof(DirSwitches, perm), 0,
     TCL_GLOB_PERM_X, nullptr},
    {KEZ_SWITCH_CUSTOM, "-fields", "list", nullptr, offsetof(DirSwitches, fields), 0, 0,
     &fieldsSwitch},
    {KEZ_SWITCH_BITMASK, "-file", "", nullptr, offsetof(DirSwitches, type), 0,
     TCL_GLOB_TYPE_FILE, nullptr},
    {KEZ_SWITCH_BITMASK, "-hidden", "", nullptr, offsetof(DirSwitches, perm), 0,
     TCL_GLOB_PERM_HIDDEN, nullptr},
    {KEZ_SWITCH_BITMASK, "-link", "", nullptr, offsetof(DirSwitches, type), 0,
     TCL_GLOB_TYPE_LINK, nullptr},
    {KEZ_SWITCH_STRING, "-pattern", "string", nullptr, offsetof(DirSwitches, pattern), 0, 0,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-readable", "", nullptr, offsetof(DirSwitches, perm), 0,
     TCL_GLOB_PERM_R, nullptr},
    {KEZ_SWITCH_BITMASK, "-readonly", "", nullptr, offsetof(DirSwitches, perm), 0,
     TCL_GLOB_PERM_RONLY, nullptr},
    {KEZ_SWITCH_BITMASK, "-writable", "", nullptr, offsetof(DirSwitches, perm), 0,
     TCL_GLOB_PERM_W, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

const char *FileType(mode_t mode)
{
    if (S_ISREG(mode)) return "file";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISCHR(mode)) return "characterSpecial";
    if (S_ISBLK(mode)) return "blockSpecial";
    if (S_ISFIFO(mode)) return "fifo";
    if (S_ISLNK(mode)) return "link";
    if (S_ISSOCK(mode)) return "socket";
    return "unknown";
}

// The column labelled LABEL, made at the end with TYPE when missing.
Kez_TableColumn *FieldColumn(Tcl_Interp *interp, Kez_Table *table, const char *label,
                             int type)
{
    // An existing column is used with whatever type it has, so adding a second directory goes into
    // the same columns. A new one gets its type while it is empty.
    Kez_TableColumn *c = kez_table_get_column_by_label(table, label);
    if (c == nullptr) {
        c = kez_table_create_column(interp, table, label);
        if (c != nullptr && kez_table_set_column_type(interp, table, c, type) != TCL_OK) {
            return nullptr;
        }
    }
    return c;
}

// Stores TEXT through the column's type, running write traces.
int SetCellText(Tcl_Interp *interp, Kez_Table *table, Kez_TableRow *row,
                Kez_TableColumn *col, const char *text)
{
    Tcl_Obj *objPtr = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(objPtr);
    int result = kez_table_set_obj(interp, table, row, col, objPtr);
    Tcl_DecrRefCount(objPtr);
    return result;
}

// Adds one row per directory entry, with the name and the chosen properties in columns found by
// label. Rows go after the existing ones. An error part way leaves the rows that were added before
// it.
int DirOp(TableCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (Kez_RefuseInSafeInterp(interp, "read a directory") != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Table *table = cmdPtr->table;
    DirSwitches sw;
    memset(&sw, 0, sizeof(sw));
    sw.fields = DIR_DEFAULT_FIELDS;
    kezfmt::SwitchFree freeSwitches{dirSwitches, &sw};
    if (Kez_ParseSwitches(interp, dirSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    Tcl_Obj *pathObj = objv[2];
    const char *path = Tcl_GetString(pathObj);
    Tcl_StatBuf *statPtr = Tcl_AllocStatBuf();
    // Small guard types release the stat buffer and the file list on each of the many returns
    // below.
    struct FreeStat {
        Tcl_StatBuf *p;
        ~FreeStat() { ckfree(reinterpret_cast<char *>(p)); }
    } freeStat{statPtr};
    // The path is checked first, so that a missing path and a plain file each get their own
    // message instead of an empty result.
    if (Tcl_FSStat(pathObj, statPtr) < 0) {
        SetResult(interp, std::string("Can't stat directory \"") + path + "\": " +
                              Tcl_PosixError(interp));
        return TCL_ERROR;
    }
    if (!S_ISDIR(statPtr->st_mode)) {
        SetResult(interp, std::string("Not a directory \"") + path + "\"");
        return TCL_ERROR;
    }
    Tcl_GlobTypeData types = {sw.type, sw.perm, nullptr, nullptr};
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObj);
    struct FreeList {
        Tcl_Obj *p;
        ~FreeList() { Tcl_DecrRefCount(p); }
    } freeList{listObj};
    // The switches and the pattern filter here, inside Tcl's search. Without -pattern, "*" is
    // used.
    if (Tcl_FSMatchInDirectory(interp, listObj, pathObj,
                               sw.pattern != nullptr ? sw.pattern : "*", &types) != TCL_OK) {
        SetResult(interp, std::string("Can't read directory \"") + path + "\": " +
                              Tcl_PosixError(interp));
        return TCL_ERROR;
    }
    int n;
    Tcl_Obj **files;
    if (Tcl_ListObjGetElements(interp, listObj, &n, &files) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        if (Tcl_FSConvertToPathType(interp, files[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        // An entry that cannot be examined, for example because it was deleted since the search,
        // is left out without an error. This stands before the row is created, so no empty row
        // remains.
        if (Tcl_FSStat(files[i], statPtr) < 0) {
            continue;
        }
        // The last element of the split path is the entry's own name: "/a/b/c.txt" splits into
        // four elements, and index 3 is "c.txt".
        Tcl_Obj *tailObj = Tcl_FSSplitPath(files[i], nullptr);
        Tcl_IncrRefCount(tailObj);
        int numParts;
        Tcl_ListObjLength(nullptr, tailObj, &numParts);
        Tcl_Obj *nameObj = nullptr;
        Tcl_ListObjIndex(nullptr, tailObj, numParts - 1, &nameObj);
        std::string name = (nameObj != nullptr) ? Tcl_GetString(nameObj) : "";
        Tcl_DecrRefCount(tailObj);
        Kez_TableRow *row = kez_table_create_row(interp, table, nullptr);
        if (row == nullptr) {
            continue;
        }
        Kez_TableColumn *c = FieldColumn(interp, table, "name", TABLE_COLUMN_TYPE_STRING);
        // Creating a column or a row can run notifier scripts, so the row is tested before it is
        // written.
        if (c == nullptr || Gone(table, row) ||
            SetCellText(interp, table, row, c, name.c_str()) != TCL_OK) {
            return TCL_ERROR;
        }
        const Tcl_StatBuf &st = *statPtr;
        // The values are taken from the stat record of the current entry. The array sets the order
        // in which new columns appear, so ctime follows mtime here although its bit is the lower
        // one.
        const struct {
            int bit;
            const char *label;
            long value;
        } longFields[] = {
            {0x4, "size", static_cast<long>(st.st_size)},
            {0x8, "uid", static_cast<long>(st.st_uid)},
            {0x10, "gid", static_cast<long>(st.st_gid)},
            {0x20, "atime", static_cast<long>(st.st_atime)},
            {0x80, "mtime", static_cast<long>(st.st_mtime)},
            {0x40, "ctime", static_cast<long>(st.st_ctime)},
            {0x2, "mode", static_cast<long>(st.st_mode)},
            {0x800, "perms", static_cast<long>(st.st_mode & 0xFFF)},
            {0x100, "ino", static_cast<long>(st.st_ino)},
            {0x200, "nlink", static_cast<long>(st.st_nlink)},
            {0x400, "dev", static_cast<long>(st.st_rdev)},
        };
        if (sw.fields & 0x1) {
            c = FieldColumn(interp, table, "type", TABLE_COLUMN_TYPE_STRING);
            const char *type = FileType(st.st_mode);
            if (c == nullptr || Gone(table, row) ||
                SetCellText(interp, table, row, c, type) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        for (const auto &f : longFields) {
            if ((sw.fields & f.bit) == 0) {
                continue;
            }
            c = FieldColumn(interp, table, f.label, TABLE_COLUMN_TYPE_LONG);
            if (c == nullptr || Gone(table, row)) {
                return TCL_ERROR;
            }
            // An existing column of another type takes the number as text.
            std::string text = std::to_string(f.value);
            if (SetCellText(interp, table, row, c, text.c_str()) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Operations of a table command in alphabetical order for the binary search. "limits", "maximum"
// and "minimum" share a procedure that looks at the word again.
const Kez_OpSpec tableOps[] = {
    {"add", 2, OP(AddOp), 3, 0, "table ?switches?"},
    {"append", 2, OP(AppendOp), 5, 0, "row column value ?value...?"},
    {"attach", 2, OP(AttachOp), 2, 3, "table"},
    {"column", 3, OP(ColumnOp), 3, 0, "op args..."},
    {"copy", 3, OP(CopyOp), 3, 3, "table"},
    {"dir", 2, OP(DirOp), 3, 0, "path ?switches?"},
    {"dump", 3, OP(DumpOp), 2, 0, "?switches?"},
    {"duplicate", 3, OP(DuplicateOp), 2, 3, "?table?"},
    {"emptyvalue", 2, OP(EmptyValueOp), 2, 3, "?newValue?"},
    {"exists", 3, OP(CellExistsOp), 4, 4, "row column"},
    {"export", 3, OP(ExportOp), 2, 0, "format args..."},
    {"find", 1, OP(FindOp), 3, 0, "expr ?switches?"},
    {"get", 1, OP(GetOp), 4, 5, "row column ?defValue?"},
    {"import", 1, OP(ImportOp), 2, 0, "format args..."},
    {"keys", 1, OP(KeysOp), 2, 0, "?column...?"},
    {"lappend", 2, OP(LappendOp), 5, 0, "row column value ?value...?"},
    {"limits", 2, OP(LimitsOp), 2, 3, "?column?"},
    {"lookup", 2, OP(LookupOp), 2, 0, "?value...?"},
    {"maximum", 2, OP(LimitsOp), 2, 3, "?column?"},
    {"minimum", 2, OP(LimitsOp), 2, 3, "?column?"},
    {"numcolumns", 4, OP(NumColumnsOp), 2, 3, "?number?"},
    {"numrows", 4, OP(NumRowsOp), 2, 3, "?number?"},
    {"restore", 2, OP(RestoreOp), 2, 0, "?switches?"},
    {"row", 2, OP(RowOp), 3, 0, "op args..."},
    {"set", 2, OP(SetOp), 3, 0, "?row column value?..."},
    {"sort", 2, OP(SortOp), 3, 0, "?flags...?"},
    {"trace", 2, OP(TraceOp), 2, 0, "op args..."},
    {"unset", 1, OP(UnsetOp), 4, 0, "row column ?row column?"},
    {"watch", 1, OP(WatchOp), 2, 0, "op args..."},
};

// Entry point of every table command. It surrounds the operation with the bookkeeping that lets a
// script delete the command or its table from inside: busy puts off the teardown, and the two
// preserved records stay allocated until the operation has returned.
int TableInstObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    auto *cmdPtr = static_cast<TableCmd *>(clientData);
    // A command on its way out has no table any more, so a call that still arrives, for example
    // from a delete trace, is refused.
    if (cmdPtr->tornDown) {
        SetResult(interp, "table command is being deleted");
        return TCL_ERROR;
    }
    auto *proc = reinterpret_cast<InstOpProc *>(Kez_GetOpFromObj(
        interp, sizeof(tableOps) / sizeof(tableOps[0]), tableOps, 1, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Preserve(cmdPtr);
    cmdPtr->busy++;
    // Kept in a local because attach can replace cmdPtr->table during the call, and the release
    // has to name the handle that was preserved.
    Kez_Table *table = cmdPtr->table;
    Tcl_Preserve(table);
    int result = (*proc)(cmdPtr, interp, objc, objv);
    Tcl_Release(table);
    // Only the outermost call reaches zero, so a command deleted in a nested call keeps its table
    // until all operations on it are done.
    if (--cmdPtr->busy == 0 && cmdPtr->deleted) {
        TearDown(cmdPtr);
    }
    // Last use of the record: if the command was deleted, this release may free it.
    Tcl_Release(cmdPtr);
    return result;
}

} // namespace

extern "C" int Kez_TableCmdInitProc(Tcl_Interp *interp)
{
    TableCmdInterpData *dataPtr = GetTableCmdInterpData(interp);
    // cmdSpec is a single static record, so the client data is set for this interpreter just
    // before the command is created from it.
    cmdSpec.clientData = dataPtr;
    if (Kez_InitCmd(interp, "::kez", &cmdSpec) != TCL_OK) {
        return TCL_ERROR;
    }
    // Starts the registry afresh, which also makes a repeated initialization drop formats
    // registered earlier. ClearFormats deletes the hash table, so it is initialized again right
    // away.
    ClearFormats(dataPtr);
    Kez_InitHashTable(&dataPtr->fmtTable, KEZ_STRING_KEYS);
    for (Kez_TableFormat &fmt : dataFormats) {
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(&dataPtr->fmtTable, fmt.name, &isNew);
        // The flag has to be on a record before ClearFormats can meet it, since it is what keeps
        // the static array from being freed.
        fmt.flags |= TABLE_FORMAT_STATIC;
        Kez_SetHashValue(hPtr, &fmt);
    }
    return TCL_OK;
}
