// kezFuzz.h --
//
// The interpreter shared by the runs of one fuzz target: created once, with
// Tcl and the toolkit's Tcl half initialised, as a script would have it.

#ifndef KEZ_FUZZ_H
#define KEZ_FUZZ_H

#include <cstdio>
#include <cstdlib>

#include "kez.h"

inline Tcl_Interp *KezFuzzInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (interp == nullptr) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if (Tcl_Init(interp) != TCL_OK || Kez_TclInit(interp) != TCL_OK) {
            fprintf(stderr, "fuzz: can't initialise: %s\n",
                    Tcl_GetStringResult(interp));
            abort();
        }
    }
    return interp;
}

#endif
