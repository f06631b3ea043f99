// kezExecSink.cpp --
//
// Collection of a pipeline's output for bgexec and ptyexec: non-blocking
// reads into a growing buffer, decoding that keeps the bytes of a split
// character for the next read, delivery to callbacks, update variables and
// echo (whole chunks or lines), and the final text for done variables.
// Also the switch parsers, status values, kill signals and the life of a
// run (status variable, poll timer, waiting, exit) both commands use.

#include "kezExecSink.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kezHash.h"

extern char **environ;

namespace kez {

const Tcl_Encoding binaryEncoding =
    reinterpret_cast<Tcl_Encoding>(static_cast<intptr_t>(1));

namespace {

// At most this many reads per readable event, so that one busy child
// cannot starve the event loop.
constexpr int maxReadsPerEvent = 100;

// The buffer doubles when less than this is free.
constexpr size_t minFreeSpace = 1024;

bool IsDecoded(const ExecSink *s)
{
    return s->encoding != nullptr && s->encoding != binaryEncoding;
}

} // namespace

Tcl_Obj *SinkDataObj(Tcl_Interp *interp, const ExecSink *s,
                     const unsigned char *p, size_t n)
{
    // Tcl counts a value's bytes in an int; beyond that it would panic or,
    // through a cast, silently cut the data.
    if (n > static_cast<size_t>(INT_MAX)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("max size for a Tcl value (%d bytes) "
                                           "exceeded",
                                           INT_MAX));
        }
        return nullptr;
    }
    if (IsDecoded(s)) {
        return Tcl_NewStringObj(reinterpret_cast<const char *>(p),
                                static_cast<int>(n));
    }
    return Tcl_NewByteArrayObj(p, static_cast<int>(n));
}

namespace {

// Makes room for at least NEED more bytes (plus a NUL).  False when
// memory cannot be had.
bool GrowBuffer(ExecSink *s, size_t need)
{
    size_t size = s->size;
    while (size - s->fill < need + 1) {
        size *= 2;
    }
    if (size == s->size) {
        return true;
    }
    unsigned char *bytes;
    if (s->bytes == s->staticSpace) {
        bytes = static_cast<unsigned char *>(Kez_Malloc(size));
        if (bytes != nullptr) {
            memcpy(bytes, s->staticSpace, s->fill);
        }
    } else {
        bytes = static_cast<unsigned char *>(Kez_Realloc(s->bytes, size));
    }
    if (bytes == nullptr) {
        return false;
    }
    s->bytes = bytes;
    s->size = size;
    return true;
}

// Drops what was delivered and is not needed again: the history of a
// sink without a done variable.  The raw bytes of an incomplete character
// and, line buffered, an incomplete last line are kept.
void DiscardDelivered(ExecSink *s)
{
    size_t keep = (s->flags & SINK_NOTIFY) ? s->lastMark : s->mark;
    if (keep > s->mark) {
        keep = s->mark;
    }
    if (keep == 0) {
        return;
    }
    memmove(s->bytes, s->bytes + keep, s->fill - keep);
    s->fill -= keep;
    s->mark -= keep;
    s->lastMark = (s->lastMark > keep) ? s->lastMark - keep : 0;
    s->scanMark = (s->scanMark > keep) ? s->scanMark - keep : 0;
    s->bytes[s->fill] = '\0';
}

// Converts the raw bytes after the mark into text.  At the end of the
// stream the conversion is told so, and a character left incomplete is
// converted as the encoding does with broken input instead of being lost.
bool DecodeRaw(ExecSink *s, bool atEnd)
{
    if (s->mark >= s->fill) {
        return true;
    }
    // Tcl's conversion counts in ints: the raw bytes go through it in
    // slices, a character cut at a slice's end being completed by the next.
    constexpr size_t sliceSize = size_t{1} << 20;
    std::string text;
    Tcl_EncodingState state;
    int flags = TCL_ENCODING_START;
    const char *src = reinterpret_cast<const char *>(s->bytes + s->mark);
    size_t srcLeft = s->fill - s->mark;
    while (srcLeft > 0) {
        const bool lastSlice = srcLeft <= sliceSize;
        const int srcLen = static_cast<int>(lastSlice ? srcLeft : sliceSize);
        const int room = srcLen * 3 + 16;
        const size_t used = text.size();
        text.resize(used + static_cast<size_t>(room));
        int srcRead = 0, dstWrote = 0;
        int result = Tcl_ExternalToUtf(
            nullptr, s->encoding, src, srcLen,
            flags | ((atEnd && lastSlice) ? TCL_ENCODING_END : 0), &state,
            text.data() + used, room, &srcRead, &dstWrote, nullptr);
        text.resize(used + static_cast<size_t>(dstWrote));
        flags &= ~TCL_ENCODING_START;
        src += srcRead;
        srcLeft -= static_cast<size_t>(srcRead);
        if ((srcRead == 0 && dstWrote == 0) ||
            (result == TCL_CONVERT_MULTIBYTE && lastSlice)) {
            break;          // An incomplete character waits for more.
        }
    }
    // The text replaces the raw bytes; what could not be converted yet
    // follows it.
    const size_t left = srcLeft;
    unsigned char tail[64];
    unsigned char *tailPtr = (left <= sizeof(tail))
                                 ? tail
                                 : static_cast<unsigned char *>(Kez_Malloc(left));
    if (tailPtr == nullptr) {
        return false;
    }
    memcpy(tailPtr, src, left);
    s->fill = s->mark;
    bool ok = GrowBuffer(s, text.size() + left);
    if (ok) {
        memcpy(s->bytes + s->mark, text.data(), text.size());
        s->mark += text.size();
        memcpy(s->bytes + s->mark, tailPtr, left);
        s->fill = s->mark + left;
        s->bytes[s->fill] = '\0';
    }
    if (tailPtr != tail) {
        Kez_Free(tailPtr);
    }
    return ok;
}

// Writes LEN bytes to CHAN; decoded text goes through the channel's
// encoding.  Tcl's writers count in ints: a long piece goes out in parts,
// cut between characters.
void EchoData(const ExecSink *s, Tcl_Channel chan, const unsigned char *p,
              size_t len)
{
    constexpr size_t partSize = size_t{1} << 30;
    while (len > 0) {
        size_t n = len;
        if (n > partSize) {
            n = partSize;
            while (n > 0 && (p[n] & 0xC0) == 0x80) {
                n--;            // Inside a UTF-8 sequence.
            }
            if (n == 0) {
                n = partSize;
            }
        }
        if (IsDecoded(s)) {
            Tcl_WriteChars(chan, reinterpret_cast<const char *>(p),
                           static_cast<int>(n));
        } else {
            Tcl_Write(chan, reinterpret_cast<const char *>(p),
                      static_cast<int>(n));
        }
        p += n;
        len -= n;
    }
    Tcl_Flush(chan);
}

void NotifyOnUpdate(ExecSink *s, const unsigned char *p, size_t n)
{
    Tcl_Interp *interp = s->interp;
    if (s->echo) {
        Tcl_Channel chan = Tcl_GetStdChannel(TCL_STDERR);
        if (chan == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("can't get stderr channel", -1));
            Tcl_BackgroundError(interp);
            s->echo = 0;
        } else {
            size_t len = n;
            if (p + len < s->bytes + s->fill && p[len] == '\n') {
                len++;
            }
            EchoData(s, chan, p, len);
        }
    }
    if (s->cmdObj == nullptr && s->updateVar == nullptr) {
        return;
    }
    // Held here: a callback that is not a list does not take it.
    Tcl_Obj *dataObj = SinkDataObj(interp, s, p, n);
    if (dataObj == nullptr) {
        Tcl_BackgroundError(interp);
        return;
    }
    Tcl_IncrRefCount(dataObj);
    if (s->cmdObj != nullptr) {
        Tcl_Obj *cmd = Tcl_DuplicateObj(s->cmdObj);
        Tcl_IncrRefCount(cmd);
        int result = Tcl_ListObjAppendElement(interp, cmd, dataObj);
        if (result == TCL_OK) {
            result = Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
        }
        Tcl_DecrRefCount(cmd);
        // Tcl's own handler words a break, continue or other code the way
        // it does for any event script.
        if (result != TCL_OK) {
            Tcl_BackgroundException(interp, result);
        }
    }
    if (s->updateVar != nullptr && s->fd >= 0) {
        if (Tcl_SetVar2Ex(interp, s->updateVar, nullptr, dataObj,
                          TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
            Tcl_BackgroundError(interp);
        }
    }
    Tcl_DecrRefCount(dataObj);
}

// Hands one piece to the scripts; empty pieces are skipped, a piece that
// starts with a zero byte is not (binary data may).  Returns false when a
// script closed the sink meanwhile.
bool Deliver(ExecSink *s, size_t start, size_t n)
{
    if (n > 0) {
        NotifyOnUpdate(s, s->bytes + start, n);
    }
    return s->fd >= 0;
}

// Delivers the text between the delivered mark and the mark.
bool DeliverPending(ExecSink *s, bool atEnd)
{
    const bool keepNewline = (s->flags & SINK_KEEPNEWLINE) != 0;
    if (s->flags & SINK_LINEBUFFERED) {
        for (;;) {
            size_t start = s->lastMark;
            if (start >= s->mark) {
                break;
            }
            size_t from = (s->scanMark > start) ? s->scanMark : start;
            auto *nl = static_cast<unsigned char *>(
                memchr(s->bytes + from, '\n', s->mark - from));
            if (nl == nullptr) {
                s->scanMark = s->mark;
                if (!atEnd) {
                    break;      // An incomplete line waits for more.
                }
                s->lastMark = s->mark;
                if (!Deliver(s, start, s->mark - start)) {
                    return false;
                }
                break;
            }
            size_t end = static_cast<size_t>(nl - s->bytes);
            s->lastMark = end + 1;
            if (!Deliver(s, start, end - start + (keepNewline ? 1 : 0))) {
                return false;
            }
        }
        return true;
    }
    size_t start = s->lastMark;
    size_t n = s->mark - start;
    if (!keepNewline && n > 0 && s->bytes[s->mark - 1] == '\n') {
        n--;
    }
    s->lastMark = s->mark;
    return Deliver(s, start, n);
}

void ReportReadError(ExecSink *s, int err)
{
    if (s->flags & SINK_QUIET) {
        return;
    }
    Tcl_Interp *interp = s->interp;
    errno = err;
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "can't read data from ", s->name, ": ",
                     Tcl_PosixError(interp), (char *)nullptr);
    Tcl_BackgroundError(interp);
}

} // namespace

void InitSink(ExecSink *s, Tcl_Interp *interp, const char *name)
{
    memset(s, 0, offsetof(ExecSink, staticSpace));
    s->name = name;
    s->interp = interp;
    s->fd = -1;
    s->bytes = s->staticSpace;
    s->size = SINK_STATIC_SIZE;
    s->bytes[0] = '\0';
}

int StartSink(ExecSink *s, int fd, Tcl_FileProc *proc, ClientData data)
{
    // Tcl's notifier watches descriptors with select(), which takes none
    // of FD_SETSIZE or above: the C library would abort the process.
    if (fd >= FD_SETSIZE) {
        close(fd);
        Tcl_SetObjResult(s->interp,
                         Tcl_ObjPrintf("can't watch file descriptor %d: the "
                                       "event loop takes only descriptors "
                                       "below %d",
                                       fd, FD_SETSIZE));
        return TCL_ERROR;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        Tcl_Interp *interp = s->interp;
        int err = errno;
        close(fd);
        char num[32];
        snprintf(num, sizeof(num), "%d", fd);
        errno = err;
        Tcl_AppendResult(interp, "can't set file descriptor ", num,
                         " to non-blocking:", Tcl_PosixError(interp), (char *)nullptr);
        return TCL_ERROR;
    }
    s->fd = fd;
    s->handlerProc = proc;
    s->handlerData = data;
    Tcl_CreateFileHandler(fd, TCL_READABLE, proc, data);
    return TCL_OK;
}

SinkState CollectData(ExecSink *s)
{
    if (s->fd < 0) {
        return SinkState::Closed;
    }
    if (s->flags & SINK_BUSY) {
        return SinkState::More;
    }
    if (s->flags & SINK_DISCARD) {
        DiscardDelivered(s);
    }
    bool finished = false;
    int readErr = 0;
    for (int i = 0; i < maxReadsPerEvent; i++) {
        if (s->size - s->fill < minFreeSpace &&
            !GrowBuffer(s, s->size - s->fill + 1)) {
            readErr = ENOMEM;
            break;
        }
        ssize_t n = read(s->fd, s->bytes + s->fill, s->size - s->fill - 1);
        if (n > 0) {
            s->fill += static_cast<size_t>(n);
            s->bytes[s->fill] = '\0';
            s->status = static_cast<int>(n);
            continue;
        }
        if (n == 0) {
            s->status = 0;
            finished = true;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        }
        s->status = -1;
        if ((s->flags & SINK_PTY) && errno == EIO) {
            // The terminal's other side has been closed.
            s->status = 0;
        } else {
            readErr = errno;
        }
        finished = true;
        break;
    }
    if (readErr != 0) {
        finished = true;
        s->status = -1;
    }

    if (!IsDecoded(s)) {
        s->mark = s->fill;
    } else if (!DecodeRaw(s, finished)) {
        readErr = ENOMEM;
        finished = true;
    }

    if ((s->flags & SINK_NOTIFY) && s->lastMark < s->mark) {
        // Scripts run below may enter the event loop; the handler is off
        // meanwhile so that it cannot fire again for this same data.
        int fd = s->fd;
        Tcl_DeleteFileHandler(fd);
        s->flags |= SINK_BUSY;
        bool open = DeliverPending(s, finished);
        s->flags &= ~SINK_BUSY;
        if (!open) {
            return SinkState::Closed;
        }
        if (!finished) {
            Tcl_CreateFileHandler(fd, TCL_READABLE, s->handlerProc, s->handlerData);
        }
    }
    if (readErr != 0) {
        ReportReadError(s, readErr);
    }
    return finished ? SinkState::Finished : SinkState::More;
}

void FinishSink(ExecSink *s)
{
    if (s->fd < 0) {
        return;
    }
    Tcl_DeleteFileHandler(s->fd);
    close(s->fd);
    s->fd = -1;
    if (s->doneVar != nullptr && !Tcl_InterpDeleted(s->interp)) {
        Tcl_Obj *valueObj = SinkResult(s);
        if (valueObj == nullptr ||
            Tcl_SetVar2Ex(s->interp, s->doneVar, nullptr, valueObj,
                          TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
            Tcl_BackgroundError(s->interp);
        }
    }
}

Tcl_Obj *SinkResult(ExecSink *s)
{
    size_t n = s->mark;
    if (!(s->flags & SINK_KEEPNEWLINE) && s->encoding != binaryEncoding && n > 0 &&
        s->bytes[n - 1] == '\n') {
        n--;
    }
    return SinkDataObj(s->interp, s, s->bytes, n);
}

void FreeSinkBuffer(ExecSink *s)
{
    if (s->bytes != s->staticSpace) {
        Kez_Free(s->bytes);
        s->bytes = s->staticSpace;
        s->size = SINK_STATIC_SIZE;
    }
    s->fill = s->mark = s->lastMark = s->scanMark = 0;
}

Tcl_Obj *MakeStatusValue(int pid, int status, int *codePtr)
{
    Tcl_Obj *objv[4];
    int code;
    const char *kind;
    Tcl_Obj *msgObj;
    if (WIFEXITED(status)) {
        kind = "EXITED";
        code = WEXITSTATUS(status);
        msgObj = Tcl_NewStringObj("child completed normally", -1);
    } else if (WIFSIGNALED(status)) {
        kind = "KILLED";
        code = -1;
        msgObj = Tcl_NewStringObj(Tcl_SignalMsg(WTERMSIG(status)), -1);
    } else if (WIFSTOPPED(status)) {
        kind = "STOPPED";
        code = -1;
        msgObj = Tcl_NewStringObj(Tcl_SignalMsg(WSTOPSIG(status)), -1);
    } else {
        kind = "UNKNOWN";
        code = (status >> 8) & 0xff;
        msgObj = Tcl_ObjPrintf("child completed with unknown status 0x%x", status);
    }
    objv[0] = Tcl_NewStringObj(kind, -1);
    objv[1] = Tcl_NewIntObj(pid);
    objv[2] = Tcl_NewIntObj(code);
    objv[3] = msgObj;
    *codePtr = code;
    return Tcl_NewListObj(4, objv);
}

int QuickPollDelay(int *stepPtr, int interval)
{
    // A child that has closed its output is usually reaped within a few
    // passes of the event loop; timers have millisecond steps.
    constexpr int immediateLooks = 16;
    int step = *stepPtr;
    if (step <= 0) {
        return interval;
    }
    *stepPtr = step + 1;
    if (step <= immediateLooks) {
        return 0;
    }
    int shift = step - immediateLooks - 1;
    if (shift >= 20 || (1 << shift) >= interval) {
        *stepPtr = 0;
        return interval;
    }
    return 1 << shift;
}

bool WaitInterrupted(Tcl_Interp *interp)
{
    // A script run meanwhile deleted the interpreter: nothing is left to
    // hand the output to, and its teardown waits for this command.
    if (Tcl_InterpDeleted(interp)) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "attempt to call eval in deleted interpreter", -1));
        Tcl_SetErrorCode(interp, "TCL", "IDELETE", (char *)nullptr);
        return true;
    }
    if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) == TCL_ERROR) {
        return true;
    }
    if (!Tcl_LimitExceeded(interp)) {
        return false;
    }
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("limit exceeded", -1));
    Tcl_SetErrorCode(interp, "TCL", "LIMIT", "EVENTS", (char *)nullptr);
    return true;
}

bool ReapBriefly(bool (*reap)(void *data), void *data)
{
    // Short enough not to be felt by the event loop.
    constexpr long spinNanoseconds = 200000;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (reap(data)) {
            return true;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000000000L +
                       (now.tv_nsec - start.tv_nsec);
        if (elapsed > spinNanoseconds) {
            return false;
        }
        sched_yield();
    }
}

namespace {

// Detached processes not yet seen ending (process-wide, like Tcl's own
// list), and the timer that looks at them.
int *watchedPids = nullptr;
int numWatched = 0;
int watchedSize = 0;
Tcl_TimerToken reapTimer = nullptr;
int reapDelay = 0;

// The longest pause between two looks at the detached processes.
constexpr int maxReapDelay = 1000;

void ReapTimerProc(ClientData)
{
    reapTimer = nullptr;
    int kept = 0;
    bool ended = false;
    for (int i = 0; i < numWatched; i++) {
        // WNOWAIT: only look; the reaping is Tcl's, whose list holds it.
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(watchedPids[i]), &info,
                   WEXITED | WNOHANG | WNOWAIT) < 0) {
            continue;           // Already reaped.
        }
        if (info.si_pid != 0) {
            ended = true;
            continue;
        }
        watchedPids[kept++] = watchedPids[i];
    }
    numWatched = kept;
    if (ended) {
        Tcl_ReapDetachedProcs();
    }
    if (numWatched > 0) {
        reapDelay = (reapDelay * 2 < maxReapDelay) ? reapDelay * 2 : maxReapDelay;
        reapTimer = Tcl_CreateTimerHandler(reapDelay, ReapTimerProc, nullptr);
    }
}

} // namespace

void DetachProcess(int pid)
{
    Tcl_Pid tclPid = reinterpret_cast<Tcl_Pid>(static_cast<intptr_t>(pid));
    Tcl_DetachPids(1, &tclPid);
    if (numWatched == watchedSize) {
        watchedSize = (watchedSize == 0) ? 16 : watchedSize * 2;
        watchedPids = static_cast<int *>(Kez_AssertRealloc(
            watchedPids, sizeof(int) * static_cast<size_t>(watchedSize)));
    }
    watchedPids[numWatched++] = pid;
    // Killed processes usually end at once: look soon, then less often.
    if (reapTimer != nullptr) {
        Tcl_DeleteTimerHandler(reapTimer);
    }
    reapDelay = 5;
    reapTimer = Tcl_CreateTimerHandler(reapDelay, ReapTimerProc, nullptr);
}

int AboveStdStreams(int fd)
{
    if (fd < 0 || fd > 2) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int err = errno;
    close(fd);
    errno = err;
    return moved;
}

int MakePipe(int fds[2])
{
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) < 0) {
        return -1;
    }
    fds[0] = AboveStdStreams(raw[0]);
    fds[1] = AboveStdStreams(raw[1]);
    if (fds[0] >= 0 && fds[1] >= 0) {
        return 0;
    }
    int err = errno;
    for (int k = 0; k < 2; k++) {
        if (fds[k] >= 0) {
            close(fds[k]);
        }
    }
    errno = err;
    return -1;
}

// A stopped process holds every signal but SIGKILL until it goes on, so a
// process that stopped itself would never see the kill signal: it is sent
// SIGCONT after it, as shells do (not when the signal itself stops or
// continues it).
static bool IsStopOrContinue(int sig)
{
    return sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN ||
           sig == SIGTTOU || sig == SIGCONT;
}

void SendSignal(Tcl_Interp *interp, int pid, int sig)
{
    if (sig <= 0) {
        return;
    }
    if (kill(pid, sig) == 0) {
        if (!IsStopOrContinue(sig)) {
            kill(pid, SIGCONT);
        }
        return;
    }
    int err = errno;
    if (err == ESRCH) {
        return;                 // Already gone: nothing left to stop.
    }
    if (interp == nullptr || Tcl_InterpDeleted(interp)) {
        Kez_Warn("can't send signal %d to process %d: %s", sig, pid,
                 Tcl_ErrnoMsg(err));
        return;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't send signal %d to process %d: %s",
                                           sig, pid, Tcl_ErrnoMsg(err)));
    Tcl_BackgroundError(interp);
}

namespace {

// Tcl keeps a NUL character as these two bytes in its strings.
bool HoldsNul(const char *p)
{
    return strstr(p, "\xC0\x80") != nullptr;
}

} // namespace

int CheckCommandWords(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    for (int i = 0; i < objc; i++) {
        const char *p = Tcl_GetString(objv[i]);
        if (p[0] == '<' && p[1] == '<') {
            if (p[2] == '\0') {
                i++;            // The next word is the text.
            }
            continue;
        }
        if (HoldsNul(p)) {
            if (interp == nullptr) {
                return TCL_ERROR;
            }
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "can't use \"", p,
                             "\": arguments and file names can't hold NUL bytes",
                             (char *)nullptr);
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Runs.

namespace {

char *StatusTraceProc(ClientData clientData, Tcl_Interp *, const char *, const char *,
                      int flags)
{
    auto *run = static_cast<ExecRun *>(clientData);
    if (flags & TCL_TRACE_DESTROYED) {
        run->flags &= ~RUN_TRACED;  // Tcl has removed the trace itself.
    }
    (*run->type->statusWritten)(run, flags);
    return nullptr;
}

void TimerProc(ClientData clientData)
{
    auto *run = static_cast<ExecRun *>(clientData);
    run->timerToken = nullptr;

    const bool streamsEnded = run->out.fd < 0 && run->err.fd < 0;
    bool reaped = (*run->type->reap)(run);
    // Only the first look after the streams ended waits a little.
    if (!reaped && streamsEnded && run->backoff == 1) {
        reaped = ReapBriefly(run->type->reap, run);
    }
    if (!reaped || !streamsEnded) {
        // Once the streams have ended the children are about to exit:
        // look again soon rather than a whole interval later.
        StartTimer(run, QuickPollDelay(&run->backoff, run->interval));
        return;
    }

    int code;
    Tcl_Obj *valueObj = MakeStatusValue(run->reapedPid, run->reapedStatus, &code);
    Tcl_IncrRefCount(valueObj);
    run->statusObj = valueObj;
    Tcl_Interp *interp = run->interp;
    Tcl_SetObjErrorCode(interp, valueObj);
    if (run->exitCodePtr != nullptr) {
        *run->exitCodePtr = code;
    }
    // Traces on the variables may delete the interpreter (see StreamProc).
    Tcl_Preserve(interp);
    Tcl_Preserve(run);
    DisableTriggers(run);
    if (Tcl_SetVar2Ex(interp, run->statVar, nullptr, valueObj,
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        Tcl_BackgroundError(interp);
    }
    if (run->flags & RUN_BACKGROUND) {
        DestroyRun(run);
    }
    Tcl_Release(run);
    Tcl_Release(interp);
}

// After a stream's end: when the other one has ended too, find out soon
// whether the children are gone.
void StreamFinished(ExecRun *run, ExecSink *sinkPtr)
{
    FinishSink(sinkPtr);
    if (run->out.fd < 0 && run->err.fd < 0 && !(run->flags & RUN_DISABLED)) {
        // What the poll timer would do at its next pass, done at once.
        run->backoff = 1;
        if (run->timerToken != nullptr) {
            Tcl_DeleteTimerHandler(run->timerToken);
            run->timerToken = nullptr;
        }
        TimerProc(run);
    }
}

// The scripts run from here (callbacks, variable traces) may delete the
// interpreter, as Tcl's own event handlers allow: it is kept until they
// are done.  Its variables then go, and the status variable's trace stops
// the run.
void StreamProc(ExecRun *run, ExecSink *sinkPtr)
{
    Tcl_Interp *interp = run->interp;
    Tcl_Preserve(interp);
    Tcl_Preserve(run);
    if (CollectData(sinkPtr) == SinkState::Finished) {
        StreamFinished(run, sinkPtr);
    }
    Tcl_Release(run);
    Tcl_Release(interp);
}

void StdoutProc(ClientData clientData, int)
{
    auto *run = static_cast<ExecRun *>(clientData);
    StreamProc(run, &run->out);
}

void StderrProc(ClientData clientData, int)
{
    auto *run = static_cast<ExecRun *>(clientData);
    StreamProc(run, &run->err);
}

void SetSinkFlags(ExecRun *run, ExecSink *sinkPtr)
{
    // An empty callback is no callback: with the data appended it would
    // run the child's output as a command.
    int numWords;
    if (sinkPtr->cmdObj != nullptr &&
        Tcl_ListObjLength(nullptr, sinkPtr->cmdObj, &numWords) == TCL_OK &&
        numWords == 0) {
        Tcl_DecrRefCount(sinkPtr->cmdObj);
        sinkPtr->cmdObj = nullptr;
    }
    int flags = 0;
    if (run->flags & RUN_LINEBUFFERED) {
        flags |= SINK_LINEBUFFERED;
    }
    if (run->flags & RUN_KEEPNEWLINE) {
        flags |= SINK_KEEPNEWLINE;
    }
    if (sinkPtr->cmdObj != nullptr || sinkPtr->updateVar != nullptr || sinkPtr->echo) {
        flags |= SINK_NOTIFY;
    }
    if ((run->flags & RUN_BACKGROUND) && sinkPtr->doneVar == nullptr) {
        flags |= SINK_DISCARD;
    }
    sinkPtr->flags = flags;
}

void RunsExitProc(ClientData clientData)
{
    auto *type = static_cast<ExecRunType *>(clientData);
    if (type->runs == nullptr) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(type->runs); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *run = static_cast<ExecRun *>(Kez_Chain_GetValue(link));
        run->link = nullptr;
        (*type->abandonAtExit)(run);
    }
    Tcl_ReapDetachedProcs();
    Kez_Chain_Destroy(type->runs);
    type->runs = nullptr;
}

} // namespace

void InitRun(ExecRun *run, ExecRunType *type, Tcl_Interp *interp, bool background,
             int signalNum)
{
    run->type = type;
    run->signalNum = signalNum;
    run->interval = 1000;
    run->interp = interp;
    run->reapedPid = -1;
    if (background) {
        run->flags |= RUN_BACKGROUND;
    }
    if (type->runs != nullptr) {
        run->link = Kez_Chain_Append(type->runs, run);
    }
    InitSink(&run->err, interp, "stderr");
    InitSink(&run->out, interp, "stdout");
    Tcl_ReapDetachedProcs();
}

void SetRunSinkFlags(ExecRun *run)
{
    SetSinkFlags(run, &run->out);
    SetSinkFlags(run, &run->err);
}

void TraceStatusVar(ExecRun *run)
{
    Tcl_TraceVar2(run->interp, run->statVar, nullptr,
                  TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, StatusTraceProc,
                  run);
    run->flags |= RUN_TRACED;
}

int StartRunStream(ExecRun *run, ExecSink *sinkPtr, int fd)
{
    return StartSink(sinkPtr, fd, (sinkPtr == &run->out) ? StdoutProc : StderrProc, run);
}

void StartTimer(ExecRun *run, int delay)
{
    if (run->flags & RUN_DISABLED) {
        return;
    }
    if (run->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(run->timerToken);
    }
    run->timerToken = Tcl_CreateTimerHandler(delay, TimerProc, run);
}

void StartQuickPolls(ExecRun *run)
{
    run->backoff = 1;
    StartTimer(run, 0);
}

void DisableTriggers(ExecRun *run)
{
    run->flags |= RUN_DISABLED;
    if (run->flags & RUN_TRACED) {
        run->flags &= ~RUN_TRACED;
        Tcl_UntraceVar2(run->interp, run->statVar, nullptr,
                        TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                        StatusTraceProc, run);
    }
    FinishSink(&run->out);
    FinishSink(&run->err);
    if (run->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(run->timerToken);
        run->timerToken = nullptr;
    }
    if (run->donePtr != nullptr) {
        *run->donePtr = 1;
    }
}

void DestroyRun(ExecRun *run)
{
    DisableTriggers(run);
    (*run->type->abandon)(run, Tcl_InterpDeleted(run->interp) ? nullptr : run->interp);
    Tcl_ReapDetachedProcs();
    if (run->link != nullptr && run->type->runs != nullptr) {
        Kez_Chain_DeleteLink(run->type->runs, run->link);
        run->link = nullptr;
    }
    Tcl_EventuallyFree(run, run->type->freeProc);
}

void FreeRunParts(ExecRun *run)
{
    FreeSinkBuffer(&run->out);
    FreeSinkBuffer(&run->err);
    if (run->statusObj != nullptr) {
        Tcl_DecrRefCount(run->statusObj);
        run->statusObj = nullptr;
    }
}

int WaitForeground(Tcl_Interp *interp, ExecRun *run)
{
    int exitCode = 0, done = 0;
    run->exitCodePtr = &exitCode;
    run->donePtr = &done;
    while (!done) {
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
        if (!done && WaitInterrupted(interp)) {
            // The message survives the done variables' last values.
            Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
            DestroyRun(run);
            return Tcl_RestoreInterpState(interp, state);
        }
    }
    DisableTriggers(run);
    run->exitCodePtr = nullptr;
    run->donePtr = nullptr;
    if (exitCode != 0 && !(run->flags & RUN_IGNOREEXITCODE)) {
        Tcl_Obj *statusObj = run->statusObj;
        if (statusObj != nullptr) {
            Tcl_IncrRefCount(statusObj);
        }
        DestroyRun(run);
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "child process exited abnormally", (char *)nullptr);
        if (statusObj != nullptr) {
            Tcl_SetObjErrorCode(interp, statusObj);
            Tcl_DecrRefCount(statusObj);
        }
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (run->out.doneVar == nullptr) {
        Tcl_Obj *resultObj = SinkResult(&run->out);
        if (resultObj == nullptr) {
            Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
            DestroyRun(run);
            return Tcl_RestoreInterpState(interp, state);
        }
        Tcl_SetObjResult(interp, resultObj);
    }
    DestroyRun(run);
    return TCL_OK;
}

int InitRunList(Tcl_Interp *interp, ExecRunType *type, const char *what)
{
    if (type->runs != nullptr) {
        return TCL_OK;
    }
    type->runs = Kez_Chain_Create();
    if (type->runs == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't allocate %s list", what));
        return TCL_ERROR;
    }
    Tcl_CreateExitHandler(RunsExitProc, type);
    return TCL_OK;
}

// Switch parsers.

namespace {

Tcl_Encoding *EncodingField(char *record, int offset)
{
    return reinterpret_cast<Tcl_Encoding *>(record + offset);
}

void ReleaseEncoding(Tcl_Encoding enc)
{
    if (enc != nullptr && enc != binaryEncoding) {
        Tcl_FreeEncoding(enc);
    }
}

int ObjToEncodingProc(ClientData, Tcl_Interp *interp, const char *,
                      Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *name = Tcl_GetString(objPtr);
    Tcl_Encoding enc;
    if (strcmp(name, "binary") == 0) {
        enc = binaryEncoding;
    } else {
        enc = Tcl_GetEncoding(interp, name);
        if (enc == nullptr) {
            return TCL_ERROR;
        }
    }
    Tcl_Encoding *fieldPtr = EncodingField(record, offset);
    ReleaseEncoding(*fieldPtr);
    *fieldPtr = enc;
    return TCL_OK;
}

void FreeEncodingProc(ClientData, char *record, int offset, int)
{
    Tcl_Encoding *fieldPtr = EncodingField(record, offset);
    ReleaseEncoding(*fieldPtr);
    *fieldPtr = nullptr;
}

struct SignalToken {
    const char *name;
    int number;
};

// The names -killsignal knows, with their numbers on this system.
constexpr SignalToken signalTokens[] = {
    {"SIGABRT", SIGABRT},     {"SIGALRM", SIGALRM}, {"SIGBUS", SIGBUS},
    {"SIGCHLD", SIGCHLD},     {"SIGCONT", SIGCONT}, {"SIGFPE", SIGFPE},
    {"SIGHUP", SIGHUP},       {"SIGILL", SIGILL},   {"SIGINT", SIGINT},
    {"SIGIO", SIGIO},         {"SIGKILL", SIGKILL}, {"SIGPIPE", SIGPIPE},
    {"SIGPROF", SIGPROF},     {"SIGPWR", SIGPWR},   {"SIGQUIT", SIGQUIT},
    {"SIGSEGV", SIGSEGV},     {"SIGSTOP", SIGSTOP}, {"SIGSYS", SIGSYS},
    {"SIGTERM", SIGTERM},     {"SIGTRAP", SIGTRAP}, {"SIGTSTP", SIGTSTP},
    {"SIGTTIN", SIGTTIN},     {"SIGTTOU", SIGTTOU}, {"SIGURG", SIGURG},
    {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2}, {"SIGVTALRM", SIGVTALRM},
    {"SIGWINCH", SIGWINCH},   {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ},
    {nullptr, -1},            // "unknown signal"
};

int ObjToSignalProc(ClientData, Tcl_Interp *interp, const char *,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    int *sigPtr = reinterpret_cast<int *>(record + offset);
    const char *string = Tcl_GetString(objPtr);
    if (*string == '\0') {
        *sigPtr = 0;
        return TCL_OK;
    }
    if (*string >= '0' && *string <= '9') {
        int sig;
        if (Tcl_GetIntFromObj(interp, objPtr, &sig) != TCL_OK) {
            return TCL_ERROR;
        }
        // Only signals this system has: kill() would refuse the others.
        if (sig < 0 || sig > SIGRTMAX) {
            Tcl_AppendResult(interp, "signal number \"", string,
                             "\" is out of range", (char *)nullptr);
            return TCL_ERROR;
        }
        *sigPtr = sig;
        return TCL_OK;
    }
    const char *name = string;
    if (strncmp(name, "SIG", 3) == 0) {
        name += 3;
    }
    for (const SignalToken *tp = signalTokens; tp->name != nullptr; tp++) {
        if (strcmp(name, tp->name + 3) == 0) {
            *sigPtr = tp->number;
            return TCL_OK;
        }
    }
    Tcl_AppendResult(interp, "unknown signal \"", string, "\"", (char *)nullptr);
    return TCL_ERROR;
}

int ObjToEnvironProc(ClientData, Tcl_Interp *interp, const char *,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    char ***fieldPtr = reinterpret_cast<char ***>(record + offset);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc & 1) {
        Tcl_AppendResult(interp, "odd number of arguments: should be \"name value\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    // An environment string ends at its first NUL byte.
    for (int i = 0; i < objc; i++) {
        const char *p = Tcl_GetString(objv[i]);
        if (HoldsNul(p)) {
            Tcl_AppendResult(interp, "can't use \"", p,
                             "\": environment names and values can't hold NUL bytes",
                             (char *)nullptr);
            return TCL_ERROR;
        }
    }
    Kez_Free(*fieldPtr);
    *fieldPtr = nullptr;
    if (objc == 0) {
        return TCL_OK;          // The application's own environment.
    }

    // Name to value text: the process environment, then the list on top.
    Kez_HashTable table;
    Kez_InitHashTable(&table, KEZ_STRING_KEYS);
    Tcl_DString nameDs;
    Tcl_DStringInit(&nameDs);
    for (char **ep = environ; *ep != nullptr; ep++) {
        const char *eq = strchr(*ep, '=');
        if (eq == nullptr) {
            continue;
        }
        Tcl_DStringSetLength(&nameDs, 0);
        Tcl_DStringAppend(&nameDs, *ep, static_cast<int>(eq - *ep));
        int isNew;
        Kez_HashEntry *hPtr =
            Kez_CreateHashEntry(&table, Tcl_DStringValue(&nameDs), &isNew);
        Kez_SetHashValue(hPtr, eq + 1);
    }
    Tcl_DStringFree(&nameDs);
    for (int i = 0; i < objc; i += 2) {
        int isNew;
        Kez_HashEntry *hPtr =
            Kez_CreateHashEntry(&table, Tcl_GetString(objv[i]), &isNew);
        Kez_SetHashValue(hPtr, Tcl_GetString(objv[i + 1]));
    }

    // One block: the pointers first, the "name=value" strings after them.
    size_t count = 0, textSize = 0;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&table, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        count++;
        textSize += strlen(Kez_GetHashKey(&table, hPtr)) + 1 +
                    strlen(static_cast<const char *>(Kez_GetHashValue(hPtr))) + 1;
    }
    size_t ptrSize = sizeof(char *) * (count + 1);
    auto *block = static_cast<char **>(Kez_AssertMalloc(ptrSize + textSize));
    char *p = reinterpret_cast<char *>(block) + ptrSize;
    size_t i = 0;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&table, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        block[i++] = p;
        p += sprintf(p, "%s=%s", Kez_GetHashKey(&table, hPtr),
                     static_cast<const char *>(Kez_GetHashValue(hPtr))) + 1;
    }
    block[i] = nullptr;
    Kez_DeleteHashTable(&table);
    *fieldPtr = block;
    return TCL_OK;
}

void FreeEnvironProc(ClientData, char *record, int offset, int)
{
    char ***fieldPtr = reinterpret_cast<char ***>(record + offset);
    Kez_Free(*fieldPtr);
    *fieldPtr = nullptr;
}

} // namespace

Kez_SwitchCustom encodingSwitch = {ObjToEncodingProc, nullptr, FreeEncodingProc,
                                   nullptr};
Kez_SwitchCustom signalSwitch = {ObjToSignalProc, nullptr, nullptr, nullptr};
Kez_SwitchCustom environSwitch = {ObjToEnvironProc, nullptr, FreeEnvironProc,
                                  nullptr};

} // namespace kez
