// kezExecSink.h --
//
// What bgexec and ptyexec share: the sink that collects one output stream
// of a pipeline and hands it to scripts (callbacks, update and done
// variables, echo), the custom switch parsers of both commands, the
// status value of a finished child and the sending of kill signals.

#ifndef KEZ_EXEC_SINK_H
#define KEZ_EXEC_SINK_H

#include <cstddef>

#include "kez.h"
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
// handler.  Fails with a message (the descriptor is then closed).
int StartSink(ExecSink *sinkPtr, int fd, Tcl_FileProc *proc, ClientData data);

// Reads what is available, decodes it and delivers it.
SinkState CollectData(ExecSink *sinkPtr);

// Closes the descriptor (handler first) and sets the done variable.  Does
// nothing for a sink that is already closed.
void FinishSink(ExecSink *sinkPtr);

// Everything collected, minus one trailing newline unless the sink keeps
// it or is binary.  A new object.
Tcl_Obj *SinkResult(ExecSink *sinkPtr);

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

// For the event loop of a waiting command: true when the interpreter's
// evaluation was cancelled (interp cancel) or one of its limits was
// exceeded, with Tcl's message and error code in the result, as vwait
// reports them.  The wait must then end.
bool WaitInterrupted(Tcl_Interp *interp);

// Hands PID to Tcl's list of detached processes, which Tcl reaps only when
// it starts another process, and looks after it until it has ended so that
// it is reaped then even if the application starts nothing more.
void DetachProcess(int pid);

// Sends SIG to PID (a negative PID is a process group); a failure is
// reported as a background error of INTERP (a warning when NULL).
void SendSignal(Tcl_Interp *interp, int pid, int sig);

// Custom switch parsers: -decode... (field Tcl_Encoding), -killsignal
// (field int), -environ (field char **, one block).
extern Kez_SwitchCustom encodingSwitch;
extern Kez_SwitchCustom signalSwitch;
extern Kez_SwitchCustom environSwitch;

// A run's switch flag: a non-zero exit status is not an error.
constexpr int RUN_IGNOREEXITCODE = 0x4;

// Runs the event loop until the foreground run RP is done, then leaves the
// command's result: the collected output, or "child process exited
// abnormally" with the status as errorCode.  A cancel or limit of the
// interpreter stops the run like a kill.  RP is freed on every path.
template <typename Run>
int WaitForeground(Tcl_Interp *interp, Run *rp, void (*disableTriggers)(Run *),
                   void (*destroy)(Run *))
{
    int exitCode = 0, done = 0;
    rp->exitCodePtr = &exitCode;
    rp->donePtr = &done;
    while (!done) {
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
        if (!done && WaitInterrupted(interp)) {
            // The message survives the done variables' last values.
            Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
            (*destroy)(rp);
            return Tcl_RestoreInterpState(interp, state);
        }
    }
    (*disableTriggers)(rp);
    rp->exitCodePtr = nullptr;
    rp->donePtr = nullptr;
    if (exitCode != 0 && !(rp->flags & RUN_IGNOREEXITCODE)) {
        Tcl_Obj *statusObj = rp->statusObj;
        if (statusObj != nullptr) {
            Tcl_IncrRefCount(statusObj);
        }
        (*destroy)(rp);
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "child process exited abnormally",
                         (char *)nullptr);
        if (statusObj != nullptr) {
            Tcl_SetObjErrorCode(interp, statusObj);
            Tcl_DecrRefCount(statusObj);
        }
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (rp->out.doneVar == nullptr) {
        Tcl_SetObjResult(interp, SinkResult(&rp->out));
    }
    (*destroy)(rp);
    return TCL_OK;
}

} // namespace kez

#endif // KEZ_EXEC_SINK_H
