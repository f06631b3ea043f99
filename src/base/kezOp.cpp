/*
 * kezOp.cpp --
 *
 *	Lookup of a command's operation word in its static operation table.
 *	Every message is built from the table, so a command's usage listing
 *	is always the table itself.
 */

#include <string.h>

#include "kez.h"
#include "kezOp.h"

namespace {

/* Search state of one lookup. */
struct OpWord {
    const char *string;
    int length;
};

/* A row matches when its name begins with the (non-empty) word. */
bool
RowMatches(const Kez_OpSpec *specPtr, const OpWord &word)
{
    return word.length > 0 && specPtr->name[0] == word.string[0] &&
           strncmp(specPtr->name, word.string, word.length) == 0;
}

/*
 * The words before the operation word, each followed by one space.  A
 * command line shorter than the position gives only the words it has.
 */
void
AppendCommandPrefix(Tcl_Interp *interp, int opIndex, int objc,
                    Tcl_Obj *const *objv)
{
    int n = (opIndex < objc) ? opIndex : objc;
    for (int i = 0; i < n; i++) {
        Tcl_AppendResult(interp, Tcl_GetString(objv[i]), " ", (char *)NULL);
    }
}

void
AppendListing(Tcl_Interp *interp, int numSpecs, const Kez_OpSpec *specs,
              int opIndex, int objc, Tcl_Obj *const *objv)
{
    Tcl_AppendResult(interp, "should be one of...", (char *)NULL);
    for (int i = 0; i < numSpecs; i++) {
        Tcl_AppendResult(interp, "\n  ", (char *)NULL);
        AppendCommandPrefix(interp, opIndex, objc, objv);
        Tcl_AppendResult(interp, specs[i].name, " ", specs[i].usage,
                         (char *)NULL);
    }
}

/* "bad" or "ambiguous", naming the component word of deeper operations. */
void
AppendOperationWord(Tcl_Interp *interp, const char *what, int opIndex,
                    Tcl_Obj *const *objv, const OpWord &word)
{
    Tcl_AppendResult(interp, what, (char *)NULL);
    if (opIndex > 2) {
        Tcl_AppendResult(interp, " ", Tcl_GetString(objv[opIndex - 1]),
                         (char *)NULL);
    }
    Tcl_AppendResult(interp, " operation \"", word.string, "\"",
                     (char *)NULL);
}

void
BadOperationError(Tcl_Interp *interp, int numSpecs, const Kez_OpSpec *specs,
                  int opIndex, int objc, Tcl_Obj *const *objv,
                  const OpWord &word)
{
    if (interp == NULL) {
        return;
    }
    AppendOperationWord(interp, "bad", opIndex, objv, word);
    Tcl_AppendResult(interp, ": ", (char *)NULL);
    AppendListing(interp, numSpecs, specs, opIndex, objc, objv);
}

void
AmbiguousOperationError(Tcl_Interp *interp, int numSpecs,
                        const Kez_OpSpec *specs, int opIndex,
                        Tcl_Obj *const *objv, const OpWord &word)
{
    if (interp == NULL) {
        return;
    }
    AppendOperationWord(interp, "ambiguous", opIndex, objv, word);
    Tcl_AppendResult(interp, " matches: ", (char *)NULL);
    for (int i = 0; i < numSpecs; i++) {
        if (RowMatches(specs + i, word)) {
            Tcl_AppendResult(interp, " ", specs[i].name, (char *)NULL);
        }
    }
}

/*
 * Scans rows first..last for matches of a word shorter than the
 * candidate's abbreviation.  A row abbreviated by exactly this word ends
 * the scan, but only the rows after it lose to it.  Returns the number of
 * matches counted and the row chosen in *foundPtr.
 */
int
ScanMatches(const Kez_OpSpec *specs, int first, int last, const OpWord &word,
            int *foundPtr)
{
    int count = 0;
    for (int i = first; i <= last; i++) {
        if (!RowMatches(specs + i, word)) {
            continue;
        }
        count++;
        *foundPtr = i;
        if (specs[i].minChars == word.length) {
            break;
        }
    }
    return count;
}

/*
 * Bisection over the name-sorted table.  Returns the row's index, -1 when
 * nothing matches, -2 when the word is ambiguous.
 */
int
BinarySearchOp(int numSpecs, const Kez_OpSpec *specs, const OpWord &word)
{
    int lo = 0, hi = numSpecs - 1, candidate = -1;
    /*
     * The first bytes compare as signed characters; for the ASCII names of
     * the tables that agrees with their byte order.
     */
    signed char c = word.string[0];

    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const char *name = specs[mid].name;
        int cmp;

        /* The first-byte test saves most of the string comparisons. */
        signed char first = name[0];
        if (c != first) {
            cmp = (c < first) ? -1 : 1;
        } else {
            cmp = strncmp(word.string, name, word.length);
        }
        if (cmp < 0) {
            hi = mid - 1;
        } else if (cmp > 0) {
            lo = mid + 1;
        } else {
            candidate = mid;
            break;
        }
    }
    if (candidate < 0) {
        return -1;
    }
    if (word.length >= specs[candidate].minChars) {
        return candidate;
    }
    int found = -1;
    int count = ScanMatches(specs, lo, hi, word, &found);
    return (count > 1) ? -2 : found;
}

int
LinearSearchOp(int numSpecs, const Kez_OpSpec *specs, const OpWord &word)
{
    int found = -1;
    int count = ScanMatches(specs, 0, numSpecs - 1, word, &found);
    if (count == 0) {
        return -1;
    }
    return (count > 1) ? -2 : found;
}

} // namespace

/*
 * Finds the operation named by objv[opIndex] and checks objc against its
 * bounds.  Returns its procedure, or NULL with a message in interp (when
 * one is given).
 */
Kez_Op
Kez_GetOpFromObj(Tcl_Interp *interp, int numSpecs, const Kez_OpSpec *specs,
                 int opIndex, int objc, Tcl_Obj *const *objv, int flags)
{
    if (objc <= opIndex) {
        if (interp != NULL) {
            Tcl_AppendResult(interp, "wrong # args: ", (char *)NULL);
            AppendListing(interp, numSpecs, specs, opIndex, objc, objv);
        }
        return NULL;
    }

    OpWord word;
    word.string = Tcl_GetStringFromObj(objv[opIndex], &word.length);

    int n = (flags & KEZ_OP_LINEAR_SEARCH)
                ? LinearSearchOp(numSpecs, specs, word)
                : BinarySearchOp(numSpecs, specs, word);
    if (n == -1) {
        BadOperationError(interp, numSpecs, specs, opIndex, objc, objv, word);
        return NULL;
    }
    if (n == -2) {
        AmbiguousOperationError(interp, numSpecs, specs, opIndex, objv, word);
        return NULL;
    }

    const Kez_OpSpec *specPtr = specs + n;
    if (objc < specPtr->minArgs ||
        (specPtr->maxArgs > 0 && objc > specPtr->maxArgs)) {
        if (interp != NULL) {
            Tcl_AppendResult(interp, "wrong # args: should be \"",
                             (char *)NULL);
            AppendCommandPrefix(interp, opIndex, objc, objv);
            Tcl_AppendResult(interp, specPtr->name, " ", specPtr->usage, "\"",
                             (char *)NULL);
        }
        return NULL;
    }
    return specPtr->proc;
}
