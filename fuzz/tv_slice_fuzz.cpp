// ::Talvenor::slice with random quote and separator sets.  The first three
// bytes are the lengths of the open, close and separator sets taken from
// the input that follows; the rest is the text.

#include <cstddef>
#include <cstdint>

#include "tvFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    size_t lengths[3] = {static_cast<size_t>(data[0] % 8), static_cast<size_t>(data[1] % 8),
                         static_cast<size_t>(data[2] % 8)};
    const char *p = reinterpret_cast<const char *>(data + 3);
    size_t left = size - 3;
    static const char *const kOptions[] = {"-open", "-close", "-separators"};
    Tcl_Obj *objv[9];
    int objc = 0;
    objv[objc++] = Tcl_NewStringObj("::Talvenor::slice", -1);
    for (int i = 0; i < 3; i++) {
        size_t n = lengths[i] < left ? lengths[i] : left;
        if (data[i] & 0x80) {
            continue;  // leave this set at its default
        }
        objv[objc++] = Tcl_NewStringObj(kOptions[i], -1);
        objv[objc++] = Tcl_NewStringObj(p, static_cast<int>(n));
        p += n;
        left -= n;
    }
    objv[objc++] = Tcl_NewStringObj("--", -1);
    objv[objc++] = Tcl_NewStringObj(p, static_cast<int>(left));
    TvFuzzRun(objc, objv);
    return 0;
}
