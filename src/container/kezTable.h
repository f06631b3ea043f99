// kezTable.h --
//
// Records of the table geometry manager, shared with the table editor: the
// per-interpreter registry, the table of one container, its partitions
// (rows and columns) and its entries (managed widgets).  The editor reads
// the placed geometry and attaches itself through the editor slot.

#ifndef KEZ_TABLE_H
#define KEZ_TABLE_H

#include <tk.h>

#include "kezChain.h"
#include "kezConfig.h"
#include "kezHash.h"
#include "kezList.h"
#include "kezUtil.h"

// An axis holds partitions 0..65535: cell indices and spans are limited to
// what the layout script and the 16-bit sizes can describe.
#define KEZ_TABLE_MAX_PARTITIONS 65536

// Flags of Kez_TableLayout.
#define KEZ_TABLE_ARRANGE_PENDING 0x1
#define KEZ_TABLE_REQUEST_LAYOUT 0x2

// Nominal size "none".
#define KEZ_TABLE_NOM_NONE (-1000)

// Control values of an entry.
#define KEZ_CONTROL_NORMAL 1.0f
#define KEZ_CONTROL_NONE 0.0f
#define KEZ_CONTROL_FULL (-1.0f)

// Resize bit kept from creation until -resize is configured.
#define KEZ_RESIZE_VIRGIN 0x4

struct TableEntry;
struct Kez_TableLayout;

// Bounds of a size; each bound may follow a window's requested size.  The
// windows are watched: a destroyed bound window leaves its last number.
struct TableLimits {
    int flags;                  // KEZ_LIMITS_MIN_SET | MAX_SET | NOM_SET
    int max, min, nom;
    Tk_Window maxWin, minWin, nomWin;
};

// A row or a column.
struct RowColumn {
    int index;
    int size;                   // Pixels, padding included.
    int nom;                    // KEZ_TABLE_NOM_NONE: none.
    int min, max;
    int offset;                 // Start in the container, last placement.
    int minSpan;
    float weight;
    TableEntry *control;        // Entry that last sized it in a layout.
    int resize;                 // KEZ_RESIZE_* | KEZ_RESIZE_VIRGIN
    Kez_Pad pad;
    TableLimits reqSize;
    Kez_ChainLink *link;
};

struct PartitionInfo {
    Kez_Uid type;               // The shared "row" or "column".
    Kez_Chain *chain;           // RowColumn, in index order.
    Kez_List *bins;             // Span -> Kez_Chain of entries, increasing.
    Kez_ConfigSpec *configSpecs;
    int ePad;                   // Editor's grid line width, or 0.
    unsigned long epoch;        // Counts partitions made and freed.
};

// An entry's place on one axis.
struct EntrySpan {
    RowColumn *rcPtr;           // First partition spanned.
    int span;
    float control;
    Kez_ChainLink *link;        // In its bin's chain.
    Kez_Chain *chain;           // That chain.
};

struct TableEntry {
    Tk_Window tkwin;
    Kez_TableLayout *tablePtr;
    int borderWidth;
    TableLimits reqWidth, reqHeight;
    EntrySpan row, column;
    int anchor;
    Kez_Pad padX, padY;
    int ipadX, ipadY;
    int fill;
    int x, y;
    Kez_ChainLink *link;
    Kez_HashEntry *hashPtr;
};

// What the table reads of an attached editor; the editor's record begins
// with it.  drawProc runs after every arrange; releaseProc detaches and
// frees the editor when its table goes away first.
struct TableEditorBase {
    int gridLineWidth;
    int buttonHeight;
    int cavityPad;
    int minSize;
    void (*drawProc)(TableEditorBase *editorPtr);
    void (*releaseProc)(TableEditorBase *editorPtr);
};

// The per-interpreter registry kept under "KEZ Table Data".
struct TableRegistry {
    Kez_HashTable tableTable;   // Container window -> Kez_TableLayout
    Tk_Window tkMain;
};

struct Kez_TableLayout {
    unsigned int flags;
    Tk_Window tkwin;            // Container; NULL once destroyed.
    Tcl_Interp *interp;
    Kez_Chain *chain;           // TableEntry, in order of first addition.
    Kez_HashTable entryTable;   // Widget window -> TableEntry
    Kez_Pad padX, padY;
    int propagate;
    int eTablePad, eEntryPad;
    PartitionInfo columnInfo, rowInfo;
    unsigned short containerWidth, containerHeight;
    unsigned short normalWidth, normalHeight;
    TableLimits reqWidth, reqHeight;
    TableEditorBase *editor;
    Tcl_IdleProc *arrangeProc;
    Kez_HashEntry *hashPtr;     // In the registry; NULL once forgotten.
    TableRegistry *registryPtr;
    // Counts entries made and forgotten: a placement that sees it move
    // (a binding of a placed widget ran) stops.
    unsigned long epoch;
};

#define KEZ_TABLE_ASSOC_KEY "KEZ Table Data"

#ifdef __cplusplus
extern "C" {
#endif

int Kez_TableMgrCmdInitProc(Tcl_Interp *interp);

// Finds the table of the container named by OBJPTR.  Returns 0 and stores
// it, or 1 (with a message when INTERP is given) when there is none.
int Kez_GetTableFromObj(TableRegistry *registryPtr, Tcl_Interp *interp,
                        Tcl_Obj *objPtr, Kez_TableLayout **tablePtrPtr);

#ifdef __cplusplus
}
#endif

// The arranging core, exposed for the editor and the unit tests.

// Schedules ArrangeTable at idle time; a new layout too when LAYOUT is set.
void KezTable_RequestArrange(Kez_TableLayout *tablePtr, bool layout);
// Spreads EXTRA (> 0) pixels over the axis by weight; -EXTRA for shrinking.
void GrowPartitions(PartitionInfo *infoPtr, long extra);
void ShrinkPartitions(PartitionInfo *infoPtr, long shortfall);
// Distributes GROWTH pixels over ENTRYPTR's partitions on the axis.
void GrowSpan(PartitionInfo *infoPtr, TableEntry *entryPtr, long growth);
// The space an entry's span offers on the axis (last layout's sizes).
long KezTable_SpanSpace(const PartitionInfo *infoPtr, const EntrySpan *spanPtr);

#endif // KEZ_TABLE_H
