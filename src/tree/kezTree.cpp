// kezTree.cpp --
//
// The tree data object: the shared core with its nodes, their values and
// interned keys, the client tokens with their event handlers, value traces
// and tag tables, node specifiers and the dump/restore text format.
//
// Callbacks (event handlers, traces, compare procedures, apply procedures)
// may change the tree under a running operation: delete nodes, close
// tokens, delete handlers.  Every operation that calls out holds the tree
// object busy; while it is busy nothing is freed: deleted nodes and closed
// tokens wait on lists of the tree, handler and trace records are
// reference counted, and the tree itself is destroyed only when the last
// operation ends.  Code after a callback re-checks what it holds (the
// node flags DELETING and DELETED) instead of trusting it.

#include "kezTree.h"
#include "kezTreeInt.h"

#include "kez.h"
#include "kezArrayObj.h"
#include "kezUtil.h"
#include "tclInt.h"  // TclNeedSpace

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KEZ_TREE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_TREE_ASAN 1
#endif
#endif
#ifdef KEZ_TREE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr const char kRegistryKey[] = "KEZ Tree Data";

// Internal node flags: the delete event has been sent; the node is (or
// was) in the node set of some tag; a trace is bound to it.
constexpr uint32_t kNodeEventSent = 0x4000;
constexpr uint32_t kNodeTagged = 0x8000;
constexpr uint32_t kNodeTraced = 0x200;
constexpr uint32_t kNodeGone = KEZ_TREE_NODE_DELETING | KEZ_TREE_NODE_DELETED;

// Child and value tables are built for the 11th entry, dropped below 20
// entries, and grow by 4 when they hold 3 entries per bucket.
constexpr int64_t kTableBuildCount = 10;
constexpr int64_t kTableDropCount = 19;
constexpr unsigned kTableStartLog2 = 5;

} // namespace

// Nodes and values stay lean: a node with two values and its id entry is
// about 240 bytes.
static_assert(sizeof(Kez_TreeNode) == 120, "tree node record grew");
static_assert(sizeof(Kez_TreeValue) == 40, "tree value record grew");

// The value lookup table of a node: a bucket array with the list's tail,
// so that appending to a long value list needs no walk.
struct Kez_TreeValueTable {
    Kez_TreeValue *last;
    Kez_TreeValue *buckets[1];
};

namespace {

// Fibonacci hashing of a word: bits 62-k .. 61 of the 128-bit product.
inline size_t BucketIndex(const void *word, unsigned log2)
{
    const unsigned __int128 p = static_cast<unsigned __int128>(reinterpret_cast<uintptr_t>(word)) *
                                0x9E3779B97F4A7C13ULL;
    return static_cast<size_t>((p >> (62 - log2)) & ((static_cast<uint64_t>(1) << log2) - 1));
}

void SetResult(Tcl_Interp *interp, const char *a, const char *b = nullptr,
               const char *c = nullptr, const char *d = nullptr, const char *e = nullptr)
{
    if (interp != nullptr) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, a, b, c, d, e, static_cast<char *>(nullptr));
    }
}

// ---------------------------------------------------------------------
// Registry and interned keys.

void TreeInterpDeleteProc(ClientData clientData, Tcl_Interp *interp);

// The registry lives while its interpreter does or a tree object made in
// it still exists (a tree kept busy across the interpreter's deletion
// still reads its labels and keys).
void ReleaseRegistry(TreeInterpData *dataPtr)
{
    if (--dataPtr->refCount > 0) {
        return;
    }
    Kez_DeleteHashTable(&dataPtr->keyTable);
    Kez_Free(dataPtr);
}

TreeInterpData *GetTreeInterpData(Tcl_Interp *interp)
{
    auto *dataPtr = static_cast<TreeInterpData *>(Tcl_GetAssocData(interp, kRegistryKey, nullptr));
    if (dataPtr == nullptr) {
        dataPtr = static_cast<TreeInterpData *>(Kez_AssertCalloc(1, sizeof(TreeInterpData)));
        dataPtr->interp = interp;
        Kez_InitHashTable(&dataPtr->treeTable, KEZ_STRING_KEYS);
        Kez_InitHashTable(&dataPtr->keyTable, KEZ_STRING_KEYS);
        dataPtr->nextId = 0;
        dataPtr->refCount = 1;
        Tcl_SetAssocData(interp, kRegistryKey, TreeInterpDeleteProc, dataPtr);
    }
    return dataPtr;
}

Kez_TreeKey InternKey(TreeInterpData *dataPtr, const char *string)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&dataPtr->keyTable, string, &isNew);
    return Kez_GetHashKey(&dataPtr->keyTable, hPtr);
}

// ---------------------------------------------------------------------
// Holding the tree busy.

void IdleTree(Kez_TreeObject *corePtr);

// Operations running on any tree, and the tokens closed meanwhile: a
// running operation may hold a token that a callback closed (even one that
// moved to another tree first), so closed tokens wait until no operation
// runs at all.
int treesBusy = 0;
Kez_Tree deadClients = nullptr;

void FreeDeadClients()
{
    while (deadClients != nullptr) {
        Kez_Tree t = deadClients;
        deadClients = t->nextDead;
        Kez_Free(t);
    }
}

} // namespace

KezTree_Hold::KezTree_Hold(Kez_TreeObject *c) : corePtr(c)
{
    corePtr->busy++;
    treesBusy++;
}

KezTree_Hold::~KezTree_Hold()
{
    if (--corePtr->busy == 0) {
        IdleTree(corePtr);
    }
    if (--treesBusy == 0) {
        FreeDeadClients();
    }
}

namespace {

using TreeHold = KezTree_Hold;

// Keeps an interpreter (when there is one) across a callback that may
// delete it.
struct InterpHold {
    explicit InterpHold(Tcl_Interp *i) : interp(i)
    {
        if (interp != nullptr) {
            Tcl_Preserve(interp);
        }
    }
    ~InterpHold()
    {
        if (interp != nullptr) {
            Tcl_Release(interp);
        }
    }
    InterpHold(const InterpHold &) = delete;
    InterpHold &operator=(const InterpHold &) = delete;
    Tcl_Interp *interp;
};

// ---------------------------------------------------------------------
// Node records.

Kez_TreeNode *AllocNode(Kez_TreeObject *corePtr, Kez_TreeKey label, int64_t inode)
{
    void *mem = Kez_Pool_AllocItem(corePtr->nodePool, sizeof(Kez_TreeNode));
#ifdef KEZ_TREE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(mem, sizeof(Kez_TreeNode));
#endif
    auto *node = static_cast<Kez_TreeNode *>(mem);
    memset(node, 0, sizeof(Kez_TreeNode));
    node->label = label;
    node->inode = inode;
    node->corePtr = corePtr;
    return node;
}

// Releases every value of NODE and its value table.
// Returns a value record to its pool; sanitizer builds fence off all of
// it but the pool's free-list word, so a stale pointer is caught.
void FreeValueRecord(Kez_TreeObject *corePtr, Kez_TreeValue *v)
{
    Kez_Pool_FreeItem(corePtr->valuePool, v);
#ifdef KEZ_TREE_ASAN
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char *>(v) + sizeof(void *),
                              sizeof(Kez_TreeValue) - sizeof(void *));
#endif
}

void FreeValues(Kez_TreeObject *corePtr, Kez_TreeNode *node)
{
    Kez_TreeValue *next;
    for (Kez_TreeValue *v = node->values; v != nullptr; v = next) {
        next = v->next;
        if (v->objPtr != nullptr) {
            Tcl_DecrRefCount(v->objPtr);
        }
        FreeValueRecord(corePtr, v);
    }
    if (node->valueTable != nullptr) {
        Kez_Free(node->valueTable);
    }
    if (node->values != nullptr) {
        corePtr->valueGeneration++;
    }
    node->values = nullptr;
    node->valueTable = nullptr;
    node->numValues = 0;
    node->valueTableSize2 = 0;
}

void FreeNodeRecord(Kez_TreeObject *corePtr, Kez_TreeNode *node)
{
    FreeValues(corePtr, node);
    if (node->nodeTable != nullptr) {
        Kez_Free(node->nodeTable);
        node->nodeTable = nullptr;
    }
    Kez_Pool_FreeItem(corePtr->nodePool, node);
#ifdef KEZ_TREE_ASAN
    // The pool keeps its free list in the first word.
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char *>(node) + sizeof(void *),
                              sizeof(Kez_TreeNode) - sizeof(void *));
#endif
}

// ---------------------------------------------------------------------
// The id index.

// The dense vector grows to cover an id below this bound, so that ids
// handed out in order index it directly while a few huge explicit ids
// cost no memory.
inline int64_t DenseIdLimit(const Kez_TreeObject *corePtr)
{
    return 4 * (corePtr->numNodes + 1) + 1024;
}

Kez_TreeNode *IdLookup(const Kez_TreeObject *corePtr, int64_t inode)
{
    if (inode >= 0 && inode < corePtr->idVectorSize) {
        return (inode < corePtr->idVectorFilled) ? corePtr->idVector[inode]
                                                 : nullptr;
    }
    if (corePtr->idTable.numEntries == 0) {
        return nullptr;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(const_cast<Kez_HashTable *>(&corePtr->idTable),
                                            reinterpret_cast<void *>(inode));
    return (hPtr != nullptr) ? static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr)) : nullptr;
}

// Stores NODE in the vector's slot of INODE, clearing the slots between
// the filled ones and it first.
void IdVectorStore(Kez_TreeObject *corePtr, int64_t inode, Kez_TreeNode *node)
{
    if (inode >= corePtr->idVectorFilled) {
        std::fill(corePtr->idVector + corePtr->idVectorFilled, corePtr->idVector + inode,
                  nullptr);
        corePtr->idVectorFilled = inode + 1;
    }
    corePtr->idVector[inode] = node;
}

// Grows the vector to cover INODE, moving the table's ids it now covers.
void GrowIdVector(Kez_TreeObject *corePtr, int64_t inode)
{
    int64_t size = std::max<int64_t>({2 * corePtr->idVectorSize, inode + 1, 1024});
    auto *vector = static_cast<Kez_TreeNode **>(
        Kez_AssertRealloc(corePtr->idVector, static_cast<size_t>(size) * sizeof(Kez_TreeNode *)));
    const int64_t oldSize = corePtr->idVectorSize;
    corePtr->idVector = vector;
    corePtr->idVectorSize = size;
    if (corePtr->idTable.numEntries == 0) {
        return;
    }
    std::vector<Kez_HashEntry *> moved;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&corePtr->idTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        auto *node = static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr));
        if (node->inode >= oldSize && node->inode < size) {
            moved.push_back(hPtr);
        }
    }
    for (Kez_HashEntry *hPtr : moved) {
        auto *node = static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr));
        IdVectorStore(corePtr, node->inode, node);
        Kez_DeleteHashEntry(&corePtr->idTable, hPtr);
    }
}

// Enters NODE under its id; false when the id is taken.
bool IdInsert(Kez_TreeObject *corePtr, int64_t inode, Kez_TreeNode *node)
{
    if (inode >= corePtr->idVectorSize && inode >= 0 && inode < DenseIdLimit(corePtr)) {
        GrowIdVector(corePtr, inode);
    }
    if (inode >= 0 && inode < corePtr->idVectorSize) {
        if (IdLookup(corePtr, inode) != nullptr) {
            return false;
        }
        IdVectorStore(corePtr, inode, node);
        return true;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&corePtr->idTable, reinterpret_cast<void *>(inode), &isNew);
    if (!isNew) {
        return false;
    }
    Kez_SetHashValue(hPtr, node);
    return true;
}

bool IdTaken(const Kez_TreeObject *corePtr, int64_t inode)
{
    return IdLookup(corePtr, inode) != nullptr;
}

void IdRemove(Kez_TreeObject *corePtr, int64_t inode)
{
    if (inode >= 0 && inode < corePtr->idVectorSize) {
        KEZ_ASSERT(IdLookup(corePtr, inode) != nullptr);
        corePtr->idVector[inode] = nullptr;
        return;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&corePtr->idTable, reinterpret_cast<void *>(inode));
    KEZ_ASSERT(hPtr != nullptr);
    Kez_DeleteHashEntry(&corePtr->idTable, hPtr);
}

void FreeNodeExtras(Kez_TreeObject *corePtr, Kez_TreeNode *node)
{
    FreeValues(corePtr, node);
    if (node->nodeTable != nullptr) {
        Kez_Free(node->nodeTable);
    }
}

void DestroyTreeObject(Kez_TreeObject *corePtr)
{
    Kez_Chain_Destroy(corePtr->clients);
    // Every live node is in the id index; deleted ones were freed already.
    for (int64_t i = 0; i < corePtr->idVectorFilled; i++) {
        if (corePtr->idVector[i] != nullptr) {
            FreeNodeExtras(corePtr, corePtr->idVector[i]);
        }
    }
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&corePtr->idTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        FreeNodeExtras(corePtr, static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(&corePtr->idTable);
    Kez_Free(corePtr->idVector);
    Kez_Pool_Destroy(corePtr->nodePool);
    Kez_Pool_Destroy(corePtr->valuePool);
    TreeInterpData *registry = corePtr->registry;
    Kez_Free(corePtr);
    ReleaseRegistry(registry);
}

// The last operation on the tree has ended: free what waited for it, and
// the tree itself when its last client has left.
void IdleTree(Kez_TreeObject *corePtr)
{
    while (corePtr->deadNodes != nullptr) {
        Kez_TreeNode *node = corePtr->deadNodes;
        corePtr->deadNodes = node->next;
        FreeNodeRecord(corePtr, node);
    }
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(corePtr->clients); link != nullptr; link = next) {
        next = Kez_Chain_NextLink(link);
        if (Kez_Chain_GetValue(link) == nullptr) {
            Kez_Chain_DeleteLink(corePtr->clients, link);
        }
    }
    if (corePtr->numClients == 0) {
        DestroyTreeObject(corePtr);
    }
}

// ---------------------------------------------------------------------
// Child tables.

void PushChild(Kez_TreeNode *parent, Kez_TreeNode *node)
{
    Kez_TreeNode **bucketPtr = parent->nodeTable + BucketIndex(node->label, parent->nodeTableSize2);
    node->hnext = *bucketPtr;
    *bucketPtr = node;
}

void MakeNodeTable(Kez_TreeNode *parent)
{
    parent->nodeTableSize2 = kTableStartLog2;
    parent->nodeTable = static_cast<Kez_TreeNode **>(
        Kez_AssertCalloc(static_cast<size_t>(1) << kTableStartLog2, sizeof(Kez_TreeNode *)));
    for (Kez_TreeNode *child = parent->first; child != nullptr; child = child->next) {
        PushChild(parent, child);
    }
}

void RebuildNodeTable(Kez_TreeNode *parent)
{
    Kez_TreeNode **oldTable = parent->nodeTable;
    const size_t oldCount = static_cast<size_t>(1) << parent->nodeTableSize2;
    parent->nodeTableSize2 += 2;
    parent->nodeTable = static_cast<Kez_TreeNode **>(
        Kez_AssertCalloc(static_cast<size_t>(1) << parent->nodeTableSize2, sizeof(Kez_TreeNode *)));
    for (size_t i = 0; i < oldCount; i++) {
        Kez_TreeNode *next;
        for (Kez_TreeNode *node = oldTable[i]; node != nullptr; node = next) {
            next = node->hnext;
            PushChild(parent, node);
        }
    }
    Kez_Free(oldTable);
}

void RemoveFromNodeTable(Kez_TreeNode *parent, Kez_TreeNode *node)
{
    Kez_TreeNode **pp = parent->nodeTable + BucketIndex(node->label, parent->nodeTableSize2);
    for (; *pp != nullptr; pp = &(*pp)->hnext) {
        if (*pp == node) {
            *pp = node->hnext;
            break;
        }
    }
    node->hnext = nullptr;
}

void LinkBefore(Kez_TreeNode *parent, Kez_TreeNode *node, Kez_TreeNode *before)
{
    if (parent->first == nullptr) {
        parent->first = parent->last = node;
    } else if (before != nullptr) {
        node->next = before;
        node->prev = before->prev;
        if (before->prev != nullptr) {
            before->prev->next = node;
        } else {
            parent->first = node;
        }
        before->prev = node;
    } else {
        node->prev = parent->last;
        parent->last->next = node;
        parent->last = node;
    }
    node->parent = parent;
    parent->numChildren++;
    if (parent->nodeTable != nullptr) {
        PushChild(parent, node);
        if (parent->numChildren >= 3 * (static_cast<int64_t>(1) << parent->nodeTableSize2)) {
            RebuildNodeTable(parent);
        }
    } else if (parent->numChildren > kTableBuildCount) {
        MakeNodeTable(parent);
    }
}

void UnlinkNode(Kez_TreeNode *node)
{
    Kez_TreeNode *parent = node->parent;
    if (parent == nullptr) {
        return;
    }
    bool linked = false;
    if (parent->first == node) {
        parent->first = node->next;
        linked = true;
    }
    if (parent->last == node) {
        parent->last = node->prev;
        linked = true;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
        linked = true;
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
        linked = true;
    }
    if (linked) {
        parent->numChildren--;
    }
    node->prev = node->next = nullptr;
    if (parent->nodeTable != nullptr) {
        RemoveFromNodeTable(parent, node);
        if (parent->numChildren <= kTableDropCount) {
            Kez_Free(parent->nodeTable);
            parent->nodeTable = nullptr;
            parent->nodeTableSize2 = 0;
        }
    }
}

void NotifyClients(Kez_Tree maker, Kez_TreeObject *corePtr, Kez_TreeNode *node, int type);

// The slot of an event type (one notify bit) in numListeners.
inline int ListenerSlot(int type)
{
    return __builtin_ctz(static_cast<unsigned int>(type));
}

inline bool HasListeners(const Kez_TreeObject *corePtr, int type)
{
    return corePtr->numHandlers > 0 && corePtr->numListeners[ListenerSlot(type)] > 0;
}

// Adds DELTA to the listener counts of the event types H acts on.
void CountListeners(Kez_TreeObject *corePtr, const Kez_TreeNotifier *h, int delta)
{
    const int acts = h->mask & ~h->quiet & KEZ_TREE_NOTIFY_ALL;
    for (int slot = 0; slot < 5; slot++) {
        if (acts & (1 << slot)) {
            corePtr->numListeners[slot] += delta;
        }
    }
}

void UnbindNodeTraces(Kez_TreeObject *corePtr, Kez_TreeNode *node);
void ClearNodeFromTags(Kez_TreeObject *corePtr, Kez_TreeNode *node);

// The first child of NODE whose delete is not already under way.
Kez_TreeNode *FirstLiveChild(Kez_TreeNode *node)
{
    for (Kez_TreeNode *child = node->first; child != nullptr; child = child->next) {
        if ((child->flags & kNodeGone) == 0) {
            return child;
        }
    }
    return nullptr;
}

// Takes NODE out of the tree for good; its record waits for the tree to
// become idle.
void FinishDelete(Kez_TreeObject *corePtr, Kez_TreeNode *node)
{
    UnbindNodeTraces(corePtr, node);
    ClearNodeFromTags(corePtr, node);
    FreeValues(corePtr, node);
    if (node->nodeTable != nullptr) {
        Kez_Free(node->nodeTable);
        node->nodeTable = nullptr;
        node->nodeTableSize2 = 0;
    }
    UnlinkNode(node);
    corePtr->numNodes--;
    IdRemove(corePtr, node->inode);
    node->flags |= KEZ_TREE_NODE_DELETED;
    node->next = corePtr->deadNodes;
    corePtr->deadNodes = node;
}

void ResetDepths(Kez_TreeNode *node, int64_t depth)
{
    node->depth = depth;
    for (Kez_TreeNode *n = Kez_Tree_NextNode(node, node); n != nullptr; n = Kez_Tree_NextNode(node, n)) {
        n->depth = n->parent->depth + 1;
    }
}

// Stable merge sort: any compare procedure, even an inconsistent one, only
// ever reorders the array.
void MergeSortNodes(Kez_TreeNode **a, size_t n, Kez_TreeCompareNodesProc *proc)
{
    std::vector<Kez_TreeNode *> tmp(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                tmp[k++] = ((*proc)(&a[i], &a[j]) <= 0) ? a[i++] : a[j++];
            }
            while (i < mid) {
                tmp[k++] = a[i++];
            }
            while (j < hi) {
                tmp[k++] = a[j++];
            }
        }
        std::copy(tmp.begin(), tmp.end(), a);
    }
}

bool IsChildOf(Kez_TreeNode *node, Kez_TreeNode *parent)
{
    return node != nullptr && (node->flags & KEZ_TREE_NODE_DELETED) == 0 && node->parent == parent;
}

Kez_TreeNode *NewChild(Kez_Tree tree, Kez_TreeNode *parent, const char *name, int64_t inode,
                       bool explicitId, long position)
{
    Kez_TreeObject *corePtr = parent->corePtr;
    if ((parent->flags & KEZ_TREE_NODE_DELETED) || corePtr->numClients == 0) {
        return nullptr;
    }
    if (explicitId) {
        if (IdTaken(corePtr, inode)) {
            return nullptr;
        }
    } else {
        do {
            inode = corePtr->nextId++;
        } while (IdTaken(corePtr, inode));
    }
    Kez_TreeKey label = (name != nullptr) ? InternKey(corePtr->registry, name) : nullptr;
    Kez_TreeNode *node = AllocNode(corePtr, label, inode);
    IdInsert(corePtr, inode, node);
    corePtr->numNodes++;
    Kez_TreeNode *before = nullptr;
    if (position != -1 && position < parent->numChildren) {
        before = parent->first;
        for (long i = 0; i < position && before != nullptr; i++) {
            before = before->next;
        }
    }
    LinkBefore(parent, node, before);
    node->depth = parent->depth + 1;
    if (!HasListeners(corePtr, KEZ_TREE_NOTIFY_CREATE)) {
        return node;
    }
    TreeHold hold(corePtr);
    NotifyClients(tree, corePtr, node, KEZ_TREE_NOTIFY_CREATE);
    // A create handler may have deleted the node or closed the last token.
    if ((node->flags & kNodeGone) || corePtr->numClients == 0) {
        return nullptr;
    }
    return node;
}

// Frame of the non-recursive walks: deep trees (chains of millions of
// nodes) must not overflow the stack.
struct WalkFrame {
    Kez_TreeNode *node;
    Kez_TreeNode *child;    // The child whose subtree is being walked.
    Kez_TreeNode *next;     // Its next sibling, remembered before the walk.
    int stage;
};

// The child to walk after F.child: the remembered sibling while it is still
// a child of F.node, else the current successor of F.child, else none.
Kez_TreeNode *NextAfter(const WalkFrame &f)
{
    if (f.next != nullptr && IsChildOf(f.next, f.node)) {
        return f.next;
    }
    if (IsChildOf(f.child, f.node)) {
        return f.child->next;
    }
    return nullptr;
}

inline int ContinueAsOk(int code)
{
    return (code == TCL_CONTINUE) ? TCL_OK : code;
}

} // namespace

// Returns a new tree object holding only its root (id 0, empty label), or
// NULL when memory is exhausted.
extern "C" Kez_TreeObject *NewTreeObject(TreeInterpData *registry)
{
    auto *corePtr = static_cast<Kez_TreeObject *>(Kez_Calloc(1, sizeof(Kez_TreeObject)));
    if (corePtr == nullptr) {
        return nullptr;
    }
    corePtr->clients = Kez_Chain_Create();
    if (corePtr->clients == nullptr) {
        Kez_Free(corePtr);
        return nullptr;
    }
    corePtr->registry = registry;
    registry->refCount++;
    corePtr->valuePool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    corePtr->nodePool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    Kez_InitHashTableWithPool(&corePtr->idTable, KEZ_ONE_WORD_KEYS);
    Kez_TreeNode *root = AllocNode(corePtr, InternKey(registry, ""), 0);
    IdInsert(corePtr, 0, root);
    corePtr->numNodes = 1;
    corePtr->root = root;
    return corePtr;
}

// Creates a node under PARENT with the next free id and sends a create
// event.  Returns the node, or NULL when PARENT is deleted or a create
// handler deleted the new node again.
extern "C" Kez_TreeNode *Kez_Tree_CreateNode(Kez_Tree tree, Kez_TreeNode *parent, const char *name,
                                             long position)
{
    return NewChild(tree, parent, name, 0, false, position);
}

// As Kez_Tree_CreateNode with the id given; NULL when the id is in use.
extern "C" Kez_TreeNode *Kez_Tree_CreateNodeWithId(Kez_Tree tree, Kez_TreeNode *parent,
                                                   const char *name, long inode, long position)
{
    return NewChild(tree, parent, name, inode, true, position);
}

// Deletes NODE and its subtree, deepest first, each node with its own
// delete event.  A node already being deleted is left alone; the root
// itself stays (its children are deleted).  Returns 0.
extern "C" int Kez_Tree_DeleteNode(Kez_Tree tree, Kez_TreeNode *node)
{
    if (node->flags & kNodeGone) {
        return TCL_OK;
    }
    Kez_TreeObject *corePtr = node->corePtr;
    TreeHold hold(corePtr);
    if (node == corePtr->root) {
        Kez_TreeNode *child;
        while ((child = FirstLiveChild(node)) != nullptr) {
            Kez_Tree_DeleteNode(tree, child);
        }
        return TCL_OK;
    }
    node->flags |= KEZ_TREE_NODE_DELETING;
    Kez_TreeNode *cur = node;
    for (;;) {
        Kez_TreeNode *child = FirstLiveChild(cur);
        if (child != nullptr) {
            child->flags |= KEZ_TREE_NODE_DELETING;
            cur = child;
            continue;
        }
        if ((cur->flags & kNodeEventSent) == 0) {
            // Handlers may add children to the node: look again after.
            cur->flags |= kNodeEventSent;
            NotifyClients(tree, corePtr, cur, KEZ_TREE_NOTIFY_DELETE);
            continue;
        }
        Kez_TreeNode *parent = cur->parent;
        FinishDelete(corePtr, cur);
        if (cur == node) {
            break;
        }
        cur = parent;
    }
    return TCL_OK;
}

// Moves NODE under PARENT, before BEFORE or at the end.  Returns 1 without
// a message (nothing changed) when the move would break the tree.
extern "C" int Kez_Tree_MoveNode(Kez_Tree tree, Kez_TreeNode *node, Kez_TreeNode *parent,
                                 Kez_TreeNode *before)
{
    if (node == before || node->parent == nullptr || parent == node) {
        return TCL_ERROR;
    }
    if (before != nullptr && (before->parent != parent || (before->flags & KEZ_TREE_NODE_DELETED))) {
        return TCL_ERROR;
    }
    if (Kez_Tree_IsAncestor(node, parent) || (node->flags & kNodeGone) ||
        (parent->flags & KEZ_TREE_NODE_DELETED) || parent->corePtr != node->corePtr) {
        return TCL_ERROR;
    }
    UnlinkNode(node);
    LinkBefore(parent, node, before);
    if (node->depth != parent->depth + 1) {
        ResetDepths(node, parent->depth + 1);
    }
    Kez_TreeObject *corePtr = node->corePtr;
    if (HasListeners(corePtr, KEZ_TREE_NOTIFY_MOVE)) {
        TreeHold hold(corePtr);
        NotifyClients(tree, corePtr, node, KEZ_TREE_NOTIFY_MOVE);
    }
    return TCL_OK;
}

// Reorders the children of PARENT by PROC (qsort convention, stable) and
// sends a sort event.  Children that the compare procedure deletes or
// moves away are left where they are.
extern "C" int Kez_Tree_SortNode(Kez_Tree tree, Kez_TreeNode *parent, Kez_TreeCompareNodesProc *proc)
{
    if (parent->numChildren < 2) {
        return TCL_OK;
    }
    Kez_TreeObject *corePtr = parent->corePtr;
    const size_t n = static_cast<size_t>(parent->numChildren);
    auto **nodes = static_cast<Kez_TreeNode **>(Kez_Malloc(n * sizeof(Kez_TreeNode *)));
    if (nodes == nullptr) {
        if (tree != nullptr) {
            SetResult(tree->interp, "can't allocate sorting array.");
        }
        return TCL_ERROR;
    }
    TreeHold hold(corePtr);
    size_t i = 0;
    for (Kez_TreeNode *child = parent->first; child != nullptr && i < n; child = child->next) {
        nodes[i++] = child;
    }
    MergeSortNodes(nodes, i, proc);
    if ((parent->flags & KEZ_TREE_NODE_DELETED) == 0) {
        for (size_t j = 0; j < i; j++) {
            if (IsChildOf(nodes[j], parent)) {
                UnlinkNode(nodes[j]);
                LinkBefore(parent, nodes[j], nullptr);
            }
        }
        NotifyClients(tree, corePtr, parent, KEZ_TREE_NOTIFY_SORT);
    }
    Kez_Free(nodes);
    return TCL_OK;
}

// Gives NODE a new label and keeps its parent's child table in step.
extern "C" void Kez_Tree_RelabelNodeWithoutNotify(Kez_TreeNode *node, const char *string)
{
    Kez_TreeKey label = InternKey(node->corePtr->registry, string);
    Kez_TreeNode *parent = node->parent;
    const bool hashed = parent != nullptr && parent->nodeTable != nullptr && IsChildOf(node, parent);
    if (hashed) {
        RemoveFromNodeTable(parent, node);
    }
    node->label = label;
    if (hashed) {
        PushChild(parent, node);
    }
}

// As Kez_Tree_RelabelNodeWithoutNotify, then sends a relabel event.
extern "C" void Kez_Tree_RelabelNode(Kez_Tree tree, Kez_TreeNode *node, const char *string)
{
    Kez_Tree_RelabelNodeWithoutNotify(node, string);
    Kez_TreeObject *corePtr = node->corePtr;
    if (HasListeners(corePtr, KEZ_TREE_NOTIFY_RELABEL)) {
        TreeHold hold(corePtr);
        NotifyClients(tree, corePtr, node, KEZ_TREE_NOTIFY_RELABEL);
    }
}

// Returns the node of the client's tree with id INODE, or NULL.
extern "C" Kez_TreeNode *Kez_Tree_GetNodeFromIndex(Kez_Tree tree, long inode)
{
    return IdLookup(tree->corePtr, inode);
}

// Returns the id of NODE as text in a static buffer that the next call
// overwrites.
extern "C" const char *Kez_Tree_NodeIdAscii(Kez_TreeNode *node)
{
    static char buffer[200];
    snprintf(buffer, sizeof(buffer), "%ld", static_cast<long>(node->inode));
    return buffer;
}

// Returns the first child of PARENT labelled NAME, or NULL.
extern "C" Kez_TreeNode *Kez_Tree_FindChild(Kez_TreeNode *parent, const char *name)
{
    Kez_TreeKey label = InternKey(parent->corePtr->registry, name);
    if (parent->nodeTable != nullptr) {
        for (Kez_TreeNode *node = parent->nodeTable[BucketIndex(label, parent->nodeTableSize2)];
             node != nullptr; node = node->hnext) {
            if (node->label == label) {
                return node;
            }
        }
        return nullptr;
    }
    for (Kez_TreeNode *node = parent->first; node != nullptr; node = node->next) {
        if (node->label == label) {
            return node;
        }
    }
    return nullptr;
}

extern "C" Kez_TreeNode *Kez_Tree_FirstChild(Kez_TreeNode *parent)
{
    return parent->first;
}

extern "C" Kez_TreeNode *Kez_Tree_LastChild(Kez_TreeNode *parent)
{
    return parent->last;
}

// Returns the preorder successor of NODE inside the subtree of ROOT (NULL:
// the whole tree), or NULL at its end.
extern "C" Kez_TreeNode *Kez_Tree_NextNode(Kez_TreeNode *root, Kez_TreeNode *node)
{
    if (node->first != nullptr) {
        return node->first;
    }
    if (root == nullptr) {
        root = node->corePtr->root;
    }
    while (node != root) {
        if (node->next != nullptr) {
            return node->next;
        }
        node = node->parent;
        if (node == nullptr) {
            break;
        }
    }
    return nullptr;
}

// Returns the preorder predecessor of NODE inside the subtree of ROOT
// (NULL: the whole tree), or NULL for ROOT itself.
extern "C" Kez_TreeNode *Kez_Tree_PrevNode(Kez_TreeNode *root, Kez_TreeNode *node)
{
    if (root == nullptr) {
        root = node->corePtr->root;
    }
    if (node == root) {
        return nullptr;
    }
    if (node->prev != nullptr) {
        Kez_TreeNode *n = node->prev;
        while (n->last != nullptr) {
            n = n->last;
        }
        return n;
    }
    return node->parent;
}

// Returns the index of NODE among its siblings (0 for the root).
extern "C" long Kez_Tree_NodePosition(Kez_TreeNode *node)
{
    long position = 0;
    for (Kez_TreeNode *n = node->prev; n != nullptr; n = n->prev) {
        position++;
    }
    return position;
}

// Returns 1 when NODE1 is a proper ancestor of NODE2, else 0.
extern "C" int Kez_Tree_IsAncestor(Kez_TreeNode *node1, Kez_TreeNode *node2)
{
    if (node2 == nullptr) {
        return 0;
    }
    for (Kez_TreeNode *n = node2->parent; n != nullptr; n = n->parent) {
        if (n == node1) {
            return 1;
        }
    }
    return 0;
}

// Returns 1 when NODE1 comes before NODE2 in preorder, else 0.
extern "C" int Kez_Tree_IsBefore(Kez_TreeNode *n1, Kez_TreeNode *n2)
{
    if (n1 == n2) {
        return 0;
    }
    const int64_t depth = std::min(n1->depth, n2->depth);
    if (depth == 0) {
        return n1->parent == nullptr;
    }
    Kez_TreeNode *a = n1, *b = n2;
    while (a->depth > depth && a->parent != nullptr) {
        a = a->parent;
    }
    if (n1->depth > depth && a == n2) {
        return 0;
    }
    while (b->depth > depth && b->parent != nullptr) {
        b = b->parent;
    }
    if (n2->depth > depth && b == n1) {
        return 1;
    }
    while (a->parent != b->parent && a->parent != nullptr && b->parent != nullptr) {
        a = a->parent;
        b = b->parent;
    }
    for (Kez_TreeNode *n = a; n != nullptr; n = n->next) {
        if (n == b) {
            return 1;
        }
    }
    return 0;
}

// Appends the labels from below ROOT (NULL: the tree's root; with
// KEZ_TREE_INCLUDE_ROOT from ROOT itself) down to NODE to RESULTPTR,
// joined by SEPARATOR or as list elements.  Returns the whole text.
extern "C" const char *Kez_Tree_NodeRelativePath(Kez_TreeNode *root, Kez_TreeNode *node,
                                                 const char *separator, unsigned int flags,
                                                 Tcl_DString *resultPtr)
{
    if (root == nullptr) {
        root = node->corePtr->root;
    }
    int64_t count = node->depth - root->depth;
    if (flags & KEZ_TREE_INCLUDE_ROOT) {
        count++;
    }
    if (count > 0) {
        constexpr int64_t kStaticLabels = 64;
        const char *staticSpace[kStaticLabels];
        const char **labels = staticSpace;
        if (count > kStaticLabels) {
            labels = static_cast<const char **>(Kez_AssertMalloc(static_cast<size_t>(count) * sizeof(char *)));
        }
        int64_t i = count;
        for (Kez_TreeNode *n = node; i > 0 && n != nullptr; n = n->parent) {
            labels[--i] = (n->label != nullptr) ? n->label : "";
        }
        for (int64_t j = 0; j < i; j++) {
            labels[j] = "";     // A detached node has fewer ancestors.
        }
        for (int64_t j = 0; j < count; j++) {
            if (separator != nullptr) {
                if (j > 0) {
                    Tcl_DStringAppend(resultPtr, separator, -1);
                }
                Tcl_DStringAppend(resultPtr, labels[j], -1);
            } else {
                Tcl_DStringAppendElement(resultPtr, labels[j]);
            }
        }
        if (labels != staticSpace) {
            Kez_Free(labels);
        }
    }
    return Tcl_DStringValue(resultPtr);
}

extern "C" const char *Kez_Tree_NodePath(Kez_TreeNode *node, Tcl_DString *resultPtr)
{
    return Kez_Tree_NodeRelativePath(node->corePtr->root, node, nullptr, 0, resultPtr);
}

// Walks the subtree of NODE in postorder, children in order.  A non-zero
// code of a child's walk ends its parent's walk (TCL_CONTINUE becomes 0
// there); the code of NODE's own visit is returned unchanged.  Nodes that
// the procedure deletes are not visited.
extern "C" int Kez_Tree_Apply(Kez_TreeNode *node, Kez_TreeApplyProc *proc, ClientData clientData)
{
    return Kez_Tree_ApplyDFS(node, proc, clientData, KEZ_TREE_POSTORDER);
}

// Walks the subtree of NODE depth first, visiting each node in the orders
// of ORDER (pre-, in- and postorder).  TCL_CONTINUE from a pre- or inorder
// visit prunes the rest of that node's walk; other non-zero codes end the
// walk.
extern "C" int Kez_Tree_ApplyDFS(Kez_TreeNode *node, Kez_TreeApplyProc *proc, ClientData clientData,
                                 int order)
{
    TreeHold hold(node->corePtr);
    std::vector<WalkFrame> stack;
    stack.push_back({node, nullptr, nullptr, 0});
    int result = TCL_OK;
    bool haveResult = false;
    auto visit = [&](Kez_TreeNode *n, int how) {
        return (n->flags & KEZ_TREE_NODE_DELETED) ? TCL_OK : (*proc)(n, clientData, how);
    };
    while (!stack.empty()) {
        WalkFrame &f = stack.back();
        Kez_TreeNode *child = nullptr;
        int code = TCL_OK;
        if (haveResult) {
            haveResult = false;
            if (result != TCL_OK) {
                result = ContinueAsOk(result);
                stack.pop_back();
                haveResult = true;
                continue;
            }
            if (f.stage == 1) {
                f.stage = 2;
                code = visit(f.node, KEZ_TREE_INORDER);
            }
            // After the visit, which may delete the sibling remembered.
            child = NextAfter(f);
        } else {
            if (order & KEZ_TREE_PREORDER) {
                code = visit(f.node, KEZ_TREE_PREORDER);
            }
            if (code == TCL_OK) {
                child = f.node->first;
                if ((order & KEZ_TREE_INORDER) == 0) {
                    f.stage = 2;
                } else if (child != nullptr) {
                    f.stage = 1;
                } else {
                    f.stage = 2;
                    code = visit(f.node, KEZ_TREE_INORDER);
                }
            }
        }
        if (code != TCL_OK) {
            result = ContinueAsOk(code);
            stack.pop_back();
            haveResult = true;
            continue;
        }
        if (child != nullptr) {
            f.child = child;
            f.next = child->next;
            stack.push_back({child, nullptr, nullptr, 0});
            continue;
        }
        Kez_TreeNode *n = f.node;
        stack.pop_back();
        result = (order & KEZ_TREE_POSTORDER) ? visit(n, KEZ_TREE_POSTORDER) : TCL_OK;
        haveResult = true;
    }
    return result;
}

// Walks the subtree of NODE breadth first; a node's children are queued
// before its visit.  TCL_CONTINUE ends the walk with 0, any other non-zero
// code ends it with that code.
extern "C" int Kez_Tree_ApplyBFS(Kez_TreeNode *node, Kez_TreeApplyProc *proc, ClientData clientData)
{
    TreeHold hold(node->corePtr);
    std::vector<Kez_TreeNode *> queue;
    queue.push_back(node);
    for (size_t head = 0; head < queue.size(); head++) {
        Kez_TreeNode *n = queue[head];
        if (n->flags & KEZ_TREE_NODE_DELETED) {
            continue;
        }
        for (Kez_TreeNode *child = n->first; child != nullptr; child = child->next) {
            queue.push_back(child);
        }
        int code = (*proc)(n, clientData, KEZ_TREE_BREADTHFIRST);
        if (code == TCL_CONTINUE) {
            return TCL_OK;
        }
        if (code != TCL_OK) {
            return code;
        }
    }
    return TCL_OK;
}

// Returns the number of nodes in the subtree of NODE, NODE included
// (INT_MAX at most).
extern "C" int Kez_Tree_Size(Kez_TreeNode *node)
{
    int64_t count = 0;
    for (Kez_TreeNode *n = node; n != nullptr; n = Kez_Tree_NextNode(node, n)) {
        count++;
    }
    return (count > INT32_MAX) ? INT32_MAX : static_cast<int>(count);
}

// Returns the greatest depth of any node under the client's root, or -1
// when the client has none.
extern "C" int Kez_Tree_Depth(Kez_Tree tree)
{
    if (tree->root == nullptr) {
        return -1;
    }
    int64_t depth = 0;
    for (Kez_TreeNode *n = tree->root; n != nullptr; n = Kez_Tree_NextNode(tree->root, n)) {
        depth = std::max(depth, n->depth);
    }
    return (depth > INT32_MAX) ? INT32_MAX : static_cast<int>(depth);
}

// ---------------------------------------------------------------------
// Values and keys.

namespace {

inline bool IsVisible(const Kez_TreeValue *v, Kez_Tree tree)
{
    return v->owner == nullptr || v->owner == tree;
}

inline Kez_TreeValue **ValueBucket(Kez_TreeNode *node, Kez_TreeKey key)
{
    return node->valueTable->buckets + BucketIndex(key, node->valueTableSize2);
}

Kez_TreeValueTable *NewValueTable(unsigned log2)
{
    const size_t count = static_cast<size_t>(1) << log2;
    return static_cast<Kez_TreeValueTable *>(
        Kez_AssertCalloc(1, sizeof(Kez_TreeValueTable) + (count - 1) * sizeof(Kez_TreeValue *)));
}

void PushValue(Kez_TreeNode *node, Kez_TreeValue *v)
{
    Kez_TreeValue **bucketPtr = ValueBucket(node, v->key);
    v->hnext = *bucketPtr;
    *bucketPtr = v;
}

void MakeValueTable(Kez_TreeNode *node)
{
    node->valueTableSize2 = kTableStartLog2;
    node->valueTable = NewValueTable(kTableStartLog2);
    for (Kez_TreeValue *v = node->values; v != nullptr; v = v->next) {
        PushValue(node, v);
        node->valueTable->last = v;
    }
}

void RebuildValueTable(Kez_TreeNode *node)
{
    Kez_TreeValueTable *oldTable = node->valueTable;
    const size_t oldCount = static_cast<size_t>(1) << node->valueTableSize2;
    node->valueTableSize2 += 2;
    node->valueTable = NewValueTable(node->valueTableSize2);
    node->valueTable->last = oldTable->last;
    for (size_t i = 0; i < oldCount; i++) {
        Kez_TreeValue *next;
        for (Kez_TreeValue *v = oldTable->buckets[i]; v != nullptr; v = next) {
            next = v->hnext;
            PushValue(node, v);
        }
    }
    Kez_Free(oldTable);
}

Kez_TreeValue *TreeFindValue(Kez_TreeNode *node, Kez_TreeKey key)
{
    if (node->valueTable != nullptr) {
        for (Kez_TreeValue *v = *ValueBucket(node, key); v != nullptr; v = v->hnext) {
            if (v->key == key) {
                return v;
            }
        }
        return nullptr;
    }
    for (Kez_TreeValue *v = node->values; v != nullptr; v = v->next) {
        if (v->key == key) {
            return v;
        }
    }
    return nullptr;
}

// Finds the value of KEY or appends a new one (no object, public).
Kez_TreeValue *TreeCreateValue(Kez_TreeNode *node, Kez_TreeKey key, int *isNewPtr)
{
    Kez_TreeValue *v = TreeFindValue(node, key);
    if (v != nullptr) {
        *isNewPtr = 0;
        return v;
    }
    *isNewPtr = 1;
    v = static_cast<Kez_TreeValue *>(Kez_Pool_AllocItem(node->corePtr->valuePool, sizeof(Kez_TreeValue)));
#ifdef KEZ_TREE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(v, sizeof(Kez_TreeValue));
#endif
    memset(v, 0, sizeof(Kez_TreeValue));
    v->key = key;
    if (node->valueTable != nullptr) {
        node->valueTable->last->next = v;
        node->valueTable->last = v;
    } else if (node->values == nullptr) {
        node->values = v;
    } else {
        Kez_TreeValue *last = node->values;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = v;
    }
    node->numValues++;
    if (node->valueTable != nullptr) {
        PushValue(node, v);
        if (node->numValues >= 3 * (static_cast<uint64_t>(1) << node->valueTableSize2)) {
            RebuildValueTable(node);
        }
    } else if (node->numValues > static_cast<uint64_t>(kTableBuildCount)) {
        MakeValueTable(node);
    }
    return v;
}

void RemoveValue(Kez_TreeNode *node, Kez_TreeValue *v)
{
    Kez_TreeObject *corePtr = node->corePtr;
    if (node->valueTable != nullptr) {
        for (Kez_TreeValue **pp = ValueBucket(node, v->key); *pp != nullptr; pp = &(*pp)->hnext) {
            if (*pp == v) {
                *pp = v->hnext;
                break;
            }
        }
    }
    Kez_TreeValue *prev = nullptr;
    for (Kez_TreeValue **pp = &node->values; *pp != nullptr; prev = *pp, pp = &(*pp)->next) {
        if (*pp == v) {
            *pp = v->next;
            break;
        }
    }
    if (node->valueTable != nullptr && node->valueTable->last == v) {
        node->valueTable->last = prev;
    }
    node->numValues--;
    if (v->objPtr != nullptr) {
        Tcl_DecrRefCount(v->objPtr);
    }
    FreeValueRecord(corePtr, v);
    corePtr->valueGeneration++;
    if (node->valueTable != nullptr && node->numValues <= static_cast<uint64_t>(kTableDropCount)) {
        Kez_Free(node->valueTable);
        node->valueTable = nullptr;
        node->valueTableSize2 = 0;
    }
}

void CallTraces(Tcl_Interp *interp, Kez_Tree maker, Kez_TreeObject *corePtr, Kez_TreeNode *node,
                Kez_TreeKey key, unsigned int flags);

inline void WriteTraces(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node, Kez_TreeKey key, int isNew)
{
    if ((node->flags & KEZ_TREE_TRACE_ACTIVE) == 0) {
        CallTraces(interp, tree, node->corePtr, node, key,
                   isNew ? (KEZ_TREE_TRACE_WRITE | KEZ_TREE_TRACE_CREATE) : KEZ_TREE_TRACE_WRITE);
    }
}

void FieldError(Tcl_Interp *interp, const char *what, const char *key, const char *tail = "\"")
{
    SetResult(interp, what, " \"", key, tail);
}

// Makes the value's object unshared (replacing it by a copy) so that it
// can be changed in place.
Tcl_Obj *UnsharedObject(Kez_TreeValue *v)
{
    if (Tcl_IsShared(v->objPtr)) {
        Tcl_Obj *copy = Tcl_DuplicateObj(v->objPtr);
        Tcl_IncrRefCount(copy);
        Tcl_DecrRefCount(v->objPtr);
        v->objPtr = copy;
    }
    return v->objPtr;
}

// A private copy (one reference held) of a shared object, else the
// object itself; a failed change drops the copy again with DropCopy.
Tcl_Obj *CopyIfShared(Tcl_Obj *objPtr)
{
    if (!Tcl_IsShared(objPtr)) {
        return objPtr;
    }
    Tcl_Obj *copy = Tcl_DuplicateObj(objPtr);
    Tcl_IncrRefCount(copy);
    return copy;
}

void DropCopy(Tcl_Obj *target, Tcl_Obj *original)
{
    if (target != original) {
        Tcl_DecrRefCount(target);
    }
}

// Splits "name(element)" (no blank anywhere) into its parts; 0 for an
// ordinary key.
bool ParseArrayKey(const char *string, Tcl_DString *nameDs, const char **elemPtr, Tcl_DString *elemDs)
{
    const size_t length = strlen(string);
    if (length == 0 || string[length - 1] != ')' || strchr(string, ' ') != nullptr) {
        return false;
    }
    const char *open = strrchr(string, '(');
    if (open == nullptr) {
        return false;
    }
    Tcl_DStringInit(nameDs);
    Tcl_DStringAppend(nameDs, string, static_cast<int>(open - string));
    Tcl_DStringInit(elemDs);
    Tcl_DStringAppend(elemDs, open + 1, static_cast<int>(string + length - 1 - (open + 1)));
    *elemPtr = Tcl_DStringValue(elemDs);
    return true;
}

// Runs one of the array-element setters on the array value NAME.
enum class ArrayChange { Set, Append, ListAppend };

// Whether STRING fits after the text of OBJPTR in one Tcl value; else an
// error in Tcl's own words (Tcl itself would panic).
bool AppendFits(Tcl_Interp *interp, Tcl_Obj *objPtr, const char *string)
{
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    if (static_cast<size_t>(length) + strlen(string) <= std::min<size_t>(kezTreeTextMax, INT_MAX)) {
        return true;
    }
    SetResult(interp, kezTreeTextTooLarge);
    return false;
}

int ChangeArrayValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node, const char *arrayName,
                     const char *elemName, ArrayChange how, Tcl_Obj *objPtr, const char *string)
{
    Kez_TreeKey key = Kez_Tree_GetKey(tree, arrayName);
    int isNew;
    Kez_TreeValue *v = TreeCreateValue(node, key, &isNew);
    if (!IsVisible(v, tree)) {
        FieldError(interp, "can't set private field", key);
        return TCL_ERROR;
    }
    if (isNew) {
        v->objPtr = Kez_NewArrayObj(0, nullptr);
        Tcl_IncrRefCount(v->objPtr);
    }
    Tcl_Obj *arrayObj = UnsharedObject(v);
    Kez_HashTable *tablePtr;
    if (Kez_GetArrayFromObj(interp, arrayObj, &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int elemNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, elemName, &elemNew);
    auto *elemObj = static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr));
    switch (how) {
    case ArrayChange::Set:
        Tcl_IncrRefCount(objPtr);
        if (elemObj != nullptr) {
            Tcl_DecrRefCount(elemObj);
        }
        Kez_SetHashValue(hPtr, objPtr);
        break;
    case ArrayChange::Append:
        if (elemObj == nullptr) {
            elemObj = Tcl_NewStringObj(string, -1);
            Tcl_IncrRefCount(elemObj);
            Kez_SetHashValue(hPtr, elemObj);
        } else {
            if (!AppendFits(interp, elemObj, string)) {
                return TCL_ERROR;
            }
            if (Tcl_IsShared(elemObj)) {
                Tcl_Obj *copy = Tcl_DuplicateObj(elemObj);
                Tcl_IncrRefCount(copy);
                Tcl_DecrRefCount(elemObj);
                elemObj = copy;
                Kez_SetHashValue(hPtr, elemObj);
            }
            Tcl_AppendToObj(elemObj, string, -1);
        }
        break;
    case ArrayChange::ListAppend:
        if (elemObj == nullptr) {
            Tcl_IncrRefCount(objPtr);
            Kez_SetHashValue(hPtr, objPtr);
        } else {
            Tcl_Obj *target = CopyIfShared(elemObj);
            if (Tcl_ListObjAppendElement(interp, target, objPtr) != TCL_OK) {
                DropCopy(target, elemObj);
                return TCL_ERROR;
            }
            if (target != elemObj) {
                Tcl_DecrRefCount(elemObj);
                Kez_SetHashValue(hPtr, target);
            }
        }
        break;
    }
    Tcl_InvalidateStringRep(arrayObj);
    WriteTraces(interp, tree, node, key, isNew);
    return TCL_OK;
}

// Finds the element table of the array value NAME for reading.
int ReadArrayTable(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node, Kez_TreeKey key,
                   Kez_HashTable **tablePtrPtr, bool quiet)
{
    Kez_TreeValue *v = TreeFindValue(node, key);
    if (v == nullptr || v->objPtr == nullptr) {
        if (!quiet) {
            FieldError(interp, "can't find field", key);
        }
        return TCL_ERROR;
    }
    if (!IsVisible(v, tree)) {
        if (!quiet) {
            FieldError(interp, "can't access private field", key);
        }
        return TCL_ERROR;
    }
    return Kez_GetArrayFromObj(quiet ? nullptr : interp, UnsharedObject(v), tablePtrPtr);
}

} // namespace

extern "C" Kez_TreeKey Kez_Tree_GetKey(Kez_Tree tree, const char *string)
{
    return InternKey(tree->corePtr->registry, string);
}

extern "C" Kez_TreeKey Kez_Tree_GetKeyFromNode(Kez_TreeNode *node, const char *string)
{
    return InternKey(node->corePtr->registry, string);
}

extern "C" Kez_TreeKey Kez_Tree_GetKeyFromInterp(Tcl_Interp *interp, const char *string)
{
    return InternKey(GetTreeInterpData(interp), string);
}

// Stores the value of KEY in *OBJPTRPTR after the read traces ran: a trace
// may replace the value (the new one is given) or unset it (an error).
extern "C" int Kez_Tree_GetValueByKey(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                      Kez_TreeKey key, Tcl_Obj **objPtrPtr)
{
    Kez_TreeValue *v = TreeFindValue(node, key);
    if (v == nullptr) {
        FieldError(interp, "can't find field", key);
        return TCL_ERROR;
    }
    if (!IsVisible(v, tree)) {
        FieldError(interp, "can't access private field", key);
        return TCL_ERROR;
    }
    Kez_TreeObject *corePtr = node->corePtr;
    if ((node->flags & KEZ_TREE_TRACE_ACTIVE) || corePtr->numReadTraces == 0) {
        *objPtrPtr = v->objPtr;
        return TCL_OK;
    }
    InterpHold interpHold(interp);
    TreeHold hold(corePtr);
    CallTraces(interp, tree, corePtr, node, key, KEZ_TREE_TRACE_READ);
    v = (node->flags & KEZ_TREE_NODE_DELETED) ? nullptr : TreeFindValue(node, key);
    if (v == nullptr || !IsVisible(v, tree) || corePtr->numClients == 0) {
        FieldError(interp, "can't find field", key);
        return TCL_ERROR;
    }
    *objPtrPtr = v->objPtr;
    return TCL_OK;
}

// Sets KEY of NODE to OBJPTR (NULL unsets it) and runs the write traces.
extern "C" int Kez_Tree_SetValueByKey(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                      Kez_TreeKey key, Tcl_Obj *objPtr)
{
    if (objPtr == nullptr) {
        return Kez_Tree_UnsetValueByKey(interp, tree, node, key);
    }
    int isNew;
    Kez_TreeValue *v = TreeCreateValue(node, key, &isNew);
    if (!IsVisible(v, tree)) {
        FieldError(interp, "can't set private field", key);
        return TCL_ERROR;
    }
    if (objPtr != v->objPtr) {
        Tcl_IncrRefCount(objPtr);
        if (v->objPtr != nullptr) {
            Tcl_DecrRefCount(v->objPtr);
        }
        v->objPtr = objPtr;
    }
    WriteTraces(interp, tree, node, key, isNew);
    return TCL_OK;
}

// Removes KEY from NODE and runs the unset traces; a missing key is no
// error and runs none.
extern "C" int Kez_Tree_UnsetValueByKey(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                        Kez_TreeKey key)
{
    Kez_TreeValue *v = TreeFindValue(node, key);
    if (v == nullptr) {
        return TCL_OK;
    }
    if (!IsVisible(v, tree)) {
        FieldError(interp, "can't unset private field", key);
        return TCL_ERROR;
    }
    RemoveValue(node, v);
    CallTraces(interp, tree, node->corePtr, node, key, KEZ_TREE_TRACE_UNSET);
    return TCL_OK;
}

// Appends STRING to the text of KEY's value (a shared object is copied
// first), creating the value when missing.
extern "C" int Kez_Tree_AppendValueByKey(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                         Kez_TreeKey key, const char *string)
{
    if (string == nullptr) {
        return TCL_OK;
    }
    int isNew;
    Kez_TreeValue *v = TreeCreateValue(node, key, &isNew);
    if (!IsVisible(v, tree)) {
        FieldError(interp, "can't set private field", key);
        return TCL_ERROR;
    }
    if (v->objPtr == nullptr) {
        v->objPtr = Tcl_NewStringObj(string, -1);
        Tcl_IncrRefCount(v->objPtr);
    } else {
        if (!AppendFits(interp, v->objPtr, string)) {
            return TCL_ERROR;
        }
        Tcl_AppendToObj(UnsharedObject(v), string, -1);
    }
    WriteTraces(interp, tree, node, key, isNew);
    return TCL_OK;
}

// Appends OBJPTR as a list element to KEY's value.
extern "C" int Kez_Tree_ListAppendValueByKey(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                             Kez_TreeKey key, Tcl_Obj *objPtr)
{
    if (objPtr == nullptr) {
        return TCL_OK;
    }
    int isNew;
    Kez_TreeValue *v = TreeCreateValue(node, key, &isNew);
    if (!IsVisible(v, tree)) {
        FieldError(interp, "can't set private field", key);
        return TCL_ERROR;
    }
    if (v->objPtr == nullptr) {
        Tcl_IncrRefCount(objPtr);
        v->objPtr = objPtr;
    } else {
        Tcl_Obj *target = CopyIfShared(v->objPtr);
        if (Tcl_ListObjAppendElement(interp, target, objPtr) != TCL_OK) {
            DropCopy(target, v->objPtr);
            return TCL_ERROR;
        }
        if (target != v->objPtr) {
            Tcl_DecrRefCount(v->objPtr);
            v->objPtr = target;
        }
    }
    WriteTraces(interp, tree, node, key, isNew);
    return TCL_OK;
}

extern "C" int Kez_Tree_ValueExistsByKey(Kez_Tree tree, Kez_TreeNode *node, Kez_TreeKey key)
{
    Kez_TreeValue *v = TreeFindValue(node, key);
    return (v != nullptr && IsVisible(v, tree)) ? 1 : 0;
}

// Makes KEY's value private to TREE, whoever owned it.
extern "C" int Kez_Tree_PrivateValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                     Kez_TreeKey key)
{
    Kez_TreeValue *v = TreeFindValue(node, key);
    if (v == nullptr) {
        FieldError(interp, "can't find field", key, "\".");
        return TCL_ERROR;
    }
    v->owner = tree;
    return TCL_OK;
}

// Makes KEY's value public again; only its owner may.
extern "C" int Kez_Tree_PublicValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                    Kez_TreeKey key)
{
    Kez_TreeValue *v = TreeFindValue(node, key);
    if (v == nullptr) {
        FieldError(interp, "can't find field", key);
        return TCL_ERROR;
    }
    if (v->owner != tree) {
        FieldError(interp, "not the owner of", key);
        return TCL_ERROR;
    }
    v->owner = nullptr;
    return TCL_OK;
}

// The by-string forms: "name(element)" addresses an array element.

// Calls ONELEMENT(arrayName, elemName) where STRING names an array element,
// ONKEY(key) otherwise; returns what the call returns.
template <typename OnElement, typename OnKey>
static int ByString(Kez_Tree tree, const char *string, OnElement onElement, OnKey onKey)
{
    Tcl_DString nameDs, elemDs;
    const char *elem;
    if (ParseArrayKey(string, &nameDs, &elem, &elemDs)) {
        int result = onElement(Tcl_DStringValue(&nameDs), elem);
        Tcl_DStringFree(&nameDs);
        Tcl_DStringFree(&elemDs);
        return result;
    }
    return onKey(Kez_Tree_GetKey(tree, string));
}

extern "C" int Kez_Tree_GetValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                 const char *string, Tcl_Obj **objPtrPtr)
{
    return ByString(
        tree, string,
        [&](const char *name, const char *elem) {
            return Kez_Tree_GetArrayValue(interp, tree, node, name, elem, objPtrPtr);
        },
        [&](Kez_TreeKey key) { return Kez_Tree_GetValueByKey(interp, tree, node, key, objPtrPtr); });
}

extern "C" int Kez_Tree_SetValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                 const char *string, Tcl_Obj *objPtr)
{
    return ByString(
        tree, string,
        [&](const char *name, const char *elem) {
            return (objPtr == nullptr) ? Kez_Tree_UnsetArrayValue(interp, tree, node, name, elem)
                                       : Kez_Tree_SetArrayValue(interp, tree, node, name, elem, objPtr);
        },
        [&](Kez_TreeKey key) { return Kez_Tree_SetValueByKey(interp, tree, node, key, objPtr); });
}

extern "C" int Kez_Tree_UnsetValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                   const char *string)
{
    return ByString(
        tree, string,
        [&](const char *name, const char *elem) {
            return Kez_Tree_UnsetArrayValue(interp, tree, node, name, elem);
        },
        [&](Kez_TreeKey key) { return Kez_Tree_UnsetValueByKey(interp, tree, node, key); });
}

extern "C" int Kez_Tree_AppendValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                    const char *string, const char *value)
{
    return ByString(
        tree, string,
        [&](const char *name, const char *elem) {
            return Kez_Tree_AppendArrayValue(interp, tree, node, name, elem, value);
        },
        [&](Kez_TreeKey key) { return Kez_Tree_AppendValueByKey(interp, tree, node, key, value); });
}

extern "C" int Kez_Tree_ListAppendValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                        const char *string, Tcl_Obj *valuePtr)
{
    return ByString(
        tree, string,
        [&](const char *name, const char *elem) {
            return Kez_Tree_ListAppendArrayValue(interp, tree, node, name, elem, valuePtr);
        },
        [&](Kez_TreeKey key) { return Kez_Tree_ListAppendValueByKey(interp, tree, node, key, valuePtr); });
}

extern "C" int Kez_Tree_ValueExists(Kez_Tree tree, Kez_TreeNode *node, const char *string)
{
    return ByString(
        tree, string,
        [&](const char *name, const char *elem) { return Kez_Tree_ArrayValueExists(tree, node, name, elem); },
        [&](Kez_TreeKey key) { return Kez_Tree_ValueExistsByKey(tree, node, key); });
}

// Array elements.
extern "C" int Kez_Tree_GetArrayValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                      const char *arrayName, const char *elemName, Tcl_Obj **valueObjPtrPtr)
{
    Kez_TreeKey key = Kez_Tree_GetKey(tree, arrayName);
    Kez_HashTable *tablePtr;
    if (ReadArrayTable(interp, tree, node, key, &tablePtr, false) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, elemName);
    if (hPtr == nullptr) {
        SetResult(interp, "can't find \"", arrayName, "(", elemName, ")\"");
        return TCL_ERROR;
    }
    Kez_TreeObject *corePtr = node->corePtr;
    if ((node->flags & KEZ_TREE_TRACE_ACTIVE) || corePtr->numReadTraces == 0) {
        *valueObjPtrPtr = static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr));
        return TCL_OK;
    }
    InterpHold interpHold(interp);
    TreeHold hold(corePtr);
    CallTraces(interp, tree, corePtr, node, key, KEZ_TREE_TRACE_READ);
    // The traces may have changed or removed the element.
    if ((node->flags & KEZ_TREE_NODE_DELETED) || corePtr->numClients == 0 ||
        ReadArrayTable(interp, tree, node, key, &tablePtr, false) != TCL_OK) {
        if (node->flags & KEZ_TREE_NODE_DELETED) {
            FieldError(interp, "can't find field", key);
        }
        return TCL_ERROR;
    }
    hPtr = Kez_FindHashEntry(tablePtr, elemName);
    if (hPtr == nullptr) {
        SetResult(interp, "can't find \"", arrayName, "(", elemName, ")\"");
        return TCL_ERROR;
    }
    *valueObjPtrPtr = static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr));
    return TCL_OK;
}

extern "C" int Kez_Tree_SetArrayValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                      const char *arrayName, const char *elemName, Tcl_Obj *valueObjPtr)
{
    KEZ_ASSERT(valueObjPtr != nullptr);
    return ChangeArrayValue(interp, tree, node, arrayName, elemName, ArrayChange::Set, valueObjPtr, nullptr);
}

extern "C" int Kez_Tree_AppendArrayValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                         const char *arrayName, const char *elemName, const char *value)
{
    if (value == nullptr) {
        return TCL_OK;
    }
    return ChangeArrayValue(interp, tree, node, arrayName, elemName, ArrayChange::Append, nullptr, value);
}

extern "C" int Kez_Tree_ListAppendArrayValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                             const char *arrayName, const char *elemName,
                                             Tcl_Obj *valueObjPtr)
{
    if (valueObjPtr == nullptr) {
        return TCL_OK;
    }
    return ChangeArrayValue(interp, tree, node, arrayName, elemName, ArrayChange::ListAppend, valueObjPtr,
                            nullptr);
}

// Removes one element; its write traces run (the array value stays).
extern "C" int Kez_Tree_UnsetArrayValue(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                        const char *arrayName, const char *elemName)
{
    Kez_TreeKey key = Kez_Tree_GetKey(tree, arrayName);
    Kez_TreeValue *v = TreeFindValue(node, key);
    if (v == nullptr || v->objPtr == nullptr) {
        return TCL_OK;
    }
    if (!IsVisible(v, tree)) {
        FieldError(interp, "can't unset private field", key);
        return TCL_ERROR;
    }
    Tcl_Obj *arrayObj = UnsharedObject(v);
    Kez_HashTable *tablePtr;
    if (Kez_GetArrayFromObj(interp, arrayObj, &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, elemName);
    if (hPtr == nullptr) {
        return TCL_OK;
    }
    auto *elemObj = static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr));
    if (elemObj != nullptr) {
        Tcl_DecrRefCount(elemObj);
    }
    Kez_DeleteHashEntry(tablePtr, hPtr);
    Tcl_InvalidateStringRep(arrayObj);
    WriteTraces(interp, tree, node, key, 0);
    return TCL_OK;
}

extern "C" int Kez_Tree_ArrayValueExists(Kez_Tree tree, Kez_TreeNode *node, const char *arrayName,
                                         const char *elemName)
{
    Kez_HashTable *tablePtr;
    if (ReadArrayTable(nullptr, tree, node, Kez_Tree_GetKey(tree, arrayName), &tablePtr, true) != TCL_OK) {
        return 0;
    }
    return Kez_FindHashEntry(tablePtr, elemName) != nullptr;
}

// Appends every element name of the array to LISTOBJPTR.
extern "C" int Kez_Tree_ArrayNames(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *node,
                                   const char *arrayName, Tcl_Obj *listObjPtr)
{
    Kez_HashTable *tablePtr;
    if (ReadArrayTable(interp, tree, node, Kez_Tree_GetKey(tree, arrayName), &tablePtr, false) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr, Tcl_NewStringObj(Kez_GetHashKey(tablePtr, hPtr), -1));
    }
    return TCL_OK;
}

namespace {

Kez_TreeKey CursorStep(Kez_Tree tree, Kez_TreeKeyCursor *cursorPtr, Kez_TreeValue *v)
{
    for (; v != nullptr; v = v->next) {
        cursorPtr->position++;
        if (IsVisible(v, tree)) {
            cursorPtr->nextValue = v->next;
            cursorPtr->lastKey = v->key;
            return v->key;
        }
    }
    cursorPtr->nextValue = nullptr;
    cursorPtr->lastKey = nullptr;
    return nullptr;
}

} // namespace

// Starts a walk over the keys of NODE visible to TREE, in first-set order.
extern "C" Kez_TreeKey Kez_Tree_FirstKey(Kez_Tree tree, Kez_TreeNode *node, Kez_TreeKeyCursor *cursorPtr)
{
    cursorPtr->node = node;
    cursorPtr->nodeId = node->inode;
    cursorPtr->generation = node->corePtr->valueGeneration;
    cursorPtr->position = 0;
    return CursorStep(tree, cursorPtr, node->values);
}

// Returns the next visible key, or NULL.  When values were freed since the
// last step (a read trace may unset them) the walk finds its place again
// by the last key; when that key itself is gone it goes on with the value
// now at its position.  A deleted node ends the walk.
extern "C" Kez_TreeKey Kez_Tree_NextKey(Kez_Tree tree, Kez_TreeKeyCursor *cursorPtr)
{
    if (cursorPtr->lastKey == nullptr) {
        return nullptr;
    }
    Kez_TreeObject *corePtr = tree->corePtr;
    if (cursorPtr->generation != corePtr->valueGeneration) {
        cursorPtr->generation = corePtr->valueGeneration;
        Kez_TreeNode *node = Kez_Tree_GetNodeFromIndex(tree, cursorPtr->nodeId);
        if (node != cursorPtr->node) {
            cursorPtr->lastKey = nullptr;
            return nullptr;
        }
        Kez_TreeValue *v = TreeFindValue(node, cursorPtr->lastKey);
        if (v != nullptr) {
            cursorPtr->nextValue = v->next;
        } else {
            uint64_t skip = cursorPtr->position - 1;
            v = node->values;
            for (uint64_t i = 0; i < skip && v != nullptr; i++) {
                v = v->next;
            }
            cursorPtr->position = skip;
            return CursorStep(tree, cursorPtr, v);
        }
    }
    return CursorStep(tree, cursorPtr, cursorPtr->nextValue);
}

// ---------------------------------------------------------------------
// Event handlers.

namespace {

// Callback records collected before any of them is called: the callbacks
// may delete records (they are then marked dead and freed by their last
// holder) or create new ones (which hear only later changes).
// The first few records live in the snapshot itself: most changes reach
// one or two handlers, and a heap block per change would cost more than
// calling them.
template <typename T>
class Snapshot {
  public:
    Snapshot() = default;
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    ~Snapshot()
    {
        for (T *item : *this) {
            Release(item);
        }
    }
    void Add(T *item)
    {
        item->refCount++;
        if (count < kInline) {
            inlineItems[count] = item;
        } else {
            if (count == kInline) {
                more.assign(inlineItems, inlineItems + kInline);
            }
            more.push_back(item);
        }
        count++;
    }
    T *const *begin() const { return (count <= kInline) ? inlineItems : more.data(); }
    T *const *end() const { return begin() + count; }

  private:
    static constexpr size_t kInline = 4;
    T *inlineItems[kInline];
    std::vector<T *> more;
    size_t count = 0;
    static void Release(T *item);
};

template <>
void Snapshot<Kez_TreeNotifier>::Release(Kez_TreeNotifier *h)
{
    if (--h->refCount == 0) {
        Kez_Free(h);
    }
}

void FreeTraceRecord(Kez_TreeTrace t)
{
    Kez_Free(t->keyPattern);
    Kez_Free(t->withTag);
    Kez_Free(t);
}

template <>
void Snapshot<struct Kez_TreeTraceRec>::Release(struct Kez_TreeTraceRec *t)
{
    if (--t->refCount == 0) {
        FreeTraceRecord(t);
    }
}

void ReleaseHandler(Kez_TreeNotifier *h)
{
    if (--h->refCount == 0) {
        Kez_Free(h);
    }
}

void ReleaseTrace(Kez_TreeTrace t)
{
    if (--t->refCount == 0) {
        FreeTraceRecord(t);
    }
}

void NotifyIdleProc(ClientData clientData)
{
    auto *h = static_cast<Kez_TreeNotifier *>(clientData);
    h->notifyPending = 0;
    Kez_Tree tree = h->owner;
    Kez_TreeObject *corePtr = tree->corePtr;
    TreeHold hold(corePtr);
    InterpHold interpHold(h->interp);
    h->refCount++;
    Kez_TreeNotifyEvent event = h->event;
    event.tree = tree;
    // The node may be gone by now: hand out only a node that has the id.
    event.node = Kez_Tree_GetNodeFromIndex(tree, event.inode);
    h->mask |= KEZ_TREE_NOTIFY_ACTIVE;
    int result = (*h->proc)(h->clientData, &event);
    h->mask &= ~KEZ_TREE_NOTIFY_ACTIVE;
    if (result != TCL_OK) {
        Tcl_BackgroundError(h->interp);
    }
    ReleaseHandler(h);
}

void NotifyClients(Kez_Tree maker, Kez_TreeObject *corePtr, Kez_TreeNode *node, int type)
{
    if (!HasListeners(corePtr, type)) {
        return;
    }
    TreeHold hold(corePtr);
    Snapshot<Kez_TreeNotifier> handlers;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(corePtr->clients); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto tree = static_cast<Kez_Tree>(Kez_Chain_GetValue(link));
        if (tree == nullptr) {
            continue;
        }
        for (Kez_ChainLink *hl = Kez_Chain_FirstLink(tree->events); hl != nullptr; hl = Kez_Chain_NextLink(hl)) {
            auto *h = static_cast<Kez_TreeNotifier *>(Kez_Chain_GetValue(hl));
            if ((h->mask & type) == 0 || (tree == maker && (h->mask & KEZ_TREE_NOTIFY_FOREIGN_ONLY))) {
                continue;
            }
            handlers.Add(h);
        }
    }
    for (Kez_TreeNotifier *h : handlers) {
        // Quietness is read at the handler's turn: an earlier handler may
        // have given it something to do.
        if (h->dead || (h->mask & KEZ_TREE_NOTIFY_ACTIVE) || (h->quiet & type)) {
            continue;
        }
        Kez_TreeNotifyEvent event;
        event.type = type;
        event.tree = h->owner;
        event.inode = node->inode;
        event.node = node;
        if (h->mask & KEZ_TREE_NOTIFY_WHENIDLE) {
            if (!h->notifyPending) {
                h->notifyPending = 1;
                h->event = event;
                Tcl_DoWhenIdle(NotifyIdleProc, h);
            }
            continue;
        }
        InterpHold interpHold(h->interp);
        h->mask |= KEZ_TREE_NOTIFY_ACTIVE;
        int result = (*h->proc)(h->clientData, &event);
        h->mask &= ~KEZ_TREE_NOTIFY_ACTIVE;
        if (result != TCL_OK) {
            Tcl_BackgroundError(h->interp);
        }
    }
}

void DeleteHandlerRecord(Kez_Tree tree, Kez_TreeNotifier *h)
{
    if (h->notifyPending) {
        Tcl_CancelIdleCall(NotifyIdleProc, h);
        h->notifyPending = 0;
    }
    Kez_Chain_DeleteLink(tree->events, h->link);
    h->link = nullptr;
    h->dead = 1;
    tree->corePtr->numHandlers--;
    CountListeners(tree->corePtr, h, -1);
    ReleaseHandler(h);
}

Kez_TreeNotifier *FindHandler(Kez_Tree tree, unsigned int mask, Kez_TreeNotifyEventProc *proc,
                              ClientData clientData)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(tree->events); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *h = static_cast<Kez_TreeNotifier *>(Kez_Chain_GetValue(link));
        if (h->proc == proc && h->clientData == clientData &&
            static_cast<unsigned int>(h->mask & ~KEZ_TREE_NOTIFY_ACTIVE) == mask) {
            return h;
        }
    }
    return nullptr;
}

} // namespace

// Gives TREE a handler of the events in MASK (reusing an identical one).
// A NULL procedure leaves no handler.
extern "C" void Kez_Tree_CreateEventHandler(Kez_Tree tree, unsigned int mask, Kez_TreeNotifyEventProc *proc,
                                            ClientData clientData)
{
    mask &= ~static_cast<unsigned int>(KEZ_TREE_NOTIFY_ACTIVE);
    Kez_TreeNotifier *h = FindHandler(tree, mask, proc, clientData);
    if (h == nullptr) {
        if (proc == nullptr) {
            return;
        }
        h = static_cast<Kez_TreeNotifier *>(Kez_AssertCalloc(1, sizeof(Kez_TreeNotifier)));
        h->owner = tree;
        h->refCount = 1;
        h->link = Kez_Chain_Append(tree->events, h);
        h->mask = static_cast<int>(mask);
        tree->corePtr->numHandlers++;
        CountListeners(tree->corePtr, h, 1);
    }
    if (proc == nullptr) {
        DeleteHandlerRecord(tree, h);
        return;
    }
    h->proc = proc;
    h->clientData = clientData;
    h->mask = static_cast<int>(mask);
    h->interp = tree->interp;
    if (h->notifyPending) {
        Tcl_CancelIdleCall(NotifyIdleProc, h);
    }
    h->notifyPending = 0;
}

// Tells the dispatch that the handler's procedure does nothing, for now,
// with the events in QUIET: they are not delivered to it (and not at all
// when no other handler acts on them).  A call changing it may come at any
// time, from inside a dispatch too.
void KezTree_SetHandlerQuiet(Kez_Tree tree, Kez_TreeNotifyEventProc *proc, ClientData clientData,
                             unsigned int quiet)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(tree->events); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *h = static_cast<Kez_TreeNotifier *>(Kez_Chain_GetValue(link));
        if (h->proc == proc && h->clientData == clientData) {
            CountListeners(tree->corePtr, h, -1);
            h->quiet = static_cast<int>(quiet & KEZ_TREE_NOTIFY_ALL);
            CountListeners(tree->corePtr, h, 1);
        }
    }
}

extern "C" void Kez_Tree_DeleteEventHandler(Kez_Tree tree, unsigned int mask, Kez_TreeNotifyEventProc *proc,
                                            ClientData clientData)
{
    Kez_TreeNotifier *h = FindHandler(tree, mask & ~static_cast<unsigned int>(KEZ_TREE_NOTIFY_ACTIVE), proc,
                                      clientData);
    if (h != nullptr) {
        DeleteHandlerRecord(tree, h);
    }
}

// ---------------------------------------------------------------------
// Value traces.

namespace {

// A deferred trace call; identical ones are queued once, so the whole
// record (with a null table entry) is the key of the trace's pending table.
struct PendingCall {
    Kez_TreeTrace trace;
    Tcl_Interp *interp;
    Kez_TreeKey key;
    uint32_t flags;
    uint32_t unused;
    int64_t inode;
    Kez_HashEntry *hashPtr;
};
static_assert(sizeof(PendingCall) == 12 * sizeof(uint32_t), "pending call is 12 words");
constexpr int kPendingWords = 12;

void TraceIdleProc(ClientData clientData)
{
    auto *callPtr = static_cast<PendingCall *>(clientData);
    Kez_TreeTrace t = callPtr->trace;
    Kez_DeleteHashEntry(&t->idleTable, callPtr->hashPtr);
    Kez_Tree tree = t->clientPtr;
    Kez_TreeNode *node = Kez_Tree_GetNodeFromIndex(tree, static_cast<long>(callPtr->inode));
    if (node == nullptr) {
        Kez_Free(callPtr);
        return;
    }
    TreeHold hold(tree->corePtr);
    InterpHold interpHold(callPtr->interp);
    t->refCount++;
    const uint32_t active = node->flags & KEZ_TREE_TRACE_ACTIVE;
    node->flags |= KEZ_TREE_TRACE_ACTIVE;
    int result = (*t->proc)(t->clientData, callPtr->interp, node, callPtr->key, callPtr->flags);
    node->flags = (node->flags & ~KEZ_TREE_TRACE_ACTIVE) | active;
    if (result != TCL_OK && callPtr->interp != nullptr) {
        Tcl_BackgroundError(callPtr->interp);
    }
    ReleaseTrace(t);
    Kez_Free(callPtr);
}

void CancelPendingCalls(Kez_TreeTrace t)
{
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&t->idleTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        auto *callPtr = static_cast<PendingCall *>(Kez_GetHashValue(hPtr));
        Tcl_CancelIdleCall(TraceIdleProc, callPtr);
        Kez_Free(callPtr);
    }
    Kez_DeleteHashTable(&t->idleTable);
    Kez_InitHashTable(&t->idleTable, kPendingWords);
}

void ScheduleTrace(Kez_TreeTrace t, Tcl_Interp *interp, Kez_TreeNode *node, Kez_TreeKey key, unsigned int flags)
{
    PendingCall call;
    memset(&call, 0, sizeof(call));
    call.trace = t;
    call.interp = interp;
    call.key = key;
    call.flags = flags;
    call.inode = node->inode;
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&t->idleTable, &call, &isNew);
    if (!isNew) {
        return;
    }
    auto *callPtr = static_cast<PendingCall *>(Kez_AssertMalloc(sizeof(PendingCall)));
    *callPtr = call;
    callPtr->hashPtr = hPtr;
    Kez_SetHashValue(hPtr, callPtr);
    Tcl_DoWhenIdle(TraceIdleProc, callPtr);
}

bool TraceMatches(Kez_TreeTrace t, Kez_Tree maker, Kez_TreeNode *node, Kez_TreeKey key, unsigned int flags)
{
    if (t->dead || (t->flags & KEZ_TREE_TRACE_DESTROYED) || (t->flags & flags & KEZ_TREE_TRACE_ALL) == 0) {
        return false;
    }
    if (t->clientPtr == maker && (t->flags & KEZ_TREE_TRACE_FOREIGN_ONLY)) {
        return false;
    }
    if (t->node != nullptr && t->node != node) {
        return false;
    }
    return t->keyPattern == nullptr || Tcl_StringMatch(key, t->keyPattern);
}

void CallTraces(Tcl_Interp *interp, Kez_Tree maker, Kez_TreeObject *corePtr, Kez_TreeNode *node,
                Kez_TreeKey key, unsigned int flags)
{
    if (corePtr->numTraces == 0) {
        return;
    }
    // Read now: a callback may close the maker's token.
    Tcl_Interp *makerInterp = (maker != nullptr) ? maker->interp : interp;
    TreeHold hold(corePtr);
    Snapshot<struct Kez_TreeTraceRec> traces;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(corePtr->clients); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto tree = static_cast<Kez_Tree>(Kez_Chain_GetValue(link));
        if (tree == nullptr) {
            continue;
        }
        Kez_Chain *chain = (flags & KEZ_TREE_TRACE_READ) ? tree->readTraces : tree->writeTraces;
        for (Kez_ChainLink *tl = Kez_Chain_FirstLink(chain); tl != nullptr; tl = Kez_Chain_NextLink(tl)) {
            auto t = static_cast<Kez_TreeTrace>(Kez_Chain_GetValue(tl));
            if (TraceMatches(t, maker, node, key, flags)) {
                traces.Add(t);
            }
        }
    }
    InterpHold interpHold(interp);
    InterpHold makerHold((makerInterp != interp) ? makerInterp : nullptr);
    for (Kez_TreeTrace t : traces) {
        if (t->dead || (t->flags & KEZ_TREE_TRACE_DESTROYED) || (node->flags & KEZ_TREE_NODE_DELETED)) {
            continue;
        }
        if (t->withTag != nullptr && !Kez_Tree_HasTag(t->clientPtr, node, t->withTag)) {
            continue;
        }
        if (t->flags & KEZ_TREE_TRACE_WHENIDLE) {
            ScheduleTrace(t, makerInterp, node, key, flags);
            continue;
        }
        const uint32_t active = node->flags & KEZ_TREE_TRACE_ACTIVE;
        node->flags |= KEZ_TREE_TRACE_ACTIVE;
        int result = (*t->proc)(t->clientData, makerInterp, node, key, flags);
        node->flags = (node->flags & ~KEZ_TREE_TRACE_ACTIVE) | active;
        if (result != TCL_OK && interp != nullptr) {
            Tcl_BackgroundError(interp);
        }
    }
}

// A deleted node takes its bound traces with it: they never fire again
// and never match a later node at the same address.
void UnbindNodeTraces(Kez_TreeObject *corePtr, Kez_TreeNode *node)
{
    if (corePtr->numNodeTraces == 0 || (node->flags & kNodeTraced) == 0) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(corePtr->clients); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto tree = static_cast<Kez_Tree>(Kez_Chain_GetValue(link));
        if (tree == nullptr) {
            continue;
        }
        for (Kez_Chain *chain : {tree->readTraces, tree->writeTraces}) {
            for (Kez_ChainLink *tl = Kez_Chain_FirstLink(chain); tl != nullptr; tl = Kez_Chain_NextLink(tl)) {
                auto t = static_cast<Kez_TreeTrace>(Kez_Chain_GetValue(tl));
                if (t->node == node && !(t->flags & KEZ_TREE_TRACE_DESTROYED)) {
                    t->flags |= KEZ_TREE_TRACE_DESTROYED;
                    t->node = nullptr;
                    corePtr->numNodeTraces--;
                    CancelPendingCalls(t);
                }
            }
        }
    }
}

} // namespace

// Creates a trace of TREE on the accesses in FLAGS to keys matching
// KEYPATTERN (NULL: any) of NODE (NULL: any) or of the nodes carrying
// TAGNAME in TREE's tag table.
extern "C" Kez_TreeTrace Kez_Tree_CreateTrace(Kez_Tree tree, Kez_TreeNode *node, const char *keyPattern,
                                              const char *tagName, unsigned int flags, Kez_TreeTraceProc *proc,
                                              ClientData clientData)
{
    auto t = static_cast<Kez_TreeTrace>(Kez_AssertCalloc(1, sizeof(struct Kez_TreeTraceRec)));
    t->refCount = 1;
    flags &= ~static_cast<unsigned int>(KEZ_TREE_TRACE_DESTROYED);
    if (flags & KEZ_TREE_TRACE_READ) {
        t->readLink = Kez_Chain_Append(tree->readTraces, t);
        tree->corePtr->numReadTraces++;
    }
    if (flags & (KEZ_TREE_TRACE_UNSET | KEZ_TREE_TRACE_WRITE | KEZ_TREE_TRACE_CREATE)) {
        t->writeLink = Kez_Chain_Append(tree->writeTraces, t);
    }
    t->keyPattern = (keyPattern != nullptr) ? Kez_AssertStrdup(keyPattern) : nullptr;
    t->withTag = (tagName != nullptr) ? Kez_AssertStrdup(tagName) : nullptr;
    t->node = node;
    t->flags = flags;
    t->proc = proc;
    t->clientData = clientData;
    t->clientPtr = tree;
    t->interp = tree->interp;
    Kez_InitHashTable(&t->idleTable, kPendingWords);
    tree->corePtr->numTraces++;
    if (node != nullptr && (node->flags & KEZ_TREE_NODE_DELETED)) {
        t->flags |= KEZ_TREE_TRACE_DESTROYED;   // Spent before it starts.
        t->node = nullptr;
    } else if (node != nullptr) {
        node->flags |= kNodeTraced;
        tree->corePtr->numNodeTraces++;
    }
    return t;
}

// Deletes the trace and cancels its pending idle calls.
extern "C" void Kez_Tree_DeleteTrace(Kez_TreeTrace t)
{
    if (t->dead) {
        return;
    }
    Kez_Tree tree = t->clientPtr;
    if (t->readLink != nullptr) {
        Kez_Chain_DeleteLink(tree->readTraces, t->readLink);
        t->readLink = nullptr;
        tree->corePtr->numReadTraces--;
    }
    if (t->writeLink != nullptr) {
        Kez_Chain_DeleteLink(tree->writeTraces, t->writeLink);
        t->writeLink = nullptr;
    }
    CancelPendingCalls(t);
    Kez_DeleteHashTable(&t->idleTable);
    tree->corePtr->numTraces--;
    if (t->node != nullptr && !(t->flags & KEZ_TREE_TRACE_DESTROYED)) {
        tree->corePtr->numNodeTraces--;
    }
    t->dead = 1;
    ReleaseTrace(t);
}

// ---------------------------------------------------------------------
// Tags.

namespace {

bool IsReservedTag(const char *tagName)
{
    return strcmp(tagName, "all") == 0 || strcmp(tagName, "root") == 0;
}

Kez_TreeTagTable *NewTagTableRecord()
{
    auto *tablePtr = static_cast<Kez_TreeTagTable *>(Kez_AssertCalloc(1, sizeof(Kez_TreeTagTable)));
    Kez_InitHashTable(&tablePtr->tagTable, KEZ_STRING_KEYS);
    tablePtr->refCount = 1;
    return tablePtr;
}

void FreeTag(Kez_TreeTag *tagPtr)
{
    Kez_DeleteHashTable(&tagPtr->nodeTable);
    Kez_Free(tagPtr);
}

void ReleaseTagTable(Kez_TreeTagTable *tablePtr)
{
    if (--tablePtr->refCount > 0) {
        return;
    }
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&tablePtr->tagTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        FreeTag(static_cast<Kez_TreeTag *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(&tablePtr->tagTable);
    Kez_Free(tablePtr);
}

Kez_TreeTag *FindTag(Kez_Tree tree, const char *tagName)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&tree->tagTablePtr->tagTable, tagName);
    return (hPtr != nullptr) ? static_cast<Kez_TreeTag *>(Kez_GetHashValue(hPtr)) : nullptr;
}

void ClearTagsOfTable(Kez_TreeTagTable *tablePtr, Kez_TreeNode *node)
{
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&tablePtr->tagTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        auto *tagPtr = static_cast<Kez_TreeTag *>(Kez_GetHashValue(hPtr));
        Kez_HashEntry *h2 = Kez_FindHashEntry(&tagPtr->nodeTable, node);
        if (h2 != nullptr) {
            Kez_DeleteHashEntry(&tagPtr->nodeTable, h2);
        }
    }
}

// A deleted node leaves the tag tables of every client of its tree, so no
// tag hands it out again.
void ClearNodeFromTags(Kez_TreeObject *corePtr, Kez_TreeNode *node)
{
    if ((node->flags & kNodeTagged) == 0) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(corePtr->clients); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto tree = static_cast<Kez_Tree>(Kez_Chain_GetValue(link));
        if (tree != nullptr) {
            ClearTagsOfTable(tree->tagTablePtr, node);
        }
    }
}

// Empties every tag's node set of TREE (keeping the tags), or, for a table
// shared with others, gives TREE a table of its own with the same tags.
void DropTaggedNodes(Kez_Tree tree)
{
    Kez_TreeTagTable *oldPtr = tree->tagTablePtr;
    Kez_TreeTagTable *newPtr = NewTagTableRecord();
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&oldPtr->tagTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        tree->tagTablePtr = newPtr;
        Kez_Tree_RememberTag(tree, Kez_GetHashKey(&oldPtr->tagTable, hPtr));
    }
    tree->tagTablePtr = newPtr;
    ReleaseTagTable(oldPtr);
}

} // namespace

extern "C" void Kez_Tree_NewTagTable(Kez_Tree tree)
{
    ReleaseTagTable(tree->tagTablePtr);
    tree->tagTablePtr = NewTagTableRecord();
}

extern "C" int Kez_Tree_TagTableIsShared(Kez_Tree tree)
{
    return tree->tagTablePtr->refCount > 1;
}

// Returns the tag record of TAGNAME, creating an empty one when missing.
extern "C" Kez_TreeTag *Kez_Tree_RememberTag(Kez_Tree tree, const char *tagName)
{
    int isNew;
    Kez_HashTable *tablePtr = &tree->tagTablePtr->tagTable;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, tagName, &isNew);
    if (!isNew) {
        return static_cast<Kez_TreeTag *>(Kez_GetHashValue(hPtr));
    }
    auto *tagPtr = static_cast<Kez_TreeTag *>(Kez_AssertCalloc(1, sizeof(Kez_TreeTag)));
    tagPtr->tagName = Kez_GetHashKey(tablePtr, hPtr);
    tagPtr->hashPtr = hPtr;
    Kez_InitHashTable(&tagPtr->nodeTable, KEZ_ONE_WORD_KEYS);
    Kez_SetHashValue(hPtr, tagPtr);
    return tagPtr;
}

// Adds NODE (when given) to TAGNAME, creating the tag; "all" and "root"
// are never stored.
extern "C" void Kez_Tree_AddTag(Kez_Tree tree, Kez_TreeNode *node, const char *tagName)
{
    if (IsReservedTag(tagName)) {
        return;
    }
    Kez_TreeTag *tagPtr = Kez_Tree_RememberTag(tree, tagName);
    // Only nodes of the token's own tree: a token attached elsewhere while
    // an operation on its old tree runs must not collect that tree's nodes.
    if (node != nullptr && !(node->flags & KEZ_TREE_NODE_DELETED) && node->corePtr == tree->corePtr) {
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(&tagPtr->nodeTable, node, &isNew);
        Kez_SetHashValue(hPtr, node);
        node->flags |= kNodeTagged;
    }
}

extern "C" void Kez_Tree_RemoveTag(Kez_Tree tree, Kez_TreeNode *node, const char *tagName)
{
    if (IsReservedTag(tagName)) {
        return;
    }
    Kez_TreeTag *tagPtr = FindTag(tree, tagName);
    if (tagPtr == nullptr) {
        return;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&tagPtr->nodeTable, node);
    if (hPtr != nullptr) {
        Kez_DeleteHashEntry(&tagPtr->nodeTable, hPtr);
    }
}

extern "C" void Kez_Tree_ForgetTag(Kez_Tree tree, const char *tagName)
{
    if (IsReservedTag(tagName)) {
        return;
    }
    Kez_TreeTag *tagPtr = FindTag(tree, tagName);
    if (tagPtr != nullptr) {
        Kez_DeleteHashEntry(&tree->tagTablePtr->tagTable, tagPtr->hashPtr);
        FreeTag(tagPtr);
    }
}

// Returns 1 when NODE carries TAGNAME ("all": every node; "root": the
// client's root).
extern "C" int Kez_Tree_HasTag(Kez_Tree tree, Kez_TreeNode *node, const char *tagName)
{
    if (strcmp(tagName, "all") == 0) {
        return 1;
    }
    if (strcmp(tagName, "root") == 0) {
        return node == tree->root;
    }
    Kez_TreeTag *tagPtr = FindTag(tree, tagName);
    return tagPtr != nullptr && Kez_FindHashEntry(&tagPtr->nodeTable, node) != nullptr;
}

extern "C" void Kez_Tree_ClearTags(Kez_Tree tree, Kez_TreeNode *node)
{
    ClearTagsOfTable(tree->tagTablePtr, node);
}

extern "C" Kez_HashTable *Kez_Tree_TagHashTable(Kez_Tree tree, const char *tagName)
{
    Kez_TreeTag *tagPtr = FindTag(tree, tagName);
    return (tagPtr != nullptr) ? &tagPtr->nodeTable : nullptr;
}

extern "C" Kez_HashEntry *Kez_Tree_FirstTag(Kez_Tree tree, Kez_HashSearch *searchPtr)
{
    return Kez_FirstHashEntry(&tree->tagTablePtr->tagTable, searchPtr);
}

// ---------------------------------------------------------------------
// Client tokens and the registry.

namespace {

constexpr int kNsCurrent = 1;
constexpr int kNsGlobal = 2;

Kez_Tree LookupQualified(TreeInterpData *dataPtr, Kez_ObjectName *objNamePtr)
{
    Tcl_DString ds;
    const char *qualName = Kez_MakeQualifiedName(objNamePtr, &ds);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->treeTable, qualName);
    Tcl_DStringFree(&ds);
    return (hPtr != nullptr) ? static_cast<Kez_Tree>(Kez_GetHashValue(hPtr)) : nullptr;
}

// Finds the token registered under NAME: a qualified name as it is, an
// unqualified one in the current namespace (flag 1), then the global one
// (flag 2).  No message.
Kez_Tree GetTree(TreeInterpData *dataPtr, const char *name, int flags)
{
    Tcl_Interp *interp = dataPtr->interp;
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, name, &objName, KEZ_NS_NO_DEFAULT | KEZ_NS_QUIET)) {
        return nullptr;
    }
    if (objName.nsPtr != nullptr) {
        return LookupQualified(dataPtr, &objName);
    }
    Kez_Tree tree = nullptr;
    if (flags & kNsCurrent) {
        objName.nsPtr = Tcl_GetCurrentNamespace(interp);
        tree = LookupQualified(dataPtr, &objName);
    }
    if (tree == nullptr && (flags & kNsGlobal)) {
        objName.nsPtr = Tcl_GetGlobalNamespace(interp);
        tree = LookupQualified(dataPtr, &objName);
    }
    return tree;
}

// Generates the next free name "tree%d" in the current namespace into DS.
void GenerateName(TreeInterpData *dataPtr, Tcl_DString *dsPtr)
{
    Kez_ObjectName objName;
    char string[200];
    for (;;) {
        snprintf(string, sizeof(string), "tree%d", dataPtr->nextId);
        dataPtr->nextId = (dataPtr->nextId == INT32_MAX) ? 0 : dataPtr->nextId + 1;
        objName.name = string;
        objName.nsPtr = Tcl_GetCurrentNamespace(dataPtr->interp);
        Kez_MakeQualifiedName(&objName, dsPtr);
        if (Kez_FindHashEntry(&dataPtr->treeTable, Tcl_DStringValue(dsPtr)) == nullptr) {
            return;
        }
        Tcl_DStringFree(dsPtr);
    }
}

// Takes TREE's link out of its tree object; while the tree is busy the
// link stays (empty) so that walks over the clients stay valid.
void RemoveClientLink(Kez_TreeObject *corePtr, Kez_ChainLink *link)
{
    if (corePtr->busy > 0) {
        Kez_Chain_SetValue(link, nullptr);
    } else {
        Kez_Chain_DeleteLink(corePtr->clients, link);
    }
    corePtr->numClients--;
}

void DeleteTracesAndHandlers(Kez_Tree tree)
{
    Kez_ChainLink *link;
    while ((link = Kez_Chain_FirstLink(tree->writeTraces)) != nullptr) {
        Kez_Tree_DeleteTrace(static_cast<Kez_TreeTrace>(Kez_Chain_GetValue(link)));
    }
    while ((link = Kez_Chain_FirstLink(tree->readTraces)) != nullptr) {
        Kez_Tree_DeleteTrace(static_cast<Kez_TreeTrace>(Kez_Chain_GetValue(link)));
    }
    while ((link = Kez_Chain_FirstLink(tree->events)) != nullptr) {
        DeleteHandlerRecord(tree, static_cast<Kez_TreeNotifier *>(Kez_Chain_GetValue(link)));
    }
}

void CloseToken(TreeInterpData *dataPtr, Kez_Tree tree)
{
    ReleaseTagTable(tree->tagTablePtr);
    tree->tagTablePtr = nullptr;
    DeleteTracesAndHandlers(tree);
    Kez_DeleteHashEntry(&dataPtr->treeTable, tree->hashPtr);
    tree->hashPtr = nullptr;
    tree->name = nullptr;
    Kez_Chain_Destroy(tree->events);
    Kez_Chain_Destroy(tree->readTraces);
    Kez_Chain_Destroy(tree->writeTraces);
    tree->magic = 0;
    Kez_TreeObject *corePtr = tree->corePtr;
    RemoveClientLink(corePtr, tree->link);
    if (treesBusy > 0) {
        // Freed when no operation runs, so that none still reading the
        // token finds it gone and no new token takes its address meanwhile.
        tree->nextDead = deadClients;
        deadClients = tree;
    } else {
        Kez_Free(tree);
    }
    if (corePtr->numClients == 0 && corePtr->busy == 0) {
        DestroyTreeObject(corePtr);
    }
}

void TreeInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *dataPtr = static_cast<TreeInterpData *>(clientData);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->treeTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        CloseToken(dataPtr, static_cast<Kez_Tree>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(&dataPtr->treeTable);
    ReleaseRegistry(dataPtr);
}

} // namespace

// Opens a client token.  With KEZ_TREE_CREATE a new tree is made under
// NAME (or a generated name); without it the existing tree NAME is opened.
// KEZ_TREE_NEWTAGS gives the token a tag table of its own.  NULL with a
// message on failure.
extern "C" Kez_Tree Kez_Tree_Open(Tcl_Interp *interp, const char *name, int flags)
{
    TreeInterpData *dataPtr = GetTreeInterpData(interp);
    Kez_Tree found = nullptr;
    Kez_TreeObject *corePtr;
    bool newTree = (flags & KEZ_TREE_CREATE) != 0;
    Tcl_DString ds;
    if (name != nullptr) {
        found = GetTree(dataPtr, name, kNsCurrent | kNsGlobal);
        if (newTree && found != nullptr) {
            SetResult(interp, "tree \"", name, "\" already exists");
            return nullptr;
        }
        if (!newTree && (found == nullptr || found->corePtr == nullptr)) {
            SetResult(interp, "can't find a tree named \"", name, "\"");
            return nullptr;
        }
        Kez_ObjectName objName;
        if (!Kez_ParseObjectName(interp, name, &objName, 0)) {
            return nullptr;
        }
        Kez_MakeQualifiedName(&objName, &ds);
        if (!newTree && Kez_FindHashEntry(&dataPtr->treeTable, Tcl_DStringValue(&ds)) != nullptr) {
            // One token per name: a second token of the tree gets a name of
            // its own.
            Tcl_DStringFree(&ds);
            GenerateName(dataPtr, &ds);
        }
    } else {
        if (!newTree) {
            SetResult(interp, "no tree name given to attach");
            return nullptr;
        }
        GenerateName(dataPtr, &ds);
    }
    if (newTree) {
        corePtr = NewTreeObject(dataPtr);
        if (corePtr == nullptr) {
            Tcl_DStringFree(&ds);
            SetResult(interp, "can't allocate tree object.");
            return nullptr;
        }
    } else {
        corePtr = found->corePtr;
    }
    auto tree = static_cast<Kez_Tree>(Kez_Calloc(1, sizeof(struct Kez_TreeClient)));
    if (tree == nullptr) {
        Tcl_DStringFree(&ds);
        if (newTree) {
            DestroyTreeObject(corePtr);
        }
        SetResult(interp, "can't allocate tree token");
        return nullptr;
    }
    tree->magic = KEZ_TREE_MAGIC;
    tree->interp = interp;
    tree->link = Kez_Chain_Append(corePtr->clients, tree);
    corePtr->numClients++;
    tree->corePtr = corePtr;
    tree->root = corePtr->root;
    tree->tagTablePtr = NewTagTableRecord();
    int isNew;
    tree->hashPtr = Kez_CreateHashEntry(&dataPtr->treeTable, Tcl_DStringValue(&ds), &isNew);
    Tcl_DStringFree(&ds);
    Kez_SetHashValue(tree->hashPtr, tree);
    tree->name = Kez_GetHashKey(&dataPtr->treeTable, tree->hashPtr);
    tree->events = Kez_Chain_Create();
    tree->readTraces = Kez_Chain_Create();
    tree->writeTraces = Kez_Chain_Create();
    if (!(flags & KEZ_TREE_NEWTAGS) && !newTree && found != nullptr) {
        ReleaseTagTable(tree->tagTablePtr);
        tree->tagTablePtr = found->tagTablePtr;
        tree->tagTablePtr->refCount++;
    }
    return tree;
}

// Moves TREE to the tree NAME (sharing its tag table), or to a new empty
// tree for an empty name.  Its traces and handlers are deleted.
extern "C" int Kez_Tree_Attach(Tcl_Interp *interp, Kez_Tree tree, const char *name)
{
    Kez_TreeObject *oldPtr = tree->corePtr;
    TreeInterpData *dataPtr = oldPtr->registry;
    Kez_TreeObject *newPtr;
    if (name == nullptr || name[0] == '\0') {
        newPtr = NewTreeObject(dataPtr);
        if (newPtr == nullptr) {
            SetResult(interp, "can't allocate a new tree object.");
            return TCL_ERROR;
        }
        // The tags stay, the nodes of the old tree leave them.
        DropTaggedNodes(tree);
    } else {
        Kez_Tree found = GetTree(dataPtr, name, kNsCurrent | kNsGlobal);
        if (found == nullptr || found->corePtr == nullptr) {
            SetResult(interp, "can't find a tree named \"", name, "\"");
            return TCL_ERROR;
        }
        newPtr = found->corePtr;
        if (found->tagTablePtr != tree->tagTablePtr) {
            found->tagTablePtr->refCount++;
            ReleaseTagTable(tree->tagTablePtr);
            tree->tagTablePtr = found->tagTablePtr;
        }
    }
    DeleteTracesAndHandlers(tree);
    Kez_ChainLink *link = Kez_Chain_Append(newPtr->clients, tree);
    newPtr->numClients++;
    RemoveClientLink(oldPtr, tree->link);
    tree->link = link;
    tree->corePtr = newPtr;
    tree->root = newPtr->root;
    if (oldPtr != newPtr && oldPtr->numClients == 0 && oldPtr->busy == 0) {
        DestroyTreeObject(oldPtr);
    }
    return TCL_OK;
}

// Returns the token registered under the name (the registrant's: never
// closed by the caller), or NULL with a message.
extern "C" Kez_Tree Kez_Tree_GetFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    const char *name = Tcl_GetString(objPtr);
    Kez_Tree tree = GetTree(GetTreeInterpData(interp), name, kNsCurrent | kNsGlobal);
    if (tree == nullptr || tree->corePtr == nullptr) {
        SetResult(interp, "can't find a tree named \"", name, "\"");
        return nullptr;
    }
    return tree;
}

extern "C" int Kez_Tree_Exists(Tcl_Interp *interp, const char *name)
{
    return GetTree(GetTreeInterpData(interp), name, kNsCurrent | kNsGlobal) != nullptr;
}

// Closes TREE: its tags, traces and handlers go, and the tree itself when
// this was its last client.  An invalid token only warns.
extern "C" void Kez_Tree_Close(Kez_Tree tree)
{
    if (tree == nullptr || tree->magic != KEZ_TREE_MAGIC) {
        Kez_Warn("invalid tree object token 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tree)));
        return;
    }
    CloseToken(tree->corePtr->registry, tree);
}

// ---------------------------------------------------------------------
// Node specifiers and iterators.

namespace {

void CantFind(Tcl_Interp *interp, Kez_Tree tree, const char *what)
{
    SetResult(interp, "can't find tag or id \"", what, "\" in ", tree->name);
}

// Resolves the head of a specifier (an id, "all", "root" or a tag naming
// one node).
int ResolveHead(Tcl_Interp *interp, Kez_Tree tree, Tcl_Obj *objPtr, const char *head, bool whole,
                Kez_TreeNode **nodePtr)
{
    long inode;
    if (Kez_GetLong(nullptr, head, &inode) == TCL_OK) {
        if (whole) {
            Kez_GetLongFromObj(nullptr, objPtr, &inode);
        }
        Kez_TreeNode *node = Kez_Tree_GetNodeFromIndex(tree, inode);
        if (node == nullptr) {
            CantFind(interp, tree, head);
            return TCL_ERROR;
        }
        *nodePtr = node;
        return TCL_OK;
    }
    if (strcmp(head, "all") == 0) {
        if (Kez_Tree_Size(tree->root) > 1) {
            SetResult(interp, "more than one node tagged as \"all\"");
            return TCL_ERROR;
        }
        *nodePtr = tree->root;
        return TCL_OK;
    }
    if (strcmp(head, "root") == 0) {
        *nodePtr = tree->root;
        return TCL_OK;
    }
    Kez_HashTable *setPtr = Kez_Tree_TagHashTable(tree, head);
    if (setPtr == nullptr || setPtr->numEntries == 0) {
        CantFind(interp, tree, head);
        return TCL_ERROR;
    }
    if (setPtr->numEntries > 1) {
        SetResult(interp, "more than one node tagged as \"", head, "\"");
        return TCL_ERROR;
    }
    Kez_HashSearch search;
    *nodePtr = static_cast<Kez_TreeNode *>(Kez_GetHashValue(Kez_FirstHashEntry(setPtr, &search)));
    return TCL_OK;
}

Kez_TreeNode *ApplyStep(Kez_Tree tree, Kez_TreeNode *node, const std::string &step)
{
    long inode;
    if (step.empty()) {
        return node;
    }
    if (Kez_GetLong(nullptr, step.c_str(), &inode) == TCL_OK) {
        return Kez_Tree_GetNodeFromIndex(tree, inode);
    }
    if (step == "parent") {
        return node->parent;
    }
    if (step == "previous") {
        return Kez_Tree_PrevNode(nullptr, node);
    }
    if (step == "prevsibling") {
        return node->prev;
    }
    if (step == "firstchild") {
        return node->first;
    }
    if (step == "lastchild") {
        return node->last;
    }
    if (step == "next") {
        return Kez_Tree_NextNode(nullptr, node);
    }
    if (step == "nextsibling") {
        return node->next;
    }
    if (step.size() >= 2 && step.front() == '"' && step.back() == '"') {
        return Kez_Tree_FindChild(node, step.substr(1, step.size() - 2).c_str());
    }
    if (step == "\"") {
        return Kez_Tree_FindChild(node, "");
    }
    return Kez_Tree_FindChild(node, step.c_str());
}

} // namespace

// Resolves the specifier OBJPTR (HEAD or HEAD->STEP->...) to one node.
extern "C" int Kez_Tree_GetNodeFromObj(Tcl_Interp *interp, Kez_Tree tree, Tcl_Obj *objPtr,
                                       Kez_TreeNode **nodePtr)
{
    // A pure integer (an id a command returned) reads as its decimal text
    // would: skip making and parsing that text.
    static const Tcl_ObjType *intType = Tcl_GetObjType("int");
    if (objPtr->bytes == nullptr && objPtr->typePtr == intType && intType != nullptr) {
        Kez_TreeNode *node = IdLookup(tree->corePtr, objPtr->internalRep.longValue);
        if (node != nullptr) {
            *nodePtr = node;
            return TCL_OK;
        }
    }
    const char *string = Tcl_GetString(objPtr);
    const char *arrow = strstr(string, "->");
    std::string head = (arrow != nullptr) ? std::string(string, arrow) : std::string(string);
    Kez_TreeNode *node;
    if (ResolveHead(interp, tree, objPtr, head.c_str(), arrow == nullptr, &node) != TCL_OK) {
        return TCL_ERROR;
    }
    while (arrow != nullptr) {
        const char *start = arrow + 2;
        arrow = strstr(start, "->");
        std::string step = (arrow != nullptr) ? std::string(start, arrow) : std::string(start);
        node = ApplyStep(tree, node, step);
        if (node == nullptr) {
            CantFind(interp, tree, string);
            return TCL_ERROR;
        }
    }
    *nodePtr = node;
    return TCL_OK;
}

// Prepares an iterator over every node the specifier names: one node,
// "all" (preorder over the tree) or the nodes of a tag.
extern "C" int Kez_Tree_GetNodeIterator(Tcl_Interp *interp, Kez_Tree tree, Tcl_Obj *objPtr,
                                        Kez_TreeIterator *iterPtr)
{
    iterPtr->type = KEZ_TREE_ITER_SINGLE;
    iterPtr->root = tree->root;
    iterPtr->node = nullptr;
    Kez_TreeNode *node;
    if (Kez_Tree_GetNodeFromObj(nullptr, tree, objPtr, &node) == TCL_OK) {
        iterPtr->node = node;
        return TCL_OK;
    }
    const char *string = Tcl_GetString(objPtr);
    if (strcmp(string, "all") == 0) {
        iterPtr->type = KEZ_TREE_ITER_ALL;
        iterPtr->node = tree->root;
        return TCL_OK;
    }
    if (strcmp(string, "root") == 0) {
        iterPtr->node = tree->root;
        return TCL_OK;
    }
    Kez_HashTable *setPtr = Kez_Tree_TagHashTable(tree, string);
    if (setPtr == nullptr) {
        CantFind(interp, tree, string);
        return TCL_ERROR;
    }
    iterPtr->type = KEZ_TREE_ITER_TAG;
    Kez_HashEntry *hPtr = Kez_FirstHashEntry(setPtr, &iterPtr->cursor);
    iterPtr->node = (hPtr != nullptr) ? static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr)) : nullptr;
    return TCL_OK;
}

extern "C" Kez_TreeNode *Kez_Tree_FirstTaggedNode(Kez_TreeIterator *iterPtr)
{
    return iterPtr->node;
}

extern "C" Kez_TreeNode *Kez_Tree_NextTaggedNode(Kez_TreeIterator *iterPtr)
{
    if (iterPtr->type == KEZ_TREE_ITER_ALL) {
        if (iterPtr->node != nullptr && (iterPtr->node->flags & KEZ_TREE_NODE_DELETED)) {
            iterPtr->node = nullptr;    // Deleted under the walk: it ends.
        }
        if (iterPtr->node != nullptr) {
            iterPtr->node = Kez_Tree_NextNode(nullptr, iterPtr->node);
        }
        return iterPtr->node;
    }
    if (iterPtr->type == KEZ_TREE_ITER_TAG) {
        Kez_HashEntry *hPtr = Kez_NextHashEntry(&iterPtr->cursor);
        return (hPtr != nullptr) ? static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr)) : nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------
// Dump and restore.

size_t kezTreeTextMax = INT_MAX;
const char kezTreeTextTooLarge[] = "max size for a Tcl value (2147483647 bytes) exceeded";

namespace {

// Bytes left free past each checked element for the braces, spaces and
// newline appended between checked elements.
constexpr size_t kTextSlack = 16;

// Makes room for NEED more bytes in DSPTR, growing it without the doubling
// of Tcl's own appends, which overflows an int past a gigabyte.  False
// when the text would pass kezTreeTextMax.
bool ReserveText(Tcl_DString *dsPtr, size_t need)
{
    size_t want = static_cast<size_t>(dsPtr->length) + need + kTextSlack;
    size_t max = std::min<size_t>(kezTreeTextMax, INT_MAX);
    if (want > max) {
        return false;
    }
    if (want < static_cast<size_t>(dsPtr->spaceAvl)) {
        return true;
    }
    size_t space = std::min<size_t>(want * 2, INT_MAX);
    if (dsPtr->string == dsPtr->staticSpace) {
        char *newString = Tcl_Alloc(static_cast<unsigned int>(space));
        memcpy(newString, dsPtr->string, static_cast<size_t>(dsPtr->length) + 1);
        dsPtr->string = newString;
    } else {
        dsPtr->string = Tcl_Realloc(dsPtr->string, static_cast<unsigned int>(space));
    }
    dsPtr->spaceAvl = static_cast<int>(space);
    return true;
}

// Tcl_DStringAppendElement with the room checked first.
// Whether the list element ELEMENT is its own quoted form: not empty,
// not starting with "#", and only of characters that list quoting never
// touches.
struct PlainChars {
    bool plain[256] = {};
    constexpr PlainChars()
    {
        for (int c = '0'; c <= '9'; c++) {
            plain[c] = true;
        }
        for (int c = 'a'; c <= 'z'; c++) {
            plain[c] = true;
            plain[c - 'a' + 'A'] = true;
        }
        for (unsigned char c : {'_', '.', ':', '-', '+', '/', '@', '%', ',', '='}) {
            plain[c] = true;
        }
    }
};
constexpr PlainChars kPlainChars;

bool IsPlainElement(const char *element, size_t length)
{
    if (length == 0 || element[0] == '#') {
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        if (!kPlainChars.plain[static_cast<unsigned char>(element[i])]) {
            return false;
        }
    }
    return true;
}

// TclNeedSpace, answered at once in the usual case: after the end of an
// element (anything but a blank or an open brace) a separator is needed.
inline bool NeedSpace(const char *start, const char *end)
{
    if (end > start) {
        const char c = end[-1];
        if (c != '{' && c != ' ' && !(c >= '\t' && c <= '\r')) {
            return true;
        }
    }
    return TclNeedSpace(start, end) != 0;
}

bool AppendElementChecked(Tcl_DString *dsPtr, const char *element, size_t length)
{
    // Quoting at most doubles an element and adds a separator and braces.
    if (!ReserveText(dsPtr, 2 * length + 3)) {
        if (static_cast<size_t>(dsPtr->length) + length > kezTreeTextMax) {
            return false;
        }
        int flags = 0;
        if (!ReserveText(dsPtr, static_cast<size_t>(Tcl_ScanElement(element, &flags)) + 1)) {
            return false;
        }
    }
    if (length == 0 || IsPlainElement(element, length)) {
        // What Tcl_DStringAppendElement writes for it, without scanning
        // it twice: the separator it would put, then the text (braces
        // for the empty element).
        char *end = dsPtr->string + dsPtr->length;
        if (NeedSpace(dsPtr->string, end)) {
            *end++ = ' ';
        }
        if (length == 0) {
            *end++ = '{';
            *end++ = '}';
        } else {
            memcpy(end, element, length);
            end += length;
        }
        *end = '\0';
        dsPtr->length = static_cast<int>(end - dsPtr->string);
        return true;
    }
    Tcl_DStringAppendElement(dsPtr, element);
    return true;
}

// Appends the decimal text of ID as an element.
bool AppendIdChecked(Tcl_DString *dsPtr, int64_t id)
{
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), static_cast<long>(id));
    (void)ec;
    *end = '\0';
    return AppendElementChecked(dsPtr, buf, static_cast<size_t>(end - buf));
}

bool AppendElementChecked(Tcl_DString *dsPtr, const char *element)
{
    return AppendElementChecked(dsPtr, element, strlen(element));
}

// Tcl_DStringStartSublist, with the separator test answered at once in
// the usual case.
inline void StartSublist(Tcl_DString *dsPtr)
{
    if (NeedSpace(dsPtr->string, dsPtr->string + dsPtr->length)) {
        Tcl_DStringAppend(dsPtr, " {", 2);
    } else {
        Tcl_DStringAppend(dsPtr, "{", 1);
    }
}

bool AppendDumpFields(Kez_Tree tree, Kez_TreeNode *root, Kez_TreeNode *node, Tcl_DString *resultPtr)
{
    if (!((node == root) ? AppendElementChecked(resultPtr, "-1") : AppendIdChecked(resultPtr, node->parent->inode)) ||
        !AppendIdChecked(resultPtr, node->inode)) {
        return false;
    }

    // The labels from ROOT down to NODE; a detached node has fewer
    // ancestors and gets empty labels for the missing ones.
    StartSublist(resultPtr);
    int64_t count = node->depth - root->depth + 1;
    if (count > 0) {
        constexpr int64_t kStaticLabels = 64;
        const char *staticSpace[kStaticLabels];
        std::vector<const char *> space;
        const char **labels = staticSpace;
        if (count > kStaticLabels) {
            space.resize(static_cast<size_t>(count));
            labels = space.data();
        }
        int64_t i = count;
        for (Kez_TreeNode *n = node; i > 0 && n != nullptr; n = n->parent) {
            labels[--i] = (n->label != nullptr) ? n->label : "";
        }
        for (int64_t j = 0; j < i; j++) {
            labels[j] = "";
        }
        for (int64_t j = 0; j < count; j++) {
            if (!AppendElementChecked(resultPtr, labels[j])) {
                return false;
            }
        }
    }
    Tcl_DStringEndSublist(resultPtr);

    StartSublist(resultPtr);
    Kez_TreeKeyCursor cursor;
    TreeHold hold(tree->corePtr);
    for (Kez_TreeKey key = Kez_Tree_FirstKey(tree, node, &cursor); key != nullptr;
         key = Kez_Tree_NextKey(tree, &cursor)) {
        Tcl_Obj *objPtr;
        if (Kez_Tree_GetValueByKey(nullptr, tree, node, key, &objPtr) == TCL_OK) {
            int length;
            const char *text = Tcl_GetStringFromObj(objPtr, &length);
            if (!AppendElementChecked(resultPtr, key) ||
                !AppendElementChecked(resultPtr, text, static_cast<size_t>(length))) {
                return false;
            }
        }
    }
    Tcl_DStringEndSublist(resultPtr);

    StartSublist(resultPtr);
    if (!(node->flags & KEZ_TREE_NODE_DELETED) && tree->tagTablePtr != nullptr) {
        Kez_HashSearch search;
        for (Kez_HashEntry *hPtr = Kez_Tree_FirstTag(tree, &search); hPtr != nullptr;
             hPtr = Kez_NextHashEntry(&search)) {
            auto *tagPtr = static_cast<Kez_TreeTag *>(Kez_GetHashValue(hPtr));
            if (Kez_FindHashEntry(&tagPtr->nodeTable, node) != nullptr &&
                !AppendElementChecked(resultPtr, tagPtr->tagName)) {
                return false;
            }
        }
    }
    Tcl_DStringEndSublist(resultPtr);
    Tcl_DStringAppend(resultPtr, "\n", 1);
    return true;
}

} // namespace

bool KezTree_AppendDumpRecord(Kez_Tree tree, Kez_TreeNode *root, Kez_TreeNode *node, Tcl_DString *resultPtr)
{
    int start = Tcl_DStringLength(resultPtr);
    if (!AppendDumpFields(tree, root, node, resultPtr)) {
        Tcl_DStringSetLength(resultPtr, start);
        return false;
    }
    return true;
}

// Appends the dump record of NODE (relative to ROOT) to RESULTPTR; a
// record that would not fit in a Tcl value is left out.
extern "C" void Kez_Tree_DumpNode(Kez_Tree tree, Kez_TreeNode *root, Kez_TreeNode *node, Tcl_DString *resultPtr)
{
    KezTree_AppendDumpRecord(tree, root, node, resultPtr);
}

namespace {

// Calls PROC for each node of ROOT's subtree in preorder, stopping early
// when a read trace deleted the subtree or closed the tree's last client.
template <typename F>
int DumpWalk(Kez_Tree tree, Kez_TreeNode *root, F &&proc)
{
    Kez_TreeObject *corePtr = tree->corePtr;
    TreeHold hold(corePtr);
    for (Kez_TreeNode *node = root; node != nullptr;) {
        if (proc(node) != TCL_OK) {
            return TCL_ERROR;
        }
        if ((node->flags & kNodeGone) || (root->flags & kNodeGone) || corePtr->numClients == 0 ||
            tree->magic != KEZ_TREE_MAGIC || tree->corePtr != corePtr) {
            break;
        }
        node = Kez_Tree_NextNode(root, node);
    }
    return TCL_OK;
}

} // namespace

extern "C" int Kez_Tree_Dump(Kez_Tree tree, Kez_TreeNode *root, Tcl_DString *resultPtr)
{
    // Each record repeats the path from ROOT, so the text of a deep chain
    // grows with the square of its depth: stop at what a Tcl value holds.
    return DumpWalk(tree, root, [&](Kez_TreeNode *node) {
        return KezTree_AppendDumpRecord(tree, root, node, resultPtr) ? TCL_OK : TCL_ERROR;
    });
}

namespace {

// Opens FILENAME ("@channel" names an open channel) for reading or
// writing; *CLOSEPTR tells whether the caller must close it.
Tcl_Channel OpenDumpChannel(Tcl_Interp *interp, const char *fileName, bool writing, bool *closePtr)
{
    *closePtr = false;
    if (fileName[0] == '@' && fileName[1] != '\0') {
        int mode;
        Tcl_Channel channel = Tcl_GetChannel(interp, fileName + 1, &mode);
        if (channel == nullptr) {
            return nullptr;
        }
        if ((mode & (writing ? TCL_WRITABLE : TCL_READABLE)) == 0) {
            SetResult(interp, "channel \"", fileName,
                      writing ? "\" not opened for writing" : "\" not opened for reading");
            return nullptr;
        }
        return channel;
    }
    Tcl_Channel channel = Kez_OpenFileChannel(interp, fileName, writing ? "w" : "r", 0666);
    *closePtr = channel != nullptr;
    return channel;
}

} // namespace

extern "C" int Kez_Tree_DumpToFile(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *root, const char *fileName)
{
    bool closeIt;
    Tcl_Channel channel = OpenDumpChannel(interp, fileName, true, &closeIt);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    KezTree_ChannelHold channelHold(channel, closeIt);
    InterpHold interpHold(interp);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int result = DumpWalk(tree, root, [&](Kez_TreeNode *node) {
        Tcl_DStringSetLength(&ds, 0);
        if (!KezTree_AppendDumpRecord(tree, root, node, &ds)) {
            SetResult(interp, kezTreeTextTooLarge);
            return TCL_ERROR;
        }
        if (Tcl_WriteChars(channel, Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)) < 0) {
            const char *errText = Tcl_PosixError(interp);
            SetResult(interp, fileName, ": write error:", errText);
            return TCL_ERROR;
        }
        return TCL_OK;
    });
    Tcl_DStringFree(&ds);
    // Output is buffered: a full disk may only show when it is flushed.
    if (closeIt && Tcl_Close(nullptr, channel) != TCL_OK && result == TCL_OK) {
        const char *errText = Tcl_PosixError(interp);
        SetResult(interp, fileName, ": write error:", errText);
        result = TCL_ERROR;
    }
    return result;
}

namespace {

// The value names and texts of the record before, by position: records
// mostly repeat the names (and often the texts) of the one before, and a
// comparison costs less than interning the name or looking the text up.
struct RecentValue {
    std::string name;
    Kez_TreeKey key = nullptr;  // NULL: an array element name, set by text.
    std::string text;
    Tcl_Obj *objPtr = nullptr;  // The shared object of the text, or NULL.
};

struct RestoreData {
    Kez_Tree tree;
    unsigned int flags;
    Kez_TreeNode *root;
    Kez_HashTable idTable;      // Dumped id -> node, for renumbered ids.
    long numLines;
    Kez_HashTable dataTable;    // Value text -> shared object.
    std::vector<RecentValue> recent;
    std::vector<const char *> words;    // Scratch of the in-place split.
};

void LineError(Tcl_Interp *interp, long line, const char *text)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "line #%ld: ", line);
    SetResult(interp, buf, text);
}

// Element texts of a list.
struct ListView {
    int argc = 0;
    const char **argv = nullptr;
};

// A list split into its element texts (one block): records are read as
// text, so element objects would only be made to be thrown away.
struct SplitText : ListView {
    SplitText() = default;
    SplitText(const SplitText &) = delete;
    SplitText &operator=(const SplitText &) = delete;
    ~SplitText()
    {
        if (argv != nullptr) {
            Tcl_Free(reinterpret_cast<char *>(argv));
        }
    }
    int Split(Tcl_Interp *interp, const char *text)
    {
        return Tcl_SplitList(interp, text, &argc, &argv);
    }
};

int RestoreValues(RestoreData *rdPtr, Tcl_Interp *interp, Kez_TreeNode *node, int objc, const char **objv)
{
    for (int i = 0; i < objc; i += 2) {
        const char *text = (i + 1 < objc) ? objv[i + 1] : "";
        const size_t slot = static_cast<size_t>(i / 2);
        if (slot >= rdPtr->recent.size()) {
            rdPtr->recent.resize(slot + 1);
        }
        RecentValue &recent = rdPtr->recent[slot];
        if (recent.objPtr == nullptr || recent.text != text) {
            int isNew;
            Kez_HashEntry *hPtr = Kez_CreateHashEntry(&rdPtr->dataTable, text, &isNew);
            if (isNew) {
                Tcl_Obj *objPtr = Tcl_NewStringObj(text, -1);
                Tcl_IncrRefCount(objPtr);
                Kez_SetHashValue(hPtr, objPtr);
            }
            recent.text = text;
            recent.objPtr = static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr));
        }
        if (recent.key == nullptr || recent.name != objv[i]) {
            Tcl_DString nameDs, elemDs;
            const char *elem;
            recent.name = objv[i];
            recent.key = nullptr;
            if (ParseArrayKey(objv[i], &nameDs, &elem, &elemDs)) {
                Tcl_DStringFree(&nameDs);
                Tcl_DStringFree(&elemDs);
            } else {
                recent.key = Kez_Tree_GetKey(rdPtr->tree, objv[i]);
            }
        }
        // The text's object lives in the data table until the end.
        int result = (recent.key != nullptr)
                         ? Kez_Tree_SetValueByKey(interp, rdPtr->tree, node, recent.key, recent.objPtr)
                         : Kez_Tree_SetValue(interp, rdPtr->tree, node, objv[i], recent.objPtr);
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
        if (node->flags & KEZ_TREE_NODE_DELETED) {
            break;              // A write trace deleted the node.
        }
    }
    return TCL_OK;
}

bool RestoreAlive(RestoreData *rdPtr);
int NodeGoneError(RestoreData *rdPtr, Tcl_Interp *interp);

// Values and tags of a record (both lists already split); on failure a
// node made for the record is deleted again.
int FinishRecord(RestoreData *rdPtr, Tcl_Interp *interp, Kez_TreeNode *node, bool made, const ListView &values,
                 const ListView &tags)
{
    if (RestoreValues(rdPtr, interp, node, values.argc, values.argv) != TCL_OK) {
        if (made) {
            Kez_Tree_DeleteNode(rdPtr->tree, node);
        }
        return TCL_ERROR;
    }
    if (!RestoreAlive(rdPtr)) {
        return NodeGoneError(rdPtr, interp);
    }
    if (!(rdPtr->flags & KEZ_TREE_RESTORE_NO_TAGS)) {
        for (int i = 0; i < tags.argc; i++) {
            Kez_Tree_AddTag(rdPtr->tree, node, tags.argv[i]);
        }
    }
    return TCL_OK;
}

int NodeGoneError(RestoreData *rdPtr, Tcl_Interp *interp)
{
    LineError(interp, rdPtr->numLines, "node deleted while restoring");
    return TCL_ERROR;
}

// The child of PARENT labelled LABEL, appended when missing.
Kez_TreeNode *FindOrAppend(RestoreData *rdPtr, Kez_TreeNode *parent, const char *label)
{
    Kez_TreeNode *child = Kez_Tree_FindChild(parent, label);
    return (child != nullptr) ? child : Kez_Tree_CreateNode(rdPtr->tree, parent, label, -1);
}

Kez_TreeNode *MappedNode(RestoreData *rdPtr, long inode)
{
    if (rdPtr->idTable.numEntries == 0) {
        return nullptr;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&rdPtr->idTable, reinterpret_cast<void *>(inode));
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *node = static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr));
    return (node->flags & kNodeGone) ? nullptr : node;
}

void MapId(RestoreData *rdPtr, long inode, Kez_TreeNode *node)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&rdPtr->idTable, reinterpret_cast<void *>(inode), &isNew);
    Kez_SetHashValue(hPtr, node);
}

// A record of five (or six) fields; PRESPLIT, when not NULL, holds the
// names, values and tags already split.
int RestoreNode5(RestoreData *rdPtr, Tcl_Interp *interp, const char **objv, const ListView *presplit)
{
    long pid, inode;
    SplitText splitNames;
    if (Kez_GetLong(interp, objv[0], &pid) != TCL_OK || Kez_GetLong(interp, objv[1], &inode) != TCL_OK ||
        (presplit == nullptr && splitNames.Split(interp, objv[2]) != TCL_OK)) {
        return TCL_ERROR;
    }
    const ListView &names = (presplit != nullptr) ? presplit[0] : splitNames;
    const int numNames = names.argc;
    // Ids are never negative: a node -1 would read back as a dumped root,
    // and its children as records of their own subtree's root.
    if (inode < 0 || pid < -1) {
        LineError(interp, rdPtr->numLines, "bad node id \"");
        Tcl_AppendResult(interp, objv[inode < 0 ? 1 : 0], "\": can't be negative", static_cast<char *>(nullptr));
        return TCL_ERROR;
    }
    // Check the value and tag lists before anything changes.
    SplitText splitValues, splitTags;
    if (presplit == nullptr &&
        (splitValues.Split(interp, objv[3]) != TCL_OK || splitTags.Split(interp, objv[4]) != TCL_OK)) {
        return TCL_ERROR;
    }
    const ListView &values = (presplit != nullptr) ? presplit[1] : splitValues;
    const ListView &tags = (presplit != nullptr) ? presplit[2] : splitTags;
    Kez_Tree tree = rdPtr->tree;
    if (pid == -1) {
        MapId(rdPtr, inode, rdPtr->root);
        if (numNames > 0) {
            Kez_Tree_RelabelNode(tree, rdPtr->root, names.argv[0]);
            if (rdPtr->root->flags & kNodeGone) {
                return NodeGoneError(rdPtr, interp);
            }
        }
        return FinishRecord(rdPtr, interp, rdPtr->root, false, values, tags);
    }
    if (numNames == 0) {
        LineError(interp, rdPtr->numLines, "empty path in restore entry");
        return TCL_ERROR;
    }
    Kez_TreeNode *parent = MappedNode(rdPtr, pid);
    if (parent == nullptr) {
        parent = Kez_Tree_GetNodeFromIndex(tree, pid);
    }
    if (parent == nullptr) {
        // Find or make the parent along the path; the restore root stands
        // for the path's first label.
        parent = rdPtr->root;
        for (int i = 1; i < numNames - 2 && parent != nullptr; i++) {
            parent = FindOrAppend(rdPtr, parent, names.argv[i]);
        }
        if (parent != nullptr && numNames >= 3) {
            const char *label = names.argv[numNames - 2];
            Kez_TreeNode *child = Kez_Tree_FindChild(parent, label);
            if (child == nullptr) {
                child = Kez_Tree_CreateNodeWithId(tree, parent, label, pid, -1);
                if (child == nullptr && !(parent->flags & kNodeGone)) {
                    char buf[64];
                    snprintf(buf, sizeof(buf), "%ld", pid);
                    LineError(interp, rdPtr->numLines, "can't create parent node ");
                    Tcl_AppendResult(interp, "\"", buf, "\"", static_cast<char *>(nullptr));
                    return TCL_ERROR;
                }
            }
            parent = child;
        }
        if (parent == nullptr) {
            return NodeGoneError(rdPtr, interp);
        }
    }
    if (MappedNode(rdPtr, inode) != nullptr) {
        SetResult(interp, "node \"", objv[1], "\" has already been restored");
        return TCL_ERROR;
    }
    const char *label = names.argv[numNames - 1];
    Kez_TreeNode *node = nullptr;
    bool made = false;
    if (rdPtr->flags & KEZ_TREE_RESTORE_OVERWRITE) {
        node = Kez_Tree_FindChild(parent, label);
        if (node != nullptr) {
            MapId(rdPtr, inode, node);
        }
    }
    if (node == nullptr) {
        // The record's own id when it is free, else a new one mapped to it.
        made = true;
        node = Kez_Tree_CreateNodeWithId(tree, parent, label, inode, -1);
        if (node == nullptr && !(parent->flags & kNodeGone) && RestoreAlive(rdPtr) &&
            Kez_Tree_GetNodeFromIndex(tree, inode) != nullptr) {
            node = Kez_Tree_CreateNode(tree, parent, label, -1);
            if (node != nullptr) {
                MapId(rdPtr, inode, node);
            }
        }
        if (node == nullptr) {
            return NodeGoneError(rdPtr, interp);
        }
    }
    return FinishRecord(rdPtr, interp, node, made, values, tags);
}

int RestoreNode3(RestoreData *rdPtr, Tcl_Interp *interp, const char **objv)
{
    SplitText names, values, tags;
    if (names.Split(interp, objv[0]) != TCL_OK || values.Split(interp, objv[1]) != TCL_OK ||
        tags.Split(interp, objv[2]) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TreeNode *node = rdPtr->root;
    bool made = false;
    for (int i = 0; i < names.argc && node != nullptr; i++) {
        const char *label = names.argv[i];
        if (i < names.argc - 1 || (rdPtr->flags & KEZ_TREE_RESTORE_OVERWRITE)) {
            node = FindOrAppend(rdPtr, node, label);
        } else {
            node = Kez_Tree_CreateNode(rdPtr->tree, node, label, -1);
            made = true;
        }
    }
    if (node == nullptr || (node->flags & kNodeGone)) {
        return NodeGoneError(rdPtr, interp);
    }
    return FinishRecord(rdPtr, interp, node, made, values, tags);
}

int RestoreRecord(RestoreData *rdPtr, Tcl_Interp *interp, const char *record)
{
    SplitText fields;
    int result = fields.Split(interp, record);
    if (result == TCL_OK) {
        switch (fields.argc) {
        case 0:
            break;
        case 3:
            result = RestoreNode3(rdPtr, interp, fields.argv);
            break;
        case 5:
        case 6:
            result = RestoreNode5(rdPtr, interp, fields.argv, nullptr);
            break;
        default:
            LineError(interp, rdPtr->numLines, "wrong # elements in restore entry");
            result = TCL_ERROR;
        }
    }
    return result;
}

inline bool IsListSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits the list text [P, END) in place: every element is NUL-terminated
// where it stands (over its closing brace or the blank after it) and its
// start appended to WORDS.  The caller has checked that the text holds
// only bare words without braces and braced words without inner braces,
// each followed by a blank or the end, and no backslash or double quote:
// such a list splits here as Tcl splits it.
void SplitInPlace(char *p, char *end, std::vector<const char *> &words)
{
    while (p < end) {
        if (IsListSpace(*p)) {
            p++;
            continue;
        }
        if (*p == '{') {
            char *start = ++p;
            p = static_cast<char *>(memchr(p, '}', static_cast<size_t>(end - p)));
            *p++ = '\0';
            words.push_back(start);
            continue;
        }
        char *start = p;
        while (p < end && !IsListSpace(*p)) {
            p++;
        }
        if (p < end) {
            *p++ = '\0';
        }
        words.push_back(start);
    }
}

// Restores a one-line record of LENGTH bytes in RECORD (a scratch copy
// the split writes into) of the dump's own shape: two ids and three
// braced or bare lists of plain elements.  *DONE is false, and the record
// unchanged, when it has another shape: then it goes through the general
// reader (Tcl's list parser), which gives the same result for the records
// read here.
int RestorePlainRecord(RestoreData *rdPtr, Tcl_Interp *interp, char *record, size_t length, bool *done)
{
    *done = false;
    char *end = record + length;
    if (memchr(record, '\\', length) != nullptr || memchr(record, '"', length) != nullptr ||
        memchr(record, '\0', length) != nullptr) {
        return TCL_OK;
    }
    // Two ids of digits (and a sign) first: no word of the record may
    // start the way a command would go on past the line.
    char *p = record;
    const char *ids[2];
    for (const char *&id : ids) {
        while (p < end && IsListSpace(*p)) {
            p++;
        }
        id = p;
        while (p < end && (isdigit(static_cast<unsigned char>(*p)) || *p == '-')) {
            p++;
        }
        if (p == id || p == end || !IsListSpace(*p)) {
            return TCL_OK;
        }
    }
    // Then exactly three braced lists, each followed by a blank or the end.
    char *fields[3][2];
    for (auto &field : fields) {
        while (p < end && IsListSpace(*p)) {
            p++;
        }
        if (p == end || *p != '{') {
            return TCL_OK;
        }
        char *start = ++p;
        long depth = 1;
        for (; p < end; p++) {
            if (*p == '{') {
                depth++;
            } else if (*p == '}' && --depth == 0) {
                break;
            }
        }
        if (p == end || (p + 1 < end && !IsListSpace(p[1]))) {
            return TCL_OK;
        }
        field[0] = start;
        field[1] = p++;
    }
    while (p < end && IsListSpace(*p)) {
        p++;
    }
    if (p != end) {
        return TCL_OK;
    }
    // Split the three lists into one scratch array; nothing is written
    // until all three are known to split.
    for (auto &field : fields) {
        // Elements are bare words without braces or braced words without
        // inner braces, blanks around them.  Nothing is written before
        // this holds: the general reader gets the record whole.
        char *q = field[0];
        for (; q < field[1]; q++) {
            if (*q == '{') {
                // Inner braces: only a braced element of no braces.
                char *r = q + 1;
                while (r < field[1] && *r != '{' && *r != '}') {
                    r++;
                }
                if (r == field[1] || *r != '}' || (q > field[0] && !IsListSpace(q[-1])) ||
                    (r + 1 < field[1] && !IsListSpace(r[1]))) {
                    return TCL_OK;
                }
                q = r;
            } else if (*q == '}') {
                return TCL_OK;
            }
        }
    }
    std::vector<const char *> &words = rdPtr->words;
    words.clear();
    size_t counts[3];
    for (int f = 0; f < 3; f++) {
        const size_t before = words.size();
        *fields[f][1] = '\0';
        SplitInPlace(fields[f][0], fields[f][1], words);
        counts[f] = words.size() - before;
    }
    const char *fieldTexts[5] = {ids[0], ids[1], "", "", ""};
    *const_cast<char *>(ids[0] + strspn(ids[0], "-0123456789")) = '\0';
    *const_cast<char *>(ids[1] + strspn(ids[1], "-0123456789")) = '\0';
    ListView lists[3];
    size_t at = 0;
    for (int f = 0; f < 3; f++) {
        lists[f].argc = static_cast<int>(counts[f]);
        lists[f].argv = words.data() + at;
        at += counts[f];
    }
    *done = true;
    return RestoreNode5(rdPtr, interp, fieldTexts, lists);
}

// Follows a record being read line by line far enough to tell when it is
// still inside a braced word: no line end there can complete it, so
// Tcl_CommandComplete is asked only at other line ends.  A value of many
// lines so costs one pass instead of one parse of the record per line.
class RecordScanner {
  public:
    void Reset()
    {
        state = kBetween;
        depth = 0;
        escape = false;
    }
    void Feed(const char *p, size_t n)
    {
        for (size_t i = 0; i < n && state != kUnknown; i++) {
            const char c = p[i];
            const bool blank = (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
            if (escape) {
                escape = false;
                if (state == kBetween) {
                    state = kBare;
                }
                continue;
            }
            switch (state) {
            case kBetween:
                if (blank) {
                    break;
                }
                if (c == '{') {
                    state = kBraced;
                    depth = 1;
                } else if (c == '\\') {
                    escape = true;
                } else if (c == '"' || c == '[' || c == ']' || c == '$' || c == ';' || c == '#') {
                    state = kUnknown;
                } else {
                    state = kBare;
                }
                break;
            case kBare:
                if (blank) {
                    state = kBetween;
                } else if (c == '\\') {
                    escape = true;
                } else if (c == '[' || c == '$' || c == ';') {
                    state = kUnknown;
                }
                break;
            case kBraced:
                if (c == '\\') {
                    escape = true;
                } else if (c == '{') {
                    depth++;
                } else if (c == '}' && --depth == 0) {
                    state = kAfterBrace;
                }
                break;
            case kAfterBrace:
                state = blank ? kBetween : kUnknown;
                break;
            case kUnknown:
                break;
            }
        }
    }
    bool MaybeComplete() const { return state != kBraced; }
    // Everything read was plain words and balanced braced words: the
    // record is complete without asking the parser.
    bool SurelyComplete() const { return state != kBraced && state != kUnknown && !escape; }

  private:
    enum State { kBetween, kBare, kBraced, kAfterBrace, kUnknown };
    State state = kBetween;
    int64_t depth = 0;
    bool escape = false;
};

bool RecordComplete(const RecordScanner &scanner, Tcl_DString *recordPtr)
{
#ifdef KEZ_TREE_ASAN
    // Sanitizer builds (the tests and the fuzzer) hold the scanner to the
    // parser's answer, on records short enough to parse at every line.
    if (Tcl_DStringLength(recordPtr) < 65536) {
        const bool parsed = Tcl_CommandComplete(Tcl_DStringValue(recordPtr)) != 0;
        KEZ_ASSERT(!scanner.SurelyComplete() || parsed);
        KEZ_ASSERT(scanner.MaybeComplete() || !parsed);
        return parsed;
    }
#endif
    return scanner.SurelyComplete() ||
           (scanner.MaybeComplete() && Tcl_CommandComplete(Tcl_DStringValue(recordPtr)));
}

bool IsSkippedLine(const char *line)
{
    while (*line == ' ' || *line == '\t' || *line == '\r' || *line == '\f' || *line == '\v') {
        line++;
    }
    return *line == '\0' || *line == '#';
}

void InitRestore(RestoreData *rdPtr, Kez_Tree tree, Kez_TreeNode *root, unsigned int flags)
{
    rdPtr->tree = tree;
    rdPtr->flags = flags;
    rdPtr->root = root;
    rdPtr->numLines = 0;
    Kez_InitHashTable(&rdPtr->idTable, KEZ_ONE_WORD_KEYS);
    Kez_InitHashTable(&rdPtr->dataTable, KEZ_STRING_KEYS);
}

void FreeRestore(RestoreData *rdPtr)
{
    Kez_DeleteHashTable(&rdPtr->idTable);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&rdPtr->dataTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(&rdPtr->dataTable);
}

// Whether the restore can go on: the root is still there and so is a
// client of the tree.
bool RestoreAlive(RestoreData *rdPtr)
{
    return !(rdPtr->root->flags & kNodeGone) && rdPtr->root->corePtr->numClients > 0 &&
           rdPtr->tree->magic == KEZ_TREE_MAGIC && rdPtr->tree->corePtr == rdPtr->root->corePtr;
}

} // namespace

// Restores the records of STRING under ROOT.  Records before a failing
// one stay restored.
extern "C" int Kez_Tree_Restore(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *root, const char *string,
                                unsigned int flags)
{
    // A callback may delete the interpreter: it stays until the end.
    InterpHold interpHold(interp);
    RestoreData rd;
    InitRestore(&rd, tree, root, flags);
    TreeHold hold(root->corePtr);
    int result = TCL_OK;
    Tcl_DString record;
    Tcl_DStringInit(&record);
    RecordScanner scanner;
    const char *p = string;
    while (*p != '\0' && result == TCL_OK) {
        if (interp != nullptr && Tcl_InterpDeleted(interp)) {
            result = TCL_ERROR;     // A callback deleted the interpreter.
            break;
        }
        if (!RestoreAlive(&rd)) {
            result = NodeGoneError(&rd, interp);
            break;
        }
        const char *start = p;
        const char *eol = strchr(p, '\n');
        rd.numLines++;
        Tcl_DStringSetLength(&record, 0);
        Tcl_DStringAppend(&record, p, static_cast<int>(eol ? eol - p : static_cast<long>(strlen(p))));
        p = eol ? eol + 1 : p + strlen(p);
        if (IsSkippedLine(Tcl_DStringValue(&record))) {
            continue;
        }
        bool done;
        result = RestorePlainRecord(&rd, interp, Tcl_DStringValue(&record),
                                    static_cast<size_t>(Tcl_DStringLength(&record)), &done);
        if (done) {
            continue;
        }
        scanner.Reset();
        scanner.Feed(Tcl_DStringValue(&record), static_cast<size_t>(Tcl_DStringLength(&record)));
        while (!RecordComplete(scanner, &record)) {
            if (*p == '\0') {
                SetResult(interp, "incomplete dump record: \"", start, "\"");
                result = TCL_ERROR;
                break;
            }
            eol = strchr(p, '\n');
            rd.numLines++;
            const int oldLength = Tcl_DStringLength(&record);
            Tcl_DStringAppend(&record, "\n", 1);
            Tcl_DStringAppend(&record, p, static_cast<int>(eol ? eol - p : static_cast<long>(strlen(p))));
            scanner.Feed(Tcl_DStringValue(&record) + oldLength,
                         static_cast<size_t>(Tcl_DStringLength(&record) - oldLength));
            p = eol ? eol + 1 : p + strlen(p);
        }
        if (result == TCL_OK) {
            result = RestoreRecord(&rd, interp, Tcl_DStringValue(&record));
        }
    }
    Tcl_DStringFree(&record);
    FreeRestore(&rd);
    return result;
}

// As Kez_Tree_Restore, reading FILENAME ("@channel": an open channel).
extern "C" int Kez_Tree_RestoreFromFile(Tcl_Interp *interp, Kez_Tree tree, Kez_TreeNode *root,
                                        const char *fileName, unsigned int flags)
{
    bool closeIt;
    Tcl_Channel channel = OpenDumpChannel(interp, fileName, false, &closeIt);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    KezTree_ChannelHold channelHold(channel, closeIt);
    // A callback may delete the interpreter: it stays until the end.
    InterpHold interpHold(interp);
    RestoreData rd;
    InitRestore(&rd, tree, root, flags);
    TreeHold hold(root->corePtr);
    int result = TCL_OK;
    Tcl_DString record;
    Tcl_DStringInit(&record);
    RecordScanner scanner;
    for (;;) {
        if (interp != nullptr && Tcl_InterpDeleted(interp)) {
            result = TCL_ERROR;     // A callback deleted the interpreter.
            break;
        }
        if (!RestoreAlive(&rd)) {
            result = NodeGoneError(&rd, interp);
            break;
        }
        Tcl_DStringSetLength(&record, 0);
        if (Tcl_Gets(channel, &record) < 0) {
            if (!Tcl_Eof(channel)) {
                result = TCL_ERROR;
            }
            break;
        }
        rd.numLines++;
        if (IsSkippedLine(Tcl_DStringValue(&record))) {
            continue;
        }
        bool done;
        result = RestorePlainRecord(&rd, interp, Tcl_DStringValue(&record),
                                    static_cast<size_t>(Tcl_DStringLength(&record)), &done);
        if (done) {
            if (result != TCL_OK) {
                break;
            }
            continue;
        }
        scanner.Reset();
        scanner.Feed(Tcl_DStringValue(&record), static_cast<size_t>(Tcl_DStringLength(&record)));
        while (!RecordComplete(scanner, &record)) {
            const int oldLength = Tcl_DStringLength(&record);
            Tcl_DStringAppend(&record, "\n", 1);
            if (Tcl_Gets(channel, &record) < 0) {
                if (Tcl_Eof(channel)) {
                    SetResult(interp, "unexpected EOF: short record.");
                } else {
                    const char *errText = Tcl_PosixError(interp);
                    SetResult(interp, "read error: ", errText);
                }
                result = TCL_ERROR;
                break;
            }
            rd.numLines++;
            scanner.Feed(Tcl_DStringValue(&record) + oldLength,
                         static_cast<size_t>(Tcl_DStringLength(&record) - oldLength));
        }
        if (result != TCL_OK) {
            break;
        }
        result = RestoreRecord(&rd, interp, Tcl_DStringValue(&record));
        if (result != TCL_OK) {
            break;
        }
    }
    Tcl_DStringFree(&record);
    FreeRestore(&rd);
    if (closeIt) {
        Tcl_Close(nullptr, channel);
    }
    return result;
}
