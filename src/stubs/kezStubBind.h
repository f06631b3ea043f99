// kezStubBind.h --
//
// The binding step both stub libraries share: require the half as a
// package and take the stub table from its client data.  Compiled into
// each library (it calls Tcl through the stubs of its includer).

#ifndef KEZ_STUB_BIND_H
#define KEZ_STUB_BIND_H

#include <ctype.h>
#include <string.h>
#include <tcl.h>

#include "kezStubs.h"

namespace {

// The version of PKG bound into *PROCSPTR and *INTPROCSPTR, or NULL with
// a message; NOSTUBS is the message for a package without stub table.
inline const char *KezBindStubs(Tcl_Interp *interp, const char *pkg,
                                const char *version, int exact,
                                const char *noStubs,
                                const Kez_Stubs **procsPtr,
                                const void **intProcsPtr)
{
    ClientData clientData = nullptr;
    const char *actual =
        Tcl_PkgRequireEx(interp, pkg, version, 0, &clientData);
    if (actual == nullptr) {
        return nullptr;
    }
    if (exact) {
        int count = 0;
        for (const char *p = version; *p != '\0'; p++) {
            count += !isdigit((unsigned char)*p);
        }
        if (count == 1) {
            // "3.0" takes any patch level of 3.0.
            if (strncmp(version, actual, strlen(version)) != 0) {
                Tcl_PkgRequireEx(interp, pkg, version, 1, nullptr);
                return nullptr;
            }
        } else {
            actual = Tcl_PkgRequireEx(interp, pkg, version, 1, nullptr);
            if (actual == nullptr) {
                return nullptr;
            }
        }
    }
    if (clientData == nullptr) {
        Tcl_AppendResult(interp, noStubs, (char *)NULL);
        return nullptr;
    }
    const Kez_Stubs *stubsPtr = (const Kez_Stubs *)clientData;
    *procsPtr = stubsPtr;
    *intProcsPtr = (stubsPtr->hooks != nullptr) ? stubsPtr->hooks->intProcs
                                                : nullptr;
    return actual;
}

} // namespace

#endif
