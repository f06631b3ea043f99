/*
 * kezBg.h --
 *
 *	Backgrounds: named, shared fills for widget areas, a Tk 3-D border
 *	(bevels, GCs, the flat colour) with a paint brush painted relative to
 *	a reference window, so that a gradient or tile runs on across all the
 *	widgets that share it.  Widgets hold client handles.
 */

#ifndef KEZ_BG_H
#define KEZ_BG_H

#include <tcl.h>
#include <tk.h>
#include <X11/Xutil.h>

#include "kezPaintBrush.h"
#include "kezPicture.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the calls through which widgets obtain a background, query it and paint with it. Kez_Bg
   points to a structure that is not defined here, so code using this header works through the
   functions and not the fields. A handle comes back through the bgPtr argument of the two
   Kez_GetBg calls, is then passed to the query, clipping and drawing functions, and is finally
   given to Kez_Bg_Free. */
typedef struct Kez_BgStruct *Kez_Bg;
/* Receives only the client data registered with it, not the background, so that data must lead the
   callback to its widget. */
typedef void (Kez_BgChangedProc)(ClientData clientData);

#define KEZ_BG_REFERENCE_PENDING  0x1
#define KEZ_BG_REFERENCE_SELF     0x2
#define KEZ_BG_REFERENCE_TOPLEVEL 0x4
#define KEZ_BG_REFERENCE_WINDOW   0x8
/* Joins SELF, TOPLEVEL and WINDOW (0x2 | 0x4 | 0x8 = 0xe); PENDING and SOLID lie outside it and
   survive when the reference bits are masked off. */
#define KEZ_BG_REFERENCE_MASK     0xe
#define KEZ_BG_SOLID              0x20

int Kez_GetBg(Tcl_Interp *interp, Tk_Window tkwin, const char *name,
              Kez_Bg *bgPtr);
int Kez_GetBgFromObj(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                     Kez_Bg *bgPtr);
/* The handle is passed by value, so the caller's own variable still holds the old pointer
   afterwards. */
void Kez_Bg_Free(Kez_Bg bg);
void Kez_Bg_SetChangedProc(Kez_Bg bg, Kez_BgChangedProc *proc,
                           ClientData clientData);
const char *Kez_Bg_Name(Kez_Bg bg);
Tk_3DBorder Kez_Bg_Border(Kez_Bg bg);
XColor *Kez_Bg_BorderColor(Kez_Bg bg);
uint32_t Kez_Bg_GetColor(Kez_Bg bg);
Kez_PaintBrush Kez_Bg_PaintBrush(Kez_Bg bg);
void Kez_Bg_GetOrigin(Kez_Bg bg, int *xPtr, int *yPtr);
void Kez_Bg_SetOrigin(Tk_Window tkwin, Kez_Bg bg, int x, int y);
void Kez_Bg_SetFromBackground(Tk_Window tkwin, Kez_Bg bg);
GC Kez_Bg_BorderGC(Tk_Window tkwin, Kez_Bg bg, int which);
/* This pair takes a bare Tk border, for callers that have no Kez_Bg. */
void Kez_3DBorder_SetClipRegion(Tk_Window tkwin, Tk_3DBorder border,
                                Region region);
void Kez_3DBorder_UnsetClipRegion(Tk_Window tkwin, Tk_3DBorder border);
void Kez_Bg_SetClipRegion(Tk_Window tkwin, Kez_Bg bg, Region region);
void Kez_Bg_UnsetClipRegion(Tk_Window tkwin, Kez_Bg bg);
void Kez_Bg_FillRectangle(Tk_Window tkwin, Drawable drawable, Kez_Bg bg,
                          int x, int y, int width, int height,
                          int borderWidth, int relief);
void Kez_Bg_DrawRectangle(Tk_Window tkwin, Drawable drawable, Kez_Bg bg,
                          int x, int y, int width, int height,
                          int borderWidth, int relief);
/* XPoint coordinates are 16-bit, so larger values must be clipped before the array is filled. */
void Kez_Bg_FillPolygon(Tk_Window tkwin, Drawable drawable, Kez_Bg bg,
                        XPoint *points, int n, int borderWidth, int relief);
void Kez_Bg_DrawPolygon(Tk_Window tkwin, Drawable drawable, Kez_Bg bg,
                        XPoint *points, int n, int borderWidth, int relief);
/* Unlike the fill and draw calls above, the drawable comes last here. */
void Kez_Bg_DrawFocus(Tk_Window tkwin, Kez_Bg bg, int thickness,
                      Drawable drawable);
int Kez_BackgroundCmdInitProc(Tcl_Interp *interp);


#ifdef __cplusplus
}
#endif

#endif /* KEZ_BG_H */
