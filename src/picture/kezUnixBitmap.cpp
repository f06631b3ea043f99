// kezUnixBitmap.cpp --
//
// Transforms of 1-bit X bitmaps (rotation, scaling, a scaled and rotated
// area) for rotated text and bitmap markers, the display's bitmap GC, and
// the bounding box of a rotated rectangle that they share with the text
// layouts.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <math.h>
#include <tk.h>

#include "kez.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezPictImage.h"

namespace {

// Every transform here works backwards: it makes a cleared 1-bit pixmap, then asks, for each
// destination pixel, which source pixel lands there. The three public transforms differ only in
// the size they choose and in the mapping they hand to TransformBitmap, which does the reading,
// bounds checking and writing. Rotations take their size from Kez_GetBoundingBox, so mapping and
// box must agree on the direction of turn. Clearing and writing share one cached GC per display.
// The caller owns each returned pixmap.
const double kDegToRad = 0.017453292519943295;

// Keyed by the Display pointer itself; the entries hold GCs that stay in use for later calls, so
// callers must not free them.
Kez_HashTable bitmapGCTable;
bool bitmapGCTableInit = false;

// Brings any angle into one turn: 450 becomes 90 and -30 becomes 330. A tiny negative angle can
// round to exactly 360 as a float, which is why callers still take the quadrant modulo 4.
float ReduceAngle(float angle)
{
    // fmod keeps the sign of the angle, hence the correction for negative results.
    double a = fmod((double)angle, 360.0);
    if (a < 0.0) {
        a += 360.0;
    }
    return (float)a;
}

// A cleared 1-bit pixmap of W x H on the window's screen.
Pixmap NewBitmap(Tk_Window tkwin, int w, int h)
{
    Display *display = Tk_Display(tkwin);
    Pixmap pixmap = Kez_GetPixmapAbortOnError(
        display, RootWindow(display, Tk_ScreenNumber(tkwin)), w, h, 1,
        __LINE__, __FILE__);
    GC gc = Kez_GetBitmapGC(tkwin);
    // The GC is shared, so its foreground is set again before each fill. The fill itself is needed
    // because a new pixmap has undefined contents and TransformBitmap writes only set pixels.
    XSetForeground(display, gc, 0);
    XFillRectangle(display, pixmap, gc, 0, 0, (unsigned)w, (unsigned)h);
    return pixmap;
}

// Reads SRC, lets MAP choose each destination pixel's source, writes DEST.
template <typename Map>
void TransformBitmap(Tk_Window tkwin, Pixmap src, int srcW, int srcH,
                     Pixmap dest, int destW, int destH, Map map)
{
    Display *display = Tk_Display(tkwin);
    XImage *in = XGetImage(display, src, 0, 0, (unsigned)srcW,
                           (unsigned)srcH, 1, ZPixmap);
    // Reading back the cleared destination gives an image of the right size and format that is
    // already all 0.
    XImage *out = XGetImage(display, dest, 0, 0, (unsigned)destW,
                            (unsigned)destH, 1, ZPixmap);
    if (in == nullptr || out == nullptr) {
        Kez_Assert("src and dest images", __FILE__, __LINE__);
    }
    // Walking the destination rather than the source leaves no holes when the bitmap is enlarged
    // or turned.
    for (int y = 0; y < destH; y++) {
        for (int x = 0; x < destW; x++) {
            int sx, sy;
            map(x, y, &sx, &sy);
            // The corners of a rotated box fall outside the source; those pixels stay 0.
            if (sx < 0 || sx >= srcW || sy < 0 || sy >= srcH) {
                continue;
            }
            unsigned long pixel = XGetPixel(in, sx, sy);
            if (pixel) {
                XPutPixel(out, x, y, pixel);
            }
        }
    }
    GC gc = Kez_GetBitmapGC(tkwin);
    XPutImage(display, dest, gc, out, 0, 0, 0, 0, (unsigned)destW,
              (unsigned)destH);
    XDestroyImage(in);
    XDestroyImage(out);
}

} // namespace

// The display's GC for 1-bit drawables, made once per display.
extern "C" GC Kez_GetBitmapGC(Tk_Window tkwin)
{
    if (!bitmapGCTableInit) {
        Kez_InitHashTable(&bitmapGCTable, KEZ_ONE_WORD_KEYS);
        bitmapGCTableInit = true;
    }
    Display *display = Tk_Display(tkwin);
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&bitmapGCTable, (const char *)display, &isNew);
    if (!isNew) {
        return (GC)Kez_GetHashValue(hPtr);
    }
    // The 1x1 pixmap only tells the server the depth and screen the GC is for; it can be freed
    // once the GC exists.
    Pixmap pixmap = XCreatePixmap(display,
                                  RootWindow(display, Tk_ScreenNumber(tkwin)),
                                  1, 1, 1);
    XGCValues values;
    values.foreground = values.background = 0;
    GC gc = XCreateGC(display, pixmap, GCForeground | GCBackground, &values);
    XFreePixmap(display, pixmap);
    Kez_SetHashValue(hPtr, gc);
    return gc;
}

// The size of the box holding a WIDTH x HEIGHT rectangle rotated by ANGLE
// degrees about its centre; CORNERS (when given) receives the rotated
// corners relative to the centre.
extern "C" void Kez_GetBoundingBox(int width, int height, float angle,
                                   double *rotWidthPtr, double *rotHeightPtr,
                                   Kez_Point2d *corners)
{
    double a = fmod((double)angle, 360.0);
    double w = width, h = height;
    // Right angles are handled apart because sin and cos leave small rounding errors, and a side
    // of 39.999 would lose a pixel when a caller takes its floor.
    if (fmod(a, 90.0) == 0.0) {
        // Adding 4 folds negative quadrants: -90 gives -1, then 3, so the sides are swapped as for
        // 270.
        int quadrant = ((int)(a / 90.0) % 4 + 4) % 4;
        if (quadrant == 1 || quadrant == 3) {
            std::swap(w, h);
        }
        if (corners != nullptr) {
            corners[0].x = -w / 2, corners[0].y = -h / 2;
            corners[1].x = w / 2, corners[1].y = -h / 2;
            corners[2].x = w / 2, corners[2].y = h / 2;
            corners[3].x = -w / 2, corners[3].y = h / 2;
        }
        *rotWidthPtr = w;
        *rotHeightPtr = h;
        return;
    }
    // Y grows downwards in X, so negating the angle makes positive angles turn counterclockwise on
    // the screen.
    double s = sin(-a * kDegToRad), c = cos(-a * kDegToRad);
    Kez_Point2d pts[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2},
                          {-w / 2, h / 2}};
    // The corners lie symmetrically about the centre, so the largest coordinate is half the
    // extent. For 40 x 20 at 30 degrees, xMax is 22.32 and yMax 18.66, giving a box of about 44.64
    // x 37.32.
    double xMax = 0.0, yMax = 0.0;
    for (int i = 0; i < 4; i++) {
        double x = pts[i].x * c - pts[i].y * s;
        double y = pts[i].x * s + pts[i].y * c;
        pts[i].x = x, pts[i].y = y;
        xMax = std::max(xMax, x);
        yMax = std::max(yMax, y);
        if (corners != nullptr) {
            corners[i] = pts[i];
        }
    }
    *rotWidthPtr = 2.0 * xMax;
    *rotHeightPtr = 2.0 * yMax;
}

// A new bitmap holding BITMAP rotated about its centre by ANGLE degrees.
extern "C" Pixmap Kez_RotateBitmap(Tk_Window tkwin, Pixmap bitmap, int width,
                                   int height, float angle,
                                   int *rotWidthPtr, int *rotHeightPtr)
{
    double rw, rh;
    Kez_GetBoundingBox(width, height, angle, &rw, &rh, nullptr);
    // X rejects pixmaps with a zero side, so each side is at least 1.
    int W = std::max((int)floor(rw), 1), H = std::max((int)floor(rh), 1);
    Pixmap dest = NewBitmap(tkwin, W, H);
    float a = ReduceAngle(angle);
    double rest = fmod((double)a, 90.0);
    if (rest != 0.0) {
        // The angle is not negated here: this is the inverse of the turn in Kez_GetBoundingBox,
        // leading from the destination back to the source.
        double s = sin(a * kDegToRad), c = cos(a * kDegToRad);
        double w2 = width / 2.0, h2 = height / 2.0;
        double W2 = W / 2.0, H2 = H / 2.0;
        TransformBitmap(tkwin, bitmap, width, height, dest, W, H,
                        [&](int x, int y, int *sx, int *sy) {
                            double tx = x - W2, ty = y - H2;
                            *sx = (int)floor(tx * c - ty * s + w2);
                            *sy = (int)floor(tx * s + ty * c + h2);
                        });
    } else {
        // Quarter turns use whole-number mappings, so each source pixel is copied exactly once.
        int q = (int)(a / 90.0) % 4;
        TransformBitmap(tkwin, bitmap, width, height, dest, W, H,
                        [&](int x, int y, int *sx, int *sy) {
                            switch (q) {
                            case 0:
                                *sx = x, *sy = y;
                                break;
                            // A 40 x 20 bitmap becomes 20 x 40, and destination (0, 0) reads
                            // source (39, 0): the top right corner moves to the top left.
                            case 1:
                                *sx = H - 1 - y, *sy = x;
                                break;
                            case 2:
                                *sx = W - 1 - x, *sy = H - 1 - y;
                                break;
                            // 270 degrees: destination (0, 0) reads the bottom left source pixel.
                            default:
                                *sx = y, *sy = W - 1 - x;
                                break;
                            }
                        });
    }
    *rotWidthPtr = W;
    *rotHeightPtr = H;
    return dest;
}

// A new bitmap of the destination size holding BITMAP scaled to it
// (nearest neighbour).
extern "C" Pixmap Kez_ScaleBitmap(Tk_Window tkwin, Pixmap bitmap, int width,
                                  int height, int destWidth, int destHeight)
{
    Pixmap dest = NewBitmap(tkwin, destWidth, destHeight);
    // Source pixels per destination pixel, so both destination sides must be above 0. Shrinking 10
    // columns to 4 gives 2.5, and columns 0, 2, 5 and 7 are read.
    double xs = (double)width / destWidth, ys = (double)height / destHeight;
    TransformBitmap(tkwin, bitmap, width, height, dest, destWidth,
                    destHeight, [&](int x, int y, int *sx, int *sy) {
                        *sx = (int)(xs * x);
                        *sy = (int)(ys * y);
                    });
    return dest;
}

// A new bitmap of the area's size: that area of BITMAP rotated by ANGLE and
// then scaled to SCALEDWIDTH x SCALEDHEIGHT.
extern "C" Pixmap Kez_ScaleRotateBitmapArea(Tk_Window tkwin, Pixmap bitmap,
                                            int width, int height, int areaX,
                                            int areaY, float angle,
                                            int areaWidth, int areaHeight,
                                            int scaledWidth,
                                            int scaledHeight)
{
    // Only the requested area is allocated and computed, however large the whole scaled picture
    // would be.
    Pixmap dest = NewBitmap(tkwin, areaWidth, areaHeight);
    float a = ReduceAngle(angle);
    double rw, rh;
    Kez_GetBoundingBox(width, height, a, &rw, &rh, nullptr);
    // These factors lead from the scaled picture back to the unscaled rotated box, whose size is
    // kept unrounded here.
    double xs = rw / scaledWidth, ys = rh / scaledHeight;
    double rest = fmod((double)a, 90.0);
    double s = sin(a * kDegToRad), c = cos(a * kDegToRad);
    int q = (int)(a / 90.0) % 4;
    TransformBitmap(
        tkwin, bitmap, width, height, dest, areaWidth, areaHeight,
        [&](int j, int i, int *sx, int *sy) {
            // The position is taken within the whole scaled picture, so neighbouring areas
            // computed separately fit together.
            double u = areaX + j, v = areaY + i;
            if (rest != 0.0) {
                // Undoes the steps in reverse order: first the scaling, then, about the box's
                // centre, the rotation.
                double rx = u * xs - rw / 2, ry = v * ys - rh / 2;
                *sx = (int)floor(rx * c - ry * s + width / 2.0);
                *sy = (int)floor(rx * s + ry * c + height / 2.0);
                return;
            }
            switch (q) {
            case 0:
                *sx = (int)(u * xs), *sy = (int)(v * ys);
                break;
            // With a 40 x 20 bitmap turned by 90 and scaled to 40 x 80, both factors are 0.5; row
            // 0 reads source column (int)(79 * 0.5) = 39, the rightmost.
            case 1:
                *sx = (int)((scaledHeight - v - 1) * ys);
                *sy = (int)(u * xs);
                break;
            case 2:
                *sx = (int)((scaledWidth - u - 1) * xs);
                *sy = (int)((scaledHeight - v - 1) * ys);
                break;
            default:
                *sx = (int)(v * ys);
                *sy = (int)((scaledWidth - u - 1) * xs);
                break;
            }
        });
    return dest;
}
