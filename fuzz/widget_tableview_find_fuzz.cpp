// Runs arbitrary find expressions through the table view's native
// comparison ("$name OP number" over a numeric column) and through Tcl's
// expr with the variable set to the value the view's resolver would hand
// out, for every row of a small table of doubles, longs and times (NaN,
// infinities, longs past 2^53, the extremes, empty cells).  When the native
// path answers, Tcl must give the same answer.  Inputs that could run
// commands, or build huge numbers, are skipped.

#include <cstdlib>
#include <cstring>
#include <string>

#include "kezFuzz.h"
#include "kezTableView.h"

namespace {

const char kSetup[] = R"TCL(
set ::fuzzTable [kez::datatable create]
foreach {label type} {d double l long t time} {
    $::fuzzTable column create -label $label -type $type
}
foreach d {0.5 -0.0 NaN Inf -Inf 9.223372036854775808e18 9007199254740992 {} 3 -5 1e-300 2} \
        l {9223372036854775807 -9223372036854775808 9007199254740993 0 {} 1 -1 5 3 2 -6 4} \
        t {0 1.5 {} 1e10 -1 2 3 4 5 6 7 8} {
    set r [$::fuzzTable row create]
    if {$d ne ""} { $::fuzzTable set $r d $d }
    if {$l ne ""} { $::fuzzTable set $r l $l }
    if {$t ne ""} { $::fuzzTable set $r t $t }
}
namespace eval ::fz {}
)TCL";

bool Acceptable(const std::string &text)
{
    if (text.size() > 200 || text.find("<<") != std::string::npos ||
        text.find(">>") != std::string::npos) {
        return false;
    }
    for (unsigned char c : text) {
        if (!(isalnum(c) || strchr(" \t\n${}().+-<>=!_#,?&|%^~", c) != nullptr) ||
            c == '\0') {
            return false;
        }
    }
    return true;
}

// The value the resolver hands out for a cell of COL.
Tcl_Obj *ValueObj(Kez_TableColumn *col, Kez_TableValue *v)
{
    if (col->type == TABLE_COLUMN_TYPE_LONG) {
        return Tcl_NewLongObj(v->datum.l);
    }
    return Tcl_NewDoubleObj(v->datum.d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static Kez_Table *table = nullptr;
    if (table == nullptr) {
        if (Tcl_Eval(interp, kSetup) != TCL_OK ||
            kez_table_open(interp, Tcl_GetVar(interp, "::fuzzTable", 0), &table) !=
                TCL_OK) {
            fprintf(stderr, "fuzz: setup: %s\n", Tcl_GetStringResult(interp));
            abort();
        }
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    TableViewFastCompare fc = {};
    if (!Acceptable(text) ||
        !Kez_TableView_ParseFastCompare(table, text.c_str(), &fc)) {
        return 0;
    }
    // The expression names one variable: give every name it may use (a
    // label or an index) the cell's value, in a namespace of its own.
    const char *names[2] = {fc.column->label, nullptr};
    std::string index = std::to_string(fc.column->index);
    names[1] = index.c_str();
    // namespace eval ::fz {expr {TEXT}}: the variables are the namespace's.
    Tcl_Obj *exprWords[2] = {Tcl_NewStringObj("expr", -1),
                             Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))};
    Tcl_Obj *words[4] = {Tcl_NewStringObj("namespace", -1), Tcl_NewStringObj("eval", -1),
                         Tcl_NewStringObj("::fz", -1), Tcl_NewListObj(2, exprWords)};
    Tcl_Obj *scriptObj = Tcl_NewListObj(4, words);
    Tcl_IncrRefCount(scriptObj);
    for (Kez_TableRow *row = kez_table_first_row(table); row != nullptr;
         row = kez_table_next_row(table, row)) {
        Kez_TableValue *v = kez_table_get_value(table, row, fc.column);
        if (v == nullptr || kez_table_value_string(v) == nullptr) {
            continue;
        }
        int fast = Kez_TableView_FastTest(fc, v);
        if (fast < 0) {
            continue;
        }
        for (const char *name : names) {
            Tcl_SetVar2Ex(interp, (std::string("::fz::") + name).c_str(), nullptr,
                          ValueObj(fc.column, v), 0);
        }
        int b = -1;
        int code = Tcl_EvalObjEx(interp, scriptObj, TCL_EVAL_GLOBAL);
        if (code == TCL_OK) {
            code = Tcl_GetBooleanFromObj(nullptr, Tcl_GetObjResult(interp), &b);
        }
        if (code == TCL_OK && b != fast) {
            fprintf(stderr, "fuzz: {%s} on %s: native %d, Tcl %d\n", text.c_str(),
                    kez_table_value_string(v), fast, b);
            abort();
        }
        Tcl_ResetResult(interp);
    }
    Tcl_DecrRefCount(scriptObj);
    return 0;
}
