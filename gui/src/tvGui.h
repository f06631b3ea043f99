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

// Evaluates a scroll command with the fractions " %g %g" appended, at the
// global level; an error gets WHERE in its information and becomes a
// background error.
void TvCallScrollCommand(Tcl_Interp *interp, Tcl_Obj *cmd, double first, double last,
                         const char *where);

// Scripts give any number: views are computed in 64 bits and clamped.
// TvFractionOf is SIZE x FRACTION + BIAS truncated, within +-1e15 (NaN: 0).
int TvClampInt(long long value);

// Whether a window of this size is drawn without an off-screen pixmap.
inline bool TvDrawsDirectly(int width, int height)
{
    return static_cast<long long>(width) * height > (1LL << 24);
}
long long TvFractionOf(double size, double fraction, double bias);

// The words of "scan mark|dragto x y" (OBJC words in all): *MARKPTR is
// true for mark.  TCL_ERROR with a message when they are not that.
int TvReadScanWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool *markPtr,
                    int *xPtr, int *yPtr);

#endif
