/* tvTestFault.c --
 *
 * Test-only module: "tvTestFault segv|fpe|ill" raises a real processor
 * fault, so the tests can see how the signal command lets it end the
 * process.
 */

#include <stdint.h>
#include <string.h>

#include <tcl.h>

static volatile uintptr_t badAddress = 16;
static volatile int zero = 0;
static volatile int thousand = 1000;

static int FaultCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const char *kind = (objc > 1) ? Tcl_GetString(objv[1]) : "segv";
    (void)clientData;
    if (strcmp(kind, "segv") == 0) {
        *(volatile int *)badAddress = 1;
    } else if (strcmp(kind, "fpe") == 0) {
        volatile int r = thousand / zero;
        (void)r;
    } else if (strcmp(kind, "ill") == 0) {
        __builtin_trap();
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj("no fault", -1));
    return TCL_OK;
}

int Tvtestfault_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.4", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "tvTestFault", FaultCmd, NULL, NULL);
    return TCL_OK;
}
