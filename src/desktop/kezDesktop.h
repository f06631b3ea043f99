/*
 * kezDesktop.h --
 *
 *	What the desktop area offers the toolkit's start-up: the command
 *	families of the classic widgets (buttons, frames, scroll bars) and of
 *	the busy windows.
 */

#ifndef KEZ_DESKTOP_H
#define KEZ_DESKTOP_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* busy, in ::kez. */
int Kez_BusyCmdInitProc(Tcl_Interp *interp);
/* dnd, in ::kez. */
int Kez_DndCmdInitProc(Tcl_Interp *interp);
/* drag&drop, in ::kez. */
int Kez_DragDropCmdInitProc(Tcl_Interp *interp);
/* frame and toplevel, in ::kez::tk. */
int Kez_FrameCmdInitProc(Tcl_Interp *interp);
/* button, pushbutton, checkbutton, radiobutton and label, in ::kez::tk. */
int Kez_ButtonCmdInitProc(Tcl_Interp *interp);
/* scrollbar, in ::kez::tk. */
int Kez_ScrollbarCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_DESKTOP_H */
