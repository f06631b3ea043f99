/*
 * kezComboEdit.h --
 *
 *	Pieces shared by the editable drop-down widgets (the combo entry, the
 *	text entry and the combo editor): their undo and redo records, the
 *	selection range, its operations and its PRIMARY copy, the idle
 *	redraw and the window events that ask for it, the "scan" words, view
 *	fractions, text GCs and scripts run at global level.
 */

#ifndef KEZ_COMBO_EDIT_H
#define KEZ_COMBO_EDIT_H

#include <algorithm>
#include <cstring>

#include <tcl.h>
#include <tclTomMath.h>
#include <tk.h>

#include "kez.h"
#include "kezComboHold.h"
#include "kezFont.h"
#include "kezOp.h"

/* Kinds of an edit record. */
enum { KEZ_COMBO_EDIT_INSERT = 0, KEZ_COMBO_EDIT_DELETE = 1 };

/* One undo or redo step; lists run from the most recent. */
struct KezComboEditRecord {
    KezComboEditRecord *next;
    int kind;           /* KEZ_COMBO_EDIT_INSERT or _DELETE. */
    int insertPos;      /* Cursor before the edit. */
    int index;          /* Character index of the edit. */
    int numBytes, numChars;
    char *bytes;        /* The inserted or deleted bytes, NUL-terminated. */
};

/* A new edit record of the bytes, not yet on a list; null when memory is
 * exhausted (the bytes are the script's, of any size). */
inline KezComboEditRecord *KezComboNewEdit(int kind, int insertPos, int index,
                                           const char *bytes, int numBytes,
                                           int numChars)
{
    auto *recPtr = static_cast<KezComboEditRecord *>(
        Kez_Calloc(1, sizeof(KezComboEditRecord)));
    if (recPtr == nullptr) {
        return nullptr;
    }
    recPtr->bytes = static_cast<char *>(
        Kez_Malloc(static_cast<size_t>(numBytes) + 1));
    if (recPtr->bytes == nullptr) {
        Kez_Free(recPtr);
        return nullptr;
    }
    recPtr->kind = kind;
    recPtr->insertPos = insertPos;
    recPtr->index = index;
    recPtr->numBytes = numBytes;
    recPtr->numChars = numChars;
    memcpy(recPtr->bytes, bytes, numBytes);
    recPtr->bytes[numBytes] = '\0';
    return recPtr;
}

inline void KezComboFreeEdit(KezComboEditRecord *recPtr)
{
    Kez_Free(recPtr->bytes);
    Kez_Free(recPtr);
}

/* Puts a record made by KezComboNewEdit at the head of *LISTPTR. */
inline void KezComboLinkEdit(KezComboEditRecord **listPtr,
                             KezComboEditRecord *recPtr)
{
    recPtr->next = *listPtr;
    *listPtr = recPtr;
}

/* The message of an edit that memory could not hold: "can't insert
 * text" for the verb insert. */
inline int KezComboEditMemoryError(Tcl_Interp *interp, const char *verb)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't %s text", verb));
    return TCL_ERROR;
}

inline void KezComboFreeEdits(KezComboEditRecord **listPtr)
{
    KezComboEditRecord *recPtr = *listPtr;
    while (recPtr != nullptr) {
        KezComboEditRecord *next = recPtr->next;
        KezComboFreeEdit(recPtr);
        recPtr = next;
    }
    *listPtr = nullptr;
}

/* Moves the newest record of *FROMPTR to the head of *TOPTR; null when
 * *FROMPTR is empty. */
inline KezComboEditRecord *KezComboMoveEdit(KezComboEditRecord **fromPtr,
                                            KezComboEditRecord **toPtr)
{
    KezComboEditRecord *recPtr = *fromPtr;
    if (recPtr != nullptr) {
        *fromPtr = recPtr->next;
        recPtr->next = *toPtr;
        *toPtr = recPtr;
    }
    return recPtr;
}

/* Selects from the anchor (0 when unset) to INDEX.  Returns true when the
 * range changed; an empty range leaves the selection as it was. */
inline bool KezComboSelectTo(int *anchorPtr, int *firstPtr, int *lastPtr,
                             int index)
{
    if (*anchorPtr < 0) {
        *anchorPtr = 0;
    }
    int first = std::min(*anchorPtr, index);
    int last = std::max(*anchorPtr, index);
    if (first == last || (first == *firstPtr && last == *lastPtr)) {
        return false;
    }
    *firstPtr = first;
    *lastPtr = last;
    return true;
}

/* "selection adjust": the anchor moves to the end of the selection far
 * from INDEX. */
inline void KezComboAdjustAnchor(int *anchorPtr, int first, int last,
                                 int index)
{
    if (first < 0) {
        return;
    }
    if (index < (first + last) / 2) {
        *anchorPtr = last;
    } else if (index > (first + last + 1) / 2) {
        *anchorPtr = first;
    }
}

/* The "selection" operations of an editable widget.  T names the widget
 * record, T::Widget (with the fields selAnchor, selFirst and selLast), and
 * its own steps:
 *   static int GetIndex(Tcl_Interp *, Widget *, Tcl_Obj *, int *): reads
 *       an index word; -1 stands for no position, which selects nothing;
 *   static void SelectTo(Widget *, int index): selects from the anchor;
 *   static void Clear(Widget *): drops the selection that is present;
 *   static int Adjust(Widget *, Tcl_Interp *, int, Tcl_Obj *const *): the
 *       "selection adjust" operation, which the widgets do each their own
 *       way. */
template <class T>
struct KezComboSelectionOps {
    using W = typename T::Widget;
    typedef int(Op)(W *w, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv);

    static int Clear(W *w, Tcl_Interp *, int, Tcl_Obj *const *)
    {
        if (w->selFirst >= 0) {
            T::Clear(w);
        }
        return TCL_OK;
    }

    static int From(W *w, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
    {
        int index;
        if (T::GetIndex(interp, w, objv[3], &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (index >= 0) {
            w->selAnchor = index;
        }
        return TCL_OK;
    }

    static int Present(W *w, Tcl_Interp *interp, int, Tcl_Obj *const *)
    {
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(w->selFirst >= 0));
        return TCL_OK;
    }

    static int Range(W *w, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
    {
        int first, last;
        if (T::GetIndex(interp, w, objv[3], &first) != TCL_OK ||
            T::GetIndex(interp, w, objv[4], &last) != TCL_OK) {
            return TCL_ERROR;
        }
        if (first >= 0 && last >= 0) {
            w->selAnchor = first;
            T::SelectTo(w, last);
        }
        return TCL_OK;
    }

    static int To(W *w, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
    {
        int index;
        if (T::GetIndex(interp, w, objv[3], &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (index >= 0) {
            T::SelectTo(w, index);
        }
        return TCL_OK;
    }

    // Sorted by name: the lookup is a binary search.
    static inline const Kez_OpSpec specs[] = {
        {"adjust", 1, reinterpret_cast<Kez_Op>(T::Adjust), 4, 4, "index"},
        {"clear", 1, reinterpret_cast<Kez_Op>(Clear), 3, 3, ""},
        {"from", 1, reinterpret_cast<Kez_Op>(From), 4, 4, "index"},
        {"present", 1, reinterpret_cast<Kez_Op>(Present), 3, 3, ""},
        {"range", 1, reinterpret_cast<Kez_Op>(Range), 5, 5, "start end"},
        {"to", 1, reinterpret_cast<Kez_Op>(To), 4, 4, "index"},
    };

    // The operation named by objv[2]; null after an error message.
    static Op *Find(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
    {
        return reinterpret_cast<Op *>(Kez_GetOpFromObj(
            interp, static_cast<int>(sizeof(specs) / sizeof(specs[0])),
            specs, 2, objc, objv, KEZ_OP_BINARY_SEARCH));
    }
};

/* The idle redraw of an editable widget and the window events that ask
 * for it.  T names the widget record, T::Widget (with the fields tkwin and
 * flags), the flag bits T::kRedrawPending, T::kViewChanged and T::kFocus,
 * and its own steps:
 *   static void Display(ClientData): the redraw;
 *   static void FocusChanged(Widget *): the cursor's blinking once the
 *       focus came or went. */
template <class T>
struct KezComboEditRedraw {
    using W = typename T::Widget;

    // The record and the interpreter are kept across the redraw: its
    // scripts (scroll command, "Modified" bindings) may destroy either.
    static void IdleProc(ClientData clientData)
    {
        KezComboHold hold(clientData, static_cast<W *>(clientData)->interp);
        T::Display(clientData);
    }

    // One redraw at idle time for any number of requests.
    static void Eventually(W *w)
    {
        if (w->tkwin != nullptr && !(w->flags & T::kRedrawPending)) {
            w->flags |= T::kRedrawPending;
            Tcl_DoWhenIdle(IdleProc, w);
        }
    }

    static void Cancel(W *w)
    {
        if (w->flags & T::kRedrawPending) {
            Tcl_CancelIdleCall(IdleProc, w);
            w->flags &= ~T::kRedrawPending;
        }
    }

    // The last exposure of a series, a new size or position (the view may
    // move) and the focus coming or going, but not between inferiors,
    // redraw.  False for any other event.
    static bool HandleEvent(W *w, const XEvent *eventPtr)
    {
        switch (eventPtr->type) {
        case Expose:
            if (eventPtr->xexpose.count == 0) {
                Eventually(w);
            }
            return true;
        case ConfigureNotify:
            w->flags |= T::kViewChanged;
            Eventually(w);
            return true;
        case FocusIn:
        case FocusOut:
            if (eventPtr->xfocus.detail == NotifyInferior) {
                return true;
            }
            if (eventPtr->type == FocusIn) {
                w->flags |= T::kFocus;
            } else {
                w->flags &= ~T::kFocus;
            }
            T::FocusChanged(w);
            Eventually(w);
            return true;
        default:
            return false;
        }
    }
};

/* The PRIMARY handler's copy: at most MAXBYTES of the NUMBYTES selected
 * BYTES from OFFSET on, NUL-terminated.  Returns the count. */
inline int KezComboCopySelection(const char *bytes, int numBytes, int offset,
                                 char *buffer, int maxBytes)
{
    int size = numBytes - offset;
    if (offset < 0 || size <= 0 || maxBytes <= 0) {
        return 0;
    }
    size = std::min(size, maxBytes);
    memcpy(buffer, bytes + offset, size);
    buffer[size] = '\0';
    return size;
}

/* Reads an integer character index of any size: one below 0 counts as 0
 * and one past the end (N characters) as the end.  False when OBJPTR is no
 * integer. */
inline bool KezComboGetIntegerIndex(Tcl_Obj *objPtr, int n, int *indexPtr)
{
    Tcl_WideInt wide;
    if (Tcl_GetWideIntFromObj(nullptr, objPtr, &wide) == TCL_OK) {
        *indexPtr = static_cast<int>(std::clamp<Tcl_WideInt>(wide, 0, n));
        return true;
    }
    mp_int big;
    if (Tcl_GetBignumFromObj(nullptr, objPtr, &big) != TCL_OK) {
        return false;
    }
    const bool negative = mp_isneg(&big);
    mp_clear(&big);
    *indexPtr = negative ? 0 : n;
    return true;
}

/* Reads the "scan" word: prefixes of "mark" and "dragto". */
inline int KezComboGetScanWord(Tcl_Interp *interp, Tcl_Obj *objPtr,
                               bool *markPtr)
{
    int length;
    const char *op = Tcl_GetStringFromObj(objPtr, &length);
    if (length > 0 && strncmp(op, "mark", length) == 0) {
        *markPtr = true;
    } else if (length > 0 && strncmp(op, "dragto", length) == 0) {
        *markPtr = false;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad scan operation \"%s\": should be either \"mark\" or "
            "\"dragto\"", op));
        return TCL_ERROR;
    }
    return TCL_OK;
}

/* The xview or yview pair {first last}, each within 0 and 1. */
inline Tcl_Obj *KezComboViewFractions(int offset, int view, int world)
{
    double first = 0.0, last = 1.0;
    if (world > 0) {
        first = std::clamp(static_cast<double>(offset) / world, 0.0, 1.0);
        last = std::clamp(static_cast<double>(offset + view) / world, 0.0,
                          1.0);
    }
    Tcl_Obj *fr[2] = {Tcl_NewDoubleObj(first), Tcl_NewDoubleObj(last)};
    return Tcl_NewListObj(2, fr);
}

/* Evaluates a script of the widget at global level; the script may delete
 * its own value. */
inline int KezComboEvalScript(Tcl_Interp *interp, Tcl_Obj *cmdObjPtr)
{
    Tcl_IncrRefCount(cmdObjPtr);
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    return result;
}

/* A GC of COLOR (null: none) with FONT when it has an X font; OLDGC is
 * released. */
inline GC KezComboNewGC(Tk_Window tkwin, GC oldGC, XColor *color,
                        Kez_Font font)
{
    GC newGC = nullptr;
    if (color != nullptr) {
        XGCValues gcValues;
        unsigned long mask = GCForeground | GCGraphicsExposures;
        gcValues.foreground = color->pixel;
        gcValues.graphics_exposures = False;
        if (font != nullptr && font->fontClass->id != nullptr) {
            Font fid = font->fontClass->id(font);
            if (fid != None) {
                gcValues.font = fid;
                mask |= GCFont;
            }
        }
        newGC = Tk_GetGC(tkwin, mask, &gcValues);
    }
    if (oldGC != nullptr) {
        Tk_FreeGC(Tk_Display(tkwin), oldGC);
    }
    return newGC;
}

#endif /* KEZ_COMBO_EDIT_H */
