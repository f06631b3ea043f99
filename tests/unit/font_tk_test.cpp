// The font handle's Tk class, printer metrics while PostScript is
// generated, and the font option type.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezAfm.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezTestAlloc.h"

namespace {

class FontFixture : public testing::Test {
  protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK);
        ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        const char *lib = getenv("KEZ_LIBRARY");
        if (lib != nullptr) {
            Tcl_SetVar2(interp, "kez_library", nullptr, lib, TCL_GLOBAL_ONLY);
        }
        tkwin = Tk_MainWindow(interp);
    }
    void TearDown() override
    {
        Kez_Afm_SetPrinting(nullptr, 0);
        Tcl_DeleteInterp(interp);
    }
    Tcl_Interp *interp = nullptr;
    Tk_Window tkwin = nullptr;
};

using Font = FontFixture;

TEST_F(Font, TkClassMeasuresAndNames)
{
    Kez_Font font = Kez_GetFont(interp, tkwin, "  {DejaVu Sans} 12 bold");
    ASSERT_NE(font, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_EQ(font->fontClass->type, KEZ_FONT_TK);
    EXPECT_EQ(Kez_Font_GetInterp(font), interp);
    EXPECT_STREQ(font->fontClass->name(font), "{DejaVu Sans} 12 bold");
    EXPECT_STREQ(font->fontClass->family(font), "DejaVu Sans");
    int w1 = Kez_TextWidth(font, "M", 1);
    int w3 = Kez_TextWidth(font, "MMM", 3);
    EXPECT_GT(w1, 0);
    EXPECT_EQ(w3, 3 * w1);
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    EXPECT_GT(fm.ascent, 0);
    EXPECT_GT(fm.descent, 0);
    EXPECT_GE(fm.lineSpace, fm.ascent + fm.descent);
    EXPECT_GT(fm.tabWidth, 0);
    EXPECT_GE(fm.underlineHeight, 1);
    int length = 0;
    int bytes = font->fontClass->measure(font, "MMM", 3, 2 * w1, 0, &length);
    EXPECT_EQ(bytes, 2);
    EXPECT_EQ(length, 2 * w1);
    EXPECT_EQ(font->fontClass->canRotate(font, 0.0f), 1);
    EXPECT_EQ(font->fontClass->canRotate(font, 30.0f), 0);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    EXPECT_EQ(font->fontClass->postscriptName(font, &ds), 12);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "DejavuSans-Bold");
    Tcl_DStringFree(&ds);
    Kez_Font_Free(font);
}

TEST_F(Font, PrintingMeasuresWithMetricsFiles)
{
    Kez_Font font = Kez_GetFont(interp, tkwin, "{DejaVu Sans} 12");
    ASSERT_NE(font, nullptr);
    int screen = Kez_TextWidth(font, "AV", 2);
    Kez_Afm_SetPrinting(interp, 1);
    // A PostScript name outside the font map measures with Helvetica's
    // file: A and V are 667 units each.
    EXPECT_EQ(Kez_TextWidth(font, "AV", 2), 16);
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    EXPECT_EQ(fm.ascent, (int)(729 * 12 / 1000));
    EXPECT_EQ(fm.descent, (int)(218 * 12 / 1000));
    Kez_Afm_SetPrinting(interp, 0);
    EXPECT_EQ(Kez_TextWidth(font, "AV", 2), screen);
    Kez_Font_Free(font);
}

TEST_F(Font, OptionType)
{
    struct Rec {
        Kez_Font font;
    } rec = {nullptr};
    static Kez_ConfigSpec specs[] = {
        {KEZ_OPT_FONT, "-font", "font", "Font", "{DejaVu Sans Mono} 9",
         offsetof(Rec, font), 0, nullptr},
        {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
    };
    Kez_Font_PlugOptionType();
    ASSERT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, specs, 0, nullptr,
                                         (char *)&rec, 0),
              TCL_OK)
        << Tcl_GetStringResult(interp);
    ASSERT_NE(rec.font, nullptr);
    EXPECT_STREQ(rec.font->fontClass->name(rec.font), "{DejaVu Sans Mono} 9");
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("-font", -1),
                        Tcl_NewStringObj("Courier 14 italic", -1)};
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    ASSERT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, specs, 2, objv,
                                         (char *)&rec, 0),
              TCL_OK);
    Tcl_Obj *name = Tcl_NewStringObj("-font", -1);
    Tcl_IncrRefCount(name);
    ASSERT_EQ(Kez_ConfigureValueFromObj(interp, tkwin, specs, (char *)&rec,
                                        name, 0),
              TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "Courier 14 italic");
    // A description Tk refuses leaves the old font and Tk's message.
    Tcl_SetStringObj(objv[1], "-family", -1);
    EXPECT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, specs, 2, objv,
                                         (char *)&rec, 0),
              TCL_ERROR);
    EXPECT_THAT(Tcl_GetStringResult(interp), testing::HasSubstr("-family"));
    EXPECT_STREQ(rec.font->fontClass->name(rec.font), "Courier 14 italic");
    Kez_FreeOptions(specs, (char *)&rec, Tk_Display(tkwin), 0);
    EXPECT_EQ(rec.font, nullptr);
    Tcl_DecrRefCount(name);
    for (Tcl_Obj *o : objv) {
        Tcl_DecrRefCount(o);
    }
}

} // namespace
