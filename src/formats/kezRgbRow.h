// kezRgbRow.h --
//
// Rows of 8-bit R G B samples made pixel words (blue lowest, alpha 255),
// four pixels a step, for the readers whose files hold such rows (TIFF,
// PPM).  Where the processor lacks SSSE3 the callers convert pixel by
// pixel.

#ifndef KEZ_RGB_ROW_H
#define KEZ_RGB_ROW_H

#include <stdint.h>

#include "kez.h"

// The red-green and green-blue differences of a pixel word ORed over the
// row (0: grey), as Kez_ClassifyPicture gathers them.
inline uint32_t KezGreyDiffs(uint32_t word)
{
    return (word ^ (word >> 8)) & 0xFFFFu;
}

#if defined(__x86_64__) && !defined(KEZ_PICT_PORTABLE_ONLY)
#include <immintrin.h>

#define KEZ_HAVE_RGB_ROW_SSSE3 1

// Whether the processor has what the rows need.
inline bool KezHaveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// Converts the W pixels at SP to DP.  With DIFFS returns the row's
// differences (else 0).  With STREAM the pixels bypass the cache (DP must
// be 16-byte aligned): for pictures much larger than the cache, which the
// next rows would only push out.
template <bool DIFFS, bool STREAM>
__attribute__((target("ssse3"))) uint32_t
KezRgbRowSsse3(const unsigned char *sp, Kez_Pixel *dp, uint32_t w)
{
    const __m128i order =
        _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32((int)0xFF000000u);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    __m128i diffs = _mm_setzero_si128();
    uint32_t x = 0;
    // A step reads 16 bytes of the row's 3 W.
    for (; x + 6 <= w; x += 4) {
        __m128i v = _mm_loadu_si128((const __m128i *)(sp + 3 * (size_t)x));
        __m128i q = _mm_or_si128(_mm_shuffle_epi8(v, order), opaque);
        if (STREAM) {
            _mm_stream_si128((__m128i *)(dp + x), q);
        } else {
            _mm_storeu_si128((__m128i *)(dp + x), q);
        }
        if (DIFFS) {
            diffs = _mm_or_si128(
                diffs,
                _mm_and_si128(_mm_xor_si128(q, _mm_srli_epi32(q, 8)), low16));
        }
    }
    uint32_t d = 0;
    if (DIFFS) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128((__m128i *)lanes, diffs);
        d = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    }
    for (; x < w; x++) {
        const unsigned char *s = sp + 3 * (size_t)x;
        dp[x].u32 = 0xFF000000u | (uint32_t)s[0] << 16 |
                    (uint32_t)s[1] << 8 | s[2];
        if (DIFFS) {
            d |= KezGreyDiffs(dp[x].u32);
        }
    }
    return d;
}
#endif

#endif // KEZ_RGB_ROW_H
