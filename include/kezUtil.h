/*
 * kezUtil.h --
 *
 *	General value helpers of the toolkit: parsers of integers, doubles,
 *	counts, positions and sides with the toolkit's messages, the
 *	dictionary ordering of -dictionary sorts, number-to-text helpers with a
 *	shared static result, the process-wide table of shared strings (uids),
 *	opening files and loading format libraries, an almost-equals test for
 *	doubles and line simplification.
 */

#ifndef KEZ_UTIL_H
#define KEZ_UTIL_H

#include <stddef.h>
#include <stdio.h>
#include <tcl.h>

#include "kez.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A point of two doubles: the toolkit's shared geometry type. */
typedef struct {
    double x, y;
} Kez_Point2d;

/* Checks of Kez_GetCountFromObj. */
#define KEZ_COUNT_NNEG 0        /* Must not be negative. */
#define KEZ_COUNT_POS 1         /* Must be positive. */
#define KEZ_COUNT_ANY 2         /* Any value. */

/* The position Kez_GetPositionFromObj gives for "end". */
#define KEZ_POSITION_END (-1)

/* Sides, as bits so that callers can keep sets of them. */
#define KEZ_SIDE_LEFT 1
#define KEZ_SIDE_TOP 2
#define KEZ_SIDE_RIGHT 4
#define KEZ_SIDE_BOTTOM 8

/* A shared string: compare uids by address. */
typedef const char *Kez_Uid;

/*
 * Number parsers.  Each returns TCL_OK and stores the value, or returns
 * TCL_ERROR, leaves the output alone and (with an interpreter) leaves a
 * message in the interpreter result.
 */

/* Decimal text only (optional sign, surrounding white space). */
int Kez_GetLong(Tcl_Interp *interp, const char *string, long *valuePtr);
/* Tcl's integer rules for typed objects, Kez_GetLong for pure text. */
int Kez_GetLongFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, long *valuePtr);
int Kez_GetDoubleFromString(Tcl_Interp *interp, const char *string,
                            double *valuePtr);
int Kez_GetDoubleFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                         double *valuePtr);
/* CHECK is one of KEZ_COUNT_NNEG, KEZ_COUNT_POS or KEZ_COUNT_ANY. */
int Kez_GetCountFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int check,
                        long *valuePtr);
/* "end" gives KEZ_POSITION_END; anything else must be a long >= 0. */
int Kez_GetPositionFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                           long *valuePtr);
/* A prefix of left, right, top or bottom; INTERP must not be NULL. */
int Kez_GetSideFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *sidePtr);
const char *Kez_NameOfSide(int side);

/* Non-zero when A and B are at most 4 units in the last place apart. */
int Kez_AlmostEquals(double a, double b);

/* Text helpers. */

/* Order of -dictionary sorts: digit runs compare as numbers, case only
 * breaks ties. */
int Kez_DictionaryCompare(const char *left, const char *right);
void Kez_LowerCase(char *string);
void Kez_UpperCase(char *string);
/* Returns the length the whole text needs; the buffer is always
 * NUL-terminated when SIZE is not 0. */
int Kez_FormatString(char *buffer, size_t size, const char *fmt, ...)
    KEZ_PRINTF(3, 4);

/*
 * Number-to-text helpers: the result lives in one static area shared by all
 * four, overwritten by the next call of any of them.
 */
const char *Kez_Itoa(int value);
const char *Kez_Ltoa(long value);
const char *Kez_Utoa(unsigned int value);
/* As Tcl_PrintDouble writes it (following tcl_precision). */
const char *Kez_Dtoa(Tcl_Interp *interp, double value);

/* Appends each text as one list element, up to a NULL argument. */
void Kez_DStringAppendElements(Tcl_DString *dsPtr, ...)
#if defined(__GNUC__)
    __attribute__((sentinel))
#endif
    ;
/* Copies COUNT texts into one block (NULL-terminated pointer array, then
 * the texts); release it with one Kez_Free. */
const char **Kez_ConvertListToList(int count, const char **strings);
/* Digit values of a hexadecimal byte; 0xFF marks any other byte. */
void Kez_InitHexTable(unsigned char *hexTable);

/*
 * Shared strings, process-wide.  Kez_GetUid raises the use count of the
 * string (a new one starts at 1); Kez_FreeUid lowers it and forgets the
 * string at zero; Kez_FindUid changes no count.
 */
Kez_Uid Kez_GetUid(const char *string);
void Kez_FreeUid(Kez_Uid uid);
Kez_Uid Kez_FindUid(const char *string);

/* Files and libraries. */

/*
 * Safe interpreters get no program, file, directory or library: whatever
 * would reach one fails there with "can't WHAT in a safe interpreter"
 * (error code KEZ SAFE).  Kez_RefuseInSafeInterp returns TCL_ERROR with
 * that message in a safe interpreter, TCL_OK elsewhere.
 */
int Kez_RefuseInSafeInterp(Tcl_Interp *interp, const char *what);
/* Tcl_OpenFileChannel for a file a script named; in a safe interpreter it
 * fails with "can't open file \"NAME\" in a safe interpreter". */
Tcl_Channel Kez_OpenFileChannel(Tcl_Interp *interp, const char *fileName,
                                const char *mode, int permissions);

/* Tilde-expands NAME and opens it; NULL with a message on failure. */
FILE *Kez_OpenFile(Tcl_Interp *interp, const char *fileName,
                   const char *mode);
/* Loads a shared library and runs its init (or, in a safe interpreter,
 * safe-init) procedure; the library is unloaded again on failure. */
int Kez_LoadLibrary(Tcl_Interp *interp, const char *libPath,
                    const char *initProcName, const char *safeProcName);

/*
 * Keeps the points of LOW..HIGH needed to draw the line within TOLERANCE:
 * writes their indices, increasing, first and last included, into INDICES
 * (room for HIGH - LOW + 1) and returns how many were written.
 */
int Kez_SimplifyLine(Kez_Point2d *points, int low, int high,
                     double tolerance, int *indices);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_UTIL_H */
