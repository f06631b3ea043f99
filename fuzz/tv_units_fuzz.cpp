// ::Talvenor::Units::convert and the unit queries on outside values.  The
// input is split at newlines into a value, a context and a target.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tvFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts;
    size_t start = 0;
    // At most two newlines split the input, so the target keeps later ones: "5\nin\ncm\nx" gives
    // "5", "in" and "cm\nx".
    while (parts.size() < 2) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            break;
        }
        parts.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // The remainder is added even when empty, so parts[0] exists for any input, and "5\n" passes
    // an empty context rather than none.
    parts.push_back(text.substr(start));
    // The longest command has six words: the name, the value and two switches with their
    // arguments.
    Tcl_Obj *objv[8];
    int objc = 0;
    objv[objc++] = Tcl_NewStringObj("::Talvenor::Units::convert", -1);
    objv[objc++] = Tcl_NewStringObj(parts[0].data(), static_cast<int>(parts[0].size()));
    if (parts.size() > 1) {
        objv[objc++] = Tcl_NewStringObj("-context", -1);
        objv[objc++] = Tcl_NewStringObj(parts[1].data(), static_cast<int>(parts[1].size()));
    }
    if (parts.size() > 2) {
        objv[objc++] = Tcl_NewStringObj("-to", -1);
        objv[objc++] = Tcl_NewStringObj(parts[2].data(), static_cast<int>(parts[2].size()));
    }
    TvFuzzRun(objc, objv);
    // TvFuzzRun drops the references it takes, so each query gets new objects built from the
    // value.
    for (const char *query : {"::Talvenor::Units::Search::for", "::Talvenor::Units::description"}) {
        Tcl_Obj *q[] = {Tcl_NewStringObj(query, -1),
                        Tcl_NewStringObj(parts[0].data(), static_cast<int>(parts[0].size()))};
        TvFuzzRun(2, q);
    }
    return 0;
}
