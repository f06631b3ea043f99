// kezTagsInt.h --
//
// Tag table operations for the toolkit's own units, not part of the public
// tag API: taking many items out of every tag at once.  Clearing items one
// by one walks every tag once per item, which turns deleting n items that
// each carry their own tag into n * tags work.

#ifndef KEZ_TAGS_INT_H
#define KEZ_TAGS_INT_H

#include <unordered_set>

#include "kezTags.h"

// Takes every item of DOOMED out of every tag of TAGSPTR in one walk over
// the tags, costing the tag memberships plus the items.  The items left in
// each tag keep their order; tags left empty stay, as they do when items are
// cleared one by one.
void Kez_Tags_ClearTagsFromItems(Kez_Tags *tagsPtr,
                                 const std::unordered_set<ClientData> &doomed);

#endif // KEZ_TAGS_INT_H
