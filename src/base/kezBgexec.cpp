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

constexpr int DETACH = 0x40;           // Record flag: a switch mask.

struct Bgexec {
    ExecRun run;                // First: the run's address is the record's.
    int numPids;                // Not yet reaped; -1 before the start.
    int *pids;
    int lastCmdPid;             // The pipeline's last command: its status
    bool lastCmdReaped;         // is the pipeline's.
    char **env;                 // -environ, or NULL.
};

static_assert(offsetof(Bgexec, run) == 0);

Bgexec *BgexecOf(void *run)
{
    return static_cast<Bgexec *>(run);
}

#define OFFSET(field) static_cast<int>(offsetof(Bgexec, field))

// The switches, in the order a listing shows them.
Kez_SwitchSpec switchSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-decodeerror", "encodingName", nullptr,
     OFFSET(run.err.encoding), 0, 0, &encodingSwitch},
    {KEZ_SWITCH_CUSTOM, "-decodeoutput", "encodingName", nullptr,
     OFFSET(run.out.encoding), 0, 0, &encodingSwitch},
    {KEZ_SWITCH_BOOLEAN, "-detach", "bool", nullptr,
     OFFSET(run.flags), 0, DETACH, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-echo", "bool", nullptr,
     OFFSET(run.err.echo), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-environ", "list", nullptr,
     OFFSET(env), 0, 0, &environSwitch},
    {KEZ_SWITCH_STRING, "-error", "varName", nullptr,
     OFFSET(run.err.doneVar), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-ignoreexitcode", "bool", nullptr,
     OFFSET(run.flags), 0, RUN_IGNOREEXITCODE, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-keepnewline", "bool", nullptr,
     OFFSET(run.flags), 0, RUN_KEEPNEWLINE, nullptr},
    {KEZ_SWITCH_CUSTOM, "-killsignal", "signalName", nullptr,
     OFFSET(run.signalNum), 0, 0, &signalSwitch},
    {KEZ_SWITCH_STRING, "-lasterror", "varName", nullptr,
     OFFSET(run.err.updateVar), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-lastoutput", "varName", nullptr,
     OFFSET(run.out.updateVar), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-linebuffered", "bool", nullptr,
     OFFSET(run.flags), 0, RUN_LINEBUFFERED, nullptr},
    {KEZ_SWITCH_OBJ, "-onerror", "cmdString", nullptr,
     OFFSET(run.err.cmdObj), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-onoutput", "cmdString", nullptr,
     OFFSET(run.out.cmdObj), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-output", "varName", nullptr,
     OFFSET(run.out.doneVar), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-poll", "milliseconds", nullptr,
     OFFSET(run.interval), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-update", "varName", nullptr,
     OFFSET(run.out.updateVar), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Leaves every child not yet reaped to Tcl, which reaps it when it has
// ended; with SIGNAL the kill signal is sent to it first.
void ReleaseChildren(ExecRun *run, Tcl_Interp *interp, bool signal)
{
    Bgexec *bp = BgexecOf(run);
    for (int i = 0; i < bp->numPids; i++) {
        if (signal) {
            SendSignal(interp, bp->pids[i], run->signalNum);
        }
        DetachProcess(bp->pids[i]);
    }
    if (bp->numPids > 0) {
        bp->numPids = 0;
    }
}

// A detached pipeline outlives its interpreter: deleting the interpreter
// (as full finalization at exit does, before the exit handlers run) only
// closes the pipes and lets the children go.
bool OutlivesInterp(const ExecRun *run, bool interpDeleted)
{
    return interpDeleted && (run->flags & DETACH);
}

// Sends the kill signal to every child not yet reaped and leaves them to
// Tcl, which reaps them when they have ended.
void KillPipeline(ExecRun *run, Tcl_Interp *interp)
{
    ReleaseChildren(run, interp, !OutlivesInterp(run, Tcl_InterpDeleted(run->interp)));
}

// At exit, children of pipelines still running are killed unless their
// run asked to be detached; either way Tcl is left to reap them.
void AbandonAtExit(ExecRun *run)
{
    Bgexec *bp = BgexecOf(run);
    for (int i = 0; i < bp->numPids; i++) {
        if (!(run->flags & DETACH)) {
            SendSignal(nullptr, bp->pids[i], run->signalNum);
        }
        Tcl_Pid pid = reinterpret_cast<Tcl_Pid>(static_cast<intptr_t>(bp->pids[i]));
        Tcl_DetachPids(1, &pid);
    }
    bp->numPids = 0;
}

void FreeBgexec(char *data)
{
    Bgexec *bp = BgexecOf(data);
    FreeRunParts(&bp->run);
    Kez_FreeSwitches(switchSpecs, bp, 0);
    Kez_Free(bp->run.statVar);
    Kez_Free(bp->pids);
    Kez_Free(bp);
}

// A script wrote or unset the status variable, or the interpreter is
// being deleted: kill the pipeline (in the latter case a detached one is
// only let go).
void StatusWritten(ExecRun *run, int traceFlags)
{
    Tcl_Preserve(run);
    const bool deleted =
        (traceFlags & TCL_INTERP_DESTROYED) != 0 || Tcl_InterpDeleted(run->interp);
    DisableTriggers(run);
    ReleaseChildren(run, deleted ? nullptr : run->interp, !OutlivesInterp(run, deleted));
    Tcl_ReapDetachedProcs();
    if (run->flags & RUN_BACKGROUND) {
        DestroyRun(run);
    }
    Tcl_Release(run);
}

// Collects the children that have ended.  Returns true when none is left.
bool ReapChildren(void *data)
{
    Bgexec *bp = BgexecOf(data);
    int kept = 0;
    for (int i = 0; i < bp->numPids; i++) {
        int status;
        int pid = waitpid(bp->pids[i], &status, WNOHANG);
        if (pid == 0) {
            bp->pids[kept++] = bp->pids[i];
        } else if (pid > 0) {
            // The last command's status, once it is reaped; until then
            // that of the last child reaped.
            if (!bp->lastCmdReaped) {
                bp->run.reapedPid = pid;
                bp->run.reapedStatus = status;
            }
            if (pid == bp->lastCmdPid) {
                bp->lastCmdReaped = true;
            }
        }
    }
    bp->numPids = kept;
    return kept == 0;
}

ExecRunType bgexecType = {ReapChildren, KillPipeline, AbandonAtExit, StatusWritten,
                          FreeBgexec, nullptr};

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
    ExecRun *run = &bp->run;
    InitRun(run, &bgexecType, interp, background, SIGTERM);
    run->statVar = Kez_AssertStrdup(Tcl_GetString(objv[1]));
    bp->numPids = -1;
    bp->lastCmdPid = -1;

    int i = Kez_ParseSwitches(interp, switchSpecs, objc - 2, objv + 2, bp,
                              KEZ_SWITCH_PARTIAL);
    if (i < 0) {
        DestroyRun(run);
        return TCL_ERROR;
    }
    i += 2;
    if (i >= objc) {
        WrongArgs(interp, "missing command to execute: should be \"", objv[0]);
        DestroyRun(run);
        return TCL_ERROR;
    }
    SetRunSinkFlags(run);
    TraceStatusVar(run);

    const ExecSink &e = run->err;
    const bool wantErr = e.doneVar != nullptr || e.updateVar != nullptr ||
                         e.cmdObj != nullptr || e.echo;
    int outFd = -1, errFd = -1;
    int *pids = nullptr;
    int numPids = kez::CreateCommandPipeline(interp, objc - i, objv + i, &pids, nullptr, &outFd,
                                     wantErr ? &errFd : nullptr, bp->env);
    if (numPids < 0) {
        DestroyRun(run);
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
        // No stream tells when the children end: look for them at once,
        // then at growing intervals up to the poll interval.
        StartQuickPolls(run);
    } else if (StartRunStream(run, &run->out, outFd) != TCL_OK) {
        if (errFd >= 0) {
            close(errFd);
        }
        goto fail;
    }
    if (errFd >= 0 && StartRunStream(run, &run->err, errFd) != TCL_OK) {
        goto fail;
    }

    if (background) {
        Tcl_SetObjResult(interp, pidList);
        Tcl_DecrRefCount(pidList);
        return TCL_OK;
    }
    Tcl_DecrRefCount(pidList);
    return WaitForeground(interp, run);

fail:
    Tcl_DecrRefCount(pidList);
    {
        // The message survives the done variables' last values.
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
        DestroyRun(run);
        return Tcl_RestoreInterpState(interp, state);
    }
}

} // namespace

// Registers ::kez::bgexec; the first call in the process also sets up the
// list of running pipelines and the exit handler that ends them.
extern "C" int Kez_BgexecCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"bgexec", BgexecCmdProc, nullptr, nullptr};
    if (InitRunList(interp, &bgexecType, "pipeline") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
