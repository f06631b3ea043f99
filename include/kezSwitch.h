/*
 * kezSwitch.h --
 *
 *	Switch tables: static tables describing the switches a command takes
 *	after its fixed arguments.  The parser finds each switch by unique
 *	prefix, converts its value by the row's type and stores it at the row's
 *	offset inside a record supplied by the caller.  Tables are not const:
 *	the parser marks in them which switches the last parse gave.
 */

#ifndef KEZ_SWITCH_H
#define KEZ_SWITCH_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Custom switch procedures. */
typedef int (Kez_SwitchParseProc)(ClientData clientData, Tcl_Interp *interp,
                                  const char *switchName, Tcl_Obj *valueObjPtr,
                                  char *record, int offset, int flags);
typedef Tcl_Obj *(Kez_SwitchPrintProc)(ClientData clientData,
                                       Tcl_Interp *interp, char *record,
                                       int offset, int flags);
typedef void (Kez_SwitchFreeProc)(ClientData clientData, char *record,
                                  int offset, int flags);

typedef struct {
    Kez_SwitchParseProc *parseProc;
    Kez_SwitchPrintProc *printProc;     /* May be NULL. */
    Kez_SwitchFreeProc *freeProc;       /* May be NULL. */
    ClientData clientData;
} Kez_SwitchCustom;

/* Switch types: what the field holds and how a value is converted. */
typedef enum {
    KEZ_SWITCH_BOOLEAN,         /* 0: int; boolean, or mask bits set/cleared */
    KEZ_SWITCH_DOUBLE,          /* 1: double */
    KEZ_SWITCH_BITMASK,         /* 2: int; no value, sets the mask bits */
    KEZ_SWITCH_BITMASK_NEG,     /* 3: int; no value, clears the mask bits */
    KEZ_SWITCH_FLOAT,           /* 4: float */
    KEZ_SWITCH_INT,             /* 5: int */
    KEZ_SWITCH_INT_NNEG,        /* 6: int >= 0 */
    KEZ_SWITCH_INT_POS,         /* 7: int > 0 */
    KEZ_SWITCH_LIST,            /* 8: char **, one Tcl_Alloc'ed block */
    KEZ_SWITCH_LISTOBJ,         /* 9: Tcl_Obj *, a valid list */
    KEZ_SWITCH_LONG,            /* 10: long, decimal only */
    KEZ_SWITCH_LONG_NNEG,       /* 11: long >= 0 */
    KEZ_SWITCH_LONG_POS,        /* 12: long > 0 */
    KEZ_SWITCH_OBJ,             /* 13: Tcl_Obj * */
    KEZ_SWITCH_STRING,          /* 14: char *, Kez_Malloc'ed copy */
    KEZ_SWITCH_VALUE,           /* 15: int; no value, stores the mask */
    KEZ_SWITCH_SIDE,            /* 16: int; left 1, top 2, right 4, bottom 8 */
    KEZ_SWITCH_CUSTOM,          /* 17: any; the custom parser's field */
    KEZ_SWITCH_END              /* 18: ends the table */
} Kez_SwitchType;

/* One row of a switch table. */
typedef struct {
    int type;                   /* One of Kez_SwitchType. */
    const char *switchName;     /* Such as "-data"; NULL continues the
                                 * previous row onto another field. */
    const char *help;           /* Shown after the name in listings. */
    const char *defValue;       /* Parsed with KEZ_SWITCH_DEFAULTS. */
    int offset;                 /* Field's byte offset in the record. */
    int flags;                  /* KEZ_SWITCH_F_* and selection bits. */
    long mask;                  /* Boolean, bit-mask and value types;
                                 * its low 32 bits are used. */
    Kez_SwitchCustom *customPtr; /* KEZ_SWITCH_CUSTOM only. */
} Kez_SwitchSpec;

/* Row flags. */
#define KEZ_SWITCH_F_NULL_OK            0x2   /* Empty value stores NULL. */
#define KEZ_SWITCH_F_DONT_SET_DEFAULT   0x8   /* Default never applied. */
#define KEZ_SWITCH_F_SPECIFIED          0x10  /* Given by the last parse. */
#define KEZ_SWITCH_F_USER_BIT           0x100 /* First selection bit. */

/* Parse flags (bits from 0x100 up are selection bits). */
#define KEZ_SWITCH_PARTIAL              0x2   /* Other words follow. */
#define KEZ_SWITCH_DEFAULTS             0x4   /* Apply defaults afterwards. */

/*
 * Parses the switches in objv into record.  Returns the number of words
 * consumed, or -1 with a message in interp.  Fields converted before a
 * failure stay in the record; release them with Kez_FreeSwitches.
 */
int Kez_ParseSwitches(Tcl_Interp *interp, Kez_SwitchSpec *specs, int objc,
                      Tcl_Obj *const *objv, void *record, int flags);

/*
 * Releases every field the parser allocated, for the rows carrying all the
 * selection bits in flags, and sets those fields to NULL.
 */
void Kez_FreeSwitches(Kez_SwitchSpec *specs, void *record, int flags);

/*
 * Sets the result to {name default value} for one switch, or to the list
 * of such lists for every selected switch when nameObjPtr is NULL.
 */
int Kez_SwitchInfo(Tcl_Interp *interp, Kez_SwitchSpec *specs, void *record,
                   Tcl_Obj *nameObjPtr, int flags);

/* Sets the result to the current value of one switch. */
int Kez_SwitchValue(Tcl_Interp *interp, Kez_SwitchSpec *specs, void *record,
                    Tcl_Obj *nameObjPtr, int flags);

/*
 * Returns 1 when a switch whose name matches one of the glob patterns (a
 * NULL-terminated argument list) was given by the last parse of specs.
 */
#if defined(__GNUC__)
#define KEZ_SENTINEL __attribute__((sentinel))
#else
#define KEZ_SENTINEL
#endif
int Kez_SwitchChanged(Kez_SwitchSpec *specs, ...) KEZ_SENTINEL;

/* A double taken directly, or else evaluated as a Tcl expression. */
int Kez_ExprDoubleFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                          double *valuePtr);

/* An int taken directly, or else evaluated as a Tcl expression. */
int Kez_ExprIntFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *valuePtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_SWITCH_H */
