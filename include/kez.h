/*
 * kez.h --
 *
 *	The toolkit's base interface: version, start-up entry points, the
 *	replaceable allocator hooks, last-resort reporting and command
 *	registration.  Everything here is C-callable so that separately built
 *	extensions can bind to it.
 */

#ifndef KEZ_H
#define KEZ_H

#include <stddef.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEZ_VERSION "3.0"
#define KEZ_PATCH_LEVEL "3.0a"

#if defined(__GNUC__)
#define KEZ_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define KEZ_NORETURN __attribute__((noreturn))
#else
#define KEZ_PRINTF(f, a)
#define KEZ_NORETURN
#endif

/* Start-up (both halves and the static format packages). */
int Kez_TclInit(Tcl_Interp *interp);
int Kez_TclSafeInit(Tcl_Interp *interp);
int Kez_tcl_Init(Tcl_Interp *interp);
int Kez_tcl_SafeInit(Tcl_Interp *interp);
int Kez_tcl_Unload(Tcl_Interp *interp, int flags);
int Kez_tcl_SafeUnload(Tcl_Interp *interp, int flags);
int Kez_TkInit(Tcl_Interp *interp);
int Kez_TkSafeInit(Tcl_Interp *interp);
int Kez_tk_Init(Tcl_Interp *interp);
int Kez_tk_SafeInit(Tcl_Interp *interp);
int Kez_tk_Unload(Tcl_Interp *interp, int flags);
int Kez_tk_SafeUnload(Tcl_Interp *interp, int flags);
int Kez_TclPkgsInit(Tcl_Interp *interp);
int Kez_TkPkgsInit(Tcl_Interp *interp);

/* The quiet NaN (0x7ff8000000000000) that marks an empty double. */
extern double kezNaN;
double Kez_NaN(void);

/*
 * Sources FILENAME from the script library found at start-up.  Fails with a
 * message naming KEZ_LIBRARY when no library was found, so that nothing is
 * ever sourced from the current directory by accident.
 */
int Kez_SourceLibraryScript(Tcl_Interp *interp, const char *fileName);

/*
 * The script library directory that the toolkit reads its own files from
 * in INTERP: the global kez_library (NULL when it doesn't exist).  In a safe
 * interpreter it is the directory found for it at start-up, which its
 * scripts neither see nor change ("" when none was found).
 */
const char *Kez_GetLibraryDir(Tcl_Interp *interp);

/* Allocator hooks: set once per process, before the first allocation. */
typedef void *(Kez_MallocProc)(size_t size);
typedef void *(Kez_ReallocProc)(void *ptr, size_t size);
typedef void (Kez_FreeProc)(void *ptr);

void Kez_AllocInit(Kez_MallocProc *mallocProc, Kez_ReallocProc *reallocProc,
                   Kez_FreeProc *freeProc);
int Kez_AllocIsInitialized(void);

void *Kez_Malloc(size_t size);
void *Kez_Realloc(void *ptr, size_t size);
void Kez_Free(void *ptr);
void *Kez_Calloc(size_t count, size_t size);
char *Kez_Strdup(const char *string);
char *Kez_Strndup(const char *string, size_t n);

void *Kez_MallocAbortOnError(size_t size, const char *file, int line);
void *Kez_CallocAbortOnError(size_t count, size_t size, const char *file,
                             int line);
void *Kez_ReallocAbortOnError(void *ptr, size_t size, const char *file,
                              int line);
char *Kez_StrdupAbortOnError(const char *string, const char *file, int line);
char *Kez_StrndupAbortOnError(const char *string, size_t n, const char *file,
                              int line);

#define Kez_AssertMalloc(n) Kez_MallocAbortOnError((n), __FILE__, __LINE__)
#define Kez_AssertCalloc(c, n) \
    Kez_CallocAbortOnError((c), (n), __FILE__, __LINE__)
#define Kez_AssertRealloc(p, n) \
    Kez_ReallocAbortOnError((p), (n), __FILE__, __LINE__)
#define Kez_AssertStrdup(s) Kez_StrdupAbortOnError((s), __FILE__, __LINE__)
#define Kez_AssertStrndup(s, n) \
    Kez_StrndupAbortOnError((s), (n), __FILE__, __LINE__)

/* Last-resort reporting. */
void Kez_Assert(const char *expr, const char *file, int line) KEZ_NORETURN;
void Kez_Panic(const char *fmt, ...) KEZ_PRINTF(1, 2) KEZ_NORETURN;
void Kez_Warn(const char *fmt, ...) KEZ_PRINTF(1, 2);
const char *Kez_LastError(void);
int Kez_GetPlatformId(void);

#define KEZ_ASSERT(e) ((e) ? (void)0 : Kez_Assert(#e, __FILE__, __LINE__))

/* Command registration. */
typedef struct {
    const char *name;               /* Simple name of the command. */
    Tcl_ObjCmdProc *cmdProc;
    Tcl_CmdDeleteProc *cmdDeleteProc; /* May be NULL. */
    ClientData clientData;
} Kez_CmdSpec;

typedef struct {
    const char *name;       /* Tail inside the caller's text, not a copy. */
    Tcl_Namespace *nsPtr;   /* NULL only with KEZ_NS_NO_DEFAULT. */
} Kez_ObjectName;

/* Flags of Kez_ParseObjectName. */
#define KEZ_NS_NO_DEFAULT 1     /* Unqualified name: leave nsPtr NULL. */
#define KEZ_NS_QUIET 2          /* No error message for a missing namespace. */

int Kez_InitCmd(Tcl_Interp *interp, const char *nsName, Kez_CmdSpec *specPtr);
int Kez_InitCmds(Tcl_Interp *interp, const char *nsName, Kez_CmdSpec *specs,
                 int numCmds);
int Kez_CommandExists(Tcl_Interp *interp, const char *name);
Tcl_Namespace *Kez_GetCommandNamespace(Tcl_Command cmdToken);
Tcl_CallFrame *Kez_EnterNamespace(Tcl_Interp *interp, Tcl_Namespace *nsPtr);
void Kez_LeaveNamespace(Tcl_Interp *interp, Tcl_CallFrame *framePtr);
int Kez_ParseObjectName(Tcl_Interp *interp, const char *path,
                        Kez_ObjectName *objNamePtr, int flags);
const char *Kez_MakeQualifiedName(Kez_ObjectName *objNamePtr,
                                  Tcl_DString *resultPtr);
Tcl_Namespace *Kez_GetVariableNamespace(Tcl_Interp *interp, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_H */
