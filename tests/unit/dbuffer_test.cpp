// Dynamic buffers: the growth rule, editing, conversion, exhaustion that
// leaves the buffer unchanged, whole-file load and save (channels given
// with "@" stay open) and the Base64/Base85 appenders.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kez.h"
#include "kezBase64.h"
#include "kezDBuffer.h"

namespace {

// Allocations larger than this fail while it is not 0.
size_t failAbove = 0;

// Refuses only sizes strictly above the limit, so small allocations go on working while a large
// one fails.
void *LimitedMalloc(size_t size)
{
    return (failAbove != 0 && size > failAbove) ? nullptr : malloc(size);
}

// A refusal leaves the old block untouched and valid, as realloc does when it fails. The buffer
// can therefore keep its contents.
void *LimitedRealloc(void *ptr, size_t size)
{
    return (failAbove != 0 && size > failAbove) ? nullptr : realloc(ptr, size);
}

class AllocEnvironment : public testing::Environment {
  public:
    void SetUp() override
    {
        // The limit takes effect only if these functions are installed here, which has to happen
        // before the library allocates. All three use the C heap, so free matches both allocators.
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(LimitedMalloc, LimitedRealloc, free);
        }
        Tcl_FindExecutable(nullptr);
    }
};

// The initialiser registers the environment before main runs, and gtest calls its SetUp ahead of
// the first test. gtest owns the object and deletes it.
const testing::Environment *const allocEnv =
    testing::AddGlobalTestEnvironment(new AllocEnvironment);

// Takes the length from the buffer and not from a NUL, so binary contents compare in full.
std::string Contents(Kez_DBuffer buffer)
{
    return std::string(reinterpret_cast<const char *>(buffer->bytes),
                       buffer->length);
}

// A buffer owned by the test.
struct Buffer {
    // Created with the object and destroyed with it, also when an ASSERT leaves the test early. A
    // Buffer must not be copied, as both copies would destroy the same pointer.
    Kez_DBuffer b = Kez_DBuffer_Create();
    ~Buffer() { Kez_DBuffer_Destroy(b); }
    Kez_DBuffer operator->() const { return b; }
    // Lets a Buffer be passed straight to the library's functions, while the arrow operator
    // reaches the fields.
    operator Kez_DBuffer() const { return b; }
};

struct TestInterp {
    Tcl_Interp *interp = Tcl_CreateInterp();
    // Deletes the interpreter at the end of the scope, early returns from a failed ASSERT
    // included.
    ~TestInterp() { Tcl_DeleteInterp(interp); }
    operator Tcl_Interp *() const { return interp; }
    std::string Result() const { return Tcl_GetStringResult(interp); }
};

// The process id keeps runs at the same time apart, and the name keeps the tests of one run apart.
std::string TempPath(const char *name)
{
    const char *dir = getenv("TMPDIR");
    return std::string((dir != nullptr) ? dir : "/tmp") + "/kez-dbuffer-" +
           std::to_string(getpid()) + "-" + name;
}

// Makes n bytes that differ from block to block. n should be at least 5, because the five bytes
// put in at the start would lengthen a shorter string.
std::string BinaryPattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the sequence: byte 256
        // becomes 1 and not 0, so a lost or exchanged block shows up.
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    // The length 5 is given because the literal contains a NUL and would otherwise end after two
    // bytes.
    s.replace(0, 5, "\r\n\0\x1a\xff", 5); // Bytes a translation would touch.
    return s;
}

} // namespace

TEST(DBuffer, NewBufferIsEmpty)
{
    Kez_DBufferRec rec;
    Kez_DBuffer_Init(&rec);
    EXPECT_EQ(rec.bytes, nullptr);
    EXPECT_EQ(rec.size, 0u);
    EXPECT_EQ(rec.length, 0u);
    EXPECT_EQ(rec.cursor, 0u);
    // The first growth step is set from the start, although nothing has been allocated yet.
    EXPECT_EQ(rec.chunk, 64u);
    Kez_DBuffer_Free(&rec); // Nothing to release.
    EXPECT_EQ(rec.bytes, nullptr);
}

TEST(DBuffer, GrowthBySixtyFourThenDoubling)
{
    Buffer b;
    Kez_DBuffer_AppendByte(b, 'x');
    EXPECT_EQ(b->size, 64u);
    unsigned char *first = b->bytes;
    // Brings the length to 63. One byte of the 64 always stays spare, so the storage is now as
    // full as it gets without moving.
    for (int i = 1; i < 63; i++) {
        Kez_DBuffer_AppendByte(b, 'x');
    }
    EXPECT_EQ(b->length, 63u);
    EXPECT_EQ(b->size, 64u);
    EXPECT_EQ(b->bytes, first);
    // The 64th byte would use up the spare one, so the step doubles to 128 and the size follows.
    Kez_DBuffer_AppendByte(b, 'x');
    EXPECT_EQ(b->size, 128u);
    EXPECT_EQ(b->chunk, 128u);
    EXPECT_EQ(Contents(b), std::string(64, 'x'));
}

TEST(DBuffer, ChunkStopsDoublingAtOneMebibyte)
{
    Buffer b;
    // The step doubles from 64 until it exceeds the 1000 bytes asked for, which gives 1024 for
    // both step and size.
    ASSERT_EQ(Kez_DBuffer_Resize(b, 1000), 1);
    EXPECT_EQ(b->chunk, 1024u);
    EXPECT_EQ(b->size, 1024u);
    // The step stops at 1 MiB. The request of 3 MiB needs one more byte, which three steps can't
    // hold, so the size becomes four.
    ASSERT_EQ(Kez_DBuffer_Resize(b, 3u << 20), 1);
    EXPECT_EQ(b->chunk, 1u << 20);
    EXPECT_EQ(b->size, 4u << 20);  // Smallest multiple above n + 1.
    ASSERT_EQ(Kez_DBuffer_Resize(b, (4u << 20) + 5), 1);
    EXPECT_EQ(b->size, 5u << 20); // Linear from now on.
    // Asking for less never shrinks.
    ASSERT_EQ(Kez_DBuffer_Resize(b, 10), 1);
    EXPECT_EQ(b->size, 5u << 20);
    // Freeing also puts the step back to 64, so the next use grows from the beginning.
    Kez_DBuffer_Free(b);
    EXPECT_EQ(b->chunk, 64u);
    EXPECT_EQ(b->size, 0u);
}

TEST(DBuffer, SizeAboveAnyAddressSpaceFails)
{
    Buffer b;
    Kez_DBuffer_AppendString(b, "abc", -1);
    // One byte more than SIZE_MAX would wrap to 0 and look like a tiny request; it has to fail
    // instead.
    EXPECT_EQ(Kez_DBuffer_Resize(b, SIZE_MAX), 0);
    // Added to the current length of 3, this count would wrap to 1.
    EXPECT_EQ(Kez_DBuffer_Extend(b, SIZE_MAX - 1), nullptr);
    EXPECT_EQ(Contents(b), "abc");
}

TEST(DBuffer, AppendersAndByteOrder)
{
    Buffer b;
    Kez_DBuffer_AppendByte(b, 0x01);
    // Numbers go in with the low byte first: 0x0302 is stored as 02 03.
    Kez_DBuffer_AppendShort(b, 0x0302);
    Kez_DBuffer_AppendInt(b, 0x07060504);
    EXPECT_EQ(Contents(b), std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
    // A length of 3 takes just the first three characters, and -1 takes the text up to its NUL.
    EXPECT_EQ(Kez_DBuffer_AppendString(b, "abcdef", 3), 1);
    EXPECT_EQ(Kez_DBuffer_AppendString(b, "xyz", -1), 1);
    // The null pointer ends the list of texts; an empty text adds nothing and doesn't end it.
    EXPECT_EQ(Kez_DBuffer_VarAppend(b, "1", "", "23", nullptr), 1);
    EXPECT_EQ(Contents(b).substr(7), "abcxyz123");
    // Appending a buffer to itself doubles it.
    Buffer c;
    Kez_DBuffer_AppendString(c, "0123456789abcdefghijklmnopqrstuvwxyz", -1);
    // The text has 36 characters. The first call needs 72 bytes and the second 144, so both times
    // the storage outgrows its size while it is also the source.
    ASSERT_EQ(Kez_DBuffer_Concat(c, c), 1);
    ASSERT_EQ(Kez_DBuffer_Concat(c, c), 1);
    std::string s = "0123456789abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(Contents(c), s + s + s + s);
}

TEST(DBuffer, FormatIsNeverCut)
{
    Buffer b;
    // The result is the number of characters added by this call, not the length of the buffer.
    EXPECT_EQ(Kez_DBuffer_Format(b, "%d-%s", 42, "x"), 4u);
    std::string big(10000, 'q');
    EXPECT_EQ(Kez_DBuffer_Format(b, "[%s]", big.c_str()), 10002u);
    EXPECT_EQ(Contents(b), "42-x[" + big + "]");
    // Around the size that is formatted without an allocation.
    for (size_t n : {8190u, 8191u, 8192u, 8193u}) {
        Buffer e;
        std::string text(n, 'e');
        EXPECT_EQ(Kez_DBuffer_Format(e, "%s", text.c_str()), n);
        EXPECT_EQ(Contents(e), text) << n;
    }
    // Text that fits the free space exactly (its NUL too) needs no growth.
    Buffer c;
    Kez_DBuffer_Resize(c, 10);
    // The size is 64, which leaves 63 characters beside the NUL.
    size_t room = c->size - 1;
    EXPECT_EQ(Kez_DBuffer_Format(c, "%s", std::string(room, 'r').c_str()),
              room);
    EXPECT_EQ(Contents(c), std::string(room, 'r'));
    EXPECT_LT(c->length, c->size);
    // Arguments may be the buffer's own text, also when the buffer has to
    // grow (and move) to take the result.
    Buffer d;
    std::string s(40, 's');
    Kez_DBuffer_AppendString(d, s.c_str(), -1);
    const char *own = Kez_DBuffer_String(d);
    // Makes sure that the next call must grow: 40 bytes are there and 40 + 1 + 40 = 81 are added.
    // The arguments point into the old storage and have to be read before it goes away.
    ASSERT_EQ(d->size, 64u);
    EXPECT_EQ(Kez_DBuffer_Format(d, "%s|%s", own, own), 81u);
    EXPECT_EQ(Contents(d), s + s + "|" + s);
}

TEST(DBuffer, InsertAndDelete)
{
    Buffer b;
    Kez_DBuffer_AppendString(b, "abcdefg", -1);
    // Deleting past the end changes nothing.
    EXPECT_EQ(Kez_DBuffer_DeleteData(b, 5, 3), 0);
    EXPECT_EQ(Contents(b), "abcdefg");
    // An offset beyond the length of 7 is refused even when there is nothing to delete.
    EXPECT_EQ(Kez_DBuffer_DeleteData(b, 8, 0), 0);
    // Offset 4 plus 3 bytes ends exactly at the length, the furthest a deletion may reach.
    EXPECT_EQ(Kez_DBuffer_DeleteData(b, 4, 3), 1);
    EXPECT_EQ(Contents(b), "abcd");
    // The end itself is a valid offset for deleting nothing.
    EXPECT_EQ(Kez_DBuffer_DeleteData(b, 4, 0), 1);
    const auto *xy = reinterpret_cast<const unsigned char *>("XY");
    // The arguments are the data, its length and the offset. The steps give "aXYbcd", then
    // "aXYbcdXY" with offset 6 as the end, then "XYaXYbcdXY".
    EXPECT_EQ(Kez_DBuffer_InsertData(b, xy, 2, 1), 1);
    EXPECT_EQ(Kez_DBuffer_InsertData(b, xy, 2, 6), 1); // At the end.
    EXPECT_EQ(Kez_DBuffer_InsertData(b, xy, 2, 0), 1);
    EXPECT_EQ(Contents(b), "XYaXYbcdXY");
    // An offset beyond the end is refused rather than leaving a gap.
    EXPECT_EQ(Kez_DBuffer_InsertData(b, xy, 2, 11), 0);
    EXPECT_EQ(Contents(b), "XYaXYbcdXY");
    // A buffer without storage: deleting nothing succeeds without moving
    // bytes through a null pointer.
    Buffer none;
    EXPECT_EQ(Kez_DBuffer_DeleteData(none, 0, 0), 1);
    EXPECT_EQ(Kez_DBuffer_DeleteData(none, 0, 1), 0);
    EXPECT_EQ(none->bytes, nullptr);
}

TEST(DBuffer, OwnBytesSurviveGrowth)
{
    // Each call grows the buffer past its first chunk, so the storage moves
    // while its own bytes are being copied.
    Buffer b;
    std::string s(40, 'a');
    // 40 letters and 22 digits make 62 bytes, just under the first size of 64, so adding 22 more
    // must move the storage.
    s += "0123456789012345678901";
    Kez_DBuffer_AppendString(b, s.c_str(), -1);
    ASSERT_EQ(b->size, 64u);
    ASSERT_EQ(Kez_DBuffer_AppendData(b, b->bytes + 40, 22), 1);
    EXPECT_EQ(Contents(b), s + s.substr(40));
    Buffer c;
    Kez_DBuffer_AppendString(c, s.c_str(), -1);
    // The source lies behind the insertion point. Opening the gap shifts it by 22 bytes in
    // addition to the move, and the inserted bytes must still be the original digits.
    ASSERT_EQ(Kez_DBuffer_InsertData(c, c->bytes + 40, 22, 10), 1);
    EXPECT_EQ(Contents(c), s.substr(0, 10) + s.substr(40) + s.substr(10));
    Buffer d;
    Kez_DBuffer_AppendString(d, "abc", -1);
    ASSERT_EQ(Kez_DBuffer_AppendBase64(d, d->bytes, 3), 1);
    EXPECT_EQ(Contents(d), "abcYWJj");
    std::string big(100, 'q');
    Buffer e;
    Kez_DBuffer_AppendString(e, big.c_str(), -1);
    ASSERT_EQ(Kez_DBuffer_AppendBase85(e, e->bytes, 100), 1);
    // Base85 turns each 4 bytes into 5 characters: 100 bytes give 125, which come after the 100
    // already there.
    EXPECT_EQ(e->length, 225u);
}

TEST(DBuffer, SetLengthAndCursor)
{
    Buffer b;
    // Lengthening only makes room; the new bytes have no promised value, so the test fills them
    // before it reads them.
    ASSERT_EQ(Kez_DBuffer_SetLength(b, 100), 1);
    EXPECT_EQ(b->length, 100u);
    EXPECT_GT(b->size, 100u);
    memset(b->bytes, 'a', 100);
    Kez_DBuffer_SetCursor(b, 10);
    EXPECT_EQ(Kez_DBuffer_BytesLeft(b), 90u);
    Kez_DBuffer_IncrCursor(b, 5);
    // The cursor moves by 5 from 10, and the pointer is the start of the storage plus 15.
    EXPECT_EQ(Kez_DBuffer_Pointer(b), b->bytes + 15);
    EXPECT_EQ(Kez_DBuffer_End(b), b->bytes + 100);
    Kez_DBuffer_Rewind(b);
    EXPECT_EQ(Kez_DBuffer_Cursor(b), 0u);
    // Shortening just lowers the length and keeps the first bytes. The cursor was rewound before,
    // so it isn't left beyond the new end.
    ASSERT_EQ(Kez_DBuffer_SetLength(b, 3), 1);
    EXPECT_EQ(Contents(b), "aaa");
}

TEST(DBuffer, StringAddsUncountedNul)
{
    Buffer b;
    // A buffer without storage still gives an empty text and not a null pointer.
    EXPECT_STREQ(Kez_DBuffer_String(b), "");
    Kez_DBuffer_AppendString(b, "hello", -1);
    EXPECT_STREQ(Kez_DBuffer_String(b), "hello");
    EXPECT_EQ(b->length, 5u);
    // A decoded buffer is full to its size: the NUL needs growth.
    TestInterp interp;
    // Four characters decode to three bytes, and the storage is exactly that large. Reading it as
    // a string has to grow it first, or the NUL would land behind the storage.
    ASSERT_EQ(Kez_DBuffer_Base64Decode(interp, "YWJj", 4, b), TCL_OK);
    EXPECT_EQ(b->length, b->size);
    EXPECT_STREQ(Kez_DBuffer_String(b), "abc");
    EXPECT_GT(b->size, b->length);
}

TEST(DBuffer, TclObjects)
{
    Buffer b;
    // A NUL in the middle and a byte that is no valid UTF-8 must both come through unchanged.
    Kez_DBuffer_AppendData(b, reinterpret_cast<const unsigned char *>("a\0\xe9"),
                           3);
    Tcl_Obj *bytesObj = Kez_DBuffer_ByteArrayObj(b);
    Tcl_IncrRefCount(bytesObj);
    int n;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(bytesObj, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), n),
              std::string("a\0\xe9", 3));
    Tcl_DecrRefCount(bytesObj);

    Buffer e;
    // The buffer has no storage, and the object made from it is an empty string.
    Tcl_Obj *strObj = Kez_DBuffer_StringObj(e);
    Tcl_IncrRefCount(strObj);
    EXPECT_STREQ(Tcl_GetString(strObj), "");
    Tcl_DecrRefCount(strObj);

    Tcl_Obj *textObj = Tcl_NewStringObj("h\xc3\xa9llo", -1);
    Tcl_IncrRefCount(textObj);
    // Taking over an object's bytes replaces the contents but leaves the cursor where it was.
    Kez_DBuffer_SetCursor(b, 2);
    ASSERT_NE(Kez_DBuffer_SetFromObj(b, textObj), nullptr);
    EXPECT_EQ(Contents(b), "h\xc3\xa9llo");
    EXPECT_EQ(b->cursor, 2u);
    strObj = Kez_DBuffer_StringObj(b);
    Tcl_IncrRefCount(strObj);
    // The buffer holds six bytes, of which two form one character. Five characters show that the
    // bytes are read as UTF-8.
    EXPECT_EQ(Tcl_GetCharLength(strObj), 5);
    Tcl_DecrRefCount(strObj);
    Tcl_DecrRefCount(textObj);
}

TEST(DBuffer, ExhaustionLeavesBufferUnchanged)
{
    Buffer b;
    Kez_DBuffer_AppendString(b, "keep", -1);
    size_t size = b->size;
    unsigned char *bytes = b->bytes;
    // Lies well above the storage the buffer already has and below every request that follows.
    // Only the library's allocator obeys it, so the std::string of 5000 bytes is still made.
    failAbove = 1000;
    EXPECT_EQ(Kez_DBuffer_Resize(b, 5000), 0);
    EXPECT_EQ(Kez_DBuffer_Extend(b, 5000), nullptr);
    EXPECT_EQ(Kez_DBuffer_SetLength(b, 5000), 0);
    std::string big(5000, 'z');
    EXPECT_EQ(Kez_DBuffer_AppendString(b, big.c_str(), -1), 0);
    EXPECT_EQ(Kez_DBuffer_AppendBase64(
                  b, reinterpret_cast<const unsigned char *>(big.data()), 5000),
              0);
    // The formatter reports failure as 0 characters added.
    EXPECT_EQ(Kez_DBuffer_Format(b, "%s", big.c_str()), 0u);
    // The limit is shared by all tests in the process and has to be lifted before the next one
    // allocates.
    failAbove = 0;
    EXPECT_EQ(b->size, size);
    // The pointer itself must be the same: a failed call may neither move nor free the storage.
    EXPECT_EQ(b->bytes, bytes);
    EXPECT_EQ(Contents(b), "keep");
}

TEST(DBuffer, SaveAndLoadBinaryFile)
{
    TestInterp interp;
    std::string path = TempPath("roundtrip");
    // Three blocks hold 196608 bytes, so a fourth, partly filled one of 3393 bytes is needed as
    // well.
    std::string data = BinaryPattern(200001); // Several 64 KiB blocks.
    Buffer out;
    Kez_DBuffer_AppendData(out, reinterpret_cast<const unsigned char *>(data.data()),
                           data.size());
    // With the mask at 0 the file shows exactly the mode the save asks for, here read and write
    // for owner and group. The mask belongs to the whole process, so it is put back afterwards.
    mode_t oldMask = umask(0);
    ASSERT_EQ(Kez_DBuffer_SaveFile(interp, path.c_str(), out), TCL_OK)
        << interp.Result();
    umask(oldMask);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    Kez_DBufferRec in;
    Kez_DBuffer_Init(&in);
    ASSERT_EQ(Kez_DBuffer_LoadFile(interp, path.c_str(), &in), TCL_OK)
        << interp.Result();
    EXPECT_EQ(Contents(&in), data);
    EXPECT_EQ(in.cursor, 0u);
    Kez_DBuffer_Free(&in);

    // An empty file loads as an empty buffer.
    Buffer empty;
    // Saves over the large file of before, so the load below also shows that the old contents were
    // cut off.
    ASSERT_EQ(Kez_DBuffer_SaveFile(interp, path.c_str(), empty), TCL_OK);
    ASSERT_EQ(Kez_DBuffer_LoadFile(interp, path.c_str(), &in), TCL_OK);
    EXPECT_EQ(in.length, 0u);
    Kez_DBuffer_Free(&in);
    unlink(path.c_str());
}

TEST(DBuffer, LoadErrors)
{
    TestInterp interp;
    // Passed to the load without being initialised. The checks further down expect null bytes
    // after a failure, so the load has to set up the record itself.
    Kez_DBufferRec in;
    EXPECT_EQ(Kez_DBuffer_LoadFile(interp, "/nonexistent/kez/file", &in),
              TCL_ERROR);
    EXPECT_EQ(interp.Result(),
              "couldn't open \"/nonexistent/kez/file\": no such file or "
              "directory");
    Tcl_ResetResult(interp);
    // A leading "@" names an open channel instead of a file.
    EXPECT_EQ(Kez_DBuffer_LoadFile(interp, "@nosuchchannel", &in), TCL_ERROR);
    EXPECT_EQ(interp.Result(), "can not find channel named \"nosuchchannel\"");
    Tcl_ResetResult(interp);

    std::string path = TempPath("writeonly");
    // The braces keep Tcl from interpreting characters in the path. The value of the last command,
    // the channel's name, becomes the result.
    ASSERT_EQ(Tcl_EvalEx(interp,
                         ("set f [open {" + path + "} w]").c_str(), -1, 0),
              TCL_OK);
    std::string chan = interp.Result();
    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_DBuffer_LoadFile(interp, ("@" + chan).c_str(), &in),
              TCL_ERROR);
    EXPECT_EQ(interp.Result(), "can't read from \"" + chan + "\"");
    ASSERT_EQ(Tcl_EvalEx(interp, "close $f", -1, 0), TCL_OK);

    // A non-blocking channel without data fails rather than spinning.
    ASSERT_EQ(Tcl_EvalEx(interp,
                         "lassign [chan pipe] r w; fconfigure $r -blocking 0; "
                         "set r",
                         -1, 0),
              TCL_OK);
    std::string pipeName = interp.Result();
    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_DBuffer_LoadFile(interp, ("@" + pipeName).c_str(), &in),
              TCL_ERROR);
    EXPECT_EQ(interp.Result(), "error reading " + pipeName +
                                   ": resource temporarily unavailable");
    EXPECT_EQ(in.bytes, nullptr);
    ASSERT_EQ(Tcl_EvalEx(interp, "close $r; close $w", -1, 0), TCL_OK);

    // A directory opens but can't be read.
    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_DBuffer_LoadFile(interp, "/", &in), TCL_ERROR);
    // Only the start is compared, since the reason that follows is the system's own text.
    EXPECT_EQ(interp.Result().rfind("error reading /: ", 0), 0u)
        << interp.Result();
    EXPECT_EQ(in.bytes, nullptr);
    unlink(path.c_str());
}

TEST(DBuffer, LoadLeavesCallersChannelOpen)
{
    TestInterp interp;
    std::string path = TempPath("channel");
    std::string data = BinaryPattern(70000);
    Buffer out;
    Kez_DBuffer_AppendData(out, reinterpret_cast<const unsigned char *>(data.data()),
                           data.size());
    ASSERT_EQ(Kez_DBuffer_SaveFile(interp, path.c_str(), out), TCL_OK);
    // The channel has read more than these 10 bytes into its own buffer, so the load must take the
    // buffered rest first. Binary translation keeps the line ends as they are.
    std::string script = "set f [open {" + path +
                         "}]; fconfigure $f -translation binary; read $f 10";
    ASSERT_EQ(Tcl_EvalEx(interp, script.c_str(), -1, 0), TCL_OK);
    ASSERT_EQ(Tcl_EvalEx(interp, "set f", -1, 0), TCL_OK);
    std::string chan = interp.Result();
    Kez_DBufferRec in;
    ASSERT_EQ(Kez_DBuffer_LoadFile(interp, ("@" + chan).c_str(), &in), TCL_OK)
        << interp.Result();
    // Reading goes on from where the caller left the channel.
    ASSERT_EQ(in.length, data.size() - 10);
    // Compares inside EXPECT_TRUE so that a failure doesn't print tens of thousands of binary
    // bytes.
    EXPECT_TRUE(Contents(&in) == data.substr(10));
    Kez_DBuffer_Free(&in);
    EXPECT_NE(Tcl_GetChannel(interp, chan.c_str(), nullptr), nullptr);
    // The channel is at its end but still open, so the script can query it and close it itself.
    ASSERT_EQ(Tcl_EvalEx(interp, "list [eof $f] [close $f]", -1, 0), TCL_OK);
    EXPECT_EQ(interp.Result(), "1 {}");
    unlink(path.c_str());
}

// A reflected channel whose read handler reads the same channel again
// crashed the load inside the core's block reader.
TEST(DBuffer, LoadSurvivesAHandlerReadingItsOwnChannel)
{
    TestInterp interp;
    // The load triggers call 1, whose own read of the channel runs calls 2 to 4: these return
    // "second", "third" and an empty string, which ends the inner read. Only then does call 1 hand
    // "first" to the load.
    const char *script = R"tcl(
        set calls 0
        proc handler { cmd chan args } {
            switch -- $cmd {
                initialize { return {initialize finalize watch read} }
                read {
                    set n [incr ::calls]
                    if { $n == 1 } {
                        set ::inner [read $chan]
                    }
                    return [lindex {{} first second third} $n]
                }
            }
        }
        set f [chan create read handler]
    )tcl";
    ASSERT_EQ(Tcl_EvalEx(interp, script, -1, 0), TCL_OK) << interp.Result();
    std::string chan = interp.Result();
    Kez_DBufferRec in;
    ASSERT_EQ(Kez_DBuffer_LoadFile(interp, ("@" + chan).c_str(), &in), TCL_OK)
        << interp.Result();
    // What the re-entered core hands each read is its own affair; the load
    // must only finish without harm.
    ASSERT_EQ(Tcl_EvalEx(interp, "set ::inner", -1, 0), TCL_OK);
    EXPECT_EQ(interp.Result(), "secondthird");
    Kez_DBuffer_Free(&in);
    ASSERT_EQ(Tcl_EvalEx(interp, "close $f", -1, 0), TCL_OK);
}


// A handler that closed its own channel in the middle of a load left the
// loader reading freed memory.
TEST(DBuffer, LoadFailsWhenAHandlerClosesItsChannel)
{
    TestInterp interp;
    // The first call delivers 100 bytes, so the load already holds data when the second closes the
    // channel. That call returns an empty string, which would otherwise look like a normal end of
    // the file.
    const char *script = R"tcl(
        set calls 0
        set finalized 0
        proc handler { cmd chan args } {
            switch -- $cmd {
                initialize { return {initialize finalize watch read} }
                finalize { incr ::finalized }
                read {
                    if { [incr ::calls] == 2 } {
                        close $chan
                        return ""
                    }
                    return [string repeat x 100]
                }
            }
        }
        set f [chan create read handler]
    )tcl";
    ASSERT_EQ(Tcl_EvalEx(interp, script, -1, 0), TCL_OK) << interp.Result();
    std::string chan = interp.Result();
    Kez_DBufferRec in;
    Kez_DBuffer_Init(&in);
    EXPECT_EQ(Kez_DBuffer_LoadFile(interp, ("@" + chan).c_str(), &in),
              TCL_ERROR);
    EXPECT_EQ(interp.Result(), "error reading " + chan +
                                   ": channel was closed during the read");
    // The 100 bytes read before the failure are dropped, and no partial contents reach the caller.
    EXPECT_EQ(in.bytes, nullptr);
    // Gone for scripts, and closed for good once the load let go of it.
    ASSERT_EQ(Tcl_EvalEx(interp, "list [chan names $f] $finalized", -1, 0),
              TCL_OK);
    // The channel is no longer listed, and its handler was finalised exactly once.
    EXPECT_EQ(interp.Result(), "{} 1");
}
TEST(DBuffer, LoadStandardInputLeavesItOpen)
{
    std::string path = TempPath("stdin");
    {
        TestInterp interp;
        Buffer out;
        Kez_DBuffer_AppendString(out, "line one\nline two\n", -1);
        ASSERT_EQ(Kez_DBuffer_SaveFile(interp, path.c_str(), out), TCL_OK);
    }
    // Keeps a second descriptor for the real standard input, so it can be put back after the test.
    int saved = dup(0);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Descriptor 0 now refers to the file, and the first descriptor isn't needed any more.
    dup2(fd, 0);
    close(fd);
    {
        TestInterp interp;
        Kez_DBufferRec in;
        ASSERT_EQ(Kez_DBuffer_LoadFile(interp, "@stdin", &in), TCL_OK)
            << interp.Result();
        EXPECT_EQ(Contents(&in), "line one\nline two\n");
        Kez_DBuffer_Free(&in);
        // Works only if the channel is still open, and answers 1 because the load read to the end.
        ASSERT_EQ(Tcl_EvalEx(interp, "eof stdin", -1, 0), TCL_OK)
            << interp.Result();
        EXPECT_EQ(interp.Result(), "1");
    }
    dup2(saved, 0);
    close(saved);
    unlink(path.c_str());
}

TEST(DBuffer, SaveErrors)
{
    TestInterp interp;
    Buffer b;
    Kez_DBuffer_AppendString(b, "data", -1);
    EXPECT_EQ(Kez_DBuffer_SaveFile(interp, "/nonexistent/kez/out", b),
              TCL_ERROR);
    EXPECT_EQ(interp.Result(),
              "couldn't open \"/nonexistent/kez/out\": no such file or "
              "directory");
    // A full device takes the buffered bytes and fails when they go out:
    // that must not be reported as success.
    if (access("/dev/full", W_OK) == 0) {
        Tcl_ResetResult(interp);
        EXPECT_EQ(Kez_DBuffer_SaveFile(interp, "/dev/full", b), TCL_ERROR);
        EXPECT_NE(interp.Result().find("no space left on device"),
                  std::string::npos)
            << interp.Result();
    }
}

TEST(DBuffer, Base64AndBase85)
{
    TestInterp interp;
    Buffer b;
    // Text that is already there must stay in front: the encoders append and don't replace.
    Kez_DBuffer_AppendString(b, "<", -1);
    ASSERT_EQ(Kez_DBuffer_AppendBase64(
                  b, reinterpret_cast<const unsigned char *>("abcd"), 4),
              1);
    // Four zero bytes shorten to a single "z". The one byte left over is encoded as two
    // characters, "rr".
    ASSERT_EQ(Kez_DBuffer_AppendBase85(
                  b, reinterpret_cast<const unsigned char *>("\0\0\0\0\xff"),
                  5),
              1);
    EXPECT_EQ(Contents(b), "<YWJjZA==zrr");
    Buffer empty;
    ASSERT_EQ(Kez_DBuffer_AppendBase64(empty, nullptr, 0), 1);
    EXPECT_EQ(empty->length, 0u);

    Buffer d;
    Kez_DBuffer_AppendString(d, "old", -1);
    // The text lacks its padding. Decoding replaces the contents only when it succeeds, so "old"
    // remains.
    EXPECT_EQ(Kez_DBuffer_Base64Decode(interp, "YQ", 2, d), TCL_ERROR);
    EXPECT_EQ(interp.Result(), "premature end of base64 data");
    EXPECT_EQ(Contents(d), "old");
    Kez_DBuffer_SetCursor(d, 2);
    // Blanks and line ends inside the text are skipped. On success the old contents go and the
    // cursor returns from 2 to 0.
    ASSERT_EQ(Kez_DBuffer_Base64Decode(interp, "YW Jj\nZA==", 10, d), TCL_OK);
    EXPECT_EQ(Contents(d), "abcd");
    EXPECT_EQ(d->cursor, 0u);
    EXPECT_EQ(d->chunk, 64u);
    Tcl_Obj *textObj = Kez_DBuffer_Base64EncodeToObj(d);
    Tcl_IncrRefCount(textObj);
    EXPECT_STREQ(Tcl_GetString(textObj), "YWJjZA==");
    Tcl_DecrRefCount(textObj);

    // Hands back a new buffer that the caller has to destroy, or null when the text is incomplete
    // as in the last check.
    Kez_DBuffer fromText = Kez_Base64_DecodeToBuffer(interp, "eHl6", 4);
    ASSERT_NE(fromText, nullptr);
    EXPECT_EQ(Contents(fromText), "xyz");
    Kez_DBuffer_Destroy(fromText);
    EXPECT_EQ(Kez_Base64_DecodeToBuffer(interp, "eHl", 3), nullptr);
}
