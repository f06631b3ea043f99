// TvSwitch.cpp --
//
// The package's switch parser: words beginning with "-" select rows of a
// switch table, each storing its value into a field of the caller's
// record.  Rows without a name behind a row are continuation rows that
// store the same value into fields of their own.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TvTcl.h"
#include "TvUtils2.h"

namespace {

// Offsets count bytes, hence the step through a char pointer. Nothing checks T against the row, so
// the table's type and offset must fit the record.
template <typename T>
T *Field(void *record, int offset)
{
    return reinterpret_cast<T *>(static_cast<char *>(record) + offset);
}

// Every bit of needFlags must be set in the row: 0x300 asks for both 0x100 and 0x200, while 0 lets
// all rows through.
bool TakesPart(const SwitchSpec *specPtr, int needFlags)
{
    return (specPtr->flags & needFlags) == needFlags;
}

Tcl_Obj *HelpText(const SwitchSpec *specs)
{
    Tcl_Obj *help = Tcl_NewStringObj("following switches are available:", -1);
    for (const SwitchSpec *specPtr = specs; specPtr->type != SWITCH_END; specPtr++) {
        if (specPtr->switchName != nullptr) {
            Tcl_AppendStringsToObj(help, "\n    ", specPtr->switchName, " ",
                                   specPtr->help == nullptr ? "" : specPtr->help, (char *)nullptr);
        }
    }
    return help;
}

void SwitchError(Tcl_Interp *interp, const char *what, const char *word, const SwitchSpec *specs)
{
    Tcl_Obj *result = Tcl_NewStringObj(what, -1);
    Tcl_AppendStringsToObj(result, " switch \"", word, "\"\n", (char *)nullptr);
    Tcl_AppendObjToObj(result, HelpText(specs));
    Tcl_SetObjResult(interp, result);
}

// The row the word selects: NULL with a message when none does.
SwitchSpec *FindSwitch(Tcl_Interp *interp, SwitchSpec *specs, const char *word, int needFlags)
{
    size_t length = strlen(word);
    SwitchSpec *prefixPtr = nullptr;
    if (length > 0) {
        for (SwitchSpec *specPtr = specs; specPtr->type != SWITCH_END; specPtr++) {
            const char *name = specPtr->switchName;
            if (name == nullptr || !TakesPart(specPtr, needFlags)) {
                continue;
            }
            // An empty name is refused first so that name[1] can be read. The second-character
            // test also stops a lone "-" from being a prefix of every switch: its word[1] is the
            // terminator.
            if (name[0] == '\0' || name[1] != word[1] || strncmp(name, word, length) != 0) {
                continue;
            }
            // The first length characters agree, so a terminator here means the full name. It
            // beats a prefix match held from an earlier row: after "-color", the word "-col" still
            // selects a row named "-col".
            if (name[length] == '\0') {
                return specPtr;
            }
            // A second row fits the same abbreviation, so neither is chosen.
            if (prefixPtr != nullptr) {
                SwitchError(interp, "ambiguous", word, specs);
                return nullptr;
            }
            prefixPtr = specPtr;
        }
    }
    // Tested after the loop, so a table's own "-help" row wins, but before the prefix match, so
    // "-help" does not select "-helpfile". The help text becomes the result and the caller sees a
    // failure.
    if (strcmp(word, "-help") == 0) {
        Tcl_SetObjResult(interp, HelpText(specs));
        return nullptr;
    }
    if (prefixPtr != nullptr) {
        return prefixPtr;
    }
    SwitchError(interp, "unknown", word, specs);
    return nullptr;
}

// These types take what they store from the row's mask, so the parser must not consume the next
// word for them.
bool NeedsValue(SwitchTypes type)
{
    return type != SWITCH_BITMASK && type != SWITCH_BITMASK_NEG && type != SWITCH_VALUE;
}

// Stores the value of one row; TCL_ERROR with the converter's message.
int StoreValue(Tcl_Interp *interp, SwitchSpec *specPtr, const char *switchName, Tcl_Obj *valueObj,
               void *record)
{
    int offset = specPtr->offset;
    switch (specPtr->type) {
    case SWITCH_BOOLEAN: {
        int value;
        if (Tcl_GetBooleanFromObj(interp, valueObj, &value) != TCL_OK) {
            return TCL_ERROR;
        }
        int *fieldPtr = Field<int>(record, offset);
        // Without a mask the int becomes 0 or 1. With one, only its bits change: for mask 0x4,
        // true turns 0x1 into 0x5 and false turns 0x5 back into 0x1.
        if (specPtr->mask == 0) {
            *fieldPtr = value;
        } else if (value) {
            *fieldPtr |= static_cast<int>(specPtr->mask);
        } else {
            *fieldPtr &= ~static_cast<int>(specPtr->mask);
        }
        return TCL_OK;
    }
    case SWITCH_DOUBLE:
        return Tcl_GetDoubleFromObj(interp, valueObj, Field<double>(record, offset));
    case SWITCH_BITMASK:
        *Field<int>(record, offset) |= static_cast<int>(specPtr->mask);
        return TCL_OK;
    case SWITCH_BITMASK_NEG:
        *Field<int>(record, offset) &= ~static_cast<int>(specPtr->mask);
        return TCL_OK;
    case SWITCH_FLOAT: {
        double value;
        if (Tcl_GetDoubleFromObj(interp, valueObj, &value) != TCL_OK) {
            return TCL_ERROR;
        }
        *Field<float>(record, offset) = static_cast<float>(value);
        return TCL_OK;
    }
    case SWITCH_INT:
        return Tcl_GetIntFromObj(interp, valueObj, Field<int>(record, offset));
    case SWITCH_LIST: {
        int argc;
        const char **argv;
        // Splitting before touching the field keeps the old list when the value is not a valid
        // list.
        if (Tcl_SplitList(interp, Tcl_GetString(valueObj), &argc, &argv) != TCL_OK) {
            return TCL_ERROR;
        }
        const char ***fieldPtr = Field<const char **>(record, offset);
        // The field owns its array, so a repeated switch releases the earlier one. It must
        // therefore start as NULL or hold an array from Tcl_SplitList.
        if (*fieldPtr != nullptr) {
            Tcl_Free(reinterpret_cast<char *>(*fieldPtr));
        }
        *fieldPtr = argv;
        return TCL_OK;
    }
    case SWITCH_LONG:
        return Tcl_GetLongFromObj(interp, valueObj, Field<long>(record, offset));
    // The pointer is stored without taking a reference; a caller that keeps it longer than the
    // argument words must take its own.
    case SWITCH_OBJ:
        *Field<Tcl_Obj *>(record, offset) = valueObj;
        return TCL_OK;
    case SWITCH_STRING: {
        int length;
        const char *text = Tcl_GetStringFromObj(valueObj, &length);
        char *copy = nullptr;
        // An empty value becomes NULL only with TV_SWITCH_NULL_OK, otherwise an allocated "". The
        // extra byte holds the terminator: "abc" takes 4 bytes.
        if (length > 0 || !(specPtr->flags & TV_SWITCH_NULL_OK)) {
            copy = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
            if (copy == nullptr) {
                Tv_Assert("copy", "TvSwitch.cpp", __LINE__);
            }
            memcpy(copy, text, static_cast<size_t>(length) + 1);
        }
        char **fieldPtr = Field<char *>(record, offset);
        // The old string is released by free, so the field must start as NULL or as malloc memory.
        free(*fieldPtr);
        *fieldPtr = copy;
        return TCL_OK;
    }
    // Replaces the whole int, so several such rows with one offset act as a choice in which the
    // last switch given wins.
    case SWITCH_VALUE:
        *Field<int>(record, offset) = static_cast<int>(specPtr->mask);
        return TCL_OK;
    case SWITCH_CUSTOM:
        if (specPtr->customPtr == nullptr) {
            Tv_Assert("specPtr->customPtr", "TvSwitch.cpp", __LINE__);
        }
        return specPtr->customPtr->parseProc(specPtr->customPtr->clientData, interp, switchName, valueObj,
                                             static_cast<char *>(record), offset, specPtr->flags);
    default:
        Tcl_SetObjResult(interp, Tcl_NewStringObj("bad switch table: unknown type", -1));
        return TCL_ERROR;
    }
}

} // namespace

// Returns -1 on failure, otherwise the number of words consumed, which is also the index of the
// first word left to the caller. Values stored before a failure stay in the record.
extern "C" int Tv_ParseSwitches(Tcl_Interp *interp, SwitchSpec *specs, int objc, Tcl_Obj *const objv[],
                                void *record, int flags)
{
    // The marks live in the table itself, so it must be writable, and each parse wipes the
    // previous one's marks, even with no words.
    for (SwitchSpec *specPtr = specs; specPtr->type != SWITCH_END; specPtr++) {
        specPtr->flags &= ~TV_SWITCH_SPECIFIED;
    }
    if (objc <= 0) {
        return 0;
    }
    // The low eight bits steer the parser and the rest select rows: flags 0x102 gives needFlags
    // 0x100.
    int needFlags = flags & ~0xff;
    int count;
    for (count = 0; count < objc; count++) {
        const char *word = Tcl_GetString(objv[count]);
        if (flags & TV_SWITCH_OBJV_PARTIAL) {
            if (word[0] != '-') {
                return count;
            }
            // The "--" is consumed too: for "-a 1 -- x", where -a takes a value, the result is 3,
            // the index of x.
            if (strcmp(word, "--") == 0) {
                return count + 1;
            }
        }
        SwitchSpec *specPtr = FindSwitch(interp, specs, word, needFlags);
        if (specPtr == nullptr) {
            return -1;
        }
        Tcl_Obj *valueObj = nullptr;
        if (NeedsValue(specPtr->type)) {
            if (count + 1 >= objc) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("value for \"%s\" missing", word));
                return -1;
            }
            // Stepping over the value here keeps the loop from reading it as a switch, even when
            // it begins with "-".
            valueObj = objv[++count];
        }
        // Runs through the selected row and the unnamed rows behind it, up to the next name or the
        // end. All get the same valueObj, which is NULL behind a switch without a value, so
        // continuation rows there must not need one.
        for (SwitchSpec *rowPtr = specPtr; rowPtr == specPtr || (rowPtr->switchName == nullptr && rowPtr->type != SWITCH_END);
             rowPtr++) {
            if (StoreValue(interp, rowPtr, specPtr->switchName, valueObj, record) != TCL_OK) {
                char info[100];
                // The name is cut to 40 characters so that the message fits the buffer.
                snprintf(info, sizeof(info), "\n    (processing \"%.40s\" switch)", specPtr->switchName);
                Tcl_AddErrorInfo(interp, info);
                return -1;
            }
        }
        specPtr->flags |= TV_SWITCH_SPECIFIED;
    }
    return count;
}

// Here needFlags is compared whole, without the parser's masking. Continuation rows are tested on
// their own too, so they need the same selection bits as their named row to be released. String
// and list fields are reset to NULL, which makes a second call harmless for them.
extern "C" void Tv_FreeSwitches(SwitchSpec *specs, void *record, int needFlags)
{
    for (SwitchSpec *specPtr = specs; specPtr->type != SWITCH_END; specPtr++) {
        if ((specPtr->flags & needFlags) != needFlags) {
            continue;
        }
        switch (specPtr->type) {
        case SWITCH_STRING: {
            char **fieldPtr = Field<char *>(record, specPtr->offset);
            free(*fieldPtr);
            *fieldPtr = nullptr;
            break;
        }
        case SWITCH_LIST: {
            char ***fieldPtr = Field<char **>(record, specPtr->offset);
            if (*fieldPtr != nullptr) {
                Tcl_Free(reinterpret_cast<char *>(*fieldPtr));
            }
            *fieldPtr = nullptr;
            break;
        }
        case SWITCH_CUSTOM: {
            if (specPtr->customPtr == nullptr) {
                Tv_Assert("specPtr->customPtr", "TvSwitch.cpp", __LINE__);
            }
            // The field is read as a pointer, and NULL means there is nothing to release.
            // Resetting it is left to freeProc.
            if (*Field<char *>(record, specPtr->offset) != nullptr && specPtr->customPtr->freeProc != nullptr) {
                specPtr->customPtr->freeProc(static_cast<char *>(record), specPtr->offset, specPtr->flags);
            }
            break;
        }
        default:
            break;
        }
    }
}

// Returns 1 when a switch given in the last parse matches one of the glob patterns, as "-col*"
// does "-color". The patterns must end with a null pointer of pointer type.
extern "C" int Tv_SwitchChanged(SwitchSpec *specs, ...)
{
    va_list args;
    va_start(args, specs);
    int changed = 0;
    // After a match one more argument is read before the loop stops; it exists, since a pattern
    // that is not NULL is followed by another or by the end mark.
    for (const char *pattern = va_arg(args, const char *); pattern != nullptr && !changed;
         pattern = va_arg(args, const char *)) {
        for (SwitchSpec *specPtr = specs; specPtr->type != SWITCH_END; specPtr++) {
            if (specPtr->switchName != nullptr && (specPtr->flags & TV_SWITCH_SPECIFIED) &&
                Tcl_StringMatch(specPtr->switchName, pattern)) {
                changed = 1;
                break;
            }
        }
    }
    va_end(args);
    return changed;
}

// A plain number is tried first, with no interpreter so that a failure leaves no message. Other
// text is evaluated as an expression: "2*3" gives 6.0.
extern "C" int Tv_ExprDoubleFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, valuePtr) == TCL_OK) {
        return TCL_OK;
    }
    return Tcl_ExprDouble(interp, Tcl_GetString(objPtr), valuePtr);
}

// Works like Tv_ExprDoubleFromObj, but through a long; *valuePtr is left alone when the expression
// fails.
extern "C" int Tv_ExprIntFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *valuePtr)
{
    if (Tcl_GetIntFromObj(nullptr, objPtr, valuePtr) == TCL_OK) {
        return TCL_OK;
    }
    long value;
    if (Tcl_ExprLong(interp, Tcl_GetString(objPtr), &value) != TCL_OK) {
        return TCL_ERROR;
    }
    *valuePtr = static_cast<int>(value);
    return TCL_OK;
}
