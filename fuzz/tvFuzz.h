// tvFuzz.h --
//
// The interpreter shared by the runs of one framework fuzz target: a plain
// Tcl interpreter with the Talvenor package loaded, as a script would have
// it, and nothing of the toolkit.

#ifndef TV_FUZZ_H
#define TV_FUZZ_H

#include <tcl.h>

#include <cstdio>
#include <cstdlib>

extern "C" int Talvenor_Init(Tcl_Interp *interp);

inline Tcl_Interp *TvFuzzInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (interp == nullptr) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if (Talvenor_Init(interp) != TCL_OK) {
            fprintf(stderr, "fuzz: can't initialise: %s\n", Tcl_GetStringResult(interp));
            abort();
        }
    }
    return interp;
}

// Runs the command words OBJV (their references are taken and dropped).
inline int TvFuzzRun(int objc, Tcl_Obj **objv)
{
    Tcl_Interp *interp = TvFuzzInterp();
    for (int i = 0; i < objc; i++) {
        Tcl_IncrRefCount(objv[i]);
    }
    int code = Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
    for (int i = 0; i < objc; i++) {
        Tcl_DecrRefCount(objv[i]);
    }
    Tcl_ResetResult(interp);
    return code;
}

#endif
