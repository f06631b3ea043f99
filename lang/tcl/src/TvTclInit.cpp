// TvTclInit.cpp --
//
// The package's initialisation: it provides "Talvenor" first and then
// registers the command families in order, stopping at the first that
// fails (the package then stays provided).

#include "TvTcl.h"

namespace {

Tcl_PackageInitProc *const kFamilies[] = {
    TvUnits_Init, TvEncoding_Init, TvUtils_Init, TvRlimit_Init, TvRusage_Init,
    TvSignal_Init, TvSlice_Init, TvSysinfo_Init, TvDaemon_Init, TvCurses_Init,
};

} // namespace

extern "C" int Talvenor_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "Talvenor", "1.9") != TCL_OK) {
        return TCL_ERROR;
    }
    for (Tcl_PackageInitProc *init : kFamilies) {
        if (init(interp) != 0) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}
