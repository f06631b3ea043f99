// kezScrollWords.h --
//
// The words of the xview and yview operations, read alike by every
// scrolling widget: "scroll number units|pages", "moveto fraction", or the
// older bare count of units; and those of the views' scan operation.  Each
// widget then keeps the offset inside its world in its own width of
// integer.

#ifndef KEZ_SCROLL_WORDS_H
#define KEZ_SCROLL_WORDS_H

#include <math.h>
#include <string.h>

#include <tcl.h>
#include <tk.h>

#include "kezConfig.h"

// Stores in *RESULTPTR the offset the words ask for, from OFFSET into a
// world of WORLD pixels seen through WINDOW pixels, a unit being UNITS
// pixels; not yet kept inside the world.  Nothing is stored on failure.  A
// wrong word count is told with the forms' usage as Tk's own scroll
// parsing tells it, without the command's words before OBJV, which this
// procedure can't see.
inline int KezReadScrollWords(Tcl_Interp *interp, int objc,
                              Tcl_Obj *const *objv, double offset,
                              double world, double window, int units,
                              double *resultPtr)
{
    if (objc < 1) {
        Tcl_WrongNumArgs(interp, 0, nullptr,
                         "moveto fraction|scroll number units|pages");
        return TCL_ERROR;
    }
    int length;
    const char *string = Tcl_GetStringFromObj(objv[0], &length);
    if (string[0] == 's' && strncmp(string, "scroll", length) == 0) {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 0, nullptr, "scroll number units|pages");
            return TCL_ERROR;
        }
        int count;
        if (Tcl_GetIntFromObj(interp, objv[1], &count) != TCL_OK) {
            return TCL_ERROR;
        }
        const char *what = Tcl_GetStringFromObj(objv[2], &length);
        if (what[0] == 'u' && strncmp(what, "units", length) == 0) {
            offset += static_cast<double>(count) * units;
        } else if (what[0] == 'p' && strncmp(what, "pages", length) == 0) {
            offset += trunc(static_cast<double>(count) * window * 0.9);
        } else {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "unknown \"scroll\" units \"%s\"", what));
            return TCL_ERROR;
        }
    } else if (string[0] == 'm' && strncmp(string, "moveto", length) == 0) {
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 0, nullptr, "moveto fraction");
            return TCL_ERROR;
        }
        double fract;
        if (Tcl_GetDoubleFromObj(interp, objv[1], &fract) != TCL_OK) {
            return TCL_ERROR;
        }
        // A fraction outside [0, 1] would overflow the offset.
        if (isnan(fract) || fract < 0.0) {
            fract = 0.0;
        } else if (fract > 1.0) {
            fract = 1.0;
        }
        offset = trunc(world * fract);
    } else {
        int count;
        if (Tcl_GetIntFromObj(interp, objv[0], &count) != TCL_OK) {
            return TCL_ERROR;
        }
        offset += static_cast<double>(count) * units;
    }
    *resultPtr = offset;
    return TCL_OK;
}

// Reads "scan mark|dragto x y" from OBJV[2] to OBJV[4]: *MARKPTR tells a
// mark from a drag, *XPTR and *YPTR receive the point (any pixels, as a
// drag may leave the window).  Nothing is stored on failure.
inline int KezReadScanWords(Tcl_Interp *interp, Tk_Window tkwin,
                            Tcl_Obj *const *objv, bool *markPtr, int *xPtr,
                            int *yPtr)
{
    const char *word = Tcl_GetString(objv[2]);
    size_t len = strlen(word);
    bool mark = len > 0 && strncmp(word, "mark", len) == 0;
    bool drag = len > 0 && strncmp(word, "dragto", len) == 0;
    if (!mark && !drag) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad scan operation \"%s\": should be either \"mark\" or "
            "\"dragto\"", word));
        return TCL_ERROR;
    }
    int x, y;
    if (Kez_GetPixelsFromObj(interp, tkwin, objv[3], KEZ_PIXELS_ANY, &x) !=
            TCL_OK ||
        Kez_GetPixelsFromObj(interp, tkwin, objv[4], KEZ_PIXELS_ANY, &y) !=
            TCL_OK) {
        return TCL_ERROR;
    }
    *markPtr = mark;
    *xPtr = x;
    *yPtr = y;
    return TCL_OK;
}

#endif // KEZ_SCROLL_WORDS_H
