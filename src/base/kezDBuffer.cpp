// kezDBuffer.cpp --
//
// The growable byte buffer: storage that grows by a chunk that doubles up
// to 1 MiB, appenders for binary and text data, conversion to and from Tcl
// objects, whole-file load and save, and Base64/Base85 text.

#include "kezDBuffer.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kezBase64.h"
#include "kezFileCmd.h"
#include "kezUtil.h"

namespace {

constexpr size_t initialChunk = 64;
// Above this the chunk stops doubling: growth becomes linear in 1 MiB steps.
constexpr size_t maxDoublingChunk = 0xfffff;
// Files are read in blocks of this size.
constexpr size_t loadBlockSize = 65536;
// Formatted text up to this size (its NUL included) needs no allocation.
constexpr size_t formatAreaSize = 8192;

// Closes CHAN when this procedure opened it; a caller's channel stays open.
struct ChannelGuard {
    Tcl_Channel chan = nullptr;
    bool owned = false;
    ~ChannelGuard()
    {
        if (chan != nullptr && owned) {
            Tcl_Close(nullptr, chan);
        }
    }
};

} // namespace

extern "C" Kez_DBuffer Kez_DBuffer_Create(void)
{
    auto *buffer =
        static_cast<Kez_DBuffer>(Kez_AssertMalloc(sizeof(Kez_DBufferRec)));
    Kez_DBuffer_Init(buffer);
    return buffer;
}

extern "C" void Kez_DBuffer_Init(Kez_DBuffer buffer)
{
    buffer->bytes = nullptr;
    buffer->size = buffer->length = buffer->cursor = 0;
    buffer->chunk = initialChunk;
}

extern "C" void Kez_DBuffer_Free(Kez_DBuffer buffer)
{
    if (buffer->bytes != nullptr) {
        Kez_Free(buffer->bytes);
    }
    Kez_DBuffer_Init(buffer);
}

extern "C" void Kez_DBuffer_Destroy(Kez_DBuffer buffer)
{
    Kez_DBuffer_Free(buffer);
    Kez_Free(buffer);
}

extern "C" int Kez_DBuffer_Resize(Kez_DBuffer buffer, size_t n)
{
    if (buffer->size > n) {
        return 1;
    }
    // Sizes this close to the address space can't be rounded up.
    if (n > SIZE_MAX / 2) {
        return 0;
    }
    size_t m = n + 1;
    size_t chunk = buffer->chunk;
    while (m >= chunk && chunk <= maxDoublingChunk) {
        chunk += chunk;
    }
    size_t newSize = (m / chunk + 1) * chunk;
    void *bytes = (buffer->bytes == nullptr) ? Kez_Malloc(newSize)
                                             : Kez_Realloc(buffer->bytes,
                                                           newSize);
    if (bytes == nullptr) {
        return 0;
    }
    buffer->chunk = chunk;
    buffer->bytes = static_cast<unsigned char *>(bytes);
    buffer->size = newSize;
    return 1;
}

extern "C" unsigned char *Kez_DBuffer_Extend(Kez_DBuffer buffer, size_t n)
{
    size_t oldLength = buffer->length;
    if (n > SIZE_MAX - oldLength ||
        !Kez_DBuffer_Resize(buffer, oldLength + n)) {
        return nullptr;
    }
    buffer->length = oldLength + n;
    return buffer->bytes + oldLength;
}

extern "C" int Kez_DBuffer_SetLength(Kez_DBuffer buffer, size_t n)
{
    if (!Kez_DBuffer_Resize(buffer, n)) {
        return 0;
    }
    buffer->length = n;
    return 1;
}

namespace {

// True when BYTES lie inside the buffer's storage, which growth may move.
bool IsInside(Kez_DBuffer buffer, const unsigned char *bytes)
{
    return buffer->bytes != nullptr && bytes >= buffer->bytes &&
           bytes < buffer->bytes + buffer->size;
}

} // namespace

extern "C" int Kez_DBuffer_AppendData(Kez_DBuffer buffer,
                                      const unsigned char *bytes, size_t n)
{
    // Bytes of the buffer itself are found again after a move.
    bool inside = IsInside(buffer, bytes);
    size_t from = inside ? static_cast<size_t>(bytes - buffer->bytes) : 0;
    unsigned char *p = Kez_DBuffer_Extend(buffer, n);
    if (p == nullptr) {
        return 0;
    }
    if (n > 0) {
        memcpy(p, inside ? buffer->bytes + from : bytes, n);
    }
    return 1;
}

extern "C" void Kez_DBuffer_AppendByte(Kez_DBuffer buffer, unsigned char byte)
{
    Kez_DBuffer_AppendData(buffer, &byte, 1);
}

// Multi-byte values are stored least significant byte first, whatever the
// host's byte order.
extern "C" void Kez_DBuffer_AppendShort(Kez_DBuffer buffer, uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xff),
                                    static_cast<unsigned char>(value >> 8)};
    Kez_DBuffer_AppendData(buffer, bytes, 2);
}

extern "C" void Kez_DBuffer_AppendInt(Kez_DBuffer buffer, uint32_t value)
{
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value & 0xff),
        static_cast<unsigned char>((value >> 8) & 0xff),
        static_cast<unsigned char>((value >> 16) & 0xff),
        static_cast<unsigned char>(value >> 24)};
    Kez_DBuffer_AppendData(buffer, bytes, 4);
}

extern "C" int Kez_DBuffer_Concat(Kez_DBuffer buffer, Kez_DBuffer src)
{
    return Kez_DBuffer_AppendData(buffer, src->bytes, src->length);
}

extern "C" int Kez_DBuffer_AppendString(Kez_DBuffer buffer, const char *text,
                                        int length)
{
    size_t n = (length < 0) ? strlen(text) : static_cast<size_t>(length);
    return Kez_DBuffer_AppendData(
        buffer, reinterpret_cast<const unsigned char *>(text), n);
}

extern "C" int Kez_DBuffer_VarAppend(Kez_DBuffer buffer, ...)
{
    va_list args;
    va_start(args, buffer);
    int result = 1;
    for (const char *text = va_arg(args, const char *); text != nullptr;
         text = va_arg(args, const char *)) {
        if (!Kez_DBuffer_AppendString(buffer, text, -1)) {
            result = 0;
            break;
        }
    }
    va_end(args);
    return result;
}

// Formats into a local area, or into a temporary one of the measured size
// when the text is longer, and appends from there: nothing is ever cut, and
// arguments that lie in the buffer itself are read before it grows (and
// perhaps moves).
extern "C" size_t Kez_DBuffer_Format(Kez_DBuffer buffer, const char *fmt, ...)
{
    char local[formatAreaSize];
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    int n = vsnprintf(local, sizeof(local), fmt, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return 0;
    }
    size_t count = static_cast<size_t>(n);
    char *text = local;
    if (count >= sizeof(local)) {
        text = static_cast<char *>(Kez_Malloc(count + 1));
        if (text == nullptr) {
            va_end(again);
            return 0;
        }
        vsnprintf(text, count + 1, fmt, again);
    }
    va_end(again);
    int appended = Kez_DBuffer_AppendData(
        buffer, reinterpret_cast<const unsigned char *>(text), count);
    if (text != local) {
        Kez_Free(text);
    }
    return appended ? count : 0;
}

extern "C" int Kez_DBuffer_InsertData(Kez_DBuffer buffer,
                                      const unsigned char *bytes, size_t n,
                                      size_t offset)
{
    size_t oldLength = buffer->length;
    if (offset > oldLength) {
        return 0;
    }
    // Bytes of the buffer itself would move under the copy: take them
    // aside first.
    unsigned char *copy = nullptr;
    if (n > 0 && IsInside(buffer, bytes)) {
        copy = static_cast<unsigned char *>(Kez_Malloc(n));
        if (copy == nullptr) {
            return 0;
        }
        memcpy(copy, bytes, n);
        bytes = copy;
    }
    int result = 0;
    if (Kez_DBuffer_Extend(buffer, n) != nullptr) {
        unsigned char *at = buffer->bytes + offset;
        memmove(at + n, at, oldLength - offset);
        if (n > 0) {
            memcpy(at, bytes, n);
        }
        result = 1;
    }
    if (copy != nullptr) {
        Kez_Free(copy);
    }
    return result;
}

extern "C" int Kez_DBuffer_DeleteData(Kez_DBuffer buffer, size_t offset,
                                      size_t n)
{
    if (offset > buffer->length || n > buffer->length - offset) {
        return 0;
    }
    // Nothing to move; a buffer without storage has no pointer to move by.
    if (n == 0) {
        return 1;
    }
    unsigned char *at = buffer->bytes + offset;
    memmove(at, at + n, buffer->length - offset - n);
    buffer->length -= n;
    return 1;
}

extern "C" char *Kez_DBuffer_String(Kez_DBuffer buffer)
{
    if (!Kez_DBuffer_Resize(buffer, buffer->length)) {
        return nullptr;
    }
    buffer->bytes[buffer->length] = '\0';
    return reinterpret_cast<char *>(buffer->bytes);
}

extern "C" Tcl_Obj *Kez_DBuffer_ByteArrayObj(Kez_DBuffer buffer)
{
    return Tcl_NewByteArrayObj(buffer->bytes,
                               static_cast<int>(buffer->length));
}

extern "C" Tcl_Obj *Kez_DBuffer_StringObj(Kez_DBuffer buffer)
{
    return Tcl_NewStringObj(reinterpret_cast<const char *>(buffer->bytes),
                            static_cast<int>(buffer->length));
}

extern "C" unsigned char *Kez_DBuffer_SetFromObj(Kez_DBuffer buffer,
                                                 Tcl_Obj *objPtr)
{
    int numBytes;
    const char *text = Tcl_GetStringFromObj(objPtr, &numBytes);
    size_t n = static_cast<size_t>(numBytes);
    if (!Kez_DBuffer_Resize(buffer, n)) {
        return nullptr;
    }
    memcpy(buffer->bytes, text, n);
    buffer->length = n;
    return buffer->bytes;
}

namespace {

// Where the blocks of a load go.
struct LoadTarget {
    Tcl_Interp *interp;
    const char *name;
    Kez_DBuffer buffer;
};

int FeedBuffer(void *data, Tcl_Obj *blockObj)
{
    auto *target = static_cast<LoadTarget *>(data);
    int length;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(blockObj, &length);
    if (Kez_DBuffer_AppendData(target->buffer, bytes,
                               static_cast<size_t>(length)) == 0) {
        Tcl_ResetResult(target->interp);
        Tcl_AppendResult(target->interp, "can't allocate memory to read \"",
                         target->name, "\"", nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

// Reads the channel to its end in 64 KiB blocks.  The length is kept in a
// size_t so files of any size the memory holds can be loaded.  The blocks
// go through Tcl_ReadChars into a byte array: Tcl_ReadRaw would skip input
// the channel has already buffered for an earlier read of the caller's, and
// Tcl_Read crashes the core when a reflected channel's handler reads the
// same channel again.  The channel is binary, so the bytes are unchanged.
static int ReadWholeChannel(Tcl_Interp *interp, Tcl_Channel chan,
                            const char *name, Kez_DBuffer buffer)
{
    LoadTarget target = {interp, name, buffer};
    int result = KezReadChannel(interp, chan, name, "error reading %s: %s",
                                static_cast<int>(loadBlockSize), FeedBuffer,
                                &target);
    if (result != TCL_OK) {
        Kez_DBuffer_Free(buffer);
    }
    return result;
}

extern "C" int Kez_DBuffer_LoadFile(Tcl_Interp *interp, const char *fileName,
                                    Kez_DBuffer buffer)
{
    ChannelGuard guard;
    const char *name = fileName;
    if (fileName[0] == '@') {
        name = fileName + 1;
        int mode;
        guard.chan = Tcl_GetChannel(interp, name, &mode);
        if (guard.chan == nullptr) {
            return TCL_ERROR;
        }
        if ((mode & TCL_READABLE) == 0) {
            Tcl_AppendResult(interp, "can't read from \"", name, "\"",
                             nullptr);
            return TCL_ERROR;
        }
    } else {
        guard.chan = Kez_OpenFileChannel(interp, fileName, "r", 0);
        if (guard.chan == nullptr) {
            return TCL_ERROR;
        }
        guard.owned = true;
    }
    if (Tcl_SetChannelOption(interp, guard.chan, "-encoding", "binary") !=
            TCL_OK ||
        Tcl_SetChannelOption(interp, guard.chan, "-translation", "binary") !=
            TCL_OK) {
        return TCL_ERROR;
    }
    Kez_DBuffer_Init(buffer);
    return ReadWholeChannel(interp, guard.chan, name, buffer);
}

extern "C" int Kez_DBuffer_SaveFile(Tcl_Interp *interp, const char *fileName,
                                    Kez_DBuffer buffer)
{
    Tcl_Channel chan = Kez_OpenFileChannel(interp, fileName, "w", 0660);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") !=
            TCL_OK ||
        Tcl_SetChannelOption(interp, chan, "-encoding", "binary") != TCL_OK) {
        Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    // Tcl_Write takes an int count: larger buffers go out in pieces.
    long long numWritten = 0;
    size_t done = 0;
    while (done < buffer->length) {
        size_t piece = buffer->length - done;
        if (piece > INT_MAX) {
            piece = INT_MAX;
        }
        int n = Tcl_Write(chan,
                          reinterpret_cast<const char *>(buffer->bytes + done),
                          static_cast<int>(piece));
        if (n < 0) {
            numWritten = -1;
            break;
        }
        done += static_cast<size_t>(n);
        numWritten = static_cast<long long>(done);
        if (static_cast<size_t>(n) != piece) {
            break;
        }
    }
    // Buffered output is only written out by the close, which can fail too.
    if (Tcl_Close(interp, chan) != TCL_OK) {
        return TCL_ERROR;
    }
    if (numWritten != static_cast<long long>(buffer->length)) {
        Tcl_SetObjResult(
            interp,
            Tcl_ObjPrintf("short file \"%s\" : wrote %lld of %llu bytes.",
                          fileName, numWritten,
                          static_cast<unsigned long long>(buffer->length)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

extern "C" int Kez_DBuffer_Base64Decode(Tcl_Interp *interp, const char *text,
                                        size_t length, Kez_DBuffer buffer)
{
    size_t numBytes = length;
    unsigned char *bytes = Kez_Base64_Decode(interp, text, &numBytes);
    if (bytes == nullptr) {
        return TCL_ERROR;
    }
    Kez_DBuffer_Free(buffer);
    buffer->bytes = bytes;
    buffer->size = buffer->length = numBytes;
    return TCL_OK;
}

extern "C" Tcl_Obj *Kez_DBuffer_Base64EncodeToObj(Kez_DBuffer buffer)
{
    return Kez_Base64_EncodeToObj(buffer->bytes, buffer->length);
}

// Encodes into space reserved for the codec's worst case, then trims the
// length to what was written.
template <typename Encoder>
static int AppendEncoded(Kez_DBuffer buffer, const unsigned char *bytes,
                         size_t n, size_t length, Encoder encode)
{
    size_t oldLength = buffer->length;
    bool inside = IsInside(buffer, bytes);
    size_t from = inside ? static_cast<size_t>(bytes - buffer->bytes) : 0;
    char *area = reinterpret_cast<char *>(Kez_DBuffer_Extend(buffer, length));
    if (area == nullptr) {
        return 0;
    }
    size_t numBytes = encode(inside ? buffer->bytes + from : bytes, n, area);
    KEZ_ASSERT(numBytes < length);
    buffer->length = oldLength + numBytes;
    return 1;
}

extern "C" int Kez_DBuffer_AppendBase64(Kez_DBuffer buffer,
                                        const unsigned char *bytes, size_t n)
{
    return AppendEncoded(buffer, bytes, n, Kez_Base64_MaxBufferLength(n),
                         Kez_Base64_Encode);
}

extern "C" int Kez_DBuffer_AppendBase85(Kez_DBuffer buffer,
                                        const unsigned char *bytes, size_t n)
{
    return AppendEncoded(buffer, bytes, n, Kez_Base85_MaxBufferLength(n),
                         Kez_Base85_Encode);
}
