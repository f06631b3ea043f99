// Fuzz target: Talvenor::ReadPoints on arbitrary text.

#include <cstdint>

#include "tvGui.h"
#include "tvguiFuzz.h"

// Runs the raw input through Talvenor::ReadPoints with the extra words dim and points, in one
// interpreter kept between runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Tcl_Interp *interp = TvFuzzInterp(TvReadPoints_Init);
    const char *extra[] = {"dim", "points"};
    TvFuzzRun(interp, "Talvenor::ReadPoints", data, size, 2, extra);
    return 0;
}
