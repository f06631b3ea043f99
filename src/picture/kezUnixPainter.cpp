// kezUnixPainter.cpp --
//
// The painter: the one route between pictures and X drawables.  A painter
// per display, visual, colormap, depth and gamma converts picture pixels to
// the visual's pixel values (allocating a colour cube on mapped visuals)
// and reads drawables back into pictures.  Painters are shared through a
// process-wide table and reference counted.

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <tk.h>

#include "kez.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezPictImage.h"
#include "kezPictInt.h"
#include "kezWindow.h"

struct Kez_PainterRec {
    Display *display;
    Visual *visual;
    Colormap colormap;
    int depth;
    float gamma;
    int flags;
    int refCount;
    Kez_HashEntry *hashPtr;
    int numColors;
    int nRed, nGreen, nBlue;
    unsigned long pixels[256];
    int numPixels;
    GC gc;
    int red[256], green[256], blue[256];
    int redAdjust, greenAdjust, blueAdjust;
    int redShift, greenShift, blueShift;
    unsigned int redMask, greenMask, blueMask;
    unsigned char gammaTable[256];
    unsigned char igammaTable[256];
    Kez_Pixel palette[256];
    // TrueColor: the whole pixel bits of each channel value, inverse gamma
    // applied, so that painting is three lookups a pixel.
    uint32_t trueRed[256], trueGreen[256], trueBlue[256];
    // The palette as error diffusion reads it.
    KezDitherTables ditherTables;
    // The colours of the pixel values read back, for visuals whose
    // colormap cells never change (asked of the server once).
    bool readTableValid;
    int readMapEntries;
    Kez_Pixel readTable[256];
    // A clip region is set on gc.
    bool clipped;
};

#define PAINTER_PRIVATE_GC 0x1

namespace {

// Display, visual, colormap, depth and gamma: 8 words of 32 bits.
struct PainterKey {
    Display *display;
    Visual *visual;
    Colormap colormap;
    int depth;
    float gamma;
};
static_assert(sizeof(PainterKey) == 32, "painter keys are 8 words");

Kez_HashTable painterTable;
bool painterTableInit = false;

int CountBits(unsigned long mask)
{
    return __builtin_popcountl(mask);
}

int LowBit(unsigned long mask)
{
    return (mask == 0) ? 32 : __builtin_ctzl(mask);
}

unsigned char ClampGamma(double v)
{
    v = v * 255.0 + 0.5;
    if (!(v >= 0.0)) {
        return 0;
    }
    if (v > 255.0) {
        return 255;
    }
    return (unsigned char)v;
}

// Shades per channel of the mapped classes by depth 3..15.
const int mappedShades[13][3] = {
    {2, 2, 2},    {2, 3, 2},    {3, 4, 2},    {4, 5, 3},    {5, 6, 4},
    {7, 7, 4},    {8, 10, 6},   {10, 12, 8},  {14, 15, 9},  {16, 20, 12},
    {20, 24, 16}, {26, 30, 20}, {32, 32, 30},
};

bool IsTrueOrDirect(Visual *visual)
{
    return visual->c_class == TrueColor || visual->c_class == DirectColor;
}

unsigned short LevelValue(Kez_Painter p, int k, int n)
{
    int index = (n > 1) ? (int)(k * 255.0 / (n - 1) + 0.5) : 0;
    if (index > 255) {
        index = 255;
    }
    return (unsigned short)(p->igammaTable[index] * 257);
}

// Tries to allocate the colours for the current numbers of shades; on
// failure frees what it got and returns false.
bool AllocateColors(Kez_Painter p)
{
    int count;
    bool direct = IsTrueOrDirect(p->visual);
    if (direct) {
        count = std::max(p->nRed, std::max(p->nGreen, p->nBlue));
    } else {
        count = p->nRed * p->nGreen * p->nBlue;
    }
    // The model holds at most 256 colours: larger cubes are cut down.
    while (count > 256) {
        p->nRed = (3 * p->nRed + 2) / 4;
        p->nGreen = (3 * p->nGreen + 2) / 4;
        p->nBlue = (3 * p->nBlue + 2) / 4;
        count = direct ? std::max(p->nRed, std::max(p->nGreen, p->nBlue))
                       : p->nRed * p->nGreen * p->nBlue;
    }
    if (p->visual->c_class == TrueColor) {
        for (int j = 0; j < count; j++) {
            unsigned int r = LevelValue(p, std::min(j, p->nRed - 1), p->nRed);
            unsigned int g =
                LevelValue(p, std::min(j, p->nGreen - 1), p->nGreen);
            unsigned int b =
                LevelValue(p, std::min(j, p->nBlue - 1), p->nBlue);
            p->pixels[j] =
                ((((r >> 8) >> p->redAdjust) << p->redShift) & p->redMask) |
                ((((g >> 8) >> p->greenAdjust) << p->greenShift) &
                 p->greenMask) |
                ((((b >> 8) >> p->blueAdjust) << p->blueShift) & p->blueMask);
        }
        p->numPixels = 0;
        p->numColors = count;
        return true;
    }
    int got = 0;
    for (int j = 0; j < count; j++) {
        XColor color;
        if (direct) {
            color.red = LevelValue(p, std::min(j, p->nRed - 1), p->nRed);
            color.green =
                LevelValue(p, std::min(j, p->nGreen - 1), p->nGreen);
            color.blue = LevelValue(p, std::min(j, p->nBlue - 1), p->nBlue);
        } else {
            int r = j / (p->nGreen * p->nBlue);
            int g = (j / p->nBlue) % p->nGreen;
            int b = j % p->nBlue;
            color.red = LevelValue(p, r, p->nRed);
            color.green = LevelValue(p, g, p->nGreen);
            color.blue = LevelValue(p, b, p->nBlue);
        }
        color.flags = DoRed | DoGreen | DoBlue;
        if (!XAllocColor(p->display, p->colormap, &color)) {
            break;
        }
        p->pixels[got++] = color.pixel;
    }
    if (got == count) {
        p->numPixels = count;
        p->numColors = count;
        return true;
    }
    if (got > 0) {
        XFreeColors(p->display, p->colormap, p->pixels, got, 0);
    }
    p->numPixels = 0;
    return false;
}

void BuildColorTables(Kez_Painter p)
{
    Visual *visual = p->visual;
    bool direct = IsTrueOrDirect(visual);
    if (direct) {
        p->nRed = 1 << std::min(CountBits(p->redMask), 8);
        p->nGreen = 1 << std::min(CountBits(p->greenMask), 8);
        p->nBlue = 1 << std::min(CountBits(p->blueMask), 8);
    } else if (p->depth >= 16) {
        p->nRed = p->nGreen = p->nBlue = 32;
    } else if (p->depth >= 3) {
        p->nRed = mappedShades[p->depth - 3][0];
        p->nGreen = mappedShades[p->depth - 3][1];
        p->nBlue = mappedShades[p->depth - 3][2];
    } else {
        // Depths 1 and 2 have no table row: two levels of each channel.
        p->nRed = p->nGreen = p->nBlue = 2;
    }
    for (;;) {
        if (AllocateColors(p)) {
            break;
        }
        if (p->nRed == 2 && p->nGreen == 2 && p->nBlue == 2) {
            // Not even the smallest cube: paint with whatever the first
            // pixels of the colormap are (all 0), owning no cells.
            p->numColors = 8;
            for (int j = 0; j < 8; j++) {
                p->pixels[j] = 0;
            }
            break;
        }
        p->nRed = (3 * p->nRed + 2) / 4;
        p->nGreen = (3 * p->nGreen + 2) / 4;
        p->nBlue = (3 * p->nBlue + 2) / 4;
    }
    for (int i = 0; i < 256; i++) {
        int r = (i * (p->nRed - 1) + 127) / 255;
        int g = (i * (p->nGreen - 1) + 127) / 255;
        int b = (i * (p->nBlue - 1) + 127) / 255;
        if (direct) {
            p->red[i] = (int)(p->pixels[r] & p->redMask);
            p->green[i] = (int)(p->pixels[g] & p->greenMask);
            p->blue[i] = (int)(p->pixels[b] & p->blueMask);
        } else {
            p->red[i] = r * p->nGreen * p->nBlue;
            p->green[i] = g * p->nBlue;
            p->blue[i] = b;
        }
        p->palette[i].Red =
            (unsigned char)(r * 255.0 / std::max(p->nRed - 1, 1) + 0.5);
        p->palette[i].Green =
            (unsigned char)(g * 255.0 / std::max(p->nGreen - 1, 1) + 0.5);
        p->palette[i].Blue =
            (unsigned char)(b * 255.0 / std::max(p->nBlue - 1, 1) + 0.5);
        p->palette[i].Alpha = 0;
        unsigned int ig = p->igammaTable[i];
        p->trueRed[i] = ((ig >> p->redAdjust) << p->redShift) & p->redMask;
        p->trueGreen[i] =
            ((ig >> p->greenAdjust) << p->greenShift) & p->greenMask;
        p->trueBlue[i] =
            ((ig >> p->blueAdjust) << p->blueShift) & p->blueMask;
    }
    KezDitherTablesInit(&p->ditherTables, p->palette);
}

// A private GC for drawables of the painter's depth on SCREEN's root: one
// per painter, so no clip region of one user reaches Tk's shared GCs.
GC MakePainterGC(Display *display, Window root, int depth)
{
    XGCValues values;
    values.graphics_exposures = False;
    Pixmap pixmap = XCreatePixmap(display, root, 1, 1, depth);
    GC gc = XCreateGC(display, pixmap, GCGraphicsExposures, &values);
    XFreePixmap(display, pixmap);
    return gc;
}

Kez_Painter GetPainter(Display *display, Window root, Visual *visual,
                       Colormap colormap, int depth, float gamma)
{
    if (!painterTableInit) {
        Kez_InitHashTable(&painterTable, sizeof(PainterKey) / 4);
        painterTableInit = true;
    }
    PainterKey key;
    memset(&key, 0, sizeof(key));
    key.display = display;
    key.visual = visual;
    key.colormap = colormap;
    key.depth = depth;
    key.gamma = gamma;
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&painterTable, (const char *)&key, &isNew);
    if (!isNew) {
        Kez_Painter p = (Kez_Painter)Kez_GetHashValue(hPtr);
        p->refCount++;
        return p;
    }
    Kez_Painter p = (Kez_Painter)Kez_AssertCalloc(1, sizeof(*p));
    p->display = display;
    p->visual = visual;
    p->colormap = colormap;
    p->depth = depth;
    p->gamma = gamma;
    p->redMask = (unsigned int)visual->red_mask;
    p->greenMask = (unsigned int)visual->green_mask;
    p->blueMask = (unsigned int)visual->blue_mask;
    p->redShift = LowBit(p->redMask);
    p->greenShift = LowBit(p->greenMask);
    p->blueShift = LowBit(p->blueMask);
    int bits = CountBits(p->redMask);
    p->redAdjust = (bits < 8) ? 8 - bits : 0;
    bits = CountBits(p->greenMask);
    p->greenAdjust = (bits < 8) ? 8 - bits : 0;
    bits = CountBits(p->blueMask);
    p->blueAdjust = (bits < 8) ? 8 - bits : 0;
    if (p->redShift >= 32) {
        p->redShift = 0;
    }
    if (p->greenShift >= 32) {
        p->greenShift = 0;
    }
    if (p->blueShift >= 32) {
        p->blueShift = 0;
    }
    for (int i = 0; i < 256; i++) {
        p->gammaTable[i] = ClampGamma(pow(i / 255.0, gamma));
        p->igammaTable[i] = ClampGamma(pow(i / 255.0, 1.0 / gamma));
    }
    BuildColorTables(p);
    p->gc = MakePainterGC(display, root, depth);
    p->flags = PAINTER_PRIVATE_GC;
    p->refCount = 1;
    p->hashPtr = hPtr;
    Kez_SetHashValue(hPtr, p);
    return p;
}

void ReleasePainter(char *data)
{
    Kez_Painter p = (Kez_Painter)data;
    if (p->refCount > 0) {
        return;
    }
    if (p->numPixels > 0) {
        XFreeColors(p->display, p->colormap, p->pixels, p->numPixels, 0);
    }
    Kez_DeleteHashEntry(&painterTable, p->hashPtr);
    XFreeGC(p->display, p->gc);
    Kez_Free(p);
}

// Every error of the X_GetImage request is caught, so that reading a
// vanished or obscured drawable fails quietly.
int GetImageErrorProc(ClientData clientData, XErrorEvent *)
{
    *(int *)clientData = 1;
    return 0;
}

XImage *GetImage(Display *display, Drawable drawable, int x, int y, int w,
                 int h)
{
    int failed = 0;
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(
        display, -1, X_GetImage, -1, GetImageErrorProc, &failed);
    // The reply (or the error, which the handler sees) has come when
    // XGetImage returns: no further round trip is needed.
    XImage *image = XGetImage(display, drawable, x, y, (unsigned int)w,
                              (unsigned int)h, AllPlanes, ZPixmap);
    Tk_DeleteErrorHandler(handler);
    if (failed && image != nullptr) {
        XDestroyImage(image);
        image = nullptr;
    }
    return image;
}

// The size of a window or pixmap (XGetGeometry works for both, where
// translating coordinates works for windows only); false when it is gone.
bool DrawableSize(Display *display, Drawable drawable, int *wPtr, int *hPtr)
{
    int failed = 0;
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(
        display, -1, -1, -1, GetImageErrorProc, &failed);
    Window root;
    int x, y;
    unsigned int w, h, bw, depth;
    Status ok = XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &bw,
                             &depth);
    Tk_DeleteErrorHandler(handler);
    if (!ok || failed) {
        return false;
    }
    *wPtr = (int)w;
    *hPtr = (int)h;
    return true;
}

// Converts the ROWS rows of IMAGE, read from the drawable through P, into
// the rows of PICTURE from Y0 on; false when the pixel layout is one this
// painter cannot decode.
bool ConvertImageRows(Kez_Painter p, XImage *image, const Kez_Pixel *table,
                      int mapEntries, bool direct, Kez_Picture picture,
                      int y0, int rows)
{
    int bpp = image->bits_per_pixel;
    if (!direct) {
        if (bpp != 8 && bpp != 4) {
            return false;
        }
        for (int row = 0; row < rows; row++) {
            const unsigned char *s = (const unsigned char *)image->data +
                                     (size_t)row * image->bytes_per_line;
            Kez_Pixel *d = Kez_PictureRow(picture, y0 + row);
            for (int col = 0; col < picture->width; col++) {
                unsigned int index;
                if (bpp == 8) {
                    index = s[col];
                } else {
                    unsigned char byte = s[col >> 1];
                    index = (col & 1) ? (byte >> 4) : (byte & 0x0F);
                }
                Kez_Pixel pixel = table[index < (unsigned)mapEntries ? index
                                                                     : 0];
                pixel.Alpha = 0xFF;
                d[col] = pixel;
            }
        }
    } else if (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) {
        int bytes = bpp / 8;
        bool msb = (image->byte_order == MSBFirst);
        for (int row = 0; row < rows; row++) {
            const unsigned char *s = (const unsigned char *)image->data +
                                     (size_t)row * image->bytes_per_line;
            Kez_Pixel *d = Kez_PictureRow(picture, y0 + row);
            for (int col = 0; col < picture->width; col++, s += bytes) {
                uint32_t v = 0;
                if (msb) {
                    for (int k = 0; k < bytes; k++) {
                        v = (v << 8) | s[k];
                    }
                } else {
                    for (int k = bytes - 1; k >= 0; k--) {
                        v = (v << 8) | s[k];
                    }
                }
                unsigned int ri = ((v & p->redMask) >> p->redShift) & 0xFF;
                unsigned int gi =
                    ((v & p->greenMask) >> p->greenShift) & 0xFF;
                unsigned int bi = ((v & p->blueMask) >> p->blueShift) & 0xFF;
                Kez_Pixel pixel;
                pixel.Red = table[ri].Red;
                pixel.Green = table[gi].Green;
                pixel.Blue = table[bi].Blue;
                pixel.Alpha = 0xFF;
                d[col] = pixel;
            }
        }
    } else {
        for (int row = 0; row < rows; row++) {
            Kez_Pixel *d = Kez_PictureRow(picture, y0 + row);
            for (int col = 0; col < picture->width; col++) {
                d[col].u32 = 0xFF000000;
            }
        }
    }
    return true;
}

// The most bytes one XGetImage reply may carry: a large area is read in
// horizontal strips, since one request for all of it can exceed what the
// server and the connection accept (which Xlib treats as a fatal error).
constexpr size_t STRIP_BYTES = 4u << 20;

// The strip size in use.  The test suite may lower it (never raise it)
// through KEZ_TEST_STRIP_BYTES, to read small areas in many strips.
size_t StripBytes()
{
    const char *value = getenv("KEZ_TEST_STRIP_BYTES");
    if (value != nullptr) {
        char *end;
        unsigned long n = strtoul(value, &end, 10);
        if (end != value && *end == '\0' && n > 0 && n < STRIP_BYTES) {
            return (size_t)n;
        }
    }
    return STRIP_BYTES;
}

// The colours of the pixel values a read of P's drawables decodes, in
// TABLE (256 entries); returns the number of entries used.  The cells of
// static visuals never change: the server is asked once per painter.
int ReadTable(Kez_Painter p, Kez_Pixel *table)
{
    int c = p->visual->c_class;
    bool fixed = (c == TrueColor || c == StaticColor || c == StaticGray);
    if (fixed && p->readTableValid) {
        memcpy(table, p->readTable, sizeof(p->readTable));
        return p->readMapEntries;
    }
    int mapEntries = std::min(p->visual->map_entries, 256);
    if (mapEntries < 1) {
        mapEntries = 1;
    }
    XColor colors[256];
    bool direct = IsTrueOrDirect(p->visual);
    unsigned int rRange = p->redMask >> p->redShift;
    unsigned int gRange = p->greenMask >> p->greenShift;
    unsigned int bRange = p->blueMask >> p->blueShift;
    for (int i = 0; i < mapEntries; i++) {
        if (direct) {
            unsigned long r = (rRange + 1 != 0) ? i % (rRange + 1) : i;
            unsigned long g = (gRange + 1 != 0) ? i % (gRange + 1) : i;
            unsigned long b = (bRange + 1 != 0) ? i % (bRange + 1) : i;
            colors[i].pixel = (r << p->redShift) | (g << p->greenShift) |
                              (b << p->blueShift);
        } else {
            colors[i].pixel = (unsigned long)i;
        }
    }
    XQueryColors(p->display, p->colormap, colors, mapEntries);
    memset(table, 0, 256 * sizeof(Kez_Pixel));
    for (int i = 0; i < mapEntries; i++) {
        unsigned int r = (unsigned int)(colors[i].red / 257.0 + 0.5);
        unsigned int g = (unsigned int)(colors[i].green / 257.0 + 0.5);
        unsigned int b = (unsigned int)(colors[i].blue / 257.0 + 0.5);
        if (p->gamma != 1.0f) {
            r = p->gammaTable[r];
            g = p->gammaTable[g];
            b = p->gammaTable[b];
        }
        table[i].Red = (unsigned char)r;
        table[i].Green = (unsigned char)g;
        table[i].Blue = (unsigned char)b;
        table[i].Alpha = 0xFF;
    }
    if (fixed) {
        memcpy(p->readTable, table, sizeof(p->readTable));
        p->readMapEntries = mapEntries;
        p->readTableValid = true;
    }
    return mapEntries;
}

// A picture of W x H for the pixels of IMAGE; when memory runs out the
// image is destroyed and the size reported through NOMEMORYSIZE.
Kez_Picture PictureForImage(XImage *image, int w, int h, int *noMemorySize)
{
    Kez_Picture picture = Kez_CreatePictureOrNull(w, h);
    if (picture == nullptr) {
        XDestroyImage(image);
        if (noMemorySize != nullptr) {
            noMemorySize[0] = w;
            noMemorySize[1] = h;
        }
    }
    return picture;
}

// The area of the drawable as a new picture, or NULL.  NOMEMORYSIZE
// (when given) receives the size of the picture when the NULL is for
// memory that ran out, else 0 x 0.
Kez_Picture ReadDrawable(Kez_Painter p, Drawable drawable, int x, int y,
                         int w, int h, int *noMemorySize = nullptr)
{
    if (noMemorySize != nullptr) {
        noMemorySize[0] = noMemorySize[1] = 0;
    }
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (w < 1 || h < 1) {
        return nullptr;
    }
    Kez_Pixel table[256];
    int mapEntries = ReadTable(p, table);
    bool direct = IsTrueOrDirect(p->visual);
    // An area of one strip (an icon blended over a window, say) is read at
    // once, one round trip: the drawable's size is asked for only when that
    // fails, an area reaching past the drawable's edges among the causes.
    if (w <= KEZ_PIC_MAX_SIZE && h <= KEZ_PIC_MAX_SIZE &&
        (size_t)w * (size_t)h <= StripBytes() / 4) {
        XImage *image = GetImage(p->display, drawable, x, y, w, h);
        if (image != nullptr) {
            Kez_Picture picture = PictureForImage(image, w, h, noMemorySize);
            if (picture == nullptr) {
                return nullptr;
            }
            bool ok = ConvertImageRows(p, image, table, mapEntries, direct,
                                       picture, 0, h);
            XDestroyImage(image);
            if (!ok) {
                Kez_FreePicture(picture);
                return nullptr;
            }
            picture->flags |= KEZ_PIC_PREMULT_COLORS;
            return picture;
        }
    }
    // Clip the area to the drawable first, so that no strip asks for
    // pixels outside it.
    int dw, dh;
    if (!DrawableSize(p->display, drawable, &dw, &dh)) {
        return nullptr;
    }
    if ((int64_t)x + w > dw) {
        w = dw - x;
    }
    if ((int64_t)y + h > dh) {
        h = dh - y;
    }
    if (w < 1 || h < 1 || w > KEZ_PIC_MAX_SIZE || h > KEZ_PIC_MAX_SIZE) {
        return nullptr;
    }
    // Four bytes a pixel bound every depth this painter decodes.
    int stripRows = (int)std::clamp<size_t>(StripBytes() / ((size_t)w * 4),
                                            1, (size_t)h);
    Kez_Picture picture = nullptr;
    for (int y0 = 0; y0 < h; y0 += stripRows) {
        int rows = std::min(stripRows, h - y0);
        XImage *image = GetImage(p->display, drawable, x, y + y0, w, rows);
        if (image == nullptr) {
            if (picture != nullptr) {
                Kez_FreePicture(picture);
            }
            return nullptr;
        }
        if (picture == nullptr) {
            // The size is the drawable's: it may be more than memory holds.
            picture = PictureForImage(image, w, h, noMemorySize);
            if (picture == nullptr) {
                return nullptr;
            }
        }
        bool ok = ConvertImageRows(p, image, table, mapEntries, direct,
                                   picture, y0, rows);
        XDestroyImage(image);
        if (!ok) {
            Kez_FreePicture(picture);
            return nullptr;
        }
    }
    picture->flags |= KEZ_PIC_PREMULT_COLORS;
    return picture;
}

// Converts one row of SRC (W pixels) into the image row DST.
void ConvertRow(Kez_Painter p, XImage *image, const Kez_Pixel *s,
                unsigned char *dst, int w)
{
    int bpp = image->bits_per_pixel;
    switch (p->visual->c_class) {
    case TrueColor:
    case DirectColor: {
        const bool isTrue = (p->visual->c_class == TrueColor);
        const uint32_t *rt = isTrue ? p->trueRed : (const uint32_t *)p->red;
        const uint32_t *gt =
            isTrue ? p->trueGreen : (const uint32_t *)p->green;
        const uint32_t *bt = isTrue ? p->trueBlue : (const uint32_t *)p->blue;
        if (bpp == 32) {
            uint32_t *d = (uint32_t *)dst;
            // The common screen: 8-bit channels in place, no gamma.
            if (isTrue && p->gamma == 1.0f && p->redMask == 0xFF0000 &&
                p->greenMask == 0xFF00 && p->blueMask == 0xFF) {
                for (int x = 0; x < w; x++) {
                    d[x] = s[x].u32 & 0x00FFFFFF;
                }
                return;
            }
            for (int x = 0; x < w; x++) {
                d[x] = rt[s[x].Red] | gt[s[x].Green] | bt[s[x].Blue];
            }
        } else if (bpp == 24) {
            for (int x = 0; x < w; x++, dst += 3) {
                uint32_t v = rt[s[x].Red] | gt[s[x].Green] | bt[s[x].Blue];
                dst[0] = (unsigned char)v;
                dst[1] = (unsigned char)(v >> 8);
                dst[2] = (unsigned char)(v >> 16);
            }
        } else if (bpp == 16) {
            uint16_t *d = (uint16_t *)dst;
            for (int x = 0; x < w; x++) {
                d[x] = (uint16_t)(rt[s[x].Red] | gt[s[x].Green] |
                                  bt[s[x].Blue]);
            }
        } else if (bpp == 8) {
            for (int x = 0; x < w; x++) {
                dst[x] = (unsigned char)(rt[s[x].Red] | gt[s[x].Green] |
                                         bt[s[x].Blue]);
            }
        }
        break;
    }
    default:
        if (bpp == 8) {
            for (int x = 0; x < w; x++) {
                dst[x] = (unsigned char)p->pixels[p->red[s[x].Red] +
                                                  p->green[s[x].Green] +
                                                  p->blue[s[x].Blue]];
            }
        } else {
            for (int x = 0; x < w; x++) {
                unsigned char v = (unsigned char)(p->pixels[p->red[s[x].Red] +
                                                            p->green[s[x].Green] +
                                                            p->blue[s[x].Blue]] &
                                                  0x0F);
                if (x & 1) {
                    dst[x >> 1] = (unsigned char)((dst[x >> 1] & 0x0F) |
                                                  (v << 4));
                } else {
                    dst[x >> 1] = (unsigned char)((dst[x >> 1] & 0xF0) | v);
                }
            }
        }
        break;
    }
}

int PaintCore(Kez_Painter p, Drawable drawable, Kez_Picture picture, int x,
              int y, int w, int h, int destX, int destY, unsigned int flags)
{
    int c = p->visual->c_class;
    if (c != StaticGray && c != GrayScale && c != StaticColor &&
        c != PseudoColor && c != TrueColor && c != DirectColor) {
        return 0;
    }
    // Dithering runs row by row from the top of the picture over its whole
    // width (so that any area comes out as in the whole dithered picture),
    // into one row buffer.
    bool dither = (flags & KEZ_PAINTER_DITHER) != 0;
    KezDitherer ditherer(&p->ditherTables, dither ? picture->width : 0);
    Kez_Pixel *ditherRow = nullptr;
    if (dither) {
        if (ditherer.Ok()) {
            ditherRow = static_cast<Kez_Pixel *>(
                Kez_Malloc((size_t)picture->width * sizeof(Kez_Pixel)));
        }
        if (ditherRow == nullptr) {
            dither = false; // Out of memory: painted undithered.
        }
        for (int row = 0; dither && row < y; row++) {
            ditherer.Row(Kez_PictureRow(picture, row), ditherRow);
        }
    }
    // The image holds one band, no larger than one X request: Xlib's
    // offsets into an image are ints, and a band keeps the buffer small.
    // Bands of about 64K pixels also let the server store one band while
    // the next one is converted.
    long maxRequest = std::min<long>(Kez_MaxRequestSize(p->display, 4), 65536);
    long band = (maxRequest + w - 1) / w;
    if (band < 1) {
        band = 1;
    }
    if (band > h) {
        band = h;
    }
    XImage *image = XCreateImage(p->display, p->visual, p->depth, ZPixmap, 0,
                                 nullptr, (unsigned int)w,
                                 (unsigned int)band, 32, 0);
    if (image == nullptr) {
        Kez_Assert("imgPtr", __FILE__, __LINE__);
    }
    image->byte_order = LSBFirst;
    size_t size = (size_t)image->bytes_per_line * (size_t)band;
    image->data = (char *)Kez_AssertMalloc(size > 0 ? size : 1);
    for (int row = 0; row < h; row += (int)band) {
        int n = (int)std::min<long>(band, h - row);
        for (int i = 0; i < n; i++) {
            const Kez_Pixel *src = Kez_PicturePixel(picture, x, y + row + i);
            if (dither) {
                ditherer.Row(Kez_PictureRow(picture, y + row + i), ditherRow);
                src = ditherRow + x;
            }
            ConvertRow(p, image, src,
                       (unsigned char *)image->data +
                           (size_t)i * image->bytes_per_line,
                       w);
        }
        XPutImage(p->display, drawable, p->gc, image, 0, 0, destX,
                  destY + row, (unsigned int)w, (unsigned int)n);
    }
    Kez_Free(image->data);
    image->data = nullptr;
    XDestroyImage(image);
    Kez_Free(ditherRow);
    return 1;
}

// Clips the area to the picture and the destination to 0 and up; false
// when nothing is left.
bool ClipArea(Kez_Picture picture, int *xPtr, int *yPtr, int *wPtr,
              int *hPtr, int *destXPtr, int *destYPtr)
{
    int64_t x = *xPtr, y = *yPtr, w = *wPtr, h = *hPtr;
    int64_t dx = *destXPtr, dy = *destYPtr;
    if (picture == nullptr || x >= picture->width || x + w <= 0 ||
        y >= picture->height || y + h <= 0) {
        return false;
    }
    int64_t right = x + w, bottom = y + h;
    if (dx < 0) {
        x -= dx;
        dx = 0;
    }
    if (dy < 0) {
        y -= dy;
        dy = 0;
    }
    if (x < 0) {
        x = 0;
    }
    if (y < 0) {
        y = 0;
    }
    w = std::min<int64_t>(right, picture->width) - x;
    h = std::min<int64_t>(bottom, picture->height) - y;
    if (w < 1 || h < 1) {
        return false;
    }
    *xPtr = (int)x, *yPtr = (int)y, *wPtr = (int)w, *hPtr = (int)h;
    *destXPtr = (int)dx, *destYPtr = (int)dy;
    return true;
}

int PaintBlended(Kez_Painter p, Drawable drawable, Kez_Picture picture,
                 int x, int y, int w, int h, int destX, int destY,
                 unsigned int flags)
{
    Kez_Picture bg = ReadDrawable(p, drawable, destX, destY, w, h);
    if (bg == nullptr) {
        return 0;
    }
    // The read may be cut at the drawable's edges.
    int bw = std::min<int>(w, bg->width), bh = std::min<int>(h, bg->height);
    Kez_CompositeRegion(bg, picture, x, y, bw, bh, 0, 0);
    PaintCore(p, drawable, bg, 0, 0, bw, bh, destX, destY, flags);
    Kez_FreePicture(bg);
    return 1;
}

} // namespace

// The shared painter for TKWIN's display, visual, colormap and depth at
// GAMMA, made on the first request; the caller pairs it with
// Kez_FreePainter.
extern "C" Kez_Painter Kez_GetPainter(Tk_Window tkwin, float gamma)
{
    return GetPainter(Tk_Display(tkwin),
                      RootWindow(Tk_Display(tkwin), Tk_ScreenNumber(tkwin)),
                      Tk_Visual(tkwin), Tk_Colormap(tkwin), Tk_Depth(tkwin),
                      gamma);
}

// As Kez_GetPainter for a bare drawable: its visual, colormap and depth
// come from the drawable-attribute registry or from the X server.
extern "C" Kez_Painter Kez_GetPainterFromDrawable(Display *display,
                                                  Drawable drawable,
                                                  float gamma)
{
    Visual *visual = nullptr;
    Colormap colormap = None;
    int depth = 0;
    Window root = DefaultRootWindow(display);
    Kez_DrawableAttributes *attrPtr =
        Kez_GetDrawableAttributes(display, drawable);
    if (attrPtr != nullptr && attrPtr->visual != nullptr) {
        visual = attrPtr->visual;
        colormap = attrPtr->colormap;
        depth = attrPtr->depth;
    } else {
        XWindowAttributes attr;
        int failed = 0;
        Tk_ErrorHandler handler = Tk_CreateErrorHandler(
            display, -1, -1, -1, GetImageErrorProc, &failed);
        Status ok = XGetWindowAttributes(display, drawable, &attr);
        Tk_DeleteErrorHandler(handler);
        if (ok && !failed) {
            visual = attr.visual;
            colormap = attr.colormap;
            depth = attr.depth;
            root = attr.root;
        } else {
            visual = DefaultVisual(display, DefaultScreen(display));
            colormap = DefaultColormap(display, DefaultScreen(display));
            depth = DefaultDepth(display, DefaultScreen(display));
        }
    }
    return GetPainter(display, root, visual, colormap, depth, gamma);
}

// Drops one hold of PAINTER; the last one releases it once Tcl is done
// with it.
extern "C" void Kez_FreePainter(Kez_Painter painter)
{
    painter->refCount--;
    if (painter->refCount <= 0) {
        Tcl_EventuallyFree(painter, ReleasePainter);
    }
}

// Draws the area (x, y, width, height) of PICTURE at (destX, destY) in
// DRAWABLE; a picture with the blend flag is composited over what is
// there.  Returns 1, or 0 when the drawable cannot be read back or the
// visual class is unknown.
extern "C" int Kez_PaintPicture(Kez_Painter painter, Drawable drawable,
                                Kez_Picture picture, int x, int y, int width,
                                int height, int destX, int destY,
                                unsigned int flags)
{
    if (!ClipArea(picture, &x, &y, &width, &height, &destX, &destY)) {
        return 1;
    }
    if (picture->flags & KEZ_PIC_BLEND) {
        return PaintBlended(painter, drawable, picture, x, y, width, height,
                            destX, destY, flags);
    }
    return PaintCore(painter, drawable, picture, x, y, width, height, destX,
                     destY, flags);
}

// As Kez_PaintPicture, always compositing over the drawable's contents.
extern "C" int Kez_PaintPictureWithBlend(Kez_Painter painter,
                                         Drawable drawable,
                                         Kez_Picture picture, int x, int y,
                                         int width, int height, int destX,
                                         int destY, unsigned int flags)
{
    if (!ClipArea(picture, &x, &y, &width, &height, &destX, &destY)) {
        return 1;
    }
    return PaintBlended(painter, drawable, picture, x, y, width, height,
                        destX, destY, flags);
}

// A new picture of the area of DRAWABLE, read through TKWIN's painter;
// NULL when the area cannot be read.
extern "C" Kez_Picture Kez_DrawableToPicture(Tk_Window tkwin,
                                             Drawable drawable, int x, int y,
                                             int width, int height,
                                             float gamma)
{
    Kez_Painter p = Kez_GetPainter(tkwin, gamma);
    Kez_Picture picture = ReadDrawable(p, drawable, x, y, width, height);
    Kez_FreePainter(p);
    return picture;
}

// As Kez_DrawableToPicture for a bare drawable.
extern "C" Kez_Picture Kez_WindowToPicture(Display *display,
                                           Drawable drawable, int x, int y,
                                           int width, int height,
                                           float gamma)
{
    Kez_Painter p = Kez_GetPainterFromDrawable(display, drawable, gamma);
    Kez_Picture picture = ReadDrawable(p, drawable, x, y, width, height);
    Kez_FreePainter(p);
    return picture;
}

// As Kez_DrawableToPicture and Kez_WindowToPicture (TKWIN NULL: a bare
// drawable of DISPLAY), for areas a script chose: a picture too large for
// the memory left is an error for the script, not the end of the process.
extern "C" Kez_Picture Kez_SnapDrawable(Tcl_Interp *interp, Tk_Window tkwin,
                                        Display *display, Drawable drawable,
                                        int x, int y, int width, int height,
                                        float gamma, const char *failMessage)
{
    Kez_Painter p = (tkwin != nullptr)
                        ? Kez_GetPainter(tkwin, gamma)
                        : Kez_GetPainterFromDrawable(display, drawable, gamma);
    int noMemorySize[2];
    Kez_Picture picture =
        ReadDrawable(p, drawable, x, y, width, height, noMemorySize);
    Kez_FreePainter(p);
    if (picture == nullptr) {
        if (noMemorySize[0] > 0) {
            Kez_PictureMemoryError(interp, noMemorySize[0], noMemorySize[1]);
        } else if (failMessage != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(failMessage, -1));
        }
    }
    return picture;
}

extern "C" int Kez_DrawableSize(Display *display, Drawable drawable,
                                int *widthPtr, int *heightPtr)
{
    return DrawableSize(display, drawable, widthPtr, heightPtr);
}

// A window's pixels exist only where it lies inside each of its
// ancestors up to its top-level and inside the screen: elsewhere reading
// it gives undefined pixels and drawing into it is lost.
extern "C" int Kez_WindowShownArea(Tk_Window tkwin, int *xPtr, int *yPtr,
                                   int *widthPtr, int *heightPtr)
{
    *xPtr = *yPtr = *widthPtr = *heightPtr = 0;
    if (!Tk_IsMapped(tkwin)) {
        return 0;
    }
    int rootX, rootY;
    Tk_GetRootCoords(tkwin, &rootX, &rootY);
    // Root coordinates in 64 bits: a window may reach 32767 on each side.
    int64_t left = rootX, top = rootY;
    int64_t right = left + Tk_Width(tkwin), bottom = top + Tk_Height(tkwin);
    for (Tk_Window w = tkwin; !Tk_IsTopLevel(w);) {
        w = Tk_Parent(w);
        if (w == nullptr) {
            break;
        }
        if (!Tk_IsMapped(w)) {
            return 0;
        }
        int x, y;
        Tk_GetRootCoords(w, &x, &y);
        left = std::max<int64_t>(left, x);
        top = std::max<int64_t>(top, y);
        right = std::min<int64_t>(right, (int64_t)x + Tk_Width(w));
        bottom = std::min<int64_t>(bottom, (int64_t)y + Tk_Height(w));
    }
    Screen *screen = Tk_Screen(tkwin);
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, WidthOfScreen(screen));
    bottom = std::min<int64_t>(bottom, HeightOfScreen(screen));
    if (right <= left || bottom <= top) {
        return 0;
    }
    *xPtr = (int)(left - rootX);
    *yPtr = (int)(top - rootY);
    *widthPtr = (int)(right - left);
    *heightPtr = (int)(bottom - top);
    return 1;
}

extern "C" GC Kez_PainterGC(Kez_Painter painter)
{
    return painter->gc;
}

extern "C" int Kez_PainterDepth(Kez_Painter painter)
{
    return painter->depth;
}

extern "C" void Kez_SetPainterClipRegion(Kez_Painter painter,
                                         Region region)
{
    XSetRegion(painter->display, painter->gc, region);
    painter->clipped = true;
}

extern "C" void Kez_UnsetPainterClipRegion(Kez_Painter painter)
{
    XSetClipMask(painter->display, painter->gc, None);
    painter->clipped = false;
}

// Whether a picture whose pixels are all opaque or all clear paints the
// same through a mask as blended: 8-bit channels read back and written
// unchanged (TrueColor, no gamma) and no clip region on the GC.
extern "C" int Kez_PainterMasksExactly(Kez_Painter painter)
{
    return painter->visual->c_class == TrueColor && painter->gamma == 1.0f &&
           painter->redMask == 0xFF0000 && painter->greenMask == 0xFF00 &&
           painter->blueMask == 0xFF && painter->depth >= 24 &&
           !painter->clipped;
}
