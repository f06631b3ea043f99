// Start-up of the Tk half: refusal without Tk, the namespaces it makes,
// the refusal of a second run and the clean-up after a failing family.

#include <gtest/gtest.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezTkTest.h"

namespace {

// Brings up the Tcl half in the fixture, then loads Tk in the tests that need it before starting
// the Tk half. That order is a requirement, since Kez_TkInit refuses an interpreter without Tk.
class StartupTk : public KezInterpTest {
  protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up only leaves that function, so it has to be passed on
        // here before interp is used.
        ASSERT_NO_FATAL_FAILURE(KezInterpTest::SetUp());
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    }
};

TEST_F(StartupTk, NeedsTk)
{
    EXPECT_EQ(Kez_TkInit(interp), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "Tk package must be loaded");
}

TEST_F(StartupTk, OnceOnly)
{
    ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Eval(interp, "list [package present kez_tk] [namespace exists ::kez::tk]"),
              "3.0 1");
    EXPECT_EQ(Kez_TkInit(interp), TCL_ERROR);
    EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("already exists"),
              std::string::npos);
    EXPECT_EQ(Kez_TkPkgsInit(interp), TCL_OK);
}

TEST_F(StartupTk, FailingFamilyDeletesBothHalves)
{
    ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    Eval(interp, "set kez_test_fail_tkinit 1");
    EXPECT_EQ(Kez_TkInit(interp), TCL_ERROR);
    // The expected 0 is for ::kez itself, so a Tk failure also takes away the commands the Tcl
    // half had registered.
    EXPECT_EQ(Eval(interp, "list [namespace exists ::kez] [info commands ::kez::*] "
                           "[catch {package present kez_tk}]"),
              "0 {} 1");
}

} // namespace
