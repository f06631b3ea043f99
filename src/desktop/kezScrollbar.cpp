/*
 * kezScrollbar.cpp --
 *
 *	The classic scroll bar of ::kez::tk: two arrows, a trough and a
 *	slider, drawn with the toolkit's backgrounds.  It keeps the view's
 *	position in the old four-unit form or the two-fraction form, maps
 *	pixels to elements and fractions, and redraws itself; the scrolling
 *	behaviour is the script library's kezScrollbar.tcl, which the widget
 *	command makes sure is loaded.
 */

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <tkInt.h>

#include "kez.h"
#include "kezBg.h"
#include "kezClassicInt.h"
#include "kezConfig.h"
#include "kezDesktop.h"
#include "kezGrMisc.h"
#include "kezWindow.h"

namespace {

// Set while DisplayScrollbar waits in the idle queue, so that many changes in one pass of the
// event loop cost one drawing. DisplayScrollbar clears it, and DestroyNotify cancels the call
// while it is set.
constexpr int REDRAW_PENDING = 0x1;
// Tells which form the last successful set used, and so whether get answers with two fractions or
// four units. It starts clear, so get on a fresh bar gives four zeros.
constexpr int NEW_STYLE = 0x2;
// Kept up to date through KezClassicTrackFocus; DrawFrame reads it to choose the colour of the
// highlight ring.
constexpr int GOT_FOCUS = 0x4;
// The kept drawing of the parts other than the slider must be made again.
constexpr int FRAME_STALE = 0x8;

// Elements, numbered along the bar.
enum { OUTSIDE, ARROW1, TROUGH1, SLIDER, TROUGH2, ARROW2 };

// One record per widget, shared by the widget command, the event handler and the idle drawing. The
// option table writes straight into it by offset, so ConfigureScrollbar must run its derived steps
// after each change of options. It is allocated zeroed, which gives null pointers, no pixmap, no
// GC and OUTSIDE for both element fields.
struct Scrollbar {
    Tk_Window tkwin;            // Null once the window is destroyed.
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command widgetCmd;
    // The option's text as given, possibly abbreviated; the code tests the vertical field that
    // ConfigureScrollbar derives from it.
    char *orient;
    int vertical;
    int width;                  // Across the bar; always odd.
    char *command;
    int commandSize;
    int repeatDelay;
    int repeatInterval;
    int jump;
    int borderWidth;
    Kez_Bg bg;
    Kez_Bg activeBg;
    Kez_Bg selBg;
    Kez_Bg troughBg;
    GC copyGC;
    XColor *disabledArrowColor; // Stored only: a scroll bar is never disabled.
    XColor *arrowColor;
    int relief;
    int highlightWidth;
    XColor *highlightBgColorPtr;
    XColor *highlightColorPtr;
    // Highlight width plus border width: the distance from the window's edge to the arrow boxes
    // and the slider. Derived in ComputeScrollbarGeometry, not an option.
    int inset;
    int minSliderLength;
    int elementBorderWidth;     // Negative: the border width.
    // One pixel less than the side of the drawn arrow box. It turns zero or negative in a window
    // too thin for its inset.
    int arrowLength;
    // Pixels along the bar, counted from the window's edge and not from the trough. The last is
    // exclusive, so the slider's length is the plain difference.
    int sliderFirst, sliderLast;
    // An element number; OUTSIDE means that no element is active.
    int activeField;
    int activeRelief;
    int selRelief;
    int selField;
    // The old form as the script gave it, after clamping, kept so that get can return it. The
    // geometry works from the fractions alone.
    int totalUnits, windowUnits, firstUnit, lastUnit;
    // The two-fraction form keeps both within 0 and 1 and in order. The four-unit form stores
    // plain quotients, which may lie outside that range, so ComputeScrollbarGeometry has to bound
    // the pixels itself.
    double firstFraction, lastFraction;
    Tk_Cursor cursor;
    char *takeFocus;
    int flags;
    // The highlight ring, trough and arrows as last drawn: a set moves
    // only the slider, drawn over a copy of them.
    Pixmap framePixmap;
    // The size framePixmap was made for; meaningful only while that pixmap is not None.
    int frameWidth, frameHeight;
};

#define OFF(f) static_cast<int>(offsetof(Scrollbar, f))

// Rows without a built-in default keep the creation values of the record.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "Foreground", "#ececec", OFF(activeBg), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "Foreground", "#000000", OFF(activeBg), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "Relief", "raised",
     OFF(activeRelief), 0, nullptr},
    {KEZ_OPT_COLOR, "-arrowcolor", "arrowColor", "ArrowColor", "black",
     OFF(arrowColor), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", OFF(bg), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", OFF(bg), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS, "-borderwidth", "borderWidth", "BorderWidth", "2",
     OFF(borderWidth), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_STRING, "-command", "command", "Command", "", OFF(command),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", "", OFF(cursor),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-diabledarrowcolor", "disabledArrowColor",
     "DisabledArrowColor", "#7f7f7f", OFF(disabledArrowColor), 0, nullptr},
    {KEZ_OPT_PIXELS, "-elementborderwidth", "elementBorderWidth",
     "BorderWidth", "1", OFF(elementBorderWidth), KEZ_OPT_F_DONT_SET_DEFAULT,
     nullptr},
    {KEZ_OPT_COLOR, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#d9d9d9", OFF(highlightBgColorPtr), 0, nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", OFF(highlightColorPtr), 0, nullptr},
    {KEZ_OPT_PIXELS, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", OFF(highlightWidth), 0, nullptr},
    {KEZ_OPT_BOOLEAN, "-jump", "jump", "Jump", "0", OFF(jump), 0, nullptr},
    {KEZ_OPT_PIXELS_POS, "-minsliderlength", "minSliderLength",
     "MinSliderLength", "12", OFF(minSliderLength),
     KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_STRING, "-orient", "orient", "Orient", "vertical", OFF(orient),
     0, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "sunken", OFF(relief), 0,
     nullptr},
    {KEZ_OPT_INT, "-repeatdelay", "repeatDelay", "RepeatDelay", "300",
     OFF(repeatDelay), 0, nullptr},
    {KEZ_OPT_INT, "-repeatinterval", "repeatInterval", "RepeatInterval",
     "100", OFF(repeatInterval), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Foreground", "#c3c3c3", OFF(selBg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-selectrelief", "selectRelief", "Relief", "raised",
     OFF(selRelief), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", nullptr,
     OFF(takeFocus), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-troughcolor", "troughColor", "Background", "grey",
     OFF(troughBg), 0, nullptr},
    {KEZ_OPT_PIXELS, "-width", "width", "Width", "15", OFF(width), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

// Declared early because EventuallyRedraw queues it and DestroyNotify cancels it by this same
// address.
void DisplayScrollbar(ClientData clientData);

// Asks for a drawing in idle time. The kept frame is reused unless FRAME_STALE is set or the
// window's size has changed.
void EventuallyRedraw(Scrollbar *scrollPtr)
{
    // An unmapped window is skipped without loss: the Expose that follows mapping asks again, and
    // by then the record holds the newest values.
    if (scrollPtr->tkwin != nullptr && Tk_IsMapped(scrollPtr->tkwin) &&
        !(scrollPtr->flags & REDRAW_PENDING)) {
        scrollPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayScrollbar, scrollPtr);
    }
}

// The parts other than the slider changed: they are drawn again.
void EventuallyRedrawFrame(Scrollbar *scrollPtr)
{
    // Set before the mapped test in EventuallyRedraw, so a change made while the window is
    // unmapped is remembered until the next drawing.
    scrollPtr->flags |= FRAME_STALE;
    EventuallyRedraw(scrollPtr);
}

// Registered by ConfigureScrollbar on the normal and active backgrounds. Both can appear in the
// arrow boxes, which live in the kept pixmap, so redrawing the slider alone would leave old pixels
// there.
void BackgroundChangedProc(ClientData clientData)
{
    EventuallyRedrawFrame(static_cast<Scrollbar *>(clientData));
}

const char *NameOfField(int field)
{
    switch (field) {
    case ARROW1:
        return "arrow1";
    case TROUGH1:
        return "trough1";
    case SLIDER:
        return "slider";
    case TROUGH2:
        return "trough2";
    case ARROW2:
        return "arrow2";
    // OUTSIDE lands here, so identify on the border, and activate or select with no element set,
    // report this text.
    default:
        return "???";
    }
}

// Not the full inverse of NameOfField: the trough names, like any unknown name, give OUTSIDE. A
// script can therefore clear the active or selected element by passing an empty or unknown name.
int FieldOfName(const char *name)
{
    if (strcmp(name, "arrow1") == 0) {
        return ARROW1;
    }
    if (strcmp(name, "arrow2") == 0) {
        return ARROW2;
    }
    // Accepts any leading part of the word, such as "s" or "slid". The test of the first letter
    // keeps out the empty name, which would otherwise match with a length of zero.
    if (name[0] == 's' && strncmp(name, "slider", strlen(name)) == 0) {
        return SLIDER;
    }
    return OUTSIDE;
}

// The pixel extent along and across the bar.
int AlongLength(const Scrollbar *scrollPtr)
{
    return scrollPtr->vertical ? Tk_Height(scrollPtr->tkwin)
                               : Tk_Width(scrollPtr->tkwin);
}

int AcrossLength(const Scrollbar *scrollPtr)
{
    return scrollPtr->vertical ? Tk_Width(scrollPtr->tkwin)
                               : Tk_Height(scrollPtr->tkwin);
}

// Turns the fractions and the window's size into the inset, arrow length and slider pixels, then
// requests the bar's size. It must run after every change of options, fractions or window size,
// since drawing and identify trust the stored results. The window must still exist.
void ComputeScrollbarGeometry(Scrollbar *scrollPtr)
{
    if (scrollPtr->highlightWidth < 0) {
        scrollPtr->highlightWidth = 0;
    }
    scrollPtr->inset = scrollPtr->highlightWidth + scrollPtr->borderWidth;
    int inset = scrollPtr->inset;
    // With a highlight of 2, a border of 1 and a window 21 across, the inset is 3 and this gives
    // 21 - 6 - 1 = 14, while the drawn box has a side of 15.
    scrollPtr->arrowLength = AcrossLength(scrollPtr) - 2 * inset - 1;
    // In the same bar, 200 pixels long, the trough is 200 - 2 * (3 + 14) = 166.
    int trough = AlongLength(scrollPtr) - 2 * (inset + scrollPtr->arrowLength);
    trough = std::max(trough, 0);
    // The minimum gives way to a short trough, so the slider never asks for more pixels than the
    // trough has.
    int minimum = std::min(scrollPtr->minSliderLength, trough);
    // Fractions of 0.25 and 0.5 over 166 pixels cut down to 41 and 83. With 17 pixels of inset and
    // arrow added below, the slider covers 58 up to, but not including, 100.
    int first = static_cast<int>(trough * scrollPtr->firstFraction);
    int last = static_cast<int>(trough * scrollPtr->lastFraction);
    if (last - first < minimum) {
        // A slider widened to the minimum has less room to travel, so its start is scaled over the
        // shortened way. For 0.98 to 1.0 of 166 pixels, first and last are 162 and 166; with a
        // minimum of 12 the start becomes (166 - 12 + 4) * 0.98, cut to 154, and the end is
        // exactly 166. Scaling over the whole trough would push the slider into the second arrow.
        first = static_cast<int>((trough - minimum + (last - first)) *
                                 scrollPtr->firstFraction);
        last = first + minimum;
    } else {
        // Holds the start at least two border widths before the trough's end and not below zero;
        // this matters for unit positions beyond the total, whose fractions exceed 1.
        first = std::max(std::min(first, trough - 2 * scrollPtr->borderWidth),
                         0);
        last = std::min(last, trough);
    }
    scrollPtr->sliderFirst = first + inset + scrollPtr->arrowLength;
    scrollPtr->sliderLast = last + inset + scrollPtr->arrowLength;

    int across = scrollPtr->width + 2 * inset;
    // Uses the arrow length of the present window, so the request depends on the bar's current
    // thickness and is made anew on each ConfigureNotify.
    int along = 2 * (inset + scrollPtr->borderWidth + scrollPtr->arrowLength);
    if (scrollPtr->vertical) {
        Tk_GeometryRequest(scrollPtr->tkwin, across, along);
    } else {
        Tk_GeometryRequest(scrollPtr->tkwin, along, across);
    }
    Tk_SetInternalBorder(scrollPtr->tkwin, inset);
}

// Serves both creation, with flags 0, and the configure operation. It reads the options first and
// then brings everything derived from them into line: orientation, command length, callbacks, GC,
// geometry and finally the drawing.
int ConfigureScrollbar(Tcl_Interp *interp, Scrollbar *scrollPtr, int objc,
                       Tcl_Obj *const *objv, int flags)
{
    if (Kez_ConfigureWidgetFromObj(interp, scrollPtr->tkwin, configSpecs,
                                   objc, objv,
                                   reinterpret_cast<char *>(scrollPtr),
                                   flags) != TCL_OK) {
        return TCL_ERROR;
    }
    // The window may have gone while the options were handled. Nothing below may run without it;
    // ScrollbarCmd looks at the null window itself and turns this TCL_OK into an error.
    if (scrollPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    const char *orient = (scrollPtr->orient != nullptr) ? scrollPtr->orient
                                                        : "";
    // Only as many characters as were given are compared, so "v" and "hor" are accepted. An empty
    // value compares nothing and counts as vertical.
    size_t length = strlen(orient);
    if (strncmp(orient, "vertical", length) == 0) {
        scrollPtr->vertical = 1;
    } else if (strncmp(orient, "horizontal", length) == 0) {
        scrollPtr->vertical = 0;
    } else {
        Tcl_AppendResult(interp, "bad orientation \"", orient,
                         "\": must be vertical or horizontal",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    scrollPtr->commandSize = (scrollPtr->command != nullptr)
                                 ? static_cast<int>(strlen(scrollPtr->command))
                                 : 0;
    // Done on every configure, because the options may have put another background into either
    // field.
    Kez_Bg_SetChangedProc(scrollPtr->activeBg, BackgroundChangedProc,
                          scrollPtr);
    Kez_Bg_SetChangedProc(scrollPtr->bg, BackgroundChangedProc, scrollPtr);
    Kez_Bg_SetFromBackground(scrollPtr->tkwin, scrollPtr->bg);
    // Made once and kept for the record's life. With graphics exposures off, the XCopyArea calls
    // of DisplayScrollbar send no exposure events back to the client.
    if (scrollPtr->copyGC == None) {
        XGCValues gcValues;
        gcValues.graphics_exposures = False;
        scrollPtr->copyGC =
            Tk_GetGC(scrollPtr->tkwin, GCGraphicsExposures, &gcValues);
    }
    // Raises an even width to the next odd one: 14 becomes 15, and 15 stays. It is written back to
    // the option's own field, so cget reports the raised value, and it comes before the geometry,
    // which requests this width.
    scrollPtr->width |= 1;
    ComputeScrollbarGeometry(scrollPtr);
    // Any option may touch the ring, trough or arrows, so the kept frame is dropped without asking
    // which one changed.
    EventuallyRedrawFrame(scrollPtr);
    return TCL_OK;
}

// The background and relief of an arrow box.
void ElementLook(const Scrollbar *scrollPtr, int field, Kez_Bg *bgPtr,
                 int *reliefPtr)
{
    // Selection wins over activity: an arrow that is both takes the select background and relief.
    if (scrollPtr->selField == field) {
        *bgPtr = scrollPtr->selBg;
        *reliefPtr = scrollPtr->selRelief;
    } else if (scrollPtr->activeField == field) {
        *bgPtr = scrollPtr->activeBg;
        *reliefPtr = scrollPtr->activeRelief;
    } else {
        *bgPtr = scrollPtr->bg;
        *reliefPtr = TK_RELIEF_RAISED;
    }
}

// Elements of less than a pixel are left out: a small window or a large
// inset leaves the arrow boxes, their arrows or the trough no room.
void DrawArrowBox(Scrollbar *scrollPtr, Drawable pixmap, int field, int x,
                  int y, int side, int border, int direction)
{
    if (side < 1) {
        return;
    }
    Kez_Bg bg;
    int relief;
    ElementLook(scrollPtr, field, &bg, &relief);
    Kez_Bg_FillRectangle(scrollPtr->tkwin, pixmap, bg, x, y, side, side,
                         border, relief);
    // The arrow sits one pixel inside the box on every side: a box of 15 holds an arrow of 13.
    if (side - 2 >= 1) {
        Kez_DrawArrow(scrollPtr->display, pixmap, scrollPtr->arrowColor,
                      x + 1, y + 1, side - 2, side - 2, border, direction);
    }
}

// Draws the highlight ring, the trough and the arrow boxes into the kept
// pixmap of the window's size.
void DrawFrame(Scrollbar *scrollPtr, int winWidth, int winHeight, int side,
               int border)
{
    Tk_Window tkwin = scrollPtr->tkwin;
    // The pixmap is reused while the size holds; a new size needs a new one, as a pixmap cannot be
    // resized.
    if (scrollPtr->framePixmap != None &&
        (scrollPtr->frameWidth != winWidth ||
         scrollPtr->frameHeight != winHeight)) {
        Tk_FreePixmap(scrollPtr->display, scrollPtr->framePixmap);
        scrollPtr->framePixmap = None;
    }
    if (scrollPtr->framePixmap == None) {
        scrollPtr->framePixmap =
            Tk_GetPixmap(scrollPtr->display, Tk_WindowId(tkwin), winWidth,
                         winHeight, Tk_Depth(tkwin));
        scrollPtr->frameWidth = winWidth;
        scrollPtr->frameHeight = winHeight;
    }
    scrollPtr->flags &= ~FRAME_STALE;
    Pixmap pixmap = scrollPtr->framePixmap;
    int inset = scrollPtr->inset;
    int hl = scrollPtr->highlightWidth;
    // A new pixmap starts with undefined contents. The ring covers its edge and the trough the
    // rest, so together they must reach every pixel; without a ring the trough starts at the very
    // edge.
    if (hl > 0) {
        XColor *color = (scrollPtr->flags & GOT_FOCUS)
                            ? scrollPtr->highlightColorPtr
                            : scrollPtr->highlightBgColorPtr;
        Tk_DrawFocusHighlight(tkwin, Tk_GCForColor(color, pixmap), hl,
                              pixmap);
    }
    if (winWidth - 2 * hl >= 1 && winHeight - 2 * hl >= 1) {
        Kez_Bg_FillRectangle(tkwin, pixmap, scrollPtr->troughBg, hl, hl,
                             winWidth - 2 * hl, winHeight - 2 * hl,
                             scrollPtr->borderWidth, scrollPtr->relief);
    }
    bool vertical = scrollPtr->vertical != 0;
    // The boxes are square, so one pair of coordinates serves both orientations. For a bar 21 wide
    // with an inset of 3 and a side of 15, the second box has x = 21 - 3 - 15 = 3, the same as the
    // first.
    DrawArrowBox(scrollPtr, pixmap, ARROW1, inset, inset, side, border,
                 vertical ? KEZ_ARROW_UP : KEZ_ARROW_LEFT);
    DrawArrowBox(scrollPtr, pixmap, ARROW2, winWidth - inset - side,
                 winHeight - inset - side, side, border,
                 vertical ? KEZ_ARROW_DOWN : KEZ_ARROW_RIGHT);
}

// The idle callback. It refreshes the kept frame if needed, copies it to a scratch pixmap, draws
// the slider over that and copies the result to the window in one step, so no half-drawn bar is
// seen.
void DisplayScrollbar(ClientData clientData)
{
    auto *scrollPtr = static_cast<Scrollbar *>(clientData);
    Tk_Window tkwin = scrollPtr->tkwin;

    // Cleared before the early return, or a call that draws nothing would block all later
    // requests.
    scrollPtr->flags &= ~REDRAW_PENDING;
    // Tk windows begin at one pixel by one until they are given a size, and there is nothing
    // useful to draw then.
    if (tkwin == nullptr || !Tk_IsMapped(tkwin) || Tk_Width(tkwin) < 2 ||
        Tk_Height(tkwin) < 2) {
        return;
    }
    int winWidth = Tk_Width(tkwin), winHeight = Tk_Height(tkwin);
    int inset = scrollPtr->inset;
    // Taken from the window's thickness and one more than arrowLength; it is also the slider's
    // thickness.
    int side = AcrossLength(scrollPtr) - 2 * inset;
    int border = (scrollPtr->elementBorderWidth < 0)
                     ? scrollPtr->borderWidth
                     : scrollPtr->elementBorderWidth;
    // The size is compared here as well as in DrawFrame, because the copy below reads a full
    // window's worth of pixels from the frame.
    if (scrollPtr->framePixmap == None || (scrollPtr->flags & FRAME_STALE) ||
        scrollPtr->frameWidth != winWidth ||
        scrollPtr->frameHeight != winHeight) {
        DrawFrame(scrollPtr, winWidth, winHeight, side, border);
    }
    // A separate pixmap for each drawing keeps the slider out of the kept frame; drawn there, its
    // old position would remain after the next move.
    Pixmap pixmap = Tk_GetPixmap(scrollPtr->display, Tk_WindowId(tkwin),
                                 winWidth, winHeight, Tk_Depth(tkwin));
    XCopyArea(scrollPtr->display, scrollPtr->framePixmap, pixmap,
              scrollPtr->copyGC, 0, 0, static_cast<unsigned>(winWidth),
              static_cast<unsigned>(winHeight), 0, 0);
    bool vertical = scrollPtr->vertical != 0;
    int length = scrollPtr->sliderLast - scrollPtr->sliderFirst;
    if (length > 0 && side >= 1) {
        // The slider looks only at activeField. Selecting it changes neither its background nor
        // its relief, unlike the arrows.
        Kez_Bg bg = (scrollPtr->activeField == SLIDER) ? scrollPtr->activeBg
                                                       : scrollPtr->bg;
        if (vertical) {
            Kez_Bg_FillRectangle(tkwin, pixmap, bg, inset,
                                 scrollPtr->sliderFirst, side, length, border,
                                 TK_RELIEF_RAISED);
        } else {
            Kez_Bg_FillRectangle(tkwin, pixmap, bg, scrollPtr->sliderFirst,
                                 inset, length, side, border,
                                 TK_RELIEF_RAISED);
        }
    }
    XCopyArea(scrollPtr->display, pixmap, Tk_WindowId(tkwin),
              scrollPtr->copyGC, 0, 0, static_cast<unsigned>(winWidth),
              static_cast<unsigned>(winHeight), 0, 0);
    Tk_FreePixmap(scrollPtr->display, pixmap);
}

// Called through Tcl_EventuallyFree, once no Tcl_Preserve holds the record. The window is gone by
// then, so the stored display is used. The options must be freed before the record, as their
// values are found through it.
void DestroyScrollbar(char *memPtr)
{
    auto *scrollPtr = reinterpret_cast<Scrollbar *>(memPtr);
    if (scrollPtr->copyGC != None) {
        Tk_FreeGC(scrollPtr->display, scrollPtr->copyGC);
    }
    if (scrollPtr->framePixmap != None) {
        Tk_FreePixmap(scrollPtr->display, scrollPtr->framePixmap);
    }
    Kez_FreeOptions(configSpecs, memPtr, scrollPtr->display, 0);
    Kez_Free(scrollPtr);
}

void ScrollbarEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *scrollPtr = static_cast<Scrollbar *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        // A count above zero says that more Expose events of the same group follow; the last one
        // draws for all of them.
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(scrollPtr);
        }
        break;
    case ConfigureNotify:
        if (scrollPtr->tkwin != nullptr) {
            ComputeScrollbarGeometry(scrollPtr);
            // A brush placed from the toplevel shows other pixels when the
            // window moves: the kept parts are drawn again.
            EventuallyRedrawFrame(scrollPtr);
        }
        break;
    case FocusIn:
    case FocusOut:
        // The focus shows only in the ring, so with a highlight width of zero there are no pixels
        // to change.
        if (KezClassicTrackFocus(eventPtr, &scrollPtr->flags, GOT_FOCUS) &&
            scrollPtr->highlightWidth > 0) {
            EventuallyRedrawFrame(scrollPtr);
        }
        break;
    case DestroyNotify:
        // The null window marks a destruction already handled; going on would release the record
        // twice.
        if (scrollPtr->tkwin == nullptr) {
            break;
        }
        // Must come before the command is deleted: that runs ScrollbarCmdDeletedProc, which
        // destroys the window if the field is still set.
        scrollPtr->tkwin = nullptr;
        Tcl_DeleteCommandFromToken(scrollPtr->interp, scrollPtr->widgetCmd);
        // A queued idle call holds a bare pointer to the record and would run after it is freed.
        if (scrollPtr->flags & REDRAW_PENDING) {
            Tcl_CancelIdleCall(DisplayScrollbar, scrollPtr);
            scrollPtr->flags &= ~REDRAW_PENDING;
        }
        // The event can arrive while ScrollbarWidgetCmd or ScrollbarCmd is still using the record,
        // so freeing waits until they release it.
        Tcl_EventuallyFree(scrollPtr, DestroyScrollbar);
        break;
    default:
        break;
    }
}

// The other way into destruction: when a script deletes the command, the window goes too, and its
// DestroyNotify does the rest of the cleanup. When the window went first, the null field stops it
// here.
void ScrollbarCmdDeletedProc(ClientData clientData)
{
    auto *scrollPtr = static_cast<Scrollbar *>(clientData);
    if (scrollPtr->tkwin != nullptr) {
        Tk_DestroyWindow(scrollPtr->tkwin);
    }
}

// The length of the trough over which the slider's top moves.
int SlideLength(const Scrollbar *scrollPtr)
{
    // One pixel less than the trough, so that the trough's last pixel maps to 1.0. In a bar of 200
    // with an inset of 3 and arrows of 14, this is 165, and y = 182 gives (182 - 17) / 165 = 1. A
    // small window can make it zero, which the callers test before dividing.
    return AlongLength(scrollPtr) -
           2 * (scrollPtr->inset + scrollPtr->arrowLength) - 1;
}

// activate and select: report the element, or set it and redraw.
int FieldOp(Tcl_Interp *interp, Scrollbar *scrollPtr, int objc,
            Tcl_Obj *const *objv, int *fieldPtr, const char *usage)
{
    if (objc > 3) {
        return KezClassicWrongArgs(interp, objv[0], usage);
    }
    if (objc == 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(NameOfField(*fieldPtr), -1));
        return TCL_OK;
    }
    *fieldPtr = FieldOfName(Tcl_GetString(objv[2]));
    // The arrow boxes show the active and selected looks and belong to the kept frame, so the
    // frame is drawn again even when the element named is the slider.
    EventuallyRedrawFrame(scrollPtr);
    return TCL_OK;
}

int SetOp(Tcl_Interp *interp, Scrollbar *scrollPtr, int objc,
          Tcl_Obj *const *objv)
{
    // Kept for the comparison at the end, since ComputeScrollbarGeometry overwrites both.
    int oldFirst = scrollPtr->sliderFirst, oldLast = scrollPtr->sliderLast;
    if (objc == 4) {
        double first, last;
        // Both numbers are read before either is stored, so a bad second one leaves the former
        // view untouched.
        if (Tcl_GetDoubleFromObj(interp, objv[2], &first) != TCL_OK ||
            Tcl_GetDoubleFromObj(interp, objv[3], &last) != TCL_OK) {
            return TCL_ERROR;
        }
        // The first fraction is bounded, and the last may not fall below it: 0.7 and 0.3 are
        // stored as 0.7 and 0.7, which the geometry then widens to the minimum slider.
        first = std::clamp(first, 0.0, 1.0);
        last = std::max(first, std::min(last, 1.0));
        scrollPtr->firstFraction = first;
        scrollPtr->lastFraction = last;
        scrollPtr->flags |= NEW_STYLE;
    } else if (objc == 6) {
        // As with the fractions, all four are read before the record changes.
        int numbers[4];
        for (int i = 0; i < 4; i++) {
            if (Tcl_GetIntFromObj(interp, objv[i + 2], &numbers[i]) !=
                TCL_OK) {
                return TCL_ERROR;
            }
        }
        int total = std::max(numbers[0], 0);
        int window = std::max(numbers[1], 0);
        int first = numbers[2], last = numbers[3];
        // An empty view must not reach the division below; fractions of 0 and 1 make the slider
        // fill the trough.
        if (total == 0) {
            scrollPtr->totalUnits = scrollPtr->windowUnits = 0;
            scrollPtr->firstUnit = scrollPtr->lastUnit = 0;
            scrollPtr->firstFraction = 0.0;
            scrollPtr->lastFraction = 1.0;
        } else {
            last = std::max(last, first);
            scrollPtr->totalUnits = total;
            scrollPtr->windowUnits = window;
            scrollPtr->firstUnit = first;
            scrollPtr->lastUnit = last;
            scrollPtr->firstFraction = static_cast<double>(first) / total;
            // The last unit is itself visible, hence the added one: 100 units showing 10 to 29
            // give 0.1 and 0.3. Adding it as a double keeps the largest int from overflowing.
            scrollPtr->lastFraction = (static_cast<double>(last) + 1) / total;
        }
        scrollPtr->flags &= ~NEW_STYLE;
    } else {
        const char *path = Tcl_GetString(objv[0]);
        Tcl_AppendResult(interp, "wrong # args: should be \"", path,
                         " set firstFraction lastFraction\" or \"", path,
                         " set totalUnits windowUnits firstUnit lastUnit\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    // Runs before the comparison and whichever form was given, so the slider's pixels match the
    // stored fractions even if nothing is redrawn.
    ComputeScrollbarGeometry(scrollPtr);
    // Views scrolled by less than a pixel of the slider draw the same
    // pixels: a view that scrolls smoothly calls set far more often.
    if (scrollPtr->sliderFirst != oldFirst || scrollPtr->sliderLast != oldLast) {
        EventuallyRedraw(scrollPtr);
    }
    return TCL_OK;
}

// Stops at the first word that is not an integer, leaving Tcl's message in the interpreter;
// callers pass the failure on and use neither value.
int GetIntPair(Tcl_Interp *interp, Tcl_Obj *const *objv, int *aPtr, int *bPtr)
{
    if (Tcl_GetIntFromObj(interp, objv[0], aPtr) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[1], bPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

int IdentifyOp(Tcl_Interp *interp, Scrollbar *scrollPtr, Tcl_Obj *const *objv)
{
    int x, y;
    if (GetIntPair(interp, objv + 2, &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Any integer may be given, and a negative border makes a negative
    // inset: compare in 64 bits.
    int64_t along = scrollPtr->vertical ? y : x;
    int64_t across = scrollPtr->vertical ? x : y;
    int64_t length = AlongLength(scrollPtr);
    int64_t inset = scrollPtr->inset;
    int field;
    // The tests run from the first arrow to the second, each relying on the ones before, and every
    // range leaves out its end. In a vertical bar 21 by 200 with an inset of 3, arrows of 14 and a
    // slider from 58 to 100, y = 16 is arrow1, 57 trough1, 58 slider, 100 trough2, 183 arrow2 and
    // 197 outside. Points on the ring or border are outside too.
    if (across < inset ||
        across >= static_cast<int64_t>(AcrossLength(scrollPtr)) - inset ||
        along < inset || along >= length - inset) {
        field = OUTSIDE;
    } else if (along < inset + scrollPtr->arrowLength) {
        field = ARROW1;
    } else if (along < scrollPtr->sliderFirst) {
        field = TROUGH1;
    } else if (along < scrollPtr->sliderLast) {
        field = SLIDER;
    } else if (along < length - (inset + scrollPtr->arrowLength)) {
        field = TROUGH2;
    } else {
        field = ARROW2;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(NameOfField(field), -1));
    return TCL_OK;
}

int ScrollbarOps(Scrollbar *scrollPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    int length;
    const char *op = Tcl_GetStringFromObj(objv[1], &length);
    char *record = reinterpret_cast<char *>(scrollPtr);

    // The first letter only narrows the choice; KezClassicIsOp decides. A word that matches no
    // operation breaks out of the switch to the shared error at the end.
    switch (op[0]) {
    case 'a':
        if (KezClassicIsOp(op, length, "activate", 1)) {
            return FieldOp(interp, scrollPtr, objc, objv,
                           &scrollPtr->activeField, " activate element\"");
        }
        break;
    case 'c':
        if (KezClassicIsOp(op, length, "cget", 2)) {
            if (objc != 3) {
                return KezClassicWrongArgs(interp, objv[0], " cget option\"");
            }
            return Kez_ConfigureValueFromObj(interp, scrollPtr->tkwin,
                                             configSpecs, record, objv[2], 0);
        }
        if (KezClassicIsOp(op, length, "configure", 2)) {
            // No option asks about all of them and a single one about that option; only with a
            // value present does the call change anything.
            if (objc <= 3) {
                return Kez_ConfigureInfoFromObj(
                    interp, scrollPtr->tkwin, configSpecs, record,
                    (objc == 3) ? objv[2] : nullptr, 0);
            }
            return ConfigureScrollbar(interp, scrollPtr, objc - 2, objv + 2,
                                      KEZ_OPT_OBJV_ONLY);
        }
        break;
    case 'd':
        if (KezClassicIsOp(op, length, "delta", 1)) {
            if (objc != 4) {
                return KezClassicWrongArgs(interp, objv[0], " delta xDelta yDelta\"");
            }
            int dx, dy;
            if (GetIntPair(interp, objv + 2, &dx, &dy) != TCL_OK) {
                return TCL_ERROR;
            }
            int slide = SlideLength(scrollPtr);
            double delta = 0.0;
            // Without a way to slide, the answer stays 0.0. Otherwise a vertical bar with a slide
            // of 165 turns 33 pixels down into 0.2. The sign is kept and the result is not
            // clamped, as it is a difference and not a position.
            if (slide != 0) {
                delta = static_cast<double>(scrollPtr->vertical ? dy : dx) /
                        slide;
            }
            Tcl_SetObjResult(interp, Tcl_NewDoubleObj(delta));
            return TCL_OK;
        }
        break;
    case 'f':
        if (KezClassicIsOp(op, length, "fraction", 1)) {
            if (objc != 4) {
                return KezClassicWrongArgs(interp, objv[0], " fraction x y\"");
            }
            int x, y;
            if (GetIntPair(interp, objv + 2, &x, &y) != TCL_OK) {
                return TCL_ERROR;
            }
            int slide = SlideLength(scrollPtr);
            double fraction = 0.0;
            if (slide != 0) {
                // Any integer may be given: subtract in 64 bits.
                int64_t pos = static_cast<int64_t>(scrollPtr->vertical ? y : x) -
                              scrollPtr->inset - scrollPtr->arrowLength;
                // Measured from the end of the first arrow: with 17 pixels of inset and arrow and
                // a slide of 165, y = 50 gives 33 / 165 = 0.2. Points over the arrows or beyond
                // the window are clamped to 0 or 1.
                fraction = std::clamp(static_cast<double>(pos) / slide, 0.0,
                                      1.0);
            }
            Tcl_SetObjResult(interp, Tcl_NewDoubleObj(fraction));
            return TCL_OK;
        }
        break;
    case 'g':
        if (KezClassicIsOp(op, length, "get", 1)) {
            if (objc != 2) {
                return KezClassicWrongArgs(interp, objv[0], " get\"");
            }
            Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
            // Answers in the form of the last set, so a script can hand the list back to set
            // unchanged.
            if (scrollPtr->flags & NEW_STYLE) {
                Tcl_ListObjAppendElement(
                    interp, listObj, Tcl_NewDoubleObj(scrollPtr->firstFraction));
                Tcl_ListObjAppendElement(
                    interp, listObj, Tcl_NewDoubleObj(scrollPtr->lastFraction));
            } else {
                for (int n : {scrollPtr->totalUnits, scrollPtr->windowUnits,
                              scrollPtr->firstUnit, scrollPtr->lastUnit}) {
                    Tcl_ListObjAppendElement(interp, listObj,
                                             Tcl_NewIntObj(n));
                }
            }
            Tcl_SetObjResult(interp, listObj);
            return TCL_OK;
        }
        break;
    case 'i':
        if (KezClassicIsOp(op, length, "identify", 1)) {
            if (objc != 4) {
                return KezClassicWrongArgs(interp, objv[0], " identify x y\"");
            }
            return IdentifyOp(interp, scrollPtr, objv);
        }
        break;
    case 's':
        if (KezClassicIsOp(op, length, "select", 3)) {
            return FieldOp(interp, scrollPtr, objc, objv,
                           &scrollPtr->selField, " select element\"");
        }
        if (KezClassicIsOp(op, length, "set", 1)) {
            return SetOp(interp, scrollPtr, objc, objv);
        }
        break;
    default:
        break;
    }
    Tcl_AppendResult(interp, "bad option \"", op,
                     "\": must be activate, cget, configure, delta, fraction, "
                     "get, identify, or set",
                     (char *)nullptr);
    return TCL_ERROR;
}

int ScrollbarWidgetCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv)
{
    auto *scrollPtr = static_cast<Scrollbar *>(clientData);
    if (objc < 2) {
        return KezClassicWrongArgs(interp, objv[0], " option ?arg arg ...?\"");
    }
    // The bindings are looked for on every call (a hash lookup): a script
    // may have deleted them since the widget was made.
    if (!Kez_CommandExists(interp, "::kez::TkScrollbar::ScrollButtonDown")) {
        // The script may destroy this widget while it loads; the hold keeps the record readable
        // for the test that follows.
        Tcl_Preserve(scrollPtr);
        int result = Kez_SourceLibraryScript(interp, "kezScrollbar.tcl");
        if (result != TCL_OK) {
            Tcl_AppendObjToErrorInfo(
                interp,
                Tcl_ObjPrintf("\n    (while loading bindings for %.50s)",
                              Tcl_GetString(objv[0])));
        }
        // Read before the release, which may free the record.
        bool gone = (scrollPtr->tkwin == nullptr);
        Tcl_Release(scrollPtr);
        // A failed script is reported ahead of a lost window, so its own message and trace reach
        // the caller.
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
        if (gone) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("the scrollbar was destroyed "
                                              "while its bindings were loaded",
                                              -1));
            return TCL_ERROR;
        }
    }
    // An operation such as configure can end with the window destroyed; the record must outlast
    // the call that is working on it.
    Tcl_Preserve(scrollPtr);
    int result = ScrollbarOps(scrollPtr, interp, objc, objv);
    Tcl_Release(scrollPtr);
    return result;
}

int ScrollbarCmd(ClientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    // Creates the window, record and command, then configures. From the moment the event handler
    // exists, cleanup belongs to DestroyNotify, so the failure paths never free the record
    // directly.
    if (objc < 2) {
        return KezClassicWrongArgs(interp, objv[0], " pathName ?options?\"");
    }
    Tk_Window mainWin = Tk_MainWindow(interp);
    if (mainWin == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, mainWin,
                                              Tcl_GetString(objv[1]),
                                              nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    auto *scrollPtr =
        static_cast<Scrollbar *>(Kez_AssertCalloc(1, sizeof(Scrollbar)));
    scrollPtr->tkwin = tkwin;
    scrollPtr->display = Tk_Display(tkwin);
    scrollPtr->interp = interp;
    // The token is kept so that DestroyNotify can delete the command even if a script has renamed
    // it.
    scrollPtr->widgetCmd =
        Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), ScrollbarWidgetCmd,
                             scrollPtr, ScrollbarCmdDeletedProc);
    // These must precede ConfigureScrollbar. Options marked KEZ_OPT_F_DONT_SET_DEFAULT start from
    // the values here and not from the table's text: the border width is 1 and the element border
    // 2, though the table lists 2 and 1.
    scrollPtr->relief = TK_RELIEF_FLAT;
    scrollPtr->elementBorderWidth = 2;
    scrollPtr->borderWidth = 1;
    scrollPtr->selRelief = TK_RELIEF_SUNKEN;
    scrollPtr->activeRelief = TK_RELIEF_RAISED;
    scrollPtr->minSliderLength = 12;
    scrollPtr->width = 15;
    // With both fractions at zero, a bar that has had no set shows a slider of the minimum length
    // at the start of its trough.
    scrollPtr->lastFraction = 0.0;

    // Set before configuring, because the option database is searched by the window's class.
    Tk_SetClass(tkwin, "KezTkScrollbar");
    Kez_SetWindowInstanceData(tkwin, scrollPtr);
    // Installed before configuring, so that a destruction during it is noticed and clears the
    // window field tested below.
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          ScrollbarEventProc, scrollPtr);
    // Holds the record through configuration; without it the tests of the window field could read
    // freed memory.
    Tcl_Preserve(scrollPtr);
    int result = ConfigureScrollbar(interp, scrollPtr, objc - 2, objv + 2, 0);
    // ConfigureScrollbar returns TCL_OK for a lost window, so the message is supplied here;
    // otherwise the script would receive the path of a window that no longer exists.
    if (result == TCL_OK && scrollPtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("window \"%s\" was destroyed while it "
                                       "was configured",
                                       Tcl_GetString(objv[1])));
        result = TCL_ERROR;
    }
    if (result != TCL_OK) {
        // A window that is already gone has had its cleanup; only a live one still has to be taken
        // down.
        if (scrollPtr->tkwin != nullptr) {
            KezClassicFailCreation(interp, scrollPtr->tkwin);
        }
        Tcl_Release(scrollPtr);
        return TCL_ERROR;
    }
    Tcl_Release(scrollPtr);
    Tcl_SetObjResult(interp, objv[1]);
    return TCL_OK;
}

} // namespace

// Registers scrollbar in ::kez::tk.
extern "C" int Kez_ScrollbarCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"scrollbar", ScrollbarCmd, nullptr,
                                  nullptr};
    return Kez_InitCmd(interp, "::kez::tk", &cmdSpec);
}
