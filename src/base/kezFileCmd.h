// kezFileCmd.h --
//
// The argument handling shared by the stand-alone commands base64, crc32
// and csv and the operations of the file command of the same names, and
// the reading of a whole channel that they and the buffer loader share.
// Not for extensions: the commands are the interface.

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

// Takes one piece read by KezReadChannel.  Returns TCL_OK to go on, or
// TCL_ERROR with a message in the interpreter to stop the read.
using KezFeedProc = int(void *data, Tcl_Obj *pieceObj);

// Reads CHAN to its end in pieces of up to CHUNK characters (bytes for a
// binary channel), handing each to FEED.  The channel is kept alive for
// the whole read, so that a channel handler that closes it cannot pull it
// away from under the reader; the read then fails.  A read error, a
// non-blocking channel without data before its end, and a closed channel
// fail with FORMAT (two %s: NAME and the message), the message being the
// channel's own (a channel handler's error) or the system's.
int KezReadChannel(Tcl_Interp *interp, Tcl_Channel chan, const char *name,
                   const char *format, int chunk, KezFeedProc *feed,
                   void *data);

#endif
