// kezPictMmx.cpp --
//
// Processor fast paths of the pixel-operation table and the processor
// test that installs them.  The versions are written with x86-64 vector
// instructions, each function compiled for its own instruction set, and
// chosen at run time: 16-byte integer versions (every x86-64 processor)
// for the slots of the 8-byte tier, byte-shuffling versions for the slots
// of the 16-byte tier, and 32-byte versions of those where the processor
// and the operating system allow them.  Every version computes exactly
// what the portable procedure computes; the zooms use 32-bit sums, so they
// are exact too.
//
// Building with KEZ_PICT_PORTABLE_ONLY defined keeps the portable table.

#include "kezPictInt.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && !defined(KEZ_PICT_PORTABLE_ONLY)
// Replaces slots of the pixel-operation table with vector versions that suit the processor.
// Kez_CpuFeatures reads the processor's feature bits, turns them into a level and has
// KezPictFillProcs copy the portable table and patch it tier by tier, a higher tier overwriting a
// lower one. Routines that treat a picture as one flat block rely on 16-byte aligned pixels and on
// rows padded to whole groups of four pixels. The zooms go back to the portable table when a
// weight does not fit in 16 bits. A build without the vector code offers the same entry points on
// the portable table alone.
#define KEZ_PICT_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

// Read only when Kez_CpuFeatures runs, so setting it has no effect on the installed table until
// the next such call.
static int forcePortable = 0;

// The level of the procedures the table holds: operations outside the
// table that have fast versions of their own follow it.
static int installedLevel = KEZ_PICT_LEVEL_PORTABLE;

// Gives the portable level until Kez_CpuFeatures has run. Filling some other table with
// KezPictFillProcs does not change it.
extern "C" int KezPictLevel(void)
{
    return installedLevel;
}

extern "C" void KezPictForcePortable(int force)
{
    forcePortable = force;
}

#ifdef KEZ_PICT_X86

// The attribute lets one function use instructions beyond the x86-64 baseline while the rest of
// the unit is built without them. Functions marked this way may run only after the level test, or
// they fault on older processors. Helpers that use such instructions carry the mark too.
#define SSSE3_FN __attribute__((target("ssse3")))
#define AVX2_FN __attribute__((target("avx2")))

namespace {

// ---------------------------------------------------------------------------
// 16-byte integer versions
// ---------------------------------------------------------------------------

inline __m128i ApplyOp128(__m128i d, __m128i s, int op)
{
    const __m128i ones = _mm_set1_epi32(-1);
    // Add and the two subtractions saturate by byte: 200 + 100 gives 255 and 50 - 80 gives 0. The
    // default case takes the larger byte; both table procedures turn away an op outside 0 to
    // KEZ_PIC_ARITH_MAX before they get here.
    switch (op) {
    case KEZ_PIC_ARITH_ADD:
        return _mm_adds_epu8(d, s);
    case KEZ_PIC_ARITH_AND:
        return _mm_and_si128(d, s);
    case KEZ_PIC_ARITH_NAND:
        // There is no single instruction for this or for NOR, so the result is inverted by an
        // exclusive or with all ones.
        return _mm_xor_si128(_mm_and_si128(d, s), ones);
    case KEZ_PIC_ARITH_NOR:
        return _mm_xor_si128(_mm_or_si128(d, s), ones);
    case KEZ_PIC_ARITH_OR:
        return _mm_or_si128(d, s);
    case KEZ_PIC_ARITH_RSUB:
        return _mm_subs_epu8(s, d);
    case KEZ_PIC_ARITH_SUB:
        return _mm_subs_epu8(d, s);
    case KEZ_PIC_ARITH_XOR:
        return _mm_xor_si128(d, s);
    case KEZ_PIC_ARITH_MIN:
        return _mm_min_epu8(d, s);
    default:
        return _mm_max_epu8(d, s);
    }
}

// One pixel by the vector rule, for the ends of unaligned runs.
inline uint32_t ApplyOp1(uint32_t d, uint32_t s, int op)
{
    return (uint32_t)_mm_cvtsi128_si32(ApplyOp128(
        _mm_cvtsi32_si128((int)d), _mm_cvtsi32_si128((int)s), op));
}

void ApplyPictureToPicture128(Kez_Picture dest, Kez_Picture src, int x,
                              int y, int w, int h, int destX, int destY,
                              int op)
{
    // Clipping rewrites the local origin and size, so the loops below stay inside both pictures;
    // an empty region ends the call with nothing changed.
    if (op < 0 || op > KEZ_PIC_ARITH_MAX ||
        !KezPictClipRegion(dest, src, &x, &y, &w, &h, &destX, &destY)) {
        return;
    }
    for (int j = 0; j < h; j++) {
        Kez_Pixel *d = Kez_PicturePixel(dest, destX, destY + j);
        const Kez_Pixel *s = Kez_PicturePixel(src, x, y + j);
        int i = 0;
        // The region may begin at any pixel of a row, so loads and stores must be the unaligned
        // kind. A width of 7 takes one group of four here and three single pixels below.
        for (; i + 4 <= w; i += 4) {
            __m128i dv = _mm_loadu_si128((const __m128i *)(d + i));
            __m128i sv = _mm_loadu_si128((const __m128i *)(s + i));
            _mm_storeu_si128((__m128i *)(d + i), ApplyOp128(dv, sv, op));
        }
        // Another whole group would change pixels to the right of the region, which belong to the
        // picture.
        for (; i < w; i++) {
            d[i].u32 = ApplyOp1(d[i].u32, s[i].u32, op);
        }
    }
}

// Whole rows, padding included: rows are whole 16-byte groups.
void ApplyScalarToPicture128(Kez_Picture dest, Kez_Pixel *colorPtr, int op)
{
    if (op < 0 || op > KEZ_PIC_ARITH_MAX) {
        return;
    }
    // The colour is used as given, without premultiplying, and repeated in all four pixel places.
    __m128i sv = _mm_set1_epi32((int)colorPtr->u32);
    __m128i *p = (__m128i *)dest->bits;
    // With 8 pixels per row and 3 rows the block has 96 bytes, so 6 groups. The aligned loads need
    // the block to start on a 16-byte boundary.
    size_t n = KezPictureBytes(dest) / 16;
    for (size_t i = 0; i < n; i++) {
        _mm_store_si128(p + i, ApplyOp128(_mm_load_si128(p + i), sv, op));
    }
}

// (p + 2c + n) >> 2 for 4 pixels.
inline __m128i Tent128(__m128i p, __m128i c, __m128i n)
{
    // Bytes are widened to 16 bits because the sum can reach 4 x 255 = 1020. The shift truncates:
    // 10, 20 and 31 sum to 81 and give 20. After it a value is at most 255, so the pack never has
    // to clamp.
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_add_epi16(
        _mm_add_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(n, zero)),
        _mm_slli_epi16(_mm_unpacklo_epi8(c, zero), 1));
    __m128i hi = _mm_add_epi16(
        _mm_add_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(n, zero)),
        _mm_slli_epi16(_mm_unpackhi_epi8(c, zero), 1));
    return _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2));
}

// Runs a single pixel through Tent128 with the other places zero, so edge and leftover pixels
// round just as the groups do.
inline Kez_Pixel Tent1(const Kez_Pixel &p, const Kez_Pixel &c,
                       const Kez_Pixel &n)
{
    Kez_Pixel r;
    r.u32 = (uint32_t)_mm_cvtsi128_si32(
        Tent128(_mm_cvtsi32_si128((int)p.u32), _mm_cvtsi32_si128((int)c.u32),
                _mm_cvtsi32_si128((int)n.u32)));
    return r;
}

void TentHorizontally128(Kez_Picture dest, Kez_Picture src)
{
    // The pictures must differ: a pixel's left neighbour is read after that neighbour's result has
    // been stored.
    KEZ_ASSERT(dest != src && dest->width == src->width &&
               dest->height == src->height);
    int w = src->width;
    for (int y = 0; y < src->height; y++) {
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        // A row of one pixel has no neighbours; the edge formulas below would read outside it.
        if (w == 1) {
            d[0] = s[0];
            continue;
        }
        // At the edges the missing neighbour is replaced by the edge pixel itself, which makes
        // this (3 x s[0] + s[1]) >> 2.
        d[0] = Tent1(s[0], s[0], s[1]);
        int x = 1;
        // The load of right neighbours reaches s[x + 4], which must stay within the row. For w =
        // 10 groups start at 1 and 5 and cover pixels 1 to 8; the two ends are done singly.
        for (; x + 5 <= w; x += 4) {
            __m128i p = _mm_loadu_si128((const __m128i *)(s + x - 1));
            __m128i c = _mm_loadu_si128((const __m128i *)(s + x));
            __m128i n = _mm_loadu_si128((const __m128i *)(s + x + 1));
            _mm_storeu_si128((__m128i *)(d + x), Tent128(p, c, n));
        }
        for (; x < w - 1; x++) {
            d[x] = Tent1(s[x - 1], s[x], s[x + 1]);
        }
        d[w - 1] = Tent1(s[w - 2], s[w - 1], s[w - 1]);
    }
}

void TentVertically128(Kez_Picture dest, Kez_Picture src)
{
    KEZ_ASSERT(dest != src && dest->width == src->width &&
               dest->height == src->height);
    int h = src->height;
    // Padding is filtered along with the visible pixels, so no leftover loop is needed.
    int groups = src->pixelsPerRow / 4;
    for (int y = 0; y < h; y++) {
        // The first and last rows stand in for the rows missing above and below. With a single row
        // all three are the same and the result is a plain copy.
        const __m128i *p = (const __m128i *)Kez_PictureRow(src, y > 0 ? y - 1 : 0);
        const __m128i *c = (const __m128i *)Kez_PictureRow(src, y);
        const __m128i *n =
            (const __m128i *)Kez_PictureRow(src, y < h - 1 ? y + 1 : y);
        __m128i *d = (__m128i *)Kez_PictureRow(dest, y);
        for (int g = 0; g < groups; g++) {
            _mm_store_si128(d + g, Tent128(_mm_load_si128(p + g),
                                           _mm_load_si128(c + g),
                                           _mm_load_si128(n + g)));
        }
    }
}

// The 16-bit form of a weight table, or false when some weight does not
// fit (then the portable zoom runs).
bool WeightsFit16(const Kez_PictSample *samples, size_t stride, int n)
{
    // Entries of the weight table lie STRIDE bytes apart, so the walk uses a byte pointer; wend is
    // one past an entry's last weight.
    const char *p = reinterpret_cast<const char *>(samples);
    for (int i = 0; i < n; i++, p += stride) {
        const Kez_PictSample *s = reinterpret_cast<const Kez_PictSample *>(p);
        for (const int *w = s->weights; w < s->wend; w++) {
            // The multiply-add instruction takes signed 16-bit factors, so a larger weight would
            // be cut and give wrong sums.
            if (*w < -32768 || *w > 32767) {
                return false;
            }
        }
    }
    return true;
}

// Puts w0 in the low half and w1 in the high half of each 32-bit place, matching pixels
// interleaved first then second. The mask keeps the sign bits of a negative w0 out of w1: -1 and 3
// make 0x0003FFFF.
inline __m128i WeightPair(int w0, int w1)
{
    return _mm_set1_epi32((int)(((uint32_t)w1 << 16) | ((uint32_t)w0 & 0xFFFF)));
}

// The zoom's rounding and clamping of four 32-bit channel sums.
inline __m128i ZoomRound(__m128i sum)
{
    // Weights are fixed-point numbers with 14 fraction bits, so 16384 stands for 1 and 8192 is the
    // rounding half. Pixels 100 and 101 with weights of 8192 each come to 100.5 and give 101.
    // Results outside a byte are left to the saturating packs that follow.
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(8192)), 14);
}

// The weights of a row zoom as broadcast pairs, made once per call and
// used for every row: entry i's pairs start at first[i]; an odd last
// weight is paired with 0 and flagged.
struct PairTable {
    void *block;        // Holds the pairs, 16-byte aligned inside.
    // Points into block, so it must not be freed itself and is valid only as long as block is.
    __m128i *pairs;
    int *first;         // destWidth + 1 offsets into pairs.
    int *start;
    bool *odd;
};

void FreePairTable(PairTable *t)
{
    Kez_Free(t->block);
    Kez_Free(t->first);
    Kez_Free(t->start);
    Kez_Free(t->odd);
}

void MakePairTable(const Kez_PictSample *samples, size_t stride, int n,
                   PairTable *t)
{
    // The first pass counts pairs, rounding up for an odd weight: three weights need two pairs.
    // The second pass fills the arrays sized from that count.
    int total = 0;
    const char *p = reinterpret_cast<const char *>(samples);
    for (int i = 0; i < n; i++, p += stride) {
        auto *s = reinterpret_cast<const Kez_PictSample *>(p);
        total += (int)((s->wend - s->weights + 1) / 2);
    }
    // The allocator makes no 16-byte promise: align by hand.
    t->block = Kez_AssertMalloc(sizeof(__m128i) * (size_t)(total + 1) + 16);
    // Rounding up to the next multiple of 16 skips at most 15 bytes, which the 16 extra bytes in
    // the allocation cover.
    __m128i *aligned = reinterpret_cast<__m128i *>(
        (reinterpret_cast<uintptr_t>(t->block) + 15) & ~uintptr_t(15));
    t->first = static_cast<int *>(Kez_AssertMalloc(sizeof(int) * (size_t)(n + 1)));
    t->start = static_cast<int *>(Kez_AssertMalloc(sizeof(int) * (size_t)n));
    t->odd = static_cast<bool *>(Kez_AssertMalloc((size_t)n));
    int k = 0;
    p = reinterpret_cast<const char *>(samples);
    for (int i = 0; i < n; i++, p += stride) {
        auto *s = reinterpret_cast<const Kez_PictSample *>(p);
        t->first[i] = k;
        t->start[i] = s->start;
        const int *w = s->weights;
        for (; w + 2 <= s->wend; w += 2) {
            aligned[k++] = WeightPair(w[0], w[1]);
        }
        // When the number of weights is odd, the last one is still at w here. The flag lets the
        // zoom load a single pixel for it.
        t->odd[i] = (w < s->wend);
        if (t->odd[i]) {
            aligned[k++] = WeightPair(w[0], 0);
        }
    }
    // The closing offset gives the last entry an end, so the pairs of entry i always run from
    // first[i] to first[i + 1].
    t->first[n] = k;
    t->pairs = aligned;
}

void ZoomHorizontally128(Kez_Picture dest, Kez_Picture src,
                         Kez_ResampleFilter filter)
{
    // Only the width changes in this pass; the rows correspond one to one.
    KEZ_ASSERT(dest->height == src->height);
    Kez_PictSample *samples;
    size_t stride =
        Kez_ComputeWeights(src->width, dest->width, filter, &samples);
    // The portable procedure computes its own weights, so the table made here is freed first.
    if (!WeightsFit16(samples, stride, dest->width)) {
        Kez_Free(samples);
        kezPortablePictProcs.zoomHorizontallyProc(dest, src, filter);
        return;
    }
    int n = dest->width;
    PairTable t;
    MakePairTable(samples, stride, n, &t);
    // The pair table has copied the start positions and the weights, so the samples are no longer
    // needed.
    Kez_Free(samples);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < src->height; y++) {
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        for (int x = 0; x < n; x++) {
            const Kez_Pixel *px = s + t.start[x];
            const __m128i *w = t.pairs + t.first[x];
            // An odd last pair is left out of this range; the loop then stops with w pointing at
            // it, ready for the single-pixel step.
            const __m128i *end = t.pairs + t.first[x + 1] - (t.odd[x] ? 1 : 0);
            __m128i acc = zero;
            for (; w < end; w++, px += 2) {
                // Loads exactly two pixels. The interleaving puts the same channel of both side by
                // side, and the multiply-add then yields w0 x first + w1 x second for each of the
                // four channels at once.
                __m128i p = _mm_loadl_epi64((const __m128i *)px);
                p = _mm_unpacklo_epi8(p, _mm_srli_si128(p, 4));
                p = _mm_unpacklo_epi8(p, zero);
                acc = _mm_add_epi32(acc, _mm_madd_epi16(p, *w));
            }
            // Only one pixel is loaded, since the next one may lie beyond the end of the row. Its
            // channels are spread to 32 bits, so the zero half of the weight pair meets zeros.
            if (t.odd[x]) {
                __m128i p = _mm_cvtsi32_si128((int)px->u32);
                p = _mm_unpacklo_epi8(p, zero);
                p = _mm_unpacklo_epi16(p, zero);
                acc = _mm_add_epi32(acc, _mm_madd_epi16(p, *w));
            }
            acc = ZoomRound(acc);
            // The two packs clamp as they narrow: a sum rounded to -12 ends as 0 and one of 300 as
            // 255. Filters with negative weights can produce both.
            acc = _mm_packs_epi32(acc, acc);
            d[x].u32 = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(acc, acc));
        }
    }
    FreePairTable(&t);
}

// Adds the weighted pair of rows A and B (4 pixels each) to the 4 sums.
inline void ZoomRows128(__m128i a, __m128i b, __m128i wp, __m128i acc[4])
{
    const __m128i zero = _mm_setzero_si128();
    // Interleaving rows A and B before widening sets each byte of A next to the byte of B below
    // it, so one multiply-add weights both rows. acc[0] to acc[3] belong to pixels 0 to 3 in that
    // order.
    __m128i lo = _mm_unpacklo_epi8(a, b);
    __m128i hi = _mm_unpackhi_epi8(a, b);
    acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wp));
    acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wp));
    acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wp));
    acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wp));
}

// Packs the sums in the order ZoomRows128 filled them, which brings the pixels back from left to
// right. The saturating packs do the clamping to 0 to 255.
inline __m128i ZoomPack128(__m128i acc[4])
{
    return _mm_packus_epi16(
        _mm_packs_epi32(ZoomRound(acc[0]), ZoomRound(acc[1])),
        _mm_packs_epi32(ZoomRound(acc[2]), ZoomRound(acc[3])));
}

// Columns of one destination row, 4 pixels at a time from GROUP on.
void ZoomColumns128(Kez_Pixel *d, const Kez_Pixel *column, size_t srcStride,
                    const Kez_PictSample *sample, int firstGroup, int groups)
{
    const __m128i zero = _mm_setzero_si128();
    // The start group is a parameter so that the 32-byte zoom can hand over the one group it may
    // have left.
    for (int g = firstGroup; g < groups; g++) {
        __m128i acc[4] = {zero, zero, zero, zero};
        const Kez_Pixel *p = column + 4 * g;
        const int *w = sample->weights;
        // Each step goes down two source rows, srcStride pixels apart, in the same columns.
        for (; w + 2 <= sample->wend; w += 2, p += 2 * srcStride) {
            ZoomRows128(_mm_load_si128((const __m128i *)p),
                        _mm_load_si128((const __m128i *)(p + srcStride)),
                        WeightPair(w[0], w[1]), acc);
        }
        // The last of an odd number of rows is paired with zeros; the row after it may not exist.
        if (w < sample->wend) {
            ZoomRows128(_mm_load_si128((const __m128i *)p), zero,
                        WeightPair(w[0], 0), acc);
        }
        _mm_store_si128((__m128i *)(d + 4 * g), ZoomPack128(acc));
    }
}

void ZoomVertically128(Kez_Picture dest, Kez_Picture src,
                       Kez_ResampleFilter filter)
{
    KEZ_ASSERT(dest->width == src->width);
    Kez_PictSample *samples;
    size_t stride =
        Kez_ComputeWeights(src->height, dest->height, filter, &samples);
    if (!WeightsFit16(samples, stride, dest->height)) {
        Kez_Free(samples);
        kezPortablePictProcs.zoomVerticallyProc(dest, src, filter);
        return;
    }
    const char *sp = reinterpret_cast<const char *>(samples);
    // Counts groups over the padded row, so the aligned loads and stores end exactly at the row's
    // end.
    int groups = dest->pixelsPerRow / 4;
    for (int y = 0; y < dest->height; y++, sp += stride) {
        const Kez_PictSample *sample =
            reinterpret_cast<const Kez_PictSample *>(sp);
        // sample->start is the first source row that contributes; the weights then apply to that
        // row and those below it.
        ZoomColumns128(Kez_PictureRow(dest, y),
                       Kez_PictureRow(src, sample->start),
                       (size_t)src->pixelsPerRow, sample, 0, groups);
    }
    // Unlike in the horizontal zoom the weights are read straight from the samples, so these must
    // last until the final row is done.
    Kez_Free(samples);
}

// Resizes DEST as the portable version does, then selects 4 pixels at a
// time over whole rows.
void SelectPixels128(Kez_Picture dest, Kez_Picture src, Kez_Pixel *lowPtr,
                     Kez_Pixel *highPtr)
{
    // When both are the same picture the selection works in place, as each group is read before it
    // is written.
    if (dest != src) {
        Kez_ResizePicture(dest, src->width, src->height);
    }
    const __m128i lo = _mm_set1_epi32((int)lowPtr->u32);
    const __m128i hi = _mm_set1_epi32((int)highPtr->u32);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i *s = (const __m128i *)src->bits;
    __m128i *d = (__m128i *)dest->bits;
    size_t n = KezPictureBytes(src) / 16;
    for (size_t i = 0; i < n; i++) {
        __m128i p = _mm_load_si128(s + i);
        // A byte below the low bound leaves something in the first difference, one above the high
        // bound in the second. With bounds 10 and 20, byte 25 gives 0 | 5 and is out, while 15
        // gives 0 and is in.
        __m128i out = _mm_or_si128(_mm_subs_epu8(lo, p), _mm_subs_epu8(p, hi));
        out = _mm_cmpeq_epi8(out, zero);
        // A pixel is selected only if all four bytes, alpha included, are in range. It becomes all
        // ones, any other pixel zero.
        _mm_store_si128(d + i, _mm_cmpeq_epi32(out, ones));
    }
    // The result holds only fully opaque and fully clear pixels, so it is marked as a mask instead
    // of a picture to blend.
    dest->flags &= ~KEZ_PIC_BLEND;
    dest->flags |= KEZ_PIC_MASK;
}

// ---------------------------------------------------------------------------
// Byte-shuffling (16-byte tier) versions
// ---------------------------------------------------------------------------

// The rounded products of 8 16-bit bytes X and A.
inline __m128i Mul8x8_128(__m128i x, __m128i a)
{
    // The largest intermediate is 255 x 255 + 128 = 65153, and 65407 after the second addition, so
    // unsigned 16-bit places suffice. For 200 and 128 the result is 100.
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Copies byte 3 of each pixel, its alpha, over all four of its bytes.
SSSE3_FN inline __m128i AlphaOf128(__m128i p)
{
    const __m128i spread =
        _mm_set_epi8(15, 15, 15, 15, 11, 11, 11, 11, 7, 7, 7, 7, 3, 3, 3, 3);
    return _mm_shuffle_epi8(p, spread);
}

// s + d x (255 - alpha of s), saturated: source-over of premultiplied
// pixels.
SSSE3_FN inline __m128i Over128(__m128i d, __m128i s)
{
    const __m128i zero = _mm_setzero_si128();
    // An exclusive or with all ones turns alpha into 255 - alpha. An opaque source thus wipes out
    // the destination, and a clear one, being all zero when premultiplied, leaves it as it was.
    __m128i beta = _mm_xor_si128(AlphaOf128(s), _mm_set1_epi32(-1));
    __m128i lo = Mul8x8_128(_mm_unpacklo_epi8(d, zero),
                            _mm_unpacklo_epi8(beta, zero));
    __m128i hi = Mul8x8_128(_mm_unpackhi_epi8(d, zero),
                            _mm_unpackhi_epi8(beta, zero));
    return _mm_adds_epu8(s, _mm_packus_epi16(lo, hi));
}

// The compositing and copying loops use one index or byte count for both pictures, which is right
// only if their sizes agree.
void CheckSameSize(Kez_Picture destPtr, Kez_Picture srcPtr)
{
    KEZ_ASSERT((srcPtr->width == destPtr->width) &&
               (srcPtr->height == destPtr->height));
}

SSSE3_FN void CompositePictures128(Kez_Picture dest, Kez_Picture src)
{
    CheckSameSize(dest, src);
    // Over128 adds the source colours as they are, so both pictures must be premultiplied first.
    // This may rewrite the pixels of src as well as those of dest.
    Kez_PremultiplyColors(src);
    Kez_PremultiplyColors(dest);
    __m128i *d = (__m128i *)dest->bits;
    const __m128i *s = (const __m128i *)src->bits;
    size_t n = KezPictureBytes(dest) / 16;
    for (size_t i = 0; i < n; i++) {
        _mm_store_si128(d + i, Over128(_mm_load_si128(d + i),
                                       _mm_load_si128(s + i)));
    }
}

// Colour bytes times alpha, alpha kept: every pixel, opaque ones too.
SSSE3_FN inline __m128i Premultiply128(__m128i p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32((int)0xFF000000u);
    // Setting the factor in the alpha place to 255 keeps alpha, while the colours are scaled:
    // colour 200 with alpha 128 gives 100. Colours of a clear pixel become 0.
    __m128i a = _mm_or_si128(AlphaOf128(p), alphaMask);
    // Alpha times 255 is alpha: the alpha byte passes unchanged.
    __m128i lo = Mul8x8_128(_mm_unpacklo_epi8(p, zero),
                            _mm_unpacklo_epi8(a, zero));
    __m128i hi = Mul8x8_128(_mm_unpackhi_epi8(p, zero),
                            _mm_unpackhi_epi8(a, zero));
    return _mm_packus_epi16(lo, hi);
}

SSSE3_FN void PremultiplyColors128(Kez_Picture picture)
{
    // The flag keeps pixels from being scaled twice; at alpha 128 a second pass would take 200
    // from 100 down to 50.
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        return;
    }
    picture->flags |= KEZ_PIC_PREMULT_COLORS;
    __m128i *p = (__m128i *)picture->bits;
    size_t n = KezPictureBytes(picture) / 16;
    for (size_t i = 0; i < n; i++) {
        _mm_store_si128(p + i, Premultiply128(_mm_load_si128(p + i)));
    }
}

void CopyPictures128(Kez_Picture dest, Kez_Picture src)
{
    CheckSameSize(dest, src);
    // Copying a picture onto itself would pass overlapping blocks to memcpy, which is not allowed;
    // there is nothing to move anyway.
    if (dest != src) {
        memcpy(dest->bits, src->bits, KezPictureBytes(src));
    }
    // The flags go with the pixels, since the premultiplied and blend marks describe them.
    dest->flags = src->flags | KEZ_PIC_DIRTY;
}

inline int CrossFadeAlpha(double opacity)
{
    // Written as a negated comparison so that a value that is not a number also gives 0. Between
    // the limits the result is truncated: 0.5 gives 127.
    if (!(opacity > 0.0)) {
        return 0;
    }
    if (opacity >= 1.0) {
        return 255;
    }
    return (int)(opacity * 255.0);
}

// Straight (not premultiplied) mix of FROM and TO, alpha 255.
inline __m128i CrossFade128(__m128i f, __m128i t, __m128i beta,
                            __m128i alpha)
{
    const __m128i zero = _mm_setzero_si128();
    // The two factors add up to 255. With alpha 127, a channel going from 100 to 200 gets 50 + 100
    // = 150. The alpha computed this way is then overwritten with 255.
    __m128i lo = _mm_add_epi16(Mul8x8_128(_mm_unpacklo_epi8(f, zero), beta),
                               Mul8x8_128(_mm_unpacklo_epi8(t, zero), alpha));
    __m128i hi = _mm_add_epi16(Mul8x8_128(_mm_unpackhi_epi8(f, zero), beta),
                               Mul8x8_128(_mm_unpackhi_epi8(t, zero), alpha));
    return _mm_or_si128(_mm_packus_epi16(lo, hi),
                        _mm_set1_epi32((int)0xFF000000u));
}

void CrossFadePictures128(Kez_Picture dest, Kez_Picture fromPtr,
                          Kez_Picture toPtr, double opacity)
{
    KEZ_ASSERT((fromPtr->width == toPtr->width) &&
               (fromPtr->height == toPtr->height));
    int alpha = CrossFadeAlpha(opacity);
    const __m128i av = _mm_set1_epi16((short)alpha);
    // For values 0 to 255 the exclusive or with 0xFF equals 255 - alpha.
    const __m128i bv = _mm_set1_epi16((short)(alpha ^ 0xFF));
    // DEST may be smaller or larger than the sources; only the common area is written.
    int w = std::min(dest->width, fromPtr->width);
    int h = std::min(dest->height, fromPtr->height);
    for (int y = 0; y < h; y++) {
        const Kez_Pixel *f = Kez_PictureRow(fromPtr, y);
        const Kez_Pixel *t = Kez_PictureRow(toPtr, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            // Rows start on a 16-byte boundary and x moves by four pixels, so aligned access holds
            // for all three pictures.
            _mm_store_si128((__m128i *)(d + x),
                            CrossFade128(_mm_load_si128((const __m128i *)(f + x)),
                                         _mm_load_si128((const __m128i *)(t + x)),
                                         bv, av));
        }
        for (; x < w; x++) {
            d[x].u32 = (uint32_t)_mm_cvtsi128_si32(
                CrossFade128(_mm_cvtsi32_si128((int)f[x].u32),
                             _mm_cvtsi32_si128((int)t[x].u32), bv, av));
        }
    }
}

void BlankPicture128(Kez_Picture picture, Kez_Pixel color)
{
    // The blank flags mark the picture as premultiplied, so the fill colour must be premultiplied
    // as well. Only the local copy of the colour changes.
    Kez_PremultiplyColor(&color);
    const __m128i v = _mm_set1_epi32((int)color.u32);
    __m128i *p = (__m128i *)picture->bits;
    size_t n = KezPictureBytes(picture) / 16;
    for (size_t i = 0; i < n; i++) {
        _mm_store_si128(p + i, v);
    }
    KezPictSetBlankFlags(picture, color.Alpha);
}

// ---------------------------------------------------------------------------
// 32-byte versions
// ---------------------------------------------------------------------------

AVX2_FN inline __m256i Mul8x8_256(__m256i x, __m256i a)
{
    __m256i t =
        _mm256_add_epi16(_mm256_mullo_epi16(x, a), _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

AVX2_FN inline __m256i AlphaOf256(__m256i p)
{
    // The shuffle works within each 16-byte half and its indexes count from the start of that
    // half, hence the same pattern twice.
    const __m256i spread = _mm256_set_epi8(
        15, 15, 15, 15, 11, 11, 11, 11, 7, 7, 7, 7, 3, 3, 3, 3, 15, 15, 15, 15,
        11, 11, 11, 11, 7, 7, 7, 7, 3, 3, 3, 3);
    return _mm256_shuffle_epi8(p, spread);
}

AVX2_FN inline __m256i Over256(__m256i d, __m256i s)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i beta = _mm256_xor_si256(AlphaOf256(s), _mm256_set1_epi32(-1));
    // Unpacking and packing both stay within their 16-byte halves, so the pixels return to their
    // places without a permute.
    __m256i lo = Mul8x8_256(_mm256_unpacklo_epi8(d, zero),
                            _mm256_unpacklo_epi8(beta, zero));
    __m256i hi = Mul8x8_256(_mm256_unpackhi_epi8(d, zero),
                            _mm256_unpackhi_epi8(beta, zero));
    return _mm256_adds_epu8(s, _mm256_packus_epi16(lo, hi));
}

AVX2_FN void CompositePictures256(Kez_Picture dest, Kez_Picture src)
{
    CheckSameSize(dest, src);
    Kez_PremultiplyColors(src);
    Kez_PremultiplyColors(dest);
    Kez_Pixel *d = dest->bits;
    const Kez_Pixel *s = src->bits;
    // The count is in pixels and is a multiple of four, so after the groups of eight either none
    // or exactly four are left. With 12 pixels per row and 3 rows, 36 pixels make four groups and
    // one remainder.
    size_t n = KezPictureBytes(dest) / 4;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The block is relied on for 16-byte alignment only, so 32-byte access has to be
        // unaligned.
        __m256i dv = _mm256_loadu_si256((const __m256i *)(d + i));
        __m256i sv = _mm256_loadu_si256((const __m256i *)(s + i));
        _mm256_storeu_si256((__m256i *)(d + i), Over256(dv, sv));
    }
    if (i < n) {
        __m128i dv = _mm_load_si128((const __m128i *)(d + i));
        __m128i sv = _mm_load_si128((const __m128i *)(s + i));
        _mm_store_si128((__m128i *)(d + i), Over128(dv, sv));
    }
}

AVX2_FN void PremultiplyColors256(Kez_Picture picture)
{
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        return;
    }
    picture->flags |= KEZ_PIC_PREMULT_COLORS;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaMask = _mm256_set1_epi32((int)0xFF000000u);
    Kez_Pixel *p = picture->bits;
    size_t n = KezPictureBytes(picture) / 4;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(p + i));
        // As in Premultiply128, a factor of 255 in the alpha place carries alpha through
        // unchanged.
        __m256i a = _mm256_or_si256(AlphaOf256(v), alphaMask);
        __m256i lo = Mul8x8_256(_mm256_unpacklo_epi8(v, zero),
                                _mm256_unpacklo_epi8(a, zero));
        __m256i hi = Mul8x8_256(_mm256_unpackhi_epi8(v, zero),
                                _mm256_unpackhi_epi8(a, zero));
        _mm256_storeu_si256((__m256i *)(p + i), _mm256_packus_epi16(lo, hi));
    }
    // The remainder is one aligned group of four pixels, for which the 16-byte routine gives the
    // same rounding.
    if (i < n) {
        __m128i *q = (__m128i *)(p + i);
        _mm_store_si128(q, Premultiply128(_mm_load_si128(q)));
    }
}

AVX2_FN inline void ZoomRows256(__m256i a, __m256i b, __m256i wp,
                                __m256i acc[4])
{
    const __m256i zero = _mm256_setzero_si256();
    // Each half holds four neighbouring pixels, so acc[0] collects pixels 0 and 4, acc[1] pixels 1
    // and 5, acc[2] pixels 2 and 6, and acc[3] pixels 3 and 7.
    __m256i lo = _mm256_unpacklo_epi8(a, b);
    __m256i hi = _mm256_unpackhi_epi8(a, b);
    acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wp));
    acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wp));
    acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wp));
    acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wp));
}

AVX2_FN inline __m256i ZoomRound256(__m256i sum)
{
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(8192)),
                             14);
}

// Lane by lane the unpacks and packs undo each other, so the 8 pixels come
// back in order.
AVX2_FN void ZoomVertically256(Kez_Picture dest, Kez_Picture src,
                               Kez_ResampleFilter filter)
{
    KEZ_ASSERT(dest->width == src->width);
    Kez_PictSample *samples;
    size_t stride =
        Kez_ComputeWeights(src->height, dest->height, filter, &samples);
    // The same limit as in the 16-byte zoom, with the same way out: free the samples, then let the
    // portable procedure do it all.
    if (!WeightsFit16(samples, stride, dest->height)) {
        Kez_Free(samples);
        kezPortablePictProcs.zoomVerticallyProc(dest, src, filter);
        return;
    }
    const char *sp = reinterpret_cast<const char *>(samples);
    int groups = dest->pixelsPerRow / 4;
    size_t srcStride = (size_t)src->pixelsPerRow;
    const __m256i zero = _mm256_setzero_si256();
    for (int y = 0; y < dest->height; y++, sp += stride) {
        const Kez_PictSample *sample =
            reinterpret_cast<const Kez_PictSample *>(sp);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        const Kez_Pixel *column = Kez_PictureRow(src, sample->start);
        int g = 0;
        // Takes two groups, or eight pixels, at a time. A row of 12 pixels has three groups: one
        // pass here, and the third goes to ZoomColumns128.
        for (; g + 2 <= groups; g += 2) {
            __m256i acc[4] = {zero, zero, zero, zero};
            const Kez_Pixel *p = column + 4 * g;
            const int *w = sample->weights;
            for (; w + 2 <= sample->wend; w += 2, p += 2 * srcStride) {
                __m256i wp = _mm256_set1_epi32(
                    (int)(((uint32_t)w[1] << 16) | ((uint32_t)w[0] & 0xFFFF)));
                ZoomRows256(_mm256_loadu_si256((const __m256i *)p),
                            _mm256_loadu_si256((const __m256i *)(p + srcStride)),
                            wp, acc);
            }
            if (w < sample->wend) {
                // The high half stays zero and the second row is a zero vector, so no row past the
                // last weighted one is read.
                __m256i wp = _mm256_set1_epi32((int)((uint32_t)w[0] & 0xFFFF));
                ZoomRows256(_mm256_loadu_si256((const __m256i *)p), zero, wp,
                            acc);
            }
            __m256i out = _mm256_packus_epi16(
                _mm256_packs_epi32(ZoomRound256(acc[0]), ZoomRound256(acc[1])),
                _mm256_packs_epi32(ZoomRound256(acc[2]), ZoomRound256(acc[3])));
            _mm256_storeu_si256((__m256i *)(d + 4 * g), out);
        }
        // Does nothing when the number of groups is even, because g then equals groups.
        ZoomColumns128(d, column, srcStride, sample, g, groups);
    }
    // Leave the wide registers clean: the compiler does not always, and
    // 16-byte code run afterwards would pay for them on every instruction.
    _mm256_zeroupper();
    Kez_Free(samples);
}

AVX2_FN void CrossFadePictures256(Kez_Picture dest, Kez_Picture fromPtr,
                                  Kez_Picture toPtr, double opacity)
{
    KEZ_ASSERT((fromPtr->width == toPtr->width) &&
               (fromPtr->height == toPtr->height));
    int alpha = CrossFadeAlpha(opacity);
    const __m256i av = _mm256_set1_epi16((short)alpha);
    const __m256i bv = _mm256_set1_epi16((short)(alpha ^ 0xFF));
    // Narrow copies of both factors serve the pixels left over after the groups of eight, up to
    // seven in a row.
    const __m128i av4 = _mm_set1_epi16((short)alpha);
    const __m128i bv4 = _mm_set1_epi16((short)(alpha ^ 0xFF));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32((int)0xFF000000u);
    int w = std::min(dest->width, fromPtr->width);
    int h = std::min(dest->height, fromPtr->height);
    for (int y = 0; y < h; y++) {
        const Kez_Pixel *f = Kez_PictureRow(fromPtr, y);
        const Kez_Pixel *t = Kez_PictureRow(toPtr, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            __m256i fv = _mm256_loadu_si256((const __m256i *)(f + x));
            __m256i tv = _mm256_loadu_si256((const __m256i *)(t + x));
            __m256i lo = _mm256_add_epi16(
                Mul8x8_256(_mm256_unpacklo_epi8(fv, zero), bv),
                Mul8x8_256(_mm256_unpacklo_epi8(tv, zero), av));
            __m256i hi = _mm256_add_epi16(
                Mul8x8_256(_mm256_unpackhi_epi8(fv, zero), bv),
                Mul8x8_256(_mm256_unpackhi_epi8(tv, zero), av));
            _mm256_storeu_si256(
                (__m256i *)(d + x),
                _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque));
        }
        for (; x < w; x++) {
            d[x].u32 = (uint32_t)_mm_cvtsi128_si32(
                CrossFade128(_mm_cvtsi32_si128((int)f[x].u32),
                             _mm_cvtsi32_si128((int)t[x].u32), bv4, av4));
        }
    }
}

// ---------------------------------------------------------------------------
// Processor identification
// ---------------------------------------------------------------------------

struct CpuInfo {
    bool hasCpuid;
    // Twelve characters and a terminating zero, which comes from the clearing in ReadCpu.
    char vendor[13];
    uint32_t ecx1, edx1;        // Leaf 1.
    uint32_t extEdx;            // Leaf 0x80000001.
    bool avx2;                  // Leaf 7 and the operating system agree.
};

// Everything is cleared first, so a leaf the processor does not offer reads as features that are
// absent.
void ReadCpu(CpuInfo *info)
{
    memset(info, 0, sizeof(*info));
    unsigned int a, b, c, d;
    // Every x86-64 processor has the identification instruction.
    if (!__get_cpuid(0, &a, &b, &c, &d)) {
        return;
    }
    info->hasCpuid = true;
    unsigned int maxLeaf = a;
    // The identification instruction returns the vendor text in the register order ebx, edx, ecx.
    memcpy(info->vendor, &b, 4);
    memcpy(info->vendor + 4, &d, 4);
    memcpy(info->vendor + 8, &c, 4);
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        info->ecx1 = c;
        info->edx1 = d;
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) {
        info->extEdx = d;
    }
    // AVX2 needs leaf 7 and the operating system saving the wide registers
    // (OSXSAVE, then XCR0 bits 1 and 2).
    bool osxsave = (info->ecx1 >> 27) & 1;
    bool avx = (info->ecx1 >> 28) & 1;
    // The xgetbv instruction faults unless the operating system has enabled it, so the OSXSAVE bit
    // must be tested before it runs.
    if (maxLeaf >= 7 && osxsave && avx) {
        unsigned int lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // Both state bits must be set: a value of 7 passes, while 3 means that the upper halves of
        // the wide registers are not saved.
        if ((lo & 6) == 6) {
            __cpuid_count(7, 0, a, b, c, d);
            info->avx2 = (b >> 5) & 1;
        }
    }
}

// Each level requires the ones below it: the MMX and SSE2 bits first, then SSSE3, then AVX2. A gap
// stops the climb, so AVX2 without SSSE3 would still give the SSE2 level.
int LevelOf(const CpuInfo &info)
{
    if (!info.hasCpuid || !((info.edx1 >> 23) & 1)) {
        return KEZ_PICT_LEVEL_PORTABLE;
    }
    // The 16-byte integer instructions stand in for the 8-byte tier.
    if (!((info.edx1 >> 26) & 1)) {
        return KEZ_PICT_LEVEL_PORTABLE;
    }
    if (!((info.ecx1 >> 9) & 1)) {
        return KEZ_PICT_LEVEL_SSE2;
    }
    return info.avx2 ? KEZ_PICT_LEVEL_AVX2 : KEZ_PICT_LEVEL_SSSE3;
}

} // namespace

// Reads the processor afresh on each call. The test hook has no influence here, so a test can
// force the portable table and still fill others at any level up to this one.
extern "C" int KezPictMaxLevel(void)
{
    CpuInfo info;
    ReadCpu(&info);
    return LevelOf(info);
}

extern "C" void KezPictFillProcs(Kez_PictureProcs *procs, int level)
{
    *procs = kezPortablePictProcs;
    // Capping the level keeps a caller from installing procedures that this processor cannot
    // execute.
    level = std::min(level, KezPictMaxLevel());
    if (level >= KEZ_PICT_LEVEL_SSE2) {
        procs->applyPictureToPictureProc = ApplyPictureToPicture128;
        procs->applyScalarToPictureProc = ApplyScalarToPicture128;
        procs->tentHorizontallyProc = TentHorizontally128;
        procs->tentVerticallyProc = TentVertically128;
        procs->zoomHorizontallyProc = ZoomHorizontally128;
        procs->zoomVerticallyProc = ZoomVertically128;
        procs->selectPixelsProc = SelectPixels128;
    }
    // The tiers must be applied in rising order, as the last one overwrites slots set before.
    // Slots that a tier does not name keep what they had; at the top level copying and blanking
    // stay with the 16-byte versions.
    if (level >= KEZ_PICT_LEVEL_SSSE3) {
        procs->compositePicturesProc = CompositePictures128;
        procs->premultiplyColorsProc = PremultiplyColors128;
        procs->copyPicturesProc = CopyPictures128;
        procs->crossFadePicturesProc = CrossFadePictures128;
        procs->blankPictureProc = BlankPicture128;
    }
    if (level >= KEZ_PICT_LEVEL_AVX2) {
        procs->compositePicturesProc = CompositePictures256;
        procs->premultiplyColorsProc = PremultiplyColors256;
        procs->zoomVerticallyProc = ZoomVertically256;
        procs->crossFadePicturesProc = CrossFadePictures256;
    }
}

extern "C" int Kez_CpuFeatures(Tcl_Interp *interp, uint64_t *featuresPtr)
{
    CpuInfo info;
    ReadCpu(&info);
    // Leaf 1's ecx goes in the upper half and edx in the lower, so SSE2 is bit 26 and SSSE3 is bit
    // 32 + 9 = 41. The bits describe the processor even when the portable table is forced.
    uint64_t features = info.hasCpuid
                            ? (((uint64_t)info.ecx1 << 32) | info.edx1)
                            : 0;
    // The level is recorded and used to fill the shared table in one go, so KezPictLevel agrees
    // with the procedures installed here.
    installedLevel = forcePortable ? KEZ_PICT_LEVEL_PORTABLE : LevelOf(info);
    KezPictFillProcs(kezPictProcsPtr, installedLevel);
    if (featuresPtr != nullptr) {
        *featuresPtr = features;
    }
    if (interp != nullptr) {
        // The list starts with the vendor text, followed by the names of the features present, in
        // table order.
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 Tcl_NewStringObj(info.vendor, -1));
        struct {
            bool present;
            const char *name;
        } names[] = {
            {((info.edx1 >> 23) & 1) != 0, "mmx"},
            // AMD's extended identification: MMX extensions, 3DNow!.
            {((info.extEdx >> 22) & 1) != 0, "mmxext"},
            {((info.extEdx >> 31) & 1) != 0, "3dnow"},
            {((info.edx1 >> 25) & 1) != 0, "sse"},
            {((info.edx1 >> 26) & 1) != 0, "sse2"},
            {((info.ecx1 >> 9) & 1) != 0, "ssse3"},
            {((info.ecx1 >> 19) & 1) != 0, "sse4.1"},
            {((info.ecx1 >> 20) & 1) != 0, "sse4.2"},
        };
        for (const auto &n : names) {
            if (n.present) {
                Tcl_ListObjAppendElement(nullptr, listObj,
                                         Tcl_NewStringObj(n.name, -1));
            }
        }
        if (Tcl_SetVar2Ex(interp, "::kez::cpu_info", nullptr, listObj,
                          TCL_GLOBAL_ONLY) == nullptr) {
            // No ::kez namespace (a bare interpreter): nothing to set.
            Tcl_ResetResult(interp);
        }
    }
    return TCL_OK;
}

#else // !KEZ_PICT_X86

extern "C" int KezPictMaxLevel(void)
{
    return KEZ_PICT_LEVEL_PORTABLE;
}

// The level is ignored because there is only one set of procedures in this build.
extern "C" void KezPictFillProcs(Kez_PictureProcs *procs, int)
{
    *procs = kezPortablePictProcs;
}

// Keeps the contract of the vector build: the table is filled, the feature bits come back as 0,
// and the list has a single empty element in the vendor's place.
extern "C" int Kez_CpuFeatures(Tcl_Interp *interp, uint64_t *featuresPtr)
{
    (void)forcePortable;
    (void)installedLevel;
    *kezPictProcsPtr = kezPortablePictProcs;
    if (featuresPtr != nullptr) {
        *featuresPtr = 0;
    }
    if (interp != nullptr) {
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewObj());
        if (Tcl_SetVar2Ex(interp, "::kez::cpu_info", nullptr, listObj,
                          TCL_GLOBAL_ONLY) == nullptr) {
            Tcl_ResetResult(interp);
        }
    }
    return TCL_OK;
}

#endif
