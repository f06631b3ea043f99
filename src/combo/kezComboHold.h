/*
 * kezComboHold.h --
 *
 *	Holding a drop-down widget and its interpreter across work of the
 *	event loop (idle redraws, timers, idle commands) that runs scripts.
 *	Such a script may destroy the widget or delete the interpreter; an
 *	interpreter deleted while a script of it runs, and not held, is freed
 *	under the running evaluation.
 */

#ifndef KEZ_COMBO_HOLD_H
#define KEZ_COMBO_HOLD_H

#include <tcl.h>

/* Preserves the record and its interpreter for the guard's lifetime.  The
 * record is released first: its free procedure may still need the
 * interpreter (commands, traces), which a deletion during the hold frees
 * only at the second release. */
class KezComboHold {
public:
    KezComboHold(ClientData record, Tcl_Interp *interp)
        : record_(record), interp_(interp)
    {
        Tcl_Preserve(interp_);
        Tcl_Preserve(record_);
    }
    ~KezComboHold()
    {
        Tcl_Release(record_);
        Tcl_Release(interp_);
    }
    KezComboHold(const KezComboHold &) = delete;
    KezComboHold &operator=(const KezComboHold &) = delete;

private:
    ClientData record_;
    Tcl_Interp *interp_;
};

#endif /* KEZ_COMBO_HOLD_H */
