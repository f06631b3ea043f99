// kezPool.cpp --
//
// Pools: many small items carved from large blocks, all given back at once
// when the pool is destroyed.  Items are carved from the end of a block
// towards its start, so an allocation is usually one subtraction.

#include "kezPool.h"

#include "kez.h"

#include <cstdint>
#include <cstring>

namespace {

// Every block starts with a link to the next (older) block.
constexpr size_t kLinkSize = 8;
// String and variable pools use 64 KiB blocks; requests that do not fit in
// the space behind the link get a block of their own.
constexpr size_t kBlockSize = 0x10000;
constexpr size_t kBlockSpace = kBlockSize - kLinkSize;  // 0xfff8
constexpr size_t kMaxSmallItem = kBlockSpace - 1;       // 0xfff7

static_assert(sizeof(void *) <= kLinkSize, "block link must fit in 8 bytes");

void *&BlockLink(void *block)
{
    return *static_cast<void **>(block);
}

char *BlockSpace(void *block)
{
    return static_cast<char *>(block) + kLinkSize;
}

// A request so large that adding the link or rounding would wrap is
// exhausted memory: let the abort-on-error allocator report it.
void CheckRequest(size_t size)
{
    if (size > SIZE_MAX - 2 * kLinkSize) {
        Kez_AssertMalloc(SIZE_MAX);
    }
}

size_t RoundUp8(size_t size)
{
    return (size + 7) & ~static_cast<size_t>(7);
}

// Serves SIZE bytes from 64 KiB blocks; shared by string and variable pools.
void *CarveFromBlocks(Kez_Pool poolPtr, size_t size)
{
    if (size > kMaxSmallItem) {
        // An oversized item gets its own block, linked behind the current
        // one so that the current block keeps serving small items.
        void *block = Kez_AssertMalloc(size + kLinkSize);
        if (poolPtr->headPtr != nullptr) {
            BlockLink(block) = BlockLink(poolPtr->headPtr);
            BlockLink(poolPtr->headPtr) = block;
        } else {
            BlockLink(block) = nullptr;
            poolPtr->headPtr = block;
        }
        return BlockSpace(block);
    }
    // A new pool has no block yet, so even an empty item needs one: carving
    // it from the missing block would hand out an address near zero.
    if (size > poolPtr->bytesLeft || poolPtr->headPtr == nullptr) {
        poolPtr->waste += poolPtr->bytesLeft;
        void *block = Kez_AssertMalloc(kBlockSize);
        BlockLink(block) = poolPtr->headPtr;
        poolPtr->headPtr = block;
        poolPtr->bytesLeft = kBlockSpace;
    }
    poolPtr->bytesLeft -= size;
    return BlockSpace(poolPtr->headPtr) + poolPtr->bytesLeft;
}

void *StringPoolAllocItem(Kez_Pool poolPtr, size_t size)
{
    CheckRequest(size);
    return CarveFromBlocks(poolPtr, size);
}

// Blocks come from the system allocator and are at least 8-byte aligned;
// sizes rounded to 8 keep every item so.
void *VariablePoolAllocItem(Kez_Pool poolPtr, size_t size)
{
    CheckRequest(size);
    return CarveFromBlocks(poolPtr, RoundUp8(size));
}

void *FixedPoolAllocItem(Kez_Pool poolPtr, size_t size)
{
    CheckRequest(size);
    // A freed item holds the free-list link in its first word, so no item
    // may be smaller than one.
    size = (size == 0) ? kLinkSize : RoundUp8(size);
    if (poolPtr->itemSize == 0) {
        poolPtr->itemSize = size;
    } else {
        KEZ_ASSERT(size == poolPtr->itemSize);
    }
    if (poolPtr->bytesLeft > 0) {
        poolPtr->bytesLeft -= poolPtr->itemSize;
        return BlockSpace(poolPtr->headPtr) + poolPtr->bytesLeft;
    }
    if (poolPtr->freePtr != nullptr) {
        void *item = poolPtr->freePtr;
        poolPtr->freePtr = BlockLink(item);
        return item;
    }
    // Blocks double in item count until one exceeds the small-item limit;
    // later blocks keep that size.
    size_t blockSize = (static_cast<size_t>(1) << poolPtr->poolSize) * poolPtr->itemSize;
    if (blockSize <= kMaxSmallItem) {
        poolPtr->poolSize++;
    }
    void *block = Kez_AssertMalloc(blockSize + kLinkSize);
    BlockLink(block) = poolPtr->headPtr;
    poolPtr->headPtr = block;
    poolPtr->bytesLeft = blockSize - poolPtr->itemSize;
    return BlockSpace(block) + poolPtr->bytesLeft;
}

void FixedPoolFreeItem(Kez_Pool poolPtr, void *item)
{
    BlockLink(item) = poolPtr->freePtr;
    poolPtr->freePtr = item;
}

// String and variable pools free their items only all at once.
void NoFreeItem(Kez_Pool, void *)
{
}

} // namespace

// Returns a new, empty pool of the given kind (KEZ_STRING_ITEMS,
// KEZ_FIXED_SIZE_ITEMS or KEZ_VARIABLE_SIZE_ITEMS).  An unknown kind is a
// programming error and panics.
extern "C" Kez_Pool Kez_Pool_Create(int type)
{
    auto poolPtr = static_cast<Kez_Pool>(Kez_AssertCalloc(1, sizeof(struct Kez_PoolStruct)));
    switch (type) {
    case KEZ_STRING_ITEMS:
        poolPtr->allocProc = StringPoolAllocItem;
        poolPtr->freeProc = NoFreeItem;
        break;
    case KEZ_FIXED_SIZE_ITEMS:
        poolPtr->allocProc = FixedPoolAllocItem;
        poolPtr->freeProc = FixedPoolFreeItem;
        break;
    case KEZ_VARIABLE_SIZE_ITEMS:
        poolPtr->allocProc = VariablePoolAllocItem;
        poolPtr->freeProc = NoFreeItem;
        break;
    default:
        Kez_Free(poolPtr);
        Kez_Panic("unknown pool type %d", type);
    }
    return poolPtr;
}

// Frees every block and then the pool; all items handed out become invalid.
extern "C" void Kez_Pool_Destroy(Kez_Pool poolPtr)
{
    void *block = poolPtr->headPtr;
    while (block != nullptr) {
        void *next = BlockLink(block);
        Kez_Free(block);
        block = next;
    }
    Kez_Free(poolPtr);
}
