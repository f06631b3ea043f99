/*
 * kezCachedVar.h --
 *
 *	Cached variables: records that a variable resolver hands to Tcl in
 *	place of real variables, so that an expression evaluated once per row
 *	reads the row's cells as variables without creating any.  The caller
 *	keeps them in a Kez_HashTable of its own (one record per name, keys of
 *	the caller's kind) and frees them all when its evaluation is over.
 */

#ifndef KEZ_CACHED_VAR_H
#define KEZ_CACHED_VAR_H

#include <tcl.h>

#include "kezHash.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Tcl reads this record directly as its internal scalar-variable record, so
 * the layout must stay that of Tcl's: a flags word (0: a plain scalar) and
 * the value, whose reference the record holds.
 */
typedef struct {
    int flags;
    union {
        Tcl_Obj *objPtr;
        void *tablePtr;         /* Unused: keeps Tcl's size and alignment. */
        void *linkPtr;
    } value;
} Kez_CachedVar;

/*
 * Returns the record of NAME in TABLEPTR, made on first use, now holding a
 * reference on OBJPTR (the one it held before is released).
 */
Kez_CachedVar *Kez_GetCachedVar(Kez_HashTable *tablePtr, const char *name,
                                Tcl_Obj *objPtr);

/* Releases every record of TABLEPTR and their values; deletes the table. */
void Kez_FreeCachedVars(Kez_HashTable *tablePtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_CACHED_VAR_H */
