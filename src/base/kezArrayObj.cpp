// kezArrayObj.cpp --
//
// The "array" Tcl object type: a Tcl value whose internal form is a table
// of field name -> Tcl value, used by data objects for values made of
// named fields.  The text form, a list of fields and values in the table's
// walk order, is made only when asked for, or earlier where making it
// later would change the value.

#include "kezArrayObj.h"

#include "kez.h"

#include <cstring>

namespace {

void FreeArrayProc(Tcl_Obj *objPtr);
void DupArrayProc(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr);
void UpdateStringOfArray(Tcl_Obj *objPtr);
int SetArrayFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr);

Tcl_ObjType arrayObjType = {
    "array",
    FreeArrayProc,
    DupArrayProc,
    UpdateStringOfArray,
    SetArrayFromAny,
};

Kez_HashTable *GetTable(Tcl_Obj *objPtr)
{
    return static_cast<Kez_HashTable *>(objPtr->internalRep.twoPtrValue.ptr1);
}

void SetTable(Tcl_Obj *objPtr, Kez_HashTable *tablePtr)
{
    objPtr->internalRep.twoPtrValue.ptr1 = tablePtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = &arrayObjType;
}

Kez_HashTable *NewTable()
{
    auto *tablePtr =
        static_cast<Kez_HashTable *>(Kez_AssertMalloc(sizeof(Kez_HashTable)));
    Kez_InitHashTable(tablePtr, KEZ_STRING_KEYS);
    return tablePtr;
}

// Stores VALUEPTR (with a new reference) under KEY, releasing a value that
// an earlier word of the same name left there.
void PutField(Kez_HashTable *tablePtr, const char *key, Tcl_Obj *valuePtr)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, key, &isNew);
    Tcl_IncrRefCount(valuePtr);
    if (!isNew) {
        Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr)));
    }
    Kez_SetHashValue(hPtr, valuePtr);
}

// Builds a table from OBJC words taken in pairs of field and value.
Kez_HashTable *TableFromWords(int objc, Tcl_Obj *const objv[])
{
    Kez_HashTable *tablePtr = NewTable();
    for (int i = 0; i < objc; i += 2) {
        Tcl_Obj *valuePtr =
            (i + 1 < objc) ? objv[i + 1] : Tcl_NewStringObj("", 0);
        PutField(tablePtr, Tcl_GetString(objv[i]), valuePtr);
    }
    return tablePtr;
}

// Releases every value of the table and frees it.
void DeleteTable(Kez_HashTable *tablePtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(tablePtr);
    Kez_Free(tablePtr);
}

// Only the internal form goes: Tcl's callers may still hold the text of an
// object whose type they are changing, so the text stays for Tcl to free.
void FreeArrayProc(Tcl_Obj *objPtr)
{
    DeleteTable(GetTable(objPtr));
    objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
    objPtr->typePtr = nullptr;
}

// The copy shares the value objects, each with one more reference.  Fields
// that share a bucket are chained in the order they arrive, so the copy's
// table walks them in another order than the original's: an original
// without text gets its text first, and the copy the same text, since a
// copy must be the same value.
void DupArrayProc(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr)
{
    if (srcPtr->bytes == nullptr && dupPtr->bytes == nullptr) {
        int length;
        const char *text = Tcl_GetStringFromObj(srcPtr, &length);
        dupPtr->bytes = Tcl_Alloc(static_cast<unsigned int>(length) + 1);
        memcpy(dupPtr->bytes, text, static_cast<size_t>(length) + 1);
        dupPtr->length = length;
    }
    Kez_HashTable *srcTablePtr = GetTable(srcPtr);
    Kez_HashTable *dupTablePtr = NewTable();
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(srcTablePtr, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        PutField(dupTablePtr,
                 static_cast<const char *>(Kez_GetHashKey(srcTablePtr, hPtr)),
                 static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr)));
    }
    SetTable(dupPtr, dupTablePtr);
}

// Makes the text form: each field and its value's text as list elements,
// quoted as Tcl quotes lists, in the table's walk order.
void UpdateStringOfArray(Tcl_Obj *objPtr)
{
    Kez_HashTable *tablePtr = GetTable(objPtr);
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listPtr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        const char *key =
            static_cast<const char *>(Kez_GetHashKey(tablePtr, hPtr));
        Tcl_ListObjAppendElement(nullptr, listPtr, Tcl_NewStringObj(key, -1));
        Tcl_ListObjAppendElement(nullptr, listPtr,
                                 static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr)));
    }
    int length;
    const char *text = Tcl_GetStringFromObj(listPtr, &length);
    // Tcl frees the text with its own allocator.
    objPtr->bytes = Tcl_Alloc(static_cast<unsigned int>(length) + 1);
    memcpy(objPtr->bytes, text, static_cast<size_t>(length) + 1);
    objPtr->length = length;
    Tcl_DecrRefCount(listPtr);
}

int SetArrayFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    if (objPtr->typePtr == &arrayObjType) {
        return TCL_OK;
    }
    int objc;
    Tcl_Obj **objv;
    // A malformed list fails here and leaves the object as it was.
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // The elements belong to the list form that is freed below: the table
    // takes its own references (and copies of the keys) first.
    Kez_HashTable *tablePtr = TableFromWords(objc, objv);
    // A value without text (a pure list) gets it now, from the form it
    // still has: the table's walk order, its merged duplicates and its
    // filled-in odd field would otherwise change the value scripts see.
    if (objPtr->bytes == nullptr) {
        Tcl_GetString(objPtr);
    }
    if (objPtr->typePtr != nullptr &&
        objPtr->typePtr->freeIntRepProc != nullptr) {
        (*objPtr->typePtr->freeIntRepProc)(objPtr);
    }
    SetTable(objPtr, tablePtr);
    return TCL_OK;
}

} // namespace

extern "C" void Kez_RegisterArrayObj(void)
{
    Tcl_RegisterObjType(&arrayObjType);
}

extern "C" int Kez_GetArrayFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                   Kez_HashTable **tablePtrPtr)
{
    if (objPtr->typePtr != &arrayObjType &&
        SetArrayFromAny(interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    *tablePtrPtr = GetTable(objPtr);
    return TCL_OK;
}

extern "C" Tcl_Obj *Kez_NewArrayObj(int objc, Tcl_Obj *const objv[])
{
    Tcl_Obj *objPtr = Tcl_NewObj();
    Tcl_InvalidateStringRep(objPtr);
    SetTable(objPtr, TableFromWords(objc, objv));
    return objPtr;
}

extern "C" int Kez_IsArrayObj(Tcl_Obj *objPtr)
{
    return (objPtr->typePtr == &arrayObjType) ? 1 : 0;
}
