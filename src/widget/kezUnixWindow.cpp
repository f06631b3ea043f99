/*
 * kezUnixWindow.cpp --
 *
 *	Window helpers over Xlib: input-only windows, the window manager's
 *	wrapper of a top-level, top-level moves and stacking, reparenting,
 *	window regions, names and children, and the screen size, kept in step
 *	with screen changes by an XRandR handler installed at start-up.
 *
 *	Requests that can fail for a foreign or vanished window run under a
 *	Tk error handler, so such a window gives a failure result and never
 *	an X error in the application.
 */

#include <string.h>

#include <tkInt.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "kez.h"
#include "kezChain.h"
#include "kezWindow.h"
#include "kezWindowInt.h"

namespace {

// Wraps Xlib calls on Tk windows, on the X parents of top-levels and on windows known by id alone.
// Top-level operations go through Kez_GetWindowId, which creates the window if needed, asks
// Kez_GetParentWindow for its X parent and returns the id to act on. Functions that query or
// reparent hold an ErrorCatcher for the request they send and read Failed() while it lives, which
// turns an X error into a failure result. Kez_InitXRandrConfig fills the one xrandrConfig record
// and registers XRandrEventProc with it, so that the screen sizes read through Xlib follow
// changes.
TkWindow *
WinPtr(Tk_Window tkwin)
{
    return reinterpret_cast<TkWindow *>(tkwin);
}

/* X request codes caught by the error handlers below. */
constexpr int kGetWindowAttributesRequest = 3;
constexpr int kReparentWindowRequest = 7;
constexpr int kGetGeometryRequest = 14;
constexpr int kQueryTreeRequest = 15;
constexpr int kGetPropertyRequest = 20;
constexpr int kTranslateCoordsRequest = 40;

using ErrorCatcher = KezErrorCatcher;

/* The process-wide screen-change record. */
struct XRandrConfig {
    int major, minor;
    // The server assigns extension event numbers at run time, so the handler adds
    // RRScreenChangeNotify to eventBase to recognise the event.
    int eventBase, errorBase;
    Display *display;
    Tk_Window mainWin;
    Window root;
};
XRandrConfig xrandrConfig;

/* Lets Xlib's idea of the screen size follow a screen change; Tk goes on
 * processing the event. */
int
XRandrEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *configPtr = static_cast<XRandrConfig *>(clientData);

    if (eventPtr->xany.window != configPtr->root) {
        return 0;
    }
    // A child of the root reported through substructure selection comes
    // with the root as its event window: only the root's own change counts.
    if ((eventPtr->type == configPtr->eventBase + RRScreenChangeNotify) ||
        ((eventPtr->type == ConfigureNotify) &&
         (eventPtr->xconfigure.window == configPtr->root))) {
        // Rewrites the width and height in Xlib's Screen structure; without it WidthOfScreen would
        // keep the size from when the display was opened.
        if (!XRRUpdateConfiguration(eventPtr)) {
            Kez_Warn("can't update screen configuration\n");
        }
    }
    return 0;
}

} // namespace

/*
 * Gives TKWIN an input-only X window under PARENT, entered in Tk's window
 * table so that Tk dispatches its events.  With ISBUSY the window selects
 * and swallows the pointer and key events.  Does nothing when the window
 * exists already.
 */
extern "C" void
Kez_MakeTransparentWindowExist(Tk_Window tkwin, Window parent, int isBusy)
{
    TkWindow *winPtr = WinPtr(tkwin);

    if (winPtr->window != None) {
        return;
    }
    const long userEvents = KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask;
    winPtr->atts.do_not_propagate_mask = userEvents;
    winPtr->atts.event_mask = userEvents | EnterWindowMask | LeaveWindowMask;
    winPtr->changes.border_width = 0;
    // X demands depth 0 and border width 0 of an InputOnly window and answers anything else with
    // BadMatch, so the record is made to agree with the zeros passed below.
    winPtr->depth = 0;

    // Only attributes named in the mask reach the server. When isBusy is 0 the window selects no
    // events, even though atts has just been filled in.
    unsigned long mask = isBusy ? (CWEventMask | CWDontPropagate) : 0;
    winPtr->window = XCreateWindow(
        winPtr->display, parent, winPtr->changes.x, winPtr->changes.y,
        static_cast<unsigned>(winPtr->changes.width),
        static_cast<unsigned>(winPtr->changes.height), 0, 0, InputOnly,
        winPtr->visual, mask, &winPtr->atts);

    int isNew;
    // The table is keyed by the X id itself, cast to a pointer. Tk finds the window of an incoming
    // event through it.
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(
        &winPtr->dispPtr->winTable, reinterpret_cast<char *>(winPtr->window),
        &isNew);
    Tcl_SetHashValue(hPtr, winPtr);
    winPtr->dirtyAtts = 0;
    winPtr->dirtyChanges = 0;
    winPtr->inputContext = nullptr;

    if (!(winPtr->flags & TK_TOP_LEVEL)) {
        // Keep X's stacking order the same as Tk's sibling order.
        for (TkWindow *winPtr2 = winPtr->nextPtr; winPtr2 != nullptr;
             winPtr2 = winPtr2->nextPtr) {
            // Later siblings in Tk's list lie higher, so the window goes just below the first
            // later one that has an X window. If this is A in the list A, B, C and B has none yet,
            // A is placed below C. Top-levels are skipped because they are not X siblings of this
            // window.
            if ((winPtr2->window != None) &&
                !(winPtr2->flags & TK_TOP_LEVEL)) {
                XWindowChanges changes;
                changes.sibling = winPtr2->window;
                changes.stack_mode = Below;
                XConfigureWindow(winPtr->display, winPtr->window,
                                 CWSibling | CWStackMode, &changes);
                break;
            }
        }
    }
    // A geometry change made before the window existed gave no X event, so the ConfigureNotify is
    // built by hand and handed to Tk's dispatcher. The flag is cleared first, so that handlers do
    // not find the notice still pending.
    if ((winPtr->flags & TK_NEED_CONFIG_NOTIFY) &&
        !(winPtr->flags & TK_ALREADY_DEAD)) {
        winPtr->flags &= ~TK_NEED_CONFIG_NOTIFY;
        XEvent event;
        memset(&event, 0, sizeof(event));
        event.type = ConfigureNotify;
        event.xconfigure.serial = LastKnownRequestProcessed(winPtr->display);
        event.xconfigure.send_event = False;
        event.xconfigure.display = winPtr->display;
        event.xconfigure.event = winPtr->window;
        event.xconfigure.window = winPtr->window;
        event.xconfigure.x = winPtr->changes.x;
        event.xconfigure.y = winPtr->changes.y;
        event.xconfigure.width = winPtr->changes.width;
        event.xconfigure.height = winPtr->changes.height;
        event.xconfigure.border_width = winPtr->changes.border_width;
        event.xconfigure.above = (winPtr->changes.stack_mode == Above)
                                     ? winPtr->changes.sibling
                                     : None;
        event.xconfigure.override_redirect = winPtr->atts.override_redirect;
        Tk_HandleEvent(&event);
    }
}

// XQueryTree waits for the reply, so an error has reached the catcher by the time it returns. None
// means failure, or that the window is a root and has no parent.
extern "C" Window
Kez_GetParentWindow(Display *display, Window window)
{
    Window root, parent;
    Window *children = nullptr;
    unsigned int numChildren;
    ErrorCatcher catcher(display, kQueryTreeRequest);

    if (!XQueryTree(display, window, &root, &parent, &children,
                    &numChildren) ||
        catcher.Failed()) {
        return None;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return parent;
}

// Tk keeps a top-level inside a wrapper window, so for a top-level the X parent is returned unless
// it is the root or the query fails; then the window's own id is. Each call on a top-level costs a
// server round trip.
extern "C" Window
Kez_GetWindowId(Tk_Window tkwin)
{
    // The id is None until the window exists, so this must come before Tk_WindowId.
    Tk_MakeWindowExist(tkwin);
    Window window = Tk_WindowId(tkwin);
    if (Tk_IsTopLevel(tkwin)) {
        Window parent = Kez_GetParentWindow(Tk_Display(tkwin), window);
        if ((parent != None) &&
            (parent != RootWindow(Tk_Display(tkwin), Tk_ScreenNumber(tkwin)))) {
            window = parent;
        }
    }
    return window;
}

/* The window's root position and size; any output pointer may be NULL. */
extern "C" int
Kez_GetWindowRegion(Display *display, Window window, int *xPtr, int *yPtr,
                    int *widthPtr, int *heightPtr)
{
    Window root;
    int x, y;
    unsigned int width, height, borderWidth, depth;
    int ok;
    {
        ErrorCatcher catcher(display, kGetGeometryRequest);
        // These x and y are relative to the window's parent, which is why a root position needs
        // the separate translation below.
        ok = XGetGeometry(display, window, &root, &x, &y, &width, &height,
                          &borderWidth, &depth);
        if (catcher.Failed()) {
            ok = 0;
        }
    }
    if (!ok) {
        Kez_Warn("failed to get window region\n");
        return TCL_ERROR;
    }
    // The second round trip is made only when a position is wanted. Outputs are written after the
    // requests succeed, so a failure leaves the caller's variables untouched.
    if ((xPtr != nullptr) || (yPtr != nullptr)) {
        Window child;
        int rootX, rootY;
        ErrorCatcher catcher(display, kTranslateCoordsRequest);
        ok = XTranslateCoordinates(display, window, root, 0, 0, &rootX, &rootY,
                                   &child);
        if (!ok || catcher.Failed()) {
            Kez_Warn("failed to translate coordinates x=%x y=%d\n", x, y);
            return TCL_ERROR;
        }
        if (xPtr != nullptr) {
            *xPtr = rootX;
        }
        if (yPtr != nullptr) {
            *yPtr = rootY;
        }
    }
    if (widthPtr != nullptr) {
        *widthPtr = static_cast<int>(width);
    }
    if (heightPtr != nullptr) {
        *heightPtr = static_cast<int>(height);
    }
    return TCL_OK;
}

// Gives the size of the screen that holds the window, not of the window itself. Returns 1, or 0
// with both sizes 0 on failure.
extern "C" int
Kez_GetRootWindowSize(Display *display, Window window, int *widthPtr,
                      int *heightPtr)
{
    XWindowAttributes attrs;

    *widthPtr = *heightPtr = 0;
    {
        // XGetWindowAttributes sends two requests, GetWindowAttributes and GetGeometry, and the
        // window may vanish between them, so each needs its own catcher.
        ErrorCatcher attrCatcher(display, kGetWindowAttributesRequest);
        ErrorCatcher geomCatcher(display, kGetGeometryRequest);
        if (!XGetWindowAttributes(display, window, &attrs) ||
            attrCatcher.Failed() || geomCatcher.Failed()) {
            return 0;
        }
    }
    *widthPtr = WidthOfScreen(attrs.screen);
    *heightPtr = HeightOfScreen(attrs.screen);
    return 1;
}

// This and the top-level functions below act on the id from Kez_GetWindowId, because restacking or
// moving the inner window would only shift it inside its wrapper.
extern "C" void
Kez_RaiseToplevelWindow(Tk_Window tkwin)
{
    XRaiseWindow(Tk_Display(tkwin), Kez_GetWindowId(tkwin));
}

extern "C" void
Kez_LowerToplevelWindow(Tk_Window tkwin)
{
    XLowerWindow(Tk_Display(tkwin), Kez_GetWindowId(tkwin));
}

extern "C" void
Kez_MapToplevelWindow(Tk_Window tkwin)
{
    XMapWindow(Tk_Display(tkwin), Kez_GetWindowId(tkwin));
}

extern "C" void
Kez_UnmapToplevelWindow(Tk_Window tkwin)
{
    XUnmapWindow(Tk_Display(tkwin), Kez_GetWindowId(tkwin));
}

extern "C" void
Kez_MoveToplevelWindow(Tk_Window tkwin, int x, int y)
{
    XMoveWindow(Tk_Display(tkwin), Kez_GetWindowId(tkwin), x, y);
}

// Both sizes must be at least 1: X rejects zero with BadValue, and the cast makes a negative
// number a huge one.
extern "C" void
Kez_ResizeToplevelWindow(Tk_Window tkwin, int width, int height)
{
    XResizeWindow(Tk_Display(tkwin), Kez_GetWindowId(tkwin),
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
}

extern "C" void
Kez_MoveResizeToplevelWindow(Tk_Window tkwin, int x, int y, int width,
                             int height)
{
    XMoveResizeWindow(Tk_Display(tkwin), Kez_GetWindowId(tkwin), x, y,
                      static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
}

extern "C" int
Kez_ReparentWindow(Display *display, Window window, Window newParent, int x,
                   int y)
{
    ErrorCatcher catcher(display, kReparentWindowRequest);
    int result = XReparentWindow(display, window, newParent, x, y);
    // XReparentWindow has no reply, so its error would arrive later. XSync brings it in while the
    // catcher is live; without it a refused reparent would look like success.
    XSync(display, False);
    if (!result || catcher.Failed()) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The result points to a static buffer that the next successful call overwrites, so a caller must
// copy a name it wants to keep. NULL means an X error or no name.
extern "C" const char *
Kez_GetWindowName(Display *display, Window window)
{
    static char name[201];
    char *wmName = nullptr;

    {
        ErrorCatcher catcher(display, kGetPropertyRequest);
        if (!XFetchName(display, window, &wmName) || catcher.Failed()) {
            if (wmName != nullptr) {
                XFree(wmName);
            }
            return nullptr;
        }
    }
    if (wmName == nullptr) {
        return nullptr;
    }
    strncpy(name, wmName, 200);
    // strncpy adds no terminator when the source has 200 bytes or more; such a name is cut to 200
    // bytes and ended here.
    name[200] = '\0';
    XFree(wmName);
    return name;
}

// Returns a new chain holding the window ids themselves in its item pointers. NULL stands both for
// a failed query and for a window without children.
extern "C" Kez_Chain *
Kez_GetChildrenFromWindow(Display *display, Window window)
{
    Window root, parent;
    Window *children = nullptr;
    unsigned int numChildren = 0;
    int ok;
    {
        ErrorCatcher catcher(display, kQueryTreeRequest);
        ok = XQueryTree(display, window, &root, &parent, &children,
                        &numChildren);
        if (catcher.Failed()) {
            ok = 0;
        }
    }
    if (!ok || (numChildren == 0)) {
        if (children != nullptr) {
            XFree(children);
        }
        return nullptr;
    }
    Kez_Chain *chainPtr = Kez_Chain_Create();
    if (chainPtr != nullptr) {
        // XQueryTree lists bottom-most first; callers want the top first.
        for (unsigned int i = numChildren; i > 0; i--) {
            Kez_Chain_Append(chainPtr,
                             reinterpret_cast<ClientData>(children[i - 1]));
        }
    }
    XFree(children);
    return chainPtr;
}

extern "C" void
Kez_InitXRandrConfig(Tcl_Interp *interp)
{
    Tk_Window mainWin = Tk_MainWindow(interp);

    // Having no main window is not an error here, so the message Tk_MainWindow left in the
    // interpreter is cleared.
    if (mainWin == nullptr) {
        Tcl_ResetResult(interp);
        return;
    }
    XRandrConfig &c = xrandrConfig;
    c.display = Tk_Display(mainWin);
    c.mainWin = mainWin;
    c.root = RootWindow(c.display, Tk_ScreenNumber(mainWin));
    // The handler compares event types with eventBase, so the query must succeed before it is
    // installed. Without the extension, neither the handler nor the event selection is set up.
    if (!XRRQueryExtension(c.display, &c.eventBase, &c.errorBase) ||
        !XRRQueryVersion(c.display, &c.major, &c.minor)) {
        return;
    }
    Tk_CreateGenericHandler(XRandrEventProc, &xrandrConfig);
    XRRSelectInput(c.display, c.root, RRScreenChangeNotifyMask);
}

// Reads Xlib's own Screen structure without a round trip; XRandrEventProc is what keeps that
// structure current.
extern "C" void
Kez_SizeOfScreen(Tk_Window tkwin, int *widthPtr, int *heightPtr)
{
    *widthPtr = WidthOfScreen(Tk_Screen(tkwin));
    *heightPtr = HeightOfScreen(Tk_Screen(tkwin));
}
