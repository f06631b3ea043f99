// ::Talvenor::encoding::decode on outside text: the header, Base64 and zlib
// streams.  The first byte picks the switches; the rest is the text, given
// as a byte array (as an encoded result is) and as a string.

#include <cstddef>
#include <cstdint>

#include "tvFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const char *const kAs[] = {nullptr, "z", "b64", "zb64"};
    const char *as = kAs[data[0] & 3];
    bool noHeader = (data[0] & 4) != 0;
    int n = static_cast<int>(size - 1);
    Tcl_Obj *text = (data[0] & 8) ? Tcl_NewStringObj(reinterpret_cast<const char *>(data + 1), n)
                                  : Tcl_NewByteArrayObj(data + 1, n);
    Tcl_Obj *objv[6];
    int objc = 0;
    objv[objc++] = Tcl_NewStringObj("::Talvenor::encoding::decode", -1);
    if (as != nullptr) {
        objv[objc++] = Tcl_NewStringObj("-as", -1);
        objv[objc++] = Tcl_NewStringObj(as, -1);
    }
    if (noHeader) {
        objv[objc++] = Tcl_NewStringObj("-noheader", -1);
    }
    objv[objc++] = text;
    TvFuzzRun(objc, objv);
    Tcl_Obj *is[] = {Tcl_NewStringObj("::Talvenor::encoding::is", -1), Tcl_NewStringObj("binary", -1),
                     Tcl_NewByteArrayObj(data + 1, n)};
    TvFuzzRun(3, is);
    return 0;
}
