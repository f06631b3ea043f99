// eps_tkbench.cpp --
//
// Times the PostScript format in process: a 2000 x 2000 picture written as
// EPS with the export defaults (hexadecimal samples, as Pillow writes
// them), and a 20-page document read through the interpreter at 150 dpi.
// Writes the raw pixels and the document into the directory given and
// prints "name seconds" lines.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kez.h"
#include "kezPictFmt.h"

namespace {

std::string dir;

// The best time of RUNS runs of OP; AFTER, when given, runs after each
// outside the timing.
double Best(int runs, const std::function<void()> &op,
            const std::function<void()> &after = nullptr)
{
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        auto t0 = std::chrono::steady_clock::now();
        op();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        if (after) {
            after();
        }
    }
    return best;
}

void Report(const char *name, double value)
{
    printf("%s %.6f\n", name, value);
    fflush(stdout);
}

void Save(const std::string &name, const void *bytes, size_t n)
{
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr || fwrite(bytes, 1, n, f) != n) {
        perror(name.c_str());
        exit(1);
    }
    fclose(f);
}

void Fail(Tcl_Interp *interp)
{
    fprintf(stderr, "eps bench: %s\n", Tcl_GetStringResult(interp));
    exit(1);
}

// Gradients with flat runs, as drawings and screenshots have.
Kez_Picture Picture(int w, int h)
{
    Kez_Picture p = Kez_CreatePicture(w, h);
    std::vector<unsigned char> raw;
    raw.reserve((size_t)w * h * 3);
    for (int y = 0; y < h; y++) {
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < w; x++) {
            row[x].Red = (unsigned char)(((x / 16) % 125) * 255 / 124);
            row[x].Green = (unsigned char)((y / 8) * 3);
            row[x].Blue = (unsigned char)(((x / 16 + y / 8) & 1) ? 200 : 40);
            row[x].Alpha = 0xFF;
            raw.push_back(row[x].Red);
            raw.push_back(row[x].Green);
            raw.push_back(row[x].Blue);
        }
    }
    p->flags = 0;
    Save("pixels.rgb", raw.data(), raw.size());
    return p;
}

// Twenty letter pages of coloured bands and lines.
std::string Document()
{
    std::string doc = "%!PS\n";
    for (int page = 0; page < 20; page++) {
        char line[256];
        for (int i = 0; i < 40; i++) {
            snprintf(line, sizeof(line),
                     "%.3f %.3f %.3f setrgbcolor %d %d 500 15 rectfill\n",
                     (i * 7 % 40) / 40.0, (page * 3 % 20) / 20.0,
                     (i % 5) / 5.0, 40 + page, 20 + i * 18);
            doc += line;
        }
        doc += "0 setgray 2 setlinewidth 50 50 moveto 560 740 lineto "
               "stroke showpage\n";
    }
    return doc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: eps_tkbench dir\n");
        return 2;
    }
    dir = argv[1];
    Kez_AllocInit(nullptr, nullptr, nullptr);
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();

    Kez_Picture p = Picture(2000, 2000);
    Kez_DBufferRec out;
    Kez_DBuffer_Init(&out);
    Report("eps_encode", Best(3, [&] {
        Kez_DBuffer_Free(&out);
        if (PictureToEps(interp, p, &out, 1) != 0) {
            Fail(interp);
        }
    }));
    Save("ours.eps", Kez_DBuffer_Bytes(&out), Kez_DBuffer_Length(&out));
    Report("eps2_encode", Best(3, [&] {
        Kez_DBuffer_Free(&out);
        if (PictureToEps(interp, p, &out, 2) != 0) {
            Fail(interp);
        }
    }));
    Kez_DBuffer_Free(&out);
    Kez_FreePicture(p);

    std::string doc = Document();
    Save("pages.ps", doc.data(), doc.size());
    KezPsImportSwitches sw = {};
    sw.crop = 1;
    sw.dpi = 150;
    // The pages are freed outside the timing: the peer keeps nothing it
    // would free, and freeing is no part of reading.
    Kez_Chain *chain = nullptr;
    Report("gs_read", Best(3, [&] {
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        Kez_DBuffer_AppendData(&buffer, (const unsigned char *)doc.data(),
                               doc.size());
        chain = PsToPicture(interp, &buffer, &sw);
        if (chain == nullptr || Kez_Chain_GetLength(chain) != 20) {
            Fail(interp);
        }
        Kez_DBuffer_Free(&buffer);
    }, [&] {
        KezFmtFreeChain(chain);
        chain = nullptr;
    }));
    Tcl_DeleteInterp(interp);
    return 0;
}
