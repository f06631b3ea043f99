// kezIntFits.h --
//
// Numbers read wider than the int field they go into (switches, options,
// the number readers): one that the field cannot hold is refused with
// Tcl's own overflow error rather than silently wrapped into another.

#ifndef KEZ_INT_FITS_H
#define KEZ_INT_FITS_H

#include <climits>

#include <tcl.h>

// Sets the overflow error (none without an interpreter).
inline void KezIntTooLargeError(Tcl_Interp *interp)
{
    if (interp != nullptr) {
        static const char msg[] = "integer value too large to represent";
        Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
        Tcl_SetErrorCode(interp, "ARITH", "IOVERFLOW", msg, (char *)nullptr);
    }
}

// Stores VALUE in *VALUEPTR, or fails with the overflow error.
inline int KezStoreInt(Tcl_Interp *interp, Tcl_WideInt value, int *valuePtr)
{
    if (value > INT_MAX || value < INT_MIN) {
        KezIntTooLargeError(interp);
        return TCL_ERROR;
    }
    *valuePtr = static_cast<int>(value);
    return TCL_OK;
}

#endif // KEZ_INT_FITS_H
