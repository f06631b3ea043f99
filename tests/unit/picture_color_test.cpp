// Colour operations (blend modes, gamma, greyscale, fades, multiply,
// masks), quantising, dithering and colour counting, and the filters and
// transitions (emboss, blur, sharpen, convolve, dissolve, fades, wipes).

#include <gmock/gmock.h>
#include <vector>

#include "kezPictInt.h"
#include "pictureTest.h"

using testing::HasSubstr;

namespace {

// Blends one opaque pixel pair by MODE and returns the red byte.
int BlendRed(int mode, int d, int s)
{
    // Both pixels are opaque, so premultiplying changes nothing and the red byte shows the bare
    // formula of the mode.
    Pic dest(1, 1), src(1, 1);
    dest.at(0, 0) = Px(d, 0, 0, 255);
    src.at(0, 0) = Px(s, 0, 0, 255);
    Kez_ColorBlendPictures(dest, src, mode);
    return dest.at(0, 0).Red;
}

TEST(PictureBlend, ModesByteByByte)
{
    // Some rows worked out: colour burn of 200 and 100 is 255 - 55 * 255 / 100, about 115; linear
    // burn is 200 + 100 - 255 = 45; pin light of 100 and 200 is the larger of 100 and 2 * (200 -
    // 128) = 144. Hard mix jumps from 0 to 255 when the sum reaches 255, hence the pair 154 and
    // 155. Division by zero in burn and dodge has its own rows.
    struct Case {
        int mode, d, s, result;
    } cases[] = {
        {KEZ_BLEND_COLORBURN, 100, 0, 0},
        {KEZ_BLEND_COLORBURN, 200, 100, 115},
        {KEZ_BLEND_COLORDODGE, 100, 255, 255},
        {KEZ_BLEND_COLORDODGE, 100, 100, 164},
        {KEZ_BLEND_DARKEN, 100, 50, 50},
        {KEZ_BLEND_DIFFERENCE, 100, 30, 70},
        {KEZ_BLEND_DIFFERENCE, 30, 100, 70},
        // The modes mended: rounded 255 d / s, at most 255; zero keeps 0.
        {KEZ_BLEND_DIVIDE, 100, 0, 0},
        {KEZ_BLEND_DIVIDE, 100, 200, 128},
        {KEZ_BLEND_DIVIDE, 200, 100, 255},
        {KEZ_BLEND_HARDMIX, 100, 155, 255},
        {KEZ_BLEND_HARDMIX, 100, 154, 0},
        {KEZ_BLEND_LIGHTEN, 100, 50, 100},
        {KEZ_BLEND_LIGHTEN, 50, 100, 100},
        {KEZ_BLEND_SUBTRACT, 100, 30, 70},
        {KEZ_BLEND_SUBTRACT, 30, 100, 0},
        {KEZ_BLEND_EXCLUSION, 255, 255, 0},
        {KEZ_BLEND_EXCLUSION, 128, 0, 128},
        {KEZ_BLEND_HARDLIGHT, 200, 100, 189},
        {KEZ_BLEND_HARDLIGHT, 100, 200, 156},
        {KEZ_BLEND_LINEARBURN, 100, 100, 0},
        {KEZ_BLEND_LINEARBURN, 200, 100, 45},
        {KEZ_BLEND_LINEARDODGE, 200, 100, 255},
        {KEZ_BLEND_LINEARLIGHT, 100, 0, 0},
        {KEZ_BLEND_LINEARLIGHT, 100, 200, 244},
        {KEZ_BLEND_MULTIPLY, 255, 77, 77},
        {KEZ_BLEND_OVERLAY, 200, 100, 156},
        {KEZ_BLEND_OVERLAY, 100, 200, 189},
        {KEZ_BLEND_PINLIGHT, 100, 200, 144},
        {KEZ_BLEND_PINLIGHT, 100, 20, 40},
        {KEZ_BLEND_SCREEN, 0, 77, 77},
        {KEZ_BLEND_SOFTLIGHT, 100, 100, 89},
        {KEZ_BLEND_SOFTLIGHT, 200, 100, 194},
        {KEZ_BLEND_SOFTLIGHT2, 100, 100, 87},
        {KEZ_BLEND_VIVIDLIGHT, 10, 128, 10},
        {KEZ_BLEND_VIVIDLIGHT, 10, 0, 0},
        {KEZ_BLEND_VIVIDLIGHT, 200, 100, 185},
    };
    for (const Case &c : cases) {
        // All cases share this line, so the message names the mode and both inputs.
        EXPECT_EQ(BlendRed(c.mode, c.d, c.s), c.result)
            << "mode " << c.mode << " d " << c.d << " s " << c.s;
    }
}

TEST(PictureBlend, AlphaAndWholePictures)
{
    // The sizes differ on purpose: 3 x 2 and 4 x 1 share an area of 3 x 1, and row 1 of d must
    // stay as it was.
    Pic d(3, 2), s(4, 1);
    Fill(d, Px(64, 64, 64, 128));
    Fill(s, Px(64, 0, 0, 128));
    d->flags = s->flags = KEZ_PIC_PREMULT_COLORS;
    Kez_ColorBlendPictures(d, s, KEZ_BLEND_MULTIPLY);
    // Multiply treats alpha like a colour: 128 * 128 / 255 is about 64.
    EXPECT_EQ(d.at(2, 0).Alpha, 64);
    EXPECT_EQ(d.at(2, 1).Alpha, 128);   // Outside the shared area.
    Kez_ColorBlendPictures(d, s, KEZ_BLEND_NORMAL);
    // Normal mode replaces the pixel with the source and does not composite, although the source
    // is half transparent.
    EXPECT_EQ(Hex(d.at(1, 0)), Hex(Px(64, 0, 0, 128)));
    // Straight pictures are premultiplied first.
    Pic a(2, 2), b(2, 2);
    Fill(a, Px(255, 255, 255, 255));
    Fill(b, Px(200, 100, 0, 128));
    a->flags = b->flags = 0;
    Kez_ColorBlendPictures(a, b, KEZ_BLEND_MULTIPLY);
    // The source picture itself is converted, so a caller finds b changed after the blend. Its red
    // becomes 200 * 128 / 255 = 100, and multiplying by white keeps that.
    EXPECT_TRUE(b->flags & KEZ_PIC_PREMULT_COLORS);
    EXPECT_EQ(Hex(a.at(0, 0)), Hex(Px(100, 50, 0, 128)));
    Pic e(2, 2), f(2, 2);
    Fill(e, Px(9, 99, 199, 255));
    Fill(f, Px(9, 99, 199, 255));
    Kez_ColorBlendPictures(e, f, KEZ_BLEND_DIFFERENCE);
    // Equal colours cancel to 0, but alpha stays 255; a plain difference of alpha would have made
    // the result invisible.
    EXPECT_EQ(Hex(e.at(1, 1)), Hex(Px(0, 0, 0, 255)));
}

TEST(PictureColorOps, GammaCurve)
{
    // The values fit the curve 1.099 * x^(1/gamma) - 0.099 with a straight piece of slope 4.5 near
    // black. For 128 at gamma 1.0 that is 0.4527 * 255, about 115, so gamma 1.0 is not the
    // identity; input 1 at gamma 2.2 lies on the straight piece and gives 4.5, cut to 4.
    struct Case {
        float gamma;
        int in, out;
    } cases[] = {{1.0f, 0, 0}, {1.0f, 128, 115}, {1.0f, 255, 255},
                 {2.2f, 1, 4}, {2.2f, 128, 179}, {2.2f, 254, 254}};
    for (const Case &c : cases) {
        Pic s(1, 1), d(1, 1);
        // The two alphas differ to show that the destination keeps its own alpha and flags and
        // takes just the colours from the source.
        s.at(0, 0) = Px(c.in, c.in, c.in, 17);
        d.at(0, 0) = Px(0, 0, 0, 99);
        d->flags = KEZ_PIC_BLEND;
        Kez_GammaCorrectPicture(d, s, c.gamma);
        EXPECT_EQ(d.at(0, 0).Red, c.out) << c.gamma << " " << c.in;
        EXPECT_EQ(d.at(0, 0).Alpha, 99);
        EXPECT_EQ(d->flags, KEZ_PIC_BLEND);
    }
}

TEST(PictureColorOps, Greyscale)
{
    Pic s(4, 1);
    s.at(0, 0) = Px(255, 0, 0, 255);
    s.at(1, 0) = Px(0, 255, 0, 7);
    s.at(2, 0) = Px(0, 0, 255, 255);
    s.at(3, 0) = Px(255, 255, 255, 255);
    s->flags = KEZ_PIC_BLEND;
    Pic g(Kez_GreyscalePicture(s));
    // The red weight is 223002 / 2^20 = 0.2127, and 0.2127 * 255 is about 54; green gives 182 and
    // blue 18 in the same way. Alpha is copied.
    EXPECT_EQ(Hex(g.at(0, 0)), Hex(Px(54, 54, 54, 255)));
    EXPECT_EQ(Hex(g.at(1, 0)), Hex(Px(182, 182, 182, 7)));
    EXPECT_EQ(Hex(g.at(2, 0)), Hex(Px(18, 18, 18, 255)));
    EXPECT_EQ(Hex(g.at(3, 0)), Hex(Px(255, 255, 255, 255)));
    EXPECT_EQ(g->flags, KEZ_PIC_BLEND | 0x9);
    // Every pixel of a random picture by the formula.
    std::mt19937 rng(17);
    // 37 is no multiple of 4, 8 or 16, so code that takes several pixels at a time also has to
    // handle a remainder.
    Pic r(37, 5);
    FillRandom(r, rng);
    // With the portable table, then with what this processor offers.
    for (int force : {1, 0}) {
        // The choice must be set before Kez_CpuFeatures runs, which then selects the table by it.
        // The portable round comes first, so that the loop ends with the processor's own table
        // back in force.
        KezPictForcePortable(force);
        Kez_CpuFeatures(nullptr, nullptr);
        Pic rg(Kez_GreyscalePicture(r));
        for (int y = 0; y < 5; y++) {
            for (int x = 0; x < 37; x++) {
                Kez_Pixel p = r.at(x, y);
                // Fixed point with 20 fraction bits; adding 0x80000, one half, rounds before the
                // shift. The largest sum, for white, is just above 255 * 2^20 and fits 32 bits.
                uint32_t luma =
                    223002u * p.Red + 749900u * p.Green + 75675u * p.Blue;
                int grey =
                    (luma > 0xFF00000u) ? 255 : (int)((luma + 0x80000u) >> 20);
                ASSERT_EQ(Hex(rg.at(x, y)), Hex(Px(grey, grey, grey, p.Alpha)));
            }
        }
    }
}

TEST(PictureColorOps, Fades)
{
    Pic p(4, 4);
    Fill(p, Px(255, 128, 2, 255));
    p->flags = 0;
    // A fade of 0.5 leaves alpha 127.5, rounded to 128, and the colours are scaled along with it:
    // 128 * 128 / 255 is about 64. Pixels outside the 2 x 2 area keep their values.
    Kez_FadePicture(p, 1, 1, 2, 2, 0.5);
    EXPECT_EQ(Hex(p.at(1, 1)), Hex(Px(128, 64, 1, 128)));
    EXPECT_EQ(Hex(p.at(0, 0)), Hex(Px(255, 128, 2, 255)));
    EXPECT_TRUE(p->flags & KEZ_PIC_BLEND);
    EXPECT_TRUE(p->flags & KEZ_PIC_PREMULT_COLORS);
    // The argument is the amount of fading, so 0.0 leaves the pixels as they are.
    Kez_FadePicture(p, 0, 0, 4, 4, 0.0);
    EXPECT_EQ(Hex(p.at(0, 0)), Hex(Px(255, 128, 2, 255)));
    // A fade of 1.5 would make alpha negative and trips the assertion. The death test runs the
    // call in a child process, so p is unchanged here; it needs assertions to be compiled in.
    EXPECT_DEATH(Kez_FadePicture(p, 0, 0, 1, 1, 1.5),
                 HasSubstr("alpha >= 0 && alpha <= 0xff"));

    // Gradients: top and bottom from 0 to 1, linear.
    for (int side : {KEZ_SIDE_TOP, KEZ_SIDE_BOTTOM, KEZ_SIDE_LEFT, 99}) {
        // With five rows the gradient has four steps, so the middle row is at 2/4 and gets 127.5,
        // rounded to 128. Side 99 is no known side: alpha stays 255, yet the flags are still set.
        Pic g(5, 5);
        Fill(g, Px(10, 20, 30, 255));
        Kez_FadePictureWithGradient(g, side, 0, nullptr, 0.0, 1.0);
        EXPECT_EQ(g->flags & (KEZ_PIC_BLEND | KEZ_PIC_DIRTY),
                  KEZ_PIC_BLEND | KEZ_PIC_DIRTY);
        int top = g.at(2, 0).Alpha, bottom = g.at(2, 4).Alpha;
        int left = g.at(0, 2).Alpha, mid = g.at(2, 2).Alpha;
        switch (side) {
        case KEZ_SIDE_TOP:
            EXPECT_EQ(top, 0);
            EXPECT_EQ(bottom, 255);
            EXPECT_EQ(mid, 128);
            break;
        case KEZ_SIDE_BOTTOM:
            EXPECT_EQ(top, 255);
            EXPECT_EQ(bottom, 0);
            break;
        case KEZ_SIDE_LEFT:
            EXPECT_EQ(left, 0);
            EXPECT_EQ(g.at(4, 2).Alpha, 255);
            break;
        default:
            EXPECT_EQ(mid, 255);
        }
        // The gradient writes alpha alone; the colour stays straight, even where alpha has dropped
        // to half.
        EXPECT_EQ(g.at(2, 2).Red, 10);
    }
    // Logarithmic with jitter: reproducible from the seed, which advances.
    Pic a(6, 6), b(6, 6);
    Fill(a, Px(1, 2, 3, 200));
    Fill(b, Px(1, 2, 3, 200));
    // Two records with equal seeds are needed because each call advances the seed it is given; a
    // shared record would give the second picture other random numbers.
    Kez_Jitter j1 = {-0.05, 0.1, 31337}, j2 = {-0.05, 0.1, 31337};
    Kez_FadePictureWithGradient(a, KEZ_SIDE_TOP, KEZ_GRADIENT_LOG, &j1, 0.2, 0.9);
    Kez_FadePictureWithGradient(b, KEZ_SIDE_TOP, KEZ_GRADIENT_LOG, &j2, 0.2, 0.9);
    EXPECT_EQ(Diff(a, b), "");
    EXPECT_NE(j1.seed, 31337u);
    EXPECT_EQ(j1.seed, j2.seed);
    // A one-pixel picture has no gradient to divide by.
    Pic one(1, 1);
    Fill(one, Px(1, 2, 3, 255));
    Kez_FadePictureWithGradient(one, KEZ_SIDE_LEFT, 0, nullptr, 0.0, 1.0);
    // The pixel takes the starting value 0.0; a gradient step of 1 / (width - 1) would divide by
    // zero here.
    EXPECT_EQ(one.at(0, 0).Alpha, 0);
}

TEST(PictureColorOps, RecolourMultiplySubtractMask)
{
    Pic p(2, 1);
    p.at(0, 0) = Px(1, 2, 3, 0);
    p.at(1, 0) = Px(1, 2, 3, 9);
    Kez_Pixel c = Px(200, 100, 50, 7);
    // A fully transparent pixel is skipped. The other takes the new colour but keeps its alpha of
    // 9 and ignores the 7 of the colour.
    Kez_ApplyColorToPicture(p, &c);
    EXPECT_EQ(Hex(p.at(0, 0)), Hex(Px(1, 2, 3, 0)));
    EXPECT_EQ(Hex(p.at(1, 0)), Hex(Px(200, 100, 50, 9)));

    // Each colour byte in its own place; alpha stays.
    Pic m(1, 1);
    m.at(0, 0) = Px(255, 100, 10, 200);
    // Each call works on the result of the one before: 255 becomes 127.5, rounded to 128, then 192
    // at 1.5.
    Kez_MultiplyPixels(m, 0.5f);
    EXPECT_EQ(Hex(m.at(0, 0)), Hex(Px(128, 50, 5, 200)));
    // A factor as large as 200 is ignored, not clamped, and the pixel stays as it was.
    Kez_MultiplyPixels(m, 200.0f);
    EXPECT_EQ(Hex(m.at(0, 0)), Hex(Px(128, 50, 5, 200)));
    Kez_MultiplyPixels(m, 1.5f);
    EXPECT_EQ(Hex(m.at(0, 0)), Hex(Px(192, 75, 8, 200)));
    // Products are limited to a byte: 192 * 3 = 576 becomes 255, while 75 * 3 = 225 fits. The
    // negative factor below ends at 0 in the same way.
    Kez_MultiplyPixels(m, 3.0f);
    EXPECT_EQ(Hex(m.at(0, 0)), Hex(Px(255, 225, 24, 200)));
    Kez_MultiplyPixels(m, -1.0f);
    EXPECT_EQ(Hex(m.at(0, 0)), Hex(Px(0, 0, 0, 200)));

    Pic s(2, 1);
    s.at(0, 0) = Px(200, 100, 50, 255);
    s.at(1, 0) = Px(200, 100, 50, 55);
    Kez_Pixel white = Px(255, 255, 255, 255);
    // The opaque pixel is left alone; in the other, differences below zero stop at 0 and alpha
    // stays 55.
    Kez_SubtractColor(s, &white);
    EXPECT_EQ(Hex(s.at(0, 0)), Hex(Px(200, 100, 50, 255)));
    EXPECT_EQ(Hex(s.at(1, 0)), Hex(Px(0, 0, 0, 55)));

    Pic mask(3, 3), d(4, 4);
    // Any non-zero word in the mask counts as set, whether or not it has alpha. The unset pixels
    // rely on a new picture being zero.
    mask.at(1, 1) = Word(1);
    mask.at(2, 2) = Word(0xFF000000);
    Kez_Pixel paint = Word(0x80102030);
    // The 2 x 2 area of the mask at (1, 1) lands at (0, 2), so mask pixel (2, 2) paints (1, 3).
    // The colour is stored as it is, without blending.
    Kez_MaskPicture(d, mask, 1, 1, 2, 2, 0, 2, &paint);
    EXPECT_EQ(d.at(0, 2).u32, 0x80102030u);
    EXPECT_EQ(d.at(1, 3).u32, 0x80102030u);
    EXPECT_EQ(d.at(1, 2).u32, 0u);
    EXPECT_EQ(d.at(0, 3).u32, 0u);
}

// ---------------------------------------------------------------------------
// Quantising
// ---------------------------------------------------------------------------

long Colors(Kez_Picture p)
{
    // Without a table the colours are counted but not handed back.
    return Kez_QueryColors(p, nullptr);
}

TEST(PictureQuantize, FewColours)
{
    Pic one(7, 5);
    Fill(one, Px(201, 99, 13, 255));
    // One colour cannot be split into 256 boxes, so the quantiser stops at one and warns on
    // stderr. Capturing the text checks it and keeps it out of the test output.
    testing::internal::CaptureStderr();
    Pic q(Kez_QuantizePicture(one, 256));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KEZ Warning: Only got 1 boxes\n");
    EXPECT_EQ(Hex(q.at(6, 4)), Hex(Px(201, 99, 13, 255)));
    EXPECT_EQ(q->flags, KEZ_PIC_UNINITIALIZED);

    Pic bw(4, 4);
    for (int i = 0; i < 16; i++) {
        // White falls on each third pixel. With two colours and two boxes, each box holds a single
        // colour, so its mean is exact.
        bw.at(i % 4, i / 4) = (i % 3) ? Px(0, 0, 0, 255) : Px(255, 255, 255, 255);
    }
    Pic q2(Kez_QuantizePicture(bw, 2));
    EXPECT_EQ(Diff(q2, bw), "");

    // One colour: the truncated mean, each pixel keeping its alpha.
    Pic mix(2, 1);
    mix.at(0, 0) = Px(10, 20, 30, 255);
    mix.at(1, 0) = Px(21, 41, 60, 3);
    Pic q3(Kez_QuantizePicture(mix, 1));
    // The red mean is (10 + 21) / 2 = 15.5, cut to 15. Alpha plays no part in the mean: the pixel
    // with alpha 3 weighs as much as the opaque one.
    EXPECT_EQ(Hex(q3.at(0, 0)), Hex(Px(15, 30, 45, 255)));
    EXPECT_EQ(Hex(q3.at(1, 0)), Hex(Px(15, 30, 45, 3)));
}

TEST(PictureQuantize, ManyColoursKeepTheCount)
{
    std::mt19937 rng(21);
    Pic p(64, 48);
    FillRandom(p, rng);
    for (int n : {2, 16, 256}) {
        Pic q(Kez_QuantizePicture(p, n));
        // Alpha is kept, so count the colours of opaque copies.
        for (int y = 0; y < q->height; y++) {
            for (int x = 0; x < q->width; x++) {
                // Colours are counted as whole words, so differing alphas would count one palette
                // colour many times.
                q.at(x, y).Alpha = 255;
            }
        }
        EXPECT_LE(Colors(q), n);
        // Some boxes may end up without a colour of their own, so a tenth may be missing: for 256
        // at least 230 must appear, for 16 at least 14.
        EXPECT_GE(Colors(q), n * 9 / 10);
    }
}

TEST(PictureQuantize, LookupTables)
{
    testing::internal::CaptureStderr();
    // Without any pictures there is a single box, and its colour is opaque black.
    Kez_Pixel *table = Kez_GetColorLookupTable(nullptr, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KEZ Warning: Only got 1 boxes\n");
    for (int r = 0; r < 33; r++) {
        for (int g = 0; g < 33; g++) {
            for (int b = 0; b < 33; b++) {
                bool inside = r > 0 && g > 0 && b > 0;
                // The table is a cube of 33 cells a side, indexed by r * 33 * 33 + g * 33 + b.
                // Index 0 of each axis is a margin that stays zero; colours use 1 to 32.
                ASSERT_EQ(table[r * 1089 + g * 33 + b].u32,
                          inside ? 0xFF000000u : 0u);
            }
        }
    }
    // The table belongs to the caller and is released with Kez_Free.
    Kez_Free(table);

    Kez_Chain *chain = Kez_Chain_Create();
    Pic a(2, 1), b(2, 1);
    // The first picture gives white and black, the second red, so three boxes can separate them
    // only if the whole chain is counted together.
    a.at(0, 0) = Px(255, 255, 255, 255);
    a.at(1, 0) = Px(0, 0, 0, 255);
    b.at(0, 0) = Px(255, 0, 0, 255);
    b.at(1, 0) = Px(255, 0, 0, 255);
    Kez_Chain_Append(chain, a.p);
    Kez_Chain_Append(chain, b.p);
    testing::internal::CaptureStderr();
    table = Kez_GetColorLookupTable(chain, 3);
    testing::internal::GetCapturedStderr();
    Pic in(1, 1), out(1, 1);
    in.at(0, 0) = Px(255, 255, 255, 128);
    Kez_MapColors(out, in, table);
    // 255 / 8 = 31, plus one for the margin, gives cell 32, and 0 gives cell 1. The table supplies
    // the colour; alpha comes from the input pixel.
    Kez_Pixel white = table[32 * 1089 + 32 * 33 + 32];
    white.Alpha = 128;
    EXPECT_EQ(Hex(out.at(0, 0)), Hex(white));
    // Black maps to itself.
    EXPECT_EQ(table[1 * 1089 + 1 * 33 + 1].u32 & 0xFFFFFF, 0u);
    EXPECT_EQ(out.at(0, 0).Alpha, 128);
    EXPECT_EQ(Hex(table[32 * 1089 + 1 * 33 + 1]), Hex(Px(255, 0, 0, 255)));
    Kez_Free(table);
    Kez_Chain_Destroy(chain);
}

TEST(PictureDither, GreyAveragesOut)
{
    Kez_Pixel palette[256];
    for (int v = 0; v < 256; v++) {
        int level = (v < 128) ? 0 : 255;
        // The alpha of 99 is there to be ignored: dithered pixels must come out with alpha 0.
        palette[v] = Px(level, level, level, 99);
    }
    Pic grey(64, 64);
    Fill(grey, Px(128, 128, 128, 255));
    Pic d(Kez_DitherPicture(grey, palette));
    ASSERT_NE(d.p, nullptr);
    long sum = 0;
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            Kez_Pixel p = d.at(x, y);
            ASSERT_TRUE(p.Red == 0 || p.Red == 255);
            ASSERT_EQ(p.Alpha, 0);
            sum += p.Red;
        }
    }
    // Output pixels are 0 or 255, so about half must be white for the mean to stay at 128. That
    // happens only if the error of each pixel is passed on.
    EXPECT_NEAR(sum / (64.0 * 64.0), 128.0, 2.0);
    EXPECT_EQ(d->flags, KEZ_PIC_UNINITIALIZED);
}

// Serpentine error diffusion by the plain formula, one channel after the
// other, the errors kept in memory.
Kez_Picture ReferenceDither(Kez_Picture src, const Kez_Pixel *palette)
{
    int w = src->width;
    // One spare cell at each end, three channels a cell, lets the errors of the first and last
    // pixel be written without a bounds test. These cells are not read, so error pushed past the
    // edge is dropped.
    std::vector<double> cur((size_t)(w + 2) * 3), next((size_t)(w + 2) * 3);
    Kez_Picture dest = Kez_CreatePicture(w, src->height);
    for (int y = 0; y < src->height; y++) {
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        // Even rows run left to right and odd rows back, which keeps the error from drifting to
        // one side.
        int dir = (y % 2 == 0) ? 1 : -1;
        for (int k = 0; k < w; k++) {
            int x = (dir > 0) ? k : w - 1 - k;
            int e = x + 1;
            const unsigned char in[3] = {s[x].Red, s[x].Green, s[x].Blue};
            unsigned char out[3];
            for (int c = 0; c < 3; c++) {
                double v = in[c] + cur[e * 3 + c];
                // Just the palette index is limited to 0 to 255. The error below is taken from the
                // unlimited v, so an overshoot is carried on: with v = 260 and palette level 255
                // the error is 5.
                int index = (v < 0.0) ? 0 : (v > 255.0 ? 255 : (int)v);
                const Kez_Pixel &pal = palette[index];
                out[c] = (c == 0) ? pal.Red : (c == 1) ? pal.Green : pal.Blue;
                double err = v - out[c];
                // The weights are chosen by the input byte, not by the value with its error added.
                const short *coef = KezDitherCoefficients(in[c]);
                double a = coef[0] * err / coef[3];
                double b = coef[1] * err / coef[3];
                // The first share goes to the next pixel in the direction of travel, the second to
                // the row below on the side already passed. The cell straight below gets the
                // remainder, so the shares add up to the whole error.
                cur[(e + dir) * 3 + c] += a;
                next[(e - dir) * 3 + c] += b;
                next[e * 3 + c] += err - (a + b);
            }
            d[x] = Px(out[0], out[1], out[2], 0);
        }
        // The finished row is cleared before the swap, so it comes back as an empty next row.
        std::fill(cur.begin(), cur.end(), 0.0);
        std::swap(cur, next);
    }
    return dest;
}

TEST(PictureDither, RowsMatchThePlainFormula)
{
    // A cube of 6 x 7 x 6 levels, as a mapped screen gets, and a palette of
    // random levels; random pictures and smooth ones, odd widths.
    Kez_Pixel cube[256], noise[256];
    std::mt19937 rng(31);
    for (int i = 0; i < 256; i++) {
        // The levels are rounded to the nearest step. For i = 128, red is (640 + 127) / 255 = 3,
        // stored as 153, and green is also 3, stored as (765 + 3) / 6 = 128.
        int r = (i * 5 + 127) / 255, g = (i * 6 + 127) / 255, b = (i * 5 + 127) / 255;
        cube[i] = Px(r * 51, (g * 255 + 3) / 6, b * 51, 0);
        noise[i] = Word(rng());
    }
    for (const Kez_Pixel *palette : {cube, noise}) {
        // Widths 1 and 2 make the row ends meet; 37 and 130 leave a remainder for code that works
        // on several pixels at once.
        for (int w : {1, 2, 37, 130}) {
            Pic random(w, 9), smooth(w, 9);
            FillRandom(random, rng);
            for (int y = 0; y < 9; y++) {
                for (int x = 0; x < w; x++) {
                    smooth.at(x, y) = Px(x * 255 / w, y * 28, (x + y) % 256, 255);
                }
            }
            for (Kez_Picture src : {random.p, smooth.p}) {
                Pic want(ReferenceDither(src, palette));
                Pic got(Kez_DitherPicture(src, const_cast<Kez_Pixel *>(palette)));
                ASSERT_EQ(Diff(got, want), "") << "width " << w;
                // Row by row into one buffer, as painting does.
                KezDitherTables tables;
                // The tables depend on the palette alone, while the ditherer made from them
                // carries the errors from row to row. Rows must therefore go in from the top, each
                // once, and a new picture needs a new ditherer.
                KezDitherTablesInit(&tables, palette);
                KezDitherer rows(&tables, w);
                ASSERT_TRUE(rows.Ok());
                std::vector<Kez_Pixel> line((size_t)w);
                for (int y = 0; y < 9; y++) {
                    rows.Row(Kez_PictureRow(src, y), line.data());
                    // The compare is bytewise and has no tolerance, so alpha must match as well.
                    ASSERT_EQ(memcmp(line.data(), Kez_PictureRow(want, y),
                                     (size_t)w * sizeof(Kez_Pixel)), 0)
                        << "row " << y;
                }
            }
        }
    }
    KezDitherTables tables;
    KezDitherTablesInit(&tables, cube);
    // A width of 0 is reported by Ok, which has to be asked before the first row.
    EXPECT_FALSE(KezDitherer(&tables, 0).Ok());
}

TEST(PictureDither, BilevelRedMatchesTheWholeDither)
{
    // The black and white palette of the bitmap writer; pictures whose red
    // wanders about the threshold, random ones, flat ones, long rows; by
    // the processor's own row and by the plain one.
    Kez_Pixel bw[256];
    for (int i = 0; i < 256; i++) {
        bw[i] = Word((i < 128) ? 0xFF000000u : 0xFFFFFFFFu);
    }
    std::mt19937 rng(7);
    for (int w : {1, 2, 3, 8, 9, 37, 130, 1001}) {
        for (int kind = 0; kind < 4; kind++) {
            // The picture of width 1001 gets few rows to keep the run short.
            int h = (w > 500) ? 5 : 23;
            Pic src(w, h);
            FillRandom(src, rng);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    Kez_Pixel &p = src.at(x, y);
                    if (kind == 1) {
                        // Values from 126 to 130 lie on both sides of the threshold at 128, so a
                        // small mistake in the carried error flips a pixel.
                        p.Red = (unsigned char)(126 + rng() % 5);
                    } else if (kind == 2) {
                        p.Red = (unsigned char)(x * 255 / w);
                    } else if (kind == 3) {
                        // Rows of pure 0 and 255 match the palette and create no error of their
                        // own.
                        p.Red = (unsigned char)((y & 1) ? 0 : 255);
                    }
                }
            }
            Pic want(Kez_DitherPicture(src, bw));
            for (bool plain : {false, true}) {
                // Both variants must give the same pixels as the full dither. Each needs a fresh
                // object, because it keeps the errors of the rows it has seen.
                KezBilevelDitherer rows(w, plain);
                ASSERT_TRUE(rows.Ok());
                std::vector<unsigned char> black((size_t)w);
                for (int y = 0; y < h; y++) {
                    rows.Row(Kez_PictureRow(src.p, y), black.data());
                    for (int x = 0; x < w; x++) {
                        // The result has one byte a pixel, 1 for black and 0 for white.
                        ASSERT_EQ(black[x], want.at(x, y).Red == 0 ? 1 : 0)
                            << "width " << w << " kind " << kind << " plain "
                            << plain << " at " << x << "," << y;
                    }
                }
            }
        }
    }
    EXPECT_FALSE(KezBilevelDitherer(0).Ok());
}

TEST(PictureQueryColors, CountsWordsAlsoWhenPremultiplied)
{
    Pic p(2, 2);
    p.at(0, 0) = Word(0xFF000000);
    p.at(1, 0) = Word(0xFF000000);
    p.at(0, 1) = Word(0x00000000);
    p.at(1, 1) = Word(0xFFFFFFFF);
    // Opaque and transparent black are different words, so alpha is part of the colour counted.
    EXPECT_EQ(Colors(p), 3);
    Kez_HashTable table;
    // The keys are the pixel words themselves. The caller sets the table up and deletes it; the
    // count adds to whatever it already holds.
    Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
    EXPECT_EQ(Kez_QueryColors(p, &table), 3);
    Pic q(1, 1);
    q.at(0, 0) = Word(0x12345678);
    EXPECT_EQ(Kez_QueryColors(q, &table), 4);   // Keys of both calls.
    Kez_DeleteHashTable(&table);
    // A blanked picture is premultiplied; its straight colours are counted.
    Pic b(3, 3);
    Kez_BlankPicture(b, Px(255, 0, 0, 128));
    EXPECT_EQ(Colors(b), 1);
    EXPECT_TRUE(b->flags & KEZ_PIC_PREMULT_COLORS);
    // Counting must leave the picture premultiplied: 255 * 128 / 255 = 128.
    EXPECT_EQ(Hex(b.at(0, 0)), Hex(Px(128, 0, 0, 128)));
}

// ---------------------------------------------------------------------------
// Filters and transitions
// ---------------------------------------------------------------------------

TEST(PictureFilter, EmbossUniformAlpha)
{
    Pic p(6, 7);
    Fill(p, Px(9, 9, 9, 180));
    Pic e(Kez_EmbossPicture(p, 1, 45.0, 30.0));
    EXPECT_TRUE(e->flags & KEZ_PIC_BLEND);
    for (int y = 0; y < 7; y++) {
        for (int x = 0; x < 6; x++) {
            // The output is two columns and two rows smaller than the source, and the rest stays
            // zero. A flat alpha has no slope, so the grey depends on the height of the light
            // alone: 255 * sin(30 degrees) = 127.5, cut to 127.
            bool inside = y >= 1 && y <= 4 && x <= 3;
            Kez_Pixel want = inside ? Px(127, 127, 127, 255) : Word(0);
            ASSERT_EQ(Hex(e.at(x, y)), Hex(want)) << x << "," << y;
        }
    }
    // A step in alpha lights one side and darkens the other.
    Pic step(8, 6);
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 8; x++) {
            // The relief is read from alpha, so the colours can stay black.
            step.at(x, y) = Px(0, 0, 0, x < 4 ? 0 : 255);
        }
    }
    // Light from angle 0 falls on the far side of the step, which leaves this slope black; turning
    // it by 180 degrees lights the same pixel.
    Pic lit(Kez_EmbossPicture(step, 2, 0.0, 30.0));
    EXPECT_EQ(lit.at(2, 2).Red, 0);
    Pic lit2(Kez_EmbossPicture(step, 2, 180.0, 30.0));
    EXPECT_GT(lit2.at(2, 2).Red, 200);
    // Two columns are too few for a neighbourhood of three, so the result stays blank.
    Pic small(2, 3);
    Pic none(Kez_EmbossPicture(small, 1, 0.0, 30.0));
    EXPECT_EQ(none.at(0, 1).u32, 0u);
}

TEST(PictureFilter, BoxBlur)
{
    // The destination has the wrong size on purpose: the blur must resize it.
    Pic p(7, 7), d(2, 2);
    p.at(3, 3) = Px(255, 255, 255, 255);
    p->flags = 0;
    Kez_BlurPicture(d, p, 1, 1);
    EXPECT_EQ(d->width, 7);
    for (int y = 0; y < 7; y++) {
        for (int x = 0; x < 7; x++) {
            bool in = abs(x - 3) <= 1 && abs(y - 3) <= 1;
            // The white pixel spreads over 3 x 3: 255 / 3 = 85 along the row, then 85 / 3 = 28.3
            // down the column, cut to 28.
            ASSERT_EQ(d.at(x, y).Red, in ? 28 : 0) << x << "," << y;
            ASSERT_EQ(d.at(x, y).Alpha, in ? 28 : 0);
        }
    }
    EXPECT_EQ(d->flags, KEZ_PIC_PREMULT_COLORS | KEZ_PIC_DIRTY);
    // Two passes differ from one, in place or not.
    Pic two(7, 7);
    Kez_BlurPicture(two, p, 1, 2);
    EXPECT_NE(Diff(two, d), "");
    // With the same picture as source and destination, the blur must not read pixels it has
    // already overwritten.
    Pic self(Copy(p));
    Kez_BlurPicture(self, self, 1, 2);
    EXPECT_EQ(Diff(self, two), "");
    // The ends repeat: a uniform line stays uniform at any radius.
    Pic flat(5, 3);
    Fill(flat, Px(90, 60, 30, 255));
    // Radii beyond the picture are allowed; at 70000 each window sums 140001 values.
    for (int r : {1, 4, 10, 70000}) {
        Pic out(1, 1);
        Kez_BlurPicture(out, flat, r, 1);
        EXPECT_EQ(Diff(out, flat), "") << r;
    }
    // Radius 0 blurs nothing.
    Pic z(1, 1);
    Kez_BlurPicture(z, p, 0, 3);
    EXPECT_EQ(z->width, 7);
}

// Box blur by the plain formula: every window summed afresh, the ends
// repeated, rows first, then columns.
Kez_Picture ReferenceBlur(Kez_Picture src, int r, int passes)
{
    int w = src->width, h = src->height;
    float scale = 1.0f / (float)(2 * r + 1);
    std::vector<Kez_Pixel> a((size_t)w * h), b((size_t)w * h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Copies the pixels without their row padding, so that the step from one row to the
            // next is exactly w.
            a[(size_t)y * w + x] = *Kez_PicturePixel(src, x, y);
        }
    }
    // One routine serves both directions: step 1 walks along a row, step w down a column. Input
    // and output must be different arrays, because each window reads neighbours on both sides.
    auto line = [&](const Kez_Pixel *in, Kez_Pixel *out, int n, int step) {
        for (int i = 0; i < n; i++) {
            unsigned char *o = &out[(size_t)i * step].Blue;
            for (int c = 0; c < 4; c++) {
                long sum = 0;
                for (int k = i - r; k <= i + r; k++) {
                    sum += (&in[(size_t)std::clamp(k, 0, n - 1) * step].Blue)[c];
                }
                // The product is cut, not rounded, at each stage, and the engine has to lose the
                // same fractions to match.
                o[c] = (unsigned char)std::min((int)((float)sum * scale), 255);
            }
        }
    };
    for (int pass = 0; pass < passes; pass++) {
        // Rows go from a to b and columns from b back to a, so each pass ends with its result in
        // a, where the next one starts.
        for (int y = 0; y < h; y++) {
            line(&a[(size_t)y * w], &b[(size_t)y * w], w, 1);
        }
        for (int x = 0; x < w; x++) {
            line(&b[x], &a[x], h, w);
        }
    }
    Kez_Picture dest = Kez_CreatePicture(w, h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            *Kez_PicturePixel(dest, x, y) = a[(size_t)y * w + x];
        }
    }
    return dest;
}

TEST(PictureFilter, BoxBlurMatchesThePlainFormulaWithEitherTable)
{
    std::mt19937 rng(41);
    // Single rows or columns and radii larger than the picture make the windows reach past both
    // ends at once.
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {37, 29}, {64, 3}, {5, 40}, {70, 70}};
    for (int force : {1, 0}) {
        KezPictForcePortable(force);
        Kez_CpuFeatures(nullptr, nullptr);
        for (const Size &size : sizes) {
            Pic src(size.w, size.h);
            // Colours stay at or below alpha, as the flag set next promises.
            FillRandom(src, rng, true);
            src->flags |= KEZ_PIC_PREMULT_COLORS;
            for (int r : {1, 2, 4, 9, 30}) {
                for (int passes : {1, 3}) {
                    Pic want(ReferenceBlur(src, r, passes));
                    Pic out(1, 1), self(Copy(src));
                    Kez_BlurPicture(out, src, r, passes);
                    Kez_BlurPicture(self, self, r, passes);
                    ASSERT_EQ(Diff(out, want), "")
                        << size.w << "x" << size.h << " r " << r << " passes "
                        << passes << " force " << force;
                    ASSERT_EQ(Diff(self, want), "") << "in place";
                }
            }
        }
    }
    KezPictForcePortable(0);
    Kez_CpuFeatures(nullptr, nullptr);
}

TEST(PictureFilter, SharpenLeavesFlatAreasAndSteepensEdges)
{
    // Flat pictures come out unchanged, bright and translucent ones too
    // (each colour in its own place), with either table.
    struct Flat {
        Kez_Pixel px;
        bool premult;
    } flats[] = {
        {Px(60, 30, 90, 255), false},   {Px(128, 128, 128, 255), false},
        {Px(255, 255, 255, 255), false}, {Px(0, 0, 0, 255), false},
        {Px(250, 200, 180, 255), false}, {Px(40, 20, 60, 128), true},
        {Px(0, 0, 0, 0), true},
    };
    for (int force : {1, 0}) {
        KezPictForcePortable(force);
        Kez_CpuFeatures(nullptr, nullptr);
        for (const Flat &f : flats) {
            Pic p(9, 9), d(9, 9);
            Fill(p, f.px);
            if (f.premult) {
                // Tells the filter that the colours already include alpha; otherwise the
                // translucent ones would be multiplied once more and come out darker.
                p->flags |= KEZ_PIC_PREMULT_COLORS;
            }
            Kez_SharpenPicture(d, p);
            EXPECT_EQ(Diff(d, p), "") << Hex(f.px) << " force " << force;
        }
    }
    // A step from 100 to 200 overshoots on both sides of the edge and
    // is left alone far from it.
    Pic step(60, 3);
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 60; x++) {
            int v = (x < 30) ? 100 : 200;
            step.at(x, y) = Px(v, v, v, 255);
        }
    }
    Pic s(1, 1);
    Kez_SharpenPicture(s, step);
    EXPECT_EQ(s->width, 60);
    // Column 29 is the last dark one and column 30 the first bright one. The ends at 0 and 59 must
    // keep their exact values.
    EXPECT_LT(s.at(29, 1).Red, 100);
    EXPECT_GT(s.at(30, 1).Red, 200);
    EXPECT_EQ(Hex(s.at(0, 1)), Hex(Px(100, 100, 100, 255)));
    EXPECT_EQ(Hex(s.at(59, 1)), Hex(Px(200, 200, 200, 255)));
    // In place, the fast table gives the portable result.
    std::mt19937 rng(23);
    Pic r(37, 11);
    FillRandom(r, rng, true);
    r->flags |= KEZ_PIC_PREMULT_COLORS;
    // Each run overwrites its picture, so both need their own copy of the same random pixels.
    Pic a(Copy(r)), b(Copy(r));
    KezPictForcePortable(1);
    Kez_CpuFeatures(nullptr, nullptr);
    Kez_SharpenPicture(a, a);
    KezPictForcePortable(0);
    Kez_CpuFeatures(nullptr, nullptr);
    Kez_SharpenPicture(b, b);
    EXPECT_EQ(Diff(a, b), "");
    for (int y = 0; y < 11; y++) {
        for (int x = 0; x < 37; x++) {
            Kez_Pixel q = a.at(x, y);
            // The overshoot at edges has to be limited to alpha, or the result would no longer be
            // a valid premultiplied colour.
            ASSERT_LE(std::max({q.Red, q.Green, q.Blue}), q.Alpha);
        }
    }
}

// A kernel record with its weights behind it.
struct Kernel {
    Kez_ConvolveKernel *k;
    Kernel(float scale, std::initializer_list<int> weights)
    {
        // Record and weights share one block, so a single free releases both, and a filter that
        // points to k is valid only as long as this object lives.
        k = static_cast<Kez_ConvolveKernel *>(
            malloc(sizeof(Kez_ConvolveKernel) + weights.size() * sizeof(int)));
        k->scale = scale;
        k->numWeights = (int)weights.size();
        int i = 0;
        for (int w : weights) {
            k->weights[i++] = w;
        }
    }
    ~Kernel() { free(k); }
};

TEST(PictureFilter, ConvolveKernelsAndFilters)
{
    std::mt19937 rng(8);
    Pic src(9, 6);
    FillRandom(src, rng);
    src->flags = KEZ_PIC_BLEND;
    Kernel identity(1.0f, {1});
    Kez_ConvolveFilter id = {1, identity.k};
    Pic d(9, 6);
    Kez_ConvolvePicture(d, src, &id, &id);
    EXPECT_EQ(Diff(d, src), "");
    // The flags of the source are taken over and the result is marked dirty.
    EXPECT_EQ(d->flags, KEZ_PIC_BLEND | KEZ_PIC_DIRTY);
    Kez_ConvolveFilter box = {0, kezBoxFilter};
    // At an unchanged size the box filter covers one source pixel for each result, so the picture
    // is copied.
    Kez_ConvolvePicture(d, src, &box, &box);
    EXPECT_EQ(Diff(d, src), "");
    // [1 2 1] scaled by 1/4 is the tent filter.
    Kernel tent(0.25f, {1, 2, 1});
    Kez_ConvolveFilter t = {1, tent.k};
    Pic flat(5, 5), out(5, 5);
    Fill(flat, Px(100, 100, 100, 255));
    flat.at(2, 2) = Px(200, 100, 100, 255);
    Kez_ConvolvePicture(out, flat, &t, &t);
    // The spike of 100 above the ground passes two tents: 100 * 1/2 * 1/2 = 25 at the centre, and
    // 100 * 1/4 * 1/2 = 12.5 beside it, rounded to 113. The corner is two pixels away and keeps
    // 100, so the filter loses no weight at the border.
    EXPECT_EQ(out.at(2, 2).Red, 125);
    EXPECT_EQ(out.at(1, 2).Red, 113);
    EXPECT_EQ(out.at(0, 0).Red, 100);
}

TEST(PictureTransition, DissolveVisitsEveryPixelOnce)
{
    for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {16, 16}, {17, 9}}) {
        std::mt19937 rng(w * 100 + h);
        Pic src(w, h), dest(w, h);
        FillRandom(src, rng);
        long state = 1, total = (long)w * h;
        long step = std::max(1L, total / 4);
        long copied = 0;
        // The state starts at 1 and becomes 0 when all pixels are done. The limit on copied ends
        // the loop if that 0 fails to come.
        while (state != 0 && copied < total + 8) {
            // The last argument is inclusive, so each call asks for step pixels and returns the
            // state to go on from.
            state = Kez_Dissolve2(dest, src, state, state + step - 1);
            copied += step;
        }
        EXPECT_EQ(state, 0);
        EXPECT_EQ(Diff(dest, src), "") << w << "x" << h;
    }
    // A batch copies just that many pixels.
    Pic src(8, 8), dest(8, 8);
    Fill(src, Px(1, 1, 1, 1));
    long next = Kez_Dissolve2(dest, src, 1, 10);
    EXPECT_NE(next, 0);
    int n = 0;
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            n += dest.at(x, y).u32 != 0;
        }
    }
    EXPECT_EQ(n, 11);   // Ten and pixel (0, 0).
    // Nonsense states end instead of looping.
    EXPECT_EQ(Kez_Dissolve2(dest, src, 0, 1L << 62), 0);
    Kez_Dissolve2(dest, src, -5, 1L << 62);
}

TEST(PictureTransition, FadesWithAColour)
{
    Pic s(3, 2), d(3, 2);
    Fill(s, Px(200, 100, 50, 7));
    Kez_Pixel c = Px(0, 255, 10, 0);
    Kez_FadeToColor(d, s, &c, 0.0);
    // The result is opaque, although the source has alpha 7 and the colour alpha 0.
    EXPECT_EQ(Hex(d.at(2, 1)), Hex(Px(200, 100, 50, 255)));
    Kez_FadeToColor(d, s, &c, 1.0);
    EXPECT_EQ(Hex(d.at(2, 1)), Hex(Px(0, 255, 10, 255)));
    // Here the fraction runs the other way: 1.0 shows the picture and 0.0 the plain colour.
    Kez_FadeFromColor(d, s, &c, 1.0);
    EXPECT_EQ(Hex(d.at(2, 1)), Hex(Px(200, 100, 50, 255)));
    Kez_FadeFromColor(d, s, &c, 0.0);
    EXPECT_EQ(Hex(d.at(0, 0)), Hex(Px(0, 255, 10, 255)));
}

TEST(PictureTransition, Wipes)
{
    Pic from(6, 5), to(6, 5), d(6, 5);
    Fill(from, Px(1, 1, 1, 255));
    Fill(to, Px(2, 2, 2, 255));
    from->flags = KEZ_PIC_GREYSCALE;
    to->flags = KEZ_PIC_BLEND;
    struct Case {
        int dir;
        double f;
        const char *rows;   // Top to bottom, left to right, 'f' or 't'.
    } cases[] = {
        {KEZ_WIPE_EAST, 0.0, "ffffff"},
        {KEZ_WIPE_EAST, 1.0, "tttttf"},
        {KEZ_WIPE_EAST, 0.5, "ttffff"},
        {KEZ_WIPE_WEST, 0.0, "ffffft"},
        {KEZ_WIPE_WEST, 1.0, "tttttt"},
        {KEZ_WIPE_SOUTH, 0.0, "fffff"},
        {KEZ_WIPE_SOUTH, 0.5, "ttfff"},
        {KEZ_WIPE_SOUTH, 1.0, "ttttf"},
        {KEZ_WIPE_NORTH, 0.0, "fffft"},
        {KEZ_WIPE_NORTH, 1.0, "ttttt"},
    };
    // The border lies at the fraction times (size - 1): for 6 columns, 0.5 * 5 = 2.5 is cut to 2,
    // giving "ttffff". East and south therefore still show one line of the old picture at 1.0,
    // while west and north already show one line of the new picture at 0.0.
    for (const Case &c : cases) {
        Fill(d, Word(0));
        Kez_WipePictures(d, from, to, c.dir, c.f);
        // East and west are sampled along row 2, north and south down column 3, which matches the
        // lengths 6 and 5 of the strings.
        bool columns = c.dir == KEZ_WIPE_EAST || c.dir == KEZ_WIPE_WEST;
        for (int i = 0; c.rows[i]; i++) {
            Kez_Pixel p = columns ? d.at(i, 2) : d.at(3, i);
            EXPECT_EQ(p.Red, c.rows[i] == 'f' ? 1 : 2)
                << "dir " << c.dir << " f " << c.f << " at " << i;
        }
    }
    Kez_WipePictures(d, from, to, KEZ_WIPE_EAST, 0.5);
    // An eastward wipe takes its flags from the first picture and a westward one from the second;
    // both add the dirty flag.
    EXPECT_EQ(d->flags, KEZ_PIC_GREYSCALE | KEZ_PIC_DIRTY);
    Kez_WipePictures(d, from, to, KEZ_WIPE_WEST, 0.5);
    EXPECT_EQ(d->flags, KEZ_PIC_BLEND | KEZ_PIC_DIRTY);
    Fill(d, Word(7));
    // A direction that is not known leaves the destination untouched, so the 7 survives.
    Kez_WipePictures(d, from, to, 3, 0.5);
    EXPECT_EQ(d.at(0, 0).u32, 7u);
    // No result is expected for a fraction that is not a number; the call just has to return.
    Kez_WipePictures(d, from, to, KEZ_WIPE_EAST, (double)NAN);
}

} // namespace
