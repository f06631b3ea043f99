// kezGrBar.cpp --
//
// Bar elements of the plotting widgets: the bar pen (fill background or
// paint brush, 3D outline, stipple, error bars and value labels), the
// element record and its option table, the bar groups that arrange the
// bars of several elements at one x value (stacked, aligned or
// overlapping), and the mapping, extents, nearest-bar search, drawing and
// PostScript procedures of the class.

#include "kez.h"
#include "kezBg.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezPaintBrush.h"
#include "kezPalette.h"
#include "kezPictDraw.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezPs.h"
#include "kezText.h"
#include "kezUtil.h"

#include "kezGraph.h"
#include "kezGrAxis.h"
#include "kezGrElem.h"
#include "kezGrLine2.h"
#include "kezGrPen.h"
#include "kezGrUtil.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <tk.h>

extern "C" {
// These five C entry points wrap procedures of the unnamed namespace, the same ones that
// fillBarClass puts into the class and hook tables. A caller that goes through a table and one
// that calls by name therefore run the same code.
Kez_Element *Kez_BarElement(Kez_Graph *graphPtr, Kez_ClassId classId,
                            Kez_HashEntry *hPtr);
// Creates the pen and enters it under hPtr but leaves its options unset. The pen's GCs do not
// exist until its configure procedure has run with a live window.
Kez_Pen *Kez_CreateBarPen(Kez_Graph *graphPtr, Kez_ClassId classId,
                          Kez_HashEntry *hPtr);
// Rebuilds the groups from the elements on the display list, throwing the old groups away first.
// The mapping looks its x values up here, so a change of data, axes, bar mode or visibility needs
// a rebuild before the next mapping.
void Kez_InitBarGroups(Kez_Graph *graphPtr);
// Zeroes the running stack height and the slot counter of the groups but keeps their counts and
// sums. MapBars advances both as it goes, so a second mapping pass without this reset would pile
// its stacks on top of the first.
void Kez_ResetBarGroups(Kez_Graph *graphPtr);
// Frees the groups and leaves an empty, initialized table behind, so the table can be filled or
// searched again at once. The table must already be initialized when this is called.
void Kez_DestroyBarGroups(Kez_Graph *graphPtr);
}

// The bar group of one x value (in single precision) on one x axis.
struct Kez_BarGroup {
    // Part of the key as well, so elements on different x axes do not share a group even at equal
    // x values. ExtentsProc compares this field to find the groups of its own axes.
    Kez_Axis *xAxis;
    Kez_Axis *yAxis;            // Of the element that made the group.
    // Its sign tells ExtentsProc which way the stack grows: a maximum below zero means that no bar
    // of the group has a value of zero or more.
    double max;                 // Largest y value.
    // Magnitudes, so a mixed group gives an upper bound and not the exact height: the values 4 and
    // -1 give 5.
    double sum;                 // Sum of the magnitudes of the y values.
    double lastY;               // Top of the stack built so far.
    // The largest count of the groups becomes maxBarGroupSize, by which MapBars divides the bar
    // width. Two points of one element with the same x count as two bars.
    int count;                  // Number of bars.
    // Advanced by MapBars for a bar that is found in the group, and zeroed by ResetBarGroups. The
    // elements thus get their slots in the order in which they are mapped.
    int index;                  // Slot the next bar takes while mapping.
};

namespace {

// A value label holds at most this many bytes per value.
constexpr int VALUE_LABEL_MAX = 26;

// The pen record serves both as a named pen of its own and as the builtinPen inside a bar element.
// Both come from zeroed memory and pass through InitBarPen, so a null pointer or a zero GC means
// not set. DrawBars tries the stipple first, then the brush, then the fill background.
struct BarPen {
    // Has to stay the first member, since Kez_Pen pointers are cast to BarPen and back throughout
    // the code.
    Kez_Pen base;
    Tk_3DBorder outlineBorder;  // -foreground
    // The changed procedure registered on it calls Kez_UpdateGraph for the graph. ReleaseFill
    // withdraws that before it frees the background.
    Kez_Bg fill;                // -background as a background or colour
    Kez_PaintBrush brush;       // -background as a paint brush
    int borderWidth;            // -borderwidth
    int relief;                 // -relief
    Pixmap stipple;             // -stipple
    // Comes from Tk_GetGC, which shares GCs between users with equal values. Whoever sets a clip
    // region or a stipple origin on it has to take that back after drawing.
    GC fillGC;
    int errorBarShow;           // KEZ_FILL_* bits
    int errorBarLineWidth;      // -errorbarwidth
    int errorBarCapWidth;       // -errorbarcap
    XColor *errorBarColor;      // -errorbarcolor
    GC errorBarGC;
    // KEZ_FILL_NONE draws no labels; the other values choose which of the x and y values go into
    // the label.
    int valueShow;              // -showvalues
    char *valueFormat;          // -valueformat; null: "%g"
    Kez_TextStyle valueStyle;
    // The brush our notifier is registered on, so that it is removed once.
    Kez_PaintBrush notifiedBrush;
    // The -color of the configuration under way, until the configure
    // procedure has seen it.
    Tk_Uid pendingColor;
};

// A bar element's pen style: the common fields, then its share of the
// element's mapped bars and error segments.
struct BarStyle {
    // Has to stay first: the links of the style chain and the map from Kez_StyleMap are cast
    // between Kez_PenStyle and BarStyle.
    Kez_PenStyle base;
    // Borrowed, not owned. The pointer is good until ClearMapping frees the element's arrays,
    // which also resets it to null.
    XRectangle *bars;           // Into the element's bar array.
    int numBars;
    Kez_Segment2d *xeb;
    int xebCount;
    Kez_Segment2d *yeb;
    int yebCount;
    // Half the length of an error-bar cap in pixels. MapProc sets it before it lays out the error
    // bars, because MapErrorSide reads it through the style map.
    int capHalfWidth;
};

// The element owns its mapped arrays, and its styles point into them. MapProc frees and rebuilds
// them together; in each pair, entry i of the map array tells which data point entry i of the
// rectangle or segment array belongs to.
struct BarElement {
    // Has to stay first, as the class procedures receive a Kez_Element pointer and cast it to
    // BarElement.
    Kez_Element base;
    // In units of the x axis. Zero or less means that the graph's own bar width is used, see
    // BarWidthOf.
    float barWidth;             // -barwidth
    // The data index of bars[i]. Points that are not finite or lie off the plot get no bar, so the
    // two indices differ: if point 0 is skipped, bars[0] belongs to data point 1.
    int *barToData;
    XRectangle *bars;
    int *activeToData;
    // Copies of the rectangles of the active points, so that a new set of active points can be
    // laid out by MapActive without mapping the element again.
    XRectangle *activeRects;
    // Number of bars that were really mapped, which is at most the number of data points.
    int numBars;
    int numActive;
    Kez_ElemValues xError, yError, xHigh, xLow, yHigh, yLow;
    // Filled straight from the element's own options by way of BPEN_OFF, and used for drawing when
    // -pen names no other pen.
    BarPen builtinPen;
    Kez_Segment2d *xeb;
    int xebCount;
    // Data index of the segment at the same place in xeb. A bar and its two caps carry the same
    // index, so one data point can take up to three entries.
    int *xebMap;
    Kez_Segment2d *yeb;
    int yebCount;
    int *yebMap;
    // When set, DrawBars takes the fill from this axis's palette and leaves the pen's stipple,
    // brush and background out. The outline is still the pen's.
    Kez_Axis *colorMapAxis;     // -colormap
};

// ---------------------------------------------------------------------
// Small helpers.

inline bool IsFinite(double v) { return fabs(v) <= DBL_MAX; }

// The pen of -pen if there is one, else the element's built-in pen; the result is never null.
// ConfigureProc gives this pen to the first style.
inline BarPen *NormalPen(BarElement *elemPtr)
{
    if (elemPtr->base.normalPenPtr != nullptr) {
        return reinterpret_cast<BarPen *>(elemPtr->base.normalPenPtr);
    }
    return &elemPtr->builtinPen;
}

// The link's value is the style record itself, which lies in the memory allocated with the link.
inline BarStyle *StyleOf(Kez_ChainLink *link)
{
    return static_cast<BarStyle *>(Kez_Chain_GetValue(link));
}

// Calls f with the styles in chain order. Partition lays the bars out in this order and the
// drawing code counts its offset into barToData in the same order, so both have to walk the chain
// through here. The next link is read after f returns, so f must not remove the link it is given.
template <typename F> void ForEachStyle(BarElement *elemPtr, F f)
{
    if (elemPtr->base.stylePalette == nullptr) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(elemPtr->base.stylePalette);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        f(StyleOf(link));
    }
}

// The window pointer is null once the graph's window is gone, and then there is nothing left to
// redraw.
void EventuallyRedraw(Kez_Graph *graphPtr)
{
    if (graphPtr != nullptr && graphPtr->tkwin != nullptr) {
        Kez_EventuallyRedrawGraph(graphPtr);
    }
}

// The bar width in x-axis units: the element's, else the graph's.
inline double BarWidthOf(Kez_Graph *graphPtr, BarElement *elemPtr)
{
    return (elemPtr->barWidth > 0.0f) ? (double)elemPtr->barWidth
                                      : (double)graphPtr->barWidth;
}

// The group-table key: the x value in single precision and the x axis,
// in six 32-bit words.
struct GroupKey {
    // The table compares all six words, so the ones not filled must hold the same value in every
    // key; MakeGroupKey zeroes them. The size has to agree with the 6 given to Kez_InitHashTable
    // in DestroyBarGroups.
    uint32_t words[6];
};

// Builds the same key for InitBarGroups and MapBars, which is what lets the mapping find the
// groups. Single precision lets nearly equal values meet: 1.0 and 1.00000001 give one key. It also
// means that large values merge more coarsely: around 1.7e9 neighbouring floats are 128 apart, so
// x values closer than that can share a group.
GroupKey MakeGroupKey(double x, Kez_Axis *axisPtr)
{
    GroupKey key;
    memset(&key, 0, sizeof(key));
    // A double beyond the float range has no float conversion.
    float f = (float)std::clamp(x, -(double)FLT_MAX, (double)FLT_MAX);
    f += 0.0f;  // -0 and 0 are one value.
    memcpy(&key.words[0], &f, sizeof(f));
    uintptr_t axis = reinterpret_cast<uintptr_t>(axisPtr);
    // An axis pointer of 64 bits fills words 1 and 2 and one of 32 bits word 1; the rest stays
    // zero from the memset.
    memcpy(&key.words[1], &axis, sizeof(axis));
    return key;
}

// ---------------------------------------------------------------------
// Bar pen options.

void BrushChangedProc(ClientData clientData, Kez_PaintBrush)
{
    // The client data is the pen itself, so the notifier has to be gone before the pen's memory
    // is. ReleaseBrush sees to that, and DestroyPenProc calls it as a last resort.
    auto *penPtr = static_cast<BarPen *>(clientData);
    if (penPtr->base.graphPtr != nullptr) {
        Kez_UpdateGraph(penPtr->base.graphPtr);
    }
}

// The changed procedure is taken off first, because a background held elsewhere too could
// otherwise go on calling Kez_UpdateGraph with a graph that no longer uses it. Does nothing when
// there is no fill, so it can be called twice.
void ReleaseFill(BarPen *penPtr)
{
    if (penPtr->fill != nullptr) {
        Kez_Bg_SetChangedProc(penPtr->fill, nullptr, nullptr);
        Kez_Bg_Free(penPtr->fill);
        penPtr->fill = nullptr;
    }
}

void ReleaseBrush(BarPen *penPtr)
{
    if (penPtr->brush == nullptr) {
        return;
    }
    // The notifier is registered in ConfigurePenProc and not when the option is parsed. A brush
    // replaced before that step has none yet, and notifiedBrush tells the two cases apart.
    if (penPtr->notifiedBrush == penPtr->brush) {
        Kez_DeleteBrushNotifier(penPtr->brush, BrushChangedProc, penPtr);
        penPtr->notifiedBrush = nullptr;
    }
    Kez_FreeBrush(penPtr->brush);
    penPtr->brush = nullptr;
}

// The pen rows of both tables give the pen's own offset in the record.
inline BarPen *PenAt(char *record, int offset)
{
    return reinterpret_cast<BarPen *>(record + offset);
}

// -color: fill background, outline border and error-bar colour at once.
int ObjToPenColors(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                   Tcl_Obj *objPtr, char *record, int offset, int)
{
    // The three resources are obtained before the old ones are released. A bad name therefore
    // frees what was obtained so far and leaves the pen as it was.
    BarPen *penPtr = PenAt(record, offset);
    const char *string = Tcl_GetString(objPtr);
    // The colour is looked up first, so a string that names a background but is no plain colour is
    // refused here: the outline and the error bars need a real colour.
    XColor *colorPtr = Tk_GetColor(interp, tkwin, Tk_GetUid(string));
    if (colorPtr == nullptr) {
        return TCL_ERROR;
    }
    Kez_Bg bg = nullptr;
    if (Kez_GetBgFromObj(interp, tkwin, objPtr, &bg) != TCL_OK) {
        Tk_FreeColor(colorPtr);
        return TCL_ERROR;
    }
    Tk_3DBorder border = Tk_Get3DBorder(interp, tkwin, Tk_GetUid(string));
    if (border == nullptr) {
        Kez_Bg_Free(bg);
        Tk_FreeColor(colorPtr);
        return TCL_ERROR;
    }
    ReleaseFill(penPtr);
    penPtr->fill = bg;
    if (penPtr->outlineBorder != nullptr) {
        Tk_Free3DBorder(penPtr->outlineBorder);
    }
    penPtr->outlineBorder = border;
    if (penPtr->errorBarColor != nullptr) {
        Tk_FreeColor(penPtr->errorBarColor);
    }
    penPtr->errorBarColor = colorPtr;
    // A Tk_Uid lives as long as the process, so the name can be kept without a copy and is never
    // freed. ApplyPendingColor uses it up in the configure step.
    penPtr->pendingColor = Tk_GetUid(string);
    return TCL_OK;
}

Tcl_Obj *PenColorsToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int offset, int)
{
    // The value of -color is read back from the error-bar colour, so a colour set later through
    // -errorbarcolor shows up here too. With no colour the result is an empty string.
    BarPen *penPtr = PenAt(record, offset);
    return Tcl_NewStringObj((penPtr->errorBarColor != nullptr)
                                ? Tk_NameOfColor(penPtr->errorBarColor) : "",
                            -1);
}

// There is no free procedure because -color owns nothing: the fields it fills belong to the
// -background, -foreground and -errorbarcolor rows.
Kez_CustomOption penColorsOption = {ObjToPenColors, PenColorsToObj, nullptr,
                                    nullptr};

// The option engine applies the defaults of the options not given after
// the given ones, so a -color given at creation would lose its fill,
// outline and error-bar colour to their defaults.  The configure step
// gives the colour again to each of them that was not given itself.
void ApplyPendingColor(BarPen *penPtr, Kez_ConfigSpec *specs, Kez_Graph *graphPtr)
{
    Tk_Window tkwin = graphPtr->tkwin;
    Tcl_Interp *interp = graphPtr->interp;
    Tk_Uid name = penPtr->pendingColor;
    // Cleared before anything else, so the colour is applied once. ConfigureProc relies on this:
    // it calls this function with the element's table, and the second call inside ConfigurePenProc
    // then finds nothing to do.
    penPtr->pendingColor = nullptr;
    if (name == nullptr || tkwin == nullptr) {
        return;
    }
    // An option given together with -color wins over it: with -color red -background yellow the
    // fill stays yellow while the outline and error bars turn red.
    if (!Kez_ConfigModified(specs, "-background", (char *)nullptr)) {
        Tcl_Obj *objPtr = Tcl_NewStringObj(name, -1);
        // Holds the new object through the call; the matching decrement below frees it unless the
        // callee kept a reference of its own.
        Tcl_IncrRefCount(objPtr);
        Kez_Bg bg = nullptr;
        if (Kez_GetBgFromObj(interp, tkwin, objPtr, &bg) == TCL_OK) {
            // The brush has to go as well. DrawBars prefers a brush to a fill background, so a
            // brush left in place would hide the new colour.
            ReleaseBrush(penPtr);
            ReleaseFill(penPtr);
            penPtr->fill = bg;
        }
        Tcl_DecrRefCount(objPtr);
    }
    if (!Kez_ConfigModified(specs, "-foreground", (char *)nullptr)) {
        Tk_3DBorder border = Tk_Get3DBorder(interp, tkwin, name);
        // If the border cannot be made, the old one stays, so the pen is never left with a freed
        // pointer. The error-bar colour below is handled the same way.
        if (border != nullptr) {
            if (penPtr->outlineBorder != nullptr) {
                Tk_Free3DBorder(penPtr->outlineBorder);
            }
            penPtr->outlineBorder = border;
        }
    }
    if (!Kez_ConfigModified(specs, "-errorbarcolor", (char *)nullptr)) {
        XColor *colorPtr = Tk_GetColor(interp, tkwin, name);
        if (colorPtr != nullptr) {
            if (penPtr->errorBarColor != nullptr) {
                Tk_FreeColor(penPtr->errorBarColor);
            }
            penPtr->errorBarColor = colorPtr;
        }
    }
}

// -background: a background (or colour), else a paint brush.
int ObjToBackground(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    BarPen *penPtr = PenAt(record, offset);
    Kez_Bg bg;
    Kez_PaintBrush brush;
    // Both old values are kept until the new one has parsed, so a failed -background leaves the
    // pen unchanged. Both fields are then overwritten together, since the option holds either a
    // background or a brush.
    if (kezgr::BgOrBrushFromObj(interp, tkwin, objPtr, &bg, &brush) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    ReleaseBrush(penPtr);
    ReleaseFill(penPtr);
    penPtr->fill = bg;
    penPtr->brush = brush;
    return TCL_OK;
}

Tcl_Obj *BackgroundToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    BarPen *penPtr = PenAt(record, offset);
    return kezgr::BgOrBrushToObj(penPtr->fill, penPtr->brush);
}

// Releases both kinds of fill and nulls the fields. DestroyPenProc can therefore run the same two
// releases again afterwards without freeing anything twice.
void FreeBackground(ClientData, Display *, char *record, int offset)
{
    BarPen *penPtr = PenAt(record, offset);
    ReleaseBrush(penPtr);
    ReleaseFill(penPtr);
}

Kez_CustomOption backgroundOption = {ObjToBackground, BackgroundToObj,
                                     FreeBackground, nullptr};

// Bars take value formats by the line elements' rule: a width or precision
// of thousands of digits would have the C library format (and allocate)
// far past the label.
using kezline::IsValueFormat;

// The format string is checked when the option is set, and FormatValue depends on that: it passes
// the string to the formatter with a single double as argument.
Kez_CustomOption valueFormatOption = {
    kezgr::ObjToValueFormat<IsValueFormat>, kezgr::ValueFormatToObj,
    kezgr::FreeValueFormat, nullptr};

// ---------------------------------------------------------------------
// Option tables.

constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;
// A row with this flag does not apply its default string when the option is not given. The field
// then keeps what the record held before, which is zero from the allocation or the value set by
// InitBarPen or BarElement_.
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
// Marks a row for active pens. Where an option has two rows, this flag and NORMAL_PEN decide which
// default a pen gets, red for an active one and blue for a normal one in the case of -background.
constexpr int ACTIVE_PEN = KEZ_PEN_ACTIVE;
constexpr int NORMAL_PEN = KEZ_PEN_NORMAL;
constexpr int ALL_PENS = KEZ_PEN_ACTIVE | KEZ_PEN_NORMAL;

// Offset of a field in a stand-alone pen record, for the rows of penSpecs.
#define PEN_OFF(f) ((int)offsetof(BarPen, f))
#define ELEM_OFF(f) ((int)offsetof(BarElement, f))
// Offset of a built-in pen's field counted from the start of the element record, so the option
// engine writes it in place without knowing that a pen is embedded there.
#define BPEN_OFF(f) ((int)offsetof(BarElement, builtinPen.f))

// Options of a named pen. The custom -color and -background rows give offset 0, because PenAt
// expects the start of the pen and not one field. There is no -showerrorbars row, so a named pen
// keeps the setting made by InitBarPen.
Kez_ConfigSpec penSpecs[] = {
    {KEZ_OPT_CUSTOM, "-color", "color", "Color", "red", 0,
     ACTIVE_PEN | NO_DEFAULT, &penColorsOption},
    {KEZ_OPT_CUSTOM, "-color", "color", "Color", "blue", 0,
     NORMAL_PEN | NO_DEFAULT, &penColorsOption},
    {KEZ_OPT_CUSTOM, "-background", "background", "Background", "red", 0,
     ACTIVE_PEN | NULL_OK, &backgroundOption},
    {KEZ_OPT_CUSTOM, "-background", "background", "Background", "blue", 0,
     NORMAL_PEN | NULL_OK, &backgroundOption},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, ALL_PENS,
     nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, ALL_PENS,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     PEN_OFF(borderWidth), ALL_PENS, nullptr},
    {KEZ_OPT_COLOR, "-errorbarcolor", "errorBarColor", "ErrorBarColor", "red",
     PEN_OFF(errorBarColor), ACTIVE_PEN, nullptr},
    {KEZ_OPT_COLOR, "-errorbarcolor", "errorBarColor", "ErrorBarColor",
     "blue", PEN_OFF(errorBarColor), NORMAL_PEN, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-errorbarwidth", "errorBarWidth", "ErrorBarWidth",
     "1", PEN_OFF(errorBarLineWidth), ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-errorbarcap", "errorBarCap", "ErrorBarCap", "1",
     PEN_OFF(errorBarCapWidth), ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, ALL_PENS,
     nullptr},
    {KEZ_OPT_SYNONYM, "-fill", "background", nullptr, nullptr, 0, ALL_PENS,
     nullptr},
    {KEZ_OPT_BORDER, "-foreground", "foreground", "Foreground", "pink",
     PEN_OFF(outlineBorder), ACTIVE_PEN | NULL_OK, nullptr},
    {KEZ_OPT_BORDER, "-foreground", "foreground", "Foreground", "navyblue",
     PEN_OFF(outlineBorder), NORMAL_PEN | NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-outline", "foreground", nullptr, nullptr, 0,
     ALL_PENS, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "raised",
     PEN_OFF(relief), ALL_PENS, nullptr},
    {KEZ_OPT_FILL, "-showvalues", "showValues", "ShowValues", "no",
     PEN_OFF(valueShow), ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMAP, "-stipple", "stipple", "Stipple", nullptr,
     PEN_OFF(stipple), ALL_PENS | NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-type", nullptr, nullptr, "bar",
     (int)offsetof(Kez_Pen, typeName), ALL_PENS | NULL_OK, nullptr},
    {KEZ_OPT_ANCHOR, "-valueanchor", "valueAnchor", "ValueAnchor", "s",
     PEN_OFF(valueStyle.anchor), ALL_PENS, nullptr},
    {KEZ_OPT_COLOR, "-valuecolor", "valueColor", "ValueColor", "#000000",
     PEN_OFF(valueStyle.color), ALL_PENS, nullptr},
    {KEZ_OPT_FONT, "-valuefont", "valueFont", "ValueFont", "{Sans Serif} 9",
     PEN_OFF(valueStyle.font), ALL_PENS, nullptr},
    {KEZ_OPT_CUSTOM, "-valueformat", "valueFormat", "ValueFormat", "%g",
     PEN_OFF(valueFormat), ALL_PENS | NULL_OK, &valueFormatOption},
    {KEZ_OPT_FLOAT, "-valuerotate", "valueRotate", "ValueRotate", nullptr,
     PEN_OFF(valueStyle.angle), ALL_PENS, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// A row for a vector of data values. It has no default, so a vector that is not given stays empty.
#define VALUES_ROW(name, dbName, dbClass, field)                             \
    {KEZ_OPT_CUSTOM, name, dbName, dbClass, nullptr, ELEM_OFF(field), 0,     \
     &kezValuesOption}

// Options of the element. The pen options repeat those of penSpecs but point into builtinPen, and
// their -color and -background rows give the offset of the whole pen. The rows -x and -xdata, and
// likewise -y and -ydata, write the same field, so the one given last holds.
Kez_ConfigSpec barSpecs[] = {
    {KEZ_OPT_CUSTOM, "-color", "color", "Color", "red",
     ELEM_OFF(builtinPen), NO_DEFAULT, &penColorsOption},
    {KEZ_OPT_CUSTOM, "-activepen", "activePen", "ActivePen", "activeBar",
     ELEM_OFF(base.activePenPtr), NULL_OK, &kezBarPenOption},
    {KEZ_OPT_CUSTOM, "-background", "background", "Background", "blue",
     ELEM_OFF(builtinPen), NULL_OK, &backgroundOption},
    {KEZ_OPT_FLOAT, "-barwidth", "barWidth", "BarWidth", "0.0",
     ELEM_OFF(barWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_LISTOBJ, "-bindtags", "bindTags", "BindTags", "all",
     ELEM_OFF(base.obj.bindTagsObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     BPEN_OFF(borderWidth), 0, nullptr},
    {KEZ_OPT_COLOR, "-errorbarcolor", "errorBarColor", "ErrorBarColor",
     "blue", BPEN_OFF(errorBarColor), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-errorbarwidth", "errorBarWidth", "ErrorBarWidth",
     "1", BPEN_OFF(errorBarLineWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-errorbarcap", "errorBarCap", "ErrorBarCap", "1",
     BPEN_OFF(errorBarCapWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-data", "data", "Data", nullptr, 0, 0,
     &kezValuePairsOption},
    {KEZ_OPT_SYNONYM, "-fill", "background", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_BORDER, "-foreground", "foreground", "Foreground", "navyblue",
     BPEN_OFF(outlineBorder), NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-label", "label", "Label", nullptr,
     ELEM_OFF(base.label), NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-legendrelief", "legendRelief", "LegendRelief", "flat",
     ELEM_OFF(base.legendRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", ELEM_OFF(base.flags),
     NO_DEFAULT, KEZ_OPT_MASK(KEZ_ELEM_HIDDEN)},
    {KEZ_OPT_CUSTOM, "-mapx", "mapX", "MapX", "x", ELEM_OFF(base.axes.x), 0,
     &kezXAxisOption},
    {KEZ_OPT_CUSTOM, "-mapy", "mapY", "MapY", "y", ELEM_OFF(base.axes.y), 0,
     &kezYAxisOption},
    {KEZ_OPT_SYNONYM, "-outline", "foreground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_CUSTOM, "-colormap", "colormap", "Colormap", nullptr,
     ELEM_OFF(colorMapAxis), 0, &kezAxisOption},
    {KEZ_OPT_CUSTOM, "-pen", "pen", "Pen", nullptr,
     ELEM_OFF(base.normalPenPtr), NULL_OK, &kezBarPenOption},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "raised",
     BPEN_OFF(relief), 0, nullptr},
    {KEZ_OPT_FILL, "-showerrorbars", "showErrorBars", "ShowErrorBars", "both",
     BPEN_OFF(errorBarShow), NO_DEFAULT, nullptr},
    {KEZ_OPT_FILL, "-showvalues", "showValues", "ShowValues", "no",
     BPEN_OFF(valueShow), NO_DEFAULT, nullptr},
    {KEZ_OPT_STATE, "-state", "state", "State", "normal",
     ELEM_OFF(base.state), NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMAP, "-stipple", "stipple", "Stipple", nullptr,
     BPEN_OFF(stipple), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-styles", "styles", "Styles", "",
     ELEM_OFF(base.stylePalette), 0, &kezBarStylesOption},
    {KEZ_OPT_ANCHOR, "-valueanchor", "valueAnchor", "ValueAnchor", "s",
     BPEN_OFF(valueStyle.anchor), 0, nullptr},
    {KEZ_OPT_COLOR, "-valuecolor", "valueColor", "ValueColor", "#000000",
     BPEN_OFF(valueStyle.color), 0, nullptr},
    {KEZ_OPT_FONT, "-valuefont", "valueFont", "ValueFont", "{Sans Serif} 9",
     BPEN_OFF(valueStyle.font), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-valueformat", "valueFormat", "ValueFormat", "%g",
     BPEN_OFF(valueFormat), NULL_OK, &valueFormatOption},
    {KEZ_OPT_FLOAT, "-valuerotate", "valueRotate", "ValueRotate", nullptr,
     BPEN_OFF(valueStyle.angle), 0, nullptr},
    VALUES_ROW("-weights", "weights", "Weights", base.w),
    VALUES_ROW("-x", "xdata", "Xdata", base.x),
    VALUES_ROW("-y", "ydata", "Ydata", base.y),
    VALUES_ROW("-xdata", "xdata", "Xdata", base.x),
    VALUES_ROW("-ydata", "ydata", "Ydata", base.y),
    VALUES_ROW("-xerror", "xError", "XError", xError),
    VALUES_ROW("-xhigh", "xHigh", "XHigh", xHigh),
    VALUES_ROW("-xlow", "xLow", "XLow", xLow),
    VALUES_ROW("-yerror", "yError", "YError", yError),
    VALUES_ROW("-yhigh", "yHigh", "YHigh", yHigh),
    VALUES_ROW("-ylow", "yLow", "YLow", yLow),
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------------
// Bar pens.

int ConfigurePenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr);
void DestroyPenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr);

// Expects a zeroed record. It sets the starting values that the option tables do not supply, and
// so has to run before the options are configured.
void InitBarPen(Kez_Graph *graphPtr, BarPen *penPtr)
{
    kezgr::InitPenBase(&penPtr->base, graphPtr, KEZ_CID_ELEM_BAR, penSpecs,
                       ConfigurePenProc, DestroyPenProc);
    // CreateBarPen overrides this for the pen named activeBar; an element's built-in pen stays a
    // normal one.
    penPtr->base.flags = KEZ_PEN_NORMAL;
    penPtr->borderWidth = 2;
    penPtr->relief = TK_RELIEF_RAISED;
    // Error bars show in both directions at first. An element can change this with -showerrorbars,
    // while a named pen has no such option.
    penPtr->errorBarShow = KEZ_FILL_BOTH;
    penPtr->valueShow = KEZ_FILL_NONE;
    kezgr::InitTextStyle(&penPtr->valueStyle, TK_ANCHOR_NW);
}

// The caller's new GC is obtained before the old one is freed here. When both have the same
// values, Tk just moves the reference count and does not destroy and recreate the GC. A null newGC
// simply releases the old one.
void ReplaceGC(Display *display, GC *gcPtr, GC newGC)
{
    if (*gcPtr != nullptr) {
        Tk_FreeGC(display, *gcPtr);
    }
    *gcPtr = newGC;
}

int ConfigurePenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr)
{
    // Runs for named pens and, through ConfigureProc, for built-in pens. It applies a waiting
    // -color, registers the change notifiers and then builds the two GCs from the resulting
    // colours.
    auto *penPtr = reinterpret_cast<BarPen *>(basePtr);
    penPtr->base.graphPtr = graphPtr;
    ApplyPendingColor(penPtr, basePtr->configSpecs, graphPtr);
    // The caps are laid out when the bars are mapped.
    if (penPtr->base.hashPtr != nullptr &&
        Kez_ConfigModified(basePtr->configSpecs, "-errorbarcap",
                           (char *)nullptr)) {
        // Holds for named pens, the ones CreateBarPen gives a hash entry. Elements that use the
        // pen must be mapped again, since the cap length is already part of their segments. For a
        // built-in pen ConfigureProc tests the option itself, in the element's table.
        graphPtr->flags |= MAP_ALL;
    }
    if (penPtr->fill != nullptr) {
        Kez_Bg_SetChangedProc(penPtr->fill, Kez_UpdateGraph, graphPtr);
    }
    // Registered once for a brush: the test keeps a repeated configure with the same brush from
    // adding a second notifier, which a single delete would not remove.
    if (penPtr->brush != nullptr && penPtr->notifiedBrush != penPtr->brush) {
        Kez_CreateBrushNotifier(penPtr->brush, BrushChangedProc, penPtr);
        penPtr->notifiedBrush = penPtr->brush;
    }
    Tk_Window tkwin = graphPtr->tkwin;
    if (tkwin == nullptr) {
        // Without a window no GC can be made. The option values and notifiers above are in place
        // all the same, and the call still counts as a success.
        return 0;
    }
    Display *display = Tk_Display(tkwin);
    XGCValues gcValues;
    unsigned long mask = GCForeground | GCBackground;
    gcValues.foreground = BlackPixelOfScreen(Tk_Screen(tkwin));
    gcValues.background = WhitePixelOfScreen(Tk_Screen(tkwin));
    // A stipple needs a colour to draw with, so with neither fill nor outline the GC stays a plain
    // black one.
    if (penPtr->stipple != None &&
        (penPtr->fill != nullptr || penPtr->outlineBorder != nullptr)) {
        gcValues.stipple = penPtr->stipple;
        gcValues.fill_style = FillStippled;
        mask |= GCStipple | GCFillStyle;
        if (penPtr->fill != nullptr) {
            gcValues.foreground = Kez_Bg_BorderColor(penPtr->fill)->pixel;
        }
        if (penPtr->outlineBorder != nullptr) {
            gcValues.background =
                Tk_3DBorderColor(penPtr->outlineBorder)->pixel;
            // With an outline border the gaps of the stipple are painted in its colour. Without
            // one the fill style stays FillStippled, and the gaps leave what is underneath
            // untouched.
            gcValues.fill_style = FillOpaqueStippled;
        }
    }
    ReplaceGC(display, &penPtr->fillGC, Tk_GetGC(tkwin, mask, &gcValues));

    // The mask starts afresh, so the stipple and colour values still in gcValues from the fill GC
    // do not reach the error-bar GC.
    mask = GCLineWidth;
    // Width 0 asks the X server for its fast one-pixel line, so widths 0 and 1 look alike; from 2
    // on the width is used as given.
    gcValues.line_width =
        (penPtr->errorBarLineWidth < 2) ? 0 : penPtr->errorBarLineWidth;
    if (penPtr->errorBarColor != nullptr) {
        mask |= GCForeground;
        gcValues.foreground = penPtr->errorBarColor->pixel;
    }
    ReplaceGC(display, &penPtr->errorBarGC, Tk_GetGC(tkwin, mask, &gcValues));
    penPtr->valueStyle.flags |= KEZ_TS_UPDATE_GC;
    return 0;
}

void DestroyPenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr)
{
    auto *penPtr = reinterpret_cast<BarPen *>(basePtr);
    // Uses the display kept in the graph and not the one of its window, because the window may
    // already be gone when pens are destroyed.
    Display *display = graphPtr->display;
    Kez_Ts_FreeStyle(display, &penPtr->valueStyle);
    ReplaceGC(display, &penPtr->fillGC, nullptr);
    ReplaceGC(display, &penPtr->errorBarGC, nullptr);
    // The option free procedures normally released these; a pen freed
    // without them must not leave a notifier behind.  An element's own pen
    // has no name, the first word of its record: the option engine, which
    // skips a custom option whose field is empty, never frees its fill.
    ReleaseBrush(penPtr);
    ReleaseFill(penPtr);
}

Kez_Pen *CreateBarPen(Kez_Graph *graphPtr, Kez_ClassId, Kez_HashEntry *hPtr)
{
    auto *penPtr = static_cast<BarPen *>(Kez_AssertCalloc(1, sizeof(BarPen)));
    InitBarPen(graphPtr, penPtr);
    penPtr->base.name = Kez_GetHashKey(&graphPtr->penTable, hPtr);
    penPtr->base.hashPtr = hPtr;
    // The name decides the kind of pen and with it the table rows that supply the defaults:
    // activeBar starts out red, a pen of another name blue.
    penPtr->base.flags = (strcmp(penPtr->base.name, "activeBar") == 0)
                             ? KEZ_PEN_ACTIVE : KEZ_PEN_NORMAL;
    Kez_SetHashValue(hPtr, penPtr);
    return &penPtr->base;
}

// ---------------------------------------------------------------------
// Bar groups.

void DestroyBarGroups(Kez_Graph *graphPtr)
{
    // The counts go to zero with the table. MapBars looks at numBarGroups first, so it does not
    // search for groups that were freed.
    graphPtr->numBarGroups = 0;
    graphPtr->maxBarGroupSize = 0;
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr =
             Kez_FirstHashEntry(&graphPtr->barGroupTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        Kez_Free(Kez_GetHashValue(hPtr));
    }
    Kez_DeleteHashTable(&graphPtr->barGroupTable);
    // Initialized again at once, with keys of six words to match GroupKey, so that the table can
    // be used when InitBarGroups returns early.
    Kez_InitHashTable(&graphPtr->barGroupTable, 6);
}

void InitBarGroups(Kez_Graph *graphPtr)
{
    // The old groups go first even when none are built afterwards. In the INFRONT mode the bars
    // are drawn over one another at full width, and the empty table tells MapBars and ExtentsProc
    // to treat them so.
    DestroyBarGroups(graphPtr);
    if (graphPtr->barMode == KEZ_BARS_INFRONT ||
        graphPtr->elements.displayList == nullptr) {
        return;
    }
    int numGroups = 0, maxSize = 0;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->elements.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(link));
        if ((elemPtr->flags & KEZ_ELEM_HIDDEN) ||
            elemPtr->obj.classId != KEZ_CID_ELEM_BAR) {
            continue;
        }
        int n = NUMBEROFPOINTS(elemPtr);
        const double *x = elemPtr->x.values, *y = elemPtr->y.values;
        for (int i = 0; i < n; i++) {
            // Points the mapping skips take no slot in a group.
            if (!IsFinite(x[i]) || !IsFinite(y[i])) {
                continue;
            }
            // Two elements on one axis with x values 1, 2 and 2, 3 give the keys 1, 2 and 3. That
            // makes three groups, and the one for 2 has a count of 2, so numGroups ends as 3 and
            // maxSize as 2.
            GroupKey key = MakeGroupKey(x[i], elemPtr->axes.x);
            int isNew;
            Kez_HashEntry *hPtr =
                Kez_CreateHashEntry(&graphPtr->barGroupTable, &key, &isNew);
            if (isNew) {
                auto *groupPtr = static_cast<Kez_BarGroup *>(
                    Kez_AssertCalloc(1, sizeof(Kez_BarGroup)));
                groupPtr->xAxis = elemPtr->axes.x;
                // The y axis of the first element that reaches this x value stands for the whole
                // group; it is not part of the key.
                groupPtr->yAxis = elemPtr->axes.y;
                groupPtr->max = y[i];
                groupPtr->sum = fabs(y[i]);
                groupPtr->count = 1;
                Kez_SetHashValue(hPtr, groupPtr);
                numGroups++;
                // The first group makes the maximum 1, so MapBars never divides by zero when there
                // are groups.
                if (maxSize == 0) {
                    maxSize = 1;
                }
            } else {
                auto *groupPtr =
                    static_cast<Kez_BarGroup *>(Kez_GetHashValue(hPtr));
                if (y[i] > groupPtr->max) {
                    groupPtr->max = y[i];
                }
                groupPtr->sum += fabs(y[i]);
                groupPtr->count++;
                if (groupPtr->count > maxSize) {
                    maxSize = groupPtr->count;
                }
            }
        }
    }
    graphPtr->numBarGroups = numGroups;
    // One maximum for the whole graph, so bars are equally wide in sparse and in full groups and a
    // sparse group leaves slots empty.
    graphPtr->maxBarGroupSize = maxSize;
}

void ResetBarGroups(Kez_Graph *graphPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr =
             Kez_FirstHashEntry(&graphPtr->barGroupTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *groupPtr = static_cast<Kez_BarGroup *>(Kez_GetHashValue(hPtr));
        // Stacks begin at 0 and not at the graph's baseline, because MapBars takes this value as
        // the base of the first bar.
        groupPtr->lastY = 0.0;
        groupPtr->index = 0;
    }
}

// ---------------------------------------------------------------------
// Element configuration and destruction.

void ClearMapping(BarElement *elemPtr)
{
    // The styles are cleared before the arrays are freed, since their pointers lead into those
    // arrays and a drawing call in between mappings would follow them.
    ForEachStyle(elemPtr, [](BarStyle *stylePtr) {
        stylePtr->bars = nullptr;
        stylePtr->numBars = 0;
        stylePtr->xeb = nullptr;
        stylePtr->xebCount = 0;
        stylePtr->yeb = nullptr;
        stylePtr->yebCount = 0;
    });
    Kez_Free(elemPtr->bars);
    Kez_Free(elemPtr->barToData);
    Kez_Free(elemPtr->activeRects);
    Kez_Free(elemPtr->activeToData);
    Kez_Free(elemPtr->xeb);
    Kez_Free(elemPtr->xebMap);
    Kez_Free(elemPtr->yeb);
    Kez_Free(elemPtr->yebMap);
    elemPtr->bars = nullptr;
    elemPtr->barToData = nullptr;
    elemPtr->activeRects = nullptr;
    elemPtr->activeToData = nullptr;
    elemPtr->xeb = nullptr;
    elemPtr->xebMap = nullptr;
    elemPtr->yeb = nullptr;
    elemPtr->yebMap = nullptr;
    // The counts have to fall with the arrays: drawing, the nearest search and MapActive go by the
    // counts and do not test the pointers.
    elemPtr->numBars = 0;
    elemPtr->numActive = 0;
    elemPtr->xebCount = 0;
    elemPtr->yebCount = 0;
}

int ConfigureProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    // Has to come before ConfigurePenProc with the element's own table. The built-in pen refers to
    // penSpecs, whose rows do not record what was given to the element, so there a -background
    // given beside -color would be overlooked.
    ApplyPendingColor(&elemPtr->builtinPen, basePtr->configSpecs, graphPtr);
    if (ConfigurePenProc(graphPtr, &elemPtr->builtinPen.base) != 0) {
        return TCL_ERROR;
    }
    // Mapping and drawing reach the bars through the styles alone, so the chain needs at least
    // one. The first link stands for the element's normal pen.
    if (basePtr->stylePalette == nullptr) {
        basePtr->stylePalette = Kez_Chain_Create();
    }
    Kez_Chain *styles = basePtr->stylePalette;
    if (Kez_Chain_GetLength(styles) == 0) {
        Kez_ChainLink *link = Kez_Chain_AllocLink(sizeof(BarStyle));
        Kez_Chain_LinkAfter(styles, link, nullptr);
    }
    BarStyle *stylePtr = StyleOf(Kez_Chain_FirstLink(styles));
    // Set on each configure, because -pen may have named another pen or gone back to none.
    stylePtr->base.pen = &NormalPen(elemPtr)->base;

    // The styles point into the mapped bars: a change of the styles, the
    // pens or the weights maps the element again.
    if (Kez_ConfigModified(basePtr->configSpecs, "-barwidth", "-*data",
                           "-map*", "-label", "-hide", "-x", "-y", "-styles",
                           "-pen", "-weights", "-*error", "-*high", "-*low",
                           "-errorbarcap",
                           (char *)nullptr)) {
        // The element is mapped again and the axes are recomputed, as its data range, bar width or
        // visibility may have changed. The names tested are patterns: -*data covers -xdata and
        // -ydata. Pure colour options fall through and need no new mapping.
        basePtr->flags |= KEZ_ELEM_MAP_ITEM;
        graphPtr->flags |= RESET_AXES;
        EventuallyRedraw(graphPtr);
    }
    return TCL_OK;
}

void DestroyProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    // ClearMapping walks the style chain, so it has to run before the chain is destroyed. The
    // element record itself is not freed here.
    DestroyPenProc(graphPtr, &elemPtr->builtinPen.base);
    ClearMapping(elemPtr);
    if (basePtr->stylePalette != nullptr) {
        Kez_FreeStyles(basePtr->stylePalette);
        Kez_Chain_Destroy(basePtr->stylePalette);
        basePtr->stylePalette = nullptr;
    }
}

// ---------------------------------------------------------------------
// Data extents.

void ExtentsProc(Kez_Element *basePtr)
{
    // Widens the value ranges of both axes so that the element's bars fit. It adds half a bar
    // width at either end of the x range, the baseline, the stack heights and the error bars. The
    // groups must be up to date, as the stack heights are read from them.
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    Kez_Graph *graphPtr = basePtr->obj.graphPtr;
    int n = NUMBEROFPOINTS(basePtr);
    if (n <= 0) {
        return;
    }
    // Without both axes there is no range to widen.
    Kez_Axis *xAxis = basePtr->axes.x, *yAxis = basePtr->axes.y;
    if (xAxis == nullptr || yAxis == nullptr) {
        return;
    }
    // No finite value: nothing to widen the axes by.
    if (!(basePtr->x.min <= basePtr->x.max) ||
        !(basePtr->y.min <= basePtr->y.max)) {
        return;
    }
    // Half a bar sticks out beyond the outer points: x values from 1 to 3 with a width of 1 need
    // the range 0.5 to 3.5.
    double w = BarWidthOf(graphPtr, elemPtr);
    double half = w * 0.5;
    double xMin = basePtr->x.min - half;
    double xMax = basePtr->x.max + half;
    double yMin = basePtr->y.min;
    double yMax = std::max((double)graphPtr->baseline, basePtr->y.max);

    if (graphPtr->barMode == KEZ_BARS_STACKED && graphPtr->numBarGroups > 0) {
        Kez_HashSearch iter;
        for (Kez_HashEntry *hPtr =
                 Kez_FirstHashEntry(&graphPtr->barGroupTable, &iter);
             hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
            auto *groupPtr =
                static_cast<Kez_BarGroup *>(Kez_GetHashValue(hPtr));
            // Groups of other elements on the same pair of axes count too, which is harmless
            // because those elements share the range.
            if (groupPtr->xAxis != xAxis || groupPtr->yAxis != yAxis) {
                continue;
            }
            // A stack past the largest double still reaches as far as
            // the axis can go (an infinite sum would widen nothing).
            double sum = std::min(groupPtr->sum, DBL_MAX);
            // With the values -2 and -3 the maximum is -2 and the sum 5, so the stack reaches down
            // to -5. As soon as one value is zero or more, the sum counts upward: 4 and -1 give a
            // top of 5, somewhat above the bar.
            if (groupPtr->max < 0.0) {
                yMin = std::min(yMin, -sum);
            } else {
                yMax = std::max(yMax, sum);
            }
        }
    }
    // A logarithmic axis starts at the left edge of the first bar with a
    // positive x, or at that x when the edge is not positive.  (Adding the
    // half width would put the whole first bar left of the axis.)
    if (xAxis->scale == AXIS_SCALE_LOG) {
        double m = Kez_FindElemValuesMinimum(&basePtr->x, DBL_MIN);
        xMin = (m - half > 0.0) ? m - half : m;
    }
    if (yAxis->scale == AXIS_SCALE_LOG) {
        // A logarithmic y axis cannot show zero, so the range is made to include 1, the point
        // where the logarithm is 0. A smallest value of 0.2 keeps 0.2, while 50 or -3 gives 1.
        yMin = (yMin <= 0.0) ? 1.0 : std::min(1.0, yMin);
    } else {
        // Bars grow from zero, so a linear axis has to include it even when the data start at 20.
        yMin = std::min(0.0, yMin);
    }

    const double *x = basePtr->x.values, *y = basePtr->y.values;
    // Error bars widen the range by their ends.
    auto widen = [](const double *v, int m, const Kez_ElemValues &err,
                    const Kez_ElemValues &high, const Kez_ElemValues &low,
                    bool log, double &lo, double &hi) {
        // Symmetric errors take precedence, as in MapErrorSide: when they are given, the high and
        // low vectors are not looked at.
        if (err.count > 0) {
            m = std::min(m, err.count);
            for (int i = 0; i < m; i++) {
                double e = err.values[i];
                if (!IsFinite(v[i]) || !IsFinite(e)) {
                    continue;
                }
                hi = std::max(hi, v[i] + e);
                double end = v[i] - e;
                if (!log) {
                    lo = std::min(lo, end);
                } else if (fabs(end) > DBL_MIN) {
                    lo = std::min(lo, fabs(end));
                }
            }
            return m;
        }
        // A minimum above the maximum marks a vector without finite values, which has no end to
        // offer.
        if (high.count > 0 && high.min <= high.max) {
            hi = std::max(hi, high.max);
        }
        if (low.count > 0 && low.min <= low.max) {
            double end = low.min;
            if (end <= 0.0 && log) {
                // A low end of zero or less has no place on a logarithmic axis, so the smallest
                // positive low value is taken instead. The search wants a pointer that is not
                // const, hence the copy.
                Kez_ElemValues copy = low;
                end = Kez_FindElemValuesMinimum(&copy, DBL_MIN);
            }
            lo = std::min(lo, end);
        }
        return m;
    };
    n = widen(x, n, elemPtr->xError, elemPtr->xHigh, elemPtr->xLow,
              xAxis->scale == AXIS_SCALE_LOG, xMin, xMax);
    widen(y, n, elemPtr->yError, elemPtr->yHigh, elemPtr->yLow,
          yAxis->scale == AXIS_SCALE_LOG, yMin, yMax);

    // The range is only ever widened, because other elements on the axis have put their own ends
    // into it. An end that is not finite is dropped so that it cannot spoil the range for them.
    if (IsFinite(xMin) && xMin < xAxis->valueRange.min) {
        xAxis->valueRange.min = xMin;
    }
    if (IsFinite(xMax) && xMax > xAxis->valueRange.max) {
        xAxis->valueRange.max = xMax;
    }
    if (IsFinite(yMin) && yMin < yAxis->valueRange.min) {
        yAxis->valueRange.min = yMin;
    }
    if (IsFinite(yMax) && yMax > yAxis->valueRange.max) {
        yAxis->valueRange.max = yMax;
    }
}

// ---------------------------------------------------------------------
// Mapping.

inline bool IsActiveIndex(Kez_Element *basePtr, int index)
{
    // The index itself, cast to a pointer, is the key; no memory is read through it.
    return Kez_FindHashEntry(&basePtr->activeTable,
                             (const char *)(intptr_t)index) != nullptr;
}

// Picks the rectangles of the active points out of the mapped bars, so it has to run after
// MapBars. MapProc calls it, and so do the active drawing procedures when the pending flag shows
// that the active points changed after the mapping.
void MapActive(BarElement *elemPtr)
{
    Kez_Free(elemPtr->activeRects);
    Kez_Free(elemPtr->activeToData);
    elemPtr->activeRects = nullptr;
    elemPtr->activeToData = nullptr;
    elemPtr->numActive = 0;
    Kez_Element *basePtr = &elemPtr->base;
    // A negative numActiveIndices means that the whole element is active. It then needs no copy,
    // because DrawActiveProc uses the full bar array.
    if (basePtr->numActiveIndices > 0 && elemPtr->numBars > 0) {
        // Room for the case that all bars are active; numActive tells how many entries are really
        // used. An active point that has no bar on the screen drops out in the loop.
        size_t n = (size_t)elemPtr->numBars;
        elemPtr->activeRects =
            static_cast<XRectangle *>(Kez_AssertMalloc(n * sizeof(XRectangle)));
        elemPtr->activeToData =
            static_cast<int *>(Kez_AssertMalloc(n * sizeof(int)));
        int count = 0;
        for (int i = 0; i < elemPtr->numBars; i++) {
            if (IsActiveIndex(basePtr, elemPtr->barToData[i])) {
                elemPtr->activeRects[count] = elemPtr->bars[i];
                elemPtr->activeToData[count] = elemPtr->barToData[i];
                count++;
            }
        }
        elemPtr->numActive = count;
    }
    // Cleared even when nothing was copied, so the drawing procedures do not come back for the
    // same set of active points.
    basePtr->flags &= ~KEZ_ELEM_ACTIVE_PENDING;
}

// Screen coordinates are pinned before truncation.
inline double Pin(double v, double lo, double hi)
{
    return std::clamp(v, lo, hi);
}

// Turns the finite data points into pixel rectangles. A point passes through the group
// arrangement, the mapping to the screen, the test against the plot area, pinning and rounding.
// Whatever falls out on the way leaves no gap, since bars and barToData are filled by count and
// not by the data index.
void MapBars(Kez_Graph *graphPtr, BarElement *elemPtr, int n)
{
    Kez_Element *basePtr = &elemPtr->base;
    Kez_Axis *xAxis = basePtr->axes.x, *yAxis = basePtr->axes.y;
    const double *xv = basePtr->x.values, *yv = basePtr->y.values;
    double w = BarWidthOf(graphPtr, elemPtr);
    bool yLog = (yAxis->scale == AXIS_SCALE_LOG);
    // On a logarithmic axis the bars grow from the bottom of the plot. The base 0 serves as the
    // mark for that and is replaced after the mapping.
    double b0 = yLog ? 0.0 : (double)graphPtr->baseline;
    // On a time axis a bar starts at its x value, elsewhere it is centred on it: with x 5 and
    // width 1 it covers 5 to 6 or 4.5 to 5.5.
    double offset = (xAxis->scale == AXIS_SCALE_TIME) ? 0.0 : w * 0.5;
    // A hidden element is in no group: it takes no slot.
    bool grouped = graphPtr->numBarGroups > 0 &&
                   !(basePtr->flags & KEZ_ELEM_HIDDEN) &&
                   graphPtr->barMode != KEZ_BARS_INFRONT &&
                   !(graphPtr->flags & STACK_AXES);
    // A graph still without a real size would pin every bar to nearly nothing. A generous limit
    // stands in, which also keeps the coordinates inside the 16-bit fields of XRectangle.
    double wx = (graphPtr->width < 2) ? 10000.0 : (double)graphPtr->width;
    double wy = (graphPtr->height < 2) ? 10000.0 : (double)graphPtr->height;

    // Room for one bar per data point; the number really mapped goes into numBars at the end.
    elemPtr->bars = static_cast<XRectangle *>(
        Kez_AssertMalloc((size_t)n * sizeof(XRectangle)));
    elemPtr->barToData =
        static_cast<int *>(Kez_AssertMalloc((size_t)n * sizeof(int)));
    int count = 0;
    for (int i = 0; i < n; i++) {
        double x = xv[i];
        double y = yv[i];
        if (!IsFinite(x) || !IsFinite(y)) {
            continue;
        }
        // The axis range of a logarithmic axis is in decades: the quick
        // test would compare data with exponents, so it is left to the
        // plot-area test below.
        if (xAxis->scale != AXIS_SCALE_LOG &&
            ((x - w) > xAxis->axisRange.max ||
             (x + w) < xAxis->axisRange.min)) {
            continue;
        }
        double left = x - offset;
        double right = left + w;
        double base = b0;
        if (grouped) {
            GroupKey key = MakeGroupKey(x, xAxis);
            Kez_HashEntry *hPtr =
                Kez_FindHashEntry(&graphPtr->barGroupTable, &key);
            if (hPtr != nullptr) {
                auto *groupPtr =
                    static_cast<Kez_BarGroup *>(Kez_GetHashValue(hPtr));
                // The widest group shares the bar width, and a tenth of it is left as a gap
                // between groups. With width 1 and two bars the slice is 0.45.
                double slice = w / (double)graphPtr->maxBarGroupSize;
                if (graphPtr->maxBarGroupSize > 1) {
                    slice *= 0.9;
                }
                // Taken before the bar is tested against the plot area, so a bar that is dropped
                // there still keeps its place and its neighbours do not move.
                int k = groupPtr->index++;
                switch (graphPtr->barMode) {
                case KEZ_BARS_ALIGNED:
                    // With x 5, width 1 and slices of 0.45 the two bars cover 4.5 to 4.95 and 4.95
                    // to 5.4.
                    left = x - offset + k * slice;
                    right = left + slice;
                    break;
                case KEZ_BARS_OVERLAP:
                    left = x - offset + k * slice;
                    // Twice the slice, so each bar reaches over the next slot: with the same
                    // numbers 4.5 to 5.4 and 4.95 to 5.85.
                    right = left + 2.0 * slice;
                    break;
                case KEZ_BARS_STACKED:
                    // The bar stands on the ones mapped before it: values 3 and 4 give one bar
                    // from 0 to 3 and one from 3 to 7. The order of the elements thus decides who
                    // is at the bottom, and y no longer equals the data value from here on.
                    base = groupPtr->lastY;
                    y += groupPtr->lastY;
                    groupPtr->lastY = y;
                    break;
                default:
                    break;
                }
            }
        }
        bool hanging = false;
        // A value below its base hangs from it. With base 0 and value -3 the swap makes y 0 and
        // base -3, so y is the upper end for the mapping, and the flag remembers which end must
        // stay fixed when rounding.
        if (base > y) {
            std::swap(base, y);
            hanging = true;
        }
        Kez_Point2d p1 = Kez_Map2D(graphPtr, left, y, &basePtr->axes);
        Kez_Point2d p2 = Kez_Map2D(graphPtr, right, base, &basePtr->axes);
        if (base == 0.0 && yLog) {
            // Zero has no logarithm and therefore no screen position, so the bar is extended to
            // the bottom of the plot.
            p2.y = graphPtr->bottom;
        }
        // A NaN fails every comparison, so it would slip through the tests below and reach the
        // cast to an integer, whose result is then undefined.
        if (std::isnan(p1.x) || std::isnan(p1.y) || std::isnan(p2.x) ||
            std::isnan(p2.y)) {
            continue;
        }
        double x1 = std::min(p1.x, p2.x), x2 = std::max(p1.x, p2.x);
        double y1 = std::min(p1.y, p2.y), y2 = std::max(p1.y, p2.y);
        if (x1 > graphPtr->right || x2 < graphPtr->left ||
            y1 > graphPtr->bottom || y2 < graphPtr->top) {
            continue;
        }
        // With stacked axes a y axis owns a strip of the plot, and the bars are cut at its ends so
        // that they do not run into the strip of a neighbour.
        if (graphPtr->flags & STACK_AXES) {
            double s = yAxis->screenMin, l = yAxis->screenRange;
            x1 = Pin(x1, graphPtr->left, graphPtr->right);
            x2 = Pin(x2, graphPtr->left, graphPtr->right);
            y1 = Pin(y1, s, s + l);
            y2 = Pin(y2, s, s + l);
        } else {
            x1 = Pin(x1, 0.0, wx);
            x2 = Pin(x2, 0.0, wx);
            y1 = Pin(y1, 0.0, wy);
            y2 = Pin(y2, 0.0, wy);
        }
        double dx = fabs(x1 - x2), dy = fabs(y1 - y2);
        // A value equal to its base, such as 0 on a baseline of 0, has no height and gets no
        // rectangle. It then has no value label either and cannot be found by NearestProc.
        if (dx == 0.0 || dy == 0.0) {
            continue;
        }
        XRectangle r;
        r.x = (short)(int)x1;
        // The end at the base must not jitter with the height. A standing bar is measured up from
        // its lower edge: for edges 100.6 and 200.4 the height is 100 rows and the top 200 - 99 =
        // 101, so the last row is 200 whatever the top was. A hanging bar starts at its upper edge
        // instead.
        r.y = hanging ? (short)(int)y1 : (short)((int)y2 - (int)dy);
        // Made odd so that the bar has a middle pixel: a distance of 20.7 gives 21, and 21.3 gives
        // 22 and then 23.
        r.width = (unsigned short)(((int)dx + 1) | 1);
        r.height = (unsigned short)((int)dy + 1);
        if (r.height == 0) {
            r.height = 1;
        }
        elemPtr->bars[count] = r;
        elemPtr->barToData[count] = i;
        count++;
    }
    elemPtr->numBars = count;
}

// Appends segment P-Q when clipping leaves something of it.
void AddSegment(const Kez_Region2d &exts, Kez_Point2d p, Kez_Point2d q,
                int index, std::vector<Kez_Segment2d> &segs,
                std::vector<int> &map)
{
    // The end points are parameters passed by value, so clipping changes these copies and not the
    // caller's points, which it still needs for the caps.
    if (Kez_LineRectClip(const_cast<Kez_Region2d *>(&exts), &p, &q)) {
        segs.push_back({p, q});
        map.push_back(index);
    }
}

// Error bars of one direction: X true maps bars along the x axis.
void MapErrorSide(Kez_Graph *graphPtr, BarElement *elemPtr, int n, bool xSide,
                  BarStyle **styleMap, const Kez_Region2d &exts,
                  Kez_Segment2d **segsPtr, int **mapPtr, int *countPtr)
{
    // Error bars are laid out from the data and not from the mapped rectangles, so a point can
    // have one even when its bar was dropped. The results go out through the three pointers, which
    // stay untouched when there is nothing to show.
    Kez_Element *basePtr = &elemPtr->base;
    const Kez_ElemValues &err = xSide ? elemPtr->xError : elemPtr->yError;
    const Kez_ElemValues &high = xSide ? elemPtr->xHigh : elemPtr->yHigh;
    const Kez_ElemValues &low = xSide ? elemPtr->xLow : elemPtr->yLow;
    int m;
    // Symmetric errors win over the high and low vectors; without them both vectors are needed. A
    // short vector covers just the first points: 3 errors for 5 points give 3 error bars.
    if (err.count > 0) {
        m = std::min(err.count, n);
    } else {
        m = std::min({high.count, low.count, n});
    }
    if (m <= 0) {
        return;
    }
    std::vector<Kez_Segment2d> segs;
    std::vector<int> map;
    // Up to three segments for a point: the bar and a cap at either end.
    segs.reserve((size_t)m * 3);
    map.reserve((size_t)m * 3);
    const double *x = basePtr->x.values, *y = basePtr->y.values;
    for (int j = 0; j < m; j++) {
        if (!IsFinite(x[j]) || !IsFinite(y[j])) {
            continue;
        }
        const double v = xSide ? x[j] : y[j];
        double hi, lo;
        if (err.count > 0) {
            // A value of 10 with an error of 2 runs from 8 to 12.
            hi = v + err.values[j];
            lo = v - err.values[j];
        } else {
            hi = high.values[j];
            lo = low.values[j];
        }
        if (!IsFinite(hi) || !IsFinite(lo)) {
            continue;
        }
        Kez_Point2d p = xSide ? Kez_Map2D(graphPtr, hi, y[j], &basePtr->axes)
                              : Kez_Map2D(graphPtr, x[j], hi, &basePtr->axes);
        Kez_Point2d q = xSide ? Kez_Map2D(graphPtr, lo, y[j], &basePtr->axes)
                              : Kez_Map2D(graphPtr, x[j], lo, &basePtr->axes);
        double h = (styleMap != nullptr) ? styleMap[j]->capHalfWidth : 0;
        // The bar and its caps are clipped one by one, so a cap outside the plot disappears while
        // the visible part of the bar stays. They share the index j and so end up in the same
        // style.
        AddSegment(exts, p, q, j, segs, map);
        if (xSide) {
            AddSegment(exts, {p.x, p.y - h}, {p.x, p.y + h}, j, segs, map);
            AddSegment(exts, {q.x, q.y - h}, {q.x, q.y + h}, j, segs, map);
        } else {
            AddSegment(exts, {p.x - h, p.y}, {p.x + h, p.y}, j, segs, map);
            AddSegment(exts, {q.x - h, q.y}, {q.x + h, q.y}, j, segs, map);
        }
    }
    // The segments are copied out of the vectors into plain allocated memory, because the element
    // keeps them past this call and ClearMapping releases them with Kez_Free.
    int count = (int)segs.size();
    if (count == 0) {
        return;
    }
    *segsPtr = static_cast<Kez_Segment2d *>(
        Kez_AssertMalloc(segs.size() * sizeof(Kez_Segment2d)));
    *mapPtr = static_cast<int *>(Kez_AssertMalloc(map.size() * sizeof(int)));
    memcpy(*segsPtr, segs.data(), segs.size() * sizeof(Kez_Segment2d));
    memcpy(*mapPtr, map.data(), map.size() * sizeof(int));
    *countPtr = count;
}

// Reorders ITEMS (with their data MAP) style by style, in chain order,
// and gives each style its share.
template <typename T, typename Assign>
void Partition(BarElement *elemPtr, BarStyle **styleMap, T *items, int *map,
               int count, Assign assign)
{
    if (count <= 0) {
        return;
    }
    // Collects the items in new arrays and copies them back, as the order cannot be changed in
    // place while it is still being read. With items of styles B, A, B, A and the chain A, B,
    // style A gets the first two places and B the last two.
    std::vector<T> newItems;
    std::vector<int> newMap;
    newItems.reserve((size_t)count);
    newMap.reserve((size_t)count);
    ForEachStyle(elemPtr, [&](BarStyle *stylePtr) {
        size_t start = newItems.size();
        for (int i = 0; i < count; i++) {
            // The map holds data indices and styleMap is indexed by them, so a bar finds its style
            // even though skipped points have shifted its place in the array.
            if (styleMap[map[i]] == stylePtr) {
                newItems.push_back(items[i]);
                newMap.push_back(map[i]);
            }
        }
        // The pointer leads into the element's own array, whose contents are put in order only
        // after the loop. The styles must not be read before that copy.
        assign(stylePtr, items + start, (int)(newItems.size() - start));
    });
    // Every index has a style of the chain, so nothing is lost.
    memcpy(items, newItems.data(), newItems.size() * sizeof(T));
    memcpy(map, newMap.data(), newMap.size() * sizeof(int));
}

// Rebuilds everything the element draws. The order matters: bars first, then the cap lengths that
// depend on the first bar's width, then the error bars that use those lengths, and last the split
// by style. ResetBarGroups has to have run before the elements are mapped.
void MapProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    // Comes before the tests below, so an element that lost its data or an axis is left with no
    // bars and not with the old ones.
    ClearMapping(elemPtr);
    int n = NUMBEROFPOINTS(basePtr);
    if (n <= 0 || basePtr->axes.x == nullptr || basePtr->axes.y == nullptr) {
        return;
    }
    MapBars(graphPtr, elemPtr, n);
    if (basePtr->numActiveIndices > 0) {
        MapActive(elemPtr);
    }
    // Read before the partition, so it is the width of the first bar in data order; 20 serves when
    // no bar is visible.
    int firstWidth = (elemPtr->numBars > 0) ? elemPtr->bars[0].width : 20;
    ForEachStyle(elemPtr, [&](BarStyle *stylePtr) {
        auto *penPtr = reinterpret_cast<BarPen *>(stylePtr->base.pen);
        // The pen's cap width counts when it is positive, else about two thirds of the bar width:
        // for 21 pixels 21 * 66666 / 100000 gives 13 and a half width of 6. The product is taken
        // in 64 bits, since a wide bar would overflow an int.
        int c = (penPtr != nullptr && penPtr->errorBarCapWidth > 0)
                    ? penPtr->errorBarCapWidth
                    : (int)((long long)firstWidth * 66666 / 100000);
        stylePtr->capHalfWidth = c / 2;
    });
    // A temporary array with the style of each data point, freed at the end of this function. The
    // styles it points to belong to the chain.
    auto **styleMap = reinterpret_cast<BarStyle **>(Kez_StyleMap(basePtr));
    if ((elemPtr->yHigh.count > 0 && elemPtr->yLow.count > 0) ||
        (elemPtr->xHigh.count > 0 && elemPtr->xLow.count > 0) ||
        elemPtr->xError.count > 0 || elemPtr->yError.count > 0) {
        Kez_Region2d exts;
        Kez_GraphExtents(basePtr, &exts);
        MapErrorSide(graphPtr, elemPtr, n, true, styleMap, exts,
                     &elemPtr->xeb, &elemPtr->xebMap, &elemPtr->xebCount);
        MapErrorSide(graphPtr, elemPtr, n, false, styleMap, exts,
                     &elemPtr->yeb, &elemPtr->yebMap, &elemPtr->yebCount);
    }
    // A single style takes the arrays whole, in data order. With several, the arrays are regrouped
    // first, so that a style is one unbroken run which a pen can draw in one call.
    Kez_Chain *styles = basePtr->stylePalette;
    if (styles != nullptr && Kez_Chain_GetLength(styles) > 1 &&
        styleMap != nullptr) {
        Partition(elemPtr, styleMap, elemPtr->bars, elemPtr->barToData,
                  elemPtr->numBars, [](BarStyle *s, XRectangle *p, int c) {
                      s->bars = p;
                      s->numBars = c;
                  });
        Partition(elemPtr, styleMap, elemPtr->xeb, elemPtr->xebMap,
                  elemPtr->xebCount, [](BarStyle *s, Kez_Segment2d *p, int c) {
                      s->xeb = p;
                      s->xebCount = c;
                  });
        Partition(elemPtr, styleMap, elemPtr->yeb, elemPtr->yebMap,
                  elemPtr->yebCount, [](BarStyle *s, Kez_Segment2d *p, int c) {
                      s->yeb = p;
                      s->yebCount = c;
                  });
    } else if (styles != nullptr && Kez_Chain_GetLength(styles) > 0) {
        BarStyle *stylePtr = StyleOf(Kez_Chain_FirstLink(styles));
        stylePtr->bars = elemPtr->bars;
        stylePtr->numBars = elemPtr->numBars;
        stylePtr->xeb = elemPtr->xeb;
        stylePtr->xebCount = elemPtr->xebCount;
        stylePtr->yeb = elemPtr->yeb;
        stylePtr->yebCount = elemPtr->yebCount;
    }
    Kez_Free(styleMap);
}

// ---------------------------------------------------------------------
// Nearest bar.

void NearestProc(Kez_Graph *, Kez_Element *basePtr,
                 Kez_NearestSearch *searchPtr)
{
    // The search is shared by the elements: an entry is replaced only by a smaller distance, so
    // searchPtr must arrive with the largest distance that is still acceptable.
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    int px = searchPtr->x, py = searchPtr->y;
    for (int i = 0; i < elemPtr->numBars; i++) {
        const XRectangle &r = elemPtr->bars[i];
        int d = elemPtr->barToData[i];
        int right = r.x + r.width, bottom = r.y + r.height;
        // Inside a bar the distance is 0 and cannot be beaten, so the search of this element ends.
        // The right and bottom edges are exclusive, as for the pixels that the rectangle fills.
        if (px >= r.x && px < right && py >= r.y && py < bottom) {
            searchPtr->distance = 0.0;
            searchPtr->element = basePtr;
            searchPtr->index = d;
            searchPtr->point.x = basePtr->x.values[d];
            searchPtr->point.y = basePtr->y.values[d];
            return;
        }
        double x1 = r.x, y1 = r.y, x2 = right, y2 = bottom;
        const Kez_Point2d sides[4][2] = {
            {{x1, y1}, {x2, y1}},  // top
            {{x2, y1}, {x2, y2}},  // right
            {{x2, y2}, {x1, y2}},  // bottom
            {{x1, y2}, {x1, y1}},  // left
        };
        for (const auto &side : sides) {
            Kez_Point2d p = side[0], q = side[1];
            Kez_Point2d t = Kez_GetProjection(px, py, &p, &q);
            // The projection falls on the endless line through the side and has to be brought back
            // to the side itself. For a top side from 0 to 10 at y 0 and the pointer at 14, 3 the
            // point 14, 0 becomes 10, 0 and the distance is 5.
            t.x = std::clamp(t.x, std::min(p.x, q.x), std::max(p.x, q.x));
            t.y = std::clamp(t.y, std::min(p.y, q.y), std::max(p.y, q.y));
            double dist = hypot(t.x - px, t.y - py);
            if (dist < searchPtr->distance) {
                searchPtr->distance = dist;
                searchPtr->element = basePtr;
                searchPtr->index = d;
                // Reports the values from the data and not the screen position or the height of
                // the stack.
                searchPtr->point.x = basePtr->x.values[d];
                searchPtr->point.y = basePtr->y.values[d];
            }
        }
    }
}

// ---------------------------------------------------------------------
// Drawing.

int GradientCalcProc(ClientData clientData, int x, int y, double *tPtr)
{
    // Tells the gradient brush how far along the palette a pixel lies, by mapping it back to data
    // coordinates and taking its place in the axis range. On a linear axis from 0 to 200 the value
    // 50 gives 0.25.
    auto *elemPtr = static_cast<BarElement *>(clientData);
    Kez_Element *basePtr = &elemPtr->base;
    Kez_Axis *axisPtr = elemPtr->colorMapAxis;
    Kez_Point2d p = Kez_InvMap2D(basePtr->obj.graphPtr, x, y, &basePtr->axes);
    double value;
    if (axisPtr == basePtr->axes.y) {
        value = p.y;
    } else if (axisPtr == basePtr->axes.x) {
        value = p.x;
    } else {
        // The colour-map axis is neither axis of this element, so the pixel has no value on it.
        // The result 1 reports that, and tPtr is left unset.
        return 1;
    }
    // The axis range of a logarithmic axis is in decades.
    if (axisPtr->scale == AXIS_SCALE_LOG) {
        // On an axis from 1 to 1000 the range is 0 to 3 decades, so the value 100 becomes 2 and
        // lands at two thirds. A value of zero or less goes to the start of the range.
        value = (value > 0.0) ? log10(value) : axisPtr->axisRange.min;
    }
    double range = axisPtr->axisRange.range;
    // An empty range divides by zero; the test below turns the infinity or NaN from that into 0.
    double t = (value - axisPtr->axisRange.min) / range;
    *tPtr = std::isfinite(t) ? t : 0.0;
    return 0;
}

// The plot area as an X region, which the caller has to destroy.
Region PlotRegion(Kez_Graph *graphPtr)
{
    XRectangle clip;
    clip.x = graphPtr->left;
    clip.y = graphPtr->top;
    // Both edges belong to the plot, hence the 1: from 50 to 449 there are 400 pixels. The lower
    // bound of 0 keeps an inverted area from wrapping to a huge unsigned width.
    clip.width = (unsigned short)std::max(0, graphPtr->right - graphPtr->left + 1);
    clip.height = (unsigned short)std::max(0, graphPtr->bottom - graphPtr->top + 1);
    Region region = XCreateRegion();
    XUnionRectWithRegion(&clip, region, region);
    return region;
}

// Paints one rectangle of DRAWABLE with BRUSH through a picture of it.
void PaintWithBrush(Tk_Window tkwin, Drawable drawable, Kez_Painter painter,
                    const XRectangle &r, Kez_PaintBrush brush, bool region)
{
    // Reads the pixels that are already there, so that a brush with transparent parts blends with
    // what was drawn before. If they cannot be read, the rectangle is left unpainted.
    Kez_Picture picture =
        Kez_DrawableToPicture(tkwin, drawable, r.x, r.y, r.width, r.height,
                              1.0f);
    if (picture == nullptr) {
        return;
    }
    // The picture counts from its own corner while the bar sits at r.x, r.y in the drawable. The
    // shifted origin makes up for this, so that pattern and gradient follow the drawable and not
    // the single bar.
    Kez_SetBrushOrigin(brush, -r.x, -r.y);
    if (region) {
        Kez_SetBrushRegion(brush, 0, 0, r.width, r.height);
    }
    Kez_PaintRectangle(picture, 0, 0, r.width, r.height, 0, 0, brush, 1);
    Kez_PaintPicture(painter, drawable, picture, 0, 0, r.width, r.height, r.x,
                     r.y, 0);
    Kez_FreePicture(picture);
}

void DrawBars(Kez_Graph *graphPtr, Drawable drawable, BarElement *elemPtr,
              BarPen *penPtr, XRectangle *bars, int numBars)
{
    // Draws for normal and active bars alike. It clips every drawing tool to the plot area, fills
    // and outlines the bars one at a time and then takes the clipping back, since GCs and borders
    // are shared with other users.
    Tk_Window tkwin = graphPtr->tkwin;
    if (numBars <= 0 || tkwin == nullptr) {
        return;
    }
    Display *display = graphPtr->display;
    Region region = PlotRegion(graphPtr);
    // Every stippled fill is clipped, with or without a fill background.
    if (penPtr->stipple != None) {
        XSetRegion(display, penPtr->fillGC, region);
    }
    if (penPtr->fill != nullptr) {
        Kez_Bg_SetClipRegion(tkwin, penPtr->fill, region);
    }
    Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
    Kez_SetPainterClipRegion(painter, region);
    if (penPtr->outlineBorder != nullptr) {
        Kez_3DBorder_SetClipRegion(tkwin, penPtr->outlineBorder, region);
    }
    Kez_Axis *cmap = elemPtr->colorMapAxis;
    for (int i = 0; i < numBars; i++) {
        const XRectangle &r = bars[i];
        // Without a colour map the first of stipple, brush and background that is set does the
        // filling; a pen with none of them draws the outline alone.
        if (cmap == nullptr) {
            if (penPtr->stipple != None) {
                XFillRectangle(display, drawable, penPtr->fillGC, r.x, r.y,
                               r.width, r.height);
            } else if (penPtr->brush != nullptr) {
                PaintWithBrush(tkwin, drawable, painter, r, penPtr->brush,
                               true);
            } else if (penPtr->fill != nullptr) {
                Kez_Bg_FillRectangle(tkwin, drawable, penPtr->fill, r.x, r.y,
                                     r.width, r.height, 0, TK_RELIEF_FLAT);
            }
        } else if (cmap->palette != nullptr) {
            // Made anew for each bar and freed right after. GradientCalcProc gets the element as
            // client data and looks up the value of a pixel through the element's axes.
            Kez_PaintBrush brush = Kez_NewLinearGradientBrush();
            Kez_SetLinearGradientBrushPalette(brush, cmap->palette);
            Kez_SetLinearGradientBrushCalcProc(brush, GradientCalcProc,
                                               elemPtr);
            PaintWithBrush(tkwin, drawable, painter, r, brush, false);
            Kez_FreeBrush(brush);
        }
        if (penPtr->outlineBorder != nullptr && penPtr->borderWidth > 0) {
            // Tk draws a solid relief in black, while a flat one uses the border's own colour, so
            // the outline keeps the colour given by -foreground.
            int relief = (penPtr->relief == TK_RELIEF_SOLID) ? TK_RELIEF_FLAT
                                                             : penPtr->relief;
            Tk_Draw3DRectangle(tkwin, drawable, penPtr->outlineBorder, r.x,
                               r.y, r.width, r.height, penPtr->borderWidth,
                               relief);
        }
    }
    // The clip settings are removed before the region is destroyed below, so that nothing refers
    // to it afterwards.
    if (penPtr->outlineBorder != nullptr) {
        Kez_3DBorder_UnsetClipRegion(tkwin, penPtr->outlineBorder);
    }
    Kez_UnsetPainterClipRegion(painter);
    Kez_FreePainter(painter);
    if (penPtr->fill != nullptr) {
        Kez_Bg_UnsetClipRegion(tkwin, penPtr->fill);
    }
    if (penPtr->stipple != None) {
        // Without this the shared fill GC would stay clipped to the plot, and the legend symbol
        // drawn with it outside the plot would not show.
        XSetClipMask(display, penPtr->fillGC, None);
    }
    XDestroyRegion(region);
}

// The label of data point D, each number in at most VALUE_LABEL_MAX bytes.
void FormatValue(BarElement *elemPtr, BarPen *penPtr, int d, char *buf,
                 size_t size)
{
    // Formats the values of the data point, not the height reached in a stack. The buffers cut a
    // longer number off at VALUE_LABEL_MAX bytes.
    const char *fmt = (penPtr->valueFormat != nullptr) ? penPtr->valueFormat
                                                       : "%g";
    Kez_Element *basePtr = &elemPtr->base;
    char xText[VALUE_LABEL_MAX + 1] = "", yText[VALUE_LABEL_MAX + 1] = "";
    // The format has been checked: one double conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    Kez_FormatString(xText, sizeof(xText), fmt, basePtr->x.values[d]);
    Kez_FormatString(yText, sizeof(yText), fmt, basePtr->y.values[d]);
#pragma GCC diagnostic pop
    // Puts the x text, the y text or both into buf, depending on what the pen shows.
    kezgr::JoinValueLabel(penPtr->valueShow, xText, yText, buf, size);
}

// Room for two numbers, a separator and the closing null byte: 2 * 26 + 2 = 54.
constexpr size_t LABEL_BUF = 2 * VALUE_LABEL_MAX + 2;

// Where the label of bar R of data point D is anchored.
void ValueAnchor(Kez_Graph *graphPtr, BarElement *elemPtr, const XRectangle &r,
                 int d, double *xPtr, double *yPtr)
{
    // A bar below the baseline gets its label at the far end, which is the bottom edge, or the
    // left edge with the axes swapped; the others get it at the top or right edge. The label's own
    // anchor then places the text relative to this point.
    bool below = elemPtr->base.y.values[d] < (double)graphPtr->baseline;
    if (graphPtr->flags & INVERT_XY) {
        *xPtr = below ? r.x : r.x + r.width;
        *yPtr = r.y + r.height / 2;
    } else {
        *xPtr = r.x + r.width / 2;
        *yPtr = below ? r.y + r.height : r.y;
    }
}

// Shared by the screen and PostScript output, so both show the same text at the same place. The
// arrays bars and map must run in step; the text lives in a local buffer, so f must not keep the
// pointer.
template <typename F>
void ForEachValue(Kez_Graph *graphPtr, BarElement *elemPtr, BarPen *penPtr,
                  const XRectangle *bars, const int *map, int numBars, F f)
{
    char text[LABEL_BUF];
    for (int i = 0; i < numBars; i++) {
        int d = map[i];
        FormatValue(elemPtr, penPtr, d, text, sizeof(text));
        double x, y;
        ValueAnchor(graphPtr, elemPtr, bars[i], d, &x, &y);
        f(text, (int)x, (int)y);
    }
}

void DrawValues(Kez_Graph *graphPtr, Drawable drawable, BarElement *elemPtr,
                BarPen *penPtr, const XRectangle *bars, const int *map,
                int numBars)
{
    ForEachValue(graphPtr, elemPtr, penPtr, bars, map, numBars,
                 [&](const char *text, int x, int y) {
                     Kez_DrawText(graphPtr->tkwin, drawable, text,
                                  &penPtr->valueStyle, x, y);
                 });
}

void DrawNormalProc(Kez_Graph *graphPtr, Drawable drawable,
                    Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    if (graphPtr->tkwin == nullptr) {
        return;
    }
    // Offset of the current style in barToData. The styles hold no data map of their own, but
    // their bars follow each other in chain order, so adding up the counts finds it.
    int k = 0;
    ForEachStyle(elemPtr, [&](BarStyle *stylePtr) {
        auto *penPtr = reinterpret_cast<BarPen *>(stylePtr->base.pen);
        // A style without a pen is drawn with the element's built-in one.
        if (penPtr == nullptr) {
            penPtr = &elemPtr->builtinPen;
        }
        if (stylePtr->numBars > 0) {
            DrawBars(graphPtr, drawable, elemPtr, penPtr, stylePtr->bars,
                     stylePtr->numBars);
        }
        // Within a style the bars come first, then the error bars and then the labels, so that a
        // bar does not cover its own error bar or label. The next style is drawn over them.
        if (stylePtr->xebCount > 0 && (penPtr->errorBarShow & KEZ_FILL_X)) {
            Kez_DrawSegments2d(graphPtr->display, drawable, penPtr->errorBarGC,
                               stylePtr->xeb, stylePtr->xebCount);
        }
        if (stylePtr->yebCount > 0 && (penPtr->errorBarShow & KEZ_FILL_Y)) {
            Kez_DrawSegments2d(graphPtr->display, drawable, penPtr->errorBarGC,
                               stylePtr->yeb, stylePtr->yebCount);
        }
        if (penPtr->valueShow != KEZ_FILL_NONE && stylePtr->numBars > 0) {
            DrawValues(graphPtr, drawable, elemPtr, penPtr, stylePtr->bars,
                       elemPtr->barToData + k, stylePtr->numBars);
        }
        // Added for a style without bars too, where it is 0; leaving a style out would shift the
        // labels of the ones after it.
        k += stylePtr->numBars;
    });
}

void DrawActiveProc(Kez_Graph *graphPtr, Drawable drawable,
                    Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    auto *penPtr = reinterpret_cast<BarPen *>(basePtr->activePenPtr);
    // Without an active pen the active points keep their normal look.
    if (penPtr == nullptr || graphPtr->tkwin == nullptr) {
        return;
    }
    // A positive count draws the selected bars, a negative one the whole element, and zero
    // nothing. Error bars are not redrawn with the active pen.
    if (basePtr->numActiveIndices > 0) {
        if (basePtr->flags & KEZ_ELEM_ACTIVE_PENDING) {
            MapActive(elemPtr);
        }
        DrawBars(graphPtr, drawable, elemPtr, penPtr, elemPtr->activeRects,
                 elemPtr->numActive);
        if (penPtr->valueShow != KEZ_FILL_NONE) {
            DrawValues(graphPtr, drawable, elemPtr, penPtr,
                       elemPtr->activeRects, elemPtr->activeToData,
                       elemPtr->numActive);
        }
    } else if (basePtr->numActiveIndices < 0) {
        DrawBars(graphPtr, drawable, elemPtr, penPtr, elemPtr->bars,
                 elemPtr->numBars);
        if (penPtr->valueShow != KEZ_FILL_NONE) {
            DrawValues(graphPtr, drawable, elemPtr, penPtr, elemPtr->bars,
                       elemPtr->barToData, elemPtr->numBars);
        }
    }
}

void DrawSymbolProc(Kez_Graph *graphPtr, Drawable drawable,
                    Kez_Element *basePtr, int x, int y, int size)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    BarPen *penPtr = NormalPen(elemPtr);
    Tk_Window tkwin = graphPtr->tkwin;
    if (tkwin == nullptr || size < 2) {
        return;
    }
    // Centres the square on the given point: size 9 at x 50 starts at 46 and is 8 pixels wide.
    int x0 = x - size / 2, y0 = y - size / 2;
    int side = size - 1;
    if (penPtr->fill != nullptr) {
        // Ties the stipple to the corner of the symbol, so that it looks the same wherever the
        // symbol is placed. The origin is set back to 0 below because the GC is shared and the
        // bars are stippled from there.
        XSetTSOrigin(graphPtr->display, penPtr->fillGC, x0, y0);
        if (penPtr->stipple != None) {
            XFillRectangle(graphPtr->display, drawable, penPtr->fillGC, x0, y0,
                           side, side);
        } else {
            Kez_Bg_FillRectangle(tkwin, drawable, penPtr->fill, x0, y0, side,
                                 side, 0, TK_RELIEF_FLAT);
        }
        XSetTSOrigin(graphPtr->display, penPtr->fillGC, 0, 0);
    }
    if (penPtr->outlineBorder != nullptr) {
        Tk_Draw3DRectangle(tkwin, drawable, penPtr->outlineBorder, x0, y0,
                           side, side, penPtr->borderWidth, penPtr->relief);
    }
}

// ---------------------------------------------------------------------
// PostScript.

// A bar prints as it is drawn: filled with its fill background, its 3D
// outline in the outline border's colours.
void BarsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps, BarPen *penPtr,
                      const XRectangle *bars, int numBars)
{
    // With this test passed, at least one of the two is set, and the colour choice below can use
    // the fill when there is no outline border.
    if (penPtr->fill == nullptr && penPtr->outlineBorder == nullptr) {
        return;
    }
    int relief = (penPtr->relief == TK_RELIEF_SOLID) ? TK_RELIEF_FLAT
                                                     : penPtr->relief;
    for (int i = 0; i < numBars; i++) {
        const XRectangle &r = bars[i];
        if (r.width == 0 || r.height == 0) {
            continue;
        }
        if (penPtr->stipple != None) {
            // Lays down a path that two paints share. The fill between gsave and grestore covers
            // it with the background colour and keeps the path, which a plain fill would use up;
            // the stipple then goes on top.
            Kez_Ps_Rectangle(ps, r.x, r.y, r.width - 1, r.height - 1);
            if (penPtr->fill != nullptr) {
                Kez_Ps_XSetBackground(ps, Kez_Bg_BorderColor(penPtr->fill));
                Kez_Ps_Append(ps, "gsave fill grestore\n");
            }
            Kez_Ps_XSetForeground(
                ps, (penPtr->outlineBorder != nullptr)
                        ? Tk_3DBorderColor(penPtr->outlineBorder)
                        : Kez_Bg_BorderColor(penPtr->fill));
            Kez_Ps_XSetStipple(ps, graphPtr->display, penPtr->stipple);
        } else if (penPtr->fill != nullptr) {
            Kez_Ps_XSetForeground(ps, Kez_Bg_BorderColor(penPtr->fill));
            Kez_Ps_XFillRectangle(ps, r.x, r.y, r.width - 1, r.height - 1);
        }
        if (penPtr->outlineBorder != nullptr && penPtr->borderWidth > 0) {
            Kez_Ps_Draw3DRectangle(ps, penPtr->outlineBorder, r.x, r.y,
                                   r.width, r.height, penPtr->borderWidth,
                                   relief);
        }
    }
}

void ValuesToPostScript(Kez_Graph *graphPtr, Kez_Ps ps, BarElement *elemPtr,
                        BarPen *penPtr, const XRectangle *bars, const int *map,
                        int numBars)
{
    ForEachValue(graphPtr, elemPtr, penPtr, bars, map, numBars,
                 [&](const char *text, int x, int y) {
                     Kez_Ps_DrawText(ps, text, &penPtr->valueStyle, x, y);
                 });
}

void ErrorBarsToPostScript(Kez_Ps ps, BarPen *penPtr, Kez_Segment2d *segs,
                           int count)
{
    Kez_Ps_XSetLineAttributes(ps, penPtr->errorBarColor,
                              penPtr->errorBarLineWidth, nullptr, CapButt,
                              JoinMiter);
    Kez_Ps_DrawSegments2d(ps, count, segs);
}

void NormalToPostScriptProc(Kez_Graph *graphPtr, Kez_Ps ps,
                            Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    // The same walk as in DrawNormalProc, with the same running offset into barToData. It needs no
    // window, because the colours come from the pen and not from a GC.
    int k = 0;
    ForEachStyle(elemPtr, [&](BarStyle *stylePtr) {
        auto *penPtr = reinterpret_cast<BarPen *>(stylePtr->base.pen);
        if (penPtr == nullptr) {
            penPtr = &elemPtr->builtinPen;
        }
        if (stylePtr->numBars > 0) {
            BarsToPostScript(graphPtr, ps, penPtr, stylePtr->bars,
                             stylePtr->numBars);
        }
        if (stylePtr->xebCount > 0 && (penPtr->errorBarShow & KEZ_FILL_X)) {
            ErrorBarsToPostScript(ps, penPtr, stylePtr->xeb,
                                  stylePtr->xebCount);
        }
        if (stylePtr->yebCount > 0 && (penPtr->errorBarShow & KEZ_FILL_Y)) {
            ErrorBarsToPostScript(ps, penPtr, stylePtr->yeb,
                                  stylePtr->yebCount);
        }
        if (penPtr->valueShow != KEZ_FILL_NONE && stylePtr->numBars > 0) {
            ValuesToPostScript(graphPtr, ps, elemPtr, penPtr, stylePtr->bars,
                               elemPtr->barToData + k, stylePtr->numBars);
        }
        k += stylePtr->numBars;
    });
}

void ActiveToPostScriptProc(Kez_Graph *graphPtr, Kez_Ps ps,
                            Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    auto *penPtr = reinterpret_cast<BarPen *>(basePtr->activePenPtr);
    if (penPtr == nullptr) {
        return;
    }
    if (basePtr->numActiveIndices > 0) {
        // Printing can come before the next redraw, so a changed set of active points has to be
        // laid out here as well.
        if (basePtr->flags & KEZ_ELEM_ACTIVE_PENDING) {
            MapActive(elemPtr);
        }
        BarsToPostScript(graphPtr, ps, penPtr, elemPtr->activeRects,
                         elemPtr->numActive);
        if (penPtr->valueShow != KEZ_FILL_NONE) {
            ValuesToPostScript(graphPtr, ps, elemPtr, penPtr,
                               elemPtr->activeRects, elemPtr->activeToData,
                               elemPtr->numActive);
        }
    } else if (basePtr->numActiveIndices < 0) {
        BarsToPostScript(graphPtr, ps, penPtr, elemPtr->bars,
                         elemPtr->numBars);
        if (penPtr->valueShow != KEZ_FILL_NONE) {
            ValuesToPostScript(graphPtr, ps, elemPtr, penPtr, elemPtr->bars,
                               elemPtr->barToData, elemPtr->numBars);
        }
    }
}

void SymbolToPostScriptProc(Kez_Graph *graphPtr, Kez_Ps ps,
                            Kez_Element *basePtr, double x, double y,
                            int size)
{
    auto *elemPtr = reinterpret_cast<BarElement *>(basePtr);
    BarPen *penPtr = NormalPen(elemPtr);
    if (penPtr->fill == nullptr && penPtr->outlineBorder == nullptr) {
        return;
    }
    // Writes a PostScript procedure that paints the current path, followed by a call of Sq with
    // the centre and the size. Its gsave and grestore keep the symbol's colour from leaking into
    // what is printed next.
    Kez_Ps_Append(ps, "\n/DrawSymbolProc {\ngsave\n    ");
    if (penPtr->stipple != None) {
        if (penPtr->fill != nullptr) {
            Kez_Ps_XSetBackground(ps, Kez_Bg_BorderColor(penPtr->fill));
            Kez_Ps_Append(ps, "    gsave fill grestore\n    ");
        }
        Kez_Ps_XSetForeground(ps, (penPtr->outlineBorder != nullptr)
                                      ? Tk_3DBorderColor(penPtr->outlineBorder)
                                      : Kez_Bg_BorderColor(penPtr->fill));
        Kez_Ps_XSetStipple(ps, graphPtr->display, penPtr->stipple);
    } else {
        // Filled as on the screen: the fill colour, else the outline's.
        Kez_Ps_XSetForeground(ps, (penPtr->fill != nullptr)
                                      ? Kez_Bg_BorderColor(penPtr->fill)
                                      : Tk_3DBorderColor(penPtr->outlineBorder));
        Kez_Ps_Append(ps, "    fill\n");
    }
    Kez_Ps_Append(ps, "  grestore\n");
    Kez_Ps_Append(ps, "} def\n\n");
    Kez_Ps_Format(ps, "%g %g %d Sq\n", x, y, size);
}

// ---------------------------------------------------------------------
// The class.

Kez_ElementProcs barProcs = {
    NearestProc,          ConfigureProc,          DestroyProc,
    DrawActiveProc,       DrawNormalProc,         DrawSymbolProc,
    ExtentsProc,          nullptr,                ActiveToPostScriptProc,
    NormalToPostScriptProc, SymbolToPostScriptProc, MapProc,
};

Kez_Element *BarElement_(Kez_Graph *graphPtr, Kez_ClassId, Kez_HashEntry *hPtr)
{
    // The zeroed record matters: the mapping arrays, GCs and option fields have to read as empty
    // before the first configure. The options are not set here; that is left to the caller.
    auto *elemPtr =
        static_cast<BarElement *>(Kez_AssertCalloc(1, sizeof(BarElement)));
    Kez_Element *basePtr = &elemPtr->base;
    basePtr->procsPtr = &barProcs;
    basePtr->configSpecs = barSpecs;
    Kez_GraphSetObjectClass(&basePtr->obj, KEZ_CID_ELEM_BAR);
    basePtr->obj.name = Kez_GetHashKey(&graphPtr->elements.table, hPtr);
    basePtr->obj.graphPtr = graphPtr;
    // A copy of the name, because the label is an option value of its own that can be replaced and
    // freed apart from the name.
    basePtr->label = Kez_AssertStrdup(basePtr->obj.name);
    basePtr->legendRelief = TK_RELIEF_FLAT;
    InitBarPen(graphPtr, &elemPtr->builtinPen);
    basePtr->builtinPenPtr = &elemPtr->builtinPen.base;
    basePtr->stylePalette = Kez_Chain_Create();
    // Tells the -styles option how large a style link of this class is, so that its links have
    // room for the bar and error-bar fields behind the common part. It has to be set before the
    // options of the element are parsed.
    kezBarStylesOption.clientData =
        (ClientData)(uintptr_t)sizeof(BarStyle);
    basePtr->hashEntry = hPtr;
    Kez_SetHashValue(hPtr, elemPtr);
    return basePtr;
}

// The one static object of this type fills the class and hook tables in its constructor, during
// static initialization. Generic graph code can then create bar elements and pens and manage the
// bar groups through the tables, without naming anything from here.
struct FillBarClass {
    FillBarClass()
    {
        kezElementClasses.barElement = BarElement_;
        kezPenClasses.barPen = CreateBarPen;
        kezGraphHooks.initBarGroups = InitBarGroups;
        kezGraphHooks.resetBarGroups = ResetBarGroups;
        kezGraphHooks.destroyBarGroups = DestroyBarGroups;
    }
} fillBarClass;

}  // namespace

extern "C" Kez_Element *Kez_BarElement(Kez_Graph *graphPtr,
                                       Kez_ClassId classId,
                                       Kez_HashEntry *hPtr)
{
    return BarElement_(graphPtr, classId, hPtr);
}

extern "C" Kez_Pen *Kez_CreateBarPen(Kez_Graph *graphPtr, Kez_ClassId classId,
                                     Kez_HashEntry *hPtr)
{
    return CreateBarPen(graphPtr, classId, hPtr);
}

extern "C" void Kez_InitBarGroups(Kez_Graph *graphPtr)
{
    InitBarGroups(graphPtr);
}

extern "C" void Kez_ResetBarGroups(Kez_Graph *graphPtr)
{
    ResetBarGroups(graphPtr);
}

extern "C" void Kez_DestroyBarGroups(Kez_Graph *graphPtr)
{
    DestroyBarGroups(graphPtr);
}
