// The codecs' C interface: what scripts can't reach (NUL bytes in the
// text, Base85, Base16, the length bounds and the Base64 test).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kezTestAlloc.h"
#include "kez.h"
#include "kezBase64.h"

namespace {

// Checks the Base64, Base85 and Base16 codecs by calling their C functions directly. Helpers wrap
// each encoder in a buffer of exactly the size its own bound function gives, then cut the text to
// the returned length, so a bound that is too small shows up as a failed expectation. Pattern
// supplies reproducible binary input, and the tests compare encoded text with known strings or
// decode it back to the input.
const unsigned char *Bytes(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

std::string Base64(const std::string &s)
{
    std::string area(Kez_Base64_MaxBufferLength(s.size()), '#');
    size_t n = Kez_Base64_Encode(Bytes(s), s.size(), area.data());
    // The strict comparison demands at least one byte to spare beyond the text, whereas the Base85
    // helper also accepts a completely filled buffer.
    EXPECT_LT(n, area.size());
    area.resize(n);
    return area;
}

// Decodes TEXT; "!" followed by the message when it fails.
std::string Decode(const std::string &text)
{
    // One interpreter serves all calls, so its result is cleared first; otherwise a message from
    // an earlier failure could be taken for this one's.
    static Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_ResetResult(interp);
    // Goes in as the length of the text and comes back as the number of decoded bytes, which keeps
    // NUL bytes in the result.
    size_t length = text.size();
    unsigned char *bytes = Kez_Base64_Decode(interp, text.data(), &length);
    std::string result = (bytes == nullptr)
                             ? "!" + std::string(Tcl_GetStringResult(interp))
                             : std::string(reinterpret_cast<char *>(bytes),
                                           length);
    if (bytes != nullptr) {
        Kez_Free(bytes);
    }
    return result;
}

std::string Base85(const std::string &s)
{
    std::string area(Kez_Base85_MaxBufferLength(s.size()), '#');
    size_t n = Kez_Base85_Encode(Bytes(s), s.size(), area.data());
    EXPECT_LE(n, area.size());
    area.resize(n);
    return area;
}

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        // Since 131 is odd, the low byte takes all 256 values before it repeats: 7, 138, 13 and so
        // on.
        s[i] = static_cast<char>(i * 131 + 7);
    }
    return s;
}

} // namespace

TEST(Base64, BoundHoldsForEveryLength)
{
    for (size_t n = 0; n < 1000; n++) {
        // For n = 45 the text is 60 characters, for 46 it is 64 plus one break, and for 48 also 64
        // plus one, this time from n / 48.
        std::string text = Base64(Pattern(n));
        // A padded group that completes a line (46 or 47 bytes over full
        // lines) is followed by a line break too.
        EXPECT_EQ(text.size(),
                  (n + 2) / 3 * 4 + n / 48 + ((n % 48 > 45) ? 1 : 0))
            << n;
        EXPECT_EQ(Decode(text), Pattern(n)) << n;
    }
}

TEST(Base64, NulEndsOrBreaksAGroup)
{
    using namespace std::string_literals;
    // NUL in place of the first character ends decoding like "=".
    EXPECT_EQ(Decode("YWJj\0YWJj"s), "abc");
    // The s suffix keeps the NUL; as a plain literal this would be an empty text.
    EXPECT_EQ(Decode("\0"s), "");
    // Anywhere else in a group it is the premature end.
    for (const std::string &text : {"Y\0JjYWJj"s, "YW\0jYWJj"s, "YWJ\0YWJj"s,
                                    "YW=\0"s}) {
        EXPECT_EQ(Decode(text), "!premature end of base64 data");
    }
}

TEST(Base64, DecodeWithoutInterpreter)
{
    size_t length = 2;
    // Two characters are half a group, so both calls must fail, with no interpreter to take the
    // message.
    EXPECT_EQ(Kez_Base64_Decode(nullptr, "YQ", &length), nullptr);
    EXPECT_EQ(Kez_Base64_DecodeToObj(nullptr, "YQ", 2), nullptr);
    Tcl_Obj *objPtr = Kez_Base64_DecodeToObj(nullptr, "/+8=", 4);
    ASSERT_NE(objPtr, nullptr);
    // The byte array belongs to the object, so the reference is held until the bytes have been
    // compared.
    Tcl_IncrRefCount(objPtr);
    int n;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(objPtr, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), n), "\xff\xef");
    Tcl_DecrRefCount(objPtr);
}

TEST(Base64, IsBase64)
{
    EXPECT_EQ(Kez_IsBase64("", 0), 1);
    EXPECT_EQ(Kez_IsBase64("YWJj\nZA==\r\n \t", 13), 1);
    EXPECT_EQ(Kez_IsBase64("+/09azAZ", 8), 1);
    EXPECT_EQ(Kez_IsBase64("YW*j", 4), 0);
    EXPECT_EQ(Kez_IsBase64("YW-j", 4), 0);
    // The length of 5 takes in the NUL, which is not accepted even after a complete group.
    EXPECT_EQ(Kez_IsBase64("YWJj\0", 5), 0);
    EXPECT_EQ(Kez_IsBase64("YW*j", 2), 1); // Only the given length counts.
}

TEST(Base85, Groups)
{
    using namespace std::string_literals;
    EXPECT_EQ(Base85(""), "");
    EXPECT_EQ(Base85("\0\0\0\0"s), "z");
    // One byte is padded to 0xff000000, whose first two base-85 digits are both 81, written as 33
    // + 81 = 'r'. A short group of n bytes gives n + 1 characters.
    EXPECT_EQ(Base85("\xff"), "rr");
    // A short last group of zeros is never "z".
    EXPECT_EQ(Base85("\0"s), "!!");
    EXPECT_EQ(Base85("\0\0\0"s), "!!!!");
    EXPECT_EQ(Base85("\xff\xff\xff\xff"), "s8W-!");
    EXPECT_EQ(Base85("Man "), "9jqo^");
    EXPECT_EQ(Base85("Man \0\0\0\0sure"s), "9jqo^zF*2M7");
}

TEST(Base85, DigitsDecodeBack)
{
    // 4001 bytes are 1000 full groups and one single byte, so the short last group is decoded too.
    std::string data = Pattern(4001);
    std::string text = Base85(data);
    std::string back;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == 'z') {
            back.append(4, '\0');
            i++;
            continue;
        }
        size_t n = std::min<size_t>(5, text.size() - i);
        // Five digits can reach 85^5 - 1, which does not fit in 32 bits.
        uint64_t v = 0;
        for (size_t k = 0; k < 5; k++) {
            // Missing digits count as 84, the largest, to make up for the digits cut off. "rr"
            // then gives 0xff as its top byte; with zeros it would give 0xfe.
            v = v * 85 + ((k < n) ? text[i + k] - 33 : 84);
        }
        for (size_t k = 0; k + 1 < n; k++) {
            back += static_cast<char>((v >> (24 - 8 * k)) & 0xff);
        }
        i += n;
    }
    EXPECT_EQ(back, data);
}

TEST(Base16, LinesOf32Bytes)
{
    char *text = Kez_Base16_Encode(reinterpret_cast<const unsigned char *>(
                                       "\x00\x0f\xa5\xff"),
                                   4);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "000FA5FF");
    Kez_Free(text);
    for (size_t n : {0, 31, 32, 33, 64, 100}) {
        std::string data = Pattern(n);
        text = Kez_Base16_Encode(Bytes(data), n);
        ASSERT_NE(text, nullptr);
        std::string s(text);
        Kez_Free(text);
        // Every full 32 bytes add a line break, even at the very end: 33 bytes give 67 characters
        // and 64 bytes give 130.
        EXPECT_EQ(s.size(), 2 * n + n / 32) << n;
        for (size_t i = 0; i < s.size(); i++) {
            // A line is 64 digits and its break, so breaks sit at 64, 129 and so on.
            bool atBreak = (i % 65 == 64);
            EXPECT_EQ(s[i] == '\n', atBreak) << n << " at " << i;
        }
    }
}
