// Tests of the sink that collects a child's output for bgexec and ptyexec:
// the size check of the values it hands to scripts, and decoding of text
// longer than one pass of Tcl's converter.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "kez.h"
#include "kezExecSink.h"
#include "kezTestAlloc.h"

namespace {

struct TestInterp {
    Tcl_Interp *interp;
    TestInterp()
    {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
    }
    ~TestInterp() { Tcl_DeleteInterp(interp); }
    operator Tcl_Interp *() const { return interp; }
    std::string Result() const { return Tcl_GetStringResult(interp); }
};

// A sink that owns its buffer; the encoding is the test's.
struct Sink {
    std::unique_ptr<kez::ExecSink> s = std::make_unique<kez::ExecSink>();
    explicit Sink(Tcl_Interp *interp) { kez::InitSink(s.get(), interp, "stdout"); }
    ~Sink()
    {
        if (s->fd >= 0) {
            close(s->fd);
        }
        kez::FreeSinkBuffer(s.get());
    }
    kez::ExecSink *operator->() { return s.get(); }
};

const std::string tooLarge =
    "max size for a Tcl value (" + std::to_string(INT_MAX) + " bytes) exceeded";

} // namespace

// Output of 2^31 bytes or more came back cut through a cast to int (as
// nothing, or as its last few bytes) and as success.  The sizes here are
// fakes: the check must come before any byte is read.
TEST(ExecSink, ValuesBeyondTclsLimitFail)
{
    TestInterp interp;
    Sink sink(interp);
    const unsigned char bytes[] = "data\n";
    const size_t fakeSizes[] = {size_t{INT_MAX} + 1, size_t{INT_MAX} + 6,
                                (size_t{1} << 32) + 5, SIZE_MAX};
    for (size_t n : fakeSizes) {
        Tcl_ResetResult(interp);
        EXPECT_EQ(kez::SinkDataObj(interp, sink.s.get(), bytes, n), nullptr) << n;
        EXPECT_EQ(interp.Result(), tooLarge) << n;
    }
    // No interpreter: no message, still no value.
    EXPECT_EQ(kez::SinkDataObj(nullptr, sink.s.get(), bytes, size_t{1} << 32),
              nullptr);

    // The whole collected output, as a result or a done variable's value.
    sink->flags |= kez::SINK_KEEPNEWLINE;
    sink->mark = (size_t{1} << 32) + 5;
    Tcl_ResetResult(interp);
    EXPECT_EQ(kez::SinkResult(sink.s.get()), nullptr);
    EXPECT_EQ(interp.Result(), tooLarge);
    sink->mark = 0;

    // Within the limit: bytes, or text when the sink decodes.
    Tcl_Obj *objPtr = kez::SinkDataObj(interp, sink.s.get(), bytes, 5);
    ASSERT_NE(objPtr, nullptr);
    Tcl_IncrRefCount(objPtr);
    int length;
    Tcl_GetByteArrayFromObj(objPtr, &length);
    EXPECT_EQ(length, 5);
    Tcl_DecrRefCount(objPtr);
}

// Decoded output longer than one slice of the converter, with characters
// cut at every slice's end, comes out whole.
TEST(ExecSink, LongTextDecodesAcrossSlices)
{
    TestInterp interp;
    Sink sink(interp);
    sink->encoding = Tcl_GetEncoding(interp, "utf-8");
    ASSERT_NE(sink->encoding, nullptr);

    // "a" then three-byte characters: slices of 2^20 bytes end inside one.
    std::string text = "a";
    while (text.size() < (size_t{3} << 20)) {
        text += "\xe2\x82\xac";
    }
    text += "z\n";
    char path[] = "/tmp/kez-execsink-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(write(fd, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    sink->fd = fd;

    kez::SinkState state;
    do {
        state = kez::CollectData(sink.s.get());
    } while (state == kez::SinkState::More);
    EXPECT_EQ(state, kez::SinkState::Finished);
    EXPECT_EQ(sink->mark, text.size());
    EXPECT_EQ(sink->fill, text.size());
    Tcl_Obj *objPtr = kez::SinkResult(sink.s.get());
    ASSERT_NE(objPtr, nullptr);
    Tcl_IncrRefCount(objPtr);
    int length;
    const char *got = Tcl_GetStringFromObj(objPtr, &length);
    EXPECT_EQ(std::string(got, static_cast<size_t>(length)),
              text.substr(0, text.size() - 1));
    Tcl_DecrRefCount(objPtr);
    Tcl_FreeEncoding(sink->encoding);
    sink->encoding = nullptr;
}
