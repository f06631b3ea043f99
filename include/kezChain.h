/*
 * kezChain.h --
 *
 *	Chains: the toolkit's plain doubly linked list.  Each link carries one
 *	client-data pointer that the chain never owns; the chain owns its
 *	links.  A chain is either allocated (Kez_Chain_Create) or embedded in
 *	its owner's record and initialised with Kez_Chain_Init.
 */

#ifndef KEZ_CHAIN_H
#define KEZ_CHAIN_H

#include <stddef.h>
#include <stdint.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kez_ChainLinkStruct Kez_ChainLink;

struct Kez_ChainLinkStruct {
    Kez_ChainLink *prev;        /* NULL for the head. */
    Kez_ChainLink *next;        /* NULL for the tail. */
    ClientData clientData;      /* Never owned by the chain. */
};

typedef struct {
    Kez_ChainLink *head;        /* NULL when the chain is empty. */
    Kez_ChainLink *tail;
    int64_t numLinks;
} Kez_Chain;

/*
 * Compare procedure of Kez_Chain_Sort: receives pointers to two elements
 * of the array of link pointers; returns <0, 0 or >0.
 */
typedef int (Kez_ChainCompareProc)(Kez_ChainLink **l1Ptr,
                                   Kez_ChainLink **l2Ptr);

Kez_Chain *Kez_Chain_Create(void);
void Kez_Chain_Init(Kez_Chain *chainPtr);
void Kez_Chain_Reset(Kez_Chain *chainPtr);
void Kez_Chain_Destroy(Kez_Chain *chainPtr);

Kez_ChainLink *Kez_Chain_NewLink(void);
Kez_ChainLink *Kez_Chain_AllocLink(size_t extraSize);
void Kez_Chain_InitLink(Kez_ChainLink *linkPtr);

void Kez_Chain_LinkAfter(Kez_Chain *chainPtr, Kez_ChainLink *linkPtr,
                         Kez_ChainLink *afterPtr);
void Kez_Chain_LinkBefore(Kez_Chain *chainPtr, Kez_ChainLink *linkPtr,
                          Kez_ChainLink *beforePtr);
void Kez_Chain_UnlinkLink(Kez_Chain *chainPtr, Kez_ChainLink *linkPtr);
void Kez_Chain_DeleteLink(Kez_Chain *chainPtr, Kez_ChainLink *linkPtr);

Kez_ChainLink *Kez_Chain_Append(Kez_Chain *chainPtr, ClientData clientData);
Kez_ChainLink *Kez_Chain_Prepend(Kez_Chain *chainPtr, ClientData clientData);

Kez_ChainLink *Kez_Chain_GetNthLink(Kez_Chain *chainPtr, long n);
void Kez_Chain_Sort(Kez_Chain *chainPtr, Kez_ChainCompareProc *proc);
void Kez_Chain_Reverse(Kez_Chain *chainPtr);
int Kez_Chain_IsBefore(Kez_ChainLink *firstPtr, Kez_ChainLink *lastPtr);

/* Accessors.  The chain-level ones accept a NULL chain. */
#define Kez_Chain_GetLength(c)  (((c) == NULL) ? (int64_t)0 : (c)->numLinks)
#define Kez_Chain_FirstLink(c)  (((c) == NULL) ? (Kez_ChainLink *)NULL : (c)->head)
#define Kez_Chain_LastLink(c)   (((c) == NULL) ? (Kez_ChainLink *)NULL : (c)->tail)
#define Kez_Chain_NextLink(l)   ((l)->next)
#define Kez_Chain_PrevLink(l)   ((l)->prev)
#define Kez_Chain_GetValue(l)   ((l)->clientData)
#define Kez_Chain_SetValue(l, value) ((l)->clientData = (ClientData)(value))

#ifdef __cplusplus
}
#endif

#endif /* KEZ_CHAIN_H */
