// Decodes arbitrary text as Base64 and checks what any decoded block must
// satisfy: it fits the bound, and encoding it and decoding again gives it
// back.  The input is also encoded as data and must survive the round trip.

#include <cstdlib>
#include <cstring>
#include <string>

#include "kezBase64.h"
#include "kezFuzz.h"

namespace {

std::string Encode(const unsigned char *bytes, size_t n)
{
    std::string text(Kez_Base64_MaxBufferLength(n), '\0');
    size_t count = Kez_Base64_Encode(bytes, n, text.data());
    if (count >= text.size()) {
        abort();
    }
    text.resize(count);
    return text;
}

void CheckRoundTrip(Tcl_Interp *interp, const unsigned char *bytes, size_t n)
{
    std::string text = Encode(bytes, n);
    if (!Kez_IsBase64(text.data(), text.size())) {
        abort();
    }
    size_t length = text.size();
    unsigned char *back = Kez_Base64_Decode(interp, text.data(), &length);
    if (back == nullptr || length != n ||
        (n > 0 && memcmp(back, bytes, n) != 0)) {
        abort();
    }
    Kez_Free(back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    const char *text = reinterpret_cast<const char *>(data);
    Kez_IsBase64(text, size);

    size_t length = size;
    unsigned char *bytes = Kez_Base64_Decode(interp, text, &length);
    if (bytes != nullptr) {
        if (length > (3 * size + 3) / 4) {
            abort();
        }
        CheckRoundTrip(interp, bytes, length);
        Kez_Free(bytes);
    }
    Tcl_ResetResult(interp);

    CheckRoundTrip(interp, data, size);

    // The same through the command, as scripts meet it.
    Tcl_Obj *words[3] = {Tcl_NewStringObj("::kez::base64", -1),
                         Tcl_NewStringObj("decode", -1),
                         Tcl_NewByteArrayObj(data, static_cast<int>(size))};
    for (Tcl_Obj *w : words) {
        Tcl_IncrRefCount(w);
    }
    Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *w : words) {
        Tcl_DecrRefCount(w);
    }
    Tcl_ResetResult(interp);
    return 0;
}
