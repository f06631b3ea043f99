// Fuzz target: Talvenor::PdbToVtk on arbitrary PDB text (ATOM, HETATM and
// CONECT records, element symbols), with all bonds; the first byte chooses
// the bond source.

#include <cstdint>
#include <cstdio>

#include "tvGui.h"
#include "tvguiFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Tcl_Interp *interp = TvFuzzInterp(TvPdbToVtk_Init);
    if (size < 1) {
        return 0;
    }
    static const char *const modes[] = {"none", "conect", "auto", "both"};
    const char *extra[] = {"-bonds", modes[data[0] % 4]};
    TvFuzzRun(interp, "Talvenor::PdbToVtk", data + 1, size - 1, 2, extra);
    return 0;
}
