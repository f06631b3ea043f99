/*
 * kezPictGlyph.h --
 *
 *	Check box, radio button and delete glyphs: new pictures of the
 *	requested size that the caller owns (Kez_FreePicture) and puts on
 *	screen through the painter.
 */

#ifndef KEZ_PICT_GLYPH_H
#define KEZ_PICT_GLYPH_H

#include <stdint.h>
#include <tk.h>

#include "kezPicture.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kez_BgStruct *Kez_Bg;

/* An opaque pixel of an X colour: each 16-bit channel divided by 257. */
uint32_t Kez_XColorToPixel(XColor *colorPtr);

/* The glyphs: new pictures the caller frees, or NULL when memory for one
 * (of a size a script chose) runs out; painting or freeing a NULL picture
 * does nothing. */
Kez_Picture Kez_PaintCheckbox(int width, int height, XColor *fillColorPtr,
                              XColor *outlineColorPtr, XColor *checkColorPtr,
                              int on);
Kez_Picture Kez_PaintRadioButton(int width, int height, Kez_Bg bg,
                                 XColor *fillColorPtr,
                                 XColor *indicatorColorPtr, int on);
Kez_Picture Kez_PaintRadioButtonOld(int width, int height,
                                    XColor *bgColorPtr, XColor *fillColorPtr,
                                    XColor *outlineColorPtr,
                                    XColor *indicatorColorPtr, int on);
Kez_Picture Kez_PaintDelete(int width, int height, XColor *bgColorPtr,
                            XColor *fillColorPtr, XColor *symbolColorPtr,
                            int isActive);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PICT_GLYPH_H */
