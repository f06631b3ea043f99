// kezFont.cpp --
//
// The font handle and its Tk class: Tk's fonts behind the toolkit's table
// of font operations, the width and metric helpers that measure with the
// printer font metrics while PostScript is generated, and the font option
// type of the option engine.

#include "kez.h"
#include "kezAfm.h"
#include "kezConfig.h"
#include "kezFont.h"

#include <tkInt.h>
#include <tkFont.h>

#include <cstring>

namespace {

inline Tk_Font TkFontOf(Kez_Font font) { return (Tk_Font)font->handle; }

int TkCanRotate(Kez_Font, float angle)
{
    // Tk draws text only upright.
    return angle == 0.0f;
}

void TkDraw(Display *display, Drawable drawable, GC gc, Kez_Font font, int,
            float, const char *text, int numBytes, int x, int y)
{
    if (font->clipRegion != nullptr) {
        XSetRegion(display, gc, font->clipRegion);
    }
    Tk_DrawChars(display, drawable, gc, TkFontOf(font), text, numBytes, x, y);
    if (font->clipRegion != nullptr) {
        XSetClipMask(display, gc, None);
    }
}

const char *TkFamily(Kez_Font font)
{
    const TkFont *fontPtr = (const TkFont *)TkFontOf(font);
    return (fontPtr->fa.family != nullptr) ? fontPtr->fa.family : "";
}

void TkFree(Kez_Font font)
{
    Tk_FreeFont(TkFontOf(font));
    Kez_Free(font);
}

void TkGetMetrics(Kez_Font font, Kez_FontMetrics *metricsPtr)
{
    Tk_FontMetrics fm;
    Tk_GetFontMetrics(TkFontOf(font), &fm);
    const TkFont *fontPtr = (const TkFont *)TkFontOf(font);
    metricsPtr->ascent = fm.ascent;
    metricsPtr->descent = fm.descent;
    metricsPtr->lineSpace = fm.linespace;
    metricsPtr->tabWidth = fontPtr->tabWidth;
    metricsPtr->underlinePos = fontPtr->underlinePos;
    metricsPtr->underlineHeight = fontPtr->underlineHeight;
}

Font TkId(Kez_Font font) { return Tk_FontId(TkFontOf(font)); }

int TkMeasure(Kez_Font font, const char *text, int numBytes, int maxLength,
              int flags, int *lengthPtr)
{
    return Tk_MeasureChars(TkFontOf(font), text, numBytes, maxLength, flags,
                           lengthPtr);
}

const char *TkName(Kez_Font font) { return Tk_NameOfFont(TkFontOf(font)); }

int TkPostscriptName(Kez_Font font, Tcl_DString *resultPtr)
{
    const TkFont *fontPtr = (const TkFont *)TkFontOf(font);
    int flags = 0;
    if (fontPtr->fa.weight == TK_FW_BOLD) {
        flags |= KEZ_AFM_BOLD;
    }
    if (fontPtr->fa.slant == TK_FS_ITALIC) {
        flags |= KEZ_AFM_ITALIC;
    }
    Kez_Afm_GetPostscriptName(TkFamily(font), flags, resultPtr);
    double size = fontPtr->fa.size;
    if (size < 0.0) {
        // Pixels: points at the default screen's resolution.
        Screen *screen = DefaultScreenOfDisplay(font->display);
        size = -size * 72.0 / 25.4 * WidthMMOfScreen(screen) /
               WidthOfScreen(screen);
    }
    return (int)(size + 0.5);
}

int TkTextWidth(Kez_Font font, const char *text, int numBytes)
{
    return Tk_TextWidth(TkFontOf(font), text, numBytes);
}

void TkUnderline(Display *display, Drawable drawable, GC gc, Kez_Font font,
                 const char *text, int, int x, int y, int first, int last,
                 int)
{
    Tk_UnderlineChars(display, drawable, gc, TkFontOf(font), text, x, y,
                      first, last);
}

const Kez_FontClass tkFontClass = {
    KEZ_FONT_TK, TkCanRotate, TkDraw,    TkFamily,
    TkFree,      TkGetMetrics, TkId,     TkMeasure,
    TkName,      TkPostscriptName, TkTextWidth, TkUnderline,
};

// The font option type.
int ParseFontOption(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                    void *valuePtr)
{
    Kez_Font font = Kez_AllocFontFromObj(interp, tkwin, objPtr);
    if (font == nullptr) {
        return TCL_ERROR;
    }
    *(Kez_Font *)valuePtr = font;
    return TCL_OK;
}

Tcl_Obj *PrintFontOption(const void *valuePtr)
{
    Kez_Font font = *(const Kez_Font *)valuePtr;
    return Tcl_NewStringObj(font->fontClass->name(font), -1);
}

void FreeFontOption(Display *, void *valuePtr)
{
    Kez_Font font = *(Kez_Font *)valuePtr;
    if (font != nullptr) {
        Kez_Font_Free(font);
    }
}

const Kez_OptionTypeProcs fontOptionProcs = {ParseFontOption, PrintFontOption,
                                             FreeFontOption};

} // namespace

extern "C" {

Kez_Font Kez_GetFontFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                            Tcl_Obj *objPtr)
{
    const char *description = Tcl_GetString(objPtr);
    while (*description == ' ' || *description == '\t' ||
           *description == '\n') {
        description++;
    }
    Tk_Font tkFont = Tk_GetFont(interp, tkwin, description);
    if (tkFont == nullptr) {
        return nullptr;
    }
    Kez_Font font = (Kez_Font)Kez_Calloc(1, sizeof(Kez_FontRec));
    if (font == nullptr) {
        Tk_FreeFont(tkFont);
        return nullptr;
    }
    font->fontClass = &tkFontClass;
    font->interp = interp;
    font->display = Tk_Display(tkwin);
    font->handle = tkFont;
    return font;
}

Kez_Font Kez_AllocFontFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                              Tcl_Obj *objPtr)
{
    return Kez_GetFontFromObj(interp, tkwin, objPtr);
}

Kez_Font Kez_GetFont(Tcl_Interp *interp, Tk_Window tkwin,
                     const char *description)
{
    Tcl_Obj *objPtr = Tcl_NewStringObj(description, -1);
    Tcl_IncrRefCount(objPtr);
    Kez_Font font = Kez_GetFontFromObj(interp, tkwin, objPtr);
    Tcl_DecrRefCount(objPtr);
    return font;
}

void Kez_Font_Free(Kez_Font font) { font->fontClass->free(font); }

Tcl_Interp *Kez_Font_GetInterp(Kez_Font font) { return font->interp; }

int Kez_TextWidth(Kez_Font font, const char *text, int numBytes)
{
    if (Kez_Afm_IsPrinting()) {
        int width = Kez_Afm_TextWidth(font, text, numBytes);
        if (width >= 0) {
            return width;
        }
    }
    return font->fontClass->textWidth(font, text, numBytes);
}

void Kez_Font_GetMetrics(Kez_Font font, Kez_FontMetrics *metricsPtr)
{
    if (Kez_Afm_IsPrinting() && Kez_Afm_GetMetrics(font, metricsPtr) == 0) {
        return;
    }
    font->fontClass->getMetrics(font, metricsPtr);
}

void Kez_Font_PlugOptionType(void)
{
    Kez_SetOptionTypeProcs(KEZ_OPT_FONT, &fontOptionProcs);
}

} // extern "C"
