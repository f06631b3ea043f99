/*
 * kezPaintBrush.h --
 *
 *	Paint brushes: which colour pixel (x, y) gets.  Seven kinds (solid
 *	colour, linear, radial and conical gradients, tile, checkers and
 *	stripes), each a table of procedures.  Brushes are reference counted;
 *	the paintbrush command keeps named ones per interpreter.
 *
 *	Per painting pass a caller sets the origin (optional), calls
 *	Kez_SetBrushRegion once for the rectangle or polygon bounding box it
 *	paints, then asks for colours pixel by pixel.
 */

#ifndef KEZ_PAINT_BRUSH_H
#define KEZ_PAINT_BRUSH_H

#include <stdint.h>
#include <tcl.h>

#include "kezChain.h"
#include "kezPalette.h"
#include "kezPicture.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kez_PaintBrushStruct *Kez_PaintBrush;

/* Kinds. */
#define KEZ_BRUSH_TILE      4
#define KEZ_BRUSH_LINEAR    5
#define KEZ_BRUSH_RADIAL    6
#define KEZ_BRUSH_COLOR     7
#define KEZ_BRUSH_CONICAL   8
#define KEZ_BRUSH_CHECKERS  9
#define KEZ_BRUSH_STRIPES   10

/* Flag bits. */
#define KEZ_GRADIENT_DECREASING     0x1
#define KEZ_GRADIENT_VERTICAL       0x2
#define KEZ_GRADIENT_HORIZONTAL     0x4
#define KEZ_GRADIENT_DIAGONAL       0x8
#define KEZ_GRADIENT_SCALING_LINEAR 0x10
#define KEZ_GRADIENT_SCALING_LOG    0x20
#define KEZ_GRADIENT_REPEAT         0x80
#define KEZ_GRADIENT_REVERSING      0x100
#define KEZ_STRIPES_VERTICAL        0x200
#define KEZ_STRIPES_HORIZONTAL      0x400
#define KEZ_TILE_PICTURE_OWNED      0x800

typedef int (Kez_PaintBrushConfigProc)(Tcl_Interp *interp,
                                       Kez_PaintBrush brush);
typedef void (Kez_PaintBrushRegionProc)(Kez_PaintBrush brush, int x, int y,
                                        int width, int height);
typedef uint32_t (Kez_PaintBrushColorProc)(Kez_PaintBrush brush, int x,
                                           int y);
typedef void (Kez_PaintBrushFreeProc)(Kez_PaintBrush brush);

typedef struct {
    int type;
    const char *name;
    Kez_PaintBrushConfigProc *configProc;
    Kez_PaintBrushRegionProc *regionProc;
    Kez_PaintBrushColorProc *colorProc;
    Kez_PaintBrushFreeProc *freeProc;
} Kez_PaintBrushClass;

/* Parameter procedure of a linear gradient: TCL_OK and t in *TPTR. */
typedef int (Kez_GradientCalcProc)(ClientData clientData, int x, int y,
                                   double *tPtr);

typedef void (Kez_BrushNotifyProc)(ClientData clientData,
                                   Kez_PaintBrush brush);

/* The head common to all kinds; the kind's fields follow it. */
struct Kez_PaintBrushStruct {
    const Kez_PaintBrushClass *brushClass;
    char *name;                 /* Owned copy, or NULL. */
    int refCount;
    int xOrigin, yOrigin;
    unsigned int flags;
    int alpha;                  /* 0..255 */
    double jitterOffset;
    double jitterRange;
    uint32_t randomSeed;
    ClientData clientData;      /* Of the linear gradient's calcProc. */
    Kez_Chain *notifiers;
};

Kez_PaintBrush Kez_NewColorBrush(uint32_t color);
Kez_PaintBrush Kez_NewLinearGradientBrush(void);
Kez_PaintBrush Kez_NewRadialGradientBrush(void);
Kez_PaintBrush Kez_NewConicalGradientBrush(void);
Kez_PaintBrush Kez_NewStripesBrush(void);
Kez_PaintBrush Kez_NewCheckersBrush(void);
Kez_PaintBrush Kez_NewTileBrush(void);

int Kez_GetBrushTypeFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                            int *typePtr);
const char *Kez_GetBrushType(Kez_PaintBrush brush);
int Kez_ConfigurePaintBrush(Tcl_Interp *interp, Kez_PaintBrush brush);
void Kez_SetBrushRegion(Kez_PaintBrush brush, int x, int y, int width,
                        int height);
uint32_t Kez_GetAssociatedColorFromBrush(Kez_PaintBrush brush, int x, int y);
void Kez_SetBrushOrigin(Kez_PaintBrush brush, int x, int y);
void Kez_GetBrushOrigin(Kez_PaintBrush brush, int *xPtr, int *yPtr);
void Kez_SetBrushOpacity(Kez_PaintBrush brush, double percent);
int Kez_GetBrushAlpha(Kez_PaintBrush brush);
void Kez_SetColorBrushColor(Kez_PaintBrush brush, uint32_t color);
void Kez_SetLinearGradientBrushPalette(Kez_PaintBrush brush,
                                       Kez_Palette palette);
void Kez_SetLinearGradientBrushColors(Kez_PaintBrush brush, Kez_Pixel *lowPtr,
                                      Kez_Pixel *highPtr);
void Kez_SetLinearGradientBrushCalcProc(Kez_PaintBrush brush,
                                        Kez_GradientCalcProc *proc,
                                        ClientData clientData);
void Kez_SetTileBrushPicture(Kez_PaintBrush brush, Kez_Picture picture);
const char *Kez_GetBrushName(Kez_PaintBrush brush);
const char *Kez_GetBrushColor(Kez_PaintBrush brush);
void Kez_CreateBrushNotifier(Kez_PaintBrush brush, Kez_BrushNotifyProc *proc,
                             ClientData clientData);
void Kez_DeleteBrushNotifier(Kez_PaintBrush brush, Kez_BrushNotifyProc *proc,
                             ClientData clientData);
void Kez_FreeBrush(Kez_PaintBrush brush);
int Kez_GetPaintBrush(Tcl_Interp *interp, const char *name,
                      Kez_PaintBrush *brushPtr);
int Kez_GetPaintBrushFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                             Kez_PaintBrush *brushPtr);
int Kez_PaintBrushCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PAINT_BRUSH_H */
