// tvDiffviewEngine.cpp --
//
// Line-by-line comparison of two texts by the Hunt-McIlroy method: the
// lines of text 2 are hashed once, and each line of text 1 costs one look-up
// and one binary search of the threshold array per occurrence of its text in
// text 2.  The matched lines become an edit script of change, delete and add
// operations, printed as classic diff text.

#include "tvDiffviewEngine.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// Capacities start small and double: most texts compared are short.
constexpr int initialLines = 100;
constexpr int initialDiffs = 10;

// A candidate of the common-subsequence search; `next` is the index in the
// store of the candidate it extends (-1 only for the fence).
struct DiffviewSubseq {
    int index1;
    int index2;
    int next;
};

std::string_view LineOf(const DiffviewLines *lines, int i)
{
    return std::string_view(lines->text + lines->startPtr[i],
                            static_cast<size_t>(lines->lenPtr[i]));
}

int NumLines(const DiffviewLines *lines)
{
    return lines == nullptr ? 0 : lines->numLines;
}

uint64_t HashLine(std::string_view line)
{
    // Eight bytes a step, multiplied and folded: every line of both texts is
    // hashed once per comparison.
    const uint64_t k = 0x9E3779B97F4A7C15ULL;
    uint64_t h = line.size() * k;
    size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        uint64_t w;
        memcpy(&w, line.data() + i, 8);
        h = (h ^ w) * k;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    memcpy(&tail, line.data() + i, line.size() - i);
    h = (h ^ tail) * k;
    return h ^ (h >> 29);
}

// The distinct lines of a text with the chain of their line numbers.  A
// slot holds a line's hash beside its first line number, so that a probe
// touches one cache line.
struct LineTable {
    struct Slot {
        uint32_t hash;
        int first;  // -1: empty
    };
    const DiffviewLines *lines;
    std::vector<Slot> slots;
    std::vector<int> next;  // next line number with the same text, or -1
    size_t mask;

    explicit LineTable(const DiffviewLines *l) : lines(l)
    {
        int n = NumLines(l);
        // At most four fifths full: probes stay short over 8-byte slots,
        // and the table is a large part of a comparison's memory.
        size_t size = 16;
        while (size * 4 < static_cast<size_t>(n) * 5) {
            size *= 2;
        }
        mask = size - 1;
        slots.assign(size, Slot{0, -1});
        next.assign(static_cast<size_t>(n), -1);
        // From the last line up, each line goes in front of its chain: the
        // chains come out ascending with no table of their ends.
        for (int j = n - 1; j >= 0; j--) {
            std::string_view line = LineOf(l, j);
            uint64_t h = HashLine(line);
            uint32_t h32 = static_cast<uint32_t>(h >> 32);
            size_t slot = h & mask;
            while (slots[slot].first >= 0 &&
                   (slots[slot].hash != h32 || LineOf(l, slots[slot].first) != line)) {
                slot = (slot + 1) & mask;
            }
            if (slots[slot].first >= 0) {
                next[static_cast<size_t>(j)] = slots[slot].first;
            }
            slots[slot] = Slot{h32, j};
        }
    }

    // The first line number of LINE, or -1.
    int Find(std::string_view line) const
    {
        uint64_t h = HashLine(line);
        uint32_t h32 = static_cast<uint32_t>(h >> 32);
        for (size_t slot = h & mask; slots[slot].first >= 0; slot = (slot + 1) & mask) {
            if (slots[slot].hash == h32 && LineOf(lines, slots[slot].first) == line) {
                return slots[slot].first;
            }
        }
        return -1;
    }
};

}  // namespace

DiffviewLines *DiffviewLinesCreate(const char *text, int length)
{
    // Counted first: the arrays are made once at their size, as texts of
    // many lines are the ones whose memory matters.
    const char *end = text + length;
    int count = 0;
    for (const char *p = text; p < end; count++) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        p = nl != nullptr ? nl + 1 : end;
    }
    auto *lines = reinterpret_cast<DiffviewLines *>(ckalloc(sizeof(DiffviewLines)));
    lines->numLines = 0;
    lines->maxLines = std::max(count, initialLines);
    lines->text = text;
    lines->startPtr = reinterpret_cast<int *>(ckalloc(sizeof(int) * lines->maxLines));
    lines->lenPtr = reinterpret_cast<int *>(ckalloc(sizeof(int) * lines->maxLines));
    const char *p = text;
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = nl != nullptr ? nl : end;
        if (lines->numLines == lines->maxLines) {
            lines->maxLines *= 2;
            lines->startPtr = reinterpret_cast<int *>(
                ckrealloc(lines->startPtr, sizeof(int) * lines->maxLines));
            lines->lenPtr = reinterpret_cast<int *>(
                ckrealloc(lines->lenPtr, sizeof(int) * lines->maxLines));
        }
        lines->startPtr[lines->numLines] = static_cast<int>(p - text);
        lines->lenPtr[lines->numLines] = static_cast<int>(stop - p);
        lines->numLines++;
        p = nl != nullptr ? nl + 1 : end;
    }
    return lines;
}

void DiffviewLinesFree(DiffviewLines *lines)
{
    if (lines == nullptr) {
        return;
    }
    ckfree(lines->startPtr);
    ckfree(lines->lenPtr);
    ckfree(lines);
}

void DiffviewDiffsAppend(DiffviewDiffs *diffs, int op, int fromIndex1, int toIndex1,
                         int fromIndex2, int toIndex2)
{
    if (diffs->numDiffs == diffs->maxDiffs) {
        diffs->maxDiffs *= 2;
        diffs->ops = reinterpret_cast<DiffviewDiffOp *>(
            ckrealloc(diffs->ops, sizeof(DiffviewDiffOp) * diffs->maxDiffs));
    }
    DiffviewDiffOp &d = diffs->ops[diffs->numDiffs++];
    d.op = op;
    d.fromIndex1 = fromIndex1;
    d.toIndex1 = toIndex1;
    d.fromIndex2 = fromIndex2;
    d.toIndex2 = toIndex2;
    d.fromWorld = d.toWorld = -1;
}

void DiffviewDiffsFree(DiffviewDiffs *diffs)
{
    if (diffs == nullptr) {
        return;
    }
    ckfree(diffs->ops);
    ckfree(diffs);
}

DiffviewDiffs *DiffviewDiffsCreate(const char *, const DiffviewLines *lines1,
                                   const char *, const DiffviewLines *lines2)
{
    const int n1 = NumLines(lines1);
    const int n2 = NumLines(lines2);

    // 1. Every distinct line of text 2 with its line numbers, ascending: an
    // open-addressed table of first occurrences, each chained to the next.
    LineTable table(lines2);
    // 2. The threshold array: K[0] the fence, K[k+1] the sentinel.
    std::vector<DiffviewSubseq> store;
    store.push_back({-1, -1, -1});
    store.push_back({n1, n2, -1});
    std::vector<int> K = {0, 1};
    int k = 0;

    // 3. Candidates, line by line of text 1.
    for (int i = 0; i < n1; i++) {
        int first = table.Find(LineOf(lines1, i));
        if (first < 0) {
            continue;
        }
        int r = 0;
        int c = K[0];
        bool grew = false;
        for (int j = first; j >= 0; j = table.next[static_cast<size_t>(j)]) {
            int lo = r, hi = k, s = k + 1;
            bool equal = false;
            while (lo <= hi) {
                int mid = (lo + hi) / 2;
                int i2 = store[K[mid]].index2;
                if (i2 == j) {
                    equal = true;
                    break;
                }
                if (j < i2) {
                    hi = mid - 1;
                } else {
                    lo = mid + 1;
                    s = mid;
                }
            }
            if (equal || s > k) {
                continue;
            }
            int made = static_cast<int>(store.size());
            store.push_back({i, j, K[s]});
            K[r] = c;
            r = s + 1;
            if (s == k) {
                K.resize(static_cast<size_t>(k) + 3);
                K[k + 2] = K[k + 1];
                k++;
                K[k] = made;
                grew = true;
                break;
            }
            c = made;
        }
        if (!grew) {
            K[r] = c;
        }
    }

    // 4. The matched pairs, from the chain that ends in K[k].
    std::vector<int> match1(static_cast<size_t>(k)), match2(static_cast<size_t>(k));
    int pos = k;
    for (int cand = K[k]; store[cand].index1 != -1; cand = store[cand].next) {
        if (--pos < 0) {
            Tcl_Panic("internal mismatch in diff algorithm");
        }
        match1[pos] = store[cand].index1;
        match2[pos] = store[cand].index2;
    }

    // The edit script from the gaps between matches.
    auto *diffs = reinterpret_cast<DiffviewDiffs *>(ckalloc(sizeof(DiffviewDiffs)));
    diffs->maxDiffs = initialDiffs;
    diffs->numDiffs = 0;
    diffs->ops = reinterpret_cast<DiffviewDiffOp *>(ckalloc(sizeof(DiffviewDiffOp) * initialDiffs));
    int p1 = 0, p2 = 0;
    for (int m = pos; m < k; m++) {
        int i = match1[m], j = match2[m];
        int g1 = i - p1, g2 = j - p2;
        if (g1 == g2) {
            if (g1 > 0) {
                DiffviewDiffsAppend(diffs, 'c', p1, i - 1, p2, p2 + g1 - 1);
            }
        } else {
            if (g1 > 0) {
                DiffviewDiffsAppend(diffs, 'd', p1, i - 1, p2, p2);
            }
            if (g2 > 0) {
                DiffviewDiffsAppend(diffs, 'a', i, i, p2, j - 1);
            }
        }
        p1 = i + 1;
        p2 = j + 1;
    }
    int g1 = n1 - p1, g2 = n2 - p2;
    if (g1 > 0 && g2 > 0) {
        int m = std::min(g1, g2);
        DiffviewDiffsAppend(diffs, 'c', p1, p1 + m - 1, p2, p2 + m - 1);
        p1 += m;
        p2 += m;
    }
    if (p1 < n1) {
        DiffviewDiffsAppend(diffs, 'd', p1, n1 - 1, p2, p2);
        p1 = n1;
    }
    if (p2 < n2) {
        DiffviewDiffsAppend(diffs, 'a', p1, p1, p2, n2 - 1);
    }
    return diffs;
}

namespace {

void AppendNumber(std::string &out, int n)
{
    char buf[16];
    int len = snprintf(buf, sizeof(buf), "%d", n);
    out.append(buf, static_cast<size_t>(len));
}

// "%d" of an equal range, "%d,%d" otherwise; BIAS is added to both ends and
// SINGLEBIAS to a single number.
void AppendRange(std::string &out, int from, int to, int bias, int singleBias)
{
    if (from == to) {
        AppendNumber(out, from + singleBias);
        return;
    }
    AppendNumber(out, from + bias);
    out.push_back(',');
    AppendNumber(out, to + bias);
}

void AppendLines(std::string &out, const DiffviewLines *lines, int from, int to,
                 const char *prefix)
{
    for (int i = from; i <= to && i < NumLines(lines); i++) {
        if (i < 0) {
            continue;
        }
        out.append(prefix, 2);
        out.append(LineOf(lines, i));
        out.push_back('\n');
    }
}

}  // namespace

void DiffviewDiffsFormat(const DiffviewDiffs *diffs, const DiffviewLines *lines1,
                         const DiffviewLines *lines2, int diffdir, int form,
                         std::string &out)
{
    int numDiffs = diffs == nullptr ? 0 : diffs->numDiffs;
    if (form == DIFFS_NUMBER) {
        AppendNumber(out, numDiffs);
        return;
    }
    for (int n = 0; n < numDiffs; n++) {
        const DiffviewDiffOp &d = diffs->ops[n];
        if (form == DIFFS_DEBUG) {
            if (n > 0) {
                out.push_back(' ');
            }
            out.push_back('{');
            out.push_back(static_cast<char>(d.op));
            out.push_back(' ');
            AppendRange(out, d.fromIndex1, d.toIndex1, 0, 0);
            out.push_back(' ');
            AppendRange(out, d.fromIndex2, d.toIndex2, 0, 0);
            out.push_back('}');
            continue;
        }
        int op = d.op;
        int xFrom = d.fromIndex1, xTo = d.toIndex1, yFrom = d.fromIndex2, yTo = d.toIndex2;
        const DiffviewLines *xLines = lines1, *yLines = lines2;
        if (diffdir == DIFF_2TO1) {
            std::swap(xFrom, yFrom);
            std::swap(xTo, yTo);
            std::swap(xLines, yLines);
            op = op == 'a' ? 'd' : op == 'd' ? 'a' : op;
        }
        // A single number on the side without lines counts the lines
        // before the insertion or deletion point: it is not shifted.
        AppendRange(out, xFrom, xTo, 1, op == 'a' ? 0 : 1);
        out.push_back(static_cast<char>(op));
        AppendRange(out, yFrom, yTo, 1, op == 'd' ? 0 : 1);
        out.push_back('\n');
        if (op == 'c' || op == 'd') {
            AppendLines(out, xLines, xFrom, xTo, "< ");
        }
        if (op == 'c') {
            out.append("---\n");
        }
        if (op == 'c' || op == 'a') {
            AppendLines(out, yLines, yFrom, yTo, "> ");
        }
    }
}
