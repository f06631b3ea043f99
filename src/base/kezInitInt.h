// kezInitInt.h --
//
// What the two halves' start-ups share: the declaration of static format
// packages.

#ifndef KEZ_INIT_INT_H
#define KEZ_INIT_INT_H

#include <tcl.h>

struct KezStaticPackage {
    const char *name;
    Tcl_PackageInitProc *initProc;
    Tcl_PackageInitProc *safeInitProc;
};

// Requires REQUIREDPKG 3.0 exactly, then initialises each package of the
// null-terminated table and declares it to Tcl as a static package; the
// first failure returns TCL_ERROR, leaving the earlier ones declared.
int KezInitStaticPackages(Tcl_Interp *interp, const char *requiredPkg,
                          const KezStaticPackage *packages);

#endif
