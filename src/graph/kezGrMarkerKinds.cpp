/*
 * kezGrMarkerKinds.cpp --
 *
 *	The seven marker kinds of the plotting widgets: bitmap, image, line,
 *	polygon, rectangle, text and window markers.  Each is a class table
 *	of option rows and procedures that configure, map, draw, hit-test,
 *	print and free one marker; the common record, the operations and the
 *	mapping rules are in kezGrMarker.cpp.  Also the option types the
 *	kinds share: world coordinates, colour pairs, images and filters, and
 *	the geometry manager "graph" of window markers.
 */

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include <X11/Xutil.h>

#include "kez.h"
#include "kezWindow.h"
#include "kezGrMarker.h"

namespace {

// The kind procedures get their window through the owning graph, since a marker has none of its
// own. Window markers keep their child window in a separate field and use this graph window as its
// parent.
Tk_Window GraphWindow(Kez_Marker *markerPtr)
{
    return markerPtr->obj.graphPtr->tkwin;
}

Display *GraphDisplay(Kez_Marker *markerPtr)
{
    return markerPtr->obj.graphPtr->display;
}

// A pixel coordinate for X: mapped values are already bounded, so this
// only rounds towards minus infinity the way the drawing expects.
int ToInt(double v)
{
    // floor and a plain cast differ for negative values: -0.5 becomes -1 here, where a cast would
    // give 0. Without it, boxes that start just left of or above the window's origin would land
    // one pixel off.
    return (int)floor(v);
}

// XPoint holds 16-bit coordinates. A value past either end is pinned to that end, since a plain
// cast could wrap it to the opposite side: 40000 gives 32767 and -40000 gives -32768. In between
// the fraction is dropped towards zero, unlike in ToInt.
short ToShort(double v)
{
    if (v > 32767.0) {
        return 32767;
    }
    if (v < -32768.0) {
        return -32768;
    }
    return (short)v;
}

// Converts the points to X's 16-bit form and fills them with the caller's GC. The shape hint must
// be true of the points: callers pass Convex for rotated rectangles and their clipped remains, and
// Complex for polygons whose points a script chose.
void FillPolygon(Display *display, Drawable drawable, GC gc,
                 const Kez_Point2d *points, int n, int shape)
{
    std::vector<XPoint> xpts((size_t)n);
    for (int i = 0; i < n; i++) {
        xpts[i].x = ToShort(points[i].x);
        xpts[i].y = ToShort(points[i].y);
    }
    XFillPolygon(display, drawable, gc, xpts.data(), n, shape,
                 CoordModeOrigin);
}

// The box of a marker drawn at its anchor point: left and top inclusive,
// right and bottom exclusive.
bool PointInBox(const Kez_Point2d &anchor, int width, int height,
                const Kez_Point2d *samplePtr)
{
    // The half-open test makes the hit area exactly width by height pixels. With the anchor at x
    // 10 and a width of 5, samples from 10 up to but not including 15 hit, and a width of 0 can't
    // be hit.
    return samplePtr->x >= anchor.x && samplePtr->x < anchor.x + width &&
           samplePtr->y >= anchor.y && samplePtr->y < anchor.y + height;
}

// Tests the unrotated box of a marker against a search region. With enclosed set the whole box
// must lie inside, and touching the region's edges still counts as inside; otherwise an overlap is
// enough.
int RegionInBox(const Kez_Point2d &anchor, int width, int height,
                Kez_Region2d *regionPtr, int enclosed)
{
    double x = anchor.x, y = anchor.y;
    if (enclosed) {
        return regionPtr->left <= x && regionPtr->top <= y &&
               x + width <= regionPtr->right &&
               y + height <= regionPtr->bottom;
    }
    // Overlap is the negation of the four ways to miss: the box lies entirely to the right, below,
    // to the left or above. The comparisons include equality, so a box that merely touches the
    // region's edge does not overlap it.
    return !(x >= regionPtr->right || y >= regionPtr->bottom ||
             x + width <= regionPtr->left || y + height <= regionPtr->top);
}

// The box of WIDTH x HEIGHT pixels at (X, Y).
Kez_Region2d BoxAt(double x, double y, int width, int height)
{
    // The right and bottom edges are the last pixels covered, not one past them: a 5 by 3 box at
    // (10, 20) runs to (14, 22). This differs from the half-open boxes of PointInBox and
    // RegionInBox, so the two forms must not be mixed. A size of 0 is treated like 1, so the box
    // is not turned inside out.
    Kez_Region2d box;
    box.left = x;
    box.top = y;
    box.right = x + std::max(width - 1, 0);
    box.bottom = y + std::max(height - 1, 0);
    return box;
}

// Reduces an angle in degrees into [0, 360); a value that is not finite
// counts as 0.
float ReduceAngle(float angle)
{
    // fmod keeps the sign of its first argument, so -90 stays -90 and gets a turn added below to
    // become 270, while 725 becomes 5. An infinite angle gives NaN here, which the next test
    // catches.
    double a = fmod((double)angle, 360.0);
    if (!std::isfinite(a)) {
        return 0.0f;
    }
    if (a < 0.0) {
        a += 360.0;
    }
    // Narrowing to float can round up to a full turn: -1e-10 becomes 359.9999999999 as a double,
    // but 360 as a float. Returning 0 then keeps the result below 360, and callers that compare
    // the angle with exactly 0 still take their unrotated path.
    float f = (float)a;
    return (f >= 360.0f) ? 0.0f : f;
}

// ---------------------------------------------------------------------------
// -coords
// ---------------------------------------------------------------------------

// Numbers only, never expressions; the three exact words pin a point to
// the ends of its axes.  NaN would poison every box comparison.
int GetCoordinate(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    // The words are compared before any number parsing and must match in case. They are stored as
    // DBL_MAX and -DBL_MAX, which PrintCoordinate turns back into words, so no real infinity
    // enters worldPts.
    const char *string = Tcl_GetString(objPtr);
    if (strcmp(string, "Inf") == 0 || strcmp(string, "+Inf") == 0) {
        *valuePtr = DBL_MAX;
        return TCL_OK;
    }
    if (strcmp(string, "-Inf") == 0) {
        *valuePtr = -DBL_MAX;
        return TCL_OK;
    }
    double value;
    // The parser gets no interpreter, so it leaves no message of its own and the one below is what
    // the script sees. The finite test also rejects other spellings of infinity that Tcl's number
    // parser takes.
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, &value) != TCL_OK ||
        !std::isfinite(value)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad marker coordinate \"%s\": should be a finite number, Inf, "
            "+Inf or -Inf", string));
        return TCL_ERROR;
    }
    *valuePtr = value;
    return TCL_OK;
}

// Parses the flat list of x and y values into a new point array. The kind of marker decides how
// many values are allowed, so classId must be set in the record before its options are configured.
// The array is complete before the old one is freed, so a bad value leaves the marker with its
// former coordinates.
int ObjToCoordsProc(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                    char *record, int, int)
{
    auto *markerPtr = reinterpret_cast<Kez_Marker *>(record);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // An empty list is accepted and changes nothing: the marker keeps the points it had, and no
    // remapping is asked for here.
    if (objc == 0) {
        return TCL_OK;
    }
    if (objc & 1) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "odd number of marker coordinates specified", -1));
        return TCL_ERROR;
    }
    // These limits count single numbers, two for each point, and a maximum of 0 means no upper
    // limit. The list is already known to be even, so 2 to 4 means one or two points for a bitmap
    // or image, while a polygon needs at least 6 numbers, that is, three points.
    int minArgs, maxArgs;
    switch (markerPtr->obj.classId) {
    case KEZ_CID_MARKER_BITMAP:
    case KEZ_CID_MARKER_IMAGE:
        minArgs = 2, maxArgs = 4;
        break;
    case KEZ_CID_MARKER_LINE:
        minArgs = 4, maxArgs = 0;
        break;
    case KEZ_CID_MARKER_POLYGON:
        minArgs = 6, maxArgs = 0;
        break;
    case KEZ_CID_MARKER_RECTANGLE:
        minArgs = 4, maxArgs = 4;
        break;
    case KEZ_CID_MARKER_TEXT:
    case KEZ_CID_MARKER_WINDOW:
        minArgs = 2, maxArgs = 2;
        break;
    default:
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown marker type", -1));
        return TCL_ERROR;
    }
    if (objc < minArgs) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "too few marker coordinates specified", -1));
        return TCL_ERROR;
    }
    if (maxArgs > 0 && objc > maxArgs) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "too many marker coordinates specified", -1));
        return TCL_ERROR;
    }
    int numPts = objc / 2;
    auto *points = static_cast<Kez_Point2d *>(
        Kez_Malloc((size_t)numPts * sizeof(Kez_Point2d)));
    if (points == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "can't allocate new coordinate array", -1));
        return TCL_ERROR;
    }
    // The numbers are read in pairs: for the list 1 2 3 4, point 0 is (1, 2) and point 1 is (3,
    // 4). The first bad number frees the new array and fails the whole option, with the message
    // set by GetCoordinate.
    for (int i = 0; i < numPts; i++) {
        if (GetCoordinate(interp, objv[2 * i], &points[i].x) != TCL_OK ||
            GetCoordinate(interp, objv[2 * i + 1], &points[i].y) != TCL_OK) {
            Kez_Free(points);
            return TCL_ERROR;
        }
    }
    // Nothing can fail from here on, so the old array may go. Pointer and count change together,
    // since each reader of worldPts relies on numWorldPts.
    if (markerPtr->worldPts != nullptr) {
        Kez_Free(markerPtr->worldPts);
    }
    markerPtr->worldPts = points;
    markerPtr->numWorldPts = numPts;
    // The screen positions held by the kind's own record were computed from the old points, so the
    // marker has to be mapped again before they mean anything.
    markerPtr->flags |= MARKER_MAP_NEEDED;
    return TCL_OK;
}

// The inverse of GetCoordinate for the two pinned values, so that the list a script reads can be
// given back to -coords. Inf comes back as +Inf, the same value in another spelling. The
// comparison with DBL_MAX is exact because GetCoordinate stores exactly that constant.
Tcl_Obj *PrintCoordinate(double x)
{
    if (x == DBL_MAX) {
        return Tcl_NewStringObj("+Inf", -1);
    }
    if (x == -DBL_MAX) {
        return Tcl_NewStringObj("-Inf", -1);
    }
    return Tcl_NewDoubleObj(x);
}

// Builds the list in the same x, y order that ObjToCoordsProc reads. A marker without points gives
// an empty list, which ObjToCoordsProc accepts as no change.
Tcl_Obj *CoordsToObjProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int, int)
{
    auto *markerPtr = reinterpret_cast<Kez_Marker *>(record);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < markerPtr->numWorldPts; i++) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 PrintCoordinate(markerPtr->worldPts[i].x));
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 PrintCoordinate(markerPtr->worldPts[i].y));
    }
    return listObjPtr;
}

// Clearing pointer and count along with the free leaves the record as one without coordinates, so
// a second call does nothing and the mapping procedures that check the count stop early.
void CoordsFreeProc(ClientData, Display *, char *record, int)
{
    auto *markerPtr = reinterpret_cast<Kez_Marker *>(record);
    if (markerPtr->worldPts != nullptr) {
        Kez_Free(markerPtr->worldPts);
        markerPtr->worldPts = nullptr;
    }
    markerPtr->numWorldPts = 0;
}

Kez_CustomOption coordsOption = {ObjToCoordsProc, CoordsToObjProc,
                                 CoordsFreeProc, nullptr};

// ---------------------------------------------------------------------------
// Colour pairs
// ---------------------------------------------------------------------------

int GetColorOrNone(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                   XColor **colorPtrPtr)
{
    // An empty name means no colour and is stored as a null pointer, which the configure and draw
    // code reads as nothing to draw. A failed allocation also leaves null in the result, so a
    // caller can free a half-made pair without a special case.
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    if (length == 0) {
        *colorPtrPtr = nullptr;
        return TCL_OK;
    }
    *colorPtrPtr = Tk_AllocColorFromObj(interp, tkwin, objPtr);
    return (*colorPtrPtr == nullptr) ? TCL_ERROR : TCL_OK;
}

// Reads a list of up to two colour names: the first becomes fgColor and the second bgColor. An
// empty list clears both, and a single name leaves bgColor null. For the fill, bgColor shows
// behind the stipple; for the outline it fills the gaps between dashes.
int ObjToColorPairProc(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                       Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *pairPtr = reinterpret_cast<Kez_ColorPair *>(record + offset);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "too many names in colors list", -1));
        return TCL_ERROR;
    }
    // The new pair is built in a local variable and copied over only when both names are good, so
    // an error leaves the marker's colours alone. If the second name fails, only the first colour
    // was allocated, and Kez_FreeColorPair skips the null one.
    Kez_ColorPair pair = {nullptr, nullptr};
    if (objc > 0 &&
        GetColorOrNone(interp, tkwin, objv[0], &pair.fgColor) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 1 &&
        GetColorOrNone(interp, tkwin, objv[1], &pair.bgColor) != TCL_OK) {
        Kez_FreeColorPair(&pair);
        return TCL_ERROR;
    }
    // The old colours are freed after the new ones are held. When a name occurs in both pairs,
    // Tk's reference count for that colour therefore doesn't drop to zero in between.
    Kez_FreeColorPair(pairPtr);
    *pairPtr = pair;
    return TCL_OK;
}

// Gives back two elements whatever is set, with an empty string for a missing colour.
// ObjToColorPairProc reads that string as no colour again, so a pair with only a background
// survives being read and set.
Tcl_Obj *ColorPairToObjProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                            int offset, int)
{
    auto *pairPtr = reinterpret_cast<Kez_ColorPair *>(record + offset);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    XColor *colors[2] = {pairPtr->fgColor, pairPtr->bgColor};
    for (XColor *colorPtr : colors) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewStringObj((colorPtr == nullptr)
                                                      ? ""
                                                      : Tk_NameOfColor(colorPtr),
                                                  -1));
    }
    return listObjPtr;
}

void ColorPairFreeProc(ClientData, Display *, char *record, int offset)
{
    Kez_FreeColorPair(reinterpret_cast<Kez_ColorPair *>(record + offset));
}

Kez_CustomOption colorPairOption = {ObjToColorPairProc, ColorPairToObjProc,
                                    ColorPairFreeProc, nullptr};

// ---------------------------------------------------------------------------
// -image and -filter
// ---------------------------------------------------------------------------

void ImageChangedProc(ClientData clientData, int, int, int, int, int, int);

// Lets go of the picture (a private copy is freed) and what was made
// from it.
void ReleasePicture(Kez_ImageMarker *imPtr)
{
    // The picture is freed only when MARKER_IMAGE_COPY says the marker owns it. Without the flag
    // it belongs to the image, and only the pointer is dropped; freeing it would pull it away from
    // under its owner.
    if (imPtr->picture != nullptr && (imPtr->base.flags & MARKER_IMAGE_COPY)) {
        Kez_FreePicture(imPtr->picture);
    }
    imPtr->picture = nullptr;
    // The flag describes the pointer just cleared. If it stayed set, a borrowed picture stored
    // later would be freed by the next call.
    imPtr->base.flags &= ~MARKER_IMAGE_COPY;
    // The scaled picture was made by ImageMapProc from the one just released and is the marker's
    // own in each case. It goes too, since it would otherwise keep showing the old image.
    if (imPtr->scaled != nullptr) {
        Kez_FreePicture(imPtr->scaled);
        imPtr->scaled = nullptr;
    }
}

// Gets the new image and its picture first and only then lets go of the old ones, so a bad name
// leaves the marker showing what it had. An empty name clears both. The marker record is
// registered as the client data of ImageChangedProc, so the image must be freed before the record
// goes.
int ObjToPictImageProc(ClientData, Tcl_Interp *interp, Tk_Window,
                       Tcl_Obj *objPtr, char *record, int, int)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(record);
    int length;
    const char *name = Tcl_GetStringFromObj(objPtr, &length);
    Tk_Image tkImage = nullptr;
    Kez_Picture picture = nullptr;
    int isCopy = 0;
    if (length > 0) {
        tkImage = Tk_GetImage(interp, GraphWindow(&imPtr->base), name,
                              ImageChangedProc, imPtr);
        if (tkImage == nullptr) {
            return TCL_ERROR;
        }
        // The call reports whether the picture is a private copy, and that decides who frees it.
        // If no picture can be had, the image instance just acquired has to be given back here, as
        // nothing else holds it yet.
        picture = Kez_GetPictureFromImage(interp, tkImage, &isCopy);
        if (picture == nullptr) {
            Tk_FreeImage(tkImage);
            return TCL_ERROR;
        }
    }
    // This must come before the new picture and its copy flag are stored: ReleasePicture clears
    // both, and it judges the old picture by the old flag.
    ReleasePicture(imPtr);
    if (imPtr->tkImage != nullptr) {
        Tk_FreeImage(imPtr->tkImage);
    }
    imPtr->tkImage = tkImage;
    imPtr->picture = picture;
    // The picture has just been fetched, so a change noted for the old image no longer matters and
    // ImageMapProc needn't fetch it again.
    imPtr->base.flags &= ~MARKER_IMAGE_STALE;
    if (isCopy) {
        imPtr->base.flags |= MARKER_IMAGE_COPY;
    }
    return TCL_OK;
}

Tcl_Obj *PictImageToObjProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                            int, int)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(record);
    const char *name =
        (imPtr->tkImage == nullptr) ? nullptr : Kez_Image_Name(imPtr->tkImage);
    return Tcl_NewStringObj((name == nullptr) ? "" : name, -1);
}

// The picture is let go before the image, since a borrowed picture is only valid while the image
// is. ImageFreeProc frees the scaled picture as well; both clear the pointer, so either may run
// first.
void PictImageFreeProc(ClientData, Display *, char *record, int)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(record);
    ReleasePicture(imPtr);
    if (imPtr->tkImage != nullptr) {
        Tk_FreeImage(imPtr->tkImage);
        imPtr->tkImage = nullptr;
    }
}

Kez_CustomOption pictImageOption = {ObjToPictImageProc, PictImageToObjProc,
                                    PictImageFreeProc, nullptr};

// Stores the filter found by name, or null for an empty string. The option has no free procedure:
// the record only points to the filter, and nothing is released when it is replaced.
int ObjToFilterProc(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                    char *record, int offset, int)
{
    auto *filterPtr = reinterpret_cast<Kez_ResampleFilter *>(record + offset);
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    if (length == 0) {
        *filterPtr = nullptr;
        return TCL_OK;
    }
    return Kez_GetResampleFilterFromObj(interp, objPtr, filterPtr);
}

Tcl_Obj *FilterToObjProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    Kez_ResampleFilter filter =
        *reinterpret_cast<Kez_ResampleFilter *>(record + offset);
    return Tcl_NewStringObj(
        (filter == nullptr) ? "" : Kez_NameOfResampleFilter(filter), -1);
}

Kez_CustomOption filterOption = {ObjToFilterProc, FilterToObjProc, nullptr,
                                 nullptr};

// ---------------------------------------------------------------------------
// Option rows every kind has
// ---------------------------------------------------------------------------

#define MARKER_FIELD(f) offsetof(Kez_Marker, f)
// Rows with this flag rely on what the new record already holds. NewRecord zeroes the record, and
// Kez_NewMarkerRecord puts in the initial values for which zero is wrong, so the two must be kept
// in step with the rows.
#define NO_DEFAULT KEZ_OPT_F_DONT_SET_DEFAULT

// The common rows use offsets into Kez_Marker but are applied to the larger record of each kind.
// That works only while the common part is the first member of each kind's record, which the casts
// in the procedures below need as well.
#define BINDTAGS_ROW(def)                                                    \
    {KEZ_OPT_LISTOBJ, "-bindtags", "bindTags", "BindTags", def,             \
     MARKER_FIELD(obj.bindTagsObjPtr), KEZ_OPT_F_NULL_OK, nullptr}
#define COORDS_ROW                                                           \
    {KEZ_OPT_CUSTOM, "-coords", "coords", "Coords", nullptr,                \
     MARKER_FIELD(worldPts), 0, &coordsOption}
#define ELEMENT_ROW                                                          \
    {KEZ_OPT_STRING, "-element", "element", "Element", nullptr,             \
     MARKER_FIELD(elemName), KEZ_OPT_F_NULL_OK, nullptr}
// This row works on one bit of the flags word, the same word that holds MARKER_MAP_NEEDED and the
// image flags, so it has to stay a bit mask row and not a plain boolean.
#define HIDE_ROW                                                             \
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", MARKER_FIELD(flags),   \
     NO_DEFAULT, KEZ_OPT_MASK(MARKER_HIDDEN)}
#define MAPX_ROW                                                             \
    {KEZ_OPT_CUSTOM, "-mapx", "mapX", "MapX", "x", MARKER_FIELD(axes.x), 0, \
     &kezXAxisOption}
#define MAPY_ROW                                                             \
    {KEZ_OPT_CUSTOM, "-mapy", "mapY", "MapY", "y", MARKER_FIELD(axes.y), 0, \
     &kezYAxisOption}
#define NAME_ROW                                                             \
    {KEZ_OPT_STRING, "-name", nullptr, nullptr, nullptr,                    \
     MARKER_FIELD(obj.name), 0, nullptr}
#define STATE_ROW                                                            \
    {KEZ_OPT_STATE, "-state", "state", "State", "normal",                   \
     MARKER_FIELD(state), NO_DEFAULT, nullptr}
#define UNDER_ROW                                                            \
    {KEZ_OPT_BOOLEAN, "-under", "under", "Under", "no",                     \
     MARKER_FIELD(drawUnder), NO_DEFAULT, nullptr}
#define XOFFSET_ROW                                                          \
    {KEZ_OPT_PIXELS, "-xoffset", "xOffset", "XOffset", "0",                 \
     MARKER_FIELD(xOffset), NO_DEFAULT, nullptr}
#define YOFFSET_ROW                                                          \
    {KEZ_OPT_PIXELS, "-yoffset", "yOffset", "YOffset", "0",                 \
     MARKER_FIELD(yOffset), NO_DEFAULT, nullptr}
#define END_ROW {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}

// The GC of lines and outlines: widths below 2 are X's thin line; a
// dashed line with a background colour fills its gaps.
unsigned long LineGCValues(int lineWidth, int capStyle, int joinStyle,
                           const Kez_Dashes &dashes, XColor *fgColor,
                           XColor *bgColor, XGCValues *gcValues)
{
    // Fills in the line attributes and returns the mask of fields that are valid. Colours join the
    // mask only when they exist, so a missing one leaves its field unset and X uses the GC's
    // default. The dash pattern itself isn't set here: callers add it with Kez_SetDashes once they
    // have the GC.
    unsigned long mask = GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle;
    // Width 0 asks X for its fast one-pixel line, so a -linewidth of 0 or 1 gives 0 here and 2
    // stays 2. Whether a width of 0 should draw nothing is decided elsewhere, as in
    // PolygonMapProc.
    gcValues->line_width = (lineWidth < 2) ? 0 : lineWidth;
    gcValues->cap_style = capStyle;
    gcValues->join_style = joinStyle;
    gcValues->line_style = LineSolid;
    if (fgColor != nullptr) {
        mask |= GCForeground;
        gcValues->foreground = fgColor->pixel;
    }
    if (bgColor != nullptr) {
        mask |= GCBackground;
        gcValues->background = bgColor->pixel;
    }
    if (Kez_LineIsDashed(dashes)) {
        // LineDoubleDash paints the gaps in the background colour, while LineOnOffDash leaves them
        // unpainted so the plot shows through.
        gcValues->line_style = (bgColor != nullptr) ? LineDoubleDash
                                                    : LineOnOffDash;
    }
    return mask;
}

// Puts NEWGC (or NULL) in *GCPTR, freeing the GC it held: ReplaceGC for
// shared GCs, ReplacePrivateGC for private ones.
void ReplaceGC(Display *display, GC *gcPtr, GC newGC)
{
    if (*gcPtr != nullptr) {
        Tk_FreeGC(display, *gcPtr);
    }
    *gcPtr = newGC;
}

// Private GCs belong to one marker, which is what permits the changes made to them: the dash list
// on lines and outlines, and the clip mask on bitmaps. They need the freeing call that matches
// Kez_GetPrivateGC, so the two replace procedures can't be swapped.
void ReplacePrivateGC(Display *display, GC *gcPtr, GC newGC)
{
    if (*gcPtr != nullptr) {
        Kez_FreePrivateGC(display, *gcPtr);
    }
    *gcPtr = newGC;
}

// Exclusive-or drawing: the colours are combined with the plot
// background's so that drawing twice restores it.
void XorGCValues(Kez_Graph *graphPtr, unsigned long *maskPtr,
                 XGCValues *gcValues)
{
    unsigned long pixel;
    XColor *bgColor = (graphPtr->plotBg != nullptr)
                          ? Kez_Bg_BorderColor(graphPtr->plotBg)
                          : nullptr;
    if (bgColor != nullptr) {
        pixel = bgColor->pixel;
    } else {
        // Without a plot background colour, the screen's white stands in as the colour to combine
        // with.
        pixel = WhitePixelOfScreen(Tk_Screen(graphPtr->tkwin));
    }
    *maskPtr |= GCFunction;
    // Call this after the colours are in gcValues, as they are changed in place. Over a white
    // background 0xFFFFFF, red 0xFF0000 is stored as 0x00FFFF: the first drawing gives 0xFF0000
    // and the second gives 0xFFFFFF back. Over other pixels the colour differs, but drawing twice
    // still restores them.
    gcValues->function = GXxor;
    gcValues->foreground ^= pixel;
    gcValues->background ^= pixel;
}

// Guards the drawing done straight to the window during a configure: before the window exists
// there is no X id to draw on, and while it is unmapped the drawing would be lost.
bool WindowIsDrawable(Kez_Graph *graphPtr)
{
    return graphPtr->tkwin != nullptr && Tk_WindowId(graphPtr->tkwin) != None &&
           Tk_IsMapped(graphPtr->tkwin);
}

// PostScript of a dashed line whose gaps are filled: DashesProc strokes
// the path again, solid, in the gap colour.
void PrintDashesProc(Kez_Ps ps, XColor *gapColor, const Kez_Dashes &dashes,
                     const char *head, const char *tail)
{
    // head and tail are the text around the solid stroke, so callers can lay out the procedure
    // their own way, but together they must open and close one PostScript definition.
    if (gapColor != nullptr && Kez_LineIsDashed(dashes)) {
        Kez_Ps_Append(ps, head);
        Kez_Ps_XSetBackground(ps, gapColor);
        Kez_Ps_Append(ps, "    ");
        Kez_Ps_XSetDashes(ps, nullptr);
        Kez_Ps_Append(ps, tail);
    } else {
        // DashesProc is defined even when there are no gaps to fill. The empty body replaces one
        // left by a marker printed earlier, whose gap colour would otherwise be used for this line
        // too.
        Kez_Ps_Append(ps, "/DashesProc {} def\n");
    }
}

// ---------------------------------------------------------------------------
// Bitmap markers
// ---------------------------------------------------------------------------

Kez_ConfigSpec bitmapConfigSpecs[] = {
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "center",
     offsetof(Kez_BitmapMarker, anchor), 0, nullptr},
    {KEZ_OPT_COLOR, "-background", "background", "Background", "#ffffff",
     offsetof(Kez_BitmapMarker, fillColor), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    BINDTAGS_ROW("Bitmap all"),
    {KEZ_OPT_BITMAP, "-bitmap", "bitmap", "Bitmap", nullptr,
     offsetof(Kez_BitmapMarker, bitmap), KEZ_OPT_F_NULL_OK, nullptr},
    COORDS_ROW,
    ELEMENT_ROW,
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fill", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     offsetof(Kez_BitmapMarker, outlineColor), KEZ_OPT_F_NULL_OK, nullptr},
    HIDE_ROW,
    MAPX_ROW,
    MAPY_ROW,
    NAME_ROW,
    {KEZ_OPT_SYNONYM, "-outline", "foreground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_FLOAT, "-rotate", "rotate", "Rotate", "0.0",
     offsetof(Kez_BitmapMarker, reqAngle), NO_DEFAULT, nullptr},
    STATE_ROW,
    UNDER_ROW,
    XOFFSET_ROW,
    YOFFSET_ROW,
    END_ROW,
};

// Makes two GCs: a private one that draws the bitmap's bits, and a shared one that fills the
// rotated outline behind them. Without a bitmap the old GCs stay in place unused, since the map,
// draw and print procedures check the bitmap themselves.
int BitmapConfigureProc(Kez_Marker *markerPtr)
{
    auto *bmPtr = reinterpret_cast<Kez_BitmapMarker *>(markerPtr);
    Tk_Window tkwin = GraphWindow(markerPtr);
    if (bmPtr->bitmap != None) {
        // The reduced angle goes into a field of its own, so -rotate still reports what was asked
        // for: -90 stays in reqAngle while drawing and hit tests use 270.
        bmPtr->angle = ReduceAngle(bmPtr->reqAngle);
        XGCValues gcValues;
        unsigned long mask = 0;
        if (bmPtr->outlineColor != nullptr) {
            mask |= GCForeground;
            gcValues.foreground = bmPtr->outlineColor->pixel;
        }
        // With a background in the GC, XCopyPlane paints the bitmap's clear bits in the fill
        // colour. BitmapDrawProc uses this for angles that are multiples of 90.
        if (bmPtr->fillColor != nullptr) {
            mask |= GCBackground;
            gcValues.background = bmPtr->fillColor->pixel;
        }
        // The clip mask is set when drawing: it is the bitmap drawn, which
        // may be a scaled one.  The GC is private for that reason.
        GC newGC = Kez_GetPrivateGC(tkwin, mask, &gcValues);
        ReplacePrivateGC(GraphDisplay(markerPtr), &bmPtr->gc, newGC);
        GC newFillGC = nullptr;
        if (bmPtr->fillColor != nullptr) {
            // gcValues is reused for the fill GC. Its foreground may be overwritten now because
            // the private GC has already been made from it.
            gcValues.foreground = bmPtr->fillColor->pixel;
            newFillGC = Tk_GetGC(tkwin, GCForeground, &gcValues);
        }
        ReplaceGC(GraphDisplay(markerPtr), &bmPtr->fillGC, newFillGC);
    }
    Kez_MarkerChanged(markerPtr);
    return TCL_OK;
}

// Maps the box of a bitmap or image marker whose own size is WIDTH x
// HEIGHT: placed at its anchor for one coordinate, spanning both for two,
// then moved by the offsets.  Sets *BOXPTR, its size and its corner, and
// the marker's clipped flag, which it returns.
bool MapMarkerBox(Kez_Marker *markerPtr, int width, int height, Tk_Anchor anchor, Kez_Region2d *boxPtr,
                  int *boxWidthPtr, int *boxHeightPtr, Kez_Point2d *cornerPtr)
{
    // worldPts[0] is read without a check, so a marker must have at least one coordinate by the
    // time it is mapped.
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    Kez_Point2d p = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts,
                                       &markerPtr->axes);
    Kez_Point2d q;
    if (markerPtr->numWorldPts == 1) {
        // The far corner is the last pixel covered. At x 100 a bitmap 20 wide ends at 119, and the
        // width computed below, 119 - 100 + 1, is 20 again.
        q.x = p.x + width - 1;
        q.y = p.y + height - 1;
    } else {
        q = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts + 1,
                               &markerPtr->axes);
        // The two coordinates may be given in any order, and a descending axis or the downward y
        // of the screen can also turn them round. After the swaps p is the upper left corner, so
        // the sizes below come out as at least 1.
        if (q.x < p.x) {
            std::swap(p.x, q.x);
        }
        if (q.y < p.y) {
            std::swap(p.y, q.y);
        }
    }
    // Both ends count, hence the added 1: from 10 to 59 is 50 pixels. The cast drops fractions, so
    // 10.5 to 20.2 gives 9 + 1 = 10.
    int w = (int)(q.x - p.x) + 1;
    int h = (int)(q.y - p.y) + 1;
    // The anchor only matters for a single coordinate. Two coordinates already fix the box on all
    // sides, so the anchor is ignored and p is the corner as it stands.
    Kez_Point2d corner = (markerPtr->numWorldPts == 1)
                             ? Kez_AnchorPoint(p.x, p.y, w, h, anchor)
                             : p;
    corner.x += markerPtr->xOffset;
    corner.y += markerPtr->yOffset;
    *boxPtr = BoxAt(corner.x, corner.y, w, h);
    // The offsets must be added before this test, as they can move a marker into or out of view.
    markerPtr->clipped = Kez_MarkerBoxesDontOverlap(graphPtr, boxPtr);
    *boxWidthPtr = w;
    *boxHeightPtr = h;
    *cornerPtr = corner;
    return markerPtr->clipped != 0;
}

void BitmapMapProc(Kez_Marker *markerPtr)
{
    auto *bmPtr = reinterpret_cast<Kez_BitmapMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    if (bmPtr->bitmap == None) {
        return;
    }
    // The rendered bitmap belongs to an earlier mapping. It is freed before any early return, so a
    // marker that is now clipped doesn't hold on to a pixmap of the wrong size.
    if (bmPtr->destBitmap != None) {
        Tk_FreePixmap(graphPtr->display, bmPtr->destBitmap);
        bmPtr->destBitmap = None;
    }
    int w0, h0;
    Tk_SizeOfBitmap(graphPtr->display, bmPtr->bitmap, &w0, &h0);
    Kez_Region2d box;
    int w, h;
    Kez_Point2d corner;
    if (MapMarkerBox(markerPtr, w0, h0, bmPtr->anchor, &box, &w, &h, &corner)) {
        return;
    }
    // Rendering is needed only when the bitmap is turned or its box differs from its own size.
    // Otherwise the original is drawn directly at the corner and no pixmap is made.
    if (bmPtr->angle != 0.0f || w != w0 || h != h0) {
        // Only the part inside the plot area is rendered, however large
        // the scaled bitmap would be.
        int left = ToInt(std::max(box.left, (double)graphPtr->left));
        int top = ToInt(std::max(box.top, (double)graphPtr->top));
        int right = ToInt(std::min(box.right, (double)graphPtr->right));
        int bottom = ToInt(std::min(box.bottom, (double)graphPtr->bottom));
        // The edges are inclusive, as BoxAt makes them. Take a box from 20 to 219 and a plot area
        // from 50 to 149: left is 50, right is 149 and areaWidth is 100. At least 1 is kept
        // because rounding at the edges could leave nothing, and a pixmap can't have size 0.
        int areaWidth = std::max(right - left + 1, 1);
        int areaHeight = std::max(bottom - top + 1, 1);
        // The source offset is counted from the box's corner in scaled pixels. In the example
        // above 50 - 20 = 30 columns are skipped, while the full size w by h still sets the scale,
        // so the visible part looks as it would in the whole bitmap.
        bmPtr->destBitmap = Kez_ScaleRotateBitmapArea(
            GraphWindow(markerPtr), bmPtr->bitmap, w0, h0,
            left - ToInt(box.left), top - ToInt(box.top), bmPtr->angle,
            areaWidth, areaHeight, w, h);
        bmPtr->destWidth = areaWidth;
        bmPtr->destHeight = areaHeight;
        // The anchor point is now the corner of the rendered part and not of the whole box, since
        // that is where BitmapDrawProc and BitmapPostscriptProc place the pixmap.
        bmPtr->anchorPt.x = left;
        bmPtr->anchorPt.y = top;
    } else {
        bmPtr->destWidth = w;
        bmPtr->destHeight = h;
        bmPtr->anchorPt = corner;
    }
    // The outline: the rotated rectangle fitted into the box.
    double rw, rh;
    Kez_Point2d corners[5];
    // The corners come back around the origin for the unscaled bitmap, so they are stretched to
    // the box and moved to its centre. A 100 by 50 bitmap turned by 90 degrees needs 50 by 100; in
    // a box of 100 by 50 the factors are 2 across and 0.5 down.
    Kez_GetBoundingBox(w0, h0, bmPtr->angle, &rw, &rh, corners);
    double sx = (rw > 0.0) ? w / rw : 1.0, sy = (rh > 0.0) ? h / rh : 1.0;
    double cx = box.left + w * 0.5, cy = box.top + h * 0.5;
    for (int i = 0; i < 4; i++) {
        corners[i].x = corners[i].x * sx + cx;
        corners[i].y = corners[i].y * sy + cy;
    }
    Kez_Region2d area;
    Kez_MarkerAxesArea(markerPtr, &area);
    // Clipping against the four sides of the area can add points, so the result gets three slots
    // for each of the 4 corners and one for the closing point. PolygonMapProc sizes its buffer by
    // the same 3n + 1 rule.
    Kez_Point2d clipPts[3 * 4 + 1];
    int n = Kez_PolyRectClip(&area, corners, 4, clipPts);
    // The outline array in the record has a fixed size, and the memcpy below trusts n, so this
    // bound must hold if the clipping or the array is changed.
    KEZ_ASSERT(n <= MAX_OUTLINE_POINTS);
    // Fewer than three points don't enclose anything. The unclipped outline is kept instead,
    // closed by repeating its first corner, so numOutlinePts stays usable for the polygon tests.
    if (n < 3) {
        memcpy(bmPtr->outline, corners, 4 * sizeof(Kez_Point2d));
        bmPtr->outline[4] = corners[0];
        bmPtr->numOutlinePts = 5;
    } else {
        memcpy(bmPtr->outline, clipPts, (size_t)n * sizeof(Kez_Point2d));
        bmPtr->numOutlinePts = n;
    }
}

void BitmapDrawProc(Kez_Marker *markerPtr, Drawable drawable)
{
    auto *bmPtr = reinterpret_cast<Kez_BitmapMarker *>(markerPtr);
    Display *display = GraphDisplay(markerPtr);
    // gc is null until a configure has seen a bitmap, and the sizes are 0 until the marker has
    // been mapped inside the plot area, so a marker still waiting for either draws nothing.
    if (bmPtr->bitmap == None || bmPtr->gc == nullptr ||
        bmPtr->destWidth < 1 || bmPtr->destHeight < 1) {
        return;
    }
    Pixmap bitmap = (bmPtr->destBitmap != None) ? bmPtr->destBitmap
                                                : bmPtr->bitmap;
    int x = ToInt(bmPtr->anchorPt.x), y = ToInt(bmPtr->anchorPt.y);
    // At a multiple of 90 degrees the bitmap covers its whole box, so every clear bit in it is
    // background. At any other angle the corners of the box lie outside the bitmap and must show
    // the plot.
    bool square = fmod((double)bmPtr->angle, 90.0) == 0.0;
    if (bmPtr->fillColor != nullptr && square) {
        // One copy paints set bits in the foreground and clear bits in the fill colour, so no
        // separate fill is needed.
        XSetClipMask(display, bmPtr->gc, None);
    } else {
        if (bmPtr->fillColor != nullptr && bmPtr->fillGC != nullptr) {
            FillPolygon(display, drawable, bmPtr->fillGC, bmPtr->outline,
                        bmPtr->numOutlinePts, Convex);
        }
        // The bitmap masks itself: only its set bits get through, so the clear ones keep the fill
        // polygon painted above or, without a fill, the plot. The mask's origin must match the
        // copy's destination or the two would be shifted against each other.
        XSetClipMask(display, bmPtr->gc, bitmap);
        XSetClipOrigin(display, bmPtr->gc, x, y);
    }
    XCopyPlane(display, bitmap, drawable, bmPtr->gc, 0, 0,
               (unsigned)bmPtr->destWidth, (unsigned)bmPtr->destHeight, x, y,
               1);
    // The GC lives on between drawings, so the mask is removed here. Otherwise it would keep
    // clipping to a bitmap that the next mapping may replace.
    XSetClipMask(display, bmPtr->gc, None);
}

int BitmapPointProc(Kez_Marker *markerPtr, Kez_Point2d *samplePtr)
{
    auto *bmPtr = reinterpret_cast<Kez_BitmapMarker *>(markerPtr);
    if (bmPtr->bitmap == None) {
        return 0;
    }
    // Without rotation the box test suffices. A turned bitmap uses the outline that BitmapMapProc
    // left, so clicks in the empty corners of its box don't hit.
    if (bmPtr->angle == 0.0f) {
        return PointInBox(bmPtr->anchorPt, bmPtr->destWidth, bmPtr->destHeight,
                          samplePtr);
    }
    return Kez_PointInPolygon(samplePtr, bmPtr->outline, bmPtr->numOutlinePts);
}

int BitmapAreaProc(Kez_Marker *markerPtr, Kez_Region2d *regionPtr,
                   int enclosed)
{
    auto *bmPtr = reinterpret_cast<Kez_BitmapMarker *>(markerPtr);
    if (markerPtr->numWorldPts < 1) {
        return 0;
    }
    if (bmPtr->angle == 0.0f) {
        return RegionInBox(bmPtr->anchorPt, bmPtr->destWidth,
                           bmPtr->destHeight, regionPtr, enclosed);
    }
    // The outline ends with a repeat of its first point, so a triangle, the smallest usable
    // outline, has 4 entries. The repeated point is left out of the count passed on below.
    if (bmPtr->numOutlinePts < 4) {
        return 0;
    }
    return Kez_RegionInPolygon(regionPtr, bmPtr->outline,
                               bmPtr->numOutlinePts - 1, enclosed);
}

void BitmapPostscriptProc(Kez_Marker *markerPtr, Kez_Ps ps)
{
    auto *bmPtr = reinterpret_cast<Kez_BitmapMarker *>(markerPtr);
    if (bmPtr->bitmap == None || bmPtr->destWidth < 1 ||
        bmPtr->destHeight < 1) {
        return;
    }
    // The same choice as in BitmapDrawProc: the sizes and the anchor point describe the rendered
    // bitmap when there is one, and the original otherwise.
    Pixmap bitmap = (bmPtr->destBitmap != None) ? bmPtr->destBitmap
                                                : bmPtr->bitmap;
    // imagemask paints only the set bits and leaves the rest untouched, so the background has to
    // be laid down first as a polygon.
    if (bmPtr->fillColor != nullptr) {
        Kez_Ps_XSetBackground(ps, bmPtr->fillColor);
        Kez_Ps_XFillPolygon(ps, bmPtr->numOutlinePts, bmPtr->outline);
    }
    if (bmPtr->outlineColor != nullptr) {
        Kez_Ps_XSetForeground(ps, bmPtr->outlineColor);
    }
    int w = bmPtr->destWidth, h = bmPtr->destHeight;
    // The origin goes to the lower left corner and the unit square is flipped, because y grows
    // downwards here. A 40 by 20 bitmap at (100, 50) gives translate 100 70 and scale 40 -20. With
    // the matrix [40 0 0 -20 0 20] the first data row lands at y 50, the top.
    Kez_Ps_Format(ps, "  gsave\n    %g %g translate\n    %d %d scale\n",
                  bmPtr->anchorPt.x, bmPtr->anchorPt.y + h, w, -h);
    Kez_Ps_Format(ps, "    %d %d true [%d 0 0 %d 0 %d] {", w, h, w, -h, h);
    Kez_Ps_XSetBitmapData(ps, GraphDisplay(markerPtr), bitmap, w, h);
    Kez_Ps_Append(ps, "    } imagemask\n");
    Kez_Ps_Append(ps, "grestore\n");
}

// Frees what the configure and map procedures made. The bitmap and the colours are option values
// and aren't released here.
void BitmapFreeProc(Kez_Marker *markerPtr)
{
    auto *bmPtr = reinterpret_cast<Kez_BitmapMarker *>(markerPtr);
    Display *display = GraphDisplay(markerPtr);
    ReplacePrivateGC(display, &bmPtr->gc, nullptr);
    ReplaceGC(display, &bmPtr->fillGC, nullptr);
    if (bmPtr->destBitmap != None) {
        Tk_FreePixmap(display, bmPtr->destBitmap);
        bmPtr->destBitmap = None;
    }
}

// ---------------------------------------------------------------------------
// Image markers
// ---------------------------------------------------------------------------

Kez_ConfigSpec imageConfigSpecs[] = {
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "center",
     offsetof(Kez_ImageMarker, anchor), 0, nullptr},
    BINDTAGS_ROW("Image all"),
    COORDS_ROW,
    ELEMENT_ROW,
    {KEZ_OPT_CUSTOM, "-filter", "filter", "Filter", "box",
     offsetof(Kez_ImageMarker, filter), KEZ_OPT_F_NULL_OK | NO_DEFAULT,
     &filterOption},
    HIDE_ROW,
    {KEZ_OPT_CUSTOM, "-image", "image", "Image", nullptr,
     offsetof(Kez_ImageMarker, tkImage), KEZ_OPT_F_NULL_OK, &pictImageOption},
    MAPX_ROW,
    MAPY_ROW,
    NAME_ROW,
    STATE_ROW,
    UNDER_ROW,
    XOFFSET_ROW,
    YOFFSET_ROW,
    END_ROW,
};

// Takes the picture of the image again after a change.
void RefreshPicture(Kez_ImageMarker *imPtr)
{
    Kez_Graph *graphPtr = imPtr->base.obj.graphPtr;
    // The flag is cleared before the attempt, so an image that can't give a picture isn't asked
    // again at each mapping, but only after its next change.
    imPtr->base.flags &= ~MARKER_IMAGE_STALE;
    if (imPtr->tkImage == nullptr || Kez_Image_IsDeleted(imPtr->tkImage)) {
        return;
    }
    // The photo lookup needs the interpreter; the result of whatever runs
    // the redraw stays as it was.
    int isCopy = 0;
    Tcl_InterpState state = Tcl_SaveInterpState(graphPtr->interp, TCL_OK);
    // This overwrites the pointer without freeing anything, so the old picture must already be
    // gone. ImageChangedProc sees to that by releasing it when it sets the stale flag.
    imPtr->picture =
        Kez_GetPictureFromImage(graphPtr->interp, imPtr->tkImage, &isCopy);
    Tcl_RestoreInterpState(graphPtr->interp, state);
    // A copy is the marker's to free, and ReleasePicture learns of it only through this flag.
    if (isCopy && imPtr->picture != nullptr) {
        imPtr->base.flags |= MARKER_IMAGE_COPY;
    }
}

// Tk calls this while the image changes, is deleted or is made again; at
// those times the instance may still point at freed data (a deleted image
// keeps its instance until the marker lets go of it), so the picture is
// only taken again when the marker is next mapped.
void ImageChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *imPtr = static_cast<Kez_ImageMarker *>(clientData);
    Kez_Graph *graphPtr = imPtr->base.obj.graphPtr;
    // The picture and the scaled version are dropped at once and the drawing procedures skip a
    // null picture, so nothing draws from old data before ImageMapProc fetches the new one.
    ReleasePicture(imPtr);
    imPtr->base.flags |= MARKER_IMAGE_STALE;
    // Markers drawn under the data may sit in the graph's cached drawing, which would go on
    // showing the old image unless it is made again.
    graphPtr->flags |= CACHE_DIRTY;
    Kez_MarkerChanged(&imPtr->base);
}

int ImageConfigureProc(Kez_Marker *markerPtr)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(markerPtr);
    Tk_Window tkwin = GraphWindow(markerPtr);
    // The new GC and the new painter are both obtained before the old ones are given back, so a
    // shared resource that stays the same isn't torn down and rebuilt.
    GC newGC = Tk_GetGC(tkwin, 0, nullptr);
    ReplaceGC(GraphDisplay(markerPtr), &imPtr->gc, newGC);
    Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
    if (imPtr->painter != nullptr) {
        Kez_FreePainter(imPtr->painter);
    }
    imPtr->painter = painter;
    Kez_MarkerChanged(markerPtr);
    return TCL_OK;
}

// Places the picture and works out which part of it is visible. With one coordinate the picture
// keeps its size, and pictX and pictY say how much is cut off at the left and top. With two
// coordinates the visible part of the stretched picture is made and kept in scaled.
void ImageMapProc(Kez_Marker *markerPtr)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    // This is the point to which ImageChangedProc defers its work. It must come before the null
    // test, since that procedure left the picture null.
    if (markerPtr->flags & MARKER_IMAGE_STALE) {
        RefreshPicture(imPtr);
    }
    if (imPtr->picture == nullptr) {
        return;
    }
    if (imPtr->scaled != nullptr) {
        Kez_FreePicture(imPtr->scaled);
        imPtr->scaled = nullptr;
    }
    int w = imPtr->picture->width, h = imPtr->picture->height;
    // An image may exist without having any size yet. It can't be scaled, so the marker counts as
    // clipped until a change of the image brings a new mapping.
    if (w == 0 || h == 0) {
        markerPtr->clipped = 1;
        return;
    }
    Kez_Region2d box;
    int boxWidth, boxHeight;
    Kez_Point2d corner;
    if (MapMarkerBox(markerPtr, w, h, imPtr->anchor, &box, &boxWidth, &boxHeight, &corner)) {
        return;
    }
    int left = ToInt(std::max(box.left, (double)graphPtr->left));
    int top = ToInt(std::max(box.top, (double)graphPtr->top));
    // The part of the box left of or above the plot area is skipped in the source: with the box at
    // 20 and the plot area at 50, pictX is 30 and drawing starts at 50. A box that begins inside
    // the area gives 0.
    imPtr->pictX = std::max(left - ToInt(box.left), 0);
    imPtr->pictY = std::max(top - ToInt(box.top), 0);
    imPtr->anchorPt.x = left;
    imPtr->anchorPt.y = top;
    if (markerPtr->numWorldPts > 1) {
        // Only the visible part of the stretched picture is made: the box
        // may be far larger than any picture can be.
        int right = ToInt(std::min(box.right, (double)graphPtr->right));
        int bottom = ToInt(std::min(box.bottom, (double)graphPtr->bottom));
        int visWidth = std::max(right - left + 1, 1);
        int visHeight = std::max(bottom - top + 1, 1);
        // The graph may be as large as a script made it: without memory
        // for the part, the marker is not drawn.
        imPtr->scaled = Kez_ScalePictureAreaOrNull(imPtr->picture, imPtr->pictX,
                                                   imPtr->pictY, visWidth,
                                                   visHeight, boxWidth,
                                                   boxHeight);
        // The scaled picture already begins at the first visible pixel, so the offsets just used
        // to make it must not be applied again when it is drawn.
        imPtr->pictX = imPtr->pictY = 0;
        if (imPtr->scaled == nullptr) {
            // With no scaled picture, drawing would fall back to the original at its own size, so
            // the marker is flagged as clipped. The next mapping starts with a fresh flag from
            // MapMarkerBox and can succeed again.
            markerPtr->clipped = 1;
            return;
        }
    }
    imPtr->width = boxWidth;
    imPtr->height = boxHeight;
}

void ImageDrawProc(Kez_Marker *markerPtr, Drawable drawable)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(markerPtr);
    // scaled exists only for markers with two coordinates; pictX and pictY were set by
    // ImageMapProc to suit whichever picture is chosen here.
    Kez_Picture picture = (imPtr->scaled != nullptr) ? imPtr->scaled
                                                     : imPtr->picture;
    if (picture == nullptr || imPtr->painter == nullptr) {
        return;
    }
    Kez_PaintPictureWithBlend(imPtr->painter, drawable, picture, imPtr->pictX,
                              imPtr->pictY, imPtr->width, imPtr->height,
                              ToInt(imPtr->anchorPt.x),
                              ToInt(imPtr->anchorPt.y), 0);
}

int ImagePointProc(Kez_Marker *markerPtr, Kez_Point2d *samplePtr)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(markerPtr);
    if (imPtr->picture == nullptr) {
        return 0;
    }
    return PointInBox(imPtr->anchorPt, imPtr->width, imPtr->height, samplePtr);
}

int ImageAreaProc(Kez_Marker *markerPtr, Kez_Region2d *regionPtr, int enclosed)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(markerPtr);
    if (markerPtr->numWorldPts < 1 || imPtr->picture == nullptr) {
        return 0;
    }
    return RegionInBox(imPtr->anchorPt, imPtr->width, imPtr->height, regionPtr,
                       enclosed);
}

// A one-point picture cut by the plot area's left or top edge prints cut
// the same way as the screen shows it.
void ImagePostscriptProc(Kez_Marker *markerPtr, Kez_Ps ps)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(markerPtr);
    // The stretched picture holds just the visible part, so it can be printed as it is at the
    // anchor point.
    if (imPtr->scaled != nullptr) {
        Kez_Ps_DrawPicture(ps, imPtr->scaled, imPtr->anchorPt.x,
                           imPtr->anchorPt.y);
        return;
    }
    Kez_Picture picture = imPtr->picture;
    // A stretched marker whose scaled picture couldn't be made is flagged as clipped. Without this
    // test its original would be printed here at the wrong size.
    if (picture == nullptr || markerPtr->clipped) {
        return;
    }
    if (imPtr->pictX == 0 && imPtr->pictY == 0) {
        Kez_Ps_DrawPicture(ps, picture, imPtr->anchorPt.x, imPtr->anchorPt.y);
        return;
    }
    // What is left after the cut: a picture 100 wide with pictX 30 prints 70 columns, starting at
    // the anchor point, which is already at the plot area's edge.
    int w = picture->width - imPtr->pictX, h = picture->height - imPtr->pictY;
    if (w < 1 || h < 1) {
        return;
    }
    // Passing the picture's own size as the full size makes this a copy of a part at scale 1. The
    // part lives only for this call; if there is no memory for it, the marker is left out of the
    // print.
    Kez_Picture part = Kez_ScalePictureAreaOrNull(picture, imPtr->pictX,
                                                  imPtr->pictY, w, h,
                                                  picture->width,
                                                  picture->height);
    if (part == nullptr) {
        return;
    }
    Kez_Ps_DrawPicture(ps, part, imPtr->anchorPt.x, imPtr->anchorPt.y);
    Kez_FreePicture(part);
}

// Frees what the configure and map procedures made. The image and its picture belong to the -image
// option and go in PictImageFreeProc.
void ImageFreeProc(Kez_Marker *markerPtr)
{
    auto *imPtr = reinterpret_cast<Kez_ImageMarker *>(markerPtr);
    if (imPtr->painter != nullptr) {
        Kez_FreePainter(imPtr->painter);
        imPtr->painter = nullptr;
    }
    if (imPtr->scaled != nullptr) {
        Kez_FreePicture(imPtr->scaled);
        imPtr->scaled = nullptr;
    }
    ReplaceGC(GraphDisplay(markerPtr), &imPtr->gc, nullptr);
}

// ---------------------------------------------------------------------------
// Line markers
// ---------------------------------------------------------------------------

Kez_ConfigSpec lineConfigSpecs[] = {
    BINDTAGS_ROW("Line all"),
    {KEZ_OPT_CAP_STYLE, "-cap", "cap", "Cap", "butt",
     offsetof(Kez_LineMarker, capStyle), 0, nullptr},
    COORDS_ROW,
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", nullptr,
     offsetof(Kez_LineMarker, dashes), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-dashoffset", "dashOffset", "DashOffset", "0",
     offsetof(Kez_LineMarker, dashes.offset), 0, nullptr},
    ELEMENT_ROW,
    {KEZ_OPT_COLOR, "-fill", "fill", "Fill", nullptr,
     offsetof(Kez_LineMarker, fillColor), KEZ_OPT_F_NULL_OK, nullptr},
    HIDE_ROW,
    {KEZ_OPT_JOIN_STYLE, "-join", "join", "Join", "miter",
     offsetof(Kez_LineMarker, joinStyle), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",
     offsetof(Kez_LineMarker, lineWidth), 0, nullptr},
    MAPX_ROW,
    MAPY_ROW,
    NAME_ROW,
    {KEZ_OPT_COLOR, "-outline", "outline", "Outline", "#000000",
     offsetof(Kez_LineMarker, outlineColor), KEZ_OPT_F_NULL_OK, nullptr},
    STATE_ROW,
    UNDER_ROW,
    XOFFSET_ROW,
    {KEZ_OPT_BOOLEAN, "-xor", "xor", "Xor", "no",
     offsetof(Kez_LineMarker, xorState), 0, nullptr},
    YOFFSET_ROW,
    END_ROW,
};

void LineMapProc(Kez_Marker *markerPtr);
void LineDrawProc(Kez_Marker *markerPtr, Drawable drawable);

// Without -xor this makes the GC and asks for a redraw. With -xor the line is changed directly on
// the window: the old drawing is wiped by repeating it, the GC is replaced, and the line is mapped
// and drawn anew, without a redraw of the graph.
int LineConfigureProc(Kez_Marker *markerPtr)
{
    auto *lmPtr = reinterpret_cast<Kez_LineMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    XGCValues gcValues;
    unsigned long mask = LineGCValues(lmPtr->lineWidth, lmPtr->capStyle,
                                      lmPtr->joinStyle, lmPtr->dashes,
                                      lmPtr->outlineColor, lmPtr->fillColor,
                                      &gcValues);
    bool drawable = WindowIsDrawable(graphPtr);
    if (lmPtr->xorState) {
        XorGCValues(graphPtr, &mask, &gcValues);
        // The erase has to come before the GC is replaced and the segments are mapped again.
        // Drawing with exclusive-or cancels only if the same pixels and the same GC are used as
        // the first time.
        if (drawable && lmPtr->gc != nullptr && lmPtr->numSegments > 0) {
            // Erase the old drawing by drawing it again.
            LineDrawProc(markerPtr, Tk_WindowId(graphPtr->tkwin));
        }
    }
    GC newGC = Kez_GetPrivateGC(graphPtr->tkwin, mask, &gcValues);
    // The dash list is written into the GC, which is allowed because it is private. It must follow
    // the creation of the GC, as LineGCValues sets only the line style.
    if (Kez_LineIsDashed(lmPtr->dashes)) {
        Kez_SetDashes(graphPtr->display, newGC, &lmPtr->dashes);
    }
    ReplacePrivateGC(graphPtr->display, &lmPtr->gc, newGC);
    if (lmPtr->xorState) {
        // A marker may be configured before it has both axes, and mapping its points needs them.
        // In that case nothing is drawn here.
        if (drawable && markerPtr->axes.x != nullptr &&
            markerPtr->axes.y != nullptr) {
            LineMapProc(markerPtr);
            LineDrawProc(markerPtr, Tk_WindowId(graphPtr->tkwin));
        }
        return TCL_OK;
    }
    Kez_MarkerChanged(markerPtr);
    return TCL_OK;
}

// Turns n points into at most n - 1 separate segments, each clipped to the area of the marker's
// axes. With fewer than two points there is nothing to join, and the count stays 0, which the draw
// and print procedures check.
void LineMapProc(Kez_Marker *markerPtr)
{
    auto *lmPtr = reinterpret_cast<Kez_LineMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    if (lmPtr->segments != nullptr) {
        Kez_Free(lmPtr->segments);
        lmPtr->segments = nullptr;
    }
    lmPtr->numSegments = 0;
    int n = markerPtr->numWorldPts;
    if (n < 2) {
        return;
    }
    Kez_Region2d area;
    Kez_MarkerAxesArea(markerPtr, &area);
    auto *segs = static_cast<Kez_Segment2d *>(
        Kez_AssertMalloc((size_t)(n - 1) * sizeof(Kez_Segment2d)));
    int count = 0;
    Kez_Point2d p = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts,
                                       &markerPtr->axes);
    p.x += markerPtr->xOffset;
    p.y += markerPtr->yOffset;
    for (int i = 1; i < n; i++) {
        Kez_Point2d next = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts + i,
                                              &markerPtr->axes);
        next.x += markerPtr->xOffset;
        next.y += markerPtr->yOffset;
        // The clipping moves its end points in place, so it works on copies. p must go on holding
        // the unclipped point, or the next segment would start at the edge of the plot area and
        // take a different slope.
        Kez_Point2d a = p, b = next;
        if (Kez_LineRectClip(&area, &a, &b)) {
            segs[count].p = a;
            segs[count].q = b;
            count++;
        }
        p = next;
    }
    lmPtr->segments = segs;
    lmPtr->numSegments = count;
    // Segments wholly outside were dropped, so a count of 0 means that nothing of the line is
    // visible. The array is kept even then and is freed by the next mapping or by LineFreeProc.
    markerPtr->clipped = (count == 0);
}

void LineDrawProc(Kez_Marker *markerPtr, Drawable drawable)
{
    auto *lmPtr = reinterpret_cast<Kez_LineMarker *>(markerPtr);
    if (lmPtr->numSegments > 0 && lmPtr->outlineColor != nullptr &&
        lmPtr->gc != nullptr) {
        Kez_DrawSegments2d(GraphDisplay(markerPtr), drawable, lmPtr->gc,
                           lmPtr->segments, lmPtr->numSegments);
    }
}

int LinePointProc(Kez_Marker *markerPtr, Kez_Point2d *samplePtr)
{
    // A line has no inside, so a sample hits when it is within the graph's halo distance of a
    // segment. Only the clipped segments are tested, so the parts outside the plot area can't be
    // picked.
    auto *lmPtr = reinterpret_cast<Kez_LineMarker *>(markerPtr);
    return Kez_PointInSegments(samplePtr, lmPtr->segments, lmPtr->numSegments,
                               (double)markerPtr->obj.graphPtr->halo);
}

// Maps the world points again and doesn't use the stored segments, because these are cut to the
// plot area and no longer tell whether the whole line lies inside a region. This is why it needs
// both axes.
int LineAreaProc(Kez_Marker *markerPtr, Kez_Region2d *regionPtr, int enclosed)
{
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    int n = markerPtr->numWorldPts;
    if (n < 2 || markerPtr->axes.x == nullptr || markerPtr->axes.y == nullptr) {
        return 0;
    }
    Kez_Point2d p = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts,
                                       &markerPtr->axes);
    if (enclosed) {
        // If both ends of a segment are inside a rectangle, all of the segment is, so checking the
        // points is enough. Points on the region's edge count as inside.
        for (int i = 0; i < n; i++) {
            Kez_Point2d q = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts + i,
                                               &markerPtr->axes);
            if (q.x < regionPtr->left || q.x > regionPtr->right ||
                q.y < regionPtr->top || q.y > regionPtr->bottom) {
                return 0;
            }
        }
        return 1;
    }
    for (int i = 1; i < n; i++) {
        Kez_Point2d q = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts + i,
                                           &markerPtr->axes);
        // One segment that survives clipping against the region is enough. The copies are needed
        // because the clipping changes its arguments while q is still to be the start of the next
        // segment.
        Kez_Point2d a = p, b = q;
        if (Kez_LineRectClip(regionPtr, &a, &b)) {
            return 1;
        }
        p = q;
    }
    return 0;
}

void LinePostscriptProc(Kez_Marker *markerPtr, Kez_Ps ps)
{
    auto *lmPtr = reinterpret_cast<Kez_LineMarker *>(markerPtr);
    if (lmPtr->numSegments == 0 || lmPtr->outlineColor == nullptr) {
        return;
    }
    Kez_Ps_XSetLineAttributes(ps, lmPtr->outlineColor, lmPtr->lineWidth,
                              lmPtr->dashes.values, lmPtr->capStyle,
                              lmPtr->joinStyle);
    // The line's fill colour is the colour of the gaps between dashes. DashesProc must be defined
    // before the segments are printed, since drawing them is what can call it.
    PrintDashesProc(ps, lmPtr->fillColor, lmPtr->dashes,
                    "/DashesProc {\n  gsave\n    ",
                    "stroke\n  grestore\n} def\n");
    Kez_Ps_DrawSegments2d(ps, lmPtr->numSegments, lmPtr->segments);
}

// Resetting the pointer and the count leaves the record as it was before the first mapping, so a
// later draw finds nothing to do.
void LineFreeProc(Kez_Marker *markerPtr)
{
    auto *lmPtr = reinterpret_cast<Kez_LineMarker *>(markerPtr);
    ReplacePrivateGC(GraphDisplay(markerPtr), &lmPtr->gc, nullptr);
    if (lmPtr->segments != nullptr) {
        Kez_Free(lmPtr->segments);
        lmPtr->segments = nullptr;
    }
    lmPtr->numSegments = 0;
}

// ---------------------------------------------------------------------------
// Polygon and rectangle markers: the same options and GCs
// ---------------------------------------------------------------------------

#define SHAPE_SPECS(Type, tags)                                                \
    {BINDTAGS_ROW(tags),                                                       \
     {KEZ_OPT_CAP_STYLE, "-cap", "cap", "Cap", "butt",                         \
      offsetof(Type, capStyle), NO_DEFAULT, nullptr},                          \
     COORDS_ROW,                                                               \
     {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", nullptr,                  \
      offsetof(Type, dashes), KEZ_OPT_F_NULL_OK, nullptr},                     \
     {KEZ_OPT_PIXELS_NNEG, "-dashoffset", "dashOffset", "DashOffset", "0",     \
      offsetof(Type, dashes.offset), NO_DEFAULT, nullptr},                     \
     ELEMENT_ROW,                                                              \
     {KEZ_OPT_CUSTOM, "-fill", "fill", "Fill", "#ff0000",                      \
      offsetof(Type, fill), KEZ_OPT_F_NULL_OK, &colorPairOption},              \
     HIDE_ROW,                                                                 \
     {KEZ_OPT_JOIN_STYLE, "-join", "join", "Join", "miter",                    \
      offsetof(Type, joinStyle), NO_DEFAULT, nullptr},                         \
     {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",        \
      offsetof(Type, lineWidth), NO_DEFAULT, nullptr},                         \
     MAPX_ROW,                                                                 \
     MAPY_ROW,                                                                 \
     NAME_ROW,                                                                 \
     {KEZ_OPT_CUSTOM, "-outline", "outline", "Outline", "#000000",             \
      offsetof(Type, outline), KEZ_OPT_F_NULL_OK, &colorPairOption},           \
     STATE_ROW,                                                                \
     {KEZ_OPT_BITMAP, "-stipple", "stipple", "Stipple", nullptr,               \
      offsetof(Type, stipple), KEZ_OPT_F_NULL_OK, nullptr},                    \
     UNDER_ROW,                                                                \
     XOFFSET_ROW,                                                              \
     {KEZ_OPT_BOOLEAN, "-xor", "xor", "Xor", "no", offsetof(Type, xorState),   \
      NO_DEFAULT, nullptr},                                                    \
     YOFFSET_ROW,                                                              \
     END_ROW}

// Both tables come from one macro, so polygons and rectangles take the same options. The type is a
// parameter because the offsets differ between the two records.
Kez_ConfigSpec polygonConfigSpecs[] =
    SHAPE_SPECS(Kez_PolygonMarker, "Polygon all");
Kez_ConfigSpec rectangleConfigSpecs[] =
    SHAPE_SPECS(Kez_RectangleMarker, "Rectangle all");

// The GCs of a filled, outlined shape.  Returns whether the fill GC
// carries any value at all.
template <typename Shape>
bool MakeShapeGCs(Shape *shapePtr)
{
    Kez_Marker *markerPtr = &shapePtr->base;
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    XGCValues gcValues;
    unsigned long mask = LineGCValues(
        shapePtr->lineWidth, shapePtr->capStyle, shapePtr->joinStyle,
        shapePtr->dashes, shapePtr->outline.fgColor, shapePtr->outline.bgColor,
        &gcValues);
    if (shapePtr->xorState) {
        XorGCValues(graphPtr, &mask, &gcValues);
    }
    GC newGC = Kez_GetPrivateGC(graphPtr->tkwin, mask, &gcValues);
    // The outline GC is private so that this dash list can be set on it. The fill GC needs no
    // change after it is made and can be shared.
    if (Kez_LineIsDashed(shapePtr->dashes)) {
        Kez_SetDashes(graphPtr->display, newGC, &shapePtr->dashes);
    }
    ReplacePrivateGC(graphPtr->display, &shapePtr->outlineGC, newGC);

    mask = 0;
    if (shapePtr->fill.fgColor != nullptr) {
        mask |= GCForeground;
        gcValues.foreground = shapePtr->fill.fgColor->pixel;
    }
    if (shapePtr->fill.bgColor != nullptr) {
        mask |= GCBackground;
        gcValues.background = shapePtr->fill.bgColor->pixel;
    }
    if (shapePtr->stipple != None) {
        mask |= GCStipple | GCFillStyle;
        gcValues.stipple = shapePtr->stipple;
        // With a background colour the stipple's clear bits are painted in it; without one they
        // stay open and the plot shows through.
        gcValues.fill_style = (shapePtr->fill.bgColor != nullptr)
                                  ? FillOpaqueStippled
                                  : FillStippled;
    }
    // This has to be taken before XorGCValues, which adds the function to the mask. Afterwards the
    // mask would be non-zero even for a shape without any fill, and FinishShapeConfigure would no
    // longer recognise an outline-only shape.
    bool fillValues = (mask != 0);
    if (shapePtr->xorState) {
        // The colours were stored afresh above, so they are combined with the background once, as
        // for the outline. A colour field left over from the outline isn't in the mask and has no
        // effect.
        XorGCValues(graphPtr, &mask, &gcValues);
    }
    GC newFillGC = Tk_GetGC(graphPtr->tkwin, mask, &gcValues);
    ReplaceGC(graphPtr->display, &shapePtr->fillGC, newFillGC);
    return fillValues;
}

// The end of a shape's configure: an outline-only XOR shape is redrawn in
// place; every other change remaps and resets the graph.
// Frees the GCs MakeShapeGCs made.
template <typename Shape>
void FreeShapeGCs(Shape *shapePtr)
{
    // Each GC goes back the way it was obtained, the outline as private and the fill as shared.
    // ReplaceGC and its counterpart store null, so calling this for a shape that was not
    // configured, or twice, does nothing.
    Display *display = GraphDisplay(&shapePtr->base);
    ReplacePrivateGC(display, &shapePtr->outlineGC, nullptr);
    ReplaceGC(display, &shapePtr->fillGC, nullptr);
}

template <typename Shape>
int FinishShapeConfigure(Shape *shapePtr, bool fillValues, bool canMap,
                         void (*mapProc)(Kez_Marker *),
                         void (*drawProc)(Kez_Marker *, Drawable))
{
    Kez_Marker *markerPtr = &shapePtr->base;
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    // The direct redraw is taken only if no axis reset is pending. During such a reset the
    // positions mapped now would be wrong as soon as the axes are laid out again.
    if (shapePtr->xorState && !fillValues && !(graphPtr->flags & RESET_AXES)) {
        // canMap lets a rectangle refuse until it has its two points. If the window can't be drawn
        // on or an axis is missing, the call still succeeds and leaves the drawing for later.
        if (WindowIsDrawable(graphPtr) && canMap &&
            markerPtr->axes.x != nullptr && markerPtr->axes.y != nullptr) {
            (*mapProc)(markerPtr);
            (*drawProc)(markerPtr, Tk_WindowId(graphPtr->tkwin));
        }
        return TCL_OK;
    }
    // The full path: the marker's points are mapped again, the graph's world limits are worked out
    // anew, and the cached drawing is renewed if the marker is part of what lies under the data.
    markerPtr->flags |= MARKER_MAP_NEEDED;
    graphPtr->flags |= RESET_WORLD;
    if (markerPtr->drawUnder) {
        graphPtr->flags |= CACHE_DIRTY;
    }
    Kez_EventuallyRedrawGraph(graphPtr);
    return TCL_OK;
}

void PolygonMapProc(Kez_Marker *markerPtr);
void PolygonDrawProc(Kez_Marker *markerPtr, Drawable drawable);

int PolygonConfigureProc(Kez_Marker *markerPtr)
{
    auto *pmPtr = reinterpret_cast<Kez_PolygonMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    // The old shape is wiped by drawing it once more, so this must happen before MakeShapeGCs
    // replaces the GCs and before the mapping replaces the points. At the first configure there is
    // no outline GC and so nothing to wipe.
    if (pmPtr->xorState && WindowIsDrawable(graphPtr) &&
        pmPtr->outlineGC != nullptr) {
        PolygonDrawProc(markerPtr, Tk_WindowId(graphPtr->tkwin));
    }
    bool fillValues = MakeShapeGCs(pmPtr);
    return FinishShapeConfigure(pmPtr, fillValues, true, PolygonMapProc,
                                PolygonDrawProc);
}

// Frees the three arrays of a mapping and resets their counts. PolygonMapProc calls it first, so a
// polygon that then stops early has no points left from before, and PolygonFreeProc calls it at
// the end.
void FreePolygonPoints(Kez_PolygonMarker *pmPtr)
{
    if (pmPtr->outlinePts != nullptr) {
        Kez_Free(pmPtr->outlinePts);
        pmPtr->outlinePts = nullptr;
    }
    pmPtr->numOutlinePts = 0;
    if (pmPtr->fillPts != nullptr) {
        Kez_Free(pmPtr->fillPts);
        pmPtr->fillPts = nullptr;
    }
    pmPtr->numFillPts = 0;
    if (pmPtr->screenPts != nullptr) {
        Kez_Free(pmPtr->screenPts);
        pmPtr->screenPts = nullptr;
    }
    pmPtr->numScreenPts = 0;
}

// Keeps three versions of the polygon: the unclipped closed points for hit tests, a clipped
// polygon for the fill, and separately clipped edges for the outline. Outlining the clipped
// polygon instead would also draw lines along the border of the plot area where it was cut.
void PolygonMapProc(Kez_Marker *markerPtr)
{
    auto *pmPtr = reinterpret_cast<Kez_PolygonMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    FreePolygonPoints(pmPtr);
    int n = markerPtr->numWorldPts;
    if (n < 3) {
        return;
    }
    // Room for the closing point that the clipping helpers add.
    auto *screenPts = static_cast<Kez_Point2d *>(
        Kez_AssertMalloc((size_t)(n + 1) * sizeof(Kez_Point2d)));
    for (int i = 0; i < n; i++) {
        screenPts[i] = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts + i,
                                          &markerPtr->axes);
        screenPts[i].x += markerPtr->xOffset;
        screenPts[i].y += markerPtr->yOffset;
    }
    // The repeated first point closes the polygon, so edge i simply runs from point i to point i +
    // 1, including the last edge back to the start.
    screenPts[n] = screenPts[0];
    pmPtr->screenPts = screenPts;
    pmPtr->numScreenPts = n + 1;
    // The marker counts as clipped until a part of the fill or the outline proves visible below. A
    // polygon with neither a fill nor an outline colour therefore stays clipped.
    markerPtr->clipped = 1;
    Kez_Region2d area;
    Kez_MarkerAxesArea(markerPtr, &area);
    if (pmPtr->fill.fgColor != nullptr) {
        auto *clipPts = static_cast<Kez_Point2d *>(
            Kez_AssertMalloc((size_t)(3 * n + 1) * sizeof(Kez_Point2d)));
        // Cutting a polygon by a rectangle can add points, so the buffer has room for 3n + 1: a
        // triangle gets 10 slots. Fewer than three points left means that no area is visible, and
        // the buffer is freed at once.
        int count = Kez_PolyRectClip(&area, screenPts, n, clipPts);
        if (count >= 3) {
            pmPtr->fillPts = clipPts;
            pmPtr->numFillPts = count;
            markerPtr->clipped = 0;
        } else {
            Kez_Free(clipPts);
        }
    }
    if (pmPtr->outline.fgColor != nullptr && pmPtr->lineWidth >= 1) {
        auto *segs = static_cast<Kez_Segment2d *>(
            Kez_AssertMalloc((size_t)n * sizeof(Kez_Segment2d)));
        int count = 0;
        for (int i = 0; i < n; i++) {
            // The clipping changes a and b in place, so copies protect the screen points, which
            // are still needed for the next edge and the hit tests.
            Kez_Point2d a = screenPts[i], b = screenPts[i + 1];
            if (Kez_LineRectClip(&area, &a, &b)) {
                segs[count].p = a;
                segs[count].q = b;
                count++;
            }
        }
        // The array is stored even when no edge is visible, so FreePolygonPoints can free it; the
        // count of 0 keeps it from being drawn.
        pmPtr->outlinePts = segs;
        pmPtr->numOutlinePts = count;
        if (count > 0) {
            markerPtr->clipped = 0;
        }
    }
}

void PolygonDrawProc(Kez_Marker *markerPtr, Drawable drawable)
{
    auto *pmPtr = reinterpret_cast<Kez_PolygonMarker *>(markerPtr);
    Display *display = GraphDisplay(markerPtr);
    // The fill goes first so that the outline lies on top of its edge.
    if (pmPtr->numFillPts > 0 && pmPtr->fill.fgColor != nullptr &&
        pmPtr->fillGC != nullptr) {
        FillPolygon(display, drawable, pmPtr->fillGC, pmPtr->fillPts,
                    pmPtr->numFillPts, Complex);
    }
    if (pmPtr->numOutlinePts > 0 && pmPtr->lineWidth > 0 &&
        pmPtr->outline.fgColor != nullptr && pmPtr->outlineGC != nullptr) {
        Kez_DrawSegments2d(display, drawable, pmPtr->outlineGC,
                           pmPtr->outlinePts, pmPtr->numOutlinePts);
    }
}

int PolygonPointProc(Kez_Marker *markerPtr, Kez_Point2d *samplePtr)
{
    auto *pmPtr = reinterpret_cast<Kez_PolygonMarker *>(markerPtr);
    if (markerPtr->numWorldPts < 3 || pmPtr->screenPts == nullptr) {
        return 0;
    }
    // The test uses the unclipped points, closing point included, so it follows the polygon's true
    // shape and not the edges added by clipping.
    return Kez_PointInPolygon(samplePtr, pmPtr->screenPts, pmPtr->numScreenPts);
}

int PolygonAreaProc(Kez_Marker *markerPtr, Kez_Region2d *regionPtr,
                    int enclosed)
{
    auto *pmPtr = reinterpret_cast<Kez_PolygonMarker *>(markerPtr);
    if (markerPtr->numWorldPts < 3 || pmPtr->screenPts == nullptr) {
        return 0;
    }
    // The closing point is dropped here: a triangle is stored as 4 points and passed as 3.
    return Kez_RegionInPolygon(regionPtr, pmPtr->screenPts,
                               pmPtr->numScreenPts - 1, enclosed);
}

// The fill of a shape whose path has just been made.
void PrintShapeFill(Kez_Ps ps, Display *display, const Kez_ColorPair &fill,
                    Pixmap stipple)
{
    // The background is filled first and the foreground goes over it, stippled if there is a
    // stipple. fill consumes the current path in PostScript, so gsave and grestore keep the path
    // for the second fill. The caller has to check that fgColor is set.
    if (fill.bgColor != nullptr) {
        Kez_Ps_XSetBackground(ps, fill.bgColor);
        Kez_Ps_Append(ps, "gsave fill grestore\n");
    }
    Kez_Ps_XSetForeground(ps, fill.fgColor);
    if (stipple != None) {
        Kez_Ps_XSetStipple(ps, display, stipple);
    } else {
        Kez_Ps_Append(ps, "fill\n");
    }
}

template <typename Shape>
void PrintShapeOutline(Kez_Ps ps, Shape *shapePtr, Kez_Segment2d *segments,
                       int numSegments)
{
    // The same conditions as on the screen: no outline for width 0 or without a colour. This
    // returns before DashesProc is defined, as no segment will be printed that could use it.
    if (shapePtr->lineWidth <= 0 || shapePtr->outline.fgColor == nullptr) {
        return;
    }
    Kez_Ps_XSetLineAttributes(ps, shapePtr->outline.fgColor,
                              shapePtr->lineWidth, shapePtr->dashes.values,
                              shapePtr->capStyle, shapePtr->joinStyle);
    // The outline's background colour fills the gaps between the dashes, matching the
    // LineDoubleDash style that LineGCValues chooses on the screen.
    PrintDashesProc(ps, shapePtr->outline.bgColor, shapePtr->dashes,
                    "/DashesProc {\ngsave\n    ", "stroke\n  grestore\n} def\n");
    Kez_Ps_DrawSegments2d(ps, numSegments, segments);
}

void PolygonPostscriptProc(Kez_Marker *markerPtr, Kez_Ps ps)
{
    auto *pmPtr = reinterpret_cast<Kez_PolygonMarker *>(markerPtr);
    if (pmPtr->fill.fgColor != nullptr && pmPtr->numFillPts > 0) {
        // The clipped polygon becomes the current path, which PrintShapeFill then fills.
        Kez_Ps_Polyline(ps, pmPtr->numFillPts, pmPtr->fillPts);
        PrintShapeFill(ps, GraphDisplay(markerPtr), pmPtr->fill, pmPtr->stipple);
    }
    PrintShapeOutline(ps, pmPtr, pmPtr->outlinePts, pmPtr->numOutlinePts);
}

void PolygonFreeProc(Kez_Marker *markerPtr)
{
    auto *pmPtr = reinterpret_cast<Kez_PolygonMarker *>(markerPtr);
    FreeShapeGCs(pmPtr);
    FreePolygonPoints(pmPtr);
}

void RectangleMapProc(Kez_Marker *markerPtr);
void RectangleDrawProc(Kez_Marker *markerPtr, Drawable drawable);

int RectangleConfigureProc(Kez_Marker *markerPtr)
{
    auto *rmPtr = reinterpret_cast<Kez_RectangleMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    // Drawing the old rectangle again erases it, so this comes before the new GCs and the new
    // mapping, as for polygons.
    if (rmPtr->xorState && WindowIsDrawable(graphPtr) &&
        rmPtr->outlineGC != nullptr) {
        RectangleDrawProc(markerPtr, Tk_WindowId(graphPtr->tkwin));
    }
    bool fillValues = MakeShapeGCs(rmPtr);
    // The mapping procedure does nothing without exactly two points, so the redraw in place is
    // allowed only when they are there.
    return FinishShapeConfigure(rmPtr, fillValues,
                                markerPtr->numWorldPts == 2, RectangleMapProc,
                                RectangleDrawProc);
}

void RectangleMapProc(Kez_Marker *markerPtr)
{
    auto *rmPtr = reinterpret_cast<Kez_RectangleMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    if (markerPtr->numWorldPts != 2) {
        return;
    }
    // The offsets do not move a rectangle.
    Kez_Point2d p = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts,
                                       &markerPtr->axes);
    Kez_Point2d q = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts + 1,
                                       &markerPtr->axes);
    // The two points may be any pair of opposite corners. Sorting them gives x1 <= x2 and y1 <=
    // y2, on which the hit tests and the fill size depend.
    rmPtr->x1 = std::min(p.x, q.x);
    rmPtr->x2 = std::max(p.x, q.x);
    rmPtr->y1 = std::min(p.y, q.y);
    rmPtr->y2 = std::max(p.y, q.y);
    markerPtr->clipped = 0;
    Kez_Region2d area;
    Kez_MarkerAxesArea(markerPtr, &area);
    rmPtr->numOutlineSegs = 0;
    if (rmPtr->outline.fgColor != nullptr && rmPtr->lineWidth > 0) {
        // The outline is built from the full rectangle before the fill code narrows x1 to y2. In
        // the other order a rectangle that is cut by the plot area would get lines along the
        // border of the area.
        Kez_Point2d corners[5] = {{rmPtr->x1, rmPtr->y1},
                                  {rmPtr->x1, rmPtr->y2},
                                  {rmPtr->x2, rmPtr->y2},
                                  {rmPtr->x2, rmPtr->y1},
                                  {rmPtr->x1, rmPtr->y1}};
        for (int i = 0; i < 4; i++) {
            Kez_Point2d a = corners[i], b = corners[i + 1];
            // A side that lies outside the area is left out, so between 0 and 4 segments are
            // stored. The draw and print procedures use that count.
            if (Kez_LineRectClip(&area, &a, &b)) {
                rmPtr->outlineSegs[rmPtr->numOutlineSegs].p = a;
                rmPtr->outlineSegs[rmPtr->numOutlineSegs].q = b;
                rmPtr->numOutlineSegs++;
            }
        }
    }
    if (rmPtr->fill.fgColor != nullptr) {
        // With a fill, the rectangle itself is cut to the area, so the hit tests see only the
        // visible part. A rectangle wholly outside turns inside out: x from 200 to 250 in an area
        // ending at 150 gives x1 200 and x2 150, a width of -50 that FillRectVisible rejects.
        rmPtr->x1 = std::max(rmPtr->x1, area.left);
        rmPtr->x2 = std::min(rmPtr->x2, area.right);
        rmPtr->y1 = std::max(rmPtr->y1, area.top);
        rmPtr->y2 = std::min(rmPtr->y2, area.bottom);
        rmPtr->fillRect[0] = rmPtr->x1;
        rmPtr->fillRect[1] = rmPtr->y1;
        rmPtr->fillRect[2] = rmPtr->x2;
        rmPtr->fillRect[3] = rmPtr->y2;
    }
}

// Converts the stored edges to an X rectangle and tells whether there is anything to fill. All
// four results are written even when it returns false. The colour test is part of this because
// fillRect is only renewed by a mapping with a fill colour.
bool FillRectVisible(Kez_RectangleMarker *rmPtr, int *xPtr, int *yPtr,
                     int *wPtr, int *hPtr)
{
    *xPtr = ToInt(rmPtr->fillRect[0]);
    *yPtr = ToInt(rmPtr->fillRect[1]);
    *wPtr = (int)(rmPtr->fillRect[2] - rmPtr->fillRect[0]);
    *hPtr = (int)(rmPtr->fillRect[3] - rmPtr->fillRect[1]);
    return rmPtr->fill.fgColor != nullptr && *wPtr > 0 && *hPtr > 0;
}

void RectangleDrawProc(Kez_Marker *markerPtr, Drawable drawable)
{
    auto *rmPtr = reinterpret_cast<Kez_RectangleMarker *>(markerPtr);
    Display *display = GraphDisplay(markerPtr);
    if (markerPtr->numWorldPts != 2) {
        return;
    }
    int x, y, w, h;
    // The visibility test also protects the casts below: a negative width turned into an unsigned
    // one would become a huge rectangle.
    if (FillRectVisible(rmPtr, &x, &y, &w, &h) && rmPtr->fillGC != nullptr) {
        XFillRectangle(display, drawable, rmPtr->fillGC, x, y, (unsigned)w,
                       (unsigned)h);
    }
    if (rmPtr->numOutlineSegs > 0 && rmPtr->lineWidth > 0 &&
        rmPtr->outline.fgColor != nullptr && rmPtr->outlineGC != nullptr) {
        Kez_DrawSegments2d(display, drawable, rmPtr->outlineGC,
                           rmPtr->outlineSegs, rmPtr->numOutlineSegs);
    }
}

int RectanglePointProc(Kez_Marker *markerPtr, Kez_Point2d *samplePtr)
{
    auto *rmPtr = reinterpret_cast<Kez_RectangleMarker *>(markerPtr);
    if (markerPtr->numWorldPts != 2) {
        return 0;
    }
    // Left and top edges belong to the rectangle and right and bottom ones don't, so two
    // rectangles that share an edge aren't both hit by a sample on it.
    return samplePtr->x >= rmPtr->x1 && samplePtr->x < rmPtr->x2 &&
           samplePtr->y >= rmPtr->y1 && samplePtr->y < rmPtr->y2;
}

int RectangleAreaProc(Kez_Marker *markerPtr, Kez_Region2d *regionPtr,
                      int enclosed)
{
    auto *rmPtr = reinterpret_cast<Kez_RectangleMarker *>(markerPtr);
    if (markerPtr->numWorldPts != 2) {
        return 0;
    }
    // When the rectangle has to be enclosed, it may touch the region's left and top edges but not
    // its right and bottom ones.
    if (enclosed) {
        return rmPtr->x1 >= regionPtr->left && rmPtr->x2 < regionPtr->right &&
               rmPtr->y1 >= regionPtr->top && rmPtr->y2 < regionPtr->bottom;
    }
    return !(rmPtr->x1 >= regionPtr->right || regionPtr->left > rmPtr->x2 ||
             rmPtr->y1 >= regionPtr->bottom || regionPtr->top > rmPtr->y2);
}

void RectanglePostscriptProc(Kez_Marker *markerPtr, Kez_Ps ps)
{
    auto *rmPtr = reinterpret_cast<Kez_RectangleMarker *>(markerPtr);
    if (markerPtr->numWorldPts != 2) {
        return;
    }
    int x, y, w, h;
    // The integer box is used only to decide whether to print. The path is made from the unrounded
    // edges, which a printer can show more finely than the screen.
    if (FillRectVisible(rmPtr, &x, &y, &w, &h)) {
        Kez_Ps_Rectangle2(ps, rmPtr->fillRect[0], rmPtr->fillRect[1],
                          rmPtr->fillRect[2], rmPtr->fillRect[3]);
        PrintShapeFill(ps, GraphDisplay(markerPtr), rmPtr->fill, rmPtr->stipple);
    }
    PrintShapeOutline(ps, rmPtr, rmPtr->outlineSegs, rmPtr->numOutlineSegs);
}

void RectangleFreeProc(Kez_Marker *markerPtr)
{
    // The outline segments are an array within the record, so unlike a polygon a rectangle has
    // only its GCs to free.
    FreeShapeGCs(reinterpret_cast<Kez_RectangleMarker *>(markerPtr));
}

// ---------------------------------------------------------------------------
// Text markers
// ---------------------------------------------------------------------------

Kez_ConfigSpec textConfigSpecs[] = {
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "center",
     offsetof(Kez_TextMarker, anchor), 0, nullptr},
    {KEZ_OPT_COLOR, "-background", "background", "MarkerBackground", nullptr,
     offsetof(Kez_TextMarker, fillColor), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    BINDTAGS_ROW("Text all"),
    COORDS_ROW,
    ELEMENT_ROW,
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fill", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10",
     offsetof(Kez_TextMarker, style.font), 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     offsetof(Kez_TextMarker, style.color), 0, nullptr},
    HIDE_ROW,
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "left",
     offsetof(Kez_TextMarker, style.justify), 0, nullptr},
    MAPX_ROW,
    MAPY_ROW,
    NAME_ROW,
    {KEZ_OPT_SYNONYM, "-outline", "foreground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_PAD, "-padx", "padX", "PadX", "4",
     offsetof(Kez_TextMarker, style.xPad), 0, nullptr},
    {KEZ_OPT_PAD, "-pady", "padY", "PadY", "4",
     offsetof(Kez_TextMarker, style.yPad), 0, nullptr},
    {KEZ_OPT_FLOAT, "-rotate", "rotate", "Rotate", "0.0",
     offsetof(Kez_TextMarker, style.angle), 0, nullptr},
    STATE_ROW,
    {KEZ_OPT_STRING, "-text", "text", "Text", nullptr,
     offsetof(Kez_TextMarker, string), KEZ_OPT_F_NULL_OK, nullptr},
    UNDER_ROW,
    XOFFSET_ROW,
    YOFFSET_ROW,
    END_ROW,
};

int TextConfigureProc(Kez_Marker *markerPtr)
{
    auto *tmPtr = reinterpret_cast<Kez_TextMarker *>(markerPtr);
    Tk_Window tkwin = GraphWindow(markerPtr);
    // The reduced angle is written back into the option's own field, so a script that sets -rotate
    // to -90 reads 270. Bitmap markers keep the requested angle in a separate field.
    tmPtr->style.angle = ReduceAngle(tmPtr->style.angle);
    // Without a fill colour the GC is null, and the draw and print procedures use this as the sign
    // that there is no background to paint.
    GC newGC = nullptr;
    if (tmPtr->fillColor != nullptr) {
        XGCValues gcValues;
        gcValues.foreground = tmPtr->fillColor->pixel;
        newGC = Tk_GetGC(tkwin, GCForeground, &gcValues);
    }
    ReplaceGC(GraphDisplay(markerPtr), &tmPtr->fillGC, newGC);
    if (tmPtr->style.font != nullptr) {
        Kez_Ts_ResetStyle(tkwin, &tmPtr->style);
    }
    Kez_MarkerChanged(markerPtr);
    return TCL_OK;
}

// Measures the text, finds the box of the rotated text and anchors that box at the marker's single
// coordinate. The outline is stored relative to the box's corner, and PlacedOutline adds the
// position when it is needed.
void TextMapProc(Kez_Marker *markerPtr)
{
    auto *tmPtr = reinterpret_cast<Kez_TextMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    // The size is cleared first, so a marker whose text was removed has an empty box and isn't hit
    // at its old size.
    tmPtr->width = tmPtr->height = 0;
    if (tmPtr->string == nullptr || tmPtr->style.font == nullptr) {
        return;
    }
    int w, h;
    Kez_Ts_GetExtents(&tmPtr->style, tmPtr->string, &w, &h);
    double rw, rh;
    Kez_Point2d corners[4];
    Kez_GetBoundingBox(w, h, tmPtr->style.angle, &rw, &rh, corners);
    tmPtr->width = (int)rw;
    tmPtr->height = (int)rh;
    // The corners come back around the centre, so half the size is added to count them from the
    // upper left corner. Text of 80 by 20 turned by 90 degrees needs a box of 20 by 80, and its
    // corners at 10 and 40 either side of the centre become 0 to 20 across and 0 to 80 down.
    int halfW = (int)(rw * 0.5), halfH = (int)(rh * 0.5);
    for (int i = 0; i < 4; i++) {
        tmPtr->outline[i].x = corners[i].x + halfW;
        tmPtr->outline[i].y = corners[i].y + halfH;
    }
    // The fifth point repeats the first. The point test uses the closed form, while filling and
    // the region test take only the four corners.
    tmPtr->outline[4] = tmPtr->outline[0];
    Kez_Point2d p = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts,
                                       &markerPtr->axes);
    Kez_Point2d corner =
        Kez_AnchorPoint(p.x, p.y, tmPtr->width, tmPtr->height, tmPtr->anchor);
    corner.x += markerPtr->xOffset;
    corner.y += markerPtr->yOffset;
    Kez_Region2d box = BoxAt(corner.x, corner.y, tmPtr->width, tmPtr->height);
    markerPtr->clipped = Kez_MarkerBoxesDontOverlap(graphPtr, &box);
    tmPtr->anchorPt = corner;
}

// The outline corners placed at the anchor point (N of them, closed when
// N is 5).
void PlacedOutline(Kez_TextMarker *tmPtr, Kez_Point2d *points, int n)
{
    // Relies on TextMapProc having set both the outline and the anchor point. The array must have
    // room for n points.
    for (int i = 0; i < n; i++) {
        points[i].x = tmPtr->outline[i].x + tmPtr->anchorPt.x;
        points[i].y = tmPtr->outline[i].y + tmPtr->anchorPt.y;
    }
}

void TextDrawProc(Kez_Marker *markerPtr, Drawable drawable)
{
    auto *tmPtr = reinterpret_cast<Kez_TextMarker *>(markerPtr);
    if (tmPtr->string == nullptr || tmPtr->style.font == nullptr) {
        return;
    }
    // The background is the rotated rectangle and not its bounding box, so the corners of the box
    // stay clear. It has to be drawn before the text, which would otherwise be covered.
    if (tmPtr->fillGC != nullptr) {
        Kez_Point2d points[4];
        PlacedOutline(tmPtr, points, 4);
        FillPolygon(GraphDisplay(markerPtr), drawable, tmPtr->fillGC, points,
                    4, Convex);
    }
    if (tmPtr->style.color != nullptr) {
        // The position passed is the upper left corner of the rotated box, because TextMapProc has
        // already applied the marker's anchor. The style's own anchor is set to the north-west in
        // Kez_NewMarkerRecord to match.
        Kez_Ts_DrawText(GraphWindow(markerPtr), drawable, tmPtr->string, -1,
                        &tmPtr->style, ToInt(tmPtr->anchorPt.x),
                        ToInt(tmPtr->anchorPt.y));
    }
}

int TextPointProc(Kez_Marker *markerPtr, Kez_Point2d *samplePtr)
{
    auto *tmPtr = reinterpret_cast<Kez_TextMarker *>(markerPtr);
    if (tmPtr->string == nullptr) {
        return 0;
    }
    // ReduceAngle turns full turns into exactly 0, so text rotated by 360 degrees takes this
    // simple path too.
    if (tmPtr->style.angle == 0.0f) {
        return PointInBox(tmPtr->anchorPt, tmPtr->width, tmPtr->height,
                          samplePtr);
    }
    Kez_Point2d points[5];
    PlacedOutline(tmPtr, points, 5);
    return Kez_PointInPolygon(samplePtr, points, 5);
}

int TextAreaProc(Kez_Marker *markerPtr, Kez_Region2d *regionPtr, int enclosed)
{
    auto *tmPtr = reinterpret_cast<Kez_TextMarker *>(markerPtr);
    if (markerPtr->numWorldPts < 1 || tmPtr->string == nullptr) {
        return 0;
    }
    if (tmPtr->style.angle == 0.0f) {
        return RegionInBox(tmPtr->anchorPt, tmPtr->width, tmPtr->height,
                           regionPtr, enclosed);
    }
    Kez_Point2d points[5];
    // Only the four corners are placed, since the region test takes the polygon without its
    // closing point.
    PlacedOutline(tmPtr, points, 4);
    return Kez_RegionInPolygon(regionPtr, points, 4, enclosed);
}

void TextPostscriptProc(Kez_Marker *markerPtr, Kez_Ps ps)
{
    auto *tmPtr = reinterpret_cast<Kez_TextMarker *>(markerPtr);
    if (tmPtr->string == nullptr || tmPtr->style.font == nullptr) {
        return;
    }
    // TextConfigureProc makes this GC only when there is a fill colour, so fillColor isn't null
    // here.
    if (tmPtr->fillGC != nullptr) {
        Kez_Point2d points[4];
        PlacedOutline(tmPtr, points, 4);
        Kez_Ps_XSetBackground(ps, tmPtr->fillColor);
        Kez_Ps_XFillPolygon(ps, 4, points);
    }
    Kez_Ps_DrawText(ps, tmPtr->string, &tmPtr->style, tmPtr->anchorPt.x,
                    tmPtr->anchorPt.y);
}

void TextFreeProc(Kez_Marker *markerPtr)
{
    auto *tmPtr = reinterpret_cast<Kez_TextMarker *>(markerPtr);
    Display *display = GraphDisplay(markerPtr);
    Kez_Ts_FreeStyle(display, &tmPtr->style);
    ReplaceGC(display, &tmPtr->fillGC, nullptr);
}

// ---------------------------------------------------------------------------
// Window markers
// ---------------------------------------------------------------------------

Kez_ConfigSpec windowConfigSpecs[] = {
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "center",
     offsetof(Kez_WindowMarker, anchor), 0, nullptr},
    BINDTAGS_ROW("Window all"),
    COORDS_ROW,
    ELEMENT_ROW,
    {KEZ_OPT_PIXELS_POS, "-height", "height", "Height", "0",
     offsetof(Kez_WindowMarker, reqHeight), NO_DEFAULT, nullptr},
    HIDE_ROW,
    MAPX_ROW,
    MAPY_ROW,
    NAME_ROW,
    STATE_ROW,
    UNDER_ROW,
    {KEZ_OPT_PIXELS_POS, "-width", "width", "Width", "0",
     offsetof(Kez_WindowMarker, reqWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_STRING, "-window", "window", "Window", nullptr,
     offsetof(Kez_WindowMarker, childName), KEZ_OPT_F_NULL_OK, nullptr},
    XOFFSET_ROW,
    YOFFSET_ROW,
    END_ROW,
};

void ChildEventProc(ClientData clientData, XEvent *eventPtr);
void ChildGeometryProc(ClientData clientData, Tk_Window tkwin);
void ChildCustodyProc(ClientData clientData, Tk_Window tkwin);

// Tk uses this record in two ways: it calls the first procedure when a managed child asks for
// another size, and the second when a different manager takes the child. The record's address
// tells Tk who manages a window, so all window markers share it and differ only in their client
// data.
Tk_GeomMgr winMarkerMgrInfo = {
    "graph",
    ChildGeometryProc,
    ChildCustodyProc,
};

// Lets go of the child window: no more events and no more management.
void ReleaseChild(Kez_WindowMarker *wmPtr)
{
    Tk_Window child = wmPtr->child;
    if (child == nullptr) {
        return;
    }
    // The field is cleared before Tk is called, so a callback that looks at the marker finds no
    // child. Callers that still want to unmap or destroy the window must take their own copy of it
    // first.
    wmPtr->child = nullptr;
    Tk_DeleteEventHandler(child, StructureNotifyMask, ChildEventProc, wmPtr);
    // Passing a null manager ends the management without calling ChildCustodyProc, which would
    // destroy the marker.
    Tk_ManageGeometry(child, nullptr, nullptr);
}

void ChildEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *wmPtr = static_cast<Kez_WindowMarker *>(clientData);
    // The child was destroyed from outside. Tk drops the handlers and the management of a
    // destroyed window itself, so only the record has to forget it. Other structure events, such
    // as moves made by WindowDrawProc, need no action.
    if (eventPtr->type == DestroyNotify) {
        // The name goes too: configuring the marker would look it up.
        wmPtr->child = nullptr;
        if (wmPtr->childName != nullptr) {
            Kez_Free((void *)wmPtr->childName);
            wmPtr->childName = nullptr;
        }
    }
}

void ChildGeometryProc(ClientData clientData, Tk_Window tkwin)
{
    auto *wmPtr = static_cast<Kez_WindowMarker *>(clientData);
    // A requested size of 0 means that the child's own wish counts. If a size was set with -width
    // or -height, the child's request in that direction is ignored.
    if (wmPtr->reqWidth == 0) {
        wmPtr->width = Tk_ReqWidth(tkwin);
    }
    if (wmPtr->reqHeight == 0) {
        wmPtr->height = Tk_ReqHeight(tkwin);
    }
    Kez_MarkerChanged(&wmPtr->base);
}

// Another geometry manager takes the window: the marker goes, and leaves
// the window to its new manager.
void ChildCustodyProc(ClientData clientData, Tk_Window)
{
    auto *wmPtr = static_cast<Kez_WindowMarker *>(clientData);
    // The graph is remembered now because the marker may be gone by the time the redraw is asked
    // for.
    Kez_Graph *graphPtr = wmPtr->base.obj.graphPtr;
    Tk_Window child = wmPtr->child;
    // Clearing the child first keeps WindowFreeProc from destroying a window that now belongs to
    // another manager. The event handler goes as well, since its client data is the marker that is
    // about to be destroyed.
    wmPtr->child = nullptr;
    if (child != nullptr) {
        Tk_DeleteEventHandler(child, StructureNotifyMask, ChildEventProc,
                              wmPtr);
    }
    // A marker already being destroyed must not be destroyed a second time.
    if (!wmPtr->base.obj.deleted) {
        Kez_DestroyMarker(&wmPtr->base);
    }
    Kez_EventuallyRedrawGraph(graphPtr);
}

// Looks up the child by name, takes over its geometry and lets go of the one held before. Both
// checks on the name come before any change, so after an error the marker still has its old child
// window.
int WindowConfigureProc(Kez_Marker *markerPtr)
{
    auto *wmPtr = reinterpret_cast<Kez_WindowMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    Tcl_Interp *interp = graphPtr->interp;
    // With -window empty the child is released and unmapped but not destroyed, so the script can
    // use it elsewhere. The copy is needed because ReleaseChild clears the field.
    if (wmPtr->childName == nullptr) {
        if (wmPtr->child != nullptr) {
            Tk_Window child = wmPtr->child;
            ReleaseChild(wmPtr);
            Tk_UnmapWindow(child);
        }
        Kez_MarkerChanged(markerPtr);
        return TCL_OK;
    }
    Tk_Window tkwin = Tk_NameToWindow(interp, wmPtr->childName, graphPtr->tkwin);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The child is placed with coordinates relative to its parent, and these are graph coordinates
    // only when the graph is that parent.
    if (Tk_Parent(tkwin) != graphPtr->tkwin) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "\"%s\" is not a child of \"%s\"", wmPtr->childName,
            Tk_PathName(graphPtr->tkwin)));
        return TCL_ERROR;
    }
    // When the same window is named again, nothing is done to it, so a second event handler isn't
    // added and the window doesn't flicker.
    if (tkwin != wmPtr->child) {
        if (wmPtr->child != nullptr) {
            Tk_Window old = wmPtr->child;
            ReleaseChild(wmPtr);
            Tk_UnmapWindow(old);
        }
        Tk_CreateEventHandler(tkwin, StructureNotifyMask, ChildEventProc, wmPtr);
        // Taking the window from another window marker destroys that one.
        Tk_ManageGeometry(tkwin, &winMarkerMgrInfo, wmPtr);
        wmPtr->child = tkwin;
    }
    Kez_MarkerChanged(markerPtr);
    return TCL_OK;
}

// Works out the child's size and place but doesn't touch the window itself; WindowDrawProc moves
// it. An explicit size wins over the one the child asks for.
void WindowMapProc(Kez_Marker *markerPtr)
{
    auto *wmPtr = reinterpret_cast<Kez_WindowMarker *>(markerPtr);
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    if (wmPtr->child == nullptr) {
        return;
    }
    Kez_Point2d p = Kez_MarkerMapPoint(graphPtr, markerPtr->worldPts,
                                       &markerPtr->axes);
    wmPtr->width = (wmPtr->reqWidth > 0) ? wmPtr->reqWidth
                                         : Tk_ReqWidth(wmPtr->child);
    wmPtr->height = (wmPtr->reqHeight > 0) ? wmPtr->reqHeight
                                           : Tk_ReqHeight(wmPtr->child);
    // X sizes are 16-bit: a child asking for more is given the most.
    wmPtr->width = std::clamp(wmPtr->width, 1, 32767);
    wmPtr->height = std::clamp(wmPtr->height, 1, 32767);
    Kez_Point2d corner = Kez_AnchorPoint(p.x, p.y, wmPtr->width, wmPtr->height,
                                         wmPtr->anchor);
    corner.x += markerPtr->xOffset;
    corner.y += markerPtr->yOffset;
    wmPtr->anchorPt = corner;
    Kez_Region2d box = BoxAt(corner.x, corner.y, wmPtr->width, wmPtr->height);
    markerPtr->clipped = Kez_MarkerBoxesDontOverlap(graphPtr, &box);
}

// The child is a real window on top of the graph, so the drawable isn't used and drawing means
// putting the window in its place and showing it.
void WindowDrawProc(Kez_Marker *markerPtr, Drawable)
{
    auto *wmPtr = reinterpret_cast<Kez_WindowMarker *>(markerPtr);
    Tk_Window child = wmPtr->child;
    if (child == nullptr) {
        return;
    }
    int x = ToInt(wmPtr->anchorPt.x), y = ToInt(wmPtr->anchorPt.y);
    // The window is only moved when something has changed, because each move or resize makes the
    // server send events and may make the child redraw itself.
    if (Tk_Width(child) != wmPtr->width || Tk_Height(child) != wmPtr->height ||
        Tk_X(child) != x || Tk_Y(child) != y) {
        Tk_MoveResizeWindow(child, x, y, wmPtr->width, wmPtr->height);
    }
    if (!Tk_IsMapped(child)) {
        Tk_MapWindow(child);
    }
}

int WindowPointProc(Kez_Marker *markerPtr, Kez_Point2d *samplePtr)
{
    auto *wmPtr = reinterpret_cast<Kez_WindowMarker *>(markerPtr);
    if (wmPtr->child == nullptr) {
        return 0;
    }
    return PointInBox(wmPtr->anchorPt, wmPtr->width, wmPtr->height, samplePtr);
}

int WindowAreaProc(Kez_Marker *markerPtr, Kez_Region2d *regionPtr,
                   int enclosed)
{
    auto *wmPtr = reinterpret_cast<Kez_WindowMarker *>(markerPtr);
    if (markerPtr->numWorldPts < 1 || wmPtr->child == nullptr) {
        return 0;
    }
    return RegionInBox(wmPtr->anchorPt, wmPtr->width, wmPtr->height,
                       regionPtr, enclosed);
}

void WindowPostscriptProc(Kez_Marker *markerPtr, Kez_Ps ps)
{
    auto *wmPtr = reinterpret_cast<Kez_WindowMarker *>(markerPtr);
    // An unmapped child shows nothing on the screen, so there is nothing to print for it either.
    if (wmPtr->child != nullptr && Tk_IsMapped(wmPtr->child)) {
        Kez_Ps_XDrawWindow(ps, wmPtr->child, wmPtr->anchorPt.x, wmPtr->anchorPt.y);
    }
}

// The marker's window goes with it.
void WindowFreeProc(Kez_Marker *markerPtr)
{
    auto *wmPtr = reinterpret_cast<Kez_WindowMarker *>(markerPtr);
    Tk_Window child = wmPtr->child;
    if (child == nullptr) {
        return;
    }
    // The release comes before the destruction: otherwise the DestroyNotify would call
    // ChildEventProc with this marker while it is being freed. If the child was lost or taken over
    // earlier, the field is already null and no window is destroyed.
    ReleaseChild(wmPtr);
    Tk_DestroyWindow(child);
}

} // namespace

// Frees either colour if it is there and clears both, so a pair can be freed twice and a partly
// filled one is fine. ObjToColorPairProc uses it for both the old pair in the record and a new one
// that failed halfway.
extern "C" void Kez_FreeColorPair(Kez_ColorPair *pairPtr)
{
    if (pairPtr->fgColor != nullptr) {
        Tk_FreeColor(pairPtr->fgColor);
    }
    if (pairPtr->bgColor != nullptr) {
        Tk_FreeColor(pairPtr->bgColor);
    }
    pairPtr->fgColor = pairPtr->bgColor = nullptr;
}

// The entries are positional: options, configure, draw, free, map, point, area and PostScript.
// Several of the procedures have the same signature, so swapping two, such as free and map, would
// compile and go wrong only when run.
Kez_MarkerClass bitmapMarkerClass = {
    bitmapConfigSpecs,     BitmapConfigureProc, BitmapDrawProc,
    BitmapFreeProc,        BitmapMapProc,       BitmapPointProc,
    BitmapAreaProc,        BitmapPostscriptProc,
};
Kez_MarkerClass imageMarkerClass = {
    imageConfigSpecs, ImageConfigureProc, ImageDrawProc,      ImageFreeProc,
    ImageMapProc,     ImagePointProc,     ImageAreaProc,      ImagePostscriptProc,
};
Kez_MarkerClass lineMarkerClass = {
    lineConfigSpecs, LineConfigureProc, LineDrawProc,      LineFreeProc,
    LineMapProc,     LinePointProc,     LineAreaProc,      LinePostscriptProc,
};
Kez_MarkerClass polygonMarkerClass = {
    polygonConfigSpecs, PolygonConfigureProc, PolygonDrawProc,
    PolygonFreeProc,    PolygonMapProc,       PolygonPointProc,
    PolygonAreaProc,    PolygonPostscriptProc,
};
Kez_MarkerClass rectangleMarkerClass = {
    rectangleConfigSpecs, RectangleConfigureProc, RectangleDrawProc,
    RectangleFreeProc,    RectangleMapProc,       RectanglePointProc,
    RectangleAreaProc,    RectanglePostscriptProc,
};
Kez_MarkerClass textMarkerClass = {
    textConfigSpecs, TextConfigureProc, TextDrawProc,      TextFreeProc,
    TextMapProc,     TextPointProc,     TextAreaProc,      TextPostscriptProc,
};
Kez_MarkerClass windowMarkerClass = {
    windowConfigSpecs, WindowConfigureProc, WindowDrawProc,
    WindowFreeProc,    WindowMapProc,       WindowPointProc,
    WindowAreaProc,    WindowPostscriptProc,
};

namespace {

// A zeroed record of kind RECORD with its class table.
template <typename Record>
Record *NewRecord(Kez_MarkerClass *classPtr)
{
    // The zeroes matter: null GCs and pointers and counts of 0 are what the configure, map and
    // free procedures take to mean nothing made yet. A record that wasn't zeroed would have them
    // free stray pointers.
    auto *recPtr = static_cast<Record *>(Kez_AssertCalloc(1, sizeof(Record)));
    recPtr->base.classPtr = classPtr;
    return recPtr;
}

// Lines and shapes start with butt caps and mitred joins.
template <typename Record>
Kez_Marker *NewStrokedRecord(Kez_MarkerClass *classPtr)
{
    Record *recPtr = NewRecord<Record>(classPtr);
    // X numbers its cap styles so that zero is CapNotLast and not CapButt, so a zeroed record
    // would start with the wrong one. The shape tables mark -cap and -join with NO_DEFAULT, which
    // makes these values the starting ones there.
    recPtr->capStyle = CapButt;
    recPtr->joinStyle = JoinMiter;
    return &recPtr->base;
}

} // namespace

/*
 * A zeroed record of the kind with its class table and the kind's
 * initial values; NULL for an id that is no marker kind.
 */
extern "C" Kez_Marker *Kez_NewMarkerRecord(int classId)
{
    // Each kind gets a record of its own size, but the caller sees only the common part. The
    // procedures in the class table cast it back to the full type, so record type and table must
    // be paired correctly in each case.
    switch (classId) {
    case KEZ_CID_MARKER_BITMAP:
        return &NewRecord<Kez_BitmapMarker>(&bitmapMarkerClass)->base;
    case KEZ_CID_MARKER_IMAGE:
        return &NewRecord<Kez_ImageMarker>(&imageMarkerClass)->base;
    case KEZ_CID_MARKER_LINE:
        return NewStrokedRecord<Kez_LineMarker>(&lineMarkerClass);
    case KEZ_CID_MARKER_POLYGON:
        return NewStrokedRecord<Kez_PolygonMarker>(&polygonMarkerClass);
    case KEZ_CID_MARKER_RECTANGLE:
        return NewStrokedRecord<Kez_RectangleMarker>(&rectangleMarkerClass);
    case KEZ_CID_MARKER_TEXT: {
        auto *tmPtr = NewRecord<Kez_TextMarker>(&textMarkerClass);
        // TextMapProc applies the marker's -anchor itself and hands on an upper left corner. A
        // different anchor here would shift the text a second time.
        tmPtr->style.anchor = TK_ANCHOR_NW;
        tmPtr->style.justify = TK_JUSTIFY_LEFT;
        // Tk counts characters from 0, so -1 stands for no underlined character; the zero from
        // NewRecord would underline the first one.
        tmPtr->style.underline = -1;
        tmPtr->style.maxLength = 0;
        // The padding matches the defaults of the -padx and -pady rows, so the two places should
        // be changed together.
        tmPtr->style.xPad.side1 = tmPtr->style.xPad.side2 = 4;
        tmPtr->style.yPad.side1 = tmPtr->style.yPad.side2 = 4;
        return &tmPtr->base;
    }
    case KEZ_CID_MARKER_WINDOW:
        return &NewRecord<Kez_WindowMarker>(&windowMarkerClass)->base;
    default:
        return nullptr;
    }
}
