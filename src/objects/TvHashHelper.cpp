// TvHashHelper.cpp --
//
// Print, compare, copy, difference and union of framework hash tables.
// Presence is tested through the client data, so an entry holding NULL
// counts as absent in the difference and the union.

#include "TvHashHelper.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TvUtils2.h"

namespace {

// Table-wide operations here walk one table with a search cursor and reach the other by key, so
// bucket order never matters. Copy, difference and union all store through Tv_HashAddNode with
// data duplicated by the caller's copy procedure, which leaves the source tables' data with their
// owner. Tables that meet in one operation must share a key type, and a mismatch stops the
// process.
const char kUnitName[] = "TvHashHelper.cpp";

// Keys of one table mean nothing to a table of another key type.
void SameKeyType(const Tv_HashTable *a, const Tv_HashTable *b)
{
    // A NULL table passes this check; Tv_HashCompare has dealt with NULL before it gets here.
    if (a != nullptr && b != nullptr && a->keyType != b->keyType) {
        Tv_Assert("h1->keyType == h2->keyType", kUnitName, __LINE__);
    }
}

void PrintKey(Tv_HashTable *h, Tv_HashEntry *e)
{
    if (h->keyType == TV_ONE_WORD_KEYS) {
        printf("%" PRIuPTR, reinterpret_cast<uintptr_t>(e->key.oneWordValue));
    } else if (h->keyType == TV_STRING_KEYS) {
        fputs(e->key.string, stdout);
    } else {
        // Any other key type is itself the number of words in the key: with keyType 3 the words 7,
        // 8 and 9 print as "7 8 9".
        for (size_t i = 0; i < h->keyType; i++) {
            printf(i == 0 ? "%" PRIuPTR : " %" PRIuPTR, e->key.words[i]);
        }
    }
}

// The copy starts NULL, so a copy procedure that fails adds its key with
// NULL data rather than an undefined pointer.
void *CopyOf(Tv_HashCopyProc *copy, void *data)
{
    void *newData = nullptr;
    copy(&newData, data);
    return newData;
}

} // namespace

extern "C" int Tv_HashPrint(Tv_HashTable *h)
{
    Tv_HashSearch cursor;
    printf("hash table start\n");
    for (Tv_HashEntry *e = Tv_FirstHashEntry(h, &cursor); e != nullptr; e = Tv_NextHashEntry(&cursor)) {
        fputs("hentry = :", stdout);
        PrintKey(h, e);
        const char *data = static_cast<const char *>(e->clientData);
        printf("->%s:\n", data == nullptr ? "(null)" : data);
    }
    printf("hash table end\n");
    return 0;
}

// An existing key keeps its entry but has its data replaced, and the old pointer is not handed
// back. A caller that owns the old data must fetch it first. The result is non-zero only when the
// key was new.
extern "C" int Tv_HashAddNode(Tv_HashTable *h, const void *key, void *data)
{
    int isNew = 0;
    Tv_HashEntry *e = Tv_CreateHashEntry(h, key, &isNew);
    Tv_SetHashValue(e, data);
    return isNew;
}

// NULL means either that the key is missing or that its entry holds NULL.
extern "C" void *Tv_HashSearchNode(Tv_HashTable *h, const void *key)
{
    Tv_HashEntry *e = Tv_FindHashEntry(h, key);
    return e == nullptr ? nullptr : Tv_GetHashValue(e);
}

extern "C" void *Tv_HashRemoveNode(Tv_HashTable *h, const void *key)
{
    Tv_HashEntry *e = Tv_FindHashEntry(h, key);
    if (e == nullptr) {
        return nullptr;
    }
    // The data must be read before the entry is deleted. It is returned unfreed, so releasing it
    // falls to the caller.
    void *data = Tv_GetHashValue(e);
    Tv_DeleteHashEntry(h, e);
    return data;
}

// Entry counts decide first. With equal counts and unique keys, finding all keys of h2 in h1
// proves the key sets equal, so one walk is enough. A missing key gives -1 whichever table is
// passed first: {a} against {b} is -1 both ways, so the sign then says only that they differ.
extern "C" int Tv_HashCompare(Tv_HashTable *h1, Tv_HashTable *h2, Tv_HashCompareProc *compare)
{
    if (h1 == h2) {
        return 0;
    }
    if (h1 == nullptr) {
        return -1;
    }
    if (h2 == nullptr) {
        return 1;
    }
    SameKeyType(h1, h2);
    if (h1->numEntries < h2->numEntries) {
        return -1;
    }
    if (h1->numEntries > h2->numEntries) {
        return 1;
    }
    Tv_HashSearch cursor;
    for (Tv_HashEntry *e = Tv_FirstHashEntry(h2, &cursor); e != nullptr; e = Tv_NextHashEntry(&cursor)) {
        Tv_HashEntry *e1 = h1->findProc(h1, Tv_GetHashKey(h2, e));
        if (e1 == nullptr) {
            return -1;
        }
        int result = compare(Tv_GetHashValue(e1), Tv_GetHashValue(e));
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Keys already in h1 get their data overwritten; its other keys stay, so this merges into h1
// rather than replacing it.
extern "C" int Tv_HashCopy(Tv_HashTable *h1, Tv_HashTable *h2, Tv_HashCopyProc *copy)
{
    SameKeyType(h1, h2);
    Tv_HashSearch cursor;
    for (Tv_HashEntry *e = Tv_FirstHashEntry(h2, &cursor); e != nullptr; e = Tv_NextHashEntry(&cursor)) {
        Tv_HashAddNode(h1, Tv_GetHashKey(h2, e), CopyOf(copy, Tv_GetHashValue(e)));
    }
    return 0;
}

// Only keys decide, and the compare procedure takes no part. With h1 holding a, b, c and h2
// holding b, hRslt receives a and c and the result is 2.
extern "C" int Tv_HashSubrtact(Tv_HashTable *hRslt, Tv_HashTable *h1, Tv_HashTable *h2,
                               Tv_HashCopyProc *copy, Tv_HashCompareProc *)
{
    SameKeyType(hRslt, h1);
    SameKeyType(h1, h2);
    int added = 0;
    Tv_HashSearch cursor;
    for (Tv_HashEntry *e = Tv_FirstHashEntry(h1, &cursor); e != nullptr; e = Tv_NextHashEntry(&cursor)) {
        const void *key = Tv_GetHashKey(h1, e);
        if (Tv_HashSearchNode(h2, key) == nullptr) {
            Tv_HashAddNode(hRslt, key, CopyOf(copy, Tv_GetHashValue(e)));
            added++;
        }
    }
    return added;
}

// Data of h1 wins for shared keys because h1 is copied first. The result counts only what h2
// added: {a, b} with {b, c} fills three entries and returns 1.
extern "C" int Tv_HashUnion(Tv_HashTable *hRslt, Tv_HashTable *h1, Tv_HashTable *h2,
                            Tv_HashCopyProc *copy, Tv_HashCompareProc *)
{
    SameKeyType(hRslt, h1);
    SameKeyType(h1, h2);
    Tv_HashCopy(hRslt, h1, copy);
    int added = 0;
    Tv_HashSearch cursor;
    for (Tv_HashEntry *e = Tv_FirstHashEntry(h2, &cursor); e != nullptr; e = Tv_NextHashEntry(&cursor)) {
        const void *key = Tv_GetHashKey(h2, e);
        // The lookup is in hRslt, not h1, so a key whose copied data came out NULL is filled from
        // h2 and counted.
        if (Tv_HashSearchNode(hRslt, key) == nullptr) {
            Tv_HashAddNode(hRslt, key, CopyOf(copy, Tv_GetHashValue(e)));
            added++;
        }
    }
    return added;
}

extern "C" int charCpyFxn(void **to, void *from)
{
    const char *text = static_cast<const char *>(from);
    if (text == nullptr) {
        *to = nullptr;  // an entry without data copies as one
        return 0;
    }
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy == nullptr) {
        Tv_Assert("copy", kUnitName, __LINE__);
    }
    memcpy(copy, text, n);
    *to = copy;
    return 0;
}

extern "C" int charCmpFxn(void *a, void *b)
{
    if (a == nullptr || b == nullptr) {
        // NULL sorts before any text, and two NULLs are equal.
        return (a == b) ? 0 : (a == nullptr ? -1 : 1);
    }
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
