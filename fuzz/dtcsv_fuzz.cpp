// Imports arbitrary text into a data table with the csv format, the first
// byte choosing the switches (guessed or given separator, quote, comment,
// -emptyvalue, -maxrows, a double column that rejects fields), then
// exports the table and imports the export again: neither may crash, and
// the re-import of an export of string columns must succeed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kezFuzz.h"

namespace {

using kezfuzz::Eval;
using kezfuzz::Str;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static bool ready = false;
    if (!ready) {
        kezfuzz::InitPackages(interp);
        ready = true;
    }
    if (size == 0) {
        return 0;
    }
    unsigned flags = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (Eval(interp, {Str("kez::datatable"), Str("create"), Str("::fz")}) != TCL_OK) {
        abort();
    }
    bool typed = (flags & 64) != 0;
    if (typed) {
        Eval(interp, {Str("::fz"), Str("column"), Str("create"), Str("-type"), Str("double")});
    }
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    for (const char *w : {"::fz", "import", "csv", "-data"}) {
        Tcl_ListObjAppendElement(nullptr, cmd, Str(w));
    }
    Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    auto add = [&](const char *sw, const char *value) {
        Tcl_ListObjAppendElement(nullptr, cmd, Str(sw));
        Tcl_ListObjAppendElement(nullptr, cmd, Str(value));
    };
    static const char *const separators[] = {",", ";", "\t", " ", "\\", "\"", "|", "a"};
    if (flags & 8) {
        add("-separator", separators[flags & 7]);
    }
    if (flags & 16) {
        add("-quote", "'");
    }
    if (flags & 32) {
        add("-comment", "#");
    }
    if (flags & 128) {
        add("-emptyvalue", "NA");
        add("-maxrows", "3");
    }
    Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);

    if (Eval(interp, {Str("::fz"), Str("export"), Str("csv"), Str("-columnlabels"), Str("0")}) != TCL_OK) {
        fprintf(stderr, "export failed: %s\n", Tcl_GetStringResult(interp));
        abort();
    }
    Tcl_Obj *out = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(out);
    Eval(interp, {Str("kez::datatable"), Str("create"), Str("::fz2")});
    if (Eval(interp, {Str("::fz2"), Str("import"), Str("csv"), Str("-separator"), Str(","), Str("-data"), out}) !=
            TCL_OK &&
        !typed) {
        fprintf(stderr, "the export does not import: %s\n", Tcl_GetStringResult(interp));
        abort();
    }
    Tcl_DecrRefCount(out);
    Eval(interp, {Str("kez::datatable"), Str("destroy"), Str("::fz"), Str("::fz2")});
    Tcl_ResetResult(interp);
    return 0;
}
