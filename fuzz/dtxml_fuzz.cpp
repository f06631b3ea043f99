// Imports arbitrary documents, and a truncation of each, into a data table
// with the xml format, the first byte choosing the switches (-noattrs,
// -noelems, -nocdata, -extref, text or file).  The document lies in a
// directory of the fuzzer's own; beside that directory lies a file whose
// attribute SECRET must never reach the table, however the document names
// it.  Whatever the export writes must import again.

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
    docDir = kezfuzz::MakeXmlFixture("dtxml", "<s SECRET='1'/>", "<e a='inside'>text</e>");
}

void ImportOne(Tcl_Interp *interp, unsigned flags, const std::string &doc)
{
    if (Eval(interp, {Str("kez::datatable"), Str("create"), Str("::fz")}) != TCL_OK) {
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
    flag("-noattrs", 1);
    flag("-noelems", 2);
    flag("-nocdata", 4);
    flag("-extref", 8);
    kezfuzz::AppendDocument(cmd, docDir, doc, (flags & 16) != 0);
    Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);

    if (Eval(interp, {Str("::fz"), Str("column"), Str("names"), Str("SECRET")}) != TCL_OK ||
        Tcl_GetCharLength(Tcl_GetObjResult(interp)) != 0) {
        fprintf(stderr, "a file outside the document's directory was read\n");
        abort();
    }
    // Imported labels may repeat or clash with the row's name: export the
    // columns whose labels the export takes.
    Eval(interp, {Str("::fz"), Str("column"), Str("names")});
    Tcl_Obj *names = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(names);
    Tcl_Obj *sel = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(sel);
    int n;
    Tcl_Obj **elems;
    Tcl_ListObjGetElements(nullptr, names, &n, &elems);
    for (int i = 0; i < n; i++) {
        Tcl_ListObjAppendElement(nullptr, sel, Tcl_NewIntObj(i));
    }
    if (Eval(interp, {Str("::fz"), Str("export"), Str("xml"), Str("-columns"), sel}) == TCL_OK) {
        Tcl_Obj *out = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(out);
        Eval(interp, {Str("kez::datatable"), Str("create"), Str("::fz2")});
        if (Eval(interp, {Str("::fz2"), Str("import"), Str("xml"), Str("-data"), out}) != TCL_OK) {
            fprintf(stderr, "the export does not import: %s\n%s\n", Tcl_GetStringResult(interp), Tcl_GetString(out));
            abort();
        }
        Tcl_DecrRefCount(out);
        Eval(interp, {Str("kez::datatable"), Str("destroy"), Str("::fz2")});
    }
    Tcl_DecrRefCount(sel);
    Tcl_DecrRefCount(names);
    Eval(interp, {Str("kez::datatable"), Str("destroy"), Str("::fz")});
    Tcl_ResetResult(interp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    return kezfuzz::RunXmlInput(data, size, SetUp, ImportOne);
}
