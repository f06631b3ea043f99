// Encodes arbitrary bytes as Base85, straight and through a buffer, and
// checks the text: within the bound, only "!" to "u" and "z", and decoding
// it by the ASCII85 rules gives the bytes back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kezBase64.h"
#include "kezFuzz.h"

namespace {

std::string Decode85(const char *text, size_t n)
{
    std::string out;
    size_t i = 0;
    while (i < n) {
        if (text[i] == 'z') {
            out.append(4, '\0');
            i++;
            continue;
        }
        size_t count = (n - i < 5) ? n - i : 5;
        if (count < 2) {
            abort(); // A final group has at least two characters.
        }
        uint64_t v = 0;
        for (size_t k = 0; k < 5; k++) {
            char c = (k < count) ? text[i + k] : 'u';
            if (c < '!' || c > 'u') {
                abort();
            }
            v = v * 85 + static_cast<uint64_t>(c - '!');
        }
        if (count == 5 && v > 0xffffffffu) {
            abort();
        }
        for (size_t k = 0; k + 1 < count; k++) {
            out += static_cast<char>((v >> (24 - 8 * k)) & 0xff);
        }
        i += count;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    KezFuzzInterp(); // Sets the allocator hooks.
    size_t bound = Kez_Base85_MaxBufferLength(size);
    std::string text(bound, '\0');
    size_t count = Kez_Base85_Encode(data, size, text.data());
    if (count > bound ||
        Decode85(text.data(), count) !=
            std::string(reinterpret_cast<const char *>(data), size)) {
        abort();
    }

    Kez_DBuffer buffer = Kez_DBuffer_Create();
    Kez_DBuffer_AppendString(buffer, "<~", 2);
    if (!Kez_DBuffer_AppendBase85(buffer, data, size) ||
        buffer->length != count + 2 ||
        memcmp(buffer->bytes + 2, text.data(), count) != 0) {
        abort();
    }
    Kez_DBuffer_Destroy(buffer);
    return 0;
}
