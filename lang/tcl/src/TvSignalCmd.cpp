// TvSignalCmd.cpp --
//
// ::Talvenor::signal: named Tcl handler scripts for POSIX signals.  Signal
// handling is process-wide, so the first interpreter that initialises the
// command owns it; the record lives until the process ends.
//
// The POSIX handler only marks the signal pending and marks a Tcl
// asynchronous handler; the scripts run at the interpreter's next safe
// point.  A processor fault raised by the kernel cannot be resumed, so its
// handler restores the default action and returns: the faulting
// instruction runs again and ends the process as without a handler.

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "TvTcl.h"

namespace {

// Runs Tcl scripts when the process receives a signal. SignalCmd keeps the scripts in one hash
// table per signal and installs SignalHandler while a table has entries. SignalHandler sets a flag
// in pending and marks the Tcl async handler; Tcl later calls AsyncProc, which evaluates the
// scripts in the owning interpreter. All of this hangs on the global signalRecord, which
// TvSignal_Init builds once and OwnerDeleted empties but does not free.
struct SignalName {
    const char *name;
    int number;
};

// A row's position is also its index in pending, so it fixes the order in which signals waiting
// together are served.
const SignalName kSignals[] = {
    {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}, {"SIGILL", SIGILL},
    {"SIGABRT", SIGABRT}, {"SIGFPE", SIGFPE}, {"SIGKILL", SIGKILL}, {"SIGSEGV", SIGSEGV},
    {"SIGPIPE", SIGPIPE}, {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM}, {"SIGUSR1", SIGUSR1},
    {"SIGUSR2", SIGUSR2}, {"SIGCHLD", SIGCHLD}, {"SIGCONT", SIGCONT}, {"SIGSTOP", SIGSTOP},
    {"SIGTSTP", SIGTSTP}, {"SIGTTIN", SIGTTIN}, {"SIGTTOU", SIGTTOU},
};
constexpr int kNumSignals = sizeof(kSignals) / sizeof(kSignals[0]);

// The async field becomes NULL along with the owner, which tells SignalHandler to ignore late
// signals.
struct SignalRecord {
    Tcl_Interp *owner;               // NULL once the owner is deleted
    Tcl_HashTable signals;           // signal name -> handler table
    Tcl_AsyncHandler async;
};

SignalRecord *signalRecord = nullptr;
// This is the type a signal handler may write. There is one flag per signal and no count, so three
// SIGCHLD arriving before the scripts run cause one run, not three.
volatile sig_atomic_t pending[kNumSignals];

// Called inside the signal handler, so it only reads a constant table and neither allocates nor
// locks.
int IndexOf(int number)
{
    for (int i = 0; i < kNumSignals; i++) {
        if (kSignals[i].number == number) {
            return i;
        }
    }
    return -1;
}

bool IsProcessorFault(int number)
{
    return number == SIGILL || number == SIGFPE || number == SIGSEGV;
}

void SignalHandler(int number, siginfo_t *info, void *)
{
    // A positive si_code means the kernel raised the signal. One sent by kill carries SI_USER,
    // which is 0 on Linux, and takes the ordinary path to the scripts.
    if (IsProcessorFault(number) && info != nullptr && info->si_code > 0) {
        signal(number, SIG_DFL);
        return;
    }
    int i = IndexOf(number);
    SignalRecord *record = signalRecord;
    if (i < 0 || record == nullptr || record->async == nullptr) {
        return;
    }
    // The flag is set before the mark; the other way round, AsyncProc could run, find nothing, and
    // leave the signal waiting for a later one.
    pending[i] = 1;
    Tcl_AsyncMark(record->async);
}

void SetDisposition(int number, bool handled)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    if (handled) {
        action.sa_sigaction = SignalHandler;
        // SA_SIGINFO makes the system pass the siginfo_t that SignalHandler examines. SA_RESTART
        // lets many interrupted system calls resume instead of failing with EINTR.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
        action.sa_handler = SIG_DFL;
    }
    sigaction(number, &action, nullptr);
}

// The lookup result is not tested because initialisation makes an entry for every name. After
// OwnerDeleted the table is empty, so this must not be called without an owner.
Tcl_HashTable *HandlersOf(int i)
{
    Tcl_HashEntry *h = Tcl_FindHashEntry(&signalRecord->signals, kSignals[i].name);
    return static_cast<Tcl_HashTable *>(Tcl_GetHashValue(h));
}

void ClearHandlers(Tcl_HashTable *handlers)
{
    Tcl_HashSearch cursor;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(handlers, &cursor); h != nullptr; h = Tcl_NextHashEntry(&cursor)) {
        Tcl_Free(static_cast<char *>(Tcl_GetHashValue(h)));
        Tcl_DeleteHashEntry(h);
    }
}

// Runs the scripts of every pending signal in the owner.  The scripts are
// copied first: a script may change or delete the handlers, or the owner.
int AsyncProc(ClientData, Tcl_Interp *, int code)
{
    SignalRecord *record = signalRecord;
    if (record == nullptr || record->owner == nullptr) {
        return code;
    }
    Tcl_Interp *owner = record->owner;
    // Keeps the interpreter's memory valid until Tcl_Release, even if a script deletes the
    // interpreter.
    Tcl_Preserve(owner);
    // Scripts run between two steps of other Tcl code, whose result and completion code are put
    // aside here and restored at the end.
    Tcl_InterpState state = Tcl_SaveInterpState(owner, code);
    for (int i = 0; i < kNumSignals; i++) {
        if (!pending[i]) {
            continue;
        }
        // Cleared before the scripts run, so the same signal arriving meanwhile sets the flag
        // again and is not lost.
        pending[i] = 0;
        // A script of an earlier signal may have deleted the owner, and HandlersOf would then find
        // no entry. The break still reaches the restore and release below.
        if (record->owner == nullptr) {
            break;
        }
        std::vector<std::string> scripts;
        Tcl_HashSearch cursor;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(HandlersOf(i), &cursor); h != nullptr;
             h = Tcl_NextHashEntry(&cursor)) {
            scripts.emplace_back(static_cast<const char *>(Tcl_GetHashValue(h)));
        }
        for (const std::string &script : scripts) {
            if (Tcl_InterpDeleted(owner)) {
                break;
            }
            int result = Tcl_EvalEx(owner, script.c_str(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
            // A failing script is reported as a background error and the remaining ones still run.
            // Any code but TCL_OK counts, so a stray break or return with a code is reported too.
            if (result != TCL_OK && !Tcl_InterpDeleted(owner)) {
                Tcl_BackgroundException(owner, result);
            }
        }
    }
    code = Tcl_RestoreInterpState(owner, state);
    Tcl_Release(owner);
    return code;
}

// The owner's handlers go with it and the signals get their default
// actions back; the record stays, so later interpreters are still refused.
void OwnerDeleted(ClientData, Tcl_Interp *)
{
    SignalRecord *record = signalRecord;
    for (int i = 0; i < kNumSignals; i++) {
        Tcl_HashTable *handlers = HandlersOf(i);
        // SignalHandler is installed only for signals that have handlers; the others are left
        // alone.
        if (handlers->numEntries > 0) {
            SetDisposition(kSignals[i].number, false);
        }
        ClearHandlers(handlers);
        Tcl_DeleteHashTable(handlers);
        Tcl_Free(reinterpret_cast<char *>(handlers));
    }
    Tcl_DeleteHashTable(&record->signals);
    // Deleting a hash table leaves it unusable, so it is set up again as an empty one.
    Tcl_InitHashTable(&record->signals, TCL_STRING_KEYS);
    record->owner = nullptr;
    // The field is cleared before the deletion, so a signal arriving between the two finds NULL
    // and does not mark a deleted handler.
    Tcl_AsyncHandler async = record->async;
    record->async = nullptr;
    Tcl_AsyncDelete(async);
}

// Replaces the result with the handler names, in hash order and so not sorted.
void AppendList(Tcl_Interp *interp, Tcl_HashTable *handlers)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_HashSearch cursor;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(handlers, &cursor); h != nullptr; h = Tcl_NextHashEntry(&cursor)) {
        Tcl_ListObjAppendElement(nullptr, list,
                                 Tcl_NewStringObj(static_cast<const char *>(Tcl_GetHashKey(handlers, h)), -1));
    }
    Tcl_SetObjResult(interp, list);
}

// The word count picks the action: none after the command lists the signal names, one lists that
// signal's handlers, two return a handler's script, and three set or remove a handler.
int SignalCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc > 4) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " ?signal? ?handler? ?command?\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    if (argc == 1) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (const SignalName &s : kSignals) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.name, -1));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    int index = -1;
    for (int i = 0; i < kNumSignals; i++) {
        if (strcmp(argv[1], kSignals[i].name) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        Tcl_AppendResult(interp, "bad signal \"", argv[1], "\": should be one of ", (char *)nullptr);
        for (int i = 0; i < kNumSignals; i++) {
            Tcl_AppendResult(interp, i == 0 ? "" : ", ", kSignals[i].name, (char *)nullptr);
        }
        return TCL_ERROR;
    }
    Tcl_HashTable *handlers = HandlersOf(index);
    if (argc == 2) {
        AppendList(interp, handlers);
        return TCL_OK;
    }
    if (argc == 3) {
        Tcl_HashEntry *h = Tcl_FindHashEntry(handlers, argv[2]);
        if (h == nullptr) {
            Tcl_AppendResult(interp, "handler \"", argv[2], "\" not defined", (char *)nullptr);
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(static_cast<const char *>(Tcl_GetHashValue(h)), -1));
        return TCL_OK;
    }
    // An empty script removes the handler; a name that was not defined is no error.
    if (argv[3][0] == '\0') {
        Tcl_HashEntry *h = Tcl_FindHashEntry(handlers, argv[2]);
        if (h != nullptr) {
            Tcl_Free(static_cast<char *>(Tcl_GetHashValue(h)));
            Tcl_DeleteHashEntry(h);
        }
    } else {
        int isNew;
        Tcl_HashEntry *h = Tcl_CreateHashEntry(handlers, argv[2], &isNew);
        if (!isNew) {
            Tcl_Free(static_cast<char *>(Tcl_GetHashValue(h)));
        }
        // One byte more for the NUL: "puts hi" takes 8. The script is copied because it has to
        // outlive the argv strings of this call.
        size_t n = strlen(argv[3]) + 1;
        char *script = Tcl_Alloc(static_cast<unsigned int>(n));
        memcpy(script, argv[3], n);
        Tcl_SetHashValue(h, script);
    }
    // The action follows the number of handlers left: the first one installs SignalHandler, and
    // removing the last brings back the default. In between, the same setting is simply made
    // again.
    SetDisposition(kSignals[index].number, handlers->numEntries > 0);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

extern "C" int TvSignal_Init(Tcl_Interp *interp)
{
    // The record is never reset to NULL, so a second initialisation is refused even from the same
    // interpreter.
    if (signalRecord != nullptr) {
        Tcl_AppendResult(interp, "signals already being handled by another interpreter", (char *)nullptr);
        return TCL_ERROR;
    }
    SignalRecord *record = reinterpret_cast<SignalRecord *>(Tcl_Alloc(sizeof(SignalRecord)));
    record->owner = interp;
    Tcl_InitHashTable(&record->signals, TCL_STRING_KEYS);
    // Every signal gets its table now, even if it stays empty, because HandlersOf relies on
    // finding one.
    for (const SignalName &s : kSignals) {
        int isNew;
        Tcl_HashEntry *h = Tcl_CreateHashEntry(&record->signals, s.name, &isNew);
        Tcl_HashTable *handlers = reinterpret_cast<Tcl_HashTable *>(Tcl_Alloc(sizeof(Tcl_HashTable)));
        Tcl_InitHashTable(handlers, TCL_STRING_KEYS);
        Tcl_SetHashValue(h, handlers);
    }
    // Tcl ties an async handler to the thread that creates it, so the scripts run in the thread
    // that initialises the command.
    record->async = Tcl_AsyncCreate(AsyncProc, nullptr);
    // Published only when complete, since the handler, AsyncProc and the command all reach the
    // record through this pointer.
    signalRecord = record;
    Tcl_CallWhenDeleted(interp, OwnerDeleted, nullptr);
    Tcl_CreateCommand(interp, "::Talvenor::signal", SignalCmd, nullptr, nullptr);
    return TCL_OK;
}
