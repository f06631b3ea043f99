/*
 * kezContainer.cpp --
 *
 *	The container widget: adopts a foreign X window (another program's
 *	toplevel, or a Tk toplevel) by reparenting it into its own window and
 *	keeps it filling the inner area.  The window is named by id or path,
 *	or found by pattern over window names, command lines or a text
 *	property, retrying while the other program starts.  A container with
 *	no window adopts the next toplevel created on the screen.
 *
 *	Every request on a foreign window runs under an X error trap, and the
 *	retrying search runs a nested event loop during which scripts may
 *	destroy the widget: its record is preserved and checked afterwards.
 */

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tkInt.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include "kez.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezDesktopCmds.h"
#include "kezDesktopInt.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezWindow.h"

namespace {

/* Flag bits of the record. */
constexpr int REDRAW_PENDING = 0x2;
constexpr int ADOPTED_MAPPED = 0x4;
constexpr int FOCUS = 0x10;
constexpr int GENERIC_HANDLER = 0x20;
constexpr int TOPLEVEL_MOVED = 0x80;
constexpr int SEARCHING = 0x100;        /* A window option's search runs. */
constexpr int WINDOW_GIVEN = 0x200;     /* A window option was resolved. */

/* Client data bits of the four window options. */
constexpr int SEARCH_TKPATH = 0x1;
constexpr int SEARCH_ID = 0x2;
constexpr int SEARCH_COMMAND = 0x4;
constexpr int SEARCH_NAME = 0x8;
constexpr int SEARCH_PROPERTY = 0x10;

// Rounds of the retrying search, -timeout milliseconds apart.
constexpr int kSearchRounds = 100;

struct Container {
    Tk_Window tkwin;            /* NULL once destroyed. */
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    int flags;
    int inset;
    Tk_Cursor cursor;
    Tk_3DBorder border;
    int borderWidth;
    int relief;
    Tk_Window tkToplevel;       /* Watched for moves once seen. */
    int highlightWidth;
    XColor *highlightBgColorPtr;
    XColor *highlightColorPtr;
    GC highlightGC;
    char *takeFocus;
    int reqWidth, reqHeight;
    Window adopted;             /* 0: none. */
    Tk_Window tkAdopted;        /* When named by a Tk path. */
    int x, y, width, height;    /* Last geometry given to the window. */
    int origX, origY, origWidth, origHeight; /* Home geometry. */
    int timeout;
    // The window a window option resolved to, adopted only once the
    // whole configure has succeeded: a failed one leaves the old window.
    Window newWindow;
    Tk_Window tkNewWindow;
};

#define CN_OFF(f) ((int)offsetof(Container, f))
#define NODEF KEZ_OPT_F_DONT_SET_DEFAULT

int ObjToWindow(ClientData clientData, Tcl_Interp *interp, Tk_Window tkwin,
                Tcl_Obj *objPtr, char *record, int offset, int flags);
Tcl_Obj *WindowToObj(ClientData clientData, Tcl_Interp *interp,
                     Tk_Window tkwin, char *record, int offset, int flags);

Kez_CustomOption windowOption = {
    ObjToWindow, WindowToObj, nullptr,
    reinterpret_cast<ClientData>(SEARCH_TKPATH | SEARCH_ID)};
Kez_CustomOption nameOption = {ObjToWindow, WindowToObj, nullptr,
                               reinterpret_cast<ClientData>(SEARCH_NAME)};
Kez_CustomOption commandOption = {ObjToWindow, WindowToObj, nullptr,
                                  reinterpret_cast<ClientData>(SEARCH_COMMAND)};
Kez_CustomOption propertyOption = {
    ObjToWindow, WindowToObj, nullptr,
    reinterpret_cast<ClientData>(SEARCH_PROPERTY)};

Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BORDER, "-background", "background", "Background", "#d9d9d9",
     CN_OFF(border), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     CN_OFF(borderWidth), NODEF, nullptr},
    {KEZ_OPT_CUSTOM, "-command", "command", "Command", nullptr,
     CN_OFF(adopted), NODEF, &commandOption},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     CN_OFF(cursor), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "0",
     CN_OFF(reqHeight), NODEF, nullptr},
    {KEZ_OPT_COLOR, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#d9d9d9", CN_OFF(highlightBgColorPtr), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", CN_OFF(highlightColorPtr), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", CN_OFF(highlightWidth), NODEF, nullptr},
    {KEZ_OPT_CUSTOM, "-name", "name", "Name", nullptr, CN_OFF(adopted), NODEF,
     &nameOption},
    {KEZ_OPT_CUSTOM, "-property", "property", "Property", nullptr,
     CN_OFF(adopted), NODEF, &propertyOption},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "sunken", CN_OFF(relief),
     0, nullptr},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "0",
     CN_OFF(takeFocus), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_INT_POS, "-timeout", "timeout", "Timeout", "20", CN_OFF(timeout),
     NODEF, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0", CN_OFF(reqWidth),
     NODEF, nullptr},
    {KEZ_OPT_CUSTOM, "-window", "window", "Window", nullptr, CN_OFF(adopted),
     NODEF, &windowOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The adopted window as scripts see it: its Tk path when it is one of
// ours, else its id.
std::string NameOfId(Display *display, Window window)
{
    Tk_Window tkwin = Tk_IdToWindow(display, window);
    if (tkwin != nullptr && Tk_PathName(tkwin) != nullptr) {
        return Tk_PathName(tkwin);
    }
    char buf[32];
    snprintf(buf, sizeof(buf), "0x%lx", static_cast<unsigned long>(window));
    return buf;
}

std::string WindowName(Display *display, Window window, Tk_Window tkwin)
{
    if (tkwin != nullptr) {
        return Tk_PathName(tkwin);
    }
    return NameOfId(display, window);
}

std::string AdoptedName(const Container *cntrPtr)
{
    return WindowName(cntrPtr->display, cntrPtr->adopted, cntrPtr->tkAdopted);
}

// What a search reads of each window: its children and its text.
struct WalkNode {
    Window window;
    bool hasText;
    std::string text;
    std::vector<Window> children; /* Topmost first. */
};

// The text a search compares, from the reply to its property request.
bool ReplyText(xcb_get_property_reply_t *reply, int mode, std::string *textPtr)
{
    if (reply == nullptr) {
        return false;
    }
    const char *value = static_cast<const char *>(xcb_get_property_value(reply));
    int length = xcb_get_property_value_length(reply);
    if (mode & SEARCH_PROPERTY) {
        if (!KezPropertyText(reply->type, reply->format,
                             static_cast<unsigned long>(length),
                             reinterpret_cast<const unsigned char *>(value),
                             textPtr)) {
            return false;
        }
        // Texts such as WM_CLASS hold several NUL-separated strings: all
        // of them are matched, as words.
        if (!textPtr->empty() && textPtr->back() == '\0') {
            textPtr->pop_back();
        }
        for (char &c : *textPtr) {
            c = (c == '\0') ? ' ' : c;
        }
        return true;
    }
    if (reply->type != XA_STRING || reply->format != 8) {
        return false;
    }
    if (mode & SEARCH_NAME) {
        textPtr->assign(value, strnlen(value, static_cast<size_t>(length)));
        return true;
    }
    // A command line: NUL-separated words, merged as a Tcl list.
    std::vector<std::string> words;
    int begin = 0;
    for (int i = 0; i < length; i++) {
        if (value[i] == '\0') {
            words.emplace_back(value + begin, static_cast<size_t>(i - begin));
            begin = i + 1;
        }
    }
    if (begin < length) {
        words.emplace_back(value + begin, static_cast<size_t>(length - begin));
    }
    std::vector<const char *> argv;
    for (const std::string &w : words) {
        argv.push_back(w.c_str());
    }
    char *merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
    *textPtr = merged;
    Tcl_Free(merged);
    return true;
}

// Reads the whole window tree of the screen with the text of every window,
// one level at a time: the requests of a level go out together and their
// replies are read afterwards, so that the walk waits on the server once
// per level instead of twice per window.  Errors (windows that vanish
// meanwhile) come back as replies and skip the window.
std::vector<WalkNode> ReadWindowTree(Display *display, Window root, int mode,
                                     Atom property)
{
    xcb_connection_t *conn = XGetXCBConnection(display);
    XFlush(display);
    xcb_atom_t atom = static_cast<xcb_atom_t>(
        (mode & SEARCH_PROPERTY) ? property
        : (mode & SEARCH_COMMAND) ? XA_WM_COMMAND
                                  : XA_WM_NAME);
    xcb_atom_t type = (mode & SEARCH_COMMAND)
                          ? static_cast<xcb_atom_t>(XCB_GET_PROPERTY_TYPE_ANY)
                          : static_cast<xcb_atom_t>(XA_STRING);
    uint32_t maxUnits =
        static_cast<uint32_t>(Kez_MaxRequestSize(display, 1) - 32);
    std::vector<WalkNode> nodes;
    std::vector<size_t> level{0};
    nodes.push_back({root, false, {}, {}});
    while (!level.empty()) {
        std::vector<xcb_query_tree_cookie_t> trees;
        std::vector<xcb_get_property_cookie_t> props;
        trees.reserve(level.size());
        props.reserve(level.size());
        for (size_t index : level) {
            xcb_window_t w = static_cast<xcb_window_t>(nodes[index].window);
            trees.push_back(xcb_query_tree(conn, w));
            props.push_back(xcb_get_property(conn, 0, w, atom, type, 0,
                                             maxUnits));
        }
        std::vector<size_t> next;
        for (size_t i = 0; i < level.size(); i++) {
            size_t index = level[i];
            xcb_generic_error_t *error = nullptr;
            xcb_get_property_reply_t *propReply =
                xcb_get_property_reply(conn, props[i], &error);
            free(error);
            error = nullptr;
            std::string text;
            if (ReplyText(propReply, mode, &text)) {
                nodes[index].hasText = true;
                nodes[index].text = std::move(text);
            }
            free(propReply);
            xcb_query_tree_reply_t *treeReply =
                xcb_query_tree_reply(conn, trees[i], &error);
            free(error);
            if (treeReply == nullptr) {
                continue;
            }
            int n = xcb_query_tree_children_length(treeReply);
            xcb_window_t *children = xcb_query_tree_children(treeReply);
            // The server lists the bottom-most first.
            for (int k = n - 1; k >= 0; k--) {
                nodes[index].children.push_back(children[k]);
                next.push_back(nodes.size());
                nodes.push_back({children[k], false, {}, {}});
            }
            free(treeReply);
        }
        level = std::move(next);
    }
    return nodes;
}

// One pass over every window of the screen, depth-first from the root and
// topmost children first.  Counts the matches and keeps the last one; with
// PAIRSPTR collects window and text of each match.
int SearchWindows(Display *display, Window root, int mode, Atom property,
                  const char *pattern, Window *lastPtr,
                  std::vector<std::pair<Window, std::string>> *pairsPtr)
{
    std::vector<WalkNode> nodes = ReadWindowTree(display, root, mode, property);
    // Children of a node follow in one run; the index of each node's first
    // child gives the depth-first order back.
    std::vector<size_t> firstChild(nodes.size(), 0);
    {
        size_t next = 1;
        std::vector<size_t> level{0};
        while (!level.empty()) {
            std::vector<size_t> below;
            for (size_t index : level) {
                firstChild[index] = next;
                for (size_t k = 0; k < nodes[index].children.size(); k++) {
                    below.push_back(next++);
                }
            }
            level = std::move(below);
        }
    }
    int count = 0;
    std::vector<size_t> stack{0};
    while (!stack.empty()) {
        size_t index = stack.back();
        stack.pop_back();
        const WalkNode &node = nodes[index];
        if (node.hasText && Tcl_StringMatch(node.text.c_str(), pattern)) {
            count++;
            *lastPtr = node.window;
            if (pairsPtr != nullptr) {
                pairsPtr->emplace_back(node.window, node.text);
            }
        }
        for (size_t k = node.children.size(); k > 0; k--) {
            stack.push_back(firstChild[index] + k - 1);
        }
    }
    return count;
}

void TimerDone(ClientData clientData)
{
    *static_cast<int *>(clientData) = 1;
}

// Waits MS milliseconds serving window, file and timer events, or less
// when those events destroy the widget or delete its interpreter.
void WaitEvents(Tcl_Interp *interp, Container *cntrPtr, int ms)
{
    int done = 0;
    Tcl_TimerToken token = Tcl_CreateTimerHandler(ms, TimerDone, &done);
    while (!done && cntrPtr->tkwin != nullptr && !Tcl_InterpDeleted(interp)) {
        Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_FILE_EVENTS |
                       TCL_TIMER_EVENTS);
    }
    Tcl_DeleteTimerHandler(token);
}

// Finds the one window matching VALUE, retrying while none does.  The
// record is preserved by the caller; a widget destroyed meanwhile ends the
// search with an error.
int SearchForWindow(Tcl_Interp *interp, Container *cntrPtr, int mode,
                    Tcl_Obj *objPtr, Window *windowPtr)
{
    const char *value = Tcl_GetString(objPtr);
    const char *pattern = value;
    Atom property = None;
    if (mode & SEARCH_PROPERTY) {
        int objc;
        Tcl_Obj **objv;
        if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
            return TCL_ERROR;
        }
        if (objc != 2) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad property \"%s\": should be {atomName pattern}", value));
            return TCL_ERROR;
        }
        property = XInternAtom(cntrPtr->display, Tcl_GetString(objv[0]),
                               False);
        pattern = Tcl_GetString(objv[1]);
    }
    Tk_Window tkwin = cntrPtr->tkwin;
    Window root = RootWindow(cntrPtr->display, Tk_ScreenNumber(tkwin));
    for (int round = 0; round < kSearchRounds; round++) {
        if (round > 0) {
            WaitEvents(interp, cntrPtr, cntrPtr->timeout);
            // A deleted interpreter keeps its windows until it is released:
            // the search would go on for every round in it.
            if (cntrPtr->tkwin == nullptr || Tcl_InterpDeleted(interp)) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj(
                    "container destroyed while searching for its window", -1));
                return TCL_ERROR;
            }
        }
        Window found = None;
        int count = SearchWindows(cntrPtr->display, root, mode, property,
                                  pattern, &found, nullptr);
        if (count > 1) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "more than one window matches \"%s\"", value));
            return TCL_ERROR;
        }
        if (count == 1) {
            *windowPtr = found;
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "can't find window from pattern \"%s\"", value));
    return TCL_ERROR;
}

// Maps a Tk window and all its descendants again, depth-first.
void MapTree(TkWindow *winPtr)
{
    std::vector<TkWindow *> stack{winPtr};
    while (!stack.empty()) {
        TkWindow *w = stack.back();
        stack.pop_back();
        if (w->window != None) {
            XMapWindow(w->display, w->window);
        }
        for (TkWindow *c = w->childList; c != nullptr; c = c->nextPtr) {
            stack.push_back(c);
        }
    }
}

// Whether WINDOW still exists on the server.
bool WindowExists(Display *display, Window window)
{
    KezXErrorTrap trap(display);
    XWindowAttributes attrs;
    Status ok = XGetWindowAttributes(display, window, &attrs);
    return !trap.FailedNoSync() && ok != 0;
}

// Forgets the adopted window without a request: it is gone.
void ForgetWindow(Container *cntrPtr)
{
    cntrPtr->adopted = None;
    cntrPtr->tkAdopted = nullptr;
    cntrPtr->flags &= ~ADOPTED_MAPPED;
}

// Gives the adopted window back to the root at its home position.  One
// that has vanished meanwhile is only forgotten.
int RestoreWindow(Tcl_Interp *interp, Container *cntrPtr)
{
    Display *display = cntrPtr->display;
    Window root = RootWindow(display, Tk_ScreenNumber(cntrPtr->tkwin));
    if (Kez_ReparentWindow(display, cntrPtr->adopted, root, cntrPtr->origX,
                           cntrPtr->origY) != TCL_OK) {
        if (!WindowExists(display, cntrPtr->adopted)) {
            ForgetWindow(cntrPtr);
            return TCL_OK;
        }
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't restore \"%s\" window to root",
            AdoptedName(cntrPtr).c_str()));
        return TCL_ERROR;
    }
    cntrPtr->flags &= ~ADOPTED_MAPPED;
    KezXErrorTrap trap(display);
    if (cntrPtr->tkAdopted != nullptr) {
        MapTree(reinterpret_cast<TkWindow *>(cntrPtr->tkAdopted));
    } else {
        XSelectInput(display, cntrPtr->adopted, 0);
    }
    XMoveResizeWindow(display, cntrPtr->adopted, cntrPtr->origX,
                      cntrPtr->origY,
                      static_cast<unsigned>(cntrPtr->origWidth > 0 ? cntrPtr->origWidth : 1),
                      static_cast<unsigned>(cntrPtr->origHeight > 0 ? cntrPtr->origHeight : 1));
    (void)trap.Failed();
    return TCL_OK;
}

int ObjToWindow(ClientData clientData, Tcl_Interp *interp, Tk_Window tkwin,
                Tcl_Obj *objPtr, char *record, int, int)
{
    auto *cntrPtr = reinterpret_cast<Container *>(record);
    int mode = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    const char *string = Tcl_GetString(objPtr);
    Window window = None;
    Tk_Window tkAdopted = nullptr;
    if ((mode & SEARCH_TKPATH) && string[0] == '.') {
        tkAdopted = Tk_NameToWindow(interp, string, tkwin);
        if (tkAdopted == nullptr) {
            return TCL_ERROR;
        }
        if (!Tk_IsTopLevel(tkAdopted)) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "can't reparent non-toplevel Tk windows", -1));
            return TCL_ERROR;
        }
        Tk_MakeWindowExist(tkAdopted);
        window = Kez_GetWindowId(tkAdopted);
    } else if ((mode & SEARCH_ID) && string[0] == '0' && string[1] == 'x') {
        int id;
        if (Tcl_GetInt(interp, string, &id) != TCL_OK) {
            return TCL_ERROR;
        }
        window = static_cast<Window>(static_cast<unsigned int>(id));
    } else if (string[0] != '\0') {
        if (mode & (SEARCH_TKPATH | SEARCH_ID)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find window from pattern \"%s\"", string));
            return TCL_ERROR;
        }
        Tcl_Preserve(cntrPtr);
        int searching = cntrPtr->flags & SEARCHING;
        cntrPtr->flags |= SEARCHING;
        int result = SearchForWindow(interp, cntrPtr, mode, objPtr, &window);
        cntrPtr->flags = (cntrPtr->flags & ~SEARCHING) | searching;
        bool destroyed = (cntrPtr->tkwin == nullptr);
        Tcl_Release(cntrPtr);
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
        if (destroyed) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "container destroyed while searching for its window", -1));
            return TCL_ERROR;
        }
    }
    cntrPtr->newWindow = window;
    cntrPtr->tkNewWindow = tkAdopted;
    cntrPtr->flags |= WINDOW_GIVEN;
    return TCL_OK;
}

Tcl_Obj *WindowToObj(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                     int)
{
    auto *cntrPtr = reinterpret_cast<Container *>(record);
    if (cntrPtr->adopted == None) {
        return Tcl_NewStringObj("", 0);
    }
    return Tcl_NewStringObj(AdoptedName(cntrPtr).c_str(), -1);
}

// Where a window is: its home (root position and size) and its geometry
// in its parent.
struct WindowPlace {
    int origX = 0, origY = 0, origWidth = 0, origHeight = 0;
    int x = 0, y = 0, width = 1, height = 1;
};

bool ReadWindowPlace(Container *cntrPtr, Window window, WindowPlace *placePtr)
{
    if (window == None) {
        *placePtr = WindowPlace();
        return true;
    }
    Display *display = cntrPtr->display;
    Window root = RootWindow(display, Tk_ScreenNumber(cntrPtr->tkwin));
    Window rootRet, child;
    int x = 0, y = 0, rootX = 0, rootY = 0;
    unsigned int w = 0, h = 0, bw, depth;
    KezXErrorTrap trap(display);
    XTranslateCoordinates(display, window, root, 0, 0, &rootX, &rootY,
                          &child);
    int ok = XGetGeometry(display, window, &rootRet, &x, &y, &w, &h, &bw,
                          &depth);
    if (trap.Failed() || !ok) {
        return false;
    }
    placePtr->origX = rootX;
    placePtr->origY = rootY;
    placePtr->origWidth = static_cast<int>(w);
    placePtr->origHeight = static_cast<int>(h);
    placePtr->x = x;
    placePtr->y = y;
    placePtr->width = static_cast<int>(w);
    placePtr->height = static_cast<int>(h);
    return true;
}

void StorePlace(Container *cntrPtr, const WindowPlace &place)
{
    cntrPtr->origX = place.origX;
    cntrPtr->origY = place.origY;
    cntrPtr->origWidth = place.origWidth;
    cntrPtr->origHeight = place.origHeight;
    cntrPtr->x = place.x;
    cntrPtr->y = place.y;
    cntrPtr->width = place.width;
    cntrPtr->height = place.height;
}

// Reads where the adopted window is now: its home and the last geometry
// given to it.  A window that has vanished is forgotten.
void GetAdoptedWindowGeometry(Container *cntrPtr)
{
    WindowPlace place;
    if (!ReadWindowPlace(cntrPtr, cntrPtr->adopted, &place)) {
        ForgetWindow(cntrPtr);
        place = WindowPlace();
    }
    StorePlace(cntrPtr, place);
}

void SelectAdoptedEvents(Container *cntrPtr);

// Adopts the window a window option resolved to, giving back the old one.
// Nothing changes unless every step succeeds: the new window's geometry
// is read and the window reparented into the widget before the old one
// goes back to the root.
int AdoptWindow(Tcl_Interp *interp, Container *cntrPtr, Window window,
                Tk_Window tkwin)
{
    Display *display = cntrPtr->display;
    // The same window again, or none: the old one goes back first, and a
    // window of its own is read where it is then.
    if (cntrPtr->adopted != None &&
        (window == None || window == cntrPtr->adopted)) {
        if (RestoreWindow(interp, cntrPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        cntrPtr->adopted = None;
        cntrPtr->tkAdopted = nullptr;
    }
    WindowPlace place;
    if (!ReadWindowPlace(cntrPtr, window, &place)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't get geometry for \"%s\"",
            WindowName(display, window, tkwin).c_str()));
        return TCL_ERROR;
    }
    if (window != None &&
        Kez_ReparentWindow(display, window, Tk_WindowId(cntrPtr->tkwin),
                           cntrPtr->inset, cntrPtr->inset) != TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't adopt window \"%s\"",
            WindowName(display, window, tkwin).c_str()));
        return TCL_ERROR;
    }
    if (cntrPtr->adopted != None && RestoreWindow(interp, cntrPtr) != TCL_OK) {
        // The old window stays: the new one goes back where it was.
        Window root = RootWindow(display, Tk_ScreenNumber(cntrPtr->tkwin));
        Kez_ReparentWindow(display, window, root, place.origX, place.origY);
        return TCL_ERROR;
    }
    cntrPtr->adopted = window;
    cntrPtr->tkAdopted = tkwin;
    cntrPtr->flags &= ~ADOPTED_MAPPED;
    StorePlace(cntrPtr, place);
    if (window != None) {
        SelectAdoptedEvents(cntrPtr);
    }
    return TCL_OK;
}

void DisplayContainer(ClientData clientData);
int AdoptedWindowEventProc(ClientData clientData, XEvent *eventPtr);

void EventuallyRedraw(Container *cntrPtr)
{
    if (cntrPtr->tkwin != nullptr && !(cntrPtr->flags & REDRAW_PENDING)) {
        cntrPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayContainer, cntrPtr);
    }
}

void RequestSize(Container *cntrPtr)
{
    int w = (cntrPtr->reqWidth > 0) ? cntrPtr->reqWidth
                                    : cntrPtr->origWidth + 2 * cntrPtr->inset;
    int h = (cntrPtr->reqHeight > 0) ? cntrPtr->reqHeight
                                     : cntrPtr->origHeight + 2 * cntrPtr->inset;
    if (w != Tk_ReqWidth(cntrPtr->tkwin) || h != Tk_ReqHeight(cntrPtr->tkwin)) {
        Tk_GeometryRequest(cntrPtr->tkwin, w, h);
    }
}

void SelectAdoptedEvents(Container *cntrPtr)
{
    KezXErrorTrap trap(cntrPtr->display);
    XSelectInput(cntrPtr->display, cntrPtr->adopted, StructureNotifyMask);
    (void)trap.Failed();
    if (!(cntrPtr->flags & GENERIC_HANDLER)) {
        Tk_CreateGenericHandler(AdoptedWindowEventProc, cntrPtr);
        cntrPtr->flags |= GENERIC_HANDLER;
    }
}

void ConfigureContainer(Container *cntrPtr)
{
    RequestSize(cntrPtr);
    XGCValues gcValues;
    gcValues.foreground = cntrPtr->highlightColorPtr->pixel;
    GC newGC = Tk_GetGC(cntrPtr->tkwin, GCForeground, &gcValues);
    if (cntrPtr->highlightGC != nullptr) {
        Tk_FreeGC(cntrPtr->display, cntrPtr->highlightGC);
    }
    cntrPtr->highlightGC = newGC;
    EventuallyRedraw(cntrPtr);
}

// Applies options and everything that follows from them.  The options may
// run a search with a nested event loop: the caller holds the record.
int ApplyOptions(Tcl_Interp *interp, Container *cntrPtr, int objc,
                 Tcl_Obj *const *objv, int flags)
{
    cntrPtr->flags &= ~WINDOW_GIVEN;
    int result = Kez_ConfigureWidgetFromObj(
        interp, cntrPtr->tkwin, configSpecs, objc, objv,
        reinterpret_cast<char *>(cntrPtr), flags);
    bool windowGiven = (cntrPtr->flags & WINDOW_GIVEN) != 0;
    cntrPtr->flags &= ~WINDOW_GIVEN;
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    if (cntrPtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "container destroyed while it was configured", -1));
        return TCL_ERROR;
    }
    cntrPtr->inset = cntrPtr->borderWidth + cntrPtr->highlightWidth;
    Tk_MakeWindowExist(cntrPtr->tkwin);
    if (windowGiven) {
        if (AdoptWindow(interp, cntrPtr, cntrPtr->newWindow,
                        cntrPtr->tkNewWindow) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        GetAdoptedWindowGeometry(cntrPtr);
    }
    ConfigureContainer(cntrPtr);
    return TCL_OK;
}

void ToplevelEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *cntrPtr = static_cast<Container *>(clientData);
    if (eventPtr->type == ConfigureNotify && cntrPtr->adopted != None) {
        cntrPtr->flags |= TOPLEVEL_MOVED;
        EventuallyRedraw(cntrPtr);
    } else if (eventPtr->type == DestroyNotify) {
        cntrPtr->tkToplevel = nullptr;
    }
}

void DisplayContainer(ClientData clientData)
{
    auto *cntrPtr = static_cast<Container *>(clientData);
    cntrPtr->flags &= ~REDRAW_PENDING;
    Tk_Window tkwin = cntrPtr->tkwin;
    if (tkwin == nullptr || !Tk_IsMapped(tkwin)) {
        return;
    }
    Display *display = cntrPtr->display;
    if (cntrPtr->tkToplevel == nullptr) {
        Tk_Window top = Kez_Toplevel(tkwin);
        if (top != nullptr) {
            cntrPtr->tkToplevel = top;
            Tk_CreateEventHandler(top, StructureNotifyMask, ToplevelEventProc,
                                  cntrPtr);
        }
    }
    int inset = cntrPtr->inset;
    int h = cntrPtr->highlightWidth;
    if (cntrPtr->adopted != None) {
        KezXErrorTrap trap(display);
        if (cntrPtr->flags & TOPLEVEL_MOVED) {
            // A move and a move back tell the client its new screen place.
            XMoveWindow(display, cntrPtr->adopted, inset + 1, inset + 1);
            XMoveWindow(display, cntrPtr->adopted, inset, inset);
            cntrPtr->flags &= ~TOPLEVEL_MOVED;
        }
        int width = Tk_Width(tkwin) - 2 * inset;
        int height = Tk_Height(tkwin) - 2 * inset;
        width = (width < 1) ? 1 : width;
        height = (height < 1) ? 1 : height;
        if (cntrPtr->x != inset || cntrPtr->y != inset ||
            cntrPtr->width != width || cntrPtr->height != height) {
            XMoveResizeWindow(display, cntrPtr->adopted, inset, inset,
                              static_cast<unsigned>(width),
                              static_cast<unsigned>(height));
            cntrPtr->x = cntrPtr->y = inset;
            cntrPtr->width = width;
            cntrPtr->height = height;
            if (cntrPtr->tkAdopted != nullptr) {
                Tk_ResizeWindow(cntrPtr->tkAdopted, width, height);
            }
        }
        if (!(cntrPtr->flags & ADOPTED_MAPPED)) {
            XMapWindow(display, cntrPtr->adopted);
            cntrPtr->flags |= ADOPTED_MAPPED;
        }
        (void)trap.Failed();
        if (cntrPtr->borderWidth > 0) {
            Kez_Draw3DRectangle(tkwin, Tk_WindowId(tkwin), cntrPtr->border, h,
                                h, Tk_Width(tkwin) - 2 * h,
                                Tk_Height(tkwin) - 2 * h,
                                cntrPtr->borderWidth, cntrPtr->relief);
        }
    } else {
        Kez_Fill3DRectangle(tkwin, Tk_WindowId(tkwin), cntrPtr->border, h, h,
                            Tk_Width(tkwin) - 2 * h, Tk_Height(tkwin) - 2 * h,
                            cntrPtr->borderWidth, cntrPtr->relief);
    }
    if (h > 0) {
        XColor *colorPtr = (cntrPtr->flags & FOCUS)
                               ? cntrPtr->highlightColorPtr
                               : cntrPtr->highlightBgColorPtr;
        GC gc = Tk_GCForColor(colorPtr, Tk_WindowId(tkwin));
        Tk_DrawFocusHighlight(tkwin, gc, h, Tk_WindowId(tkwin));
    }
}

// Whether WINDOW holds the widget: one of its Tk ancestors up to its
// toplevel, or that toplevel's wrapper.
bool IsOwnAncestor(Container *cntrPtr, Window window)
{
    for (Tk_Window tkwin = cntrPtr->tkwin; tkwin != nullptr;
         tkwin = Tk_Parent(tkwin)) {
        if (Tk_WindowId(tkwin) == window) {
            return true;
        }
        if (Tk_IsTopLevel(tkwin)) {
            return Kez_GetWindowId(tkwin) == window;
        }
    }
    return false;
}

// Sees every event of the display: takes new toplevels while the widget
// has no window, and the structure events of the adopted window.
int AdoptedWindowEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *cntrPtr = static_cast<Container *>(clientData);
    if (cntrPtr->tkwin == nullptr ||
        eventPtr->xany.display != cntrPtr->display) {
        return 0;
    }
    if (eventPtr->type == CreateNotify) {
        // A window of its own is on its way while a search runs: new
        // toplevels are not taken meanwhile, nor before the widget exists.
        if (cntrPtr->adopted == None && !(cntrPtr->flags & SEARCHING) &&
            Tk_WindowId(cntrPtr->tkwin) != None) {
            Display *display = cntrPtr->display;
            Window root = RootWindow(display, Tk_ScreenNumber(cntrPtr->tkwin));
            if (eventPtr->xcreatewindow.parent != root) {
                return 0;
            }
            Window window = eventPtr->xcreatewindow.window;
            // The wrapper of the widget's own toplevel, made after the
            // widget (a container created before "." is shown), cannot be
            // put inside it.
            if (IsOwnAncestor(cntrPtr, window)) {
                return 0;
            }
            if (Kez_ReparentWindow(display, window,
                                   Tk_WindowId(cntrPtr->tkwin), cntrPtr->inset,
                                   cntrPtr->inset) != TCL_OK) {
                fprintf(stderr, "can't adopt window \"%s\"\n",
                        NameOfId(display, window).c_str());
                return 0;
            }
            cntrPtr->adopted = window;
            cntrPtr->tkAdopted = nullptr;
            KezXErrorTrap trap(display);
            XSelectInput(display, window, StructureNotifyMask);
            XSelectInput(display, root, 0);
            (void)trap.Failed();
            return 0;
        }
        return (eventPtr->xcreatewindow.parent == cntrPtr->adopted) ? 1 : 0;
    }
    if (cntrPtr->adopted == None || eventPtr->xany.window != cntrPtr->adopted) {
        return 0;
    }
    if (eventPtr->type == ConfigureNotify) {
        cntrPtr->origWidth = eventPtr->xconfigure.width;
        cntrPtr->origHeight = eventPtr->xconfigure.height;
        RequestSize(cntrPtr);
        EventuallyRedraw(cntrPtr);
    } else if (eventPtr->type == DestroyNotify) {
        cntrPtr->adopted = None;
        cntrPtr->tkAdopted = nullptr;
        EventuallyRedraw(cntrPtr);
    }
    return 1;
}

void FreeContainer(char *data)
{
    auto *cntrPtr = reinterpret_cast<Container *>(data);
    if (cntrPtr->highlightGC != nullptr) {
        Tk_FreeGC(cntrPtr->display, cntrPtr->highlightGC);
    }
    Kez_FreeOptions(configSpecs, data, cntrPtr->display, 0);
    Kez_Free(cntrPtr);
}

// Handlers that can fire on their own are removed while the windows they
// name still exist; the record itself may outlive them (preserved).
void ReleaseHandlers(Container *cntrPtr)
{
    if (cntrPtr->flags & GENERIC_HANDLER) {
        Tk_DeleteGenericHandler(AdoptedWindowEventProc, cntrPtr);
        cntrPtr->flags &= ~GENERIC_HANDLER;
    }
    if (cntrPtr->tkToplevel != nullptr) {
        Tk_DeleteEventHandler(cntrPtr->tkToplevel, StructureNotifyMask,
                              ToplevelEventProc, cntrPtr);
        cntrPtr->tkToplevel = nullptr;
    }
    if (cntrPtr->flags & REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayContainer, cntrPtr);
        cntrPtr->flags &= ~REDRAW_PENDING;
    }
}

void ContainerEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *cntrPtr = static_cast<Container *>(clientData);
    switch (eventPtr->type) {
    case FocusIn:
    case FocusOut:
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                cntrPtr->flags |= FOCUS;
            } else {
                cntrPtr->flags &= ~FOCUS;
            }
            EventuallyRedraw(cntrPtr);
        }
        break;
    case Expose:
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(cntrPtr);
        }
        break;
    case ConfigureNotify:
        EventuallyRedraw(cntrPtr);
        break;
    case DestroyNotify:
        if (cntrPtr->tkwin == nullptr) {
            break;
        }
        Tk_DeleteEventHandler(cntrPtr->tkwin,
                              ExposureMask | StructureNotifyMask |
                                  FocusChangeMask,
                              ContainerEventProc, cntrPtr);
        Kez_DeleteWindowInstanceData(cntrPtr->tkwin);
        cntrPtr->tkwin = nullptr;
        ReleaseHandlers(cntrPtr);
        if (cntrPtr->cmdToken != nullptr) {
            Tcl_Command token = cntrPtr->cmdToken;
            cntrPtr->cmdToken = nullptr;
            Tcl_DeleteCommandFromToken(cntrPtr->interp, token);
        }
        Tcl_EventuallyFree(cntrPtr, FreeContainer);
        break;
    default:
        break;
    }
}

void ContainerInstCmdDeleteProc(ClientData clientData)
{
    auto *cntrPtr = static_cast<Container *>(clientData);
    if (cntrPtr->cmdToken == nullptr) {
        return;                 /* The window's destruction is under way. */
    }
    cntrPtr->cmdToken = nullptr;
    if (cntrPtr->tkwin != nullptr) {
        Tk_DestroyWindow(cntrPtr->tkwin);
    }
}

typedef int (ContainerOp)(Container *cntrPtr, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const *objv);

int CgetOp(Container *cntrPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, cntrPtr->tkwin, configSpecs,
                                     reinterpret_cast<char *>(cntrPtr),
                                     objv[2], 0);
}

int ConfigureOp(Container *cntrPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    char *record = reinterpret_cast<char *>(cntrPtr);
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, cntrPtr->tkwin, configSpecs,
                                        record,
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    return ApplyOptions(interp, cntrPtr, objc - 2, objv + 2,
                        KEZ_OPT_OBJV_ONLY);
}

int FindOp(Container *cntrPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    if (objc != 4) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s find ?-command|-name? pattern\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    const char *sw = Tcl_GetString(objv[2]);
    int mode;
    if (strcmp(sw, "-name") == 0) {
        mode = SEARCH_NAME;
    } else if (strcmp(sw, "-command") == 0) {
        mode = SEARCH_COMMAND;
    } else {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "missing \"-name\" or \"-command\" switch", -1));
        return TCL_ERROR;
    }
    Display *display = cntrPtr->display;
    Window root = RootWindow(display, Tk_ScreenNumber(cntrPtr->tkwin));
    std::vector<std::pair<Window, std::string>> pairs;
    Window last;
    SearchWindows(display, root, mode, None, Tcl_GetString(objv[3]), &last,
                  &pairs);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (const auto &pair : pairs) {
        Tcl_ListObjAppendElement(
            interp, listObjPtr,
            Tcl_NewStringObj(NameOfId(display, pair.first).c_str(), -1));
        Tcl_ListObjAppendElement(
            interp, listObjPtr,
            Tcl_NewStringObj(pair.second.data(),
                             static_cast<int>(pair.second.size())));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TreeOp(Container *cntrPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Display *display = cntrPtr->display;
    Window root = RootWindow(display, Tk_ScreenNumber(cntrPtr->tkwin));
    return KezFillTreeFromWindow(interp, display, root, objv[2]);
}

#define OP(p) reinterpret_cast<Kez_Op>(p)

const Kez_OpSpec containerOps[] = {
    {"cget", 2, OP(CgetOp), 3, 3, "option"},
    {"configure", 2, OP(ConfigureOp), 2, 0, "?option value?..."},
    {"find", 1, OP(FindOp), 3, 4, "?-command|-name? pattern"},
    {"tree", 1, OP(TreeOp), 3, 3, "treeName"},
};
constexpr int numContainerOps = sizeof(containerOps) / sizeof(containerOps[0]);

int ContainerInstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    auto *cntrPtr = static_cast<Container *>(clientData);
    auto *proc = reinterpret_cast<ContainerOp *>(
        Kez_GetOpFromObj(interp, numContainerOps, containerOps, 1, objc, objv,
                         KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Preserve(cntrPtr);
    int result = (cntrPtr->tkwin == nullptr)
                     ? TCL_ERROR
                     : (*proc)(cntrPtr, interp, objc, objv);
    Tcl_Release(cntrPtr);
    return result;
}

int ContainerCmd(ClientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    Tk_Window tkMain = Tk_MainWindow(interp);
    if (tkMain == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, tkMain,
                                              Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    Tk_SetClass(tkwin, "KezContainer");
    auto *cntrPtr = static_cast<Container *>(Kez_AssertCalloc(1, sizeof(Container)));
    cntrPtr->tkwin = tkwin;
    cntrPtr->display = Tk_Display(tkwin);
    cntrPtr->interp = interp;
    cntrPtr->timeout = 20;
    cntrPtr->highlightWidth = 2;
    cntrPtr->borderWidth = 2;
    cntrPtr->relief = TK_RELIEF_SUNKEN;
    Kez_SetWindowInstanceData(tkwin, cntrPtr);
    Tk_CreateGenericHandler(AdoptedWindowEventProc, cntrPtr);
    cntrPtr->flags |= GENERIC_HANDLER;
    {
        KezXErrorTrap trap(cntrPtr->display);
        XSelectInput(cntrPtr->display,
                     RootWindow(cntrPtr->display, Tk_ScreenNumber(tkwin)),
                     SubstructureNotifyMask | StructureNotifyMask);
        (void)trap.Failed();
    }
    // The widget's own handler comes first: a search's nested event loop
    // may destroy the window before the options are through.
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          ContainerEventProc, cntrPtr);
    Tcl_Preserve(cntrPtr);
    int result = ApplyOptions(interp, cntrPtr, objc - 2, objv + 2, 0);
    if (result != TCL_OK || cntrPtr->tkwin == nullptr) {
        if (cntrPtr->tkwin != nullptr) {
            Tcl_Obj *msgObjPtr = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(msgObjPtr);
            Tk_DestroyWindow(cntrPtr->tkwin);
            Tcl_SetObjResult(interp, msgObjPtr);
            Tcl_DecrRefCount(msgObjPtr);
        }
        Tcl_Release(cntrPtr);
        return TCL_ERROR;
    }
    cntrPtr->cmdToken = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin),
                                             ContainerInstCmd, cntrPtr,
                                             ContainerInstCmdDeleteProc);
    Tk_MakeWindowExist(tkwin);
    Tcl_Release(cntrPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

} // namespace

bool KezPropertyText(Atom type, int format, unsigned long numItems,
                     const unsigned char *data, std::string *textPtr)
{
    if (format == 8 && data != nullptr) {
        textPtr->assign(reinterpret_cast<const char *>(data), numItems);
        return true;
    }
    if (format != 0) {
        Kez_Warn("format=%d typeAtom=%d\n", format, static_cast<int>(type));
    }
    return false;
}

// Registers ::kez::container.
extern "C" int Kez_ContainerCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"container", ContainerCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &spec);
}
