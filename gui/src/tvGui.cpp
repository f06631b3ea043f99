// tvGui.cpp --
//
// Initialisation of the framework GUI package: binds the library to the Tcl
// and Tk stubs and registers the package's commands and canvas item types
// in a fixed order.  Providing the package and setting TalvenorGUI::library
// is left to its package index.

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
