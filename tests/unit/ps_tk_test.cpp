// The PostScript output buffer: exact text of its snippets, page placement,
// and a Ghostscript run of every snippet inside a prologue of our own.
// Also the AFM reader on fixtures and on the library's URW copies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tk.h>

#include "kez.h"
#include "kezAfm.h"
#include "kezPs.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

using testing::HasSubstr;

// Defines the procedures that the buffer's output calls.
const char *kPrologue =
    "/SetFont { findfont exch scalefont setfont } def\n"
    "/BeginText { gsave translate rotate pop pop } def\n"
    "/DrawAdjText { moveto pop show } def\n"
    "/EndText { grestore } def\n"
    "/DashesProc {} def\n"
    "/StippleFill { pop pop pop } def\n";

// The buffer is created with a pointer to setup, not with settled values, so a test changes a
// field such as setup.flags or setup.level and the next Kez_Ps call follows it. Tests read the
// result through Text(), and call Clear() to look at one call in isolation.
class PsFixture : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal failure in the base class stops here, because the interpreter it provides is
        // needed by the next lines.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        SetKezLibrary();
        // Zeroed fields mean no flags and no colour or font map; each test then sets just what it
        // needs.
        memset(&setup, 0, sizeof(setup));
        ps = Kez_Ps_Create(interp, &setup);
    }
    void TearDown() override
    {
        // The buffer was made with the base class's interpreter, so it goes first, in reverse
        // order of SetUp.
        Kez_Ps_Free(ps);
        KezTkTest::TearDown();
    }
    // Returns a copy built with the explicit length, so it outlives a later Clear() and would keep
    // a NUL byte in the output.
    std::string Text()
    {
        int n;
        const char *s = Kez_Ps_GetValue(ps, &n);
        return std::string(s, (size_t)n);
    }
    // Cuts the underlying string buffer to length 0; the buffer object and its link to setup stay
    // as they are.
    void Clear() { Kez_DBuffer_SetLength(Kez_Ps_GetDBuffer(ps), 0); }

    // Runs the text so far in Ghostscript after the prologue; the
    // interpreter's own messages, empty when it ran clean.
    std::string RunGhostscript()
    {
        // mkstemp writes the final name over the X characters, so this must be a writable array,
        // not a pointer to a literal.
        char path[] = "/tmp/kezpsXXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        // The prologue has to come first, because the snippets call its procedures by name. The
        // showpage completes the page.
        std::string text = std::string(kPrologue) + Text() + "\nshowpage\n";
        EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
        // The nullpage device throws the rendering away, so what comes back is error text only.
        // The shell sends standard error to the same pipe, since popen captures just standard
        // output.
        std::string cmd = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE "
                                      "-sDEVICE=nullpage ") +
                          path + " 2>&1";
        FILE *f = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        size_t n;
        // Reading until end of file before pclose lets the child write as much as it likes without
        // stopping on a full pipe.
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
            out.append(buf, n);
        }
        int status = pclose(f);
        unlink(path);
        // A run that fails without printing anything would look clean to callers that compare with
        // an empty string, so the status is turned into text.
        if (status != 0 && out.empty()) {
            out = "exit status " + std::to_string(status);
        }
        return out;
    }

    // Must live as long as ps, which refers to it.
    Kez_PageSetup setup;
    Kez_Ps ps = nullptr;
};

using Ps = PsFixture;

// Distances become whole points at 72 to the inch, with the fraction dropped: "1.5 c" is 1.5 /
// 2.54 * 72 = 42.5, giving 42, and "1m" is 2.8, giving 2. Blanks may stand around the number and
// the unit, but "3cm" has text left over after its unit and fails, as do negative, empty,
// non-finite and too large values.
TEST_F(Ps, PicaAndPad)
{
    struct Case {
        const char *value;
        int code, points;
    } cases[] = {
        {"2i", TCL_OK, 144}, {"1.5 c", TCL_OK, 42}, {"10", TCL_OK, 10},
        {" 3 p ", TCL_OK, 3}, {"1m", TCL_OK, 2},  {"3cm", TCL_ERROR, 0},
        {"-1", TCL_ERROR, 0}, {"", TCL_ERROR, 0}, {"nan", TCL_ERROR, 0},
        {"1e300i", TCL_ERROR, 0},
    };
    for (const Case &c : cases) {
        int points = 0;
        Tcl_Obj *obj = Tcl_NewStringObj(c.value, -1);
        // A new Tcl object has a count of zero; holding a reference keeps it valid until the
        // matching decrement below.
        Tcl_IncrRefCount(obj);
        EXPECT_EQ(Kez_Ps_GetPicaFromObj(interp, obj, &points), c.code)
            << c.value;
        if (c.code == TCL_OK) {
            EXPECT_EQ(points, c.points) << c.value;
        } else {
            // The message must quote the value exactly as given, which also covers the empty
            // string.
            EXPECT_EQ(std::string(Tcl_GetStringResult(interp)),
                      std::string("bad screen distance \"") + c.value + "\"");
        }
        Tcl_DecrRefCount(obj);
    }
    // One element sets both sides and two set them separately; any other count is an error. In "1
    // x" the first element is valid, yet side1 must still be 0 after the failure.
    struct PadCase {
        const char *value;
        int code, side1, side2;
        const char *message;
    } pads[] = {
        {"10 20", TCL_OK, 10, 20, ""},
        {"10", TCL_OK, 10, 10, ""},
        {"1 2 3", TCL_ERROR, 0, 0, "wrong # elements in padding list"},
        {"", TCL_ERROR, 0, 0, "wrong # elements in padding list"},
        {"1 x", TCL_ERROR, 0, 0, "bad screen distance \"x\""},
    };
    for (const PadCase &c : pads) {
        Kez_Pad pad = {0, 0};
        Tcl_Obj *obj = Tcl_NewStringObj(c.value, -1);
        Tcl_IncrRefCount(obj);
        // The last distance case leaves an error message in the interpreter, and the successful
        // cases here expect an empty result.
        Tcl_ResetResult(interp);
        EXPECT_EQ(Kez_Ps_GetPadFromObj(interp, obj, &pad), c.code) << c.value;
        EXPECT_EQ(pad.side1, c.side1) << c.value;
        EXPECT_EQ(pad.side2, c.side2) << c.value;
        EXPECT_STREQ(Tcl_GetStringResult(interp), c.message) << c.value;
        Tcl_DecrRefCount(obj);
    }
}

// The function takes a page setup and the size of the plot, 100 by 50 here, writes paper size and
// box into the setup and returns the scale.
TEST_F(Ps, BoundingBox)
{
    // Box corners are inclusive: with padding 10, a width of 100 runs from 10 to 109. Landscape
    // swaps the plot's sides. A requested width of 60 leaves 40 points for 100, so the scale is
    // 0.4 and the height 20. Centring on 200 by 100 gives margins of 50 and 25. For the fifth case
    // the width would allow a scale of 2, but the unrequested height stays at 70 and limits it to
    // 1; asking for 120 as well gives 2.
    struct Case {
        unsigned flags;
        int reqWidth, reqHeight;
        float scale;
        int paperW, paperH, x1, y1, x2, y2;
    } cases[] = {
        {0, 0, 0, 1.0f, 120, 70, 10, 10, 109, 59},
        {KEZ_PS_LANDSCAPE, 0, 0, 1.0f, 70, 120, 10, 10, 59, 109},
        {0, 60, 0, 0.4f, 60, 70, 10, 10, 49, 29},
        {KEZ_PS_CENTER, 200, 100, 1.0f, 200, 100, 50, 25, 149, 74},
        {KEZ_PS_MAXPECT, 220, 0, 1.0f, 220, 70, 10, 10, 109, 59},
        {KEZ_PS_MAXPECT, 220, 120, 2.0f, 220, 120, 10, 10, 209, 109},
    };
    for (const Case &c : cases) {
        Kez_PageSetup s;
        // Paper size and box are results as well as fields of the same struct, so each case starts
        // from a zeroed one.
        memset(&s, 0, sizeof(s));
        s.xPad = {10, 10};
        s.yPad = {10, 10};
        s.flags = c.flags;
        s.reqPaperWidth = c.reqWidth;
        s.reqPaperHeight = c.reqHeight;
        float scale = Kez_Ps_ComputeBoundingBox(&s, 100, 50);
        EXPECT_FLOAT_EQ(scale, c.scale) << c.flags << " " << c.reqWidth;
        EXPECT_EQ(s.paperWidth, c.paperW);
        EXPECT_EQ(s.paperHeight, c.paperH);
        EXPECT_EQ(s.left, c.x1);
        EXPECT_EQ(s.bottom, c.y1);
        EXPECT_EQ(s.right, c.x2);
        EXPECT_EQ(s.top, c.y2);
    }
}

// Each part checks the exact text of one call, clearing in between. The last part leaves several
// snippets in the buffer together and runs them in Ghostscript.
TEST_F(Ps, ColoursLinesAndShapes)
{
    XColor color;
    // Only the high byte of a 16-bit channel counts: 0xFF00 gives 255 / 255 = 1, and 0x8000 gives
    // 128 / 255 = 0.501961.
    color.red = 0xFF00;
    color.green = 0x8000;
    color.blue = 0;
    // The dash list ends at the 0.
    unsigned char dashes[] = {4, 2, 0};
    // A line width of 0 is written as 1. X numbers its cap styles from CapNotLast, so CapRound is
    // 2 there but 1 in PostScript, while the join number 2 means bevel in both.
    Kez_Ps_XSetLineAttributes(ps, &color, 0, dashes, CapRound, JoinBevel);
    EXPECT_EQ(Text(), "2 setlinejoin\n1 setlinecap\n1 0.501961 0 setrgbcolor\n"
                      "1 setlinewidth\n[  4 2] 0 setdash\n/DashesProc {} def\n");
    Clear();
    setup.flags = KEZ_PS_GREYSCALE;
    Kez_Ps_XSetForeground(ps, &color);
    EXPECT_EQ(Text(), "1 0.501961 0 setrgbcolor\n currentgray setgray\n");
    Clear();
    setup.flags = 0;
    // The colour map is an array indexed by colour name, so this colour comes from Tk, under the
    // name "red", rather than being filled in by hand.
    XColor *red = Tk_GetColor(interp, Tk_MainWindow(interp), "red");
    ASSERT_NE(red, nullptr);
    // The value is PostScript code that replaces the numeric colour. Blue is used for red so that
    // a missed lookup would show in the text.
    Tcl_SetVar2(interp, "cmap", "red", "0 0 1 setrgbcolor", 0);
    setup.colorVarName = "cmap";
    Kez_Ps_XSetBackground(ps, red);
    EXPECT_EQ(Text(), " 0 0 1 setrgbcolor\n");
    Tk_FreeColor(red);
    setup.colorVarName = nullptr;
    Clear();
    // This call takes fractions but writes whole units, so 1.7 and 2.2 become 1 and 2. The polygon
    // below keeps its 10.5.
    Kez_Ps_XFillRectangle(ps, 1.7, 2.2, 3, 4);
    EXPECT_EQ(Text(), "newpath\n  1 2 moveto\n  3 0 rlineto\n  0 4 rlineto\n"
                      "  -3 0 rlineto\nclosepath\nfill\n");
    Clear();
    // The first point is written again as the last lineto, before closepath.
    Kez_Point2d tri[3] = {{0, 0}, {10.5, 0}, {5, 8}};
    Kez_Ps_XFillPolygon(ps, 3, tri);
    EXPECT_EQ(Text(), "newpath\n  0 0 moveto\n  10.5 0 lineto\n  5 8 lineto\n"
                      "  0 0 lineto\nclosepath\nfill\n");
    Clear();
    // Segments are not joined: each has its own moveto, and one stroke at the end paints them
    // together.
    Kez_Segment2d segs[2] = {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3.5}}};
    Kez_Ps_DrawSegments2d(ps, 2, segs);
    EXPECT_EQ(Text(), "newpath\n  0 0 moveto 1 1 lineto\n"
                      "  2 2 moveto 3 3.5 lineto\nDashesProc stroke\n");
    Clear();
    // This call only adds a path, so the test appends the stroke that paints it.
    Kez_Ps_Rectangle2(ps, 0, 0, 10, 10);
    Kez_Ps_Append(ps, "stroke\n");
    XSegment xs[1] = {{1, 2, 3, 4}};
    Kez_Ps_XDrawSegments(ps, 1, xs);
    XRectangle rects[2] = {{0, 0, 5, 5}, {10, 10, 2, 2}};
    Kez_Ps_XFillRectangles(ps, 2, rects);
    Kez_Ps_SetClearBackground(ps);
    EXPECT_EQ(RunGhostscript(), "");
}

// Batches of a long line overlap by one point, so no segment is lost.
TEST_F(Ps, LongPolylineBatches)
{
    // 3001 points make 3000 segments. With batches of 1500 points, the second starts on the last
    // point of the first, and the segments add up as 1499 + 1499 + 2 = 3000.
    std::vector<Kez_Point2d> points(3001);
    std::vector<XPoint> xpoints(3001);
    for (int i = 0; i < 3001; i++) {
        points[i] = {(double)i, (double)(i % 7)};
        xpoints[i] = {(short)(i % 500), (short)(i % 7)};
    }
    for (int kind = 0; kind < 2; kind++) {
        Clear();
        if (kind == 0) {
            Kez_Ps_DrawPolyline(ps, 3001, points.data());
        } else {
            Kez_Ps_XDrawLines(ps, 3001, xpoints.data());
        }
        std::string text = Text();
        std::vector<size_t> starts;
        // Each batch opens with one moveto, so counting them counts the batches.
        for (size_t at = text.find("moveto"); at != std::string::npos;
             at = text.find("moveto", at + 1)) {
            starts.push_back(at);
        }
        ASSERT_EQ(starts.size(), 3u);
        size_t lines = 0;
        for (size_t at = text.find("lineto"); at != std::string::npos;
             at = text.find("lineto", at + 1)) {
            lines++;
        }
        // Every one of the 3000 segments is drawn once.
        EXPECT_EQ(lines, 3000u);
        // Point 1499 has y = 1499 % 7 = 1, and must both end the first batch and begin the second.
        // The integer points wrap x at 500, so this text fits the first kind only.
        if (kind == 0) {
            EXPECT_THAT(text, HasSubstr("  1499 1 lineto\nDashesProc stroke\n"
                                        "newpath\n  1499 1 moveto\n"));
        }
    }
    Clear();
    // A single point still gives a complete, if empty, stroke, whereas zero points write nothing,
    // not even newpath.
    Kez_Ps_DrawPolyline(ps, 1, points.data());
    EXPECT_EQ(Text(), "newpath\n  0 0 moveto\nDashesProc stroke\n");
    Clear();
    Kez_Ps_DrawPolyline(ps, 0, points.data());
    EXPECT_EQ(Text(), "");
    // The zero-point call left the buffer empty, so no Clear() is needed before this run.
    Kez_Ps_DrawPolyline(ps, 3001, points.data());
    EXPECT_EQ(RunGhostscript(), "");
}

TEST_F(Ps, EscapingAndFormat)
{
    // Length -1 means up to the terminating NUL. Parentheses and backslashes get a backslash;
    // bytes outside printable ASCII become three octal digits, so a tab is \011 and 0xff is \377.
    Kez_Ps_AppendEscaped(ps, "a(b)\\\tc\xff", -1);
    EXPECT_EQ(Text(), "a\\(b\\)\\\\\\011c\\377");
    Clear();
    // Line breaks turn into blanks, since anything after a break would no longer be part of the
    // comment and would run as PostScript.
    Kez_Ps_AppendComment(ps, "a\nb\rc");
    EXPECT_EQ(Text(), "a b c");
    Clear();
    // Longer than the scratch line: nothing is cut.
    std::string big(40000, 'x');
    Kez_Ps_Format(ps, "%s|%d", big.c_str(), 7);
    EXPECT_EQ(Text(), big + "|7");
    Clear();
    // The null pointer ends the argument list, and the cast gives it the pointer type that a
    // variadic function reads.
    Kez_Ps_VarAppend(ps, "a", "b", "c", (char *)nullptr);
    // The count is taken literally: 2 of the 4 characters are added.
    Kez_Ps_AppendBytes(ps, "defg", 2);
    EXPECT_EQ(Text(), "abcde");
}

TEST_F(Ps, Pictures)
{
    Kez_Picture pict = Kez_CreatePicture(1, 1);
    Kez_PicturePixel(pict, 0, 0)->Red = 1;
    Kez_PicturePixel(pict, 0, 0)->Green = 2;
    Kez_PicturePixel(pict, 0, 0)->Blue = 3;
    setup.level = 2;
    // Three bytes are padded with a zero to make a group. Its base-85 digits are 0 27 45 30 6,
    // which as characters from '!' are "!<N?" and one more; the last is dropped because one byte
    // was padding. "~>" closes the data.
    Kez_Ps_DrawPicture(ps, pict, 5, 6);
    // 0x01020300 = 16909056: digits of base 85 from '!'.
    EXPECT_THAT(Text(), HasSubstr(">>\nimage\n!<N?~>\ngrestore\n\n"));
    EXPECT_THAT(Text(), HasSubstr("gsave\n/DeviceRGB setcolorspace\n5 6 "
                                  "translate\n1 1 scale\n"));
    Clear();
    setup.level = 1;
    Kez_Ps_DrawPicture(ps, pict, 0, 0);
    // Level 1 has hexadecimal data instead: one row is 1 pixel of 3 bytes, hence the string of 3,
    // and the bytes 1, 2, 3 appear as 010203. The matrix has a negative y scale because picture
    // rows run downwards.
    EXPECT_THAT(Text(), HasSubstr("/picstr 3 string def\n1 1 8\n[1 0 0 -1 0 1]"
                                  "\n{\n  currentfile picstr readhexstring pop"
                                  "\n}\nfalse 3 colorimage\n010203\n"));
    Kez_FreePicture(pict);

    // Zero groups become "z"; lines break after 64 characters.
    Kez_Picture big = Kez_CreatePicture(40, 30);
    // Row 0 has zero in its three colour channels: 40 pixels of 3 bytes are 120 zero bytes, or 30
    // zero groups. The other rows mix values, and the largest products, 39 * 6 = 234 and 29 * 8 =
    // 232, fit a byte.
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) {
            Kez_Pixel *p = Kez_PicturePixel(big, x, y);
            p->Red = (unsigned char)(y < 10 ? 0 : x * 6);
            p->Green = (unsigned char)(y * 8);
            p->Blue = (unsigned char)(y < 10 ? 0 : x + y);
            p->Alpha = 255;
        }
    }
    // Both language levels are run in colour and in greyscale, four combinations in total.
    for (int level : {1, 2}) {
        for (unsigned flags : {0u, (unsigned)KEZ_PS_GREYSCALE}) {
            Clear();
            setup.level = level;
            setup.flags = flags;
            Kez_Ps_DrawPicture(ps, big, 10, 10);
            std::string text = Text();
            size_t longest = 0, start = 0;
            // The index goes one past the last character so that a final line without a newline is
            // measured too.
            for (size_t i = 0; i <= text.size(); i++) {
                if (i == text.size() || text[i] == '\n') {
                    longest = std::max(longest, i - start);
                    start = i + 1;
                }
            }
            // The limit holds for header lines as well as for image data, so it is wider than a
            // data line.
            EXPECT_LE(longest, 160u);
            EXPECT_EQ(RunGhostscript(), "") << level << " " << flags;
        }
    }
    Kez_FreePicture(big);
}

// The callback through which the bitmap writer asks for one pixel. The data pointer is an array of
// row strings, with '#' for a set bit; there is no bounds check, so each string must be as long as
// the width passed along with it.
int TestBit(void *data, int x, int y)
{
    const char *const *rows = (const char *const *)data;
    return rows[y][x] == '#';
}

TEST_F(Ps, BitmapBits)
{
    // Bits are packed from the high end and each row is filled up to whole bytes. The 9 pixels of
    // the first row give 80 and 80, those of the second 7F and 00.
    const char *rows[] = {"#.......#", ".#######."};
    Kez_Ps_AppendBitmapBits(ps, 9, 2, TestBit, rows);
    EXPECT_EQ(Text(), "\t<80807F00>\n");
    Clear();
    // A line break after a full byte takes the count above 29; partial
    // row-end bytes count but don't break.
    std::vector<std::string> wide(1, std::string(8 * 40, '#'));
    const char *wideRows[] = {wide[0].c_str()};
    // 320 set pixels are 40 bytes: the first line takes 30 of them, or 60 digits, and the second
    // the remaining 10.
    Kez_Ps_AppendBitmapBits(ps, 8 * 40, 1, TestBit, wideRows);
    EXPECT_EQ(Text(), "\t<" + std::string(60, 'F') + "\n\t" +
                          std::string(20, 'F') + ">\n");
}

// The prologue is looked up by name in the script library directory. Each of the failures leaves
// its own message in the interpreter.
TEST_F(Ps, IncludeFile)
{
    Kez_PageSetup s;
    memset(&s, 0, sizeof(s));
    EXPECT_EQ(Kez_Ps_IncludeFile(interp, ps, "kezGraph.pro"), TCL_OK)
        << Tcl_GetStringResult(interp);
    EXPECT_THAT(Text(), HasSubstr("kezGraph.pro\"\n\n%%BeginProlog"));
    EXPECT_EQ(Kez_Ps_IncludeFile(interp, ps, "none.pro"), TCL_ERROR);
    EXPECT_THAT(Tcl_GetStringResult(interp),
                HasSubstr("couldn't open prologue file \""));
    EXPECT_THAT(Tcl_GetStringResult(interp),
                HasSubstr("none.pro\": no such file or directory"));
    // Without this variable there is no directory to look in. Later includes in this interpreter
    // would fail too, so this case comes last.
    Tcl_UnsetVar2(interp, "kez_library", nullptr, TCL_GLOBAL_ONLY);
    EXPECT_EQ(Kez_Ps_IncludeFile(interp, ps, "kezGraph.pro"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "couldn't find KEZ script library:global variable "
                 "\"kez_library\" doesn't exist");
}

TEST_F(Ps, ThreeDRectangles)
{
    Tk_3DBorder border =
        Tk_Get3DBorder(interp, Tk_MainWindow(interp), "grey70");
    ASSERT_NE(border, nullptr);
    // The reliefs are written one after another without clearing, so a single Ghostscript run
    // covers the six of them.
    for (int relief : {TK_RELIEF_RAISED, TK_RELIEF_SUNKEN, TK_RELIEF_FLAT,
                       TK_RELIEF_GROOVE, TK_RELIEF_RIDGE, TK_RELIEF_SOLID}) {
        Kez_Ps_Fill3DRectangle(ps, border, 10, 10, 50, 30, 4, relief);
    }
    std::string text = Text();
    // The corners follow from x = 10, y = 10, width 50, height 30 and border 4: the outer ones are
    // 10 + 30 = 40 and 10 + 50 = 60, the inner ones 60 - 4 = 56 and 10 + 4 = 14. This is the upper
    // left bevel, with y growing downwards.
    EXPECT_THAT(text, HasSubstr("  10 40 moveto\n  10 10 lineto\n  60 10 "
                                "lineto\n  56 14 lineto\n  14 14 lineto\n"));
    EXPECT_EQ(RunGhostscript(), "");
    Clear();
    // Two borders of 4 need 8 units, and the width is 7, so nothing is drawn.
    Kez_Ps_Draw3DRectangle(ps, border, 0, 0, 7, 30, 4, TK_RELIEF_RAISED);
    EXPECT_EQ(Text(), "");
    Tk_Free3DBorder(border);
}

TEST_F(Ps, FontLines)
{
    Kez_Font font = Kez_GetFont(interp, Tk_MainWindow(interp), "{DejaVu Sans} 10");
    ASSERT_NE(font, nullptr);
    // A map value is a name and a whole size. In the second case the parenthesis and the blank
    // become question marks, which keeps the text a single PostScript name. A value without a
    // size, or with the size 1.5, writes no font line, while a font missing from the map falls
    // back to Helvetica-Bold.
    struct Case {
        const char *mapValue;   // NULL: no map entry
        const char *line;
    } cases[] = {
        {"Times-Bold 14", "14 /Times-Bold SetFont\n"},
        {"{Times) show} 12", "12 /Times??show SetFont\n"},
        {"Times", ""},
        {"Times 1.5", ""},
        {nullptr, "12.0 /Helvetica-Bold SetFont\n"},
    };
    for (const Case &c : cases) {
        Clear();
        // Removes the entry of the previous case, so that the last case finds none. On the first
        // round there is nothing to remove, and the result is ignored.
        Tcl_UnsetVar(interp, "fmap", 0);
        if (c.mapValue != nullptr) {
            Tcl_SetVar2(interp, "fmap", "{DejaVu Sans} 10", c.mapValue, 0);
        }
        setup.fontVarName = "fmap";
        Kez_Ps_XSetFont(ps, font);
        EXPECT_EQ(Text(), c.line) << (c.mapValue ? c.mapValue : "none");
    }
    // Text drawn from here on must not go through the map.
    setup.fontVarName = nullptr;
    // Rotated text with escapes runs clean.
    Clear();
    Kez_TextStyle style;
    memset(&style, 0, sizeof(style));
    Kez_Ts_SetDrawStyle(&style, font, nullptr, nullptr, 30.0f,
                        TK_ANCHOR_CENTER, TK_JUSTIFY_CENTER, 2);
    // By Tk's convention -1 means no underlined character, while 0 would name the first one.
    style.underline = -1;
    // The string mixes characters that need escaping, a line break, a tab, a Latin-1 letter and
    // the euro sign, which is not in Latin-1.
    Kez_Ps_DrawText(ps, "a(b)\\c\n\t\xc3\xa9\xe2\x82\xac", &style, 100, 100);
    EXPECT_EQ(RunGhostscript(), "");
    Kez_Font_Free(font);
}

// A page of the graph's shape around the library's prologue, rendered at
// 72 dpi (one point a pixel, row 0 on top).
struct Page {
    // Both stay 0 when no image could be read, and At() then answers '?' everywhere.
    int width = 0, height = 0;
    std::string pixels;     // RGB
    std::string messages;   // Ghostscript's own output
    // 'r', 'g', 'b', 'k' (dark), 'w' (white) or '?' for the pixel's colour.
    char At(int x, int y) const
    {
        // A point off the page gets '?', so an expectation there fails instead of reading outside
        // the pixels.
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return '?';
        }
        // The unsigned cast matters: where char is signed, a value such as 255 would read as -1
        // and miss the tests for bright channels.
        const unsigned char *p =
            (const unsigned char *)pixels.data() + 3 * ((size_t)y * width + x);
        // Channels count as bright above 200 and dark below 80. Blended edge pixels fall in
        // between: (255, 0, 0) is 'r', but (128, 128, 128) is '?'.
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
            return 'w';
        }
        if (p[0] < 80 && p[1] < 80 && p[2] < 80) {
            return 'k';
        }
        if (p[0] > 200 && p[1] < 80 && p[2] < 80) {
            return 'r';
        }
        if (p[1] > 200 && p[0] < 80 && p[2] < 80) {
            return 'g';
        }
        if (p[2] > 200 && p[0] < 80 && p[1] < 80) {
            return 'b';
        }
        return '?';
    }
    // Both corners are included. Points off the page are not dark and add nothing.
    int DarkCount(int x1, int y1, int x2, int y2) const
    {
        int n = 0;
        for (int y = y1; y <= y2; y++) {
            for (int x = x1; x <= x2; x++) {
                n += At(x, y) == 'k';
            }
        }
        return n;
    }
    // Bounding box of the dark pixels inside the given rectangle.
    void DarkBox(int x1, int y1, int x2, int y2, int *bx1, int *by1, int *bx2,
                 int *by2) const
    {
        *bx1 = *by1 = 1 << 30;
        *bx2 = *by2 = -1;
        // If no pixel is dark, the box stays inverted, with its minimum at 2^30 and its maximum at
        // -1.
        for (int y = y1; y <= y2; y++) {
            for (int x = x1; x <= x2; x++) {
                if (At(x, y) == 'k') {
                    *bx1 = std::min(*bx1, x);
                    *by1 = std::min(*by1, y);
                    *bx2 = std::max(*bx2, x);
                    *by2 = std::max(*by2, y);
                }
            }
        }
    }
};

// Writes the text to a temporary file, has Ghostscript turn it into an image file, reads that back
// and removes both. Failures don't stop the test here; they show as messages or as a page of size
// 0, which the caller has to check.
Page RenderPage(const std::string &text)
{
    Page page;
    char path[] = "/tmp/kezpageXXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    std::string out = std::string(path) + ".ppm";
    // EPSCrop takes the page size from the document's BoundingBox, so 200 by 200 points at 72 dpi
    // become 200 by 200 pixels. The ppmraw device writes the binary form that is parsed below.
    std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 "
                      "-sDEVICE=ppmraw -sOutputFile=" + out + " " + path +
                      " 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        page.messages.append(buf, n);
    }
    int status = pclose(f);
    if (status != 0 && page.messages.empty()) {
        page.messages = "exit status " + std::to_string(status);
    }
    unlink(path);
    FILE *img = fopen(out.c_str(), "rb");
    if (img != nullptr) {
        // "P6", width, height, maximum, each after blanks and comments.
        int fields[4] = {0, 0, 0, 0};
        // A file without the "P6" mark sets c to EOF, which skips the header loop and the pixel
        // read. Index 0 of fields stays unused.
        int c = fgetc(img) == 'P' && fgetc(img) == '6' ? ' ' : EOF;
        for (int i = 1; i < 4 && c != EOF; i++) {
            // Stops on the first character that is neither blank nor in a comment, which should be
            // the first digit of the number.
            while ((c = fgetc(img)) == '#' || isspace(c)) {
                if (c == '#') {
                    while ((c = fgetc(img)) != '\n' && c != EOF) {
                    }
                }
            }
            // The loop also consumes the one character after the number. After the maximum, that
            // is the single blank before the pixels, so the fread below starts on the first pixel
            // byte.
            while (isdigit(c)) {
                fields[i] = fields[i] * 10 + (c - '0');
                c = fgetc(img);
            }
        }
        page.width = fields[1];
        page.height = fields[2];
        if (c != EOF && page.width > 0 && page.height > 0) {
            page.pixels.resize((size_t)page.width * page.height * 3);
            // A short read resets the size, so that a truncated image can't pass for a page.
            if (fread(&page.pixels[0], 1, page.pixels.size(), img) !=
                page.pixels.size()) {
                page.width = page.height = 0;
            }
        }
        fclose(img);
    }
    // Done whether or not the image could be opened.
    unlink(out.c_str());
    return page;
}

// Every procedure that the output calls by name, defined by the library's
// prologue: the page renders clean and each call paints where and how the
// screen would.
TEST_F(Ps, LibraryPrologue)
{
    // Page height in points, used to turn the y axis over.
    const int H = 200;
    Kez_Ps_Append(ps, "%!PS-Adobe-3.0 EPSF-3.0\n"
                      "%%BoundingBox: 0 0 200 200\n%%EndComments\n\n");
    ASSERT_EQ(Kez_Ps_IncludeFile(interp, ps, "kezGraph.pro"), TCL_OK)
        << Tcl_GetStringResult(interp);
    // Moves y down by 200 and then negates it, so y = 0 lands at 200, the top of the page. From
    // here on drawing coordinates equal pixel positions in the rendered image. The doubled percent
    // signs are for the format.
    Kez_Ps_Format(ps, "1 -1 scale\n0 %d translate\n\n%%%%EndSetup\n\n"
                      "%%%%Page: 1 1\n\n", -H);
    Kez_Ps_SetClearBackground(ps);
    // Paints the page white, so that places no later call touches read as 'w'.
    Kez_Ps_XFillRectangle(ps, 0, 0, 200, 200);
    XColor red = {}, blue = {}, black = {}, green = {};
    red.red = 0xffff;
    blue.blue = 0xffff;
    green.green = 0xffff;
    // Symbols: filled red, outlined black; the triangle points up on the
    // page, the arrow down.
    Kez_Ps_XSetLineAttributes(ps, &black, 1, nullptr, CapButt, JoinMiter);
    // The procedure body is left open while the colour calls write into it, so those colours are
    // set each time the procedure runs, not now.
    Kez_Ps_Append(ps, "\n/DrawSymbolProc {\n  ");
    Kez_Ps_XSetBackground(ps, &red);
    // Filling uses up the path; saving and restoring the state around it leaves the path for the
    // stroke that follows.
    Kez_Ps_Append(ps, "  gsave fill grestore\n  ");
    Kez_Ps_XSetForeground(ps, &black);
    Kez_Ps_Append(ps, "  stroke\n} def\n\n");
    const char *symbols[] = {"Sq", "Ci", "Di", "Pl", "Cr", "Tr", "Ar", "Bm"};
    // Centres run from 15 to 169 in steps of 22; with a size of 18 that leaves a gap between
    // neighbours.
    for (int i = 0; i < 8; i++) {
        Kez_Ps_Format(ps, "%g %g %g %s\n", 15.0 + 22 * i, 20.0, 18.0,
                      symbols[i]);
    }
    // These three are painted over one another at the same point.
    for (const char *name : {"Li", "Sp", "Sc"}) {
        Kez_Ps_Format(ps, "%g %g %g %s\n", 100.0, 180.0, 10.0, name);
    }
    // A dashed line whose gaps DashesProc strokes in green.
    unsigned char dashes[] = {4, 4, 0};
    Kez_Ps_XSetLineAttributes(ps, &blue, 3, dashes, CapButt, JoinMiter);
    // A polyline ends with "DashesProc stroke", so this body runs first: it strokes the path solid
    // in green, and the blue dashes then go on top, leaving green in the gaps. The saved state
    // restores colour, dashes and path.
    Kez_Ps_Append(ps, "/DashesProc {\n  gsave\n    ");
    Kez_Ps_XSetBackground(ps, &green);
    Kez_Ps_Append(ps, "    ");
    Kez_Ps_XSetDashes(ps, nullptr);
    Kez_Ps_Append(ps, "stroke\n  grestore\n} def\n");
    Kez_Point2d line[] = {{10, 60}, {190, 60}};
    Kez_Ps_DrawPolyline(ps, 2, line);
    // A stipple (a 2 x 2 checkerboard) tiles its clip area only.
    Pixmap gray = Tk_GetBitmap(interp, Tk_MainWindow(interp), "gray50");
    ASSERT_NE(gray, None);
    Kez_Ps_XSetForeground(ps, &blue);
    // Only builds the path; the stipple call after it paints inside x 10 to 50 and y 70 to 90.
    Kez_Ps_Rectangle(ps, 10, 70, 40, 20);
    Kez_Ps_XSetStipple(ps, Tk_Display(Tk_MainWindow(interp)), gray);
    // The bits are already written into the output, so the bitmap can be released.
    Tk_FreeBitmap(Tk_Display(Tk_MainWindow(interp)), gray);
    // A picture with red rows on top of blue ones keeps its top on top.
    Kez_Picture pict = Kez_CreatePicture(20, 20);
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 20; x++) {
            Kez_Pixel *p = Kez_PicturePixel(pict, x, y);
            p->Red = y < 10 ? 255 : 0;
            p->Green = 0;
            p->Blue = y < 10 ? 0 : 255;
            p->Alpha = 255;
        }
    }
    for (int level : {1, 2}) {
        // The two copies land at x = 90 and x = 120, one per language level.
        setup.level = level;
        Kez_Ps_DrawPicture(ps, pict, 60 + 30 * level, 70);
    }
    Kez_FreePicture(pict);
    // Text, upright and at 90 degrees, centred on its anchor point; a
    // Latin-1 letter and a symbol font's font line are fine too.
    Kez_Font font = Kez_GetFont(interp, Tk_MainWindow(interp), "Helvetica 14");
    ASSERT_NE(font, nullptr);
    Kez_TextStyle style;
    memset(&style, 0, sizeof(style));
    Kez_Ts_SetDrawStyle(&style, font, nullptr, &black, 0.0f, TK_ANCHOR_CENTER,
                        TK_JUSTIFY_CENTER, 0);
    style.underline = -1;
    // The switch is shared with the AFM reader, so it is turned off again once the text is drawn.
    Kez_Ps_SetPrinting(ps, 1);
    // Heavy letters at the start and light dots at the end give the text an uneven weight, from
    // which the checks below can tell its direction.
    Kez_Ps_DrawText(ps, "TTTT\xc3\xa9......", &style, 60, 120);
    style.angle = 90.0f;
    Kez_Ps_DrawText(ps, "TTTT......", &style, 160, 140);
    Kez_Ps_SetPrinting(ps, 0);
    Kez_Ps_Append(ps, "12 /Symbol SetFont\n12 /Courier SetFont\n");
    // A font map may give a size of 0; a fragment may measure 0 wide.
    Kez_Ps_Append(ps, "0 /Times-Roman SetFont\n(x) 5 10 190 DrawAdjText\n"
                      "10 /Times-Roman SetFont\n(x) 0 10 190 DrawAdjText\n");
    Kez_Font_Free(font);
    Kez_Ps_Append(ps, "showpage\n%Trailer\ngrestore\nend\n%%Trailer\n%%EOF\n");

    Page page = RenderPage(Text());
    EXPECT_EQ(page.messages, "");
    // The checks below use fixed pixel positions, which only mean something on a page of exactly
    // this size.
    ASSERT_EQ(page.width, 200);
    ASSERT_EQ(page.height, 200);
    // Symbols are red inside, white around.
    for (int i = 0; i < 8; i++) {
        // The centre must be filled, while points 17 rows above and below lie beyond the half size
        // of 9.
        int x = 15 + 22 * i;
        EXPECT_EQ(page.At(x, 20), 'r') << symbols[i];
        EXPECT_EQ(page.At(x, 3), 'w') << symbols[i];
        EXPECT_EQ(page.At(x, 37), 'w') << symbols[i];
    }
    EXPECT_EQ(page.At(15 + 22 * 5, 14), 'r');   // triangle: apex up
    EXPECT_EQ(page.At(15 + 22 * 5 + 8, 24), 'r');
    EXPECT_EQ(page.At(15 + 22 * 6, 26), 'r');   // arrow: apex down
    EXPECT_EQ(page.At(15 + 22 * 6 + 8, 16), 'r');
    EXPECT_EQ(page.At(15 + 22 * 6 + 8, 24), 'w');
    // The line samples: Li 20 wide, the segment symbols narrower.
    EXPECT_EQ(page.At(91, 180), 'k');
    EXPECT_EQ(page.At(100, 184), 'k');
    EXPECT_EQ(page.At(100, 190), 'w');
    // Dashes blue, gaps green.
    std::string dash;
    // Dashes start at x = 10 with 4 on and 4 off: blue covers 10 to 13, green 14 to 17, and so on.
    // Starting at 12 therefore shows two blue pixels before the first gap.
    for (int x = 12; x < 28; x++) {
        dash += page.At(x, 60);
    }
    EXPECT_EQ(dash, "bbggggbbbbggggbb");
    // Stipple: alternating inside, white outside.
    EXPECT_NE(page.At(20, 80), page.At(21, 80));
    EXPECT_EQ(page.At(20, 80), page.At(21, 81));
    EXPECT_EQ(page.At(20, 95), 'w');
    // Pictures right way up, at both language levels.
    for (int level : {1, 2}) {
        // The samples lie 10 pixels inside each copy's left edge, on its rows 2 and 17, either
        // side of the colour change at row 10.
        EXPECT_EQ(page.At(70 + 30 * level, 72), 'r') << level;
        EXPECT_EQ(page.At(70 + 30 * level, 87), 'b') << level;
    }
    // Text: a wide block about (60, 120), a tall one about (160, 140).
    // The letters T come first and have their bar on top: upright text is
    // heavier on the left and on top, text turned counter-clockwise at the
    // bottom and on the left.
    int x1, y1, x2, y2;
    // The search area stops short of the pictures above and the samples below, so the text is the
    // only dark thing in it.
    page.DarkBox(0, 100, 120, 140, &x1, &y1, &x2, &y2);
    EXPECT_GT(x2 - x1, 3 * (y2 - y1));
    EXPECT_NEAR((x1 + x2) / 2.0, 60, 4);
    EXPECT_NEAR((y1 + y2) / 2.0, 120, 4);
    // The middle of the box splits it into halves for the weight comparison.
    int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    EXPECT_GT(page.DarkCount(x1, y1, cx, y2), page.DarkCount(cx + 1, y1, x2, y2));
    EXPECT_GT(page.DarkCount(x1, y1, x2, cy), page.DarkCount(x1, cy + 1, x2, y2));
    // For the turned text the expected proportions are swapped: height must exceed three times the
    // width.
    page.DarkBox(130, 90, 199, 199, &x1, &y1, &x2, &y2);
    EXPECT_GT(y2 - y1, 3 * (x2 - x1));
    EXPECT_NEAR((x1 + x2) / 2.0, 160, 4);
    EXPECT_NEAR((y1 + y2) / 2.0, 140, 4);
    cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    EXPECT_GT(page.DarkCount(x1, cy + 1, x2, y2), page.DarkCount(x1, y1, x2, cy));
    EXPECT_GT(page.DarkCount(x1, y1, cx, y2), page.DarkCount(cx + 1, y1, x2, y2));
}

// Photos print as the picture they hold; windows as their contents, or a
// grey box with a comment when those can't be read.
TEST_F(Ps, PhotoAndWindow)
{
    // The photo "empty" never gets a size. The frame .g is packed and the update lets it appear on
    // screen, so that it has contents to read.
    ASSERT_EQ(Tcl_Eval(interp, "image create photo ph -width 3 -height 2\n"
                               "ph put red -to 0 0 3 2\n"
                               "image create photo empty\n"
                               "frame .f -width 30 -height 20\n"
                               "frame .g -width 12 -height 8 -background blue\n"
                               "pack .g; update"),
              TCL_OK)
        << Tcl_GetStringResult(interp);
    setup.level = 2;
    Kez_Ps_DrawPhoto(ps, Tk_FindPhoto(interp, "ph"), 4, 5);
    // A copy, so the text can be compared after the buffer is cleared and reused.
    std::string photo = Text();
    Clear();
    // The same picture built by hand; printing it at the same place must give identical text.
    Kez_Picture pict = Kez_CreatePicture(3, 2);
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 3; x++) {
            Kez_Pixel *p = Kez_PicturePixel(pict, x, y);
            p->Red = 255;
            p->Green = p->Blue = 0;
            p->Alpha = 255;
        }
    }
    Kez_Ps_DrawPicture(ps, pict, 4, 5);
    Kez_FreePicture(pict);
    EXPECT_EQ(photo, Text());
    Clear();
    Kez_Ps_DrawPhoto(ps, Tk_FindPhoto(interp, "empty"), 4, 5);
    EXPECT_EQ(Text(), "");
    // .f is never managed: it has no window to read, and its size is
    // still 1 x 1.
    Kez_Ps_XDrawWindow(ps, Tk_NameToWindow(interp, ".f", Tk_MainWindow(interp)),
                       7, 8);
    EXPECT_EQ(Text(), "% Can't grab window \".f\"\n0.5 0.5 0.5 setrgbcolor\n"
                      "newpath\n  7 8 moveto\n  1 0 rlineto\n  0 1 rlineto\n"
                      "  -1 0 rlineto\nclosepath\nfill\n");
    Clear();
    // The packed frame comes out as an image of its real size, 12 by 8, at the given position.
    Kez_Ps_XDrawWindow(ps, Tk_NameToWindow(interp, ".g", Tk_MainWindow(interp)),
                       1, 2);
    EXPECT_THAT(Text(), HasSubstr("gsave\n/DeviceRGB setcolorspace\n1 2 "
                                  "translate\n12 8 scale\n"));
    EXPECT_EQ(RunGhostscript(), "");
}

// The picture image type prints through the buffer, after the canvas's
// own translation.
TEST_F(Ps, PictureImageInCanvas)
{
    // The image type "picture" used by the script exists only after the package has been set up in
    // this interpreter.
    ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    const char *colours[] = {"red", "0x80ff0000"};
    for (const char *colour : colours) {
        // The catch commands let the script run again for the second colour and do no harm on the
        // first round, when nothing exists yet.
        std::string script =
            std::string("catch {destroy .c}; catch {image delete p}\n"
                        "image create picture p -width 20 -height 10\n"
                        "p blank ") +
            colour +
            "\ncanvas .c -width 100 -height 100; pack .c\n"
            ".c create image 10 10 -image p -anchor nw\nupdate\n"
            ".c postscript";
        ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK)
            << Tcl_GetStringResult(interp);
        // Copied at once, because the interpreter's result is replaced by later commands.
        std::string text = Tcl_GetStringResult(interp);
        // The image sits at 10 10 on the canvas but is drawn at 0 0, since the canvas has already
        // moved the origin there.
        EXPECT_THAT(text, HasSubstr("translate\ngsave\n/DeviceRGB setcolorspace\n"
                                    "0 0 translate\n20 10 scale\n"));
        EXPECT_THAT(text, HasSubstr("/ASCII85Decode filter"));
        Clear();
        // RunGhostscript() takes its text from the fixture's buffer, so the canvas output is put
        // there.
        Kez_Ps_Append(ps, text.c_str());
        // The canvas output is a whole document: run it without ours.
        EXPECT_EQ(RunGhostscript(), "") << colour;
    }
}

// The AFM reader.

std::string WriteFile(const std::string &text)
{
    // Returns the name of a new temporary file; the caller removes it.
    char path[] = "/tmp/kezafmXXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    return path;
}

TEST_F(Ps, AfmFixture)
{
    // The character records cover two ordinary codes, one of -1 and one above the table. The
    // kerning pair is there to be parsed and must not change the widths.
    std::string path = WriteFile(
        "StartFontMetrics 4.1\nAscender 700\nDescender -300\n"
        "StartCharMetrics 4\n"
        "C 65 ; WX 600 ; N A ;\nC 86 ; WX 650 ; N V ;\n"
        "C -1 ; WX 999 ; N ghost ;\nC 300 ; WX 5 ; N high ;\n"
        "EndCharMetrics\nStartKernData\nStartKernPairs 1\n"
        "KPX A V -80\nEndKernPairs\nEndKernData\nEndFontMetrics\n");
    Kez_Afm *afm = Kez_Afm_ParseFile(interp, path.c_str());
    ASSERT_NE(afm, nullptr);
    EXPECT_EQ(Kez_Afm_CharWidth(afm, 65), 600.0);
    EXPECT_EQ(Kez_Afm_CharWidth(afm, 86), 650.0);
    // Code -1 stores nothing; codes above 255 have no slot.
    for (int code = 0; code < 256; code++) {
        // A code cut down to one byte would put 999 in slot 255 or 5 in slot 300 - 256 = 44, so
        // the whole table is checked for zeros.
        if (code != 65 && code != 86) {
            EXPECT_EQ(Kez_Afm_CharWidth(afm, code), 0.0) << code;
        }
    }
    Kez_Afm_Free(afm);
    unlink(path.c_str());
}

TEST_F(Ps, AfmLibraryWidthsAndNames)
{
    // Widths sum without kerning, scaled and truncated: A and V of the
    // Helvetica copy are 667 each.
    EXPECT_EQ(Kez_Afm_TextWidthByName(interp, "Helvetica", 12, "AV", 2), 16);
    EXPECT_EQ(Kez_Afm_TextWidthByName(interp, "Helvetica", 10, "AV", 2), 13);
    // Not in the map: Helvetica's file; Courier finds its own.
    EXPECT_EQ(Kez_Afm_TextWidthByName(interp, "Times-Roman", 12, "AV", 2), 16);
    // The length counts bytes, and the last letter takes two in UTF-8, so 4 bytes are 3
    // characters. Courier gives each of them 600: 3 * 600 * 10 / 1000 = 18.
    EXPECT_EQ(Kez_Afm_TextWidthByName(interp, "Courier", 10, "AVé", -1 + 5),
              18);
    // Latin-1 letters are found by their recoded codes.
    EXPECT_GT(Kez_Afm_TextWidthByName(interp, "Times", 10, "\xc3\xa9", 2), 0);
    int ascent = 0, descent = 0, lineSpace = 0;
    EXPECT_EQ(Kez_Afm_GetMetricsByName(interp, "Helvetica", 10, &ascent,
                                       &descent, &lineSpace),
              0);
    EXPECT_GT(ascent, 5);
    EXPECT_GT(descent, 0);
    // At size 10 the two parts add up to 947 thousandths, or 9.47, and the integer division gives
    // 9.
    EXPECT_EQ(lineSpace, (int)((729 + 218) / 100));

    // Lookup ignores case, accepts aliases and a leading "ITC". The ending depends on the family:
    // plain may be Light, Roman, Medium or nothing, and slanted may be Italic or Oblique. For
    // "dejavu sans mono" the words are capitalised and joined.
    struct Case {
        const char *family;
        int flags;
        const char *name;
    } cases[] = {
        {"Times", KEZ_AFM_BOLD | KEZ_AFM_ITALIC, "Times-BoldItalic"},
        {"Helvetica", KEZ_AFM_ITALIC, "Helvetica-Oblique"},
        {"Bookman", 0, "Bookman-Light"},
        {"ITC Bookman", KEZ_AFM_BOLD, "Bookman-Demi"},
        {"AvantGarde", KEZ_AFM_ITALIC, "AvantGarde-BookOblique"},
        {"Courier", 0, "Courier"},
        {"courier new", 0, "Courier"},
        {"Palatino", 0, "Palatino-Roman"},
        {"times new roman", KEZ_AFM_ITALIC, "Times-Italic"},
        {"dejavu sans mono", KEZ_AFM_BOLD, "DejavuSansMono-Bold"},
        {"new century schoolbook", 0, "NewCenturySchlbk-Roman"},
        {"ZapfChancery", 0, "ZapfChancery-Medium"},
    };
    for (const Case &c : cases) {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        Kez_Afm_GetPostscriptName(c.family, c.flags, &ds);
        EXPECT_STREQ(Tcl_DStringValue(&ds), c.name) << c.family;
        Tcl_DStringFree(&ds);
    }
    // Returns the family part alone, and null for a family it does not know.
    EXPECT_STREQ(Kez_Afm_GetPostscriptFamily("ITC bookman"), "Bookman");
    EXPECT_STREQ(Kez_Afm_GetPostscriptFamily("swiss 721"), "Helvetica");
    EXPECT_EQ(Kez_Afm_GetPostscriptFamily("DejaVu Sans"), nullptr);

    // Set through one module and cleared through the other, which shows that both work on one
    // flag. It ends at 0, so nothing carries over to later tests.
    Kez_Afm_SetPrinting(interp, 1);
    EXPECT_EQ(Kez_Afm_IsPrinting(), 1);
    Kez_Ps_SetPrinting(ps, 0);
    EXPECT_EQ(Kez_Afm_IsPrinting(), 0);
}

} // namespace
