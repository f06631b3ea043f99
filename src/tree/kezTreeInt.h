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

#endif // KEZ_TREE_INT_H
