/*
 * kezWindow.h --
 *
 *	Window and screen helpers shared by the toolkit's widgets: input-only
 *	windows, the window manager's wrapper of a top-level, top-level moves
 *	and stacking, reparenting, window regions, names and children, script
 *	values naming X windows, Tk child walks, root coordinates, instance
 *	data, the process-wide drawable-attribute registry, the screen size
 *	with the screen-change handler, and accessors of Tk image instances.
 */

#ifndef KEZ_WINDOW_H
#define KEZ_WINDOW_H

#include <tcl.h>
#include <tk.h>

#include "kezChain.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the drawable-attribute registry knows of a drawable. */
typedef struct {
    Drawable drawable;
    unsigned short height;
    unsigned short depth;
    int width;
    Colormap colormap;
    Visual *visual;
    int refCount;
} Kez_DrawableAttributes;

void Kez_MakeTransparentWindowExist(Tk_Window tkwin, Window parent,
                                    int isBusy);
Window Kez_GetParentWindow(Display *display, Window window);
/* The window manager's wrapper of a reparented top-level, else the
 * window's own id; makes the X window exist. */
Window Kez_GetWindowId(Tk_Window tkwin);
int Kez_GetWindowRegion(Display *display, Window window, int *xPtr,
                        int *yPtr, int *widthPtr, int *heightPtr);
int Kez_GetRootWindowSize(Display *display, Window window, int *widthPtr,
                          int *heightPtr);
void Kez_RaiseToplevelWindow(Tk_Window tkwin);
void Kez_LowerToplevelWindow(Tk_Window tkwin);
void Kez_MapToplevelWindow(Tk_Window tkwin);
void Kez_UnmapToplevelWindow(Tk_Window tkwin);
void Kez_MoveToplevelWindow(Tk_Window tkwin, int x, int y);
void Kez_ResizeToplevelWindow(Tk_Window tkwin, int width, int height);
void Kez_MoveResizeToplevelWindow(Tk_Window tkwin, int x, int y, int width,
                                  int height);
int Kez_ReparentWindow(Display *display, Window window, Window newParent,
                       int x, int y);
int Kez_RelinkWindow(Tk_Window tkwin, Tk_Window newParent, int x, int y);
/* A Tk path name, "root", or an integer X window id. */
int Kez_GetWindowFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                         Window *windowPtr);
/* The WM name in a static buffer shared by all calls (at most 200
 * characters), or NULL. */
const char *Kez_GetWindowName(Display *display, Window window);
/* A new chain of the X children, top-most first; NULL when none. */
Kez_Chain *Kez_GetChildrenFromWindow(Display *display, Window window);
Tk_Window Kez_FindChild(Tk_Window parent, const char *name);
Tk_Window Kez_FirstChild(Tk_Window parent);
Tk_Window Kez_NextChild(Tk_Window tkwin);
Tk_Window Kez_Toplevel(Tk_Window tkwin);
int Kez_RootX(Tk_Window tkwin);
int Kez_RootY(Tk_Window tkwin);
void Kez_RootCoordinates(Tk_Window tkwin, int x, int y, int *rootXPtr,
                         int *rootYPtr);
void Kez_SetWindowInstanceData(Tk_Window tkwin, ClientData instanceData);
ClientData Kez_GetWindowInstanceData(Tk_Window tkwin);
void Kez_DeleteWindowInstanceData(Tk_Window tkwin);

Kez_DrawableAttributes *Kez_GetDrawableAttributes(Display *display,
                                                  Drawable drawable);
void Kez_SetDrawableAttributes(Display *display, Drawable drawable,
                               int width, int height, int depth,
                               Colormap colormap, Visual *visual);
void Kez_SetDrawableAttributesFromWindow(Tk_Window tkwin, Drawable drawable);
void Kez_FreeDrawableAttributes(Display *display, Drawable drawable);

void Kez_InitXRandrConfig(Tcl_Interp *interp);
void Kez_SizeOfScreen(Tk_Window tkwin, int *widthPtr, int *heightPtr);

/* Tk image instances (what Tk_GetImage returns). */
int Kez_Image_IsDeleted(Tk_Image image);
Tk_ImageMaster Kez_Image_GetMaster(Tk_Image image);
ClientData Kez_Image_GetInstanceData(Tk_Image image);
/* The image type's own record of the image (what its create procedure
 * made), or NULL while the image is deleted or being made again.  Unlike
 * the instance data it is never stale: Tk hands out instance data of a
 * replaced image until its get procedure has run again. */
ClientData Kez_Image_GetModelData(Tk_Image image);
Tk_ImageType *Kez_Image_GetType(Tk_Image image);
const char *Kez_Image_Name(Tk_Image image);
const char *Kez_Image_NameOfType(Tk_Image image);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_WINDOW_H */
