/*
 * kezTreeViewInit.h --
 *
 *	Registration of the tree view command, for the start-up of the
 *	toolkit's Tk half.
 */

#ifndef KEZ_TREEVIEW_INIT_H
#define KEZ_TREEVIEW_INIT_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the command ::kez::treeview. */
int Kez_TreeViewCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_TREEVIEW_INIT_H */
