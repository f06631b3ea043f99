// kezStaticInit.cpp --
//
// One call that starts a statically linked toolkit: both halves and their
// static packages, in the order each needs the one before.

#include "kez.h"
#include "kezStubs.h"

extern "C" int Kez_StaticInit(Tcl_Interp *interp)
{
    // Only TCL_ERROR stops: the start-ups return nothing else that fails.
    if (Kez_TclInit(interp) == TCL_ERROR ||
        Kez_TclPkgsInit(interp) == TCL_ERROR ||
        Kez_TkInit(interp) == TCL_ERROR ||
        Kez_TkPkgsInit(interp) == TCL_ERROR) {
        return TCL_ERROR;
    }
    return TCL_OK;
}
