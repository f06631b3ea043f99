/*
 * kezText.h --
 *
 *	Text styles and text layouts: multi-line layouts of fragments placed
 *	for a style (padding, justification, leader, underline), drawing at
 *	any angle, truncation with "...", and anchor arithmetic.
 */

#ifndef KEZ_TEXT_H
#define KEZ_TEXT_H

#include <tcl.h>
#include <tk.h>

#include "kezBg.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Style flag: the GC must be rebuilt before the next drawing. */
#define KEZ_TS_UPDATE_GC 0x1

typedef struct {
    int state;              /* 0x2 or 0x4: embossed; 0x4 swaps colours */
    XColor *color;
    Kez_Font font;
    Kez_Bg bg;
    float angle;            /* Degrees, counter-clockwise. */
    int justify;            /* Tk_Justify */
    int anchor;             /* Tk_Anchor */
    Kez_Pad xPad, yPad;
    unsigned short leader;  /* Extra pixels between lines. */
    short underline;        /* Byte index, -1 for none. */
    int maxLength;          /* Pixels; 0 or less: none. */
    unsigned short flags;
    GC gc;
    Region clipRegion;
} Kez_TextStyle;

typedef struct {
    const char *text;       /* Into the caller's string. */
    int count;              /* Bytes. */
    short x, y;             /* Left edge and baseline in the layout. */
    short sx, sy;           /* Where drawing starts. */
    int width;
} Kez_TextFragment;

typedef struct {
    Kez_TextFragment *underlinePtr;
    int underline;          /* Byte index within that fragment. */
    int width, height;
    int numFragments;
    Kez_TextFragment fragments[1];
} Kez_TextLayout;

/* One run of a chunked layout: text, a tab or a newline. */
typedef struct {
    const char *start;      /* Into the layout's string. */
    int numBytes;
    int numChars;
    int numDisplayChars;    /* -1 for a tab or newline chunk. */
    int x, y;               /* Left edge and baseline. */
    int totalWidth;         /* With the white space that ends a line. */
    int displayWidth;
} Kez_LayoutChunk;

/* A layout of the classic widgets' kind: lines wrapped at a length, tabs
 * to the font's tab stops. */
typedef struct {
    Kez_Font font;
    const char *string;
    int width;
    int numChunks;
    Kez_LayoutChunk chunks[1];
} Kez_ChunkLayout;

void Kez_Ts_SetDrawStyle(Kez_TextStyle *stylePtr, Kez_Font font, GC gc,
                         XColor *color, float angle, Tk_Anchor anchor,
                         Tk_Justify justify, int leader);
void Kez_Ts_ResetStyle(Tk_Window tkwin, Kez_TextStyle *stylePtr);
void Kez_Ts_FreeStyle(Display *display, Kez_TextStyle *stylePtr);
Kez_TextLayout *Kez_Ts_CreateLayout(const char *text, int numBytes,
                                    Kez_TextStyle *stylePtr);
/* Wrapped to the style's maximum length, at most 50 lines. */
Kez_TextLayout *Kez_Ts_TitleLayout(const char *text, int numBytes,
                                   Kez_TextStyle *stylePtr);
/* Frees a text layout or a chunk layout (or nothing for null). */
void Kez_FreeTextLayout(void *layoutPtr);
void Kez_GetTextExtents(Kez_Font font, int leader, const char *text,
                        int numBytes, int *widthPtr, int *heightPtr);
void Kez_Ts_GetExtents(Kez_TextStyle *stylePtr, const char *text,
                       int *widthPtr, int *heightPtr);
int Kez_MeasureText(Kez_Font font, const char *text, int numBytes,
                    int maxLength, int *numBytesPtr);

void Kez_Ts_DrawLayout(Tk_Window tkwin, Drawable drawable,
                       Kez_TextLayout *layoutPtr, Kez_TextStyle *stylePtr,
                       int x, int y);
void Kez_DrawText(Tk_Window tkwin, Drawable drawable, const char *text,
                  Kez_TextStyle *stylePtr, int x, int y);
void Kez_DrawText2(Tk_Window tkwin, Drawable drawable, const char *text,
                   Kez_TextStyle *stylePtr, int x, int y,
                   unsigned short *sizePtr);
void Kez_Ts_DrawText(Tk_Window tkwin, Drawable drawable, const char *text,
                     int numBytes, Kez_TextStyle *stylePtr, int x, int y);
void Kez_Ts_UnderlineLayout(Tk_Window tkwin, Drawable drawable,
                            Kez_TextLayout *layoutPtr,
                            Kez_TextStyle *stylePtr, int x, int y);
void Kez_DrawLayout(Tk_Window tkwin, Drawable drawable, GC gc, Kez_Font font,
                    int depth, int x, float angle, int y,
                    Kez_TextLayout *layoutPtr, int maxLength);
void Kez_DrawWithEllipsis(Tk_Window tkwin, Drawable drawable, GC gc,
                          Kez_Font font, int depth, const char *text,
                          float angle, int numBytes, int x, int y,
                          int maxLength);
void Kez_DrawTextWithRotatedFont(Tk_Window tkwin, Drawable drawable,
                                 Kez_TextStyle *stylePtr,
                                 Kez_TextLayout *layoutPtr, int x, int y,
                                 float angle);
Pixmap Kez_Ts_Bitmap(Tk_Window tkwin, Kez_TextLayout *layoutPtr,
                     Kez_TextStyle *stylePtr, int *widthPtr, int *heightPtr);

/* Chunked layouts.  FLAGS keeps TK_IGNORE_TABS and TK_IGNORE_NEWLINES; a
 * WRAPLENGTH of 0 or less wraps nothing.  Null without font or string. */
Kez_ChunkLayout *Kez_ComputeTextLayout(Kez_Font font, const char *string,
                                       int numChars, int wrapLength,
                                       Tk_Justify justify, int flags,
                                       int *widthPtr, int *heightPtr);
void Kez_DrawTextLayout(Display *display, Drawable drawable, GC gc,
                        Kez_ChunkLayout *layoutPtr, int x, int y,
                        int firstChar, int lastChar);
int Kez_CharBbox(Kez_ChunkLayout *layoutPtr, int index, int *xPtr, int *yPtr,
                 int *widthPtr, int *heightPtr);
void Kez_UnderlineTextLayout(Display *display, Drawable drawable, GC gc,
                             Kez_ChunkLayout *layoutPtr, int x, int y,
                             int underline);

void Kez_RotateStartingTextPositions(Kez_TextLayout *layoutPtr, float angle);
void Kez_TranslateAnchor(int x, int y, int width, int height,
                         Tk_Anchor anchor, int *xPtr, int *yPtr);
Kez_Point2d Kez_AnchorPoint(double x, double y, double width, double height,
                            Tk_Anchor anchor);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_TEXT_H */
