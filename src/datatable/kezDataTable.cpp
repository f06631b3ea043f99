/*
 * kezDataTable.cpp --
 *
 *	The data table object: the shared grid of typed cells, its row and
 *	column headers with their maps, labels and storage growth, cell values
 *	and column types, client tokens and the per-interpreter name registry,
 *	traces, notifiers, tags, row and column selectors with their
 *	iterators, sorting, primary keys and column limits.
 *
 *	Rows and columns are two instances of one header set.  Cells are kept
 *	per column (one vector per column, indexed by the row's storage slot),
 *	so moving, sorting or deleting rows never moves a cell.
 *
 *	Callbacks (traces and notifiers) may do anything to the table: delete
 *	the row they were told about, delete themselves, close their token.
 *	Every dispatch therefore works on a preserved snapshot of the records
 *	it calls, and a header deleted while a callback runs stays allocated
 *	(marked deleted) until the outermost callback returns.
 */

#include "kezDataTable.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <strings.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "kezDataTableFmt.h"
#include "kezDate.h"
#include "kezMemoryFits.h"
#include "kezTagsInt.h"
#include "kezUtil.h"

namespace {

constexpr unsigned short HEADER_DELETED = 0x8000; // Deleted, still allocated.

// Storage grows by doubling up to this many slots, then in whole steps of
// it, so that huge tables do not over-allocate by half their size.
constexpr long GROWTH_STEP = 65536;

constexpr Kez_TableHeaderClass rowClass = {"row", sizeof(Kez_TableRow)};
constexpr Kez_TableHeaderClass columnClass = {"column",
                                              sizeof(Kez_TableColumn)};

// Empty doubles read as the quiet NaN 0x7ff8000000000000 (kezNaN), which
// is only set once the Tcl half has been initialised.
inline double QuietNaN()
{
    return std::numeric_limits<double>::quiet_NaN();
}

// The marker of a cell text held in the cell's own buffer.
char *const INLINE_TEXT = reinterpret_cast<char *>(1);

/*
 * Labels: the label table maps a label to the headers carrying it.  Nearly
 * every label is carried by one header, so the entry holds that header
 * itself (tagged with the low bit) and a label set is only made when a
 * second header takes the label or a caller asks for the set.
 */
inline bool IsSingle(ClientData value)
{
    return (reinterpret_cast<uintptr_t>(value) & 1) != 0;
}

inline Kez_TableHeader *SingleHeader(ClientData value)
{
    return reinterpret_cast<Kez_TableHeader *>(
        reinterpret_cast<uintptr_t>(value) & ~uintptr_t(1));
}

inline ClientData TagSingle(Kez_TableHeader *headerPtr)
{
    return reinterpret_cast<ClientData>(
        reinterpret_cast<uintptr_t>(headerPtr) | 1);
}

Kez_HashTable *MaterializeLabelSet(Kez_HashEntry *hPtr)
{
    ClientData value = Kez_GetHashValue(hPtr);
    if (!IsSingle(value)) {
        return static_cast<Kez_HashTable *>(value);
    }
    auto *setPtr = static_cast<Kez_HashTable *>(
        Kez_AssertMalloc(sizeof(Kez_HashTable)));
    Kez_InitHashTable(setPtr, KEZ_ONE_WORD_KEYS);
    int isNew;
    Kez_CreateHashEntry(setPtr, SingleHeader(value), &isNew);
    Kez_SetHashValue(hPtr, setPtr);
    return setPtr;
}

void FreeLabelValue(ClientData value)
{
    if (value != nullptr && !IsSingle(value)) {
        auto *setPtr = static_cast<Kez_HashTable *>(value);
        Kez_DeleteHashTable(setPtr);
        Kez_Free(setPtr);
    }
}

// Removes the header from its label's set; an emptied label is forgotten.
void UnsetLabel(Kez_TableHeaderSet *setPtr, Kez_TableHeader *headerPtr)
{
    if (headerPtr->label == nullptr) {
        return;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&setPtr->labelTable,
                                            headerPtr->label);
    headerPtr->label = nullptr;
    if (hPtr == nullptr) {
        return;
    }
    ClientData value = Kez_GetHashValue(hPtr);
    if (IsSingle(value)) {
        if (SingleHeader(value) == headerPtr) {
            Kez_DeleteHashEntry(&setPtr->labelTable, hPtr);
        }
        return;
    }
    auto *labelSetPtr = static_cast<Kez_HashTable *>(value);
    Kez_HashEntry *h2Ptr = Kez_FindHashEntry(labelSetPtr, headerPtr);
    if (h2Ptr != nullptr) {
        Kez_DeleteHashEntry(labelSetPtr, h2Ptr);
    }
    if (labelSetPtr->numEntries == 0) {
        FreeLabelValue(value);
        Kez_DeleteHashEntry(&setPtr->labelTable, hPtr);
    }
}

void AddToLabel(Kez_HashEntry *hPtr, Kez_TableHeader *headerPtr, int isNew)
{
    if (isNew) {
        Kez_SetHashValue(hPtr, TagSingle(headerPtr));
        return;
    }
    Kez_HashTable *labelSetPtr = MaterializeLabelSet(hPtr);
    int dummy;
    Kez_CreateHashEntry(labelSetPtr, headerPtr, &dummy);
}

void SetLabel(Kez_TableHeaderSet *setPtr, Kez_TableHeader *headerPtr,
              const char *label)
{
    UnsetLabel(setPtr, headerPtr);
    if (label == nullptr) {
        return;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&setPtr->labelTable, label,
                                              &isNew);
    AddToLabel(hPtr, headerPtr, isNew);
    headerPtr->label = Kez_GetHashKey(&setPtr->labelTable, hPtr);
}

Kez_TableHeader *FirstHeaderOfLabel(Kez_TableHeaderSet *setPtr,
                                    const char *label)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&setPtr->labelTable, label);
    if (hPtr == nullptr) {
        return nullptr;
    }
    ClientData value = Kez_GetHashValue(hPtr);
    if (IsSingle(value)) {
        return SingleHeader(value);
    }
    Kez_HashSearch iter;
    Kez_HashEntry *h2Ptr = Kez_FirstHashEntry(
        static_cast<Kez_HashTable *>(value), &iter);
    if (h2Ptr == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Kez_TableHeader *>(
        Kez_GetHashKey(static_cast<Kez_HashTable *>(value), h2Ptr));
}

Kez_HashTable *LabelSet(Kez_TableHeaderSet *setPtr, const char *label)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&setPtr->labelTable, label);
    return (hPtr == nullptr) ? nullptr : MaterializeLabelSet(hPtr);
}

void InitHeaderSet(Kez_TableHeaderSet *setPtr,
                   const Kez_TableHeaderClass *classPtr)
{
    setPtr->classPtr = classPtr;
    setPtr->headerPool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    setPtr->numAllocated = setPtr->numUsed = 0;
    setPtr->map = nullptr;
    setPtr->nextFreeSlot = 0;
    Kez_InitHashTableWithPool(&setPtr->labelTable, KEZ_STRING_KEYS);
    setPtr->nextLabel = 1;
}

void DestroyHeaderSet(Kez_TableHeaderSet *setPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&setPtr->labelTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        FreeLabelValue(Kez_GetHashValue(hPtr));
    }
    Kez_DeleteHashTable(&setPtr->labelTable);
    Kez_Pool_Destroy(setPtr->headerPool);
    Kez_Free(setPtr->map);
    setPtr->map = nullptr;
}

// The allocated count after growing from OLD by EXTRA slots, or -1 when
// the count or its byte size would not fit.
long NewAllocatedCount(long old, long extra)
{
    if (extra > LONG_MAX - old) {
        return -1;
    }
    long needed = old + extra;
    long start = (old == 0) ? 1 : old;
    long count;
    if (needed < GROWTH_STEP) {
        count = start;
        while (count < needed) {
            count *= 2;
        }
    } else if (start >= needed) {
        count = start;
    } else {
        long gap = needed - start;
        long steps = gap / GROWTH_STEP + ((gap % GROWTH_STEP) != 0);
        if (steps > (LONG_MAX - start) / GROWTH_STEP) {
            return -1;
        }
        count = start + steps * GROWTH_STEP;
    }
    if (static_cast<unsigned long>(count) >
        SIZE_MAX / sizeof(Kez_TableValue)) {
        return -1;
    }
    return count;
}

// Grows the map of the set to NEWCOUNT slots; the new slots become free.
bool GrowMap(Kez_TableHeaderSet *setPtr, long newCount)
{
    auto *map = static_cast<Kez_TableHeader **>(Kez_Realloc(
        setPtr->map, static_cast<size_t>(newCount) * sizeof(Kez_TableHeader *)));
    if (map == nullptr) {
        return false;
    }
    for (long i = setPtr->numAllocated; i < newCount; i++) {
        map[i] = nullptr;
    }
    setPtr->map = map;
    setPtr->numAllocated = newCount;
    return true;
}

bool GrowRows(Kez_TableObject *corePtr, long extra)
{
    KEZ_ASSERT(extra > 0);
    Kez_TableHeaderSet *setPtr = &corePtr->rows;
    long oldCount = setPtr->numAllocated;
    long newCount = NewAllocatedCount(oldCount, extra);
    if (newCount < 0) {
        return false;
    }
    size_t numBytes = static_cast<size_t>(newCount) * sizeof(Kez_TableValue);
    // Vectors grown before a later failure are merely larger than needed;
    // their new cells are cleared by the growth that succeeds.
    for (long i = 0; i < corePtr->columns.numAllocated; i++) {
        Kez_TableValue *vector = corePtr->data[i];
        if (vector == nullptr) {
            continue;
        }
        vector = static_cast<Kez_TableValue *>(Kez_Realloc(vector, numBytes));
        if (vector == nullptr) {
            return false;
        }
        corePtr->data[i] = vector;
    }
    if (!GrowMap(setPtr, newCount)) {
        return false;
    }
    for (long i = 0; i < corePtr->columns.numAllocated; i++) {
        Kez_TableValue *vector = corePtr->data[i];
        if (vector != nullptr) {
            memset(vector + oldCount, 0,
                   static_cast<size_t>(newCount - oldCount) *
                       sizeof(Kez_TableValue));
        }
    }
    return true;
}

bool GrowColumns(Kez_TableObject *corePtr, long extra)
{
    KEZ_ASSERT(extra > 0);
    Kez_TableHeaderSet *setPtr = &corePtr->columns;
    long oldCount = setPtr->numAllocated;
    long newCount = NewAllocatedCount(oldCount, extra);
    if (newCount < 0) {
        return false;
    }
    auto *data = static_cast<Kez_TableValue **>(Kez_Realloc(
        corePtr->data, static_cast<size_t>(newCount) * sizeof(Kez_TableValue *)));
    if (data == nullptr) {
        return false;
    }
    for (long i = oldCount; i < newCount; i++) {
        data[i] = nullptr;
    }
    corePtr->data = data;
    return GrowMap(setPtr, newCount);
}

inline void ReleaseText(Kez_TableValue *valuePtr)
{
    if (valuePtr->string != nullptr && valuePtr->string != INLINE_TEXT) {
        Kez_Free(valuePtr->string);
    }
    valuePtr->string = nullptr;
    valuePtr->length = 0;
}

inline const char *TextOf(const Kez_TableValue *valuePtr)
{
    if (valuePtr->string == INLINE_TEXT) {
        return valuePtr->staticSpace;
    }
    return valuePtr->string;
}

// Replaces the cell's text with LENGTH bytes of TEXT (a NUL appended).
void StoreText(Kez_TableValue *valuePtr, const char *text, long length)
{
    if (length < static_cast<long>(sizeof(valuePtr->staticSpace))) {
        char buffer[sizeof(valuePtr->staticSpace)];
        memcpy(buffer, text, static_cast<size_t>(length));
        ReleaseText(valuePtr);
        memcpy(valuePtr->staticSpace, buffer, static_cast<size_t>(length));
        valuePtr->staticSpace[length] = '\0';
        valuePtr->string = INLINE_TEXT;
    } else {
        auto *copy = static_cast<char *>(
            Kez_AssertMalloc(static_cast<size_t>(length) + 1));
        memcpy(copy, text, static_cast<size_t>(length));
        copy[length] = '\0';
        ReleaseText(valuePtr);
        valuePtr->string = copy;
    }
    valuePtr->length = length;
}

void FreeCellVector(Kez_TableValue *vector, long numCells)
{
    if (vector == nullptr) {
        return;
    }
    for (long i = 0; i < numCells; i++) {
        ReleaseText(vector + i);
    }
    Kez_Free(vector);
}

Kez_TableObject *NewTableObject()
{
    auto *corePtr = static_cast<Kez_TableObject *>(
        Kez_Calloc(1, sizeof(Kez_TableObject)));
    if (corePtr == nullptr) {
        return nullptr;
    }
    InitHeaderSet(&corePtr->rows, &rowClass);
    InitHeaderSet(&corePtr->columns, &columnClass);
    Kez_Chain_Init(&corePtr->clients);
    return corePtr;
}

void FreeTableObject(char *data)
{
    auto *corePtr = reinterpret_cast<Kez_TableObject *>(data);
    for (long i = 0; i < corePtr->columns.numAllocated; i++) {
        FreeCellVector(corePtr->data[i], corePtr->rows.numAllocated);
    }
    Kez_Free(corePtr->data);
    DestroyHeaderSet(&corePtr->rows);
    DestroyHeaderSet(&corePtr->columns);
    Kez_Chain_Reset(&corePtr->clients);
    Kez_Free(corePtr);
}

// Whether NUMVECTORS cell vectors of NUMSLOTS cells each can be had at
// all.  A table's cells are charged whole: with 10^8 rows every column's
// vector is 4 GB, and each one that fits alone would still end the
// process a few columns on.
bool CellsFit(long numVectors, long numSlots)
{
    return kezmem::Fits(static_cast<unsigned __int128>(numVectors) *
                        static_cast<uint64_t>(numSlots) * sizeof(Kez_TableValue));
}

// Whether BYTES more can be had beside the table's cells, which stay while
// what is made is used (a sort's new map, key tables).
bool FitsBesideCells(const Kez_TableObject *corePtr, unsigned __int128 bytes)
{
    return kezmem::Fits(static_cast<unsigned __int128>(corePtr->numVectors) *
                            static_cast<uint64_t>(corePtr->rows.numAllocated) *
                            sizeof(Kez_TableValue) +
                        bytes);
}

// The column's cell vector, made on first use; NULL (nothing changed) when
// the table's cells with it would not fit or the allocation fails.
Kez_TableValue *CellVector(Kez_TableObject *corePtr,
                           Kez_TableColumn *colPtr)
{
    Kez_TableValue *vector = corePtr->data[colPtr->offset];
    if (vector != nullptr) {
        return vector;
    }
    long numSlots = corePtr->rows.numAllocated;
    if (!CellsFit(corePtr->numVectors + 1, numSlots)) {
        return nullptr;
    }
    vector = static_cast<Kez_TableValue *>(
        Kez_Calloc(static_cast<size_t>(std::max(numSlots, 1L)), sizeof(Kez_TableValue)));
    if (vector != nullptr) {
        corePtr->data[colPtr->offset] = vector;
        corePtr->numVectors++;
    }
    return vector;
}

// What a column without cells reads as: every getter hands it out, and no
// setter ever writes it.
Kez_TableValue emptyCell;

// The cell for reading.  Reading never makes a column's cells, so that a
// look at an empty column of a huge table costs nothing.
inline Kez_TableValue *Cell(Kez_Table *table, Kez_TableRow *rowPtr,
                            Kez_TableColumn *colPtr)
{
    Kez_TableValue *vector = table->corePtr->data[colPtr->offset];
    return (vector == nullptr) ? &emptyCell : vector + rowPtr->offset;
}

int CellsError(Tcl_Interp *interp, long numColumns)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't extend table by %ld columns: out of memory.", numColumns));
    }
    return TCL_ERROR;
}

// The cell for writing: NULL with the out-of-memory message when the
// column's cells cannot be had.
inline Kez_TableValue *WriteCell(Tcl_Interp *interp, Kez_Table *table,
                                 Kez_TableRow *rowPtr, Kez_TableColumn *colPtr)
{
    Kez_TableValue *vector = CellVector(table->corePtr, colPtr);
    if (vector == nullptr) {
        CellsError(interp, 1);
        return nullptr;
    }
    return vector + rowPtr->offset;
}

// The cell, or NULL when its column has no vector yet (so it is empty).
inline Kez_TableValue *PeekCell(Kez_Table *table, Kez_TableRow *rowPtr,
                                Kez_TableColumn *colPtr)
{
    Kez_TableValue *vector = table->corePtr->data[colPtr->offset];
    return (vector == nullptr) ? nullptr : vector + rowPtr->offset;
}

/*
 * Walks over rows in position order reach headers and cells in no order
 * of memory once rows have been sorted or moved: fetch the header a
 * stride ahead and, half a stride ahead, the cells of the given columns.
 */
constexpr long PREFETCH_STRIDE = 16;

inline void PrefetchRowCells(Kez_TableObject *corePtr, Kez_TableRow **rows,
                             long r, long numRows, Kez_TableColumn *const *cols,
                             long numCols)
{
    if (r + PREFETCH_STRIDE < numRows) {
        __builtin_prefetch(rows[r + PREFETCH_STRIDE]);
    }
    long half = r + PREFETCH_STRIDE / 2;
    if (half < numRows) {
        long offset = rows[half]->offset;
        for (long i = 0; i < numCols; i++) {
            Kez_TableValue *vector = corePtr->data[cols[i]->offset];
            if (vector != nullptr) {
                __builtin_prefetch(vector + offset);
            }
        }
    }
}

/*
 * Dispatch bookkeeping.  While a callback runs the object is busy: a
 * header deleted then is parked on the zombie list instead of going back
 * to its pool, so that the callers still holding it read valid memory.
 */
struct BusyGuard {
    Kez_TableObject *corePtr;
    explicit BusyGuard(Kez_TableObject *c) : corePtr(c)
    {
        Tcl_Preserve(corePtr);
        corePtr->busy++;
    }
    ~BusyGuard();
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
};

void ReleaseHeader(Kez_TableObject *corePtr, Kez_TableHeaderSet *setPtr,
                   Kez_TableHeader *headerPtr)
{
    headerPtr->flags |= HEADER_DELETED;
    headerPtr->index = -1;
    if (corePtr->busy > 0) {
        // The label field is free now: it links the zombie list.
        headerPtr->label = reinterpret_cast<const char *>(corePtr->zombies);
        headerPtr->type = (setPtr == &corePtr->rows) ? 0 : 1;
        corePtr->zombies = headerPtr;
        return;
    }
    Kez_Pool_FreeItem(setPtr->headerPool, headerPtr);
}

// Ends one busy period: the last one frees the parked headers.
void EndBusy(Kez_TableObject *corePtr)
{
    if (--corePtr->busy == 0) {
        while (corePtr->zombies != nullptr) {
            Kez_TableHeader *headerPtr = corePtr->zombies;
            corePtr->zombies = reinterpret_cast<Kez_TableHeader *>(
                const_cast<char *>(headerPtr->label));
            Kez_TableHeaderSet *setPtr =
                (headerPtr->type == 0) ? &corePtr->rows : &corePtr->columns;
            Kez_Pool_FreeItem(setPtr->headerPool, headerPtr);
        }
    }
    Tcl_Release(corePtr);
}

BusyGuard::~BusyGuard()
{
    EndBusy(corePtr);
}

inline bool IsDeleted(const Kez_TableHeader *headerPtr)
{
    return headerPtr != nullptr && (headerPtr->flags & HEADER_DELETED);
}

// Every open client of the object, preserved for the caller's dispatch.
struct ClientSnapshot {
    std::vector<Kez_Table *> clients;
    explicit ClientSnapshot(Kez_TableObject *corePtr)
    {
        clients.reserve(static_cast<size_t>(corePtr->clients.numLinks));
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
            Tcl_Preserve(clientPtr);
            clients.push_back(clientPtr);
        }
    }
    ~ClientSnapshot()
    {
        for (Kez_Table *clientPtr : clients) {
            Tcl_Release(clientPtr);
        }
    }
    ClientSnapshot(const ClientSnapshot &) = delete;
    ClientSnapshot &operator=(const ClientSnapshot &) = delete;
};

inline bool IsOpen(const Kez_Table *table)
{
    return table->magic == TABLE_MAGIC;
}

// Keeps a token's memory while a callback may close it.
struct TokenGuard {
    Kez_Table *table;
    explicit TokenGuard(Kez_Table *t) : table(t) { Tcl_Preserve(table); }
    ~TokenGuard() { Tcl_Release(table); }
    TokenGuard(const TokenGuard &) = delete;
    TokenGuard &operator=(const TokenGuard &) = delete;
};

// Marks the keys of every client stale: keys are built over the shared
// cells, so a change by any client invalidates them all.
void KeysChanged(Kez_TableObject *corePtr)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        static_cast<Kez_Table *>(Kez_Chain_GetValue(link))->flags |=
            TABLE_KEYS_DIRTY;
    }
}

inline void CellChanged(Kez_Table *table, Kez_TableColumn *colPtr)
{
    if (colPtr->flags & TABLE_COLUMN_PRIMARY_KEY) {
        KeysChanged(table->corePtr);
    }
}

} // namespace

/* ---------------------------------------------------------------------- */
/* Notifier dispatch.                                                      */
/* ---------------------------------------------------------------------- */

namespace {

void NotifierCall(Kez_TableNotifier *notifyPtr)
{
    Tcl_Preserve(notifyPtr);
    notifyPtr->flags |= TABLE_NOTIFY_ACTIVE;
    int result = (*notifyPtr->proc)(notifyPtr->clientData, &notifyPtr->event);
    notifyPtr->flags &= ~TABLE_NOTIFY_ACTIVE;
    if (result == TCL_ERROR && notifyPtr->interp != nullptr) {
        Tcl_BackgroundError(notifyPtr->interp);
    }
    Tcl_Release(notifyPtr);
}

void NotifyIdleProc(ClientData clientData)
{
    auto *notifyPtr = static_cast<Kez_TableNotifier *>(clientData);
    notifyPtr->flags &= ~TABLE_NOTIFY_PENDING;
    BusyGuard busy(notifyPtr->table->corePtr);
    NotifierCall(notifyPtr);
}

bool NotifierMatches(Kez_Table *clientPtr, Kez_TableNotifier *notifyPtr,
                     const Kez_TableNotifyEvent *eventPtr)
{
    if (notifyPtr->tag != nullptr) {
        if (notifyPtr->flags & TABLE_NOTIFY_ROW) {
            return kez_table_row_has_tag(clientPtr, eventPtr->row,
                                         notifyPtr->tag) != 0;
        }
        return kez_table_column_has_tag(clientPtr, eventPtr->column,
                                        notifyPtr->tag) != 0;
    }
    if ((notifyPtr->flags & TABLE_NOTIFY_ROW) &&
        (notifyPtr->row == nullptr || notifyPtr->row == eventPtr->row)) {
        return true;
    }
    return (notifyPtr->flags & TABLE_NOTIFY_COLUMN) &&
           (notifyPtr->column == nullptr ||
            notifyPtr->column == eventPtr->column);
}

void DoNotify(Kez_Table *clientPtr, Kez_Chain *chainPtr,
              Kez_TableNotifyEvent *eventPtr)
{
    std::vector<Kez_TableNotifier *> notifiers;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *notifyPtr = static_cast<Kez_TableNotifier *>(
            Kez_Chain_GetValue(link));
        Tcl_Preserve(notifyPtr);
        notifiers.push_back(notifyPtr);
    }
    for (Kez_TableNotifier *notifyPtr : notifiers) {
        unsigned int flags = notifyPtr->flags;
        if (!IsOpen(clientPtr) ||
            (flags & (TABLE_NOTIFY_DESTROYED | TABLE_NOTIFY_DEAD |
                      TABLE_NOTIFY_ACTIVE)) ||
            (eventPtr->type & TABLE_NOTIFY_EVENT_MASK & flags) == 0 ||
            (eventPtr->self && (flags & TABLE_NOTIFY_SELF))) {
            continue;
        }
        if (!NotifierMatches(clientPtr, notifyPtr, eventPtr)) {
            continue;
        }
        if (flags & TABLE_NOTIFY_WHENIDLE) {
            if ((flags & TABLE_NOTIFY_PENDING) == 0) {
                notifyPtr->flags |= TABLE_NOTIFY_PENDING;
                notifyPtr->event = *eventPtr;
                Tcl_DoWhenIdle(NotifyIdleProc, notifyPtr);
            }
            continue;
        }
        notifyPtr->event = *eventPtr;
        NotifierCall(notifyPtr);
    }
    for (Kez_TableNotifier *notifyPtr : notifiers) {
        Tcl_Release(notifyPtr);
    }
}

// Tells the notifiers of every client about one change by TABLE, which
// an earlier callback of the same change may have closed.
void NotifyCore(Kez_TableObject *corePtr, Kez_Table *table, int type,
                Kez_TableRow *rowPtr, Kez_TableColumn *colPtr)
{
    if (corePtr->numNotifiers == 0) {
        return;
    }
    BusyGuard busy(corePtr);
    ClientSnapshot snapshot(corePtr);
    Kez_TableNotifyEvent event;
    event.interp = table->interp;
    // A token closed by an earlier callback of the same change is not
    // handed out.
    event.table = IsOpen(table) ? table : nullptr;
    event.type = type;
    event.row = rowPtr;
    event.column = colPtr;
    for (Kez_Table *clientPtr : snapshot.clients) {
        if (!IsOpen(clientPtr)) {
            continue;
        }
        event.self = (clientPtr == table);
        Kez_Chain *chainPtr = (type & TABLE_NOTIFY_COLUMN)
                                  ? clientPtr->columnNotifiers
                                  : clientPtr->rowNotifiers;
        if (Kez_Chain_GetLength(chainPtr) > 0) {
            DoNotify(clientPtr, chainPtr, &event);
        }
    }
}

inline void NotifyClients(Kez_Table *table, int type, Kez_TableRow *rowPtr,
                          Kez_TableColumn *colPtr)
{
    NotifyCore(table->corePtr, table, type, rowPtr, colPtr);
}

} // namespace

/* ---------------------------------------------------------------------- */
/* Trace dispatch.                                                         */
/* ---------------------------------------------------------------------- */

namespace {

// Returns the procedure's result after reporting an error.
int TraceCall(Kez_TableTrace *tracePtr, Kez_TableTraceEvent *eventPtr)
{
    Tcl_Preserve(tracePtr);
    tracePtr->flags |= TABLE_TRACE_ACTIVE;
    int result = (*tracePtr->proc)(tracePtr->clientData, eventPtr);
    tracePtr->flags &= ~TABLE_TRACE_ACTIVE;
    if (result == TCL_ERROR) {
        Tcl_Interp *interp = eventPtr->interp;
        if (interp != nullptr) {
            Kez_Warn("error in trace callback: %s\n",
                     Tcl_GetStringResult(interp));
            Tcl_BackgroundError(interp);
        }
    }
    Tcl_Release(tracePtr);
    return result;
}

void TraceIdleProc(ClientData clientData)
{
    auto *tracePtr = static_cast<Kez_TableTrace *>(clientData);
    tracePtr->flags &= ~TABLE_TRACE_PENDING;
    BusyGuard busy(tracePtr->table->corePtr);
    Kez_TableTraceEvent event = tracePtr->event;
    TraceCall(tracePtr, &event);
}

bool TraceMatches(Kez_Table *clientPtr, Kez_TableTrace *tracePtr,
                  Kez_TableRow *rowPtr, Kez_TableColumn *colPtr)
{
    if (tracePtr->colTag != nullptr) {
        if (!kez_table_column_has_tag(clientPtr, colPtr, tracePtr->colTag)) {
            return false;
        }
    } else if (tracePtr->column != nullptr && tracePtr->column != colPtr) {
        return false;
    }
    if (tracePtr->rowTag != nullptr) {
        return kez_table_row_has_tag(clientPtr, rowPtr, tracePtr->rowTag) != 0;
    }
    return tracePtr->row == nullptr || tracePtr->row == rowPtr;
}

// The trace walk of CallTraces over the preserved clients; true when the
// cell still exists.
bool DispatchTraces(ClientSnapshot &snapshot, Kez_Table *table,
                    Kez_TableRow *rowPtr, Kez_TableColumn *colPtr,
                    unsigned int mask)
{
    std::vector<Kez_TableTrace *> traces;
    for (Kez_Table *clientPtr : snapshot.clients) {
        if (!IsOpen(clientPtr) || IsDeleted(rowPtr) || IsDeleted(colPtr)) {
            continue;
        }
        unsigned int clientMask = mask;
        if (clientPtr == table) {
            clientMask |= TABLE_TRACE_SELF;
        }
        Kez_Chain *chainPtr = (clientMask & TABLE_TRACE_READS)
                                  ? clientPtr->readTraces
                                  : clientPtr->writeTraces;
        traces.clear();
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            auto *tracePtr = static_cast<Kez_TableTrace *>(
                Kez_Chain_GetValue(link));
            Tcl_Preserve(tracePtr);
            traces.push_back(tracePtr);
        }
        for (size_t i = 0; i < traces.size(); i++) {
            Kez_TableTrace *tracePtr = traces[i];
            unsigned int flags = tracePtr->flags;
            if (!IsOpen(clientPtr) || IsDeleted(rowPtr) || IsDeleted(colPtr)) {
                break;
            }
            if ((clientMask & flags & TABLE_TRACE_MASK) == 0 ||
                (flags & (TABLE_TRACE_ACTIVE | TABLE_TRACE_DESTROYED |
                          TABLE_TRACE_DEAD))) {
                continue;
            }
            if (!TraceMatches(clientPtr, tracePtr, rowPtr, colPtr)) {
                continue;
            }
            Kez_TableTraceEvent event;
            event.interp = clientPtr->interp;
            event.table = clientPtr;
            event.row = rowPtr;
            event.column = colPtr;
            event.mask = clientMask;
            if (flags & TABLE_TRACE_WHENIDLE) {
                if ((flags & TABLE_TRACE_PENDING) == 0) {
                    tracePtr->flags |= TABLE_TRACE_PENDING;
                    tracePtr->event = event;
                    Tcl_DoWhenIdle(TraceIdleProc, tracePtr);
                }
                continue;
            }
            if (TraceCall(tracePtr, &event) == TCL_BREAK) {
                break;
            }
        }
        for (Kez_TableTrace *tracePtr : traces) {
            Tcl_Release(tracePtr);
        }
    }
    return !IsDeleted(rowPtr) && !IsDeleted(colPtr);
}

/*
 * Runs the traces of every client that match an access by TABLE to the
 * cell.  Stops early when a callback deletes the cell's row or column:
 * nothing is left to report on.  Returns false when the cell or TABLE
 * itself is gone afterwards, so that the caller touches neither.
 */
bool CallTraces(Kez_Table *table, Kez_TableRow *rowPtr,
                Kez_TableColumn *colPtr, unsigned int mask)
{
    Kez_TableObject *corePtr = table->corePtr;
    if (corePtr->numTraces == 0) {
        return true;
    }
    BusyGuard busy(corePtr);
    ClientSnapshot snapshot(corePtr);
    bool alive = DispatchTraces(snapshot, table, rowPtr, colPtr, mask);
    return alive && IsOpen(table);
}

} // namespace

/* ---------------------------------------------------------------------- */
/* Name registry and client tokens.                                        */
/* ---------------------------------------------------------------------- */

struct TableInterpData {
    Kez_HashTable nameTable;    /* Qualified name -> Kez_Chain of tokens. */
    int nextId;                 /* Number of the next generated name. */
    Tcl_Interp *interp;
};

namespace {

constexpr const char *TABLE_THREAD_KEY = "KEZ DataTable Data";

void TableInterpDeleteProc(ClientData clientData, Tcl_Interp *interp)
{
    auto *dataPtr = static_cast<TableInterpData *>(clientData);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->nameTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *chainPtr = static_cast<Kez_Chain *>(Kez_GetHashValue(hPtr));
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            auto *table = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
            table->link2 = nullptr;
            table->hPtr = nullptr;
            table->dataPtr = nullptr;
            table->interp = nullptr;  // Callbacks report no errors there.
            // The name lived in the registry: keep a private copy.
            table->name = Kez_AssertStrdup(table->name);
        }
        Kez_Chain_Destroy(chainPtr);
    }
    Kez_DeleteHashTable(&dataPtr->nameTable);
    Tcl_DeleteAssocData(interp, TABLE_THREAD_KEY);
    Kez_Free(dataPtr);
}

TableInterpData *GetTableInterpData(Tcl_Interp *interp)
{
    auto *dataPtr = static_cast<TableInterpData *>(
        Tcl_GetAssocData(interp, TABLE_THREAD_KEY, nullptr));
    if (dataPtr == nullptr) {
        dataPtr = static_cast<TableInterpData *>(
            Kez_AssertMalloc(sizeof(TableInterpData)));
        dataPtr->interp = interp;
        dataPtr->nextId = 0;
        Kez_InitHashTable(&dataPtr->nameTable, KEZ_STRING_KEYS);
        Tcl_SetAssocData(interp, TABLE_THREAD_KEY, TableInterpDeleteProc,
                         dataPtr);
    }
    return dataPtr;
}

// The first token registered under the qualified NAME, or NULL.
Kez_Table *FindRegistered(TableInterpData *dataPtr, const char *name)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->nameTable, name);
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *chainPtr = static_cast<Kez_Chain *>(Kez_GetHashValue(hPtr));
    Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr);
    return (link == nullptr) ? nullptr
                             : static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
}

// Looks NAME up as the table functions do: unqualified names in the
// current namespace, then in the global one.
Kez_Table *FindTable(Tcl_Interp *interp, TableInterpData *dataPtr,
                     const char *name)
{
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, name, &objName,
                             KEZ_NS_NO_DEFAULT | KEZ_NS_QUIET)) {
        return nullptr;
    }
    Tcl_DString ds;
    Kez_Table *table;
    if (objName.nsPtr != nullptr) {
        Kez_MakeQualifiedName(&objName, &ds);
        table = FindRegistered(dataPtr, Tcl_DStringValue(&ds));
        Tcl_DStringFree(&ds);
        return table;
    }
    objName.nsPtr = Tcl_GetCurrentNamespace(interp);
    Kez_MakeQualifiedName(&objName, &ds);
    table = FindRegistered(dataPtr, Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
    if (table == nullptr) {
        objName.nsPtr = Tcl_GetGlobalNamespace(interp);
        Kez_MakeQualifiedName(&objName, &ds);
        table = FindRegistered(dataPtr, Tcl_DStringValue(&ds));
        Tcl_DStringFree(&ds);
    }
    return table;
}

Kez_TableTags *NewTags()
{
    auto *tagsPtr = static_cast<Kez_TableTags *>(
        Kez_AssertMalloc(sizeof(Kez_TableTags)));
    Kez_Tags_Init(&tagsPtr->rowTags);
    Kez_Tags_Init(&tagsPtr->columnTags);
    tagsPtr->refCount = 1;
    return tagsPtr;
}

void UseTags(Kez_Table *table, Kez_TableTags *tagsPtr)
{
    table->tags = tagsPtr;
    table->rowTags = &tagsPtr->rowTags;
    table->columnTags = &tagsPtr->columnTags;
}

// The token's tag record; a token whose tags were released gets a fresh
// private record, so that the tag functions never meet a missing one.
Kez_TableTags *EnsureTags(Kez_Table *table)
{
    if (table->tags == nullptr) {
        UseTags(table, NewTags());
    }
    return table->tags;
}

Kez_Table *NewTable(TableInterpData *dataPtr, Kez_TableObject *corePtr,
                    const char *qualName)
{
    auto *table = static_cast<Kez_Table *>(Kez_Calloc(1, sizeof(Kez_Table)));
    if (table == nullptr) {
        return nullptr;
    }
    table->magic = TABLE_MAGIC;
    table->interp = dataPtr->interp;
    table->corePtr = corePtr;
    table->link = Kez_Chain_Append(&corePtr->clients, table);
    UseTags(table, NewTags());
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&dataPtr->nameTable, qualName,
                                              &isNew);
    Kez_Chain *chainPtr;
    if (isNew) {
        chainPtr = Kez_Chain_Create();
        Kez_SetHashValue(hPtr, chainPtr);
    } else {
        chainPtr = static_cast<Kez_Chain *>(Kez_GetHashValue(hPtr));
    }
    table->dataPtr = dataPtr;
    table->hPtr = hPtr;
    table->name = Kez_GetHashKey(&dataPtr->nameTable, hPtr);
    table->link2 = Kez_Chain_Append(chainPtr, table);
    table->readTraces = Kez_Chain_Create();
    table->writeTraces = Kez_Chain_Create();
    table->columnNotifiers = Kez_Chain_Create();
    table->rowNotifiers = Kez_Chain_Create();
    Kez_InitHashTable(&table->traces, KEZ_ONE_WORD_KEYS);
    return table;
}

void FreeToken(char *data)
{
    Kez_Free(data);
}

// Called when the last token that keeps the table has closed: when only
// followers are left, each is told once (its procedure is taken off first,
// so the closes it makes start no second round) and closes its token.
void ReleaseFollowers(Kez_TableObject *corePtr)
{
    struct Follower {
        Kez_Table *table;
        Kez_TableDestroyedProc *proc;
        ClientData clientData;
    };
    std::vector<Follower> followers;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
        if (clientPtr->followProc == nullptr) {
            return;
        }
        followers.push_back({clientPtr, clientPtr->followProc,
                             clientPtr->followData});
    }
    for (Follower &f : followers) {
        Tcl_Preserve(f.table);
        f.table->followProc = nullptr;
        f.table->followData = nullptr;
    }
    for (Follower &f : followers) {
        // An earlier procedure may have closed this token already.
        if (f.table->magic == TABLE_MAGIC) {
            (*f.proc)(f.clientData, f.table);
        }
    }
    for (Follower &f : followers) {
        Tcl_Release(f.table);
    }
}

} // namespace

// Creates a new table (a generated name when NAME is NULL) and its first
// token, stored in *TABLEPTR when given.
extern "C" int kez_table_create(Tcl_Interp *interp, const char *name,
                                Kez_Table **tablePtr)
{
    TableInterpData *dataPtr = GetTableInterpData(interp);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Kez_ObjectName objName;
    if (name != nullptr) {
        if (Kez_ParseObjectName(interp, name, &objName,
                                KEZ_NS_NO_DEFAULT | KEZ_NS_QUIET)) {
            if (objName.nsPtr == nullptr) {
                objName.nsPtr = Tcl_GetCurrentNamespace(interp);
            }
            Kez_MakeQualifiedName(&objName, &ds);
            if (FindRegistered(dataPtr, Tcl_DStringValue(&ds)) != nullptr) {
                Tcl_DStringFree(&ds);
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "a table object \"%s\" already exists", name));
                return TCL_ERROR;
            }
            Tcl_DStringFree(&ds);
        }
        Tcl_DStringAppend(&ds, name, -1);
    } else {
        for (;;) {
            char gen[40];
            snprintf(gen, sizeof(gen), "datatable%d", dataPtr->nextId++);
            objName.name = gen;
            objName.nsPtr = Tcl_GetCurrentNamespace(interp);
            Kez_MakeQualifiedName(&objName, &ds);
            if (FindRegistered(dataPtr, Tcl_DStringValue(&ds)) == nullptr) {
                break;
            }
            Tcl_DStringFree(&ds);
        }
    }
    // The final split reports a missing namespace.
    Tcl_DString copy;
    Tcl_DStringInit(&copy);
    Tcl_DStringAppend(&copy, Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    if (!Kez_ParseObjectName(interp, Tcl_DStringValue(&copy), &objName, 0)) {
        Tcl_DStringFree(&copy);
        return TCL_ERROR;
    }
    Kez_MakeQualifiedName(&objName, &ds);
    Tcl_DStringFree(&copy);
    Kez_TableObject *corePtr = NewTableObject();
    if (corePtr == nullptr) {
        Tcl_DStringFree(&ds);
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("can't allocate table object.", -1));
        return TCL_ERROR;
    }
    Kez_Table *table = NewTable(dataPtr, corePtr, Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
    if (table == nullptr) {
        FreeTableObject(reinterpret_cast<char *>(corePtr));
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("can't allocate table token", -1));
        return TCL_ERROR;
    }
    if (tablePtr != nullptr) {
        *tablePtr = table;
    }
    return TCL_OK;
}

// Opens a new token on the registered table NAME; the token shares the
// tags of the table's first registered token.
extern "C" int kez_table_open(Tcl_Interp *interp, const char *name,
                              Kez_Table **tablePtr)
{
    TableInterpData *dataPtr = GetTableInterpData(interp);
    Kez_Table *first = FindTable(interp, dataPtr, name);
    if (first == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find a table object \"%s\"", name));
        return TCL_ERROR;
    }
    Kez_Table *table = NewTable(dataPtr, first->corePtr, first->name);
    if (table == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't allocate token for table \"%s\"", name));
        return TCL_ERROR;
    }
    kez_table_release_tags(table);
    Kez_TableTags *tagsPtr = EnsureTags(first);
    tagsPtr->refCount++;
    UseTags(table, tagsPtr);
    *tablePtr = table;
    return TCL_OK;
}

extern "C" int kez_table_exists(Tcl_Interp *interp, const char *name)
{
    return FindTable(interp, GetTableInterpData(interp), name) != nullptr;
}

// Releases the token; the last token of a table frees its content.
extern "C" void kez_table_close(Kez_Table *table)
{
    if (table->magic != TABLE_MAGIC) {
        Kez_Warn("invalid table object token 0x%lx\n",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
        return;
    }
    Kez_TableObject *corePtr = table->corePtr;
    Tcl_Preserve(corePtr);
    if (table->link2 != nullptr) {
        auto *chainPtr = static_cast<Kez_Chain *>(Kez_GetHashValue(table->hPtr));
        Kez_Chain_DeleteLink(chainPtr, table->link2);
        table->link2 = nullptr;
        if (Kez_Chain_GetLength(chainPtr) == 0) {
            Kez_Chain_Destroy(chainPtr);
            Kez_DeleteHashEntry(&table->dataPtr->nameTable, table->hPtr);
        }
    } else {
        // The registry is gone: the name is the token's own copy.
        Kez_Free(const_cast<char *>(table->name));
    }
    table->name = nullptr;
    table->hPtr = nullptr;

    std::vector<Kez_TableTrace *> traces;
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&table->traces, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        traces.push_back(reinterpret_cast<Kez_TableTrace *>(
            Kez_GetHashKey(&table->traces, hPtr)));
    }
    for (Kez_TableTrace *tracePtr : traces) {
        kez_table_delete_trace(table, tracePtr);
    }
    Kez_Chain_Destroy(table->readTraces);
    Kez_Chain_Destroy(table->writeTraces);
    table->readTraces = table->writeTraces = nullptr;
    Kez_DeleteHashTable(&table->traces);

    for (Kez_Chain *chainPtr : {table->rowNotifiers, table->columnNotifiers}) {
        while (Kez_Chain_GetLength(chainPtr) > 0) {
            auto *notifyPtr = static_cast<Kez_TableNotifier *>(
                Kez_Chain_GetValue(Kez_Chain_FirstLink(chainPtr)));
            kez_table_delete_notifier(table, notifyPtr);
        }
        Kez_Chain_Destroy(chainPtr);
    }
    table->rowNotifiers = table->columnNotifiers = nullptr;
    kez_table_unset_keys(table);
    kez_table_release_tags(table);

    Kez_Chain_DeleteLink(&corePtr->clients, table->link);
    table->link = nullptr;
    // Pending idle events of other clients may name this token as the
    // client that made the change.
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
        for (Kez_Chain *chainPtr :
             {clientPtr->rowNotifiers, clientPtr->columnNotifiers}) {
            for (Kez_ChainLink *l2 = Kez_Chain_FirstLink(chainPtr);
                 l2 != nullptr; l2 = Kez_Chain_NextLink(l2)) {
                auto *notifyPtr = static_cast<Kez_TableNotifier *>(
                    Kez_Chain_GetValue(l2));
                if (notifyPtr->event.table == table) {
                    notifyPtr->event.table = nullptr;
                }
            }
        }
    }
    bool last = Kez_Chain_GetLength(&corePtr->clients) == 0;
    if (last) {
        Tcl_EventuallyFree(corePtr, FreeTableObject);
    }
    bool keeper = table->followProc == nullptr;
    table->magic = 0;
    table->corePtr = nullptr;
    Tcl_EventuallyFree(table, FreeToken);
    if (!last && keeper) {
        ReleaseFollowers(corePtr);
    }
    Tcl_Release(corePtr);
}

extern "C" void kez_table_follow(Kez_Table *table,
                                 Kez_TableDestroyedProc *proc,
                                 ClientData clientData)
{
    table->followProc = proc;
    table->followData = clientData;
}

extern "C" int kez_table_same_object(Kez_Table *table1, Kez_Table *table2)
{
    return table1->corePtr == table2->corePtr;
}

extern "C" const char *kez_table_name(Kez_Table *table)
{
    return table->name;
}

extern "C" long kez_table_num_rows(Kez_Table *table)
{
    return table->corePtr->rows.numUsed;
}

extern "C" long kez_table_num_columns(Kez_Table *table)
{
    return table->corePtr->columns.numUsed;
}

/* ---------------------------------------------------------------------- */
/* Rows and columns.                                                       */
/* ---------------------------------------------------------------------- */

namespace {

inline bool IsRowSet(Kez_TableObject *corePtr, Kez_TableHeaderSet *setPtr)
{
    return setPtr == &corePtr->rows;
}

// Formats the default label "r7" / "c7" into BUFFER.
void DefaultLabel(Kez_TableHeaderSet *setPtr, long number, char *buffer,
                  size_t size)
{
    buffer[0] = setPtr->classPtr->name[0];
    std::to_chars_result res = std::to_chars(buffer + 1, buffer + size - 1,
                                             number);
    *res.ptr = '\0';
}

/*
 * Makes N headers with default labels at the end of the set, which already
 * holds at least N free slots; stores them in order into HEADERS.
 */
void ExtendHeaders(Kez_TableHeaderSet *setPtr, long n,
                   Kez_TableHeader **headers)
{
    for (long i = 0; i < n; i++) {
        auto *headerPtr = static_cast<Kez_TableHeader *>(
            Kez_Pool_AllocItem(setPtr->headerPool, setPtr->classPtr->headerSize));
        memset(headerPtr, 0, sizeof(Kez_TableHeader));
        char label[48];
        for (;;) {
            DefaultLabel(setPtr, setPtr->nextLabel++, label, sizeof(label));
            int isNew;
            Kez_HashEntry *hPtr = Kez_CreateHashEntry(&setPtr->labelTable,
                                                      label, &isNew);
            if (isNew) {
                AddToLabel(hPtr, headerPtr, isNew);
                headerPtr->label = Kez_GetHashKey(&setPtr->labelTable, hPtr);
                break;
            }
        }
        headerPtr->offset = setPtr->nextFreeSlot++;
        long index = setPtr->numUsed + i;
        setPtr->map[index] = headerPtr;
        headerPtr->index = index;
        headers[i] = headerPtr;
    }
    setPtr->numUsed += n;
}

// Whether the table can take N more headers of SETPTR at all, NUMFREE of
// which have free slots already.  Beyond the machine's memory the system
// ends the process before an allocation fails, so the growth is charged
// up front: for every header its record, its map slot and its default
// label, and for rows the cell vectors of every column that has cells at
// the size the growth gives them.
bool GrowthFits(const Kez_TableObject *corePtr,
                const Kez_TableHeaderSet *setPtr, bool isRow, long n,
                long numFree)
{
    // A default label is a pooled hash entry holding a short key.
    constexpr uint64_t LABEL_BYTES = 64;
    unsigned __int128 perHeader =
        setPtr->classPtr->headerSize + sizeof(Kez_TableHeader *) + LABEL_BYTES;
    unsigned __int128 bytes = perHeader * static_cast<uint64_t>(n);
    if (isRow) {
        long newCount = NewAllocatedCount(setPtr->numAllocated, n - numFree);
        if (newCount < 0) {
            return false;
        }
        bytes += static_cast<unsigned __int128>(corePtr->numVectors) *
                 static_cast<uint64_t>(newCount) * sizeof(Kez_TableValue);
    }
    return kezmem::Fits(bytes);
}

int ExtendSet(Tcl_Interp *interp, Kez_Table *table, Kez_TableHeaderSet *setPtr,
              long n, Kez_TableHeader **out)
{
    Kez_TableObject *corePtr = table->corePtr;
    bool isRow = IsRowSet(corePtr, setPtr);
    if (n == 0) {
        return TCL_OK;
    }
    if (n < 0) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't extend table by %ld %ss: count can't be negative", n,
                setPtr->classPtr->name));
        }
        return TCL_ERROR;
    }
    long numFree = setPtr->numAllocated - setPtr->nextFreeSlot;
    bool ok = true;
    // Free slots already have their cells: only a growth is charged.
    if (numFree < n) {
        ok = GrowthFits(corePtr, setPtr, isRow, n, numFree) &&
             (isRow ? GrowRows(corePtr, n - numFree)
                    : GrowColumns(corePtr, n - numFree));
    }
    if (!ok) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't extend table by %ld %ss: out of memory.", n,
                setPtr->classPtr->name));
        }
        return TCL_ERROR;
    }
    std::vector<Kez_TableHeader *> headers(static_cast<size_t>(n));
    ExtendHeaders(setPtr, n, headers.data());
    // A create notifier may close this token or the last one.
    TokenGuard token(table);
    BusyGuard busy(corePtr);
    if (isRow) {
        KeysChanged(corePtr);
    }
    int type = isRow ? TABLE_NOTIFY_ROWS_CREATED : TABLE_NOTIFY_COLUMNS_CREATED;
    for (long i = 0; i < n; i++) {
        if (out != nullptr) {
            out[i] = headers[static_cast<size_t>(i)];
        }
        if (isRow) {
            NotifyCore(corePtr, table, type, headers[static_cast<size_t>(i)], nullptr);
        } else {
            NotifyCore(corePtr, table, type, nullptr, headers[static_cast<size_t>(i)]);
        }
    }
    return TCL_OK;
}

// Takes the header out of the map; the later headers move up one place.
void CloseGap(Kez_TableHeaderSet *setPtr, Kez_TableHeader *headerPtr)
{
    for (long i = headerPtr->index + 1; i < setPtr->numUsed; i++) {
        setPtr->map[i - 1] = setPtr->map[i];
        setPtr->map[i - 1]->index = i - 1;
    }
    setPtr->numUsed--;
    setPtr->map[setPtr->numUsed] = nullptr;
}

/*
 * Unbinds every client's traces and notifiers that name a header being
 * deleted.  The caller's own are deleted; those of other clients are
 * marked dead (their owners delete them when told of the deletion).
 * Pending idle trace events of the cell are dropped, pending notifier
 * events forget the header.
 */
void UnbindHeader(Kez_TableObject *corePtr, Kez_Table *table,
                  Kez_TableHeader *headerPtr, bool isRow)
{
    // A delete notifier may have closed the deleting token: then every
    // client is another client.
    if (IsOpen(table)) {
        if (isRow) {
            kez_table_clear_row_traces(table, headerPtr);
        } else {
            kez_table_clear_column_traces(table, headerPtr);
        }
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
        for (Kez_Chain *chainPtr : {clientPtr->readTraces, clientPtr->writeTraces}) {
            for (Kez_ChainLink *l2 = Kez_Chain_FirstLink(chainPtr); l2 != nullptr;
                 l2 = Kez_Chain_NextLink(l2)) {
                auto *tracePtr = static_cast<Kez_TableTrace *>(
                    Kez_Chain_GetValue(l2));
                Kez_TableHeader *bound = isRow ? tracePtr->row : tracePtr->column;
                if (bound == headerPtr) {
                    tracePtr->flags |= TABLE_TRACE_DEAD;
                    tracePtr->row = tracePtr->column = nullptr;
                }
                Kez_TableHeader *pending = isRow ? tracePtr->event.row
                                                 : tracePtr->event.column;
                if ((tracePtr->flags & TABLE_TRACE_PENDING) &&
                    pending == headerPtr) {
                    Tcl_CancelIdleCall(TraceIdleProc, tracePtr);
                    tracePtr->flags &= ~TABLE_TRACE_PENDING;
                }
            }
        }
        Kez_Chain *chainPtr = isRow ? clientPtr->rowNotifiers
                                    : clientPtr->columnNotifiers;
        std::vector<Kez_TableNotifier *> own;
        for (Kez_ChainLink *l2 = Kez_Chain_FirstLink(chainPtr); l2 != nullptr;
             l2 = Kez_Chain_NextLink(l2)) {
            auto *notifyPtr = static_cast<Kez_TableNotifier *>(
                Kez_Chain_GetValue(l2));
            Kez_TableHeader *bound = isRow ? notifyPtr->row : notifyPtr->column;
            if (bound == headerPtr) {
                if (clientPtr == table) {
                    own.push_back(notifyPtr);
                } else {
                    notifyPtr->flags |= TABLE_NOTIFY_DEAD;
                    notifyPtr->row = notifyPtr->column = nullptr;
                }
            }
        }
        for (Kez_TableNotifier *notifyPtr : own) {
            kez_table_delete_notifier(table, notifyPtr);
        }
        // Pending events of any notifier (both chains) forget the header.
        for (Kez_Chain *c2 : {clientPtr->rowNotifiers, clientPtr->columnNotifiers}) {
            for (Kez_ChainLink *l2 = Kez_Chain_FirstLink(c2); l2 != nullptr;
                 l2 = Kez_Chain_NextLink(l2)) {
                auto *notifyPtr = static_cast<Kez_TableNotifier *>(
                    Kez_Chain_GetValue(l2));
                if (notifyPtr->event.row == headerPtr) {
                    notifyPtr->event.row = nullptr;
                }
                if (notifyPtr->event.column == headerPtr) {
                    notifyPtr->event.column = nullptr;
                }
            }
        }
    }
}

// The distinct tag tables of the clients (tokens may share one).
std::vector<Kez_TableTags *> ClientTags(Kez_TableObject *corePtr)
{
    std::vector<Kez_TableTags *> seen;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
        Kez_TableTags *tagsPtr = clientPtr->tags;
        if (tagsPtr != nullptr &&
            std::find(seen.begin(), seen.end(), tagsPtr) == seen.end()) {
            seen.push_back(tagsPtr);
        }
    }
    return seen;
}

// Removes the header from the tags of every client: a tag table never
// holds a header that no longer exists.
void ClearTagsEverywhere(Kez_TableObject *corePtr, Kez_TableHeader *headerPtr,
                         bool isRow)
{
    for (Kez_TableTags *tagsPtr : ClientTags(corePtr)) {
        Kez_Tags_ClearTagsFromItem(isRow ? &tagsPtr->rowTags : &tagsPtr->columnTags,
                                   headerPtr);
    }
}

} // namespace

// Headers deleted together whose tags go in one walk over the tags, not
// one per header.  The clearing waits only while no script can see the
// tags: pending headers are cleared before any notifier is told, and a
// header whose deletion was told to notifiers is cleared at once, as the
// script may have closed the table.
struct kezfmt::TagClearBatch {
    Kez_TableObject *corePtr;
    bool isRow;
    bool notified;
    std::unordered_set<ClientData> pending;

    void Flush()
    {
        if (pending.empty()) {
            return;
        }
        for (Kez_TableTags *tagsPtr : ClientTags(corePtr)) {
            Kez_Tags_ClearTagsFromItems(
                isRow ? &tagsPtr->rowTags : &tagsPtr->columnTags, pending);
        }
        pending.clear();
    }

    void BeforeNotify()
    {
        notified = corePtr->numNotifiers > 0;
        if (notified) {
            Flush();
        }
    }

    void Clear(Kez_TableHeader *headerPtr)
    {
        if (notified) {
            ClearTagsEverywhere(corePtr, headerPtr, isRow);
        } else {
            pending.insert(headerPtr);
        }
    }
};

namespace {

// Drops the keys of every client that has COLUMN among its key columns.
void DropKeysOfColumn(Kez_TableObject *corePtr, Kez_TableColumn *colPtr)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
        for (long i = 0; i < clientPtr->numKeys; i++) {
            if (clientPtr->primaryKeys[i] == colPtr) {
                kez_table_unset_keys(clientPtr);
                break;
            }
        }
    }
}

} // namespace

bool kezfmt::MakeCells(Kez_Table *table, Kez_TableColumn *colPtr)
{
    return CellVector(table->corePtr, colPtr) != nullptr;
}

bool kezfmt::CellsFit(Kez_Table *table, long newVectors, long numRows, bool replacing)
{
    Kez_TableObject *corePtr = table->corePtr;
    Kez_TableHeaderSet *setPtr = &corePtr->rows;
    long numSlots = setPtr->numAllocated;
    // Deleted rows do not give their slots back.
    long extra = replacing ? numRows : numRows - setPtr->numUsed;
    long numFree = setPtr->numAllocated - setPtr->nextFreeSlot;
    if (extra > numFree) {
        numSlots = NewAllocatedCount(setPtr->numAllocated, extra - numFree);
        if (numSlots < 0) {
            return false;
        }
    }
    long numVectors = replacing ? 0 : corePtr->numVectors;
    if (newVectors > LONG_MAX - numVectors) {
        return false;
    }
    return ::CellsFit(numVectors + newVectors, numSlots);
}

int kezfmt::CellsError(Tcl_Interp *interp, long numColumns)
{
    return ::CellsError(interp, numColumns);
}

bool kezfmt::ChargeCells(Tcl_Interp *interp, Kez_Table *table, long newVectors, long numRows,
                         bool replacing)
{
    if (newVectors == 0 || CellsFit(table, newVectors, numRows, replacing)) {
        return true;
    }
    long have = replacing ? 0 : table->corePtr->rows.numUsed;
    if (numRows > have && !CellsFit(table, 0, numRows, replacing)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't extend table by %ld rows: out of memory.", numRows - have));
        }
    } else {
        ::CellsError(interp, newVectors);
    }
    return false;
}

extern "C" int kez_table_extend_rows(Tcl_Interp *interp, Kez_Table *table,
                                     long n, Kez_TableRow **rows)
{
    return ExtendSet(interp, table, &table->corePtr->rows, n, rows);
}

extern "C" int kez_table_extend_columns(Tcl_Interp *interp, Kez_Table *table,
                                        long n, Kez_TableColumn **columns)
{
    return ExtendSet(interp, table, &table->corePtr->columns, n, columns);
}

namespace {

// Adds one header to SETPTR and labels it; KIND ("row" or "column") names
// it in the message.  NULL with the message when it fails or a create
// notifier deleted it.
Kez_TableHeader *CreateHeader(
    Tcl_Interp *interp, Kez_Table *table, Kez_TableHeaderSet *setPtr,
    const char *kind, const char *label,
    int (*setLabel)(Tcl_Interp *, Kez_Table *, Kez_TableHeader *,
                    const char *),
    int (*remove)(Kez_Table *, Kez_TableHeader *))
{
    Kez_TableHeader *hdrPtr;
    TokenGuard token(table);
    // Held: a create notifier may delete the new header, which must not be
    // freed (or relabelled) under us.
    BusyGuard busy(table->corePtr);
    if (ExtendSet(interp, table, setPtr, 1, &hdrPtr) != TCL_OK ||
        !IsOpen(table)) {
        return nullptr;
    }
    if (IsDeleted(hdrPtr)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't create %s: a notifier deleted it", kind));
        }
        return nullptr;
    }
    if (label != nullptr && setLabel(interp, table, hdrPtr, label) != TCL_OK) {
        remove(table, hdrPtr);
        return nullptr;
    }
    return hdrPtr;
}

} // namespace

extern "C" Kez_TableRow *kez_table_create_row(Tcl_Interp *interp,
                                              Kez_Table *table,
                                              const char *label)
{
    return CreateHeader(interp, table, &table->corePtr->rows, "row", label,
                        kez_table_set_row_label, kez_table_delete_row);
}

extern "C" Kez_TableColumn *kez_table_create_column(Tcl_Interp *interp,
                                                    Kez_Table *table,
                                                    const char *label)
{
    return CreateHeader(interp, table, &table->corePtr->columns, "column",
                        label, kez_table_set_column_label,
                        kez_table_delete_column);
}

// Deletes the row: its cells are emptied, its traces, notifiers and tags
// go, and its storage slot is never used again.
namespace {

int DeleteRow(Kez_Table *table, Kez_TableRow *rowPtr, kezfmt::TagClearBatch *batchPtr)
{
    Kez_TableObject *corePtr = table->corePtr;
    if (rowPtr == nullptr || (rowPtr->flags & HEADER_DELETED)) {
        return TCL_OK;  // A callback deleting the row again.
    }
    rowPtr->flags |= HEADER_DELETED;
    TokenGuard token(table);
    BusyGuard busy(corePtr);
    UnsetLabel(&corePtr->rows, rowPtr);
    CloseGap(&corePtr->rows, rowPtr);
    for (long i = 0; i < corePtr->columns.numUsed; i++) {
        Kez_TableColumn *colPtr = corePtr->columns.map[i];
        Kez_TableValue *valuePtr = PeekCell(table, rowPtr, colPtr);
        if (valuePtr != nullptr) {
            ReleaseText(valuePtr);
        }
    }
    if (batchPtr != nullptr) {
        batchPtr->BeforeNotify();
    }
    NotifyClients(table, TABLE_NOTIFY_ROWS_DELETED, rowPtr, nullptr);
    if (batchPtr != nullptr) {
        batchPtr->Clear(rowPtr);
    } else {
        ClearTagsEverywhere(corePtr, rowPtr, true);
    }
    UnbindHeader(corePtr, table, rowPtr, true);
    KeysChanged(corePtr);
    ReleaseHeader(corePtr, &corePtr->rows, rowPtr);
    return TCL_OK;
}

int DeleteColumn(Kez_Table *table, Kez_TableColumn *colPtr,
                 kezfmt::TagClearBatch *batchPtr)
{
    Kez_TableObject *corePtr = table->corePtr;
    if (colPtr == nullptr || (colPtr->flags & HEADER_DELETED)) {
        return TCL_OK;
    }
    colPtr->flags |= HEADER_DELETED;
    TokenGuard token(table);
    BusyGuard busy(corePtr);
    if (colPtr->flags & TABLE_COLUMN_PRIMARY_KEY) {
        DropKeysOfColumn(corePtr, colPtr);
    }
    if (corePtr->data[colPtr->offset] != nullptr) {
        FreeCellVector(corePtr->data[colPtr->offset], corePtr->rows.numAllocated);
        corePtr->data[colPtr->offset] = nullptr;
        corePtr->numVectors--;
    }
    // The map still holds the column while its delete event is told.
    if (batchPtr != nullptr) {
        batchPtr->BeforeNotify();
    }
    NotifyClients(table, TABLE_NOTIFY_COLUMNS_DELETED, nullptr, colPtr);
    UnbindHeader(corePtr, table, colPtr, false);
    if (batchPtr != nullptr) {
        batchPtr->Clear(colPtr);
    } else {
        ClearTagsEverywhere(corePtr, colPtr, false);
    }
    UnsetLabel(&corePtr->columns, colPtr);
    CloseGap(&corePtr->columns, colPtr);
    ReleaseHeader(corePtr, &corePtr->columns, colPtr);
    return TCL_OK;
}

} // namespace

// Deletes the row: its cells are emptied, its traces, notifiers and tags
// go, and its storage slot is never used again.
extern "C" int kez_table_delete_row(Kez_Table *table, Kez_TableRow *rowPtr)
{
    return DeleteRow(table, rowPtr, nullptr);
}

extern "C" int kez_table_delete_column(Kez_Table *table,
                                       Kez_TableColumn *colPtr)
{
    return DeleteColumn(table, colPtr, nullptr);
}

void kezfmt::DeleteHeaders(Kez_Table *table,
                           const std::vector<Kez_TableHeader *> &headers,
                           bool isRow)
{
    kezfmt::TagClearBatch batch{table->corePtr, isRow, false, {}};
    for (Kez_TableHeader *headerPtr : headers) {
        // A notifier may have closed the table or deleted later headers.
        if (table->magic != TABLE_MAGIC || IsDeleted(headerPtr)) {
            continue;
        }
        if (isRow) {
            DeleteRow(table, headerPtr, &batch);
        } else {
            DeleteColumn(table, headerPtr, &batch);
        }
    }
    // Only headers deleted since the last script are pending, so the
    // table is as open as it was for them.
    batch.Flush();
}

namespace {

// Installs MAP (allocated-count entries, every header once) as the set's
// order and renumbers the headers.
void InstallMap(Kez_TableHeaderSet *setPtr, Kez_TableHeader **map)
{
    Kez_Free(setPtr->map);
    setPtr->map = map;
    for (long i = 0; i < setPtr->numUsed; i++) {
        map[i]->index = i;
    }
}

int MoveIndices(Tcl_Interp *interp, Kez_Table *table, Kez_TableHeaderSet *setPtr,
                Kez_TableHeader *fromPtr, Kez_TableHeader *toPtr, long n)
{
    if (fromPtr == nullptr || toPtr == nullptr || fromPtr == toPtr || n == 0) {
        return TCL_OK;
    }
    long a = fromPtr->index, b = toPtr->index, used = setPtr->numUsed;
    // The block and its destination must both lie inside the table.
    if (n < 0 || n > used - a || n > used - b) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't move %ld %ss: the block runs past the end of the table",
                n, setPtr->classPtr->name));
        }
        return TCL_ERROR;
    }
    auto *map = static_cast<Kez_TableHeader **>(Kez_Calloc(
        static_cast<size_t>(setPtr->numAllocated), sizeof(Kez_TableHeader *)));
    if (map == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't allocate new map for \"%s\"", table->name));
        }
        return TCL_ERROR;
    }
    Kez_TableHeader **old = setPtr->map;
    long k = 0;
    auto copy = [&](long from, long to) {
        for (long i = from; i < to; i++) {
            map[k++] = old[i];
        }
    };
    if (b < a) {
        copy(0, b);
        copy(a, a + n);
        copy(b, a);
        copy(a + n, used);
    } else {
        copy(0, a);
        copy(a + n, b + n);
        copy(a, a + n);
        copy(b + n, used);
    }
    InstallMap(setPtr, map);
    bool isRow = IsRowSet(table->corePtr, setPtr);
    NotifyClients(table, isRow ? TABLE_NOTIFY_ROWS_MOVED : TABLE_NOTIFY_COLUMNS_MOVED,
                  nullptr, nullptr);
    return TCL_OK;
}

} // namespace

extern "C" int kez_table_move_row(Tcl_Interp *interp, Kez_Table *table,
                                  Kez_TableRow *from, Kez_TableRow *to, long n)
{
    return MoveIndices(interp, table, &table->corePtr->rows, from, to, n);
}

extern "C" int kez_table_move_column(Tcl_Interp *interp, Kez_Table *table,
                                     Kez_TableColumn *from, Kez_TableColumn *to,
                                     long n)
{
    return MoveIndices(interp, table, &table->corePtr->columns, from, to, n);
}

extern "C" Kez_TableRow **kez_table_get_row_map(Kez_Table *table)
{
    return table->corePtr->rows.map;
}

extern "C" Kez_TableColumn **kez_table_get_column_map(Kez_Table *table)
{
    return table->corePtr->columns.map;
}

extern "C" void kez_table_set_row_map(Kez_Table *table, Kez_TableRow **map)
{
    InstallMap(&table->corePtr->rows, map);
    NotifyClients(table, TABLE_NOTIFY_ROWS_MOVED, nullptr, nullptr);
}

extern "C" void kez_table_set_column_map(Kez_Table *table,
                                         Kez_TableColumn **map)
{
    InstallMap(&table->corePtr->columns, map);
    NotifyClients(table, TABLE_NOTIFY_COLUMNS_MOVED, nullptr, nullptr);
}

namespace {

int CheckLabel(Tcl_Interp *interp, const Kez_TableHeaderClass *classPtr,
               const char *label)
{
    const char *complaint = nullptr;
    long dummy;
    if (label[0] == '-') {
        complaint = "can't start with a '-'.";
    } else if (isdigit(static_cast<unsigned char>(label[0])) &&
               Kez_GetLong(nullptr, label, &dummy) == TCL_OK) {
        complaint = "can't be a number.";
    }
    if (complaint == nullptr) {
        return TCL_OK;
    }
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s label \"%s\" %s",
                                               classPtr->name, label, complaint));
    }
    return TCL_ERROR;
}

int RelabelHeader(Tcl_Interp *interp, Kez_Table *table,
                  Kez_TableHeaderSet *setPtr, Kez_TableHeader *headerPtr,
                  const char *label)
{
    if (CheckLabel(interp, setPtr->classPtr, label) != TCL_OK) {
        return TCL_ERROR;
    }
    SetLabel(setPtr, headerPtr, label);
    if (IsRowSet(table->corePtr, setPtr)) {
        NotifyClients(table, TABLE_NOTIFY_ROW_RELABELED, headerPtr, nullptr);
    } else {
        NotifyClients(table, TABLE_NOTIFY_COLUMN_RELABELED, nullptr, headerPtr);
    }
    return TCL_OK;
}

Kez_TableHeader *HeaderByIndex(Kez_TableHeaderSet *setPtr, long index)
{
    if (index < 0 || index >= setPtr->numUsed) {
        return nullptr;
    }
    return setPtr->map[index];
}

} // namespace

extern "C" int kez_table_set_row_label(Tcl_Interp *interp, Kez_Table *table,
                                       Kez_TableRow *row, const char *label)
{
    return RelabelHeader(interp, table, &table->corePtr->rows, row, label);
}

extern "C" int kez_table_set_column_label(Tcl_Interp *interp, Kez_Table *table,
                                          Kez_TableColumn *column,
                                          const char *label)
{
    return RelabelHeader(interp, table, &table->corePtr->columns, column, label);
}

extern "C" Kez_TableRow *kez_table_get_row_by_label(Kez_Table *table,
                                                    const char *label)
{
    return FirstHeaderOfLabel(&table->corePtr->rows, label);
}

extern "C" Kez_TableColumn *kez_table_get_column_by_label(Kez_Table *table,
                                                          const char *label)
{
    return FirstHeaderOfLabel(&table->corePtr->columns, label);
}

extern "C" Kez_HashTable *kez_table_row_get_label_table(Kez_Table *table,
                                                        const char *label)
{
    return LabelSet(&table->corePtr->rows, label);
}

extern "C" Kez_HashTable *kez_table_column_get_label_table(Kez_Table *table,
                                                           const char *label)
{
    return LabelSet(&table->corePtr->columns, label);
}

extern "C" Kez_TableRow *kez_table_get_row_by_index(Kez_Table *table, long index)
{
    return HeaderByIndex(&table->corePtr->rows, index);
}

extern "C" Kez_TableColumn *kez_table_get_column_by_index(Kez_Table *table,
                                                          long index)
{
    return HeaderByIndex(&table->corePtr->columns, index);
}

extern "C" Kez_TableRow *kez_table_first_row(Kez_Table *table)
{
    return HeaderByIndex(&table->corePtr->rows, 0);
}

extern "C" Kez_TableRow *kez_table_next_row(Kez_Table *table, Kez_TableRow *row)
{
    return HeaderByIndex(&table->corePtr->rows, row->index + 1);
}

extern "C" Kez_TableColumn *kez_table_first_column(Kez_Table *table)
{
    return HeaderByIndex(&table->corePtr->columns, 0);
}

extern "C" Kez_TableColumn *kez_table_next_column(Kez_Table *table,
                                                  Kez_TableColumn *column)
{
    return HeaderByIndex(&table->corePtr->columns, column->index + 1);
}

/* ---------------------------------------------------------------------- */
/* Values and column types.                                                */
/* ---------------------------------------------------------------------- */

namespace {

const char *const valueTypes[] = {"string", "double", "long", "time",
                                  "boolean", "blob"};

// Parses the NUL-terminated TEXT by column type into *DATUMPTR.
int ParseDatum(Tcl_Interp *interp, int type, const char *text,
               decltype(Kez_TableValue::datum) *datumPtr)
{
    switch (type) {
    case TABLE_COLUMN_TYPE_DOUBLE:
        return Kez_GetDoubleFromString(interp, text, &datumPtr->d);
    case TABLE_COLUMN_TYPE_LONG:
        return Kez_GetLong(interp, text, &datumPtr->l);
    case TABLE_COLUMN_TYPE_TIME:
        return Kez_GetTime(interp, text, &datumPtr->d);
    case TABLE_COLUMN_TYPE_BOOLEAN: {
        int b;
        if (Tcl_GetBoolean(interp, text, &b) != TCL_OK) {
            return TCL_ERROR;
        }
        datumPtr->l = b;
        return TCL_OK;
    }
    default:
        datumPtr->l = 0;
        return TCL_OK;
    }
}

/*
 * The one conversion from text to cell: parses LENGTH bytes of TEXT (-1:
 * up to its NUL) by TYPE and only on success replaces the cell's datum and
 * text, so that a rejected text leaves the old value in place.
 */
int SetValueFromString(Tcl_Interp *interp, int type, const char *text,
                       long length, Kez_TableValue *valuePtr)
{
    if (length < 0) {
        length = static_cast<long>(strlen(text));
    }
    decltype(Kez_TableValue::datum) datum;
    if (type == TABLE_COLUMN_TYPE_STRING || type == TABLE_COLUMN_TYPE_BLOB) {
        datum.l = 0;
    } else {
        // The parsers read NUL-terminated text, as a string object's
        // would be.
        char small[64];
        char *copy = small;
        if (length >= static_cast<long>(sizeof(small))) {
            copy = static_cast<char *>(
                Kez_AssertMalloc(static_cast<size_t>(length) + 1));
        }
        memcpy(copy, text, static_cast<size_t>(length));
        copy[length] = '\0';
        int result = ParseDatum(interp, type, copy, &datum);
        if (copy != small) {
            Kez_Free(copy);
        }
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
    }
    valuePtr->datum = datum;
    StoreText(valuePtr, text, length);
    return TCL_OK;
}

int WrongTypeError(Tcl_Interp *interp, Kez_TableColumn *colPtr,
                   const char *wanted)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "column \"%s\" is not type %s.",
            colPtr->label ? colPtr->label : "", wanted));
    }
    return TCL_ERROR;
}

int ShouldBeError(Tcl_Interp *interp, Kez_TableColumn *colPtr,
                  const char *wanted)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong column type \"%s\": should be \"%s\"",
            kez_table_column_type_to_name(colPtr->type), wanted));
    }
    return TCL_ERROR;
}

} // namespace

// The type of a type name (prefixes of string, integer and number
// included), or -1.
extern "C" int kez_table_name_to_column_type(const char *name)
{
    size_t length = strlen(name);
    if (length > 2) {
        struct Prefixed {
            char first;
            const char *full;
            int type;
        };
        static constexpr Prefixed prefixed[] = {
            {'s', "string", TABLE_COLUMN_TYPE_STRING},
            {'i', "integer", TABLE_COLUMN_TYPE_LONG},
            {'n', "number", TABLE_COLUMN_TYPE_DOUBLE},
        };
        for (const Prefixed &p : prefixed) {
            if (name[0] == p.first) {
                size_t n = std::min(length, strlen(p.full) + 1);
                return (strncmp(name, p.full, n) == 0) ? p.type
                                                      : TABLE_COLUMN_TYPE_UNKNOWN;
            }
        }
    }
    static constexpr struct {
        const char *name;
        int type;
    } exact[] = {
        {"double", TABLE_COLUMN_TYPE_DOUBLE}, {"long", TABLE_COLUMN_TYPE_LONG},
        {"time", TABLE_COLUMN_TYPE_TIME},     {"boolean", TABLE_COLUMN_TYPE_BOOLEAN},
        {"blob", TABLE_COLUMN_TYPE_BLOB},
    };
    for (const auto &e : exact) {
        if (strcmp(name, e.name) == 0) {
            return e.type;
        }
    }
    return TABLE_COLUMN_TYPE_UNKNOWN;
}

extern "C" const char *kez_table_column_type_to_name(int type)
{
    if (type < 0 || type > TABLE_COLUMN_TYPE_BLOB) {
        return "unknown";
    }
    return valueTypes[type];
}

extern "C" const char *kez_table_value_string(Kez_TableValue *valuePtr)
{
    return (valuePtr == nullptr) ? nullptr : TextOf(valuePtr);
}

extern "C" const unsigned char *kez_table_value_bytes(Kez_TableValue *valuePtr)
{
    return reinterpret_cast<const unsigned char *>(kez_table_value_string(valuePtr));
}

extern "C" long kez_table_value_length(Kez_TableValue *valuePtr)
{
    return (valuePtr == nullptr) ? 0 : valuePtr->length;
}

extern "C" Kez_TableValue *kez_table_get_value(Kez_Table *table,
                                               Kez_TableRow *row,
                                               Kez_TableColumn *column)
{
    return Cell(table, row, column);
}

extern "C" int kez_table_value_exists(Kez_Table *table, Kez_TableRow *row,
                                      Kez_TableColumn *column)
{
    if (row == nullptr || column == nullptr) {
        return 0;
    }
    return Cell(table, row, column)->string != nullptr;
}

extern "C" const char *kez_table_get_string(Kez_Table *table, Kez_TableRow *row,
                                            Kez_TableColumn *column)
{
    return TextOf(Cell(table, row, column));
}

// Runs the read traces (which may change the value), then returns a new
// object of the cell's value by column type, or NULL for an empty cell.
extern "C" Tcl_Obj *kez_table_get_obj(Kez_Table *table, Kez_TableRow *row,
                                      Kez_TableColumn *column)
{
    if (IsDeleted(row) || IsDeleted(column) ||
        !CallTraces(table, row, column, TABLE_TRACE_READS)) {
        return nullptr;
    }
    // A trace may have deleted the row or the column (and its cells).
    if (IsDeleted(row) || IsDeleted(column)) {
        return nullptr;
    }
    Kez_TableValue *valuePtr = Cell(table, row, column);
    if (valuePtr->string == nullptr) {
        return nullptr;
    }
    KEZ_ASSERT(column->type != TABLE_COLUMN_TYPE_UNKNOWN);
    const char *text = TextOf(valuePtr);
    int length = static_cast<int>(std::min<long>(valuePtr->length, INT_MAX));
    switch (column->type) {
    case TABLE_COLUMN_TYPE_DOUBLE:
    case TABLE_COLUMN_TYPE_TIME:
        return Tcl_NewDoubleObj(valuePtr->datum.d);
    case TABLE_COLUMN_TYPE_LONG:
        return Tcl_NewLongObj(valuePtr->datum.l);
    case TABLE_COLUMN_TYPE_BOOLEAN:
        return Tcl_NewBooleanObj(valuePtr->datum.l != 0);
    case TABLE_COLUMN_TYPE_BLOB:
        return Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(text),
                                   length);
    default:
        return Tcl_NewStringObj(text, length);
    }
}

extern "C" double kez_table_get_double(Tcl_Interp *interp, Kez_Table *table,
                                       Kez_TableRow *row, Kez_TableColumn *column)
{
    Kez_TableValue *valuePtr = Cell(table, row, column);
    if (valuePtr->string == nullptr) {
        return QuietNaN();
    }
    if (column->type == TABLE_COLUMN_TYPE_DOUBLE ||
        column->type == TABLE_COLUMN_TYPE_TIME) {
        return valuePtr->datum.d;
    }
    double d;
    if (Kez_GetDoubleFromString(interp, TextOf(valuePtr), &d) != TCL_OK) {
        return QuietNaN();
    }
    return d;
}

// A text that is not an integer gives DEFVALUE too, with the parser's
// message left in INTERP.
extern "C" long kez_table_get_long(Tcl_Interp *interp, Kez_Table *table,
                                   Kez_TableRow *row, Kez_TableColumn *column,
                                   long defValue)
{
    Kez_TableValue *valuePtr = Cell(table, row, column);
    if (valuePtr->string == nullptr) {
        return defValue;
    }
    if (column->type == TABLE_COLUMN_TYPE_LONG) {
        return valuePtr->datum.l;
    }
    long l;
    if (Kez_GetLong(interp, TextOf(valuePtr), &l) != TCL_OK) {
        return defValue;
    }
    return l;
}

extern "C" int kez_table_get_boolean(Tcl_Interp *interp, Kez_Table *table,
                                     Kez_TableRow *row, Kez_TableColumn *column,
                                     int defValue)
{
    Kez_TableValue *valuePtr = Cell(table, row, column);
    if (valuePtr->string == nullptr) {
        return defValue;
    }
    if (column->type == TABLE_COLUMN_TYPE_BOOLEAN) {
        return static_cast<int>(valuePtr->datum.l);
    }
    int b;
    if (Tcl_GetBoolean(interp, TextOf(valuePtr), &b) != TCL_OK) {
        return defValue;
    }
    return b;
}

// Copies a cell record (possibly of another table) into the cell.
extern "C" int kez_table_set_value(Kez_Table *table, Kez_TableRow *row,
                                   Kez_TableColumn *column,
                                   Kez_TableValue *valuePtr)
{
    Kez_TableValue *destPtr = Cell(table, row, column);
    if (destPtr == valuePtr && destPtr != &emptyCell) {
        return TCL_OK;
    }
    unsigned int mask = TABLE_TRACE_WRITES;
    bool unset = valuePtr == nullptr || valuePtr->string == nullptr;
    if (unset) {
        mask |= TABLE_TRACE_UNSETS;
    } else if (destPtr->string == nullptr) {
        mask |= TABLE_TRACE_CREATES;
    }
    // Emptying a column without cells needs none.
    if (!unset && destPtr == &emptyCell) {
        destPtr = WriteCell(nullptr, table, row, column);
        if (destPtr == nullptr) {
            return TCL_ERROR;
        }
    }
    if (unset) {
        if (destPtr != &emptyCell) {
            ReleaseText(destPtr);
        }
    } else {
        destPtr->datum = valuePtr->datum;
        StoreText(destPtr, TextOf(valuePtr), valuePtr->length);
    }
    CellChanged(table, column);
    CallTraces(table, row, column, mask);
    return TCL_OK;
}

// A NULL object only runs the unset traces.  A rejected object leaves the
// cell as it was and runs no trace.
extern "C" int kez_table_set_obj(Tcl_Interp *interp, Kez_Table *table,
                                 Kez_TableRow *row, Kez_TableColumn *column,
                                 Tcl_Obj *objPtr)
{
    if (objPtr == nullptr) {
        CallTraces(table, row, column, TABLE_TRACE_WRITES | TABLE_TRACE_UNSETS);
        return TCL_OK;
    }
    decltype(Kez_TableValue::datum) datum;
    datum.l = 0;
    int result = TCL_OK;
    switch (column->type) {
    case TABLE_COLUMN_TYPE_LONG:
        result = Kez_GetLongFromObj(interp, objPtr, &datum.l);
        break;
    case TABLE_COLUMN_TYPE_DOUBLE:
        result = Kez_GetDoubleFromObj(interp, objPtr, &datum.d);
        break;
    case TABLE_COLUMN_TYPE_TIME:
        result = Kez_GetTimeFromObj(interp, objPtr, &datum.d);
        break;
    case TABLE_COLUMN_TYPE_BOOLEAN: {
        int b;
        result = Tcl_GetBooleanFromObj(interp, objPtr, &b);
        datum.l = b;
        break;
    }
    default:
        break;
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TableValue *valuePtr = WriteCell(interp, table, row, column);
    if (valuePtr == nullptr) {
        return TCL_ERROR;
    }
    unsigned int mask = TABLE_TRACE_WRITES;
    if (valuePtr->string == nullptr) {
        mask |= TABLE_TRACE_CREATES;
    }
    int length;
    const char *text = Tcl_GetStringFromObj(objPtr, &length);
    valuePtr->datum = datum;
    StoreText(valuePtr, text, length);
    CellChanged(table, column);
    CallTraces(table, row, column, mask);
    return TCL_OK;
}

// Unset traces see the old value; an empty cell runs none.
extern "C" int kez_table_unset_value(Kez_Table *table, Kez_TableRow *row,
                                     Kez_TableColumn *column)
{
    if (Cell(table, row, column)->string == nullptr) {
        return TCL_OK;
    }
    if (!CallTraces(table, row, column, TABLE_TRACE_UNSETS)) {
        return TCL_OK;
    }
    CellChanged(table, column);
    // An unset trace may have emptied the column of its cells.
    Kez_TableValue *valuePtr = Cell(table, row, column);
    if (valuePtr != &emptyCell) {
        ReleaseText(valuePtr);
    }
    return TCL_OK;
}

// The import formats' setter: the text is parsed by column type; no traces.
extern "C" int kez_table_set_string_rep(Tcl_Interp *interp, Kez_Table *table,
                                        Kez_TableRow *row, Kez_TableColumn *column,
                                        const char *string, long length)
{
    Kez_TableValue *valuePtr = WriteCell(interp, table, row, column);
    if (valuePtr == nullptr ||
        SetValueFromString(interp, column->type, string, length, valuePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    CellChanged(table, column);
    return TCL_OK;
}

extern "C" int kez_table_set_string(Tcl_Interp *interp, Kez_Table *table,
                                    Kez_TableRow *row, Kez_TableColumn *column,
                                    const char *string, long length)
{
    if (column->type != TABLE_COLUMN_TYPE_STRING) {
        return WrongTypeError(interp, column, "string");
    }
    return kez_table_set_string_rep(interp, table, row, column, string, length);
}

extern "C" int kez_table_set_bytes(Tcl_Interp *interp, Kez_Table *table,
                                   Kez_TableRow *row, Kez_TableColumn *column,
                                   const unsigned char *bytes, long length)
{
    if (column->type != TABLE_COLUMN_TYPE_BLOB) {
        return WrongTypeError(interp, column, "blob");
    }
    return kez_table_set_string_rep(interp, table, row, column,
                                    reinterpret_cast<const char *>(bytes), length);
}

extern "C" int kez_table_append_string(Tcl_Interp *interp, Kez_Table *table,
                                       Kez_TableRow *row, Kez_TableColumn *column,
                                       const char *string, long length)
{
    if (length < 0) {
        length = static_cast<long>(strlen(string));
    }
    Kez_TableValue *valuePtr = WriteCell(interp, table, row, column);
    if (valuePtr == nullptr) {
        return TCL_ERROR;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (valuePtr->string != nullptr) {
        Tcl_DStringAppend(&ds, TextOf(valuePtr), static_cast<int>(valuePtr->length));
    }
    Tcl_DStringAppend(&ds, string, static_cast<int>(length));
    int result = SetValueFromString(interp, column->type, Tcl_DStringValue(&ds),
                                    Tcl_DStringLength(&ds), valuePtr);
    Tcl_DStringFree(&ds);
    if (result == TCL_OK) {
        CellChanged(table, column);
    }
    return result;
}

// NaN empties the cell; the write traces run either way.
extern "C" int kez_table_set_double(Tcl_Interp *interp, Kez_Table *table,
                                    Kez_TableRow *row, Kez_TableColumn *column,
                                    double value)
{
    int type = column->type;
    if (type != TABLE_COLUMN_TYPE_STRING && type != TABLE_COLUMN_TYPE_DOUBLE &&
        type != TABLE_COLUMN_TYPE_TIME) {
        return WrongTypeError(interp, column, "double");
    }
    if (std::isnan(value)) {
        Kez_TableValue *valuePtr = Cell(table, row, column);
        if (valuePtr != &emptyCell) {
            ReleaseText(valuePtr);
        }
    } else {
        Kez_TableValue *valuePtr = WriteCell(interp, table, row, column);
        if (valuePtr == nullptr) {
            return TCL_ERROR;
        }
        char buffer[40];
        std::to_chars_result res = std::to_chars(
            buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
        valuePtr->datum.d = value;
        StoreText(valuePtr, buffer, res.ptr - buffer);
    }
    CellChanged(table, column);
    CallTraces(table, row, column, TABLE_TRACE_WRITES);
    return TCL_OK;
}

extern "C" int kez_table_set_long(Tcl_Interp *interp, Kez_Table *table,
                                  Kez_TableRow *row, Kez_TableColumn *column,
                                  long value)
{
    if (column->type != TABLE_COLUMN_TYPE_STRING &&
        column->type != TABLE_COLUMN_TYPE_LONG) {
        return ShouldBeError(interp, column, "integer");
    }
    Kez_TableValue *valuePtr = WriteCell(interp, table, row, column);
    if (valuePtr == nullptr) {
        return TCL_ERROR;
    }
    char buffer[24];
    std::to_chars_result res = std::to_chars(buffer, buffer + sizeof(buffer), value);
    valuePtr->datum.l = value;
    StoreText(valuePtr, buffer, res.ptr - buffer);
    CellChanged(table, column);
    return TCL_OK;
}

extern "C" int kez_table_set_boolean(Tcl_Interp *interp, Kez_Table *table,
                                     Kez_TableRow *row, Kez_TableColumn *column,
                                     int value)
{
    if (column->type != TABLE_COLUMN_TYPE_STRING &&
        column->type != TABLE_COLUMN_TYPE_BOOLEAN) {
        return ShouldBeError(interp, column, "boolean");
    }
    Kez_TableValue *valuePtr = WriteCell(interp, table, row, column);
    if (valuePtr == nullptr) {
        return TCL_ERROR;
    }
    char buffer[16];
    std::to_chars_result res = std::to_chars(buffer, buffer + sizeof(buffer), value);
    valuePtr->datum.l = value;
    StoreText(valuePtr, buffer, res.ptr - buffer);
    CellChanged(table, column);
    return TCL_OK;
}

// Converts every value of the column to TYPE, or changes nothing when one
// of them does not convert.
extern "C" int kez_table_set_column_type(Tcl_Interp *interp, Kez_Table *table,
                                         Kez_TableColumn *column, int type)
{
    if (type == column->type) {
        return TCL_OK;
    }
    if (type < TABLE_COLUMN_TYPE_STRING || type > TABLE_COLUMN_TYPE_BLOB) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown column type %d", type));
        }
        return TCL_ERROR;
    }
    Kez_TableObject *corePtr = table->corePtr;
    Kez_TableValue *vector = corePtr->data[column->offset];
    if (vector == nullptr) {
        column->type = type;    // No cell holds a value to convert.
        CellChanged(table, column);
        return TCL_OK;
    }
    for (long i = 0; i < corePtr->rows.numUsed; i++) {
        Kez_TableValue *valuePtr = vector + corePtr->rows.map[i]->offset;
        if (valuePtr->string == nullptr) {
            continue;
        }
        Kez_TableValue scratch;
        memset(&scratch, 0, sizeof(scratch));
        int result = SetValueFromString(interp, type, TextOf(valuePtr),
                                        valuePtr->length, &scratch);
        ReleaseText(&scratch);
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
    }
    for (long i = 0; i < corePtr->rows.numUsed; i++) {
        Kez_TableValue *valuePtr = vector + corePtr->rows.map[i]->offset;
        if (valuePtr->string == nullptr) {
            continue;
        }
        decltype(Kez_TableValue::datum) datum;
        if (ParseDatum(nullptr, type, TextOf(valuePtr), &datum) == TCL_OK) {
            valuePtr->datum = datum;
        }
    }
    column->type = type;
    CellChanged(table, column);
    return TCL_OK;
}

/* ---------------------------------------------------------------------- */
/* Traces.                                                                 */
/* ---------------------------------------------------------------------- */

namespace {

void FreeTrace(char *data)
{
    auto *tracePtr = reinterpret_cast<Kez_TableTrace *>(data);
    Kez_Free(tracePtr->rowTag);
    Kez_Free(tracePtr->colTag);
    Kez_Free(tracePtr);
}

} // namespace

// Returns a new trace of the cells selected by ROW/ROWTAG and
// COLUMN/COLTAG (NULL for any).
extern "C" Kez_TableTrace *kez_table_create_trace(
    Kez_Table *table, Kez_TableRow *row, Kez_TableColumn *column,
    const char *rowTag, const char *colTag, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData)
{
    auto *tracePtr = static_cast<Kez_TableTrace *>(
        Kez_Calloc(1, sizeof(Kez_TableTrace)));
    if (tracePtr == nullptr) {
        return nullptr;
    }
    tracePtr->flags = flags;
    tracePtr->rowTag = (rowTag != nullptr) ? Kez_AssertStrdup(rowTag) : nullptr;
    tracePtr->colTag = (colTag != nullptr) ? Kez_AssertStrdup(colTag) : nullptr;
    tracePtr->row = row;
    tracePtr->column = column;
    tracePtr->proc = proc;
    tracePtr->deleteProc = deleteProc;
    tracePtr->clientData = clientData;
    tracePtr->table = table;
    int isNew;
    Kez_CreateHashEntry(&table->traces, tracePtr, &isNew);
    if (flags & TABLE_TRACE_READS) {
        tracePtr->readLink = Kez_Chain_Append(table->readTraces, tracePtr);
    }
    if (flags & (TABLE_TRACE_CREATES | TABLE_TRACE_WRITES | TABLE_TRACE_UNSETS)) {
        tracePtr->writeLink = Kez_Chain_Append(table->writeTraces, tracePtr);
    }
    table->corePtr->numTraces++;
    return tracePtr;
}

extern "C" Kez_TableTrace *kez_table_create_row_trace(
    Kez_Table *table, Kez_TableRow *row, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData)
{
    return kez_table_create_trace(table, row, nullptr, nullptr, nullptr, flags,
                                  proc, deleteProc, clientData);
}

extern "C" Kez_TableTrace *kez_table_trace_row(
    Kez_Table *table, Kez_TableRow *row, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData)
{
    return kez_table_create_row_trace(table, row, flags, proc, deleteProc,
                                      clientData);
}

extern "C" Kez_TableTrace *kez_table_create_column_trace(
    Kez_Table *table, Kez_TableColumn *column, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData)
{
    return kez_table_create_trace(table, nullptr, column, nullptr, nullptr, flags,
                                  proc, deleteProc, clientData);
}

extern "C" Kez_TableTrace *kez_table_trace_column(
    Kez_Table *table, Kez_TableColumn *column, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData)
{
    return kez_table_create_column_trace(table, column, flags, proc, deleteProc,
                                         clientData);
}

extern "C" Kez_TableTrace *kez_table_create_row_tag_trace(
    Kez_Table *table, const char *rowTag, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData)
{
    return kez_table_create_trace(table, nullptr, nullptr, rowTag, nullptr, flags,
                                  proc, deleteProc, clientData);
}

extern "C" Kez_TableTrace *kez_table_create_column_tag_trace(
    Kez_Table *table, const char *colTag, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData)
{
    return kez_table_create_trace(table, nullptr, nullptr, nullptr, colTag, flags,
                                  proc, deleteProc, clientData);
}

// Deletes one of this client's traces; the record lives on until a call
// running it returns.
extern "C" void kez_table_delete_trace(Kez_Table *table, Kez_TableTrace *tracePtr)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&table->traces, tracePtr);
    if (hPtr == nullptr) {
        return;
    }
    Kez_DeleteHashEntry(&table->traces, hPtr);
    if (tracePtr->flags & TABLE_TRACE_DESTROYED) {
        return;
    }
    if (tracePtr->deleteProc != nullptr) {
        (*tracePtr->deleteProc)(tracePtr->clientData);
    }
    if (tracePtr->flags & TABLE_TRACE_PENDING) {
        Tcl_CancelIdleCall(TraceIdleProc, tracePtr);
    }
    if (tracePtr->readLink != nullptr) {
        Kez_Chain_DeleteLink(table->readTraces, tracePtr->readLink);
        tracePtr->readLink = nullptr;
    }
    if (tracePtr->writeLink != nullptr) {
        Kez_Chain_DeleteLink(table->writeTraces, tracePtr->writeLink);
        tracePtr->writeLink = nullptr;
    }
    tracePtr->flags = TABLE_TRACE_DESTROYED;
    if (table->corePtr != nullptr) {
        table->corePtr->numTraces--;
    }
    Tcl_EventuallyFree(tracePtr, FreeTrace);
}

namespace {

void ClearHeaderTraces(Kez_Table *table, Kez_TableHeader *headerPtr, bool isRow)
{
    std::vector<Kez_TableTrace *> doomed;
    for (Kez_Chain *chainPtr : {table->readTraces, table->writeTraces}) {
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr); link != nullptr;
             link = Kez_Chain_NextLink(link)) {
            auto *tracePtr = static_cast<Kez_TableTrace *>(Kez_Chain_GetValue(link));
            Kez_TableHeader *bound = isRow ? tracePtr->row : tracePtr->column;
            if (bound == headerPtr &&
                std::find(doomed.begin(), doomed.end(), tracePtr) == doomed.end()) {
                doomed.push_back(tracePtr);
            }
        }
    }
    for (Kez_TableTrace *tracePtr : doomed) {
        kez_table_delete_trace(table, tracePtr);
    }
}

} // namespace

extern "C" void kez_table_clear_row_traces(Kez_Table *table, Kez_TableRow *row)
{
    ClearHeaderTraces(table, row, true);
}

extern "C" void kez_table_clear_column_traces(Kez_Table *table,
                                              Kez_TableColumn *column)
{
    ClearHeaderTraces(table, column, false);
}

/* ---------------------------------------------------------------------- */
/* Notifiers.                                                              */
/* ---------------------------------------------------------------------- */

namespace {

void FreeNotifier(char *data)
{
    auto *notifyPtr = reinterpret_cast<Kez_TableNotifier *>(data);
    Kez_Free(notifyPtr->tag);
    Kez_Free(notifyPtr);
}

Kez_TableNotifier *NewNotifier(Tcl_Interp *interp, Kez_Table *table,
                               Kez_Chain *chainPtr, Kez_TableHeader *headerPtr,
                               bool isRow, const char *tag, unsigned int flags,
                               Kez_TableNotifyEventProc *proc,
                               Kez_TableNotifierDeleteProc *deleteProc,
                               ClientData clientData)
{
    auto *notifyPtr = static_cast<Kez_TableNotifier *>(
        Kez_AssertCalloc(1, sizeof(Kez_TableNotifier)));
    notifyPtr->chain = chainPtr;
    notifyPtr->proc = proc;
    notifyPtr->deleteProc = deleteProc;
    notifyPtr->clientData = clientData;
    notifyPtr->interp = interp;
    if (isRow) {
        notifyPtr->row = headerPtr;
    } else {
        notifyPtr->column = headerPtr;
    }
    notifyPtr->tag = (tag != nullptr) ? Kez_AssertStrdup(tag) : nullptr;
    notifyPtr->flags = flags;
    notifyPtr->table = table;
    notifyPtr->link = Kez_Chain_Append(chainPtr, notifyPtr);
    table->corePtr->numNotifiers++;
    return notifyPtr;
}

} // namespace

extern "C" Kez_TableNotifier *kez_table_create_row_notifier(
    Tcl_Interp *interp, Kez_Table *table, Kez_TableRow *row, unsigned int mask,
    Kez_TableNotifyEventProc *proc, Kez_TableNotifierDeleteProc *deleteProc,
    ClientData clientData)
{
    return NewNotifier(interp, table, table->rowNotifiers, row, true, nullptr,
                       mask | TABLE_NOTIFY_ROW, proc, deleteProc, clientData);
}

extern "C" Kez_TableNotifier *kez_table_create_row_tag_notifier(
    Tcl_Interp *interp, Kez_Table *table, const char *tag, unsigned int mask,
    Kez_TableNotifyEventProc *proc, Kez_TableNotifierDeleteProc *deleteProc,
    ClientData clientData)
{
    return NewNotifier(interp, table, table->rowNotifiers, nullptr, true, tag,
                       mask | TABLE_NOTIFY_ROW, proc, deleteProc, clientData);
}

extern "C" Kez_TableNotifier *kez_table_create_column_notifier(
    Tcl_Interp *interp, Kez_Table *table, Kez_TableColumn *column,
    unsigned int mask, Kez_TableNotifyEventProc *proc,
    Kez_TableNotifierDeleteProc *deleteProc, ClientData clientData)
{
    return NewNotifier(interp, table, table->columnNotifiers, column, false,
                       nullptr, mask | TABLE_NOTIFY_COLUMN, proc, deleteProc,
                       clientData);
}

extern "C" Kez_TableNotifier *kez_table_create_column_tag_notifier(
    Tcl_Interp *interp, Kez_Table *table, const char *tag, unsigned int mask,
    Kez_TableNotifyEventProc *proc, Kez_TableNotifierDeleteProc *deleteProc,
    ClientData clientData)
{
    return NewNotifier(interp, table, table->columnNotifiers, nullptr, false, tag,
                       mask | TABLE_NOTIFY_COLUMN, proc, deleteProc, clientData);
}

// A notifier of both kinds, kept with the column notifiers: it hears
// column events only.
extern "C" Kez_TableNotifier *kez_table_create_notifier(
    Tcl_Interp *interp, Kez_Table *table, unsigned int mask,
    Kez_TableNotifyEventProc *proc, Kez_TableNotifierDeleteProc *deleteProc,
    ClientData clientData)
{
    return NewNotifier(interp, table, table->columnNotifiers, nullptr, false,
                       nullptr, mask | TABLE_NOTIFY_ROW | TABLE_NOTIFY_COLUMN,
                       proc, deleteProc, clientData);
}

extern "C" void kez_table_delete_notifier(Kez_Table *table,
                                          Kez_TableNotifier *notifyPtr)
{
    (void)table;
    if (notifyPtr->flags & TABLE_NOTIFY_DESTROYED) {
        return;
    }
    if (notifyPtr->deleteProc != nullptr) {
        (*notifyPtr->deleteProc)(notifyPtr->clientData);
    }
    if (notifyPtr->flags & TABLE_NOTIFY_PENDING) {
        Tcl_CancelIdleCall(NotifyIdleProc, notifyPtr);
    }
    notifyPtr->flags = TABLE_NOTIFY_DESTROYED;
    Kez_Chain_DeleteLink(notifyPtr->chain, notifyPtr->link);
    notifyPtr->link = nullptr;
    Kez_Table *owner = notifyPtr->table;
    if (owner->corePtr != nullptr) {
        owner->corePtr->numNotifiers--;
    }
    Tcl_EventuallyFree(notifyPtr, FreeNotifier);
}

/* ---------------------------------------------------------------------- */
/* Tags.                                                                   */
/* ---------------------------------------------------------------------- */

namespace {

inline bool IsBuiltinTag(const char *tag)
{
    return strcmp(tag, "all") == 0 || strcmp(tag, "end") == 0;
}

int CheckTag(Tcl_Interp *interp, const char *tag)
{
    const char *complaint = nullptr;
    long dummy;
    if (tag[0] == '\0') {
        complaint = "can't be empty.";
    } else if (tag[0] == '-') {
        complaint = "can't start with a '-'.";
    } else if (Kez_GetLong(nullptr, tag, &dummy) == TCL_OK) {
        complaint = "can't be a number.";
    }
    if (complaint == nullptr) {
        return TCL_OK;
    }
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("tag \"%s\" %s", tag, complaint));
    }
    return TCL_ERROR;
}

inline Kez_Tags *RowTags(Kez_Table *table)
{
    return &EnsureTags(table)->rowTags;
}

inline Kez_Tags *ColumnTags(Kez_Table *table)
{
    return &EnsureTags(table)->columnTags;
}

int SetTag(Tcl_Interp *interp, Kez_Tags *tagsPtr, Kez_TableHeader *headerPtr,
           const char *tag)
{
    if (IsBuiltinTag(tag)) {
        return TCL_OK;
    }
    if (CheckTag(interp, tag) != TCL_OK) {
        return TCL_ERROR;
    }
    if (headerPtr == nullptr) {
        Kez_Tags_AddTag(tagsPtr, tag);
    } else {
        Kez_Tags_AddItemToTag(tagsPtr, tag, headerPtr);
    }
    return TCL_OK;
}

bool HasTag(Kez_Tags *tagsPtr, Kez_TableHeaderSet *setPtr,
            Kez_TableHeader *headerPtr, const char *tag)
{
    // Move and map events name no header: nothing carries a tag then.
    if (headerPtr == nullptr) {
        return false;
    }
    if (strcmp(tag, "all") == 0) {
        return true;
    }
    if (strcmp(tag, "end") == 0) {
        return headerPtr->index == setPtr->numUsed - 1;
    }
    return Kez_Tags_ItemHasTag(tagsPtr, headerPtr, tag) != 0;
}

Kez_Chain *HeaderTags(Kez_Tags *tagsPtr, Kez_TableHeader *headerPtr)
{
    Kez_Chain *chainPtr = Kez_Chain_Create();
    Kez_Tags_AppendTagsToChain(tagsPtr, headerPtr, chainPtr);
    return chainPtr;
}

} // namespace

extern "C" int kez_table_set_row_tag(Tcl_Interp *interp, Kez_Table *table,
                                     Kez_TableRow *row, const char *tag)
{
    return SetTag(interp, RowTags(table), row, tag);
}

extern "C" int kez_table_set_column_tag(Tcl_Interp *interp, Kez_Table *table,
                                        Kez_TableColumn *column, const char *tag)
{
    return SetTag(interp, ColumnTags(table), column, tag);
}

extern "C" int kez_table_unset_row_tag(Tcl_Interp *, Kez_Table *table,
                                       Kez_TableRow *row, const char *tag)
{
    if (!IsBuiltinTag(tag)) {
        Kez_Tags_RemoveItemFromTag(RowTags(table), tag, row);
    }
    return TCL_OK;
}

extern "C" int kez_table_unset_column_tag(Tcl_Interp *, Kez_Table *table,
                                          Kez_TableColumn *column, const char *tag)
{
    if (!IsBuiltinTag(tag)) {
        Kez_Tags_RemoveItemFromTag(ColumnTags(table), tag, column);
    }
    return TCL_OK;
}

extern "C" int kez_table_forget_row_tag(Tcl_Interp *, Kez_Table *table,
                                        const char *tag)
{
    if (!IsBuiltinTag(tag)) {
        Kez_Tags_ForgetTag(RowTags(table), tag);
    }
    return TCL_OK;
}

extern "C" int kez_table_forget_column_tag(Tcl_Interp *, Kez_Table *table,
                                           const char *tag)
{
    if (!IsBuiltinTag(tag)) {
        Kez_Tags_ForgetTag(ColumnTags(table), tag);
    }
    return TCL_OK;
}

extern "C" int kez_table_row_has_tag(Kez_Table *table, Kez_TableRow *row,
                                     const char *tag)
{
    return HasTag(RowTags(table), &table->corePtr->rows, row, tag);
}

extern "C" int kez_table_column_has_tag(Kez_Table *table, Kez_TableColumn *column,
                                        const char *tag)
{
    return HasTag(ColumnTags(table), &table->corePtr->columns, column, tag);
}

extern "C" Kez_Chain *kez_table_get_tagged_rows(Kez_Table *table, const char *tag)
{
    return Kez_Tags_GetItemList(RowTags(table), tag);
}

extern "C" Kez_Chain *kez_table_get_tagged_columns(Kez_Table *table,
                                                   const char *tag)
{
    return Kez_Tags_GetItemList(ColumnTags(table), tag);
}

extern "C" Kez_Chain *kez_table_get_row_tags(Kez_Table *table, Kez_TableRow *row)
{
    return HeaderTags(RowTags(table), row);
}

extern "C" Kez_Chain *kez_table_get_column_tags(Kez_Table *table,
                                                Kez_TableColumn *column)
{
    return HeaderTags(ColumnTags(table), column);
}

extern "C" void kez_table_clear_row_tags(Kez_Table *table, Kez_TableRow *row)
{
    Kez_Tags_ClearTagsFromItem(RowTags(table), row);
}

extern "C" void kez_table_clear_column_tags(Kez_Table *table,
                                            Kez_TableColumn *column)
{
    Kez_Tags_ClearTagsFromItem(ColumnTags(table), column);
}

extern "C" Kez_HashTable *kez_table_get_row_tag_table(Kez_Table *table)
{
    return Kez_Tags_GetTable(RowTags(table));
}

extern "C" Kez_HashTable *kez_table_get_column_tag_table(Kez_Table *table)
{
    return Kez_Tags_GetTable(ColumnTags(table));
}

extern "C" void kez_table_new_tags(Kez_Table *table)
{
    kez_table_release_tags(table);
    UseTags(table, NewTags());
}

extern "C" void kez_table_release_tags(Kez_Table *table)
{
    Kez_TableTags *tagsPtr = table->tags;
    if (tagsPtr == nullptr) {
        return;
    }
    table->tags = nullptr;
    table->rowTags = table->columnTags = nullptr;
    if (--tagsPtr->refCount > 0) {
        return;
    }
    Kez_Tags_Reset(&tagsPtr->rowTags);
    Kez_Tags_Reset(&tagsPtr->columnTags);
    Kez_DeleteHashTable(&tagsPtr->rowTags.table);
    Kez_DeleteHashTable(&tagsPtr->columnTags.table);
    Kez_Free(tagsPtr);
}

extern "C" int kez_table_tags_are_shared(Kez_Table *table)
{
    return table->tags != nullptr && table->tags->refCount > 1;
}

/* ---------------------------------------------------------------------- */
/* Row and column selectors and iterators.                                 */
/* ---------------------------------------------------------------------- */

namespace {

struct SetInfo {
    Kez_TableHeaderSet *setPtr;
    bool isRow;
};

inline SetInfo Rows(Kez_Table *table)
{
    return {&table->corePtr->rows, true};
}

inline SetInfo Columns(Kez_Table *table)
{
    return {&table->corePtr->columns, false};
}

Kez_TableHeader *GetHeader(Tcl_Interp *interp, Kez_Table *table, SetInfo info,
                           Tcl_Obj *objPtr, bool allowRange);

// Selects exactly one header by the text, quietly; NULL otherwise.
Kez_TableHeader *QuietHeader(Kez_Table *table, SetInfo info, const char *text,
                             size_t length)
{
    Tcl_Obj *objPtr = Tcl_NewStringObj(text, static_cast<int>(length));
    Tcl_IncrRefCount(objPtr);
    Kez_TableHeader *headerPtr = GetHeader(nullptr, table, info, objPtr, false);
    Tcl_DecrRefCount(objPtr);
    return headerPtr;
}

/*
 * Classifies a selector word.  The ends of a range are never ranges
 * themselves: a word of many '-' would otherwise nest one resolution per
 * '-' and exhaust the stack.
 */
int ClassifySpec(Kez_Table *table, SetInfo info, Tcl_Obj *objPtr,
                 const char **textPtr, bool allowRange)
{
    const char *string = Tcl_GetString(objPtr);
    *textPtr = string;
    if (string[0] == '@') {
        *textPtr = string + 1;
        return TABLE_SPEC_TAG;
    }
    long l;
    if (isdigit(static_cast<unsigned char>(string[0])) &&
        Kez_GetLongFromObj(nullptr, objPtr, &l) == TCL_OK) {
        return TABLE_SPEC_INDEX;
    }
    static constexpr struct {
        const char *prefix;
        int spec;
    } prefixes[] = {
        {"range:", TABLE_SPEC_RANGE},
        {"index:", TABLE_SPEC_INDEX},
        {"label:", TABLE_SPEC_LABEL},
        {"tag:", TABLE_SPEC_TAG},
    };
    for (const auto &p : prefixes) {
        size_t n = strlen(p.prefix);
        if (strncmp(string, p.prefix, n) == 0) {
            *textPtr = string + n;
            return p.spec;
        }
    }
    if (Kez_FindHashEntry(&info.setPtr->labelTable, string) != nullptr) {
        return TABLE_SPEC_LABEL;
    }
    const char *dash = allowRange ? strchr(string, '-') : nullptr;
    if (dash != nullptr &&
        QuietHeader(table, info, string, static_cast<size_t>(dash - string)) != nullptr &&
        QuietHeader(table, info, dash + 1, strlen(dash + 1)) != nullptr) {
        return TABLE_SPEC_RANGE;
    }
    return TABLE_SPEC_UNKNOWN;
}

int UnknownSpecError(Tcl_Interp *interp, Kez_Table *table, SetInfo info,
                     const char *text)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown %s specification \"%s\" in %s", info.setPtr->classPtr->name,
            text, table->name ? table->name : ""));
    }
    return TCL_ERROR;
}

// One end of a range: exactly one header, with the messages of get_row.
Kez_TableHeader *RangeEnd(Tcl_Interp *interp, Kez_Table *table, SetInfo info,
                          const char *text, size_t length)
{
    Tcl_Obj *objPtr = Tcl_NewStringObj(text, static_cast<int>(length));
    Tcl_IncrRefCount(objPtr);
    Kez_TableHeader *headerPtr = GetHeader(interp, table, info, objPtr, false);
    Tcl_DecrRefCount(objPtr);
    return headerPtr;
}

void IterateAll(Kez_Table *table, SetInfo info, Kez_TableIterator *iterPtr)
{
    memset(iterPtr, 0, sizeof(Kez_TableIterator));
    iterPtr->table = table;
    iterPtr->type = TABLE_ITERATOR_ALL;
    iterPtr->tagName = "all";
    iterPtr->start = 0;
    iterPtr->end = iterPtr->numEntries = info.setPtr->numUsed;
}

int Iterate(Tcl_Interp *interp, Kez_Table *table, SetInfo info, Tcl_Obj *objPtr,
            Kez_TableIterator *iterPtr, bool allowRange)
{
    const char *name = info.setPtr->classPtr->name;
    memset(iterPtr, 0, sizeof(Kez_TableIterator));
    iterPtr->table = table;
    const char *text;
    int spec = ClassifySpec(table, info, objPtr, &text, allowRange);
    iterPtr->tagName = text;
    const char *word = Tcl_GetString(objPtr);
    switch (spec) {
    case TABLE_SPEC_INDEX: {
        long index;
        int result = (text != word) ? Kez_GetLong(nullptr, text, &index)
                                    : Kez_GetLongFromObj(nullptr, objPtr, &index);
        if (result != TCL_OK) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "badly formed %s index \"%s\"", name, text));
            }
            return TCL_ERROR;
        }
        if (index < 0 || index >= info.setPtr->numUsed) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad %s index \"%s\"",
                                                       name, word));
            }
            return TCL_ERROR;
        }
        iterPtr->type = TABLE_ITERATOR_INDEX;
        iterPtr->start = index;
        iterPtr->end = index + 1;
        iterPtr->numEntries = 1;
        return TCL_OK;
    }
    case TABLE_SPEC_RANGE: {
        const char *dash = strchr(text, '-');
        if (dash == nullptr) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "bad range specification \"%s\"", text));
            }
            return TCL_ERROR;
        }
        Kez_TableHeader *firstPtr = RangeEnd(interp, table, info, text,
                                             static_cast<size_t>(dash - text));
        if (firstPtr == nullptr) {
            return TCL_ERROR;
        }
        Kez_TableHeader *lastPtr = RangeEnd(interp, table, info, dash + 1,
                                            strlen(dash + 1));
        if (lastPtr == nullptr) {
            return TCL_ERROR;
        }
        iterPtr->type = TABLE_ITERATOR_RANGE;
        iterPtr->start = firstPtr->index;
        iterPtr->end = lastPtr->index + 1;
        iterPtr->numEntries = iterPtr->end - iterPtr->start;
        return TCL_OK;
    }
    case TABLE_SPEC_LABEL: {
        Kez_HashTable *setPtr = LabelSet(info.setPtr, text);
        if (setPtr == nullptr) {
            return UnknownSpecError(interp, table, info, text);
        }
        iterPtr->type = TABLE_ITERATOR_LABEL;
        iterPtr->tablePtr = setPtr;
        iterPtr->numEntries = static_cast<long>(setPtr->numEntries);
        return TCL_OK;
    }
    case TABLE_SPEC_TAG: {
        if (strcmp(text, "all") == 0) {
            IterateAll(table, info, iterPtr);
            return TCL_OK;
        }
        if (strcmp(text, "end") == 0) {
            long used = info.setPtr->numUsed;
            iterPtr->type = TABLE_ITERATOR_INDEX;
            iterPtr->tagName = text;
            iterPtr->start = (used > 0) ? used - 1 : 0;
            iterPtr->end = used;
            iterPtr->numEntries = iterPtr->end - iterPtr->start;
            return TCL_OK;
        }
        Kez_Chain *chainPtr = Kez_Tags_GetItemList(
            info.isRow ? RowTags(table) : ColumnTags(table), text);
        if (chainPtr == nullptr && !info.isRow) {
            return UnknownSpecError(interp, table, info, text);
        }
        iterPtr->type = TABLE_ITERATOR_TAG;
        iterPtr->chain = chainPtr;
        iterPtr->numEntries = static_cast<long>(Kez_Chain_GetLength(chainPtr));
        return TCL_OK;
    }
    default:
        return UnknownSpecError(interp, table, info, text);
    }
}

Kez_TableHeader *NextHeader(SetInfo info, Kez_TableIterator *iterPtr)
{
    switch (iterPtr->type) {
    case TABLE_ITERATOR_INDEX:
    case TABLE_ITERATOR_RANGE:
    case TABLE_ITERATOR_ALL:
        if (iterPtr->next < iterPtr->end) {
            return HeaderByIndex(info.setPtr, iterPtr->next++);
        }
        return nullptr;
    case TABLE_ITERATOR_LABEL: {
        Kez_HashEntry *hPtr = Kez_NextHashEntry(&iterPtr->cursor);
        return (hPtr == nullptr) ? nullptr
                                 : reinterpret_cast<Kez_TableHeader *>(
                                       Kez_GetHashKey(iterPtr->tablePtr, hPtr));
    }
    default: {
        Kez_ChainLink *link = iterPtr->link;
        if (link == nullptr) {
            return nullptr;
        }
        iterPtr->link = Kez_Chain_NextLink(link);
        return static_cast<Kez_TableHeader *>(Kez_Chain_GetValue(link));
    }
    }
}

Kez_TableHeader *FirstHeader(SetInfo info, Kez_TableIterator *iterPtr)
{
    switch (iterPtr->type) {
    case TABLE_ITERATOR_INDEX:
    case TABLE_ITERATOR_RANGE:
    case TABLE_ITERATOR_ALL:
        iterPtr->next = iterPtr->start;
        return NextHeader(info, iterPtr);
    case TABLE_ITERATOR_LABEL: {
        if (iterPtr->tablePtr == nullptr) {
            return nullptr;
        }
        Kez_HashEntry *hPtr = Kez_FirstHashEntry(iterPtr->tablePtr, &iterPtr->cursor);
        return (hPtr == nullptr) ? nullptr
                                 : reinterpret_cast<Kez_TableHeader *>(
                                       Kez_GetHashKey(iterPtr->tablePtr, hPtr));
    }
    default:
        iterPtr->link = Kez_Chain_FirstLink(iterPtr->chain);
        return NextHeader(info, iterPtr);
    }
}

long SelectionCount(const Kez_TableIterator *iterPtr)
{
    switch (iterPtr->type) {
    case TABLE_ITERATOR_INDEX:
    case TABLE_ITERATOR_RANGE:
    case TABLE_ITERATOR_ALL:
        return iterPtr->end - iterPtr->start;
    default:
        return iterPtr->numEntries;
    }
}

Kez_TableHeader *GetHeader(Tcl_Interp *interp, Kez_Table *table, SetInfo info,
                           Tcl_Obj *objPtr, bool allowRange)
{
    Kez_TableIterator iter;
    if (Iterate(interp, table, info, objPtr, &iter, allowRange) != TCL_OK) {
        return nullptr;
    }
    long count = SelectionCount(&iter);
    const char *name = info.setPtr->classPtr->name;
    if (count <= 0) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("no %ss specified by \"%s\"",
                                                   name, Tcl_GetString(objPtr)));
        }
        return nullptr;
    }
    if (count > 1) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "multiple %ss specified by \"%s\"", name, iter.tagName));
        }
        return nullptr;
    }
    return FirstHeader(info, &iter);
}

int ListHeaders(Tcl_Interp *interp, Kez_Table *table, SetInfo info, int objc,
                Tcl_Obj *const *objv, Kez_Chain *chainPtr)
{
    Kez_HashTable seen;
    Kez_InitHashTable(&seen, KEZ_ONE_WORD_KEYS);
    int isNew;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        Kez_CreateHashEntry(&seen, Kez_Chain_GetValue(link), &isNew);
    }
    int result = TCL_OK;
    for (int i = 0; i < objc; i++) {
        Kez_TableIterator iter;
        if (Iterate(interp, table, info, objv[i], &iter, true) != TCL_OK) {
            result = TCL_ERROR;
            break;
        }
        for (Kez_TableHeader *headerPtr = FirstHeader(info, &iter);
             headerPtr != nullptr; headerPtr = NextHeader(info, &iter)) {
            Kez_CreateHashEntry(&seen, headerPtr, &isNew);
            if (isNew) {
                Kez_Chain_Append(chainPtr, headerPtr);
            }
        }
    }
    Kez_DeleteHashTable(&seen);
    return result;
}

int IterateObjv(Tcl_Interp *interp, Kez_Table *table, SetInfo info, int objc,
                Tcl_Obj *const *objv, Kez_TableIterator *iterPtr)
{
    Kez_Chain *chainPtr = Kez_Chain_Create();
    if (ListHeaders(interp, table, info, objc, objv, chainPtr) != TCL_OK) {
        Kez_Chain_Destroy(chainPtr);
        return TCL_ERROR;
    }
    memset(iterPtr, 0, sizeof(Kez_TableIterator));
    iterPtr->table = table;
    iterPtr->type = TABLE_ITERATOR_CHAIN;
    iterPtr->tagName = "";
    iterPtr->chain = chainPtr;
    iterPtr->numEntries = static_cast<long>(Kez_Chain_GetLength(chainPtr));
    return TCL_OK;
}

} // namespace

extern "C" int kez_table_row_spec(Kez_Table *table, Tcl_Obj *objPtr,
                                  const char **textPtr)
{
    return ClassifySpec(table, Rows(table), objPtr, textPtr, true);
}

extern "C" int kez_table_column_spec(Kez_Table *table, Tcl_Obj *objPtr,
                                     const char **textPtr)
{
    return ClassifySpec(table, Columns(table), objPtr, textPtr, true);
}

extern "C" int kez_table_iterate_rows(Tcl_Interp *interp, Kez_Table *table,
                                      Tcl_Obj *objPtr, Kez_TableIterator *iterPtr)
{
    return Iterate(interp, table, Rows(table), objPtr, iterPtr, true);
}

extern "C" int kez_table_iterate_columns(Tcl_Interp *interp, Kez_Table *table,
                                         Tcl_Obj *objPtr,
                                         Kez_TableIterator *iterPtr)
{
    return Iterate(interp, table, Columns(table), objPtr, iterPtr, true);
}

extern "C" void kez_table_iterate_all_rows(Kez_Table *table,
                                           Kez_TableIterator *iterPtr)
{
    IterateAll(table, Rows(table), iterPtr);
}

extern "C" void kez_table_iterate_all_columns(Kez_Table *table,
                                              Kez_TableIterator *iterPtr)
{
    IterateAll(table, Columns(table), iterPtr);
}

extern "C" int kez_table_iterate_rows_objv(Tcl_Interp *interp, Kez_Table *table,
                                           int objc, Tcl_Obj *const *objv,
                                           Kez_TableIterator *iterPtr)
{
    return IterateObjv(interp, table, Rows(table), objc, objv, iterPtr);
}

extern "C" int kez_table_iterate_columns_objv(Tcl_Interp *interp,
                                              Kez_Table *table, int objc,
                                              Tcl_Obj *const *objv,
                                              Kez_TableIterator *iterPtr)
{
    return IterateObjv(interp, table, Columns(table), objc, objv, iterPtr);
}

extern "C" int kez_table_list_rows(Tcl_Interp *interp, Kez_Table *table, int objc,
                                   Tcl_Obj *const *objv, Kez_Chain *chainPtr)
{
    return ListHeaders(interp, table, Rows(table), objc, objv, chainPtr);
}

extern "C" int kez_table_list_columns(Tcl_Interp *interp, Kez_Table *table,
                                      int objc, Tcl_Obj *const *objv,
                                      Kez_Chain *chainPtr)
{
    return ListHeaders(interp, table, Columns(table), objc, objv, chainPtr);
}

extern "C" void kez_table_free_iterator_objv(Kez_TableIterator *iterPtr)
{
    if (iterPtr->type == TABLE_ITERATOR_CHAIN && iterPtr->chain != nullptr) {
        Kez_Chain_Destroy(iterPtr->chain);
        iterPtr->chain = nullptr;
        iterPtr->link = nullptr;
    }
}

extern "C" Kez_TableRow *kez_table_first_tagged_row(Kez_TableIterator *iterPtr)
{
    return FirstHeader(Rows(iterPtr->table), iterPtr);
}

extern "C" Kez_TableRow *kez_table_next_tagged_row(Kez_TableIterator *iterPtr)
{
    return NextHeader(Rows(iterPtr->table), iterPtr);
}

extern "C" Kez_TableColumn *kez_table_first_tagged_column(
    Kez_TableIterator *iterPtr)
{
    return FirstHeader(Columns(iterPtr->table), iterPtr);
}

extern "C" Kez_TableColumn *kez_table_next_tagged_column(
    Kez_TableIterator *iterPtr)
{
    return NextHeader(Columns(iterPtr->table), iterPtr);
}

extern "C" Kez_TableRow *kez_table_get_row(Tcl_Interp *interp, Kez_Table *table,
                                           Tcl_Obj *objPtr)
{
    return GetHeader(interp, table, Rows(table), objPtr, true);
}

extern "C" Kez_TableColumn *kez_table_get_column(Tcl_Interp *interp,
                                                 Kez_Table *table,
                                                 Tcl_Obj *objPtr)
{
    return GetHeader(interp, table, Columns(table), objPtr, true);
}

/* ---------------------------------------------------------------------- */
/* Sorting.                                                                */
/* ---------------------------------------------------------------------- */

namespace {

// The one sort context of the process: sorting is not reentrant.
struct SortData {
    Kez_Table *table;
    Kez_TableSortKey *keys;
    Kez_HashTable freqTable;    /* Cell text -> number of cells holding it. */
    bool freqTableInit;
    long numKeys;
    unsigned int flags;
} sortData;

inline Kez_TableValue *SortCell(Kez_TableRow *rowPtr, Kez_TableColumn *colPtr)
{
    Kez_TableValue *valuePtr = PeekCell(sortData.table, rowPtr, colPtr);
    return (valuePtr == nullptr || valuePtr->string == nullptr) ? nullptr
                                                                : valuePtr;
}

// A value sorts before an empty cell.  Returns 2 when both hold values.
inline int CompareEmpty(const Kez_TableValue *a, const Kez_TableValue *b)
{
    if (a == nullptr) {
        return (b == nullptr) ? 0 : 1;
    }
    return (b == nullptr) ? -1 : 2;
}

inline int Sign(int r)
{
    return (r > 0) - (r < 0);
}

// A total order: NaN equals NaN and sorts after every number.
inline int CompareDoubleValues(double x, double y)
{
    bool xNaN = std::isnan(x), yNaN = std::isnan(y);
    if (xNaN || yNaN) {
        return xNaN - yNaN;
    }
    return (x > y) - (x < y);
}

int CompareDoubles(Kez_Table *, Kez_TableColumn *colPtr, Kez_TableRow *row1,
                   Kez_TableRow *row2)
{
    Kez_TableValue *a = SortCell(row1, colPtr), *b = SortCell(row2, colPtr);
    int r = CompareEmpty(a, b);
    if (r != 2) {
        return r;
    }
    return CompareDoubleValues(a->datum.d, b->datum.d);
}

int CompareIntegers(Kez_Table *, Kez_TableColumn *colPtr, Kez_TableRow *row1,
                    Kez_TableRow *row2)
{
    Kez_TableValue *a = SortCell(row1, colPtr), *b = SortCell(row2, colPtr);
    int r = CompareEmpty(a, b);
    if (r != 2) {
        return r;
    }
    return (a->datum.l > b->datum.l) - (a->datum.l < b->datum.l);
}

int CompareDictionaryStrings(Kez_Table *, Kez_TableColumn *colPtr,
                             Kez_TableRow *row1, Kez_TableRow *row2)
{
    Kez_TableValue *a = SortCell(row1, colPtr), *b = SortCell(row2, colPtr);
    int r = CompareEmpty(a, b);
    if (r != 2) {
        return r;
    }
    return Sign(Kez_DictionaryCompare(TextOf(a), TextOf(b)));
}

int CompareAsciiStrings(Kez_Table *, Kez_TableColumn *colPtr, Kez_TableRow *row1,
                        Kez_TableRow *row2)
{
    Kez_TableValue *a = SortCell(row1, colPtr), *b = SortCell(row2, colPtr);
    int r = CompareEmpty(a, b);
    if (r != 2) {
        return r;
    }
    return Sign(strcmp(TextOf(a), TextOf(b)));
}

int CompareAsciiStringsIgnoreCase(Kez_Table *, Kez_TableColumn *colPtr,
                                  Kez_TableRow *row1, Kez_TableRow *row2)
{
    Kez_TableValue *a = SortCell(row1, colPtr), *b = SortCell(row2, colPtr);
    int r = CompareEmpty(a, b);
    if (r != 2) {
        return r;
    }
    return Sign(strcasecmp(TextOf(a), TextOf(b)));
}

long Frequency(const Kez_TableValue *valuePtr)
{
    if (!sortData.freqTableInit) {
        return 0;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&sortData.freqTable, TextOf(valuePtr));
    return (hPtr == nullptr) ? 0
                             : reinterpret_cast<intptr_t>(Kez_GetHashValue(hPtr));
}

// Rarer texts first.  Texts missing from the count (columns of later sort
// keys) count as 0.
int CompareFrequencyRows(Kez_Table *, Kez_TableColumn *colPtr, Kez_TableRow *row1,
                         Kez_TableRow *row2)
{
    Kez_TableValue *a = SortCell(row1, colPtr), *b = SortCell(row2, colPtr);
    int r = CompareEmpty(a, b);
    if (r != 2) {
        return r;
    }
    long fa = Frequency(a), fb = Frequency(b);
    return (fa > fb) - (fa < fb);
}

// Ties of every key go by current position, so the order is total and the
// sort stable with respect to the current order.
int CompareRows(Kez_TableRow *row1, Kez_TableRow *row2)
{
    bool decreasing = (sortData.flags & TABLE_SORT_DECREASING) != 0;
    for (long i = 0; i < sortData.numKeys; i++) {
        Kez_TableSortKey *keyPtr = sortData.keys + i;
        int r = (*keyPtr->cmpProc)(keyPtr->table, keyPtr->column, row1, row2);
        if (r != 0) {
            return decreasing ? -Sign(r) : Sign(r);
        }
    }
    int r = (row1->index > row2->index) - (row1->index < row2->index);
    return decreasing ? -r : r;
}

void FreeFrequencyTable()
{
    if (sortData.freqTableInit) {
        Kez_DeleteHashTable(&sortData.freqTable);
        sortData.freqTableInit = false;
    }
}

/*
 * Numeric sorts (every key a double, time, long or boolean column compared
 * by type) sort records of order-preserving 64-bit codes instead of
 * chasing each row's cells at every comparison.  The codes give exactly
 * the order of CompareRows: -0 equals 0, NaN equals NaN after every
 * number, an empty cell after every value, ties by position.
 */
constexpr long MAX_CODED_KEYS = 4;

template <long K>
struct CodedRow {
    uint64_t code[K];
    Kez_TableRow *row;
    long index;
    unsigned int empty;     // Bit i: the cell of key i is empty.
};

inline uint64_t CodeOfDouble(double x)
{
    if (std::isnan(x)) {
        return UINT64_MAX;
    }
    if (x == 0.0) {
        x = 0.0;
    }
    uint64_t bits;
    memcpy(&bits, &x, sizeof(bits));
    return (bits >> 63) ? ~bits : (bits | (uint64_t(1) << 63));
}

template <long K>
int CompareCoded(const CodedRow<K> &a, const CodedRow<K> &b)
{
    for (long i = 0; i < K; i++) {
        unsigned int ea = (a.empty >> i) & 1, eb = (b.empty >> i) & 1;
        if (ea != eb) {
            return ea ? 1 : -1;
        }
        if (!ea && a.code[i] != b.code[i]) {
            return (a.code[i] < b.code[i]) ? -1 : 1;
        }
    }
    return (a.index > b.index) - (a.index < b.index);
}

// False (nothing done) when the codes cannot be had: the rows are then
// sorted by comparing their cells, which needs no buffer of its own.
template <long K>
bool SortCoded(Kez_TableRow **rows, long numRows)
{
    if (!kezmem::Fits(static_cast<uint64_t>(numRows), sizeof(CodedRow<K>))) {
        return false;
    }
    auto *coded = static_cast<CodedRow<K> *>(
        malloc(static_cast<size_t>(std::max(numRows, 1L)) * sizeof(CodedRow<K>)));
    if (coded == nullptr) {
        return false;
    }
    Kez_TableColumn *cols[K];
    for (long i = 0; i < K; i++) {
        cols[i] = sortData.keys[i].column;
    }
    for (long r = 0; r < numRows; r++) {
        PrefetchRowCells(sortData.table->corePtr, rows, r, numRows, cols, K);
        CodedRow<K> &c = coded[r];
        c.row = rows[r];
        c.index = rows[r]->index;
        c.empty = 0;
        for (long i = 0; i < K; i++) {
            Kez_TableSortKey *keyPtr = sortData.keys + i;
            Kez_TableValue *valuePtr = SortCell(rows[r], keyPtr->column);
            if (valuePtr == nullptr) {
                c.empty |= 1u << i;
                c.code[i] = 0;
            } else if (keyPtr->cmpProc == CompareDoubles) {
                c.code[i] = CodeOfDouble(valuePtr->datum.d);
            } else {
                c.code[i] = static_cast<uint64_t>(valuePtr->datum.l) ^ (uint64_t(1) << 63);
            }
        }
    }
    if (sortData.flags & TABLE_SORT_DECREASING) {
        std::sort(coded, coded + numRows, [](const CodedRow<K> &a, const CodedRow<K> &b) {
            return CompareCoded(a, b) > 0;
        });
    } else {
        std::sort(coded, coded + numRows, [](const CodedRow<K> &a, const CodedRow<K> &b) {
            return CompareCoded(a, b) < 0;
        });
    }
    for (long r = 0; r < numRows; r++) {
        rows[r] = coded[r].row;
    }
    free(coded);
    return true;
}

bool IsCodedSort()
{
    if (sortData.numKeys < 1 || sortData.numKeys > MAX_CODED_KEYS) {
        return false;
    }
    for (long i = 0; i < sortData.numKeys; i++) {
        Kez_TableRowCompareProc *proc = sortData.keys[i].cmpProc;
        if (proc != CompareDoubles && proc != CompareIntegers) {
            return false;
        }
    }
    return true;
}

bool SortCodedRows(Kez_TableRow **rows, long numRows)
{
    switch (sortData.numKeys) {
    case 1:
        return SortCoded<1>(rows, numRows);
    case 2:
        return SortCoded<2>(rows, numRows);
    case 3:
        return SortCoded<3>(rows, numRows);
    default:
        return SortCoded<4>(rows, numRows);
    }
}

// The merge sort's buffer is asked for without aborting, and without it
// the sort runs in place.
void SortRowArray(Kez_TableRow **rows, long numRows)
{
    if (IsCodedSort() && SortCodedRows(rows, numRows)) {
        return;
    }
    std::stable_sort(rows, rows + numRows, [](Kez_TableRow *a, Kez_TableRow *b) {
        return CompareRows(a, b) < 0;
    });
}

} // namespace

extern "C" Kez_TableRowCompareProc *kez_table_get_compare_proc(
    Kez_Table *, Kez_TableColumn *column, unsigned int flags)
{
    switch (flags & TABLE_SORT_TYPE_MASK) {
    case TABLE_SORT_FREQUENCY:
        return CompareFrequencyRows;
    case TABLE_SORT_DICTIONARY:
        return CompareDictionaryStrings;
    case TABLE_SORT_ASCII:
        return (flags & TABLE_SORT_IGNORECASE) ? CompareAsciiStringsIgnoreCase
                                               : CompareAsciiStrings;
    default:
        break;
    }
    switch (column->type) {
    case TABLE_COLUMN_TYPE_DOUBLE:
    case TABLE_COLUMN_TYPE_TIME:
        return CompareDoubles;
    case TABLE_COLUMN_TYPE_LONG:
    case TABLE_COLUMN_TYPE_BOOLEAN:
        return CompareIntegers;
    default:
        return CompareDictionaryStrings;
    }
}

extern "C" void kez_table_sort_init(Kez_Table *table, Kez_TableSortKey *sortKeys,
                                    long numKeys, unsigned int flags)
{
    FreeFrequencyTable();
    sortData.table = table;
    sortData.keys = sortKeys;
    sortData.numKeys = numKeys;
    sortData.flags = flags;
    Kez_InitHashTable(&sortData.freqTable, KEZ_STRING_KEYS);
    sortData.freqTableInit = true;
    for (long i = 0; i < numKeys; i++) {
        sortKeys[i].table = table;
        sortKeys[i].cmpProc = kez_table_get_compare_proc(table, sortKeys[i].column,
                                                         flags);
    }
    if ((flags & TABLE_SORT_TYPE_MASK) == TABLE_SORT_FREQUENCY && numKeys > 0) {
        Kez_TableHeaderSet *rowsPtr = &table->corePtr->rows;
        for (long i = 0; i < rowsPtr->numUsed; i++) {
            Kez_TableValue *valuePtr = SortCell(rowsPtr->map[i], sortKeys[0].column);
            if (valuePtr == nullptr) {
                continue;
            }
            int isNew;
            Kez_HashEntry *hPtr = Kez_CreateHashEntry(&sortData.freqTable,
                                                      TextOf(valuePtr), &isNew);
            intptr_t count = reinterpret_cast<intptr_t>(Kez_GetHashValue(hPtr));
            Kez_SetHashValue(hPtr, reinterpret_cast<ClientData>(count + 1));
        }
    }
}

// Returns a new map of every row in sorted order (room for the allocated
// count, as kez_table_set_row_map takes it), or NULL when out of memory.
extern "C" Kez_TableRow **kez_table_sort_rows(Kez_Table *table)
{
    Kez_TableObject *corePtr = table->corePtr;
    Kez_TableHeaderSet *rowsPtr = &corePtr->rows;
    if (!FitsBesideCells(corePtr, static_cast<unsigned __int128>(rowsPtr->numAllocated) *
                                      sizeof(Kez_TableRow *))) {
        return nullptr;
    }
    auto *map = static_cast<Kez_TableRow **>(Kez_Calloc(
        static_cast<size_t>(std::max(rowsPtr->numAllocated, 1L)),
        sizeof(Kez_TableRow *)));
    if (map == nullptr) {
        return nullptr;
    }
    if (rowsPtr->numUsed > 0) {
        memcpy(map, rowsPtr->map,
               static_cast<size_t>(rowsPtr->numUsed) * sizeof(Kez_TableRow *));
    }
    SortRowArray(map, rowsPtr->numUsed);
    return map;
}

extern "C" void kez_table_sort_rows_subset(Kez_Table *, long numRows,
                                           Kez_TableRow **rows)
{
    SortRowArray(rows, numRows);
}

extern "C" void kez_table_sort_finish(void)
{
    FreeFrequencyTable();
}

/* ---------------------------------------------------------------------- */
/* Keys and limits.                                                        */
/* ---------------------------------------------------------------------- */

// The index of a single numeric key column: open addressing with linear
// probing over the values' bits (a long itself, a double's bit pattern, so
// that values are told apart exactly as the hash tables' word keys do).
// One probe of a slot array stays within a cache line or two where the
// chained tables walk entries scattered over the heap.
struct TableFlatKeys {
    struct Slot {
        uint64_t bits;
        Kez_TableRow *row;      // NULL: the slot is free.
    };
    Slot *slots;
    uint64_t mask;
    int shift;                  // 64 - log2(number of slots).
};

namespace {

constexpr uint64_t FLAT_KEYS_MULTIPLIER = 0x9e3779b97f4a7c13ULL;

inline uint64_t FlatKeySlot(const TableFlatKeys *flatPtr, uint64_t bits)
{
    return (bits * FLAT_KEYS_MULTIPLIER) >> flatPtr->shift;
}

void FreeFlatKeys(Kez_Table *table)
{
    if (table->flatKeys != nullptr) {
        Kez_Free(table->flatKeys->slots);
        Kez_Free(table->flatKeys);
        table->flatKeys = nullptr;
    }
}

Kez_TableRow *FindFlatKey(const TableFlatKeys *flatPtr, uint64_t bits)
{
    for (uint64_t i = FlatKeySlot(flatPtr, bits);; i = (i + 1) & flatPtr->mask) {
        const TableFlatKeys::Slot &slot = flatPtr->slots[i];
        if (slot.row == nullptr || slot.bits == bits) {
            return slot.row;
        }
    }
}

// Drops the value tables, key parts and master table; keeps the columns.
void DropKeyTables(Kez_Table *table)
{
    FreeFlatKeys(table);
    if (table->keyTables != nullptr) {
        for (long i = 0; i < table->numKeys; i++) {
            if (table->keyTables[i] != nullptr) {
                Kez_DeleteHashTable(table->keyTables[i]);
                Kez_Free(table->keyTables[i]);
            }
        }
        Kez_Free(table->keyTables);
        table->keyTables = nullptr;
    }
    Kez_Free(table->masterKey);
    table->masterKey = nullptr;
    if (table->masterKeyTableInit) {
        Kez_DeleteHashTable(&table->masterKeyTable);
        table->masterKeyTableInit = 0;
    }
}

// Clears the key mark of the column unless another client keys on it.
void RefreshKeyMark(Kez_TableObject *corePtr, Kez_TableColumn *colPtr,
                    Kez_Table *except)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->clients);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_Table *>(Kez_Chain_GetValue(link));
        if (clientPtr == except) {
            continue;
        }
        for (long i = 0; i < clientPtr->numKeys; i++) {
            if (clientPtr->primaryKeys[i] == colPtr) {
                return;
            }
        }
    }
    colPtr->flags &= ~TABLE_COLUMN_PRIMARY_KEY;
}

void ClearKeyColumns(Kez_Table *table)
{
    Kez_TableColumn **keys = table->primaryKeys;
    long numKeys = table->numKeys;
    table->primaryKeys = nullptr;
    table->numKeys = 0;
    if (table->corePtr != nullptr) {
        for (long i = 0; i < numKeys; i++) {
            RefreshKeyMark(table->corePtr, keys[i], table);
        }
    }
    Kez_Free(keys);
}

int KeyType(Kez_TableColumn *colPtr)
{
    switch (colPtr->type) {
    case TABLE_COLUMN_TYPE_DOUBLE:
    case TABLE_COLUMN_TYPE_TIME:
        return static_cast<int>(sizeof(double) / sizeof(uint32_t));
    case TABLE_COLUMN_TYPE_LONG:
    case TABLE_COLUMN_TYPE_BOOLEAN:
        return KEZ_ONE_WORD_KEYS;
    default:
        return KEZ_STRING_KEYS;
    }
}

// The hash key of a datum or text in a value table of the column's type.
const char *KeyOf(Kez_TableColumn *colPtr, const Kez_TableValue *valuePtr)
{
    switch (KeyType(colPtr)) {
    case KEZ_ONE_WORD_KEYS:
        return reinterpret_cast<const char *>(valuePtr->datum.l);
    case KEZ_STRING_KEYS:
        return TextOf(valuePtr);
    default:
        return reinterpret_cast<const char *>(&valuePtr->datum.d);
    }
}

// The bits a flat index keeps of a datum of the column's (numeric) type.
inline uint64_t FlatKeyBits(Kez_TableColumn *colPtr, const Kez_TableValue *valuePtr)
{
    if (KeyType(colPtr) == KEZ_ONE_WORD_KEYS) {
        return static_cast<uint64_t>(valuePtr->datum.l);
    }
    uint64_t bits;
    memcpy(&bits, &valuePtr->datum.d, sizeof(bits));
    return bits;
}

void ReportDuplicateKeys(Tcl_Interp *interp, Kez_TableRow *earlier, Kez_TableRow *rowPtr)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "primary keys are not unique:rows \"%s\" and \"%s\" have the "
            "same keys.", earlier->label ? earlier->label : "",
            rowPtr->label ? rowPtr->label : ""));
    }
}

// BuildKeys for one numeric key column.  Rows are taken in position order
// and the first row holding a value represents it, as in the hash tables.
// The cells of rows sorted or moved lie in no order of memory, and the
// slots are random by design: the walk fetches a row's header, its cell
// and then its slot a stride apart before they are needed.
int BuildFlatKeys(Tcl_Interp *interp, Kez_Table *table)
{
    Kez_TableColumn *colPtr = table->primaryKeys[0];
    Kez_TableHeaderSet *rowsPtr = &table->corePtr->rows;
    const long numRows = rowsPtr->numUsed;
    uint64_t numSlots = 16;
    while (numSlots * 7 < static_cast<uint64_t>(numRows) * 10) {
        numSlots <<= 1;         // At most 70% full.
    }
    auto *flatPtr = static_cast<TableFlatKeys *>(Kez_Calloc(1, sizeof(TableFlatKeys)));
    // Key tables grow with the rows, like the cells: at 10^8 rows a key
    // column's tables are gigabytes.
    auto *slots = !FitsBesideCells(table->corePtr,
                                   static_cast<unsigned __int128>(numSlots) *
                                       sizeof(TableFlatKeys::Slot))
                      ? nullptr
                      : static_cast<TableFlatKeys::Slot *>(Kez_Calloc(
                            static_cast<size_t>(numSlots), sizeof(TableFlatKeys::Slot)));
    if (flatPtr == nullptr || slots == nullptr) {
        Kez_Free(flatPtr);
        Kez_Free(slots);
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocated keytables for 1 keys.", -1));
        }
        table->flags |= TABLE_KEYS_DIRTY;
        return TCL_ERROR;
    }
    flatPtr->slots = slots;
    flatPtr->mask = numSlots - 1;
    flatPtr->shift = 64 - __builtin_ctzll(numSlots);
    table->flatKeys = flatPtr;
    Kez_TableValue *vector = table->corePtr->data[colPtr->offset];
    if (vector == nullptr) {
        table->flags &= ~TABLE_KEYS_UNIQUE;
        return TCL_OK;          // No cell of the column is set: no keys.
    }
    Kez_TableRow **map = rowsPtr->map;
    constexpr long D = PREFETCH_STRIDE;
    struct Pending {
        uint64_t bits;
        Kez_TableRow *row;      // NULL: an empty cell, no key.
    } ring[D];
    auto load = [&](long r) {
        if (r + 2 * D < numRows) {
            __builtin_prefetch(map[r + 2 * D]);
        }
        if (r + D < numRows) {
            __builtin_prefetch(vector + map[r + D]->offset);
        }
        Pending &p = ring[r % D];
        Kez_TableRow *rowPtr = map[r];
        const Kez_TableValue *valuePtr = vector + rowPtr->offset;
        if (valuePtr->string == nullptr) {
            p.row = nullptr;
            return;
        }
        p.row = rowPtr;
        p.bits = FlatKeyBits(colPtr, valuePtr);
        __builtin_prefetch(&slots[FlatKeySlot(flatPtr, p.bits)], 1);
    };
    for (long r = 0; r < std::min(D, numRows); r++) {
        load(r);
    }
    for (long r = 0; r < numRows; r++) {
        Pending p = ring[r % D];
        if (r + D < numRows) {
            load(r + D);
        }
        if (p.row == nullptr) {
            continue;
        }
        for (uint64_t i = FlatKeySlot(flatPtr, p.bits);; i = (i + 1) & flatPtr->mask) {
            TableFlatKeys::Slot &slot = slots[i];
            if (slot.row == nullptr) {
                slot.bits = p.bits;
                slot.row = p.row;
                break;
            }
            if (slot.bits == p.bits) {
                if (table->flags & TABLE_KEYS_UNIQUE) {
                    ReportDuplicateKeys(interp, slot.row, p.row);
                    kez_table_unset_keys(table);
                    return TCL_ERROR;
                }
                break;
            }
        }
    }
    table->flags &= ~TABLE_KEYS_UNIQUE;
    return TCL_OK;
}

int BuildKeys(Tcl_Interp *interp, Kez_Table *table)
{
    DropKeyTables(table);
    table->flags &= ~TABLE_KEYS_DIRTY;
    long numKeys = table->numKeys;
    if (numKeys == 1 && KeyType(table->primaryKeys[0]) != KEZ_STRING_KEYS) {
        return BuildFlatKeys(interp, table);
    }
    // An entry and a bucket per row and key column (string keys hold a
    // copy of short texts), and one more per row in the master table.
    constexpr uint64_t ENTRY_BYTES = sizeof(Kez_HashEntry) + sizeof(Kez_HashEntry *) + 16;
    unsigned __int128 keyBytes = static_cast<unsigned __int128>(table->corePtr->rows.numUsed) *
                                 ENTRY_BYTES * static_cast<uint64_t>(numKeys + (numKeys > 1));
    if (FitsBesideCells(table->corePtr, keyBytes)) {
        table->keyTables = static_cast<Kez_HashTable **>(
            Kez_Calloc(static_cast<size_t>(numKeys), sizeof(Kez_HashTable *)));
        table->masterKey = static_cast<Kez_TableRow **>(
            Kez_Calloc(static_cast<size_t>(numKeys), sizeof(Kez_TableRow *)));
    }
    if (table->keyTables == nullptr || table->masterKey == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't allocated keytables for %ld keys.", numKeys));
        }
        DropKeyTables(table);
        table->flags |= TABLE_KEYS_DIRTY;
        return TCL_ERROR;
    }
    for (long i = 0; i < numKeys; i++) {
        table->keyTables[i] = static_cast<Kez_HashTable *>(
            Kez_AssertMalloc(sizeof(Kez_HashTable)));
        Kez_InitHashTableWithPool(table->keyTables[i], KeyType(table->primaryKeys[i]));
    }
    // With one key column the representative of a value is the row itself:
    // the master table would only repeat the value table.
    bool single = (numKeys == 1);
    if (!single) {
        Kez_InitHashTableWithPool(&table->masterKeyTable,
                                  numKeys * static_cast<long>(sizeof(void *) / sizeof(uint32_t)));
        table->masterKeyTableInit = 1;
    }
    Kez_TableHeaderSet *rowsPtr = &table->corePtr->rows;
    for (long r = 0; r < rowsPtr->numUsed; r++) {
        PrefetchRowCells(table->corePtr, rowsPtr->map, r, rowsPtr->numUsed,
                         table->primaryKeys, numKeys);
        Kez_TableRow *rowPtr = rowsPtr->map[r];
        long i;
        for (i = 0; i < numKeys; i++) {
            Kez_TableColumn *colPtr = table->primaryKeys[i];
            Kez_TableValue *valuePtr = PeekCell(table, rowPtr, colPtr);
            if (valuePtr == nullptr || valuePtr->string == nullptr) {
                break;
            }
            int isNew;
            Kez_HashEntry *hPtr = Kez_CreateHashEntry(table->keyTables[i],
                                                      KeyOf(colPtr, valuePtr), &isNew);
            if (isNew) {
                Kez_SetHashValue(hPtr, rowPtr);
            } else if (single) {
                break;  // A duplicate of the single key: checked below.
            }
            table->masterKey[i] = static_cast<Kez_TableRow *>(Kez_GetHashValue(hPtr));
            if (single) {
                i++;
            }
        }
        if (single) {
            if (i == 0 && table->primaryKeys[0] != nullptr) {
                Kez_TableValue *valuePtr = PeekCell(table, rowPtr, table->primaryKeys[0]);
                if (valuePtr != nullptr && valuePtr->string != nullptr &&
                    (table->flags & TABLE_KEYS_UNIQUE)) {
                    Kez_HashEntry *hPtr = Kez_FindHashEntry(
                        table->keyTables[0], KeyOf(table->primaryKeys[0], valuePtr));
                    ReportDuplicateKeys(interp, static_cast<Kez_TableRow *>(Kez_GetHashValue(hPtr)), rowPtr);
                    kez_table_unset_keys(table);
                    return TCL_ERROR;
                }
            }
            continue;
        }
        if (i < numKeys) {
            continue;   // An empty key cell: the row has no key.
        }
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(&table->masterKeyTable,
                                                  table->masterKey, &isNew);
        if (isNew) {
            Kez_SetHashValue(hPtr, rowPtr);
        } else if (table->flags & TABLE_KEYS_UNIQUE) {
            ReportDuplicateKeys(interp, static_cast<Kez_TableRow *>(Kez_GetHashValue(hPtr)), rowPtr);
            kez_table_unset_keys(table);
            return TCL_ERROR;
        }
    }
    table->flags &= ~TABLE_KEYS_UNIQUE;
    return TCL_OK;
}

} // namespace

// Makes COLUMNS (a Kez_Malloc'ed array, taken over) the client's keys.
extern "C" int kez_table_set_keys(Kez_Table *table, long numKeys,
                                  Kez_TableColumn **columns, int unique)
{
    if (numKeys == table->numKeys) {
        if (numKeys < 1 ||
            std::equal(columns, columns + numKeys, table->primaryKeys)) {
            return TCL_OK;
        }
        fprintf(stderr, "different keys\n");
    }
    DropKeyTables(table);
    if (table->numKeys > 0) {
        ClearKeyColumns(table);
    }
    if (numKeys < 1) {
        return TCL_OK;
    }
    table->primaryKeys = columns;
    table->numKeys = numKeys;
    for (long i = 0; i < numKeys; i++) {
        columns[i]->flags |= TABLE_COLUMN_PRIMARY_KEY;
    }
    table->flags |= TABLE_KEYS_DIRTY;
    if (unique) {
        table->flags |= TABLE_KEYS_UNIQUE;
    }
    return TCL_OK;
}

extern "C" long kez_table_get_keys(Kez_Table *table, Kez_TableColumn ***keysPtr)
{
    *keysPtr = table->primaryKeys;
    return table->numKeys;
}

extern "C" void kez_table_unset_keys(Kez_Table *table)
{
    DropKeyTables(table);
    ClearKeyColumns(table);
    table->flags &= ~(TABLE_KEYS_DIRTY | TABLE_KEYS_UNIQUE);
}

// Finds the row whose key columns hold the values; no such row is TCL_OK
// with *ROWPTR NULL.
extern "C" int kez_table_key_lookup(Tcl_Interp *interp, Kez_Table *table, int objc,
                                    Tcl_Obj *const *objv, Kez_TableRow **rowPtr)
{
    *rowPtr = nullptr;
    if (table->numKeys == 0) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("no primary keys designated", -1));
        }
        return TCL_ERROR;
    }
    if (objc != table->numKeys) {
        if (interp != nullptr) {
            Tcl_Obj *msg = Tcl_ObjPrintf(
                "wrong # of values: should be %ld value(s) of ", table->numKeys);
            for (long i = 0; i < table->numKeys; i++) {
                const char *label = table->primaryKeys[i]->label;
                Tcl_AppendStringsToObj(msg, label ? label : "", " ", (char *)nullptr);
            }
            Tcl_SetObjResult(interp, msg);
        }
        return TCL_ERROR;
    }
    if ((table->flags & TABLE_KEYS_DIRTY) && BuildKeys(interp, table) != TCL_OK) {
        return TCL_ERROR;
    }
    for (long i = 0; i < table->numKeys; i++) {
        Kez_TableColumn *colPtr = table->primaryKeys[i];
        Kez_TableValue value;
        memset(&value, 0, sizeof(value));
        const char *key;
        switch (colPtr->type) {
        case TABLE_COLUMN_TYPE_LONG:
            if (Kez_GetLongFromObj(interp, objv[i], &value.datum.l) != TCL_OK) {
                return TCL_ERROR;
            }
            key = KeyOf(colPtr, &value);
            break;
        case TABLE_COLUMN_TYPE_DOUBLE:
        case TABLE_COLUMN_TYPE_TIME:
            if (Kez_GetDoubleFromObj(interp, objv[i], &value.datum.d) != TCL_OK) {
                return TCL_ERROR;
            }
            key = KeyOf(colPtr, &value);
            break;
        case TABLE_COLUMN_TYPE_BOOLEAN: {
            int b;
            if (Tcl_GetBooleanFromObj(interp, objv[i], &b) != TCL_OK) {
                return TCL_ERROR;
            }
            value.datum.l = b;
            key = KeyOf(colPtr, &value);
            break;
        }
        default:
            key = Tcl_GetString(objv[i]);
            break;
        }
        if (table->flatKeys != nullptr) {
            *rowPtr = FindFlatKey(table->flatKeys, FlatKeyBits(colPtr, &value));
            return TCL_OK;
        }
        Kez_HashEntry *hPtr = Kez_FindHashEntry(table->keyTables[i], key);
        if (hPtr == nullptr) {
            return TCL_OK;
        }
        table->masterKey[i] = static_cast<Kez_TableRow *>(Kez_GetHashValue(hPtr));
    }
    if (table->numKeys == 1) {
        *rowPtr = table->masterKey[0];
        return TCL_OK;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&table->masterKeyTable, table->masterKey);
    if (hPtr == nullptr) {
        Kez_Warn("can't find master key\n");
        return TCL_OK;
    }
    *rowPtr = static_cast<Kez_TableRow *>(Kez_GetHashValue(hPtr));
    return TCL_OK;
}

// The values of the smallest and largest cells by the column type's order
// (an empty cell counts as the largest); outputs untouched without rows.
extern "C" int kez_table_get_column_limits(Tcl_Interp *, Kez_Table *table,
                                           Kez_TableColumn *column,
                                           Tcl_Obj **minObjPtr, Tcl_Obj **maxObjPtr)
{
    Kez_TableHeaderSet *rowsPtr = &table->corePtr->rows;
    if (rowsPtr->numUsed == 0) {
        return TCL_OK;
    }
    // Read traces of the two cells may delete rows: keep them allocated.
    BusyGuard busy(table->corePtr);
    sortData.table = table;
    Kez_TableRowCompareProc *proc = kez_table_get_compare_proc(table, column, 0);
    Kez_TableRow *minRow = rowsPtr->map[0], *maxRow = rowsPtr->map[0];
    for (long i = 1; i < rowsPtr->numUsed; i++) {
        Kez_TableRow *rowPtr = rowsPtr->map[i];
        if ((*proc)(table, column, rowPtr, minRow) < 0) {
            minRow = rowPtr;
        }
        if ((*proc)(table, column, rowPtr, maxRow) > 0) {
            maxRow = rowPtr;
        }
    }
    *minObjPtr = kez_table_get_obj(table, minRow, column);
    *maxObjPtr = IsDeleted(maxRow) ? nullptr : kez_table_get_obj(table, maxRow, column);
    return TCL_OK;
}

/* ---------------------------------------------------------------------- */
/* Restoring a dump.                                                       */
/* ---------------------------------------------------------------------- */

namespace {

// Header counts are outside input: they reserve at most this many slots,
// and further growth happens as records arrive.
constexpr long RESTORE_RESERVE_MAX = 65536;

/*
 * Dump INDEX -> header.  Dumps number their records densely from 0, so a
 * vector serves them; an index far beyond the entries seen so far (outside
 * input may name any) goes to a hash table instead of sizing the vector.
 */
struct IndexMap {
    std::vector<Kez_TableHeader *> dense;
    Kez_HashTable sparse;
    size_t count = 0;

    IndexMap() { Kez_InitHashTable(&sparse, KEZ_ONE_WORD_KEYS); }
    ~IndexMap() { Kez_DeleteHashTable(&sparse); }
    IndexMap(const IndexMap &) = delete;
    IndexMap &operator=(const IndexMap &) = delete;

    void Set(long index, Kez_TableHeader *headerPtr)
    {
        count++;
        auto u = static_cast<unsigned long>(index);
        if (u >= dense.size() && u <= 2 * count + 1024) {
            // Doubling, so that a million rows do not grow it a million times.
            size_t grown = std::min(2 * dense.size(), 2 * count + 1025);
            dense.resize(std::max(static_cast<size_t>(u) + 1, grown), nullptr);
        }
        if (u < dense.size()) {
            dense[u] = headerPtr;
            return;
        }
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(
            &sparse, reinterpret_cast<const char *>(index), &isNew);
        Kez_SetHashValue(hPtr, headerPtr);
    }
    Kez_TableHeader *Get(long index) const
    {
        auto u = static_cast<unsigned long>(index);
        if (u < dense.size() && dense[u] != nullptr) {
            return dense[u];
        }
        Kez_HashEntry *hPtr = Kez_FindHashEntry(
            const_cast<Kez_HashTable *>(&sparse), reinterpret_cast<const char *>(index));
        return (hPtr == nullptr) ? nullptr
                                 : static_cast<Kez_TableHeader *>(Kez_GetHashValue(hPtr));
    }
};

struct RestoreContext {
    Kez_Table *table;
    long rowsBefore, columnsBefore;
    const char *source;
    long line;              // Line of the record's start, from 1.
    unsigned int flags;
    int argc;
    const char **argv;      // Elements of the record (Tcl_SplitList).
    IndexMap *rowIndices;
    IndexMap *columnIndices;
    // Rows and columns the restore appended, taken back when a column's
    // cells cannot be had, so that the table is as it was.
    std::vector<Kez_TableHeader *> *addedRows;
    std::vector<Kez_TableHeader *> *addedColumns;
};

// The restore message: SOURCE:LINE: error: followed by what the failing
// step left in the interpreter and then MESSAGE.
int RestoreError(Tcl_Interp *interp, RestoreContext *ctxPtr, const char *message)
{
    if (interp == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *prior = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(prior);
    Tcl_Obj *msg = Tcl_ObjPrintf("%s:%ld: error: ", ctxPtr->source, ctxPtr->line);
    Tcl_AppendObjToObj(msg, prior);
    Tcl_DecrRefCount(prior);
    if (message != nullptr) {
        Tcl_AppendToObj(msg, message, -1);
    }
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

// A data record whose column's cells cannot be had: what the restore
// appended goes again, newest first, and the message (left by the
// setter) gets the record's prefix.
int RestoreOutOfMemory(Tcl_Interp *interp, RestoreContext *ctxPtr)
{
    Kez_Table *table = ctxPtr->table;
    // Delete notifiers run scripts: the message is taken first.
    Tcl_Obj *m = (interp != nullptr) ? Tcl_GetObjResult(interp) : nullptr;
    if (m != nullptr) {
        Tcl_IncrRefCount(m);
    }
    for (auto it = ctxPtr->addedRows->rbegin(); it != ctxPtr->addedRows->rend(); ++it) {
        if (IsOpen(table) && !IsDeleted(*it)) {
            kez_table_delete_row(table, *it);
        }
    }
    for (auto it = ctxPtr->addedColumns->rbegin(); it != ctxPtr->addedColumns->rend(); ++it) {
        if (IsOpen(table) && !IsDeleted(*it)) {
            kez_table_delete_column(table, *it);
        }
    }
    ctxPtr->addedRows->clear();
    ctxPtr->addedColumns->clear();
    if (m != nullptr) {
        Tcl_ResetResult(interp);
        RestoreError(interp, ctxPtr, Tcl_GetString(m));
        Tcl_DecrRefCount(m);
    }
    return TCL_ERROR;
}

int RestoreErrorf(Tcl_Interp *interp, RestoreContext *ctxPtr, const char *fmt,
                  const char *word)
{
    if (interp == nullptr) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    Tcl_Obj *m = Tcl_ObjPrintf(fmt, word);
    Tcl_IncrRefCount(m);
    int result = RestoreError(interp, ctxPtr, Tcl_GetString(m));
    Tcl_DecrRefCount(m);
    return result;
}

bool ReserveHeaders(Kez_TableObject *corePtr, bool rows, long wanted)
{
    Kez_TableHeaderSet *setPtr = rows ? &corePtr->rows : &corePtr->columns;
    long extra = wanted - setPtr->numAllocated;
    if (extra <= 0) {
        return true;
    }
    extra = std::min(extra, RESTORE_RESERVE_MAX);
    if (!GrowthFits(corePtr, setPtr, rows, extra, 0)) {
        return false;
    }
    return rows ? GrowRows(corePtr, extra) : GrowColumns(corePtr, extra);
}

int RestoreHeader(Tcl_Interp *interp, RestoreContext *ctxPtr)
{
    long numRows, numColumns, x, y;
    if (Kez_GetLong(interp, ctxPtr->argv[1], &numRows) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    if (numRows < 0) {
        return RestoreErrorf(interp, ctxPtr, "bad # of rows \"%s\"", ctxPtr->argv[1]);
    }
    if (Kez_GetLong(interp, ctxPtr->argv[2], &numColumns) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    if (numColumns < 0) {
        return RestoreErrorf(interp, ctxPtr, "bad # of columns \"%s\"",
                             ctxPtr->argv[2]);
    }
    if ((ctxPtr->flags & TABLE_RESTORE_OVERWRITE) == 0) {
        // Saturate: the sums only size a reservation.
        numRows = (numRows > LONG_MAX - ctxPtr->rowsBefore)
                      ? LONG_MAX : numRows + ctxPtr->rowsBefore;
        numColumns = (numColumns > LONG_MAX - ctxPtr->columnsBefore)
                         ? LONG_MAX : numColumns + ctxPtr->columnsBefore;
    }
    Kez_TableObject *corePtr = ctxPtr->table->corePtr;
    if (!ReserveHeaders(corePtr, false, numColumns)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't allocate \"%ld\" extra columns.",
                numColumns - corePtr->columns.numAllocated));
        }
        return RestoreError(interp, ctxPtr, nullptr);
    }
    if (!ReserveHeaders(corePtr, true, numRows)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't allocate \"%ld\" extra rows.",
                numRows - corePtr->rows.numAllocated));
        }
        return RestoreError(interp, ctxPtr, nullptr);
    }
    if (Kez_GetLong(interp, ctxPtr->argv[3], &x) != TCL_OK ||
        Kez_GetLong(interp, ctxPtr->argv[4], &y) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    return TCL_OK;
}

int RestoreTags(Tcl_Interp *interp, RestoreContext *ctxPtr, const char *tagList,
                Kez_TableHeader *headerPtr, bool isRow)
{
    if (tagList[0] == '\0') {
        return TCL_OK;
    }
    int numTags;
    const char **tags;
    if (Tcl_SplitList(interp, tagList, &numTags, &tags) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    int result = TCL_OK;
    for (int i = 0; i < numTags && result == TCL_OK; i++) {
        result = isRow ? kez_table_set_row_tag(interp, ctxPtr->table, headerPtr, tags[i])
                       : kez_table_set_column_tag(interp, ctxPtr->table, headerPtr, tags[i]);
    }
    Tcl_Free(reinterpret_cast<char *>(tags));
    return result;
}

int RestoreRow(Tcl_Interp *interp, RestoreContext *ctxPtr)
{
    long index;
    if (Kez_GetLong(interp, ctxPtr->argv[1], &index) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    if (index < 0) {
        return RestoreErrorf(interp, ctxPtr, "bad row index \"%s\"", ctxPtr->argv[1]);
    }
    const char *label = ctxPtr->argv[2];
    Kez_TableRow *rowPtr = nullptr;
    if (ctxPtr->flags & TABLE_RESTORE_OVERWRITE) {
        rowPtr = kez_table_get_row_by_label(ctxPtr->table, label);
    }
    if (rowPtr == nullptr) {
        rowPtr = kez_table_create_row(interp, ctxPtr->table, label);
        if (rowPtr == nullptr) {
            Tcl_Obj *m = Tcl_ObjPrintf("can't append row \"%s\"", label);
            Tcl_IncrRefCount(m);
            RestoreError(interp, ctxPtr, Tcl_GetString(m));
            Tcl_DecrRefCount(m);
            return TCL_ERROR;
        }
        ctxPtr->addedRows->push_back(rowPtr);
    }
    ctxPtr->rowIndices->Set(index, rowPtr);
    if (ctxPtr->argc == 4 && (ctxPtr->flags & TABLE_RESTORE_NO_TAGS) == 0) {
        return RestoreTags(interp, ctxPtr, ctxPtr->argv[3], rowPtr, true);
    }
    return TCL_OK;
}

int RestoreColumn(Tcl_Interp *interp, RestoreContext *ctxPtr)
{
    long index;
    if (Kez_GetLong(interp, ctxPtr->argv[1], &index) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    if (index < 0) {
        return RestoreErrorf(interp, ctxPtr, "bad column index \"%s\"",
                             ctxPtr->argv[1]);
    }
    const char *label = ctxPtr->argv[2];
    Kez_TableColumn *colPtr = nullptr;
    if (ctxPtr->flags & TABLE_RESTORE_OVERWRITE) {
        colPtr = kez_table_get_column_by_label(ctxPtr->table, label);
    }
    bool reused = (colPtr != nullptr);
    if (colPtr == nullptr) {
        colPtr = kez_table_create_column(interp, ctxPtr->table, label);
        if (colPtr == nullptr) {
            Tcl_Obj *m = Tcl_ObjPrintf("can't append column \"%s\"", label);
            Tcl_IncrRefCount(m);
            RestoreError(interp, ctxPtr, Tcl_GetString(m));
            Tcl_DecrRefCount(m);
            return TCL_ERROR;
        }
        ctxPtr->addedColumns->push_back(colPtr);
    }
    ctxPtr->columnIndices->Set(index, colPtr);
    if (ctxPtr->argc == 5 && (ctxPtr->flags & TABLE_RESTORE_NO_TAGS) == 0) {
        if (RestoreTags(interp, ctxPtr, ctxPtr->argv[4], colPtr, false) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    const char *typeName = ctxPtr->argv[3];
    int type = kez_table_name_to_column_type(typeName);
    if (type == TABLE_COLUMN_TYPE_UNKNOWN) {
        return RestoreErrorf(interp, ctxPtr, "bad column type \"%s\"", ctxPtr->argv[3]);
    }
    if (reused) {
        // A reused column's cells are converted so that no datum is ever
        // read as another type; a text that does not convert fails.
        if (kez_table_set_column_type(interp, ctxPtr->table, colPtr, type) != TCL_OK) {
            return RestoreError(interp, ctxPtr, nullptr);
        }
    } else {
        colPtr->type = type;
    }
    return TCL_OK;
}

int RestoreValue(Tcl_Interp *interp, RestoreContext *ctxPtr)
{
    long rowIndex, colIndex;
    if (Kez_GetLong(interp, ctxPtr->argv[1], &rowIndex) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    Kez_TableRow *rowPtr = ctxPtr->rowIndices->Get(rowIndex);
    if (rowPtr == nullptr) {
        return RestoreErrorf(interp, ctxPtr, "bad row index \"%s\"", ctxPtr->argv[1]);
    }
    if (Kez_GetLong(interp, ctxPtr->argv[2], &colIndex) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    Kez_TableColumn *colPtr = ctxPtr->columnIndices->Get(colIndex);
    if (colPtr == nullptr) {
        return RestoreErrorf(interp, ctxPtr, "bad column index \"%s\"",
                             ctxPtr->argv[2]);
    }
    if (IsDeleted(rowPtr) || IsDeleted(colPtr)) {
        return RestoreErrorf(interp, ctxPtr, "bad row index \"%s\"", ctxPtr->argv[1]);
    }
    Kez_TableValue *valuePtr = WriteCell(interp, ctxPtr->table, rowPtr, colPtr);
    if (valuePtr == nullptr) {
        return RestoreOutOfMemory(interp, ctxPtr);
    }
    if (SetValueFromString(interp, colPtr->type, ctxPtr->argv[3], -1, valuePtr) != TCL_OK) {
        return RestoreError(interp, ctxPtr, nullptr);
    }
    return TCL_OK;
}

int DispatchRecord(Tcl_Interp *interp, RestoreContext *ctxPtr);

// Handles one complete record text (NUL-terminated).
int RestoreRecord(Tcl_Interp *interp, RestoreContext *ctxPtr, const char *record)
{
    if (Tcl_SplitList(interp, record, &ctxPtr->argc, &ctxPtr->argv) != TCL_OK) {
        return TCL_ERROR;
    }
    int result = DispatchRecord(interp, ctxPtr);
    Tcl_Free(reinterpret_cast<char *>(ctxPtr->argv));
    ctxPtr->argv = nullptr;
    return result;
}

int DispatchRecord(Tcl_Interp *interp, RestoreContext *ctxPtr)
{
    if (ctxPtr->argc == 0) {
        return TCL_OK;
    }
    const char *first = ctxPtr->argv[0];
    size_t length = strlen(first);
    int n = ctxPtr->argc;
    if (length == 1) {
        switch (first[0]) {
        case 'i':
            if (n == 5) {
                return RestoreHeader(interp, ctxPtr);
            }
            if (interp) Tcl_ResetResult(interp);
            return RestoreError(interp, ctxPtr, "wrong # of elements in restore header.");
        case 'r':
            if (n == 3 || n == 4) {
                return RestoreRow(interp, ctxPtr);
            }
            if (interp) Tcl_ResetResult(interp);
            return RestoreError(interp, ctxPtr, "wrong # of elements in restore row entry");
        case 'c':
            if (n == 4 || n == 5) {
                return RestoreColumn(interp, ctxPtr);
            }
            if (interp) Tcl_ResetResult(interp);
            return RestoreError(interp, ctxPtr,
                                "wrong # elements in restore column entry");
        case 'd':
            if (n == 4) {
                return RestoreValue(interp, ctxPtr);
            }
            if (interp) Tcl_ResetResult(interp);
            return RestoreError(interp, ctxPtr, "wrong # elements in restore data entry");
        default:
            break;
        }
    }
    if (interp != nullptr) {
        Tcl_AppendResult(interp, ctxPtr->source, ":", Kez_Ltoa(ctxPtr->line),
                         ": error: unknown entry \"", first, "\"", (char *)nullptr);
    }
    return TCL_ERROR;
}

// Character classes of the plain record reader: list blanks, and the
// characters that make a record's list syntax more than words between
// blanks (braces, quotes and backslashes, and the brackets that make
// Tcl_CommandComplete join the next line).
enum : unsigned char { RECORD_WORD = 0, RECORD_BLANK = 1, RECORD_SPECIAL = 2 };

struct RecordClasses {
    unsigned char of[256] = {};
    constexpr RecordClasses()
    {
        for (unsigned char c : {' ', '\t', '\v', '\f', '\r', '\n'}) {
            of[c] = RECORD_BLANK;
        }
        for (unsigned char c : {'{', '}', '"', '\\', '[', ']'}) {
            of[c] = RECORD_SPECIAL;
        }
    }
};
constexpr RecordClasses recordClasses;

inline bool IsListSpace(char c)
{
    return recordClasses.of[static_cast<unsigned char>(c)] == RECORD_BLANK;
}

// Whether P (within [START, END)) begins the word "{}" alone: the empty
// element, as dumps write empty tag lists.
inline bool IsEmptyBraces(const char *start, const char *p, const char *end)
{
    return p + 1 < end && p[0] == '{' && p[1] == '}' && (p == start || IsListSpace(p[-1])) &&
           (p + 2 == end || IsListSpace(p[2]));
}

// Characters that make a record's list syntax more than words between
// blanks: braces (but for a word "{}" alone), quotes and backslashes, and
// the brackets that make Tcl_CommandComplete join the next line.
bool IsPlainRecordText(const char *p, const char *end)
{
    for (const char *start = p; p < end; p++) {
        if (recordClasses.of[static_cast<unsigned char>(*p)] != RECORD_SPECIAL) {
            continue;
        }
        if (!IsEmptyBraces(start, p, end)) {
            return false;
        }
        p++;
    }
    return true;
}

// Dispatches a one-line record of plain words split in place, which gives
// the elements Tcl_SplitList would, without a list per line.
int RestorePlainRecord(Tcl_Interp *interp, RestoreContext *ctxPtr,
                       const char *p, const char *end, Tcl_DString *dsPtr,
                       std::vector<const char *> *wordsPtr)
{
    Tcl_DStringSetLength(dsPtr, 0);
    Tcl_DStringAppend(dsPtr, p, static_cast<int>(end - p));
    char *q = Tcl_DStringValue(dsPtr);
    char *qend = q + Tcl_DStringLength(dsPtr);
    wordsPtr->clear();
    while (q < qend) {
        while (q < qend && IsListSpace(*q)) {
            *q++ = '\0';
        }
        if (q == qend) {
            break;
        }
        wordsPtr->push_back(q);
        if (*q == '{') {
            *q = '\0';     // "{}": the empty element.
            q += 2;
            continue;
        }
        while (q < qend && !IsListSpace(*q)) {
            q++;
        }
    }
    ctxPtr->argc = static_cast<int>(wordsPtr->size());
    ctxPtr->argv = wordsPtr->data();
    int result = DispatchRecord(interp, ctxPtr);
    ctxPtr->argv = nullptr;
    return result;
}

/*
 * The fast reader of a dump's bulk: data and row records read straight
 * from the text, in one pass, without a copy or a word list.  It takes a
 * record only where it comes to what the general reader would (plain
 * decimal indices, rows and columns already restored, a label no check
 * rejects, no notifier that could run), a value that does not parse
 * failing with the same message; it declines anything else, and the
 * general reader then gives the result and message it always did.
 */
constexpr int FAST_DECLINED = -1;

// "d ROW COLUMN VALUE" or "r INDEX LABEL ?{}?", its words in place.
struct PlainRecord {
    char kind;              // 'd' or 'r'.
    long index[2];          // d: row and column; r: the row's index.
    const char *text;       // d: the value; r: the label.
    int length;
};

inline bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint64_t EVERY_BYTE = 0x0101010101010101;

// How many of the eight characters in X (the first in its low byte) are
// digits before the first one that is not.  Carries and borrows between
// bytes only reach bytes after that one.
inline int LeadingDigits(uint64_t x)
{
    uint64_t t = (x & (0xF0 * EVERY_BYTE)) | (((x + 0x06 * EVERY_BYTE) & (0xF0 * EVERY_BYTE)) >> 4);
    uint64_t y = t ^ (0x33 * EVERY_BYTE);    // Zero bytes for digits.
    uint64_t nonzero = (((y & (0x7F * EVERY_BYTE)) + 0x7F * EVERY_BYTE) | y) & (0x80 * EVERY_BYTE);
    return (nonzero == 0) ? 8 : __builtin_ctzll(nonzero) >> 3;
}

// The value of eight digit values, one a byte, the first in the low byte.
inline uint64_t EightDigitsValue(uint64_t d)
{
    d = (d * 10) + (d >> 8);
    return ((((d & 0x000000FF000000FF) * 0x000F424000000064) +
             (((d >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >> 32) & 0xFFFFFFFF;
}
#endif

constexpr uint64_t powersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Reads the decimal digits at *PP into *VALUEPTR (times ten per digit,
// wrapping past 2^64: callers bound the count) and moves *PP past them.
inline void ReadDigits(const char **pp, const char *end, uint64_t *valuePtr)
{
    const char *p = *pp;
    uint64_t value = *valuePtr;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Up to eight digits at a time: the run's length from the bytes'
    // shape, its value by shifts and three multiplications.
    while (end - p >= 8) {
        uint64_t x;
        memcpy(&x, p, sizeof(x));
        int n = LeadingDigits(x);
        if (n > 0) {
            // The digits move to the top bytes; the zero bytes below them
            // read as leading zeros.
            uint64_t d = (x - 0x30 * EVERY_BYTE) << (8 * (8 - n));
            value = value * powersOfTen[n] + EightDigitsValue(d);
            p += n;
        }
        if (n < 8) {
            *pp = p;
            *valuePtr = value;
            return;
        }
    }
#endif
    for (; p < end && IsDecimalDigit(*p); p++) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    *pp = p;
    *valuePtr = value;
}

// Characters of a plain word: neither list blanks, nor the characters
// that make list syntax, nor the NUL that ends a text.
struct PlainWordChars {
    bool of[256] = {};
    constexpr PlainWordChars()
    {
        for (int c = 1; c < 256; c++) {
            of[c] = (recordClasses.of[c] == RECORD_WORD);
        }
    }
};
constexpr PlainWordChars plainWordChars;

// The end of the run of plain characters at P.
inline const char *PlainRunEnd(const char *p, const char *end)
{
#ifdef __SSE2__
    // Sixteen at a time: a byte up to '"' (blanks, the quote, controls) or
    // one of "[\]{|}" ends the fast scan, and the exact table decides.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i bit5 = _mm_set1_epi8(0x20);
    const __m128i brace = _mm_set1_epi8('{');
    const __m128i two = _mm_set1_epi8(2);
    while (end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, quote), x);
        __m128i t = _mm_sub_epi8(_mm_or_si128(x, bit5), brace);
        __m128i bracket = _mm_cmpeq_epi8(_mm_min_epu8(t, two), t);
        int mask = _mm_movemask_epi8(_mm_or_si128(low, bracket));
        if (mask != 0) {
            p += __builtin_ctz(static_cast<unsigned int>(mask));
            break;
        }
        p += 16;
    }
#endif
    while (p < end && plainWordChars.of[static_cast<unsigned char>(*p)]) {
        p++;
    }
    return p;
}

// Reads 1 to 18 decimal digits at P, which Kez_GetLong reads to the same
// value, followed by one space; returns the position after the space, or
// nullptr.
const char *ScanIndexWord(const char *p, const char *end, long *valuePtr)
{
    const char *start = p;
    uint64_t value = 0;
    ReadDigits(&p, end, &value);
    if (p == start || p - start > 18 || p == end || *p != ' ') {
        return nullptr;
    }
    *valuePtr = static_cast<long>(value);
    return p + 1;
}

// Reads the word at P, a run of plain characters or "{}" alone (the empty
// word), into *RECPTR; returns its end, or nullptr when P starts no such
// word or the word runs into any character but a space or newline.
const char *ScanTextWord(const char *p, const char *end, PlainRecord *recPtr)
{
    recPtr->text = p;
    const char *q;
    if (end - p >= 2 && p[0] == '{' && p[1] == '}') {
        q = p + 2;
        recPtr->length = 0;
    } else {
        q = PlainRunEnd(p, end);
        if (q == p) {
            return nullptr;
        }
        recPtr->length = static_cast<int>(q - p);
    }
    return (q == end || *q == ' ' || *q == '\n') ? q : nullptr;
}

/*
 * Reads the two shapes that make up nearly all of a dump, as the dump
 * writes them, words apart by one space: "d ROW COLUMN VALUE" and
 * "r INDEX LABEL ?{}?", from P to its newline or END.  Sets *NEXTPTR past
 * the line; false (the line is left to the general reader) for any other.
 */
bool ScanDumpRecord(const char *p, const char *end, PlainRecord *recPtr,
                    const char **nextPtr)
{
    if (end - p < 4 || (p[0] != 'd' && p[0] != 'r') || p[1] != ' ') {
        return false;
    }
    recPtr->kind = p[0];
    const char *q = ScanIndexWord(p + 2, end, &recPtr->index[0]);
    if (q != nullptr && recPtr->kind == 'd') {
        q = ScanIndexWord(q, end, &recPtr->index[1]);
    }
    if (q == nullptr || (q = ScanTextWord(q, end, recPtr)) == nullptr) {
        return false;
    }
    if (recPtr->kind == 'r' && end - q >= 3 && q[0] == ' ' && q[1] == '{' && q[2] == '}') {
        q += 3;     // The empty tag list.
    }
    if (q != end && *q != '\n') {
        return false;
    }
    *nextPtr = (q == end) ? end : q + 1;
    return true;
}

// Powers of ten that doubles hold exactly.
constexpr double exactPowersOfTen[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/*
 * Reads [P, END) of the form [-]digits[.digits] whose digits, read as an
 * integer, are at most 2^53 with at most 22 of them after the point: that
 * integer and the power of ten are exact doubles, so their one correctly
 * rounded quotient is the correctly rounded value of the text, which the
 * text's parser gives as well.  False for any other text.
 */
bool ParseShortDecimal(const char *p, const char *end, double *valuePtr)
{
    bool minus = (p < end && *p == '-');
    if (minus) {
        p++;
    }
    uint64_t mantissa = 0;
    const char *start = p;
    ReadDigits(&p, end, &mantissa);
    long digits = p - start;
    long fraction = 0;
    if (p < end && *p == '.') {
        start = ++p;
        ReadDigits(&p, end, &mantissa);
        fraction = p - start;
        digits += fraction;
    }
    if (p != end || digits == 0 || digits > 19 || mantissa > (uint64_t(1) << 53) ||
        fraction > 22) {
        return false;
    }
    double value = static_cast<double>(mantissa) / exactPowersOfTen[fraction];
    *valuePtr = minus ? -value : value;
    return true;
}

/*
 * Parses the plain word of LENGTH bytes at TEXT as a double or long cell
 * where the type's parser would take its own fast path (plain decimal
 * text), to the same datum, without a NUL-terminated copy; false when the
 * word needs the parser.
 */
bool ParsePlainDatum(int type, const char *text, int length,
                     decltype(Kez_TableValue::datum) *datumPtr)
{
    const char *end = text + length;
    bool plus = (length > 0 && text[0] == '+');
    const char *p = plus ? text + 1 : text;
    if (type == TABLE_COLUMN_TYPE_DOUBLE) {
        // One sign, then a digit or the point: std::from_chars then reads
        // plain decimals only, as the parser has it do.
        const char *body = (!plus && p < end && *p == '-') ? p + 1 : p;
        if (body == end || !(IsDecimalDigit(*body) || *body == '.')) {
            return false;
        }
        if (ParseShortDecimal(p, end, &datumPtr->d)) {
            return true;
        }
        double value;
        std::from_chars_result r = std::from_chars(p, end, value);
        if (r.ec != std::errc() || r.ptr != end) {
            return false;
        }
        datumPtr->d = value;
        return true;
    }
    if (type == TABLE_COLUMN_TYPE_LONG) {
        bool minus = (!plus && length > 0 && text[0] == '-');
        if (minus) {
            p++;
        }
        const char *start = p;
        uint64_t value = 0;
        ReadDigits(&p, end, &value);
        if (p != end || p == start || p - start > 18) {
            return false;
        }
        auto magnitude = static_cast<long>(value);
        datumPtr->l = minus ? -magnitude : magnitude;
        return true;
    }
    return false;
}

// "d ROW COLUMN VALUE" of rows and columns already restored.
int FastValue(Tcl_Interp *interp, RestoreContext *ctxPtr, const PlainRecord *recPtr)
{
    Kez_TableRow *rowPtr = ctxPtr->rowIndices->Get(recPtr->index[0]);
    Kez_TableColumn *colPtr = ctxPtr->columnIndices->Get(recPtr->index[1]);
    if (rowPtr == nullptr || colPtr == nullptr || IsDeleted(rowPtr) || IsDeleted(colPtr)) {
        return FAST_DECLINED;
    }
    Kez_TableValue *valuePtr = WriteCell(interp, ctxPtr->table, rowPtr, colPtr);
    if (valuePtr == nullptr) {
        return RestoreOutOfMemory(interp, ctxPtr);
    }
    decltype(Kez_TableValue::datum) datum;
    if (colPtr->type == TABLE_COLUMN_TYPE_STRING) {
        datum.l = 0;
    } else if (!ParsePlainDatum(colPtr->type, recPtr->text, recPtr->length, &datum)) {
        if (SetValueFromString(interp, colPtr->type, recPtr->text, recPtr->length,
                               valuePtr) != TCL_OK) {
            return RestoreError(interp, ctxPtr, nullptr);
        }
        return TCL_OK;
    }
    valuePtr->datum = datum;
    StoreText(valuePtr, recPtr->text, recPtr->length);
    return TCL_OK;
}

/*
 * Appends a row labelled LABEL to a set with a free slot, as creating it
 * with its default label and then relabelling it would, but with the label
 * interned once: the default labels that creation would have tried are
 * used up all the same, so later rows get the labels they always got.
 */
Kez_TableHeader *AppendLabelledHeader(Kez_TableHeaderSet *setPtr, const char *label)
{
    auto *headerPtr = static_cast<Kez_TableHeader *>(
        Kez_Pool_AllocItem(setPtr->headerPool, setPtr->classPtr->headerSize));
    memset(headerPtr, 0, sizeof(Kez_TableHeader));
    Kez_HashTable *labelTable = &setPtr->labelTable;
    bool labelled = false;
    for (;;) {
        char defaultLabel[48];
        DefaultLabel(setPtr, setPtr->nextLabel++, defaultLabel, sizeof(defaultLabel));
        if (!labelled && strcmp(defaultLabel, label) == 0) {
            uint64_t numLabels = labelTable->numEntries;
            SetLabel(setPtr, headerPtr, label);
            labelled = true;
            if (labelTable->numEntries > numLabels) {
                break;
            }
            continue;       // Creation would not have taken a used label.
        }
        if (Kez_FindHashEntry(labelTable, defaultLabel) == nullptr) {
            break;
        }
    }
    if (!labelled) {
        SetLabel(setPtr, headerPtr, label);
    }
    headerPtr->offset = setPtr->nextFreeSlot++;
    headerPtr->index = setPtr->numUsed;
    setPtr->map[setPtr->numUsed++] = headerPtr;
    return headerPtr;
}

// "r INDEX LABEL ?{}?" appending a row: with no notifier to tell, creating
// it is only its storage, its label and its index.
int FastRow(RestoreContext *ctxPtr, const PlainRecord *recPtr, std::string *labelPtr)
{
    Kez_TableObject *corePtr = ctxPtr->table->corePtr;
    if ((ctxPtr->flags & TABLE_RESTORE_OVERWRITE) || corePtr->numNotifiers != 0) {
        return FAST_DECLINED;
    }
    const char *label = recPtr->text;
    if (recPtr->length > 0 &&
        (label[0] == '-' || IsDecimalDigit(label[0]))) {
        return FAST_DECLINED;   // Perhaps a label the row check rejects.
    }
    Kez_TableHeaderSet *setPtr = &corePtr->rows;
    long numFree = setPtr->numAllocated - setPtr->nextFreeSlot;
    // A growth that does not fit is left to the plain path, which says so.
    if (numFree < 1 && (!GrowthFits(corePtr, setPtr, true, 1, numFree) ||
                        !GrowRows(corePtr, 1 - numFree))) {
        return FAST_DECLINED;
    }
    labelPtr->assign(label, static_cast<size_t>(recPtr->length));
    Kez_TableHeader *rowPtr = AppendLabelledHeader(setPtr, labelPtr->c_str());
    ctxPtr->addedRows->push_back(rowPtr);
    ctxPtr->rowIndices->Set(recPtr->index[0], rowPtr);
    return TCL_OK;
}

// The record read by ScanDumpRecord restored, or FAST_DECLINED.
int RestoreFastRecord(Tcl_Interp *interp, RestoreContext *ctxPtr, const PlainRecord *recPtr,
                      std::string *scratchPtr)
{
    if (recPtr->kind == 'd') {
        return FastValue(interp, ctxPtr, recPtr);
    }
    return FastRow(ctxPtr, recPtr, scratchPtr);
}

bool IsSkippedLine(const char *p, const char *end)
{
    while (p < end && isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    return p == end || *p == '#';
}

struct RestoreRun {
    RestoreContext ctx;
    IndexMap rows, columns;
    std::vector<Kez_TableHeader *> addedRows, addedColumns;
    // The headers noted above stay readable while notifiers run.
    Kez_TableObject *hold;
    explicit RestoreRun(Kez_Table *table, const char *source, unsigned int flags)
        : hold(kez_table_hold(table))
    {
        ctx.table = table;
        ctx.rowsBefore = table->corePtr->rows.numUsed;
        ctx.columnsBefore = table->corePtr->columns.numUsed;
        ctx.source = source;
        ctx.line = 0;
        ctx.flags = flags;
        ctx.argc = 0;
        ctx.argv = nullptr;
        ctx.rowIndices = &rows;
        ctx.columnIndices = &columns;
        ctx.addedRows = &addedRows;
        ctx.addedColumns = &addedColumns;
    }
    ~RestoreRun()
    {
        // Restored cells bypass the setters: every client's keys are stale.
        if (ctx.table->magic == TABLE_MAGIC) {
            KeysChanged(ctx.table->corePtr);
        }
        kez_table_unhold(hold);
    }
    RestoreRun(const RestoreRun &) = delete;
    RestoreRun &operator=(const RestoreRun &) = delete;
};

} // namespace

extern "C" int kez_table_restore(Tcl_Interp *interp, Kez_Table *table,
                                 const char *text, unsigned int flags)
{
    TokenGuard token(table);
    RestoreRun run(table, "data string", flags);
    RestoreContext *ctxPtr = &run.ctx;
    const char *p = text;
    const char *end = text + strlen(text);
    long lineNum = 0;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    std::vector<const char *> words;
    std::string scratch;
    int result = TCL_OK;
    while (p < end && result == TCL_OK) {
        lineNum++;
        PlainRecord fast;
        const char *next;
        if (ScanDumpRecord(p, end, &fast, &next)) {
            ctxPtr->line = lineNum;
            result = RestoreFastRecord(interp, ctxPtr, &fast, &scratch);
            if (result != FAST_DECLINED) {
                p = next;
                continue;
            }
            result = TCL_OK;
        }
        const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
        const char *lineEnd = (nl == nullptr) ? end : nl;
        if (IsSkippedLine(p, lineEnd)) {
            p = (nl == nullptr) ? end : nl + 1;
            continue;
        }
        ctxPtr->line = lineNum;
        if (IsPlainRecordText(p, lineEnd)) {
            result = RestorePlainRecord(interp, ctxPtr, p, lineEnd, &ds, &words);
            p = (nl == nullptr) ? end : nl + 1;
            if (!IsOpen(table)) {
                break;
            }
            continue;
        }
        const char *start = p;
        Tcl_DStringSetLength(&ds, 0);
        Tcl_DStringAppend(&ds, start, static_cast<int>(lineEnd - start));
        p = (nl == nullptr) ? end : nl + 1;
        while (!Tcl_CommandComplete(Tcl_DStringValue(&ds))) {
            if (p >= end) {
                if (interp != nullptr) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "incomplete dump record: \"%s\"", Tcl_DStringValue(&ds)));
                }
                result = TCL_ERROR;
                break;
            }
            nl = static_cast<const char *>(memchr(p, '\n', end - p));
            lineEnd = (nl == nullptr) ? end : nl;
            lineNum++;
            Tcl_DStringAppend(&ds, "\n", 1);
            Tcl_DStringAppend(&ds, p, static_cast<int>(lineEnd - p));
            p = (nl == nullptr) ? end : nl + 1;
        }
        if (result != TCL_OK) {
            break;
        }
        result = RestoreRecord(interp, ctxPtr, Tcl_DStringValue(&ds));
        if (!IsOpen(table)) {
            break;
        }
    }
    Tcl_DStringFree(&ds);
    return result;
}

extern "C" int kez_table_file_restore(Tcl_Interp *interp, Kez_Table *table,
                                      const char *fileName, unsigned int flags)
{
    Tcl_Channel channel;
    bool closeChannel = false;
    if (fileName[0] == '@') {
        int mode;
        channel = Tcl_GetChannel(interp, fileName + 1, &mode);
        if (channel == nullptr) {
            return TCL_ERROR;
        }
        if ((mode & TCL_READABLE) == 0) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "channel \"%s\" not opened for reading", fileName));
            }
            return TCL_ERROR;
        }
    } else {
        channel = Kez_OpenFileChannel(interp, fileName, "r", 0);
        if (channel == nullptr) {
            return TCL_ERROR;
        }
        closeChannel = true;
    }
    kezfmt::ChannelHold channelHold(channel, closeChannel);
    TokenGuard token(table);
    RestoreRun run(table, fileName, flags);
    RestoreContext *ctxPtr = &run.ctx;
    Tcl_Obj *lineObj = Tcl_NewObj();
    Tcl_IncrRefCount(lineObj);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    std::vector<const char *> words;
    std::string scratch;
    long lineNum = 0;
    int result = TCL_OK;
    for (;;) {
        Tcl_SetObjLength(lineObj, 0);
        if (Tcl_GetsObj(channel, lineObj) < 0) {
            if (!Tcl_Eof(channel)) {
                result = TCL_ERROR;
            }
            break;
        }
        lineNum++;
        int length;
        const char *line = Tcl_GetStringFromObj(lineObj, &length);
        if (IsSkippedLine(line, line + length)) {
            continue;
        }
        ctxPtr->line = lineNum;
        PlainRecord fast;
        const char *next;
        if (ScanDumpRecord(line, line + length, &fast, &next)) {
            result = RestoreFastRecord(interp, ctxPtr, &fast, &scratch);
            if (result == TCL_ERROR) {
                break;
            }
            if (result == TCL_OK) {
                continue;
            }
            result = TCL_OK;
        }
        if (IsPlainRecordText(line, line + length)) {
            result = RestorePlainRecord(interp, ctxPtr, line, line + length, &ds,
                                        &words);
            if (result != TCL_OK || !IsOpen(table)) {
                break;
            }
            continue;
        }
        Tcl_DStringSetLength(&ds, 0);
        Tcl_DStringAppend(&ds, line, length);
        Tcl_DStringAppend(&ds, "\n", 1);
        while (!Tcl_CommandComplete(Tcl_DStringValue(&ds))) {
            Tcl_SetObjLength(lineObj, 0);
            if (Tcl_GetsObj(channel, lineObj) < 0) {
                if (interp != nullptr) {
                    int code = Tcl_GetErrno();
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "error reading file: %s",
                        code != 0 ? Tcl_PosixError(interp)
                                  : "unexpected end of file inside a record"));
                }
                result = TCL_ERROR;
                break;
            }
            lineNum++;
            line = Tcl_GetStringFromObj(lineObj, &length);
            Tcl_DStringAppend(&ds, line, length);
            Tcl_DStringAppend(&ds, "\n", 1);
        }
        if (result != TCL_OK) {
            break;
        }
        result = RestoreRecord(interp, ctxPtr, Tcl_DStringValue(&ds));
        if (result != TCL_OK || !IsOpen(table)) {
            break;
        }
    }
    Tcl_DStringFree(&ds);
    Tcl_DecrRefCount(lineObj);
    if (closeChannel) {
        Tcl_Close(nullptr, channel);
    }
    return result;
}

/* ---------------------------------------------------------------------- */
/* Holds for callers that walk collected headers across callbacks.         */
/* ---------------------------------------------------------------------- */

extern "C" Kez_TableObject *kez_table_hold(Kez_Table *table)
{
    Kez_TableObject *corePtr = table->corePtr;
    Tcl_Preserve(corePtr);
    corePtr->busy++;
    return corePtr;
}

extern "C" void kez_table_unhold(Kez_TableObject *corePtr)
{
    EndBusy(corePtr);
}

extern "C" int kez_table_header_deleted(const Kez_TableHeader *header)
{
    return IsDeleted(header) ? 1 : 0;
}
