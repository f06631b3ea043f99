// A hostile workout of the tree library: random changes made through
// several tokens while every event handler, trace and sort comparison
// itself makes random changes (deletes nodes, closes and reopens tokens,
// attaches them elsewhere, deletes traces).  After each step the trees
// must be whole: counts, links, depths, ids and tags agree.  Under the
// sanitizers any touch of a freed node or record fails the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kez.h"
#include "kezTree.h"

namespace {

// Runs random operations on a few trees and checks their structure between operations. The test
// calls Step from the top level; the operation it draws can fire EventProc, TraceProc, CompareProc
// or ApplyProc, which find the same Stress through current and may call Step again. Tokens live in
// slots, null meaning closed, and each trace shares its index with its owner in traceOwners. Open,
// Close and Forget keep these records in line with the library. The choices are drawn from seed,
// so the seed and step number in a failure message identify the run to repeat.
struct Stress {
    Tcl_Interp *interp = nullptr;
    std::vector<Kez_Tree> tokens;
    std::vector<Kez_TreeTrace> traces;  // With the token that owns each.
    std::vector<Kez_Tree> traceOwners;
    uint64_t seed = 12345;
    int depth = 0;
    long nested = 0;        // Steps taken inside callbacks.
    int64_t mostNodes = 0;

    // A linear congruential step modulo 2^64; the low 33 bits are dropped and the rest reduced to
    // 0..n-1. N must not be zero.
    unsigned Rand(unsigned n)
    {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((seed >> 33) % n);
    }
    Kez_Tree AnyToken()
    {
        std::vector<Kez_Tree> live;
        for (Kez_Tree t : tokens) {
            if (t != nullptr) {
                live.push_back(t);
            }
        }
        return live.empty() ? nullptr : live[Rand(static_cast<unsigned>(live.size()))];
    }
    // Guesses ids 0 to 59 up to eight times and falls back to the root, so the caller gets a node
    // even when the guessed ids are not in use.
    Kez_TreeNode *AnyNode(Kez_Tree t)
    {
        for (int tries = 0; tries < 8; tries++) {
            Kez_TreeNode *n = Kez_Tree_GetNodeFromIndex(t, static_cast<long>(Rand(60)));
            if (n != nullptr) {
                return n;
            }
        }
        return Kez_Tree_RootNode(t);
    }
    // The entries are set to null rather than erased, which keeps traces and traceOwners parallel.
    void Forget(Kez_Tree t)
    {
        for (size_t i = 0; i < traces.size(); i++) {
            if (traceOwners[i] == t) {
                traces[i] = nullptr;
            }
        }
    }
    void Close(size_t slot)
    {
        // The traces are forgotten before the token goes, so that Step cannot later pass one of
        // them to Kez_Tree_DeleteTrace.
        Forget(tokens[slot]);
        Kez_Tree_Close(tokens[slot]);
        tokens[slot] = nullptr;
    }
    void Open(size_t slot);
    void Step(bool fromCallback);
};

// The callbacks are registered with null client data, and a compare procedure gets none, so they
// reach the run through this pointer. It must be set before the first operation.
Stress *current;

int EventProc(ClientData, Kez_TreeNotifyEvent *)
{
    current->Step(true);
    // One call in ten reports an error, whether or not the nested step did anything.
    return (current->Rand(10) == 0) ? TCL_ERROR : TCL_OK;
}

int TraceProc(ClientData, Tcl_Interp *, Kez_TreeNode *, Kez_TreeKey, unsigned int)
{
    current->Step(true);
    return TCL_OK;
}

int CompareProc(Kez_TreeNode **a, Kez_TreeNode **b)
{
    if (current->Rand(4) == 0) {
        current->Step(true);
    }
    // The labels are read after the nested step, which may have deleted either node, so the sort
    // has to keep both readable until the comparison returns.
    return strcmp((*a)->label ? (*a)->label : "", (*b)->label ? (*b)->label : "");
}

int ApplyProc(Kez_TreeNode *, ClientData, int)
{
    if (current->Rand(5) == 0) {
        current->Step(true);
    }
    return (current->Rand(20) == 0) ? TCL_CONTINUE : TCL_OK;
}

void Stress::Open(size_t slot)
{
    // With a live token at hand, two opens in three join its tree, half of those with
    // KEZ_TREE_NEWTAGS; the others create a new tree. Several tokens thus often change one tree.
    Kez_Tree other = AnyToken();
    Kez_Tree t = (other != nullptr && Rand(3) != 0)
                     ? Kez_Tree_Open(interp, Kez_Tree_Name(other), Rand(2) ? KEZ_TREE_NEWTAGS : 0)
                     : Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    ASSERT_NE(t, nullptr) << Tcl_GetStringResult(interp);
    unsigned mask = KEZ_TREE_NOTIFY_ALL;
    if (Rand(3) == 0) {
        mask |= KEZ_TREE_NOTIFY_WHENIDLE;
    }
    if (Rand(3) == 0) {
        mask |= KEZ_TREE_NOTIFY_FOREIGN_ONLY;
    }
    Kez_Tree_CreateEventHandler(t, mask, EventProc, nullptr);
    tokens[slot] = t;
}

void Stress::Step(bool fromCallback)
{
    // Limits the nesting: a top-level step raises depth to 1, callbacks may take it to 2 and 3,
    // and at 3 they do nothing. Below that limit two callbacks in three still do nothing.
    if (fromCallback && (depth >= 3 || Rand(3) != 0)) {
        return;
    }
    depth++;
    nested += fromCallback;
    Kez_Tree t = AnyToken();
    // Drawn apart from t, so case 12 may close t itself, close another token or fill an empty
    // slot. If no token is live, any slot is free to open.
    const unsigned slot = Rand(static_cast<unsigned>(tokens.size()));
    if (t == nullptr) {
        Open(slot);
        depth--;
        return;
    }
    Kez_TreeNode *n = AnyNode(t);
    static const char *labels[] = {"a", "b", "c", "d"};
    switch (Rand(16)) {
    case 0:
    case 1:
        // Positions run from -1, which appends, to 2.
        Kez_Tree_CreateNode(t, n, labels[Rand(4)], static_cast<long>(Rand(4)) - 1);
        break;
    case 2:
        Kez_Tree_DeleteNode(t, n);
        break;
    case 3:
        // The target may be n itself or lie below it. Such a move is refused, and the result is
        // ignored because CheckTree judges the outcome.
        Kez_Tree_MoveNode(t, n, AnyNode(t), nullptr);
        break;
    case 4:
        Kez_Tree_SortNode(t, n, CompareProc);
        break;
    case 5:
        Kez_Tree_RelabelNode(t, n, labels[Rand(4)]);
        break;
    case 6:
        Kez_Tree_SetValue(interp, t, n, Rand(2) ? "k" : "arr(e)", Tcl_NewIntObj(static_cast<int>(Rand(9))));
        break;
    case 7: {
        Tcl_Obj *objPtr;
        Kez_Tree_GetValue(interp, t, n, Rand(2) ? "k" : "arr(e)", &objPtr);
        break;
    }
    case 8:
        Kez_Tree_UnsetValue(interp, t, n, "k");
        break;
    case 9:
        Kez_Tree_AddTag(t, n, labels[Rand(4)]);
        break;
    case 10: {
        unsigned flags = KEZ_TREE_TRACE_ALL | (Rand(2) ? KEZ_TREE_TRACE_WHENIDLE : 0);
        traces.push_back(Kez_Tree_CreateTrace(t, Rand(2) ? n : nullptr, nullptr, Rand(3) ? nullptr : "a", flags,
                                              TraceProc, nullptr));
        traceOwners.push_back(t);
        break;
    }
    case 11:
        if (!traces.empty()) {
            size_t i = Rand(static_cast<unsigned>(traces.size()));
            if (traces[i] != nullptr) {
                Kez_Tree_DeleteTrace(traces[i]);
                traces[i] = nullptr;
            }
        }
        break;
    case 12:
        if (tokens[slot] != nullptr) {
            Close(slot);
        } else {
            Open(slot);
        }
        break;
    case 13:
        if (Rand(4) == 0) {
            // The records of this token's traces are dropped before the attach, so no later step
            // deletes them through a stale pointer.
            Forget(t);
            Kez_Tree_Attach(interp, t, "");
            Kez_Tree_CreateEventHandler(t, KEZ_TREE_NOTIFY_ALL, EventProc, nullptr);
        }
        break;
    case 14: {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        Kez_Tree_Dump(t, n, &ds);
        // The target is drawn anew after the dump, so the text may be restored into the same tree
        // or another one.
        Kez_Tree t2 = AnyToken();
        if (t2 != nullptr) {
            Kez_Tree_Restore(interp, t2, AnyNode(t2), Tcl_DStringValue(&ds), Rand(4));
        }
        Tcl_DStringFree(&ds);
        break;
    }
    case 15:
        if (Rand(2)) {
            Kez_Tree_Apply(n, ApplyProc, nullptr);
        } else {
            // With the three orders combined a node can be visited several times, each visit being
            // another chance to change the tree under the walk.
            Kez_Tree_ApplyDFS(n, ApplyProc, nullptr, KEZ_TREE_PREORDER | KEZ_TREE_INORDER | KEZ_TREE_POSTORDER);
        }
        break;
    }
    Tcl_ResetResult(interp);
    depth--;
}

// The tree of T is whole.
void CheckTree(Kez_Tree t)
{
    Kez_TreeObject *corePtr = t->corePtr;
    Kez_TreeNode *root = Kez_Tree_RootNode(t);
    ASSERT_EQ(corePtr->busy, 0);
    std::set<Kez_TreeNode *> seen;
    for (Kez_TreeNode *n = root; n != nullptr; n = Kez_Tree_NextNode(root, n)) {
        // A node met twice fails here, which also ends the walk if the links form a loop.
        ASSERT_TRUE(seen.insert(n).second);
        ASSERT_EQ(n->flags & (KEZ_TREE_NODE_DELETED | KEZ_TREE_NODE_DELETING), 0u);
        ASSERT_EQ(Kez_Tree_GetNodeFromIndex(t, static_cast<long>(n->inode)), n);
        int64_t count = 0;
        for (Kez_TreeNode *c = n->first; c != nullptr; c = c->next) {
            ASSERT_EQ(c->parent, n);
            ASSERT_EQ(c->depth, n->depth + 1);
            if (c->next != nullptr) {
                ASSERT_EQ(c->next->prev, c);
            }
            // Compares two truths: a labelled child must be found by its label, and one without a
            // label must not turn up under "". Equal labels are common, so the node found may be a
            // sibling.
            ASSERT_EQ(Kez_Tree_FindChild(n, c->label ? c->label : "") != nullptr, c->label != nullptr);
            count++;
        }
        ASSERT_EQ(count, n->numChildren);
    }
    ASSERT_EQ(static_cast<int64_t>(seen.size()), corePtr->numNodes);
    current->mostNodes = std::max(current->mostNodes, corePtr->numNodes);
    // The id index (its dense vector and its table) holds exactly the live
    // nodes, each under its own id; the vector's slots past the filled ones
    // are null unwritten.
    size_t indexed = corePtr->idTable.numEntries;
    ASSERT_LE(corePtr->idVectorFilled, corePtr->idVectorSize);
    for (int64_t i = 0; i < corePtr->idVectorFilled; i++) {
        Kez_TreeNode *n = corePtr->idVector[i];
        if (n != nullptr) {
            ASSERT_TRUE(seen.count(n));
            ASSERT_EQ(n->inode, i);
            indexed++;
        }
    }
    // The first loop found each walked node by its id; equal totals now show that the index holds
    // no further entries.
    ASSERT_EQ(indexed, seen.size());
    Kez_HashSearch search;
    for (Kez_HashEntry *h = Kez_Tree_FirstTag(t, &search); h != nullptr; h = Kez_NextHashEntry(&search)) {
        auto *tagPtr = static_cast<Kez_TreeTag *>(Kez_GetHashValue(h));
        Kez_HashSearch s2;
        for (Kez_HashEntry *h2 = Kez_FirstHashEntry(&tagPtr->nodeTable, &s2); h2 != nullptr;
             h2 = Kez_NextHashEntry(&s2)) {
            // A tag that still lists a node outside the walk has kept a deleted one.
            ASSERT_TRUE(seen.count(static_cast<Kez_TreeNode *>(Kez_GetHashValue(h2))));
        }
    }
}

TEST(TreeStressTest, CallbacksChangingEverything)
{
    Tcl_FindExecutable(nullptr);
    for (uint64_t seed : {1ULL, 7ULL, 99ULL, 2024ULL, 31337ULL, 4242ULL}) {
        Stress stress;
        stress.seed = seed;
        current = &stress;
        stress.interp = Tcl_CreateInterp();
        ASSERT_EQ(Kez_TclInit(stress.interp), TCL_OK) << Tcl_GetStringResult(stress.interp);
        // Handler errors become background errors: keep them quiet.
        ASSERT_EQ(Tcl_Eval(stress.interp, "proc bgerror args {}"), TCL_OK);
        stress.tokens.assign(3, nullptr);
        stress.Open(0);
        for (int i = 0; i < 3000; i++) {
            stress.Step(false);
            // Idle callbacks are run only every seventh step, so they pile up and may concern
            // nodes that are gone by then.
            if (i % 7 == 0) {
                while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
                }
            }
            for (Kez_Tree t : stress.tokens) {
                if (t != nullptr) {
                    CheckTree(t);
                    // A failed ASSERT in CheckTree leaves only that function, so the failure has
                    // to be picked up here to stop the run.
                    if (HasFatalFailure()) {
                        FAIL() << "seed " << seed << " step " << i;
                    }
                }
            }
        }
        for (size_t slot = 0; slot < stress.tokens.size(); slot++) {
            // About half of the live tokens are closed by hand, and the others are left open for
            // the interpreter's deletion to deal with.
            if (stress.tokens[slot] != nullptr && stress.Rand(2)) {
                stress.Close(slot);
            }
        }
        // The workout reached into callbacks and grew real trees.
        EXPECT_GT(stress.nested, 300) << seed;
        EXPECT_GT(stress.mostNodes, 20) << seed;
        // The rest go with the interpreter.
        Tcl_DeleteInterp(stress.interp);
        // Idle callbacks still waiting run while stress exists, since current points to it.
        while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
        }
    }
}

} // namespace
