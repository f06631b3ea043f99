// kezPictInt.h --
//
// Private parts of the picture engine shared by its units: the rounded
// byte product, the portable and fast pixel-operation tables, and the hook
// by which tests and the portable build option keep the portable table.

#ifndef KEZ_PICT_INT_H
#define KEZ_PICT_INT_H

#include <stdint.h>

#include <algorithm>

#include "kezPicture.h"

// The rounded product x * a / 255 of two bytes, exact for all bytes.
static inline unsigned int KezMul8x8(unsigned int x, unsigned int a)
{
    unsigned int t = x * a + 128;
    return (t + (t >> 8)) >> 8;
}

static inline unsigned char KezClampByte(int v)
{
    return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Bytes of a picture's pixel block: every product in 64 bits.
static inline size_t KezPictureBytes(const Kez_PictureRec *p)
{
    return (size_t)p->pixelsPerRow * (size_t)p->height * 4;
}

// Clips a region of SRC at (x, y) going to (destX, destY) of DEST; false
// when nothing is left.  Negative destination (and source) origins move
// the other origin and cut the region.
static inline bool KezPictClipRegion(Kez_Picture dest, Kez_Picture src,
                                     int *xPtr, int *yPtr, int *wPtr,
                                     int *hPtr, int *dxPtr, int *dyPtr)
{
    int64_t x = *xPtr, y = *yPtr, w = *wPtr, h = *hPtr;
    int64_t dx = *dxPtr, dy = *dyPtr;
    if (dx < 0) {
        w += dx;
        x -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        y -= dy;
        dy = 0;
    }
    if (x < 0) {
        w += x;
        dx -= x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        dy -= y;
        y = 0;
    }
    w = std::min(w, (int64_t)dest->width - dx);
    w = std::min(w, (int64_t)src->width - x);
    h = std::min(h, (int64_t)dest->height - dy);
    h = std::min(h, (int64_t)src->height - y);
    if (w <= 0 || h <= 0) {
        return false;
    }
    *xPtr = (int)x, *yPtr = (int)y, *wPtr = (int)w, *hPtr = (int)h;
    *dxPtr = (int)dx, *dyPtr = (int)dy;
    return true;
}

// The flags of a picture just blanked with a colour of opacity ALPHA.
static inline void KezPictSetBlankFlags(Kez_Picture picture,
                                        unsigned int alpha)
{
    picture->flags &= ~(KEZ_PIC_BLEND | KEZ_PIC_MASK);
    picture->flags |= KEZ_PIC_DIRTY | KEZ_PIC_PREMULT_COLORS;
    if (alpha < 0xFF) {
        picture->flags |= KEZ_PIC_BLEND;
    }
    if (alpha == 0) {
        picture->flags |= KEZ_PIC_MASK;
    }
}

// Processor levels of the fast tables, lowest first.  Level 1 takes the
// slots that have 8-byte versions, level 2 adds the 16-byte ones, level 3
// runs the 16-byte slots 32 bytes at a time.
enum {
    KEZ_PICT_LEVEL_PORTABLE = 0,
    KEZ_PICT_LEVEL_SSE2 = 1,
    KEZ_PICT_LEVEL_SSSE3 = 2,
    KEZ_PICT_LEVEL_AVX2 = 3
};

// While one lives, the picture allocations of this thread (creation,
// cloning, resizing, and the operations built on them that say so) give
// NULL, or leave the picture as it was, when memory runs out, instead of
// ending the process; Failed tells whether one did.  Made only on the
// stack: scopes nest.  For operations on
// sizes a script chose.
class KezPictMayFail {
  public:
    KezPictMayFail();
    ~KezPictMayFail();
    KezPictMayFail(const KezPictMayFail &) = delete;
    KezPictMayFail &operator=(const KezPictMayFail &) = delete;
    bool Failed() const;
    // Leaves the memory message for the last picture that failed.
    int Error(Tcl_Interp *interp) const;

  private:
    bool outerFailed;
};

extern "C" {

// The portable procedures, as the table holds them before the processor
// test.
extern const Kez_PictureProcs kezPortablePictProcs;

// Fills PROCS with the portable table patched for LEVEL (no higher than
// the processor allows; see KezPictMaxLevel).
void KezPictFillProcs(Kez_PictureProcs *procs, int level);

// The highest level this processor (and build) can run.
int KezPictMaxLevel(void);

// The level of the procedures Kez_CpuFeatures put into the table.
int KezPictLevel(void);

// Test hook: while set, Kez_CpuFeatures stores the portable procedures.
void KezPictForcePortable(int force);

// A new picture whose visible pixels the caller writes, every one.
Kez_Picture KezPictCreateUnfilled(int width, int height);
Kez_Picture KezPictCreateUnfilledOrNull(int width, int height);
// As KezPictCreateUnfilledOrNull with the pixel memory not touched yet, not
// even the row padding: that is for KezPictZeroPadding, before the picture
// is used.
Kez_Picture KezPictCreateUntouchedOrNull(int width, int height);
void KezPictZeroPadding(Kez_Picture picture);

// Portable whole-picture helpers used by several units.
void KezPictBlankWords(Kez_Picture picture, Kez_Pixel color);

}

// What error diffusion needs of a palette, made once per palette: each
// channel's level as a byte and as a double, by the 256 indices.
struct KezDitherTables {
    double level[3][256]; // red, green, blue
    unsigned char byte[3][256];
};
void KezDitherTablesInit(KezDitherTables *tables, const Kez_Pixel *palette);

// The diffusion weights of source LEVEL: {to the next pixel, below and
// behind, below, their sum}.
const short *KezDitherCoefficients(int level);

// Serpentine error diffusion a row at a time, from row 0 down: the rows
// come out exactly as Kez_DitherPicture makes them, without a whole
// dithered picture in memory.
class KezDitherer {
  public:
    KezDitherer(const KezDitherTables *tables, int width);
    ~KezDitherer();
    KezDitherer(const KezDitherer &) = delete;
    KezDitherer &operator=(const KezDitherer &) = delete;
    // False when the error rows could not be had (or WIDTH is below 1).
    bool Ok() const { return cur_ != nullptr; }
    // Dithers the next row SRC (WIDTH pixels) into DST, alpha bytes 0.
    void Row(const Kez_Pixel *src, Kez_Pixel *dst);

  private:
    const KezDitherTables *tables_;
    int width_;
    int y_;
    double (*cur_)[3];
    double (*next_)[3];
};

// The red channel alone of the same diffusion against a black and white
// palette (red 0 below index 128, 255 from there): the rows say, a byte a
// pixel, where the dithered red is 0, exactly as Kez_DitherPicture would.
// Red diffuses independently of green and blue, so they are not computed.
class KezBilevelDitherer {
  public:
    // PLAIN keeps the processor-independent row, for tests.
    explicit KezBilevelDitherer(int width, bool plain = false);
    ~KezBilevelDitherer();
    KezBilevelDitherer(const KezBilevelDitherer &) = delete;
    KezBilevelDitherer &operator=(const KezBilevelDitherer &) = delete;
    bool Ok() const { return cur_ != nullptr; }
    // Dithers the red of the next row SRC into BLACK: 1 where it is 0.
    void Row(const Kez_Pixel *src, unsigned char *black);

  private:
    int width_;
    int y_;
    bool forcePlain_;
    double *cur_;
    double *next_;
};

#endif
