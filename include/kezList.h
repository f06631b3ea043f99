/*
 * kezList.h --
 *
 *	Keyed lists: doubly linked lists whose nodes carry a key (of the hash
 *	tables' three kinds: KEZ_STRING_KEYS, KEZ_ONE_WORD_KEYS or a number of
 *	32-bit words) and one client-data pointer.  They serve small ordered
 *	maps, looked up by a walk from the head.  The list owns its nodes,
 *	never their client data.
 */

#ifndef KEZ_LIST_H
#define KEZ_LIST_H

#include <stddef.h>
#include <stdint.h>
#include <tcl.h>

#include "kezHash.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kez_ListNodeStruct Kez_ListNode;
typedef struct Kez_ListStruct Kez_List;

struct Kez_ListNodeStruct {
    Kez_ListNode *prev;         /* NULL for the head. */
    Kez_ListNode *next;         /* NULL for the tail. */
    Kez_List *listPtr;          /* List the node belongs to (its key kind). */
    ClientData clientData;      /* Never owned by the list. */
    union {                     /* The key, stored inline: the node is
                                 * allocated with room for all of it. */
        const char *oneWordValue;
        uint32_t words[1];
        char string[sizeof(void *)];
    } key;
};

struct Kez_ListStruct {
    Kez_ListNode *head;         /* NULL when the list is empty. */
    Kez_ListNode *tail;
    int64_t numNodes;
    int64_t type;               /* Key kind, as for Kez_HashTable. */
};

/* Compare procedure of Kez_List_Sort, as Kez_ChainCompareProc. */
typedef int (Kez_ListCompareProc)(Kez_ListNode **n1Ptr, Kez_ListNode **n2Ptr);

/*
 * Key arguments are the word itself for one-word keys, else a pointer to
 * the string or to the words (as for Kez_FindHashEntry).
 */
Kez_List *Kez_List_Create(int64_t type);
void Kez_List_Init(Kez_List *listPtr, int64_t type);
void Kez_List_Reset(Kez_List *listPtr);
void Kez_List_Destroy(Kez_List *listPtr);

Kez_ListNode *Kez_List_CreateNode(Kez_List *listPtr, const char *key);
void Kez_List_LinkAfter(Kez_List *listPtr, Kez_ListNode *nodePtr,
                        Kez_ListNode *afterPtr);
void Kez_List_LinkBefore(Kez_List *listPtr, Kez_ListNode *nodePtr,
                         Kez_ListNode *beforePtr);
Kez_ListNode *Kez_List_Append(Kez_List *listPtr, const char *key,
                              ClientData clientData);
Kez_ListNode *Kez_List_Prepend(Kez_List *listPtr, const char *key,
                               ClientData clientData);

void Kez_List_UnlinkNode(Kez_ListNode *nodePtr);
void Kez_List_DeleteNode(Kez_ListNode *nodePtr);
void Kez_List_DeleteNodeByKey(Kez_List *listPtr, const char *key);

Kez_ListNode *Kez_List_GetNode(Kez_List *listPtr, const char *key);
Kez_ListNode *Kez_List_GetNthNode(Kez_List *listPtr, long n, int direction);
void Kez_List_Sort(Kez_List *listPtr, Kez_ListCompareProc *proc);

/* The word itself for one-word keys, else a pointer to the inline key. */
const char *Kez_List_GetKey(Kez_ListNode *nodePtr);

/* Accessors.  The list-level ones accept a NULL list. */
#define Kez_List_GetLength(l)  (((l) == NULL) ? (int64_t)0 : (l)->numNodes)
#define Kez_List_FirstNode(l)  (((l) == NULL) ? (Kez_ListNode *)NULL : (l)->head)
#define Kez_List_LastNode(l)   (((l) == NULL) ? (Kez_ListNode *)NULL : (l)->tail)
#define Kez_List_NextNode(n)   ((n)->next)
#define Kez_List_PrevNode(n)   ((n)->prev)
#define Kez_List_GetValue(n)   ((n)->clientData)
#define Kez_List_SetValue(n, value) ((n)->clientData = (ClientData)(value))

#ifdef __cplusplus
}
#endif

#endif /* KEZ_LIST_H */
