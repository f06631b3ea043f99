// The library object's reader of driver files.  A document that reads must
// also read back from the library's own XML text, holding the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "talvenor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    TvLibrary *library = TvLibrary::parse(reinterpret_cast<const char *>(data), size, &error);
    if (library == nullptr) {
        return 0;
    }
    std::string value;
    library->get("input.string(name).current", &value, &error);
    library->put("output.field(f).about.label", "label", 5, false, &error);
    std::string xml = library->xml();
    TvLibrary *again = TvLibrary::parse(xml.data(), xml.size(), &error);
    if (again == nullptr || again->xml() != xml) {
        fprintf(stderr, "the library's XML does not read back: %s\n", error.c_str());
        abort();
    }
    delete again;
    delete library;
    return 0;
}
