/*
 * kezVarTrace.h --
 *
 *	Write and unset traces of the global variables that widget options
 *	name (-textvariable, -iconvariable, -variable).  A traced variable is
 *	always named by the whole name the option was given, kept in the
 *	record: an array element ("a(x)") is one variable, and trace
 *	procedures read, re-create and trace again that name, not the names
 *	they are called with (an upvar alias or the array's name alone).  The
 *	record's free removes the trace with the same name, so exactly what
 *	was set goes.
 */

#ifndef KEZ_VAR_TRACE_H
#define KEZ_VAR_TRACE_H

#include <tcl.h>

/* The traces set on option variables; a trace's error message is copied
 * by Tcl at once, so it may live in a static buffer. */
constexpr int KEZ_VAR_TRACE_FLAGS =
    TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

inline int KezTraceVar(Tcl_Interp *interp, Tcl_Obj *nameObjPtr,
                       Tcl_VarTraceProc *proc, ClientData clientData)
{
    return Tcl_TraceVar2(interp, Tcl_GetString(nameObjPtr), nullptr,
                         KEZ_VAR_TRACE_FLAGS, proc, clientData);
}

inline void KezUntraceVar(Tcl_Interp *interp, Tcl_Obj *nameObjPtr,
                          Tcl_VarTraceProc *proc, ClientData clientData)
{
    if (nameObjPtr != nullptr) {
        Tcl_UntraceVar2(interp, Tcl_GetString(nameObjPtr), nullptr,
                        KEZ_VAR_TRACE_FLAGS, proc, clientData);
    }
}

inline char *KezProbeVarTrace(ClientData, Tcl_Interp *, const char *,
                              const char *, int)
{
    return nullptr;
}

/* Whether the variable can be traced at all (its namespace exists, it is
 * not an element of a scalar); the message is left in the interpreter.
 * Checked before a variable option drops its old variable, so that a name
 * that cannot work is refused and changes nothing. */
inline int KezCheckVarName(Tcl_Interp *interp, Tcl_Obj *nameObjPtr)
{
    if (KezTraceVar(interp, nameObjPtr, KezProbeVarTrace, nullptr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    KezUntraceVar(interp, nameObjPtr, KezProbeVarTrace, nullptr);
    return TCL_OK;
}

#endif /* KEZ_VAR_TRACE_H */
