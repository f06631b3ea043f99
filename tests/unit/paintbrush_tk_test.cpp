// Paint brushes: the colours of each kind at chosen pixels, jitter ranges,
// repetition and clamping of gradients, notifiers, names that outlive
// deletion, and brush options of the option engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <tk.h>

#include "kez.h"
#include "kezConfig.h"
#include "kezPaintBrush.h"
#include "kezPaintBrushInt.h"
#include "kezPalette.h"
#include "kezPicture.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

// Wraps a packed colour so that a test can read single channels by name. Alpha is in the top byte,
// followed by red, green and blue: 0xffff0000 is opaque red.
Kez_Pixel Px(uint32_t u)
{
    Kez_Pixel p;
    p.u32 = u;
    return p;
}

// Gives each test an interpreter with the palette and paintbrush commands, and a way to create a
// brush by script and then read its pixels through the C interface.
class BrushFixture : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal assertion only leaves the function it is in, so without this wrapper a failed
        // base set-up would carry on here with an unusable interpreter.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        ASSERT_TRUE(SetKezLibrary());
        Tcl_CreateNamespace(interp, "::kez", nullptr, nullptr);
        ASSERT_EQ(Kez_PaletteCmdInitProc(interp), TCL_OK)
            << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_PaintBrushCmdInitProc(interp), TCL_OK);
    }

    // Creates the brush with the script command, then looks up its handle by the returned name.
    // The caller owns the handle and gives it back with Kez_FreeBrush. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value, so after a failure the
    // handle may be null.
    Kez_PaintBrush Brush(const std::string &createArgs)
    {
        std::string name = Eval(interp, "kez::paintbrush create " + createArgs);
        // Searching backwards from position 0 can only match at the start, which makes this a test
        // for the prefix.
        EXPECT_EQ(name.rfind("ERROR", 0), std::string::npos) << name;
        Kez_PaintBrush brush = nullptr;
        EXPECT_EQ(Kez_GetPaintBrush(interp, name.c_str(), &brush), TCL_OK);
        return brush;
    }

};

TEST_F(BrushFixture, ColourBrushPremultipliesAndTakesOpacity)
{
    // Half of 255 is 127.5, cut to 0x7f. In the third row the red channel is 0x7f as well as the
    // alpha, because the colour comes back multiplied by its opacity.
    struct {
        const char *args;
        uint32_t expected;
    } cases[] = {
        {"color", 0xffd9d9d9},
        {"color -color red", 0xffff0000},
        {"color -color red -opacity 50", 0x7f7f0000},
        // The opacity option, not the colour's alpha, decides.
        {"color -color 0x80ffffff", 0xffffffff},
    };
    for (const auto &c : cases) {
        Kez_PaintBrush brush = Brush(c.args);
        EXPECT_EQ(Kez_GetAssociatedColorFromBrush(brush, 3, 4), c.expected)
            << c.args;
        Kez_FreeBrush(brush);
    }
}

TEST_F(BrushFixture, StripesAndCheckersCells)
{
    Kez_PaintBrush s = Brush("stripes -oncolor white -offcolor black");
    Kez_SetBrushRegion(s, 0, 0, 10, 10);
    // Stripes are two pixels wide: 0 and 1 are off, 2 and 3 on, 4 off again. Entry 0 stands for x
    // = -1, hence the x + 1 in the lookup.
    int expectOn[] = {0, 0, 0, 1, 1, 0};     // x = -1 .. 4
    for (int x = -1; x <= 4; x++) {
        uint32_t c = Kez_GetAssociatedColorFromBrush(s, x, 7);
        EXPECT_EQ(c, expectOn[x + 1] ? 0xffffffffU : 0xff000000U) << x;
    }
    // Changes the live brush through its name. The handle held here must show the new direction,
    // so now y selects the stripe and x has no effect.
    EXPECT_EQ(Eval(interp, "kez::paintbrush configure " +
                               std::string(Kez_GetBrushName(s)) +
                               " -orient horizontal"), "");
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(s, 0, 2), 0xffffffffU);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(s, 2, 0), 0xff000000U);
    Kez_FreeBrush(s);

    Kez_PaintBrush k = Brush("checkers -oncolor white -offcolor black");
    Kez_SetBrushRegion(k, 0, 0, 100, 100);
    // Cells are ten pixels wide, but the one at zero reaches to both sides, so all of -9 to 9 is
    // off.
    for (int x = -9; x <= 9; x++) {
        for (int y = 0; y <= 9; y++) {
            ASSERT_EQ(Kez_GetAssociatedColorFromBrush(k, x, y), 0xff000000U)
                << x << "," << y;
        }
    }
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(k, 10, 0), 0xffffffffU);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(k, 0, 10), 0xffffffffU);
    // One cell across and one down: the two changes cancel and the colour is off again.
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(k, 10, 10), 0xff000000U);
    Kez_FreeBrush(k);
}

// From black to white the red channel is t * 255 with the fraction cut off, so it shows the
// gradient position directly: 0.5 gives 127, 0.25 gives 63 and 0.75 gives 191. The region is 100
// high and the gradient runs downwards, so t is y / 100.
TEST_F(BrushFixture, LinearGradientRepeatsClampsAndFadesBySteps)
{
    struct {
        const char *options;
        int y;
        int red;
    } cases[] = {
        {"", 50, 127},                     // t = 0.5
        {"", 125, 63},                     // 1.25 repeats as 0.25
        {"-repeat reversing", 125, 191},   // odd period runs backwards
        {"", -30, 0},                      // below 0 clamps to the low end
        {"", 100, 255},                    // t = 1 stays 1
        {"-decreasing yes", 50, 127},
        {"-decreasing yes", 0, 255},
        {"-colorscale log", 50, 188},      // log10(5.5)
    };
    for (const auto &c : cases) {
        // A new brush for each row, so options of one case do not reach the next.
        Kez_PaintBrush b = Brush(std::string("linear -lowcolor black "
                                             "-highcolor white ") +
                                 c.options);
        Kez_SetBrushRegion(b, 0, 0, 100, 100);
        Kez_Pixel p = Px(Kez_GetAssociatedColorFromBrush(b, 20, c.y));
        EXPECT_EQ(p.Red, c.red) << c.options << " y=" << c.y;
        EXPECT_EQ(p.Alpha, 255);
        Kez_FreeBrush(b);
    }
}

TEST_F(BrushFixture, LinearGradientOpacityAndDegenerateRegion)
{
    Kez_PaintBrush b = Brush("linear -lowcolor black -highcolor white "
                             "-opacity 50");
    Kez_SetBrushRegion(b, 0, 0, 100, 100);
    EXPECT_EQ(Px(Kez_GetAssociatedColorFromBrush(b, 0, 0)).Alpha, 127);
    // A region without height puts both end points on one pixel.
    Kez_SetBrushRegion(b, 0, 0, 100, 0);
    // The expected pixel is the low colour, black, at half opacity: alpha 0x7f and the other
    // channels 0.
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(b, 5, 5), 0x7f000000U);
    Kez_FreeBrush(b);
}

// Reads one pixel at the start of the gradient many times, so the spread of the readings comes
// from the jitter alone.
TEST_F(BrushFixture, JitterStaysInItsRange)
{
    // The pairs are the expected range of the offset added to t: 10 gives a band 0.1 wide around
    // 0, while 100 gives one 1.0 wide that starts at -0.05.
    struct {
        const char *jitter;
        double lo, hi;
    } cases[] = {{"10", -0.05, 0.05}, {"100", -0.05, 0.95}};
    for (const auto &c : cases) {
        Kez_PaintBrush b = Brush(std::string("linear -lowcolor black "
                                             "-highcolor white -jitter ") +
                                 c.jitter);
        Kez_SetBrushRegion(b, 0, 0, 100, 100);
        // Start values at or beyond the far end of what a reading can be, so the first reading
        // replaces them.
        double seenLo = 1, seenHi = -1;
        for (int i = 0; i < 2000; i++) {
            int red = Px(Kez_GetAssociatedColorFromBrush(b, 0, 0)).Red;
            double j = red / 255.0;
            seenLo = fmin(seenLo, j);
            seenHi = fmax(seenHi, j);
        }
        // t = 0 plus jitter, clamped at 0.
        EXPECT_GE(seenLo, 0.0);
        // The readings come in steps of 1/255, about 0.004, which the margin of 0.005 covers. The
        // next check wants the top of the range nearly reached, so jitter that is too weak fails
        // too. It relies on the 2000 readings to come within 0.02 of the limit.
        EXPECT_LE(seenHi, c.hi + 0.005) << c.jitter;
        EXPECT_GE(seenHi, c.hi - 0.02) << c.jitter;
        Kez_FreeBrush(b);
    }
}

TEST_F(BrushFixture, RadialAndConicalParameters)
{
    Kez_PaintBrush r = Brush("radial -lowcolor black -highcolor white");
    Kez_SetBrushRegion(r, 0, 0, 100, 100);
    // The ellipse fills the region, with its centre at 50,50 and a radius of 50. The centre is t =
    // 0, 25 pixels to the right is t = 0.5 and so 127, and the top edge is t = 1.
    EXPECT_EQ(Px(Kez_GetAssociatedColorFromBrush(r, 50, 50)).Red, 0);
    EXPECT_EQ(Px(Kez_GetAssociatedColorFromBrush(r, 75, 50)).Red, 127);
    EXPECT_EQ(Px(Kez_GetAssociatedColorFromBrush(r, 50, 0)).Red, 255);
    // Outside the ellipse the far colour stays.
    EXPECT_EQ(Px(Kez_GetAssociatedColorFromBrush(r, 99, 99)).Red, 255);
    // An ellipse of radius 0 paints the near colour everywhere.
    Kez_SetBrushRegion(r, 0, 0, 0, 0);
    EXPECT_EQ(Px(Kez_GetAssociatedColorFromBrush(r, 7, 3)).Red, 0);
    Kez_FreeBrush(r);

    Kez_PaintBrush c = Brush("conical -lowcolor black -highcolor white "
                             "-rotate 0");
    Kez_SetBrushRegion(c, 0, 0, 100, 100);
    // With no rotation both horizontal directions give the high colour and straight down gives the
    // low one. The last check leaves one step of slack.
    EXPECT_EQ(Px(Kez_GetAssociatedColorFromBrush(c, 90, 50)).Red, 255);
    EXPECT_EQ(Px(Kez_GetAssociatedColorFromBrush(c, 10, 50)).Red, 255);
    EXPECT_LE(Px(Kez_GetAssociatedColorFromBrush(c, 50, 90)).Red, 1);
    Kez_FreeBrush(c);
}

// Whole rows of a brush match its pixels one by one, bit for bit, for
// brushes of every colour path, regions of odd, empty and huge sizes and
// rows of every length around the vector and block widths.
TEST_F(BrushFixture, BrushRowsMatchSinglePixels)
{
    // None of these sets -jitter: its random offset would make two readings of the same pixel
    // differ.
    const char *configs[] = {
        "radial -lowcolor black -highcolor white",
        "radial -lowcolor #10203040 -highcolor #f0e0d0 -opacity 37",
        "radial -decreasing 1 -width 0.3 -height 2.5",
        "radial -colorscale log -center {0.1 0.9} -diameter 0.7",
        "radial -palette grey -opacity 50",
        "linear -from {0 0} -to {1 1}",
        "conical -rotate 30",
    };
    // Includes an empty region, one a single pixel wide, and sizes close to the limit of int,
    // where careless sums of position and size would overflow.
    struct Region {
        int x, y, w, h;
    } regions[] = {
        {0, 0, 100, 100}, {-7, 13, 37, 9}, {5, 5, 0, 0}, {3, 4, 1, 200},
        {0, 0, 2000000000, 2000000000}, {-2000000000, 0, 5, 2000000000},
    };
    int lengths[] = {1, 2, 3, 63, 64, 65, 130};
    std::vector<uint32_t> row(200);
    for (const char *config : configs) {
        Kez_PaintBrush brush = Brush(config);
        ASSERT_NE(brush, nullptr);
        for (const Region &r : regions) {
            Kez_SetBrushRegion(brush, r.x, r.y, r.w, r.h);
            for (int n : lengths) {
                for (int y : {-3, 0, 17, 50}) {
                    // Centres the run on a point a third of the way into the region, or on its
                    // left edge when it is at most 2 wide. For the first region and 130 pixels
                    // this is 33 - 65 = -32, so the run starts outside the region and crosses into
                    // it.
                    int x0 = r.x + (r.w > 2 ? r.w / 3 : 0) - n / 2;
                    if (x0 > 2000000000 - 200) {
                        x0 = 1000;
                    }
                    // Fills the run in one call; the loop below asks for the same pixels singly,
                    // with no change to the brush in between. The buffer of 200 entries is larger
                    // than the longest run, 130.
                    KezGetBrushColorRow(brush, x0, y, n, row.data());
                    for (int i = 0; i < n; i++) {
                        ASSERT_EQ(row[(size_t)i],
                                  Kez_GetAssociatedColorFromBrush(brush,
                                                                  x0 + i, y))
                            << config << " region " << r.x << "," << r.y
                            << " " << r.w << "x" << r.h << " pixel "
                            << x0 + i << "," << y;
                    }
                }
            }
        }
        Kez_FreeBrush(brush);
    }
}

TEST_F(BrushFixture, GradientWithPaletteAndPaletteDeletion)
{
    Kez_PaintBrush b = Brush("linear -palette grey");
    // The region is 101 high so that y = 101 lands exactly on t = 1, the white end of the palette.
    Kez_SetBrushRegion(b, 0, 0, 100, 101);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(b, 0, 101), 0xffffffffU);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(b, 0, 0), 0xff000000U);
    std::string name = Kez_GetBrushName(b);
    // Deleting the palette while the brush uses it must clear the brush's option and leave the
    // brush usable.
    EXPECT_EQ(Eval(interp, "kez::palette delete grey"), "");
    EXPECT_EQ(Eval(interp, "kez::paintbrush cget " + name + " -palette"), "");
    // Without the palette the brush's own colours are used (grey90 low).
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(b, 0, 0), 0xffe5e5e5U);
    Kez_FreeBrush(b);
}

TEST_F(BrushFixture, TileMirrorsOnTheNegativeSideAndPremultiplies)
{
    Kez_PaintBrush t = Kez_NewTileBrush();
    Kez_Picture pic = Kez_CreatePicture(2, 2);
    *Kez_PicturePixel(pic, 0, 0) = Px(0xff0000ff);
    *Kez_PicturePixel(pic, 1, 0) = Px(0xff00ff00);
    *Kez_PicturePixel(pic, 0, 1) = Px(0xffff0000);
    *Kez_PicturePixel(pic, 1, 1) = Px(0x80ffffff);
    Kez_SetTileBrushPicture(t, pic);
    Kez_SetBrushRegion(t, 10, 10, 50, 50);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(t, 10, 10), 0xff0000ffU);
    // Three right and two down from the region's corner wraps in the 2 by 2 picture to column 1,
    // row 0, the green pixel. One pixel to the left of the corner gives column 1 as well.
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(t, 13, 12), 0xff00ff00U);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(t, 9, 10), 0xff00ff00U);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(t, 11, 11), 0x80808080U);
    // The pattern follows the origin.
    Kez_SetBrushOrigin(t, 1, 0);
    // With the origin moved by 1, x = 9 is 9 - 10 + 1 = 0, so the pixel that was green is now the
    // blue one of column 0.
    Kez_SetBrushRegion(t, 10, 10, 50, 50);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(t, 9, 10), 0xff0000ffU);
    // A tile brush without a picture paints fully transparent pixels. The picture belongs to the
    // test, which detaches it here and frees it separately after the brush.
    Kez_SetTileBrushPicture(t, nullptr);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(t, 9, 10), 0U);
    Kez_FreeBrush(t);
    Kez_FreePicture(pic);
}

// Shared by the notifier procedures below, so a test has to set it to 0 before it changes a brush.
int notified;
void CountNotify(ClientData, Kez_PaintBrush) { notified++; }

TEST_F(BrushFixture, NotifiersOnceAndNamesThatOutliveDeletion)
{
    Kez_PaintBrush b = Brush("stripes mine");
    notified = 0;
    Kez_CreateBrushNotifier(b, CountNotify, nullptr);
    // The same procedure with the same client data a second time: it is expected to be called only
    // once per change.
    Kez_CreateBrushNotifier(b, CountNotify, nullptr);
    EXPECT_EQ(Eval(interp, "kez::paintbrush configure mine -stride 4"), "");
    EXPECT_EQ(notified, 1);
    // A rejected value must not notify anyone, so the counter stays at 1.
    EXPECT_THAT(Eval(interp, "kez::paintbrush configure mine -stride 0"),
                testing::HasSubstr("ERROR"));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(Eval(interp, "kez::paintbrush delete mine"), "");
    // Deleting removes the brush from the list of names, but the reference taken in Brush keeps
    // the object and its name alive until Kez_FreeBrush.
    EXPECT_STREQ(Kez_GetBrushName(b), "mine");
    EXPECT_EQ(Eval(interp, "kez::paintbrush names"), "");
    Kez_DeleteBrushNotifier(b, CountNotify, nullptr);
    Kez_FreeBrush(b);
}

// The notifier gets no interpreter as an argument, so the test stores its own here before it
// triggers a change.
Tcl_Interp *notifyInterp;
// Adds 100 so that a call to it cannot be mistaken for one of RudeNotify, which adds 1.
void OtherNotify(ClientData, Kez_PaintBrush) { notified += 100; }
// Changes what is being walked through: it removes another notifier of the same brush and deletes
// the brush by name, both while the notification is still under way.
void RudeNotify(ClientData, Kez_PaintBrush brush)
{
    notified++;
    Kez_DeleteBrushNotifier(brush, OtherNotify, nullptr);
    Tcl_Eval(notifyInterp, "kez::paintbrush delete rude");
}

TEST_F(BrushFixture, NotifierThatDeletesTheBrushAndOtherNotifiers)
{
    Kez_PaintBrush b = Brush("checkers rude");
    notified = 0;
    notifyInterp = interp;
    Kez_CreateBrushNotifier(b, RudeNotify, nullptr);
    Kez_CreateBrushNotifier(b, OtherNotify, nullptr);
    EXPECT_EQ(Eval(interp, "kez::paintbrush configure rude -stride 3"), "");
    // A count of 1 shows that RudeNotify ran once and that the notifier it removed was not called
    // afterwards; otherwise the count would be 101.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(Eval(interp, "kez::paintbrush names"), "");
    // The test's own reference kept the brush alive through the deletion inside the notifier, so
    // the handle can still be given back here.
    Kez_FreeBrush(b);
}

struct Record {
    Kez_PaintBrush brush;
};

// The option engine writes the brush into the record at the given offset. "black" is the default
// value, and the KEZ_OPT_END row ends the table.
Kez_ConfigSpec brushSpecs[] = {
    {KEZ_OPT_PAINTBRUSH, "-fill", "fill", "Fill", "black",
     (int)offsetof(Record, brush), 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

TEST_F(BrushFixture, BrushOptionsOfWidgets)
{
    Record rec = {nullptr};
    // Called with no options, so the brush comes from the default in the table. The record starts
    // as null, so there is no earlier brush to release.
    ASSERT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, brushSpecs, 0,
                                         nullptr, (char *)&rec, 0),
              TCL_OK);
    EXPECT_EQ(Kez_GetAssociatedColorFromBrush(rec.brush, 0, 0), 0xff000000U);
    Eval(interp, "kez::paintbrush create linear g");
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("-fill", -1),
                        Tcl_NewStringObj("g", -1)};
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    // With KEZ_OPT_OBJV_ONLY only the options passed in are applied, and the brush from the
    // default is replaced by the named one.
    ASSERT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, brushSpecs, 2, objv,
                                         (char *)&rec, KEZ_OPT_OBJV_ONLY),
              TCL_OK);
    EXPECT_STREQ(Kez_GetBrushType(rec.brush), "linear");
    // The widget keeps its brush, and its name, after the brush is deleted.
    Eval(interp, "kez::paintbrush delete g");
    // Asks for the current value of -fill, which is left in the interpreter's result.
    ASSERT_EQ(Kez_ConfigureValueFromObj(interp, tkwin, brushSpecs,
                                        (char *)&rec, objv[0], 0),
              TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "g");
    // Tcl_SetStringObj panics on a shared object, so this line relies on the test holding the only
    // reference to the value.
    Tcl_SetStringObj(objv[1], "nocolour", -1);
    EXPECT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, brushSpecs, 2, objv,
                                         (char *)&rec, KEZ_OPT_OBJV_ONLY),
              TCL_ERROR);
    // Releases the brush and must also reset the field to null, so that the record holds no stale
    // handle.
    Kez_FreeOptions(brushSpecs, (char *)&rec, Tk_Display(tkwin), 0);
    EXPECT_EQ(rec.brush, nullptr);
    for (Tcl_Obj *o : objv) {
        Tcl_DecrRefCount(o);
    }
}

} // namespace
