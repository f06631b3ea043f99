// kezPictCover.h --
//
// A colour composited over a row of pixels through a row of coverage
// bytes, as the polygon filler and the text module draw: each pixel takes
// S = the colour times its coverage, then S over the pixel, every channel
// rounded as (t + (t >> 8)) >> 8 with t = x * a + 128 and the sums
// wrapping to a byte.  Four pixels a step where the processor has 16-byte
// integer vectors (every x86-64 one), with the same products.

#ifndef KEZ_PICT_COVER_H
#define KEZ_PICT_COVER_H

#include <stdint.h>
#include <string.h>

#include "kezPicture.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

inline unsigned int KezCoverScale8(unsigned int x, unsigned int f)
{
    unsigned int t = x * f + 128;
    return (t + (t >> 8)) >> 8;
}

// COLOR (premultiplied) times coverage C, over the pixel D.
inline void KezCoverPixel(Kez_Pixel *d, Kez_Pixel color, unsigned int c)
{
    unsigned int a = KezCoverScale8(color.Alpha, c);
    unsigned int inv = 255 - a;
    d->Red = (unsigned char)(KezCoverScale8(color.Red, c) +
                             KezCoverScale8(d->Red, inv));
    d->Green = (unsigned char)(KezCoverScale8(color.Green, c) +
                               KezCoverScale8(d->Green, inv));
    d->Blue = (unsigned char)(KezCoverScale8(color.Blue, c) +
                              KezCoverScale8(d->Blue, inv));
    d->Alpha = (unsigned char)(a + KezCoverScale8(d->Alpha, inv));
}

#ifdef __SSE2__
inline __m128i KezCoverScale8x8(__m128i x, __m128i a)
{
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Two pixels D16 (channels as 16-bit words) under COLOR16 times the
// coverage words COV.
inline __m128i KezCover2(__m128i d16, __m128i color16, __m128i cov)
{
    __m128i s = KezCoverScale8x8(color16, cov);
    __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    __m128i sum = _mm_add_epi16(s, KezCoverScale8x8(d16, inv));
    return _mm_and_si128(sum, _mm_set1_epi16(0xFF));
}
#endif

// The N pixels of D under COLOR through the coverage bytes C.  A coverage
// of 0 leaves a pixel as it was and one of 255 gives the colour over it,
// so no pixel needs a step of its own.
inline void KezCoverRow(Kez_Pixel *d, const unsigned char *c, long n,
                        Kez_Pixel color)
{
    long i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    __m128i c8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)color.u32), zero);
    __m128i color16 = _mm_unpacklo_epi64(c8, c8);
    auto four = [&](Kez_Pixel *p, uint32_t w) {
        __m128i cw = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)w), zero);
        cw = _mm_unpacklo_epi16(cw, cw);
        __m128i dv = _mm_loadu_si128(reinterpret_cast<__m128i *>(p));
        __m128i lo = KezCover2(_mm_unpacklo_epi8(dv, zero), color16,
                               _mm_unpacklo_epi32(cw, cw));
        __m128i hi = KezCover2(_mm_unpackhi_epi8(dv, zero), color16,
                               _mm_unpackhi_epi32(cw, cw));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                         _mm_packus_epi16(lo, hi));
    };
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        memcpy(&w, c + i, 4);
        if (w != 0) {
            four(d + i, w);
        }
    }
    if (i < n) {
        // The last one to three pixels through a copy, with coverage 0
        // (no change) past the end.
        long rest = n - i;
        uint32_t w = 0;
        Kez_Pixel tmp[4] = {};
        for (long k = 0; k < rest; k++) {
            w |= (uint32_t)c[i + k] << (8 * k);
            tmp[k] = d[i + k];
        }
        if (w != 0) {
            four(tmp, w);
            for (long k = 0; k < rest; k++) {
                d[i + k] = tmp[k];
            }
        }
        return;
    }
#endif
    for (; i < n; i++) {
        if (c[i] != 0) {
            KezCoverPixel(d + i, color, c[i]);
        }
    }
}

#endif
