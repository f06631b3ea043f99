// Evaluates arbitrary text as a vector expression, for a list result and
// into a vector, against a few vectors of different lengths.  Nested
// commands run in a safe child interpreter that holds only a few harmless
// commands and a time limit, so that no input can loop or touch files.

#include <cstring>
#include <string>

#include "kezFuzz.h"
#include "kezVector.h"

static Tcl_Interp *
ExprInterp()
{
    static Tcl_Interp *child = nullptr;
    if (child != nullptr) {
        return child;
    }
    Tcl_Interp *master = KezFuzzInterp();
    child = Tcl_CreateSlave(master, "vecfuzz", 1);
    Tcl_Eval(child,
             "foreach c [info commands] {"
             "  if {$c ni {list set string concat format rename foreach info"
             "             if expr lindex llength}} { rename $c {} }"
             "}");
    Tcl_Eval(child, "rename foreach {}; rename info {}; rename rename {}");
    struct {
        const char *name;
        int length;
    } vectors[] = {{"a", 3}, {"b", 3}, {"c", 0}, {"d", 1}, {"long", 100},
                   {"r", 2}};
    for (const auto &v : vectors) {
        Kez_Vector *vecPtr;
        Kez_CreateVector2(child, v.name, nullptr, nullptr, v.length, &vecPtr);
        for (int i = 0; i < v.length; i++) {
            vecPtr->values[i] = (i % 4 == 3) ? kezNaN : i - 1.5;
        }
    }
    Tcl_SetVar(child, "name", "a", 0);
    Tcl_SetVar(child, "num", "2.5", 0);
    Tcl_LimitTypeSet(child, TCL_LIMIT_TIME);
    return child;
}

// A nested command may run for a tenth of a second at most.
static void
SetLimit(Tcl_Interp *interp)
{
    Tcl_Time t;
    Tcl_GetTime(&t);
    t.usec += 100000;
    if (t.usec >= 1000000) {
        t.sec++;
        t.usec -= 1000000;
    }
    Tcl_LimitSetTime(interp, &t);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = ExprInterp();
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));
    SetLimit(interp);
    Kez_ExprVector(interp, text.c_str(), nullptr);
    Tcl_ResetResult(interp);
    SetLimit(interp);
    Kez_Vector *r;
    if (Kez_GetVector(interp, "r", &r) == TCL_OK) {
        Kez_ExprVector(interp, text.c_str(), r);
        // Keep r small: a result may have been long.
        Kez_ResizeVector(r, 2);
    }
    Tcl_ResetResult(interp);
    return 0;
}
