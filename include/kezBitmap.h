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

#ifdef __cplusplus
}
#endif

#endif /* KEZ_BITMAP_H */
