/*
 * kezHtext.h --
 *
 *	The hypertext widget and the EPS canvas item: their start-up entry
 *	points, and the two readers of outside input (the hypertext scanner
 *	and the EPS file reader) in a form the fuzz targets can drive without
 *	a display.
 */

#ifndef KEZ_HTEXT_H
#define KEZ_HTEXT_H

#include <stddef.h>
#include <stdio.h>
#include <tcl.h>

#include "kezPicture.h"

#ifdef __cplusplus
extern "C" {
#endif

/* htext, in ::kez. */
int Kez_HtextCmdInitProc(Tcl_Interp *interp);
/* The canvas item type "eps" (once per process). */
void Kez_RegisterEpsCanvasItem(void);

/*
 * The hypertext scanner on its own: scans LENGTH bytes of SOURCE with the
 * special character SPECIAL and calls BLOCKPROC for each command block
 * (its text, and whether it "appends a window": the procedure's result
 * 0 keeps, 1 makes a place-holding space, -1 stops with an error).
 * Returns TCL_OK with the number of characters and lines, or TCL_ERROR
 * with the message in INTERP (may be NULL).
 */
typedef int (KezHtextBlockProc)(void *clientData, const char *command,
                                int length);
int KezHtext_Scan(Tcl_Interp *interp, const char *source, size_t length,
                  int special, KezHtextBlockProc *blockProc,
                  void *clientData, int *numCharsPtr, int *numLinesPtr);

/*
 * The EPS reader on its own: reads the open stream F as the item's
 * configure does.  On TCL_OK fills the bounding box, the title (or NULL;
 * freed with Kez_Free), the preview (or NULL) and the code (Tcl_DString,
 * initialised by the caller).
 */
typedef struct {
    int llx, lly, urx, ury;
    char *title;
    Kez_Picture preview;
} KezEpsHeader;
int KezEps_Read(Tcl_Interp *interp, FILE *f, const char *fileName,
                KezEpsHeader *headerPtr, Tcl_DString *codePtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_HTEXT_H */
