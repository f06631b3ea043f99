// Reads arbitrary text as an X bitmap and, after the first NUL byte, its
// mask: never a crash; a read gives a picture or fails with a message.

#include <cstdlib>
#include <cstring>

#include "kezFuzz.h"
#include "kezPictFmt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    // The first NUL ends the image text and the bytes after it are the mask's, so "ab", NUL, "cd"
    // gives n = 2 and a mask text of 5 - 2 - 1 = 2 bytes.
    const unsigned char *nul = (const unsigned char *)memchr(data, 0, size);
    size_t n = (nul != nullptr) ? (size_t)(nul - data) : size;
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_DBuffer_AppendData(&buffer, data, n);
    IsXbm(&buffer);
    Kez_Pixel fg, bg;
    fg.u32 = 0xFF000000;
    bg.u32 = 0xFFFFFFFF;
    Tcl_ResetResult(interp);
    Kez_Picture picture = XbmToPicture(interp, "fuzz", &buffer, fg, bg);
    if (picture == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    if (picture != nullptr && nul != nullptr) {
        Kez_DBuffer_AppendData(&buffer, nul + 1, size - n - 1);
        // With all ones as foreground and zero as background, AND keeps a picture pixel under a
        // foreground mask pixel and clears it under a background one.
        fg.u32 = 0xFFFFFFFF;
        bg.u32 = 0;
        Kez_Picture mask = XbmToPicture(interp, "mask", &buffer, fg, bg);
        if (mask != nullptr) {
            // The two texts state their sizes independently, so only the overlap is combined: a
            // 16x4 picture and an 8x8 mask give 8x4.
            int w = mask->width < picture->width ? mask->width : picture->width;
            int h = mask->height < picture->height ? mask->height
                                                   : picture->height;
            Kez_ApplyPictureToPicture(picture, mask, 0, 0, w, h, 0, 0,
                                      KEZ_PIC_ARITH_AND);
            Kez_FreePicture(mask);
        }
    }
    if (picture != nullptr) {
        Kez_DBufferRec out;
        Kez_DBuffer_Init(&out);
        // The background is zero here whenever a mask text was tried, even one that failed to
        // read, and opaque white otherwise.
        PictureToXbm(interp, picture, &out, bg);
        Kez_DBuffer_Free(&out);
        Kez_FreePicture(picture);
    }
    Kez_DBuffer_Free(&buffer);
    return 0;
}
