// kezPictGs.cpp --
//
// Reading PostScript and PDF documents through an outside PostScript
// interpreter ("gs"), which renders every page as a raw PPM image on its
// standard output; and the reader of that stream.  The interpreter is
// outside input: it runs in a temporary directory of its own, its output is
// checked as it arrives, and it is stopped when it goes quiet for too long,
// grows too large or writes what the reader would refuse.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include <tk.h>

#include "kez.h"
#include "kezExecSink.h"
#include "kezGrMisc.h"
#include "kezPictFmt.h"
#include "kezPictInt.h"
#include "kezPipeline.h"
#include "kezUtil.h"

extern char **environ;

namespace {

// How long the interpreter may go without writing, how long it may run in
// all (a document may write a page now and then for ever), and how much
// memory it may hold, before the read gives up on it.
constexpr int64_t quietLimitMs = 30000;
constexpr int64_t totalLimitMs = 120000;
constexpr uint64_t residentLimit = (uint64_t)2 << 30;
// The pipe is watched in ticks of this length.
constexpr int tickMs = 100;
// Once its output has ended the interpreter has this long to exit.
constexpr int64_t exitGraceMs = 2000;
constexpr size_t readSize = 65536;
// The most pages one read makes: pages of a pixel or two cost their
// records, whatever their pixels.
constexpr uint64_t maxPages = 10000;
// How much text the interpreter's own messages (written where the pages
// go) may take before the output counts as garbage.
constexpr size_t messageLimit = 4096;
// The largest picture made ahead for a next page (a letter page at 300 dpi
// is 34 MB).
constexpr uint64_t spareLimit = (uint64_t)64 << 20;

// ---------------------------------------------------------------------
// The PPM stream.

enum ScanStatus { SCAN_MORE, SCAN_IMAGE, SCAN_ERROR };

const char unknownHeader[] = "unknown PBM bitmap header";

inline bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
}

inline bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Passes white space and comment lines before a field.  False when the
// bytes end first.
bool SkipToField(const unsigned char *b, size_t length, size_t *posPtr)
{
    size_t pos = *posPtr;
    for (;;) {
        if (pos >= length) {
            return false;
        }
        if (IsSpace(b[pos])) {
            pos++;
        } else if (b[pos] == '#') {
            while (pos < length && b[pos] != '\n') {
                pos++;
            }
            if (pos >= length) {
                return false;
            }
        } else {
            break;
        }
    }
    *posPtr = pos;
    return true;
}

// The text of a field for a message: up to the line's end, at most 40
// bytes, unprintable bytes as "?".
std::string FieldText(const unsigned char *b, size_t length, size_t pos)
{
    std::string text;
    for (; pos < length && text.size() < 40 && b[pos] != '\n' &&
           b[pos] != '\r';
         pos++) {
        text.push_back((b[pos] >= 32 && b[pos] < 127) ? (char)b[pos] : '?');
    }
    return text;
}

// One header field: a decimal number from 1 to MAX and one white-space
// byte after it.  Sets MSG when the field is refused.
ScanStatus ScanField(const unsigned char *b, size_t length, size_t *posPtr,
                     long max, const char *what, const char *spaceMsg,
                     long *valuePtr, std::string *msg)
{
    size_t pos = *posPtr;
    if (!SkipToField(b, length, &pos)) {
        return SCAN_MORE;
    }
    size_t start = pos;
    long v = 0;
    while (pos < length && IsDigit(b[pos])) {
        if (v <= max) {
            v = v * 10 + (b[pos] - '0');
        }
        pos++;
    }
    if (pos >= length) {
        return SCAN_MORE;
    }
    if (pos == start || v == 0 || (v > max && what[0] != 'm')) {
        *msg = std::string("bad ") + what + " specification";
        if (what[0] == 'w') {
            *msg += " " + FieldText(b, length, start) + ".";
        }
        return SCAN_ERROR;
    }
    if (v > max) {
        *msg = "invalid maxval specification";
        return SCAN_ERROR;
    }
    if (!IsSpace(b[pos])) {
        *msg = spaceMsg;
        return SCAN_ERROR;
    }
    *posPtr = pos + 1;
    *valuePtr = v;
    return SCAN_IMAGE;
}

// The header of the image at POS.  SCAN_MORE when the bytes end inside it.
ScanStatus ScanHeader(const unsigned char *b, size_t length, size_t pos,
                      KezPpmHeader *h, std::string *msg)
{
    if (pos < length && b[pos] != 'P') {
        *msg = unknownHeader;
        return SCAN_ERROR;
    }
    if (pos + 1 >= length) {
        return SCAN_MORE;
    }
    if (b[pos + 1] < '1' || b[pos + 1] > '6') {
        *msg = unknownHeader;
        return SCAN_ERROR;
    }
    h->format = b[pos + 1] - '0';
    if (pos + 2 >= length) {
        return SCAN_MORE;
    }
    if (!IsSpace(b[pos + 2])) {
        *msg = "no white space after version in pbm header.";
        return SCAN_ERROR;
    }
    pos += 3;
    long width, height, maxval = 1;
    ScanStatus status =
        ScanField(b, length, &pos, KEZ_PIC_MAX_SIZE, "width",
                  "no white space after width in pbm header.", &width, msg);
    if (status == SCAN_IMAGE) {
        status = ScanField(b, length, &pos, KEZ_PIC_MAX_SIZE, "height",
                           "no white space after height in header.", &height,
                           msg);
    }
    if (status == SCAN_IMAGE && h->format != 1 && h->format != 4) {
        status = ScanField(b, length, &pos, 65534, "maxval",
                           "no white space after maxval pbm header.", &maxval,
                           msg);
    }
    if (status != SCAN_IMAGE) {
        return status;
    }
    if (h->format <= 3) {
        *msg = "expected raw pbm file";
        return SCAN_ERROR;
    }
    h->width = (int)width;
    h->height = (int)height;
    h->maxval = (int)maxval;
    uint64_t bits = (h->format == 4) ? 1 : (h->format == 5) ? 8 : 24;
    if (maxval > 255) {
        bits *= 2;
    }
    h->dataStart = pos;
    h->dataSize = ((uint64_t)width * bits + 7) / 8 * (uint64_t)height;
    return SCAN_IMAGE;
}

// Skips the white space before an image; false at the end.
bool NextImage(const unsigned char *b, size_t length, size_t *posPtr)
{
    while (*posPtr < length && IsSpace(b[*posPtr])) {
        (*posPtr)++;
    }
    return *posPtr < length;
}

// The pages together may come to F bytes of pictures (4 a pixel): a few
// bytes of PostScript legally make any number of pages, so no density
// bound applies.  Their number is bounded too.
bool TooMuchOutput(uint64_t pages, uint64_t pixels, std::string *msg)
{
    uint64_t maxPixels = KezFmtFixedBudget() / 4;
    if (pixels > maxPixels) {
        *msg = "PostScript output exceeds " +
               std::to_string((unsigned long long)maxPixels) + " pixels";
        return true;
    }
    if (pages > maxPages) {
        *msg = "PostScript output exceeds " +
               std::to_string((unsigned long long)maxPages) + " pages";
        return true;
    }
    return false;
}

// The interpreter writes its own error messages where the pages go
// ("Error: /undefined in foo", "**** Error: ..."): the first line naming an
// error in the text at POS (within its first MESSAGELIMIT bytes), without
// its surrounding blanks; empty when there is none.  A last line without
// its end counts only when the output is FINAL.
std::string GsErrorLine(const unsigned char *b, size_t length, size_t pos,
                        bool final)
{
    size_t end = std::min(length, pos + messageLimit);
    while (pos < end) {
        size_t eol = pos;
        bool printable = true;
        while (eol < end && b[eol] != '\n' && b[eol] != '\r') {
            printable = printable && ((b[eol] >= 32 && b[eol] < 127) ||
                                      b[eol] == '\t');
            eol++;
        }
        if (eol == length && !final) {
            break;
        }
        std::string line((const char *)b + pos, eol - pos);
        if (printable && line.find("Error") != std::string::npos) {
            size_t first = line.find_first_not_of(" \t");
            size_t last = line.find_last_not_of(" \t");
            return line.substr(first, std::min<size_t>(last + 1 - first, 200));
        }
        pos = eol + 1;
    }
    return std::string();
}

// ---------------------------------------------------------------------
// Running the interpreter.

// The whole read's time limit.  The test suite may lower it (never raise
// it) through KEZ_TEST_GS_TOTAL_MS, to see a document that runs for ever
// stopped without waiting minutes.
int64_t TotalLimitMs()
{
    const char *value = getenv("KEZ_TEST_GS_TOTAL_MS");
    if (value != nullptr) {
        char *end;
        long long n = strtoll(value, &end, 10);
        if (end != value && *end == '\0' && n > 0 && n < totalLimitMs) {
            return n;
        }
    }
    return totalLimitMs;
}

int64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The resident size of process PID in bytes; 0 when it can't be read.
uint64_t ResidentBytes(int pid)
{
    char name[64];
    snprintf(name, sizeof(name), "/proc/%d/statm", pid);
    // Not a script's file name: no interpreter decides about it.
    Tcl_Channel channel = Kez_OpenFileChannel(nullptr, name, "r", 0);
    if (channel == nullptr) {
        return 0;
    }
    char text[128];
    int n = Tcl_Read(channel, text, sizeof(text) - 1);
    Tcl_Close(nullptr, channel);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    unsigned long long size = 0, resident = 0;
    if (sscanf(text, "%llu %llu", &size, &resident) != 2) {
        return 0;
    }
    return (uint64_t)resident * (uint64_t)sysconf(_SC_PAGESIZE);
}

// Waits for process PID to end, at most GRACEMS (negative: not at all)
// before it is killed.  Returns the signal that ended it, when one did
// before it was killed here; else 0.
int Reap(int pid, int64_t graceMs)
{
    if (pid <= 0) {
        return 0;
    }
    int status;
    const int64_t start = NowMs();
    int64_t deadline = start + graceMs;
    while (graceMs >= 0) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        if (r < 0 && errno != EINTR) {
            return 0;
        }
        int64_t now = NowMs();
        if (now >= deadline) {
            break;
        }
        // A process whose output has ended is usually gone within a few
        // milliseconds: look often at first.
        usleep(now - start < 50 ? 1000 : 10000);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

// A fresh directory for the interpreter's temporary files, under the one
// the application uses; empty with a message on failure.
std::string MakeTempDir(Tcl_Interp *interp)
{
    const char *base = getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0') {
        base = "/tmp";
    }
    std::string path = std::string(base) + "/kezgsXXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("can't create a directory for "
                                       "ghostscript: %s",
                                       Tcl_ErrnoMsg(errno)));
        return std::string();
    }
    return std::string(name.data());
}

void RemoveTempDir(const std::string &dir)
{
    Tcl_Obj *pathObj = Tcl_NewStringObj(dir.c_str(), -1);
    Tcl_IncrRefCount(pathObj);
    Tcl_Obj *errorObj = nullptr;
    Tcl_FSRemoveDirectory(pathObj, 1, &errorObj);
    if (errorObj != nullptr) {
        Tcl_DecrRefCount(errorObj);
    }
    Tcl_DecrRefCount(pathObj);
}

// The application's environment with TMPDIR, TEMP and TMP naming DIR.
std::vector<std::string> ChildEnvironment(const std::string &dir)
{
    std::vector<std::string> env;
    for (char **ep = environ; ep != nullptr && *ep != nullptr; ep++) {
        if (strncmp(*ep, "TMPDIR=", 7) != 0 && strncmp(*ep, "TEMP=", 5) != 0 &&
            strncmp(*ep, "TMP=", 4) != 0) {
            env.emplace_back(*ep);
        }
    }
    for (const char *name : {"TMPDIR=", "TEMP=", "TMP="}) {
        env.push_back(name + dir);
    }
    return env;
}

// Writes the document to the interpreter's input from a process of its
// own, so that neither pipe waits on the other.  Only calls that are safe
// after fork run in the child.  Returns its id, or -1.
int StartWriter(Kez_DBuffer buffer, int inFd, int outFd)
{
    const unsigned char *bytes = Kez_DBuffer_Bytes(buffer);
    size_t length = Kez_DBuffer_Length(buffer);
    pid_t pid = fork();
    if (pid != 0) {
        return (int)pid;
    }
    close(outFd);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(inFd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += (size_t)n;
    }
    close(inFd);
    _exit(done == length ? 0 : 1);
}

// The interpreter writes each page in a burst after rendering it.  The
// reader drains the pipe before it decodes: whatever the pipe holds is read
// into pieces first, and the pieces are decoded one at a time, the pipe
// drained again between them, so the interpreter seldom waits on a full
// pipe while the rows before are decoded; the decoding catches up while the
// interpreter renders its next page.  A piece is read after room for what
// the previous pieces left undecoded (a part of a row, a header), which
// then goes before it: the decoding reads the piece where it was read,
// without copying it into the buffer.
constexpr size_t leftRoom = 65536;

struct Piece {
    Piece *next;
    size_t length;
    unsigned char bytes[leftRoom + readSize];
};

// The memory of the pieces read and not yet decoded may come to this
// before the pipe is left to fill (the interpreter then waits on it).
constexpr size_t backlogLimit = (size_t)32 << 20;

struct Drain {
    int fd;
    Piece *head, *tail;      // Pieces read, in order.
    Piece *filling;          // Being read into; not yet in the list.
    Piece *spares;           // Pieces decoded, for reuse.
    size_t backlog;          // Memory of the list and the piece filling.
    bool ended;              // End of file or ERROR.
    int error;               // The errno of a failed read.
};

void KeepSpare(Drain *d, Piece *piece)
{
    piece->next = d->spares;
    d->spares = piece;
}

void Queue(Drain *d, Piece *piece)
{
    piece->next = nullptr;
    if (d->tail != nullptr) {
        d->tail->next = piece;
    } else {
        d->head = piece;
    }
    d->tail = piece;
}

// Reads what the pipe holds into pieces, without waiting, until it is
// empty, ends or fails, or the backlog is full.  A piece partly filled is
// queued only when nothing else waits to be decoded, so that pieces are
// full and few whatever the sizes the interpreter writes in.
void DrainPipe(Drain *d)
{
    while (!d->ended) {
        Piece *piece = d->filling;
        if (piece == nullptr) {
            if (d->backlog >= backlogLimit) {
                return;
            }
            piece = d->spares;
            if (piece != nullptr) {
                d->spares = piece->next;
            } else {
                piece = static_cast<Piece *>(malloc(sizeof(Piece)));
                if (piece == nullptr) {
                    d->ended = true;
                    d->error = ENOMEM;
                    return;
                }
            }
            piece->length = 0;
            d->filling = piece;
            d->backlog += sizeof(Piece);
        }
        ssize_t n = read(d->fd, piece->bytes + leftRoom + piece->length,
                         readSize - piece->length);
        if (n > 0) {
            piece->length += (size_t)n;
            if (piece->length == readSize) {
                Queue(d, piece);
                d->filling = nullptr;
            }
            continue;
        }
        int error = (n < 0) ? errno : 0;
        if (error == EINTR) {
            continue;
        }
        bool empty = error == EAGAIN;
        if (piece->length > 0 && (!empty || d->head == nullptr)) {
            Queue(d, piece);
            d->filling = nullptr;
        }
        if (!empty) {
            d->ended = true;
            d->error = error;
        }
        return;
    }
}

// Appends LENGTH bytes at BYTES to BUFFER.  False when memory runs out.
bool AppendOutput(Kez_DBuffer buffer, const unsigned char *bytes,
                  size_t length)
{
    // The buffer's own growth turns linear past a few MiB: the hundreds of
    // MiB of many pages would be copied over and over.
    size_t kept = Kez_DBuffer_Length(buffer);
    if (!Kez_DBuffer_Resize(buffer, kept + readSize + kept / 2)) {
        return false;
    }
    unsigned char *area = Kez_DBuffer_Extend(buffer, readSize);
    if (area == nullptr) {
        return false;
    }
    memcpy(area, bytes, length);
    Kez_DBuffer_SetLength(buffer, kept + length);
    return true;
}

void FreePieces(Piece *piece)
{
    while (piece != nullptr) {
        Piece *next = piece->next;
        free(piece);
        piece = next;
    }
}

// Reads the interpreter's output from OUTFD into BUFFER until it ends.
// False with a message when the output is refused or the interpreter
// stalls or grows past its bounds.
bool ReadOutput(Tcl_Interp *interp, int gsPid, int outFd, Kez_DBuffer buffer,
                KezPpmWatch *watchPtr)
{
    Tcl_DString msg;
    Tcl_DStringInit(&msg);
    int64_t lastOutput = NowMs();
    int64_t lastCheck = lastOutput;
    const int64_t deadline = lastOutput + TotalLimitMs();
    std::string late = "the document ran past " +
                       std::to_string((long long)(TotalLimitMs() / 1000)) +
                       " seconds";
    const char *failure = nullptr;
#ifdef F_SETPIPE_SZ
    // Room for a sixth of a letter page at 150 dpi: the interpreter writes
    // on while a piece is decoded.  Where the system refuses, the pipe
    // stays as it is.
    fcntl(outFd, F_SETPIPE_SZ, 1 << 20);
#endif
    Drain d = {};
    d.fd = outFd;
    int flags = fcntl(outFd, F_GETFL);
    if (flags < 0 || fcntl(outFd, F_SETFL, flags | O_NONBLOCK) < 0) {
        failure = Tcl_ErrnoMsg(errno);
    }
    // The output not yet decoded is in BUFFER, or with HELD in the piece
    // last decoded, as VIEW (a buffer over its bytes; BUFFER is then empty).
    Piece *held = nullptr;
    Kez_DBufferRec view = {};
    bool done = failure != nullptr;
    while (!done) {
        DrainPipe(&d);
        int64_t now = NowMs();
        Piece *piece = d.head;
        const bool arrived = piece != nullptr;
        if (arrived) {
            d.head = piece->next;
            if (d.head == nullptr) {
                d.tail = nullptr;
            }
            d.backlog -= sizeof(Piece);
            Piece *freed = piece;
            Kez_DBuffer checked = buffer;
            size_t left = (held != nullptr) ? Kez_DBuffer_Length(&view)
                                            : Kez_DBuffer_Length(buffer);
            if (left <= leftRoom) {
                unsigned char *start = piece->bytes + leftRoom - left;
                if (held != nullptr) {
                    memmove(start, Kez_DBuffer_Bytes(&view), left);
                } else if (left > 0) {
                    memcpy(start, Kez_DBuffer_Bytes(buffer), left);
                }
                Kez_DBuffer_SetLength(buffer, 0);
                freed = held;
                held = piece;
                view.bytes = start;
                view.size = view.length = left + piece->length;
                checked = &view;
            } else {
                bool appended =
                    (held == nullptr ||
                     AppendOutput(buffer, Kez_DBuffer_Bytes(&view),
                                  Kez_DBuffer_Length(&view))) &&
                    AppendOutput(buffer, piece->bytes + leftRoom,
                                 piece->length);
                if (held != nullptr) {
                    KeepSpare(&d, held);
                    held = nullptr;
                }
                if (!appended) {
                    Kez_DBuffer_SetLength(buffer, 0);
                    KeepSpare(&d, piece);
                    failure = "out of memory";
                    break;
                }
            }
            if (freed != nullptr) {
                KeepSpare(&d, freed);
            }
            lastOutput = now;
            if (!KezPpmWatchCheck(interp, watchPtr, checked, &msg)) {
                break;
            }
        } else if (d.ended) {
            if (d.error == ENOMEM) {
                failure = "out of memory";
            } else if (d.error != 0) {
                failure = Tcl_ErrnoMsg(d.error);
            }
            break;
        }
        if (!arrived && now - lastOutput >= quietLimitMs) {
            failure = "timeout";
        } else if (now >= deadline) {
            failure = late.c_str();
        } else if (now - lastCheck >= tickMs) {
            lastCheck = now;
            if (ResidentBytes(gsPid) >= residentLimit) {
                failure = "out of memory";
            }
        }
        done = failure != nullptr;
        if (!done && !arrived) {
            // Nothing to decode: wait for the pipe.  A piece partly filled
            // is queued by the next drain.
            struct pollfd pfd = {outFd, POLLIN, 0};
            if (poll(&pfd, 1, tickMs) < 0 && errno != EINTR) {
                failure = Tcl_ErrnoMsg(errno);
                done = true;
            }
        }
    }
    if (held != nullptr) {
        // What is left goes to the buffer, for the end of the stream.
        if (!AppendOutput(buffer, Kez_DBuffer_Bytes(&view),
                          Kez_DBuffer_Length(&view)) &&
            failure == nullptr && Tcl_DStringLength(&msg) == 0) {
            failure = "out of memory";
        }
        free(held);
    }
    FreePieces(d.head);
    free(d.filling);
    FreePieces(d.spares);
    bool ok = failure == nullptr && Tcl_DStringLength(&msg) == 0;
    if (failure != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error reading from ghostscript: %s",
                                       failure));
    } else if (!ok) {
        Tcl_DStringResult(interp, &msg);
    }
    Tcl_DStringFree(&msg);
    return ok;
}

} // namespace

namespace {

// Decodes the image of header H at B into a new picture appended to CHAIN.
// False with the memory message in MSG.
bool DecodeImage(Tcl_Interp *interp, const unsigned char *b,
                 const KezPpmHeader &h, Kez_Chain *chain, std::string *msg)
{
    // The decoder writes every pixel: the page needs no clearing first.
    Kez_Picture picture = KezPictCreateUnfilledOrNull(h.width, h.height);
    if (picture == nullptr) {
        Kez_PictureMemoryError(interp, h.width, h.height);
        *msg = Tcl_GetStringResult(interp);
        return false;
    }
    KezPnmDecodeRaw(b + h.dataStart, h.format, h.maxval, picture);
    picture->flags &= ~KEZ_PIC_UNINITIALIZED;
    Kez_Chain_Append(chain, picture);
    return true;
}

// Reads the images of BUFFER from its cursor into CHAIN, the pages before
// them having had PIXELS pixels.  False with the message in the result.
bool StreamToPictures(Tcl_Interp *interp, Kez_DBuffer buffer,
                      Kez_Chain *chain, uint64_t pages, uint64_t pixels)
{
    const unsigned char *b = Kez_DBuffer_Bytes(buffer);
    size_t length = Kez_DBuffer_Length(buffer);
    size_t pos = Kez_DBuffer_Cursor(buffer);
    std::string msg;
    while (NextImage(b, length, &pos)) {
        KezPpmHeader h;
        ScanStatus status = ScanHeader(b, length, pos, &h, &msg);
        if (status == SCAN_MORE) {
            msg = "can't read PBM bitmap: short file";
            break;
        }
        if (status == SCAN_ERROR) {
            std::string line = (msg == unknownHeader)
                                   ? GsErrorLine(b, length, pos, true)
                                   : std::string();
            if (!line.empty()) {
                msg = "ghostscript: " + line;
            }
            break;
        }
        if (h.dataSize > length - h.dataStart) {
            msg = "short pbm file";
            break;
        }
        pages++;
        pixels += (uint64_t)h.width * (uint64_t)h.height;
        if (TooMuchOutput(pages, pixels, &msg) ||
            !DecodeImage(interp, b, h, chain, &msg)) {
            break;
        }
        pos = h.dataStart + (size_t)h.dataSize;
    }
    Kez_DBuffer_SetCursor(buffer, pos);
    if (msg.empty()) {
        return true;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
    return false;
}

} // namespace

// A thread faulting in a page picture's memory, so that neither the
// decoding nor the interpreter waits on the kernel clearing fresh pages.
// It only asks the kernel to map the pages: their contents are not
// touched, so the decoding may write them meanwhile.
struct KezPageFaulter {
    pthread_t thread;
    void *start;
    size_t length;
    std::atomic<bool> finished;
    KezPageFaulter *next;    // The watch's other threads.
};

namespace {

void *FaultIn(void *data)
{
    KezPageFaulter *faulter = static_cast<KezPageFaulter *>(data);
#ifdef MADV_POPULATE_WRITE
    // Where the system lacks it, the decoding faults the pages in.
    madvise(faulter->start, faulter->length, MADV_POPULATE_WRITE);
#endif
    faulter->finished.store(true);
    return nullptr;
}

// Waits for the threads faulting in memory of the watch's: all of them, or
// only those that have finished.
void JoinFaulters(KezPpmWatch *watchPtr, bool all = true)
{
    KezPageFaulter **linkPtr = &watchPtr->faulter;
    while (*linkPtr != nullptr) {
        KezPageFaulter *faulter = *linkPtr;
        if (!all && !faulter->finished.load()) {
            linkPtr = &faulter->next;
            continue;
        }
        pthread_join(faulter->thread, nullptr);
        *linkPtr = faulter->next;
        Kez_Free(faulter);
    }
}

// A picture of W x H whose pixel memory (not even its row padding) is not
// touched yet: with faultAhead a thread faults it in, and the decoding may
// write it meanwhile; else it is faulted in here.  NULL when memory runs
// out.
Kez_Picture NewPagePicture(KezPpmWatch *watchPtr, int w, int h)
{
    if (!watchPtr->faultAhead) {
        return KezPictCreateUnfilledOrNull(w, h);
    }
    Kez_Picture picture = KezPictCreateUntouchedOrNull(w, h);
    if (picture == nullptr) {
        return nullptr;
    }
    JoinFaulters(watchPtr, false);
    // The whole pages of the pixels: the block's first and last pages may
    // hold other data, which the decoding faults in as before.
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t first = reinterpret_cast<uintptr_t>(picture->bits);
    uintptr_t last = first + (uintptr_t)picture->pixelsPerRow *
                                 (uintptr_t)picture->height * 4;
    first = (first + page - 1) & ~(page - 1);
    last &= ~(page - 1);
    if (last <= first) {
        return picture;
    }
    KezPageFaulter *faulter = static_cast<KezPageFaulter *>(
        Kez_Malloc(sizeof(KezPageFaulter)));
    if (faulter == nullptr) {
        return picture;
    }
    faulter->start = reinterpret_cast<void *>(first);
    faulter->length = last - first;
    new (&faulter->finished) std::atomic<bool>(false);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int error = pthread_create(&faulter->thread, nullptr, FaultIn, faulter);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error != 0) {
        Kez_Free(faulter);
        return picture;
    }
    faulter->next = watchPtr->faulter;
    watchPtr->faulter = faulter;
    return picture;
}

// A picture for the pending image of the watch: the spare when it has the
// image's size; NULL when memory runs out.
Kez_Picture TakePicture(KezPpmWatch *watchPtr, int w, int h)
{
    Kez_Picture picture = watchPtr->spare;
    watchPtr->spare = nullptr;
    if (picture != nullptr && picture->width == w && picture->height == h) {
        return picture;
    }
    if (picture != nullptr) {
        JoinFaulters(watchPtr);
        Kez_FreePicture(picture);
    }
    return NewPagePicture(watchPtr, w, h);
}

// Whether a picture for a next page of header H is made ahead, the pages
// so far having had PIXELS pixels: not where such a page would be refused,
// nor for pages so large that one made in vain would weigh.
bool WantSpare(uint64_t pixels, const KezPpmHeader &h)
{
    uint64_t area = (uint64_t)h.width * (uint64_t)h.height;
    return area <= spareLimit / 4 &&
           pixels + area <= KezFmtFixedBudget() / 4;
}

// Decodes the rows of the pending image whose data is in the LENGTH bytes
// at BYTES.  True once the image is complete.
bool DecodeArrivedRows(KezPpmWatch *watchPtr, const unsigned char *bytes,
                       size_t length)
{
    KezPpmHeader &h = watchPtr->header;
    size_t rowBytes = (size_t)(h.dataSize / (uint64_t)h.height);
    size_t rows = std::min((length - h.dataStart) / rowBytes,
                           (size_t)(h.height - watchPtr->rows));
    if (rows > 0) {
        if (watchPtr->scaleMaxval != h.maxval) {
            KezPnmMakeScale(watchPtr->scale, h.maxval);
            watchPtr->scaleMaxval = h.maxval;
        }
        h.dataStart += KezPnmDecodeRawRows(
            bytes + h.dataStart, h.format, h.maxval, watchPtr->scale,
            watchPtr->picture, watchPtr->rows, watchPtr->rows + (int)rows);
        watchPtr->rows += (int)rows;
    }
    return watchPtr->rows == h.height;
}

} // namespace

bool KezPpmWatchCheck(Tcl_Interp *interp, KezPpmWatch *watchPtr,
                      Kez_DBuffer buffer, Tcl_DString *msg)
{
    const unsigned char *bytes = Kez_DBuffer_Bytes(buffer);
    size_t length = Kez_DBuffer_Length(buffer);
    std::string text;
    // More bytes than F pixels of the widest samples and their headers
    // could take: comments without end, say.
    bool ok = length <= 6 * KezFmtFixedBudget() + ((size_t)1 << 20) ||
              !TooMuchOutput(0, UINT64_MAX, &text);
    size_t consumed = 0;    // Bytes of the buffer no longer needed.
    while (ok) {
        KezPpmHeader &h = watchPtr->header;
        if (watchPtr->pending) {
            size_t end;
            if (watchPtr->picture != nullptr) {
                // Rows are decoded as they arrive, while the interpreter
                // writes the next ones, and their bytes leave the buffer.
                bool complete = DecodeArrivedRows(watchPtr, bytes, length);
                end = h.dataStart;
                watchPtr->next = end;
                consumed = end;
                if (!complete) {
                    break;
                }
                Kez_Picture picture = watchPtr->picture;
                watchPtr->picture = nullptr;
                if (watchPtr->faultAhead) {
                    KezPictZeroPadding(picture);
                }
                picture->flags &= ~KEZ_PIC_UNINITIALIZED;
                Kez_Chain_Append(watchPtr->chain, picture);
            } else {
                // Its picture could not be had when its header came: it is
                // asked for again once the data is all there.
                if (h.dataSize > length - h.dataStart) {
                    break;
                }
                end = h.dataStart + (size_t)h.dataSize;
                watchPtr->next = end;
                if (!DecodeImage(interp, bytes, h, watchPtr->chain, &text)) {
                    watchPtr->pending = false;
                    ok = false;
                    break;
                }
            }
            watchPtr->pending = false;
            consumed = end;
            if (end == length && watchPtr->spare == nullptr &&
                WantSpare(watchPtr->pixels, h)) {
                // Nothing of the next page yet: the interpreter is
                // rendering it, and its picture is likely of this size.
                watchPtr->spare = NewPagePicture(watchPtr, h.width, h.height);
            }
            continue;
        }
        if (!NextImage(bytes, length, &watchPtr->next)) {
            break;
        }
        // An unfinished header (a long comment) is read again only once
        // its bytes have doubled, so that reading stays linear.
        size_t next = watchPtr->next;
        if (watchPtr->scanned > next &&
            length - next < 2 * (watchPtr->scanned - next)) {
            break;
        }
        ScanStatus status = ScanHeader(bytes, length, next, &h, &text);
        if (status == SCAN_MORE) {
            watchPtr->scanned = length;
            break;
        }
        if (status == SCAN_ERROR) {
            if (text == unknownHeader) {
                // Text where a page should start: the interpreter's own
                // message, once its first line is all there.
                size_t n = std::min(length - next, messageLimit);
                const unsigned char *t = bytes + next;
                if (memchr(t, '\n', n) == nullptr &&
                    memchr(t, '\r', n) == nullptr && n < messageLimit) {
                    watchPtr->scanned = length;
                    break;
                }
                std::string line = GsErrorLine(bytes, length, next, false);
                if (!line.empty()) {
                    text = "ghostscript: " + line;
                }
            }
            ok = false;
            break;
        }
        watchPtr->pages++;
        watchPtr->pixels += (uint64_t)h.width * (uint64_t)h.height;
        if (TooMuchOutput(watchPtr->pages, watchPtr->pixels, &text)) {
            ok = false;
            break;
        }
        if (watchPtr->chain != nullptr) {
            watchPtr->pending = true;
            watchPtr->rows = 0;
            watchPtr->picture = TakePicture(watchPtr, h.width, h.height);
            if (watchPtr->picture != nullptr) {
                watchPtr->next = h.dataStart;
                if (watchPtr->faultAhead && watchPtr->spare == nullptr &&
                    WantSpare(watchPtr->pixels, h)) {
                    // The next page's memory is faulted in while this
                    // one is decoded.
                    watchPtr->spare =
                        NewPagePicture(watchPtr, h.width, h.height);
                }
            }
        } else {
            watchPtr->next = h.dataStart + h.dataSize;
        }
    }
    if (!ok) {
        Tcl_DStringAppend(msg, text.c_str(), (int)text.size());
        return false;
    }
    // What is decoded leaves the buffer: it holds at most the rows of one
    // page, or a page whose picture could not be had yet.
    if (consumed > 0) {
        Kez_DBuffer_DeleteData(buffer, 0, consumed);
        watchPtr->next -= consumed;
        watchPtr->scanned =
            (watchPtr->scanned > consumed) ? watchPtr->scanned - consumed : 0;
        watchPtr->header.dataStart -= watchPtr->pending ? consumed : 0;
    }
    return true;
}

Kez_Chain *KezPpmWatchEnd(Tcl_Interp *interp, KezPpmWatch *watchPtr,
                          Kez_DBuffer buffer)
{
    Kez_Chain *chain = watchPtr->chain;
    watchPtr->chain = nullptr;
    // A page whose data had not all arrived is counted again by the
    // stream reader.
    const KezPpmHeader &h = watchPtr->header;
    uint64_t pages = watchPtr->pages - (watchPtr->pending ? 1 : 0);
    uint64_t pixels =
        watchPtr->pixels -
        (watchPtr->pending ? (uint64_t)h.width * (uint64_t)h.height : 0);
    bool cutShort = watchPtr->pending && watchPtr->picture != nullptr;
    KezPpmWatchFree(watchPtr);
    if (cutShort) {
        // Its rows so far have left the buffer; the reader would find the
        // same header again and too few bytes after it.
        Tcl_SetObjResult(interp, Tcl_NewStringObj("short pbm file", -1));
        KezFmtFreeChain(chain);
        return nullptr;
    }
    Kez_DBuffer_Rewind(buffer);
    if (!StreamToPictures(interp, buffer, chain, pages, pixels)) {
        KezFmtFreeChain(chain);
        return nullptr;
    }
    return chain;
}

void KezPpmWatchFree(KezPpmWatch *watchPtr)
{
    JoinFaulters(watchPtr);
    KezFmtFreeChain(watchPtr->chain);
    watchPtr->chain = nullptr;
    Kez_FreePicture(watchPtr->picture);
    watchPtr->picture = nullptr;
    Kez_FreePicture(watchPtr->spare);
    watchPtr->spare = nullptr;
}

Kez_Chain *KezPpmStreamToPictures(Tcl_Interp *interp, Kez_DBuffer buffer)
{
    Kez_Chain *chain = Kez_Chain_Create();
    if (!StreamToPictures(interp, buffer, chain, 0, 0)) {
        KezFmtFreeChain(chain);
        return nullptr;
    }
    return chain;
}

namespace {

// Runs the interpreter on the document in BUFFER, its output read into the
// buffer and checked (and, with a chain in the watch, decoded) by WATCHPTR.
int RunInterpreter(Tcl_Interp *interp, Kez_DBuffer buffer,
                   KezPsImportSwitches *switchesPtr, KezPpmWatch *watchPtr)
{
    int xdpi = switchesPtr->dpi, ydpi = switchesPtr->dpi;
    if (switchesPtr->dpi <= 0) {
        Tk_Window tkwin = Tk_MainWindow(interp);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        Kez_ScreenDPI(tkwin, &xdpi, &ydpi);
    }
    std::string paper = std::string("-sPAPERSIZE=") +
                        ((switchesPtr->paperSize != nullptr)
                             ? switchesPtr->paperSize
                             : "letter");
    std::string resolution =
        "-r" + std::to_string(xdpi) + "x" + std::to_string(ydpi);
    const char *words[11] = {
        "gs",         switchesPtr->crop ? "-dEPSCrop" : "-dSAFER",
        "-dSAFER",    "-q",
        "-sDEVICE=ppmraw", "-dBATCH",
        paper.c_str(), resolution.c_str(),
        "-dNOPAUSE",  "-sOutputFile=-",
        "-"};
    Tcl_Obj *objv[11];
    for (int i = 0; i < 11; i++) {
        objv[i] = Tcl_NewStringObj(words[i], -1);
        Tcl_IncrRefCount(objv[i]);
    }
    std::string dir = MakeTempDir(interp);
    int result = TCL_ERROR;
    if (!dir.empty()) {
        std::vector<std::string> env = ChildEnvironment(dir);
        std::vector<char *> envp;
        for (std::string &entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        int *pids = nullptr;
        int inFd = -1, outFd = -1;
        int numPids = Kez_CreatePipeline(interp, 11, objv, &pids, &inFd,
                                         &outFd, nullptr, envp.data());
        if (numPids > 0) {
            int gsPid = pids[0];
            int writerPid = StartWriter(buffer, inFd, outFd);
            int writerErrno = errno;
            close(inFd);
            Kez_DBuffer_SetLength(buffer, 0);
            Kez_DBuffer_Rewind(buffer);
            bool ok;
            if (writerPid < 0) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("can't fork process: %s",
                                               Tcl_ErrnoMsg(writerErrno)));
                ok = false;
            } else {
                ok = ReadOutput(interp, gsPid, outFd, buffer, watchPtr);
            }
            close(outFd);
            // A failed read stops both at once; a finished one lets them end.
            // Pages cut short by a signal are no document's output.
            for (int i = 0; i < numPids; i++) {
                int signal = Reap(pids[i], ok ? exitGraceMs : -1);
                if (ok && signal != 0 && i == 0) {
                    Tcl_SetObjResult(interp,
                                     Tcl_ObjPrintf("error reading from "
                                                   "ghostscript: killed by "
                                                   "%s",
                                                   Tcl_SignalId(signal)));
                    ok = false;
                }
            }
            Reap(writerPid, ok ? exitGraceMs : -1);
            if (ok) {
                result = TCL_OK;
            } else {
                Kez_DBuffer_SetLength(buffer, 0);
            }
        }
        Kez_Free(pids);
        RemoveTempDir(dir);
    }
    for (Tcl_Obj *objPtr : objv) {
        Tcl_DecrRefCount(objPtr);
    }
    return result;
}

} // namespace

int PsToPbm(Tcl_Interp *interp, Kez_DBuffer buffer,
            KezPsImportSwitches *switchesPtr)
{
    KezPpmWatch watch = {};
    return RunInterpreter(interp, buffer, switchesPtr, &watch);
}

// Pages are decoded as they arrive, row by row while the interpreter writes
// them; what is left at the end (white space, or an image cut short) goes
// through the stream reader for its message.
Kez_Chain *PsToPicture(Tcl_Interp *interp, Kez_DBuffer buffer,
                       KezPsImportSwitches *switchesPtr)
{
    KezPpmWatch watch = {};
    watch.chain = Kez_Chain_Create();
    watch.faultAhead = true;
    if (RunInterpreter(interp, buffer, switchesPtr, &watch) != TCL_OK) {
        KezPpmWatchFree(&watch);
        return nullptr;
    }
    return KezPpmWatchEnd(interp, &watch, buffer);
}

namespace {

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(KezPsImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-dpi", "number", nullptr,
     offsetof(KezPsImportSwitches, dpi), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezPsImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK_NEG, "-nocrop", "", nullptr,
     offsetof(KezPsImportSwitches, crop), 0, 1, nullptr},
    {KEZ_SWITCH_STRING, "-papersize", "string", nullptr,
     offsetof(KezPsImportSwitches, paperSize), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The document's bytes: the value's bytes whatever its internal form (a
// PDF held as a string is still its bytes); only text holding characters
// past \xff is taken as its UTF-8 string.
int GatherDocument(Tcl_Interp *interp, KezPsImportSwitches *sw,
                   Kez_DBuffer buffer, const char **fileNamePtr)
{
    if (sw->dataObjPtr != nullptr && sw->fileObjPtr != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("more than one import source: use "
                                          "only one -file or -data flag.",
                                          -1));
        return TCL_ERROR;
    }
    if (sw->dataObjPtr == nullptr && sw->fileObjPtr == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("no import source: use -file or "
                                          "-data flag.",
                                          -1));
        return TCL_ERROR;
    }
    if (sw->fileObjPtr != nullptr) {
        *fileNamePtr = Tcl_GetString(sw->fileObjPtr);
        return Kez_DBuffer_LoadFile(interp, *fileNamePtr, buffer);
    }
    static const Tcl_ObjType *byteArrayType = Tcl_GetObjType("bytearray");
    int length;
    const unsigned char *bytes;
    if (sw->dataObjPtr->typePtr == byteArrayType) {
        bytes = Tcl_GetByteArrayFromObj(sw->dataObjPtr, &length);
    } else {
        bytes = (const unsigned char *)Tcl_GetStringFromObj(sw->dataObjPtr,
                                                            &length);
        // Characters past \xff have a lead byte of 0xC4 or above.
        bool wide = false;
        for (int i = 0; i < length && !wide; i++) {
            wide = bytes[i] >= 0xC4;
        }
        if (!wide) {
            bytes = Tcl_GetByteArrayFromObj(sw->dataObjPtr, &length);
        }
    }
    if (!Kez_DBuffer_AppendData(buffer, bytes, (size_t)length)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                  "the data buffer", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

Kez_Chain *KezPsImport(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                       const char **fileNamePtr)
{
    KezPsImportSwitches sw = {};
    sw.crop = 1;
    *fileNamePtr = nullptr;
    Kez_Chain *chain = nullptr;
    if (Kez_ParseSwitches(interp, importSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        if (GatherDocument(interp, &sw, &buffer, fileNamePtr) == TCL_OK) {
            Kez_DBuffer_Rewind(&buffer);
            chain = PsToPicture(interp, &buffer, &sw);
        }
        Kez_DBuffer_Free(&buffer);
    }
    Kez_FreeSwitches(importSpecs, &sw, 0);
    return chain;
}
