// Dithers pictures made from arbitrary bytes to black and white, row by
// row, by the processor's own row and by the plain one: both must give the
// bits of the whole-picture dither to the two-colour palette.

#include <cstdlib>
#include <vector>

#include "kezFuzz.h"
#include "kezPictInt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    // The toolkit's allocator is set up with the interpreter.
    KezFuzzInterp();
    if (size < 2) {
        return 0;
    }
    int w = 1 + data[0] % 200;
    int h = 1 + data[1] % 12;
    Kez_Picture src = Kez_CreatePicture(w, h);
    size_t pos = 2;
    for (int y = 0; y < h; y++) {
        Kez_Pixel *row = Kez_PictureRow(src, y);
        for (int x = 0; x < w; x++) {
            // Past the input, its pixel bytes again from the first.
            unsigned char v =
                (size > 2) ? data[2 + (pos - 2) % (size - 2)] : data[1];
            pos++;
            row[x].u32 = 0xFF000000u | v * 0x010101u;
        }
    }
    src->flags &= ~KEZ_PIC_UNINITIALIZED;
    Kez_Pixel bw[256];
    for (int i = 0; i < 256; i++) {
        bw[i].u32 = (i < 128) ? 0xFF000000u : 0xFFFFFFFFu;
    }
    Kez_Picture want = Kez_DitherPicture(src, bw);
    std::vector<unsigned char> black((size_t)w);
    for (bool plain : {false, true}) {
        KezBilevelDitherer rows(w, plain);
        if (!rows.Ok()) {
            abort();
        }
        for (int y = 0; y < h; y++) {
            rows.Row(Kez_PictureRow(src, y), black.data());
            const Kez_Pixel *q = Kez_PictureRow(want, y);
            for (int x = 0; x < w; x++) {
                if (black[x] != (q[x].Red == 0 ? 1 : 0)) {
                    abort();
                }
            }
        }
    }
    Kez_FreePicture(want);
    Kez_FreePicture(src);
    return 0;
}
