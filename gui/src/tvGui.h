// tvGui.h --
//
// The unit initialisations of the framework GUI package, called in order by
// Talvenorgui_Init, and the helpers its units share.

#ifndef TV_GUI_H
#define TV_GUI_H

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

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

// The converters' line reader: skips white space (blank lines too) from
// *PPTR and takes the line that follows into LINE, without its newline,
// moving *PPTR past it; false at END.  Inline: the converters are also
// built without the package's Tk units.
inline bool TvNextTextLine(const char **pPtr, const char *end, std::string &line)
{
    const char *p = *pPtr;
    while (p < end && isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (p >= end) {
        *pPtr = p;
        return false;
    }
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *lineEnd = nl != nullptr ? nl : end;
    line.assign(p, static_cast<size_t>(lineEnd - p));
    *pPtr = nl != nullptr ? nl + 1 : end;
    return true;
}

// Sets the converted text OUT as the result; one longer than a Tcl object
// holds fails with an empty result.
inline int TvSetTextResult(Tcl_Interp *interp, const std::string &out)
{
    if (out.size() > INT_MAX) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), static_cast<int>(out.size())));
    return TCL_OK;
}

// The words of "scan mark|dragto x y" (OBJC words in all): *MARKPTR is
// true for mark.  TCL_ERROR with a message when they are not that.
int TvReadScanWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool *markPtr,
                    int *xPtr, int *yPtr);

#endif
