// Runs a vector's text and byte readers on arbitrary input: the first byte
// picks the reader.  The print engine and "values -format" take the rest as
// a format against values that include NaN, infinities and numbers past a
// long; binread reads the rest as a file of binary numbers, with a format,
// a count and -swap chosen by the next bytes.  Never a crash; a binread that
// succeeds reads no more numbers than the bytes hold.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kezFuzz.h"

namespace {

using kezfuzz::Eval;

Tcl_Obj *Str(const std::string &s)
{
    return KezFuzzText(s.data(), s.size());
}

const char *kSetup = R"TCL(
    ::kez::vector create ::fv
    ::fv set {0 -0.0 1.5 -2.25 1e300 NaN Inf -Inf 9.3e18 -9.3e18 65535.9 3}
    ::kez::vector create ::bv
)TCL";

// The file binread reads: written again for each input.
std::string FilePath()
{
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/kez-vecio.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) {
            abort();
        }
        close(fd);
        path = tmpl;
    }
    return path;
}

void Binread(Tcl_Interp *interp, const unsigned char *data, size_t size)
{
    static const char *formats[] = {"r8", "r4", "i1", "i2", "i4", "i8",
                                    "u1", "u2", "u4", "u8", "r2", "x4"};
    static const int sizes[] = {8, 4, 1, 2, 4, 8, 1, 2, 4, 8, 0, 0};
    if (size < 2) {
        return;
    }
    int which = data[0] % 12;
    bool swap = (data[0] & 0x80) != 0;
    int count = data[1];        // 0: the whole file.
    data += 2;
    size -= 2;
    std::string path = FilePath();
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        abort();
    }
    fwrite(data, 1, size, f);
    fclose(f);
    Tcl_Eval(interp, "::bv set {}");
    if (Eval(interp, {Str("open"), Str(path), Str("rb")}) != TCL_OK) {
        abort();
    }
    Tcl_Obj *chan = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(chan);
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    Tcl_ListObjAppendElement(nullptr, cmd, Str("::bv"));
    Tcl_ListObjAppendElement(nullptr, cmd, Str("binread"));
    Tcl_ListObjAppendElement(nullptr, cmd, chan);
    if (count > 0) {
        Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewIntObj(count));
    }
    Tcl_ListObjAppendElement(nullptr, cmd, Str("-format"));
    Tcl_ListObjAppendElement(nullptr, cmd, Str(formats[which]));
    if (swap) {
        Tcl_ListObjAppendElement(nullptr, cmd, Str("-swap"));
    }
    if (Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL) == TCL_OK) {
        long got;
        if (sizes[which] == 0 ||
            Tcl_GetLongFromObj(nullptr, Tcl_GetObjResult(interp), &got) != TCL_OK ||
            got < 0 || static_cast<size_t>(got) * sizes[which] > size ||
            (count > 0 && got > count)) {
            abort();
        }
        if (Tcl_Eval(interp, "::bv length") != TCL_OK ||
            atol(Tcl_GetStringResult(interp)) != got) {
            abort();
        }
    }
    Tcl_DecrRefCount(cmd);
    Eval(interp, {Str("close"), chan});
    Tcl_DecrRefCount(chan);
}

}  // namespace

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
    if (size == 0) {
        return 0;
    }
    int mode = data[0] % 3;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string text = rest.substr(0, strlen(rest.c_str()));
    switch (mode) {
    case 0:
        Eval(interp, {Str("::fv"), Str("print"), Str(text)});
        Eval(interp, {Str("::fv"), Str("print"), Str(text), Str("-from"),
                      Str("end-2"), Str("-to"), Str("end")});
        break;
    case 1:
        Eval(interp, {Str("::fv"), Str("values"), Str("-format"), Str(text)});
        break;
    default:
        Binread(interp, data + 1, size - 1);
        break;
    }
    Tcl_ResetResult(interp);
    return 0;
}
