// kezHash.cpp --
//
// The toolkit's chained hash table.  Commands list names in the table's
// walk order (bucket 0 to the last, each chain from its head), so the hash
// functions, the fourfold growth at three entries per bucket and insertion
// at the head of a chain below fix what scripts see and must not change.

#include "kezHash.h"

#include "kez.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Tables grow when they hold this many entries per bucket.
constexpr uint64_t kRebuildMultiplier = 3;
// Multiplier of the one-word hash (the 64-bit golden ratio); also the seed
// of the array-key mix.
constexpr uint64_t kGoldenRatio = 0x9e3779b97f4a7c13ULL;

// How many buckets ahead a walk fetches chain heads.
constexpr uint64_t kPrefetchDistance = 8;

constexpr size_t kKeyOffset = offsetof(Kez_HashEntry, key);

// ---- Hash functions --------------------------------------------------------

// Bytes are taken as signed chars, so bytes of 0x80 and above count as
// negative values.
inline uint64_t HashString(const char *string)
{
    uint64_t h = 0;
    for (const signed char *p = reinterpret_cast<const signed char *>(string); *p != 0; p++) {
        h = h * 9 + static_cast<uint64_t>(static_cast<int64_t>(*p));
    }
    return h;
}

// The top log2(numBuckets) bits of the low word of key * golden ratio:
// downShift + log2(numBuckets) is always 64.
inline uint64_t OneWordIndex(const Kez_HashTable *tablePtr, uint64_t key)
{
    return ((key * kGoldenRatio) >> tablePtr->downShift) & tablePtr->mask;
}

inline void Mix64(uint64_t &a, uint64_t &b, uint64_t &c)
{
    a -= b; a -= c; a ^= (c >> 43);
    b -= c; b -= a; b ^= (a << 9);
    c -= a; c -= b; c ^= (b >> 8);
    a -= b; a -= c; a ^= (c >> 38);
    b -= c; b -= a; b ^= (a << 23);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 35);
    b -= c; b -= a; b ^= (a << 49);
    c -= a; c -= b; c ^= (b >> 11);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 18);
    c -= a; c -= b; c ^= (b >> 22);
}

// Two consecutive 32-bit words as one 64-bit value, the second word high.
inline uint64_t PairOf(const uint32_t *w)
{
    return (static_cast<uint64_t>(w[1]) << 32) | w[0];
}

uint64_t HashArray(const uint32_t *words, uint64_t numWords)
{
    uint64_t a = kGoldenRatio, b = kGoldenRatio, c = 0;
    uint64_t left = numWords;
    const uint32_t *w = words;
    for (; left >= 6; left -= 6, w += 6) {
        a += PairOf(w);
        b += PairOf(w + 2);
        c += PairOf(w + 4);
        Mix64(a, b, c);
    }
    c += numWords;
    if (left >= 2) {
        a += PairOf(w);
    }
    if (left >= 4) {
        b += PairOf(w + 2);
    }
    if (left & 1) {
        b += w[left - 1];
    }
    Mix64(a, b, c);
    return c;
}

// ---- Entries ---------------------------------------------------------------

// Entries are never smaller than the record, so that every field access
// stays inside the block even when the key is short.
inline size_t EntrySize(size_t keySize)
{
    size_t size = kKeyOffset + keySize;
    return (size < sizeof(Kez_HashEntry)) ? sizeof(Kez_HashEntry) : size;
}

inline size_t ArrayKeySize(const Kez_HashTable *tablePtr)
{
    return static_cast<size_t>(tablePtr->keyType) * sizeof(uint32_t);
}

inline Kez_HashEntry *AllocEntry(Kez_HashTable *tablePtr, size_t size)
{
    void *mem = (tablePtr->pool != nullptr) ? Kez_Pool_AllocItem(tablePtr->pool, size)
                                            : Kez_AssertMalloc(size);
    return static_cast<Kez_HashEntry *>(mem);
}

inline void FreeEntry(Kez_HashTable *tablePtr, Kez_HashEntry *hPtr)
{
    if (tablePtr->pool != nullptr) {
        Kez_Pool_FreeItem(tablePtr->pool, hPtr);
    } else {
        Kez_Free(hPtr);
    }
}

// Bucket index of an entry already in the table.
inline uint64_t EntryIndex(const Kez_HashTable *tablePtr, const Kez_HashEntry *hPtr)
{
    if (tablePtr->keyType == KEZ_ONE_WORD_KEYS) {
        return OneWordIndex(tablePtr, hPtr->hval);
    }
    return hPtr->hval & tablePtr->mask;
}

// Quadruples the bucket array.  Old buckets are emptied in index order, each
// chain from its head, onto the heads of the new chains: entries that stay
// together come out in reversed order.
void RebuildTable(Kez_HashTable *tablePtr)
{
    Kez_HashEntry **oldBuckets = tablePtr->buckets;
    const uint64_t oldSize = tablePtr->numBuckets;

    tablePtr->numBuckets *= 4;
    tablePtr->buckets = static_cast<Kez_HashEntry **>(
        Kez_AssertCalloc(tablePtr->numBuckets, sizeof(Kez_HashEntry *)));
    tablePtr->rebuildSize *= 4;
    tablePtr->downShift -= 2;
    tablePtr->mask = tablePtr->numBuckets - 1;

    Kez_HashEntry **newBuckets = tablePtr->buckets;
    for (uint64_t i = 0; i < oldSize; i++) {
        Kez_HashEntry *hPtr = oldBuckets[i];
        while (hPtr != nullptr) {
            Kez_HashEntry *nextPtr = hPtr->nextPtr;
            Kez_HashEntry **bucketPtr = newBuckets + EntryIndex(tablePtr, hPtr);
            hPtr->nextPtr = *bucketPtr;
            *bucketPtr = hPtr;
            hPtr = nextPtr;
        }
    }
    if (oldBuckets != tablePtr->staticBuckets) {
        Kez_Free(oldBuckets);
    }
}

// Links a new entry at the head of its chain and grows the table when the
// load limit is reached.
inline void LinkNewEntry(Kez_HashTable *tablePtr, Kez_HashEntry **bucketPtr, Kez_HashEntry *hPtr)
{
    hPtr->nextPtr = *bucketPtr;
    *bucketPtr = hPtr;
    tablePtr->numEntries++;
    if (tablePtr->numEntries >= tablePtr->rebuildSize) {
        RebuildTable(tablePtr);
    }
}

// ---- String keys -----------------------------------------------------------

inline bool StringsEqual(const char *p1, const char *p2)
{
    // Most candidates with an equal hash are the key itself; checking the
    // first byte inline spares a call for the rest.
    return (*p1 == *p2) && (std::strcmp(p1, p2) == 0);
}

Kez_HashEntry *StringFind(Kez_HashTable *tablePtr, const char *key)
{
    const uint64_t hval = HashString(key);
    for (Kez_HashEntry *hPtr = tablePtr->buckets[hval & tablePtr->mask]; hPtr != nullptr;
         hPtr = hPtr->nextPtr) {
        if (hPtr->hval == hval && StringsEqual(key, hPtr->key.string)) {
            return hPtr;
        }
    }
    return nullptr;
}

Kez_HashEntry *StringCreate(Kez_HashTable *tablePtr, const char *key, int *newPtr)
{
    const uint64_t hval = HashString(key);
    Kez_HashEntry **bucketPtr = tablePtr->buckets + (hval & tablePtr->mask);
    for (Kez_HashEntry *hPtr = *bucketPtr; hPtr != nullptr; hPtr = hPtr->nextPtr) {
        if (hPtr->hval == hval && StringsEqual(key, hPtr->key.string)) {
            *newPtr = 0;
            return hPtr;
        }
    }
    *newPtr = 1;
    const size_t keySize = std::strlen(key) + 1;
    Kez_HashEntry *hPtr = AllocEntry(tablePtr, EntrySize(keySize));
    hPtr->hval = hval;
    hPtr->clientData = nullptr;
    std::memcpy(hPtr->key.string, key, keySize);
    LinkNewEntry(tablePtr, bucketPtr, hPtr);
    return hPtr;
}

// ---- One-word keys ---------------------------------------------------------

inline uint64_t WordOf(const char *key)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
}

// The stored hash value of a one-word entry is the key itself, so one
// comparison decides a match.
Kez_HashEntry *OneWordFind(Kez_HashTable *tablePtr, const char *key)
{
    const uint64_t word = WordOf(key);
    for (Kez_HashEntry *hPtr = tablePtr->buckets[OneWordIndex(tablePtr, word)]; hPtr != nullptr;
         hPtr = hPtr->nextPtr) {
        if (hPtr->hval == word) {
            return hPtr;
        }
    }
    return nullptr;
}

Kez_HashEntry *OneWordCreate(Kez_HashTable *tablePtr, const char *key, int *newPtr)
{
    const uint64_t word = WordOf(key);
    Kez_HashEntry **bucketPtr = tablePtr->buckets + OneWordIndex(tablePtr, word);
    for (Kez_HashEntry *hPtr = *bucketPtr; hPtr != nullptr; hPtr = hPtr->nextPtr) {
        if (hPtr->hval == word) {
            *newPtr = 0;
            return hPtr;
        }
    }
    *newPtr = 1;
    Kez_HashEntry *hPtr = AllocEntry(tablePtr, sizeof(Kez_HashEntry));
    hPtr->hval = word;
    hPtr->clientData = nullptr;
    hPtr->key.oneWordValue = const_cast<char *>(key);
    LinkNewEntry(tablePtr, bucketPtr, hPtr);
    return hPtr;
}

// ---- Array keys ------------------------------------------------------------

inline const uint32_t *WordsOf(const char *key)
{
    return reinterpret_cast<const uint32_t *>(key);
}

Kez_HashEntry *ArrayFind(Kez_HashTable *tablePtr, const char *key)
{
    const uint32_t *words = WordsOf(key);
    const uint64_t hval = HashArray(words, static_cast<uint64_t>(tablePtr->keyType));
    const size_t keySize = ArrayKeySize(tablePtr);
    for (Kez_HashEntry *hPtr = tablePtr->buckets[hval & tablePtr->mask]; hPtr != nullptr;
         hPtr = hPtr->nextPtr) {
        if (hPtr->hval == hval && std::memcmp(hPtr->key.words, words, keySize) == 0) {
            return hPtr;
        }
    }
    return nullptr;
}

Kez_HashEntry *ArrayCreate(Kez_HashTable *tablePtr, const char *key, int *newPtr)
{
    const uint32_t *words = WordsOf(key);
    const uint64_t hval = HashArray(words, static_cast<uint64_t>(tablePtr->keyType));
    const size_t keySize = ArrayKeySize(tablePtr);
    Kez_HashEntry **bucketPtr = tablePtr->buckets + (hval & tablePtr->mask);
    for (Kez_HashEntry *hPtr = *bucketPtr; hPtr != nullptr; hPtr = hPtr->nextPtr) {
        if (hPtr->hval == hval && std::memcmp(hPtr->key.words, words, keySize) == 0) {
            *newPtr = 0;
            return hPtr;
        }
    }
    *newPtr = 1;
    Kez_HashEntry *hPtr = AllocEntry(tablePtr, EntrySize(keySize));
    hPtr->hval = hval;
    hPtr->clientData = nullptr;
    std::memcpy(hPtr->key.words, words, keySize);
    LinkNewEntry(tablePtr, bucketPtr, hPtr);
    return hPtr;
}

// ---- Deleted tables --------------------------------------------------------

Kez_HashEntry *BogusFind(Kez_HashTable *, const char *)
{
    Kez_Panic("called Kez_FindHashEntry on deleted table");
}

Kez_HashEntry *BogusCreate(Kez_HashTable *, const char *, int *)
{
    Kez_Panic("called Kez_CreateHashEntry on deleted table");
}

// Empty static buckets, so that a walk or the statistics of a deleted table
// find nothing instead of reading freed memory.
void ResetBuckets(Kez_HashTable *tablePtr)
{
    tablePtr->buckets = tablePtr->staticBuckets;
    for (auto &bucket : tablePtr->staticBuckets) {
        bucket = nullptr;
    }
}

} // namespace

// Initialises an empty table of four static buckets for keys of the given
// kind: KEZ_STRING_KEYS, KEZ_ONE_WORD_KEYS, or n > 0 for n 32-bit words.
// Any other kind is a programming error and panics.
extern "C" void Kez_InitHashTable(Kez_HashTable *tablePtr, int64_t keyType)
{
    ResetBuckets(tablePtr);
    tablePtr->numBuckets = KEZ_SMALL_HASH_TABLE;
    tablePtr->numEntries = 0;
    tablePtr->rebuildSize = KEZ_SMALL_HASH_TABLE * kRebuildMultiplier;
    tablePtr->mask = KEZ_SMALL_HASH_TABLE - 1;
    tablePtr->downShift = 62;
    tablePtr->keyType = keyType;
    tablePtr->pool = nullptr;
    if (keyType == KEZ_STRING_KEYS) {
        tablePtr->findProc = StringFind;
        tablePtr->createProc = StringCreate;
    } else if (keyType == KEZ_ONE_WORD_KEYS) {
        tablePtr->findProc = OneWordFind;
        tablePtr->createProc = OneWordCreate;
    } else if (keyType > 0 && static_cast<uint64_t>(keyType) <= (SIZE_MAX - kKeyOffset) / sizeof(uint32_t)) {
        tablePtr->findProc = ArrayFind;
        tablePtr->createProc = ArrayCreate;
    } else {
        Kez_Panic("bad key type %lld for a hash table", static_cast<long long>(keyType));
    }
}

// As Kez_InitHashTable; entries then come from a pool owned by the table:
// variable-size items for string keys, fixed-size items otherwise.
extern "C" void Kez_InitHashTableWithPool(Kez_HashTable *tablePtr, int64_t keyType)
{
    Kez_InitHashTable(tablePtr, keyType);
    tablePtr->pool = Kez_Pool_Create((keyType == KEZ_STRING_KEYS) ? KEZ_VARIABLE_SIZE_ITEMS
                                                                  : KEZ_FIXED_SIZE_ITEMS);
}

// Unlinks ENTRYPTR from its chain and frees it (not its client data).  An
// entry missing from its chain means a corrupted table and panics.
extern "C" void Kez_DeleteHashEntry(Kez_HashTable *tablePtr, Kez_HashEntry *entryPtr)
{
    Kez_HashEntry **linkPtr = tablePtr->buckets + EntryIndex(tablePtr, entryPtr);
    while (*linkPtr != entryPtr) {
        if (*linkPtr == nullptr) {
            Kez_Panic("malformed bucket chain in Kez_DeleteHashEntry");
        }
        linkPtr = &(*linkPtr)->nextPtr;
    }
    *linkPtr = entryPtr->nextPtr;
    tablePtr->numEntries--;
    FreeEntry(tablePtr, entryPtr);
}

// Frees every entry and a grown bucket array; find and create panic from
// now on until the table is initialised again.
extern "C" void Kez_DeleteHashTable(Kez_HashTable *tablePtr)
{
    if (tablePtr->pool != nullptr) {
        // The pool's blocks hold every entry: one free per block.
        Kez_Pool_Destroy(tablePtr->pool);
        tablePtr->pool = nullptr;
    } else {
        for (uint64_t i = 0; i < tablePtr->numBuckets; i++) {
            Kez_HashEntry *hPtr = tablePtr->buckets[i];
            while (hPtr != nullptr) {
                Kez_HashEntry *nextPtr = hPtr->nextPtr;
                Kez_Free(hPtr);
                hPtr = nextPtr;
            }
        }
    }
    if (tablePtr->buckets != tablePtr->staticBuckets) {
        Kez_Free(tablePtr->buckets);
    }
    ResetBuckets(tablePtr);
    tablePtr->numBuckets = KEZ_SMALL_HASH_TABLE;
    tablePtr->numEntries = 0;
    tablePtr->findProc = BogusFind;
    tablePtr->createProc = BogusCreate;
}

// Starts a walk of TABLEPTR and returns its first entry, or NULL.
extern "C" Kez_HashEntry *Kez_FirstHashEntry(Kez_HashTable *tablePtr, Kez_HashSearch *searchPtr)
{
    searchPtr->tablePtr = tablePtr;
    searchPtr->nextIndex = 0;
    searchPtr->nextEntryPtr = nullptr;
    return Kez_NextHashEntry(searchPtr);
}

// Returns the next entry of the walk, or NULL.  The successor is noted
// before returning, so the caller may delete the entry it was given.
extern "C" Kez_HashEntry *Kez_NextHashEntry(Kez_HashSearch *searchPtr)
{
    Kez_HashEntry *hPtr = searchPtr->nextEntryPtr;
    if (hPtr == nullptr) {
        const Kez_HashTable *tablePtr = searchPtr->tablePtr;
        uint64_t index = searchPtr->nextIndex;
        const uint64_t numBuckets = tablePtr->numBuckets;
        Kez_HashEntry *const *buckets = tablePtr->buckets;
        while (index < numBuckets && buckets[index] == nullptr) {
            index++;
        }
        if (index >= numBuckets) {
            searchPtr->nextIndex = index;
            return nullptr;
        }
        hPtr = buckets[index++];
        searchPtr->nextIndex = index;
        // Walks of large tables wait on each chain head in turn; asking for
        // one a few buckets on overlaps those waits.
        if (index + kPrefetchDistance < numBuckets && buckets[index + kPrefetchDistance] != nullptr) {
            __builtin_prefetch(buckets[index + kPrefetchDistance]);
        }
    }
    searchPtr->nextEntryPtr = hPtr->nextPtr;
    return hPtr;
}

// Returns a new text (free it with Kez_Free) with the number of buckets per
// chain length, the average and the longest search distance.
extern "C" char *Kez_HashStats(Kez_HashTable *tablePtr)
{
    constexpr int kNumCounters = 10;
    constexpr size_t kStatsSize = 900;
    unsigned long count[kNumCounters] = {};
    unsigned long overflow = 0;
    unsigned long maxLength = 0;
    double average = 0.0;

    for (uint64_t i = 0; i < tablePtr->numBuckets; i++) {
        unsigned long length = 0;
        for (const Kez_HashEntry *hPtr = tablePtr->buckets[i]; hPtr != nullptr; hPtr = hPtr->nextPtr) {
            length++;
        }
        if (length > maxLength) {
            maxLength = length;
        }
        if (length < kNumCounters) {
            count[length]++;
        } else {
            overflow++;
        }
        // An empty table has no search distance (and nothing to divide by).
        if (tablePtr->numEntries > 0) {
            const double tmp = static_cast<double>(length);
            average += (tmp / static_cast<double>(tablePtr->numEntries)) * (tmp + 1.0) * 0.5;
        }
    }

    char *result = static_cast<char *>(Kez_AssertMalloc(kStatsSize));
    size_t used = 0;
    auto append = [&](int n) {
        if (n > 0) {
            used += static_cast<size_t>(n);
            if (used >= kStatsSize) {
                used = kStatsSize - 1;
            }
        }
    };
    append(snprintf(result, kStatsSize, "%lu entries in table, %lu buckets\n",
                    static_cast<unsigned long>(tablePtr->numEntries),
                    static_cast<unsigned long>(tablePtr->numBuckets)));
    for (int i = 0; i < kNumCounters; i++) {
        append(snprintf(result + used, kStatsSize - used, "number of buckets with %lu entries: %lu\n",
                        static_cast<unsigned long>(i), count[i]));
    }
    append(snprintf(result + used, kStatsSize - used, "number of buckets with %d or more entries: %lu\n",
                    kNumCounters, overflow));
    append(snprintf(result + used, kStatsSize - used, "average search distance for entry: %.2f\n", average));
    append(snprintf(result + used, kStatsSize - used, "maximum search distance for entry: %lu", maxLength));
    return result;
}
