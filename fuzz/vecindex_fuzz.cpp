// Parses arbitrary text as vector indices and ranges, as a vector
// reference with an index in parentheses, and as an element name of the
// array that mirrors a vector (reads, writes and unsets through its trace).

#include <cstring>
#include <string>

#include "kezFuzz.h"
#include "kezVector.h"
#include "../src/vector/kezVecInt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static Kez_Vector *vecPtr = nullptr;
    static Kez_Vector *emptyPtr = nullptr;
    if (vecPtr == nullptr) {
        Kez_CreateVector(interp, "x", 0, &vecPtr);
        Kez_CreateVector(interp, "e", 0, &emptyPtr);
    }
    Tcl_Eval(interp, "x set {1 2 3 4 5 6 7}; x offset 0");
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));
    const char *s = text.c_str();

    Kez_VectorIndexProc *proc;
    int flags[] = {0, INDEX_COLON, INDEX_CHECK, INDEX_COLON | INDEX_CHECK};
    for (Kez_Vector *v : {vecPtr, emptyPtr}) {
        for (int f : flags) {
            int index;
            Kez_Vec_GetIndex(interp, v, s, &index, f, &proc);
            Kez_Vec_GetIndexRange(interp, v, s, f, &proc);
            Kez_Vec_GetIndexRange(nullptr, v, s, f, nullptr);
        }
    }
    const char *end;
    Kez_Vec_ParseElement(interp, vecPtr->dataPtr, s, &end, NS_SEARCH_BOTH);
    std::string ref = "x(" + text + ")";
    Kez_Vec_ParseElement(interp, vecPtr->dataPtr, ref.c_str(), &end,
                         NS_SEARCH_BOTH);

    Tcl_GetVar2(interp, "x", s, 0);
    Tcl_SetVar2(interp, "x", s, "1.5", 0);
    Tcl_UnsetVar2(interp, "x", s, 0);
    Tcl_ResetResult(interp);
    return 0;
}
