// Reads arbitrary bytes as an axis limits format: the checker that the
// -limitsformat option applies either refuses the text or formats doubles
// with it into the 200-byte buffer of the limits texts.  Never a crash, a
// read past the arguments or a write past the buffer.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kezFuzz.h"
#include "kezGrAxisInt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    std::string fmt(reinterpret_cast<const char *>(data), size);
    fmt = fmt.c_str();          // Up to the first NUL, as Tcl gives it.
    static const double values[] = {
        0.0, -0.0, 1.0, -1.5e300, 3.25e-310, 123456789.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
    };
    char buffer[200];
    bool ok = kezaxis::IsLimitsFormat(fmt.c_str());
    for (double v : values) {
        memset(buffer, 'x', sizeof(buffer));
        kezaxis::FormatLimit(fmt.c_str(), v, buffer, sizeof(buffer));
        if (!ok && buffer[0] != '\0') {
            abort();            // A refused format must give no text.
        }
        if (memchr(buffer, '\0', sizeof(buffer)) == nullptr) {
            abort();
        }
    }
    return 0;
}
