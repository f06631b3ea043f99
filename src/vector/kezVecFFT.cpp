// kezVecFFT.cpp --
//
// The discrete Fourier transform of a vector's samples (zero-padded to a
// power of two) into real, imaginary, frequency and spectrum vectors, and
// the inverse transform of a half spectrum, both on one in-place radix-2
// complex transform.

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

// The radix-2 transform in place, decimation in time, without scaling.  The
// twiddle factors of one butterfly span come from the usual recurrence and
// are stored once for all of the span's blocks, so that the inner loop
// streams through memory in order.
void
four1(double *data, unsigned long nn, int isign)
{
    // Bit-reversal reordering of the complex values.
    for (unsigned long i = 0, j = 0; i < nn; i++) {
        if (j > i) {
            std::swap(data[2 * j], data[2 * i]);
            std::swap(data[2 * j + 1], data[2 * i + 1]);
        }
        unsigned long m = nn >> 1;
        while (m >= 1 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    std::vector<double> wr, wi;
    for (unsigned long mmax = 1; mmax < nn; mmax <<= 1) {
        double theta = isign * 6.28318530717959 / (2.0 * mmax);
        wr.resize(mmax);
        wi.resize(mmax);
        double wtemp = sin(0.5 * theta);
        double wpr = -2.0 * wtemp * wtemp;
        double wpi = sin(theta);
        double w_r = 1.0, w_i = 0.0;
        for (unsigned long m = 0; m < mmax; m++) {
            wr[m] = w_r;
            wi[m] = w_i;
            wtemp = w_r;
            w_r = w_r * wpr - w_i * wpi + w_r;
            w_i = w_i * wpr + wtemp * wpi + w_i;
        }
        unsigned long step = mmax << 1;
        for (unsigned long block = 0; block < nn; block += step) {
            double *a = data + 2 * block;
            double *b = a + 2 * mmax;
            for (unsigned long m = 0; m < mmax; m++) {
                double tr = wr[m] * b[2 * m] - wi[m] * b[2 * m + 1];
                double ti = wr[m] * b[2 * m + 1] + wi[m] * b[2 * m];
                b[2 * m] = a[2 * m] - tr;
                b[2 * m + 1] = a[2 * m + 1] - ti;
                a[2 * m] += tr;
                a[2 * m + 1] += ti;
            }
        }
    }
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
    auto *padded = static_cast<double *>(Kez_Calloc(2 * pow2, sizeof(double)));
    if (padded == nullptr) {
        SetMessage(interp, "can't allocate memory for padded data");
        return TCL_ERROR;
    }
    double weight = 0.0;
    const double *src = srcPtr->values + first;
    if (flags & FFT_BARTLETT) {
        double n2 = pow2 / 2.0;
        for (unsigned long i = 0; i < pow2; i++) {
            double w = 1.0 - fabs((static_cast<double>(i) - n2) / n2);
            weight += w;
            if (static_cast<long>(i) < length) {
                padded[2 * i] = w * src[i];
            }
        }
    } else {
        for (long i = 0; i < length; i++) {
            padded[2 * i] = src[i];
        }
        weight = static_cast<double>(pow2);
    }
    four1(padded, pow2, 1);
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
        Kez_Free(padded);
        return TCL_ERROR;
    }
    double denom = weight * static_cast<double>(pow2);
    for (long k = constant; k <= half; k++) {
        long j = k - constant;
        if (flags & FFT_SPECTRUM) {
            if (k < half) {
                long p = static_cast<long>(pow2) - 1 - k;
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
    Kez_Free(padded);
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
    four1(padded, pow2, -1);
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
