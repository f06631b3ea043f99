// Reads arbitrary bytes as the value of a plotting element's data option:
// the first byte picks the option (-x, -weights or -data), the rest is the
// text, which may name the vector ::fv or the data table ::ft (made once).
// The parse, the printed form and the release must never crash, leak or
// evaluate anything; the values must stay within their count.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kezFuzz.h"
#include "kezGrElem.h"

namespace {

struct Record {
    Kez_Element base;
    Kez_ElemValues extra;
};

Kez_Graph *FuzzGraph(Tcl_Interp *interp)
{
    static Kez_Graph *graphPtr = nullptr;
    if (graphPtr == nullptr) {
        graphPtr = static_cast<Kez_Graph *>(Kez_Calloc(1, sizeof(Kez_Graph)));
        graphPtr->interp = interp;
        Kez_InitHashTable(&graphPtr->dataTables, KEZ_STRING_KEYS);
        const char *script =
            "::kez::vector create ::fv; ::fv set {1 2 NaN 4}\n"
            "set t [::kez::datatable create ::ft]\n"
            "$t column create -label x -type double; $t column create -label s\n"
            "foreach r {a b c} {$t row create -label $r}\n"
            "$t set a x 1 b x 2 c s text; $t row tag add t a c\n"
            "proc ::evaluated args {exit 3}";
        if (Tcl_Eval(interp, script) != TCL_OK) {
            fprintf(stderr, "fuzz: %s\n", Tcl_GetStringResult(interp));
            abort();
        }
    }
    return graphPtr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Kez_Graph *graphPtr = FuzzGraph(interp);
    if (size == 0) {
        return 0;
    }
    Record record;
    memset(&record, 0, sizeof(record));
    record.base.obj.graphPtr = graphPtr;
    record.base.obj.name = "fuzzed";
    auto *rec = reinterpret_cast<char *>(&record);
    Tcl_Obj *objPtr = KezFuzzText(reinterpret_cast<const char *>(data + 1), size - 1);
    Tcl_IncrRefCount(objPtr);
    Kez_CustomOption *opt = &kezValuesOption;
    int offset = offsetof(Record, extra);
    switch (data[0] % 3) {
    case 0:
        offset = offsetof(Kez_Element, x);
        break;
    case 1:
        break;
    default:
        opt = &kezValuePairsOption;
        offset = 0;
        break;
    }
    if ((*opt->parseProc)(opt->clientData, interp, nullptr, objPtr, rec, offset,
                          0) == TCL_OK) {
        Tcl_Obj *printed = (*opt->printProc)(opt->clientData, interp, nullptr,
                                             rec, offset, 0);
        Tcl_IncrRefCount(printed);
        Tcl_DecrRefCount(printed);
        for (Kez_ElemValues *v : {&record.base.x, &record.base.y, &record.extra}) {
            volatile double sum = 0.0;
            for (int i = 0; i < v->count; i++) {
                sum = sum + v->values[i];
            }
        }
    }
    Tcl_ResetResult(interp);
    (*kezValuePairsOption.freeProc)(nullptr, nullptr, rec, 0);
    (*kezValuesOption.freeProc)(nullptr, nullptr, rec, offsetof(Record, extra));
    Tcl_DecrRefCount(objPtr);
    if (graphPtr->dataTables.numEntries != 0) {
        fprintf(stderr, "fuzz: a table reference was kept\n");
        abort();
    }
    return 0;
}
