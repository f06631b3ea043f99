// The picture record and its pixels: layout and life cycle, region fills,
// classification, single-pixel helpers, colour parsing and naming, byte
// data for PostScript, and the size check of script-facing callers.

#include <gmock/gmock.h>

#include <climits>
#include <cstring>

#include "kezPictInt.h"
#include "pictureTest.h"

using testing::HasSubstr;

namespace {

// A new picture has zeroed pixels and a row stride of the width rounded up to a multiple of four
// pixels, so a width of 5 gives 8 and 32765 gives 32768. At four bytes a pixel the stride is a
// multiple of 16 bytes, so with an aligned first pixel every row starts on a 16-byte boundary.
TEST(PictureRecord, LayoutOfNewPictures)
{
    struct Case {
        int w, h, pixelsPerRow;
    } cases[] = {{1, 1, 4}, {5, 2, 8}, {4, 3, 4}, {7, 1, 8},
                 // 32765..32767 round up to 32768, beyond 16 bits.
                 {32767, 1, 32768}, {1, 32767, 4}};
    for (const Case &c : cases) {
        Pic p(c.w, c.h);
        EXPECT_EQ(p->width, c.w);
        EXPECT_EQ(p->height, c.h);
        EXPECT_EQ(p->pixelsPerRow, c.pixelsPerRow) << c.w;
        EXPECT_EQ(p->flags, KEZ_PIC_UNINITIALIZED);
        EXPECT_EQ(p->delay, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->bits) % 16, 0u);
        // The pixels start at the first aligned address inside the allocated buffer, so fewer than
        // 16 bytes are skipped at its front.
        EXPECT_GE((char *)p->bits, (char *)p->buffer);
        EXPECT_LT((char *)p->bits, (char *)p->buffer + 16);
        // Counting by stride rather than width takes in the padding at the end of each row, which
        // must be zero too.
        size_t words = (size_t)p->pixelsPerRow * p->height;
        for (size_t i = 0; i < words; i++) {
            ASSERT_EQ(p->bits[i].u32, 0u);
        }
    }
    Pic p(5, 2);
    // With a stride of 8, pixel (4, 1) is at index 1 * 8 + 4 = 12, which is 48 bytes in.
    EXPECT_EQ((char *)Kez_PicturePixel(p.p, 4, 1) - (char *)p->bits, 48);
}

// Sizes run from 1 to 32767, and a caller that breaks this aborts rather than getting an error
// back. Each death statement runs in a child process, so the parent's picture is still intact for
// the next one.
TEST(PictureRecord, SizesOutsideTheLimitsAreAssertions)
{
    EXPECT_DEATH(Kez_CreatePicture(0, 5),
                 HasSubstr("Assert \"(w > 0) && (w <= SHRT_MAX)\" failed"));
    EXPECT_DEATH(Kez_CreatePicture(5, 32768),
                 HasSubstr("Assert \"(h > 0) && (h <= SHRT_MAX)\" failed"));
    Pic p(4, 4);
    EXPECT_DEATH(Kez_ResizePicture(p, -1, 4), HasSubstr("(w > 0)"));
    EXPECT_DEATH(Kez_AdjustPictureSize(p, 4, 40000), HasSubstr("(h > 0)"));
    // A negative origin is an assertion too, whereas a region that reaches past the right or
    // bottom edge is clipped.
    EXPECT_DEATH(Kez_BlankRegion(p, -1, 0, 2, 2, Word(0)),
                 HasSubstr("(x >= 0) && (y >= 0)"));
}

TEST(PictureRecord, CloneCopiesPixelsFlagsAndDelay)
{
    Pic p(6, 3);
    std::mt19937 rng(1);
    FillRandom(p, rng);
    // The flags are set by hand and have to come back as set, with only DIRTY added: cloning
    // copies them and doesn't work them out again from the pixels.
    p->flags = KEZ_PIC_BLEND | KEZ_PIC_GREYSCALE;
    p->delay = 40;
    Pic q(Kez_ClonePicture(p));
    EXPECT_EQ(Diff(p, q), "");
    EXPECT_EQ(q->flags, KEZ_PIC_BLEND | KEZ_PIC_GREYSCALE | KEZ_PIC_DIRTY);
    EXPECT_EQ(q->delay, 40);
    int w, h;
    Kez_SizeOfPicture(q, &w, &h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 3);
}

TEST(PictureRecord, ResizeResetsFlagsUnlessTheSizeIsKept)
{
    Pic p(10, 10);
    p->flags = KEZ_PIC_PREMULT_COLORS | KEZ_PIC_BLEND;
    // Asking for the size the picture already has leaves the flags alone. A real change of size
    // replaces them all with DIRTY, since they described the old pixels.
    Kez_ResizePicture(p, 10, 10);
    EXPECT_EQ(p->flags, KEZ_PIC_PREMULT_COLORS | KEZ_PIC_BLEND);
    Kez_ResizePicture(p, 13, 2);
    EXPECT_EQ(p->flags, KEZ_PIC_DIRTY);
    EXPECT_EQ(p->pixelsPerRow, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p->bits) % 16, 0u);
    Kez_BlankRegion(p, 0, 0, 13, 2, Word(0xFF123456));   // Writable.
}

// Going from 10 x 10 to 20 x 5 changes the stride from 12 to 20, so the kept rows have to move:
// row 4 starts at pixel 48 before and at pixel 80 after.
TEST(PictureRecord, AdjustKeepsTheSharedPixels)
{
    Pic p(10, 10);
    for (int y = 0; y < 10; y++) {
        // The padding columns 10 and 11 are filled as well, because the whole old stride is
        // expected back. Each word encodes its own place, such as 0xFF00040B for x = 11, y = 4, so
        // a misplaced row shows up.
        for (int x = 0; x < p->pixelsPerRow; x++) {
            *Kez_PicturePixel(p.p, x, y) = Word(0xFF000000u | (y << 8) | x);
        }
    }
    p->flags = KEZ_PIC_BLEND;
    Kez_AdjustPictureSize(p, 20, 5);
    EXPECT_EQ(p->flags, KEZ_PIC_DIRTY);
    EXPECT_EQ(p->width, 20);
    EXPECT_EQ(p->pixelsPerRow, 20);
    // The old stride (12 pixels) of the top 5 rows.
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 12; x++) {
            ASSERT_EQ(p.at(x, y).u32, 0xFF000000u | (y << 8) | x);
        }
    }
    Kez_AdjustPictureSize(p, 20, 5);
    EXPECT_EQ(p->flags, KEZ_PIC_DIRTY);
}

// The alpha of the fill decides the flags: partial alpha sets BLEND and clears MASK, alpha 0 does
// the reverse, and 255 clears both. DIRTY is set each time.
TEST(PictureRecord, BlankRegionClipsAndFlagsTheFillColour)
{
    struct Case {
        Kez_Pixel color;
        unsigned set, cleared;
    } cases[] = {
        {Px(255, 0, 0, 0x80), KEZ_PIC_BLEND | KEZ_PIC_DIRTY, KEZ_PIC_MASK},
        {Word(0), KEZ_PIC_MASK | KEZ_PIC_DIRTY, KEZ_PIC_BLEND},
        {Px(1, 2, 3, 255), KEZ_PIC_DIRTY, KEZ_PIC_MASK | KEZ_PIC_BLEND},
    };
    for (const Case &c : cases) {
        Pic p(8, 6);
        // Starting with both flags set shows that the fill clears the one that doesn't apply.
        // GREYSCALE stays even after a red fill, so only classifying the picture can correct it.
        p->flags = KEZ_PIC_MASK | KEZ_PIC_BLEND | KEZ_PIC_GREYSCALE;
        // The 100 x 100 region at (5, 4) is clipped to the 3 x 2 pixels left in an 8 x 6 picture.
        Kez_BlankRegion(p, 5, 4, 100, 100, c.color);
        EXPECT_EQ(p->flags & c.set, c.set);
        EXPECT_EQ(p->flags & c.cleared, 0u);
        EXPECT_TRUE(p->flags & KEZ_PIC_GREYSCALE);
        for (int y = 0; y < 6; y++) {
            for (int x = 0; x < 8; x++) {
                uint32_t want = (x >= 5 && y >= 4) ? c.color.u32 : 0u;
                ASSERT_EQ(p.at(x, y).u32, want) << x << "," << y;
            }
        }
    }
    Pic p(8, 6);
    // An origin exactly at the width or height passes the assertion but leaves an empty region.
    // Nothing is drawn, so even UNINITIALIZED stays and DIRTY is not set.
    Kez_BlankRegion(p, 8, 0, 5, 5, Px(1, 2, 3, 4));
    Kez_BlankRegion(p, 0, 6, 5, 5, Px(1, 2, 3, 4));
    EXPECT_EQ(p->flags, KEZ_PIC_UNINITIALIZED);
}

// A single pixel decides the result: GREYSCALE needs equal red, green and blue throughout, and
// BLEND is set by any alpha below 255, including 0. MASK is not touched.
TEST(PictureRecord, Classify)
{
    struct Case {
        Kez_Pixel odd;
        bool grey, blend;
    } cases[] = {
        {Px(7, 7, 7, 255), true, false},
        {Px(10, 20, 30, 255), false, false},
        {Px(9, 9, 9, 0), true, true},
        {Px(1, 2, 3, 4), false, true},
    };
    for (const Case &c : cases) {
        Pic p(5, 5);
        Fill(p, Px(100, 100, 100, 255));
        // The odd pixel is in the last row, so a scan that stops early would miss it.
        p.at(3, 4) = c.odd;
        p->flags = KEZ_PIC_MASK | KEZ_PIC_BLEND | KEZ_PIC_GREYSCALE;
        Kez_ClassifyPicture(p);
        EXPECT_EQ((p->flags & KEZ_PIC_GREYSCALE) != 0, c.grey);
        EXPECT_EQ((p->flags & KEZ_PIC_BLEND) != 0, c.blend);
        EXPECT_TRUE(p->flags & KEZ_PIC_MASK);
    }
}

TEST(PictureRecord, SinglePixelHelpers)
{
    // Products are rounded, not cut off: 100 * 128 / 255 is 50.2 and gives 50, while 1 * 128 / 255
    // is 0.502 and gives 1. The way back turns 64 * 255 / 128 = 127.5 into 128.
    Kez_Pixel p = Px(255, 100, 1, 128);
    Kez_PremultiplyColor(&p);
    EXPECT_EQ(Hex(p), Hex(Px(128, 50, 1, 128)));
    p = Px(128, 64, 0, 128);
    Kez_UnmultiplyColor(&p);
    EXPECT_EQ(Hex(p), Hex(Px(255, 128, 0, 128)));
    // Alpha 255 has nothing to undo, and alpha 0 would mean dividing by zero, so both leave the
    // pixel as it is.
    for (int a : {0, 255}) {
        Kez_Pixel q = Px(200, 100, 50, a);
        Kez_Pixel before = q;
        Kez_UnmultiplyColor(&q);
        EXPECT_EQ(q.u32, before.u32);
    }
    p = Px(200, 100, 50, 255);
    Kez_PremultiplyColor(&p);
    EXPECT_EQ(Hex(p), Hex(Px(200, 100, 50, 255)));
    p = Px(255, 0, 0, 0);
    Kez_PremultiplyColor(&p);
    EXPECT_EQ(p.u32, 0u);
    p = Px(255, 128, 2, 200);
    // Fading scales alpha along with the colours: 200 * 128 / 255 is 100.4, giving 100.
    Kez_FadeColor(&p, 128);
    EXPECT_EQ(Hex(p), Hex(Px(128, 64, 1, 100)));
}

// The rounded product is x a / 255 to the nearest integer for all bytes.
TEST(PictureRecord, RoundedProductIsExact)
{
    for (unsigned x = 0; x < 256; x++) {
        for (unsigned a = 0; a < 256; a++) {
            // The right side is x * a / 255 + 1/2 rounded down, in integers. For x = 1, a = 127
            // gives 509 / 510 = 0 and a = 128 gives 511 / 510 = 1.
            ASSERT_EQ(KezMul8x8(x, a), (x * a * 2 + 255) / 510) << x << " " << a;
        }
    }
}

// After "0x" the digits form one word of alpha, red, green and blue. After "#" they are split into
// three equal groups, and the low eight bits of each group are kept: "#123456789" gives 0x123,
// 0x456 and 0x789, hence 23, 56 and 89. Seven digits make groups of two, with one left over. Names
// ignore case.
TEST(PictureColor, ParsesTheThreeForms)
{
    struct Case {
        const char *text;
        uint32_t word;
    } cases[] = {
        {"0xff000080", 0xff000080},      // Opaque blue 0x80.
        {"0x0000ff", 0x000000ff},        // Six digits: alpha 0.
        {"0xFfFfFfFf", 0xffffffff},
        {"0x123456789", 0x23456789},     // The low 32 bits.
        {"#abc", 0xff0a0b0c},
        {"#ffffff", 0xffffffff},
        {"#fff", 0xff0f0f0f},            // Not scaled.
        {"#ffff00000000", 0xffff0000},
        {"#123456789", 0xff235689},
        {"#1234567", 0xff123456},        // Extra digits ignored.
        {"Navy", 0xff000080},
        {"navy", 0xff000080},
        {"NAVY", 0xff000080},
        {"navy blue", 0xff000080},
        {"alice blue", 0xfff0f8ff},
        {"AliceBlue", 0xfff0f8ff},
        {"gray0", 0xff000000},
        {"grey100", 0xffffffff},
        {"LightGoldenrod4", 0xff8b814c},
        {"yellow green", 0xff9acd32},
    };
    for (const Case &c : cases) {
        // The start value matches none of the expected words, so a call that returns TCL_OK
        // without storing a pixel fails.
        Kez_Pixel p = Word(0x11111111);
        ASSERT_EQ(Kez_GetPixel(nullptr, c.text, &p), TCL_OK) << c.text;
        EXPECT_EQ(Hex(p), Hex(Word(c.word))) << c.text;
    }
}

// The lower-case "0x" prefix commits the text to the hex form, which has its own message. "0X12"
// is not taken as hex and gets the general one.
TEST(PictureColor, ErrorsNameTheString)
{
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"0x", "expected color value but got \"0x\""},
        {"0x12g", "expected color value but got \"0x12g\""},
        {"0x 12", "expected color value but got \"0x 12\""},
        {"0X12", "bad color specification \"0X12\""},
        {"#", "bad color specification \"#\""},
        {"#ab", "bad color specification \"#ab\""},
        {"#abg", "bad color specification \"#abg\""},
        {"nocolor", "bad color specification \"nocolor\""},
        {"DebianRed", "bad color specification \"DebianRed\""},
        {"", "bad color specification \"\""},
    };
    Tcl_Interp *interp = Tcl_CreateInterp();
    for (const Case &c : cases) {
        Kez_Pixel p = Word(0x11111111);
        Tcl_ResetResult(interp);
        EXPECT_EQ(Kez_GetPixel(interp, c.text, &p), TCL_ERROR);
        EXPECT_STREQ(Tcl_GetStringResult(interp), c.message);
        // A failed parse leaves the caller's pixel untouched, and without an interpreter it still
        // returns TCL_ERROR.
        EXPECT_EQ(p.u32, 0x11111111u);
        EXPECT_EQ(Kez_GetPixel(nullptr, c.text, &p), TCL_ERROR);
    }
    Tcl_Obj *obj = Tcl_NewStringObj("red", -1);
    // A new Tcl object has a reference count of zero, so the test takes a reference before passing
    // it on and frees the object by dropping it.
    Tcl_IncrRefCount(obj);
    Kez_Pixel p;
    EXPECT_EQ(Kez_GetPixelFromObj(interp, obj, &p), TCL_OK);
    EXPECT_EQ(p.u32, 0xffff0000u);
    Tcl_DecrRefCount(obj);
    Tcl_DeleteInterp(interp);
}

TEST(PictureColor, Names)
{
    Kez_Pixel p = Px(0x10, 0x20, 0x30, 255);
    // Opaque pixels get the short "#" form, which reads back with alpha 255. Any other alpha needs
    // the "0x" form, which carries it.
    EXPECT_STREQ(Kez_NameOfPixel(&p), "#102030");
    p.Alpha = 0x7f;
    EXPECT_STREQ(Kez_NameOfPixel(&p), "0x7f102030");
    p = Word(0);
    EXPECT_STREQ(Kez_NameOfPixel(&p), "0x00000000");
    // The name reads back as the same pixel.
    std::mt19937 rng(5);
    for (int i = 0; i < 200; i++) {
        Kez_Pixel q = Word(rng()), r;
        // A random alpha is 255 only once in 256 times, so every third pixel is made opaque to
        // exercise the "#" form as well.
        if (i % 3 == 0) {
            q.Alpha = 255;
        }
        ASSERT_EQ(Kez_GetPixel(nullptr, Kez_NameOfPixel(&q), &r), TCL_OK);
        ASSERT_EQ(r.u32, q.u32);
    }
}

// Three components give red, green and blue of each pixel without alpha, and one gives red alone.
// Row 1 comes out before row 0, and the caller destroys the returned buffer.
TEST(PictureData, RawBytesBottomRowFirst)
{
    Pic p(2, 2);
    p.at(0, 0) = Px(1, 2, 3, 9);
    p.at(1, 0) = Px(4, 5, 6, 9);
    p.at(0, 1) = Px(7, 8, 9, 9);
    p.at(1, 1) = Px(10, 11, 12, 9);
    Kez_DBuffer rgb = Kez_PictureToDBuffer(p, 3);
    ASSERT_EQ(Kez_DBuffer_Length(rgb), 12u);
    const unsigned char want[] = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(memcmp(Kez_DBuffer_Bytes(rgb), want, 12), 0);
    Kez_DBuffer_Destroy(rgb);
    Kez_DBuffer red = Kez_PictureToDBuffer(p, 1);
    ASSERT_EQ(Kez_DBuffer_Length(red), 4u);
    const unsigned char wantRed[] = {7, 10, 1, 4};
    EXPECT_EQ(memcmp(Kez_DBuffer_Bytes(red), wantRed, 4), 0);
    Kez_DBuffer_Destroy(red);
}

// A line holds up to 60 hex digits after the prefix: ten pixels of three components or thirty of
// one. The single component is the inverted red, so 10 becomes 255 - 10 = 0xF5. Two components are
// not supported and give no lines. The return value is the number of lines.
TEST(PictureData, PostScriptHexLines)
{
    struct Case {
        int w, h, components;
        int lines;
        const char *text;
    } cases[] = {
        {1, 1, 3, 1, "P 0A0BFF\n"},
        {10, 1, 3, 1,
         "P 0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF\n"},
        {11, 1, 3, 2,
         "P 0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF0A0BFF\n"
         "P 0A0BFF\n"},
        {2, 1, 1, 1, "P F5F5\n"},
        {3, 1, 2, 0, ""},
    };
    for (const Case &c : cases) {
        Pic p(c.w, c.h);
        Fill(p, Px(10, 11, 255, 3));
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        EXPECT_EQ(Kez_PictureToPsData(p, c.components, &ds, "P"), c.lines);
        EXPECT_STREQ(Tcl_DStringValue(&ds), c.text);
        Tcl_DStringFree(&ds);
    }
    // Rows go bottom to top, 30 grey pixels to a line.
    Pic p(20, 3);
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 20; x++) {
            // The bottom row has red 253, which is written inverted as 02, so the first digits
            // show which row came first.
            p.at(x, y) = Px(255 - y, 0, 0, 255);
        }
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    EXPECT_EQ(Kez_PictureToPsData(p, 1, &ds, ">"), 2);
    std::string text = Tcl_DStringValue(&ds);
    EXPECT_EQ(text.substr(0, 6), "> 0202");
    // Sixty pixels fill two lines, so a line runs on from one row into the next. The size is two
    // 2-character prefixes, 120 digits and two newlines, 126 in all.
    EXPECT_EQ(text.size(), 2 * 2 + 60 * 2 + 2u);
    Tcl_DStringFree(&ds);
}

// The parameters depend on the kind: a width and height, an angle, a side, or four corner points
// as x, y pairs. Rotated sizes are cut to whole pixels: 100 x 100 at 45 degrees is 141.4 and gives
// 141. A reflection adds half the picture on its side, 100 to 150. 4294967297 is 2^32 + 1, which
// would pass as 1 if it were narrowed to 32 bits first.
TEST(PictureSizeCheck, RefusesSizesOutsideTheLimits)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Pic square(100, 100), big(32767, 20), small(3, 3);
    // Only the size is read: a record without pixels stands for a huge one.
    Kez_PictureRec huge = {};
    // At 45 degrees this would be about 42426 pixels wide and is refused. At 270.02 it counts as a
    // right angle and keeps 30000, where the exact formula would give about 30010.
    huge.width = 30000;
    huge.height = 30000;
    struct Case {
        Kez_PictSizeKind kind;
        Kez_Picture src;
        double params[8];
        int w, h;      // 0: refused.
    } cases[] = {
        {KEZ_PICT_SIZE_GIVEN, nullptr, {1, 1}, 1, 1},
        {KEZ_PICT_SIZE_GIVEN, nullptr, {32767, 32767}, 32767, 32767},
        {KEZ_PICT_SIZE_GIVEN, nullptr, {0, 5}, 0, 0},
        {KEZ_PICT_SIZE_GIVEN, nullptr, {5, 32768}, 0, 0},
        {KEZ_PICT_SIZE_GIVEN, nullptr, {4294967297.0, 5}, 0, 0},
        {KEZ_PICT_SIZE_GIVEN, nullptr, {NAN, 5}, 0, 0},
        {KEZ_PICT_SIZE_GIVEN, nullptr, {2.5, 5}, 0, 0},
        {KEZ_PICT_SIZE_ROTATE, square, {45}, 141, 141},
        {KEZ_PICT_SIZE_ROTATE, square, {90}, 100, 100},
        {KEZ_PICT_SIZE_ROTATE, big, {90}, 20, 32767},
        {KEZ_PICT_SIZE_ROTATE, big, {180}, 32767, 20},
        {KEZ_PICT_SIZE_ROTATE, big, {1}, 32762, 591},
        {KEZ_PICT_SIZE_ROTATE, &huge, {45}, 0, 0},
        {KEZ_PICT_SIZE_ROTATE, &huge, {270.02}, 30000, 30000},
        {KEZ_PICT_SIZE_ROTATE, big, {NAN}, 32767, 20},
        {KEZ_PICT_SIZE_ROTATE_SHEAR, big, {90}, 20, 32767},
        {KEZ_PICT_SIZE_ROTATE_SHEAR, big, {10}, 0, 0},
        {KEZ_PICT_SIZE_REFLECT, square, {KEZ_SIDE_BOTTOM}, 100, 150},
        {KEZ_PICT_SIZE_REFLECT, square, {KEZ_SIDE_LEFT}, 150, 100},
        {KEZ_PICT_SIZE_REFLECT, big, {KEZ_SIDE_RIGHT}, 0, 0},
        {KEZ_PICT_SIZE_REFLECT, small, {KEZ_SIDE_TOP}, 0, 0},
        {KEZ_PICT_SIZE_REFLECT, square, {3}, 0, 0},
        {KEZ_PICT_SIZE_PROJECT, nullptr, {0, 0, 10, 0, 10, 20, 0, 20}, 10, 20},
        {KEZ_PICT_SIZE_PROJECT, nullptr, {0, 0, 1e9, 0, 10, 20, 0, 20}, 0, 0},
        {KEZ_PICT_SIZE_PROJECT, nullptr, {0, 0, 0.2, 0, 0, 0.2, 0, 0}, 0, 0},
        {KEZ_PICT_SIZE_PROJECT, nullptr, {0, 0, NAN, 0, 10, 20, 0, 20}, 0, 0},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const Case &c = cases[i];
        int w = -1, h = -1;
        // Clearing the result first means that a message found after a refusal comes from this
        // case.
        Tcl_ResetResult(interp);
        int code = Kez_CheckPictureSize(interp, c.kind, c.src, c.params, &w, &h);
        if (c.w == 0) {
            EXPECT_EQ(code, TCL_ERROR) << "case " << i;
            EXPECT_STRNE(Tcl_GetStringResult(interp), "") << "case " << i;
            continue;
        }
        ASSERT_EQ(code, TCL_OK) << "case " << i << ": "
                                << Tcl_GetStringResult(interp);
        EXPECT_EQ(w, c.w) << "case " << i;
        EXPECT_EQ(h, c.h) << "case " << i;
    }
    double params[2] = {0, 7};
    // The size pointers may be null when only the verdict or the message is wanted.
    Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, params, nullptr,
                         nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "can't make a picture of 0 x 7 pixels: width and height must "
                 "be 1 to 32767");
    Tcl_DeleteInterp(interp);
}

// What the check accepts, the operation makes at exactly that size.
TEST(PictureSizeCheck, AgreesWithTheOperations)
{
    std::mt19937 rng(3);
    // The angles include some just beside a right angle, a negative one and two full turns, where
    // the check and the operation could easily round or reduce differently.
    for (float angle : {0.0f, 33.0f, 45.0f, 89.96f, 90.04f, 181.0f, 300.5f,
                        -10.0f, 720.0f}) {
        for (int size : {1, 2, 7, 40}) {
            // The height differs from the width, so a swap of the two can't go unnoticed.
            Pic src(size, size + 3);
            FillRandom(src, rng);
            // Widening the float to double is exact, so the check sees the very angle that the
            // operation gets.
            double params[1] = {angle};
            int w, h;
            ASSERT_EQ(Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_ROTATE, src,
                                           params, &w, &h),
                      TCL_OK);
            Pic r(Kez_RotatePicture(src, angle));
            EXPECT_EQ(r->width, w) << angle;
            EXPECT_EQ(r->height, h) << angle;
            ASSERT_EQ(Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_ROTATE_SHEAR,
                                           src, params, &w, &h),
                      TCL_OK);
            Pic s(Kez_RotatePictureByShear(src, angle));
            EXPECT_EQ(s->width, w) << angle;
            EXPECT_EQ(s->height, h) << angle;
        }
    }
}

} // namespace

namespace {

// Values a script could pass through a careless caller: nothing crashes,
// hangs or reads outside a picture (the sanitizer builds check the last).
TEST(PictureHostile, ExtremeParameters)
{
    std::mt19937 rng(99);
    Pic p(9, 7), d(5, 6);
    FillRandom(p, rng);
    const double fractions[] = {-1e300, -1.0, 0.0, 0.5, 1.0, 2.0, 1e300,
                                (double)NAN, (double)INFINITY};
    const float angles[] = {(float)NAN, (float)INFINITY, -1e30f, 1e30f,
                            1e7f, -0.01f, 44.99f, 315.01f};
    const int big = INT_MAX, small = INT_MIN;
    Kez_Pixel c = Word(0x80FF8040);
    for (float a : angles) {
        double params[1] = {a};
        int w, h;
        // The check stands between raw angles and the operation: the picture is made only if the
        // size is accepted, because a size out of range would be an assertion. Either verdict is
        // fine here.
        if (Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_ROTATE, p, params, &w,
                                 &h) == TCL_OK) {
            Pic r(Kez_RotatePicture(p, a));
            EXPECT_EQ(r->width, w);
        }
        if (Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_ROTATE_SHEAR, p,
                                 params, &w, &h) == TCL_OK) {
            Pic r(Kez_RotatePictureByShear(p, a));
            EXPECT_EQ(r->height, h);
        }
    }
    for (double f : fractions) {
        Kez_CrossFadePictures(d, p, p, f);
        Kez_FadeToColor(d, p, &c, f);
        Kez_FadeFromColor(d, p, &c, f);
        // The same picture is both sources and the destination, so the wipe also has to cope with
        // reading what it writes.
        Kez_WipePictures(d, d, d, KEZ_WIPE_SOUTH, f);
        Kez_WipePictures(d, d, d, KEZ_WIPE_WEST, f);
        Kez_Jitter jitter = {f, f, 1};
        Kez_FadePictureWithGradient(d, KEZ_SIDE_LEFT, KEZ_GRADIENT_LOG,
                                    &jitter, f, -f);
        Kez_MultiplyPixels(d, (float)f);
        Kez_GammaCorrectPicture(d, p, (float)f);
    }
    for (int v : {big, small, -1, 0}) {
        // The origin stays at 0 because a negative one is an assertion. The extents may be
        // negative or huge.
        Kez_BlankRegion(d, 0, 0, v, v, c);
        // With v at INT_MAX, an origin plus an extent no longer fits in an int, so clipping must
        // not rely on that sum.
        Kez_CopyRegion(d, p, v, v, big, big, v, v);
        Kez_CompositeRegion(d, p, v, 0, big, v, 0, v);
        Kez_ApplyPictureToPicture(d, p, 0, v, v, big, v, 0, KEZ_PIC_ARITH_ADD);
        Kez_ApplyPictureToPictureWithMask(d, p, p, v, v, big, big, v, v, 1,
                                          KEZ_PIC_ARITH_OR);
        Kez_MaskPicture(d, p, v, v, big, big, v, v, &c);
        Kez_FadePicture(d, v, v, big, big, 0.25);
        Kez_TilePicture(d, p, v, v, v, v, big, big);
        Kez_Dissolve2(d, p, v, big);
        // The cast comes before the multiplication, so where long has 64 bits the value goes well
        // beyond the int range instead of overflowing.
        Kez_Dissolve2(d, p, (long)v * 3, LONG_MAX);
    }
    Kez_TilePicture(d, p, small, small, small, small, big, big);
    Kez_BlurPicture(d, p, big, 1);
    // The square of 70000 is 4900000000, more than 32 bits can hold.
    Kez_BlurPicture(d, p, 70000, 2);
    Pic emboss(Kez_EmbossPicture(p, UINT_MAX, 1e300, (double)NAN));
    // A kernel of the largest weights.
    Kez_ConvolveKernel *kernel = static_cast<Kez_ConvolveKernel *>(
        malloc(sizeof(Kez_ConvolveKernel) + 3 * sizeof(int)));
    kernel->scale = 1e30f;
    kernel->numWeights = 3;
    // Two of these weights already add up to 4294967294, past the int range, before any pixel
    // value or the scale comes in.
    kernel->weights[0] = kernel->weights[1] = INT_MAX;
    kernel->weights[2] = INT_MIN;
    Kez_ConvolveFilter filter = {1, kernel};
    Kez_ConvolvePicture(d, p, &filter, &filter);
    // The filter only points to the kernel, so the kernel has to outlive the convolution.
    free(kernel);
    // Capturing keeps anything the call prints to stderr out of the test log. The capture has to
    // be ended by fetching the text, even though it is not used.
    testing::internal::CaptureStderr();
    Pic q(Kez_QuantizePicture(p, big));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(q->width, p->width);
}

} // namespace
