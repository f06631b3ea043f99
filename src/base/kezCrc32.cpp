// kezCrc32.cpp --
//
// The crc32 command: the CRC-32 (IEEE 802.3, reflected polynomial
// 0xEDB88320) of a file, an open channel or a string, as lower-case
// hexadecimal.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kez.h"
#include "kezUtil.h"
#include "kezFileCmd.h"

namespace {

constexpr uint32_t polynomial = 0xEDB88320u;
// Slices of the table: slice k gives the CRC of a byte followed by k zero
// bytes, so that 16 bytes are folded in per step with independent lookups.
constexpr int numSlices = 16;
// Channels are read in pieces of this size.
constexpr int readChunk = 8192;

struct CrcTables {
    uint32_t slice[numSlices][256];
    constexpr CrcTables() : slice()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; bit++) {
                c = (c & 1) ? (c >> 1) ^ polynomial : (c >> 1);
            }
            slice[0][i] = c;
        }
        for (int k = 1; k < numSlices; k++) {
            for (int i = 0; i < 256; i++) {
                uint32_t prev = slice[k - 1][i];
                slice[k][i] = (prev >> 8) ^ slice[0][prev & 0xff];
            }
        }
    }
};
constexpr CrcTables crcTables;

inline uint32_t Load32LE(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Folds N bytes into the running (pre-inverted) CRC, 16 bytes per step.
uint32_t UpdateCrcTable(uint32_t crc, const unsigned char *p, size_t n)
{
    const auto &t = crcTables.slice;
    if constexpr (std::endian::native == std::endian::little) {
        while (n >= 16) {
            uint32_t a = Load32LE(p) ^ crc;
            uint32_t b = Load32LE(p + 4);
            uint32_t c = Load32LE(p + 8);
            uint32_t d = Load32LE(p + 12);
            crc = t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff] ^
                  t[13][(a >> 16) & 0xff] ^ t[12][a >> 24] ^
                  t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^
                  t[9][(b >> 16) & 0xff] ^ t[8][b >> 24] ^
                  t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^
                  t[5][(c >> 16) & 0xff] ^ t[4][c >> 24] ^
                  t[3][d & 0xff] ^ t[2][(d >> 8) & 0xff] ^
                  t[1][(d >> 16) & 0xff] ^ t[0][d >> 24];
            p += 16;
            n -= 16;
        }
    }
    while (n-- > 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
    }
    return crc;
}

#if defined(__x86_64__)
#define KEZ_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

KEZ_CLMUL_TARGET inline __m128i Load128(const unsigned char *q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// Folds LANE forward by the distance whose constants are K and adds NEXT.
KEZ_CLMUL_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i next)
{
    __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Carry-less multiplication folds four 16-byte lanes at a time and reduces
// them to 32 bits (Barrett reduction), in the bit-reflected domain of the
// polynomial.  N is at least 64 and a multiple of 16.  The constants are
// x^k mod P for the fold distances: 4 lanes (k1, k2), 1 lane (k3, k4),
// 64 to 32 bits (k5), then P and its Barrett quotient.
KEZ_CLMUL_TARGET uint32_t UpdateCrcClmul(uint32_t crc, const unsigned char *p,
                                         size_t n)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 =
        _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load128(p + 16);
    __m128i x3 = Load128(p + 32);
    __m128i x4 = Load128(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x1 = Fold(x1, k1k2, Load128(p));
        x2 = Fold(x2, k1k2, Load128(p + 16));
        x3 = Fold(x3, k1k2, Load128(p + 32));
        x4 = Fold(x4, k1k2, Load128(p + 48));
        p += 64;
        n -= 64;
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    while (n >= 16) {
        x1 = Fold(x1, k3k4, Load128(p));
        p += 16;
        n -= 16;
    }

    // 128 to 64 bits, then 64 to 32 bits.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x0 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x0);
    x0 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, k5k0, 0x00);
    x1 = _mm_xor_si128(x1, x0);

    // Barrett reduction to the 32-bit remainder.
    x0 = _mm_and_si128(x1, mask32);
    x0 = _mm_clmulepi64_si128(x0, poly, 0x10);
    x0 = _mm_and_si128(x0, mask32);
    x0 = _mm_clmulepi64_si128(x0, poly, 0x00);
    x1 = _mm_xor_si128(x1, x0);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HaveClmul()
{
    static const bool have =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

// The processor's carry-less multiply when it has one (several times the
// table's speed on long data), the slicing table otherwise and for the
// tail.  Both give the same CRC.
uint32_t UpdateCrc(uint32_t crc, const unsigned char *p, size_t n)
{
#if defined(__x86_64__)
    if (n >= 64 && HaveClmul()) {
        size_t bulk = n & ~size_t{15};
        crc = UpdateCrcClmul(crc, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    return UpdateCrcTable(crc, p, n);
}

int FeedCrc(void *data, Tcl_Obj *pieceObj)
{
    auto *crcPtr = static_cast<uint32_t *>(data);
    int length;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(pieceObj, &length);
    *crcPtr = UpdateCrc(*crcPtr, bytes, static_cast<size_t>(length));
    return TCL_OK;
}

// Reads CHAN to its end in binary; NAME is for the message of a read
// error.  The pieces go through Tcl_ReadChars into a byte array rather
// than Tcl_Read: a reflected channel whose handler reads the same channel
// again leaves Tcl_Read's buffer bookkeeping stale, and the core crashes.
int CrcOfChannel(Tcl_Interp *interp, Tcl_Channel chan, const char *name,
                 uint32_t *crcPtr)
{
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") !=
        TCL_OK) {
        return TCL_ERROR;
    }
    *crcPtr = 0xFFFFFFFFu;
    return KezReadChannel(interp, chan, name, "error reading \"%s\": %s",
                          readChunk, FeedCrc, crcPtr);
}

int CrcOfFile(Tcl_Interp *interp, const char *name, uint32_t *crcPtr)
{
    Tcl_Channel chan;
    if (KezGetReadChannel(interp, name, &chan) != TCL_OK) {
        return TCL_ERROR;
    }
    if (chan != nullptr) {
        return CrcOfChannel(interp, chan, name + 1, crcPtr);
    }
    chan = Kez_OpenFileChannel(interp, name, "r", 0);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    int result = CrcOfChannel(interp, chan, name, crcPtr);
    Tcl_Close(nullptr, chan);
    return result;
}

} // namespace

// crc32 fileName | crc32 -data string
int KezCrc32Words(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                  int first, const char *opName)
{
    int numWords = objc - first;
    uint32_t crc;
    if (numWords == 1) {
        if (CrcOfFile(interp, Tcl_GetString(objv[first]), &crc) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (numWords == 2 && strcmp(Tcl_GetString(objv[first]), "-data") ==
                                    0) {
        int length;
        const char *data = Tcl_GetStringFromObj(objv[first + 1], &length);
        crc = UpdateCrc(0xFFFFFFFFu,
                        reinterpret_cast<const unsigned char *>(data),
                        static_cast<size_t>(length));
    } else {
        KezWrongArgs(interp, objv[0], opName,
                     " ?fileName? ?-data dataString?");
        return TCL_ERROR;
    }
    crc ^= 0xFFFFFFFFu;
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("%lx", static_cast<unsigned long>(crc)));
    return TCL_OK;
}

static int Crc32Cmd(ClientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[])
{
    return KezCrc32Words(interp, objc, objv, 1, nullptr);
}

// Registers ::kez::crc32.
extern "C" int Kez_Crc32CmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"crc32", Crc32Cmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
