// shapeUnix.cpp --
//
// The shape package's functions over the X Shape extension's requests.  A
// toplevel's shape is given to its X parent (the wrapper or the window
// manager's frame) first, then to the toplevel itself.

#include <algorithm>
#include <vector>

#include "shape.h"

#include <X11/Xregion.h>
#include <X11/extensions/shape.h>

namespace {

// The X parent of the window when KIND asks for it, or None.
Window ParentOf(Tk_Window tkwin, int kind)
{
    if ((kind & SHAPE_TOPLEVEL) == 0) {
        return None;
    }
    Window root, parent, *children = nullptr;
    unsigned int n;
    // A failed query counts as having no parent, so only the window itself is shaped.
    if (!XQueryTree(Tk_Display(tkwin), Tk_WindowId(tkwin), &root, &parent, &children, &n)) {
        return None;
    }
    // The child list is an unwanted by-product that Xlib allocates; it is null for a window
    // without children.
    if (children != nullptr) {
        XFree(children);
    }
    // A toplevel directly under the root has no wrapper, and the root window itself must not be
    // shaped.
    return parent == root ? None : parent;
}

// Calls APPLY(window, X kind) for the selected shapes, the parent's before
// the window's, bounding before clip.
template <typename Apply> void ForEachShape(Tk_Window tkwin, int kind, Apply apply)
{
    // Looked up once for both kinds, as the query is a round trip to the server.
    Window parent = ParentOf(tkwin, kind);
    Window window = Tk_WindowId(tkwin);
    // The bits are tested separately, so a mask with both kinds and a parent leads to four calls.
    if (kind & SHAPE_BOUNDING) {
        if (parent != None) {
            apply(parent, ShapeBounding);
        }
        apply(window, ShapeBounding);
    }
    if (kind & SHAPE_CLIP) {
        if (parent != None) {
            apply(parent, ShapeClip);
        }
        apply(window, ShapeClip);
    }
}

// A Shape request's length is a 16-bit count of 4-byte words: 4 for the
// request itself and 2 for each rectangle.
constexpr int kRectsPerRequest = (65535 - 4) / 2;

// Combines the COUNT rectangles, moved by (X, Y), with the selected shapes
// of TKWIN.  More rectangles than one request holds are first gathered as
// the bounding shape of a scratch window, in requests X takes, and then
// combined from that window in one step, so that every operation keeps its
// meaning.
void CombineRects(Tk_Window tkwin, int kind, int op, int x, int y, XRectangle *rects, int count,
                  int ordering)
{
    Display *display = Tk_Display(tkwin);
    // The limit works out as (65535 - 4) / 2 = 32765 rectangles, which take 4 + 2 * 32765 = 65534
    // words.
    if (count <= kRectsPerRequest) {
        ForEachShape(tkwin, kind, [&](Window w, int xkind) {
            XShapeCombineRectangles(display, w, xkind, x, y, rects, count, op, ordering);
        });
        return;
    }
    // Sending the batches straight to the target would go wrong for some operations: intersecting
    // with one batch and then the next keeps only what lies in both. The scratch window is never
    // mapped, so it does not show.
    Window scratch =
        XCreateSimpleWindow(display, RootWindowOfScreen(Tk_Screen(tkwin)), 0, 0, 1, 1, 0, 0, 0);
    // For 70000 rectangles the batches hold 32765, 32765 and 4470.
    for (int i = 0; i < count; i += kRectsPerRequest) {
        int n = std::min(kRectsPerRequest, count - i);
        // The first batch replaces the window's default shape and the later ones add to it. The
        // offset is zero here because the combine step below applies (x, y); using it twice would
        // move the shape too far.
        XShapeCombineRectangles(display, scratch, ShapeBounding, 0, 0, rects + i, n,
                                i == 0 ? ShapeSet : ShapeUnion, ordering);
    }
    ForEachShape(tkwin, kind, [&](Window w, int xkind) {
        XShapeCombineShape(display, w, xkind, x, y, scratch, ShapeBounding, op);
    });
    // Comes after the requests that read its shape; X carries them out in order.
    XDestroyWindow(display, scratch);
}

int NotFullyExists(Tcl_Interp *interp, Tk_Window tkwin)
{
    Tcl_AppendResult(interp, "window ", Tk_PathName(tkwin), " doesn't fully exist", nullptr);
    return TCL_ERROR;
}

}  // namespace

int Shape_ExtensionPresent(Tk_Window tkwin)
{
    // The call insists on these two outputs, but only its return value is used.
    int event, error;
    return XShapeQueryExtension(Tk_Display(tkwin), &event, &error) ? 1 : 0;
}

// Returns 1 or 0, not a Tcl status, and leaves the interpreter alone.
int Shape_QueryVersion(Tk_Window tkwin, int *majorPtr, int *minorPtr)
{
    return XShapeQueryVersion(Tk_Display(tkwin), majorPtr, minorPtr) ? 1 : 0;
}

// One query brings the extents of both shapes, and getClip picks one. The corners are written only
// when *validPtr is set to 1, so callers must test it before reading them. An unshaped window is
// not an error.
int Shape_GetBbox(Tcl_Interp *interp, Tk_Window tkwin, int getClip, int *validPtr, int *x1Ptr,
                  int *y1Ptr, int *x2Ptr, int *y2Ptr)
{
    if (Tk_WindowId(tkwin) == None) {
        return NotFullyExists(interp, tkwin);
    }
    Bool bShaped, cShaped;
    int xb, yb, xc, yc;
    unsigned int wb, hb, wc, hc;
    if (!XShapeQueryExtents(Tk_Display(tkwin), Tk_WindowId(tkwin), &bShaped, &xb, &yb, &wb, &hb,
                            &cShaped, &xc, &yc, &wc, &hc)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("extents query failed", -1));
        return TCL_ERROR;
    }
    *validPtr = 0;
    // The far corners are inclusive: an origin of 0 and a width of 100 give 99.
    if (!getClip && bShaped) {
        *validPtr = 1;
        *x1Ptr = xb;
        *y1Ptr = yb;
        *x2Ptr = xb + static_cast<int>(wb) - 1;
        *y2Ptr = yb + static_cast<int>(hb) - 1;
    } else if (getClip && cShaped) {
        *validPtr = 1;
        *x1Ptr = xc;
        *y1Ptr = yc;
        *x2Ptr = xc + static_cast<int>(wc) - 1;
        *y2Ptr = yc + static_cast<int>(hc) - 1;
    }
    return TCL_OK;
}

// Returns a list of {x1 y1 x2 y2} lists, one for each rectangle X reports.
int Shape_GetShapeRectanglesObj(Tcl_Interp *interp, Tk_Window tkwin, int getClip)
{
    if (Tk_WindowId(tkwin) == None) {
        return NotFullyExists(interp, tkwin);
    }
    int count = 0, ordering;
    XRectangle *rects = XShapeGetRectangles(Tk_Display(tkwin), Tk_WindowId(tkwin),
                                            getClip ? ShapeClip : ShapeBounding, &count,
                                            &ordering);
    Tcl_Obj *list = Tcl_NewObj();
    // A null array yields an empty list rather than an error.
    for (int i = 0; rects != nullptr && i < count; i++) {
        const XRectangle &r = rects[i];
        // Inclusive corners again: x 10 with width 5 gives 10 and 14, which ShapeRects turns back
        // into width 5. The list can therefore be given to the rectangles source.
        Tcl_Obj *corners[4] = {Tcl_NewIntObj(r.x), Tcl_NewIntObj(r.y),
                               Tcl_NewIntObj(r.x + r.width - 1),
                               Tcl_NewIntObj(r.y + r.height - 1)};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(4, corners));
    }
    if (rects != nullptr) {
        // Xlib allocated the array, so XFree must release it, not Tcl's allocator.
        XFree(rects);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// The move is relative to where the shape is now, so repeated calls add up.
int Shape_MoveShape(Tcl_Interp *, Tk_Window tkwin, int kind, int x, int y)
{
    ForEachShape(tkwin, kind, [&](Window w, int xkind) {
        XShapeOffsetShape(Tk_Display(tkwin), w, xkind, x, y);
    });
    return TCL_OK;
}

// A bitmap of None is allowed: with ShapeSet it removes the shape, which is how Shape_Reset works.
int Shape_CombineBitmap(Tcl_Interp *, Tk_Window tkwin, int kind, int op, int x, int y,
                        Pixmap bitmap)
{
    ForEachShape(tkwin, kind, [&](Window w, int xkind) {
        XShapeCombineMask(Tk_Display(tkwin), w, xkind, x, y, bitmap, op);
    });
    return TCL_OK;
}

int Shape_CombineRegion(Tcl_Interp *, Tk_Window tkwin, int kind, int op, int x, int y,
                        Region region)
{
    // A region that fits one request goes to Xlib directly; a larger one is turned into rectangles
    // so that CombineRects can split it.
    if (region->numRects <= kRectsPerRequest) {
        ForEachShape(tkwin, kind, [&](Window w, int xkind) {
            XShapeCombineRegion(Tk_Display(tkwin), w, xkind, x, y, region, op);
        });
        return TCL_OK;
    }
    // A region's boxes are banded in y, then x, as X keeps them.
    std::vector<XRectangle> rects((size_t)region->numRects);
    // A BOX ends just before x2 and y2, so no 1 is added: x1 10 and x2 20 give width 10, unlike
    // the inclusive corners used in scripts.
    for (long i = 0; i < region->numRects; i++) {
        const BOX &b = region->rects[i];
        rects[(size_t)i] = {b.x1, b.y1, static_cast<unsigned short>(b.x2 - b.x1),
                            static_cast<unsigned short>(b.y2 - b.y1)};
    }
    // The copy keeps the boxes in their order, which is what makes YXBanded true here.
    CombineRects(tkwin, kind, op, x, y, rects.data(), static_cast<int>(rects.size()), YXBanded);
    return TCL_OK;
}

int Shape_CombineWindow(Tcl_Interp *, Tk_Window tkwin, int kind, int op, int x, int y,
                        Tk_Window srcwin)
{
    ForEachShape(tkwin, kind, [&](Window w, int xkind) {
        // The source is read with the same kind that is being changed: bounding from bounding,
        // clip from clip. The source window needs an X id, which GetWindow ensures for the shape
        // command.
        XShapeCombineShape(Tk_Display(tkwin), w, xkind, x, y, Tk_WindowId(srcwin), xkind, op);
    });
    return TCL_OK;
}

int Shape_CombineRectangles(Tcl_Interp *, Tk_Window tkwin, int kind, int op, int count,
                            XRectangle *rects)
{
    // Unsorted makes no promise about the order, so callers may pass rectangles as they come.
    CombineRects(tkwin, kind, op, 0, 0, rects, count, Unsorted);
    return TCL_OK;
}

// The caller vouches for the order; the server may answer a false claim with a Match error.
int Shape_CombineRectanglesOrdered(Tcl_Interp *, Tk_Window tkwin, int kind, int op, int count,
                                   XRectangle *rects)
{
    CombineRects(tkwin, kind, op, 0, 0, rects, count, YXBanded);
    return TCL_OK;
}

int Shape_Reset(Tcl_Interp *interp, Tk_Window tkwin, int kind)
{
    return Shape_CombineBitmap(interp, tkwin, kind, ShapeSet, 0, 0, None);
}

// Draws the text in black on a white pixmap, reads the image back and makes a 1 by 1 rectangle of
// each black pixel. Null is returned only when the font cannot be had, with Tk's message in the
// interpreter. Otherwise the caller owns the array and frees it with Tcl_Free, even when the count
// is 0.
XRectangle *ShapeRenderTextAsRectangles(Tk_Window tkwin, Tcl_Interp *interp, Tcl_Obj *text,
                                        Tcl_Obj *font, int *countPtr)
{
    Tk_Font tkfont = Tk_AllocFontFromObj(interp, tkwin, font);
    if (tkfont == nullptr) {
        return nullptr;
    }
    Tk_FontMetrics fm;
    Tk_GetFontMetrics(tkfont, &fm);
    int length;
    const char *string = Tcl_GetStringFromObj(text, &length);
    int width = Tk_TextWidth(tkfont, string, length);
    int height = fm.linespace;
    *countPtr = 0;
    // X pixmaps are at most 32767 pixels wide: a text beyond that, or of no
    // width, gives no rectangles.
    if (width <= 0 || width > 32767 || height <= 0 || height > 32767) {
        Tk_FreeFont(tkfont);
        // Null would signal an error, so an unused one-element array goes with the count of 0.
        return static_cast<XRectangle *>(static_cast<void *>(Tcl_Alloc(sizeof(XRectangle))));
    }
    Display *display = Tk_Display(tkwin);
    Screen *screen = Tk_Screen(tkwin);
    // Has the window's depth because a GC can only draw on drawables of the depth it was made for.
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), width, height, Tk_Depth(tkwin));
    XGCValues v;
    v.foreground = WhitePixelOfScreen(screen);
    v.graphics_exposures = False;
    GC white = Tk_GetGC(tkwin, GCForeground | GCGraphicsExposures, &v);
    v.foreground = BlackPixelOfScreen(screen);
    v.background = WhitePixelOfScreen(screen);
    v.font = Tk_FontId(tkfont);
    GC black = Tk_GetGC(tkwin, GCForeground | GCBackground | GCFont | GCGraphicsExposures, &v);
    // A new pixmap has undefined contents, and stray black pixels would be taken for text.
    XFillRectangle(display, pixmap, white, 0, 0, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    // The y argument is the baseline; placing it at the ascent puts the top of the line in row 0.
    Tk_DrawChars(display, pixmap, black, tkfont, string, length, 0, fm.ascent);
    // The image is a client-side copy, so the GCs, pixmap and font can be released before the
    // pixels are read.
    XImage *image = XGetImage(display, pixmap, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    Tk_FreeGC(display, white);
    Tk_FreeGC(display, black);
    Tk_FreePixmap(display, pixmap);
    Tk_FreeFont(tkfont);
    std::vector<XRectangle> rects;
    if (image != nullptr) {
        unsigned long blackPixel = BlackPixelOfScreen(screen);
        // Rows outside and columns inside give the y, then x order that ShapeText relies on for
        // the ordered call. Swapping the loops would break it.
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                // Only an exact match counts, so the blended edge pixels of smoothed text are left
                // out.
                if (XGetPixel(image, x, y) == blackPixel) {
                    rects.push_back({static_cast<short>(x), static_cast<short>(y), 1, 1});
                }
            }
        }
        XDestroyImage(image);
    }
    // Room for at least one entry keeps the request above zero bytes when no pixel matched.
    auto *out = static_cast<XRectangle *>(
        static_cast<void *>(Tcl_Alloc(sizeof(XRectangle) * std::max<size_t>(rects.size(), 1))));
    std::copy(rects.begin(), rects.end(), out);
    *countPtr = static_cast<int>(rects.size());
    return out;
}
