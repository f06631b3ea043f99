/*
 * kezSwitch.cpp --
 *
 *	Parsing of command switches described by static switch tables: each
 *	switch is found by unique prefix, its value converted by the row's type
 *	and stored at the row's offset inside the caller's record.  The rows
 *	given by the last parse of a table are marked in the table itself, so
 *	that commands can ask afterwards which switches were given.
 */

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"
#include "kezIntFits.h"

#include <climits>
#include "kezSwitch.h"
#include "kezUtil.h"

namespace {

/* The low eight bits of the flags are call flags, never selection bits. */
constexpr int kSelectionMask = ~0xff;

int
SelectionBits(int flags)
{
    return flags & kSelectionMask;
}

bool
RowSelected(const Kez_SwitchSpec *sp, int needFlags)
{
    return (sp->flags & needFlags) == needFlags;
}

/* The low 32 bits of the row's mask, as the int fields hold them. */
int
RowMask(const Kez_SwitchSpec *sp)
{
    return static_cast<int>(static_cast<unsigned int>(sp->mask));
}

template <typename T>
T *
Field(void *record, const Kez_SwitchSpec *sp)
{
    return reinterpret_cast<T *>(static_cast<char *>(record) + sp->offset);
}

/* Every named row up to the end row; selection bits do not filter it. */
void
AppendSwitchListing(Tcl_Interp *interp, const Kez_SwitchSpec *specs)
{
    Tcl_AppendResult(interp, "following switches are available:",
                     (char *)NULL);
    for (const Kez_SwitchSpec *sp = specs; sp->type != KEZ_SWITCH_END; sp++) {
        if (sp->switchName == NULL) {
            continue;
        }
        Tcl_AppendResult(interp, "\n    ", sp->switchName, (char *)NULL);
        if (sp->help != NULL) {
            Tcl_AppendResult(interp, " ", sp->help, (char *)NULL);
        }
    }
}

void
SwitchLookupError(Tcl_Interp *interp, const Kez_SwitchSpec *specs,
                  const char *what, const char *word)
{
    if (interp == NULL) {
        return;
    }
    Tcl_AppendResult(interp, what, " switch \"", word, "\"\n", (char *)NULL);
    AppendSwitchListing(interp, specs);
}

/*
 * Finds the row named by the word among the rows carrying all of
 * needFlags.  An exact name wins when no second prefix match came before
 * it.  The byte after the dash is compared first, so that "-" alone and
 * the empty word match nothing.  Returns NULL with a message on failure.
 */
Kez_SwitchSpec *
FindSwitchSpec(Tcl_Interp *interp, Kez_SwitchSpec *specs, Tcl_Obj *objPtr,
               int needFlags)
{
    int length;
    const char *word = Tcl_GetStringFromObj(objPtr, &length);
    char c = (length > 1) ? word[1] : '\0';
    Kez_SwitchSpec *matchPtr = NULL;

    for (Kez_SwitchSpec *sp = specs; sp->type != KEZ_SWITCH_END; sp++) {
        if (sp->switchName == NULL || !RowSelected(sp, needFlags)) {
            continue;
        }
        if (sp->switchName[0] == '\0' || sp->switchName[1] != c ||
            strncmp(sp->switchName, word, length) != 0) {
            continue;
        }
        if (sp->switchName[length] == '\0') {
            return sp;
        }
        if (matchPtr != NULL) {
            SwitchLookupError(interp, specs, "ambiguous", word);
            return NULL;
        }
        matchPtr = sp;
    }
    if (strcmp(word, "-help") == 0) {
        if (interp != NULL) {
            AppendSwitchListing(interp, specs);
        }
        return NULL;
    }
    if (matchPtr == NULL) {
        SwitchLookupError(interp, specs, "unknown", word);
    }
    return matchPtr;
}

void
AddProcessingLine(Tcl_Interp *interp, const char *switchName)
{
    if (interp == NULL) {
        return;
    }
    Tcl_AppendObjToErrorInfo(
        interp, Tcl_ObjPrintf("\n    (processing \"%.40s\" switch)",
                              switchName));
}

/* Counted ints are read as longs: refuse what the int field can't hold. */
int
GetCountInt(Tcl_Interp *interp, Tcl_Obj *objPtr, int check, int *valuePtr)
{
    long value;

    if (Kez_GetCountFromObj(interp, objPtr, check, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    return KezStoreInt(interp, value, valuePtr);
}

/* Sets or clears the mask bits (a mask of 0 stores the boolean itself). */
void
StoreBoolean(int *fieldPtr, int mask, int state)
{
    if (mask == 0) {
        *fieldPtr = state ? 1 : 0;
    } else if (state) {
        *fieldPtr |= mask;
    } else {
        *fieldPtr &= ~mask;
    }
}

/* Stores a new reference in an object field, releasing the old one. */
void
StoreObj(Tcl_Obj **fieldPtr, Tcl_Obj *objPtr)
{
    if (objPtr != NULL) {
        Tcl_IncrRefCount(objPtr);
    }
    if (*fieldPtr != NULL) {
        Tcl_DecrRefCount(*fieldPtr);
    }
    *fieldPtr = objPtr;
}

bool
IsEmpty(Tcl_Obj *objPtr)
{
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    return length == 0;
}

/*
 * Reads a double as Tcl does, NaN included: a double field prints NaN as
 * "NaN" (an empty value's default, for one), and what a switch reports it
 * must take back.  Tcl has already parsed such a value into a NaN double
 * when it refuses it.
 */
int
GetDoubleOrNaN(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    if (Tcl_GetDoubleFromObj(interp, objPtr, valuePtr) == TCL_OK) {
        return TCL_OK;
    }
    static const Tcl_ObjType *doubleType = Tcl_GetObjType("double");
    if (objPtr->typePtr == doubleType && objPtr->internalRep.doubleValue != objPtr->internalRep.doubleValue) {
        if (interp != NULL) {
            Tcl_ResetResult(interp);
        }
        *valuePtr = objPtr->internalRep.doubleValue;
        return TCL_OK;
    }
    return TCL_ERROR;
}

/*
 * Converts one value into the field of sp.  nameSp is the named row the
 * value was given for (sp itself, or the row that sp continues).  On
 * failure the field is left as it was and the message is in interp.
 */
int
DoSwitch(Tcl_Interp *interp, const Kez_SwitchSpec *nameSp,
         const Kez_SwitchSpec *sp, Tcl_Obj *objPtr, void *record)
{
    switch (sp->type) {
    case KEZ_SWITCH_BOOLEAN:
    case KEZ_SWITCH_BITMASK:
    case KEZ_SWITCH_BITMASK_NEG: {
        /* Flag types come here only for their default values. */
        int state;
        if (Tcl_GetBooleanFromObj(interp, objPtr, &state) != TCL_OK) {
            return TCL_ERROR;
        }
        if (sp->type == KEZ_SWITCH_BOOLEAN) {
            StoreBoolean(Field<int>(record, sp), RowMask(sp), state);
            return TCL_OK;
        }
        // A bit-mask row only ever touches its mask bits (none for mask 0).
        if (sp->type == KEZ_SWITCH_BITMASK_NEG) {
            state = !state;
        }
        if (state) {
            *Field<int>(record, sp) |= RowMask(sp);
        } else {
            *Field<int>(record, sp) &= ~RowMask(sp);
        }
        return TCL_OK;
    }
    case KEZ_SWITCH_DOUBLE:
        return GetDoubleOrNaN(interp, objPtr, Field<double>(record, sp));
    case KEZ_SWITCH_FLOAT: {
        double value;
        if (GetDoubleOrNaN(interp, objPtr, &value) != TCL_OK) {
            return TCL_ERROR;
        }
        *Field<float>(record, sp) = static_cast<float>(value);
        return TCL_OK;
    }
    case KEZ_SWITCH_INT:
        return Tcl_GetIntFromObj(interp, objPtr, Field<int>(record, sp));
    case KEZ_SWITCH_INT_NNEG:
        return GetCountInt(interp, objPtr, KEZ_COUNT_NNEG,
                           Field<int>(record, sp));
    case KEZ_SWITCH_INT_POS:
        return GetCountInt(interp, objPtr, KEZ_COUNT_POS,
                           Field<int>(record, sp));
    case KEZ_SWITCH_LIST: {
        int argc;
        const char **argv;
        if (Tcl_SplitList(interp, Tcl_GetString(objPtr), &argc, &argv) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        const char ***fieldPtr = Field<const char **>(record, sp);
        if (*fieldPtr != NULL) {
            Tcl_Free(reinterpret_cast<char *>(*fieldPtr));
        }
        *fieldPtr = argv;
        return TCL_OK;
    }
    case KEZ_SWITCH_LISTOBJ: {
        int length;
        if (Tcl_ListObjLength(interp, objPtr, &length) != TCL_OK) {
            return TCL_ERROR;
        }
        [[fallthrough]];
    }
    case KEZ_SWITCH_OBJ: {
        bool null = (sp->flags & KEZ_SWITCH_F_NULL_OK) && IsEmpty(objPtr);
        StoreObj(Field<Tcl_Obj *>(record, sp), null ? NULL : objPtr);
        return TCL_OK;
    }
    case KEZ_SWITCH_LONG:
        return Kez_GetLongFromObj(interp, objPtr, Field<long>(record, sp));
    case KEZ_SWITCH_LONG_NNEG:
        return Kez_GetCountFromObj(interp, objPtr, KEZ_COUNT_NNEG,
                                   Field<long>(record, sp));
    case KEZ_SWITCH_LONG_POS:
        return Kez_GetCountFromObj(interp, objPtr, KEZ_COUNT_POS,
                                   Field<long>(record, sp));
    case KEZ_SWITCH_STRING: {
        int length;
        const char *string = Tcl_GetStringFromObj(objPtr, &length);
        char **fieldPtr = Field<char *>(record, sp);
        char *copy = (length == 0) ? NULL : Kez_AssertStrdup(string);
        if (*fieldPtr != NULL) {
            Kez_Free(*fieldPtr);
        }
        *fieldPtr = copy;
        return TCL_OK;
    }
    case KEZ_SWITCH_VALUE:
        *Field<int>(record, sp) = RowMask(sp);
        return TCL_OK;
    case KEZ_SWITCH_SIDE:
        return Kez_GetSideFromObj(interp, objPtr, Field<int>(record, sp));
    case KEZ_SWITCH_CUSTOM:
        KEZ_ASSERT(sp->customPtr != NULL);
        return (*sp->customPtr->parseProc)(
            sp->customPtr->clientData, interp, nameSp->switchName, objPtr,
            static_cast<char *>(record), sp->offset, sp->flags);
    default:
        if (interp != NULL) {
            char number[TCL_INTEGER_SPACE];
            snprintf(number, sizeof(number), "%d", sp->type);
            Tcl_AppendResult(interp, "bad switch table: unknown type \"",
                             number, "\"", (char *)NULL);
        }
        return TCL_ERROR;
    }
}

/*
 * Converts the value into the named row's field and into the fields of
 * the nameless rows that follow it.
 */
int
DoSwitchRows(Tcl_Interp *interp, const Kez_SwitchSpec *nameSp,
             Tcl_Obj *objPtr, void *record)
{
    const Kez_SwitchSpec *sp = nameSp;
    do {
        if (DoSwitch(interp, nameSp, sp, objPtr, record) != TCL_OK) {
            AddProcessingLine(interp, nameSp->switchName);
            return TCL_ERROR;
        }
        sp++;
    } while (sp->type != KEZ_SWITCH_END && sp->switchName == NULL);
    return TCL_OK;
}

int
ApplyDefaults(Tcl_Interp *interp, Kez_SwitchSpec *specs, void *record,
              int needFlags)
{
    for (Kez_SwitchSpec *sp = specs; sp->type != KEZ_SWITCH_END; sp++) {
        if ((sp->flags & KEZ_SWITCH_F_SPECIFIED) || sp->switchName == NULL ||
            !RowSelected(sp, needFlags) || sp->defValue == NULL ||
            (sp->flags & KEZ_SWITCH_F_DONT_SET_DEFAULT) ||
            sp->type == KEZ_SWITCH_VALUE) {
            continue;
        }
        Tcl_Obj *objPtr = Tcl_NewStringObj(sp->defValue, -1);
        Tcl_IncrRefCount(objPtr);
        int result = DoSwitchRows(interp, sp, objPtr, record);
        Tcl_DecrRefCount(objPtr);
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* The current value of a field, as its type reports it. */
Tcl_Obj *
FormatSwitchValue(Tcl_Interp *interp, const Kez_SwitchSpec *sp, void *record)
{
    switch (sp->type) {
    case KEZ_SWITCH_BOOLEAN:
        return Tcl_NewBooleanObj(*Field<int>(record, sp) != 0);
    case KEZ_SWITCH_BITMASK:
        return Tcl_NewBooleanObj((*Field<int>(record, sp) & RowMask(sp)) != 0);
    case KEZ_SWITCH_BITMASK_NEG:
        return Tcl_NewBooleanObj((*Field<int>(record, sp) & RowMask(sp)) == 0);
    case KEZ_SWITCH_DOUBLE:
        return Tcl_NewDoubleObj(*Field<double>(record, sp));
    case KEZ_SWITCH_FLOAT:
        return Tcl_NewDoubleObj(*Field<float>(record, sp));
    case KEZ_SWITCH_INT:
    case KEZ_SWITCH_INT_NNEG:
    case KEZ_SWITCH_INT_POS:
        return Tcl_NewIntObj(*Field<int>(record, sp));
    case KEZ_SWITCH_LONG:
    case KEZ_SWITCH_LONG_NNEG:
    case KEZ_SWITCH_LONG_POS:
        return Tcl_NewLongObj(*Field<long>(record, sp));
    case KEZ_SWITCH_LIST: {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, NULL);
        const char **argv = *Field<const char **>(record, sp);
        for (int i = 0; argv != NULL && argv[i] != NULL; i++) {
            Tcl_ListObjAppendElement(NULL, listObjPtr,
                                     Tcl_NewStringObj(argv[i], -1));
        }
        return listObjPtr;
    }
    case KEZ_SWITCH_LISTOBJ:
    case KEZ_SWITCH_OBJ: {
        Tcl_Obj *objPtr = *Field<Tcl_Obj *>(record, sp);
        return (objPtr != NULL) ? objPtr : Tcl_NewStringObj("", 0);
    }
    case KEZ_SWITCH_STRING: {
        const char *string = *Field<char *>(record, sp);
        return Tcl_NewStringObj((string != NULL) ? string : "", -1);
    }
    case KEZ_SWITCH_SIDE: {
        int side = *Field<int>(record, sp);
        return Tcl_NewStringObj((side == 0) ? "" : Kez_NameOfSide(side), -1);
    }
    case KEZ_SWITCH_CUSTOM:
        KEZ_ASSERT(sp->customPtr != NULL);
        /* A custom row without a print procedure has nothing to show. */
        if (sp->customPtr->printProc == NULL) {
            return Tcl_NewStringObj("", 0);
        }
        return (*sp->customPtr->printProc)(sp->customPtr->clientData, interp,
                                           static_cast<char *>(record),
                                           sp->offset, sp->flags);
    default:
        return Tcl_NewStringObj("?? unknown type ??", -1);
    }
}

Tcl_Obj *
SwitchInfoObj(Tcl_Interp *interp, const Kez_SwitchSpec *sp, void *record)
{
    Tcl_Obj *objv[3];
    objv[0] = Tcl_NewStringObj(sp->switchName, -1);
    objv[1] = Tcl_NewStringObj((sp->defValue != NULL) ? sp->defValue : "", -1);
    objv[2] = FormatSwitchValue(interp, sp, record);
    return Tcl_NewListObj(3, objv);
}

} // namespace

/*
 * Parses objv into record by the table.  Returns the number of words
 * consumed, or -1 with a message in interp.  Marks every row the words
 * gave with KEZ_SWITCH_F_SPECIFIED, after clearing the marks of the last
 * parse of the same table.
 */
int
Kez_ParseSwitches(Tcl_Interp *interp, Kez_SwitchSpec *specs, int objc,
                  Tcl_Obj *const *objv, void *record, int flags)
{
    int needFlags = SelectionBits(flags);

    for (Kez_SwitchSpec *sp = specs; sp->type != KEZ_SWITCH_END; sp++) {
        sp->flags &= ~KEZ_SWITCH_F_SPECIFIED;
    }
    int i;
    for (i = 0; i < objc; i++) {
        if (flags & KEZ_SWITCH_PARTIAL) {
            const char *string = Tcl_GetString(objv[i]);
            if (string[0] != '-') {
                break;
            }
            if (strcmp(string, "--") == 0) {
                i++;
                break;
            }
        }
        Kez_SwitchSpec *sp = FindSwitchSpec(interp, specs, objv[i], needFlags);
        if (sp == NULL) {
            return -1;
        }
        switch (sp->type) {
        case KEZ_SWITCH_BITMASK:
            *Field<int>(record, sp) |= RowMask(sp);
            break;
        case KEZ_SWITCH_BITMASK_NEG:
            *Field<int>(record, sp) &= ~RowMask(sp);
            break;
        case KEZ_SWITCH_VALUE:
            *Field<int>(record, sp) = RowMask(sp);
            break;
        default:
            if (i + 1 >= objc) {
                if (interp != NULL) {
                    Tcl_AppendResult(interp, "value for \"",
                                     Tcl_GetString(objv[i]), "\" missing",
                                     (char *)NULL);
                }
                return -1;
            }
            if (DoSwitchRows(interp, sp, objv[i + 1], record) != TCL_OK) {
                return -1;
            }
            i++;
            break;
        }
        sp->flags |= KEZ_SWITCH_F_SPECIFIED;
    }
    if ((flags & KEZ_SWITCH_DEFAULTS) &&
        ApplyDefaults(interp, specs, record, needFlags) != TCL_OK) {
        return -1;
    }
    return i;
}

/*
 * Releases what the parser allocated in the fields of the rows carrying
 * all the selection bits of flags, and sets those fields to NULL.
 */
void
Kez_FreeSwitches(Kez_SwitchSpec *specs, void *record, int flags)
{
    int needFlags = SelectionBits(flags);

    for (Kez_SwitchSpec *sp = specs; sp->type != KEZ_SWITCH_END; sp++) {
        if (!RowSelected(sp, needFlags)) {
            continue;
        }
        switch (sp->type) {
        case KEZ_SWITCH_LIST: {
            char ***fieldPtr = Field<char **>(record, sp);
            if (*fieldPtr != NULL) {
                Tcl_Free(reinterpret_cast<char *>(*fieldPtr));
                *fieldPtr = NULL;
            }
            break;
        }
        case KEZ_SWITCH_STRING: {
            char **fieldPtr = Field<char *>(record, sp);
            if (*fieldPtr != NULL) {
                Kez_Free(*fieldPtr);
                *fieldPtr = NULL;
            }
            break;
        }
        case KEZ_SWITCH_LISTOBJ:
        case KEZ_SWITCH_OBJ:
            StoreObj(Field<Tcl_Obj *>(record, sp), NULL);
            break;
        case KEZ_SWITCH_CUSTOM:
            KEZ_ASSERT(sp->customPtr != NULL);
            // The field may be narrower than a pointer: only a type with a
            // free procedure stores one there.
            if (sp->customPtr->freeProc != NULL &&
                *Field<void *>(record, sp) != NULL) {
                (*sp->customPtr->freeProc)(sp->customPtr->clientData,
                                           static_cast<char *>(record),
                                           sp->offset, sp->flags);
            }
            break;
        default:
            break;
        }
    }
}

/*
 * Sets the result to {name default value} of the switch named by
 * nameObjPtr, or to the list of those for every selected switch.
 */
int
Kez_SwitchInfo(Tcl_Interp *interp, Kez_SwitchSpec *specs, void *record,
               Tcl_Obj *nameObjPtr, int flags)
{
    int needFlags = SelectionBits(flags);

    Tcl_ResetResult(interp);
    if (nameObjPtr != NULL) {
        Kez_SwitchSpec *sp = FindSwitchSpec(interp, specs, nameObjPtr,
                                            needFlags);
        if (sp == NULL) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, SwitchInfoObj(interp, sp, record));
        return TCL_OK;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, NULL);
    for (Kez_SwitchSpec *sp = specs; sp->type != KEZ_SWITCH_END; sp++) {
        if (sp->switchName == NULL || !RowSelected(sp, needFlags)) {
            continue;
        }
        Tcl_ListObjAppendElement(NULL, listObjPtr,
                                 SwitchInfoObj(interp, sp, record));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

/* Sets the result to the current value of the switch named by nameObjPtr. */
int
Kez_SwitchValue(Tcl_Interp *interp, Kez_SwitchSpec *specs, void *record,
                Tcl_Obj *nameObjPtr, int flags)
{
    Tcl_ResetResult(interp);
    Kez_SwitchSpec *sp = FindSwitchSpec(interp, specs, nameObjPtr,
                                        SelectionBits(flags));
    if (sp == NULL) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, FormatSwitchValue(interp, sp, record));
    return TCL_OK;
}

/*
 * Returns 1 when the last parse of specs gave a switch whose name matches
 * one of the glob patterns (ending with a NULL argument), else 0.
 */
int
Kez_SwitchChanged(Kez_SwitchSpec *specs, ...)
{
    va_list args;
    int changed = 0;

    va_start(args, specs);
    const char *pattern;
    while (!changed && (pattern = va_arg(args, const char *)) != NULL) {
        for (Kez_SwitchSpec *sp = specs; sp->type != KEZ_SWITCH_END; sp++) {
            if (sp->switchName != NULL &&
                (sp->flags & KEZ_SWITCH_F_SPECIFIED) &&
                Tcl_StringMatch(sp->switchName, pattern)) {
                changed = 1;
                break;
            }
        }
    }
    va_end(args);
    return changed;
}

/*
 * A value Tcl reads as a double is taken as it is; anything else is
 * evaluated as an expression, whose error is the result.
 */
int
Kez_ExprDoubleFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    if (Tcl_GetDoubleFromObj(NULL, objPtr, valuePtr) == TCL_OK) {
        return TCL_OK;
    }
    return Tcl_ExprDouble(interp, Tcl_GetString(objPtr), valuePtr);
}

/* As Kez_ExprDoubleFromObj, for ints (a long beyond an int is refused). */
int
Kez_ExprIntFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *valuePtr)
{
    if (Tcl_GetIntFromObj(NULL, objPtr, valuePtr) == TCL_OK) {
        return TCL_OK;
    }
    long value;
    if (Tcl_ExprLong(interp, Tcl_GetString(objPtr), &value) != TCL_OK) {
        return TCL_ERROR;
    }
    return KezStoreInt(interp, value, valuePtr);
}
