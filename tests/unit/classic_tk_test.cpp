// The classic widgets of ::kez::tk on a monochrome window: their option
// tables hold rows for colour and for monochrome screens, and a window of
// depth 1 sees only the latter.  Xvfb gives no depth-1 screen, so the
// widgets are made inside a parent whose visual says depth 1 (children take
// their parent's depth) and are never mapped.

#include <gtest/gtest.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezTkTest.h"

namespace {

class MonoWidgets : public KezTkTest {
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        mono = Tk_CreateWindowFromPath(interp, tkwin, ".mono", nullptr);
        ASSERT_NE(mono, nullptr);
        Tk_SetWindowVisual(mono, Tk_Visual(tkwin), 1, Tk_Colormap(tkwin));
        ASSERT_EQ(Tk_Depth(mono), 1);
    }
    void TearDown() override
    {
        // Tk makes X windows when it destroys them: give back a depth X
        // takes, to the parent and to every child.
        Tk_Window windows[] = {mono, Child("b"), Child("p"), Child("c"),
                               Child("f"), Child("s")};
        for (Tk_Window w : windows) {
            if (w != nullptr) {
                Tk_SetWindowVisual(w, Tk_Visual(tkwin), Tk_Depth(tkwin),
                                   Tk_Colormap(tkwin));
            }
        }
        KezTkTest::TearDown();
    }
    Tk_Window Child(const char *name)
    {
        std::string path = std::string(".mono.") + name;
        return Tk_NameToWindow(interp, path.c_str(), tkwin);
    }
    Tk_Window mono = nullptr;
};

TEST_F(MonoWidgets, ButtonRowsForDepthOne)
{
    ASSERT_EQ(Run("::kez::tk::button .mono.b"), ".mono.b");
    ASSERT_EQ(Tk_Depth(Child("b")), 1);
    EXPECT_EQ(Run("lindex [.mono.b configure -activebackground] 3"),
              "#000000");
    EXPECT_EQ(Run("lindex [.mono.b configure -activeforeground] 3"),
              "#ffffff");
    EXPECT_EQ(Run("lindex [.mono.b configure -background] 3"), "#ffffff");
    EXPECT_EQ(Run(".mono.b configure -disabledforeground"),
              "-disabledforeground disabledForeground DisabledForeground {} "
              "{}");
    // One row per switch is seen.
    EXPECT_EQ(Run("llength [lsearch -all -index 0 [.mono.b configure] "
                  "-background]"),
              "1");
    // The pushbutton has no monochrome disabled foreground.
    ASSERT_EQ(Run("::kez::tk::pushbutton .mono.p"), ".mono.p");
    EXPECT_EQ(Run(".mono.p configure -disabledforeground"),
              "ERROR: unknown option \"-disabledforeground\"");
    ASSERT_EQ(Run("::kez::tk::checkbutton .mono.c"), ".mono.c");
    EXPECT_EQ(Run(".mono.c cget -background"), "#ffffff");
    EXPECT_EQ(Run(".mono.c cget -disabledforeground"), "");
}

TEST_F(MonoWidgets, FrameAndScrollbarRowsForDepthOne)
{
    ASSERT_EQ(Run("::kez::tk::frame .mono.f"), ".mono.f");
    EXPECT_EQ(Run("lindex [.mono.f configure -background] 3"), "#ffffff");
    EXPECT_EQ(Run("llength [.mono.f configure]"), "16");
    ASSERT_EQ(Run("::kez::tk::scrollbar .mono.s"), ".mono.s");
    EXPECT_EQ(Run("lindex [.mono.s configure -activebackground] 3"),
              "#000000");
    EXPECT_EQ(Run(".mono.s cget -background"), "#ffffff");
    EXPECT_EQ(Run("llength [.mono.s configure]"), "25");
}

} // namespace
