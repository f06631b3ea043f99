// kezBrushRows.h --
//
// The option table rows that the brush kinds of the paintbrush and
// background commands share.  For those two files only: the short macro
// names are theirs.

#ifndef KEZ_BRUSH_ROWS_H
#define KEZ_BRUSH_ROWS_H

#include <stddef.h>

#include "kezConfig.h"
#include "kezPaintBrush.h"

// The offset is measured in the shared Kez_PaintBrushStruct, so a row built on it fits only a
// record that begins with that struct.
#define HEAD_OFFSET(f) ((int)offsetof(struct Kez_PaintBrushStruct, f))
#define OFF(T, f) ((int)offsetof(T, f))
// Rows with this flag show their default in descriptions, but a configure call doesn't apply it,
// so the field needs a valid value beforehand.
#define NODEF KEZ_OPT_F_DONT_SET_DEFAULT

#define JITTER_ROW                                                           \
    {KEZ_OPT_CUSTOM, "-jitter", "jitter", "Jitter", "0",                     \
     HEAD_OFFSET(jitterRange), NODEF, &kezBrushJitterOption}
#define OFFSET_ROWS                                                          \
    {KEZ_OPT_PIXELS, "-xoffset", "xOffset", "XOffset", "0",                  \
     HEAD_OFFSET(xOrigin), NODEF, nullptr},                                  \
    {KEZ_OPT_PIXELS, "-yoffset", "yOffset", "YOffset", "0",                  \
     HEAD_OFFSET(yOrigin), NODEF, nullptr}
// Both rows, like REPEAT_ROW, work on the one flags word. The bit-mask row changes just its own
// bit, and the custom parsers must likewise leave the other bits alone.
#define SCALE_ROWS                                                           \
    {KEZ_OPT_CUSTOM, "-colorscale", "colorScale", "ColorScale", "linear",    \
     HEAD_OFFSET(flags), NODEF, &kezBrushColorScalingOption},                \
    {KEZ_OPT_BITMASK, "-decreasing", "decreasing", "Decreasing", "0",        \
     HEAD_OFFSET(flags), NODEF, KEZ_OPT_MASK(KEZ_GRADIENT_DECREASING)}
#define REPEAT_ROW                                                           \
    {KEZ_OPT_CUSTOM, "-repeat", "repeat", "Repeat", "reversing",             \
     HEAD_OFFSET(flags), NODEF, &kezBrushRepeatOption}
// Table walks stop on the type of this row, so it has to come last.
#define END_ROW {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}

#endif // KEZ_BRUSH_ROWS_H
