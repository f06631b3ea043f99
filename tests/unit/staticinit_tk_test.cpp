// staticinit_tk_test.cpp --
//
// Kez_StaticInit in a program that links the toolkit statically: both
// halves and the static format packages are present after one call.

#include "kezStubs.h"
#include "kezTkTest.h"

namespace {

class StaticInitTest : public KezTkTest {};

TEST_F(StaticInitTest, ProvidesBothHalvesAndTheStaticPackages)
{
    ASSERT_TRUE(SetKezLibrary());
    ASSERT_EQ(Kez_StaticInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Run("package present kez_tcl"), "3.0");
    EXPECT_EQ(Run("package present kez_tk"), "3.0");
    for (const char *pkg : {"kez_picture_png", "kez_picture_jpg", "kez_picture_gif"}) {
        EXPECT_EQ(Run(std::string("package present ") + pkg), "3.0") << pkg;
    }
    EXPECT_EQ(Run("image create picture p -width 2 -height 2"), "p");
}

} // namespace
