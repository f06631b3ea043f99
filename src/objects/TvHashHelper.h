/* TvHashHelper.h --
 *
 * Whole-table operations and single-key conveniences over the framework
 * hash table.  Client data are opaque: the caller passes the procedures
 * that copy and compare them.
 */

#ifndef TV_HASH_HELPER_H
#define TV_HASH_HELPER_H

#include "TvHashTable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores a new copy of FROM in *TO; the result is not consulted. */
typedef int (Tv_HashCopyProc)(void **to, void *from);
/* 0 when A and B are equal. */
typedef int (Tv_HashCompareProc)(void *a, void *b);

int Tv_HashPrint(Tv_HashTable *h);
int Tv_HashAddNode(Tv_HashTable *h, const void *key, void *data);
void *Tv_HashSearchNode(Tv_HashTable *h, const void *key);
void *Tv_HashRemoveNode(Tv_HashTable *h, const void *key);
int Tv_HashCompare(Tv_HashTable *h1, Tv_HashTable *h2, Tv_HashCompareProc *compare);
int Tv_HashCopy(Tv_HashTable *h1, Tv_HashTable *h2, Tv_HashCopyProc *copy);
int Tv_HashSubrtact(Tv_HashTable *hRslt, Tv_HashTable *h1, Tv_HashTable *h2,
                    Tv_HashCopyProc *copy, Tv_HashCompareProc *compare);
int Tv_HashUnion(Tv_HashTable *hRslt, Tv_HashTable *h1, Tv_HashTable *h2,
                 Tv_HashCopyProc *copy, Tv_HashCompareProc *compare);
int charCpyFxn(void **to, void *from);
int charCmpFxn(void *a, void *b);

#ifdef __cplusplus
}
#endif

#endif
