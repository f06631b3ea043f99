// kezBase64.cpp --
//
// Base64, Base85 and Base16 text encodings of binary data, and the base64
// command that gives scripts the Base64 pair.

#include "kezBase64.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "kezFileCmd.h"

namespace {

// A character's position is its 6-bit value, so this one string drives both the encoder's pair
// table and the decoder's reverse table. Reordering it changes both directions together.
constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char hexDigits[] = "0123456789ABCDEF";

// Decoding table codes beside the 6-bit values 0 to 63.  "=" and NUL share
// a code (their value is 0) and are told apart by the character itself.
constexpr uint8_t codeEnd = 0x40;
constexpr uint8_t codeSkip = 0x80;

struct DecodeTable {
    uint8_t code[256];
    constexpr DecodeTable() : code()
    {
        // Order matters: every byte starts as skippable, then the 64 alphabet characters and the
        // two end markers overwrite their own slots. Line breaks, blanks and stray punctuation
        // keep codeSkip, so the decoder passes over them without an error.
        for (int i = 0; i < 256; i++) {
            code[i] = codeSkip;
        }
        for (int i = 0; i < 64; i++) {
            code[static_cast<unsigned char>(base64Alphabet[i])] =
                static_cast<uint8_t>(i);
        }
        code[static_cast<unsigned char>('=')] = codeEnd;
        code[0] = codeEnd;
    }
};
constexpr DecodeTable decodeTable;

// 48 input bytes make one full line of 64 characters.
constexpr size_t lineGroups = 16;

// Pairs of alphabet characters for every 12-bit value: a group of three
// bytes takes two lookups instead of four.
struct PairTable {
    char pair[4096][2];
    constexpr PairTable() : pair()
    {
        for (int i = 0; i < 4096; i++) {
            // The upper six bits pick the first character and the lower six the second: 65 gives 1
            // and 1, hence "BB".
            pair[i][0] = base64Alphabet[i >> 6];
            pair[i][1] = base64Alphabet[i & 63];
        }
    }
};
constexpr PairTable pairTable;

// Reads exactly three bytes and writes exactly four characters, with no NUL. The bytes of "Man"
// make 0x4D616E; the halves 0x4D6 and 0x16E look up "TW" and "Fu".
inline void EncodeGroup(const unsigned char *in, char *out)
{
    uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    memcpy(out, pairTable.pair[v >> 12], 2);
    memcpy(out + 2, pairTable.pair[v & 0xfff], 2);
}

} // namespace

// Checks characters only, not group length or where the padding stands, so a text accepted here
// can still fail to decode. An empty text passes.
extern "C" int Kez_IsBase64(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        // strchr also matches the terminator of its string, so NUL has to be excluded before the
        // call or it would count as white space.
        if (decodeTable.code[c] < 64 || c == '=' ||
            (c != '\0' && strchr(" \t\n\r\f\v", c) != nullptr)) {
            continue;
        }
        return 0;
    }
    return 1;
}

extern "C" size_t Kez_Base64_MaxBufferLength(size_t n)
{
    // An upper bound rather than the exact size: for 48 bytes b is 66 and the result 69, while the
    // encoder writes 64 characters and one newline.
    size_t b = (4 * n + 6) / 3;
    return b + (b + 59) / 60 + 1;
}

// A line break follows every 16th group (64 characters); a final padded
// group that completes a line is followed by one as well.
extern "C" size_t Kez_Base64_Encode(const unsigned char *bytes, size_t n,
                                    char *area)
{
    char *out = area;
    // Only full lines are taken here, which leaves at most 47 bytes: up to 15 whole groups and a
    // remainder. The whole groups below therefore can't complete a line by themselves.
    while (n >= 3 * lineGroups) {
        for (size_t g = 0; g < lineGroups; g++) {
            EncodeGroup(bytes, out);
            bytes += 3;
            out += 4;
        }
        *out++ = '\n';
        n -= 3 * lineGroups;
    }
    size_t groups = n / 3;
    for (size_t g = 0; g < groups; g++) {
        EncodeGroup(bytes, out);
        bytes += 3;
        out += 4;
    }
    size_t rest = n % 3;
    if (rest > 0) {
        // The missing bytes are encoded as zeros and the characters that carry no data are then
        // replaced by "=". A lone "M" encodes as "TQAA" and becomes "TQ==".
        unsigned char last[3] = {bytes[0],
                                 (rest == 2) ? bytes[1] : uint8_t{0}, 0};
        EncodeGroup(last, out);
        out[3] = '=';
        if (rest == 1) {
            out[2] = '=';
        }
        out += 4;
        // Fifteen whole groups and the padded one make 16, a full line of 64 characters.
        if (groups == lineGroups - 1) {
            *out++ = '\n';
        }
    }
    // The count includes the newlines. No NUL is written, so a caller that needs a C string must
    // add it.
    return static_cast<size_t>(out - area);
}

// Encodes straight into the new object's string storage, which Tcl lets
// us allocate without panicking when memory is short.
extern "C" Tcl_Obj *Kez_Base64_EncodeToObj(const unsigned char *bytes,
                                           size_t n)
{
    size_t max = Kez_Base64_MaxBufferLength(n);
    if (max > INT_MAX) {
        return nullptr; // Beyond what one Tcl object holds.
    }
    Tcl_Obj *objPtr = Tcl_NewObj();
    if (!Tcl_AttemptSetObjLength(objPtr, static_cast<int>(max))) {
        // The new object has no references yet, so this releases it.
        Tcl_DecrRefCount(objPtr);
        return nullptr;
    }
    size_t count = Kez_Base64_Encode(bytes, n, Tcl_GetString(objPtr));
    // Cuts the object from the upper bound to the characters really written; Tcl puts the
    // terminating NUL after them.
    Tcl_SetObjLength(objPtr, static_cast<int>(count));
    return objPtr;
}

namespace {

inline void PrematureEnd(Tcl_Interp *interp)
{
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "premature end of base64 data", nullptr);
    }
}

} // namespace

// Decodes groups of four significant characters.  Runs of four plain
// alphabet characters take the fast path; a group broken by skipped bytes,
// padding or a NUL is collected one character at a time.
extern "C" unsigned char *Kez_Base64_Decode(Tcl_Interp *interp,
                                            const char *text,
                                            size_t *lengthPtr)
{
    size_t length = *lengthPtr;
    // Three bytes for every four characters, with the remainder rounded up: 7 characters give 3 +
    // 3 = 6. Skipped characters and padding only make the real output shorter, so the writes below
    // need no bounds check.
    size_t capacity = (length / 4) * 3 + ((length % 4) * 3 + 3) / 4;
    // One byte at least, so that an empty text is not mistaken for failure.
    auto *block = static_cast<unsigned char *>(
        Kez_Malloc((capacity > 0) ? capacity : 1));
    if (block == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("can't allocate %llu for buffer",
                                           static_cast<unsigned long long>(
                                               capacity)));
        }
        return nullptr;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    unsigned char *out = block;
    const uint8_t *code = decodeTable.code;
    // Each round runs the fast path as far as it goes, then collects one group slowly and returns
    // to the fast path. A line break thus costs one slow group, not the rest of the text.
    for (;;) {
        while (end - p >= 4) {
            uint32_t a = code[p[0]], b = code[p[1]], c = code[p[2]],
                     d = code[p[3]];
            // The two marker bits lie above the six value bits, so a single test of the OR covers
            // all four characters. p has not moved yet, and the slow path reads the same
            // characters again.
            if (((a | b | c | d) & (codeEnd | codeSkip)) != 0) {
                break;
            }
            uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
            out[0] = static_cast<unsigned char>(v >> 16);
            out[1] = static_cast<unsigned char>(v >> 8);
            out[2] = static_cast<unsigned char>(v);
            out += 3;
            p += 4;
        }
        unsigned char ch[4];
        uint32_t k[4];
        int count = 0;
        // Skipped characters use up input but no slot, so a group may span a line break.
        while (count < 4 && p < end) {
            unsigned char c = *p++;
            uint8_t v = code[c];
            if (v == codeSkip) {
                continue;
            }
            ch[count] = c;
            k[count] = v & 63;
            count++;
            if (count == 1 && v == codeEnd) {
                break; // "=" or NUL first: the rest is ignored.
            }
        }
        // The normal end: no significant character is left, or an end marker stands where a new
        // group would begin.
        if (count == 0 || (count == 1 && code[ch[0]] == codeEnd)) {
            break;
        }
        // A group once begun needs four characters: "TWE" without its "=" fails, and so does a NUL
        // inside a group. The block is freed and *lengthPtr keeps the caller's value.
        if (count < 4 || ch[1] == '\0' || ch[2] == '\0' || ch[3] == '\0') {
            Kez_Free(block);
            PrematureEnd(interp);
            return nullptr;
        }
        // One character holds only six bits, too few for a byte, so the group yields nothing.
        // Padding in any position ends the decoding, and text after that group is not looked at.
        if (ch[1] == '=') {
            break;
        }
        *out++ = static_cast<unsigned char>((k[0] << 2) | (k[1] >> 4));
        // With "TQ==" the values 19 and 16 have given (19 << 2) | (16 >> 4) = 77, the byte "M",
        // and the group is done.
        if (ch[2] == '=') {
            break;
        }
        *out++ = static_cast<unsigned char>(((k[1] & 15) << 4) | (k[2] >> 2));
        if (ch[3] == '=') {
            break;
        }
        *out++ = static_cast<unsigned char>(((k[2] & 3) << 6) | k[3]);
    }
    *lengthPtr = static_cast<size_t>(out - block);
    // The caller owns the block and releases it with Kez_Free. It has no terminating NUL; the
    // length is the only end mark.
    return block;
}

extern "C" Kez_DBuffer Kez_Base64_DecodeToBuffer(Tcl_Interp *interp,
                                                 const char *text,
                                                 size_t length)
{
    // The buffer passes to the caller on success; on failure it is destroyed here and NULL is
    // returned.
    Kez_DBuffer buffer = Kez_DBuffer_Create();
    if (Kez_DBuffer_Base64Decode(interp, text, length, buffer) != TCL_OK) {
        Kez_DBuffer_Destroy(buffer);
        return nullptr;
    }
    return buffer;
}

extern "C" Tcl_Obj *Kez_Base64_DecodeToObj(Tcl_Interp *interp,
                                           const char *text, size_t length)
{
    // Goes in as the text length and comes back as the number of decoded bytes.
    size_t numBytes = length;
    unsigned char *bytes = Kez_Base64_Decode(interp, text, &numBytes);
    if (bytes == nullptr) {
        return nullptr;
    }
    if (numBytes > INT_MAX) {
        Kez_Free(bytes);
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "decoded base64 data is too large",
                             nullptr);
        }
        return nullptr;
    }
    // Tcl copies the bytes into the object, so the decoder's block is freed right after.
    Tcl_Obj *objPtr = Tcl_NewByteArrayObj(bytes, static_cast<int>(numBytes));
    Kez_Free(bytes);
    return objPtr;
}

extern "C" size_t Kez_Base85_MaxBufferLength(size_t n)
{
    // Five characters for each group of four bytes, a partial group counted as whole, and one
    // spare: 5 bytes give 11.
    return ((n + 3) / 4) * 5 + 1;
}

namespace {

// The five base-85 digits of V, most significant first, as "!" to "u".
inline void Base85Digits(uint32_t v, char *out)
{
    // The remainders come out least significant first, so the digits are filled in from the right.
    // Five are enough, since 85 to the fifth power exceeds 2 to the 32nd.
    for (int i = 4; i >= 0; i--) {
        out[i] = static_cast<char>(v % 85 + 33);
        v /= 85;
    }
}

// Puts the first byte in the top bits whatever the byte order of the machine, so the text is the
// same everywhere.
inline uint32_t BigEndian32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
           (uint32_t{p[2]} << 8) | p[3];
}

} // namespace

extern "C" size_t Kez_Base85_Encode(const unsigned char *bytes, size_t n,
                                    char *area)
{
    char *out = area;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t v = BigEndian32(bytes + i);
        // Four zero bytes shrink to a single "z". The partial group at the end never takes this
        // short form, because its length has to show how many bytes it holds.
        if (v == 0) {
            *out++ = 'z';
        } else {
            Base85Digits(v, out);
            out += 5;
        }
    }
    size_t rest = n - i;
    if (rest > 0) {
        unsigned char last[4] = {0, 0, 0, 0};
        memcpy(last, bytes + i, rest);
        char digits[5];
        Base85Digits(BigEndian32(last), digits);
        // A tail of 1 to 3 bytes, filled up with zeros, gives one digit more than it has bytes:
        // one byte makes two characters, three make four.
        memcpy(out, digits, rest + 1);
        out += rest + 1;
    }
    size_t count = static_cast<size_t>(out - area);
    size_t length = Kez_Base85_MaxBufferLength(n);
    KEZ_ASSERT(count <= length);
    return count;
}

extern "C" char *Kez_Base16_Encode(const unsigned char *bytes, size_t n)
{
    // Two digits a byte, a newline for every 64 digits begun, and the NUL: 33 bytes reserve 66 + 2
    // + 1 = 69. The caller frees the text with Kez_Free.
    auto *text = static_cast<char *>(Kez_Malloc(2 * n + (2 * n + 63) / 64 + 1));
    if (text == nullptr) {
        return nullptr;
    }
    char *out = text;
    for (size_t i = 0; i < n; i++) {
        *out++ = hexDigits[bytes[i] >> 4];
        *out++ = hexDigits[bytes[i] & 15];
        // 32 bytes fill a line of 64 digits; an input that ends exactly there still gets its
        // newline.
        if ((i + 1) % 32 == 0) {
            *out++ = '\n';
        }
    }
    *out = '\0';
    return text;
}

// base64 encode|decode bytes
int KezBase64Words(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                   int first, const char *opName)
{
    if (objc - first != 2) {
        KezWrongArgs(interp, objv[0], opName, " encode|decode bytes");
        return TCL_ERROR;
    }
    // The order must match the enum below, since the index found is compared with it. The table is
    // static because Tcl may remember its address in the word's object.
    static const char *const qualifiers[] = {"decode", "encode", nullptr};
    enum { QUAL_DECODE, QUAL_ENCODE };
    int which;
    if (Tcl_GetIndexFromObj(interp, objv[first], qualifiers, "qualifier",
                            TCL_EXACT, &which) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *resultPtr;
    if (which == QUAL_DECODE) {
        int length;
        const char *text = Tcl_GetStringFromObj(objv[first + 1], &length);
        resultPtr = Kez_Base64_DecodeToObj(interp, text,
                                           static_cast<size_t>(length));
        // The decoder has already left its message in the interpreter. The encoder takes no
        // interpreter, so its failure is worded here.
        if (resultPtr == nullptr) {
            return TCL_ERROR;
        }
    } else {
        int length;
        const unsigned char *bytes =
            Tcl_GetByteArrayFromObj(objv[first + 1], &length);
        resultPtr =
            Kez_Base64_EncodeToObj(bytes, static_cast<size_t>(length));
        if (resultPtr == nullptr) {
            Tcl_AppendResult(interp, "can't allocate memory for base64 text",
                             nullptr);
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, resultPtr);
    return TCL_OK;
}

static int Base64Cmd(ClientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[])
{
    // The qualifier is word 1, after the command name: "base64 encode x" has three words, and 3 -
    // 1 = 2 passes the argument check.
    return KezBase64Words(interp, objc, objv, 1, nullptr);
}

// Registers ::kez::base64.
extern "C" int Kez_Base64CmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"base64", Base64Cmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
