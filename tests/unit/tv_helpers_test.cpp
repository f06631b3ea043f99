// Test helpers of the framework's check programs, and the Fortran string
// helpers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "TvFortranCommon.h"
#include "TvTest.h"

namespace {

TEST(TvTest, StringAndDoubleComparisons)
{
    testing::internal::CaptureStdout();
    // Two null strings count as equal, and a matching comparison prints nothing; only the return
    // value tells of it.
    EXPECT_EQ(testStringVal("t", "d", nullptr, nullptr), 0);
    EXPECT_EQ(testStringVal("t", "d", "a", "a"), 0);
    EXPECT_EQ(testDoubleVal("t", "d", 0.5, 0.5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    // Null and the empty string differ: null is printed as "(null)", the empty one as nothing
    // between the quotes.
    EXPECT_EQ(testStringVal("name", "desc", nullptr, ""), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: name\n\tdesc\n\texpected \"(null)\"\n\treceived \"\"\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(testDoubleVal("n", "d", 1.5, 2.0), 1);
    // NaN compares unequal even to itself, so two NaNs are reported as a mismatch.
    EXPECT_EQ(testDoubleVal("n", "d", std::nan(""), std::nan("")), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 matches only at the start, so this is a prefix check that leaves open
    // how the platform spells NaN.
    EXPECT_EQ(out.rfind("Error: n\n\td\n\texpected \"1.5\"\n\treceived \"2\"\nError: n\n", 0), 0u) << out;
}

TEST(TvTest, ReadFileGivesTheBytesAndANul)
{
    // mkstemp writes the final name over the six X's, so the path has to be a writable array.
    char path[] = "/tmp/tvtestXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    char *buf = nullptr;
    EXPECT_EQ(readFile(path, &buf), 10u);
    ASSERT_NE(buf, nullptr);
    // The closing NUL comes after the 10 bytes of the file and is not part of the returned size.
    EXPECT_EQ(buf[10], '\0');
    EXPECT_STREQ(buf, "0123456789");
    delete[] buf;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFile(path, nullptr), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("buf is NULL while opening file \"") + path + "\"");
    unlink(path);
    // The old pointer dangles after delete[], and starting from null lets the last check show that
    // a failed open leaves the caller's pointer alone.
    buf = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFile(path, &buf), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("can't open \"") + path + "\": No such file or directory");
    EXPECT_EQ(buf, nullptr);
}

TEST(TvFortran, NullTerminateDropsOnlyTrailingBlanks)
{
    // The length rules, not the NUL: "a b xyz" with 3 gives "a b". A tab ends the trimming, blanks
    // alone give an empty string, and a length of 0 or below gives no string at all.
    struct {
        const char *text;
        int len;
        const char *expected;  // NULL: no string
    } cases[] = {
        {"done   ", 7, "done"},
        {"done   ", 0, nullptr},
        {"done   ", -1, nullptr},
        {"ab\t  ", 5, "ab\t"},
        {"   ", 3, ""},
        {"a b xyz", 3, "a b"},
        {nullptr, 4, nullptr},
    };
    for (const auto &c : cases) {
        char *copy = null_terminate(c.text, c.len);
        if (c.expected == nullptr) {
            EXPECT_EQ(copy, nullptr);
            // A std::string can't be null, so here "no string" and "only blanks" both come back
            // empty.
            EXPECT_EQ(null_terminate_str(c.text, c.len), "");
        } else {
            ASSERT_NE(copy, nullptr);
            EXPECT_STREQ(copy, c.expected);
            EXPECT_EQ(null_terminate_str(c.text, c.len), c.expected);
        }
        free(copy);
    }
}

TEST(TvFortran, FortranifyPadsOrTruncates)
{
    char buf[6] = "xxxxx";
    fortranify("ab", buf, 5);
    EXPECT_EQ(std::string(buf, 5), "ab   ");
    memcpy(buf, "xxxxx", 5);
    // Only the given length is written, with no NUL added: four of the six letters fit and the
    // fifth byte keeps its x.
    fortranify("abcdef", buf, 4);
    EXPECT_EQ(std::string(buf, 5), "abcdx");
    // A null text, a null buffer and a zero length each leave the buffer as it was.
    fortranify(nullptr, buf, 4);
    fortranify("a", nullptr, 4);
    fortranify("a", buf, 0);
    EXPECT_EQ(std::string(buf, 5), "abcdx");
}

} // namespace
