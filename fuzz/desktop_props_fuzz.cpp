// Reads arbitrary bytes as the window properties other clients write: the
// kiosk's readers of WM_STATE, WM_HINTS and WM_PROTOCOLS and the text a
// container's -property search matches.  Never a crash, and the readers
// report only their own flag bits.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "kezDesktopInt.h"
#include "kezFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    static const int formats[] = {0, 8, 16, 32};
    int reader = data[0] % 4;
    int format = formats[data[1] % 4];
    // A type the client chose: the right one or any other.
    bool rightType = (data[2] & 1) != 0;
    data += 3;
    size -= 3;
    // Xlib hands format-32 items over as longs, whatever their count.
    std::vector<long> items(size / 4 + 1);
    unsigned long numItems = size / 4;
    for (unsigned long i = 0; i < numItems; i++) {
        uint32_t v;
        memcpy(&v, data + 4 * i, 4);
        items[i] = static_cast<long>(v);
    }
    const long *longs = (numItems > 0) ? items.data() : nullptr;
    const Atom wmState = 300;
    const Atom protocols[3] = {301, 302, 303};
    int flags = 0;
    switch (reader) {
    case 0:
        flags = KezKioskWmStateFlags(rightType ? wmState : XA_STRING, format,
                                     numItems, longs, wmState);
        if (flags & ~(KEZ_KIOSK_STATE_NORMAL | KEZ_KIOSK_STATE_ICONIC)) {
            abort();
        }
        break;
    case 1: {
        Window group = None;
        flags = KezKioskWmHintsFlags(rightType ? XA_WM_HINTS : XA_STRING,
                                     format, numItems, longs, &group);
        if (flags & ~KEZ_KIOSK_INPUT_HINT) {
            abort();
        }
        break;
    }
    case 2:
        flags = KezKioskWmProtocolFlags(rightType ? XA_ATOM : XA_STRING,
                                        format, numItems, longs, protocols);
        if (flags & ~(KEZ_KIOSK_TAKE_FOCUS | KEZ_KIOSK_SAVE_YOURSELF |
                      KEZ_KIOSK_DELETE_WINDOW)) {
            abort();
        }
        break;
    default: {
        // The first half is the property, the second the pattern.
        size_t half = size / 2;
        std::string text;
        if (KezPropertyText(XA_STRING, format == 0 ? 0 : 8, half, data,
                            &text)) {
            if (text.size() != half) {
                abort();
            }
            std::string pattern(reinterpret_cast<const char *>(data) + half,
                                size - half);
            Tcl_StringMatch(text.c_str(), pattern.c_str());
        }
        break;
    }
    }
    return 0;
}
