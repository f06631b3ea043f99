/*
 * kezGrMisc.h --
 *
 *	Geometry, clipping, scrolling and drawing helpers shared by the
 *	toolkit's widgets: points, segments and rectangles in double
 *	precision with point-in-polygon, segment and polygon clipping,
 *	projection and hit tests; the xview/yview scroll protocol; private
 *	GCs, dashes, arrows, 3D rectangles and pixmaps.
 */

#ifndef KEZ_GR_MISC_H
#define KEZ_GR_MISC_H

#include <tcl.h>
#include <tk.h>

#include "kezConfig.h"
#include "kezUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Kez_Point2d p, q;
} Kez_Segment2d;

/* An axis-aligned rectangle; the sides are inclusive. */
typedef struct {
    double left, right, top, bottom;
} Kez_Region2d;

/* How a view offset is clamped. */
#define KEZ_SCROLL_MODE_CANVAS  1
#define KEZ_SCROLL_MODE_LISTBOX 2
#define KEZ_SCROLL_MODE_HIERBOX 4

#define KEZ_ARROW_LEFT  0
#define KEZ_ARROW_UP    1
#define KEZ_ARROW_RIGHT 2
#define KEZ_ARROW_DOWN  3

/* Both coordinates of a position that was not given. */
#define KEZ_UNSET_POSITION (-32767)

/* Geometry. */
int Kez_GetXY(Tcl_Interp *interp, Tk_Window tkwin, const char *string,
              int *xPtr, int *yPtr);
/* A field of two shorts (x, y), written "@x,y". */
extern Kez_CustomOption kezPointOption;
/* Even-odd test over the N - 1 edges of POINTS (closed by the caller). */
int Kez_PointInPolygon(Kez_Point2d *samplePtr, Kez_Point2d *points, int n);
/* Closes the polygon in POINTS[N]: room for N + 1 points. */
int Kez_RegionInPolygon(Kez_Region2d *regionPtr, Kez_Point2d *points, int n,
                        int enclosed);
/* 0 when nothing is visible, else 1 | 2 (p moved) | 4 (q moved). */
int Kez_LineRectClip(Kez_Region2d *regionPtr, Kez_Point2d *p, Kez_Point2d *q);
/* Closes the polygon in POINTS[N]; CLIPPTS holds 3 N + 1 points.  Returns
 * the number of output points, the first repeated at the end. */
int Kez_PolyRectClip(Kez_Region2d *regionPtr, Kez_Point2d *points, int n,
                     Kez_Point2d *clipPts);
Kez_Point2d Kez_GetProjection(int x, int y, Kez_Point2d *p, Kez_Point2d *q);
Kez_Point2d Kez_GetProjection2(int x, int y, double x1, double y1, double x2,
                               double y2);
int Kez_PointInSegments(Kez_Point2d *samplePtr, Kez_Segment2d *segments,
                        int n, double halo);
void Kez_GetLineExtents(long n, Kez_Point2d *points,
                        Kez_Region2d *regionPtr);

/* Scrolling. */
int Kez_AdjustViewport(int offset, int worldSize, int windowSize,
                       int scrollUnits, int scrollMode);
int Kez_GetScrollInfoFromObj(Tcl_Interp *interp, int objc,
                             Tcl_Obj *const *objv, int *offsetPtr,
                             int worldSize, int windowSize, int scrollUnits,
                             int scrollMode);
void Kez_UpdateScrollbar(Tcl_Interp *interp, Tcl_Obj *scrollCmdObjPtr,
                         int first, int last, int width);

/* Drawing. */
GC Kez_GetPrivateGC(Tk_Window tkwin, unsigned long gcMask,
                    XGCValues *valuePtr);
GC Kez_GetPrivateGCFromDrawable(Display *display, Drawable drawable,
                                unsigned long gcMask, XGCValues *valuePtr);
void Kez_FreePrivateGC(Display *display, GC gc);
void Kez_SetDashes(Display *display, GC gc, Kez_Dashes *dashesPtr);
void Kez_ScreenDPI(Tk_Window tkwin, int *xPtr, int *yPtr);
void Kez_DrawSegments2d(Display *display, Drawable drawable, GC gc,
                        Kez_Segment2d *segments, int n);
void Kez_DrawArrow(Display *display, Drawable drawable, XColor *color, int x,
                   int y, int w, int h, int borderWidth, int orientation);
void Kez_DrawArrowOld(Display *display, Drawable drawable, XColor *color,
                      int x, int y, int w, int h, int borderWidth,
                      int orientation);
void Kez_Fill3DRectangle(Tk_Window tkwin, Drawable drawable,
                         Tk_3DBorder border, int x, int y, int width,
                         int height, int borderWidth, int relief);
void Kez_Draw3DRectangle(Tk_Window tkwin, Drawable drawable,
                         Tk_3DBorder border, int x, int y, int width,
                         int height, int borderWidth, int relief);
/* Sizes below 1 are the caller's fault: warns and aborts. */
Pixmap Kez_GetPixmapAbortOnError(Display *display, Drawable drawable, int w,
                                 int h, int depth, int lineNum,
                                 const char *fileName);
long Kez_MaxRequestSize(Display *display, size_t elemSize);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_GR_MISC_H */
