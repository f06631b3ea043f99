/*
 * kezPictDraw.h --
 *
 *	Antialiased drawing on pictures: discs and rings, (rounded)
 *	rectangles, filled polygons, with drop shadows, painted with a paint
 *	brush.  The instance operation "draw" of picture images is built on
 *	these.
 */

#ifndef KEZ_PICT_DRAW_H
#define KEZ_PICT_DRAW_H

#include "kezPaintBrush.h"
#include "kezPicture.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A drop shadow: colour (its alpha is the opacity), offset and blur width
 * in pixels (0: none). */
typedef struct {
    Kez_Pixel color;
    int offset;
    int width;
} Kez_Shadow;

typedef struct {
    float x, y;
} Kez_Point2f;

void Kez_Shadow_Set(Kez_Shadow *shadowPtr, int width, int offset,
                    uint32_t color, int alpha);

/* Rectangle at X, Y; an outline of LINEWIDTH when 2 x LINEWIDTH is below
 * both sides, else filled; corners rounded by RADIUS.  Composited when
 * BLEND is 1, written as the brush gives it when 0.  Clipped. */
void Kez_PaintRectangle(Kez_Picture picture, int x, int y, int width,
                        int height, int radius, int lineWidth,
                        Kez_PaintBrush brush, int blend);

/* Filled polygon of N vertices (closed implicitly), composited, sampled at
 * pixel centres.  Clipped. */
void Kez_PaintPolygon(Kez_Picture picture, int n, Kez_Point2f *vertices,
                      Kez_PaintBrush brush);

/* The polygon at 4 x 4 samples per pixel, with an optional shadow whose
 * offset and width count in samples.  Only the polygon's clipped bounding
 * box is supersampled. */
void Kez_PaintPolygonAA(Kez_Picture picture, int n, Kez_Point2f *vertices,
                        Kez_PaintBrush brush, Kez_Shadow *shadowPtr);

/* Antialiased disc (LINEWIDTH 0) or ring centred at CX, CY. */
void Kez_PaintCircle(Kez_Picture picture, double cx, double cy, double r,
                     double lineWidth, Kez_PaintBrush brush, int blend);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PICT_DRAW_H */
