// Runs arbitrary find expressions over a small table of numeric, boolean
// and text columns (NaN, infinities, 2^63, longs past 2^53, empty cells)
// twice: as given, where a comparison of a column and a constant is
// decided natively, and wrapped as "(...) && 1", which always runs through
// Tcl.  When both succeed they must select the same rows.  Inputs that
// could run commands, or build huge numbers, are skipped.

#include <cstdlib>
#include <cstring>
#include <string>

#include "kezFuzz.h"

namespace {

const char kSetup[] = R"TCL(
set ::fuzzTable [kez::datatable create]
foreach {label type} {d double l long b boolean s string} {
    $::fuzzTable column create -label $label -type $type
}
foreach d {0.5 -0.0 NaN Inf -Inf 9.223372036854775808e18 9007199254740992 {} 3 -5 1e-300 2} \
        l {9223372036854775807 -9223372036854775808 9007199254740993 0 {} 1 -1 5 3 2 -6 4} \
        b {1 0 {} 1 0 1 0 1 0 1 1 0} {
    set r [$::fuzzTable row create]
    if {$d ne ""} { $::fuzzTable set $r d $d }
    if {$l ne ""} { $::fuzzTable set $r l $l $r s $l }
    if {$b ne ""} { $::fuzzTable set $r b $b }
}
# The expressions may read this procedure's variables: they hold the same
# values during both finds.
proc fuzzOne {e extra} {
    list [catch {$::fuzzTable find $e {*}$extra} r] $r
}
proc fuzzFind {text} {
    foreach extra {{} {-emptyvalue 0} {-emptyvalue NaN}} {
        set one [fuzzOne $text $extra]
        set two [fuzzOne "($text) && 1" $extra]
        if {[lindex $one 0] == 0 && [lindex $two 0] == 0 && $one ne $two} {
            return "differ: {$text} $extra: $one $two"
        }
    }
    return ""
}
)TCL";

bool Acceptable(const std::string &text)
{
    if (text.size() > 200 || text.find("<<") != std::string::npos ||
        text.find(">>") != std::string::npos || text.find("rand") != std::string::npos) {
        return false;
    }
    for (unsigned char c : text) {
        if (!(isalnum(c) || strchr(" \t\n${}().+-<>=!_#:,\"?&|%^~", c) != nullptr) || c == '\0') {
            return false;
        }
    }
    // Variables name columns (or the row index) only: the harness's own
    // variables hold the expression text, which differs between the runs.
    for (size_t i = text.find('$'); i != std::string::npos; i = text.find('$', i + 1)) {
        std::string name;
        size_t end = i + 1;
        if (end < text.size() && text[end] == '{') {
            size_t close = text.find('}', end);
            if (close == std::string::npos) {
                return false;
            }
            name = text.substr(end + 1, close - end - 1);
            end = close + 1;
        } else {
            while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
                end++;
            }
            name = text.substr(i + 1, end - i - 1);
        }
        if (end < text.size() && (text[end] == '(' || text[end] == ':')) {
            return false;
        }
        if (name != "d" && name != "l" && name != "b" && name != "s" && name != "#" && name != "0" &&
            name != "1" && name != "2" && name != "3") {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static bool ready = false;
    if (!ready) {
        if (Tcl_Eval(interp, kSetup) != TCL_OK) {
            fprintf(stderr, "fuzz: setup: %s\n", Tcl_GetStringResult(interp));
            abort();
        }
        ready = true;
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    if (!Acceptable(text)) {
        return 0;
    }
    Tcl_Obj *words[2] = {Tcl_NewStringObj("fuzzFind", -1),
                         Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))};
    Tcl_IncrRefCount(words[0]);
    Tcl_IncrRefCount(words[1]);
    if (Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL) == TCL_OK &&
        Tcl_GetStringResult(interp)[0] != '\0') {
        fprintf(stderr, "fuzz: %s\n", Tcl_GetStringResult(interp));
        abort();
    }
    Tcl_DecrRefCount(words[0]);
    Tcl_DecrRefCount(words[1]);
    Tcl_ResetResult(interp);
    return 0;
}
