// Tests of the tree object's nodes through the C interface: ids, positions,
// deletes and their events, moves, sorts, child tables, navigation, paths
// and the walks, including callbacks that change the tree under a running
// operation and chains too deep for recursion.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezTree.h"

namespace {

// Checks the tree library's node operations one by one against exact results. Each test gets a
// fresh interpreter and an empty tree from SetUp, builds a small tree with Add, and compares the
// outcome through Children, Preorder or a log written by a callback. Callbacks get their state
// through client data, except the sort comparison, which uses globals. Ids are given out in
// creation order from 1, with 0 for the root, and several tests rely on that to name nodes in
// expected logs. A test that closes the fixture's token must replace tree or set it to null,
// because TearDown closes whatever is there.
class TreeTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        tree = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
        ASSERT_NE(tree, nullptr);
        root = Kez_Tree_RootNode(tree);
    }
    void TearDown() override
    {
        // Null means that the test has already seen the last token closed, and closing it again
        // would use a dead token.
        if (tree != nullptr) {
            Kez_Tree_Close(tree);
        }
        Tcl_DeleteInterp(interp);
    }

    Kez_TreeNode *Add(Kez_TreeNode *parent, const char *label, long position = -1)
    {
        return Kez_Tree_CreateNode(tree, parent, label, position);
    }

    // Labels of the children of NODE, blank-separated.
    static std::string Children(Kez_TreeNode *node)
    {
        // The children must have labels, since a null label cannot be turned into a std::string.
        std::string s;
        for (Kez_TreeNode *c = Kez_Tree_FirstChild(node); c != nullptr; c = Kez_Tree_NextSibling(c)) {
            s += (s.empty() ? "" : " ") + std::string(Kez_Tree_NodeLabel(c));
        }
        return s;
    }

    // Labels of the subtree of NODE in preorder.
    static std::string Preorder(Kez_TreeNode *node)
    {
        std::string s;
        // Passing node as the bound ends the walk at the end of its subtree. An empty root label
        // adds neither text nor a leading blank, so a root with children c and a gives "c a".
        for (Kez_TreeNode *n = node; n != nullptr; n = Kez_Tree_NextNode(node, n)) {
            s += (s.empty() ? "" : " ") + std::string(Kez_Tree_NodeLabel(n));
        }
        return s;
    }

    Tcl_Interp *interp = nullptr;
    Kez_Tree tree = nullptr;
    Kez_TreeNode *root = nullptr;
};

// Records the events a handler hears as "type:id".
struct EventLog {
    std::vector<std::string> events;
    static int Proc(ClientData clientData, Kez_TreeNotifyEvent *eventPtr)
    {
        auto *log = static_cast<EventLog *>(clientData);
        // The id is stored as text, so the log stays readable after the node is gone: "2:3" is an
        // event of type 2 for node 3.
        log->events.push_back(std::to_string(eventPtr->type) + ":" + std::to_string(eventPtr->inode));
        return TCL_OK;
    }
};

TEST_F(TreeTest, NewTreeAndIds)
{
    EXPECT_EQ(Kez_Tree_NodeId(root), 0);
    EXPECT_STREQ(Kez_Tree_NodeLabel(root), "");
    EXPECT_EQ(Kez_Tree_NodeDepth(root), 0);
    EXPECT_EQ(Kez_Tree_Size(root), 1);
    EXPECT_EQ(Kez_Tree_Depth(tree), 0);

    Kez_TreeNode *nodes[6];
    for (int i = 1; i <= 5; i++) {
        nodes[i] = Add(root, "n");
        EXPECT_EQ(Kez_Tree_NodeId(nodes[i]), i);
    }
    Kez_Tree_DeleteNode(tree, nodes[5]);
    // The id of a deleted node is not given out again: 5 has just been freed, yet the next node
    // gets 6.
    EXPECT_EQ(Kez_Tree_NodeId(Add(root, "n")), 6);
    // A chosen id is accepted while it is free and refused the second time. The automatic ids then
    // step over it, so the next node gets 8.
    EXPECT_NE(Kez_Tree_CreateNodeWithId(tree, root, "x", 7, -1), nullptr);
    EXPECT_EQ(Kez_Tree_CreateNodeWithId(tree, root, "y", 7, -1), nullptr);
    EXPECT_EQ(Kez_Tree_NodeId(Add(root, "n")), 8);
    EXPECT_STREQ(Kez_Tree_NodeIdAscii(nodes[3]), "3");
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, 7)->depth, 1);
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, 5), nullptr);

    // A node created without a label has none until relabelled.
    Kez_TreeNode *bare = Kez_Tree_CreateNode(tree, root, nullptr, -1);
    EXPECT_EQ(Kez_Tree_NodeLabel(bare), nullptr);
    Kez_Tree_RelabelNode(tree, bare, "node9");
    EXPECT_STREQ(Kez_Tree_NodeLabel(bare), "node9");
}

// Ids far beyond those handed out, and ids the dense part of the index
// later grows over, are found, skipped and freed like any other.
TEST_F(TreeTest, IdsNearAndFar)
{
    const long far = 1000000000000000L;
    Kez_TreeNode *n5000 = Kez_Tree_CreateNodeWithId(tree, root, "a", 5000, -1);
    Kez_TreeNode *nFar = Kez_Tree_CreateNodeWithId(tree, root, "b", far, -1);
    ASSERT_NE(n5000, nullptr);
    ASSERT_NE(nFar, nullptr);
    EXPECT_EQ(Kez_Tree_CreateNodeWithId(tree, root, "c", 5000, -1), nullptr);
    EXPECT_EQ(Kez_Tree_CreateNodeWithId(tree, root, "c", far, -1), nullptr);
    // Negative and extreme ids must simply not be found; they must not be used as positions in the
    // dense part of the index.
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, -1), nullptr);
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, LONG_MAX), nullptr);
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, LONG_MIN), nullptr);
    // Ids handed out in order pass 5000 and skip it.
    std::vector<Kez_TreeNode *> made;
    for (int i = 0; i < 6000; i++) {
        made.push_back(Add(root, "n"));
    }
    // Ids start at 1, so made[4998] has 4999. As 5000 is taken, made[4999] gets 5001.
    EXPECT_EQ(Kez_Tree_NodeId(made[4998]), 4999);
    EXPECT_EQ(Kez_Tree_NodeId(made[4999]), 5001);
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, 5000), n5000);
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, far), nFar);
    EXPECT_EQ(Kez_Tree_CreateNodeWithId(tree, root, "c", 5000, -1), nullptr);
    Kez_Tree_DeleteNode(tree, n5000);
    Kez_Tree_DeleteNode(tree, nFar);
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, 5000), nullptr);
    EXPECT_EQ(Kez_Tree_GetNodeFromIndex(tree, far), nullptr);
    EXPECT_NE(Kez_Tree_CreateNodeWithId(tree, root, "c", far, -1), nullptr);
    // The 6000 nodes of the loop, the root and the node just made under the freed far id.
    EXPECT_EQ(Kez_Tree_Size(root), 6002);
}

TEST_F(TreeTest, InsertPositions)
{
    // Position -1 and positions past the end append, other negative ones insert in front, and the
    // rest count from 0.
    const struct {
        long position;
        const char *children;
    } cases[] = {
        {-1, "a b c X"}, {0, "X a b c"}, {-5, "X a b c"}, {1, "a X b c"},
        {2, "a b X c"}, {3, "a b c X"}, {99, "a b c X"},
    };
    for (const auto &c : cases) {
        Kez_TreeNode *parent = Add(root, "p");
        Add(parent, "a");
        Add(parent, "b");
        Add(parent, "c");
        Add(parent, "X", c.position);
        EXPECT_EQ(Children(parent), c.children) << "position " << c.position;
        // Each label is one character followed by a blank, so half the offset is the position: in
        // "a X b c" the X is at offset 2, position 1.
        EXPECT_EQ(Kez_Tree_NodePosition(Kez_Tree_FindChild(parent, "X")),
                  static_cast<long>(std::string(c.children).find('X') / 2));
    }
}

TEST_F(TreeTest, DeleteSendsEventsDeepestFirst)
{
    EventLog log;
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_ALL, EventLog::Proc, &log);
    Kez_TreeNode *a = Add(root, "a");      // 1
    Kez_TreeNode *b = Add(a, "b");         // 2
    Add(b, "c");                           // 3
    Add(a, "d");                           // 4
    // Drops the create events, leaving only what the delete sends.
    log.events.clear();
    EXPECT_EQ(Kez_Tree_DeleteNode(tree, a), 0);
    // Children go before their parent and siblings from first to last: c (3), b (2), d (4), then a
    // (1).
    EXPECT_EQ(log.events, (std::vector<std::string>{"2:3", "2:2", "2:4", "2:1"}));
    EXPECT_EQ(Kez_Tree_Size(root), 1);
    // The handler was made without KEZ_TREE_NOTIFY_WHENIDLE, so its events came during the call
    // and nothing is left waiting.
    EXPECT_EQ(Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT), 0);

    // Deleting the root deletes its children only.
    Add(root, "x");
    Add(root, "y");
    Kez_Tree_DeleteNode(tree, root);
    EXPECT_EQ(Kez_Tree_Size(root), 1);
}

TEST_F(TreeTest, MoveRefusalsLeaveTheTree)
{
    Kez_TreeNode *a = Add(root, "a");
    Kez_TreeNode *b = Add(a, "b");
    Kez_TreeNode *c = Add(root, "c");
    const std::string before = Preorder(root);
    // In order: a node under itself, under its own descendant, the root moved, a before-node that
    // is not a child of the new parent, and a node placed before itself.
    const struct {
        Kez_TreeNode *node, *parent, *before;
    } refusals[] = {
        {a, a, nullptr}, {a, b, nullptr}, {root, c, nullptr}, {a, c, b}, {a, root, a},
    };
    for (const auto &r : refusals) {
        EXPECT_EQ(Kez_Tree_MoveNode(tree, r.node, r.parent, r.before), 1);
        EXPECT_EQ(Preorder(root), before);
    }
    EXPECT_EQ(Kez_Tree_MoveNode(tree, a, c, nullptr), 0);
    EXPECT_EQ(Preorder(root), "c a b");
    // The depths below the moved node follow it: b was at 2 and is at 3 now that a hangs under c.
    EXPECT_EQ(Kez_Tree_NodeDepth(b), 3);
    EXPECT_EQ(Kez_Tree_MoveNode(tree, a, root, c), 0);
    EXPECT_EQ(Preorder(root), "a b c");
    EXPECT_EQ(Kez_Tree_NodeDepth(b), 2);
}

TEST_F(TreeTest, ChildTableComesAndGoes)
{
    std::vector<Kez_TreeNode *> kids;
    for (int i = 0; i < 25; i++) {
        // Twelve labels for 25 children: k0 is used by children 0, 12 and 24, and the others by
        // two children each.
        const std::string label = "k" + std::to_string(i % 12);
        kids.push_back(Add(root, label.c_str()));
        // The table is built when the eleventh child arrives (i is 10) and stays while more are
        // added.
        EXPECT_EQ(root->nodeTable != nullptr, i >= 10) << i;
        Kez_TreeNode *found = Kez_Tree_FindChild(root, label.c_str());
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(Kez_Tree_NodeLabel(found), label.c_str());
    }
    for (int i = 0; i < 25; i++) {
        Kez_TreeNode *found = Kez_Tree_FindChild(root, Kez_Tree_NodeLabel(kids[i]));
        // With a table, which of several equal labels is found is left open, so each child with
        // that label is accepted.
        EXPECT_TRUE(found == kids[i % 12] || found == kids[i % 12 + 12] ||
                    (i % 12 == 0 && found == kids[24]));
    }
    EXPECT_EQ(Kez_Tree_FindChild(root, "nope"), nullptr);
    for (int i = 24; i >= 19; i--) {
        // The table outlives its building limit on the way down: with i at 19 there are still 20
        // children and a table, and the delete that leaves 19 removes it.
        EXPECT_NE(root->nodeTable, nullptr) << i;
        Kez_Tree_DeleteNode(tree, kids[i]);
    }
    EXPECT_EQ(root->nodeTable, nullptr);
    // Without a table the first of several equal labels is found.
    EXPECT_EQ(Kez_Tree_FindChild(root, "k3"), kids[3]);
    // There are 19 children and no table now, so this covers a relabel that has no bucket to
    // update.
    Kez_Tree_RelabelNode(tree, kids[11], "renamed");
    EXPECT_EQ(Kez_Tree_FindChild(root, "renamed"), kids[11]);
    // Relabelling while the table exists keeps the buckets right.
    for (int i = 0; i < 5; i++) {
        // Going from 19 to 24 children brings the table back, this time with the renamed child in
        // it.
        Add(root, "more");
    }
    ASSERT_NE(root->nodeTable, nullptr);
    Kez_Tree_RelabelNode(tree, kids[11], "again");
    EXPECT_EQ(Kez_Tree_FindChild(root, "again"), kids[11]);
    // An entry left in its old bucket would show up here.
    EXPECT_EQ(Kez_Tree_FindChild(root, "renamed"), nullptr);
}

TEST_F(TreeTest, NavigationStaysInSubtree)
{
    Kez_TreeNode *a = Add(root, "a");
    Kez_TreeNode *b = Add(a, "b");
    Kez_TreeNode *c = Add(a, "c");
    Kez_TreeNode *d = Add(root, "d");
    // c is the last node below a, so the bounded walk ends; with a null bound the walk climbs out
    // of a and reaches d.
    EXPECT_EQ(Kez_Tree_NextNode(a, c), nullptr);
    EXPECT_EQ(Kez_Tree_NextNode(nullptr, c), d);
    EXPECT_EQ(Kez_Tree_PrevNode(a, a), nullptr);
    // The node before d is the last one in the subtree of a, not a itself.
    EXPECT_EQ(Kez_Tree_PrevNode(nullptr, d), c);
    EXPECT_EQ(Kez_Tree_PrevNode(nullptr, b), a);
    EXPECT_EQ(Kez_Tree_IsAncestor(root, c), 1);
    EXPECT_EQ(Kez_Tree_IsAncestor(c, c), 0);
    EXPECT_EQ(Kez_Tree_IsAncestor(a, nullptr), 0);
    // The order is that of a preorder walk: an ancestor comes before its descendants, and a node
    // is not before itself.
    const struct {
        Kez_TreeNode *n1, *n2;
        int before;
    } order[] = {{root, b, 1}, {b, root, 0}, {a, b, 1}, {b, a, 0}, {b, c, 1}, {c, b, 0},
                 {c, d, 1}, {d, b, 0}, {b, b, 0}};
    for (const auto &o : order) {
        EXPECT_EQ(Kez_Tree_IsBefore(o.n1, o.n2), o.before);
    }
}

TEST_F(TreeTest, Paths)
{
    Kez_TreeNode *a = Add(root, "a b");
    Kez_TreeNode *b = Add(a, "{x");
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The path is a Tcl list, so the blank calls for braces and the unbalanced brace for a
    // backslash. With a separator, as below, the labels are joined unquoted.
    EXPECT_STREQ(Kez_Tree_NodePath(b, &ds), "{a b} \\{x");
    Tcl_DStringSetLength(&ds, 0);
    EXPECT_STREQ(Kez_Tree_NodeRelativePath(a, b, "/", 0, &ds), "{x");
    Tcl_DStringSetLength(&ds, 0);
    // The root's label is empty, so including it shows only as the leading separator.
    EXPECT_STREQ(Kez_Tree_NodeRelativePath(nullptr, b, "/", KEZ_TREE_INCLUDE_ROOT, &ds), "/a b/{x");
    Tcl_DStringSetLength(&ds, 0);
    EXPECT_STREQ(Kez_Tree_NodeRelativePath(a, a, nullptr, 0, &ds), "");
    EXPECT_STREQ(Kez_Tree_NodeRelativePath(a, a, nullptr, KEZ_TREE_INCLUDE_ROOT, &ds), "{a b}");
    Tcl_DStringFree(&ds);

    // Paths deeper than the fixed label array.
    Kez_TreeNode *n = root;
    for (int i = 0; i < 100; i++) {
        n = Add(n, "p");
    }
    Tcl_DStringInit(&ds);
    Kez_Tree_NodeRelativePath(nullptr, n, "", 0, &ds);
    // The empty separator joins the labels directly, and the root is left out: 100 nodes labelled
    // "p" give 100 letters.
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), std::string(200, 'p').substr(0, 100));
    Tcl_DStringFree(&ds);
}

// Visits recorded as "label/order", with a code returned for some labels.
struct Walk {
    std::string log;
    std::string stopAt;
    int code = TCL_CONTINUE;
    static int Proc(Kez_TreeNode *node, ClientData clientData, int order)
    {
        auto *w = static_cast<Walk *>(clientData);
        // The visit is logged before the code is returned, so the node that stops the walk is in
        // the log.
        w->log += std::string(w->log.empty() ? "" : " ") + node->label + "/" + std::to_string(order);
        return (w->stopAt == node->label) ? w->code : TCL_OK;
    }
};

TEST_F(TreeTest, WalkOrdersAndCodes)
{
    // An empty stopAt means no stop. The root's own empty label would match it, hence the new
    // label.
    Kez_Tree_RelabelNode(tree, root, "r");
    Kez_TreeNode *a = Add(root, "a");
    Add(a, "b");
    Add(a, "c");
    Add(root, "d");
    const struct {
        int order;
        // TCL_CONTINUE acts by order. From b in postorder it skips the sibling c and the parent a,
        // and the walk resumes at d. From a in preorder it skips the children of a. In a
        // breadth-first walk it ends the whole walk, still with result 0. Other nonzero codes end
        // the walk and are its result.
        const char *stopAt;
        int code;
        int result;
        const char *log;
    } cases[] = {
        {0, "", 0, 0, "b/2 c/2 a/2 d/2 r/2"},
        {0, "b", TCL_CONTINUE, 0, "b/2 d/2 r/2"},
        {0, "b", TCL_ERROR, TCL_ERROR, "b/2"},
        {KEZ_TREE_PREORDER, "", 0, 0, "r/1 a/1 b/1 c/1 d/1"},
        {KEZ_TREE_PREORDER, "a", TCL_CONTINUE, 0, "r/1 a/1 d/1"},
        {KEZ_TREE_PREORDER | KEZ_TREE_POSTORDER, "", 0, 0, "r/1 a/1 b/1 b/2 c/1 c/2 a/2 d/1 d/2 r/2"},
        {KEZ_TREE_INORDER, "", 0, 0, "b/4 a/4 c/4 r/4 d/4"},
        {KEZ_TREE_POSTORDER, "c", TCL_BREAK, TCL_BREAK, "b/2 c/2"},
        {KEZ_TREE_BREADTHFIRST, "", 0, 0, "r/8 a/8 d/8 b/8 c/8"},
        {KEZ_TREE_BREADTHFIRST, "a", TCL_CONTINUE, 0, "r/8 a/8"},
        {KEZ_TREE_BREADTHFIRST, "d", TCL_ERROR, TCL_ERROR, "r/8 a/8 d/8"},
    };
    for (const auto &c : cases) {
        Walk w;
        w.stopAt = c.stopAt;
        w.code = c.code;
        int result;
        if (c.order == 0) {
            result = Kez_Tree_Apply(root, Walk::Proc, &w);
        } else if (c.order == KEZ_TREE_BREADTHFIRST) {
            result = Kez_Tree_ApplyBFS(root, Walk::Proc, &w);
        } else {
            result = Kez_Tree_ApplyDFS(root, Walk::Proc, &w, c.order);
        }
        EXPECT_EQ(result, c.result) << c.log;
        EXPECT_EQ(w.log, c.log);
    }
}

TEST_F(TreeTest, DeepChainNeedsNoRecursion)
{
    // Deep enough that a walk, move or delete using one stack frame per level would be likely to
    // run out of stack.
    constexpr int kDepth = 300000;
    Kez_TreeNode *top = Add(root, "top");
    Kez_TreeNode *n = top;
    for (int i = 0; i < kDepth; i++) {
        n = Add(n, "link");
    }
    // The node top is at depth 1 and each link adds one. The size below has the same value because
    // it counts top itself.
    EXPECT_EQ(Kez_Tree_Depth(tree), kDepth + 1);
    EXPECT_EQ(Kez_Tree_Size(top), kDepth + 1);
    Walk w;
    w.stopAt = "none";
    long count = 0;
    auto counter = [](Kez_TreeNode *, ClientData cd, int) {
        (*static_cast<long *>(cd))++;
        return TCL_OK;
    };
    EXPECT_EQ(Kez_Tree_Apply(top, counter, &count), TCL_OK);
    EXPECT_EQ(Kez_Tree_ApplyDFS(top, counter, &count, KEZ_TREE_PREORDER | KEZ_TREE_INORDER), TCL_OK);
    // Kez_Tree_Apply calls once for each of the 300001 nodes and the two-order walk twice, which
    // makes 900003.
    EXPECT_EQ(count, 3L * (kDepth + 1));
    Kez_TreeNode *mid = Kez_Tree_GetNodeFromIndex(tree, kDepth / 2);
    EXPECT_EQ(Kez_Tree_MoveNode(tree, mid, root, nullptr), 0);
    // In this chain a node's id equals its depth, so id 150010 lies ten links below mid. With mid
    // moved to depth 1 it is at 11.
    EXPECT_EQ(Kez_Tree_NodeDepth(Kez_Tree_GetNodeFromIndex(tree, kDepth / 2 + 10)), 11);
    Kez_Tree_DeleteNode(tree, top);
    // The move took mid out of the subtree of top, so the lower half of the chain needs its own
    // delete.
    Kez_Tree_DeleteNode(tree, mid);
    EXPECT_EQ(Kez_Tree_Size(root), 1);
}

// Compare procedure of labels; deletes a node chosen by the test the first
// time it runs.
Kez_Tree sortTree;
Kez_TreeNode *sortVictim;
int CompareLabels(Kez_TreeNode **n1, Kez_TreeNode **n2)
{
    if (sortVictim != nullptr) {
        Kez_TreeNode *victim = sortVictim;
        // Cleared before the delete, so that later comparisons do not delete the node a second
        // time.
        sortVictim = nullptr;
        Kez_Tree_DeleteNode(sortTree, victim);
    }
    // The victim may be one of the two nodes compared here, so the sort must keep its label
    // readable until the comparison returns.
    return strcmp((*n1)->label, (*n2)->label);
}

TEST_F(TreeTest, SortSurvivesDeletesInCompare)
{
    EventLog log;
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_SORT, EventLog::Proc, &log);
    const char *labels[] = {"m", "c", "x", "a", "q", "b", "z", "e", "d", "f", "y", "g", "h"};
    std::vector<Kez_TreeNode *> nodes;
    for (const char *label : labels) {
        nodes.push_back(Add(root, label));
    }
    sortTree = tree;
    sortVictim = nullptr;
    EXPECT_EQ(Kez_Tree_SortNode(tree, root, CompareLabels), 0);
    EXPECT_EQ(Children(root), "a b c d e f g h m q x y z");
    // One event for the sorted parent, of type 8 and for the root's id 0, and none for the
    // children.
    EXPECT_EQ(log.events, std::vector<std::string>{"8:0"});
    sortVictim = nodes[2];  // "x"
    // Negating the result sorts downwards. The first comparison deletes x, which must then be
    // missing from the result while the other twelve are in order.
    EXPECT_EQ(Kez_Tree_SortNode(tree, root, [](Kez_TreeNode **a, Kez_TreeNode **b) {
                  return -CompareLabels(a, b);
              }), 0);
    EXPECT_EQ(Children(root), "z y q m h g f e d c b a");
    EXPECT_EQ(Kez_Tree_SortNode(tree, nodes[0], CompareLabels), 0);  // No children: no event.
    EXPECT_EQ(log.events.size(), 2u);
}

// A handler that deletes a chosen node (or closes the token) on an event.
struct Saboteur {
    Kez_Tree tree;
    int type;
    Kez_TreeNode *victim = nullptr;
    bool closeTree = false;
    int calls = 0;
    static int Proc(ClientData clientData, Kez_TreeNotifyEvent *eventPtr)
    {
        auto *s = static_cast<Saboteur *>(clientData);
        if (eventPtr->type != s->type) {
            return TCL_OK;
        }
        s->calls++;
        if (s->closeTree) {
            // The flag is cleared before the close, and the victim likewise before its delete, so
            // an event sent by that very call does not repeat it.
            s->closeTree = false;
            Kez_Tree_Close(s->tree);
        } else if (s->victim != nullptr) {
            Kez_TreeNode *victim = s->victim;
            s->victim = nullptr;
            Kez_Tree_DeleteNode(s->tree, victim);
        }
        return TCL_OK;
    }
};

TEST_F(TreeTest, HandlersDeletingNodesDuringDelete)
{
    // The delete event of a grandchild deletes the grandparent's parent,
    // a sibling subtree, and the node being deleted itself.
    Kez_TreeNode *p = Add(root, "p");
    Kez_TreeNode *a = Add(p, "a");
    Kez_TreeNode *b = Add(a, "b");
    Kez_TreeNode *c = Add(b, "c");
    Kez_TreeNode *s = Add(p, "s");
    Add(s, "s1");
    Kez_TreeNode *keep = Add(root, "keep");
    (void)c;
    struct Multi {
        Kez_Tree tree;
        std::vector<Kez_TreeNode *> victims;
        static int Proc(ClientData cd, Kez_TreeNotifyEvent *e)
        {
            auto *m = static_cast<Multi *>(cd);
            // Ids follow creation: p 1, a 2, b 3, c 4, s 5, s1 6, keep 7. The handler thus acts on
            // the delete event of c, the deepest node below a, while a and b are still being
            // deleted.
            if (e->type == KEZ_TREE_NOTIFY_DELETE && e->inode == 4) {
                std::vector<Kez_TreeNode *> v;
                // The list is emptied first, so each victim is passed to the delete once, even if
                // the handler is entered again.
                v.swap(m->victims);
                for (Kez_TreeNode *n : v) {
                    Kez_Tree_DeleteNode(m->tree, n);
                }
            }
            return TCL_OK;
        }
    } multi{tree, {p, s, a, b}};
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_DELETE, Multi::Proc, &multi);
    EventLog log;
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_DELETE, EventLog::Proc, &log);
    Kez_Tree_DeleteNode(tree, a);
    EXPECT_EQ(Kez_Tree_Size(root), 2);
    EXPECT_EQ(Kez_Tree_FirstChild(root), keep);
    // The tree's own counter must agree with the walk; a node removed twice would make it too low.
    EXPECT_EQ(root->corePtr->numNodes, 2);
    // Every node was deleted once, each with one event.
    std::vector<std::string> sorted = log.events;
    // Nested deletes change the order of the events, so only their content is compared. A missing
    // or doubled event still shows after sorting.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"2:1", "2:2", "2:3", "2:4", "2:5", "2:6"}));

    // Children added by a handler to a node being deleted are deleted too.
    Kez_TreeNode *q = Add(root, "q");
    struct Grower {
        Kez_Tree tree;
        int made = 0;
        static int Proc(ClientData cd, Kez_TreeNotifyEvent *e)
        {
            auto *g = static_cast<Grower *>(cd);
            // The late nodes send delete events too and would get children in turn, so the limit
            // of three is what lets the delete come to an end.
            if (e->type == KEZ_TREE_NOTIFY_DELETE && g->made < 3 && e->node != nullptr) {
                g->made++;
                Kez_Tree_CreateNode(g->tree, e->node, "late", -1);
            }
            return TCL_OK;
        }
    } grower{tree};
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_DELETE, Grower::Proc, &grower);
    Kez_Tree_DeleteNode(tree, q);
    EXPECT_EQ(Kez_Tree_Size(root), 2);
    EXPECT_EQ(root->corePtr->numNodes, 2);
}

TEST_F(TreeTest, CreateHandlerThatDeletesOrClosesGivesNull)
{
    Saboteur sab{tree, KEZ_TREE_NOTIFY_CREATE};
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_CREATE, Saboteur::Proc, &sab);
    Kez_TreeNode *a = Add(root, "a");
    ASSERT_NE(a, nullptr);
    sab.victim = a;
    // The handler runs inside the creation of b and deletes a different node, so the new node is
    // still returned.
    EXPECT_NE(Add(root, "b"), nullptr);     // Deletes a, keeps b.
    EXPECT_EQ(Children(root), "b");

    // A second token keeps the tree; the first closes itself in a handler.
    Kez_Tree other = Kez_Tree_Open(interp, Kez_Tree_Name(tree), 0);
    ASSERT_NE(other, nullptr);
    sab.closeTree = true;
    // The node is made through other while the handler closes tree. As other still holds the tree,
    // the new node lives on and is returned.
    EXPECT_NE(Kez_Tree_CreateNode(other, Kez_Tree_RootNode(other), "c", -1), nullptr);
    // The fixture's token is closed, so TearDown has to be given the remaining one.
    tree = other;
    EXPECT_EQ(Children(Kez_Tree_RootNode(other)), "b c");

    // The last token closes itself: the tree is gone, the node with it.
    Saboteur last{other, KEZ_TREE_NOTIFY_CREATE};
    last.closeTree = true;
    Kez_Tree_CreateEventHandler(other, KEZ_TREE_NOTIFY_CREATE, Saboteur::Proc, &last);
    // The handler closes the only token left while the create is still running, so there is no
    // node to return.
    EXPECT_EQ(Kez_Tree_CreateNode(other, Kez_Tree_RootNode(other), "d", -1), nullptr);
    tree = nullptr;
}

TEST_F(TreeTest, WalksSurviveDeletesInTheProcedure)
{
    Kez_TreeNode *a = Add(root, "a");
    Kez_TreeNode *b = Add(a, "b");
    Kez_TreeNode *c = Add(a, "c");
    Kez_TreeNode *d = Add(a, "d");
    Add(root, "e");
    (void)b;
    (void)d;
    struct Deleter {
        Kez_Tree tree;
        Kez_TreeNode *when, *victim;
        std::string log;
        static int Proc(Kez_TreeNode *node, ClientData cd, int)
        {
            auto *x = static_cast<Deleter *>(cd);
            // The label is read before the delete, because the victim may be an ancestor of this
            // node and take it along.
            x->log += node->label;
            if (node == x->when && x->victim != nullptr) {
                Kez_TreeNode *v = x->victim;
                x->victim = nullptr;
                Kez_Tree_DeleteNode(x->tree, v);
            }
            return TCL_OK;
        }
    };
    // Visiting b deletes its remembered next sibling c.
    Deleter d1{tree, b, c, ""};
    EXPECT_EQ(Kez_Tree_Apply(root, Deleter::Proc, &d1), TCL_OK);
    // The walk goes from b straight to d, then to a and e. The root comes last and adds nothing,
    // its label being empty.
    EXPECT_EQ(d1.log, "bdae");
    // Visiting d deletes the parent being walked: it is not visited.
    Deleter d2{tree, Kez_Tree_FindChild(a, "d"), a, ""};
    EXPECT_EQ(Kez_Tree_ApplyDFS(root, Deleter::Proc, &d2, KEZ_TREE_POSTORDER), TCL_OK);
    // The delete of a takes d, the node being visited, with it. The walk must go on to e without
    // returning to a.
    EXPECT_EQ(d2.log, "bde");
    // The inorder visit of a deletes its remembered second child.
    Kez_TreeNode *a2 = Add(root, "a2");
    Add(a2, "x");
    Kez_TreeNode *y = Add(a2, "y");
    Add(a2, "z");
    struct InorderDeleter {
        Kez_Tree tree;
        Kez_TreeNode *when, *victim;
        std::string log;
        static int Proc(Kez_TreeNode *node, ClientData cd, int order)
        {
            auto *x = static_cast<InorderDeleter *>(cd);
            x->log += node->label;
            // The inorder visit of a2 comes after its first child x, when the walk already has the
            // next child in mind.
            if (order == KEZ_TREE_INORDER && node == x->when) {
                Kez_Tree_DeleteNode(x->tree, x->victim);
            }
            return TCL_OK;
        }
    } d4{tree, a2, y, ""};
    EXPECT_EQ(Kez_Tree_ApplyDFS(a2, InorderDeleter::Proc, &d4, KEZ_TREE_INORDER), TCL_OK);
    // The visits are x, a2 and z; y was deleted before its turn.
    EXPECT_EQ(d4.log, "xa2z");
    Kez_TreeNode *f = Add(root, "f");
    Add(f, "g");
    Deleter d3{tree, Kez_Tree_FindChild(root, "e"), f, ""};
    EXPECT_EQ(Kez_Tree_ApplyBFS(root, Deleter::Proc, &d3), TCL_OK);
    // The visit of e deletes f, its later sibling, before the walk gets there, so neither f nor
    // its child g is logged. The nodes left are a2 and its children x and z.
    EXPECT_EQ(d3.log, "ea2xz");
}

} // namespace
