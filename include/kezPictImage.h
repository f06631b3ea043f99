/*
 * kezPictImage.h --
 *
 *	What the picture engine offers the Tk side: the painter that moves
 *	pictures to and from X drawables, the Tk image type "picture" with
 *	its lookups, the picture format and procedure registries, the photo
 *	bridge, window snapshots and the 1-bit bitmap transforms.
 */

#ifndef KEZ_PICT_IMAGE_H
#define KEZ_PICT_IMAGE_H

#include <tcl.h>
#include <tk.h>
#include <X11/Xutil.h>

#include "kezChain.h"
#include "kezDBuffer.h"
#include "kezPicture.h"
#include "kezUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The painter: one per display, visual, colormap, depth and gamma. */
typedef struct Kez_PainterRec *Kez_Painter;

#define KEZ_PAINTER_DITHER 0x400

Kez_Painter Kez_GetPainter(Tk_Window tkwin, float gamma);
Kez_Painter Kez_GetPainterFromDrawable(Display *display, Drawable drawable,
                                       float gamma);
void Kez_FreePainter(Kez_Painter painter);
int Kez_PaintPicture(Kez_Painter painter, Drawable drawable,
                     Kez_Picture picture, int x, int y, int width,
                     int height, int destX, int destY, unsigned int flags);
int Kez_PaintPictureWithBlend(Kez_Painter painter, Drawable drawable,
                              Kez_Picture picture, int x, int y, int width,
                              int height, int destX, int destY,
                              unsigned int flags);
Kez_Picture Kez_DrawableToPicture(Tk_Window tkwin, Drawable drawable, int x,
                                  int y, int width, int height, float gamma);
Kez_Picture Kez_WindowToPicture(Display *display, Drawable drawable, int x,
                                int y, int width, int height, float gamma);
/* As Kez_DrawableToPicture (or, with TKWIN NULL, Kez_WindowToPicture of
 * DISPLAY's DRAWABLE) for an area a script chose: NULL with "not enough
 * memory for a W x H picture" in INTERP when memory runs out, or with
 * FAILMESSAGE (when not NULL) when the area cannot be read. */
Kez_Picture Kez_SnapDrawable(Tcl_Interp *interp, Tk_Window tkwin,
                             Display *display, Drawable drawable, int x,
                             int y, int width, int height, float gamma,
                             const char *failMessage);
/* The part of TKWIN, in its own coordinates, that its ancestors and the
 * screen leave to be seen; 0 when none is (or a window is unmapped). */
int Kez_WindowShownArea(Tk_Window tkwin, int *xPtr, int *yPtr, int *widthPtr,
                        int *heightPtr);
/* The size of a window or pixmap (one round trip); 0 when it is gone. */
int Kez_DrawableSize(Display *display, Drawable drawable, int *widthPtr,
                     int *heightPtr);
GC Kez_PainterGC(Kez_Painter painter);
int Kez_PainterDepth(Kez_Painter painter);
/* Nonzero when pictures of only opaque and clear pixels may be drawn
 * through a mask instead of blended, with the same result. */
int Kez_PainterMasksExactly(Kez_Painter painter);
void Kez_SetPainterClipRegion(Kez_Painter painter, Region region);
void Kez_UnsetPainterClipRegion(Kez_Painter painter);

/* Picture formats and picture procedures. */
typedef int (Kez_PictFormatTestProc)(Kez_DBuffer buffer);
typedef Kez_Chain *(Kez_PictFormatReadProc)(Tcl_Interp *interp,
                                            const char *fileName,
                                            Kez_DBuffer buffer);
typedef Tcl_Obj *(Kez_PictFormatWriteProc)(Tcl_Interp *interp,
                                           Kez_Picture picture);
/* Sets *FILENAMEPTR to the name read from (a string that lives as long as
 * OBJV), or NULL when the bytes came from data. */
typedef Kez_Chain *(Kez_PictFormatImportProc)(Tcl_Interp *interp, int objc,
                                              Tcl_Obj *const *objv,
                                              const char **fileNamePtr);
typedef int (Kez_PictFormatExportProc)(Tcl_Interp *interp, int index,
                                       Kez_Chain *chain, int objc,
                                       Tcl_Obj *const *objv);
typedef int (Kez_PictProcProc)(Kez_Picture picture, Tcl_Interp *interp,
                               int objc, Tcl_Obj *const *objv);

#define KEZ_PICT_FMT_LOADED  0x1
#define KEZ_PICT_FMT_BUILTIN 0x2

typedef struct {
    const char *name;
    unsigned int flags;
    Kez_PictFormatTestProc *isFmtProc;
    Kez_PictFormatReadProc *readProc;
    Kez_PictFormatWriteProc *writeProc;
    Kez_PictFormatImportProc *importProc;
    Kez_PictFormatExportProc *exportProc;
} Kez_PictFormat;

typedef struct {
    const char *name;
    void *hashPtr;
    Kez_PictProcProc *proc;
} Kez_PictProc;

int Kez_PictureRegisterFormat(Tcl_Interp *interp, const char *name,
                              Kez_PictFormatTestProc *isFmtProc,
                              Kez_PictFormatReadProc *readProc,
                              Kez_PictFormatWriteProc *writeProc,
                              Kez_PictFormatImportProc *importProc,
                              Kez_PictFormatExportProc *exportProc);
int Kez_PictureRegisterProc(Tcl_Interp *interp, const char *name,
                            Kez_PictProcProc *proc);
Kez_PictFormat *Kez_FindPictureFormat(Tcl_Interp *interp, const char *name);
/* The registered picture procedure NAME, its package loaded on first use;
 * NULL when there is none. */
Kez_PictProc *Kez_FindPictureProc(Tcl_Interp *interp, const char *name);
int Kez_PictureCmdInitProc(Tcl_Interp *interp);

/* The static picture format packages' start-up (kezwish runs them). */
int Kez_PictureBmpInit(Tcl_Interp *interp);
int Kez_PictureBmpSafeInit(Tcl_Interp *interp);
int Kez_PictureGifInit(Tcl_Interp *interp);
int Kez_PictureGifSafeInit(Tcl_Interp *interp);
int Kez_PictureJpgInit(Tcl_Interp *interp);
int Kez_PictureJpgSafeInit(Tcl_Interp *interp);
int Kez_PicturePhotoInit(Tcl_Interp *interp);
int Kez_PicturePhotoSafeInit(Tcl_Interp *interp);
int Kez_PicturePngInit(Tcl_Interp *interp);
int Kez_PicturePngSafeInit(Tcl_Interp *interp);
int Kez_PicturePbmInit(Tcl_Interp *interp);
int Kez_PicturePbmSafeInit(Tcl_Interp *interp);
int Kez_PicturePdfInit(Tcl_Interp *interp);
int Kez_PicturePdfSafeInit(Tcl_Interp *interp);
int Kez_PicturePsInit(Tcl_Interp *interp);
int Kez_PicturePsSafeInit(Tcl_Interp *interp);
int Kez_PictureTgaInit(Tcl_Interp *interp);
int Kez_PictureTgaSafeInit(Tcl_Interp *interp);
int Kez_PictureTifInit(Tcl_Interp *interp);
int Kez_PictureTifSafeInit(Tcl_Interp *interp);
int Kez_PictureXbmInit(Tcl_Interp *interp);
int Kez_PictureXbmSafeInit(Tcl_Interp *interp);
int Kez_PictureXpmInit(Tcl_Interp *interp);
int Kez_PictureXpmSafeInit(Tcl_Interp *interp);

/* The image type. */
void Kez_RegisterPictureImageType(Tcl_Interp *interp);
int Kez_IsPicture(Tk_Image tkImage);
int Kez_GetPicture(Tcl_Interp *interp, const char *name,
                   Kez_Picture *picturePtr);
int Kez_GetPictureFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                          Kez_Picture *picturePtr);
int Kez_ResetPicture(Tcl_Interp *interp, const char *imageName,
                     Kez_Picture picture);
void Kez_NotifyImageChanged(ClientData master);
Kez_Picture Kez_GetNthPicture(Kez_Chain *chainPtr, long index);
Kez_Chain *Kez_GetPicturesFromPictureImage(Tcl_Interp *interp,
                                           Tk_Image tkImage);
Kez_Picture Kez_GetPictureFromPictureImage(Tcl_Interp *interp,
                                           Tk_Image tkImage);
Kez_Picture Kez_GetPictureFromImage(Tcl_Interp *interp, Tk_Image tkImage,
                                    int *isCopyPtr);
Kez_Picture Kez_GetPictureFromPhotoImage(Tcl_Interp *interp,
                                         Tk_Image tkImage);

/* A picture area; width and height 0 mean: to the picture's edge. */
typedef struct {
    int x, y, width, height;
} Kez_PictRegion;

int Kez_GetBBoxFromObjv(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                        Kez_PictRegion *regionPtr);
int Kez_AdjustRegionToPicture(Kez_Picture picture, Kez_PictRegion *regionPtr);

/*
 * The instance operation "draw" belongs to the drawing unit, which sets
 * this hook when it is built in.  MASTER is the image (pass it to
 * Kez_NotifyImageChanged); PICTURE its current frame.
 */
typedef int (Kez_PictDrawHook)(ClientData master, Kez_Picture picture,
                               Tcl_Interp *interp, int objc,
                               Tcl_Obj *const *objv);
extern Kez_PictDrawHook *kezPictureDrawHook;

/* The image type's PostScript procedure, set by the PostScript unit. */
void Kez_SetPictureImagePostscriptProc(Tk_ImagePostscriptProc *proc);

/*
 * Snapshots of plotting widgets (classes KezGraph, KezBarchart,
 * KezStripchart, KezContour): the graph unit sets this hook to its
 * Kez_GraphToPicture; until then "snap" reads them as plain windows.
 */
typedef Kez_Picture (Kez_GraphSnapHook)(Tcl_Interp *interp, Tk_Window tkwin,
                                        float gamma);
extern Kez_GraphSnapHook *kezPictureGraphSnapHook;

/* Photos, snapshots and bitmaps. */
/* TCL_ERROR when memory for the photo or for the unmultiplied copy runs
 * out, the photo unchanged; Kez_PutPictureInPhoto then leaves a message in
 * INTERP. */
int Kez_PictureToPhoto(Kez_Picture picture, Tk_PhotoHandle photo);
int Kez_PutPictureInPhoto(Tcl_Interp *interp, Kez_Picture picture,
                          Tk_PhotoHandle photo);
Kez_Picture Kez_PhotoToPicture(Tk_PhotoHandle photo);
Kez_Picture Kez_PhotoAreaToPicture(Tk_PhotoHandle photo, int x, int y,
                                   int width, int height);
int Kez_SnapPhoto(Tcl_Interp *interp, Tk_Window tkwin, Drawable drawable,
                  int x, int y, int width, int height, int destWidth,
                  int destHeight, const char *photoName, float gamma);
int Kez_SnapPicture(Tcl_Interp *interp, Tk_Window tkwin, Drawable drawable,
                    int x, int y, int width, int height, int destWidth,
                    int destHeight, const char *imageName, float gamma);
Kez_Picture Kez_CanvasToPicture(Tcl_Interp *interp, Tk_Window tkwin,
                                float gamma);
Pixmap Kez_PhotoImageMask(Tk_Window tkwin, Tk_PhotoImageBlock *blockPtr);
Pixmap Kez_RotateBitmap(Tk_Window tkwin, Pixmap bitmap, int width,
                        int height, float angle, int *rotWidthPtr,
                        int *rotHeightPtr);
Pixmap Kez_ScaleBitmap(Tk_Window tkwin, Pixmap bitmap, int width, int height,
                       int destWidth, int destHeight);
Pixmap Kez_ScaleRotateBitmapArea(Tk_Window tkwin, Pixmap bitmap, int width,
                                 int height, int areaX, int areaY,
                                 float angle, int areaWidth, int areaHeight,
                                 int scaledWidth, int scaledHeight);

/* Shared with the text layouts. */
GC Kez_GetBitmapGC(Tk_Window tkwin);
void Kez_GetBoundingBox(int width, int height, float angle,
                        double *rotWidthPtr, double *rotHeightPtr,
                        Kez_Point2d *corners);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PICT_IMAGE_H */
