// Reads arbitrary bytes as a bitmap file: never a crash; a read gives
// one picture or fails with a message.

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
    IsBmp(&buffer);
    Tcl_ResetResult(interp);
    Kez_Chain *chain = BmpToPicture(interp, "fuzz", &buffer);
    if (chain == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    if (chain != nullptr && Kez_Chain_GetLength(chain) == 0) {
        abort();
    }
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return 0;
}
