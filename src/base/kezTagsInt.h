// kezTagsInt.h --
//
// Tag table operations for the toolkit's own units, not part of the public
// tag API: taking many items out of every tag, and finding the tags of many
// items, in one walk.  Doing either item by item walks every tag once per
// item, which turns n items that each carry their own tag into n * tags
// work.

#ifndef KEZ_TAGS_INT_H
#define KEZ_TAGS_INT_H

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kezTags.h"

// Takes every item of DOOMED out of every tag of TAGSPTR in one walk over
// the tags, costing the tag memberships plus the items.  The items left in
// each tag keep their order; tags left empty stay, as they do when items are
// cleared one by one.
void Kez_Tags_ClearTagsFromItems(Kez_Tags *tagsPtr,
                                 const std::unordered_set<ClientData> &doomed);

// The tags of each item of ITEMS, each item's in the tag table's walk order
// (the order Kez_Tags_AppendTagsToChain gives), from one walk over the tags
// instead of one per item.  The names are the table's own keys.
template <typename Item>
std::unordered_map<Item *, std::vector<const char *>>
Kez_Tags_TagsOfItems(Kez_Tags *tagsPtr, const std::vector<Item *> &items)
{
    std::unordered_map<Item *, std::vector<const char *>> tags;
    for (Item *itemPtr : items) {
        tags.emplace(itemPtr, std::vector<const char *>());
    }
    Kez_HashTable *tablePtr = Kez_Tags_GetTable(tagsPtr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        const char *tag =
            static_cast<const char *>(Kez_GetHashKey(tablePtr, hPtr));
        Kez_Chain *chainPtr = Kez_Tags_GetItemList(tagsPtr, tag);
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            auto found = tags.find(static_cast<Item *>(Kez_Chain_GetValue(link)));
            if (found != tags.end()) {
                found->second.push_back(tag);
            }
        }
    }
    return tags;
}

#endif // KEZ_TAGS_INT_H
