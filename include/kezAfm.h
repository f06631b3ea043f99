/*
 * kezAfm.h --
 *
 *	Printer font metrics: AFM files read from the script library's afm
 *	directory, text widths and heights measured with them while
 *	PostScript is generated, screen-to-PostScript family and font names,
 *	and the afm command.
 */

#ifndef KEZ_AFM_H
#define KEZ_AFM_H

#include <tcl.h>

#include "kezFont.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Style flags of Kez_Afm_GetPostscriptName. */
#define KEZ_AFM_ITALIC 0x1
#define KEZ_AFM_BOLD 0x2

typedef struct Kez_AfmRec Kez_Afm;

void Kez_Afm_SetPrinting(Tcl_Interp *interp, int on);
int Kez_Afm_IsPrinting(void);

/*
 * Ascent, descent and line space of the PostScript font PSNAME at SIZE
 * points, measured with the AFM file that the name maps to (found through
 * INTERP's kez_library).  Returns 0, or 1 when there is no such file.
 */
int Kez_Afm_GetMetricsByName(Tcl_Interp *interp, const char *psName,
                             double size, int *ascentPtr, int *descentPtr,
                             int *lineSpacePtr);
/*
 * Width in points of NUMBYTES of UTF-8 TEXT in PSNAME at SIZE points
 * (plain sums of the character widths); -1 when there is no file.
 */
int Kez_Afm_TextWidthByName(Tcl_Interp *interp, const char *psName,
                            double size, const char *text, int numBytes);

const char *Kez_Afm_GetPostscriptFamily(const char *family);
void Kez_Afm_GetPostscriptName(const char *family, int flags,
                               Tcl_DString *resultPtr);

/*
 * Parses the AFM file PATH; NULL (the reason written as a warning) when it
 * can't.  Free the record with Kez_Afm_Free.
 */
Kez_Afm *Kez_Afm_ParseFile(Tcl_Interp *interp, const char *path);
void Kez_Afm_Free(Kez_Afm *afmPtr);
/* Width of the character of Latin-1 CODE in 1/1000 of the point size;
 * 0 for an empty slot. */
double Kez_Afm_CharWidth(Kez_Afm *afmPtr, int code);

/*
 * The same for a toolkit font, through its class's PostScript name and
 * size: 0, or 1 when no metrics file is found; the width is -1 then.
 */
int Kez_Afm_GetMetrics(Kez_Font font, Kez_FontMetrics *metricsPtr);
int Kez_Afm_TextWidth(Kez_Font font, const char *text, int numBytes);

int Kez_AfmCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_AFM_H */
