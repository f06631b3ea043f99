// Imports arbitrary documents, and a truncation of each, into a tree with
// the xml format, the first byte choosing the switches (-all, -extref,
// text or file, -trimwhitespace, -convertcdata, -namespace, -overwrite).
// The document lies in a directory of the fuzzer's own; beside that
// directory lies a file whose element SECRET must never reach the tree,
// however the document names it.  Whatever the export writes must import
// again: the export produces well-formed XML or fails with a message.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kezFuzz.h"

namespace {

using kezfuzz::Eval;
using kezfuzz::Str;

std::string docDir;

void SetUp(Tcl_Interp *interp)
{
    kezfuzz::InitPackages(interp);
    docDir = kezfuzz::MakeXmlFixture("treexml", "<SECRET/>", "<e>inside</e>");
}

void ImportOne(Tcl_Interp *interp, unsigned flags, const std::string &doc)
{
    if (Eval(interp, {Str("kez::tree"), Str("create"), Str("::fz")}) != TCL_OK) {
        abort();
    }
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    for (const char *w : {"::fz", "import", "xml"}) {
        Tcl_ListObjAppendElement(nullptr, cmd, Str(w));
    }
    auto flag = [&](const char *sw, unsigned bit) {
        Tcl_ListObjAppendElement(nullptr, cmd, Str(sw));
        Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewBooleanObj((flags & bit) != 0));
    };
    flag("-all", 1);
    flag("-extref", 2);
    flag("-trimwhitespace", 8);
    flag("-convertcdata", 16);
    flag("-namespace", 32);
    flag("-overwrite", 64);
    kezfuzz::AppendDocument(cmd, docDir, doc, (flags & 4) != 0);
    Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);

    if (Eval(interp, {Str("::fz"), Str("find"), Str("0"), Str("-glob"), Str("SECRET")}) != TCL_OK ||
        Tcl_GetCharLength(Tcl_GetObjResult(interp)) != 0) {
        fprintf(stderr, "a file outside the document's directory was read\n");
        abort();
    }
    if (Eval(interp, {Str("::fz"), Str("export"), Str("xml")}) == TCL_OK) {
        Tcl_Obj *out = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(out);
        Eval(interp, {Str("kez::tree"), Str("create"), Str("::fz2")});
        if (Eval(interp, {Str("::fz2"), Str("import"), Str("xml"), Str("-data"), out}) != TCL_OK) {
            fprintf(stderr, "the export does not import: %s\n%s\n", Tcl_GetStringResult(interp), Tcl_GetString(out));
            abort();
        }
        Tcl_DecrRefCount(out);
        Eval(interp, {Str("kez::tree"), Str("destroy"), Str("::fz2")});
    }
    Eval(interp, {Str("kez::tree"), Str("destroy"), Str("::fz")});
    Tcl_ResetResult(interp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    return kezfuzz::RunXmlInput(data, size, SetUp, ImportOne);
}
