// Reads arbitrary bytes as a GIF file: never a crash; a read gives a
// chain of frames of the screen's size or fails with a message.

#include <cstdlib>

#include "kezFuzz.h"
#include "kezPictFmt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_DBuffer_AppendData(&buffer, data, size);
    Kez_DBuffer_Rewind(&buffer);
    IsGif(&buffer);
    Tcl_ResetResult(interp);
    Kez_Chain *chain = GifToPictures(interp, "fuzz", &buffer);
    if (chain == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    if (chain != nullptr && size >= 10) {
        int w = data[6] | (data[7] << 8), h = data[8] | (data[9] << 8);
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            Kez_Picture p = (Kez_Picture)Kez_Chain_GetValue(l);
            if (p->width != w || p->height != h) {
                abort();
            }
        }
    }
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return 0;
}
