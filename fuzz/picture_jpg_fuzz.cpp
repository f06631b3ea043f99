// Reads arbitrary bytes as a JPEG file with a tag variable: never a crash;
// a read gives one picture or fails with a message.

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
    IsJpg(&buffer);
    Tcl_ResetResult(interp);
    Tcl_UnsetVar(interp, "tags", 0);
    Tcl_Obj *varObjPtr = Tcl_NewStringObj("tags", -1);
    Tcl_IncrRefCount(varObjPtr);
    Kez_Chain *chain = JpgToPicture(interp, "fuzz", &buffer, varObjPtr, 0);
    Tcl_DecrRefCount(varObjPtr);
    if (chain == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    if (chain != nullptr && Kez_Chain_GetLength(chain) != 1) {
        abort();
    }
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return 0;
}
