// tvguiFuzz.h --
//
// The interpreter of a framework GUI package fuzz target: plain Tcl, no Tk
// and no toolkit, with one unit of the package initialised.

#ifndef TVGUI_FUZZ_H
#define TVGUI_FUZZ_H

#include <cstdio>
#include <cstdlib>

#include <tcl.h>

inline Tcl_Interp *TvFuzzInterp(int (*init)(Tcl_Interp *))
{
    static Tcl_Interp *interp = nullptr;
    if (interp == nullptr) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if (init != nullptr && init(interp) != TCL_OK) {
            fprintf(stderr, "fuzz: can't initialise: %s\n", Tcl_GetStringResult(interp));
            abort();
        }
    }
    return interp;
}

// Runs COMMAND with the input as its first argument and EXTRA after it.
inline void TvFuzzRun(Tcl_Interp *interp, const char *command, const uint8_t *data, size_t size,
                      int extrac = 0, const char *const extra[] = nullptr)
{
    Tcl_Obj *objv[8];
    int objc = 0;
    objv[objc++] = Tcl_NewStringObj(command, -1);
    objv[objc++] = Tcl_NewStringObj(reinterpret_cast<const char *>(data), static_cast<int>(size));
    for (int i = 0; i < extrac && objc < 8; i++) {
        objv[objc++] = Tcl_NewStringObj(extra[i], -1);
    }
    for (int i = 0; i < objc; i++) {
        Tcl_IncrRefCount(objv[i]);
    }
    Tcl_EvalObjv(interp, objc, objv, 0);
    for (int i = 0; i < objc; i++) {
        Tcl_DecrRefCount(objv[i]);
    }
    Tcl_ResetResult(interp);
}

#endif
