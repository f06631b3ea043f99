/*
 * tkFrame.cpp --
 *
 *	The frame and toplevel containers of ::kez::tk, whose background is a
 *	toolkit background (possibly a paint brush).  A toplevel can carry a
 *	menu bar, be embedded into a foreign window (-use) or hold one
 *	(-container): those go through Tk's private interfaces.  The options
 *	that pick the window's class, screen, visual and colormap are read
 *	before the window exists and cannot change afterwards.
 */

#include <cstring>

#include <tkInt.h>

#include "kez.h"
#include "kezBg.h"
#include "kezClassicInt.h"
#include "kezConfig.h"
#include "kezDesktop.h"
#include "kezWindow.h"

namespace {

// Creates frame and toplevel widgets from one record type and one option table, told apart by a
// mask bit. CreateFrame makes the Tk window, settles its class, embedding, visual and colormap
// while these can still be chosen, then allocates the record and passes it to ConfigureFrame. From
// then on the widget command changes options, window events queue idle redraws, and a toplevel is
// mapped from an idle callback. Destroying the window deletes the command and deleting the command
// destroys the window; a null tkwin marks a dead record, whose memory goes once nothing preserves
// it.
constexpr int kFrame = 0x100;
constexpr int kToplevel = 0x200;
// The kind bits are or-ed into the same word as the KEZ_OPT_F_* flags in configSpecs and as the
// flags passed to the option parser, so a new kind must take a bit that none of those use.
constexpr int kBoth = kFrame | kToplevel;

// Set while DisplayFrame is queued, so that any number of changes before the next idle moment cost
// one repaint.
constexpr int REDRAW_PENDING = 0x1;
constexpr int GOT_FOCUS = 0x4;

// One record serves one widget. It starts zeroed, the event handler, the widget command and the
// idle callbacks all hold a plain pointer to it, and its option values are released by
// Kez_FreeOptions under the same mask they were set with.
struct Frame {
    Tk_Window tkwin;            // Null once the window is destroyed.
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command widgetCmd;
    char *className;
    int mask;                   // kFrame or kToplevel.
    char *screenName;
    char *visualName;
    char *colormapName;
    char *menuName;
    Colormap colormap;          // Made at creation; freed with the record.
    Kez_Bg bg;
    int borderWidth;
    int relief;
    int highlightWidth;
    XColor *highlightBgColorPtr;
    XColor *highlightColorPtr;
    int width, height;
    Tk_Cursor cursor;
    char *takeFocus;
    // A container's area belongs to the window embedded in it, so DisplayFrame paints nothing when
    // this is set.
    int isContainer;
    char *useThis;
    int flags;
};

#define OFF(f) static_cast<int>(offsetof(Frame, f))

// The mask of a record picks the entries that apply: -class is listed twice to give each kind its
// own default, and -menu, -screen and -use exist for toplevels alone. Options marked NULL_OK may
// be null in the record, so code reading those fields has to test for it.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", OFF(bg), kBoth | KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", OFF(bg), kBoth | KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, kBoth,
     nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, kBoth,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "0",
     OFF(borderWidth), kBoth, nullptr},
    {KEZ_OPT_STRING, "-class", "class", "Class", "Frame", OFF(className),
     kFrame, nullptr},
    {KEZ_OPT_STRING, "-class", "class", "Class", "Toplevel", OFF(className),
     kToplevel, nullptr},
    {KEZ_OPT_STRING, "-colormap", "colormap", "Colormap", "",
     OFF(colormapName), kBoth | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BOOLEAN, "-container", "container", "Container", "0",
     OFF(isContainer), kBoth, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", "", OFF(cursor),
     kBoth | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "0", OFF(height),
     kBoth, nullptr},
    {KEZ_OPT_COLOR, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#d9d9d9", OFF(highlightBgColorPtr), kBoth,
     nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", OFF(highlightColorPtr), kBoth, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "0", OFF(highlightWidth), kBoth, nullptr},
    {KEZ_OPT_STRING, "-menu", "menu", "Menu", "", OFF(menuName),
     kToplevel | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", OFF(relief),
     kBoth, nullptr},
    {KEZ_OPT_STRING, "-screen", "screen", "Screen", "", OFF(screenName),
     kToplevel | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "0",
     OFF(takeFocus), kBoth | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-use", "use", "Use", "", OFF(useThis),
     kToplevel | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-visual", "visual", "Visual", "", OFF(visualName),
     kBoth | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0", OFF(width),
     kBoth, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

void DisplayFrame(ClientData clientData);
void MapFrame(ClientData clientData);

// Queues one repaint for the next idle moment. An unmapped window is passed over because mapping
// it brings an Expose event, which comes back here.
void EventuallyRedraw(Frame *framePtr)
{
    if (framePtr->tkwin != nullptr && Tk_IsMapped(framePtr->tkwin) &&
        !(framePtr->flags & REDRAW_PENDING)) {
        framePtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayFrame, framePtr);
    }
}

// Compares two option strings that may be null. Null equals only null, so going from no menu to a
// menu named by an empty string counts as a change.
bool SameName(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return strcmp(a, b) == 0;
}

// Applies option pairs and the configuration steps.  Tk is told of a
// changed menu name even when a later pair fails, so that what it holds
// and the record agree.  Telling it may run scripts: the caller holds the
// record, and a destroyed window ends the call.
int ConfigureFrame(Tcl_Interp *interp, Frame *framePtr, int objc,
                   Tcl_Obj *const *objv, int flags)
{
    // The parser replaces the string in the record, so the old name has to be copied first: it is
    // needed afterwards both for the comparison and for telling Tk which menu to detach.
    char *oldMenuName = (framePtr->menuName != nullptr)
                            ? Kez_AssertStrdup(framePtr->menuName)
                            : nullptr;
    int result = Kez_ConfigureWidgetFromObj(
        interp, framePtr->tkwin, configSpecs, objc, objv,
        reinterpret_cast<char *>(framePtr), framePtr->mask | flags);
    if (framePtr->tkwin != nullptr &&
        !SameName(oldMenuName, framePtr->menuName)) {
        // Scripts run by the menu change can overwrite the interpreter's result. Holding a
        // reference and putting it back keeps the parser's error message for the caller.
        Tcl_Obj *saved = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(saved);
        TkSetWindowMenuBar(interp, framePtr->tkwin, oldMenuName,
                           framePtr->menuName);
        Tcl_SetObjResult(interp, saved);
        Tcl_DecrRefCount(saved);
    }
    Kez_Free(oldMenuName);
    // A window destroyed by those scripts can leave here with TCL_OK and a null tkwin. CreateFrame
    // tests for that pair itself; for a configure call it counts as success.
    if (result != TCL_OK || framePtr->tkwin == nullptr) {
        return result;
    }
    Tk_Window tkwin = framePtr->tkwin;
    // With no background pixmap the X server leaves exposed areas alone instead of clearing them,
    // so the background appears once, painted by DisplayFrame, without a flash of another colour.
    Tk_SetWindowBackgroundPixmap(tkwin, None);
    if (framePtr->highlightWidth < 0) {
        framePtr->highlightWidth = 0;
    }
    // Geometry managers keep children inside this border. A highlight of 2 and a border of 3 hold
    // them 5 pixels from each edge, clear of what DisplayFrame draws there.
    Tk_SetInternalBorder(tkwin,
                         framePtr->highlightWidth + framePtr->borderWidth);
    // With both sizes 0 no request is made, so whatever was asked for last stands, be it a
    // geometry manager's size or the 200 by 200 of a new toplevel. One nonzero size replaces both:
    // -width 300 alone asks for 300 by 0.
    if (framePtr->width > 0 || framePtr->height > 0) {
        Tk_GeometryRequest(tkwin, framePtr->width, framePtr->height);
    }
    EventuallyRedraw(framePtr);
    return TCL_OK;
}

// Idle callback that repaints the whole window: first the background and relief inside the
// highlight ring, then the ring itself in the colour for the current focus state.
void DisplayFrame(ClientData clientData)
{
    auto *framePtr = static_cast<Frame *>(clientData);
    Tk_Window tkwin = framePtr->tkwin;

    // Cleared before the early return as well. If it stayed set after a call that drew nothing,
    // EventuallyRedraw would refuse every later request.
    framePtr->flags &= ~REDRAW_PENDING;
    if (tkwin == nullptr || !Tk_IsMapped(tkwin) || framePtr->isContainer) {
        return;
    }
    // The ring takes its width from both sides. A window of 200 by 100 with a highlight of 2 is
    // filled from (2,2) over 196 by 96 pixels; a window smaller than its ring gives a size of 0 or
    // less and is not filled.
    int hl = framePtr->highlightWidth;
    int width = Tk_Width(tkwin) - 2 * hl;
    int height = Tk_Height(tkwin) - 2 * hl;
    if (width > 0 && height > 0) {
        Kez_Bg_FillRectangle(tkwin, Tk_WindowId(tkwin), framePtr->bg, hl, hl,
                             width, height, framePtr->borderWidth,
                             framePtr->relief);
    }
    if (hl > 0) {
        XColor *color = (framePtr->flags & GOT_FOCUS)
                            ? framePtr->highlightColorPtr
                            : framePtr->highlightBgColorPtr;
        GC gc = Tk_GCForColor(color, Tk_WindowId(tkwin));
        Tk_DrawFocusHighlight(tkwin, gc, hl, Tk_WindowId(tkwin));
    }
}

// Passes over the idle callbacks before a toplevel is mapped anyway: an
// idle callback that queues itself again would otherwise keep it unmapped
// and the event loop inside this callback for ever.
constexpr int kMaxIdlePasses = 10000;

// Maps a new toplevel once the idle callbacks pending at its creation (its
// children's geometry) have run, so that it appears at its full size.
void MapFrame(ClientData clientData)
{
    auto *framePtr = static_cast<Frame *>(clientData);
    // The callbacks run below may destroy this very window. Preserving the record keeps it
    // readable for the tkwin tests, and each way out has to release it.
    Tcl_Preserve(framePtr);
    for (int pass = 0; pass < kMaxIdlePasses &&
                       Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT) != 0;
         pass++) {
        // Destroyed by one of the callbacks: there is nothing left to map, and running further
        // idle work from here would serve no purpose.
        if (framePtr->tkwin == nullptr) {
            Tcl_Release(framePtr);
            return;
        }
    }
    if (framePtr->tkwin != nullptr) {
        Tk_MapWindow(framePtr->tkwin);
    }
    Tcl_Release(framePtr);
}

// Runs through Tcl_EventuallyFree when no caller holds the record any more. The window is gone by
// then, which is why the display is kept in the record: the options and the colormap still need
// it.
void DestroyFrame(char *memPtr)
{
    auto *framePtr = reinterpret_cast<Frame *>(memPtr);
    Kez_FreeOptions(configSpecs, memPtr, framePtr->display, framePtr->mask);
    if (framePtr->colormap != None) {
        Tk_FreeColormap(framePtr->display, framePtr->colormap);
    }
    Kez_Free(framePtr);
}

// Gives the menu bar back to Tk before the window goes.
void ReleaseMenu(Frame *framePtr)
{
    if (framePtr->menuName != nullptr && framePtr->tkwin != nullptr) {
        TkSetWindowMenuBar(framePtr->interp, framePtr->tkwin,
                           framePtr->menuName, nullptr);
        // Clearing the name after freeing it keeps a second call, and Kez_FreeOptions later on,
        // from handling the same string again.
        Kez_Free(framePtr->menuName);
        framePtr->menuName = nullptr;
    }
}

// Turns window events into redraws and takes the widget apart when its window goes.
void FrameEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *framePtr = static_cast<Frame *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        // Expose events come in series, and count tells how many are still to follow. Since
        // DisplayFrame repaints everything, waiting for the last one is enough.
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(framePtr);
        }
        break;
    case ConfigureNotify:
        EventuallyRedraw(framePtr);
        break;
    case FocusIn:
    case FocusOut:
        // The focus shows only in the colour of the ring, so without a ring a focus change needs
        // no repaint, though the flag is still tracked for a ring added later.
        if (KezClassicTrackFocus(eventPtr, &framePtr->flags, GOT_FOCUS) &&
            framePtr->highlightWidth > 0) {
            EventuallyRedraw(framePtr);
        }
        break;
    case ActivateNotify:
        // Activation makes this toplevel's menu the application's main menu bar. A null menuName
        // is passed on as it is, for a toplevel without a menu.
        if (framePtr->tkwin != nullptr) {
            TkpSetMainMenubar(framePtr->interp, framePtr->tkwin,
                              framePtr->menuName);
        }
        break;
    case DestroyNotify: {
        // A null tkwin means the teardown below has already been done, and the command and the
        // record must not be given up twice.
        if (framePtr->tkwin == nullptr) {
            break;
        }
        // This has to come while tkwin is still set, because ReleaseMenu does nothing for a record
        // without a window.
        ReleaseMenu(framePtr);
        Tk_DeleteEventHandler(framePtr->tkwin,
                              ExposureMask | StructureNotifyMask |
                                  FocusChangeMask | ActivateMask,
                              FrameEventProc, framePtr);
        // Cleared before the command is deleted: FrameCmdDeletedProc then finds no window and does
        // not try to destroy the one that is already going.
        framePtr->tkwin = nullptr;
        Tcl_DeleteCommandFromToken(framePtr->interp, framePtr->widgetCmd);
        if (framePtr->flags & REDRAW_PENDING) {
            Tcl_CancelIdleCall(DisplayFrame, framePtr);
            framePtr->flags &= ~REDRAW_PENDING;
        }
        // The mapping callback may still be queued if the toplevel dies before the first idle
        // moment. Left in place, it would run with a pointer to freed memory.
        Tcl_CancelIdleCall(MapFrame, framePtr);
        // FrameWidgetCmd, CreateFrame or MapFrame may be further up the stack with the record
        // preserved, so freeing it outright here would pull it from under them.
        Tcl_EventuallyFree(framePtr, DestroyFrame);
        break;
    }
    default:
        break;
    }
}

// Called when the widget command is deleted, for instance by renaming it to an empty name. It
// destroys the window, and the DestroyNotify handler then does the rest.
void FrameCmdDeletedProc(ClientData clientData)
{
    auto *framePtr = static_cast<Frame *>(clientData);
    if (framePtr->tkwin != nullptr) {
        ReleaseMenu(framePtr);
        // Tested again because detaching the menu can run scripts, and those may have destroyed
        // the window meanwhile.
        if (framePtr->tkwin != nullptr) {
            Tk_DestroyWindow(framePtr->tkwin);
        }
    }
}

bool IsPrefix(const char *word, int length, const char *name)
{
    return KezClassicIsOp(word, length, name, 0);
}

// The words of a configure call that name options fixed at creation: the
// first one found, or null.
const char *FindCreationOnlyOption(const Frame *framePtr, int objc,
                                   Tcl_Obj *const *objv)
{
    bool toplevel = (framePtr->mask == kToplevel);
    for (int i = 0; i < objc; i++) {
        int length;
        const char *arg = Tcl_GetStringFromObj(objv[i], &length);
        // A word of fewer than two characters has no letter after the dash to choose by, and is
        // left for the option parser to judge.
        if (length < 2) {
            continue;
        }
        char c = arg[1];
        // Abbreviations count too: -c and -cl are both refused as -class, while the other names
        // beginning with c need at least three characters. The word is returned as typed, so that
        // the error message quotes the caller's own spelling.
        if ((c == 'c' && IsPrefix(arg, length, "-class")) ||
            (c == 'c' && toplevel && length >= 3 &&
             IsPrefix(arg, length, "-colormap")) ||
            (c == 'c' && length >= 3 && IsPrefix(arg, length, "-container")) ||
            (c == 's' && toplevel && IsPrefix(arg, length, "-screen")) ||
            (c == 'u' && toplevel && IsPrefix(arg, length, "-use")) ||
            (c == 'v' && toplevel && IsPrefix(arg, length, "-visual"))) {
            return arg;
        }
    }
    return nullptr;
}

int FrameOps(Frame *framePtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    int length;
    const char *op = Tcl_GetStringFromObj(objv[1], &length);
    char *record = reinterpret_cast<char *>(framePtr);
    // A lone c could mean cget or configure, so two characters are required: cg is taken as cget,
    // co as configure, and c ends in the bad option message.
    if (op[0] == 'c' && length >= 2 && IsPrefix(op, length, "cget")) {
        if (objc != 3) {
            return KezClassicWrongArgs(interp, objv[0], " cget option\"");
        }
        return Kez_ConfigureValueFromObj(interp, framePtr->tkwin, configSpecs,
                                         record, objv[2], framePtr->mask);
    }
    if (op[0] == 'c' && length >= 2 && IsPrefix(op, length, "configure")) {
        // Without a value this is a query: configure alone describes all options, configure with
        // one name describes that one.
        if (objc <= 3) {
            return Kez_ConfigureInfoFromObj(interp, framePtr->tkwin,
                                            configSpecs, record,
                                            (objc == 3) ? objv[2] : nullptr,
                                            framePtr->mask);
        }
        // Checked before anything is applied, so a call that mixes allowed and fixed options
        // changes nothing.
        const char *fixed = FindCreationOnlyOption(framePtr, objc - 2,
                                                   objv + 2);
        if (fixed != nullptr) {
            Tcl_AppendResult(interp, "can't modify ", fixed,
                             " option after widget is created",
                             (char *)nullptr);
            return TCL_ERROR;
        }
        return ConfigureFrame(interp, framePtr, objc - 2, objv + 2,
                              KEZ_OPT_OBJV_ONLY);
    }
    Tcl_AppendResult(interp, "bad option \"", op,
                     "\": must be cget or configure", (char *)nullptr);
    return TCL_ERROR;
}

int FrameWidgetCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    auto *framePtr = static_cast<Frame *>(clientData);
    if (objc < 2) {
        return KezClassicWrongArgs(interp, objv[0], " option ?arg arg ...?\"");
    }
    // A configure call can run scripts that destroy the widget, and FrameOps and ConfigureFrame
    // still read the record after that.
    Tcl_Preserve(framePtr);
    int result = FrameOps(framePtr, interp, objc, objv);
    Tcl_Release(framePtr);
    return result;
}

// What the creation reads of its arguments before the window exists.
struct CreationNames {
    // These point into the argument words themselves and are not copies, so they last only as long
    // as those words keep their strings. Null means the option was not given, which differs from
    // an empty value: null sends the caller to the option database.
    const char *className = nullptr;
    const char *colormapName = nullptr;
    const char *screenName = nullptr;
    const char *useName = nullptr;
    const char *visualName = nullptr;
};

// Reads just the options needed before there is a window and ignores the others, which the parser
// checks later. When an option is repeated, the last one wins.
CreationNames ScanCreationNames(int objc, Tcl_Obj *const *objv,
                                bool toplevel)
{
    CreationNames names;
    // Word 0 is the command and word 1 the path name, so the pairs start at 2. A name left without
    // a value at the end is skipped here and reaches the parser in ConfigureFrame.
    for (int i = 2; i + 1 < objc; i += 2) {
        int length;
        const char *arg = Tcl_GetStringFromObj(objv[i], &length);
        if (length < 2) {
            continue;
        }
        const char *value = Tcl_GetString(objv[i + 1]);
        char c = arg[1];
        if (c == 'c' && length >= 3 && IsPrefix(arg, length, "-class")) {
            names.className = value;
        } else if (c == 'c' && IsPrefix(arg, length, "-colormap")) {
            names.colormapName = value;
        } else if (c == 's' && toplevel && IsPrefix(arg, length, "-screen")) {
            names.screenName = value;
        } else if (c == 'u' && toplevel && IsPrefix(arg, length, "-use")) {
            names.useName = value;
        } else if (c == 'v' && IsPrefix(arg, length, "-visual")) {
            names.visualName = value;
        }
    }
    return names;
}

// Gives the new window the visual and colormap asked for; the colormap
// made or found is stored for the record to free.
int SetVisualAndColormap(Tcl_Interp *interp, Tk_Window tkwin,
                         const CreationNames &names, Colormap *colormapPtr)
{
    const char *visualName = names.visualName;
    const char *colormapName = names.colormapName;
    // An option missing from the call may still come from the option database, which matches on
    // the window's class, so the class must have been set before this runs.
    if (visualName == nullptr) {
        visualName = Tk_GetOption(tkwin, "visual", "Visual");
    }
    if (colormapName == nullptr) {
        colormapName = Tk_GetOption(tkwin, "colormap", "Colormap");
    }
    // An empty colormap name counts as none, so that a named visual still gets a colormap to go
    // with it below.
    if (colormapName != nullptr && colormapName[0] == '\0') {
        colormapName = nullptr;
    }
    if (visualName != nullptr && visualName[0] != '\0') {
        int depth;
        Colormap colormap = None;
        // Tk supplies a colormap for the visual only when it gets somewhere to store it. Passing
        // null when a colormap is named avoids acquiring one that the next block would replace, so
        // at most one colormap is held for the record to free.
        Visual *visual =
            Tk_GetVisual(interp, tkwin, visualName, &depth,
                         (colormapName == nullptr) ? &colormap : nullptr);
        if (visual == nullptr) {
            return TCL_ERROR;
        }
        Tk_SetWindowVisual(tkwin, visual, depth, colormap);
        *colormapPtr = colormap;
    }
    if (colormapName != nullptr) {
        Colormap colormap = Tk_GetColormap(interp, tkwin, colormapName);
        if (colormap == None) {
            return TCL_ERROR;
        }
        Tk_SetWindowColormap(tkwin, colormap);
        *colormapPtr = colormap;
    }
    return TCL_OK;
}

// Builds either kind of widget. Up to the allocation of the record a failure has just the window
// to give up; after it the record is freed by way of the window's DestroyNotify event.
int CreateFrame(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                int mask)
{
    if (objc < 2) {
        return KezClassicWrongArgs(interp, objv[0], " pathName ?options?\"");
    }
    bool toplevel = (mask == kToplevel);
    CreationNames names = ScanCreationNames(objc, objv, toplevel);
    const char *screenName = names.screenName;
    // To Tk a null screen name means a window inside its parent, and an empty one a toplevel on
    // the parent's screen. A toplevel without -screen therefore needs the empty string.
    if (screenName == nullptr && toplevel) {
        screenName = "";
    }
    Tk_Window mainWin = Tk_MainWindow(interp);
    if (mainWin == nullptr) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "TkCreateFrame didn't get application name",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(
        interp, mainWin, Tcl_GetString(objv[1]), screenName);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The class comes from the arguments, then the option database, then a built-in name. It is
    // set before the lookups of use, visual and colormap, since patterns in the database can name
    // the class.
    const char *className = names.className;
    if (className == nullptr) {
        className = Tk_GetOption(tkwin, "class", "Class");
    }
    if (className == nullptr) {
        className = toplevel ? "KezTkToplevel" : "KezTkFrame";
    }
    Tk_SetClass(tkwin, className);

    const char *useName = names.useName;
    if (useName == nullptr) {
        useName = Tk_GetOption(tkwin, "use", "Use");
    }
    // Embedding has to be settled while the window exists only in Tk's own tables and not yet on
    // the X server. The same holds for the visual chosen next.
    if (useName != nullptr && useName[0] != '\0' &&
        TkpUseWindow(interp, tkwin, useName) != TCL_OK) {
        return KezClassicFailCreation(interp, tkwin);
    }
    Colormap colormap = None;
    if (SetVisualAndColormap(interp, tkwin, names, &colormap) != TCL_OK) {
        return KezClassicFailCreation(interp, tkwin);
    }
    if (toplevel) {
        // The starting size of a toplevel, requested before the options are applied so that a
        // -width or -height given by the caller overrides it.
        Tk_GeometryRequest(tkwin, 200, 200);
    }

    // The zeroed memory matters: the first ConfigureFrame reads menuName before any option has
    // been stored and must find null there.
    auto *framePtr = static_cast<Frame *>(Kez_AssertCalloc(1, sizeof(Frame)));
    framePtr->tkwin = tkwin;
    framePtr->display = Tk_Display(tkwin);
    framePtr->interp = interp;
    framePtr->widgetCmd =
        Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), FrameWidgetCmd,
                             framePtr, FrameCmdDeletedProc);
    framePtr->mask = mask;
    framePtr->colormap = colormap;
    framePtr->relief = TK_RELIEF_FLAT;
    Kez_SetWindowInstanceData(tkwin, framePtr);
    long events = ExposureMask | StructureNotifyMask | FocusChangeMask;
    if (toplevel) {
        events |= ActivateMask;
    }
    Tk_CreateEventHandler(tkwin, events, FrameEventProc, framePtr);

    // Attaching a menu during this first configuration can run scripts that destroy the window,
    // yet the tests below still read the record.
    Tcl_Preserve(framePtr);
    int result = ConfigureFrame(interp, framePtr, objc - 2, objv + 2, 0);
    // ConfigureFrame reports success for a window destroyed under it. A creation command cannot
    // return the path of a window that is gone, so this becomes an error.
    if (result == TCL_OK && framePtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("window \"%s\" was destroyed while it "
                                       "was configured",
                                       Tcl_GetString(objv[1])));
        result = TCL_ERROR;
    }
    if (result == TCL_OK && framePtr->isContainer) {
        // A window can either sit inside another application's window or hold one. The test waits
        // until now because both values are final only once the options have been applied.
        if (framePtr->useThis != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("A window cannot have both the "
                                              "-use and the -container option "
                                              "set.",
                                              -1));
            result = TCL_ERROR;
        } else {
            TkpMakeContainer(tkwin);
        }
    }
    // When tkwin is already null the teardown has run, and releasing the hold is all that remains.
    if (result != TCL_OK) {
        if (framePtr->tkwin != nullptr) {
            KezClassicFailCreation(interp, framePtr->tkwin);
        }
        Tcl_Release(framePtr);
        return TCL_ERROR;
    }
    // A frame is mapped by the geometry manager that places it, but a toplevel has none, so it
    // arranges its own mapping.
    if (toplevel) {
        Tcl_DoWhenIdle(MapFrame, framePtr);
    }
    Tcl_Release(framePtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

int FrameCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return CreateFrame(interp, objc, objv, kFrame);
}

int ToplevelCmd(ClientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    return CreateFrame(interp, objc, objv, kToplevel);
}

} // namespace

// Registers frame and toplevel in ::kez::tk.
extern "C" int Kez_FrameCmdInitProc(Tcl_Interp *interp)
{
    // The count passed to Kez_InitCmds has to match this table; a command added here without
    // raising it would not be registered.
    static Kez_CmdSpec cmdSpecs[] = {
        {"frame", FrameCmd, nullptr, nullptr},
        {"toplevel", ToplevelCmd, nullptr, nullptr},
    };
    return Kez_InitCmds(interp, "::kez::tk", cmdSpecs, 2);
}
