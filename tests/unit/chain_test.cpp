// Tests of chains: insertion with and without a position, unlinking,
// positional lookup from both ends, sorting, reversing and ordering tests.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezChain.h"

namespace {

// Exercises a doubly linked chain whose links carry untyped pointers. Each test starts with an
// empty chain held inside the fixture and fills it mostly through Add, using one-letter strings as
// values. Order then turns the chain into a string such as "abc" and checks back links, tail and
// count on the way, so most tests only compare strings after each change. Whatever is still linked
// at the end is released by TearDown.
class ChainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Links come from the library's allocator, which has to be set up before the first one is
        // made. The check leaves an allocator that is already set up alone.
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(nullptr, nullptr, nullptr);
        }
    }
    void SetUp() override { Kez_Chain_Init(&chain); }
    // Reset releases the links but not the chain itself, which is part of the fixture.
    void TearDown() override { Kez_Chain_Reset(&chain); }

    // The chain's client data read from the head, checking every back link
    // and the count on the way.
    std::string Order()
    {
        std::string s;
        // Starting from null also checks that the head has no back link.
        Kez_ChainLink *prev = nullptr;
        int64_t n = 0;
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(&chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            EXPECT_EQ(Kez_Chain_PrevLink(l), prev);
            s += static_cast<const char *>(Kez_Chain_GetValue(l));
            prev = l;
            n++;
        }
        // The last link visited must be the tail; in an empty chain both are null.
        EXPECT_EQ(Kez_Chain_LastLink(&chain), prev);
        EXPECT_EQ(Kez_Chain_GetLength(&chain), n);
        return s;
    }

    // The chain stores the pointer, not a copy. The cast only drops const for the untyped value;
    // the strings are never written.
    Kez_ChainLink *Add(const char *s)
    {
        return Kez_Chain_Append(&chain, const_cast<char *>(s));
    }

    Kez_Chain chain;
};

// Turns a missing link into the text "NULL", so that the lookup table can hold one kind of
// expected value.
const char *ValueOf(Kez_ChainLink *l)
{
    return (l == nullptr) ? "NULL" : static_cast<const char *>(l->clientData);
}

TEST_F(ChainTest, GetNthLinkFromBothEnds)
{
    Add("a");
    Add("b");
    Add("c");
    struct {
        long n;
        const char *expected;
    } cases[] = {
        {0, "a"}, {1, "b"}, {2, "c"}, {3, "NULL"}, {100, "NULL"},
        // Negative positions count back from the tail, which itself is
        // reachable only from the head side.
        {-1, "b"}, {-2, "a"}, {-3, "NULL"},
    };
    for (const auto &c : cases) {
        // In "abc", -1 gives the link before the tail, -2 the head, and -3 runs off the front and
        // gives null, as 3 does off the end.
        EXPECT_STREQ(ValueOf(Kez_Chain_GetNthLink(&chain, c.n)), c.expected)
            << "n = " << c.n;
    }
    EXPECT_EQ(Kez_Chain_GetNthLink(nullptr, 0), nullptr);
    Kez_Chain empty;
    Kez_Chain_Init(&empty);
    EXPECT_EQ(Kez_Chain_GetNthLink(&empty, 0), nullptr);
    EXPECT_EQ(Kez_Chain_GetNthLink(&empty, -1), nullptr);
}

TEST_F(ChainTest, NullPositionsInsertAtTheEnds)
{
    Add("b");
    // A new link belongs to the caller until it is linked in; from then on it is released with the
    // chain.
    Kez_ChainLink *l = Kez_Chain_NewLink();
    Kez_Chain_SetValue(l, const_cast<char *>("c"));
    Kez_Chain_LinkAfter(&chain, l, nullptr); // NULL: at the tail.
    l = Kez_Chain_NewLink();
    Kez_Chain_SetValue(l, const_cast<char *>("a"));
    Kez_Chain_LinkBefore(&chain, l, nullptr); // NULL: at the head.
    EXPECT_EQ(Order(), "abc");
    Kez_Chain_Prepend(&chain, const_cast<char *>("0"));
    EXPECT_EQ(Order(), "0abc");
}

TEST_F(ChainTest, InsertAroundGivenLinks)
{
    Kez_ChainLink *a = Add("a");
    Kez_ChainLink *c = Add("c");
    Kez_ChainLink *l = Kez_Chain_NewLink();
    Kez_Chain_SetValue(l, const_cast<char *>("b"));
    Kez_Chain_LinkAfter(&chain, l, a);
    EXPECT_EQ(Order(), "abc");
    l = Kez_Chain_NewLink();
    Kez_Chain_SetValue(l, const_cast<char *>("d"));
    Kez_Chain_LinkAfter(&chain, l, c); // After the tail: the new tail.
    EXPECT_EQ(Order(), "abcd");
    l = Kez_Chain_NewLink();
    Kez_Chain_SetValue(l, const_cast<char *>("x"));
    Kez_Chain_LinkBefore(&chain, l, a); // Before the head: the new head.
    l = Kez_Chain_NewLink();
    Kez_Chain_SetValue(l, const_cast<char *>("y"));
    // Tests linking before a middle link: "xabcd" becomes "xabycd", and the Order call below
    // covers this and the new head together.
    Kez_Chain_LinkBefore(&chain, l, c);
    EXPECT_EQ(Order(), "xabycd");
}

TEST_F(ChainTest, UnlinkAndDelete)
{
    Kez_ChainLink *a = Add("a");
    Kez_ChainLink *b = Add("b");
    Kez_ChainLink *c = Add("c");
    // Unlinking takes the link out without freeing it, and clears both of its pointers so that it
    // can be linked in again.
    Kez_Chain_UnlinkLink(&chain, b);
    EXPECT_EQ(Order(), "ac");
    EXPECT_EQ(b->prev, nullptr);
    EXPECT_EQ(b->next, nullptr);
    // An unlinked link can go back in, and unlinking a free-standing link
    // leaves the count alone.
    Kez_Chain_UnlinkLink(&chain, b);
    EXPECT_EQ(Order(), "ac");
    Kez_Chain_LinkBefore(&chain, b, nullptr);
    EXPECT_EQ(Order(), "bac");
    // Unlike unlinking, deleting also frees the link, so c must not be used after this. Here it is
    // the tail; b below is the head.
    Kez_Chain_DeleteLink(&chain, c);
    EXPECT_EQ(Order(), "ba");
    Kez_Chain_DeleteLink(&chain, b);
    EXPECT_EQ(Order(), "a");
    // Taking out the only link must leave both ends null and the count at zero.
    Kez_Chain_UnlinkLink(&chain, a);
    EXPECT_EQ(chain.head, nullptr);
    EXPECT_EQ(chain.tail, nullptr);
    EXPECT_EQ(chain.numLinks, 0);
    // Relinked into the now empty chain, the link is both ends.
    Kez_Chain_LinkAfter(&chain, a, nullptr);
    EXPECT_EQ(Order(), "a");
}

TEST_F(ChainTest, AllocLinkCarriesItsExtraSpace)
{
    Kez_ChainLink *l = Kez_Chain_AllocLink(32);
    ASSERT_NE(Kez_Chain_GetValue(l), nullptr);
    // The value points at the space directly behind the link, in the same block, so it needs no
    // free of its own.
    EXPECT_EQ(Kez_Chain_GetValue(l), static_cast<void *>(l + 1));
    const char zeros[32] = {};
    EXPECT_EQ(memcmp(Kez_Chain_GetValue(l), zeros, 32), 0);
    memset(Kez_Chain_GetValue(l), 0xff, 32); // Writable, freed with the link.
    Kez_Chain_LinkAfter(&chain, l, nullptr);
    Kez_ChainLink *bare = Kez_Chain_AllocLink(0);
    // With no extra space requested there is nothing to point at, and the value stays null.
    EXPECT_EQ(Kez_Chain_GetValue(bare), nullptr);
    EXPECT_EQ(bare->prev, nullptr);
    EXPECT_EQ(bare->next, nullptr);
    Kez_Chain_LinkAfter(&chain, bare, nullptr);
    EXPECT_EQ(Kez_Chain_GetLength(&chain), 2);
}

// Receives the addresses of link pointers rather than the links, hence the extra dereference.
// Negative, zero and positive results follow strcmp.
int CompareStrings(Kez_ChainLink **l1, Kez_ChainLink **l2)
{
    return strcmp(static_cast<const char *>((*l1)->clientData),
                  static_cast<const char *>((*l2)->clientData));
}

TEST_F(ChainTest, SortAndReverse)
{
    for (const char *s : {"d", "b", "e", "a", "c"}) {
        Add(s);
    }
    Kez_Chain_Sort(&chain, CompareStrings);
    EXPECT_EQ(Order(), "abcde");
    Kez_Chain_Reverse(&chain);
    EXPECT_EQ(Order(), "edcba");
    // The chain can be filled again after a reset without another Init.
    Kez_Chain_Reset(&chain);
    Add("z");
    Kez_Chain_Sort(&chain, CompareStrings);
    // Chains of one link and of none are the edge cases, where the ends must come out unchanged.
    Kez_Chain_Reverse(&chain);
    EXPECT_EQ(Order(), "z");
    Kez_Chain_Reset(&chain);
    Kez_Chain_Reverse(&chain);
    EXPECT_EQ(Order(), "");
}

TEST_F(ChainTest, IsBefore)
{
    Kez_ChainLink *a = Add("a");
    Kez_ChainLink *b = Add("b");
    Kez_ChainLink *c = Add("c");
    // The test is not strict: a link counts as before itself.
    EXPECT_EQ(Kez_Chain_IsBefore(a, a), 1);
    EXPECT_EQ(Kez_Chain_IsBefore(a, c), 1);
    EXPECT_EQ(Kez_Chain_IsBefore(b, c), 1);
    EXPECT_EQ(Kez_Chain_IsBefore(c, a), 0);
    EXPECT_EQ(Kez_Chain_IsBefore(c, b), 0);
}

TEST_F(ChainTest, CreateResetDestroy)
{
    Kez_Chain *chainPtr = Kez_Chain_Create();
    ASSERT_NE(chainPtr, nullptr);
    EXPECT_EQ(Kez_Chain_GetLength(chainPtr), 0);
    EXPECT_EQ(Kez_Chain_FirstLink(chainPtr), nullptr);
    // These live on the stack, so the chain must not free what its values point to when it is
    // reset or destroyed.
    int values[100];
    for (int &v : values) {
        Kez_Chain_Append(chainPtr, &v);
    }
    EXPECT_EQ(Kez_Chain_GetLength(chainPtr), 100);
    // Comparing addresses shows that the pointer itself was stored.
    EXPECT_EQ(Kez_Chain_GetValue(Kez_Chain_LastLink(chainPtr)), &values[99]);
    Kez_Chain_Reset(chainPtr);
    EXPECT_EQ(Kez_Chain_GetLength(chainPtr), 0);
    EXPECT_EQ(Kez_Chain_LastLink(chainPtr), nullptr);
    Kez_Chain_Append(chainPtr, &values[0]);
    // A chain from Create is released with Destroy, which also takes the link that is still in it.
    Kez_Chain_Destroy(chainPtr);
    // NULL chains are accepted where the interface says so.
    Kez_Chain_Reset(nullptr);
    Kez_Chain_Destroy(nullptr);
    EXPECT_EQ(Kez_Chain_GetLength(static_cast<Kez_Chain *>(nullptr)), 0);
    EXPECT_EQ(Kez_Chain_FirstLink(static_cast<Kez_Chain *>(nullptr)), nullptr);
}

} // namespace
