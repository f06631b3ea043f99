// Fuzz target: the difference engine on two texts (split at the first NUL
// byte).  The edit script, applied to text 1, must give text 2; every text
// form is made in both directions.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tvDiffviewEngine.h"

namespace {

std::string_view Line(const DiffviewLines *lines, int i)
{
    return std::string_view(lines->text + lines->startPtr[i], static_cast<size_t>(lines->lenPtr[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = memchr(text, 0, size);
    size_t len1 = nul != nullptr ? static_cast<const char *>(nul) - text : size;
    // Without a NUL the second text is empty and starts at the end of the input, which makes len2
    // zero.
    const char *text2 = nul != nullptr ? text + len1 + 1 : text + size;
    size_t len2 = size - (text2 - text);
    DiffviewLines *l1 = DiffviewLinesCreate(text, static_cast<int>(len1));
    DiffviewLines *l2 = DiffviewLinesCreate(text2, static_cast<int>(len2));
    DiffviewDiffs *d = DiffviewDiffsCreate(text, l1, text2, l2);

    std::vector<std::string_view> out;
    // P1 is the next line of text 1 not yet copied or replaced; OUT collects the lines that should
    // equal text 2.
    int p1 = 0;
    for (int n = 0; n < d->numDiffs; n++) {
        const DiffviewDiffOp &op = d->ops[n];
        int upto = op.fromIndex1;
        // Operations must come in ascending order without overlap. An index equal to numLines is
        // allowed, since an addition may follow the last line.
        if (upto < p1 || upto > l1->numLines) {
            abort();
        }
        while (p1 < upto) {
            out.push_back(Line(l1, p1++));
        }
        if (op.op == 'c' || op.op == 'd') {
            if (op.toIndex1 >= l1->numLines) {
                abort();
            }
            p1 = op.toIndex1 + 1;
        }
        if (op.op == 'c' || op.op == 'a') {
            if (op.fromIndex2 < 0 || op.toIndex2 >= l2->numLines) {
                abort();
            }
            // A change must pair equal numbers of lines on both sides.
            if (op.op == 'c' && op.toIndex2 - op.fromIndex2 != op.toIndex1 - op.fromIndex1) {
                abort();
            }
            for (int j = op.fromIndex2; j <= op.toIndex2; j++) {
                out.push_back(Line(l2, j));
            }
        }
    }
    while (p1 < l1->numLines) {
        out.push_back(Line(l1, p1++));
    }
    // Equal counts are checked first because the loop below indexes OUT by the line numbers of
    // text 2.
    if (static_cast<int>(out.size()) != l2->numLines) {
        abort();
    }
    for (int j = 0; j < l2->numLines; j++) {
        if (out[static_cast<size_t>(j)] != Line(l2, j)) {
            abort();
        }
    }
    std::string form;
    for (int dir : {DIFF_1TO2, DIFF_2TO1}) {
        for (int f : {DIFFS_STD, DIFFS_DEBUG, DIFFS_NUMBER}) {
            form.clear();
            DiffviewDiffsFormat(d, l1, l2, dir, f, form);
        }
    }
    DiffviewDiffsFree(d);
    DiffviewLinesFree(l1);
    DiffviewLinesFree(l2);
    return 0;
}
