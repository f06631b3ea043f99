// kezCachedVar.cpp --
//
// Cached variables: stand-in scalar variables that a variable resolver
// returns to Tcl, each holding a reference on its current value.  They live
// in a hash table owned by the caller for the length of one evaluation.

#include "kezCachedVar.h"

#include "kez.h"

#include <cstddef>

#include <tclInt.h>

// Tcl dereferences the record as its own Var, so the two must agree.
static_assert(sizeof(Kez_CachedVar) == sizeof(Var),
              "Kez_CachedVar must have the size of Tcl's Var");
static_assert(offsetof(Kez_CachedVar, flags) == offsetof(Var, flags),
              "Kez_CachedVar flags must lie where Tcl's Var keeps them");
static_assert(offsetof(Kez_CachedVar, value.objPtr) ==
                  offsetof(Var, value.objPtr),
              "Kez_CachedVar value must lie where Tcl's Var keeps it");

namespace {

// Drops the record's value.  A script may have unset the stand-in, in
// which case Tcl has already released it and cleared the slot.
void ReleaseValue(Kez_CachedVar *varPtr)
{
    if (varPtr->value.objPtr != nullptr) {
        Tcl_DecrRefCount(varPtr->value.objPtr);
        varPtr->value.objPtr = nullptr;
    }
}

} // namespace

extern "C" Kez_CachedVar *Kez_GetCachedVar(Kez_HashTable *tablePtr,
                                           const char *name, Tcl_Obj *objPtr)
{
    KEZ_ASSERT(objPtr != NULL);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, name, &isNew);
    // Taken first, so that handing in the value the record already holds
    // cannot free it.
    Tcl_IncrRefCount(objPtr);
    Kez_CachedVar *varPtr;
    if (isNew) {
        varPtr = static_cast<Kez_CachedVar *>(
            Kez_AssertMalloc(sizeof(Kez_CachedVar)));
        Kez_SetHashValue(hPtr, varPtr);
    } else {
        varPtr = static_cast<Kez_CachedVar *>(Kez_GetHashValue(hPtr));
        ReleaseValue(varPtr);
    }
    // Always a plain scalar again, whatever a script did to it meanwhile.
    varPtr->flags = 0;
    varPtr->value.objPtr = objPtr;
    return varPtr;
}

extern "C" void Kez_FreeCachedVars(Kez_HashTable *tablePtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *varPtr = static_cast<Kez_CachedVar *>(Kez_GetHashValue(hPtr));
        ReleaseValue(varPtr);
        Kez_Free(varPtr);
    }
    Kez_DeleteHashTable(tablePtr);
}
