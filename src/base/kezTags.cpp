// kezTags.cpp --
//
// Tag tables: tag names mapped to ordered sets of opaque items, for the tag
// operations of the data table and of the widgets.  Listing the tags of an
// item follows the tag table's bucket order, which scripts see.

#include "kezTags.h"
#include "kezTagsInt.h"

#include "kez.h"

namespace {

// One tag.  Invariant: every item is once in the chain and once in the
// table, and the table entry's client data is the item's link.
struct TagInfo {
    // Keyed by the item's pointer value itself, so two items are the same only when their pointers
    // are equal. It answers membership and finds an item's link without walking the chain.
    Kez_HashTable itemTable;    /* Item (one-word key) -> its link. */
    // The links belong to the tag; the items do not, and nothing here frees them.
    Kez_Chain chain;            /* Items in the order they were added. */
};

TagInfo *NewTagInfo()
{
    auto *tagPtr = static_cast<TagInfo *>(Kez_AssertMalloc(sizeof(TagInfo)));
    Kez_InitHashTable(&tagPtr->itemTable, KEZ_ONE_WORD_KEYS);
    Kez_Chain_Init(&tagPtr->chain);
    return tagPtr;
}

// Frees the links and the item table but leaves the tag's entry in the outer table pointing at
// freed memory, so a caller must drop that entry, or the whole table, right afterwards.
void FreeTagInfo(TagInfo *tagPtr)
{
    Kez_Chain_Reset(&tagPtr->chain);
    Kez_DeleteHashTable(&tagPtr->itemTable);
    Kez_Free(tagPtr);
}

// Returns null for an unknown tag and never creates one, unlike GetOrCreateTag, so queries and
// removals leave the set of tags unchanged.
TagInfo *FindTag(Kez_Tags *tagsPtr, const char *tag)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&tagsPtr->table, tag);
    return (hPtr == nullptr) ? nullptr
                             : static_cast<TagInfo *>(Kez_GetHashValue(hPtr));
}

TagInfo *GetOrCreateTag(Kez_Tags *tagsPtr, const char *tag)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&tagsPtr->table, tag, &isNew);
    if (isNew) {
        // A new entry gets its TagInfo at once, because every walk over the table uses the entry's
        // value without checking it for null.
        Kez_SetHashValue(hPtr, NewTagInfo());
    }
    return static_cast<TagInfo *>(Kez_GetHashValue(hPtr));
}

bool TagHasItem(TagInfo *tagPtr, ClientData item)
{
    return Kez_FindHashEntry(&tagPtr->itemTable, item) != nullptr;
}

// An item that does not carry the tag is ignored. A tag that loses its last item stays in the
// table, empty.
void RemoveItem(TagInfo *tagPtr, ClientData item)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&tagPtr->itemTable, item);
    if (hPtr == nullptr) {
        return;
    }
    // The link has to be read out of the entry before the entry is deleted, as the entry is the
    // direct way to it.
    auto *linkPtr = static_cast<Kez_ChainLink *>(Kez_GetHashValue(hPtr));
    Kez_Chain_DeleteLink(&tagPtr->chain, linkPtr);
    Kez_DeleteHashEntry(&tagPtr->itemTable, hPtr);
}

// The tag name as kept by the tag table.
const char *TagName(Kez_Tags *tagsPtr, Kez_HashEntry *hPtr)
{
    return static_cast<const char *>(Kez_GetHashKey(&tagsPtr->table, hPtr));
}

} // namespace

extern "C" Kez_Tags *Kez_Tags_Create(void)
{
    auto *tagsPtr = static_cast<Kez_Tags *>(Kez_Malloc(sizeof(Kez_Tags)));
    if (tagsPtr != nullptr) {
        Kez_Tags_Init(tagsPtr);
    }
    return tagsPtr;
}

extern "C" void Kez_Tags_Init(Kez_Tags *tagsPtr)
{
    Kez_InitHashTable(&tagsPtr->table, KEZ_STRING_KEYS);
}

// Drops all the tags and leaves an empty table that can be used again at once.
extern "C" void Kez_Tags_Reset(Kez_Tags *tagsPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&tagsPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        // Only the entry's value is freed here; the outer table is not altered until the walk is
        // over, which keeps the iterator valid.
        FreeTagInfo(static_cast<TagInfo *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(&tagsPtr->table);
    Kez_Tags_Init(tagsPtr);
}

extern "C" void Kez_Tags_Destroy(Kez_Tags *tagsPtr)
{
    if (tagsPtr == nullptr) {
        return;
    }
    Kez_Tags_Reset(tagsPtr);
    // The reset has initialized the table afresh, so it is deleted once more before its memory
    // goes.
    Kez_DeleteHashTable(&tagsPtr->table);
    Kez_Free(tagsPtr);
}

extern "C" void Kez_Tags_AddTag(Kez_Tags *tagsPtr, const char *tag)
{
    // The returned TagInfo is not needed: an existing tag keeps its items, a new one starts empty.
    GetOrCreateTag(tagsPtr, tag);
}

extern "C" void Kez_Tags_AddItemToTag(Kez_Tags *tagsPtr, const char *tag,
                                      ClientData item)
{
    KEZ_ASSERT(item != NULL);
    TagInfo *tagPtr = GetOrCreateTag(tagsPtr, tag);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&tagPtr->itemTable, item, &isNew);
    // A repeated add changes nothing, not even the order: adding A, B and A again leaves the chain
    // as A, B.
    if (isNew) {
        Kez_SetHashValue(hPtr, Kez_Chain_Append(&tagPtr->chain, item));
    }
}

extern "C" int Kez_Tags_ItemHasTag(Kez_Tags *tagsPtr, ClientData item,
                                   const char *tag)
{
    TagInfo *tagPtr = FindTag(tagsPtr, tag);
    return (tagPtr != nullptr && TagHasItem(tagPtr, item)) ? 1 : 0;
}

extern "C" void Kez_Tags_RemoveItemFromTag(Kez_Tags *tagsPtr,
                                           const char *tag, ClientData item)
{
    TagInfo *tagPtr = FindTag(tagsPtr, tag);
    if (tagPtr != nullptr) {
        RemoveItem(tagPtr, item);
    }
}

// Asks every tag in turn, so the cost grows with the number of tags, not with how many the item
// carries. Only the inner tables change during the walk.
extern "C" void Kez_Tags_ClearTagsFromItem(Kez_Tags *tagsPtr, ClientData item)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&tagsPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        RemoveItem(static_cast<TagInfo *>(Kez_GetHashValue(hPtr)), item);
    }
}

void Kez_Tags_ClearTagsFromItems(Kez_Tags *tagsPtr,
                                 const std::unordered_set<ClientData> &doomed)
{
    if (doomed.empty()) {
        return;
    }
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&tagsPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *tagPtr = static_cast<TagInfo *>(Kez_GetHashValue(hPtr));
        Kez_ChainLink *next;
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(&tagPtr->chain);
             link != nullptr; link = next) {
            // Fetched before the link may be deleted below. With items A, B, C and B doomed, the
            // walk still reaches C and leaves A, C.
            next = Kez_Chain_NextLink(link);
            ClientData item = Kez_Chain_GetValue(link);
            if (doomed.count(item) != 0) {
                // The lookup can't fail, since every chained item has an entry in the item table.
                // Entry and link go together to keep that true.
                Kez_DeleteHashEntry(&tagPtr->itemTable,
                                    Kez_FindHashEntry(&tagPtr->itemTable, item));
                Kez_Chain_DeleteLink(&tagPtr->chain, link);
            }
        }
    }
}

extern "C" void Kez_Tags_ForgetTag(Kez_Tags *tagsPtr, const char *tag)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&tagsPtr->table, tag);
    if (hPtr == nullptr) {
        return;
    }
    FreeTagInfo(static_cast<TagInfo *>(Kez_GetHashValue(hPtr)));
    Kez_DeleteHashEntry(&tagsPtr->table, hPtr);
}

// Hands out the tag's own chain, not a copy: null means an unknown tag, an empty chain a tag
// without items. Adding or deleting links through it would leave the item table out of step, and
// the pointer is dead once the tag is forgotten or the table reset.
extern "C" Kez_Chain *Kez_Tags_GetItemList(Kez_Tags *tagsPtr, const char *tag)
{
    TagInfo *tagPtr = FindTag(tagsPtr, tag);
    return (tagPtr == nullptr) ? nullptr : &tagPtr->chain;
}

extern "C" void Kez_Tags_AppendTagsToChain(Kez_Tags *tagsPtr, ClientData item,
                                           Kez_Chain *chainPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&tagsPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        if (TagHasItem(static_cast<TagInfo *>(Kez_GetHashValue(hPtr)), item)) {
            // The chain receives the table's own key, not a copy, so it must not be used after the
            // tag is forgotten. The cast only drops const to fit the chain's value type.
            Kez_Chain_Append(chainPtr,
                             const_cast<char *>(TagName(tagsPtr, hPtr)));
        }
    }
}

extern "C" void Kez_Tags_AppendTagsToObj(Kez_Tags *tagsPtr, ClientData item,
                                         Tcl_Obj *listObjPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&tagsPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        if (TagHasItem(static_cast<TagInfo *>(Kez_GetHashValue(hPtr)), item)) {
            Tcl_ListObjAppendElement(
                nullptr, listObjPtr,
                Tcl_NewStringObj(TagName(tagsPtr, hPtr), -1));
        }
    }
}

// Lists tags without items too, since a tag stays until it is forgotten or the table is reset.
extern "C" void Kez_Tags_AppendAllTagsToObj(Kez_Tags *tagsPtr,
                                            Tcl_Obj *listObjPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&tagsPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewStringObj(TagName(tagsPtr, hPtr), -1));
    }
}

extern "C" Kez_HashTable *Kez_Tags_GetTable(Kez_Tags *tagsPtr)
{
    return &tagsPtr->table;
}
