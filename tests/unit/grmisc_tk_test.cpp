// Geometry, clipping, scrolling and drawing helpers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <tk.h>
#include <X11/Xutil.h>

#include "kez.h"
#include "kezGrMisc.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"
#include "kezWindow.h"

namespace {

using GrMisc = KezTkTest;

// Error rows expect 0 in both outputs because x and y are zeroed before each call and a failed
// parse must not touch them. "@1,b" is the telling row: its x is valid, yet x stays 0, so nothing
// is stored until both halves have parsed. The empty string is no error and gives -32767 for both.
TEST_F(GrMisc, GetXY)
{
    struct Case {
        const char *string;
        int code, x, y;
        const char *message;
    } cases[] = {
        {"@10,20", TCL_OK, 10, 20, ""},
        {"", TCL_OK, -32767, -32767, ""},
        {"@-3,4", TCL_OK, -3, 4, ""},
        {"10,20", TCL_ERROR, 0, 0, "bad position \"10,20\": should be \"@x,y\""},
        {"@1020", TCL_ERROR, 0, 0, "bad position \"@1020\": should be \"@x,y\""},
        {"@a,b", TCL_ERROR, 0, 0,
         "bad screen distance \"a\": can't parse position \"@a,b\""},
        {"@1,b", TCL_ERROR, 0, 0,
         "bad screen distance \"b\": can't parse position \"@1,b\""},
    };
    for (const Case &c : cases) {
        int x = 0, y = 0;
        // Clears text left by earlier calls, so that the empty message in the success rows shows
        // the call itself left nothing behind.
        Tcl_ResetResult(interp);
        EXPECT_EQ(Kez_GetXY(interp, tkwin, c.string, &x, &y), c.code) << c.string;
        EXPECT_EQ(x, c.x) << c.string;
        EXPECT_EQ(y, c.y) << c.string;
        EXPECT_STREQ(Tcl_GetStringResult(interp), c.message) << c.string;
    }
    int x = 0, y = 0;
    // A null string counts as unset, like the empty one, and is not an error.
    EXPECT_EQ(Kez_GetXY(interp, tkwin, nullptr, &x, &y), TCL_OK);
    EXPECT_EQ(x, KEZ_UNSET_POSITION);
}

// The fields are shorts, which is why the option must refuse 40000: a short holds at most 32767.
struct PointRecord {
    short xy[2];
};

// The KEZ_OPT_END row closes the table and must stay last.
Kez_ConfigSpec pointSpecs[] = {
    {KEZ_OPT_CUSTOM, "-at", "at", "At", "", 0, 0, &kezPointOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

TEST_F(GrMisc, PointOption)
{
    PointRecord rec = {{0, 0}};
    char *r = reinterpret_cast<char *>(&rec);
    // Sets the option from a string, then reads it back through the same spec table. The returned
    // text is therefore what kezPointOption prints for the stored shorts, or the message with an
    // "ERROR: " prefix if the set failed.
    auto configure = [&](const char *value) {
        Tcl_Obj *objv[2] = {Tcl_NewStringObj("-at", -1),
                            Tcl_NewStringObj(value, -1)};
        // New Tcl objects start with a reference count of zero. Holding a reference keeps them
        // alive through the configure call and lets the matching decrement free them.
        for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
        int code = Kez_ConfigureWidgetFromObj(interp, tkwin, pointSpecs, 2,
                                              objv, r, KEZ_OPT_OBJV_ONLY);
        for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
        if (code != TCL_OK) {
            return "ERROR: " + std::string(Tcl_GetStringResult(interp));
        }
        Tcl_Obj *name = Tcl_NewStringObj("-at", -1);
        Tcl_IncrRefCount(name);
        // The value text is left as the interpreter result, which is copied into a std::string
        // below before another call can replace it.
        Kez_ConfigureValueFromObj(interp, tkwin, pointSpecs, r, name, 0);
        Tcl_DecrRefCount(name);
        return std::string(Tcl_GetStringResult(interp));
    };
    EXPECT_EQ(configure("@5,-6"), "@5,-6");
    // An unset point reads back as the empty string, not as "@-32767,-32767".
    EXPECT_EQ(configure(""), "");
    EXPECT_EQ(configure("@40000,1"),
              "ERROR: bad position \"@40000,1\": too big to represent");
    // The record still holds the unset marker written by the "" call, so the refused "@40000,1"
    // did not overwrite it.
    EXPECT_EQ(rec.xy[0], KEZ_UNSET_POSITION);
}

TEST(Geometry, PointInPolygon)
{
    // The polygon is closed by repeating its first point as the fifth, since the test walks only
    // the edges between neighbouring points.
    Kez_Point2d square[5] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    Kez_Point2d centre = {5, 5}, outside = {15, 5}, left = {-5, 5};
    // The answer is the parity of edge crossings. From the centre one side is crossed, which is
    // odd and so inside; the point at x = -5 meets both the left and the right side, which is even
    // and so outside.
    EXPECT_EQ(Kez_PointInPolygon(&centre, square, 5), 1);
    EXPECT_EQ(Kez_PointInPolygon(&outside, square, 5), 0);
    EXPECT_EQ(Kez_PointInPolygon(&left, square, 5), 0);
    // Without the repeated first point the closing edge is missing, so a
    // point left of the square counts one crossing only.
    Kez_Point2d open[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(Kez_PointInPolygon(&left, open, 4), 1);
    // A single point makes no edge, so there are no crossings and even the centre is outside.
    EXPECT_EQ(Kez_PointInPolygon(&centre, square, 1), 0);
}

TEST(Geometry, RegionInPolygon)
{
    // Here the count passed is 4 without a repeated corner, unlike in PointInPolygon above where
    // the closing point belongs to the count.
    Kez_Point2d square[5] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    Kez_Region2d inside = {40, 60, 40, 60};       // wholly inside
    Kez_Region2d across = {90, 110, 40, 60};      // crosses an edge
    Kez_Region2d away = {200, 300, 200, 300};
    Kez_Region2d big = {-10, 110, -10, 110};
    // With 0 as the last argument any overlap is enough, so a region wholly inside the square and
    // one cutting its right edge both count.
    EXPECT_EQ(Kez_RegionInPolygon(&inside, square, 4, 0), 1);
    EXPECT_EQ(Kez_RegionInPolygon(&across, square, 4, 0), 1);
    EXPECT_EQ(Kez_RegionInPolygon(&away, square, 4, 0), 0);
    // With 1 as the last argument the region must enclose the whole polygon: -10..110 holds all
    // four corners of the square, while 40..60 holds none of them.
    EXPECT_EQ(Kez_RegionInPolygon(&big, square, 4, 1), 1);
    EXPECT_EQ(Kez_RegionInPolygon(&inside, square, 4, 1), 0);
    // With no vertices there is none that could lie outside the region, so the enclosing form
    // answers 1.
    EXPECT_EQ(Kez_RegionInPolygon(&inside, square, 0, 1), 1);
}

// The result is a sum of flags: 1 for a visible line, 2 if the first point was moved and 4 if the
// second was. The line from x = -5 to x = 15 is cut at both ends and gives 1 + 2 + 4 = 7, and one
// cut only at its far end gives 5. A rejected line gives 0 and keeps its points unchanged, as the
// expected points of those rows show.
TEST(Geometry, LineRectClip)
{
    Kez_Region2d r = {0, 10, 0, 10};
    struct Case {
        Kez_Point2d p, q;
        int result;
        Kez_Point2d p2, q2;
    } cases[] = {
        {{2, 2}, {8, 8}, 1, {2, 2}, {8, 8}},
        {{-5, 5}, {15, 5}, 7, {0, 5}, {10, 5}},
        {{5, 5}, {15, 5}, 5, {5, 5}, {10, 5}},
        {{-5, 5}, {5, 5}, 3, {0, 5}, {5, 5}},
        {{-5, -5}, {-1, 20}, 0, {-5, -5}, {-1, 20}},
        {{-1, 0}, {-1, 10}, 0, {-1, 0}, {-1, 10}},   // parallel, outside
        // Along the inclusive right side, from outside.
        {{10, -5}, {10, 5}, 3, {10, 0}, {10, 5}},
    };
    for (const Case &c : cases) {
        // The clip rewrites its points in place, so it works on copies of the const case.
        Kez_Point2d p = c.p, q = c.q;
        EXPECT_EQ(Kez_LineRectClip(&r, &p, &q), c.result);
        EXPECT_DOUBLE_EQ(p.x, c.p2.x);
        EXPECT_DOUBLE_EQ(p.y, c.p2.y);
        EXPECT_DOUBLE_EQ(q.x, c.q2.x);
        EXPECT_DOUBLE_EQ(q.y, c.q2.y);
    }
}

TEST(Geometry, PolyRectClip)
{
    // The far sides are 99, yet the cuts below land on 100: this clip reaches one unit past the
    // right and bottom values. Kez_LineRectClip above differs, as its side at 10 cuts at exactly
    // 10.
    Kez_Region2d r = {0, 99, 0, 99};
    // Wholly inside: the vertices from the second on, the first, and the
    // second again.
    Kez_Point2d tri[4] = {{10, 10}, {50, 10}, {30, 40}};
    // Room for three output points per input vertex plus one closing point. The 13 slots of out2
    // follow the same sum for four vertices: 3 * 4 + 1.
    Kez_Point2d out[3 * 3 + 1];
    ASSERT_EQ(Kez_PolyRectClip(&r, tri, 3, out), 4);
    std::vector<std::pair<double, double>> got;
    // Points are copied into pairs because pairs compare and print as a whole within a vector.
    // Reading four of them relies on the asserted count above.
    for (int i = 0; i < 4; i++) got.emplace_back(out[i].x, out[i].y);
    EXPECT_EQ(got, (std::vector<std::pair<double, double>>{
                       {50, 10}, {30, 40}, {10, 10}, {50, 10}}));
    // Wholly outside.
    Kez_Point2d far[5] = {{200, 200}, {300, 200}, {300, 300}, {200, 300}};
    Kez_Point2d out2[13];
    EXPECT_EQ(Kez_PolyRectClip(&r, far, 4, out2), 0);
    // A square larger than the region clips to the region's corners.
    Kez_Point2d big[5] = {{-50, -50}, {150, -50}, {150, 150}, {-50, 150}};
    int n = Kez_PolyRectClip(&r, big, 4, out2);
    // Four corners and the closing point make at least five. The exact count is left open, since a
    // clipper may add turning points at corners, and the extents below check the shape instead.
    ASSERT_GE(n, 5);
    Kez_Region2d ext;
    Kez_GetLineExtents(n, out2, &ext);
    EXPECT_DOUBLE_EQ(ext.left, 0);
    EXPECT_DOUBLE_EQ(ext.right, 100);
    EXPECT_DOUBLE_EQ(ext.top, 0);
    EXPECT_DOUBLE_EQ(ext.bottom, 100);
    // An edge crossing: the kept part is cut at the sides.
    Kez_Point2d half[5] = {{50, 50}, {150, 50}, {150, 60}, {50, 60}};
    n = Kez_PolyRectClip(&r, half, 4, out2);
    Kez_GetLineExtents(n, out2, &ext);
    EXPECT_DOUBLE_EQ(ext.left, 50);
    EXPECT_DOUBLE_EQ(ext.right, 100);
    // The output is closed, with its last point repeating the first, so callers can draw it or
    // feed it to an edge walk directly.
    EXPECT_DOUBLE_EQ(out2[n - 1].x, out2[0].x);
    EXPECT_DOUBLE_EQ(out2[n - 1].y, out2[0].y);
}

TEST(Geometry, ProjectionAndHits)
{
    Kez_Point2d p = {0, 0}, q = {10, 10};
    // The dot product of (10,0) with the line's direction (10,10) is 100, and the squared length
    // is 200, so the foot lies at 100 / 200 = 0.5 of the way, at (5,5).
    Kez_Point2d t = Kez_GetProjection(10, 0, &p, &q);
    EXPECT_DOUBLE_EQ(t.x, 5);
    EXPECT_DOUBLE_EQ(t.y, 5);
    // A vertical line has no finite slope, so it needs care: the answer takes x from the line, 2,
    // and y from the point, 3.
    Kez_Point2d v = Kez_GetProjection2(7, 3, 2, 0, 2, 9);     // vertical
    EXPECT_DOUBLE_EQ(v.x, 2);
    EXPECT_DOUBLE_EQ(v.y, 3);
    Kez_Point2d h = Kez_GetProjection2(7, 3, 0, 5, 9, 5);     // horizontal
    EXPECT_DOUBLE_EQ(h.x, 7);
    EXPECT_DOUBLE_EQ(h.y, 5);

    // The segments lie far apart, so the sample (25,19), which is 1 from the second and far from
    // the first, can only hit if the search goes on past the first.
    Kez_Segment2d segs[2] = {{{0, 0}, {10, 0}}, {{20, 20}, {30, 20}}};
    struct Case {
        Kez_Point2d sample;
        double halo;
        int expected;
    } cases[] = {
        {{5, 2}, 3, 1},
        {{5, 3}, 3, 0},        // exactly the halo is not inside it
        {{12, 0}, 3, 1},       // past the end: distance to the end point
        {{14, 0}, 3, 0},
        {{25, 19}, 2, 1},
    };
    for (const Case &c : cases) {
        Kez_Point2d s = c.sample;
        EXPECT_EQ(Kez_PointInSegments(&s, segs, 2, c.halo), c.expected)
            << s.x << "," << s.y;
    }
    Kez_Point2d s = {0, 0};
    // With no segments even a halo of 100 finds nothing.
    EXPECT_EQ(Kez_PointInSegments(&s, segs, 0, 100), 0);
}

TEST(Geometry, LineExtents)
{
    Kez_Point2d pts[3] = {{3, -1}, {-2, 7}, {5, 4}};
    Kez_Region2d r;
    Kez_GetLineExtents(3, pts, &r);
    // The four limits come from different points: left -2 and bottom 7 from the second, right 5
    // from the third, top -1 from the first. Top is the smallest y because screen y grows
    // downwards.
    EXPECT_EQ(std::vector<double>({r.left, r.right, r.top, r.bottom}),
              std::vector<double>({-2, 5, -1, 7}));
    // With no points the region keeps the inverted start values of the search, left above right. A
    // caller must check for that before using it as a real area.
    Kez_GetLineExtents(0, pts, &r);
    EXPECT_EQ(r.left, DBL_MAX);
    EXPECT_EQ(r.right, -DBL_MAX);
}

// Each mode has its own limits. Listbox stops at world - units, 400 - 20 = 380, so the last unit
// stays in view. Hierbox stops at world - window, 400 - 100 = 300. Canvas does the same for a
// large world, but one smaller than its window may slide between 50 - 100 = -50 and 0. Mode 0
// leaves the offset alone. The INT_MAX row guards against adding the window to the offset, which
// would overflow an int.
TEST(Scrolling, AdjustViewport)
{
    struct Case {
        int offset, world, window, units, mode, expected;
    } cases[] = {
        {500, 400, 100, 20, KEZ_SCROLL_MODE_LISTBOX, 380},
        {-5, 400, 100, 20, KEZ_SCROLL_MODE_LISTBOX, 0},
        {350, 400, 100, 20, KEZ_SCROLL_MODE_HIERBOX, 300},
        {-5, 400, 100, 20, KEZ_SCROLL_MODE_HIERBOX, 0},
        {-80, 50, 100, 1, KEZ_SCROLL_MODE_CANVAS, -50},
        {10, 50, 100, 1, KEZ_SCROLL_MODE_CANVAS, 0},
        {-20, 50, 100, 1, KEZ_SCROLL_MODE_CANVAS, -20},
        {350, 400, 100, 1, KEZ_SCROLL_MODE_CANVAS, 300},
        {777, 400, 100, 1, 0, 777},
        {INT_MAX, 400, 100, 1, KEZ_SCROLL_MODE_HIERBOX, 300},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Kez_AdjustViewport(c.offset, c.world, c.window, c.units,
                                     c.mode),
                  c.expected)
            << c.offset << " mode " << c.mode;
    }
}

// Scrolling needs only a Tcl interpreter, not a window, so this fixture makes a bare one for each
// test and deletes it afterwards.
class ScrollInfo : public testing::Test {
  protected:
    void SetUp() override { interp = Tcl_CreateInterp(); }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    // Parses the words of SCRIPT with the given start offset; returns the
    // new offset or the message.
    std::string Scroll(const char *words, int offset, int world, int window,
                       int units, int mode)
    {
        Tcl_Obj *listObj = Tcl_NewStringObj(words, -1);
        Tcl_IncrRefCount(listObj);
        int objc;
        Tcl_Obj **objv;
        // The objv array belongs to the list object, so the list must keep its reference until the
        // scroll call has returned. The null interpreter only means that a list syntax error would
        // leave no message.
        Tcl_ListObjGetElements(nullptr, listObj, &objc, &objv);
        Tcl_ResetResult(interp);
        int code = Kez_GetScrollInfoFromObj(interp, objc, objv, &offset, world,
                                            window, units, mode);
        Tcl_DecrRefCount(listObj);
        if (code != TCL_OK) {
            return "ERROR: " + std::string(Tcl_GetStringResult(interp));
        }
        // The call updates offset through its address. It is this function's own copy, so the case
        // table stays as it was.
        return std::to_string(offset);
    }
    Tcl_Interp *interp = nullptr;
};

TEST_F(ScrollInfo, Words)
{
    // A page is nine tenths of the window, so two pages are 2 * 200 * 0.9 = 360. A bare number
    // counts units: 4 * 10 = 40. In mode 0 moveto still keeps to 0..world, so fraction 2 gives
    // 1000, while the hierbox rows also respect the window: 1000 - 200 = 800. The 1e300 rows must
    // be limited before conversion to int, and 2147483647 units of 1000 stop at INT_MAX instead of
    // wrapping.
    struct Case {
        const char *words;
        int offset, world, window, units, mode;
        const char *expected;
    } cases[] = {
        {"scroll 2 pages", 0, 10000, 200, 10, 0, "360"},
        {"scroll -1 units", 100, 10000, 200, 10, 0, "90"},
        {"sc 3 u", 0, 10000, 200, 10, 0, "30"},
        {"scroll 1 lines", 0, 10000, 200, 10, 0,
         "ERROR: unknown \"scroll\" units \"lines\""},
        {"scroll 1", 0, 10000, 200, 10, 0,
         "ERROR: wrong # args: should be \"scroll number units|pages\""},
        {"moveto 0.5", 0, 1000, 200, 10, KEZ_SCROLL_MODE_HIERBOX, "500"},
        {"moveto 1e300", 0, 1000, 200, 10, KEZ_SCROLL_MODE_HIERBOX, "800"},
        {"moveto -1e300", 50, 1000, 200, 10, 0, "0"},
        {"moveto 2", 0, 1000, 200, 10, 0, "1000"},
        {"moveto", 0, 1000, 200, 10, 0,
         "ERROR: wrong # args: should be \"moveto fraction\""},
        {"moveto 0 1", 0, 1000, 200, 10, 0,
         "ERROR: wrong # args: should be \"moveto fraction\""},
        {"moveto x", 0, 1000, 200, 10, 0,
         "ERROR: expected floating-point number but got \"x\""},
        {"4", 0, 10000, 200, 10, 0, "40"},
        {"scroll 2147483647 units", 0, 10000, 200, 1000, 0, "2147483647"},
        {"bogus", 0, 10000, 200, 10, 0,
         "ERROR: expected integer but got \"bogus\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Scroll(c.words, c.offset, c.world, c.window, c.units, c.mode),
                  c.expected)
            << c.words;
    }
}

TEST_F(ScrollInfo, UpdateScrollbar)
{
    // The stand-by command stores its arguments in a global, so each test step can read exactly
    // which words were appended to "record x".
    Eval(interp, "proc record args { set ::got $args }");
    Tcl_Obj *cmd = Tcl_NewStringObj("record x", -1);
    Tcl_IncrRefCount(cmd);
    // A total of 0 cannot be divided by, so the scrollbar is told that everything is visible. With
    // a total of 40 the fractions are 10 / 40 = 0.25 and 30 / 40 = 0.75.
    Kez_UpdateScrollbar(interp, cmd, 10, 30, 0);
    EXPECT_EQ(Eval(interp, "set got"), "x 0.0 1.0");
    Kez_UpdateScrollbar(interp, cmd, 10, 30, 40);
    EXPECT_EQ(Eval(interp, "set got"), "x 0.25 0.75");
    // The caller's command object must come back unchanged, otherwise the fractions would pile up
    // on it from one update to the next.
    EXPECT_EQ(Tcl_GetString(cmd), std::string("record x"));
    // A failing command is a background error, not the caller's.
    Eval(interp, "proc bgerror msg { set ::bg $msg }");
    // The two appended fractions become the optional info and code arguments of Tcl's error
    // command, so the message is still just "boom".
    Tcl_Obj *bad = Tcl_NewStringObj("error boom", -1);
    Tcl_IncrRefCount(bad);
    Kez_UpdateScrollbar(interp, bad, 0, 1, 1);
    // Background errors are reported from the event loop, so bgerror has not run until update
    // processes the pending events.
    Eval(interp, "update");
    EXPECT_EQ(Eval(interp, "set bg"), "boom");
    Tcl_DecrRefCount(bad);
    Tcl_DecrRefCount(cmd);
}

// Counts the lines of an arrow by reading the pixmap back.
TEST_F(GrMisc, DrawingHelpers)
{
    Display *display = Tk_Display(tkwin);
    // Tk creates X windows lazily. Without this Tk_WindowId would be None and could not serve as
    // the drawable for the pixmap and GC below.
    Tk_MakeWindowExist(tkwin);
    int depth = Tk_Depth(tkwin);
    Pixmap pm = Kez_GetPixmapAbortOnError(display, Tk_WindowId(tkwin), 10, 10,
                                          depth, __LINE__, __FILE__);
    XGCValues values;
    values.foreground = BlackPixelOfScreen(Tk_Screen(tkwin));
    GC gc = Kez_GetPrivateGC(tkwin, GCForeground, &values);
    ASSERT_NE(gc, nullptr);
    // A new pixmap has undefined contents. Filling it with black first ensures that any white
    // pixel found later was drawn by the arrow.
    XFillRectangle(display, pm, gc, 0, 0, 10, 10);
    XColor *white = Tk_GetColor(interp, tkwin, Tk_GetUid("white"));
    Kez_DrawArrow(display, pm, white, 0, 0, 10, 10, 1, KEZ_ARROW_DOWN);
    XImage *image = XGetImage(display, pm, 0, 0, 10, 10, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int rows = 0;
    // A row counts once however many of its pixels are white. A downward arrow is made of
    // horizontal lines, so the number of lit rows equals the number of lines.
    for (int y = 0; y < 10; y++) {
        bool lit = false;
        for (int x = 0; x < 10; x++) {
            lit |= (XGetPixel(image, x, y) == white->pixel);
        }
        rows += lit;
    }
    EXPECT_EQ(rows, 4);     // (10 - 2 - 2) / 2 + 1 lines
    XDestroyImage(image);
    Kez_FreePrivateGC(display, gc);
    Tk_FreeColor(white);
    Tk_FreePixmap(display, pm);

    int xdpi = 0, ydpi = 0;
    Kez_ScreenDPI(tkwin, &xdpi, &ydpi);
    EXPECT_GT(xdpi, 0);
    EXPECT_GT(ydpi, 0);
    // The X protocol guarantees requests of at least 4096 four-byte units and an XPoint takes four
    // bytes, so 1000 points is a low bound that holds on any server.
    EXPECT_GT(Kez_MaxRequestSize(display, sizeof(XPoint)), 1000);
}

// Reads one pixel of a pixmap.
unsigned long
PixelAt(Display *display, Pixmap pm, int x, int y)
{
    // The server handles requests in order, so this round trip sees all drawing sent before it.
    // The image is a single pixel, hence the read at 0, 0 whatever x and y are; both must lie
    // inside the pixmap or XGetImage fails.
    XImage *image = XGetImage(display, pm, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

TEST_F(GrMisc, RaisedAndSunkenRectanglesGetAnOuterFrame)
{
    Display *display = Tk_Display(tkwin);
    Tk_MakeWindowExist(tkwin);
    Tk_3DBorder border = Tk_Get3DBorder(interp, tkwin, "#808080");
    ASSERT_NE(border, nullptr);
    // Expected colours are read from the border's own GCs, since Tk derives the light and dark
    // shades from #808080 and their pixel values depend on the display.
    auto pixelOf = [&](int which) {
        XGCValues values;
        XGetGCValues(display, Tk_3DBorderGC(tkwin, border, which),
                     GCForeground, &values);
        return values.foreground;
    };
    Pixmap pm = Kez_GetPixmapAbortOnError(display, Tk_WindowId(tkwin), 20, 20,
                                          Tk_Depth(tkwin), __LINE__, __FILE__);
    struct Case {
        int relief, borderWidth;
        int topLeft, bottomRight;   // GCs of the outermost pixels
    } cases[] = {
        {TK_RELIEF_RAISED, 3, TK_3D_FLAT_GC, TK_3D_DARK_GC},
        {TK_RELIEF_SUNKEN, 3, TK_3D_LIGHT_GC, TK_3D_FLAT_GC},
        // A 1-pixel border is Tk's own: light top-left for raised.
        {TK_RELIEF_RAISED, 1, TK_3D_LIGHT_GC, TK_3D_DARK_GC},
    };
    for (const Case &c : cases) {
        // The fill repaints the whole 20 by 20 pixmap, so the corners at (0,0) and (19,19) never
        // show what an earlier case drew.
        Kez_Fill3DRectangle(tkwin, pm, border, 0, 0, 20, 20, c.borderWidth,
                            c.relief);
        EXPECT_EQ(PixelAt(display, pm, 0, 0), pixelOf(c.topLeft));
        EXPECT_EQ(PixelAt(display, pm, 19, 19), pixelOf(c.bottomRight));
        Kez_Draw3DRectangle(tkwin, pm, border, 0, 0, 20, 20, c.borderWidth,
                            c.relief);
        EXPECT_EQ(PixelAt(display, pm, 0, 0), pixelOf(c.topLeft));
    }
    // Segments far outside the 16-bit range and an old-style arrow draw
    // without trouble.
    Kez_Segment2d segs[2] = {{{0, 0}, {1e300, -1e300}}, {{NAN, 5}, {5, 5}}};
    Kez_DrawSegments2d(display, pm, Tk_3DBorderGC(tkwin, border, TK_3D_DARK_GC),
                       segs, 2);
    XColor *white = Tk_GetColor(interp, tkwin, Tk_GetUid("white"));
    Kez_DrawArrowOld(display, pm, white, 0, 0, 20, 20, 1, KEZ_ARROW_RIGHT);
    // The centre of the area lies within a right-pointing arrow, so one pixel is enough to show
    // that it was drawn.
    EXPECT_EQ(PixelAt(display, pm, 10, 10), white->pixel);
    Kez_Dashes dashes = {{3, 1, 0}, 2};
    XGCValues values;
    // The mask is 0, so no field of the unset values structure is named as input.
    GC gc = Kez_GetPrivateGC(tkwin, 0, &values);
    Kez_SetDashes(display, gc, &dashes);
    Kez_FreePrivateGC(display, gc);
    Tk_FreeColor(white);
    Tk_FreePixmap(display, pm);
    Tk_Free3DBorder(border);
}

TEST_F(GrMisc, PrivateGCBeforeTheWindowExists)
{
    Tk_Window child = Tk_CreateWindowFromPath(interp, tkwin, ".c", nullptr);
    ASSERT_NE(child, nullptr);
    // Checks the starting condition: if the child already had an X window, the GC could be made on
    // it and the case under test would not occur.
    ASSERT_EQ(Tk_WindowId(child), static_cast<Window>(None));
    XGCValues values;
    values.line_width = 3;
    GC gc = Kez_GetPrivateGC(child, GCLineWidth, &values);
    ASSERT_NE(gc, nullptr);
    Kez_FreePrivateGC(Tk_Display(child), gc);
    // A depth other than the root's: the GC is made on a scratch pixmap
    // and draws on pixmaps of that depth.
    Tk_SetWindowVisual(child, Tk_Visual(tkwin), 1, Tk_Colormap(tkwin));
    // In a drawable of depth 1 the pixel value 1 is simply a set bit, which the read below
    // expects.
    values.foreground = 1;
    gc = Kez_GetPrivateGC(child, GCForeground, &values);
    ASSERT_NE(gc, nullptr);
    Display *display = Tk_Display(child);
    // X accepts a GC only on drawables with the same root and depth as the one it was created for.
    // Filling a depth 1 pixmap therefore proves which depth the GC got.
    Pixmap bitmap = Kez_GetPixmapAbortOnError(
        display, RootWindow(display, Tk_ScreenNumber(child)), 4, 4, 1,
        __LINE__, __FILE__);
    XFillRectangle(display, bitmap, gc, 0, 0, 4, 4);
    EXPECT_EQ(PixelAt(display, bitmap, 2, 2), 1u);
    Tk_FreePixmap(display, bitmap);
    Kez_FreePrivateGC(display, gc);
    // Tk makes X windows when it destroys them: give back a depth X takes.
    Tk_SetWindowVisual(child, Tk_Visual(tkwin), Tk_Depth(tkwin),
                       Tk_Colormap(tkwin));
}

TEST(PixmapDeathTest, BadSizesAbort)
{
    // Tcl's library must be initialised before the first interpreter is created, so this runs
    // ahead of the code in the child.
    Tcl_FindExecutable(nullptr);
    EXPECT_DEATH(
        {
            Tcl_Interp *interp = Tcl_CreateInterp();
            Tcl_Init(interp);
            Tk_Init(interp);
            Tk_Window w = Tk_MainWindow(interp);
            Kez_GetPixmapAbortOnError(Tk_Display(w), Tk_WindowId(w), 0, 5, 1,
                                      42, "caller.cpp");
        },
        testing::HasSubstr("line 42 of caller.cpp: width is 0"));
}

} // namespace
