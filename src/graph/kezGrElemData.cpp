/*
 * kezGrElemData.cpp --
 *
 *	The data vectors of plotting elements and where they come from: a Tcl
 *	list of numbers, a vector object, or a column of a data table.  Vector
 *	and table sources keep the element's copy current through a change
 *	procedure, a notifier and a trace, and ask the graph for a new axis
 *	reset and redraw.  The graph's table tokens follow their tables: a
 *	destroyed table is let go, its name free for a new one.  Also the pen
 *	styles an element chooses by the weights of its points.
 *
 *	List values are read as numbers (with Inf and NaN), never evaluated:
 *	data often comes from files, and evaluating it would run whatever
 *	commands it holds.
 */

#include <float.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "kez.h"
#include "kezGrElem.h"
#include "kezUtil.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline bool IsFinite(double v)
{
    return fabs(v) <= DBL_MAX;
}

// Minimum and maximum over the finite values; with none, the largest
// double and its negative.
void ComputeMinMax(Kez_ElemValues *valuesPtr)
{
    double min = DBL_MAX, max = -DBL_MAX;
    for (int i = 0; i < valuesPtr->count; i++) {
        double v = valuesPtr->values[i];
        if (!IsFinite(v)) {
            continue;
        }
        if (v < min) {
            min = v;
        }
        if (v > max) {
            max = v;
        }
    }
    valuesPtr->min = min;
    valuesPtr->max = max;
}

Kez_Graph *GraphOf(Kez_ElemValues *valuesPtr)
{
    return (valuesPtr->element != nullptr) ? valuesPtr->element->obj.graphPtr
                                           : nullptr;
}

// The value of an entry of the graph's dataTables: the shared token, and
// the sources that read through it, so that a destroyed table can be let
// go by all of them at once.
struct TableRef {
    Kez_GraphTableRef ref;      // First: what others read of the entry.
    Kez_Graph *graphPtr;
    Kez_HashEntry *hPtr;        // In graphPtr->dataTables.
    Kez_HashTable sources;      // Kez_ElemValues * (one-word keys).
};

void CloseTableRef(TableRef *refPtr)
{
    kez_table_close(refPtr->ref.table);
    Kez_DeleteHashTable(&refPtr->sources);
    Kez_Free(refPtr);
}

void DropValues(Kez_ElemValues *valuesPtr)
{
    if (valuesPtr->share != nullptr) {
        Kez_ReleaseVectorValues(valuesPtr->share);
        valuesPtr->share = nullptr;
    } else {
        Kez_Free(valuesPtr->values);
    }
    valuesPtr->values = nullptr;
    valuesPtr->finiteValues = nullptr;
    valuesPtr->count = 0;
}

// Undoes what a vector or table source holds; the values stay.
void ReleaseSource(Kez_ElemValues *valuesPtr)
{
    if (valuesPtr->kind == KEZ_ELEM_SOURCE_VECTOR) {
        if (valuesPtr->source.vector != nullptr) {
            Kez_SetVectorChangedProc(valuesPtr->source.vector, nullptr, nullptr);
            Kez_FreeVectorId(valuesPtr->source.vector);
        }
    } else if (valuesPtr->kind == KEZ_ELEM_SOURCE_TABLE) {
        Kez_Table *table = valuesPtr->source.table;
        if (valuesPtr->trace != nullptr) {
            kez_table_delete_trace(table, valuesPtr->trace);
        }
        if (valuesPtr->notifier != nullptr) {
            kez_table_delete_notifier(table, valuesPtr->notifier);
        }
        if (valuesPtr->tableRef != nullptr) {
            auto *refPtr = static_cast<TableRef *>(
                Kez_GetHashValue(valuesPtr->tableRef));
            Kez_HashEntry *hPtr = Kez_FindHashEntry(
                &refPtr->sources, reinterpret_cast<char *>(valuesPtr));
            if (hPtr != nullptr) {
                Kez_DeleteHashEntry(&refPtr->sources, hPtr);
            }
            if (--refPtr->ref.refCount <= 0) {
                Kez_DeleteHashEntry(&refPtr->graphPtr->dataTables,
                                    refPtr->hPtr);
                CloseTableRef(refPtr);
            }
        }
    }
    valuesPtr->source.vector = nullptr;
    valuesPtr->source.table = nullptr;
    valuesPtr->column = nullptr;
    valuesPtr->notifier = nullptr;
    valuesPtr->trace = nullptr;
    valuesPtr->tableRef = nullptr;
    valuesPtr->kind = KEZ_ELEM_SOURCE_LIST;
}

// The data changed: axes are reset, the element mapped again, and a
// displayed element redrawn.
void DataChanged(Kez_ElemValues *valuesPtr)
{
    Kez_Element *elemPtr = valuesPtr->element;
    if (elemPtr == nullptr) {
        return;
    }
    Kez_Graph *graphPtr = elemPtr->obj.graphPtr;
    graphPtr->flags |= RESET_AXES;
    elemPtr->flags |= KEZ_ELEM_MAP_ITEM;
    if (elemPtr->link != nullptr) {
        graphPtr->flags |= CACHE_DIRTY;
        Kez_EventuallyRedrawGraph(graphPtr);
    }
}

#if defined(__x86_64__)
// ScanFinite four lanes at a time from index 0, up to a multiple of four;
// returns the count of values scanned.
__attribute__((target("avx2"))) int
ScanFiniteFour(const double *src, int n, double *minPtr, double *maxPtr,
               int *finitePtr)
{
    const __m256d absMask =
        _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d big = _mm256_set1_pd(DBL_MAX);
    const __m256d small = _mm256_set1_pd(-DBL_MAX);
    __m256d min = big, max = small;
    __m256i count = _mm256_setzero_si256();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d v = _mm256_loadu_pd(src + i);
        __m256d finite =
            _mm256_cmp_pd(_mm256_and_pd(v, absMask), big, _CMP_LE_OQ);
        min = _mm256_min_pd(_mm256_blendv_pd(big, v, finite), min);
        max = _mm256_max_pd(_mm256_blendv_pd(small, v, finite), max);
        count = _mm256_sub_epi64(count, _mm256_castpd_si256(finite));
    }
    alignas(32) double mins[4], maxs[4];
    alignas(32) long long counts[4];
    _mm256_store_pd(mins, min);
    _mm256_store_pd(maxs, max);
    _mm256_store_si256(reinterpret_cast<__m256i *>(counts), count);
    *minPtr = std::min(std::min(mins[0], mins[1]), std::min(mins[2], mins[3]));
    *maxPtr = std::max(std::max(maxs[0], maxs[1]), std::max(maxs[2], maxs[3]));
    *finitePtr = (int)(counts[0] + counts[1] + counts[2] + counts[3]);
    return i;
}

bool HaveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The first of N values that equals zero, with its sign.
double FirstZero(const double *src, int n)
{
    for (int i = 0; i < n; i++) {
        if (src[i] == 0.0) {
            return src[i];
        }
    }
    return 0.0;
}

// The finite extremes of N values, as Kez_VecMin and Kez_VecMax find them
// over the whole vector; the count of finite values.  Lanes keep their
// own extremes: the order of the scan shows only in the sign of a zero,
// the first of the scanned zeros, as the scan in order keeps it.
int ScanFinite(const double *src, int n, double *minPtr, double *maxPtr)
{
    double min = DBL_MAX, max = -DBL_MAX;
    int finite = 0;
    int i = 0;
#if defined(__x86_64__)
    if (HaveAvx2() && n >= 4) {
        i = ScanFiniteFour(src, n, &min, &max, &finite);
        if (min == 0.0) {
            min = FirstZero(src, i);
        }
        if (max == 0.0) {
            max = FirstZero(src, i);
        }
    }
#endif
    for (; i < n; i++) {
        double v = src[i];
        if (IsFinite(v)) {
            min = std::min(min, v);
            max = std::max(max, v);
            finite++;
        }
    }
    *minPtr = min;
    *maxPtr = max;
    return finite;
}

// Reads the vector's values: the vector's own storage is held and read in
// place (it stays as it is until the hold goes, however the vector
// changes); user storage is copied.  TCL_ERROR when the copy can't be
// allocated (the previous values stay).
int FetchVectorValues(Kez_ElemValues *valuesPtr, Kez_Vector *vecPtr)
{
    if (vecPtr->length <= 0) {
        DropValues(valuesPtr);
        valuesPtr->min = 1.0;
        return TCL_OK;
    }
    size_t bytes = sizeof(double) * static_cast<size_t>(vecPtr->length);
    // Held before the old hold goes: both may be the same storage.
    Kez_VectorShare *sharePtr = Kez_HoldVectorValues(vecPtr);
    double *array;
    if (sharePtr != nullptr) {
        DropValues(valuesPtr);
        array = vecPtr->values;
    } else {
        if (valuesPtr->share != nullptr) {
            DropValues(valuesPtr);
        }
        array = static_cast<double *>(Kez_Realloc(valuesPtr->values, bytes));
        if (array == nullptr) {
            return TCL_ERROR;
        }
    }
    valuesPtr->values = array;
    valuesPtr->share = sharePtr;
    valuesPtr->finiteValues = nullptr;
    valuesPtr->count = vecPtr->length;
    if (vecPtr->first > 0 || vecPtr->last < vecPtr->length - 1) {
        if (sharePtr == nullptr) {
            memcpy(array, vecPtr->values, bytes);
        }
        valuesPtr->min = Kez_VecMin(vecPtr);
        valuesPtr->max = Kez_VecMax(vecPtr);
        return TCL_OK;
    }
    // The whole vector is in range: its finite extremes (in the pass of
    // the copy when there is one), with what Kez_VecMin and Kez_VecMax
    // would leave behind.
    const double *src = vecPtr->values;
    double min, max;
    int finite;
    if (sharePtr != nullptr) {
        finite = ScanFinite(src, vecPtr->length, &min, &max);
    } else {
        min = DBL_MAX;
        max = -DBL_MAX;
        finite = 0;
        for (int i = 0; i < vecPtr->length; i++) {
            double v = src[i];
            array[i] = v;
            if (IsFinite(v)) {
                min = std::min(min, v);
                max = std::max(max, v);
                finite++;
            }
        }
    }
    bool found = finite > 0;
    if (found) {
        vecPtr->min = valuesPtr->min = min;
        vecPtr->max = valuesPtr->max = max;
    } else {
        valuesPtr->min = valuesPtr->max = kezNaN;
    }
    if (finite == vecPtr->length) {
        valuesPtr->finiteValues = array;
    }
    return TCL_OK;
}

void VectorChangedProc(Tcl_Interp *, ClientData clientData, int kind)
{
    auto *valuesPtr = static_cast<Kez_ElemValues *>(clientData);
    if (valuesPtr->kind != KEZ_ELEM_SOURCE_VECTOR) {
        return;
    }
    if (kind == KEZ_VECTOR_NOTIFY_DESTROY) {
        ReleaseSource(valuesPtr);
        DropValues(valuesPtr);
    } else {
        Kez_Vector *vecPtr;
        if (Kez_GetVectorById(nullptr, valuesPtr->source.vector, &vecPtr) !=
                TCL_OK ||
            FetchVectorValues(valuesPtr, vecPtr) != TCL_OK) {
            return;
        }
    }
    DataChanged(valuesPtr);
}

// Reads every row of the source's column, in row order.  TCL_ERROR when
// the array can't be allocated (the previous values stay).
int FetchTableValues(Kez_ElemValues *valuesPtr)
{
    Kez_Table *table = valuesPtr->source.table;
    long numRows = kez_table_num_rows(table);
    if (numRows > INT_MAX) {
        return TCL_ERROR;
    }
    double *array = nullptr;
    if (numRows > 0) {
        array = static_cast<double *>(
            Kez_Malloc(sizeof(double) * static_cast<size_t>(numRows)));
        if (array == nullptr) {
            return TCL_ERROR;
        }
    }
    int n = 0;
    for (Kez_TableRow *row = kez_table_first_row(table);
         row != nullptr && n < numRows; row = kez_table_next_row(table, row)) {
        array[n++] = kez_table_get_double(nullptr, table, row,
                                          valuesPtr->column);
    }
    DropValues(valuesPtr);
    valuesPtr->values = array;
    valuesPtr->finiteValues = nullptr;
    valuesPtr->count = n;
    ComputeMinMax(valuesPtr);
    return TCL_OK;
}

// A deleted column releases the source; the element keeps the values it
// read last.  The error goes to the background error handler.
int ColumnGone(Kez_ElemValues *valuesPtr)
{
    Kez_Graph *graphPtr = GraphOf(valuesPtr);
    Kez_Element *elemPtr = valuesPtr->element;
    ReleaseSource(valuesPtr);
    if (graphPtr != nullptr) {
        Tcl_SetObjResult(graphPtr->interp, Tcl_ObjPrintf(
            "the data table column read by element \"%s\" was deleted",
            elemPtr->obj.name));
    }
    return TCL_ERROR;
}

int TableNotifyProc(ClientData clientData, Kez_TableNotifyEvent *eventPtr)
{
    auto *valuesPtr = static_cast<Kez_ElemValues *>(clientData);
    if (valuesPtr->kind != KEZ_ELEM_SOURCE_TABLE) {
        return TCL_OK;
    }
    // A column deleted while another event of ours was pending arrives as
    // that event, with the notifier marked dead.
    if (eventPtr->type == TABLE_NOTIFY_COLUMNS_DELETED ||
        (valuesPtr->notifier != nullptr &&
         (valuesPtr->notifier->flags & TABLE_NOTIFY_DEAD))) {
        return ColumnGone(valuesPtr);
    }
    if (FetchTableValues(valuesPtr) != TCL_OK) {
        ReleaseSource(valuesPtr);
        return TCL_ERROR;
    }
    DataChanged(valuesPtr);
    return TCL_OK;
}

int TableTraceProc(ClientData clientData, Kez_TableTraceEvent *eventPtr)
{
    auto *valuesPtr = static_cast<Kez_ElemValues *>(clientData);
    if (valuesPtr->kind != KEZ_ELEM_SOURCE_TABLE ||
        eventPtr->column != valuesPtr->column ||
        (valuesPtr->trace != nullptr &&
         (valuesPtr->trace->flags & TABLE_TRACE_DEAD))) {
        return TCL_OK;
    }
    if (FetchTableValues(valuesPtr) != TCL_OK) {
        ReleaseSource(valuesPtr);
        if (eventPtr->interp != nullptr) {
            Tcl_SetObjResult(eventPtr->interp,
                             Tcl_NewStringObj("can't allocate new vector", -1));
        }
        return TCL_ERROR;
    }
    DataChanged(valuesPtr);
    return TCL_OK;
}

// Reads the rows selected by ROWSOBJPTR (all rows when NULL) into the
// source's values.
int ReadTableRows(Tcl_Interp *interp, Kez_ElemValues *valuesPtr,
                  Tcl_Obj *rowsObjPtr)
{
    if (rowsObjPtr == nullptr) {
        if (FetchTableValues(valuesPtr) != TCL_OK) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("can't allocate new vector", -1));
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    Kez_Table *table = valuesPtr->source.table;
    Kez_TableIterator iter;
    if (kez_table_iterate_rows(interp, table, rowsObjPtr, &iter) != TCL_OK) {
        return TCL_ERROR;
    }
    if (iter.numEntries <= 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no values in tag \"%s\"",
                                               Tcl_GetString(rowsObjPtr)));
        return TCL_ERROR;
    }
    if (iter.numEntries > INT_MAX) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate new vector", -1));
        return TCL_ERROR;
    }
    auto *array = static_cast<double *>(
        Kez_Malloc(sizeof(double) * static_cast<size_t>(iter.numEntries)));
    if (array == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate new vector", -1));
        return TCL_ERROR;
    }
    int n = 0;
    for (Kez_TableRow *row = kez_table_first_tagged_row(&iter);
         row != nullptr && n < iter.numEntries;
         row = kez_table_next_tagged_row(&iter)) {
        array[n++] = kez_table_get_double(nullptr, table, row,
                                          valuesPtr->column);
    }
    DropValues(valuesPtr);
    valuesPtr->values = array;
    valuesPtr->finiteValues = nullptr;
    valuesPtr->count = n;
    return TCL_OK;
}

// The table was destroyed (its last token other than the graphs' own was
// closed): every source reading it lets go, keeping the values it read
// last, as for a deleted column, and the last one closes the graph's
// token, so that the name is free for a new table.  As for a deleted
// column, each element is named in a background error.
void TableDestroyedProc(ClientData clientData, Kez_Table *)
{
    auto *refPtr = static_cast<TableRef *>(clientData);
    Kez_Graph *graphPtr = refPtr->graphPtr;
    std::vector<Kez_ElemValues *> sources;
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&refPtr->sources, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        sources.push_back(reinterpret_cast<Kez_ElemValues *>(
            Kez_GetHashKey(&refPtr->sources, hPtr)));
    }
    // One error per element, in the order of their names.
    std::set<std::string> names;
    for (Kez_ElemValues *valuesPtr : sources) {
        names.insert(valuesPtr->element->obj.name);
    }
    std::vector<Tcl_Obj *> messages;
    for (const std::string &name : names) {
        Tcl_Obj *objPtr = Tcl_ObjPrintf(
            "the data table read by element \"%s\" was destroyed",
            name.c_str());
        Tcl_IncrRefCount(objPtr);
        messages.push_back(objPtr);
    }
    // The last release closes the token and frees the record.
    for (Kez_ElemValues *valuesPtr : sources) {
        ReleaseSource(valuesPtr);
    }
    Tcl_Interp *interp = graphPtr->interp;
    bool report = !Tcl_InterpDeleted(interp);
    Tcl_InterpState state = report ? Tcl_SaveInterpState(interp, TCL_OK)
                                   : nullptr;
    for (Tcl_Obj *objPtr : messages) {
        if (report) {
            Tcl_SetObjResult(interp, objPtr);
            Tcl_BackgroundException(interp, TCL_ERROR);
        }
        Tcl_DecrRefCount(objPtr);
    }
    if (report) {
        Tcl_RestoreInterpState(interp, state);
    }
}

int ParseTableSource(Tcl_Interp *interp, Kez_ElemValues *valuesPtr, int objc,
                     Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = GraphOf(valuesPtr);
    const char *tableName = Tcl_GetString(objv[0]);
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&graphPtr->dataTables, tableName, &isNew);
    TableRef *refPtr;
    if (isNew) {
        Kez_Table *table;
        if (kez_table_open(interp, tableName, &table) != TCL_OK) {
            Kez_DeleteHashEntry(&graphPtr->dataTables, hPtr);
            return TCL_ERROR;
        }
        refPtr = static_cast<TableRef *>(Kez_AssertCalloc(1, sizeof(TableRef)));
        refPtr->ref.table = table;
        refPtr->graphPtr = graphPtr;
        refPtr->hPtr = hPtr;
        Kez_InitHashTable(&refPtr->sources, KEZ_ONE_WORD_KEYS);
        Kez_SetHashValue(hPtr, refPtr);
        // The graph reads the table while others keep it: destroying it
        // lets the graph's token go too.
        kez_table_follow(table, TableDestroyedProc, refPtr);
    } else {
        refPtr = static_cast<TableRef *>(Kez_GetHashValue(hPtr));
    }
    refPtr->ref.refCount++;
    int isNewSource;
    Kez_CreateHashEntry(&refPtr->sources, reinterpret_cast<char *>(valuesPtr),
                        &isNewSource);
    Kez_Table *table = refPtr->ref.table;
    valuesPtr->kind = KEZ_ELEM_SOURCE_TABLE;
    valuesPtr->source.table = table;
    valuesPtr->tableRef = hPtr;

    valuesPtr->column = kez_table_get_column(interp, table, objv[1]);
    if (valuesPtr->column == nullptr ||
        ReadTableRows(interp, valuesPtr, (objc == 3) ? objv[2] : nullptr) !=
            TCL_OK) {
        ReleaseSource(valuesPtr);
        DropValues(valuesPtr);
        return TCL_ERROR;
    }
    ComputeMinMax(valuesPtr);
    valuesPtr->notifier = kez_table_create_column_notifier(
        interp, table, valuesPtr->column,
        TABLE_NOTIFY_ALL_EVENTS | TABLE_NOTIFY_COLUMN | TABLE_NOTIFY_WHENIDLE,
        TableNotifyProc, nullptr, valuesPtr);
    valuesPtr->trace = kez_table_create_column_trace(
        table, valuesPtr->column,
        TABLE_TRACE_CREATES | TABLE_TRACE_WRITES | TABLE_TRACE_UNSETS |
            TABLE_TRACE_WHENIDLE,
        TableTraceProc, nullptr, valuesPtr);
    return TCL_OK;
}

int ParseVectorSource(Tcl_Interp *interp, Kez_ElemValues *valuesPtr,
                      const char *name)
{
    Kez_VectorId clientId = Kez_AllocVectorId(interp, name);
    if (clientId == nullptr) {
        return TCL_ERROR;
    }
    Kez_Vector *vecPtr;
    if (Kez_GetVectorById(interp, clientId, &vecPtr) != TCL_OK) {
        Kez_FreeVectorId(clientId);
        return TCL_ERROR;
    }
    if (FetchVectorValues(valuesPtr, vecPtr) != TCL_OK) {
        Kez_FreeVectorId(clientId);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate new vector", -1));
        return TCL_ERROR;
    }
    Kez_SetVectorChangedProc(clientId, VectorChangedProc, valuesPtr);
    valuesPtr->source.vector = clientId;
    valuesPtr->kind = KEZ_ELEM_SOURCE_VECTOR;
    return TCL_OK;
}

// Numbers, Inf and NaN; anything else is refused unevaluated.
int ParseNumbers(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                 double **arrayPtr)
{
    auto *array = static_cast<double *>(
        Kez_Malloc(sizeof(double) * static_cast<size_t>(objc)));
    if (array == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate new vector", -1));
        return TCL_ERROR;
    }
    for (int i = 0; i < objc; i++) {
        if (Kez_GetDoubleFromObj(interp, objv[i], array + i) != TCL_OK) {
            Kez_Free(array);
            return TCL_ERROR;
        }
    }
    *arrayPtr = array;
    return TCL_OK;
}

// Holds a reference on a value whose list elements are in use.
struct ObjRef {
    Tcl_Obj *objPtr;
    explicit ObjRef(Tcl_Obj *o) : objPtr(o) { Tcl_IncrRefCount(objPtr); }
    ~ObjRef() { Tcl_DecrRefCount(objPtr); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
};

// Whether the column and rows of a table source can be read, with the
// message of the first that can't: checked through a token of its own
// before the element lets go of the values it has.
int CheckTableSource(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Table *table;
    if (kez_table_open(interp, Tcl_GetString(objv[0]), &table) != TCL_OK) {
        return TCL_ERROR;
    }
    int result = TCL_OK;
    if (kez_table_get_column(interp, table, objv[1]) == nullptr) {
        result = TCL_ERROR;
    } else if (objc == 3) {
        Kez_TableIterator iter;
        if (kez_table_iterate_rows(interp, table, objv[2], &iter) != TCL_OK) {
            result = TCL_ERROR;
        } else if (iter.numEntries <= 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("no values in tag \"%s\"",
                                                   Tcl_GetString(objv[2])));
            result = TCL_ERROR;
        }
    }
    kez_table_close(table);
    return result;
}

// A value that can't be read leaves the element's values and source as
// they were: the text is checked (numbers parsed, a table's column and
// rows found) before the old source is let go.
int ObjToValues(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    auto *elemPtr = reinterpret_cast<Kez_Element *>(record);
    auto *valuesPtr = reinterpret_cast<Kez_ElemValues *>(record + offset);
    valuesPtr->element = elemPtr;
    ObjRef hold(objPtr);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *first = (objc > 0) ? Tcl_GetString(objv[0]) : "";
    bool vector = (objc == 1 && Kez_VectorExists2(interp, first));
    bool table = !vector && (objc == 2 || objc == 3) &&
                 kez_table_exists(interp, first);
    double *array = nullptr;
    if (table && CheckTableSource(interp, objc, objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!vector && !table && objc > 0 &&
        ParseNumbers(interp, objc, objv, &array) != TCL_OK) {
        return TCL_ERROR;
    }
    elemPtr->flags |= KEZ_ELEM_MAP_ITEM;
    ReleaseSource(valuesPtr);
    DropValues(valuesPtr);
    if (objc == 0) {
        return TCL_OK;
    }
    if (vector) {
        return ParseVectorSource(interp, valuesPtr, first);
    }
    if (table) {
        return ParseTableSource(interp, valuesPtr, objc, objv);
    }
    valuesPtr->values = array;
    valuesPtr->finiteValues = nullptr;
    valuesPtr->count = objc;
    ComputeMinMax(valuesPtr);
    return TCL_OK;
}

Tcl_Obj *ValuesToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    auto *valuesPtr = reinterpret_cast<Kez_ElemValues *>(record + offset);
    if (valuesPtr->kind == KEZ_ELEM_SOURCE_VECTOR) {
        const char *name = Kez_NameOfVectorId(valuesPtr->source.vector);
        return Tcl_NewStringObj((name != nullptr) ? name : "", -1);
    }
    if (valuesPtr->kind == KEZ_ELEM_SOURCE_TABLE) {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(
            nullptr, listObjPtr,
            Tcl_NewStringObj(kez_table_name(valuesPtr->source.table), -1));
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewLongObj(valuesPtr->column->index));
        return listObjPtr;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < valuesPtr->count; i++) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewDoubleObj(valuesPtr->values[i]));
    }
    return listObjPtr;
}

void FreeValues(ClientData, Display *, char *record, int offset)
{
    auto *valuesPtr = reinterpret_cast<Kez_ElemValues *>(record + offset);
    ReleaseSource(valuesPtr);
    DropValues(valuesPtr);
}

// -data writes the x and y values of the element; the row's offset is not
// used.  Any failure leaves both as they were.
int ObjToValuePairs(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                    char *record, int, int)
{
    auto *elemPtr = reinterpret_cast<Kez_Element *>(record);
    ObjRef hold(objPtr);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    double *array = nullptr;
    if (objc > 0 && ParseNumbers(interp, objc, objv, &array) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc & 1) {
        Kez_Free(array);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("odd number of data points", -1));
        return TCL_ERROR;
    }
    elemPtr->flags |= KEZ_ELEM_MAP_ITEM;
    for (Kez_ElemValues *valuesPtr : {&elemPtr->x, &elemPtr->y}) {
        valuesPtr->element = elemPtr;
        ReleaseSource(valuesPtr);
        DropValues(valuesPtr);
    }
    if (objc == 0) {
        return TCL_OK;
    }
    int n = objc / 2;
    size_t bytes = sizeof(double) * static_cast<size_t>(n);
    auto *xs = static_cast<double *>(Kez_Malloc(bytes));
    auto *ys = static_cast<double *>(Kez_Malloc(bytes));
    if (xs == nullptr || ys == nullptr) {
        Kez_Free(xs);
        Kez_Free(ys);
        Kez_Free(array);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate new vector", -1));
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        xs[i] = array[2 * i];
        ys[i] = array[2 * i + 1];
    }
    Kez_Free(array);
    elemPtr->x.values = xs;
    elemPtr->x.count = n;
    elemPtr->x.finiteValues = nullptr;
    elemPtr->y.values = ys;
    elemPtr->y.count = n;
    elemPtr->y.finiteValues = nullptr;
    ComputeMinMax(&elemPtr->x);
    ComputeMinMax(&elemPtr->y);
    return TCL_OK;
}

Tcl_Obj *ValuePairsToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int, int)
{
    auto *elemPtr = reinterpret_cast<Kez_Element *>(record);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    int n = NUMBEROFPOINTS(elemPtr);
    for (int i = 0; i < n; i++) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewDoubleObj(elemPtr->x.values[i]));
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewDoubleObj(elemPtr->y.values[i]));
    }
    return listObjPtr;
}

void FreeValuePairs(ClientData, Display *, char *record, int)
{
    auto *elemPtr = reinterpret_cast<Kez_Element *>(record);
    for (Kez_ElemValues *valuesPtr : {&elemPtr->x, &elemPtr->y}) {
        ReleaseSource(valuesPtr);
        DropValues(valuesPtr);
    }
}

/* Styles. */

Kez_ChainLink *NewStyleLink(size_t size)
{
    if (size < sizeof(Kez_PenStyle)) {
        size = sizeof(Kez_PenStyle);
    }
    return Kez_Chain_AllocLink(size);
}

// Releases the pens of the styles of CHAINPTR and the chain itself.
void DropParsedStyles(Kez_Chain *chainPtr)
{
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr); link != nullptr;
         link = next) {
        next = Kez_Chain_NextLink(link);
        Kez_FreePen(static_cast<Kez_PenStyle *>(Kez_Chain_GetValue(link))->pen);
        Kez_Chain_DeleteLink(chainPtr, link);
    }
    Kez_Chain_Destroy(chainPtr);
}

// The entries of -styles follow the default style, which stays.  They are
// parsed aside and replace the old ones only when all are good: a bad
// entry leaves the styles as they were.
int ObjToStyles(ClientData clientData, Tcl_Interp *interp, Tk_Window,
                Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *elemPtr = reinterpret_cast<Kez_Element *>(record);
    auto *stylesPtrPtr = reinterpret_cast<Kez_Chain **>(record + offset);
    auto size = static_cast<size_t>(reinterpret_cast<uintptr_t>(clientData));
    ObjRef hold(objPtr);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Graph *graphPtr = elemPtr->obj.graphPtr;
    Kez_Chain *parsed = Kez_Chain_Create();
    for (int i = 0; i < objc; i++) {
        int elc;
        Tcl_Obj **elv;
        if (Tcl_ListObjGetElements(interp, objv[i], &elc, &elv) != TCL_OK) {
            DropParsedStyles(parsed);
            return TCL_ERROR;
        }
        if (elc != 1 && elc != 3) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad style entry \"%s\": should be \"penName\" or \"penName "
                "min max\"", Tcl_GetString(objv[i])));
            DropParsedStyles(parsed);
            return TCL_ERROR;
        }
        Kez_Pen *penPtr;
        if (Kez_GetPenFromObj(interp, graphPtr, elv[0],
                              static_cast<Kez_ClassId>(elemPtr->obj.classId),
                              &penPtr) != TCL_OK) {
            DropParsedStyles(parsed);
            return TCL_ERROR;
        }
        double min = i, max = i + 1;
        if (elc == 3 && (Tcl_GetDoubleFromObj(interp, elv[1], &min) != TCL_OK ||
                         Tcl_GetDoubleFromObj(interp, elv[2], &max) != TCL_OK)) {
            Kez_FreePen(penPtr);
            DropParsedStyles(parsed);
            return TCL_ERROR;
        }
        Kez_ChainLink *link = NewStyleLink(size);
        auto *stylePtr = static_cast<Kez_PenStyle *>(Kez_Chain_GetValue(link));
        stylePtr->weightMin = min;
        stylePtr->weightMax = max;
        stylePtr->weightRange = (min < max) ? max - min : DBL_EPSILON;
        stylePtr->pen = penPtr;
        Kez_Chain_LinkAfter(parsed, link, nullptr);
    }
    if (*stylesPtrPtr == nullptr) {
        *stylesPtrPtr = Kez_Chain_Create();
    }
    Kez_Chain *stylesPtr = *stylesPtrPtr;
    Kez_FreeStyles(stylesPtr);
    if (Kez_Chain_GetLength(stylesPtr) == 0) {
        Kez_Chain_LinkAfter(stylesPtr, NewStyleLink(size), nullptr);
    }
    auto *defStyle = static_cast<Kez_PenStyle *>(
        Kez_Chain_GetValue(Kez_Chain_FirstLink(stylesPtr)));
    defStyle->pen = elemPtr->normalPenPtr;
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(parsed); link != nullptr;
         link = next) {
        next = Kez_Chain_NextLink(link);
        Kez_Chain_UnlinkLink(parsed, link);
        Kez_Chain_LinkAfter(stylesPtr, link, nullptr);
    }
    Kez_Chain_Destroy(parsed);
    return TCL_OK;
}

Tcl_Obj *StylesToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    Kez_Chain *stylesPtr = *reinterpret_cast<Kez_Chain **>(record + offset);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_ChainLink *link = Kez_Chain_FirstLink(stylesPtr);
    if (link == nullptr) {
        return listObjPtr;
    }
    for (link = Kez_Chain_NextLink(link); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *stylePtr = static_cast<Kez_PenStyle *>(Kez_Chain_GetValue(link));
        Tcl_Obj *entryObjPtr = Tcl_NewListObj(0, nullptr);
        const char *name = (stylePtr->pen != nullptr && stylePtr->pen->name != nullptr)
                               ? stylePtr->pen->name
                               : "";
        Tcl_ListObjAppendElement(nullptr, entryObjPtr, Tcl_NewStringObj(name, -1));
        Tcl_ListObjAppendElement(nullptr, entryObjPtr,
                                 Tcl_NewDoubleObj(stylePtr->weightMin));
        Tcl_ListObjAppendElement(nullptr, entryObjPtr,
                                 Tcl_NewDoubleObj(stylePtr->weightMax));
        Tcl_ListObjAppendElement(nullptr, listObjPtr, entryObjPtr);
    }
    return listObjPtr;
}

void FreeStylesProc(ClientData, Display *, char *record, int offset)
{
    Kez_FreeStyles(*reinterpret_cast<Kez_Chain **>(record + offset));
}

} // namespace

extern "C" {

Kez_CustomOption kezValuesOption = {ObjToValues, ValuesToObj, FreeValues,
                                    nullptr};
Kez_CustomOption kezValuePairsOption = {ObjToValuePairs, ValuePairsToObj,
                                        FreeValuePairs, nullptr};
Kez_CustomOption kezLineStylesOption = {
    ObjToStyles, StylesToObj, FreeStylesProc,
    reinterpret_cast<ClientData>(static_cast<uintptr_t>(sizeof(Kez_PenStyle)))};
Kez_CustomOption kezBarStylesOption = {
    ObjToStyles, StylesToObj, FreeStylesProc,
    reinterpret_cast<ClientData>(static_cast<uintptr_t>(sizeof(Kez_PenStyle)))};

} // extern "C"

/* Releases the pens of every style after the default one and drops them. */
extern "C" void
Kez_FreeStyles(Kez_Chain *stylesPtr)
{
    Kez_ChainLink *first = Kez_Chain_FirstLink(stylesPtr);
    if (first == nullptr) {
        return;
    }
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_NextLink(first); link != nullptr;
         link = next) {
        next = Kez_Chain_NextLink(link);
        auto *stylePtr = static_cast<Kez_PenStyle *>(Kez_Chain_GetValue(link));
        Kez_FreePen(stylePtr->pen);
        Kez_Chain_DeleteLink(stylesPtr, link);
    }
}

/*
 * One style per data point, chosen by the point's weight: the last style
 * whose weight range holds it, else the default style.  Only points that
 * have a weight are tested.
 */
extern "C" Kez_PenStyle **
Kez_StyleMap(Kez_Element *elemPtr)
{
    int n = NUMBEROFPOINTS(elemPtr);
    Kez_ChainLink *first = Kez_Chain_FirstLink(elemPtr->stylePalette);
    if (n <= 0 || first == nullptr) {
        return nullptr;
    }
    auto *defStyle = static_cast<Kez_PenStyle *>(Kez_Chain_GetValue(first));
    auto **map = static_cast<Kez_PenStyle **>(
        Kez_AssertMalloc(sizeof(Kez_PenStyle *) * static_cast<size_t>(n)));
    for (int i = 0; i < n; i++) {
        map[i] = defStyle;
    }
    int numWeights = (elemPtr->w.count < n) ? elemPtr->w.count : n;
    for (int i = 0; i < numWeights; i++) {
        double weight = elemPtr->w.values[i];
        for (Kez_ChainLink *link = Kez_Chain_LastLink(elemPtr->stylePalette);
             link != nullptr; link = Kez_Chain_PrevLink(link)) {
            auto *stylePtr = static_cast<Kez_PenStyle *>(Kez_Chain_GetValue(link));
            if (!(stylePtr->weightRange > 0.0)) {
                continue;
            }
            double norm = (weight - stylePtr->weightMin) / stylePtr->weightRange;
            if (norm >= -DBL_EPSILON && norm <= 1.0 + DBL_EPSILON) {
                map[i] = stylePtr;
                break;
            }
        }
    }
    return map;
}

/* Closes every data table the graph's elements opened and drops the table. */
extern "C" void
Kez_DestroyTableClients(Kez_Graph *graphPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->dataTables, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *refPtr = static_cast<TableRef *>(Kez_GetHashValue(hPtr));
        if (refPtr != nullptr) {
            CloseTableRef(refPtr);
        }
    }
    Kez_DeleteHashTable(&graphPtr->dataTables);
    // Left empty and usable, so that a second teardown finds nothing.
    Kez_InitHashTable(&graphPtr->dataTables, KEZ_STRING_KEYS);
}

/* The smallest magnitude above MINLIMIT, or MINLIMIT when none is. */
extern "C" double
Kez_FindElemValuesMinimum(Kez_ElemValues *valuesPtr, double minLimit)
{
    bool found = false;
    double min = minLimit;
    for (int i = 0; i < valuesPtr->count; i++) {
        double x = fabs(valuesPtr->values[i]);
        if (x > minLimit && (!found || x < min)) {
            min = x;
            found = true;
        }
    }
    return min;
}
