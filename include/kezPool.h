/*
 * kezPool.h --
 *
 *	Pools hand out many small items carved from large blocks and give
 *	them all back at once when the pool is destroyed.  Hash tables, tree
 *	nodes and data-table rows and columns take their items from pools.
 */

#ifndef KEZ_POOL_H
#define KEZ_POOL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of pool (the argument of Kez_Pool_Create). */
#define KEZ_STRING_ITEMS 0        /* Any size, unaligned, no single free. */
#define KEZ_FIXED_SIZE_ITEMS 1    /* One size, 8-byte aligned, free list. */
#define KEZ_VARIABLE_SIZE_ITEMS 2 /* Any size, 8-byte aligned, no single free. */

typedef struct Kez_PoolStruct *Kez_Pool;

typedef void *(Kez_PoolAllocProc)(Kez_Pool pool, size_t size);
typedef void (Kez_PoolFreeProc)(Kez_Pool pool, void *item);

struct Kez_PoolStruct {
    Kez_PoolAllocProc *allocProc;
    Kez_PoolFreeProc *freeProc;  /* Does nothing for string and variable
                                  * pools. */
    void *headPtr;               /* Current block; each block starts with a
                                  * link to the next (older) block. */
    void *freePtr;               /* Items given back to a fixed pool, linked
                                  * through their first word. */
    size_t poolSize;             /* Fixed pool: the next block holds
                                  * 2^poolSize items. */
    size_t itemSize;             /* Fixed pool: 0 until the first
                                  * allocation fixes it. */
    size_t bytesLeft;            /* Free bytes at the start of the current
                                  * block. */
    size_t waste;                /* Bytes left unused in abandoned blocks
                                  * (string and variable pools). */
};

/* Creates an empty pool of the given kind; aborts when memory is exhausted. */
Kez_Pool Kez_Pool_Create(int type);

/* Frees every block and the pool itself: every item becomes invalid. */
void Kez_Pool_Destroy(Kez_Pool pool);

#define Kez_Pool_AllocItem(pool, n) ((*((pool)->allocProc))((pool), (n)))
#define Kez_Pool_FreeItem(pool, item) ((*((pool)->freeProc))((pool), (item)))

#ifdef __cplusplus
}
#endif

#endif /* KEZ_POOL_H */
