// Imports arbitrary text into a data table with the txt format, the first
// byte choosing the switches (quote, comment, -maxrows, a long column that
// rejects fields), then exports the table and imports the export again:
// neither may crash.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kezFuzz.h"

namespace {

using kezfuzz::Eval;
using kezfuzz::Str;

} // namespace

// The interpreter outlives each call, so the packages load once, while both tables are created and
// destroyed within a single run.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static bool ready = false;
    if (!ready) {
        kezfuzz::InitPackages(interp);
        ready = true;
    }
    // Without a first byte there are no switches to read, and size - 1 below would wrap around.
    if (size == 0) {
        return 0;
    }
    unsigned flags = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (Eval(interp, {Str("kez::datatable"), Str("create"), Str("::fz")}) != TCL_OK) {
        abort();
    }
    if (flags & 64) {
        Eval(interp, {Str("::fz"), Str("column"), Str("create"), Str("-type"), Str("long")});
    }
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    // Holds the list while words are added and evaluated; the matching release follows the
    // evaluation.
    Tcl_IncrRefCount(cmd);
    for (const char *w : {"::fz", "import", "txt", "-data"}) {
        Tcl_ListObjAppendElement(nullptr, cmd, Str(w));
    }
    Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    auto add = [&](const char *sw, const char *value) {
        Tcl_ListObjAppendElement(nullptr, cmd, Str(sw));
        Tcl_ListObjAppendElement(nullptr, cmd, Str(value));
    };
    // The low two bits index these four entries, so flags & 3 can't overrun. For example, flags 22
    // (16 + 4 + 2) gives an empty quote, comment "%" and -maxrows 2.
    static const char *const quotes[] = {"\"", "'", "", "\\"};
    add("-quote", quotes[flags & 3]);
    if (flags & 4) {
        add("-comment", (flags & 8) ? "" : "%");
    }
    if (flags & 16) {
        add("-maxrows", "2");
    }
    // The result is ignored because arbitrary text may be refused; the export below must succeed
    // either way.
    Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);

    if (Eval(interp, {Str("::fz"), Str("export"), Str("txt"), Str("-rowlabels"), Str((flags & 32) ? "1" : "0")}) !=
        TCL_OK) {
        fprintf(stderr, "export failed: %s\n", Tcl_GetStringResult(interp));
        abort();
    }
    Tcl_Obj *out = Tcl_GetObjResult(interp);
    // The next Eval replaces the interpreter's result, so the exported text needs its own
    // reference to survive until the re-import.
    Tcl_IncrRefCount(out);
    Eval(interp, {Str("kez::datatable"), Str("create"), Str("::fz2")});
    Eval(interp, {Str("::fz2"), Str("import"), Str("txt"), Str("-data"), out});
    Tcl_DecrRefCount(out);
    // A leftover ::fz would clash with the next run's create, whose failure aborts.
    Eval(interp, {Str("kez::datatable"), Str("destroy"), Str("::fz"), Str("::fz2")});
    Tcl_ResetResult(interp);
    return 0;
}
