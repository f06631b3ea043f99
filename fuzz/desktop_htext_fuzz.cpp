// Scans arbitrary bytes as hypertext: special characters, backslashes,
// command blocks and newlines.  Blocks are recorded instead of evaluated;
// one that starts with "a" stands for a block that appends a window, one
// that starts with "e" for a failing block.  The scanner checks its lines.

#include <cstdlib>
#include <string>

#include "kezFuzz.h"
#include "kezHtext.h"

namespace {

int RecordBlock(void *clientData, const char *command, int length)
{
    size_t *totalPtr = (size_t *)clientData;
    *totalPtr += (size_t)length;
    if (length > 0 && command[0] == 'e') {
        return -1;
    }
    return (length > 0 && command[0] == 'a') ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    if (size == 0) {
        return 0;
    }
    // The first byte picks the special character: "%" most of the time.
    int special = (data[0] & 0x80) ? data[0] & 0x7f : '%';
    const char *text = (const char *)data + 1;
    size_t length = size - 1;
    size_t blockBytes = 0;
    int numChars, numLines;
    if (KezHtext_Scan(interp, text, length, special, RecordBlock, &blockBytes,
                      &numChars, &numLines) == TCL_OK) {
        // Blocks and their markers are never text; one newline may be added.
        if ((size_t)numChars + blockBytes > length + 1) {
            abort();
        }
    }
    Tcl_ResetResult(interp);
    return 0;
}
