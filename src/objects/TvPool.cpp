// TvPool.cpp --
//
// Pools of string, fixed-size and variable-size items.  Items of the head
// block are handed out from its top downwards, so no item carries a header
// and an allocation is a subtraction.  Blocks are 64 KiB, a link word and
// 65528 usable bytes, to keep calls to malloc rare.

#include "TvPool.h"

#include <cstdint>
#include <cstdlib>

#include "TvUtils2.h"

namespace {

const char kUnitName[] = "TvPool.cpp";

constexpr size_t kLinkSize = sizeof(Tv_PoolChain);
constexpr size_t kBlockSize = 65536;
constexpr size_t kUsableSize = kBlockSize - kLinkSize;
// Larger requests get a block of their own.
constexpr size_t kMaxCarved = kUsableSize - 1;

char *Usable(Tv_PoolChain *blockPtr)
{
    return reinterpret_cast<char *>(blockPtr) + kLinkSize;
}

Tv_PoolChain *NewBlock(size_t usable)
{
    if (usable > SIZE_MAX - kLinkSize) {
        Tv_Assert("blockPtr", kUnitName, __LINE__);
    }
    void *memory = malloc(usable + kLinkSize);
    if (memory == nullptr) {
        Tv_Assert("blockPtr", kUnitName, __LINE__);
    }
    return static_cast<Tv_PoolChain *>(memory);
}

size_t RoundTo8(size_t size)
{
    if (size > SIZE_MAX - 7) {
        Tv_Assert("size <= SIZE_MAX - 7", kUnitName, __LINE__);
    }
    return (size + 7) & ~static_cast<size_t>(7);
}

// The string and variable-size kinds share this carving; SIZE is final.
void *CarveItem(Tv_Pool pool, size_t size)
{
    if (size > kMaxCarved) {
        Tv_PoolChain *blockPtr = NewBlock(size);
        // The big block goes behind the head block, which stays the one
        // being carved.
        if (pool->headPtr == nullptr) {
            blockPtr->nextPtr = nullptr;
            pool->headPtr = blockPtr;
        } else {
            blockPtr->nextPtr = pool->headPtr->nextPtr;
            pool->headPtr->nextPtr = blockPtr;
        }
        return Usable(blockPtr);
    }
    if (size > pool->bytesLeft) {
        pool->waste += pool->bytesLeft;
        Tv_PoolChain *blockPtr = NewBlock(kUsableSize);
        blockPtr->nextPtr = pool->headPtr;
        pool->headPtr = blockPtr;
        pool->bytesLeft = kUsableSize;
    }
    pool->bytesLeft -= size;
    return Usable(pool->headPtr) + pool->bytesLeft;
}

// A request of 0 bytes still gets an item of its own, distinct from every
// other.
void *StringPoolAllocItem(Tv_Pool pool, size_t size)
{
    return CarveItem(pool, size == 0 ? 1 : size);
}

void StringPoolFreeItem(Tv_Pool, void *)
{
}

void *VariablePoolAllocItem(Tv_Pool pool, size_t size)
{
    return CarveItem(pool, RoundTo8(size == 0 ? 1 : size));
}

void VariablePoolFreeItem(Tv_Pool, void *)
{
}

// Blocks hold 1, 2, 4, ... items until one would pass the carving limit;
// that size then serves every later block.
void *FixedPoolAllocItem(Tv_Pool pool, size_t size)
{
    size = RoundTo8(size == 0 ? 1 : size);
    if (pool->itemSize == 0) {
        pool->itemSize = size;
    } else if (size != pool->itemSize) {
        Tv_Assert("size == poolPtr->itemSize", kUnitName, __LINE__);
    }
    if (pool->bytesLeft != 0) {
        pool->bytesLeft -= pool->itemSize;
        return Usable(pool->headPtr) + pool->bytesLeft;
    }
    if (pool->freePtr != nullptr) {
        Tv_PoolChain *itemPtr = pool->freePtr;
        pool->freePtr = itemPtr->nextPtr;
        return itemPtr;
    }
    if (pool->itemSize > (SIZE_MAX >> 1) >> pool->poolSize) {
        Tv_Assert("blockPtr", kUnitName, __LINE__);
    }
    size_t n = pool->itemSize << pool->poolSize;
    if (n <= kMaxCarved) {
        pool->poolSize++;
    }
    Tv_PoolChain *blockPtr = NewBlock(n);
    blockPtr->nextPtr = pool->headPtr;
    pool->headPtr = blockPtr;
    pool->bytesLeft = n - pool->itemSize;
    return Usable(blockPtr) + pool->bytesLeft;
}

// A freed item's first word links the free chain: items are at least 8
// bytes, so the word fits.
void FixedPoolFreeItem(Tv_Pool pool, void *item)
{
    Tv_PoolChain *itemPtr = static_cast<Tv_PoolChain *>(item);
    itemPtr->nextPtr = pool->freePtr;
    pool->freePtr = itemPtr;
}

} // namespace

extern "C" Tv_Pool Tv_PoolCreate(int type)
{
    Tv_PoolAllocProc *allocProc;
    Tv_PoolFreeProc *freeProc;
    switch (type) {
    case TV_STRING_ITEMS:
        allocProc = StringPoolAllocItem;
        freeProc = StringPoolFreeItem;
        break;
    case TV_FIXED_SIZE_ITEMS:
        allocProc = FixedPoolAllocItem;
        freeProc = FixedPoolFreeItem;
        break;
    case TV_VARIABLE_SIZE_ITEMS:
        allocProc = VariablePoolAllocItem;
        freeProc = VariablePoolFreeItem;
        break;
    default:
        return nullptr;
    }
    Tv_Pool pool = static_cast<Tv_Pool>(calloc(1, sizeof(struct Tv_PoolStruct)));
    if (pool == nullptr) {
        Tv_Assert("poolPtr", kUnitName, __LINE__);
    }
    pool->allocProc = allocProc;
    pool->freeProc = freeProc;
    return pool;
}

extern "C" void Tv_PoolDestroy(Tv_Pool pool)
{
    Tv_PoolChain *blockPtr = pool->headPtr;
    while (blockPtr != nullptr) {
        Tv_PoolChain *nextPtr = blockPtr->nextPtr;
        free(blockPtr);
        blockPtr = nextPtr;
    }
    free(pool);
}
