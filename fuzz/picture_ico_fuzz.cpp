// Reads arbitrary bytes as an icon or cursor file: never a crash; a read
// either gives one picture per directory entry or fails with a message.
// The first byte chooses whether PNG payloads find the png format.

#include <cstdlib>

#include "kezFuzz.h"
#include "kezPictFmt.h"
#include "kezPictIco.h"

namespace {

Kez_Chain *ReadPng(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer)
{
    return PngToPicture(interp, name, buffer);
}

int RefusePng(Kez_DBuffer)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_Interp *interp = KezFuzzInterp();
    bool withPng = (data[0] & 1) != 0;
    Kez_PictureRegisterFormat(interp, "png", withPng ? IsPng : RefusePng,
                              ReadPng, nullptr, nullptr, nullptr);
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_DBuffer_AppendData(&buffer, data + 1, size - 1);
    Tcl_ResetResult(interp);
    Kez_Chain *chain = IcoToPictures(interp, "fuzz", &buffer);
    if (chain == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    if (chain != nullptr) {
        // One picture per entry of the header's count.
        if (Kez_Chain_GetLength(chain) != (data[5] | (data[6] << 8))) {
            abort();
        }
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            Kez_DBufferRec out;
            Kez_DBuffer_Init(&out);
            Kez_Picture picture = (Kez_Picture)Kez_Chain_GetValue(l);
            if (picture->width <= 256 && picture->height <= 256) {
                IcoWriteImageData(picture, &out);
            }
            Kez_DBuffer_Free(&out);
        }
    }
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return 0;
}
