/*
 * kezTree.h --
 *
 *	The tree data object: a shared hierarchy of labelled nodes carrying
 *	key/value data, reached only through client tokens (Kez_Tree) kept in
 *	a per-interpreter registry.  Tokens carry event handlers (structural
 *	changes), value traces and tag tables.  Subtrees can be dumped as text
 *	and restored.  The tree view, the combo tree, the data table's tree
 *	format and the tree command are built on this interface.
 *
 *	Callbacks (handlers, traces, compare and apply procedures) may delete
 *	nodes or close tokens while a library call runs: a deleted node is
 *	marked KEZ_TREE_NODE_DELETED and its record stays readable until the
 *	outermost library call on its tree returns.  A caller that keeps a node
 *	across calls of its own looks it up again by id.
 */

#ifndef KEZ_TREE_H
#define KEZ_TREE_H

#include <stddef.h>
#include <stdint.h>
#include <tcl.h>

#include "kezChain.h"
#include "kezHash.h"
#include "kezPool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An interned string: two keys are equal exactly when the pointers are. */
typedef const char *Kez_TreeKey;

typedef struct Kez_TreeObject Kez_TreeObject;
typedef struct Kez_TreeNode Kez_TreeNode;
typedef struct Kez_TreeValue Kez_TreeValue;
typedef struct Kez_TreeClient *Kez_Tree;
typedef struct Kez_TreeTraceRec *Kez_TreeTrace;
typedef struct Kez_TreeNotifier Kez_TreeNotifier;
typedef struct Kez_TreeTagTable Kez_TreeTagTable;
typedef struct TreeInterpData TreeInterpData;
typedef struct Kez_TreeValueTable Kez_TreeValueTable;

/* Magic number at the start of a valid client token. */
#define KEZ_TREE_MAGIC ((unsigned int)0x46170277)

/* Structural events and the handler mask bits. */
#define KEZ_TREE_NOTIFY_CREATE 0x1
#define KEZ_TREE_NOTIFY_DELETE 0x2
#define KEZ_TREE_NOTIFY_MOVE 0x4
#define KEZ_TREE_NOTIFY_SORT 0x8
#define KEZ_TREE_NOTIFY_RELABEL 0x10
#define KEZ_TREE_NOTIFY_ALL 0x1f
#define KEZ_TREE_NOTIFY_WHENIDLE 0x100
#define KEZ_TREE_NOTIFY_FOREIGN_ONLY 0x200
#define KEZ_TREE_NOTIFY_ACTIVE 0x400   /* Internal: the handler runs. */

/* Value trace flags. */
#define KEZ_TREE_TRACE_UNSET 0x08
#define KEZ_TREE_TRACE_WRITE 0x10
#define KEZ_TREE_TRACE_READ 0x20
#define KEZ_TREE_TRACE_CREATE 0x40
#define KEZ_TREE_TRACE_ALL 0x78
#define KEZ_TREE_TRACE_WHENIDLE 0x100
#define KEZ_TREE_TRACE_FOREIGN_ONLY 0x200
#define KEZ_TREE_TRACE_ACTIVE 0x400     /* Node flag: a trace runs for it. */
/* Set on a trace bound to a node once that node is deleted: the trace
 * never fires again and its node field is NULL; its owner still deletes
 * it with Kez_Tree_DeleteTrace (or by closing the token). */
#define KEZ_TREE_TRACE_DESTROYED 0x800

/* Flags of Kez_Tree_Open. */
#define KEZ_TREE_CREATE 1
#define KEZ_TREE_NEWTAGS 2

/* Walk orders of the apply procedures. */
#define KEZ_TREE_PREORDER 1
#define KEZ_TREE_POSTORDER 2
#define KEZ_TREE_INORDER 4
#define KEZ_TREE_BREADTHFIRST 8

/* Flags of Kez_Tree_NodeRelativePath. */
#define KEZ_TREE_INCLUDE_ROOT 1

/* Flags of the restore procedures. */
#define KEZ_TREE_RESTORE_NO_TAGS 1
#define KEZ_TREE_RESTORE_OVERWRITE 2

/* Iterator kinds. */
#define KEZ_TREE_ITER_SINGLE 0
#define KEZ_TREE_ITER_ALL 1
#define KEZ_TREE_ITER_TAG 2

struct Kez_TreeObject {
    Kez_TreeNode *root;
    Kez_Chain *clients;         /* Kez_Tree tokens in attach order; a link
                                 * whose value is NULL is a token that left
                                 * while the tree was in use. */
    Kez_Pool nodePool;
    Kez_Pool valuePool;
    /* Node id -> node: ids below idVectorSize index idVector (NULL: no
     * such node); the others (ids given explicitly far beyond those
     * handed out) are keys of idTable. */
    Kez_TreeNode **idVector;
    int64_t idVectorSize;
    /* Slots from here up are NULL without having been written: the pages
     * a growth adds stay untouched until an id reaches them. */
    int64_t idVectorFilled;
    Kez_HashTable idTable;
    TreeInterpData *registry;
    int64_t nextId;
    int64_t numNodes;
    /* Internal bookkeeping that keeps callbacks from freeing what a running
     * operation still holds. */
    int64_t numClients;         /* Live tokens attached. */
    int busy;                   /* Operations in progress. */
    int numHandlers;            /* Event handlers of every token. */
    int numTraces;              /* Value traces of every token. */
    int numNodeTraces;          /* Of those, bound to one node. */
    uint64_t valueGeneration;   /* Advances whenever a value record is
                                 * freed; key cursors re-check on it. */
    Kez_TreeNode *deadNodes;    /* Deleted while busy, freed when idle. */
    /* Per event type (bit order of the notify flags): handlers that act
     * on it.  An event nobody acts on is not dispatched at all. */
    int numListeners[5];
    int numReadTraces;          /* Traces that watch reads. */
};

struct Kez_TreeNode {
    Kez_TreeNode *parent;
    Kez_TreeNode *next;         /* Next sibling. */
    Kez_TreeNode *prev;         /* Previous sibling. */
    Kez_TreeNode *hnext;        /* Next node of the parent's child bucket. */
    Kez_TreeKey label;          /* NULL until a new node is labelled. */
    int64_t inode;              /* The id. */
    Kez_TreeObject *corePtr;
    int64_t depth;
    int64_t numChildren;
    Kez_TreeNode *first, *last;
    Kez_TreeNode **nodeTable;   /* Child lookup by label, or NULL. */
    Kez_TreeValue *values;      /* In first-set order. */
    Kez_TreeValueTable *valueTable; /* Value lookup by key, or NULL. */
    /* The last four fill one word: a node record is 120 bytes.  No node
     * can hold 2^32 values (each one takes 40 bytes), node flags fit 16
     * bits and a table's log2 fits 8. */
    uint32_t numValues;
    uint16_t flags;
    uint8_t nodeTableSize2;     /* log2 of the child table's buckets. */
    uint8_t valueTableSize2;    /* log2 of the value table's buckets. */
};

/* Node flags besides KEZ_TREE_TRACE_ACTIVE. */
#define KEZ_TREE_NODE_DELETING 0x1000  /* Its delete is under way. */
#define KEZ_TREE_NODE_DELETED 0x2000   /* Gone from the tree. */

struct Kez_TreeValue {
    Kez_TreeKey key;
    Tcl_Obj *objPtr;            /* One reference held. */
    Kez_Tree owner;             /* NULL when public. */
    Kez_TreeValue *next;
    Kez_TreeValue *hnext;
};

typedef struct {
    Kez_TreeNode *node;
    Kez_TreeValue *nextValue;
    /* Private: lets the walk survive values freed between steps. */
    Kez_TreeKey lastKey;
    uint64_t generation;
    int64_t nodeId;
    uint64_t position;
} Kez_TreeKeyCursor;

typedef struct {
    int type;
    Kez_Tree tree;              /* The token of the handler receiving it. */
    int64_t inode;
    Kez_TreeNode *node;         /* NULL in a deferred event whose node is
                                 * gone by the time it is delivered. */
} Kez_TreeNotifyEvent;

typedef int (Kez_TreeNotifyEventProc)(ClientData clientData,
                                      Kez_TreeNotifyEvent *eventPtr);
typedef int (Kez_TreeTraceProc)(ClientData clientData, Tcl_Interp *interp,
                                Kez_TreeNode *node, Kez_TreeKey key,
                                unsigned int flags);
typedef int (Kez_TreeApplyProc)(Kez_TreeNode *node, ClientData clientData,
                                int order);
typedef int (Kez_TreeCompareNodesProc)(Kez_TreeNode **n1Ptr,
                                       Kez_TreeNode **n2Ptr);

struct Kez_TreeNotifier {
    Tcl_Interp *interp;
    ClientData clientData;
    Kez_TreeNotifyEventProc *proc;
    Kez_TreeNotifyEvent event;  /* The pending (deferred) event. */
    int mask;
    int notifyPending;
    /* Private. */
    Kez_Tree owner;
    Kez_ChainLink *link;
    int refCount;
    int dead;
    int quiet;                  /* Event types its procedure ignores now. */
};

struct Kez_TreeTraceRec {
    ClientData clientData;
    char *keyPattern;
    Kez_TreeNode *node;
    unsigned int flags;
    Kez_TreeTraceProc *proc;
    char *withTag;
    Kez_Tree clientPtr;
    Kez_ChainLink *readLink;
    Kez_ChainLink *writeLink;
    Kez_HashTable idleTable;    /* Pending idle calls. */
    Tcl_Interp *interp;
    /* Private. */
    int refCount;
    int dead;
};

struct Kez_TreeTagTable {
    Kez_HashTable tagTable;     /* Tag name -> Kez_TreeTag. */
    int refCount;
};

typedef struct {
    const char *tagName;        /* The text of its table entry. */
    Kez_HashEntry *hashPtr;
    Kez_HashTable nodeTable;    /* Node (one word) -> node. */
} Kez_TreeTag;

struct Kez_TreeClient {
    unsigned int magic;
    const char *name;
    Kez_TreeObject *corePtr;
    Tcl_Interp *interp;
    Kez_HashEntry *hashPtr;
    Kez_ChainLink *link;
    Kez_Chain *events;
    Kez_Chain *readTraces;
    Kez_Chain *writeTraces;
    Kez_TreeNode *root;
    Kez_TreeTagTable *tagTablePtr;
    Kez_Tree nextDead;          /* Private: closed, waiting to be freed. */
};

struct TreeInterpData {
    Tcl_Interp *interp;
    Kez_HashTable treeTable;    /* Qualified name -> Kez_Tree. */
    Kez_HashTable keyTable;     /* Interned keys and labels. */
    int nextId;
    int refCount;               /* The interpreter and every tree object
                                 * made in it. */
};

typedef struct {
    int type;
    Kez_TreeNode *node;
    Kez_TreeNode *root;
    Kez_HashSearch cursor;
} Kez_TreeIterator;

/* Accessors. */
#define Kez_Tree_Name(t) ((t)->name)
#define Kez_Tree_RootNode(t) ((t)->root)
#define Kez_Tree_Interp(t) ((t)->interp)
#define Kez_Tree_NodeId(n) ((n)->inode)
#define Kez_Tree_NodeLabel(n) ((n)->label)
#define Kez_Tree_NodeDepth(n) ((n)->depth)
#define Kez_Tree_NodeDegree(n) ((n)->numChildren)
#define Kez_Tree_IsLeaf(n) ((n)->numChildren == 0)
#define Kez_Tree_ParentNode(n) ((n)->parent)
#define Kez_Tree_NextSibling(n) ((n)->next)
#define Kez_Tree_PrevSibling(n) ((n)->prev)
#define Kez_Tree_NodeDeleted(n) (((n)->flags & KEZ_TREE_NODE_DELETED) != 0)

/* Tree objects and nodes. */
Kez_TreeObject *NewTreeObject(TreeInterpData *registry);
Kez_TreeNode *Kez_Tree_CreateNode(Kez_Tree tree, Kez_TreeNode *parent,
                                  const char *name, long position);
Kez_TreeNode *Kez_Tree_CreateNodeWithId(Kez_Tree tree, Kez_TreeNode *parent,
                                        const char *name, long inode,
                                        long position);
int Kez_Tree_DeleteNode(Kez_Tree tree, Kez_TreeNode *node);
int Kez_Tree_MoveNode(Kez_Tree tree, Kez_TreeNode *node,
                      Kez_TreeNode *parent, Kez_TreeNode *before);
int Kez_Tree_SortNode(Kez_Tree tree, Kez_TreeNode *node,
                      Kez_TreeCompareNodesProc *proc);
void Kez_Tree_RelabelNode(Kez_Tree tree, Kez_TreeNode *node,
                          const char *string);
void Kez_Tree_RelabelNodeWithoutNotify(Kez_TreeNode *node,
                                       const char *string);
Kez_TreeNode *Kez_Tree_GetNodeFromIndex(Kez_Tree tree, long inode);
const char *Kez_Tree_NodeIdAscii(Kez_TreeNode *node);

Kez_TreeNode *Kez_Tree_FindChild(Kez_TreeNode *parent, const char *name);
Kez_TreeNode *Kez_Tree_FirstChild(Kez_TreeNode *parent);
Kez_TreeNode *Kez_Tree_LastChild(Kez_TreeNode *parent);
Kez_TreeNode *Kez_Tree_NextNode(Kez_TreeNode *root, Kez_TreeNode *node);
Kez_TreeNode *Kez_Tree_PrevNode(Kez_TreeNode *root, Kez_TreeNode *node);
long Kez_Tree_NodePosition(Kez_TreeNode *node);
int Kez_Tree_IsAncestor(Kez_TreeNode *node1, Kez_TreeNode *node2);
int Kez_Tree_IsBefore(Kez_TreeNode *node1, Kez_TreeNode *node2);
const char *Kez_Tree_NodePath(Kez_TreeNode *node, Tcl_DString *resultPtr);
const char *Kez_Tree_NodeRelativePath(Kez_TreeNode *root, Kez_TreeNode *node,
                                      const char *separator, unsigned int flags,
                                      Tcl_DString *resultPtr);

int Kez_Tree_Apply(Kez_TreeNode *node, Kez_TreeApplyProc *proc,
                   ClientData clientData);
int Kez_Tree_ApplyDFS(Kez_TreeNode *node, Kez_TreeApplyProc *proc,
                      ClientData clientData, int order);
int Kez_Tree_ApplyBFS(Kez_TreeNode *node, Kez_TreeApplyProc *proc,
                      ClientData clientData);
int Kez_Tree_Size(Kez_TreeNode *node);
int Kez_Tree_Depth(Kez_Tree tree);

/* Keys and values. */
Kez_TreeKey Kez_Tree_GetKey(Kez_Tree tree, const char *string);
Kez_TreeKey Kez_Tree_GetKeyFromNode(Kez_TreeNode *node, const char *string);
Kez_TreeKey Kez_Tree_GetKeyFromInterp(Tcl_Interp *interp, const char *string);

int Kez_Tree_GetValueByKey(Tcl_Interp *interp, Kez_Tree tree,
                           Kez_TreeNode *node, Kez_TreeKey key,
                           Tcl_Obj **objPtrPtr);
int Kez_Tree_SetValueByKey(Tcl_Interp *interp, Kez_Tree tree,
                           Kez_TreeNode *node, Kez_TreeKey key,
                           Tcl_Obj *objPtr);
int Kez_Tree_UnsetValueByKey(Tcl_Interp *interp, Kez_Tree tree,
                             Kez_TreeNode *node, Kez_TreeKey key);
int Kez_Tree_AppendValueByKey(Tcl_Interp *interp, Kez_Tree tree,
                              Kez_TreeNode *node, Kez_TreeKey key,
                              const char *value);
int Kez_Tree_ListAppendValueByKey(Tcl_Interp *interp, Kez_Tree tree,
                                  Kez_TreeNode *node, Kez_TreeKey key,
                                  Tcl_Obj *objPtr);
int Kez_Tree_ValueExistsByKey(Kez_Tree tree, Kez_TreeNode *node,
                              Kez_TreeKey key);
int Kez_Tree_PrivateValue(Tcl_Interp *interp, Kez_Tree tree,
                          Kez_TreeNode *node, Kez_TreeKey key);
int Kez_Tree_PublicValue(Tcl_Interp *interp, Kez_Tree tree,
                         Kez_TreeNode *node, Kez_TreeKey key);

int Kez_Tree_GetValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                      const char *string, Tcl_Obj **objPtrPtr);
int Kez_Tree_SetValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                      const char *string, Tcl_Obj *objPtr);
int Kez_Tree_UnsetValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                        const char *string);
int Kez_Tree_AppendValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                         const char *string, const char *value);
int Kez_Tree_ListAppendValue(Tcl_Interp *interp, Kez_Tree tree,
                             Kez_TreeNode *node, const char *string,
                             Tcl_Obj *valuePtr);
int Kez_Tree_ValueExists(Kez_Tree tree, Kez_TreeNode *node,
                         const char *string);

int Kez_Tree_GetArrayValue(Tcl_Interp *interp, Kez_Tree tree,
                           Kez_TreeNode *node, const char *arrayName,
                           const char *elemName, Tcl_Obj **valueObjPtrPtr);
int Kez_Tree_SetArrayValue(Tcl_Interp *interp, Kez_Tree tree,
                           Kez_TreeNode *node, const char *arrayName,
                           const char *elemName, Tcl_Obj *valueObjPtr);
int Kez_Tree_UnsetArrayValue(Tcl_Interp *interp, Kez_Tree tree,
                             Kez_TreeNode *node, const char *arrayName,
                             const char *elemName);
int Kez_Tree_AppendArrayValue(Tcl_Interp *interp, Kez_Tree tree,
                              Kez_TreeNode *node, const char *arrayName,
                              const char *elemName, const char *value);
int Kez_Tree_ListAppendArrayValue(Tcl_Interp *interp, Kez_Tree tree,
                                  Kez_TreeNode *node, const char *arrayName,
                                  const char *elemName, Tcl_Obj *valueObjPtr);
int Kez_Tree_ArrayValueExists(Kez_Tree tree, Kez_TreeNode *node,
                              const char *arrayName, const char *elemName);
int Kez_Tree_ArrayNames(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                        const char *arrayName, Tcl_Obj *listObjPtr);

Kez_TreeKey Kez_Tree_FirstKey(Kez_Tree tree, Kez_TreeNode *node,
                              Kez_TreeKeyCursor *cursorPtr);
Kez_TreeKey Kez_Tree_NextKey(Kez_Tree tree, Kez_TreeKeyCursor *cursorPtr);

/* Client tokens. */
Kez_Tree Kez_Tree_Open(Tcl_Interp *interp, const char *name, int flags);
int Kez_Tree_Attach(Tcl_Interp *interp, Kez_Tree tree, const char *name);
Kez_Tree Kez_Tree_GetFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr);
int Kez_Tree_Exists(Tcl_Interp *interp, const char *name);
void Kez_Tree_Close(Kez_Tree tree);

/* Event handlers. */
void Kez_Tree_CreateEventHandler(Kez_Tree tree, unsigned int mask,
                                 Kez_TreeNotifyEventProc *proc,
                                 ClientData clientData);
void Kez_Tree_DeleteEventHandler(Kez_Tree tree, unsigned int mask,
                                 Kez_TreeNotifyEventProc *proc,
                                 ClientData clientData);

/* Value traces. */
Kez_TreeTrace Kez_Tree_CreateTrace(Kez_Tree tree, Kez_TreeNode *node,
                                   const char *keyPattern, const char *tagName,
                                   unsigned int flags, Kez_TreeTraceProc *proc,
                                   ClientData clientData);
void Kez_Tree_DeleteTrace(Kez_TreeTrace trace);

/* Tags. */
void Kez_Tree_NewTagTable(Kez_Tree tree);
int Kez_Tree_TagTableIsShared(Kez_Tree tree);
void Kez_Tree_AddTag(Kez_Tree tree, Kez_TreeNode *node, const char *tagName);
Kez_TreeTag *Kez_Tree_RememberTag(Kez_Tree tree, const char *tagName);
void Kez_Tree_RemoveTag(Kez_Tree tree, Kez_TreeNode *node,
                        const char *tagName);
void Kez_Tree_ForgetTag(Kez_Tree tree, const char *tagName);
int Kez_Tree_HasTag(Kez_Tree tree, Kez_TreeNode *node, const char *tagName);
void Kez_Tree_ClearTags(Kez_Tree tree, Kez_TreeNode *node);
Kez_HashTable *Kez_Tree_TagHashTable(Kez_Tree tree, const char *tagName);
Kez_HashEntry *Kez_Tree_FirstTag(Kez_Tree tree, Kez_HashSearch *searchPtr);

/* Node specifiers and iterators. */
int Kez_Tree_GetNodeFromObj(Tcl_Interp *interp, Kez_Tree tree,
                            Tcl_Obj *objPtr, Kez_TreeNode **nodePtr);
int Kez_Tree_GetNodeIterator(Tcl_Interp *interp, Kez_Tree tree,
                             Tcl_Obj *objPtr, Kez_TreeIterator *iterPtr);
Kez_TreeNode *Kez_Tree_FirstTaggedNode(Kez_TreeIterator *iterPtr);
Kez_TreeNode *Kez_Tree_NextTaggedNode(Kez_TreeIterator *iterPtr);

/* Dump and restore. */
void Kez_Tree_DumpNode(Kez_Tree tree, Kez_TreeNode *root, Kez_TreeNode *node,
                       Tcl_DString *resultPtr);
int Kez_Tree_Dump(Kez_Tree tree, Kez_TreeNode *root, Tcl_DString *resultPtr);
int Kez_Tree_DumpToFile(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *root,
                        const char *fileName);
int Kez_Tree_Restore(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *root,
                     const char *string, unsigned int flags);
int Kez_Tree_RestoreFromFile(Tcl_Interp *interp, Kez_Tree tree,
                             Kez_TreeNode *root, const char *fileName,
                             unsigned int flags);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_TREE_H */
