// kezVecFFT.cpp --
//
// The discrete Fourier transform of a vector's samples (zero-padded to a
// power of two) into real, imaginary, frequency and spectrum vectors, and
// the inverse transform of a half spectrum.  Real samples go through a
// complex transform of half the length and one pass that separates the
// even and odd halves.

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>
#include <cstring>
#include <string>

#include "kezVecInt.h"

namespace {

std::string
Quoted(const char *s)
{
    // A destroyed vector that an operation still holds has no name.
    return std::string("\"") + (s != nullptr ? s : "") + "\"";
}

void
SetMessage(Tcl_Interp *interp, const std::string &message)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(message.data(),
                                          static_cast<int>(message.size())));
    }
}

const char *
VecName(Kez_Vector *vecPtr)
{
    return (vecPtr->name != nullptr) ? vecPtr->name : "";
}

#define FFT_NO_CONSTANT 0x1
#define FFT_BARTLETT 0x2
#define FFT_SPECTRUM 0x4

// The transforms run on a complex transform of M = 2^L values, decimation
// in time: a bit-reversed copy of the input, then butterflies of half-span
// h = 1, 2, 4 ... M/2.  Twiddles come from a table made once per size with
// every factor computed directly (not by a recurrence, whose error grows
// with the size).  The spans that fit in the cache are done block by block;
// the larger ones two at a time (radix 4), halving the passes over memory,
// with the same arithmetic as two radix-2 passes.

// The factors exp(SIGN * i * pi * m / h) of every half-span h = 1 .. H
// (powers of two), level h holding its h factors from offset h - 1.
struct Twiddles {
    unsigned long top = 0;      // H; 0 when empty.
    int sign = 0;
    std::vector<double> w;      // Interleaved re, im.
};

// cos and sin of pi * K / H (0 <= K < H) by reflection into the first
// octant: the factors at multiples of a quarter turn are exact.
void
UnitRoot(unsigned long k, unsigned long h, double *c, double *s)
{
    bool negCos = false;
    if (2 * k > h) {
        k = h - k;              // cos(pi - x) = -cos x
        negCos = true;
    }
    double cv, sv;
    if (4 * k <= h) {
        double x = M_PI * static_cast<double>(k) / static_cast<double>(h);
        cv = cos(x);
        sv = sin(x);
    } else {
        double x = M_PI * static_cast<double>(h - 2 * k) /
                   (2.0 * static_cast<double>(h));
        cv = sin(x);
        sv = cos(x);
    }
    *c = negCos ? -cv : cv;
    *s = sv;
}

// The table for half-spans up to TOP, kept for the next transform of the
// size.
const double *
GetTwiddles(unsigned long top, int sign)
{
    static Twiddles cache[2];
    Twiddles &t = cache[sign > 0 ? 0 : 1];
    if (t.top != top) {
        t.w.assign(2 * (2 * top - 1), 0.0);
        double *last = t.w.data() + 2 * (top - 1);
        for (unsigned long m = 0; m < top; m++) {
            double c, s;
            UnitRoot(m, top, &c, &s);
            last[2 * m] = c;
            last[2 * m + 1] = sign * s;
        }
        for (unsigned long h = top / 2; h >= 1; h /= 2) {
            double *level = t.w.data() + 2 * (h - 1);
            unsigned long stride = top / h;
            for (unsigned long m = 0; m < h; m++) {
                level[2 * m] = last[2 * m * stride];
                level[2 * m + 1] = last[2 * m * stride + 1];
            }
        }
        t.top = top;
        t.sign = sign;
    }
    return t.w.data();
}

// Reverses the low BITS bits of X.
inline unsigned long
Reverse(unsigned long x, int bits)
{
    unsigned long r = 0;
    for (int i = 0; i < bits; i++) {
        r = (r << 1) | (x & 1);
        x >>= 1;
    }
    return r;
}

// DST[rev(j)] = SRC[j] for the M = 2^L complex values.  Large sizes go by
// tiles of 16 x 16 values, so that reads and writes both run along lines.
void
BitReverseCopy(const double *src, double *dst, int L)
{
    unsigned long M = 1ul << L;
    const int T = 4;
    if (L < 2 * T + 2) {
        for (unsigned long j = 0; j < M; j++) {
            unsigned long r = Reverse(j, L);
            dst[2 * r] = src[2 * j];
            dst[2 * r + 1] = src[2 * j + 1];
        }
        return;
    }
    const unsigned long tile = 1ul << T;
    const int midBits = L - 2 * T;
    unsigned long revT[1 << T];
    for (unsigned long i = 0; i < tile; i++) {
        revT[i] = Reverse(i, T);
    }
    for (unsigned long mid = 0; mid < (1ul << midBits); mid++) {
        unsigned long rm = Reverse(mid, midBits) << T;
        for (unsigned long a = 0; a < tile; a++) {
            const double *s = src + 2 * ((a << (L - T)) | (mid << T));
            unsigned long ra = rm | revT[a];
            for (unsigned long c = 0; c < tile; c++) {
                unsigned long r = (revT[c] << (L - T)) | ra;
                dst[2 * r] = s[2 * c];
                dst[2 * r + 1] = s[2 * c + 1];
            }
        }
    }
}

// Butterflies of half-span H over N complex values at Z.
inline void
Radix2(double *z, unsigned long n, unsigned long h, const double *w)
{
    for (unsigned long b = 0; b < n; b += 2 * h) {
        double *a = z + 2 * b;
        double *c = a + 2 * h;
        for (unsigned long m = 0; m < h; m++) {
            double wr = w[2 * m], wi = w[2 * m + 1];
            double tr = wr * c[2 * m] - wi * c[2 * m + 1];
            double ti = wr * c[2 * m + 1] + wi * c[2 * m];
            c[2 * m] = a[2 * m] - tr;
            c[2 * m + 1] = a[2 * m + 1] - ti;
            a[2 * m] += tr;
            a[2 * m + 1] += ti;
        }
    }
}

// Half-spans H and 2H in one pass.
void
Radix4(double *z, unsigned long n, unsigned long h, const double *w1,
       const double *w2)
{
    for (unsigned long b = 0; b < n; b += 4 * h) {
        double *p0 = z + 2 * b;
        double *p1 = p0 + 2 * h;
        double *p2 = p1 + 2 * h;
        double *p3 = p2 + 2 * h;
        for (unsigned long m = 0; m < h; m++) {
            double ar = w1[2 * m], ai = w1[2 * m + 1];
            double x0r = p0[2 * m], x0i = p0[2 * m + 1];
            double x1r = p1[2 * m], x1i = p1[2 * m + 1];
            double x2r = p2[2 * m], x2i = p2[2 * m + 1];
            double x3r = p3[2 * m], x3i = p3[2 * m + 1];
            double tr = ar * x1r - ai * x1i, ti = ar * x1i + ai * x1r;
            double y0r = x0r + tr, y0i = x0i + ti;
            double y1r = x0r - tr, y1i = x0i - ti;
            tr = ar * x3r - ai * x3i;
            ti = ar * x3i + ai * x3r;
            double y2r = x2r + tr, y2i = x2i + ti;
            double y3r = x2r - tr, y3i = x2i - ti;
            double br = w2[2 * m], bi = w2[2 * m + 1];
            double cr = w2[2 * (m + h)], ci = w2[2 * (m + h) + 1];
            tr = br * y2r - bi * y2i;
            ti = br * y2i + bi * y2r;
            p0[2 * m] = y0r + tr;
            p0[2 * m + 1] = y0i + ti;
            p2[2 * m] = y0r - tr;
            p2[2 * m + 1] = y0i - ti;
            tr = cr * y3r - ci * y3i;
            ti = cr * y3i + ci * y3r;
            p1[2 * m] = y1r + tr;
            p1[2 * m + 1] = y1i + ti;
            p3[2 * m] = y1r - tr;
            p3[2 * m + 1] = y1i - ti;
        }
    }
}

// Spans from H up to N/2 over the N values at Z (TW from GetTwiddles).
void
Stages(double *z, unsigned long n, unsigned long h, const double *tw)
{
    for (; h < n; h *= 4) {
        if (2 * h < n) {
            Radix4(z, n, h, tw + 2 * (h - 1), tw + 2 * (2 * h - 1));
        } else {
            Radix2(z, n, h, tw + 2 * (h - 1));
        }
    }
}

// The complex transform of the M = 2^L values of SRC (sign SIGN of the
// exponent, no scaling) into DST.  TOP is the largest half-span the
// twiddle table must hold (at least M/2).
void
ComplexTransform(const double *src, double *dst, int L, int sign,
                 unsigned long top, const double **twPtr)
{
    unsigned long M = 1ul << L;
    BitReverseCopy(src, dst, L);
    const double *tw = GetTwiddles(std::max(top, 1ul), sign);
    *twPtr = tw;
    // 2^11 complex values (32 KiB) stay in the first-level cache.
    const unsigned long block = std::min(M, 1ul << 11);
    for (unsigned long b = 0; b < M; b += block) {
        Stages(dst + 2 * b, block, 1, tw);
    }
    Stages(dst, M, block, tw);
}

// Two work arrays of the last transform's size, kept until the event loop
// goes idle: a loop of transforms then reuses memory it already has
// instead of taking a page fault per page.
struct Work {
    double *a = nullptr, *b = nullptr;
    size_t room = 0;
    bool releasePending = false;
};
Work work;

void
ReleaseWork(ClientData)
{
    Kez_Free(work.a);
    Kez_Free(work.b);
    work.a = work.b = nullptr;
    work.room = 0;
    work.releasePending = false;
}

// Two arrays of ROOM doubles (false when out of memory); the second is
// *APTR's partner.  They belong to the caller until it returns.
bool
GetWork(size_t room, double **aPtr, double **bPtr)
{
    if (work.room != room) {
        ReleaseWork(nullptr);
        size_t bytes = sizeof(double) * room;
        if (!kezmem::Fits(static_cast<unsigned __int128>(bytes) * 2)) {
            return false;
        }
        work.a = static_cast<double *>(Kez_Malloc(bytes));
        work.b = static_cast<double *>(Kez_Malloc(bytes));
        if (work.a == nullptr || work.b == nullptr) {
            ReleaseWork(nullptr);
            return false;
        }
        Kez_Vec_AdviseLarge(work.a, bytes);
        Kez_Vec_AdviseLarge(work.b, bytes);
        work.room = room;
    }
    if (!work.releasePending) {
        work.releasePending = true;
        Tcl_DoWhenIdle(ReleaseWork, nullptr);
    }
    *aPtr = work.a;
    *bPtr = work.b;
    return true;
}

unsigned long
PowerOfTwoAtLeast(unsigned long n)
{
    unsigned long p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

struct FFTData {
    double delta;
    Kez_Vector *imagPtr;
    Kez_Vector *freqPtr;
    Kez_VectorInterpData *dataPtr;
    int flags;
};

int
ObjToFFTVector(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    auto *dataPtr = reinterpret_cast<FFTData *>(record);
    Kez_Vector *vecPtr;
    const char *name = Tcl_GetString(objPtr);
    if (Kez_Vec_Find(dataPtr->dataPtr, name, &vecPtr) != TCL_OK) {
        SetMessage(interp, "can't find vector " + Quoted(name));
        return TCL_ERROR;
    }
    *reinterpret_cast<Kez_Vector **>(record + offset) = vecPtr;
    return TCL_OK;
}

Kez_SwitchCustom fftVectorSwitch = {ObjToFFTVector, nullptr, nullptr, nullptr};

Kez_SwitchSpec fftSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-imagpart", "vector", nullptr,
     offsetof(FFTData, imagPtr), 0, 0, &fftVectorSwitch},
    {KEZ_SWITCH_BITMASK, "-noconstant", "", nullptr, offsetof(FFTData, flags),
     0, FFT_NO_CONSTANT, nullptr},
    {KEZ_SWITCH_BITMASK, "-spectrum", "", nullptr, offsetof(FFTData, flags), 0,
     FFT_SPECTRUM, nullptr},
    {KEZ_SWITCH_BITMASK, "-bartlett", "", nullptr, offsetof(FFTData, flags), 0,
     FFT_BARTLETT, nullptr},
    {KEZ_SWITCH_DOUBLE, "-delta", "float", nullptr, offsetof(FFTData, delta),
     0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-frequencies", "vector", nullptr,
     offsetof(FFTData, freqPtr), 0, 0, &fftVectorSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

}  // namespace

extern "C" int
Kez_Vec_FFT(Tcl_Interp *interp, Kez_Vector *realPtr, Kez_Vector *imagPtr,
            Kez_Vector *freqPtr, double delta, int flags, Kez_Vector *srcPtr)
{
    int first = std::max(srcPtr->first, 0);
    int last = std::min(srcPtr->last, srcPtr->length - 1);
    long length = (last >= first) ? last - first + 1 : 0;
    unsigned long pow2 = PowerOfTwoAtLeast(static_cast<unsigned long>(
        length > 1 ? length : 1));
    long half = static_cast<long>(pow2 / 2);
    long constant = (flags & FFT_NO_CONSTANT) ? 1 : 0;
    if (realPtr == srcPtr) {
        SetMessage(interp, "real vector " + Quoted(VecName(realPtr)) +
                               " can't be the same as the source");
        return TCL_ERROR;
    }
    if (imagPtr != nullptr && imagPtr == srcPtr) {
        SetMessage(interp, "imaginary vector " + Quoted(VecName(imagPtr)) +
                               " can't be the same as the source");
        return TCL_ERROR;
    }
    if (freqPtr != nullptr && freqPtr == srcPtr) {
        SetMessage(interp, "frequency vector " + Quoted(VecName(freqPtr)) +
                               " can't be the same as the source");
        return TCL_ERROR;
    }
    long outLength = half - constant + 1;
    long realLength = (flags & FFT_SPECTRUM) ? half - constant : outLength;
    if (realLength < 0) {
        realLength = 0;
    }
    // The samples, weighted and zero-padded, then (read as M = N/2 complex
    // values) transformed into Z; X[0..M] is formed in the samples' space.
    unsigned long M = pow2 / 2;
    size_t room = std::max(pow2, 2ul) + 2;
    double *padded, *z;
    if (!GetWork(room, &padded, &z)) {
        SetMessage(interp, "can't allocate memory for padded data");
        return TCL_ERROR;
    }
    memset(padded, 0, sizeof(double) * room);
    double weight = 0.0;
    const double *src = srcPtr->values + first;
    if (flags & FFT_BARTLETT) {
        double n2 = pow2 / 2.0;
        for (unsigned long i = 0; i < pow2; i++) {
            double w = 1.0 - fabs((static_cast<double>(i) - n2) / n2);
            weight += w;
            if (static_cast<long>(i) < length) {
                padded[i] = w * src[i];
            }
        }
    } else {
        if (length > 0) {
            memcpy(padded, src, sizeof(double) * length);
        }
        weight = static_cast<double>(pow2);
    }
    if (pow2 == 1) {
        z[0] = padded[0];
        z[1] = 0.0;
    } else {
        int L = 0;
        while ((1ul << L) < M) {
            L++;
        }
        const double *tw;
        ComplexTransform(padded, z, L, 1, M, &tw);
        // X[k] = E[k] + W^k O[k], E and O the transforms of the even and
        // odd samples: Z[k] = E[k] + i O[k], and E, O are conjugate
        // symmetric.
        const double *w = tw + 2 * (M - 1);
        double *x = padded;
        x[0] = z[0] + z[1];
        x[1] = 0.0;
        x[2 * M] = z[0] - z[1];
        x[2 * M + 1] = 0.0;
        for (unsigned long k = 1; k < M; k++) {
            double ar = z[2 * k], ai = z[2 * k + 1];
            double br = z[2 * (M - k)], bi = -z[2 * (M - k) + 1];
            double er = (ar + br) * 0.5, ei = (ai + bi) * 0.5;
            double dr = (ar - br) * 0.5, di = (ai - bi) * 0.5;
            double wr = w[2 * k], wi = w[2 * k + 1];
            x[2 * k] = er + wr * di + wi * dr;
            x[2 * k + 1] = ei - wr * dr + wi * di;
        }
        std::swap(padded, z);
    }
    padded = z;
    // The outputs are sized after the transform: a failure changes nothing
    // the transform read.
    if ((imagPtr != nullptr &&
         Kez_Vec_ChangeLength(interp, imagPtr, static_cast<int>(outLength)) !=
             TCL_OK) ||
        (freqPtr != nullptr &&
         Kez_Vec_ChangeLength(interp, freqPtr, static_cast<int>(outLength)) !=
             TCL_OK) ||
        Kez_Vec_ChangeLength(interp, realPtr, static_cast<int>(realLength)) !=
            TCL_OK) {
        return TCL_ERROR;
    }
    double denom = weight * static_cast<double>(pow2);
    for (long k = constant; k <= half; k++) {
        long j = k - constant;
        if (flags & FFT_SPECTRUM) {
            if (k < half) {
                // X[N-1-k] is the conjugate of X[k+1]: the samples are real.
                long p = k + 1;
                double re = padded[2 * k], im = padded[2 * k + 1];
                double re2 = padded[2 * p], im2 = padded[2 * p + 1];
                realPtr->values[j] =
                    (sqrt(re * re + im * im) + sqrt(re2 * re2 + im2 * im2)) /
                    denom;
            }
        } else if (j < realPtr->length) {
            realPtr->values[j] = padded[2 * k];
        }
        if (imagPtr != nullptr) {
            imagPtr->values[j] = padded[2 * k + 1];
        }
        if (freqPtr != nullptr) {
            freqPtr->values[j] = k / (static_cast<double>(pow2) * delta);
        }
    }
    realPtr->offset = 0;
    return TCL_OK;
}

extern "C" int
Kez_Vec_InverseFFT(Tcl_Interp *interp, Kez_Vector *srcImagPtr,
                   Kez_Vector *destRealPtr, Kez_Vector *destImagPtr,
                   Kez_Vector *srcPtr)
{
    if (destRealPtr == srcPtr || destImagPtr == srcPtr) {
        SetMessage(interp, "real or imaginary vectors can't be same as source");
        return TCL_ERROR;
    }
    // Every length is checked before any vector changes, and the imaginary
    // source can't also be a result (it would be overwritten as it is read).
    if (srcImagPtr == destRealPtr || srcImagPtr == destImagPtr) {
        SetMessage(interp, "the imagPart vector can't also be a result");
        return TCL_ERROR;
    }
    // The ranges are kept inside the values: the lookups that found these
    // vectors may have run user code that shrank them.
    int srcFirst = std::max(srcPtr->first, 0);
    int srcLast = std::min(srcPtr->last, srcPtr->length - 1);
    int imagFirst = std::max(srcImagPtr->first, 0);
    int imagLast = std::min(srcImagPtr->last, srcImagPtr->length - 1);
    long d = static_cast<long>(srcLast) - srcFirst;
    long imagCount = std::max(static_cast<long>(imagLast) - imagFirst + 1, 0L);
    if (d < 0) {
        d = -1;
    }
    if (imagCount != d + 1) {
        SetMessage(interp, "the length of the imagPart vector must be the "
                           "same as the real one");
        return TCL_ERROR;
    }
    if (d + 1 <= 0) {
        // No values: both results are empty.
        if (Kez_Vec_ChangeLength(interp, destRealPtr, 0) != TCL_OK ||
            Kez_Vec_ChangeLength(interp, destImagPtr, 0) != TCL_OK) {
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    unsigned long pow2 = PowerOfTwoAtLeast(
        static_cast<unsigned long>(2 * d > 1 ? 2 * d : 1));
    if (pow2 > static_cast<unsigned long>(INT_MAX)) {
        SetMessage(interp, "can't allocate memory for padded data");
        return TCL_ERROR;
    }
    auto *padded = static_cast<double *>(Kez_Calloc(2 * pow2, sizeof(double)));
    if (padded == nullptr) {
        SetMessage(interp, "can't allocate memory for padded data");
        return TCL_ERROR;
    }
    const double *re = srcPtr->values + srcFirst;
    const double *im = srcImagPtr->values + imagFirst;
    long n = static_cast<long>(pow2);
    for (long k = 0; k < d; k++) {
        padded[2 * k] = re[k];
        padded[2 * k + 1] = im[k];
        long p = n - 1 - k;
        if (p > k) {
            padded[2 * p] = re[k + 1];
            padded[2 * p + 1] = -im[k + 1];
        }
    }
    if (d < n) {
        padded[2 * d] = re[d];
        padded[2 * d + 1] = im[d];
    }
    auto *out = static_cast<double *>(Kez_Malloc(sizeof(double) * 2 * pow2));
    if (out == nullptr) {
        Kez_Free(padded);
        SetMessage(interp, "can't allocate memory for padded data");
        return TCL_ERROR;
    }
    int L = 0;
    while ((1ul << L) < pow2) {
        L++;
    }
    const double *tw;
    ComplexTransform(padded, out, L, -1, pow2 / 2, &tw);
    Kez_Free(padded);
    padded = out;
    if (Kez_Vec_ChangeLength(interp, destRealPtr, static_cast<int>(n)) != TCL_OK ||
        Kez_Vec_ChangeLength(interp, destImagPtr, static_cast<int>(n)) != TCL_OK) {
        Kez_Free(padded);
        return TCL_ERROR;
    }
    for (long j = 0; j < n; j++) {
        destRealPtr->values[j] = padded[2 * j] / n;
        destImagPtr->values[j] = padded[2 * j + 1] / n;
    }
    Kez_Free(padded);
    return TCL_OK;
}

namespace kezvec {

int
FFTOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Vector *realPtr;
    const char *name = Tcl_GetString(objv[2]);
    if (Kez_Vec_Find(vecPtr->dataPtr, name, &realPtr) != TCL_OK) {
        SetMessage(interp, "can't find vector " + Quoted(name));
        return TCL_ERROR;
    }
    if (realPtr == vecPtr) {
        SetMessage(interp, "real vector " + Quoted(name) +
                               " can't be the same as the source");
        return TCL_ERROR;
    }
    FFTData data = {1.0, nullptr, nullptr, vecPtr->dataPtr, 0};
    if (Kez_ParseSwitches(interp, fftSwitches, objc - 3, objv + 3, &data, 0) <
        0) {
        return TCL_ERROR;
    }
    vecPtr->first = 0;
    vecPtr->last = vecPtr->length - 1;
    if (Kez_Vec_FFT(interp, realPtr, data.imagPtr, data.freqPtr, data.delta,
                    data.flags, vecPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Vec_Changed(realPtr);
    if (data.imagPtr != nullptr) {
        Kez_Vec_Changed(data.imagPtr);
    }
    if (data.freqPtr != nullptr) {
        Kez_Vec_Changed(data.freqPtr);
    }
    return TCL_OK;
}

int
InverseFFTOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Vector *vectors[3];
    for (int i = 0; i < 3; i++) {
        const char *name = Tcl_GetString(objv[i + 2]);
        if (Kez_Vec_Find(vecPtr->dataPtr, name, &vectors[i]) != TCL_OK) {
            SetMessage(interp, "can't find vector " + Quoted(name));
            return TCL_ERROR;
        }
    }
    vecPtr->first = 0;
    vecPtr->last = vecPtr->length - 1;
    vectors[0]->first = 0;
    vectors[0]->last = vectors[0]->length - 1;
    if (Kez_Vec_InverseFFT(interp, vectors[0], vectors[1], vectors[2], vecPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Vec_Changed(vectors[1]);
    Kez_Vec_Changed(vectors[2]);
    return TCL_OK;
}

}  // namespace kezvec
