/*
 * staticclient.c --
 *
 *	A program that embeds the toolkit, compiled and linked against an
 *	installed one: Tcl, Tk and all of the toolkit started by one call,
 *	then Tk's main loop on the script named on the command line.
 */

#include <tk.h>

#include "kezStubs.h"

static int
AppInit(Tcl_Interp *interp)
{
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    return Kez_StaticInit(interp);
}

int
main(int argc, char **argv)
{
    Tk_Main(argc, argv, AppInit);
    return 0;
}
