// kezGrLayout.cpp --
//
// Plot layout and axis mapping: how much room each margin needs for its
// axes, titles and legend, where the plot area lies, where each axis line,
// tick, label, title and colour bar goes, the grid lines, and the mapping
// of data values to window pixels and back.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kez.h"
#include "kezGrAxisInt.h"
#include "kezPictImage.h"

using namespace kezaxis;

namespace {

// The negated test also catches NaN, which becomes SHRT_MIN. Values that do not fit are held at
// the limits, since converting them directly would be undefined: 40000.0 gives 32767. Fractions
// are cut, so 12.9 gives 12.
short ClampShort(double v)
{
    if (!(v > SHRT_MIN)) {
        return SHRT_MIN;
    }
    if (v > SHRT_MAX) {
        return SHRT_MAX;
    }
    return static_cast<short>(v);
}

// Negative values and NaN give 0, and 70000.0 gives 65535.
unsigned short ClampUShort(double v)
{
    if (!(v > 0.0)) {
        return 0;
    }
    return (v > 65535.0) ? 65535 : static_cast<unsigned short>(v);
}

// Whether a major tick at T gets a label: with -labeloffset the label
// stands for the interval up to the next tick, so the middle of that
// interval must lie inside the axis.
bool LabelTest(Kez_Axis *axisPtr, double t, bool hasNext, double next)
{
    // With a tick at 10 and the next at 20 the tested value is 15. The last tick has no next one,
    // so it is tested by its own value, and next is not read.
    double v = (axisPtr->labelOffset && hasNext) ? t + (next - t) * 0.5 : t;
    return Kez_InRange(v, &axisPtr->axisRange);
}

// Axes of a margin's chain, held across scripts that may change it.
std::vector<Kez_Axis *> MarginAxes(Kez_Margin *marginPtr)
{
    // A margin without a chain gives an empty list.
    std::vector<Kez_Axis *> axes;
    if (marginPtr->axes == nullptr) {
        return axes;
    }
    for (Kez_ChainLink *link = marginPtr->axes->head; link != nullptr;
         link = link->next) {
        axes.push_back(static_cast<Kez_Axis *>(link->clientData));
    }
    return axes;
}

bool GraphAlive(Kez_Graph *graphPtr)
{
    return Kez_GraphAlive(graphPtr);
}

// The margin's size across its side, after measuring its axes.
int GetMarginGeometry(Kez_Graph *graphPtr, Kez_Margin *marginPtr)
{
    int maxTickWidth = 0, maxTickHeight = 0, count = 0;
    int64_t w = 0, h = 0;   // Sums of many axes' extents.
    int titleLength = 0;
    // The low bit of side is set for the left and right margins, whose axes run vertically and
    // take up width; the other two take up height.
    bool vertical = (marginPtr->side & 1);
    bool stacked = (graphPtr->flags & STACK_AXES);
    std::vector<Kez_Axis *> axes = MarginAxes(marginPtr);
    // The label commands run below may delete axes. Holding every axis of the list until the
    // release loop keeps the pointers readable, so the deleted flag can be tested.
    for (Kez_Axis *axisPtr : axes) {
        Tcl_Preserve(axisPtr);
    }
    for (Kez_Axis *axisPtr : axes) {
        // Leaves only the loop, not the function, so the axes held above are still released.
        if (!GraphAlive(graphPtr)) {
            break;
        }
        // A command run for an earlier axis may have deleted this one or moved it to another
        // margin; it then takes no room here.
        if (axisPtr->obj.deleted || (axisPtr->flags & AXIS_DELETE_PENDING) ||
            axisPtr->margin != marginPtr) {
            continue;
        }
        // Without this flag the sizes from the last measurement are used again and no label
        // command runs.
        if (graphPtr->flags & GET_AXIS_GEOMETRY) {
            Kez_GetAxisGeometry(graphPtr, axisPtr);
            // The same tests again, because measuring this axis may itself have run a script.
            if (!GraphAlive(graphPtr) || axisPtr->obj.deleted ||
                axisPtr->margin != marginPtr) {
                continue;
            }
        }
        // Hidden axes are measured but add nothing to the margin.
        if (axisPtr->flags & AXIS_HIDDEN) {
            continue;
        }
        count++;
        maxTickWidth = std::max<int>(maxTickWidth, axisPtr->maxLabelWidth);
        maxTickHeight = std::max<int>(maxTickHeight, axisPtr->maxLabelHeight);
        // Stacked axes share one strip, so the largest extent counts; otherwise they lie next to
        // each other and the extents add up. Widths of 40 and 55 need 55 when stacked and 95 when
        // not.
        if (stacked) {
            if (vertical) {
                w = std::max<int64_t>(w, axisPtr->width);
            } else {
                h = std::max<int64_t>(h, axisPtr->height);
            }
        } else {
            if (vertical) {
                w += axisPtr->width;
            } else {
                h += axisPtr->height;
            }
            if (axisPtr->titleAlternate) {
                titleLength = std::max<int>(titleLength, axisPtr->titleWidth);
            }
        }
    }
    for (Kez_Axis *axisPtr : axes) {
        Tcl_Release(axisPtr);
    }
    // The margin fields are shorts, so the 64-bit sums are cut to their range. The lower bound
    // gives even a margin without axes 3 pixels.
    w = std::clamp<int64_t>(w, 3, SHRT_MAX);
    h = std::clamp<int64_t>(h, 3, SHRT_MAX);
    marginPtr->maxTickWidth = ClampShort(maxTickWidth);
    marginPtr->maxTickHeight = ClampShort(maxTickHeight);
    marginPtr->width = ClampShort(static_cast<double>(w));
    marginPtr->height = ClampShort(static_cast<double>(h));
    marginPtr->numShownAxes = count;
    marginPtr->axesTitleLength = ClampShort(titleLength);
    marginPtr->axesOffset = ClampShort(static_cast<double>(vertical ? w : h));
    return marginPtr->axesOffset;
}

// Pixel of a tick value (exponents on a log scale) along the axis.
inline double MapTick(const Kez_Axis *axisPtr, double v, bool vertical)
{
    // The value becomes a fraction of the axis, then a pixel. With a range from 0 to 10, scale
    // 0.1, screenMin 50 and screenRange 200, the value 2 gives pixel 90. Window y grows downwards,
    // so a vertical axis flips the fraction and gives 210. A decreasing axis flips it as well, and
    // on a vertical one the two flips cancel out. No logarithm is taken here, unlike in Kez_HMap
    // and Kez_VMap.
    double t = (v - axisPtr->axisRange.min) * axisPtr->axisRange.scale;
    if (axisPtr->decreasing) {
        t = 1.0 - t;
    }
    if (vertical) {
        t = 1.0 - t;
    }
    return t * axisPtr->screenRange + axisPtr->screenMin;
}

// Coordinates across the axis: y values for the top and bottom margins, x values for the left and
// right ones. AxisOffsets fills them in, and MakeSegments and MapColorBar combine them with
// positions along the axis.
struct TickPlace {
    int axisLine;
    int majorTick;
    int minorTick;
    int label;
    int colorBar;
};

// Works out everything about an axis that depends on its side of the plot. The offset is the room
// already taken by axes nearer to the plot, and screenMin and screenRange must be set before the
// call, since the rectangle and title are derived from them.
void AxisOffsets(Kez_Graph *graphPtr, Kez_Axis *axisPtr, Kez_Margin *marginPtr,
                 int offset, TickPlace *placePtr)
{
    int lw = axisPtr->lineWidth;
    int lw2 = lw / 2;
    int tl = axisPtr->tickLength;
    bool shown = (axisPtr->flags & AXIS_SHOWTICKS) != 0;
    bool exterior = (axisPtr->flags & AXIS_EXTERIOR) != 0;
    // Minor ticks are two thirds as long as major ones: 8 gives 5. The multiplication must come
    // first, as 10 / 15 is 0 in integers.
    int tl2 = (shown && lw >= 1) ? tl * 10 / 15 : 0;
    int gap = (lw < 1) ? 2 : exterior ? lw + tl + 2 : tl + 2;
    int cb = axisPtr->colorBarThickness;
    // The same 4 pixels that Kez_GetAxisGeometry adds for a colour bar; the two must agree or the
    // bar and the labels would not fit the measured extent.
    int cbRoom = (cb > 0) ? cb + 4 : 0;
    int pbw = graphPtr->plotBorderWidth;
    bool solid = (graphPtr->plotRelief == TK_RELIEF_SOLID);
    bool stacked = (graphPtr->flags & STACK_AXES) != 0;
    bool vertical = (marginPtr->side & 1) != 0;
    // Stacked axes all reach across the whole margin, so their outer titles line up; otherwise an
    // axis reaches over its own extent.
    int extent = stacked ? marginPtr->axesOffset
                         : (vertical ? axisPtr->width : axisPtr->height);
    int line = 0, label = 0, away = 1;
    int smin = axisPtr->screenMin, srange = axisPtr->screenRange;
    int gLeft = graphPtr->left, gRight = graphPtr->right;
    int gTop = graphPtr->top, gBottom = graphPtr->bottom;
    switch (marginPtr->side) {
    // Example for an exterior axis: plot bottom 300, no offset or colour bar, border 1, line width
    // 1, tick length 8, relief not solid. The line is at 303, major ticks end at 311, minor ticks
    // at 308, and labels start at 313, two pixels past the ticks. An interior axis has its line at
    // 299, ticks up to 291 and labels at 303.
    case KEZ_MARGIN_BOTTOM: {
        axisPtr->titleAngle = 0.0;
        int base = gBottom + offset + cbRoom;
        if (exterior) {
            line = lw2 + pbw + base + (solid ? -1 : 2);
            label = line + 2 + ((lw >= 1) ? tl : 0);
        } else {
            line = base - lw2 - (solid ? 0 : 1);
            label = gBottom + pbw + 2;
        }
        // Upright and quarter-turned labels are centred under the tick. Others hang by the corner
        // nearest to it: 45 and 225 degrees use the top right corner, 135 and 315 the top left.
        float angle = axisPtr->tickAngle;
        if (std::fmod(angle, 90.0f) == 0.0f) {
            axisPtr->labelAnchor = TK_ANCHOR_N;
        } else if (angle < 90.0f || (angle >= 180.0f && angle < 270.0f)) {
            axisPtr->labelAnchor = TK_ANCHOR_NE;
        } else {
            axisPtr->labelAnchor = TK_ANCHOR_NW;
        }
        axisPtr->left = ClampShort(smin - lw2 - 2);
        axisPtr->right = ClampShort(smin + lw2 + srange - 1);
        axisPtr->top = ClampShort(gBottom + gap - tl);
        axisPtr->bottom = ClampShort(offset + gBottom + pbw +
                                     (stacked ? marginPtr->axesOffset
                                              : axisPtr->height) -
                                     1);
        // The alternate title stands past the right end of the axis at half its height; the normal
        // one is centred along the outer edge of the axis.
        if (axisPtr->titleAlternate) {
            axisPtr->titleAnchor = TK_ANCHOR_W;
            axisPtr->titlePos.x = axisPtr->right + 2;
            axisPtr->titlePos.y =
                offset + gBottom + pbw + axisPtr->height / 2;
        } else {
            axisPtr->titleAnchor = TK_ANCHOR_S;
            axisPtr->titlePos.x = (axisPtr->left + axisPtr->right) / 2;
            axisPtr->titlePos.y = offset + gBottom + pbw + extent - 2;
        }
        // This is the bar's top edge. The bar ends at the axis line and fills the room that cbRoom
        // kept free towards the plot.
        placePtr->colorBar = line - cb;
        away = 1;
        break;
    }
    // Mirrors the bottom case in x: distances are subtracted, because x shrinks away from the
    // plot. Labels are anchored at their right edge so that they end next to the ticks.
    case KEZ_MARGIN_LEFT: {
        axisPtr->titleAngle = 90.0;
        int base = gLeft - offset - cbRoom;
        if (exterior) {
            line = base - pbw - lw2 - (solid ? 0 : 3);
            label = line - 2 - ((lw >= 1) ? tl : 0);
        } else {
            line = base + lw2 - (solid ? 1 : 0);
            label = gLeft - pbw - 2;
        }
        axisPtr->labelAnchor = TK_ANCHOR_E;
        int x0 = gLeft - pbw - offset;
        axisPtr->left = ClampShort(x0 - extent);
        axisPtr->right = ClampShort(x0 - 3);
        axisPtr->top = ClampShort(smin - lw2 - 2);
        axisPtr->bottom = ClampShort(smin + lw2 + srange - 1);
        if (axisPtr->titleAlternate) {
            axisPtr->titleAnchor = TK_ANCHOR_SW;
            axisPtr->titlePos.x = x0 - axisPtr->width / 2;
            axisPtr->titlePos.y = axisPtr->top - 2;
        } else {
            axisPtr->titleAnchor = TK_ANCHOR_W;
            axisPtr->titlePos.x = stacked ? x0 - marginPtr->axesOffset
                                          : x0 + 2 - axisPtr->width;
            axisPtr->titlePos.y = (axisPtr->top + axisPtr->bottom) / 2;
        }
        // The bar is placed by its left edge, so here it starts at the line and extends towards
        // the plot, without subtracting its thickness.
        placePtr->colorBar = line;
        away = -1;
        break;
    }
    // Labels are anchored at their bottom edge, so they grow upwards, away from the plot.
    case KEZ_MARGIN_TOP: {
        axisPtr->titleAngle = 0.0;
        int c0 = gTop - offset;
        int base = c0 - cbRoom;
        if (exterior) {
            line = base - lw2 - pbw;
            label = line - 2 - ((lw >= 1) ? tl : 0);
        } else {
            line = base - lw2 - (solid ? 1 : 0);
            label = gTop - pbw - 2;
        }
        axisPtr->labelAnchor = TK_ANCHOR_S;
        axisPtr->left = ClampShort(smin - lw2 - 2);
        axisPtr->right = ClampShort(smin + lw2 + srange - 1);
        axisPtr->top = ClampShort(c0 - extent);
        axisPtr->bottom = ClampShort(c0);
        if (axisPtr->titleAlternate) {
            axisPtr->titleAnchor = TK_ANCHOR_W;
            axisPtr->titlePos.x = axisPtr->right + 2;
            axisPtr->titlePos.y = c0 - axisPtr->height / 2;
        } else {
            axisPtr->titleAnchor = TK_ANCHOR_N;
            axisPtr->titlePos.x = (axisPtr->left + axisPtr->right) / 2;
            axisPtr->titlePos.y = c0 + 2 - extent;
        }
        placePtr->colorBar = line - cb;
        away = -1;
        break;
    }
    // Handles the right margin, the one side without a case of its own. Titles are turned the
    // opposite way from those on the left.
    default: {
        axisPtr->titleAngle = 270.0;
        int base = gRight + offset + cbRoom;
        if (exterior) {
            line = base + lw2 + pbw + (solid ? -1 : 1);
            label = base + lw2 + pbw + 2 + ((lw >= 1) ? tl : 0);
        } else {
            line = base - lw2;
            label = line + 2;
        }
        axisPtr->labelAnchor = TK_ANCHOR_W;
        axisPtr->left = ClampShort(offset + gRight);
        axisPtr->right = ClampShort(gRight + offset + extent - 1);
        axisPtr->top = ClampShort(smin - lw2 - 2);
        axisPtr->bottom = ClampShort(smin + lw2 + srange - 1);
        if (axisPtr->titleAlternate) {
            axisPtr->titleAnchor = TK_ANCHOR_SE;
            axisPtr->titlePos.x = gRight + offset + axisPtr->width / 2;
            axisPtr->titlePos.y = axisPtr->top - 2;
        } else {
            axisPtr->titleAnchor = TK_ANCHOR_E;
            axisPtr->titlePos.x = gRight + offset + extent - 2;
            axisPtr->titlePos.y = (axisPtr->top + axisPtr->bottom) / 2;
        }
        placePtr->colorBar = line - cb;
        away = 1;
        break;
    }
    }
    // Exterior ticks point away from the plot and interior ones into it. Since away is 1 where
    // coordinates grow outwards and -1 where they shrink, one formula serves all four sides.
    int dir = exterior ? away : -away;
    placePtr->axisLine = line;
    placePtr->majorTick = line + tl * dir;
    placePtr->minorTick = line + tl2 * dir;
    // A position of zero or less is at or past the window's edge; it is replaced by one that lies
    // gap pixels from the line in the direction of the ticks.
    if (label <= 0) {
        label = line + gap * dir;
    }
    placePtr->label = label;
}

// Builds a line that crosses the axis at the pixel "at". Ticks pass the axis line and the tick's
// end as from and to, grid lines pass two opposite plot edges.
inline Kez_Segment2d MakeSegment(bool vertical, double at, int from, int to)
{
    Kez_Segment2d s;
    if (vertical) {
        s.p.x = from;
        s.q.x = to;
        s.p.y = s.q.y = at;
    } else {
        s.p.y = from;
        s.q.y = to;
        s.p.x = s.q.x = at;
    }
    return s;
}

// Most segments the ticks or the grid of one axis get: user tick lists
// are not coarsened, so their segments stop here.
constexpr int64_t kMaxSegments = 1 << 20;

// Room for the axis's tick segments, computed in 64 bits.
int64_t SegmentRoom(const Kez_Axis *axisPtr)
{
    // Each major tick gets room for itself, the minor ticks after it and one spare, and one more
    // slot holds the axis line. Five major and four minor ticks give 5 * 6 + 1 = 31. With no ticks
    // the result is 1, so the axis line still fits. The cap on minor keeps the product within 64
    // bits.
    int64_t major = std::max(axisPtr->majorSweep.count, 0);
    int64_t minor = std::clamp(axisPtr->minorSweep.count, 0, 100000000);
    return std::min(major * (minor + 2) + 1, kMaxSegments);
}

// Replaces the axis's segments with the axis line followed by its ticks, and gives each tick label
// its position. It needs the labels that Kez_GetAxisGeometry made and the places from AxisOffsets.
// The old array is freed on each call, so pointers into it do not survive.
void MakeSegments(Kez_Axis *axisPtr, const TickPlace &place, bool vertical)
{
    int64_t room = SegmentRoom(axisPtr);
    if (axisPtr->segments != nullptr) {
        Kez_Free(axisPtr->segments);
        axisPtr->segments = nullptr;
    }
    axisPtr->numSegments = 0;
    axisPtr->segments = static_cast<Kez_Segment2d *>(Kez_AssertMalloc(
        sizeof(Kez_Segment2d) * static_cast<size_t>(room)));
    Kez_Segment2d *segs = axisPtr->segments;
    int64_t n = 0;
    int line = place.axisLine;
    if (axisPtr->lineWidth >= 1) {
        double a = MapTick(axisPtr, axisPtr->axisRange.min, vertical);
        double b = MapTick(axisPtr, axisPtr->axisRange.max, vertical);
        Kez_Segment2d s;
        if (vertical) {
            s.p.x = s.q.x = line;
            s.p.y = a;
            s.q.y = b;
        } else {
            s.p.y = s.q.y = line;
            s.p.x = a;
            s.q.x = b;
        }
        // A range that maps to infinity or NaN gets no axis line.
        if (std::isfinite(a) && std::isfinite(b)) {
            segs[n++] = s;
        }
    }
    if (axisPtr->flags & AXIS_SHOWTICKS) {
        // Labels carry no link to their tick; they are matched by order. This loop must accept
        // ticks by the same LabelTest and MAXTICKS limit as Kez_GetAxisGeometry, or labels would
        // land on the wrong ticks.
        Kez_ChainLink *labelLink = axisPtr->tickLabels.head;
        TickSweep *major = &axisPtr->majorSweep;
        TickSweep *minor = &axisPtr->minorSweep;
        double t;
        bool more = FirstMajorTick(major, &t);
        int numLabels = 0;
        while (more && n < room) {
            double t2;
            bool hasNext = NextMajorTick(major, &t2);
            if (hasNext) {
                double m;
                // Stops one slot early, so that the major tick at t still finds room.
                for (bool ok = FirstMinorTick(minor, t, t2, &m);
                     ok && n < room - 1; ok = NextMinorTick(minor, &m)) {
                    // The range is tested for minor and major ticks separately: a major tick
                    // outside the axis can still have minor ticks that lie inside.
                    if (Kez_InRange(m, &axisPtr->axisRange)) {
                        segs[n++] = MakeSegment(vertical,
                                                MapTick(axisPtr, m, vertical),
                                                line, place.minorTick);
                    }
                }
            }
            if (n < room && Kez_InRange(t, &axisPtr->axisRange)) {
                segs[n++] = MakeSegment(vertical, MapTick(axisPtr, t, vertical),
                                        line, place.majorTick);
            }
            // Independent of whether the tick itself was drawn, because -labeloffset may test
            // another value. An empty or used-up label list just leaves the remaining ticks
            // without labels.
            if (numLabels < MAXTICKS && LabelTest(axisPtr, t, hasNext, t2) &&
                labelLink != nullptr) {
                auto *labelPtr = static_cast<TickLabel *>(labelLink->clientData);
                double at = MapTick(axisPtr, t, vertical);
                if (vertical) {
                    labelPtr->anchorPos.x = place.label;
                    labelPtr->anchorPos.y = at;
                } else {
                    labelPtr->anchorPos.x = at;
                    labelPtr->anchorPos.y = place.label;
                }
                labelLink = labelLink->next;
                numLabels++;
            }
            t = t2;
            more = hasNext;
        }
    }
    axisPtr->numSegments = static_cast<int>(n);
}

// Makes the array large enough and marks it empty. It does not shrink, so repeated layouts reuse
// the memory, and the old lines are not copied because the caller fills it anew. A room of zero
// still allocates one entry.
void GrowGrid(AxisGrid *gridPtr, int64_t room)
{
    room = std::clamp<int64_t>(room, 1, kMaxSegments);
    if (gridPtr->numAllocated < room) {
        if (gridPtr->segments != nullptr) {
            Kez_Free(gridPtr->segments);
        }
        gridPtr->segments = static_cast<Kez_Segment2d *>(Kez_AssertMalloc(
            sizeof(Kez_Segment2d) * static_cast<size_t>(room)));
        gridPtr->numAllocated = static_cast<int>(room);
    }
    gridPtr->numUsed = 0;
}

// Collects lines right across the plot area at the same values as the ticks. Major and minor lines
// go into separate arrays, each filled no further than its allocation.
void MapGridlines(Kez_Graph *graphPtr, Kez_Axis *axisPtr, bool vertical)
{
    TickSweep *major = &axisPtr->majorSweep;
    TickSweep *minor = &axisPtr->minorSweep;
    bool withMinor = (axisPtr->flags & AXIS_GRIDMINOR) != 0;
    GrowGrid(&axisPtr->majorGrid, major->count);
    if (withMinor) {
        // The product is formed in 64 bits, since 1000 major by 10000000 minor ticks would
        // overflow an int; GrowGrid then cuts it to kMaxSegments.
        GrowGrid(&axisPtr->minorGrid,
                 static_cast<int64_t>(std::max(major->count, 0)) *
                     std::clamp(minor->count, 0, 100000000));
    } else {
        // Drops minor lines left from an earlier layout, while their memory is kept.
        axisPtr->minorGrid.numUsed = 0;
    }
    int from = vertical ? graphPtr->left : graphPtr->top;
    int to = vertical ? graphPtr->right : graphPtr->bottom;
    AxisGrid *mg = &axisPtr->majorGrid, *ng = &axisPtr->minorGrid;
    double t;
    bool more = FirstMajorTick(major, &t);
    while (more && mg->numUsed < mg->numAllocated) {
        double t2;
        bool hasNext = NextMajorTick(major, &t2);
        // Minor lines need a following major tick to lie before, so none come after the last one.
        if (withMinor && hasNext) {
            double m;
            for (bool ok = FirstMinorTick(minor, t, t2, &m);
                 ok && ng->numUsed < ng->numAllocated;
                 ok = NextMinorTick(minor, &m)) {
                if (Kez_InRange(m, &axisPtr->axisRange)) {
                    ng->segments[ng->numUsed++] = MakeSegment(
                        vertical, MapTick(axisPtr, m, vertical), from, to);
                }
            }
        }
        if (mg->numUsed < mg->numAllocated &&
            Kez_InRange(t, &axisPtr->axisRange)) {
            mg->segments[mg->numUsed++] =
                MakeSegment(vertical, MapTick(axisPtr, t, vertical), from, to);
        }
        t = t2;
        more = hasNext;
    }
}

// The bar spans the axis from end to end. Which end has the smaller pixel depends on the axis's
// direction, hence the minimum. Adding 1 counts both end pixels: ends at 50 and 250 give a length
// of 201.
void MapColorBar(Kez_Axis *axisPtr, const TickPlace &place, bool vertical)
{
    double a = MapTick(axisPtr, axisPtr->axisRange.min, vertical);
    double b = MapTick(axisPtr, axisPtr->axisRange.max, vertical);
    double lo = std::min(a, b), diff = std::fabs(a - b) + 1.0;
    int thickness = axisPtr->colorBarThickness;
    if (vertical) {
        axisPtr->colorBarX = ClampShort(place.colorBar);
        axisPtr->colorBarY = ClampShort(lo);
        axisPtr->colorBarWidth = ClampShort(thickness);
        axisPtr->colorBarHeight = ClampShort(diff);
    } else {
        axisPtr->colorBarX = ClampShort(lo);
        axisPtr->colorBarY = ClampShort(place.colorBar);
        axisPtr->colorBarWidth = ClampShort(diff);
        axisPtr->colorBarHeight = ClampShort(thickness);
    }
}

} // namespace

/*
 * Makes the axis's tick labels (running its -command) and its extent
 * across its margin.  A label command may destroy the graph or delete the
 * axis: the labels made so far are then dropped.
 */
extern "C" void Kez_GetAxisGeometry(Kez_Graph *graphPtr, Kez_Axis *axisPtr)
{
    FreeTickLabels(axisPtr);
    bool exterior = (axisPtr->flags & AXIS_EXTERIOR) != 0;
    // Extent added up so far. Only an exterior axis beside a plot whose relief is not solid starts
    // with its line width and 2 pixels.
    int e = (exterior && graphPtr->plotRelief != TK_RELIEF_SOLID)
                ? axisPtr->lineWidth + 2
                : 0;
    axisPtr->maxLabelWidth = axisPtr->maxLabelHeight = 0;
    bool vertical = AxisIsVertical(axisPtr);
    if (axisPtr->flags & AXIS_SHOWTICKS) {
        // The values first: a label command may reset the sweeps.
        std::vector<double> values;
        // Walks a copy, so the position of the axis's own sweep is not moved.
        TickSweep sweep = axisPtr->majorSweep;
        double t;
        bool more = FirstMajorTick(&sweep, &t);
        // Ticks past MAXTICKS get no label; MakeSegments applies the same limit.
        while (more && static_cast<int>(values.size()) < MAXTICKS) {
            double t2;
            bool hasNext = NextMajorTick(&sweep, &t2);
            if (LabelTest(axisPtr, t, hasNext, t2)) {
                values.push_back(t);
            }
            t = t2;
            more = hasNext;
        }
        std::vector<TickLabel *> labels;
        labels.reserve(values.size());
        bool alive = true;
        if (axisPtr->formatCmd != nullptr) {
            // Only this branch runs scripts, so only it needs the guard. It is asked after each
            // label, before the axis is touched again.
            AxisGuard guard(axisPtr);
            for (double v : values) {
                labels.push_back(MakeLabel(axisPtr, v));
                if (!guard.Alive()) {
                    alive = false;
                    break;
                }
            }
        } else {
            for (double v : values) {
                labels.push_back(MakeLabel(axisPtr, v));
            }
        }
        if (!alive) {
            // These labels are not yet in the axis's chain, so nothing else would free them. The
            // axis must not be used any more here.
            for (TickLabel *labelPtr : labels) {
                Kez_Free(labelPtr);
            }
            return;
        }
        // Cleared once more, because a label command could have led to another measurement of this
        // axis, whose labels would otherwise stay in front of the new ones.
        FreeTickLabels(axisPtr);
        int maxW = 0, maxH = 0;
        float angle = axisPtr->tickAngle;
        for (TickLabel *labelPtr : labels) {
            int w = 0, h = 0;
            if (axisPtr->tickFont != nullptr) {
                Kez_GetTextExtents(axisPtr->tickFont, 0, labelPtr->string, -1,
                                   &w, &h);
            }
            // The label keeps its size before rotation, while the maxima below use the rotated
            // box, since that is the room it takes up.
            labelPtr->width = ClampUShort(w);
            labelPtr->height = ClampUShort(h);
            if (angle != 0.0f) {
                double rw, rh;
                Kez_GetBoundingBox(w, h, angle, &rw, &rh, nullptr);
                // For sizes of zero or more this drops the fraction: 12.7 gives 12.
                w = static_cast<int>(rw + 1.0) - 1;
                h = static_cast<int>(rh + 1.0) - 1;
            }
            maxW = std::max(maxW, w);
            maxH = std::max(maxH, h);
            Kez_Chain_Append(&axisPtr->tickLabels, labelPtr);
        }
        axisPtr->maxLabelWidth = ClampUShort(maxW);
        axisPtr->maxLabelHeight = ClampUShort(maxH);
        // A vertical axis needs the widest label plus a gap of 5 if there is any text; a
        // horizontal one needs the tallest label. Example for an exterior vertical axis, relief
        // not solid, line width 1, labels 30 wide and ticks 8 long: 3 + 35 + 1 + 4 + 8 = 51. A
        // normal title 14 high then makes it 67.
        if (vertical) {
            e += maxW + ((maxW > 0) ? 5 : 0);
        } else {
            e += maxH;
        }
        if (exterior) {
            e += (12 * axisPtr->lineWidth) / 8;
        }
        e += 4;
        if (axisPtr->lineWidth > 0 && exterior) {
            e += axisPtr->tickLength;
        }
    }
    if (axisPtr->title != nullptr) {
        // An alternate title stands beyond the end of the axis, so the extent only has to be at
        // least as large as it; a normal title adds its own strip.
        if (axisPtr->titleAlternate) {
            e = std::max<int>(e, axisPtr->titleHeight);
        } else {
            e += axisPtr->titleHeight + 2;
        }
    }
    if (axisPtr->colorBarThickness > 0) {
        e += axisPtr->colorBarThickness + 4;
    }
    // Sets only the size across the margin. The size along it depends on the plot area and is set
    // later by Kez_MapAxes.
    if (vertical) {
        axisPtr->width = ClampShort(e);
    } else {
        axisPtr->height = ClampShort(e);
    }
}

/*
 * Computes the margin sizes, the plot rectangle, the mapping ranges and
 * the title position from the window size and the graph's options.
 */
extern "C" void Kez_LayoutGraph(Kez_Graph *graphPtr)
{
    // A window without a size yet is laid out as 400 by 400, and the result is stored back into
    // the graph at the end.
    int width = (graphPtr->width > 0) ? graphPtr->width : 400;
    int height = (graphPtr->height > 0) ? graphPtr->height : 400;
    // Measuring runs label commands, which may destroy the graph. The hold keeps its memory
    // readable through all four calls; if it died, the layout stops before writing anything more.
    Tcl_Preserve(graphPtr);
    int left = GetMarginGeometry(graphPtr, graphPtr->leftMargin);
    int right = GetMarginGeometry(graphPtr, graphPtr->rightMargin);
    int top = GetMarginGeometry(graphPtr, graphPtr->topMargin);
    int bottom = GetMarginGeometry(graphPtr, graphPtr->bottomMargin);
    bool alive = GraphAlive(graphPtr);
    Tcl_Release(graphPtr);
    if (!alive) {
        return;
    }
    Kez_Margin *lm = graphPtr->leftMargin, *rm = graphPtr->rightMargin;
    Kez_Margin *tm = graphPtr->topMargin, *bm = graphPtr->bottomMargin;
    int reqLeft = graphPtr->reqLeftMargin, reqRight = graphPtr->reqRightMargin;
    int reqTop = graphPtr->reqTopMargin, reqBottom = graphPtr->reqBottomMargin;

    // Labels on horizontal axes are centred on their ticks, so the one at the end of an axis can
    // stick out by half its width. A widest label of 60 keeps the side margins at 33 or more. The
    // next line does the same for the heights of labels on vertical axes.
    int minSide = std::max(bm->maxTickWidth, tm->maxTickWidth) / 2 + 3;
    int minTopBottom = std::max(lm->maxTickHeight, rm->maxTickHeight) / 2;
    // A requested margin replaces the measured one completely; the minimum applies only to
    // automatic margins.
    left = (reqLeft > 0) ? reqLeft : std::max(left, minSide);
    right = (reqRight > 0) ? reqRight : std::max(right, minSide);
    top = (reqTop > 0) ? reqTop : std::max(top, minTopBottom);
    bottom = (reqBottom > 0) ? reqBottom : std::max(bottom, minTopBottom);
    if (graphPtr->title != nullptr) {
        top += graphPtr->titleHeight + 6;
    }
    // The room that the inset and the plot border take on each side, hence counted twice in the
    // sums below.
    int b = graphPtr->inset + graphPtr->plotBorderWidth;
    // A first estimate for the legend, which has to be laid out before its own size is known.
    // Unless requested, both sizes are worked out again once the legend has its margin, and until
    // then they may be negative.
    int plotWidth = (graphPtr->reqPlotWidth > 0)
                        ? graphPtr->reqPlotWidth
                        : width - 2 * b - left - right;
    int plotHeight = (graphPtr->reqPlotHeight > 0)
                         ? graphPtr->reqPlotHeight
                         : height - 2 * b - top - bottom;
    // The legend is reached through hooks that may be unset, so each one is tested before use. It
    // must be mapped before its width and height are asked for.
    if (kezGraphHooks.mapLegend != nullptr) {
        kezGraphHooks.mapLegend(graphPtr, plotWidth, plotHeight);
    }
    bool legendShown = kezGraphHooks.legendIsHidden != nullptr &&
                       kezGraphHooks.legendSite != nullptr &&
                       !kezGraphHooks.legendIsHidden(graphPtr);
    if (legendShown) {
        int lw = kezGraphHooks.legendWidth ? kezGraphHooks.legendWidth(graphPtr)
                                           : 0;
        int lh = kezGraphHooks.legendHeight
                     ? kezGraphHooks.legendHeight(graphPtr)
                     : 0;
        // The legend widens the margin it stands in by its size and a gap of 2. For other sites it
        // takes no margin room.
        switch (kezGraphHooks.legendSite(graphPtr)) {
        case KEZ_LEGEND_RIGHT: right += lw + 2; break;
        case KEZ_LEGEND_LEFT: left += lw + 2; break;
        case KEZ_LEGEND_BOTTOM: bottom += lh + 2; break;
        case KEZ_LEGEND_TOP: top += lh + 2; break;
        default: break;
        }
    }
    if (graphPtr->reqPlotWidth <= 0) {
        // At least one pixel remains however large the margins are; this also keeps the height
        // below from being a zero divisor.
        plotWidth = std::max(1, width - 2 * b - left - right);
    }
    if (graphPtr->reqPlotHeight <= 0) {
        plotHeight = std::max(1, height - 2 * b - top - bottom);
    }
    // The aspect ratio shrinks the side that is too long and gives the rest to the right or top
    // margin. A 600 by 200 plot with aspect 2 has ratio 3, so it becomes 400 wide and the right
    // margin grows by 200. A 200 by 200 plot becomes 100 high and the top margin grows by 100. If
    // either plot size was requested, the aspect is ignored.
    if (graphPtr->reqPlotWidth <= 0 && graphPtr->reqPlotHeight <= 0 &&
        graphPtr->aspect > 0.0f) {
        double ratio = static_cast<double>(plotWidth) / plotHeight;
        if (ratio > graphPtr->aspect) {
            int sw = std::max(1, static_cast<int>(
                                     std::min<double>(graphPtr->aspect * plotHeight,
                                              static_cast<double>(INT_MAX))));
            right += plotWidth - sw;
            plotWidth = sw;
        } else {
            int sh = std::max(1, static_cast<int>(
                                     std::min<double>(plotWidth / graphPtr->aspect,
                                              static_cast<double>(INT_MAX))));
            top += plotHeight - sh;
            plotHeight = sh;
        }
    }
    // Requested margins are exact; automatic ones make room for the
    // alternate titles of the crossing margins.
    if (reqLeft > 0) {
        // Takes back what the legend may have added to a requested margin; for the other sides
        // below this also covers the title and the aspect ratio.
        left = reqLeft;
    }
    if (reqRight > 0) {
        right = reqRight;
    } else {
        right = std::max<int>(right, std::max(bm->axesTitleLength,
                                              tm->axesTitleLength));
    }
    if (reqTop > 0) {
        top = reqTop;
    } else {
        top = std::max<int>(top, std::max(lm->axesTitleLength,
                                          rm->axesTitleLength));
    }
    if (reqBottom > 0) {
        bottom = reqBottom;
    }
    if (graphPtr->reqPlotWidth > 0) {
        int total = left + 2 * b + plotWidth + right;
        // Spare width is split between the automatic margins. With a window of 400 and a total of
        // 300, half is 50: both margins grow by 50, or a single automatic one by 100. An odd spare
        // pixel is left over.
        if (total < width) {
            int half = (width - total) / 2;
            if (reqLeft > 0 && reqRight > 0) {
                // Both margins fixed: nothing moves.
            } else if (reqLeft > 0) {
                right += 2 * half;
            } else if (reqRight > 0) {
                left += 2 * half;
            } else {
                left += half;
                right += half;
            }
        } else {
            // The requested plot and its margins do not fit, so the graph becomes wider than the
            // window size it was given.
            width = total;
        }
    }
    // The same rules as for the width: spare height goes to the automatic margins, and a total
    // that is too large raises the height.
    if (graphPtr->reqPlotHeight > 0) {
        int total = top + 2 * b + plotHeight + bottom;
        if (total < height) {
            int half = (height - total) / 2;
            if (reqTop > 0 && reqBottom > 0) {
            } else if (reqTop > 0) {
                bottom += 2 * half;
            } else if (reqBottom > 0) {
                top += 2 * half;
            } else {
                top += half;
                bottom += half;
            }
        } else {
            height = total;
        }
    }
    graphPtr->width = width;
    graphPtr->height = height;
    graphPtr->left = ClampShort(b + left);
    graphPtr->top = ClampShort(b + top);
    graphPtr->right = ClampShort(width - right - b);
    graphPtr->bottom = ClampShort(height - bottom - b);
    if (graphPtr->plotRelief == TK_RELIEF_SOLID) {
        graphPtr->left--;
        graphPtr->top--;
    }
    // From here on the margin sizes include the inset, unlike the local values; the plot border is
    // in neither.
    lm->width = ClampShort(left + graphPtr->inset);
    rm->width = ClampShort(right + graphPtr->inset);
    tm->height = ClampShort(top + graphPtr->inset);
    bm->height = ClampShort(bottom + graphPtr->inset);

    // Data is mapped into the plot area less its padding. Kez_MapAxes copies these offsets and
    // ranges into the axes, so it has to run after this function. A range of at least 1 keeps the
    // scales below finite when the padding is larger than the plot.
    graphPtr->vOffset = graphPtr->top + graphPtr->yPad.side1;
    graphPtr->vRange = std::max(1, plotHeight - graphPtr->yPad.side1 -
                                       graphPtr->yPad.side2);
    graphPtr->hOffset = graphPtr->left + graphPtr->xPad.side1;
    graphPtr->hRange = std::max(1, plotWidth - graphPtr->xPad.side1 -
                                       graphPtr->xPad.side2);
    graphPtr->vScale = 1.0f / graphPtr->vRange;
    graphPtr->hScale = 1.0f / graphPtr->hRange;
    graphPtr->titleY = ClampShort(graphPtr->inset + 3);
    graphPtr->titleX = ClampShort((graphPtr->left + graphPtr->right) / 2);
}

/*
 * Places every shown axis in its margin: its screen range, rectangle,
 * title and label anchors, tick and axis-line segments, colour bar and
 * grid lines.
 */
extern "C" void Kez_MapAxes(Kez_Graph *graphPtr)
{
    if (graphPtr->tkwin == nullptr) {
        return;     // Destroyed by a script of the layout.
    }
    bool stacked = (graphPtr->flags & STACK_AXES) != 0;
    for (Kez_Margin &margin : graphPtr->margins) {
        // Both counters start from zero on each pass, since the axes of a margin are placed one
        // after another from the plot outwards or along the stack.
        margin.stackPosition = 0;
        margin.axisOffset = 0;
        if (margin.axes == nullptr) {
            continue;
        }
        bool vertical = (margin.side & 1) != 0;
        // A first pass over the chain, because the share of a stacked axis depends on the total
        // weight and number of the shown ones.
        double total = 0.0;
        int numAxes = 0;
        for (Kez_ChainLink *link = margin.axes->head; link != nullptr;
             link = link->next) {
            auto *axisPtr = static_cast<Kez_Axis *>(link->clientData);
            if (AxisIsShown(axisPtr)) {
                total += axisPtr->weight;
                numAxes++;
            }
        }
        int64_t stackPos = 0;
        for (Kez_ChainLink *link = margin.axes->head; link != nullptr;
             link = link->next) {
            auto *axisPtr = static_cast<Kez_Axis *>(link->clientData);
            if (axisPtr->flags & AXIS_DELETE_PENDING) {
                continue;
            }
            // Each axis starts with the whole length of the plot. This comes before the hidden
            // test, so hidden axes can still map data values.
            if (vertical) {
                axisPtr->screenMin = graphPtr->vOffset;
                axisPtr->screenRange = graphPtr->vRange;
                axisPtr->height =
                    ClampShort(graphPtr->bottom - graphPtr->top);
            } else {
                axisPtr->screenMin = graphPtr->hOffset;
                axisPtr->screenRange = graphPtr->hRange;
                axisPtr->width = ClampShort(graphPtr->right - graphPtr->left);
            }
            axisPtr->screenRange = std::max(axisPtr->screenRange, 1);
            axisPtr->screenScale = 1.0 / axisPtr->screenRange;
            if (axisPtr->flags & AXIS_HIDDEN) {
                continue;
            }
            if (axisPtr->reqNumMajorTicks < 1) {
                axisPtr->reqNumMajorTicks = 4;
            }
            TickPlace place;
            if (stacked) {
                // Each axis gets its weight's part of the length left after the gaps. With a range
                // of 310, spacing 10 and weights 1 and 2, the shares are 100 and 200. If all
                // weights are zero, each axis gets the full range.
                double share = (total > 0.0)
                                   ? axisPtr->weight / total *
                                         (axisPtr->screenRange -
                                          (numAxes - 1.0) *
                                              graphPtr->axisSpacing)
                                   : axisPtr->screenRange;
                int ishare = static_cast<int>(
                    std::clamp(share, 1.0, static_cast<double>(SHRT_MAX)));
                if (vertical) {
                    axisPtr->height = ClampShort(ishare);
                } else {
                    axisPtr->width = ClampShort(ishare);
                }
                // Leaves half the height of a digit free at both ends, so that the end labels of
                // neighbouring axes do not run into each other. A share of 100 with digits 12 high
                // starts 6 pixels in and is 88 long. A single axis keeps its full range.
                if (numAxes > 1) {
                    int hz = 0, wz = 0;
                    if (axisPtr->tickFont != nullptr) {
                        Kez_GetTextExtents(axisPtr->tickFont, 0, "0", 1, &wz,
                                           &hz);
                    }
                    axisPtr->screenMin = static_cast<int>(std::min<int64_t>(
                        axisPtr->screenMin + stackPos + hz / 2, INT_MAX / 2));
                    axisPtr->screenRange = std::max(ishare - hz, 1);
                    // Advances by the whole share and the gap, not by the shortened range. The cap
                    // keeps the later sum within an int.
                    stackPos = std::min<int64_t>(
                        stackPos + ishare + graphPtr->axisSpacing, INT_MAX / 4);
                    axisPtr->screenScale = 1.0 / axisPtr->screenRange;
                }
                // In a stack margin.axisOffset stays 0, so all axes lie at the same distance from
                // the plot.
                AxisOffsets(graphPtr, axisPtr, &margin, margin.axisOffset,
                            &place);
                MakeSegments(axisPtr, place, vertical);
            } else {
                AxisOffsets(graphPtr, axisPtr, &margin, margin.axisOffset,
                            &place);
                MakeSegments(axisPtr, place, vertical);
                if (axisPtr->colorBarThickness > 0) {
                    MapColorBar(axisPtr, place, vertical);
                }
                // The next axis starts where this one ends, using the extent measured by
                // Kez_GetAxisGeometry.
                margin.axisOffset = ClampShort(
                    margin.axisOffset +
                    (vertical ? axisPtr->width : axisPtr->height));
            }
            margin.stackPosition = ClampShort(static_cast<double>(stackPos));
            // Without major ticks there is nothing to draw, and setting the counts to zero hides
            // grid lines of an earlier layout while keeping their arrays.
            if ((axisPtr->flags & AXIS_GRID) &&
                axisPtr->majorSweep.count > 0) {
                MapGridlines(graphPtr, axisPtr, vertical);
            } else {
                axisPtr->majorGrid.numUsed = axisPtr->minorGrid.numUsed = 0;
            }
            axisPtr->flags &= ~AXIS_DIRTY;
        }
    }
    // Axes in no margin are not drawn but still map values: through the
    // whole plot area, x axes across and y axes down.
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->axes.table,
                                                  &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
        if (axisPtr->margin != nullptr) {
            continue;
        }
        if (Kez_AxisIsHorizontal(axisPtr)) {
            axisPtr->screenMin = graphPtr->hOffset;
            axisPtr->screenRange = std::max(graphPtr->hRange, 1);
        } else {
            axisPtr->screenMin = graphPtr->vOffset;
            axisPtr->screenRange = std::max(graphPtr->vRange, 1);
        }
        axisPtr->screenScale = 1.0 / axisPtr->screenRange;
    }
}

// Data value to window x. On a log scale the range holds exponents, so the value is turned into
// one first; zero is left out because its logarithm is minus infinity. With a range from 0 to 3,
// screenMin 50 and screenRange 300, the value 100 becomes exponent 2 and pixel 250.
extern "C" double Kez_HMap(Kez_Axis *axisPtr, double x)
{
    if (axisPtr->scale == AXIS_SCALE_LOG && x != 0.0) {
        x = std::log10(std::fabs(x));
    }
    double t = (x - axisPtr->axisRange.min) * axisPtr->axisRange.scale;
    if (axisPtr->decreasing) {
        t = 1.0 - t;
    }
    return t * axisPtr->screenRange + axisPtr->screenMin;
}

// Data value to window y. The final flip puts the largest value of an increasing axis at
// screenMin, the top. Values of zero or less skip the logarithm, which has no finite result for
// them.
extern "C" double Kez_VMap(Kez_Axis *axisPtr, double y)
{
    if (axisPtr->scale == AXIS_SCALE_LOG && y > 0.0) {
        y = std::log10(y);
    }
    double t = (y - axisPtr->axisRange.min) * axisPtr->axisRange.scale;
    if (axisPtr->decreasing) {
        t = 1.0 - t;
    }
    return (1.0 - t) * axisPtr->screenRange + axisPtr->screenMin;
}

// Undoes Kez_HMap step by step. In the example there, pixel 250 gives fraction 2/3, exponent 2 and
// the value 100. It relies on screenScale being 1 / screenRange, as Kez_MapAxes sets it. Pixels
// outside the axis are not clamped and give values beyond the range.
extern "C" double Kez_InvHMap(Kez_Axis *axisPtr, double x)
{
    double t = (x - axisPtr->screenMin) * axisPtr->screenScale;
    if (axisPtr->decreasing) {
        t = 1.0 - t;
    }
    double v = t * axisPtr->axisRange.range + axisPtr->axisRange.min;
    return (axisPtr->scale == AXIS_SCALE_LOG) ? std::pow(10.0, v) : v;
}

// The same for window y, with one more flip because y grows downwards. On a decreasing axis the
// two flips cancel out.
extern "C" double Kez_InvVMap(Kez_Axis *axisPtr, double y)
{
    double t = (y - axisPtr->screenMin) * axisPtr->screenScale;
    if (axisPtr->decreasing) {
        t = 1.0 - t;
    }
    t = 1.0 - t;
    double v = t * axisPtr->axisRange.range + axisPtr->axisRange.min;
    return (axisPtr->scale == AXIS_SCALE_LOG) ? std::pow(10.0, v) : v;
}

// With INVERT_XY the y axis runs across the window and the x axis down it, so each value goes
// through the other mapping function but keeps its own axis.
extern "C" Kez_Point2d Kez_Map2D(Kez_Graph *graphPtr, double x, double y,
                                 Kez_Axis2d *axesPtr)
{
    Kez_Point2d p;
    if (graphPtr->flags & INVERT_XY) {
        p.x = Kez_HMap(axesPtr->y, y);
        p.y = Kez_VMap(axesPtr->x, x);
    } else {
        p.x = Kez_HMap(axesPtr->x, x);
        p.y = Kez_VMap(axesPtr->y, y);
    }
    return p;
}

// The reverse of Kez_Map2D. The result has the x axis's value in p.x in both cases; with INVERT_XY
// that value comes from the window's y coordinate.
extern "C" Kez_Point2d Kez_InvMap2D(Kez_Graph *graphPtr, double x, double y,
                                    Kez_Axis2d *axesPtr)
{
    Kez_Point2d p;
    if (graphPtr->flags & INVERT_XY) {
        p.x = Kez_InvVMap(axesPtr->x, y);
        p.y = Kez_InvHMap(axesPtr->y, x);
    } else {
        p.x = Kez_InvHMap(axesPtr->x, x);
        p.y = Kez_InvVMap(axesPtr->y, y);
    }
    return p;
}
