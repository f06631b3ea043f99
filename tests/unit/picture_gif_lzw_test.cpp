// The GIF format's LZW coder: 256-colour noise whose code table fills
// comes back exact, and the coder clears its table when the next free
// code passes 4095 (seen by walking the written codes here).

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kezPictFmt.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

class GifLzwTest : public KezInterpTest {};

// A W x H picture of 256 colours in a noisy order.
Kez_Picture Noise(int w, int h)
{
    Kez_Picture p = Kez_CreatePicture(w, h);
    uint32_t seed = 12345;
    for (int y = 0; y < h; y++) {
        Kez_Pixel *row = Kez_PictureRow(p, y);
        for (int x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            int v = (seed >> 16) & 0xFF;
            row[x].Red = (unsigned char)v;
            row[x].Green = (unsigned char)(255 - v);
            row[x].Blue = (unsigned char)(v * 7);
            row[x].Alpha = 0xFF;
        }
    }
    p->flags &= ~KEZ_PIC_UNINITIALIZED;
    return p;
}

// The codes of the image data at BYTES (minimum code size first), read as
// a decoder reads them: how many clear codes come after the first one.
int CountClears(const unsigned char *bytes, size_t n)
{
    int s = bytes[0];
    std::vector<unsigned char> data;
    size_t i = 1;
    while (i < n && bytes[i] != 0) {
        data.insert(data.end(), bytes + i + 1, bytes + i + 1 + bytes[i]);
        i += 1 + bytes[i];
    }
    int clear = 1 << s, end = clear + 1;
    int width = s + 1, next = clear + 2, clears = 0;
    size_t bit = 0;
    bool first = true, started = false;
    while (bit + width <= data.size() * 8) {
        int code = 0;
        for (int k = 0; k < width; k++, bit++) {
            code |= ((data[bit >> 3] >> (bit & 7)) & 1) << k;
        }
        if (code == end) {
            break;
        }
        if (code == clear) {
            clears += started ? 1 : 0;
            started = first = true;
            width = s + 1, next = clear + 2;
            continue;
        }
        if (next < 4096 && !first) {
            next++;
        }
        first = false;
        if (next == (1 << width) && width < 12) {
            width++;
        }
    }
    return clears;
}

TEST_F(GifLzwTest, FullTablesClearAndRoundTrip)
{
    // Also rows so long that the codes widen and the table fills and
    // starts over within one row.
    for (const auto &side : {std::pair<int, int>{300, 200}, {6000, 3}}) {
        int w = side.first, h = side.second;
        Kez_Picture p = Noise(w, h);
        KezGifExportSwitches sw = {};
        sw.bg.u32 = 0xFFFFFFFF;
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        ASSERT_EQ(PictureToGif(interp, p, &buffer, &sw), 0)
            << Tcl_GetStringResult(interp);
        // Header 13, global table 768, descriptor 10: the image data follow.
        const unsigned char *data = Kez_DBuffer_Bytes(&buffer) + 13 + 768 + 10;
        EXPECT_EQ(data[0], 8);
        EXPECT_GT(CountClears(data, Kez_DBuffer_Length(&buffer) - 791), 2);
        Kez_Chain *chain = GifToPictures(interp, "noise", &buffer);
        ASSERT_NE(chain, nullptr) << Tcl_GetStringResult(interp);
        Kez_Picture q = Kez_GetNthPicture(chain, 0);
        ASSERT_EQ(q->width, w);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                ASSERT_EQ(Kez_PictureRow(q, y)[x].u32,
                          Kez_PictureRow(p, y)[x].u32)
                    << w << "x" << h << " at " << x << "," << y;
            }
        }
        EXPECT_STREQ(Tcl_GetString(Tcl_GetReturnOptions(interp, TCL_OK)),
                     "-code 0 -level 0 -errorcode NONE");
        KezFmtFreeChain(chain);
        Kez_DBuffer_Free(&buffer);
        Kez_FreePicture(p);
    }
}

TEST_F(GifLzwTest, SmallTablesUseTwoBitCodes)
{
    Kez_Picture p = Kez_CreatePicture(5, 3);
    Kez_Pixel red, green, blue;
    red.u32 = 0xFFFF0000, green.u32 = 0xFF00FF00, blue.u32 = 0xFF0000FF;
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 5; x++) {
            Kez_PictureRow(p, y)[x] = ((x + y) % 3 == 0) ? red
                                      : ((x + y) % 3 == 1) ? green : blue;
        }
    }
    KezGifExportSwitches sw = {};
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    ASSERT_EQ(PictureToGif(interp, p, &buffer, &sw), 0);
    // Three colours: a table of four entries (packed byte 0x91).
    EXPECT_EQ(Kez_DBuffer_Bytes(&buffer)[10], 0x91);
    Kez_Chain *chain = GifToPictures(interp, "three", &buffer);
    ASSERT_NE(chain, nullptr);
    Kez_Picture q = Kez_GetNthPicture(chain, 0);
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 5; x++) {
            EXPECT_EQ(Kez_PictureRow(q, y)[x].u32, Kez_PictureRow(p, y)[x].u32);
        }
    }
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    Kez_FreePicture(p);
}

TEST_F(GifLzwTest, EveryColourCountRoundTrips)
{
    // Colours found by the two-choice map at every count a table holds,
    // with and without clear pixels, single pictures and frames of
    // one animation sharing the table: every pixel reads back as written.
    for (int colours : {1, 2, 3, 17, 128, 200, 254, 255, 256}) {
        for (bool masked : {false, true}) {
            Kez_Chain *frames = Kez_Chain_Create();
            uint32_t seed = (uint32_t)colours * 7 + masked;
            for (int f = 0; f < 3; f++) {
                Kez_Picture p = Kez_CreatePicture(61, 37);
                for (int y = 0; y < 37; y++) {
                    for (int x = 0; x < 61; x++) {
                        seed = seed * 1103515245u + 12345u;
                        int c = (int)((seed >> 16) % (uint32_t)colours);
                        Kez_Pixel &q = Kez_PictureRow(p, y)[x];
                        q.u32 = 0xFF000000u | (uint32_t)(c * 0x010305 + 0x405060);
                        if (masked && (seed >> 8) % 5 == 0) {
                            q.u32 = 0;
                        }
                    }
                }
                p->flags &= ~KEZ_PIC_UNINITIALIZED;
                Kez_ClassifyPicture(p);
                Kez_Chain_Append(frames, p);
            }
            for (bool animate : {false, true}) {
                // An animation's clear pixels show the background; it
                // and a masked picture keep a slot free (256 colours are
                // then reduced).
                if ((animate && masked) ||
                    ((animate || masked) && colours > 255)) {
                    continue;
                }
                KezGifExportSwitches sw = {};
                sw.bg.u32 = 0xFFFFFFFF;
                Kez_DBufferRec buffer;
                Kez_DBuffer_Init(&buffer);
                int r = animate ? PicturesToAnimatedGif(interp, frames, &buffer, &sw)
                                : PictureToGif(interp, Kez_GetNthPicture(frames, 0),
                                               &buffer, &sw);
                ASSERT_EQ(r, 0) << Tcl_GetStringResult(interp);
                Kez_Chain *chain = GifToPictures(interp, "colours", &buffer);
                ASSERT_NE(chain, nullptr) << Tcl_GetStringResult(interp);
                int n = animate ? 3 : 1;
                ASSERT_EQ((int)Kez_Chain_GetLength(chain), n);
                for (int f = 0; f < n; f++) {
                    Kez_Picture p = Kez_GetNthPicture(frames, f);
                    Kez_Picture q = Kez_GetNthPicture(chain, f);
                    for (int y = 0; y < 37; y++) {
                        for (int x = 0; x < 61; x++) {
                            uint32_t want = Kez_PictureRow(p, y)[x].u32;
                            uint32_t got = Kez_PictureRow(q, y)[x].u32;
                            ASSERT_TRUE(want == got || (want == 0 && ((got >> 24) == 0 || got == 0xFFFFFFFFu)))
                                << colours << " colours, masked " << masked << ", frame " << f << " want " << std::hex << want << " got " << got << std::dec << " at "
                                << x << "," << y;
                        }
                    }
                }
                KezFmtFreeChain(chain);
                Kez_DBuffer_Free(&buffer);
            }
            KezFmtFreeChain(frames);
        }
    }
}

} // namespace

namespace {

// A W x H picture of COLOURS colours: in runs of RUN pixels, every
// CLEAR-th pixel (when not 0) fully transparent.
Kez_Picture Colours(int w, int h, int colours, int run, int clear,
                    uint32_t seed)
{
    Kez_Picture p = Kez_CreatePicture(w, h);
    int c = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            if ((y * w + x) % run == 0) {
                c = (int)((seed >> 16) % (uint32_t)colours);
            }
            Kez_Pixel &q = Kez_PictureRow(p, y)[x];
            q.u32 = 0xFF000000u | (uint32_t)(c * 0x0A0305 + 0x102030);
            if (clear > 0 && (seed >> 9) % (uint32_t)clear == 0) {
                q.u32 = 0x00123456u;
            }
        }
    }
    p->flags &= ~KEZ_PIC_UNINITIALIZED;
    Kez_ClassifyPicture(p);
    return p;
}

} // namespace

TEST_F(GifLzwTest, NumbersFoundWhileCountingWriteTheSameBytes)
{
    // The writers keep each pixel's number from the counting pass: the
    // bytes are those of looking every colour up again, for few and many
    // colours, past 256 (reduced), with clear pixels, animations whose
    // frames differ in size or exceed a table together.
    struct Case {
        int colours, run, clear;
        bool animate;
        int frames;
    } cases[] = {
        {1, 1, 0, false, 1},   {2, 3, 0, false, 1},    {200, 1, 0, false, 1},
        {255, 2, 0, false, 1}, {256, 1, 0, false, 1},  {257, 1, 0, false, 1},
        {900, 5, 0, false, 1}, {200, 1, 4, false, 1},  {255, 1, 7, false, 1},
        {256, 1, 7, false, 1}, {100, 1, 0, true, 4},   {255, 3, 0, true, 3},
        {90, 1, 0, true, 5},   {100, 2, 6, true, 3},   {300, 1, 0, true, 2},
    };
    for (const Case &c : cases) {
        Kez_Chain *frames = Kez_Chain_Create();
        for (int f = 0; f < c.frames; f++) {
            // Frames of an animation differ in size and, over several,
            // in colours: the first frame's last colours come later.
            int w = 53 - (c.animate ? (f % 2) * 9 : 0), h = 41 - f * 3;
            int colours = c.animate ? c.colours + f * 60 : c.colours;
            Kez_Chain_Append(frames, Colours(w, h, colours, c.run, c.clear,
                                             (uint32_t)(c.colours + f)));
        }
        std::vector<unsigned char> bytes[2];
        int results[2];
        for (int again = 0; again < 2; again++) {
            KezGifLookUpColorsAgain(again);
            KezGifExportSwitches sw = {};
            sw.bg.u32 = 0xFF808080;
            Kez_DBufferRec buffer;
            Kez_DBuffer_Init(&buffer);
            results[again] =
                c.animate ? PicturesToAnimatedGif(interp, frames, &buffer, &sw)
                          : PictureToGif(interp, Kez_GetNthPicture(frames, 0),
                                         &buffer, &sw);
            bytes[again].assign(Kez_DBuffer_Bytes(&buffer),
                                Kez_DBuffer_Bytes(&buffer) +
                                    Kez_DBuffer_Length(&buffer));
            Kez_DBuffer_Free(&buffer);
        }
        KezGifLookUpColorsAgain(0);
        EXPECT_EQ(results[0], results[1]) << c.colours << " colours";
        EXPECT_EQ(results[0], 0) << Tcl_GetStringResult(interp);
        EXPECT_TRUE(bytes[0] == bytes[1])
            << c.colours << " colours, run " << c.run << ", clear " << c.clear
            << ", animate " << c.animate;
        EXPECT_GT(bytes[0].size(), 20u);
        KezFmtFreeChain(frames);
    }
}
