// kezPkgsModule.cpp --
//
// The format packages that the shells build in, started for a plain tclsh
// or wish that loads a half as a package.  The half's own library holds
// them, but Tcl loads one package per file: this module, beside the half's
// library and linked to it, is that second package.  Built once per half
// (KEZ_TK_PKGS: the picture formats of the Tk half).

#include "kez.h"

#ifdef KEZ_TK_PKGS

extern "C" int Kez_tkpkgs_Init(Tcl_Interp *interp)
{
    return Kez_TkPkgsInit(interp);
}

extern "C" int Kez_tkpkgs_SafeInit(Tcl_Interp *interp)
{
    return Kez_TkPkgsInit(interp);
}

#else

extern "C" int Kez_tclpkgs_Init(Tcl_Interp *interp)
{
    return Kez_TclPkgsInit(interp);
}

extern "C" int Kez_tclpkgs_SafeInit(Tcl_Interp *interp)
{
    return Kez_TclPkgsInit(interp);
}

#endif
