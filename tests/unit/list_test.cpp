// Tests of keyed lists: the NULL-position rules (the reverse of the
// chain's), lookup by the three key kinds, walks from both ends, deletion
// and sorting.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kez.h"
#include "kezList.h"

namespace {

// Checks keyed lists through their C calls and, in places, the fields head, tail, numNodes and
// type. Each test first calls Make() to choose the key kind, builds a list, then compares node
// order through Order() or the result of lookups. One-letter string keys let a single string such
// as "cab" state the whole order. TearDown() destroys the list, so a test must leave listPtr in a
// consistent state.
class ListTest : public ::testing::Test {
protected:
    // The allocator hooks must be in place before the first list is created; the check skips a
    // second installation when they already are.
    static void SetUpTestSuite()
    {
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(nullptr, nullptr, nullptr);
        }
    }
    // Also runs when Make() failed or was not reached; listPtr is then still NULL, which
    // Kez_List_Destroy accepts.
    void TearDown() override { Kez_List_Destroy(listPtr); }

    // TYPE is KEZ_STRING_KEYS, KEZ_ONE_WORD_KEYS or, for array keys, the number of 32-bit words in
    // a key. A failed ASSERT returns from this helper only, not from the test that called it.
    void Make(int64_t type)
    {
        listPtr = Kez_List_Create(type);
        ASSERT_NE(listPtr, nullptr);
    }

    // The string keys read from the head, checking back links and count.
    std::string Order()
    {
        std::string s;
        Kez_ListNode *prev = nullptr;
        int64_t n = 0;
        for (Kez_ListNode *node = Kez_List_FirstNode(listPtr);
             node != nullptr; node = Kez_List_NextNode(node)) {
            // For the first node prev is still NULL, so this also checks that the head has no back
            // link.
            EXPECT_EQ(Kez_List_PrevNode(node), prev);
            EXPECT_EQ(node->listPtr, listPtr);
            // Appends the key as a C string, so Order() is valid only for lists with string keys.
            s += Kez_List_GetKey(node);
            prev = node;
            n++;
        }
        // After the walk prev is the last node visited, or NULL for an empty list, and the tail
        // must agree.
        EXPECT_EQ(Kez_List_LastNode(listPtr), prev);
        EXPECT_EQ(Kez_List_GetLength(listPtr), n);
        return s;
    }

    Kez_List *listPtr = nullptr;
};

TEST_F(ListTest, NullPositionsAreTheReverseOfTheChains)
{
    Make(KEZ_STRING_KEYS);
    Kez_List_Append(listPtr, "a", nullptr);
    Kez_List_Append(listPtr, "b", nullptr);
    Kez_List_Prepend(listPtr, "c", nullptr);
    EXPECT_EQ(Order(), "cab");
    Kez_ListNode *node = Kez_List_CreateNode(listPtr, "h");
    Kez_List_LinkAfter(listPtr, node, nullptr); // NULL: at the head.
    node = Kez_List_CreateNode(listPtr, "t");
    Kez_List_LinkBefore(listPtr, node, nullptr); // NULL: at the tail.
    EXPECT_EQ(Order(), "hcabt");
}

TEST_F(ListTest, InsertAroundGivenNodes)
{
    Make(KEZ_STRING_KEYS);
    Kez_ListNode *a = Kez_List_Append(listPtr, "a", nullptr);
    Kez_ListNode *c = Kez_List_Append(listPtr, "c", nullptr);
    // The order goes from "ac" to "abc", "abcd", "xabcd" and "xabycd", so both calls are tried at
    // an end of the list and in the middle.
    Kez_List_LinkAfter(listPtr, Kez_List_CreateNode(listPtr, "b"), a);
    Kez_List_LinkAfter(listPtr, Kez_List_CreateNode(listPtr, "d"), c);
    Kez_List_LinkBefore(listPtr, Kez_List_CreateNode(listPtr, "x"), a);
    Kez_List_LinkBefore(listPtr, Kez_List_CreateNode(listPtr, "y"), c);
    EXPECT_EQ(Order(), "xabycd");
}

TEST_F(ListTest, GetNthNodeByDirection)
{
    Make(KEZ_STRING_KEYS);
    for (const char *k : {"a", "b", "c"}) {
        Kez_List_Append(listPtr, k, nullptr);
    }
    // Positions count from 0: from the head when direction is positive, from the tail when it is
    // zero or negative. With three nodes, 2 from the tail is "a" and 3 is past the end.
    struct {
        long n;
        int direction;
        const char *expected;
    } cases[] = {
        {0, 1, "a"}, {2, 1, "c"}, {3, 1, nullptr},
        {0, 0, "c"}, {0, -1, "c"}, {2, -1, "a"}, {3, -1, nullptr},
        {-1, 1, nullptr},
    };
    for (const auto &c : cases) {
        Kez_ListNode *node = Kez_List_GetNthNode(listPtr, c.n, c.direction);
        if (c.expected == nullptr) {
            EXPECT_EQ(node, nullptr) << c.n << " " << c.direction;
        } else {
            ASSERT_NE(node, nullptr) << c.n << " " << c.direction;
            EXPECT_STREQ(Kez_List_GetKey(node), c.expected);
        }
    }
    EXPECT_EQ(Kez_List_GetNthNode(nullptr, 0, 1), nullptr);
}

TEST_F(ListTest, StringKeysAreCopiedAndMatchedByContent)
{
    Make(KEZ_STRING_KEYS);
    char key[] = "alpha";
    int one = 1, two = 2;
    Kez_List_Append(listPtr, key, &one);
    Kez_List_Append(listPtr, "a much longer key than one word", &two);
    Kez_List_Append(listPtr, "alpha", &two); // Shadowed by the first.
    // The new text is as long as "alpha", so it fits the array. Had the list kept the caller's
    // pointer, the first key would now read "beta!" and the lookup below would reach the third
    // node, whose value is &two.
    strcpy(key, "beta!");
    Kez_ListNode *node = Kez_List_GetNode(listPtr, "alpha");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Kez_List_GetValue(node), &one);
    node = Kez_List_GetNode(listPtr, "a much longer key than one word");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Kez_List_GetValue(node), &two);
    EXPECT_EQ(Kez_List_GetNode(listPtr, "beta!"), nullptr);
    // A prefix of a stored key is not a match.
    EXPECT_EQ(Kez_List_GetNode(listPtr, "alph"), nullptr);
    EXPECT_EQ(Kez_List_GetNode(nullptr, "alpha"), nullptr);

    // Deleting by key takes the first match only.
    Kez_List_DeleteNodeByKey(listPtr, "alpha");
    node = Kez_List_GetNode(listPtr, "alpha");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Kez_List_GetValue(node), &two);
    EXPECT_EQ(Kez_List_GetLength(listPtr), 2);
    Kez_List_DeleteNodeByKey(listPtr, "missing");
    EXPECT_EQ(Kez_List_GetLength(listPtr), 2);
}

TEST_F(ListTest, OneWordKeysMatchByValue)
{
    // The pointer-sized word is itself the key. Only the addresses of a and b are used, so they
    // need no values, and 42 is never an address to read.
    Make(KEZ_ONE_WORD_KEYS);
    int a, b;
    Kez_List_Append(listPtr, reinterpret_cast<const char *>(&a), &b);
    Kez_List_Append(listPtr, reinterpret_cast<const char *>(intptr_t{42}),
                    &a);
    Kez_ListNode *node =
        Kez_List_GetNode(listPtr, reinterpret_cast<const char *>(&a));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Kez_List_GetValue(node), &b);
    EXPECT_EQ(Kez_List_GetKey(node), reinterpret_cast<const char *>(&a));
    node = Kez_List_GetNode(listPtr, reinterpret_cast<const char *>(42));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Kez_List_GetValue(node), &a);
    // &b is stored as a value, not as a key.
    EXPECT_EQ(Kez_List_GetNode(listPtr, reinterpret_cast<const char *>(&b)),
              nullptr);
}

TEST_F(ListTest, ArrayKeysMatchAllTheirWords)
{
    Make(3);
    // The two keys differ only in their last word, so a comparison that stopped early would return
    // v1.
    uint32_t k1[3] = {1, 2, 3};
    uint32_t k2[3] = {1, 2, 4};
    int v1, v2;
    Kez_List_Append(listPtr, reinterpret_cast<const char *>(k1), &v1);
    Kez_List_Append(listPtr, reinterpret_cast<const char *>(k2), &v2);
    // A separate array with the words of k2, so the match must come from content and not from the
    // address.
    uint32_t probe[3] = {1, 2, 4};
    Kez_ListNode *node =
        Kez_List_GetNode(listPtr, reinterpret_cast<const char *>(probe));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Kez_List_GetValue(node), &v2);
    EXPECT_EQ(memcmp(Kez_List_GetKey(node), k2, sizeof(k2)), 0);
    // The probe is now {0, 2, 4}, which differs from k2 in the first word only.
    probe[0] = 0;
    EXPECT_EQ(Kez_List_GetNode(listPtr, reinterpret_cast<const char *>(probe)),
              nullptr);
}

TEST_F(ListTest, UnlinkAndDelete)
{
    Make(KEZ_STRING_KEYS);
    Kez_ListNode *a = Kez_List_Append(listPtr, "a", nullptr);
    Kez_ListNode *b = Kez_List_Append(listPtr, "b", nullptr);
    Kez_List_Append(listPtr, "c", nullptr);
    // Unlinking does not free the node: b stays usable and is linked again below.
    Kez_List_UnlinkNode(b);
    EXPECT_EQ(Order(), "ac");
    // Unlinking again, or deleting a node that was created but never
    // linked, leaves the list alone.
    Kez_List_UnlinkNode(b);
    EXPECT_EQ(Order(), "ac");
    Kez_List_DeleteNode(Kez_List_CreateNode(listPtr, "z"));
    EXPECT_EQ(Order(), "ac");
    Kez_List_LinkBefore(listPtr, b, nullptr);
    EXPECT_EQ(Order(), "acb");
    Kez_List_DeleteNode(a);
    Kez_List_DeleteNode(Kez_List_GetNode(listPtr, "c"));
    EXPECT_EQ(Order(), "b");
    Kez_List_UnlinkNode(b);
    // Removing the only node must clear both ends and the count, or the relinking that follows
    // would start from stale pointers.
    EXPECT_EQ(listPtr->head, nullptr);
    EXPECT_EQ(listPtr->tail, nullptr);
    EXPECT_EQ(listPtr->numNodes, 0);
    Kez_List_LinkAfter(listPtr, b, nullptr);
    EXPECT_EQ(Order(), "b");

    // A zeroed node that names no list is ignored.
    Kez_ListNode stray = {};
    Kez_List_UnlinkNode(&stray);
    EXPECT_EQ(Order(), "b");
}

// The sort passes pointers to node pointers, hence the extra dereference. strcmp requires string
// keys.
int CompareKeys(Kez_ListNode **n1, Kez_ListNode **n2)
{
    return strcmp(Kez_List_GetKey(*n1), Kez_List_GetKey(*n2));
}

TEST_F(ListTest, SortResetAndEmbedded)
{
    Make(KEZ_STRING_KEYS);
    for (const char *k : {"d", "b", "e", "a", "c"}) {
        Kez_List_Append(listPtr, k, nullptr);
    }
    Kez_List_Sort(listPtr, CompareKeys);
    EXPECT_EQ(Order(), "abcde");
    // Reset drops the nodes but keeps the key type, so the list can be used again.
    Kez_List_Reset(listPtr);
    EXPECT_EQ(Order(), "");
    EXPECT_EQ(listPtr->type, KEZ_STRING_KEYS);
    // Sorting an empty list must do no harm.
    Kez_List_Sort(listPtr, CompareKeys);

    // This list is a local variable, so it is set up with Init and emptied with Reset instead of
    // Create and Destroy.
    Kez_List embedded;
    Kez_List_Init(&embedded, KEZ_ONE_WORD_KEYS);
    Kez_List_Append(&embedded, reinterpret_cast<const char *>(1), nullptr);
    EXPECT_EQ(Kez_List_GetLength(&embedded), 1);
    Kez_List_Reset(&embedded);
    EXPECT_EQ(Kez_List_GetLength(&embedded), 0);
    EXPECT_EQ(embedded.type, KEZ_ONE_WORD_KEYS);
    Kez_List_Reset(nullptr);
    Kez_List_Destroy(nullptr);
}

TEST_F(ListTest, DeathWhenCountIsCorrupt)
{
    Make(KEZ_STRING_KEYS);
    Kez_ListNode *a = Kez_List_Append(listPtr, "a", nullptr);
    // The node is still linked while the count says 0, which makes the assertion in the unlink
    // call fail.
    listPtr->numNodes = 0;
    // A matcher, not a pattern string: the Tcl headers on the include path
    // shadow <regex.h>, which breaks GoogleTest's own regular expressions.
    EXPECT_DEATH(Kez_List_UnlinkNode(a),
                 ::testing::HasSubstr("Assert \"listPtr->numNodes > 0\" "
                                      "failed"));
    // The death test runs its statement in a child process, so here the node is still linked. The
    // count must be 1 again before TearDown() destroys the list.
    listPtr->numNodes = 1;
}

} // namespace
