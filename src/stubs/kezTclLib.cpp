// kezTclLib.cpp --
//
// Stub binding to the toolkit's Tcl half, linked into separately built
// extensions (built against Tcl's stub library).

#include "kezStubBind.h"

const Kez_Stubs *kezTclProcsPtr = nullptr;
const void *kezTclIntProcsPtr = nullptr;

// Binds Tcl's stubs (any 8.x from 8.5.10 on) and then kez_tcl VERSION.
extern "C" const char *Kez_InitTclStubs(Tcl_Interp *interp,
                                        const char *version, int exact)
{
    if (Tcl_InitStubs(interp, "8.5.10", 0) == nullptr) {
        Tcl_Panic("Can't initialize TCL stubs");
    }
    return KezBindStubs(interp, "kez_tcl", version, exact,
                        "This implementation of the KEZ TCL module does not "
                        "support stubs",
                        &kezTclProcsPtr, &kezTclIntProcsPtr);
}
