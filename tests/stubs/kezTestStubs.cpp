// kezTestStubs.cpp --
//
// Test-only extension built as a separate extension would be: against
// Tcl's and Tk's stub libraries, with the toolkit's stub-binding objects
// linked in.  "kezstubs tcl|tk VERSION EXACT" binds and returns the
// version bound.

#include <string.h>
#include <tcl.h>

#include "kezStubs.h"

namespace {

int StubsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "tcl|tk version exact");
        return TCL_ERROR;
    }
    int exact;
    if (Tcl_GetBooleanFromObj(interp, objv[3], &exact) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *which = Tcl_GetString(objv[1]);
    const char *version = Tcl_GetString(objv[2]);
    const char *bound = (strcmp(which, "tk") == 0)
                            ? Kez_InitTkStubs(interp, version, exact)
                            : Kez_InitTclStubs(interp, version, exact);
    if (bound == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(bound, -1));
    return TCL_OK;
}

} // namespace

extern "C" int Kezteststubs_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "kezstubs", StubsCmd, nullptr, nullptr);
    return TCL_OK;
}
