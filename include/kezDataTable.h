/*
 * kezDataTable.h --
 *
 *	The data table: a named grid of typed cells shared by the clients of
 *	one interpreter (the datatable command, plotting elements, the table
 *	view, list views, meshes).  Every client holds its own token
 *	(Kez_Table) and works on the shared content only through the
 *	kez_table_ functions below; the content lives while one token is open.
 *
 *	Rows and columns are the same kind of record, a header: its label,
 *	its position (index) and the permanent slot of its storage.  Cells are
 *	kept per column, one vector of Kez_TableValue per column indexed by
 *	the row's storage slot, so that moving or sorting rows never moves
 *	cells.
 */

#ifndef KEZ_DATATABLE_H
#define KEZ_DATATABLE_H

#include <stddef.h>
#include <tcl.h>

#include "kez.h"
#include "kezChain.h"
#include "kezHash.h"
#include "kezPool.h"
#include "kezTags.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Column types; the names are those of kez_table_column_type_to_name. */
typedef enum {
    TABLE_COLUMN_TYPE_UNKNOWN = -1,
    TABLE_COLUMN_TYPE_STRING = 0,   /* "string": text only. */
    TABLE_COLUMN_TYPE_DOUBLE = 1,   /* "double": datum is a double. */
    TABLE_COLUMN_TYPE_LONG = 2,     /* "long": datum is a long. */
    TABLE_COLUMN_TYPE_TIME = 3,     /* "time": seconds since 1970 UTC. */
    TABLE_COLUMN_TYPE_BOOLEAN = 4,  /* "boolean": datum is a long 0/1. */
    TABLE_COLUMN_TYPE_BLOB = 5      /* "blob": bytes, handed out as a byte
                                     * array. */
} Kez_TableColumnType;

/* Header flags. */
#define TABLE_COLUMN_PRIMARY_KEY 0x1    /* A key column of some client. */

/*
 * One row or one column.  Labels point at the key text of the set's label
 * table (the table owns it); the index always equals the header's slot in
 * the set's map; the storage slot never changes.
 */
typedef struct Kez_TableHeader {
    const char *label;      /* NULL when the header has no label. */
    long index;             /* Current position, 0-based. */
    long offset;            /* Storage slot: cell number (rows) or cell
                             * vector number (columns). */
    unsigned short flags;
    int type;               /* Kez_TableColumnType of a column; 0 for
                             * rows. */
} Kez_TableHeader;

typedef Kez_TableHeader Kez_TableRow;
typedef Kez_TableHeader Kez_TableColumn;

typedef struct {
    const char *name;       /* "row" or "column": starts default labels and
                             * label messages. */
    size_t headerSize;
} Kez_TableHeaderClass;

typedef struct {
    const Kez_TableHeaderClass *classPtr;
    Kez_Pool headerPool;    /* Fixed-size items: the headers. */
    long numAllocated;      /* Storage slots allocated: length of the map
                             * and, for rows, of every cell vector. */
    long numUsed;           /* Headers in the table. */
    Kez_TableHeader **map;  /* Position -> header; NULL from numUsed on. */
    /*
     * Slots are handed out in ascending order and the slot of a deleted
     * header is never used again, so the free slots are always the run
     * nextFreeSlot .. numAllocated - 1.
     */
    long nextFreeSlot;
    Kez_HashTable labelTable;   /* Label -> the headers carrying it. */
    long nextLabel;         /* Next number of a default label; from 1. */
} Kez_TableHeaderSet;

/*
 * One cell.  Empty exactly when string is NULL (the empty text "" is a
 * value).  Texts under 16 bytes live in staticSpace and string holds the
 * marker value 1; longer texts are heap copies owned by the cell.
 */
typedef struct {
    union {
        double d;
        long l;
    } datum;                /* double and time: d; long and boolean: l. */
    long length;            /* Bytes of the text, without the NUL. */
    char *string;
    char staticSpace[16];
} Kez_TableValue;

typedef struct Kez_Table Kez_Table;

/* The shared content of one table. */
typedef struct Kez_TableObject {
    Kez_TableHeaderSet rows;
    Kez_TableHeaderSet columns;
    Kez_TableValue **data;  /* Column storage slot -> cell vector (or NULL
                             * until a cell of the column is reached). */
    Kez_Chain clients;      /* Open Kez_Table tokens, in opening order. */
    long numTraces;         /* Live traces of all clients: no dispatch is
                             * needed while it is 0. */
    long numNotifiers;      /* Live notifiers of all clients. */
    int busy;               /* Depth of running trace and notifier calls. */
    Kez_TableHeader *zombies; /* Headers deleted while busy, freed when the
                               * last call returns. */
    long numVectors;        /* Columns that have a cell vector: the memory
                             * charge of new cells counts them all. */
} Kez_TableObject;

/* Tag tables shared by the tokens opened by name on one table. */
typedef struct {
    Kez_Tags rowTags;
    Kez_Tags columnTags;
    int refCount;
} Kez_TableTags;

/* Client flags. */
#define TABLE_KEYS_DIRTY 0x1    /* The key index must be rebuilt. */
#define TABLE_KEYS_UNIQUE 0x2   /* Check uniqueness at the next build. */

#define TABLE_MAGIC ((unsigned int)0xfaceface)

typedef struct TableInterpData TableInterpData;

/* A client's token. */
struct Kez_Table {
    unsigned int magic;         /* TABLE_MAGIC while open, 0 once closed. */
    const char *name;           /* Qualified name (the registry's key). */
    Kez_TableObject *corePtr;
    Tcl_Interp *interp;
    TableInterpData *dataPtr;   /* Name registry. */
    Kez_HashEntry *hPtr;        /* Entry of the name in the registry. */
    Kez_ChainLink *link;        /* In the object's client chain. */
    Kez_ChainLink *link2;       /* In the registry entry's chain; NULL once
                                 * the registry is gone. */
    Kez_Tags *rowTags;          /* Into the tag record below. */
    Kez_Tags *columnTags;
    Kez_HashTable traces;       /* This client's live traces. */
    Kez_Chain *readTraces;
    Kez_Chain *writeTraces;
    Kez_Chain *columnNotifiers;
    Kez_Chain *rowNotifiers;
    Kez_TableTags *tags;
    /* Primary keys. */
    Kez_HashTable **keyTables;  /* One value table per key column. */
    Kez_TableRow **masterKey;   /* Scratch key parts, one per key column. */
    Kez_HashTable masterKeyTable; /* Arrays of key parts -> row. */
    int masterKeyTableInit;
    Kez_TableColumn **primaryKeys;
    long numKeys;
    unsigned int flags;
    /* A follower's procedure and its data (kez_table_follow); NULL for a
     * token that keeps the table alive. */
    void (*followProc)(ClientData clientData, struct Kez_Table *table);
    ClientData followData;
    /* A single numeric key's index: open addressing over the values' bits
     * (kezDataTable.cpp); NULL when the keys use the hash tables above. */
    struct TableFlatKeys *flatKeys;
};

/* Trace flags: access bits, then the trace's own state. */
#define TABLE_TRACE_READS 0x1
#define TABLE_TRACE_CREATES 0x2
#define TABLE_TRACE_WRITES 0x4
#define TABLE_TRACE_UNSETS 0x8
#define TABLE_TRACE_ALL 0xf
#define TABLE_TRACE_MASK 0xf
#define TABLE_TRACE_ACTIVE 0x200    /* Its procedure is running. */
#define TABLE_TRACE_SELF 0x400      /* In an event: the receiver made the
                                     * access. */
#define TABLE_TRACE_DESTROYED 0x800
#define TABLE_TRACE_PENDING 0x1000  /* An idle call is scheduled. */
#define TABLE_TRACE_WHENIDLE 0x2000
#define TABLE_TRACE_DEAD 0x4000     /* Its row or column was deleted by
                                     * another client: it never fires
                                     * again and waits for its owner's
                                     * delete. */

typedef struct {
    Tcl_Interp *interp;         /* Of the receiving client. */
    Kez_Table *table;           /* The receiving client. */
    Kez_TableRow *row;
    Kez_TableColumn *column;
    unsigned int mask;          /* Access bits, plus TABLE_TRACE_SELF. */
} Kez_TableTraceEvent;

typedef int (Kez_TableTraceProc)(ClientData clientData,
                                 Kez_TableTraceEvent *eventPtr);
typedef void (Kez_TableTraceDeleteProc)(ClientData clientData);

typedef struct {
    unsigned int flags;
    char *rowTag;               /* Owned copies, or NULL. */
    char *colTag;
    Kez_TableTraceEvent event;  /* Stored for an idle delivery. */
    Kez_TableRow *row;          /* NULL: any row. */
    Kez_TableColumn *column;    /* NULL: any column. */
    Kez_TableTraceProc *proc;
    Kez_TableTraceDeleteProc *deleteProc;
    ClientData clientData;
    Kez_Table *table;           /* Owner. */
    Kez_ChainLink *readLink;
    Kez_ChainLink *writeLink;
} Kez_TableTrace;

/* Notifier event bits and flags. */
#define TABLE_NOTIFY_CREATE 0x1
#define TABLE_NOTIFY_DELETE 0x2
#define TABLE_NOTIFY_MOVE 0x4
#define TABLE_NOTIFY_RELABEL 0x8
#define TABLE_NOTIFY_ALL_EVENTS 0xf
#define TABLE_NOTIFY_ROW 0x10
#define TABLE_NOTIFY_COLUMN 0x20
#define TABLE_NOTIFY_TYPE_MASK 0x30
#define TABLE_NOTIFY_EVENT_MASK 0x3f
#define TABLE_NOTIFY_WHENIDLE 0x400
#define TABLE_NOTIFY_SELF 0x800     /* Ignore the owner's own changes. */
#define TABLE_NOTIFY_PENDING 0x1000
#define TABLE_NOTIFY_ACTIVE 0x2000
#define TABLE_NOTIFY_DESTROYED 0x4000
#define TABLE_NOTIFY_DEAD 0x8000    /* Its row or column was deleted by
                                     * another client. */

/* Event types: the kind bits with the row or column bit. */
#define TABLE_NOTIFY_ROWS_CREATED 0x11
#define TABLE_NOTIFY_ROWS_DELETED 0x12
#define TABLE_NOTIFY_ROWS_MOVED 0x14
#define TABLE_NOTIFY_ROW_RELABELED 0x08
#define TABLE_NOTIFY_COLUMNS_CREATED 0x21
#define TABLE_NOTIFY_COLUMNS_DELETED 0x22
#define TABLE_NOTIFY_COLUMNS_MOVED 0x24
#define TABLE_NOTIFY_COLUMN_RELABELED 0x28

typedef struct {
    Tcl_Interp *interp;         /* Of the client that made the change. */
    Kez_Table *table;           /* The client that made the change (NULL
                                 * once it has closed). */
    int self;                   /* 1 when the receiver made the change. */
    int type;
    Kez_TableRow *row;          /* NULL for move and map events, and once
                                 * the header has been deleted. */
    Kez_TableColumn *column;
} Kez_TableNotifyEvent;

typedef int (Kez_TableNotifyEventProc)(ClientData clientData,
                                       Kez_TableNotifyEvent *eventPtr);
typedef void (Kez_TableNotifierDeleteProc)(ClientData clientData);

typedef struct {
    Kez_ChainLink *link;
    Kez_Chain *chain;           /* The owner's row or column chain. */
    Kez_TableNotifyEvent event;
    Kez_TableNotifyEventProc *proc;
    Kez_TableNotifierDeleteProc *deleteProc;
    ClientData clientData;
    Tcl_Interp *interp;
    Kez_TableRow *row;          /* NULL: all rows (or by tag). */
    Kez_TableColumn *column;
    char *tag;                  /* Owned copy, or NULL. */
    unsigned int flags;
    Kez_Table *table;           /* Owner. */
} Kez_TableNotifier;

/* Iterator types. */
#define TABLE_ITERATOR_INDEX 0
#define TABLE_ITERATOR_LABEL 1
#define TABLE_ITERATOR_TAG 2
#define TABLE_ITERATOR_RANGE 3
#define TABLE_ITERATOR_ALL 4
#define TABLE_ITERATOR_CHAIN 5

/* Classes of a row or column selector. */
#define TABLE_SPEC_UNKNOWN 0
#define TABLE_SPEC_INDEX 1
#define TABLE_SPEC_RANGE 2
#define TABLE_SPEC_LABEL 3
#define TABLE_SPEC_TAG 4

typedef struct {
    Kez_Table *table;
    int type;
    const char *tagName;        /* The selector text after its prefix
                                 * ("all", or "" for lists). */
    long start, end;            /* First position, one past the last. */
    long next;
    long numEntries;
    Kez_HashTable *tablePtr;    /* Label set (label iterators). */
    Kez_HashSearch cursor;
    Kez_Chain *chain;           /* Tag members, or the owned list. */
    Kez_ChainLink *link;        /* Next link to hand out. */
} Kez_TableIterator;

/* Sort flags. */
#define TABLE_SORT_DECREASING 0x1
#define TABLE_SORT_IGNORECASE 0x2
#define TABLE_SORT_ASCII 0x08
#define TABLE_SORT_DICTIONARY 0x10
#define TABLE_SORT_FREQUENCY 0x18
#define TABLE_SORT_TYPE_MASK 0x18

typedef int (Kez_TableRowCompareProc)(Kez_Table *table,
                                      Kez_TableColumn *column,
                                      Kez_TableRow *row1,
                                      Kez_TableRow *row2);

/* One sort column; the caller zero-fills the array and sets column. */
typedef struct {
    Kez_TableRowCompareProc *cmpProc;   /* Set by kez_table_sort_init. */
    Kez_Table *table;                   /* Set by kez_table_sort_init. */
    Kez_TableColumn *column;
} Kez_TableSortKey;

/* Clients. */
int kez_table_create(Tcl_Interp *interp, const char *name,
                     Kez_Table **tablePtr);
int kez_table_open(Tcl_Interp *interp, const char *name,
                   Kez_Table **tablePtr);
int kez_table_exists(Tcl_Interp *interp, const char *name);
void kez_table_close(Kez_Table *table);
int kez_table_same_object(Kez_Table *table1, Kez_Table *table2);

/* A follower token does not keep its table alive.  When the last token of
 * the table that is not a follower closes, the table is destroyed for its
 * followers too: each one's PROC is called once with CLIENTDATA and the
 * token, and must close the token (kez_table_close) there, so that the
 * content is freed and the name can be used again.  The name is still
 * registered while these procedures run: opening it there would bring the
 * dying table back, and creating a table of that name fails. */
typedef void (Kez_TableDestroyedProc)(ClientData clientData, Kez_Table *table);
void kez_table_follow(Kez_Table *table, Kez_TableDestroyedProc *proc,
                      ClientData clientData);
const char *kez_table_name(Kez_Table *table);

/* Rows and columns. */
long kez_table_num_rows(Kez_Table *table);
long kez_table_num_columns(Kez_Table *table);
int kez_table_extend_rows(Tcl_Interp *interp, Kez_Table *table, long n,
                          Kez_TableRow **rows);
int kez_table_extend_columns(Tcl_Interp *interp, Kez_Table *table, long n,
                             Kez_TableColumn **columns);
Kez_TableRow *kez_table_create_row(Tcl_Interp *interp, Kez_Table *table,
                                   const char *label);
Kez_TableColumn *kez_table_create_column(Tcl_Interp *interp,
                                         Kez_Table *table,
                                         const char *label);
int kez_table_delete_row(Kez_Table *table, Kez_TableRow *row);
int kez_table_delete_column(Kez_Table *table, Kez_TableColumn *column);
int kez_table_move_row(Tcl_Interp *interp, Kez_Table *table,
                       Kez_TableRow *from, Kez_TableRow *to, long n);
int kez_table_move_column(Tcl_Interp *interp, Kez_Table *table,
                          Kez_TableColumn *from, Kez_TableColumn *to,
                          long n);
Kez_TableRow **kez_table_get_row_map(Kez_Table *table);
Kez_TableColumn **kez_table_get_column_map(Kez_Table *table);
void kez_table_set_row_map(Kez_Table *table, Kez_TableRow **map);
void kez_table_set_column_map(Kez_Table *table, Kez_TableColumn **map);
int kez_table_set_row_label(Tcl_Interp *interp, Kez_Table *table,
                            Kez_TableRow *row, const char *label);
int kez_table_set_column_label(Tcl_Interp *interp, Kez_Table *table,
                               Kez_TableColumn *column, const char *label);
Kez_TableRow *kez_table_get_row_by_label(Kez_Table *table,
                                         const char *label);
Kez_TableColumn *kez_table_get_column_by_label(Kez_Table *table,
                                               const char *label);
Kez_HashTable *kez_table_row_get_label_table(Kez_Table *table,
                                             const char *label);
Kez_HashTable *kez_table_column_get_label_table(Kez_Table *table,
                                                const char *label);
Kez_TableRow *kez_table_get_row_by_index(Kez_Table *table, long index);
Kez_TableColumn *kez_table_get_column_by_index(Kez_Table *table,
                                               long index);
Kez_TableRow *kez_table_first_row(Kez_Table *table);
Kez_TableRow *kez_table_next_row(Kez_Table *table, Kez_TableRow *row);
Kez_TableColumn *kez_table_first_column(Kez_Table *table);
Kez_TableColumn *kez_table_next_column(Kez_Table *table,
                                       Kez_TableColumn *column);

/* Values and column types. */
int kez_table_name_to_column_type(const char *name);
const char *kez_table_column_type_to_name(int type);
int kez_table_set_column_type(Tcl_Interp *interp, Kez_Table *table,
                              Kez_TableColumn *column, int type);
const char *kez_table_value_string(Kez_TableValue *valuePtr);
const unsigned char *kez_table_value_bytes(Kez_TableValue *valuePtr);
long kez_table_value_length(Kez_TableValue *valuePtr);
Kez_TableValue *kez_table_get_value(Kez_Table *table, Kez_TableRow *row,
                                    Kez_TableColumn *column);
int kez_table_value_exists(Kez_Table *table, Kez_TableRow *row,
                           Kez_TableColumn *column);
const char *kez_table_get_string(Kez_Table *table, Kez_TableRow *row,
                                 Kez_TableColumn *column);
Tcl_Obj *kez_table_get_obj(Kez_Table *table, Kez_TableRow *row,
                           Kez_TableColumn *column);
double kez_table_get_double(Tcl_Interp *interp, Kez_Table *table,
                            Kez_TableRow *row, Kez_TableColumn *column);
long kez_table_get_long(Tcl_Interp *interp, Kez_Table *table,
                        Kez_TableRow *row, Kez_TableColumn *column,
                        long defValue);
int kez_table_get_boolean(Tcl_Interp *interp, Kez_Table *table,
                          Kez_TableRow *row, Kez_TableColumn *column,
                          int defValue);
int kez_table_set_value(Kez_Table *table, Kez_TableRow *row,
                        Kez_TableColumn *column, Kez_TableValue *valuePtr);
int kez_table_set_obj(Tcl_Interp *interp, Kez_Table *table,
                      Kez_TableRow *row, Kez_TableColumn *column,
                      Tcl_Obj *objPtr);
int kez_table_unset_value(Kez_Table *table, Kez_TableRow *row,
                          Kez_TableColumn *column);
int kez_table_set_string_rep(Tcl_Interp *interp, Kez_Table *table,
                             Kez_TableRow *row, Kez_TableColumn *column,
                             const char *string, long length);
int kez_table_set_string(Tcl_Interp *interp, Kez_Table *table,
                         Kez_TableRow *row, Kez_TableColumn *column,
                         const char *string, long length);
int kez_table_set_bytes(Tcl_Interp *interp, Kez_Table *table,
                        Kez_TableRow *row, Kez_TableColumn *column,
                        const unsigned char *bytes, long length);
int kez_table_append_string(Tcl_Interp *interp, Kez_Table *table,
                            Kez_TableRow *row, Kez_TableColumn *column,
                            const char *string, long length);
int kez_table_set_double(Tcl_Interp *interp, Kez_Table *table,
                         Kez_TableRow *row, Kez_TableColumn *column,
                         double value);
int kez_table_set_long(Tcl_Interp *interp, Kez_Table *table,
                       Kez_TableRow *row, Kez_TableColumn *column,
                       long value);
int kez_table_set_boolean(Tcl_Interp *interp, Kez_Table *table,
                          Kez_TableRow *row, Kez_TableColumn *column,
                          int value);

/* Traces. */
Kez_TableTrace *kez_table_create_trace(Kez_Table *table, Kez_TableRow *row,
                                       Kez_TableColumn *column,
                                       const char *rowTag,
                                       const char *colTag,
                                       unsigned int flags,
                                       Kez_TableTraceProc *proc,
                                       Kez_TableTraceDeleteProc *deleteProc,
                                       ClientData clientData);
Kez_TableTrace *kez_table_create_row_trace(
    Kez_Table *table, Kez_TableRow *row, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData);
Kez_TableTrace *kez_table_trace_row(
    Kez_Table *table, Kez_TableRow *row, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData);
Kez_TableTrace *kez_table_create_column_trace(
    Kez_Table *table, Kez_TableColumn *column, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData);
Kez_TableTrace *kez_table_trace_column(
    Kez_Table *table, Kez_TableColumn *column, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData);
Kez_TableTrace *kez_table_create_row_tag_trace(
    Kez_Table *table, const char *rowTag, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData);
Kez_TableTrace *kez_table_create_column_tag_trace(
    Kez_Table *table, const char *colTag, unsigned int flags,
    Kez_TableTraceProc *proc, Kez_TableTraceDeleteProc *deleteProc,
    ClientData clientData);
void kez_table_delete_trace(Kez_Table *table, Kez_TableTrace *trace);
void kez_table_clear_row_traces(Kez_Table *table, Kez_TableRow *row);
void kez_table_clear_column_traces(Kez_Table *table,
                                   Kez_TableColumn *column);

/* Notifiers. */
Kez_TableNotifier *kez_table_create_notifier(
    Tcl_Interp *interp, Kez_Table *table, unsigned int mask,
    Kez_TableNotifyEventProc *proc, Kez_TableNotifierDeleteProc *deleteProc,
    ClientData clientData);
Kez_TableNotifier *kez_table_create_row_notifier(
    Tcl_Interp *interp, Kez_Table *table, Kez_TableRow *row,
    unsigned int mask, Kez_TableNotifyEventProc *proc,
    Kez_TableNotifierDeleteProc *deleteProc, ClientData clientData);
Kez_TableNotifier *kez_table_create_row_tag_notifier(
    Tcl_Interp *interp, Kez_Table *table, const char *tag,
    unsigned int mask, Kez_TableNotifyEventProc *proc,
    Kez_TableNotifierDeleteProc *deleteProc, ClientData clientData);
Kez_TableNotifier *kez_table_create_column_notifier(
    Tcl_Interp *interp, Kez_Table *table, Kez_TableColumn *column,
    unsigned int mask, Kez_TableNotifyEventProc *proc,
    Kez_TableNotifierDeleteProc *deleteProc, ClientData clientData);
Kez_TableNotifier *kez_table_create_column_tag_notifier(
    Tcl_Interp *interp, Kez_Table *table, const char *tag,
    unsigned int mask, Kez_TableNotifyEventProc *proc,
    Kez_TableNotifierDeleteProc *deleteProc, ClientData clientData);
void kez_table_delete_notifier(Kez_Table *table,
                               Kez_TableNotifier *notifier);

/* Tags. */
int kez_table_set_row_tag(Tcl_Interp *interp, Kez_Table *table,
                          Kez_TableRow *row, const char *tag);
int kez_table_set_column_tag(Tcl_Interp *interp, Kez_Table *table,
                             Kez_TableColumn *column, const char *tag);
int kez_table_unset_row_tag(Tcl_Interp *interp, Kez_Table *table,
                            Kez_TableRow *row, const char *tag);
int kez_table_unset_column_tag(Tcl_Interp *interp, Kez_Table *table,
                               Kez_TableColumn *column, const char *tag);
int kez_table_forget_row_tag(Tcl_Interp *interp, Kez_Table *table,
                             const char *tag);
int kez_table_forget_column_tag(Tcl_Interp *interp, Kez_Table *table,
                                const char *tag);
int kez_table_row_has_tag(Kez_Table *table, Kez_TableRow *row,
                          const char *tag);
int kez_table_column_has_tag(Kez_Table *table, Kez_TableColumn *column,
                             const char *tag);
Kez_Chain *kez_table_get_tagged_rows(Kez_Table *table, const char *tag);
Kez_Chain *kez_table_get_tagged_columns(Kez_Table *table, const char *tag);
Kez_Chain *kez_table_get_row_tags(Kez_Table *table, Kez_TableRow *row);
Kez_Chain *kez_table_get_column_tags(Kez_Table *table,
                                     Kez_TableColumn *column);
void kez_table_clear_row_tags(Kez_Table *table, Kez_TableRow *row);
void kez_table_clear_column_tags(Kez_Table *table, Kez_TableColumn *column);
Kez_HashTable *kez_table_get_row_tag_table(Kez_Table *table);
Kez_HashTable *kez_table_get_column_tag_table(Kez_Table *table);
void kez_table_new_tags(Kez_Table *table);
void kez_table_release_tags(Kez_Table *table);
int kez_table_tags_are_shared(Kez_Table *table);

/* Selectors and iterators. */
int kez_table_row_spec(Kez_Table *table, Tcl_Obj *objPtr,
                       const char **textPtr);
int kez_table_column_spec(Kez_Table *table, Tcl_Obj *objPtr,
                          const char **textPtr);
int kez_table_iterate_rows(Tcl_Interp *interp, Kez_Table *table,
                           Tcl_Obj *objPtr, Kez_TableIterator *iterPtr);
int kez_table_iterate_columns(Tcl_Interp *interp, Kez_Table *table,
                              Tcl_Obj *objPtr, Kez_TableIterator *iterPtr);
void kez_table_iterate_all_rows(Kez_Table *table,
                                Kez_TableIterator *iterPtr);
void kez_table_iterate_all_columns(Kez_Table *table,
                                   Kez_TableIterator *iterPtr);
int kez_table_iterate_rows_objv(Tcl_Interp *interp, Kez_Table *table,
                                int objc, Tcl_Obj *const *objv,
                                Kez_TableIterator *iterPtr);
int kez_table_iterate_columns_objv(Tcl_Interp *interp, Kez_Table *table,
                                   int objc, Tcl_Obj *const *objv,
                                   Kez_TableIterator *iterPtr);
int kez_table_list_rows(Tcl_Interp *interp, Kez_Table *table, int objc,
                        Tcl_Obj *const *objv, Kez_Chain *chain);
int kez_table_list_columns(Tcl_Interp *interp, Kez_Table *table, int objc,
                           Tcl_Obj *const *objv, Kez_Chain *chain);
void kez_table_free_iterator_objv(Kez_TableIterator *iterPtr);
Kez_TableRow *kez_table_first_tagged_row(Kez_TableIterator *iterPtr);
Kez_TableRow *kez_table_next_tagged_row(Kez_TableIterator *iterPtr);
Kez_TableColumn *kez_table_first_tagged_column(Kez_TableIterator *iterPtr);
Kez_TableColumn *kez_table_next_tagged_column(Kez_TableIterator *iterPtr);
Kez_TableRow *kez_table_get_row(Tcl_Interp *interp, Kez_Table *table,
                                Tcl_Obj *objPtr);
Kez_TableColumn *kez_table_get_column(Tcl_Interp *interp, Kez_Table *table,
                                      Tcl_Obj *objPtr);

/* Sorting. */
Kez_TableRowCompareProc *kez_table_get_compare_proc(Kez_Table *table,
                                                    Kez_TableColumn *column,
                                                    unsigned int flags);
void kez_table_sort_init(Kez_Table *table, Kez_TableSortKey *sortKeys,
                         long numKeys, unsigned int flags);
Kez_TableRow **kez_table_sort_rows(Kez_Table *table);
void kez_table_sort_rows_subset(Kez_Table *table, long numRows,
                                Kez_TableRow **rows);
void kez_table_sort_finish(void);

/* Keys and limits. */
int kez_table_set_keys(Kez_Table *table, long numKeys,
                       Kez_TableColumn **keys, int unique);
long kez_table_get_keys(Kez_Table *table, Kez_TableColumn ***keysPtr);
void kez_table_unset_keys(Kez_Table *table);
int kez_table_key_lookup(Tcl_Interp *interp, Kez_Table *table, int objc,
                         Tcl_Obj *const *objv, Kez_TableRow **rowPtr);
int kez_table_get_column_limits(Tcl_Interp *interp, Kez_Table *table,
                                Kez_TableColumn *column, Tcl_Obj **minObjPtr,
                                Tcl_Obj **maxObjPtr);

/*
 * Dump text (records "i", "c", "r", "d", one Tcl list each).  Restores
 * stop at the first bad record and keep what the records before it did.
 */
#define TABLE_RESTORE_NO_TAGS 0x1   /* Ignore the tag lists. */
#define TABLE_RESTORE_OVERWRITE 0x2 /* Reuse rows and columns by label. */

int kez_table_restore(Tcl_Interp *interp, Kez_Table *table, const char *text,
                      unsigned int flags);
int kez_table_file_restore(Tcl_Interp *interp, Kez_Table *table,
                           const char *fileName, unsigned int flags);

/*
 * Keeps the headers of the table allocated (deleted ones only flagged, see
 * kez_table_header_deleted) until the matching unhold, for callers that
 * walk collected headers while traces and notifiers run scripts.
 */
Kez_TableObject *kez_table_hold(Kez_Table *table);
void kez_table_unhold(Kez_TableObject *hold);
int kez_table_header_deleted(const Kez_TableHeader *header);

/* The format registry of the datatable command. */
typedef int (Kez_TableImportProc)(Kez_Table *table, Tcl_Interp *interp,
                                  int objc, Tcl_Obj *const *objv);
typedef int (Kez_TableExportProc)(Kez_Table *table, Tcl_Interp *interp,
                                  int objc, Tcl_Obj *const *objv);

#define TABLE_FORMAT_LOADED 0x1
#define TABLE_FORMAT_STATIC 0x2

typedef struct {
    const char *name;
    unsigned int flags;
    Kez_TableImportProc *importProc;
    Kez_TableExportProc *exportProc;
} Kez_TableFormat;

int kez_table_register_format(Tcl_Interp *interp, const char *name,
                              Kez_TableImportProc *importProc,
                              Kez_TableExportProc *exportProc);

/*
 * Custom switch procedures for -rows and -columns lists: the record field
 * is a Kez_TableIterator, the custom record's client data the Kez_Table
 * the lists refer to.
 */
int kez_table_row_iter_switch_proc(ClientData clientData, Tcl_Interp *interp,
                                   const char *switchName, Tcl_Obj *objPtr,
                                   char *record, int offset, int flags);
int kez_table_column_iter_switch_proc(ClientData clientData,
                                      Tcl_Interp *interp,
                                      const char *switchName,
                                      Tcl_Obj *objPtr, char *record,
                                      int offset, int flags);
void kez_table_row_iter_free_proc(ClientData clientData, char *record,
                                  int offset, int flags);
void kez_table_column_iter_free_proc(ClientData clientData, char *record,
                                     int offset, int flags);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_DATATABLE_H */
