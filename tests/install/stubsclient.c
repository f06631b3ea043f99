/*
 * stubsclient.c --
 *
 *	A separately built extension, compiled against an installed toolkit
 *	with the flags its configuration files give: "stubsclient tcl|tk"
 *	binds to that half through the stub library and returns the version
 *	bound.
 */

#include <string.h>
#include <tcl.h>

#include "kezStubs.h"

static int
StubsClientCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	       Tcl_Obj *const objv[])
{
    const char *bound;

    (void)clientData;
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "tcl|tk");
	return TCL_ERROR;
    }
    if (strcmp(Tcl_GetString(objv[1]), "tk") == 0) {
	bound = Kez_InitTkStubs(interp, "3.0", 1);
    } else {
	bound = Kez_InitTclStubs(interp, "3.0", 1);
    }
    if (bound == NULL) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(bound, -1));
    return TCL_OK;
}

int
Stubsclient_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) {
	return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "stubsclient", StubsClientCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "stubsclient", "1.0");
}
