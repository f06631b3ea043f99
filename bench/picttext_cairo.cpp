// picttext_cairo.cpp --
//
// The text benchmark's peer: COUNT strings of 40 characters drawn with
// cairo_show_text into a 1024 x 1024 image surface, in the font family
// FAMILY at SIZE pixels, at the same places as ours.  Prints the seconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cairo.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: picttext_cairo family size count\n");
        return 2;
    }
    double size = atof(argv[2]);
    int count = atoi(argv[3]);
    const std::string base = "The quick brown fox jumps over the lazy dog, ";
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 1024);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, argv[1], CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) {
        std::string s = (base + base).substr(i % base.size(), 40);
        cairo_move_to(cr, (i * 37) % 900, 12 + (i * 53) % 1000);
        cairo_show_text(cr, s.c_str());
    }
    cairo_surface_flush(surface);
    auto t1 = std::chrono::steady_clock::now();
    printf("%f\n", std::chrono::duration<double>(t1 - t0).count());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
