/*
 * kezGrMisc.cpp --
 *
 *	Geometry, clipping, scrolling and drawing helpers shared by the
 *	widgets: positions written "@x,y", point-in-polygon, Liang-Barsky
 *	segment and polygon clipping, projections and hit tests, bounding
 *	boxes, the xview/yview scroll protocol, and small X drawing utilities.
 */

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezGrMisc.h"
#include "kezScrollWords.h"
#include "kezWindow.h"

namespace {

/* Deltas below this are nudged off zero so that the clip divides. */
constexpr double kTinyDelta = 1.1920928955078125e-7;
/* Below this a line is taken as vertical or horizontal. */
constexpr double kDblEpsilon = 2.220446049250313e-16;

/* Truncates toward zero into an int; values past an int saturate. */
int
TruncToInt(double d)
{
    // Written as a negated test so that NaN lands here too and is turned into 0. The cast at the
    // end therefore only sees values an int can hold; casting any other double is undefined in
    // C++.
    if (!(d < 2147483647.0)) {
        return isnan(d) ? 0 : INT_MAX;
    }
    if (!(d > -2147483648.0)) {
        return INT_MIN;
    }
    return static_cast<int>(d);
}

// Gives the same results as TruncToInt. NaN fails both comparisons here and is caught in the last
// line, before the cast.
int
ClampToInt(double d)
{
    if (d >= 2147483647.0) {
        return INT_MAX;
    }
    if (d <= -2147483648.0) {
        return INT_MIN;
    }
    return isnan(d) ? 0 : static_cast<int>(d);
}

/* One side of the Liang-Barsky test: narrows [t1, t2] or rejects. */
bool
ClipTest(double ds, double dr, double *t1Ptr, double *t2Ptr)
{
    // A point at parameter t is on the inner side while t * ds <= dr. With ds negative that is a
    // lower bound, so t can only raise the start of the interval. Example: an edge from x = -5 to
    // 15 against a left side of 0 has ds = -20 and dr = -5, so it enters at t = 0.25.
    if (ds < 0.0) {
        double t = dr / ds;
        if (t > *t2Ptr) {
            return false;
        }
        if (t > *t1Ptr) {
            *t1Ptr = t;
        }
    } else if (ds > 0.0) {
        // Here t is an upper bound and can only lower the end of the interval. The same edge
        // against a right side of 10 has ds = 20 and dr = 15, so it leaves at t = 0.75.
        double t = dr / ds;
        if (t < *t1Ptr) {
            return false;
        }
        if (t < *t2Ptr) {
            *t2Ptr = t;
        }
    } else if (dr < 0.0) {
        return false;           // Parallel and outside this side.
    }
    // A zero ds with dr >= 0 also ends here with the interval untouched, so a segment of no length
    // is accepted exactly when its point is inside or on the border.
    return true;
}

int
PointParseProc(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
               Tcl_Obj *objPtr, char *record, int offset, int)
{
    int x, y;
    const char *string = Tcl_GetString(objPtr);

    // Parses into locals, so the record keeps its old value when either the parse or the range
    // check below fails.
    if (Kez_GetXY(interp, tkwin, string, &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // The field holds shorts: refuse what they can't hold.
    if ((x < SHRT_MIN) || (x > SHRT_MAX) || (y < SHRT_MIN) || (y > SHRT_MAX)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad position \"%s\": too big to represent", string));
        }
        return TCL_ERROR;
    }
    // OFFSET is a byte offset to two adjacent shorts, x first and then y; PointPrintProc relies on
    // the same layout.
    auto *fieldPtr = reinterpret_cast<short *>(record + offset);
    fieldPtr[0] = static_cast<short>(x);
    fieldPtr[1] = static_cast<short>(y);
    return TCL_OK;
}

// Prints the stored pixels, not the words first given: a position set in centimetres reads back as
// pixel numbers. One unset half is enough to print the empty string, which Kez_GetXY reads back as
// unset.
Tcl_Obj *
PointPrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record, int offset,
               int)
{
    auto *fieldPtr = reinterpret_cast<short *>(record + offset);

    if ((fieldPtr[0] == KEZ_UNSET_POSITION) ||
        (fieldPtr[1] == KEZ_UNSET_POSITION)) {
        return Tcl_NewObj();
    }
    return Tcl_ObjPrintf("@%d,%d", fieldPtr[0], fieldPtr[1]);
}

} // namespace

// Ties the two procedures together as one option type, so whatever PointPrintProc writes must stay
// readable by PointParseProc.
Kez_CustomOption kezPointOption = {PointParseProc, PointPrintProc, nullptr,
                                   nullptr};

/*
 * Reads a position "@x,y" of two screen distances; NULL or "" is the
 * unset position.  Nothing is stored on failure.
 */
extern "C" int
Kez_GetXY(Tcl_Interp *interp, Tk_Window tkwin, const char *string, int *xPtr,
          int *yPtr)
{
    if ((string == nullptr) || (string[0] == '\0')) {
        *xPtr = *yPtr = KEZ_UNSET_POSITION;
        return TCL_OK;
    }
    // The first comma splits the string; whatever follows it is left for Tk_GetPixels to accept or
    // refuse.
    const char *comma = strchr(string, ',');
    if ((string[0] != '@') || (comma == nullptr)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad position \"%s\": should be \"@x,y\"", string));
        }
        return TCL_ERROR;
    }
    // Tk_GetPixels needs a terminated string, so the x part is copied out, while the y part
    // already ends where the string does. "@10,20" gives "10" and "20".
    std::string xPart(string + 1, comma);
    int x, y;
    // Tk_GetPixels writes its message into the interpreter unchecked: a
    // caller that wants no message still needs one, left as it was.
    Tcl_Interp *pixInterp = (interp != nullptr) ? interp : Tk_Interp(tkwin);
    // SAVED is set exactly when the caller passed no interpreter, so it also serves as the flag
    // for restoring below.
    Tcl_InterpState saved = (interp != nullptr)
                                ? nullptr
                                : Tcl_SaveInterpState(pixInterp, TCL_OK);
    // Stops at the first bad distance, so the message left behind is about that one. The results
    // stay in locals until both have parsed.
    bool ok = (Tk_GetPixels(pixInterp, tkwin, xPart.c_str(), &x) == TCL_OK) &&
              (Tk_GetPixels(pixInterp, tkwin, comma + 1, &y) == TCL_OK);
    // Restoring also frees the saved state, so it has to happen once on success and failure alike,
    // before any return.
    if (saved != nullptr) {
        Tcl_RestoreInterpState(pixInterp, saved);
    }
    if (!ok) {
        if (interp != nullptr) {
            // Appended rather than set, to keep Tk's own reason at the front of the message.
            Tcl_AppendResult(interp, ": can't parse position \"", string,
                             "\"", (char *)nullptr);
        }
        return TCL_ERROR;
    }
    *xPtr = x;
    *yPtr = y;
    return TCL_OK;
}

// Counts the edges crossed by a ray from the sample towards larger x; an odd count means inside.
// Only neighbouring points are joined, so the caller must repeat the first point at the end and
// include it in N.
extern "C" int
Kez_PointInPolygon(Kez_Point2d *samplePtr, Kez_Point2d *points, int n)
{
    int count = 0;

    for (int i = 0; i + 1 < n; i++) {
        const Kez_Point2d &a = points[i];
        const Kez_Point2d &b = points[i + 1];
        // Each edge owns its lower y but not its upper one, so a vertex shared by two edges of a
        // rising or falling outline is counted once. A horizontal edge satisfies neither half,
        // which also keeps the division below from dividing by zero.
        if (((a.y <= samplePtr->y) && (samplePtr->y < b.y)) ||
            ((b.y <= samplePtr->y) && (samplePtr->y < a.y))) {
            // The x where the edge meets the sample's height. For an edge from (0,0) to (10,10)
            // and a sample at (2,5) this is 5, and 2 < 5 counts as a crossing.
            double x = (b.x - a.x) * (samplePtr->y - a.y) / (b.y - a.y) + a.x;
            if (samplePtr->x < x) {
                count++;
            }
        }
    }
    return count & 1;
}

/*
 * With ENCLOSED: 1 when every point lies in the region.  Otherwise 1 when
 * the region and the polygon overlap: an edge crosses the region, or the
 * region lies wholly inside the polygon.
 */
extern "C" int
Kez_RegionInPolygon(Kez_Region2d *regionPtr, Kez_Point2d *points, int n,
                    int enclosed)
{
    // The borders count as inside. With no points nothing can fail, so the answer is 1, whereas
    // the overlap test below answers 0.
    if (enclosed) {
        for (int i = 0; i < n; i++) {
            const Kez_Point2d &p = points[i];
            if ((p.x < regionPtr->left) || (p.x > regionPtr->right) ||
                (p.y < regionPtr->top) || (p.y > regionPtr->bottom)) {
                return 0;
            }
        }
        return 1;
    }
    if (n <= 0) {
        return 0;
    }
    // Closes the polygon in the caller's own array, which must have room for N + 1 points.
    points[n] = points[0];
    for (int i = 0; i < n; i++) {
        // Works on copies because Kez_LineRectClip moves the end points it is given, and the
        // polygon is still needed for the next edge and for the corner test.
        Kez_Point2d p = points[i];
        Kez_Point2d q = points[i + 1];
        if (Kez_LineRectClip(regionPtr, &p, &q)) {
            return 1;
        }
    }
    // No edge touches the region, so it lies either wholly inside or wholly outside, and any one
    // corner decides which. N + 1 takes in the closing point that Kez_PointInPolygon needs.
    Kez_Point2d corner = {regionPtr->left, regionPtr->top};
    return Kez_PointInPolygon(&corner, points, n + 1);
}

// Clips the segment in place. Returns 0 when nothing is visible, leaving both ends alone;
// otherwise bit 1 is set, plus 2 when P was moved and 4 when Q was moved.
extern "C" int
Kez_LineRectClip(Kez_Region2d *regionPtr, Kez_Point2d *p, Kez_Point2d *q)
{
    double t1 = 0.0, t2 = 1.0;
    double dx = q->x - p->x;
    double dy = q->y - p->y;

    // The four sides narrow one shared interval [t1, t2] of the segment p + t * (dx, dy), and the
    // first side that empties it ends the test.
    if (!ClipTest(-dx, p->x - regionPtr->left, &t1, &t2) ||
        !ClipTest(dx, regionPtr->right - p->x, &t1, &t2) ||
        !ClipTest(-dy, p->y - regionPtr->top, &t1, &t2) ||
        !ClipTest(dy, regionPtr->bottom - p->y, &t1, &t2)) {
        return 0;
    }
    int result = 1;
    // Q must be moved before P, since both are computed from the original P. In a region of 0 to
    // 10 both ways, (-5,5)-(15,5) has t1 = 0.25 and t2 = 0.75, so Q becomes (10,5), P becomes
    // (0,5) and the result is 7.
    if (t2 < 1.0) {
        q->x = p->x + t2 * dx;
        q->y = p->y + t2 * dy;
        result |= 4;
    }
    if (t1 > 0.0) {
        p->x += t1 * dx;
        p->y += t1 * dy;
        result |= 2;
    }
    return result;
}

// Clips a polygon edge by edge and adds rectangle corners where the outline turns around them
// outside, so the result stays one closed outline. An edge adds at most three points and the
// closing copy one more, so CLIPPTS needs room for up to 3N + 1. It must not overlap POINTS, which
// is still being read. Returns the count with the closing point, or 0 when no point was produced.
extern "C" int
Kez_PolyRectClip(Kez_Region2d *regionPtr, Kez_Point2d *points, int n,
                 Kez_Point2d *clipPts)
{
    // The far sides are moved out by one, so a region of 0 to 9 is clipped as 0 to 10.
    const double left = regionPtr->left;
    const double right = regionPtr->right + 1.0;
    const double top = regionPtr->top;
    const double bottom = regionPtr->bottom + 1.0;
    int count = 0;

    if (n <= 0) {
        return 0;
    }
    auto add = [&](double x, double y) {
        clipPts[count].x = x;
        clipPts[count].y = y;
        count++;
    };
    // Writes the closing point into the caller's array, which needs room for N + 1 points.
    points[n] = points[0];
    for (int k = 0; k < n; k++) {
        const Kez_Point2d &p = points[k];
        const Kez_Point2d &q = points[k + 1];
        double dx = q.x - p.x;
        double dy = q.y - p.y;
        // The sign is chosen so that an edge lying between the two sides enters long before its
        // start and leaves long after its end. One that lies outside gets an entry or exit time
        // that keeps it from counting as a crossing.
        if (fabs(dx) < kTinyDelta) {
            dx = (p.x > left) ? -kTinyDelta : kTinyDelta;
        }
        if (fabs(dy) < kTinyDelta) {
            dy = (p.y > top) ? -kTinyDelta : kTinyDelta;
        }
        double xin, xout, yin, yout;
        // The direction of travel decides which of the two vertical lines is met first (xin) and
        // which last (xout); the same goes for y below.
        if (dx > 0.0) {
            xin = left;
            xout = right;
        } else {
            xin = right;
            xout = left;
        }
        if (dy > 0.0) {
            yin = top;
            yout = bottom;
        } else {
            yin = bottom;
            yout = top;
        }
        // Times at which the edge, seen as an endless line, passes the near sides. It is within
        // both the x and the y range only from the later one, tin2, until the first exit, tout1.
        double tinx = (xin - p.x) / dx;
        double tiny = (yin - p.y) / dy;
        double tin1 = (tinx < tiny) ? tinx : tiny;
        double tin2 = (tinx < tiny) ? tiny : tinx;

        // The edge ends before reaching either near side, so it adds nothing.
        if (tin1 > 1.0) {
            continue;
        }
        // The first near side is crossed within this edge, so the outline may be turning around
        // the corner where the near sides meet. Without this point the result would cut across
        // that corner.
        if (tin1 > 0.0) {
            add(xin, yin);
        }
        if (tin2 > 1.0) {
            continue;
        }
        double toutx = (xout - p.x) / dx;
        double touty = (yout - p.y) / dy;
        double tout1 = (toutx < touty) ? toutx : touty;
        // The edge starts after it has already left the rectangle, so there is nothing to add.
        if ((tin2 <= 0.0) && (tout1 <= 0.0)) {
            continue;
        }
        if (tin2 <= tout1) {
            // The edge crosses the rectangle.
            if (tin2 > 0.0) {
                // The side entered last is where the edge really comes in. With sides at 0 and 10,
                // an edge from (-5,5) to (5,5) enters x at t = 0.5, which adds (0,5), and then its
                // own end (5,5).
                if (tinx > tiny) {
                    add(xin, p.y + tinx * dy);
                } else {
                    add(p.x + tiny * dx, yin);
                }
            }
            // The edge ends inside, so its end point is kept; otherwise it is cut at whichever far
            // side comes first.
            if (tout1 >= 1.0) {
                add(q.x, q.y);
            } else if (toutx < touty) {
                add(xout, p.y + toutx * dy);
            } else {
                add(p.x + touty * dx, yout);
            }
        } else if (tinx > tiny) {
            add(xin, yout);     // Passes beside a corner: turn there.
        } else {
            add(xout, yin);
        }
    }
    // Repeats the first point so that the outline is closed, as Kez_PointInPolygon expects of its
    // input.
    if (count > 0) {
        clipPts[count] = clipPts[0];
        count++;
    }
    return count;
}

// Finds the foot of the perpendicular on the endless line through the two points; it may lie
// beyond either end, so a caller that wants the segment must clamp it, as Kez_PointInSegments
// does.
extern "C" Kez_Point2d
Kez_GetProjection2(int x, int y, double x1, double y1, double x2, double y2)
{
    double dx = x1 - x2;
    double dy = y1 - y2;
    Kez_Point2d t;

    // Tested first, so two equal points are also taken as a vertical line and give (x1, y).
    if (fabs(dx) < kDblEpsilon) {
        t.x = x1;
        t.y = y;
    } else if (fabs(dy) < kDblEpsilon) {
        t.x = x;
        t.y = y1;
    } else {
        // Intersects the line with its perpendicular through the point. The slopes have opposite
        // signs, so m1 - m2 is not zero. For the line (0,0)-(10,10) and the point (0,10) they are
        // 1 and -1, which gives (5,5).
        double m1 = dy / dx;
        double b1 = y1 - x1 * m1;
        double m2 = -dx / dy;
        t.x = (y - x * m2 - b1) / (m1 - m2);
        t.y = m1 * t.x + b1;
    }
    return t;
}

extern "C" Kez_Point2d
Kez_GetProjection(int x, int y, Kez_Point2d *p, Kez_Point2d *q)
{
    return Kez_GetProjection2(x, y, p->x, p->y, q->x, q->y);
}

extern "C" int
Kez_PointInSegments(Kez_Point2d *samplePtr, Kez_Segment2d *segments, int n,
                    double halo)
{
    double minDist = DBL_MAX;

    for (int i = 0; i < n; i++) {
        const Kez_Segment2d &s = segments[i];
        // The projection takes whole pixels, so the sample is truncated for it; the distance below
        // is measured from the untruncated sample.
        Kez_Point2d t = Kez_GetProjection2(TruncToInt(samplePtr->x),
                                           TruncToInt(samplePtr->y), s.p.x,
                                           s.p.y, s.q.x, s.q.y);
        double left = fmin(s.p.x, s.q.x), right = fmax(s.p.x, s.q.x);
        double top = fmin(s.p.y, s.q.y), bottom = fmax(s.p.y, s.q.y);
        // Pulls a foot that lies beyond an end back to that end. For the segment (0,0)-(10,0) and
        // a sample at (13,4), the foot (13,0) becomes (10,0) and the distance is 5.
        t.x = fmin(fmax(t.x, left), right);
        t.y = fmin(fmax(t.y, top), bottom);
        double dist = hypot(t.x - samplePtr->x, t.y - samplePtr->y);
        if (dist < minDist) {
            minDist = dist;
        }
    }
    // A distance of exactly HALO is a miss.
    return minDist < halo;
}

extern "C" void
Kez_GetLineExtents(long n, Kez_Point2d *points, Kez_Region2d *regionPtr)
{
    // Starts inside out so that the first point sets all four sides. With no points the region
    // stays that way, with left greater than right.
    regionPtr->left = regionPtr->top = DBL_MAX;
    regionPtr->right = regionPtr->bottom = -DBL_MAX;
    for (long i = 0; i < n; i++) {
        regionPtr->left = fmin(regionPtr->left, points[i].x);
        regionPtr->right = fmax(regionPtr->right, points[i].x);
        regionPtr->top = fmin(regionPtr->top, points[i].y);
        regionPtr->bottom = fmax(regionPtr->bottom, points[i].y);
    }
}

extern "C" int
Kez_AdjustViewport(int offset, int worldSize, int windowSize, int scrollUnits,
                   int scrollMode)
{
    // Sums in 64 bits: offsets near the int limits must not wrap.
    long long off = offset;
    const long long world = worldSize, window = windowSize;

    switch (scrollMode) {
    case KEZ_SCROLL_MODE_CANVAS:
        // A world at least as large as the window keeps the offset between 0 and world - window.
        if (world >= window) {
            if (world < off + window) {
                off = world - window;
            }
            if (off < 0) {
                off = 0;
            }
        } else {
            // A smaller world may sit anywhere within the window, which takes negative offsets: a
            // world of 40 in a window of 100 allows -60 to 0.
            if (window < world - off) {
                off = world - window;
            }
            if (off > 0) {
                off = 0;
            }
        }
        break;
    case KEZ_SCROLL_MODE_LISTBOX:
        if (off < 0) {
            off = 0;
        }
        // Any offset within the world is allowed, even one that leaves most of the window empty.
        // Only at or past the end is it pulled back by one unit: with a world of 100 and units of
        // 20, 100 becomes 80.
        if (off >= world) {
            off = world - scrollUnits;
        }
        break;
    case KEZ_SCROLL_MODE_HIERBOX:
        // The order matters: a world smaller than the window makes this negative, and the next
        // test then pins it to 0.
        if (world < off + window) {
            off = world - window;
        }
        if (off < 0) {
            off = 0;
        }
        break;
    default:
        break;
    }
    return ClampToInt(static_cast<double>(off));
}

/*
 * Reads the words of an xview or yview operation (KezReadScrollWords) and
 * stores the new clamped offset.  Nothing is stored on failure.
 */
extern "C" int
Kez_GetScrollInfoFromObj(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                         int *offsetPtr, int worldSize, int windowSize,
                         int scrollUnits, int scrollMode)
{
    double offset;
    // The new offset arrives as a double and is brought into int range before Kez_AdjustViewport
    // sees it. The current offset is read through OFFSETPTR, so it must be set before the call.
    if (KezReadScrollWords(interp, objc, objv, *offsetPtr, worldSize,
                           windowSize, scrollUnits, &offset) != TCL_OK) {
        return TCL_ERROR;
    }
    *offsetPtr = Kez_AdjustViewport(ClampToInt(offset), worldSize, windowSize,
                                    scrollUnits, scrollMode);
    return TCL_OK;
}

/* Tells the scroll bar the visible fraction; a failing command is a
 * background error, not the caller's. */
extern "C" void
Kez_UpdateScrollbar(Tcl_Interp *interp, Tcl_Obj *scrollCmdObjPtr, int first,
                    int last, int width)
{
    double firstFract = 0.0, lastFract = 1.0;

    // An empty world keeps 0 and 1, which shows everything as visible and avoids dividing by zero.
    if (width >= 1) {
        firstFract = static_cast<double>(first) / width;
        lastFract = static_cast<double>(last) / width;
    }
    // The two fractions are appended to a private copy: the caller's command must not grow with
    // each update, and Tcl panics when a shared list is appended to.
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(scrollCmdObjPtr);
    Tcl_IncrRefCount(cmdObjPtr);
    Tcl_ListObjAppendElement(interp, cmdObjPtr, Tcl_NewDoubleObj(firstFract));
    Tcl_ListObjAppendElement(interp, cmdObjPtr, Tcl_NewDoubleObj(lastFract));
    // The command may delete the interpreter; this keeps its memory valid until the error has been
    // reported.
    Tcl_Preserve(interp);
    if (Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_BackgroundError(interp);
    }
    Tcl_Release(interp);
    Tcl_DecrRefCount(cmdObjPtr);
}

/*
 * A GC outside Tk's shared cache, made on the window, on the root window
 * before the window exists, or on a scratch pixmap of the window's depth
 * when that differs from the root's.
 */
extern "C" GC
Kez_GetPrivateGC(Tk_Window tkwin, unsigned long gcMask, XGCValues *valuePtr)
{
    Display *display = Tk_Display(tkwin);
    Drawable drawable = Tk_WindowId(tkwin);
    Pixmap pixmap = None;

    // X ties a GC to a root window and a depth, not to one drawable, so anything with the same
    // screen and depth can stand in for a window that doesn't exist yet.
    if (drawable == None) {
        drawable = RootWindow(display, Tk_ScreenNumber(tkwin));
        if (Tk_Depth(tkwin) != DefaultDepth(display, Tk_ScreenNumber(tkwin))) {
            pixmap = Kez_GetPixmapAbortOnError(display, drawable, 1, 1,
                                               Tk_Depth(tkwin), __LINE__,
                                               __FILE__);
            drawable = pixmap;
            Kez_SetDrawableAttributes(display, drawable, 1, 1, Tk_Depth(tkwin),
                                      Tk_Colormap(tkwin), Tk_Visual(tkwin));
        }
    }
    // The GC has to be made while the scratch pixmap still exists; it stays usable after the
    // pixmap is freed.
    GC gc = Kez_GetPrivateGCFromDrawable(display, drawable, gcMask, valuePtr);
    if (pixmap != None) {
        // The id goes back to X: a stale record would describe whatever
        // pixmap gets it next.
        Kez_FreeDrawableAttributes(display, pixmap);
        Tk_FreePixmap(display, pixmap);
    }
    return gc;
}

extern "C" GC
Kez_GetPrivateGCFromDrawable(Display *display, Drawable drawable,
                             unsigned long gcMask, XGCValues *valuePtr)
{
    // The caller owns the result and gives it back with Kez_FreePrivateGC. It is unknown to Tk's
    // GC cache, so Tk_FreeGC must not be used on it.
    return XCreateGC(display, drawable, gcMask, valuePtr);
}

extern "C" void
Kez_FreePrivateGC(Display *display, GC gc)
{
    // The id is read before XFreeGC, which releases the structure it is read from.
    Tk_FreeXId(display, static_cast<XID>(XGContextFromGC(gc)));
    XFreeGC(display, gc);
}

extern "C" void
Kez_SetDashes(Display *display, GC gc, Kez_Dashes *dashesPtr)
{
    int n = 0;
    // The list ends at the first zero or at the end of the array, so a full array needs no
    // terminator. Using sizeof as the count holds only while the elements are single bytes.
    while ((n < static_cast<int>(sizeof(dashesPtr->values))) &&
           (dashesPtr->values[n] != 0)) {
        n++;
    }
    XSetDashes(display, gc, dashesPtr->offset,
               reinterpret_cast<const char *>(dashesPtr->values), n);
}

/* A server may report a screen of no millimetres (or absurd ones): such an
 * axis falls back to 72 dots per inch instead of dividing by zero. */
static int
AxisDPI(int pixels, int mm)
{
    if (mm <= 0 || pixels <= 0) {
        return 72;
    }
    // There are 25.4 mm to the inch: 1920 pixels over 508 mm give 96. The range test keeps the
    // cast within an int.
    double dpi = pixels * 25.4 / mm;
    return (dpi >= 1.0 && dpi <= 1e6) ? static_cast<int>(dpi) : 72;
}

extern "C" void
Kez_ScreenDPI(Tk_Window tkwin, int *xPtr, int *yPtr)
{
    Screen *screen = Tk_Screen(tkwin);

    *xPtr = AxisDPI(WidthOfScreen(screen), WidthMMOfScreen(screen));
    *yPtr = AxisDPI(HeightOfScreen(screen), HeightMMOfScreen(screen));
}

/* X coordinates are 16 bits: each is truncated and keeps its low 16. */
extern "C" void
Kez_DrawSegments2d(Display *display, Drawable drawable, GC gc,
                   Kez_Segment2d *segments, int n)
{
    if (n <= 0) {
        return;
    }
    auto *xsegs = static_cast<XSegment *>(
        Kez_Malloc(static_cast<size_t>(n) * sizeof(XSegment)));
    if (xsegs == nullptr) {
        return;
    }
    // Goes through TruncToInt first so that huge values and NaN are defined before masking. 65546
    // keeps its low 16 bits and is drawn at 10.
    auto low16 = [](double d) {
        return static_cast<short>(static_cast<unsigned int>(TruncToInt(d)) &
                                  0xffff);
    };
    for (int i = 0; i < n; i++) {
        xsegs[i].x1 = low16(segments[i].p.x);
        xsegs[i].y1 = low16(segments[i].p.y);
        xsegs[i].x2 = low16(segments[i].q.x);
        xsegs[i].y2 = low16(segments[i].q.y);
    }
    XDrawSegments(display, drawable, gc, xsegs, n);
    // Xlib has copied the segments by the time the call returns, so the array can go at once.
    Kez_Free(xsegs);
}

/* A filled triangle centred in the box, drawn as 1-pixel lines. */
extern "C" void
Kez_DrawArrow(Display *display, Drawable drawable, XColor *color, int x,
              int y, int w, int h, int borderWidth, int orientation)
{
    // Takes the border and one spare pixel off both sides: a width of 20 with a border of 2 leaves
    // 14, centred at x + 10.
    w -= 2 * borderWidth + 2;
    h -= 2 * borderWidth + 2;
    int cx = x + borderWidth + 1 + w / 2;
    int cy = y + borderWidth + 1 + h / 2;
    GC gc = Tk_GCForColor(color, drawable);
    int n;

    switch (orientation) {
    case KEZ_ARROW_LEFT:
    case KEZ_ARROW_RIGHT:
        // One line for each step from the tip to the base, counted from the box's size across the
        // arrow's direction.
        n = h / 2 + 1;
        break;
    case KEZ_ARROW_UP:
    case KEZ_ARROW_DOWN:
        n = w / 2 + 1;
        break;
    default:
        return;
    }
    // Shifts the tip back by half the depth to centre the triangle. An inner height of 10 gives n
    // = 6 and s = 3, so a left arrow runs from cx - 3 to cx + 2.
    int s = n / 2;
    for (int i = 0; i < n; i++) {
        switch (orientation) {
        case KEZ_ARROW_LEFT:
            XDrawLine(display, drawable, gc, cx - s + i, cy - i, cx - s + i,
                      cy + i);
            break;
        case KEZ_ARROW_UP:
            XDrawLine(display, drawable, gc, cx - i, cy - s + i, cx + i,
                      cy - s + i);
            break;
        case KEZ_ARROW_RIGHT:
            XDrawLine(display, drawable, gc, cx + s - i, cy - i, cx + s - i,
                      cy + i);
            break;
        // Only KEZ_ARROW_DOWN gets here, since the switch above has already returned for unknown
        // orientations.
        default:
            XDrawLine(display, drawable, gc, cx - i, cy + s - i, cx + i,
                      cy + s - i);
            break;
        }
    }
}

/* The older arrow: a filled three-point polygon in the same box. */
extern "C" void
Kez_DrawArrowOld(Display *display, Drawable drawable, XColor *color, int x,
                 int y, int w, int h, int borderWidth, int orientation)
{
    w -= 2 * borderWidth + 2;
    h -= 2 * borderWidth + 2;
    int cx = x + borderWidth + 1 + w / 2;
    int cy = y + borderWidth + 1 + h / 2;
    // The tip lies s ahead of the centre and the base s behind it, reaching 2 * s to either side.
    int s = ((orientation == KEZ_ARROW_LEFT || orientation == KEZ_ARROW_RIGHT)
                 ? h : w) / 4 + 1;
    XPoint points[3];

    switch (orientation) {
    case KEZ_ARROW_LEFT:
        points[0] = {static_cast<short>(cx - s), static_cast<short>(cy)};
        points[1] = {static_cast<short>(cx + s), static_cast<short>(cy - 2 * s)};
        points[2] = {static_cast<short>(cx + s), static_cast<short>(cy + 2 * s)};
        break;
    case KEZ_ARROW_UP:
        points[0] = {static_cast<short>(cx), static_cast<short>(cy - s)};
        points[1] = {static_cast<short>(cx - 2 * s), static_cast<short>(cy + s)};
        points[2] = {static_cast<short>(cx + 2 * s), static_cast<short>(cy + s)};
        break;
    case KEZ_ARROW_RIGHT:
        points[0] = {static_cast<short>(cx + s), static_cast<short>(cy)};
        points[1] = {static_cast<short>(cx - s), static_cast<short>(cy - 2 * s)};
        points[2] = {static_cast<short>(cx - s), static_cast<short>(cy + 2 * s)};
        break;
    case KEZ_ARROW_DOWN:
        points[0] = {static_cast<short>(cx), static_cast<short>(cy + s)};
        points[1] = {static_cast<short>(cx - 2 * s), static_cast<short>(cy - s)};
        points[2] = {static_cast<short>(cx + 2 * s), static_cast<short>(cy - s)};
        break;
    default:
        return;
    }
    XFillPolygon(display, drawable, Tk_GCForColor(color, drawable), points, 3,
                 Convex, CoordModeOrigin);
}

namespace {

/* Raised and sunken rectangles get a 1-pixel outer frame; returns whether
 * it was drawn (and the rectangle shrunk by it). */
bool
DrawOuterFrame(Tk_Window tkwin, Drawable drawable, Tk_3DBorder border,
               int *xPtr, int *yPtr, int *widthPtr, int *heightPtr,
               int *borderWidthPtr, int relief)
{
    // The frame uses up one pixel of the border and two of each dimension, so something must be
    // left of all three for the Tk call that follows.
    if ((*borderWidthPtr <= 1) || (*widthPtr <= 2) || (*heightPtr <= 2) ||
        ((relief != TK_RELIEF_RAISED) && (relief != TK_RELIEF_SUNKEN))) {
        return false;
    }
    Display *display = Tk_Display(tkwin);
    GC topLeft, bottomRight;
    if (relief == TK_RELIEF_RAISED) {
        topLeft = Tk_3DBorderGC(tkwin, border, TK_3D_FLAT_GC);
        bottomRight = Tk_3DBorderGC(tkwin, border, TK_3D_DARK_GC);
    } else {
        topLeft = Tk_3DBorderGC(tkwin, border, TK_3D_LIGHT_GC);
        bottomRight = Tk_3DBorderGC(tkwin, border, TK_3D_FLAT_GC);
    }
    int x = *xPtr, y = *yPtr, x2 = x + *widthPtr - 1, y2 = y + *heightPtr - 1;
    XDrawLine(display, drawable, topLeft, x, y, x2, y);
    XDrawLine(display, drawable, topLeft, x, y, x, y2);
    // Drawn after the top and left lines, so the corners they share at top right and bottom left
    // take this GC's colour.
    XDrawLine(display, drawable, bottomRight, x2, y, x2, y2);
    XDrawLine(display, drawable, bottomRight, x, y2, x2, y2);
    *xPtr += 1;
    *yPtr += 1;
    *widthPtr -= 2;
    *heightPtr -= 2;
    *borderWidthPtr -= 1;
    return true;
}

} // namespace

extern "C" void
Kez_Fill3DRectangle(Tk_Window tkwin, Drawable drawable, Tk_3DBorder border,
                    int x, int y, int width, int height, int borderWidth,
                    int relief)
{
    // Changes the local copies of the geometry, so Tk draws inside the frame when there is one. A
    // raised 20 by 20 box with a border of 2 becomes a 1-pixel frame around an 18 by 18 box with a
    // border of 1.
    DrawOuterFrame(tkwin, drawable, border, &x, &y, &width, &height,
                   &borderWidth, relief);
    Tk_Fill3DRectangle(tkwin, drawable, border, x, y, width, height,
                       borderWidth, relief);
}

extern "C" void
Kez_Draw3DRectangle(Tk_Window tkwin, Drawable drawable, Tk_3DBorder border,
                    int x, int y, int width, int height, int borderWidth,
                    int relief)
{
    DrawOuterFrame(tkwin, drawable, border, &x, &y, &width, &height,
                   &borderWidth, relief);
    Tk_Draw3DRectangle(tkwin, drawable, border, x, y, width, height,
                       borderWidth, relief);
}

extern "C" Pixmap
Kez_GetPixmapAbortOnError(Display *display, Drawable drawable, int w, int h,
                          int depth, int lineNum, const char *fileName)
{
    // X reports a pixmap of zero size as an asynchronous error, far from the call that caused it.
    // Stopping here names the caller's own line and file instead.
    if (w <= 0) {
        Kez_Warn("line %d of %s: width is %d\n", lineNum, fileName, w);
        abort();
    }
    if (h <= 0) {
        Kez_Warn("line %d of %s: height is %d\n", lineNum, fileName, h);
        abort();
    }
    return Tk_GetPixmap(display, drawable, w, h, depth);
}

/* Computed once per process, for the first display and element size. */
extern "C" long
Kez_MaxRequestSize(Display *display, size_t elemSize)
{
    static long maxSize = 0;

    if (maxSize == 0) {
        long size = XExtendedMaxRequestSize(display);
        // Zero means that the server has no extended requests, so the ordinary limit applies.
        if (size == 0) {
            size = XMaxRequestSize(display);
        }
        maxSize = size - 4 * static_cast<long>(elemSize);
    }
    // The cached figure is kept undivided, so each call divides it by its own element size.
    return maxSize / static_cast<long>(elemSize);
}
