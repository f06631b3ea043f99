// Reads arbitrary bytes as the value format of a line element or pen: the
// checker that -valueformat applies either refuses the text or formats
// doubles with it into a value label of at most 26 bytes.  Never a crash,
// a read past the one double argument or a write past the label.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "kezFuzz.h"
#include "kezGrLine2.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    std::string fmt(reinterpret_cast<const char *>(data), size);
    fmt = fmt.c_str();          // Up to the first NUL, as Tcl gives it.
    static const double values[] = {
        0.0, -0.0, 1.0, -1.5e300, 3.25e-310, 123456789.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
    };
    bool ok = kezline::IsValueFormat(fmt.c_str());
    char buffer[64];
    for (double v : values) {
        memset(buffer, 'x', sizeof(buffer));
        kezline::FormatValue(fmt.c_str(), v, buffer, sizeof(buffer));
        size_t length = strnlen(buffer, sizeof(buffer));
        if (length == sizeof(buffer) ||
            length > (size_t)kezline::VALUE_LABEL_MAX) {
            abort();            // No terminator, or a label too long.
        }
        if (!ok && length != 0) {
            abort();            // A refused format must give no text.
        }
    }
    return 0;
}
