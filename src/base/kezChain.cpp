// kezChain.cpp --
//
// Chains: the doubly linked lists in which nearly every unit keeps its
// ordered collections.  The chain owns its links; the client data of a
// link is always its owner's.

#include "kezChain.h"

#include "kez.h"

#include <cstdlib>

namespace {

// A link is part of a chain when it is an end or has a neighbour; a
// free-standing link must leave the count alone when it is unlinked.
bool IsLinked(const Kez_Chain *chainPtr, const Kez_ChainLink *linkPtr)
{
    return chainPtr->head == linkPtr || chainPtr->tail == linkPtr ||
           linkPtr->prev != nullptr || linkPtr->next != nullptr;
}

int CompareThunk(const void *a, const void *b, void *arg)
{
    auto *proc = *static_cast<Kez_ChainCompareProc **>(arg);
    return (*proc)(static_cast<Kez_ChainLink **>(const_cast<void *>(a)),
                   static_cast<Kez_ChainLink **>(const_cast<void *>(b)));
}

} // namespace

// Returns a new empty chain, or NULL when memory is exhausted.
extern "C" Kez_Chain *Kez_Chain_Create(void)
{
    auto *chainPtr = static_cast<Kez_Chain *>(Kez_Malloc(sizeof(Kez_Chain)));
    if (chainPtr != nullptr) {
        Kez_Chain_Init(chainPtr);
    }
    return chainPtr;
}

// Makes an embedded chain empty without freeing anything it held.
extern "C" void Kez_Chain_Init(Kez_Chain *chainPtr)
{
    chainPtr->head = chainPtr->tail = nullptr;
    chainPtr->numLinks = 0;
}

// Frees every link (not the client data) and leaves the chain empty.
extern "C" void Kez_Chain_Reset(Kez_Chain *chainPtr)
{
    if (chainPtr == nullptr) {
        return;
    }
    Kez_ChainLink *linkPtr = chainPtr->head;
    while (linkPtr != nullptr) {
        Kez_ChainLink *nextPtr = linkPtr->next;
        Kez_Free(linkPtr);
        linkPtr = nextPtr;
    }
    Kez_Chain_Init(chainPtr);
}

// Frees every link and then the chain itself.
extern "C" void Kez_Chain_Destroy(Kez_Chain *chainPtr)
{
    if (chainPtr == nullptr) {
        return;
    }
    Kez_Chain_Reset(chainPtr);
    Kez_Free(chainPtr);
}

// Returns a new unlinked link holding no client data.
extern "C" Kez_ChainLink *Kez_Chain_NewLink(void)
{
    auto *linkPtr =
        static_cast<Kez_ChainLink *>(Kez_AssertMalloc(sizeof(Kez_ChainLink)));
    Kez_Chain_InitLink(linkPtr);
    return linkPtr;
}

// Returns a new zeroed, unlinked link with EXTRASIZE bytes behind it in the
// same block; the client data points at those bytes when there are any, so
// that freeing the link frees them too.
extern "C" Kez_ChainLink *Kez_Chain_AllocLink(size_t extraSize)
{
    // sizeof(Kez_ChainLink) is a multiple of the pointer size, so the extra
    // space is aligned for pointers and doubles.
    auto *linkPtr = static_cast<Kez_ChainLink *>(
        Kez_AssertCalloc(1, sizeof(Kez_ChainLink) + extraSize));
    if (extraSize > 0) {
        linkPtr->clientData = static_cast<ClientData>(linkPtr + 1);
    }
    return linkPtr;
}

extern "C" void Kez_Chain_InitLink(Kez_ChainLink *linkPtr)
{
    linkPtr->prev = linkPtr->next = nullptr;
    linkPtr->clientData = nullptr;
}

// Inserts the unlinked LINKPTR after AFTERPTR, or at the tail when
// AFTERPTR is NULL.
extern "C" void Kez_Chain_LinkAfter(Kez_Chain *chainPtr,
                                    Kez_ChainLink *linkPtr,
                                    Kez_ChainLink *afterPtr)
{
    if (chainPtr->head == nullptr) {
        linkPtr->prev = linkPtr->next = nullptr;
        chainPtr->head = chainPtr->tail = linkPtr;
    } else {
        if (afterPtr == nullptr) {
            afterPtr = chainPtr->tail;
        }
        linkPtr->next = afterPtr->next;
        linkPtr->prev = afterPtr;
        if (afterPtr == chainPtr->tail) {
            chainPtr->tail = linkPtr;
        } else {
            afterPtr->next->prev = linkPtr;
        }
        afterPtr->next = linkPtr;
    }
    chainPtr->numLinks++;
}

// Inserts the unlinked LINKPTR before BEFOREPTR, or at the head when
// BEFOREPTR is NULL.
extern "C" void Kez_Chain_LinkBefore(Kez_Chain *chainPtr,
                                     Kez_ChainLink *linkPtr,
                                     Kez_ChainLink *beforePtr)
{
    if (chainPtr->head == nullptr) {
        linkPtr->prev = linkPtr->next = nullptr;
        chainPtr->head = chainPtr->tail = linkPtr;
    } else {
        if (beforePtr == nullptr) {
            beforePtr = chainPtr->head;
        }
        linkPtr->prev = beforePtr->prev;
        linkPtr->next = beforePtr;
        if (beforePtr == chainPtr->head) {
            chainPtr->head = linkPtr;
        } else {
            beforePtr->prev->next = linkPtr;
        }
        beforePtr->prev = linkPtr;
    }
    chainPtr->numLinks++;
}

// Removes LINKPTR from the chain without freeing it and clears its
// neighbours, so that it can be linked again.
extern "C" void Kez_Chain_UnlinkLink(Kez_Chain *chainPtr,
                                     Kez_ChainLink *linkPtr)
{
    bool linked = IsLinked(chainPtr, linkPtr);
    if (chainPtr->head == linkPtr) {
        chainPtr->head = linkPtr->next;
    }
    if (chainPtr->tail == linkPtr) {
        chainPtr->tail = linkPtr->prev;
    }
    if (linkPtr->next != nullptr) {
        linkPtr->next->prev = linkPtr->prev;
    }
    if (linkPtr->prev != nullptr) {
        linkPtr->prev->next = linkPtr->next;
    }
    if (linked) {
        chainPtr->numLinks--;
    }
    linkPtr->prev = linkPtr->next = nullptr;
}

// Unlinks and frees LINKPTR (not its client data).
extern "C" void Kez_Chain_DeleteLink(Kez_Chain *chainPtr,
                                     Kez_ChainLink *linkPtr)
{
    Kez_Chain_UnlinkLink(chainPtr, linkPtr);
    Kez_Free(linkPtr);
}

// Returns a new link at the tail holding CLIENTDATA.
extern "C" Kez_ChainLink *Kez_Chain_Append(Kez_Chain *chainPtr,
                                           ClientData clientData)
{
    Kez_ChainLink *linkPtr = Kez_Chain_NewLink();
    Kez_Chain_LinkAfter(chainPtr, linkPtr, nullptr);
    linkPtr->clientData = clientData;
    return linkPtr;
}

// Returns a new link at the head holding CLIENTDATA.
extern "C" Kez_ChainLink *Kez_Chain_Prepend(Kez_Chain *chainPtr,
                                            ClientData clientData)
{
    Kez_ChainLink *linkPtr = Kez_Chain_NewLink();
    Kez_Chain_LinkBefore(chainPtr, linkPtr, nullptr);
    linkPtr->clientData = clientData;
    return linkPtr;
}

// Returns the link N steps after the head for N >= 0, or -N steps before
// the tail for N < 0 (so the tail is reachable only from the head side);
// NULL when the walk leaves the chain.
extern "C" Kez_ChainLink *Kez_Chain_GetNthLink(Kez_Chain *chainPtr, long n)
{
    if (chainPtr == nullptr) {
        return nullptr;
    }
    Kez_ChainLink *linkPtr;
    if (n >= 0) {
        linkPtr = chainPtr->head;
        for (; linkPtr != nullptr && n > 0; n--) {
            linkPtr = linkPtr->next;
        }
    } else {
        linkPtr = chainPtr->tail;
        for (; linkPtr != nullptr && n < 0; n++) {
            linkPtr = linkPtr->prev;
        }
    }
    return linkPtr;
}

// Sorts the links with PROC.  When the working array cannot be allocated
// the chain keeps its order.
extern "C" void Kez_Chain_Sort(Kez_Chain *chainPtr, Kez_ChainCompareProc *proc)
{
    if (chainPtr->numLinks < 2) {
        return;
    }
    size_t count = static_cast<size_t>(chainPtr->numLinks);
    auto **linkArr = static_cast<Kez_ChainLink **>(
        Kez_Malloc(count * sizeof(Kez_ChainLink *)));
    if (linkArr == nullptr) {
        return;
    }
    size_t i = 0;
    for (Kez_ChainLink *l = chainPtr->head; l != nullptr && i < count;
         l = l->next) {
        linkArr[i++] = l;
    }
    count = i;
    if (count < 2) {
        Kez_Free(linkArr);
        return;
    }
    qsort_r(linkArr, count, sizeof(Kez_ChainLink *), CompareThunk, &proc);
    Kez_ChainLink *prevPtr = nullptr;
    for (i = 0; i < count; i++) {
        linkArr[i]->prev = prevPtr;
        if (prevPtr != nullptr) {
            prevPtr->next = linkArr[i];
        }
        prevPtr = linkArr[i];
    }
    prevPtr->next = nullptr;
    chainPtr->head = linkArr[0];
    chainPtr->tail = prevPtr;
    Kez_Free(linkArr);
}

// Reverses the order of the links in place.
extern "C" void Kez_Chain_Reverse(Kez_Chain *chainPtr)
{
    Kez_ChainLink *linkPtr = chainPtr->head;
    while (linkPtr != nullptr) {
        Kez_ChainLink *nextPtr = linkPtr->next;
        linkPtr->next = linkPtr->prev;
        linkPtr->prev = nextPtr;
        linkPtr = nextPtr;
    }
    Kez_ChainLink *headPtr = chainPtr->head;
    chainPtr->head = chainPtr->tail;
    chainPtr->tail = headPtr;
}

// Returns 1 when LASTPTR is reached from FIRSTPTR by following next links
// (a link is before itself), else 0.
extern "C" int Kez_Chain_IsBefore(Kez_ChainLink *firstPtr,
                                  Kez_ChainLink *lastPtr)
{
    for (Kez_ChainLink *l = firstPtr; l != nullptr; l = l->next) {
        if (l == lastPtr) {
            return 1;
        }
    }
    return 0;
}
