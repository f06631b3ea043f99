// Fuzz target: Talvenor::DxToVtk on arbitrary DX text (counts, items,
// deltas, the end of the text).  Temporary files cannot be made, so the
// mesher is never started.

#include <cstdint>
#include <cstdlib>

#include "tvGui.h"
#include "tvguiFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Tcl_Interp *interp = [] {
        setenv("TMPDIR", "/nonexistent-tvgui-fuzz", 1);
        return TvFuzzInterp(TvDxToVtk_Init);
    }();
    TvFuzzRun(interp, "Talvenor::DxToVtk", data, size);
    return 0;
}
