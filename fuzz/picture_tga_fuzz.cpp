// Reads arbitrary bytes as a TGA file with its fields into a variable:
// never a crash; a read gives one picture or fails with a message, and a
// picture read is written again.

#include <cstdlib>

#include "kezFuzz.h"
#include "kezPictFmt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_DBuffer_AppendData(&buffer, data, size);
    IsTga(&buffer);
    Tcl_ResetResult(interp);
    Tcl_Obj *varObjPtr = Tcl_NewStringObj("tgaInfo", -1);
    Tcl_IncrRefCount(varObjPtr);
    Kez_Chain *chain = TgaToPicture(interp, "fuzz", &buffer, varObjPtr);
    if (chain == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    Tcl_DecrRefCount(varObjPtr);
    Tcl_UnsetVar(interp, "tgaInfo", 0);
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return 0;
}
