// Restores arbitrary text into a small table (the first byte picks the
// restore switches), then dumps the table, restores the dump into a fresh
// table and dumps that: a dump must always restore, and to the same dump
// once each tag list is sorted (tag tables enumerate in their own order).
// Where the text allows, its records are also restored in a shape only the
// general record reader takes, which must give the same outcome.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kezFuzz.h"

namespace {

const char setupScript[] = R"tcl(
    foreach t [::kez::datatable names] { ::kez::datatable destroy $t }
    set ::fz [::kez::datatable create ::fz]
    $::fz set a x 1.5 b x 2 a name alpha a n 3
    $::fz column type x double
    $::fz column type n long
    $::fz column tag add num x
    $::fz row tag add sel b
    proc ::fzCanon { text } {
        set out {}
        set record {}
        foreach line [split $text \n] {
            append record $line \n
            if { ![info complete $record] } {
                continue
            }
            set r [string trimright $record \n]
            set record {}
            switch -- [lindex $r 0] {
                c { lset r 4 [lsort [lindex $r 4]] }
                r { lset r 3 [lsort [lindex $r 3]] }
            }
            lappend out $r
        }
        return $out
    }
)tcl";

std::string Eval(Tcl_Interp *interp, const char *script, int *codePtr)
{
    *codePtr = Tcl_Eval(interp, script);
    return Tcl_GetStringResult(interp);
}

// The restore's code and message and the table after it: dump, labels
// and the label a new row would get.
std::string Outcome(Tcl_Interp *interp, int code)
{
    std::string out = std::to_string(code) + " " + Tcl_GetStringResult(interp) + "\n";
    int c;
    out += Eval(interp, "list [$::fz dump] [$::fz row names] [$::fz column names]", &c);
    out += Eval(interp, "$::fz row create; lindex [$::fz row names] end", &c);
    return out;
}

/*
 * TEXT with a second blank after the kind of every line that starts with
 * "d " or "r ", where no line can continue a record (no braces but "{}",
 * no quotes, brackets or backslashes), so that the records' words stay the
 * same; false for any other text.
 */
bool GeneralShape(const std::string &text, std::string *outPtr)
{
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '"' || c == '[' || c == ']' || c == '\\' ||
            (c == '{' && (i + 1 == text.size() || text[i + 1] != '}'))) {
            return false;
        }
    }
    outPtr->clear();
    for (size_t i = 0; i < text.size(); i++) {
        outPtr->push_back(text[i]);
        if ((i == 0 || text[i - 1] == '\n') && (text[i] == 'd' || text[i] == 'r') &&
            i + 1 < text.size() && text[i + 1] == ' ') {
            outPtr->push_back(' ');
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_Interp *interp = KezFuzzInterp();
    int code;
    Eval(interp, setupScript, &code);
    if (code != TCL_OK) {
        fprintf(stderr, "setup failed: %s\n", Tcl_GetStringResult(interp));
        abort();
    }
    const char *switches[] = {"", "-notags", "-overwrite", "-notags -overwrite"};
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Restore reads text up to a NUL, as a Tcl string would hold it.
    text = text.substr(0, text.find('\0'));
    Tcl_SetVar(interp, "::fztext", text.c_str(), TCL_GLOBAL_ONLY);
    std::string script = std::string("$::fz restore ") + switches[data[0] & 3] +
                         " -data $::fztext";
    Eval(interp, script.c_str(), &code);
    std::string outcome1 = Outcome(interp, code);
    std::string dump1 = Eval(interp, "$::fz dump", &code);
    if (code != TCL_OK) {
        fprintf(stderr, "dump failed: %s\n", dump1.c_str());
        abort();
    }
    Eval(interp, "::kez::datatable create ::fz2; ::fz2 restore -data [$::fz dump]", &code);
    if (code != TCL_OK) {
        fprintf(stderr, "a dump does not restore: %s\n%s\n", Tcl_GetStringResult(interp),
                dump1.c_str());
        abort();
    }
    std::string dump2 = Eval(interp, "::fz2 dump", &code);
    Eval(interp, "expr {[::fzCanon [$::fz dump]] eq [::fzCanon [::fz2 dump]]}", &code);
    if (code != TCL_OK || strcmp(Tcl_GetStringResult(interp), "1") != 0) {
        fprintf(stderr, "dumps differ:\n%s\n----\n%s\n", dump1.c_str(), dump2.c_str());
        abort();
    }
    Eval(interp, "::kez::datatable destroy ::fz2", &code);
    // The same records with two blanks after their kind go through the
    // general record reader instead of the one-pass one: alike throughout.
    std::string general;
    if (GeneralShape(text, &general)) {
        Eval(interp, setupScript, &code);
        Tcl_SetVar(interp, "::fztext", general.c_str(), TCL_GLOBAL_ONLY);
        Eval(interp, script.c_str(), &code);
        std::string outcome2 = Outcome(interp, code);
        if (outcome1 != outcome2) {
            fprintf(stderr, "the record readers differ:\n%s\n----\n%s\n", outcome1.c_str(),
                    outcome2.c_str());
            abort();
        }
    }
    return 0;
}
