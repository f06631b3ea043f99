// TvPlain.cpp --
//
// The plain-function interface of the core library for C callers: the
// library object, buffers and the run result.  A failure's message stays
// readable through tvErrorText until the next failure.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

#include "TvResult.h"
#include "talvenor.h"

namespace {

// Wraps the C++ library object and buffers in functions that C code can call. A library is opened,
// filled from strings or files, read into buffers and freed through its handle. A buffer must pass
// through TalvenorBufferInit first, is then filled by tvGetData, and can be decoded or dumped
// before it is freed. Most failures go through Failed, which keeps the message per thread, so
// tvErrorText must be called on the thread that saw the failure. TalvenorBufferDecode reports
// through its returned outcome instead, and success does not clear an older message.
thread_local std::string lastError;

// Returns -1 so that callers can record the message and fail in one statement.
int Failed(const std::string &message)
{
    lastError = message;
    return -1;
}

Talvenor::Buffer *HeldBuffer(TalvenorBuffer *buffer)
{
    // The cast gives back the C++ type, so deleting the result runs the Buffer destructor and
    // frees the bytes.
    return static_cast<Talvenor::Buffer *>(buffer->_buffer);
}

} // namespace

extern "C" const char *tvErrorText(void)
{
    // The pointer refers to this thread's string, so a caller that needs the text beyond the next
    // failure must copy it.
    return lastError.c_str();
}

extern "C" TvLibrary *tvLibrary(const char *path)
{
    if (path == nullptr) {
        Failed("no driver file");
        return nullptr;
    }
    std::string error;
    TvLibrary *library = TvLibrary::open(path, &error);
    if (library == nullptr) {
        Failed(error);
    }
    return library;
}

extern "C" int tvPutString(TvLibrary *library, const char *path, const char *text, int append)
{
    if (library == nullptr || path == nullptr || text == nullptr) {
        return Failed("null handle");
    }
    std::string error;
    if (!library->put(path, text, strlen(text), append != 0, &error)) {
        return Failed(error);
    }
    return 0;
}

extern "C" int tvPutFile(TvLibrary *library, const char *path, const char *fileName, int compress, int append)
{
    if (library == nullptr || path == nullptr || fileName == nullptr) {
        return Failed("null handle");
    }
    FILE *f = fopen(fileName, "rb");
    if (f == nullptr) {
        return Failed(std::string("can't open \"") + fileName + "\": " + strerror(errno));
    }
    Talvenor::Buffer data;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        data.append(chunk, n);
    }
    bool readFailed = ferror(f) != 0;
    // Saved before fclose, which may overwrite errno.
    int err = errno;
    fclose(f);
    if (readFailed) {
        return Failed(std::string("can't read \"") + fileName + "\": " + strerror(err));
    }
    if (compress) {
        Talvenor::Outcome outcome;
        // Compressed bytes are not text, so Base64 is applied along with compression. An
        // uncompressed file goes to put as it is, and put encodes it if it finds it binary.
        if (!Talvenor::encoding::encode(outcome, data, TVENC_Z | TVENC_B64)) {
            return Failed(outcome.remark());
        }
    }
    std::string error;
    if (!library->put(path, data.bytes(), data.size(), append != 0, &error)) {
        return Failed(error);
    }
    return 0;
}

extern "C" int tvGetData(TvLibrary *library, const char *path, TalvenorBuffer *buffer)
{
    if (library == nullptr || path == nullptr || buffer == nullptr) {
        return Failed("null handle");
    }
    std::string value, error;
    if (!library->get(path, &value, &error)) {
        return Failed(error);
    }
    // nothrow turns a failed allocation of the object into an error code. The new buffer is built
    // before the old one is deleted, so a failure up to here leaves the caller's data in place.
    Talvenor::Buffer *held = new (std::nothrow) Talvenor::Buffer(value.data(), value.size());
    if (held == nullptr) {
        return Failed("out of memory");
    }
    delete HeldBuffer(buffer);
    buffer->_buffer = held;
    return 0;
}

extern "C" int tvResult(TvLibrary *library)
{
    if (library == nullptr) {
        return Failed("null handle");
    }
    if (TvSaveResult(*library) != 0) {
        return Failed(std::string("can't save results: ") + strerror(errno));
    }
    return 0;
}

// Takes the address of the handle so that it can be nulled; a second call then deletes a null
// pointer, which does nothing.
extern "C" void tvFreeLibrary(TvLibrary **library)
{
    if (library != nullptr) {
        delete *library;
        *library = nullptr;
    }
}

extern "C" int TalvenorBufferInit(TalvenorBuffer *buffer)
{
    if (buffer == nullptr) {
        return -1;
    }
    // Overwrites without freeing, so calling this on a buffer that holds data would leak it. The
    // null makes the later deletes in tvGetData and TalvenorBufferFree harmless.
    buffer->_buffer = nullptr;
    return 0;
}

// Only what the header names can be undone: a value stored as plain text
// has no header and stays as it is.
extern "C" TalvenorOutcome TalvenorBufferDecode(TalvenorBuffer *buffer, int decompress, int decodeBase64)
{
    // This null outcome is what success returns; it is filled in only on failure.
    TalvenorOutcome result = {nullptr};
    Talvenor::Outcome outcome;
    if (buffer == nullptr || HeldBuffer(buffer) == nullptr) {
        outcome.error("buffer holds no data");
        TvOutcomeToCOutcome(&outcome, &result);
        return result;
    }
    Talvenor::Buffer *held = HeldBuffer(buffer);
    unsigned int headerKind = Talvenor::encoding::headerFlags(held->bytes(), held->size());
    if (headerKind == 0) {
        return result;
    }
    // Keeps only the steps that are both named in the header and requested. For a compressed
    // Base64 value with decompress 0 and decodeBase64 1, just the Base64 step remains.
    unsigned int kind = headerKind & ((decompress ? TVENC_Z : 0) | (decodeBase64 ? TVENC_B64 : 0));
    if (kind == 0) {
        return result;
    }
    if (!Talvenor::encoding::decode(outcome, *held, kind)) {
        TvOutcomeToCOutcome(&outcome, &result);
    }
    return result;
}

// The bytes replace FILENAME through a temporary file beside it
// (TvReplaceFile): a link planted there is never followed, a failed dump
// leaves no partial file.
extern "C" int TalvenorBufferDump(TalvenorBuffer *buffer, const char *fileName)
{
    if (buffer == nullptr || HeldBuffer(buffer) == nullptr || fileName == nullptr) {
        return Failed("null handle");
    }
    auto failure = [fileName](const char *what, int err) {
        // An error number of 0 is reported as EIO, so that the message does not describe a failure
        // as success.
        return Failed(std::string("can't ") + what + " \"" + fileName + "\": " + strerror(err != 0 ? err : EIO));
    };
    Talvenor::Buffer *held = HeldBuffer(buffer);
    int err = 0;
    switch (TvReplaceFile(std::string(fileName) + ".XXXXXX", fileName, held->bytes(), held->size(), &err)) {
    case TvReplaceStage::None:
        return 0;
    case TvReplaceStage::Write:
        return failure("write", err);
    // Every stage other than None and Write is reported as a failure to open.
    default:
        return failure("open", err);
    }
}

extern "C" int TalvenorBufferFree(TalvenorBuffer *buffer)
{
    if (buffer == nullptr) {
        return -1;
    }
    delete HeldBuffer(buffer);
    // Nulling the pointer leaves the buffer as TalvenorBufferInit does, ready to be filled or
    // freed again.
    buffer->_buffer = nullptr;
    return 0;
}
