// tvGui.h --
//
// The unit initialisations of the framework GUI package, called in order by
// Talvenorgui_Init, and the helpers its units share.

#ifndef TV_GUI_H
#define TV_GUI_H

#include <tcl.h>

extern "C" {
int TvDiffview_Init(Tcl_Interp *interp);
int TvCanvPlacard_Init(Tcl_Interp *interp);
int TvListbox_Init(Tcl_Interp *interp);
int TvReadPoints_Init(Tcl_Interp *interp);
int TvSqueezer_Init(Tcl_Interp *interp);
int TvCanvHotspot_Init(Tcl_Interp *interp);
int TvDxToVtk_Init(Tcl_Interp *interp);
int TvPdbToVtk_Init(Tcl_Interp *interp);
int TvDicomToVtk_Init(Tcl_Interp *interp);
DLLEXPORT int Talvenorgui_Init(Tcl_Interp *interp);
}

// The package's number reader: strtod, white space allowed after the number.
int GetDouble(Tcl_Interp *interp, const char *text, double *valuePtr);

#endif
