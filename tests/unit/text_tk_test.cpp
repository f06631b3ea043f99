// Text layouts: line heights, justification, padding, underline, anchors,
// ellipsis measuring, and drawing upright and rotated (pixels checked).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>

#include <tk.h>
#include <X11/Xutil.h>

#include "kez.h"
#include "kezFont.h"
#include "kezPs.h"
#include "kezTestAlloc.h"
#include "kezText.h"

namespace {

class TextFixture : public testing::Test {
  protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK);
        ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        tkwin = Tk_MainWindow(interp);
        Tcl_Eval(interp, "wm geometry . 200x200+0+0; update");
        font = Kez_GetFont(interp, tkwin, "{DejaVu Sans Mono} 10");
        ASSERT_NE(font, nullptr);
        memset(&style, 0, sizeof(style));
        Kez_Ts_SetDrawStyle(&style, font, nullptr, nullptr, 0.0f,
                            TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
        style.underline = -1;
        Kez_Font_GetMetrics(font, &fm);
        m = Kez_TextWidth(font, "M", 1);
    }
    void TearDown() override
    {
        Kez_Ts_FreeStyle(Tk_Display(tkwin), &style);
        Kez_Font_Free(font);
        Tcl_DeleteInterp(interp);
    }
    Tcl_Interp *interp = nullptr;
    Tk_Window tkwin = nullptr;
    Kez_Font font = nullptr;
    Kez_TextStyle style;
    Kez_FontMetrics fm;
    int m = 0;
};

using Text = TextFixture;

TEST_F(Text, LayoutGeometry)
{
    ASSERT_GT(m, 0);
    struct Case {
        const char *text;
        int justify, leader, pad, underline;
        int numFragments, width, height;
        int x0, x1;             // x of the first two fragments
        int underlineFragment, underlineIndex;
    } cases[] = {
        {"MM\nMMMM\n", TK_JUSTIFY_LEFT, 0, 0, -1, 2, 4 * m, 2 * fm.lineSpace,
         0, 0, -1, 0},
        {"MM\nMMMM", TK_JUSTIFY_CENTER, 2, 0, -1, 2, 4 * m,
         2 * fm.lineSpace + 2, m, 0, -1, 0},
        {"MM\nMMMM", TK_JUSTIFY_RIGHT, 0, 3, 4, 2, 4 * m + 6,
         2 * fm.lineSpace + 6, 2 * m + 3, 3, 1, 1},
        {"", TK_JUSTIFY_LEFT, 2, 3, -1, 0, 6, 4, 0, 0, -1, 0},
        {"\n\nM", TK_JUSTIFY_LEFT, 0, 0, 2, 3, m, 3 * fm.lineSpace, 0, 0, 2,
         0},
    };
    for (const Case &c : cases) {
        style.justify = c.justify;
        style.leader = (unsigned short)c.leader;
        style.xPad.side1 = style.xPad.side2 = (unsigned short)c.pad;
        style.yPad.side1 = style.yPad.side2 = (unsigned short)c.pad;
        style.underline = (short)c.underline;
        Kez_TextLayout *lp = Kez_Ts_CreateLayout(c.text, -1, &style);
        EXPECT_EQ(lp->numFragments, c.numFragments) << c.text;
        EXPECT_EQ(lp->width, c.width) << c.text;
        EXPECT_EQ(lp->height, c.height) << c.text;
        if (lp->numFragments >= 2) {
            EXPECT_EQ(lp->fragments[0].x, c.x0) << c.text;
            EXPECT_EQ(lp->fragments[1].x, c.x1) << c.text;
            EXPECT_EQ(lp->fragments[1].y - lp->fragments[0].y,
                      fm.lineSpace + c.leader);
            EXPECT_EQ(lp->fragments[0].y, c.pad + fm.ascent);
        }
        if (c.underlineFragment >= 0) {
            EXPECT_EQ(lp->underlinePtr, lp->fragments + c.underlineFragment)
                << c.text;
            EXPECT_EQ(lp->underline, c.underlineIndex);
        } else {
            EXPECT_EQ(lp->underlinePtr, nullptr);
        }
        Kez_FreeTextLayout(lp);
    }
    int w = -1, h = -1;
    Kez_GetTextExtents(font, 0, "MM\nM\n", -1, &w, &h);
    EXPECT_EQ(w, 2 * m);
    EXPECT_EQ(h, 2 * fm.lineSpace);
}

TEST_F(Text, AnchorsAndMeasuring)
{
    struct Case {
        Tk_Anchor anchor;
        int x, y;
    } cases[] = {
        {TK_ANCHOR_CENTER, 80, 90}, {TK_ANCHOR_SE, 60, 80},
        {TK_ANCHOR_N, 80, 100},     {TK_ANCHOR_NE, 60, 100},
        {TK_ANCHOR_E, 60, 90},      {TK_ANCHOR_S, 80, 80},
        {TK_ANCHOR_SW, 100, 80},    {TK_ANCHOR_W, 100, 90},
        {TK_ANCHOR_NW, 100, 100},
    };
    for (const Case &c : cases) {
        int x, y;
        Kez_TranslateAnchor(100, 100, 40, 20, c.anchor, &x, &y);
        EXPECT_EQ(x, c.x) << c.anchor;
        EXPECT_EQ(y, c.y) << c.anchor;
        Kez_Point2d p = Kez_AnchorPoint(100, 100, 41, 21, c.anchor);
        EXPECT_NEAR(p.x, c.x == 80 ? 79.5 : c.x == 60 ? 59 : 100, 1e-9);
    }
    int ellipsis = Kez_TextWidth(font, "...", 3);
    int bytes = -1;
    EXPECT_EQ(Kez_MeasureText(font, "MMMM", 4, ellipsis - 1, &bytes), 0);
    EXPECT_EQ(bytes, -1);
    EXPECT_EQ(Kez_MeasureText(font, "MMMM", 4, ellipsis + 2 * m, &bytes),
              2 * m + ellipsis);
    EXPECT_EQ(bytes, 2);
    EXPECT_EQ(Kez_MeasureText(font, "MMMM", 4, 100 * m, &bytes), 4 * m);
    EXPECT_EQ(bytes, 4);
    EXPECT_EQ(Kez_MeasureText(font, "MMMM", 4, -1, nullptr), 4 * m);
}

int CountSet(Display *display, Pixmap pixmap, int w, int h, unsigned long bg,
             int *minX, int *maxX, int *minY, int *maxY)
{
    XImage *img = XGetImage(display, pixmap, 0, 0, (unsigned)w, (unsigned)h,
                            AllPlanes, ZPixmap);
    int n = 0;
    *minX = *minY = 1 << 20;
    *maxX = *maxY = -1;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            if (XGetPixel(img, x, y) != bg) {
                n++;
                *minX = std::min(*minX, x);
                *maxX = std::max(*maxX, x);
                *minY = std::min(*minY, y);
                *maxY = std::max(*maxY, y);
            }
        }
    }
    XDestroyImage(img);
    return n;
}

// Text drawn upright spans a wide, low area; rotated by 90 degrees through
// the stencil a tall, narrow one; at 30 degrees something in between.
TEST_F(Text, DrawingUprightAndRotated)
{
    Display *display = Tk_Display(tkwin);
    XColor *black = Tk_GetColor(interp, tkwin, "black");
    ASSERT_NE(black, nullptr);
    style.color = black;
    style.anchor = TK_ANCHOR_CENTER;
    int size = 200;
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), size, size,
                                 Tk_Depth(tkwin));
    XGCValues values;
    values.foreground = WhitePixelOfScreen(Tk_Screen(tkwin));
    GC clearGC = Tk_GetGC(tkwin, GCForeground, &values);
    struct Case {
        float angle;
        bool wide;
    } cases[] = {{0.0f, true}, {90.0f, false}, {-270.0f, false}, {30.0f, true}};
    for (const Case &c : cases) {
        XFillRectangle(display, pixmap, clearGC, 0, 0, size, size);
        style.angle = c.angle;
        Kez_DrawText(tkwin, pixmap, "MMMMMMMMMM", &style, 100, 100);
        int x0, x1, y0, y1;
        int n = CountSet(display, pixmap, size, size, values.foreground, &x0,
                         &x1, &y0, &y1);
        EXPECT_GT(n, 20) << c.angle;
        int w = x1 - x0 + 1, h = y1 - y0 + 1;
        EXPECT_EQ(w > h, c.wide) << c.angle << ": " << w << "x" << h;
        // Centred on the anchor point.
        EXPECT_NEAR((x0 + x1) / 2.0, 100, 4) << c.angle;
        EXPECT_NEAR((y0 + y1) / 2.0, 100, 4) << c.angle;
    }
    // 30 degrees: the bounding box is taller than the upright text.
    XFillRectangle(display, pixmap, clearGC, 0, 0, size, size);
    style.angle = 30.0f;
    Kez_DrawText(tkwin, pixmap, "MMMMMMMMMM", &style, 100, 100);
    int x0, x1, y0, y1;
    CountSet(display, pixmap, size, size, values.foreground, &x0, &x1, &y0,
             &y1);
    EXPECT_GT(y1 - y0 + 1, fm.lineSpace + 10 * m / 3);
    Tk_FreeGC(display, clearGC);
    Tk_FreePixmap(display, pixmap);
    Tk_FreeColor(black);
    style.color = nullptr;
}

// Underlining marks pixels below the baseline upright and nothing rotated;
// the drawn size is the rotated box.
TEST_F(Text, UnderlineAndDrawnSize)
{
    Display *display = Tk_Display(tkwin);
    XColor *black = Tk_GetColor(interp, tkwin, "black");
    ASSERT_NE(black, nullptr);
    style.color = black;
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), 200, 100,
                                 Tk_Depth(tkwin));
    XGCValues values;
    values.foreground = WhitePixelOfScreen(Tk_Screen(tkwin));
    GC clearGC = Tk_GetGC(tkwin, GCForeground, &values);
    Kez_TextLayout *lp = Kez_Ts_CreateLayout("MMMM", -1, &style);
    for (float angle : {0.0f, 30.0f}) {
        XFillRectangle(display, pixmap, clearGC, 0, 0, 200, 100);
        style.angle = angle;
        Kez_Ts_UnderlineLayout(tkwin, pixmap, lp, &style, 10, 10);
        int x0, x1, y0, y1;
        int n = CountSet(display, pixmap, 200, 100, values.foreground, &x0,
                         &x1, &y0, &y1);
        if (angle == 0.0f) {
            EXPECT_GT(n, 0);
            EXPECT_EQ(x0, 10);
            EXPECT_EQ(x1, 10 + 4 * m - 1);
            EXPECT_GT(y0, 10 + fm.ascent - 1);
        } else {
            EXPECT_EQ(n, 0);
        }
    }
    Kez_FreeTextLayout(lp);
    unsigned short size[2] = {0, 0};
    style.angle = 90.0f;
    Kez_DrawText2(tkwin, pixmap, "MMMM", &style, 50, 50, size);
    EXPECT_EQ(size[0], fm.lineSpace);
    EXPECT_EQ(size[1], 4 * m);
    style.angle = 0.0f;
    Kez_DrawText2(tkwin, pixmap, "MMMM", &style, 50, 50, size);
    EXPECT_EQ(size[0], 4 * m);
    Tk_FreeGC(display, clearGC);
    Tk_FreePixmap(display, pixmap);
    Tk_FreeColor(black);
    style.color = nullptr;
}

// Embossed text shows the background's light colour one pixel right and
// down of the dark one (swapped with state 0x4), upright and rotated.
TEST_F(Text, Embossed)
{
    ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    Kez_Bg bg = nullptr;
    ASSERT_EQ(Kez_GetBg(interp, tkwin, "grey50", &bg), TCL_OK)
        << Tcl_GetStringResult(interp);
    Display *display = Tk_Display(tkwin);
    XColor *black = Tk_GetColor(interp, tkwin, "black");
    style.color = black;
    style.bg = bg;
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), 200, 200,
                                 Tk_Depth(tkwin));
    XGCValues values;
    values.foreground = BlackPixelOfScreen(Tk_Screen(tkwin));
    GC clearGC = Tk_GetGC(tkwin, GCForeground, &values);
    for (float angle : {0.0f, 30.0f}) {
        for (int state : {0x2, 0x4}) {
            XFillRectangle(display, pixmap, clearGC, 0, 0, 200, 200);
            style.state = state;
            style.angle = angle;
            Kez_DrawText(tkwin, pixmap, "MMMM", &style, 20, 20);
            XImage *img = XGetImage(display, pixmap, 0, 0, 200, 200,
                                    AllPlanes, ZPixmap);
            std::set<unsigned long> colours;
            for (int y = 0; y < 200; y++) {
                for (int x = 0; x < 200; x++) {
                    unsigned long p = XGetPixel(img, x, y);
                    if (p != values.foreground) {
                        colours.insert(p);
                    }
                }
            }
            XDestroyImage(img);
            EXPECT_GE(colours.size(), 2u) << angle << " " << state;
        }
    }
    style.state = 0;
    style.bg = nullptr;
    Kez_Ts_FreeStyle(display, &style);
    Tk_FreeGC(display, clearGC);
    Tk_FreePixmap(display, pixmap);
    Kez_Bg_Free(bg);
    Tk_FreeColor(black);
    style.color = nullptr;
}

TEST_F(Text, PostScriptText)
{
    Kez_PageSetup setup;
    memset(&setup, 0, sizeof(setup));
    Kez_Ps ps = Kez_Ps_Create(interp, &setup);
    style.anchor = TK_ANCHOR_NW;
    Kez_Ps_DrawText(ps, "a(b)\t\xe2\x82\xac\nz", &style, 10, 20);
    int n;
    std::string text = Kez_Ps_GetValue(ps, &n);
    Kez_TextLayout *lp = Kez_Ts_CreateLayout("a(b)\t\xe2\x82\xac\nz", -1,
                                             &style);
    char head[128];
    snprintf(head, sizeof(head), "%d %d 0 %g %g BeginText\n", lp->width,
             lp->height, 10 + lp->width / 2.0, 20 + lp->height / 2.0);
    EXPECT_EQ(text.substr(0, strlen(head)), head);
    EXPECT_THAT(text, testing::HasSubstr("12.0 /Helvetica-Bold SetFont\n"
                                         "(a\\(b\\)\\011?) "));
    EXPECT_THAT(text, testing::HasSubstr("(z) "));
    EXPECT_THAT(text, testing::EndsWith("DrawAdjText\nEndText\n"));
    Kez_FreeTextLayout(lp);
    Kez_DBuffer_SetLength(Kez_Ps_GetDBuffer(ps), 0);
    Kez_Ps_DrawText(ps, "", &style, 0, 0);
    Kez_Ps_DrawText(ps, nullptr, &style, 0, 0);
    EXPECT_EQ(Kez_DBuffer_Length(Kez_Ps_GetDBuffer(ps)), 0u);
    Kez_Ps_Free(ps);
}

} // namespace
