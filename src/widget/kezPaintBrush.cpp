// kezPaintBrush.cpp --
//
// Paint brushes of seven kinds, their constructors and colour procedures,
// the custom options of their option tables, the option type through which
// widgets take brushes, and the paintbrush command with its registry of
// named brushes.
//
// Gradient parameters are clamped to [0, 1] before the colours are
// interpolated, so no channel ever wraps; a zero-length gradient and an
// ellipse of radius 0 give the parameter 0.

#include "kez.h"
#include "kezPaintBrush.h"
#include "kezPaintBrushInt.h"
#include "kezBrushRows.h"
#include "kezPictImage.h"
#include "kezConfig.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezRegistryInt.h"
#include "kezUtil.h"
#include "kezWindow.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tk.h>


namespace {

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------

inline unsigned int Mul8(unsigned int c, unsigned int w)
{
    // Computes c * w / 255 rounded to nearest without a division, for factors from 0 to 255. For
    // 255 and 255: 65025 + 128 = 65153, plus 254 is 65407, and the shift gives 255, so full
    // opacity changes nothing. For 128 and 128 the result is 64.
    unsigned int v = c * w + 128;
    return (v + (v >> 8)) >> 8;
}

inline uint32_t ToU32(Kez_Pixel p)
{
    return p.u32;
}

inline Kez_Pixel ToPixel(uint32_t u)
{
    Kez_Pixel p;
    p.u32 = u;
    return p;
}

double JitterTerm(Kez_PaintBrush brush)
{
    brush->randomSeed *= 1099087573U;
    double r = (double)brush->randomSeed * 2.3283064370807974e-10;
    return r * brush->jitterRange + brush->jitterOffset;
}

// The negated comparison is deliberate: NaN fails every comparison, so "t < 0.0" would let it
// through to the integer conversions. Infinity comes out as 1.
inline double Clamp01(double t)
{
    if (!(t >= 0.0)) {
        return 0.0;     // also NaN
    }
    return (t > 1.0) ? 1.0 : t;
}

// Takes a channel as a fraction and truncates: 0.5 gives 127. Out-of-range values are cut off
// before the cast, so jitter can saturate a channel but not wrap it.
inline int ClampChannel(double v)
{
    if (!(v >= 0.0)) {
        return 0;
    }
    if (v > 1.0) {
        return 255;
    }
    return (int)(v * 255.0);
}

// Differences are signed and run from first to second, so that Interpolate gives first at 0 and
// second at 1. From 229 to 127 the delta is -102.
void SetDeltas(KezColorDeltas *dPtr, Kez_Pixel first, Kez_Pixel second)
{
    dPtr->alpha = (int)second.Alpha - (int)first.Alpha;
    dPtr->red = (int)second.Red - (int)first.Red;
    dPtr->green = (int)second.Green - (int)first.Green;
    dPtr->blue = (int)second.Blue - (int)first.Blue;
}

// Needs g within 0 to 1; the result then lies between the two end colours and the mask changes
// nothing. Outside that range a channel would wrap, so callers clamp first. With 229, delta -102
// and g 0.5 the channel is 178.
Kez_Pixel Interpolate(Kez_Pixel p, const KezColorDeltas *dPtr, double g)
{
    Kez_Pixel c;
    c.Red = (unsigned char)((int)(p.Red + dPtr->red * g) & 0xFF);
    c.Green = (unsigned char)((int)(p.Green + dPtr->green * g) & 0xFF);
    c.Blue = (unsigned char)((int)(p.Blue + dPtr->blue * g) & 0xFF);
    c.Alpha = (unsigned char)((int)(p.Alpha + dPtr->alpha * g) & 0xFF);
    return c;
}

// Scales the colour's own alpha instead of replacing it: alpha 128 under brush alpha 128 becomes
// 64.
inline void ApplyOpacity(Kez_PaintBrush brush, Kez_Pixel *cPtr)
{
    cPtr->Alpha = (unsigned char)Mul8(cPtr->Alpha, (unsigned)brush->alpha);
}

// Steps shared by the gradients after t is known: jitter, log scaling,
// decreasing, then palette or interpolation with opacity.
uint32_t GradientColor(Kez_PaintBrush brush, Kez_Palette palette,
                       Kez_Pixel low, const KezColorDeltas *dPtr, double t)
{
    // Clamping comes before the logarithm and again after jitter, which keeps the argument of
    // log10 between 1 and 10 and the result between 0 and 1.
    t = Clamp01(t);
    if (brush->jitterRange > 0.0) {
        t = Clamp01(t + JitterTerm(brush));
    }
    // Keeps both ends fixed and spreads out the low end: 0 stays 0, 1 stays 1, and 0.5 becomes
    // log10(5.5), about 0.74.
    if (brush->flags & KEZ_GRADIENT_SCALING_LOG) {
        t = log10(9.0 * t + 1.0);
    }
    if (brush->flags & KEZ_GRADIENT_DECREASING) {
        t = 1.0 - t;
    }
    if (palette != nullptr) {
        return ToU32(Kez_Palette_GetAssociatedColor(palette, t));
    }
    Kez_Pixel c = Interpolate(low, dPtr, t);
    ApplyOpacity(brush, &c);
    return ToU32(c);
}

// ---------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------

int ColorBrushConfigProc(Tcl_Interp *, Kez_PaintBrush brush)
{
    // Rebuilds premultColor from the unmultiplied colour each time, so repeated configuring does
    // not darken it. The brush's alpha replaces the colour's own; Kez_SetColorBrushColor makes the
    // two equal, so configuring after it keeps the same colour.
    auto *p = reinterpret_cast<KezColorBrush *>(brush);
    Kez_Pixel c = p->color;
    c.Alpha = (unsigned char)brush->alpha;
    Kez_PremultiplyColor(&c);
    p->premultColor = c;
    return TCL_OK;
}

// Nothing to compute, since the colour does not depend on the position.
void ColorBrushRegionProc(Kez_PaintBrush, int, int, int, int)
{
}

uint32_t ColorBrushColorProc(Kez_PaintBrush brush, int, int)
{
    auto *p = reinterpret_cast<KezColorBrush *>(brush);
    Kez_Pixel c = p->premultColor;
    // One term per pixel is added to the three channels alike. A channel of 100 with a third-term
    // of 0.02 becomes 0.412 of full scale, that is 105.
    if (brush->jitterRange > 0.0) {
        double term = JitterTerm(brush) * 0.3333333333333;
        c.Red = (unsigned char)ClampChannel(c.Red / 255.0 + term);
        c.Green = (unsigned char)ClampChannel(c.Green / 255.0 + term);
        c.Blue = (unsigned char)ClampChannel(c.Blue / 255.0 + term);
    }
    return ToU32(c);
}

// ---------------------------------------------------------------------------
// Linear gradient
// ---------------------------------------------------------------------------

// Products are truncated like the other kinds; huge factors saturate.
int TruncToInt(double v)
{
    // The bounds are tested before the cast because converting a double that does not fit an int
    // is undefined in C++. NaN fails the first comparison and is picked out by being unequal to
    // itself.
    if (!(v > -2147483648.0)) {
        return (v != v) ? 0 : INT32_MIN;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    return (int)v;
}

int LinearGradientBrushConfigProc(Tcl_Interp *, Kez_PaintBrush brush)
{
    // The colour procedure reads only low and these deltas, so this must run again after low or
    // high changes. Kez_SetLinearGradientBrushColors does not do it by itself.
    auto *p = reinterpret_cast<KezLinearGradientBrush *>(brush);
    SetDeltas(&p->deltas, p->low, p->high);
    return TCL_OK;
}

// Turns the fractional end points into pixels of the region. With the constructor's points, a 200
// by 100 region at 0,0 and the brush origin at 0,0, the line runs from (100, 0) to (100, 100):
// length 100, flagged vertical. Must run again whenever the region or the brush origin changes.
void LinearGradientBrushRegionProc(Kez_PaintBrush brush, int x, int y,
                                   int width, int height)
{
    auto *p = reinterpret_cast<KezLinearGradientBrush *>(brush);
    double ox = (double)x - brush->xOrigin, oy = (double)y - brush->yOrigin;
    p->x1 = TruncToInt((double)TruncToInt(p->from[0] * width) + ox);
    p->y1 = TruncToInt((double)TruncToInt(p->from[1] * height) + oy);
    p->x2 = TruncToInt((double)TruncToInt(p->to[0] * width) + ox);
    p->y2 = TruncToInt((double)TruncToInt(p->to[1] * height) + oy);
    p->length = hypot((double)p->x2 - p->x1, (double)p->y2 - p->y1);
    p->inverseLength = (p->length > 0.0) ? 1.0 / p->length : 0.0;
    // The brush is reused for other regions, so the direction bits of the previous one have to go
    // before the new one is set.
    brush->flags &= ~(KEZ_GRADIENT_VERTICAL | KEZ_GRADIENT_HORIZONTAL |
                      KEZ_GRADIENT_DIAGONAL);
    // Coinciding end points are flagged vertical too; the colour procedure tests the length before
    // the flags, so it does not divide by zero for them.
    if (p->x1 == p->x2) {
        brush->flags |= KEZ_GRADIENT_VERTICAL;
    } else if (p->y1 == p->y2) {
        brush->flags |= KEZ_GRADIENT_HORIZONTAL;
    } else {
        brush->flags |= KEZ_GRADIENT_DIAGONAL;
    }
}

uint32_t LinearGradientBrushColorProc(Kez_PaintBrush brush, int x, int y)
{
    auto *p = reinterpret_cast<KezLinearGradientBrush *>(brush);
    double t;
    // A calculation procedure takes the place of the line geometry and receives positions relative
    // to the brush origin. When it does not return TCL_OK the pixel is 0, all channels and alpha
    // clear.
    if (p->calcProc != nullptr) {
        if ((*p->calcProc)(brush->clientData,
                           TruncToInt((double)x - brush->xOrigin),
                           TruncToInt((double)y - brush->yOrigin),
                           &t) != TCL_OK) {
            return 0;
        }
    } else if (p->length <= 0.0) {
        t = 0.0;
    } else if (brush->flags & KEZ_GRADIENT_HORIZONTAL) {
        // Signed on purpose: a pixel before the start gives a negative t, which GradientColor
        // clamps to the first colour. This also works when x2 is left of x1.
        t = ((double)x - p->x1) / ((double)p->x2 - p->x1);
    } else if (brush->flags & KEZ_GRADIENT_VERTICAL) {
        t = ((double)y - p->y1) / ((double)p->y2 - p->y1);
    } else {
        // The distance from the start to the point Kez_GetProjection2 returns, as a share of the
        // line's length. On a line from (0, 0) to (100, 100) the point (50, 50) gives 70.7 /
        // 141.4, or 0.5.
        Kez_Point2d q = Kez_GetProjection2(x, y, p->x1, p->y1, p->x2, p->y2);
        t = hypot(q.x - p->x1, q.y - p->y1) * p->inverseLength;
    }
    // Past the end only the fraction counts: 1.25 becomes 0.25. With reversing, odd repeats run
    // backwards, so 1.25 becomes 0.75 and 2.25 is 0.25 again. Exactly 1 is left alone and keeps
    // the end colour. Infinity is excluded because subtracting its floor would give NaN; the clamp
    // turns it into 1.
    if (t > 1.0 && isfinite(t)) {
        double whole = floor(t);
        double f = t - whole;
        if ((brush->flags & KEZ_GRADIENT_REVERSING) &&
            fmod(whole, 2.0) != 0.0) {
            f = 1.0 - f;
        }
        t = f;
    }
    return GradientColor(brush, p->palette, p->low, &p->deltas, t);
}

// ---------------------------------------------------------------------------
// Radial gradient
// ---------------------------------------------------------------------------

int RadialGradientBrushConfigProc(Tcl_Interp *, Kez_PaintBrush brush)
{
    // The colour and row procedures work from low and the deltas, so the brush must be configured
    // again after either colour changes.
    auto *p = reinterpret_cast<KezRadialGradientBrush *>(brush);
    SetDeltas(&p->deltas, p->low, p->high);
    return TCL_OK;
}

// A positive diameter gives a circle measured on the shorter side: 0.5 in a 200 by 100 region is a
// radius of 25. Otherwise width and height are shares of the region's sides, and 1.0 for both
// gives radii 100 and 50.
void RadialGradientBrushRegionProc(Kez_PaintBrush brush, int x, int y,
                                   int width, int height)
{
    auto *p = reinterpret_cast<KezRadialGradientBrush *>(brush);
    p->cx = TruncToInt((double)TruncToInt(p->center[0] * width) + x -
                       brush->xOrigin);
    p->cy = TruncToInt((double)TruncToInt(p->center[1] * height) + y -
                       brush->yOrigin);
    if (p->diameter > 0.0) {
        int side = (width < height) ? width : height;
        p->rx = p->ry = TruncToInt(side * p->diameter * 0.5);
    } else {
        p->rx = TruncToInt(width * p->width * 0.5);
        p->ry = TruncToInt(height * p->height * 0.5);
    }
}

// t is 0 at the centre and 1 on the ellipse; beyond it GradientColor clamps to the end colour.
// With radii 100 and 50 and a pixel 50 to the right: e2 is 10000 * 2500, its root 5000, and t =
// 2500 / 5000 = 0.5.
uint32_t RadialGradientBrushColorProc(Kez_PaintBrush brush, int x, int y)
{
    auto *p = reinterpret_cast<KezRadialGradientBrush *>(brush);
    double dx = (double)x - p->cx, dy = (double)y - p->cy;
    // d / e with d the distance and e the ellipse radius in the direction
    // of (dx, dy): with a = atan(dy / dx), e = hypot(rx cos a, ry sin a),
    // which reduces to one square root.
    double dx2 = dx * dx, dy2 = dy * dy;
    double e2 = (double)p->rx * p->rx * dx2 + (double)p->ry * p->ry * dy2;
    double t = (e2 > 0.0) ? (dx2 + dy2) / sqrt(e2) : 0.0;
    return GradientColor(brush, p->palette, p->low, &p->deltas, t);
}

// A row of the radial gradient: the same products, sums, square roots and
// quotients as the colour procedure (so the same t to the last bit), two
// pixels at a time where the processor has double-precision vectors.
void RadialGradientBrushColorRow(Kez_PaintBrush brush, int x, int y, int n,
                                 uint32_t *out)
{
    // Repeats the arithmetic of RadialGradientBrushColorProc, GradientColor, Interpolate and
    // ApplyOpacity. A change to one of those must be made here as well, or a row will differ from
    // the same pixels fetched singly.
    auto *p = reinterpret_cast<KezRadialGradientBrush *>(brush);
    double dy = (double)y - p->cy;
    // dy is the same for the whole row, so its square and its part of e2 are computed once.
    double dy2 = dy * dy;
    double rx2 = (double)p->rx * p->rx;
    double ey = (double)p->ry * p->ry * dy2;
    // Jitter, palettes and log scaling go through GradientColor pixel by pixel. For jitter this
    // also keeps the seed advancing from left to right as in single calls.
    bool simple = brush->jitterRange <= 0.0 && p->palette == nullptr &&
                  !(brush->flags & KEZ_GRADIENT_SCALING_LOG);
    bool decreasing = (brush->flags & KEZ_GRADIENT_DECREASING) != 0;
    double lr = p->low.Red, lg = p->low.Green, lb = p->low.Blue;
    double la = p->low.Alpha;
    double dr = p->deltas.red, dg = p->deltas.green, db = p->deltas.blue;
    double da = p->deltas.alpha;
    unsigned opacity = (unsigned)brush->alpha;
    double t[64];
    // Works in batches of 64 so the buffers have a fixed size on the stack. A row of 100 pixels
    // takes a batch of 64 and one of 36; n of 0 or less writes nothing.
    for (int done = 0; done < n; done += 64) {
        int m = std::min(n - done, 64);
        int i = 0;
#if defined(__SSE2__)
        __m128d vcx = _mm_set1_pd((double)p->cx);
        __m128d vrx2 = _mm_set1_pd(rx2), vey = _mm_set1_pd(ey);
        __m128d vdy2 = _mm_set1_pd(dy2), zero = _mm_setzero_pd();
        // Stops one short so that a pair never reaches past the batch; the last pixel of an odd
        // batch is left to the scalar loop.
        for (; i + 1 < m; i += 2) {
            double x0 = (double)x + done + i;
            // _mm_set_pd takes the high lane first, so the lower lane holds pixel i and the store
            // below puts the pair in order.
            __m128d dx = _mm_sub_pd(_mm_set_pd(x0 + 1.0, x0), vcx);
            __m128d dx2 = _mm_mul_pd(dx, dx);
            __m128d e2 = _mm_add_pd(_mm_mul_pd(vrx2, dx2), vey);
            __m128d q = _mm_div_pd(_mm_add_pd(dx2, vdy2), _mm_sqrt_pd(e2));
            // 0 where e2 is not above 0 (the lanes' quotients are NaN or
            // infinite there and are discarded).
            __m128d pos = _mm_cmpgt_pd(e2, zero);
            _mm_storeu_pd(t + i, _mm_and_pd(pos, q));
        }
#endif
        // Finishes what the vector loop left, at most one pixel, or does the whole batch where
        // there is no SSE2. It has to stay equal to the vector code above.
        for (; i < m; i++) {
            double dx = (double)x + done + i - p->cx;
            double dx2 = dx * dx;
            double e2 = rx2 * dx2 + ey;
            t[i] = (e2 > 0.0) ? (dx2 + dy2) / sqrt(e2) : 0.0;
        }
        if (!simple) {
            for (i = 0; i < m; i++) {
                out[done + i] = GradientColor(brush, p->palette, p->low,
                                              &p->deltas, t[i]);
            }
            continue;
        }
        // GradientColor without jitter, log scaling or palette: the
        // channels truncated to integers, then packed.
        int ch[4][64];
        i = 0;
#if defined(__SSE2__)
        __m128d one = _mm_set1_pd(1.0);
        __m128d vl[4] = {_mm_set1_pd(lr), _mm_set1_pd(lg), _mm_set1_pd(lb),
                         _mm_set1_pd(la)};
        __m128d vd[4] = {_mm_set1_pd(dr), _mm_set1_pd(dg), _mm_set1_pd(db),
                         _mm_set1_pd(da)};
        // The zero has to remain the second operand of the maximum: the instruction returns its
        // second operand when either one is NaN.
        for (; i + 1 < m; i += 2) {
            // The maximum takes 0 for NaN like Clamp01.
            __m128d g = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(t + i),
                                              _mm_setzero_pd()),
                                   one);
            if (decreasing) {
                g = _mm_sub_pd(one, g);
            }
            for (int k = 0; k < 4; k++) {
                // The conversion truncates like the int casts of the scalar loop; a rounding
                // conversion would make colours differ between even and odd positions.
                __m128i v = _mm_cvttpd_epi32(
                    _mm_add_pd(vl[k], _mm_mul_pd(vd[k], g)));
                // The two results sit in the low 64 bits, which fill ch[k][i] and ch[k][i + 1].
                _mm_storel_epi64(reinterpret_cast<__m128i *>(&ch[k][i]), v);
            }
        }
#endif
        for (; i < m; i++) {
            double g = Clamp01(t[i]);
            if (decreasing) {
                g = 1.0 - g;
            }
            ch[0][i] = (int)(lr + dr * g);
            ch[1][i] = (int)(lg + dg * g);
            ch[2][i] = (int)(lb + db * g);
            ch[3][i] = (int)(la + da * g);
        }
        // Same masking and opacity step as Interpolate and ApplyOpacity; red, green and blue are
        // not scaled by the opacity.
        for (i = 0; i < m; i++) {
            Kez_Pixel c;
            c.Red = (unsigned char)(ch[0][i] & 0xFF);
            c.Green = (unsigned char)(ch[1][i] & 0xFF);
            c.Blue = (unsigned char)(ch[2][i] & 0xFF);
            c.Alpha = (unsigned char)Mul8((unsigned)(ch[3][i] & 0xFF),
                                          opacity);
            out[done + i] = c.u32;
        }
    }
}

// ---------------------------------------------------------------------------
// Conical gradient
// ---------------------------------------------------------------------------

int ConicalGradientBrushConfigProc(Tcl_Interp *, Kez_PaintBrush brush)
{
    // The option is given in degrees and the colour procedure needs radians, so 45 becomes about
    // 0.785. Until the brush is configured, rotation is still 0 whatever rotate says.
    auto *p = reinterpret_cast<KezConicalGradientBrush *>(brush);
    SetDeltas(&p->deltas, p->low, p->high);
    p->rotation = p->rotate * 0.017453292519943295;
    return TCL_OK;
}

// Only the centre depends on the region. A conical gradient has no radius, so its colours continue
// outwards without limit.
void ConicalGradientBrushRegionProc(Kez_PaintBrush brush, int x, int y,
                                    int width, int height)
{
    auto *p = reinterpret_cast<KezConicalGradientBrush *>(brush);
    p->cx = TruncToInt((double)TruncToInt(width * p->center[0]) + x -
                       brush->xOrigin);
    p->cy = TruncToInt((double)TruncToInt(height * p->center[1]) + y -
                       brush->yOrigin);
}

// The colour depends only on the direction from the centre, and opposite directions share it.
// Rotated by 45 degrees, a pixel straight to the right gives cos(0.785) = 0.71, one at (10, -10)
// gives 1 and one at (10, 10) gives 0.
uint32_t ConicalGradientBrushColorProc(Kez_PaintBrush brush, int x, int y)
{
    auto *p = reinterpret_cast<KezConicalGradientBrush *>(brush);
    double dx = (double)x - p->cx;
    // Straight above or below, and at the centre itself, the quotient has no value, so a quarter
    // turn is used. Atan jumps by half a turn across the vertical, but that only flips the sign of
    // the cosine, which fabs removes.
    double angle = (dx == 0.0) ? 1.5707963267948966
                               : atan(((double)y - p->cy) / dx);
    double t = fabs(cos(angle + p->rotation));
    return GradientColor(brush, p->palette, p->low, &p->deltas, t);
}

// ---------------------------------------------------------------------------
// Stripes and checkers
// ---------------------------------------------------------------------------

int StripesBrushConfigProc(Tcl_Interp *, Kez_PaintBrush brush)
{
    // The deltas run from on to off, so OnOffColor picks on with 0 and off with 1. Both colours
    // must be set before this is called.
    auto *p = reinterpret_cast<KezStripesBrush *>(brush);
    SetDeltas(&p->deltas, p->on, p->off);
    return TCL_OK;
}

int CheckersBrushConfigProc(Tcl_Interp *, Kez_PaintBrush brush)
{
    auto *p = reinterpret_cast<KezCheckersBrush *>(brush);
    SetDeltas(&p->deltas, p->on, p->off);
    return TCL_OK;
}

// Without jitter the result is exactly one of the two colours. Jitter moves it a little towards
// the other: with offset -0.05 and range 0.2, on pixels use 0 to 0.175 and off pixels 0.925 to 1
// after clamping. The clamp is needed because Interpolate wraps outside 0 to 1.
uint32_t OnOffColor(Kez_PaintBrush brush, Kez_Pixel on,
                    const KezColorDeltas *dPtr, bool isOn)
{
    double g = isOn ? 0.0 : 1.0;
    if (brush->jitterRange > 0.0) {
        double j = JitterTerm(brush);
        g = isOn ? j - brush->jitterOffset / 2.0
                 : 1.0 + brush->jitterOffset / 2.0 + j;
        g = Clamp01(g);
    }
    Kez_Pixel c = Interpolate(on, dPtr, g);
    ApplyOpacity(brush, &c);
    return ToU32(c);
}

// Empty because stripes are counted from the brush origin, not from the region, so neighbouring
// regions painted with the same origin line up.
void StripesBrushRegionProc(Kez_PaintBrush, int, int, int, int)
{
}

// Vertical stripes vary along x, all others along y. With stride 2, positions 0 and 1 are off, 2
// and 3 on, 4 and 5 off. The stride is a divisor and must not be 0, which the constructor's value
// and the -stride option type take care of.
uint32_t StripesBrushColorProc(Kez_PaintBrush brush, int x, int y)
{
    auto *p = reinterpret_cast<KezStripesBrush *>(brush);
    long pos = (brush->flags & KEZ_STRIPES_VERTICAL)
                   ? (long)x - brush->xOrigin
                   : (long)y - brush->yOrigin;
    long index = pos / p->stride;
    return OnOffColor(brush, p->on, &p->deltas, (index & 1) != 0);
}

// The pattern starts at the region's corner less the brush origin. A brush whose region was not
// set still has 0,0 from its allocation.
void CheckersBrushRegionProc(Kez_PaintBrush brush, int x, int y, int, int)
{
    auto *p = reinterpret_cast<KezCheckersBrush *>(brush);
    p->regionX = TruncToInt((double)x - brush->xOrigin);
    p->regionY = TruncToInt((double)y - brush->yOrigin);
}

// A square is on when exactly one of its cell numbers is odd. With stride 10 and the region at
// 0,0, pixel (5, 5) is off, (15, 5) on and (15, 15) off.
uint32_t CheckersBrushColorProc(Kez_PaintBrush brush, int x, int y)
{
    auto *p = reinterpret_cast<KezCheckersBrush *>(brush);
    long cx = labs((long)x - p->regionX) / p->stride;
    long cy = labs((long)y - p->regionY) / p->stride;
    bool isOn = ((cx & 1) != 0) != ((cy & 1) != 0);
    return OnOffColor(brush, p->on, &p->deltas, isOn);
}

// ---------------------------------------------------------------------------
// Tile
// ---------------------------------------------------------------------------

void ForgetTilePicture(KezTileBrush *p)
{
    // Only a copy made for this tile is freed; a picture that still belongs to the image is just
    // let go. Clearing the flag with the pointer keeps a later borrowed picture from being freed
    // as if it were a copy.
    if (p->picture != nullptr &&
        (p->head.flags & KEZ_TILE_PICTURE_OWNED)) {
        Kez_FreePicture(p->picture);
    }
    p->picture = nullptr;
    p->head.flags &= ~KEZ_TILE_PICTURE_OWNED;
}

// Takes the tile's picture from its image; false (the message in INTERP)
// when the copy of a photo could not be had.
bool FetchTilePicture(Tcl_Interp *interp, KezTileBrush *p)
{
    // The old picture goes first, since a borrowed one may no longer be valid once the image has
    // changed. No image or a deleted one counts as success and leaves the tile empty.
    ForgetTilePicture(p);
    if (p->image == nullptr || Kez_Image_IsDeleted(p->image)) {
        return true;
    }
    int isCopy = 0;
    Kez_Picture picture = Kez_GetPictureFromImage(interp, p->image, &isCopy);
    if (picture == nullptr) {
        // Photos and pictures without pixels leave the tile empty; a photo
        // with pixels gives none only when memory for the copy ran out.
        if (!isCopy) {
            return true;
        }
        auto photo = static_cast<Tk_PhotoHandle>(Kez_Image_GetModelData(p->image));
        Tk_PhotoImageBlock block;
        // Zeroed in advance so that a missing photo handle reads as a photo without pixels and not
        // as a failure.
        block.width = block.height = 0;
        if (photo != nullptr) {
            Tk_PhotoGetImage(photo, &block);
        }
        return block.width < 1 || block.height < 1;
    }
    // TileBrushColorProc multiplies by alpha itself, after jitter and opacity. A picture left
    // premultiplied would have alpha applied twice and come out too dark.
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        Kez_UnmultiplyColors(picture);
    }
    p->picture = picture;
    if (isCopy) {
        p->head.flags |= KEZ_TILE_PICTURE_OWNED;
    }
    return true;
}

// Without an image the picture is left untouched, so one given through Kez_SetTileBrushPicture
// survives configuring.
int TileBrushConfigProc(Tcl_Interp *interp, Kez_PaintBrush brush)
{
    auto *p = reinterpret_cast<KezTileBrush *>(brush);
    if (p->image != nullptr && !FetchTilePicture(interp, p)) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The tile's first pixel falls on the region's corner less the brush origin, so this has to run
// before colours are asked for.
void TileBrushRegionProc(Kez_PaintBrush brush, int x, int y, int, int)
{
    auto *p = reinterpret_cast<KezTileBrush *>(brush);
    p->regionX = TruncToInt((double)x - brush->xOrigin);
    p->regionY = TruncToInt((double)y - brush->yOrigin);
}

// The remainder wraps the position into the picture: with width 16, position 20 reads column 4.
// C++ gives the remainder the sign of the position, so labs is what keeps the index within the
// picture left of or above the corner: -3 reads column 3. An empty tile gives 0.
uint32_t TileBrushColorProc(Kez_PaintBrush brush, int x, int y)
{
    auto *p = reinterpret_cast<KezTileBrush *>(brush);
    if (p->picture == nullptr) {
        return 0;
    }
    long dx = ((long)x - p->regionX) % p->picture->width;
    long dy = ((long)y - p->regionY) % p->picture->height;
    Kez_Pixel c = *Kez_PicturePixel(p->picture, labs(dx), labs(dy));
    if (brush->jitterRange > 0.0) {
        double j = JitterTerm(brush);
        c.Red = (unsigned char)ClampChannel(c.Red / 255.0 + j);
        c.Green = (unsigned char)ClampChannel(c.Green / 255.0 + j);
        c.Blue = (unsigned char)ClampChannel(c.Blue / 255.0 + j);
    }
    // Order matters: jitter and opacity work on unmultiplied channels, and the multiplication
    // comes last so that it uses the final alpha.
    ApplyOpacity(brush, &c);
    Kez_PremultiplyColor(&c);
    return ToU32(c);
}

// Releases the picture only. The image instance belongs to the -image option, and FreeImageOption
// lets it go when the options are freed.
void TileBrushFreeProc(Kez_PaintBrush brush)
{
    ForgetTilePicture(reinterpret_cast<KezTileBrush *>(brush));
}

// The public functions reach a brush's behaviour only through its class record. A null free
// procedure means the kind owns nothing beyond its own record; the tile is the only one that does.
const Kez_PaintBrushClass tileBrushClass = {
    KEZ_BRUSH_TILE, "tile", TileBrushConfigProc, TileBrushRegionProc,
    TileBrushColorProc, TileBrushFreeProc};
const Kez_PaintBrushClass linearGradientBrushClass = {
    KEZ_BRUSH_LINEAR, "linear", LinearGradientBrushConfigProc,
    LinearGradientBrushRegionProc, LinearGradientBrushColorProc, nullptr};
const Kez_PaintBrushClass radialGradientBrushClass = {
    KEZ_BRUSH_RADIAL, "radial", RadialGradientBrushConfigProc,
    RadialGradientBrushRegionProc, RadialGradientBrushColorProc, nullptr};
const Kez_PaintBrushClass colorBrushClass = {
    KEZ_BRUSH_COLOR, "color", ColorBrushConfigProc, ColorBrushRegionProc,
    ColorBrushColorProc, nullptr};
const Kez_PaintBrushClass conicalGradientBrushClass = {
    KEZ_BRUSH_CONICAL, "conical", ConicalGradientBrushConfigProc,
    ConicalGradientBrushRegionProc, ConicalGradientBrushColorProc, nullptr};
const Kez_PaintBrushClass checkersBrushClass = {
    KEZ_BRUSH_CHECKERS, "checkers", CheckersBrushConfigProc,
    CheckersBrushRegionProc, CheckersBrushColorProc, nullptr};
const Kez_PaintBrushClass stripesBrushClass = {
    KEZ_BRUSH_STRIPES, "stripes", StripesBrushConfigProc,
    StripesBrushRegionProc, StripesBrushColorProc, nullptr};

// size is that of the whole kind, whose shared head comes first, which is what allows the casts
// between brush and kind. Everything not set here is zero: no name, no notifiers, no flags, no
// palette or picture. The caller owns the one reference. The fixed seed gives every new brush the
// same sequence of noise.
Kez_PaintBrush NewBrush(size_t size, const Kez_PaintBrushClass *classPtr)
{
    auto brush = static_cast<Kez_PaintBrush>(Kez_AssertCalloc(1, size));
    brush->brushClass = classPtr;
    brush->refCount = 1;
    brush->alpha = 0xFF;
    brush->jitterOffset = -0.05;
    brush->jitterRange = 0.0;
    brush->randomSeed = 31337;
    return brush;
}

// ---------------------------------------------------------------------------
// Custom options
// ---------------------------------------------------------------------------

template <typename T> T &Field(char *record, int offset)
{
    return *reinterpret_cast<T *>(record + offset);
}

// The value is stored as a fraction, 20 as 0.2. Passing no interpreter to Tcl_GetDoubleFromObj
// keeps Tcl's own message out, so that non-numbers and out-of-range numbers get the same one.
int ObjToJitter(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    double value;
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, &value) != TCL_OK ||
        !(value >= 0.0 && value <= 100.0)) {
        Tcl_AppendResult(interp, "invalid percent jitter \"",
                         Tcl_GetString(objPtr),
                         "\" number should be between 0 and 100",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    Field<double>(record, offset) = value / 100.0;
    return TCL_OK;
}

Tcl_Obj *JitterToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    return Tcl_NewDoubleObj(Field<double>(record, offset) * 100.0);
}

// Stored as an alpha from 0 to 255, rounded down: 50 percent is 127.5 and becomes 127. Printing
// that gives about 49.8, so a value read back may differ slightly from the one set.
int ObjToOpacity(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int offset, int)
{
    double value;
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, &value) != TCL_OK ||
        !(value >= 0.0 && value <= 100.0)) {
        Tcl_AppendResult(interp, "invalid percent opacity \"",
                         Tcl_GetString(objPtr),
                         "\": number should be between 0 and 100",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    Field<int>(record, offset) = (int)floor(value / 100.0 * 255.0);
    return TCL_OK;
}

Tcl_Obj *OpacityToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                      int offset, int)
{
    return Tcl_NewDoubleObj(Field<int>(record, offset) / 255.0 * 100.0);
}

const KezFlagWords colorScalingWords = {
    KEZ_GRADIENT_SCALING_LINEAR | KEZ_GRADIENT_SCALING_LOG,
    "unknown coloring scaling \"", "\": should be linear or logarithmic.",
    "???",
    {{"linear", 0, KEZ_GRADIENT_SCALING_LINEAR, "linear"},
     {"logarithmic", 3, KEZ_GRADIENT_SCALING_LOG, "log"},
     {nullptr, 0, 0, nullptr}}};

// "no" carries no bits, so it stands for neither repeating nor reversing.
const KezFlagWords repeatWords = {
    KEZ_GRADIENT_REPEAT | KEZ_GRADIENT_REVERSING, "unknown repeat value \"",
    "\": should be yes, no, or reversing.", "no",
    {{"no", 0, 0, "no"},
     {"yes", 0, KEZ_GRADIENT_REPEAT, "yes"},
     {"reversing", 0, KEZ_GRADIENT_REVERSING, "reversing"}}};

const KezFlagWords orientWords = {
    KEZ_STRIPES_VERTICAL | KEZ_STRIPES_HORIZONTAL, "unknown orient value \"",
    "\": should be vertical or horizontal.", "???",
    {{"vertical", 0, KEZ_STRIPES_VERTICAL, "vertical"},
     {"horizontal", 0, KEZ_STRIPES_HORIZONTAL, "horizontal"},
     {nullptr, 0, 0, nullptr}}};

// One pair of procedures serves scaling, repeat and orientation; the word table given as client
// data makes the difference.
int ObjToFlagWord(ClientData clientData, Tcl_Interp *interp, Tk_Window,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    return KezParseFlagWord(interp, static_cast<const KezFlagWords *>(clientData),
                            objPtr, &Field<unsigned int>(record, offset));
}

Tcl_Obj *FlagWordToObj(ClientData clientData, Tcl_Interp *, Tk_Window,
                       char *record, int offset, int)
{
    return Tcl_NewStringObj(
        KezFlagWordName(static_cast<const KezFlagWords *>(clientData),
                        Field<unsigned int>(record, offset)),
        -1);
}

// Positions: an anchor word, two numbers, or a pair of a vertical word
// (top, bottom, center) and a horizontal one (left, right, center) in
// either order, as in "top left" or "center right".
// 1, with the fraction along its axis, when W is LOW (0), HIGH (1) or
// center (0.5); else 0.
int AxisWord(const char *w, const char *low, const char *high, double *fPtr)
{
    if (strcmp(w, low) == 0) {
        *fPtr = 0.0;
    } else if (strcmp(w, high) == 0) {
        *fPtr = 1.0;
    } else if (strcmp(w, "center") == 0) {
        *fPtr = 0.5;
    } else {
        return 0;
    }
    return 1;
}

int VerticalWord(const char *w, double *yPtr)
{
    return AxisWord(w, "top", "bottom", yPtr);
}

int HorizontalWord(const char *w, double *xPtr)
{
    return AxisWord(w, "left", "right", xPtr);
}

// The result is collected in x and y and stored only at the end, so a bad position leaves the
// field unchanged. The field is two consecutive doubles, x first. "ne" gives 1 and 0, and "bottom
// left" gives 0 and 1.
int ObjToPosition(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int offset, int)
{
    double *pos = &Field<double>(record, offset);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    double x = 0.0, y = 0.0;
    if (objc > 2) {
        Tcl_AppendResult(interp, "unknown position \"", Tcl_GetString(objPtr),
                         "\": should be \"top left\" or \"nw\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    // An empty list is not an error; it means the middle of the top edge.
    if (objc == 0) {
        x = 0.5;
        y = 0.0;
    } else if (objc == 1) {
        static const struct {
            const char *name;
            double x, y;
        } anchors[] = {{"nw", 0, 0}, {"n", 0.5, 0}, {"ne", 1, 0},
                       {"w", 0, 0.5}, {"c", 0.5, 0.5}, {"e", 1, 0.5},
                       {"sw", 0, 1}, {"s", 0.5, 1}, {"se", 1, 1}};
        const char *word = Tcl_GetString(objv[0]);
        bool found = false;
        for (const auto &a : anchors) {
            if (strcmp(word, a.name) == 0) {
                x = a.x;
                y = a.y;
                found = true;
                break;
            }
        }
        if (!found) {
            Tcl_AppendResult(interp, "unknown position \"", word,
                             "\": should be nw, n, ne, w, c, e, sw, s, or se.",
                             (char *)nullptr);
            return TCL_ERROR;
        }
    } else {
        double a, b;
        bool aNum = Tcl_GetDoubleFromObj(nullptr, objv[0], &a) == TCL_OK;
        bool bNum = Tcl_GetDoubleFromObj(nullptr, objv[1], &b) == TCL_OK;
        const char *w0 = Tcl_GetString(objv[0]);
        const char *w1 = Tcl_GetString(objv[1]);
        // Two numbers are taken as x and y as they are, without a range check, so a point may lie
        // outside the region. Words usually put the vertical one first, numbers do not.
        if (aNum && bNum) {
            x = a;
            y = b;
        } else if (aNum || bNum) {
            // One number and one word: the word must be of the other axis.
            const char *bad = aNum ? w1 : w0;
            Tcl_AppendResult(interp, "unknown position \"", bad, "\": should "
                             "be top, bottom, or center.", (char *)nullptr);
            return TCL_ERROR;
        } else if (VerticalWord(w0, &y)) {
            if (!HorizontalWord(w1, &x)) {
                Tcl_AppendResult(interp, "unknown position \"", w1,
                                 "\": should be left, right, or center.",
                                 (char *)nullptr);
                return TCL_ERROR;
            }
        } else if (HorizontalWord(w0, &x)) {
            if (!VerticalWord(w1, &y)) {
                Tcl_AppendResult(interp, "unknown position \"", w1,
                                 "\": should be top, bottom, or center.",
                                 (char *)nullptr);
                return TCL_ERROR;
            }
        } else {
            Tcl_AppendResult(interp, "unknown position \"", w0,
                             "\": should be top, bottom, or center.",
                             (char *)nullptr);
            return TCL_ERROR;
        }
    }
    pos[0] = x;
    pos[1] = y;
    return TCL_OK;
}

// Prints two numbers whatever form was given: "top left" reads back as "0.0 0.0", which
// ObjToPosition accepts again.
Tcl_Obj *PositionToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    double *pos = &Field<double>(record, offset);
    Tcl_Obj *objv[2] = {Tcl_NewDoubleObj(pos[0]), Tcl_NewDoubleObj(pos[1])};
    return Tcl_NewListObj(2, objv);
}

// Declared ahead because a notifier is identified by procedure and client data: ForgetPalette has
// to name the same pair that ObjToPalette registered.
void PaletteChangedProc(Kez_Palette, ClientData clientData,
                        unsigned int flags);

// The palette field sits at the same offset in every gradient kind, right
// after the head; the brush record is the option record.  Letting go
// removes the notifier and drops the reference the lookup took; a deleted
// palette was already cleared by PaletteChangedProc.
void ForgetPalette(char *record, int offset)
{
    auto &field = Field<Kez_Palette>(record, offset);
    Kez_Palette palette = field;
    if (palette != nullptr) {
        field = nullptr;
        // The notifier is removed while our reference still keeps the palette; after the release
        // it might no longer exist.
        Kez_Palette_DeleteNotifier(palette, PaletteChangedProc, record);
        Kez_Palette_Free(palette);
    }
}

void PaletteChangedProc(Kez_Palette, ClientData clientData,
                        unsigned int flags)
{
    if (flags & KEZ_PALETTE_DELETE_NOTIFY) {
        // The cast stands for all gradient kinds and is right only while their palette fields
        // share one offset. The pointer is just cleared here, and ForgetPalette then finds nothing
        // to release.
        auto *p = static_cast<KezLinearGradientBrush *>(clientData);
        p->palette = nullptr;
    }
}

// An empty string removes the palette. Otherwise the new one is looked up before the old is let
// go, so an unknown name keeps the old palette, and naming the same palette again does not drop
// its reference in between.
int ObjToPalette(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int offset, int)
{
    const char *string = Tcl_GetString(objPtr);
    if (string[0] == '\0') {
        ForgetPalette(record, offset);
        return TCL_OK;
    }
    Kez_Palette palette;
    if (Kez_Palette_GetFromObj(interp, objPtr, &palette) != TCL_OK) {
        return TCL_ERROR;
    }
    ForgetPalette(record, offset);
    Field<Kez_Palette>(record, offset) = palette;
    Kez_Palette_CreateNotifier(palette, PaletteChangedProc, record);
    return TCL_OK;
}

Tcl_Obj *PaletteToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                      int offset, int)
{
    Kez_Palette palette = Field<Kez_Palette>(record, offset);
    if (palette == nullptr || Kez_Palette_Name(palette) == nullptr) {
        return Tcl_NewStringObj("", -1);
    }
    return Tcl_NewStringObj(Kez_Palette_Name(palette), -1);
}

void FreePaletteOption(ClientData, Display *, char *record, int offset)
{
    ForgetPalette(record, offset);
}

// The client data must be the owner record of the brush being configured, and Tk keeps that
// pointer for its change callbacks. The new instance is obtained before the old one is freed, so a
// bad name leaves the old image in place. The tile's picture follows only when the brush is
// configured afterwards.
int ObjToImage(ClientData clientData, Tcl_Interp *interp, Tk_Window,
               Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *ownerPtr = static_cast<KezTileOwner *>(clientData);
    Tk_Image image = Tk_GetImage(interp, ownerPtr->tkwin,
                                 Tcl_GetString(objPtr),
                                 KezTileImageChangedProc, ownerPtr);
    if (image == nullptr) {
        return TCL_ERROR;
    }
    auto &field = Field<Tk_Image>(record, offset);
    if (field != nullptr) {
        Tk_FreeImage(field);
    }
    field = image;
    return TCL_OK;
}

// A deleted image prints as empty although its instance is still held.
Tcl_Obj *ImageToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    Tk_Image image = Field<Tk_Image>(record, offset);
    if (image == nullptr || Kez_Image_IsDeleted(image)) {
        return Tcl_NewStringObj("", -1);
    }
    return Tcl_NewStringObj(Kez_Image_Name(image), -1);
}

// Clearing the field makes a second call do nothing, and lets FetchTilePicture see that there is
// no image.
void FreeImageOption(ClientData, Display *, char *record, int offset)
{
    auto &field = Field<Tk_Image>(record, offset);
    if (field != nullptr) {
        Tk_FreeImage(field);
        field = nullptr;
    }
}

} // namespace

Kez_CustomOption kezBrushJitterOption = {ObjToJitter, JitterToObj, nullptr,
                                         nullptr};
Kez_CustomOption kezBrushOpacityOption = {ObjToOpacity, OpacityToObj, nullptr,
                                          nullptr};
Kez_CustomOption kezBrushColorScalingOption = {
    ObjToFlagWord, FlagWordToObj, nullptr,
    const_cast<KezFlagWords *>(&colorScalingWords)};
Kez_CustomOption kezBrushRepeatOption = {
    ObjToFlagWord, FlagWordToObj, nullptr,
    const_cast<KezFlagWords *>(&repeatWords)};
Kez_CustomOption kezBrushOrientOption = {
    ObjToFlagWord, FlagWordToObj, nullptr,
    const_cast<KezFlagWords *>(&orientWords)};
Kez_CustomOption kezBrushPositionOption = {ObjToPosition, PositionToObj,
                                           nullptr, nullptr};
Kez_CustomOption kezBrushPaletteOption = {ObjToPalette, PaletteToObj,
                                          FreePaletteOption, nullptr};
// This record is shared by all tile brushes, so its client data has to be pointed at the right
// brush's owner just before each call that works on an option table.
Kez_CustomOption kezBrushImageOption = {ObjToImage, ImageToObj,
                                        FreeImageOption, nullptr};

void KezTileImageChangedProc(ClientData clientData, int, int, int, int, int,
                             int)
{
    // The owner record is what ObjToImage gave Tk_GetImage, so it must live as long as the image
    // instance.
    auto *ownerPtr = static_cast<KezTileOwner *>(clientData);
    auto *p = reinterpret_cast<KezTileBrush *>(ownerPtr->brush);
    if (p == nullptr || p->head.brushClass->type != KEZ_BRUSH_TILE) {
        return;
    }
    // A deleted image's instance stays held until the option is released:
    // Tk is still walking its instances while it calls us.
    ForgetTilePicture(p);
    // Called inside whatever command changed the image: its result stays.
    if (ownerPtr->interp == nullptr) {
        FetchTilePicture(nullptr, p);
        return;
    }
    // The saved state is put back even when the fetch fails, so its message is dropped and the
    // tile is simply left empty.
    Tcl_InterpState state = Tcl_SaveInterpState(ownerPtr->interp, TCL_OK);
    FetchTilePicture(ownerPtr->interp, p);
    Tcl_RestoreInterpState(ownerPtr->interp, state);
}

// ---------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------

extern "C" Kez_PaintBrush Kez_NewColorBrush(uint32_t color)
{
    // color is packed and not premultiplied; its alpha also becomes the brush's opacity. The brush
    // can be used without being configured.
    Kez_PaintBrush brush = NewBrush(sizeof(KezColorBrush), &colorBrushClass);
    Kez_SetColorBrushColor(brush, color);
    return brush;
}

extern "C" Kez_PaintBrush Kez_NewLinearGradientBrush(void)
{
    // Runs from the middle of the top edge to the middle of the bottom one. The colours are still
    // 0: set them, configure the brush and set its region before asking for colours.
    Kez_PaintBrush brush = NewBrush(sizeof(KezLinearGradientBrush),
                                    &linearGradientBrushClass);
    auto *p = reinterpret_cast<KezLinearGradientBrush *>(brush);
    p->from[0] = 0.5;
    p->from[1] = 0.0;
    p->to[0] = 0.5;
    p->to[1] = 1.0;
    return brush;
}

extern "C" Kez_PaintBrush Kez_NewRadialGradientBrush(void)
{
    // An ellipse filling the region. The diameter stays 0, which makes the region procedure use
    // width and height.
    Kez_PaintBrush brush = NewBrush(sizeof(KezRadialGradientBrush),
                                    &radialGradientBrushClass);
    auto *p = reinterpret_cast<KezRadialGradientBrush *>(brush);
    p->center[0] = p->center[1] = 0.5;
    p->width = p->height = 1.0;
    return brush;
}

extern "C" Kez_PaintBrush Kez_NewConicalGradientBrush(void)
{
    // rotate is in degrees and takes effect only once the brush is configured.
    Kez_PaintBrush brush = NewBrush(sizeof(KezConicalGradientBrush),
                                    &conicalGradientBrushClass);
    auto *p = reinterpret_cast<KezConicalGradientBrush *>(brush);
    p->center[0] = p->center[1] = 0.5;
    p->rotate = 45.0;
    return brush;
}

extern "C" Kez_PaintBrush Kez_NewStripesBrush(void)
{
    Kez_PaintBrush brush = NewBrush(sizeof(KezStripesBrush),
                                    &stripesBrushClass);
    // The stride must not be left at 0, because the colour procedure divides by it.
    brush->flags = KEZ_STRIPES_VERTICAL;
    reinterpret_cast<KezStripesBrush *>(brush)->stride = 2;
    return brush;
}

extern "C" Kez_PaintBrush Kez_NewCheckersBrush(void)
{
    Kez_PaintBrush brush = NewBrush(sizeof(KezCheckersBrush),
                                    &checkersBrushClass);
    reinterpret_cast<KezCheckersBrush *>(brush)->stride = 10;
    return brush;
}

extern "C" Kez_PaintBrush Kez_NewTileBrush(void)
{
    // Without a picture each colour is 0 until an image is configured or a picture is set.
    return NewBrush(sizeof(KezTileBrush), &tileBrushClass);
}

// Accepts abbreviations down to a minimum that keeps the kinds apart: "con" and "col" are told
// from each other, while "co" is refused. A word longer than a name fails the comparison at the
// name's end. *typePtr is not touched on failure.
extern "C" int Kez_GetBrushTypeFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                       int *typePtr)
{
    static const struct {
        const char *name;
        size_t minChars;
        int type;
    } kinds[] = {
        {"radial", 2, KEZ_BRUSH_RADIAL},   {"linear", 2, KEZ_BRUSH_LINEAR},
        {"tile", 2, KEZ_BRUSH_TILE},       {"conical", 3, KEZ_BRUSH_CONICAL},
        {"color", 3, KEZ_BRUSH_COLOR},     {"checkers", 3, KEZ_BRUSH_CHECKERS},
        {"stripes", 3, KEZ_BRUSH_STRIPES},
    };
    const char *string = Tcl_GetString(objPtr);
    size_t length = strlen(string);
    for (const auto &k : kinds) {
        if (length >= k.minChars && strncmp(string, k.name, length) == 0) {
            *typePtr = k.type;
            return TCL_OK;
        }
    }
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "unknown paintbrush type \"", string, "\"",
                         (char *)nullptr);
    }
    return TCL_ERROR;
}

extern "C" const char *Kez_GetBrushType(Kez_PaintBrush brush)
{
    return brush->brushClass->name;
}

// Computes what the colour procedures need from the settings: colour deltas, the premultiplied
// colour, the rotation, the tile's picture. Call it after changing fields and before painting.
// Only the tile can fail here.
extern "C" int Kez_ConfigurePaintBrush(Tcl_Interp *interp,
                                       Kez_PaintBrush brush)
{
    if (brush->brushClass->configProc == nullptr) {
        return TCL_OK;
    }
    return (*brush->brushClass->configProc)(interp, brush);
}

// Has to come before colours are asked for and after Kez_SetBrushOrigin, since most kinds work the
// origin into the positions they store here.
extern "C" void Kez_SetBrushRegion(Kez_PaintBrush brush, int x, int y,
                                   int width, int height)
{
    if (brush->brushClass->regionProc != nullptr) {
        (*brush->brushClass->regionProc)(brush, x, y, width, height);
    }
}

extern "C" uint32_t Kez_GetAssociatedColorFromBrush(Kez_PaintBrush brush,
                                                    int x, int y)
{
    if (brush->brushClass->colorProc == nullptr) {
        return 0;
    }
    return (*brush->brushClass->colorProc)(brush, x, y);
}

// Gives the same colours as n single calls. The radial kind is recognised by its colour procedure
// and has its own row code; the others are asked from left to right, which keeps the order of
// jitter.
void KezGetBrushColorRow(Kez_PaintBrush brush, int x, int y, int n,
                         uint32_t *out)
{
    if (brush->brushClass->colorProc == RadialGradientBrushColorProc) {
        RadialGradientBrushColorRow(brush, x, y, n, out);
        return;
    }
    for (int i = 0; i < n; i++) {
        out[i] = Kez_GetAssociatedColorFromBrush(brush, x + i, y);
    }
}

// Only stored here. Set the region again afterwards, or the kinds that place their pattern by
// region keep the old origin.
extern "C" void Kez_SetBrushOrigin(Kez_PaintBrush brush, int x, int y)
{
    brush->xOrigin = x;
    brush->yOrigin = y;
}

extern "C" void Kez_GetBrushOrigin(Kez_PaintBrush brush, int *xPtr, int *yPtr)
{
    *xPtr = brush->xOrigin;
    *yPtr = brush->yOrigin;
}

// Out-of-range percentages saturate: 150 gives 255, and negative ones or NaN give 0. A colour
// brush shows the change only after Kez_ConfigurePaintBrush, because its procedure returns the
// stored premultiplied colour.
extern "C" void Kez_SetBrushOpacity(Kez_PaintBrush brush, double percent)
{
    double a = floor(percent / 100.0 * 255.0);
    brush->alpha = (a >= 0.0 && a <= 255.0) ? (int)a : (a > 255.0 ? 255 : 0);
}

extern "C" int Kez_GetBrushAlpha(Kez_PaintBrush brush)
{
    return brush->alpha;
}

// Other kinds are left alone without an error. The brush's opacity is overwritten by the colour's
// alpha, so set a different opacity after this call and not before.
extern "C" void Kez_SetColorBrushColor(Kez_PaintBrush brush, uint32_t color)
{
    if (brush->brushClass->type != KEZ_BRUSH_COLOR) {
        return;
    }
    auto *p = reinterpret_cast<KezColorBrush *>(brush);
    p->color = ToPixel(color);
    brush->alpha = p->color.Alpha;
    p->premultColor = p->color;
    Kez_PremultiplyColor(&p->premultColor);
}

// Lends the palette to a brush of one drawing pass: no reference and no
// notifier are taken, so a brush holding one through -palette must not be
// given another this way.
extern "C" void Kez_SetLinearGradientBrushPalette(Kez_PaintBrush brush,
                                                  Kez_Palette palette)
{
    if (brush->brushClass->type == KEZ_BRUSH_LINEAR) {
        reinterpret_cast<KezLinearGradientBrush *>(brush)->palette = palette;
    }
}

// Copies the colours but leaves the deltas as they were: call Kez_ConfigurePaintBrush next, or the
// gradient still runs by the old difference.
extern "C" void Kez_SetLinearGradientBrushColors(Kez_PaintBrush brush,
                                                 Kez_Pixel *lowPtr,
                                                 Kez_Pixel *highPtr)
{
    if (brush->brushClass->type == KEZ_BRUSH_LINEAR) {
        auto *p = reinterpret_cast<KezLinearGradientBrush *>(brush);
        p->low = *lowPtr;
        p->high = *highPtr;
    }
}

// The procedure is called for each pixel with this client data, which the brush does not own. A
// null procedure returns the brush to its line geometry.
extern "C" void Kez_SetLinearGradientBrushCalcProc(Kez_PaintBrush brush,
                                                   Kez_GradientCalcProc *proc,
                                                   ClientData clientData)
{
    if (brush->brushClass->type == KEZ_BRUSH_LINEAR) {
        reinterpret_cast<KezLinearGradientBrush *>(brush)->calcProc = proc;
        brush->clientData = clientData;
    }
}

extern "C" void Kez_SetTileBrushPicture(Kez_PaintBrush brush,
                                        Kez_Picture picture)
{
    if (brush->brushClass->type != KEZ_BRUSH_TILE) {
        return;
    }
    // The picture itself is changed, not a copy, because TileBrushColorProc expects unmultiplied
    // channels.
    if (picture != nullptr && (picture->flags & KEZ_PIC_PREMULT_COLORS)) {
        Kez_UnmultiplyColors(picture);
    }
    reinterpret_cast<KezTileBrush *>(brush)->picture = picture;
}

extern "C" const char *Kez_GetBrushName(Kez_PaintBrush brush)
{
    return (brush->name != nullptr) ? brush->name : "???";
}

extern "C" const char *Kez_GetBrushColor(Kez_PaintBrush brush)
{
    if (brush->brushClass->type != KEZ_BRUSH_COLOR) {
        return "???";
    }
    return Kez_NameOfPixel(&reinterpret_cast<KezColorBrush *>(brush)->color);
}

namespace {

using BrushNotifier = KezNotifier<Kez_BrushNotifyProc>;

} // namespace

extern "C" void Kez_CreateBrushNotifier(Kez_PaintBrush brush,
                                        Kez_BrushNotifyProc *proc,
                                        ClientData clientData)
{
    KezAddNotifier(&brush->notifiers, proc, clientData);
}

// Procedure and client data must both be those given to Kez_CreateBrushNotifier.
extern "C" void Kez_DeleteBrushNotifier(Kez_PaintBrush brush,
                                        Kez_BrushNotifyProc *proc,
                                        ClientData clientData)
{
    KezRemoveNotifier(brush->notifiers, proc, clientData);
}

// Drops one reference and destroys the brush with the last. The class's procedure runs first
// because it still needs the record. Notifiers are freed without being called. Image and palette
// options are not released here, so their owner must free the options beforehand.
extern "C" void Kez_FreeBrush(Kez_PaintBrush brush)
{
    brush->refCount--;
    if (brush->refCount > 0) {
        return;
    }
    if (brush->brushClass->freeProc != nullptr) {
        (*brush->brushClass->freeProc)(brush);
    }
    KezFreeNotifiers(&brush->notifiers);
    if (brush->name != nullptr) {
        Kez_Free(brush->name);
    }
    Kez_Free(brush);
}

// ---------------------------------------------------------------------------
// The paintbrush command
// ---------------------------------------------------------------------------

namespace {

const char *const brushDataKey = "KEZ PaintBrush Data";

using PaintBrushCmdInterpData = KezRegistry;

// A registry entry, one for each named brush. It holds one reference to its brush, which may
// outlive it when widgets use the brush. The owner record is embedded because Tk's image callbacks
// point at it, so the entry may be freed only after the image option.
struct PaintBrushCmd {
    // The hash key itself, not a copy, so it is valid only while the hash entry exists. The brush
    // has its own copy.
    const char *name;
    Kez_HashEntry *hashPtr;
    PaintBrushCmdInterpData *dataPtr;
    Tk_Window tkwin;
    Display *display;
    Kez_PaintBrush brush;
    Kez_ConfigSpec *specs;
    KezTileOwner owner;     // Client data of the tile image.
};

// Does the work of DestroyBrushCmd without deleting hash entries, which would disturb the walk;
// the table goes as a whole afterwards.
void PaintBrushInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *dataPtr = static_cast<PaintBrushCmdInterpData *>(clientData);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *cmdPtr = static_cast<PaintBrushCmd *>(Kez_GetHashValue(hPtr));
        // The image and palette hold callbacks into the entry: release them.
        kezBrushImageOption.clientData = &cmdPtr->owner;
        Kez_FreeOptions(cmdPtr->specs, reinterpret_cast<char *>(cmdPtr->brush),
                        cmdPtr->display, 0);
        // Users elsewhere keep their own references.
        Kez_FreeBrush(cmdPtr->brush);
        Kez_Free(cmdPtr);
    }
    Kez_DeleteHashTable(&dataPtr->table);
    Kez_Free(dataPtr);
}

PaintBrushCmdInterpData *GetPaintBrushCmdInterpData(Tcl_Interp *interp)
{
    return KezGetRegistry(interp, brushDataKey, PaintBrushInterpDeleteProc, 1);
}

// Shared by all seven tables. The default of 100 percent is stored as alpha 255.
#define OPACITY_ROW                                                          \
    {KEZ_OPT_CUSTOM, "-opacity", "opacity", "Opacity", "100.0",              \
     HEAD_OFFSET(alpha), NODEF, &kezBrushOpacityOption}

Kez_ConfigSpec colorBrushSpecs[] = {
    {KEZ_OPT_PIXEL, "-color", "color", "Color", "#d9d9d9",
     OFF(KezColorBrush, color), NODEF, nullptr},
    JITTER_ROW,
    OPACITY_ROW,
    END_ROW,
};

// The -from default is the point the constructor sets. -to and -palette name no default here; the
// constructor puts the end at the middle of the bottom edge and leaves the palette null.
Kez_ConfigSpec linearGradientBrushSpecs[] = {
    SCALE_ROWS,
    {KEZ_OPT_CUSTOM, "-from", "from", "From", "top center",
     OFF(KezLinearGradientBrush, from), NODEF, &kezBrushPositionOption},
    {KEZ_OPT_PIXEL, "-highcolor", "highColor", "HighColor", "grey50",
     OFF(KezLinearGradientBrush, high), 0, nullptr},
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-lowcolor", "lowColor", "LowColor", "grey90",
     OFF(KezLinearGradientBrush, low), 0, nullptr},
    OPACITY_ROW,
    {KEZ_OPT_CUSTOM, "-palette", "palette", "Palette", nullptr,
     OFF(KezLinearGradientBrush, palette), NODEF, &kezBrushPaletteOption},
    REPEAT_ROW,
    {KEZ_OPT_CUSTOM, "-to", "to", "To", nullptr,
     OFF(KezLinearGradientBrush, to), NODEF, &kezBrushPositionOption},
    OFFSET_ROWS,
    END_ROW,
};

// A -diameter above 0 overrides -width and -height; at its default of 0.0 those two decide the
// ellipse.
Kez_ConfigSpec radialGradientBrushSpecs[] = {
    {KEZ_OPT_CUSTOM, "-center", "center", "Center", "c",
     OFF(KezRadialGradientBrush, center), NODEF, &kezBrushPositionOption},
    SCALE_ROWS,
    {KEZ_OPT_DOUBLE, "-diameter", "diameter", "Diameter", "0.0",
     OFF(KezRadialGradientBrush, diameter), NODEF, nullptr},
    {KEZ_OPT_PIXEL, "-highcolor", "highColor", "HighColor", "grey50",
     OFF(KezRadialGradientBrush, high), 0, nullptr},
    {KEZ_OPT_DOUBLE, "-height", "height", "Height", "1.0",
     OFF(KezRadialGradientBrush, height), NODEF, nullptr},
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-lowcolor", "lowColor", "LowColor", "grey90",
     OFF(KezRadialGradientBrush, low), 0, nullptr},
    OPACITY_ROW,
    {KEZ_OPT_CUSTOM, "-palette", "palette", "Palette", nullptr,
     OFF(KezRadialGradientBrush, palette), NODEF, &kezBrushPaletteOption},
    REPEAT_ROW,
    {KEZ_OPT_DOUBLE, "-width", "width", "Width", "1.0",
     OFF(KezRadialGradientBrush, width), NODEF, nullptr},
    OFFSET_ROWS,
    END_ROW,
};

Kez_ConfigSpec conicalGradientBrushSpecs[] = {
    {KEZ_OPT_CUSTOM, "-center", "center", "Center", "c",
     OFF(KezConicalGradientBrush, center), NODEF, &kezBrushPositionOption},
    SCALE_ROWS,
    {KEZ_OPT_PIXEL, "-highcolor", "highColor", "HighColor", "grey50",
     OFF(KezConicalGradientBrush, high), 0, nullptr},
    JITTER_ROW,
    OPACITY_ROW,
    {KEZ_OPT_CUSTOM, "-palette", "palette", "Palette", nullptr,
     OFF(KezConicalGradientBrush, palette), NODEF, &kezBrushPaletteOption},
    {KEZ_OPT_DOUBLE, "-rotate", "rotate", "Rotate", "45.0",
     OFF(KezConicalGradientBrush, rotate), NODEF, nullptr},
    {KEZ_OPT_PIXEL, "-lowcolor", "lowColor", "LowColor", "grey90",
     OFF(KezConicalGradientBrush, low), 0, nullptr},
    OFFSET_ROWS,
    END_ROW,
};

// -orient writes to the head's flags word, where other options keep bits as well. -stride has an
// option type for positive distances because it is used as a divisor.
Kez_ConfigSpec stripesBrushSpecs[] = {
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-offcolor", "offColor", "OffColor", "grey97",
     OFF(KezStripesBrush, off), 0, nullptr},
    {KEZ_OPT_PIXEL, "-oncolor", "onColor", "OnColor", "grey90",
     OFF(KezStripesBrush, on), 0, nullptr},
    OPACITY_ROW,
    {KEZ_OPT_CUSTOM, "-orient", "orient", "Orient", "vertical",
     HEAD_OFFSET(flags), NODEF, &kezBrushOrientOption},
    {KEZ_OPT_PIXELS_POS, "-stride", "stride", "Stride", "2",
     OFF(KezStripesBrush, stride), NODEF, nullptr},
    OFFSET_ROWS,
    END_ROW,
};

Kez_ConfigSpec checkersBrushSpecs[] = {
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-offcolor", "offColor", "OffColor", "grey97",
     OFF(KezCheckersBrush, off), 0, nullptr},
    {KEZ_OPT_PIXEL, "-oncolor", "onColor", "OnColor", "grey90",
     OFF(KezCheckersBrush, on), 0, nullptr},
    OPACITY_ROW,
    {KEZ_OPT_PIXELS_POS, "-stride", "stride", "Stride", "10",
     OFF(KezCheckersBrush, stride), NODEF, nullptr},
    OFFSET_ROWS,
    END_ROW,
};

// The -image row works only with the owner record placed in kezBrushImageOption first.
Kez_ConfigSpec tileBrushSpecs[] = {
    {KEZ_OPT_CUSTOM, "-image", "image", "Image", nullptr,
     OFF(KezTileBrush, image), NODEF, &kezBrushImageOption},
    JITTER_ROW,
    OPACITY_ROW,
    OFFSET_ROWS,
    END_ROW,
};

int GetBrushCmd(Tcl_Interp *interp, PaintBrushCmdInterpData *dataPtr,
                Tcl_Obj *objPtr, PaintBrushCmd **cmdPtrPtr)
{
    *cmdPtrPtr = static_cast<PaintBrushCmd *>(KezRegistryFind(
        interp, &dataPtr->table, "paintbrush", Tcl_GetString(objPtr)));
    return (*cmdPtrPtr != nullptr) ? TCL_OK : TCL_ERROR;
}

// The order matters: options first, because the image's and palette's callbacks point into the
// entry and the brush; then the entry's reference to the brush; then the hash entry, which holds
// the name; and the entry itself last. Widgets with references of their own keep the brush.
void DestroyBrushCmd(PaintBrushCmd *cmdPtr)
{
    kezBrushImageOption.clientData = &cmdPtr->owner;
    Kez_FreeOptions(cmdPtr->specs, reinterpret_cast<char *>(cmdPtr->brush),
                    cmdPtr->display, 0);
    Kez_FreeBrush(cmdPtr->brush);
    if (cmdPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&cmdPtr->dataPtr->table, cmdPtr->hashPtr);
    }
    Kez_Free(cmdPtr);
}

int CgetOp(ClientData clientData, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaintBrushCmdInterpData *>(clientData);
    PaintBrushCmd *cmdPtr;
    if (GetBrushCmd(interp, dataPtr, objv[2], &cmdPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    kezBrushImageOption.clientData = &cmdPtr->owner;
    return Kez_ConfigureValueFromObj(interp, cmdPtr->tkwin, cmdPtr->specs,
                                     reinterpret_cast<char *>(cmdPtr->brush),
                                     objv[3], 0);
}

// With no option it describes them all, with one it describes that one, and with more it sets
// them, reconfigures the brush and tells the notifiers.
int ConfigureOp(ClientData clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaintBrushCmdInterpData *>(clientData);
    PaintBrushCmd *cmdPtr;
    if (GetBrushCmd(interp, dataPtr, objv[2], &cmdPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    kezBrushImageOption.clientData = &cmdPtr->owner;
    char *record = reinterpret_cast<char *>(cmdPtr->brush);
    if (objc == 3) {
        return Kez_ConfigureInfoFromObj(interp, cmdPtr->tkwin, cmdPtr->specs,
                                        record, nullptr, 0);
    }
    if (objc == 4) {
        return Kez_ConfigureInfoFromObj(interp, cmdPtr->tkwin, cmdPtr->specs,
                                        record, objv[3], 0);
    }
    // Kept in a local because a notifier may delete the command entry; cmdPtr must not be used
    // once notifiers have run.
    Kez_PaintBrush brush = cmdPtr->brush;
    if (Kez_ConfigureWidgetFromObj(interp, cmdPtr->tkwin, cmdPtr->specs,
                                   objc - 3, objv + 3, record,
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // Derived values are brought up to date before the notifiers run, so a widget that asks for
    // colours at once gets the new ones.
    if (Kez_ConfigurePaintBrush(interp, brush) != TCL_OK) {
        return TCL_ERROR;
    }
    // A notifier may release the brush or remove notifiers: hold the
    // brush, and call each notifier only while it is still registered.
    brush->refCount++;
    // Copies of the records, not links, since a notifier may change the chain while it is walked.
    // Notifiers added during the calls wait for the next change.
    std::vector<BrushNotifier> pending;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(brush->notifiers);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        pending.push_back(*static_cast<BrushNotifier *>(Kez_Chain_GetValue(link)));
    }
    for (const BrushNotifier &n : pending) {
        if (KezFindNotifier(brush->notifiers, n.proc, n.clientData) !=
            nullptr) {
            (*n.proc)(n.clientData, brush);
        }
    }
    // Gives back the hold taken above; this destroys the brush if a notifier released the last
    // other reference.
    Kez_FreeBrush(brush);
    return TCL_OK;
}

// Must agree with NewBrushOfType: each table holds offsets into its own kind's record, and a
// mismatch would write to wrong fields or beyond the allocation.
Kez_ConfigSpec *SpecsOfType(int type)
{
    switch (type) {
    case KEZ_BRUSH_TILE: return tileBrushSpecs;
    case KEZ_BRUSH_LINEAR: return linearGradientBrushSpecs;
    case KEZ_BRUSH_RADIAL: return radialGradientBrushSpecs;
    case KEZ_BRUSH_CONICAL: return conicalGradientBrushSpecs;
    case KEZ_BRUSH_CHECKERS: return checkersBrushSpecs;
    case KEZ_BRUSH_STRIPES: return stripesBrushSpecs;
    default: return colorBrushSpecs;
    }
}

Kez_PaintBrush NewBrushOfType(int type)
{
    switch (type) {
    case KEZ_BRUSH_TILE: return Kez_NewTileBrush();
    case KEZ_BRUSH_LINEAR: return Kez_NewLinearGradientBrush();
    case KEZ_BRUSH_RADIAL: return Kez_NewRadialGradientBrush();
    case KEZ_BRUSH_CONICAL: return Kez_NewConicalGradientBrush();
    case KEZ_BRUSH_CHECKERS: return Kez_NewCheckersBrush();
    case KEZ_BRUSH_STRIPES: return Kez_NewStripesBrush();
    // Opaque, and the same colour as the -color default in colorBrushSpecs.
    default: return Kez_NewColorBrush(0xffd9d9d9U);
    }
}

// Checks the type before making an entry, so an unknown type leaves no name behind. On success the
// result is the brush's name.
int CreateOp(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaintBrushCmdInterpData *>(clientData);
    int type;
    if (Kez_GetBrushTypeFromObj(interp, objv[2], &type) != TCL_OK) {
        return TCL_ERROR;
    }
    int first;
    // first receives the index in objv at which the options begin, which depends on whether a name
    // was given.
    Kez_HashEntry *hPtr =
        KezCreateNamedEntry(interp, &dataPtr->table, "paintbrush",
                            &dataPtr->nextId, objc, objv, &first);
    if (hPtr == nullptr) {
        return TCL_ERROR;
    }
    auto *cmdPtr = static_cast<PaintBrushCmd *>(
        Kez_AssertCalloc(1, sizeof(PaintBrushCmd)));
    cmdPtr->name = Kez_GetHashKey(&dataPtr->table, hPtr);
    cmdPtr->hashPtr = hPtr;
    cmdPtr->dataPtr = dataPtr;
    cmdPtr->tkwin = Tk_MainWindow(interp);
    cmdPtr->display = Tk_Display(cmdPtr->tkwin);
    cmdPtr->specs = SpecsOfType(type);
    cmdPtr->brush = NewBrushOfType(type);
    // A copy, because the brush can outlive the hash entry whose key cmdPtr->name points at.
    cmdPtr->brush->name = Kez_AssertStrdup(cmdPtr->name);
    // The owner has to be complete before the options are read: -image hands its address to Tk,
    // which may then call KezTileImageChangedProc with it.
    cmdPtr->owner.interp = interp;
    cmdPtr->owner.tkwin = cmdPtr->tkwin;
    cmdPtr->owner.brush = cmdPtr->brush;
    Kez_SetHashValue(hPtr, cmdPtr);
    kezBrushImageOption.clientData = &cmdPtr->owner;
    if (Kez_ConfigureWidgetFromObj(interp, cmdPtr->tkwin, cmdPtr->specs,
                                   objc - first, objv + first,
                                   reinterpret_cast<char *>(cmdPtr->brush),
                                   0) != TCL_OK ||
        Kez_ConfigurePaintBrush(interp, cmdPtr->brush) != TCL_OK) {
        // Removes the hash entry too, so the name is free again after a failed create.
        DestroyBrushCmd(cmdPtr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(cmdPtr->name, -1));
    return TCL_OK;
}

// Names are handled one by one: an unknown name, or one given twice, stops the loop with an error,
// and the brushes before it are already gone.
int DeleteOp(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaintBrushCmdInterpData *>(clientData);
    for (int i = 2; i < objc; i++) {
        PaintBrushCmd *cmdPtr;
        if (GetBrushCmd(interp, dataPtr, objv[i], &cmdPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        DestroyBrushCmd(cmdPtr);
    }
    return TCL_OK;
}

int NamesOp(ClientData clientData, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaintBrushCmdInterpData *>(clientData);
    return KezRegistryNames(interp, &dataPtr->table, objc, objv);
}

int TypeOp(ClientData clientData, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaintBrushCmdInterpData *>(clientData);
    PaintBrushCmd *cmdPtr;
    if (GetBrushCmd(interp, dataPtr, objv[2], &cmdPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(Kez_GetBrushType(cmdPtr->brush), -1));
    return TCL_OK;
}

// The argument counts include the command and operation words, and 0 sets no upper limit. Handlers
// such as CgetOp read objv[3] without checking, so the lower limits must not be reduced. The short
// prefixes keep "cg", "co" and "cr" apart.
const Kez_OpSpec paintbrushOps[] = {
    {"cget", 2, (Kez_Op)CgetOp, 4, 4, "brushName option"},
    {"configure", 2, (Kez_Op)ConfigureOp, 3, 0,
     "brushName ?option value ...?"},
    {"create", 2, (Kez_Op)CreateOp, 3, 0, "type ?name? ?option value ...?"},
    {"delete", 1, (Kez_Op)DeleteOp, 2, 0, "?brushName ...?"},
    {"names", 1, (Kez_Op)NamesOp, 2, 3, "brushName ?pattern ...?"},
    {"type", 1, (Kez_Op)TypeOp, 3, 3, "brushName"},
};
const int numPaintbrushOps = sizeof(paintbrushOps) / sizeof(Kez_OpSpec);

int PaintBrushCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    return KezRegistryDispatch(numPaintbrushOps, paintbrushOps, clientData,
                               interp, objc, objv);
}

// The option type of brush options in every widget's table.
int ParseBrushOption(Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                     void *valuePtr)
{
    // The reference the lookup returns passes to the widget's field, and FreeBrushOption gives it
    // back. On failure the field is not written.
    Kez_PaintBrush brush;
    if (Kez_GetPaintBrushFromObj(interp, objPtr, &brush) != TCL_OK) {
        return TCL_ERROR;
    }
    *static_cast<Kez_PaintBrush *>(valuePtr) = brush;
    return TCL_OK;
}

Tcl_Obj *PrintBrushOption(const void *valuePtr)
{
    Kez_PaintBrush brush = *static_cast<const Kez_PaintBrush *>(valuePtr);
    return Tcl_NewStringObj(Kez_GetBrushName(brush), -1);
}

// Clears the field so that freeing it again does nothing.
void FreeBrushOption(Display *, void *valuePtr)
{
    auto *brushPtr = static_cast<Kez_PaintBrush *>(valuePtr);
    if (*brushPtr != nullptr) {
        Kez_FreeBrush(*brushPtr);
        *brushPtr = nullptr;
    }
}

const Kez_OptionTypeProcs brushOptionProcs = {
    ParseBrushOption, PrintBrushOption, FreeBrushOption};

} // namespace

// Registered brushes come first, so a brush named like a colour hides that colour. Either way the
// caller gets one reference to release with Kez_FreeBrush: a named brush is shared, while a colour
// makes a new brush on every call. *brushPtr is not written on failure.
extern "C" int Kez_GetPaintBrush(Tcl_Interp *interp, const char *name,
                                 Kez_PaintBrush *brushPtr)
{
    PaintBrushCmdInterpData *dataPtr = GetPaintBrushCmdInterpData(interp);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->table, name);
    if (hPtr != nullptr) {
        auto *cmdPtr = static_cast<PaintBrushCmd *>(Kez_GetHashValue(hPtr));
        cmdPtr->brush->refCount++;
        *brushPtr = cmdPtr->brush;
        return TCL_OK;
    }
    Kez_Pixel color;
    if (Kez_GetPixel(interp, name, &color) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_PaintBrush brush = Kez_NewColorBrush(color.u32);
    // Named after the colour as written, so that PrintBrushOption gives the widget's option back
    // in the same words.
    brush->name = Kez_AssertStrdup(name);
    *brushPtr = brush;
    return TCL_OK;
}

extern "C" int Kez_GetPaintBrushFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                        Kez_PaintBrush *brushPtr)
{
    return Kez_GetPaintBrush(interp, Tcl_GetString(objPtr), brushPtr);
}

extern "C" int Kez_PaintBrushCmdInitProc(Tcl_Interp *interp)
{
    // Static and shared by all interpreters, so the client data is set anew for each one just
    // before its command is created.
    static Kez_CmdSpec cmdSpec = {"paintbrush", PaintBrushCmdProc, nullptr,
                                  nullptr};
    cmdSpec.clientData = GetPaintBrushCmdInterpData(interp);
    Kez_SetOptionTypeProcs(KEZ_OPT_PAINTBRUSH, &brushOptionProcs);
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
