// Parses arbitrary bytes as a TIFF structure at offsets 0 (a TIFF file)
// and 6 (an APP1 "Exif" payload): never a crash, a failure has a message.

#include <cstdlib>
#include <initializer_list>

#include "kezFuzz.h"
#include "kezTifTags.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    for (int offset : {0, 6}) {
        Tcl_UnsetVar(interp, "tags", 0);
        Tcl_ResetResult(interp);
        int code = Kez_ParseTifTags(interp, "tags", data, offset,
                                    (int64_t)size);
        if (code == TCL_ERROR && Tcl_GetStringResult(interp)[0] == '\0') {
            abort();
        }
    }
    return 0;
}
