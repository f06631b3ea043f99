// tvGui.cpp --
//
// Initialisation of the framework GUI package: binds the library to the Tcl
// and Tk stubs and registers the package's commands and canvas item types
// in a fixed order.  Providing the package and setting TalvenorGUI::library
// is left to its package index.

#include <algorithm>
#include <climits>
#include <cstdio>

#include <tk.h>

#include "tvGui.h"

namespace {

typedef int(UnitInit)(Tcl_Interp *);
// The order is visible: a failure stops the registration of the later units.
UnitInit *const unitInits[] = {
    TvDiffview_Init,  TvCanvPlacard_Init, TvListbox_Init,
    TvReadPoints_Init, TvSqueezer_Init,   TvCanvHotspot_Init,
    TvDxToVtk_Init,   TvPdbToVtk_Init,    TvDicomToVtk_Init,
};

}  // namespace

int Talvenorgui_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tk_InitStubs(interp, "8.4", 0) == nullptr) {
        return TCL_ERROR;
    }
    for (UnitInit *init : unitInits) {
        if (init(interp) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

void TvCallScrollCommand(Tcl_Interp *interp, Tcl_Obj *cmd, double first, double last,
                         const char *where)
{
    char buf[TCL_DOUBLE_SPACE * 2 + 4];
    snprintf(buf, sizeof(buf), " %g %g", first, last);
    Tcl_Obj *script = Tcl_DuplicateObj(cmd);
    Tcl_IncrRefCount(script);
    Tcl_AppendToObj(script, buf, -1);
    Tcl_Preserve(interp);
    if (Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_AddErrorInfo(interp, where);
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_Release(interp);
    Tcl_DecrRefCount(script);
}

int TvClampInt(long long value)
{
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(value, INT_MAX)));
}

long long TvFractionOf(double size, double fraction, double bias)
{
    double v = size * fraction + bias;
    if (!(v > -1e15) || !(v < 1e15)) {
        return v >= 1e15 ? 1000000000000000LL : v <= -1e15 ? -1000000000000000LL : 0;
    }
    return static_cast<long long>(v);
}

int TvReadScanWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool *markPtr,
                    int *xPtr, int *yPtr)
{
    static const char *const words[] = {"mark", "dragto", nullptr};
    if (objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "mark|dragto x y");
        return TCL_ERROR;
    }
    int which;
    if (Tcl_GetIntFromObj(interp, objv[3], xPtr) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], yPtr) != TCL_OK ||
        Tcl_GetIndexFromObj(interp, objv[2], words, "option", 0, &which) != TCL_OK) {
        return TCL_ERROR;
    }
    *markPtr = (which == 0);
    return TCL_OK;
}
