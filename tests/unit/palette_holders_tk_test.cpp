// The users of a palette (paint brushes, backgrounds and graph axes
// through their -palette options) take one reference per lookup and give
// it back exactly once: when the option is replaced or cleared and when
// the holder goes.  A failed lookup keeps none.

#include <gtest/gtest.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezPalette.h"
#include "kezTkTest.h"

namespace {

class PaletteHolders : public KezTkTest {
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Run("namespace import ::kez::palette ::kez::paintbrush"
                      " ::kez::background ::kez::graph\n"
                      "palette create p1 -colordata {0 0 0 1 1 1}\n"
                      "palette create p2 -colordata {1 0 0 0 0 1}\n"
                      "palette create bad -colordata {1 2}\n"
                      "graph .g; graph .h"),
                  ".h");
        ASSERT_EQ(Kez_Palette_GetFromString(interp, "p1", &p1), TCL_OK);
        ASSERT_EQ(Kez_Palette_GetFromString(interp, "p2", &p2), TCL_OK);
        // The registry's reference and ours.
        ASSERT_EQ(p1->refCount, 2);
    }

    void TearDown() override
    {
        Run("destroy .g .h; update");
        for (Kez_Palette p : {p1, p2}) {
            if (p != nullptr) {
                Kez_Palette_Free(p);
            }
        }
        KezTkTest::TearDown();
    }

    Kez_Palette p1 = nullptr, p2 = nullptr;
};

TEST_F(PaletteHolders, EveryHolderGivesBackWhatItTook)
{
    struct Step {
        const char *script;
        int p1Holders, p2Holders;
    };
    const Step steps[] = {
        {"paintbrush create linear b1 -palette p1", 1, 0},
        {"paintbrush configure b1 -palette p1", 1, 0},
        {"paintbrush configure b1 -palette p2", 0, 1},
        {"paintbrush configure b1 -palette {}", 0, 0},
        {"paintbrush create radial b2 -palette p1;"
         " paintbrush create conical b3 -palette p2", 1, 1},
        {"paintbrush configure b1 -palette p1; paintbrush delete b1 b2 b3",
         0, 0},
        {"background create linear bg1 -palette p2", 0, 1},
        {"background configure bg1 -palette p1", 1, 0},
        {"background delete bg1", 0, 0},
        {".g axis configure x -palette p1; .h axis configure y -palette p1",
         2, 0},
        {".g axis configure x -palette p1", 2, 0},
        {".g axis configure x -palette p2; .h axis configure y -palette {}",
         0, 1},
        {".g axis create a -palette p1; .g axis delete a; update", 0, 1},
        {".h axis create a -palette p1 -palette p2", 0, 2},
        {"destroy .h; update", 0, 1},
        {"destroy .g; update", 0, 0},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(Run(s.script).rfind("ERROR", 0), std::string::npos)
            << s.script;
        EXPECT_EQ(p1->refCount, 2 + s.p1Holders) << s.script;
        EXPECT_EQ(p2->refCount, 2 + s.p2Holders) << s.script;
    }
}

// Loading errors surface once, at the first lookup, which fails.
TEST_F(PaletteHolders, AFailedLookupKeepsNoReference)
{
    const char *scripts[] = {
        "paintbrush create linear b1 -palette bad",
        "paintbrush create linear b2; paintbrush configure b2 -palette bad",
        "background create radial bg1 -palette bad",
        ".g axis configure x -palette bad",
    };
    for (const char *script : scripts) {
        Run("palette delete bad; palette create bad -colordata {1 2}");
        Kez_Palette fresh;
        ASSERT_EQ(Kez_Palette_GetFromString(interp, "bad", &fresh), TCL_OK);
        EXPECT_EQ(Run(script).rfind("ERROR", 0), 0u) << script;
        EXPECT_EQ(fresh->refCount, 2) << script;
        Kez_Palette_Free(fresh);
    }
    // A name that isn't a palette leaves the holder's palette in place.
    EXPECT_EQ(Run(".g axis configure x -palette p1;"
                  " catch {.g axis configure x -palette nosuch};"
                  " .g axis cget x -palette"),
              "p1");
    EXPECT_EQ(p1->refCount, 3);
    // A creation that fails after the palette was taken gives it back.
    for (const char *script :
         {"paintbrush create linear b9 -palette p1 -nosuch 1",
          "background create linear bg9 -palette p1 -nosuch 1",
          ".g axis create a9 -palette p1 -nosuch 1"}) {
        EXPECT_EQ(Run(script).rfind("ERROR", 0), 0u) << script;
        EXPECT_EQ(p1->refCount, 3) << script;
    }
}

// Unregistered palettes (made by library code) live by their references
// alone: the last release frees them, whatever holder it comes from.
TEST_F(PaletteHolders, ReleasingNeverUnregistersAPaletteInUse)
{
    ASSERT_EQ(Run("paintbrush create linear b1 -palette p1;"
                  " paintbrush create linear b2 -palette p1;"
                  " paintbrush configure b1 -palette {}; palette names p1"),
              "p1");
    EXPECT_EQ(Run("palette exists p1"), "1");
    Kez_Pixel low, high;
    low.u32 = 0xff000000;
    high.u32 = 0xffffffff;
    Kez_Palette two = Kez_Palette_TwoColorPalette(low, high);
    EXPECT_EQ(two->refCount, 1);
    EXPECT_EQ(Kez_Palette_GetRGBColor(two, 1.0).u32, 0xffffffffU);
    Kez_Palette_Free(two);
}

} // namespace
