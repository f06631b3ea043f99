// kezTed.h --
//
// The table editor command ::kez::ted, which draws the grid of a table of
// the table geometry manager and lets scripts find its widgets.

#ifndef KEZ_TED_H
#define KEZ_TED_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers ted with the table manager's registry ("KEZ Table Data"),
// which the table manager's initialisation made earlier.
int Kez_TedCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif // KEZ_TED_H
