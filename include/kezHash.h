/*
 * kezHash.h --
 *
 *	The toolkit's keyed table: a chained hash table with string keys,
 *	one-word keys (pointers or integers compared by value) and keys of a
 *	fixed number of 32-bit words.  Walks visit the entries in bucket
 *	order, and scripts see that order wherever a command lists names, so
 *	the hash functions and the growth rule are part of the behaviour.
 */

#ifndef KEZ_HASH_H
#define KEZ_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <tcl.h>

#include "kezPool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Key kinds; a kind n > 0 means keys of n 32-bit words. */
#define KEZ_STRING_KEYS 0
#define KEZ_ONE_WORD_KEYS (-1)

/* Number of buckets held inside the table until its first growth. */
#define KEZ_SMALL_HASH_TABLE 4

typedef struct Kez_HashEntry Kez_HashEntry;
typedef struct Kez_HashTable Kez_HashTable;

/*
 * The key argument is the word itself for one-word keys, else a pointer to
 * the NUL-terminated string or to the words.
 */
typedef Kez_HashEntry *(Kez_HashFindProc)(Kez_HashTable *tablePtr,
                                          const char *key);
typedef Kez_HashEntry *(Kez_HashCreateProc)(Kez_HashTable *tablePtr,
                                            const char *key, int *newPtr);

struct Kez_HashEntry {
    Kez_HashEntry *nextPtr;     /* Next entry of the same bucket, or NULL. */
    uint64_t hval;              /* Hash value; the key for one-word keys. */
    ClientData clientData;      /* NULL when the entry is created. */
    union {                     /* The key, stored inline: the entry is
                                 * allocated with room for all of it. */
        void *oneWordValue;
        uint32_t words[1];
        char string[sizeof(void *)];
    } key;
};

struct Kez_HashTable {
    Kez_HashEntry **buckets;    /* The static buckets until the first
                                 * growth, then an allocated array. */
    Kez_HashEntry *staticBuckets[KEZ_SMALL_HASH_TABLE];
    uint64_t numBuckets;        /* Always a power of four. */
    uint64_t numEntries;
    uint64_t rebuildSize;       /* Grow when numEntries reaches this. */
    uint64_t mask;              /* numBuckets - 1. */
    int downShift;              /* Selects the top bits of one-word
                                 * products; 64 - log2(numBuckets). */
    int64_t keyType;            /* KEZ_STRING_KEYS, KEZ_ONE_WORD_KEYS or
                                 * the number of 32-bit words. */
    Kez_HashFindProc *findProc;
    Kez_HashCreateProc *createProc;
    Kez_Pool pool;              /* Source of the entries, or NULL. */
};

typedef struct {
    Kez_HashTable *tablePtr;
    uint64_t nextIndex;         /* Next bucket to look at. */
    Kez_HashEntry *nextEntryPtr; /* Next entry to return, or NULL. */
} Kez_HashSearch;

/* Initialises an empty table whose keys are of the given kind. */
void Kez_InitHashTable(Kez_HashTable *tablePtr, int64_t keyType);

/* As Kez_InitHashTable; the table's entries come from a pool of its own. */
void Kez_InitHashTableWithPool(Kez_HashTable *tablePtr, int64_t keyType);

/* Removes one entry and frees it; its client data is the caller's. */
void Kez_DeleteHashEntry(Kez_HashTable *tablePtr, Kez_HashEntry *entryPtr);

/*
 * Frees every entry (not their client data) and a grown bucket array.
 * Finding or creating in the table then panics until it is initialised
 * again.
 */
void Kez_DeleteHashTable(Kez_HashTable *tablePtr);

/*
 * Starts a walk in bucket order and returns the first entry, or NULL.  The
 * entry just returned may be deleted during the walk; nothing else may be
 * inserted or deleted until the walk ends.
 */
Kez_HashEntry *Kez_FirstHashEntry(Kez_HashTable *tablePtr,
                                  Kez_HashSearch *searchPtr);
/* Returns the next entry of the walk, or NULL when it is over. */
Kez_HashEntry *Kez_NextHashEntry(Kez_HashSearch *searchPtr);

/*
 * Returns a new text describing the chain lengths of the table; the caller
 * frees it with Kez_Free.
 */
char *Kez_HashStats(Kez_HashTable *tablePtr);

/*
 * Find returns the entry of KEY or NULL.  Create returns the entry of KEY,
 * making a new one (client data NULL) when there is none, and sets *newPtr
 * to 1 when it did, else 0.
 */
#define Kez_FindHashEntry(tablePtr, key) \
    ((*((tablePtr)->findProc))((tablePtr), (const char *)(key)))
#define Kez_CreateHashEntry(tablePtr, key, newPtr) \
    ((*((tablePtr)->createProc))((tablePtr), (const char *)(key), (newPtr)))

#define Kez_GetHashValue(h) ((h)->clientData)
#define Kez_SetHashValue(h, value) ((h)->clientData = (ClientData)(value))
/* The word itself for one-word keys, else a pointer to the inline key. */
#define Kez_GetHashKey(tablePtr, h)                                   \
    (((tablePtr)->keyType == KEZ_ONE_WORD_KEYS)                       \
         ? (char *)(h)->key.oneWordValue                              \
         : (char *)(h)->key.string)

#ifdef __cplusplus
}
#endif

#endif /* KEZ_HASH_H */
