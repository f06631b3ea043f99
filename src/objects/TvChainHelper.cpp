// TvChainHelper.cpp --
//
// Whole-chain operations.  Links are moved one by one through unlink and
// link, so every count and end pointer stays right at each step.

#include "TvChainHelper.h"

#include <cstdlib>
#include <cstring>

#include "TvUtils2.h"

namespace {

// Moves c2's links, taken from its tail, each after AT (the head when NULL):
// the order of c2 is kept ahead of AT's successor.
void MoveFromTailAfter(Tv_Chain *c1, Tv_Chain *c2, Tv_ChainLink *at)
{
    while (c2->tailPtr != nullptr) {
        Tv_ChainLink *linkPtr = c2->tailPtr;
        Tv_ChainUnlinkLink(c2, linkPtr);
        Tv_ChainLinkAfter(c1, linkPtr, at);
    }
}

// Moves c2's links, taken from its head, each before AT (the tail when NULL).
void MoveFromHeadBefore(Tv_Chain *c1, Tv_Chain *c2, Tv_ChainLink *at)
{
    while (c2->headPtr != nullptr) {
        Tv_ChainLink *linkPtr = c2->headPtr;
        Tv_ChainUnlinkLink(c2, linkPtr);
        Tv_ChainLinkBefore(c1, linkPtr, at);
    }
}

} // namespace

extern "C" Tv_Chain *Tv_ChainJoin(Tv_Chain *c1, Tv_Chain *c2)
{
    if (c1 == nullptr) {
        return c2;
    }
    if (c2 == nullptr || c1 == c2) {
        return c1;
    }
    MoveFromTailAfter(c1, c2, nullptr);
    Tv_ChainDestroy(c2);
    return c1;
}

extern "C" Tv_Chain *Tv_ChainConcat(Tv_Chain *c1, Tv_Chain *c2)
{
    if (c1 == nullptr) {
        return c2;
    }
    if (c2 != nullptr && c1 != c2) {
        MoveFromHeadBefore(c1, c2, nullptr);
    }
    return c1;
}

extern "C" Tv_Chain *Tv_ChainInsertChainAfter(Tv_Chain *c1, Tv_Chain *c2, Tv_ChainLink *at)
{
    if (c1 == nullptr) {
        return c2;
    }
    if (c2 != nullptr && c1 != c2) {
        MoveFromTailAfter(c1, c2, at);
    }
    return c1;
}

extern "C" Tv_Chain *Tv_ChainInsertChainBefore(Tv_Chain *c1, Tv_Chain *c2, Tv_ChainLink *at)
{
    if (c1 == nullptr) {
        return c2;
    }
    if (c2 != nullptr && c1 != c2) {
        MoveFromHeadBefore(c1, c2, at);
    }
    return c1;
}

// Copies made before a failing copy stay in c1: the caller sees how far
// the copy got.
extern "C" int Tv_ChainCopy(Tv_Chain *c1, Tv_Chain *c2, Tv_ChainCopyProc *copyProc)
{
    if ((c1 == nullptr && c2 == nullptr) || copyProc == nullptr) {
        return -1;
    }
    if (c1 == nullptr || c2 == nullptr) {
        return 0;
    }
    // A chain copied onto itself would grow while it is walked.
    Tv_ChainLink *lastPtr = c2->tailPtr;
    for (Tv_ChainLink *linkPtr = c2->headPtr; linkPtr != nullptr; linkPtr = linkPtr->nextPtr) {
        void *copy = nullptr;
        if (copyProc(&copy, linkPtr->clientData) != 0) {
            return -1;
        }
        Tv_ChainAppend(c1, copy);
        if (linkPtr == lastPtr) {
            break;
        }
    }
    return 0;
}

extern "C" int Tv_ChainCharCpyFxn(void **to, void *from)
{
    const char *text = static_cast<const char *>(from);
    if (text == nullptr) {
        *to = nullptr;  // a link without data copies as one
        return 0;
    }
    char *copy = strdup(text);
    if (copy == nullptr) {
        Tv_Assert("copy", "TvChainHelper.cpp", __LINE__);
    }
    *to = copy;
    return 0;
}

extern "C" int Tv_ChainCharCmpFxn(void *a, void *b)
{
    if (a == nullptr || b == nullptr) {
        return (a == b) ? 0 : (a == nullptr ? -1 : 1);
    }
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
