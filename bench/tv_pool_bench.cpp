// Framework pools and chains against the system allocator and std::list:
// 10^7 allocations from each kind of pool against malloc and free, and
// chain appends, walks and unlinks against std::list.  One ratio line per
// case (ours / peer; below 1 means ours is faster).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <vector>

#include "TvChain.h"
#include "TvPool.h"

namespace {

constexpr int kItems = 10000000;
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

template <typename F>
double Millis(F &&f)
{
    Clock::time_point start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the lowest of kRounds timings, which is the one least disturbed by other load. Each call
// of f must set up and tear down its own state, and whatever it does inside counts.
template <typename F>
double Best(F &&f)
{
    double best = 1e300;
    for (int i = 0; i < kRounds; i++) {
        best = std::min(best, Millis(f));
    }
    return best;
}

void Report(const char *name, double ours, double peer, const char *peerName)
{
    printf("%s: ours %.1f ms, %s %.1f ms, ratio %.2f\n", name, ours, peerName, peer, ours / peer);
    // Shows each line as soon as its case ends, even when the output goes to a pipe.
    fflush(stdout);
}

// Sizes of a string table's items: 1 to 40 bytes.
size_t SizeOf(int i)
{
    // 7 and 40 share no factor, so 40 successive items take each size from 1 to 40 once, 20.5
    // bytes on average. Item 6 gets 1 + 42 % 40 = 3 bytes.
    return static_cast<size_t>(1 + (i * 7) % 40);
}

// One pool's items: allocated, touched, and all released with the pool.
double PoolRound(int type, bool fixed)
{
    return Best([&] {
        Tv_Pool pool = Tv_PoolCreate(type);
        for (int i = 0; i < kItems; i++) {
            char *item = static_cast<char *>(Tv_PoolAllocItem(pool, fixed ? 24 : SizeOf(i)));
            // Writing the first byte makes the memory really used. It is always in bounds, as no
            // size is below 1.
            item[0] = static_cast<char>(i);
            benchmark::DoNotOptimize(item);
        }
        Tv_PoolDestroy(pool);
    });
}

// The same items from malloc, each freed.
double MallocRound(bool fixed)
{
    // Built once, outside the timing, so allocating and clearing the pointer array isn't charged
    // to malloc. Storing the pointers in it is.
    std::vector<char *> items(kItems);
    return Best([&] {
        for (int i = 0; i < kItems; i++) {
            char *item = static_cast<char *>(malloc(fixed ? 24 : SizeOf(i)));
            item[0] = static_cast<char>(i);
            items[static_cast<size_t>(i)] = item;
        }
        for (char *item : items) {
            free(item);
        }
    });
}

void Pools()
{
    // The two rounds are arguments of one call, so the compiler picks which runs first. Neither
    // depends on the other.
    Report("pool string items 1e7 (vs malloc/free)", PoolRound(TV_STRING_ITEMS, false), MallocRound(false),
           "malloc");
    Report("pool variable items 1e7 (vs malloc/free)", PoolRound(TV_VARIABLE_SIZE_ITEMS, false),
           MallocRound(false), "malloc");
    Report("pool fixed items 1e7 (vs malloc/free)", PoolRound(TV_FIXED_SIZE_ITEMS, true), MallocRound(true),
           "malloc");
    // Fixed pools reuse freed items: a churn of frees and allocations.
    double ours = Best([] {
        Tv_Pool pool = Tv_PoolCreate(TV_FIXED_SIZE_ITEMS);
        std::vector<void *> live(1024);
        for (void *&p : live) {
            p = Tv_PoolAllocItem(pool, 24);
        }
        for (int i = 0; i < kItems; i++) {
            // The mask equals i % 1024 because 1024 is a power of two: i = 1025 gives slot 1.
            // Slots are visited in the order they were filled, so each step frees the oldest live
            // item.
            size_t slot = static_cast<size_t>(i) & 1023;
            // Freeing before allocating keeps the number of live items at 1024 or just below.
            Tv_PoolFreeItem(pool, live[slot]);
            live[slot] = Tv_PoolAllocItem(pool, 24);
        }
        // Releases the 1024 items still live in one call, where the malloc side has to free them
        // one by one.
        Tv_PoolDestroy(pool);
    });
    double peer = Best([] {
        std::vector<void *> live(1024);
        for (void *&p : live) {
            p = malloc(24);
        }
        for (int i = 0; i < kItems; i++) {
            size_t slot = static_cast<size_t>(i) & 1023;
            free(live[slot]);
            live[slot] = malloc(24);
        }
        for (void *p : live) {
            free(p);
        }
    });
    Report("pool fixed free+alloc 1e7 (vs malloc/free)", ours, peer, "malloc");
}

void Chains()
{
    double ours = Best([] {
        Tv_Chain *chain = Tv_ChainCreate();
        for (intptr_t i = 0; i < kItems; i++) {
            // The integer itself is stored as the pointer, so no payload is allocated and the case
            // measures the links alone.
            Tv_ChainAppend(chain, reinterpret_cast<void *>(i));
        }
        intptr_t sum = 0;
        for (Tv_ChainLink *l = chain->headPtr; l != nullptr; l = l->nextPtr) {
            sum += reinterpret_cast<intptr_t>(l->clientData);
        }
        // Marks the sum as used, so the compiler can't drop the walk.
        benchmark::DoNotOptimize(sum);
        // The head is read anew each time because the link just deleted must not be followed. The
        // std::list side also removes from the front.
        while (chain->headPtr != nullptr) {
            Tv_ChainDeleteLink(chain, chain->headPtr);
        }
        Tv_ChainDestroy(chain);
    });
    double peer = Best([] {
        std::list<void *> list;
        for (intptr_t i = 0; i < kItems; i++) {
            list.push_back(reinterpret_cast<void *>(i));
        }
        intptr_t sum = 0;
        for (void *p : list) {
            sum += reinterpret_cast<intptr_t>(p);
        }
        benchmark::DoNotOptimize(sum);
        while (!list.empty()) {
            list.pop_front();
        }
    });
    Report("chain append+walk+delete 1e7 (vs std::list)", ours, peer, "std::list");
}

} // namespace

int main()
{
    Pools();
    Chains();
    return 0;
}
