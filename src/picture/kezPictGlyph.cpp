// kezPictGlyph.cpp --
//
// Check box, radio button and delete glyphs painted as small pictures with
// one colour brush whose colour changes between the steps.

#include "kez.h"
#include "kezBg.h"
#include "kezPaintBrush.h"
#include "kezPictDraw.h"
#include "kezPictGlyph.h"
#include "kezPictInt.h"
#include "kezPicture.h"

#include <algorithm>

namespace {

// Paints check box, radio button and delete glyphs, each into a new picture that the caller then
// owns. A painter clamps the size, opens a KezPictMayFail scope, creates and blanks the picture,
// then lays shapes over one another from back to front, so the order of the paint calls is the
// order of the layers. One brush is recoloured between the shapes. At the end the brush is freed
// and Finished turns an allocation failure seen by the scope into NULL.
Kez_Pixel Clear()
{
    Kez_Pixel p;
    p.u32 = 0;
    return p;
}

// Glyph sizes are clamped to what a picture can be.
int GlyphSide(int n)
{
    return std::clamp(n, 1, (int)KEZ_PIC_MAX_SIZE);
}

// Glyph sizes come from widget options a script chose: when memory for a
// glyph or for a scratch picture of its painting runs out, the function
// returns NULL (no glyph is drawn) instead of ending the process.
Kez_Picture Finished(Kez_Picture picture, const KezPictMayFail &mayFail)
{
    // An existing picture may still lack a layer whose scratch picture could not be had, so it is
    // freed, not handed out half painted.
    if (picture != nullptr && mayFail.Failed()) {
        Kez_FreePicture(picture);
        return nullptr;
    }
    return picture;
}

} // namespace

extern "C" uint32_t Kez_XColorToPixel(XColor *colorPtr)
{
    Kez_Pixel p;
    // Dividing by 257 maps 16-bit channels onto bytes: 65535 gives 255 and 32896 gives 128.
    p.Red = (unsigned char)(colorPtr->red / 257);
    p.Green = (unsigned char)(colorPtr->green / 257);
    p.Blue = (unsigned char)(colorPtr->blue / 257);
    p.Alpha = 0xFF;
    return p.u32;
}

// A null colour leaves out its layer: the fill, the outline or the check mark.
extern "C" Kez_Picture Kez_PaintCheckbox(int width, int height,
                                         XColor *fillColorPtr,
                                         XColor *outlineColorPtr,
                                         XColor *checkColorPtr, int on)
{
    width = GlyphSide(width);
    height = GlyphSide(height);
    // The scope must open before the first allocation and last until Finished has asked it.
    KezPictMayFail mayFail;
    Kez_Picture picture = Kez_CreatePicture(width, height);
    if (picture == nullptr) {
        return nullptr;
    }
    Kez_BlankPicture(picture, Clear());
    picture->flags |= KEZ_PIC_BLEND;
    Kez_PaintBrush brush = Kez_NewColorBrush(0xFF000000);
    if (fillColorPtr != nullptr) {
        Kez_SetColorBrushColor(brush, Kez_XColorToPixel(fillColorPtr));
        // The fill is inset by one pixel on each side, which leaves the border for the outline.
        Kez_PaintRectangle(picture, 1, 1, width - 2, height - 2, 0, 0, brush,
                           1);
        picture->flags &= (uint16_t)~KEZ_PIC_BLEND;
    }
    if (outlineColorPtr != nullptr) {
        Kez_SetColorBrushColor(brush, Kez_XColorToPixel(outlineColorPtr));
        Kez_PaintRectangle(picture, 0, 0, width, height, 0, 1, brush, 1);
    }
    if (on && checkColorPtr != nullptr) {
        // The check mark scales with the size. At 15 x 15 both c and d are 10 and the corners are
        // (2,6), (2,8), (6,12), (12,4), (12,2) and (6,9); the seventh point repeats the first and
        // is not in the count passed.
        float c = (float)(height - 5), d = (float)(width - 5);
        float w = (float)width, h = (float)height;
        Kez_Point2f pts[7] = {
            {2.0f, 2.0f + 0.4f * c},    {2.0f, 2.0f + 0.6f * c},
            {2.0f + 0.4f * d, h - 3.0f}, {w - 3.0f, 2.0f + 0.2f * c},
            {w - 3.0f, 2.0f},           {2.0f + 0.4f * d, 2.0f + 0.7f * c},
            {2.0f, 2.0f + 0.4f * c},
        };
        Kez_Shadow shadow;
        Kez_Shadow_Set(&shadow, 2, 2, 0x5F000000, 0x5F);
        Kez_SetColorBrushColor(brush, Kez_XColorToPixel(checkColorPtr));
        Kez_PaintPolygonAA(picture, 6, pts, brush, &shadow);
    }
    Kez_FreeBrush(brush);
    picture->flags |= KEZ_PIC_PREMULT_COLORS;
    return Finished(picture, mayFail);
}

namespace {

// Clearing the flag after painting keeps a later premultiply pass from skipping this picture.
void Disc(Kez_Picture picture, Kez_PaintBrush brush, uint32_t color, int cx,
          int cy, int r)
{
    Kez_SetColorBrushColor(brush, color);
    Kez_PaintCircle(picture, cx, cy, r, 0.0, brush, 1);
    picture->flags &= (uint16_t)~KEZ_PIC_PREMULT_COLORS;
}

} // namespace

// Unlike the check box, this needs a fill colour that is not null, and an indicator colour too
// when on is set.
extern "C" Kez_Picture Kez_PaintRadioButton(int width, int height, Kez_Bg bg,
                                            XColor *fillColorPtr,
                                            XColor *indicatorColorPtr, int on)
{
    width = GlyphSide(width);
    height = GlyphSide(height);
    KezPictMayFail mayFail;
    Kez_Picture picture = Kez_CreatePicture(width, height);
    if (picture == nullptr) {
        return nullptr;
    }
    Kez_BlankPicture(picture, Clear());
    Kez_PaintBrush bgBrush = Kez_Bg_PaintBrush(bg);
    if (bgBrush != nullptr) {
        Kez_SetBrushRegion(bgBrush, 0, 0, width, height);
        Kez_PaintRectangle(picture, 0, 0, width, height, 0, 0, bgBrush, 1);
    }
    Kez_Pixel base;
    base.u32 = Kez_XColorToPixel(Kez_Bg_BorderColor(bg));
    int R = base.Red, G = base.Green, B = base.Blue;
    Kez_Pixel light, second;
    // Very dark borders get a lighter first shade, others get half their value. Grey 42 weighs
    // about 3140 and becomes 95; grey 43 weighs about 3291 and becomes 21.
    if (0.5 * R * R + G * G + 0.28 * B * B < 3251.25) {
        light.Red = (unsigned char)((3 * R + 255) / 4);
        light.Green = (unsigned char)((3 * G + 255) / 4);
        light.Blue = (unsigned char)((3 * B + 255) / 4);
    } else {
        light.Red = (unsigned char)(R >> 1);
        light.Green = (unsigned char)(G >> 1);
        light.Blue = (unsigned char)(B >> 1);
    }
    light.Alpha = 0xFF;
    // Takes the larger of 1.4 times the value, capped at 255, and the midpoint to 255: 100 gives
    // 177, 200 gives 255. The midpoint lifts even a zero channel, to 127.
    auto brighter = [](int c) {
        return std::max(std::min(c * 14 / 10, 255), (c + 255) / 2);
    };
    // From green 243 up there is little room to brighten, so the second shade is 90 percent
    // instead: 255 becomes 229.
    if (G > 242.25) {
        second.Red = (unsigned char)(R * 90 / 100);
        second.Green = (unsigned char)(G * 90 / 100);
        second.Blue = (unsigned char)(B * 90 / 100);
    } else {
        second.Red = (unsigned char)brighter(R);
        second.Green = (unsigned char)brighter(G);
        second.Blue = (unsigned char)brighter(B);
    }
    second.Alpha = 0xFF;
    int cx = width / 2, cy = height / 2;
    // The radius follows the width alone: 16 gives 6, while 1 gives -1 and is raised to 0.
    int r = ((width & ~1) - 3) / 2;
    if (r < 0) {
        r = 0;
    }
    Kez_PaintBrush brush = Kez_NewColorBrush(0xFF000000);
    // The fill disc, drawn last and shifted by one, covers the middle of the other two. What stays
    // visible is a rim of the first shade at the upper left and of the second at the lower right.
    Disc(picture, brush, light.u32, cx, cy, r);
    Disc(picture, brush, second.u32, cx + 2, cy + 2, r);
    Disc(picture, brush, Kez_XColorToPixel(fillColorPtr), cx + 1, cy + 1, r);
    if (on) {
        // A radius of 6 gives an indicator of 4; radii 0 and 1 would give 0 and get 2.
        int ri = 2 * r / 3;
        if (ri == 0) {
            ri = 2;
        }
        Disc(picture, brush, Kez_XColorToPixel(indicatorColorPtr), cx + 1,
             cy + 1, ri);
    }
    Kez_FreeBrush(brush);
    return Finished(picture, mayFail);
}

extern "C" Kez_Picture Kez_PaintRadioButtonOld(int width, int height,
                                               XColor *bgColorPtr,
                                               XColor *fillColorPtr, XColor *,
                                               XColor *indicatorColorPtr,
                                               int on)
{
    // The width is made even; 1 would become 0, hence the floor of 2.
    width = GlyphSide(width) & ~1;
    if (width < 2) {
        width = 2;
    }
    height = GlyphSide(height);
    KezPictMayFail mayFail;
    Kez_Picture picture = Kez_CreatePicture(width, height);
    if (picture == nullptr) {
        return nullptr;
    }
    Kez_Pixel bgColor;
    bgColor.u32 = Kez_XColorToPixel(bgColorPtr);
    Kez_BlankPicture(picture, bgColor);
    int cx = (width - 6) / 2 + 1, cy = (height - 6) / 2 + 1;
    int r = (width - 5) / 2;
    if (r < 0) {
        r = 0;
    }
    Kez_PaintBrush brush = Kez_NewColorBrush(0xFF000000);
    // The extra 7 pixels give the blur room around the disc. For r = 5 the side is 17 and the disc
    // spans 2 to 12.
    Kez_Picture shadow = Kez_CreatePicture(2 * r + 7, 2 * r + 7);
    if (shadow == nullptr) {
        Kez_FreeBrush(brush);
        return Finished(picture, mayFail);
    }
    Kez_BlankPicture(shadow, Clear());
    Kez_PaintCircle(shadow, r + 2, r + 2, r, 0.0, brush, 1);
    // The disc is black, so its colour bytes are the same premultiplied or not.
    shadow->flags |= KEZ_PIC_PREMULT_COLORS;
    Kez_BlurPicture(shadow, shadow, 1, 3);
    // The shadow's centre lands at (cx + 2, cy + 2), so it shows below and to the right of the
    // disc painted later.
    int sx = cx - r, sy = cy - r;
    // Composite the shadow where it lies inside the picture.
    for (int j = 0; j < shadow->height; j++) {
        int y = sy + j;
        if (y < 0 || y >= picture->height) {
            continue;
        }
        for (int i = 0; i < shadow->width; i++) {
            int x = sx + i;
            if (x < 0 || x >= picture->width) {
                continue;
            }
            Kez_Pixel s = *Kez_PicturePixel(shadow, i, j);
            Kez_Pixel *d = Kez_PicturePixel(picture, x, y);
            // Source-over with a premultiplied source: a channel of 200 under shadow alpha 51
            // keeps 160. The background is opaque, so its alpha stays 255.
            unsigned int inv = 255 - s.Alpha;
            auto sc = [](unsigned int v, unsigned int f) {
                unsigned int t = v * f + 128;
                return (t + (t >> 8)) >> 8;
            };
            d->Red = (unsigned char)(s.Red + sc(d->Red, inv));
            d->Green = (unsigned char)(s.Green + sc(d->Green, inv));
            d->Blue = (unsigned char)(s.Blue + sc(d->Blue, inv));
            d->Alpha = (unsigned char)(s.Alpha + sc(d->Alpha, inv));
        }
    }
    Kez_FreePicture(shadow);
    Disc(picture, brush, Kez_XColorToPixel(fillColorPtr), cx, cy, r);
    if (on) {
        Disc(picture, brush, Kez_XColorToPixel(indicatorColorPtr), cx, cy,
             (r < 3) ? 2 : r - 2);
    }
    Kez_FreeBrush(brush);
    return Finished(picture, mayFail);
}

extern "C" Kez_Picture Kez_PaintDelete(int width, int height, XColor *,
                                       XColor *fillColorPtr,
                                       XColor *symbolColorPtr, int)
{
    width = GlyphSide(width);
    height = GlyphSide(height);
    KezPictMayFail mayFail;
    Kez_Picture picture = Kez_CreatePicture(width, height);
    if (picture == nullptr) {
        return nullptr;
    }
    Kez_BlankPicture(picture, Clear());
    int a = width / 2;
    Kez_PaintBrush brush = Kez_NewColorBrush(Kez_XColorToPixel(fillColorPtr));
    // Discs start at width 6; width 16 gives centre (7,7) and radius 6.
    if (a - 2 > 0) {
        Kez_PaintCircle(picture, a - 1, a - 1, a - 2, 0.0, brush, 0);
    }
    picture->flags &= (uint16_t)~KEZ_PIC_PREMULT_COLORS;
    Kez_SetColorBrushColor(brush, Kez_XColorToPixel(symbolColorPtr));
    float fa = (float)a;
    // Two crossing bars of fixed size, centred on (a - 1, a - 1) like the disc. For a = 8 the
    // first runs from around (4.5,4.5) to (9.5,9.5).
    Kez_Point2f bar1[4] = {{fa - 3, fa - 4}, {fa - 4, fa - 3},
                           {fa + 1, fa + 2}, {fa + 2, fa + 1}};
    Kez_Point2f bar2[4] = {{fa + 2, fa - 3}, {fa + 1, fa - 4},
                           {fa - 4, fa + 1}, {fa - 3, fa + 2}};
    Kez_PaintPolygonAA(picture, 4, bar1, brush, nullptr);
    Kez_PaintPolygonAA(picture, 4, bar2, brush, nullptr);
    Kez_FreeBrush(brush);
    return Finished(picture, mayFail);
}
