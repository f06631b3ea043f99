/*
 * kezPs.h --
 *
 *	The PostScript output buffer shared by every writer of the toolkit's
 *	printed output: page placement, colours, line attributes, paths,
 *	3-D rectangles, bitmaps and pictures.  The procedures the output
 *	calls (SetFont, BeginText, DrawAdjText, EndText, StippleFill and
 *	DashesProc) are defined by a prologue included from the script
 *	library.
 */

#ifndef KEZ_PS_H
#define KEZ_PS_H

#include <tcl.h>
#include <tk.h>

#include "kezConfig.h"
#include "kezDBuffer.h"
#include "kezFont.h"
#include "kezText.h"
#include "kezGrMisc.h"
#include "kezPicture.h"
#include "kezUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of Kez_PageSetup. */
#define KEZ_PS_GREYSCALE 0x1
#define KEZ_PS_LANDSCAPE 0x4
#define KEZ_PS_CENTER 0x8
#define KEZ_PS_MAXPECT 0x10
#define KEZ_PS_DECORATIONS 0x20         /* Graph pages: borders, backgrounds. */
#define KEZ_PS_FOOTER 0x40              /* Graph pages: date, file and user. */

#define KEZ_PS_SCRATCH_SIZE 16384

/*
 * The page setup of one output job, owned by the caller (the graph's
 * PostScript output extends it).  The last group is filled by
 * Kez_Ps_ComputeBoundingBox.
 */
typedef struct {
    int reqWidth, reqHeight;            /* Graph pages, in points; 0: the
                                         * graph's current size. */
    int reqPaperWidth, reqPaperHeight;  /* 0: derived from the content. */
    Kez_Pad xPad, yPad;                 /* left/right, top/bottom */
    const char *colorVarName;           /* Colour-map array, or NULL. */
    const char *fontVarName;            /* Font-map array, or NULL. */
    int level;                          /* Language level. */
    unsigned int flags;                 /* KEZ_PS_* */
    Tcl_Obj *comments;                  /* Graph pages: key value pairs
                                         * of header comments, or NULL. */
    short left, bottom, right, top;     /* Bounding box x1, y1, x2, y2. */
    float scale;
    int paperHeight, paperWidth;
} Kez_PageSetup;

typedef struct Kez_PsRec {
    Tcl_Interp *interp;
    Kez_DBufferRec dbuffer;
    Kez_PageSetup *setupPtr;            /* Never NULL. */
    char scratch[KEZ_PS_SCRATCH_SIZE];
} Kez_PsRec;

typedef Kez_PsRec *Kez_Ps;

/* Buffer management. */
Kez_Ps Kez_Ps_Create(Tcl_Interp *interp, Kez_PageSetup *setupPtr);
void Kez_Ps_Free(Kez_Ps ps);
const char *Kez_Ps_GetValue(Kez_Ps ps, int *lengthPtr);
Kez_DBuffer Kez_Ps_GetDBuffer(Kez_Ps ps);
Tcl_Interp *Kez_Ps_GetInterp(Kez_Ps ps);
char *Kez_Ps_GetScratchBuffer(Kez_Ps ps);
void Kez_Ps_SetInterp(Kez_Ps ps, Tcl_Interp *interp);
int Kez_Ps_SaveFile(Tcl_Interp *interp, Kez_Ps ps, const char *fileName);
void Kez_Ps_AppendBytes(Kez_Ps ps, const char *bytes, int length);
void Kez_Ps_Append(Kez_Ps ps, const char *string);
void Kez_Ps_VarAppend(Kez_Ps ps, ...);
/* Appends the formatted text in full, however long. */
void Kez_Ps_Format(Kez_Ps ps, const char *fmt, ...) KEZ_PRINTF(2, 3);
void Kez_Ps_SetPrinting(Kez_Ps ps, int on);
int Kez_Ps_IncludeFile(Tcl_Interp *interp, Kez_Ps ps, const char *fileName);
/*
 * Appends TEXT (LENGTH bytes, -1 up to the NUL) escaped for a PostScript
 * string literal: "(", ")" and "\" get a backslash, other bytes outside
 * 32..126 are written as octal escapes.
 */
void Kez_Ps_AppendEscaped(Kez_Ps ps, const char *text, int length);
/* Appends NAME as the text of a PostScript name ("/" not included):
 * white space and delimiter characters become "?". */
void Kez_Ps_AppendEscapedName(Kez_Ps ps, const char *name);
/* Appends TEXT for a "%" comment: line breaks become blanks. */
void Kez_Ps_AppendComment(Kez_Ps ps, const char *text);

/* Page settings. */
int Kez_Ps_GetPicaFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *picaPtr);
int Kez_Ps_GetPadFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, Kez_Pad *padPtr);
/* Places WIDTH x HEIGHT points of content on the page; returns the scale,
 * or 0 when the paper leaves no room inside its pads. */
float Kez_Ps_ComputeBoundingBox(Kez_PageSetup *setupPtr, int width,
                                int height);

/* Colours and lines. */
void Kez_Ps_XSetForeground(Kez_Ps ps, XColor *colorPtr);
void Kez_Ps_XSetBackground(Kez_Ps ps, XColor *colorPtr);
void Kez_Ps_SetClearBackground(Kez_Ps ps);
void Kez_Ps_XSetCapStyle(Kez_Ps ps, int capStyle);
void Kez_Ps_XSetJoinStyle(Kez_Ps ps, int joinStyle);
void Kez_Ps_XSetLineWidth(Kez_Ps ps, int lineWidth);
void Kez_Ps_XSetDashes(Kez_Ps ps, const unsigned char *dashes);
void Kez_Ps_XSetLineAttributes(Kez_Ps ps, XColor *colorPtr, int lineWidth,
                               const unsigned char *dashes, int capStyle,
                               int joinStyle);

/* Paths and shapes. */
void Kez_Ps_Rectangle(Kez_Ps ps, int x, int y, int width, int height);
void Kez_Ps_Rectangle2(Kez_Ps ps, double x1, double y1, double x2, double y2);
void Kez_Ps_XFillRectangle(Kez_Ps ps, double x, double y, int width,
                           int height);
void Kez_Ps_XFillRectangles(Kez_Ps ps, int n, XRectangle *rects);
void Kez_Ps_PolylineFromXPoints(Kez_Ps ps, int n, XPoint *points);
void Kez_Ps_Polyline(Kez_Ps ps, int n, Kez_Point2d *points);
void Kez_Ps_Polygon(Kez_Ps ps, Kez_Point2d *points, int n);
void Kez_Ps_XFillPolygon(Kez_Ps ps, int n, Kez_Point2d *points);
void Kez_Ps_XDrawLines(Kez_Ps ps, int n, XPoint *points);
void Kez_Ps_DrawPolyline(Kez_Ps ps, int n, Kez_Point2d *points);
void Kez_Ps_XDrawSegments(Kez_Ps ps, int n, XSegment *segments);
void Kez_Ps_DrawSegments2d(Kez_Ps ps, int n, Kez_Segment2d *segments);

/* 3-D rectangles. */
void Kez_Ps_Draw3DRectangle(Kez_Ps ps, Tk_3DBorder border, double x,
                            double y, int width, int height, int borderWidth,
                            int relief);
void Kez_Ps_Fill3DRectangle(Kez_Ps ps, Tk_3DBorder border, double x,
                            double y, int width, int height, int borderWidth,
                            int relief);

/* Bitmaps. */
void Kez_Ps_XSetBitmapData(Kez_Ps ps, Display *display, Pixmap bitmap,
                           int width, int height);
void Kez_Ps_XSetStipple(Kez_Ps ps, Display *display, Pixmap bitmap);
void Kez_Ps_DrawBitmap(Kez_Ps ps, Display *display, Pixmap bitmap,
                       double xScale, double yScale);
/*
 * The hexadecimal form of a depth-1 image of WIDTH x HEIGHT pixels whose
 * pixel test is GETBIT (the part of Kez_Ps_XSetBitmapData after reading
 * the bitmap from the server).
 */
void Kez_Ps_AppendBitmapBits(Kez_Ps ps, int width, int height,
                             int (*getBit)(void *data, int x, int y),
                             void *data);

/* Text. */
void Kez_Ps_XSetFont(Kez_Ps ps, Kez_Font font);
void Kez_Ps_DrawText(Kez_Ps ps, const char *string, Kez_TextStyle *stylePtr,
                     double x, double y);

/* Pictures. */
void Kez_Ps_DrawPicture(Kez_Ps ps, Kez_Picture picture, double x, double y);
/* An empty photo writes nothing. */
void Kez_Ps_DrawPhoto(Kez_Ps ps, Tk_PhotoHandle photo, double x, double y);
/* The window's contents as a picture; a grey box when they can't be read. */
void Kez_Ps_XDrawWindow(Kez_Ps ps, Tk_Window tkwin, double x, double y);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PS_H */
