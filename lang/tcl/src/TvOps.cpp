// TvOps.cpp --
//
// Operation lookup of the package's commands: an operation word, possibly
// abbreviated, selects a row of the command's table, whose argument counts
// are then checked.

#include <cstring>

#include "TvTcl.h"

namespace {

// "\n  CMD... NAME USAGE" for every row, as the messages list them.
void AppendOperations(Tcl_Obj *result, int nSpecs, Tv_OpSpec *specs, int operPos, Tcl_Obj *const objv[])
{
    Tcl_AppendToObj(result, "should be one of...", -1);
    for (int i = 0; i < nSpecs; i++) {
        Tcl_AppendToObj(result, "\n  ", -1);
        // Only words before operPos are read, because the operation word itself may be absent when
        // this is called for a short command line.
        for (int j = 0; j < operPos; j++) {
            Tcl_AppendStringsToObj(result, Tcl_GetString(objv[j]), " ", (char *)nullptr);
        }
        Tcl_AppendStringsToObj(result, specs[i].name, " ", specs[i].usage, (char *)nullptr);
    }
}

// Starts a message, naming the word before the operation when the table belongs to a deeper level:
// with operPos 3, "cmd a b x" gives: bad b operation "x". With operPos 1 or 2 it is just: bad
// operation "x". The new object has no reference yet; the callers pass it to Tcl_SetObjResult.
Tcl_Obj *Prefixed(const char *first, int operPos, Tcl_Obj *const objv[], const char *word)
{
    Tcl_Obj *result = Tcl_NewStringObj(first, -1);
    if (operPos > 2) {
        Tcl_AppendStringsToObj(result, " ", Tcl_GetString(objv[operPos - 1]), (char *)nullptr);
    }
    Tcl_AppendStringsToObj(result, " operation \"", word, "\"", (char *)nullptr);
    return result;
}

void NotFound(Tcl_Interp *interp, int nSpecs, Tv_OpSpec *specs, int operPos, Tcl_Obj *const objv[],
              const char *word)
{
    Tcl_Obj *result = Prefixed("bad", operPos, objv, word);
    Tcl_AppendToObj(result, ": ", -1);
    AppendOperations(result, nSpecs, specs, operPos, objv);
    Tcl_SetObjResult(interp, result);
}

void Ambiguous(Tcl_Interp *interp, int nSpecs, Tv_OpSpec *specs, int operPos, Tcl_Obj *const objv[],
               const char *word, int length)
{
    Tcl_Obj *result = Prefixed("ambiguous", operPos, objv, word);
    Tcl_AppendToObj(result, " matches: ", -1);
    // The whole table is scanned with the same prefix test as the searches, since a search may
    // stop at its first match and knows nothing of the others.
    for (int i = 0; i < nSpecs; i++) {
        if (specs[i].name[0] == word[0] && strncmp(word, specs[i].name, static_cast<size_t>(length)) == 0) {
            Tcl_AppendStringsToObj(result, " ", specs[i].name, (char *)nullptr);
        }
    }
    Tcl_SetObjResult(interp, result);
}

// Index of the row, -1 when not found, -2 when ambiguous.
int BinarySearch(int nSpecs, Tv_OpSpec *specs, const char *word, int length)
{
    // The rows must be sorted by name. The search stops at the first row that the word is a prefix
    // of and does not look at its neighbours, so minChars has to hold the shortest unambiguous
    // length. With forget, mark and measure, "m" hits mark, whose minChars is 2, and gives -2;
    // "me" sorts after mark and finds measure.
    int low = 0, high = nSpecs - 1;
    char c = word[0];
    while (low <= high) {
        int middle = (low + high) / 2;
        Tv_OpSpec *specPtr = specs + middle;
        int compare = c - specPtr->name[0];
        if (compare == 0) {
            compare = strncmp(word, specPtr->name, static_cast<size_t>(length));
        }
        if (compare == 0) {
            return (length < specPtr->minChars) ? -2 : middle;
        }
        if (compare < 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return -1;
}

// The rows may be in any order here, as matches are counted over the table instead of being judged
// by minChars alone.
int LinearSearch(int nSpecs, Tv_OpSpec *specs, const char *word, int length)
{
    int nMatches = 0, last = -1;
    for (int i = 0; i < nSpecs; i++) {
        Tv_OpSpec *specPtr = specs + i;
        if (word[0] == specPtr->name[0] && strncmp(word, specPtr->name, static_cast<size_t>(length)) == 0) {
            last = i;
            nMatches++;
            // A word of exactly minChars letters settles on this row and later rows are not looked
            // at; a match counted earlier still makes the word ambiguous.
            if (specPtr->minChars == length) {
                break;
            }
        }
    }
    if (nMatches > 1) {
        return -2;
    }
    return nMatches == 0 ? -1 : last;
}

} // namespace

// Returns the procedure without calling it, so the caller runs it with its own client data. NULL
// means that the interpreter's result already holds the message.
extern "C" Tcl_ObjCmdProc *Tv_GetOpFromObj(Tcl_Interp *interp, int nSpecs, Tv_OpSpec *specs, int operPos,
                                           int objc, Tcl_Obj *const objv[], int flags)
{
    if (objc <= operPos) {
        Tcl_Obj *result = Tcl_NewStringObj("wrong # args: ", -1);
        AppendOperations(result, nSpecs, specs, operPos, objv);
        Tcl_SetObjResult(interp, result);
        return nullptr;
    }
    int length;
    const char *word = Tcl_GetStringFromObj(objv[operPos], &length);
    int n = (flags & TV_OP_LINEAR_SEARCH) ? LinearSearch(nSpecs, specs, word, length)
                                          : BinarySearch(nSpecs, specs, word, length);
    if (n == -2) {
        Ambiguous(interp, nSpecs, specs, operPos, objv, word, length);
        return nullptr;
    }
    if (n == -1) {
        NotFound(interp, nSpecs, specs, operPos, objv, word);
        return nullptr;
    }
    Tv_OpSpec *specPtr = specs + n;
    // Both counts cover the whole command line, command word included, and a maxArgs of 0 means no
    // upper limit. With 2 and 4, "cmd get" and "cmd get -hard cputime" pass, while a fifth word is
    // refused.
    if (objc < specPtr->minArgs || (specPtr->maxArgs > 0 && objc > specPtr->maxArgs)) {
        Tcl_Obj *result = Tcl_NewStringObj("wrong # args: should be \"", -1);
        for (int i = 0; i < operPos; i++) {
            Tcl_AppendStringsToObj(result, Tcl_GetString(objv[i]), " ", (char *)nullptr);
        }
        Tcl_AppendStringsToObj(result, specPtr->name, " ", specPtr->usage, "\"", (char *)nullptr);
        Tcl_SetObjResult(interp, result);
        return nullptr;
    }
    return specPtr->proc;
}
