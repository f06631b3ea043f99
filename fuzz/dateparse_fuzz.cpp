// The date grammar and the formatter on arbitrary input.  The first byte
// picks what runs: the parser with and without an interpreter (and so with
// and without the zone table), the timestamp command's parse operation, the
// format operation with arbitrary seconds and directives, or the formatter
// on an arbitrary record.

#include <cstdint>
#include <cstring>
#include <string>

#include "kezDate.h"
#include "kezFuzz.h"

namespace {

Tcl_Obj *NewString(const std::string &s)
{
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

void EvalWords(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    Tcl_Obj *objv[8];
    int objc = 0;
    for (Tcl_Obj *objPtr : words) {
        Tcl_IncrRefCount(objPtr);
        objv[objc++] = objPtr;
    }
    Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
    for (int i = 0; i < objc; i++) {
        Tcl_DecrRefCount(objv[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    if (size == 0) {
        return 0;
    }
    int mode = data[0] % 5;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    // Tcl strings carry no NUL byte.
    std::string text = rest.substr(0, strlen(rest.c_str()));
    double seconds;
    switch (mode) {
    case 0:
        Kez_GetTime(interp, text.c_str(), &seconds);
        break;
    case 1:
        Kez_GetTime(nullptr, text.c_str(), &seconds);
        break;
    case 2:
        EvalWords(interp, {Tcl_NewStringObj("::kez::timestamp", -1),
                           Tcl_NewStringObj("parse", -1), NewString(text)});
        break;
    case 3: {
        // Eight bytes of seconds (any bit pattern), then the format.
        double value = 0.0;
        if (rest.size() >= sizeof(value)) {
            memcpy(&value, rest.data(), sizeof(value));
            rest.erase(0, sizeof(value));
        }
        std::string format = rest.substr(0, strlen(rest.c_str()));
        EvalWords(interp, {Tcl_NewStringObj("::kez::timestamp", -1),
                           Tcl_NewStringObj("format", -1),
                           Tcl_NewDoubleObj(value),
                           Tcl_NewStringObj("-format", -1), NewString(format)});
        break;
    }
    case 4: {
        // A record as a C caller might hand it over, then the format.
        Kez_DateTime date;
        memset(&date, 0, sizeof(date));
        size_t n = (rest.size() < sizeof(date)) ? rest.size() : sizeof(date);
        memcpy(&date, rest.data(), n);
        rest.erase(0, n);
        std::string format = rest.substr(0, strlen(rest.c_str()));
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        Kez_FormatDate(&date, format.c_str(), &ds);
        Tcl_DStringFree(&ds);
        Kez_DateToSeconds(&date, &seconds);
        Kez_SecondsToDate(seconds, &date);
        break;
    }
    }
    Tcl_ResetResult(interp);
    return 0;
}
