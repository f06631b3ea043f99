/*
 * kezStubs.h --
 *
 *	Binding a separately built extension to the toolkit's halves: the
 *	stub tables the packages kez_tcl and kez_tk would offer as their
 *	client data, the pointers that receive them, and the one-call
 *	initialisation of a statically linked toolkit.
 */

#ifndef KEZ_STUBS_H
#define KEZ_STUBS_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The hooks record of a stub table: its first member is the table of
 * internal procedures. */
typedef struct Kez_StubHooks {
    const void *intProcs;
} Kez_StubHooks;

/* The head of a stub table: a magic word, then the hooks. */
typedef struct Kez_Stubs {
    int magic;
    const Kez_StubHooks *hooks;
} Kez_Stubs;

/* NULL until a binding succeeds. */
extern const Kez_Stubs *kezTclProcsPtr;
extern const void *kezTclIntProcsPtr;
extern const Kez_Stubs *kezTkProcsPtr;
extern const void *kezTkIntProcsPtr;

/* The version of kez_tcl (kez_tk) that was bound, or NULL with a message
 * in INTERP. */
const char *Kez_InitTclStubs(Tcl_Interp *interp, const char *version,
                             int exact);
const char *Kez_InitTkStubs(Tcl_Interp *interp, const char *version,
                            int exact);

/* Initialises both halves and the static packages; TCL_OK or TCL_ERROR. */
int Kez_StaticInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_STUBS_H */
