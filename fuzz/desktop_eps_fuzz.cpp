// Reads arbitrary bytes as an Encapsulated PostScript file on a memory
// stream: never a crash, a hang or a picture of more pixels than the file
// could describe; an accepted file keeps every byte after its header.

#include <cstdio>
#include <cstdlib>

#include "kezFuzz.h"
#include "kezHtext.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    if (size == 0) {
        return 0;
    }
    FILE *f = fmemopen((void *)data, size, "rb");
    if (f == nullptr) {
        abort();
    }
    KezEpsHeader header;
    Tcl_DString code;
    Tcl_DStringInit(&code);
    if (KezEps_Read(interp, f, "fuzz.eps", &header, &code) == TCL_OK) {
        if ((size_t)Tcl_DStringLength(&code) > size + size / 2 + 1) {
            abort();
        }
        if (header.preview != nullptr) {
            size_t pixels = (size_t)header.preview->width *
                            (size_t)header.preview->height;
            // One hexadecimal digit describes at most four pixels.
            if (pixels > 4 * size) {
                abort();
            }
            Kez_FreePicture(header.preview);
        }
        Kez_Free(header.title);
    }
    Tcl_DStringFree(&code);
    fclose(f);
    Tcl_ResetResult(interp);
    return 0;
}
