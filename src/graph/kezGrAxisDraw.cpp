// kezGrAxisDraw.cpp --
//
// Drawing what the layout placed: each shown axis's background, colour
// bar, title, tick labels, axis line and ticks; the grid lines; the axis
// limits texts; on the screen and as PostScript.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kez.h"
#include "kezGrAxisInt.h"
#include "kezPaintBrush.h"
#include "kezPictDraw.h"
#include "kezPictImage.h"
#include "kezPicture.h"

using namespace kezaxis;

namespace {

// Limits texts are formatted into a buffer of this size.
constexpr size_t kLimitsBufferSize = 200;

// Turns a pixel of the colour bar picture into a position on the palette. The offset x or y counts
// from the bar's edge, so screenMin is added to get the window coordinate the inverse mapping
// expects. With a valueRange of 0 to 50, a pixel that maps back to 20 gives 0.4. Nothing is
// clamped here, so a pixel whose value lies outside the data range gives a fraction below 0 or
// above 1.
int GradientCalcProc(ClientData clientData, int x, int y, double *tPtr)
{
    auto *axisPtr = static_cast<Kez_Axis *>(clientData);
    double value = AxisIsVertical(axisPtr)
                       ? Kez_InvVMap(axisPtr, axisPtr->screenMin + y)
                       : Kez_InvHMap(axisPtr, axisPtr->screenMin + x);
    *tPtr = (value - axisPtr->valueRange.min) / axisPtr->valueRange.range;
    return TCL_OK;
}

// The colour bar as a new picture, or NULL when it has no size that a
// picture can hold, no palette, or no memory for its size.
Kez_Picture ColorBarPicture(Kez_Axis *axisPtr)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    // An axis without a colour bar leaves here, so DrawAxis can call this for each axis it draws
    // and just test the result for NULL.
    if (axisPtr->colorBarThickness <= 0 || axisPtr->palette == nullptr) {
        return nullptr;
    }
    double size[2] = {static_cast<double>(axisPtr->colorBarWidth),
                      static_cast<double>(axisPtr->colorBarHeight)};
    int w, h;
    // The layout's bar size is checked before the picture is made. From here on the code uses w
    // and h as the check returned them, not the axis fields.
    if (Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_GIVEN, nullptr, size, &w,
                             &h) != TCL_OK) {
        return nullptr;
    }
    Kez_Picture picture = Kez_CreatePictureOrNull(w, h);
    if (picture == nullptr) {
        return nullptr;
    }
    Kez_Pixel bg;
    bg.u32 = (graphPtr->normalBg != nullptr)
                 ? Kez_Bg_GetColor(graphPtr->normalBg)
                 : 0xffd9d9d9u;
    // The whole picture gets the background colour before the gradient is painted, so its pixels
    // are defined whatever the brush adds on top.
    Kez_BlankRegion(picture, 0, 0, w, h, bg);
    Kez_PaintBrush brush = Kez_NewLinearGradientBrush();
    Kez_SetLinearGradientBrushPalette(brush, axisPtr->palette);
    // The axis goes to the brush as client data, and GradientCalcProc reads its mapping fields
    // during the painting. Those fields must therefore be laid out already, and the axis must
    // outlive the brush, which is freed right after the rectangle is painted.
    Kez_SetLinearGradientBrushCalcProc(brush, GradientCalcProc, axisPtr);
    Kez_PaintRectangle(picture, 0, 0, w, h, 0, 0, brush, 1);
    Kez_FreeBrush(brush);
    // Ownership passes to the caller. Both the screen and the PostScript code free the picture
    // once it is drawn.
    return picture;
}

// Tick labels are made at (-1000, -1000) and moved where the layout puts
// them: one it never reached has no place on the axis.  Drawing such
// labels anyway (thousands of equal user ticks) took seconds each with a
// large rotated font, and showed nothing.
bool LabelPlaced(const TickLabel *labelPtr)
{
    // One differing coordinate is enough: a label at (-1000, 40) counts as placed. The exact
    // comparison of doubles works because the marker is a whole number that is stored, not
    // computed. Whoever creates labels must use the same pair of values.
    return labelPtr->anchorPos.x != -1000.0 ||
           labelPtr->anchorPos.y != -1000.0;
}

// Fills a text style from scratch. Earlier contents are overwritten without being released, so
// this is meant for a fresh local style, not for one that already holds drawing resources.
void InitStyle(Kez_TextStyle *stylePtr, Kez_Font font, XColor *color,
               float angle, int anchor, int justify)
{
    memset(stylePtr, 0, sizeof(*stylePtr));
    stylePtr->font = font;
    stylePtr->color = color;
    stylePtr->angle = angle;
    stylePtr->anchor = anchor;
    stylePtr->justify = justify;
    // These two need -1 set explicitly after the memset, because a zero would read as a real
    // character index or a real length.
    stylePtr->underline = -1;
    stylePtr->maxLength = -1;
}

// Builds the style for an axis title, shared by the screen and PostScript code so that font,
// angle, anchor and padding agree. Only the length limit differs between them.
void TitleStyle(Kez_Axis *axisPtr, Kez_TextStyle *stylePtr, bool screen)
{
    InitStyle(stylePtr, axisPtr->titleFont, axisPtr->titleColor,
              static_cast<float>(axisPtr->titleAngle), axisPtr->titleAnchor,
              axisPtr->titleJustify);
    stylePtr->xPad.side1 = 1;
    stylePtr->xPad.side2 = 2;
    if (screen) {
        // The length limit follows the side of the axis area along which the text runs. For an
        // area 400 wide and 30 high, a title at angle 0 may be 400 long and one at 90 or 270 only
        // 30. Other angles, such as 45, use the width. For PostScript the limit stays at -1.
        bool sideways = (axisPtr->titleAngle == 90.0 ||
                         axisPtr->titleAngle == 270.0);
        stylePtr->maxLength = sideways ? axisPtr->height : axisPtr->width;
    }
}

// The colour is a parameter because the screen code picks between the active and the normal
// colour, while PostScript output uses the normal one.
void TickStyle(Kez_Axis *axisPtr, Kez_TextStyle *stylePtr, XColor *color)
{
    InitStyle(stylePtr, axisPtr->tickFont, color, axisPtr->tickAngle,
              axisPtr->labelAnchor, TK_JUSTIFY_LEFT);
    stylePtr->xPad.side1 = 2;
}

// The view of the axis within its world, as the view operation measures
// it; false without a usable world.
bool AxisView(Kez_Axis *axisPtr, double *firstPtr, double *lastPtr)
{
    // NaN marks a scroll limit the user has not set, and the data range then stands in for that
    // end. Each end is decided separately, so a world can mix a set limit with a data bound.
    double worldMin = std::isnan(axisPtr->scrollMin) ? axisPtr->valueRange.min
                                                     : axisPtr->scrollMin;
    double worldMax = std::isnan(axisPtr->scrollMax) ? axisPtr->valueRange.max
                                                     : axisPtr->scrollMax;
    // The view is cut to the world. An axis showing -10 to 50 in a world of 0 to 100 counts as 0
    // to 50.
    double viewMin = std::max(worldMin, axisPtr->min);
    double viewMax = std::min(worldMax, axisPtr->max);
    // On a log scale the fractions are measured in decades. A zero or negative bound becomes minus
    // infinity or NaN here, and the finiteness test below then rejects the view.
    if (axisPtr->scale == AXIS_SCALE_LOG) {
        worldMin = std::log10(worldMin);
        worldMax = std::log10(worldMax);
        viewMin = std::log10(viewMin);
        viewMax = std::log10(viewMax);
    }
    double worldWidth = worldMax - worldMin;
    double viewWidth = viewMax - viewMin;
    // Written as a negated comparison so that NaN fails it too, along with an empty or reversed
    // world. It also keeps the divisions below from dividing by zero.
    if (!std::isfinite(worldWidth) || !(worldWidth > 0.0) ||
        !std::isfinite(viewWidth)) {
        return false;
    }
    bool horizontal = !AxisIsVertical(axisPtr);
    // Fractions count from the left or the top of the window. Take a world of 0 to 100 and a view
    // of 20 to 50. An increasing horizontal axis measures from the low end and yields 0.2 and 0.5.
    // An increasing vertical axis has its high end at the top, so it measures from there: (100 -
    // 50) / 100 yields 0.5 and 0.8. A decreasing axis flips either case.
    bool fromHigh = ((axisPtr->decreasing != 0) == horizontal);
    double offset = fromHigh ? worldMax - viewMax : viewMin - worldMin;
    double fract = offset / worldWidth;
    double room = 1.0 - viewWidth / worldWidth;
    // room is the largest first fraction that still leaves the view inside the world, 0.7 for a
    // view of 0.3. The bounds trade places when the view is wider, since room is then negative and
    // std::clamp requires its low bound not to exceed its high one.
    fract = (viewWidth <= worldWidth) ? std::clamp(fract, 0.0, room)
                                      : std::clamp(fract, room, 0.0);
    *firstPtr = std::clamp(fract, 0.0, 1.0);
    *lastPtr = std::clamp(fract + viewWidth / worldWidth, 0.0, 1.0);
    return true;
}

// Private flag: the scroll command is to hear the view at idle time.
constexpr unsigned int AXIS_SCROLL_PENDING = 0x8;

// Tells the scroll command the view as two fractions.  It runs once the
// redraw is over, so that a command that destroys the graph or deletes
// the axis cannot pull anything from under the drawing; a failure is a
// background error.
void TellScrollCommand(ClientData clientData)
{
    auto *axisPtr = static_cast<Kez_Axis *>(clientData);
    // Cleared before the command runs, so that a redraw caused by the command can schedule another
    // call instead of being taken for this one.
    axisPtr->flags &= ~AXIS_SCROLL_PENDING;
    // A deleted axis may have outlived its graph: look at nothing else.
    if (axisPtr->obj.deleted || axisPtr->scrollCmdObj == nullptr ||
        axisPtr->obj.graphPtr->tkwin == nullptr) {
        // Each way out of this procedure must release the hold that ScheduleScrollCommand took,
        // exactly once.
        Tcl_Release(axisPtr);
        return;
    }
    double first, last;
    // Without a usable world the command is told that everything is visible, so it still gets two
    // valid fractions.
    if (!AxisView(axisPtr, &first, &last)) {
        first = 0.0;
        last = 1.0;
    }
    // The guard is set up before the idle call's own hold is dropped, so there is no gap between
    // the two in which the axis is unprotected.
    AxisGuard guard(axisPtr);
    Tcl_Release(axisPtr);
    Tcl_Interp *interp = axisPtr->obj.graphPtr->interp;
    // The fractions are appended to a private copy. The option's object may be shared, which Tcl
    // does not allow to be modified, and appending to it would make the stored command grow with
    // each call. For the view 0.2 to 0.5 those two numbers become the last two words of the
    // command.
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(axisPtr->scrollCmdObj);
    Tcl_IncrRefCount(cmdObjPtr);
    Tcl_ListObjAppendElement(interp, cmdObjPtr, Tcl_NewDoubleObj(first));
    Tcl_ListObjAppendElement(interp, cmdObjPtr, Tcl_NewDoubleObj(last));
    // The command may delete the interpreter. Preserving it keeps the pointer valid for the
    // deletion test and the error report that follow.
    Tcl_Preserve(interp);
    // A command that deleted the interpreter has no one to tell.
    if (Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL) != TCL_OK &&
        !Tcl_InterpDeleted(interp)) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_Release(interp);
    Tcl_DecrRefCount(cmdObjPtr);
}

// Queues at most one idle call per axis, however many redraws happen before idle time. The
// fractions are computed when the call runs, so it reports the latest view rather than the one at
// scheduling. The Tcl_Preserve is paired with a Tcl_Release in TellScrollCommand; queuing without
// setting the flag, or the reverse, would upset that pairing.
void ScheduleScrollCommand(Kez_Axis *axisPtr)
{
    if (axisPtr->flags & AXIS_SCROLL_PENDING) {
        return;
    }
    axisPtr->flags |= AXIS_SCROLL_PENDING;
    Tcl_Preserve(axisPtr);
    Tcl_DoWhenIdle(TellScrollCommand, axisPtr);
}

// Draws one axis.
void DrawAxis(Kez_Graph *graphPtr, Kez_Axis *axisPtr, Drawable drawable)
{
    Tk_Window tkwin = graphPtr->tkwin;
    Display *display = graphPtr->display;
    // The background covers the axis's whole area, so it has to come first; the steps after it
    // paint over it.
    if (axisPtr->normalBg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, drawable, axisPtr->normalBg,
                             axisPtr->left, axisPtr->top,
                             axisPtr->right - axisPtr->left,
                             axisPtr->bottom - axisPtr->top,
                             axisPtr->borderWidth, axisPtr->relief);
    }
    Kez_Picture picture = ColorBarPicture(axisPtr);
    if (picture != nullptr) {
        Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
        Kez_PaintPicture(painter, drawable, picture, 0, 0, picture->width,
                         picture->height, axisPtr->colorBarX,
                         axisPtr->colorBarY, 0);
        Kez_FreePainter(painter);
        Kez_FreePicture(picture);
    }
    // The style is local to this block, and whatever drawing attaches to it is released by
    // Kez_Ts_FreeStyle once the text is drawn.
    if (axisPtr->title != nullptr && axisPtr->titleFont != nullptr) {
        Kez_TextStyle ts;
        TitleStyle(axisPtr, &ts, true);
        Kez_DrawText(tkwin, drawable, axisPtr->title, &ts,
                     static_cast<int>(axisPtr->titlePos.x),
                     static_cast<int>(axisPtr->titlePos.y));
        Kez_Ts_FreeStyle(display, &ts);
    }
    // Only queued here; no script runs while the axis is being drawn.
    if (axisPtr->scrollCmdObj != nullptr) {
        ScheduleScrollCommand(axisPtr);
    }
    if ((axisPtr->flags & AXIS_SHOWTICKS) && axisPtr->tickFont != nullptr) {
        Kez_TextStyle ts;
        TickStyle(axisPtr, &ts,
                  (axisPtr->flags & AXIS_ACTIVE) ? axisPtr->activeFgColor
                                                 : axisPtr->tickColor);
        // One style serves the labels of the whole axis, so it is built before the loop and freed
        // after it.
        for (Kez_ChainLink *link = axisPtr->tickLabels.head; link != nullptr;
             link = link->next) {
            auto *labelPtr = static_cast<TickLabel *>(link->clientData);
            if (!LabelPlaced(labelPtr)) {
                continue;
            }
            Kez_DrawText(tkwin, drawable, labelPtr->string, &ts,
                         static_cast<int>(labelPtr->anchorPos.x),
                         static_cast<int>(labelPtr->anchorPos.y));
        }
        Kez_Ts_FreeStyle(display, &ts);
    }
    // The axis line and its ticks share one segment array and are drawn last, on top of the
    // background and labels. A line width of zero or less suppresses them.
    if (axisPtr->numSegments > 0 && axisPtr->lineWidth > 0) {
        GC gc = (axisPtr->flags & AXIS_ACTIVE) ? axisPtr->activeTickGC
                                                : axisPtr->tickGC;
        Kez_DrawSegments2d(display, drawable, gc, axisPtr->segments,
                           axisPtr->numSegments);
    }
}

// The low and high limits texts of an axis (empty: not shown).
void LimitsTexts(Kez_Axis *axisPtr, char *low, char *high)
{
    // Both texts are emptied first, so the early return leaves valid strings that callers
    // recognise as nothing to show.
    low[0] = high[0] = '\0';
    int objc;
    Tcl_Obj **objv;
    if (axisPtr->limitsFormat == nullptr ||
        Tcl_ListObjGetElements(nullptr, axisPtr->limitsFormat, &objc,
                               &objv) != TCL_OK ||
        objc < 1) {
        return;
    }
    const char *lowFmt = Tcl_GetString(objv[0]);
    // A list with one format uses it for both ends; elements past the second are ignored.
    const char *highFmt = (objc > 1) ? Tcl_GetString(objv[1]) : lowFmt;
    // The numbers come from axisRange, the mapped range after tick rounding, not from the data
    // range. Both buffers must hold kLimitsBufferSize bytes, since only the pointers are passed
    // in.
    FormatLimit(lowFmt, axisPtr->axisRange.min, low, kLimitsBufferSize);
    FormatLimit(highFmt, axisPtr->axisRange.max, high, kLimitsBufferSize);
}

// Calls fn for each axis that has a limits format and sits in a margin. The walk follows the hash
// table, so when several axes show limits, their texts are lined up in table order rather than
// margin order. fn runs in mid-iteration and must not add or remove axes.
template <typename Fn> void ForEachLimitsAxis(Kez_Graph *graphPtr, Fn fn)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->axes.table,
                                                  &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
        if ((axisPtr->flags & AXIS_DELETE_PENDING) ||
            axisPtr->margin == nullptr || axisPtr->limitsFormat == nullptr) {
            continue;
        }
        fn(axisPtr);
    }
}

// Sets the line state for the segments written next. A null dash pointer and a dash record that is
// not dashed both end up as a solid line, so the axis line can pass nullptr while grids pass their
// own record.
void PsLineAttributes(Kez_Ps ps, XColor *color, int lineWidth,
                      const Kez_Dashes *dashesPtr)
{
    Kez_Ps_XSetLineAttributes(ps, color, lineWidth,
                              (dashesPtr != nullptr &&
                               Kez_LineIsDashed(*dashesPtr))
                                  ? dashesPtr->values
                                  : nullptr,
                              CapButt, JoinMiter);
}

} // namespace

extern "C" void Kez_DrawAxes(Kez_Graph *graphPtr, Drawable drawable)
{
    if (graphPtr->tkwin == nullptr) {
        return;
    }
    // Axes are drawn margin by margin and in chain order, so where two areas overlap the later one
    // paints over the earlier.
    for (Kez_Margin &margin : graphPtr->margins) {
        if (margin.axes == nullptr) {
            continue;
        }
        for (Kez_ChainLink *link = margin.axes->head; link != nullptr;
             link = link->next) {
            auto *axisPtr = static_cast<Kez_Axis *>(link->clientData);
            if (AxisIsShown(axisPtr)) {
                DrawAxis(graphPtr, axisPtr, drawable);
            }
        }
    }
}

extern "C" void Kez_DrawGrids(Kez_Graph *graphPtr, Drawable drawable)
{
    for (Kez_Margin &margin : graphPtr->margins) {
        if (margin.axes == nullptr) {
            continue;
        }
        for (Kez_ChainLink *link = margin.axes->head; link != nullptr;
             link = link->next) {
            auto *axisPtr = static_cast<Kez_Axis *>(link->clientData);
            // AXIS_GRID governs both grids: minor lines need AXIS_GRID as well as AXIS_GRIDMINOR.
            // The minor grid is drawn second, over the major one.
            if (!AxisIsShown(axisPtr) || !(axisPtr->flags & AXIS_GRID)) {
                continue;
            }
            // numUsed is the number of segments to draw; the array may have been allocated larger.
            Kez_DrawSegments2d(graphPtr->display, drawable,
                               axisPtr->majorGrid.gc,
                               axisPtr->majorGrid.segments,
                               axisPtr->majorGrid.numUsed);
            if (axisPtr->flags & AXIS_GRIDMINOR) {
                Kez_DrawSegments2d(graphPtr->display, drawable,
                                   axisPtr->minorGrid.gc,
                                   axisPtr->minorGrid.segments,
                                   axisPtr->minorGrid.numUsed);
            }
        }
    }
}

extern "C" void Kez_DrawAxisLimits(Kez_Graph *graphPtr, Drawable drawable)
{
    Tk_Window tkwin = graphPtr->tkwin;
    if (tkwin == nullptr) {
        return;
    }
    // Four running positions keep the texts of several axes apart. xMax advances along the top
    // edge and xMin along the bottom for vertical axes; yMax climbs the right edge and yMin the
    // left for horizontal ones. With left 50 and padding 3 the first text starts at 55; if it is
    // 40 wide, the next starts at 55 + 40 + 8 = 103.
    int xMax = graphPtr->left + graphPtr->xPad.side1 + 2;
    int xMin = xMax;
    int yMax = graphPtr->bottom - graphPtr->yPad.side2 - 2;
    int yMin = yMax;
    ForEachLimitsAxis(graphPtr, [&](Kez_Axis *axisPtr) {
        if (axisPtr->limitsTextStyle.font == nullptr) {
            return;
        }
        char low[kLimitsBufferSize], high[kLimitsBufferSize];
        LimitsTexts(axisPtr, low, high);
        // The drawing below puts "high" at the top or right and "low" at the bottom or left. A
        // decreasing axis has its values the other way round, so the texts are swapped to stay at
        // the ends they describe.
        if (axisPtr->decreasing) {
            char tmp[kLimitsBufferSize];
            memcpy(tmp, low, sizeof(tmp));
            memcpy(low, high, sizeof(tmp));
            memcpy(high, tmp, sizeof(tmp));
        }
        // This is the axis's own stored style, not a copy. Angle and anchor are therefore set
        // again before each text, as the previous one may have left other values.
        Kez_TextStyle *tsPtr = &axisPtr->limitsTextStyle;
        bool vertical = AxisIsVertical(axisPtr);
        unsigned short size[2] = {0, 0};
        if (high[0] != '\0') {
            if (vertical) {
                tsPtr->angle = 0.0f;
                tsPtr->anchor = TK_ANCHOR_NW;
                Kez_DrawText2(tkwin, drawable, high, tsPtr, xMax,
                              graphPtr->top, size);
                xMax += size[0] + 8;
            } else {
                tsPtr->angle = 90.0f;
                tsPtr->anchor = TK_ANCHOR_SE;
                // size receives the extent of the text just drawn, and that sets how far the next
                // one moves. Rotated texts stack along the edge, so size[1] is subtracted and the
                // following text sits higher up.
                Kez_DrawText2(tkwin, drawable, high, tsPtr, graphPtr->right,
                              yMax, size);
                yMax -= size[1] + 8;
            }
        }
        if (low[0] != '\0') {
            tsPtr->anchor = TK_ANCHOR_SW;
            if (vertical) {
                tsPtr->angle = 0.0f;
                Kez_DrawText2(tkwin, drawable, low, tsPtr, xMin,
                              graphPtr->bottom, size);
                xMin += size[0] + 8;
            } else {
                tsPtr->angle = 90.0f;
                Kez_DrawText2(tkwin, drawable, low, tsPtr, graphPtr->left,
                              yMin, size);
                yMin -= size[1] + 8;
            }
        }
    });
}

// Writes the same parts as DrawAxis from the same layout, but always in the normal colours, with
// titles not limited in length and without queuing the scroll command.
extern "C" void Kez_AxesToPostScript(Kez_Graph *graphPtr, Kez_Ps ps)
{
    for (Kez_Margin &margin : graphPtr->margins) {
        if (margin.axes == nullptr) {
            continue;
        }
        for (Kez_ChainLink *link = margin.axes->head; link != nullptr;
             link = link->next) {
            auto *axisPtr = static_cast<Kez_Axis *>(link->clientData);
            if (!AxisIsShown(axisPtr)) {
                continue;
            }
            // The doubled percent sign prints as one, which starts a PostScript comment naming the
            // axis in the output.
            Kez_Ps_Format(ps, "%% Axis \"%s\"\n", axisPtr->obj.name);
            if (axisPtr->normalBg != nullptr) {
                Kez_Ps_Fill3DRectangle(ps, Kez_Bg_Border(axisPtr->normalBg),
                                       axisPtr->left, axisPtr->top,
                                       axisPtr->right - axisPtr->left,
                                       axisPtr->bottom - axisPtr->top,
                                       axisPtr->borderWidth, axisPtr->relief);
            }
            if (axisPtr->title != nullptr && axisPtr->titleFont != nullptr) {
                Kez_TextStyle ts;
                TitleStyle(axisPtr, &ts, false);
                Kez_Ps_DrawText(ps, axisPtr->title, &ts, axisPtr->titlePos.x,
                                axisPtr->titlePos.y);
            }
            if ((axisPtr->flags & AXIS_SHOWTICKS) &&
                axisPtr->tickFont != nullptr) {
                Kez_TextStyle ts;
                TickStyle(axisPtr, &ts, axisPtr->tickColor);
                for (Kez_ChainLink *l = axisPtr->tickLabels.head; l != nullptr;
                     l = l->next) {
                    auto *labelPtr = static_cast<TickLabel *>(l->clientData);
                    if (!LabelPlaced(labelPtr)) {
                        continue;
                    }
                    Kez_Ps_DrawText(ps, labelPtr->string, &ts,
                                    labelPtr->anchorPos.x,
                                    labelPtr->anchorPos.y);
                }
            }
            if (axisPtr->colorBarThickness > 0) {
                Kez_Ps_Format(ps, "%% Axis \"%s\" colorbar \n",
                              axisPtr->obj.name);
                // The bar is rendered afresh for the output and freed here. If no picture can be
                // made, the comment line above is still written and the bar is left out.
                Kez_Picture picture = ColorBarPicture(axisPtr);
                if (picture != nullptr) {
                    Kez_Ps_DrawPicture(ps, picture, axisPtr->colorBarX,
                                       axisPtr->colorBarY);
                    Kez_FreePicture(picture);
                }
            }
            if (axisPtr->numSegments > 0 && axisPtr->lineWidth > 0) {
                PsLineAttributes(ps, axisPtr->tickColor, axisPtr->lineWidth,
                                 nullptr);
                Kez_Ps_DrawSegments2d(ps, axisPtr->numSegments,
                                      axisPtr->segments);
            }
        }
    }
}

extern "C" void Kez_GridsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps)
{
    for (Kez_Margin &margin : graphPtr->margins) {
        if (margin.axes == nullptr) {
            continue;
        }
        for (Kez_ChainLink *link = margin.axes->head; link != nullptr;
             link = link->next) {
            auto *axisPtr = static_cast<Kez_Axis *>(link->clientData);
            if (!AxisIsShown(axisPtr) || !(axisPtr->flags & AXIS_GRID)) {
                continue;
            }
            const char *name = axisPtr->obj.name;
            Kez_Ps_Format(ps, "%% Axis %s: grid line attributes\n", name);
            // The attributes stay in force until they are set again, so they must precede the
            // segments they apply to, and the minor grid sets its own below.
            PsLineAttributes(ps, axisPtr->majorGrid.color,
                             axisPtr->majorGrid.lineWidth,
                             &axisPtr->majorGrid.dashes);
            Kez_Ps_Format(ps, "%% Axis %s: major grid line segments\n", name);
            Kez_Ps_DrawSegments2d(ps, axisPtr->majorGrid.numUsed,
                                  axisPtr->majorGrid.segments);
            if (axisPtr->flags & AXIS_GRIDMINOR) {
                PsLineAttributes(ps, axisPtr->minorGrid.color,
                                 axisPtr->minorGrid.lineWidth,
                                 &axisPtr->minorGrid.dashes);
                Kez_Ps_Format(ps, "%% Axis %s: minor grid line segments\n",
                              name);
                Kez_Ps_DrawSegments2d(ps, axisPtr->minorGrid.numUsed,
                                      axisPtr->minorGrid.segments);
            }
        }
    }
}

extern "C" void Kez_AxisLimitsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps)
{
    // The same four running positions as on the screen, kept as doubles for the PostScript text
    // calls.
    double xMax = graphPtr->left + graphPtr->xPad.side1 + 2;
    double xMin = xMax;
    double yMax = graphPtr->bottom - graphPtr->yPad.side2 - 2;
    double yMin = yMax;
    ForEachLimitsAxis(graphPtr, [&](Kez_Axis *axisPtr) {
        Kez_Font font = axisPtr->tickFont;
        if (font == nullptr) {
            return;
        }
        char low[kLimitsBufferSize], high[kLimitsBufferSize];
        LimitsTexts(axisPtr, low, high);
        Kez_TextStyle *tsPtr = &axisPtr->limitsTextStyle;
        bool rotated = (axisPtr->obj.classId == KEZ_CID_AXIS_X);
        int w, h;
        if (high[0] != '\0') {
            Kez_GetTextExtents(font, 0, high, -1, &w, &h);
            // Texts that measure as empty are skipped and do not move the running position.
            if (w > 0 && h > 0) {
                if (rotated) {
                    tsPtr->angle = 90.0f;
                    tsPtr->anchor = TK_ANCHOR_SE;
                    Kez_Ps_DrawText(ps, high, tsPtr, graphPtr->right, yMax);
                    // w was measured on unrotated text. Turned by 90 degrees, that width runs
                    // along the vertical edge, so w rather than h is the distance to move: a text
                    // 40 wide moves yMax up by 48.
                    yMax -= w + 8;
                } else {
                    tsPtr->angle = 0.0f;
                    tsPtr->anchor = TK_ANCHOR_NW;
                    Kez_Ps_DrawText(ps, high, tsPtr, xMax, graphPtr->top);
                    xMax += w + 8;
                }
            }
        }
        if (low[0] != '\0') {
            Kez_GetTextExtents(font, 0, low, -1, &w, &h);
            if (w > 0 && h > 0) {
                tsPtr->anchor = TK_ANCHOR_SW;
                if (rotated) {
                    tsPtr->angle = 90.0f;
                    Kez_Ps_DrawText(ps, low, tsPtr, graphPtr->left, yMin);
                    yMin -= w + 8;
                } else {
                    tsPtr->angle = 0.0f;
                    Kez_Ps_DrawText(ps, low, tsPtr, xMin, graphPtr->bottom);
                    xMin += w + 8;
                }
            }
        }
    });
}
