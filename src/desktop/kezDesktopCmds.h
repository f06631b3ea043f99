/*
 * kezDesktopCmds.h --
 *
 *	Initialisation procedures of the desktop utility commands: window
 *	operations, cut buffers, the grab stack, the container widget, the
 *	kiosk, arc-ball controllers and the bell.
 */

#ifndef KEZ_DESKTOP_CMDS_H
#define KEZ_DESKTOP_CMDS_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Kez_ArcBallCmdInitProc(Tcl_Interp *interp);
int Kez_BeepCmdInitProc(Tcl_Interp *interp);
int Kez_ContainerCmdInitProc(Tcl_Interp *interp);
int Kez_CutbufferCmdInitProc(Tcl_Interp *interp);
int Kez_GrabCmdInitProc(Tcl_Interp *interp);
int Kez_KioskCmdInitProc(Tcl_Interp *interp);
int Kez_WinopCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_DESKTOP_CMDS_H */
