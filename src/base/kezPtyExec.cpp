// kezPtyExec.cpp --
//
// The ptyexec command: bgexec for programs that must believe they talk to
// a terminal.  The pipeline runs in a new session whose controlling
// terminal is a fresh pseudo-terminal; the application reads the master
// side, which carries the children's standard output and standard error
// as one stream.  Collection, delivery and the status value are those of
// bgexec.

#include "kez.h"
#include "kezChain.h"
#include "kezExecSink.h"
#include "kezPipeline.h"
#include "kezSwitch.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace kez;

namespace {

// Record flags; the first three are switch masks.
constexpr int KEEPNEWLINE = 0x1;
constexpr int LINEBUFFERED = 0x2;
constexpr int IGNOREEXITCODE = RUN_IGNOREEXITCODE;
constexpr int TRACED = 0x8;
constexpr int BACKGROUND = 0x10;
constexpr int KILLED = 0x20;           // A script wrote the status variable.
constexpr int DISABLED = 0x100;        // Triggers are off for good.

// Longest report of the session's first process.
constexpr size_t reportSize = 8192;

struct PtyExec {
    char *statVar;              // Global status variable.
    int signalNum;              // Sent to the session on kill; 0 sends none.
    int flags;
    int interval;               // Poll interval, milliseconds.
    Tcl_Interp *interp;
    int sessionPid;             // The session's first process; -1 when
                                // there is none (any more) to wait for.
    int reapedPid;              // How the session ended: its pid (-1 when
    int reapedStatus;           // the wait failed) and wait status.
    int master;                 // The terminal's master side.
    int backoff;                // Step of the quick polls after the
                                // stream ended (QuickPollDelay).
    Tcl_TimerToken timerToken;
    int *exitCodePtr;           // In the waiting command's frame; NULL for
    int *donePtr;               // a background run.
    Tcl_Obj *statusObj;         // The final status value.
    ExecSink err;               // Never has a descriptor: the terminal
    ExecSink out;               // carries both streams.
    Kez_ChainLink *link;        // In activePipelines.
    char slaveName[256];
};

Kez_Chain *activePipelines = nullptr;

// Suffix of generated status-variable names; only grows.
int statusCounter = 0;

#define OFFSET(field) static_cast<int>(offsetof(PtyExec, field))

// The switches, in the order a listing shows them.
Kez_SwitchSpec switchSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-decodeoutput", "encodingName", nullptr,
     OFFSET(out.encoding), 0, 0, &encodingSwitch},
    {KEZ_SWITCH_CUSTOM, "-decodeerror", "encodingName", nullptr,
     OFFSET(err.encoding), 0, 0, &encodingSwitch},
    {KEZ_SWITCH_BOOLEAN, "-echo", "bool", nullptr, OFFSET(err.echo), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-error", "varName", nullptr, OFFSET(err.doneVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_STRING, "-update", "varName", nullptr, OFFSET(out.updateVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_STRING, "-output", "varName", nullptr, OFFSET(out.doneVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_STRING, "-lasterror", "varName", nullptr, OFFSET(err.updateVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_STRING, "-lastoutput", "varName", nullptr, OFFSET(out.updateVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-onerror", "cmdString", nullptr, OFFSET(err.cmdObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-onoutput", "cmdString", nullptr, OFFSET(out.cmdObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_BOOLEAN, "-keepnewline", "bool", nullptr, OFFSET(flags), 0,
     KEEPNEWLINE, nullptr},
    {KEZ_SWITCH_INT, "-check", "interval", nullptr, OFFSET(interval), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-killsignal", "signal", nullptr, OFFSET(signalNum), 0, 0,
     &signalSwitch},
    {KEZ_SWITCH_BOOLEAN, "-linebuffered", "bool", nullptr, OFFSET(flags), 0,
     LINEBUFFERED, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-ignoreexitcode", "bool", nullptr, OFFSET(flags), 0,
     IGNOREEXITCODE, nullptr},
    {KEZ_SWITCH_STRING, "-variable", "varName", nullptr, OFFSET(statVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

const char usage[] = " ?options? command ?arg...?\"";

char *VariableProc(ClientData clientData, Tcl_Interp *interp, const char *part1,
                   const char *part2, int flags);
void TimerProc(ClientData clientData);

void StartTimer(PtyExec *pp, int delay)
{
    if (pp->flags & DISABLED) {
        return;
    }
    if (pp->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(pp->timerToken);
    }
    pp->timerToken = Tcl_CreateTimerHandler(delay, TimerProc, pp);
}

void DisableTriggers(PtyExec *pp)
{
    pp->flags |= DISABLED;
    if (pp->flags & TRACED) {
        pp->flags &= ~TRACED;
        Tcl_UntraceVar2(pp->interp, pp->statVar, nullptr,
                        TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                        VariableProc, pp);
    }
    FinishSink(&pp->out);
    pp->master = -1;
    FinishSink(&pp->err);
    if (pp->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(pp->timerToken);
        pp->timerToken = nullptr;
    }
    if (pp->donePtr != nullptr) {
        *pp->donePtr = 1;
    }
}

// Signals the whole session: its first process leads the process group
// of every command of the pipeline.
void KillSession(PtyExec *pp, Tcl_Interp *interp)
{
    if (pp->sessionPid > 0) {
        SendSignal(interp, -pp->sessionPid, pp->signalNum);
    }
}

// Leaves the session's first process to Tcl, which reaps it once ended.
void DetachSession(PtyExec *pp)
{
    if (pp->sessionPid > 0) {
        DetachProcess(pp->sessionPid);
        pp->sessionPid = -1;
    }
}

void FreePtyExec(char *data)
{
    auto *pp = reinterpret_cast<PtyExec *>(data);
    FreeSinkBuffer(&pp->out);
    FreeSinkBuffer(&pp->err);
    Kez_FreeSwitches(switchSpecs, pp, 0);
    if (pp->statusObj != nullptr) {
        Tcl_DecrRefCount(pp->statusObj);
    }
    Kez_Free(pp);
}

void DestroyPtyExec(PtyExec *pp)
{
    DisableTriggers(pp);
    KillSession(pp, Tcl_InterpDeleted(pp->interp) ? nullptr : pp->interp);
    DetachSession(pp);
    Tcl_ReapDetachedProcs();
    if (pp->link != nullptr && activePipelines != nullptr) {
        Kez_Chain_DeleteLink(activePipelines, pp->link);
        pp->link = nullptr;
    }
    Tcl_EventuallyFree(pp, FreePtyExec);
}

// A script wrote or unset the status variable: signal the session.  The
// run then ends as usual, when the terminal closes and the session's first
// process has been reaped, so the status variable ends up holding how the
// session really ended.
char *VariableProc(ClientData clientData, Tcl_Interp *, const char *, const char *,
                   int flags)
{
    auto *pp = static_cast<PtyExec *>(clientData);
    if (flags & TCL_TRACE_DESTROYED) {
        pp->flags &= ~TRACED;
    }
    if (flags & TCL_INTERP_DESTROYED) {
        DestroyPtyExec(pp);
        return nullptr;
    }
    pp->flags |= KILLED;
    pp->out.flags |= SINK_QUIET;
    KillSession(pp, pp->interp);
    return nullptr;
}

// Collects the session's first process if it has ended.  Returns true
// when there is nothing left to wait for.
bool ReapSession(void *data)
{
    auto *pp = static_cast<PtyExec *>(data);
    if (pp->sessionPid <= 0) {
        return true;
    }
    int status;
    int pid = waitpid(pp->sessionPid, &status, WNOHANG);
    if (pid == 0) {
        return false;
    }
    // A failed wait reports pid -1 and status 0.
    pp->reapedPid = (pid < 0) ? -1 : pid;
    pp->reapedStatus = (pid < 0) ? 0 : status;
    pp->sessionPid = -1;
    return true;
}

void TimerProc(ClientData clientData)
{
    auto *pp = static_cast<PtyExec *>(clientData);
    pp->timerToken = nullptr;

    bool reaped = ReapSession(pp);
    // Only the first look after the stream ended waits a little.
    if (!reaped && pp->backoff == 1) {
        reaped = ReapBriefly(ReapSession, pp);
    }
    if (!reaped) {
        StartTimer(pp, QuickPollDelay(&pp->backoff, pp->interval));
        return;
    }
    const int pid = pp->reapedPid;
    const int status = pp->reapedStatus;
    int code;
    Tcl_Obj *valueObj = MakeStatusValue(pid, status, &code);
    Tcl_IncrRefCount(valueObj);
    pp->statusObj = valueObj;
    Tcl_Interp *interp = pp->interp;
    Tcl_SetObjErrorCode(interp, valueObj);
    if (pp->exitCodePtr != nullptr) {
        *pp->exitCodePtr = code;
    }
    // Traces on the variables may delete the interpreter (see StdoutProc).
    Tcl_Preserve(interp);
    Tcl_Preserve(pp);
    DisableTriggers(pp);
    if (Tcl_SetVar2Ex(interp, pp->statVar, nullptr, valueObj,
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        Tcl_BackgroundError(interp);
    }
    if (pp->flags & BACKGROUND) {
        DestroyPtyExec(pp);
    }
    Tcl_Release(pp);
    Tcl_Release(interp);
}

// The scripts run from here (callbacks, variable traces) may delete the
// interpreter, as Tcl's own event handlers allow: it is kept until they
// are done.  Its variables then go, and the status variable's trace
// destroys the run.
void StdoutProc(ClientData clientData, int)
{
    auto *pp = static_cast<PtyExec *>(clientData);
    Tcl_Interp *interp = pp->interp;
    Tcl_Preserve(interp);
    Tcl_Preserve(pp);
    if (CollectData(&pp->out) == SinkState::Finished) {
        FinishSink(&pp->out);
        pp->master = -1;
        if (!(pp->flags & DISABLED)) {
            // What the poll timer would do at its next pass, done at once.
            pp->backoff = 1;
            if (pp->timerToken != nullptr) {
                Tcl_DeleteTimerHandler(pp->timerToken);
                pp->timerToken = nullptr;
            }
            TimerProc(pp);
        }
    }
    Tcl_Release(pp);
    Tcl_Release(interp);
}

// In the session's first process: reports a failure of the set-up to the
// parent and ends.
[[noreturn]] void SlaveFailed(int reportFd, const char *prefix, int err)
{
    char msg[512];
    snprintf(msg, sizeof(msg), "%s%s", prefix, Tcl_ErrnoMsg(err));
    Kez_Warn("OpenSlave: %s\n", msg);
    ssize_t n = write(reportFd, msg, strlen(msg));
    (void)n;
    _exit(1);
}

// Runs in the session's first process: makes the terminal its controlling
// terminal and its standard streams, starts the pipeline on it and waits
// for every command.  Never returns.
[[noreturn]] void RunSession(PtyExec *pp, int reportFd, int objc,
                             Tcl_Obj *const objv[])
{
    if (setsid() < 0) {
        SlaveFailed(reportFd, "setsid: ", errno);
    }
    int slave = open(pp->slaveName, O_RDWR);
    if (slave < 0) {
        char prefix[300];
        snprintf(prefix, sizeof(prefix), "can't open \"%s\": ", pp->slaveName);
        SlaveFailed(reportFd, prefix, errno);
    }
    if (ioctl(slave, TIOCSCTTY, 0) < 0) {
        SlaveFailed(reportFd, "can't set ioctl \"TIOCSCTTY\": ", errno);
    }
    struct termios tio;
    if (tcgetattr(0, &tio) < 0) {
        SlaveFailed(reportFd, "can't get terminate attributes: ", errno);
    }
    if (tcsetattr(slave, TCSAFLUSH, &tio) < 0) {
        SlaveFailed(reportFd, "can't set terminate attributes: ", errno);
    }
    if (dup2(slave, 0) < 0) {
        SlaveFailed(reportFd, "can't dup stdin: ", errno);
    }
    if (dup2(slave, 1) < 0) {
        SlaveFailed(reportFd, "can't dup stdout: ", errno);
    }
    if (dup2(slave, 2) < 0) {
        SlaveFailed(reportFd, "can't dup stderr: ", errno);
    }
    if (slave > 2) {
        close(slave);
    }
    close(pp->master);

    Tcl_Interp *interp = pp->interp;
    Tcl_ResetResult(interp);
    int *pids = nullptr;
    int numPids = Kez_CreatePipeline(interp, objc, objv, &pids, nullptr, nullptr,
                                     nullptr, nullptr);
    if (numPids <= 0) {
        const char *msg = Tcl_GetStringResult(interp);
        dprintf(2, "child: %s\n", msg);
        ssize_t n = write(reportFd, msg, strlen(msg));
        (void)n;
        _exit(1);
    }
    // This process lives as long as the session and never executes a
    // program, so close-on-exec does not protect the parent's descriptors
    // (pipes of other pipelines among them): close them all.
    close(reportFd);
    close_range(3U, ~0U, 0);

    const int lastPid = pids[numPids - 1];
    int lastStatus = 0, lastCmdStatus = 0;
    bool lastCmdReaped = false;
    int remaining = numPids;
    while (remaining > 0) {
        int status;
        int pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != ECHILD) {
                dprintf(2, "waitpid: %s\n", Tcl_ErrnoMsg(errno));
            }
            break;
        }
        remaining--;
        lastStatus = status;
        if (pid == lastPid) {
            lastCmdStatus = status;
            lastCmdReaped = true;
        }
    }
    // The pipeline's status is its last command's.  A command killed by a
    // signal has no exit code (its second byte is 0, which would read as
    // success): the session ends by the same signal, without a core file
    // of its own.
    const int status = lastCmdReaped ? lastCmdStatus : lastStatus;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        kill(getpid(), sig);
        _exit(128 + sig);
    }
    _exit((status >> 8) & 0xff);
}

// The session's first process starts the pipeline and so flushes the
// channels its output is redirected to (>@, >&@, 2>@).  What they hold is
// written here first, or both processes would write it.
void FlushRedirectChannels(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    for (int i = 0; i < objc; i++) {
        const char *p = Tcl_GetString(objv[i]);
        if (p[0] == '2' && p[1] == '>') {
            p += 2;
        } else if (p[0] == '>') {
            p += (p[1] == '&') ? 2 : 1;
        } else {
            continue;
        }
        if (*p != '@') {
            continue;           // A file (the >> forms included).
        }
        const char *name = p + 1;
        if (*name == '\0') {
            if (i + 1 >= objc) {
                continue;
            }
            name = Tcl_GetString(objv[i + 1]);
        }
        Tcl_Channel chan = Tcl_GetChannel(interp, name, nullptr);
        if (chan != nullptr) {
            Tcl_Flush(chan);
        }
    }
    // An unknown channel is reported by the pipeline builder.
    Tcl_ResetResult(interp);
}

int PosixFailure(Tcl_Interp *interp, const char *prefix, int err)
{
    errno = err;
    Tcl_AppendResult(interp, prefix, Tcl_PosixError(interp), (char *)nullptr);
    return TCL_ERROR;
}

// Starts the session on a new pseudo-terminal.  On success the record
// holds the master and the session's pid.
int ExecutePipeline(PtyExec *pp, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = pp->interp;
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        return PosixFailure(interp, "can't create pipe: ", errno);
    }
    const char *prefix = nullptr;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        prefix = "failed getpt: ";
    } else if (grantpt(master) < 0) {
        prefix = "grantpt: ";
    } else if (unlockpt(master) < 0) {
        prefix = "unlockpt: ";
    } else if (ptsname_r(master, pp->slaveName, sizeof(pp->slaveName)) != 0) {
        prefix = "ptsname: ";
    } else if (tcflush(master, TCIOFLUSH) < 0) {
        prefix = "tcflush: ";
    } else if (ioctl(master, TIOCEXCL) < 0) {
        prefix = "can't set TIOCEXCL on descriptor: ";
    }
    if (prefix != nullptr) {
        int err = errno;
        if (master >= 0) {
            close(master);
        }
        close(report[0]);
        close(report[1]);
        return PosixFailure(interp, prefix, err);
    }
    pp->master = master;

    FlushRedirectChannels(interp, objc, objv);
    int pid = fork();
    if (pid == 0) {
        close(report[0]);
        RunSession(pp, report[1], objc, objv);
    }
    int forkErr = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        close(master);
        pp->master = -1;
        return PosixFailure(interp, "", forkErr);
    }
    // The report pipe closes when the pipeline has started or failed.
    char *msg = static_cast<char *>(Kez_AssertMalloc(reportSize + 1));
    size_t total = 0;
    while (total < reportSize) {
        ssize_t n = read(report[0], msg + total, reportSize - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    close(report[0]);
    if (total == 0) {
        Kez_Free(msg);
        pp->sessionPid = pid;
        return TCL_OK;
    }
    msg[total] = '\0';
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, msg, (char *)nullptr);
    Kez_Free(msg);
    close(master);
    pp->master = -1;
    // It ends right after its report.
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return TCL_ERROR;
}

void SetSinkFlags(PtyExec *pp, ExecSink *sinkPtr)
{
    int flags = 0;
    if (pp->flags & LINEBUFFERED) {
        flags |= SINK_LINEBUFFERED;
    }
    if (pp->flags & KEEPNEWLINE) {
        flags |= SINK_KEEPNEWLINE;
    }
    if (sinkPtr->cmdObj != nullptr || sinkPtr->updateVar != nullptr) {
        flags |= SINK_NOTIFY;
    }
    if ((pp->flags & BACKGROUND) && sinkPtr->doneVar == nullptr) {
        flags |= SINK_DISCARD;
    }
    sinkPtr->flags = flags;
}

int BgexecCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", Tcl_GetString(objv[0]),
                         usage, (char *)nullptr);
        return TCL_ERROR;
    }
    bool background = false;
    if (strcmp(Tcl_GetString(objv[objc - 1]), "&") == 0) {
        background = true;
        objc--;
    }

    auto *pp = static_cast<PtyExec *>(Kez_AssertCalloc(1, sizeof(PtyExec)));
    pp->signalNum = SIGHUP;
    pp->interval = 1000;
    pp->interp = interp;
    pp->sessionPid = -1;
    pp->reapedPid = -1;
    pp->master = -1;
    if (background) {
        pp->flags |= BACKGROUND;
    }
    if (activePipelines != nullptr) {
        pp->link = Kez_Chain_Append(activePipelines, pp);
    }
    InitSink(&pp->out, interp, "stdout");
    InitSink(&pp->err, interp, "stderr");
    Tcl_ReapDetachedProcs();

    int i = Kez_ParseSwitches(interp, switchSpecs, objc - 1, objv + 1, pp,
                              KEZ_SWITCH_PARTIAL);
    if (i < 0) {
        DestroyPtyExec(pp);
        return TCL_ERROR;
    }
    i += 1;
    if (i >= objc) {
        Tcl_AppendResult(interp, "missing command to execute: should be \"",
                         Tcl_GetString(objv[0]), usage, (char *)nullptr);
        DestroyPtyExec(pp);
        return TCL_ERROR;
    }
    SetSinkFlags(pp, &pp->out);
    SetSinkFlags(pp, &pp->err);
    pp->out.flags |= SINK_PTY;

    if (pp->statVar == nullptr) {
        char name[64];
        snprintf(name, sizeof(name), "kez::ptyexecstatus%d", ++statusCounter);
        pp->statVar = Kez_AssertStrdup(name);
    }
    Tcl_TraceVar2(interp, pp->statVar, nullptr,
                  TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, VariableProc, pp);
    pp->flags |= TRACED;

    if (ExecutePipeline(pp, objc - i, objv + i) != TCL_OK) {
        DestroyPtyExec(pp);
        return TCL_ERROR;
    }
    int master = pp->master;
    if (StartSink(&pp->out, master, StdoutProc, pp) != TCL_OK) {
        pp->master = -1;
        DestroyPtyExec(pp);
        return TCL_ERROR;
    }

    if (background) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(pp->sessionPid));
        return TCL_OK;
    }
    return WaitForeground(interp, pp, DisableTriggers, DestroyPtyExec);
}

// At exit every session still running is signalled and left to Tcl.
void BgexecExitProc(ClientData)
{
    if (activePipelines == nullptr) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(activePipelines); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *pp = static_cast<PtyExec *>(Kez_Chain_GetValue(link));
        pp->link = nullptr;
        KillSession(pp, nullptr);
        if (pp->sessionPid > 0) {
            Tcl_Pid pid = reinterpret_cast<Tcl_Pid>(static_cast<intptr_t>(pp->sessionPid));
            Tcl_DetachPids(1, &pid);
            pp->sessionPid = -1;
        }
    }
    Tcl_ReapDetachedProcs();
    Kez_Chain_Destroy(activePipelines);
    activePipelines = nullptr;
}

} // namespace

// Registers ::kez::ptyexec; the first call in the process also sets up the
// list of running sessions and the exit handler that ends them.
extern "C" int Kez_PtyExecCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"ptyexec", BgexecCmd, nullptr, nullptr};
    if (activePipelines == nullptr) {
        activePipelines = Kez_Chain_Create();
        if (activePipelines == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate session list", -1));
            return TCL_ERROR;
        }
        Tcl_CreateExitHandler(BgexecExitProc, nullptr);
    }
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
