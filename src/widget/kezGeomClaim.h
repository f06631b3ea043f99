/*
 * kezGeomClaim.h --
 *
 *	A container's claim on its window's geometry manager name.  Two
 *	managers that both size one container undo each other's requests at
 *	every idle call, forever; Tk's own managers refuse a container whose
 *	name another holds, so a manager of ours that takes the name is
 *	refused by them, and refuses them, with Tk's message.
 */

#ifndef KEZ_GEOM_CLAIM_H
#define KEZ_GEOM_CLAIM_H

#include <string.h>

#include <tk.h>
#include <tkInt.h>

// Takes CONTAINER's manager name for NAME.  False when another manager
// holds it, with Tk's message in INTERP's result when INTERP is not NULL.
inline bool KezClaimContainer(Tcl_Interp *interp, Tk_Window container,
                              const char *name)
{
    auto *winPtr = reinterpret_cast<TkWindow *>(container);
    if (winPtr->geomMgrName == nullptr) {
        winPtr->geomMgrName = static_cast<char *>(ckalloc(strlen(name) + 1));
        strcpy(winPtr->geomMgrName, name);
        return true;
    }
    if (strcmp(winPtr->geomMgrName, name) == 0) {
        return true;
    }
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("cannot use geometry manager %s inside "
                                       "%s which already has slaves managed "
                                       "by %s",
                                       name, Tk_PathName(container),
                                       winPtr->geomMgrName));
        Tcl_SetErrorCode(interp, "TK", "GEOMETRY", "FIGHT", (char *)nullptr);
    }
    return false;
}

// Gives CONTAINER's manager name back when NAME holds it.
inline void KezReleaseContainer(Tk_Window container, const char *name)
{
    auto *winPtr = reinterpret_cast<TkWindow *>(container);
    if (winPtr->geomMgrName != nullptr &&
        strcmp(winPtr->geomMgrName, name) == 0) {
        ckfree(winPtr->geomMgrName);
        winPtr->geomMgrName = nullptr;
    }
}

#endif /* KEZ_GEOM_CLAIM_H */
