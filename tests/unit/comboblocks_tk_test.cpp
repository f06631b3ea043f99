// The blocks of item records of the combo menu: slots handed out zeroed,
// freed slots taken again first, blocks with room kept first in the list,
// a block unmapped with its last slot, and blocks outliving their widget.

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "kezComboBlocks.h"

namespace {

const size_t slotSize = 208;

// Whether the page at P is mapped.
bool Mapped(const void *p)
{
    unsigned char vec;
    void *page = reinterpret_cast<void *>(
        reinterpret_cast<uintptr_t>(p) &
        ~(uintptr_t)(sysconf(_SC_PAGESIZE) - 1));
    return mincore(page, 1, &vec) == 0 || errno != ENOMEM;
}

KezComboBlock *BlockOf(const void *slot)
{
    return reinterpret_cast<KezComboBlock *>(
        reinterpret_cast<uintptr_t>(slot) &
        ~(uintptr_t)(kezComboBlockSize - 1));
}

std::vector<KezComboBlock *> Blocks(const KezComboBlockList &list)
{
    std::vector<KezComboBlock *> blocks;
    for (KezComboBlock *b = list.head; b != nullptr; b = b->next) {
        EXPECT_EQ(b->owner, &list);
        EXPECT_EQ(b->next == nullptr ? list.tail : b->next->prev, b);
        blocks.push_back(b);
    }
    return blocks;
}

TEST(ComboBlocks, FewRecordsStayOnTheHeap)
{
    KezComboBlockList list = {};
    for (long wanted : {0L, -1L, 1L, 1000L}) {
        list.numWanted = wanted;
        EXPECT_EQ(KezComboBlockAlloc(&list, slotSize), nullptr) << wanted;
    }
    EXPECT_EQ(list.head, nullptr);
}

TEST(ComboBlocks, SlotsFillBlocksAndAreTakenAgain)
{
    KezComboBlockList list = {};
    const size_t perBlock =
        (kezComboBlockSize - kezComboBlockHeader) / slotSize;
    list.numWanted = static_cast<long>(perBlock / 2);
    std::vector<char *> slots;
    std::set<char *> distinct;
    for (size_t i = 0; i < perBlock + 10; i++) {
        auto *slot = static_cast<char *>(KezComboBlockAlloc(&list, slotSize));
        ASSERT_NE(slot, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % 16, 0u);
        for (size_t j = 0; j < slotSize; j++) {
            ASSERT_EQ(slot[j], 0) << i;
        }
        memset(slot, 0xa5, slotSize);
        distinct.insert(slot);
        slots.push_back(slot);
    }
    EXPECT_EQ(distinct.size(), slots.size());
    KezComboBlock *first = BlockOf(slots[0]);
    KezComboBlock *second = BlockOf(slots.back());
    ASSERT_NE(first, second);
    EXPECT_EQ(BlockOf(slots[perBlock - 1]), first);
    EXPECT_EQ(BlockOf(slots[perBlock]), second);
    EXPECT_EQ(first->numLive, perBlock);
    // The full block is behind the one with room.
    EXPECT_EQ(Blocks(list), (std::vector<KezComboBlock *>{second, first}));

    // No more records wanted: free slots are still taken, new blocks are
    // not made.  A slot freed in the full block brings it to the front,
    // and is handed out again zeroed.
    list.numWanted = 0;
    KezComboBlockFree(slots[5]);
    EXPECT_EQ(Blocks(list), (std::vector<KezComboBlock *>{first, second}));
    auto *again = static_cast<char *>(KezComboBlockAlloc(&list, slotSize));
    EXPECT_EQ(again, slots[5]);
    for (size_t j = 0; j < slotSize; j++) {
        ASSERT_EQ(again[j], 0);
    }
    EXPECT_EQ(Blocks(list), (std::vector<KezComboBlock *>{second, first}));
    size_t room = perBlock - 10;
    for (size_t i = 0; i < room; i++) {
        ASSERT_NE(KezComboBlockAlloc(&list, slotSize), nullptr) << i;
    }
    EXPECT_EQ(KezComboBlockAlloc(&list, slotSize), nullptr);

    // A block goes with its last slot; the other stays whole.
    for (size_t i = 0; i < perBlock; i++) {
        KezComboBlockFree(slots[i]);
    }
    EXPECT_FALSE(Mapped(first));
    EXPECT_EQ(Blocks(list), (std::vector<KezComboBlock *>{second}));
    EXPECT_TRUE(Mapped(second));
    EXPECT_EQ(second->numLive, perBlock);

    // The widget goes first: its blocks wait for their slots.
    KezComboBlockOrphan(&list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(second->owner, nullptr);
    uintptr_t base = reinterpret_cast<uintptr_t>(second) +
                     kezComboBlockHeader;
    for (size_t i = 0; i < perBlock; i++) {
        KezComboBlockFree(reinterpret_cast<char *>(base + i * slotSize));
        if (i + 1 < perBlock) {
            EXPECT_TRUE(Mapped(second));
        }
    }
    EXPECT_FALSE(Mapped(second));
}

} // namespace
