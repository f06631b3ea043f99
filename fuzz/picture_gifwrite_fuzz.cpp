// Writes pictures made from arbitrary bytes as GIF files, single and
// animated, twice: with the colour numbers kept from the counting pass and
// with every colour looked up again.  The two files must be the same bytes
// (or both writes fail alike), and a file written must read back with one
// picture per frame.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kezFuzz.h"
#include "kezPictFmt.h"

namespace {

// The bytes of the input, read in turn; zeros once they run out.
struct Reader {
    const unsigned char *data;
    size_t size, pos;
    unsigned Byte() { return (pos < size) ? data[pos++] : 0; }
};

// A W x H picture of COLOURS colours chosen by the input's bytes; some
// bytes make pixels fully or partly transparent.
Kez_Picture MakeFrame(Reader *r)
{
    int w = 1 + (int)(r->Byte() % 70);
    int h = 1 + (int)(r->Byte() % 40);
    int colours = 1 + (int)((r->Byte() | (r->Byte() << 8)) % 400);
    unsigned alphaMode = r->Byte() % 4;
    uint32_t seed = r->Byte() * 2654435761u + 1;
    Kez_Picture p = Kez_CreatePicture(w, h);
    for (int y = 0; y < h; y++) {
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < w; x++) {
            unsigned b = r->Byte();
            seed = seed * 1103515245u + 12345u + b;
            unsigned c = (seed >> 8) % (unsigned)colours;
            row[x].u32 = 0xFF000000u | (c * 0x0A0305u + 0x102030u);
            if (alphaMode == 1 && (b & 7) == 0) {
                row[x].u32 = 0;
            } else if (alphaMode == 2 && (b & 3) == 1) {
                row[x].u32 = 0x00FFFFFFu & row[x].u32;
            } else if (alphaMode == 3) {
                // Partly transparent pixels, premultiplied.
                unsigned a = b | 1;
                row[x].Alpha = (unsigned char)a;
                row[x].Red = (unsigned char)(row[x].Red * a / 255);
                row[x].Green = (unsigned char)(row[x].Green * a / 255);
                row[x].Blue = (unsigned char)(row[x].Blue * a / 255);
            }
        }
    }
    p->flags &= ~KEZ_PIC_UNINITIALIZED;
    if (alphaMode == 3) {
        p->flags |= KEZ_PIC_PREMULT_COLORS;
    }
    Kez_ClassifyPicture(p);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Reader r = {data, size, 0};
    unsigned flags = r.Byte();
    bool animate = (flags & 1) != 0;
    int numFrames = animate ? 1 + (int)((flags >> 1) % 4) : 1;
    Kez_Chain *frames = Kez_Chain_Create();
    for (int f = 0; f < numFrames; f++) {
        Kez_Chain_Append(frames, MakeFrame(&r));
    }
    std::vector<unsigned char> bytes[2];
    int results[2];
    for (int again = 0; again < 2; again++) {
        KezGifLookUpColorsAgain(again);
        KezGifExportSwitches sw = {};
        sw.bg.u32 = 0xFF000000u | (flags * 0x010203u);
        sw.flags = (flags & 0x10) ? KEZ_GIF_BLEND : 0;
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        Tcl_ResetResult(interp);
        results[again] =
            animate ? PicturesToAnimatedGif(interp, frames, &buffer, &sw)
                    : PictureToGif(interp, Kez_GetNthPicture(frames, 0),
                                   &buffer, &sw);
        bytes[again].assign(Kez_DBuffer_Bytes(&buffer),
                            Kez_DBuffer_Bytes(&buffer) +
                                Kez_DBuffer_Length(&buffer));
        Kez_DBuffer_Free(&buffer);
    }
    KezGifLookUpColorsAgain(0);
    if (results[0] != results[1] || bytes[0] != bytes[1]) {
        abort();
    }
    if (results[0] == 0) {
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        Kez_DBuffer_AppendData(&buffer, bytes[0].data(), bytes[0].size());
        Kez_DBuffer_Rewind(&buffer);
        Kez_Chain *chain = GifToPictures(interp, "fuzz", &buffer);
        // One picture a frame.
        if (chain == nullptr ||
            (int)Kez_Chain_GetLength(chain) != numFrames) {
            abort();
        }
        KezFmtFreeChain(chain);
        Kez_DBuffer_Free(&buffer);
    }
    KezFmtFreeChain(frames);
    return 0;
}
