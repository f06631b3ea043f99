// Reads arbitrary bytes as the data of "bitmap define" (XBM source text or
// the list form): never a crash or a hang; data that parses gives
// dimensions of 1 to 32767 and every byte of its rows.

#include <cstdlib>

#include "kezFuzz.h"
#include "kezBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Tcl_Obj *obj = KezFuzzText((const char *)data, size);
    Tcl_IncrRefCount(obj);
    int width = 0, height = 0;
    unsigned char *bits = Kez_Bitmap_ParseData(interp, obj, &width, &height);
    if (bits != nullptr) {
        if (width < 1 || width > 32767 || height < 1 || height > 32767) {
            abort();
        }
        // Every byte is there (the sanitizer checks the reads).
        size_t n = (size_t)(width + 7) / 8 * (size_t)height;
        unsigned sum = 0;
        for (size_t i = 0; i < n; i++) {
            sum += bits[i];
        }
        if (sum > 255u * n) {
            abort();
        }
        Kez_Free(bits);
    } else if (*Tcl_GetStringResult(interp) == '\0') {
        abort();        // A refusal always says why.
    }
    Tcl_ResetResult(interp);
    Tcl_DecrRefCount(obj);
    return 0;
}
