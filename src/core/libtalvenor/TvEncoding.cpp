// TvEncoding.cpp --
//
// String encoding of the core library: zlib compression and Base64, marked
// by a header "@@TV-ENC:<kind>:" where kind is z, b64 or zb64.  Decoding
// reads the header unless the caller names the steps to undo.

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>

#include "talvenor.h"

namespace Talvenor {
namespace encoding {

namespace {

// Packs a buffer's bytes with zlib, Base64 or both, and unpacks them again. encode compresses
// first, then writes the Base64 text behind a header that names the steps; decode finds the steps
// from its flags or that header and undoes them in reverse order. Each stage hands its result on
// in a malloc'd Block, and the buffer adopts the last one only when everything has succeeded, so a
// failure leaves the buffer as it was and the reason in the outcome. isBinary and headerFlags only
// inspect bytes and change nothing.
const char kHeader[] = "@@TV-ENC:";
constexpr size_t kHeaderLength = sizeof(kHeader) - 1;
// Decoded data must fit a Tcl value.
constexpr size_t kMaxDecoded = INT_MAX;

constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the name without its closing colon, which encode adds. The names must match the table in
// HeaderLength, or decode would not recognise what encode wrote.
const char *KindName(unsigned int kind)
{
    switch (kind & (TVENC_Z | TVENC_B64)) {
    case TVENC_Z: return "z";
    case TVENC_B64: return "b64";
    default: return "zb64";
    }
}

// Length of the whole header at the start of BYTES, or 0 without one.
size_t HeaderLength(const char *bytes, size_t length, unsigned int *kindPtr)
{
    if (length < kHeaderLength || memcmp(bytes, kHeader, kHeaderLength) != 0) {
        return 0;
    }
    static const struct {
        const char *name;
        unsigned int kind;
    } kinds[] = {{"zb64:", TVENC_Z | TVENC_B64}, {"z:", TVENC_Z}, {"b64:", TVENC_B64}};
    for (const auto &k : kinds) {
        size_t n = strlen(k.name);
        // The length test comes first so that memcmp stays inside the data. For "@@TV-ENC:zb64:"
        // the result is 9 + 5 = 14, the offset of the body.
        if (length - kHeaderLength >= n && memcmp(bytes + kHeaderLength, k.name, n) == 0) {
            *kindPtr = k.kind;
            return kHeaderLength + n;
        }
    }
    return 0;
}

// Writes the Base64 text of the N bytes at IN to Q, (N + 2) / 3 * 4 bytes.
void Base64Write(const char *in, size_t n, char *q)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes from the top. "ABC" is 0x414243,
        // which gives 16, 20, 9 and 3, written as "QUJD".
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        q[0] = kBase64Chars[v >> 18];
        q[1] = kBase64Chars[(v >> 12) & 63];
        q[2] = kBase64Chars[(v >> 6) & 63];
        q[3] = kBase64Chars[v & 63];
        q += 4;
    }
    if (i < n) {
        // One or two bytes remain; the missing low bits count as zero and "=" fills the group. A
        // lone "A" gives 0x410000, hence indexes 16 and 16 and the text "QQ==".
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < n) {
            v |= uint32_t(p[i + 1]) << 8;
        }
        q[0] = kBase64Chars[v >> 18];
        q[1] = kBase64Chars[(v >> 12) & 63];
        q[2] = (i + 1 < n) ? kBase64Chars[(v >> 6) & 63] : '=';
        q[3] = '=';
    }
}

// Values of the Base64 characters; 64 marks white space, 65 padding and
// 255 anything else.
struct DecodeTable {
    unsigned char value[256];
    constexpr DecodeTable() : value()
    {
        // Everything starts out invalid; the later loops then overwrite the entries of the
        // characters that have a meaning.
        for (int i = 0; i < 256; i++) {
            value[i] = 255;
        }
        for (int i = 0; i < 64; i++) {
            value[static_cast<unsigned char>(kBase64Chars[i])] = static_cast<unsigned char>(i);
        }
        for (unsigned char c : {' ', '\t', '\r', '\n'}) {
            value[c] = 64;
        }
        value[static_cast<unsigned char>('=')] = 65;
    }
};
constexpr DecodeTable kDecode;

// Decodes the N characters at IN into Q, which has room for N / 4 * 3 + 3
// bytes; the decoded length, or false with the reason in *WHY.  White space
// between the characters is skipped, as in wrapped text; padding may only
// end the data.
bool Base64Decode(const char *in, size_t n, unsigned char *q, size_t *lengthPtr, const char **why)
{
    unsigned char *start = q;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    const unsigned char *end = p + n;
    uint32_t acc = 0;
    int count = 0;
    int pads = 0;
    // Fast path: whole groups of four plain characters.
    while (end - p >= 4) {
        unsigned a = kDecode.value[p[0]], b = kDecode.value[p[1]];
        unsigned c = kDecode.value[p[2]], d = kDecode.value[p[3]];
        // Plain values stay below 64 and every marker is 64 or more, so one test on the combined
        // bits finds a marker in any of the four. The group is not consumed, and the loop below
        // takes it up again character by character.
        if ((a | b | c | d) >= 64) {
            break;
        }
        uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        q[0] = static_cast<unsigned char>(v >> 16);
        q[1] = static_cast<unsigned char>(v >> 8);
        q[2] = static_cast<unsigned char>(v);
        q += 3;
        p += 4;
    }
    // Starts on a group boundary, so acc and count are rightly zero. Once the fast path has
    // stopped, the rest of the data goes through here, line breaks included.
    for (; p < end; p++) {
        unsigned v = kDecode.value[*p];
        if (v == 64) {
            continue;
        }
        if (v == 255) {
            *why = "invalid character in Base64 data";
            return false;
        }
        // Padding is only counted here; whether the number fits is decided after the loop. White
        // space between padding characters is allowed.
        if (v == 65) {
            pads++;
            continue;
        }
        if (pads > 0) {
            *why = "Base64 data after padding";
            return false;
        }
        acc = (acc << 6) | v;
        if (++count == 4) {
            q[0] = static_cast<unsigned char>(acc >> 16);
            q[1] = static_cast<unsigned char>(acc >> 8);
            q[2] = static_cast<unsigned char>(acc);
            q += 3;
            count = 0;
            acc = 0;
        }
    }
    // A single leftover character carries 6 bits, too few for a byte. Two or three are accepted
    // without padding, but any padding must complete the group to four: "QQ" and "QQ==" pass,
    // "QQ=" fails.
    if (count == 1 || (pads > 0 && (count == 0 || count + pads != 4))) {
        *why = "truncated Base64 data";
        return false;
    }
    // Two characters hold 12 bits, of which the low 4 are filler; three hold 18, with 2 of filler.
    // For "QQ" acc is 16 * 64 + 16 = 1040, and 1040 >> 4 is 65, the letter "A".
    if (count == 2) {
        *q++ = static_cast<unsigned char>(acc >> 4);
    } else if (count == 3) {
        *q++ = static_cast<unsigned char>(acc >> 10);
        *q++ = static_cast<unsigned char>(acc >> 2);
    }
    *lengthPtr = static_cast<size_t>(q - start);
    return true;
}

// A malloc'd block freed unless released.
struct Block {
    char *bytes = nullptr;
    ~Block() { free(bytes); }
    // Passes ownership to the caller and clears the pointer, so the destructor has nothing left to
    // free. Blocks are handed around by pointer, since a copy would free the same bytes twice.
    char *release()
    {
        char *b = bytes;
        bytes = nullptr;
        return b;
    }
};

// Compresses the N bytes at IN into a new block; its length in *OUTLENGTH.
bool Compress(Outcome &outcome, const char *in, size_t n, Block *out, size_t *outLength)
{
    z_stream z;
    memset(&z, 0, sizeof(z));
    // zlib's default level with its largest memory level: more state,
    // fewer hash collisions, faster.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        outcome.error("can't compress data: out of memory");
        return false;
    }
    // The bound is the worst case for compressing n bytes, so the output block never has to grow.
    size_t bound = deflateBound(&z, n);
    out->bytes = static_cast<char *>(malloc(bound));
    if (out->bytes == nullptr) {
        deflateEnd(&z);
        outcome.error("can't compress data: out of memory");
        return false;
    }
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
    z.next_out = reinterpret_cast<Bytef *>(out->bytes);
    size_t inLeft = n, outLeft = bound;
    int status;
    // zlib counts in unsigned ints: large data goes in pieces.
    do {
        uInt inPiece = inLeft > UINT_MAX ? UINT_MAX : static_cast<uInt>(inLeft);
        uInt outPiece = outLeft > UINT_MAX ? UINT_MAX : static_cast<uInt>(outLeft);
        z.avail_in = inPiece;
        z.avail_out = outPiece;
        // Z_FINISH may be given only with the last piece. With 32-bit unsigned ints, 5 GiB of
        // input goes in as 4294967295 bytes without a flush, then 1073741825 bytes with Z_FINISH.
        // Z_OK means there is more to do, so the loop goes round again; zlib itself advances
        // next_in and next_out.
        status = deflate(&z, inLeft == inPiece ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= inPiece - z.avail_in;
        outLeft -= outPiece - z.avail_out;
    } while (status == Z_OK);
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        outcome.error("can't compress data");
        return false;
    }
    *outLength = bound - outLeft;
    return true;
}

// Inflates the N bytes at IN into a new block that grows with realloc
// (which moves large blocks without copying them).
bool Decompress(Outcome &outcome, const char *in, size_t n, Block *out, size_t *outLength)
{
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (inflateInit(&z) != Z_OK) {
        outcome.error("can't decompress data: out of memory");
        return false;
    }
    // A first guess of four times the input: 100 bytes start with room for 1424. The extra 1024
    // gives even tiny input a useful block, and comparing before multiplying keeps n * 4 from
    // overflowing.
    size_t capacity = n < (kMaxDecoded / 4) ? n * 4 + 1024 : kMaxDecoded;
    out->bytes = static_cast<char *>(malloc(capacity));
    if (out->bytes == nullptr) {
        inflateEnd(&z);
        outcome.error("can't decompress data: out of memory");
        return false;
    }
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
    size_t inLeft = n, produced = 0;
    while (true) {
        // The block is full but the stream has not ended. Growing before the next inflate call
        // guarantees it some output room, so a lack of progress there points to the input.
        if (produced == capacity) {
            if (capacity >= kMaxDecoded) {
                inflateEnd(&z);
                outcome.error("can't decompress data: decoded data too large");
                return false;
            }
            capacity = capacity > kMaxDecoded / 2 ? kMaxDecoded : capacity * 2;
            char *grown = static_cast<char *>(realloc(out->bytes, capacity));
            if (grown == nullptr) {
                inflateEnd(&z);
                outcome.error("can't decompress data: out of memory");
                return false;
            }
            out->bytes = grown;
        }
        uInt inPiece = inLeft > UINT_MAX ? UINT_MAX : static_cast<uInt>(inLeft);
        size_t room = capacity - produced;
        uInt outPiece = room > UINT_MAX ? UINT_MAX : static_cast<uInt>(room);
        z.avail_in = inPiece;
        // Set anew on every round because realloc may have moved the block. next_in needs no such
        // care, as the input stays where it is.
        z.next_out = reinterpret_cast<Bytef *>(out->bytes + produced);
        z.avail_out = outPiece;
        int status = inflate(&z, Z_NO_FLUSH);
        inLeft -= inPiece - z.avail_in;
        produced += outPiece - z.avail_out;
        if (status == Z_STREAM_END) {
            break;
        }
        // With output room left and no input remaining, no further call could make progress;
        // without this the loop would never end. zlib sets no message in this case, which is how
        // the text below comes to say "truncated data".
        if (status == Z_BUF_ERROR && inLeft == 0 && z.avail_out != 0) {
            status = Z_DATA_ERROR;  // the stream ended early
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            std::string message = "can't decompress data: ";
            message += (status == Z_DATA_ERROR && z.msg == nullptr) ? "truncated data"
                       : (z.msg != nullptr ? z.msg : "corrupt data");
            inflateEnd(&z);
            outcome.error(message.c_str());
            return false;
        }
    }
    inflateEnd(&z);
    *outLength = produced;
    return true;
}

} // namespace

// Treats bytes as text when they consist of UTF-8 sequences without control characters other than
// tab, newline, carriage return, form feed and vertical tab. A NUL or an escape character makes
// the data binary; empty data is text.
bool isBinary(const char *bytes, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    const unsigned char *end = p + length;
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
                return true;
            }
            if (c == 0x7f) {
                return true;
            }
            p++;
            continue;
        }
        // The lead byte tells how many continuation bytes must follow. 0x80 to 0xc1 and 0xf5
        // upwards cannot start a sequence and give -1. For 0xc3 0xa9 more is 1, and the scan moves
        // on by two.
        int more = (c >= 0xc2 && c <= 0xdf) ? 1 : (c >= 0xe0 && c <= 0xef) ? 2 : (c >= 0xf0 && c <= 0xf4) ? 3 : -1;
        // Also catches a sequence cut off by the end of the data, so the loop below never reads
        // past it.
        if (more < 0 || end - p <= more) {
            return true;
        }
        for (int i = 1; i <= more; i++) {
            if ((p[i] & 0xc0) != 0x80) {
                return true;
            }
        }
        p += more + 1;
    }
    return false;
}

// TVENC_HDR in the result tells a recognised header from plain data, which gives 0.
unsigned int headerFlags(const char *bytes, size_t length)
{
    unsigned int kind = 0;
    if (HeaderLength(bytes, length, &kind) == 0) {
        return 0;
    }
    return kind | TVENC_HDR;
}

// Naming neither step in flags selects both. With TVENC_RAW no header is written, so whoever
// decodes the result has to name the steps.
bool encode(Outcome &outcome, Buffer &buffer, unsigned int flags)
{
    unsigned int kind = flags & (TVENC_Z | TVENC_B64);
    if (kind == 0) {
        kind = TVENC_Z | TVENC_B64;
    }
    const char *bytes = buffer.bytes();
    size_t n = buffer.size();
    Block compressed;
    if (kind & TVENC_Z) {
        if (!Compress(outcome, bytes, n, &compressed, &n)) {
            outcome.addContext("while encoding");
            return false;
        }
        bytes = compressed.bytes;
    }
    std::string header;
    if (!(flags & TVENC_RAW)) {
        header = kHeader;
        header += KindName(kind);
        header += ':';
    }
    // Rounds up to whole groups of four: 4 bytes become (4 + 2) / 3 * 4 = 8 characters.
    size_t bodyLength = (kind & TVENC_B64) ? (n + 2) / 3 * 4 : n;
    Block out;
    out.bytes = static_cast<char *>(malloc(header.size() + bodyLength + 1));
    if (out.bytes == nullptr) {
        outcome.error("can't encode data: out of memory");
        outcome.addContext("while encoding");
        return false;
    }
    memcpy(out.bytes, header.data(), header.size());
    if (kind & TVENC_B64) {
        Base64Write(bytes, n, out.bytes + header.size());
    } else if (n > 0) {
        memcpy(out.bytes + header.size(), bytes, n);
    }
    // Must stay last: without compression, bytes points into the buffer's own data until this
    // point.
    buffer.adopt(out.release(), header.size() + bodyLength);
    return true;
}

// Steps named in flags take precedence over those in the header, though a recognised header is
// still skipped unless TVENC_RAW is given. With no steps named and no header, the buffer is left
// alone and the call succeeds.
bool decode(Outcome &outcome, Buffer &buffer, unsigned int flags)
{
    const char *data = buffer.bytes();
    size_t size = buffer.size();
    unsigned int kind = flags & (TVENC_Z | TVENC_B64);
    unsigned int headerKind = 0;
    size_t skip = (flags & TVENC_RAW) ? 0 : HeaderLength(data, size, &headerKind);
    // The data starts like a header but names an unknown kind. This is an error only when the
    // header was needed to choose the steps.
    if (skip == 0 && size >= kHeaderLength && memcmp(data, kHeader, kHeaderLength) == 0 && !(flags & TVENC_RAW) &&
        kind == 0) {
        outcome.error("bad encoding header");
        outcome.addContext("while decoding");
        return false;
    }
    if (kind == 0) {
        kind = headerKind;
    }
    const char *p = data + skip;
    size_t n = size - skip;
    Block decoded64;
    if (kind & TVENC_B64) {
        decoded64.bytes = static_cast<char *>(malloc(n / 4 * 3 + 3));
        // Preset for a failed malloc; Base64Decode replaces it with its own reason when it rejects
        // the text.
        const char *why = "can't decode Base64 data: out of memory";
        if (decoded64.bytes == nullptr ||
            !Base64Decode(p, n, reinterpret_cast<unsigned char *>(decoded64.bytes), &n, &why)) {
            outcome.error(why);
            outcome.addContext("while decoding");
            return false;
        }
        p = decoded64.bytes;
    }
    if (kind & TVENC_Z) {
        Block inflated;
        // n goes in by value as the input length and receives the inflated length on success.
        if (!Decompress(outcome, p, n, &inflated, &n)) {
            outcome.addContext("while decoding");
            return false;
        }
        buffer.adopt(inflated.release(), n);
    } else if (kind & TVENC_B64) {
        buffer.adopt(decoded64.release(), n);
    } else if (skip > 0) {
        Block rest;
        rest.bytes = static_cast<char *>(malloc(n + 1));
        if (rest.bytes == nullptr) {
            outcome.error("can't decode data: out of memory");
            outcome.addContext("while decoding");
            return false;
        }
        memcpy(rest.bytes, p, n);
        buffer.adopt(rest.release(), n);
    }
    return true;
}

} // namespace encoding
} // namespace Talvenor
