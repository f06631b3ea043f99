// kezPalette.cpp --
//
// Palettes: named colour and opacity ramps of the interpreter, the palette
// command that creates them from colour data, and the lookups through which
// brushes, backgrounds and the graph's axes turn numbers into colours.  The
// data are parsed once, on first use; a palette never changes afterwards.

#include "kez.h"
#include "kezPalette.h"
#include "kezPictImage.h"
#include "kezChain.h"
#include "kezDBuffer.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezSwitch.h"
#include "kezRegistryInt.h"
#include "kezUtil.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tcl.h>


namespace {

// The key under which an interpreter's palette registry is stored. Code that needs the same
// palettes must use this very string.
const char *const paletteDataKey = "KEZ Palette Command Interface";

using PaletteCmdInterpData = KezRegistry;

using Notifier = KezNotifier<Kez_PaletteNotifyProc>;

void PaletteInterpDeleteProc(ClientData clientData, Tcl_Interp *);
void FreePalette(Kez_Palette palPtr);

// Gives the interpreter's registry: the table of named palettes, the counter behind generated
// names, and the interpreter itself, which lookups use when they have to load data without being
// passed one. PaletteInterpDeleteProc goes along as the clean-up for the registry.
PaletteCmdInterpData *GetPaletteCmdInterpData(Tcl_Interp *interp)
{
    return KezGetRegistry(interp, paletteDataKey, PaletteInterpDeleteProc, 0);
}

void NotifyClients(Kez_Palette palPtr, unsigned int flags);

// Deleting the interpreter frees every palette.  Its users are told, as by
// palette delete: brushes of other registries may outlive this one and
// must not keep pointers to freed palettes.
void PaletteInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *dataPtr = static_cast<PaletteCmdInterpData *>(clientData);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->table,
                                                  &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto palPtr = static_cast<Kez_Palette>(Kez_GetHashValue(hPtr));
        // With the entry pointer cleared, FreePalette leaves the hash table alone; otherwise it
        // would delete entries while this loop is still walking them. The table is dropped as a
        // whole after the loop. The name is cleared too, since it is the key held by that table.
        palPtr->hashPtr = nullptr;
        palPtr->name = nullptr;
        // Clients are told before the free because their callbacks are handed the palette itself.
        // Its name already reads as null at this point.
        NotifyClients(palPtr, KEZ_PALETTE_DELETE_NOTIFY);
        FreePalette(palPtr);
    }
    Kez_DeleteHashTable(&dataPtr->table);
    Kez_Free(dataPtr);
}

// ---------------------------------------------------------------------------
// Notifiers
// ---------------------------------------------------------------------------

void NotifyClients(Kez_Palette palPtr, unsigned int flags)
{
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(palPtr->notifiers);
         link != nullptr; link = next) {
        // The next link is fetched before the callback runs, so the walk does not need the current
        // link afterwards, even if the callback takes its own notifier off the chain.
        next = Kez_Chain_NextLink(link);
        auto *notifyPtr = static_cast<Notifier *>(Kez_Chain_GetValue(link));
        (*notifyPtr->proc)(palPtr, notifyPtr->clientData, flags);
    }
}

// ---------------------------------------------------------------------------
// Switches of create
// ---------------------------------------------------------------------------

const KezFlagWords colorFormatWords = {
    KEZ_PALETTE_FORMAT_MASK, "bad color format value \"",
    "\": should be rgb or name.", nullptr,
    {{"rgb", 0, KEZ_PALETTE_FORMAT_RGB, "rgb"},
     {"name", 0, KEZ_PALETTE_FORMAT_NAME, "name"},
     {"hsv", 0, KEZ_PALETTE_FORMAT_HSV, "hsv"}}};

// The layouts of the data that the parsers and BuildEntries tell apart. Regular points carry no
// position and are spread evenly over 0..1, irregular points each carry a position and join up
// with their neighbours, and interval points carry positions but are taken in separate pairs,
// which may leave gaps.
const KezFlagWords spacingWords = {
    KEZ_PALETTE_SPACING_MASK, "bad spacing value \"",
    "\": should be regular, irregular, or interval.", nullptr,
    {{"regular", 0, KEZ_PALETTE_SPACING_REGULAR, "regular"},
     {"irregular", 0, KEZ_PALETTE_SPACING_IRREGULAR, "irregular"},
     {"interval", 0, KEZ_PALETTE_SPACING_INTERVAL, "interval"}}};

// Switch parser shared by the format and spacing options. The client data is the word table to
// match against, and the offset picks the flags word inside the palette record, so one procedure
// serves both the colour and the opacity flags.
int ObjToFlagWord(ClientData clientData, Tcl_Interp *interp, const char *,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    return KezParseFlagWord(
        interp, static_cast<const KezFlagWords *>(clientData), objPtr,
        reinterpret_cast<unsigned int *>(record + offset));
}

// Turns a fade percentage into the alpha that Kez_Palette_GetAssociatedColor applies on top of
// everything else. The scale is reversed: 0 gives 255, 100 gives 0, and 50 gives 127, because
// 128.5 is cut to 128 before the 1 is taken off.
int ObjToFade(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
              char *record, int offset, int)
{
    auto *alphaPtr = reinterpret_cast<int *>(record + offset);
    double value;
    // Tcl gets no interpreter here, so a value that is not a number and one that is out of range
    // both end in the single message below. The negated test also turns away a NaN, for which both
    // comparisons are false.
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, &value) != TCL_OK ||
        !(value >= 0.0 && value <= 100.0)) {
        Tcl_AppendResult(interp, "invalid percent opacity \"",
                         Tcl_GetString(objPtr), "\" should be 0 to 100",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    *alphaPtr = (int)((long)(255.0 * (1.0 - value / 100.0) + 1.0) - 1);
    return TCL_OK;
}

// The word table travels as client data, which is not const; ObjToFlagWord casts it straight back
// to const, so the constness is lost only on the way.
Kez_SwitchCustom colorFormatSwitch = {
    ObjToFlagWord, nullptr, nullptr,
    const_cast<KezFlagWords *>(&colorFormatWords)};
// Used for both -colorspacing and -opacityspacing; the offset in each option's entry decides which
// flags word is set.
Kez_SwitchCustom spacingSwitch = {ObjToFlagWord, nullptr, nullptr,
                                  const_cast<KezFlagWords *>(&spacingWords)};
// Needs no client data, since ObjToFade takes its limits from its own code.
Kez_SwitchCustom fadeSwitch = {ObjToFade, nullptr, nullptr, nullptr};

// Offset of a palette field as the int that the switch table wants. The parsers add it to the
// start of the record, so a field's type must match what its parser writes there.
#define PAL_OFFSET(f) ((int)offsetof(struct Kez_PaletteStruct, f))

// The options of palette create. The short and long spellings, such as -cdata and -colordata,
// share one field and so count as the same option in CreateOp's checks for conflicting sources.
// FreePalette hands this same table to Kez_FreeSwitches, so a new option that holds a resource
// belongs here to be released.
Kez_SwitchSpec paletteSpecs[] = {
    {KEZ_SWITCH_OBJ, "-cdata", "string", nullptr, PAL_OFFSET(colorData), 0, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-cfile", "file", nullptr, PAL_OFFSET(colorFile), 0, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-colordata", "string", nullptr, PAL_OFFSET(colorData),
     0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-colorfile", "file", nullptr, PAL_OFFSET(colorFile), 0,
     0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-colorformat", "rgb|name|hsv", nullptr,
     PAL_OFFSET(colorFlags), 0, 0, &colorFormatSwitch},
    {KEZ_SWITCH_CUSTOM, "-colorspacing", "regular|irregular|interval",
     nullptr, PAL_OFFSET(colorFlags), 0, 0, &spacingSwitch},
    {KEZ_SWITCH_CUSTOM, "-fade", "percent", nullptr, PAL_OFFSET(fadeAlpha), 0,
     0, &fadeSwitch},
    {KEZ_SWITCH_OBJ, "-odata", "string", nullptr, PAL_OFFSET(opacityData), 0,
     0, nullptr},
    {KEZ_SWITCH_OBJ, "-ofile", "file", nullptr, PAL_OFFSET(opacityFile), 0, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-opacitydata", "string", nullptr,
     PAL_OFFSET(opacityData), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-opacityfile", "file", nullptr,
     PAL_OFFSET(opacityFile), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-opacityspacing", "regular|irregular|interval",
     nullptr, PAL_OFFSET(opacityFlags), 0, 0, &spacingSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Parsing the data
// ---------------------------------------------------------------------------

// A number, or a percentage 0..100% taken as a fraction.
int GetStepFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    // Positions go through this parser both in palette data and in the interpolate operation.
    // "0.25" stays 0.25 and "25%" also becomes 0.25; the percentage is a plain fraction and is not
    // taken relative to the palette's own range.
    const char *string = Tcl_GetString(objPtr);
    char *end;
    // strtod sets errno on failure but does not clear it on success, so an old value left here
    // would look like a range error below.
    errno = 0;
    double value = strtod(string, &end);
    if (end == string) {
        Tcl_AppendResult(interp, "expected floating-point number but got \"",
                         string, "\"", (char *)nullptr);
        return TCL_ERROR;
    }
    if (errno != 0) {
        char msg[64];
        Kez_FormatString(msg, sizeof(msg), "unknown floating-point error, "
                         "errno = %d", errno);
        Tcl_SetErrorCode(interp, "ARITH", "UNKNOWN", msg, (char *)nullptr);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
        return TCL_ERROR;
    }
    // The limits apply only to percentages; a plain number may be negative or well above 1, as
    // irregular and interval positions can use any scale.
    if (*end == '%') {
        if (!(value >= 0.0 && value <= 100.0)) {
            Tcl_AppendResult(interp, "relative value is out of range \"",
                             string, "\"", (char *)nullptr);
            return TCL_ERROR;
        }
        value /= 100.0;
        end++;
    }
    // Trailing white space is allowed, also after the percent sign; anything else left over makes
    // the whole value an error, so "5x" is not read as 5.
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' ||
           *end == '\f' || *end == '\v') {
        end++;
    }
    if (*end != '\0') {
        Tcl_AppendResult(interp,
                         "unexpected characters trailing floating-point "
                         "number \"", string, "\"", (char *)nullptr);
        return TCL_ERROR;
    }
    *valuePtr = value;
    return TCL_OK;
}

// Order for qsort by lower bound alone. SearchForEntry relies on this order; entries with equal
// lower bounds compare as equal and may end up in either order.
int CompareEntries(const void *a, const void *b)
{
    auto *e1 = static_cast<const Kez_PaletteEntry *>(a);
    auto *e2 = static_cast<const Kez_PaletteEntry *>(b);
    if (e1->min < e2->min) {
        return -1;
    }
    return (e1->min > e2->min) ? 1 : 0;
}

// Converts hue in degrees and saturation and value as fractions to an opaque pixel. The circle is
// cut into six sectors of 60 degrees, in each of which one channel stays at v, one at p, and the
// third moves between them. Hue 120 with s and v at 1 gives sector 2 with f = 0, hence p = 0 and t
// = 0, which is pure green.
int GetHSVFromObjv(Tcl_Interp *interp, Tcl_Obj *const *objv, Kez_Pixel *pixPtr)
{
    double h, s, v;
    if (Tcl_GetDoubleFromObj(interp, objv[0], &h) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[1], &s) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[2], &v) != TCL_OK) {
        return TCL_ERROR;
    }
    // Written as a negated test so that a NaN also becomes 0 instead of slipping past both limits.
    if (!(v >= 0.0)) {
        v = 0.0;
    } else if (v > 1.0) {
        v = 1.0;
    }
    double r, g, b;
    // Without saturation the hue has no effect and the result is a grey of brightness v. Infinite
    // or NaN hues and saturations take the same way, as they could not be turned into a sector
    // number.
    if (s == 0.0 || !isfinite(h) || !isfinite(s)) {
        r = g = b = v;
    } else {
        h = fmod(h, 360.0);
        // fmod keeps the sign of its first argument, so negative hues are moved up by a full turn:
        // -60 becomes 300 and lands in sector 5.
        if (h < 0.0) {
            h += 360.0;
        }
        h /= 60.0;
        int i = (int)floor(h);
        // A tiny negative hue can round to exactly 360 when the turn is added, which would give
        // sector 6. Sector 5 with f = 1 then yields q = p, the same red as hue 0.
        if (i > 5) {
            i = 5;
        }
        double f = h - i;
        double p = v * (1.0 - s);
        double q = v * (1.0 - s * f);
        double t = v * (1.0 - s * (1.0 - f));
        switch (i) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
        }
    }
    // Saturations outside 0..1 would leave the byte range.
    auto toByte = [](double x) {
        // Clamps before the cast, because converting a double outside the int range is undefined;
        // the negated test sends NaN to 0. Fractions are cut off, so 0.5 gives 127.
        x *= 255.0;
        if (!(x >= 0.0)) {
            return 0;
        }
        return (x > 255.0) ? 255 : (int)x;
    };
    pixPtr->Red = (unsigned char)toByte(r);
    pixPtr->Green = (unsigned char)toByte(g);
    pixPtr->Blue = (unsigned char)toByte(b);
    pixPtr->Alpha = 0xFF;
    return TCL_OK;
}

// Builds the entries of N points (steps and values) for SPACING.  REGULAR
// points have no steps.  Returns the entry count.
int BuildEntries(unsigned int spacing, int numPoints, const double *steps,
                 const Kez_Pixel *values, Kez_PaletteEntry *entries)
{
    int n = 0;
    // Neighbouring points share their ends, so N points give N - 1 entries, and a single point
    // gives none, which also keeps the division by N - 1 from running with zero. Three points give
    // the entries 0..0.5 and 0.5..1.
    if (spacing & KEZ_PALETTE_SPACING_REGULAR) {
        for (int i = 0; i + 1 < numPoints; i++) {
            entries[n].low = values[i];
            entries[n].high = values[i + 1];
            entries[n].min = (double)i / (numPoints - 1);
            entries[n].max = (double)(i + 1) / (numPoints - 1);
            n++;
        }
    } else if (spacing & KEZ_PALETTE_SPACING_IRREGULAR) {
        for (int i = 0; i + 1 < numPoints; i++) {
            entries[n].low = values[i];
            entries[n].high = values[i + 1];
            entries[n].min = steps[i];
            entries[n].max = steps[i + 1];
            n++;
        }
    } else {
        // Points are used up in pairs, one entry each, so the end of one pair is not joined to the
        // start of the next. Positions 0, 10, 20, 30 give the entries 0..10 and 20..30, and a
        // value of 15 matches neither.
        for (int i = 0; i + 1 < numPoints; i += 2) {
            entries[n].low = values[i];
            entries[n].high = values[i + 1];
            entries[n].min = steps[i];
            entries[n].max = steps[i + 1];
            n++;
        }
    }
    // The data may list entries in any order, while the binary search of SearchForEntry needs them
    // by rising lower bound.
    qsort(entries, (size_t)n, sizeof(Kez_PaletteEntry), CompareEntries);
    return n;
}

// Sets the span that Kez_Palette_DrawPicture stretches over a picture. Regular data cover 0..1 by
// definition; otherwise it is the smallest lower and the largest upper bound, so the entries
// 10..20 and 30..50 give 10..50 with the gap between them included. All upper bounds are looked
// at, since the sort is by lower bound only.
void SetRange(Kez_Palette palPtr, unsigned int spacing,
              const Kez_PaletteEntry *entries, int n)
{
    if (spacing & KEZ_PALETTE_SPACING_REGULAR) {
        palPtr->min = 0.0;
        palPtr->max = 1.0;
        return;
    }
    double min = DBL_MAX, max = -DBL_MAX;
    for (int i = 0; i < n; i++) {
        if (entries[i].min < min) {
            min = entries[i].min;
        }
        if (entries[i].max > max) {
            max = entries[i].max;
        }
    }
    palPtr->min = min;
    palPtr->max = max;
}

// Stores the entries of the parsed points in *ENTRIESPTR and *NUMPTR, in
// place of those there were, and sets the palette's range from them.
void StoreEntries(Kez_Palette palPtr, unsigned int spacing, int numPoints,
                  const double *steps, const Kez_Pixel *values,
                  Kez_PaletteEntry **entriesPtr, int *numPtr)
{
    // Room for one entry per point is enough for every spacing, as BuildEntries makes at most N -
    // 1 from N points when N is above 1. The new array is complete before the old one is freed.
    auto *entries = static_cast<Kez_PaletteEntry *>(Kez_AssertMalloc(
        sizeof(Kez_PaletteEntry) * (size_t)(numPoints > 1 ? numPoints : 1)));
    int n = BuildEntries(spacing, numPoints, steps, values, entries);
    if (*entriesPtr != nullptr) {
        Kez_Free(*entriesPtr);
    }
    *entriesPtr = entries;
    *numPtr = n;
    SetRange(palPtr, spacing, entries, n);
}

// Reads a flat list of colour components according to the palette's spacing and format flags,
// first into temporary arrays of points and then through StoreEntries into the palette. The
// palette's entries, range and scale are touched only after every component has parsed, so an
// error leaves them as they were.
int ParseColorData(Tcl_Interp *interp, Kez_Palette palPtr, Tcl_Obj *objPtr)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 0) {
        Tcl_AppendResult(interp, "no color component data", (char *)nullptr);
        return TCL_ERROR;
    }
    unsigned int spacing = palPtr->colorFlags & KEZ_PALETTE_SPACING_MASK;
    unsigned int format = palPtr->colorFlags & KEZ_PALETTE_FORMAT_MASK;
    // A name is one list element, while rgb and hsv take three; every spacing but regular puts the
    // position in front. Interval rgb data thus need 2 * (3 + 1) = 8 elements per entry, and
    // regular names just 1.
    int perColor = (format & KEZ_PALETTE_FORMAT_NAME) ? 1 : 3;
    int perPoint = perColor +
                   ((spacing & KEZ_PALETTE_SPACING_REGULAR) ? 0 : 1);
    int perEntry = (spacing & KEZ_PALETTE_SPACING_INTERVAL) ? 2 * perPoint
                                                            : perPoint;
    // A remainder would leave a point without all its parts, and the loops below index the list
    // without checking its length. Passing this test with a list that is not empty also means
    // there is at least one point.
    if (objc % perEntry != 0) {
        char msg[200];
        Kez_FormatString(msg, sizeof(msg), "wrong # of color components (%d) ",
                         (int)objc);
        Tcl_AppendResult(interp, msg, "(", Tcl_GetString(objPtr), ")",
                         (char *)nullptr);
        Kez_FormatString(msg, sizeof(msg),
                         ": should be %d components per entry.", perEntry);
        Tcl_AppendResult(interp, msg, (char *)nullptr);
        return TCL_ERROR;
    }
    int numPoints = (int)(objc / perPoint);
    double scale = 1.0;
    // Rgb data do not say what scale they use, so a first pass finds the largest component of the
    // whole list and picks 1, 255 or 65535 from it. The choice holds for all points: a list whose
    // largest component is 1 is read as fractions, and a single component of 300 makes every other
    // one count against 65535.
    if (format & KEZ_PALETTE_FORMAT_RGB) {
        double largest = 0.0;
        for (int i = 0; i < numPoints; i++) {
            // Steps over the position, if there is one: perPoint - 3 is 1 with a position and 0
            // without.
            Tcl_Obj *const *pv = objv + (size_t)i * perPoint + (perPoint - 3);
            for (int k = 0; k < 3; k++) {
                double c;
                if (Tcl_GetDoubleFromObj(interp, pv[k], &c) != TCL_OK) {
                    return TCL_ERROR;
                }
                if (c > largest) {
                    largest = c;
                }
            }
        }
        scale = (largest > 255.0) ? 65535.0 : (largest > 1.0) ? 255.0 : 1.0;
    }
    // For regular spacing the steps stay unset; BuildEntries does not read them in that case.
    auto *steps = static_cast<double *>(
        Kez_AssertMalloc(sizeof(double) * (size_t)numPoints));
    auto *values = static_cast<Kez_Pixel *>(
        Kez_AssertMalloc(sizeof(Kez_Pixel) * (size_t)numPoints));
    int result = TCL_ERROR;
    for (int i = 0; i < numPoints; i++) {
        Tcl_Obj *const *pv = objv + (size_t)i * perPoint;
        if (!(spacing & KEZ_PALETTE_SPACING_REGULAR)) {
            if (GetStepFromObj(interp, pv[0], steps + i) != TCL_OK) {
                goto error;
            }
            pv++;
        }
        if (format & KEZ_PALETTE_FORMAT_NAME) {
            if (Kez_GetPixelFromObj(interp, pv[0], values + i) != TCL_OK) {
                goto error;
            }
        } else if (format & KEZ_PALETTE_FORMAT_HSV) {
            if (GetHSVFromObjv(interp, pv, values + i) != TCL_OK) {
                goto error;
            }
        } else {
            unsigned char bytes[3];
            for (int k = 0; k < 3; k++) {
                double c;
                if (Tcl_GetDoubleFromObj(interp, pv[k], &c) != TCL_OK) {
                    goto error;
                }
                // Negative components and NaN become 0, so the byte conversion below stays within
                // 0..255. With a scale of 1, a component of 0.5 gives 127.5 and is cut to 127.
                if (!(c >= 0.0)) {
                    c = 0.0;
                } else if (c > scale) {
                    c = scale;
                }
                bytes[k] = (unsigned char)(int)(c / scale * 255.0);
            }
            values[i].Red = bytes[0];
            values[i].Green = bytes[1];
            values[i].Blue = bytes[2];
            values[i].Alpha = 0xFF;
        }
    }
    StoreEntries(palPtr, spacing, numPoints, steps, values, &palPtr->colors,
                 &palPtr->numColors);
    palPtr->scale = scale;
    result = TCL_OK;
// Success and failure both end here, since the temporary arrays are ours in either case;
// StoreEntries has copied the pixels and positions into the entries.
error:
    Kez_Free(steps);
    Kez_Free(values);
    return result;
}

// The counterpart of ParseColorData for opacities, with a single number from 0 to 1 per point.
// They are kept in the same entry type, in the alpha channel alone. Positions may be percentages
// because they go through GetStepFromObj, but the opacity itself must be a plain number.
int ParseOpacityData(Tcl_Interp *interp, Kez_Palette palPtr, Tcl_Obj *objPtr)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 0) {
        Tcl_AppendResult(interp, "no opacity component data",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    unsigned int spacing = palPtr->opacityFlags & KEZ_PALETTE_SPACING_MASK;
    int perPoint = (spacing & KEZ_PALETTE_SPACING_REGULAR) ? 1 : 2;
    // An interval is two points of position and opacity, hence 4 elements.
    int perEntry = (spacing & KEZ_PALETTE_SPACING_INTERVAL) ? 4 : perPoint;
    if (objc % perEntry != 0) {
        char msg[100];
        Kez_FormatString(msg, sizeof(msg), "wrong # of opacity components: "
                         "should be %d components per entry.", perEntry);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
        return TCL_ERROR;
    }
    int numPoints = (int)(objc / perPoint);
    auto *steps = static_cast<double *>(
        Kez_AssertMalloc(sizeof(double) * (size_t)numPoints));
    auto *values = static_cast<Kez_Pixel *>(
        Kez_AssertMalloc(sizeof(Kez_Pixel) * (size_t)numPoints));
    int result = TCL_ERROR;
    for (int i = 0; i < numPoints; i++) {
        Tcl_Obj *const *pv = objv + (size_t)i * perPoint;
        if (perPoint == 2) {
            if (GetStepFromObj(interp, pv[0], steps + i) != TCL_OK) {
                goto error;
            }
            pv++;
        }
        double opacity;
        if (Tcl_GetDoubleFromObj(nullptr, pv[0], &opacity) != TCL_OK ||
            !(opacity >= 0.0 && opacity <= 1.0)) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "bad opacity value \"",
                             Tcl_GetString(pv[0]), "\": should be 0.0 - 1.0",
                             (char *)nullptr);
            goto error;
        }
        // Clears the colour channels, which opacity entries do not use; the alpha is cut down, so
        // 0.5 is stored as 127.
        values[i].u32 = 0;
        values[i].Alpha = (unsigned char)(int)(opacity * 255.0);
    }
    StoreEntries(palPtr, spacing, numPoints, steps, values,
                 &palPtr->opacities, &palPtr->numOpacities);
    result = TCL_OK;
error:
    Kez_Free(steps);
    Kez_Free(values);
    return result;
}

// Parses the data on first use; the palette is marked loaded even when that
// fails, and is then used with whatever entries it has.
int LoadData(Tcl_Interp *interp, Kez_Palette palPtr)
{
    // Set before any parsing, because the notification at the end may lead a client to look up a
    // colour; the lookup then finds the flag and does not start a second load from inside this
    // one.
    palPtr->flags |= KEZ_PALETTE_LOADED;
    int result;
    if (palPtr->colorFile != nullptr) {
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        result = Kez_DBuffer_LoadFile(interp, Tcl_GetString(palPtr->colorFile),
                                      &buffer);
        if (result == TCL_OK) {
            Tcl_Obj *objPtr = Tcl_NewStringObj(
                reinterpret_cast<const char *>(Kez_DBuffer_Bytes(&buffer)),
                (int)Kez_DBuffer_Length(&buffer));
            // Our own reference keeps the list, and with it the element array that the parser
            // walks, alive until parsing is over.
            Tcl_IncrRefCount(objPtr);
            result = ParseColorData(interp, palPtr, objPtr);
            Tcl_DecrRefCount(objPtr);
        }
        Kez_DBuffer_Free(&buffer);
    } else if (palPtr->colorData != nullptr) {
        result = ParseColorData(interp, palPtr, palPtr->colorData);
    } else {
        // A palette with neither source has nothing to load. CreateOp refuses such palettes, and
        // Kez_Palette_TwoColorPalette marks its own as loaded, so they do not come this way.
        return TCL_ERROR;
    }
    Tcl_Obj *opacityObjPtr = nullptr;
    if (palPtr->opacityFile != nullptr) {
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        result = Kez_DBuffer_LoadFile(interp,
                                      Tcl_GetString(palPtr->opacityFile),
                                      &buffer);
        if (result == TCL_OK) {
            opacityObjPtr = Tcl_NewStringObj(
                reinterpret_cast<const char *>(Kez_DBuffer_Bytes(&buffer)),
                (int)Kez_DBuffer_Length(&buffer));
            Tcl_IncrRefCount(opacityObjPtr);
        }
        Kez_DBuffer_Free(&buffer);
    } else if (palPtr->opacityData != nullptr) {
        opacityObjPtr = palPtr->opacityData;
        // Takes a reference of its own so that the release below is the same for file contents and
        // for data held by the palette.
        Tcl_IncrRefCount(opacityObjPtr);
    }
    if (opacityObjPtr != nullptr) {
        result = ParseOpacityData(interp, palPtr, opacityObjPtr);
        Tcl_DecrRefCount(opacityObjPtr);
    }
    // A load can happen long after clients registered, so those of a palette with an opacity
    // source are told to fetch its colours afresh. A palette without one loads silently.
    if (palPtr->opacityFile != nullptr || palPtr->opacityData != nullptr) {
        NotifyClients(palPtr, KEZ_PALETTE_CHANGE_NOTIFY);
    }
    return result;
}

// Used where an interpreter is at hand to receive the messages. A failed load is reported by the
// call that tried it; later calls see the flag and return TCL_OK, and lookups then work with the
// entries there are, possibly none.
int EnsureLoaded(Tcl_Interp *interp, Kez_Palette palPtr)
{
    if (palPtr->flags & KEZ_PALETTE_LOADED) {
        return TCL_OK;
    }
    return LoadData(interp, palPtr);
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

bool InRange(double x, const Kez_PaletteEntry *entryPtr)
{
    // Tests with some slack, so that values which miss a bound through rounding still match. Both
    // ends allow 5e-7 of the entry's width, and the upper end as much as 0.0005: for an entry
    // 0..10, 10.004 still matches and 10.006 does not.
    double range = entryPtr->max - entryPtr->min;
    // An entry without width cannot be divided by; it matches just the values that are nearly
    // equal to its single position.
    if (fabs(range) < 2.220446049250313e-16) {
        return Kez_AlmostEquals(x, entryPtr->max) != 0;
    }
    double t = (x - entryPtr->min) / range;
    if ((t >= 0.0 && t <= 1.0) || fabs(t) < 5e-7 || fabs(1.0 - t) < 5e-7) {
        return true;
    }
    return t >= 1.0 && fabs(1.0 - t) <= 0.0005;
}

// Binary search over entries sorted by lower bound. It returns null for a value outside all
// entries or in a gap between intervals. Where entries meet or overlap, the first one probed wins:
// with 0..0.5 and 0.5..1, the value 0.5 is found in the first, at its high end.
const Kez_PaletteEntry *SearchForEntry(const Kez_PaletteEntry *entries, int n,
                                       double x)
{
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const Kez_PaletteEntry *entryPtr = entries + mid;
        if (InRange(x, entryPtr)) {
            return entryPtr;
        }
        if (entryPtr->min > x) {
            hi = mid - 1;
        } else if (x > entryPtr->max) {
            lo = mid + 1;
        } else {
            // Neither half can be chosen here, so the search stops instead of probing the same
            // middle entry forever.
            break;
        }
    }
    return nullptr;
}

// Picks the way to search by spacing. Regular entries are found by index and clamp values outside
// 0..1 to the first or last entry, while the other spacings may find nothing. Callers must
// therefore expect null, which they also get for NaN and for a palette without entries.
const Kez_PaletteEntry *FindEntry(const Kez_PaletteEntry *entries, int n,
                                  unsigned int spacing, double x)
{
    if (n <= 0 || entries == nullptr || isnan(x)) {
        return nullptr;
    }
    if (spacing & KEZ_PALETTE_SPACING_REGULAR) {
        // With 4 entries, 0.625 gives 2.5 and so entry 2, which covers 0.5..0.75. The limits are
        // tested on the double before the cast, as a huge or infinite value does not fit a long;
        // 1.0 itself gives n and is brought back to the last entry.
        double f = n * x;
        long i = (f < 0.0) ? 0 : (f >= n) ? n - 1 : (long)f;
        return entries + i;
    }
    return SearchForEntry(entries, n, x);
}

// c * w / 255 rounded to nearest without a division, for factors of 0 to 255. For 200 and 128 it
// computes 25728, adds 100 and shifts to 100, matching 25600 / 255 = 100.4. A weight of 255 gives
// back c unchanged.
inline unsigned int Mul8(unsigned int c, unsigned int w)
{
    unsigned int v = c * w + 128;
    return (v + (v >> 8)) >> 8;
}

// An entry's parameter for X as a byte weight; degenerate entries give 0.
int EntryWeight(const Kez_PaletteEntry *entryPtr, double x)
{
    double range = entryPtr->max - entryPtr->min;
    double t = (x - entryPtr->min) / range;
    double a = t * 255.0;
    // Values that InRange accepted slightly below the entry also end up here with weight 0, just
    // as those slightly above are held at 255 below.
    if (!(a > 0.0)) {
        return 0;      // also 0/0
    }
    return (a >= 255.0) ? 255 : (int)a;
}

// Blends the two ends of an entry channel by channel. For an entry from black to white, the value
// halfway gets weight 127, and each channel becomes 0 + 127 = 127.
Kez_Pixel ColorLerp(const Kez_PaletteEntry *entryPtr, double x)
{
    int a = EntryWeight(entryPtr, x);
    // At the extreme weights the end colour is returned exactly as it was stored, without going
    // through the blend.
    if (a <= 0) {
        return entryPtr->low;
    }
    if (a >= 255) {
        return entryPtr->high;
    }
    Kez_Pixel result;
    unsigned int r = Mul8(entryPtr->low.Red, 255 - a) +
                     Mul8(entryPtr->high.Red, a);
    unsigned int g = Mul8(entryPtr->low.Green, 255 - a) +
                     Mul8(entryPtr->high.Green, a);
    unsigned int b = Mul8(entryPtr->low.Blue, 255 - a) +
                     Mul8(entryPtr->high.Blue, a);
    result.Red = (unsigned char)((r > 255) ? 255 : r);
    result.Green = (unsigned char)((g > 255) ? 255 : g);
    result.Blue = (unsigned char)((b > 255) ? 255 : b);
    result.Alpha = 0xFF;
    return result;
}

// The colour of X without opacity and fade; 0 without an entry.
Kez_Pixel LookupColor(Kez_Palette palPtr, double x)
{
    Kez_Pixel color;
    color.u32 = 0;
    const Kez_PaletteEntry *entryPtr =
        FindEntry(palPtr->colors, palPtr->numColors,
                  palPtr->colorFlags & KEZ_PALETTE_SPACING_MASK, x);
    if (entryPtr != nullptr) {
        color = ColorLerp(entryPtr, x);
    }
    return color;
}

// Colour with the opacity map applied (no global fade); FOUNDPTR tells
// whether a colour entry matched.
Kez_Pixel LookupWithOpacity(Kez_Palette palPtr, double x, bool *foundPtr)
{
    Kez_Pixel color;
    color.u32 = 0;
    *foundPtr = false;
    // The colour decides whether the value counts as found; the opacity entry is looked up
    // separately, since the opacities have entries and a spacing of their own. The same value is
    // used for both.
    const Kez_PaletteEntry *entryPtr =
        FindEntry(palPtr->colors, palPtr->numColors,
                  palPtr->colorFlags & KEZ_PALETTE_SPACING_MASK, x);
    if (entryPtr == nullptr) {
        return color;
    }
    *foundPtr = true;
    color = ColorLerp(entryPtr, x);
    const Kez_PaletteEntry *opPtr =
        FindEntry(palPtr->opacities, palPtr->numOpacities,
                  palPtr->opacityFlags & KEZ_PALETTE_SPACING_MASK, x);
    // Without a matching opacity entry the colour is left as it is. With one, the alpha is blended
    // with the same weights as a colour channel and applied by Kez_FadeColor.
    if (opPtr != nullptr) {
        int a = EntryWeight(opPtr, x);
        unsigned int alpha;
        if (a <= 0) {
            alpha = opPtr->low.Alpha;
        } else if (a > 254) {
            alpha = opPtr->high.Alpha;
        } else {
            alpha = Mul8(opPtr->low.Alpha, 255 - a) +
                    Mul8(opPtr->high.Alpha, a);
            if (alpha > 255) {
                alpha = 255;
            }
        }
        Kez_FadeColor(&color, (int)alpha);
    }
    return color;
}

// ---------------------------------------------------------------------------
// The palette record
// ---------------------------------------------------------------------------

void FreePalette(Kez_Palette palPtr)
{
    // The entry pointer is null for palettes that were never registered and for those whose table
    // is being torn down. In the other cases the entry must go first, or the registry would go on
    // handing out a freed palette.
    if (palPtr->hashPtr != nullptr) {
        auto *dataPtr = static_cast<PaletteCmdInterpData *>(palPtr->dataPtr);
        Kez_DeleteHashEntry(&dataPtr->table, palPtr->hashPtr);
        palPtr->hashPtr = nullptr;
        palPtr->name = nullptr;
    }
    Kez_FreeSwitches(paletteSpecs, palPtr, 0);
    // Drops the notifiers without calling them. Whoever needs the clients told must call
    // NotifyClients before, as DeletePalette does.
    KezFreeNotifiers(&palPtr->notifiers);
    if (palPtr->colors != nullptr) {
        Kez_Free(palPtr->colors);
    }
    if (palPtr->opacities != nullptr) {
        Kez_Free(palPtr->opacities);
    }
    Kez_Free(palPtr);
}

// Makes a palette with one reference, which belongs to the registry or, for an unregistered
// palette, to the caller. Zeroed memory means no name, no entries, no sources and not loaded; the
// flags set here are the defaults that the switches of create may replace.
Kez_Palette NewPalette(void)
{
    auto palPtr = static_cast<Kez_Palette>(
        Kez_AssertCalloc(1, sizeof(struct Kez_PaletteStruct)));
    palPtr->refCount = 1;
    palPtr->scale = 1.0;
    palPtr->fadeAlpha = 0xFF;
    palPtr->colorFlags = KEZ_PALETTE_SPACING_REGULAR | KEZ_PALETTE_FORMAT_RGB;
    palPtr->opacityFlags = KEZ_PALETTE_SPACING_REGULAR;
    return palPtr;
}

// Finds a palette by name without taking a reference and without loading its data. The pointer is
// therefore good only until the palette is deleted; the public functions add a reference for
// callers that keep it.
int GetPalette(Tcl_Interp *interp, PaletteCmdInterpData *dataPtr,
               const char *name, Kez_Palette *palPtrPtr)
{
    *palPtrPtr = static_cast<Kez_Palette>(
        KezRegistryFind(interp, &dataPtr->table, "a palette", name));
    return (*palPtrPtr != nullptr) ? TCL_OK : TCL_ERROR;
}

// Notifies (deleted), unregisters and frees the palette whatever its
// reference count.
void DeletePalette(Kez_Palette palPtr)
{
    // The clients hear of the deletion while the palette can still be read, and have to let go of
    // their pointers during this call.
    NotifyClients(palPtr, KEZ_PALETTE_DELETE_NOTIFY);
    FreePalette(palPtr);
}

// Lets create refuse an unreadable file at once, although the file is not read until LoadData
// runs. The file can still disappear in between, in which case the first use reports the error.
int CheckReadable(Tcl_Interp *interp, Tcl_Obj *fileObjPtr)
{
    const char *fileName = Tcl_GetString(fileObjPtr);
    Tcl_DString ds;
    const char *path = Tcl_TranslateFileName(interp, fileName, &ds);
    if (path == nullptr) {
        return TCL_ERROR;
    }
    int ok = access(path, R_OK);
    // errno is kept before the string is freed, as that call may change it. The string itself must
    // live until access has used the path, which may point into it.
    int savedErrno = errno;
    Tcl_DStringFree(&ds);
    if (ok != 0) {
        Tcl_AppendResult(interp, "can't access \"", fileName, "\": ",
                         Tcl_ErrnoMsg(savedErrno), (char *)nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

int CreateOp(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaletteCmdInterpData *>(clientData);
    Kez_HashEntry *hPtr;
    int isNew;
    const char *name;
    int first = 2;
    // Whatever follows "create" first is taken as the name, even if it looks like an option, so
    // options can be given only after a name. Without arguments a numbered name is generated.
    if (objc > 2) {
        name = Tcl_GetString(objv[2]);
        hPtr = Kez_CreateHashEntry(&dataPtr->table, name, &isNew);
        if (!isNew) {
            Tcl_AppendResult(interp, "palette \"", name, "\" already exists",
                             (char *)nullptr);
            return TCL_ERROR;
        }
        first = 3;
    } else {
        hPtr = KezNewNumberedEntry(&dataPtr->table, "palette",
                                   &dataPtr->nextId);
    }
    Kez_Palette palPtr = NewPalette();
    palPtr->dataPtr = dataPtr;
    palPtr->hashPtr = hPtr;
    palPtr->name = Kez_GetHashKey(&dataPtr->table, hPtr);
    // The palette is registered before its options are parsed. From here on each error goes
    // through DeletePalette, which takes the entry out again, so a failed create leaves the name
    // free.
    Kez_SetHashValue(hPtr, palPtr);
    if (Kez_ParseSwitches(interp, paletteSpecs, objc - first, objv + first,
                          palPtr, 0) < 0) {
        goto error;
    }
    if (palPtr->colorFile == nullptr && palPtr->colorData == nullptr) {
        Tcl_AppendResult(interp, "one of -colorfile and -colordata flags "
                         "are required", (char *)nullptr);
        goto error;
    }
    // Exactly one colour source is accepted, whereas opacity may have one or none. The data
    // themselves are not parsed here, so mistakes in them show up when the palette is first used.
    if (palPtr->colorFile != nullptr && palPtr->colorData != nullptr) {
        Tcl_AppendResult(interp, "can't set both -colorfile and -colordata "
                         "flags", (char *)nullptr);
        goto error;
    }
    if (palPtr->colorFile != nullptr &&
        CheckReadable(interp, palPtr->colorFile) != TCL_OK) {
        goto error;
    }
    if (palPtr->opacityFile != nullptr && palPtr->opacityData != nullptr) {
        Tcl_AppendResult(interp, "can't set both -opacityfile and "
                         "-opacitydata flags", (char *)nullptr);
        goto error;
    }
    if (palPtr->opacityFile != nullptr &&
        CheckReadable(interp, palPtr->opacityFile) != TCL_OK) {
        goto error;
    }
    NotifyClients(palPtr, KEZ_PALETTE_CHANGE_NOTIFY);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(palPtr->name, -1));
    return TCL_OK;
error:
    DeletePalette(palPtr);
    return TCL_ERROR;
}

// Deletes the named palettes in order and stops at the first unknown name; those before it are
// gone by then. Reference counts are not consulted, as the clients were told.
int DeleteOp(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaletteCmdInterpData *>(clientData);
    for (int i = 2; i < objc; i++) {
        Kez_Palette palPtr;
        if (GetPalette(interp, dataPtr, Tcl_GetString(objv[i]), &palPtr) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        DeletePalette(palPtr);
    }
    return TCL_OK;
}

int DrawOp(ClientData clientData, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaletteCmdInterpData *>(clientData);
    Kez_Palette palPtr;
    if (GetPalette(interp, dataPtr, Tcl_GetString(objv[2]), &palPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture picture;
    if (Kez_GetPictureFromObj(interp, objv[3], &picture) != TCL_OK) {
        return TCL_ERROR;
    }
    // Loading the data, if still needed, is left to the drawing function.
    return Kez_Palette_DrawPicture(interp, palPtr, picture);
}

int ExistsOp(ClientData clientData, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaletteCmdInterpData *>(clientData);
    return KezRegistryExists(interp, &dataPtr->table, objv);
}

int InterpolateOp(ClientData clientData, Tcl_Interp *interp, int,
                  Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaletteCmdInterpData *>(clientData);
    Kez_Palette palPtr;
    if (GetPalette(interp, dataPtr, Tcl_GetString(objv[2]), &palPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    double value;
    // Accepts a percentage as well as a number, by the same rules as positions in the data: "50%"
    // looks up 0.5, whatever the palette's range.
    if (GetStepFromObj(interp, objv[3], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (EnsureLoaded(interp, palPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    bool found;
    // This is the colour with the opacity map but without the palette's own -fade, so it can
    // differ from what Kez_Palette_GetAssociatedColor returns for the same value.
    Kez_Pixel color = LookupWithOpacity(palPtr, value, &found);
    if (!found) {
        Tcl_AppendResult(interp, "value \"", Tcl_GetString(objv[3]),
                         "\" not in any range", (char *)nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // Scripts get the channels as alpha, red, green, blue, each 0 to 255.
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(color.Alpha));
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(color.Red));
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(color.Green));
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(color.Blue));
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int NamesOp(ClientData clientData, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<PaletteCmdInterpData *>(clientData);
    return KezRegistryNames(interp, &dataPtr->table, objc, objv);
}

// The numeric limits count the command and operation words too, and 0 as the upper one means no
// limit. The handlers for draw, exists and interpolate rely on them, as they use their arguments
// without checking objc.
const Kez_OpSpec paletteOps[] = {
    {"create", 1, (Kez_Op)CreateOp, 2, 0, "?name? ?option value?..."},
    {"delete", 2, (Kez_Op)DeleteOp, 2, 0, "?name?..."},
    {"draw", 2, (Kez_Op)DrawOp, 4, 4, "name picture"},
    {"exists", 1, (Kez_Op)ExistsOp, 3, 3, "name"},
    {"interpolate", 1, (Kez_Op)InterpolateOp, 4, 4, "name value"},
    {"names", 1, (Kez_Op)NamesOp, 2, 0, "?pattern?..."},
};
const int numPaletteOps = sizeof(paletteOps) / sizeof(Kez_OpSpec);

int PaletteCmd(ClientData clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    return KezRegistryDispatch(numPaletteOps, paletteOps, clientData, interp,
                               objc, objv);
}

// Sources kezPalette.tcl from the script library.  A failure is also a
// background error, but the start-up that fails with it keeps the script's
// message to say what failed.
int DefaultPalettes(Tcl_Interp *interp)
{
    if (Kez_SourceLibraryScript(interp, "kezPalette.tcl") != TCL_OK) {
        Tcl_AddErrorInfo(interp, "\n    (while loading palettes)");
        const char *info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
        fprintf(stderr, "error load palettes: %s: %s\n",
                (info != nullptr) ? info : "",
                Tcl_GetStringResult(interp));
        // Reporting a background error works on the interpreter's result, so the error state is
        // saved around it and put back for the caller.
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
        Tcl_BackgroundError(interp);
        Tcl_RestoreInterpState(interp, state);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------

extern "C" int Kez_Palette_GetFromString(Tcl_Interp *interp,
                                         const char *string,
                                         Kez_Palette *palPtrPtr)
{
    // Takes a reference but does not load the data, so errors in them do not appear here; the
    // colour functions load on the first lookup. Kez_Palette_GetFromObj loads at once instead.
    // Each successful call has to be balanced by Kez_Palette_Free.
    PaletteCmdInterpData *dataPtr = GetPaletteCmdInterpData(interp);
    Kez_Palette palPtr;
    if (GetPalette(interp, dataPtr, string, &palPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    palPtr->refCount++;
    *palPtrPtr = palPtr;
    return TCL_OK;
}

extern "C" int Kez_Palette_GetFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                      Kez_Palette *palPtrPtr)
{
    PaletteCmdInterpData *dataPtr = GetPaletteCmdInterpData(interp);
    Kez_Palette palPtr;
    if (GetPalette(interp, dataPtr, Tcl_GetString(objPtr), &palPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // Loading comes before the count is raised, so a palette whose data fail on this first use
    // needs no release.
    if (EnsureLoaded(interp, palPtr) != TCL_OK) {
        // The caller keeps nothing on an error: no reference is taken.
        return TCL_ERROR;
    }
    palPtr->refCount++;
    *palPtrPtr = palPtr;
    return TCL_OK;
}

extern "C" Kez_Pixel Kez_Palette_GetRGBColor(Kez_Palette palPtr, double value)
{
    Kez_Pixel color;
    color.u32 = 0;
    // There is no interpreter argument, so the one in the registry is used for loading. A palette
    // without a registry or with data that fail to load gives a pixel of 0, and the caller gets no
    // error code.
    if (!(palPtr->flags & KEZ_PALETTE_LOADED)) {
        auto *dataPtr = static_cast<PaletteCmdInterpData *>(palPtr->dataPtr);
        if (dataPtr == nullptr || LoadData(dataPtr->interp, palPtr) != TCL_OK) {
            return color;
        }
    }
    // Leaves out the opacity map and the fade; Kez_Palette_GetAssociatedColor applies both.
    return LookupColor(palPtr, value);
}

extern "C" Kez_Pixel Kez_Palette_GetAssociatedColor(Kez_Palette palPtr,
                                                    double value)
{
    Kez_Pixel color;
    color.u32 = 0;
    if (!(palPtr->flags & KEZ_PALETTE_LOADED)) {
        auto *dataPtr = static_cast<PaletteCmdInterpData *>(palPtr->dataPtr);
        if (dataPtr == nullptr || LoadData(dataPtr->interp, palPtr) != TCL_OK) {
            return color;
        }
    }
    bool found;
    color = LookupWithOpacity(palPtr, value, &found);
    // The fade comes on top of the opacity map. With the default of 0xFF it stands for full
    // opacity.
    Kez_FadeColor(&color, palPtr->fadeAlpha);
    return color;
}

extern "C" void Kez_Palette_CreateNotifier(Kez_Palette palPtr,
                                           Kez_PaletteNotifyProc *proc,
                                           ClientData clientData)
{
    // The notifier lasts until it is removed or the palette is freed. The callback gets
    // KEZ_PALETTE_CHANGE_NOTIFY or KEZ_PALETTE_DELETE_NOTIFY; after the latter the palette must
    // not be used any more.
    KezAddNotifier(&palPtr->notifiers, proc, clientData);
}

extern "C" void Kez_Palette_DeleteNotifier(Kez_Palette palPtr,
                                           Kez_PaletteNotifyProc *proc,
                                           ClientData clientData)
{
    // Takes the same procedure and client data as were given to Kez_Palette_CreateNotifier.
    KezRemoveNotifier(palPtr->notifiers, proc, clientData);
}

extern "C" const char *Kez_Palette_Name(Kez_Palette palPtr)
{
    // The string is owned by the registry's table and goes with the palette. It is null for a
    // two-colour palette and while the interpreter's palettes are being deleted.
    return palPtr->name;
}

extern "C" Kez_Palette Kez_Palette_TwoColorPalette(Kez_Pixel low,
                                                   Kez_Pixel high)
{
    // Builds a private palette that has no name and no registry; its one reference belongs to the
    // caller, and Kez_Palette_Free frees it. The default regular spacing and its single entry make
    // values below 0 give the low colour and values above 1 the high one.
    Kez_Palette palPtr = NewPalette();
    palPtr->colors = static_cast<Kez_PaletteEntry *>(
        Kez_AssertMalloc(sizeof(Kez_PaletteEntry)));
    palPtr->colors[0].low = low;
    palPtr->colors[0].high = high;
    palPtr->colors[0].min = 0.0;
    palPtr->colors[0].max = 1.0;
    palPtr->numColors = 1;
    palPtr->min = 0.0;
    palPtr->max = 1.0;
    // Marked as loaded because the entry is already in place and there is no source from which
    // LoadData could fill it.
    palPtr->flags = KEZ_PALETTE_LOADED;
    return palPtr;
}

// Drops one reference.  A holder letting go leaves the name alone: the
// count starts at 1 for the registry, so a named palette lives until
// palette delete (which tells its holders and frees it whatever the count)
// and the name never vanishes under its other users.
extern "C" void Kez_Palette_Free(Kez_Palette palPtr)
{
    palPtr->refCount--;
    if (palPtr->refCount <= 0) {
        FreePalette(palPtr);
    }
}

extern "C" int Kez_Palette_DrawPicture(Tcl_Interp *interp, Kez_Palette palPtr,
                                       Kez_Picture picture)
{
    if (EnsureLoaded(interp, palPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int w = picture->width, h = picture->height;
    // The palette's whole range is laid along the longer side, low end at the left or top; a
    // square picture runs from top to bottom. On a palette of 0..1 and a width of 5, the columns
    // get 0, 0.25, 0.5, 0.75 and 1. Gaps between intervals come out as 0 pixels, since the found
    // flag is not looked at.
    double range = palPtr->max - palPtr->min;
    bool found;
    if (h < w) {
        for (int i = 0; i < w; i++) {
            // The guard avoids dividing by zero for a single step. Rounding may put the last
            // position a hair past the maximum, which the slack in InRange absorbs.
            double x = palPtr->min + ((w > 1) ? (double)i / (w - 1) : 0.0) *
                                         range;
            Kez_Pixel color = LookupWithOpacity(palPtr, x, &found);
            for (int y = 0; y < h; y++) {
                *Kez_PicturePixel(picture, i, y) = color;
            }
        }
    } else {
        for (int i = 0; i < h; i++) {
            double x = palPtr->min + ((h > 1) ? (double)i / (h - 1) : 0.0) *
                                         range;
            Kez_Pixel color = LookupWithOpacity(palPtr, x, &found);
            Kez_Pixel *rowPtr = Kez_PictureRow(picture, i);
            for (int x0 = 0; x0 < w; x0++) {
                rowPtr[x0] = color;
            }
        }
    }
    // The pixels just written are not premultiplied, so an old mark saying so has to go, and the
    // picture is marked as changed.
    picture->flags &= (uint16_t)~KEZ_PIC_PREMULT_COLORS;
    picture->flags |= KEZ_PIC_DIRTY;
    return TCL_OK;
}

extern "C" int Kez_PaletteCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"palette", PaletteCmd, nullptr, nullptr};
    // The specification is static and shared by all interpreters, so the registry is filled in
    // anew on each call before the command is created with it.
    cmdSpec.clientData = GetPaletteCmdInterpData(interp);
    if (Kez_InitCmd(interp, "::kez", &cmdSpec) != TCL_OK) {
        return TCL_ERROR;
    }
    // Runs after the command exists, so the library script can call it; if the script fails, so
    // does the whole initialisation.
    return DefaultPalettes(interp);
}
