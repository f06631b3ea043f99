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

// Keeps a script's channel (an "@name" file argument) alive while a dump,
// restore, import or export uses it: a handler of a reflected channel may
// close it in the middle, which then only takes its name away; the release
// closes it.  A channel the operation opened itself (OWNED) is left alone.
class KezTree_ChannelHold {
public:
    KezTree_ChannelHold(Tcl_Channel channel, bool owned)
        : channel(owned ? nullptr : channel)
    {
        if (this->channel != nullptr) {
            Tcl_RegisterChannel(nullptr, this->channel);
        }
    }
    ~KezTree_ChannelHold()
    {
        if (channel != nullptr) {
            Tcl_UnregisterChannel(nullptr, channel);
        }
    }
    KezTree_ChannelHold(const KezTree_ChannelHold &) = delete;
    KezTree_ChannelHold &operator=(const KezTree_ChannelHold &) = delete;

private:
    Tcl_Channel channel;
};

// Whether TREE is still an open token (meaningful under a KezTree_Hold).
inline bool KezTree_TokenOpen(Kez_Tree tree)
{
    return tree->magic == KEZ_TREE_MAGIC;
}

#endif // KEZ_TREE_INT_H
