// kezPictIco.h --
//
// Entry points of the icon and cursor format module, for the package's
// start-up, the fuzz target and the benchmark.

#ifndef KEZ_PICT_ICO_H
#define KEZ_PICT_ICO_H

#include <stddef.h>
#include <tcl.h>

#include "kezChain.h"
#include "kezDBuffer.h"
#include "kezPicture.h"

#ifdef __cplusplus
extern "C" {
#endif

int Kez_PictureIcoInit(Tcl_Interp *interp);
int Kez_PictureIcoSafeInit(Tcl_Interp *interp);
/* True for an icon or cursor file header with at least one entry; leaves
 * the read cursor after the header then, else at 0. */
int IsIco(Kez_DBuffer buffer);
/* A new chain of one picture per directory entry, or NULL with
 * "error reading \"NAME\": ..." in INTERP.  The error code carries the
 * warnings. */
Kez_Chain *IcoToPictures(Tcl_Interp *interp, const char *name,
                         Kez_DBuffer buffer);
/* Appends one BMP image block for PICTURE; returns its size (0 when memory
 * runs out). */
size_t IcoWriteImageData(Kez_Picture picture, Kez_DBuffer buffer);

#ifdef __cplusplus
}
#endif

#endif
