// Fuzz target: the DX converter's reading of the mesher's triangle file.
// The first two bytes choose the number of xy points and of layers.

#include <cstdint>
#include <string>

#include "tvDxToVtk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    int nXY = data[0];
    int nz = data[1] % 8;
    std::string cells;
    long n = TvDxReadCells(reinterpret_cast<const char *>(data + 2), size - 2, nXY, nz, cells);
    if (n < 0 || (nz < 2 && n != 0)) {
        abort();
    }
    return 0;
}
