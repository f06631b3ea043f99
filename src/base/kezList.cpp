// kezList.cpp --
//
// Keyed lists: doubly linked lists whose nodes carry a key stored inline,
// for small ordered maps looked up by walking from the head.  The list owns
// its nodes; the client data of a node is always its owner's.

#include "kezList.h"

#include "kez.h"

#include <cstdlib>
#include <cstring>

namespace {

// A node is part of its list when it is an end or has a neighbour; a node
// created but never linked must leave the count alone when it is unlinked.
bool IsLinked(const Kez_List *listPtr, const Kez_ListNode *nodePtr)
{
    return listPtr->head == nodePtr || listPtr->tail == nodePtr ||
           nodePtr->prev != nullptr || nodePtr->next != nullptr;
}

size_t KeySize(const Kez_List *listPtr, const char *key)
{
    if (listPtr->type == KEZ_STRING_KEYS) {
        return strlen(key) + 1;
    }
    if (listPtr->type == KEZ_ONE_WORD_KEYS) {
        return sizeof(const char *);
    }
    return static_cast<size_t>(listPtr->type) * sizeof(uint32_t);
}

bool KeyEquals(const Kez_List *listPtr, const Kez_ListNode *nodePtr,
               const char *key)
{
    if (listPtr->type == KEZ_STRING_KEYS) {
        return strcmp(nodePtr->key.string, key) == 0;
    }
    if (listPtr->type == KEZ_ONE_WORD_KEYS) {
        return nodePtr->key.oneWordValue == key;
    }
    return memcmp(nodePtr->key.words, key,
                  static_cast<size_t>(listPtr->type) * sizeof(uint32_t)) == 0;
}

// Makes NODEPTR the only node of the empty LISTPTR.
void LinkFirst(Kez_List *listPtr, Kez_ListNode *nodePtr)
{
    nodePtr->prev = nodePtr->next = nullptr;
    listPtr->head = listPtr->tail = nodePtr;
}

int CompareThunk(const void *a, const void *b, void *arg)
{
    auto *proc = *static_cast<Kez_ListCompareProc **>(arg);
    return (*proc)(static_cast<Kez_ListNode **>(const_cast<void *>(a)),
                   static_cast<Kez_ListNode **>(const_cast<void *>(b)));
}

} // namespace

// Returns a new empty list of the key kind TYPE, or NULL when memory is
// exhausted.
extern "C" Kez_List *Kez_List_Create(int64_t type)
{
    auto *listPtr = static_cast<Kez_List *>(Kez_Malloc(sizeof(Kez_List)));
    if (listPtr != nullptr) {
        Kez_List_Init(listPtr, type);
    }
    return listPtr;
}

// Makes an embedded list empty, with keys of the kind TYPE.
extern "C" void Kez_List_Init(Kez_List *listPtr, int64_t type)
{
    listPtr->head = listPtr->tail = nullptr;
    listPtr->numNodes = 0;
    listPtr->type = type;
}

// Frees every node (not the client data); the key kind stays.
extern "C" void Kez_List_Reset(Kez_List *listPtr)
{
    if (listPtr == nullptr) {
        return;
    }
    Kez_ListNode *nodePtr = listPtr->head;
    while (nodePtr != nullptr) {
        Kez_ListNode *nextPtr = nodePtr->next;
        Kez_Free(nodePtr);
        nodePtr = nextPtr;
    }
    listPtr->head = listPtr->tail = nullptr;
    listPtr->numNodes = 0;
}

// Frees every node and then the list itself.
extern "C" void Kez_List_Destroy(Kez_List *listPtr)
{
    if (listPtr == nullptr) {
        return;
    }
    Kez_List_Reset(listPtr);
    Kez_Free(listPtr);
}

// Returns a new zeroed, unlinked node of LISTPTR holding a copy of KEY.
extern "C" Kez_ListNode *Kez_List_CreateNode(Kez_List *listPtr,
                                             const char *key)
{
    size_t keySize = KeySize(listPtr, key);
    if (keySize < sizeof(Kez_ListNode::key)) {
        keySize = sizeof(Kez_ListNode::key);
    }
    auto *nodePtr = static_cast<Kez_ListNode *>(
        Kez_AssertCalloc(1, offsetof(Kez_ListNode, key) + keySize));
    nodePtr->listPtr = listPtr;
    if (listPtr->type == KEZ_STRING_KEYS) {
        strcpy(nodePtr->key.string, key);
    } else if (listPtr->type == KEZ_ONE_WORD_KEYS) {
        nodePtr->key.oneWordValue = key;
    } else {
        memcpy(nodePtr->key.words, key,
               static_cast<size_t>(listPtr->type) * sizeof(uint32_t));
    }
    return nodePtr;
}

// Inserts the unlinked NODEPTR after AFTERPTR, or at the head when
// AFTERPTR is NULL.
extern "C" void Kez_List_LinkAfter(Kez_List *listPtr, Kez_ListNode *nodePtr,
                                   Kez_ListNode *afterPtr)
{
    if (listPtr->head == nullptr) {
        LinkFirst(listPtr, nodePtr);
    } else if (afterPtr == nullptr) {
        nodePtr->prev = nullptr;
        nodePtr->next = listPtr->head;
        listPtr->head->prev = nodePtr;
        listPtr->head = nodePtr;
    } else {
        nodePtr->next = afterPtr->next;
        nodePtr->prev = afterPtr;
        if (afterPtr == listPtr->tail) {
            listPtr->tail = nodePtr;
        } else {
            afterPtr->next->prev = nodePtr;
        }
        afterPtr->next = nodePtr;
    }
    nodePtr->listPtr = listPtr;
    listPtr->numNodes++;
}

// Inserts the unlinked NODEPTR before BEFOREPTR, or at the tail when
// BEFOREPTR is NULL.
extern "C" void Kez_List_LinkBefore(Kez_List *listPtr, Kez_ListNode *nodePtr,
                                    Kez_ListNode *beforePtr)
{
    if (listPtr->head == nullptr) {
        LinkFirst(listPtr, nodePtr);
    } else if (beforePtr == nullptr) {
        nodePtr->next = nullptr;
        nodePtr->prev = listPtr->tail;
        listPtr->tail->next = nodePtr;
        listPtr->tail = nodePtr;
    } else {
        nodePtr->prev = beforePtr->prev;
        nodePtr->next = beforePtr;
        if (beforePtr == listPtr->head) {
            listPtr->head = nodePtr;
        } else {
            beforePtr->prev->next = nodePtr;
        }
        beforePtr->prev = nodePtr;
    }
    nodePtr->listPtr = listPtr;
    listPtr->numNodes++;
}

// Returns a new node at the tail with KEY and CLIENTDATA.
extern "C" Kez_ListNode *Kez_List_Append(Kez_List *listPtr, const char *key,
                                         ClientData clientData)
{
    Kez_ListNode *nodePtr = Kez_List_CreateNode(listPtr, key);
    nodePtr->clientData = clientData;
    Kez_List_LinkBefore(listPtr, nodePtr, nullptr);
    return nodePtr;
}

// Returns a new node at the head with KEY and CLIENTDATA.
extern "C" Kez_ListNode *Kez_List_Prepend(Kez_List *listPtr, const char *key,
                                          ClientData clientData)
{
    Kez_ListNode *nodePtr = Kez_List_CreateNode(listPtr, key);
    nodePtr->clientData = clientData;
    Kez_List_LinkAfter(listPtr, nodePtr, nullptr);
    return nodePtr;
}

// Removes NODEPTR from the list it names, if it is linked there, and clears
// its neighbours so that it can be linked again.  The node keeps naming its
// list, which gives its key kind.
extern "C" void Kez_List_UnlinkNode(Kez_ListNode *nodePtr)
{
    Kez_List *listPtr = nodePtr->listPtr;
    if (listPtr == nullptr || !IsLinked(listPtr, nodePtr)) {
        return;
    }
    if (listPtr->head == nodePtr) {
        listPtr->head = nodePtr->next;
    }
    if (listPtr->tail == nodePtr) {
        listPtr->tail = nodePtr->prev;
    }
    if (nodePtr->next != nullptr) {
        nodePtr->next->prev = nodePtr->prev;
    }
    if (nodePtr->prev != nullptr) {
        nodePtr->prev->next = nodePtr->next;
    }
    nodePtr->prev = nodePtr->next = nullptr;
    KEZ_ASSERT(listPtr->numNodes > 0);
    listPtr->numNodes--;
}

// Unlinks and frees NODEPTR (not its client data).
extern "C" void Kez_List_DeleteNode(Kez_ListNode *nodePtr)
{
    Kez_List_UnlinkNode(nodePtr);
    Kez_Free(nodePtr);
}

// Deletes the first node with KEY, if there is one.
extern "C" void Kez_List_DeleteNodeByKey(Kez_List *listPtr, const char *key)
{
    Kez_ListNode *nodePtr = Kez_List_GetNode(listPtr, key);
    if (nodePtr != nullptr) {
        Kez_List_DeleteNode(nodePtr);
    }
}

// Returns the first node, from the head, whose key equals KEY, or NULL.
extern "C" Kez_ListNode *Kez_List_GetNode(Kez_List *listPtr, const char *key)
{
    if (listPtr == nullptr) {
        return nullptr;
    }
    for (Kez_ListNode *n = listPtr->head; n != nullptr; n = n->next) {
        if (KeyEquals(listPtr, n, key)) {
            return n;
        }
    }
    return nullptr;
}

// Returns the node N steps after the head (DIRECTION > 0) or before the
// tail (otherwise), or NULL when the walk runs off the list.
extern "C" Kez_ListNode *Kez_List_GetNthNode(Kez_List *listPtr, long n,
                                             int direction)
{
    if (listPtr == nullptr || n < 0) {
        return nullptr;
    }
    Kez_ListNode *nodePtr = (direction > 0) ? listPtr->head : listPtr->tail;
    for (; nodePtr != nullptr && n > 0; n--) {
        nodePtr = (direction > 0) ? nodePtr->next : nodePtr->prev;
    }
    return nodePtr;
}

// Sorts the nodes with PROC.  When the working array cannot be allocated
// the list keeps its order.
extern "C" void Kez_List_Sort(Kez_List *listPtr, Kez_ListCompareProc *proc)
{
    if (listPtr->numNodes < 2) {
        return;
    }
    size_t count = static_cast<size_t>(listPtr->numNodes);
    auto **nodeArr = static_cast<Kez_ListNode **>(
        Kez_Malloc(count * sizeof(Kez_ListNode *)));
    if (nodeArr == nullptr) {
        return;
    }
    size_t i = 0;
    for (Kez_ListNode *n = listPtr->head; n != nullptr && i < count;
         n = n->next) {
        nodeArr[i++] = n;
    }
    count = i;
    if (count < 2) {
        Kez_Free(nodeArr);
        return;
    }
    qsort_r(nodeArr, count, sizeof(Kez_ListNode *), CompareThunk, &proc);
    Kez_ListNode *prevPtr = nullptr;
    for (i = 0; i < count; i++) {
        nodeArr[i]->prev = prevPtr;
        if (prevPtr != nullptr) {
            prevPtr->next = nodeArr[i];
        }
        prevPtr = nodeArr[i];
    }
    prevPtr->next = nullptr;
    listPtr->head = nodeArr[0];
    listPtr->tail = prevPtr;
    Kez_Free(nodeArr);
}

// Returns the node's key: the word itself for one-word keys, else a pointer
// to the inline characters or words.
extern "C" const char *Kez_List_GetKey(Kez_ListNode *nodePtr)
{
    if (nodePtr->listPtr != nullptr &&
        nodePtr->listPtr->type == KEZ_ONE_WORD_KEYS) {
        return nodePtr->key.oneWordValue;
    }
    return nodePtr->key.string;
}
