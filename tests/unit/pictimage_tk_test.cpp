// The Tk side of the picture engine through its C interface: painter
// sharing, photo copies, the photo mask, bitmap transforms, the rotated
// bounding box and the picture lookups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <math.h>
#include <string>

#include <tk.h>
#include <X11/Xutil.h>

#include "kez.h"
#include "kezPictImage.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"
#include "kezWindow.h"

namespace {

// Checks the picture engine against a live Tk window. The fixture first lets its base class set up
// the interpreter and main window, then loads the Tcl half and the Tk half of the engine. Most
// tests send known pixels out through a painter, a photo or a snapshot, read them back and compare
// them with values worked out by hand. Failure paths are checked through the return code and the
// text left in the interpreter. Pictures, painters, pixmaps and image instances are released by
// the calls that match the way they were obtained.
class PictTk : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal failure in a called function returns from that function alone, so this wrapper
        // is what stops SetUp when the base class has no usable window.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    }
};

TEST_F(PictTk, PaintersAreSharedPerGamma)
{
    // Each Get is matched by one Free, also where a and b turn out to be the same painter.
    Kez_Painter a = Kez_GetPainter(tkwin, 1.0f);
    Kez_Painter b = Kez_GetPainter(tkwin, 1.0f);
    Kez_Painter c = Kez_GetPainter(tkwin, 2.2f);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(Kez_PainterDepth(a), Tk_Depth(tkwin));
    Kez_FreePainter(b);
    // Still held once: the painter and its GC stay usable.
    EXPECT_NE(Kez_PainterGC(a), nullptr);
    Kez_FreePainter(a);
    Kez_FreePainter(c);
    // Gives idle callbacks one chance to run, so work the frees may have put off happens inside
    // this test; TCL_DONT_WAIT keeps the call from blocking when nothing is queued.
    Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_IDLE_EVENTS);
}

TEST_F(PictTk, PaintAndReadPixmap)
{
    // Tk_WindowId is None until the X window has been created, and Tk_GetPixmap needs a real
    // drawable to find the screen.
    Tk_MakeWindowExist(tkwin);
    Pixmap pixmap = Tk_GetPixmap(Tk_Display(tkwin), Tk_WindowId(tkwin), 8, 8,
                                 Tk_Depth(tkwin));
    Kez_Picture p = Kez_CreatePicture(8, 8);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            // Red grows with x and green with y, so swapped axes or channels show up: pixel (3, 2)
            // is 0xFF5A3C4D. The largest value, 7 * 30 = 210, still fits its byte.
            Kez_PicturePixel(p, x, y)->u32 = 0xFF000000u | (x * 30) << 16 |
                                             (y * 30) << 8 | 77;
        }
    }
    Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
    EXPECT_EQ(Kez_PaintPicture(painter, pixmap, p, 0, 0, 8, 8, 0, 0, 0), 1);
    // Entirely outside: nothing drawn, still a success.
    EXPECT_EQ(Kez_PaintPicture(painter, pixmap, p, 8, 0, 4, 4, 0, 0, 0), 1);
    // The area covers columns -10 to -7 and so ends before column 0.
    EXPECT_EQ(Kez_PaintPicture(painter, pixmap, p, -10, 0, 4, 4, 0, 0, 0), 1);
    Kez_Picture back = Kez_DrawableToPicture(tkwin, pixmap, 0, 0, 8, 8, 1.0f);
    ASSERT_NE(back, nullptr);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            // The comparison is exact, which needs gamma 1.0 and a visual that keeps eight bits
            // for each channel.
            EXPECT_EQ(Kez_PicturePixel(back, x, y)->u32,
                      Kez_PicturePixel(p, x, y)->u32);
        }
    }
    Kez_FreePicture(back);
    // A read partly outside the pixmap returns the part inside.
    back = Kez_DrawableToPicture(tkwin, pixmap, 4, 4, 20, 20, 1.0f);
    ASSERT_NE(back, nullptr);
    // 20 columns were asked for from column 4, but the pixmap has 8, so 8 - 4 = 4 remain.
    EXPECT_EQ(back->width, 4);
    EXPECT_EQ(back->height, 4);
    Kez_FreePicture(back);
    // A drawable that does not exist gives NULL, no X error.
    EXPECT_EQ(Kez_WindowToPicture(Tk_Display(tkwin), 0x7ffffff, 0, 0, 4, 4,
                                  1.0f),
              nullptr);
    Kez_FreePainter(painter);
    Kez_FreePicture(p);
    Tk_FreePixmap(Tk_Display(tkwin), pixmap);
}

TEST_F(PictTk, PhotoRoundTrip)
{
    ASSERT_EQ(Eval(interp, "image create photo ph"), "ph");
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, "ph");
    Kez_Picture p = Kez_CreatePicture(2, 1);
    Kez_PicturePixel(p, 0, 0)->u32 = 0x80400000;  // premultiplied red, half
    Kez_PicturePixel(p, 1, 0)->u32 = 0xFF00FF00;
    // The flag makes 0x40 count as a premultiplied red; without it the same byte would mean a
    // straight red of 64.
    p->flags |= KEZ_PIC_PREMULT_COLORS | KEZ_PIC_BLEND;
    Kez_PictureToPhoto(p, photo);
    // The photo holds straight colours: 64 * 255 / 128 = 127.5, rounded to 128.
    EXPECT_EQ(Eval(interp, "ph get 0 0"), "128 0 0");
    EXPECT_EQ(Eval(interp, "ph get 1 0"), "0 255 0");
    Kez_Picture back = Kez_PhotoToPicture(photo);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Kez_PicturePixel(back, 0, 0)->u32, 0x80800000u);
    EXPECT_TRUE(back->flags & KEZ_PIC_BLEND);
    EXPECT_FALSE(back->flags & KEZ_PIC_PREMULT_COLORS);
    // This variant returns premultiplied colours: 128 * 128 / 255 is about 64, or 0x40. The x
    // before the photo and the negative sizes still yield the full width of 2.
    Kez_Picture area = Kez_PhotoAreaToPicture(photo, -3, 0, -1, -1);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->width, 2);
    EXPECT_EQ(Kez_PicturePixel(area, 0, 0)->Red, 0x40);
    EXPECT_TRUE(area->flags & KEZ_PIC_PREMULT_COLORS);
    Kez_FreePicture(area);
    Kez_FreePicture(back);
    Kez_FreePicture(p);

    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    // The alphas here are 128 and 255, and neither calls for a mask. One comes back below, after
    // pixel (1, 0) has been made fully transparent.
    EXPECT_EQ(Kez_PhotoImageMask(tkwin, &block), (Pixmap)None);
    Eval(interp, "ph transparency set 1 0 1");
    // The block describes the photo as it was when fetched, so it is fetched again after the
    // change.
    Tk_PhotoGetImage(photo, &block);
    Pixmap mask = Kez_PhotoImageMask(tkwin, &block);
    EXPECT_NE(mask, (Pixmap)None);
    XFreePixmap(Tk_Display(tkwin), mask);

    ASSERT_EQ(Eval(interp, "image create photo empty"), "empty");
    // A photo without a size or data gives NULL, which callers must test before using the result.
    EXPECT_EQ(Kez_PhotoToPicture(Tk_FindPhoto(interp, "empty")), nullptr);
}

TEST_F(PictTk, BoundingBox)
{
    double w, h;
    // A quarter turn swaps the sides exactly; results taken straight from sine and cosine could
    // miss 20.0 by a rounding error and fail. The corner array may be left out.
    Kez_GetBoundingBox(40, 20, 90.0f, &w, &h, nullptr);
    EXPECT_EQ(w, 20.0);
    EXPECT_EQ(h, 40.0);
    Kez_Point2d corners[4];
    Kez_GetBoundingBox(40, 20, 45.0f, &w, &h, corners);
    // Each side is (40 + 20) * 0.7071 = 42.43.
    EXPECT_NEAR(w, 42.43, 0.01);
    EXPECT_NEAR(h, 42.43, 0.01);
    Kez_GetBoundingBox(40, 20, 180.0f, &w, &h, corners);
    EXPECT_EQ(w, 40.0);
    // Corners are measured from the centre of the box, hence half of 40 and half of 20.
    EXPECT_EQ(corners[2].x, 20.0);
    EXPECT_EQ(corners[2].y, 10.0);
}

TEST_F(PictTk, RotateAndScaleBitmaps)
{
    Display *display = Tk_Display(tkwin);
    Tk_MakeWindowExist(tkwin);
    // 10 x 4 with one set pixel at (1, 0).
    static const char bits[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Bitmap rows fill whole bytes, so 10 bits take two bytes and four rows take eight. The lowest
    // bit is leftmost, which makes 0x02 the pixel at x = 1.
    Pixmap bitmap = XCreateBitmapFromData(display, Tk_WindowId(tkwin), bits,
                                          10, 4);
    int rw, rh;
    Pixmap rotated = Kez_RotateBitmap(tkwin, bitmap, 10, 4, 90.0f, &rw, &rh);
    EXPECT_EQ(rw, 4);
    EXPECT_EQ(rh, 10);
    XImage *image = XGetImage(display, rotated, 0, 0, 4, 10, 1, ZPixmap);
    // Counting the set pixels as well as noting the place catches a turn that smears or repeats
    // the pixel.
    int count = 0, at = -1;
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 4; x++) {
            if (XGetPixel(image, x, y)) {
                count++;
                at = y * 4 + x;
            }
        }
    }
    XDestroyImage(image);
    EXPECT_EQ(count, 1);
    // Source (1, 0) lands at (0, 8) for a quarter turn: source x = H - 1 - y.
    EXPECT_EQ(at, 8 * 4 + 0);
    // At twice the size, source pixel (1, 0) covers columns 2 and 3 of rows 0 and 1; column 4
    // belongs to the next source pixel.
    Pixmap scaled = Kez_ScaleBitmap(tkwin, bitmap, 10, 4, 20, 8);
    image = XGetImage(display, scaled, 0, 0, 20, 8, 1, ZPixmap);
    EXPECT_TRUE(XGetPixel(image, 2, 0));
    EXPECT_TRUE(XGetPixel(image, 3, 1));
    EXPECT_FALSE(XGetPixel(image, 4, 0));
    XDestroyImage(image);
    // With angle 0 and an unchanged size of 10 x 4, the 5 x 4 area is a plain cut from the top
    // left, so the pixel stays at (1, 0).
    Pixmap area = Kez_ScaleRotateBitmapArea(tkwin, bitmap, 10, 4, 0, 0, 0.0f,
                                            5, 4, 10, 4);
    image = XGetImage(display, area, 0, 0, 5, 4, 1, ZPixmap);
    EXPECT_TRUE(XGetPixel(image, 1, 0));
    XDestroyImage(image);
    // The bitmap came from Xlib and goes back to Xlib; the engine's results are released through
    // Tk.
    XFreePixmap(display, bitmap);
    Tk_FreePixmap(display, rotated);
    Tk_FreePixmap(display, scaled);
    Tk_FreePixmap(display, area);
}

TEST_F(PictTk, Lookups)
{
    ASSERT_EQ(Eval(interp, "image create picture pic -width 3 -height 2"),
              "pic");
    ASSERT_EQ(Eval(interp, "image create photo ph -width 2 -height 2"), "ph");
    // Eval hands back the result of the last command, so ".n" shows that the whole script ran.
    ASSERT_EQ(Eval(interp, "label .l -image pic; label .m -image ph; "
                           "image create bitmap bm; label .n -image bm"),
              ".n");
    Kez_Picture p;
    ASSERT_EQ(Kez_GetPicture(interp, "pic", &p), TCL_OK);
    EXPECT_EQ(p->width, 3);
    // The lookup by name accepts picture images alone; a photo of that name is reported as not
    // found.
    EXPECT_EQ(Kez_GetPicture(interp, "ph", &p), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "can't find picture \"ph\"");
    // Clears the message so that a later check cannot pass on old text.
    Tcl_ResetResult(interp);

    Tk_Image pic = Tk_GetImage(interp, tkwin, "pic", nullptr, nullptr);
    Tk_Image ph = Tk_GetImage(interp, tkwin, "ph", nullptr, nullptr);
    Tk_Image bm = Tk_GetImage(interp, tkwin, "bm", nullptr, nullptr);
    EXPECT_TRUE(Kez_IsPicture(pic));
    EXPECT_FALSE(Kez_IsPicture(ph));
    int isCopy;
    // isCopy decides ownership: 0 means the picture still belongs to the image and must not be
    // freed here, 1 means a picture converted from a photo, which the caller frees.
    Kez_Picture q = Kez_GetPictureFromImage(interp, pic, &isCopy);
    EXPECT_EQ(q->width, 3);
    EXPECT_EQ(isCopy, 0);
    EXPECT_EQ(Kez_GetPicturesFromPictureImage(interp, pic)->numLinks, 1);
    q = Kez_GetPictureFromImage(interp, ph, &isCopy);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(isCopy, 1);
    Kez_FreePicture(q);
    EXPECT_EQ(Kez_GetPictureFromImage(interp, bm, &isCopy), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "image is not a photo or picture");
    // Stricter than the lookup above: the photo that was converted there is refused here.
    EXPECT_EQ(Kez_GetPictureFromPictureImage(interp, ph), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "image is not a picture");
    Tk_FreeImage(pic);
    Tk_FreeImage(ph);
    Tk_FreeImage(bm);

    // A format name outside the built-in list cannot be registered.
    EXPECT_EQ(Kez_PictureRegisterFormat(interp, "webp", nullptr, nullptr,
                                        nullptr, nullptr, nullptr),
              TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "unknown format \"webp\"");
    EXPECT_EQ(Kez_PictureRegisterProc(interp, "testproc", nullptr), TCL_OK);
    // A procedure name can be registered once; the second try fails and leaves a message.
    EXPECT_EQ(Kez_PictureRegisterProc(interp, "testproc", nullptr),
              TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "picture procedure \"testproc\" is already registered.");
}

TEST_F(PictTk, SnapshotsAndReset)
{
    // The update maps and draws the frame; without it the snapshots would read a window that has
    // no red in it yet.
    ASSERT_EQ(Eval(interp, "frame .f -width 12 -height 8 -bg #ff0000; "
                           "pack .f; update; image create photo ph; "
                           "image create picture pic"),
              "pic");
    Tk_Window f = Tk_NameToWindow(interp, ".f", tkwin);
    ASSERT_NE(f, nullptr);
    // A 12 x 8 area is reduced to 6 x 4 and the photo takes that size. The frame is one flat
    // colour, so resampling leaves it exact.
    EXPECT_EQ(Kez_SnapPhoto(interp, f, Tk_WindowId(f), 0, 0, 12, 8, 6, 4,
                            "ph", 1.0f),
              TCL_OK);
    EXPECT_EQ(Eval(interp, "list [image width ph] [image height ph] "
                           "[ph get 3 2]"),
              "6 4 {255 0 0}");
    EXPECT_EQ(Kez_SnapPicture(interp, f, Tk_WindowId(f), 0, 0, 12, 8, 12, 8,
                              "pic", 1.0f),
              TCL_OK);
    // (11, 7) is the last pixel, so the snapshot must reach the far corner.
    EXPECT_EQ(Eval(interp, "list [pic width] [pic get 11 7]"), "12 #ff0000");
    EXPECT_EQ(Kez_SnapPhoto(interp, f, Tk_WindowId(f), 0, 0, 12, 8, 6, 4,
                            "nosuch", 1.0f),
              TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "can't find photo \"nosuch\"");
    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_SnapPicture(interp, f, Tk_WindowId(f), 0, 0, 12, 8, 12, 8,
                              "nosuch", 1.0f),
              TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "can't find picture \"nosuch\"");

    Kez_Picture p = Kez_CreatePicture(3, 3);
    Kez_BlankPicture(p, Kez_Pixel{0xFF00FF00});
    EXPECT_EQ(Kez_ResetPicture(interp, "pic", p), TCL_OK);
    // The image takes on the size of its new picture, going from 12 x 8 to 3 x 3.
    EXPECT_EQ(Eval(interp, "list [pic width] [pic get 1 1]"), "3 #00ff00");
    EXPECT_EQ(Kez_ResetPicture(interp, "nosuch", p), TCL_ERROR);
}

TEST_F(PictTk, BlendOverDrawableAndClip)
{
    Tk_MakeWindowExist(tkwin);
    Display *display = Tk_Display(tkwin);
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), 4, 4,
                                 Tk_Depth(tkwin));
    Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
    Kez_Picture blue = Kez_CreatePicture(4, 4);
    Kez_BlankPicture(blue, Kez_Pixel{0xFF0000FF});
    // Without the blend flag the blue is painted as opaque, giving the pixmap a known content to
    // blend over.
    blue->flags &= ~KEZ_PIC_BLEND;
    EXPECT_EQ(Kez_PaintPicture(painter, pixmap, blue, 0, 0, 4, 4, 0, 0, 0), 1);
    // Half-transparent red (blanking premultiplies it) over blue.
    Kez_Picture red = Kez_CreatePicture(4, 4);
    Kez_BlankPicture(red, Kez_Pixel{0x80800000});
    EXPECT_EQ(Kez_PaintPictureWithBlend(painter, pixmap, red, 0, 0, 4, 4, 0,
                                        0, 0),
              1);
    Kez_Picture back = Kez_DrawableToPicture(tkwin, pixmap, 0, 0, 4, 4, 1.0f);
    ASSERT_NE(back, nullptr);
    Kez_Pixel px = *Kez_PicturePixel(back, 2, 2);
    // Red is premultiplied to 128 * 128 / 255 = 64. The blue below keeps 255 - 128 = 127 parts of
    // 255, so 127 remains; the tolerance of 1 allows for rounding.
    EXPECT_NEAR(px.Red, 64, 1);
    EXPECT_EQ(px.Green, 0);
    EXPECT_NEAR(px.Blue, 127, 1);
    Kez_FreePicture(back);

    // A clip region limits painting until it is unset.
    Region region = XCreateRegion();
    // One pixel at the origin: (0, 0) may turn green while (3, 3) must keep the blend.
    XRectangle rect = {0, 0, 1, 1};
    XUnionRectWithRegion(&rect, region, region);
    Kez_SetPainterClipRegion(painter, region);
    Kez_Picture green = Kez_CreatePicture(4, 4);
    Kez_BlankPicture(green, Kez_Pixel{0xFF00FF00});
    green->flags &= ~KEZ_PIC_BLEND;
    Kez_PaintPicture(painter, pixmap, green, 0, 0, 4, 4, 0, 0, 0);
    // Painters are shared by gamma, so a clip left behind would also limit others that hold this
    // one.
    Kez_UnsetPainterClipRegion(painter);
    XDestroyRegion(region);
    back = Kez_DrawableToPicture(tkwin, pixmap, 0, 0, 4, 4, 1.0f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Kez_PicturePixel(back, 0, 0)->u32, 0xFF00FF00u);
    EXPECT_NE(Kez_PicturePixel(back, 3, 3)->u32, 0xFF00FF00u);
    Kez_FreePicture(back);
    Kez_FreePicture(green);
    Kez_FreePicture(red);
    Kez_FreePicture(blue);
    Kez_FreePainter(painter);
    Tk_FreePixmap(display, pixmap);
}

} // namespace
