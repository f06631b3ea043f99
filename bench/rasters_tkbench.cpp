// rasters_tkbench.cpp --
//
// Times the BMP, PPM, TGA (run-length), TIFF (LZW), XBM and XPM codecs in
// process on the same bytes Pillow gets: 2000 x 2000 pictures decoded and
// encoded (BMP of more than 256 colours, both writers at 24 bits), and a
// 300-colour XPM decoded.  Writes the files and the raw pixels into the
// directory given and prints "name seconds" lines.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kez.h"
#include "kezPictFmt.h"

namespace {

// Set from the command line at the start of main; Save puts it before each file name, so it must
// be filled before the first call.
std::string dir;

// Returns the shortest run in seconds; the operation's results from the last run stay in place for
// the caller.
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

void Report(const char *name, double value)
{
    printf("%s %.6f\n", name, value);
    fflush(stdout);
}

// A failed open skips the write through the short-circuit, and a short write counts as failure
// too. Either one ends the program, so no later case runs after an incomplete file.
void Save(const std::string &name, const unsigned char *bytes, size_t n)
{
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr || fwrite(bytes, 1, n, f) != n) {
        perror(name.c_str());
        exit(1);
    }
    fclose(f);
}

// Takes over the decoded chain: null means the decoder failed and left its message in the
// interpreter, anything else is freed here. As it is called inside the timed runs, the decoding
// times include the freeing.
void Check(Kez_Chain *chain, Tcl_Interp *interp)
{
    if (chain == nullptr) {
        fprintf(stderr, "rasters bench: %s\n", Tcl_GetStringResult(interp));
        exit(1);
    }
    KezFmtFreeChain(chain);
}

// Gradients with flat runs, as drawings and screenshots have.
Kez_Picture Picture(int w, int h, int levels)
{
    // The levels argument must be at least 2, because red is scaled by levels - 1.
    Kez_Picture p = Kez_CreatePicture(w, h);
    for (int y = 0; y < h; y++) {
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < w; x++) {
            // At 2000 pixels wide there are 125 bands of 16 pixels, so with 125 levels each band
            // has its own red: band 62 gives 62 * 255 / 124 = 127.
            int band = (x / 16) % levels;
            row[x].Red = (unsigned char)(band * 255 / (levels - 1));
            // The cast keeps the low eight bits, so green wraps: y = 800 gives 300, stored as 44.
            // The 250 steps still give 250 different greens, and with 125 reds that makes 31,250
            // colours, far above a 256-colour palette.
            row[x].Green = (unsigned char)((y / 8) * 3);
            // Blue alternates between two values like a chessboard of 16 x 8 blocks, which keeps
            // runs of equal pixels 16 long.
            row[x].Blue = (unsigned char)(((x / 16 + y / 8) & 1) ? 200 : 40);
            row[x].Alpha = 0xFF;
        }
    }
    p->flags = 0;
    return p;
}

void SaveRaw(Kez_Picture p, const std::string &name)
{
    std::vector<unsigned char> raw;
    // Alpha is left out, so a 2000 x 2000 picture takes 12,000,000 bytes, with no gaps between
    // rows.
    raw.reserve((size_t)p->width * p->height * 3);
    for (int y = 0; y < p->height; y++) {
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < p->width; x++) {
            raw.push_back(row[x].Red);
            raw.push_back(row[x].Green);
            raw.push_back(row[x].Blue);
        }
    }
    Save(name, raw.data(), raw.size());
}

// An encoder returns zero on success and fills the buffer it is given. A decoder returns a chain
// of pictures, or null on failure.
typedef std::function<int(Kez_Picture, Kez_DBuffer)> Encoder;
typedef std::function<Kez_Chain *(Kez_DBuffer)> Decoder;

// Times encoding first and then decoding of the very bytes the last encoding left in the buffer,
// which are also saved as ours.name for the peer. The encoding step therefore cannot be dropped or
// moved after the decoding.
void Both(Tcl_Interp *interp, const char *name, Kez_Picture p,
          const Encoder &encode, const Decoder &decode)
{
    Kez_DBufferRec out;
    Kez_DBuffer_Init(&out);
    std::string en = std::string(name) + "_encode";
    Report(en.c_str(), Best(3, [&] {
        // Emptying the buffer here makes each run start afresh and leaves one encoding in it at
        // the end. The first run frees a buffer that is merely initialised, so the Init above must
        // come before.
        Kez_DBuffer_Free(&out);
        if (encode(p, &out) != 0) {
            fprintf(stderr, "rasters bench: %s\n", Tcl_GetStringResult(interp));
            exit(1);
        }
    }));
    Save(std::string("ours.") + name, Kez_DBuffer_Bytes(&out),
         Kez_DBuffer_Length(&out));
    std::string de = std::string(name) + "_decode";
    Report(de.c_str(), Best(3, [&] {
        // Every run must decode from the first byte, wherever the previous one stopped reading.
        Kez_DBuffer_Rewind(&out);
        Check(decode(&out), interp);
    }));
    Kez_DBuffer_Free(&out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: rasters_tkbench dir\n");
        return 2;
    }
    dir = argv[1];
    Kez_AllocInit(nullptr, nullptr, nullptr);
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    Kez_Pixel white;
    // All bits set gives white with full alpha, whatever order the channels have in the word.
    white.u32 = 0xFFFFFFFF;

    Kez_Picture p = Picture(2000, 2000, 125);
    SaveRaw(p, "pixels.rgb");
    Both(interp, "bmp", p,
         [&](Kez_Picture q, Kez_DBuffer b) { return PictureToBmp(interp, q, b, 0, white); },
         [&](Kez_DBuffer b) { return BmpToPicture(interp, "bmp", b); });
    Both(interp, "ppm", p,
         [&](Kez_Picture q, Kez_DBuffer b) { return PictureToPbm(interp, q, b, white); },
         [&](Kez_DBuffer b) { return PbmToPictures(interp, "ppm", b); });
    Both(interp, "tga", p,
         [&](Kez_Picture q, Kez_DBuffer b) {
             return PictureToTgaFlags(interp, q, b, 0x2);
         },
         [&](Kez_DBuffer b) { return TgaToPicture(interp, "tga", b, nullptr); });
    Both(interp, "tif", p,
         [&](Kez_Picture q, Kez_DBuffer b) { return PictureToTif(interp, q, b, 1); },
         [&](Kez_DBuffer b) { return TifToPicture(interp, "tif", b, nullptr); });
    Both(interp, "xbm", p,
         [&](Kez_Picture q, Kez_DBuffer b) { return PictureToXbm(interp, q, b, white); },
         [&](Kez_DBuffer b) {
             Kez_DBufferRec copy;
             Kez_DBuffer_Init(&copy);
             Kez_DBuffer_Concat(&copy, b);
             Kez_Pixel fg;
             fg.u32 = 0xFF000000;
             // This decoder returns a bare picture where the others return a chain, so the picture
             // is wrapped in a chain for Check to free. A null picture leaves the chain null, and
             // Check then reports the failure.
             Kez_Picture q = XbmToPicture(interp, "xbm", &copy, fg, white);
             Kez_Chain *c = nullptr;
             if (q != nullptr) {
                 c = Kez_Chain_Create();
                 Kez_Chain_Append(c, q);
             }
             return c;
         });
    Kez_FreePicture(p);

    // A 300-colour XPM (three characters per pixel), decoded.
    Kez_Picture x = Kez_CreatePicture(2000, 2000);
    for (int y = 0; y < 2000; y++) {
        Kez_Pixel *row = Kez_PictureRow(x, y);
        for (int i = 0; i < 2000; i++) {
            // The index runs over 0 to 299 in blocks 7 pixels wide and 5 rows high, shifted by 13
            // per block row: i = 70, y = 10 gives 10 + 26 = 36.
            int c = (i / 7 + (y / 5) * 13) % 300;
            // Each index gives a different colour, and the largest sum, 299 * 14871 + 1056816 =
            // 5503245, fits in 24 bits, so the top byte stays 0xFF.
            row[i].u32 = 0xFF000000u | (uint32_t)(c * 0x3A17 + 0x102030);
        }
    }
    x->flags = 0;
    Kez_DBufferRec xpm;
    Kez_DBuffer_Init(&xpm);
    PictureToXpm(interp, x, &xpm, 0x2, white);
    Save("ours.xpm", Kez_DBuffer_Bytes(&xpm), Kez_DBuffer_Length(&xpm));
    Report("xpm_decode", Best(3, [&] { Check(XpmToPicture(interp, "xpm", &xpm), interp); }));
    Kez_DBuffer_Free(&xpm);
    Kez_FreePicture(x);
    Tcl_DeleteInterp(interp);
    return 0;
}
