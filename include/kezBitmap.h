/*
 * kezBitmap.h --
 *
 *	The bitmap command: named Tk bitmaps defined from scripts, and the
 *	toolkit's built-in bitmaps "bigKEZ" and "KEZ".
 */

#ifndef KEZ_BITMAP_H
#define KEZ_BITMAP_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Kez_BitmapCmdInitProc(Tcl_Interp *interp);
/*
 * The bits (XBM order, rows padded to bytes; freed with Kez_Free) of bitmap
 * data as "bitmap define" takes it: XBM source text or the list form
 * {{width height} data}.  Null with a message in INTERP on bad data.
 */
unsigned char *Kez_Bitmap_ParseData(Tcl_Interp *interp, Tcl_Obj *dataObj,
                                    int *widthPtr, int *heightPtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_BITMAP_H */
