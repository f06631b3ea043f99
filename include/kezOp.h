/*
 * kezOp.h --
 *
 *	Operation tables: the static tables through which every command with
 *	sub-operations dispatches its operation word.  The lookup accepts any
 *	unambiguous prefix, checks the word count against the row's bounds and
 *	builds its error messages from the table itself.
 */

#ifndef KEZ_OP_H
#define KEZ_OP_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A generic procedure pointer.  Each command stores procedures of its own
 * operation signature and casts back before calling; void (*)(void) is the
 * type the compiler lets stand for any function without a cast warning.
 */
typedef void (*Kez_Op)(void);

/* One row of an operation table. */
typedef struct {
    const char *name;           /* Name of the operation. */
    int minChars;               /* Leading characters that identify the
                                 * operation at once. */
    Kez_Op proc;                /* The operation's procedure. */
    int minArgs;                /* Minimum objc, command and operation words
                                 * included. */
    int maxArgs;                /* Maximum objc; 0 or less: no maximum. */
    const char *usage;          /* Arguments after the operation's name. */
} Kez_OpSpec;

/* Flags of Kez_GetOpFromObj. */
#define KEZ_OP_BINARY_SEARCH 0  /* Table sorted by name in byte order. */
#define KEZ_OP_LINEAR_SEARCH 1  /* Search in the table's stored order. */

/*
 * Returns the procedure of the operation named by objv[opIndex], or NULL
 * after leaving an error message in interp (none when interp is NULL).
 */
Kez_Op Kez_GetOpFromObj(Tcl_Interp *interp, int numSpecs,
                        const Kez_OpSpec *specs, int opIndex, int objc,
                        Tcl_Obj *const *objv, int flags);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_OP_H */
