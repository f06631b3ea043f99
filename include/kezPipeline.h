/*
 * kezPipeline.h --
 *
 *	Starting pipelines of child processes from words in the syntax of
 *	Tcl's exec command: commands joined by | or |&, with redirections of
 *	the input, output and error streams to files, Tcl channels or an
 *	inline text.  Used by bgexec, ptyexec and the readers that run an
 *	external interpreter.
 */

#ifndef KEZ_PIPELINE_H
#define KEZ_PIPELINE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Starts the pipeline described by objv.  Returns the number of processes
 * started, with a new array of their ids (freed by the caller with
 * Kez_Free) in *pidArrayPtr; or -1 with a message in interp, nothing left
 * running under the caller's control and no descriptor left open.
 *
 * Each of inPipePtr, outPipePtr and errPipePtr may be NULL.  When given, it
 * is set to -1 and, if its stream is not redirected, to the parent's end of
 * a new pipe: the write end to the first command's standard input, the
 * read end from the last command's standard output, the read end from the
 * standard error of every command not joined by |&.  Every descriptor made
 * here is close-on-exec.  envPtr, when not NULL, is the complete
 * NULL-terminated NAME=value environment of every command.
 */
int Kez_CreatePipeline(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                       int **pidArrayPtr, int *inPipePtr, int *outPipePtr,
                       int *errPipePtr, char *const *envPtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_PIPELINE_H */
