// picture_pixman.cpp --
//
// The outside peer for compositing: pixman's OVER of a translucent
// 4000 x 3000 picture onto an opaque one, premultiplied 32-bit pixels, read
// from the raw RGBA files that picture_tkbench writes.  Prints
// "composite_pixman seconds".

#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The dimensions are fixed here and not stored in the raw files, so both pictures must hold
// exactly 4000 x 3000 pixels.
const int W = 4000, H = 3000;

std::vector<uint32_t> ReadPremultiplied(const std::string &path)
{
    // The cast makes the product a size_t before it is multiplied further: 12,000,000 pixels here
    // and 48,000,000 bytes below.
    std::vector<uint32_t> pixels((size_t)W * H);
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    std::vector<unsigned char> rgba((size_t)W * H * 4);
    // A file with too few bytes ends the run, since the rest of the buffer would stay zero and
    // blend as transparent black. Bytes beyond the expected size are not read.
    if (fread(rgba.data(), 1, rgba.size(), f) != rgba.size()) {
        fprintf(stderr, "short file %s\n", path.c_str());
        exit(1);
    }
    fclose(f);
    for (size_t i = 0; i < pixels.size(); i++) {
        unsigned a = rgba[4 * i + 3];
        // Adding 127 before the division rounds to the nearest value: c = 200 with a = 128 gives
        // 25727 / 255 = 100. Alpha 255 leaves c unchanged and alpha 0 gives 0.
        auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
        // The file holds red, green, blue, alpha in that order, while a8r8g8b8 wants one native
        // word with alpha in the top byte and blue in the lowest.
        pixels[i] = (a << 24) | (mul(rgba[4 * i]) << 16) |
                    (mul(rgba[4 * i + 1]) << 8) | mul(rgba[4 * i + 2]);
    }
    return pixels;
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = (argc > 1) ? argv[1] : ".";
    std::vector<uint32_t> bg = ReadPremultiplied(dir + "/picture_src.rgba");
    std::vector<uint32_t> fg = ReadPremultiplied(dir + "/picture_fg.rgba");
    // The image works directly on the vector's memory, with a stride of W * 4 = 16000 bytes, so
    // the vector must outlive it.
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H,
                                                   bg.data(), W * 4);
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H,
                                                   fg.data(), W * 4);
    double best = 1e30;
    for (int i = 0; i < 5; i++) {
        auto t0 = std::chrono::steady_clock::now();
        // The destination is not reloaded between runs, so each run blends onto the result of the
        // one before.
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0,
                                 0, 0, W, H);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    printf("composite_pixman %.6f\n", best);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return 0;
}
