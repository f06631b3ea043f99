// Reads arbitrary bytes as palette colour and opacity data: the first byte
// picks the colour format and the two spacings, a '|' separates colour
// from opacity data.  Never a crash or a hang; lookups of any value give
// a colour or an error.

#include <cmath>
#include <cstring>
#include <string>

#include "kezFuzz.h"
#include "kezPalette.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static bool ready = false;
    if (!ready) {
        // The command is registered before the default palettes load; the
        // fuzzer does without them.
        Kez_PaletteCmdInitProc(interp);
        Tcl_ResetResult(interp);
        ready = true;
    }
    if (size == 0) {
        return 0;
    }
    static const char *formats[] = {"rgb", "name", "hsv"};
    static const char *spacings[] = {"regular", "irregular", "interval"};
    unsigned char sel = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string colors = text, opacities;
    size_t bar = text.find('|');
    if (bar != std::string::npos) {
        colors = text.substr(0, bar);
        opacities = text.substr(bar + 1);
    }
    Tcl_Obj *objv[14];
    int objc = 0;
    auto add = [&](const std::string &s) {
        objv[objc] = KezFuzzText(s.data(), s.size());
        Tcl_IncrRefCount(objv[objc]);
        objc++;
    };
    add("::kez::palette");
    add("create");
    add("fuzzed");
    add("-colordata");
    add(colors);
    add("-colorformat");
    add(formats[sel % 3]);
    add("-colorspacing");
    add(spacings[(sel / 3) % 3]);
    if (bar != std::string::npos) {
        add("-opacitydata");
        add(opacities);
        add("-opacityspacing");
        add(spacings[(sel / 9) % 3]);
    }
    if (Tcl_EvalObjv(interp, objc, objv, 0) == TCL_OK) {
        // palette delete frees it whatever the references.
        Kez_Palette palette;
        if (Kez_Palette_GetFromString(interp, "fuzzed", &palette) == TCL_OK) {
            for (double v : {-1.0, 0.0, 0.25, 0.5, 1.0, 2.0, (double)NAN}) {
                Kez_Palette_GetAssociatedColor(palette, v);
                Kez_Palette_GetRGBColor(palette, v);
            }
            Tcl_Eval(interp, "::kez::palette interpolate fuzzed 0.5");
        }
        Tcl_Eval(interp, "::kez::palette delete fuzzed");
    }
    for (int i = 0; i < objc; i++) {
        Tcl_DecrRefCount(objv[i]);
    }
    Tcl_ResetResult(interp);
    return 0;
}
