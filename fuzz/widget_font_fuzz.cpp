// Reads arbitrary bytes as a font description: never a crash or a hang;
// a description that parses gives a pattern with a finite size.

#include <cmath>
#include <cstdlib>

#include <fontconfig/fontconfig.h>

#include "kezFuzz.h"
#include "kezFont.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Tcl_Obj *obj = KezFuzzText((const char *)data, size);
    Tcl_IncrRefCount(obj);
    FcPattern *pattern =
        (FcPattern *)Kez_Font_ParseDescription(interp, nullptr, obj);
    Tcl_ResetResult(interp);
    if (pattern != nullptr) {
        double points;
        if (FcPatternGetDouble(pattern, FC_SIZE, 0, &points) ==
                FcResultMatch &&
            !std::isfinite(points)) {
            abort();
        }
        FcPatternDestroy(pattern);
    }
    Tcl_DecrRefCount(obj);
    return 0;
}
