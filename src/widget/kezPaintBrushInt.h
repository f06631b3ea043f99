// kezPaintBrushInt.h --
//
// The kinds' records of paint brushes and the custom options their option
// tables share, for the paintbrush and background commands.

#ifndef KEZ_PAINT_BRUSH_INT_H
#define KEZ_PAINT_BRUSH_INT_H

#include <tk.h>

#include "kezConfig.h"
#include "kezPaintBrush.h"

// Channel differences of the second colour from the first.
struct KezColorDeltas {
    int alpha, red, green, blue;
};

struct KezColorBrush {
    struct Kez_PaintBrushStruct head;
    Kez_Pixel color;
    Kez_Pixel premultColor;
};

struct KezLinearGradientBrush {
    struct Kez_PaintBrushStruct head;
    Kez_Palette palette;
    Kez_GradientCalcProc *calcProc;
    Kez_Pixel low, high;
    KezColorDeltas deltas;
    double from[2];
    double to[2];
    double length;
    int x1, y1, x2, y2;
    double inverseLength;
};

struct KezRadialGradientBrush {
    struct Kez_PaintBrushStruct head;
    Kez_Palette palette;
    Kez_Pixel low, high;
    KezColorDeltas deltas;
    double center[2];
    double width, height;
    double diameter;
    int cx, cy, rx, ry;
};

struct KezConicalGradientBrush {
    struct Kez_PaintBrushStruct head;
    Kez_Palette palette;
    Kez_Pixel low, high;
    KezColorDeltas deltas;
    double rotate;
    double center[2];
    double rotation;
    int cx, cy;
};

struct KezStripesBrush {
    struct Kez_PaintBrushStruct head;
    Kez_Pixel on, off;
    KezColorDeltas deltas;
    int stride;
};

struct KezCheckersBrush {
    struct Kez_PaintBrushStruct head;
    Kez_Pixel on, off;
    KezColorDeltas deltas;
    int stride;
    int regionX, regionY;
};

struct KezTileBrush {
    struct Kez_PaintBrushStruct head;
    Tk_Image image;
    Kez_Picture picture;
    int regionX, regionY;
};

// Who opens a tile brush's image: the interpreter and window to open it
// in and the brush it feeds.  The caller points imageOption's client data
// at one before every configure, cget or free of a tile table.
struct KezTileOwner {
    Tcl_Interp *interp;
    Tk_Window tkwin;
    Kez_PaintBrush brush;
};

extern Kez_CustomOption kezBrushJitterOption;
extern Kez_CustomOption kezBrushOpacityOption;
extern Kez_CustomOption kezBrushColorScalingOption;
extern Kez_CustomOption kezBrushRepeatOption;
extern Kez_CustomOption kezBrushOrientOption;
extern Kez_CustomOption kezBrushPositionOption;
extern Kez_CustomOption kezBrushPaletteOption;
extern Kez_CustomOption kezBrushImageOption;

// Opens the image of a tile owner again after it changed (or forgets it
// when deleted).
void KezTileImageChangedProc(ClientData clientData, int x, int y, int width,
                             int height, int imageWidth, int imageHeight);

// The colours of pixels X .. X + N - 1 of row Y into OUT, exactly as
// Kez_GetAssociatedColorFromBrush gives them one by one and in the same
// order (jitter draws included); radial gradients compute a row at once.
void KezGetBrushColorRow(Kez_PaintBrush brush, int x, int y, int n,
                         uint32_t *out);

#endif // KEZ_PAINT_BRUSH_INT_H
