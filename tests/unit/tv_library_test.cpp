// The core library layer and the run-result report: encoding round trips,
// units, the library object's paths, progress lines and the run file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "TvResult.h"
#include "TvUtils.h"
#include "talvenor.h"

namespace {

// The buffer is encoded in place. Its size is passed on with the bytes, because the data may hold
// NULs.
std::string Encoded(const std::string &data, unsigned int flags)
{
    Talvenor::Buffer buffer(data.data(), data.size());
    Talvenor::Outcome outcome;
    EXPECT_TRUE(Talvenor::encoding::encode(outcome, buffer, flags));
    return std::string(buffer.bytes(), buffer.size());
}

// Fills the output on failure too, with whatever the buffer then holds. The optional message joins
// remark and context with a bar, so a caller can check where the context begins.
bool Decoded(const std::string &data, unsigned int flags, std::string *out, std::string *message = nullptr)
{
    Talvenor::Buffer buffer(data.data(), data.size());
    Talvenor::Outcome outcome;
    bool ok = Talvenor::encoding::decode(outcome, buffer, flags);
    *out = std::string(buffer.bytes(), buffer.size());
    if (message != nullptr) {
        *message = std::string(outcome.remark()) + "|" + outcome.context();
    }
    return ok;
}

TEST(TvEncoding, EveryKindRoundTrips)
{
    // The count of 12 takes in the literal's own closing NUL: four odd bytes, seven characters of
    // " binary" and the NUL. The sample thus has a NUL at both ends, which code working on C
    // strings would lose.
    std::string samples[] = {"", "a", "ab", "abc", "hello world", std::string("\0\x01\xff\x80 binary", 12),
                             std::string(100000, 'x')};
    for (const std::string &s : samples) {
        for (unsigned int kind : {0u, 1u, 2u, 3u}) {
            std::string e = Encoded(s, kind);
            EXPECT_NE(Talvenor::encoding::headerFlags(e.data(), e.size()), 0u);
            std::string back;
            // Flags of 0 are enough here, since the header in the data names the kind.
            EXPECT_TRUE(Decoded(e, 0, &back)) << kind;
            EXPECT_EQ(back, s) << kind;
            // Raw output has no header, so the decoder must be told the kind. Data encoded with
            // kind 0 is decoded as kind 3, which pins what the encoder does when no kind is asked
            // for.
            std::string raw = Encoded(s, kind | TVENC_RAW);
            EXPECT_EQ(Talvenor::encoding::headerFlags(raw.data(), raw.size()), 0u);
            EXPECT_TRUE(Decoded(raw, kind == 0 ? 3u : kind, &back));
            EXPECT_EQ(back, s) << kind;
        }
    }
    EXPECT_EQ(Encoded("abc", TVENC_B64), "@@TV-ENC:b64:YWJj");
}

TEST(TvEncoding, BrokenDataFailsWithAMessage)
{
    std::string out, message;
    // The base64 rows fail for a character outside the alphabet, for a lone character that carries
    // only 6 of a byte's 8 bits, and for data after the padding. The last row has no header, so
    // its flags choose the decoder.
    struct {
        const char *text;
        unsigned int flags;
    } cases[] = {
        {"@@TV-ENC:b64:Y*Jj", 0}, {"@@TV-ENC:b64:Y", 0}, {"@@TV-ENC:b64:YQ==YQ", 0},
        {"@@TV-ENC:z:not zlib", 0}, {"@@TV-ENC:huh:", 0}, {"eJzLSM3JyQcA", 3},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(Decoded(c.text, c.flags, &out, &message)) << c.text;
        // The bar in the pattern ties the match to the start of the context, so the same words
        // inside the remark would not do.
        EXPECT_NE(message.find("|while decoding"), std::string::npos) << message;
    }
    // White space within and after base64 text is skipped, so wrapped lines decode too.
    EXPECT_TRUE(Decoded("@@TV-ENC:b64:YW Jj\n", 0, &out));
    EXPECT_EQ(out, "abc");
    EXPECT_TRUE(Talvenor::encoding::isBinary("a\0b", 3));
    // Bytes above 0x7f are text only as valid UTF-8: here 0xe9 is followed by a plain letter,
    // which no UTF-8 sequence allows. The next line has a proper two-byte sequence, and its tab
    // and newline count as text.
    EXPECT_TRUE(Talvenor::encoding::isBinary("\xe9t\xe9", 3));
    EXPECT_FALSE(Talvenor::encoding::isBinary("caf\xc3\xa9\t\n", 7));
}

TEST(TvUnits, ConversionsAreConsistent)
{
    // With showUnits 0 the bare number comes back. An empty target keeps the value's own unit, as
    // in "2h". Temperatures need an offset besides a factor: 100C is 100 * 1.8 + 32 = 212F.
    struct {
        const char *value, *to;
        int showUnits;
        const char *expected;
    } cases[] = {
        {"5m", "cm", 1, "500cm"}, {"500 cm", "m", 0, "5"}, {"1in", "mm", 1, "25.4mm"},
        {"100C", "F", 1, "212F"}, {"0C", "K", 1, "273.15K"}, {"2h", "", 1, "2h"}, {"1atm", "kPa", 0, "101.325"},
    };
    for (const auto &c : cases) {
        // Starts nonzero so that the check below proves a success sets it to 0; the failing
        // conversion further down starts from 0 for the same reason.
        int error = 1;
        EXPECT_EQ(TvUnits::convert(c.value, c.to, c.showUnits, &error), c.expected) << c.value;
        EXPECT_EQ(error, 0);
    }
    int error = 0;
    TvUnits::convert("5m", "s", 1, &error);
    EXPECT_NE(error, 0);
    // validate changes its first argument, trimming the blanks around the unit, and writes the
    // kind of quantity into the second. The list is optional, as the null in the later call shows.
    std::string units = " m ", type;
    std::vector<std::string> list;
    EXPECT_EQ(TvUnits::validate(units, type, &list), 0);
    EXPECT_EQ(units, "m");
    EXPECT_EQ(type, "length");
    EXPECT_EQ(list.front(), "m");
    units = "parsec";
    EXPECT_NE(TvUnits::validate(units, type, nullptr), 0);
    double value;
    EXPECT_EQ(unitSlice("12.5 kg", units, value), 0);
    EXPECT_EQ(units, "kg");
    EXPECT_EQ(value, 12.5);
}

// Gives each test an empty temporary directory as its working directory, since the tests use
// relative names and the run file is written to the current directory.
class TvScratch : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/tvscratchXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        ASSERT_EQ(getcwd(old_, sizeof(old_)) != nullptr, true);
        ASSERT_EQ(chdir(dir), 0);
    }
    void TearDown() override
    {
        // Leave the directory before removing it; otherwise the next test would start in a
        // directory that is gone, and its getcwd would fail.
        ASSERT_EQ(chdir(old_), 0);
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void Write(const char *name, const std::string &text)
    {
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string Read(const char *name)
    {
        std::ifstream f(name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir_;
    char old_[PATH_MAX];
};

TEST_F(TvScratch, LibraryPathsCreateAndFindElements)
{
    Write("driver.xml", "<run><input/></run>");
    std::string error;
    TvLibrary *lib = TvLibrary::open("driver.xml", &error);
    ASSERT_NE(lib, nullptr) << error;
    // The sizes count the bytes without the closing NUL. The true in the third call appends, so
    // field dxFile1 ends up with both pieces while dxFile2 is left alone.
    EXPECT_TRUE(lib->put("output.field(dxFile1).about.label", "a<b>&c", 6, false, &error));
    EXPECT_TRUE(lib->put("output.field(dxFile2).about.label", "two", 3, false, &error));
    EXPECT_TRUE(lib->put("output.field(dxFile1).about.label", "!", 1, true, &error));
    std::string value;
    EXPECT_TRUE(lib->get("output.field(dxFile1).about.label", &value, &error));
    EXPECT_EQ(value, "a<b>&c!");
    EXPECT_FALSE(lib->get("output.field(dxFile3)", &value, &error));
    EXPECT_EQ(error, "no element at \"output.field(dxFile3)\"");
    // Refused are an empty path, an empty component, an id without its closing parenthesis, text
    // after that parenthesis, and a leading dot.
    for (const char *bad : {"", "a..b", "a(b", "a(b)c", ".a"}) {
        EXPECT_FALSE(lib->put(bad, "x", 1, false, &error)) << bad;
    }
    // Binary values are stored encoded, so the text stays XML.
    EXPECT_TRUE(lib->put("output.bin", "a\0b", 3, false, &error));
    EXPECT_TRUE(lib->get("output.bin", &value, &error));
    // get returns the stored form, header included; decoding is left to the caller.
    EXPECT_EQ(value, "@@TV-ENC:b64:YQBi");
    std::string xml = lib->xml();
    // The name in parentheses in a path becomes the element's id attribute.
    EXPECT_NE(xml.find("<field id=\"dxFile1\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("a&lt;b&gt;&amp;c!"), std::string::npos) << xml;
    delete lib;
    EXPECT_EQ(TvLibrary::open("missing.xml", &error), nullptr);
    // An unclosed root element makes the parse fail after the file itself has been opened.
    Write("broken.xml", "<run>");
    EXPECT_EQ(TvLibrary::open("broken.xml", &error), nullptr);
    EXPECT_NE(error.find("can't read \"broken.xml\""), std::string::npos);
}

TEST_F(TvScratch, ProgressLinesByteForByte)
{
    // A null text drops the blank after the number, while an empty text keeps it. Numbers below
    // zero are printed as they are.
    testing::internal::CaptureStdout();
    EXPECT_EQ(progress(50, nullptr), 0);
    EXPECT_EQ(progress(-3, "x"), 0);
    EXPECT_EQ(progress(100, ""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "=TALVENOR-PROGRESS=>50\n=TALVENOR-PROGRESS=>-3 x\n=TALVENOR-PROGRESS=>100 \n");
}

TEST_F(TvScratch, RunFileReplacesALinkAndTheSameSecondsFile)
{
    Write("driver.xml", "<run><a>1</a></run>");
    Write("victim", "keep me");
    std::string error;
    TvLibrary *lib = TvLibrary::open("driver.xml", &error);
    ASSERT_NE(lib, nullptr);
    // The run file is named after the current second, so links are planted for five seconds in a
    // row in case the clock moves on before the save.
    time_t now = time(nullptr);
    // Links planted for this second and the next few.
    for (int i = 0; i < 5; i++) {
        std::string name = "run" + std::to_string(static_cast<int>(now) + i) + ".xml";
        ASSERT_EQ(symlink("victim", name.c_str()), 0);
    }
    testing::internal::CaptureStdout();
    tvResult(*lib);
    EXPECT_EQ(TvSaveResult(*lib), 0);  // the same second's file is replaced
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("=TALVENOR-RUN=>run", 0), 0u) << out;
    // The prefix "=TALVENOR-RUN=>" is 15 characters long, so the file name runs from there to the
    // end of the first line. Two saves have printed, and only the first line is used.
    std::string name = out.substr(15, out.find('\n') - 15);
    struct stat info;
    // lstat looks at the name itself; stat would follow a link left in place and report the
    // regular file behind it.
    ASSERT_EQ(lstat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(Read(name.c_str()), lib->xml());
    // A save that wrote through the link would have overwritten this text.
    EXPECT_EQ(Read("victim"), "keep me");
    delete lib;
}

TEST_F(TvScratch, RunFileInAReadOnlyDirectoryFails)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes anywhere";
    }
    Write("driver.xml", "<run/>");
    std::string error;
    TvLibrary *lib = TvLibrary::open("driver.xml", &error);
    ASSERT_NE(lib, nullptr);
    // The mode changes only after the driver file is written and opened, so that the save is the
    // one step that can fail.
    ASSERT_EQ(chmod(".", 0555), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(TvSaveResult(*lib), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't save results: Permission denied\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Without write permission the rm in TearDown could not delete the driver file, and the
    // fixture would fail.
    chmod(".", 0755);
    delete lib;
}

// Root writes into read-only directories: a removed working directory
// makes the save fail for every user.
TEST_F(TvScratch, RunFileInARemovedDirectoryFailsWithoutARunLine)
{
    Write("driver.xml", "<run/>");
    std::string error;
    TvLibrary *lib = TvLibrary::open("driver.xml", &error);
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(mkdir("gone", 0755), 0);
    ASSERT_EQ(chdir("gone"), 0);
    // The directory is removed by way of its parent while the process is still in it. The process
    // keeps it as working directory, but no file can be created there any more.
    ASSERT_EQ(rmdir("../gone"), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(TvSaveResult(*lib), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't save results: No such file or directory\n");
    // The run line is printed only for a file that was saved, so whoever reads the output is not
    // sent to a missing one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(chdir(".."), 0);
    delete lib;
}

} // namespace
