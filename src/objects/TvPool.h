/* TvPool.h --
 *
 * Memory pools: many small items of one owner carved from large blocks and
 * released all at once.  Three kinds share the record and differ in their
 * allocation and free procedures.
 */

#ifndef TV_POOL_H
#define TV_POOL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TV_STRING_ITEMS 0
#define TV_FIXED_SIZE_ITEMS 1
#define TV_VARIABLE_SIZE_ITEMS 2

/* The link word at the start of every block, to the block made before it. */
typedef struct Tv_PoolChain {
    struct Tv_PoolChain *nextPtr;
} Tv_PoolChain;

typedef struct Tv_PoolStruct *Tv_Pool;

typedef void *(Tv_PoolAllocProc)(Tv_Pool pool, size_t size);
typedef void (Tv_PoolFreeProc)(Tv_Pool pool, void *item);

struct Tv_PoolStruct {
    Tv_PoolChain *headPtr;   /* newest block, the one being carved */
    Tv_PoolChain *freePtr;   /* fixed-size pools: freed items */
    size_t poolSize;         /* fixed-size pools: log2 of the next block's item count */
    size_t itemSize;         /* fixed-size pools: set by the first allocation */
    size_t bytesLeft;        /* still free bottom part of the head block */
    size_t waste;            /* bytes left unused in blocks given up */
    Tv_PoolAllocProc *allocProc;
    Tv_PoolFreeProc *freeProc;
};

/* A new pool of kind TYPE (one of the three above); NULL for another type. */
Tv_Pool Tv_PoolCreate(int type);

/* Frees every block of the pool, and every item with it, then the pool. */
void Tv_PoolDestroy(Tv_Pool pool);

#define Tv_PoolAllocItem(p, s) ((p)->allocProc((p), (s)))
#define Tv_PoolFreeItem(p, i) ((p)->freeProc((p), (i)))

#ifdef __cplusplus
}
#endif

#endif
