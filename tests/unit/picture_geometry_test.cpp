// Resampling filters, weights, zoom and scaling; rotation, flips,
// reflections, projection and tiling.

#include <gmock/gmock.h>

#include <functional>
#include <vector>

#include "kezPictInt.h"
#include "pictureTest.h"

using testing::HasSubstr;

namespace {

// A failed lookup is recorded without stopping the test and returns nullptr, so a caller that
// dereferences the result depends on the name being known. The object starts with no references,
// and the single decrement releases it.
Kez_ResampleFilter Filter(const char *name)
{
    Kez_ResampleFilter filter = nullptr;
    Tcl_Obj *obj = Tcl_NewStringObj(name, -1);
    EXPECT_EQ(Kez_GetResampleFilterFromObj(nullptr, obj, &filter), TCL_OK)
        << name;
    Tcl_DecrRefCount(obj);
    return filter;
}

// The weights of entry I of a table.
std::vector<int> Weights(const Kez_PictSample *samples, size_t stride, int i,
                         int *startPtr)
{
    // The stride is a byte count returned along with the table, so entry i is found by stepping
    // through bytes. Plain indexing by the struct's size would land in the wrong place.
    auto *s = reinterpret_cast<const Kez_PictSample *>(
        reinterpret_cast<const char *>(samples) + i * stride);
    *startPtr = s->start;
    // wend points one past the last weight, which makes the two pointers a half-open range.
    // Entries may differ in length.
    return std::vector<int>((const int *)s->weights, (const int *)s->wend);
}

TEST(PictureFilters, LookupByExactName)
{
    const char *names[] = {"bell", "bessel", "box", "bspline", "catrom",
                           "default", "dummy", "gauss8", "gaussian", "gi",
                           "gi8", "lanczos3", "mitchell", "sinc", "sinc8",
                           "sinc12", "tent", "triangle"};
    for (const char *name : names) {
        Kez_ResampleFilter f = Filter(name);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(Kez_NameOfResampleFilter(f), name);
    }
    Tcl_Interp *interp = Tcl_CreateInterp();
    // It starts non-null so that the "none" lookup has to overwrite it with nullptr to pass.
    Kez_ResampleFilter f = kezBoxFilter;
    Tcl_Obj *none = Tcl_NewStringObj("none", -1), *bad = Tcl_NewStringObj("Box", -1);
    // Holding a reference to each object keeps it alive across the lookups, until the matching
    // decrements below.
    Tcl_IncrRefCount(none);
    Tcl_IncrRefCount(bad);
    EXPECT_EQ(Kez_GetResampleFilterFromObj(interp, none, &f), TCL_OK);
    EXPECT_EQ(f, nullptr);
    // Names are case sensitive: "box" is found by the loop above, while "Box" is an error and
    // leaves its message in the interpreter.
    EXPECT_EQ(Kez_GetResampleFilterFromObj(interp, bad, &f), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "can't find filter \"Box\"");
    Tcl_DecrRefCount(none);
    Tcl_DecrRefCount(bad);
    Tcl_DeleteInterp(interp);
    // The exported pairings, whatever their names suggest.
    EXPECT_STREQ(kezBoxFilter->name, "box");
    EXPECT_STREQ(kezMitchellFilter->name, "lanczos3");
    EXPECT_STREQ(kezBellFilter->name, "bell");
    EXPECT_STREQ(kezTentFilter->name, "sinc12");
    EXPECT_STREQ(kezGaussianFilter->name, "gi");
    // A few values of the formulas.
    EXPECT_DOUBLE_EQ(Filter("bessel")->proc(0.0), M_PI / 4);
    // The box's edge is inclusive: 0.5 still counts in full and 0.51 gives nothing.
    EXPECT_DOUBLE_EQ(Filter("box")->proc(0.5), 1.0);
    EXPECT_DOUBLE_EQ(Filter("box")->proc(0.51), 0.0);
    EXPECT_DOUBLE_EQ(Filter("catrom")->proc(0.0), 1.0);
    EXPECT_DOUBLE_EQ(Filter("catrom")->proc(1.0), 0.0);
    EXPECT_DOUBLE_EQ(Filter("gi")->proc(0.0), 0.5);
    // gi is larger at -2 than at 0, so it must not be treated as a curve that peaks at its centre.
    EXPECT_DOUBLE_EQ(Filter("gi")->proc(-2.0), 1.0);
    EXPECT_NEAR(Filter("mitchell")->proc(0.0), 8.0 / 9.0, 1e-12);
    // This is the product of two sinc values, sinc(0.5) * sinc(0.5 / 3) = 0.63662 * 0.95493, hence
    // the tolerance.
    EXPECT_NEAR(Filter("lanczos3")->proc(0.5), 0.6079271, 1e-6);
    EXPECT_DOUBLE_EQ(Filter("dummy")->proc(-3.0), 3.0);
}

TEST(PictureFilters, WeightTables)
{
    // Each call allocates a new table here and returns its stride. The table has to be freed with
    // Kez_Free before the pointer is reused.
    Kez_PictSample *samples;
    int start;
    // Equal sizes with box: copies.
    size_t stride = Kez_ComputeWeights(5, 5, kezBoxFilter, &samples);
    // A lone pixel weighs 16383. Sums can differ by one after rounding: two weights of 8192 make
    // 16384, three of 5461 make 16383.
    EXPECT_EQ(Weights(samples, stride, 0, &start), std::vector<int>({16383}));
    EXPECT_EQ(start, 0);
    for (int i = 1; i < 5; i++) {
        // The window opens one pixel early with a zero weight. Entry 3 starts at pixel 2 and holds
        // {0, 16383}, so only pixel 3 counts.
        EXPECT_EQ(Weights(samples, stride, i, &start),
                  std::vector<int>({0, 16383}));
        EXPECT_EQ(start, i - 1);
    }
    Kez_Free(samples);
    // 4 -> 2: r = 1, centres 0 and 2.
    stride = Kez_ComputeWeights(4, 2, kezBoxFilter, &samples);
    // The window around centre 0 would run from -1 to 1. Pixel -1 does not exist, so the two
    // remaining pixels share the full weight. Centre 2 reaches pixels 1 to 3 and splits it in
    // three.
    EXPECT_EQ(Weights(samples, stride, 0, &start),
              std::vector<int>({8192, 8192}));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(Weights(samples, stride, 1, &start),
              std::vector<int>({5461, 5461, 5461}));
    EXPECT_EQ(start, 1);
    Kez_Free(samples);
    // Enlarging 8 -> 80 with box: centres past 7.5 lie more than the box's
    // half pixel from pixel 7, which still takes them whole.
    stride = Kez_ComputeWeights(8, 80, kezBoxFilter, &samples);
    // Entry 74 is centred at 74 / 10 = 7.4. Pixel 6 is 1.4 away and gets 0; pixel 7 is 0.4 away
    // and gets everything.
    EXPECT_EQ(Weights(samples, stride, 74, &start), std::vector<int>({0, 16383}));
    EXPECT_EQ(start, 6);
    // Entry 79 is centred at 7.9, which is 0.9 from pixel 7, where the box itself yields 0. The
    // expected full weight keeps the right edge from fading out.
    for (int i = 75; i < 80; i++) {
        EXPECT_EQ(Weights(samples, stride, i, &start), std::vector<int>({16383}));
        EXPECT_EQ(start, 7);
    }
    Kez_Free(samples);
    // One pixel to three: every entry takes it.
    stride = Kez_ComputeWeights(1, 3, kezBoxFilter, &samples);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Weights(samples, stride, i, &start), std::vector<int>({16383}));
    }
    Kez_Free(samples);
    // Enlarging 2 -> 4 with triangle: the last entries stop at pixel 1.
    stride = Kez_ComputeWeights(2, 4, Filter("triangle"), &samples);
    EXPECT_EQ(Weights(samples, stride, 0, &start), std::vector<int>({16383, 0}));
    // Entry 1 is centred at 0.5, midway between the two pixels, so they share equally. Entry 3 is
    // centred at 1.5, where the triangle gives pixel 1 only a half; scaling the sum up restores
    // the full weight.
    EXPECT_EQ(Weights(samples, stride, 1, &start),
              std::vector<int>({8192, 8192}));
    EXPECT_EQ(Weights(samples, stride, 2, &start), std::vector<int>({0, 16383}));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(Weights(samples, stride, 3, &start), std::vector<int>({0, 16383}));
    EXPECT_EQ(start, 0);
    Kez_Free(samples);
}

TEST(PictureResample, ZoomCopiesAtEqualSizeAndAverages)
{
    std::mt19937 rng(4);
    Pic src(7, 5), dest(7, 5);
    FillRandom(src, rng);
    // At equal size every entry has one effective weight of 16383, and random bytes must come
    // through it unchanged, with no channel losing a step to rounding.
    Kez_ZoomHorizontally(dest, src, kezBoxFilter);
    EXPECT_EQ(Diff(dest, src), "");
    Kez_ZoomVertically(dest, src, kezBoxFilter);
    EXPECT_EQ(Diff(dest, src), "");
    Pic two(2, 1), one(1, 1);
    two.at(0, 0) = Px(100, 0, 255, 255);
    two.at(1, 0) = Px(201, 0, 0, 255);
    Kez_ZoomHorizontally(one, two, kezBoxFilter);
    // Halves round up: (100 + 201) / 2 = 150.5 becomes 151, and 255 / 2 = 127.5 becomes 128.
    EXPECT_EQ(Hex(one.at(0, 0)), Hex(Px(151, 0, 128, 255)));
}

TEST(PictureResample, PremultipliesTranslucentSources)
{
    Pic src(8, 8), dest(4, 4);
    Fill(src, Px(255, 0, 0, 128));
    // The flags say that the picture blends but is not yet premultiplied, which is the state that
    // triggers the conversion.
    src->flags = KEZ_PIC_BLEND;
    Kez_ResamplePicture(dest, src, kezBoxFilter, kezBoxFilter);
    // The source itself is converted and its flag records that, so a caller must not go on
    // treating its pixels as straight colours.
    EXPECT_EQ(src->flags, KEZ_PIC_BLEND | KEZ_PIC_PREMULT_COLORS);
    EXPECT_EQ(dest->flags, KEZ_PIC_BLEND | KEZ_PIC_PREMULT_COLORS | KEZ_PIC_DIRTY);
    // Red becomes 255 * 128 / 255 = 128. Averaging a uniform area then changes nothing.
    EXPECT_EQ(Hex(dest.at(3, 3)), Hex(Px(128, 0, 0, 128)));
    // Opaque sources stay straight.
    Pic opaque(8, 8), big(16, 3);
    Fill(opaque, Px(10, 20, 30, 255));
    opaque->flags = 0;
    // Width grows from 8 to 16 while height shrinks from 8 to 3, each with its own filter;
    // kezMitchellFilter is the one named lanczos3. A uniform colour has to survive both, even in
    // the last corner, where windows are cut off.
    Kez_ResamplePicture(big, opaque, kezMitchellFilter, kezBoxFilter);
    EXPECT_EQ(opaque->flags, 0u);
    EXPECT_EQ(Hex(big.at(15, 2)), Hex(Px(10, 20, 30, 255)));
}

TEST(PictureResample, NearestNeighbour)
{
    Pic src(20, 20);
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 20; x++) {
            // Each pixel stores its own position, x in the low byte and y in the next, so a result
            // shows which source pixel was picked.
            src.at(x, y) = Word(0xFF000000u | (y << 8) | x);
        }
    }
    src->flags = KEZ_PIC_BLEND;
    // A 10 x 10 area starting at (3, 4) shrinks to 5 x 5, a step of 2, so column i shows source
    // column 3 + 2i: 3, 5, 7, 9, 11.
    Pic a(Kez_ScalePicture(src, 3, 4, 10, 10, 5, 5));
    EXPECT_EQ(a->flags, KEZ_PIC_BLEND | KEZ_PIC_DIRTY);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(a.at(i, 0).u32 & 0xFF, 3u + 2 * i);
        EXPECT_EQ((a.at(0, i).u32 >> 8) & 0xFF, 4u + 2 * i);
    }
    // An area reaching past the picture repeats its last column.
    Pic b(Kez_ScalePicture(src, 15, 0, 10, 10, 10, 10));
    // Column 9 would be source column 15 + 9 = 24, which is held at the last one, 19.
    EXPECT_EQ(b.at(9, 0).u32 & 0xFF, 19u);
    // Scaling 20 -> 40 virtually and cutting out (30, 36, 15, 6).
    Pic c(Kez_ScalePictureArea(src, 30, 36, 15, 6, 40, 40));
    EXPECT_EQ(c->width, 15);
    // Unlike Kez_ScalePicture above, this call does not carry over the source's BLEND flag.
    EXPECT_EQ(c->flags, KEZ_PIC_UNINITIALIZED);
    // The virtual scale is 2, so (30, 36) comes from source (15, 18). The far corner (44, 41)
    // would come from beyond column and row 19 and is held there.
    EXPECT_EQ(c.at(0, 0).u32, 0xFF000000u | (18 << 8) | 15);
    EXPECT_EQ(c.at(14, 5).u32, 0xFF000000u | (19 << 8) | 19);
}

// ---------------------------------------------------------------------------
// Rotation
// ---------------------------------------------------------------------------

Kez_Picture Numbered(int w, int h)
{
    Kez_Picture p = Kez_CreatePicture(w, h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            *Kez_PicturePixel(p, x, y) = Word(0xFF000000u | (y << 8) | x);
        }
    }
    // The flags are replaced, not added to, so that tests can compare a result's flags exactly.
    p->flags = KEZ_PIC_BLEND;
    return p;
}

TEST(PictureRotate, ExactAngles)
{
    Pic src(Numbered(3, 2));
    // Whole turns yield a copy marked DIRTY, whereas the quarter turns below are expected to carry
    // BLEND alone.
    for (float angle : {0.0f, 360.0f, -360.0f, 720.0f}) {
        Pic r(Kez_RotatePicture(src, angle));
        EXPECT_EQ(Diff(r, src), "") << angle;
        EXPECT_EQ(r->flags, KEZ_PIC_BLEND | KEZ_PIC_DIRTY);
    }
    struct Case {
        float angle;
        int w, h;
        // Where source (x, y) lands.
        std::function<std::pair<int, int>(int, int)> to;
    } cases[] = {
        {90.0f, 2, 3, [](int x, int y) { return std::make_pair(y, 2 - x); }},
        {90.04f, 2, 3, [](int x, int y) { return std::make_pair(y, 2 - x); }},
        {-270.0f, 2, 3, [](int x, int y) { return std::make_pair(y, 2 - x); }},
        {180.0f, 3, 2, [](int x, int y) { return std::make_pair(2 - x, 1 - y); }},
        {270.0f, 2, 3, [](int x, int y) { return std::make_pair(1 - y, x); }},
    };
    // Positive angles turn counter-clockwise, and -270 matches 90. An angle slightly above a
    // quarter turn, 90.04, is taken as exact too.
    for (const Case &c : cases) {
        Pic r(Kez_RotatePicture(src, c.angle));
        // A wrong size has to end the test here, because the loops below index the result by these
        // dimensions.
        ASSERT_EQ(r->width, c.w) << c.angle;
        ASSERT_EQ(r->height, c.h) << c.angle;
        EXPECT_EQ(r->flags, KEZ_PIC_BLEND) << c.angle;
        for (int y = 0; y < 2; y++) {
            for (int x = 0; x < 3; x++) {
                auto [tx, ty] = c.to(x, y);
                EXPECT_EQ(r.at(tx, ty).u32, src.at(x, y).u32) << c.angle;
            }
        }
    }
    // The source's top-right pixel at the new top-left.
    Pic r(Kez_RotatePicture(src, 90.0f));
    EXPECT_EQ(r.at(0, 0).u32, src.at(2, 0).u32);
}

TEST(PictureRotate, GeneralCase)
{
    Pic src(100, 100);
    Fill(src, Px(40, 80, 120, 255));
    Pic r(Kez_RotatePicture(src, 45.0f));
    // The diagonal of the square is 100 * 1.41421 = 141.42, cut to 141. The corners of that box
    // lie outside the turned square and stay fully transparent.
    EXPECT_EQ(r->width, 141);
    EXPECT_EQ(r->height, 141);
    EXPECT_TRUE(r->flags & KEZ_PIC_BLEND);
    EXPECT_EQ(r.at(0, 0).u32, 0u);
    EXPECT_EQ(r.at(140, 140).u32, 0u);
    EXPECT_EQ(r.at(140, 0).u32, 0u);
    EXPECT_EQ(Hex(r.at(70, 70)), Hex(Px(40, 80, 120, 255)));
    // Just below 90 is not the exact rotation.
    Pic s(Numbered(20, 10));
    Pic near(Kez_RotatePicture(s, 89.96f));
    Pic exact(Kez_RotatePicture(s, 90.0f));
    // The snapping is one-sided: 90.04 counts as 90 in the exact cases, but 89.96 goes through the
    // general path.
    EXPECT_NE(Diff(near, exact), "");
}

TEST(PictureRotate, ByShear)
{
    Pic src(Numbered(9, 5));
    Pic zero(Kez_RotatePictureByShear(src, 0.0f));
    EXPECT_EQ(Diff(zero, src), "");
    Pic right(Kez_RotatePictureByShear(src, 90.0f));
    Pic exact(Kez_RotatePicture(src, 90.0f));
    EXPECT_EQ(Diff(right, exact), "");
    // A small turn of a uniform picture keeps its middle and adds blend.
    Pic flat(40, 30);
    Fill(flat, Px(200, 100, 50, 255));
    // The angles cover a negative turn, one just under 45 degrees, and turns beyond one and three
    // quarters of a circle.
    for (float angle : {10.0f, -30.0f, 44.0f, 100.0f, 300.0f}) {
        Pic r(Kez_RotatePictureByShear(flat, angle));
        EXPECT_TRUE(r->flags & KEZ_PIC_BLEND);
        EXPECT_EQ(Hex(r.at(r->width / 2, r->height / 2)),
                  Hex(Px(200, 100, 50, 255)))
            << angle;
        EXPECT_EQ(r.at(0, 0).Alpha, 0) << angle;
    }
}

TEST(PictureFlip, BothWays)
{
    Pic p(Numbered(4, 3));
    // The flip works in place. With 1 the rows swap, so (1, 0) now holds the pixel numbered x = 1,
    // y = 2.
    Kez_FlipPicture(p, 1);
    EXPECT_EQ(p.at(1, 0).u32, 0xFF000201u);
    EXPECT_EQ(p.at(1, 1).u32, 0xFF000101u);  // The middle row stays.
    EXPECT_TRUE(p->flags & KEZ_PIC_DIRTY);
    // With 0 the columns swap, on top of the earlier flip. Both together are a half turn, which
    // brings the pixel numbered (3, 2) to the origin.
    Kez_FlipPicture(p, 0);
    EXPECT_EQ(p.at(0, 0).u32, 0xFF000203u);
    EXPECT_EQ(p.at(3, 2).u32, 0xFF000000u);
}

// ---------------------------------------------------------------------------
// Reflection, projection, tiling
// ---------------------------------------------------------------------------

TEST(PictureReflect, MirrorsFadeAwayFromTheSeam)
{
    Pic src(Numbered(10, 10));
    using Map = std::function<std::pair<int, int>(int k, int i)>;
    struct Case {
        // srcX and srcY give the place of the original inside the result. It moves by 5 when the
        // mirror is added at the top or left.
        int side, w, h, srcX, srcY;
        Map mirror, from;   // Line k, position i along it.
        // Alpha falls by about 64 a line from the seam and stops at 0. The bottom starts lower, at
        // 175 instead of 225, and so runs out one line sooner.
        int alphas[5];
    } cases[] = {
        {KEZ_SIDE_BOTTOM, 10, 15, 0, 0,
         [](int k, int i) { return std::make_pair(i, 10 + k); },
         [](int k, int i) { return std::make_pair(i, 9 - k); },
         {175, 111, 47, 0, 0}},
        {KEZ_SIDE_TOP, 10, 15, 0, 5,
         [](int k, int i) { return std::make_pair(i, 4 - k); },
         [](int k, int i) { return std::make_pair(i, k); },
         {225, 161, 97, 34, 0}},
        {KEZ_SIDE_RIGHT, 15, 10, 0, 0,
         [](int k, int i) { return std::make_pair(10 + k, i); },
         [](int k, int i) { return std::make_pair(9 - k, i); },
         {225, 161, 97, 34, 0}},
        {KEZ_SIDE_LEFT, 15, 10, 5, 0,
         [](int k, int i) { return std::make_pair(4 - k, i); },
         [](int k, int i) { return std::make_pair(k, i); },
         {225, 161, 97, 34, 0}},
    };
    for (const Case &c : cases) {
        Pic r(Kez_ReflectPicture(src, c.side));
        ASSERT_EQ(r->width, c.w);
        ASSERT_EQ(r->height, c.h);
        EXPECT_EQ(r->flags & (KEZ_PIC_BLEND | KEZ_PIC_DIRTY),
                  KEZ_PIC_BLEND | KEZ_PIC_DIRTY);
        EXPECT_EQ(r.at(c.srcX + 3, c.srcY + 7).u32, src.at(3, 7).u32);
        for (int k = 0; k < 5; k++) {
            for (int i = 0; i < 10; i++) {
                auto [mx, my] = c.mirror(k, i);
                auto [fx, fy] = c.from(k, i);
                // Only alpha changes in the mirrored lines. The colours stay those of the source
                // and are not scaled by the fade.
                Kez_Pixel want = src.at(fx, fy);
                want.Alpha = (unsigned char)c.alphas[k];
                ASSERT_EQ(Hex(r.at(mx, my)), Hex(want))
                    << "side " << c.side << " line " << k;
            }
        }
    }
    Pic tiny(3, 3);
    // EXPECT_DEATH runs the call in a child process, so the abort does not end the test program.
    EXPECT_DEATH(Kez_ReflectPicture(tiny, KEZ_SIDE_TOP), HasSubstr("n >= 2"));
}

TEST(PictureReflect, SecondFormMirrorsTopToBottom)
{
    Pic src(Numbered(3, 4));
    // This form adds no lines and no fade: row y shows source row 3 - y with its alpha intact, and
    // the flags stay as they were.
    Pic r(Kez_ReflectPicture2(src, KEZ_SIDE_BOTTOM));
    EXPECT_EQ(r->flags, src->flags);
    for (int y = 0; y < 4; y++) {
        EXPECT_EQ(r.at(1, y).u32, src.at(1, 3 - y).u32);
    }
}

TEST(PictureProject, SameQuadrilateralCopies)
{
    Pic src(12, 8);
    std::mt19937 rng(9);
    FillRandom(src, rng);
    // Corners are x, y pairs running clockwise from the top left. The far edges are at the width
    // and height, 12 and 8, not at the last pixel, 11 and 7.
    float quad[8] = {0, 0, 12, 0, 12, 8, 0, 8};
    Kez_Pixel bg = Px(0, 0, 0, 0);
    Pic r(Kez_ProjectPicture(src, quad, quad, &bg));
    ASSERT_NE(r.p, nullptr);
    EXPECT_EQ(r->width, 12);
    EXPECT_EQ(r->height, 8);
    EXPECT_TRUE(r->flags & KEZ_PIC_BLEND);
    // The last column and row blend with the background beyond the edge.
    for (int y = 0; y < 7; y++) {
        for (int x = 0; x < 11; x++) {
            ASSERT_EQ(Hex(r.at(x, y)), Hex(src.at(x, y))) << x << "," << y;
        }
    }
    // Collinear corners give no mapping, on either side.
    float big[8] = {0, 0, 24, 0, 24, 16, 0, 16};
    // All four points lie on x = y, so they enclose no area. The function then returns nullptr,
    // which callers have to check before using the result.
    float line[8] = {0, 0, 5, 5, 10, 10, 20, 20};
    EXPECT_EQ(Kez_ProjectPicture(src, line, big, &bg), nullptr);
    EXPECT_EQ(Kez_ProjectPicture(src, quad, line, &bg), nullptr);
}

TEST(PictureProject, SourceQuadrilateralLandsOnTheDestination)
{
    Pic src(12, 8);
    std::mt19937 rng(9);
    FillRandom(src, rng);
    Kez_Pixel bg = Px(0, 0, 0, 0);
    float quad[8] = {0, 0, 12, 0, 12, 8, 0, 8};
    // The new picture covers the destination's box; a destination twice
    // as large enlarges (every source pixel twice), half as large shrinks.
    struct Case {
        float dest[8];
        // Result pixel (dx, dy) must show source pixel (sx, sy). At double size (4, 6) reads (2,
        // 3). Mirrored, column 11 reads 12 - 11 = 1, as positions are taken at whole coordinates,
        // not pixel centres. Each pair lands on a whole source pixel, so no neighbours mix in.
        int w, h, dx, dy, sx, sy;
    } cases[] = {
        {{0, 0, 24, 0, 24, 16, 0, 16}, 24, 16, 4, 6, 2, 3},
        {{0, 0, 24, 0, 24, 16, 0, 16}, 24, 16, 10, 2, 5, 1},
        {{0, 0, 6, 0, 6, 4, 0, 4}, 6, 4, 2, 1, 4, 2},
        // Mirrored left to right.
        {{12, 0, 0, 0, 0, 8, 12, 8}, 12, 8, 11, 2, 1, 2},
    };
    for (const Case &c : cases) {
        // The cast is needed because the function takes a plain float pointer while the table
        // entry is const here.
        Pic r(Kez_ProjectPicture(src, quad, const_cast<float *>(c.dest), &bg));
        ASSERT_NE(r.p, nullptr);
        EXPECT_EQ(r->width, c.w);
        EXPECT_EQ(r->height, c.h);
        EXPECT_EQ(Hex(r.at(c.dx, c.dy)), Hex(src.at(c.sx, c.sy)))
            << c.dx << "," << c.dy;
    }
    // The size is what the checking helper measures for the command.
    double params[8] = {0, 0, 24, 0, 24, 16, 0, 16};
    int w = 0, h = 0;
    ASSERT_EQ(Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_PROJECT, src, params,
                                   &w, &h),
              TCL_OK);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
}

TEST(PictureTile, GridAnchoredAtTheOrigin)
{
    Pic tile(Numbered(10, 10));
    // This drops the BLEND that Numbered sets, so the tile goes in as premultiplied only.
    tile->flags = KEZ_PIC_PREMULT_COLORS;
    Pic dest(40, 40);
    // The rectangle covers 5 to 24 both ways, but the pattern counts from the origin (0, 0). Pixel
    // (5, 5) therefore shows tile pixel (5, 5), not the tile's corner, and (10, 12) shows (0, 2).
    Kez_TilePicture(dest, tile, 0, 0, 5, 5, 20, 20);
    EXPECT_EQ(dest.at(4, 4).u32, 0u);
    EXPECT_EQ(dest.at(5, 5).u32, tile.at(5, 5).u32);
    EXPECT_EQ(dest.at(10, 12).u32, tile.at(0, 2).u32);
    EXPECT_EQ(dest.at(24, 24).u32, tile.at(4, 4).u32);
    EXPECT_EQ(dest.at(25, 25).u32, 0u);
    // A negative origin and a rectangle beyond the picture.
    Pic d2(30, 30);
    // The huge rectangle has to be clipped to the 30 x 30 picture. With the origin at (-3, -7),
    // pixel (29, 29) is 32 and 36 away from it, which modulo 10 gives tile pixel (2, 6).
    Kez_TilePicture(d2, tile, -3, -7, -100, -100, 1 << 30, 1 << 30);
    EXPECT_EQ(d2.at(0, 0).u32, tile.at(3, 7).u32);
    EXPECT_EQ(d2.at(29, 29).u32, tile.at(2, 6).u32);
}

} // namespace
