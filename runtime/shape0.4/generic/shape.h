// shape.h --
//
// The shape package's functions over the X Shape calls.  KIND is a mask of
// SHAPE_BOUNDING and SHAPE_CLIP, plus SHAPE_TOPLEVEL to apply each call to
// the window's X parent first; OP is one of the X Shape operations.

#ifndef SHAPE_H
#define SHAPE_H

#include <tk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define SHAPE_BOUNDING 0x001
#define SHAPE_CLIP 0x002
#define SHAPE_TOPLEVEL 0x100

extern "C" {
DLLEXPORT int Shape_Init(Tcl_Interp *interp);
DLLEXPORT int Shape_ExtensionPresent(Tk_Window tkwin);
DLLEXPORT int Shape_QueryVersion(Tk_Window tkwin, int *majorPtr, int *minorPtr);
DLLEXPORT int Shape_GetBbox(Tcl_Interp *interp, Tk_Window tkwin, int getClip, int *validPtr,
                            int *x1Ptr, int *y1Ptr, int *x2Ptr, int *y2Ptr);
DLLEXPORT int Shape_GetShapeRectanglesObj(Tcl_Interp *interp, Tk_Window tkwin, int getClip);
DLLEXPORT int Shape_MoveShape(Tcl_Interp *interp, Tk_Window tkwin, int kind, int x, int y);
DLLEXPORT int Shape_CombineBitmap(Tcl_Interp *interp, Tk_Window tkwin, int kind, int op, int x,
                                  int y, Pixmap bitmap);
DLLEXPORT int Shape_CombineRegion(Tcl_Interp *interp, Tk_Window tkwin, int kind, int op, int x,
                                  int y, Region region);
DLLEXPORT int Shape_CombineWindow(Tcl_Interp *interp, Tk_Window tkwin, int kind, int op, int x,
                                  int y, Tk_Window srcwin);
DLLEXPORT int Shape_CombineRectangles(Tcl_Interp *interp, Tk_Window tkwin, int kind, int op,
                                      int count, XRectangle *rects);
DLLEXPORT int Shape_CombineRectanglesOrdered(Tcl_Interp *interp, Tk_Window tkwin, int kind,
                                             int op, int count, XRectangle *rects);
DLLEXPORT int Shape_Reset(Tcl_Interp *interp, Tk_Window tkwin, int kind);
DLLEXPORT XRectangle *ShapeRenderTextAsRectangles(Tk_Window tkwin, Tcl_Interp *interp,
                                                  Tcl_Obj *text, Tcl_Obj *font, int *countPtr);
}

#endif
