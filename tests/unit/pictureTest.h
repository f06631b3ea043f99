// pictureTest.h --
//
// Helpers of the picture engine's tests: owned pictures, pixel literals,
// random contents and comparisons over the pixels that belong to a picture
// (never its row padding).

#ifndef KEZ_PICTURE_TEST_H
#define KEZ_PICTURE_TEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "kezPicture.h"
#include "kezUtil.h"
#include "kezTestAlloc.h"

// Tcl's values and interpreters need its library set up first.
class PictureTclEnvironment : public testing::Environment {
  public:
    void SetUp() override { Tcl_FindExecutable(nullptr); }
};

inline const testing::Environment *const pictureTclEnv =
    testing::AddGlobalTestEnvironment(new PictureTclEnvironment);

// A picture the test owns.
struct Pic {
    Kez_Picture p;
    Pic(int w, int h) : p(Kez_CreatePicture(w, h)) {}
    explicit Pic(Kez_Picture q) : p(q) {}
    ~Pic()
    {
        if (p != nullptr) {
            Kez_FreePicture(p);
        }
    }
    Pic(const Pic &) = delete;
    Pic &operator=(const Pic &) = delete;
    Kez_Picture operator->() const { return p; }
    operator Kez_Picture() const { return p; }
    Kez_Pixel &at(int x, int y) const { return *Kez_PicturePixel(p, x, y); }
};

inline Kez_Pixel Px(int r, int g, int b, int a)
{
    Kez_Pixel p;
    p.Red = (unsigned char)r;
    p.Green = (unsigned char)g;
    p.Blue = (unsigned char)b;
    p.Alpha = (unsigned char)a;
    return p;
}

inline Kez_Pixel Word(uint32_t u)
{
    Kez_Pixel p;
    p.u32 = u;
    return p;
}

inline std::string Hex(Kez_Pixel p)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%08x", p.u32);
    return buf;
}

// Fills every word of the block, padding included, with random bytes; with
// PREMULT the colour bytes are at most alpha, as premultiplied colours are.
inline void FillRandom(Kez_Picture p, std::mt19937 &rng, bool premult = false)
{
    size_t n = (size_t)p->pixelsPerRow * p->height;
    for (size_t i = 0; i < n; i++) {
        Kez_Pixel px = Word(rng());
        int mode = rng() % 8;
        if (mode == 0) {
            px.Alpha = 0;
        } else if (mode < 3) {
            px.Alpha = 255;
        }
        if (premult) {
            px.Red = (unsigned char)(px.Red % (px.Alpha + 1));
            px.Green = (unsigned char)(px.Green % (px.Alpha + 1));
            px.Blue = (unsigned char)(px.Blue % (px.Alpha + 1));
        }
        p->bits[i] = px;
    }
}

inline void Fill(Kez_Picture p, Kez_Pixel color)
{
    for (int y = 0; y < p->height; y++) {
        for (int x = 0; x < p->width; x++) {
            *Kez_PicturePixel(p, x, y) = color;
        }
    }
}

// Empty when equal; else the first difference.
inline std::string Diff(Kez_Picture a, Kez_Picture b, int tolerance = 0)
{
    if (a->width != b->width || a->height != b->height) {
        return "sizes differ: " + std::to_string(a->width) + "x" +
               std::to_string(a->height) + " and " + std::to_string(b->width) +
               "x" + std::to_string(b->height);
    }
    for (int y = 0; y < a->height; y++) {
        for (int x = 0; x < a->width; x++) {
            Kez_Pixel pa = *Kez_PicturePixel(a, x, y);
            Kez_Pixel pb = *Kez_PicturePixel(b, x, y);
            const unsigned char *ba = &pa.Blue, *bb = &pb.Blue;
            for (int c = 0; c < 4; c++) {
                if (abs(ba[c] - bb[c]) > tolerance) {
                    return "pixel " + std::to_string(x) + "," +
                           std::to_string(y) + ": " + Hex(pa) + " vs " +
                           Hex(pb);
                }
            }
        }
    }
    return "";
}

// A copy with every word of the block, padding included.
inline Kez_Picture Copy(Kez_Picture p)
{
    Kez_Picture q = Kez_CreatePicture(p->width, p->height);
    memcpy(q->bits, p->bits, (size_t)p->pixelsPerRow * p->height * 4);
    q->flags = p->flags;
    q->delay = p->delay;
    return q;
}

#endif
