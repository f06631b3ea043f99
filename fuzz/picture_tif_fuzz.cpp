// Reads arbitrary bytes as a TIFF file with its tags into an array: never a
// crash; a read gives pictures or fails with a message.

#include <cstdlib>

#include "kezFuzz.h"
#include "kezPictFmt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_DBuffer_AppendData(&buffer, data, size);
    IsTif(&buffer);
    Tcl_UnsetVar(interp, "tags", 0);
    Tcl_ResetResult(interp);
    Kez_Chain *chain = TifToPicture(interp, "fuzz", &buffer, "tags");
    if (chain == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return 0;
}
