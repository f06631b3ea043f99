// kezFileCmd.h --
//
// The argument handling shared by the stand-alone commands base64, crc32
// and csv and the operations of the file command of the same names.  Not
// for extensions: the commands are the interface.

#ifndef KEZ_FILECMD_H
#define KEZ_FILECMD_H

#include <tcl.h>

// Each runs one command on the words OBJV[FIRST] to OBJV[OBJC - 1].  The
// usage message names OBJV[0], then OPNAME (when not NULL), then the usage
// of the command, so that the file command's operations can report their
// own usage.  The result or the error message is left in INTERP.
int KezBase64Words(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                   int first, const char *opName);
int KezCrc32Words(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                  int first, const char *opName);
int KezCsvWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                int first, const char *opName);

// Sets the usage error: "wrong # args: should be \"CMD[ OPNAME]USAGE\"".
// USAGE begins with the space that separates it from the words before.
void KezWrongArgs(Tcl_Interp *interp, Tcl_Obj *cmdObj, const char *opName,
                  const char *usage);

// Finds the channel of a "@name" argument (a name of at least two bytes
// beginning with "@") and checks that it is readable.  Returns TCL_OK and
// sets *CHANPTR (NULL when NAME is a file name), or TCL_ERROR.
int KezGetReadChannel(Tcl_Interp *interp, const char *name,
                      Tcl_Channel *chanPtr);

#endif
