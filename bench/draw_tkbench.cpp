// draw_tkbench.cpp --
//
// Times our drawing on a 2000 x 2000 picture: 10^4 antialiased circles,
// a 10^4-vertex antialiased polygon, and linear and radial gradients
// filling the whole picture.  Prints "name seconds" lines.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "drawScene.h"
#include "kez.h"
#include "kezPaintBrush.h"
#include "kezPictDraw.h"
#include "kezPicture.h"

namespace {

// Gives the best time in seconds. Everything in op counts, so clearing the picture is part of the
// circle and polygon figures, as it is on the cairo side.
double Best(int runs, const std::function<void()> &op)
{
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        auto t0 = std::chrono::steady_clock::now();
        op();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main()
{
    using namespace drawscene;
    // Done before the first picture or brush is created.
    Kez_AllocInit(nullptr, nullptr, nullptr);
    Kez_Picture picture = Kez_CreatePicture(W, H);
    Kez_Pixel white;
    white.u32 = 0xFFFFFFFF;
    auto circles = Circles();
    auto poly = Polygon();
    std::vector<Kez_Point2f> pts;
    // Turns the flat x, y, x, y list into single-precision points, outside the timing.
    for (size_t i = 0; i + 1 < poly.size(); i += 2) {
        pts.push_back({(float)poly[i], (float)poly[i + 1]});
    }
    // One brush serves all circles and the polygon. This first colour is never painted, since each
    // circle sets its own.
    Kez_PaintBrush brush = Kez_NewColorBrush(0xFF000000);
    double t = Best(3, [&] {
        // The circles are translucent, so without a fresh white background each run would blend
        // over the last one's result.
        Kez_BlankPicture(picture, white);
        for (const Circle &c : circles) {
            Kez_SetColorBrushColor(brush, c.argb);
            Kez_PaintCircle(picture, c.x, c.y, c.r, 0.0, brush, 1);
        }
    });
    printf("circles %.6f\n", t);
    // The same colour the cairo polygon uses: alpha 0xC0, red 0x20, green 0x40 and blue 0x80.
    Kez_SetColorBrushColor(brush, 0xC0204080);
    t = Best(3, [&] {
        Kez_BlankPicture(picture, white);
        Kez_PaintPolygonAA(picture, (int)pts.size(), pts.data(), brush,
                           nullptr);
    });
    printf("polygon %.6f\n", t);
    Kez_FreeBrush(brush);

    Kez_PaintBrush linear = Kez_NewLinearGradientBrush();
    Kez_Pixel lo, hi;
    // Opaque blue and opaque red, the two end colours of cairo's linear gradient.
    lo.u32 = 0xFF0000FF;
    hi.u32 = 0xFFFF0000;
    Kez_SetLinearGradientBrushColors(linear, &lo, &hi);
    // Follows the colour setting and precedes the first painting. No interpreter is passed, so no
    // error message can be left in one.
    Kez_ConfigurePaintBrush(nullptr, linear);
    t = Best(3, [&] {
        // Setting the region is timed along with the painting, in each run.
        Kez_SetBrushRegion(linear, 0, 0, W, H);
        Kez_PaintRectangle(picture, 0, 0, W, H, 0, 0, linear, 0);
    });
    printf("linear %.6f\n", t);
    Kez_FreeBrush(linear);

    Kez_PaintBrush radial = Kez_NewRadialGradientBrush();
    auto *head = radial;
    (void)head;
    t = Best(3, [&] {
        Kez_SetBrushRegion(radial, 0, 0, W, H);
        Kez_PaintRectangle(picture, 0, 0, W, H, 0, 0, radial, 0);
    });
    printf("radial %.6f\n", t);
    Kez_FreeBrush(radial);
    Kez_FreePicture(picture);
    return 0;
}
