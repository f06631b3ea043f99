// Backgrounds filled into a pixmap and read back through the painter:
// shared solid backgrounds, gradients continuous across windows relative
// to the toplevel, to the window itself and to a named window, focus
// rings; and the check box, radio button and delete glyphs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezBg.h"
#include "kezPaintBrush.h"
#include "kezPalette.h"
#include "kezPictGlyph.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

// Brings up a real display with the palette, paintbrush and background commands loaded, and gives
// the tests one window layout to paint in. Fill covers a pixmap in blue, paints a background or
// focus ring over it and reads it back as a picture, and At takes single pixels from that picture.
// A result of 0xFF0000FF therefore means the background left that pixel alone. Each test frees the
// pictures and background handles it obtained.
class BgFixture : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // checked here before the interpreter is used.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        SetKezLibrary();
        Tcl_CreateNamespace(interp, "::kez", nullptr, nullptr);
        ASSERT_EQ(Kez_PaletteCmdInitProc(interp), TCL_OK);
        ASSERT_EQ(Kez_PaintBrushCmdInitProc(interp), TCL_OK);
        ASSERT_EQ(Kez_BackgroundCmdInitProc(interp), TCL_OK);
        // The frame sits at (20, 30) in a 200x160 toplevel, the offsets the gradient test relies
        // on. The closing update makes Tk apply the geometry and create the windows before
        // anything is painted.
        ASSERT_EQ(Eval(interp, "wm geometry . 200x160+0+0; "
                               "frame .f -width 100 -height 80 -bd 0; "
                               "place .f -x 20 -y 30; "
                               "toplevel .other -width 50 -height 40; "
                               "update"),
                  "");
        frame = Tk_NameToWindow(interp, ".f", tkwin);
        ASSERT_NE(frame, nullptr);
    }

    // Fills (0, 0, W, H) of a pixmap of TKWIN with BG and reads it back.
    Kez_Picture Fill(Tk_Window tkwin, Kez_Bg bg, int w, int h,
                     int focus = -1)
    {
        Display *display = Tk_Display(tkwin);
        Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), w, h,
                                     Tk_Depth(tkwin));
        GC gc = Tk_GCForColor(Tk_GetColor(interp, tkwin, "blue"), pixmap);
        // A new pixmap has undefined contents, so it is given a known colour that shows where
        // nothing was painted.
        XFillRectangle(display, pixmap, gc, 0, 0, (unsigned)w, (unsigned)h);
        // Any focus width from 0 up draws only the ring; the default of -1 fills the whole
        // rectangle.
        if (focus >= 0) {
            Kez_Bg_DrawFocus(tkwin, bg, focus, pixmap);
        } else {
            Kez_Bg_FillRectangle(tkwin, pixmap, bg, 0, 0, w, h, 0,
                                 TK_RELIEF_FLAT);
        }
        // The pixels must be read before the pixmap is freed. The picture belongs to the caller.
        Kez_Picture picture = Kez_DrawableToPicture(tkwin, pixmap, 0, 0, w,
                                                    h, 1.0f);
        Tk_FreePixmap(display, pixmap);
        return picture;
    }

    // Forces the alpha byte to 0xFF so that only the colour is compared: 0x00FF0000 and 0xFFFF0000
    // both read as opaque red.
    static uint32_t At(Kez_Picture p, int x, int y)
    {
        return Kez_PicturePixel(p, x, y)->u32 | 0xFF000000U;
    }

    Tk_Window frame = nullptr;
};

TEST_F(BgFixture, SolidBackgroundsAreSharedByName)
{
    Kez_Bg a, b;
    ASSERT_EQ(Kez_GetBg(interp, frame, "red", &a), TCL_OK);
    ASSERT_EQ(Kez_GetBg(interp, frame, "red", &b), TCL_OK);
    EXPECT_EQ(Kez_Bg_Border(a), Kez_Bg_Border(b));
    EXPECT_STREQ(Kez_Bg_Name(a), "red");
    EXPECT_EQ(Kez_Bg_GetColor(a), 0xFFFF0000U);
    Kez_Picture p = Fill(frame, a, 10, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(At(p, 5, 5), 0xFFFF0000U);
    Kez_FreePicture(p);
    // Deleting a solid colour by name does not remove it while handles are held; it is gone once
    // both have been freed.
    EXPECT_EQ(Eval(interp, "kez::background delete red; "
                           "kez::background exists red"), "1");
    Kez_Bg_Free(a);
    Kez_Bg_Free(b);
    EXPECT_EQ(Eval(interp, "kez::background exists red"), "0");
    Kez_Bg c;
    EXPECT_EQ(Kez_GetBg(interp, frame, "nocolour", &c), TCL_ERROR);
    // A failed lookup must not leave an entry behind under the bad name.
    EXPECT_EQ(Eval(interp, "kez::background exists nocolour"), "0");
}

TEST_F(BgFixture, GradientRunsOnAcrossWindowsOfOneToplevel)
{
    ASSERT_EQ(Eval(interp, "kez::background create linear g "
                           "-lowcolor black -highcolor white"), "g");
    Kez_Bg bg;
    ASSERT_EQ(Kez_GetBg(interp, frame, "g", &bg), TCL_OK);
    Kez_Picture inFrame = Fill(frame, bg, 100, 80);
    Kez_Picture inTop = Fill(tkwin, bg, 200, 160);
    ASSERT_NE(inFrame, nullptr);
    ASSERT_NE(inTop, nullptr);
    for (int y : {0, 10, 79}) {
        // The frame's (5, y) is the toplevel's (25, y + 30), so row 79 is compared with row 109.
        // Equal pixels show that both windows take their colours from one gradient.
        EXPECT_EQ(At(inFrame, 5, y), At(inTop, 25, y + 30)) << y;
    }
    EXPECT_NE(At(inFrame, 5, 0), At(inFrame, 5, 79));

    // Relative to itself, the frame starts the gradient at its own top.
    EXPECT_EQ(Eval(interp, "kez::background configure g -relativeto self"),
              "");
    Kez_Picture self = Fill(frame, bg, 100, 80);
    EXPECT_EQ(At(self, 5, 0), 0xFF000000U);
    Kez_FreePicture(inFrame);
    Kez_FreePicture(inTop);
    Kez_FreePicture(self);

    // A window that is no ancestor gives zero offsets; once it is
    // destroyed nothing is painted.
    EXPECT_EQ(Eval(interp, "kez::background configure g -relativeto .other;"
                           " update idletasks"), "");
    Kez_Picture other = Fill(frame, bg, 100, 80);
    EXPECT_EQ(At(other, 5, 0), 0xFF000000U);
    Kez_FreePicture(other);
    EXPECT_EQ(Eval(interp, "destroy .other; update"), "");
    Kez_Picture none = Fill(frame, bg, 100, 80);
    // Still the blue undercoat, since the reference window is gone.
    EXPECT_EQ(At(none, 5, 5), 0xFF0000FFU);
    Kez_FreePicture(none);

    // Deleted by name, the widget's handle goes on painting.
    EXPECT_EQ(Eval(interp, "kez::background configure g -relativeto self; "
                           "kez::background delete g; kez::background names"),
              "");
    // The handle outlives the name: it reports an empty name, still paints, and must still be
    // freed.
    EXPECT_STREQ(Kez_Bg_Name(bg), "");
    Kez_Picture kept = Fill(frame, bg, 100, 80);
    EXPECT_EQ(At(kept, 5, 0), 0xFF000000U);
    Kez_FreePicture(kept);
    Kez_Bg_Free(bg);
}

TEST_F(BgFixture, FocusRingsAndChangeProcedures)
{
    ASSERT_EQ(Eval(interp, "kez::background create stripes s "
                           "-oncolor red -offcolor red"), "s");
    Kez_Bg bg;
    ASSERT_EQ(Kez_GetBg(interp, frame, "s", &bg), TCL_OK);
    // Static because a lambda passed as a plain C callback cannot capture. It is reset on the next
    // line since its value would survive a repeated run.
    static int changes;
    changes = 0;
    Kez_Bg_SetChangedProc(bg, [](ClientData) { changes++; }, nullptr);
    // Width 0 still takes the focus path in Fill, and no ring is drawn.
    Kez_Picture none = Fill(frame, bg, 100, 80, 0);
    EXPECT_EQ(At(none, 0, 0), 0xFF0000FFU);
    Kez_Picture ring = Fill(frame, bg, 100, 80, 3);
    EXPECT_EQ(At(ring, 0, 0), 0xFFFF0000U);
    EXPECT_EQ(At(ring, 99, 79), 0xFFFF0000U);
    EXPECT_EQ(At(ring, 50, 40), 0xFF0000FFU);
    Kez_FreePicture(none);
    Kez_FreePicture(ring);
    EXPECT_EQ(Eval(interp, "kez::background configure s -stride 3"), "");
    EXPECT_THAT(Eval(interp, "kez::background configure s -stride x"),
                testing::HasSubstr("ERROR"));
    // The valid stride counts once; the rejected one does not notify.
    EXPECT_EQ(changes, 1);
    // A change procedure that deletes the background and frees the other
    // handle: the rest of the round must not touch either.
    static Kez_Bg other;
    static Tcl_Interp *sInterp;
    sInterp = interp;
    ASSERT_EQ(Kez_GetBg(interp, frame, "s", &other), TCL_OK);
    Kez_Bg_SetChangedProc(bg, [](ClientData) {
        changes++;
        Tcl_Eval(sInterp, "kez::background delete s");
        Kez_Bg_Free(other);
    }, nullptr);
    // Adds 100 so that a call on the freed handle would stand out: the count goes from 1 to 2 when
    // only the first procedure runs.
    Kez_Bg_SetChangedProc(other, [](ClientData) { changes += 100; }, nullptr);
    EXPECT_EQ(Eval(interp, "kez::background configure s -stride 4"), "");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Eval(interp, "kez::background exists s"), "0");
    Kez_Bg_Free(bg);
}

TEST_F(BgFixture, PolygonFillsPaintOnlyInsideThePolygon)
{
    ASSERT_EQ(Eval(interp, "kez::background create stripes p "
                           "-oncolor red -offcolor red -relativeto self"),
              "p");
    for (const char *name : {"p", "#00ff00"}) {
        Kez_Bg bg;
        ASSERT_EQ(Kez_GetBg(interp, frame, name, &bg), TCL_OK);
        Display *display = Tk_Display(frame);
        Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(frame), 40, 40,
                                     Tk_Depth(frame));
        GC gc = Tk_GCForColor(Tk_GetColor(interp, frame, "blue"), pixmap);
        XFillRectangle(display, pixmap, gc, 0, 0, 40, 40);
        // The long side lies on x + y = 40. The point (12, 12) is inside and clear of the 2-pixel
        // border, while (30, 30) is outside yet within the bounding box, so filling the box would
        // be caught.
        XPoint pts[3] = {{5, 5}, {35, 5}, {5, 35}};
        Kez_Bg_FillPolygon(frame, pixmap, bg, pts, 3, 2, TK_RELIEF_RAISED);
        // Two points enclose no area; this call must not disturb the pixels checked below.
        Kez_Bg_FillPolygon(frame, pixmap, bg, pts, 2, 0, TK_RELIEF_FLAT);
        Kez_Picture p = Kez_DrawableToPicture(frame, pixmap, 0, 0, 40, 40,
                                              1.0f);
        Tk_FreePixmap(display, pixmap);
        ASSERT_NE(p, nullptr);
        uint32_t inside = (name[0] == 'p') ? 0xFFFF0000U : 0xFF00FF00U;
        EXPECT_EQ(At(p, 12, 12), inside) << name;
        EXPECT_EQ(At(p, 30, 30), 0xFF0000FFU) << name;
        Kez_FreePicture(p);
        Kez_Bg_Free(bg);
    }
}

// Components are 16-bit, so 65535 is full intensity. The pixel field stays 0, so the expected
// colours can come only from the components.
XColor Color(unsigned short r, unsigned short g, unsigned short b)
{
    XColor c = {};
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

// The glyph painters return pictures directly, so pixels are mostly compared raw, alpha included,
// without At.
TEST_F(BgFixture, Glyphs)
{
    XColor white = Color(65535, 65535, 65535), black = Color(0, 0, 0),
           red = Color(65535, 0, 0), blue = Color(0, 0, 65535);
    EXPECT_EQ(Kez_XColorToPixel(&red), 0xFFFF0000U);

    // With neither fill nor outline colour and the box unchecked, every pixel must stay fully
    // transparent.
    Kez_Picture empty = Kez_PaintCheckbox(15, 15, nullptr, nullptr, &black, 0);
    for (int y = 0; y < 15; y++) {
        for (int x = 0; x < 15; x++) {
            ASSERT_EQ(Kez_PicturePixel(empty, x, y)->u32, 0U) << x << y;
        }
    }
    Kez_FreePicture(empty);

    Kez_Picture box = Kez_PaintCheckbox(15, 15, &white, &black, &red, 1);
    EXPECT_EQ(Kez_PicturePixel(box, 0, 0)->u32, 0xFF000000U);
    EXPECT_EQ(Kez_PicturePixel(box, 13, 13)->u32, 0xFFFFFFFFU);
    Kez_Pixel mark = *Kez_PicturePixel(box, 6, 10);
    // Bounds rather than an exact value leave room for the mark to blend with the white fill; pure
    // red has green 0 and white has 255.
    EXPECT_GT(mark.Red, 200);
    EXPECT_LT(mark.Green, 100);
    EXPECT_TRUE(box->flags & KEZ_PIC_PREMULT_COLORS);
    Kez_FreePicture(box);

    Kez_Bg bg;
    ASSERT_EQ(Kez_GetBg(interp, frame, "white", &bg), TCL_OK);
    Kez_Picture off = Kez_PaintRadioButton(17, 17, bg, &red, &blue, 0);
    Kez_Picture on = Kez_PaintRadioButton(17, 17, bg, &red, &blue, 1);
    EXPECT_EQ(Kez_PicturePixel(off, 9, 9)->u32, 0xFFFF0000U);
    EXPECT_EQ(Kez_PicturePixel(on, 9, 9)->u32, 0xFF0000FFU);
    // The corner lies outside the round button and shows the background.
    EXPECT_EQ(Kez_PicturePixel(off, 0, 16)->u32, 0xFFFFFFFFU);
    // On white the upper-left shade is halved to grey.
    Kez_Pixel shade = *Kez_PicturePixel(off, 3, 8);
    EXPECT_EQ(shade.Red, shade.Green);
    // Half of 255 with the fraction dropped.
    EXPECT_EQ(shade.Red, 127);
    Kez_FreePicture(off);
    Kez_FreePicture(on);
    Kez_Bg_Free(bg);

    Kez_Picture old = Kez_PaintRadioButtonOld(17, 17, &white, &red, nullptr,
                                              &blue, 1);
    // A requested width of 17 yields a picture 16 wide.
    EXPECT_EQ(old->width, 16);
    EXPECT_EQ(Kez_PicturePixel(old, 6, 6)->u32, 0xFF0000FFU);
    Kez_FreePicture(old);

    // The delete glyph centres on the width: in a tall picture it sits at
    // the top.
    Kez_Picture del = Kez_PaintDelete(16, 40, nullptr, &red, &white, 0);
    // Centred on a width of 16, the glyph ends well above row 30, which stays transparent.
    EXPECT_EQ(Kez_PicturePixel(del, 7, 30)->u32, 0U);
    EXPECT_EQ(Kez_PicturePixel(del, 2, 7)->u32, 0xFFFF0000U);
    Kez_Pixel x = *Kez_PicturePixel(del, 7, 7);
    // The white cross passes here; the red disc alone would have almost no green.
    EXPECT_GT(x.Green, 150);
    Kez_FreePicture(del);
}

} // namespace
