// kezUnixMain.cpp --
//
// Entry points of the two shells: kezwish (Tcl, Tk and the whole toolkit)
// and, built with KEZ_TCL_ONLY, kezsh (Tcl and the toolkit's Tcl half).

#include "kez.h"

#include <cstdio>

#ifndef KEZ_TCL_ONLY
#include <tk.h>
#endif

#ifndef KEZ_TCL_LIBRARY_DIR
#define KEZ_TCL_LIBRARY_DIR "/usr/share/tcltk/tcl8.6"
#endif

// The application initialisation handed to Tcl's or Tk's main program.
// Returns TCL_ERROR at the first failing step, message in the result.
static int Initialize(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "Tcl", "8.5.10", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
#ifndef KEZ_TCL_ONLY
    if (Tcl_PkgRequire(interp, "Tk", "8.5.10", 0) == nullptr) {
        return TCL_ERROR;
    }
    // As in wish: child interpreters (safe ones through safe::loadTk) get
    // Tk by "load {} Tk".
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
#endif
    Tcl_SetVar2(interp, "tclDefaultLibrary", nullptr, KEZ_TCL_LIBRARY_DIR,
                TCL_GLOBAL_ONLY);
    // Both halves are declared static packages (as wish does for Tk), so
    // that "load {} Kez_tcl child" and package require in a child
    // interpreter use the copy linked here, never a second one of the
    // library with process-wide tables of its own.
    if (Kez_TclInit(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Kez_tcl", Kez_tcl_Init, Kez_tcl_SafeInit);
#ifndef KEZ_TCL_ONLY
    if (Kez_TkInit(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Kez_tk", Kez_tk_Init, Kez_tk_SafeInit);
#endif
    // The formats too, as "Kez_tclpkgs" and "Kez_tkpkgs": an interpreter
    // that requires a half gets them, as in a plain shell.
    if (Kez_TclPkgsInit(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Kez_tclpkgs", Kez_TclPkgsInit, Kez_TclPkgsInit);
#ifndef KEZ_TCL_ONLY
    if (Kez_TkPkgsInit(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Kez_tkpkgs", Kez_TkPkgsInit, Kez_TkPkgsInit);
    Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "~/wishrc.tcl",
                TCL_GLOBAL_ONLY);
#else
    Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "~/tclshrc.tcl",
                TCL_GLOBAL_ONLY);
#endif
    return TCL_OK;
}

int main(int argc, char **argv)
{
#ifdef KEZ_TCL_ONLY
    Tcl_Main(argc, argv, Initialize);
#else
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
        Tcl_Panic("can't initialize Tcl");
    }
    if (Tk_Init(interp) != TCL_OK) {
        fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    Tk_MainEx(argc, argv, Initialize, interp);
#endif
    return 0;
}
