// kezText.cpp --
//
// Text styles and text layouts: measuring and placing lines of text for a
// style, drawing them upright, with a rotatable font, or through a rotated
// one-bit stencil, truncating with "...", and anchor arithmetic.

#include "kez.h"
#include "kezPictImage.h"
#include "kezText.h"

#include <algorithm>
#include <climits>
#include <vector>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The measuring calls below pass this text with a literal length of 3, so a replacement of another
// byte length needs those calls changed as well.
const char kEllipsis[] = "...";

inline int Floor(double v) { return (int)((long)(v + 1.0) - 1); }

// The width of the characters of TEXT that fit in ROOM, and their bytes.
int FitChars(Kez_Font font, const char *text, int numBytes, int room,
             int *bytesPtr)
{
    const char *p = text;
    const char *end = text + numBytes;
    int width = 0;
    while (p < end) {
        Tcl_UniChar ch = 0;
        int n = Tcl_UtfToUniChar(p, &ch);
        // The whole prefix is measured again for each character instead of adding up single
        // widths, so that whatever the font does between neighbouring characters is counted. The
        // result covers complete UTF-8 characters only, as p moves by the length of the decoded
        // one.
        int w = Kez_TextWidth(font, text, (int)(p - text) + n);
        if (w > room) {
            break;
        }
        width = w;
        p += n;
    }
    *bytesPtr = (int)(p - text);
    return width;
}

// The light and dark pixels of the style's background border.
bool EmbossPixels(Tk_Window tkwin, Kez_TextStyle *stylePtr,
                  unsigned long *firstPtr, unsigned long *secondPtr)
{
    // On a false return the two outputs are not written, so callers preset them and use them only
    // after true. The style's state is tested before bg, so a style with neither of these bits set
    // needs no background.
    if (!(stylePtr->state & 0x6) || stylePtr->bg == nullptr) {
        return false;
    }
    Tk_3DBorder border = Kez_Bg_Border(stylePtr->bg);
    if (border == nullptr) {
        return false;
    }
    XGCValues light, dark;
    // The colours are read out of the GCs that Tk keeps for the border. These GCs are shared with
    // whoever else draws the border, so they are only queried here and never changed.
    XGetGCValues(Tk_Display(tkwin), Tk_3DBorderGC(tkwin, border, TK_3D_LIGHT_GC),
                 GCForeground, &light);
    XGetGCValues(Tk_Display(tkwin), Tk_3DBorderGC(tkwin, border, TK_3D_DARK_GC),
                 GCForeground, &dark);
    // The first pixel is the one drawn a pixel down and to the right, the second the one drawn
    // over it at the true position. Swapping light and dark therefore turns the raised look into
    // the sunken one without any change to the drawing code.
    bool swap = (stylePtr->state & 0x4) != 0;
    *firstPtr = swap ? dark.foreground : light.foreground;
    *secondPtr = swap ? light.foreground : dark.foreground;
    return true;
}

// Embossing changes the foreground of the style's own GC. A GC from Tk_GetGC is shared by everyone
// who asked for the same values, so the colour must be back in place before control returns to the
// caller.
void RestoreForeground(Display *display, Kez_TextStyle *stylePtr)
{
    if (stylePtr->color != nullptr) {
        XSetForeground(display, stylePtr->gc, stylePtr->color->pixel);
    }
}

// The x of a line WIDTH wide in a layout TOTAL wide, by the justification
// and the padding of the style.
int JustifiedX(const Kez_TextStyle *stylePtr, int total, int width)
{
    // With a total of 100, a line of 40 and padding of 5 on both sides, a left line starts at 5, a
    // centred one at 30 and a right one at 55. Centring is done over the total, padding included.
    switch (stylePtr->justify) {
    case TK_JUSTIFY_RIGHT:
        return total - width - stylePtr->xPad.side2;
    case TK_JUSTIFY_CENTER:
        return (total - width) / 2;
    default:
        return stylePtr->xPad.side1;
    }
}

} // namespace

extern "C" {

// Fills in a style for drawing with a GC the caller supplies. The flags, maxLength, clipRegion and
// bg fields are left as they were, and Kez_Ts_DrawLayout reads the first three, so the caller has
// to set them. A GC already in the style is overwritten without being released.
void Kez_Ts_SetDrawStyle(Kez_TextStyle *stylePtr, Kez_Font font, GC gc,
                         XColor *color, float angle, Tk_Anchor anchor,
                         Tk_Justify justify, int leader)
{
    stylePtr->state = 0;
    stylePtr->font = font;
    stylePtr->gc = gc;
    stylePtr->color = color;
    stylePtr->angle = angle;
    stylePtr->anchor = anchor;
    stylePtr->justify = justify;
    stylePtr->leader = (unsigned short)leader;
    // No character is marked: a caller that wants one sets it after.
    stylePtr->underline = -1;
    stylePtr->xPad.side1 = stylePtr->xPad.side2 = 0;
    stylePtr->yPad.side1 = stylePtr->yPad.side2 = 0;
}

// Builds the style's GC again from its present font and colour and clears the update flag that the
// drawing procedures test. The GC being replaced must have come from Tk_GetGC or be null, since
// Tk_FreeGC accepts only GCs that Tk handed out.
void Kez_Ts_ResetStyle(Tk_Window tkwin, Kez_TextStyle *stylePtr)
{
    XGCValues gcValues;
    unsigned long mask = GCFont;
    gcValues.font = stylePtr->font->fontClass->id(stylePtr->font);
    if (stylePtr->color != nullptr) {
        mask |= GCForeground;
        gcValues.foreground = stylePtr->color->pixel;
    }
    // The new GC is obtained before the old one is released. When font and colour are unchanged,
    // Tk then returns the same GC with one more reference, instead of destroying it and making an
    // equal one.
    GC newGC = Tk_GetGC(tkwin, mask, &gcValues);
    if (stylePtr->gc != nullptr) {
        Tk_FreeGC(Tk_Display(tkwin), stylePtr->gc);
    }
    stylePtr->gc = newGC;
    stylePtr->flags &= (unsigned short)~KEZ_TS_UPDATE_GC;
}

void Kez_Ts_FreeStyle(Display *display, Kez_TextStyle *stylePtr)
{
    if (stylePtr->gc != nullptr) {
        Tk_FreeGC(display, stylePtr->gc);
        // Null makes a second call harmless and makes the next Kez_Ts_DrawLayout with this style
        // create a GC again.
        stylePtr->gc = nullptr;
    }
}

// Splits the text at newlines into one fragment a line and places each by font, padding and
// justification. The fragments point into the caller's text and copy nothing, so that text must
// stay unchanged for as long as the layout is used. The layout is one block, to be released with
// Kez_FreeTextLayout.
Kez_TextLayout *Kez_Ts_CreateLayout(const char *text, int numBytes,
                                    Kez_TextStyle *stylePtr)
{
    if (text == nullptr) {
        text = "";
        numBytes = 0;
    }
    if (numBytes < 0) {
        numBytes = (int)strlen(text);
    }
    const char *end = text + numBytes;
    int numLines = 0;
    for (const char *p = text; p < end; p++) {
        if (*p == '\n') {
            numLines++;
        }
    }
    // A last line without a newline still counts, while a final newline starts no further line:
    // "a" and "a\n" both give 1, "a\n\nb" gives 3 and an empty text gives 0.
    if (numBytes > 0 && end[-1] != '\n') {
        numLines++;
    }
    // The structure already holds one fragment, so only the lines after the first need extra room.
    // The guard for zero lines keeps the size_t product from wrapping round.
    Kez_TextLayout *layoutPtr = (Kez_TextLayout *)Kez_AssertCalloc(
        1, sizeof(Kez_TextLayout) +
               sizeof(Kez_TextFragment) * (size_t)(numLines > 0 ? numLines - 1 : 0));
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(stylePtr->font, &fm);
    // With ascent 10, line space 13, leader 2 and vertical padding of 1 and 1, two lines get
    // baselines 11 and 26 and y ends at 41. The height is then 41 - 10 + 1 - 2 = 30, which is 1 +
    // 13 + 2 + 13 + 1: the leader stands between lines but not after the last.
    int lineHeight = fm.lineSpace + stylePtr->leader;
    int y = stylePtr->yPad.side1 + fm.ascent;
    int maxWidth = 0;
    int count = 0;
    const char *start = text;
    for (const char *p = text; p <= end && count < numLines; p++) {
        // The end of the text is tested before the byte is read, because p may stand one past the
        // last byte and the text need not be terminated when a length was given.
        if (p == end || *p == '\n') {
            Kez_TextFragment *fp = layoutPtr->fragments + count;
            fp->text = start;
            fp->count = (int)(p - start);
            fp->width = (fp->count > 0)
                            ? Kez_TextWidth(stylePtr->font, start, fp->count)
                            : 0;
            fp->y = fp->sy = (short)y;
            maxWidth = std::max(maxWidth, fp->width);
            if (stylePtr->underline >= 0 &&
                stylePtr->underline >= (int)(start - text) &&
                stylePtr->underline < (int)(p - text)) {
                layoutPtr->underlinePtr = fp;
                layoutPtr->underline =
                    stylePtr->underline - (int)(start - text);
            }
            count++;
            y += lineHeight;
            start = p + 1;
        }
    }
    int width = maxWidth + stylePtr->xPad.side1 + stylePtr->xPad.side2;
    // Placing the lines takes a second pass, since right and centred lines depend on the widest
    // one. The x and y fields keep the upright position, while sx and sy are what drawing uses and
    // what rotation rewrites.
    for (int i = 0; i < count; i++) {
        Kez_TextFragment *fp = layoutPtr->fragments + i;
        fp->x = fp->sx = (short)JustifiedX(stylePtr, width, fp->width);
    }
    layoutPtr->numFragments = count;
    layoutPtr->width = width;
    // The y after the last line, less the ascent of a next line.
    layoutPtr->height = y - fm.ascent + stylePtr->yPad.side2 -
                        stylePtr->leader;
    return layoutPtr;
}

void Kez_FreeTextLayout(void *layoutPtr)
{
    if (layoutPtr != nullptr) {
        Kez_Free(layoutPtr);
    }
}

// Measures the lines without building a layout. A null text returns before the outputs are
// written, so the caller must preset them, as Kez_Ts_GetExtents does by treating null itself.
void Kez_GetTextExtents(Kez_Font font, int, const char *text, int numBytes,
                        int *widthPtr, int *heightPtr)
{
    if (text == nullptr) {
        return;
    }
    if (numBytes < 0) {
        numBytes = (int)strlen(text);
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    int maxWidth = 0, lines = 0;
    const char *start = text;
    const char *end = text + numBytes;
    for (const char *p = text; p <= end; p++) {
        if (p == end || *p == '\n') {
            // The test for earlier lines lets an empty text count as one line, so it measures one
            // line space high, where Kez_Ts_CreateLayout makes no fragment for it. For "a\n" the
            // first pass counts one line and the end of the text then adds none.
            if (p == end && p == start && lines > 0) {
                break;      // A final newline adds no line.
            }
            if (p > start) {
                maxWidth = std::max(maxWidth,
                                    Kez_TextWidth(font, start,
                                                  (int)(p - start)));
            }
            lines++;
            start = p + 1;
        }
    }
    *widthPtr = maxWidth;
    *heightPtr = lines * fm.lineSpace;
}

void Kez_Ts_GetExtents(Kez_TextStyle *stylePtr, const char *text,
                       int *widthPtr, int *heightPtr)
{
    if (text == nullptr) {
        *widthPtr = *heightPtr = 0;
        return;
    }
    int w = 0, h = 0;
    Kez_GetTextExtents(stylePtr->font, stylePtr->leader, text, -1, &w, &h);
    *widthPtr = w + stylePtr->xPad.side1 + stylePtr->xPad.side2;
    *heightPtr = h + stylePtr->yPad.side1 + stylePtr->yPad.side2;
}

int Kez_MeasureText(Kez_Font font, const char *text, int numBytes,
                    int maxLength, int *numBytesPtr)
{
    // A negative limit means no limit: the full width is returned and *numBytesPtr is left alone.
    // It is also left alone when the ellipsis takes up the whole limit and 0 is returned, so a
    // caller that reads it should preset it.
    if (maxLength < 0) {
        return Kez_TextWidth(font, text, numBytes);
    }
    int ellipsis = Kez_TextWidth(font, kEllipsis, 3);
    int room = maxLength - ellipsis;
    if (room <= 0) {
        return 0;
    }
    int bytes;
    int width = FitChars(font, text, numBytes, room, &bytes);
    if (numBytesPtr != nullptr) {
        *numBytesPtr = bytes;
    }
    // The ellipsis is counted in only when something was cut. With a limit of 50 and an ellipsis
    // of 9, characters are taken up to 41 pixels; if they end at 38 and text remains, the result
    // is 47.
    return (bytes < numBytes) ? width + ellipsis : width;
}

void Kez_DrawWithEllipsis(Tk_Window, Drawable drawable, GC gc, Kez_Font font,
                          int depth, const char *text, float angle,
                          int numBytes, int x, int y, int maxLength)
{
    // Most texts fit: they are drawn as they are, measured once.
    if (Kez_TextWidth(font, text, numBytes) <= maxLength) {
        font->fontClass->draw(font->display, drawable, gc, font, depth, angle,
                              text, numBytes, x, y);
        return;
    }
    int ellipsis = Kez_TextWidth(font, kEllipsis, 3);
    // With less room than the ellipsis needs, nothing is drawn at all. With exactly that room, the
    // characters get 0 pixels and the dots are drawn alone.
    if (maxLength < ellipsis) {
        return;
    }
    int bytes;
    FitChars(font, text, numBytes, maxLength - ellipsis, &bytes);
    // The characters and the dots are joined into one string and drawn in a single call, so the
    // font places the dots itself, along the slanted baseline too when the angle is not zero. The
    // caller's text is not altered.
    std::string copy(text, (size_t)bytes);
    if (bytes < numBytes) {
        copy += kEllipsis;
    }
    font->fontClass->draw(font->display, drawable, gc, font, depth, angle,
                          copy.c_str(), (int)copy.size(), x, y);
}

void Kez_DrawLayout(Tk_Window tkwin, Drawable drawable, GC gc, Kez_Font font,
                    int depth, int x, float angle, int y,
                    Kez_TextLayout *layoutPtr, int maxLength)
{
    for (int i = 0; i < layoutPtr->numFragments; i++) {
        Kez_TextFragment *fp = layoutPtr->fragments + i;
        // The limit is measured from the layout's left edge, so a line that starts at 5 under a
        // limit of 50 has 45 pixels left. The test uses the upright x even for rotated text,
        // because sx then no longer tells how far along its line the text begins. A limit of 0 or
        // less draws every line whole.
        if (maxLength > 0 && fp->x + fp->width > maxLength) {
            Kez_DrawWithEllipsis(tkwin, drawable, gc, font, depth, fp->text,
                                 angle, fp->count, x + fp->sx, y + fp->sy,
                                 maxLength - fp->x);
        } else {
            font->fontClass->draw(font->display, drawable, gc, font, depth,
                                  angle, fp->text, fp->count, x + fp->sx,
                                  y + fp->sy);
        }
    }
    if (layoutPtr->underlinePtr != nullptr) {
        Kez_TextFragment *fp = layoutPtr->underlinePtr;
        font->fontClass->underline(font->display, drawable, gc, font,
                                   fp->text, fp->count, x + fp->sx,
                                   y + fp->sy, layoutPtr->underline,
                                   layoutPtr->underline + 1, maxLength);
    }
}

// Draws the layout upright into an off-screen pixmap and turns what was lit into a one-bit stencil
// for Kez_RotateBitmap. The caller owns the returned pixmap. When None is returned, the width and
// height outputs are not written.
Pixmap Kez_Ts_Bitmap(Tk_Window tkwin, Kez_TextLayout *layoutPtr,
                     Kez_TextStyle *stylePtr, int *widthPtr, int *heightPtr)
{
    int width = layoutPtr->width, height = layoutPtr->height;
    if (width < 1 || height < 1 || width > 32767 || height > 32767) {
        return None;    // Nothing to draw, or more than a pixmap holds.
    }
    // Fonts drawn through the rendering extension can't draw into a
    // depth-1 pixmap: the text is drawn white on black at the window's
    // depth and the stencil made from the lit pixels.
    Display *display = Tk_Display(tkwin);
    Screen *screen = Tk_Screen(tkwin);
    Tk_MakeWindowExist(tkwin);  // Pixmaps are made on its screen.
    Pixmap full = Tk_GetPixmap(display, Tk_WindowId(tkwin), width, height,
                               Tk_Depth(tkwin));
    XGCValues values;
    values.foreground = BlackPixelOfScreen(screen);
    values.font = stylePtr->font->fontClass->id(stylePtr->font);
    // A private GC is made because its foreground is changed from black to white between the fill
    // and the text, which must not be done to a GC shared through Tk. It is accordingly freed with
    // XFreeGC and not with Tk_FreeGC.
    GC gc = XCreateGC(display, full, GCForeground | GCFont, &values);
    XFillRectangle(display, full, gc, 0, 0, (unsigned)width,
                   (unsigned)height);
    XSetForeground(display, gc, WhitePixelOfScreen(screen));
    Kez_DrawLayout(tkwin, full, gc, stylePtr->font, Tk_Depth(tkwin), 0, 0.0f,
                   0, layoutPtr, stylePtr->maxLength);
    XFreeGC(display, gc);
    XImage *imagePtr = XGetImage(display, full, 0, 0, (unsigned)width,
                                 (unsigned)height, AllPlanes, ZPixmap);
    Tk_FreePixmap(display, full);
    KEZ_ASSERT(imagePtr != nullptr);
    // Rows are padded to whole bytes and the leftmost pixel is the lowest bit, which is the layout
    // XCreateBitmapFromData expects. A width of 10 takes 2 bytes a row, and the pixel at x = 9 is
    // bit 1 of the second byte.
    int bpr = (width + 7) / 8;
    unsigned char *bits =
        (unsigned char *)Kez_AssertCalloc((size_t)bpr * (size_t)height, 1);
    unsigned long black = BlackPixelOfScreen(screen);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Any pixel that is not exactly black becomes a full stencil bit, so the partly lit
            // edges of smoothed text are kept at full strength. The buffer starts zeroed, so black
            // pixels need no work.
            if (XGetPixel(imagePtr, x, y) != black) {
                bits[(size_t)y * (size_t)bpr + (size_t)(x / 8)] |=
                    (unsigned char)(1u << (x % 8));
            }
        }
    }
    XDestroyImage(imagePtr);
    Pixmap bitmap = XCreateBitmapFromData(display, Tk_WindowId(tkwin),
                                          (const char *)bits,
                                          (unsigned)width, (unsigned)height);
    Kez_Free(bits);
    KEZ_ASSERT(bitmap != None);
    *widthPtr = width;
    *heightPtr = height;
    return bitmap;
}

// Turns the start of each line about the centre of the upright box and moves it into the rotated
// bounding box, whose corner is the new origin. It reads x and y and writes only sx and sy, so
// calling it again with another angle starts afresh and does not add up.
void Kez_RotateStartingTextPositions(Kez_TextLayout *layoutPtr, float angle)
{
    int w = layoutPtr->width, h = layoutPtr->height;
    double rw, rh;
    Kez_GetBoundingBox(w, h, angle, &rw, &rh, nullptr);
    // The angle is negated because y grows downwards, which makes a positive angle turn
    // anticlockwise on the screen. For a 100 x 20 layout at 90 degrees with a 20 x 100 bounding
    // box, a line starting at (0, 15) lies (-50, 5) from the centre and lands at about (15, 100),
    // near the bottom, with its text running upwards.
    double rad = -angle * M_PI / 180.0;
    double s = sin(rad), c = cos(rad);
    for (int i = 0; i < layoutPtr->numFragments; i++) {
        Kez_TextFragment *fp = layoutPtr->fragments + i;
        double dx = fp->x - w / 2.0, dy = fp->y - h / 2.0;
        fp->sx = (short)Floor(c * dx - s * dy + rw / 2.0);
        fp->sy = (short)Floor(s * dx + c * dy + rh / 2.0);
    }
}

// Moves (*X, *Y) from the anchor point of a WIDTH x HEIGHT box to its
// upper left corner.  T is int or double: halves are truncated in int.
extern "C++" {
namespace {
// The enclosing extern "C++" is needed because a template can't have C linkage and this part of
// the file is inside extern "C". For the centre of a 21 x 10 box at (50, 50), int gives (40, 45)
// and double gives (39.5, 45). The north-west anchor takes the default case and moves nothing.
template <typename T>
void ShiftFromAnchor(T *x, T *y, T width, T height, Tk_Anchor anchor)
{
    switch (anchor) {
    case TK_ANCHOR_N: *x -= width / 2; break;
    case TK_ANCHOR_NE: *x -= width; break;
    case TK_ANCHOR_E: *x -= width; *y -= height / 2; break;
    case TK_ANCHOR_SE: *x -= width; *y -= height; break;
    case TK_ANCHOR_S: *x -= width / 2; *y -= height; break;
    case TK_ANCHOR_SW: *y -= height; break;
    case TK_ANCHOR_W: *y -= height / 2; break;
    case TK_ANCHOR_CENTER: *x -= width / 2; *y -= height / 2; break;
    default: break;
    }
}
} // namespace
} // extern "C++"

void Kez_TranslateAnchor(int x, int y, int width, int height,
                         Tk_Anchor anchor, int *xPtr, int *yPtr)
{
    ShiftFromAnchor(&x, &y, width, height, anchor);
    *xPtr = x;
    *yPtr = y;
}

Kez_Point2d Kez_AnchorPoint(double x, double y, double width, double height,
                            Tk_Anchor anchor)
{
    ShiftFromAnchor(&x, &y, width, height, anchor);
    Kez_Point2d p = {x, y};
    return p;
}

// Draws a layout with its anchor at (x, y) in one of three ways: upright, by a font that can turn,
// or by painting through a rotated stencil. It also changes the style, creating a GC that is
// absent or out of date and storing the normalised angle.
void Kez_Ts_DrawLayout(Tk_Window tkwin, Drawable drawable,
                       Kez_TextLayout *layoutPtr, Kez_TextStyle *stylePtr,
                       int x, int y)
{
    if (stylePtr->gc == nullptr || (stylePtr->flags & KEZ_TS_UPDATE_GC)) {
        Kez_Ts_ResetStyle(tkwin, stylePtr);
    }
    // Brings the angle into one turn: 450 becomes 90 and -90 becomes 270. An infinite or undefined
    // angle becomes 0, and the finite test must come before the comparisons, as a NaN would fail
    // them all.
    float angle = (float)fmod((double)stylePtr->angle, 360.0);
    if (!std::isfinite(angle)) {
        angle = 0.0f;
    }
    if (angle < 0.0f) {
        angle += 360.0f;
    }
    // The normalised angle is written back because Kez_DrawText2 reads it after drawing, to decide
    // whether the size it reports is that of a rotated box.
    stylePtr->angle = angle;
    Kez_Font font = stylePtr->font;
    // The region is handed over through the font, which other styles may use as well. It has to be
    // cleared again at the end, so a new return between here and there would leave a clip region
    // behind for the next user of the font.
    font->clipRegion = stylePtr->clipRegion;
    Display *display = Tk_Display(tkwin);
    int width = layoutPtr->width;
    // The anchor is applied to the width that will be seen. A layout 200 wide with a maximum of
    // 80, anchored at its right edge, is thus moved left by 80 and not by 200.
    if (stylePtr->maxLength > 0 && stylePtr->maxLength < width) {
        width = stylePtr->maxLength;
    }
    unsigned long first = 0, second = 0;
    bool emboss = EmbossPixels(tkwin, stylePtr, &first, &second);
    if (angle == 0.0f) {
        int x0, y0;
        Kez_TranslateAnchor(x, y, width, layoutPtr->height,
                            (Tk_Anchor)stylePtr->anchor, &x0, &y0);
        // The offset copy must be drawn first: the second one covers it except for a one-pixel
        // edge below and to the right, and that edge gives the relief.
        if (emboss) {
            XSetForeground(display, stylePtr->gc, first);
            Kez_DrawLayout(tkwin, drawable, stylePtr->gc, font,
                           Tk_Depth(tkwin), x0 + 1, 0.0f, y0 + 1, layoutPtr,
                           stylePtr->maxLength);
            XSetForeground(display, stylePtr->gc, second);
        }
        Kez_DrawLayout(tkwin, drawable, stylePtr->gc, font, Tk_Depth(tkwin),
                       x0, 0.0f, y0, layoutPtr, stylePtr->maxLength);
        if (emboss) {
            RestoreForeground(display, stylePtr);
        }
    } else if (font->fontClass->canRotate(font, angle)) {
        Kez_DrawTextWithRotatedFont(tkwin, drawable, stylePtr, layoutPtr, x,
                                    y, angle);
    } else {
        int bw, bh;
        Pixmap bitmap = Kez_Ts_Bitmap(tkwin, layoutPtr, stylePtr, &bw, &bh);
        if (bitmap != None) {
            int rw, rh;
            Pixmap rotated =
                Kez_RotateBitmap(tkwin, bitmap, bw, bh, angle, &rw, &rh);
            Tk_FreePixmap(display, bitmap);
            if (rotated != None) {
                int x0, y0;
                Kez_TranslateAnchor(x, y, rw, rh, (Tk_Anchor)stylePtr->anchor,
                                    &x0, &y0);
                // XCopyPlane paints clear bits in the background colour. With the stencil itself
                // as the clip mask, only its set bits reach the drawable and what lies behind the
                // text is kept.
                XSetClipMask(display, stylePtr->gc, rotated);
                if (emboss) {
                    XSetForeground(display, stylePtr->gc, first);
                    // The clip origin has to move together with the destination of the copy. Left
                    // at (x0, y0), the mask would be a pixel off from the stencil and trim the
                    // offset copy.
                    XSetClipOrigin(display, stylePtr->gc, x0 + 1, y0 + 1);
                    XCopyPlane(display, rotated, drawable, stylePtr->gc, 0, 0,
                               (unsigned)rw, (unsigned)rh, x0 + 1, y0 + 1, 1);
                    XSetForeground(display, stylePtr->gc, second);
                }
                XSetClipOrigin(display, stylePtr->gc, x0, y0);
                XCopyPlane(display, rotated, drawable, stylePtr->gc, 0, 0,
                           (unsigned)rw, (unsigned)rh, x0, y0, 1);
                if (emboss) {
                    RestoreForeground(display, stylePtr);
                }
                // The mask and its origin are taken out of the GC before the stencil is freed.
                // Otherwise later drawing with the same GC, here or by another user of it, would
                // still be limited to the shape of this text.
                XSetClipMask(display, stylePtr->gc, None);
                XSetClipOrigin(display, stylePtr->gc, 0, 0);
                Tk_FreePixmap(display, rotated);
            }
        }
    }
    font->clipRegion = nullptr;
}

// The font draws each fragment along the rotated baseline from its rotated
// start.  An embossed text offsets its first colour by a pixel, as upright
// and stencilled text do, so that both colours show.
void Kez_DrawTextWithRotatedFont(Tk_Window tkwin, Drawable drawable,
                                 Kez_TextStyle *stylePtr,
                                 Kez_TextLayout *layoutPtr, int x, int y,
                                 float angle)
{
    // This procedure can be called directly as well as from Kez_Ts_DrawLayout, so it makes sure of
    // the GC itself.
    if (stylePtr->gc == nullptr || (stylePtr->flags & KEZ_TS_UPDATE_GC)) {
        Kez_Ts_ResetStyle(tkwin, stylePtr);
    }
    Display *display = Tk_Display(tkwin);
    Kez_Font font = stylePtr->font;
    int width = layoutPtr->width;
    if (stylePtr->maxLength > 0 && stylePtr->maxLength < width) {
        width = stylePtr->maxLength;
    }
    // The layout's width is replaced for the length of one call, so that the lines turn about the
    // centre of the truncated box, the same box measured just below for the anchor. Putting it
    // back keeps the layout fit for being drawn again.
    int saveWidth = layoutPtr->width;
    layoutPtr->width = width;
    Kez_RotateStartingTextPositions(layoutPtr, angle);
    layoutPtr->width = saveWidth;
    double rw, rh;
    Kez_GetBoundingBox(width, layoutPtr->height, angle, &rw, &rh, nullptr);
    int x0, y0;
    Kez_TranslateAnchor(x, y, (int)rw, (int)rh, (Tk_Anchor)stylePtr->anchor,
                        &x0, &y0);
    unsigned long first = 0, second = 0;
    bool emboss = EmbossPixels(tkwin, stylePtr, &first, &second);
    if (emboss) {
        XSetForeground(display, stylePtr->gc, first);
        Kez_DrawLayout(tkwin, drawable, stylePtr->gc, font, Tk_Depth(tkwin),
                       x0 + 1, angle, y0 + 1, layoutPtr, stylePtr->maxLength);
        XSetForeground(display, stylePtr->gc, second);
    }
    Kez_DrawLayout(tkwin, drawable, stylePtr->gc, font, Tk_Depth(tkwin), x0,
                   angle, y0, layoutPtr, stylePtr->maxLength);
    if (emboss) {
        RestoreForeground(display, stylePtr);
    }
}

void Kez_DrawText(Tk_Window tkwin, Drawable drawable, const char *text,
                  Kez_TextStyle *stylePtr, int x, int y)
{
    if (text == nullptr || *text == '\0') {
        return;
    }
    Kez_TextLayout *layoutPtr = Kez_Ts_CreateLayout(text, -1, stylePtr);
    Kez_Ts_DrawLayout(tkwin, drawable, layoutPtr, stylePtr, x, y);
    Kez_FreeTextLayout(layoutPtr);
}

// SIZEPTR gets the drawn width and height: the layout's, or the rotated
// bounding box rounded down.
void Kez_DrawText2(Tk_Window tkwin, Drawable drawable, const char *text,
                   Kez_TextStyle *stylePtr, int x, int y,
                   unsigned short *sizePtr)
{
    // An empty or null text draws nothing and leaves sizePtr as it was, so the caller has to
    // preset it if it reads the size regardless.
    if (text == nullptr || *text == '\0') {
        return;
    }
    Kez_TextLayout *layoutPtr = Kez_Ts_CreateLayout(text, -1, stylePtr);
    Kez_Ts_DrawLayout(tkwin, drawable, layoutPtr, stylePtr, x, y);
    double w = layoutPtr->width, h = layoutPtr->height;
    // The angle must be tested after the drawing, which has normalised it: a style set to 360
    // degrees is 0 by now and reports the plain layout size.
    if (stylePtr->angle != 0.0f) {
        Kez_GetBoundingBox(layoutPtr->width, layoutPtr->height,
                           stylePtr->angle, &w, &h, nullptr);
    }
    // Converting a floating-point value outside the range of unsigned short is undefined in C++,
    // so the value is limited first. The cast then drops the fraction: 40.7 is reported as 40.
    sizePtr[0] = (unsigned short)std::clamp(w, 0.0, 65535.0);
    sizePtr[1] = (unsigned short)std::clamp(h, 0.0, 65535.0);
    Kez_FreeTextLayout(layoutPtr);
}

void Kez_Ts_DrawText(Tk_Window tkwin, Drawable drawable, const char *text,
                     int numBytes, Kez_TextStyle *stylePtr, int x, int y)
{
    if (text == nullptr || numBytes == 0 || *text == '\0') {
        return;
    }
    Kez_TextLayout *layoutPtr = Kez_Ts_CreateLayout(text, numBytes, stylePtr);
    Kez_Ts_DrawLayout(tkwin, drawable, layoutPtr, stylePtr, x, y);
    Kez_FreeTextLayout(layoutPtr);
}

// Underlines every fragment whole; upright text only.
void Kez_Ts_UnderlineLayout(Tk_Window tkwin, Drawable drawable,
                            Kez_TextLayout *layoutPtr,
                            Kez_TextStyle *stylePtr, int x, int y)
{
    if (stylePtr->angle != 0.0f) {
        return;
    }
    if (stylePtr->gc == nullptr || (stylePtr->flags & KEZ_TS_UPDATE_GC)) {
        Kez_Ts_ResetStyle(tkwin, stylePtr);
    }
    Display *display = Tk_Display(tkwin);
    // Here the region is set in the GC itself, unlike in Kez_Ts_DrawLayout, which passes it
    // through the font. The mask is removed after the loop so that other users of the GC are not
    // clipped.
    if (stylePtr->clipRegion != nullptr) {
        XSetRegion(display, stylePtr->gc, stylePtr->clipRegion);
    }
    Kez_Font font = stylePtr->font;
    for (int i = 0; i < layoutPtr->numFragments; i++) {
        Kez_TextFragment *fp = layoutPtr->fragments + i;
        int numChars = Tcl_NumUtfChars(fp->text, fp->count);
        font->fontClass->underline(display, drawable, stylePtr->gc, font,
                                   fp->text, fp->count, x + fp->sx,
                                   y + fp->sy, 0, numChars,
                                   stylePtr->maxLength);
    }
    if (stylePtr->clipRegion != nullptr) {
        XSetClipMask(display, stylePtr->gc, None);
    }
}

// ---------------------------------------------------------------------------
// Title layouts: a text wrapped into lines of the style's maximum length.

Kez_TextLayout *Kez_Ts_TitleLayout(const char *text, int numBytes,
                                   Kez_TextStyle *stylePtr)
{
    // Text left over after this many lines is dropped. The bound lets the lines be collected in a
    // fixed array, before their number, and so the size of the layout, is known.
    const int kMaxLines = 50;
    if (text == nullptr) {
        text = "";
        numBytes = 0;
    }
    if (numBytes < 0) {
        numBytes = (int)strlen(text);
    }
    Kez_Font font = stylePtr->font;
    int maxLength = (stylePtr->maxLength > 0) ? stylePtr->maxLength : -1;
    struct Line {
        const char *start;
        int count, width;
    } lines[kMaxLines];
    int numLines = 0;
    const char *p = text;
    const char *end = text + numBytes;
    while (p < end && numLines < kMaxLines) {
        int width = 0;
        // Asking for at least one character makes every pass advance, even when the maximum length
        // is narrower than a single character. Without that, n could be 0 and the loop would never
        // end.
        int n = font->fontClass->measure(font, p, (int)(end - p), maxLength,
                                         TK_AT_LEAST_ONE, &width);
        KEZ_ASSERT(n > 0);
        if (p + n < end) {
            // Break after a word: before the line's last character that is
            // neither letter nor digit, else before an upper-case letter
            // that follows a lower-case one.  A line keeps at least its
            // first character.
            int cut = 0, camel = 0;
            const char *q = p;
            Tcl_UniChar prev = 0;
            while (q < p + n) {
                Tcl_UniChar ch = 0;
                int len = Tcl_UtfToUniChar(q, &ch);
                // The first character is not a candidate for a break, because a cut of 0 stands
                // for none found and a line of no characters would make no progress.
                if (q > p) {
                    if (!Tcl_UniCharIsAlnum(ch)) {
                        cut = (int)(q - p);
                    }
                    if (Tcl_UniCharIsUpper(ch) && Tcl_UniCharIsLower(prev)) {
                        camel = (int)(q - p);
                    }
                }
                prev = ch;
                q += len;
            }
            // If "foo bar" has room for "foo b", the cut is 3: the line is "foo" and the space
            // starts the next one. If "fooBarBaz" has room for "fooBarB", there is no such
            // character, the last change of case is at 6, and the lines are "fooBar" and "Baz".
            if (cut == 0) {
                cut = camel;
            }
            if (cut > 0) {
                n = font->fontClass->measure(font, p, cut, maxLength,
                                             TK_AT_LEAST_ONE, &width);
                KEZ_ASSERT(n > 0);
            }
        }
        lines[numLines].start = p;
        lines[numLines].count = n;
        lines[numLines].width = Kez_TextWidth(font, p, n);
        numLines++;
        p += n;
    }
    Kez_TextLayout *layoutPtr = (Kez_TextLayout *)Kez_AssertCalloc(
        1, sizeof(Kez_TextLayout) +
               sizeof(Kez_TextFragment) *
                   (size_t)(numLines > 0 ? numLines - 1 : 0));
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    int maxWidth = 0;
    for (int i = 0; i < numLines; i++) {
        maxWidth = std::max(maxWidth, lines[i].width);
    }
    int top = stylePtr->yPad.side1;
    for (int i = 0; i < numLines; i++) {
        Kez_TextFragment *fp = layoutPtr->fragments + i;
        // As in Kez_Ts_CreateLayout, the fragment points into the caller's text, which must
        // outlive the layout.
        fp->text = lines[i].start;
        fp->count = lines[i].count;
        fp->width = lines[i].width;
        fp->y = fp->sy = (short)(top + fm.ascent);
        fp->x = fp->sx = (short)JustifiedX(stylePtr, maxWidth, fp->width);
        top += fm.lineSpace;
    }
    layoutPtr->numFragments = numLines;
    layoutPtr->width = maxWidth;
    layoutPtr->height = top - stylePtr->leader;
    return layoutPtr;
}

// ---------------------------------------------------------------------------
// Chunked layouts for the classic widgets.

namespace {

Kez_LayoutChunk *NewChunk(Kez_ChunkLayout **layoutPtrPtr, int *maxPtr,
                          const char *start, int numBytes, int curX,
                          int newX, int y)
{
    Kez_ChunkLayout *layoutPtr = *layoutPtrPtr;
    // Room is doubled when full, so the capacity goes 1, 2, 4 and so on. The reallocation may move
    // the layout, which is why it is passed by address: chunk pointers obtained before this call
    // are no longer valid after it, and the caller must use the one returned.
    if (layoutPtr->numChunks == *maxPtr) {
        if (*maxPtr > INT_MAX / 2) {
            Kez_Panic("too many chunks in a text layout");
        }
        *maxPtr *= 2;
        size_t size = sizeof(Kez_ChunkLayout) +
                      sizeof(Kez_LayoutChunk) * (size_t)(*maxPtr - 1);
        layoutPtr = (Kez_ChunkLayout *)Kez_AssertRealloc(layoutPtr, size);
        *layoutPtrPtr = layoutPtr;
    }
    Kez_LayoutChunk *chunkPtr = layoutPtr->chunks + layoutPtr->numChunks;
    chunkPtr->start = start;
    chunkPtr->numBytes = numBytes;
    chunkPtr->numChars = Tcl_NumUtfChars(start, numBytes);
    // Callers overwrite this with -1 for tabs, newlines and empty chunks. Kez_DrawTextLayout skips
    // such a chunk and Kez_CharBbox treats it as a single unit.
    chunkPtr->numDisplayChars = chunkPtr->numChars;
    chunkPtr->x = curX;
    chunkPtr->y = y;
    chunkPtr->totalWidth = newX - curX;
    chunkPtr->displayWidth = newX - curX;
    layoutPtr->numChunks++;
    return chunkPtr;
}

int ChunkWidth(Kez_Font font, const char *text, int numBytes)
{
    int width = 0;
    font->fontClass->measure(font, text, numBytes, -1, 0, &width);
    return width;
}

} // namespace

// Breaks the text into chunks, each a run on one line ended by a tab, a newline or the wrap
// length, and justifies the lines once the widest is known. The layout keeps pointers to the
// string and the font without copying, so both must outlive it. A null font or string gives null
// and zero sizes.
Kez_ChunkLayout *Kez_ComputeTextLayout(Kez_Font font, const char *string,
                                       int numChars, int wrapLength,
                                       Tk_Justify justify, int flags,
                                       int *widthPtr, int *heightPtr)
{
    if (font == nullptr || string == nullptr) {
        if (widthPtr != nullptr) {
            *widthPtr = 0;
        }
        if (heightPtr != nullptr) {
            *heightPtr = 0;
        }
        return nullptr;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    int lineHeight = fm.ascent + fm.descent;
    int tabWidth = (fm.tabWidth > 0) ? fm.tabWidth : 1;
    int numBytes = (int)strlen(string);
    // The count is in characters and is turned into bytes here. A negative count, or one beyond
    // the end of the string, takes the whole string.
    if (numChars >= 0 && numChars < Tcl_NumUtfChars(string, numBytes)) {
        numBytes = (int)(Tcl_UtfAtIndex(string, numChars) - string);
    }
    if (wrapLength <= 0) {
        wrapLength = -1;
    }
    // Only the tab and newline choices of the caller are honoured. Breaking at words is always on,
    // and the at-least-one flag is switched by the loop itself as each line proceeds.
    flags &= TK_IGNORE_TABS | TK_IGNORE_NEWLINES;
    flags |= TK_WHOLE_WORDS | TK_AT_LEAST_ONE;
    int maxChunks = 1;
    Kez_ChunkLayout *layoutPtr =
        (Kez_ChunkLayout *)Kez_AssertCalloc(1, sizeof(Kez_ChunkLayout));
    layoutPtr->font = font;
    layoutPtr->string = string;
    std::vector<int> lineLengths;
    int baseline = fm.ascent;
    int maxWidth = 0;
    int curX = 0;
    const char *end = string + numBytes;
    const char *start = string;
    while (start < end) {
        const char *special = start;
        for (; special < end; special++) {
            if (!(flags & TK_IGNORE_NEWLINES) &&
                (*special == '\n' || *special == '\r')) {
                break;
            }
            if (!(flags & TK_IGNORE_TABS) && *special == '\t') {
                break;
            }
        }
        Kez_LayoutChunk *chunkPtr = nullptr;
        bool newline = false;
        if (start < special) {
            int newX = 0;
            // The measuring call takes a negative length as no limit, so the room left on a
            // wrapped line is kept from going below 0.
            int room = (wrapLength < 0) ? -1 : std::max(wrapLength - curX, 0);
            int n = font->fontClass->measure(font, start,
                                             (int)(special - start), room,
                                             flags, &newX);
            newX += curX;
            // Only the first item of a line is forced to fit. After a tab, a word that is too wide
            // may yield 0 bytes and so move to the next line, for which the flag is set again
            // below. Without that, a line could take nothing and the loop would not advance.
            flags &= ~TK_AT_LEAST_ONE;
            if (n > 0) {
                chunkPtr = NewChunk(&layoutPtr, &maxChunks, start, n, curX,
                                    newX, baseline);
                start += n;
                curX = newX;
            }
        }
        if (start == special && special < end) {
            chunkPtr = nullptr;
            if (*special == '\t') {
                // Moves to the next multiple of the tab width strictly beyond curX. With a tab
                // width of 8, a tab at 10 goes to 18 - 2 = 16, and one at 16 goes to 24. The chunk
                // covers the gap, so the tab has a width that Kez_CharBbox can report.
                int newX = curX + tabWidth;
                newX -= newX % tabWidth;
                NewChunk(&layoutPtr, &maxChunks, start, 1, curX, newX,
                         baseline)->numDisplayChars = -1;
                start++;
                curX = newX;
                flags &= ~TK_AT_LEAST_ONE;
                if (start < end && (wrapLength < 0 || newX <= wrapLength)) {
                    continue;       // More fits on this line.
                }
            } else {
                NewChunk(&layoutPtr, &maxChunks, start, 1, curX, curX,
                         baseline)->numDisplayChars = -1;
                start++;
                // After an explicit newline the white space that follows is indentation of the
                // next line and must be kept, so the skipping below is left out.
                newline = true;
            }
        }
        if (!newline) {
            // The line ends here: the white space after it belongs to its
            // last chunk, counted in the total width only.
            while (start < end && isspace((unsigned char)*start)) {
                if (!(flags & TK_IGNORE_NEWLINES) &&
                    (*start == '\n' || *start == '\r')) {
                    break;
                }
                if (!(flags & TK_IGNORE_TABS) && *start == '\t') {
                    break;
                }
                start++;
            }
            if (chunkPtr != nullptr) {
                const char *chunkEnd = chunkPtr->start + chunkPtr->numBytes;
                int extra = (int)(start - chunkEnd);
                if (extra > 0) {
                    int w = ChunkWidth(font, chunkEnd, extra);
                    chunkPtr->numBytes += extra;
                    chunkPtr->numChars += Tcl_NumUtfChars(chunkEnd, extra);
                    // The display width and the display character count stay as they were, so the
                    // spaces are neither drawn nor counted when lines are justified. They still
                    // belong to the chunk's characters, which keeps character indices in step with
                    // the string.
                    chunkPtr->totalWidth = w + curX - chunkPtr->x;
                }
            }
        }
        flags |= TK_AT_LEAST_ONE;
        maxWidth = std::max(maxWidth, curX);
        lineLengths.push_back(curX);
        curX = 0;
        baseline += lineHeight;
    }
    // A final newline starts an empty last line.
    if (layoutPtr->numChunks > 0 && !(flags & TK_IGNORE_NEWLINES) &&
        layoutPtr->chunks[layoutPtr->numChunks - 1].start[0] == '\n') {
        NewChunk(&layoutPtr, &maxChunks, start, 0, curX, curX, baseline)
            ->numDisplayChars = -1;
        lineLengths.push_back(curX);
        baseline += lineHeight;
    }
    layoutPtr->width = maxWidth;
    // The baseline stands one line beyond the last, so with ascent 10 and descent 3 two lines give
    // 10 + 26 - 10 = 26.
    int height = baseline - fm.ascent;
    if (layoutPtr->numChunks == 0) {
        // One empty chunk, so that every user finds a chunk.
        height = lineHeight;
        layoutPtr->numChunks = 1;
        Kez_LayoutChunk *chunkPtr = layoutPtr->chunks;
        chunkPtr->start = string;
        chunkPtr->numBytes = chunkPtr->numChars = 0;
        chunkPtr->numDisplayChars = -1;
        chunkPtr->x = 0;
        chunkPtr->y = fm.ascent;
        chunkPtr->totalWidth = chunkPtr->displayWidth = 0;
    } else {
        size_t line = 0;
        int y = layoutPtr->chunks[0].y;
        for (int i = 0; i < layoutPtr->numChunks; i++) {
            Kez_LayoutChunk *chunkPtr = layoutPtr->chunks + i;
            // Chunks are stored line by line, so a change of y means the next entry of
            // lineLengths. This holds because each line has at least one chunk and pushes one
            // length. For a line of 60 in a layout of 100, a centred chunk moves by 20 and a
            // right-justified one by 40.
            if (chunkPtr->y != y) {
                line++;
                y = chunkPtr->y;
            }
            int extra = maxWidth - lineLengths[line];
            if (justify == TK_JUSTIFY_CENTER) {
                chunkPtr->x += extra / 2;
            } else if (justify == TK_JUSTIFY_RIGHT) {
                chunkPtr->x += extra;
            }
        }
    }
    if (widthPtr != nullptr) {
        *widthPtr = layoutPtr->width;
    }
    if (heightPtr != nullptr) {
        *heightPtr = height;
    }
    return layoutPtr;
}

// Draws the characters from firstChar up to but not including lastChar; a negative lastChar means
// to the end. Both are kept relative to the current chunk by subtracting its characters. For
// chunks of 5 and 6 characters and the range 3 to 8, the first draws its characters 3 and 4, the
// range becomes -2 to 3, and the second draws its first three.
void Kez_DrawTextLayout(Display *display, Drawable drawable, GC gc,
                        Kez_ChunkLayout *layoutPtr, int x, int y,
                        int firstChar, int lastChar)
{
    if (layoutPtr == nullptr) {
        return;
    }
    Kez_Font font = layoutPtr->font;
    if (lastChar < 0) {
        lastChar = INT_MAX;
    }
    for (int i = 0; i < layoutPtr->numChunks; i++) {
        Kez_LayoutChunk *chunkPtr = layoutPtr->chunks + i;
        int numDisplayChars = chunkPtr->numDisplayChars;
        if (numDisplayChars > 0 && firstChar < numDisplayChars) {
            const char *firstByte = chunkPtr->start;
            int drawX = 0;
            if (firstChar > 0) {
                firstByte = Tcl_UtfAtIndex(chunkPtr->start, firstChar);
                // A chunk entered in the middle starts further right by the width of the
                // characters left out, so a partial redraw lands on the same pixels as the full
                // text.
                drawX = ChunkWidth(font, chunkPtr->start,
                                   (int)(firstByte - chunkPtr->start));
            } else {
                firstChar = 0;
            }
            if (lastChar < numDisplayChars) {
                numDisplayChars = lastChar;
            }
            const char *lastByte =
                Tcl_UtfAtIndex(chunkPtr->start, numDisplayChars);
            if (lastByte > firstByte) {
                font->fontClass->draw(display, drawable, gc, font, 24, 0.0f,
                                      firstByte, (int)(lastByte - firstByte),
                                      x + chunkPtr->x + drawX,
                                      y + chunkPtr->y);
            }
        }
        firstChar -= chunkPtr->numChars;
        lastChar -= chunkPtr->numChars;
        if (lastChar <= 0) {
            break;
        }
    }
}

// Finds the box of a character relative to the layout's upper left corner, walking the chunks and
// subtracting their characters from the index. The index one past the last character is accepted
// too and gives a box of no width, as an insertion cursor needs. Output pointers may be null, and
// on a return of 0 nothing is written.
int Kez_CharBbox(Kez_ChunkLayout *layoutPtr, int index, int *xPtr, int *yPtr,
                 int *widthPtr, int *heightPtr)
{
    if (layoutPtr == nullptr || index < 0) {
        return 0;
    }
    Kez_Font font = layoutPtr->font;
    Kez_LayoutChunk *chunkPtr = nullptr;
    int x = 0, w = 0;
    bool found = false;
    for (int i = 0; i < layoutPtr->numChunks; i++) {
        chunkPtr = layoutPtr->chunks + i;
        if (chunkPtr->numDisplayChars < 0) {
            // Tabs and newlines stand alone in their chunk, so only a remaining index of 0 can
            // mean this one, and its box is the full width of the chunk. The empty last line after
            // a final newline has no characters but is found in the same way.
            if (index == 0) {
                x = chunkPtr->x;
                w = chunkPtr->totalWidth;
                found = true;
                break;
            }
        } else if (index < chunkPtr->numChars) {
            const char *at = Tcl_UtfAtIndex(chunkPtr->start, index);
            x = chunkPtr->x +
                ChunkWidth(font, chunkPtr->start, (int)(at - chunkPtr->start));
            w = ChunkWidth(font, at, (int)(Tcl_UtfNext(at) - at));
            found = true;
            break;
        }
        index -= chunkPtr->numChars;
    }
    if (!found) {
        if (index != 0 || chunkPtr == nullptr) {
            return 0;
        }
        // Just past the last character.
        x = chunkPtr->x + chunkPtr->totalWidth;
        w = 0;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    if (yPtr != nullptr) {
        *yPtr = chunkPtr->y - fm.ascent;
    }
    if (heightPtr != nullptr) {
        *heightPtr = fm.ascent + fm.descent;
    }
    // White space at a line's end can reach beyond the layout's width, which leaves it out, so the
    // box is kept inside. In a layout 50 wide, a space at 48 that is 6 wide is reported 2 wide,
    // and one starting beyond 50 is moved to 50 with no width.
    if (x > layoutPtr->width) {
        x = layoutPtr->width;
    }
    if (xPtr != nullptr) {
        *xPtr = x;
    }
    if (widthPtr != nullptr) {
        if (x + w > layoutPtr->width) {
            w = layoutPtr->width - x;
        }
        *widthPtr = w;
    }
    return 1;
}

void Kez_UnderlineTextLayout(Display *display, Drawable drawable, GC gc,
                             Kez_ChunkLayout *layoutPtr, int x, int y,
                             int underline)
{
    int bx, by, bw;
    // The bounding box call comes first because it also rejects a null layout and a negative
    // index, and it fills bx, by and bw only on success. A newline or the position past the end
    // has no width and gets no line.
    if (Kez_CharBbox(layoutPtr, underline, &bx, &by, &bw, nullptr) == 0 ||
        bw <= 0) {
        return;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(layoutPtr->font, &fm);
    // The box starts an ascent above the baseline, so adding the ascent gives the baseline back,
    // and the font's underline position counts from there. The line is at least 1 pixel thick,
    // even for a font that reports 0.
    XFillRectangle(display, drawable, gc, x + bx,
                   y + by + fm.ascent + fm.underlinePos, (unsigned)bw,
                   (unsigned)std::max(fm.underlineHeight, 1));
}

} // extern "C"
