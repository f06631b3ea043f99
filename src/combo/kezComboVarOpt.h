/*
 * kezComboVarOpt.h --
 *
 *	Custom option procedures shared by the combo button and the combo
 *	entry: -icon and -image, -iconvariable and the printing and freeing
 *	of -textvariable.  Each widget file keeps its own Icon type, SetIcon,
 *	FreeIcon, IconName and Untrace (found by argument-dependent lookup on
 *	the widget and icon types), so that what an icon change marks for
 *	layout stays with the widget.
 */

#ifndef KEZ_COMBO_VAR_OPT_H
#define KEZ_COMBO_VAR_OPT_H

#include <tcl.h>
#include <tk.h>

/* The traces set on -textvariable and -iconvariable. */
constexpr int KEZ_COMBO_VAR_FLAGS =
    TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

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
    Untrace(widgetPtr, widgetPtr->*VAR, TRACE);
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
    Untrace(widgetPtr, widgetPtr->iconVarObjPtr, TRACE);
    if (widgetPtr->iconVarObjPtr != nullptr) {
        Tcl_DecrRefCount(widgetPtr->iconVarObjPtr);
        widgetPtr->iconVarObjPtr = nullptr;
    }
    if (Tcl_GetString(objPtr)[0] == '\0') {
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
    Tcl_TraceVar2(interp, Tcl_GetString(objPtr), nullptr, KEZ_COMBO_VAR_FLAGS,
                  TRACE, widgetPtr);
    return TCL_OK;
}

#endif /* KEZ_COMBO_VAR_OPT_H */
