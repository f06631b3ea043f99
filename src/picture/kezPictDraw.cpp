// kezPictDraw.cpp --
//
// Drawing on pictures: antialiased discs and rings, ellipses, lines,
// scanline polygons (plain and 4 x 4 supersampled), rounded rectangles and
// drop shadows, painted with paint brushes, and the "draw" operation of
// picture images that scripts reach them through.
//
// Every primitive clips to the picture; scratch pictures are sized from
// the clipped area and checked against the picture size limit, so no
// script value can ask for more than the picture engine allows.

#include "kez.h"
#include "kezPictCover.h"
#include "kezPictDraw.h"
#include "kezPaintBrush.h"
#include "kezPaintBrushInt.h"
#include "kezPictImage.h"
#include "kezPictInt.h"
#include "kezPicture.h"
#include "kezSwitch.h"
#include "kezOp.h"
#include "kezUtil.h"

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Rounded x * f / 255 for bytes without a division, matching KezCoverScale8 so that both ways of
// compositing give the same numbers. With x = 200 and f = 128, t is 25728, t >> 8 is 100 and the
// result is 25828 >> 8 = 100. A factor of 255 returns x itself and a factor of 0 returns 0.
inline unsigned int Scale8(unsigned int x, unsigned int f)
{
    unsigned int t = x * f + 128;
    return (t + (t >> 8)) >> 8;
}

// D becomes S over D; S is premultiplied.
inline void CompositeOver(Kez_Pixel *d, Kez_Pixel s)
{
    // In a premultiplied S no channel exceeds S.Alpha, and the scaled old channel is at most 255 -
    // S.Alpha, so the sums stay within a byte. A colour that was not premultiplied could pass 255
    // here and wrap to a dark value. An opaque S gives inv = 0 and simply replaces the pixel.
    unsigned int inv = 255 - s.Alpha;
    d->Red = (unsigned char)(s.Red + Scale8(d->Red, inv));
    d->Green = (unsigned char)(s.Green + Scale8(d->Green, inv));
    d->Blue = (unsigned char)(s.Blue + Scale8(d->Blue, inv));
    d->Alpha = (unsigned char)(s.Alpha + Scale8(d->Alpha, inv));
}

// Scales the colour channels and the alpha by the same weight, so a premultiplied colour stays
// premultiplied and can go straight to CompositeOver. An opaque colour with red 200 faded by 128
// becomes red 100, alpha 128.
inline Kez_Pixel Faded(Kez_Pixel c, unsigned int w)
{
    c.Red = (unsigned char)Scale8(c.Red, w);
    c.Green = (unsigned char)Scale8(c.Green, w);
    c.Blue = (unsigned char)Scale8(c.Blue, w);
    c.Alpha = (unsigned char)Scale8(c.Alpha, w);
    return c;
}

// The brush's colour as a premultiplied pixel: colour and tile brushes
// give premultiplied colours, the other kinds (and palettes) do not.
inline Kez_Pixel BrushColor(Kez_PaintBrush brush, int x, int y)
{
    Kez_Pixel c;
    c.u32 = Kez_GetAssociatedColorFromBrush(brush, x, y);
    int type = brush->brushClass->type;
    // An opaque colour is the same premultiplied or not, so the call is skipped for alpha 255.
    // Premultiplying a colour or tile brush's result here would darken it a second time.
    if (type != KEZ_BRUSH_COLOR && type != KEZ_BRUSH_TILE && c.Alpha != 255) {
        Kez_PremultiplyColor(&c);
    }
    return c;
}

// The brush's colour only depends on the pixel for kinds other than
// colours without jitter: those can be asked once per span.
inline bool IsUniform(Kez_PaintBrush brush)
{
    // When this is false the painters ask the brush again for the pixels they draw, or a row at a
    // time, since a jittered or position-dependent colour taken once would flatten the whole area
    // to one value.
    return brush->brushClass->type == KEZ_BRUSH_COLOR &&
           brush->jitterRange <= 0.0;
}

// ---------------------------------------------------------------------------
// Discs and rings
// ---------------------------------------------------------------------------

// Pixels of columns X0..X1 and rows Y0..Y1 (already clipped) covered by
// the disc rule; QUAD restricts to one side of the centre (0: none; else
// bit 1 left of cx, 2 right, 4 above cy, 8 below).
void PaintDiscArea(Kez_Picture picture, double cx, double cy, double r,
                   double ri, bool hasInner, int x0, int x1, int y0, int y1,
                   Kez_PaintBrush brush, bool blend)
{
    // An empty range is a normal outcome of clipping a shape that lies off the picture. It has to
    // leave before the vector below is sized from x1 - x0 + 1.
    if (x0 > x1 || y0 > y1) {
        return;
    }
    // The squared column distances are the same for all rows, so they are worked out once. Entry 0
    // belongs to column x0, not to column 0 of the picture.
    std::vector<double> dx2((size_t)(x1 - x0 + 1));
    for (int i = x0; i <= x1; i++) {
        double d = i - cx;
        dx2[(size_t)(i - x0)] = d * d;
    }
    double r2 = r * r, ri2 = hasInner ? ri * ri : -1.0;
    bool uniform = IsUniform(brush);
    Kez_Pixel color = uniform ? BrushColor(brush, x0, y0) : Kez_Pixel{};
    for (int j = y0; j <= y1; j++) {
        double dy = j - cy;
        double dy2 = dy * dy;
        Kez_Pixel *rowPtr = Kez_PictureRow(picture, j);
        for (int i = x0; i <= x1; i++) {
            double d2 = dx2[(size_t)(i - x0)] + dy2;
            // Comparing squares first spares the square root for pixels outside the disc or inside
            // the hole of a ring.
            if (d2 > r2 || (hasInner && d2 < ri2)) {
                continue;
            }
            double d = sqrt(d2);
            int w;
            // The coverage falls linearly over the last pixel before the radius: with r = 3 and d
            // = 2.4 the weight is 0.6 * 255 + 0.5, cut to 153. The outer edge is tested before the
            // inner one, so a pixel within one pixel of both takes its weight from the outer edge.
            if (r - d < 1.0) {
                w = (int)((r - d) * 255.0 + 0.5);
            } else if (hasInner && d - ri < 1.0) {
                // The same ramp at the hole, rising outwards: with ri = 3 a pixel at d = 3.25 gets
                // 0.25 * 255 + 0.5, cut to 64, and one at exactly 3 gets 0 and is left alone.
                w = (int)((d - ri) * 255.0 + 0.5);
            } else {
                w = 255;
            }
            if (w > 255) {
                w = 255;
            }
            if (w <= 0) {
                continue;
            }
            // The brush is asked only for pixels that have passed the coverage tests, as a call
            // for a gradient or jittered brush is made per pixel.
            Kez_Pixel c = uniform ? color : BrushColor(brush, i, j);
            if (blend) {
                CompositeOver(rowPtr + i, Faded(c, (unsigned)w));
            } else {
                c.Alpha = (unsigned char)Scale8(c.Alpha, (unsigned)w);
                rowPtr[i] = c;
            }
        }
    }
}

// N copies of C from P on (none when N <= 0), 16 bytes a store: a
// store a pixel leaves a whole-picture fill at a third of the speed
// of memory.
void FillPixels(Kez_Pixel *p, long n, Kez_Pixel c)
{
    long i = 0;
#ifdef __SSE2__
    // The pixel is stored as one 32-bit pattern, so the order of the channels does not matter. The
    // stores are the unaligned kind because a span can begin at any column of a row.
    const __m128i v = _mm_set1_epi32((int)c.u32);
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
    }
#endif
    // Takes the last zero to three pixels after the vector loop, or the whole span where there are
    // no 16-byte vectors.
    for (; i < n; i++) {
        p[i] = c;
    }
}

// Turns the real interval lo..hi into the inclusive pixel range *aPtr..*bPtr inside 0..limit - 1,
// with a column to spare on the right. For lo = 2.5, hi = 5.2 and limit 10 it gives 2..6. An
// interval off the picture comes out with *aPtr greater than *bPtr, which PaintDiscArea takes as
// empty.
void ClipSpan(double lo, double hi, int limit, int *aPtr, int *bPtr)
{
    double a = floor(lo), b = ceil(hi) + 1.0;
    if (a < 0.0) {
        a = 0.0;
    }
    if (b > limit) {
        b = limit;
    }
    *aPtr = (int)a;
    *bPtr = (int)b - 1;
}

// Scratch pictures must fit the engine's limit.
bool ScratchFits(double w, double h)
{
    // The sizes are compared as doubles, before the callers cast them to int, so a huge value is
    // refused instead of overflowing. A NaN fails the comparisons and is refused as well.
    return w >= 1.0 && h >= 1.0 && w <= KEZ_PIC_MAX_SIZE &&
           h <= KEZ_PIC_MAX_SIZE;
}

// The part of a scratch picture of SIDEW x SIDEH, to be placed with its
// corner at (DX, DY) of DEST, that can change DEST: the area over DEST
// widened by PAD pixels on every side (what a blur reaching PAD pixels
// pulls in), within the scratch picture.  Scratch coordinates; false when
// none of it lands or it would pass the engine's limit.
struct ScratchArea {
    // The offset x0, y0 has to be subtracted when drawing into the scratch picture and added back
    // when placing it on the destination, as CircleOp and RectangleOp do.
    int x0, y0, w, h;
};

bool LandingArea(Kez_Picture dest, double sideW, double sideH, double dx,
                 double dy, double pad, ScratchArea *areaPtr)
{
    double x0 = std::max(0.0, -dx - pad);
    double y0 = std::max(0.0, -dy - pad);
    double x1 = std::min(sideW, (double)dest->width - dx + pad);
    double y1 = std::min(sideH, (double)dest->height - dy + pad);
    // Rounding the near sides down and the far sides up keeps partly touched pixels in the area.
    x0 = floor(x0);
    y0 = floor(y0);
    x1 = ceil(x1);
    y1 = ceil(y1);
    if (!ScratchFits(x1 - x0, y1 - y0)) {
        return false;
    }
    areaPtr->x0 = (int)x0;
    areaPtr->y0 = (int)y0;
    areaPtr->w = (int)(x1 - x0);
    areaPtr->h = (int)(y1 - y0);
    return true;
}

// Composites SRC with its corner at (DX, DY) of DEST, clipped.
void CompositeClipped(Kez_Picture dest, Kez_Picture src, long dx, long dy)
{
    long sx = 0, sy = 0, w = src->width, h = src->height;
    // A negative corner moves the start inside the source and shortens the run by the same amount:
    // dx = -3 with a source 10 wide gives sx = 3, w = 7, dx = 0. This has to precede the far-side
    // clipping, which works from the corrected dx and w.
    if (dx < 0) {
        sx = -dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy = -dy;
        h += dy;
        dy = 0;
    }
    if (dx + w > dest->width) {
        w = dest->width - dx;
    }
    if (dy + h > dest->height) {
        h = dest->height - dy;
    }
    if (w <= 0 || h <= 0) {
        return;
    }
    for (long j = 0; j < h; j++) {
        Kez_Pixel *s = Kez_PicturePixel(src, sx, sy + j);
        Kez_Pixel *d = Kez_PicturePixel(dest, dx, dy + j);
        for (long i = 0; i < w; i++) {
            // A pixel whose four bytes are all zero would leave the destination unchanged, so it
            // is skipped. Large parts of a shadow picture are like that.
            if (s[i].Alpha != 0 || s[i].u32 != 0) {
                CompositeOver(d + i, s[i]);
            }
        }
    }
    dest->flags |= KEZ_PIC_DIRTY;
}

// Copies SRC at (DX, DY) of DEST, clipped.
void CopyClipped(Kez_Picture dest, Kez_Picture src, long dx, long dy)
{
    // Unlike CompositeClipped this replaces the destination pixels, transparent ones included, and
    // leaves dest->flags alone. CircleOp paints its disc right afterwards, and that call sets
    // KEZ_PIC_DIRTY.
    for (long j = 0; j < src->height; j++) {
        long y = dy + j;
        if (y < 0 || y >= dest->height) {
            continue;
        }
        for (long i = 0; i < src->width; i++) {
            long x = dx + i;
            if (x >= 0 && x < dest->width) {
                *Kez_PicturePixel(dest, x, y) = *Kez_PicturePixel(src, i, j);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Scanline polygons
// ---------------------------------------------------------------------------

struct Edge {
    // Coordinates are in sample units, after the origin and the scale have been applied.
    // Horizontal edges are dropped before an Edge is made, so y1 - y0 is never zero and the slope
    // can be computed.
    double x0, y0, x1, y1;     // y0 < y1
    double slope;               // dx / dy
};

// Calls SPAN(y, xa, xb) for every sample row y (sample height 1 / SAMPLES
// of a pixel, rows 0 .. numRows - 1 in samples) with the pairs of crossings
// at the row's centre, XS in sample units too.
template <typename SpanFn>
void ScanPolygon(int n, const Kez_Point2f *pts, double scale, double ox,
                 double oy, int numRows, SpanFn span)
{
    std::vector<Edge> edges;
    edges.reserve((size_t)n);
    for (int i = 0; i < n; i++) {
        const Kez_Point2f &p = pts[i];
        // The index wraps, so the last point joins the first and callers need not repeat the first
        // vertex. A single point makes an edge from itself to itself, which the py == qy test
        // drops.
        const Kez_Point2f &q = pts[(i + 1) % n];
        double px = (p.x - ox) * scale, py = (p.y - oy) * scale;
        double qx = (q.x - ox) * scale, qy = (q.y - oy) * scale;
        // A point with an infinite or NaN coordinate takes both edges that touch it out of the
        // polygon. Horizontal edges are left out because they cross no row centre in a single
        // point, and the neighbouring edges already bound the fill there.
        if (!(isfinite(px) && isfinite(py) && isfinite(qx) && isfinite(qy)) ||
            py == qy) {
            continue;
        }
        Edge e;
        if (py < qy) {
            e = {px, py, qx, qy, 0.0};
        } else {
            e = {qx, qy, px, py, 0.0};
        }
        e.slope = (e.x1 - e.x0) / (e.y1 - e.y0);
        edges.push_back(e);
    }
    // Sorting by the upper end lets the row loop admit edges with the one index next, without
    // looking through the whole list on each row.
    std::sort(edges.begin(), edges.end(),
              [](const Edge &a, const Edge &b) { return a.y0 < b.y0; });
    // The active edges stay in the order of their last crossings: edges
    // of most polygons cross each other seldom, so the next row's order
    // is nearly the same and an insertion sort puts it right in about one
    // pass.  Each crossing is still computed from the edge alone, so the
    // sorted crossings are the same numbers a full sort would give.
    struct Crossing {
        double x;
        size_t edge;
    };
    std::vector<Crossing> active;
    size_t next = 0;
    for (int row = 0; row < numRows; row++) {
        double yc = row + 0.5;
        // An edge counts for rows with y0 <= yc < y1. When one edge ends at y = 2.5 and the next
        // begins there, row 2 drops the first and admits the second, so the shared vertex gives
        // one crossing and not two. Counting it twice would break the pairing below.
        while (next < edges.size() && edges[next].y0 <= yc) {
            active.push_back({0.0, next++});
        }
        if (active.empty()) {
            // With no active edges left and none to come, the rest of the rows are empty. If edges
            // are still to come, this row merely lies above them or in a gap.
            if (next >= edges.size()) {
                break;
            }
            continue;
        }
        size_t k = 0;
        // Drops finished edges by moving the others down in place, which keeps their order from
        // the previous row. Newly admitted edges stand at the end with a placeholder x of 0, which
        // is overwritten here before the sort reads it.
        for (size_t a = 0; a < active.size(); a++) {
            const Edge &e = edges[active[a].edge];
            if (e.y1 <= yc) {
                continue;       // ended above this row
            }
            active[k].edge = active[a].edge;
            // The crossing is taken from the edge's upper end each time and not by adding the
            // slope row after row, so rounding errors do not build up. It also gives the right x
            // at once for an edge that began far above row 0.
            active[k++].x = e.x0 + (yc - e.y0) * e.slope;
        }
        active.resize(k);
        // Many edges crossing between two rows make the insertion sort
        // quadratic: past a budget of moves, sort the rest outright.
        size_t budget = 4 * k + 64;
        for (size_t i = 1; i < k; i++) {
            Crossing c = active[i];
            size_t j = i;
            while (j > 0 && active[j - 1].x > c.x) {
                active[j] = active[j - 1];
                j--;
            }
            active[j] = c;
            // With 10 crossings the budget starts at 104 moves for the row. An almost sorted row
            // uses few of them, while one that reverses many edges runs out and falls back to the
            // full sort, which leaves the same order of x.
            size_t moved = i - j;
            if (moved > budget) {
                std::sort(active.begin(), active.end(),
                          [](const Crossing &a, const Crossing &b) {
                              return a.x < b.x;
                          });
                break;
            }
            budget -= moved;
        }
        // Pairing the sorted crossings fills by the even-odd rule, so a region the outline
        // encloses twice is left open. An unpaired last crossing, possible when edges with
        // non-finite points were dropped, is ignored. Spans arrive with the rows in ascending
        // order, which PolygonCoverage depends on.
        for (size_t i = 0; i + 1 < k; i += 2) {
            span(row, active[i].x, active[i + 1].x);
        }
    }
}

// Points with a non-finite coordinate are ignored. If none is left, or n is 0, the box stays
// inverted with *x0 greater than *x1, and callers test for that before casting the values to int.
void BoundingBox(int n, const Kez_Point2f *pts, double *x0, double *y0,
                 double *x1, double *y1)
{
    *x0 = *y0 = DBL_MAX;
    *x1 = *y1 = -DBL_MAX;
    for (int i = 0; i < n; i++) {
        if (!isfinite(pts[i].x) || !isfinite(pts[i].y)) {
            continue;
        }
        *x0 = fmin(*x0, pts[i].x);
        *x1 = fmax(*x1, pts[i].x);
        *y0 = fmin(*y0, pts[i].y);
        *y1 = fmax(*y1, pts[i].y);
    }
}

// Coverage (0..255) of the polygon over the pixel area BX, BY, BW x BH of
// the picture, 16 samples per pixel; COV has BW x BH bytes.
void PolygonCoverage(int n, const Kez_Point2f *pts, int bx, int by, int bw,
                     int bh, std::vector<unsigned char> &cov)
{
    // Clears whatever an earlier call left, so the same vector can be used again, as
    // PaintPolygonShadow does. Pixel rows that no span reaches are never flushed and keep this 0.
    cov.assign((size_t)bw * (size_t)bh, 0);
    // A difference array: a span adds its count where it begins and takes it off one entry past
    // its end, and flush sums from left to right. The extra entry holds the subtraction for a span
    // that ends in the last column.
    std::vector<int> acc((size_t)bw + 1, 0);
    int lastRow = -1;
    // The differences of a pixel row lie in lo..hi; outside them the sums
    // are 0, which the coverage already holds.
    long lo = bw, hi = -1;
    auto flush = [&](int pixelRow) {
        // Clipped spans may have left this pixel row without any differences, and then the zeros
        // already in the coverage stand.
        if (hi < lo) {
            return;
        }
        int sum = 0;
        unsigned char *out = cov.data() + (size_t)pixelRow * (size_t)bw;
        long end = std::min(hi + 1, (long)bw);
        for (long i = lo; i < end; i++) {
            sum += acc[(size_t)i];
            // Turns the number of covered samples out of 16 into a byte with rounding: 16 gives
            // 4088 / 16 = 255, 8 gives 2048 / 16 = 128 and 1 gives 263 / 16 = 16.
            out[i] = (unsigned char)((sum * 255 + 8) / 16);
        }
        // Only the entries that were touched are cleared, so narrow shapes in a wide area stay
        // cheap. A missed entry would leak its count into the next pixel row.
        std::fill(acc.begin() + lo, acc.begin() + hi + 1, 0);
        lo = bw;
        hi = -1;
    };
    // Per sample row, count the covered sample columns of each pixel with
    // a difference array over pixels plus partial ends.
    ScanPolygon(n, pts, 4.0, bx, by, bh * 4, [&](int row, double xa,
                                                 double xb) {
        // Four sample rows make one pixel row. The differences of the four gather in the same
        // array and are written out when the first span of another pixel row arrives, so the spans
        // have to come in row order.
        int pixelRow = row >> 2;
        if (pixelRow != lastRow) {
            if (lastRow >= 0) {
                flush(lastRow);
            }
            lastRow = pixelRow;
        }
        // A sample column counts when its centre lies between the crossings. For xa = 2.3 and xb =
        // 9.8 the covered columns are 2..9.
        double s0 = ceil(xa - 0.5), s1 = floor(xb - 0.5);
        // The limits are applied while the values are still doubles, because a crossing far
        // outside the area might not fit the integer type. A span wholly to one side ends with s0
        // > s1 and is dropped.
        if (s0 < 0.0) {
            s0 = 0.0;
        }
        double limit = 4.0 * bw - 1.0;
        if (s1 > limit) {
            s1 = limit;
        }
        if (s0 > s1) {
            return;
        }
        long start = (long)s0, end = (long)s1;
        long p0 = start >> 2, p1 = end >> 2;
        lo = std::min(lo, p0);
        hi = std::max(hi, p1 + 1);
        // A span inside a single pixel has to be handled apart, since the code below would count
        // its first and last pixel separately and add that pixel twice.
        if (p0 == p1) {
            acc[(size_t)p0] += (int)(end - start + 1);
            acc[(size_t)p0 + 1] -= (int)(end - start + 1);
            return;
        }
        // Sample columns 2..9 touch pixels 0 to 2: first is 2, last is 2, and the whole pixel
        // between them gets 4. The running sums come out as 2, 4, 2 and then 0, eight samples in
        // all.
        int first = 4 - (int)(start & 3), last = (int)(end & 3) + 1;
        acc[(size_t)p0] += first;
        acc[(size_t)p0 + 1] -= first;
        if (p1 > p0 + 1) {
            acc[(size_t)p0 + 1] += 4;
            acc[(size_t)p1] -= 4;
        }
        acc[(size_t)p1] += last;
        acc[(size_t)p1 + 1] -= last;
    });
    // The last pixel row has no following span to set off its flush. If there was no span at all,
    // lastRow is still -1 and the coverage stays zero.
    if (lastRow >= 0) {
        flush(lastRow);
    }
}

// Does not clip: the area bx, by, bw x bh has to lie inside the picture already, as
// Kez_PaintPolygonAA ensures. The coverage has to be laid out with the same bw.
void PaintCoverage(Kez_Picture picture, int bx, int by, int bw, int bh,
                   const std::vector<unsigned char> &cov,
                   Kez_PaintBrush brush)
{
    bool uniform = IsUniform(brush);
    Kez_Pixel color = uniform ? BrushColor(brush, bx, by) : Kez_Pixel{};
    for (int j = 0; j < bh; j++) {
        const unsigned char *c = cov.data() + (size_t)j * (size_t)bw;
        Kez_Pixel *rowPtr = Kez_PicturePixel(picture, bx, by + j);
        // One colour for the whole area lets KezCoverRow take four pixels a step. Other brushes go
        // through the loop below, which asks for a colour only where the coverage is not 0.
        if (uniform) {
            KezCoverRow(rowPtr, c, bw, color);
            continue;
        }
        for (int i = 0; i < bw; i++) {
            if (c[i] == 0) {
                continue;
            }
            Kez_Pixel s = uniform ? color : BrushColor(brush, bx + i, by + j);
            if (c[i] != 255) {
                s = Faded(s, c[i]);
            }
            CompositeOver(rowPtr + i, s);
        }
    }
}

// A blurred copy of the polygon in the shadow colour, composited at the
// shadow's offset.  Offset and width count in pixels.  False, the picture
// as it was, when memory for the scratch pictures runs out.
bool PaintPolygonShadow(Kez_Picture picture, int n, const Kez_Point2f *pts,
                        const Kez_Shadow *shadowPtr, double offset,
                        int blur)
{
    double x0, y0, x1, y1;
    BoundingBox(n, pts, &x0, &y0, &x1, &y1);
    // No finite point means there is nothing to cast a shadow, which counts as success so that the
    // caller goes on.
    if (x0 > x1) {
        return true;
    }
    int pad = blur + 1;
    // The area is cut to the picture before anything is allocated, so a huge polygon costs no more
    // scratch memory than the picture's own size. The pad leaves room for the blur to spread.
    double sx0 = fmax(floor(x0 + offset) - pad, 0.0);
    double sy0 = fmax(floor(y0 + offset) - pad, 0.0);
    double sx1 = fmin(ceil(x1 + offset) + pad, picture->width);
    double sy1 = fmin(ceil(y1 + offset) + pad, picture->height);
    // An area that came out empty or negative after clipping means the shadow misses the picture.
    // That is not a failure, and the polygon may still be visible.
    if (!ScratchFits(sx1 - sx0, sy1 - sy0)) {
        return true;
    }
    int bx = (int)sx0, by = (int)sy0;
    int bw = (int)(sx1 - sx0), bh = (int)(sy1 - sy0);
    // The shifted points go into a copy because the original vertices are needed again below, for
    // the area under the polygon, and by the caller for the polygon itself.
    std::vector<Kez_Point2f> moved((size_t)n);
    for (int i = 0; i < n; i++) {
        moved[(size_t)i].x = (float)(pts[i].x + offset);
        moved[(size_t)i].y = (float)(pts[i].y + offset);
    }
    // The picture first: it is four times the coverage.
    KezPictMayFail mayFail;
    Kez_Picture tmp = Kez_CreatePicture(bw, bh);
    if (tmp == nullptr) {
        return false;
    }
    std::vector<unsigned char> cov;
    PolygonCoverage(n, moved.data(), bx, by, bw, bh, cov);
    Kez_Pixel color = shadowPtr->color;
    // Faded scales all four channels alike, so the colour has to be premultiplied before it is
    // spread by the coverage. The blur and CompositeClipped then work on premultiplied pixels.
    Kez_PremultiplyColor(&color);
    for (int j = 0; j < bh; j++) {
        Kez_Pixel *rowPtr = Kez_PictureRow(tmp, j);
        for (int i = 0; i < bw; i++) {
            rowPtr[i] = Faded(color, cov[(size_t)j * (size_t)bw + (size_t)i]);
        }
    }
    tmp->flags |= KEZ_PIC_PREMULT_COLORS;
    // The blur runs in place. If it fails the scratch picture is freed and the destination has not
    // been touched yet, which keeps the promise that a false result leaves the picture as it was.
    if (blur > 0) {
        Kez_BlurPicture(tmp, tmp, blur, 3);
        if (mayFail.Failed()) {
            Kez_FreePicture(tmp);
            return false;
        }
    }
    // Under the polygon itself the shadow is solid: the blur must not show
    // lighter through the polygon's own edge pixels.  Partly covered pixels
    // take the shadow colour in proportion to their coverage.
    PolygonCoverage(n, pts, bx, by, bw, bh, cov);
    for (int j = 0; j < bh; j++) {
        Kez_Pixel *rowPtr = Kez_PictureRow(tmp, j);
        const unsigned char *c = cov.data() + (size_t)j * (size_t)bw;
        for (int i = 0; i < bw; i++) {
            unsigned int w = c[i];
            if (w == 0) {
                continue;
            }
            Kez_Pixel *d = rowPtr + i;
            // Moves from the blurred value to the solid shadow colour by the polygon's coverage w.
            // With a shadow alpha of 160, a blurred alpha of 40 and w = 128 the parts are 80 and
            // 20, giving 100; w = 255 gives the full 160.
            d->Red = (unsigned char)(Scale8(color.Red, w) +
                                     Scale8(d->Red, 255 - w));
            d->Green = (unsigned char)(Scale8(color.Green, w) +
                                       Scale8(d->Green, 255 - w));
            d->Blue = (unsigned char)(Scale8(color.Blue, w) +
                                      Scale8(d->Blue, 255 - w));
            d->Alpha = (unsigned char)(Scale8(color.Alpha, w) +
                                       Scale8(d->Alpha, 255 - w));
        }
    }
    CompositeClipped(picture, tmp, bx, by);
    Kez_FreePicture(tmp);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Public primitives
// ---------------------------------------------------------------------------

extern "C" void Kez_Shadow_Set(Kez_Shadow *shadowPtr, int width, int offset,
                               uint32_t color, int alpha)
{
    // The order matters: storing u32 writes all four channels, so the alpha has to be set
    // afterwards to replace the one that came with the colour. Only the low byte of alpha is kept.
    shadowPtr->color.u32 = color;
    shadowPtr->color.Alpha = (unsigned char)alpha;
    shadowPtr->offset = offset;
    shadowPtr->width = width;
}

// A line width of 0 gives a filled disc and a positive one a ring that grows inwards from r.
// ClipSpan limits the work to the disc's bounding box within the picture, and PaintDiscArea sets
// the coverage of the pixels in it.
extern "C" void Kez_PaintCircle(Kez_Picture picture, double cx, double cy,
                                double r, double lineWidth,
                                Kez_PaintBrush brush, int blend)
{
    if (!(r >= 0.0) || !isfinite(cx) || !isfinite(cy) || !isfinite(r)) {
        return;
    }
    int x0, x1, y0, y1;
    ClipSpan(cx - r, cx + r, picture->width, &x0, &x1);
    ClipSpan(cy - r, cy + r, picture->height, &y0, &y1);
    bool hasInner = lineWidth > 0.0;
    PaintDiscArea(picture, cx, cy, r, r - lineWidth, hasInner, x0, x1, y0, y1,
                  brush, blend != 0);
    picture->flags |= KEZ_PIC_DIRTY;
}

// Fills without antialiasing, using ScanPolygon at one sample per pixel: a pixel is either painted
// in full or left alone. The polygon is closed from its last point to its first.
extern "C" void Kez_PaintPolygon(Kez_Picture picture, int n,
                                 Kez_Point2f *vertices, Kez_PaintBrush brush)
{
    if (n < 1 || picture->height < 1) {
        return;
    }
    bool uniform = IsUniform(brush);
    Kez_Pixel color = uniform ? BrushColor(brush, 0, 0) : Kez_Pixel{};
    int width = picture->width;
    ScanPolygon(n, vertices, 1.0, 0.0, 0.0, picture->height,
                [&](int y, double xa, double xb) {
                    // A pixel is inside when its centre lies between the crossings: 2.3 and 5.5
                    // give columns 2..5. The span is cut to the picture as doubles, before the
                    // casts, and the a <= b test in the loop keeps an empty one from painting.
                    double a = ceil(xa - 0.5), b = floor(xb - 0.5);
                    if (a < 0.0) {
                        a = 0.0;
                    }
                    if (b > width - 1) {
                        b = width - 1;
                    }
                    Kez_Pixel *rowPtr = Kez_PictureRow(picture, y);
                    for (int x = (int)a; x <= (int)b && a <= b; x++) {
                        CompositeOver(rowPtr + x,
                                      uniform ? color : BrushColor(brush, x, y));
                    }
                });
    picture->flags |= KEZ_PIC_DIRTY;
}

extern "C" void Kez_PaintPolygonAA(Kez_Picture picture, int n,
                                   Kez_Point2f *vertices, Kez_PaintBrush brush,
                                   Kez_Shadow *shadowPtr)
{
    if (n < 3) {
        return;
    }
    // The shadow goes first because the polygon is composited over it. Its values count in
    // quarters of a pixel here: offset 6 shifts it by 1.5 pixels and width 6 blurs by (6 + 2) / 4
    // = 2, with a blur of at least 1. If the shadow cannot be made, the polygon is left out too.
    if (shadowPtr != nullptr && shadowPtr->width > 0) {
        int blur = (shadowPtr->width + 2) / 4;
        if (!PaintPolygonShadow(picture, n, vertices, shadowPtr,
                                shadowPtr->offset / 4.0,
                                blur < 1 ? 1 : blur)) {
            return;
        }
    }
    double x0, y0, x1, y1;
    BoundingBox(n, vertices, &x0, &y0, &x1, &y1);
    if (x0 > x1) {
        return;
    }
    double bx0 = fmax(floor(x0), 0.0), by0 = fmax(floor(y0), 0.0);
    // The far sides get one pixel more than the rounded-up box, and the area is then cut to the
    // picture, which PaintCoverage relies on for its row pointers.
    double bx1 = fmin(ceil(x1) + 1.0, picture->width);
    double by1 = fmin(ceil(y1) + 1.0, picture->height);
    if (bx1 <= bx0 || by1 <= by0) {
        return;
    }
    int bx = (int)bx0, by = (int)by0, bw = (int)(bx1 - bx0),
        bh = (int)(by1 - by0);
    std::vector<unsigned char> cov;
    PolygonCoverage(n, vertices, bx, by, bw, bh, cov);
    PaintCoverage(picture, bx, by, bw, bh, cov, brush);
    picture->flags |= KEZ_PIC_DIRTY;
}

// Splits the rectangle into straight bands and four corner quarters that do not overlap, so that a
// translucent brush is laid on a pixel only once. An outline is made of four side bands and
// quarter rings, a filled shape of three bands and quarter discs.
extern "C" void Kez_PaintRectangle(Kez_Picture picture, int x, int y,
                                   int width, int height, int radius,
                                   int lineWidth, Kez_PaintBrush brush,
                                   int blend)
{
    if (width < 1 || height < 1) {
        return;
    }
    if (radius < 0) {
        radius = 0;
    }
    if (lineWidth < 0) {
        lineWidth = 0;
    }
    // A radius above half the shorter side would make the corners overlap: a 20 x 9 rectangle
    // asked for radius 10 gets 4. After this the widths and heights less 2 * r cannot be negative.
    radius = std::min(radius, std::min(width / 2, height / 2));
    long W = picture->width, H = picture->height;
    bool uniform = IsUniform(brush);
    Kez_Pixel color = uniform ? BrushColor(brush, x, y) : Kez_Pixel{};
    // A linear gradient along y without jitter has one colour per row.
    bool perRow = false;
    if (brush->brushClass->type == KEZ_BRUSH_LINEAR &&
        brush->jitterRange <= 0.0 && (brush->flags & KEZ_GRADIENT_VERTICAL) &&
        reinterpret_cast<KezLinearGradientBrush *>(brush)->calcProc ==
            nullptr) {
        perRow = true;
    }
    // Paints one block clipped to the picture, by the cheapest way the brush allows: a colour per
    // row, a row of colours at a time, or a single colour. Blocks of zero or negative size paint
    // nothing, so the calls below need no tests.
    auto band = [&](long bx, long by, long bw, long bh) {
        long x0 = std::max(bx, 0L), y0 = std::max(by, 0L);
        long x1 = std::min(bx + bw, W), y1 = std::min(by + bh, H);
        if (perRow) {
            for (long j = y0; j < y1; j++) {
                Kez_Pixel *rowPtr = Kez_PictureRow(picture, j);
                Kez_Pixel c = BrushColor(brush, (int)x0, (int)j);
                // Without blending, or with an opaque row colour, compositing would only store the
                // colour, so the faster fill is used.
                if (blend && c.Alpha != 255) {
                    for (long i = x0; i < x1; i++) {
                        CompositeOver(rowPtr + i, c);
                    }
                } else {
                    FillPixels(rowPtr + x0, x1 - x0, c);
                }
            }
            return;
        }
        if (x0 >= x1) {
            return;
        }
        if (!uniform) {
            // Whole rows of colours from the brush at once, premultiplied
            // as BrushColor does.
            bool premult = brush->brushClass->type != KEZ_BRUSH_COLOR &&
                           brush->brushClass->type != KEZ_BRUSH_TILE;
            // The buffer is needed only for blending, where the brush's colours must not overwrite
            // the pixels they are to be laid over. Without blending the brush writes into the
            // picture's row itself.
            std::vector<uint32_t> colors(blend ? (size_t)(x1 - x0) : 0);
            for (long j = y0; j < y1; j++) {
                Kez_Pixel *rowPtr = Kez_PictureRow(picture, j) + x0;
                if (!blend) {
                    // Straight into the row, premultiplied in place.
                    KezGetBrushColorRow(brush, (int)x0, (int)j,
                                        (int)(x1 - x0), &rowPtr->u32);
                    for (long i = 0; premult && i < x1 - x0; i++) {
                        if (rowPtr[i].Alpha != 255) {
                            Kez_PremultiplyColor(rowPtr + i);
                        }
                    }
                    continue;
                }
                KezGetBrushColorRow(brush, (int)x0, (int)j, (int)(x1 - x0),
                                    colors.data());
                for (long i = 0; i < x1 - x0; i++) {
                    Kez_Pixel c;
                    c.u32 = colors[(size_t)i];
                    if (premult && c.Alpha != 255) {
                        Kez_PremultiplyColor(&c);
                    }
                    if (blend) {
                        CompositeOver(rowPtr + i, c);
                    } else {
                        rowPtr[i] = c;
                    }
                }
            }
            return;
        }
        for (long j = y0; j < y1; j++) {
            Kez_Pixel *rowPtr = Kez_PictureRow(picture, j);
            if (!blend) {
                FillPixels(rowPtr + x0, x1 - x0, color);
                continue;
            }
            for (long i = x0; i < x1; i++) {
                CompositeOver(rowPtr + i, color);
            }
        }
    };
    long r = radius;
    // An outline is drawn only if it leaves a hole: a 10 x 10 rectangle with line width 4 keeps a
    // 2 x 2 opening, while width 5 closes it and the shape is filled. The products are taken as
    // long so that a large line width does not overflow an int.
    bool outline = lineWidth > 0 && 2L * lineWidth < width &&
                   2L * lineWidth < height;
    long lw = lineWidth;
    if (outline) {
        // The top and bottom bands leave out the r columns at either end, which belong to the
        // corners. The side bands start below whichever is larger, the radius or the line width,
        // so they meet the other pieces without sharing a pixel.
        band(x + r, y, width - 2 * r, lw);
        band(x + r, (long)y + height - lw, width - 2 * r, lw);
        long sideTop = std::max(r, lw), sideBottom = std::max(r, lw);
        band(x, y + sideTop, lw, height - sideTop - sideBottom);
        band((long)x + width - lw, y + sideTop, lw,
             height - sideTop - sideBottom);
        if (r > 0 && r < lw) {
            // Beside the corners the bands are wider than the radius: the
            // pieces between the quarter rings and the side bands.
            long bottom = (long)y + height - lw, right = (long)x + width - r;
            band(x, y + r, r, lw - r);
            band(right, y + r, r, lw - r);
            band(x, bottom, r, lw - r);
            band(right, bottom, r, lw - r);
        }
    } else {
        // The middle band runs the full width between the corner rows, while the top and bottom
        // ones skip the corner columns. With radius 0 the first and third are empty and the middle
        // one is the whole rectangle.
        band(x + r, y, width - 2 * r, r);
        band(x, y + r, width, height - 2 * r);
        band(x + r, (long)y + height - r, width - 2 * r, r);
    }
    if (r > 0) {
        struct {
            long cx, cy;
            int left, top;
        } corners[] = {
            {x + r, y + r, 1, 1},
            {(long)x + width - 1 - r, y + r, 0, 1},
            {x + r, (long)y + height - 1 - r, 1, 0},
            {(long)x + width - 1 - r, (long)y + height - 1 - r, 0, 0},
        };
        // One more than the radius, because PaintDiscArea fades over the last pixel before its
        // radius: a pixel at distance r from the corner's centre is still full and the colour
        // fades out towards r + 1.
        double rr = r + 1.0;
        bool ring = outline;
        // The inner radius for an outline. Where the line is wider than the corner radius this is
        // 0 or less, and the corner is then painted as a full quarter disc.
        double ri = rr - lw;
        for (const auto &c : corners) {
            // The centre's own row and column are left out since the bands cover them. With x =
            // 10, width 20 and r = 4, the left corner takes columns 10..13, the top band 14..25
            // and the right corner 26..29.
            long qx0 = c.left ? c.cx - r : c.cx + 1;
            long qx1 = c.left ? c.cx - 1 : c.cx + r;
            long qy0 = c.top ? c.cy - r : c.cy + 1;
            long qy1 = c.top ? c.cy - 1 : c.cy + r;
            qx0 = std::max(qx0, 0L);
            qy0 = std::max(qy0, 0L);
            qx1 = std::min(qx1, W - 1);
            qy1 = std::min(qy1, H - 1);
            // The corners are blended even when the caller asked for none, so that the partly
            // covered pixels along the arc mix with what is behind them.
            PaintDiscArea(picture, (double)c.cx, (double)c.cy, rr, ri,
                          ring && ri > 0.0, (int)qx0, (int)qx1, (int)qy0,
                          (int)qy1, brush, true);
        }
    }
    picture->flags |= KEZ_PIC_DIRTY;
}

// ---------------------------------------------------------------------------
// The draw operation
// ---------------------------------------------------------------------------

namespace {

// The values are allocated with Kez_Malloc and belong to the record. ObjToArray replaces them and
// FreeArray releases them; an empty list leaves the pointer null with a count of 0.
struct CoordArray {
    int64_t numValues;
    float *values;
};

// The new brush is fetched before the old one is released, so a bad value leaves the record
// holding a brush it can still free. Giving the switch twice releases the first brush.
int ObjToBrush(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    auto *brushPtr = reinterpret_cast<Kez_PaintBrush *>(record + offset);
    Kez_PaintBrush brush;
    if (Kez_GetPaintBrushFromObj(interp, objPtr, &brush) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*brushPtr != nullptr) {
        Kez_FreeBrush(*brushPtr);
    }
    *brushPtr = brush;
    return TCL_OK;
}

// Clearing the pointer after the release makes a second call on the same record harmless and lets
// ObjToBrush tell an empty slot from a held brush.
void FreeBrushSwitch(ClientData, char *record, int offset, int)
{
    auto *brushPtr = reinterpret_cast<Kez_PaintBrush *>(record + offset);
    if (*brushPtr != nullptr) {
        Kez_FreeBrush(*brushPtr);
        *brushPtr = nullptr;
    }
}

int ObjToColor(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    auto *pixelPtr = reinterpret_cast<Kez_Pixel *>(record + offset);
    // An empty string stands for no colour: all channels are 0, and compositing such a colour
    // changes nothing.
    if (Tcl_GetString(objPtr)[0] == '\0') {
        pixelPtr->u32 = 0;
        return TCL_OK;
    }
    return Kez_GetPixelFromObj(interp, objPtr, pixelPtr);
}

// On failure a message is left in the interpreter and *valuePtr keeps its old value. WHAT names
// the argument in that message.
int NonNegative(Tcl_Interp *interp, const char *what, Tcl_Obj *objPtr,
                int *valuePtr)
{
    int value;
    if (Tcl_GetIntFromObj(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (value < 0) {
        Tcl_AppendResult(interp, "bad ", what, " \"", Tcl_GetString(objPtr),
                         "\": can't be negative", (char *)nullptr);
        return TCL_ERROR;
    }
    *valuePtr = value;
    return TCL_OK;
}

// A shadow's offset and width count in pixels of a picture: larger ones
// are refused here, so that the sizes derived from them cannot overflow.
int ShadowValue(Tcl_Interp *interp, const char *what, Tcl_Obj *objPtr,
                int *valuePtr)
{
    if (NonNegative(interp, what, objPtr, valuePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*valuePtr > KEZ_PIC_MAX_SIZE) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad %s \"%s\": can't be more "
                                               "than %d", what,
                                               Tcl_GetString(objPtr),
                                               KEZ_PIC_MAX_SIZE));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int ObjToShadow(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    auto *shadowPtr = reinterpret_cast<Kez_Shadow *>(record + offset);
    // The value is built in a local copy and stored only when the whole list has parsed, so an
    // error leaves the record as it was. These defaults, black at alpha 160 with offset and width
    // 2, apply to the parts the list does not give, hence to an empty list in full.
    Kez_Shadow shadow;
    shadow.offset = 2;
    shadow.width = 2;
    shadow.color.u32 = 0xA0000000;
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // A single number sets both offset and width. Since the drawing operations test width > 0, a
    // value of 0 turns the shadow off.
    if (objc == 1) {
        int value;
        if (ShadowValue(interp, "shadow", objv[0], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        shadow.offset = shadow.width = value;
        *shadowPtr = shadow;
        return TCL_OK;
    }
    for (int i = 0; i < objc; i += 2) {
        const char *word = Tcl_GetString(objv[i]);
        size_t length = strlen(word);
        if (word[0] != '-') {
            Tcl_AppendResult(interp, "bad shadow option \"", word,
                             "\": should be -offset, -width, or -color",
                             (char *)nullptr);
            return TCL_ERROR;
        }
        // Options may be shortened to the dash and one letter, which is enough as the four differ
        // in their first letter. A bare dash would match all of them and is kept out by the length
        // test.
        bool isOffset = length > 1 && strncmp(word, "-offset", length) == 0;
        bool isWidth = length > 1 && strncmp(word, "-width", length) == 0;
        bool isColor = length > 1 && strncmp(word, "-color", length) == 0;
        bool isAlpha = length > 1 && strncmp(word, "-alpha", length) == 0;
        if (!isOffset && !isWidth && !isColor && !isAlpha) {
            Tcl_AppendResult(interp, "unknown shadow option \"", word,
                             "\": should be -offset, -width, or -color",
                             (char *)nullptr);
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_AppendResult(interp, "value for shadow option \"", word,
                             "\" missing", (char *)nullptr);
            return TCL_ERROR;
        }
        Tcl_Obj *valueObj = objv[i + 1];
        int value;
        if (isOffset || isWidth) {
            if (ShadowValue(interp, isOffset ? "shadow offset" : "shadow width",
                            valueObj, &value) != TCL_OK) {
                return TCL_ERROR;
            }
            (isOffset ? shadow.offset : shadow.width) = value;
        } else if (isColor) {
            // A colour replaces all four channels and -alpha only the alpha, so their order in the
            // list matters: an -alpha given before -color is overwritten.
            if (Kez_GetPixelFromObj(interp, valueObj, &shadow.color) !=
                TCL_OK) {
                return TCL_ERROR;
            }
        } else {
            if (Tcl_GetIntFromObj(interp, valueObj, &value) != TCL_OK) {
                return TCL_ERROR;
            }
            // Values out of range are clamped before the cast: 300 becomes 255 and -5 becomes 0,
            // where a plain cast to a byte would wrap.
            shadow.color.Alpha = (unsigned char)std::clamp(value, 0, 255);
        }
    }
    *shadowPtr = shadow;
    return TCL_OK;
}

// Converts the whole list into a new array before it releases the one in the record. A bad element
// frees only the new array, so the record still owns what it had.
int ObjToArray(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    auto *arrayPtr = reinterpret_cast<CoordArray *>(record + offset);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    float *values = nullptr;
    if (objc > 0) {
        values = static_cast<float *>(Kez_Malloc(sizeof(float) * (size_t)objc));
        if (values == nullptr) {
            char msg[100];
            Kez_FormatString(msg, sizeof(msg), "can't allocated coordinate "
                             "array of %d elements", objc);
            Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
            return TCL_ERROR;
        }
    }
    for (int i = 0; i < objc; i++) {
        double d;
        if (Tcl_GetDoubleFromObj(interp, objv[i], &d) != TCL_OK) {
            Kez_Free(values);
            return TCL_ERROR;
        }
        values[i] = (float)d;
    }
    if (arrayPtr->values != nullptr) {
        Kez_Free(arrayPtr->values);
    }
    arrayPtr->values = values;
    arrayPtr->numValues = objc;
    return TCL_OK;
}

void FreeArray(ClientData, char *record, int offset, int)
{
    auto *arrayPtr = reinterpret_cast<CoordArray *>(record + offset);
    if (arrayPtr->values != nullptr) {
        Kez_Free(arrayPtr->values);
        arrayPtr->values = nullptr;
    }
    arrayPtr->numValues = 0;
}

// Brushes and coordinate arrays hold memory and so have a release procedure, which
// Kez_FreeSwitches reaches through the spec table. Colours and shadows are plain values inside the
// record.
Kez_SwitchCustom brushSwitch = {ObjToBrush, nullptr, FreeBrushSwitch, nullptr};
Kez_SwitchCustom colorSwitch = {ObjToColor, nullptr, nullptr, nullptr};
Kez_SwitchCustom shadowSwitch = {ObjToShadow, nullptr, nullptr, nullptr};
Kez_SwitchCustom arraySwitch = {ObjToArray, nullptr, FreeArray, nullptr};

// One record serves all the operations, and each spec table fills the fields it names by their
// offsets. The brush and the three arrays own memory, so the record has to be released with the
// same table it was parsed with.
struct DrawSwitches {
    Kez_PaintBrush brush;
    Kez_Pixel fill, outline, color;
    int antialiased;
    int blend;
    double lineWidthF;
    int lineWidth;
    int radius;
    int width, height;
    Kez_Shadow shadow;
    CoordArray coords, x, y;
};

#define DS(f) ((int)offsetof(DrawSwitches, f))
#define SW_END {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr}

// The circle takes its line width as a real number in lineWidthF, so a ring can have a fractional
// width. The other shapes store an integer in lineWidth.
Kez_SwitchSpec circleSwitches[] = {
    {KEZ_SWITCH_BOOLEAN, "-antialiased", "bool", nullptr, DS(antialiased), 0,
     0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-blend", "bool", nullptr, DS(blend), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-color", "brush", nullptr, DS(brush), 0, 0,
     &brushSwitch},
    {KEZ_SWITCH_DOUBLE, "-linewidth", "number", nullptr, DS(lineWidthF), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-shadow", "shadow", nullptr, DS(shadow), 0, 0,
     &shadowSwitch},
    SW_END,
};

// Takes plain colours for -fill and -outline and no brush, which is why EllipseOp passes no
// default brush to ParseDrawSwitches.
Kez_SwitchSpec ellipseSwitches[] = {
    {KEZ_SWITCH_BOOLEAN, "-antialiased", "bool", nullptr, DS(antialiased), 0,
     0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-blend", "bool", nullptr, DS(blend), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-fill", "color", nullptr, DS(fill), 0, 0,
     &colorSwitch},
    {KEZ_SWITCH_INT_NNEG, "-linewidth", "int", nullptr, DS(lineWidth), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-outline", "color", nullptr, DS(outline), 0, 0,
     &colorSwitch},
    {KEZ_SWITCH_CUSTOM, "-shadow", "shadow", nullptr, DS(shadow), 0, 0,
     &shadowSwitch},
    SW_END,
};

Kez_SwitchSpec lineSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-color", "color", nullptr, DS(color), 0, 0,
     &colorSwitch},
    {KEZ_SWITCH_CUSTOM, "-coords", "{x0 y0 x1 y1 ...}", nullptr, DS(coords),
     0, 0, &arraySwitch},
    {KEZ_SWITCH_INT_POS, "-linewidth", "int", nullptr, DS(lineWidth), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-x", "{x0 x1 ...}", nullptr, DS(x), 0, 0,
     &arraySwitch},
    {KEZ_SWITCH_CUSTOM, "-y", "{y0 y1 ...}", nullptr, DS(y), 0, 0,
     &arraySwitch},
    SW_END,
};

Kez_SwitchSpec polygonSwitches[] = {
    {KEZ_SWITCH_BOOLEAN, "-antialiased", "bool", nullptr, DS(antialiased), 0,
     0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-color", "brush", nullptr, DS(brush), 0, 0,
     &brushSwitch},
    {KEZ_SWITCH_CUSTOM, "-coords", "{x0 y0 x1 y1 ...}", nullptr, DS(coords),
     0, 0, &arraySwitch},
    {KEZ_SWITCH_INT_POS, "-linewidth", "int", nullptr, DS(lineWidth), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-shadow", "shadow", nullptr, DS(shadow), 0, 0,
     &shadowSwitch},
    {KEZ_SWITCH_CUSTOM, "-x", "{x0 x1 ...}", nullptr, DS(x), 0, 0,
     &arraySwitch},
    {KEZ_SWITCH_CUSTOM, "-y", "{y0 y1 ...}", nullptr, DS(y), 0, 0,
     &arraySwitch},
    SW_END,
};

Kez_SwitchSpec rectangleSwitches[] = {
    {KEZ_SWITCH_BOOLEAN, "-antialiased", "bool", nullptr, DS(antialiased), 0,
     0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-color", "brush", nullptr, DS(brush), 0, 0,
     &brushSwitch},
    {KEZ_SWITCH_INT_NNEG, "-height", "int", nullptr, DS(height), 0, 0,
     nullptr},
    {KEZ_SWITCH_INT_NNEG, "-linewidth", "int", nullptr, DS(lineWidth), 0, 0,
     nullptr},
    {KEZ_SWITCH_INT_NNEG, "-radius", "int", nullptr, DS(radius), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-shadow", "shadow", nullptr, DS(shadow), 0, 0,
     &shadowSwitch},
    {KEZ_SWITCH_INT_NNEG, "-width", "int", nullptr, DS(width), 0, 0, nullptr},
    SW_END,
};

// Has to run before the switches are parsed: the custom parsers release a brush or array pointer
// that is not null, so those fields must start at zero. A zero shadow width also means no shadow
// unless -shadow is given.
void InitSwitches(DrawSwitches *sw)
{
    memset(sw, 0, sizeof(*sw));
    sw->blend = 1;
    sw->fill.u32 = 0xFFFFFFFF;
    sw->outline.u32 = 0xFF000000;
    sw->color.u32 = 0xFFFFFFFF;
    sw->width = sw->height = 10;
}

// On failure the switches have already been released here and the caller just returns. After
// success the caller has to release them on each of its own ways out.
int ParseDrawSwitches(Tcl_Interp *interp, Kez_SwitchSpec *specs, int objc,
                      Tcl_Obj *const *objv, DrawSwitches *sw,
                      const char *defaultBrush)
{
    if (Kez_ParseSwitches(interp, specs, objc, objv, sw, 0) < 0) {
        Kez_FreeSwitches(specs, sw, 0);
        return TCL_ERROR;
    }
    // The default brush is made only after parsing and only if the script gave none, so no brush
    // is created just to be replaced.
    if (defaultBrush != nullptr && sw->brush == nullptr &&
        Kez_GetPaintBrush(interp, defaultBrush, &sw->brush) != TCL_OK) {
        Kez_FreeSwitches(specs, sw, 0);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Brush regions are ints while x - r or 2 * r can pass that range, so the result sticks at the
// nearest end. With 64-bit longs a radius of 2000000000 gives a size of 4000000000, passed on as
// 2147483647.
int SatInt(long v)
{
    return (int)std::clamp(v, (long)INT32_MIN, (long)INT32_MAX);
}

int GetCoord(Tcl_Interp *interp, Tcl_Obj *objPtr, int *valuePtr)
{
    return Tcl_GetIntFromObj(interp, objPtr, valuePtr);
}

// The points of -x/-y or -coords; NULL with a message, or *NPTR 0.
// The points of a line or polygon, with room for one more (the polygon's
// closing vertex).  Their number is the script's: an array that cannot be
// had is an error, not the end of the process.
class PointArray {
  public:
    PointArray() = default;
    ~PointArray() { Kez_Free(points); }
    PointArray(const PointArray &) = delete;
    PointArray &operator=(const PointArray &) = delete;
    // Room is made for n + 1 points and push_back does not check it, so no more than that may be
    // added. It is meant to be called once per object, since the pointer is simply overwritten.
    bool Allocate(size_t n)
    {
        points = static_cast<Kez_Point2f *>(
            Kez_Malloc((n + 1) * sizeof(Kez_Point2f)));
        return points != nullptr;
    }
    void push_back(Kez_Point2f p) { points[count++] = p; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    Kez_Point2f *data() { return points; }
    Kez_Point2f &operator[](size_t i) { return points[i]; }
    Kez_Point2f &front() { return points[0]; }
    Kez_Point2f &back() { return points[count - 1]; }

  private:
    Kez_Point2f *points = nullptr;
    size_t count = 0;
};

// If either -x or -y has values, the pair is used and -coords is ignored. With no coordinates at
// all the array stays empty and the result is still TCL_OK, so callers have to cope with zero
// points.
int GetPoints(Tcl_Interp *interp, DrawSwitches *sw, PointArray &points)
{
    int64_t n = 0;
    if (sw->x.numValues > 0 || sw->y.numValues > 0) {
        if (sw->x.numValues != sw->y.numValues) {
            Tcl_AppendResult(interp, "-x and -y coordinate lists must have the ",
                             " same number of coordinates.", (char *)nullptr);
            return TCL_ERROR;
        }
        n = sw->x.numValues;
    } else if (sw->coords.numValues > 0) {
        // An odd count would leave an x without its y.
        if (sw->coords.numValues & 1) {
            Tcl_AppendResult(interp, "bad -coords list: ",
                             "must have an even number of values",
                             (char *)nullptr);
            return TCL_ERROR;
        }
        n = sw->coords.numValues / 2;
    }
    if (n == 0) {
        return TCL_OK;
    }
    if (!points.Allocate((size_t)n)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't allocate memory for "
                                               "%lld points",
                                               (long long)n + 1));
        return TCL_ERROR;
    }
    if (sw->x.numValues > 0) {
        for (int64_t i = 0; i < n; i++) {
            points.push_back({sw->x.values[i], sw->y.values[i]});
        }
    } else {
        for (int64_t i = 0; i < n; i++) {
            points.push_back(
                {sw->coords.values[2 * i], sw->coords.values[2 * i + 1]});
        }
    }
    return TCL_OK;
}

int CircleOp(Kez_Picture picture, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    // The centre and radius are the words objv[3] to objv[5], so their presence is checked here
    // before any is read.
    if (objc < 6) {
        Tcl_AppendResult(interp, "wrong # of coordinates for circle",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    int x, y, r;
    if (GetCoord(interp, objv[3], &x) != TCL_OK ||
        GetCoord(interp, objv[4], &y) != TCL_OK ||
        NonNegative(interp, "radius", objv[5], &r) != TCL_OK) {
        return TCL_ERROR;
    }
    DrawSwitches sw;
    InitSwitches(&sw);
    if (ParseDrawSwitches(interp, circleSwitches, objc - 6, objv + 6, &sw,
                          "white") != TCL_OK) {
        return TCL_ERROR;
    }
    // Written as a negated comparison so that a NaN is refused along with negative widths.
    if (!(sw.lineWidthF >= 0.0)) {
        Tcl_AppendResult(interp, "bad line width: can't be negative",
                         (char *)nullptr);
        Kez_FreeSwitches(circleSwitches, &sw, 0);
        return TCL_ERROR;
    }
    if (sw.shadow.width > 0) {
        // The shadow square, of side 2r + 1 + 2 (width + offset), is made
        // only where it lands in the picture (with the blur's reach).
        double side = floor(2.0 * r + 1 + 2.0 * ((double)sw.shadow.width +
                                                 sw.shadow.offset));
        // The margin follows the arguments of the blur call below, the shadow's width and 3.
        // Without blending the shadow is copied without a blur, so nothing from outside the
        // picture can reach in and no margin is needed.
        double pad = sw.blend ? 3.0 * sw.shadow.width + 1 : 0.0;
        ScratchArea a;
        if (LandingArea(picture, side, side, (double)x - r, (double)y - r, pad,
                        &a)) {
            KezPictMayFail mayFail;
            Kez_Picture tmp = Kez_CreatePicture(a.w, a.h);
            if (tmp == nullptr) {
                Kez_FreeSwitches(circleSwitches, &sw, 0);
                return mayFail.Error(interp);
            }
            Kez_BlankPicture(tmp, Kez_Pixel{});
            Kez_PaintBrush sb = Kez_NewColorBrush(sw.shadow.color.u32);
            // In the full shadow square the disc's centre is at offset + r, and the square's
            // corner goes to x - r, so the shadow's centre lands at x + offset. Subtracting a.x0
            // and a.y0 accounts for the part of the square that was not made.
            Kez_PaintCircle(tmp, sw.shadow.offset + r - a.x0,
                            sw.shadow.offset + r - a.y0, r, sw.lineWidthF, sb,
                            1);
            Kez_FreeBrush(sb);
            tmp->flags |= KEZ_PIC_PREMULT_COLORS;
            long left = (long)x - r + a.x0, top = (long)y - r + a.y0;
            if (sw.blend) {
                Kez_BlurPicture(tmp, tmp, sw.shadow.width, 3);
                if (mayFail.Failed()) {
                    Kez_FreePicture(tmp);
                    Kez_FreeSwitches(circleSwitches, &sw, 0);
                    return mayFail.Error(interp);
                }
                CompositeClipped(picture, tmp, left, top);
            } else {
                // With blending off the whole scratch rectangle replaces the picture there,
                // including its transparent pixels, before the circle is painted on it.
                CopyClipped(picture, tmp, left, top);
            }
            Kez_FreePicture(tmp);
        }
    }
    // The brush is given the disc's bounding square before it is asked for colours, so that
    // colours which depend on the position relate to this shape.
    Kez_SetBrushRegion(sw.brush, SatInt((long)x - r), SatInt((long)y - r),
                       SatInt(2L * r), SatInt(2L * r));
    Kez_PaintCircle(picture, x, y, r, sw.lineWidthF, sw.brush, sw.blend);
    picture->flags &= (uint16_t)~KEZ_PIC_PREMULT_COLORS;
    Kez_FreeSwitches(circleSwitches, &sw, 0);
    return TCL_OK;
}

// One quadrant of an ellipse of semi-axes A, B from the midpoint
// algorithm: the smallest and largest x reached on each of the B + 1 rows.
// The callers bound A and B by the picture size limit, so every term fits
// in 64 bits.
struct QuadRow {
    // The entry at index d describes the row d away from the centre row, as distances from the
    // centre column. An untouched row would keep lo at INT64_MAX and hi at -1.
    int64_t lo, hi;
};

// For a = 4 and b = 2 the walk visits (0,2), (1,2), (2,2), (3,1) and (4,0), so hi is 4, 3 and 2
// for rows 0, 1 and 2. As y falls by one at a time from b to 0, each row gets an entry.
void EllipseQuadrant(int64_t a, int64_t b, std::vector<QuadRow> &rows)
{
    rows.assign((size_t)b + 1, QuadRow{INT64_MAX, -1});
    auto record = [&](int64_t y, int64_t x) {
        QuadRow &r = rows[(size_t)y];
        r.lo = std::min(r.lo, x);
        r.hi = std::max(r.hi, x);
    };
    int64_t a2 = a * a, b2 = b * b;
    int64_t x = 0, y = b, px = 0, py = 2 * a2 * b;
    record(y, 0);
    int64_t p = (int64_t)((double)b2 - (double)(a2 * b) + (double)a2 / 4.0 +
                          1.0) - 1;
    // Where the curve is shallow, x advances on each step and the sign of p decides whether y
    // drops as well. px and py hold 2 b² x and 2 a² y, so comparing them finds the point where the
    // slope turns steep.
    while (py > px) {
        x++;
        px += 2 * b2;
        if (p < 0) {
            p += b2 + px;
        } else {
            y--;
            py -= 2 * a2;
            p += b2 + px - py;
        }
        record(y, x);
    }
    // From here y is the coordinate that advances, so the decision value is set up afresh for the
    // midpoint at x + 1/2, y - 1. Carrying over the old p would test the wrong point.
    double xh = (double)x + 0.5, ym = (double)(y - 1);
    p = (int64_t)(xh * xh * (double)b2 + ym * ym * (double)a2 -
                  (double)(a2 * b2) + 1.0) - 1;
    while (y > 0) {
        y--;
        py -= 2 * a2;
        if (p > 0) {
            p += a2 - py;
        } else {
            x++;
            px += 2 * b2;
            p += a2 - py + px;
        }
        record(y, x);
    }
}

// Composites the premultiplied COLOR over columns X0 .. X1 of row Y,
// clipped to the picture.
void CompositeSpan(Kez_Picture picture, int64_t y, int64_t x0, int64_t x1,
                   Kez_Pixel color)
{
    // The row is checked before its address is taken. Coordinates come in as 64-bit values, so a
    // centre far off the picture plus a large axis does not overflow on the way here.
    if (y < 0 || y >= picture->height) {
        return;
    }
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, (int64_t)picture->width - 1);
    Kez_Pixel *rowPtr = Kez_PictureRow(picture, (int)y);
    for (int64_t x = x0; x <= x1; x++) {
        CompositeOver(rowPtr + x, color);
    }
}

// A filled ellipse (LW 0) or a ring of line width LW (0 < LW < A, B) in
// the premultiplied COLOR, centred at CX, CY; rows and columns outside the
// picture are skipped.
void PaintEllipseSpans(Kez_Picture picture, int64_t cx, int64_t cy,
                       int64_t a, int64_t b, int64_t lw, Kez_Pixel color)
{
    std::vector<QuadRow> outer, inner;
    EllipseQuadrant(a, b, outer);
    if (lw <= 0) {
        // The centre row is painted once and the others in mirrored pairs, so a translucent colour
        // is not laid twice on any row. It takes its width from A directly, so with B = 0 the
        // result is still a line of 2A + 1 pixels.
        CompositeSpan(picture, cy, cx - a, cx + a, color);
        for (int64_t d = 1; d <= b; d++) {
            int64_t r = outer[(size_t)d].hi;
            CompositeSpan(picture, cy + d, cx - r, cx + r, color);
            CompositeSpan(picture, cy - d, cx - r, cx + r, color);
        }
        return;
    }
    // The inner outline itself belongs to the ring, hence the + 1: with a = 10 and lw = 3 the
    // inner axis is 8, and the centre row paints cx + 8 to cx + 10, three pixels.
    int64_t ib = b - lw + 1;
    EllipseQuadrant(a - lw + 1, ib, inner);
    for (int64_t d = 0; d <= b; d++) {
        int64_t r = outer[(size_t)d].hi;
        int n = d == 0 ? 1 : 2;
        for (int k = 0; k < n; k++) {
            int64_t y = k == 0 ? cy + d : cy - d;
            // Rows that cross the hole get a piece on either side. From the hole's last row
            // outwards the ring is solid from edge to edge.
            if (d < ib) {
                int64_t ri = inner[(size_t)d].hi;
                CompositeSpan(picture, y, cx + ri, cx + r, color);
                CompositeSpan(picture, y, cx - r, cx - ri, color);
            } else {
                CompositeSpan(picture, y, cx - r, cx + r, color);
            }
        }
    }
}

// The ellipse op's drawing: plain spans, or 3 x 3 supersampled into a
// scratch picture covering only the part of the ellipse's area inside the
// picture, box-filtered down and composited in the fill colour.
int PaintEllipse(Tcl_Interp *interp, Kez_Picture picture, int cx, int cy,
                 int a, int b, int lw, Kez_Pixel color, bool antialiased)
{
    // The sizes are checked before any table is made, as EllipseQuadrant allocates a row for each
    // step of B even if the ellipse lies outside the picture. The later check covers the scratch
    // picture, which is cut to the visible part.
    Kez_PremultiplyColor(&color);
    // The quadrant tables have a row per (sample) row of the ellipse.
    double sides[2] = {(antialiased ? 6.0 : 2.0) * a + 9.0,
                       (antialiased ? 6.0 : 2.0) * b + 9.0};
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, sides,
                             nullptr, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!antialiased) {
        PaintEllipseSpans(picture, cx, cy, a, b, lw, color);
        picture->flags |= KEZ_PIC_DIRTY;
        return TCL_OK;
    }
    // Area of the picture the ellipse can touch.
    int64_t ax = (int64_t)cx - a - 1, ay = (int64_t)cy - b - 1;
    int64_t x0 = std::max<int64_t>(ax, 0), y0 = std::max<int64_t>(ay, 0);
    int64_t x1 = std::min<int64_t>(ax + 2 * (int64_t)a + 3, picture->width);
    int64_t y1 = std::min<int64_t>(ay + 2 * (int64_t)b + 3, picture->height);
    if (x0 >= x1 || y0 >= y1) {
        return TCL_OK;
    }
    // The box filter weighs samples 3i - 1 .. 3i + 1 for pixel i: one more
    // pixel on the left and top (where the area has it) gives the first
    // pixels inside the picture the same samples as the whole area would.
    int64_t sx0 = std::max<int64_t>(ax, x0 - 1);
    int64_t sy0 = std::max<int64_t>(ay, y0 - 1);
    double size[2] = {3.0 * (double)(x1 - sx0), 3.0 * (double)(y1 - sy0)};
    int sw, sh;
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, size, &sw,
                             &sh) != TCL_OK) {
        return TCL_ERROR;
    }
    KezPictMayFail mayFail;
    Kez_Picture big = Kez_CreatePicture(sw, sh);
    if (big == nullptr) {
        return TCL_ERROR;
    }
    Kez_BlankPicture(big, Kez_Pixel{});
    Kez_Pixel black;
    black.u32 = 0xFF000000;
    // The line width grows with the sampling, and 0 asks PaintEllipseSpans for a filled shape,
    // which is also what a width that reaches either semi-axis becomes.
    int64_t slw = (3 * (int64_t)lw < 3 * (int64_t)a &&
                   3 * (int64_t)lw < 3 * (int64_t)b) ? 3 * (int64_t)lw : 0;
    // The centre falls on pixel a + 1 of the ellipse's area, so on sample 3a + 3, less the samples
    // cut off at the left. With cx = 2 and a = 5, ax is -4 and sx0 is -1, so the centre is sample
    // 18 - 9 = 9: pixel 3 of the scratch, column 2 of the picture.
    PaintEllipseSpans(big, 3 * (int64_t)a + 3 - 3 * (sx0 - ax),
                      3 * (int64_t)b + 3 - 3 * (sy0 - ay), 3 * (int64_t)a,
                      3 * (int64_t)b, slw, black);
    big->flags |= KEZ_PIC_PREMULT_COLORS;
    Kez_Picture small = Kez_CreatePicture((int)(x1 - sx0), (int)(y1 - sy0));
    if (small != nullptr) {
        Kez_ResamplePicture(small, big, kezBoxFilter, kezBoxFilter);
    }
    Kez_FreePicture(big);
    // One test after the large picture is freed covers both making the small one and resampling
    // into it. The code below uses small without another null test, so it relies on this one.
    if (mayFail.Failed()) {
        if (small != nullptr) {
            Kez_FreePicture(small);
        }
        return TCL_ERROR;
    }
    // The box filter leaves the coverage in the alpha bytes: the fill
    // colour faded by it is composited.
    int ox = (int)(x0 - sx0), oy = (int)(y0 - sy0);
    // Starts past the extra row and column that were there only to feed the filter. They lie
    // outside the picture, so the source index runs ahead of the destination by ox and oy.
    for (int j = oy; j < small->height; j++) {
        Kez_Pixel *s = Kez_PictureRow(small, j);
        Kez_Pixel *d = Kez_PicturePixel(picture, (int)x0, (int)(y0 + j - oy));
        for (int i = ox; i < small->width; i++) {
            if (s[i].Alpha != 0) {
                CompositeOver(d + i - ox, Faded(color, s[i].Alpha));
            }
        }
    }
    Kez_FreePicture(small);
    picture->flags |= KEZ_PIC_DIRTY;
    return TCL_OK;
}

int EllipseOp(Kez_Picture picture, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    if (objc < 7) {
        Tcl_AppendResult(interp, "wrong # of coordinates for circle",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    int x, y, a, b;
    if (GetCoord(interp, objv[3], &x) != TCL_OK ||
        GetCoord(interp, objv[4], &y) != TCL_OK ||
        NonNegative(interp, "semi-axis", objv[5], &a) != TCL_OK ||
        NonNegative(interp, "semi-axis", objv[6], &b) != TCL_OK) {
        return TCL_ERROR;
    }
    DrawSwitches sw;
    InitSwitches(&sw);
    if (ParseDrawSwitches(interp, ellipseSwitches, objc - 7, objv + 7, &sw,
                          nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    int lw = sw.lineWidth;
    // A line as wide as either semi-axis leaves no hole, so the ellipse is filled.
    // PaintEllipseSpans requires a line width below both axes.
    if (lw >= a || lw >= b) {
        lw = 0;
    }
    int result = PaintEllipse(interp, picture, x, y, a, b, lw, sw.fill,
                              sw.antialiased != 0);
    picture->flags &= (uint16_t)~KEZ_PIC_PREMULT_COLORS;
    Kez_FreeSwitches(ellipseSwitches, &sw, 0);
    return result;
}

// The bounds are tested here pixel by pixel, so PaintSegment may hand over the neighbour of an
// edge pixel without checking it first.
inline void PutComposite(Kez_Picture picture, long x, long y, Kez_Pixel c)
{
    if (x >= 0 && y >= 0 && x < picture->width && y < picture->height) {
        CompositeOver(Kez_PicturePixel(picture, x, y), c);
    }
}

inline void PutWrite(Kez_Picture picture, long x, long y, Kez_Pixel c)
{
    if (x >= 0 && y >= 0 && x < picture->width && y < picture->height) {
        *Kez_PicturePixel(picture, x, y) = c;
    }
}

// Drops the fraction after a shift by one: 2.7 gives 2, while -0.5 gives -1 and not 0, so a point
// just outside the left or top edge stays outside.
long RoundCoord(double v)
{
    v += 1.0;
    // Phrased so that a NaN is caught too and ends far off the picture. Holding the result within
    // a thousand million either way keeps the sums and differences in PaintSegment in range.
    if (!(v > -1e9)) {
        return -1000000000L;
    }
    if (v > 1e9) {
        return 1000000000L;
    }
    return (long)v - 1;
}

// One segment in the (premultiplied) colour C with split coverage.
void PaintSegment(Kez_Picture picture, double fx0, double fy0, double fx1,
                  double fy1, Kez_Pixel c)
{
    long x0 = RoundCoord(fx0), y0 = RoundCoord(fy0);
    long x1 = RoundCoord(fx1), y1 = RoundCoord(fy1);
    // The ends are swapped so that y never decreases along the walk. Only x then needs a
    // direction, which s holds.
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // Nothing of a segment wholly outside the picture is visible.
    long W = picture->width, H = picture->height;
    if ((x0 < 0 && x1 < 0) || (x0 >= W && x1 >= W) || y1 < 0 || y0 >= H) {
        return;
    }
    // Both end pixels get the full colour here, and the walks below cover only the steps between
    // them.
    PutComposite(picture, x0, y0, c);
    PutComposite(picture, x1, y1, c);
    long dx = labs(x1 - x0), dy = y1 - y0;
    long s = (x1 >= x0) ? 1 : -1;
    // Step k (1 .. n - 1) of the walk reaches the pixel at position P + k * D
    // of an axis: only the steps that keep it inside 0 .. LIMIT - 1 are
    // walked, so a segment far longer than the picture costs no more than
    // the picture's side.
    long kLo = 1, kHi = std::max(dx, dy) - 1;
    // Each call narrows the range of steps for one axis. From p = -50 going up with limit 100,
    // steps 50 to 149 stay inside; from p = 120 going down, 21 to 120 do. If nothing is left, kLo
    // exceeds kHi and the loop does not run.
    auto clip = [&](long p, long d, long limit) {
        if (d > 0) {
            kLo = std::max(kLo, -p);
            kHi = std::min(kHi, limit - 1 - p);
        } else if (d < 0) {
            kLo = std::max(kLo, p - (limit - 1));
            kHi = std::min(kHi, p);
        }
    };
    // Horizontal, vertical and exactly diagonal segments pass through pixel positions without a
    // remainder, so no colour is split between neighbours. Taking them here also keeps a zero dx
    // or dy out of the divisions below.
    if (dx == 0 || dy == 0 || dx == dy) {
        long sx = (dx == 0) ? 0 : s, sy = (dy == 0) ? 0 : 1;
        clip(x0, sx, W);
        clip(y0, sy, H);
        for (long k = kLo; k <= kHi; k++) {
            PutWrite(picture, x0 + k * sx, y0 + k * sy, c);
        }
        return;
    }
    // The accumulator after k steps is k * adj modulo 65536, and the minor
    // coordinate has advanced once for every wrap: floor(k * adj / 65536).
    if (dx < dy) {
        // The slope as a 16-bit fraction: dx = 3 and dy = 4 give 49152. At k = 2, t is 98304, so x
        // has moved by 1 and w is 128: that pixel gets weight 127 and the next one 128, always 255
        // together.
        int64_t adj = (int64_t)(((uint64_t)dx << 16) / (uint64_t)dy);
        // Only the long axis is clipped in advance. The other one is left to the bounds test in
        // PutComposite.
        clip(y0, 1, H);
        for (long k = kLo; k <= kHi; k++) {
            int64_t t = (int64_t)k * adj;
            long x = x0 + s * (long)(t >> 16);
            unsigned int w = (unsigned int)((t & 0xFFFF) >> 8);
            PutComposite(picture, x, y0 + k, Faded(c, 255 - w));
            PutComposite(picture, x + s, y0 + k, Faded(c, w));
        }
    } else {
        int64_t adj = (int64_t)(((uint64_t)dy << 16) / (uint64_t)dx);
        // Here the walk goes along x in direction s, while y grows because of the swap above, so
        // the second pixel of each pair is the one at y + 1.
        clip(x0, s, W);
        for (long k = kLo; k <= kHi; k++) {
            int64_t t = (int64_t)k * adj;
            long y = y0 + (long)(t >> 16);
            unsigned int w = (unsigned int)((t & 0xFFFF) >> 8);
            long xx = x0 + k * s;
            PutComposite(picture, xx, y, Faded(c, 255 - w));
            PutComposite(picture, xx, y + 1, Faded(c, w));
        }
    }
}

int LineOp(Kez_Picture picture, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    DrawSwitches sw;
    InitSwitches(&sw);
    if (ParseDrawSwitches(interp, lineSwitches, objc - 3, objv + 3, &sw,
                          nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    PointArray points;
    if (GetPoints(interp, &sw, points) != TCL_OK) {
        Kez_FreeSwitches(lineSwitches, &sw, 0);
        return TCL_ERROR;
    }
    Kez_Pixel c = sw.color;
    Kez_PremultiplyColor(&c);
    // Consecutive points are joined and the line is not closed. The i + 1 form makes zero points
    // or a single one draw nothing, where size() - 1 would wrap on an empty array.
    for (size_t i = 0; i + 1 < points.size(); i++) {
        PaintSegment(picture, points[i].x, points[i].y, points[i + 1].x,
                     points[i + 1].y, c);
    }
    picture->flags |= KEZ_PIC_DIRTY;
    Kez_FreeSwitches(lineSwitches, &sw, 0);
    return TCL_OK;
}

int PolygonOp(Kez_Picture picture, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    DrawSwitches sw;
    InitSwitches(&sw);
    if (ParseDrawSwitches(interp, polygonSwitches, objc - 3, objv + 3, &sw,
                          "black") != TCL_OK) {
        return TCL_ERROR;
    }
    PointArray points;
    if (GetPoints(interp, &sw, points) != TCL_OK) {
        Kez_FreeSwitches(polygonSwitches, &sw, 0);
        return TCL_ERROR;
    }
    // The count is passed on as an int, and one more vertex may still be added below.
    if (points.size() > (size_t)INT32_MAX - 1) {
        Kez_FreeSwitches(polygonSwitches, &sw, 0);
        return TCL_OK;
    }
    // Takes the spare slot that PointArray::Allocate reserves. A list that already ends on its
    // first point is left as it is.
    if (!points.empty() && (points.back().x != points.front().x ||
                            points.back().y != points.front().y)) {
        points.push_back(points.front());
    }
    int n = (int)points.size();
    double x0, y0, x1, y1;
    BoundingBox(n, points.data(), &x0, &y0, &x1, &y1);
    // Skips polygons with no finite point and those wholly outside the picture. The shadow is
    // drawn inside this test too, so it appears only when the polygon's own box touches the
    // picture.
    if (n > 0 && x0 <= x1 && x1 >= 0.0 && y1 >= 0.0 && x0 < picture->width &&
        y0 < picture->height) {
        // The closing vertex repeats the first: the fill closes itself.
        int m = n - 1;
        // Three distinct points are stored as four and filled as three. A single point equals
        // itself and was not repeated, so n - 1 would be 0 and the count stays 1.
        if (m < 1) {
            m = n;
        }
        // The limits keep the casts from double to int in range for coordinates that are finite
        // but huge.
        Kez_SetBrushRegion(sw.brush, (int)fmax(x0, -1e9),
                           (int)fmax(y0, -1e9),
                           (int)fmin(x1 - x0, 1e9), (int)fmin(y1 - y0, 1e9));
        if (sw.antialiased) {
            Kez_PaintPolygonAA(picture, m, points.data(), sw.brush,
                               &sw.shadow);
        } else {
            // Without antialiasing the shadow's offset and width count in whole pixels, and the
            // shadow has to be made here because Kez_PaintPolygon takes none.
            if (sw.shadow.width == 0 ||
                PaintPolygonShadow(picture, m, points.data(), &sw.shadow,
                                   sw.shadow.offset, sw.shadow.width)) {
                Kez_PaintPolygon(picture, m, points.data(), sw.brush);
            }
        }
    }
    picture->flags &= (uint16_t)~KEZ_PIC_PREMULT_COLORS;
    Kez_FreeSwitches(polygonSwitches, &sw, 0);
    return TCL_OK;
}

int RectangleOp(Kez_Picture picture, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // The corner words x2 y2 are accepted for the usage's sake; the size
    // comes from -width and -height.
    int first = 5;
    // Skips at most two words and stops at the first that begins with a dash, which is taken as
    // the start of the switches.
    while (first < objc && first < 7 &&
           Tcl_GetString(objv[first])[0] != '-') {
        first++;
    }
    DrawSwitches sw;
    InitSwitches(&sw);
    if (ParseDrawSwitches(interp, rectangleSwitches, objc - first,
                          objv + first, &sw, "black") != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_SetBrushRegion(sw.brush, x, y, sw.width, sw.height);
    if (sw.shadow.width > 0 && sw.width > 0 && sw.height > 0) {
        // The shadow picture, of the rectangle's size and 3 offsets more, is
        // made only where it lands in the picture (with the blur's reach).
        double w = (double)sw.width + 3.0 * sw.shadow.offset;
        // The rectangle is painted one offset in from the top left corner of this area, which
        // leaves two offsets to the right and below. With width 10 and offset 2 the area is 16
        // wide, the rectangle takes columns 2..11 and four are left over.
        double h = (double)sw.height + 3.0 * sw.shadow.offset;
        ScratchArea a;
        // The margin follows the blur call below, whose arguments are the shadow's offset and 2.
        if (LandingArea(picture, w, h, x, y, 2.0 * sw.shadow.offset + 1, &a)) {
            KezPictMayFail mayFail;
            Kez_Picture tmp = Kez_CreatePicture(a.w, a.h);
            if (tmp == nullptr) {
                Kez_FreeSwitches(rectangleSwitches, &sw, 0);
                return mayFail.Error(interp);
            }
            Kez_BlankPicture(tmp, Kez_Pixel{});
            Kez_PaintBrush sb = Kez_NewColorBrush(sw.shadow.color.u32);
            Kez_PaintRectangle(tmp, sw.shadow.offset - a.x0,
                               sw.shadow.offset - a.y0, sw.width, sw.height,
                               sw.radius, sw.lineWidth, sb, 1);
            Kez_FreeBrush(sb);
            tmp->flags |= KEZ_PIC_PREMULT_COLORS;
            // With an offset of 0 there is nothing to blur, and the shadow lies exactly beneath
            // the rectangle.
            if (sw.shadow.offset > 0) {
                Kez_BlurPicture(tmp, tmp, sw.shadow.offset, 2);
                if (mayFail.Failed()) {
                    Kez_FreePicture(tmp);
                    Kez_FreeSwitches(rectangleSwitches, &sw, 0);
                    return mayFail.Error(interp);
                }
            }
            CompositeClipped(picture, tmp, (long)x + a.x0, (long)y + a.y0);
            Kez_FreePicture(tmp);
        }
    }
    // Painted last, over its shadow. The rectangle has no -blend switch, so it is composited in
    // all cases.
    Kez_PaintRectangle(picture, x, y, sw.width, sw.height, sw.radius,
                       sw.lineWidth, sw.brush, 1);
    Kez_FreeSwitches(rectangleSwitches, &sw, 0);
    return TCL_OK;
}

// Text is drawn by the registered procedure "text" of its own package.
int TextOp(Kez_Picture picture, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Kez_PictProc *procPtr = Kez_FindPictureProc(interp, "text");
    if (procPtr != nullptr && procPtr->proc != nullptr) {
        // The words are handed on unchanged, so the text procedure counts them from the same
        // places as the operations here, with its own arguments from objv[3].
        return (*procPtr->proc)(picture, interp, objc, objv);
    }
    Tcl_AppendResult(interp, "can't draw text: the picture text procedure "
                     "\"text\" is not loaded", (char *)nullptr);
    return TCL_ERROR;
}

// The real signature of the operations. The table stores them as Kez_Op, and DrawHook casts back
// to this type before the call, so a new operation has to match it exactly.
typedef int (DrawOpProc)(Kez_Picture picture, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);

// Found by binary search, so the entries have to stay in alphabetical order; one out of place
// might not be found.
const Kez_OpSpec drawOps[] = {
    {"circle", 1, (Kez_Op)CircleOp, 4, 0, "x y r ?switches?"},
    {"ellipse", 1, (Kez_Op)EllipseOp, 5, 0, "x y a b ?switches?"},
    {"line", 1, (Kez_Op)LineOp, 3, 0, "?switches?"},
    {"polygon", 1, (Kez_Op)PolygonOp, 3, 0, "?switches?"},
    {"rectangle", 1, (Kez_Op)RectangleOp, 7, 0, "x1 y1 x2 y2 ?switches?"},
    {"text", 1, (Kez_Op)TextOp, 6, 0, "string x y ?switches?"},
};
const int numDrawOps = sizeof(drawOps) / sizeof(Kez_OpSpec);

int DrawHook(ClientData master, Kez_Picture picture, Tcl_Interp *interp,
             int objc, Tcl_Obj *const *objv)
{
    Kez_Op proc = Kez_GetOpFromObj(interp, numDrawOps, drawOps, 2, objc, objv,
                                   KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // The operation's name has been checked by now, so a bad one is reported even when there is no
    // picture. With a good name and no picture there is nothing to draw, and that is not an error.
    if (picture == nullptr) {
        return TCL_OK;
    }
    int result = reinterpret_cast<DrawOpProc *>(proc)(picture, interp, objc,
                                                      objv);
    // The image is announced as changed only after success. An operation that fails returns its
    // error without a redraw.
    if (result == TCL_OK) {
        Kez_NotifyImageChanged(master);
    }
    return result;
}

// Drawing is built in: the image type's draw operation comes here.
struct DrawHookInstaller {
    // The constructor of the static object below runs during static initialisation, so the hook is
    // set without any explicit registration call.
    DrawHookInstaller() { kezPictureDrawHook = DrawHook; }
} drawHookInstaller;

} // namespace
