// kezGrLine2.cpp --
//
// Line and strip elements of the plotting widgets: the line pen (its
// options and graphics contexts), the element record with its two option
// tables, the map procedure that turns the data into traces (runs of
// screen points, smoothed, split by pen style, clipped to the plot area,
// with error bars and area polygons), and the drawing, searching and
// PostScript procedures that read those traces.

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
#include "kezSpline.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezWindow.h"

#include "kezGraph.h"
#include "kezGrAxis.h"
#include "kezGrElem.h"
#include "kezGrPen.h"
#include "kezGrSymbol.h"
#include "kezGrUtil.h"
#include "kezGrPlay.h"
#include "kezGrLine2.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <tk.h>

namespace {

// ---------------------------------------------------------------------
// Records.

// Point flags (LinePoint and ErrorBarSegment).
constexpr int POINT_INSIDE = 0x1;  // Within the element's axis rectangle.
// MapTraces sets this on the points it makes from the data. Points added by smoothing, a style
// split or clipping lack it, and symbols, error bars, FindProc and NearestPoint test for it, so a
// copied or inserted point does not count a second time for the same datum.
constexpr int POINT_DATA = 0x2;    // Mapped from data (not inserted).
constexpr int POINT_SYMBOL = 0x4;  // Chosen by -maxsymbols thinning.
constexpr int POINT_ACTIVE = 0x8;  // Index is in the active indices.

// Error-bar sides.
constexpr int SHOW_XLOW = 0x40;
// The side bits start above the point flags (0x1 to 0x8) because MapErrorBars ORs both kinds into
// the flags of one segment; a new point flag must not reach 0x40.
constexpr int SHOW_XHIGH = 0x80;
constexpr int SHOW_YLOW = 0x100;
constexpr int SHOW_YHIGH = 0x200;
constexpr int SHOW_X = SHOW_XLOW | SHOW_XHIGH;
constexpr int SHOW_Y = SHOW_YLOW | SHOW_YHIGH;
constexpr int SHOW_BOTH = SHOW_X | SHOW_Y;

// Trace flag: left unclipped, its pen drawing no line when it was mapped.
constexpr unsigned short TRACE_UNCLIPPED = 0x800;

// Smoothing codes; the parametric kinds add 8 to their function spline.
constexpr int SMOOTH_NONE = 0;
constexpr int SMOOTH_STEP = 1;
constexpr int SMOOTH_NATURAL = 2;
constexpr int SMOOTH_QUADRATIC = 3;
constexpr int SMOOTH_CATROM = 4;
// Added to the code of the underlying spline: parametriccubic is 8 | 2 = 10. SmoothTraces sends
// codes it has no case for to ParametricTrace and masks this bit off, so that the spline library
// gets 2 or 3.
constexpr int SMOOTH_PARAMETRIC = 8;

// Trace directions.
constexpr int PEN_INCREASING = 1;
constexpr int PEN_DECREASING = 2;
constexpr int PEN_BOTH_DIRECTIONS = 3;

using enum kezgr::SymbolKind;
using kezgr::SendInBatches;
using kezgr::DrawSymbolShapes;
using kezgr::symbolMacros;
using kezgr::PsSymbolSize;
using kezgr::XPt;
using kezgr::Round;
using kezgr::RoundShort;

using kezline::VALUE_LABEL_MAX;

// The gap between 1.0 and the next double. PointPen uses it as slack at the two ends of a weight
// range, and DistanceToX uses it to recognise a vertical or a horizontal segment.
constexpr double EPSILON = 2.220446049250313e-16;

// Everything a pen keeps about its symbol.
using LineSymbol = kezgr::PenSymbol;

// The pen record, used both for registered pens and for the pen built into an element. The base
// has to stay the first member: the pen procedures get a Kez_Pen pointer and cast it to LinePen. A
// null colour and KEZ_COLOR_DEFAULT differ: the first means no colour, the second the pen's own
// -color, which PenColor resolves.
struct LinePen {
    Kez_Pen base;
    LineSymbol symbol;
    Kez_Dashes dashes;          // -dashes
    XColor *color;              // -color
    XColor *offDashColor;       // -offdash
    // Private to the pen because ConfigurePenProc sets a dash list on it, which must not be done
    // to the shared contexts that Tk_GetGC hands out. It is therefore freed with Kez_FreePrivateGC
    // and not with Tk_FreeGC.
    GC traceGC;                 // private
    int lineWidth;              // -linewidth
    int errorBarShow;           // -errorbars: SHOW_* bits
    int errorBarLineWidth;
    int errorBarCapWidth;
    XColor *errorBarColor;      // or KEZ_COLOR_DEFAULT
    GC errorBarGC;
    // Says whether x, y or both are printed beside the points; KEZ_FILL_NONE turns the labels off,
    // and the drawing procedures then skip the label pass.
    int valueShow;              // -showvalues: KEZ_FILL_*
    char *valueFormat;          // -valueformat (checked); null: "%g"
    Kez_TextStyle valueStyle;
};

// The points of a trace lie in one array of the element's point pool.
struct LinePoint {
    // The layout is relied on: MapFourAtATime stores x, y, index and flags of a point as one
    // 16-byte vector, and MergeFourAtATime loads points the same way. Changing the order, the
    // types or the size of the fields breaks both.
    float x, y;
    // Index of the datum in the element's value arrays. An inserted point carries the index of a
    // neighbouring datum, so that the playback range shows and hides it together with that datum.
    int index;
    int flags;
};

// One clipped line of an error bar, either the bar itself or its cap. The segments of a trace form
// a list whose newest member comes first; the memory belongs to the element's errorBarPool, so
// they are not freed one by one.
struct ErrorBarSegment {
    ErrorBarSegment *next;
    float x1, y1, x2, y2;
    int index;
    // The flags of the data point, plus POINT_INSIDE and the one SHOW_* bit of the side. The
    // drawing procedures test that bit against the pen's errorBarShow, so the sides shown can
    // change without a new map.
    int flags;
};

struct LineElement;

// A run of points joined by a line and drawn with one pen. The record and fillPts are allocated
// separately and freed by FreeTraces, while points and segments lie in the element's arenas and
// vanish when those are reset. Code that keeps a trace past the next map holds freed memory.
struct LineTrace {
    LineElement *elemPtr;
    LinePoint *points;          // numPoints of them, never 0
    int numPoints;
    Kez_ChainLink *link;
    LinePen *penPtr;
    unsigned short flags;
    unsigned short drawFlags;   // Flags a point needs to be drawn now.
    ErrorBarSegment *segments;
    int numSegments;
    // Set by MapAreas on the traces as they stand before style splits and clipping. The traces
    // split off later keep null here, so an area is painted once however many pieces its line
    // falls into.
    Kez_Point2d *fillPts;       // Clipped area polygon, or null.
    int numFillPts;

    LinePoint *Begin() const { return points; }
    LinePoint *End() const { return points + numPoints; }
    LinePoint *Head() const { return points; }
    // Needs at least one point: with numPoints 0 this would point before the array. The code that
    // builds or cuts traces therefore leaves each with one point or more.
    LinePoint *Tail() const { return points + numPoints - 1; }
};

// The points and error-bar segments of one map.  Every map throws them
// all away; the blocks are kept for the next map (unless it needs far
// fewer), so that remapping a large element neither frees nor faults in
// its memory again.
struct MapArena {
    struct Block {
        Block *next;
        size_t capacity;        // Bytes after the header.
        // Not cleared by Reset. Alloc zeroes it at the moment the block becomes current, so the
        // value of a block not yet reached in this map is stale.
        size_t used;
    };
    // All zero (as in a zeroed element) is an empty arena.
    Block *first;
    // The block being filled. After Reset it is null while first still heads the kept blocks,
    // which tells Alloc to start again at first instead of allocating.
    Block *current;
    size_t inUse;               // Bytes handed out since the last reset.

    static constexpr size_t MIN_BLOCK = 64 * 1024;
    static constexpr size_t MAX_BLOCK = 16 * 1024 * 1024;

    // Hands out uninitialised memory that stays at its address until the next Reset or Release,
    // since a full block is left alone and another one taken. Callers rely on that: MapStyles and
    // ClipTraces go on reading a trace's old array while they allocate new ones.
    void *Alloc(size_t size)
    {
        // Rounds up to a multiple of 8, so that the next item starts aligned too: 20 becomes 24,
        // while 16, the size of one LinePoint, stays 16.
        size = (size + 7) & ~(size_t)7;
        // Moves on until a block has room. Kept blocks come first; one that is too small is passed
        // over and stays empty until the next map. With no block left a new one is added at the
        // end of the list, twice the size of the one before within MAX_BLOCK.
        while (current == nullptr || current->used + size > current->capacity) {
            Block *next = (current != nullptr) ? current->next : first;
            if (next == nullptr) {
                size_t capacity = (current != nullptr)
                    ? std::min(2 * current->capacity, MAX_BLOCK) : MIN_BLOCK;
                // A large array gets room to grow: a growing element
                // (a stripchart) then maps into the same block again.
                if (capacity < size) {
                    // For 5000 points the request is 80000 bytes, more than the first block's
                    // 65536, so the block gets 80000 + 20000 = 100000 bytes and still fits the
                    // array when the element has grown to 6250 points.
                    capacity = size + size / 4;
                }
                next = static_cast<Block *>(
                    Kez_AssertMalloc(sizeof(Block) + capacity));
                next->next = nullptr;
                next->capacity = capacity;
                if (current != nullptr) {
                    current->next = next;
                } else {
                    first = next;
                }
            }
            next->used = 0;
            current = next;
        }
        // The items follow the header directly, so current + 1 is the first byte of the block's
        // storage.
        void *item = reinterpret_cast<char *>(current + 1) + current->used;
        current->used += size;
        inUse += size;
        return item;
    }

    void Release()
    {
        while (first != nullptr) {
            Block *next = first->next;
            Kez_Free(first);
            first = next;
        }
        current = nullptr;
        inUse = 0;
    }

    // Starts a new map; keeps the blocks unless they hold more than four
    // times what the last map needed.
    void Reset()
    {
        // Uses inUse as the last map left it, so the total has to be compared before the counter
        // is cleared. If that map took 100000 bytes, up to 465536 bytes of blocks are kept; beyond
        // that all are freed and the next map starts small.
        size_t capacity = 0;
        for (Block *b = first; b != nullptr; b = b->next) {
            capacity += b->capacity;
        }
        if (capacity > 4 * inUse + MIN_BLOCK) {
            Release();
        }
        current = nullptr;
        inUse = 0;
    }
};

// The record of line and strip elements alike. The base has to come first, since the element
// framework passes Kez_Element pointers that are cast back to this type. The record is allocated
// zeroed, which is a valid starting state for the two arenas, the traces, the pen's contexts and
// the brush pointers.
struct LineElement {
    Kez_Element base;
    Kez_ElemValues xError, yError, xHigh, xLow, yHigh, yLow;
    LinePen builtinPen;
    int smooth;                 // -smooth
    // The code the latest map used. It can differ from smooth between a configuration and the map
    // that follows it.
    int effectiveSmooth;        // taken at each map
    float reduce;               // -reduce, stored only
    XColor *areaForeground;
    Kez_Bg areaBackground;
    Kez_PaintBrush areaBrush;
    int maxSymbols;
    int penDir;                 // -trace
    // Null before the first map and after FreeTraces; ForEachTrace accepts that. After a map of an
    // element without points it is an empty chain, not null.
    Kez_Chain *traces;          // of LineTrace
    MapArena pointPool;         // LinePoint items
    MapArena errorBarPool;      // ErrorBarSegment items
    Kez_Axis *colorMapAxis;     // -colormap
    // The brush our notifier is registered on, so that it is removed once.
    Kez_PaintBrush notifiedBrush;
};

// ---------------------------------------------------------------------
// Small helpers.

// Screen coordinates are kept as floats: pin what a float cannot hold.
inline float ToFloat(double v)
{
    // NaN is the one value unequal to itself. It must be caught here because std::clamp would pass
    // it on, and a NaN coordinate would then reach the region tests and the drawing.
    if (v != v) {
        return 0.0f;
    }
    return (float)std::clamp(v, -1.0e30, 1.0e30);
}

// ToFloat without branches, for loops run once per point.
inline float ToFloatFast(double v)
{
    // With a NaN both comparisons fail and c stays NaN, but the last line then selects 0.0.
    // Infinities are pinned to the limits, so the result equals that of ToFloat.
    double c = std::min(std::max(v, -1.0e30), 1.0e30);
    return (float)((v == v) ? c : 0.0);
}

// False for NaN as well as for the infinities, because a comparison with NaN fails. MapErrorBars
// uses this to leave out the bar ends that ErrorEnd reports as NaN.
inline bool IsFinite(double v) { return fabs(v) <= DBL_MAX; }

// The playback range test, read once per drawing pass.
struct PlayRange {
    // Copied from the graph when the object is made, so one drawing pass sees one range. Both ends
    // are inclusive: first 3 and last 5 show the indices 3, 4 and 5. While playback is off the
    // range is ignored and Shows accepts every index.
    bool enabled = false;
    int first = 0, last = -1;
    explicit PlayRange(Kez_Graph *graphPtr)
    {
        if (graphPtr->play != nullptr && graphPtr->play->enabled) {
            enabled = true;
            first = graphPtr->play->first;
            last = graphPtr->play->last;
        }
    }
    bool Shows(int index) const
    {
        return !enabled || (index >= first && index <= last);
    }
};

inline LinePen *NormalPen(LineElement *elemPtr)
{
    // The pen of -pen wins over the built-in one, whose options then still exist but are not drawn
    // with. Both pointers are casts to LinePen, which works because its base is the first member.
    if (elemPtr->base.normalPenPtr != nullptr) {
        return reinterpret_cast<LinePen *>(elemPtr->base.normalPenPtr);
    }
    return &elemPtr->builtinPen;
}

inline XColor *PenColor(LinePen *penPtr, XColor *colorPtr)
{
    // A null colour comes back as null, so callers still have to test for it; just the default
    // marker is replaced, by the pen's own colour.
    return (colorPtr == KEZ_COLOR_DEFAULT) ? penPtr->color : colorPtr;
}

inline bool InRegion(const Kez_Region2d &r, double x, double y)
{
    // The edges count as inside, and a NaN bound or coordinate gives false.
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

// ---------------------------------------------------------------------
// Custom options.

struct SmoothName {
    const char *name;
    int code;
};

// Names of -smooth; printing takes the first name of a code.
constexpr SmoothName smoothingTable[] = {
    {"none", SMOOTH_NONE},
    {"linear", SMOOTH_NONE},
    {"step", SMOOTH_STEP},
    {"natural", SMOOTH_NATURAL},
    {"cubic", SMOOTH_NATURAL},
    {"quadratic", SMOOTH_QUADRATIC},
    {"catrom", SMOOTH_CATROM},
    {"parametriccubic", SMOOTH_PARAMETRIC | SMOOTH_NATURAL},
    {"parametricquadratic", SMOOTH_PARAMETRIC | SMOOTH_QUADRATIC},
};

// Parses -smooth by exact name, without abbreviations. The record is written after a match, so a
// bad value leaves the old setting in place.
int ObjToSmoothProc(ClientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *string = Tcl_GetString(objPtr);
    for (const SmoothName &s : smoothingTable) {
        if (strcmp(string, s.name) == 0) {
            *reinterpret_cast<int *>(record + offset) = s.code;
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "bad smooth value \"%s\": should be linear, step, natural, or "
        "quadratic", string));
    return TCL_ERROR;
}

// Two names can share a code, so the value read back may not be the one given: linear is reported
// as none and cubic as natural.
Tcl_Obj *SmoothToObjProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    int code = *reinterpret_cast<int *>(record + offset);
    for (const SmoothName &s : smoothingTable) {
        if (s.code == code) {
            return Tcl_NewStringObj(s.name, -1);
        }
    }
    return Tcl_NewStringObj("unknown smooth value", -1);
}

Kez_CustomOption smoothOption = {ObjToSmoothProc, SmoothToObjProc, nullptr,
                                 nullptr};

int ObjToPenDirProc(ClientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    int dir = 0;
    // An empty string must not reach the comparisons: strncmp with length 0 reports equality, and
    // the value would be taken as increasing. Otherwise an abbreviation will do: "inc" has length
    // 3 and matches the first three letters.
    if (length > 0) {
        if (strncmp(string, "increasing", (size_t)length) == 0) {
            dir = PEN_INCREASING;
        } else if (strncmp(string, "decreasing", (size_t)length) == 0) {
            dir = PEN_DECREASING;
        } else if (strncmp(string, "both", (size_t)length) == 0) {
            dir = PEN_BOTH_DIRECTIONS;
        }
    }
    if (dir == 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad trace value \"%s\" : should be \"increasing\", "
            "\"decreasing\", or \"both\"", string));
        return TCL_ERROR;
    }
    *reinterpret_cast<int *>(record + offset) = dir;
    return TCL_OK;
}

Tcl_Obj *PenDirToObjProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    switch (*reinterpret_cast<int *>(record + offset)) {
    case PEN_INCREASING:
        return Tcl_NewStringObj("increasing", -1);
    case PEN_DECREASING:
        return Tcl_NewStringObj("decreasing", -1);
    case PEN_BOTH_DIRECTIONS:
        return Tcl_NewStringObj("both", -1);
    default:
        return Tcl_NewStringObj("unknown trace direction", -1);
    }
}

Kez_CustomOption penDirOption = {ObjToPenDirProc, PenDirToObjProc, nullptr,
                                 nullptr};

// Parses -errorbars, a list of side names whose bits are combined: {xhigh yhigh} gives 0x80 |
// 0x200 = 0x280, and an empty list gives 0, no bars. The mask is stored once the whole list has
// been read, so a bad word in the middle changes nothing.
int ObjToErrorBarsProc(ClientData, Tcl_Interp *interp, Tk_Window,
                       Tcl_Obj *objPtr, char *record, int offset, int)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    static const struct {
        const char *name;
        int bits;
    } words[] = {
        {"x", SHOW_X}, {"y", SHOW_Y}, {"xhigh", SHOW_XHIGH},
        {"yhigh", SHOW_YHIGH}, {"xlow", SHOW_XLOW}, {"ylow", SHOW_YLOW},
        {"both", SHOW_BOTH},
    };
    int mask = 0;
    for (int i = 0; i < objc; i++) {
        const char *word = Tcl_GetString(objv[i]);
        int bits = -1;
        for (const auto &w : words) {
            if (strcmp(word, w.name) == 0) {
                bits = w.bits;
                break;
            }
        }
        if (bits < 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad errorbar value \"%s\": should be x, y, xhigh, yhigh, "
                "xlow, ylow, or both", word));
            return TCL_ERROR;
        }
        mask |= bits;
    }
    *reinterpret_cast<int *>(record + offset) = mask;
    return TCL_OK;
}

Tcl_Obj *ErrorBarsToObjProc(ClientData, Tcl_Interp *, Tk_Window,
                            char *record, int offset, int)
{
    int mask = *reinterpret_cast<int *>(record + offset);
    // The result is a list the parser accepts again. Each axis contributes at most one word, both
    // its bits giving x or y: xlow with xhigh reads back as x, and xlow with y as the list "xlow
    // y".
    if ((mask & SHOW_BOTH) == SHOW_BOTH) {
        return Tcl_NewStringObj("both", -1);
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    const char *x = ((mask & SHOW_X) == SHOW_X) ? "x"
                    : (mask & SHOW_XHIGH)       ? "xhigh"
                    : (mask & SHOW_XLOW)        ? "xlow"
                                                : nullptr;
    const char *y = ((mask & SHOW_Y) == SHOW_Y) ? "y"
                    : (mask & SHOW_YHIGH)       ? "yhigh"
                    : (mask & SHOW_YLOW)        ? "ylow"
                                                : nullptr;
    if (x != nullptr) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewStringObj(x, -1));
    }
    if (y != nullptr) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewStringObj(y, -1));
    }
    return listObjPtr;
}

Kez_CustomOption errorbarsOption = {ObjToErrorBarsProc, ErrorBarsToObjProc,
                                    nullptr, nullptr};

void BackgroundChangedProc(ClientData clientData);
void BrushChangedProc(ClientData clientData, Kez_PaintBrush brush);

// Releases the area brush, first taking our notifier off it.
void ReleaseAreaBrush(LineElement *elemPtr)
{
    if (elemPtr->areaBrush == nullptr) {
        return;
    }
    // The notifier is registered with the element as its client data, so it has to come off before
    // our hold on the brush is given up; otherwise a later change would call BrushChangedProc for
    // a brush the element has dropped. A brush that was parsed but not yet configured has no
    // notifier, hence the test.
    if (elemPtr->notifiedBrush == elemPtr->areaBrush) {
        Kez_DeleteBrushNotifier(elemPtr->areaBrush, BrushChangedProc,
                                elemPtr);
        elemPtr->notifiedBrush = nullptr;
    }
    Kez_FreeBrush(elemPtr->areaBrush);
    elemPtr->areaBrush = nullptr;
}

void ReleaseAreaBackground(LineElement *elemPtr)
{
    if (elemPtr->areaBackground != nullptr) {
        // Clears the callback before the background is released, so that no change is reported to
        // an element that no longer uses it.
        Kez_Bg_SetChangedProc(elemPtr->areaBackground, nullptr, nullptr);
        Kez_Bg_Free(elemPtr->areaBackground);
        elemPtr->areaBackground = nullptr;
    }
}

// The area background and brush lie at fixed places of the element: the
// row's offset is not used.
int ObjToBackground(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                    Tcl_Obj *objPtr, char *record, int, int)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(record);
    // As for images: not the temporary window of a new element.
    Tk_Window graphWin = elemPtr->base.obj.graphPtr->tkwin;
    if (graphWin != nullptr) {
        tkwin = graphWin;
    }
    Kez_Bg bg;
    Kez_PaintBrush brush;
    // The new value is parsed before the old one is released. A bad value thus returns with the
    // element's area still intact.
    if (kezgr::BgOrBrushFromObj(interp, tkwin, objPtr, &bg, &brush) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // A background and a brush exclude each other on the screen, so both old ones go, whichever
    // kind the new value is. The change callbacks for the new one are set later, in ConfigureProc.
    ReleaseAreaBrush(elemPtr);
    ReleaseAreaBackground(elemPtr);
    elemPtr->areaBackground = bg;
    elemPtr->areaBrush = brush;
    return TCL_OK;
}

Tcl_Obj *BackgroundToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int, int)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(record);
    return kezgr::BgOrBrushToObj(elemPtr->areaBackground, elemPtr->areaBrush);
}

// Clears the pointers through the release helpers, so that it can run again, or be followed by a
// new parse, without releasing the same brush or background twice.
void FreeBackground(ClientData, Display *, char *record, int)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(record);
    ReleaseAreaBrush(elemPtr);
    ReleaseAreaBackground(elemPtr);
}

Kez_CustomOption backgroundOption = {ObjToBackground, BackgroundToObj,
                                     FreeBackground, nullptr};

void ImageChangedProc(ClientData clientData, int, int, int, int, int, int);

using SymbolProcs = kezgr::SymbolOptionProcs<LinePen, ImageChangedProc>;
Kez_CustomOption symbolOption = {SymbolProcs::Parse, SymbolProcs::Print,
                                 SymbolProcs::Free, nullptr};

}  // namespace

// A value format is one floating-point conversion (flags, width and
// precision allowed) among literal text, so that formatting a double
// with it can neither read a missing argument nor run past the label.
bool kezline::IsValueFormat(const char *format)
{
    // Counts real conversions; "%%" is skipped as literal text. "%.2f V" has one and passes, "%g
    // %g" has two and fails, and plain text has none and fails too, since snprintf is given
    // exactly one double.
    int conversions = 0;
    for (const char *p = format; *p != '\0'; p++) {
        if (*p != '%') {
            continue;
        }
        p++;
        if (*p == '%') {
            continue;
        }
        while (*p != '\0' && strchr("-+ #0", *p) != nullptr) {
            p++;
        }
        // Widths and precisions of more than three digits would only make
        // the formatting work (and allocate) far past the label's length.
        int digits = 0;
        // Counts characters, not the number they make: "%999g" has three and is allowed, "%1000g"
        // has four and is refused. A star is not taken as a digit, so "%*g" fails at the
        // conversion letter below and cannot ask for an extra int argument.
        for (; *p >= '0' && *p <= '9'; p++) {
            digits++;
        }
        if (*p == '.') {
            p++;
            int precision = 0;
            for (; *p >= '0' && *p <= '9'; p++) {
                precision++;
            }
            digits = std::max(digits, precision);
        }
        if (digits > 3) {
            return false;
        }
        // One l is harmless before a conversion of a double. The capital L is not accepted, since
        // it would make snprintf read a long double.
        if (*p == 'l') {
            p++;
        }
        // The end of the string needs its own test: strchr also finds the terminating zero, so a
        // format ending in "%" or "%5" would otherwise pass and the loop would step past the end
        // of the string.
        if (*p == '\0' || strchr("eEfFgGaA", *p) == nullptr) {
            return false;
        }
        conversions++;
    }
    return conversions == 1;
}

void kezline::FormatValue(const char *format, double value, char *buf,
                          size_t size)
{
    if (size == 0) {
        return;
    }
    // The buffer is made an empty string first, so a format that fails the check gives an empty
    // label rather than leftover bytes.
    buf[0] = '\0';
    if (format == nullptr) {
        format = "%g";
    } else if (!IsValueFormat(format)) {
        return;
    }
    char text[VALUE_LABEL_MAX + 1];
    // The format has been checked: one double conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, sizeof(text), format, value);
#pragma GCC diagnostic pop
    // The text was already cut to VALUE_LABEL_MAX bytes above; this copy cuts it again to the
    // caller's size, so both limits hold and the result is terminated.
    snprintf(buf, size, "%s", text);
}

namespace {

using kezline::IsValueFormat;

Kez_CustomOption valueFormatOption = {
    kezgr::ObjToValueFormat<IsValueFormat>, kezgr::ValueFormatToObj,
    kezgr::FreeValueFormat, nullptr};

// ---------------------------------------------------------------------
// Option tables.

constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;
// Rows with this flag take their starting value from InitLinePen or LineElement2, not from the
// table. A default changed in such a row has to be changed there too, for example lineWidth, which
// starts as 1.
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
// These bits select rows by the kind of pen. The -color option has two rows for that reason: an
// active pen starts as #0000ff and a normal one as #000080, both stored in the same field.
constexpr int ACTIVE_PEN = KEZ_PEN_ACTIVE;
constexpr int NORMAL_PEN = KEZ_PEN_NORMAL;
constexpr int ALL_PENS = KEZ_PEN_ACTIVE | KEZ_PEN_NORMAL;

#define PEN_OFF(f) ((int)offsetof(LinePen, f))
#define ELEM_OFF(f) ((int)offsetof(LineElement, f))
// Offset of a field of the pen that lies inside the element record. With it the element's own
// -color, -linewidth and so on write straight into builtinPen, and the same parse procedures serve
// pens and elements.
#define BPEN_OFF(f) ((int)offsetof(LineElement, builtinPen.f))

// The -errorbars row carries no pen bit: no pen ever sees it, so a pen
// keeps the four sides it was made with.
Kez_ConfigSpec penSpecs[] = {
    {KEZ_OPT_COLOR, "-color", "color", "Color", "#0000ff", PEN_OFF(color),
     ACTIVE_PEN, nullptr},
    {KEZ_OPT_COLOR, "-color", "color", "Color", "#000080", PEN_OFF(color),
     NORMAL_PEN, nullptr},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", nullptr,
     PEN_OFF(dashes), NULL_OK | ALL_PENS, nullptr},
    {KEZ_OPT_CUSTOM, "-errorbars", "errorBars", "ErrorBars", "both",
     PEN_OFF(errorBarShow), NO_DEFAULT, &errorbarsOption},
    {KEZ_OPT_CUSTOM, "-errorbarcolor", "errorBarColor", "ErrorBarColor",
     "defcolor", PEN_OFF(errorBarColor), ALL_PENS, &kezColorOption},
    {KEZ_OPT_PIXELS_NNEG, "-errorbarlinewidth", "errorBarLineWidth",
     "ErrorBarLineWidth", "1", PEN_OFF(errorBarLineWidth),
     ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-fill", "fill", "Fill", "defcolor",
     PEN_OFF(symbol.fillColor), NULL_OK | ALL_PENS, &kezColorOption},
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",
     PEN_OFF(lineWidth), ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-offdash", "offDash", "OffDash", nullptr,
     PEN_OFF(offDashColor), NULL_OK | ALL_PENS, &kezColorOption},
    {KEZ_OPT_CUSTOM, "-outline", "outline", "Outline", "defcolor",
     PEN_OFF(symbol.outlineColor), ALL_PENS, &kezColorOption},
    {KEZ_OPT_PIXELS_NNEG, "-outlinewidth", "outlineWidth", "OutlineWidth",
     "1", PEN_OFF(symbol.outlineWidth), ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-pixels", "pixels", "Pixels", "0.1i",
     PEN_OFF(symbol.size), ALL_PENS, nullptr},
    {KEZ_OPT_FILL, "-showvalues", "showValues", "ShowValues", "no",
     PEN_OFF(valueShow), ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-symbol", "symbol", "Symbol", "circle",
     PEN_OFF(symbol), ALL_PENS | NO_DEFAULT, &symbolOption},
    {KEZ_OPT_STRING, "-type", nullptr, nullptr, "line",
     (int)offsetof(Kez_Pen, typeName), ALL_PENS | NULL_OK, nullptr},
    {KEZ_OPT_ANCHOR, "-valueanchor", "valueAnchor", "ValueAnchor", "s",
     PEN_OFF(valueStyle.anchor), ALL_PENS, nullptr},
    {KEZ_OPT_COLOR, "-valuecolor", "valueColor", "ValueColor", "#000000",
     PEN_OFF(valueStyle.color), ALL_PENS, nullptr},
    {KEZ_OPT_FONT, "-valuefont", "valueFont", "ValueFont", "Math 8",
     PEN_OFF(valueStyle.font), ALL_PENS, nullptr},
    {KEZ_OPT_CUSTOM, "-valueformat", "valueFormat", "ValueFormat", "%g",
     PEN_OFF(valueFormat), ALL_PENS | NULL_OK, &valueFormatOption},
    {KEZ_OPT_FLOAT, "-valuerotate", "valueRotate", "ValueRotate", nullptr,
     PEN_OFF(valueStyle.angle), ALL_PENS, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The rows of line and strip elements, in the order of the line table;
// the strip table leaves some out, renames one and reorders the data
// rows at its end (MakeStripSpecs).
#define COMMON_HEAD_ROWS(AREA_FG_CLASS)                                      \
    {KEZ_OPT_CUSTOM, "-activepen", "activePen", "ActivePen", "activeLine",   \
     ELEM_OFF(base.activePenPtr), NULL_OK, &kezLinePenOption},              \
    {KEZ_OPT_COLOR, "-areaforeground", "areaForeground", AREA_FG_CLASS,      \
     "black", ELEM_OFF(areaForeground), NULL_OK, nullptr},                  \
    {KEZ_OPT_CUSTOM, "-areabackground", "areaBackground", "AreaBackground",  \
     nullptr, 0, NULL_OK, &backgroundOption},                               \
    {KEZ_OPT_LISTOBJ, "-bindtags", "bindTags", "BindTags", "all",            \
     ELEM_OFF(base.obj.bindTagsObjPtr), NULL_OK, nullptr},                  \
    {KEZ_OPT_COLOR, "-color", "color", "Color", "#000080",                   \
     BPEN_OFF(color), 0, nullptr},                                          \
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", nullptr,                 \
     BPEN_OFF(dashes), NULL_OK, nullptr},                                   \
    {KEZ_OPT_CUSTOM, "-data", "data", "Data", nullptr, 0, 0,                 \
     &kezValuePairsOption},                                                 \
    {KEZ_OPT_CUSTOM, "-errorbars", "errorBars", "ErrorBars", "both",         \
     BPEN_OFF(errorBarShow), NO_DEFAULT, &errorbarsOption},                 \
    {KEZ_OPT_CUSTOM, "-errorbarcolor", "errorBarColor", "ErrorBarColor",     \
     "defcolor", BPEN_OFF(errorBarColor), 0, &kezColorOption},              \
    {KEZ_OPT_PIXELS_NNEG, "-errorbarlinewidth", "errorBarLineWidth",         \
     "ErrorBarLineWidth", "1", BPEN_OFF(errorBarLineWidth), NO_DEFAULT,     \
     nullptr}

// The rows both tables share between the cap width row and the rows that differ. The -hide row
// sets one bit of base.flags and leaves the others, which hold the map and scale requests, as they
// are.
#define COMMON_MIDDLE_ROWS                                                   \
    {KEZ_OPT_CUSTOM, "-fill", "fill", "Fill", "defcolor",                    \
     BPEN_OFF(symbol.fillColor), NULL_OK, &kezColorOption},                 \
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", ELEM_OFF(base.flags),   \
     NO_DEFAULT, KEZ_OPT_MASK(KEZ_ELEM_HIDDEN)},                            \
    {KEZ_OPT_STRING, "-label", "label", "Label", nullptr,                    \
     ELEM_OFF(base.label), NULL_OK, nullptr},                               \
    {KEZ_OPT_RELIEF, "-legendrelief", "legendRelief", "LegendRelief",        \
     "flat", ELEM_OFF(base.legendRelief), NO_DEFAULT, nullptr},             \
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",       \
     BPEN_OFF(lineWidth), NO_DEFAULT, nullptr},                             \
    {KEZ_OPT_CUSTOM, "-mapx", "mapX", "MapX", "x", ELEM_OFF(base.axes.x), 0, \
     &kezXAxisOption},                                                      \
    {KEZ_OPT_CUSTOM, "-mapy", "mapY", "MapY", "y", ELEM_OFF(base.axes.y), 0, \
     &kezYAxisOption},                                                      \
    {KEZ_OPT_INT_NNEG, "-maxsymbols", "maxSymbols", "MaxSymbols", "0",       \
     ELEM_OFF(maxSymbols), NO_DEFAULT, nullptr},                            \
    {KEZ_OPT_CUSTOM, "-offdash", "offDash", "OffDash", nullptr,              \
     BPEN_OFF(offDashColor), NULL_OK, &kezColorOption},                     \
    {KEZ_OPT_CUSTOM, "-outline", "outline", "Outline", "defcolor",           \
     BPEN_OFF(symbol.outlineColor), 0, &kezColorOption},                    \
    {KEZ_OPT_PIXELS_NNEG, "-outlinewidth", "outlineWidth", "OutlineWidth",   \
     "1", BPEN_OFF(symbol.outlineWidth), NO_DEFAULT, nullptr},              \
    {KEZ_OPT_CUSTOM, "-pen", "pen", "Pen", nullptr,                          \
     ELEM_OFF(base.normalPenPtr), NULL_OK, &kezLinePenOption}

#define COMMON_PIXELS_ROWS                                                   \
    {KEZ_OPT_PIXELS_NNEG, "-pixels", "pixels", "Pixels", "0.1i",             \
     BPEN_OFF(symbol.size), 0, nullptr}

#define COMMON_SYMBOL_ROWS                                                   \
    {KEZ_OPT_BOOLEAN, "-scalesymbols", "scaleSymbols", "ScaleSymbols",       \
     "yes", ELEM_OFF(base.scaleSymbols), NO_DEFAULT, nullptr},              \
    {KEZ_OPT_FILL, "-showvalues", "showValues", "ShowValues", "no",          \
     BPEN_OFF(valueShow), NO_DEFAULT, nullptr},                             \
    {KEZ_OPT_CUSTOM, "-smooth", "smooth", "Smooth", "linear",                \
     ELEM_OFF(smooth), NO_DEFAULT, &smoothOption}

#define COMMON_VALUE_ROWS                                                    \
    {KEZ_OPT_CUSTOM, "-styles", "styles", "Styles", "",                      \
     ELEM_OFF(base.stylePalette), 0, &kezLineStylesOption},                 \
    {KEZ_OPT_CUSTOM, "-symbol", "symbol", "Symbol", "circle",                \
     BPEN_OFF(symbol), NO_DEFAULT, &symbolOption}

// Used by the line table alone. A strip element has no -trace option, so its penDir keeps the
// value LineElement2 gives it, both directions.
#define TRACE_ROW                                                            \
    {KEZ_OPT_CUSTOM, "-trace", "trace", "Trace", "both", ELEM_OFF(penDir),   \
     NO_DEFAULT, &penDirOption}

#define COMMON_LABEL_ROWS                                                    \
    {KEZ_OPT_ANCHOR, "-valueanchor", "valueAnchor", "ValueAnchor", "s",      \
     BPEN_OFF(valueStyle.anchor), 0, nullptr},                              \
    {KEZ_OPT_COLOR, "-valuecolor", "valueColor", "ValueColor", "#000000",    \
     BPEN_OFF(valueStyle.color), 0, nullptr},                               \
    {KEZ_OPT_FONT, "-valuefont", "valueFont", "ValueFont", "Math 8",         \
     BPEN_OFF(valueStyle.font), 0, nullptr},                                \
    {KEZ_OPT_CUSTOM, "-valueformat", "valueFormat", "ValueFormat", "%g",     \
     BPEN_OFF(valueFormat), NULL_OK, &valueFormatOption},                   \
    {KEZ_OPT_FLOAT, "-valuerotate", "valueRotate", "ValueRotate", nullptr,   \
     BPEN_OFF(valueStyle.angle), 0, nullptr}

// For an array of numbers kept in a Kez_ElemValues field. Two names may point at one field: -x and
// -xdata both fill base.x, so the one set last counts.
#define VALUES_ROW(name, dbName, dbClass, field)                             \
    {KEZ_OPT_CUSTOM, name, dbName, dbClass, nullptr, ELEM_OFF(field), 0,     \
     &kezValuesOption}

// The option table of line elements. Unlike strips they have -colormap, -reduce, -state and
// -trace.
Kez_ConfigSpec lineSpecs[] = {
    COMMON_HEAD_ROWS("AreaForeground"),
    {KEZ_OPT_PIXELS_NNEG, "-errorbarcapwith", "errorBarCapWidth",
     "ErrorBarCapWidth", "0", BPEN_OFF(errorBarCapWidth), NO_DEFAULT,
     nullptr},
    COMMON_MIDDLE_ROWS,
    {KEZ_OPT_CUSTOM, "-colormap", "colormap", "Colormap", nullptr,
     ELEM_OFF(colorMapAxis), 0, &kezAxisOption},
    COMMON_PIXELS_ROWS,
    {KEZ_OPT_FLOAT, "-reduce", "reduce", "Reduce", "0.0", ELEM_OFF(reduce),
     NO_DEFAULT, nullptr},
    COMMON_SYMBOL_ROWS,
    {KEZ_OPT_STATE, "-state", "state", "State", "normal",
     ELEM_OFF(base.state), NO_DEFAULT, nullptr},
    COMMON_VALUE_ROWS,
    TRACE_ROW,
    COMMON_LABEL_ROWS,
    VALUES_ROW("-weights", "weights", "Weights", base.w),
    VALUES_ROW("-x", "xData", "XData", base.x),
    VALUES_ROW("-xdata", "xData", "XData", base.x),
    VALUES_ROW("-xerror", "xError", "XError", xError),
    VALUES_ROW("-xhigh", "xHigh", "XHigh", xHigh),
    VALUES_ROW("-xlow", "xLow", "XLow", xLow),
    VALUES_ROW("-y", "yData", "YData", base.y),
    VALUES_ROW("-ydata", "yData", "YData", base.y),
    VALUES_ROW("-yerror", "yError", "YError", yError),
    VALUES_ROW("-yhigh", "yHigh", "YHigh", yHigh),
    VALUES_ROW("-ylow", "yLow", "YLow", yLow),
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The option table of strip elements. Without a -colormap row colorMapAxis stays null, so a
// strip's area is painted from its brush or background and not from an axis palette.
Kez_ConfigSpec stripSpecs[] = {
    COMMON_HEAD_ROWS("areaForeground"),
    {KEZ_OPT_PIXELS_NNEG, "-errorbarcapwidth", "errorBarCapWidth",
     "ErrorBarCapWidth", "0", BPEN_OFF(errorBarCapWidth), NO_DEFAULT,
     nullptr},
    COMMON_MIDDLE_ROWS,
    COMMON_PIXELS_ROWS,
    COMMON_SYMBOL_ROWS,
    COMMON_VALUE_ROWS,
    COMMON_LABEL_ROWS,
    VALUES_ROW("-weights", "weights", "Weights", base.w),
    VALUES_ROW("-x", "xData", "XData", base.x),
    VALUES_ROW("-xdata", "xData", "XData", base.x),
    VALUES_ROW("-y", "yData", "YData", base.y),
    VALUES_ROW("-xerror", "xError", "XError", xError),
    VALUES_ROW("-ydata", "yData", "YData", base.y),
    VALUES_ROW("-yerror", "yError", "YError", yError),
    VALUES_ROW("-xhigh", "xHigh", "XHigh", xHigh),
    VALUES_ROW("-xlow", "xLow", "XLow", xLow),
    VALUES_ROW("-yhigh", "yHigh", "YHigh", yHigh),
    VALUES_ROW("-ylow", "yLow", "YLow", yLow),
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------------
// Line pens.

int ConfigurePenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr);
void DestroyPenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr);

// The values a line pen starts with, named or built into an element.
void InitLinePen(Kez_Graph *graphPtr, int classId, LinePen *penPtr)
{
    // The pen starts with the same procedures and table whether it is registered or built in. What
    // is set below matches the table rows marked NO_DEFAULT; the caller provides a zeroed record,
    // so the contexts start as null and ReplaceGC has nothing to free the first time.
    kezgr::InitPenBase(&penPtr->base, graphPtr, classId, penSpecs,
                       ConfigurePenProc, DestroyPenProc);
    kezgr::InitTextStyle(&penPtr->valueStyle, TK_ANCHOR_NW);
    penPtr->errorBarLineWidth = 1;
    penPtr->errorBarShow = SHOW_BOTH;
    penPtr->symbol.outlineColor = KEZ_COLOR_DEFAULT;
    penPtr->symbol.fillColor = KEZ_COLOR_DEFAULT;
    penPtr->lineWidth = 1;
    penPtr->symbol.outlineWidth = 1;
    penPtr->symbol.type = SYMBOL_CIRCLE;
    penPtr->valueShow = KEZ_FILL_NONE;
}

// X draws a width of 0 as the fastest one-pixel line.
inline int GcLineWidth(int width) { return (width > 1) ? width : 0; }

unsigned long PixelOf(Tk_Window tkwin, XColor *colorPtr)
{
    // Falls back to black when no real colour is given, since neither null nor the default marker
    // may be dereferenced.
    if (colorPtr == nullptr || colorPtr == KEZ_COLOR_DEFAULT) {
        return BlackPixelOfScreen(Tk_Screen(tkwin));
    }
    return colorPtr->pixel;
}

void ReplaceGC(Display *display, GC *gcPtr, GC newGC)
{
    // The caller obtains the new context before this call frees the old one. When both describe
    // the same values Tk keeps its shared context alive instead of destroying it and making it
    // again.
    if (*gcPtr != nullptr) {
        Tk_FreeGC(display, *gcPtr);
    }
    *gcPtr = newGC;
}

// Builds the pen's graphics contexts from its options; always 0.
int ConfigurePenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr)
{
    // Can run any number of times: each context is replaced and the old one freed. Without a
    // window nothing is built, and the contexts stay as they were, so DrawSymbolProc checks
    // traceGC before using it.
    auto *penPtr = reinterpret_cast<LinePen *>(basePtr);
    Tk_Window tkwin = graphPtr->tkwin;
    if (tkwin == nullptr) {
        return 0;
    }
    Display *display = Tk_Display(tkwin);
    XGCValues gcValues;

    gcValues.foreground =
        PixelOf(tkwin, PenColor(penPtr, penPtr->symbol.outlineColor));
    gcValues.line_width = GcLineWidth(penPtr->symbol.outlineWidth);
    ReplaceGC(display, &penPtr->symbol.outlineGC,
              Tk_GetGC(tkwin, GCForeground | GCLineWidth, &gcValues));

    // No fill colour means no context, and a null fillGC then stands for an unfilled symbol;
    // DrawSymbols tests it before drawing tiny symbols as points.
    GC fillGC = nullptr;
    if (penPtr->symbol.fillColor != nullptr) {
        gcValues.foreground =
            PixelOf(tkwin, PenColor(penPtr, penPtr->symbol.fillColor));
        fillGC = Tk_GetGC(tkwin, GCForeground | GCLineWidth, &gcValues);
    }
    ReplaceGC(display, &penPtr->symbol.fillGC, fillGC);

    unsigned long mask = GCForeground | GCLineWidth | GCLineStyle |
                         GCCapStyle | GCJoinStyle;
    gcValues.foreground = PixelOf(tkwin, penPtr->color);
    gcValues.line_width = GcLineWidth(penPtr->lineWidth);
    gcValues.line_style = LineSolid;
    gcValues.cap_style = CapButt;
    gcValues.join_style = JoinRound;
    // The colour of the gaps. Without one the gaps stay transparent (LineOnOffDash); with one they
    // are painted in it (LineDoubleDash), for which the context needs a background.
    XColor *offColor = (penPtr->offDashColor == KEZ_COLOR_DEFAULT)
                           ? penPtr->color : penPtr->offDashColor;
    if (offColor != nullptr) {
        mask |= GCBackground;
        gcValues.background = offColor->pixel;
    }
    bool dashed = Kez_LineIsDashed(penPtr->dashes);
    if (dashed) {
        // A dashed line keeps its width as given, 0 and 1 alike.
        gcValues.line_width = penPtr->lineWidth;
        gcValues.line_style =
            (offColor != nullptr) ? LineDoubleDash : LineOnOffDash;
    }
    GC traceGC = Kez_GetPrivateGC(tkwin, mask, &gcValues);
    if (dashed) {
        // Starts the pattern half way through its first dash: a first value of 6 gives an offset
        // of 3. The list is set on the finished context, as dash lists with an offset are not part
        // of the values passed when it was made.
        penPtr->dashes.offset = penPtr->dashes.values[0] / 2;
        Kez_SetDashes(display, traceGC, &penPtr->dashes);
    }
    if (penPtr->traceGC != nullptr) {
        Kez_FreePrivateGC(display, penPtr->traceGC);
    }
    penPtr->traceGC = traceGC;

    gcValues.foreground =
        PixelOf(tkwin, PenColor(penPtr, penPtr->errorBarColor));
    gcValues.line_width = GcLineWidth(penPtr->errorBarLineWidth);
    ReplaceGC(display, &penPtr->errorBarGC,
              Tk_GetGC(tkwin, GCForeground | GCLineWidth, &gcValues));
    // The label style keeps its own context, which has to be rebuilt after a change of colour or
    // font; this mark asks for that.
    penPtr->valueStyle.flags |= KEZ_TS_UPDATE_GC;
    return 0;
}

// Frees what ConfigurePenProc built.
void DestroyPenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr)
{
    auto *penPtr = reinterpret_cast<LinePen *>(basePtr);
    // Taken from the graph and not from its window, because a pen can outlive the window.
    Display *display = graphPtr->display;
    Kez_Ts_FreeStyle(display, &penPtr->valueStyle);
    ReplaceGC(display, &penPtr->symbol.outlineGC, nullptr);
    ReplaceGC(display, &penPtr->symbol.fillGC, nullptr);
    ReplaceGC(display, &penPtr->errorBarGC, nullptr);
    if (penPtr->traceGC != nullptr) {
        Kez_FreePrivateGC(display, penPtr->traceGC);
        penPtr->traceGC = nullptr;
    }
}

// An image used as a symbol changed.  A registered pen is no element:
// its graph is redrawn; an element's own pen also remaps the element.
void ImageChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    // The same callback serves both kinds of pen. The offset is the distance from an element's
    // base to its built-in pen, which lets the helper step back from the pen to the element that
    // contains it.
    kezgr::PenImageChanged(&static_cast<LinePen *>(clientData)->base,
                           offsetof(LineElement, builtinPen.base) -
                               offsetof(LineElement, base));
}

// The constructor of registered line pens.
Kez_Pen *CreateLinePen(Kez_Graph *graphPtr, Kez_ClassId classId,
                       Kez_HashEntry *hPtr)
{
    auto *penPtr =
        static_cast<LinePen *>(Kez_AssertCalloc(1, sizeof(LinePen)));
    // The name is the key in the graph's pen table and belongs to that table, so it is not freed
    // with the pen.
    penPtr->base.name = Kez_GetHashKey(&graphPtr->penTable, hPtr);
    penPtr->base.hashPtr = hPtr;
    // A pen made for strips is given the line class, so line and strip elements can share
    // registered pens.
    InitLinePen(graphPtr, (classId == KEZ_CID_ELEM_STRIP)
                              ? KEZ_CID_ELEM_LINE : classId, penPtr);
    // The one name "activeLine" makes a pen an active one, and the flag decides which rows of
    // penSpecs apply to it. It has to be set before the options are processed, or the pen would
    // get the default colour of a normal pen.
    penPtr->base.flags = (strcmp(penPtr->base.name, "activeLine") == 0)
                             ? KEZ_PEN_ACTIVE : KEZ_PEN_NORMAL;
    Kez_SetHashValue(hPtr, penPtr);
    return &penPtr->base;
}

// ---------------------------------------------------------------------
// Element configuration, destruction and extents.

void FreeTraces(LineElement *elemPtr)
{
    if (elemPtr->traces == nullptr) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(elemPtr->traces);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *tracePtr = static_cast<LineTrace *>(Kez_Chain_GetValue(link));
        Kez_Free(tracePtr->fillPts);
        Kez_Free(tracePtr);
    }
    Kez_Chain_Destroy(elemPtr->traces);
    elemPtr->traces = nullptr;
}

void DestroyPools(LineElement *elemPtr)
{
    elemPtr->pointPool.Release();
    elemPtr->errorBarPool.Release();
}

void BackgroundChangedProc(ClientData clientData)
{
    // A changed background alters no coordinates, so a full redraw is asked for and no new map.
    auto *elemPtr = static_cast<LineElement *>(clientData);
    Kez_Graph *graphPtr = elemPtr->base.obj.graphPtr;
    if (graphPtr->tkwin != nullptr) {
        graphPtr->flags |= REDRAW_WORLD;
        Kez_EventuallyRedrawGraph(graphPtr);
    }
}

void BrushChangedProc(ClientData clientData, Kez_PaintBrush)
{
    BackgroundChangedProc(clientData);
}

int ConfigureProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    // Runs after the options are parsed. It rebuilds the contexts, ties the first style to the
    // current pen, registers for changes of the area fill and decides from the modified options
    // whether the traces must be mapped again.
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    if (ConfigurePenProc(graphPtr, &elemPtr->builtinPen.base) != 0) {
        return 1;
    }
    // The first style in the palette stands for the element's normal pen. It is created when
    // missing and refreshed here on each configuration, since -pen may have changed; MapStyles
    // counts on it when it takes a palette of fewer than two styles as having no styles.
    Kez_Chain *styles = basePtr->stylePalette;
    if (Kez_Chain_GetLength(styles) == 0) {
        Kez_ChainLink *link = Kez_Chain_AllocLink(sizeof(Kez_PenStyle));
        Kez_Chain_LinkAfter(styles, link, nullptr);
    }
    auto *stylePtr = static_cast<Kez_PenStyle *>(
        Kez_Chain_GetValue(Kez_Chain_FirstLink(styles)));
    stylePtr->pen = &NormalPen(elemPtr)->base;

    if (elemPtr->areaBackground != nullptr) {
        Kez_Bg_SetChangedProc(elemPtr->areaBackground, BackgroundChangedProc,
                              elemPtr);
    }
    // notifiedBrush records where the callback is registered, so configuring an element repeatedly
    // with the same brush does not register it again.
    if (elemPtr->areaBrush != nullptr &&
        elemPtr->notifiedBrush != elemPtr->areaBrush) {
        Kez_CreateBrushNotifier(elemPtr->areaBrush, BrushChangedProc,
                                elemPtr);
        elemPtr->notifiedBrush = elemPtr->areaBrush;
    }
    Kez_ConfigSpec *specs = basePtr->configSpecs;
    // The scale flag makes ScaledSymbolSize take the present axis ranges as the new reference, so
    // the symbols start again at their -pixels size.
    if (Kez_ConfigModified(specs, "-scalesymbols", (char *)nullptr)) {
        basePtr->flags |= KEZ_ELEM_MAP_ITEM | KEZ_ELEM_SCALE_SYMBOLS;
    }
    // The traces hold the pens of -pen and -styles: a pen released by a
    // change of either may be freed, so the traces are made again.
    if (Kez_ConfigModified(specs, "-pixels", "-trace", "-*data", "-smooth",
                           "-map*", "-label", "-hide", "-x", "-y",
                           "-areabackground", "-pen", "-styles",
                           (char *)nullptr)) {
        basePtr->flags |= KEZ_ELEM_MAP_ITEM;
    }
    return 0;
}

// The option free procedures have already released the pens, the area
// background and brush and the data sources.
void DestroyProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    // The built-in pen is part of this record, so its contexts are released here and its memory
    // goes with the element. The palette is emptied before its chain is destroyed, because the
    // styles hold pens.
    DestroyPenProc(graphPtr, &elemPtr->builtinPen.base);
    if (basePtr->stylePalette != nullptr) {
        Kez_FreeStyles(basePtr->stylePalette);
        Kez_Chain_Destroy(basePtr->stylePalette);
        basePtr->stylePalette = nullptr;
    }
    DestroyPools(elemPtr);
    FreeTraces(elemPtr);
}

void ExtentsProc(Kez_Element *basePtr)
{
    // Widens the value ranges of the two axes to take in this element's data; the ranges are only
    // ever enlarged here, so several elements can add theirs in turn. A pair counts when both its
    // numbers are finite: a NaN in y also drops the x beside it.
    int n = NUMBEROFPOINTS(basePtr);
    const double *x = basePtr->x.values;
    const double *y = basePtr->y.values;
    double xMin = DBL_MAX, xMax = -DBL_MAX, yMin = DBL_MAX, yMax = -DBL_MAX;
    double xPos = DBL_MAX, yPos = DBL_MAX;
    bool any = false;
    Kez_Axis *xAxis = basePtr->axes.x, *yAxis = basePtr->axes.y;
    // Copies known to be all finite, all of them points: their extremes
    // are those the loop below would find.  The smallest positive value
    // is only needed on a log axis that reaches zero.
    auto whole = [n](const Kez_ElemValues &v, const Kez_Axis *axisPtr) {
        return v.finiteValues != nullptr && v.finiteValues == v.values &&
               v.count == n &&
               !(axisPtr != nullptr && axisPtr->scale == AXIS_SCALE_LOG &&
                 v.min <= 0.0);
    };
    if (n > 0 && whole(basePtr->x, xAxis) && whole(basePtr->y, yAxis)) {
        any = true;
        xMin = basePtr->x.min;
        xMax = basePtr->x.max;
        yMin = basePtr->y.min;
        yMax = basePtr->y.max;
        // The extremes are already known, so the loop is given nothing to do. This shortcut is
        // refused for a log axis with values at or below zero, which needs the smallest positive
        // value found by the loop.
        n = 0;
    }
    for (int i = 0; i < n; i++) {
        if (!IsFinite(x[i]) || !IsFinite(y[i])) {
            continue;
        }
        any = true;
        xMin = std::min(xMin, x[i]);
        xMax = std::max(xMax, x[i]);
        yMin = std::min(yMin, y[i]);
        yMax = std::max(yMax, y[i]);
        if (x[i] > 0.0) {
            xPos = std::min(xPos, x[i]);
        }
        if (y[i] > 0.0) {
            yPos = std::min(yPos, y[i]);
        }
    }
    if (!any) {
        return;
    }
    if (xAxis != nullptr) {
        // A log axis cannot show zero or less, so its lower end becomes the smallest positive
        // value: for the data -1, 0, 0.5 and 20 that is 0.5. With no positive value xPos is still
        // DBL_MAX, and the minimum below then leaves the axis as it was.
        if (xMin <= 0.0 && xAxis->scale == AXIS_SCALE_LOG) {
            xMin = xPos;
        }
        xAxis->valueRange.min = std::min(xAxis->valueRange.min, xMin);
        xAxis->valueRange.max = std::max(xAxis->valueRange.max, xMax);
    }
    if (yAxis != nullptr) {
        if (yMin <= 0.0 && yAxis->scale == AXIS_SCALE_LOG) {
            yMin = yPos;
        }
        yAxis->valueRange.min = std::min(yAxis->valueRange.min, yMin);
        yAxis->valueRange.max = std::max(yAxis->valueRange.max, yMax);
    }
}

// ---------------------------------------------------------------------
// Mapping: data to traces.

struct MapContext {
    Kez_Graph *graphPtr;
    LineElement *elemPtr;
    // Points are flagged, and lines, areas and error bars cut, by this rectangle, while the
    // smoothing procedures use plot to decide how far points are inserted.
    Kez_Region2d exts;          // The element's axis rectangle.
    Kez_Region2d plot;          // The graph's plot area.
    bool inverted;
    // Set by MapTraces and by InsertedPoint. While it is false MapProc skips ClipTraces, so code
    // that adds a point beyond the rectangle without setting it would leave an unclipped line.
    bool anyOutside;            // Some point lies outside exts.
};

inline LinePoint MakePoint(double x, double y, int index, int flags)
{
    return LinePoint{ToFloat(x), ToFloat(y), index, flags};
}

// A point that smoothing, a style split or clipping inserts: it carries
// an index but no data flag.
inline LinePoint InsertedPoint(MapContext &ctx, double x, double y, int index)
{
    LinePoint p = MakePoint(x, y, index, 0);
    // Tests the rounded float coordinates that will be drawn, not the doubles they came from, so
    // that the flag agrees with the stored position right at an edge.
    if (InRegion(ctx.exts, p.x, p.y)) {
        p.flags = POINT_INSIDE;
    } else {
        ctx.anyOutside = true;
    }
    return p;
}

LineTrace *NewTrace(LineElement *elemPtr, LinePen *penPtr)
{
    auto *tracePtr =
        static_cast<LineTrace *>(Kez_AssertCalloc(1, sizeof(LineTrace)));
    tracePtr->elemPtr = elemPtr;
    tracePtr->penPtr = penPtr;
    // New traces go to the front of the chain. A walk by ForEachTrace moves towards the end and so
    // does not meet the traces its own callback makes, which MapStyles and ClipTraces depend on.
    // It also means that later data is drawn before earlier data.
    tracePtr->link = Kez_Chain_Prepend(elemPtr->traces, tracePtr);
    return tracePtr;
}

// Room for COUNT points in a row in the element's point pool.
inline LinePoint *NewPoints(LineElement *elemPtr, size_t count)
{
    return static_cast<LinePoint *>(
        elemPtr->pointPool.Alloc(count * sizeof(LinePoint)));
}

// The points of a trace being made anew (smoothed, split or clipped):
// gathered in a buffer kept between maps, then copied into the pool as
// the trace's array.
struct PointRun {
    // Refers to the one shared buffer, so two runs must not exist at the same time: the
    // constructor of the second would empty the first. MapStyles and ClipTraces therefore make
    // theirs in the innermost block.
    std::vector<LinePoint> &pts;
    PointRun() : pts(Scratch()) { pts.clear(); }
    ~PointRun()
    {
        // Give has emptied the vector by the time the destructor runs, so a buffer with room for
        // more than 65536 points is given back then, and a smaller one is kept.
        if (pts.capacity() > 4 * pts.size() + 65536) {
            std::vector<LinePoint>().swap(pts);
        }
        pts.clear();
    }
    static std::vector<LinePoint> &Scratch()
    {
        static std::vector<LinePoint> buffer;
        return buffer;
    }
    void Add(const LinePoint &p) { pts.push_back(p); }
    void Add(const LinePoint *from, const LinePoint *to)
    {
        pts.insert(pts.end(), from, to);
    }
    // Whether the gathered points still fit a trace's count.
    bool Fits() const { return pts.size() <= (size_t)INT_MAX; }
    // Makes the gathered points TRACEPTR's array and starts anew.
    void Give(LineElement *elemPtr, LineTrace *tracePtr)
    {
        // The array gets exactly the gathered size. The trace's former array is not freed but
        // stays in the pool, unused, until the next map.
        LinePoint *array = NewPoints(elemPtr, pts.size());
        std::copy(pts.begin(), pts.end(), array);
        tracePtr->points = array;
        tracePtr->numPoints = (int)pts.size();
        pts.clear();
    }
};

void ResetTraces(LineElement *elemPtr)
{
    // The traces go first because they point into the pools. The new chain is made even when no
    // point follows, so a mapped element has a chain.
    FreeTraces(elemPtr);
    elemPtr->pointPool.Reset();
    elemPtr->errorBarPool.Reset();
    elemPtr->traces = Kez_Chain_Create();
}

template <typename F> void ForEachTrace(LineElement *elemPtr, F f)
{
    // The next link is read after the callback returns, so the callback may prepend traces but
    // must not remove the one it was given.
    if (elemPtr->traces == nullptr) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(elemPtr->traces);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        f(static_cast<LineTrace *>(Kez_Chain_GetValue(link)));
    }
}

// The axis mappings of a map pass.  Linear axes are mapped here with the
// axis unit's own arithmetic (same operations in the same order, so the
// same pixels); log axes go through Kez_Map2D.
struct PointMapper {
    // One linear axis, its fields read once: the map loop stores points
    // through pointers the compiler can't tell from the axis record.
    struct Linear {
        // A value becomes a fraction of the axis, then a pixel. With min 0, scale 0.1, range 400
        // and screenMin 50, the value 2.5 gives t = 0.25 and H returns 150; on a decreasing axis t
        // is 0.75 and H returns 350.
        double min, scale, range, screenMin;
        bool decreasing;

        void Take(const Kez_Axis *axisPtr)
        {
            min = axisPtr->axisRange.min;
            scale = axisPtr->axisRange.scale;
            range = axisPtr->screenRange;
            screenMin = axisPtr->screenMin;
            decreasing = axisPtr->decreasing != 0;
        }
        double H(double v) const
        {
            double t = (v - min) * scale;
            if (decreasing) {
                t = 1.0 - t;
            }
            return t * range + screenMin;
        }
        double V(double v) const
        {
            // Screen y grows downwards, so the fraction is turned round once more: with t = 0.25,
            // range 400 and screenMin 50 the result is 0.75 * 400 + 50 = 350. The two subtractions
            // are not folded into one, so that the rounding stays that of the axis unit.
            double t = (v - min) * scale;
            if (decreasing) {
                t = 1.0 - t;
            }
            return (1.0 - t) * range + screenMin;
        }
    };

    Kez_Graph *graphPtr;
    Kez_Axis2d axes;
    bool direct;
    bool inverted;
    Linear h{}, v{};

    PointMapper(Kez_Graph *g, const Kez_Axis2d &a) : graphPtr(g), axes(a)
    {
        // On an inverted graph the y axis runs horizontally, so h is filled from it and Map feeds
        // y into H and x into V. A missing axis or a log axis on either side clears direct, and h
        // and v then stay zero and unused.
        inverted = (g->flags & INVERT_XY) != 0;
        Kez_Axis *hAxis = inverted ? a.y : a.x;
        Kez_Axis *vAxis = inverted ? a.x : a.y;
        direct = hAxis != nullptr && vAxis != nullptr &&
                 hAxis->scale != AXIS_SCALE_LOG &&
                 vAxis->scale != AXIS_SCALE_LOG;
        if (direct) {
            h.Take(hAxis);
            v.Take(vAxis);
        }
    }

    Kez_Point2d Map(double x, double y)
    {
        if (!direct) {
            return Kez_Map2D(graphPtr, x, y, &axes);
        }
        Kez_Point2d p;
        if (inverted) {
            p.x = h.H(y);
            p.y = v.V(x);
        } else {
            p.x = h.H(x);
            p.y = v.V(y);
        }
        return p;
    }
};

// Valid points (finite, positive on a log axis) become data points; a
// trace breaks where points were skipped or where the trace direction
// forbids the step.  The traces are consecutive slices of one array.
// LINEAR: both axes linear and not inverted, the usual case, compiled
// apart so that its loop tests nothing the element fixes for the pass.
template <bool LINEAR>
void MapTracesWith(MapContext &ctx, PointMapper &mapper, int n)
{
    LineElement *elemPtr = ctx.elemPtr;
    Kez_Element *basePtr = &elemPtr->base;
    const double *x = basePtr->x.values;
    const double *y = basePtr->y.values;
    Kez_Axis2d axes = basePtr->axes;
    const bool xLog = !LINEAR && axes.x != nullptr &&
                      axes.x->scale == AXIS_SCALE_LOG;
    const bool yLog = !LINEAR && axes.y != nullptr &&
                      axes.y->scale == AXIS_SCALE_LOG;
    const int penDir = elemPtr->penDir;
    const Kez_Region2d exts = ctx.exts;
    LinePen *penPtr = NormalPen(elemPtr);
    const PointMapper::Linear h = mapper.h, v = mapper.v;
    // Allocated once for the largest possible result, a point for each datum. Skipped data leaves
    // unused room at the end, and no trace has to be copied while mapping.
    LinePoint *const array = NewPoints(elemPtr, (size_t)n);
    LinePoint *out = array;     // Next free slot.
    LinePoint *head = nullptr;  // First point of the current trace.
    bool anyOutside = false;
    int prevIndex = -2;
    // Closes the trace that runs from head up to out. In the loop it is called before out moves
    // past the new point, so that point belongs to the next trace.
    auto endTrace = [&]() {
        LineTrace *tracePtr = NewTrace(elemPtr, penPtr);
        tracePtr->points = head;
        tracePtr->numPoints = (int)(out - head);
    };
    for (int i = 0; i < n; i++) {
        double xv = x[i], yv = y[i];
        // A skipped datum leaves a gap in the indices, and that gap starts a new trace at the next
        // valid one: with a NaN at index 2 of 0 to 3 there are two traces, 0 to 1 and 3 alone.
        if (!IsFinite(xv) || !IsFinite(yv) || (xLog && xv <= 0.0) ||
            (yLog && yv <= 0.0)) {
            continue;
        }
        Kez_Point2d s;
        if constexpr (LINEAR) {
            s.x = h.H(xv);
            s.y = v.V(yv);
        } else {
            s = mapper.Map(xv, yv);
        }
        LinePoint *p = out;
        p->x = ToFloat(s.x);
        p->y = ToFloat(s.y);
        p->index = i;
        if (InRegion(exts, p->x, p->y)) {
            p->flags = POINT_DATA | POINT_INSIDE;
        } else {
            p->flags = POINT_DATA;
            anyOutside = true;
        }
        // The order of the tests matters: p[-1] is read when a trace is already open and the datum
        // before this one was stored, so there is a point in front of p.
        bool begin = (head == nullptr || prevIndex != i - 1) ||
                     (penDir == PEN_INCREASING && p->x > p[-1].x) ||
                     (penDir == PEN_DECREASING && p->x < p[-1].x);
        if (begin) {
            if (head != nullptr) {
                endTrace();
            }
            head = p;
        }
        out++;
        prevIndex = i;
    }
    if (head != nullptr) {
        endTrace();
    }
    ctx.anyOutside = ctx.anyOutside || anyOutside;
}

// The constants of a linear map pass, read once.
struct LinearMap {
    double left, right, top, bottom;
    double hMin, hScale, hRange, hScreen;
    double vMin, vScale, vRange, vScreen;
};

#if defined(__x86_64__)
bool HaveAvx2()
{
    // Asked once and remembered; the vector procedures must not be called on a processor without
    // these instructions, and both users test this first.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Maps the points from I on four at a time while all four are finite,
// into OUT on: the arithmetic of MapLinearTraces lane by lane (the same
// operations in the same order, no fused ones, so the same floats).
// Returns the count mapped, a multiple of four; clears *ALLINSIDEPTR when
// one of them lies outside.
template <bool HDEC, bool VDEC>
__attribute__((target("avx2"))) int
MapFourAtATime(const double *x, const double *y, int i, int n,
               const LinearMap &k, LinePoint *out, bool *allInsidePtr)
{
    const __m256d absMask = _mm256_castsi256_pd(
        _mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d dblMax = _mm256_set1_pd(DBL_MAX);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d lo = _mm256_set1_pd(-1.0e30), hi = _mm256_set1_pd(1.0e30);
    const __m256d hMin = _mm256_set1_pd(k.hMin), hScale = _mm256_set1_pd(k.hScale);
    const __m256d hRange = _mm256_set1_pd(k.hRange);
    const __m256d hScreen = _mm256_set1_pd(k.hScreen);
    const __m256d vMin = _mm256_set1_pd(k.vMin), vScale = _mm256_set1_pd(k.vScale);
    const __m256d vRange = _mm256_set1_pd(k.vRange);
    const __m256d vScreen = _mm256_set1_pd(k.vScreen);
    const __m256d left = _mm256_set1_pd(k.left), right = _mm256_set1_pd(k.right);
    const __m256d top = _mm256_set1_pd(k.top), bottom = _mm256_set1_pd(k.bottom);
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i data = _mm_set1_epi32(POINT_DATA);
    const __m128i insideFlag = _mm_set1_epi32(POINT_INSIDE);
    const __m128i step = _mm_setr_epi32(0, 1, 2, 3);
    int start = i;
    bool allInside = true;
    // Stops at a group of four with a value that is not finite, or when fewer than four are left.
    // The caller then handles one point by itself and comes back here, so up to three good points
    // in front of a bad one take the slow path.
    for (; i + 4 <= n; i += 4) {
        __m256d xv = _mm256_loadu_pd(x + i), yv = _mm256_loadu_pd(y + i);
        __m256d finite = _mm256_and_pd(
            _mm256_cmp_pd(_mm256_and_pd(xv, absMask), dblMax, _CMP_LE_OQ),
            _mm256_cmp_pd(_mm256_and_pd(yv, absMask), dblMax, _CMP_LE_OQ));
        if (_mm256_movemask_pd(finite) != 0xf) {
            break;
        }
        __m256d tx = _mm256_mul_pd(_mm256_sub_pd(xv, hMin), hScale);
        if constexpr (HDEC) {
            tx = _mm256_sub_pd(one, tx);
        }
        __m256d ty = _mm256_mul_pd(_mm256_sub_pd(yv, vMin), vScale);
        if constexpr (VDEC) {
            ty = _mm256_sub_pd(one, ty);
        }
        __m256d sx = _mm256_add_pd(_mm256_mul_pd(tx, hRange), hScreen);
        __m256d sy = _mm256_add_pd(
            _mm256_mul_pd(_mm256_sub_pd(one, ty), vRange), vScreen);
        // ToFloatFast: clamped, and 0 for a NaN.
        __m256d cx = _mm256_and_pd(
            _mm256_min_pd(_mm256_max_pd(sx, lo), hi),
            _mm256_cmp_pd(sx, sx, _CMP_EQ_OQ));
        __m256d cy = _mm256_and_pd(
            _mm256_min_pd(_mm256_max_pd(sy, lo), hi),
            _mm256_cmp_pd(sy, sy, _CMP_EQ_OQ));
        // The coordinates are narrowed to float and widened again before the region test, so that
        // the vector path judges the same rounded numbers as the scalar path and sets the same
        // flags at an edge.
        __m128 fx = _mm256_cvtpd_ps(cx), fy = _mm256_cvtpd_ps(cy);
        __m256d dx = _mm256_cvtps_pd(fx), dy = _mm256_cvtps_pd(fy);
        __m256d inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(dx, left, _CMP_GE_OQ),
                          _mm256_cmp_pd(dx, right, _CMP_LE_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(dy, top, _CMP_GE_OQ),
                          _mm256_cmp_pd(dy, bottom, _CMP_LE_OQ)));
        allInside = allInside && _mm256_movemask_pd(inside) == 0xf;
        // The comparison gives a 64-bit mask for each lane. The low halves are packed into four
        // 32-bit masks, which then switch POINT_INSIDE on or off beside POINT_DATA.
        __m128i inside32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_castpd_si256(inside), lowHalves));
        __m128i flags =
            _mm_or_si128(data, _mm_and_si128(insideFlag, inside32));
        __m128i index = _mm_add_epi32(_mm_set1_epi32(i), step);
        __m128i xyLo = _mm_castps_si128(_mm_unpacklo_ps(fx, fy));
        __m128i xyHi = _mm_castps_si128(_mm_unpackhi_ps(fx, fy));
        __m128i ifLo = _mm_unpacklo_epi32(index, flags);
        __m128i ifHi = _mm_unpackhi_epi32(index, flags);
        // The two unpack steps turn separate x, y, index and flags vectors into four whole
        // LinePoint records, written in order. The offset is counted from start, since OUT is the
        // slot of the first point of this call.
        auto *dest = reinterpret_cast<__m128i *>(out + (i - start));
        _mm_storeu_si128(dest, _mm_unpacklo_epi64(xyLo, ifLo));
        _mm_storeu_si128(dest + 1, _mm_unpackhi_epi64(xyLo, ifLo));
        _mm_storeu_si128(dest + 2, _mm_unpacklo_epi64(xyHi, ifHi));
        _mm_storeu_si128(dest + 3, _mm_unpackhi_epi64(xyHi, ifHi));
    }
    if (!allInside) {
        *allInsidePtr = false;
    }
    return i - start;
}
#endif

// MapTracesWith<true> for a trace direction of both, the default: a
// trace breaks only where points were skipped.  Compiled for each
// combination of decreasing axes, so that the loop, run once per point,
// holds no test but the validity of its point.
template <bool HDEC, bool VDEC>
void MapLinearTraces(MapContext &ctx, PointMapper &mapper, int n)
{
    LineElement *elemPtr = ctx.elemPtr;
    Kez_Element *basePtr = &elemPtr->base;
    const double *x = basePtr->x.values;
    const double *y = basePtr->y.values;
    const double left = ctx.exts.left, right = ctx.exts.right;
    const double top = ctx.exts.top, bottom = ctx.exts.bottom;
    const double hMin = mapper.h.min, hScale = mapper.h.scale;
    const double hRange = mapper.h.range, hScreen = mapper.h.screenMin;
    const double vMin = mapper.v.min, vScale = mapper.v.scale;
    const double vRange = mapper.v.range, vScreen = mapper.v.screenMin;
    LinePen *penPtr = NormalPen(elemPtr);
    LinePoint *out = NewPoints(elemPtr, (size_t)n);
    LinePoint *head = nullptr;
    // True at the start and after each invalid datum, which makes the next valid point open a
    // trace. While it is false a trace is open, so points written by the vector path simply extend
    // it.
    bool gap = true;            // Points were skipped before this one.
    bool allInside = true;
    auto endTrace = [&]() {
        LineTrace *tracePtr = NewTrace(elemPtr, penPtr);
        tracePtr->points = head;
        tracePtr->numPoints = (int)(out - head);
    };
#if defined(__x86_64__)
    const bool fourAtATime = HaveAvx2();
    const LinearMap k{left,  right,  top,    bottom, hMin,   hScale,
                      hRange, hScreen, vMin, vScale, vRange, vScreen};
#endif
    for (int i = 0; i < n; i++) {
#if defined(__x86_64__)
        // Within a trace, runs of finite points go four at a time.
        if (fourAtATime && !gap) {
            int done = MapFourAtATime<HDEC, VDEC>(x, y, i, n, k, out,
                                                  &allInside);
            out += done;
            // The slot and the data index advance together; when the vector path reached the end,
            // the loop must stop before it reads x[n].
            i += done;
            if (i >= n) {
                break;
            }
        }
#endif
        double xv = x[i], yv = y[i];
        // The single & evaluates both tests and leaves one branch for each point. NaN fails the
        // comparison, so it is treated as a gap like infinity.
        if (!((fabs(xv) <= DBL_MAX) & (fabs(yv) <= DBL_MAX))) {
            gap = true;
            continue;
        }
        // The arithmetic of PointMapper::Linear, step by step.
        double tx = (xv - hMin) * hScale;
        if constexpr (HDEC) {
            tx = 1.0 - tx;
        }
        double ty = (yv - vMin) * vScale;
        if constexpr (VDEC) {
            ty = 1.0 - ty;
        }
        float fx = ToFloatFast(tx * hRange + hScreen);
        float fy = ToFloatFast((1.0 - ty) * vRange + vScreen);
        bool inside = (fx >= left) & (fx <= right) & (fy >= top) &
                      (fy <= bottom);
        allInside &= inside;
        out->x = fx;
        out->y = fy;
        out->index = i;
        out->flags = inside ? (POINT_DATA | POINT_INSIDE) : POINT_DATA;
        if (gap) {
            if (head != nullptr) {
                // The new point has been written at out, but out has not moved yet, so the closed
                // trace ends just before it.
                endTrace();
            }
            head = out;
            gap = false;
        }
        out++;
    }
    if (head != nullptr) {
        endTrace();
    }
    ctx.anyOutside = ctx.anyOutside || !allInside;
}

void MapTraces(MapContext &ctx, int n)
{
    // Picks the loop by what the whole pass has in common. Linear axes, no inversion and both
    // directions go to the fast loops, one for each pair of axis directions; a restricted -trace
    // needs the comparison with the previous point, and log or inverted axes need the general
    // mapping.
    PointMapper mapper(ctx.graphPtr, ctx.elemPtr->base.axes);
    if (mapper.direct && !mapper.inverted &&
        ctx.elemPtr->penDir == PEN_BOTH_DIRECTIONS) {
        bool hDec = mapper.h.decreasing, vDec = mapper.v.decreasing;
        if (!hDec && !vDec) {
            MapLinearTraces<false, false>(ctx, mapper, n);
        } else if (hDec && !vDec) {
            MapLinearTraces<true, false>(ctx, mapper, n);
        } else if (!hDec) {
            MapLinearTraces<false, true>(ctx, mapper, n);
        } else {
            MapLinearTraces<true, true>(ctx, mapper, n);
        }
    } else if (mapper.direct && !mapper.inverted) {
        MapTracesWith<true>(ctx, mapper, n);
    } else {
        MapTracesWith<false>(ctx, mapper, n);
    }
}

void StepTrace(MapContext &ctx, LineTrace *tracePtr)
{
    size_t n = (size_t)tracePtr->numPoints;
    // A trace too long to double stays unsmoothed.
    if (n > (size_t)INT_MAX / 2) {
        return;
    }
    const LinePoint *from = tracePtr->points;
    // One corner is put between each two points, so n points become 2n - 1: three points give
    // five. The line keeps its value up to the next x: from (0,10) to (5,20) the corner is (5,10),
    // and on an inverted graph (0,20).
    LinePoint *to = NewPoints(ctx.elemPtr, 2 * n - 1);
    for (size_t k = 0; k + 1 < n; k++) {
        const LinePoint &p = from[k], &q = from[k + 1];
        to[2 * k] = p;
        to[2 * k + 1] = ctx.inverted ? InsertedPoint(ctx, p.x, q.y, p.index)
                                     : InsertedPoint(ctx, q.x, p.y, p.index);
    }
    to[2 * n - 2] = from[n - 1];
    tracePtr->points = to;
    tracePtr->numPoints = (int)(2 * n - 1);
}

std::vector<Kez_Point2d> TracePoints(LineTrace *tracePtr)
{
    // Copies the coordinates as doubles for the spline library. The index of a point in this copy
    // is the same as in the trace, which lets the callers pass j as the number of the segment.
    std::vector<Kez_Point2d> pts;
    pts.reserve((size_t)tracePtr->numPoints);
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
        pts.push_back({p->x, p->y});
    }
    return pts;
}

inline bool EitherInside(const LinePoint *p, const LinePoint *q)
{
    return ((p->flags | q->flags) & POINT_INSIDE) != 0;
}

// Natural and quadratic splines: one point per pixel column of the plot
// area between each two points.
void SplineTrace(MapContext &ctx, LineTrace *tracePtr, int code)
{
    double left = ctx.plot.left, right = ctx.plot.right;
    // A trace wholly to the left or right of the plot area needs no smoothing. The ends can stand
    // for the whole trace because the loop below lets just those pass whose x increases
    // throughout.
    if (!(left < right) || tracePtr->Head()->x > right ||
        tracePtr->Tail()->x < left) {
        return;
    }
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->Tail(); p++) {
        // These splines are functions of x, so x has to grow from point to point. Two points in
        // one place or a step backwards leave the trace as straight lines.
        if (!(p[1].x > p->x)) {
            return;
        }
    }
    std::vector<Kez_Point2d> pts = TracePoints(tracePtr);
    Kez_Spline *splinePtr =
        Kez_CreateSpline(pts.data(), (int)pts.size(), code);
    if (splinePtr == nullptr) {
        return;
    }
    PointRun run;
    int j = 0;
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->Tail(); p++, j++) {
        LinePoint *q = p + 1;
        run.Add(*p);
        if (EitherInside(p, q)) {
            // Between points at x 10 and 13.5 this inserts 11, 12 and 13. Segments with both ends
            // outside the rectangle get none, and the plot edges bound the loop, so a segment
            // zoomed to a huge length costs no more than the width of the plot.
            double x1 = std::min((double)q->x, right);
            for (double x = std::max(p->x + 1.0, left); x < x1; x += 1.0) {
                run.Add(InsertedPoint(
                    ctx, x, Kez_EvaluateSpline(splinePtr, j, x).y, p->index));
            }
        }
    }
    run.Add(*tracePtr->Tail());
    // A run too long for an int count is dropped, and the trace keeps its unsmoothed points.
    if (run.Fits()) {
        run.Give(ctx.elemPtr, tracePtr);
    }
    Kez_FreeSpline(splinePtr);
}

// The part of segment P-Q inside the plot area as distances from P;
// false when none of it is.
bool ClippedSpan(MapContext &ctx, const LinePoint *p, const LinePoint *q,
                 double *d1Ptr, double *d2Ptr)
{
    // Clipping works on copies, so the trace is not touched. Since the ends stay on the segment,
    // their distances from P are enough to describe the visible part.
    Kez_Point2d a = {p->x, p->y}, b = {q->x, q->y};
    if (!Kez_LineRectClip(&ctx.plot, &a, &b)) {
        return false;
    }
    *d1Ptr = hypot(a.x - p->x, a.y - p->y);
    *d2Ptr = hypot(b.x - p->x, b.y - p->y);
    return true;
}

// The number of steps of 2 pixels from D1 + 2 up to D2 - 2.  Counted,
// not summed: far from the origin adding 2 changes nothing.
int StepsWithin(double d1, double d2)
{
    // With d1 = 0 and d2 = 10 this gives floor(8 / 2) = 4 steps, at 2, 4, 6 and 8. A NaN fails the
    // comparison and gives 0, as does an absurdly large count, so the conversion to int cannot
    // overflow.
    double n = floor((d2 - d1 - 2.0) / 2.0);
    return (n >= 1.0 && n < 1.0e7) ? (int)n : 0;
}

// Catmull-Rom splines: a point every 2 pixels along each segment's part
// inside the plot area.
void CatromTrace(MapContext &ctx, LineTrace *tracePtr)
{
    if (!(ctx.plot.left < ctx.plot.right)) {
        return;
    }
    std::vector<Kez_Point2d> pts = TracePoints(tracePtr);
    Kez_Spline *splinePtr =
        Kez_CreateCatromSpline(pts.data(), (int)pts.size());
    if (splinePtr == nullptr) {
        return;
    }
    PointRun run;
    int j = 0;
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->Tail(); p++, j++) {
        LinePoint *q = p + 1;
        run.Add(*p);
        // The length of the whole segment. It must not be 0, because s / d, the position along the
        // segment from 0 to 1, is what the spline is evaluated at.
        double d = hypot((double)q->x - p->x, (double)q->y - p->y);
        double d1, d2;
        if (EitherInside(p, q) && d > 0.0 &&
            ClippedSpan(ctx, p, q, &d1, &d2)) {
            int count = StepsWithin(d1, d2);
            for (int k = 1; k <= count; k++) {
                double s = d1 + 2.0 * k;
                Kez_Point2d r = Kez_EvaluateCatromSpline(splinePtr, j, s / d);
                run.Add(InsertedPoint(ctx, r.x, r.y, p->index));
            }
        }
    }
    run.Add(*tracePtr->Tail());
    if (run.Fits()) {
        run.Give(ctx.elemPtr, tracePtr);
    }
    Kez_FreeCatromSpline(splinePtr);
}

// Parametric splines: x and y against the running chord length, a point
// every 2 pixels along each segment's part inside the plot area.
void ParametricTrace(MapContext &ctx, LineTrace *tracePtr, int code)
{
    size_t n = (size_t)tracePtr->numPoints;
    std::vector<double> t(n);
    std::vector<Kez_Point2d> xs(n), ys(n);
    const LinePoint *pts = tracePtr->points;
    for (size_t k = 0; k < n; k++) {
        xs[k].y = pts[k].x;
        ys[k].y = pts[k].y;
    }
    t[0] = 0.0;
    for (size_t k = 1; k < n; k++) {
        t[k] = t[k - 1] + hypot(xs[k].y - xs[k - 1].y, ys[k].y - ys[k - 1].y);
        // Equal neighbours give no parameter step: no spline then.
        if (!(t[k] > t[k - 1])) {
            return;
        }
    }
    for (size_t k = 0; k < n; k++) {
        xs[k].x = ys[k].x = t[k];
    }
    Kez_Spline *xSpline = Kez_CreateSpline(xs.data(), (int)n, code);
    Kez_Spline *ySpline =
        (xSpline == nullptr) ? nullptr
                             : Kez_CreateSpline(ys.data(), (int)n, code);
    if (ySpline != nullptr) {
        // Both coordinates are evaluated at one parameter value tm, which is the chord length up
        // to P plus the distance from P, so the curve may turn back or cross itself. The straight
        // segment sets the spacing; the points on the curve can lie somewhat further apart.
        PointRun run;
        int j = 0;
        for (LinePoint *p = tracePtr->Begin(); p != tracePtr->Tail();
             p++, j++) {
            LinePoint *q = p + 1;
            run.Add(*p);
            double d1, d2;
            if (EitherInside(p, q) && ClippedSpan(ctx, p, q, &d1, &d2)) {
                int count = StepsWithin(d1, d2);
                for (int k = 1; k <= count; k++) {
                    double tm = t[(size_t)j] + d1 + 2.0 * k;
                    run.Add(InsertedPoint(ctx,
                                          Kez_EvaluateSpline(xSpline, j, tm).y,
                                          Kez_EvaluateSpline(ySpline, j, tm).y,
                                          p->index));
                }
            }
        }
        run.Add(*tracePtr->Tail());
        if (run.Fits()) {
            run.Give(ctx.elemPtr, tracePtr);
        }
    }
    Kez_FreeSpline(xSpline);
    Kez_FreeSpline(ySpline);
}

void SmoothTraces(MapContext &ctx, int n)
{
    LineElement *elemPtr = ctx.elemPtr;
    elemPtr->effectiveSmooth = elemPtr->smooth;
    int code = elemPtr->effectiveSmooth;
    // A single datum has nothing to join. Traces shorter than the minimum are left alone below: a
    // step needs two points, the splines three.
    if (n == 1 || code == SMOOTH_NONE) {
        return;
    }
    int minPoints = (code == SMOOTH_STEP) ? 2 : 3;
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        if (tracePtr->numPoints < minPoints) {
            return;
        }
        switch (code) {
        case SMOOTH_STEP:
            StepTrace(ctx, tracePtr);
            break;
        case SMOOTH_NATURAL:
        case SMOOTH_QUADRATIC:
            SplineTrace(ctx, tracePtr, code);
            break;
        case SMOOTH_CATROM:
            CatromTrace(ctx, tracePtr);
            break;
        default:
            ParametricTrace(ctx, tracePtr, code & ~SMOOTH_PARAMETRIC);
            break;
        }
    });
}

// The polygon under each trace down to its base line, clipped to the
// axis rectangle.
void MapAreas(MapContext &ctx)
{
    // Runs after smoothing, so that the area follows the curve, and before style splits and
    // clipping, so that each polygon still covers the whole trace.
    LineElement *elemPtr = ctx.elemPtr;
    Kez_Axis *yAxis = elemPtr->base.axes.y;
    if (yAxis == nullptr) {
        return;
    }
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        size_t n = (size_t)tracePtr->numPoints;
        if (n == 0) {
            return;
        }
        // Room for the two base points and the closing point.
        std::vector<Kez_Point2d> pts(n + 3);
        size_t k = 0;
        double base;
        if (ctx.inverted) {
            base = yAxis->screenMin;
            for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
                pts[k].x = p->x + 1.0;
                pts[k].y = p->y;
                base = std::min(base, pts[k].x);
                k++;
            }
            pts[k++] = {base, tracePtr->Tail()->y};
            pts[k++] = {base, tracePtr->Head()->y};
        } else {
            // The base line starts at the axis bottom and is pushed down to the lowest point of
            // the trace, so the polygon does not cross its own base; the clipping then cuts off
            // what hangs below the rectangle.
            base = yAxis->bottom + 2.0;
            for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
                pts[k].x = p->x + 1.0;
                pts[k].y = p->y + 1.0;
                base = std::max(base, pts[k].y);
                k++;
            }
            pts[k++] = {tracePtr->Tail()->x + 1.0, base};
            pts[k++] = {tracePtr->Head()->x + 1.0, base};
        }
        auto *clipPts = static_cast<Kez_Point2d *>(
            Kez_AssertMalloc(sizeof(Kez_Point2d) * (3 * k + 1)));
        int count = Kez_PolyRectClip(&ctx.exts, pts.data(), (int)k, clipPts);
        // Fewer than three corners enclose nothing, so the buffer is freed and the trace keeps no
        // polygon. Otherwise the trace owns it and FreeTraces frees it.
        if (count < 3) {
            Kez_Free(clipPts);
            return;
        }
        tracePtr->fillPts = clipPts;
        tracePtr->numFillPts = count;
    });
}

// The pen of a data point: the last style whose weight range holds the
// point's weight, else the element's pen.
LinePen *PointPen(LineElement *elemPtr, int index)
{
    Kez_Element *basePtr = &elemPtr->base;
    // There may be fewer weights than points; the points beyond them take the element's normal
    // pen.
    if (index < basePtr->w.count) {
        double w = basePtr->w.values[index];
        for (Kez_ChainLink *link = Kez_Chain_LastLink(basePtr->stylePalette);
             link != nullptr; link = Kez_Chain_PrevLink(link)) {
            auto *stylePtr =
                static_cast<Kez_PenStyle *>(Kez_Chain_GetValue(link));
            if (!(stylePtr->weightRange > 0.0)) {
                continue;
            }
            // Places the weight within the range of the style: with weightMin 10 and weightRange 5
            // a weight of 12 gives 0.4 and matches, 15 gives 1 and still matches. Styles without a
            // positive range are skipped above, which also avoids the division by zero. The walk
            // starts at the last style, so it wins where ranges overlap.
            double norm = (w - stylePtr->weightMin) / stylePtr->weightRange;
            if (norm >= -EPSILON && norm <= 1.0 + EPSILON &&
                stylePtr->pen != nullptr) {
                return reinterpret_cast<LinePen *>(stylePtr->pen);
            }
        }
    }
    return NormalPen(elemPtr);
}

// Splits the traces where the pen of the points changes: a trace ends
// with a copy of the first point of the next pen's trace.
void MapStyles(MapContext &ctx)
{
    LineElement *elemPtr = ctx.elemPtr;
    if (Kez_Chain_GetLength(elemPtr->base.stylePalette) < 2 ||
        elemPtr->base.w.count == 0) {
        return;
    }
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        LinePoint *points = tracePtr->points;
        int n = tracePtr->numPoints, start = 0;
        tracePtr->penPtr = PointPen(elemPtr, points[0].index);
        for (int k = 1; k < n; k++) {
            const LinePoint &q = points[k];
            LinePen *penPtr = PointPen(elemPtr, q.index);
            if (penPtr != tracePtr->penPtr) {
                // For pens A A B B the first trace gets the points 0, 1 and a copy of 2, and the
                // second starts at 2 itself. The copy closes the gap in the line, and having no
                // data flag it gets no second symbol or error bar.
                PointRun run;
                run.Add(points + start, points + k);
                run.Add(InsertedPoint(ctx, q.x, q.y, q.index));
                run.Give(elemPtr, tracePtr);
                tracePtr = NewTrace(elemPtr, penPtr);
                start = k;
            }
        }
        // The last piece needs no copy: it is a slice of the original array, which stays valid in
        // the pool. Without a pen change start is 0 and the trace is as before.
        tracePtr->points = points + start;
        tracePtr->numPoints = n - start;
    });
}

// Cuts the traces at the edges of the axis rectangle.  A segment whose
// two ends lie outside is dropped even where it crosses the rectangle.
void ClipTraces(MapContext &ctx)
{
    LineElement *elemPtr = ctx.elemPtr;
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        if (tracePtr->numPoints < 2) {
            return;
        }
        // A pen without a line needs no cut ends. The mark tells DrawPolyline that the points are
        // uncut, in case the pen is given a width before the next map.
        if (tracePtr->penPtr->lineWidth == 0) {
            tracePtr->flags |= TRACE_UNCLIPPED;
            return;
        }
        LinePoint *points = tracePtr->points;
        int n = tracePtr->numPoints, start = 0;
        for (int k = 0; k + 1 < n; k++) {
            LinePoint *p = points + k, *q = p + 1;
            bool pIn = (p->flags & POINT_INSIDE) != 0;
            bool qIn = (q->flags & POINT_INSIDE) != 0;
            if (pIn && !qIn) {
                // The trace ends where the segment leaves; Q begins the
                // next one.
                Kez_Point2d a = {p->x, p->y}, b = {q->x, q->y};
                // B becomes the point where the segment crosses the edge. It takes the index of Q
                // but no data flag; Q itself stays at the head of the next trace, whose first step
                // decides what becomes of it.
                Kez_LineRectClip(&ctx.exts, &a, &b);
                PointRun run;
                run.Add(points + start, q);
                run.Add(MakePoint(b.x, b.y, q->index, POINT_INSIDE));
                run.Give(elemPtr, tracePtr);
                tracePtr = NewTrace(elemPtr, tracePtr->penPtr);
                start = k + 1;
            } else if (!pIn && qIn) {
                Kez_Point2d a = {p->x, p->y}, b = {q->x, q->y};
                if (Kez_LineRectClip(&ctx.exts, &a, &b)) {
                    // P is moved onto the edge in place. That is possible because a trace that
                    // ended before it already has its own copy, and P now just marks where the
                    // line comes in, so it is no longer a data point.
                    p->x = ToFloat(a.x);
                    p->y = ToFloat(a.y);
                    p->flags = (p->flags & ~POINT_DATA) | POINT_INSIDE;
                }
            } else if (!pIn && !qIn) {
                // P is the trace's first point here.
                start = k + 1;
            }
        }
        // What remains is a slice from start on. As start is at most n - 1, a trace wholly outside
        // shrinks to its last point and not to an empty array.
        tracePtr->points = points + start;
        tracePtr->numPoints = n - start;
    });
}

inline bool IsActiveIndex(Kez_Element *basePtr, int index)
{
    // The table's keys are the index values themselves, passed in place of a string pointer.
    return Kez_FindHashEntry(&basePtr->activeTable,
                             (const char *)(intptr_t)index) != nullptr;
}

void MarkActivePoints(LineElement *elemPtr)
{
    Kez_Element *basePtr = &elemPtr->base;
    // A negative count stands for the whole element being active. The marks are not consulted
    // then, so there is no need to set them; with a count of 0 or more old marks are also taken
    // off.
    if (basePtr->numActiveIndices < 0) {
        return;
    }
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
            if (IsActiveIndex(basePtr, p->index)) {
                p->flags |= POINT_ACTIVE;
            } else {
                p->flags &= ~POINT_ACTIVE;
            }
        }
    });
}

void AddErrorBar(MapContext &ctx, LineTrace *tracePtr, Kez_Point2d a,
                 Kez_Point2d b, int index, int flags)
{
    // The ends came by value, so clipping alters just these copies. A bar or cap wholly outside
    // the rectangle adds no segment.
    if (!Kez_LineRectClip(&ctx.exts, &a, &b)) {
        return;
    }
    auto *s = static_cast<ErrorBarSegment *>(
        ctx.elemPtr->errorBarPool.Alloc(sizeof(ErrorBarSegment)));
    s->x1 = ToFloat(a.x);
    s->y1 = ToFloat(a.y);
    s->x2 = ToFloat(b.x);
    s->y2 = ToFloat(b.y);
    s->index = index;
    s->flags = flags;
    s->next = tracePtr->segments;
    tracePtr->segments = s;
    tracePtr->numSegments++;
}

// The end of one error bar of data point I: the bound value, else the
// value plus or minus the error, else none (NaN).
inline double ErrorEnd(const Kez_ElemValues &bound, const Kez_ElemValues &error,
                       const double *values, int i, double sign)
{
    // The choice is made for each point, so arrays may be shorter than the data: a point past the
    // end of the bounds falls back to the error. A value of 10 with an error of 2 gives the ends
    // 12 and 8.
    if (i < bound.count) {
        return bound.values[i];
    }
    if (i < error.count) {
        return values[i] + sign * error.values[i];
    }
    return NAN;
}

void MapErrorBars(MapContext &ctx)
{
    LineElement *elemPtr = ctx.elemPtr;
    Kez_Element *basePtr = &elemPtr->base;
    if (elemPtr->xError.count == 0 && elemPtr->yError.count == 0 &&
        elemPtr->xHigh.count == 0 && elemPtr->xLow.count == 0 &&
        elemPtr->yHigh.count == 0 && elemPtr->yLow.count == 0) {
        return;
    }
    const double *x = basePtr->x.values, *y = basePtr->y.values;
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        LinePen *penPtr = tracePtr->penPtr;
        // Half the length of a cap, in whole pixels: the given cap width, or the symbol size when
        // it is 0. A size of 7 gives 3 on each side.
        int h = ((penPtr->errorBarCapWidth > 0) ? penPtr->errorBarCapWidth
                                                : penPtr->symbol.size) / 2;
        for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
            // Bars belong to visible data points. A point that ClipTraces moved to the edge, or
            // one made by smoothing or a split, is passed over.
            if ((p->flags & (POINT_INSIDE | POINT_DATA)) !=
                (POINT_INSIDE | POINT_DATA)) {
                continue;
            }
            int i = p->index;
            const struct {
                double value;
                bool xSide;
                int bit;
            } ends[] = {
                {ErrorEnd(elemPtr->xHigh, elemPtr->xError, x, i, 1.0), true,
                 SHOW_XHIGH},
                {ErrorEnd(elemPtr->xLow, elemPtr->xError, x, i, -1.0), true,
                 SHOW_XLOW},
                {ErrorEnd(elemPtr->yHigh, elemPtr->yError, y, i, 1.0), false,
                 SHOW_YHIGH},
                {ErrorEnd(elemPtr->yLow, elemPtr->yError, y, i, -1.0), false,
                 SHOW_YLOW},
            };
            Kez_Point2d from = {p->x, p->y};
            for (const auto &end : ends) {
                if (!IsFinite(end.value)) {
                    continue;
                }
                // The other coordinate stays that of the datum, so the end is mapped like any data
                // point and the bar runs along one axis, also on log and inverted graphs.
                Kez_Point2d e = end.xSide
                    ? Kez_Map2D(ctx.graphPtr, end.value, y[i], &basePtr->axes)
                    : Kez_Map2D(ctx.graphPtr, x[i], end.value,
                                &basePtr->axes);
                int flags = p->flags | POINT_INSIDE | end.bit;
                AddErrorBar(ctx, tracePtr, from, e, i, flags);
                // Caps lie across the bar.
                bool vertical = (end.xSide != ctx.inverted);
                // A bar of the x side runs horizontally, so its cap is vertical: for an end at
                // (100,50) and h = 3 it goes from (100,47) to (100,53). On an inverted graph the
                // two directions change places.
                Kez_Point2d c1 = e, c2 = e;
                if (vertical) {
                    c1.y -= h;
                    c2.y += h;
                } else {
                    c1.x -= h;
                    c2.x += h;
                }
                AddErrorBar(ctx, tracePtr, c1, c2, i, flags);
            }
        }
    });
}

void MapProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    // Done before the test for points, so an element whose data was taken away loses its old
    // traces.
    ResetTraces(elemPtr);
    int n = NUMBEROFPOINTS(basePtr);
    if (n < 1) {
        return;
    }
    MapContext ctx{graphPtr, elemPtr, {}, {}, false, false};
    Kez_GraphExtents(basePtr, &ctx.exts);
    ctx.plot.left = graphPtr->left;
    ctx.plot.right = graphPtr->right;
    ctx.plot.top = graphPtr->top;
    ctx.plot.bottom = graphPtr->bottom;
    ctx.inverted = (graphPtr->flags & INVERT_XY) != 0;

    // The order of the steps is fixed. Smoothing needs unbroken traces, areas need the smoothed
    // ones still whole, clipping has to see the pens that MapStyles assigned to know which draw
    // lines, and the error bars copy the flags of the points, active marks included.
    MapTraces(ctx, n);
    SmoothTraces(ctx, n);
    if (elemPtr->areaBackground != nullptr || elemPtr->areaBrush != nullptr ||
        elemPtr->colorMapAxis != nullptr) {
        MapAreas(ctx);
    }
    MapStyles(ctx);
    // With every point inside, clipping has nothing to cut.
    if (n != 1 && ctx.anyOutside) {
        ClipTraces(ctx);
    }
    MarkActivePoints(elemPtr);
    MapErrorBars(ctx);
}

// ---------------------------------------------------------------------
// Drawing.

// Gives back the memory of a kept buffer that is far larger than its use.
template <typename T> struct TrimScratch {
    std::vector<T> &v;
    explicit TrimScratch(std::vector<T> &buffer) : v(buffer) {}
    ~TrimScratch()
    {
        // The caller must not empty the vector first: its size on leaving is the use that the
        // capacity is measured against. Up to 65536 spare items are kept in any case.
        if (v.capacity() > 4 * v.size() + 65536) {
            std::vector<T>().swap(v);
        }
    }
};

// The symbol size the element draws with now, scaled by the zoom since
// the scale was last taken when -scalesymbols is on.
int ScaledSymbolSize(Kez_Graph *graphPtr, LineElement *elemPtr,
                     LinePen *penPtr)
{
    int size = penPtr->symbol.size;
    Kez_Element *basePtr = &elemPtr->base;
    Kez_Axis *xAxis = basePtr->axes.x, *yAxis = basePtr->axes.y;
    // Without scaling, or without both axes, the size is returned as given; the limiting and the
    // rounding to an odd number below are then skipped.
    if (!basePtr->scaleSymbols || xAxis == nullptr || yAxis == nullptr) {
        return size;
    }
    double xRange = xAxis->max - xAxis->min;
    double yRange = yAxis->max - yAxis->min;
    double scale = 1.0;
    // The first call after the flag was set records the axis ranges as the reference and draws
    // unscaled. Later calls compare with them: if both ranges shrink from 100 to 50, the scale is
    // 2 and a size of 7 becomes 14, then 15.
    if (basePtr->flags & KEZ_ELEM_SCALE_SYMBOLS) {
        basePtr->xRange = xRange;
        basePtr->yRange = yRange;
        basePtr->flags &= ~KEZ_ELEM_SCALE_SYMBOLS;
    } else {
        scale = std::min(basePtr->yRange / yRange, basePtr->xRange / xRange);
    }
    size = Round(size * scale);
    size = std::min(size, std::min(graphPtr->vRange, graphPtr->hRange));
    // An odd size has a middle pixel, so the symbol is centred on its point.
    return size | 1;
}

// Symbols of the points that pass the trace's draw mask.
void DrawSymbols(Kez_Graph *graphPtr, Drawable drawable,
                 LineElement *elemPtr, LineTrace *tracePtr, LinePen *penPtr)
{
    // With -maxsymbols each m-th place of a trace is chosen: for 3 the places 0, 3, 6 and so on,
    // provided a data point stands there. The count starts again with each trace.
    int m = elemPtr->maxSymbols;
    if (m > 0) {
        int position = 0;
        for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End();
             p++, position++) {
            if ((p->flags & POINT_DATA) && position % m == 0) {
                p->flags |= POINT_SYMBOL;
            }
        }
        tracePtr->drawFlags |= POINT_INSIDE | POINT_DATA | POINT_SYMBOL;
    } else {
        tracePtr->drawFlags |= POINT_INSIDE | POINT_DATA;
    }
    int size = ScaledSymbolSize(graphPtr, elemPtr, penPtr);
    PlayRange play(graphPtr);
    int mask = tracePtr->drawFlags;
    static std::vector<Kez_Point2d> centres;
    // The buffer is static and keeps its contents between calls, so it has to be emptied before
    // use.
    centres.clear();
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
        if ((p->flags & mask) == mask && play.Shows(p->index)) {
            centres.push_back({p->x, p->y});
        }
    }
    TrimScratch trim(centres);
    Tk_Window tkwin = graphPtr->tkwin;
    // At 2 pixels or fewer a shape could not be told from a dot, so single points in the fill
    // colour are drawn instead, and nothing when the symbol has no fill.
    if (size > 2) {
        DrawSymbolShapes(tkwin, drawable, &penPtr->symbol, size, centres);
    } else if (penPtr->symbol.fillGC != nullptr) {
        Display *display = Tk_Display(tkwin);
        std::vector<XPoint> pts(centres.size());
        for (size_t i = 0; i < centres.size(); i++) {
            pts[i] = {RoundShort(centres[i].x), RoundShort(centres[i].y)};
        }
        SendInBatches(pts, Kez_MaxRequestSize(display, sizeof(XPoint)),
                      [&](XPoint *p0, int n) {
                          XDrawPoints(display, drawable,
                                      penPtr->symbol.fillGC, p0, n,
                                      CoordModeOrigin);
                      });
    }
    // Takes off the inside, data and symbol bits this procedure added and leaves POINT_ACTIVE,
    // which belongs to DrawActiveProc.
    tracePtr->drawFlags &= (unsigned short)~0x7;
}

// RoundShort of a point coordinate (never NaN), without branches.
inline short PointShort(float v)
{
    // The clamp keeps the result within a short. The conversion truncates towards zero, and the 1
    // added before and taken off after makes it round down around zero: 2.7 gives 2 and -0.5 gives
    // -1.
    double d = std::clamp((double)v, -32768.0, 32767.0);
    return (short)((int)(d + 1.0) - 1);
}

// Whether a polyline of COUNT points may drop each point that rounds to
// the same window point as the one before, the drawn pixels staying the
// same.  A zero-length segment adds nothing to a solid line: a thin line
// has that pixel already, a wide one draws nothing for it and joins its
// neighbours as it would without it.  Dashed lines keep every point,
// since the dash pattern restarts with each request and its requests
// would begin elsewhere; so does a wide line that needs more than one
// request, whose requests end in caps, not joins.
bool MergesRepeats(Kez_Graph *graphPtr, LinePen *penPtr, size_t count)
{
    if (Kez_LineIsDashed(penPtr->dashes)) {
        return false;
    }
    if (GcLineWidth(penPtr->lineWidth) == 0) {
        return true;
    }
    // The 4 is the size of an XPoint in bytes. At least 2 points are assumed, as in DrawLines, so
    // both agree on whether the line fits one request.
    long max = Kez_MaxRequestSize(graphPtr->display, 4);
    return count <= (size_t)std::max(2L, max);
}

// Shortens a thin solid polyline of N points (no point repeating the one
// before) in place, its pixels staying the same, and returns the new
// count.  Consecutive points of one pixel column join in vertical
// segments that together cover the column from their lowest to their
// highest point, so each such run becomes its first point, its extremes
// and its last point.  A dense line of noisy data has long runs.
size_t CollapseColumns(XPoint *pts, size_t n)
{
    size_t w = 0;
    for (size_t r = 0; r < n;) {
        size_t e = r + 1;
        short x = pts[r].x, yFirst = pts[r].y;
        short yMin = yFirst, yMax = yFirst;
        // Takes in the whole run of one column. A run of a single point leaves all four values
        // equal, and just one point is written for it.
        while (e < n && pts[e].x == x) {
            yMin = std::min(yMin, pts[e].y);
            yMax = std::max(yMax, pts[e].y);
            e++;
        }
        short yLast = pts[e - 1].y;
        // The run is read whole before its at most e - r points are
        // written, at or before where it began.
        short ys[4] = {yFirst, yMin, yMax, yLast};
        // The order of the extremes matters. The run 2, 1 would otherwise give 2, 1, 2, 1, four
        // points where two were read, and overwrite points not yet read; swapped it gives 2, 2, 1,
        // 1 and so 2, 1. The run 5, 9, 2, 7 keeps its order and becomes 5, 2, 9, 7.
        if (yFirst > yLast) {
            std::swap(ys[1], ys[2]);
        }
        for (int k = 0; k < 4; k++) {
            if (k == 0 || ys[k] != pts[w - 1].y) {
                pts[w].x = x;
                pts[w].y = ys[k];
                w++;
            }
        }
        r = e;
    }
    return w;
}

// The trace as connected lines; each request after the first starts at
// the last point of the one before, so the line has no gaps.
void DrawLines(Kez_Graph *graphPtr, Drawable drawable, LinePen *penPtr,
               XPoint *pts, size_t numPts);
void DrawUnclippedPolyline(Kez_Graph *graphPtr, Drawable drawable,
                           LineTrace *tracePtr, LinePen *penPtr);

// Window points of a polyline, kept between drawings so that a large
// line is redrawn without new memory (given back when far too large).
struct PolylineBuffer {
    XPoint *points = nullptr;
    size_t capacity = 0;

    ~PolylineBuffer() { Kez_Free(points); }

    // Room for COUNT points, of a drawing that may need up to BOUND.
    XPoint *Room(size_t count, size_t bound)
    {
        // The old contents are not kept, so the memory is simply replaced. It is also replaced
        // when it is far larger than this drawing could need, which lets one huge line not hold
        // its memory for good.
        if (count > capacity || capacity > 4 * bound + 65536) {
            Kez_Free(points);
            capacity = std::max(count, (size_t)1024);
            points = static_cast<XPoint *>(
                Kez_AssertMalloc(capacity * sizeof(XPoint)));
        }
        return points;
    }
    // Twice the room, the points kept (at most COUNT are needed).
    XPoint *Grow(size_t count)
    {
        // Doubling is limited by the points the drawing can need: from 65536 with a count of
        // 100000 it grows to 100000, not to 131072. The memory may move, so the caller has to set
        // its pointers again.
        capacity = std::min(2 * capacity, std::max(count, capacity));
        points = static_cast<XPoint *>(
            Kez_AssertRealloc(points, capacity * sizeof(XPoint)));
        return points;
    }
};

// A window point as the 32 bits of an XPoint.
inline uint32_t PackedPoint(short x, short y)
{
    // The casts through unsigned 16-bit values keep the sign of a negative x from spilling into
    // the half that holds y.
    return (uint32_t)(uint16_t)x | ((uint32_t)(uint16_t)y << 16);
}

#if defined(__x86_64__)
// The byte shuffles that move the kept lanes of four packed points to the
// front, by the mask of the kept ones.
struct KeepShuffles {
    alignas(16) uint8_t bytes[16][16];
    constexpr KeepShuffles() : bytes{}
    {
        // For the mask 1010 in binary, lanes 1 and 3 are kept: the row is 4 to 7, then 12 to 15,
        // then 0x80, which makes the shuffle write zero bytes.
        for (int m = 0; m < 16; m++) {
            int w = 0;
            for (int lane = 0; lane < 4; lane++) {
                if (m & (1 << lane)) {
                    for (int b = 0; b < 4; b++) {
                        bytes[m][4 * w + b] = (uint8_t)(4 * lane + b);
                    }
                    w++;
                }
            }
            for (int b = 4 * w; b < 16; b++) {
                bytes[m][b] = 0x80;
            }
        }
    }
};
constexpr KeepShuffles keepShuffles;

// The merging loop of DrawPolyline four points at a time, from P while
// four more fit before LIMIT: each point as PointShort makes it, dropped
// when it repeats the one before (whose packed form is *LASTPTR).
// Returns where the points stopped; OUT and the flags follow them.
__attribute__((target("avx2"))) const LinePoint *
MergeFourAtATime(const LinePoint *p, const LinePoint *end, XPoint *&out,
                 const XPoint *limit, uint32_t *lastPtr, bool *repeatedPtr)
{
    const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m128i ones = _mm_set1_epi32(1), low16 = _mm_set1_epi32(0xffff);
    __m128i last = _mm_set1_epi32((int)*lastPtr);
    bool repeated = false;
    // Four slots must be free even if fewer points are kept, because each store writes 16 bytes.
    // The surplus is overwritten by the next store or lies beyond the returned end.
    while (end - p >= 4 && limit - out >= 4) {
        __m128 a = _mm_loadu_ps(&p[0].x), b = _mm_loadu_ps(&p[1].x);
        __m128 c = _mm_loadu_ps(&p[2].x), d = _mm_loadu_ps(&p[3].x);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        // PointShort: clamped, then truncated as (int)(d + 1.0) - 1.
        __m128i xi = _mm_sub_epi32(
            _mm256_cvttpd_epi32(_mm256_add_pd(
                _mm256_min_pd(_mm256_max_pd(_mm256_cvtps_pd(a), lo), hi), one)),
            ones);
        __m128i yi = _mm_sub_epi32(
            _mm256_cvttpd_epi32(_mm256_add_pd(
                _mm256_min_pd(_mm256_max_pd(_mm256_cvtps_pd(b), lo), hi), one)),
            ones);
        __m128i packed =
            _mm_or_si128(_mm_and_si128(xi, low16), _mm_slli_epi32(yi, 16));
        // Lines up each point with the one in front of it: the last point of the previous group,
        // then the first three of this one. Comparing with the direct predecessor is enough, since
        // a dropped point equals the one kept before it.
        __m128i before = _mm_alignr_epi8(packed, last, 12);
        int same = _mm_movemask_ps(
            _mm_castsi128_ps(_mm_cmpeq_epi32(packed, before)));
        int keep = ~same & 0xf;
        __m128i moved = _mm_shuffle_epi8(
            packed, _mm_load_si128(reinterpret_cast<const __m128i *>(
                        keepShuffles.bytes[keep])));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), moved);
        out += __builtin_popcount(keep);
        repeated = repeated || same != 0;
        // Fills the vector with the fourth point, whether kept or not, so that the next group, or
        // the caller through lastPtr, has its predecessor.
        last = _mm_shuffle_epi32(packed, _MM_SHUFFLE(3, 3, 3, 3));
        p += 4;
    }
    *lastPtr = (uint32_t)_mm_cvtsi128_si32(last);
    if (repeated) {
        *repeatedPtr = true;
    }
    return p;
}
#endif

void DrawPolyline(Kez_Graph *graphPtr, Drawable drawable,
                  LineTrace *tracePtr, LinePen *penPtr)
{
    if (tracePtr->flags & TRACE_UNCLIPPED) {
        DrawUnclippedPolyline(graphPtr, drawable, tracePtr, penPtr);
        return;
    }
    PlayRange play(graphPtr);
    const LinePoint *p = tracePtr->Begin(), *end = tracePtr->End();
    if (play.enabled) {
        // The visible points are those of one range of indices.
        while (p != end && !play.Shows(p->index)) {
            // Skips to the first visible point, finds the end of the visible stretch, and falls
            // back to the whole rest of the trace when more visible points follow. The loop below
            // tests the points again, so a wide range costs time but draws nothing extra.
            p++;
        }
        const LinePoint *last = p;
        while (last != end && play.Shows(last->index)) {
            last++;
        }
        // Points past the range may be followed by more within it (a
        // trace of decreasing indices never is, but stay exact).
        for (const LinePoint *q = last; q != end; q++) {
            if (play.Shows(q->index)) {
                last = end;
                break;
            }
        }
        end = last;
    }
    size_t count = (size_t)(end - p);
    bool merge = MergesRepeats(graphPtr, penPtr, count);
    static PolylineBuffer buffer;
    // Merged points are usually far fewer: their room grows as needed.
    XPoint *first =
        buffer.Room(merge ? std::min(count, (size_t)65536) : count, count);
    XPoint *out = first, *limit = first + buffer.capacity;
    // Notes that some point was dropped. A line whose points all fall on one pixel would otherwise
    // be left with one point, and DrawLines draws nothing for that.
    bool repeated = false;
    uint32_t last = 0;
#if defined(__x86_64__)
    const bool fourAtATime = merge && !play.enabled && HaveAvx2();
#endif
    // Plain stores: this loop runs once per point.
    for (; p != end; p++) {
#if defined(__x86_64__)
        // After the first point, whose key there is none to repeat.
        if (fourAtATime && out != first) {
            // Goes as far as four points and four free slots allow and returns the next point not
            // yet handled. That one then takes the path below, which can also grow the buffer,
            // before the next attempt.
            p = MergeFourAtATime(p, end, out, limit, &last, &repeated);
            if (p == end) {
                break;
            }
        }
#endif
        if (play.enabled && !play.Shows(p->index)) {
            continue;
        }
        short x = PointShort(p->x), y = PointShort(p->y);
        uint32_t key = PackedPoint(x, y);
        if (merge && out != first && key == last) {
            repeated = true;
            continue;
        }
        if (out == limit) {
            // Growing may move the array, so the position is kept as a count and the three
            // pointers are set again.
            size_t used = (size_t)(out - first);
            first = buffer.Grow(count);
            out = first + used;
            limit = first + buffer.capacity;
        }
        last = key;
        out->x = x;
        out->y = y;
        out++;
    }
    // Restricted to thin solid lines without the dash pattern: the joins of a wide line would look
    // different with points left out, and MergesRepeats has already refused dashed ones.
    if (merge && GcLineWidth(penPtr->lineWidth) == 0) {
        out = first + CollapseColumns(first, (size_t)(out - first));
    }
    // A line of one place stays a line (of one segment).
    if (out - first == 1 && repeated) {
        *out++ = *first;
    }
    DrawLines(graphPtr, drawable, penPtr, first, (size_t)(out - first));
}

// A trace mapped while its pen drew no line, whose pen has a line width
// now (the pen was configured, which does not map again): the segments
// are clipped here as the map would have clipped them.
void DrawUnclippedPolyline(Kez_Graph *graphPtr, Drawable drawable,
                           LineTrace *tracePtr, LinePen *penPtr)
{
    Kez_Region2d exts;
    Kez_GraphExtents(&tracePtr->elemPtr->base, &exts);
    PlayRange play(graphPtr);
    std::vector<XPoint> run;
    // Draws what has been gathered and starts a new run; DrawLines ignores runs of fewer than two
    // points, so calling it with nothing gathered does no harm.
    auto flush = [&]() {
        DrawLines(graphPtr, drawable, penPtr, run.data(), run.size());
        run.clear();
    };
    LinePoint *prev = nullptr;
    for (LinePoint *q = tracePtr->Begin(); q != tracePtr->End(); q++) {
        if (!play.Shows(q->index)) {
            continue;
        }
        if (prev != nullptr) {
            Kez_Point2d a = {prev->x, prev->y}, b = {q->x, q->y};
            bool aIn = InRegion(exts, a.x, a.y), bIn = InRegion(exts, b.x, b.y);
            // A segment with both ends outside is not drawn.
            if ((aIn || bIn) &&
                ((aIn && bIn) || Kez_LineRectClip(&exts, &a, &b))) {
                // A segment coming in from outside starts a new run at its clipped end, and one
                // going out ends the run after it, so two separate visits to the rectangle are not
                // joined by a line along its edge.
                if (!aIn) {
                    flush();
                }
                if (run.empty()) {
                    run.push_back({RoundShort(a.x), RoundShort(a.y)});
                }
                run.push_back({RoundShort(b.x), RoundShort(b.y)});
                if (!bIn) {
                    flush();
                }
            }
        }
        prev = q;
    }
    flush();
}

// Connected lines in requests of at most the server's size.
void DrawLines(Kez_Graph *graphPtr, Drawable drawable, LinePen *penPtr,
               XPoint *pts, size_t numPts)
{
    if (numPts < 2) {
        return;
    }
    Display *display = graphPtr->display;
    // The lower limit of 2 keeps the loop moving, because each round advances by count - 1.
    size_t max = (size_t)std::max(2L, Kez_MaxRequestSize(display, 4));
    for (size_t start = 0;;) {
        size_t count = std::min(max, numPts - start);
        XDrawLines(display, drawable, penPtr->traceGC, pts + start,
                   (int)count, CoordModeOrigin);
        if (start + count >= numPts) {
            break;
        }
        // Steps back by one point to share it: 10 points with room for 4 go out as 0 to 3, 3 to 6
        // and 6 to 9.
        start += count - 1;
    }
}

void DrawErrorBars(Kez_Graph *graphPtr, Drawable drawable,
                   LineTrace *tracePtr, LinePen *penPtr)
{
    PlayRange play(graphPtr);
    std::vector<XSegment> segs;
    for (ErrorBarSegment *s = tracePtr->segments; s != nullptr; s = s->next) {
        // The side is tested against the pen in use now, not against the one the trace was mapped
        // with, so an active pen can show other sides than the normal one.
        if ((s->flags & penPtr->errorBarShow) && play.Shows(s->index)) {
            segs.push_back({RoundShort(s->x1), RoundShort(s->y1),
                            RoundShort(s->x2), RoundShort(s->y2)});
        }
    }
    Display *display = graphPtr->display;
    SendInBatches(segs, Kez_MaxRequestSize(display, sizeof(XSegment)),
                  [&](XSegment *s0, int n) {
                      XDrawSegments(display, drawable, penPtr->errorBarGC,
                                    s0, n);
                  });
}

// The label of data point INDEX: its x, its y or both, each formatted
// into at most VALUE_LABEL_MAX bytes.
void FormatValueLabel(LineElement *elemPtr, LinePen *penPtr, int index,
                      char *buf, size_t bufSize)
{
    const char *fmt = penPtr->valueFormat;
    char xText[VALUE_LABEL_MAX + 1] = "", yText[VALUE_LABEL_MAX + 1] = "";
    Kez_Element *basePtr = &elemPtr->base;
    // The arrays can differ in length, so each index is tested by itself; a missing value gives an
    // empty text.
    if (index < basePtr->x.count) {
        kezline::FormatValue(fmt, basePtr->x.values[index], xText,
                             sizeof(xText));
    }
    if (index < basePtr->y.count) {
        kezline::FormatValue(fmt, basePtr->y.values[index], yText,
                             sizeof(yText));
    }
    kezgr::JoinValueLabel(penPtr->valueShow, xText, yText, buf, bufSize);
}

// Room for two texts of full length, with two bytes left for what joins them and the terminating
// zero.
constexpr size_t LABEL_BUF = 2 * VALUE_LABEL_MAX + 2;

void DrawValues(Kez_Graph *graphPtr, Drawable drawable, LineElement *elemPtr,
                LineTrace *tracePtr, LinePen *penPtr)
{
    PlayRange play(graphPtr);
    int mask = tracePtr->drawFlags;
    char text[LABEL_BUF];
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
        if ((p->flags & mask) != mask || !play.Shows(p->index)) {
            continue;
        }
        FormatValueLabel(elemPtr, penPtr, p->index, text, sizeof(text));
        Kez_DrawText(graphPtr->tkwin, drawable, text, &penPtr->valueStyle,
                     Round(p->x), Round(p->y));
    }
}

int GradientCalcProc(ClientData clientData, int x, int y, double *tPtr)
{
    auto *elemPtr = static_cast<LineElement *>(clientData);
    Kez_Axis *axisPtr = elemPtr->colorMapAxis;
    Kez_Point2d p = Kez_InvMap2D(elemPtr->base.obj.graphPtr, x, y,
                                 &elemPtr->base.axes);
    double value;
    // The axis given by -colormap decides which coordinate of the point picks the colour. With
    // data from 0 to 10 a value of 2.5 gives t = 0.25. An axis that is neither an x nor a y axis
    // cannot be evaluated and reports an error.
    if (axisPtr->obj.classId == KEZ_CID_AXIS_X) {
        value = p.x;
    } else if (axisPtr->obj.classId == KEZ_CID_AXIS_Y) {
        value = p.y;
    } else {
        return TCL_ERROR;
    }
    double range = axisPtr->valueRange.max - axisPtr->valueRange.min;
    double t = (value - axisPtr->valueRange.min) / range;
    // A data range of one value has no gradient: its low colour.
    *tPtr = std::isfinite(t) ? t : 0.0;
    return TCL_OK;
}

// Area fills are painted into a picture of the drawable's pixels under
// the polygon's bounding box, then painted back.
void DrawAreas(Kez_Graph *graphPtr, Drawable drawable, LineElement *elemPtr)
{
    Tk_Window tkwin = graphPtr->tkwin;
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        int n = tracePtr->numFillPts;
        if (n <= 2) {
            return;
        }
        std::vector<XPoint> pts((size_t)n);
        int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
        for (int i = 0; i < n; i++) {
            pts[(size_t)i] = XPt((int)tracePtr->fillPts[i].x,
                                 (int)tracePtr->fillPts[i].y);
            left = std::min(left, (int)pts[(size_t)i].x);
            top = std::min(top, (int)pts[(size_t)i].y);
            right = std::max(right, (int)pts[(size_t)i].x);
            bottom = std::max(bottom, (int)pts[(size_t)i].y);
        }
        // Both edge pixels belong to the box, hence the 1: from 10 to 19 it is 10 pixels wide.
        int width = right - left + 1, height = bottom - top + 1;
        Kez_PaintBrush brush = nullptr;
        bool gradient = false;
        Kez_Axis *cmap = elemPtr->colorMapAxis;
        // A colour map with a palette comes first, then the brush, then the background. The
        // gradient brush is made anew for each trace and must be freed on each way out, while the
        // other two belong to the element and must not be.
        if (cmap != nullptr && cmap->palette != nullptr) {
            brush = Kez_NewLinearGradientBrush();
            Kez_SetBrushOrigin(brush, -left, -top);
            Kez_SetLinearGradientBrushPalette(brush, cmap->palette);
            Kez_SetLinearGradientBrushCalcProc(brush, GradientCalcProc,
                                               elemPtr);
            gradient = true;
        } else if (elemPtr->areaBrush != nullptr) {
            brush = elemPtr->areaBrush;
        } else if (elemPtr->areaBackground != nullptr) {
            brush = Kez_Bg_PaintBrush(elemPtr->areaBackground);
        }
        if (brush == nullptr) {
            return;
        }
        Kez_Picture picture =
            Kez_DrawableToPicture(tkwin, drawable, left, top, width, height, 1.0f);
        if (picture == nullptr) {
            if (gradient) {
                Kez_FreeBrush(brush);
            }
            return;
        }
        if (!gradient) {
            Kez_SetBrushRegion(brush, 0, 0, width, height);
        }
        std::vector<Kez_Point2f> verts((size_t)n);
        for (int i = 0; i < n; i++) {
            // The picture starts at the corner of the bounding box, so the corners of the polygon
            // are moved by the same amount; the finished picture is painted back at left and top.
            verts[(size_t)i].x = (float)(pts[(size_t)i].x - left);
            verts[(size_t)i].y = (float)(pts[(size_t)i].y - top);
        }
        Kez_PaintPolygon(picture, n, verts.data(), brush);
        if (gradient) {
            Kez_FreeBrush(brush);
        }
        Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
        Kez_PaintPicture(painter, drawable, picture, 0, 0, width, height, left,
                         top, 0);
        Kez_FreePainter(painter);
        Kez_FreePicture(picture);
    });
}

void DrawNormalProc(Kez_Graph *graphPtr, Drawable drawable,
                    Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    if (elemPtr->traces == nullptr || graphPtr->tkwin == nullptr) {
        return;
    }
    // The areas of the whole element come first, so that none covers the line or symbols of
    // another trace. Within a trace the symbols come last and lie on top of the line.
    DrawAreas(graphPtr, drawable, elemPtr);
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        LinePen *penPtr = tracePtr->penPtr;
        tracePtr->drawFlags = 0;
        if (tracePtr->numSegments > 0) {
            DrawErrorBars(graphPtr, drawable, tracePtr, penPtr);
        }
        if (penPtr->valueShow != KEZ_FILL_NONE) {
            DrawValues(graphPtr, drawable, elemPtr, tracePtr, penPtr);
        }
        if (penPtr->lineWidth > 0) {
            DrawPolyline(graphPtr, drawable, tracePtr, penPtr);
        }
        if (penPtr->symbol.type != SYMBOL_NONE) {
            DrawSymbols(graphPtr, drawable, elemPtr, tracePtr, penPtr);
        }
    });
}

// The pen of the active drawing; an element whose -activepen is empty
// draws with the pens of its traces.
inline LinePen *ActivePen(LineElement *elemPtr, LineTrace *tracePtr)
{
    if (elemPtr->base.activePenPtr != nullptr) {
        return reinterpret_cast<LinePen *>(elemPtr->base.activePenPtr);
    }
    return tracePtr->penPtr;
}

void DrawActiveProc(Kez_Graph *graphPtr, Drawable drawable,
                    Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    if (elemPtr->traces == nullptr || graphPtr->tkwin == nullptr) {
        return;
    }
    // The active indices may have changed since the last map, so the marks on the points are
    // brought up to date before they are used.
    if ((basePtr->flags & KEZ_ELEM_ACTIVE_PENDING) &&
        basePtr->numActiveIndices >= 0) {
        MarkActivePoints(elemPtr);
    }
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        LinePen *penPtr = ActivePen(elemPtr, tracePtr);
        tracePtr->drawFlags = 0;
        if (tracePtr->numSegments > 0) {
            DrawErrorBars(graphPtr, drawable, tracePtr, penPtr);
        }
        if (penPtr->valueShow != KEZ_FILL_NONE) {
            DrawValues(graphPtr, drawable, elemPtr, tracePtr, penPtr);
        }
        // The line is redrawn just when the whole element is active. With a list of active indices
        // the symbols of those points alone are drawn, chosen by adding POINT_ACTIVE to the draw
        // mask.
        if (basePtr->numActiveIndices < 0 && penPtr->lineWidth > 0) {
            DrawPolyline(graphPtr, drawable, tracePtr, penPtr);
        }
        if (penPtr->symbol.type != SYMBOL_NONE) {
            if (basePtr->numActiveIndices >= 0) {
                tracePtr->drawFlags |= POINT_ACTIVE;
            }
            DrawSymbols(graphPtr, drawable, elemPtr, tracePtr, penPtr);
            tracePtr->drawFlags = 0;
        }
    });
}

void DrawSymbolProc(Kez_Graph *graphPtr, Drawable drawable,
                    Kez_Element *basePtr, int x, int y, int size)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    LinePen *penPtr = NormalPen(elemPtr);
    Tk_Window tkwin = graphPtr->tkwin;
    // traceGC is null as long as the pen has not been configured with a window.
    if (tkwin == nullptr || penPtr->traceGC == nullptr) {
        return;
    }
    Display *display = Tk_Display(tkwin);
    // Two rows of pixels, y and y + 1, make the sample line clearly visible, and it reaches size
    // pixels to either side of the centre. The symbol is drawn at the size given, without the zoom
    // scaling.
    if (penPtr->lineWidth > 0) {
        XDrawLine(display, drawable, penPtr->traceGC, x - size, y, x + size,
                  y);
        XDrawLine(display, drawable, penPtr->traceGC, x - size, y + 1,
                  x + size, y + 1);
    }
    if (penPtr->symbol.type != SYMBOL_NONE) {
        std::vector<Kez_Point2d> centre = {{(double)x, (double)y}};
        DrawSymbolShapes(tkwin, drawable, &penPtr->symbol, size, centre);
    }
}

// ---------------------------------------------------------------------
// Searching.

Kez_Chain *FindProc(Kez_Graph *graphPtr, Kez_Element *basePtr, int x, int y,
                    int radius)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    // Returned even when empty, and it passes to the caller. Its values are the data indices
    // themselves, stored in the pointer, so index 0 appears as a null value and is still a hit.
    Kez_Chain *chainPtr = Kez_Chain_Create();
    PlayRange play(graphPtr);
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
            if (!(p->flags & POINT_DATA) || !play.Shows(p->index)) {
                continue;
            }
            // Strictly less than the radius, so a radius of 0 finds nothing, not even a point
            // exactly there.
            if (hypot(x - (double)p->x, y - (double)p->y) < radius) {
                Kez_Chain_Append(chainPtr, (ClientData)(intptr_t)p->index);
            }
        }
    });
    return chainPtr;
}

void NearestPoint(Kez_Graph *graphPtr, LineElement *elemPtr,
                  Kez_NearestSearch *searchPtr)
{
    PlayRange play(graphPtr);
    Kez_Element *basePtr = &elemPtr->base;
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
            if (!(p->flags & POINT_DATA) || !play.Shows(p->index)) {
                continue;
            }
            double dx = fabs(p->x - (double)searchPtr->x);
            double dy = fabs(p->y - (double)searchPtr->y);
            double d = (searchPtr->along == KEZ_SEARCH_X)   ? dx
                       : (searchPtr->along == KEZ_SEARCH_Y) ? dy
                                                            : hypot(dx, dy);
            // The search record carries the best distance so far, also from elements searched
            // before, and just a closer point replaces it; of equal distances the first one found
            // stays. The point reported is the datum itself, not its screen position mapped back.
            if (d < searchPtr->distance) {
                searchPtr->element = basePtr;
                searchPtr->index = p->index;
                searchPtr->point.x = basePtr->x.values[p->index];
                searchPtr->point.y = basePtr->y.values[p->index];
                searchPtr->distance = d;
            }
        }
    });
}

// Distance along x from (x, y) to segment P-Q; the nearest point in *B.
double DistanceToX(double x, double y, Kez_Point2d p, Kez_Point2d q,
                   Kez_Point2d *bPtr)
{
    // Outside the span of the segment there is no point at this x. *bPtr is left unset then, which
    // is harmless because DBL_MAX cannot be less than the caller's best distance.
    if (x < std::min(p.x, q.x) || x > std::max(p.x, q.x)) {
        return DBL_MAX;
    }
    bPtr->x = x;
    if (fabs(p.x - q.x) < EPSILON) {
        bPtr->y = (fabs(p.y - y) < fabs(q.y - y)) ? p.y : q.y;
    } else if (fabs(p.y - q.y) < EPSILON) {
        bPtr->y = p.y;
    } else {
        // For a segment from (0,0) to (10,20) and the position (5,14), the line passes through y =
        // 10 at x = 5, and the distance is 4. The two branches above keep the division away from a
        // vertical segment.
        bPtr->y = p.y + (x - p.x) * (q.y - p.y) / (q.x - p.x);
    }
    return fabs(y - bPtr->y);
}

double DistanceToY(double x, double y, Kez_Point2d p, Kez_Point2d q,
                   Kez_Point2d *bPtr)
{
    Kez_Point2d b;
    // The same computation with x and y exchanged, in the arguments and then again in the result.
    double d = DistanceToX(y, x, {p.y, p.x}, {q.y, q.x}, &b);
    bPtr->x = b.y;
    bPtr->y = b.x;
    return d;
}

double DistanceToLine(int x, int y, Kez_Point2d p, Kez_Point2d q,
                      Kez_Point2d *bPtr)
{
    Kez_Point2d b = Kez_GetProjection(x, y, &p, &q);
    // The projection can fall beyond the ends of the segment; clamping brings it back to the
    // nearer end. For the segment (0,0) to (10,0) and the position (15,5) it moves from (15,0) to
    // (10,0).
    b.x = std::clamp(b.x, std::min(p.x, q.x), std::max(p.x, q.x));
    b.y = std::clamp(b.y, std::min(p.y, q.y), std::max(p.y, q.y));
    *bPtr = b;
    return hypot(b.x - x, b.y - y);
}

void NearestProc(Kez_Graph *graphPtr, Kez_Element *basePtr,
                 Kez_NearestSearch *searchPtr)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    LinePen *penPtr = NormalPen(elemPtr);
    int mode = searchPtr->mode;
    // In automatic mode the lines are searched if there are any: at least two points and a pen
    // with a width. Otherwise the points themselves are the targets.
    if (mode == KEZ_SEARCH_POINTS ||
        (mode == KEZ_SEARCH_AUTO &&
         (NUMBEROFPOINTS(basePtr) < 2 || penPtr->lineWidth < 1))) {
        NearestPoint(graphPtr, elemPtr, searchPtr);
        return;
    }
    PlayRange play(graphPtr);
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        for (LinePoint *p = tracePtr->Begin(); p + 1 < tracePtr->End(); p++) {
            if (!play.Shows(p->index)) {
                continue;
            }
            LinePoint *q = p + 1;
            Kez_Point2d a = {p->x, p->y}, b = {q->x, q->y}, nearest;
            double d;
            switch (searchPtr->along) {
            case KEZ_SEARCH_X:
                d = DistanceToX(searchPtr->x, searchPtr->y, a, b, &nearest);
                break;
            case KEZ_SEARCH_Y:
                d = DistanceToY(searchPtr->x, searchPtr->y, a, b, &nearest);
                break;
            default:
                d = DistanceToLine(searchPtr->x, searchPtr->y, a, b,
                                   &nearest);
                break;
            }
            if (d < searchPtr->distance) {
                searchPtr->element = basePtr;
                // The index is that of the start of the segment, while the point reported lies on
                // the line between two data and is found by mapping the screen position back.
                searchPtr->index = p->index;
                searchPtr->point = Kez_InvMap2D(graphPtr, nearest.x,
                                                nearest.y, &basePtr->axes);
                searchPtr->distance = d;
            }
        }
    });
    // A search along one axis can miss the lines altogether, for instance left of the first point.
    // When nothing lies within the allowed distance the points are tried as well.
    if (searchPtr->maxDistance < searchPtr->distance &&
        searchPtr->along != KEZ_SEARCH_BOTH) {
        NearestPoint(graphPtr, elemPtr, searchPtr);
    }
}

// ---------------------------------------------------------------------
// PostScript.

const unsigned char *PsDashes(LinePen *penPtr)
{
    return Kez_LineIsDashed(penPtr->dashes) ? penPtr->dashes.values : nullptr;
}

// Defines DrawSymbolProc, which the prologue's symbol procedures call
// to fill and outline each symbol.
void SymbolProcToPostScript(Kez_Ps ps, LinePen *penPtr)
{
    // The line and dash settings are written before the definition, the colours within it, so they
    // take effect whenever a symbol procedure calls it.
    LineSymbol *symPtr = &penPtr->symbol;
    if (symPtr->type != SYMBOL_NONE) {
        Kez_Ps_XSetLineWidth(ps, symPtr->outlineWidth);
        Kez_Ps_XSetDashes(ps, nullptr);
    } else {
        Kez_Ps_XSetLineAttributes(ps, penPtr->color,
                                  std::min(penPtr->lineWidth, INT_MAX - 2) + 2,
                                  PsDashes(penPtr), CapButt, JoinMiter);
    }
    Kez_Ps_Append(ps, "\n/DrawSymbolProc {\n");
    if (symPtr->type != SYMBOL_NONE) {
        // Null means no fill, and the default marker has become the pen's colour. The fill is
        // wrapped in gsave and grestore because filling uses up the path that the outline still
        // needs.
        XColor *fill = PenColor(penPtr, symPtr->fillColor);
        if (fill != nullptr) {
            Kez_Ps_Append(ps, "  ");
            Kez_Ps_XSetBackground(ps, fill);
            Kez_Ps_Append(ps, "  gsave fill grestore\n");
        }
        XColor *outline = PenColor(penPtr, symPtr->outlineColor);
        if (outline != nullptr && symPtr->outlineWidth > 0) {
            Kez_Ps_Append(ps, "  ");
            Kez_Ps_XSetForeground(ps, outline);
            Kez_Ps_Append(ps, "  stroke\n");
        }
    }
    Kez_Ps_Append(ps, "} def\n\n");
}

void SymbolsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps,
                         LineElement *elemPtr, LineTrace *tracePtr,
                         LinePen *penPtr)
{
    int size = ScaledSymbolSize(graphPtr, elemPtr, penPtr);
    // The definition has to precede the symbols, whose macros call it.
    SymbolProcToPostScript(ps, penPtr);
    double psSize = PsSymbolSize(penPtr->symbol.type, size);
    int mask = tracePtr->drawFlags | POINT_DATA;
    if (elemPtr->maxSymbols > 0) {
        mask |= POINT_SYMBOL;
    }
    PlayRange play(graphPtr);
    const char *macro = symbolMacros[penPtr->symbol.type];
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
        if ((p->flags & mask) == mask && play.Shows(p->index)) {
            Kez_Ps_Format(ps, "%g %g %g %s\n", (double)p->x, (double)p->y,
                          psSize, macro);
        }
    }
    tracePtr->drawFlags &= (unsigned short)~0x7;
}

void PolylineToPostScript(Kez_Graph *graphPtr, Kez_Ps ps,
                          LineTrace *tracePtr, LinePen *penPtr)
{
    Kez_Ps_XSetLineAttributes(ps, penPtr->color, penPtr->lineWidth,
                              PsDashes(penPtr), CapButt, JoinMiter);
    // For a dashed line with a gap colour, DashesProc first strokes the path solid in that colour
    // and then restores the state, so that the dashes are stroked over it. In other cases an empty
    // definition is written, as the polyline code calls the name regardless and an earlier trace
    // may have left its own.
    XColor *offColor = (penPtr->offDashColor == KEZ_COLOR_DEFAULT)
                           ? penPtr->color : penPtr->offDashColor;
    if (Kez_LineIsDashed(penPtr->dashes) && offColor != nullptr) {
        Kez_Ps_Append(ps, "/DashesProc {\n  gsave\n    ");
        Kez_Ps_XSetBackground(ps, offColor);
        Kez_Ps_Append(ps, "    ");
        Kez_Ps_XSetDashes(ps, nullptr);
        Kez_Ps_Append(ps, "stroke\n  grestore\n} def\n");
    } else {
        Kez_Ps_Append(ps, "/DashesProc {} def\n");
    }
    Kez_Ps_Append(ps, "% start trace\n");
    PlayRange play(graphPtr);
    std::vector<Kez_Point2d> pts;
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
        if (play.Shows(p->index)) {
            pts.push_back({p->x, p->y});
        }
    }
    Kez_GraphPsPolyline(ps, (int)pts.size(), pts.data());
    Kez_Ps_Append(ps, "% end trace\n");
}

// Only the sides the pen shows are printed, as on the screen.
void ErrorBarsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps,
                           LineTrace *tracePtr, LinePen *penPtr)
{
    Kez_Ps_XSetLineAttributes(ps, PenColor(penPtr, penPtr->errorBarColor),
                              penPtr->errorBarLineWidth, nullptr, CapButt,
                              JoinMiter);
    Kez_Ps_Append(ps, "/DashesProc {} def\n% start segments\nnewpath\n");
    PlayRange play(graphPtr);
    int mask = tracePtr->drawFlags;
    for (ErrorBarSegment *s = tracePtr->segments; s != nullptr; s = s->next) {
        if ((s->flags & mask) == mask && (s->flags & penPtr->errorBarShow) &&
            play.Shows(s->index)) {
            Kez_Ps_Format(ps, "  %g %g moveto %g %g lineto\n", (double)s->x1,
                          (double)s->y1, (double)s->x2, (double)s->y2);
        }
    }
    Kez_Ps_Append(ps, "DashesProc stroke\n% end segments\n");
}

void ValuesToPostScript(Kez_Graph *graphPtr, Kez_Ps ps, LineElement *elemPtr,
                        LineTrace *tracePtr, LinePen *penPtr)
{
    PlayRange play(graphPtr);
    int mask = tracePtr->drawFlags;
    char text[LABEL_BUF];
    for (LinePoint *p = tracePtr->Begin(); p != tracePtr->End(); p++) {
        if ((p->flags & mask) != mask || !play.Shows(p->index)) {
            continue;
        }
        FormatValueLabel(elemPtr, penPtr, p->index, text, sizeof(text));
        Kez_Ps_DrawText(ps, text, &penPtr->valueStyle, p->x, p->y);
    }
}

void TraceToPostScript(Kez_Graph *graphPtr, Kez_Ps ps, LineElement *elemPtr,
                       LineTrace *tracePtr, LinePen *penPtr, bool active)
{
    Kez_Element *basePtr = &elemPtr->base;
    // The same order as on the screen: error bars, labels, line, symbols. The mask starts at 0 and
    // is cleared again at the end, because the drawing procedures share the field.
    tracePtr->drawFlags = 0;
    if (tracePtr->numSegments > 0) {
        ErrorBarsToPostScript(graphPtr, ps, tracePtr, penPtr);
    }
    if (penPtr->valueShow != KEZ_FILL_NONE) {
        ValuesToPostScript(graphPtr, ps, elemPtr, tracePtr, penPtr);
    }
    if (penPtr->lineWidth > 0 && (!active || basePtr->numActiveIndices < 0)) {
        PolylineToPostScript(graphPtr, ps, tracePtr, penPtr);
    }
    if (penPtr->symbol.type != SYMBOL_NONE) {
        if (active && basePtr->numActiveIndices >= 0) {
            tracePtr->drawFlags |= POINT_ACTIVE;
        }
        SymbolsToPostScript(graphPtr, ps, elemPtr, tracePtr, penPtr);
        tracePtr->drawFlags = 0;
    }
}

// An area filled from a background prints in the background's border
// colour; brushes and colour maps are not printed, and no background
// is printed where the screen paints one of those instead.
void NormalToPostScriptProc(Kez_Graph *graphPtr, Kez_Ps ps,
                            Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    if (elemPtr->traces == nullptr) {
        return;
    }
    // The same precedence as in DrawAreas, so that a background hidden behind a brush or a colour
    // map on the screen is not printed in its place.
    bool gradient = elemPtr->colorMapAxis != nullptr &&
                    elemPtr->colorMapAxis->palette != nullptr;
    if (elemPtr->areaBackground != nullptr && elemPtr->areaBrush == nullptr &&
        !gradient) {
        XColor *colorPtr = Kez_Bg_BorderColor(elemPtr->areaBackground);
        ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
            if (tracePtr->numFillPts <= 0 || colorPtr == nullptr) {
                return;
            }
            Kez_Ps_Append(ps, "% start fill area\n");
            Kez_Ps_Polyline(ps, tracePtr->numFillPts, tracePtr->fillPts);
            Kez_Ps_XSetBackground(ps, colorPtr);
            Kez_Ps_Append(ps, "gsave fill grestore\n% end fill area\n");
        });
    }
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        TraceToPostScript(graphPtr, ps, elemPtr, tracePtr, tracePtr->penPtr,
                          false);
    });
}

void ActiveToPostScriptProc(Kez_Graph *graphPtr, Kez_Ps ps,
                            Kez_Element *basePtr)
{
    // ForEachTrace does nothing for an element not yet mapped, so no test for the chain is needed
    // here.
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    ForEachTrace(elemPtr, [&](LineTrace *tracePtr) {
        TraceToPostScript(graphPtr, ps, elemPtr, tracePtr,
                          ActivePen(elemPtr, tracePtr), true);
    });
}

void SymbolToPostScriptProc(Kez_Graph *, Kez_Ps ps, Kez_Element *basePtr,
                            double x, double y, int size)
{
    auto *elemPtr = reinterpret_cast<LineElement *>(basePtr);
    LinePen *penPtr = NormalPen(elemPtr);
    // Writes the definition for this pen before the one symbol, since the macro on the next lines
    // calls it.
    SymbolProcToPostScript(ps, penPtr);
    Kez_Ps_Format(ps, "%g %g %g %s\n", x, y,
                  PsSymbolSize(penPtr->symbol.type, size),
                  symbolMacros[penPtr->symbol.type]);
}

// ---------------------------------------------------------------------
// The class.

Kez_ElementProcs lineProcs = {
    NearestProc,          ConfigureProc,          DestroyProc,
    DrawActiveProc,       DrawNormalProc,         DrawSymbolProc,
    ExtentsProc,          FindProc,               ActiveToPostScriptProc,
    NormalToPostScriptProc, SymbolToPostScriptProc, MapProc,
};

// The constructor of line (class 7) and strip (class 8) elements.
Kez_Element *LineElement2(Kez_Graph *graphPtr, Kez_ClassId classId,
                          Kez_HashEntry *hPtr)
{
    // Zeroed memory matters: empty arenas, no traces, no contexts and no brushes are all
    // represented by zero.
    auto *elemPtr =
        static_cast<LineElement *>(Kez_AssertCalloc(1, sizeof(LineElement)));
    Kez_Element *basePtr = &elemPtr->base;
    basePtr->procsPtr = &lineProcs;
    basePtr->configSpecs =
        (classId == KEZ_CID_ELEM_LINE) ? lineSpecs : stripSpecs;
    basePtr->obj.name = Kez_GetHashKey(&graphPtr->elements.table, hPtr);
    Kez_GraphSetObjectClass(&basePtr->obj, classId);
    basePtr->obj.graphPtr = graphPtr;
    basePtr->flags = KEZ_ELEM_SCALE_SYMBOLS;
    // A copy, because the label is a string option that can be replaced and freed by a later
    // -label, while the name belongs to the element table.
    basePtr->label = Kez_AssertStrdup(basePtr->obj.name);
    basePtr->legendRelief = TK_RELIEF_FLAT;
    elemPtr->penDir = PEN_BOTH_DIRECTIONS;
    basePtr->stylePalette = Kez_Chain_Create();
    elemPtr->smooth = SMOOTH_NONE;
    InitLinePen(graphPtr, classId, &elemPtr->builtinPen);
    basePtr->builtinPenPtr = &elemPtr->builtinPen.base;
    // Tells the shared -styles parser how large a style record is. ConfigureProc allocates its
    // first style with the same size.
    kezLineStylesOption.clientData = (ClientData)(uintptr_t)sizeof(Kez_PenStyle);
    basePtr->hashEntry = hPtr;
    // The table holds the address of the whole record, which is also that of its base, so it may
    // be read back as a Kez_Element.
    Kez_SetHashValue(hPtr, elemPtr);
    return basePtr;
}

// The classes register themselves with the element and pen tables.
struct FillLineClass {
    FillLineClass()
    {
        // Runs when the program's static objects are built, before a graph can ask for a line
        // element or pen.
        kezElementClasses.lineElement = LineElement2;
        kezPenClasses.linePen = CreateLinePen;
    }
} fillLineClass;

}  // namespace

// The public names of the constructors.
extern "C" Kez_Element *Kez_LineElement2(Kez_Graph *graphPtr,
                                         Kez_ClassId classId,
                                         Kez_HashEntry *hPtr)
{
    return LineElement2(graphPtr, classId, hPtr);
}

extern "C" Kez_Pen *Kez_CreateLinePen2(Kez_Graph *graphPtr,
                                       Kez_ClassId classId,
                                       Kez_HashEntry *hPtr)
{
    return CreateLinePen(graphPtr, classId, hPtr);
}
