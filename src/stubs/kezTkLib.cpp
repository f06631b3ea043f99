// kezTkLib.cpp --
//
// Stub binding to the toolkit's Tk half, linked into separately built
// extensions (built against Tcl's and Tk's stub libraries).  Tcl's stubs
// are the extension's to bind first.

#include "kezStubBind.h"

const Kez_Stubs *kezTkProcsPtr = nullptr;
const void *kezTkIntProcsPtr = nullptr;

extern "C" const char *Kez_InitTkStubs(Tcl_Interp *interp,
                                       const char *version, int exact)
{
    return KezBindStubs(interp, "kez_tk", version, exact,
                        "This implementation of the KEZ Tk module does not "
                        "support stubs",
                        &kezTkProcsPtr, &kezTkIntProcsPtr);
}
