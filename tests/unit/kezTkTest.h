// kezTkTest.h --
//
// What the unit tests that run an interpreter share: the script helper and
// the fixtures that make a fresh interpreter (with Tk on the display the
// test runner gives) for every test and delete it afterwards.  A fixture
// that needs more calls ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp()) first.

#ifndef KEZ_TK_TEST_H
#define KEZ_TK_TEST_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include <tk.h>

// Runs SCRIPT: its result, or "ERROR: " and the message.
inline std::string Eval(Tcl_Interp *interp, const std::string &script)
{
    int code = Tcl_Eval(interp, script.c_str());
    std::string result = Tcl_GetStringResult(interp);
    return (code == TCL_OK) ? result : "ERROR: " + result;
}

// An interpreter with Tcl's own library only.
class KezInterpTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    std::string Run(const std::string &script) { return Eval(interp, script); }
    // Points kez_library at the build's script library; false when the
    // test runner gave none.
    bool SetKezLibrary()
    {
        const char *lib = getenv("KEZ_LIBRARY");
        if (lib == nullptr) {
            return false;
        }
        Tcl_SetVar(interp, "kez_library", lib, TCL_GLOBAL_ONLY);
        return true;
    }
    Tcl_Interp *interp = nullptr;
};

// An interpreter with Tk loaded; TKWIN is its main window.
class KezTkTest : public KezInterpTest {
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(KezInterpTest::SetUp());
        ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        tkwin = Tk_MainWindow(interp);
    }
    Tk_Window tkwin = nullptr;
};

#endif // KEZ_TK_TEST_H
