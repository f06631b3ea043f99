// shape.cpp --
//
// The shape command: reads a window's bounding or clip shape, moves it, and
// sets or combines it from a bitmap, rectangles, the pixels of a text,
// another window's shape or the opaque area of a photo image.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <X11/extensions/shape.h>

#include "shape.h"
#include "tkInt.h"

namespace {

// Operation numbers given to the subcommand handlers.
enum { SHAPE_BOUNDS = 0, SHAPE_GET = 1, SHAPE_OFFSET = 2, SHAPE_SET = 3, SHAPE_UPDATE = 4 };

// Turns a path name into a window that has an X id, which the Shape requests need. The relative
// window serves both to look up the path and to fix the display. The outputs are written only on
// success, and toplevelPtr may be null when the caller has no use for it.
int GetWindow(Tcl_Interp *interp, Tk_Window relative, Tcl_Obj *nameObj, Tk_Window *winPtr,
              bool *toplevelPtr)
{
    Tk_Window win = Tk_NameToWindow(interp, Tcl_GetString(nameObj), relative);
    if (win == nullptr) {
        return TCL_ERROR;
    }
    // One application can have windows on several displays, and a window id means nothing on
    // another display.
    if (Tk_Display(win) != Tk_Display(relative)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can only apply shape operations to windows on "
                                                  "the same display as the main window of the "
                                                  "application",
                                                  -1));
        return TCL_ERROR;
    }
    // Tk creates X windows late, so a widget that was never shown can still have no id. Creation
    // is forced here and then checked.
    if (Tk_WindowId(win) == None) {
        Tk_MakeWindowExist(win);
        if (Tk_WindowId(win) == None) {
            Tcl_AppendResult(interp, "failed to create window ", Tk_PathName(win), nullptr);
            return TCL_ERROR;
        }
    }
    *winPtr = win;
    if (toplevelPtr != nullptr) {
        *toplevelPtr = Tk_IsTopLevel(win) != 0;
    }
    return TCL_OK;
}

// Replaces the result with a fixed message and returns TCL_ERROR, so that a handler can report and
// leave in one statement.
int Wrong(Tcl_Interp *interp, const char *message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    return TCL_ERROR;
}

// Serves both bounds and get; op decides which once the words are checked.
int ShapeBoundClipOps(Tk_Window main, Tcl_Interp *interp, int op, int objc, Tcl_Obj *const objv[])
{
    // The option tables are static because Tcl_GetIndexFromObj caches the table's address in the
    // word it looked up. With flags 0 it also accepts unique abbreviations.
    static const char *const options[] = {"-bounding", "-clip", nullptr};
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "pathName ?-bounding/-clip?");
        return TCL_ERROR;
    }
    // The option's index doubles as the getClip argument: 0 for -bounding, which is the default,
    // and 1 for -clip.
    int which = 0;
    if (objc == 4 && Tcl_GetIndexFromObj(interp, objv[3], options, "option", 0, &which) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_Window win;
    if (GetWindow(interp, main, objv[2], &win, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (op == SHAPE_GET) {
        return Shape_GetShapeRectanglesObj(interp, win, which);
    }
    int valid, x1, y1, x2, y2;
    if (Shape_GetBbox(interp, win, which, &valid, &x1, &y1, &x2, &y2) != TCL_OK) {
        return TCL_ERROR;
    }
    // For a window without the chosen shape the result stays empty and the command still succeeds.
    if (valid) {
        Tcl_Obj *corners[4] = {Tcl_NewIntObj(x1), Tcl_NewIntObj(y1), Tcl_NewIntObj(x2),
                               Tcl_NewIntObj(y2)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(4, corners));
    }
    return TCL_OK;
}

// The option is optional and sits between the path and the coordinates. In "shape offset .w -clip
// 3 4" objc is 6, which becomes 1, kinds[1] is SHAPE_CLIP, and the last two words give x 3 and y
// 4.
int ShapeOffsetOp(Tk_Window main, Tcl_Interp *interp, int, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-bounding", "-clip", "-both", nullptr};
    // Runs parallel to options, entry for entry.
    static const int kinds[] = {SHAPE_BOUNDING, SHAPE_CLIP, SHAPE_BOUNDING | SHAPE_CLIP};
    if (objc != 5 && objc != 6) {
        Tcl_WrongNumArgs(interp, 2, objv, "pathName ?-bounding/-clip/-both? x y");
        return TCL_ERROR;
    }
    // Index 2 is -both, the default when no option is given.
    int which = 2;
    if (objc == 6 && Tcl_GetIndexFromObj(interp, objv[3], options, "option", 0, &which) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y;
    // Counting from the end finds the coordinates with or without the option.
    if (Tcl_GetIntFromObj(interp, objv[objc - 2], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[objc - 1], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_Window win;
    bool toplevel;
    // Comes after the parsing because it may create the X window; a malformed command then has no
    // such effect.
    if (GetWindow(interp, main, objv[2], &win, &toplevel) != TCL_OK) {
        return TCL_ERROR;
    }
    return Shape_MoveShape(interp, win, kinds[which] | (toplevel ? SHAPE_TOPLEVEL : 0), x, y);
}

// Carries what was parsed ahead of the source word to the source handlers: the window, the -offset
// values, the X Shape operation and the SHAPE_ mask for the kind.
struct Target {
    Tk_Window win;
    int x, y, op, kind;
};

int ShapeBitmap(Tcl_Interp *interp, const Target &t, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        return Wrong(interp, "bitmap requires one argument; a bitmap name");
    }
    Pixmap bitmap = Tk_AllocBitmapFromObj(interp, t.win, objv[0]);
    if (bitmap == None) {
        return TCL_ERROR;
    }
    int result = Shape_CombineBitmap(interp, t.win, t.kind, t.op, t.x, t.y, bitmap);
    // Gives back the reference taken above. X handles requests in order, so the bitmap can be
    // released as soon as the combine call has been made.
    Tk_FreeBitmapFromObj(t.win, objv[0]);
    return result;
}

// Limits a coordinate to the signed 16-bit range: 70000 becomes 32767 and -40000 becomes -32768.
short ClampCoordinate(long long v)
{
    return static_cast<short>(std::max(-32768LL, std::min(v, 32767LL)));
}

// Limits a size to the unsigned 16-bit range, so 100001 becomes 65535.
unsigned short ClampSize(long long v)
{
    return static_cast<unsigned short>(std::max(0LL, std::min(v, 65535LL)));
}

// Converts the whole list before touching the window, so a bad entry leaves the shape as it was.
// Each exit after the allocation has to free the array.
int ShapeRects(Tcl_Interp *interp, const Target &t, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        return Wrong(interp, "rectangles requires one argument; a list of rectangles");
    }
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objv[0], &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    // Refusing an empty list also means the allocation below has a size above zero.
    if (n == 0) {
        return Wrong(interp, "need at least one rectangle");
    }
    auto *rects = static_cast<XRectangle *>(static_cast<void *>(ckalloc(sizeof(XRectangle) * n)));
    for (int i = 0; i < n; i++) {
        int m;
        Tcl_Obj **c;
        int v[4];
        if (Tcl_ListObjGetElements(interp, elems[i], &m, &c) != TCL_OK) {
            ckfree(rects);
            return TCL_ERROR;
        }
        if (m != 4) {
            ckfree(rects);
            return Wrong(interp, "rectangles are described by four numbers; x1, y1, x2, and y2");
        }
        for (int k = 0; k < 4; k++) {
            if (Tcl_GetIntFromObj(interp, c[k], &v[k]) != TCL_OK) {
                ckfree(rects);
                return TCL_ERROR;
            }
        }
        // XRectangle holds 16 bits: larger values are clamped, not wrapped.
        long long x1 = v[0], y1 = v[1], x2 = v[2], y2 = v[3];
        // The corners may come in either order; the smaller value becomes the origin.
        rects[i].x = ClampCoordinate(std::min(x1, x2));
        rects[i].y = ClampCoordinate(std::min(y1, y2));
        // Both corners belong to the rectangle, hence the 1: x from 10 to 19 gives a width of 10.
        // The subtraction is done in long long because the difference of two ints can overflow an
        // int.
        rects[i].width = ClampSize(std::llabs(x2 - x1) + 1);
        rects[i].height = ClampSize(std::llabs(y2 - y1) + 1);
    }
    // A script may list rectangles in any order, so the variant that claims no ordering is used.
    int result = Shape_CombineRectangles(interp, t.win, t.kind, t.op, n, rects);
    ckfree(rects);
    return result;
}

int ShapeReset(Tcl_Interp *interp, const Target &t, int objc, Tcl_Obj *const[])
{
    if (objc != 0) {
        return Wrong(interp, "reset takes no arguments");
    }
    return Shape_Reset(interp, t.win, t.kind);
}

// Takes the text and the font. A null array means the font failed, while a text without black
// pixels gives a valid array with count 0 and still goes through the combine call.
int ShapeText(Tcl_Interp *interp, const Target &t, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return Wrong(interp, "text requires two arguments; the string to display and the font "
                             "to use to display it");
    }
    int count;
    XRectangle *rects = ShapeRenderTextAsRectangles(t.win, interp, objv[0], objv[1], &count);
    if (rects == nullptr) {
        return TCL_ERROR;
    }
    // The renderer scans row by row, so its rectangles already have the order this variant
    // promises to X.
    int result = Shape_CombineRectanglesOrdered(interp, t.win, t.kind, t.op, count, rects);
    // The array came from Tcl_Alloc and is owned here, so it is released with the matching call.
    Tcl_Free(static_cast<char *>(static_cast<void *>(rects)));
    return result;
}

int ShapeWindow(Tcl_Interp *interp, const Target &t, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        return Wrong(interp, "window requires one argument; a window pathName");
    }
    Tk_Window src;
    // Resolving relative to the target makes the display check compare source and target, which
    // one X request must find on the same display.
    if (GetWindow(interp, t.win, objv[0], &src, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    return Shape_CombineWindow(interp, t.win, t.kind, t.op, t.x, t.y, src);
}

int ShapePhoto(Tcl_Interp *interp, const Target &t, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        return Wrong(interp, "photo requires one argument; a photo image name");
    }
    const char *name = Tcl_GetString(objv[0]);
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, name);
    if (photo == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    TkRegion region = TkPhotoGetValidRegion(photo);
    if (region == nullptr) {
        Tcl_AppendResult(interp, "bad transparency info in photo image ", name, nullptr);
        return TCL_ERROR;
    }
    // TkRegion is Tk's own name for the region type; on X11 it is an Xlib Region, hence the cast.
    return Shape_CombineRegion(interp, t.win, t.kind, t.op, t.x, t.y,
                               reinterpret_cast<Region>(region));
}

// Common signature of the source handlers. The count and words cover only what follows the source
// word.
typedef int(Applicator)(Tcl_Interp *, const Target &, int, Tcl_Obj *const[]);

// Handles set and update: fixes the operation, resolves the window, then reads options from left
// to right until a source word hands over to its handler.
int ShapeSetUpdateOps(Tk_Window main, Tcl_Interp *interp, int op, int objc, Tcl_Obj *const objv[])
{
    // Must stay in step with opmap, since the index found here selects the entry there: "+=" is
    // index 6, and opmap[6] is ShapeUnion.
    static const char *const operations[] = {"set", "union", "intersect", "subtract", "invert",
                                             ":=",  "+=",    "*=",        "-=",       "=",
                                             "||",  "&&",    nullptr};
    static const int opmap[] = {ShapeSet,      ShapeUnion, ShapeIntersect, ShapeSubtract,
                                ShapeInvert,   ShapeSet,   ShapeUnion,     ShapeIntersect,
                                ShapeSubtract, ShapeSet,   ShapeUnion,     ShapeIntersect};
    // Options come first and sources start at FIRST_SOURCE, in the order of applicators. The word
    // "text" is index 7, so 7 - 4 selects applicators[3], ShapeText.
    static const char *const optk[] = {"-offset", "-bounding", "-clip",  "-both", "bitmap",
                                       "rectangles", "reset",  "text",   "window", "photo",
                                       nullptr};
    enum { OFFSET, BOUNDING, CLIP, BOTH, FIRST_SOURCE };
    static Applicator *const applicators[] = {ShapeBitmap, ShapeRects,  ShapeReset,
                                              ShapeText,   ShapeWindow, ShapePhoto};
    int first;
    Target t;
    if (op == SHAPE_SET) {
        if (objc < 3) {
            Tcl_WrongNumArgs(interp, 1, objv, "set pathName ?options?");
            return TCL_ERROR;
        }
        t.op = ShapeSet;
        // The words before this index are the command, the subcommand and the path; update has the
        // operation as one more.
        first = 3;
    } else {
        if (objc < 4) {
            Tcl_WrongNumArgs(interp, 1, objv, "update pathName operation ?options?");
            return TCL_ERROR;
        }
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[3], operations, "operation", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        t.op = opmap[index];
        first = 4;
    }
    bool toplevel;
    if (GetWindow(interp, main, objv[2], &t.win, &toplevel) != TCL_OK) {
        return TCL_ERROR;
    }
    int top = toplevel ? SHAPE_TOPLEVEL : 0;
    // Without an option both shapes are changed. The options below replace the mask rather than
    // add to it, so the last one wins, and each keeps the toplevel bit.
    t.kind = SHAPE_BOUNDING | SHAPE_CLIP | top;
    t.x = t.y = 0;
    for (int i = first; i < objc; i++) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], optk, "option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        switch (index) {
        case OFFSET:
            if (i + 2 >= objc) {
                return Wrong(interp, "-offset reqires two args; x and y");
            }
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &t.x) != TCL_OK ||
                Tcl_GetIntFromObj(interp, objv[i + 2], &t.y) != TCL_OK) {
                return TCL_ERROR;
            }
            // Skips the two numbers; the loop's own step then moves past the option.
            i += 2;
            break;
        case BOUNDING:
            t.kind = SHAPE_BOUNDING | top;
            break;
        case CLIP:
            t.kind = SHAPE_CLIP | top;
            break;
        case BOTH:
            t.kind = SHAPE_BOUNDING | SHAPE_CLIP | top;
            break;
        default:
            // A source word ends the parsing, and the rest belongs to its handler. In "shape set
            // .w -offset 5 6 bitmap foo" i is 6 and objc is 8, so ShapeBitmap gets one word, foo.
            return applicators[index - FIRST_SOURCE](interp, t, objc - i - 1, objv + i + 1);
        }
    }
    // Reached when the words run out before a source, as in "shape set .w".
    return Wrong(interp, "no source to take shape from");
}

// Common signature of the subcommand handlers; the int after the interpreter is the operation
// number.
typedef int(Handler)(Tk_Window, Tcl_Interp *, int, int, Tcl_Obj *const[]);

// Looks up the subcommand and passes its index on as the operation number, so subcommands,
// shapeCommandHandlers and the SHAPE_ enum must keep one order. The null entry marks version,
// which is answered here.
int ShapeCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const subcommands[] = {"bounds", "get",    "offset", "set",
                                              "update", "version", nullptr};
    static Handler *const shapeCommandHandlers[] = {ShapeBoundClipOps, ShapeBoundClipOps,
                                                    ShapeOffsetOp,     ShapeSetUpdateOps,
                                                    ShapeSetUpdateOps, nullptr};
    auto main = static_cast<Tk_Window>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?window arg ...?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (shapeCommandHandlers[index] != nullptr) {
        return shapeCommandHandlers[index](main, interp, index, objc, objv);
    }
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "version");
        return TCL_ERROR;
    }
    int major, minor;
    // If the query fails, the result stays empty and the command still returns TCL_OK.
    if (Shape_QueryVersion(main, &major, &minor)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%d.%d", major, minor));
    }
    return TCL_OK;
}

}  // namespace

int Shape_Init(Tcl_Interp *interp)
{
    // Has to come first: in a stubs build the other Tcl and Tk calls go through tables that these
    // two fill in.
    if (Tcl_InitStubs(interp, "8.4", 0) == nullptr || Tk_InitStubs(interp, "8", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window main = Tk_MainWindow(interp);
    if (main == nullptr) {
        return TCL_ERROR;
    }
    // Tested before the command is created, so on a server without the extension the load fails
    // and no shape command appears.
    if (!Shape_ExtensionPresent(main)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("shaped window extension not supported on this "
                                                  "X server",
                                                  -1));
        return TCL_ERROR;
    }
    // The main window becomes the client data that ShapeCmd uses to resolve paths and to query the
    // version.
    Tcl_CreateObjCommand(interp, "shape", ShapeCmd, main, nullptr);
    Tcl_SetVar(interp, "shape_version", "0.4", TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "shape_patchLevel", "0.4.4", TCL_GLOBAL_ONLY);
    return Tcl_PkgProvide(interp, "shape", "0.4");
}
