// Hash tables against Tcl's own: inserting, finding and walking a million
// string keys and a million one-word keys, one ratio line per case
// (ours / Tcl's; below 1 means ours is faster).

#include <benchmark/benchmark.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kez.h"
#include "kezHash.h"

namespace {

constexpr int kNumKeys = 1000000;
// Each case is timed this many times; the best run counts.  The quick mode
// of a full run (KEZ_BENCH_QUICK, set by bench/run.sh) takes three: the
// first round of each side also maps fresh memory.
constexpr int kRounds = 5;
constexpr int kQuickRounds = 3;

using Clock = std::chrono::steady_clock;

template <typename F>
double Millis(F &&f)
{
    Clock::time_point start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Times {
    double insert = 1e300, find = 1e300, walk = 1e300;
    void Keep(double i, double f, double w)
    {
        insert = std::min(insert, i);
        find = std::min(find, f);
        walk = std::min(walk, w);
    }
};

// One round of insert, find and walk over KEYS in a fresh table of ours.
template <typename Key>
void RoundOurs(const std::vector<Key> &keys, bool oneWord, bool pool, Times *times)
{
    Kez_HashTable table;
    if (pool) {
        Kez_InitHashTableWithPool(&table, oneWord ? KEZ_ONE_WORD_KEYS : KEZ_STRING_KEYS);
    } else {
        Kez_InitHashTable(&table, oneWord ? KEZ_ONE_WORD_KEYS : KEZ_STRING_KEYS);
    }
    int isNew;
    double i = Millis([&] {
        for (const Key &key : keys) {
            benchmark::DoNotOptimize(Kez_CreateHashEntry(&table, key, &isNew));
        }
    });
    double f = Millis([&] {
        for (const Key &key : keys) {
            benchmark::DoNotOptimize(Kez_FindHashEntry(&table, key));
        }
    });
    double w = Millis([&] {
        Kez_HashSearch search;
        size_t n = 0;
        for (Kez_HashEntry *h = Kez_FirstHashEntry(&table, &search); h != nullptr; h = Kez_NextHashEntry(&search)) {
            n++;
        }
        benchmark::DoNotOptimize(n);
    });
    times->Keep(i, f, w);
    Kez_DeleteHashTable(&table);
}

// The same round with Tcl's table.
template <typename Key>
void RoundTcl(const std::vector<Key> &keys, bool oneWord, Times *times)
{
    Tcl_HashTable table;
    Tcl_InitHashTable(&table, oneWord ? TCL_ONE_WORD_KEYS : TCL_STRING_KEYS);
    int isNew;
    double i = Millis([&] {
        for (const Key &key : keys) {
            benchmark::DoNotOptimize(Tcl_CreateHashEntry(&table, (const char *)key, &isNew));
        }
    });
    double f = Millis([&] {
        for (const Key &key : keys) {
            benchmark::DoNotOptimize(Tcl_FindHashEntry(&table, (const char *)key));
        }
    });
    double w = Millis([&] {
        Tcl_HashSearch search;
        size_t n = 0;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
            n++;
        }
        benchmark::DoNotOptimize(n);
    });
    times->Keep(i, f, w);
    Tcl_DeleteHashTable(&table);
}

// Rounds of the three sides alternate, so that a busy machine slows all
// of them alike.
template <typename Key>
void Measure(const std::vector<Key> &keys, bool oneWord, Times *ours, Times *pooled, Times *tcl)
{
    const int rounds = getenv("KEZ_BENCH_QUICK") != nullptr ? kQuickRounds : kRounds;
    for (int round = 0; round < rounds; round++) {
        RoundOurs(keys, oneWord, false, ours);
        RoundTcl(keys, oneWord, tcl);
        RoundOurs(keys, oneWord, true, pooled);
    }
}

void Report(const char *kind, const char *variant, const Times &ours, const Times &tcl)
{
    const struct {
        const char *op;
        double ours, tcl;
    } rows[] = {
        {"insert", ours.insert, tcl.insert},
        {"find", ours.find, tcl.find},
        {"walk", ours.walk, tcl.walk},
    };
    for (const auto &row : rows) {
        printf("hash %s %s 1e6%s: ours %.1f ms, Tcl %.1f ms, ratio %.2f\n", kind, row.op, variant, row.ours,
               row.tcl, row.ours / row.tcl);
    }
}

} // namespace

int main(int, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    Kez_AllocInit(nullptr, nullptr, nullptr);

    std::vector<std::string> names;
    names.reserve(kNumKeys);
    for (int i = 0; i < kNumKeys; i++) {
        names.push_back("node" + std::to_string(i * 2654435761u % 100000007u));
    }
    std::vector<const char *> strings;
    strings.reserve(kNumKeys);
    for (const std::string &name : names) {
        strings.push_back(name.c_str());
    }
    // One-word keys look like the pointers most tables hold: 16-byte strides.
    std::vector<uintptr_t> words;
    words.reserve(kNumKeys);
    for (int i = 0; i < kNumKeys; i++) {
        words.push_back(0x7f0000000000u + static_cast<uintptr_t>(i) * 16);
    }

    Times ours, pooled, tcl;
    Measure(strings, false, &ours, &pooled, &tcl);
    Report("string", "", ours, tcl);
    Report("string", " (pool)", pooled, tcl);

    Times oursWords, pooledWords, tclWords;
    Measure(words, true, &oursWords, &pooledWords, &tclWords);
    Report("one-word", "", oursWords, tclWords);
    Report("one-word", " (pool)", pooledWords, tclWords);
    return 0;
}
