// draw_cairo.cpp --
//
// The outside peer of the drawing benchmark: cairo's image surface with
// the same scene (antialiased circles and polygon, linear and radial
// gradients over the whole 2000 x 2000 surface).  Prints "name seconds".

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "drawScene.h"

namespace {

// Returns the shortest of the runs in seconds. op is repeated unchanged, so it must itself restore
// whatever state it needs, as the drawing cases do by clearing first.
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

// Leaves white as the context's source, so the caller must set its own source afterwards.
void Clear(cairo_t *cr)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
}

} // namespace

int main()
{
    using namespace drawscene;
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t *cr = cairo_create(surface);
    auto circles = Circles();
    auto poly = Polygon();
    double t = Best(3, [&] {
        Clear(cr);
        for (const Circle &c : circles) {
            // Splits 0xAARRGGBB into fractions: an alpha byte of 0xC0 becomes 192 / 255, about
            // 0.753. cairo takes the colours without premultiplied alpha.
            cairo_set_source_rgba(cr, ((c.argb >> 16) & 255) / 255.0,
                                  ((c.argb >> 8) & 255) / 255.0,
                                  (c.argb & 255) / 255.0,
                                  (c.argb >> 24) / 255.0);
            // cairo_fill empties the path, so each arc starts a new one. With a current point left
            // over, cairo_arc would add a line joining the circles.
            cairo_arc(cr, c.x, c.y, c.r, 0, 2 * M_PI);
            cairo_fill(cr);
        }
        // Completes any pending drawing while the clock still runs.
        cairo_surface_flush(surface);
    });
    printf("circles %.6f\n", t);
    t = Best(3, [&] {
        Clear(cr);
        cairo_set_source_rgba(cr, 0x20 / 255.0, 0x40 / 255.0, 0x80 / 255.0,
                              0xC0 / 255.0);
        cairo_move_to(cr, poly[0], poly[1]);
        for (size_t i = 2; i + 1 < poly.size(); i += 2) {
            cairo_line_to(cr, poly[i], poly[i + 1]);
        }
        cairo_close_path(cr);
        // The vertices go round the centre in order of angle, so the outline does not cross itself
        // and the winding rule would fill the same area.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
        cairo_surface_flush(surface);
    });
    printf("polygon %.6f\n", t);
    // Runs down the picture, from blue at y = 0 to red at y = H.
    cairo_pattern_t *lin = cairo_pattern_create_linear(W / 2.0, 0, W / 2.0, H);
    cairo_pattern_add_color_stop_rgb(lin, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgb(lin, 1, 1, 0, 0);
    t = Best(3, [&] {
        cairo_set_source(cr, lin);
        // SOURCE replaces the pixels instead of blending, so no clearing is needed. It stays set
        // on cr for the radial case as well.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_surface_flush(surface);
    });
    printf("linear %.6f\n", t);
    cairo_pattern_destroy(lin);
    // The outer circle has radius 1000 but the corners lie about 1414 from the centre; there
    // cairo's default padding repeats the last colour.
    cairo_pattern_t *rad = cairo_pattern_create_radial(W / 2.0, H / 2.0, 0,
                                                       W / 2.0, H / 2.0,
                                                       W / 2.0);
    cairo_pattern_add_color_stop_rgb(rad, 0, 0.9, 0.9, 0.9);
    cairo_pattern_add_color_stop_rgb(rad, 1, 0.5, 0.5, 0.5);
    t = Best(3, [&] {
        cairo_set_source(cr, rad);
        cairo_paint(cr);
        cairo_surface_flush(surface);
    });
    printf("radial %.6f\n", t);
    cairo_pattern_destroy(rad);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
