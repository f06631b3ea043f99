/*
 * kezComboVarOpt.h --
 *
 *	Custom option procedures shared by the combo button and the combo
 *	entry: -icon and -image, -iconvariable and the printing and freeing
 *	of -textvariable, and the re-creating and writing of the traced
 *	variables (traced by their whole name, see kezVarTrace.h).  Each
 *	widget file keeps its own Icon type, SetIcon, FreeIcon and IconName
 *	(found by argument-dependent lookup on the widget and icon types), so
 *	that what an icon change marks for layout stays with the widget.
 */

#ifndef KEZ_COMBO_VAR_OPT_H
#define KEZ_COMBO_VAR_OPT_H

#include <cstring>

#include <tcl.h>
#include <tk.h>

#include "kezVarTrace.h"

/* The unset part of a trace procedure of the widget W (with the field
 * tkwin): when the unset destroyed the trace (not while the interpreter
 * goes), the variable *NAMEPTR names is made again with VALUE and traced
 * again.  Other traces of that write may destroy the widget or give it
 * another variable: then it is not traced again. */
template <class W>
inline void KezComboRecreateVar(Tcl_Interp *interp, W *w,
                                Tcl_Obj *const *namePtr, const char *value,
                                int flags, Tcl_VarTraceProc *proc)
{
    if (*namePtr == nullptr || !(flags & TCL_TRACE_DESTROYED) ||
        Tcl_InterpDeleted(interp)) {
        return;
    }
    Tcl_Preserve(w);
    Tcl_Obj *nameObjPtr = *namePtr;
    Tcl_IncrRefCount(nameObjPtr);
    Tcl_SetVar2(interp, Tcl_GetString(nameObjPtr), nullptr, value,
                TCL_GLOBAL_ONLY);
    if (w->tkwin != nullptr && *namePtr != nullptr &&
        strcmp(Tcl_GetString(*namePtr), Tcl_GetString(nameObjPtr)) == 0) {
        KezTraceVar(interp, nameObjPtr, proc, w);
    }
    Tcl_DecrRefCount(nameObjPtr);
    Tcl_Release(w);
}

/* Writes VALUE to the variable *NAMEPTR names without running the widget's
 * own trace PROC, removed for the write; other traces run and may edit the
 * widget again or give it another variable.  The trace is put back once,
 * unless the widget meanwhile names another variable or none: a nested
 * write has put it back already, so it is removed before it is set.
 * Returns the variable's new value, or null with the message. */
inline Tcl_Obj *KezComboWriteVar(Tcl_Interp *interp, Tcl_Obj *const *namePtr,
                                 Tcl_Obj *valueObjPtr, Tcl_VarTraceProc *proc,
                                 ClientData clientData)
{
    Tcl_Obj *nameObjPtr = *namePtr;
    Tcl_IncrRefCount(nameObjPtr);
    KezUntraceVar(interp, nameObjPtr, proc, clientData);
    Tcl_Obj *resultObjPtr =
        Tcl_ObjSetVar2(interp, nameObjPtr, nullptr, valueObjPtr,
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (*namePtr != nullptr &&
        strcmp(Tcl_GetString(*namePtr), Tcl_GetString(nameObjPtr)) == 0) {
        KezUntraceVar(interp, nameObjPtr, proc, clientData);
        KezTraceVar(interp, nameObjPtr, proc, clientData);
    }
    Tcl_DecrRefCount(nameObjPtr);
    return resultObjPtr;
}

/* Prints a variable option: the variable's name, or "" for none. */
inline Tcl_Obj *KezComboVarPrint(ClientData, Tcl_Interp *, Tk_Window,
                                 char *record, int offset, int)
{
    Tcl_Obj *objPtr = *reinterpret_cast<Tcl_Obj **>(record + offset);
    return (objPtr != nullptr) ? objPtr : Tcl_NewObj();
}

/* Drops the trace on the variable held in VAR and the variable's name. */
template <typename W, Tcl_Obj *W::*VAR, Tcl_VarTraceProc *TRACE>
void KezComboVarFree(ClientData, Display *, char *record, int)
{
    auto *widgetPtr = reinterpret_cast<W *>(record);
    if (widgetPtr->*VAR == nullptr) {
        return;
    }
    KezUntraceVar(widgetPtr->interp, widgetPtr->*VAR, TRACE, widgetPtr);
    Tcl_DecrRefCount(widgetPtr->*VAR);
    widgetPtr->*VAR = nullptr;
}

/* -icon and -image: the image named, written to -iconvariable if any. */
template <typename W>
int KezComboIconParse(ClientData, Tcl_Interp *interp, Tk_Window,
                      Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *widgetPtr = reinterpret_cast<W *>(record);
    auto **iconPtrPtr =
        reinterpret_cast<decltype(widgetPtr->icon) *>(record + offset);
    if (SetIcon(interp, widgetPtr, Tcl_GetString(objPtr), iconPtrPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (widgetPtr->iconVarObjPtr != nullptr &&
        Tcl_ObjSetVar2(interp, widgetPtr->iconVarObjPtr, nullptr,
                       Tcl_NewStringObj(IconName(widgetPtr->icon), -1),
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

template <typename I>
Tcl_Obj *KezComboIconPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                           int offset, int)
{
    return Tcl_NewStringObj(IconName(*reinterpret_cast<I **>(record + offset)),
                            -1);
}

template <typename I>
void KezComboIconFree(ClientData, Display *, char *record, int offset)
{
    auto **iconPtrPtr = reinterpret_cast<I **>(record + offset);
    FreeIcon(*iconPtrPtr);
    *iconPtrPtr = nullptr;
}

/* -iconvariable: the icon follows the variable; an unset one keeps it. */
template <typename W, Tcl_VarTraceProc *TRACE>
int KezComboIconVarParse(ClientData, Tcl_Interp *interp, Tk_Window,
                         Tcl_Obj *objPtr, char *record, int, int)
{
    auto *widgetPtr = reinterpret_cast<W *>(record);
    bool none = Tcl_GetString(objPtr)[0] == '\0';
    if (!none && KezCheckVarName(interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    KezUntraceVar(interp, widgetPtr->iconVarObjPtr, TRACE, widgetPtr);
    if (widgetPtr->iconVarObjPtr != nullptr) {
        Tcl_DecrRefCount(widgetPtr->iconVarObjPtr);
        widgetPtr->iconVarObjPtr = nullptr;
    }
    if (none) {
        return TCL_OK;
    }
    Tcl_Obj *valueObjPtr =
        Tcl_ObjGetVar2(interp, objPtr, nullptr, TCL_GLOBAL_ONLY);
    if (valueObjPtr != nullptr &&
        SetIcon(interp, widgetPtr, Tcl_GetString(valueObjPtr),
                &widgetPtr->icon) != TCL_OK) {
        return TCL_ERROR;
    }
    widgetPtr->iconVarObjPtr = objPtr;
    Tcl_IncrRefCount(objPtr);
    KezTraceVar(interp, objPtr, TRACE, widgetPtr);
    return TCL_OK;
}

#endif /* KEZ_COMBO_VAR_OPT_H */
