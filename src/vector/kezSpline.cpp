// kezSpline.cpp --
//
// Natural cubic, shape-preserving quadratic, parametric cubic and
// Catmull-Rom splines, and the spline command that evaluates the first two
// from vectors.

#include "kezSpline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezOp.h"
#include "kezVector.h"

namespace {

// The smallest unit scale of a parametric curve: keeps the chord lengths
// finite for a flat extent.
constexpr double MIN_UNIT = 1.1920928955078125e-07;

// ---------------------------------------------------------------------
// Natural cubic spline.

// Fills n triples {b, c, d}; false when an abscissa decreases.
bool NaturalCoefficients(const Kez_Point2d *p, int n, double *coef)
{
    // A single point has no segment to fit, so the smallest input is two points, which yields a
    // straight line.
    if (n < 2) {
        return false;
    }
    // One allocation is cut into four arrays of n doubles (h, l, mu, z), so freeing h releases all
    // of them on every way out.
    double *h = static_cast<double *>(Kez_Malloc(sizeof(double) * 4 * n));
    if (h == nullptr) {
        return false;
    }
    double *l = h + n, *mu = l + n, *z = mu + n;
    for (int i = 0; i < n - 1; i++) {
        h[i] = p[i + 1].x - p[i].x;
        if (h[i] < 0.0) {
            Kez_Free(h);
            return false;
        }
    }
    // The first row of the system is just c[0] = 0: a natural spline has no curvature at its ends.
    // The last row, set after the loop, says the same for the final point.
    l[0] = 1.0;
    mu[0] = z[0] = 0.0;
    for (int i = 1; i < n - 1; i++) {
        // alpha is three times the change of chord slope at point i. For points (0,0), (1,1),
        // (2,0) the slopes are 1 and -1, so alpha is -6, l[1] is 4 and z[1] is -1.5.
        double alpha = 3.0 * (p[i + 1].y / h[i] - p[i].y / h[i - 1] -
                              p[i].y / h[i] + p[i - 1].y / h[i - 1]);
        l[i] = 2.0 * (h[i - 1] + h[i]) - h[i - 1] * mu[i - 1];
        mu[i] = h[i] / l[i];
        z[i] = (alpha - h[i - 1] * z[i - 1]) / l[i];
    }
    l[n - 1] = 1.0;
    mu[n - 1] = z[n - 1] = 0.0;
    double *b = coef, *c = coef + 1, *d = coef + 2;
    c[3 * (n - 1)] = 0.0;
    // The last triple is all zeros, so evaluating from the last point gives its ordinate as a
    // constant whatever x is. Kez_EvaluateSpline can select that triple.
    b[3 * (n - 1)] = d[3 * (n - 1)] = 0.0;
    // Back substitution has to run from the end, since c at point i needs c at point i+1; b and d
    // then follow from the two c values. Continuing the example, c[1] = -1.5 gives b = 1.5 and d =
    // -0.5 for the first segment, and 1.5 - 0.5 = 1 meets the second point.
    for (int i = n - 2; i >= 0; i--) {
        c[3 * i] = z[i] - mu[i] * c[3 * (i + 1)];
        b[3 * i] = (p[i + 1].y - p[i].y) / h[i] -
                   h[i] * (c[3 * (i + 1)] + 2.0 * c[3 * i]) / 3.0;
        d[3 * i] = (c[3 * (i + 1)] - c[3 * i]) / (3.0 * h[i]);
    }
    Kez_Free(h);
    return true;
}

// Evaluates segment k by Horner's rule in the distance from point k, with the triple stored as {b,
// c, d}. Nothing limits x to the segment: beyond it the same cubic is extended.
double NaturalValue(const Kez_Point2d *p, const double *coef, int k, double x)
{
    const double *q = coef + 3 * k;
    double t = x - p[k].x;
    return ((q[2] * t + q[1]) * t + q[0]) * t + p[k].y;
}

// ---------------------------------------------------------------------
// Quadratic shape-preserving spline.

struct QuadParams {
    // Abscissa and value pairs: v[2], v[3] and v[4], v[5] are the control points next to the first
    // and the second end, v[6], v[7] is the only or last knot. Case 4 adds its first knot in v[8],
    // v[9] and its middle control point in v[0], v[1].
    double v[10];
};

// Slopes at the n >= 3 points.
void QuadSlopes(const Kez_Point2d *p, int n, double *m)
{
    // Declared outside the loop because the last point's slope reuses the values left by the final
    // pass, those around point n-2.
    double sL = 0.0, sR = 0.0;
    for (int i = 1; i < n - 1; i++) {
        double dyL = p[i].y - p[i - 1].y, dyR = p[i + 1].y - p[i].y;
        sL = dyL / (p[i].x - p[i - 1].x);
        sR = dyR / (p[i + 1].x - p[i].x);
        // A point where the data turns or runs flat gets a level tangent, so the curve doesn't
        // overshoot a local extremum.
        if (sR == 0.0 || sL == 0.0 || sL * sR <= 0.0) {
            m[i] = 0.0;
        } else if (std::fabs(sL) > std::fabs(sR)) {
            // Both this branch and the next give the harmonic mean of the two chord slopes, each
            // measuring from the flatter side. For (0,0), (1,3), (2,4) the slopes are 3 and 1, and
            // 1 / ((1 + 2 + 1/3) / 2 - 1) = 1.5. The result stays below twice the flatter slope in
            // size.
            m[i] = dyR / ((p[i].x + p[i + 1].x + dyR / sL) / 2.0 - p[i].x);
        } else {
            m[i] = dyL / (p[i].x - (p[i].x + p[i - 1].x - dyL / sR) / 2.0);
        }
    }
    // Last point, from the chord slopes of point n-2.
    if (sL * sR < 0.0) {
        // Point n-2 is an extremum here with slope 0, and a parabola leaving it level reaches the
        // last point with twice the chord slope.
        m[n - 1] = 2.0 * sR;
    } else {
        // Follows the tangent of point n-2 to the middle of the last interval and takes the slope
        // from there to the last point. With m = 1.5 at (1,3) and the end at (2,4), the tangent
        // reaches 3.75 at 1.5, giving (4 - 3.75) / 0.5 = 0.5.
        double h = (p[n - 2].x + p[n - 1].x) / 2.0;
        double s = (p[n - 1].y - (p[n - 2].y + m[n - 2] * (h - p[n - 2].x))) /
                   (p[n - 1].x - h);
        // An end slope that runs against its chord is flattened to 0, which keeps the end interval
        // from bending the wrong way.
        m[n - 1] = (sR * s < 0.0) ? 0.0 : s;
    }
    // First point, from the chord slopes of point 1.
    sL = (p[1].y - p[0].y) / (p[1].x - p[0].x);
    // Mirrors the rule for the last point, which is why m[1] must already be known. In the example
    // above the first slope becomes 2.25 / 0.5 = 4.5.
    sR = (p[2].y - p[1].y) / (p[2].x - p[1].x);
    if (sL * sR < 0.0) {
        m[0] = 2.0 * sL;
    } else {
        double h = (p[0].x + p[1].x) / 2.0;
        double s = (p[1].y + m[1] * (h - p[1].x) - p[0].y) / (h - p[0].x);
        m[0] = (sL * s < 0.0) ? 0.0 : s;
    }
}

// Picks how QuadCases places the knots of one interval by comparing the end slopes with the chord
// slope r. Case 1 puts the knot where the end tangents cross, case 2 in the middle, case 3 towards
// the steeper end, and case 4 uses two knots.
int QuadChoose(const Kez_Point2d &p1, const Kez_Point2d &p2, double m1,
               double m2)
{
    double r = (p2.y - p1.y) / (p2.x - p1.x);
    // On a level chord, end slopes of opposite sign have tangents that cross inside the interval
    // (case 1); otherwise the middle knot serves.
    if (r == 0.0) {
        return (m1 * m2 >= 0.0) ? 2 : 1;
    }
    double ar = std::fabs(r), am1 = std::fabs(m1), am2 = std::fabs(m2);
    // Both end slopes run the chord's way and neither equals it. The tests below rely on this to
    // compare plain magnitudes.
    if (m1 != r && m2 != r && m1 * r >= 0.0 && m2 * r >= 0.0) {
        // One end is steeper than the chord and the other flatter, so the tangents cross between
        // the two points. With r = 1, slopes 2 and 0 give (1 - 2) * (1 - 0) = -1 and case 1.
        if ((ar - am1) * (ar - am2) < 0.0) {
            return 1;
        }
        // Both ends now lie on the same side of the chord slope. A middle knot is enough up to
        // twice the chord slope; past that, one steep end asks for case 3 and two for case 4.
        bool big1 = am1 > 2.0 * ar, big2 = am2 > 2.0 * ar;
        if (!big1 && !big2) {
            return 2;
        }
        return (big1 && big2) ? 4 : 3;
    }
    // What remains is an end slope that opposes the chord or equals it. Case 1 is taken when the
    // end that follows the chord is steeper than the chord, case 2 otherwise.
    if (m1 * r < 0.0) {
        if (m2 * r < 0.0) {
            return 2;
        }
        return (am2 > ar) ? 1 : 2;
    }
    return (am1 > ar) ? 1 : 2;
}

// The value at s of the line through (v, value at v) and (w, value at w).
double OnLine(const QuadParams &q, double s)
{
    // Knot values are read off this line, so the pieces on both sides of a knot leave it with the
    // line's slope. That is what makes the derivative continuous across knots.
    return q.v[3] + (q.v[5] - q.v[3]) * (s - q.v[2]) / (q.v[4] - q.v[2]);
}

// Places v, w and their tangent values around the knots z1 (first) and z2
// (last).
void QuadEnds(QuadParams &q, const Kez_Point2d &p1, const Kez_Point2d &p2,
              double m1, double m2, double z1, double z2)
{
    // Each control point sits halfway between its end and the nearest knot, on the end's tangent.
    // Bernstein takes its middle control value to be at the interval's midpoint, so this placement
    // is what gives the curve slopes m1 and m2 at its ends.
    q.v[2] = (p1.x + z1) / 2.0;
    q.v[3] = p1.y + m1 * (q.v[2] - p1.x);
    q.v[4] = (z2 + p2.x) / 2.0;
    q.v[5] = p2.y + m2 * (q.v[4] - p2.x);
}

// Fills q for the case from QuadChoose; the same case number must later go to QuadSpline, as it
// decides which slots are read.
void QuadCases(const Kez_Point2d &p1, const Kez_Point2d &p2, double m1,
               double m2, int kase, QuadParams &q)
{
    double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
    // Cases 1 to 3 leave v[0], v[1], v[8] and v[9] unused, and clearing them first keeps them
    // defined.
    memset(&q, 0, sizeof(q));
    switch (kase) {
    case 1: {
        // The abscissa where the two end tangents cross. QuadChoose gives case 1 only for
        // differing slopes, so the divisor isn't 0. From (0,0) to (1,1) with slopes 2 and 0, z =
        // -1 / -2 = 0.5 and t = 1, the control points are (0.25, 0.5) and (0.75, 1), and the knot
        // value is 0.75.
        double z = (y1 - y2 + x2 * m2 - x1 * m1) / (m2 - m1);
        double t = y1 + m1 * (z - x1);
        q.v[2] = (x1 + z) / 2.0;
        q.v[3] = (y1 + t) / 2.0;
        q.v[4] = (z + x2) / 2.0;
        q.v[5] = (y2 + t) / 2.0;
        q.v[6] = z;
        q.v[7] = OnLine(q, z);
        break;
    }
    case 2: {
        double z = (x1 + x2) / 2.0;
        QuadEnds(q, p1, p2, m1, m2, z, z);
        q.v[6] = z;
        // The middle knot is also halfway between the two control points, so the plain average
        // equals what OnLine would return.
        q.v[7] = (q.v[3] + q.v[5]) / 2.0;
        break;
    }
    case 3: {
        // a1 is where the tangent of the first point reaches the height of the second, a2 the
        // reverse. Case 3 has both slopes steeper than a chord that isn't level, so neither
        // division is by 0.
        double a1 = x1 + (y2 - y1) / m1;
        double a2 = x2 + (y1 - y2) / m2;
        double h1 = (y2 - y1) / (2.0 * (a1 - x1));
        double h2 = (y1 - y2) / (2.0 * (a2 - x2));
        // h1 and h2 come out as half the end slopes, and c is where lines of those slopes through
        // the end points cross. The knot goes halfway between c and the steeper end: from (0,0) to
        // (1,1) with slopes 3 and 1.5, c = -0.25 / -0.75 = 1/3 and z = 1/6.
        double c = (x2 * h2 + y1 - y2 - x1 * h1) / (h2 - h1);
        double z = (std::fabs(m1) > std::fabs(m2)) ? (x1 + c) / 2.0
                                                   : (x2 + c) / 2.0;
        QuadEnds(q, p1, p2, m1, m2, z, z);
        q.v[6] = z;
        q.v[7] = OnLine(q, z);
        break;
    }
    default: {
        double a1 = x1 + (y2 - y1) / m1;
        double a2 = x2 + (y1 - y2) / m2;
        // Each knot lies halfway between its end and the place where that end's tangent has
        // covered the whole rise. From (0,0) to (1,1) with both slopes 4, a1 = 0.25 and a2 = 0.75,
        // so the knots are 0.125 and 0.875 and the middle control point is at 0.5.
        double z1 = (x1 + a1) / 2.0;
        double z2 = (a2 + x2) / 2.0;
        double u = (z1 + z2) / 2.0;
        QuadEnds(q, p1, p2, m1, m2, z1, z2);
        q.v[0] = u;
        q.v[1] = OnLine(q, u);
        q.v[6] = z2;
        q.v[7] = OnLine(q, z2);
        q.v[8] = z1;
        q.v[9] = OnLine(q, z1);
        break;
    }
    }
}

// The quadratic in Bernstein form on [a, b].
double Bernstein(double x, double a, double b, double ya, double cm, double yb)
{
    // ya and yb are met exactly in form at a and b, while cm only pulls the curve. The interval
    // must have width, and QuadSpline keeps to that by answering at a knot from the stored value.
    double d = b - a;
    return ((b - x) * (b - x) * ya + 2.0 * cm * (x - a) * (b - x) +
            (x - a) * (x - a) * yb) /
           (d * d);
}

// Selects the piece of the interval that holds x. An x before p1 or after p2 extends the outer
// piece, which Kez_ComputeQuadraticSpline uses for abscissae beyond the data.
double QuadSpline(double x, const Kez_Point2d &p1, const Kez_Point2d &p2,
                  int kase, const QuadParams &q)
{
    if (kase != 4) {
        double z = q.v[6];
        if (x < z) {
            return Bernstein(x, p1.x, z, p1.y, q.v[3], q.v[7]);
        }
        if (x > z) {
            return Bernstein(x, z, p2.x, q.v[7], q.v[5], p2.y);
        }
        // Exactly on the knot the stored value is returned, with no division by a piece's width.
        return q.v[7];
    }
    double z1 = q.v[8], z2 = q.v[6];
    if (x < z1) {
        return Bernstein(x, p1.x, z1, p1.y, q.v[3], q.v[9]);
    }
    if (x > z1 && x < z2) {
        return Bernstein(x, z1, z2, q.v[9], q.v[1], q.v[7]);
    }
    if (x > z2) {
        return Bernstein(x, z2, p2.x, q.v[7], q.v[5], p2.y);
    }
    return (x == z1) ? q.v[9] : q.v[7];
}

// ---------------------------------------------------------------------
// Parametric cubic spline.

// Solves the tridiagonal rows (a: left, d: diagonal, c: right) for both
// right-hand sides at once; cyclic rows couple the first and last
// unknowns.  False when a pivot is 0 or negative.
bool SolveTridiagonal(int k, double *a, double *d, double *c, double *rx,
                      double *ry, bool cyclic)
{
    // The cyclic method needs at least three unknowns, so that the left and right neighbours of
    // each row are different ones; smaller cyclic systems are refused.
    if (!cyclic || k < 3) {
        if (cyclic) {
            return false;
        }
        for (int i = 0; i < k; i++) {
            // Written as a negated comparison so that a NaN pivot fails as well.
            if (!(d[i] > 0.0)) {
                return false;
            }
            if (i + 1 < k) {
                // Clears the left entry of the next row. The arrays are overwritten as this goes
                // on, and the answers end up in rx and ry.
                double f = a[i + 1] / d[i];
                d[i + 1] -= f * c[i];
                rx[i + 1] -= f * rx[i];
                ry[i + 1] -= f * ry[i];
            }
        }
        for (int i = k - 1; i >= 0; i--) {
            if (i + 1 < k) {
                rx[i] -= c[i] * rx[i + 1];
                ry[i] -= c[i] * ry[i + 1];
            }
            rx[i] /= d[i];
            ry[i] /= d[i];
        }
        return true;
    }
    // Cyclic: carry the column of the last unknown (s) and the row of the
    // last equation (t) through the elimination.
    double *s = static_cast<double *>(Kez_Calloc(2 * k, sizeof(double)));
    if (s == nullptr) {
        return false;
    }
    double *t = s + k;
    int last = k - 1;
    // The left neighbour of the first unknown is the last one, and the last row's right neighbour
    // is the first unknown. These corner entries, together with the ordinary neighbours next to
    // the corner, are moved into s and t.
    s[0] = a[0];
    s[last - 1] += c[last - 1];
    c[last - 1] = 0.0;
    t[0] = c[last];
    t[last - 1] += a[last];
    bool ok = true;
    for (int i = 0; i < last && ok; i++) {
        if (!(d[i] > 0.0)) {
            ok = false;
            break;
        }
        if (i + 1 < last) {
            double f = a[i + 1] / d[i];
            d[i + 1] -= f * c[i];
            s[i + 1] -= f * s[i];
            rx[i + 1] -= f * rx[i];
            ry[i + 1] -= f * ry[i];
        }
        // Removes unknown i from the last equation. That spills into the next entry of t and,
        // through s, into the last pivot, so the last pivot is ready only after the loop and is
        // tested there.
        double g = t[i] / d[i];
        if (i + 1 < last) {
            t[i + 1] -= g * c[i];
        }
        d[last] -= g * s[i];
        rx[last] -= g * rx[i];
        ry[last] -= g * ry[i];
    }
    if (ok && !(d[last] > 0.0)) {
        ok = false;
    }
    if (ok) {
        // The last unknown is solved first, because every other row still refers to it through s.
        rx[last] /= d[last];
        ry[last] /= d[last];
        for (int i = last - 1; i >= 0; i--) {
            double nx = (i + 1 < last) ? rx[i + 1] : 0.0;
            double ny = (i + 1 < last) ? ry[i + 1] : 0.0;
            rx[i] = (rx[i] - c[i] * nx - s[i] * rx[last]) / d[i];
            ry[i] = (ry[i] - c[i] * ny - s[i] * ry[last]) / d[i];
        }
    }
    Kez_Free(s);
    return ok;
}

// n triples {chord length, x'', y''}, or NULL.
double *CubicSlopes(const Kez_Point2d *p, int n, bool closed, double ux,
                    double uy)
{
    if (n < 2) {
        return nullptr;
    }
    double *out = static_cast<double *>(Kez_Calloc(3 * n, sizeof(double)));
    // The number of unknown second derivatives. A closed curve repeats its first point at the end
    // and so has n-1 distinct points; an open one solves for its n-2 interior points and derives
    // the ends.
    int k = closed ? n - 1 : n - 2;
    // At least one row is requested, so that a NULL here means failure even when two points leave
    // nothing to solve.
    double *work = static_cast<double *>(
        Kez_Calloc(5 * static_cast<size_t>(k > 0 ? k : 1), sizeof(double)));
    if (out == nullptr || work == nullptr) {
        Kez_Free(out);
        Kez_Free(work);
        return nullptr;
    }
    for (int i = 0; i < n - 1; i++) {
        double dx = p[i + 1].x - p[i].x, dy = p[i + 1].y - p[i].y;
        // Chord length with each axis measured in its own unit, so that both weigh alike. With
        // units 200 and 100, a step of (20, 10) counts 0.1 on each axis and has length 0.141.
        double len = std::sqrt((dx / ux) * (dx / ux) + (dy / uy) * (dy / uy));
        out[3 * i] = len;
        // Slots 1 and 2 hold the chord's direction for now. They are replaced by second
        // derivatives once the rows have been built from them.
        out[3 * i + 1] = dx / len;
        out[3 * i + 2] = dy / len;
    }
    if (closed) {
        // Repeats the first chord after the last one, so the final row can read the chord that
        // follows the closing point.
        memcpy(out + 3 * (n - 1), out, 3 * sizeof(double));
    }
    double *a = work, *d = a + k, *c = d + k, *rx = c + k, *ry = rx + k;
    for (int i = 0; i < k; i++) {
        // Row i belongs to point i+1, with l0 the chord before it and l1 the chord after. The
        // right-hand side is six times the change of direction there.
        double l0 = out[3 * i], l1 = out[3 * (i + 1)];
        a[i] = l0;
        d[i] = 2.0 * (l0 + l1);
        c[i] = l1;
        rx[i] = 6.0 * (out[3 * (i + 1) + 1] - out[3 * i + 1]);
        ry[i] = 6.0 * (out[3 * (i + 1) + 2] - out[3 * i + 2]);
        // Limits the size of the right-hand side to 8.5 in scaled units while keeping its
        // direction, which tames sharp corners. A size of 17 gives q = 2 and both parts are
        // halved.
        double q = std::sqrt((rx[i] / ux) * (rx[i] / ux) +
                             (ry[i] / uy) * (ry[i] / uy)) /
                   8.5;
        if (q > 1.0) {
            rx[i] /= q;
            ry[i] /= q;
        }
    }
    if (!closed && k > 0) {
        // Gives an open curve's end points the same second derivative as their neighbours, by
        // folding the end coefficient into the diagonal. The copies made after solving depend on
        // this.
        d[0] += a[0];
        a[0] = 0.0;
        d[k - 1] += c[k - 1];
        c[k - 1] = 0.0;
    }
    if (k > 0 && !SolveTridiagonal(k, a, d, c, rx, ry, closed)) {
        Kez_Free(out);
        Kez_Free(work);
        return nullptr;
    }
    // The solutions belong to the interior points.
    for (int i = 0; i < k; i++) {
        // Shifted by one since row i solved for point i+1. This overwrites the directions, so it
        // must come after the rows are complete.
        out[3 * (i + 1) + 1] = rx[i];
        out[3 * (i + 1) + 2] = ry[i];
    }
    if (closed) {
        // The first and the last point of a closed curve are the same, so they share the solved
        // value.
        out[1] = out[3 * (n - 1) + 1];
        out[2] = out[3 * (n - 1) + 2];
    } else if (k > 0) {
        out[1] = out[4];
        out[2] = out[5];
        out[3 * (n - 1) + 1] = out[3 * (n - 2) + 1];
        out[3 * (n - 1) + 2] = out[3 * (n - 2) + 2];
    } else {
        for (int i = 0; i < n; i++) {
            // Two points of an open curve: with zero second derivatives CubicPoint follows the
            // straight chord.
            out[3 * i + 1] = out[3 * i + 2] = 0.0;
        }
    }
    Kez_Free(work);
    return out;
}

// The point at arc parameter s of segment i.
Kez_Point2d CubicPoint(const Kez_Point2d *p, const double *t, int i, double s)
{
    // s runs from 0 to the chord length. The bending term carries the factors s and s - len, so it
    // vanishes at both ends and the curve passes through p[i] and p[i+1].
    double len = t[3 * i];
    double mx0 = t[3 * i + 1], my0 = t[3 * i + 2];
    double mx1 = t[3 * (i + 1) + 1], my1 = t[3 * (i + 1) + 2];
    Kez_Point2d r;
    r.x = p[i].x + s * ((p[i + 1].x - p[i].x) / len +
                        (s - len) * ((2.0 * mx0 + mx1) / 6.0 +
                                     s * (mx1 - mx0) / (6.0 * len)));
    r.y = p[i].y + s * ((p[i + 1].y - p[i].y) / len +
                        (s - len) * ((2.0 * my0 + my1) / 6.0 +
                                     s * (my1 - my0) / (6.0 * len)));
    return r;
}

// Takes ownership of data, which is freed even when this fails, so callers have nothing to clean
// up. The points are kept by reference: they must outlive the spline, and the free functions leave
// them alone.
Kez_Spline *NewSpline(Kez_Point2d *points, int n, int type, double *data)
{
    auto *splinePtr = static_cast<Kez_Spline *>(Kez_Malloc(sizeof(Kez_Spline)));
    if (splinePtr == nullptr) {
        Kez_Free(data);
        return nullptr;
    }
    splinePtr->type = type;
    splinePtr->numPoints = n;
    splinePtr->points = points;
    splinePtr->data = data;
    return splinePtr;
}

} // namespace

// ---------------------------------------------------------------------
// Programming interface.

extern "C" Kez_Spline *Kez_CreateSpline(Kez_Point2d *points, int n, int type)
{
    // The quadratic form needs three points because QuadSlopes derives its end slopes from an
    // interior one.
    if (n < 2 || (type == KEZ_SPLINE_QUADRATIC && n < 3)) {
        return nullptr;
    }
    double *data;
    if (type == KEZ_SPLINE_NATURAL) {
        data = static_cast<double *>(Kez_Malloc(sizeof(double) * 3 * n));
        if (data == nullptr || !NaturalCoefficients(points, n, data)) {
            Kez_Free(data);
            return nullptr;
        }
    } else if (type == KEZ_SPLINE_QUADRATIC) {
        data = static_cast<double *>(Kez_Malloc(sizeof(double) * n));
        if (data == nullptr) {
            return nullptr;
        }
        QuadSlopes(points, n, data);
    } else {
        return nullptr;
    }
    return NewSpline(points, n, type, data);
}

// Evaluates the natural and quadratic types. The caller names segment i, as no search for x is
// made here; a wrong segment extends that segment's curve to x.
extern "C" Kez_Point2d Kez_EvaluateSpline(Kez_Spline *splinePtr, int i,
                                          double x)
{
    Kez_Point2d r = {x, 0.0};
    const Kez_Point2d *p = splinePtr->points;
    int n = splinePtr->numPoints;
    if (splinePtr->type == KEZ_SPLINE_NATURAL) {
        // Natural splines may use index n-1, whose zero triple gives the last ordinate. The
        // quadratic form below stops at n-2, because it reads point i+1.
        i = (i < 0) ? 0 : (i > n - 1 ? n - 1 : i);
        r.y = NaturalValue(p, splinePtr->data, i, x);
        return r;
    }
    i = (i < 0) ? 0 : (i > n - 2 ? n - 2 : i);
    const double *m = splinePtr->data;
    // data holds only slopes, so the case and its knots are worked out again on each call.
    // Kez_ComputeQuadraticSpline keeps them between neighbouring abscissae instead.
    int kase = QuadChoose(p[i], p[i + 1], m[i], m[i + 1]);
    QuadParams q;
    QuadCases(p[i], p[i + 1], m[i], m[i + 1], kase, q);
    r.y = QuadSpline(x, p[i], p[i + 1], kase, q);
    return r;
}

extern "C" void Kez_FreeSpline(Kez_Spline *splinePtr)
{
    // Other spline types are ignored here and have free functions of their own.
    if (splinePtr == nullptr || (splinePtr->type != KEZ_SPLINE_NATURAL &&
                                 splinePtr->type != KEZ_SPLINE_QUADRATIC)) {
        return;
    }
    Kez_Free(splinePtr->data);
    Kez_Free(splinePtr);
}

extern "C" Kez_Spline *Kez_CreateCatromSpline(Kez_Point2d *points,
                                              int numPoints)
{
    KEZ_ASSERT(numPoints > 0);
    auto *ctrl = static_cast<Kez_Point2d *>(
        Kez_AssertMalloc(sizeof(Kez_Point2d) * (numPoints + 4)));
    // Point i is stored at ctrl[i + 1], and the end points are repeated around the data. Segment i
    // can then read ctrl[i] to ctrl[i + 3] for the first and last segments too, without special
    // cases.
    ctrl[0] = points[0];
    memcpy(ctrl + 1, points, sizeof(Kez_Point2d) * numPoints);
    ctrl[numPoints + 1] = ctrl[numPoints + 2] = ctrl[numPoints + 3] =
        points[numPoints - 1];
    // The padded control points travel in the data field, and Kez_EvaluateCatromSpline casts them
    // back to points.
    return NewSpline(points, numPoints, KEZ_SPLINE_CATROM,
                     reinterpret_cast<double *>(ctrl));
}

extern "C" Kez_Point2d Kez_EvaluateCatromSpline(Kez_Spline *splinePtr, int i,
                                                double t)
{
    int n = splinePtr->numPoints;
    i = (i < 0) ? 0 : (i > n - 1 ? n - 1 : i);
    const auto *c = reinterpret_cast<const Kez_Point2d *>(splinePtr->data) + i;
    double t2 = t * t, t3 = t2 * t;
    Kez_Point2d r;
    // The curve runs from c[1] at t = 0 to c[2] at t = 1, while c[0] and c[3] only shape the
    // tangents. For x values 0, 1, 2, 3 and t = 0.5 this is 0.5 * (2 + 1) = 1.5.
    r.x = 0.5 * (2.0 * c[1].x + (c[2].x - c[0].x) * t +
                 (2.0 * c[0].x - 5.0 * c[1].x + 4.0 * c[2].x - c[3].x) * t2 +
                 (3.0 * c[1].x - c[0].x - 3.0 * c[2].x + c[3].x) * t3);
    r.y = 0.5 * (2.0 * c[1].y + (c[2].y - c[0].y) * t +
                 (2.0 * c[0].y - 5.0 * c[1].y + 4.0 * c[2].y - c[3].y) * t2 +
                 (3.0 * c[1].y - c[0].y - 3.0 * c[2].y + c[3].y) * t3);
    return r;
}

extern "C" void Kez_FreeCatromSpline(Kez_Spline *splinePtr)
{
    if (splinePtr == nullptr) {
        return;
    }
    Kez_Free(splinePtr->data);
    Kez_Free(splinePtr);
}

extern "C" Kez_Spline *Kez_CreateParametricCubicSpline(Kez_Point2d *points,
                                                       int n, int width,
                                                       int height)
{
    // A width or height of 0 or less is replaced by the smallest unit, since CubicSlopes divides
    // by both.
    double ux = (width > MIN_UNIT) ? width : MIN_UNIT;
    double uy = (height > MIN_UNIT) ? height : MIN_UNIT;
    double *data = CubicSlopes(points, n, false, ux, uy);
    if (data == nullptr) {
        return nullptr;
    }
    return NewSpline(points, n, KEZ_SPLINE_PARAMETRIC, data);
}

extern "C" Kez_Point2d Kez_EvaluateParametricCubicSpline(Kez_Spline *splinePtr,
                                                         int i,
                                                         double parameter)
{
    int n = splinePtr->numPoints;
    if (n < 2) {
        return splinePtr->points[0];
    }
    i = (i < 0) ? 0 : (i > n - 2 ? n - 2 : i);
    // The caller's parameter is a fraction of the segment, 0 to 1, while CubicPoint expects a
    // distance, hence the factor of the chord length.
    return CubicPoint(splinePtr->points, splinePtr->data, i,
                      parameter * splinePtr->data[3 * i]);
}

extern "C" void Kez_FreeParametricCubicSpline(Kez_Spline *splinePtr)
{
    if (splinePtr == nullptr) {
        return;
    }
    Kez_Free(splinePtr->data);
    Kez_Free(splinePtr);
}

namespace {

// Finds the knot interval of an abscissa through buckets of equal width
// over the knots' extent, each knowing the last knot at or before its
// start, and a binary search within the few knots of one bucket: the
// lookups of many points then touch a few cache lines each instead of
// walking the whole tree of a binary search.  The knots' abscissae are
// every STRIDE-th double from XS.
class KnotIndex {
public:
    // Only the pointer is kept, so the abscissae must stay in place for as long as the index is
    // used.
    KnotIndex(const double *xs, int stride, int n)
        : xs_(xs), stride_(stride), n_(n)
    {
        double first = X(0), extent = X(n - 1) - first;
        scale_ = n / extent;
        // With no extent, or one for which the scale isn't finite, start_ stays empty and Find
        // answers -1 for everything.
        if (!(extent > 0.0) || !std::isfinite(scale_)) {
            return;
        }
        start_.resize(n);
        int k = 0;
        for (int b = 0; b < n; b++) {
            double edge = first + b * (extent / n);
            // k carries over from bucket to bucket, so building takes one pass over the knots.
            // Knots 0, 1, 4, 10 have bucket edges 0, 2.5, 5, 7.5 and starts 0, 1, 2, 2.
            while (k + 1 < n && X(k + 1) <= edge) {
                k++;
            }
            start_[b] = k;
        }
    }

    // The last knot at or before X (within the knots' extent), or -1 when
    // the answer is not unique (knots of equal abscissae at X, where the
    // binary search's own choice is kept) or there is no index.
    int Find(double x) const
    {
        if (start_.empty()) {
            return -1;
        }
        // The last abscissa itself maps to bucket n, so the number is clamped. With knots 0, 1, 4,
        // 10, x = 3 falls in bucket 1, the search covers knots 1 to 3, and the answer is knot 1.
        long b = static_cast<long>((x - X(0)) * scale_);
        b = std::max(0L, std::min(b, static_cast<long>(n_) - 1));
        int lo = start_[b];
        int hi = (b + 1 < n_) ? std::min(start_[b + 1] + 1, n_ - 1) : n_ - 1;
        // Rounding can put x in a bucket next to its own. This test and the next widen the range
        // until it holds the answer again.
        if (X(lo) > x) {
            lo = 0;
        }
        if (X(hi) <= x) {
            lo = hi;
            hi = n_ - 1;
        }
        // The last knot in lo..hi at or before X; knot lo is.
        while (hi - lo > 1) {
            int mid = lo + (hi - lo) / 2;
            if (X(mid) <= x) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        if (X(hi) <= x) {
            lo = hi;
        }
        if (X(lo) == x && lo > 0 && X(lo - 1) == x) {
            return -1;
        }
        return lo;
    }

private:
    // Widened before multiplying, so that the product of index and stride doesn't overflow an int.
    double X(int i) const { return xs_[static_cast<size_t>(i) * stride_]; }

    const double *xs_;
    int stride_;
    int n_;
    double scale_ = 0.0;
    std::vector<int> start_;
};

}  // namespace

extern "C" int Kez_ComputeNaturalSpline(Kez_Point2d *points, int n,
                                        Kez_Point2d *intpPts, int m)
{
    if (n < 2) {
        return 0;
    }
    double *coef = static_cast<double *>(Kez_Malloc(sizeof(double) * 3 * n));
    if (coef == nullptr || !NaturalCoefficients(points, n, coef)) {
        Kez_Free(coef);
        return 0;
    }
    double first = points[0].x, last = points[n - 1].x;
    // Each knot's abscissa, ordinate and coefficients side by side: a
    // lookup then reads one or two cache lines of them.
    std::vector<double> knots(static_cast<size_t>(n) * 5);
    for (int i = 0; i < n; i++) {
        double *r = knots.data() + static_cast<size_t>(i) * 5;
        r[0] = points[i].x;
        r[1] = points[i].y;
        r[2] = coef[3 * i];
        r[3] = coef[3 * i + 1];
        r[4] = coef[3 * i + 2];
    }
    KnotIndex index(knots.data(), 5, n);
    for (int j = 0; j < m; j++) {
        double x = intpPts[j].x;
        // Abscissae outside the data get 0 rather than an extended curve; the negated test sends
        // NaN the same way.
        if (!(x >= first && x <= last)) {
            intpPts[j].y = 0.0;
            continue;
        }
        int k = index.Find(x);
        if (k >= 0) {
            // As NaturalValue computes it.
            const double *r = knots.data() + static_cast<size_t>(k) * 5;
            double t = x - r[0];
            // On a knot the ordinate is returned untouched, as the binary search below does on a
            // match.
            intpPts[j].y = (r[0] == x) ? r[1]
                                       : ((r[4] * t + r[3]) * t + r[2]) * t +
                                             r[1];
            continue;
        }
        // Reached when the index gave no answer. Among equal abscissae, this search's first match
        // decides which ordinate is used.
        int low = 0, high = n - 1;
        bool found = false;
        while (low <= high) {
            int mid = low + (high - low) / 2;
            if (x > points[mid].x) {
                low = mid + 1;
            } else if (x < points[mid].x) {
                high = mid - 1;
            } else {
                intpPts[j].y = points[mid].y;
                found = true;
                break;
            }
        }
        if (!found) {
            // Without a match the search ends with low at the first knot beyond x, so the segment
            // starts at low - 1. That is at least 0, because x isn't below the first knot.
            intpPts[j].y = NaturalValue(points, coef, low - 1, x);
        }
    }
    Kez_Free(coef);
    return 1;
}

extern "C" int Kez_ComputeQuadraticSpline(Kez_Point2d *points, int n,
                                          Kez_Point2d *intpPts, int m)
{
    if (n < 3) {
        return 0;
    }
    for (int j = 1; j < m; j++) {
        // Refuses abscissae that go down: the interval cursor j below moves only forward and would
        // miss them.
        if (intpPts[j].x < intpPts[j - 1].x) {
            return 0;
        }
    }
    double *slopes = static_cast<double *>(Kez_Malloc(sizeof(double) * n));
    if (slopes == nullptr) {
        return 0;
    }
    QuadSlopes(points, n, slopes);
    int current = -1, kase = 0, j = 0;
    QuadParams q;
    for (int k = 0; k < m; k++) {
        double x = intpPts[k].x;
        int interval;
        if (x < points[0].x) {
            // Unlike the natural form, abscissae beyond the data are extended from the first or
            // last interval.
            interval = 0;
        } else if (x > points[n - 1].x) {
            interval = n - 2;
        } else {
            while (j < n - 2 && points[j + 1].x <= x) {
                j++;
            }
            if (x == points[j].x) {
                intpPts[k].y = points[j].y;
                continue;
            }
            // After the loop above, this can match only at the final point, since j stops at n-2.
            if (x == points[j + 1].x) {
                intpPts[k].y = points[j + 1].y;
                continue;
            }
            interval = j;
        }
        // The case and knots depend only on the interval, so a run of abscissae within one
        // interval shares them. The initial -1 forces the first computation.
        if (interval != current) {
            current = interval;
            const Kez_Point2d &p1 = points[interval], &p2 = points[interval + 1];
            kase = QuadChoose(p1, p2, slopes[interval], slopes[interval + 1]);
            QuadCases(p1, p2, slopes[interval], slopes[interval + 1], kase, q);
        }
        intpPts[k].y = QuadSpline(x, points[interval], points[interval + 1],
                                  kase, q);
    }
    Kez_Free(slopes);
    return 1;
}

extern "C" int Kez_ComputeNaturalParametricSpline(Kez_Point2d *points, int n,
                                                  Kez_SplineExtents *extsPtr,
                                                  int closed,
                                                  Kez_Point2d *intpPts, int m)
{
    if (n <= 2 || m < 1) {
        return 0;
    }
    if (closed) {
        // Closing the curve writes a copy of the first point behind the last one, so the caller's
        // array needs room for n + 1 points.
        points[n] = points[0];
        n++;
    }
    double ux = extsPtr->right - extsPtr->left;
    double uy = extsPtr->bottom - extsPtr->top;
    ux = (ux > MIN_UNIT) ? ux : MIN_UNIT;
    uy = (uy > MIN_UNIT) ? uy : MIN_UNIT;
    double *t = CubicSlopes(points, n, closed != 0, ux, uy);
    if (t == nullptr) {
        return 0;
    }
    double total = 0.0;
    for (int i = 0; i < n - 1; i++) {
        // Adds up the n-1 real chords; the extra triple of a closed curve repeats the first chord
        // and is left out.
        total += t[3 * i];
    }
    int count = 0;
    intpPts[count++] = points[0];
    if (m > 1) {
        // Falls slightly short of an even division, so that rounding doesn't carry the last sample
        // past the end of the curve.
        double step = total * 0.9999999 / (m - 1);
        double s = step;
        for (int i = 0; i < n - 1 && count < m; i++) {
            double len = t[3 * i];
            // s is the distance into the current segment. Samples are taken until it passes the
            // chord's end, then the input point itself is added, so input points count towards m
            // too.
            while (s <= len && count < m) {
                intpPts[count++] = CubicPoint(points, t, i, s);
                s += step;
            }
            if (count < m) {
                intpPts[count++] = points[i + 1];
            }
            // Carries what is left of the step into the next segment, which keeps the spacing even
            // across points.
            s -= len;
        }
    }
    Kez_Free(t);
    return count;
}

extern "C" int Kez_ComputeCatromParametricSpline(Kez_Point2d *points,
                                                 int numPoints,
                                                 Kez_Point2d *intpPts, int m)
{
    Kez_Spline *splinePtr = Kez_CreateCatromSpline(points, numPoints);
    for (int i = 0; i < m; i++) {
        // On entry x holds the segment number and y the parameter within it; both are replaced by
        // the computed point. An x of 2.7 selects segment 2.
        double x = std::trunc(intpPts[i].x);
        // Anything outside 0 .. numPoints-1 (NaN too) fails the check.
        int interval = (x > -1.0 && x < numPoints) ? static_cast<int>(x)
                                                   : numPoints;
        KEZ_ASSERT(interval < numPoints);
        intpPts[i] = Kez_EvaluateCatromSpline(splinePtr, interval,
                                              intpPts[i].y);
    }
    Kez_FreeCatromSpline(splinePtr);
    return 1;
}

// ---------------------------------------------------------------------
// The spline command.

namespace {

// Shared shape of the two compute functions: intpPts supplies the abscissae and receives the
// ordinates, and 0 means failure.
typedef int (SplineProc)(Kez_Point2d *points, int n, Kez_Point2d *intpPts,
                         int m);

void SetMessage(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
}

// spline natural|quadratic X Y SPLX SPLY
int SplineOp(SplineProc *proc, Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    Kez_Vector *x, *y, *splx;
    if (Kez_GetVectorFromObj(interp, objv[2], &x) != TCL_OK ||
        Kez_GetVectorFromObj(interp, objv[3], &y) != TCL_OK ||
        Kez_GetVectorFromObj(interp, objv[4], &splx) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *xName = Tcl_GetString(objv[2]);
    int n = x->length;
    if (n < 3) {
        SetMessage(interp, std::string("length of vector \"") + xName +
                               "\" is < 3");
        return TCL_ERROR;
    }
    // Equal abscissae would divide by zero: the steps must all be positive
    // (which also refuses NaN), and an infinity is as empty as NaN is.
    for (int i = 1; i < n; i++) {
        if (!(x->values[i] > x->values[i - 1]) || !std::isfinite(x->values[i]) || !std::isfinite(x->values[0])) {
            SetMessage(interp, std::string("x vector \"") + xName +
                                   "\" must be monotonically increasing");
            return TCL_ERROR;
        }
    }
    if (y->length != n) {
        SetMessage(interp, std::string("vectors \"") + xName + "\" and \"" +
                               Tcl_GetString(objv[3]) +
                               " have different lengths");
        return TCL_ERROR;
    }
    // Copy the inputs first: the output may be one of them, and resizing
    // it may move its storage.
    int m = splx->length;
    auto *points = static_cast<Kez_Point2d *>(
        Kez_Malloc(sizeof(Kez_Point2d) * static_cast<size_t>(n)));
    if (points == nullptr) {
        SetMessage(interp, "can't allocate \"" + std::to_string(n) +
                               "\" points");
        return TCL_ERROR;
    }
    // At least one point is requested, so that a NULL means failure even when splx is empty.
    auto *intp = static_cast<Kez_Point2d *>(
        Kez_Malloc(sizeof(Kez_Point2d) * static_cast<size_t>(m > 0 ? m : 1)));
    if (intp == nullptr) {
        Kez_Free(points);
        SetMessage(interp, "can't allocate \"" + std::to_string(m) +
                               "\" points");
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        points[i].x = x->values[i];
        points[i].y = y->values[i];
    }
    for (int i = 0; i < m; i++) {
        intp[i].x = splx->values[i];
        intp[i].y = 0.0;
    }
    Kez_Vector *sply = nullptr;
    Kez_Vector *held = nullptr;
    const char *splyName = Tcl_GetString(objv[5]);
    int result = TCL_OK;
    if (Kez_VectorExists2(interp, splyName) &&
        Kez_GetVectorFromObj(interp, objv[5], &sply) == TCL_OK) {
        // Held: a trace run by the resize may destroy it.
        Tcl_Preserve(sply);
        held = sply;
        if (sply->length != m) {
            result = Kez_ResizeVector(sply, m);
        }
    } else {
        result = Kez_CreateVector(interp, splyName, m, &sply);
        if (result == TCL_OK) {
            // Clears whatever creating the vector left in the interpreter's result.
            Tcl_ResetResult(interp);
            Tcl_Preserve(sply);
            held = sply;
        }
    }
    // Look again: the vector may be gone, or another made in its place.
    if (result == TCL_OK &&
        Kez_GetVectorFromObj(interp, objv[5], &sply) != TCL_OK) {
        result = TCL_ERROR;
    }
    if (result == TCL_OK && sply != held) {
        // The new vector is preserved before the old one is released, so something is held
        // throughout and the final release matches held.
        Tcl_Preserve(sply);
        Tcl_Release(held);
        held = sply;
    }
    // Checked once more, since m values are about to be written and a trace may have changed the
    // length.
    if (result == TCL_OK && sply->length != m) {
        SetMessage(interp, std::string("can't resize vector \"") + splyName +
                               "\"");
        result = TCL_ERROR;
    }
    // Works on the copies only, so the output's values are still untouched if the computation
    // fails.
    if (result == TCL_OK && !(*proc)(points, n, intp, m)) {
        SetMessage(interp, std::string("error generating spline for \"") +
                               Kez_NameOfVector(sply) + "\"");
        result = TCL_ERROR;
    }
    if (result == TCL_OK) {
        result = Kez_OwnVectorValues(interp, sply);
    }
    if (result == TCL_OK) {
        for (int i = 0; i < m; i++) {
            sply->values[i] = intp[i].y;
        }
        // Passes the vector its own storage, size and freeProc back, now with the new values in
        // it.
        result = Kez_ResetVector(sply, sply->values, m, sply->size,
                                 sply->freeProc);
    }
    // Errors after the vector was found or created also come through here, so the hold and both
    // copies are given back on each of those paths.
    if (held != nullptr) {
        Tcl_Release(held);
    }
    Kez_Free(points);
    Kez_Free(intp);
    return result;
}

int NaturalOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    return SplineOp(Kez_ComputeNaturalSpline, interp, objv);
}

int QuadraticOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    return SplineOp(Kez_ComputeQuadraticSpline, interp, objv);
}

// The entries stay in alphabetical order for the binary search requested in SplineCmd. SplineOp
// reads objv[5] without testing objc and relies on the six words set here.
const Kez_OpSpec splineOps[] = {
    {"natural", 1, reinterpret_cast<Kez_Op>(NaturalOp), 6, 6,
     "x y splx sply"},
    {"quadratic", 1, reinterpret_cast<Kez_Op>(QuadraticOp), 6, 6,
     "x y splx sply"},
};
constexpr int numSplineOps = sizeof(splineOps) / sizeof(splineOps[0]);

int SplineCmd(ClientData clientData, Tcl_Interp *interp, int objc,
              Tcl_Obj *const objv[])
{
    Kez_Op op = Kez_GetOpFromObj(interp, numSplineOps, splineOps, 1, objc,
                                 objv, KEZ_OP_BINARY_SEARCH);
    if (op == nullptr) {
        return TCL_ERROR;
    }
    // Cast back to the operations' real signature before the call, undoing the cast made in the
    // table.
    return reinterpret_cast<Tcl_ObjCmdProc *>(op)(clientData, interp, objc,
                                                  objv);
}

} // namespace

extern "C" int Kez_SplineCmdInitProc(Tcl_Interp *interp)
{
    // Static, so the specification remains valid after this function returns.
    static Kez_CmdSpec cmdSpec = {"spline", SplineCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
