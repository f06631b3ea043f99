// TvChain.cpp --
//
// Link operations of the framework's chains.  New links never come back
// NULL: an exhausted allocator stops the process, because the callers have
// no way to report it.

#include "TvChain.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TvUtils2.h"

namespace {

// The assertion names the unit, not the build's path to it.
const char kUnitName[] = "TvChain.cpp";

// Every allocation of a link passes through here, so callers use the result without a null test of
// their own.
Tv_ChainLink *CheckedLink(void *memory)
{
    Tv_ChainLink *linkPtr = static_cast<Tv_ChainLink *>(memory);
    if (linkPtr == nullptr) {
        Tv_Assert("linkPtr", kUnitName, __LINE__);
    }
    return linkPtr;
}

// The compare procedure is called through its own type, never through a
// cast to qsort's.
int CompareThrough(const void *a, const void *b, void *proc)
{
    // The sort hands over addresses of array slots, and each slot holds a link pointer, so the
    // compare procedure receives pointers to link pointers and must dereference twice to reach a
    // link.
    Tv_ChainLink **la = static_cast<Tv_ChainLink **>(const_cast<void *>(a));
    Tv_ChainLink **lb = static_cast<Tv_ChainLink **>(const_cast<void *>(b));
    return reinterpret_cast<Tv_ChainCompareProc *>(proc)(la, lb);
}

} // namespace

// Unlike the link allocators, this can return null, so callers must test the result.
extern "C" Tv_Chain *Tv_ChainCreate(void)
{
    Tv_Chain *chainPtr = static_cast<Tv_Chain *>(malloc(sizeof(Tv_Chain)));
    if (chainPtr != nullptr) {
        Tv_ChainInit(chainPtr);
    }
    return chainPtr;
}

extern "C" void Tv_ChainInit(Tv_Chain *chainPtr)
{
    chainPtr->headPtr = chainPtr->tailPtr = nullptr;
    chainPtr->nLinks = 0;
}

// Frees every link (not what they point to) and leaves the chain empty.
extern "C" void Tv_ChainReset(Tv_Chain *chainPtr)
{
    if (chainPtr == nullptr) {
        return;
    }
    Tv_ChainLink *linkPtr = chainPtr->headPtr;
    while (linkPtr != nullptr) {
        // The successor is read before the free, since the link's memory may not be touched
        // afterwards.
        Tv_ChainLink *nextPtr = linkPtr->nextPtr;
        free(linkPtr);
        linkPtr = nextPtr;
    }
    // The chain structure itself survives and can be filled again; Tv_ChainDestroy releases it as
    // well.
    Tv_ChainInit(chainPtr);
}

extern "C" void Tv_ChainDestroy(Tv_Chain *chainPtr)
{
    if (chainPtr != nullptr) {
        Tv_ChainReset(chainPtr);
        free(chainPtr);
    }
}

extern "C" Tv_ChainLink *Tv_ChainNewLink(void)
{
    Tv_ChainLink *linkPtr = CheckedLink(malloc(sizeof(Tv_ChainLink)));
    linkPtr->prevPtr = linkPtr->nextPtr = nullptr;
    linkPtr->clientData = nullptr;
    return linkPtr;
}

// The extra bytes live in the same block, behind the link, so that one
// free releases both.
extern "C" Tv_ChainLink *Tv_ChainAllocLink(size_t extraSize)
{
    // Rounds the link size up to a multiple of 8 so that the extra bytes start on an 8-byte
    // offset: a size of 20 becomes 24, while 24 stays 24.
    size_t linkSize = (sizeof(Tv_ChainLink) + 7) & ~static_cast<size_t>(7);
    // Without this test the sum passed to calloc could wrap around and yield a block far smaller
    // than requested.
    if (extraSize > SIZE_MAX - linkSize) {
        Tv_Assert("linkPtr", kUnitName, __LINE__);
    }
    Tv_ChainLink *linkPtr = CheckedLink(calloc(1, linkSize + extraSize));
    // With no extra bytes, clientData keeps the null that calloc's zeroed memory gives it.
    if (extraSize > 0) {
        linkPtr->clientData = reinterpret_cast<char *>(linkPtr) + linkSize;
    }
    return linkPtr;
}

// Inserts linkPtr behind afterPtr, or at the head when afterPtr is null. In an empty chain
// afterPtr is ignored and the link's own pointers are left untouched, so the link must arrive with
// both null, as Tv_ChainNewLink and Tv_ChainUnlinkLink leave them.
extern "C" void Tv_ChainLinkAfter(Tv_Chain *chainPtr, Tv_ChainLink *linkPtr, Tv_ChainLink *afterPtr)
{
    if (chainPtr->headPtr == nullptr) {
        chainPtr->tailPtr = chainPtr->headPtr = linkPtr;
    } else if (afterPtr == nullptr) {
        linkPtr->nextPtr = chainPtr->headPtr;
        linkPtr->prevPtr = nullptr;
        chainPtr->headPtr->prevPtr = linkPtr;
        chainPtr->headPtr = linkPtr;
    } else {
        linkPtr->nextPtr = afterPtr->nextPtr;
        linkPtr->prevPtr = afterPtr;
        // The tail has no successor whose prevPtr could be updated, so the chain's tailPtr moves
        // instead.
        if (afterPtr == chainPtr->tailPtr) {
            chainPtr->tailPtr = linkPtr;
        } else {
            afterPtr->nextPtr->prevPtr = linkPtr;
        }
        // This comes last because the steps above still need the old successor.
        afterPtr->nextPtr = linkPtr;
    }
    chainPtr->nLinks++;
}

// Mirror of Tv_ChainLinkAfter: a null beforePtr means append at the tail, and the same rule about
// null link pointers holds for an empty chain.
extern "C" void Tv_ChainLinkBefore(Tv_Chain *chainPtr, Tv_ChainLink *linkPtr, Tv_ChainLink *beforePtr)
{
    if (chainPtr->headPtr == nullptr) {
        chainPtr->tailPtr = chainPtr->headPtr = linkPtr;
    } else if (beforePtr == nullptr) {
        linkPtr->nextPtr = nullptr;
        linkPtr->prevPtr = chainPtr->tailPtr;
        chainPtr->tailPtr->nextPtr = linkPtr;
        chainPtr->tailPtr = linkPtr;
    } else {
        linkPtr->prevPtr = beforePtr->prevPtr;
        linkPtr->nextPtr = beforePtr;
        if (beforePtr == chainPtr->headPtr) {
            chainPtr->headPtr = linkPtr;
        } else {
            beforePtr->prevPtr->nextPtr = linkPtr;
        }
        beforePtr->prevPtr = linkPtr;
    }
    chainPtr->nLinks++;
}

// The count drops only for a link that was in the chain, so unlinking a
// stray link twice leaves the chain's count right.
extern "C" void Tv_ChainUnlinkLink(Tv_Chain *chainPtr, Tv_ChainLink *linkPtr)
{
    bool unlinked = false;
    // A sole link matches both head and tail, so both become null and the chain is empty. The flag
    // makes the count drop by one however many of these four tests succeed.
    if (chainPtr->headPtr == linkPtr) {
        chainPtr->headPtr = linkPtr->nextPtr;
        unlinked = true;
    }
    if (chainPtr->tailPtr == linkPtr) {
        chainPtr->tailPtr = linkPtr->prevPtr;
        unlinked = true;
    }
    if (linkPtr->nextPtr != nullptr) {
        linkPtr->nextPtr->prevPtr = linkPtr->prevPtr;
        unlinked = true;
    }
    if (linkPtr->prevPtr != nullptr) {
        linkPtr->prevPtr->nextPtr = linkPtr->nextPtr;
        unlinked = true;
    }
    if (unlinked) {
        chainPtr->nLinks--;
    }
    // Clearing the pointers lets the link be inserted again and keeps a second unlink from
    // reaching its former neighbours.
    linkPtr->prevPtr = linkPtr->nextPtr = nullptr;
}

extern "C" void Tv_ChainDeleteLink(Tv_Chain *chainPtr, Tv_ChainLink *linkPtr)
{
    // Unlinking must precede the free because it reads the link's pointers. The clientData is not
    // freed separately.
    Tv_ChainUnlinkLink(chainPtr, linkPtr);
    free(linkPtr);
}

extern "C" Tv_ChainLink *Tv_ChainAppend(Tv_Chain *chainPtr, void *clientData)
{
    Tv_ChainLink *linkPtr = Tv_ChainNewLink();
    Tv_ChainLinkBefore(chainPtr, linkPtr, nullptr);
    linkPtr->clientData = clientData;
    return linkPtr;
}

extern "C" Tv_ChainLink *Tv_ChainPrepend(Tv_Chain *chainPtr, void *clientData)
{
    Tv_ChainLink *linkPtr = Tv_ChainNewLink();
    Tv_ChainLinkAfter(chainPtr, linkPtr, nullptr);
    linkPtr->clientData = clientData;
    return linkPtr;
}

extern "C" Tv_ChainLink *Tv_ChainGetNthLink(Tv_Chain *chainPtr, int position)
{
    if (chainPtr == nullptr || position < 0) {
        return nullptr;
    }
    for (Tv_ChainLink *linkPtr = chainPtr->headPtr; linkPtr != nullptr; linkPtr = linkPtr->nextPtr) {
        // Positions count from 0 at the head: for position 2 in A, B, C the test sees 2, 1, 0 and
        // returns C. A position past the end falls out of the loop and gives null.
        if (position-- == 0) {
            return linkPtr;
        }
    }
    return nullptr;
}

// Sorts an array of link pointers and then rethreads the same links in that order, so pointers to
// links held elsewhere stay valid. Links that compare equal may change their relative order. If
// the array can't be allocated, the chain keeps its old order.
extern "C" void Tv_ChainSort(Tv_Chain *chainPtr, Tv_ChainCompareProc *proc)
{
    if (chainPtr->nLinks < 2) {
        return;
    }
    size_t n = static_cast<size_t>(chainPtr->nLinks);
    Tv_ChainLink **linkArr = static_cast<Tv_ChainLink **>(malloc(sizeof(Tv_ChainLink *) * (n + 1)));
    if (linkArr == nullptr) {
        return;
    }
    size_t i = 0;
    // The bound on i keeps the writes inside the array even if the chain holds more links than
    // nLinks says.
    for (Tv_ChainLink *linkPtr = chainPtr->headPtr; linkPtr != nullptr && i < n; linkPtr = linkPtr->nextPtr) {
        linkArr[i++] = linkPtr;
    }
    // From here on only the slots actually filled count.
    n = i;
    qsort_r(linkArr, n, sizeof(Tv_ChainLink *), CompareThrough, reinterpret_cast<void *>(proc));
    Tv_ChainLink *prevPtr = nullptr;
    for (i = 0; i < n; i++) {
        linkArr[i]->prevPtr = prevPtr;
        if (prevPtr != nullptr) {
            prevPtr->nextPtr = linkArr[i];
        }
        prevPtr = linkArr[i];
    }
    // The last link still carries its successor from before the sort. If A, B, C becomes C, A, B,
    // then B would still point to C and a walk would never end.
    prevPtr->nextPtr = nullptr;
    chainPtr->headPtr = linkArr[0];
    chainPtr->tailPtr = prevPtr;
    free(linkArr);
}
