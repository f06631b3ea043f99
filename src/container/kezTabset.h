/*
 * kezTabset.h --
 *
 *	Registration of the tabset (notebook) and the scrollset, two widgets
 *	that are each the geometry manager of their own child windows.
 */

#ifndef KEZ_TABSET_H
#define KEZ_TABSET_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Register ::kez::tabset and ::kez::tabnotebook, and ::kez::scrollset;
 * Tcl status. */
int Kez_TabsetCmdInitProc(Tcl_Interp *interp);
int Kez_ScrollsetCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_TABSET_H */
