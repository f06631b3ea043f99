// The value helpers: number, count, position and side parsers, dictionary
// order, almost-equals, the formatting helpers, shared strings, opening
// files, loading libraries and line simplification.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezUtil.h"

namespace {

// One interpreter for the whole program, initialised as a script gets it.
Tcl_Interp *interp = nullptr;

// gtest calls SetUp once before the first test and TearDown after the last, so the interpreter and
// anything a test leaves in it, such as its result or a variable, carry over from test to test.
class UtilEnvironment : public testing::Environment {
  public:
    void SetUp() override
    {
        // This must come before any other Tcl call: it sets up the library's subsystems and
        // encodings, on which creating an interpreter relies.
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        // A fatal failure in a global SetUp keeps gtest from running the tests, so they can take a
        // working interpreter for granted.
        ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }
};

// The initialiser runs before main, which is early enough for RUN_ALL_TESTS to see the
// environment. gtest owns the object from then on and deletes it, so it must not be deleted here.
const testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new UtilEnvironment);

std::string Result()
{
    // The string is copied out because Tcl's own buffer may change or vanish with the next call
    // that sets a result.
    return Tcl_GetStringResult(interp);
}

std::string ErrorCode()
{
    // The error code of the last failure sits in the return options under -errorcode. It has to be
    // read before Tcl_ResetResult, which clears it.
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    // New Tcl objects start with a count of zero, so the dictionary and the key each get a
    // reference here that is given back below.
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    // With no interpreter, a failed lookup leaves the result under test alone. The value found is
    // borrowed from the dictionary, so its text must be copied before the dictionary is released;
    // code stays null when the key is absent.
    Tcl_DictObjGet(nullptr, options, key, &code);
    std::string text = code ? Tcl_GetString(code) : "";
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return text;
}

// A Tcl object holding TEXT with no internal type, as a script's word has.
struct TextObj {
    explicit TextObj(const char *text) : obj(Tcl_NewStringObj(text, -1))
    {
        // Holding a reference keeps the object alive even if the called function takes and drops
        // one of its own. The implicit copy of a TextObj would take no reference, so pass the obj
        // field around and not the struct.
        Tcl_IncrRefCount(obj);
    }
    ~TextObj() { Tcl_DecrRefCount(obj); }
    Tcl_Obj *obj;
};

double NextUp(double d, int steps)
{
    for (int i = 0; i < steps; i++) {
        d = nextafter(d, INFINITY);
    }
    return d;
}

// ----- Kez_GetLong ---------------------------------------------------------

struct LongCase {
    const char *text;
    bool ok;
    long value;          // When ok.
    const char *message; // When not ok.
};

TEST(GetLong, Table)
{
    // The rows pin down the accepted form: optional white space at both ends, one optional sign,
    // then decimal digits. The two limits of a signed 64-bit long are accepted and the numbers one
    // beyond them are refused.
    const LongCase cases[] = {
        {" -12 ", true, -12, nullptr},
        {"+7", true, 7, nullptr},
        {"\t0\n", true, 0, nullptr},
        {"007", true, 7, nullptr},
        {"9223372036854775807", true, LONG_MAX, nullptr},
        {"-9223372036854775808", true, LONG_MIN, nullptr},
        {"0x10", false, 0, "expected integer but got \"0x10\""},
        {"1e3", false, 0, "expected integer but got \"1e3\""},
        {"", false, 0, "expected integer but got \"\""},
        {"   ", false, 0, "expected integer but got \"   \""},
        {"-", false, 0, "expected integer but got \"-\""},
        {"- 5", false, 0, "expected integer but got \"- 5\""},
        {"--5", false, 0, "expected integer but got \"--5\""},
        {"+-5", false, 0, "expected integer but got \"+-5\""},
        {"12abc", false, 0, "expected integer but got \"12abc\""},
        {"1 2", false, 0, "expected integer but got \"1 2\""},
        // Beyond a signed long: refused, never wrapped.
        {"9223372036854775808", false, 0, "integer value too large to represent"},
        {"-9223372036854775809", false, 0, "integer value too large to represent"},
        {"18446744073709551615", false, 0, "integer value too large to represent"},
        {"99999999999999999999", false, 0, "integer value too large to represent"},
    };
    for (const LongCase &c : cases) {
        SCOPED_TRACE(c.text);
        // No row has the value 4242, so finding it afterwards proves that a failed call left the
        // output alone.
        long value = 4242;
        // Without the reset, a message left by the previous row could be taken for this row's.
        Tcl_ResetResult(interp);
        int code = Kez_GetLong(interp, c.text, &value);
        if (c.ok) {
            EXPECT_EQ(code, TCL_OK) << Result();
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(code, TCL_ERROR);
            EXPECT_EQ(Result(), c.message);
            EXPECT_EQ(value, 4242) << "output changed on failure";
        }
        // Without an interpreter the same outcome, and no message anywhere.
        long quiet = 4242;
        EXPECT_EQ(Kez_GetLong(nullptr, c.text, &quiet), code);
        EXPECT_EQ(quiet, c.ok ? c.value : 4242);
    }
}

TEST(GetLong, OverflowSetsErrorCode)
{
    long value;
    Tcl_ResetResult(interp);
    // The text is 2**64, which would wrap to 0 in 64 bits. The error code is a three-element list
    // whose last element is in braces because it contains spaces.
    ASSERT_EQ(Kez_GetLong(interp, "18446744073709551616", &value), TCL_ERROR);
    EXPECT_EQ(ErrorCode(), "ARITH IOVERFLOW {integer value too large to represent}");
}

TEST(GetLongFromObj, TextIsDecimalTypedFollowsTcl)
{
    long value = 0;
    // An object without an internal type goes by the strict decimal rules of Kez_GetLong, so
    // hexadecimal text is refused with the same message.
    TextObj hex("0x10");
    EXPECT_EQ(Kez_GetLongFromObj(interp, hex.obj, &value), TCL_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"0x10\"");

    // The same text once it has a type of its own is read by Tcl's rules.
    int length;
    // Asking for the list length makes Tcl convert the object to its list type while the text
    // stays "0x10". This is how the test gets a typed object out of the same word.
    ASSERT_EQ(Tcl_ListObjLength(interp, hex.obj, &length), TCL_OK);
    EXPECT_EQ(Kez_GetLongFromObj(interp, hex.obj, &value), TCL_OK);
    EXPECT_EQ(value, 16);

    Tcl_Obj *longObj = Tcl_NewLongObj(-99);
    Tcl_IncrRefCount(longObj);
    EXPECT_EQ(Kez_GetLongFromObj(interp, longObj, &value), TCL_OK);
    EXPECT_EQ(value, -99);
    Tcl_DecrRefCount(longObj);

    TextObj word("junk");
    // Having a type does not make the word a number: the conversion still fails, and with the same
    // wording as for untyped text.
    ASSERT_EQ(Tcl_ListObjLength(interp, word.obj, &length), TCL_OK);
    EXPECT_EQ(Kez_GetLongFromObj(interp, word.obj, &value), TCL_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"junk\"");
}

TEST(GetLongFromObj, TypedBignumIsRefused)
{
    // Tcl itself would hand back 2**64 - 1 wrapped to -1.
    for (const char *expr : {"2**64 - 1", "-(2**63) - 1", "2**70"}) {
        SCOPED_TRACE(expr);
        Tcl_Obj *big = nullptr;
        // The three values fail for different reasons: 2**64 - 1 still fits an unsigned long,
        // -(2**63) - 1 is one below LONG_MIN, and 2**70 fits neither. Tcl_ExprObj hands over a
        // reference to its result, which the loop must release.
        ASSERT_EQ(Tcl_ExprObj(interp, Tcl_NewStringObj(expr, -1), &big), TCL_OK);
        long value = 5;
        EXPECT_EQ(Kez_GetLongFromObj(interp, big, &value), TCL_ERROR);
        EXPECT_EQ(Result(), "integer value too large to represent");
        EXPECT_EQ(value, 5);
        Tcl_DecrRefCount(big);
    }
    Tcl_Obj *edge = nullptr;
    // This is exactly LONG_MIN, the lowest value that must still pass: a range check that compared
    // magnitudes with LONG_MAX would refuse it.
    ASSERT_EQ(Tcl_ExprObj(interp, Tcl_NewStringObj("-(2**63)", -1), &edge), TCL_OK);
    long value = 0;
    EXPECT_EQ(Kez_GetLongFromObj(interp, edge, &value), TCL_OK);
    EXPECT_EQ(value, LONG_MIN);
    Tcl_DecrRefCount(edge);
}

// ----- Doubles -------------------------------------------------------------

struct DoubleCase {
    const char *text;
    bool ok;
    double value;
    const char *message;
};

TEST(GetDoubleFromString, Table)
{
    // Spelled-out infinities are accepted as values, but a finite number that overflows to
    // infinity or underflows to zero is refused. On Linux errno 34 is ERANGE, which strtod reports
    // for both.
    const DoubleCase cases[] = {
        {"1.5", true, 1.5, nullptr},
        {"  -2e3 \t", true, -2000.0, nullptr},
        {"0x1p4", true, 16.0, nullptr},
        {"inf", true, INFINITY, nullptr},
        {"-Infinity", true, -INFINITY, nullptr},
        {"0", true, 0.0, nullptr},
        // A subnormal result sets errno but is still a value.
        {"4e-320", true, 4e-320, nullptr},
        {"", false, 0, "expected floating-point number but got \"\""},
        {"abc", false, 0, "expected floating-point number but got \"abc\""},
        {"1.5x", false, 0, "expected floating-point number but got \"1.5x\""},
        {"1 2", false, 0, "expected floating-point number but got \"1 2\""},
        {"1e400", false, 0, "unknown floating-point error, errno = 34"},
        {"-1e400", false, 0, "unknown floating-point error, errno = 34"},
        {"1e-400", false, 0, "unknown floating-point error, errno = 34"},
    };
    for (const DoubleCase &c : cases) {
        SCOPED_TRACE(c.text);
        double value = 42.0;
        Tcl_ResetResult(interp);
        int code = Kez_GetDoubleFromString(interp, c.text, &value);
        if (c.ok) {
            EXPECT_EQ(code, TCL_OK) << Result();
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(code, TCL_ERROR);
            EXPECT_EQ(Result(), c.message);
            EXPECT_EQ(value, 42.0);
        }
        double quiet = 42.0;
        EXPECT_EQ(Kez_GetDoubleFromString(nullptr, c.text, &quiet), code);
    }
    double value;
    Tcl_ResetResult(interp);
    ASSERT_EQ(Kez_GetDoubleFromString(interp, "1e999", &value), TCL_ERROR);
    EXPECT_EQ(ErrorCode(), "ARITH UNKNOWN {unknown floating-point error, errno = 34}");
    // NaN stands outside the table because it compares unequal even to itself, so the EXPECT_EQ on
    // the value would fail.
    ASSERT_EQ(Kez_GetDoubleFromString(interp, "nan", &value), TCL_OK);
    EXPECT_TRUE(std::isnan(value));
}

// Plain decimal text takes a faster reader than strtod: it must give the
// very same double, near the ends of the range and at every precision, and
// the same refusals; plain digits likewise for longs.
TEST(GetDoubleFromString, PlainDecimalsAgreeWithStrtod)
{
    // The fixed start gives the same sequence on each run, so a failure can be repeated. It must
    // not be zero: the shifts and exclusive-ors below would then yield zero for good.
    uint64_t seed = 88172645463325252ULL;
    // The seed is captured by reference so that each call moves the sequence on; captured by
    // value, it could not be changed here.
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    // The formats vary the number of digits and the notation: 17 significant digits identify a
    // double exactly, the short ones round it, and the fixed ones write large values as long digit
    // strings.
    const char *formats[] = {"%.17g", "%.6f", "%.3e", "%.20g", "%.1f", "%g"};
    char text[128];
    for (int i = 0; i < 200000; i++) {
        uint64_t bits = next();
        double d;
        // Random bits reach all exponents about equally, where random numbers from a plain range
        // would rarely be tiny or huge. Copying the bytes avoids reading an integer through a
        // pointer to double.
        memcpy(&d, &bits, sizeof(d));
        if (!std::isfinite(d)) {
            continue;
        }
        // In fixed notation a large value needs over 300 characters and is cut to 127. That does
        // no harm, because what is left is still a number and the expected value is read from the
        // text, not from d.
        snprintf(text, sizeof(text), formats[i % 6], d);
        // Seven and six have no common factor, so the rows replaced here take turns among all the
        // formats. The exponent runs from -330 to 329, past both ends of a double's range, so that
        // refusals come up as well.
        if (i % 7 == 0) {
            // Long digit strings and explicit plus signs.
            snprintf(text, sizeof(text), "+%llu.%llu%llue%d",
                     static_cast<unsigned long long>(next() % 100000),
                     static_cast<unsigned long long>(next()),
                     static_cast<unsigned long long>(next()),
                     static_cast<int>(next() % 660) - 330);
        }
        // strtod sets errno on a range error but does not clear it on success, so a leftover value
        // would make a good number look refused.
        errno = 0;
        char *end;
        double expected = strtod(text, &end);
        // errno alone does not decide, as a subnormal result may set it too. Nor does a zero
        // alone: "0.000000", printed from a tiny value, reads as 0 with errno untouched and must
        // be accepted.
        bool refused = (errno != 0 && (expected > DBL_MAX || expected < -DBL_MAX ||
                                       expected == 0.0));
        double value = 42.0;
        int code = Kez_GetDoubleFromString(nullptr, text, &value);
        SCOPED_TRACE(text);
        if (refused) {
            EXPECT_EQ(code, TCL_ERROR);
        } else {
            ASSERT_EQ(code, TCL_OK);
            // Comparing the bytes also catches a lost sign of zero: "-0.000000" must give -0.0,
            // which == would take as equal to 0.0.
            EXPECT_EQ(memcmp(&value, &expected, sizeof(double)), 0);
        }
    }
    for (int i = 0; i < 100000; i++) {
        // Shifting by 0 to 63 bits spreads the values over all lengths down to a single digit.
        // Unshifted, nearly all would have 18 or 19 digits.
        long v = static_cast<long>(next()) >> (next() % 64);
        // Only non-negative values get the explicit plus, since "+-5" is not a number.
        snprintf(text, sizeof(text), (i % 3 == 0 && v >= 0) ? "+%ld" : "%ld", v);
        long got = 0;
        ASSERT_EQ(Kez_GetLong(nullptr, text, &got), TCL_OK) << text;
        EXPECT_EQ(got, v) << text;
    }
    long got;
    EXPECT_EQ(Kez_GetLong(nullptr, "9223372036854775808", &got), TCL_ERROR);
    EXPECT_EQ(Kez_GetLong(nullptr, "-9223372036854775808", &got), TCL_OK);
    EXPECT_EQ(got, LONG_MIN);
    // The text has more digits than LONG_MAX, which has 19, yet its value is 42. Overflow must be
    // judged by the value and not by the number of digits.
    EXPECT_EQ(Kez_GetLong(nullptr, "00000000000000000000042", &got), TCL_OK);
    EXPECT_EQ(got, 42);
    EXPECT_EQ(Kez_GetLong(nullptr, "-", &got), TCL_ERROR);
    EXPECT_EQ(Kez_GetLong(nullptr, "+-1", &got), TCL_ERROR);
}

TEST(GetDoubleFromObj, DoubleTypeAndText)
{
    Tcl_Obj *d = Tcl_NewDoubleObj(0.1);
    Tcl_IncrRefCount(d);
    double value = 0;
    EXPECT_EQ(Kez_GetDoubleFromObj(interp, d, &value), TCL_OK);
    // The comparison is exact on purpose: 0.1 has no exact binary form, so any rounding on the way
    // would show.
    EXPECT_EQ(value, 0.1);
    Tcl_DecrRefCount(d);

    TextObj text(" 3.25 ");
    EXPECT_EQ(Kez_GetDoubleFromObj(interp, text.obj, &value), TCL_OK);
    EXPECT_EQ(value, 3.25);
    TextObj bad("3.25.1");
    EXPECT_EQ(Kez_GetDoubleFromObj(interp, bad.obj, &value), TCL_ERROR);
    EXPECT_EQ(Result(), "expected floating-point number but got \"3.25.1\"");
}

// ----- Counts, positions, sides --------------------------------------------

TEST(GetCountFromObj, Checks)
{
    // The rows also show the order of the checks: text that is no number, or is too large, gets
    // the integer parser's message before any sign check applies. The check value 17 is none of
    // the named ones used here and lets a negative number through like KEZ_COUNT_ANY.
    struct {
        const char *text;
        int check;
        const char *message; // nullptr: accepted.
    } cases[] = {
        {"0", KEZ_COUNT_NNEG, nullptr},
        {"12", KEZ_COUNT_NNEG, nullptr},
        {"-1", KEZ_COUNT_NNEG, "bad value \"-1\": can't be negative"},
        {"1", KEZ_COUNT_POS, nullptr},
        {"0", KEZ_COUNT_POS, "bad value \"0\": must be positive"},
        {"-3", KEZ_COUNT_POS, "bad value \"-3\": must be positive"},
        {"-5", KEZ_COUNT_ANY, nullptr},
        {"-5", 17, nullptr},
        {"abc", KEZ_COUNT_ANY, "expected integer but got \"abc\""},
        {"18446744073709551615", KEZ_COUNT_NNEG, "integer value too large to represent"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " check " + std::to_string(c.check));
        TextObj obj(c.text);
        long value = 777;
        int code = Kez_GetCountFromObj(interp, obj.obj, c.check, &value);
        if (c.message == nullptr) {
            EXPECT_EQ(code, TCL_OK) << Result();
            // An accepted count is simply the number in the text, so it is read again here instead
            // of having a column of its own.
            EXPECT_EQ(value, strtol(c.text, nullptr, 10));
        } else {
            EXPECT_EQ(code, TCL_ERROR);
            EXPECT_EQ(Result(), c.message);
            EXPECT_EQ(value, 777);
        }
        // This call comes last because on success it writes to value again, which must not happen
        // before the checks above.
        EXPECT_EQ(Kez_GetCountFromObj(nullptr, obj.obj, c.check, &value), code);
    }
}

TEST(GetPositionFromObj, EndAndNumbers)
{
    // The word "end" gives -1, which is why a typed "-1" is refused: it would otherwise silently
    // mean the end. Only the exact word counts; "End" and "end-1" are treated as numbers and fail
    // as such.
    struct {
        const char *text;
        long value;
        const char *message;
    } cases[] = {
        {"end", -1, nullptr},
        {"0", 0, nullptr},
        {" 3 ", 3, nullptr},
        {"End", 0, "expected integer but got \"End\""},
        {"end-1", 0, "expected integer but got \"end-1\""},
        {"-1", 0, "bad position \"-1\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TextObj obj(c.text);
        long value = 99;
        int code = Kez_GetPositionFromObj(interp, obj.obj, &value);
        if (c.message == nullptr) {
            EXPECT_EQ(code, TCL_OK) << Result();
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(code, TCL_ERROR);
            EXPECT_EQ(Result(), c.message);
            EXPECT_EQ(value, 99);
        }
        EXPECT_EQ(Kez_GetPositionFromObj(nullptr, obj.obj, &value), code);
    }
}

TEST(GetSideFromObj, PrefixesAndNames)
{
    // Any non-empty beginning of a side's name is accepted, in lower case only. One letter is
    // enough because the four names start with different letters.
    struct {
        const char *text;
        int side; // 0: refused.
    } cases[] = {
        {"l", KEZ_SIDE_LEFT},   {"lef", KEZ_SIDE_LEFT}, {"left", KEZ_SIDE_LEFT},
        {"r", KEZ_SIDE_RIGHT},  {"right", KEZ_SIDE_RIGHT},
        {"t", KEZ_SIDE_TOP},    {"top", KEZ_SIDE_TOP},
        {"b", KEZ_SIDE_BOTTOM}, {"bottom", KEZ_SIDE_BOTTOM},
        {"", 0}, {"leftx", 0}, {"lx", 0}, {"Left", 0}, {"x", 0}, {"tops", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TextObj obj(c.text);
        int side = -1;
        int code = Kez_GetSideFromObj(interp, obj.obj, &side);
        if (c.side != 0) {
            EXPECT_EQ(code, TCL_OK);
            EXPECT_EQ(side, c.side);
            // This checks the way back: the full name of the side found must begin with the text
            // that was given.
            EXPECT_EQ(strncmp(Kez_NameOfSide(side), c.text, strlen(c.text)), 0);
        } else {
            EXPECT_EQ(code, TCL_ERROR);
            EXPECT_EQ(Result(), "bad side \"" + std::string(c.text) +
                                    "\": should be left, right, top, or bottom");
            EXPECT_EQ(side, -1);
            EXPECT_EQ(Kez_GetSideFromObj(nullptr, obj.obj, &side), TCL_ERROR);
        }
    }
    EXPECT_STREQ(Kez_NameOfSide(KEZ_SIDE_LEFT), "left");
    EXPECT_STREQ(Kez_NameOfSide(KEZ_SIDE_TOP), "top");
    EXPECT_STREQ(Kez_NameOfSide(KEZ_SIDE_RIGHT), "right");
    EXPECT_STREQ(Kez_NameOfSide(KEZ_SIDE_BOTTOM), "bottom");
    EXPECT_STREQ(Kez_NameOfSide(0), "unknown side value");
    // Neither 0 nor 3 is a side, so code that loops over the sides cannot count from 1 to 4.
    EXPECT_STREQ(Kez_NameOfSide(3), "unknown side value");
}

// ----- Kez_AlmostEquals ----------------------------------------------------

TEST(AlmostEquals, UnitsInTheLastPlace)
{
    // The two NaNs carry different payloads. The table expects a NaN to equal only one with the
    // same bits, unlike the == operator, under which no NaN equals anything.
    const double nan1 = std::nan("");
    const double nan2 = std::nan("1");
    // Up to four representable steps count as equal and five do not. Across zero the steps add up:
    // 1 and -1 smallest subnormals are 2 apart and pass, 2 and -3 are 5 apart and fail. Infinity
    // is kept apart from DBL_MAX although their bit patterns are neighbours.
    struct {
        double a, b;
        int expected;
    } cases[] = {
        {1.0, 1.0, 1},
        {1.0, NextUp(1.0, 1), 1},
        {1.0, NextUp(1.0, 4), 1},
        {1.0, NextUp(1.0, 5), 0},
        {-1.0, NextUp(-1.0, 4), 1},
        {0.0, -0.0, 1},
        // Across zero: the smallest subnormals of either sign are 2 apart.
        {DBL_TRUE_MIN, -DBL_TRUE_MIN, 1},
        {2 * DBL_TRUE_MIN, -3 * DBL_TRUE_MIN, 0},
        {1.0, 2.0, 0},
        {1.0, -1.0, 0},
        {nan1, nan1, 1},
        {nan1, nan2, 0},
        {nan1, 1.0, 0},
        {INFINITY, INFINITY, 1},
        {INFINITY, DBL_MAX, 0},
        {-INFINITY, -DBL_MAX, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(Kez_AlmostEquals(c.a, c.b), c.expected);
        // The result must not depend on the order of the arguments.
        EXPECT_EQ(Kez_AlmostEquals(c.b, c.a), c.expected);
    }
}

// ----- Kez_DictionaryCompare -----------------------------------------------

int Sign(int v)
{
    // Only the sign of a comparison is promised, so results are reduced to -1, 0 or 1 before
    // checking: -7 gives 0 - 1 = -1.
    return (v > 0) - (v < 0);
}

TEST(DictionaryCompare, Table)
{
    // Runs of digits compare as numbers and commas within them are skipped, so "a1,000" is 1000
    // and follows "a999". Ties wait for the whole text: "x01b" and "x1a" both hold the number 1,
    // and b after a decides before the extra zero is looked at.
    struct {
        const char *left, *right;
        int sign;
    } cases[] = {
        {"a", "a", 0},
        {"", "", 0},
        {"", "a", -1},
        {"ab", "abc", -1},
        {"a2", "a10", -1},
        {"a9", "a10", -1},
        {"a10", "a10", 0},
        {"a1,000", "a1000", 0},
        {"a1,000", "a999", 1},
        {"1,2", "12", 0},
        {"x1", "x01", -1},
        {"x01", "x001", -1},
        {"x01b", "x1a", 1},     // Leading zeros only break ties.
        {"Abc", "abc", -1},
        {"abc", "ABD", -1},     // Case only breaks ties.
        {"aBc", "abC", -1},     // The first case difference decides.
        {"a b", "a c", -1},
        {"Zebra", "apple", 1},
        {"\xc3\x84pfel", "\xc3\xa4pfel", -1},  // Upper-case non-ASCII first.
        {"\xc3\x84x", "\xc3\xa4w", 1},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 0},  // Beyond 16 bits.
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", -1},
        {"\xf0\x9f\x98\x80" "a", "\xf0\x9f\x98\x80" "B", -1},
        {"a0", "a", 1},
        {"12a", "12", 1},
        {"007", "7", 1},
        {"10", "9a", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.left) + " <> " + c.right);
        EXPECT_EQ(Sign(Kez_DictionaryCompare(c.left, c.right)), c.sign);
        // Swapping the arguments must flip the sign. std::sort depends on this, and its behaviour
        // is undefined with a comparison that contradicts itself.
        EXPECT_EQ(Sign(Kez_DictionaryCompare(c.right, c.left)), -c.sign);
    }
}

TEST(DictionaryCompare, SortsAList)
{
    // No two names compare equal, since std::sort does not keep the order of equal elements and
    // the expected list would then be uncertain.
    std::vector<const char *> names = {"x10", "x9", "X9", "x09", "x1,000",
                                       "x999", "x", "y1", "X", "x9a"};
    std::sort(names.begin(), names.end(), [](const char *a, const char *b) {
        return Kez_DictionaryCompare(a, b) < 0;
    });
    // Turning the pointers into strings makes the comparison below look at the texts and not at
    // the addresses.
    std::vector<std::string> sorted(names.begin(), names.end());
    std::vector<std::string> expected = {"X", "x", "X9", "x9", "x09", "x9a",
                                         "x10", "x999", "x1,000", "y1"};
    EXPECT_EQ(sorted, expected);
}

// ----- Text helpers --------------------------------------------------------

TEST(TextHelpers, CaseFormatListsAndHex)
{
    // The text is an array because both functions change it in place. The last two bytes are a
    // capital A with diaeresis in UTF-8: they stay as they are in both directions, so only ASCII
    // letters are converted.
    char text[] = "MiXeD 1.2-\xc3\x84";
    Kez_LowerCase(text);
    EXPECT_STREQ(text, "mixed 1.2-\xc3\x84");
    Kez_UpperCase(text);
    EXPECT_STREQ(text, "MIXED 1.2-\xc3\x84");

    char buf[8];
    // The filling makes a missing terminator visible, as the buffer would otherwise happen to end
    // in a zero.
    memset(buf, 'z', sizeof(buf));
    // As with snprintf, the return value is the full length, 9 for "abcdef-42", while the buffer
    // of 8 keeps 7 characters and the terminator. A return value not below the buffer size
    // therefore means the text was cut.
    EXPECT_EQ(Kez_FormatString(buf, sizeof(buf), "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(Kez_FormatString(buf, sizeof(buf), "%d", 7), 1);
    EXPECT_STREQ(buf, "7");
    buf[0] = 'q';
    // With a size of 0 not even a terminator may be written, yet the needed length still comes
    // back.
    EXPECT_EQ(Kez_FormatString(buf, 0, "%s", "anything"), 8);
    EXPECT_EQ(buf[0], 'q');

    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // Each argument becomes one list element, quoted where Tcl needs it, and the null pointer ends
    // the arguments. If it comes first, as in the next call, the string stays unchanged.
    Kez_DStringAppendElements(&ds, "a", "b c", "", "{", nullptr);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "a {b c} {} \\{");
    Kez_DStringAppendElements(&ds, nullptr);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "a {b c} {} \\{");
    Tcl_DStringFree(&ds);

    const char *words[] = {"one", "", "three words"};
    const char **copy = Kez_ConvertListToList(3, words);
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(copy[i], words[i]);
        EXPECT_NE(copy[i], words[i]);
    }
    EXPECT_EQ(copy[3], nullptr);
    // The texts live in the same block, right after the pointers.
    EXPECT_EQ(reinterpret_cast<const char *>(copy + 4), copy[0]);
    Kez_Free(copy);
    // An empty list still gives a block to free, holding just the closing null pointer.
    const char **none = Kez_ConvertListToList(0, nullptr);
    EXPECT_EQ(none[0], nullptr);
    Kez_Free(none);

    unsigned char hex[256];
    Kez_InitHexTable(hex);
    for (int c = 0; c < 256; c++) {
        const char *digits = "0123456789abcdef";
        // Byte 0 is left out because strchr would find it as the terminator of the digit string
        // and yield 16 instead of no digit.
        const char *at = (c != 0) ? strchr(digits, tolower(c)) : nullptr;
        unsigned char expected = (at != nullptr) ? (unsigned char)(at - digits) : 0xFF;
        EXPECT_EQ(hex[c], expected) << "byte " << c;
    }
}

TEST(TextHelpers, NumbersShareOneResult)
{
    const char *a = Kez_Itoa(-42);
    EXPECT_STREQ(a, "-42");
    EXPECT_STREQ(Kez_Ltoa(LONG_MIN), "-9223372036854775808");
    EXPECT_STREQ(Kez_Utoa(4294967295u), "4294967295");
    // The pointer from the first call now shows the third number. Callers must use or copy a
    // result before the next conversion, and two results cannot go into one printf call.
    EXPECT_STREQ(a, "4294967295") << "the result area is shared";
    EXPECT_EQ(Kez_Ltoa(1), a);

    EXPECT_STREQ(Kez_Dtoa(interp, 0.1), "0.1");
    EXPECT_STREQ(Kez_Dtoa(interp, 1e300), "1e+300");
    EXPECT_STREQ(Kez_Dtoa(interp, 2.0), "2.0");
    EXPECT_STREQ(Kez_Dtoa(interp, -DBL_MAX), "-1.7976931348623157e+308");
    // Kez_Dtoa follows the interpreter's tcl_precision: 3 limits the output to three significant
    // digits, while 0 asks for the fewest digits that read back as the same double.
    ASSERT_NE(Tcl_SetVar(interp, "tcl_precision", "3", TCL_GLOBAL_ONLY), nullptr);
    EXPECT_STREQ(Kez_Dtoa(interp, 3.14159), "3.14");
    // Going back to 0 also matters for later tests, because they share the interpreter.
    ASSERT_NE(Tcl_SetVar(interp, "tcl_precision", "0", TCL_GLOBAL_ONLY), nullptr);
    EXPECT_STREQ(Kez_Dtoa(interp, 3.14159), "3.14159");
}

// ----- Shared strings ------------------------------------------------------

TEST(Uid, CountsUsesAndSharesAddresses)
{
    char text[] = "kez-uid-test";
    // Kez_FindUid only looks: a text nobody has registered gives null and is not added.
    EXPECT_EQ(Kez_FindUid(text), nullptr);
    Kez_Uid first = Kez_GetUid(text);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, text);
    EXPECT_STREQ(first, text);
    // The same text at a different address must lead to the same uid, as sharing goes by content.
    // This is what lets two uids be compared as pointers.
    std::string other = "kez-uid-test";
    Kez_Uid second = Kez_GetUid(other.c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(Kez_FindUid(text), first);
    // The uid does not depend on the caller's copy.
    strcpy(text, "changed");
    EXPECT_STREQ(first, "kez-uid-test");

    Kez_Uid another = Kez_GetUid("kez-uid-other");
    EXPECT_NE(another, first);

    // Two calls of Kez_GetUid gave this text two uses, so the first release must leave it
    // registered and only the second may remove it. After that, first and second must not be read
    // any more.
    Kez_FreeUid(first);
    EXPECT_EQ(Kez_FindUid("kez-uid-test"), first);
    Kez_FreeUid(second);
    EXPECT_EQ(Kez_FindUid("kez-uid-test"), nullptr);
    EXPECT_EQ(Kez_FindUid("kez-uid-other"), another);
    Kez_FreeUid(another);
    EXPECT_EQ(Kez_FindUid("kez-uid-other"), nullptr);
}

TEST(Uid, ReleasingAnUnknownTextOnlyWarns)
{
    Kez_Uid kept = Kez_GetUid("kez-uid-kept");
    testing::internal::CaptureStderr();
    Kez_FreeUid("kez-uid-never-made");
    std::string warning = testing::internal::GetCapturedStderr();
    // The message is searched for and not compared as a whole, so that text printed around it does
    // not matter.
    EXPECT_NE(warning.find("tried to release unknown identifier "
                           "\"kez-uid-never-made\"\n"),
              std::string::npos)
        << warning;
    EXPECT_EQ(Kez_FindUid("kez-uid-kept"), kept);

    // An unset uid is no uid: releasing it says nothing.
    testing::internal::CaptureStderr();
    Kez_FreeUid(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Kez_FreeUid(kept);
}

// ----- Files and libraries -------------------------------------------------

TEST(OpenFile, OpensAndReportsFailures)
{
    // mkstemp writes the chosen name over the X's, so the path has to be a writable array and not
    // a literal.
    char path[] = "/tmp/kezUtilTestXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so the fclose below closes both and fd must not be
    // closed again.
    FILE *out = fdopen(fd, "w");
    ASSERT_NE(out, nullptr);
    fputs("hello", out);
    fclose(out);

    FILE *f = Kez_OpenFile(interp, path, "r");
    ASSERT_NE(f, nullptr) << Result();
    // The buffer is larger than the file and zeroed, so the five bytes read are followed by a
    // terminator.
    char buf[8] = {0};
    EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 5u);
    EXPECT_STREQ(buf, "hello");
    fclose(f);
    unlink(path);

    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_OpenFile(interp, path, "r"), nullptr);
    EXPECT_EQ(Result(), std::string("can't open \"") + path +
                            "\": no such file or directory");

    Tcl_ResetResult(interp);
    // No such user exists, so the name fails when the tilde is resolved, before any file is
    // opened. The wording is Tcl's, so only the user's name is looked for.
    EXPECT_EQ(Kez_OpenFile(interp, "~kez_no_such_user/x", "r"), nullptr);
    EXPECT_NE(Result().find("kez_no_such_user"), std::string::npos) << Result();

    // A NUL character (C0 80 inside Tcl) would cut the name short.  The
    // name lies in a directory of the test's own, so that a file another
    // program left in /tmp cannot pass for one made here.
    char dir[] = "/tmp/kezUtilDirXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string cut = std::string(dir) + "/a";
    // The literal is split because a hexadecimal escape takes in every hex digit that follows:
    // written together, the b would become part of the escape.
    const std::string nul = cut + "\xc0\x80" "b";
    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_OpenFile(interp, nul.c_str(), "w"), nullptr);
    EXPECT_EQ(Result(), "can't convert filename \"" + nul + "\" to system encoding");
    // Opening for writing would create the file "a" if the name were cut at the NUL, so its
    // absence shows that nothing was opened.
    EXPECT_NE(access(cut.c_str(), F_OK), 0);

    // Without an interpreter failures are quiet.
    EXPECT_EQ(Kez_OpenFile(nullptr, path, "r"), nullptr);
    EXPECT_EQ(Kez_OpenFile(nullptr, nul.c_str(), "w"), nullptr);
    EXPECT_NE(access(cut.c_str(), F_OK), 0);
    // Normally there is nothing to remove, but if a check above failed the file may exist, and
    // rmdir works on empty directories only.
    unlink(cut.c_str());
    rmdir(dir);
}

TEST(SafeInterp, FilesByNameAreRefused)
{
    char path[] = "/tmp/kez_safe_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The last argument makes the new interpreter a safe one. The file exists and can be read, so
    // a refusal can come only from the interpreter being safe.
    Tcl_Interp *safe = Tcl_CreateSlave(interp, "kezSafeFiles", 1);
    ASSERT_NE(safe, nullptr);
    const std::string refused =
        std::string("can't open file \"") + path + "\" in a safe interpreter";
    EXPECT_EQ(Kez_OpenFileChannel(safe, path, "r", 0), nullptr);
    EXPECT_EQ(Tcl_GetStringResult(safe), refused);
    // These are the steps of ErrorCode, done here because that function reads the shared
    // interpreter and not this one.
    Tcl_Obj *options = Tcl_GetReturnOptions(safe, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    EXPECT_STREQ((code != nullptr) ? Tcl_GetString(code) : "", "KEZ SAFE");
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    Tcl_ResetResult(safe);
    EXPECT_EQ(Kez_OpenFile(safe, path, "r"), nullptr);
    EXPECT_EQ(Tcl_GetStringResult(safe), refused);
    // The phrase is placed between "can't" and "in a safe interpreter", so callers pass a bare
    // verb phrase.
    EXPECT_EQ(Kez_RefuseInSafeInterp(safe, "do it"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(safe), "can't do it in a safe interpreter");
    Tcl_DeleteInterp(safe);

    // Elsewhere they are Tcl's and the C library's own.
    EXPECT_EQ(Kez_RefuseInSafeInterp(interp, "do it"), TCL_OK);
    // With no interpreter there is nothing to restrict, so the answer is the same as for an
    // ordinary one.
    EXPECT_EQ(Kez_RefuseInSafeInterp(nullptr, "do it"), TCL_OK);
    Tcl_Channel chan = Kez_OpenFileChannel(interp, path, "r", 0);
    ASSERT_NE(chan, nullptr) << Result();
    Tcl_Close(nullptr, chan);
    FILE *f = Kez_OpenFile(interp, path, "r");
    ASSERT_NE(f, nullptr) << Result();
    fclose(f);
    unlink(path);
}

// The Tcl library itself serves as a library to load: Tcl_InterpDeleted
// and Tcl_IsSafe have the shape of init procedures and return 0 (TCL_OK),
// or 1 (TCL_ERROR) for Tcl_IsSafe in a safe interpreter.
std::string TclLibraryPath()
{
    Dl_info info;
    // dladdr tells which loaded file contains an address and returns 0 if there is none. The empty
    // string returned then stops the calling test at its ASSERT_FALSE.
    if (dladdr(reinterpret_cast<void *>(&Tcl_CreateInterp), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "";
    }
    return info.dli_fname;
}

TEST(LoadLibrary, InitProceduresAndSafeInterpreters)
{
    const std::string lib = TclLibraryPath();
    ASSERT_FALSE(lib.empty());
    const char *path = lib.c_str();

    // An ordinary interpreter uses the first procedure name, so the missing Kez_NoSafe does no
    // harm here; in the safe interpreter below the same arguments fail.
    EXPECT_EQ(Kez_LoadLibrary(interp, path, "Tcl_InterpDeleted", "Kez_NoSafe"), TCL_OK)
        << Result();

    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_LoadLibrary(interp, path, "Kez_NoSuchInit", "Kez_NoSafe"), TCL_ERROR);
    EXPECT_EQ(Result(), "couldn't find procedure Kez_NoSuchInit");

    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_LoadLibrary(interp, "/nonexistent/libKezNone30.so", "A_Init",
                              "A_SafeInit"),
              TCL_ERROR);
    // The rest of the message comes from the system's loader and may vary, so only the file name
    // is checked.
    EXPECT_NE(Result().find("libKezNone30.so"), std::string::npos) << Result();

    Tcl_Interp *safe = Tcl_CreateSlave(interp, "kezSafe", 1);
    ASSERT_NE(safe, nullptr);
    EXPECT_EQ(Kez_LoadLibrary(safe, path, "Tcl_InterpDeleted", "Kez_NoSafe"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(safe),
                 "can't use package in a safe interpreter: no Kez_NoSafe procedure");
    Tcl_ResetResult(safe);
    EXPECT_EQ(Kez_LoadLibrary(safe, path, "Tcl_InterpDeleted", "Tcl_InterpDeleted"),
              TCL_OK);
    // The safe-init procedure's own failure is the result.
    EXPECT_EQ(Kez_LoadLibrary(safe, path, "Tcl_InterpDeleted", "Tcl_IsSafe"), TCL_ERROR);
    Tcl_DeleteInterp(safe);

    // Every failed load was undone again: the process still runs Tcl.
    EXPECT_EQ(Tcl_Eval(interp, "expr {1 + 1}"), TCL_OK);
    EXPECT_EQ(Result(), "2");
}

// ----- Kez_SimplifyLine ----------------------------------------------------

std::vector<int> Simplify(const std::vector<Kez_Point2d> &points, int low, int high,
                          double tolerance)
{
    // The output needs room for every point of the range, and at least one slot keeps data()
    // usable when high is below low. The filler -7 is no valid index, so a slot counted but not
    // written would show.
    std::vector<int> indices(static_cast<size_t>(std::max(high - low + 1, 1)), -7);
    // The function takes a pointer to non-const points, hence the cast. It returns how many
    // indices it stored, and the vector is then cut to that number.
    int n = Kez_SimplifyLine(const_cast<Kez_Point2d *>(points.data()), low, high,
                             tolerance, indices.data());
    indices.resize(static_cast<size_t>(n));
    return indices;
}

TEST(SimplifyLine, SmallLines)
{
    using V = std::vector<int>;
    const std::vector<Kez_Point2d> collinear = {{0, 0}, {1, 1}, {2, 2}};
    // The middle point lies on the line at distance 0, which does not exceed a tolerance of 0, so
    // it is dropped. A point has to be farther away than the tolerance to stay.
    EXPECT_EQ(Simplify(collinear, 0, 2, 0.0), (V{0, 2}));

    const std::vector<Kez_Point2d> zigzag = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
    EXPECT_EQ(Simplify(zigzag, 0, 4, 0.0), (V{0, 1, 2, 3, 4}));
    EXPECT_EQ(Simplify(zigzag, 0, 4, 5.0), (V{0, 4}));

    // The kept peak is the farthest point; of two equally far the first
    // (had it been 2, point 1 would lie within 2.0 of the chord 0-2).
    const std::vector<Kez_Point2d> peaks = {{0, 0}, {1, 3}, {2, 3}, {3, 0}};
    // Points 1 and 2 both lie 3 from the base line, so point 1 is kept. Point 2 is then measured
    // against the line from 1 to 3, where its distance is 3 / sqrt(13), about 0.83: below 2.0
    // here, above 0.5 in the next check.
    EXPECT_EQ(Simplify(peaks, 0, 3, 2.0), (V{0, 1, 3}));
    EXPECT_EQ(Simplify(peaks, 0, 3, 0.5), (V{0, 1, 2, 3}));
    const std::vector<Kez_Point2d> bump = {{0, 0}, {1, 0.1}, {2, 3}, {3, 0.1}, {4, 0}};
    // Once the peak is kept, point 1 lies 2.8 / sqrt(13), about 0.78, from the line between 0 and
    // 2 and is dropped; point 3 mirrors it.
    EXPECT_EQ(Simplify(bump, 0, 4, 1.0), (V{0, 2, 4}));

    // A range that starts past 0 starts with its own first point.
    EXPECT_EQ(Simplify(zigzag, 1, 3, 0.0), (V{1, 2, 3}));
    EXPECT_EQ(Simplify(zigzag, 2, 4, 5.0), (V{2, 4}));

    // A range of one point yields that point once and not as both ends; a range whose end lies
    // before its start yields nothing.
    EXPECT_EQ(Simplify(zigzag, 3, 3, 1.0), (V{3}));
    EXPECT_EQ(Simplify(zigzag, 3, 2, 1.0), (V{}));

    // A closed loop keeps the points far from its end point instead of
    // collapsing to the end points.
    const std::vector<Kez_Point2d> loop = {{0, 0}, {1, 1}, {0, 0}};
    // Both ends coincide and give no line to measure from, so the distance to that point counts:
    // sqrt(2), about 1.41, which exceeds 0.5 but not 2.0.
    EXPECT_EQ(Simplify(loop, 0, 2, 0.5), (V{0, 1, 2}));
    EXPECT_EQ(Simplify(loop, 0, 2, 2.0), (V{0, 2}));
    const std::vector<Kez_Point2d> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    // The opposite corner, about 5.66 away, is kept first. It splits the loop into two halves
    // whose remaining corners lie about 2.83 from the diagonal.
    EXPECT_EQ(Simplify(square, 0, 4, 0.1), (V{0, 1, 2, 3, 4}));
    const std::vector<Kez_Point2d> still = {{0, 0}, {0, 0}, {0, 0}};
    // Both ends are kept even when all the points are the same.
    EXPECT_EQ(Simplify(still, 0, 2, 0.5), (V{0, 2}));
    EXPECT_EQ(Simplify(still, 0, 2, 0.0), (V{0, 2}));
}

// The distance is that to the endless line through a and b: the cross product divided by the
// length of a to b. For p (1,1), a (0,0) and b (4,0) it is 4 / 4 = 1. The points a and b must
// differ, or the length is zero.
double DistanceToLine(const Kez_Point2d &p, const Kez_Point2d &a, const Kez_Point2d &b)
{
    double dx = b.x - a.x, dy = b.y - a.y;
    return fabs(dy * p.x - dx * p.y + b.x * a.y - b.y * a.x) / hypot(dx, dy);
}

TEST(SimplifyLine, RandomWalkStaysWithinTolerance)
{
    // The fixed seed gives the same walk on each run.
    srand48(7);
    std::vector<Kez_Point2d> points(500);
    double y = 0;
    for (size_t i = 0; i < points.size(); i++) {
        y += drand48() - 0.5;
        // x grows by one with each point, so no two points coincide and DistanceToLine always has
        // a line to work with.
        points[i] = {static_cast<double>(i), y};
    }
    const int last = static_cast<int>(points.size()) - 1;
    for (double tol : {0.0, 0.1, 1.0, 10.0}) {
        SCOPED_TRACE(tol);
        std::vector<int> kept = Simplify(points, 0, last, tol);
        // This has to be fatal, because front and back on an empty vector are undefined.
        ASSERT_GE(kept.size(), 2u);
        EXPECT_EQ(kept.front(), 0);
        EXPECT_EQ(kept.back(), last);
        for (size_t j = 1; j < kept.size(); j++) {
            ASSERT_LT(kept[j - 1], kept[j]);
            // The points strictly between two neighbouring kept indices are the dropped ones, and
            // each is measured against the segment that replaced it.
            for (int k = kept[j - 1] + 1; k < kept[j]; k++) {
                // The small factor allows for rounding, since this distance is computed separately
                // from the one under test.
                EXPECT_LE(DistanceToLine(points[k], points[kept[j - 1]],
                                         points[kept[j]]),
                          tol * (1 + 1e-12))
                    << "dropped point " << k;
            }
        }
        // In a random walk no point lies exactly on a line between others, so with a tolerance of
        // 0 nothing may be dropped.
        if (tol == 0.0) {
            EXPECT_EQ(kept.size(), points.size());
        }
    }
}

} // namespace
