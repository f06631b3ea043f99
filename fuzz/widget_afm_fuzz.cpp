// Reads arbitrary bytes as a font metrics file: never a crash or a hang;
// a file that parses gives widths that are finite for every code.

#include <cmath>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "kezFuzz.h"
#include "kezAfm.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/kezafmfuzzXXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) {
            abort();
        }
        close(fd);
        path = name;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data, 1, size, f) != size) {
        abort();
    }
    fclose(f);
    Kez_Afm *afmPtr = Kez_Afm_ParseFile(interp, path.c_str());
    if (afmPtr != nullptr) {
        for (int code = 0; code < 256; code++) {
            if (!std::isfinite(Kez_Afm_CharWidth(afmPtr, code))) {
                abort();
            }
        }
        Kez_Afm_Free(afmPtr);
    }
    return 0;
}
