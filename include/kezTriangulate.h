/*
 * kezTriangulate.h --
 *
 *	Delaunay triangulation of a set of 2-D points by a sweep line.  The
 *	triangles come out in the order the sweep finds them; meshes refer to
 *	triangles by their position in that order, so the order is stable
 *	behaviour, not an accident.
 */

#ifndef KEZ_TRIANGULATE_H
#define KEZ_TRIANGULATE_H

#include <tcl.h>

#include "kezUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A triangle: three 0-based positions in a vertex array. */
typedef struct {
    int a, b, c;
} Kez_MeshTriangle;

/*
 * Triangulates the n points.  SORTED nonzero says the points are already in
 * sweep order (increasing y, then increasing x).  TRIANGLES must have room
 * for 2*n triangles; never more are written, whatever the points (also
 * coincident or non-finite ones).  Returns the number written: 0 for fewer
 * than three points or points on one line.  INTERP is not used.
 */
int Kez_Triangulate(Tcl_Interp *interp, int n, Kez_Point2d *points, int sorted,
                    Kez_MeshTriangle *triangles);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_TRIANGULATE_H */
