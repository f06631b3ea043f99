/*
 * kezClassicInt.h --
 *
 *	What the classic widgets of ::kez::tk (buttons, frames, scroll bars)
 *	share: Tk's widget-command messages, operation words matched as
 *	prefixes, the focus bookkeeping of their event procedures and the end
 *	of a failed creation.
 */

#ifndef KEZ_CLASSIC_INT_H
#define KEZ_CLASSIC_INT_H

#include <cstring>

#include <tcl.h>
#include <tk.h>

// Leaves "wrong # args: should be "CMD USAGE" and returns TCL_ERROR; USAGE
// holds the closing quote.
inline int KezClassicWrongArgs(Tcl_Interp *interp, Tcl_Obj *cmdObj,
                               const char *usage)
{
    Tcl_AppendResult(interp, "wrong # args: should be \"",
                     Tcl_GetString(cmdObj), usage, (char *)nullptr);
    return TCL_ERROR;
}

// True when WORD (LENGTH bytes) is a prefix of OP at least MINLENGTH long.
inline bool KezClassicIsOp(const char *word, int length, const char *op,
                           int minLength)
{
    return length >= minLength &&
           strncmp(word, op, static_cast<size_t>(length)) == 0;
}

// Keeps the focus flag of a FocusIn or FocusOut event in *FLAGSPTR; false
// for the events of an inferior window, which change nothing.
inline bool KezClassicTrackFocus(const XEvent *eventPtr, int *flagsPtr,
                                 int focusFlag)
{
    if (eventPtr->xfocus.detail == NotifyInferior) {
        return false;
    }
    if (eventPtr->type == FocusIn) {
        *flagsPtr |= focusFlag;
    } else {
        *flagsPtr &= ~focusFlag;
    }
    return true;
}

// Destroys the window of a failed creation, keeping the error message
// that its destruction might replace.  Returns TCL_ERROR.
inline int KezClassicFailCreation(Tcl_Interp *interp, Tk_Window tkwin)
{
    Tcl_Obj *msgObjPtr = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(msgObjPtr);
    Tk_DestroyWindow(tkwin);
    Tcl_SetObjResult(interp, msgObjPtr);
    Tcl_DecrRefCount(msgObjPtr);
    return TCL_ERROR;
}

#endif /* KEZ_CLASSIC_INT_H */
