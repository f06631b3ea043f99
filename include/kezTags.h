/*
 * kezTags.h --
 *
 *	Tag tables: tag name -> ordered set of items, for the tag operations
 *	of widgets and data objects.  An item is an opaque non-NULL pointer
 *	that the table never owns nor looks into; its owner clears its tags
 *	(Kez_Tags_ClearTagsFromItem) before freeing it.
 */

#ifndef KEZ_TAGS_H
#define KEZ_TAGS_H

#include <tcl.h>

#include "kezChain.h"
#include "kezHash.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Tag names (string keys) -> tag records.  Each tag record keeps its items
 * twice: a chain in the order they were added and a one-word table from
 * item to its link, for the membership test.
 */
typedef struct {
    Kez_HashTable table;
} Kez_Tags;

/* Returns a new empty tag table, or NULL when memory is exhausted. */
Kez_Tags *Kez_Tags_Create(void);
/* Makes an embedded tag table empty (without freeing what it held). */
void Kez_Tags_Init(Kez_Tags *tagsPtr);
/* Deletes every tag and leaves the table empty and usable. */
void Kez_Tags_Reset(Kez_Tags *tagsPtr);
/* Resets and frees a table from Kez_Tags_Create; NULL is ignored. */
void Kez_Tags_Destroy(Kez_Tags *tagsPtr);

/* Makes sure TAG exists; a new tag has no items. */
void Kez_Tags_AddTag(Kez_Tags *tagsPtr, const char *tag);
/* Creates TAG when needed and adds ITEM at its end unless it is there. */
void Kez_Tags_AddItemToTag(Kez_Tags *tagsPtr, const char *tag,
                           ClientData item);
/* Returns 1 when TAG exists and holds ITEM, else 0. */
int Kez_Tags_ItemHasTag(Kez_Tags *tagsPtr, ClientData item, const char *tag);
/* Removes ITEM from TAG; the tag stays, even when empty. */
void Kez_Tags_RemoveItemFromTag(Kez_Tags *tagsPtr, const char *tag,
                                ClientData item);
/* Removes ITEM from every tag that holds it; emptied tags stay. */
void Kez_Tags_ClearTagsFromItem(Kez_Tags *tagsPtr, ClientData item);
/* Deletes TAG and its item set; an unknown tag is ignored. */
void Kez_Tags_ForgetTag(Kez_Tags *tagsPtr, const char *tag);

/*
 * Returns TAG's chain of items in the order they were added (owned by the
 * table), or NULL when the tag does not exist.
 */
Kez_Chain *Kez_Tags_GetItemList(Kez_Tags *tagsPtr, const char *tag);

/*
 * Append, in the tag table's walk order, the names of the tags that hold
 * ITEM: to CHAINPTR as pointers to the table's own key text (valid while
 * the tag exists), or to the unshared Tcl list LISTOBJPTR as new strings.
 */
void Kez_Tags_AppendTagsToChain(Kez_Tags *tagsPtr, ClientData item,
                                Kez_Chain *chainPtr);
void Kez_Tags_AppendTagsToObj(Kez_Tags *tagsPtr, ClientData item,
                              Tcl_Obj *listObjPtr);
/* Appends the name of every tag to the unshared Tcl list LISTOBJPTR. */
void Kez_Tags_AppendAllTagsToObj(Kez_Tags *tagsPtr, Tcl_Obj *listObjPtr);

/* Returns the table of tags itself, for walks by the caller. */
Kez_HashTable *Kez_Tags_GetTable(Kez_Tags *tagsPtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_TAGS_H */
