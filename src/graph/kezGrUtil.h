// kezGrUtil.h --
//
// Small helpers the plotting units share among themselves and with no one
// else: pieces of operations that several kinds of component (elements,
// markers, axes, pens) implement alike.

#ifndef KEZ_GR_UTIL_H
#define KEZ_GR_UTIL_H

#include <tcl.h>

namespace kezgr {

/*
 * Appends NAME to LISTOBJPTR when it matches one of the glob patterns
 * OBJV[FIRST..OBJC-1]; with no pattern every name is appended.  The
 * "names" operations of the components.
 */
inline void AppendIfNameMatches(Tcl_Obj *listObjPtr, const char *name,
                                int first, int objc, Tcl_Obj *const *objv)
{
    bool match = (first >= objc);
    for (int i = first; i < objc && !match; i++) {
        match = Tcl_StringMatch(name, Tcl_GetString(objv[i]));
    }
    if (match) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewStringObj(name, -1));
    }
}

}  // namespace kezgr

#endif /* KEZ_GR_UTIL_H */
