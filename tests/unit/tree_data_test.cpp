// Tests of the tree's values, keys, client tokens, traces, event handlers,
// tags, node specifiers and the dump/restore text through the C interface,
// as the tree view and the tree command use it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "kez.h"
#include "kezTree.h"
#include "kezTreeCmd.h"
#include "../../src/tree/kezTreeInt.h"

namespace {

// Each test runs on a fresh interpreter and a fresh tree, so ids count up from 1 below a root with
// id 0, and the automatic name is "::tree0". Several tests rely on both. The helpers take an
// optional client token; leaving it null means the fixture's own token.
class TreeDataTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves this method early. GoogleTest then skips the test body but still
    // calls TearDown, which therefore has to cope with a tree that was never opened.
    void SetUp() override
    {
        // Tcl wants this call before the first interpreter is made, since it sets up the library
        // itself.
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        tree = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
        ASSERT_NE(tree, nullptr);
        root = Kez_Tree_RootNode(tree);
    }
    void TearDown() override
    {
        // Null when SetUp stopped before the tree was opened; the interpreter exists by then and
        // still has to be deleted.
        if (tree != nullptr) {
            Kez_Tree_Close(tree);
        }
        // The token goes first and the interpreter after it. The opposite order, where deleting
        // the interpreter closes the tokens, has its own test at the end.
        Tcl_DeleteInterp(interp);
    }

    // Position -1 puts the node after its siblings, so child order follows the order of the calls,
    // and ids are handed out in that order as well.
    Kez_TreeNode *Add(Kez_TreeNode *parent, const char *label)
    {
        return Kez_Tree_CreateNode(tree, parent, label, -1);
    }
    // Returns the Tcl status and leaves any message in the interpreter, where Result() picks it
    // up. Each call makes a new object, so two writes of the same text do not share one.
    int Set(Kez_TreeNode *node, const char *key, const char *value, Kez_Tree client = nullptr)
    {
        return Kez_Tree_SetValue(interp, client ? client : tree, node, key, Tcl_NewStringObj(value, -1));
    }
    // Folds a failure into the returned text as "ERROR: " plus the message, so one comparison
    // checks either the value or the exact error.
    std::string Get(Kez_TreeNode *node, const char *key, Kez_Tree client = nullptr)
    {
        Tcl_Obj *objPtr;
        if (Kez_Tree_GetValue(interp, client ? client : tree, node, key, &objPtr) != TCL_OK) {
            return "ERROR: " + std::string(Tcl_GetStringResult(interp));
        }
        return Tcl_GetString(objPtr);
    }
    // Joins the keys with single spaces in the order the cursor walks them. Keys that the given
    // client may not see are left out by the walk, which the private value test relies on.
    std::string Keys(Kez_TreeNode *node, Kez_Tree client = nullptr)
    {
        Kez_TreeKeyCursor cursor;
        std::string s;
        client = client ? client : tree;
        for (Kez_TreeKey k = Kez_Tree_FirstKey(client, node, &cursor); k; k = Kez_Tree_NextKey(client, &cursor)) {
            s += (s.empty() ? "" : " ") + std::string(k);
        }
        return s;
    }
    // The status of the dump is dropped here, so a dump that fails would come back as shorter
    // text. A test that expects failure has to call Kez_Tree_Dump itself.
    std::string Dump(Kez_TreeNode *top = nullptr, Kez_Tree client = nullptr)
    {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        client = client ? client : tree;
        // The default top is taken from the client passed in, not from the fixture's root, because
        // that client may belong to another tree.
        Kez_Tree_Dump(client, top ? top : Kez_Tree_RootNode(client), &ds);
        std::string s = Tcl_DStringValue(&ds);
        Tcl_DStringFree(&ds);
        return s;
    }
    // Copies the text, because the next call that uses the interpreter may replace its result.
    std::string Result() { return Tcl_GetStringResult(interp); }

    Tcl_Interp *interp = nullptr;
    Kez_Tree tree = nullptr;
    // Belongs to the tree that SetUp opened. Once the token is attached elsewhere this pointer is
    // stale, and the root must be fetched from the token again.
    Kez_TreeNode *root = nullptr;
};

// A trace procedure that logs "key:flags" and may run an action.
struct TraceLog {
    std::vector<std::string> calls;
    // Runs after the call is logged, so the entry is there even if the action deletes the node,
    // the trace or the value.
    std::function<void(Kez_TreeNode *, Kez_TreeKey)> action;
    // The client data must point to a live TraceLog. Tests that pass null do so where no call may
    // arrive, because a call would dereference it and crash.
    static int Proc(ClientData cd, Tcl_Interp *, Kez_TreeNode *node, Kez_TreeKey key, unsigned int flags)
    {
        auto *log = static_cast<TraceLog *>(cd);
        char buf[32];
        // Flags are written in lower case hex, so flags 0x50 on key "k" log as "k:50".
        snprintf(buf, sizeof(buf), ":%x", flags);
        log->calls.push_back(std::string(key) + buf);
        if (log->action) {
            log->action(node, key);
        }
        return TCL_OK;
    }
};

// A key counts as an array element only if it ends in ")" and no space precedes the "(" that opens
// the element. The name and element are split at the last "(", so "a(b(c))" gives array "a(b" and
// element "c)".
TEST_F(TreeDataTest, ArrayKeyForms)
{
    Kez_TreeNode *n = Add(root, "n");
    const struct {
        const char *key;
        const char *arrayName;     // NULL: an ordinary key.
        const char *elem;
    } cases[] = {
        {"a(b)", "a", "b"}, {"a (b)", nullptr, nullptr}, {"a(b) ", nullptr, nullptr},
        {"x(y)z", nullptr, nullptr}, {"a(b(c))", "a(b", "c)"}, {"plain", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Set(n, c.key, "v"), TCL_OK) << c.key;
        if (c.arrayName != nullptr) {
            Tcl_Obj *objPtr;
            ASSERT_EQ(Kez_Tree_GetArrayValue(interp, tree, n, c.arrayName, c.elem, &objPtr), TCL_OK) << c.key;
            EXPECT_STREQ(Tcl_GetString(objPtr), "v");
            // The ByKey call takes its key literally, without splitting it. Only the array name is
            // stored as a key, so the full spelling must not be found.
            EXPECT_FALSE(Kez_Tree_ValueExistsByKey(tree, n, Kez_Tree_GetKey(tree, c.key)));
        } else {
            EXPECT_TRUE(Kez_Tree_ValueExistsByKey(tree, n, Kez_Tree_GetKey(tree, c.key))) << c.key;
        }
        EXPECT_EQ(Get(n, c.key), "v");
        EXPECT_TRUE(Kez_Tree_ValueExists(tree, n, c.key));
    }
    // Element unset: the array's text no longer lists it; missing is no error.
    ASSERT_EQ(Set(n, "a(c)", "w"), TCL_OK);
    // At this point the array "a" holds "b v c w". Removing b leaves "c w", while removing the
    // unknown zz changes nothing and still succeeds.
    EXPECT_EQ(Kez_Tree_UnsetValue(interp, tree, n, "a(b)"), TCL_OK);
    EXPECT_EQ(Kez_Tree_UnsetValue(interp, tree, n, "a(zz)"), TCL_OK);
    EXPECT_EQ(Get(n, "a"), "c w");
    // A missing element is reported with its full spelling and without the word "field", unlike
    // the message for a missing ordinary key.
    EXPECT_EQ(Get(n, "a(b)"), "ERROR: can't find \"a(b)\"");
    EXPECT_EQ(Kez_Tree_AppendValue(interp, tree, n, "a(c)", "x"), TCL_OK);
    // The object is appended as one list element, so "wx" followed by "y z" becomes "wx {y z}"
    // rather than three elements.
    EXPECT_EQ(Kez_Tree_ListAppendValue(interp, tree, n, "a(c)", Tcl_NewStringObj("y z", -1)), TCL_OK);
    EXPECT_EQ(Get(n, "a(c)"), "wx {y z}");
    Tcl_Obj *names = Tcl_NewObj();
    // The test holds its own reference while the object is filled and read; dropping it below
    // frees the object.
    Tcl_IncrRefCount(names);
    EXPECT_EQ(Kez_Tree_ArrayNames(interp, tree, n, "a", names), TCL_OK);
    EXPECT_STREQ(Tcl_GetString(names), "c");
    Tcl_DecrRefCount(names);
    // A value that is not a list of pairs is no array.
    ASSERT_EQ(Set(n, "bad", "{"), TCL_OK);
    // Writing an element needs the old text as a list of pairs, and "{" cannot be parsed as a
    // list. The existence check on the same value answers 0 instead of failing.
    EXPECT_EQ(Kez_Tree_SetArrayValue(interp, tree, n, "bad", "e", Tcl_NewIntObj(1)), TCL_ERROR);
    EXPECT_EQ(Kez_Tree_ArrayValueExists(tree, n, "bad", "e"), 0);
    EXPECT_EQ(Kez_Tree_ArrayValueExists(tree, n, "a", "c"), 1);
}

// Follows one value through create, overwrite, append and unset, checking the reference count of
// the stored object and the trace calls along the way.
TEST_F(TreeDataTest, ValueRules)
{
    Kez_TreeNode *n = Add(root, "n");
    TraceLog log;
    Kez_Tree_CreateTrace(tree, nullptr, nullptr, nullptr, KEZ_TREE_TRACE_ALL, TraceLog::Proc, &log);
    Kez_TreeKey k = Kez_Tree_GetKey(tree, "k");
    // Unsetting a key that has no value succeeds and has nothing to report, so no trace runs.
    EXPECT_EQ(Kez_Tree_UnsetValueByKey(interp, tree, n, k), TCL_OK);
    EXPECT_TRUE(log.calls.empty());
    Tcl_Obj *obj = Tcl_NewStringObj("v", -1);
    Tcl_IncrRefCount(obj);
    ASSERT_EQ(Kez_Tree_SetValueByKey(interp, tree, n, k, obj), TCL_OK);
    // One reference is the test's and one the node's.
    EXPECT_EQ(obj->refCount, 2);
    ASSERT_EQ(Kez_Tree_SetValueByKey(interp, tree, n, k, obj), TCL_OK);
    // Storing the object that is already there must leave the count at 2: a third reference would
    // leak it, and a lost one would free it under the test.
    EXPECT_EQ(obj->refCount, 2);
    // The write that creates the value logs 50 and the overwrite logs 10. Storing the same object
    // again still counts as a write.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"k:50", "k:10"}));
    // Appending to a shared object leaves the other holder alone.
    ASSERT_EQ(Kez_Tree_AppendValueByKey(interp, tree, n, k, "w"), TCL_OK);
    // The object had two holders, so the append had to work on a copy: the test still sees "v"
    // while the node now has "vw".
    EXPECT_STREQ(Tcl_GetString(obj), "v");
    EXPECT_EQ(Get(n, "k"), "vw");
    Tcl_DecrRefCount(obj);
    ASSERT_EQ(Set(n, "l", "{"), TCL_OK);
    // The old value is not a list, so the append is refused and the text stays "{".
    EXPECT_EQ(Kez_Tree_ListAppendValue(interp, tree, n, "l", Tcl_NewStringObj("x", -1)), TCL_ERROR);
    EXPECT_EQ(Get(n, "l"), "{");
    ASSERT_EQ(Kez_Tree_UnsetValue(interp, tree, n, "k"), TCL_OK);
    // Only the last entry is compared, because the appends and reads since the earlier check can
    // add entries of their own.
    EXPECT_EQ(log.calls.back(), "k:8");
    EXPECT_EQ(Get(n, "k"), "ERROR: can't find field \"k\"");
}

// Two tokens share one tree. A value made private through one token is hidden from reads, writes,
// unsets, key walks and dumps through the other.
TEST_F(TreeDataTest, PrivateValues)
{
    Kez_Tree other = Kez_Tree_Open(interp, Kez_Tree_Name(tree), 0);
    ASSERT_NE(other, nullptr);
    Kez_TreeNode *n = Add(root, "n");
    Kez_TreeKey k = Kez_Tree_GetKey(tree, "k");
    ASSERT_EQ(Set(n, "k", "mine"), TCL_OK);
    ASSERT_EQ(Set(n, "pub", "all"), TCL_OK);
    // The value is public already and so has no owner; making it public is an error even for the
    // client that wrote it.
    EXPECT_EQ(Kez_Tree_PublicValue(interp, tree, n, k), TCL_ERROR);
    EXPECT_EQ(Result(), "not the owner of \"k\"");
    EXPECT_EQ(Kez_Tree_PrivateValue(interp, tree, n, Kez_Tree_GetKey(tree, "zz")), TCL_ERROR);
    EXPECT_EQ(Result(), "can't find field \"zz\".");
    ASSERT_EQ(Kez_Tree_PrivateValue(interp, tree, n, k), TCL_OK);
    EXPECT_EQ(Get(n, "k", other), "ERROR: can't access private field \"k\"");
    EXPECT_EQ(Set(n, "k", "x", other), TCL_ERROR);
    EXPECT_EQ(Result(), "can't set private field \"k\"");
    EXPECT_EQ(Kez_Tree_UnsetValue(interp, other, n, "k"), TCL_ERROR);
    // The walk skips the private key without an error, while naming that key directly gives one.
    EXPECT_EQ(Keys(n, other), "pub");
    EXPECT_EQ(Keys(n), "k pub");
    // Dumped by its owner, the private value comes back public.
    EXPECT_EQ(Dump(n, other), "-1 1 {n} {pub all} {}\n");
    // The dump text has no place for an owner. That is why the value restored from it can be read
    // by the other client.
    const std::string text = Dump(n);
    Kez_TreeNode *m = Add(root, "m");
    // The first record has parent -1, so it applies to the restore root m itself, and k and pub
    // become values of m rather than of a new child.
    ASSERT_EQ(Kez_Tree_Restore(interp, other, m, text.c_str(), 0), TCL_OK) << Result();
    EXPECT_EQ(Get(m, "k", other), "mine");
    // The owner can lift the restriction, and the other client then reads the original value.
    EXPECT_EQ(Kez_Tree_PublicValue(interp, tree, n, k), TCL_OK);
    EXPECT_EQ(Get(n, "k", other), "mine");
    Kez_Tree_Close(other);
}

// A node with few values has no hash table; one appears when the eleventh value is added. Key
// order must stay the order of insertion both with the table and without it.
TEST_F(TreeDataTest, KeyOrderWithAndWithoutTable)
{
    Kez_TreeNode *n = Add(root, "n");
    std::string expected;
    for (int i = 0; i < 30; i++) {
        std::string key = "k" + std::to_string(i);
        ASSERT_EQ(Set(n, key.c_str(), "v"), TCL_OK);
        expected += (i ? " " : "") + key;
        // After step i the node holds i + 1 values, so i = 9 is ten values without a table and i =
        // 10 is eleven with one.
        EXPECT_EQ(n->valueTable != nullptr, i >= 10);
    }
    EXPECT_EQ(Keys(n), expected);
    // Removes the even keys k0 to k22, twelve of the thirty, leaving eighteen.
    for (int i = 0; i < 12; i++) {
        Kez_Tree_UnsetValue(interp, tree, n, ("k" + std::to_string(i * 2)).c_str());
    }
    // The table is already gone at eighteen values, although growth added it at eleven. Code must
    // test the pointer and not infer it from the count.
    EXPECT_EQ(n->valueTable, nullptr);
    // A key that was unset and set again counts as new and goes to the end of the order, after
    // k29.
    ASSERT_EQ(Set(n, "k0", "again"), TCL_OK);
    EXPECT_EQ(Keys(n), "k1 k3 k5 k7 k9 k11 k13 k15 k17 k19 k21 k23 k24 k25 k26 k27 k28 k29 k0");
    EXPECT_EQ(n->numValues, 19u);
}

// A read trace runs before the value is handed out and may replace it, remove it or delete its
// node. The read has to look the value up again after the trace and must not keep an earlier
// pointer.
TEST_F(TreeDataTest, ReadTracesThatChangeTheValue)
{
    Kez_TreeNode *n = Add(root, "n");
    ASSERT_EQ(Set(n, "k", "old"), TCL_OK);
    ASSERT_EQ(Set(n, "j", "x"), TCL_OK);
    TraceLog log;
    Kez_TreeTrace t = Kez_Tree_CreateTrace(tree, n, "k", nullptr, KEZ_TREE_TRACE_READ, TraceLog::Proc, &log);
    log.action = [&](Kez_TreeNode *node, Kez_TreeKey) {
        Kez_Tree_SetValue(interp, tree, node, "k", Tcl_NewStringObj("new", -1));
    };
    // The reader gets what the trace wrote, not the value that was there when the read began.
    EXPECT_EQ(Get(n, "k"), "new");
    log.action = [&](Kez_TreeNode *node, Kez_TreeKey) { Kez_Tree_UnsetValue(interp, tree, node, "k"); };
    EXPECT_EQ(Get(n, "k"), "ERROR: can't find field \"k\"");
    // The trace is bound to key k, so reading j adds no entry and the count stays at the two reads
    // of k.
    EXPECT_EQ(Get(n, "j"), "x");
    EXPECT_EQ(log.calls.size(), 2u);
    // A read trace that deletes the node while the dump reads it.
    ASSERT_EQ(Set(n, "k", "v"), TCL_OK);
    Add(n, "child");
    log.action = [&](Kez_TreeNode *node, Kez_TreeKey) { Kez_Tree_DeleteNode(tree, node); };
    // The record is still completed with the pairs read before the deletion, and the child,
    // deleted with its parent, gets no record.
    EXPECT_EQ(Dump(n), "-1 1 {n} {j x} {}\n");
    EXPECT_EQ(Kez_Tree_Size(root), 1);
    // The trace bound to the deleted node is spent, not freed.
    EXPECT_TRUE(t->flags & KEZ_TREE_TRACE_DESTROYED);
    EXPECT_EQ(t->node, nullptr);
    Kez_TreeNode *m = Add(root, "m");
    ASSERT_EQ(Set(m, "k", "v"), TCL_OK);
    // The same key on another node does not wake the spent trace; the third logged call was the
    // one made during the dump.
    EXPECT_EQ(Get(m, "k"), "v");
    EXPECT_EQ(log.calls.size(), 3u);
    // The handle stays the caller's to delete even after its node is gone, which is what makes the
    // two field checks above valid.
    Kez_Tree_DeleteTrace(t);
}

// The cursor must not hold on to an entry that an unset between two steps can free, be it the
// entry just returned or the one that would follow.
TEST_F(TreeDataTest, KeyWalkSurvivesUnsetsBetweenSteps)
{
    Kez_TreeNode *n = Add(root, "n");
    for (const char *k : {"a", "b", "c", "d"}) {
        ASSERT_EQ(Set(n, k, k), TCL_OK);
    }
    Kez_TreeKeyCursor cursor;
    std::string seen;
    for (Kez_TreeKey k = Kez_Tree_FirstKey(tree, n, &cursor); k; k = Kez_Tree_NextKey(tree, &cursor)) {
        seen += k;
        if (std::string(k) == "a") {
            Kez_Tree_UnsetValue(interp, tree, n, "b");   // The next one.
        } else if (std::string(k) == "c") {
            Kez_Tree_UnsetValue(interp, tree, n, "c");   // The current one.
        }
    }
    // The key b vanished before it was reached and is skipped; c was returned before its removal,
    // and the walk still goes on to d.
    EXPECT_EQ(seen, "acd");
}

// Covers how names are made and looked up, how several tokens share one tree, and when a tree
// ends.
TEST_F(TreeDataTest, TokensAndNames)
{
    Kez_Tree second = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(Kez_Tree_Name(tree), "::tree0");
    EXPECT_STREQ(Kez_Tree_Name(second), "::tree1");
    // Creating never attaches to an existing tree of that name; it fails instead.
    EXPECT_EQ(Kez_Tree_Open(interp, "tree1", KEZ_TREE_CREATE), nullptr);
    EXPECT_EQ(Result(), "tree \"tree1\" already exists");
    EXPECT_EQ(Kez_Tree_Open(interp, nullptr, 0), nullptr);
    EXPECT_EQ(Result(), "no tree name given to attach");
    EXPECT_EQ(Kez_Tree_Open(interp, "nosuch", 0), nullptr);
    EXPECT_EQ(Result(), "can't find a tree named \"nosuch\"");
    ASSERT_EQ(Tcl_Eval(interp, "namespace eval ns {}"), TCL_OK);
    // Found only in the global namespace from inside ns.
    Tcl_CallFrame *frame = Kez_EnterNamespace(interp, Tcl_FindNamespace(interp, "ns", nullptr, 0));
    // Lookup from inside ns falls back to the global namespace and finds ::tree0 there, so the
    // name counts as taken.
    EXPECT_EQ(Kez_Tree_Open(interp, "tree0", KEZ_TREE_CREATE), nullptr);
    EXPECT_EQ(Kez_Tree_Exists(interp, "tree1"), 1);
    // The name t is free in both places, so the tree is made in the current namespace and becomes
    // ::ns::t.
    Kez_Tree inNs = Kez_Tree_Open(interp, "t", KEZ_TREE_CREATE);
    // Left before the assertion on the token, because a failing ASSERT returns at once and would
    // leave the namespace frame on the interpreter.
    Kez_LeaveNamespace(interp, frame);
    ASSERT_NE(inNs, nullptr);
    EXPECT_STREQ(Kez_Tree_Name(inNs), "::ns::t");
    // A namespace that does not exist is not created on the way: the open fails, and the existence
    // check simply answers 0.
    EXPECT_EQ(Kez_Tree_Open(interp, "nosuch::t", KEZ_TREE_CREATE), nullptr);
    EXPECT_EQ(Kez_Tree_Exists(interp, "nosuch::t"), 0);
    Tcl_Obj *name = Tcl_NewStringObj("::ns::t", -1);
    Tcl_IncrRefCount(name);
    EXPECT_EQ(Kez_Tree_GetFromObj(interp, name), inNs);
    Tcl_DecrRefCount(name);
    Kez_Tree_Close(inNs);

    // Two tokens of one tree: closing the second keeps it.
    Kez_Tree again = Kez_Tree_Open(interp, "::tree1", 0);
    ASSERT_NE(again, nullptr);
    Kez_Tree_CreateNode(again, Kez_Tree_RootNode(again), "x", -1);
    Kez_Tree_Close(second);
    // Reached through the remaining token after the first one is closed, so the node made earlier
    // must still be there.
    EXPECT_STREQ(Kez_Tree_NodeLabel(Kez_Tree_FirstChild(Kez_Tree_RootNode(again))), "x");
    Kez_Tree_Close(again);
    // The tree ends with its last token, and its name is free again.
    EXPECT_EQ(Kez_Tree_Exists(interp, "tree1"), 0);

    // A record without the magic only warns.
    struct Kez_TreeClient bogus;
    memset(&bogus, 0, sizeof(bogus));
    // Capturing has to start before the call, since the warning goes to stderr and not to an
    // interpreter result. The record is on the stack, so the close must not try to free it.
    testing::internal::CaptureStderr();
    Kez_Tree_Close(&bogus);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid tree object token 0x"), std::string::npos);
}

// Attaching points an existing token at another tree. The traces do not come along, tag names do,
// and the fixture's root pointer is no longer valid afterwards.
TEST_F(TreeDataTest, AttachMovesTheToken)
{
    Kez_Tree other = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    Kez_TreeNode *n = Add(root, "n");
    Kez_Tree_AddTag(tree, n, "t");
    // The null client data makes this a tripwire: if the trace outlived the move, the write
    // further down would crash in TraceLog::Proc.
    Kez_Tree_CreateTrace(tree, nullptr, nullptr, nullptr, KEZ_TREE_TRACE_WRITE, TraceLog::Proc, nullptr);
    EXPECT_EQ(Kez_Tree_Attach(interp, tree, "nosuch"), TCL_ERROR);
    EXPECT_EQ(Result(), "can't find a tree named \"nosuch\"");
    ASSERT_EQ(Kez_Tree_Attach(interp, tree, ""), TCL_OK);
    // The old tree is gone; the tag stays, without the old node.
    EXPECT_EQ(Kez_Tree_Size(Kez_Tree_RootNode(tree)), 1);
    ASSERT_NE(Kez_Tree_TagHashTable(tree, "t"), nullptr);
    // The tag entry must have let go of the old tree's node, which no longer exists.
    EXPECT_EQ(Kez_Tree_TagHashTable(tree, "t")->numEntries, 0u);
    ASSERT_EQ(Set(Kez_Tree_RootNode(tree), "k", "v"), TCL_OK);  // No trace left to call.
    // Both tokens now name one tree, so they have the same root and, until one asks for its own
    // table, the same tags.
    ASSERT_EQ(Kez_Tree_Attach(interp, tree, Kez_Tree_Name(other)), TCL_OK);
    EXPECT_EQ(Kez_Tree_RootNode(tree), Kez_Tree_RootNode(other));
    EXPECT_TRUE(Kez_Tree_TagTableIsShared(tree));
    Kez_Tree_NewTagTable(tree);
    EXPECT_FALSE(Kez_Tree_TagTableIsShared(tree));
    Kez_Tree_Close(other);
    // The tree survives the close of its first token because the fixture's token still holds it;
    // TearDown closes that one.
    EXPECT_EQ(Kez_Tree_Size(Kez_Tree_RootNode(tree)), 1);
}

// One handler asks only for events caused by other tokens, the other for creations delivered when
// idle. Together they show who is told, when, and what a late event still carries.
TEST_F(TreeDataTest, HandlerMasksAndIdleDelivery)
{
    Kez_Tree other = Kez_Tree_Open(interp, Kez_Tree_Name(tree), 0);
    // Entries read "type:id". The id is copied into the event, so it is still known when the node
    // pointer is null and "-gone" is added.
    struct Log {
        std::vector<std::string> seen;
        static int Proc(ClientData cd, Kez_TreeNotifyEvent *e)
        {
            static_cast<Log *>(cd)->seen.push_back(std::to_string(e->type) + ":" + std::to_string(e->inode) +
                                                   (e->node ? "" : "-gone"));
            return TCL_OK;
        }
    } foreign, idle;
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_ALL | KEZ_TREE_NOTIFY_FOREIGN_ONLY, Log::Proc, &foreign);
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_CREATE | KEZ_TREE_NOTIFY_WHENIDLE, Log::Proc, &idle);
    Kez_TreeNode *a = Add(root, "a");
    Add(root, "b");
    Kez_Tree_CreateNode(other, root, "c", -1);
    // Nodes a and b were made through the handler's own token and are skipped. Node c came through
    // the other token and has id 3.
    EXPECT_EQ(foreign.seen, std::vector<std::string>{"1:3"});
    // Nothing may arrive until the event loop gets to run.
    EXPECT_TRUE(idle.seen.empty());
    Kez_Tree_DeleteNode(tree, a);
    // Runs the idle queue until it is empty; with TCL_DONT_WAIT the call returns 0 rather than
    // block when nothing is left.
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
    // Three creations gave one deferred call, carrying the first of them, node 1. That node was
    // deleted while the call waited, hence the null pointer.
    EXPECT_EQ(idle.seen, std::vector<std::string>{"1:1-gone"});
    Kez_Tree_Close(other);
    // A pending idle call goes with its handler.
    Add(root, "d");
    // Same mask, procedure and data as at creation. The event for d is still waiting, and the idle
    // loop after this must not deliver it.
    Kez_Tree_DeleteEventHandler(tree, KEZ_TREE_NOTIFY_CREATE | KEZ_TREE_NOTIFY_WHENIDLE, Log::Proc, &idle);
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
    EXPECT_EQ(idle.seen.size(), 1u);
}

// Two tokens with separate tag tables watch the same nodes, one trace selecting by key pattern and
// tag and the other deferring writes made by others.
TEST_F(TreeDataTest, TracesByTagAndWhenIdle)
{
    // With a tag table of its own, "hot" means node a for the fixture's token and node b for this
    // one.
    Kez_Tree other = Kez_Tree_Open(interp, Kez_Tree_Name(tree), KEZ_TREE_NEWTAGS);
    Kez_TreeNode *a = Add(root, "a");
    Kez_TreeNode *b = Add(root, "b");
    Kez_Tree_AddTag(tree, a, "hot");
    Kez_Tree_AddTag(other, b, "hot");
    TraceLog mine, deferred;
    // The tag is looked up in the table of the token that owns the trace, so only node a matches,
    // and of its keys only those beginning with x.
    Kez_Tree_CreateTrace(tree, nullptr, "x*", "hot", KEZ_TREE_TRACE_WRITE, TraceLog::Proc, &mine);
    Kez_Tree_CreateTrace(other, nullptr, nullptr, nullptr,
                         KEZ_TREE_TRACE_WRITE | KEZ_TREE_TRACE_WHENIDLE | KEZ_TREE_TRACE_FOREIGN_ONLY,
                         TraceLog::Proc, &deferred);
    ASSERT_EQ(Set(a, "x1", "v"), TCL_OK);
    ASSERT_EQ(Set(b, "x1", "v"), TCL_OK);
    ASSERT_EQ(Set(a, "y", "v"), TCL_OK);
    ASSERT_EQ(Set(a, "x1", "w"), TCL_OK);
    ASSERT_EQ(Set(a, "x1", "w2"), TCL_OK);
    ASSERT_EQ(Set(b, "z", "v", other), TCL_OK);
    // The three writes of x1 on a qualify. The write on b lacks the tag in this table, and y does
    // not match the pattern.
    EXPECT_EQ(mine.calls, (std::vector<std::string>{"x1:50", "x1:10", "x1:10"}));
    EXPECT_TRUE(deferred.calls.empty());
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
    // Identical deferred calls are queued once; its own write is skipped.
    EXPECT_EQ(deferred.calls, (std::vector<std::string>{"x1:50", "x1:50", "y:50", "x1:10"}));
    Kez_Tree_Close(other);
}

// Checks writes and unsets made from inside a trace, then a trace that deletes itself while it is
// running.
TEST_F(TreeDataTest, TraceCallbacksReenterSafely)
{
    Kez_TreeNode *n = Add(root, "n");
    TraceLog log;
    Kez_TreeTrace t = Kez_Tree_CreateTrace(tree, nullptr, nullptr, nullptr, KEZ_TREE_TRACE_ALL, TraceLog::Proc, &log);
    int depth = 0;
    log.action = [&](Kez_TreeNode *node, Kez_TreeKey key) {
        // The counter ends the recursion after a few rounds if nested writes did run traces, so a
        // regression fails the comparison instead of exhausting the stack.
        if (std::string(key) == "k" && depth++ < 5) {
            // Writes inside a trace of the node run no further traces;
            // unsets do.
            Set(node, "k", "again");
            // The key has no value at this moment, so the unset has nothing to report and adds no
            // entry to the log.
            Kez_Tree_UnsetValue(interp, tree, node, "other");
            Set(node, "other", "x");
        }
    };
    ASSERT_EQ(Set(n, "k", "v"), TCL_OK);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"k:50"}));
    // A trace deleting itself and closing a token while it runs.
    Kez_Tree other = Kez_Tree_Open(interp, Kez_Tree_Name(tree), 0);
    log.calls.clear();
    // The handle is cleared after the deletion so that a further call could not delete it twice.
    // The running function lives in the log, not in the trace, and so outlasts it.
    log.action = [&](Kez_TreeNode *, Kez_TreeKey) {
        if (t != nullptr) {
            Kez_Tree_DeleteTrace(t);
            t = nullptr;
            Kez_Tree_Close(other);
        }
    };
    ASSERT_EQ(Set(n, "k", "w"), TCL_OK);
    ASSERT_EQ(Set(n, "k", "w2"), TCL_OK);
    // The first write ran the trace, which removed itself; the second write finds none.
    EXPECT_EQ(log.calls.size(), 1u);
}

// The names "all" and "root" are built in: they get no table, and adding them to a node does
// nothing. Other tags have a table that lasts until the tag is forgotten, even with no nodes in
// it.
TEST_F(TreeDataTest, Tags)
{
    Kez_TreeNode *a = Add(root, "a");
    Kez_Tree_AddTag(tree, a, "all");
    Kez_Tree_AddTag(tree, a, "root");
    EXPECT_EQ(Kez_Tree_TagHashTable(tree, "all"), nullptr);
    EXPECT_EQ(Kez_Tree_TagHashTable(tree, "root"), nullptr);
    EXPECT_EQ(Kez_Tree_HasTag(tree, a, "all"), 1);
    // The attempt to tag node a as root had no effect; the answer depends on which node it is.
    EXPECT_EQ(Kez_Tree_HasTag(tree, a, "root"), 0);
    EXPECT_EQ(Kez_Tree_HasTag(tree, root, "root"), 1);
    // A null node creates the tag without putting anything in it.
    Kez_Tree_AddTag(tree, nullptr, "empty");
    ASSERT_NE(Kez_Tree_TagHashTable(tree, "empty"), nullptr);
    Kez_Tree_AddTag(tree, a, "t");
    Kez_Tree_AddTag(tree, root, "t");
    Kez_Tree_RemoveTag(tree, root, "t");
    EXPECT_EQ(Kez_Tree_HasTag(tree, a, "t"), 1);
    EXPECT_EQ(Kez_Tree_HasTag(tree, root, "t"), 0);
    Kez_Tree_ClearTags(tree, a);
    EXPECT_EQ(Kez_Tree_HasTag(tree, a, "t"), 0);
    // Clearing takes the node out of the tag but leaves the tag known, now empty. Forgetting it
    // removes the entry as well.
    ASSERT_NE(Kez_Tree_TagHashTable(tree, "t"), nullptr);
    Kez_Tree_ForgetTag(tree, "t");
    EXPECT_EQ(Kez_Tree_TagHashTable(tree, "t"), nullptr);
    // A deleted node leaves every tag table of its tree.
    Kez_Tree other = Kez_Tree_Open(interp, Kez_Tree_Name(tree), KEZ_TREE_NEWTAGS);
    // The name u now exists in two independent tables, and the one deletion below has to clean
    // both.
    Kez_Tree_AddTag(tree, a, "u");
    Kez_Tree_AddTag(other, a, "u");
    Kez_Tree_DeleteNode(tree, a);
    EXPECT_EQ(Kez_Tree_TagHashTable(tree, "u")->numEntries, 0u);
    EXPECT_EQ(Kez_Tree_TagHashTable(other, "u")->numEntries, 0u);
    Kez_Tree_Close(other);
}

// A specifier is an id, a tag or a built-in name, followed by steps separated by "->". A step may
// be a direction, a child label or an id. The tree built here gives each form one clear answer.
TEST_F(TreeDataTest, NodeSpecifiers)
{
    Kez_TreeNode *a = Add(root, "a");          // 1
    Kez_TreeNode *b = Add(a, "b");             // 2
    Kez_TreeNode *ab = Add(root, "a b");       // 3
    Kez_TreeNode *e = Add(root, "");           // 4
    // The id is chosen by hand and leaves a gap after 4. The node sits under b, so "3->7" shows
    // that an id step need not lead to a child.
    Kez_TreeNode *seven = Kez_Tree_CreateNodeWithId(tree, b, "s", 7, -1);
    Kez_Tree_AddTag(tree, b, "one");
    Kez_Tree_AddTag(tree, a, "two");
    Kez_Tree_AddTag(tree, b, "two");
    Kez_Tree_AddTag(tree, nullptr, "none");
    // A tag that looks like a number can't be reached by a specifier: "12" is taken as an id only,
    // and no node has that id.
    Kez_Tree_AddTag(tree, ab, "12");
    // In "1->->lastchild" the doubled arrow is skipped. An unknown step is reported with the whole
    // specifier, but an unknown start, as in "99->parent", with the start alone. "Parent" is not a
    // direction, since those are matched by case, and no child has that label.
    const struct {
        const char *specifier;
        Kez_TreeNode *node;
        const char *error;
    } cases[] = {
        {"0", root, nullptr},
        {"root", root, nullptr},
        {" 1 ", a, nullptr},
        {"0->firstchild", a, nullptr},
        {"0->a->b", b, nullptr},
        {"0->\"a b\"", ab, nullptr},
        {"0->\"", e, nullptr},
        {"0->\"\"", e, nullptr},
        {"2->parent", a, nullptr},
        {"3->7", seven, nullptr},
        {"one->next", seven, nullptr},
        {"1->->lastchild", b, nullptr},
        {"7->previous", b, nullptr},
        {"3->prevsibling", a, nullptr},
        {"1->nextsibling", ab, nullptr},
        {"0->parent", nullptr, "can't find tag or id \"0->parent\" in ::tree0"},
        {"0->Parent", nullptr, "can't find tag or id \"0->Parent\" in ::tree0"},
        {"99", nullptr, "can't find tag or id \"99\" in ::tree0"},
        {"99->parent", nullptr, "can't find tag or id \"99\" in ::tree0"},
        {"two", nullptr, "more than one node tagged as \"two\""},
        {"none", nullptr, "can't find tag or id \"none\" in ::tree0"},
        {"all", nullptr, "more than one node tagged as \"all\""},
        {"12", nullptr, "can't find tag or id \"12\" in ::tree0"},
    };
    for (const auto &c : cases) {
        Tcl_Obj *objPtr = Tcl_NewStringObj(c.specifier, -1);
        Tcl_IncrRefCount(objPtr);
        // Reset for each case, so a result left over from the case before can't pass.
        Kez_TreeNode *node = nullptr;
        int result = Kez_Tree_GetNodeFromObj(interp, tree, objPtr, &node);
        if (c.error == nullptr) {
            EXPECT_EQ(result, TCL_OK) << c.specifier << ": " << Result();
            EXPECT_EQ(node, c.node) << c.specifier;
        } else {
            EXPECT_EQ(result, TCL_ERROR) << c.specifier;
            EXPECT_EQ(Result(), c.error);
        }
        // Parsing must leave the caller's text as it was, even if the specifier is cut at its
        // arrows along the way.
        EXPECT_STREQ(Tcl_GetString(objPtr), c.specifier);
        Tcl_DecrRefCount(objPtr);
    }

    // An iterator accepts tags with several nodes or none, both of which are errors when one node
    // is asked for. The count of 6 for "all" is the root plus the five nodes added above.
    const struct {
        const char *specifier;
        int count;
    } iterations[] = {{"all", 6}, {"two", 2}, {"none", 0}, {"root", 1}, {"0->a", 1}};
    for (const auto &it : iterations) {
        Tcl_Obj *objPtr = Tcl_NewStringObj(it.specifier, -1);
        Tcl_IncrRefCount(objPtr);
        Kez_TreeIterator iter;
        ASSERT_EQ(Kez_Tree_GetNodeIterator(interp, tree, objPtr, &iter), TCL_OK) << it.specifier;
        int count = 0;
        for (Kez_TreeNode *n = Kez_Tree_FirstTaggedNode(&iter); n; n = Kez_Tree_NextTaggedNode(&iter)) {
            count++;
        }
        EXPECT_EQ(count, it.count) << it.specifier;
        Tcl_DecrRefCount(objPtr);
    }
    Tcl_Obj *bad = Tcl_NewStringObj("nosuch", -1);
    Tcl_IncrRefCount(bad);
    Kez_TreeIterator iter;
    EXPECT_EQ(Kez_Tree_GetNodeIterator(interp, tree, bad, &iter), TCL_ERROR);
    EXPECT_EQ(Result(), "can't find tag or id \"nosuch\" in ::tree0");
    Tcl_DecrRefCount(bad);
}

// A record holds the parent id, the node id, the list of labels from the top down, the key and
// value pairs, and the tags. Parents come before their children, and the top has parent -1.
TEST_F(TreeDataTest, DumpFormat)
{
    Kez_TreeNode *a = Add(root, "a");
    Add(a, "b");
    ASSERT_EQ(Set(a, "x", "1"), TCL_OK);
    ASSERT_EQ(Set(a, "y", "hello world"), TCL_OK);
    Kez_Tree_AddTag(tree, a, "t");
    EXPECT_EQ(Dump(), "-1 0 {{}} {} {}\n0 1 {{} a} {x 1 y {hello world}} {t}\n1 2 {{} a b} {} {}\n");
}

// Each record repeats its path, so a chain's dump grows with the square of
// its depth; with the bound lowered, a chain of 60 passes it.
TEST_F(TreeDataTest, DumpPastTheLargestTclValueFails)
{
    // The limit is a global shared by all tests. Restoring it in a destructor also covers an
    // ASSERT that returns early.
    struct Bound {
        size_t saved = kezTreeTextMax;
        ~Bound() { kezTreeTextMax = saved; }
    } bound;
    Kez_TreeNode *n = root;
    for (int i = 0; i < 60; i++) {
        n = Add(n, "node");
    }
    ASSERT_EQ(Set(n, "key", "value"), TCL_OK);
    Kez_Tree_AddTag(tree, n, "t");
    std::string whole = Dump();
    // The labels alone add 5 characters per level, 5 * (1 + ... + 60) = 9150 in all. The check
    // makes sure that a bound of 8000 really cuts the dump.
    ASSERT_GT(whole.size(), 8000u);

    // A limit just above the size needed must not change the output.
    kezTreeTextMax = whole.size() + 64;
    EXPECT_EQ(Dump(), whole);

    kezTreeTextMax = 8000;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    EXPECT_EQ(Kez_Tree_Dump(tree, root, &ds), TCL_ERROR);
    // What was built holds whole records only, under the bound.
    std::string part(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    EXPECT_LE(part.size(), 8000u);
    EXPECT_EQ(part, whole.substr(0, part.size()));
    // Ending in a line feed and matching the start of the full dump, the partial text stops
    // between two records and not inside one.
    EXPECT_EQ(part.back(), '\n');

    // The command's in-memory forms fail with Tcl's own message; the file
    // form writes record by record and is not bound.
    std::string file = "/tmp/kez_tree_dump_bound_" + std::to_string(getpid()) + ".txt";
    // The path reaches the script as a variable, so it needs no quoting there.
    Tcl_SetVar2(interp, "path", nullptr, file.c_str(), 0);
    ASSERT_EQ(Tcl_Eval(interp, "set t [kez::tree create]; set n root\n"
                               "for {set i 0} {$i < 60} {incr i} {set n [$t insert $n -tags t]}"),
              TCL_OK) << Result();
    // The three forms that build the text in memory: as the result, in a variable, and for the
    // nodes of one tag.
    for (const char *script : {"$t dump root", "$t dump root -data v", "$t tag dump t"}) {
        EXPECT_EQ(Tcl_Eval(interp, script), TCL_ERROR) << script;
        // The message quotes Tcl's fixed limit, not the lowered one in force here.
        EXPECT_EQ(Result(), "max size for a Tcl value (2147483647 bytes) exceeded") << script;
    }
    EXPECT_EQ(Tcl_Eval(interp, "$t dump root -file $path; file size $path"), TCL_OK) << Result();
    EXPECT_GT(std::stol(Result()), 8000);
    remove(file.c_str());
    // Lifted before the end of the test, so that the same dump can be seen to succeed in memory;
    // the destructor then stores the same value again.
    kezTreeTextMax = bound.saved;
    EXPECT_EQ(Tcl_Eval(interp, "string length [$t dump root]"), TCL_OK) << Result();
    EXPECT_EQ(Tcl_Eval(interp, "kez::tree destroy $t"), TCL_OK) << Result();
}

// An XML export kept in memory stops, before it grows, at the same bound:
// wide indents, deep nesting and long values, each past a lowered bound.
TEST_F(TreeDataTest, XmlExportPastTheLargestTclValueFails)
{
    struct Bound {
        size_t saved = kezTreeTextMax;
        ~Bound() { kezTreeTextMax = saved; }
    } bound;
    // The tree command needs this before it can export the xml format.
    ASSERT_EQ(Kez_TreeXmlInit(interp), TCL_OK) << Result();
    // One tree for each way to grow: t for wide indents, u with 200 nested nodes, and v with a
    // value of 3000 ampersands, each of which takes five characters in XML.
    ASSERT_EQ(Tcl_Eval(interp, "set t [kez::tree create]; set n [$t insert root -label a]; $t insert $n -label b\n"
                               "set u [kez::tree create]; set n root\n"
                               "for {set i 0} {$i < 200} {incr i} {set n [$u insert $n -label a]}\n"
                               "set v [kez::tree create]; $v insert root -label a -data [list k [string repeat & 3000]]"),
              TCL_OK) << Result();
    kezTreeTextMax = 10000;
    for (const char *script : {"$t export xml -indent 6000", "$u export xml", "$v export xml"}) {
        EXPECT_EQ(Tcl_Eval(interp, script), TCL_ERROR) << script;
        EXPECT_EQ(Result(), "can't export: the text is too large for a Tcl value; use -file") << script;
    }
    // The same tree with a smaller indent comes to 8033 characters, so the refusal at 6000 was due
    // to the size and not to the option.
    EXPECT_EQ(Tcl_Eval(interp, "string length [$t export xml -indent 2000]"), TCL_OK) << Result();
    EXPECT_EQ(Result(), "8033");
    kezTreeTextMax = bound.saved;
    EXPECT_EQ(Tcl_Eval(interp, "string length [$u export xml]"), TCL_OK) << Result();
    EXPECT_EQ(Tcl_Eval(interp, "string length [$v export xml]"), TCL_OK) << Result();
    // The 3000 ampersands become 15000 characters of "&amp;"; the other 30 are the markup around
    // them.
    EXPECT_EQ(Result(), "15030");
}

// Appending past what a Tcl value holds is an error (Tcl's own append
// would panic); the value stays as it was.
TEST_F(TreeDataTest, AppendPastTheLargestTclValueFails)
{
    struct Bound {
        size_t saved = kezTreeTextMax;
        ~Bound() { kezTreeTextMax = saved; }
    } bound;
    ASSERT_EQ(Tcl_Eval(interp, "set t [kez::tree create]; set n [$t insert root]\n"
                               "$t set $n x [string repeat a 6000] a(e) [string repeat a 6000]"),
              TCL_OK) << Result();
    kezTreeTextMax = 10000;
    // 6000 + 5000 is over the limit of 10000. The plain key and the array element are both tried,
    // and each must refuse before it changes anything.
    for (const char *script : {"$t append $n x [string repeat b 5000]", "$t append $n a(e) [string repeat b 5000]"}) {
        EXPECT_EQ(Tcl_Eval(interp, script), TCL_ERROR) << script;
        EXPECT_EQ(Result(), "max size for a Tcl value (2147483647 bytes) exceeded") << script;
    }
    EXPECT_EQ(Tcl_Eval(interp, "list [string length [$t get $n x]] [string length [$t get $n a(e)]]"), TCL_OK);
    EXPECT_EQ(Result(), "6000 6000");
    EXPECT_EQ(Tcl_Eval(interp, "$t append $n x [string repeat b 4000]; string length [$t get $n x]"), TCL_OK)
        << Result();
    // 6000 + 4000 reaches the limit exactly, which is still allowed.
    EXPECT_EQ(Result(), "10000");
}

// The order of tags in a dump is that of the hash table, not sorted and not the order of
// insertion, so the expected text has to come from a table built the same way.
TEST_F(TreeDataTest, TagsComeInTheTagTablesOrder)
{
    // A table of ours with the same tags made in the same order walks them
    // in the order the dump lists them.
    Kez_TreeNode *a = Add(root, "a");
    Kez_HashTable table;
    Kez_InitHashTable(&table, KEZ_STRING_KEYS);
    std::string expected;
    for (int i = 0; i < 40; i++) {
        // Since 7 and 40 have no common factor, i * 7 % 40 yields each number from 0 to 39 once,
        // in the mixed order 0, 7, 14 and so on. With no duplicates, the new flag below can be
        // ignored.
        const std::string tag = "tag" + std::to_string((i * 7) % 40);
        Kez_Tree_AddTag(tree, a, tag.c_str());
        int isNew;
        Kez_CreateHashEntry(&table, tag.c_str(), &isNew);
    }
    Kez_HashSearch search;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&table, &search); h; h = Kez_NextHashEntry(&search)) {
        expected += (expected.empty() ? "" : " ") + std::string(Kez_GetHashKey(&table, h));
    }
    Kez_DeleteHashTable(&table);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Kez_Tree_DumpNode(tree, root, a, &ds);
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), "0 1 {{} a} {} {" + expected + "}\n");
    Tcl_DStringFree(&ds);
}

// A dump restored into an empty tree must dump to the same text, whether it travels as a string or
// through a file.
TEST_F(TreeDataTest, RestoreRoundTrips)
{
    Kez_TreeNode *a = Add(root, "a");
    // The label, the value with a line break, quotes and a final backslash, and the tag with a
    // space each break the record unless they are quoted as list elements.
    Kez_TreeNode *b = Add(a, "b {x");
    Add(root, "c");
    ASSERT_EQ(Set(b, "text", "line one\nline {two} \"three\" \\"), TCL_OK);
    ASSERT_EQ(Set(a, "arr(e)", "v"), TCL_OK);
    Kez_Tree_AddTag(tree, b, "tag one");
    Kez_Tree_RelabelNode(tree, root, "top");
    const std::string text = Dump();

    Kez_Tree copy = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    Kez_TreeNode *croot = Kez_Tree_RootNode(copy);
    ASSERT_EQ(Kez_Tree_Restore(interp, copy, croot, text.c_str(), 0), TCL_OK) << Result();
    EXPECT_EQ(Dump(nullptr, copy), text);
    // The record with parent -1 is applied to the restore root and also relabels it.
    EXPECT_STREQ(Kez_Tree_NodeLabel(croot), "top");

    // A second pass renumbers the taken ids; with overwrite it reuses.
    ASSERT_EQ(Kez_Tree_Restore(interp, copy, croot, text.c_str(), 0), TCL_OK) << Result();
    // The root is reused, and a, b and c are added again. Their ids 1 to 3 are taken, so they get
    // 4 to 6: one root plus six nodes makes 7. The overwriting pass adds none.
    EXPECT_EQ(Kez_Tree_Size(croot), 7);
    EXPECT_EQ(Kez_Tree_NodeId(Kez_Tree_LastChild(croot)), 6);
    ASSERT_EQ(Kez_Tree_Restore(interp, copy, croot, text.c_str(), KEZ_TREE_RESTORE_OVERWRITE), TCL_OK);
    EXPECT_EQ(Kez_Tree_Size(croot), 7);

    // No tags; the three-element form; a file and a channel.
    Kez_Tree plain = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    ASSERT_EQ(Kez_Tree_Restore(interp, plain, Kez_Tree_RootNode(plain), text.c_str(), KEZ_TREE_RESTORE_NO_TAGS),
              TCL_OK);
    EXPECT_EQ(Kez_Tree_TagHashTable(plain, "tag one"), nullptr);
    // Without ids, a record is path, values and tags, and the path starts below the restore root.
    // The missing x is made for the first record and found again for the second; blank and "#"
    // lines are skipped.
    ASSERT_EQ(Kez_Tree_Restore(interp, plain, Kez_Tree_RootNode(plain), "{x y} {k v} {t}\n# note\n\n{x z} {} {}",
                               0), TCL_OK) << Result();
    Tcl_Obj *specifier = Tcl_NewStringObj("0->x->z", -1);
    Tcl_IncrRefCount(specifier);
    Kez_TreeNode *z;
    EXPECT_EQ(Kez_Tree_GetNodeFromObj(interp, plain, specifier, &z), TCL_OK);
    Tcl_DecrRefCount(specifier);

    std::string path = "/tmp/kez-tree-test-" + std::to_string(getpid()) + ".dump";
    ASSERT_EQ(Kez_Tree_DumpToFile(interp, tree, root, path.c_str()), TCL_OK) << Result();
    Kez_Tree fromFile = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    ASSERT_EQ(Kez_Tree_RestoreFromFile(interp, fromFile, Kez_Tree_RootNode(fromFile), path.c_str(), 0), TCL_OK)
        << Result();
    EXPECT_EQ(Dump(nullptr, fromFile), text);
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, path.c_str(), "r", 0);
    ASSERT_NE(chan, nullptr);
    // Registering makes the channel known to the interpreter by name, which the "@name" form
    // needs. Unregistering it below also closes it.
    Tcl_RegisterChannel(interp, chan);
    std::string chanName = std::string("@") + Tcl_GetChannelName(chan);
    EXPECT_EQ(Kez_Tree_DumpToFile(interp, tree, root, chanName.c_str()), TCL_ERROR);
    EXPECT_EQ(Result(), "channel \"" + chanName + "\" not opened for writing");
    Tcl_UnregisterChannel(interp, chan);
    EXPECT_EQ(Kez_Tree_RestoreFromFile(interp, fromFile, root, "@nosuch", 0), TCL_ERROR);
    // On Linux this device opens normally but refuses every write for lack of space, so the error
    // can't come from the open.
    EXPECT_EQ(Kez_Tree_DumpToFile(interp, tree, root, "/dev/full"), TCL_ERROR);
    // rfind with position 0 tests for a prefix; the rest of the message is the system's text.
    EXPECT_EQ(Result().rfind("/dev/full: write error:", 0), 0u) << Result();
    EXPECT_EQ(Kez_Tree_DumpToFile(interp, tree, root, "/nosuch/dir/x"), TCL_ERROR);
    EXPECT_NE(Result().find("no such file or directory"), std::string::npos) << Result();
    // Replaces the dump with one whose last record still has open braces when the file ends.
    FILE *f = fopen(path.c_str(), "w");
    fputs("-1 0 {{}} {} {}\n0 1 {{} a} {k {v\n", f);
    fclose(f);
    EXPECT_EQ(Kez_Tree_RestoreFromFile(interp, fromFile, Kez_Tree_RootNode(fromFile), path.c_str(), 0), TCL_ERROR);
    EXPECT_EQ(Result(), "unexpected EOF: short record.");
    unlink(path.c_str());
    Kez_Tree_Close(fromFile);
    Kez_Tree_Close(plain);
    Kez_Tree_Close(copy);
}

// Each faulty text must give its message and leave a usable tree. Records before the faulty one
// stay; the faulty one leaves no node.
TEST_F(TreeDataTest, RestoreErrors)
{
    const struct {
        const char *text;
        const char *error;
        // Counts the root too. In the last case a is kept, and b, whose second pair can't be
        // stored because "{" is no array, is gone again, which leaves 2.
        int nodesAfter;
    } cases[] = {
        {"-1 0 {{}} {} {}\n0 1 {{} a} {} {} extra x\n", "line #2: wrong # elements in restore entry", 1},
        {"\n\n{a} {b}\n", "line #3: wrong # elements in restore entry", 1},
        {"# c\n0 1 {{} a} {}\n", "line #2: wrong # elements in restore entry", 1},
        {"-1 0 {{}} {} {}\n0 1 {{} a} {k {v\n", "incomplete dump record: \"0 1 {{} a} {k {v\n\"", 1},
        {"x 1 {{} a} {} {}", "expected integer but got \"x\"", 1},
        {"0 1 {{} a} {k \"v} {}", "unmatched open quote in list", 1},
        {"0 0 {{} a} {} {}\n0 0 {{} b} {} {}", "node \"0\" has already been restored", 2},
        {"0 5 {} {} {}", "line #1: empty path in restore entry", 1},
        {"0 1 {{} a} {k(x) v k2 w} {}\n0 2 {{} a b} {k \\{ k(e) v} {}", "unmatched open brace in list", 2},
    };
    // A new tree for each case keeps the ids and the node count independent. Line numbers in the
    // messages count blank and comment lines as well, as in "line #3" after two empty lines.
    for (const auto &c : cases) {
        Kez_Tree t = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
        EXPECT_EQ(Kez_Tree_Restore(interp, t, Kez_Tree_RootNode(t), c.text, 0), TCL_ERROR) << c.text;
        EXPECT_NE(Result().find(c.error), std::string::npos) << Result();
        EXPECT_EQ(Kez_Tree_Size(Kez_Tree_RootNode(t)), c.nodesAfter) << c.text;
        Kez_Tree_Close(t);
    }
    // A key that reads as name(element) restores as an array element, also
    // when a dump wrote it as a plain key.
    {
        Kez_Tree t = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
        Kez_TreeNode *r = Kez_Tree_RootNode(t);
        ASSERT_EQ(Kez_Tree_Restore(interp, t, r, "-1 0 {r} {a(e)(f) w} {}", 0), TCL_OK) << Result();
        EXPECT_EQ(Get(r, "a(e)(f)", t), "w");
        // Split at the last "(", the key "a(e)(f)" is element f of an array named "a(e)", and that
        // name is the one key stored.
        EXPECT_EQ(Keys(r, t), "a(e)");
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        Kez_Tree_Dump(t, r, &ds);
        EXPECT_STREQ(Tcl_DStringValue(&ds), "-1 0 {r} {a(e) {f w}} {}\n");
        Kez_Tree_Restore(interp, t, r, Tcl_DStringValue(&ds), KEZ_TREE_RESTORE_OVERWRITE);
        // In the dump the array's name stands alone as "a(e)", which reads back as element e of a
        // new array a. The old key stays beside it, so this kind of name does not survive a round
        // trip.
        EXPECT_EQ(Keys(r, t), "a(e) a");
        Tcl_DStringFree(&ds);
        Kez_Tree_Close(t);
    }
    // Deep nesting and long multi-line records are plain errors or data.
    {
        Kez_Tree t = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
        // Inside braces the brackets are plain characters, so 20000 of them are an ordinary value.
        // The unclosed braces and the bare line of brackets after this must fail in the normal
        // way, without exhausting the stack.
        std::string deep = "0 1 {{} a} {k " + std::string(20000, '[') + "} {}";
        EXPECT_EQ(Kez_Tree_Restore(interp, t, Kez_Tree_RootNode(t), deep.c_str(), 0), TCL_OK) << Result();
        std::string braces = "0 2 {{} b} {k " + std::string(20000, '{') + "} {}";
        EXPECT_EQ(Kez_Tree_Restore(interp, t, Kez_Tree_RootNode(t), braces.c_str(), 0), TCL_ERROR);
        std::string brackets = std::string(20000, '[') + "\n";
        EXPECT_EQ(Kez_Tree_Restore(interp, t, Kez_Tree_RootNode(t), brackets.c_str(), 0), TCL_ERROR);
        Kez_Tree_Close(t);
    }
    // The last record may end without a line end; a lone key gets "".
    Kez_Tree t = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    ASSERT_EQ(Kez_Tree_Restore(interp, t, Kez_Tree_RootNode(t), "-1 0 {r} {k} {}", 0), TCL_OK);
    EXPECT_EQ(Get(Kez_Tree_RootNode(t), "k", t), "");
    Kez_Tree_Close(t);
}

// A record ends at a line feed only when its braces and quotes are closed. The cases put line
// breaks, escaped braces and quotes where a simple count would end the record too early or too
// late.
TEST_F(TreeDataTest, RecordsSpanningLines)
{
    // Each text holds one record for node "a" whose value k is given.
    const struct {
        const char *text;
        const char *value;
    } cases[] = {
        {"0 1 {{} a} {k {x\ny}} {}", "x\ny"},
        {"0 1 {{} a} {k {x\\}\ny}} {}", "x\\}\ny"},
        {"0 1 {{} a} {k {\"x\ny\"}} {}", "\"x\ny\""},
        {"0 1 {{} a} \"k {x\ny}\" {}", "x\ny"},
        {"{a} \"k {x\ny}\" {}", "x\ny"},
        {"{a} [list k v] {}", ""},
    };
    for (const auto &c : cases) {
        Kez_Tree t = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
        // The record for b follows each case, so a parser that stopped at the wrong line would
        // lose b or report an error.
        std::string text = std::string(c.text) + "\n0 9 {{} b} {} {}\n";
        int result = Kez_Tree_Restore(interp, t, Kez_Tree_RootNode(t), text.c_str(), 0);
        // A case without a value is one that must fail: "[list k v]" is not run as a command, so
        // the record does not split into the expected elements.
        if (*c.value == '\0') {
            EXPECT_EQ(result, TCL_ERROR) << c.text;
        } else {
            ASSERT_EQ(result, TCL_OK) << c.text << ": " << Result();
            Kez_TreeNode *a = Kez_Tree_FindChild(Kez_Tree_RootNode(t), "a");
            ASSERT_NE(a, nullptr) << c.text;
            EXPECT_EQ(Get(a, "k", t), c.value);
            EXPECT_NE(Kez_Tree_FindChild(Kez_Tree_RootNode(t), "b"), nullptr) << c.text;
        }
        Kez_Tree_Close(t);
    }
    // A value of many lines restores in one pass, from text and from a file.
    std::string big;
    // With 200000 lines in a single record, rescanning from the start of the record at each line
    // would take time growing with the square of its length.
    for (int i = 0; i < 200000; i++) {
        big += "line {" + std::to_string(i) + "}\n";
    }
    Kez_TreeNode *n = Add(root, "n");
    ASSERT_EQ(Set(n, "k", big.c_str()), TCL_OK);
    const std::string text = Dump();
    Kez_Tree t = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    ASSERT_EQ(Kez_Tree_Restore(interp, t, Kez_Tree_RootNode(t), text.c_str(), 0), TCL_OK) << Result();
    EXPECT_EQ(Get(Kez_Tree_FirstChild(Kez_Tree_RootNode(t)), "k", t), big);
    std::string path = "/tmp/kez-tree-big-" + std::to_string(getpid()) + ".dump";
    ASSERT_EQ(Kez_Tree_DumpToFile(interp, tree, root, path.c_str()), TCL_OK);
    // Clears what the first restore made, so the value read next can only come from the file.
    Kez_Tree_DeleteNode(t, Kez_Tree_RootNode(t));
    ASSERT_EQ(Kez_Tree_RestoreFromFile(interp, t, Kez_Tree_RootNode(t), path.c_str(), 0), TCL_OK) << Result();
    EXPECT_EQ(Get(Kez_Tree_FirstChild(Kez_Tree_RootNode(t)), "k", t), big);
    unlink(path.c_str());
    Kez_Tree_Close(t);
}

TEST_F(TreeDataTest, RestoreFindsOrMakesParentsAlongThePath)
{
    // Parent 5 is unknown: p is found or made, q made with id 5.
    ASSERT_EQ(Kez_Tree_Restore(interp, tree, root, "5 9 {{} p q r} {k v} {}\n5 10 {{} p q s} {} {}\n", 0),
              TCL_OK) << Result();
    // For the path {{} p q r} the first label stands for the restore root. The missing p gets the
    // next free id, 1, q takes the parent id 5 named by the record, and r its own id 9. The second
    // record then finds 5 directly.
    EXPECT_EQ(Dump(), "-1 0 {{}} {} {}\n0 1 {{} p} {} {}\n1 5 {{} p q} {} {}\n5 9 {{} p q r} {k v} {}\n"
                      "5 10 {{} p q s} {} {}\n");
    // One label: the restore root is the parent; two: likewise.
    ASSERT_EQ(Kez_Tree_Restore(interp, tree, root, "77 20 {x} {} {}\n78 21 {{} y} {} {}\n", 0), TCL_OK);
    EXPECT_EQ(Kez_Tree_NodeId(Kez_Tree_FindChild(root, "x")), 20);
    EXPECT_EQ(Kez_Tree_NodeId(Kez_Tree_FindChild(root, "y")), 21);
}

// A handler that changes the tree from inside its own call is not entered again, but the other
// handlers are still told of the nested change.
TEST_F(TreeDataTest, RunningHandlerIsNotCalledAgain)
{
    struct Nester {
        Kez_Tree tree;
        int calls = 0;
        static int Proc(ClientData cd, Kez_TreeNotifyEvent *e)
        {
            auto *n = static_cast<Nester *>(cd);
            n->calls++;
            // The depth test ends the nesting if the handler were called again after all, so a
            // regression shows up as a wrong count.
            if (e->node != nullptr && e->node->depth < 5) {
                Kez_Tree_CreateNode(n->tree, e->node, "inner", -1);
            }
            return TCL_OK;
        }
    } nester{tree};
    std::vector<int64_t> seen;
    struct Watcher {
        std::vector<int64_t> *seen;
        static int Proc(ClientData cd, Kez_TreeNotifyEvent *e)
        {
            static_cast<Watcher *>(cd)->seen->push_back(e->inode);
            return TCL_OK;
        }
    } watcher{&seen};
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_CREATE, Nester::Proc, &nester);
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_CREATE, Watcher::Proc, &watcher);
    Add(root, "outer");
    EXPECT_EQ(nester.calls, 1);
    // The first handler creates node 2 while node 1 is still being announced. The watcher is free
    // at that moment and hears of 2 at once, and of 1 only after the first handler returns.
    EXPECT_EQ(seen, (std::vector<int64_t>{2, 1}));
    // The same handler registered twice is one handler.
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_CREATE, Watcher::Proc, &watcher);
    seen.clear();
    Kez_Tree_DeleteEventHandler(tree, KEZ_TREE_NOTIFY_CREATE, Nester::Proc, &nester);
    Add(root, "more");
    // A single entry shows that the second registration did not add a second call. With the
    // nesting handler removed, no inner node follows.
    EXPECT_EQ(seen, (std::vector<int64_t>{3}));
}

TEST_F(TreeDataTest, CallbacksDeletingTheInterpreter)
{
    // A delete handler deletes the interpreter halfway through deleting a
    // subtree; a write trace deletes it halfway through a restore.
    for (int how = 0; how < 2; how++) {
        Tcl_Interp *second = Tcl_CreateInterp();
        ASSERT_EQ(Kez_TclInit(second), TCL_OK);
        Kez_Tree t = Kez_Tree_Open(second, nullptr, KEZ_TREE_CREATE);
        Kez_TreeNode *top = Kez_Tree_CreateNode(t, Kez_Tree_RootNode(t), "top", -1);
        for (int i = 0; i < 50; i++) {
            Kez_Tree_CreateNode(t, top, "n", -1);
        }
        // Counts calls down and deletes the interpreter on the tenth. The errors it returns do not
        // stop the calls before that, or the counter would never reach zero.
        struct Killer {
            Tcl_Interp *interp;
            int countdown;
            static int Event(ClientData cd, Kez_TreeNotifyEvent *)
            {
                auto *k = static_cast<Killer *>(cd);
                if (--k->countdown == 0) {
                    Tcl_DeleteInterp(k->interp);
                }
                return TCL_ERROR;
            }
            static int Trace(ClientData cd, Tcl_Interp *, Kez_TreeNode *, Kez_TreeKey, unsigned int)
            {
                // Only fills the parameter; Event does not look at it, so it can stay
                // uninitialized.
                Kez_TreeNotifyEvent e;
                return Event(cd, &e);
            }
        } killer{second, 10};
        if (how == 0) {
            Kez_Tree_CreateEventHandler(t, KEZ_TREE_NOTIFY_DELETE, Killer::Event, &killer);
            // Deleting top would announce 51 nodes, itself and its 50 children, so the tenth call
            // falls in the middle of the work.
            Kez_Tree_DeleteNode(t, top);
        } else {
            Kez_Tree_CreateTrace(t, nullptr, nullptr, nullptr, KEZ_TREE_TRACE_WRITE, Killer::Trace, &killer);
            std::string text;
            for (int i = 0; i < 30; i++) {
                // Each of the 30 records writes one value, so the tenth write trace fires with
                // twenty records still to come.
                text += "1 " + std::to_string(100 + i) + " {{} top x} {k v} {t}\n";
            }
            Kez_Tree_Restore(second, t, top, text.c_str(), 0);
        }
        // A call after the deletion would take the counter to -1. The token is not closed here,
        // because it went with the interpreter.
        EXPECT_EQ(killer.countdown, 0);     // Nothing more ran once it was gone.
    }
}

// There is no close of t in this test: deleting the interpreter has to do it, and has to drop what
// is still queued for it. The test passes by not crashing.
TEST_F(TreeDataTest, InterpDeletionClosesTokens)
{
    Tcl_Interp *second = Tcl_CreateInterp();
    ASSERT_EQ(Kez_TclInit(second), TCL_OK);
    Kez_Tree t = Kez_Tree_Open(second, "x", KEZ_TREE_CREATE);
    Kez_TreeNode *n = Kez_Tree_CreateNode(t, Kez_Tree_RootNode(t), "n", -1);
    Kez_Tree_SetValue(second, t, n, "k", Tcl_NewStringObj("v", -1));
    Kez_Tree_CreateTrace(t, nullptr, nullptr, nullptr, KEZ_TREE_TRACE_WRITE | KEZ_TREE_TRACE_WHENIDLE,
                         TraceLog::Proc, nullptr);
    // Queues a deferred call just before the interpreter goes. Its client data is null, so
    // delivering it in the idle loop below would crash.
    Kez_Tree_SetValue(second, t, n, "k", Tcl_NewStringObj("w", -1));
    Tcl_DeleteInterp(second);
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
}

} // namespace
