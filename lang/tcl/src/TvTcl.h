/* TvTcl.h --
 *
 * The framework Tcl package's shared declarations: its operation tables
 * and switch parser, and the initialisation procedure of each command
 * family.
 */

#ifndef TV_TCL_H
#define TV_TCL_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of an operation table; for the default binary search the rows
 * are sorted by name in byte order. */
typedef struct {
    const char *name;
    int minChars;          /* minimum abbreviation length */
    Tcl_ObjCmdProc *proc;
    int minArgs;           /* smallest objc accepted */
    int maxArgs;           /* largest objc accepted; 0 or less: no largest */
    const char *usage;
} Tv_OpSpec;

#define TV_OP_LINEAR_SEARCH 1

Tcl_ObjCmdProc *Tv_GetOpFromObj(Tcl_Interp *interp, int nSpecs, Tv_OpSpec *specs, int operPos,
                                int objc, Tcl_Obj *const objv[], int flags);

typedef enum {
    SWITCH_BOOLEAN,
    SWITCH_DOUBLE,
    SWITCH_BITMASK,
    SWITCH_BITMASK_NEG,
    SWITCH_FLOAT,
    SWITCH_INT,
    SWITCH_INT_NNEG,
    SWITCH_INT_POS,
    SWITCH_LIST,
    SWITCH_LONG,
    SWITCH_LONG_NNEG,
    SWITCH_LONG_POS,
    SWITCH_OBJ,
    SWITCH_STRING,
    SWITCH_VALUE,
    SWITCH_CUSTOM,
    SWITCH_END
} SwitchTypes;

typedef int (SwitchParseProc)(ClientData clientData, Tcl_Interp *interp, const char *switchName,
                              Tcl_Obj *valueObjPtr, char *record, int offset, int flags);
typedef void (SwitchFreeProc)(char *record, int offset, int flags);

typedef struct {
    SwitchParseProc *parseProc;
    SwitchFreeProc *freeProc;
    ClientData clientData;
} SwitchCustom;

typedef struct {
    SwitchTypes type;
    const char *switchName;
    const char *help;
    int offset;            /* of the field in the caller's record */
    int flags;
    unsigned int mask;
    SwitchCustom *customPtr;
} SwitchSpec;

#define TV_SWITCH_NULL_OK 0x1       /* an empty string value stores NULL */
#define TV_SWITCH_OBJV_PARTIAL 0x2  /* stop at the first word without "-" */
#define TV_SWITCH_SPECIFIED 0x10    /* the switch appeared in the last parse */
#define TV_SWITCH_USER_BIT 0x100    /* first of the selection bits */

int Tv_ParseSwitches(Tcl_Interp *interp, SwitchSpec *specs, int objc, Tcl_Obj *const objv[],
                     void *record, int flags);
void Tv_FreeSwitches(SwitchSpec *specs, void *record, int needFlags);
int Tv_SwitchChanged(SwitchSpec *specs, ...);

int Tv_ExprDoubleFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr);
int Tv_ExprIntFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *valuePtr);

int Talvenor_Init(Tcl_Interp *interp);
int TvUnits_Init(Tcl_Interp *interp);
int TvEncoding_Init(Tcl_Interp *interp);
int TvUtils_Init(Tcl_Interp *interp);
int TvRlimit_Init(Tcl_Interp *interp);
int TvRusage_Init(Tcl_Interp *interp);
int TvSignal_Init(Tcl_Interp *interp);
int TvSlice_Init(Tcl_Interp *interp);
int TvSysinfo_Init(Tcl_Interp *interp);
int TvDaemon_Init(Tcl_Interp *interp);
int TvCurses_Init(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif
