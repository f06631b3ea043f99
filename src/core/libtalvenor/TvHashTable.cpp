// TvHashTable.cpp --
//
// Chained hash table with power-of-two buckets.  The table grows four-fold
// when it holds three entries per bucket; entries come from malloc and an
// exhausted allocator stops the process.

#include "TvHashTable.h"

#include <cstdlib>
#include <cstring>

#include "TvUtils2.h"

namespace {

// Implements a hash table whose key handling is chosen once, at initialisation: the matching find
// and create functions are stored in the table, and callers reach them through the
// Tv_FindHashEntry and Tv_CreateHashEntry macros. A lookup hashes the key, masks the hash down to
// a bucket and walks that chain. A creation runs the lookup first, then links an entry, fills in
// its key and lets the table grow. Growing relinks entries without moving them in memory, so entry
// pointers last until the entry or the table is deleted. Nothing here locks, so callers sharing a
// table must serialise access.
const char kUnitName[] = "TvHashTable.cpp";

// Spreads a word's bits over the whole 64-bit value.
uint64_t MixWord(uint64_t x)
{
    // The shifts fold high bits into the low ones, which BucketOf reads; multiplication alone only
    // carries bits upwards. Each step is reversible, so two different words never get the same
    // result.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

uint64_t HashString(const char *s, size_t *lengthPtr)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    const char *p = s;
    for (; *p != '\0'; p++) {
        // The unsigned cast keeps bytes above 127 from being sign-extended where char is signed,
        // which would give another hash.
        h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001b3ULL;
    }
    *lengthPtr = static_cast<size_t>(p - s);
    return MixWord(h);
}

uint64_t HashWords(const uintptr_t *words, size_t n)
{
    uint64_t h = 0;
    for (size_t i = 0; i < n; i++) {
        // Each word is folded into the hash of those before it, so order counts. MixWord(0) is 0,
        // so without adding i a run of leading zero words would leave h at 0.
        h = MixWord(h ^ words[i]) + i;
    }
    return MixWord(h);
}

size_t BucketOf(const Tv_HashTable *tablePtr, uint64_t hval)
{
    // Relies on numBuckets being a power of two and mask one less: with 16 buckets the mask is 15,
    // and hash 43 lands in bucket 11.
    return static_cast<size_t>(hval & tablePtr->mask);
}

void *CheckedAlloc(size_t size)
{
    void *memory = malloc(size);
    if (memory == nullptr) {
        Tv_Assert("entryPtr", kUnitName, __LINE__);
    }
    return memory;
}

void Rebuild(Tv_HashTable *tablePtr)
{
    size_t oldSize = tablePtr->numBuckets;
    Tv_HashEntry **oldBuckets = tablePtr->buckets;
    // Keeps the byte size of the new array from overflowing. rebuildSize stays as it was, so each
    // later creation comes back here.
    if (oldSize > SIZE_MAX / (4 * sizeof(Tv_HashEntry *))) {
        return;  // keep the longer chains rather than fail
    }
    size_t newSize = oldSize * 4;
    Tv_HashEntry **buckets = static_cast<Tv_HashEntry **>(calloc(newSize, sizeof(Tv_HashEntry *)));
    if (buckets == nullptr) {
        Tv_Assert("buckets", kUnitName, __LINE__);
    }
    // The mask must change before the loop, because BucketOf reads it. The first growth goes from
    // 4 buckets to 16, with a limit of 48 entries and a mask of 15.
    tablePtr->buckets = buckets;
    tablePtr->numBuckets = newSize;
    tablePtr->rebuildSize = newSize * 3;
    tablePtr->mask = newSize - 1;
    tablePtr->downShift -= 2;
    for (size_t i = 0; i < oldSize; i++) {
        Tv_HashEntry *entryPtr = oldBuckets[i];
        while (entryPtr != nullptr) {
            // Saved first, since relinking overwrites entryPtr->nextPtr. The stored hval spares
            // reading the key again.
            Tv_HashEntry *nextPtr = entryPtr->nextPtr;
            size_t index = BucketOf(tablePtr, entryPtr->hval);
            entryPtr->nextPtr = buckets[index];
            buckets[index] = entryPtr;
            entryPtr = nextPtr;
        }
    }
    // The first array lies inside the table itself and must not reach free.
    if (oldBuckets != tablePtr->staticBuckets) {
        free(oldBuckets);
    }
}

// Links a new entry of hash HVAL into its bucket; the caller fills the key.
Tv_HashEntry *LinkNew(Tv_HashTable *tablePtr, uint64_t hval, size_t keyBytes)
{
    // Allocates only the key's real length, but at least two words. With 8-byte pointers a
    // 5-character string needs 6 bytes and gets 16, while a 20-character one gets 21.
    size_t size = offsetof(Tv_HashEntry, key) + (keyBytes > sizeof(void *) * 2 ? keyBytes : sizeof(void *) * 2);
    Tv_HashEntry *entryPtr = static_cast<Tv_HashEntry *>(CheckedAlloc(size));
    size_t index = BucketOf(tablePtr, hval);
    entryPtr->hval = hval;
    entryPtr->clientData = nullptr;
    entryPtr->nextPtr = tablePtr->buckets[index];
    tablePtr->buckets[index] = entryPtr;
    tablePtr->numEntries++;
    return entryPtr;
}

void GrowIfFull(Tv_HashTable *tablePtr)
{
    // The count already includes the new entry, so the twelfth entry in 4 buckets triggers the
    // first growth.
    if (tablePtr->numEntries >= tablePtr->rebuildSize) {
        Rebuild(tablePtr);
    }
}

Tv_HashEntry *FindOneWord(Tv_HashTable *tablePtr, const void *key)
{
    uint64_t hval = MixWord(reinterpret_cast<uintptr_t>(key));
    for (Tv_HashEntry *e = tablePtr->buckets[BucketOf(tablePtr, hval)]; e != nullptr; e = e->nextPtr) {
        if (e->hval == hval && e->key.oneWordValue == key) {
            return e;
        }
    }
    return nullptr;
}

Tv_HashEntry *CreateOneWord(Tv_HashTable *tablePtr, const void *key, int *newPtr)
{
    Tv_HashEntry *e = FindOneWord(tablePtr, key);
    if (e != nullptr) {
        *newPtr = 0;
        return e;
    }
    *newPtr = 1;
    e = LinkNew(tablePtr, MixWord(reinterpret_cast<uintptr_t>(key)), sizeof(void *));
    // The word itself is the key and nothing behind it is copied, so equal strings at two
    // addresses are two keys.
    e->key.oneWordValue = const_cast<void *>(key);
    GrowIfFull(tablePtr);
    return e;
}

Tv_HashEntry *FindString(Tv_HashTable *tablePtr, const void *key)
{
    const char *s = static_cast<const char *>(key);
    size_t length;
    uint64_t hval = HashString(s, &length);
    for (Tv_HashEntry *e = tablePtr->buckets[BucketOf(tablePtr, hval)]; e != nullptr; e = e->nextPtr) {
        // Comparing hashes first avoids most string compares; strcmp still decides, since
        // different strings can share a hash.
        if (e->hval == hval && strcmp(e->key.string, s) == 0) {
            return e;
        }
    }
    return nullptr;
}

Tv_HashEntry *CreateString(Tv_HashTable *tablePtr, const void *key, int *newPtr)
{
    Tv_HashEntry *e = FindString(tablePtr, key);
    if (e != nullptr) {
        *newPtr = 0;
        return e;
    }
    *newPtr = 1;
    const char *s = static_cast<const char *>(key);
    size_t length;
    uint64_t hval = HashString(s, &length);
    e = LinkNew(tablePtr, hval, length + 1);
    // The extra byte copies the terminating NUL, which strcmp in FindString needs.
    memcpy(e->key.string, s, length + 1);
    GrowIfFull(tablePtr);
    return e;
}

Tv_HashEntry *FindWords(Tv_HashTable *tablePtr, const void *key)
{
    const uintptr_t *words = static_cast<const uintptr_t *>(key);
    // For array keys keyType is the word count, so the caller's key must hold at least that many
    // words.
    size_t n = tablePtr->keyType;
    uint64_t hval = HashWords(words, n);
    for (Tv_HashEntry *e = tablePtr->buckets[BucketOf(tablePtr, hval)]; e != nullptr; e = e->nextPtr) {
        if (e->hval == hval && memcmp(e->key.words, words, n * sizeof(uintptr_t)) == 0) {
            return e;
        }
    }
    return nullptr;
}

Tv_HashEntry *CreateWords(Tv_HashTable *tablePtr, const void *key, int *newPtr)
{
    Tv_HashEntry *e = FindWords(tablePtr, key);
    if (e != nullptr) {
        *newPtr = 0;
        return e;
    }
    *newPtr = 1;
    size_t n = tablePtr->keyType;
    e = LinkNew(tablePtr, HashWords(static_cast<const uintptr_t *>(key), n), n * sizeof(uintptr_t));
    memcpy(e->key.words, key, n * sizeof(uintptr_t));
    GrowIfFull(tablePtr);
    return e;
}

} // namespace

extern "C" void Tv_InitHashTable(Tv_HashTable *tablePtr, size_t keyType)
{
    memset(tablePtr, 0, sizeof(*tablePtr));
    // The table points into itself from here on, so a bytewise copy would still use the original's
    // buckets.
    tablePtr->buckets = tablePtr->staticBuckets;
    tablePtr->numBuckets = TV_SMALL_HASH_TABLE;
    tablePtr->rebuildSize = TV_SMALL_HASH_TABLE * 3;
    tablePtr->mask = TV_SMALL_HASH_TABLE - 1;
    tablePtr->downShift = 62;
    tablePtr->keyType = keyType;
    // The two special values are tested first: one is the largest size_t, the other 0. Whatever
    // remains is taken as a word count.
    if (keyType == TV_ONE_WORD_KEYS) {
        tablePtr->findProc = FindOneWord;
        tablePtr->createProc = CreateOneWord;
    } else if (keyType == TV_STRING_KEYS) {
        tablePtr->findProc = FindString;
        tablePtr->createProc = CreateString;
    } else {
        // Bounds the count so that the size computed in LinkNew cannot wrap around.
        if (keyType > SIZE_MAX / (2 * sizeof(uintptr_t))) {
            Tv_Assert("keyType is a word count", kUnitName, __LINE__);
        }
        tablePtr->findProc = FindWords;
        tablePtr->createProc = CreateWords;
    }
}

// Frees the entries but not what their clientData points to. The key type and both functions are
// kept, so the emptied table can be filled again without another Tv_InitHashTable.
extern "C" void Tv_DeleteHashTable(Tv_HashTable *tablePtr)
{
    for (size_t i = 0; i < tablePtr->numBuckets; i++) {
        Tv_HashEntry *e = tablePtr->buckets[i];
        while (e != nullptr) {
            Tv_HashEntry *nextPtr = e->nextPtr;
            free(e);
            e = nextPtr;
        }
    }
    if (tablePtr->buckets != tablePtr->staticBuckets) {
        free(tablePtr->buckets);
    }
    tablePtr->buckets = tablePtr->staticBuckets;
    memset(tablePtr->staticBuckets, 0, sizeof(tablePtr->staticBuckets));
    tablePtr->numBuckets = TV_SMALL_HASH_TABLE;
    tablePtr->numEntries = 0;
    tablePtr->rebuildSize = TV_SMALL_HASH_TABLE * 3;
    tablePtr->mask = TV_SMALL_HASH_TABLE - 1;
    tablePtr->downShift = 62;
}

extern "C" void Tv_DeleteHashEntry(Tv_HashTable *tablePtr, Tv_HashEntry *entryPtr)
{
    // linkPtr addresses the link that leads to the entry, be it the bucket head or a nextPtr, so
    // removing the first entry needs no special case.
    Tv_HashEntry **linkPtr = &tablePtr->buckets[BucketOf(tablePtr, entryPtr->hval)];
    while (*linkPtr != nullptr && *linkPtr != entryPtr) {
        linkPtr = &(*linkPtr)->nextPtr;
    }
    if (*linkPtr == nullptr) {
        Tv_Assert("entry in its table", kUnitName, __LINE__);
    }
    *linkPtr = entryPtr->nextPtr;
    tablePtr->numEntries--;
    free(entryPtr);
}

extern "C" Tv_HashEntry *Tv_FirstHashEntry(Tv_HashTable *tablePtr, Tv_HashSearch *searchPtr)
{
    searchPtr->tablePtr = tablePtr;
    searchPtr->nextIndex = 0;
    searchPtr->nextEntryPtr = nullptr;
    return Tv_NextHashEntry(searchPtr);
}

extern "C" Tv_HashEntry *Tv_NextHashEntry(Tv_HashSearch *searchPtr)
{
    Tv_HashTable *tablePtr = searchPtr->tablePtr;
    while (searchPtr->nextEntryPtr == nullptr) {
        if (searchPtr->nextIndex >= tablePtr->numBuckets) {
            return nullptr;
        }
        searchPtr->nextEntryPtr = tablePtr->buckets[searchPtr->nextIndex++];
    }
    Tv_HashEntry *e = searchPtr->nextEntryPtr;
    // The successor is saved before returning, so the caller may delete the entry just returned.
    // Deleting another entry could free the saved one, and creating entries could grow the table
    // and make the walk meet some twice.
    searchPtr->nextEntryPtr = e->nextPtr;
    return e;
}

extern "C" const void *Tv_GetHashKey(Tv_HashTable *tablePtr, Tv_HashEntry *entryPtr)
{
    if (tablePtr->keyType == TV_ONE_WORD_KEYS) {
        return entryPtr->key.oneWordValue;
    }
    if (tablePtr->keyType == TV_STRING_KEYS) {
        return entryPtr->key.string;
    }
    return entryPtr->key.words;
}
