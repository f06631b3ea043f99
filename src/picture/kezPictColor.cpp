// kezPictColor.cpp --
//
// Colour operations on pictures: the blend modes, gamma, greyscale, fades,
// recolouring and masks; and colour reduction: the variance-minimising
// box-splitting quantizer over a 33 x 33 x 33 histogram of 5-bit colours,
// its lookup tables, error-diffusion dithering and colour counting.

#include "kezPictInt.h"
#include "kezUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(KEZ_PICT_PORTABLE_ONLY)
#include <immintrin.h>
#endif

// ---------------------------------------------------------------------------
// Blending
// ---------------------------------------------------------------------------

static inline int Mul(int x, int a)
{
    return (int)KezMul8x8((unsigned int)x, (unsigned int)a);
}

// The colour byte of blend MODE for destination byte D and source byte S.
static int BlendByte(int mode, int d, int s)
{
    switch (mode) {
    case KEZ_BLEND_COLORBURN:
        return (s == 0) ? 0 : std::max(255 - ((255 - d) * 256) / s, 0);
    case KEZ_BLEND_COLORDODGE:
        return (s == 255) ? 255 : std::min((255 * d) / (255 - s), 255);
    case KEZ_BLEND_DARKEN:
        return std::min(d, s);
    case KEZ_BLEND_DIFFERENCE:
        return abs(s - d);
    case KEZ_BLEND_DIVIDE:
        // The rounded 255 d / s; a zero source keeps 0.
        return (s == 0) ? 0 : std::min((255 * d + s / 2) / s, 255);
    case KEZ_BLEND_EXCLUSION:
        return KezClampByte(d + s - 2 * Mul(d, s));
    case KEZ_BLEND_HARDLIGHT:
        // Decided by the destination byte.
        return KezClampByte((d > 127) ? 255 - 2 * Mul(255 - s, 255 - d)
                                      : 2 * Mul(d, s));
    case KEZ_BLEND_HARDMIX:
        return (d + s >= 255) ? 255 : 0;
    case KEZ_BLEND_LIGHTEN:
        return std::max(d, s);
    case KEZ_BLEND_LINEARBURN:
        return std::max(d + s - 255, 0);
    case KEZ_BLEND_LINEARDODGE:
        return std::min(d + s, 255);
    case KEZ_BLEND_LINEARLIGHT:
        return (s <= 127) ? std::max(d + 2 * s - 255, 0)
                          : std::min(d + 2 * s - 256, 255);
    case KEZ_BLEND_MULTIPLY:
        return Mul(d, s);
    case KEZ_BLEND_OVERLAY:
        // Decided by the source byte.
        return KezClampByte((s > 127) ? 255 - 2 * Mul(255 - s, 255 - d)
                                      : 2 * Mul(d, s));
    case KEZ_BLEND_PINLIGHT:
        return (s > 127) ? std::max(d, 2 * s - 256) : std::min(d, 2 * s);
    case KEZ_BLEND_SCREEN:
        return 255 - Mul(255 - s, 255 - d);
    case KEZ_BLEND_SOFTLIGHT: {
        int h = s >> 1;
        double v = (d > 127) ? 255.0 - 2.0 * (191 - h) * (255 - d) / 255.0
                             : (2.0 * h + 128.0) * d / 255.0;
        return KezClampByte((int)v);
    }
    case KEZ_BLEND_SOFTLIGHT2: {
        double S = s / 255.0, D = d / 255.0;
        double v = S * (1.0 - S) * D + S * (1.0 - (1.0 - S) * (1.0 - D));
        return KezClampByte((int)std::round(255.0 * v));
    }
    case KEZ_BLEND_SUBTRACT:
        return std::max(d - s, 0);
    case KEZ_BLEND_VIVIDLIGHT:
        if (s > 127) {
            return std::min((255 * d) / (511 - 2 * s), 255);
        }
        if (s == 0) {
            return 0;
        }
        return std::max(255 - ((255 - d) * 256) / (2 * s), 0);
    default:
        return d;
    }
}

// Blends SRC into DEST (the backdrop) by MODE over the area both share;
// both are premultiplied first.
extern "C" void Kez_ColorBlendPictures(Kez_Picture dest, Kez_Picture src,
                                       int mode)
{
    Kez_PremultiplyColors(src);
    Kez_PremultiplyColors(dest);
    if (mode < KEZ_BLEND_COLORBURN || mode > KEZ_BLEND_VIVIDLIGHT) {
        return;
    }
    int w = std::min(dest->width, src->width);
    int h = std::min(dest->height, src->height);
    for (int y = 0; y < h; y++) {
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        for (int x = 0; x < w; x++) {
            if (mode == KEZ_BLEND_NORMAL) {
                d[x] = s[x];
                continue;
            }
            Kez_Pixel r;
            r.Red = (unsigned char)BlendByte(mode, d[x].Red, s[x].Red);
            r.Green = (unsigned char)BlendByte(mode, d[x].Green, s[x].Green);
            r.Blue = (unsigned char)BlendByte(mode, d[x].Blue, s[x].Blue);
            r.Alpha = (unsigned char)Mul(d[x].Alpha, s[x].Alpha);
            d[x] = r;
        }
    }
}

// ---------------------------------------------------------------------------
// Gamma, greyscale, fades
// ---------------------------------------------------------------------------

// Writes the colours of SRC through the transfer curve of GAMMA into DEST;
// DEST keeps its alpha bytes and flags.
extern "C" void Kez_GammaCorrectPicture(Kez_Picture dest, Kez_Picture src,
                                        float gamma)
{
    unsigned char table[256];
    double inv = 1.0 / gamma;
    for (int i = 0; i < 256; i++) {
        double x = i / 255.0;
        double v = (x < 0.018)
                       ? (1.099 * pow(0.018, inv) - 0.099) / 0.018 * x
                       : 1.099 * pow(x, inv) - 0.099;
        double e = v * 255.0;
        table[i] = (unsigned char)(!(e > 0.0) ? 0 : (e >= 255.0 ? 255 : (int)e));
    }
    int w = std::min(dest->width, src->width);
    int h = std::min(dest->height, src->height);
    for (int y = 0; y < h; y++) {
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        for (int x = 0; x < w; x++) {
            d[x].Red = table[s[x].Red];
            d[x].Green = table[s[x].Green];
            d[x].Blue = table[s[x].Blue];
        }
    }
}

#if defined(__x86_64__) && !defined(KEZ_PICT_PORTABLE_ONLY)
// Eight pixels of a row at a time, by the same exact split of the weights
// as the 16-byte loop below.  Returns how many pixels it did.
__attribute__((target("avx2"))) static int GreyRow256(Kez_Pixel *d,
                                                      const Kez_Pixel *s,
                                                      int width)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wHigh = _mm256_set_epi16(0, 217, 732, 73, 0, 217, 732, 73,
                                           0, 217, 732, 73, 0, 217, 732, 73);
    const __m256i wLow = _mm256_set_epi16(0, 794, 332, 923, 0, 794, 332, 923,
                                          0, 794, 332, 923, 0, 794, 332, 923);
    const __m256i half = _mm256_set1_epi32(0x80000);
    const __m256i alphaMask = _mm256_set1_epi32((int)0xFF000000u);
    auto lumaOf = [&](__m256i p16) __attribute__((target("avx2"))) {
        __m256i a = _mm256_madd_epi16(p16, wHigh);
        __m256i b = _mm256_madd_epi16(p16, wLow);
        a = _mm256_add_epi32(a, _mm256_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
        b = _mm256_add_epi32(b, _mm256_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1)));
        __m256i luma = _mm256_add_epi32(_mm256_slli_epi32(a, 10), b);
        luma = _mm256_srli_epi32(_mm256_add_epi32(luma, half), 20);
        return _mm256_shuffle_epi32(luma, _MM_SHUFFLE(2, 0, 2, 0));
    };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x));
        // Lane by lane: pixels 0, 1 | 4, 5 from the low unpack, 2, 3 | 6, 7
        // from the high one, so the 64-bit unpack restores the order.
        __m256i grey = _mm256_unpacklo_epi64(lumaOf(_mm256_unpacklo_epi8(p, zero)),
                                             lumaOf(_mm256_unpackhi_epi8(p, zero)));
        grey = _mm256_or_si256(grey, _mm256_or_si256(_mm256_slli_epi32(grey, 8),
                                                     _mm256_slli_epi32(grey, 16)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x),
                            _mm256_or_si256(grey, _mm256_and_si256(p, alphaMask)));
    }
    return x;
}
#endif

// A new picture of the luma of SRC (weights in units of 2^-20), alpha kept.
// The products come from three tables of 256 words.
extern "C" Kez_Picture Kez_GreyscalePicture(Kez_Picture src)
{
    static uint32_t red[256], green[256], blue[256];
    if (green[1] == 0) {
        for (uint32_t i = 0; i < 256; i++) {
            red[i] = 223002u * i;
            green[i] = 749900u * i;
            blue[i] = 75675u * i;
        }
    }
    Kez_Picture dest = KezPictCreateUnfilled(src->width, src->height);
    if (dest == nullptr) {
        return nullptr; // Only while allocations may fail.
    }
    bool wide = KezPictLevel() >= KEZ_PICT_LEVEL_AVX2;
    (void)wide;
    for (int y = 0; y < src->height; y++) {
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        int x = 0;
#if defined(__x86_64__) && !defined(KEZ_PICT_PORTABLE_ONLY)
        if (wide) {
            x = GreyRow256(d, s, src->width);
        }
#endif
#ifdef __SSE2__
        // Four pixels at a time, exactly: each weight is split into 1024
        // times a high part plus a low part, both 16-bit multipliers.
        const __m128i zero = _mm_setzero_si128();
        const __m128i wHigh = _mm_set_epi16(0, 217, 732, 73, 0, 217, 732, 73);
        const __m128i wLow = _mm_set_epi16(0, 794, 332, 923, 0, 794, 332, 923);
        const __m128i half = _mm_set1_epi32(0x80000);
        const __m128i alphaMask = _mm_set1_epi32((int)0xFF000000u);
        auto lumaOf = [&](__m128i p16) {
            __m128i a = _mm_madd_epi16(p16, wHigh), b = _mm_madd_epi16(p16, wLow);
            a = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
            b = _mm_add_epi32(b, _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1)));
            __m128i luma = _mm_add_epi32(_mm_slli_epi32(a, 10), b);
            luma = _mm_srli_epi32(_mm_add_epi32(luma, half), 20);
            return _mm_shuffle_epi32(luma, _MM_SHUFFLE(2, 0, 2, 0));
        };
        for (; x + 4 <= src->width; x += 4) {
            __m128i p = _mm_load_si128(reinterpret_cast<const __m128i *>(s + x));
            __m128i grey = _mm_unpacklo_epi64(lumaOf(_mm_unpacklo_epi8(p, zero)),
                                              lumaOf(_mm_unpackhi_epi8(p, zero)));
            grey = _mm_or_si128(grey, _mm_or_si128(_mm_slli_epi32(grey, 8),
                                                   _mm_slli_epi32(grey, 16)));
            _mm_store_si128(reinterpret_cast<__m128i *>(d + x),
                            _mm_or_si128(grey, _mm_and_si128(p, alphaMask)));
        }
#endif
        for (; x < src->width; x++) {
            Kez_Pixel p = s[x];
            uint32_t luma = red[p.Red] + green[p.Green] + blue[p.Blue];
            uint32_t grey = (luma > 0xFF00000u) ? 0xFF : (luma + 0x80000u) >> 20;
            d[x].u32 = (p.u32 & 0xFF000000u) | (grey * 0x010101u);
        }
    }
    dest->flags = src->flags | KEZ_PIC_GREYSCALE | KEZ_PIC_DIRTY;
    return dest;
}

// Scales all four bytes of a rectangle by 1 - FRACTION.
extern "C" void Kez_FadePicture(Kez_Picture picture, int x, int y, int w,
                                int h, double fraction)
{
    Kez_PremultiplyColors(picture);
    double a = (1.0 - fraction) * 255.0 + 0.5;
    int alpha = (a >= 0.0 && a < 256.0) ? (int)a : -1;
    KEZ_ASSERT(alpha >= 0 && alpha <= 0xff);
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = (int)std::min<int64_t>((int64_t)x + w, picture->width);
    int y1 = (int)std::min<int64_t>((int64_t)y + h, picture->height);
    for (int j = y0; j < y1; j++) {
        Kez_Pixel *p = Kez_PictureRow(picture, j);
        for (int i = x0; i < x1; i++) {
            Kez_FadeColor(p + i, alpha);
        }
    }
    picture->flags |= KEZ_PIC_BLEND;
}

// (int)(v + 0.5) for values an int holds; others (NaN too) held at the
// nearer end, 0 for NaN.
static int RoundHalfUp(double v)
{
    double r = v + 0.5;
    if (!(r > -2.0e9)) {
        return (r < 0.0) ? -2000000000 : 0;
    }
    if (r > 2.0e9) {
        return 2000000000;
    }
    return (int)r;
}

// Multiplies alpha by an opacity gradient running from SIDE.
extern "C" void Kez_FadePictureWithGradient(Kez_Picture picture, int side,
                                            int scale, Kez_Jitter *jitterPtr,
                                            double low, double high)
{
    Kez_UnmultiplyColors(picture);
    bool known = side == KEZ_SIDE_LEFT || side == KEZ_SIDE_RIGHT ||
                 side == KEZ_SIDE_TOP || side == KEZ_SIDE_BOTTOM;
    int w = picture->width, h = picture->height;
    for (int y = 0; known && y < h; y++) {
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < w; x++) {
            // A line of one pixel has no gradient: it takes the start.
            double t = 0.0;
            switch (side) {
            case KEZ_SIDE_LEFT:
                t = (w > 1) ? (double)x / (w - 1) : 0.0;
                break;
            case KEZ_SIDE_RIGHT:
                t = (w > 1) ? 1.0 - (double)x / (w - 1) : 1.0;
                break;
            case KEZ_SIDE_TOP:
                t = (h > 1) ? (double)y / (h - 1) : 0.0;
                break;
            default:
                t = (h > 1) ? 1.0 - (double)y / (h - 1) : 1.0;
                break;
            }
            if (scale == KEZ_GRADIENT_LOG) {
                t = log10(9.0 * t + 1.0);
            }
            if (jitterPtr != nullptr && jitterPtr->range > 0.0) {
                jitterPtr->seed *= 1099087573u;
                t = jitterPtr->seed * (1.0 / 4294967296.0) * jitterPtr->range +
                    jitterPtr->offset + t;
                t = std::clamp(t, 0.0, 1.0);
            }
            int o = RoundHalfUp((t * (high - low) + low) * 255.0);
            o = std::clamp(o, -65536, 65536);
            int v = p[x].Alpha * o + 128;
            v = (v + (v >> 8)) >> 8;
            p[x].Alpha = KezClampByte(v);
        }
    }
    picture->flags |= KEZ_PIC_BLEND | KEZ_PIC_DIRTY;
}

// Gives every pixel that is not fully transparent the colour's red, green
// and blue.
extern "C" void Kez_ApplyColorToPicture(Kez_Picture picture,
                                        Kez_Pixel *colorPtr)
{
    for (int y = 0; y < picture->height; y++) {
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            if (p[x].Alpha != 0) {
                p[x].Red = colorPtr->Red;
                p[x].Green = colorPtr->Green;
                p[x].Blue = colorPtr->Blue;
            }
        }
    }
}

// Scales red, green and blue by FACTOR in 16-bit fixed point, each in its
// own place; alpha stays.
extern "C" void Kez_MultiplyPixels(Kez_Picture picture, float factor)
{
    float magnitude = fabsf(factor);
    if (!(magnitude <= 127.0f)) {
        return;
    }
    int k = 0;
    while (magnitude > 1.0f && (float)(1 << k) < magnitude) {
        k++;
    }
    int shift = 15 - k;
    int scaled = (int)lrint(factor * (float)(1 << shift));
    int round = 1 << (shift - 1);
    unsigned char table[256];
    for (int i = 0; i < 256; i++) {
        table[i] = KezClampByte((i * scaled + round) >> shift);
    }
    for (int y = 0; y < picture->height; y++) {
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            p[x].Red = table[p[x].Red];
            p[x].Green = table[p[x].Green];
            p[x].Blue = table[p[x].Blue];
        }
    }
}

// Takes the colour, weighed by transparency, out of translucent pixels.
extern "C" void Kez_SubtractColor(Kez_Picture picture, Kez_Pixel *colorPtr)
{
    for (int y = 0; y < picture->height; y++) {
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            int beta = 255 - p[x].Alpha;
            p[x].Red = KezClampByte(p[x].Red - Mul(colorPtr->Red, beta));
            p[x].Green = KezClampByte(p[x].Green - Mul(colorPtr->Green, beta));
            p[x].Blue = KezClampByte(p[x].Blue - Mul(colorPtr->Blue, beta));
        }
    }
}

// Paints the colour word where the mask is set; the region is clipped to
// both pictures.
extern "C" void Kez_MaskPicture(Kez_Picture dest, Kez_Picture mask, int x,
                                int y, int w, int h, int destX, int destY,
                                Kez_Pixel *colorPtr)
{
    w = (int)std::min<int64_t>({(int64_t)w, (int64_t)mask->width - x,
                                (int64_t)dest->width - destX});
    h = (int)std::min<int64_t>({(int64_t)h, (int64_t)mask->height - y,
                                (int64_t)dest->height - destY});
    if (x < 0 || y < 0 || destX < 0 || destY < 0) {
        return;
    }
    for (int j = 0; j < h; j++) {
        const Kez_Pixel *m = Kez_PicturePixel(mask, x, y + j);
        Kez_Pixel *d = Kez_PicturePixel(dest, destX, destY + j);
        for (int i = 0; i < w; i++) {
            if (m[i].u32 != 0) {
                d[i] = *colorPtr;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Quantising
// ---------------------------------------------------------------------------

namespace {

const int kSide = 33;
const int kCells = kSide * kSide * kSide;

// The moments of every cell, then their three-dimensional prefix sums.
struct Moments {
    int64_t *wt, *mr, *mg, *mb;
    float *m2;
};

struct Box {
    int r0, r1, g0, g1, b0, b1;     // Lower bounds exclusive.
    int vol;
};

enum { RED, GREEN, BLUE };

inline int CellOf(Kez_Pixel p)
{
    return (p.Red >> 3) * 1089 + (p.Green >> 3) * 33 + (p.Blue >> 3) + 1123;
}

void InitMoments(Moments *m)
{
    m->wt = static_cast<int64_t *>(Kez_AssertCalloc(kCells, sizeof(int64_t)));
    m->mr = static_cast<int64_t *>(Kez_AssertCalloc(kCells, sizeof(int64_t)));
    m->mg = static_cast<int64_t *>(Kez_AssertCalloc(kCells, sizeof(int64_t)));
    m->mb = static_cast<int64_t *>(Kez_AssertCalloc(kCells, sizeof(int64_t)));
    m->m2 = static_cast<float *>(Kez_AssertCalloc(kCells, sizeof(float)));
}

void FreeMoments(Moments *m)
{
    Kez_Free(m->wt);
    Kez_Free(m->mr);
    Kez_Free(m->mg);
    Kez_Free(m->mb);
    Kez_Free(m->m2);
}

void Histogram(Moments *m, Kez_Picture picture)
{
    static float squares[256];
    if (squares[255] == 0.0f) {
        for (int i = 0; i < 256; i++) {
            squares[i] = (float)(i * i);
        }
    }
    for (int y = 0; y < picture->height; y++) {
        const Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            int cell = CellOf(p[x]);
            m->wt[cell]++;
            m->mr[cell] += p[x].Red;
            m->mg[cell] += p[x].Green;
            m->mb[cell] += p[x].Blue;
            m->m2[cell] += squares[p[x].Red] + squares[p[x].Green] +
                           squares[p[x].Blue];
        }
    }
}

template <typename T> void PrefixSums(T *m)
{
    T area[kSide];
    for (int r = 1; r < kSide; r++) {
        std::fill(area, area + kSide, T(0));
        for (int g = 1; g < kSide; g++) {
            T line = 0;
            for (int b = 1; b < kSide; b++) {
                int i = r * 1089 + g * 33 + b;
                line += m[i];
                area[b] += line;
                m[i] = m[i - 1089] + area[b];
            }
        }
    }
}

template <typename T> T Vol(const Box &c, const T *m)
{
    return m[c.r1 * 1089 + c.g1 * 33 + c.b1] - m[c.r1 * 1089 + c.g1 * 33 + c.b0] -
           m[c.r1 * 1089 + c.g0 * 33 + c.b1] + m[c.r1 * 1089 + c.g0 * 33 + c.b0] -
           m[c.r0 * 1089 + c.g1 * 33 + c.b1] + m[c.r0 * 1089 + c.g1 * 33 + c.b0] +
           m[c.r0 * 1089 + c.g0 * 33 + c.b1] - m[c.r0 * 1089 + c.g0 * 33 + c.b0];
}

// The part of Vol that does not depend on the cut position in DIR.
int64_t Bottom(const Box &c, int dir, const int64_t *m)
{
    switch (dir) {
    case RED:
        return -m[c.r0 * 1089 + c.g1 * 33 + c.b1] + m[c.r0 * 1089 + c.g1 * 33 + c.b0] +
               m[c.r0 * 1089 + c.g0 * 33 + c.b1] - m[c.r0 * 1089 + c.g0 * 33 + c.b0];
    case GREEN:
        return -m[c.r1 * 1089 + c.g0 * 33 + c.b1] + m[c.r1 * 1089 + c.g0 * 33 + c.b0] +
               m[c.r0 * 1089 + c.g0 * 33 + c.b1] - m[c.r0 * 1089 + c.g0 * 33 + c.b0];
    default:
        return -m[c.r1 * 1089 + c.g1 * 33 + c.b0] + m[c.r1 * 1089 + c.g0 * 33 + c.b0] +
               m[c.r0 * 1089 + c.g1 * 33 + c.b0] - m[c.r0 * 1089 + c.g0 * 33 + c.b0];
    }
}

// The rest of Vol for the cut at POS in DIR.
int64_t Top(const Box &c, int dir, int pos, const int64_t *m)
{
    switch (dir) {
    case RED:
        return m[pos * 1089 + c.g1 * 33 + c.b1] - m[pos * 1089 + c.g1 * 33 + c.b0] -
               m[pos * 1089 + c.g0 * 33 + c.b1] + m[pos * 1089 + c.g0 * 33 + c.b0];
    case GREEN:
        return m[c.r1 * 1089 + pos * 33 + c.b1] - m[c.r1 * 1089 + pos * 33 + c.b0] -
               m[c.r0 * 1089 + pos * 33 + c.b1] + m[c.r0 * 1089 + pos * 33 + c.b0];
    default:
        return m[c.r1 * 1089 + c.g1 * 33 + pos] - m[c.r1 * 1089 + c.g0 * 33 + pos] -
               m[c.r0 * 1089 + c.g1 * 33 + pos] + m[c.r0 * 1089 + c.g0 * 33 + pos];
    }
}

float Variance(const Box &c, const Moments &m)
{
    float dr = (float)Vol(c, m.mr), dg = (float)Vol(c, m.mg);
    float db = (float)Vol(c, m.mb);
    float xx = Vol(c, m.m2);
    return xx - (dr * dr + dg * dg + db * db) / (float)Vol(c, m.wt);
}

float Maximize(const Box &c, int dir, int first, int last, int *cutPtr,
               int64_t wholeR, int64_t wholeG, int64_t wholeB,
               int64_t wholeW, const Moments &m)
{
    int64_t baseR = Bottom(c, dir, m.mr), baseG = Bottom(c, dir, m.mg);
    int64_t baseB = Bottom(c, dir, m.mb), baseW = Bottom(c, dir, m.wt);
    float max = 0.0f;
    *cutPtr = -1;
    for (int i = first; i < last; i++) {
        int64_t halfR = baseR + Top(c, dir, i, m.mr);
        int64_t halfG = baseG + Top(c, dir, i, m.mg);
        int64_t halfB = baseB + Top(c, dir, i, m.mb);
        int64_t halfW = baseW + Top(c, dir, i, m.wt);
        if (halfW == 0) {
            continue;
        }
        float temp = ((float)halfR * halfR + (float)halfG * halfG +
                      (float)halfB * halfB) / (float)halfW;
        halfR = wholeR - halfR;
        halfG = wholeG - halfG;
        halfB = wholeB - halfB;
        halfW = wholeW - halfW;
        if (halfW == 0) {
            continue;
        }
        temp += ((float)halfR * halfR + (float)halfG * halfG +
                 (float)halfB * halfB) / (float)halfW;
        if (temp > max) {
            max = temp;
            *cutPtr = i;
        }
    }
    return max;
}

bool CutBox(Box *set1, Box *set2, const Moments &m)
{
    int64_t wholeR = Vol(*set1, m.mr), wholeG = Vol(*set1, m.mg);
    int64_t wholeB = Vol(*set1, m.mb), wholeW = Vol(*set1, m.wt);
    int cutR, cutG, cutB;
    float maxR = Maximize(*set1, RED, set1->r0 + 1, set1->r1, &cutR, wholeR,
                          wholeG, wholeB, wholeW, m);
    float maxG = Maximize(*set1, GREEN, set1->g0 + 1, set1->g1, &cutG, wholeR,
                          wholeG, wholeB, wholeW, m);
    float maxB = Maximize(*set1, BLUE, set1->b0 + 1, set1->b1, &cutB, wholeR,
                          wholeG, wholeB, wholeW, m);
    int dir;
    if (maxR >= maxG && maxR >= maxB) {
        dir = RED;
        if (cutR < 0) {
            return false;
        }
    } else if (maxG >= maxR && maxG >= maxB) {
        dir = GREEN;
    } else {
        dir = BLUE;
    }
    set2->r1 = set1->r1;
    set2->g1 = set1->g1;
    set2->b1 = set1->b1;
    switch (dir) {
    case RED:
        set2->r0 = set1->r1 = cutR;
        set2->g0 = set1->g0;
        set2->b0 = set1->b0;
        break;
    case GREEN:
        set2->g0 = set1->g1 = cutG;
        set2->r0 = set1->r0;
        set2->b0 = set1->b0;
        break;
    default:
        set2->b0 = set1->b1 = cutB;
        set2->r0 = set1->r0;
        set2->g0 = set1->g0;
        break;
    }
    set1->vol = (set1->r1 - set1->r0) * (set1->g1 - set1->g0) *
                (set1->b1 - set1->b0);
    set2->vol = (set2->r1 - set2->r0) * (set2->g1 - set2->g0) *
                (set2->b1 - set2->b0);
    return true;
}

// Splits the grid into at most NUMREQ boxes; returns how many were made.
// No more than 32^3 boxes can exist (boxes of one cell are not split), so
// that many at most are allocated, whatever was asked.
int SplitColorSpace(const Moments &m, int numReq, Box **boxesPtr)
{
    int n = std::clamp(numReq, 1, 32 * 32 * 32);
    Box *cube = static_cast<Box *>(Kez_AssertCalloc((size_t)n, sizeof(Box)));
    float *vv = static_cast<float *>(Kez_AssertCalloc((size_t)n, sizeof(float)));
    cube[0].r0 = cube[0].g0 = cube[0].b0 = 0;
    cube[0].r1 = cube[0].g1 = cube[0].b1 = 32;
    int next = 0;
    int numBoxes = n;
    for (int i = 1; i < n; i++) {
        if (CutBox(cube + next, cube + i, m)) {
            vv[next] = (cube[next].vol > 1) ? Variance(cube[next], m) : 0.0f;
            vv[i] = (cube[i].vol > 1) ? Variance(cube[i], m) : 0.0f;
        } else {
            vv[next] = 0.0f;
            i--;
        }
        next = 0;
        float temp = vv[0];
        for (int k = 1; k <= i; k++) {
            if (vv[k] > temp) {
                temp = vv[k];
                next = k;
            }
        }
        if (temp <= 0.0f) {
            numBoxes = i + 1;
            Kez_Warn("Only got %d boxes\n", numBoxes);
            break;
        }
    }
    KEZ_ASSERT(numBoxes <= numReq);
    Kez_Free(vv);
    *boxesPtr = cube;
    return numBoxes;
}

// The boxes' truncated mean colours over their cells.
Kez_Pixel *MakeColorTable(const Moments &m, const Box *cube, int numBoxes)
{
    Kez_Pixel *table = static_cast<Kez_Pixel *>(
        Kez_AssertCalloc(kCells, sizeof(Kez_Pixel)));
    for (int k = 0; k < numBoxes; k++) {
        const Box &c = cube[k];
        int64_t weight = Vol(c, m.wt);
        Kez_Pixel color;
        color.u32 = 0xFF000000u;
        if (weight != 0) {
            float w = (float)weight;
            color.Red = (unsigned char)((long)((float)Vol(c, m.mr) / w * 257.0f) / 257);
            color.Green = (unsigned char)((long)((float)Vol(c, m.mg) / w * 257.0f) / 257);
            color.Blue = (unsigned char)((long)((float)Vol(c, m.mb) / w * 257.0f) / 257);
        }
        for (int r = c.r0 + 1; r <= c.r1; r++) {
            for (int g = c.g0 + 1; g <= c.g1; g++) {
                for (int b = c.b0 + 1; b <= c.b1; b++) {
                    table[r * 1089 + g * 33 + b] = color;
                }
            }
        }
    }
    return table;
}

Kez_Pixel *BuildTable(Moments *m, int numColors)
{
    PrefixSums(m->wt);
    PrefixSums(m->mr);
    PrefixSums(m->mg);
    PrefixSums(m->mb);
    PrefixSums(m->m2);
    Box *cube;
    int numBoxes = SplitColorSpace(*m, numColors, &cube);
    Kez_Pixel *table = MakeColorTable(*m, cube, numBoxes);
    Kez_Free(cube);
    return table;
}

} // namespace

// A colour lookup table of at most NUMCOLORS colours for all the pictures
// of the chain together; the caller frees it with Kez_Free.
extern "C" Kez_Pixel *Kez_GetColorLookupTable(Kez_Chain *chainPtr,
                                              int numColors)
{
    Moments m;
    InitMoments(&m);
    if (chainPtr != nullptr) {
        for (Kez_ChainLink *link = chainPtr->head; link != nullptr;
             link = link->next) {
            Histogram(&m, static_cast<Kez_Picture>(link->clientData));
        }
    }
    Kez_Pixel *table = BuildTable(&m, numColors);
    FreeMoments(&m);
    return table;
}

// Each pixel of SRC through the table into DEST, keeping its alpha.
extern "C" void Kez_MapColors(Kez_Picture dest, Kez_Picture src,
                              Kez_Pixel *colorTable)
{
    int w = std::min(dest->width, src->width);
    int h = std::min(dest->height, src->height);
    for (int y = 0; y < h; y++) {
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        for (int x = 0; x < w; x++) {
            Kez_Pixel c = colorTable[CellOf(s[x])];
            c.Alpha = s[x].Alpha;
            d[x] = c;
        }
    }
}

// A new picture of SRC reduced to at most NUMCOLORS colours.
extern "C" Kez_Picture Kez_QuantizePicture(Kez_Picture src, int numColors)
{
    Moments m;
    InitMoments(&m);
    Histogram(&m, src);
    Kez_Pixel *table = BuildTable(&m, numColors);
    FreeMoments(&m);
    Kez_Picture dest = KezPictCreateUnfilled(src->width, src->height);
    if (dest == nullptr) {
        Kez_Free(table);
        return nullptr; // Only while allocations may fail.
    }
    Kez_MapColors(dest, src, table);
    Kez_Free(table);
    return dest;
}

// ---------------------------------------------------------------------------
// Dithering
// ---------------------------------------------------------------------------

// Variable error-diffusion coefficients by source level: {to the next
// pixel, below and behind, below, their sum}; the upper half mirrors the
// lower one.
static const short coefHalf[128][4] = {
    {13, 0, 5, 18}, {13, 0, 5, 18}, {21, 0, 10, 31}, {7, 0, 4, 11},
    {8, 0, 5, 13}, {47, 3, 28, 78}, {23, 3, 13, 39}, {15, 3, 8, 26},
    {22, 6, 11, 39}, {43, 15, 20, 78}, {7, 3, 3, 13}, {501, 224, 211, 936},
    {249, 116, 103, 468}, {165, 80, 67, 312}, {123, 62, 49, 234}, {489, 256, 191, 936},
    {81, 44, 31, 156}, {483, 272, 181, 936}, {60, 35, 22, 117}, {53, 32, 19, 104},
    {237, 148, 83, 468}, {471, 304, 161, 936}, {3, 2, 1, 6}, {481, 314, 185, 980},
    {354, 226, 155, 735}, {1389, 866, 685, 2940}, {227, 138, 125, 490}, {267, 158, 163, 588},
    {327, 188, 220, 735}, {61, 34, 45, 140}, {627, 338, 505, 1470}, {1227, 638, 1075, 2940},
    {20, 10, 19, 49}, {1937, 1000, 1767, 4704}, {977, 520, 855, 2352}, {657, 360, 551, 1568},
    {71, 40, 57, 168}, {2005, 1160, 1539, 4704}, {337, 200, 247, 784}, {2039, 1240, 1425, 4704},
    {257, 160, 171, 588}, {691, 440, 437, 1568}, {1045, 680, 627, 2352}, {301, 200, 171, 672},
    {177, 120, 95, 392}, {2141, 1480, 1083, 4704}, {1079, 760, 513, 2352}, {725, 520, 323, 1568},
    {137, 100, 57, 294}, {2209, 1640, 855, 4704}, {53, 40, 19, 112}, {2243, 1720, 741, 4704},
    {565, 440, 171, 1176}, {759, 600, 209, 1568}, {1147, 920, 285, 2352}, {2311, 1880, 513, 4704},
    {97, 80, 19, 196}, {335, 280, 57, 672}, {1181, 1000, 171, 2352}, {793, 680, 95, 1568},
    {599, 520, 57, 1176}, {2413, 2120, 171, 4704}, {405, 360, 19, 784}, {2447, 2200, 57, 4704},
    {11, 10, 0, 21}, {158, 151, 3, 312}, {178, 179, 7, 364}, {1030, 1091, 63, 2184},
    {248, 277, 21, 546}, {318, 375, 35, 728}, {458, 571, 63, 1092}, {878, 1159, 147, 2184},
    {5, 7, 1, 13}, {172, 181, 37, 390}, {97, 76, 22, 195}, {72, 41, 17, 130},
    {119, 47, 29, 195}, {4, 1, 1, 6}, {4, 1, 1, 6}, {4, 1, 1, 6},
    {4, 1, 1, 6}, {4, 1, 1, 6}, {4, 1, 1, 6}, {4, 1, 1, 6},
    {4, 1, 1, 6}, {4, 1, 1, 6}, {65, 18, 17, 100}, {95, 29, 26, 150},
    {185, 62, 53, 300}, {30, 11, 9, 50}, {35, 14, 11, 60}, {85, 37, 28, 150},
    {55, 26, 19, 100}, {80, 41, 29, 150}, {155, 86, 59, 300}, {5, 3, 2, 10},
    {5, 3, 2, 10}, {5, 3, 2, 10}, {5, 3, 2, 10}, {5, 3, 2, 10},
    {5, 3, 2, 10}, {5, 3, 2, 10}, {5, 3, 2, 10}, {5, 3, 2, 10},
    {5, 3, 2, 10}, {5, 3, 2, 10}, {5, 3, 2, 10}, {5, 3, 2, 10},
    {305, 176, 119, 600}, {155, 86, 59, 300}, {105, 56, 39, 200}, {80, 41, 29, 150},
    {65, 32, 23, 120}, {55, 26, 19, 100}, {335, 152, 113, 600}, {85, 37, 28, 150},
    {115, 48, 37, 200}, {35, 14, 11, 60}, {355, 136, 109, 600}, {30, 11, 9, 50},
    {365, 128, 107, 600}, {185, 62, 53, 300}, {25, 8, 7, 40}, {95, 29, 26, 150},
    {385, 112, 103, 600}, {65, 18, 17, 100}, {395, 104, 101, 600}, {4, 1, 1, 6},
};

static inline const short *Coefficients(int level)
{
    return coefHalf[(level < 128) ? level : 255 - level];
}

const short *KezDitherCoefficients(int level)
{
    return Coefficients(level);
}

void KezDitherTablesInit(KezDitherTables *tables, const Kez_Pixel *palette)
{
    for (int i = 0; i < 256; i++) {
        const unsigned char rgb[3] = {palette[i].Red, palette[i].Green,
                                      palette[i].Blue};
        for (int c = 0; c < 3; c++) {
            tables->byte[c][i] = rgb[c];
            tables->level[c][i] = rgb[c];
        }
    }
}

// The two zeroed error rows of a ditherer of WIDTH pixels (and one cell
// more at each end); both stay null, the ditherer failing, when memory is
// short or there is nothing to dither.
template <typename Cell>
static void AllocErrorRows(int width, Cell **curPtr, Cell **nextPtr)
{
    if (width < 1) {
        return;
    }
    size_t n = (size_t)width + 2;
    auto *cur = static_cast<Cell *>(Kez_Calloc(n, sizeof(Cell)));
    auto *next = static_cast<Cell *>(Kez_Calloc(n, sizeof(Cell)));
    if (cur == nullptr || next == nullptr) {
        Kez_Free(cur);
        Kez_Free(next);
        return;
    }
    *curPtr = cur;
    *nextPtr = next;
}

KezDitherer::KezDitherer(const KezDitherTables *tables, int width)
    : tables_(tables), width_(width), y_(0), cur_(nullptr), next_(nullptr)
{
    AllocErrorRows(width, &cur_, &next_);
}

KezDitherer::~KezDitherer()
{
    Kez_Free(cur_);
    Kez_Free(next_);
}

#ifdef __SSE2__
// The weights of each source level as doubles (exact conversions): the
// two products' weights, and the sum twice, for the vector division.
struct alignas(32) DitherWeights {
    double ab[2];
    double sum[2];
};

static const DitherWeights *DitherWeightTable()
{
    static const DitherWeights *table = [] {
        static DitherWeights t[256];
        for (int level = 0; level < 256; level++) {
            const short *coef = Coefficients(level);
            t[level] = {{(double)coef[0], (double)coef[1]},
                        {(double)coef[3], (double)coef[3]}};
        }
        return t;
    }();
    return table;
}
#endif

// One channel of one pixel: IN plus the error carried to it (CARRY,
// replaced by the error carried on), the output level, and the errors left
// to the next row.
static inline __attribute__((always_inline)) unsigned char
DitherStep(int in, double &carry, const double *level,
           const unsigned char *byte, double ahead, double *behindBelow,
           double *below, const void *weights)
{
    double v = in + carry;
    // Truncation then the limits: the same index as limiting first, for
    // the small errors diffusion leaves.
    int index = (int)v;
    if ((unsigned)index > 255u) {
        index = (index < 0) ? 0 : 255;
    }
    double err = v - level[index];
#ifdef __SSE2__
    // Both products and quotients at once, each lane exactly as the scalar
    // operations: the divider, busy for six quotients a pixel, is shared.
    const DitherWeights &wt = static_cast<const DitherWeights *>(weights)[in];
    __m128d q = _mm_div_pd(_mm_mul_pd(_mm_set1_pd(err), _mm_load_pd(wt.ab)),
                           _mm_load_pd(wt.sum));
    double a = _mm_cvtsd_f64(q);
    double b = _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
#else
    (void)weights;
    const short *coef = Coefficients(in);
    double a = coef[0] * err / coef[3];
    double b = coef[1] * err / coef[3];
#endif
    carry = ahead + a;
    *behindBelow += b;
    *below += err - (a + b);
    return byte[index];
}

// The error carried to the next pixel stays in a register, one per
// channel: each step waits only on the sums, the conversion, one table
// lookup and the division, in the order (and so with the rounding) of the
// plain formula: v = in + (error from above + error from behind).
void KezDitherer::Row(const Kez_Pixel *s, Kez_Pixel *d)
{
    int w = width_;
    bool forward = (y_ % 2) == 0;
    int dir = forward ? 1 : -1;
    double(*cur)[3] = cur_;
    double(*next)[3] = next_;
    const KezDitherTables *t = tables_;
    int e = forward ? 1 : w; // Error index, one spare entry at each end.
    double carryR = cur[e][0], carryG = cur[e][1], carryB = cur[e][2];
#ifdef __SSE2__
    const void *wt = DitherWeightTable();
#else
    const void *wt = nullptr;
#endif
    for (int k = 0; k < w; k++, e += dir) {
        const Kez_Pixel p = s[e - 1];
        const double *ahead = cur[e + dir];
        double *behindBelow = next[e - dir], *below = next[e];
        Kez_Pixel q;
        q.u32 = 0;
        q.Red = DitherStep(p.Red, carryR, t->level[0], t->byte[0], ahead[0],
                           behindBelow, below, wt);
        q.Green = DitherStep(p.Green, carryG, t->level[1], t->byte[1],
                             ahead[1], behindBelow + 1, below + 1, wt);
        q.Blue = DitherStep(p.Blue, carryB, t->level[2], t->byte[2], ahead[2],
                            behindBelow + 2, below + 2, wt);
        d[e - 1] = q;
    }
    memset(cur, 0, ((size_t)w + 2) * sizeof(double[3]));
    std::swap(cur_, next_);
    y_++;
}

KezBilevelDitherer::KezBilevelDitherer(int width, bool plain)
    : width_(width), y_(0), forcePlain_(plain), cur_(nullptr), next_(nullptr)
{
    AllocErrorRows(width, &cur_, &next_);
}

KezBilevelDitherer::~KezBilevelDitherer()
{
    Kez_Free(cur_);
    Kez_Free(next_);
}

#if defined(__x86_64__) && !defined(KEZ_PICT_PORTABLE_ONLY)
// The bilevel weights of each source level for the fused path: the weight
// to the next pixel twice, the two levels' offsets -c0 * level (exact),
// and the sum twice.
struct alignas(16) BilevelWeights {
    double c0[2];
    double off255[2];
    double sum[2];
    double c1;
};

static const BilevelWeights *BilevelWeightTable()
{
    static const BilevelWeights *table = [] {
        static BilevelWeights t[256];
        for (int level = 0; level < 256; level++) {
            const short *coef = Coefficients(level);
            double c0 = coef[0];
            t[level] = {{c0, c0},
                        {-255.0 * c0, -255.0 * c0},
                        {(double)coef[3], (double)coef[3]},
                        (double)coef[1]};
        }
        return t;
    }();
    return table;
}

// The row of KezBilevelDitherer::Row with the chain from one pixel's error
// to the next shortened, for the same bits.  Both candidate quotients are
// made from V at once and the one of the level that came out is picked
// after the division, so the comparison is off the chain; c0 * (V - 255)
// is one fused c0 * V - 255 * c0, the same rounded product because V - 255
// is exact for V in [127.5, 510] (and only V >= 128 takes that level), and
// c0 * V with -0 added is c0 * V itself.  False, with NEXT partly written,
// when some V left that range, which diffusion of bytes never does; the
// caller then makes the row the plain way.
__attribute__((target("avx2,fma"))) static bool
BilevelRowFused(const Kez_Pixel *s, unsigned char *black, const double *cur,
                double *next, int w, bool forward)
{
    const BilevelWeights *wt = BilevelWeightTable();
    int dir = forward ? 1 : -1;
    int e = forward ? 1 : w;
    const __m128d half = _mm_set1_pd(128.0), top = _mm_set1_pd(255.0);
    const __m128d minusZero = _mm_set1_pd(-0.0);
    __m128d carry = _mm_set1_pd(cur[e]); // Both lanes alike throughout.
    __m128d highest = _mm_setzero_pd();
    for (int k = 0; k < w; k++, e += dir) {
        int in = s[e - 1].Red;
        const BilevelWeights &t = wt[in];
        __m128d v = _mm_add_pd(_mm_set1_pd((double)in), carry);
        __m128d c0 = _mm_load_pd(t.c0), sum = _mm_load_pd(t.sum);
        // Two divisions rather than one of both: picking a lane of one
        // would put a shuffle on the chain.
        __m128d q0 = _mm_div_pd(_mm_fmadd_pd(c0, v, minusZero), sum);
        __m128d q1 =
            _mm_div_pd(_mm_fmadd_pd(c0, v, _mm_load_pd(t.off255)), sum);
        __m128d dark = _mm_cmplt_pd(v, half);
        __m128d a = _mm_blendv_pd(q1, q0, dark);
        carry = _mm_add_pd(_mm_loaddup_pd(&cur[e + dir]), a);
        highest = _mm_max_sd(highest, v);
        black[e - 1] = (unsigned char)(_mm_movemask_pd(dark) & 1);
        double err = _mm_cvtsd_f64(_mm_sub_sd(v, _mm_andnot_pd(dark, top)));
        double b = t.c1 * err / t.sum[0];
        next[e - dir] += b;
        next[e] += err - (_mm_cvtsd_f64(a) + b);
    }
    return _mm_cvtsd_f64(highest) <= 510.0;
}

static bool HaveFusedBilevel()
{
    static const bool have =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}
#endif

// DitherStep's red with its table lookups folded: the index truncated and
// limited is below 128 exactly when V is, and its level is then 0 (V - 0
// is V itself) or else 255.
static void BilevelRowPlain(const Kez_Pixel *s, unsigned char *black,
                            const double *cur, double *next, int w,
                            bool forward)
{
    int dir = forward ? 1 : -1;
    int e = forward ? 1 : w;
    double carry = cur[e];
#ifdef __SSE2__
    const DitherWeights *wt = DitherWeightTable();
#endif
    for (int k = 0; k < w; k++, e += dir) {
        int in = s[e - 1].Red;
        double v = in + carry;
#ifdef __SSE2__
        // Without a branch: which level comes out is as good as random.
        __m128d vv = _mm_set_sd(v);
        __m128d dark = _mm_cmplt_sd(vv, _mm_set_sd(128.0));
        double err = _mm_cvtsd_f64(
            _mm_sub_sd(vv, _mm_andnot_pd(dark, _mm_set_sd(255.0))));
        black[e - 1] = (unsigned char)(_mm_movemask_pd(dark) & 1);
        __m128d q = _mm_div_pd(_mm_mul_pd(_mm_set1_pd(err),
                                          _mm_load_pd(wt[in].ab)),
                               _mm_load_pd(wt[in].sum));
        double a = _mm_cvtsd_f64(q);
        double b = _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
#else
        bool dark = v < 128.0;
        double err = dark ? v : v - 255.0;
        black[e - 1] = dark;
        const short *coef = Coefficients(in);
        double a = coef[0] * err / coef[3];
        double b = coef[1] * err / coef[3];
#endif
        carry = cur[e + dir] + a;
        next[e - dir] += b;
        next[e] += err - (a + b);
    }
}

void KezBilevelDitherer::Row(const Kez_Pixel *s, unsigned char *black)
{
    int w = width_;
    bool forward = (y_ % 2) == 0;
    bool done = false;
#if defined(__x86_64__) && !defined(KEZ_PICT_PORTABLE_ONLY)
    if (HaveFusedBilevel() && !forcePlain_) {
        done = BilevelRowFused(s, black, cur_, next_, w, forward);
        if (!done) {
            // NEXT was all 0 before the row.
            memset(next_, 0, ((size_t)w + 2) * sizeof(double));
        }
    }
#endif
    if (!done) {
        BilevelRowPlain(s, black, cur_, next_, w, forward);
    }
    memset(cur_, 0, ((size_t)w + 2) * sizeof(double));
    std::swap(cur_, next_);
    y_++;
}

// A new picture of SRC dithered against PALETTE by serpentine error
// diffusion; NULL when memory runs out.  Alpha bytes stay 0.
extern "C" Kez_Picture Kez_DitherPicture(Kez_Picture src, Kez_Pixel *palette)
{
    KezDitherTables tables;
    KezDitherTablesInit(&tables, palette);
    KezDitherer ditherer(&tables, src->width);
    if (!ditherer.Ok()) {
        return nullptr;
    }
    Kez_Picture dest = Kez_CreatePicture(src->width, src->height);
    for (int y = 0; y < src->height; y++) {
        ditherer.Row(Kez_PictureRow(src, y), Kez_PictureRow(dest, y));
    }
    return dest;
}

// ---------------------------------------------------------------------------
// Counting colours
// ---------------------------------------------------------------------------

// The number of distinct pixel words.  A premultiplied picture is counted
// on an unmultiplied copy, so that callers never trip over the flag.
extern "C" long Kez_QueryColors(Kez_Picture src, Kez_HashTable *tablePtr)
{
    Kez_Picture copy = nullptr;
    if (src->flags & KEZ_PIC_PREMULT_COLORS) {
        copy = Kez_ClonePicture(src);
        if (copy == nullptr) {
            return -1; // Only while allocations may fail.
        }
        Kez_UnmultiplyColors(copy);
        src = copy;
    }
    Kez_HashTable table;
    Kez_HashTable *t = tablePtr;
    if (t == nullptr) {
        Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
        t = &table;
    }
    for (int y = 0; y < src->height; y++) {
        const Kez_Pixel *p = Kez_PictureRow(src, y);
        for (int x = 0; x < src->width; x++) {
            int isNew;
            Kez_CreateHashEntry(t, (const char *)(uintptr_t)p[x].u32, &isNew);
        }
    }
    long count = (long)t->numEntries;
    if (t == &table) {
        Kez_DeleteHashTable(&table);
    }
    if (copy != nullptr) {
        Kez_FreePicture(copy);
    }
    return count;
}
