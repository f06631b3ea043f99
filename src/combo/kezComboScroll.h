/*
 * kezComboScroll.h --
 *
 *	Scrollbar children of a drop-down widget: named by "-xscrollbar" and
 *	"-yscrollbar", installed at idle time, geometry-managed by the widget,
 *	placed by its redraw and forgotten when destroyed.  After either name
 *	changes, the binding script's procedure connects them at idle time.
 *
 *	The widget record W has the fields tkwin, interp, flags, xScrollbar,
 *	yScrollbar, xScrollbarName and yScrollbarName; its traits T give the
 *	flag bits of the pending work (installX, installY, scriptPending), the
 *	manager name (manager), the script procedure (script), Changed(W *),
 *	which marks the layout needed and schedules a redraw, and Redraw(W *).
 */

#ifndef KEZ_COMBO_SCROLL_H
#define KEZ_COMBO_SCROLL_H

#include <tcl.h>
#include <tk.h>

template <class W, class T>
struct KezComboScrollbars {
    static void GeometryProc(ClientData clientData, Tk_Window)
    {
        T::Changed(static_cast<W *>(clientData));
    }

    static void LostProc(ClientData clientData, Tk_Window sb)
    {
        auto *w = static_cast<W *>(clientData);
        if (w->xScrollbar == sb) {
            w->xScrollbar = nullptr;
        } else if (w->yScrollbar == sb) {
            w->yScrollbar = nullptr;
        }
        Tk_DeleteEventHandler(sb, StructureNotifyMask, EventProc, w);
        if (Tk_IsMapped(sb)) {
            Tk_UnmapWindow(sb);
        }
        T::Changed(w);
    }

    static inline const Tk_GeomMgr manager = {T::manager, GeometryProc,
                                              LostProc};

    static void EventProc(ClientData clientData, XEvent *eventPtr)
    {
        auto *w = static_cast<W *>(clientData);
        if (eventPtr->type == ConfigureNotify) {
            T::Redraw(w);
        } else if (eventPtr->type == DestroyNotify) {
            // Only installed scrollbars are compared.
            Window id = eventPtr->xany.window;
            if (w->xScrollbar != nullptr && Tk_WindowId(w->xScrollbar) == id) {
                w->xScrollbar = nullptr;
            }
            if (w->yScrollbar != nullptr && Tk_WindowId(w->yScrollbar) == id) {
                w->yScrollbar = nullptr;
            }
            T::Changed(w);
        }
    }

    static void Release(W *w, Tk_Window *sbPtr)
    {
        Tk_Window sb = *sbPtr;
        if (sb == nullptr) {
            return;
        }
        *sbPtr = nullptr;
        Tk_DeleteEventHandler(sb, StructureNotifyMask, EventProc, w);
        Tk_ManageGeometry(sb, nullptr, nullptr);
        if (Tk_IsMapped(sb)) {
            Tk_UnmapWindow(sb);
        }
    }

    // Errors become background errors: this runs at idle time.
    static void Install(W *w, Tcl_Obj *nameObjPtr, Tk_Window *sbPtr)
    {
        if (nameObjPtr == nullptr || w->tkwin == nullptr ||
            Tcl_GetString(nameObjPtr)[0] == '\0') {
            return;
        }
        Tcl_Interp *interp = w->interp;
        Tk_Window sb = Tk_NameToWindow(interp, Tcl_GetString(nameObjPtr),
                                       w->tkwin);
        if (sb == nullptr) {
            Tcl_BackgroundException(interp, TCL_ERROR);
            return;
        }
        if (Tk_Parent(sb) != w->tkwin) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "scrollbar \"%s\" must be a child of %s.", Tk_PathName(sb),
                T::manager));
            Tcl_BackgroundException(interp, TCL_ERROR);
            return;
        }
        Tk_CreateEventHandler(sb, StructureNotifyMask, EventProc, w);
        Tk_ManageGeometry(sb, &manager, w);
        *sbPtr = sb;
        T::Changed(w);
    }

    static void InstallX(ClientData clientData)
    {
        auto *w = static_cast<W *>(clientData);
        w->flags &= ~T::installX;
        Install(w, w->xScrollbarName, &w->xScrollbar);
    }

    static void InstallY(ClientData clientData)
    {
        auto *w = static_cast<W *>(clientData);
        w->flags &= ~T::installY;
        Install(w, w->yScrollbarName, &w->yScrollbar);
    }

    static void ScriptProc(ClientData clientData)
    {
        auto *w = static_cast<W *>(clientData);
        w->flags &= ~T::scriptPending;
        if (w->tkwin == nullptr) {
            return;
        }
        Tcl_Interp *interp = w->interp;
        Tcl_Obj *words[2] = {Tcl_NewStringObj(T::script, -1),
                             Tcl_NewStringObj(Tk_PathName(w->tkwin), -1)};
        Tcl_Obj *cmdObjPtr = Tcl_NewListObj(2, words);
        Tcl_IncrRefCount(cmdObjPtr);
        Tcl_Preserve(interp);
        if (Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL) != TCL_OK) {
            Tcl_BackgroundException(interp, TCL_ERROR);
        }
        Tcl_Release(interp);
        Tcl_DecrRefCount(cmdObjPtr);
    }

    // After a configure that gave "-xscrollbar" (X) or "-yscrollbar" (Y).
    static void Changed(W *w, bool x, bool y)
    {
        if (x) {
            Release(w, &w->xScrollbar);
            if (!(w->flags & T::installX)) {
                w->flags |= T::installX;
                Tcl_DoWhenIdle(InstallX, w);
            }
        }
        if (y) {
            Release(w, &w->yScrollbar);
            if (!(w->flags & T::installY)) {
                w->flags |= T::installY;
                Tcl_DoWhenIdle(InstallY, w);
            }
        }
        if ((x || y) && !(w->flags & T::scriptPending)) {
            w->flags |= T::scriptPending;
            Tcl_DoWhenIdle(ScriptProc, w);
        }
    }

    // Pending work would name a window that is gone.
    static void Cancel(W *w)
    {
        Tcl_CancelIdleCall(InstallX, w);
        Tcl_CancelIdleCall(InstallY, w);
        Tcl_CancelIdleCall(ScriptProc, w);
        w->flags &= ~(T::installX | T::installY | T::scriptPending);
    }

    // Moves SB to the rectangle and maps it; an empty one unmaps it.
    static void Place(Tk_Window sb, int x, int y, int width, int height)
    {
        if (width <= 0 || height <= 0) {
            if (Tk_IsMapped(sb)) {
                Tk_UnmapWindow(sb);
            }
            return;
        }
        if (Tk_X(sb) != x || Tk_Y(sb) != y || Tk_Width(sb) != width ||
            Tk_Height(sb) != height) {
            Tk_MoveResizeWindow(sb, x, y, width, height);
        }
        if (!Tk_IsMapped(sb)) {
            Tk_MapWindow(sb);
        }
    }
};

#endif /* KEZ_COMBO_SCROLL_H */
