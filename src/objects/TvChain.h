/* TvChain.h --
 *
 * The framework's doubly linked list.  A link carries one untyped pointer;
 * a chain never owns what its links point to.  Links and chains come from
 * malloc and go back with free.
 */

#ifndef TV_CHAIN_H
#define TV_CHAIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Callers walk from headPtr along nextPtr, or from tailPtr along prevPtr, until NULL. A link has
   room for one pair of neighbours, so it sits in one chain at a time: it is unlinked from the old
   chain before it is linked into another. */
typedef struct Tv_ChainLink {
    struct Tv_ChainLink *prevPtr;
    struct Tv_ChainLink *nextPtr;
    void *clientData;
} Tv_ChainLink;

typedef struct Tv_Chain {
    Tv_ChainLink *headPtr;
    Tv_ChainLink *tailPtr;
    int nLinks;
} Tv_Chain;

/* The arguments point to link pointers, as qsort would pass elements of a link array, so the data
   is reached as (*a)->clientData. */
typedef int (Tv_ChainCompareProc)(Tv_ChainLink **a, Tv_ChainLink **b);

Tv_Chain *Tv_ChainCreate(void);
void Tv_ChainInit(Tv_Chain *chainPtr);
void Tv_ChainReset(Tv_Chain *chainPtr);
void Tv_ChainDestroy(Tv_Chain *chainPtr);
Tv_ChainLink *Tv_ChainNewLink(void);
Tv_ChainLink *Tv_ChainAllocLink(size_t extraSize);
void Tv_ChainLinkAfter(Tv_Chain *chainPtr, Tv_ChainLink *linkPtr, Tv_ChainLink *afterPtr);
void Tv_ChainLinkBefore(Tv_Chain *chainPtr, Tv_ChainLink *linkPtr, Tv_ChainLink *beforePtr);
void Tv_ChainUnlinkLink(Tv_Chain *chainPtr, Tv_ChainLink *linkPtr);
void Tv_ChainDeleteLink(Tv_Chain *chainPtr, Tv_ChainLink *linkPtr);
Tv_ChainLink *Tv_ChainAppend(Tv_Chain *chainPtr, void *clientData);
Tv_ChainLink *Tv_ChainPrepend(Tv_Chain *chainPtr, void *clientData);
Tv_ChainLink *Tv_ChainGetNthLink(Tv_Chain *chainPtr, int position);
void Tv_ChainSort(Tv_Chain *chainPtr, Tv_ChainCompareProc *proc);

/* A NULL chain reads as an empty one. The argument is evaluated twice, so it must have no side
   effects. */
#define Tv_ChainGetLength(c) (((c) == NULL) ? 0 : (c)->nLinks)
#define Tv_ChainFirstLink(c) (((c) == NULL) ? NULL : (c)->headPtr)
#define Tv_ChainLastLink(c) (((c) == NULL) ? NULL : (c)->tailPtr)
/* Unlike the chain macros above, the link macros dereference without a NULL test. */
#define Tv_ChainPrevLink(l) ((l)->prevPtr)
#define Tv_ChainNextLink(l) ((l)->nextPtr)
#define Tv_ChainGetValue(l) ((l)->clientData)
#define Tv_ChainSetValue(l, v) ((l)->clientData = (void *)(v))

#ifdef __cplusplus
}
#endif

#endif
