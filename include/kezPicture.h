/*
 * kezPicture.h --
 *
 *	The picture engine: 32-bit pictures (blue, green, red, alpha bytes,
 *	rows padded to a multiple of 4 pixels and starting on 16-byte
 *	boundaries), the process-wide table of pixel operations with its
 *	processor fast paths, resampling, geometry, colour, quantising and
 *	filters.  No Tk is needed here.
 *
 *	Preconditions (sizes 1 to 32767, non-negative origins, equal sizes for
 *	whole-picture operations) are assertions: script-facing callers check
 *	their input first, Kez_CheckPictureSize for the sizes that operations
 *	would produce.
 */

#ifndef KEZ_PICTURE_H
#define KEZ_PICTURE_H

#include <stdint.h>

#include "kez.h"
#include "kezChain.h"
#include "kezDBuffer.h"
#include "kezHash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One pixel: the word 0xAARRGGBB, in memory blue, green, red, alpha. */
typedef union {
    uint32_t u32;
    struct {
        unsigned char Blue, Green, Red, Alpha;
    };
} Kez_Pixel;

#define KEZ_PIC_GREYSCALE       0x1
#define KEZ_PIC_PREMULT_COLORS  0x4
#define KEZ_PIC_DIRTY           0x8
#define KEZ_PIC_BLEND           0x20
#define KEZ_PIC_MASK            0x40
#define KEZ_PIC_UNINITIALIZED   0x400

#define KEZ_PIC_MAX_SIZE        32767

/*
 * The row stride is an int: a width of 32765 to 32767 rounds up to 32768
 * pixels per row, one more than 16 bits hold.
 */
typedef struct Kez_PictureRec {
    int16_t width;          /* Pixels per row of the picture, 1..32767. */
    int16_t height;         /* Rows, 1..32767. */
    uint16_t flags;         /* KEZ_PIC_* bits. */
    int16_t delay;          /* Display time as an animation frame, ms. */
    int pixelsPerRow;       /* Width rounded up to a multiple of 4. */
    void *buffer;           /* Owned block: pixelsPerRow x height x 4 + 16. */
    Kez_Pixel *bits;        /* First 16-byte boundary inside buffer. */
} Kez_PictureRec;

typedef Kez_PictureRec *Kez_Picture;

#define Kez_PicturePixel(p, x, y) \
    ((p)->bits + (size_t)(y) * (size_t)(p)->pixelsPerRow + (size_t)(x))
#define Kez_PictureRow(p, y) Kez_PicturePixel(p, 0, y)

/* Record and pixels. */
Kez_Picture Kez_CreatePicture(int width, int height);
/* As Kez_CreatePicture, but NULL when memory for the pixels runs out. */
Kez_Picture Kez_CreatePictureOrNull(int width, int height);
/* Leaves "not enough memory for a W x H picture" in INTERP (may be NULL);
 * returns TCL_ERROR. */
int Kez_PictureMemoryError(Tcl_Interp *interp, int width, int height);
void Kez_FreePicture(Kez_Picture picture);
Kez_Picture Kez_ClonePicture(Kez_Picture picture);
Kez_Picture Kez_ClonePictureOrNull(Kez_Picture picture);
void Kez_SizeOfPicture(Kez_Picture picture, int *widthPtr, int *heightPtr);
void Kez_ResizePicture(Kez_Picture picture, int width, int height);
void Kez_AdjustPictureSize(Kez_Picture picture, int width, int height);
/* As the two above; 0 when memory runs out, the picture unchanged. */
int Kez_ResizePictureOrFail(Kez_Picture picture, int width, int height);
int Kez_AdjustPictureSizeOrFail(Kez_Picture picture, int width, int height);
void Kez_BlankRegion(Kez_Picture picture, int x, int y, int width,
                     int height, Kez_Pixel color);
void Kez_ClassifyPicture(Kez_Picture picture);
void Kez_PremultiplyColor(Kez_Pixel *colorPtr);
void Kez_UnmultiplyColor(Kez_Pixel *colorPtr);
void Kez_FadeColor(Kez_Pixel *colorPtr, int alpha);
int Kez_GetPixel(Tcl_Interp *interp, const char *string, Kez_Pixel *pixelPtr);
int Kez_GetPixelFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                        Kez_Pixel *pixelPtr);
const char *Kez_NameOfPixel(Kez_Pixel *pixelPtr);
Kez_DBuffer Kez_PictureToDBuffer(Kez_Picture picture, int numComponents);
int Kez_PictureToPsData(Kez_Picture picture, int numComponents,
                        Tcl_DString *resultPtr, const char *prefix);

/* Kinds of Kez_CheckPictureSize: which operation's result is measured. */
typedef enum {
    KEZ_PICT_SIZE_GIVEN,        /* params: width, height (resize, resample,
                                 * scale, tile, convolve) */
    KEZ_PICT_SIZE_ROTATE,       /* params: angle (Kez_RotatePicture) */
    KEZ_PICT_SIZE_ROTATE_SHEAR, /* params: angle (Kez_RotatePictureByShear) */
    KEZ_PICT_SIZE_REFLECT,      /* params: side (Kez_ReflectPicture) */
    KEZ_PICT_SIZE_PROJECT       /* params: the first quadrilateral, 8 values */
} Kez_PictSizeKind;

/*
 * Computes in 64 bits the width and height that the operation of KIND would
 * give for SRC (NULL for KEZ_PICT_SIZE_GIVEN) and PARAMS.  TCL_OK and the
 * size when both sides lie in 1..32767 (and the operation's own limits hold);
 * otherwise TCL_ERROR with a message in INTERP (when given).
 */
int Kez_CheckPictureSize(Tcl_Interp *interp, Kez_PictSizeKind kind,
                         Kez_Picture src, const double *params,
                         int *widthPtr, int *heightPtr);

/* Resampling filters. */
typedef double (Kez_ResampleFilterProc)(double x);
typedef struct Kez_ResampleFilterRec {
    const char *name;
    Kez_ResampleFilterProc *proc;   /* NULL for "none". */
    double support;
} Kez_ResampleFilterRec;
typedef const Kez_ResampleFilterRec *Kez_ResampleFilter;

extern Kez_ResampleFilter kezBoxFilter;
extern Kez_ResampleFilter kezMitchellFilter;
extern Kez_ResampleFilter kezBellFilter;
extern Kez_ResampleFilter kezTentFilter;
extern Kez_ResampleFilter kezGaussianFilter;

/* One entry of a weight table; weights follow it, 16383 for 1.0. */
typedef struct {
    int start;
    int *wend;
    int weights[];
} Kez_PictSample;

int Kez_GetResampleFilterFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                 Kez_ResampleFilter *filterPtr);
const char *Kez_NameOfResampleFilter(Kez_ResampleFilter filter);
size_t Kez_ComputeWeights(int srcSize, int destSize, Kez_ResampleFilter filter,
                          Kez_PictSample **samplesPtr);
void Kez_ResamplePicture(Kez_Picture dest, Kez_Picture src,
                         Kez_ResampleFilter hFilter,
                         Kez_ResampleFilter vFilter);
/* 0 when memory runs out, DEST and SRC unchanged. */
int Kez_ResamplePictureOrFail(Kez_Picture dest, Kez_Picture src,
                              Kez_ResampleFilter hFilter,
                              Kez_ResampleFilter vFilter);
Kez_Picture Kez_ScalePicture(Kez_Picture src, int x, int y, int width,
                             int height, int destWidth, int destHeight);
Kez_Picture Kez_ScalePictureOrNull(Kez_Picture src, int x, int y, int width,
                                   int height, int destWidth, int destHeight);
Kez_Picture Kez_ScalePictureArea(Kez_Picture src, int x, int y, int width,
                                 int height, int scaledWidth,
                                 int scaledHeight);
Kez_Picture Kez_ScalePictureAreaOrNull(Kez_Picture src, int x, int y,
                                       int width, int height, int scaledWidth,
                                       int scaledHeight);

/* The pixel-operation table and its wrappers. */
typedef void (Kez_ApplyPictureToPictureProc)(Kez_Picture dest,
    Kez_Picture src, int x, int y, int width, int height, int destX,
    int destY, int op);
typedef void (Kez_ApplyScalarToPictureProc)(Kez_Picture dest,
    Kez_Pixel *colorPtr, int op);
typedef void (Kez_ApplyPictureToPictureWithMaskProc)(Kez_Picture dest,
    Kez_Picture src, Kez_Picture mask, int x, int y, int width, int height,
    int destX, int destY, int invert, int op);
typedef void (Kez_ApplyScalarToPictureWithMaskProc)(Kez_Picture dest,
    Kez_Pixel *colorPtr, Kez_Picture mask, int invert, int op);
typedef void (Kez_TentProc)(Kez_Picture dest, Kez_Picture src);
typedef void (Kez_ZoomProc)(Kez_Picture dest, Kez_Picture src,
                            Kez_ResampleFilter filter);
typedef void (Kez_RegionProc)(Kez_Picture dest, Kez_Picture src, int x,
                              int y, int width, int height, int destX,
                              int destY);
typedef void (Kez_PicturesProc)(Kez_Picture dest, Kez_Picture src);
typedef void (Kez_SelectPixelsProc)(Kez_Picture dest, Kez_Picture src,
                                    Kez_Pixel *lowPtr, Kez_Pixel *highPtr);
typedef void (Kez_PictureProc)(Kez_Picture picture);
typedef void (Kez_CrossFadeProc)(Kez_Picture dest, Kez_Picture from,
                                 Kez_Picture to, double opacity);
typedef void (Kez_BlankProc)(Kez_Picture picture, Kez_Pixel color);

typedef struct {
    Kez_ApplyPictureToPictureProc *applyPictureToPictureProc;
    Kez_ApplyScalarToPictureProc *applyScalarToPictureProc;
    Kez_ApplyPictureToPictureWithMaskProc *applyPictureToPictureWithMaskProc;
    Kez_ApplyScalarToPictureWithMaskProc *applyScalarToPictureWithMaskProc;
    Kez_TentProc *tentHorizontallyProc;
    Kez_TentProc *tentVerticallyProc;
    Kez_ZoomProc *zoomHorizontallyProc;
    Kez_ZoomProc *zoomVerticallyProc;
    Kez_RegionProc *compositeRegionProc;
    Kez_PicturesProc *compositePicturesProc;
    Kez_SelectPixelsProc *selectPixelsProc;
    Kez_PictureProc *premultiplyColorsProc;
    Kez_PictureProc *unmultiplyColorsProc;
    Kez_RegionProc *copyRegionProc;
    Kez_PicturesProc *copyPicturesProc;
    Kez_CrossFadeProc *crossFadePicturesProc;
    Kez_BlankProc *blankPictureProc;
} Kez_PictureProcs;

extern Kez_PictureProcs *kezPictProcsPtr;

/* Operation codes of the arithmetic slots. */
#define KEZ_PIC_ARITH_ADD   0
#define KEZ_PIC_ARITH_AND   1
#define KEZ_PIC_ARITH_NAND  2
#define KEZ_PIC_ARITH_NOR   3
#define KEZ_PIC_ARITH_OR    4
#define KEZ_PIC_ARITH_RSUB  5
#define KEZ_PIC_ARITH_SUB   6
#define KEZ_PIC_ARITH_XOR   7
#define KEZ_PIC_ARITH_MIN   8
#define KEZ_PIC_ARITH_MAX   9

void Kez_ApplyPictureToPicture(Kez_Picture dest, Kez_Picture src, int x,
                               int y, int width, int height, int destX,
                               int destY, int op);
void Kez_ApplyScalarToPicture(Kez_Picture dest, Kez_Pixel *colorPtr, int op);
void Kez_ApplyPictureToPictureWithMask(Kez_Picture dest, Kez_Picture src,
                                       Kez_Picture mask, int x, int y,
                                       int width, int height, int destX,
                                       int destY, int invert, int op);
void Kez_ApplyScalarToPictureWithMask(Kez_Picture dest, Kez_Pixel *colorPtr,
                                      Kez_Picture mask, int invert, int op);
void Kez_TentHorizontally(Kez_Picture dest, Kez_Picture src);
void Kez_TentVertically(Kez_Picture dest, Kez_Picture src);
void Kez_ZoomHorizontally(Kez_Picture dest, Kez_Picture src,
                          Kez_ResampleFilter filter);
void Kez_ZoomVertically(Kez_Picture dest, Kez_Picture src,
                        Kez_ResampleFilter filter);
void Kez_CompositeRegion(Kez_Picture dest, Kez_Picture src, int x, int y,
                         int width, int height, int destX, int destY);
void Kez_CompositePictures(Kez_Picture dest, Kez_Picture src);
void Kez_SelectPixels(Kez_Picture dest, Kez_Picture src, Kez_Pixel *lowPtr,
                      Kez_Pixel *highPtr);
void Kez_PremultiplyColors(Kez_Picture picture);
void Kez_UnmultiplyColors(Kez_Picture picture);
void Kez_CopyRegion(Kez_Picture dest, Kez_Picture src, int x, int y,
                    int width, int height, int destX, int destY);
void Kez_CopyPictures(Kez_Picture dest, Kez_Picture src);
void Kez_CrossFadePictures(Kez_Picture dest, Kez_Picture from, Kez_Picture to,
                           double opacity);
void Kez_BlankPicture(Kez_Picture picture, Kez_Pixel color);

/*
 * Asks the processor for its features, puts the fast versions of the pixel
 * operations it can run into the table, stores the feature word (leaf 1:
 * ECX << 32 | EDX) when FEATURESPTR is given and sets ::kez::cpu_info when
 * INTERP is given.  Always TCL_OK.
 */
int Kez_CpuFeatures(Tcl_Interp *interp, uint64_t *featuresPtr);

/* Rotation, reflection, projection and tiling.  Angles in degrees. */
Kez_Picture Kez_RotatePicture(Kez_Picture src, float angle);
Kez_Picture Kez_RotatePictureByShear(Kez_Picture src, float angle);
void Kez_FlipPicture(Kez_Picture picture, int vertically);
Kez_Picture Kez_ReflectPicture(Kez_Picture src, int side);
Kez_Picture Kez_ReflectPicture2(Kez_Picture src, int side);
Kez_Picture Kez_ProjectPicture(Kez_Picture src, float *srcPts, float *destPts,
                               Kez_Pixel *bgColorPtr);
void Kez_TilePicture(Kez_Picture dest, Kez_Picture tile, int xOrigin,
                     int yOrigin, int x, int y, int width, int height);

/* Colour and blending. */
typedef enum {
    KEZ_BLEND_COLORBURN, KEZ_BLEND_COLORDODGE, KEZ_BLEND_DARKEN,
    KEZ_BLEND_DIFFERENCE, KEZ_BLEND_DIVIDE, KEZ_BLEND_EXCLUSION,
    KEZ_BLEND_HARDLIGHT, KEZ_BLEND_HARDMIX, KEZ_BLEND_LIGHTEN,
    KEZ_BLEND_LINEARBURN, KEZ_BLEND_LINEARDODGE, KEZ_BLEND_LINEARLIGHT,
    KEZ_BLEND_MULTIPLY, KEZ_BLEND_NORMAL, KEZ_BLEND_OVERLAY,
    KEZ_BLEND_PINLIGHT, KEZ_BLEND_SCREEN, KEZ_BLEND_SOFTLIGHT,
    KEZ_BLEND_SOFTLIGHT2, KEZ_BLEND_SUBTRACT, KEZ_BLEND_VIVIDLIGHT
} Kez_BlendingMode;

typedef struct {
    double offset;
    double range;
    uint32_t seed;          /* Advanced by every draw. */
} Kez_Jitter;

#define KEZ_GRADIENT_LOG 1

void Kez_ColorBlendPictures(Kez_Picture dest, Kez_Picture src, int mode);
void Kez_GammaCorrectPicture(Kez_Picture dest, Kez_Picture src, float gamma);
Kez_Picture Kez_GreyscalePicture(Kez_Picture src);
void Kez_FadePicture(Kez_Picture picture, int x, int y, int width, int height,
                     double fraction);
void Kez_FadePictureWithGradient(Kez_Picture picture, int side, int scale,
                                 Kez_Jitter *jitterPtr, double low,
                                 double high);
void Kez_ApplyColorToPicture(Kez_Picture picture, Kez_Pixel *colorPtr);
void Kez_MultiplyPixels(Kez_Picture picture, float factor);
void Kez_SubtractColor(Kez_Picture picture, Kez_Pixel *colorPtr);
void Kez_MaskPicture(Kez_Picture dest, Kez_Picture mask, int x, int y,
                     int width, int height, int destX, int destY,
                     Kez_Pixel *colorPtr);

/* Quantising and dithering.  A lookup table holds 33 x 33 x 33 pixels. */
#define KEZ_COLOR_TABLE_SIZE 35937

Kez_Picture Kez_QuantizePicture(Kez_Picture src, int numColors);
Kez_Pixel *Kez_GetColorLookupTable(Kez_Chain *chainPtr, int numColors);
void Kez_MapColors(Kez_Picture dest, Kez_Picture src, Kez_Pixel *colorTable);
Kez_Picture Kez_DitherPicture(Kez_Picture src, Kez_Pixel *palette);
long Kez_QueryColors(Kez_Picture src, Kez_HashTable *tablePtr);

/* Filters and transitions. */
typedef struct {
    float scale;
    int numWeights;
    int weights[];
} Kez_ConvolveKernel;

typedef struct {
    int isKernel;           /* 0: filterPtr is a Kez_ResampleFilter. */
    const void *filterPtr;
} Kez_ConvolveFilter;

#define KEZ_WIPE_NORTH 0
#define KEZ_WIPE_EAST  2
#define KEZ_WIPE_SOUTH 4
#define KEZ_WIPE_WEST  6

Kez_Picture Kez_EmbossPicture(Kez_Picture src, unsigned int width,
                              double azimuth, double elevation);
void Kez_BlurPicture(Kez_Picture dest, Kez_Picture src, int radius,
                     int numPasses);
void Kez_SharpenPicture(Kez_Picture dest, Kez_Picture src);
void Kez_ConvolvePicture(Kez_Picture dest, Kez_Picture src,
                         Kez_ConvolveFilter *hFilterPtr,
                         Kez_ConvolveFilter *vFilterPtr);
long Kez_Dissolve2(Kez_Picture dest, Kez_Picture src, long start, long end);
void Kez_FadeToColor(Kez_Picture dest, Kez_Picture src, Kez_Pixel *colorPtr,
                     double fraction);
void Kez_FadeFromColor(Kez_Picture dest, Kez_Picture src,
                       Kez_Pixel *colorPtr, double fraction);
void Kez_WipePictures(Kez_Picture dest, Kez_Picture from, Kez_Picture to,
                      int direction, double fraction);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PICTURE_H */
