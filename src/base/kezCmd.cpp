// kezCmd.cpp --
//
// Registration of the toolkit's commands in its namespaces, and the
// splitting and joining of namespace-qualified object names used by the
// data-object commands.

#include "kez.h"

#include <cstring>

#include "tclInt.h"

// Creates the command NAMESPACE::NAME of SPECPTR and exports NAME from its
// namespace.  An existing command of that name is left exactly as it is.
extern "C" int Kez_InitCmd(Tcl_Interp *interp, const char *nsName,
                           Kez_CmdSpec *specPtr)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (nsName != nullptr) {
        Tcl_DStringAppend(&ds, nsName, -1);
    }
    Tcl_DStringAppend(&ds, "::", 2);
    Tcl_DStringAppend(&ds, specPtr->name, -1);
    const char *qualName = Tcl_DStringValue(&ds);

    if (Kez_CommandExists(interp, qualName)) {
        Tcl_DStringFree(&ds);
        return TCL_OK;
    }
    // Creating the command also creates any namespace on its path.
    Tcl_CreateObjCommand(interp, qualName, specPtr->cmdProc,
                         specPtr->clientData, specPtr->cmdDeleteProc);
    Tcl_DStringFree(&ds);

    Tcl_Namespace *nsPtr =
        Tcl_FindNamespace(interp, (nsName != nullptr) ? nsName : "::", nullptr,
                          TCL_LEAVE_ERR_MSG);
    if (nsPtr == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_Export(interp, nsPtr, specPtr->name, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Registers NUMCMDS specs in array order, stopping at the first failure.
extern "C" int Kez_InitCmds(Tcl_Interp *interp, const char *nsName,
                            Kez_CmdSpec *specs, int numCmds)
{
    for (int i = 0; i < numCmds; i++) {
        if (Kez_InitCmd(interp, nsName, specs + i) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

extern "C" int Kez_CommandExists(Tcl_Interp *interp, const char *name)
{
    return Tcl_FindCommand(interp, name, nullptr, 0) != nullptr;
}

extern "C" Tcl_Namespace *Kez_GetCommandNamespace(Tcl_Command cmdToken)
{
    return reinterpret_cast<Tcl_Namespace *>(
        reinterpret_cast<Command *>(cmdToken)->nsPtr);
}

// Pushes a plain (non-procedure) call frame for NSPTR.  Returns the frame,
// to be handed to Kez_LeaveNamespace, or NULL when Tcl refuses the push.
extern "C" Tcl_CallFrame *Kez_EnterNamespace(Tcl_Interp *interp,
                                             Tcl_Namespace *nsPtr)
{
    auto *framePtr =
        static_cast<Tcl_CallFrame *>(Kez_AssertMalloc(sizeof(Tcl_CallFrame)));
    if (Tcl_PushCallFrame(interp, framePtr, nsPtr, 0) != TCL_OK) {
        Kez_Free(framePtr);
        return nullptr;
    }
    return framePtr;
}

extern "C" void Kez_LeaveNamespace(Tcl_Interp *interp,
                                   Tcl_CallFrame *framePtr)
{
    Tcl_PopCallFrame(interp);
    Kez_Free(framePtr);
}

// Splits PATH at its rightmost "::" into a namespace and a tail.  Returns 1,
// or 0 when the named namespace does not exist (with a message unless
// KEZ_NS_QUIET).  The tail points into PATH.
extern "C" int Kez_ParseObjectName(Tcl_Interp *interp, const char *path,
                                   Kez_ObjectName *objNamePtr, int flags)
{
    objNamePtr->name = nullptr;
    objNamePtr->nsPtr = nullptr;

    size_t length = strlen(path);
    const char *sep = nullptr;
    for (size_t i = length; i > 1; i--) {
        if (path[i - 1] == ':' && path[i - 2] == ':') {
            sep = path + i - 2;
            break;
        }
    }
    if (sep == nullptr) {
        objNamePtr->name = path;
        if ((flags & KEZ_NS_NO_DEFAULT) == 0) {
            objNamePtr->nsPtr = Tcl_GetCurrentNamespace(interp);
        }
        return 1;
    }
    Tcl_Namespace *nsPtr;
    if (sep == path) {
        nsPtr = Tcl_GetGlobalNamespace(interp);
    } else {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        Tcl_DStringAppend(&ds, path, static_cast<int>(sep - path));
        nsPtr = Tcl_FindNamespace(interp, Tcl_DStringValue(&ds), nullptr,
                                  (flags & KEZ_NS_QUIET) ? 0
                                                         : TCL_LEAVE_ERR_MSG);
        Tcl_DStringFree(&ds);
    }
    if (nsPtr == nullptr) {
        return 0;
    }
    objNamePtr->nsPtr = nsPtr;
    objNamePtr->name = sep + 2;
    return 1;
}

// Initialises RESULTPTR with the fully qualified form of the name; the
// global namespace contributes no prefix of its own, so "c" there is "::c".
extern "C" const char *Kez_MakeQualifiedName(Kez_ObjectName *objNamePtr,
                                             Tcl_DString *resultPtr)
{
    Tcl_DStringInit(resultPtr);
    const char *nsName = objNamePtr->nsPtr->fullName;
    if (strcmp(nsName, "::") != 0) {
        Tcl_DStringAppend(resultPtr, nsName, -1);
    }
    Tcl_DStringAppend(resultPtr, "::", 2);
    Tcl_DStringAppend(resultPtr, objNamePtr->name, -1);
    return Tcl_DStringValue(resultPtr);
}

// Returns the namespace that holds the variable NAME, or NULL when the
// variable is a procedure's local or does not exist.
extern "C" Tcl_Namespace *Kez_GetVariableNamespace(Tcl_Interp *interp,
                                                   const char *name)
{
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, name, &objName,
                             KEZ_NS_NO_DEFAULT | KEZ_NS_QUIET)) {
        return nullptr;
    }
    if (objName.nsPtr != nullptr) {
        return objName.nsPtr;
    }
    Tcl_Var var = Tcl_FindNamespaceVar(interp, name, nullptr,
                                       TCL_NAMESPACE_ONLY);
    if (var == nullptr) {
        var = Tcl_FindNamespaceVar(interp, name, nullptr, TCL_GLOBAL_ONLY);
    }
    if (var == nullptr) {
        return nullptr;
    }
    Var *varPtr = reinterpret_cast<Var *>(var);
    if (!TclIsVarInHash(varPtr)) {
        return nullptr;
    }
    auto *tablePtr = reinterpret_cast<TclVarHashTable *>(
        reinterpret_cast<VarInHash *>(varPtr)->entry.tablePtr);
    return reinterpret_cast<Tcl_Namespace *>(tablePtr->nsPtr);
}
