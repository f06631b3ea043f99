/*
 * kezPaneset.h --
 *
 *	Registration of the pane containers: the paneset, the filmstrip and
 *	the drawerset, each a widget that is the geometry manager of its own
 *	named, tagged children.
 */

#ifndef KEZ_PANESET_H
#define KEZ_PANESET_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each registers its creating command in ::kez; Tcl status. */
int Kez_PanesetCmdInitProc(Tcl_Interp *interp);
int Kez_FilmstripCmdInitProc(Tcl_Interp *interp);
int Kez_DrawersetCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PANESET_H */
