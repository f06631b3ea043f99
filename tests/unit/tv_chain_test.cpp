// Framework chains: link operations, whole-chain moves and copies, and the
// assertion and panic that end the process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TvChain.h"
#include "TvChainHelper.h"
#include "TvUtils2.h"

namespace {

// The chain's texts, head to tail, checking every back link on the way.
std::string Texts(Tv_Chain *chain)
{
    std::string out;
    Tv_ChainLink *prev = nullptr;
    int n = 0;
    // The walk also covers the empty chain: the head's back link must be null, and after the loop
    // prev is the last link visited, or null, which has to match tailPtr. Each link's data must be
    // a terminated string.
    for (Tv_ChainLink *l = chain->headPtr; l != nullptr; l = l->nextPtr) {
        EXPECT_EQ(l->prevPtr, prev);
        out += static_cast<const char *>(l->clientData);
        prev = l;
        n++;
    }
    EXPECT_EQ(chain->tailPtr, prev);
    EXPECT_EQ(chain->nLinks, n);
    return out;
}

Tv_Chain *Make(const char *texts)
{
    Tv_Chain *chain = Tv_ChainCreate();
    // The literals live as long as the program, so chains built here can be destroyed without
    // freeing their texts. A character missing from this list is silently skipped: Make("aq")
    // would give one link.
    static const char *const letters[] = {"a", "b", "c", "d", "e", "x", "y", "z"};
    for (const char *p = texts; *p != '\0'; p++) {
        for (const char *l : letters) {
            if (l[0] == *p) {
                Tv_ChainAppend(chain, const_cast<char *>(l));
            }
        }
    }
    return chain;
}

TEST(TvChain, JoinPutsTheSourceFirstAndConcatLast)
{
    Tv_Chain *c1 = Make("ab");
    // No pointer to the second chain is kept here, whereas Concat leaves c2 as a valid empty chain
    // that the test still reads and destroys.
    Tv_Chain *result = Tv_ChainJoin(c1, Make("xy"));
    EXPECT_EQ(result, c1);
    EXPECT_EQ(Texts(c1), "xyab");
    Tv_Chain *c2 = Make("xy");
    EXPECT_EQ(Tv_ChainConcat(c1, c2), c1);
    EXPECT_EQ(Texts(c1), "xyabxy");
    EXPECT_EQ(Texts(c2), "");
    Tv_Chain *c3 = Make("z");
    // With one side null the other comes back unchanged, so c3 is still the test's to destroy.
    EXPECT_EQ(Tv_ChainJoin(nullptr, c3), c3);
    EXPECT_EQ(Tv_ChainJoin(c1, nullptr), c1);
    Tv_ChainDestroy(c1);
    Tv_ChainDestroy(c2);
    Tv_ChainDestroy(c3);
}

TEST(TvChain, InsertChainsAfterAndBeforeALink)
{
    Tv_Chain *c1 = Make("abc");
    Tv_Chain *c2 = Make("xy");
    Tv_ChainInsertChainAfter(c1, c2, c1->headPtr);
    EXPECT_EQ(Texts(c1), "axybc");
    Tv_Chain *c3 = Make("z");
    Tv_ChainInsertChainBefore(c1, c3, c1->headPtr);
    EXPECT_EQ(Texts(c1), "zaxybc");
    Tv_Chain *c4 = Make("de");
    // A null link selects an end of the chain: before null appends, after null prepends. So "de"
    // lands last here, and the next "xy" lands first.
    Tv_ChainInsertChainBefore(c1, c4, nullptr);
    EXPECT_EQ(Texts(c1), "zaxybcde");
    Tv_Chain *c5 = Make("xy");
    Tv_ChainInsertChainAfter(c1, c5, nullptr);
    EXPECT_EQ(Texts(c1), "xyzaxybcde");
    // Moving the links leaves each source chain's own structure in place, so all five need
    // destroying.
    for (Tv_Chain *c : {c1, c2, c3, c4, c5}) {
        Tv_ChainDestroy(c);
    }
}

TEST(TvChain, UnlinkingAStrayLinkKeepsTheCount)
{
    Tv_Chain *chain = Make("abc");
    Tv_ChainLink *stray = Tv_ChainNewLink();
    Tv_ChainUnlinkLink(chain, stray);
    EXPECT_EQ(chain->nLinks, 3);
    Tv_ChainLink *middle = Tv_ChainGetNthLink(chain, 1);
    Tv_ChainUnlinkLink(chain, middle);
    // The second unlink must notice that the link has already left. If it lowered the count again,
    // nLinks would be 1 while Texts walks two links.
    Tv_ChainUnlinkLink(chain, middle);
    EXPECT_EQ(Texts(chain), "ac");
    // Unlinking does not release a link, so both are freed by the test.
    free(stray);
    free(middle);
    Tv_ChainDestroy(chain);
}

TEST(TvChain, NthLinkAndAllocLink)
{
    Tv_Chain *chain = Make("abc");
    EXPECT_EQ(Tv_ChainGetNthLink(chain, 0), chain->headPtr);
    EXPECT_EQ(Tv_ChainGetNthLink(chain, 2), chain->tailPtr);
    EXPECT_EQ(Tv_ChainGetNthLink(chain, 3), nullptr);
    EXPECT_EQ(Tv_ChainGetNthLink(chain, -1), nullptr);
    EXPECT_EQ(Tv_ChainGetNthLink(nullptr, 0), nullptr);
    Tv_ChainLink *link = Tv_ChainAllocLink(32);
    ASSERT_NE(link->clientData, nullptr);
    memset(link->clientData, 0x55, 32);  // the extra bytes are the link's own
    Tv_ChainLinkBefore(chain, link, chain->headPtr);
    EXPECT_EQ(chain->headPtr, link);
    Tv_ChainDeleteLink(chain, link);
    // With no extra bytes requested there is nothing for clientData to point at, so it stays null.
    Tv_ChainLink *bare = Tv_ChainAllocLink(0);
    EXPECT_EQ(bare->clientData, nullptr);
    free(bare);
    Tv_ChainReset(chain);
    EXPECT_EQ(chain->nLinks, 0);
    Tv_ChainReset(nullptr);
    Tv_ChainDestroy(chain);
}

int CompareTexts(Tv_ChainLink **a, Tv_ChainLink **b)
{
    // The arguments point at link pointers, not at links, hence the extra dereference before the
    // text is reached.
    return strcmp(static_cast<const char *>((*a)->clientData), static_cast<const char *>((*b)->clientData));
}

TEST(TvChain, SortRelinksEveryLink)
{
    Tv_Chain *chain = Make("dbeac");
    Tv_ChainSort(chain, CompareTexts);
    // Texts rechecks the back links and the tail, so a sort that only fixed the forward order
    // would fail here.
    EXPECT_EQ(Texts(chain), "abcde");
    Tv_ChainDestroy(chain);
}

int failOnSecond;
int CopyFailingSecond(void **to, void *from)
{
    // The count rises before the test, so after a reset to 0 the first call copies "a" and the
    // second reports failure for "b" with a nonzero result.
    if (++failOnSecond == 2) {
        return 1;
    }
    return Tv_ChainCharCpyFxn(to, from);
}

TEST(TvChain, CopyStopsAtAFailingCopyKeepingEarlierCopies)
{
    Tv_Chain *source = Make("abc");
    Tv_Chain *target = Tv_ChainCreate();
    failOnSecond = 0;
    EXPECT_EQ(Tv_ChainCopy(target, source, CopyFailingSecond), -1);
    EXPECT_EQ(Texts(target), "a");
    EXPECT_NE(target->headPtr->clientData, source->headPtr->clientData);
    // The copy is a separate heap string that Tv_ChainReset does not free, and its pointer would
    // be lost with the link, so it goes first.
    free(target->headPtr->clientData);
    Tv_ChainReset(target);
    EXPECT_EQ(Tv_ChainCopy(target, source, Tv_ChainCharCpyFxn), 0);
    EXPECT_EQ(Texts(target), "abc");
    EXPECT_EQ(Tv_ChainCopy(nullptr, nullptr, Tv_ChainCharCpyFxn), -1);
    EXPECT_EQ(Tv_ChainCopy(target, source, nullptr), -1);
    // A null target alone is no error, unlike a missing copy function.
    EXPECT_EQ(Tv_ChainCopy(nullptr, source, Tv_ChainCharCpyFxn), 0);
    // Only the target's texts came from the heap; the source still holds literals, which must not
    // reach free.
    for (Tv_ChainLink *l = target->headPtr; l != nullptr; l = l->nextPtr) {
        free(l->clientData);
    }
    EXPECT_EQ(Tv_ChainCharCmpFxn(const_cast<char *>("a"), const_cast<char *>("b")), strcmp("a", "b"));
    Tv_ChainDestroy(target);
    Tv_ChainDestroy(source);
}

TEST(TvChainDeathTest, AssertAndPanicEndTheProcessWithTheirMessage)
{
    // The statement runs in a child process whose stderr is matched, and the leading anchor means
    // nothing may be printed ahead of the message.
    EXPECT_DEATH(Tv_Assert("linkPtr", "TvChain.cpp", 42), "^line 42 of TvChain.cpp: Assert \"linkPtr\" failed\n");
    EXPECT_DEATH(Tv_Panic("out of %s after %d tries", "memory", 3), "^out of memory after 3 tries\n");
}

} // namespace
