// Shared by the tree's own units: the bound on text built in memory and
// the dump record builder that honours it.

#ifndef KEZ_TREE_INT_H
#define KEZ_TREE_INT_H

#include <cstddef>

#include "kezTree.h"

// The largest text (a dump, an XML export) built in memory: what one Tcl
// value holds.  Tests lower it to reach the bound without building
// gigabytes.
extern size_t kezTreeTextMax;

// The message of a dump that would pass the bound, in Tcl's own words.
extern const char kezTreeTextTooLarge[];

// Appends NODE's dump record (relative to ROOT) to RESULTPTR; false, with
// RESULTPTR as it was, when the text would pass kezTreeTextMax.
bool KezTree_AppendDumpRecord(Kez_Tree tree, Kez_TreeNode *root, Kez_TreeNode *node,
                              Tcl_DString *resultPtr);

// Held across an operation whose callbacks may close tokens or delete
// nodes of a tree it reads: while one lives no closed token of any tree is
// freed and no record of CORE is (deleted nodes, the tree itself), so the
// operation may still test them (KezTree_TokenOpen, Kez_Tree_NodeDeleted).
class KezTree_Hold {
public:
    explicit KezTree_Hold(Kez_TreeObject *corePtr);
    ~KezTree_Hold();
    KezTree_Hold(const KezTree_Hold &) = delete;
    KezTree_Hold &operator=(const KezTree_Hold &) = delete;

private:
    Kez_TreeObject *corePtr;
};

// Marks the event types in QUIET as ones the handler (PROC, CLIENTDATA) of
// TREE does nothing with for now; 0 makes it hear every type of its mask
// again.
void KezTree_SetHandlerQuiet(Kez_Tree tree, Kez_TreeNotifyEventProc *proc, ClientData clientData,
                             unsigned int quiet);

// Whether TREE is still an open token (meaningful under a KezTree_Hold).
inline bool KezTree_TokenOpen(Kez_Tree tree)
{
    return tree->magic == KEZ_TREE_MAGIC;
}

#endif // KEZ_TREE_INT_H
