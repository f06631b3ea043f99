// Parses arbitrary text as a picture colour: never a crash, an error leaves
// the pixel alone with one of the two messages, and a colour that parses
// names itself in a form that parses back to the same pixel.

#include <cstdlib>
#include <cstring>
#include <string>

#include "kezFuzz.h"
#include "kezPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // Up to the first NUL, as C callers pass it.
    Kez_Pixel pixel;
    pixel.u32 = 0x5A5A5A5A;
    Tcl_ResetResult(interp);
    if (Kez_GetPixel(interp, text.c_str(), &pixel) != TCL_OK) {
        const char *message = Tcl_GetStringResult(interp);
        if (pixel.u32 != 0x5A5A5A5A ||
            (strncmp(message, "bad color specification \"", 25) != 0 &&
             strncmp(message, "expected color value but got \"", 30) != 0)) {
            abort();
        }
        return 0;
    }
    Kez_Pixel again;
    std::string name = Kez_NameOfPixel(&pixel);
    if (Kez_GetPixel(nullptr, name.c_str(), &again) != TCL_OK ||
        again.u32 != pixel.u32) {
        abort();
    }
    return 0;
}
