// Text layouts: line heights, justification, padding, underline, anchors,
// ellipsis measuring, and drawing upright and rotated (pixels checked).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <tk.h>
#include <X11/Xutil.h>

#include "kez.h"
#include "kezFont.h"
#include "kezPs.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"
#include "kezText.h"

namespace {

// Builds text layouts in a fixed-width font and compares their lines, widths and positions with
// multiples of m, the width of one M, or draws into a pixmap and reads the ink back through
// CountSet. SetUp provides font, style, fm and m; a test then adjusts the style and builds or
// draws with it. Tests that put a colour in the style release it themselves and set the pointer
// back to null before TearDown runs. Two kinds of layout are covered: fragment layouts, whose
// lines step by fm.lineSpace, and chunked layouts, whose lines step by ascent plus descent.
class TextFixture : public KezTkTest {
  protected:
    void SetUp() override
    {
        // The base class has to supply interp and tkwin first. The macro returns on a fatal
        // failure there, so the font is not requested without a window.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        // The update handles pending geometry and mapping events, so the main window is realised
        // before tests pass its window id to Tk_GetPixmap.
        Tcl_Eval(interp, "wm geometry . 200x200+0+0; update");
        font = Kez_GetFont(interp, tkwin, "{DejaVu Sans Mono} 10");
        ASSERT_NE(font, nullptr);
        // The style is plain memory, so it is zeroed before the setter runs and no field starts
        // with garbage.
        memset(&style, 0, sizeof(style));
        Kez_Ts_SetDrawStyle(&style, font, nullptr, nullptr, 0.0f,
                            TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
        // Zero would name the first character, so -1 stands for no underlined character.
        style.underline = -1;
        Kez_Font_GetMetrics(font, &fm);
        m = Kez_TextWidth(font, "M", 1);
    }
    void TearDown() override
    {
        // The style goes first, while tkwin can still give its display and the font it refers to
        // exists. The base teardown comes last because the window is needed until then.
        Kez_Ts_FreeStyle(Tk_Display(tkwin), &style);
        Kez_Font_Free(font);
        KezTkTest::TearDown();
    }
    Kez_Font font = nullptr;
    Kez_TextStyle style;
    Kez_FontMetrics fm;
    int m = 0;
};

using Text = TextFixture;

TEST_F(Text, LayoutGeometry)
{
    // With m at zero, many of the expected widths and offsets below would collapse to zero and
    // prove little.
    ASSERT_GT(m, 0);
    // The leader counts between lines only: two lines with leader 2 are 2 * lineSpace + 2 high,
    // and empty text with padding 3 gives 3 + 3 - 2 = 4. A trailing newline opens no further line.
    // Centring MM over MMMM gives x = (4m - 2m) / 2 = m, and right justification with padding 3
    // gives 2m + 3. The underline index counts newlines too, so index 4 of "MM\nMMMM" is the
    // second M of the second line, fragment 1 index 1.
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
        // Empty text has no fragments, so positions are read only when the first two exist.
        if (lp->numFragments >= 2) {
            EXPECT_EQ(lp->fragments[0].x, c.x0) << c.text;
            EXPECT_EQ(lp->fragments[1].x, c.x1) << c.text;
            EXPECT_EQ(lp->fragments[1].y - lp->fragments[0].y,
                      fm.lineSpace + c.leader);
            EXPECT_EQ(lp->fragments[0].y, c.pad + fm.ascent);
        }
        if (c.underlineFragment >= 0) {
            // The underline is held as a pointer into the layout's own fragment array plus an
            // index within that fragment, so it is valid only as long as the layout.
            EXPECT_EQ(lp->underlinePtr, lp->fragments + c.underlineFragment)
                << c.text;
            EXPECT_EQ(lp->underline, c.underlineIndex);
        } else {
            EXPECT_EQ(lp->underlinePtr, nullptr);
        }
        Kez_FreeTextLayout(lp);
    }
    // Starting from -1 shows that both results are written. The final newline adds no third line
    // here either.
    int w = -1, h = -1;
    Kez_GetTextExtents(font, 0, "MM\nM\n", -1, &w, &h);
    EXPECT_EQ(w, 2 * m);
    EXPECT_EQ(h, 2 * fm.lineSpace);
}

TEST_F(Text, AnchorsAndMeasuring)
{
    // Expected corners for a 40 by 20 box anchored at (100, 100). Centre gives 100 - 40 / 2 = 80
    // and 100 - 20 / 2 = 90, while SE takes off the full size and gives (60, 80).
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
        // The expected x follows from the column in the integer table. The box is now 41 wide, so
        // a centred column gives 100 - 20.5 = 79.5, which shows that the floating-point version
        // keeps the half pixel; a right column gives 100 - 41 = 59.
        EXPECT_NEAR(p.x, c.x == 80 ? 79.5 : c.x == 60 ? 59 : 100, 1e-9);
    }
    int ellipsis = Kez_TextWidth(font, "...", 3);
    int bytes = -1;
    // One pixel less than the ellipsis needs: the result is 0 and the byte count is left
    // untouched, which is why bytes still holds -1.
    EXPECT_EQ(Kez_MeasureText(font, "MMMM", 4, ellipsis - 1, &bytes), 0);
    EXPECT_EQ(bytes, -1);
    // Room for the ellipsis and two letters: the returned width includes the dots, but the byte
    // count covers just the two letters kept.
    EXPECT_EQ(Kez_MeasureText(font, "MMMM", 4, ellipsis + 2 * m, &bytes),
              2 * m + ellipsis);
    EXPECT_EQ(bytes, 2);
    // Text that fits whole gets no ellipsis, so the width is that of the four letters alone.
    EXPECT_EQ(Kez_MeasureText(font, "MMMM", 4, 100 * m, &bytes), 4 * m);
    EXPECT_EQ(bytes, 4);
    // A negative maximum means no limit, and the byte count may be null.
    EXPECT_EQ(Kez_MeasureText(font, "MMMM", 4, -1, nullptr), 4 * m);
}

// Counts the pixels that differ from bg and returns their inclusive bounding box, so a width is
// maxX - minX + 1. Blended edge pixels count as ink, since the test is inequality with bg and not
// equality with a text colour. Without ink the minima stay at 1 << 20 and the maxima at -1, so
// callers must look at the count before they use the box. The area w by h must lie inside the
// pixmap, or XGetImage fails.
int CountSet(Display *display, Pixmap pixmap, int w, int h, unsigned long bg,
             int *minX, int *maxX, int *minY, int *maxY)
{
    // ZPixmap format yields whole pixel values, which can be compared directly with the pixel the
    // pixmap was cleared to.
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
    // Anchored at its centre, the block keeps its middle at the drawing point for any angle, so
    // one centre check serves all the cases.
    style.anchor = TK_ANCHOR_CENTER;
    int size = 200;
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), size, size,
                                 Tk_Depth(tkwin));
    XGCValues values;
    // This pixel is both the clearing colour and the background value that CountSet compares
    // against, so values must not change until the last count.
    values.foreground = WhitePixelOfScreen(Tk_Screen(tkwin));
    GC clearGC = Tk_GetGC(tkwin, GCForeground, &values);
    // 90 and -270 degrees are the same rotation and must both give a tall box. At 30 degrees the
    // ten letters still spread wider than they rise.
    struct Case {
        float angle;
        bool wide;
    } cases[] = {{0.0f, true}, {90.0f, false}, {-270.0f, false}, {30.0f, true}};
    for (const Case &c : cases) {
        // A new pixmap has undefined contents, and later rounds must not count the ink of the
        // angle before.
        XFillRectangle(display, pixmap, clearGC, 0, 0, size, size);
        style.angle = c.angle;
        Kez_DrawText(tkwin, pixmap, "MMMMMMMMMM", &style, 100, 100);
        int x0, x1, y0, y1;
        int n = CountSet(display, pixmap, size, size, values.foreground, &x0,
                         &x1, &y0, &y1);
        EXPECT_GT(n, 20) << c.angle;
        int w = x1 - x0 + 1, h = y1 - y0 + 1;
        // A failure prints the measured size with the angle, so a wrong orientation can be told
        // from missing ink.
        EXPECT_EQ(w > h, c.wide) << c.angle << ": " << w << "x" << h;
        // Centred on the anchor point.
        EXPECT_NEAR((x0 + x1) / 2.0, 100, 4) << c.angle;
        // The tolerance of 4 pixels allows for ink that does not fill the font's box: capital M
        // has no descender, so its middle lies a little off that of the line.
        EXPECT_NEAR((y0 + y1) / 2.0, 100, 4) << c.angle;
    }
    // 30 degrees: the bounding box is taller than the upright text.
    XFillRectangle(display, pixmap, clearGC, 0, 0, size, size);
    style.angle = 30.0f;
    Kez_DrawText(tkwin, pixmap, "MMMMMMMMMM", &style, 100, 100);
    int x0, x1, y0, y1;
    CountSet(display, pixmap, size, size, values.foreground, &x0, &x1, &y0,
             &y1);
    // The baseline alone rises 10m * sin 30 = 5m over the ten letters. The bound asks for the line
    // height plus a third of the length, which leaves room for blank margins around the glyphs.
    EXPECT_GT(y1 - y0 + 1, fm.lineSpace + 10 * m / 3);
    Tk_FreeGC(display, clearGC);
    Tk_FreePixmap(display, pixmap);
    Tk_FreeColor(black);
    // Cleared so that TearDown does not hand Kez_Ts_FreeStyle a pointer to the released colour.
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
    // One layout serves both angles: it is built while the style is upright, and the angle is read
    // from the style at drawing time.
    Kez_TextLayout *lp = Kez_Ts_CreateLayout("MMMM", -1, &style);
    for (float angle : {0.0f, 30.0f}) {
        XFillRectangle(display, pixmap, clearGC, 0, 0, 200, 100);
        style.angle = angle;
        // With style.underline at -1 the bar runs under the whole text and not under a single
        // character.
        Kez_Ts_UnderlineLayout(tkwin, pixmap, lp, &style, 10, 10);
        int x0, x1, y0, y1;
        int n = CountSet(display, pixmap, 200, 100, values.foreground, &x0,
                         &x1, &y0, &y1);
        if (angle == 0.0f) {
            EXPECT_GT(n, 0);
            EXPECT_EQ(x0, 10);
            // The box is inclusive, so a bar of 4m pixels that starts at column 10 ends at 10 + 4m
            // - 1.
            EXPECT_EQ(x1, 10 + 4 * m - 1);
            // The baseline lies at 10 + fm.ascent, so the bar may start on it but not above it.
            EXPECT_GT(y0, 10 + fm.ascent - 1);
        } else {
            EXPECT_EQ(n, 0);
        }
    }
    Kez_FreeTextLayout(lp);
    // Receives the drawn width and then the height. A quarter turn swaps them, so the line height
    // becomes the width and 4m the height.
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
    // The pixmap is cleared to black here, not white, so the light and dark shades of the grey
    // background both stand out from it.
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
            // Gathers the distinct pixel values other than the clearing colour. Both shades of the
            // relief must appear; smoothed edges may add more, hence at least two and not exactly
            // two.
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
    // The style lets go of the background before the style is freed and before Kez_Bg_Free, so
    // nothing refers to it afterwards. TearDown frees the same style once more, which is why its
    // pointers are nulled here.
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
    // The string mixes parentheses, a tab, a character beyond Latin-1 and a newline, so escaping,
    // substitution and line splitting are tested in one go.
    Kez_Ps_DrawText(ps, "a(b)\t\xe2\x82\xac\nz", &style, 10, 20);
    int n;
    std::string text = Kez_Ps_GetValue(ps, &n);
    // The same text laid out with the same style supplies the size that the PostScript header is
    // expected to carry.
    Kez_TextLayout *lp = Kez_Ts_CreateLayout("a(b)\t\xe2\x82\xac\nz", -1,
                                             &style);
    char head[128];
    // The header holds width, height, angle 0 and the centre of the block. With the NW anchor at
    // (10, 20), a layout 40 wide has its centre at x = 10 + 20 = 30.
    snprintf(head, sizeof(head), "%d %d 0 %g %g BeginText\n", lp->width,
             lp->height, 10 + lp->width / 2.0, 20 + lp->height / 2.0);
    EXPECT_EQ(text.substr(0, strlen(head)), head);
    // Parentheses delimit PostScript strings and so must be escaped. The tab comes out as octal
    // \011, and the euro sign is replaced by a question mark.
    EXPECT_THAT(text, testing::HasSubstr("12.0 /Helvetica-Bold SetFont\n"
                                         "(a\\(b\\)\\011?) "));
    EXPECT_THAT(text, testing::HasSubstr("(z) "));
    EXPECT_THAT(text, testing::EndsWith("DrawAdjText\nEndText\n"));
    Kez_FreeTextLayout(lp);
    // The buffer is emptied first, so the length check below shows that neither an empty nor a
    // null string writes anything, not even a header.
    Kez_DBuffer_SetLength(Kez_Ps_GetDBuffer(ps), 0);
    Kez_Ps_DrawText(ps, "", &style, 0, 0);
    Kez_Ps_DrawText(ps, nullptr, &style, 0, 0);
    EXPECT_EQ(Kez_DBuffer_Length(Kez_Ps_GetDBuffer(ps)), 0u);
    Kez_Ps_Free(ps);
}

// Title layouts wrap at the maximum length after a word, else before an
// inner capital, else where the room runs out; at most 50 lines.
TEST_F(Text, TitleLayout)
{
    // A zero m would turn each maxLength into 0, which means no limit, and no line would wrap.
    ASSERT_GT(m, 0);
    std::string many;
    // 120 letters, which at one letter per line would need 120 lines and so run well past the
    // limit of 50.
    for (int i = 0; i < 60; i++) {
        many += "ab";
    }
    // With room for 12, "HelloWorldAg" fits and the cut falls back to the capital A. With room for
    // 9, "one two t" falls back to the end of "two", and the blank opens the next line as "
    // three". A maximum of 0 does not wrap, and empty text yields no lines.
    struct Case {
        const char *text;
        int maxChars;
        std::vector<std::string> lines;
    } cases[] = {
        {"HelloWorldAgain", 12, {"HelloWorld", "Again"}},
        {"HelloWorld", 8, {"Hello", "World"}},
        {"abcdefghijklmnop", 6, {"abcdef", "ghijkl", "mnop"}},
        {"one two three", 9, {"one two", " three"}},
        // A line that starts with the blank left from the cut before keeps
        // its first character.
        {"a bbbbbbbbbbbbbbbbbbbb", 5,
         {"a", " bbbb", "bbbbb", "bbbbb", "bbbbb", "b"}},
        {"xyz", 0, {"xyz"}},
        {"", 5, {}},
    };
    for (const Case &c : cases) {
        style.maxLength = c.maxChars * m;
        Kez_TextLayout *lp = Kez_Ts_TitleLayout(c.text, -1, &style);
        // Fatal because the loop below uses the fragment number to index the expected lines.
        ASSERT_EQ(lp->numFragments, (int)c.lines.size()) << c.text;
        int widest = 0;
        for (int i = 0; i < lp->numFragments; i++) {
            const Kez_TextFragment &f = lp->fragments[i];
            // A fragment is delimited by its count, not by a terminator, so the comparison copies
            // exactly that many bytes.
            EXPECT_EQ(std::string(f.text, (size_t)f.count), c.lines[i])
                << c.text;
            EXPECT_EQ(f.width, (int)c.lines[i].size() * m) << c.text;
            EXPECT_EQ(f.y, fm.ascent + i * fm.lineSpace) << c.text;
            widest = std::max(widest, f.width);
        }
        EXPECT_EQ(lp->width, widest) << c.text;
        EXPECT_EQ(lp->height, (int)c.lines.size() * fm.lineSpace) << c.text;
        Kez_FreeTextLayout(lp);
    }
    // 50 lines at most; lines advance by the line space alone, the height
    // loses the leader and the top padding moves the baselines.
    style.maxLength = m;
    style.leader = 3;
    style.yPad.side1 = 4;
    Kez_TextLayout *lp = Kez_Ts_TitleLayout(many.c_str(), -1, &style);
    EXPECT_EQ(lp->numFragments, 50);
    EXPECT_EQ(lp->fragments[49].y, 4 + fm.ascent + 49 * fm.lineSpace);
    EXPECT_EQ(lp->height, 4 + 50 * fm.lineSpace - 3);
    Kez_FreeTextLayout(lp);
    // Centre and right justification against the widest line.
    style.leader = 0;
    style.yPad.side1 = 0;
    style.maxLength = 4 * m;
    for (int justify : {TK_JUSTIFY_CENTER, TK_JUSTIFY_RIGHT}) {
        style.justify = justify;
        lp = Kez_Ts_TitleLayout("abcdef", -1, &style);
        ASSERT_EQ(lp->numFragments, 2);
        EXPECT_EQ(lp->fragments[0].x, 0);
        // Room for four letters splits the text into "abcd" and "ef". The second line leaves 2m
        // free, so centring moves it by m and right justification by 2m.
        EXPECT_EQ(lp->fragments[1].x,
                  justify == TK_JUSTIFY_CENTER ? m : 2 * m);
        Kez_FreeTextLayout(lp);
    }
}

// Goes by the byte count, not the character count, so text with multi-byte characters is copied
// whole.
std::string ChunkText(const Kez_LayoutChunk &c)
{
    return std::string(c.start, (size_t)c.numBytes);
}

// Chunked layouts: words wrapped at the wrap length with their trailing
// blanks, tabs to the tab stops, newline chunks, justification.
TEST_F(Text, ChunkLayoutGeometry)
{
    ASSERT_GT(m, 0);
    // Chunked lines are spaced by this sum and not by fm.lineSpace, which the fragment layouts
    // above use.
    int line = fm.ascent + fm.descent;
    int w, h;
    // One expected chunk. displayWidth leaves out trailing blanks that totalWidth includes, so
    // "aaa bbb " has 7m against 8m. A displayChars of -1 marks tab, newline and empty chunks, and
    // a displayWidth of -1 means that the widths are not compared.
    struct Chunk {
        const char *text;
        int x, line, displayChars, displayWidth, totalWidth;
    };
    // In "ab\tc\nde" the tab starts at 2m and runs to the stop at 8m, so it is 6m wide and c ends
    // at 9m. Unlike in a fragment layout, a final newline does open another line, which holds an
    // empty chunk, and empty text still gives one line.
    struct Case {
        const char *text;
        int wrapChars, justify, flags;
        int width, lines;
        std::vector<Chunk> chunks;
    } cases[] = {
        {"aaa bbb ccc", 9, TK_JUSTIFY_LEFT, 0, 7 * m, 2,
         {{"aaa bbb ", 0, 0, 7, 7 * m, 8 * m}, {"ccc", 0, 1, 3, 3 * m, 3 * m}}},
        {"aaa bbb ccc", 9, TK_JUSTIFY_RIGHT, 0, 7 * m, 2,
         {{"aaa bbb ", 0, 0, 7, 7 * m, 8 * m},
          {"ccc", 4 * m, 1, 3, 3 * m, 3 * m}}},
        {"aaa bbb ccc", 9, TK_JUSTIFY_CENTER, 0, 7 * m, 2,
         {{"aaa bbb ", 0, 0, 7, 7 * m, 8 * m},
          {"ccc", 2 * m, 1, 3, 3 * m, 3 * m}}},
        {"ab\tc\nde", 0, TK_JUSTIFY_LEFT, 0, 9 * m, 2,
         {{"ab", 0, 0, 2, 2 * m, 2 * m},
          {"\t", 2 * m, 0, -1, 6 * m, 6 * m},
          {"c", 8 * m, 0, 1, m, m},
          {"\n", 9 * m, 0, -1, 0, 0},
          {"de", 0, 1, 2, 2 * m, 2 * m}}},
        // Ignored tabs and newlines are measured as text.
        {"ab\tc", 0, TK_JUSTIFY_LEFT, TK_IGNORE_TABS, -1, 1,
         {{"ab\tc", 0, 0, 4, -1, -1}}},
        {"abc\n", 0, TK_JUSTIFY_LEFT, 0, 3 * m, 2,
         {{"abc", 0, 0, 3, 3 * m, 3 * m},
          {"\n", 3 * m, 0, -1, 0, 0},
          {"", 0, 1, -1, 0, 0}}},
        {"", 0, TK_JUSTIFY_LEFT, 0, 0, 1, {{"", 0, 0, -1, 0, 0}}},
    };
    for (const Case &c : cases) {
        Kez_ChunkLayout *lp =
            Kez_ComputeTextLayout(font, c.text, -1, c.wrapChars * m,
                                  (Tk_Justify)c.justify, c.flags, &w, &h);
        ASSERT_NE(lp, nullptr);
        if (c.width >= 0) {
            EXPECT_EQ(w, c.width) << c.text;
        }
        EXPECT_EQ(lp->width, w);
        EXPECT_EQ(h, c.lines * line) << c.text;
        // Fatal, since the expected chunks are indexed by the layout's chunk number.
        ASSERT_EQ(lp->numChunks, (int)c.chunks.size()) << c.text;
        for (int i = 0; i < lp->numChunks; i++) {
            const Kez_LayoutChunk &k = lp->chunks[i];
            const Chunk &e = c.chunks[i];
            EXPECT_EQ(ChunkText(k), e.text) << c.text << " " << i;
            EXPECT_EQ(k.x, e.x) << c.text << " " << i;
            EXPECT_EQ(k.y, fm.ascent + e.line * line) << c.text << " " << i;
            EXPECT_EQ(k.numDisplayChars, e.displayChars) << c.text << " " << i;
            if (e.displayWidth >= 0) {
                EXPECT_EQ(k.displayWidth, e.displayWidth) << c.text << " " << i;
                EXPECT_EQ(k.totalWidth, e.totalWidth) << c.text << " " << i;
            }
        }
        Kez_FreeTextLayout(lp);
    }
    // A character count limits the text; no font or string, no layout.
    Kez_ChunkLayout *lp = Kez_ComputeTextLayout(font, "\xc3\xa9\xc3\xa9xyz", 3,
                                                0, TK_JUSTIFY_LEFT, 0, &w, &h);
    ASSERT_EQ(lp->numChunks, 1);
    // The limit of 3 counts characters: two accented letters of two bytes each and the x make 2 +
    // 2 + 1 = 5 bytes.
    EXPECT_EQ(lp->chunks[0].numBytes, 5);
    EXPECT_EQ(lp->chunks[0].numChars, 3);
    Kez_FreeTextLayout(lp);
    // A count past the end takes the whole string, and no byte more.
    lp = Kez_ComputeTextLayout(font, "ab", 1000, 0, TK_JUSTIFY_LEFT, 0, &w,
                               &h);
    ASSERT_EQ(lp->numChunks, 1);
    EXPECT_EQ(lp->chunks[0].numBytes, 2);
    Kez_FreeTextLayout(lp);
    // Preset to a nonzero value to show that a failed call sets both sizes to 0. The call after it
    // shows that the size pointers may be null.
    w = h = 7;
    EXPECT_EQ(Kez_ComputeTextLayout(nullptr, "x", -1, 0, TK_JUSTIFY_LEFT, 0,
                                    &w, &h),
              nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(Kez_ComputeTextLayout(font, nullptr, -1, 0, TK_JUSTIFY_LEFT, 0,
                                    nullptr, nullptr),
              nullptr);
}

// Character boxes as the classic widgets ask for them.
TEST_F(Text, ChunkLayoutCharBbox)
{
    int line = fm.ascent + fm.descent;
    Kez_ChunkLayout *lp = Kez_ComputeTextLayout(
        font, "aaa bbb ccc", -1, 9 * m, TK_JUSTIFY_LEFT, 0, nullptr, nullptr);
    // Wrapping at 9m puts "aaa bbb " on the first line, so index 8 is the first c of the second.
    // Index 11 equals the length and is still found, as a zero-width position after the last
    // letter; 12 and -1 are not found.
    struct Case {
        int index, found, x, y, width;
    } cases[] = {
        {0, 1, 0, 0, m},          {2, 1, 2 * m, 0, m},
        {7, 1, 7 * m, 0, 0},      // the blank past the width: cut to 0
        {8, 1, 0, line, m},       {10, 1, 2 * m, line, m},
        {11, 1, 3 * m, line, 0},  // just past the end
        {12, 0, 0, 0, 0},         {-1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int x = -9, y = -9, bw = -9, bh = -9;
        EXPECT_EQ(Kez_CharBbox(lp, c.index, &x, &y, &bw, &bh), c.found)
            << c.index;
        if (c.found) {
            EXPECT_EQ(x, c.x) << c.index;
            EXPECT_EQ(y, c.y) << c.index;
            EXPECT_EQ(bw, c.width) << c.index;
            EXPECT_EQ(bh, line) << c.index;
        }
    }
    // A caller may pass null for the parts of the box it does not want.
    EXPECT_EQ(Kez_CharBbox(lp, 0, nullptr, nullptr, nullptr, nullptr), 1);
    Kez_FreeTextLayout(lp);
    // A tab's box runs to its stop.
    lp = Kez_ComputeTextLayout(font, "a\tb", -1, 0, TK_JUSTIFY_LEFT, 0,
                               nullptr, nullptr);
    int x, bw;
    ASSERT_EQ(Kez_CharBbox(lp, 1, &x, nullptr, &bw, nullptr), 1);
    EXPECT_EQ(x, m);
    // The tab starts after one letter, so its box covers the rest of the first tab stop.
    EXPECT_EQ(bw, fm.tabWidth - m);
    Kez_FreeTextLayout(lp);
}

// Drawing a character range and underlining one character of a chunked
// layout, read back as pixels.
TEST_F(Text, ChunkLayoutDrawing)
{
    Display *display = Tk_Display(tkwin);
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), 200, 100,
                                 Tk_Depth(tkwin));
    XGCValues values;
    values.foreground = WhitePixelOfScreen(Tk_Screen(tkwin));
    GC clearGC = Tk_GetGC(tkwin, GCForeground, &values);
    values.foreground = BlackPixelOfScreen(Tk_Screen(tkwin));
    GC gc = Tk_GetGC(tkwin, GCForeground, &values);
    // Kept apart because values.foreground has just been overwritten with black for the drawing
    // GC, while CountSet needs the clearing colour.
    unsigned long white = WhitePixelOfScreen(Tk_Screen(tkwin));
    Kez_ChunkLayout *lp = Kez_ComputeTextLayout(
        font, "MMMM\nMMMM", -1, 0, TK_JUSTIFY_LEFT, 0, nullptr, nullptr);
    int line = fm.ascent + fm.descent;
    // The range includes first and excludes last, with -1 for the end of the text. The newline
    // takes index 4, so the second line covers 5 to 8, and the range 6 to 8 inks the columns from
    // m up to 3m.
    struct Case {
        int first, last;
        int x0, x1, lines;   // expected ink columns [x0, x1) and lines
    } cases[] = {
        {0, -1, 0, 4 * m, 2},
        {1, 3, m, 3 * m, 1},
        {6, 8, m, 3 * m, 1},     // the second line's second and third
        {4, 5, 0, 0, 0},         // the newline alone draws nothing
    };
    for (const Case &c : cases) {
        XFillRectangle(display, pixmap, clearGC, 0, 0, 200, 100);
        Kez_DrawTextLayout(display, pixmap, gc, lp, 10, 10, c.first, c.last);
        int x0, x1, y0, y1;
        int n = CountSet(display, pixmap, 200, 100, white, &x0, &x1, &y0, &y1);
        if (c.lines == 0) {
            EXPECT_EQ(n, 0) << c.first;
            continue;
        }
        ASSERT_GT(n, 0) << c.first;
        EXPECT_GE(x0, 10 + c.x0) << c.first;
        EXPECT_LT(x1, 10 + c.x1) << c.first;
        // Together with the bound above, this puts the right edge of the ink inside the last
        // expected character, so a range that stops one letter short fails.
        EXPECT_GT(x1, 10 + c.x1 - m) << c.first;
        // Ink taller than one line means that both lines were drawn.
        EXPECT_EQ(y1 - y0 + 1 > line, c.lines == 2) << c.first;
    }
    // The underline of character 5 (the second line's first): one bar
    // of the character's width under the second baseline.
    XFillRectangle(display, pixmap, clearGC, 0, 0, 200, 100);
    Kez_UnderlineTextLayout(display, pixmap, gc, lp, 10, 10, 5);
    int x0, x1, y0, y1;
    ASSERT_GT(CountSet(display, pixmap, 200, 100, white, &x0, &x1, &y0, &y1),
              0);
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(x1, 10 + m - 1);
    EXPECT_EQ(y0, 10 + line + fm.ascent + fm.underlinePos);
    // A font that reports no underline thickness still gets a bar of one pixel.
    EXPECT_EQ(y1 - y0 + 1, std::max(fm.underlineHeight, 1));
    // A newline character has no width to underline.
    XFillRectangle(display, pixmap, clearGC, 0, 0, 200, 100);
    Kez_UnderlineTextLayout(display, pixmap, gc, lp, 10, 10, 4);
    // Index 99 lies past the nine characters of the text and must draw nothing as well.
    Kez_UnderlineTextLayout(display, pixmap, gc, lp, 10, 10, 99);
    EXPECT_EQ(CountSet(display, pixmap, 200, 100, white, &x0, &x1, &y0, &y1),
              0);
    Kez_FreeTextLayout(lp);
    Tk_FreeGC(display, gc);
    Tk_FreeGC(display, clearGC);
    Tk_FreePixmap(display, pixmap);
}

// The rotated-font entry point places the rotated block by its anchor,
// once the font has the face for the angle.
TEST_F(Text, RotatedFontEntryPoint)
{
    Display *display = Tk_Display(tkwin);
    XColor *black = Tk_GetColor(interp, tkwin, "black");
    style.color = black;
    style.anchor = TK_ANCHOR_NW;
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), 200, 200,
                                 Tk_Depth(tkwin));
    XGCValues values;
    values.foreground = WhitePixelOfScreen(Tk_Screen(tkwin));
    GC clearGC = Tk_GetGC(tkwin, GCForeground, &values);
    XFillRectangle(display, pixmap, clearGC, 0, 0, 200, 200);
    // Has to come before the drawing call, which relies on the font already having a face for this
    // angle.
    ASSERT_EQ(font->fontClass->canRotate(font, 90.0f), 1);
    // The layout itself is upright; the angle goes to the drawing call as an argument, and
    // style.angle stays 0.
    Kez_TextLayout *lp = Kez_Ts_CreateLayout("MMMMMMMM", -1, &style);
    Kez_DrawTextWithRotatedFont(tkwin, pixmap, &style, lp, 20, 30, 90.0f);
    int x0, x1, y0, y1;
    ASSERT_GT(CountSet(display, pixmap, 200, 200, values.foreground, &x0, &x1,
                       &y0, &y1),
              20);
    // The rotated block is lineSpace wide and 8 m tall from (20, 30).
    EXPECT_GE(x0, 20);
    EXPECT_LE(x1, 20 + fm.lineSpace);
    EXPECT_GE(y0, 30);
    EXPECT_LE(y1, 30 + 8 * m + 1);
    // Eight letters running down the page must ink well over 6m of the 8m, which upright text
    // could not do.
    EXPECT_GT(y1 - y0, 6 * m);
    Kez_FreeTextLayout(lp);
    Tk_FreeGC(display, clearGC);
    Tk_FreePixmap(display, pixmap);
    Tk_FreeColor(black);
    style.color = nullptr;
}

} // namespace
