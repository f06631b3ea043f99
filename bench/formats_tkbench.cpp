// formats_tkbench.cpp --
//
// Times the picture file formats' codecs in process on the same bytes the
// outside peers get: PNG 4000 x 3000 RGBA decoding and level-9 encoding,
// JPEG 6000 x 4000 decoding (accurate DCT) and quality-90 encoding, a
// 2000 x 2000 GIF of 256 colours and a 50-frame 500 x 500 animation both
// ways, and a 64 KB EXIF block parsed 10^4 times.  Writes the files and the
// raw pixels into the directory given and prints "name value" lines
// (seconds, or bytes for the *_size lines).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezTifTags.h"

namespace {

// Set from the command line before the first Save, which puts each file in it.
std::string dir;
std::string only;   // Runs only the parts whose name starts so.

// Compares the whole of only with the start of part: "p" selects png and "gif" selects gif, while
// "pngx" selects nothing because part is shorter. An empty only selects all parts.
bool Want(const char *part)
{
    return only.empty() || only.compare(0, only.size(), part, 0, only.size()) == 0;
}

// Returns the fastest run in seconds. The last run's effects remain, which the encoding cases use:
// their output buffer is saved and decoded afterwards.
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

// Flushed so that a reader on a pipe gets each line as soon as it is measured.
void Report(const char *name, double value)
{
    printf("%s %.6f\n", name, value);
    fflush(stdout);
}

// A file appears under its name only when it is whole: bench/formats.sh
// starts a peer's encoding as soon as its pixels are there.
void Save(const std::string &name, const unsigned char *bytes, size_t n)
{
    std::string path = dir + "/" + name;
    std::string part = path + ".part";
    FILE *f = fopen(part.c_str(), "wb");
    // fclose belongs in the test because buffered bytes may fail to reach the disk only then. The
    // rename comes last, within the same directory, so the final name never refers to a partly
    // written file.
    if (f == nullptr || fwrite(bytes, 1, n, f) != n || fclose(f) != 0 ||
        rename(part.c_str(), path.c_str()) != 0) {
        perror(name.c_str());
        exit(1);
    }
}

// Straight RGBA (or RGB) bytes of P for the peers' encoders.
void SaveRaw(Kez_Picture p, const std::string &name, int channels)
{
    std::vector<unsigned char> raw;
    // The cast makes the whole product a size_t, so it is not computed in int.
    raw.reserve((size_t)p->width * p->height * channels);
    for (int y = 0; y < p->height; y++) {
        // Rows are fetched one at a time, so the saved bytes are packed even if the picture's rows
        // are longer than its width.
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < p->width; x++) {
            raw.push_back(row[x].Red);
            raw.push_back(row[x].Green);
            raw.push_back(row[x].Blue);
            if (channels == 4) {
                raw.push_back(row[x].Alpha);
            }
        }
    }
    Save(name, raw.data(), raw.size());
}

// A photograph-like picture: smooth gradients with a little noise.
Kez_Picture Smooth(int w, int h, bool alpha)
{
    Kez_Picture p = Kez_CreatePicture(w, h);
    uint32_t seed = 1;
    for (int y = 0; y < h; y++) {
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < w; x++) {
            seed = seed * 1664525u + 1013904223u;
            // The top three bits of the generator, a noise value from 0 to 7 shared by red and
            // green.
            int n = (int)(seed >> 29);
            // Near the right edge the sum can pass 255 and wrap: at w = 4000 and x = 3999 the ramp
            // gives 254, and noise 7 makes 261, stored as 5.
            row[x].Red = (unsigned char)((x * 255 / w + n) & 0xFF);
            row[x].Green = (unsigned char)((y * 255 / h + n) & 0xFF);
            // Blue carries no noise and stays between 64 and 190.
            row[x].Blue = (unsigned char)(((x + y) * 127 / (w + h) + 64) & 0xFF);
            // Alpha rises in steps over 64-pixel squares from 128, so no pixel is fully
            // transparent.
            row[x].Alpha = alpha ? (unsigned char)(128 + ((x / 64 + y / 64) & 0x7F)) : 0xFF;
        }
    }
    p->flags = alpha ? KEZ_PIC_BLEND : 0;
    return p;
}

// A picture of 256 colours laid out in patches, as a paletted image is.
Kez_Picture Palette(int w, int h, int shift, std::vector<unsigned char> *indexes)
{
    Kez_Picture p = Kez_CreatePicture(w, h);
    for (int y = 0; y < h; y++) {
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < w; x++) {
            // Each 16-pixel patch has its own base index, and the low bits of x ^ y add a texture
            // of 0 to 3 within it. The mask also handles a negative sum: with shift -1 the first
            // pixel gives -1, which becomes 255.
            int i = ((x / 16) * 7 + (y / 16) * 13 + ((x ^ y) & 3) + shift) & 0xFF;
            // The sign of shift selects the mode: a negative one keeps all 256 indexes, any other
            // folds them into 0 to 199, so 255 becomes 55.
            if (shift >= 0) {
                i = i % 200;
            }
            // Appends without clearing, so calls that share one vector store their frames one
            // after another.
            indexes->push_back((unsigned char)i);
            // These formulas must match SavePalette, or the peers would encode other colours than
            // we do. Blue equals the index, so all entries differ; index 7 gives red 259, stored
            // as 3.
            row[x].Red = (unsigned char)(i * 37);
            row[x].Green = (unsigned char)(i * 91 + 11);
            row[x].Blue = (unsigned char)i;
            row[x].Alpha = 0xFF;
        }
    }
    p->flags = 0;
    return p;
}

// Writes n RGB triples, index 0 first, so 256 entries take 768 bytes.
void SavePalette(const std::string &name, int n)
{
    std::vector<unsigned char> pal;
    for (int i = 0; i < n; i++) {
        pal.push_back((unsigned char)(i * 37));
        pal.push_back((unsigned char)(i * 91 + 11));
        pal.push_back((unsigned char)i);
    }
    Save(name, pal.data(), pal.size());
}

// Takes over the decoded chain and frees it. The decoding cases call this inside the timed body,
// so their figures include the freeing.
void Check(Kez_Chain *chain, Tcl_Interp *interp)
{
    if (chain == nullptr) {
        fprintf(stderr, "formats bench: %s\n", Tcl_GetStringResult(interp));
        exit(1);
    }
    KezFmtFreeChain(chain);
}

// An EXIF block of about 64 KB: the main directory, the Exif directory
// with a large maker note and the GPS directory.
std::vector<unsigned char> ExifBlock()
{
    // Six bytes of Exif marker, then the TIFF header: II for little-endian, 42, and the offset 8
    // of the first directory. Offsets count from the II, so offset 8 is byte 14 of b, where the
    // first directory is appended.
    std::vector<unsigned char> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    // count is in units of the type, not bytes: a rational has count 1 but 8 bytes, and the text
    // "Maker" has count 6 with its final zero.
    struct Entry { unsigned id, type; uint32_t count; std::vector<unsigned char> data; };
    // Low byte first, as the II header demands: 200 becomes C8 00.
    auto u16 = [](unsigned v) { return std::vector<unsigned char>{(unsigned char)v, (unsigned char)(v >> 8)}; };
    auto u32 = [](uint32_t v) {
        return std::vector<unsigned char>{(unsigned char)v, (unsigned char)(v >> 8),
                                          (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
    };
    auto text = [](const std::string &s) {
        std::vector<unsigned char> v(s.begin(), s.end());
        v.push_back(0);
        return v;
    };
    // The numerator comes first, so 28 and 10 stand for 2.8.
    auto rational = [&](uint32_t n, uint32_t d) {
        auto v = u32(n);
        auto w = u32(d);
        v.insert(v.end(), w.begin(), w.end());
        return v;
    };
    // Writes a directory at the end of B (TIFF offsets count from 6).
    auto directory = [&](std::vector<Entry> entries) {
        size_t at = b.size() - 6;
        // Longer values follow the directory itself: a 2-byte count, 12 bytes per entry and a
        // 4-byte link. For the first directory, at is 8 and there are 13 entries, so they start at
        // 8 + 2 + 156 + 4 = 170.
        size_t data = at + 2 + 12 * entries.size() + 4;
        std::vector<unsigned char> tail;
        auto put = [&](const std::vector<unsigned char> &v) { b.insert(b.end(), v.begin(), v.end()); };
        put(u16((unsigned)entries.size()));
        for (Entry &e : entries) {
            put(u16(e.id));
            put(u16(e.type));
            put(u32(e.count));
            // A value of up to four bytes sits in the entry itself, padded with zeros. A longer
            // one goes to the tail and the entry holds its offset.
            if (e.data.size() <= 4) {
                e.data.resize(4, 0);
                put(e.data);
            } else {
                put(u32((uint32_t)(data + tail.size())));
                tail.insert(tail.end(), e.data.begin(), e.data.end());
                // Keeps value offsets even, as TIFF requires: the nine bytes of "Model 10" start
                // at 176 and one pad byte moves the next value to 186.
                if (tail.size() % 2) {
                    tail.push_back(0);
                }
            }
        }
        // A zero link means no further directory follows in this chain.
        put(u32(0));
        put(tail);
        return (uint32_t)at;
    };
    size_t exifAt = 0, gpsAt = 0;
    // Entries are in ascending order of id, as TIFF asks. The last two hold the offsets of the
    // Exif and GPS directories, which are unknown until those are written, so they start as zero.
    std::vector<Entry> ifd0 = {
        {271, 2, 6, text("Maker")}, {272, 2, 9, text("Model 10")},
        {274, 3, 1, u16(1)}, {282, 5, 1, rational(72, 1)},
        {283, 5, 1, rational(72, 1)}, {296, 3, 1, u16(2)},
        {305, 2, 12, text("Software 1.")}, {306, 2, 20, text("2024:01:02 03:04:05")},
        {315, 2, 7, text("Artist")}, {531, 3, 1, u16(1)},
        {33432, 2, 10, text("Copyright")},
        {34665, 4, 1, u32(0)}, {34853, 4, 1, u32(0)},
    };
    // A position in b, not a TIFF offset, so the 6 marker bytes are included and it equals 14.
    size_t ifd0At = b.size();
    directory(ifd0);
    // This filler makes up nearly all of the block's size.
    std::vector<unsigned char> maker(60000);
    for (size_t i = 0; i < maker.size(); i++) {
        maker[i] = (unsigned char)(i * 7);
    }
    // Type 10 is a signed rational, so the entry built from (uint32_t)-1 and 3 reads as -1/3.
    std::vector<Entry> exif = {
        {33434, 5, 1, rational(1, 250)}, {33437, 5, 1, rational(28, 10)},
        {34850, 3, 1, u16(2)}, {34855, 3, 1, u16(200)},
        {36864, 7, 4, {'0', '2', '3', '2'}}, {36867, 2, 20, text("2024:01:02 03:04:05")},
        {36868, 2, 20, text("2024:01:02 03:04:05")}, {37121, 7, 4, {1, 2, 3, 0}},
        {37377, 10, 1, rational(8, 1)}, {37378, 5, 1, rational(3, 1)},
        {37380, 10, 1, rational((uint32_t)-1, 3)}, {37383, 3, 1, u16(5)},
        {37385, 3, 1, u16(16)}, {37386, 5, 1, rational(50, 1)},
        {37500, 7, (uint32_t)maker.size(), maker},
        {37510, 7, 16, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'c', 'o', 'm', 'm', 'e', 'n', 't', 0}},
        {40960, 7, 4, {'0', '1', '0', '0'}}, {40961, 3, 1, u16(1)},
        {40962, 4, 1, u32(6000)}, {40963, 4, 1, u32(4000)},
        {41495, 3, 1, u16(2)}, {41729, 7, 1, {1}}, {41986, 3, 1, u16(0)},
        {41987, 3, 1, u16(0)}, {41990, 3, 1, u16(0)},
    };
    exifAt = directory(exif);
    // Each position is three rationals joined together, for degrees, minutes and seconds: 10, 30
    // and 36 stand for 10.51 degrees. Entry 7 holds the time 12:30:15 in the same way.
    std::vector<Entry> gps = {
        {0, 1, 4, {2, 3, 0, 0}}, {1, 2, 2, text("N")},
        {2, 5, 3, [&] { auto v = rational(10, 1); auto w = rational(30, 1); auto z = rational(36, 1);
                        v.insert(v.end(), w.begin(), w.end()); v.insert(v.end(), z.begin(), z.end()); return v; }()},
        {3, 2, 2, text("E")},
        {4, 5, 3, [&] { auto v = rational(20, 1); auto w = rational(15, 1); auto z = rational(0, 1);
                        v.insert(v.end(), w.begin(), w.end()); v.insert(v.end(), z.begin(), z.end()); return v; }()},
        {6, 5, 1, rational(1234, 10)},
        {7, 5, 3, [&] { auto v = rational(12, 1); auto w = rational(30, 1); auto z = rational(15, 1);
                        v.insert(v.end(), w.begin(), w.end()); v.insert(v.end(), z.begin(), z.end()); return v; }()},
        {29, 2, 11, text("2024:01:02")},
    };
    gpsAt = directory(gps);
    // Patch the two sub-directory offsets of IFD0 (entries 12 and 13).
    auto patch = [&](size_t entry, uint32_t value) {
        // Skips the 2-byte count, the entries before this one, and the entry's own id, type and
        // count (8 bytes). For entry 11 that is 14 + 2 + 132 + 8 = 156.
        size_t at = ifd0At + 2 + 12 * entry + 8;
        for (int i = 0; i < 4; i++) {
            b[at + i] = (unsigned char)(value >> (8 * i));
        }
    };
    // These indexes count from zero and depend on the order of ifd0; adding an entry before them
    // means changing both.
    patch(11, (uint32_t)exifAt);
    patch(12, (uint32_t)gpsAt);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: formats_tkbench dir ?part?\n");
        return 2;
    }
    dir = argv[1];
    only = (argc > 2) ? argv[2] : "";
    Kez_AllocInit(nullptr, nullptr, nullptr);
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();

    // PNG: level-9 encoding, then decoding of our file.
    if (Want("png")) {
        Kez_Picture p = Smooth(4000, 3000, true);
        SaveRaw(p, "png.rgba", 4);
        Kez_DBufferRec out;
        Kez_DBuffer_Init(&out);
        Report("png_encode", Best(1, [&] {
            // Each run starts by emptying the buffer, so runs do not pile up. The last run's
            // output stays for the size line, the saved file and the decoding.
            Kez_DBuffer_Free(&out);
            PictureToPng(interp, p, &out, nullptr);
        }));
        Report("png_encode_size", (double)Kez_DBuffer_Length(&out));
        Save("ours.png", Kez_DBuffer_Bytes(&out), Kez_DBuffer_Length(&out));
        Report("png_decode", Best(3, [&] { Check(PngToPicture(interp, "png", &out), interp); }));
        Kez_DBuffer_Free(&out);
        Kez_FreePicture(p);
    }
    // JPEG: quality-90 encoding, then decoding with the accurate DCT.
    if (Want("jpg")) {
        Kez_Picture p = Smooth(6000, 4000, false);
        SaveRaw(p, "jpg.rgb", 3);
        // Fields not set below stay zero.
        KezJpgExportSwitches sw = {};
        sw.quality = 90;
        sw.bg.u32 = 0xFFFFFFFF;
        Kez_DBufferRec out;
        Kez_DBuffer_Init(&out);
        Report("jpg_encode", Best(3, [&] {
            Kez_DBuffer_Free(&out);
            PictureToJpg(interp, p, &out, &sw);
        }));
        Save("ours.jpg", Kez_DBuffer_Bytes(&out), Kez_DBuffer_Length(&out));
        Report("jpg_decode", Best(3, [&] {
            Check(JpgToPicture(interp, "jpg", &out, nullptr, KEZ_JPG_DCT_SLOW), interp);
        }));
        Kez_DBuffer_Free(&out);
        Kez_FreePicture(p);
    }
    // GIF: one 2000 x 2000 picture of 256 colours.
    if (Want("gif")) {
        std::vector<unsigned char> indexes;
        // The negative shift keeps all 256 colours in use.
        Kez_Picture p = Palette(2000, 2000, -1, &indexes);
        Save("gif.idx", indexes.data(), indexes.size());
        SavePalette("gif.pal", 256);
        KezGifExportSwitches sw = {};
        sw.bg.u32 = 0xFFFFFFFF;
        sw.delay = 20;
        Kez_DBufferRec out;
        Kez_DBuffer_Init(&out);
        Report("gif_encode", Best(3, [&] {
            Kez_DBuffer_Free(&out);
            PictureToGif(interp, p, &out, &sw);
        }));
        Save("ours.gif", Kez_DBuffer_Bytes(&out), Kez_DBuffer_Length(&out));
        Report("gif_decode", Best(3, [&] { Check(GifToPictures(interp, "gif", &out), interp); }));
        Kez_DBuffer_Free(&out);
        Kez_FreePicture(p);
    }
    // GIF animation: 50 frames of 500 x 500 sharing 200 colours.
    if (Want("anim")) {
        Kez_Chain *frames = Kez_Chain_Create();
        std::vector<unsigned char> indexes;
        for (int i = 0; i < 50; i++) {
            // The shift grows by 3 per frame, from 0 to 147, so each frame shows the pattern in
            // other colours. All frames add to one index list, 50 * 250000 = 12500000 bytes.
            Kez_Chain_Append(frames, Palette(500, 500, i * 3, &indexes));
        }
        Save("anim.idx", indexes.data(), indexes.size());
        // The full table is written although the frames use only entries 0 to 199.
        SavePalette("anim.pal", 256);
        KezGifExportSwitches sw = {};
        sw.bg.u32 = 0xFFFFFFFF;
        sw.delay = 20;
        sw.flags = KEZ_GIF_ANIMATE;
        Kez_DBufferRec out;
        Kez_DBuffer_Init(&out);
        Report("anim_encode", Best(3, [&] {
            Kez_DBuffer_Free(&out);
            PicturesToAnimatedGif(interp, frames, &out, &sw);
        }));
        Save("anim.gif", Kez_DBuffer_Bytes(&out), Kez_DBuffer_Length(&out));
        Report("anim_decode", Best(3, [&] { Check(GifToPictures(interp, "anim", &out), interp); }));
        Kez_DBuffer_Free(&out);
        // Frees the frames along with their chain; they must last until the final encoding run is
        // over.
        KezFmtFreeChain(frames);
    }
    // EXIF: the same block parsed 10^4 times.
    if (Want("exif")) {
        std::vector<unsigned char> block = ExifBlock();
        Save("exif.bin", block.data(), block.size());
        Report("exif_size", (double)block.size());
        // The figure covers all 10000 parses, so 0.5 seconds would mean 50 microseconds each.
        Report("exif_parse", Best(3, [&] {
            for (int i = 0; i < 10000; i++) {
                // The 6 skips the Exif marker to the TIFF header, the point from which the block's
                // offsets count.
                if (Kez_ParseTifTags(interp, "tags", block.data(), 6,
                                     (int64_t)block.size()) != TCL_OK) {
                    fprintf(stderr, "exif: %s\n", Tcl_GetStringResult(interp));
                    exit(1);
                }
            }
        }));
    }
    Tcl_DeleteInterp(interp);
    return 0;
}
