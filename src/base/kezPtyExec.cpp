// kezPtyExec.cpp --
//
// The ptyexec command: bgexec for programs that must believe they talk to
// a terminal.  The pipeline runs in a new session whose controlling
// terminal is a fresh pseudo-terminal; the application reads the master
// side, which carries the children's standard output and standard error
// as one stream.  Collection, delivery and the status value are those of
// bgexec.

#include "kez.h"
#include "kezExecSink.h"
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

constexpr int KILLED = 0x20;           // A script wrote the status variable.

// Longest report of the session's first process.
constexpr size_t reportSize = 8192;

// The run's status is that of the session's first process (reapedPid -1
// when the wait failed); its err sink never has a descriptor: the
// terminal carries both streams.
struct PtyExec {
    ExecRun run;                // First: the run's address is the record's.
    int sessionPid;             // The session's first process; -1 when
                                // there is none (any more) to wait for.
    int master;                 // The terminal's master side, until the
                                // out sink takes it.
    char slaveName[256];
};

static_assert(offsetof(PtyExec, run) == 0);

PtyExec *PtyExecOf(void *run)
{
    return static_cast<PtyExec *>(run);
}

// Suffix of generated status-variable names; only grows.
int statusCounter = 0;

#define OFFSET(field) static_cast<int>(offsetof(PtyExec, field))

// The switches, in the order a listing shows them.
Kez_SwitchSpec switchSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-decodeoutput", "encodingName", nullptr,
     OFFSET(run.out.encoding), 0, 0, &encodingSwitch},
    {KEZ_SWITCH_CUSTOM, "-decodeerror", "encodingName", nullptr,
     OFFSET(run.err.encoding), 0, 0, &encodingSwitch},
    {KEZ_SWITCH_BOOLEAN, "-echo", "bool", nullptr, OFFSET(run.err.echo), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-error", "varName", nullptr, OFFSET(run.err.doneVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_STRING, "-update", "varName", nullptr, OFFSET(run.out.updateVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_STRING, "-output", "varName", nullptr, OFFSET(run.out.doneVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_STRING, "-lasterror", "varName", nullptr, OFFSET(run.err.updateVar), 0,
     0, nullptr},
    {KEZ_SWITCH_STRING, "-lastoutput", "varName", nullptr, OFFSET(run.out.updateVar), 0,
     0, nullptr},
    {KEZ_SWITCH_OBJ, "-onerror", "cmdString", nullptr, OFFSET(run.err.cmdObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-onoutput", "cmdString", nullptr, OFFSET(run.out.cmdObj), 0, 0,
     nullptr},
    {KEZ_SWITCH_BOOLEAN, "-keepnewline", "bool", nullptr, OFFSET(run.flags), 0,
     RUN_KEEPNEWLINE, nullptr},
    {KEZ_SWITCH_INT, "-check", "interval", nullptr, OFFSET(run.interval), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-killsignal", "signal", nullptr, OFFSET(run.signalNum), 0, 0,
     &signalSwitch},
    {KEZ_SWITCH_BOOLEAN, "-linebuffered", "bool", nullptr, OFFSET(run.flags), 0,
     RUN_LINEBUFFERED, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-ignoreexitcode", "bool", nullptr, OFFSET(run.flags), 0,
     RUN_IGNOREEXITCODE, nullptr},
    {KEZ_SWITCH_STRING, "-variable", "varName", nullptr, OFFSET(run.statVar), 0, 0,
     nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

const char usage[] = " ?options? command ?arg...?\"";

// Signals the whole session: its first process leads the process group
// of every command of the pipeline.
void KillSession(PtyExec *pp, Tcl_Interp *interp)
{
    if (pp->sessionPid > 0) {
        SendSignal(interp, -pp->sessionPid, pp->run.signalNum);
    }
}

// Signals the session and leaves its first process to Tcl, which reaps it
// once ended.
void AbandonSession(ExecRun *run, Tcl_Interp *interp)
{
    PtyExec *pp = PtyExecOf(run);
    KillSession(pp, interp);
    if (pp->sessionPid > 0) {
        DetachProcess(pp->sessionPid);
        pp->sessionPid = -1;
    }
}

// At exit every session still running is signalled and left to Tcl.
void AbandonAtExit(ExecRun *run)
{
    PtyExec *pp = PtyExecOf(run);
    KillSession(pp, nullptr);
    if (pp->sessionPid > 0) {
        Tcl_Pid pid = reinterpret_cast<Tcl_Pid>(static_cast<intptr_t>(pp->sessionPid));
        Tcl_DetachPids(1, &pid);
        pp->sessionPid = -1;
    }
}

void FreePtyExec(char *data)
{
    PtyExec *pp = PtyExecOf(data);
    FreeRunParts(&pp->run);
    Kez_FreeSwitches(switchSpecs, pp, 0);
    Kez_Free(pp);
}

// A script wrote or unset the status variable: signal the session.  The
// run then ends as usual, when the terminal closes and the session's first
// process has been reaped, so the status variable ends up holding how the
// session really ended.
void StatusWritten(ExecRun *run, int traceFlags)
{
    if (traceFlags & TCL_INTERP_DESTROYED) {
        DestroyRun(run);
        return;
    }
    run->flags |= KILLED;
    run->out.flags |= SINK_QUIET;
    KillSession(PtyExecOf(run), run->interp);
}

// Collects the session's first process if it has ended.  Returns true
// when there is nothing left to wait for.
bool ReapSession(void *data)
{
    PtyExec *pp = PtyExecOf(data);
    if (pp->sessionPid <= 0) {
        return true;
    }
    int status;
    int pid = waitpid(pp->sessionPid, &status, WNOHANG);
    if (pid == 0) {
        return false;
    }
    // A failed wait reports pid -1 and status 0.
    pp->run.reapedPid = (pid < 0) ? -1 : pid;
    pp->run.reapedStatus = (pid < 0) ? 0 : status;
    pp->sessionPid = -1;
    return true;
}

ExecRunType ptyExecType = {ReapSession, AbandonSession, AbandonAtExit, StatusWritten,
                           FreePtyExec, nullptr};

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

    Tcl_Interp *interp = pp->run.interp;
    Tcl_ResetResult(interp);
    int *pids = nullptr;
    int numPids = CreateSessionPipeline(interp, objc, objv, &pids);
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
    Tcl_Interp *interp = pp->run.interp;
    int report[2];
    if (MakePipe(report) < 0) {
        return PosixFailure(interp, "can't create pipe: ", errno);
    }
    const char *prefix = nullptr;
    int master = AboveStdStreams(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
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
    ExecRun *run = &pp->run;
    InitRun(run, &ptyExecType, interp, background, SIGHUP);
    pp->sessionPid = -1;
    pp->master = -1;

    int i = Kez_ParseSwitches(interp, switchSpecs, objc - 1, objv + 1, pp,
                              KEZ_SWITCH_PARTIAL);
    if (i < 0) {
        DestroyRun(run);
        return TCL_ERROR;
    }
    i += 1;
    if (i >= objc) {
        Tcl_AppendResult(interp, "missing command to execute: should be \"",
                         Tcl_GetString(objv[0]), usage, (char *)nullptr);
        DestroyRun(run);
        return TCL_ERROR;
    }
    SetRunSinkFlags(run);
    run->out.flags |= SINK_PTY;

    if (run->statVar == nullptr) {
        char name[64];
        snprintf(name, sizeof(name), "kez::ptyexecstatus%d", ++statusCounter);
        run->statVar = Kez_AssertStrdup(name);
    }
    TraceStatusVar(run);

    if (ExecutePipeline(pp, objc - i, objv + i) != TCL_OK) {
        DestroyRun(run);
        return TCL_ERROR;
    }
    int master = pp->master;
    pp->master = -1;
    if (StartRunStream(run, &run->out, master) != TCL_OK) {
        DestroyRun(run);
        return TCL_ERROR;
    }

    if (background) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(pp->sessionPid));
        return TCL_OK;
    }
    return WaitForeground(interp, run);
}

} // namespace

// Registers ::kez::ptyexec; the first call in the process also sets up the
// list of running sessions and the exit handler that ends them.
extern "C" int Kez_PtyExecCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"ptyexec", BgexecCmd, nullptr, nullptr};
    if (InitRunList(interp, &ptyExecType, "session") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
