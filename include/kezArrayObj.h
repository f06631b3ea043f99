/*
 * kezArrayObj.h --
 *
 *	The "array" Tcl object type: a value holding a table of field name ->
 *	Tcl value, so that data objects can keep values made of named fields
 *	(reached as key(field)) and turn them to and from Tcl lists cheaply.
 *	Its text form is a list of alternating field names and values.
 */

#ifndef KEZ_ARRAY_OBJ_H
#define KEZ_ARRAY_OBJ_H

#include <tcl.h>

#include "kezHash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the "array" type with Tcl; done by the Tcl half's start-up. */
void Kez_RegisterArrayObj(void);

/*
 * Converts OBJPTR to the array type when needed and stores its table (string
 * keys; each entry holds a reference on a Tcl value) in *TABLEPTRPTR.  The
 * table belongs to the object and lives while the object keeps the type; a
 * caller that changes it invalidates the object's text form.  Returns
 * TCL_ERROR, with Tcl's list message in INTERP when given, for a value that
 * is not a well-formed list.
 */
int Kez_GetArrayFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                        Kez_HashTable **tablePtrPtr);

/*
 * Returns a new array object (reference count 0, no text form yet) made of
 * OBJC words taken as field, value, field, value ...: a later field of the
 * same name replaces the earlier value, and an odd last field gets an
 * empty value.
 */
Tcl_Obj *Kez_NewArrayObj(int objc, Tcl_Obj *const objv[]);

/* Returns 1 when OBJPTR currently has the array type, else 0. */
int Kez_IsArrayObj(Tcl_Obj *objPtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_ARRAY_OBJ_H */
