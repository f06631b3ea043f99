/*
 * kezCombo.h --
 *
 *	Start-up of the drop-down and list widgets: the combo menu and combo
 *	view, the combo button that posts a combo menu, and the list view.
 */

#ifndef KEZ_COMBO_H
#define KEZ_COMBO_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Kez_ComboButtonInitProc(Tcl_Interp *interp);
int Kez_ComboEditorInitProc(Tcl_Interp *interp);
int Kez_ComboEntryInitProc(Tcl_Interp *interp);
int Kez_ComboMenuInitProc(Tcl_Interp *interp);
int Kez_ComboTreeInitProc(Tcl_Interp *interp);
int Kez_ListViewInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_COMBO_H */
