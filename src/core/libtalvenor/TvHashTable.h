/* TvHashTable.h --
 *
 * The framework core library's hash table.  Keys are one word (key type
 * TV_ONE_WORD_KEYS), NUL-terminated strings (TV_STRING_KEYS) or arrays of
 * N words (key type N); string and array keys are copied into the entry.
 */

#ifndef TV_HASH_TABLE_H
#define TV_HASH_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "TvPool.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_ONE_WORD_KEYS ((size_t)-1)
#define TV_STRING_KEYS ((size_t)0)
#define TV_SMALL_HASH_TABLE 4

typedef struct Tv_HashEntry Tv_HashEntry;
typedef struct Tv_HashTable Tv_HashTable;

struct Tv_HashEntry {
    Tv_HashEntry *nextPtr;   /* next entry of the bucket */
    uint64_t hval;
    void *clientData;
    union {
        void *oneWordValue;
        uintptr_t words[1];  /* really key type words */
        char string[8];      /* really as long as the key */
    } key;                   /* must be the last field */
};

struct Tv_HashTable {
    Tv_HashEntry **buckets;
    Tv_HashEntry *staticBuckets[TV_SMALL_HASH_TABLE];
    size_t numBuckets;
    size_t numEntries;
    size_t rebuildSize;
    uint64_t mask;
    unsigned int downShift;
    size_t keyType;
    Tv_HashEntry *(*findProc)(Tv_HashTable *tablePtr, const void *key);
    Tv_HashEntry *(*createProc)(Tv_HashTable *tablePtr, const void *key, int *newPtr);
    Tv_Pool hPool;
};

typedef struct Tv_HashSearch {
    Tv_HashTable *tablePtr;
    size_t nextIndex;
    Tv_HashEntry *nextEntryPtr;
} Tv_HashSearch;

void Tv_InitHashTable(Tv_HashTable *tablePtr, size_t keyType);
void Tv_DeleteHashTable(Tv_HashTable *tablePtr);
void Tv_DeleteHashEntry(Tv_HashTable *tablePtr, Tv_HashEntry *entryPtr);
Tv_HashEntry *Tv_FirstHashEntry(Tv_HashTable *tablePtr, Tv_HashSearch *searchPtr);
Tv_HashEntry *Tv_NextHashEntry(Tv_HashSearch *searchPtr);

#define Tv_FindHashEntry(t, k) ((*((t)->findProc))((t), (const void *)(k)))
#define Tv_CreateHashEntry(t, k, n) ((*((t)->createProc))((t), (const void *)(k), (n)))
#define Tv_GetHashValue(h) ((h)->clientData)
#define Tv_SetHashValue(h, v) ((h)->clientData = (void *)(v))

/* The key of an entry: the word itself for one-word keys, else a pointer
 * to the key inside the entry. */
const void *Tv_GetHashKey(Tv_HashTable *tablePtr, Tv_HashEntry *entryPtr);

#ifdef __cplusplus
}
#endif

#endif
