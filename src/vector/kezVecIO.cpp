// kezVecIO.cpp --
//
// Moving a vector's values in and out as bytes or text: binread reads
// binary numbers from a channel, export writes raw floats or doubles, and
// print formats values through a printf-style format of our own engine
// (Tcl's formatter takes no doubles for %d and would accept %s).

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__unix__)
#include <unistd.h>
#endif

#include "kezDBuffer.h"
#include "kezUtil.h"
#include "kezVecInt.h"

namespace {

// The text is quoted as it stands, with no escaping. A null pointer gives an empty pair of quotes,
// so callers can build a message without testing the name first.
std::string
Quoted(const char *s)
{
    // A destroyed vector that an operation still holds has no name.
    return std::string("\"") + (s != nullptr ? s : "") + "\"";
}

// Replaces the interpreter's result with MESSAGE. A null INTERP drops the text silently, so
// callers that want only the return code can share the error paths below. The length is passed
// along instead of being found by a search for a terminator.
void
SetMessage(Tcl_Interp *interp, const std::string &message)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(message.data(),
                                          static_cast<int>(message.size())));
    }
}

// ---------------------------------------------------------------------
// binread

enum BinKind { BIN_REAL, BIN_SIGNED, BIN_UNSIGNED };

// Splits a format such as "r4" or "U2" into a kind letter, in either case, and a byte size. Reals
// take 4 or 8 bytes, integers 1, 2, 4 or 8. On failure a message is left and *SIZEPTR is
// untouched, but *KINDPTR may already be set, so callers must use neither after TCL_ERROR.
int
ParseBinFormat(Tcl_Interp *interp, const char *format, BinKind *kindPtr,
               int *sizePtr)
{
    char letter = static_cast<char>(tolower(static_cast<unsigned char>(format[0])));
    int size;
    // The empty string is tested first, because FORMAT + 1 would then point past the terminator.
    // Tcl_GetInt gets no interpreter, since the message is written here and names the whole
    // format.
    if (format[0] == '\0' || Tcl_GetInt(nullptr, format + 1, &size) != TCL_OK) {
        SetMessage(interp, "unknown binary format " + Quoted(format) +
                               ": incorrect byte size");
        return TCL_ERROR;
    }
    switch (letter) {
    case 'r':
        *kindPtr = BIN_REAL;
        if (size != 4 && size != 8) {
            SetMessage(interp, "can't handle format " + Quoted(format));
            return TCL_ERROR;
        }
        break;
    case 'i':
    case 'u':
        *kindPtr = (letter == 'i') ? BIN_SIGNED : BIN_UNSIGNED;
        if (size != 1 && size != 2 && size != 4 && size != 8) {
            SetMessage(interp, "can't handle format " + Quoted(format));
            return TCL_ERROR;
        }
        break;
    default:
        SetMessage(interp, "unknown binary format " + Quoted(format) +
                               ": should be either i#, r#, u# (where # is "
                               "size in bytes)");
        return TCL_ERROR;
    }
    *sizePtr = size;
    return TCL_OK;
}

// Turns SIZE bytes in native order at P into a double; any byte swapping has to be done
// beforehand. The values are copied out with memcpy because P may have no suitable alignment. SIZE
// must have passed ParseBinFormat, since the default branches read 8 bytes for any size they don't
// list.
double
ConvertElement(const unsigned char *p, BinKind kind, int size)
{
    switch (kind) {
    case BIN_REAL:
        if (size == 4) {
            float f;
            memcpy(&f, p, 4);
            return f;
        } else {
            double d;
            memcpy(&d, p, 8);
            return d;
        }
    case BIN_SIGNED:
        // The signed type makes the sign extend on the way to double: the byte 0xFF gives -1 here
        // and 255 in the unsigned branch.
        switch (size) {
        case 1: return static_cast<int8_t>(p[0]);
        case 2: { int16_t v; memcpy(&v, p, 2); return v; }
        case 4: { int32_t v; memcpy(&v, p, 4); return v; }
        // A double holds whole numbers exactly only up to 2^53, so larger 64-bit values are
        // rounded: 9007199254740993 is stored as 9007199254740992.
        default: { int64_t v; memcpy(&v, p, 8); return static_cast<double>(v); }
        }
    default:
        switch (size) {
        case 1: return p[0];
        case 2: { uint16_t v; memcpy(&v, p, 2); return v; }
        case 4: { uint32_t v; memcpy(&v, p, 4); return v; }
        default: { uint64_t v; memcpy(&v, p, 8); return static_cast<double>(v); }
        }
    }
}

// Elements per read when no count is given.
const long BINREAD_CHUNK = 1L << 17;

// Reads up to WANT bytes of a plain file channel at offset POS straight
// into DEST with the system's read, without passing them through the
// channel's buffer, and moves the channel past them; *READPTR tells how
// many.  Left at 0 (for Tcl_Read to do) when the channel holds buffered
// bytes or has no descriptor.  Returns an errno value on failure.
int
ReadFileDirect(Tcl_Channel channel, Tcl_WideInt pos, char *dest, long want,
               long *readPtr)
{
    *readPtr = 0;
#if defined(__unix__)
    ClientData handle;
    // pread goes to the descriptor and knows nothing of bytes the channel has already taken in or
    // not yet written out. With either present, the file and the channel would disagree about what
    // lies at POS.
    if (Tcl_InputBuffered(channel) != 0 || Tcl_OutputBuffered(channel) != 0 ||
        Tcl_GetChannelHandle(channel, TCL_READABLE, &handle) != TCL_OK) {
        return 0;
    }
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    long done = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from DONE until WANT is met
    // or the file ends. The offset is passed on each call and the descriptor's own position
    // doesn't move, which is why the channel has to be moved by a seek afterwards.
    while (done < want) {
        size_t piece = static_cast<size_t>(std::min<long>(want - done, 1L << 30));
        ssize_t got = pread(fd, dest + done, piece, pos + done);
        if (got < 0) {
            // A signal arrived before any data did: the same piece is asked for again.
            if (errno == EINTR) {
                continue;
            }
            // The seek may overwrite the error number, so it is saved first and then handed to Tcl
            // for the caller's Tcl_GetErrno.
            int code = errno;
            Tcl_Seek(channel, pos + done, SEEK_SET);
            Tcl_SetErrno(code);
            *readPtr = done;
            return code;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    // The channel is moved past what was read, so that a later Tcl_Read goes on from there and
    // doesn't deliver the same bytes twice.
    if (Tcl_Seek(channel, pos + done, SEEK_SET) < 0) {
        // The channel can't be moved past them: read them again through it.
        Tcl_Seek(channel, pos, SEEK_SET);
        return 0;
    }
    *readPtr = done;
#else
    (void)channel;
    (void)pos;
    (void)dest;
    (void)want;
#endif
    return 0;
}

}  // namespace

namespace kezvec {

// Reads numbers from a channel into the vector, from its end or from the -at index onwards,
// overwriting what is there and growing the vector as needed. Whole files of native doubles are
// read straight into the vector's storage; all else goes through a buffer, where elements are
// swapped and converted. FIRST is the next index to write and TOTAL the number stored so far; both
// paths advance them together. The result is TOTAL.
int
BinreadOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *chanName = Tcl_GetString(objv[2]);
    int mode;
    Tcl_Channel channel = Tcl_GetChannel(interp, chanName, &mode);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    if (!(mode & TCL_READABLE)) {
        SetMessage(interp, "channel " + Quoted(chanName) +
                               " wasn't opened for reading");
        return TCL_ERROR;
    }
    BinKind kind = BIN_REAL;
    int size = 8;
    bool swap = false;
    long count = 0;
    long first = vecPtr->length;
    int i = 3;
    // The count is optional and is told from a switch by its first character. A negative number
    // also begins with "-", so it is taken as a switch word and not as a count. A count of 0 means
    // the same as none: read to the end of the data.
    if (objc > 3 && Tcl_GetString(objv[3])[0] != '-') {
        if (Kez_GetLongFromObj(interp, objv[3], &count) != TCL_OK) {
            return TCL_ERROR;
        }
        if (count < 0) {
            SetMessage(interp, "count can't be negative");
            return TCL_ERROR;
        }
        i = 4;
    }
    for (; i < objc; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (strcmp(word, "-swap") == 0) {
            swap = true;
        } else if (strcmp(word, "-format") == 0) {
            if (++i >= objc) {
                SetMessage(interp, "missing arg after " + Quoted(word));
                return TCL_ERROR;
            }
            if (ParseBinFormat(interp, Tcl_GetString(objv[i]), &kind, &size) !=
                TCL_OK) {
                return TCL_ERROR;
            }
        } else if (strcmp(word, "-at") == 0) {
            if (++i >= objc) {
                SetMessage(interp, "missing arg after " + Quoted(word));
                return TCL_ERROR;
            }
            const char *at = Tcl_GetString(objv[i]);
            int index;
            if (Kez_Vec_GetIndex(interp, vecPtr, at, &index, 0, nullptr) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            // An index equal to the length is accepted and means the first position after the last
            // element, the same as leaving -at out.
            if (index < 0 || index > vecPtr->length) {
                SetMessage(interp, "index " + Quoted(at) + " is out of range");
                return TCL_ERROR;
            }
            first = index;
        }
    }
    // Sizes from the count are checked in 64 bits before anything is read.
    // A count is read in pieces of a bounded buffer: a large count asks for
    // no memory the data doesn't fill.
    long perRead = (count > 0) ? std::min(count, BINREAD_CHUNK) : BINREAD_CHUNK;
    // Element positions are ints, so FIRST + COUNT must not pass INT_MAX. The test subtracts
    // instead of adding, so it can't overflow itself.
    if (count > 0 && (count > INT_MAX - first ||
                      count > static_cast<long>(SIZE_MAX / 8))) {
        SetMessage(interp, "can't allocate " + std::to_string(count) +
                               " elements for vector " +
                               Quoted(vecPtr->name ? vecPtr->name : ""));
        return TCL_ERROR;
    }
    // A handler of a reflected channel may close it while it is read: the
    // channel is held open until the operation is done with it.
    Tcl_RegisterChannel(nullptr, channel);
    struct ChannelHold {
        Tcl_Channel channel;
        ~ChannelHold() { Tcl_UnregisterChannel(nullptr, channel); }
    } channelHold{channel};
    // Binary translation turns off end-of-line and encoding conversion, which would otherwise
    // alter the bytes of the numbers or change how many there are.
    if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") !=
        TCL_OK) {
        return TCL_ERROR;
    }
    long total = 0;
    // Whether every piece was written at the vector's end as it stood then:
    // the reads of a reflected channel run scripts that may change the
    // vector between pieces.
    bool appends = true;
    // Large reads go through a large channel buffer (fewer system calls);
    // the channel gets its own size back afterwards.
    int oldBufferSize = Tcl_GetChannelBufferSize(channel);
    // 1 << 20 bytes is also what one full piece of 8-byte elements takes: 131072 * 8 = 1048576.
    // The guard below is declared after channelHold and so is destroyed before it: the old size is
    // put back while the channel is still held.
    Tcl_SetChannelBufferSize(channel, 1 << 20);
    struct BufferSizeGuard {
        Tcl_Channel channel;
        int size;
        ~BufferSizeGuard() { Tcl_SetChannelBufferSize(channel, size); }
    } bufferGuard{channel, oldBufferSize};
    // Doubles in native order from a file: room for the rest of the file
    // at once, read straight into the vector.  Only a plain file qualifies:
    // a reflected channel or a stacked transform runs scripts inside
    // Tcl_Read, which may move or free the vector's storage.
    const Tcl_ChannelType *typePtr = Tcl_GetChannelType(channel);
    bool plainFile = Tcl_GetTopChannel(channel) == channel &&
                     typePtr != nullptr && typePtr->typeName != nullptr &&
                     strcmp(typePtr->typeName, "file") == 0;
    // Only this format has the same layout in the file as in the vector's array of doubles. Every
    // other one needs a conversion, a swap or a limit on the count, and goes through the buffer.
    if (plainFile && count == 0 && kind == BIN_REAL && size == 8 && !swap) {
        Tcl_WideInt pos = Tcl_Tell(channel);
        Tcl_WideInt end = (pos >= 0) ? Tcl_Seek(channel, 0, SEEK_END) : -1;
        // The seek to the end was only to measure the file; this returns the channel to where the
        // read has to begin.
        if (pos >= 0 && end >= 0) {
            Tcl_Seek(channel, pos, SEEK_SET);
        }
        // A length that is not a whole number of doubles is left to the
        // loop below, which reports the short read before storing anything.
        Tcl_WideInt n = (end > pos && pos >= 0 && (end - pos) % 8 == 0)
                            ? (end - pos) / 8
                            : 0;
        if (n > 0 && n <= INT_MAX - first && first + n > vecPtr->size &&
            Kez_Vec_SetSize(nullptr, vecPtr, static_cast<int>(first + n)) !=
                TCL_OK) {
            n = 0;
        }
        if (n > 0 && Kez_Vec_Own(interp, vecPtr, static_cast<int>(first)) !=
                         TCL_OK) {
            return TCL_ERROR;
        }
        if (n > 0) {
            // This has to be tested before the length is raised below. Afterwards FIRST would no
            // longer equal the length, and a plain append would look like an overwrite.
            appends = appends && first == vecPtr->length;
            long bytesRead = 0;
            long want = static_cast<long>(n) * 8;
            char *dest = reinterpret_cast<char *>(vecPtr->values + first);
            if (ReadFileDirect(channel, pos, dest, want, &bytesRead) != 0) {
                SetMessage(interp, std::string("error reading channel: ") +
                                       Tcl_ErrnoMsg(Tcl_GetErrno()));
                return TCL_ERROR;
            }
            // Does the whole read when ReadFileDirect left it at 0, and otherwise only what is
            // still missing. A file that turns out shorter than measured makes Tcl_Read return
            // less than asked for, which ends the loop.
            while (bytesRead < want) {
                int piece = static_cast<int>(std::min<long>(want - bytesRead,
                                                            1L << 30));
                int got = Tcl_Read(channel, dest + bytesRead, piece);
                if (got < 0) {
                    SetMessage(interp, std::string("error reading channel: ") +
                                           Tcl_ErrnoMsg(Tcl_GetErrno()));
                    return TCL_ERROR;
                }
                bytesRead += got;
                if (got < piece) {
                    break;
                }
            }
            // The length follows the bytes that really arrived, not the measured size, so elements
            // that were never read don't become part of the vector. It is raised only when the
            // data reaches beyond the old end: 10 values read at index 0 of a vector of 50 leave
            // the length at 50.
            long got = bytesRead / 8;
            if (first + got > vecPtr->length) {
                vecPtr->length = static_cast<int>(first + got);
                vecPtr->last = vecPtr->length - 1;
            }
            first += got;
            total += got;
            if (bytesRead % 8 != 0) {
                SetMessage(interp, "error reading channel: short read");
                return TCL_ERROR;
            }
        }
    }
    std::vector<unsigned char> buffer;
    buffer.reserve(static_cast<size_t>(perRead) * size);
    // This also runs after the direct read, unless the channel is at its end, and continues from
    // the advanced FIRST and TOTAL. It then normally finds no bytes and stops after one pass.
    while (!Tcl_Eof(channel)) {
        // With a count, the last piece is cut to what remains: 300000 elements are read as 131072,
        // 131072 and 37856.
        long want = (count > 0) ? std::min(perRead, count - total) : perRead;
        // Without a count there was no check up front, so each piece is limited here to the
        // indexes an int can still hold.
        if (count == 0 && want > INT_MAX - first) {
            want = INT_MAX - first;
            if (want <= 0) {
                SetMessage(interp, "can't allocate more elements for vector " +
                                       Quoted(vecPtr->name ? vecPtr->name : ""));
                return TCL_ERROR;
            }
        }
        buffer.resize(static_cast<size_t>(want) * size);
        long bytesRead = 0;
        // Tcl_Read takes an int count: large counts are read in pieces.
        while (bytesRead < static_cast<long>(buffer.size())) {
            long piece = std::min<long>(static_cast<long>(buffer.size()) - bytesRead,
                                        1L << 30);
            int got = Tcl_Read(channel,
                               reinterpret_cast<char *>(buffer.data()) + bytesRead,
                               static_cast<int>(piece));
            if (got < 0) {
                SetMessage(interp, std::string("error reading channel: ") +
                                       Tcl_ErrnoMsg(Tcl_GetErrno()));
                return TCL_ERROR;
            }
            bytesRead += got;
            // Fewer bytes than asked for means the end of the data, or a non-blocking channel that
            // has no more at the moment. Either way the bytes in hand are the last of this
            // operation.
            if (got < piece) {
                break;
            }
        }
        // The bytes must make whole elements. With i4, 10 bytes leave a remainder of 2 and the
        // piece is refused before any of it is stored.
        if (bytesRead % size != 0) {
            SetMessage(interp, "error reading channel: short read");
            return TCL_ERROR;
        }
        long n = bytesRead / size;
        // Reverses the bytes of each element in place, before ConvertElement reads them in native
        // order. Single bytes have no order to change.
        if (swap && size > 1) {
            for (long k = 0; k < n; k++) {
                std::reverse(buffer.begin() + k * size,
                             buffer.begin() + (k + 1) * size);
            }
        }
        // Compared before the length changes below. An empty piece writes nothing, so it can't
        // turn an append into an overwrite.
        appends = appends && (n == 0 || first == vecPtr->length);
        if (first + n > vecPtr->length &&
            Kez_Vec_ChangeLength(interp, vecPtr, static_cast<int>(first + n)) !=
                TCL_OK) {
            return TCL_ERROR;
        }
        if (Kez_Vec_Own(interp, vecPtr, static_cast<int>(first)) != TCL_OK) {
            return TCL_ERROR;
        }
        // The address is taken anew for each piece and only after the calls above. One kept from
        // an earlier pass could be stale, since the vector may have grown or been changed by a
        // script in between.
        double *dest = vecPtr->values + first;
        if (kind == BIN_REAL && size == 8) {
            memcpy(dest, buffer.data(), static_cast<size_t>(n) * 8);
        } else {
            for (long k = 0; k < n; k++) {
                dest[k] = ConvertElement(buffer.data() + k * size, kind, size);
            }
        }
        first += n;
        total += n;
        // Stops when the count is met or the piece came up short. A full piece means there may be
        // more, so the loop goes round again.
        if ((count > 0 && total >= count) ||
            bytesRead < static_cast<long>(buffer.size())) {
            break;
        }
    }
    // The vector is told once, after the last piece. The narrower notice for appended values is
    // used only if nothing before the old end was written; a single piece stored elsewhere calls
    // for the general one.
    if (appends) {
        Kez_Vec_Appended(vecPtr);
    } else {
        Kez_Vec_Changed(vecPtr);
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(total));
    return TCL_OK;
}

}  // namespace kezvec

namespace {

// ---------------------------------------------------------------------
// export

struct ExportSwitches {
    // First and last index to export, both included.
    int from, to;
    double empty;
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
};

// Each entry names the field of ExportSwitches it fills by its offset, so the types of the fields
// have to match the kinds given here. The two index switches share kezVecIndexSwitch, whose
// clientData must point to the vector before the table is parsed.
Kez_SwitchSpec exportSwitches[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(ExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(ExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-from", "index", nullptr,
     offsetof(ExportSwitches, from), 0, 0, &kezVecIndexSwitch},
    {KEZ_SWITCH_CUSTOM, "-to", "index", nullptr, offsetof(ExportSwitches, to),
     0, 0, &kezVecIndexSwitch},
    {KEZ_SWITCH_DOUBLE, "-empty", "value", nullptr,
     offsetof(ExportSwitches, empty), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

}  // namespace

namespace kezvec {

// Writes the chosen range as raw floats or doubles in native byte order. The bytes are gathered in
// one buffer, which then goes to a file, to a Tcl variable or, with neither switch, back as base64
// text in the result. Once the buffer exists, every outcome runs through the cleanup at the end
// and only CODE differs.
int
ExportOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *format = Tcl_GetString(objv[2]);
    bool isDouble = strcmp(format, "double") == 0;
    if (!isDouble && strcmp(format, "float") != 0) {
        SetMessage(interp, "unknown export format " + Quoted(format));
        return TCL_ERROR;
    }
    // The defaults cover the whole vector. An empty one gives a last index of -1, so the loop
    // below never runs and the buffer stays empty.
    ExportSwitches switches = {0, vecPtr->length - 1, kezNaN, nullptr, nullptr};
    // The index switch is a shared object, also used by print, so it is pointed at this vector
    // right before each parse.
    kezVecIndexSwitch.clientData = vecPtr;
    if (Kez_ParseSwitches(interp, exportSwitches, objc - 3, objv + 3, &switches,
                          0) < 0) {
        Kez_FreeSwitches(exportSwitches, &switches, 0);
        return TCL_ERROR;
    }
    Kez_DBuffer buffer = Kez_DBuffer_Create();
    bool skipEmpty = (switches.empty == 0.0);
    for (int i = switches.from; i <= switches.to && i < vecPtr->length; i++) {
        double v = vecPtr->values[i];
        if (skipEmpty && !Kez_VecFinite(v)) {
            continue;
        }
        if (isDouble) {
            Kez_DBuffer_AppendData(buffer, reinterpret_cast<unsigned char *>(&v),
                                   sizeof(v));
        } else {
            // Narrowing to float keeps about 7 significant digits of the double's 15 or more.
            float f = static_cast<float>(v);
            Kez_DBuffer_AppendData(buffer, reinterpret_cast<unsigned char *>(&f),
                                   sizeof(f));
        }
    }
    int code = TCL_OK;
    // If both -file and -data are given, the file wins and the variable isn't set. For either
    // target the result is cleared on success, so that the command returns nothing.
    if (switches.fileObjPtr != nullptr) {
        code = Kez_DBuffer_SaveFile(interp, Tcl_GetString(switches.fileObjPtr),
                                    buffer);
        if (code == TCL_OK) {
            Tcl_ResetResult(interp);
        }
    } else if (switches.dataObjPtr != nullptr) {
        Tcl_Obj *bytes = Kez_DBuffer_ByteArrayObj(buffer);
        // A reference is held across the call, so the object outlives a failed assignment and is
        // released once, below, in both cases.
        Tcl_IncrRefCount(bytes);
        if (Tcl_ObjSetVar2(interp, switches.dataObjPtr, nullptr, bytes, 0) ==
            nullptr) {
            code = TCL_ERROR;
        } else {
            Tcl_ResetResult(interp);
        }
        Tcl_DecrRefCount(bytes);
    } else {
        Tcl_SetObjResult(interp, Kez_DBuffer_Base64EncodeToObj(buffer));
    }
    Kez_DBuffer_Destroy(buffer);
    Kez_FreeSwitches(exportSwitches, &switches, 0);
    return code;
}

}  // namespace kezvec

namespace {

// ---------------------------------------------------------------------
// The format engine of print and values -format.

// The longest field width or precision accepted; a value's text is never
// longer than this plus a number's digits.
const int MAX_FIELD = 1 << 20;

// A format cut into segments: one conversion each; the first segment also
// holds any text before its conversion.
struct Segments {
    std::string format;
    std::vector<size_t> starts;  // Where each segment begins.
};

// Finds the conversions in FORMAT, passing over "%%", and records where each segment begins. "x=%g
// y=%g" has conversions at 2 and 7, so the starts are 0 and 7 and the segments "x=%g y=" and "%g".
// Text after a conversion thus belongs to that conversion's segment. STARTS stays empty if there
// is no conversion; callers must test for that before they use it.
void
CutSegments(const char *format, Segments &segs)
{
    segs.format = format;
    segs.starts.clear();
    std::vector<size_t> conversions;
    const std::string &f = segs.format;
    for (size_t i = 0; i < f.size(); i++) {
        if (f[i] != '%') {
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            i++;
            continue;
        }
        conversions.push_back(i);
    }
    if (conversions.empty()) {
        return;
    }
    segs.starts.push_back(0);
    for (size_t j = 1; j < conversions.size(); j++) {
        segs.starts.push_back(conversions[j]);
    }
}

// Writes a NaN or an infinity for an integer conversion, which has no digits for it. Of the format
// only the width and the "-" flag count: a width of 5 gives "  nan", or "nan  " with the flag. A
// width smaller than the text doesn't cut it.
void
AppendEmpty(std::string &out, double v, bool leftAlign, int width)
{
    const char *text = std::isnan(v) ? "nan" : (v < 0) ? "-inf" : "inf";
    int len = static_cast<int>(strlen(text));
    int pad = std::max(width - len, 0);
    if (!leftAlign) {
        out.append(pad, ' ');
    }
    out += text;
    if (leftAlign) {
        out.append(pad, ' ');
    }
}

// Drops the fraction towards zero, 3.9 to 3 and -3.9 to -3, and clamps what doesn't fit: 1e300
// gives LLONG_MAX. V must not be NaN, which would pass both tests and reach the cast.
long long
TruncateToLong(double v)
{
    double t = std::trunc(v);
    // The constant isn't representable as a double and rounds to 2^63, the first value too large.
    // Hence ">=": converting 2^63 to long long would be undefined.
    if (t >= 9223372036854775807.0) {
        return LLONG_MAX;
    }
    if (t <= -9223372036854775808.0) {
        return LLONG_MIN;
    }
    return static_cast<long long>(t);
}

// Formats segment [start, end) of FORMAT with the values from position POS;
// positions beyond LAST produce nothing for their conversion.
int
FormatSegment(Tcl_Interp *interp, const std::string &format, size_t start,
              size_t end, const double *values, long pos, long last,
              std::string &out)
{
    size_t i = start;
    while (i < end) {
        char c = format[i];
        if (c != '%') {
            out += c;
            i++;
            continue;
        }
        if (i + 1 < end && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        i++;
        auto ended = [&]() {
            SetMessage(interp, "format string ended in middle of field "
                               "specifier");
            return TCL_ERROR;
        };
        // POS is the same for every conversion in the segment; only an explicit position moves
        // away from it.
        long valuePos = pos;
        // An XPG position: digits followed by "$".
        size_t j = i;
        while (j < end && isdigit(static_cast<unsigned char>(format[j]))) {
            j++;
        }
        if (j > i && j < end && format[j] == '$') {
            long n = strtol(format.c_str() + i, nullptr, 10);
            // At most 9 digits are allowed, which keeps N far from overflow. Positions begin at 1
            // and are relative to POS: with POS at 4, "%2$g" prints values[5].
            if (n <= 0 || j - i > 9) {
                SetMessage(interp, "\"%n$\" argument index out of range");
                return TCL_ERROR;
            }
            valuePos = pos + n - 1;
            i = j + 1;
        }
        // The format for snprintf is rebuilt from the parts accepted here, leaving out the
        // position and the size modifier: "%1$-8.3lf" becomes "%-8.3f". It therefore takes exactly
        // one argument, of a type known below.
        std::string spec = "%";
        bool leftAlign = false;
        while (i < end && strchr("-#0 +", format[i]) != nullptr) {
            leftAlign |= (format[i] == '-');
            spec += format[i++];
        }
        if (i < end && format[i] == '*') {
            SetMessage(interp, "can't specify '*' in field width");
            return TCL_ERROR;
        }
        int width = 0;
        while (i < end && isdigit(static_cast<unsigned char>(format[i]))) {
            width = width * 10 + (format[i] - '0');
            // Tested after every digit, so the next multiplication by 10 starts from at most
            // MAX_FIELD and can't overflow an int.
            if (width > MAX_FIELD) {
                SetMessage(interp, "format field width is too large");
                return TCL_ERROR;
            }
            spec += format[i++];
        }
        if (i < end && format[i] == '.') {
            spec += format[i++];
            if (i < end && format[i] == '*') {
                SetMessage(interp, "can't specify '*' in precision");
                return TCL_ERROR;
            }
            int precision = 0;
            while (i < end && isdigit(static_cast<unsigned char>(format[i]))) {
                precision = precision * 10 + (format[i] - '0');
                if (precision > MAX_FIELD) {
                    SetMessage(interp, "format precision is too large");
                    return TCL_ERROR;
                }
                spec += format[i++];
            }
        }
        // Of the modifiers only h changes the value printed, and "hh" is treated as a single h.
        // The l forms are accepted but change nothing for the letters allowed, except that "ll"
        // before u is refused.
        int modifier = 0;  // 1: h, 2: l or ll
        bool longLong = false;
        if (i < end && format[i] == 'h') {
            modifier = 1;
            i++;
            if (i < end && format[i] == 'h') {
                i++;
            }
        } else if (i < end && format[i] == 'l') {
            modifier = 2;
            i++;
            if (i < end && format[i] == 'l') {
                longLong = true;
                i++;
            }
        }
        if (i >= end) {
            return ended();
        }
        char letter = format[i++];
        bool isReal = strchr("eEfgG", letter) != nullptr;
        bool isInt = strchr("diouxX", letter) != nullptr;
        if (letter == 's') {
            SetMessage(interp, "can't use %s or %c as field specifier");
            return TCL_ERROR;
        }
        if (!isReal && !isInt) {
            // The whole character, which may take several bytes.
            const char *start = format.c_str() + i - 1;
            int charLength = static_cast<int>(Tcl_UtfNext(start) - start);
            SetMessage(interp, "bad field specifier \"" +
                                   std::string(start, charLength) + "\"");
            return TCL_ERROR;
        }
        if (letter == 'u' && longLong) {
            SetMessage(interp, "unsigned bignum format is invalid");
            return TCL_ERROR;
        }
        // Comes after the whole specifier has been checked, so a bad one is reported even when
        // there is no value left for it. The text around the conversion is still written.
        if (valuePos > last) {
            continue;
        }
        double v = values[valuePos];
        char small[512];
        std::vector<char> large;
        char *buf = small;
        size_t bufSize = sizeof(small);
        if (static_cast<size_t>(width) + 400 > bufSize) {
            large.resize(static_cast<size_t>(width) + 400);
        }
        int written;
        if (isReal) {
            spec += letter;
            // With no buffer, snprintf only measures the text. The real call follows once there is
            // room for it.
            written = snprintf(nullptr, 0, spec.c_str(), v);
        } else if (!Kez_VecFinite(v)) {
            AppendEmpty(out, v, leftAlign, width);
            continue;
        } else {
            long long iv = TruncateToLong(v);
            // Integers are passed as long long whatever modifier was given, so the specifier must
            // say "ll" to match: "%hd" is printed through "%lld".
            spec += "ll";
            spec += letter;
            bool isSigned = (letter == 'd' || letter == 'i');
            // The narrowing that h asks for is done on the value itself: 70000 prints as 4464 with
            // "%hd", and -1 as 65535 with "%hu".
            if (modifier == 1) {
                iv = isSigned ? static_cast<short>(iv)
                              : static_cast<unsigned short>(iv);
            }
            written = isSigned
                          ? snprintf(nullptr, 0, spec.c_str(), iv)
                          : snprintf(nullptr, 0, spec.c_str(),
                                     static_cast<unsigned long long>(iv));
        }
        if (written < 0) {
            SetMessage(interp, "max size for a Tcl value exceeded");
            return TCL_ERROR;
        }
        // WRITTEN leaves out the terminating null, hence the 1. "%600d" needs 601 bytes and moves
        // to the heap, while most numbers fit the 512 on the stack.
        if (static_cast<size_t>(written) + 1 > bufSize) {
            large.resize(static_cast<size_t>(written) + 1);
            buf = large.data();
            bufSize = large.size();
        }
        // Repeats the choices made while measuring. Both passes have to format the same value with
        // the same specifier, or WRITTEN won't match the text.
        if (isReal) {
            snprintf(buf, bufSize, spec.c_str(), v);
        } else {
            long long iv = TruncateToLong(v);
            bool isSigned = (letter == 'd' || letter == 'i');
            if (modifier == 1) {
                iv = isSigned ? static_cast<short>(iv)
                              : static_cast<unsigned short>(iv);
            }
            if (isSigned) {
                snprintf(buf, bufSize, spec.c_str(), iv);
            } else {
                snprintf(buf, bufSize, spec.c_str(),
                         static_cast<unsigned long long>(iv));
            }
        }
        out.append(buf, static_cast<size_t>(written));
        // The callers pass the size to Tcl as an int, so longer text could not be handed over.
        if (out.size() > static_cast<size_t>(INT_MAX)) {
            SetMessage(interp, "max size for a Tcl value exceeded");
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

struct PrintSwitches {
    int from, to;
};

Kez_SwitchSpec printSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-from", "index", nullptr,
     offsetof(PrintSwitches, from), 0, 0, &kezVecIndexSwitch},
    {KEZ_SWITCH_CUSTOM, "-to", "index", nullptr, offsetof(PrintSwitches, to),
     0, 0, &kezVecIndexSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

}  // namespace

namespace kezvec {

// Formats a range of elements, with one segment of the format for each. The segments are used in
// turn and start over when they run out: "x=%g y=%g" with the values 1, 2 and 3 gives "x=1 y=2x=3
// y=". The text becomes the result only when every element succeeded.
int
PrintOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *format = Tcl_GetString(objv[2]);
    Segments segs;
    CutSegments(format, segs);
    if (segs.starts.empty()) {
        SetMessage(interp, "format " + Quoted(format) + " contains no specifiers");
        return TCL_ERROR;
    }
    PrintSwitches switches = {0, vecPtr->length - 1};
    kezVecIndexSwitch.clientData = vecPtr;
    if (Kez_ParseSwitches(interp, printSwitches, objc - 3, objv + 3, &switches,
                          0) < 0) {
        return TCL_ERROR;
    }
    // Copied: the values don't change under us, but the vector might.
    std::vector<double> values(vecPtr->values, vecPtr->values + vecPtr->length);
    long last = std::min<long>(switches.to, vecPtr->length - 1);
    std::string out;
    size_t nSegs = segs.starts.size();
    for (long i = switches.from; i <= last; i++) {
        // The segment depends on the element's index, not on how many were printed before. With
        // two segments, a range starting at index 3 begins with the second one.
        size_t s = static_cast<size_t>(i) % nSegs;
        size_t begin = segs.starts[s];
        // The last segment runs to the end of the format, so it carries any trailing text such as
        // a newline.
        size_t end = (s + 1 < nSegs) ? segs.starts[s + 1] : segs.format.size();
        if (FormatSegment(interp, segs.format, begin, end, values.data(), i, last,
                          out) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(out.data(), static_cast<int>(out.size())));
    return TCL_OK;
}

// Checks only that FORMAT has exactly one conversion, with "%%" not counted. Whether that
// conversion is valid shows up when FormatSegment parses it.
int
CheckOneValueFormat(Tcl_Interp *interp, const char *format)
{
    Segments segs;
    CutSegments(format, segs);
    if (segs.starts.empty()) {
        SetMessage(interp, "format " + Quoted(format) + " contains no specifiers");
        return TCL_ERROR;
    }
    if (segs.starts.size() > 1) {
        SetMessage(interp, "format " + Quoted(format) +
                               " contains more than one specifier");
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Formats a single VALUE, treating the whole of FORMAT as one segment and VALUE as an array of
// one. It doesn't count conversions itself: "%g %g" would print the value twice, and "%2$g" would
// print nothing, being past the only position. *OBJPTRPTR is set only on success, to a new object
// that has no reference yet.
int
FormatOneValue(Tcl_Interp *interp, const char *format, double value,
               Tcl_Obj **objPtrPtr)
{
    std::string f = format, out;
    if (FormatSegment(interp, f, 0, f.size(), &value, 0, 0, out) != TCL_OK) {
        return TCL_ERROR;
    }
    *objPtrPtr = Tcl_NewStringObj(out.data(), static_cast<int>(out.size()));
    return TCL_OK;
}

}  // namespace kezvec
