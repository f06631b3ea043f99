// picture_tkbench.cpp --
//
// Times the picture engine's operations on a 4000 x 3000 picture, with the
// processor's fast table and with the portable one, and a plain copy of
// the same bytes (the machine's memory bandwidth).  Writes the pictures it
// uses as raw straight RGBA files into the directory given, for the outside
// peers to read, and prints "name seconds" lines.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "kezPictInt.h"

namespace {

const int W = 4000, H = 3000;

// Returns the shortest of the runs in seconds, which drops runs slowed by other work on the
// machine. With no runs the result stays at 1e30.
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

// A smooth picture with some noise, so that quantising has work to do.
Kez_Picture MakeSource(bool translucent)
{
    // The seed depends on the argument alone, so the pictures written to disk by main have the
    // same pixels as those RunAll builds later.
    Kez_Picture p = Kez_CreatePicture(W, H);
    uint32_t seed = translucent ? 7 : 1;
    for (int y = 0; y < H; y++) {
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < W; x++) {
            // The unsigned arithmetic wraps modulo 2^32, and the top four bits of the seed give
            // noise from 0 to 15.
            seed = seed * 1664525u + 1013904223u;
            int n = (int)(seed >> 28);
            // The mask wraps values beyond 255 instead of clamping them: x = 3999 gives 254, and
            // with noise 15 the sum 269 becomes 13.
            row[x].Red = (unsigned char)((x * 255 / W + n) & 0xFF);
            row[x].Green = (unsigned char)((y * 255 / H + n) & 0xFF);
            row[x].Blue = (unsigned char)(((x + y) * 127 / (W + H) + 64 + n) & 0xFF);
            // Alpha rises in diagonal steps and starts again after 255: x = 1600, y = 800 gives
            // 100 + 50 = 150. The colours are left straight, not premultiplied.
            row[x].Alpha = translucent ? (unsigned char)((x / 16 + y / 16) & 0xFF) : 0xFF;
        }
    }
    p->flags = translucent ? KEZ_PIC_BLEND : 0;
    return p;
}

// Writes each pixel by its named members, so the byte order in the file is red, green, blue, alpha
// whatever the layout of Kez_Pixel.
void WriteRaw(Kez_Picture p, const std::string &path)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    for (int y = 0; y < p->height; y++) {
        const Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < p->width; x++) {
            unsigned char rgba[4] = {row[x].Red, row[x].Green, row[x].Blue,
                                     row[x].Alpha};
            fwrite(rgba, 1, 4, f);
        }
    }
    fclose(f);
}

void RunAll(const char *suffix)
{
    Kez_Picture src = MakeSource(false);
    Kez_Picture fg = MakeSource(true);
    // The compositing case works on premultiplied pixels, so both of its pictures are converted
    // before the clock starts.
    Kez_PremultiplyColors(fg);
    // Flushing after each line shows a result as soon as its case ends, even when the output goes
    // to a pipe.
    auto report = [&](const char *name, double s) {
        printf("%s%s %.6f\n", name, suffix, s);
        fflush(stdout);
    };

    // The target's size sets the scale: 4000 x 3000 to 1000 x 750 shrinks by four on each axis.
    Kez_Picture small = Kez_CreatePicture(1000, 750);
    report("resample_box_down", Best(3, [&] {
        Kez_ResamplePicture(small, src, kezBoxFilter, kezBoxFilter);
    }));
    Kez_FreePicture(small);
    // This target doubles each side, giving 48,000,000 pixels, four times as many as the source.
    Kez_Picture big = Kez_CreatePicture(8000, 6000);
    report("resample_lanczos3_up", Best(2, [&] {
        Kez_ResamplePicture(big, src, kezMitchellFilter, kezMitchellFilter);
    }));
    Kez_FreePicture(big);

    // Premultiplying a clone leaves src with its straight colours for the cases further down.
    Kez_Picture bg = Kez_ClonePicture(src);
    Kez_PremultiplyColors(bg);
    report("composite", Best(5, [&] { Kez_CompositePictures(bg, fg); }));
    Kez_Picture copy = Kez_CreatePicture(W, H);
    report("copy", Best(5, [&] {
        // The byte count comes from bg, so copy must have the same dimensions. This case gives the
        // bandwidth figure to hold the others against.
        memcpy(copy->bits, bg->bits, KezPictureBytes(bg));
    }));
    Kez_FreePicture(copy);
    Kez_FreePicture(bg);

    Kez_Picture blurred = Kez_CreatePicture(W, H);
    report("blur_box_4", Best(3, [&] { Kez_BlurPicture(blurred, src, 4, 1); }));
    Kez_FreePicture(blurred);

    // The new picture is freed inside the timed call, so the figure includes allocating and
    // releasing it. The same holds for quantising and greyscale below.
    report("rotate_33", Best(3, [&] {
        Kez_FreePicture(Kez_RotatePicture(src, 33.0f));
    }));
    report("quantize_256", Best(3, [&] {
        Kez_FreePicture(Kez_QuantizePicture(src, 256));
    }));
    report("greyscale", Best(3, [&] {
        Kez_FreePicture(Kez_GreyscalePicture(src));
    }));
    Kez_FreePicture(src);
    Kez_FreePicture(fg);
}

} // namespace

int main(int argc, char **argv)
{
    Kez_AllocInit(nullptr, nullptr, nullptr);
    // These pictures are separate from the ones RunAll makes and are written before any
    // premultiplying, so the peers get straight colours.
    if (argc > 1) {
        std::string dir = argv[1];
        Kez_Picture src = MakeSource(false);
        Kez_Picture fg = MakeSource(true);
        WriteRaw(src, dir + "/picture_src.rgba");
        WriteRaw(fg, dir + "/picture_fg.rgba");
        Kez_FreePicture(src);
        Kez_FreePicture(fg);
    }
    Kez_CpuFeatures(nullptr, nullptr);
    RunAll("");
    // Nothing here turns the portable table off again, so this pass has to come after the one with
    // the processor's own table.
    KezPictForcePortable(1);
    Kez_CpuFeatures(nullptr, nullptr);
    RunAll("_portable");
    return 0;
}
