// kezText.cpp --
//
// Text styles and text layouts: measuring and placing lines of text for a
// style, drawing them upright, with a rotatable font, or through a rotated
// one-bit stencil, truncating with "...", and anchor arithmetic.

#include "kez.h"
#include "kezPictImage.h"
#include "kezText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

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
    if (!(stylePtr->state & 0x6) || stylePtr->bg == nullptr) {
        return false;
    }
    Tk_3DBorder border = Kez_Bg_Border(stylePtr->bg);
    if (border == nullptr) {
        return false;
    }
    XGCValues light, dark;
    XGetGCValues(Tk_Display(tkwin), Tk_3DBorderGC(tkwin, border, TK_3D_LIGHT_GC),
                 GCForeground, &light);
    XGetGCValues(Tk_Display(tkwin), Tk_3DBorderGC(tkwin, border, TK_3D_DARK_GC),
                 GCForeground, &dark);
    bool swap = (stylePtr->state & 0x4) != 0;
    *firstPtr = swap ? dark.foreground : light.foreground;
    *secondPtr = swap ? light.foreground : dark.foreground;
    return true;
}

void RestoreForeground(Display *display, Kez_TextStyle *stylePtr)
{
    if (stylePtr->color != nullptr) {
        XSetForeground(display, stylePtr->gc, stylePtr->color->pixel);
    }
}

} // namespace

extern "C" {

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
    stylePtr->xPad.side1 = stylePtr->xPad.side2 = 0;
    stylePtr->yPad.side1 = stylePtr->yPad.side2 = 0;
}

void Kez_Ts_ResetStyle(Tk_Window tkwin, Kez_TextStyle *stylePtr)
{
    XGCValues gcValues;
    unsigned long mask = GCFont;
    gcValues.font = stylePtr->font->fontClass->id(stylePtr->font);
    if (stylePtr->color != nullptr) {
        mask |= GCForeground;
        gcValues.foreground = stylePtr->color->pixel;
    }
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
        stylePtr->gc = nullptr;
    }
}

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
    if (numBytes > 0 && end[-1] != '\n') {
        numLines++;
    }
    Kez_TextLayout *layoutPtr = (Kez_TextLayout *)Kez_AssertCalloc(
        1, sizeof(Kez_TextLayout) +
               sizeof(Kez_TextFragment) * (size_t)(numLines > 0 ? numLines - 1 : 0));
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(stylePtr->font, &fm);
    int lineHeight = fm.lineSpace + stylePtr->leader;
    int y = stylePtr->yPad.side1 + fm.ascent;
    int maxWidth = 0;
    int count = 0;
    const char *start = text;
    for (const char *p = text; p <= end && count < numLines; p++) {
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
    for (int i = 0; i < count; i++) {
        Kez_TextFragment *fp = layoutPtr->fragments + i;
        int x;
        switch (stylePtr->justify) {
        case TK_JUSTIFY_RIGHT:
            x = width - fp->width - stylePtr->xPad.side2;
            break;
        case TK_JUSTIFY_CENTER:
            x = (width - fp->width) / 2;
            break;
        default:
            x = stylePtr->xPad.side1;
            break;
        }
        fp->x = fp->sx = (short)x;
    }
    layoutPtr->numFragments = count;
    layoutPtr->width = width;
    // The y after the last line, less the ascent of a next line.
    layoutPtr->height = y - fm.ascent + stylePtr->yPad.side2 -
                        stylePtr->leader;
    return layoutPtr;
}

void Kez_FreeTextLayout(Kez_TextLayout *layoutPtr)
{
    if (layoutPtr != nullptr) {
        Kez_Free(layoutPtr);
    }
}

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
    return (bytes < numBytes) ? width + ellipsis : width;
}

void Kez_DrawWithEllipsis(Tk_Window, Drawable drawable, GC gc, Kez_Font font,
                          int depth, const char *text, float angle,
                          int numBytes, int x, int y, int maxLength)
{
    int ellipsis = Kez_TextWidth(font, kEllipsis, 3);
    if (maxLength < ellipsis) {
        return;
    }
    int bytes;
    FitChars(font, text, numBytes, maxLength - ellipsis, &bytes);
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
    int bpr = (width + 7) / 8;
    unsigned char *bits =
        (unsigned char *)Kez_AssertCalloc((size_t)bpr * (size_t)height, 1);
    unsigned long black = BlackPixelOfScreen(screen);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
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

void Kez_RotateStartingTextPositions(Kez_TextLayout *layoutPtr, float angle)
{
    int w = layoutPtr->width, h = layoutPtr->height;
    double rw, rh;
    Kez_GetBoundingBox(w, h, angle, &rw, &rh, nullptr);
    double rad = -angle * M_PI / 180.0;
    double s = sin(rad), c = cos(rad);
    for (int i = 0; i < layoutPtr->numFragments; i++) {
        Kez_TextFragment *fp = layoutPtr->fragments + i;
        double dx = fp->x - w / 2.0, dy = fp->y - h / 2.0;
        fp->sx = (short)Floor(c * dx - s * dy + rw / 2.0);
        fp->sy = (short)Floor(s * dx + c * dy + rh / 2.0);
    }
}

void Kez_TranslateAnchor(int x, int y, int width, int height,
                         Tk_Anchor anchor, int *xPtr, int *yPtr)
{
    switch (anchor) {
    case TK_ANCHOR_N: x -= width / 2; break;
    case TK_ANCHOR_NE: x -= width; break;
    case TK_ANCHOR_E: x -= width; y -= height / 2; break;
    case TK_ANCHOR_SE: x -= width; y -= height; break;
    case TK_ANCHOR_S: x -= width / 2; y -= height; break;
    case TK_ANCHOR_SW: y -= height; break;
    case TK_ANCHOR_W: y -= height / 2; break;
    case TK_ANCHOR_CENTER: x -= width / 2; y -= height / 2; break;
    default: break;
    }
    *xPtr = x;
    *yPtr = y;
}

Kez_Point2d Kez_AnchorPoint(double x, double y, double width, double height,
                            Tk_Anchor anchor)
{
    switch (anchor) {
    case TK_ANCHOR_N: x -= width / 2; break;
    case TK_ANCHOR_NE: x -= width; break;
    case TK_ANCHOR_E: x -= width; y -= height / 2; break;
    case TK_ANCHOR_SE: x -= width; y -= height; break;
    case TK_ANCHOR_S: x -= width / 2; y -= height; break;
    case TK_ANCHOR_SW: y -= height; break;
    case TK_ANCHOR_W: y -= height / 2; break;
    case TK_ANCHOR_CENTER: x -= width / 2; y -= height / 2; break;
    default: break;
    }
    Kez_Point2d p = {x, y};
    return p;
}

void Kez_Ts_DrawLayout(Tk_Window tkwin, Drawable drawable,
                       Kez_TextLayout *layoutPtr, Kez_TextStyle *stylePtr,
                       int x, int y)
{
    if (stylePtr->gc == nullptr || (stylePtr->flags & KEZ_TS_UPDATE_GC)) {
        Kez_Ts_ResetStyle(tkwin, stylePtr);
    }
    float angle = (float)fmod((double)stylePtr->angle, 360.0);
    if (!std::isfinite(angle)) {
        angle = 0.0f;
    }
    if (angle < 0.0f) {
        angle += 360.0f;
    }
    stylePtr->angle = angle;
    Kez_Font font = stylePtr->font;
    font->clipRegion = stylePtr->clipRegion;
    Display *display = Tk_Display(tkwin);
    int width = layoutPtr->width;
    if (stylePtr->maxLength > 0 && stylePtr->maxLength < width) {
        width = stylePtr->maxLength;
    }
    unsigned long first = 0, second = 0;
    bool emboss = EmbossPixels(tkwin, stylePtr, &first, &second);
    if (angle == 0.0f) {
        int x0, y0;
        Kez_TranslateAnchor(x, y, width, layoutPtr->height,
                            (Tk_Anchor)stylePtr->anchor, &x0, &y0);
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
        int saveWidth = layoutPtr->width;
        layoutPtr->width = width;
        Kez_RotateStartingTextPositions(layoutPtr, angle);
        layoutPtr->width = saveWidth;
        double rw, rh;
        Kez_GetBoundingBox(width, layoutPtr->height, angle, &rw, &rh,
                           nullptr);
        int x0, y0;
        Kez_TranslateAnchor(x, y, (int)rw, (int)rh,
                            (Tk_Anchor)stylePtr->anchor, &x0, &y0);
        if (emboss) {
            XSetForeground(display, stylePtr->gc, first);
            Kez_DrawLayout(tkwin, drawable, stylePtr->gc, font,
                           Tk_Depth(tkwin), x0 + 1, angle, y0 + 1, layoutPtr,
                           stylePtr->maxLength);
            XSetForeground(display, stylePtr->gc, second);
        }
        Kez_DrawLayout(tkwin, drawable, stylePtr->gc, font, Tk_Depth(tkwin),
                       x0, angle, y0, layoutPtr, stylePtr->maxLength);
        if (emboss) {
            RestoreForeground(display, stylePtr);
        }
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
                XSetClipMask(display, stylePtr->gc, rotated);
                if (emboss) {
                    XSetForeground(display, stylePtr->gc, first);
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
                XSetClipMask(display, stylePtr->gc, None);
                XSetClipOrigin(display, stylePtr->gc, 0, 0);
                Tk_FreePixmap(display, rotated);
            }
        }
    }
    font->clipRegion = nullptr;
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
    if (text == nullptr || *text == '\0') {
        return;
    }
    Kez_TextLayout *layoutPtr = Kez_Ts_CreateLayout(text, -1, stylePtr);
    Kez_Ts_DrawLayout(tkwin, drawable, layoutPtr, stylePtr, x, y);
    double w = layoutPtr->width, h = layoutPtr->height;
    if (stylePtr->angle != 0.0f) {
        Kez_GetBoundingBox(layoutPtr->width, layoutPtr->height,
                           stylePtr->angle, &w, &h, nullptr);
    }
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

} // extern "C"
