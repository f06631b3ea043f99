/*
 * kezComboPost.h --
 *
 *	The posting pieces of a drop-down top-level: the "post" switches that
 *	fill its post record ("-align", "-box", "-popup", "-window") and the
 *	placement of the window below the box, kept on the screen, and its
 *	moving and mapping.
 *
 *	The widget record W has the field tkwin and a post record with the
 *	fields kind, align, x1, y1, x2, y2, width, height and window.
 */

#ifndef KEZ_COMBO_POST_H
#define KEZ_COMBO_POST_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "kezSwitch.h"

/* Post kinds and alignments of the post record. */
enum { KEZ_POST_NONE = 0, KEZ_POST_POPUP = 1, KEZ_POST_AT = 2,
       KEZ_POST_WINDOW = 3, KEZ_POST_BOX = 4 };
enum { KEZ_POST_ALIGN_LEFT = 0, KEZ_POST_ALIGN_CENTER = 1,
       KEZ_POST_ALIGN_RIGHT = 2 };

/* Watches the posted menu's map, unmap and destruction through proc; a
 * watcher moves from the old menu to menuWin (none when null). */
inline void
KezComboWatchMenu(Tk_Window *menuWinPtr, Tk_Window menuWin,
                  Tk_EventProc *proc, ClientData clientData)
{
    if (*menuWinPtr == menuWin) {
        return;
    }
    if (*menuWinPtr != nullptr) {
        Tk_DeleteEventHandler(*menuWinPtr, ExposureMask | StructureNotifyMask,
                              proc, clientData);
    }
    *menuWinPtr = menuWin;
    if (menuWin != nullptr) {
        Tk_CreateEventHandler(menuWin, ExposureMask | StructureNotifyMask,
                              proc, clientData);
    }
}

/* Moving and mapping a top-level, Tk waits for the server's answer and
 * hands the events it makes for the window (configure, map) to its
 * handlers and bindings meanwhile; it reads its own records of the window
 * after they return, so a binding that destroys the widget there would
 * have Tk read freed memory.  Those events are held while Tk moves and
 * maps, and handed on, in order, once it is done. */
struct KezComboHeldEvents {
    Window window;
    std::vector<XEvent> events;

    static int Hold(ClientData clientData, XEvent *eventPtr)
    {
        auto *held = static_cast<KezComboHeldEvents *>(clientData);
        if (eventPtr->xany.window != held->window) {
            return 0;
        }
        held->events.push_back(*eventPtr);
        return 1;
    }
};

template <class W>
struct KezComboPost {
    static int AlignSwitch(ClientData, Tcl_Interp *interp, const char *,
                           Tcl_Obj *objPtr, char *record, int, int)
    {
        auto *w = reinterpret_cast<W *>(record);
        int length;
        const char *s = Tcl_GetStringFromObj(objPtr, &length);
        if (length > 0 && strncmp(s, "left", length) == 0) {
            w->post.align = KEZ_POST_ALIGN_LEFT;
        } else if (length > 0 && strncmp(s, "right", length) == 0) {
            w->post.align = KEZ_POST_ALIGN_RIGHT;
        } else if (length > 0 && strncmp(s, "center", length) == 0) {
            w->post.align = KEZ_POST_ALIGN_CENTER;
        } else {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad alignment value \"%s\": should be left, right, or "
                "center.", s));
            return TCL_ERROR;
        }
        return TCL_OK;
    }

    static int GetInts(Tcl_Interp *interp, Tcl_Obj *objPtr, int n,
                       int *values, const char *usage)
    {
        int objc;
        Tcl_Obj **objv;
        if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
            return TCL_ERROR;
        }
        if (objc != n) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # of arguments: should be \"%s\"", usage));
            return TCL_ERROR;
        }
        for (int i = 0; i < n; i++) {
            if (Tcl_GetIntFromObj(interp, objv[i], &values[i]) != TCL_OK) {
                return TCL_ERROR;
            }
            // Kept where sums and differences of them cannot overflow.
            values[i] = std::clamp(values[i], -(1 << 24), 1 << 24);
        }
        return TCL_OK;
    }

    static int BoxSwitch(ClientData, Tcl_Interp *interp, const char *,
                         Tcl_Obj *objPtr, char *record, int, int)
    {
        auto *w = reinterpret_cast<W *>(record);
        int v[4];
        if (GetInts(interp, objPtr, 4, v, "x1 y1 x2 y2") != TCL_OK) {
            return TCL_ERROR;
        }
        w->post.kind = KEZ_POST_BOX;
        w->post.x1 = std::min(v[0], v[2]);
        w->post.x2 = std::max(v[0], v[2]);
        w->post.y1 = std::min(v[1], v[3]);
        w->post.y2 = std::max(v[1], v[3]);
        return TCL_OK;
    }

    // The kind stored is the switch's client data (popup or at).
    static int PointSwitch(ClientData clientData, Tcl_Interp *interp,
                           const char *, Tcl_Obj *objPtr, char *record, int,
                           int)
    {
        auto *w = reinterpret_cast<W *>(record);
        int v[2];
        if (GetInts(interp, objPtr, 2, v, "x y") != TCL_OK) {
            return TCL_ERROR;
        }
        w->post.kind =
            static_cast<int>(reinterpret_cast<intptr_t>(clientData));
        w->post.x1 = w->post.x2 = v[0];
        w->post.y1 = w->post.y2 = v[1];
        return TCL_OK;
    }

    static int WindowSwitch(ClientData, Tcl_Interp *interp, const char *,
                            Tcl_Obj *objPtr, char *record, int, int)
    {
        auto *w = reinterpret_cast<W *>(record);
        // An empty path is no window: Tk's message for it.
        Tk_Window tkwin = Tk_NameToWindow(interp, Tcl_GetString(objPtr),
                                          w->tkwin);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        w->post.kind = KEZ_POST_WINDOW;
        w->post.window = tkwin;
        return TCL_OK;
    }

    static inline Kez_SwitchCustom alignSwitch = {AlignSwitch, nullptr,
                                                  nullptr, nullptr};
    static inline Kez_SwitchCustom boxSwitch = {BoxSwitch, nullptr, nullptr,
                                                nullptr};
    static inline Kez_SwitchCustom popupSwitch = {
        PointSwitch, nullptr, nullptr,
        reinterpret_cast<ClientData>(static_cast<intptr_t>(KEZ_POST_POPUP))};
    static inline Kez_SwitchCustom windowSwitch = {WindowSwitch, nullptr,
                                                   nullptr, nullptr};

    // Box mode (the return value) unless posted at a point; the box of no
    // kind and of a window is that window's rectangle on the screen.
    static bool ResolveBox(W *w)
    {
        bool box = (w->post.kind != KEZ_POST_POPUP);
        if (w->post.kind == KEZ_POST_NONE ||
            w->post.kind == KEZ_POST_WINDOW) {
            Tk_Window win = w->post.window;
            if (win != nullptr) {
                int rx, ry;
                Tk_GetRootCoords(win, &rx, &ry);
                w->post.x1 = rx;
                w->post.y1 = ry;
                w->post.x2 = rx + Tk_Width(win);
                w->post.y2 = ry + Tk_Height(win);
            }
        }
        // A box may span the whole int range: its size is held to it.
        w->post.width = static_cast<int>(std::min<long long>(
            static_cast<long long>(w->post.x2) - w->post.x1, INT_MAX));
        w->post.height = static_cast<int>(std::min<long long>(
            static_cast<long long>(w->post.y2) - w->post.y1, INT_MAX));
        return box;
    }

    // Where a window of WIDTH by HEIGHT goes: aligned below the box,
    // flipped above it or to its left when it would leave the screen.
    static void Place(W *w, bool box, int width, int height, int *xPtr,
                      int *yPtr)
    {
        int x;
        switch (w->post.align) {
        case KEZ_POST_ALIGN_RIGHT:
            x = w->post.x2 - width;
            break;
        case KEZ_POST_ALIGN_CENTER:
            x = w->post.x1 + (w->post.width - width) / 2;
            break;
        default:
            x = w->post.x1;
            break;
        }
        int y = w->post.y2;
        Screen *screen = Tk_Screen(w->tkwin);
        if (y + height > HeightOfScreen(screen)) {
            y -= height;
            if (box) {
                y -= w->post.height;
            }
            y = std::max(y, 0);
        }
        if (x + width > WidthOfScreen(screen)) {
            x -= width;
            if (box) {
                x += w->post.width;
            }
            x = std::max(x, 0);
        }
        *xPtr = x;
        *yPtr = y;
    }

    // Moves the top-level to X, Y and maps it, its events held meanwhile;
    // false when a binding destroyed the widget.
    static bool MoveAndMap(W *w, int x, int y)
    {
        // The window is made first: its events are known by its id.
        Tk_MakeWindowExist(w->tkwin);
        KezComboHeldEvents held;
        held.window = Tk_WindowId(w->tkwin);
        Tk_CreateGenericHandler(KezComboHeldEvents::Hold, &held);
        Tk_MoveToplevelWindow(w->tkwin, x, y);
        Tk_MapWindow(w->tkwin);
        Tk_DeleteGenericHandler(KezComboHeldEvents::Hold, &held);
        for (XEvent &event : held.events) {
            if (w->tkwin == nullptr) {
                break;
            }
            Tk_HandleEvent(&event);
        }
        return w->tkwin != nullptr;
    }

    // Adds the virtual-root offsets and keeps WIDTH by HEIGHT on the
    // screen.
    static void FitScreen(W *w, int width, int height, int *xPtr, int *yPtr)
    {
        Tk_Window tkwin = w->tkwin;
        int vx, vy, vw, vh;
        Tk_Window parent = Tk_Parent(tkwin);
        Tk_GetVRootGeometry(parent != nullptr ? parent : tkwin, &vx, &vy,
                            &vw, &vh);
        int sw = WidthOfScreen(Tk_Screen(tkwin));
        int sh = HeightOfScreen(Tk_Screen(tkwin));
        int x = std::max(*xPtr + vx, 0);
        int y = std::max(*yPtr + vy, 0);
        if (x + width > sw) {
            x = std::max(sw - width, 0);
        }
        if (y + height > sh) {
            y = std::max(sh - height, 0);
        }
        *xPtr = x;
        *yPtr = y;
    }
};

#endif /* KEZ_COMBO_POST_H */
