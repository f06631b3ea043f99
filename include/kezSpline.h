/*
 * kezSpline.h --
 *
 *	Interpolating curves: the natural cubic and the shape-preserving
 *	quadratic spline of a function y(x), the parametric cubic and the
 *	Catmull-Rom spline of a curve through points.  Spline objects keep a
 *	pointer to the caller's point array, which must outlive them.
 */

#ifndef KEZ_SPLINE_H
#define KEZ_SPLINE_H

#include <tcl.h>

#include "kezUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of spline objects. */
#define KEZ_SPLINE_NATURAL 2
#define KEZ_SPLINE_QUADRATIC 3
#define KEZ_SPLINE_PARAMETRIC 4
#define KEZ_SPLINE_CATROM 5

typedef struct {
    int type;                   /* One of the kinds above. */
    int numPoints;
    Kez_Point2d *points;        /* The caller's array. */
    double *data;               /* Per-point data of the kind: natural
                                 * {b, c, d} triples, quadratic slopes,
                                 * parametric {L, x'', y''} triples, or
                                 * n + 4 Catmull-Rom control points. */
} Kez_Spline;

/* The extents of a curve: same layout as the widgets' Kez_Region2d. */
typedef struct {
    double left, right, top, bottom;
} Kez_SplineExtents;

Kez_Spline *Kez_CreateSpline(Kez_Point2d *points, int n, int type);
Kez_Point2d Kez_EvaluateSpline(Kez_Spline *splinePtr, int i, double x);
void Kez_FreeSpline(Kez_Spline *splinePtr);

Kez_Spline *Kez_CreateCatromSpline(Kez_Point2d *points, int numPoints);
Kez_Point2d Kez_EvaluateCatromSpline(Kez_Spline *splinePtr, int i, double t);
void Kez_FreeCatromSpline(Kez_Spline *splinePtr);

Kez_Spline *Kez_CreateParametricCubicSpline(Kez_Point2d *points, int n,
                                            int width, int height);
/* The point at fraction PARAMETER (0 to 1) of segment i's chord length. */
Kez_Point2d Kez_EvaluateParametricCubicSpline(Kez_Spline *splinePtr, int i,
                                              double parameter);
void Kez_FreeParametricCubicSpline(Kez_Spline *splinePtr);

/* Fill the y of each interpolation point from its x; 1 or 0 on failure. */
int Kez_ComputeNaturalSpline(Kez_Point2d *points, int n,
                             Kez_Point2d *intpPts, int m);
int Kez_ComputeQuadraticSpline(Kez_Point2d *points, int n,
                               Kez_Point2d *intpPts, int m);
/*
 * Writes at most m points of the curve through the n points (closed: the
 * caller's array has room for point n, which receives point 0).  Returns
 * the number written, or 0.
 */
int Kez_ComputeNaturalParametricSpline(Kez_Point2d *points, int n,
                                       Kez_SplineExtents *extsPtr, int closed,
                                       Kez_Point2d *intpPts, int m);
/* Each point holds a segment index in x and a parameter in y on input. */
int Kez_ComputeCatromParametricSpline(Kez_Point2d *points, int numPoints,
                                      Kez_Point2d *intpPts, int m);

int Kez_SplineCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_SPLINE_H */
