// Start-up of the Tcl half inside an embedding program: allocator hooks
// set by the embedder, repeated and second-interpreter initialisation, and
// the clean-up after a failing command family.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "kez.h"

// Runs the Tcl half's initialisation in fresh interpreters and inspects what it leaves behind
// through short scripts. The suite set-up installs a counting allocator before any interpreter
// exists, so each fixture test runs with that hook in place. Every test makes and deletes its own
// interpreter, while the allocator and its counter belong to the whole process. The min and max
// procedures are declared here and called directly, without an interpreter.
extern "C" int MinMathProc(ClientData, Tcl_Interp *, Tcl_Value *args,
                           Tcl_Value *resultPtr);
extern "C" int MaxMathProc(ClientData, Tcl_Interp *, Tcl_Value *args,
                           Tcl_Value *resultPtr);

namespace {

// The counter runs on for the whole process and is not reset between tests, so a test has to
// compare it with an earlier reading.
size_t embedderMallocs = 0;

// The memory comes from plain malloc, so whatever releases it must be compatible with free.
void *EmbedderMalloc(size_t size)
{
    embedderMallocs++;
    return malloc(size);
}

Tcl_Interp *NewInterp()
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    // A fatal assertion cannot be used in a function that returns a value, so a failed Tcl_Init is
    // recorded and the interpreter is still returned. The caller owns it and must delete it.
    EXPECT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    return interp;
}

std::string Eval(Tcl_Interp *interp, const char *script)
{
    int code = Tcl_Eval(interp, script);
    std::string result = Tcl_GetStringResult(interp);
    // The prefix lets one string comparison check both outcome and message. A caller that ignores
    // the return value will not notice a failing script.
    return (code == TCL_OK) ? result : "ERROR: " + result;
}

class Startup : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // Tcl expects this call before other Tcl functions, including the creation of the first
        // interpreter.
        Tcl_FindExecutable(nullptr);
        // An embedding program that sets its own allocator first keeps it.
        Kez_AllocInit(EmbedderMalloc, nullptr, nullptr);
    }
};

TEST_F(Startup, EmbedderHooksSurviveAndSecondInterp)
{
    Tcl_Interp *a = NewInterp();
    ASSERT_EQ(Kez_TclInit(a), TCL_OK) << Tcl_GetStringResult(a);
    Tcl_Interp *b = NewInterp();
    ASSERT_EQ(Kez_TclInit(b), TCL_OK) << Tcl_GetStringResult(b);

    size_t before = embedderMallocs;
    // Two initialisations have run by now. A count that rises by exactly one shows that neither
    // replaced the hook and that one request makes one call.
    Kez_Free(Kez_Malloc(8));
    EXPECT_EQ(embedderMallocs, before + 1);
    EXPECT_EQ(Eval(b, "list $kez_version $kez_patchLevel [package present kez_tcl]"),
              "3.0 3.0a 3.0");
    Tcl_DeleteInterp(a);
    Tcl_DeleteInterp(b);
}

TEST_F(Startup, TwiceInOneInterpreter)
{
    Tcl_Interp *interp = NewInterp();
    ASSERT_EQ(Kez_TclInit(interp), TCL_OK);
    // The second run has to overwrite this value, which is why 3.0 is expected again below.
    Eval(interp, "set ::kez_version changed");
    ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Eval(interp, "list $kez_version [namespace exists ::kez] "
                           "[info commands ::kez::testinit]"),
              "3.0 1 ::kez::testinit");
    // kez_library appears once more on auto_path for every run.
    EXPECT_EQ(Eval(interp, "llength [lsearch -all -exact $auto_path $kez_library]"),
              "2");
    Tcl_DeleteInterp(interp);
}

TEST_F(Startup, FailingFamilyDeletesNamespace)
{
    Tcl_Interp *interp = NewInterp();
    // The namespace already holds a command of the script's own before start-up. The clean-up
    // removes the namespace as a whole, so that command goes too.
    Eval(interp, "namespace eval ::kez { proc mine {} {} }; set kez_test_fail_init 1");
    EXPECT_EQ(Kez_TclInit(interp), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "test init failed");
    // The families before the failing one had registered their commands.
    EXPECT_EQ(Eval(interp, "list [namespace exists ::kez] "
                           "[info commands ::kez::timestamp] "
                           "[catch {package present kez_tcl}]"),
              "0 {} 1");
    Tcl_DeleteInterp(interp);
}

TEST_F(Startup, SourceLibraryScriptNeedsALibrary)
{
    Tcl_Interp *interp = NewInterp();
    ASSERT_EQ(Kez_TclInit(interp), TCL_OK);
    Eval(interp, "set ::kez_library {}");
    EXPECT_EQ(Kez_SourceLibraryScript(interp, "kezTimeStamp.tcl"), TCL_ERROR);
    EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("KEZ_LIBRARY"),
              std::string::npos);
    Tcl_DeleteInterp(interp);
}

TEST_F(Startup, NaN)
{
    Tcl_Interp *interp = NewInterp();
    ASSERT_EQ(Kez_TclInit(interp), TCL_OK);
    double nan = Kez_NaN();
    uint64_t bits;
    // A NaN compares unequal even to itself, so the bit patterns are compared instead of the
    // doubles.
    memcpy(&bits, &nan, sizeof(bits));
    EXPECT_EQ(bits, 0x7ff8000000000000ULL);
    Tcl_DeleteInterp(interp);
}

// The two-argument procedures themselves: an integer result for two
// integers, else a double, and the second argument when a NaN makes the
// comparison fail (expr never hands them a NaN).
TEST(MinMaxProcs, TwoArgumentRules)
{
    const double nan = std::nan("");
    auto wide = [](Tcl_WideInt w) {
        Tcl_Value v = {};
        v.type = TCL_WIDE_INT;
        v.wideValue = w;
        return v;
    };
    // Tcl_Value has a separate long form for integers. The procedures must accept it as input, yet
    // they answer with the wide form, as the case with 5 and 9 shows.
    auto lng = [](long l) {
        Tcl_Value v = {};
        v.type = TCL_INT;
        v.intValue = l;
        return v;
    };
    auto dbl = [](double d) {
        Tcl_Value v = {};
        v.type = TCL_DOUBLE;
        v.doubleValue = d;
        return v;
    };
    struct Case {
        bool isMax;
        Tcl_Value a, b;
        bool wantInt;
        double want;  // NaN: the result must be a NaN
    };
    // The order of a NaN matters: min(NaN, 4) gives 4.0, while max(4, NaN) gives NaN. One double
    // among the arguments makes the result a double, so min(2, 2.5) is 2.0 and not the integer 2.
    const Case cases[] = {
        {false, wide(3), wide(-7), true, -7},
        {true, wide(3), wide(-7), true, 3},
        {false, wide(2), dbl(2.5), false, 2.0},
        {true, dbl(-1.5), wide(-2), false, -1.5},
        {false, dbl(nan), wide(4), false, 4.0},
        {true, wide(4), dbl(nan), false, nan},
        {true, dbl(nan), dbl(1.0), false, 1.0},
        {false, lng(5), wide(9), true, 5},
        {true, lng(-5), dbl(-4.5), false, -4.5},
    };
    for (const Case &c : cases) {
        Tcl_Value args[2] = {c.a, c.b};
        Tcl_Value result = {};
        EXPECT_EQ((c.isMax ? MaxMathProc : MinMathProc)(nullptr, nullptr, args,
                                                        &result),
                  TCL_OK);
        if (c.wantInt) {
            // The type says which field of the result is meaningful, so a wrong type ends the test
            // before a field is read.
            ASSERT_EQ(result.type, TCL_WIDE_INT);
            EXPECT_EQ(result.wideValue, static_cast<Tcl_WideInt>(c.want));
        } else {
            ASSERT_EQ(result.type, TCL_DOUBLE);
            if (std::isnan(c.want)) {
                EXPECT_TRUE(std::isnan(result.doubleValue));
            } else {
                EXPECT_EQ(result.doubleValue, c.want);
            }
        }
    }
}

} // namespace
