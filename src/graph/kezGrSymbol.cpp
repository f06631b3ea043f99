/*
 * kezGrSymbol.cpp --
 *
 *	Screen drawing of the symbols of line and contour pens.
 */

#include "kezGrMisc.h"
#include "kezGrSymbol.h"

#include <math.h>

namespace kezgr {

namespace {

// Area of a square symbol equal to that of the circle of the same size.
constexpr double S_RATIO = 0.886226925452758;
constexpr double SQRT1_2 = 0.7071067811865476;

// Rounds up, so a half size never falls short of the requested one and any size above zero covers
// at least one pixel.
inline int CeilInt(double v) { return (int)ceil(v); }

// Fills before it outlines, so that the outline lies on top of the fill. XFillPolygon closes a
// path itself but XDrawLines does not, so callers pass a closed path whose last point repeats the
// first. A null fillGC leaves the shape hollow, and an outlineWidth of zero leaves out the border.
void FillAndOutlinePolygon(Display *display, Drawable drawable,
                           const PenSymbol *symPtr, XPoint *pts, int n,
                           int shape)
{
    if (symPtr->fillGC != nullptr) {
        XFillPolygon(display, drawable, symPtr->fillGC, pts, n, shape,
                     CoordModeOrigin);
    }
    if (symPtr->outlineWidth > 0) {
        XDrawLines(display, drawable, symPtr->outlineGC, pts, n,
                   CoordModeOrigin);
    }
}

}  // namespace

// Round() drops the fraction of positive values. Size 10 thus gives 8 for a square (8.86), 7 for a
// triangle or arrow and 7 for a diamond (7.07), while a circle keeps 10.
double PsSymbolSize(int type, int size)
{
    switch (type) {
    case SYMBOL_SQUARE:
    case SYMBOL_PLUS:
    case SYMBOL_CROSS:
    case SYMBOL_SPLUS:
    case SYMBOL_SCROSS:
        return Round(size * S_RATIO);
    case SYMBOL_TRIANGLE:
    case SYMBOL_ARROW:
        return Round(size * 0.7);
    case SYMBOL_DIAMOND:
        return Round(size * SQRT1_2);
    default:
        return size;
    }
}

void DrawSymbolShapes(Tk_Window tkwin, Drawable drawable,
                      const PenSymbol *symPtr, int size,
                      const std::vector<Kez_Point2d> &centres)
{
    Display *display = Tk_Display(tkwin);
    if (centres.empty()) {
        return;
    }
    // Far beyond any window; keeps the geometry below int overflow.
    size = std::min(size, 1 << 20);
    switch (symPtr->type) {
    case SYMBOL_SQUARE:
    case SYMBOL_CIRCLE: {
        bool square = (symPtr->type == SYMBOL_SQUARE);
        // Half the side, rounded up before it is doubled, so the side is even and the same on both
        // sides of the centre. At size 10 a square has 4.43, so r is 5 and the side 10.
        int r = square ? CeilInt(size * S_RATIO * 0.5) : CeilInt(size * 0.5);
        // X holds widths and heights in 16 unsigned bits; a larger side is pinned here instead of
        // wrapping round to a small one.
        unsigned short side = (unsigned short)std::clamp(2 * r, 0, 65535);
        if (square) {
            std::vector<XRectangle> rects(centres.size());
            for (size_t i = 0; i < centres.size(); i++) {
                rects[i].x = RoundShort(centres[i].x - r);
                rects[i].y = RoundShort(centres[i].y - r);
                rects[i].width = rects[i].height = side;
            }
            long max = Kez_MaxRequestSize(display, sizeof(XRectangle));
            // All squares are filled before any is outlined, so where symbols overlap the outlines
            // stay visible over the neighbours' fills. Circles below follow the same order.
            if (symPtr->fillGC != nullptr) {
                SendInBatches(rects, max, [&](XRectangle *r0, int n) {
                    XFillRectangles(display, drawable, symPtr->fillGC, r0, n);
                });
            }
            if (symPtr->outlineWidth > 0) {
                SendInBatches(rects, max, [&](XRectangle *r0, int n) {
                    XDrawRectangles(display, drawable, symPtr->outlineGC, r0,
                                    n);
                });
            }
        } else {
            std::vector<XArc> arcs(centres.size());
            for (size_t i = 0; i < centres.size(); i++) {
                arcs[i].x = RoundShort(centres[i].x - r);
                arcs[i].y = RoundShort(centres[i].y - r);
                arcs[i].width = arcs[i].height = side;
                arcs[i].angle1 = 0;
                // X measures arcs in 64ths of a degree, so 23040 is the full 360 degrees.
                arcs[i].angle2 = 23040;
            }
            long max = Kez_MaxRequestSize(display, sizeof(XArc));
            if (symPtr->fillGC != nullptr) {
                SendInBatches(arcs, max, [&](XArc *a0, int n) {
                    XFillArcs(display, drawable, symPtr->fillGC, a0, n);
                });
            }
            if (symPtr->outlineWidth > 0) {
                SendInBatches(arcs, max, [&](XArc *a0, int n) {
                    XDrawArcs(display, drawable, symPtr->outlineGC, a0, n);
                });
            }
        }
        break;
    }
    case SYMBOL_SPLUS:
    case SYMBOL_SCROSS: {
        int r = CeilInt(size * 0.5);
        // The ends of a diagonal stroke lie r from the centre along the diagonal, which is r times
        // SQRT1_2 on each axis. Size 10 has r = 5 and e = 3, so both thin symbols have strokes of
        // about equal length.
        int e = (symPtr->type == SYMBOL_SCROSS) ? Round(r * SQRT1_2) : r;
        std::vector<XSegment> segs;
        segs.reserve(2 * centres.size());
        for (const Kez_Point2d &c : centres) {
            int x = Round(c.x), y = Round(c.y);
            XPoint a, b, d, f;
            if (symPtr->type == SYMBOL_SPLUS) {
                a = XPt(x - r, y), b = XPt(x + r, y);
                d = XPt(x, y - r), f = XPt(x, y + r);
            } else {
                a = XPt(x - e, y - e), b = XPt(x + e, y + e);
                d = XPt(x - e, y + e), f = XPt(x + e, y - e);
            }
            segs.push_back({a.x, a.y, b.x, b.y});
            segs.push_back({d.x, d.y, f.x, f.y});
        }
        // The two segments of a symbol go in the same request.
        long max = Kez_MaxRequestSize(display, sizeof(XSegment)) & ~1L;
        // These symbols are bare strokes with no area to fill, so only outlineGC is used and
        // fillGC is ignored.
        SendInBatches(segs, max, [&](XSegment *s0, int n) {
            XDrawSegments(display, drawable, symPtr->outlineGC, s0, n);
        });
        break;
    }
    case SYMBOL_DIAMOND: {
        int r = CeilInt(size * 0.5);
        for (const Kez_Point2d &c : centres) {
            int x = Round(c.x), y = Round(c.y);
            XPoint pts[5] = {XPt(x - r, y), XPt(x, y - r), XPt(x + r, y),
                             XPt(x, y + r), XPt(x - r, y)};
            // Each symbol is filled and outlined before the next one, so a later symbol covers an
            // overlapping earlier one, unlike the batched squares and circles.
            FillAndOutlinePolygon(display, drawable, symPtr, pts, 5, Convex);
        }
        break;
    }
    case SYMBOL_PLUS:
    case SYMBOL_CROSS: {
        int r = CeilInt(size * S_RATIO * 0.5);
        // Half the width of an arm, a third of the half size r. Size 10 gives r = 5 and d = 1. The
        // table below walks the twelve corners from the left arm and repeats the first to close
        // the outline.
        int d = r / 3;
        int corners[13][2] = {
            {-r, -d}, {-d, -d}, {-d, -r}, {d, -r}, {d, -d}, {r, -d}, {r, d},
            {d, d},   {d, r},   {-d, r},  {-d, d}, {-r, d}, {-r, -d},
        };
        // A cross is the plus turned by 45 degrees. The offsets are rotated and rounded once,
        // before any centre is added, so the symbols of one call share the same pixel shape. Both
        // old coordinates are copied first because k[0] is overwritten before k[1] is computed.
        if (symPtr->type == SYMBOL_CROSS) {
            for (auto &k : corners) {
                double a = k[0], b = k[1];
                k[0] = Round(SQRT1_2 * a - SQRT1_2 * b);
                k[1] = Round(SQRT1_2 * a + SQRT1_2 * b);
            }
        }
        for (const Kez_Point2d &c : centres) {
            int x = Round(c.x), y = Round(c.y);
            XPoint pts[13];
            for (int i = 0; i < 13; i++) {
                pts[i] = XPt(x + corners[i][0], y + corners[i][1]);
            }
            // The outline is concave, so the Convex hint used for diamonds and triangles would be
            // false here.
            FillAndOutlinePolygon(display, drawable, symPtr, pts, 13,
                                  Complex);
        }
        break;
    }
    case SYMBOL_TRIANGLE:
    case SYMBOL_ARROW: {
        // An equilateral triangle about its centroid: h is half the base, b the distance from
        // centre to base (h times tan 30) and a the distance to the apex (h / cos 30). Size 10
        // gives h = 4, b = 2, a = 4.
        int h = Round(Round(size * 1.3467736870885982 * 0.7) * 0.5);
        int b = Round(h * 0.5773502691896257);
        int a = Round(h / 0.8660254037844387);
        // Screen y grows downwards, so sign 1 puts the apex above the centre; -1 turns the same
        // triangle upside down for the arrow.
        int sign = (symPtr->type == SYMBOL_ARROW) ? -1 : 1;
        for (const Kez_Point2d &c : centres) {
            int x = Round(c.x), y = Round(c.y);
            XPoint pts[4] = {XPt(x, y - sign * a), XPt(x + h, y + sign * b),
                             XPt(x - h, y + sign * b), XPt(x, y - sign * a)};
            FillAndOutlinePolygon(display, drawable, symPtr, pts, 4, Convex);
        }
        break;
    }
    case SYMBOL_IMAGE: {
        if (symPtr->image == nullptr) {
            break;
        }
        int w, h;
        // Images are drawn at their own size; the size argument has no effect on them.
        Tk_SizeOfImage(symPtr->image, &w, &h);
        for (const Kez_Point2d &c : centres) {
            int x = Round(c.x), y = Round(c.y);
            Tk_RedrawImage(symPtr->image, 0, 0, w, h, drawable, x - w / 2,
                           y - h / 2);
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace kezgr
