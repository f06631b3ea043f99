/*
 * kezPalette.h --
 *
 *	Palettes: named maps from a number to a colour (a sorted list of
 *	value ranges with a colour at each end), optionally with a second map
 *	to an opacity and a global fade.  Created by the palette command from
 *	colour data given inline or in a file; the data are parsed on first
 *	use.
 */

#ifndef KEZ_PALETTE_H
#define KEZ_PALETTE_H

#include <tcl.h>

#include "kezChain.h"
#include "kezHash.h"
#include "kezPicture.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEZ_PALETTE_LOADED 0x1

/* Spacing and format bits of colorFlags and opacityFlags. */
#define KEZ_PALETTE_SPACING_REGULAR   0x1
#define KEZ_PALETTE_SPACING_IRREGULAR 0x2
#define KEZ_PALETTE_SPACING_INTERVAL  0x4
#define KEZ_PALETTE_SPACING_MASK      0x7
#define KEZ_PALETTE_FORMAT_NAME       0x8
#define KEZ_PALETTE_FORMAT_RGB        0x10
#define KEZ_PALETTE_FORMAT_HSV        0x20
#define KEZ_PALETTE_FORMAT_MASK       0x38

/* Flags of a palette notification. */
#define KEZ_PALETTE_CHANGE_NOTIFY 0x1
#define KEZ_PALETTE_DELETE_NOTIFY 0x2

/* One entry of the colour or opacity list (opacity in the alpha bytes). */
typedef struct {
    Kez_Pixel low, high;
    double min, max;
} Kez_PaletteEntry;

typedef struct Kez_PaletteStruct *Kez_Palette;

typedef void (Kez_PaletteNotifyProc)(Kez_Palette palette,
                                     ClientData clientData, unsigned int flags);

struct Kez_PaletteStruct {
    unsigned int flags;
    int refCount;
    Kez_PaletteEntry *colors;
    Kez_PaletteEntry *opacities;
    double scale;
    double min, max;
    int numColors, numOpacities;
    int fadeAlpha;
    void *dataPtr;
    const char *name;
    Kez_HashEntry *hashPtr;
    Tcl_Obj *colorFile, *colorData, *opacityFile, *opacityData;
    unsigned int colorFlags;
    unsigned int opacityFlags;
    Kez_Chain *notifiers;
};

int Kez_Palette_GetFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                           Kez_Palette *palPtr);
int Kez_Palette_GetFromString(Tcl_Interp *interp, const char *string,
                              Kez_Palette *palPtr);
Kez_Pixel Kez_Palette_GetRGBColor(Kez_Palette palette, double value);
Kez_Pixel Kez_Palette_GetAssociatedColor(Kez_Palette palette, double value);
void Kez_Palette_CreateNotifier(Kez_Palette palette,
                                Kez_PaletteNotifyProc *proc,
                                ClientData clientData);
void Kez_Palette_DeleteNotifier(Kez_Palette palette,
                                Kez_PaletteNotifyProc *proc,
                                ClientData clientData);
const char *Kez_Palette_Name(Kez_Palette palette);
Kez_Palette Kez_Palette_TwoColorPalette(Kez_Pixel low, Kez_Pixel high);
/* Drops a reference taken by Kez_Palette_GetFromObj or _GetFromString (or
 * the one of Kez_Palette_TwoColorPalette); the last one frees the palette.
 * A holder told KEZ_PALETTE_DELETE_NOTIFY only forgets its pointer. */
void Kez_Palette_Free(Kez_Palette palette);

/* Fills PICTURE with the palette's ramp (columns when the picture is wider
 * than high, else rows), without the global fade.  TCL_ERROR with the
 * loading error in INTERP. */
int Kez_Palette_DrawPicture(Tcl_Interp *interp, Kez_Palette palette,
                            Kez_Picture picture);

int Kez_PaletteCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PALETTE_H */
