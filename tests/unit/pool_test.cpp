// Pools: where items are carved from, block sizes of fixed pools, the free
// list, oversized items and alignment.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kezTestAlloc.h"
#include "kez.h"
#include "kezPool.h"

namespace {

char *Alloc(Kez_Pool pool, size_t size)
{
    char *item = static_cast<char *>(Kez_Pool_AllocItem(pool, size));
    std::memset(item, 0xa5, size);  // The sanitizer checks the item is ours.
    return item;
}

// The item space of a 64 KiB block of a string or variable pool.
constexpr size_t kSpace = 65528;

size_t CountBlocks(Kez_Pool pool)
{
    size_t n = 0;
    for (void *block = pool->headPtr; block != nullptr; block = *static_cast<void **>(block)) {
        n++;
    }
    return n;
}

TEST(StringPool, CarvesFromTheEndWithoutRounding)
{
    Kez_Pool pool = Kez_Pool_Create(KEZ_STRING_ITEMS);
    char *first = Alloc(pool, 5);
    EXPECT_EQ(first, static_cast<char *>(pool->headPtr) + 8 + kSpace - 5);
    char *second = Alloc(pool, 3);
    EXPECT_EQ(second, first - 3);
    EXPECT_EQ(pool->bytesLeft, kSpace - 8);

    // A request that does not fit abandons the rest of the block as waste.
    Alloc(pool, kSpace - 8 - 100);
    EXPECT_EQ(pool->bytesLeft, 100u);
    Alloc(pool, 101);
    EXPECT_EQ(pool->waste, 100u);
    EXPECT_EQ(CountBlocks(pool), 2u);
    EXPECT_EQ(pool->bytesLeft, kSpace - 101);
    Kez_Pool_Destroy(pool);
}

TEST(StringPool, OversizedItemsKeepTheCurrentBlock)
{
    Kez_Pool pool = Kez_Pool_Create(KEZ_STRING_ITEMS);
    char *small = Alloc(pool, 10);
    void *current = pool->headPtr;
    char *big = Alloc(pool, 70000);
    EXPECT_EQ(pool->headPtr, current);
    EXPECT_EQ(CountBlocks(pool), 2u);
    EXPECT_EQ(Alloc(pool, 10), small - 10);
    EXPECT_EQ(pool->waste, 0u);
    big[69999] = 1;

    // 65527 bytes still fit one block; 65528 do not.
    Alloc(pool, 65527);
    EXPECT_EQ(CountBlocks(pool), 3u);
    EXPECT_EQ(pool->bytesLeft, 1u);
    current = pool->headPtr;
    Alloc(pool, 65528);
    EXPECT_EQ(pool->headPtr, current);
    EXPECT_EQ(pool->bytesLeft, 1u);
    EXPECT_EQ(CountBlocks(pool), 4u);
    Kez_Pool_Destroy(pool);
}

TEST(StringPool, OversizedFirstItemBecomesTheCurrentBlock)
{
    Kez_Pool pool = Kez_Pool_Create(KEZ_STRING_ITEMS);
    Alloc(pool, 100000);
    EXPECT_NE(pool->headPtr, nullptr);
    EXPECT_EQ(pool->bytesLeft, 0u);
    Alloc(pool, 1);
    EXPECT_EQ(CountBlocks(pool), 2u);
    EXPECT_EQ(pool->bytesLeft, kSpace - 1);
    Kez_Pool_Destroy(pool);
}

// An empty first item still comes from a real block: there is none to carve
// it from yet.
TEST(Pool, EmptyFirstItemStartsABlock)
{
    for (int kind : {KEZ_STRING_ITEMS, KEZ_VARIABLE_SIZE_ITEMS}) {
        Kez_Pool pool = Kez_Pool_Create(kind);
        char *empty = Alloc(pool, 0);
        ASSERT_NE(pool->headPtr, nullptr) << kind;
        EXPECT_EQ(empty, static_cast<char *>(pool->headPtr) + 8 + kSpace) << kind;
        EXPECT_EQ(pool->bytesLeft, kSpace) << kind;
        EXPECT_EQ(CountBlocks(pool), 1u) << kind;
        EXPECT_EQ(Alloc(pool, 8), empty - 8) << kind;
        EXPECT_EQ(pool->waste, 0u) << kind;
        Kez_Pool_Destroy(pool);
    }
}

TEST(VariablePool, RoundsToEightBytesAndAligns)
{
    Kez_Pool pool = Kez_Pool_Create(KEZ_VARIABLE_SIZE_ITEMS);
    char *first = Alloc(pool, 5);
    char *second = Alloc(pool, 8);
    EXPECT_EQ(second, first - 8);
    EXPECT_EQ(pool->bytesLeft, kSpace - 16);
    for (size_t size : {1, 3, 13, 24, 1000, 70001}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Alloc(pool, size)) % 8, 0u) << size;
    }
    Kez_Pool_Destroy(pool);
}

TEST(FixedPool, BlocksDoubleUntilTheyExceedTheSmallItemLimit)
{
    Kez_Pool pool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    // 24-byte items: blocks of 24, 48, 96 ... bytes, items carved downwards.
    Alloc(pool, 24);
    EXPECT_EQ(pool->itemSize, 24u);
    EXPECT_EQ(pool->bytesLeft, 0u);
    char *a = Alloc(pool, 24);
    EXPECT_EQ(pool->bytesLeft, 24u);
    EXPECT_EQ(Alloc(pool, 24), a - 24);
    EXPECT_EQ(pool->bytesLeft, 0u);
    Alloc(pool, 24);
    EXPECT_EQ(pool->bytesLeft, 72u);
    EXPECT_EQ(CountBlocks(pool), 3u);
    Kez_Pool_Destroy(pool);

    // 32-byte items: blocks of 1 to 1024 items, then 2048 items (65536 bytes).
    pool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    size_t items = 0;
    for (int i = 0; i <= 10; i++) {
        items += size_t(1) << i;
    }
    for (size_t i = 0; i < items; i++) {
        Alloc(pool, 32);
    }
    EXPECT_EQ(pool->poolSize, 11u);
    EXPECT_EQ(CountBlocks(pool), 11u);
    Alloc(pool, 32);
    EXPECT_EQ(pool->bytesLeft, 65536u - 32);
    EXPECT_EQ(pool->poolSize, 11u);
    for (int i = 0; i < 2048; i++) {
        Alloc(pool, 32);
    }
    EXPECT_EQ(pool->bytesLeft, 65536u - 32);
    EXPECT_EQ(pool->poolSize, 11u);
    EXPECT_EQ(CountBlocks(pool), 13u);
    Kez_Pool_Destroy(pool);
}

TEST(FixedPool, FreeListServesOnlyWhenTheBlockIsExhausted)
{
    Kez_Pool pool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    for (int i = 0; i < 4; i++) {
        Alloc(pool, 20);  // Rounded to 24; the fourth starts a block of 4.
    }
    EXPECT_EQ(pool->itemSize, 24u);
    EXPECT_EQ(pool->bytesLeft, 72u);
    char *freed = Alloc(pool, 24);
    Kez_Pool_FreeItem(pool, freed);
    EXPECT_EQ(pool->freePtr, freed);

    // The block still has room: the freed item waits.
    char *next = Alloc(pool, 24);
    EXPECT_NE(next, freed);
    EXPECT_EQ(Alloc(pool, 24), next - 24);
    EXPECT_EQ(pool->bytesLeft, 0u);
    EXPECT_EQ(Alloc(pool, 24), freed);
    EXPECT_EQ(pool->freePtr, nullptr);
    EXPECT_EQ(CountBlocks(pool), 3u);
    // The list is empty again: a new block of 8 items.
    Alloc(pool, 24);
    EXPECT_EQ(pool->bytesLeft, 7u * 24);
    Kez_Pool_Destroy(pool);
}

TEST(FixedPool, FreeListIsLastInFirstOut)
{
    Kez_Pool pool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    std::vector<char *> items;
    for (int i = 0; i < 7; i++) {  // Blocks of 1, 2 and 4 items, all used.
        items.push_back(Alloc(pool, 16));
    }
    EXPECT_EQ(pool->bytesLeft, 0u);
    for (char *item : items) {
        Kez_Pool_FreeItem(pool, item);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        EXPECT_EQ(Alloc(pool, 16), *it);
    }
    EXPECT_EQ(CountBlocks(pool), 3u);
    Kez_Pool_Destroy(pool);
}

// An item must hold the free-list link, so a zero-size request gets one word.
TEST(FixedPool, ZeroSizeItemsHoldTheFreeLink)
{
    Kez_Pool pool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    char *a = Alloc(pool, 0);
    EXPECT_EQ(pool->itemSize, 8u);
    Kez_Pool_FreeItem(pool, a);
    EXPECT_EQ(Alloc(pool, 0), a);
    char *b = Alloc(pool, 8);
    EXPECT_EQ(Alloc(pool, 8), b - 8);
    Kez_Pool_Destroy(pool);
}

TEST(Pool, StringAndVariablePoolsIgnoreFree)
{
    for (int kind : {KEZ_STRING_ITEMS, KEZ_VARIABLE_SIZE_ITEMS}) {
        Kez_Pool pool = Kez_Pool_Create(kind);
        char *a = Alloc(pool, 16);
        Kez_Pool_FreeItem(pool, a);
        EXPECT_EQ(pool->freePtr, nullptr);
        EXPECT_EQ(Alloc(pool, 16), a - 16);
        Kez_Pool_Destroy(pool);
    }
}

// Destroying returns every block at once; the leak checker sees the rest.
TEST(Pool, ManyItemsDestroyedAtOnce)
{
    for (int kind : {KEZ_STRING_ITEMS, KEZ_FIXED_SIZE_ITEMS, KEZ_VARIABLE_SIZE_ITEMS}) {
        Kez_Pool pool = Kez_Pool_Create(kind);
        for (int i = 0; i < 100000; i++) {
            Alloc(pool, (kind == KEZ_FIXED_SIZE_ITEMS) ? 40 : static_cast<size_t>(i % 97 + 1));
        }
        EXPECT_GT(CountBlocks(pool), 1u);
        Kez_Pool_Destroy(pool);
    }
}

TEST(PoolDeathTest, MisuseIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Kez_Pool pool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    Alloc(pool, 24);
    // Matchers, not regular expressions: Tcl's private headers bring their
    // own regex.h, which the test library's regex record does not agree with.
    EXPECT_DEATH(Kez_Pool_AllocItem(pool, 32), testing::HasSubstr("size == poolPtr->itemSize"));
    Kez_Pool_Destroy(pool);
    EXPECT_DEATH(Kez_Pool_Create(7), testing::HasSubstr("unknown pool type 7"));
}

} // namespace
