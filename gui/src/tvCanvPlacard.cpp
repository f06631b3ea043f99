// tvCanvPlacard.cpp --
//
// The canvas item "placard": a one-line label of a text between optional
// left and right images, with padding, an optional 3-D background and
// outline.  Given a fixed or a maximum width, a text that does not fit is
// cut at a character boundary and followed by an ellipsis of three dots.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <tk.h>
#include "tkInt.h"
#include "tkCanvas.h"

#include "tvGui.h"

namespace {

// Three dots, 9 x 1 pixels: bits 1, 4 and 7.
const unsigned char ellipsis_bits[] = {0x92, 0x00};
// Used three times: as the bitmap's width, as the room kept free when a text is cut, and as the
// width of the filled strip. It must agree with the bits above.
constexpr int ellipsisWidth = 9;
constexpr int ellipsisHeight = 1;

// One placard on a canvas. Tk_ConfigureWidget writes the option fields through their offsets,
// ConfigurePlacard derives the counts, images and GCs from them, and ComputePlacardBbox derives
// the layout and the box. An option changed without going through ConfigurePlacard leaves the
// derived fields stale.
struct PlacardItem {
    // Must stay the first member: the canvas sees the item as a Tk_Item, and each callback casts
    // that pointer back to PlacardItem.
    Tk_Item header;
    Tcl_Interp *interp;
    Tk_Window tkwin;
    Tk_Canvas canvas;
    // None when the bitmap could not be had; a cut text is then drawn without dots.
    Pixmap dots;
    // The anchor point in canvas coordinates, kept as doubles. The integer box in the header is
    // recomputed from it.
    double x, y;

    char *text;
    Tk_Anchor anchor;
    XColor *textColor;
    XColor *lineColor;
    Tk_3DBorder bgBorder;
    Tk_Font tkfont;
    // Zero or less means unset, for this field and for maxWidth; with both unset the box takes its
    // natural width.
    int width;
    int maxWidth;
    int borderWidth;
    int relief;
    int padding;
    char *imageLeftString;
    char *imageRightString;

    // Characters and bytes differ for UTF-8: one two-byte character counts 1 here and 2 in
    // textNumBytes.
    int textNumChars;
    int textNumBytes;
    // Characters that are in textLayout. Fewer than textNumChars means that the text was cut, and
    // this is the test for drawing the dots.
    int textDrawChars;
    int textWidth;
    // Owned by the item. ComputePlacardBbox frees and rebuilds it, so no pointer to it may be kept
    // across that call.
    Tk_TextLayout textLayout;

    // An image instance owned by the item, with the item as client data of its change callback. It
    // must be freed before the item's memory goes.
    Tk_Image imageLeft;
    int imageLeftW, imageLeftH;
    Tk_Image imageRight;
    int imageRightW, imageRightH;

    int leftEdge, rightEdge;
    // Null without a text colour, and DisplayCanvPlacard then returns at once. GCs from Tk_GetGC
    // are shared, so any change made while drawing has to be undone.
    GC gcText;
    GC gcLineRect;
};

// Filled in by the initialisation: through the stubs, Tk's procedures are
// known only once the stub table is bound.
Tk_CustomOption tagsOption = {nullptr, nullptr, nullptr};

// Tk_ConfigSpec holds int offsets, while offsetof yields a size_t, hence the cast.
#define PL_OFF(field) static_cast<int>(offsetof(PlacardItem, field))

// The TK_CONFIG_NULL_OK entries accept an empty string and store a null pointer, which is how a
// colour, background or image is switched off. Code that reads those fields therefore has to check
// for null.
Tk_ConfigSpec configSpecs[] = {
    {TK_CONFIG_ANCHOR, "-anchor", nullptr, nullptr, "center", PL_OFF(anchor),
     TK_CONFIG_DONT_SET_DEFAULT, nullptr},
    {TK_CONFIG_BORDER, "-background", nullptr, nullptr, "", PL_OFF(bgBorder),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_PIXELS, "-borderwidth", nullptr, nullptr, "0", PL_OFF(borderWidth), 0, nullptr},
    {TK_CONFIG_FONT, "-font", nullptr, nullptr, "helvetica -12", PL_OFF(tkfont), 0, nullptr},
    {TK_CONFIG_COLOR, "-foreground", nullptr, nullptr, "black", PL_OFF(textColor),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_STRING, "-imageleft", nullptr, nullptr, nullptr, PL_OFF(imageLeftString),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_STRING, "-imageright", nullptr, nullptr, nullptr, PL_OFF(imageRightString),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_PIXELS, "-maxwidth", nullptr, nullptr, "0", PL_OFF(maxWidth), 0, nullptr},
    {TK_CONFIG_COLOR, "-outline", nullptr, nullptr, "", PL_OFF(lineColor), TK_CONFIG_NULL_OK,
     nullptr},
    {TK_CONFIG_PIXELS, "-padding", nullptr, nullptr, "4", PL_OFF(padding), 0, nullptr},
    {TK_CONFIG_RELIEF, "-relief", nullptr, nullptr, "flat", PL_OFF(relief), 0, nullptr},
    {TK_CONFIG_CUSTOM, "-tags", nullptr, nullptr, nullptr, 0, TK_CONFIG_NULL_OK, &tagsOption},
    {TK_CONFIG_STRING, "-text", nullptr, nullptr, "", PL_OFF(text), 0, nullptr},
    {TK_CONFIG_PIXELS, "-width", nullptr, nullptr, "0", PL_OFF(width), 0, nullptr},
    {TK_CONFIG_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

int CreatePlacard(Tcl_Interp *, Tk_Canvas, Tk_Item *, int, Tcl_Obj *const[]);
int ConfigurePlacard(Tcl_Interp *, Tk_Canvas, Tk_Item *, int, Tcl_Obj *const[], int);
int PlacardCoords(Tcl_Interp *, Tk_Canvas, Tk_Item *, int, Tcl_Obj *const[]);
void DeletePlacard(Tk_Canvas, Tk_Item *, Display *);
void DisplayCanvPlacard(Tk_Canvas, Tk_Item *, Display *, Drawable, int, int, int, int);
double PlacardToPoint(Tk_Canvas, Tk_Item *, double *);
int PlacardToArea(Tk_Canvas, Tk_Item *, double *);
int PlacardToPostscript(Tcl_Interp *, Tk_Canvas, Tk_Item *, int);
void ScalePlacard(Tk_Canvas, Tk_Item *, double, double, double, double);
void TranslatePlacard(Tk_Canvas, Tk_Item *, double, double);

// The entries are positional. TK_CONFIG_OBJS makes the canvas pass arguments as Tcl_Obj pointers,
// which the create, configure and coords procedures expect. The null entries leave out the index,
// cursor, selection and editing operations.
Tk_ItemType tvPlacardType = {
    "placard",
    sizeof(PlacardItem),
    CreatePlacard,
    configSpecs,
    ConfigurePlacard,
    PlacardCoords,
    DeletePlacard,
    DisplayCanvPlacard,
    TK_CONFIG_OBJS,
    PlacardToPoint,
    PlacardToArea,
    PlacardToPostscript,
    ScalePlacard,
    TranslatePlacard,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
};

// Rebuilds the layout, cuts the text if a width limit asks for it, and places the box around the
// anchor point. It has to run after any change to the options, image sizes, text counts or
// coordinates, since drawing, hit tests and Postscript output read only its stored results.
void ComputePlacardBbox(PlacardItem *item)
{
    const char *text = item->text != nullptr ? item->text : "";
    if (item->textLayout != nullptr) {
        Tk_FreeTextLayout(item->textLayout);
        item->textLayout = nullptr;
    }
    int tw = 0, th = 0;
    // The first layout takes the full text with no wrap length, to learn its natural size; it is
    // replaced below if the text has to be cut.
    item->textLayout =
        Tk_ComputeTextLayout(item->tkfont, text, -1, 0, TK_JUSTIFY_LEFT, 0, &tw, &th);
    item->textWidth = tw;
    item->textDrawChars = item->textNumChars;

    int pad = item->padding, bw = item->borderWidth;
    long w = 0, h = 0;
    // Without a text colour the text and its padding add nothing, so only images and border give
    // the box a size.
    if (item->textColor != nullptr) {
        w = item->textWidth + 2L * pad;
        h = th + 2L * pad;
    }
    // The extra padding separates image and text, so it is left out for an empty text. A text of
    // 50 with padding 4 gives 58, and a left image of 16 makes it 58 + 16 + 4 = 78.
    if (item->imageLeft != nullptr) {
        w += item->imageLeftW + (item->textWidth > 0 ? pad : 0);
        // The image height competes with the text height including its padding; the image itself
        // gets no vertical padding.
        h = std::max(h, static_cast<long>(item->imageLeftH));
    }
    if (item->imageRight != nullptr) {
        w += item->imageRightW + (item->textWidth > 0 ? pad : 0);
        h = std::max(h, static_cast<long>(item->imageRightH));
    }
    if (bw > 0) {
        w += 2L * bw;
        h += 2L * bw;
    }
    // With both options set the smaller one limits the text: width 80 and maximum 120 give 80.
    // Zero means no limit.
    long limit = 0;
    if (item->maxWidth > 0) {
        limit = (item->width > 0 && item->width < item->maxWidth) ? item->width : item->maxWidth;
    } else if (item->width > 0) {
        limit = item->width;
    }
    if (limit > 0 && w > limit) {
        // What remains for the text after both paddings, both borders, the dots and the images
        // with their gaps. Limit 100, padding 4, border 1 and a left image of 16 leave 100 - 8 - 2
        // - 9 - 20 = 61 pixels.
        long room = limit - 2L * pad - 2L * bw - ellipsisWidth;
        if (item->imageLeft != nullptr) {
            room -= item->imageLeftW + pad;
        }
        if (item->imageRight != nullptr) {
            room -= item->imageRightW + pad;
        }
        // A negative length would mean "unlimited" to Tk_MeasureChars and bring the whole text
        // back, so a limit too small for any text is held at zero.
        room = std::max(room, 0L);
        // With no flags set, measuring stops before the first character that does not fit. The
        // result is a byte count, but the layout wants characters, hence the conversion that
        // follows.
        int length = Tk_MeasureChars(item->tkfont, text, item->textNumBytes,
                                     static_cast<int>(std::min(room, static_cast<long>(INT_MAX))),
                                     0, &tw);
        item->textDrawChars = Tcl_NumUtfChars(text, length);
        item->textWidth = tw;
        Tk_FreeTextLayout(item->textLayout);
        item->textLayout = Tk_ComputeTextLayout(item->tkfont, text, item->textDrawChars, 0,
                                                TK_JUSTIFY_LEFT, 0, &tw, &th);
        w = limit;
    }
    if (limit > 0 && item->width > 0) {
        w = item->width;
    }
    // Sizes and coordinates are each held to 1000000000, so an edge is at most 2000000000 away
    // from zero, which still fits a 32-bit int.
    w = std::min(w, 1000000000L);
    h = std::min(h, 1000000000L);
    // Far coordinates are held where the box arithmetic cannot overflow.
    auto truncate = [](double v) {
        // The comparisons are negated so that a NaN, which fails every comparison, also lands here
        // and becomes 0 instead of reaching the undefined cast to int.
        if (!(v > -1e9) || !(v < 1e9)) {
            return v >= 1e9 ? 1000000000 : v <= -1e9 ? -1000000000 : 0;
        }
        return static_cast<int>(v);
    };
    // The added half rounds a positive coordinate to the nearest pixel: 10.6 becomes 11.
    int left = truncate(item->x + 0.5);
    int top = truncate(item->y + 0.5);
    int W = static_cast<int>(w), H = static_cast<int>(h);
    // North anchors keep the point as the top edge. A centred box 21 high at y 100 runs from 100 -
    // 10 = 90 to 111.
    switch (item->anchor) {
    case TK_ANCHOR_W: case TK_ANCHOR_CENTER: case TK_ANCHOR_E:
        top -= H / 2;
        break;
    case TK_ANCHOR_SW: case TK_ANCHOR_S: case TK_ANCHOR_SE:
        top -= H;
        break;
    default:
        break;
    }
    // The same for the horizontal side: west anchors keep the point as the left edge.
    switch (item->anchor) {
    case TK_ANCHOR_N: case TK_ANCHOR_CENTER: case TK_ANCHOR_S:
        left -= W / 2;
        break;
    case TK_ANCHOR_NE: case TK_ANCHOR_E: case TK_ANCHOR_SE:
        left -= W;
        break;
    default:
        break;
    }
    item->leftEdge = left;
    item->rightEdge = left + W;
    // The right and bottom edges lie one past the last pixel; PlacardToPoint counts on this when
    // it adds 1 beyond them.
    item->header.x1 = left;
    item->header.y1 = top;
    item->header.x2 = left + W;
    item->header.y2 = top + H;
}

// Called by Tk when the left image changes. The box depends on the image's size, so the new size
// is stored first and the box computed from it.
void ImageLeftChangedProc(ClientData clientData, int, int, int, int, int imgWidth,
                          int imgHeight)
{
    auto *item = static_cast<PlacardItem *>(clientData);
    item->imageLeftW = imgWidth;
    item->imageLeftH = imgHeight;
    ComputePlacardBbox(item);
}

void ImageRightChangedProc(ClientData clientData, int, int, int, int, int imgWidth,
                           int imgHeight)
{
    auto *item = static_cast<PlacardItem *>(clientData);
    item->imageRightW = imgWidth;
    item->imageRightH = imgHeight;
    ComputePlacardBbox(item);
}

// Gets an instance of the named image that reports changes to proc with the item as client data. A
// null or empty name is not an error: it yields TCL_OK and a null image. The caller owns the
// result and must free it.
int GetImage(Tcl_Interp *interp, PlacardItem *item, const char *name, Tk_ImageChangedProc *proc,
             Tk_Image *imagePtr)
{
    *imagePtr = nullptr;
    if (name == nullptr || name[0] == '\0') {
        return TCL_OK;
    }
    *imagePtr = Tk_GetImage(interp, item->tkwin, name, proc, item);
    return *imagePtr != nullptr ? TCL_OK : TCL_ERROR;
}

// Applies the options, then renews everything derived from them: GCs, images, text counts and,
// last, the layout and box. CreatePlacard uses it as well, so the derived fields may still be null
// on entry.
int ConfigurePlacard(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr, int objc,
                     Tcl_Obj *const objv[], int flags)
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    Tk_Window tkwin = Tk_CanvasTkwin(canvas);
    // With TK_CONFIG_OBJS Tk reads the argument array as Tcl_Obj pointers although the parameter
    // is declared as strings, hence the chain of casts.
    if (Tk_ConfigureWidget(interp, tkwin, configSpecs, objc,
                           static_cast<const char **>(static_cast<void *>(const_cast<Tcl_Obj **>(objv))),
                           reinterpret_cast<char *>(item), flags | TK_CONFIG_OBJS) != TCL_OK) {
        return TCL_ERROR;
    }
    Display *display = Tk_Display(tkwin);
    GC gc = nullptr;
    if (item->textColor != nullptr && item->tkfont != nullptr) {
        XGCValues v;
        v.foreground = item->textColor->pixel;
        v.font = Tk_FontId(item->tkfont);
        gc = Tk_GetGC(tkwin, GCForeground | GCFont, &v);
    }
    // The old GC is released only after the new one is held. If both have the same values Tk
    // returns the same shared GC, which thus never drops to zero users in between.
    if (item->gcText != nullptr) {
        Tk_FreeGC(display, item->gcText);
    }
    item->gcText = gc;
    gc = nullptr;
    if (item->lineColor != nullptr) {
        XGCValues v;
        v.foreground = item->lineColor->pixel;
        v.line_width = 1;
        gc = Tk_GetGC(tkwin, GCForeground | GCLineWidth, &v);
    }
    if (item->gcLineRect != nullptr) {
        Tk_FreeGC(display, item->gcLineRect);
    }
    item->gcLineRect = gc;

    Tk_Image left, right;
    // Both new images are fetched before the old ones are freed, so an unknown name leaves the
    // item with the images it had.
    if (GetImage(interp, item, item->imageLeftString, ImageLeftChangedProc, &left) != TCL_OK) {
        return TCL_ERROR;
    }
    if (GetImage(interp, item, item->imageRightString, ImageRightChangedProc, &right) != TCL_OK) {
        // The new left image does not belong to the item yet, so it has to be released here or it
        // would leak.
        if (left != nullptr) {
            Tk_FreeImage(left);
        }
        return TCL_ERROR;
    }
    if (item->imageLeft != nullptr) {
        Tk_FreeImage(item->imageLeft);
    }
    if (item->imageRight != nullptr) {
        Tk_FreeImage(item->imageRight);
    }
    item->imageLeft = left;
    item->imageRight = right;
    // Cleared first so that an image that was taken away leaves no old size behind.
    item->imageLeftW = item->imageLeftH = item->imageRightW = item->imageRightH = 0;
    if (left != nullptr) {
        Tk_SizeOfImage(left, &item->imageLeftW, &item->imageLeftH);
    }
    if (right != nullptr) {
        Tk_SizeOfImage(right, &item->imageRightW, &item->imageRightH);
    }
    const char *text = item->text != nullptr ? item->text : "";
    // The counts must be current before the box is computed: the byte count bounds the measuring,
    // and the character count tells whether the text was cut.
    item->textNumBytes = static_cast<int>(strlen(text));
    item->textNumChars = Tcl_NumUtfChars(text, item->textNumBytes);
    ComputePlacardBbox(item);
    return TCL_OK;
}

// Releases all that the item holds, but not the item record itself. CreatePlacard also calls it
// for a half-built item, which is why each pointer is tested; this relies on the fields having
// been zeroed at creation.
void DeletePlacard(Tk_Canvas canvas, Tk_Item *itemPtr, Display *display)
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    (void)canvas;
    // Frees the values behind the option table, such as strings, colours, border and font; the
    // derived resources follow one by one.
    Tk_FreeOptions(configSpecs, reinterpret_cast<char *>(item), display, 0);
    if (item->imageLeft != nullptr) {
        Tk_FreeImage(item->imageLeft);
    }
    if (item->imageRight != nullptr) {
        Tk_FreeImage(item->imageRight);
    }
    if (item->textLayout != nullptr) {
        Tk_FreeTextLayout(item->textLayout);
    }
    if (item->gcText != nullptr) {
        Tk_FreeGC(display, item->gcText);
    }
    if (item->gcLineRect != nullptr) {
        Tk_FreeGC(display, item->gcLineRect);
    }
    if (item->dots != None) {
        Tk_FreeBitmap(display, item->dots);
    }
}

// Parses both values before storing either, so a bad y leaves the old point intact. The caller has
// to recompute the box.
int SetCoords(Tcl_Interp *interp, Tk_Canvas canvas, PlacardItem *item, Tcl_Obj *xObj,
              Tcl_Obj *yObj)
{
    double x, y;
    if (Tk_CanvasGetCoordFromObj(interp, canvas, xObj, &x) != TCL_OK ||
        Tk_CanvasGetCoordFromObj(interp, canvas, yObj, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    item->x = x;
    item->y = y;
    return TCL_OK;
}

// With no arguments it returns the point as a list and changes nothing. Otherwise it takes either
// one list of two numbers or two separate numbers, and recomputes the box.
int PlacardCoords(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr, int objc,
                  Tcl_Obj *const objv[])
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    if (objc == 0) {
        Tcl_Obj *xy[2] = {Tcl_NewDoubleObj(item->x), Tcl_NewDoubleObj(item->y)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, xy));
        return TCL_OK;
    }
    if (objc == 1) {
        int n;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(interp, objv[0], &n, &elems) != TCL_OK) {
            return TCL_ERROR;
        }
        if (n != 2) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # coordinates: expected 2, got %d", n));
            return TCL_ERROR;
        }
        if (SetCoords(interp, canvas, item, elems[0], elems[1]) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (objc == 2) {
        if (SetCoords(interp, canvas, item, objv[0], objv[1]) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("wrong # coordinates: expected 0 or 2, got %d", objc));
        return TCL_ERROR;
    }
    ComputePlacardBbox(item);
    return TCL_OK;
}

int CreatePlacard(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr, int objc,
                  Tcl_Obj *const objv[])
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    Tk_Window tkwin = Tk_CanvasTkwin(canvas);
    // Nothing has been acquired at this point, so this failure returns without DeletePlacard.
    if (objc == 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s create %s x y "
                                               "?options?\"",
                                               Tk_PathName(tkwin), itemPtr->typePtr->name));
        return TCL_ERROR;
    }
    // Only the part after the header is cleared, since the header already holds the canvas's own
    // data, such as the type pointer. The null pointers matter: ComputePlacardBbox and
    // DeletePlacard free whatever is not null.
    char *base = reinterpret_cast<char *>(item) + sizeof(Tk_Item);
    memset(base, 0, sizeof(PlacardItem) - sizeof(Tk_Item));
    item->interp = interp;
    item->tkwin = tkwin;
    item->canvas = canvas;
    // Has to be set by hand, because the -anchor entry carries TK_CONFIG_DONT_SET_DEFAULT and its
    // table default is not applied.
    item->anchor = TK_ANCHOR_CENTER;
    item->relief = TK_RELIEF_FLAT;
    item->dots = Tk_GetBitmap(interp, tkwin, "tv_ellipsis");
    // A missing bitmap is tolerated: the error message is dropped and the item does without its
    // dots.
    if (item->dots == None) {
        Tcl_ResetResult(interp);
    }
    int numCoords = 1;
    if (objc > 1) {
        const char *second = Tcl_GetString(objv[1]);
        // A dash and a lower-case letter mean an option; anything else is the y coordinate. So
        // "{10 20} -text hi" has one coordinate argument, and "10 -20 -text hi" has two.
        if (!(second[0] == '-' && second[1] >= 'a' && second[1] <= 'z')) {
            numCoords = 2;
        }
    }
    // The flags are 0, not TK_CONFIG_ARGV_ONLY, so that options not given receive their table
    // defaults.
    if (PlacardCoords(interp, canvas, itemPtr, numCoords, objv) != TCL_OK ||
        ConfigurePlacard(interp, canvas, itemPtr, objc - numCoords, objv + numCoords, 0) !=
            TCL_OK) {
        DeletePlacard(canvas, itemPtr, Tk_Display(tkwin));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Paints from back to front: background, outline, images, text, dots. Positions come from the box
// and sizes that ComputePlacardBbox left; nothing is measured anew except the font's ascent.
void DisplayCanvPlacard(Tk_Canvas canvas, Tk_Item *itemPtr, Display *display, Drawable drawable,
                        int, int, int, int)
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    if (item->gcText == nullptr) {
        return;
    }
    short left, top, right, bottom;
    Tk_CanvasDrawableCoords(canvas, item->header.x1, item->header.y1, &left, &top);
    Tk_CanvasDrawableCoords(canvas, item->header.x2, item->header.y2, &right, &bottom);
    int W = right - left, H = bottom - top;
    int bw = item->borderWidth, pad = item->padding;
    if (item->bgBorder != nullptr) {
        Tk_Fill3DRectangle(item->tkwin, drawable, item->bgBorder, left, top, W, H, bw,
                           item->relief);
    }
    // X draws a rectangle outline one pixel wider and higher than the size given, so 1 is taken
    // off to stay within the box: W 50 at 10 covers pixels 10 to 59. The test also keeps W - 1
    // from wrapping round when cast to unsigned.
    if (item->gcLineRect != nullptr && W > 1 && H > 1) {
        XDrawRectangle(display, drawable, item->gcLineRect, left, top,
                       static_cast<unsigned>(W - 1), static_cast<unsigned>(H - 1));
    }
    if (item->imageRight != nullptr) {
        // Placed from the right edge inwards: left 10, W 100, border 1, padding 4 and an image of
        // 16 give 10 + 100 - 1 - 4 - 16 = 89.
        int ix = left + W - bw - pad - item->imageRightW;
        int iy = top + H / 2 - item->imageRightH / 2;
        Tk_RedrawImage(item->imageRight, 0, 0, item->imageRightW, item->imageRightH, drawable,
                       ix, iy);
    }
    int tx = left + bw + pad, ty = top + bw + pad;
    if (item->imageLeft != nullptr) {
        int iy = top + H / 2 - item->imageLeftH / 2;
        Tk_RedrawImage(item->imageLeft, 0, 0, item->imageLeftW, item->imageLeftH, drawable, tx,
                       iy);
        // Moves the text past the image and one padding, the same amount that the measuring took
        // off the room.
        tx += item->imageLeftW + pad;
    }
    // The range 0 to -1 means the whole layout, which already holds only the characters that fit.
    Tk_DrawTextLayout(display, drawable, item->gcText, item->textLayout, tx, ty, 0, -1);
    int images = (item->imageLeft != nullptr ? item->imageLeftW : 0) +
                 (item->imageRight != nullptr ? item->imageRightW : 0);
    // The dots need a cut text, their bitmap, and more than 9 pixels beside the images: a box 40
    // wide with 32 pixels of images leaves 8 and gets none.
    if (item->textDrawChars < item->textNumChars && W - images > ellipsisWidth &&
        item->dots != None) {
        Tk_FontMetrics fm;
        Tk_GetFontMetrics(item->tkfont, &fm);
        // Right after the last character drawn, on the pixel row just above the baseline: an
        // ascent of 11 puts them at ty + 10.
        int dx = tx + item->textWidth, dy = ty + fm.ascent - 1;
        // With the bitmap as clip mask the fill reaches only the set bits, so the dots take the
        // text colour and the background between them stays.
        XSetClipMask(display, item->gcText, item->dots);
        XSetClipOrigin(display, item->gcText, dx, dy);
        XFillRectangle(display, drawable, item->gcText, dx, dy, ellipsisWidth, ellipsisHeight);
        // The GC is shared with other users of the same values, so mask and origin must go back to
        // their defaults.
        XSetClipMask(display, item->gcText, None);
        XSetClipOrigin(display, item->gcText, 0, 0);
    }
}

// The part of the item that takes part in point and area tests.
enum { TARGET_BOX, TARGET_TEXT };

// Decides what counts as the item for hit tests. A background or outline makes the whole box
// count, images alone make the box without border and padding count, and otherwise only the text
// does. The box is filled in either case, but callers use it only for TARGET_BOX.
int PlacardTarget(PlacardItem *item, double box[4])
{
    box[0] = item->header.x1;
    box[1] = item->header.y1;
    box[2] = item->header.x2;
    box[3] = item->header.y2;
    if (item->bgBorder != nullptr || item->lineColor != nullptr) {
        return TARGET_BOX;
    }
    if (item->imageLeft != nullptr || item->imageRight != nullptr) {
        double shrink = item->borderWidth + item->padding;
        box[0] += shrink;
        box[1] += shrink;
        box[2] -= shrink;
        box[3] -= shrink;
        return TARGET_BOX;
    }
    return TARGET_TEXT;
}

// Returns the distance from the point to the item, 0 if it is inside.
double PlacardToPoint(Tk_Canvas, Tk_Item *itemPtr, double *pointPtr)
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    double box[4];
    double px = pointPtr[0], py = pointPtr[1];
    if (PlacardTarget(item, box) == TARGET_BOX) {
        double dx = 0, dy = 0;
        if (px < box[0]) {
            dx = box[0] - px;
        } else if (px >= box[2]) {
            // The right edge is already outside, so a point exactly on it is 1 away: for a box
            // from 10 to 30, x 30 gives 1 and x 29.5 gives 0.
            dx = px - box[2] + 1;
        }
        if (py < box[1]) {
            dy = box[1] - py;
        } else if (py >= box[3]) {
            dy = py - box[3] + 1;
        }
        return hypot(dx, dy);
    }
    if (item->textColor == nullptr || item->textNumBytes == 0) {
        // With no text to hit, a huge distance keeps the item from being found as the nearest one.
        return 1e36;
    }
    // The text target occurs only without images, so border and padding alone lead from the corner
    // to the text.
    double ox = item->header.x1 + item->borderWidth + item->padding;
    double oy = item->header.y1 + item->borderWidth + item->padding;
    return Tk_DistanceToTextLayout(item->textLayout, static_cast<int>(px - ox),
                                   static_cast<int>(py - oy));
}

// Returns -1 if the item is outside the rectangle, 1 if it is wholly inside and 0 if they overlap
// in part; Tk_IntersectTextLayout uses the same codes.
int PlacardToArea(Tk_Canvas, Tk_Item *itemPtr, double *rectPtr)
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    double box[4];
    if (PlacardTarget(item, box) == TARGET_BOX) {
        if (rectPtr[2] < box[0] || rectPtr[0] > box[2] || rectPtr[3] < box[1] ||
            rectPtr[1] > box[3]) {
            return -1;
        }
        if (rectPtr[0] <= box[0] && rectPtr[1] <= box[1] && rectPtr[2] >= box[2] &&
            rectPtr[3] >= box[3]) {
            return 1;
        }
        return 0;
    }
    if (item->textColor == nullptr || item->textNumBytes == 0) {
        return -1;
    }
    double ox = item->header.x1 + item->borderWidth + item->padding;
    double oy = item->header.y1 + item->borderWidth + item->padding;
    // The rectangle is moved to the layout's own origin and passed as corner and size, not as two
    // corners.
    return Tk_IntersectTextLayout(item->textLayout, static_cast<int>(rectPtr[0] - ox + 0.5),
                                  static_cast<int>(rectPtr[1] - oy + 0.5),
                                  static_cast<int>(rectPtr[2] - rectPtr[0] + 0.5),
                                  static_cast<int>(rectPtr[3] - rectPtr[1] + 0.5));
}

// Gives the anchor as half steps from the left and top: 0, 1 or 2. South-east is 2 and 2; centre
// takes the default, 1 and 1.
void AnchorFactors(Tk_Anchor anchor, int *fx, int *fy)
{
    switch (anchor) {
    case TK_ANCHOR_N: *fx = 1; *fy = 0; break;
    case TK_ANCHOR_NE: *fx = 2; *fy = 0; break;
    case TK_ANCHOR_E: *fx = 2; *fy = 1; break;
    case TK_ANCHOR_SE: *fx = 2; *fy = 2; break;
    case TK_ANCHOR_S: *fx = 1; *fy = 2; break;
    case TK_ANCHOR_SW: *fx = 0; *fy = 2; break;
    case TK_ANCHOR_W: *fx = 0; *fy = 1; break;
    case TK_ANCHOR_NW: *fx = 0; *fy = 0; break;
    default: *fx = 1; *fy = 1; break;
    }
}

int PlacardToPostscript(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr, int prepass)
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    if (item->textColor == nullptr || item->textNumBytes == 0) {
        return TCL_OK;
    }
    // Runs before the prepass test on purpose, because the prepass is when the canvas collects the
    // fonts that the output needs.
    if (Tk_CanvasPsFont(interp, canvas, item->tkfont) != TCL_OK) {
        return TCL_ERROR;
    }
    if (prepass) {
        if (item->imageLeft != nullptr) {
            return Tk_PostscriptImage(item->imageLeft, interp, item->tkwin,
                                      reinterpret_cast<TkCanvas *>(canvas)->psInfo, 0, 0, item->imageLeftW,
                                      item->imageLeftH, prepass);
        }
        return TCL_OK;
    }
    if (Tk_CanvasPsColor(interp, canvas, item->textColor) != TCL_OK) {
        return TCL_ERROR;
    }
    double x = item->x;
    if (item->imageLeft != nullptr) {
        double boxH = item->header.y2 - item->header.y1;
        double iy = Tk_CanvasPsY(canvas, item->y + boxH / 2 - item->imageLeftH / 2.0 + 2);
        Tcl_AppendPrintfToObj(Tcl_GetObjResult(interp), "%.15g %.15g translate\n", x, iy);
        if (Tk_PostscriptImage(item->imageLeft, interp, item->tkwin, reinterpret_cast<TkCanvas *>(canvas)->psInfo, 0,
                               0, item->imageLeftW, item->imageLeftH, prepass) != TCL_OK) {
            return TCL_ERROR;
        }
        // Undoes the translation made for the image and opens a fresh state, so that the canvas's
        // closing grestore still finds its match.
        Tcl_AppendToObj(Tcl_GetObjResult(interp), "grestore\ngsave\n", -1);
        x += item->imageLeftW + item->padding;
        // The grestore also dropped the font and colour set earlier, so both are emitted again
        // before the text.
        if (Tk_CanvasPsFont(interp, canvas, item->tkfont) != TCL_OK ||
            Tk_CanvasPsColor(interp, canvas, item->textColor) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tk_FontMetrics fm;
    Tk_GetFontMetrics(item->tkfont, &fm);
    int fx, fy;
    AnchorFactors(item->anchor, &fx, &fy);
    Tcl_AppendPrintfToObj(Tcl_GetObjResult(interp), "%.15g %.15g [\n", x,
                          Tk_CanvasPsY(canvas, item->y));
    Tk_TextLayoutToPostscript(interp, item->textLayout);
    // The half steps become fractions of the text's size: a centred anchor gives -0.5 and 0.5,
    // south-east -1 and 1.
    Tcl_AppendPrintfToObj(Tcl_GetObjResult(interp), "] %d %g %g %s %s DrawText\n", fm.linespace,
                          -0.5 * fx, 0.5 * fy, "0", "false");
    return TCL_OK;
}

// Scales only the anchor point; the font, images and box size stay as they are. With origin 10 and
// factor 2, x 30 becomes 10 + 2 * 20 = 50.
void ScalePlacard(Tk_Canvas, Tk_Item *itemPtr, double originX, double originY, double scaleX,
                  double scaleY)
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    item->x = originX + scaleX * (item->x - originX);
    item->y = originY + scaleY * (item->y - originY);
    ComputePlacardBbox(item);
}

// Moves the exact point and recomputes the box, so fractions add up: two moves of 0.4 from 10
// reach 10.8, which rounds to 11.
void TranslatePlacard(Tk_Canvas, Tk_Item *itemPtr, double dx, double dy)
{
    auto *item = reinterpret_cast<PlacardItem *>(itemPtr);
    item->x += dx;
    item->y += dy;
    ComputePlacardBbox(item);
}

}  // namespace

// Makes the item type known to Tk. The tag procedures must be filled in before any placard is
// configured, because the option table points to tagsOption.
int TvCanvPlacard_Init(Tcl_Interp *interp)
{
    tagsOption.parseProc = Tk_CanvasTagsParseProc;
    tagsOption.printProc = Tk_CanvasTagsPrintProc;
    // Tk keeps this pointer and links the record into its list of types, so the record must have
    // static storage.
    Tk_CreateItemType(&tvPlacardType);
    // A second interpreter of the process finds the bitmap defined: no error.
    Tk_DefineBitmap(interp, "tv_ellipsis", reinterpret_cast<const char *>(ellipsis_bits),
                    ellipsisWidth, ellipsisHeight);
    // Clears the message that Tk_DefineBitmap leaves when the name is already taken.
    Tcl_ResetResult(interp);
    return TCL_OK;
}
