// kezCompare.cpp --
//
// The comparison utilities of ::kez::utils: "number" and "string" test a
// value against another value, a range or a list and return a boolean;
// "compare" orders two strings in dictionary order; "_exit" ends the
// process at once.  They serve scripts (table-view filters among them) as
// fast predicates, so they work on the values' texts without building
// intermediate objects.

#include "kez.h"
#include "kezOp.h"
#include "kezSwitch.h"
#include "kezUtil.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace {

// Bits of the flag switches.
constexpr int COMPARE_NOCASE = 1 << 0;
constexpr int COMPARE_DICTIONARY = 1 << 1;
constexpr int COMPARE_ASCII = 1 << 2;

enum TrimMode { TRIM_NONE, TRIM_LEFT, TRIM_RIGHT, TRIM_BOTH };
enum SortOrder { SORT_NONE, SORT_DECREASING, SORT_INCREASING };

// The record every switch table of this unit parses into.
struct CompareSwitches {
    int flags;
    int trim;
    int sorted;
};

// The words a custom switch accepts, with the value each stands for.
struct WordChoice {
    const char *kind;      // "trim" in "bad trim value ..."
    const char *expected;  // The words as the message lists them.
    const char *words[5];  // Null-terminated.
    int values[4];
};

const WordChoice trimWords = {
    "trim", "left, right, both, or none",
    {"left", "right", "both", "none", nullptr},
    {TRIM_LEFT, TRIM_RIGHT, TRIM_BOTH, TRIM_NONE}};
const WordChoice sortedWords = {
    "sorted", "decreasing, increasing, or none",
    {"decreasing", "increasing", "none", nullptr},
    {SORT_DECREASING, SORT_INCREASING, SORT_NONE, 0}};

// The values of -trim and -sorted are whole words: no abbreviation.
int ParseWordSwitch(ClientData clientData, Tcl_Interp *interp, const char *,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    const auto *choice = static_cast<const WordChoice *>(clientData);
    const char *string = Tcl_GetString(objPtr);
    for (int i = 0; choice->words[i] != nullptr; i++) {
        if (strcmp(string, choice->words[i]) == 0) {
            *reinterpret_cast<int *>(record + offset) = choice->values[i];
            return TCL_OK;
        }
    }
    Tcl_AppendResult(interp, "bad ", choice->kind, " value \"", string,
                     "\": should be ", choice->expected, (char *)nullptr);
    return TCL_ERROR;
}

Kez_SwitchCustom trimSwitch = {ParseWordSwitch, nullptr, nullptr,
                               const_cast<WordChoice *>(&trimWords)};
Kez_SwitchCustom sortedSwitch = {ParseWordSwitch, nullptr, nullptr,
                                 const_cast<WordChoice *>(&sortedWords)};

#define FLAGS_OFFSET static_cast<int>(offsetof(CompareSwitches, flags))
#define TRIM_OFFSET static_cast<int>(offsetof(CompareSwitches, trim))
#define SORTED_OFFSET static_cast<int>(offsetof(CompareSwitches, sorted))

// Switches of string begins, contains, ends and equals.
Kez_SwitchSpec patternSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-nocase", nullptr, nullptr, FLAGS_OFFSET, 0,
     COMPARE_NOCASE, nullptr},
    {KEZ_SWITCH_CUSTOM, "-trim", "left|right|both|none", nullptr, TRIM_OFFSET,
     0, 0, &trimSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Switches of string between.
Kez_SwitchSpec betweenSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-nocase", nullptr, nullptr, FLAGS_OFFSET, 0,
     COMPARE_NOCASE, nullptr},
    {KEZ_SWITCH_BITMASK, "-dictionary", nullptr, nullptr, FLAGS_OFFSET, 0,
     COMPARE_DICTIONARY, nullptr},
    {KEZ_SWITCH_BITMASK, "-ascii", nullptr, nullptr, FLAGS_OFFSET, 0,
     COMPARE_ASCII, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Switches of string inlist.
Kez_SwitchSpec stringInListSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-nocase", nullptr, nullptr, FLAGS_OFFSET, 0,
     COMPARE_NOCASE, nullptr},
    {KEZ_SWITCH_CUSTOM, "-sorted", "decreasing|increasing", nullptr,
     SORTED_OFFSET, 0, 0, &sortedSwitch},
    {KEZ_SWITCH_BITMASK, "-dictionary", nullptr, nullptr, FLAGS_OFFSET, 0,
     COMPARE_DICTIONARY, nullptr},
    {KEZ_SWITCH_BITMASK, "-ascii", nullptr, nullptr, FLAGS_OFFSET, 0,
     COMPARE_ASCII, nullptr},
    {KEZ_SWITCH_CUSTOM, "-trim", "left|right|both|none", nullptr, TRIM_OFFSET,
     0, 0, &trimSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Switches of number inlist.
Kez_SwitchSpec numberInListSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-sorted", "decreasing|increasing", nullptr,
     SORTED_OFFSET, 0, 0, &sortedSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Parses the switches after the FIXED leading words into SWITCHESPTR,
// which starts out all zero (no flags, no trimming, unsorted).  The fields
// are plain ints: nothing is allocated, so nothing needs freeing.
int ParseCompareSwitches(Tcl_Interp *interp, Kez_SwitchSpec *specs,
                         int fixed, int objc, Tcl_Obj *const objv[],
                         CompareSwitches *switchesPtr)
{
    *switchesPtr = CompareSwitches{0, TRIM_NONE, SORT_NONE};
    int result = Kez_ParseSwitches(interp, specs, objc - fixed, objv + fixed,
                                   switchesPtr, 0);
    return (result < 0) ? TCL_ERROR : TCL_OK;
}

int SetBoolean(Tcl_Interp *interp, bool state)
{
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(state ? 1 : 0));
    return TCL_OK;
}

// The number operations.

int GetNumbers(Tcl_Interp *interp, Tcl_Obj *const objv[], int count,
               double *values)
{
    for (int i = 0; i < count; i++) {
        if (Tcl_GetDoubleFromObj(interp, objv[i], values + i) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// number between value first last: the bounds may come in either order and
// are included.
int NumberBetweenOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    double v[3];
    if (GetNumbers(interp, objv + 2, 3, v) != TCL_OK) {
        return TCL_ERROR;
    }
    double value = v[0];
    double lo = (v[1] < v[2]) ? v[1] : v[2];
    double hi = (v[1] < v[2]) ? v[2] : v[1];
    return SetBoolean(interp, Kez_AlmostEquals(value, lo) ||
                                  Kez_AlmostEquals(value, hi) ||
                                  (value > lo && value < hi));
}

int NumberEqOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    double v[2];
    if (GetNumbers(interp, objv + 2, 2, v) != TCL_OK) {
        return TCL_ERROR;
    }
    return SetBoolean(interp, Kez_AlmostEquals(v[0], v[1]));
}

int NumberGeOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    double v[2];
    if (GetNumbers(interp, objv + 2, 2, v) != TCL_OK) {
        return TCL_ERROR;
    }
    return SetBoolean(interp, Kez_AlmostEquals(v[0], v[1]) || v[0] > v[1]);
}

int NumberGtOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    double v[2];
    if (GetNumbers(interp, objv + 2, 2, v) != TCL_OK) {
        return TCL_ERROR;
    }
    return SetBoolean(interp, v[0] > v[1]);
}

int NumberLeOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    double v[2];
    if (GetNumbers(interp, objv + 2, 2, v) != TCL_OK) {
        return TCL_ERROR;
    }
    return SetBoolean(interp, Kez_AlmostEquals(v[0], v[1]) || v[0] < v[1]);
}

int NumberLtOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    double v[2];
    if (GetNumbers(interp, objv + 2, 2, v) != TCL_OK) {
        return TCL_ERROR;
    }
    return SetBoolean(interp, v[0] < v[1]);
}

// Binary search of a list sorted in ORDER.  An element that is not a
// number at a probe ends the search: the order cannot say where to go.
bool SearchSortedNumbers(double value, int n, Tcl_Obj *const elems[],
                         int order)
{
    int lo = 0;
    int hi = n - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        double d;
        if (Tcl_GetDoubleFromObj(nullptr, elems[mid], &d) != TCL_OK) {
            return false;
        }
        if (Kez_AlmostEquals(value, d)) {
            return true;
        }
        bool below = (order == SORT_INCREASING) ? (value < d) : (value > d);
        if (below) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return false;
}

// number inlist value list ?-sorted order?
int NumberInListOp(ClientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[])
{
    double value;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objv[3], &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    CompareSwitches switches;
    if (ParseCompareSwitches(interp, numberInListSwitches, 4, objc, objv,
                             &switches) != TCL_OK) {
        return TCL_ERROR;
    }
    if (switches.sorted != SORT_NONE) {
        return SetBoolean(interp,
                          SearchSortedNumbers(value, n, elems, switches.sorted));
    }
    for (int i = 0; i < n; i++) {
        double d;
        if (Tcl_GetDoubleFromObj(nullptr, elems[i], &d) == TCL_OK &&
            Kez_AlmostEquals(value, d)) {
            return SetBoolean(interp, true);
        }
    }
    return SetBoolean(interp, false);
}

// The number operations, sorted for the binary search.
const Kez_OpSpec numberOps[] = {
    {"between", 1, reinterpret_cast<Kez_Op>(NumberBetweenOp), 5, 5,
     "value first last"},
    {"eq", 1, reinterpret_cast<Kez_Op>(NumberEqOp), 4, 4, "value1 value2"},
    {"ge", 2, reinterpret_cast<Kez_Op>(NumberGeOp), 4, 4, "value1 value2"},
    {"gt", 2, reinterpret_cast<Kez_Op>(NumberGtOp), 4, 4, "value1 value2"},
    {"inlist", 1, reinterpret_cast<Kez_Op>(NumberInListOp), 4, 0,
     "value list ?switches?"},
    {"le", 2, reinterpret_cast<Kez_Op>(NumberLeOp), 4, 4, "value1 value2"},
    {"lt", 2, reinterpret_cast<Kez_Op>(NumberLtOp), 4, 4, "value1 value2"},
};
constexpr int numNumberOps = sizeof(numberOps) / sizeof(numberOps[0]);

// The string operations.

// A run of bytes inside a Tcl string.  Tcl strings hold no NUL bytes, so
// the runs are compared with the byte functions.
struct Text {
    const char *bytes;
    int length;
};

Text GetText(Tcl_Obj *objPtr)
{
    Text t;
    t.bytes = Tcl_GetStringFromObj(objPtr, &t.length);
    return t;
}

Text Trim(Text t, int mode)
{
    if (mode == TRIM_LEFT || mode == TRIM_BOTH) {
        while (t.length > 0 &&
               isspace(static_cast<unsigned char>(t.bytes[0]))) {
            t.bytes++;
            t.length--;
        }
    }
    if (mode == TRIM_RIGHT || mode == TRIM_BOTH) {
        while (t.length > 0 &&
               isspace(static_cast<unsigned char>(t.bytes[t.length - 1]))) {
            t.length--;
        }
    }
    return t;
}

// A text folded as Tcl's own -nocase folds it: every character lowered
// with Tcl_UniCharToLower.  Lowering may change how many bytes a character
// takes (and bytes of a multi-byte character are no letters), so folded
// texts are compared as characters, never as bytes.
class FoldedText {
public:
    explicit FoldedText(Text t)
    {
        Tcl_DStringInit(&ds_);
        chars_ = Tcl_UtfToUniCharDString(t.bytes, t.length, &ds_);
        length_ = static_cast<int>(Tcl_DStringLength(&ds_) /
                                   static_cast<int>(sizeof(Tcl_UniChar)));
        for (int i = 0; i < length_; i++) {
            chars_[i] = static_cast<Tcl_UniChar>(Tcl_UniCharToLower(chars_[i]));
        }
    }
    ~FoldedText() { Tcl_DStringFree(&ds_); }
    FoldedText(const FoldedText &) = delete;
    FoldedText &operator=(const FoldedText &) = delete;

    const Tcl_UniChar *chars() const { return chars_; }
    int length() const { return length_; }

private:
    Tcl_DString ds_;
    Tcl_UniChar *chars_;
    int length_;
};

// Runs MATCH (a, length of a, b, length of b) over the bytes of the two
// texts, or with NOCASE over their folded characters.
template <typename Match>
auto OnTexts(Text a, Text b, bool noCase, Match match)
{
    if (!noCase) {
        return match(reinterpret_cast<const unsigned char *>(a.bytes),
                     a.length,
                     reinterpret_cast<const unsigned char *>(b.bytes),
                     b.length);
    }
    FoldedText fa(a);
    FoldedText fb(b);
    return match(fa.chars(), fa.length(), fb.chars(), fb.length());
}

template <typename C>
bool UnitsEqual(const C *a, const C *b, int n)
{
    for (int i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Byte-order comparison of two runs (character order with NOCASE).
int CompareBytes(Text a, Text b, bool noCase)
{
    return OnTexts(a, b, noCase, [](const auto *pa, int na, const auto *pb,
                                    int nb) {
        int n = (na < nb) ? na : nb;
        for (int i = 0; i < n; i++) {
            if (pa[i] != pb[i]) {
                return static_cast<int>(pa[i]) - static_cast<int>(pb[i]);
            }
        }
        return na - nb;
    });
}

// Parses the pattern-operation switches and trims the string by them.
int GetPatternArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                   Text *strPtr, Text *patternPtr, bool *noCasePtr)
{
    CompareSwitches switches;
    if (ParseCompareSwitches(interp, patternSwitches, 4, objc, objv,
                             &switches) != TCL_OK) {
        return TCL_ERROR;
    }
    *strPtr = Trim(GetText(objv[2]), switches.trim);
    *patternPtr = GetText(objv[3]);
    *noCasePtr = (switches.flags & COMPARE_NOCASE) != 0;
    return TCL_OK;
}

// string begins, ends and equals: MATCH decides on the trimmed string and
// the pattern.
template <bool (*Match)(Text str, Text pattern, bool noCase)>
int PatternOp(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Text str, pattern;
    bool noCase;
    if (GetPatternArgs(interp, objc, objv, &str, &pattern, &noCase) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    return SetBoolean(interp, Match(str, pattern, noCase));
}

bool Begins(Text str, Text pattern, bool noCase)
{
    return OnTexts(str, pattern, noCase, [](const auto *s, int ns,
                                            const auto *p, int np) {
        return np <= ns && UnitsEqual(s, p, np);
    });
}

bool Ends(Text str, Text pattern, bool noCase)
{
    return OnTexts(str, pattern, noCase, [](const auto *s, int ns,
                                            const auto *p, int np) {
        return np <= ns && UnitsEqual(s + ns - np, p, np);
    });
}

bool Equals(Text str, Text pattern, bool noCase)
{
    return OnTexts(str, pattern, noCase, [](const auto *s, int ns,
                                            const auto *p, int np) {
        return np == ns && UnitsEqual(s, p, np);
    });
}

bool Contains(Text str, Text pattern, bool noCase)
{
    return OnTexts(str, pattern, noCase, [](const auto *s, int ns,
                                            const auto *p, int np) {
        for (int i = 0; i + np <= ns; i++) {
            if (UnitsEqual(s + i, p, np)) {
                return true;
            }
        }
        return false;
    });
}

int StringContainsOp(ClientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[])
{
    Text str, pattern;
    bool noCase;
    if (GetPatternArgs(interp, objc, objv, &str, &pattern, &noCase) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // -trim is accepted like for the other pattern operations, but the
    // search always runs over the whole string.
    return SetBoolean(interp, Contains(GetText(objv[2]), pattern, noCase));
}

// string between str first last ?switches?: -dictionary wins over -nocase,
// which wins over byte order (-ascii, the default).
int StringBetweenOp(ClientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[])
{
    CompareSwitches switches;
    if (ParseCompareSwitches(interp, betweenSwitches, 5, objc, objv,
                             &switches) != TCL_OK) {
        return TCL_ERROR;
    }
    Text str = GetText(objv[2]);
    Text lo = GetText(objv[3]);
    Text hi = GetText(objv[4]);
    auto compare = [&switches](Text a, Text b) {
        if (switches.flags & COMPARE_DICTIONARY) {
            // Whole Tcl strings: their texts end with a NUL.
            return Kez_DictionaryCompare(a.bytes, b.bytes);
        }
        return CompareBytes(a, b, (switches.flags & COMPARE_NOCASE) != 0);
    };
    if (compare(lo, hi) > 0) {
        Text t = lo;
        lo = hi;
        hi = t;
    }
    return SetBoolean(interp, compare(str, lo) >= 0 && compare(str, hi) <= 0);
}

// string inlist str list ?switches?
int StringInListOp(ClientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[])
{
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objv[3], &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    CompareSwitches switches;
    if (ParseCompareSwitches(interp, stringInListSwitches, 4, objc, objv,
                             &switches) != TCL_OK) {
        return TCL_ERROR;
    }
    Text str = Trim(GetText(objv[2]), switches.trim);

    if (switches.flags & COMPARE_NOCASE) {
        // Case-insensitive matches have no order to search by.
        for (int i = 0; i < n; i++) {
            if (Equals(GetText(elems[i]), str, true)) {
                return SetBoolean(interp, true);
            }
        }
        return SetBoolean(interp, false);
    }

    // The dictionary comparison needs a NUL-terminated copy of the trimmed
    // string.
    bool dictionary = (switches.flags & COMPARE_DICTIONARY) != 0;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_DStringAppend(&ds, str.bytes, str.length);
    const char *key = Tcl_DStringValue(&ds);
    auto compare = [dictionary, key, str](Text elem) {
        return dictionary ? Kez_DictionaryCompare(key, elem.bytes)
                          : CompareBytes(str, elem, false);
    };

    bool found = false;
    if (switches.sorted != SORT_NONE) {
        int lo = 0;
        int hi = n - 1;
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            int cmp = compare(GetText(elems[mid]));
            if (cmp == 0) {
                found = true;
                break;
            }
            if (switches.sorted == SORT_DECREASING) {
                cmp = -cmp;
            }
            if (cmp < 0) {
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
        }
    } else {
        for (int i = 0; i < n; i++) {
            Text elem = GetText(elems[i]);
            if (elem.length == str.length && compare(elem) == 0) {
                found = true;
                break;
            }
        }
    }
    Tcl_DStringFree(&ds);
    return SetBoolean(interp, found);
}

// The string operations, sorted for the binary search.
const Kez_OpSpec stringOps[] = {
    {"begins", 2, reinterpret_cast<Kez_Op>(PatternOp<Begins>), 4, 0,
     "str pattern ?switches?"},
    {"between", 2, reinterpret_cast<Kez_Op>(StringBetweenOp), 5, 0,
     "str first last ?switches?"},
    {"contains", 1, reinterpret_cast<Kez_Op>(StringContainsOp), 4, 0,
     "str pattern ?switches?"},
    {"ends", 2, reinterpret_cast<Kez_Op>(PatternOp<Ends>), 4, 0,
     "str pattern ?switches?"},
    {"equals", 2, reinterpret_cast<Kez_Op>(PatternOp<Equals>), 4, 0,
     "str pattern ?switches?"},
    {"inlist", 1, reinterpret_cast<Kez_Op>(StringInListOp), 4, 0,
     "str list ?switches?"},
};
constexpr int numStringOps = sizeof(stringOps) / sizeof(stringOps[0]);

int Dispatch(Tcl_Interp *interp, int numOps, const Kez_OpSpec *ops, int objc,
             Tcl_Obj *const objv[])
{
    Kez_Op op = Kez_GetOpFromObj(interp, numOps, ops, 1, objc, objv,
                                 KEZ_OP_BINARY_SEARCH);
    if (op == nullptr) {
        return TCL_ERROR;
    }
    return reinterpret_cast<Tcl_ObjCmdProc *>(op)(nullptr, interp, objc,
                                                  objv);
}

int NumberCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Dispatch(interp, numNumberOps, numberOps, objc, objv);
}

int StringCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Dispatch(interp, numStringOps, stringOps, objc, objv);
}

// compare left right: the dictionary order of the two strings as an
// integer (negative, 0 or positive).
int CompareCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "left right");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Kez_DictionaryCompare(
                                 Tcl_GetString(objv[1]),
                                 Tcl_GetString(objv[2]))));
    return TCL_OK;
}

// _exit status: ends the process now, without Tcl's exit handlers and
// without flushing any channel.
int ExitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "status");
        return TCL_ERROR;
    }
    int status;
    if (Tcl_GetIntFromObj(interp, objv[1], &status) != TCL_OK) {
        return TCL_ERROR;
    }
    _exit(status);
}

Kez_CmdSpec compareCmdSpecs[] = {
    {"number", NumberCmd, nullptr, nullptr},
    {"string", StringCmd, nullptr, nullptr},
    {"compare", CompareCmd, nullptr, nullptr},
    {"_exit", ExitCmd, nullptr, nullptr},
};

} // namespace

// Registers number, string, compare and _exit in ::kez::utils.  Returns a
// Tcl status; existing commands of those names are left alone.
extern "C" int Kez_CompareCmdInitProc(Tcl_Interp *interp)
{
    return Kez_InitCmds(interp, "::kez::utils", compareCmdSpecs,
                        sizeof(compareCmdSpecs) / sizeof(compareCmdSpecs[0]));
}
