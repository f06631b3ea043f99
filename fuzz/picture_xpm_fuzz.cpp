// Reads arbitrary text as an X pixmap: never a crash; a read gives one
// picture or fails with a message, and a picture read is written again.

#include <cstdlib>

#include "kezFuzz.h"
#include "kezPictFmt.h"

// libXpm 3.5 loses what it parsed of a colour table that ends early:
// its leak, not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libXpm.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_DBuffer_AppendData(&buffer, data, size);
    IsXpm(&buffer);
    Tcl_ResetResult(interp);
    Kez_Chain *chain = XpmToPicture(interp, "fuzz", &buffer);
    if (chain == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    if (chain != nullptr) {
        Kez_DBufferRec out;
        Kez_DBuffer_Init(&out);
        Kez_Pixel bg;
        bg.u32 = 0xFFFFFFFF;
        PictureToXpm(interp, (Kez_Picture)Kez_Chain_GetValue(
                                 Kez_Chain_FirstLink(chain)),
                     &out, 0, bg);
        Kez_DBuffer_Free(&out);
    }
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return 0;
}
