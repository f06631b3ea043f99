// kezPictCanv.cpp --
//
// Snapshots of Tk canvases: every visible item is drawn by its own type
// into an off-screen pixmap, which is read back into a picture, so that
// obscured or unmapped canvases can be captured too.  Reads Tk's private
// canvas record, whose layout is that of the Tk the toolkit is built with.

#include <string.h>
#include <tk.h>

#include "kez.h"
#include "kezGrMisc.h"
#include "kezPictImage.h"
#include "kezWindow.h"

#include "tkInt.h"
#include "tkCanvas.h"

extern "C" Kez_Picture Kez_CanvasToPicture(Tcl_Interp *interp,
                                           Tk_Window tkwin, float gamma)
{
    if (strcmp(Tk_Class(tkwin), "Canvas") != 0) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "can't grab window of class \"",
                         Tk_Class(tkwin), "\"", (char *)NULL);
        return nullptr;
    }
    Tk_MakeWindowExist(tkwin);
    TkCanvas *canvasPtr = (TkCanvas *)Kez_GetWindowInstanceData(tkwin);
    if (canvasPtr == nullptr || canvasPtr->tkwin != tkwin) {
        Kez_Assert("canvasPtr->tkwin == tkwin", __FILE__, __LINE__);
    }
    int w = Tk_Width(tkwin), h = Tk_Height(tkwin);
    if (w < 2) {
        w = Tk_ReqWidth(tkwin);
    }
    if (h < 2) {
        h = Tk_ReqHeight(tkwin);
    }
    w -= 2 * canvasPtr->inset;
    h -= 2 * canvasPtr->inset;
    if (w < 1 || h < 1 || w > KEZ_PIC_MAX_SIZE || h > KEZ_PIC_MAX_SIZE) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "can't grab pixmap \"", Tk_PathName(tkwin),
                         "\"", (char *)NULL);
        return nullptr;
    }
    int oldX = canvasPtr->drawableXOrigin, oldY = canvasPtr->drawableYOrigin;
    canvasPtr->drawableXOrigin = canvasPtr->xOrigin + canvasPtr->inset;
    canvasPtr->drawableYOrigin = canvasPtr->yOrigin + canvasPtr->inset;
    Display *display = Tk_Display(tkwin);
    Pixmap pixmap = Kez_GetPixmapAbortOnError(display, Tk_WindowId(tkwin), w,
                                              h, Tk_Depth(tkwin), __LINE__,
                                              __FILE__);
    XFillRectangle(display, pixmap, canvasPtr->pixmapGC, 0, 0,
                   (unsigned)w, (unsigned)h);
    for (Tk_Item *itemPtr = canvasPtr->firstItemPtr; itemPtr != nullptr;
         itemPtr = itemPtr->nextPtr) {
        Tk_State state = itemPtr->state;
        if (state == TK_STATE_HIDDEN ||
            (state == TK_STATE_NULL &&
             canvasPtr->canvas_state == TK_STATE_HIDDEN)) {
            continue;
        }
        // Embedded windows draw themselves; their display procedure would
        // move them to the pixmap's coordinates.
        if (strcmp(itemPtr->typePtr->name, "window") == 0) {
            continue;
        }
        (*itemPtr->typePtr->displayProc)((Tk_Canvas)canvasPtr, itemPtr,
                                         display, pixmap,
                                         canvasPtr->drawableXOrigin,
                                         canvasPtr->drawableYOrigin, w, h);
    }
    canvasPtr->drawableXOrigin = oldX;
    canvasPtr->drawableYOrigin = oldY;
    Kez_Picture picture =
        Kez_DrawableToPicture(tkwin, pixmap, 0, 0, w, h, gamma);
    Tk_FreePixmap(display, pixmap);
    if (picture == nullptr) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "can't grab pixmap \"", Tk_PathName(tkwin),
                         "\"", (char *)NULL);
    }
    return picture;
}
