// PostScript output against the Tk canvas's postscript operation on the
// same content, in one run: a 10^5-point polyline and a 1000 x 1000
// picture (time and output size).  Runs under a display (bench/ps.sh).

#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezPs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the shortest round in milliseconds. The callable's side effects remain after the last
// round, which is how the output sizes reach the caller.
template <typename F>
double Best(int rounds, F &&f)
{
    double best = 1e300;
    for (int i = 0; i < rounds; i++) {
        Clock::time_point start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  Clock::now() - start)
                                  .count());
    }
    return best;
}

// Both ratios are ours divided by the peer's, so a value below 1 means faster or smaller output on
// our side.
void Report(const char *name, double ours, double peer, size_t ourSize,
            size_t peerSize)
{
    printf("%s: ours %.2f ms, peer %.2f ms, ratio %.2f (output %zu vs %zu "
           "bytes, ratio %.2f)\n",
           name, ours, peer, ours / peer, ourSize, peerSize,
           (double)ourSize / (double)peerSize);
}

} // namespace

int main()
{
    Tcl_FindExecutable(nullptr);
    if (!Kez_AllocIsInitialized()) {
        Kez_AllocInit(nullptr, nullptr, nullptr);
    }
    Tcl_Interp *interp = Tcl_CreateInterp();
    // Tk_Init needs a display to connect to. Without one the program prints the interpreter's
    // message and ends with status 1.
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        fprintf(stderr, "ps: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    constexpr int kPoints = 100000;
    constexpr int kRounds = 5;
    std::vector<Kez_Point2d> points(kPoints);
    std::string coords;
    coords.reserve((size_t)kPoints * 16);
    for (int i = 0; i < kPoints; i++) {
        // The curve stays inside the 1000 x 1000 canvas: x runs from 0 to 999.99 and y swings
        // between 100 and 500, in about 16 waves.
        points[i].x = i * 0.01;
        points[i].y = 300 + 200 * sin(i * 0.001);
        char buf[64];
        // The trailing space separates the numbers, so the whole string reads as one Tcl list. %g
        // keeps six significant digits, so Tk may get slightly rounded values where ours gets the
        // full doubles.
        snprintf(buf, sizeof(buf), "%g %g ", points[i].x, points[i].y);
        coords += buf;
    }
    Tcl_SetVar2(interp, "coords", nullptr, coords.c_str(), 0);
    // The canvas takes the coordinates as a single list argument. The update lets the window reach
    // its real size before timing, because the postscript operation covers the area shown in the
    // window by default.
    if (Tcl_Eval(interp, "canvas .c -width 1000 -height 1000 -highlightthickness 0\n"
                         ".c create line $coords -fill red -width 1\n"
                         "pack .c; update") != TCL_OK) {
        fprintf(stderr, "ps: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    Kez_PageSetup setup;
    // Zeroing comes first so that fields not set here hold zero rather than stack contents; the
    // level is then filled in.
    memset(&setup, 0, sizeof(setup));
    setup.level = 2;
    XColor red;
    // XColor channels have 16 bits, so 0xFFFF is full red, matching the canvas line's fill.
    red.red = 0xFFFF;
    red.green = red.blue = 0;
    size_t ourSize = 0, peerSize = 0;
    // Each round builds and frees a whole Kez_Ps, so setup is part of the time. The length has to
    // be read before Kez_Ps_Free, while the buffer still exists.
    double ours = Best(kRounds, [&] {
        Kez_Ps ps = Kez_Ps_Create(interp, &setup);
        Kez_Ps_XSetLineAttributes(ps, &red, 1, nullptr, CapButt, JoinMiter);
        Kez_Ps_DrawPolyline(ps, kPoints, points.data());
        ourSize = Kez_DBuffer_Length(Kez_Ps_GetDBuffer(ps));
        Kez_Ps_Free(ps);
    });
    // With no file option the canvas returns its PostScript as the interpreter's result, so the
    // length of that string is the output size.
    double peer = Best(kRounds, [&] {
        Tcl_Eval(interp, ".c postscript");
        peerSize = strlen(Tcl_GetStringResult(interp));
    });
    Report("ps polyline 10^5 points", ours, peer, ourSize, peerSize);

    constexpr int kSide = 1000;
    Kez_Picture picture = Kez_CreatePicture(kSide, kSide);
    std::string hexRow;
    for (int y = 0; y < kSide; y++) {
        Kez_Pixel *row = Kez_PictureRow(picture, y);
        for (int x = 0; x < kSide; x++) {
            // Red grows with x and green with y, while the exclusive or gives blue a fine pattern:
            // x = 500, y = 3 gives red 127, green 0 and blue 247.
            row[x].Red = (unsigned char)(x * 255 / kSide);
            row[x].Green = (unsigned char)(y * 255 / kSide);
            row[x].Blue = (unsigned char)((x ^ y) & 0xFF);
            row[x].Alpha = 255;
        }
    }
    // The same pixels in a photo shown by the canvas.
    if (Tcl_Eval(interp, ".c delete all\nimage create photo bench -width 1000 -height 1000\n"
                         ".c create image 0 0 -anchor nw -image bench\nupdate") != TCL_OK) {
        fprintf(stderr, "ps: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, "bench");
    std::vector<unsigned char> rgba((size_t)kSide * kSide * 4);
    for (int y = 0; y < kSide; y++) {
        // Copying row by row packs the pixels without gaps, whatever the spacing of the picture's
        // rows, so the pitch below is exactly 4000 bytes. The bytes keep the order Kez_Pixel has
        // in memory.
        memcpy(&rgba[(size_t)y * kSide * 4], Kez_PictureRow(picture, y),
               (size_t)kSide * 4);
    }
    Tk_PhotoImageBlock block;
    block.pixelPtr = rgba.data();
    block.width = block.height = kSide;
    block.pitch = kSide * 4;
    block.pixelSize = 4;
    // Kez_Pixel byte order in memory.
    Kez_Pixel probe;
    // Clearing the word and setting one channel to 1 leaves a single nonzero byte, whose position
    // is that channel's offset. The word is cleared again before each channel so that the earlier
    // mark cannot be found instead.
    probe.u32 = 0;
    probe.Red = 1;
    const unsigned char *pb = (const unsigned char *)&probe;
    int redAt = (pb[0] == 1) ? 0 : (pb[1] == 1) ? 1 : (pb[2] == 1) ? 2 : 3;
    probe.u32 = 0;
    probe.Green = 1;
    int greenAt = (pb[0] == 1) ? 0 : (pb[1] == 1) ? 1 : (pb[2] == 1) ? 2 : 3;
    probe.u32 = 0;
    probe.Blue = 1;
    int blueAt = (pb[0] == 1) ? 0 : (pb[1] == 1) ? 1 : (pb[2] == 1) ? 2 : 3;
    block.offset[0] = redAt;
    block.offset[1] = greenAt;
    block.offset[2] = blueAt;
    // The four offsets are 0 to 3 in some order and add up to 6, so alpha takes what remains. With
    // blue, green, red, alpha in memory this is 6 - 2 - 1 - 0 = 3.
    block.offset[3] = 6 - redAt - greenAt - blueAt;
    // The SET rule replaces the photo's pixels instead of blending them with what was there.
    Tk_PhotoPutBlock(interp, photo, &block, 0, 0, kSide, kSide,
                     TK_PHOTO_COMPOSITE_SET);
    // Lets the canvas handle the photo's change now, so that pending redraws do not fall into the
    // timed rounds.
    Tcl_Eval(interp, "update");
    ours = Best(kRounds, [&] {
        Kez_Ps ps = Kez_Ps_Create(interp, &setup);
        Kez_Ps_DrawPicture(ps, picture, 0, 0);
        ourSize = Kez_DBuffer_Length(Kez_Ps_GetDBuffer(ps));
        Kez_Ps_Free(ps);
    });
    peer = Best(kRounds, [&] {
        Tcl_Eval(interp, ".c postscript");
        peerSize = strlen(Tcl_GetStringResult(interp));
    });
    Report("ps picture 1000x1000", ours, peer, ourSize, peerSize);
    Kez_FreePicture(picture);
    Tcl_DeleteInterp(interp);
    return 0;
}
