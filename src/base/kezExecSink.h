// kezExecSink.h --
//
// What bgexec and ptyexec share: the sink that collects one output stream
// of a pipeline and hands it to scripts (callbacks, update and done
// variables, echo), the custom switch parsers of both commands, the
// status value of a finished child, the sending of kill signals and the
// life of a run (status variable, poll timer, waiting, exit).

#ifndef KEZ_EXEC_SINK_H
#define KEZ_EXEC_SINK_H

#include <cstddef>

#include "kez.h"
#include "kezChain.h"
#include "kezSwitch.h"

namespace kez {

// Sink flags.  The first three are ptyexec's own numbering of the
// per-stream switches; bgexec maps its record flags onto them.
constexpr int SINK_LINEBUFFERED = 0x1;
constexpr int SINK_KEEPNEWLINE = 0x2;
constexpr int SINK_NOTIFY = 0x4;       // Callback, update variable or echo.
constexpr int SINK_DISCARD = 0x8;      // Keep no history (background run,
                                       // no done variable).
constexpr int SINK_PTY = 0x10;         // EIO on read is the end of file.
constexpr int SINK_QUIET = 0x20;       // Read failures are not reported.
constexpr int SINK_BUSY = 0x40;        // Collecting: guards re-entry.

constexpr size_t SINK_STATIC_SIZE = 8192;

// The field value of -decode... binary: bytes are kept as they are but,
// unlike no encoding, the trailing newline is never removed.
extern const Tcl_Encoding binaryEncoding;

struct ExecSink {
    const char *name;           // "stdout" or "stderr", for messages.
    char *doneVar;              // Set to everything collected at the end.
    char *updateVar;            // Set to each delivery.
    Tcl_Obj *cmdObj;            // Called with each delivery appended.
    Tcl_Encoding encoding;      // NULL (bytes), binaryEncoding or a real one.
    int echo;                   // Copy deliveries to Tcl's stderr channel.
    int flags;                  // SINK_*.
    int fd;                     // Read end; -1 when closed or never opened.
    int status;                 // Last read: byte count, 0 for EOF, -1.
    Tcl_Interp *interp;
    Tcl_FileProc *handlerProc;  // The readable handler of fd, so that it
    ClientData handlerData;     // can be taken off during script calls.
    // The buffer: [0, mark) is text ready for delivery, [mark, fill) raw
    // bytes of a character not yet complete; [0, lastMark) is delivered.
    unsigned char *bytes;
    size_t size;
    size_t fill;
    size_t mark;
    size_t lastMark;
    size_t scanMark;            // [lastMark, scanMark) holds no newline:
                                // a long line is searched only once.
    unsigned char staticSpace[SINK_STATIC_SIZE];
};

// What one round of collection left.
enum class SinkState {
    More,       // Go on reading.
    Finished,   // End of file or failure: finish the stream.
    Closed,     // Closed meanwhile by a script (the pipeline was stopped).
};

void InitSink(ExecSink *sinkPtr, Tcl_Interp *interp, const char *name);

// Makes FD the sink's descriptor: non-blocking, with PROC as its readable
// handler.  Fails with a message (the descriptor is then closed), also for
// a descriptor too large for Tcl's notifier.
int StartSink(ExecSink *sinkPtr, int fd, Tcl_FileProc *proc, ClientData data);

// Reads what is available, decodes it and delivers it.
SinkState CollectData(ExecSink *sinkPtr);

// Closes the descriptor (handler first) and sets the done variable.  Does
// nothing for a sink that is already closed.
void FinishSink(ExecSink *sinkPtr);

// Everything collected, minus one trailing newline unless the sink keeps
// it or is binary.  A new object, or NULL with a message in the sink's
// interpreter when it would not fit in a Tcl value.
Tcl_Obj *SinkResult(ExecSink *sinkPtr);

// The N bytes at P as a value for scripts: a string when the sink decodes,
// else a byte array.  A new object, or NULL, with a message in INTERP
// (when not NULL), for more bytes than a Tcl value holds.
Tcl_Obj *SinkDataObj(Tcl_Interp *interp, const ExecSink *sinkPtr,
                     const unsigned char *p, size_t n);

// Frees an allocated buffer (the switch values are the owner's).
void FreeSinkBuffer(ExecSink *sinkPtr);

// The four-element status value of a child with wait status STATUS; the
// exit code for the caller is stored in *codePtr.  PID -1 means none was
// reaped.
Tcl_Obj *MakeStatusValue(int pid, int status, int *codePtr);

// The delay of the next look for children whose output has ended.  They
// are about to exit, so the first looks follow at once and then ever less
// often, up to INTERVAL.  *stepPtr is 0 outside this phase (the delay is
// then INTERVAL) and set to 1 when it starts.
int QuickPollDelay(int *stepPtr, int interval);

// Calls REAP(DATA) until it returns true or about 200 microseconds have
// passed, yielding the processor in between; returns REAP's last answer.
// For children that have closed their output and are in the middle of
// exiting, this is much cheaper than one pass of the event loop per look.
bool ReapBriefly(bool (*reap)(void *data), void *data);

// For the event loop of a waiting command: true when the interpreter was
// deleted, or its evaluation was cancelled (interp cancel) or one of its
// limits was exceeded, with Tcl's message and error code in the result, as
// vwait reports the last two.  The wait must then end.
bool WaitInterrupted(Tcl_Interp *interp);

// Hands PID to Tcl's list of detached processes, which Tcl reaps only when
// it starts another process, and looks after it until it has ended so that
// it is reaped then even if the application starts nothing more.
void DetachProcess(int pid);

// Sends SIG to PID (a negative PID is a process group); a failure is
// reported as a background error of INTERP (a warning when NULL).
void SendSignal(Tcl_Interp *interp, int pid, int sig);

// A descriptor just made (a pipe end, an opened file) lands on 0, 1 or 2
// when the application has closed that standard stream, where it would
// be taken for the stream.  Moves such a descriptor to the lowest free one
// above 2, close-on-exec, and returns it; others pass unchanged.  On
// failure FD is closed and -1 returned with errno set.
int AboveStdStreams(int fd);

// pipe2 with O_CLOEXEC, both ends above 2.  0, or -1 with errno set.
int MakePipe(int fds[2]);

// Kez_CreatePipeline for bgexec: a safe interpreter has that command only
// when its parent exposed it on purpose, so its runs are not refused.
int CreateCommandPipeline(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                          int **pidArrayPtr, int *inPipePtr, int *outPipePtr,
                          int *errPipePtr, char *const *envPtr);

// Kez_CreatePipeline for the first process of a ptyexec session, without
// pipes or environment: commands that are not redirected use descriptors
// 0-2 (the session's terminal) as they are, not the application's Tcl
// standard channels.
int CreateSessionPipeline(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                          int **pidArrayPtr);

// Refuses a command whose words hold a NUL byte where the system takes a C
// string (a program, an argument, a file name): it would be cut short
// there, silently running another program or writing another file.  The
// text of a here-document (<< text, <<text) may hold NUL bytes.
int CheckCommandWords(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv);

// Custom switch parsers: -decode... (field Tcl_Encoding), -killsignal
// (field int), -environ (field char **, one block).
extern Kez_SwitchCustom encodingSwitch;
extern Kez_SwitchCustom signalSwitch;
extern Kez_SwitchCustom environSwitch;

// Record flags of a run.  The first three are switch masks; 0x20 to 0x80
// are left to each command.
constexpr int RUN_KEEPNEWLINE = 0x1;
constexpr int RUN_LINEBUFFERED = 0x2;
constexpr int RUN_IGNOREEXITCODE = 0x4;    // A non-zero exit status is not
                                           // an error.
constexpr int RUN_TRACED = 0x8;            // The status variable is traced.
constexpr int RUN_BACKGROUND = 0x10;       // The command ended in &.
constexpr int RUN_DISABLED = 0x100;        // Triggers are off for good.

struct ExecRun;

// What differs between bgexec and ptyexec: one per command.
struct ExecRunType {
    // Collects the children that have ended, leaving in reapedPid and
    // reapedStatus the status that is the run's.  True when there is
    // nothing left to wait for.  Takes the run (for ReapBriefly).
    bool (*reap)(void *run);
    // Sends the kill signal to the children not yet reaped and leaves them
    // to Tcl, which reaps them when they have ended.  Failures are
    // background errors of INTERP, warnings when it is NULL.
    void (*abandon)(ExecRun *run, Tcl_Interp *interp);
    // What the exit handler does with the children of a run still going.
    void (*abandonAtExit)(ExecRun *run);
    // A script wrote or unset the status variable; the trace's flags.
    void (*statusWritten)(ExecRun *run, int traceFlags);
    Tcl_FreeProc *freeProc;     // Frees the whole record.
    Kez_Chain *runs;            // The command's runs, for the exit handler.
};

// The part of a record that both commands have.  It is the first member
// of the record, so that the run's address is the record's: Tcl_Preserve,
// the event handlers and the switch parsers all see the same pointer.
struct ExecRun {
    ExecRunType *type;
    char *statVar;              // Global status variable.
    int signalNum;              // Sent on kill; 0 sends none.
    int flags;                  // RUN_* and the command's own.
    int interval;               // Poll interval, milliseconds.
    Tcl_Interp *interp;
    int reapedPid;              // How the run ended: the pid whose status is
    int reapedStatus;           // the run's (-1 for none) and that status.
    int backoff;                // Step of the quick polls after the
                                // streams ended (QuickPollDelay).
    Tcl_TimerToken timerToken;
    int *exitCodePtr;           // In the waiting command's frame; NULL for
    int *donePtr;               // a background run.
    Tcl_Obj *statusObj;         // The final status value.
    ExecSink err;
    ExecSink out;
    Kez_ChainLink *link;        // In the type's list of runs.
};

// Sets up a zeroed run (the record comes from calloc): defaults, the
// list of runs, both sinks.  Also reaps what earlier runs left to Tcl.
void InitRun(ExecRun *run, ExecRunType *type, Tcl_Interp *interp, bool background,
             int signalNum);

// The sinks' flags from the run's switches; call after parsing them.
void SetRunSinkFlags(ExecRun *run);

// Traces the status variable: writing or unsetting it stops the run.
void TraceStatusVar(ExecRun *run);

// Makes FD the descriptor of the run's sink SINKPTR (out or err), read
// from the event loop.  Fails as StartSink does.
int StartRunStream(ExecRun *run, ExecSink *sinkPtr, int fd);

// (Re)starts the poll timer, unless the triggers are off.
void StartTimer(ExecRun *run, int delay);

// Starts the poll timer for children that may end any moment: the first
// looks follow at once, then ever less often (QuickPollDelay).
void StartQuickPolls(ExecRun *run);

// Stops every source of events of the run: the status-variable trace,
// both streams (their done variables get their final values) and the
// timer; a waiting command wakes up.
void DisableTriggers(ExecRun *run);

// Ends the run's life: triggers off, children abandoned, out of the list.
// The memory goes when no event handler of the run is running any more.
void DestroyRun(ExecRun *run);

// Frees what the run owns apart from the switch values: sink buffers and
// the status value.  For the type's freeProc.
void FreeRunParts(ExecRun *run);

// Runs the event loop until the foreground run is done, then leaves the
// command's result: the collected output, or "child process exited
// abnormally" with the status as errorCode.  A cancel or limit of the
// interpreter stops the run like a kill.  The run is destroyed on every
// path.
int WaitForeground(Tcl_Interp *interp, ExecRun *run);

// Creates the type's list of runs and the exit handler that abandons
// those still running, the first time only.  WHAT names the list in the
// message of a failure.
int InitRunList(Tcl_Interp *interp, ExecRunType *type, const char *what);

} // namespace kez

#endif // KEZ_EXEC_SINK_H
