// kezPipeline.cpp --
//
// The pipeline builder: turns words in exec syntax into running child
// processes joined by pipes, with their redirections, and hands back the
// process ids and the parent's ends of the pipes it was asked for.  Words
// become the argument vectors of the programs directly; no shell is
// involved.

#include "kez.h"
#include "kezPipeline.h"
#include "kezExecSink.h"
#include "kezUtil.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A report from a child that could not start is an error number followed
// by a message, and never longer than this.
constexpr size_t reportSize = 200;

// Signals whose disposition the toolkit may have changed (Tcl ignores
// SIGPIPE, for one); children start with the default action for each.
constexpr int childSignals[] = {
    SIGABRT, SIGALRM, SIGFPE,  SIGHUP,  SIGILL,  SIGINT,
    SIGPIPE, SIGQUIT, SIGSEGV, SIGTERM, SIGUSR1, SIGUSR2,
    SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,
};

// Closes a descriptor of the builder's.  A file handler left on it would
// fire on whatever the number is reused for, so it goes first.  The
// process's own standard streams are never closed.
void CloseFd(int fd)
{
    if (fd > 2) {
        Tcl_DeleteFileHandler(fd);
        close(fd);
    }
}

bool IsBar(const char *word)
{
    return word[0] == '|' && (word[1] == '\0' || (word[1] == '&' && word[2] == '\0'));
}

void AppendPosixError(Tcl_Interp *interp, const char *prefix, int err)
{
    errno = err;
    Tcl_AppendResult(interp, prefix, Tcl_PosixError(interp), (char *)nullptr);
}

// Opens one redirection target.  SPEC is the text after the operator,
// ARG the whole word and NEXTARG the word after it (NULL when there is
// none); a target that is not inside ARG is NEXTARG, and *skipPtr tells
// how many words were used.  Returns the descriptor, with *closePtr set
// when the builder owns it, or -1 with a message in interp.
int FileForRedirect(Tcl_Interp *interp, const char *spec, bool atOk,
                    const char *arg, const char *nextArg, int flags,
                    int *skipPtr, int *closePtr)
{
    const bool writing = (flags & O_WRONLY) != 0;
    *skipPtr = 1;
    if (atOk && *spec == '@') {
        spec++;
        if (*spec == '\0') {
            if (nextArg == nullptr) {
                goto missing;
            }
            spec = nextArg;
            *skipPtr = 2;
        }
        Tcl_Channel chan = Tcl_GetChannel(interp, spec, nullptr);
        if (chan == nullptr) {
            return -1;
        }
        if (writing) {
            // What the channel already buffered must come before the
            // child's output.
            Tcl_Flush(chan);
        }
        ClientData handle;
        if (Tcl_GetChannelHandle(chan, writing ? TCL_WRITABLE : TCL_READABLE,
                                 &handle) != TCL_OK) {
            Tcl_AppendResult(interp, "channel \"", Tcl_GetChannelName(chan),
                             "\" wasn't opened for ",
                             writing ? "writing" : "reading", (char *)nullptr);
            return -1;
        }
        *closePtr = 0;
        return static_cast<int>(reinterpret_cast<intptr_t>(handle));
    }

    {
        const char *name = spec;
        if (*spec == '\0') {
            if (nextArg == nullptr) {
                goto missing;
            }
            name = nextArg;
            *skipPtr = 2;
        }
        Tcl_DString transDs, nativeDs;
        const char *path = Tcl_TranslateFileName(interp, name, &transDs);
        if (path == nullptr) {
            return -1;
        }
        Tcl_UtfToExternalDString(nullptr, path, -1, &nativeDs);
        int fd = kez::AboveStdStreams(
            open(Tcl_DStringValue(&nativeDs), flags | O_CLOEXEC, 0666));
        int err = errno;
        Tcl_DStringFree(&nativeDs);
        Tcl_DStringFree(&transDs);
        if (fd < 0) {
            Tcl_AppendResult(interp, "can't ", writing ? "write" : "read",
                             " file \"", name, "\": ", (char *)nullptr);
            AppendPosixError(interp, "", err);
            return -1;
        }
        if (writing) {
            lseek(fd, 0, SEEK_END);
        }
        *closePtr = 1;
        return fd;
    }

missing:
    Tcl_AppendResult(interp, "can't specify \"", arg,
                     "\" as last word in command", (char *)nullptr);
    return -1;
}

// Writes the inline text of << to an anonymous temporary file and returns
// it positioned at the start, or -1 with a message.  The file lives in
// TMPDIR (or /tmp), never in the current directory, which may be
// unwritable or shared.
int InlineInputFile(Tcl_Interp *interp, const char *text)
{
    const char *dir = getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') {
        dir = "/tmp";
    }
    Tcl_DString pathDs, textDs;
    Tcl_DStringInit(&pathDs);
    Tcl_DStringAppend(&pathDs, dir, -1);
    Tcl_DStringAppend(&pathDs, "/tmpXXXXXX", -1);
    int fd = mkostemp(Tcl_DStringValue(&pathDs), O_CLOEXEC);
    if (fd >= 0) {
        unlink(Tcl_DStringValue(&pathDs));
        fd = kez::AboveStdStreams(fd);
    }
    int err = errno;
    Tcl_DStringFree(&pathDs);
    if (fd < 0) {
        AppendPosixError(interp, "can't create input file for command: ", err);
        return -1;
    }
    Tcl_UtfToExternalDString(nullptr, text, -1, &textDs);
    const char *p = Tcl_DStringValue(&textDs);
    size_t left = static_cast<size_t>(Tcl_DStringLength(&textDs));
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    err = errno;
    Tcl_DStringFree(&textDs);
    if (left > 0 || lseek(fd, 0, SEEK_SET) < 0) {
        if (left == 0) {
            err = errno;
        }
        CloseFd(fd);
        AppendPosixError(interp, "can't create input file for command: ", err);
        return -1;
    }
    return fd;
}

// The descriptor behind one of Tcl's standard channels, or -1.
int StdChannelFd(int type, int direction)
{
    Tcl_Channel chan = Tcl_GetStdChannel(type);
    ClientData handle;
    if (chan == nullptr ||
        Tcl_GetChannelHandle(chan, direction, &handle) != TCL_OK) {
        return -1;
    }
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

// Everything a child needs between vfork and exec, prepared beforehand so
// that the child only makes system calls.
struct ChildPlan {
    int fds[3];            // Sources of descriptors 0, 1, 2; -2 for
                           // "standard error is standard output", -1
                           // for none (the child's stays closed).
    char **argv;
    char *const *envPtr;
    const char *execMsg;   // "can't execute \"...\": "
    int reportFd;
    const sigset_t *mask;  // The signal mask to execute the program with.
};

void ChildReport(int reportFd, int err, const char *msg)
{
    char buf[reportSize];
    char digits[16];
    int n = 0;
    unsigned int value = static_cast<unsigned int>(err);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 15);
    size_t len = 0;
    while (n > 0) {
        buf[len++] = digits[--n];
    }
    size_t msgLen = strlen(msg);
    if (msgLen > reportSize - len) {
        msgLen = reportSize - len;
    }
    memcpy(buf + len, msg, msgLen);
    len += msgLen;
    ssize_t written;
    do {
        written = write(reportFd, buf, len);
    } while (written < 0 && errno == EINTR);
}

// Runs in the child: sets up descriptors 0-2 and the signals, then
// executes the program.  Never returns.  The child shares the parent's
// memory until it executes (vfork) and starts with every signal blocked:
// it only makes system calls, and no handler of the parent's may run in it
// before the handlers are reset.  What it writes to errno is the parent's
// too: the parent uses errno only where vfork failed (no child ran) or
// after a call of its own that set it.
[[noreturn]] void RunChild(const ChildPlan &plan)
{
    // Copy every source above 2 first, so that moving one onto its place
    // cannot overwrite another that is still needed.
    int tmp[3] = {-1, -1, -1};
    for (int k = 0; k < 3; k++) {
        int src = plan.fds[k];
        if (src < 0) {
            continue;
        }
        tmp[k] = fcntl(src, F_DUPFD_CLOEXEC, 3);
        if (tmp[k] < 0) {
            goto setupFailed;
        }
    }
    for (int k = 0; k < 3; k++) {
        if (plan.fds[k] == -2) {
            if (dup2(1, 2) < 0) {
                goto setupFailed;
            }
        } else if (tmp[k] < 0) {
            close(k);
        } else if (dup2(tmp[k], k) < 0) {
            goto setupFailed;
        }
    }
    for (int k = 0; k < 3; k++) {
        if (tmp[k] >= 0) {
            close(tmp[k]);
        }
    }
    // Handlers would run in the parent's memory: back to the default
    // before the signals are let in.  Ignored signals stay ignored, as
    // across any exec, except those that children expect at the default.
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL &&
            sa.sa_handler != SIG_IGN) {
            signal(sig, SIG_DFL);
        }
    }
    for (int sig : childSignals) {
        signal(sig, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, plan.mask, nullptr);
    if (plan.envPtr != nullptr) {
        execvpe(plan.argv[0], plan.argv, plan.envPtr);
    } else {
        execvp(plan.argv[0], plan.argv);
    }
    ChildReport(plan.reportFd, errno, plan.execMsg);
    _exit(1);

setupFailed:
    ChildReport(plan.reportFd, errno, "forked process can't set up input/output: ");
    _exit(1);
}

// Reads a child's report until end of file.  Returns the number of bytes.
size_t ReadReport(int fd, char *buf, size_t size)
{
    size_t total = 0;
    while (total < size) {
        ssize_t n = read(fd, buf + total, size - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    return total;
}

// Starts one command.  Returns its pid, or -1 with a message in interp
// (the failed child already reaped).
int StartCommand(Tcl_Interp *interp, const char *const *words, int numWords,
                 int inFd, int outFd, int errFd, char *const *envPtr)
{
    Tcl_DString progDs;
    const char *prog = Tcl_TranslateFileName(interp, words[0], &progDs);
    if (prog == nullptr) {
        return -1;
    }
    auto *wordDs = static_cast<Tcl_DString *>(
        Kez_AssertMalloc(sizeof(Tcl_DString) * static_cast<size_t>(numWords)));
    auto *argv = static_cast<char **>(
        Kez_AssertMalloc(sizeof(char *) * static_cast<size_t>(numWords + 1)));
    for (int k = 0; k < numWords; k++) {
        Tcl_UtfToExternalDString(nullptr, (k == 0) ? prog : words[k], -1,
                                 wordDs + k);
        argv[k] = Tcl_DStringValue(wordDs + k);
    }
    argv[numWords] = nullptr;
    Tcl_DStringFree(&progDs);

    char execMsg[reportSize];
    snprintf(execMsg, sizeof(execMsg), "can't execute \"%.150s\": ", argv[0]);

    int pid = -1;
    int reportPipe[2];
    if (kez::MakePipe(reportPipe) < 0) {
        AppendPosixError(interp, "can't create pipe for command: ", errno);
        goto done;
    }
    {
        ChildPlan plan;
        plan.fds[0] = inFd;
        plan.fds[1] = outFd;
        plan.fds[2] = (errFd == outFd && errFd >= 0) ? -2 : errFd;
        plan.argv = argv;
        plan.envPtr = envPtr;
        plan.execMsg = execMsg;
        plan.reportFd = reportPipe[1];

        // The parent waits anyway until the child has executed its
        // program (the report pipe), so vfork costs nothing in
        // concurrency and spares copying the page tables of a large
        // process.  The child only makes system calls before exec.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        plan.mask = &old;
        pid = vfork();
        if (pid == 0) {
            close(reportPipe[0]);
            RunChild(plan);
        }
        int forkErr = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close(reportPipe[1]);
        if (pid < 0) {
            close(reportPipe[0]);
            AppendPosixError(interp, "can't fork child process: ", forkErr);
            goto done;
        }
        char report[reportSize];
        size_t n = ReadReport(reportPipe[0], report, reportSize - 1);
        close(reportPipe[0]);
        if (n > 0) {
            report[n] = '\0';
            char *rest;
            long err = strtol(report, &rest, 10);
            // The child ends right after its report: this wait is short.
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
            AppendPosixError(interp, rest, static_cast<int>(err));
        }
    }
done:
    for (int k = 0; k < numWords; k++) {
        Tcl_DStringFree(wordDs + k);
    }
    Kez_Free(wordDs);
    Kez_Free(argv);
    return pid;
}

// The pipeline's end of one stream: a descriptor and whether the builder
// owns (and so closes) it.
struct Stream {
    int fd;
    bool owned;
};

void ReleaseStream(Stream &s)
{
    if (s.owned) {
        CloseFd(s.fd);
    }
    s.fd = -1;
    s.owned = false;
}

// The application's own standard stream K (0, 1 or 2), for a pipeline
// stream that is neither redirected nor a pipe.  Normally the descriptor of
// Tcl's standard channel.  A channel the application has closed gives
// /dev/null: its descriptor is closed too, or reused for something else
// (Tcl's notifier takes the lowest free ones).  The descriptor is fd -1
// when not even /dev/null opens; the child's stream is then closed.
Stream ApplicationStream(int k, bool ownDescriptors)
{
    if (ownDescriptors) {
        return {k, false};
    }
    static const int types[3] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};
    int fd = StdChannelFd(types[k], (k == 0) ? TCL_READABLE : TCL_WRITABLE);
    if (fd >= 0) {
        return {fd, false};
    }
    fd = kez::AboveStdStreams(
        open("/dev/null", ((k == 0) ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    return {fd, fd >= 0};
}

int CreatePipeline(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                   int **pidArrayPtr, int *inPipePtr, int *outPipePtr,
                   int *errPipePtr, char *const *envPtr, bool ownDescriptors)
{
    if (inPipePtr != nullptr) {
        *inPipePtr = -1;
    }
    if (outPipePtr != nullptr) {
        *outPipePtr = -1;
    }
    if (errPipePtr != nullptr) {
        *errPipePtr = -1;
    }
    *pidArrayPtr = nullptr;
    // A NUL would cut a word short at exec or open: another program would run,
    // another file be written.
    if (kez::CheckCommandWords(interp, objc, objv) != TCL_OK) {
        return -1;
    }

    auto *words = static_cast<const char **>(
        Kez_AssertMalloc(sizeof(char *) * static_cast<size_t>(objc + 1)));
    int numWords = 0;
    int cmdCount = 0;
    int *pids = nullptr;
    int numPids = 0;
    Stream in = {-1, false}, out = {-1, false}, err = {-1, false};
    bool errShared = false;         // err.fd is out.fd, owned by out.
    const char *inlineText = nullptr;
    int curIn = -1;

    // Pass 1: take the redirections out of the word list.
    for (int i = 0; i < objc; i++) {
        const char *p = Tcl_GetString(objv[i]);
        const char *next = (i + 1 < objc) ? Tcl_GetString(objv[i + 1]) : nullptr;
        int skip = 1;
        int owned = 0;
        if (IsBar(p)) {
            if (numWords == 0 || i == objc - 1 || IsBar(words[numWords - 1])) {
                Tcl_AppendResult(interp, "illegal use of | or |& in command",
                                 (char *)nullptr);
                goto error;
            }
            words[numWords++] = p;
            continue;
        }
        if (p[0] == '<') {
            ReleaseStream(in);
            inlineText = nullptr;
            if (p[1] == '<') {
                if (p[2] != '\0') {
                    inlineText = p + 2;
                } else if (next != nullptr) {
                    inlineText = next;
                    skip = 2;
                } else {
                    Tcl_AppendResult(interp, "can't specify \"", p,
                                     "\" as last word in command", (char *)nullptr);
                    goto error;
                }
            } else {
                in.fd = FileForRedirect(interp, p + 1, true, p, next, O_RDONLY,
                                        &skip, &owned);
                if (in.fd < 0) {
                    goto error;
                }
                in.owned = owned;
            }
        } else if (p[0] == '>' || (p[0] == '2' && p[1] == '>')) {
            const bool isErr = (p[0] == '2');
            const char *q = p + (isErr ? 2 : 1);
            bool atOk = true;
            int flags = O_WRONLY | O_CREAT | O_TRUNC;
            bool both = false;
            if (*q == '>') {
                q++;
                atOk = false;           // >>@ names a file beginning with @.
                flags = O_WRONLY | O_CREAT;
            }
            if (!isErr && *q == '&') {
                q++;
                both = true;
            }
            int fd = FileForRedirect(interp, q, atOk, p, next, flags, &skip, &owned);
            if (fd < 0) {
                goto error;
            }
            if (isErr || both) {
                if (errShared) {
                    errShared = false;
                    err.fd = -1;
                } else {
                    ReleaseStream(err);
                }
            }
            if (isErr) {
                err.fd = fd;
                err.owned = owned;
            } else {
                if (errShared) {
                    // The error stream keeps the old output target alive.
                    err.owned = out.owned;
                    errShared = false;
                    out.owned = false;
                }
                ReleaseStream(out);
                out.fd = fd;
                out.owned = owned;
                if (both) {
                    err.fd = fd;
                    err.owned = false;
                    errShared = true;
                }
            }
        } else {
            words[numWords++] = p;
            continue;
        }
        i += skip - 1;
    }
    if (numWords > 0 && IsBar(words[numWords - 1])) {
        // A trailing bar whose command was only redirections.
        Tcl_AppendResult(interp, "illegal use of | or |& in command", (char *)nullptr);
        goto error;
    }
    words[numWords] = nullptr;
    if (numWords > 0) {
        cmdCount = 1;
        for (int i = 0; i < numWords; i++) {
            if (IsBar(words[i])) {
                cmdCount++;
            }
        }
    }

    // The pipeline's own ends of its three streams.
    if (inlineText != nullptr) {
        in.fd = InlineInputFile(interp, inlineText);
        if (in.fd < 0) {
            goto error;
        }
        in.owned = true;
    } else if (in.fd < 0) {
        if (inPipePtr != nullptr) {
            int fds[2];
            if (kez::MakePipe(fds) < 0) {
                goto pipeError;
            }
            in = {fds[0], true};
            *inPipePtr = fds[1];
        } else {
            in = ApplicationStream(0, ownDescriptors);
        }
    }
    if (out.fd < 0) {
        if (outPipePtr != nullptr) {
            int fds[2];
            if (kez::MakePipe(fds) < 0) {
                goto pipeError;
            }
            out = {fds[1], true};
            *outPipePtr = fds[0];
        } else {
            out = ApplicationStream(1, ownDescriptors);
        }
    }
    if (err.fd < 0) {
        if (errPipePtr != nullptr) {
            int fds[2];
            if (kez::MakePipe(fds) < 0) {
                goto pipeError;
            }
            err = {fds[1], true};
            *errPipePtr = fds[0];
        } else {
            err = ApplicationStream(2, ownDescriptors);
        }
    }

    Tcl_ReapDetachedProcs();
    pids = static_cast<int *>(
        Kez_AssertMalloc(sizeof(int) * static_cast<size_t>(cmdCount > 0 ? cmdCount : 1)));

    curIn = in.fd;
    for (int first = 0; first < numWords;) {
        int last = first;
        while (last < numWords && !IsBar(words[last])) {
            last++;
        }
        const bool joinError = (last < numWords && words[last][1] == '&');
        int curOut = out.fd;
        int nextIn = -1;
        if (last < numWords) {
            int fds[2];
            if (kez::MakePipe(fds) < 0) {
                goto pipeError;
            }
            nextIn = fds[0];
            curOut = fds[1];
        }
        int pid = StartCommand(interp, words + first, last - first, curIn,
                               curOut, joinError ? curOut : err.fd, envPtr);
        if (curIn != in.fd) {
            CloseFd(curIn);
        }
        if (curOut != out.fd) {
            CloseFd(curOut);
        }
        curIn = nextIn;
        if (pid < 0) {
            goto error;
        }
        pids[numPids++] = pid;
        first = last + 1;
    }

    ReleaseStream(in);
    if (errShared) {
        err.fd = -1;
    }
    ReleaseStream(out);
    ReleaseStream(err);
    Kez_Free(words);
    *pidArrayPtr = pids;
    return numPids;

pipeError:
    AppendPosixError(interp, "can't create pipe for command: ", errno);
error:
    if (curIn >= 0 && curIn != in.fd) {
        CloseFd(curIn);
    }
    ReleaseStream(in);
    if (errShared) {
        err.fd = -1;
    }
    ReleaseStream(out);
    ReleaseStream(err);
    for (int *pipePtr : {inPipePtr, outPipePtr, errPipePtr}) {
        if (pipePtr != nullptr && *pipePtr >= 0) {
            CloseFd(*pipePtr);
            *pipePtr = -1;
        }
    }
    // The commands already started lose their pipes and end; they are
    // reaped once they have.
    for (int k = 0; k < numPids; k++) {
        kez::DetachProcess(pids[k]);
    }
    Tcl_ReapDetachedProcs();
    Kez_Free(pids);
    Kez_Free(words);
    return -1;
}

} // namespace

extern "C" int Kez_CreatePipeline(Tcl_Interp *interp, int objc,
                                  Tcl_Obj *const *objv, int **pidArrayPtr,
                                  int *inPipePtr, int *outPipePtr,
                                  int *errPipePtr, char *const *envPtr)
{
    // A safe interpreter runs no program: not even through a command that
    // reads pictures.
    if (Kez_RefuseInSafeInterp(interp, "run a program") != TCL_OK) {
        *pidArrayPtr = nullptr;
        return -1;
    }
    return CreatePipeline(interp, objc, objv, pidArrayPtr, inPipePtr,
                          outPipePtr, errPipePtr, envPtr, false);
}

int kez::CreateCommandPipeline(Tcl_Interp *interp, int objc,
                               Tcl_Obj *const *objv, int **pidArrayPtr,
                               int *inPipePtr, int *outPipePtr,
                               int *errPipePtr, char *const *envPtr)
{
    return CreatePipeline(interp, objc, objv, pidArrayPtr, inPipePtr,
                          outPipePtr, errPipePtr, envPtr, false);
}

int kez::CreateSessionPipeline(Tcl_Interp *interp, int objc,
                               Tcl_Obj *const *objv, int **pidArrayPtr)
{
    return CreatePipeline(interp, objc, objv, pidArrayPtr, nullptr, nullptr,
                          nullptr, nullptr, true);
}
