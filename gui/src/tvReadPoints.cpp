// tvReadPoints.cpp --
//
// Talvenor::ReadPoints: a text of numeric points, one per line with the same
// number of coordinates on every line, stored as the dimension and the flat
// list of coordinates in two variables; and GetDouble, the package's number
// reader.

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tvGui.h"

// Turns a text of coordinate lines into two Tcl variables, a dimension and one flat list.
// ReadPointsCmd cuts the text at newlines, splits each line as a Tcl list and passes its elements
// to GetDouble, so "1 2\n3 4" yields 2 and the list 1.0 2.0 3.0 4.0. The variables are written
// only after the whole text has been read, so bad input leaves both as they were. GetDouble stores
// a value only on success, and a null interp suppresses its message.
int GetDouble(Tcl_Interp *interp, const char *text, double *valuePtr)
{
    char *stop;
    errno = 0;
    double v = strtod(text, &stop);
    // Saved at once, since later library calls may change errno.
    int error = errno;
    const char *p = stop;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    // Catches empty text, where strtod consumes nothing, and trailing characters other than white
    // space, as in "1.5x".
    if (stop == text || *p != '\0') {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected floating-point number but got \"%s\"",
                                                   text));
        }
        return TCL_ERROR;
    }
    // ERANGE alone is not enough to refuse a number: "1e400" overflows to infinity and fails, but
    // a tiny nonzero result is kept even if strtod flags it.
    if (error == ERANGE && (v == 0.0 || std::isinf(v))) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown floating-point error, errno = %d",
                                                   error));
            Tcl_SetErrorCode(interp, "ARITH", "UNKNOWN", Tcl_GetString(Tcl_GetObjResult(interp)),
                             nullptr);
        }
        return TCL_ERROR;
    }
    *valuePtr = v;
    return TCL_OK;
}

namespace {

int ReadPointsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # arguments: should be \"%s string dimVar "
                                               "pointsVar\"",
                                               Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    int length;
    const char *text = Tcl_GetStringFromObj(objv[1], &length);
    const char *p = text, *end = text + length;
    int dim = 0;
    bool first = true;
    Tcl_Obj *points = Tcl_NewObj();
    // This reference keeps the list alive until the end; each exit gives it up once, through fail
    // or the final decrement.
    Tcl_IncrRefCount(points);
    auto fail = [points]() {
        Tcl_DecrRefCount(points);
        return TCL_ERROR;
    };
    Tcl_DString line;
    Tcl_DStringInit(&line);
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t')) {
            p++;
        }
        // Text with nothing but blanks and newlines can end here before any line is read, giving
        // dimension 0 and an empty list.
        if (p >= end) {
            break;
        }
        if (*p == '\n') {
            // Empty lines: the next line is taken from its first character.
            while (p < end && *p == '\n') {
                p++;
            }
            if (p >= end) {
                break;
            }
        }
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *lineEnd = nl != nullptr ? nl : end;
        Tcl_DStringSetLength(&line, 0);
        // Tcl_SplitList needs a terminated string, so the line is copied out of the text.
        Tcl_DStringAppend(&line, p, static_cast<int>(lineEnd - p));
        p = nl != nullptr ? nl + 1 : end;
        int n;
        const char **elems;
        if (Tcl_SplitList(interp, Tcl_DStringValue(&line), &n, &elems) != TCL_OK) {
            Tcl_DStringFree(&line);
            return fail();
        }
        if (n == 0) {
            ckfree(elems);
            Tcl_DStringFree(&line);
            Tcl_ResetResult(interp);
            return fail();
        }
        // The first line read fixes the dimension that later lines must match.
        if (first) {
            dim = n;
            first = false;
        } else if (n != dim) {
            ckfree(elems);
            Tcl_DStringFree(&line);
            Tcl_SetObjResult(interp, Tcl_NewStringObj("wrong # of elements on line", -1));
            return fail();
        }
        for (int i = 0; i < n; i++) {
            double v;
            // The error message quotes elems[i], so it is built before elems is freed.
            if (GetDouble(interp, elems[i], &v) != TCL_OK) {
                ckfree(elems);
                Tcl_DStringFree(&line);
                return fail();
            }
            Tcl_ListObjAppendElement(nullptr, points, Tcl_NewDoubleObj(v));
        }
        ckfree(elems);
    }
    Tcl_DStringFree(&line);
    if (Tcl_ObjSetVar2(interp, objv[2], nullptr, Tcl_NewIntObj(dim), TCL_LEAVE_ERR_MSG) ==
            nullptr ||
        Tcl_ObjSetVar2(interp, objv[3], nullptr, points, TCL_LEAVE_ERR_MSG) == nullptr) {
        return fail();
    }
    // The variable now holds its own reference to the list.
    Tcl_DecrRefCount(points);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

int TvReadPoints_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "Talvenor::ReadPoints", ReadPointsCmd, nullptr, nullptr);
    return TCL_OK;
}
