// Encodes arbitrary bytes as Base16 and checks the text: two upper-case
// digits per byte, a line break after every 32 bytes, within its
// allocation, and reading the digits back gives the bytes.

#include <cstdlib>
#include <cstring>
#include <string>

#include "kezBase64.h"
#include "kezFuzz.h"

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    KezFuzzInterp(); // Sets the allocator hooks.
    char *text = Kez_Base16_Encode(data, size);
    if (text == nullptr) {
        abort();
    }
    size_t length = strlen(text);
    if (length != 2 * size + size / 32 ||
        length + 1 > 2 * size + (2 * size + 63) / 64 + 1) {
        abort();
    }
    size_t k = 0;
    for (size_t i = 0; i < size; i++) {
        int value = DigitValue(text[k]) * 16 + DigitValue(text[k + 1]);
        if (value != data[i]) {
            abort();
        }
        k += 2;
        if ((i + 1) % 32 == 0) {
            if (text[k++] != '\n') {
                abort();
            }
        }
    }
    Kez_Free(text);
    return 0;
}
