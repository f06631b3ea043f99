// Framework memory pools: the carving of blocks, waste, big items and the
// fixed-size kind's block growth and free chain.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TvPool.h"

namespace {

// Destroys the pool at the end of the scope, also when a failed ASSERT leaves the test early.
struct PoolGuard {
    Tv_Pool pool;
    explicit PoolGuard(int type) : pool(Tv_PoolCreate(type)) {}
    ~PoolGuard() { Tv_PoolDestroy(pool); }
};

// The bytes for items begin right after the chain header of the head block. Call it only once
// something has been allocated, so that there is a head.
char *BlockStart(Tv_Pool pool)
{
    return reinterpret_cast<char *>(pool->headPtr) + sizeof(Tv_PoolChain);
}

TEST(TvPool, FirstSmallItemsComeFromTheTopOfANewBlock)
{
    PoolGuard variable(TV_VARIABLE_SIZE_ITEMS);
    char *item = static_cast<char *>(Tv_PoolAllocItem(variable.pool, 1));
    // A block offers 65528 bytes and is carved from the top down. Variable items are rounded up to
    // 8, so one byte leaves 65520, which is also the item's offset.
    EXPECT_EQ(variable.pool->bytesLeft, 65520u);
    EXPECT_EQ(item, BlockStart(variable.pool) + 65520);

    PoolGuard strings(TV_STRING_ITEMS);
    item = static_cast<char *>(Tv_PoolAllocItem(strings.pool, 1));
    // String items are not rounded: one byte takes one byte, 65528 - 1 = 65527.
    EXPECT_EQ(strings.pool->bytesLeft, 65527u);
    EXPECT_EQ(item, BlockStart(strings.pool) + 65527);
    // The next item ends where the previous began.
    char *next = static_cast<char *>(Tv_PoolAllocItem(strings.pool, 3));
    EXPECT_EQ(next + 3, item);
}

TEST(TvPool, BigRequestsGetABlockOfTheirOwnBehindTheHead)
{
    PoolGuard variable(TV_VARIABLE_SIZE_ITEMS);
    Tv_PoolAllocItem(variable.pool, 8);
    Tv_PoolChain *head = variable.pool->headPtr;
    char *big = static_cast<char *>(Tv_PoolAllocItem(variable.pool, 65521));
    // The request does not fit into the 65520 bytes left, yet the head stays. The big block is
    // linked in second place, so small items go on using the rest of the head and nothing is
    // counted as waste.
    EXPECT_EQ(variable.pool->headPtr, head);
    EXPECT_EQ(reinterpret_cast<char *>(head->nextPtr) + sizeof(Tv_PoolChain), big);
    EXPECT_EQ(variable.pool->bytesLeft, 65520u);
    EXPECT_EQ(variable.pool->waste, 0u);

    PoolGuard strings(TV_STRING_ITEMS);
    // One byte less than a whole block is still carved from an ordinary block, with no second
    // block behind it.
    Tv_PoolAllocItem(strings.pool, 65527);
    EXPECT_EQ(strings.pool->bytesLeft, 1u);
    EXPECT_EQ(strings.pool->headPtr->nextPtr, nullptr);
}

TEST(TvPool, AGivenUpBlockCountsAsWaste)
{
    PoolGuard variable(TV_VARIABLE_SIZE_ITEMS);
    Tv_PoolAllocItem(variable.pool, 40000);
    Tv_PoolChain *first = variable.pool->headPtr;
    Tv_PoolAllocItem(variable.pool, 40000);
    // The second item does not fit into the 65528 - 40000 = 25528 bytes left, so that rest is
    // given up and counted.
    EXPECT_EQ(variable.pool->waste, 25528u);
    // The new block goes in front, and the old one stays in the chain.
    EXPECT_EQ(variable.pool->headPtr->nextPtr, first);
}

TEST(TvPool, ZeroByteRequestsGiveDistinctItems)
{
    for (int type : {TV_STRING_ITEMS, TV_FIXED_SIZE_ITEMS, TV_VARIABLE_SIZE_ITEMS}) {
        PoolGuard guard(type);
        // Even a request for nothing must use up some space, or both calls would return the same
        // address.
        void *a = Tv_PoolAllocItem(guard.pool, 0);
        void *b = Tv_PoolAllocItem(guard.pool, 0);
        EXPECT_NE(a, b) << "type " << type;
    }
    EXPECT_EQ(Tv_PoolCreate(3), nullptr);
    EXPECT_EQ(Tv_PoolCreate(-1), nullptr);
}

TEST(TvPool, FixedBlocksDoubleUntilTheCarvingLimit)
{
    PoolGuard fixed(TV_FIXED_SIZE_ITEMS);
    std::vector<size_t> itemsPerBlock;
    // The doubling blocks hold 1 + 2 + 4 + ... + 2048 = 4095 items, and three blocks at the limit
    // of 4096 follow.
    for (int i = 0; i < 4095 + 3 * 4096; i++) {
        // This must be read before the allocation, which fills bytesLeft anew. Nothing is freed in
        // this test, so 0 bytes left means that the next item needs a new block.
        bool newBlock = fixed.pool->bytesLeft == 0;
        Tv_PoolAllocItem(fixed.pool, 20);
        if (newBlock) {
            // Items of 20 bytes are rounded up to 24, and one has already been taken. In the
            // second block 24 bytes are left, so 24 / 24 + 1 gives 2.
            itemsPerBlock.push_back(fixed.pool->bytesLeft / 24 + 1);
        }
    }
    EXPECT_EQ(fixed.pool->itemSize, 24u);
    std::vector<size_t> expected = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 4096, 4096};
    EXPECT_EQ(itemsPerBlock, expected);
}

TEST(TvPool, FreedFixedItemsComeBackLastInFirstOutWhenTheBlockIsFull)
{
    PoolGuard fixed(TV_FIXED_SIZE_ITEMS);
    void *a = Tv_PoolAllocItem(fixed.pool, 16);  // a block of one item
    void *b = Tv_PoolAllocItem(fixed.pool, 16);  // a block of two
    void *c = Tv_PoolAllocItem(fixed.pool, 16);
    // The blocks of one and two items are now used up, so the next requests have to turn to the
    // freed items.
    ASSERT_EQ(fixed.pool->bytesLeft, 0u);
    Tv_PoolFreeItem(fixed.pool, a);
    Tv_PoolFreeItem(fixed.pool, c);
    EXPECT_EQ(Tv_PoolAllocItem(fixed.pool, 16), c);
    EXPECT_EQ(Tv_PoolAllocItem(fixed.pool, 16), a);
    // The free chain is empty again and b is still in use, so this item has to come from a new
    // block.
    EXPECT_NE(Tv_PoolAllocItem(fixed.pool, 16), b);
    // String and variable items are never reused.
    PoolGuard variable(TV_VARIABLE_SIZE_ITEMS);
    void *v = Tv_PoolAllocItem(variable.pool, 8);
    Tv_PoolFreeItem(variable.pool, v);
    EXPECT_NE(Tv_PoolAllocItem(variable.pool, 8), v);
}

TEST(TvPoolDeathTest, AFixedPoolRefusesAnotherItemSize)
{
    // The first request fixes the item size of the pool at 8, so asking for 16 trips the
    // assertion. The pattern leaves the line number open so that edits to the pool's source don't
    // break the test.
    EXPECT_DEATH(
        {
            Tv_Pool pool = Tv_PoolCreate(TV_FIXED_SIZE_ITEMS);
            Tv_PoolAllocItem(pool, 8);
            Tv_PoolAllocItem(pool, 16);
        },
        "line [0-9]+ of TvPool.cpp: Assert \"size == poolPtr->itemSize\" failed");
}

} // namespace
