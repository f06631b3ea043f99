/*
 * kezComboBlocks.h --
 *
 *	Blocks of item records for a widget that adds many items at once.
 *	The first write to a fresh page of memory costs a fault, and over
 *	tens of thousands of items (one record and link each) those faults
 *	were most of the time of a listadd.  A block is 2 MB, aligned to its
 *	size, so that the system may back it with one large page; the block
 *	of a record is found by rounding its address down.  A block counts the
 *	records it holds and is unmapped with the last of them, so it may
 *	outlive its widget (records are freed when released).  The widget
 *	takes the slots of freed records again before it makes a block, and
 *	its blocks with a free slot come first in its list, so that finding
 *	one costs O(1).  Under the address sanitizer a free slot is poisoned.
 */

#ifndef KEZ_COMBO_BLOCKS_H
#define KEZ_COMBO_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define KEZ_COMBO_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_COMBO_BLOCKS_ASAN 1
#endif
#endif
#ifdef KEZ_COMBO_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#define KEZ_COMBO_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KEZ_COMBO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KEZ_COMBO_POISON(p, n) ((void)(p), (void)(n))
#define KEZ_COMBO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

struct KezComboBlock;

/* A widget's blocks: those with a free slot first.  All zero is empty. */
struct KezComboBlockList {
    KezComboBlock *head, *tail;
    long numWanted;             /* Records a listadd has still to make. */
};

struct KezComboBlock {
    KezComboBlockList *owner;   /* Null once the widget is gone. */
    KezComboBlock *prev, *next;
    void *freeSlots;            /* Linked through their first word. */
    size_t slotSize, numSlots;
    size_t numUsed;             /* Slots handed out from the start. */
    size_t numLive;
};

const size_t kezComboBlockSize = size_t(2) << 20;
const size_t kezComboBlockHeader =
    (sizeof(KezComboBlock) + 15) & ~size_t(15);

inline bool KezComboBlockHasRoom(const KezComboBlock *b)
{
    return b->freeSlots != nullptr || b->numUsed < b->numSlots;
}

inline void KezComboBlockUnlink(KezComboBlock *b)
{
    KezComboBlockList *list = b->owner;
    (b->prev != nullptr ? b->prev->next : list->head) = b->next;
    (b->next != nullptr ? b->next->prev : list->tail) = b->prev;
    b->prev = b->next = nullptr;
}

inline void KezComboBlockPushHead(KezComboBlock *b)
{
    KezComboBlockList *list = b->owner;
    b->prev = nullptr;
    b->next = list->head;
    (list->head != nullptr ? list->head->prev : list->tail) = b;
    list->head = b;
}

inline void KezComboBlockPushTail(KezComboBlock *b)
{
    KezComboBlockList *list = b->owner;
    b->next = nullptr;
    b->prev = list->tail;
    (list->tail != nullptr ? list->tail->next : list->head) = b;
    list->tail = b;
}

/* A new block of SLOTSIZE slots at the head of LIST, or null when the
 * system gives no memory (the caller allocates the plain way). */
inline KezComboBlock *KezComboBlockMake(KezComboBlockList *list,
                                        size_t slotSize)
{
    const size_t size = kezComboBlockSize;
    void *raw = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + size - 1) &
                      ~(uintptr_t)(size - 1);
    size_t lead = start - reinterpret_cast<uintptr_t>(raw);
    if (lead > 0) {
        munmap(raw, lead);
    }
    if (size - lead > 0) {
        munmap(reinterpret_cast<char *>(start) + size, size - lead);
    }
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
#endif
    auto *b = reinterpret_cast<KezComboBlock *>(start);
    b->owner = list;
    b->freeSlots = nullptr;
    b->slotSize = slotSize;
    b->numSlots = (size - kezComboBlockHeader) / slotSize;
    b->numUsed = b->numLive = 0;
    KEZ_COMBO_POISON(reinterpret_cast<char *>(b) + kezComboBlockHeader,
                     size - kezComboBlockHeader);
    KezComboBlockPushHead(b);
    return b;
}

/* A zeroed slot of SLOTSIZE bytes (a multiple of 16) from LIST's blocks,
 * or null when the caller should allocate the plain way: no block has a
 * free slot and fewer records are wanted than would fill half a new one.
 * Every slot of a list has the same size. */
inline void *KezComboBlockAlloc(KezComboBlockList *list, size_t slotSize)
{
    KezComboBlock *b = list->head;
    if (b == nullptr || !KezComboBlockHasRoom(b)) {
        size_t numSlots = (kezComboBlockSize - kezComboBlockHeader) /
                          slotSize;
        if (list->numWanted < 0 ||
            static_cast<size_t>(list->numWanted) < numSlots / 2) {
            return nullptr;
        }
        b = KezComboBlockMake(list, slotSize);
        if (b == nullptr) {
            return nullptr;
        }
    }
    char *slot;
    if (b->freeSlots != nullptr) {
        slot = static_cast<char *>(b->freeSlots);
        KEZ_COMBO_UNPOISON(slot, b->slotSize);
        b->freeSlots = *reinterpret_cast<void **>(slot);
        memset(slot, 0, b->slotSize);
    } else {
        // Never handed out: still the zeros of the fresh mapping.
        slot = reinterpret_cast<char *>(b) + kezComboBlockHeader +
               b->numUsed * b->slotSize;
        KEZ_COMBO_UNPOISON(slot, b->slotSize);
        b->numUsed++;
    }
    b->numLive++;
    if (!KezComboBlockHasRoom(b) && b->next != nullptr) {
        // Full: behind the blocks that may still have room.
        KezComboBlockUnlink(b);
        KezComboBlockPushTail(b);
    }
    return slot;
}

/* Gives back a slot of a block; the block goes with its last slot. */
inline void KezComboBlockFree(void *slot)
{
    auto *b = reinterpret_cast<KezComboBlock *>(
        reinterpret_cast<uintptr_t>(slot) &
        ~(uintptr_t)(kezComboBlockSize - 1));
    if (--b->numLive == 0) {
        if (b->owner != nullptr) {
            KezComboBlockUnlink(b);
        }
        KEZ_COMBO_UNPOISON(b, kezComboBlockSize);
        munmap(b, kezComboBlockSize);
        return;
    }
    bool hadRoom = KezComboBlockHasRoom(b);
    *static_cast<void **>(slot) = b->freeSlots;
    b->freeSlots = slot;
    KEZ_COMBO_POISON(slot, b->slotSize);
    if (!hadRoom && b->owner != nullptr && b->owner->head != b) {
        KezComboBlockUnlink(b);
        KezComboBlockPushHead(b);
    }
}

/* The widget of LIST goes: its blocks stay until their last slot is
 * given back. */
inline void KezComboBlockOrphan(KezComboBlockList *list)
{
    KezComboBlock *next;
    for (KezComboBlock *b = list->head; b != nullptr; b = next) {
        next = b->next;
        b->owner = nullptr;
        b->prev = b->next = nullptr;
    }
    list->head = list->tail = nullptr;
}

#endif /* KEZ_COMBO_BLOCKS_H */
