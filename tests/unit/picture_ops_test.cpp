// The pixel-operation table: the portable procedures' results and flags,
// every fast slot against the portable one on random pictures of odd sizes
// and offsets, and the processor test with its ::kez::cpu_info.

#include <gmock/gmock.h>

#include <functional>

#include "kezPictInt.h"
#include "pictureTest.h"

using testing::HasSubstr;

namespace {

// Checks the pixel procedures in two ways. Hand-worked inputs first go through the Kez_ calls, and
// the resulting pixels and flags are held against stated numbers. Then Compare runs one operation
// on two equal sets of pictures, once through the portable table P and once through a table that
// PictureFast fills for a processor level, and wants the same pixels and flags from both, so the
// portable table is the reference for the fast ones. The last test reads the processor query's
// results and switches the shared kezPictProcsPtr table to portable and back, leaving it as found
// for later tests.
const Kez_PictureProcs &P = kezPortablePictProcs;

TEST(PictureOps, ArithmeticByteByByte)
{
    struct Case {
        int op;
        // Each byte is worked alone and held within 0 to 255, with no carry into its neighbour.
        // ADD on the top byte: 0xC8 + 0x64 is 300, stored as 0xFF. SUB is d - s, so 0x64 - 0xC8
        // gives 0, while RSUB is s - d and gives 0x64 for the same pair. The last two rows use
        // numbers that name no operation, which must leave the destination as it was.
        uint32_t d, s, result;
    } cases[] = {
        {KEZ_PIC_ARITH_ADD, 0xC8C80A00, 0x64141400, 0xFFDC1E00},
        {KEZ_PIC_ARITH_SUB, 0x64C80A01, 0xC8141401, 0x00B40000},
        {KEZ_PIC_ARITH_RSUB, 0x64C80A00, 0xC8141400, 0x64000A00},
        {KEZ_PIC_ARITH_AND, 0xF0F0F0F0, 0x3C3C3C3C, 0x30303030},
        {KEZ_PIC_ARITH_NAND, 0xF0F0F0F0, 0x3C3C3C3C, 0xCFCFCFCF},
        {KEZ_PIC_ARITH_NOR, 0xF0F0F0F0, 0x0C0C0C0C, 0x03030303},
        {KEZ_PIC_ARITH_OR, 0xF0000000, 0x0000000F, 0xF000000F},
        {KEZ_PIC_ARITH_XOR, 0xFF00FF00, 0xFFFF0000, 0x00FFFF00},
        {KEZ_PIC_ARITH_MIN, 0x10FF2080, 0x20013080, 0x10012080},
        {KEZ_PIC_ARITH_MAX, 0x10FF2080, 0x20013080, 0x20FF3080},
        {10, 0x12345678, 0xFFFFFFFF, 0x12345678},
        {-1, 0x12345678, 0xFFFFFFFF, 0x12345678},
    };
    for (const Case &c : cases) {
        Pic d(3, 2), s(3, 2);
        Fill(d, Word(c.d));
        Fill(s, Word(c.s));
        // The flag is set after the fill so that the check below shows arithmetic leaving the
        // destination's flags alone.
        d->flags = KEZ_PIC_BLEND;
        Kez_ApplyPictureToPicture(d, s, 0, 0, 3, 2, 0, 0, c.op);
        EXPECT_EQ(Hex(d.at(2, 1)), Hex(Word(c.result))) << "op " << c.op;
        EXPECT_EQ(d->flags, KEZ_PIC_BLEND);
        // A picture filled with one colour and that colour as a scalar must give the same result,
        // so the table of cases serves both calls.
        Pic e(3, 2);
        Fill(e, Word(c.d));
        Kez_Pixel color = Word(c.s);
        Kez_ApplyScalarToPicture(e, &color, c.op);
        EXPECT_EQ(Hex(e.at(1, 1)), Hex(Word(c.result))) << "op " << c.op;
    }
}

TEST(PictureOps, ArithmeticRegionsAreClipped)
{
    Pic d(5, 5), s(4, 4);
    Fill(d, Word(0x01010101));
    Fill(s, Word(0x02020202));
    // The source has 3 x 3 pixels left from (1,1), and the destination has 2 x 3 left from (3,2).
    // The 100 x 100 request must shrink to the smaller of each, 2 x 3, which is columns 3 to 4 and
    // rows 2 to 4.
    Kez_ApplyPictureToPicture(d, s, 1, 1, 100, 100, 3, 2, KEZ_PIC_ARITH_ADD);
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 5; x++) {
            bool in = x >= 3 && y >= 2;
            ASSERT_EQ(d.at(x, y).u32, in ? 0x03030303u : 0x01010101u)
                << x << "," << y;
        }
    }
}

TEST(PictureOps, MasksChooseThePixels)
{
    Pic d(4, 3), s(4, 3), mask(4, 3);
    Fill(d, Word(0xFFFFFFFF));
    Fill(s, Word(0x0F0F0F0F));
    // The mask has not been written since it was made, and the argument before the operation says
    // which mask pixels count. With 0 this mask picks nothing and the destination stays
    // 0xFFFFFFFF; with 1 the same mask picks every pixel and the AND leaves 0x0F0F0F0F.
    Kez_ApplyPictureToPictureWithMask(d, s, mask, 0, 0, 4, 3, 0, 0, 0,
                                      KEZ_PIC_ARITH_AND);
    EXPECT_EQ(d.at(3, 2).u32, 0xFFFFFFFFu);
    Kez_ApplyPictureToPictureWithMask(d, s, mask, 0, 0, 4, 3, 0, 0, 1,
                                      KEZ_PIC_ARITH_AND);
    EXPECT_EQ(d.at(0, 0).u32, 0x0F0F0F0Fu);
    EXPECT_EQ(d.at(3, 2).u32, 0x0F0F0F0Fu);

    // A mask made by selecting pixels, and a smaller one: the pixels it
    // does not cover are left alone.
    Pic e(4, 3), small(2, 2);
    Fill(e, Word(0x10101010));
    Fill(small, Word(0xFFFFFFFF));
    Kez_Pixel color = Word(0x01010101);
    Kez_ApplyScalarToPictureWithMask(e, &color, small, 0, KEZ_PIC_ARITH_ADD);
    EXPECT_EQ(e.at(1, 1).u32, 0x11111111u);
    EXPECT_EQ(e.at(2, 1).u32, 0x10101010u);
    // Only the covered 2 x 2 corner holds 0x11 bytes from the scalar step, and 0x11 | 0x0F is
    // 0x1F. Pixels (3,0) and (0,2) lie right of and below the mask, so they keep 0x10.
    Kez_ApplyPictureToPictureWithMask(e, s, small, 0, 0, 4, 3, 0, 0, 0,
                                      KEZ_PIC_ARITH_OR);
    EXPECT_EQ(e.at(0, 0).u32, 0x1F1F1F1Fu);
    EXPECT_EQ(e.at(3, 0).u32, 0x10101010u);
    EXPECT_EQ(e.at(0, 2).u32, 0x10101010u);
}

TEST(PictureOps, SelectMakesAMask)
{
    Pic src(5, 3), mask(2, 2);
    std::mt19937 rng(2);
    FillRandom(src, rng);
    src.at(0, 0) = Px(10, 20, 30, 40);
    src.at(1, 0) = Px(10, 20, 31, 40);
    // The mask starts with the wrong size and a stale BLEND flag; selecting must resize it to 5 x
    // 3 and replace that flag with MASK.
    mask->flags = KEZ_PIC_BLEND;
    Kez_Pixel lo = Word(0), hi = Word(0xFFFFFFFF);
    Kez_SelectPixels(mask, src, &lo, &hi);
    EXPECT_EQ(mask->width, 5);
    EXPECT_EQ(mask->flags & (KEZ_PIC_MASK | KEZ_PIC_BLEND), KEZ_PIC_MASK);
    EXPECT_EQ(mask.at(4, 2).u32, 0xFFFFFFFFu);
    // With equal bounds only an exact match is chosen. Pixel (1,0) differs just in blue, 31
    // against 30, and that one channel is enough to leave it out.
    lo = Px(10, 20, 30, 40);
    hi = Px(10, 20, 30, 40);
    Kez_SelectPixels(mask, src, &lo, &hi);
    EXPECT_EQ(mask.at(0, 0).u32, 0xFFFFFFFFu);
    EXPECT_EQ(mask.at(1, 0).u32, 0u);
}

TEST(PictureOps, CompositeCases)
{
    struct Case {
        Kez_Pixel d, s, result;
    } cases[] = {
        {Px(0, 0, 255, 255), Px(1, 2, 3, 255), Px(1, 2, 3, 255)},
        {Px(9, 8, 7, 255), Px(0, 0, 0, 0), Px(9, 8, 7, 255)},
        {Px(0, 0, 0, 0), Px(50, 40, 30, 60), Px(50, 40, 30, 60)},
        // Half-transparent red (premultiplied) over opaque blue.
        {Px(0, 0, 255, 255), Px(128, 0, 0, 128), Px(128, 0, 127, 255)},
        {Px(100, 100, 100, 200), Px(100, 0, 0, 100),
         Px(161, 61, 61, 222)},
    };
    // Each channel becomes s + d * (255 - s.alpha) / 255, rounded. In the last case 255 - 100 is
    // 155: the colour 100 keeps 61, so red is 100 + 61 = 161, and alpha 200 keeps 122, giving 222.
    for (const Case &c : cases) {
        Pic d(3, 3), s(3, 3);
        Fill(d, c.d);
        Fill(s, c.s);
        d->flags = s->flags = KEZ_PIC_PREMULT_COLORS;
        Kez_CompositePictures(d, s);
        EXPECT_EQ(Hex(d.at(2, 2)), Hex(c.result)) << Hex(c.s);
        EXPECT_EQ(d->flags, KEZ_PIC_PREMULT_COLORS);
    }
    // Straight colours are premultiplied first, the source's flag set.
    Pic d(2, 2), s(2, 2);
    Fill(d, Px(0, 0, 255, 255));
    Fill(s, Px(255, 0, 0, 128));
    s->flags = 0;
    // Drawing at (1,1) leaves room for one pixel of the 2 x 2 source, so (0,1) must stay blue. Red
    // 255 at alpha 128 is first scaled to 128, which then gives the same result as the
    // premultiplied case above.
    Kez_CompositeRegion(d, s, 0, 0, 2, 2, 1, 1);
    EXPECT_TRUE(s->flags & KEZ_PIC_PREMULT_COLORS);
    EXPECT_EQ(Hex(d.at(1, 1)), Hex(Px(128, 0, 127, 255)));
    EXPECT_EQ(Hex(d.at(0, 1)), Hex(Px(0, 0, 255, 255)));
}

TEST(PictureOps, CopyRegionMovesWithNegativeOrigins)
{
    Pic s(10, 10), d(10, 10);
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 10; x++) {
            // Each pixel holds its own row and column, so a value read later tells where it was
            // copied from: 0xFF000707 came from (7,7).
            s.at(x, y) = Word(0xFF000000u | (y << 8) | x);
        }
    }
    s->flags = KEZ_PIC_BLEND;
    // Moving by -3 drops the first three source columns, so column x receives x + 3. Columns 7 to
    // 9 get nothing and keep their zeros.
    Kez_CopyRegion(d, s, 0, 0, 10, 10, -3, 0);
    for (int x = 0; x < 7; x++) {
        EXPECT_EQ(d.at(x, 4).u32, s.at(x + 3, 4).u32);
    }
    EXPECT_EQ(d.at(7, 4).u32, 0u);
    EXPECT_EQ(d->flags, KEZ_PIC_BLEND | KEZ_PIC_DIRTY);
    // Within one picture, overlapping both ways.
    Kez_CopyRegion(s, s, 0, 0, 8, 8, 2, 2);
    EXPECT_EQ(s.at(9, 9).u32, 0xFF000707u);
    EXPECT_EQ(s.at(2, 2).u32, 0xFF000000u);
    // The opposite overlap needs the opposite order: copied from the end backwards, (0,0) would
    // receive 0xFF000606, passed down from (8,8).
    Kez_CopyRegion(s, s, 2, 2, 8, 8, 0, 0);
    EXPECT_EQ(s.at(7, 7).u32, 0xFF000707u);
    EXPECT_EQ(s.at(0, 0).u32, 0xFF000000u);
}

TEST(PictureOps, CrossFadeEnds)
{
    Pic from(5, 2), to(5, 2), d(5, 2);
    Fill(from, Px(10, 20, 30, 40));
    Fill(to, Px(200, 100, 50, 0));
    // With the flags cleared the colours count as straight. The fade must use them as they are,
    // ignore both alphas (40 and 0) and write opaque pixels, without premultiplying its inputs.
    from->flags = to->flags = 0;
    Kez_CrossFadePictures(d, from, to, 0.0);
    EXPECT_EQ(Hex(d.at(4, 1)), Hex(Px(10, 20, 30, 255)));
    Kez_CrossFadePictures(d, from, to, 1.0);
    EXPECT_EQ(Hex(d.at(4, 1)), Hex(Px(200, 100, 50, 255)));
    // Either way round, the weights 127 and 128 give red 105: 10 * 128 + 200 * 127 is 26680, and
    // with the weights swapped it is 26870; both divided by 255 round to 105.
    Kez_CrossFadePictures(d, from, to, 0.5);
    // alpha 127, beta 128.
    EXPECT_EQ(Hex(d.at(0, 0)), Hex(Px(105, 60, 40, 255)));
    EXPECT_EQ(from->flags, 0u);
    EXPECT_EQ(Hex(from.at(0, 0)), Hex(Px(10, 20, 30, 40)));
}

TEST(PictureOps, BlankPremultipliesAndSetsFlags)
{
    struct Case {
        Kez_Pixel color, stored;
        // Flags expected besides GREYSCALE, which must survive. An opaque colour gives 0x0C, an
        // alpha below 255 adds 0x20, and alpha 0 adds 0x40 as well.
        unsigned flags;
    } cases[] = {
        {Px(255, 0, 0, 0x80), Px(0x80, 0, 0, 0x80), 0x2C},
        {Px(255, 9, 9, 0), Word(0), 0x6C},
        {Px(1, 2, 3, 255), Px(1, 2, 3, 255), 0x0C},
    };
    for (const Case &c : cases) {
        Pic p(3, 3);
        p->flags = KEZ_PIC_MASK | KEZ_PIC_BLEND | KEZ_PIC_GREYSCALE;
        Kez_BlankPicture(p, c.color);
        EXPECT_EQ(p->flags, c.flags | KEZ_PIC_GREYSCALE);
        // Counting by pixelsPerRow and not by width takes in the unused pixels at the end of each
        // row.
        size_t n = (size_t)p->pixelsPerRow * p->height;
        for (size_t i = 0; i < n; i++) {
            ASSERT_EQ(Hex(p->bits[i]), Hex(c.stored));   // Padding too.
        }
    }
}

TEST(PictureOps, PremultiplyAndUnmultiplyFollowTheFlag)
{
    Pic p(3, 1);
    p.at(0, 0) = Px(255, 128, 0, 128);
    p.at(1, 0) = Px(200, 100, 50, 255);
    p.at(2, 0) = Px(200, 100, 50, 0);
    p->flags = 0;
    Kez_PremultiplyColors(p);
    EXPECT_EQ(p->flags, KEZ_PIC_PREMULT_COLORS);
    // 128 * 128 / 255 is 64.25, stored as 64. Going back, 64 * 255 / 128 is 127.5, which must
    // round up to 128 for the pixel to return to its first value.
    EXPECT_EQ(Hex(p.at(0, 0)), Hex(Px(128, 64, 0, 128)));
    EXPECT_EQ(Hex(p.at(1, 0)), Hex(Px(200, 100, 50, 255)));
    // Alpha 0 wipes the colour, so unmultiplying cannot bring it back; the later checks look at
    // the first pixel only.
    EXPECT_EQ(Hex(p.at(2, 0)), Hex(Px(0, 0, 0, 0)));
    Kez_PremultiplyColors(p);   // Already premultiplied: unchanged.
    EXPECT_EQ(Hex(p.at(0, 0)), Hex(Px(128, 64, 0, 128)));
    Kez_UnmultiplyColors(p);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(Hex(p.at(0, 0)), Hex(Px(255, 128, 0, 128)));
    Kez_UnmultiplyColors(p);
    EXPECT_EQ(Hex(p.at(0, 0)), Hex(Px(255, 128, 0, 128)));
}

TEST(PictureOps, TentFilters)
{
    Pic s(3, 3), d(3, 3);
    int v[3] = {0, 100, 200};
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 3; x++) {
            // Red changes only along a row and green only down a column, so each filter must blur
            // one channel and leave the other: red across gives (3 * 0 + 100) >> 2 = 25 at the
            // left edge, while green in row 1 stays 100.
            s.at(x, y) = Px(v[x], v[y], 0, 255);
        }
    }
    Kez_TentHorizontally(d, s);
    // (3a + b) >> 2, (p + 2c + n) >> 2, (p + 3c) >> 2.
    EXPECT_EQ(d.at(0, 1).Red, 25);
    EXPECT_EQ(d.at(1, 1).Red, 100);
    EXPECT_EQ(d.at(2, 1).Red, 175);
    EXPECT_EQ(d.at(2, 1).Green, 100);
    Kez_TentVertically(d, s);
    EXPECT_EQ(d.at(1, 0).Green, 25);
    EXPECT_EQ(d.at(1, 2).Green, 175);
    EXPECT_EQ(d.at(2, 2).Red, 200);
}

// ---------------------------------------------------------------------------
// Fast slots against the portable ones
// ---------------------------------------------------------------------------

struct Sizes {
    int w, h;
};
// No width is a multiple of four, so rows never divide evenly into registers of four pixels (SSE)
// or eight (AVX2). Widths 5, 17 and 33 are one past a multiple of four, and 7 is one short of
// eight.
const Sizes sizes[] = {{1, 1}, {2, 3}, {3, 1}, {5, 4}, {7, 9}, {13, 2},
                       {17, 17}, {33, 5}, {61, 7}};

// Runs OP on two equal copies, portable and fast, and compares the
// destinations and their flags (and the sources, which may be changed by
// premultiplication).
void Compare(const Kez_PictureProcs &fast, const char *what,
             const std::function<void(const Kez_PictureProcs &, Kez_Picture,
                                      Kez_Picture, std::mt19937 &)> &op,
             bool premult = false, bool sameSize = true)
{
    // The fixed seed makes each call of Compare draw the same series of pictures, so a failure
    // repeats.
    std::mt19937 rng(11);
    for (const Sizes &sz : sizes) {
        for (int round = 0; round < 3; round++) {
            // Without sameSize the source is up to four pixels larger each way, for operations
            // that clip or that resize their destination.
            int sw = sameSize ? sz.w : sz.w + (int)(rng() % 5);
            int sh = sameSize ? sz.h : sz.h + (int)(rng() % 5);
            Pic d(sz.w, sz.h), s(sw, sh);
            FillRandom(d, rng, premult);
            FillRandom(s, rng, premult);
            d->flags = premult ? KEZ_PIC_PREMULT_COLORS : (uint16_t)(rng() & 0x65);
            s->flags = premult ? KEZ_PIC_PREMULT_COLORS : (uint16_t)(rng() & 0x65);
            // The copies are taken after the flags are set, so both runs start from equal pixels
            // and equal flags.
            Pic d2(Copy(d)), s2(Copy(s));
            uint32_t seed = rng();
            // Two engines with one seed hand both runs the same random arguments. An operation
            // must draw only from the engine it is given, or the two runs would do different work.
            std::mt19937 r1(seed), r2(seed);
            op(P, d, s, r1);
            op(fast, d2, s2, r2);
            // A failed ASSERT leaves only Compare, not the test that called it, so the test goes
            // on with its next slot.
            ASSERT_EQ(Diff(d, d2), "") << what << " " << sz.w << "x" << sz.h;
            ASSERT_EQ(Diff(s, s2), "") << what << " source";
            ASSERT_EQ(d->flags, d2->flags) << what;
            ASSERT_EQ(s->flags, s2->flags) << what;
        }
    }
}

class PictureFast : public testing::TestWithParam<int> {
  protected:
    Kez_PictureProcs fast;
    void SetUp() override
    {
        // Filling and calling a table above the processor's level could run instructions it lacks.
        // Skipping here also keeps the test body from running with the table unfilled.
        if (GetParam() > KezPictMaxLevel()) {
            GTEST_SKIP() << "processor level " << GetParam() << " not here";
        }
        KezPictFillProcs(&fast, GetParam());
    }
};

TEST_P(PictureFast, ArithmeticSlots)
{
    // The range takes in -1 and 10, which name no operation, so the fast slots must ignore them as
    // the portable ones do.
    for (int op = -1; op <= 10; op++) {
        Compare(fast, "apply picture", [op](const Kez_PictureProcs &t,
                                            Kez_Picture d, Kez_Picture s,
                                            std::mt19937 &r) {
            // Offsets of -2 to 2 and sizes of 0 to 39 reach empty regions, negative origins and
            // regions running past either picture.
            int x = r() % 3, y = r() % 3, dx = (int)(r() % 5) - 2;
            int dy = (int)(r() % 5) - 2;
            t.applyPictureToPictureProc(d, s, x, y, (int)(r() % 40),
                                        (int)(r() % 40), dx, dy, op);
        }, false, false);
        Compare(fast, "apply scalar", [op](const Kez_PictureProcs &t,
                                           Kez_Picture d, Kez_Picture,
                                           std::mt19937 &r) {
            Kez_Pixel c = Word(r());
            t.applyScalarToPictureProc(d, &c, op);
        });
    }
}

TEST_P(PictureFast, TentZoomAndSelectSlots)
{
    Compare(fast, "tent rows", [](const Kez_PictureProcs &t, Kez_Picture d,
                                  Kez_Picture s, std::mt19937 &) {
        t.tentHorizontallyProc(d, s);
    });
    Compare(fast, "tent columns", [](const Kez_PictureProcs &t, Kez_Picture d,
                                     Kez_Picture s, std::mt19937 &) {
        t.tentVerticallyProc(d, s);
    });
    Compare(fast, "select", [](const Kez_PictureProcs &t, Kez_Picture d,
                               Kez_Picture s, std::mt19937 &r) {
        // Clearing the top bit of each byte keeps lo at 127 or below, and setting it keeps hi at
        // 128 or above, so no channel's range is ever empty.
        Kez_Pixel lo = Word(r() & 0x7F7F7F7F), hi = Word(r() | 0x80808080);
        t.selectPixelsProc(d, s, &lo, &hi);
    }, false, false);
    Compare(fast, "select in place", [](const Kez_PictureProcs &t,
                                        Kez_Picture d, Kez_Picture,
                                        std::mt19937 &r) {
        Kez_Pixel lo = Word(r() & 0x7F7F7F7F), hi = Word(r() | 0x80808080);
        // Source and destination are one picture, so each pixel must be read before its mask value
        // is written over it.
        t.selectPixelsProc(d, d, &lo, &hi);
    });
    const char *filters[] = {"box", "lanczos3", "bell", "mitchell", "sinc",
                             "gi", "dummy", "catrom", "bessel"};
    for (const char *name : filters) {
        Kez_ResampleFilter filter;
        Tcl_Obj *obj = Tcl_NewStringObj(name, -1);
        ASSERT_EQ(Kez_GetResampleFilterFromObj(nullptr, obj, &filter), TCL_OK);
        Tcl_DecrRefCount(obj);
        // Against sources 1 to 65 pixels long, these lengths both shrink and enlarge.
        for (int target : {1, 2, 3, 10, 29}) {
            Compare(fast, name, [filter, target](const Kez_PictureProcs &t,
                                                 Kez_Picture d, Kez_Picture s,
                                                 std::mt19937 &) {
                // The horizontal pass changes the width alone, so the destination takes the
                // source's height; the vertical pass below takes the source's width. Resizing
                // inside the operation gives both runs the same shape.
                Kez_ResizePicture(d, target, s->height);
                t.zoomHorizontallyProc(d, s, filter);
            }, false, false);
            Compare(fast, name, [filter, target](const Kez_PictureProcs &t,
                                                 Kez_Picture d, Kez_Picture s,
                                                 std::mt19937 &) {
                Kez_ResizePicture(d, s->width, target);
                t.zoomVerticallyProc(d, s, filter);
            }, false, false);
        }
    }
}

TEST_P(PictureFast, WholePictureSlots)
{
    Compare(fast, "composite", [](const Kez_PictureProcs &t, Kez_Picture d,
                                  Kez_Picture s, std::mt19937 &) {
        t.compositePicturesProc(d, s);
    }, true);
    // Straight colours: both premultiplied first, as the flags say.
    Compare(fast, "composite straight", [](const Kez_PictureProcs &t,
                                           Kez_Picture d, Kez_Picture s,
                                           std::mt19937 &) {
        // Clearing the flag inside the operation does it for both runs, whatever random flags
        // Compare set. The sources are compared afterwards too, so their premultiplied pixels must
        // also agree.
        d->flags &= ~KEZ_PIC_PREMULT_COLORS;
        s->flags &= ~KEZ_PIC_PREMULT_COLORS;
        t.compositePicturesProc(d, s);
    });
    Compare(fast, "premultiply", [](const Kez_PictureProcs &t, Kez_Picture d,
                                    Kez_Picture, std::mt19937 &) {
        t.premultiplyColorsProc(d);
    });
    Compare(fast, "copy", [](const Kez_PictureProcs &t, Kez_Picture d,
                             Kez_Picture s, std::mt19937 &) {
        t.copyPicturesProc(d, s);
    });
    Compare(fast, "blank", [](const Kez_PictureProcs &t, Kez_Picture d,
                              Kez_Picture, std::mt19937 &r) {
        t.blankPictureProc(d, Word(r()));
    });
    // Values outside 0 to 1 and NaN have no expected result of their own here; the fast slot must
    // only do what the portable one does. 0.999 * 255 is 254.7, where cutting off and rounding
    // give different weights.
    for (double opacity : {0.0, 0.25, 0.5, 0.999, 1.0, -3.0, 7.0, (double)NAN}) {
        Compare(fast, "cross-fade", [opacity](const Kez_PictureProcs &t,
                                              Kez_Picture d, Kez_Picture s,
                                              std::mt19937 &r) {
            // The third picture comes from the run's own engine, so both runs fade towards the
            // same pixels.
            Pic to(s->width, s->height);
            FillRandom(to, r);
            to->flags = 0;
            t.crossFadePicturesProc(d, s, to, opacity);
            EXPECT_EQ(to->flags, 0u);
        });
    }
}

TEST_P(PictureFast, WholePictureSlotsCheckTheirSizes)
{
    // The checks below are asked only of SSSE3 and above.
    if (GetParam() < KEZ_PICT_LEVEL_SSSE3) {
        GTEST_SKIP();
    }
    Pic a(4, 4), b(5, 4);
    // A death test runs the call in a child process and matches what it prints as it ends, so the
    // text of each failed condition is part of what is tested.
    EXPECT_DEATH(fast.copyPicturesProc(a, b),
                 HasSubstr("(srcPtr->width == destPtr->width) && "
                           "(srcPtr->height == destPtr->height)"));
    EXPECT_DEATH(fast.compositePicturesProc(a, b),
                 HasSubstr("(srcPtr->width == destPtr->width)"));
    EXPECT_DEATH(fast.crossFadePicturesProc(a, a, b, 0.5),
                 HasSubstr("(fromPtr->width == toPtr->width) && "
                           "(fromPtr->height == toPtr->height)"));
}

INSTANTIATE_TEST_SUITE_P(Levels, PictureFast,
                         testing::Values(KEZ_PICT_LEVEL_SSE2,
                                         KEZ_PICT_LEVEL_SSSE3,
                                         KEZ_PICT_LEVEL_AVX2));

TEST(PictureCpu, FeaturesAndTheTable)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    // A bare interpreter has no ::kez namespace, and Tcl does not create a variable in a namespace
    // that does not exist.
    Tcl_CreateNamespace(interp, "::kez", nullptr, nullptr);
    uint64_t features = 0;
    ASSERT_EQ(Kez_CpuFeatures(interp, &features), TCL_OK);
    Tcl_Obj *info = Tcl_GetVar2Ex(interp, "::kez::cpu_info", nullptr,
                                  TCL_GLOBAL_ONLY);
    ASSERT_NE(info, nullptr);
    int n;
    Tcl_Obj **words;
    ASSERT_EQ(Tcl_ListObjGetElements(interp, info, &n, &words), TCL_OK);
    ASSERT_GE(n, 1);
    // The list holds the vendor first and then feature names, so the search for mmx below starts
    // at word 1.
    std::string vendor = Tcl_GetString(words[0]);
    if (KezPictMaxLevel() > KEZ_PICT_LEVEL_PORTABLE) {
        EXPECT_THAT(vendor, testing::AnyOf("GenuineIntel", "AuthenticAMD",
                                           "HygonGenuine", "CentaurHauls",
                                           "  Shanghai  ", "TCGTCGTCGTCG"));
    } else {
        // A build without fast paths asks nothing of the processor.
        EXPECT_EQ(vendor, "");
    }
    bool mmx = false;
    for (int i = 1; i < n; i++) {
        mmx |= strcmp(Tcl_GetString(words[i]), "mmx") == 0;
    }
    // Bit 23 is the MMX bit in the CPUID feature word, so the name list and the returned bits must
    // tell the same story.
    EXPECT_EQ(mmx, ((features >> 23) & 1) != 0);
    // The slots without fast versions stay portable.
    EXPECT_EQ(kezPictProcsPtr->applyPictureToPictureWithMaskProc,
              P.applyPictureToPictureWithMaskProc);
    EXPECT_EQ(kezPictProcsPtr->applyScalarToPictureWithMaskProc,
              P.applyScalarToPictureWithMaskProc);
    EXPECT_EQ(kezPictProcsPtr->compositeRegionProc, P.compositeRegionProc);
    EXPECT_EQ(kezPictProcsPtr->unmultiplyColorsProc, P.unmultiplyColorsProc);
    EXPECT_EQ(kezPictProcsPtr->copyRegionProc, P.copyRegionProc);
    Kez_PictureProcs expected;
    // The local table starts unset, so the comparison relies on KezPictFillProcs writing the whole
    // of it.
    KezPictFillProcs(&expected, KezPictMaxLevel());
    EXPECT_EQ(memcmp(kezPictProcsPtr, &expected, sizeof(expected)), 0);

    // The switch is followed by a new Kez_CpuFeatures call before the table is looked at. It must
    // be turned off again and the call repeated, because the table is shared by the whole process.
    KezPictForcePortable(1);
    Kez_CpuFeatures(nullptr, nullptr);
    EXPECT_EQ(memcmp(kezPictProcsPtr, &P, sizeof(P)), 0);
    KezPictForcePortable(0);
    Kez_CpuFeatures(nullptr, nullptr);
    EXPECT_EQ(memcmp(kezPictProcsPtr, &expected, sizeof(expected)), 0);
    Tcl_DeleteInterp(interp);
}

} // namespace
