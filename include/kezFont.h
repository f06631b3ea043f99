/*
 * kezFont.h --
 *
 *	The toolkit's font handle: one table of operations in front of the
 *	font back ends, with widths and metrics that switch to the printer
 *	font metrics while PostScript is generated.
 */

#ifndef KEZ_FONT_H
#define KEZ_FONT_H

#include <tcl.h>
#include <tk.h>
#include <X11/Xutil.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Font class types. */
#define KEZ_FONT_TK 1
#define KEZ_FONT_XFT 2

typedef struct {
    int ascent, descent, lineSpace, tabWidth, underlinePos, underlineHeight;
} Kez_FontMetrics;

typedef struct Kez_FontRec *Kez_Font;

typedef struct {
    int type;
    int (*canRotate)(Kez_Font font, float angle);
    void (*draw)(Display *display, Drawable drawable, GC gc, Kez_Font font,
                 int depth, float angle, const char *text, int numBytes,
                 int x, int y);
    const char *(*family)(Kez_Font font);
    void (*free)(Kez_Font font);
    void (*getMetrics)(Kez_Font font, Kez_FontMetrics *metricsPtr);
    Font (*id)(Kez_Font font);
    int (*measure)(Kez_Font font, const char *text, int numBytes,
                   int maxLength, int flags, int *lengthPtr);
    const char *(*name)(Kez_Font font);
    int (*postscriptName)(Kez_Font font, Tcl_DString *resultPtr);
    int (*textWidth)(Kez_Font font, const char *text, int numBytes);
    void (*underline)(Display *display, Drawable drawable, GC gc,
                      Kez_Font font, const char *text, int numBytes, int x,
                      int y, int first, int last, int maxLength);
} Kez_FontClass;

typedef struct Kez_FontRec {
    const Kez_FontClass *fontClass;
    Tcl_Interp *interp;
    Display *display;
    Region clipRegion;      /* Set by text drawing while it clips. */
    void *handle;           /* The class's font. */
} Kez_FontRec;

Kez_Font Kez_GetFontFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                            Tcl_Obj *objPtr);
Kez_Font Kez_AllocFontFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                              Tcl_Obj *objPtr);
Kez_Font Kez_GetFont(Tcl_Interp *interp, Tk_Window tkwin,
                     const char *description);
void Kez_Font_Free(Kez_Font font);
Tcl_Interp *Kez_Font_GetInterp(Kez_Font font);
int Kez_TextWidth(Kez_Font font, const char *text, int numBytes);
void Kez_Font_GetMetrics(Kez_Font font, Kez_FontMetrics *metricsPtr);
/* The path of the font file that fontconfig matches for a description, and
 * its size in points; null when nothing matches. */
Tcl_Obj *Kez_Font_GetFile(Tcl_Interp *interp, Tcl_Obj *objPtr,
                          double *sizePtr);
/* The fontconfig pattern (FcPattern *, freed by the caller) that a
 * description gives, or null with the parsers' message.  Without a window
 * pixels convert at 96 per inch and named fonts are not looked up. */
void *Kez_Font_ParseDescription(Tcl_Interp *interp, Tk_Window tkwin,
                                Tcl_Obj *objPtr);
/* Plugs the font handle into the option engine's KEZ_OPT_FONT rows. */
void Kez_Font_PlugOptionType(void);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_FONT_H */
