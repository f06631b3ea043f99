// kezBgexec.cpp --
//
// The bgexec command: runs a pipeline without freezing the application.
// The children's output is read from the event loop and handed to scripts
// as it arrives; the end of every child is noticed by a poll timer and
// reported in a status variable, and writing that variable kills the
// pipeline.  A normal run keeps the event loop going until the pipeline is
// done and returns its output like exec; a run ending in & returns the
// process ids at once.

#include "kez.h"
#include "kezChain.h"
#include "kezExecSink.h"
#include "kezPipeline.h"
#include "kezSwitch.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

using namespace kez;

namespace {

// Record flags; the first three are switch masks.
constexpr int KEEPNEWLINE = 0x1;
constexpr int LINEBUFFERED = 0x2;
constexpr int IGNOREEXITCODE = RUN_IGNOREEXITCODE;
constexpr int TRACED = 0x8;
constexpr int BACKGROUND = 0x10;
constexpr int DETACH = 0x40;
constexpr int DISABLED = 0x100;        // Triggers are off for good.

struct Bgexec {
    char *statVar;              // Global status variable.
    int signalNum;              // Sent on kill; 0 sends none.
    int flags;
    int interval;               // Poll interval, milliseconds.
    Tcl_Interp *interp;
    int numPids;                // Not yet reaped; -1 before the start.
    int *pids;
    int lastCmdPid;             // The pipeline's last command: its status
    int lastCmdStatus;          // is the pipeline's.
    bool lastCmdReaped;
    int lastPid;                // The last process reaped.
    int lastStatus;
    int backoff;                // Step of the quick polls after the
                                // streams ended (QuickPollDelay).
    Tcl_TimerToken timerToken;
    int *exitCodePtr;           // In the waiting command's frame; NULL for
    int *donePtr;               // a background run.
    Tcl_Obj *statusObj;         // The final status value.
    ExecSink err;
    ExecSink out;
    Kez_ChainLink *link;        // In activePipelines.
    char **env;                 // -environ, or NULL.
};

Kez_Chain *activePipelines = nullptr;

#define OFFSET(field) static_cast<int>(offsetof(Bgexec, field))

// The switches, in the order a listing shows them.
Kez_SwitchSpec switchSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-decodeerror", "encodingName", nullptr,
     OFFSET(err.encoding), 0, 0, &encodingSwitch},
    {KEZ_SWITCH_CUSTOM, "-decodeoutput", "encodingName", nullptr,
     OFFSET(out.encoding), 0, 0, &encodingSwitch},
    {KEZ_SWITCH_BOOLEAN, "-detach", "bool", nullptr,
     OFFSET(flags), 0, DETACH, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-echo", "bool", nullptr,
     OFFSET(err.echo), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-environ", "list", nullptr,
     OFFSET(env), 0, 0, &environSwitch},
    {KEZ_SWITCH_STRING, "-error", "varName", nullptr,
     OFFSET(err.doneVar), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-ignoreexitcode", "bool", nullptr,
     OFFSET(flags), 0, IGNOREEXITCODE, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-keepnewline", "bool", nullptr,
     OFFSET(flags), 0, KEEPNEWLINE, nullptr},
    {KEZ_SWITCH_CUSTOM, "-killsignal", "signalName", nullptr,
     OFFSET(signalNum), 0, 0, &signalSwitch},
    {KEZ_SWITCH_STRING, "-lasterror", "varName", nullptr,
     OFFSET(err.updateVar), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-lastoutput", "varName", nullptr,
     OFFSET(out.updateVar), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-linebuffered", "bool", nullptr,
     OFFSET(flags), 0, LINEBUFFERED, nullptr},
    {KEZ_SWITCH_OBJ, "-onerror", "cmdString", nullptr,
     OFFSET(err.cmdObj), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-onoutput", "cmdString", nullptr,
     OFFSET(out.cmdObj), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-output", "varName", nullptr,
     OFFSET(out.doneVar), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-poll", "milliseconds", nullptr,
     OFFSET(interval), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-update", "varName", nullptr,
     OFFSET(out.updateVar), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

char *VariableProc(ClientData clientData, Tcl_Interp *interp, const char *part1,
                   const char *part2, int flags);
void TimerProc(ClientData clientData);

void StartTimer(Bgexec *bp, int delay)
{
    if (bp->flags & DISABLED) {
        return;
    }
    if (bp->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(bp->timerToken);
    }
    bp->timerToken = Tcl_CreateTimerHandler(delay, TimerProc, bp);
}

// Stops every source of events of the pipeline: the status-variable
// trace, both streams (their done variables get their final values) and
// the timer; a waiting command wakes up.
void DisableTriggers(Bgexec *bp)
{
    bp->flags |= DISABLED;
    if (bp->flags & TRACED) {
        bp->flags &= ~TRACED;
        Tcl_UntraceVar2(bp->interp, bp->statVar, nullptr,
                        TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                        VariableProc, bp);
    }
    FinishSink(&bp->out);
    FinishSink(&bp->err);
    if (bp->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(bp->timerToken);
        bp->timerToken = nullptr;
    }
    if (bp->donePtr != nullptr) {
        *bp->donePtr = 1;
    }
}

// Sends the kill signal to every child not yet reaped and leaves them to
// Tcl, which reaps them when they have ended.
void KillPipeline(Bgexec *bp, Tcl_Interp *interp)
{
    for (int i = 0; i < bp->numPids; i++) {
        SendSignal(interp, bp->pids[i], bp->signalNum);
        DetachProcess(bp->pids[i]);
    }
    if (bp->numPids > 0) {
        bp->numPids = 0;
    }
}

void FreeBgexec(char *data)
{
    auto *bp = reinterpret_cast<Bgexec *>(data);
    FreeSinkBuffer(&bp->out);
    FreeSinkBuffer(&bp->err);
    Kez_FreeSwitches(switchSpecs, bp, 0);
    if (bp->statusObj != nullptr) {
        Tcl_DecrRefCount(bp->statusObj);
    }
    Kez_Free(bp->statVar);
    Kez_Free(bp->pids);
    Kez_Free(bp);
}

// Ends the record's life.  The memory goes when no event handler of the
// record is running any more.
void DestroyBgexec(Bgexec *bp)
{
    DisableTriggers(bp);
    KillPipeline(bp, Tcl_InterpDeleted(bp->interp) ? nullptr : bp->interp);
    Tcl_ReapDetachedProcs();
    if (bp->link != nullptr && activePipelines != nullptr) {
        Kez_Chain_DeleteLink(activePipelines, bp->link);
        bp->link = nullptr;
    }
    Tcl_EventuallyFree(bp, FreeBgexec);
}

// A script wrote or unset the status variable: kill the pipeline.
char *VariableProc(ClientData clientData, Tcl_Interp *, const char *, const char *,
                   int flags)
{
    auto *bp = static_cast<Bgexec *>(clientData);
    if (flags & TCL_TRACE_DESTROYED) {
        bp->flags &= ~TRACED;   // Tcl has removed the trace itself.
    }
    Tcl_Preserve(bp);
    DisableTriggers(bp);
    KillPipeline(bp, (flags & TCL_INTERP_DESTROYED) ? nullptr : bp->interp);
    Tcl_ReapDetachedProcs();
    if (bp->flags & BACKGROUND) {
        DestroyBgexec(bp);
    }
    Tcl_Release(bp);
    return nullptr;
}

// Collects the children that have ended.  Returns true when none is left.
bool ReapChildren(void *data)
{
    auto *bp = static_cast<Bgexec *>(data);
    int kept = 0;
    for (int i = 0; i < bp->numPids; i++) {
        int status;
        int pid = waitpid(bp->pids[i], &status, WNOHANG);
        if (pid == 0) {
            bp->pids[kept++] = bp->pids[i];
        } else if (pid > 0) {
            bp->lastPid = pid;
            bp->lastStatus = status;
            if (pid == bp->lastCmdPid) {
                bp->lastCmdReaped = true;
                bp->lastCmdStatus = status;
            }
        }
    }
    bp->numPids = kept;
    return kept == 0;
}

void TimerProc(ClientData clientData)
{
    auto *bp = static_cast<Bgexec *>(clientData);
    bp->timerToken = nullptr;

    const bool streamsEnded = bp->out.fd < 0 && bp->err.fd < 0;
    // Only the first look after the streams ended waits a little.
    if (!ReapChildren(bp) && streamsEnded && bp->backoff == 1) {
        ReapBriefly(ReapChildren, bp);
    }
    if (bp->numPids > 0 || !streamsEnded) {
        // Once the streams have ended the children are about to exit:
        // look again soon rather than a whole interval later.
        StartTimer(bp, QuickPollDelay(&bp->backoff, bp->interval));
        return;
    }

    int pid = bp->lastCmdReaped ? bp->lastCmdPid : bp->lastPid;
    int status = bp->lastCmdReaped ? bp->lastCmdStatus : bp->lastStatus;
    int code;
    Tcl_Obj *valueObj = MakeStatusValue(pid, status, &code);
    Tcl_IncrRefCount(valueObj);
    bp->statusObj = valueObj;
    Tcl_Interp *interp = bp->interp;
    Tcl_SetObjErrorCode(interp, valueObj);
    if (bp->exitCodePtr != nullptr) {
        *bp->exitCodePtr = code;
    }
    // Traces on the variables may delete the interpreter (see StreamProc).
    Tcl_Preserve(interp);
    Tcl_Preserve(bp);
    DisableTriggers(bp);
    if (Tcl_SetVar2Ex(interp, bp->statVar, nullptr, valueObj,
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        Tcl_BackgroundError(interp);
    }
    if (bp->flags & BACKGROUND) {
        DestroyBgexec(bp);
    }
    Tcl_Release(bp);
    Tcl_Release(interp);
}

// After a stream's end: when the other one has ended too, find out soon
// whether the children are gone.
void StreamFinished(Bgexec *bp, ExecSink *sinkPtr)
{
    FinishSink(sinkPtr);
    if (bp->out.fd < 0 && bp->err.fd < 0 && !(bp->flags & DISABLED)) {
        // What the poll timer would do at its next pass, done at once.
        bp->backoff = 1;
        if (bp->timerToken != nullptr) {
            Tcl_DeleteTimerHandler(bp->timerToken);
            bp->timerToken = nullptr;
        }
        TimerProc(bp);
    }
}

// The scripts run from here (callbacks, variable traces) may delete the
// interpreter, as Tcl's own event handlers allow: it is kept until they
// are done.  Its variables then go, and the status variable's trace
// destroys a background run.
void StreamProc(Bgexec *bp, ExecSink *sinkPtr)
{
    Tcl_Interp *interp = bp->interp;
    Tcl_Preserve(interp);
    Tcl_Preserve(bp);
    if (CollectData(sinkPtr) == SinkState::Finished) {
        StreamFinished(bp, sinkPtr);
    }
    Tcl_Release(bp);
    Tcl_Release(interp);
}

void StdoutProc(ClientData clientData, int)
{
    auto *bp = static_cast<Bgexec *>(clientData);
    StreamProc(bp, &bp->out);
}

void StderrProc(ClientData clientData, int)
{
    auto *bp = static_cast<Bgexec *>(clientData);
    StreamProc(bp, &bp->err);
}

// Per-stream flags from the record's switches.
void SetSinkFlags(Bgexec *bp, ExecSink *sinkPtr)
{
    int flags = 0;
    if (bp->flags & LINEBUFFERED) {
        flags |= SINK_LINEBUFFERED;
    }
    if (bp->flags & KEEPNEWLINE) {
        flags |= SINK_KEEPNEWLINE;
    }
    if (sinkPtr->cmdObj != nullptr || sinkPtr->updateVar != nullptr || sinkPtr->echo) {
        flags |= SINK_NOTIFY;
    }
    if ((bp->flags & BACKGROUND) && sinkPtr->doneVar == nullptr) {
        flags |= SINK_DISCARD;
    }
    sinkPtr->flags = flags;
}

void WrongArgs(Tcl_Interp *interp, const char *prefix, Tcl_Obj *cmdObj)
{
    Tcl_AppendResult(interp, prefix, Tcl_GetString(cmdObj),
                     " varName ?options? command ?arg...?\"", (char *)nullptr);
}

int BgexecCmdProc(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        WrongArgs(interp, "wrong # args: should be \"", objv[0]);
        return TCL_ERROR;
    }
    bool background = false;
    if (strcmp(Tcl_GetString(objv[objc - 1]), "&") == 0) {
        background = true;
        objc--;
    }

    auto *bp = static_cast<Bgexec *>(Kez_AssertCalloc(1, sizeof(Bgexec)));
    bp->statVar = Kez_AssertStrdup(Tcl_GetString(objv[1]));
    bp->signalNum = SIGTERM;
    bp->interval = 1000;
    bp->interp = interp;
    bp->numPids = -1;
    bp->lastPid = -1;
    bp->lastCmdPid = -1;
    if (background) {
        bp->flags |= BACKGROUND;
    }
    if (activePipelines != nullptr) {
        bp->link = Kez_Chain_Append(activePipelines, bp);
    }
    InitSink(&bp->err, interp, "stderr");
    InitSink(&bp->out, interp, "stdout");
    Tcl_ReapDetachedProcs();

    int i = Kez_ParseSwitches(interp, switchSpecs, objc - 2, objv + 2, bp,
                              KEZ_SWITCH_PARTIAL);
    if (i < 0) {
        DestroyBgexec(bp);
        return TCL_ERROR;
    }
    i += 2;
    if (i >= objc) {
        WrongArgs(interp, "missing command to execute: should be \"", objv[0]);
        DestroyBgexec(bp);
        return TCL_ERROR;
    }
    SetSinkFlags(bp, &bp->out);
    SetSinkFlags(bp, &bp->err);

    Tcl_TraceVar2(interp, bp->statVar, nullptr,
                  TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, VariableProc, bp);
    bp->flags |= TRACED;

    const ExecSink &e = bp->err;
    const bool wantErr = e.doneVar != nullptr || e.updateVar != nullptr ||
                         e.cmdObj != nullptr || e.echo;
    int outFd = -1, errFd = -1;
    int *pids = nullptr;
    int numPids = Kez_CreatePipeline(interp, objc - i, objv + i, &pids, nullptr, &outFd,
                                     wantErr ? &errFd : nullptr, bp->env);
    if (numPids < 0) {
        DestroyBgexec(bp);
        return TCL_ERROR;
    }
    bp->pids = pids;
    bp->numPids = numPids;
    if (numPids > 0) {
        bp->lastCmdPid = pids[numPids - 1];
    }
    // The ids for a background run's result, before reaping compacts them.
    Tcl_Obj *pidList = Tcl_NewListObj(0, nullptr);
    for (int k = 0; k < numPids; k++) {
        Tcl_ListObjAppendElement(nullptr, pidList, Tcl_NewIntObj(pids[k]));
    }
    Tcl_IncrRefCount(pidList);

    if (outFd < 0) {
        StartTimer(bp, bp->interval);
    } else if (StartSink(&bp->out, outFd, StdoutProc, bp) != TCL_OK) {
        if (errFd >= 0) {
            close(errFd);
        }
        goto fail;
    }
    if (errFd >= 0 && StartSink(&bp->err, errFd, StderrProc, bp) != TCL_OK) {
        goto fail;
    }

    if (background) {
        Tcl_SetObjResult(interp, pidList);
        Tcl_DecrRefCount(pidList);
        return TCL_OK;
    }
    Tcl_DecrRefCount(pidList);
    return WaitForeground(interp, bp, DisableTriggers, DestroyBgexec);

fail:
    Tcl_DecrRefCount(pidList);
    DestroyBgexec(bp);
    return TCL_ERROR;
}

// At exit, children of pipelines still running are killed unless their
// run asked to be detached; either way Tcl is left to reap them.
void BgexecExitProc(ClientData)
{
    if (activePipelines == nullptr) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(activePipelines); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *bp = static_cast<Bgexec *>(Kez_Chain_GetValue(link));
        bp->link = nullptr;
        for (int i = 0; i < bp->numPids; i++) {
            if (!(bp->flags & DETACH)) {
                SendSignal(nullptr, bp->pids[i], bp->signalNum);
            }
            Tcl_Pid pid = reinterpret_cast<Tcl_Pid>(static_cast<intptr_t>(bp->pids[i]));
            Tcl_DetachPids(1, &pid);
        }
        bp->numPids = 0;
    }
    Tcl_ReapDetachedProcs();
    Kez_Chain_Destroy(activePipelines);
    activePipelines = nullptr;
}

} // namespace

// Registers ::kez::bgexec; the first call in the process also sets up the
// list of running pipelines and the exit handler that ends them.
extern "C" int Kez_BgexecCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"bgexec", BgexecCmdProc, nullptr, nullptr};
    if (activePipelines == nullptr) {
        activePipelines = Kez_Chain_Create();
        if (activePipelines == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate pipeline list", -1));
            return TCL_ERROR;
        }
        Tcl_CreateExitHandler(BgexecExitProc, nullptr);
    }
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
