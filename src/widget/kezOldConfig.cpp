/*
 * kezOldConfig.cpp --
 *
 *	Custom options for Tk's own, string-based option tables
 *	(Tk_ConfigureWidget): screen distances and padding pairs with the
 *	toolkit's checks and messages, and the question which options the
 *	last configure call with such a table gave.
 */

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <tk.h>

#include "kez.h"
#include "kezConfig.h"

namespace {

// Largest distance Kez_GetPixels lets through. PadParseProc depends on it: any accepted side fits
// an unsigned short, so its narrowing casts lose nothing.
constexpr int kMaxDistance = 32766;

// Returns TCL_ERROR itself, so a check can leave its message and fail in one statement; with a
// null interp the failure is silent.
int
DistanceError(Tcl_Interp *interp, const char *string, const char *why)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad distance \"%s\": %s", string, why));
    }
    return TCL_ERROR;
}

/* Print procedures hand Tk a Kez_Malloc'ed string and this to free it. */
void
FreeString(char *string)
{
    Kez_Free(string);
}

// Two ints of at most 11 characters and a space fit the buffer easily. A format with one %d
// ignores b, which is how DistancePrintProc uses it. The result must be released with Kez_Free,
// hence FreeString.
char *
NewString(const char *fmt, int a, int b)
{
    char buffer[64];
    snprintf(buffer, sizeof(buffer), fmt, a, b);
    return Kez_AssertStrdup(buffer);
}

// The option's client data is the check itself, an integer stored in a pointer, not an address.
// The record is written only after the value has passed, so a bad distance leaves the old one in
// place.
int
DistanceParseProc(ClientData clientData, Tcl_Interp *interp, Tk_Window tkwin,
                  const char *value, char *record, int offset)
{
    int check = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    int pixels;

    if (Kez_GetPixels(interp, tkwin, value, check, &pixels) != TCL_OK) {
        return TCL_ERROR;
    }
    *reinterpret_cast<int *>(record + offset) = pixels;
    return TCL_OK;
}

const char *
DistancePrintProc(ClientData, Tk_Window, char *record, int offset,
                  Tcl_FreeProc **freeProcPtr)
{
    *freeProcPtr = FreeString;
    return NewString("%d", *reinterpret_cast<int *>(record + offset), 0);
}

// One element sets both sides, two set side1 and side2: "4" gives 4 and 4, "4 7" gives 4 and 7. An
// empty list or more than two elements is an error.
int
PadParseProc(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
             const char *value, char *record, int offset)
{
    int argc;
    const char **argv;

    if (Tcl_SplitList(interp, value, &argc, &argv) != TCL_OK) {
        return TCL_ERROR;
    }
    int sides[2];
    int result = TCL_OK;
    if ((argc < 1) || (argc > 2)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "wrong # elements in padding list", -1));
        }
        result = TCL_ERROR;
    }
    // Stops at the first bad element but does not return, because argv still has to be freed
    // below.
    for (int i = 0; (result == TCL_OK) && (i < argc); i++) {
        result = Kez_GetPixels(interp, tkwin, argv[i], KEZ_PIXELS_NNEG,
                               &sides[i]);
    }
    // Tcl_SplitList puts the array and its strings in one block, so this single call frees both,
    // on success and on error.
    Tcl_Free(reinterpret_cast<char *>(argv));
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    auto *padPtr = reinterpret_cast<Kez_Pad *>(record + offset);
    padPtr->side1 = static_cast<unsigned short>(sides[0]);
    padPtr->side2 = static_cast<unsigned short>((argc == 2) ? sides[1] : sides[0]);
    return TCL_OK;
}

const char *
PadPrintProc(ClientData, Tk_Window, char *record, int offset,
             Tcl_FreeProc **freeProcPtr)
{
    auto *padPtr = reinterpret_cast<Kez_Pad *>(record + offset);
    *freeProcPtr = FreeString;
    return NewString("%d %d", padPtr->side1, padPtr->side2);
}

} // namespace

/* As Kez_GetPixelsFromObj, on a string. */
extern "C" int
Kez_GetPixels(Tcl_Interp *interp, Tk_Window tkwin, const char *string,
              int check, int *valuePtr)
{
    int value;

    if (Tk_GetPixels(interp, tkwin, string, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    // INT_MIN is refused apart from the upper limit because its negation does not fit an int.
    // Other negative values pass here and are left to the check.
    if ((value > kMaxDistance) || (value == INT_MIN)) {
        return DistanceError(interp, string, "too big to represent");
    }
    if ((check == KEZ_PIXELS_NNEG) && (value < 0)) {
        return DistanceError(interp, string, "can't be negative");
    }
    if ((check == KEZ_PIXELS_POS) && (value <= 0)) {
        return DistanceError(interp, string, "must be positive");
    }
    *valuePtr = value;
    return TCL_OK;
}

/* Client data is the check: 0 is KEZ_PIXELS_NNEG. */
Tk_CustomOption kezDistanceOption = {DistanceParseProc, DistancePrintProc,
                                     nullptr};
Tk_CustomOption kezPadOption = {PadParseProc, PadPrintProc, nullptr};

// The patterns are glob patterns ended by a null pointer; without it va_arg would read past the
// arguments. The answer is 1 at the first entry that is marked as specified and whose name matches
// any pattern.
extern "C" int
Kez_OldConfigModified(Tk_ConfigSpec *specs, ...)
{
    va_list args;
    const char *pattern;

    va_start(args, specs);
    while ((pattern = va_arg(args, const char *)) != nullptr) {
        for (Tk_ConfigSpec *sp = specs; sp->type != TK_CONFIG_END; sp++) {
            if ((sp->argvName != nullptr) &&
                (sp->specFlags & TK_CONFIG_OPTION_SPECIFIED) &&
                Tcl_StringMatch(sp->argvName, pattern)) {
                va_end(args);
                return 1;
            }
        }
    }
    va_end(args);
    return 0;
}
