// kezVecMath.cpp --
//
// The named functions of vector expressions (sin(v), mean(v), sort(v) ...)
// with the statistics behind them, and the procedures of the special
// indices min, max, mean, sum and prod.  Empty (non-finite) elements are
// skipped, except where an order statistic picks one.

#if defined(__GNUC__) && !defined(__clang__)
// The element loops are the toolkit's bulk-numeric path.
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kezVecInt.h"

#if defined(__x86_64__) && defined(__GLIBC__)
#include <dlfcn.h>
#include <immintrin.h>
// The intrinsics below need an x86-64 processor and libmvec comes with glibc, so both are tested.
// Elsewhere the scalar loop of Kez_Vec_PointFuncTo does the whole vector.
#define KEZ_VEC_LIBMVEC 1
#endif

namespace {

// The elements of the vector's index range.
struct Span {
    // Borrowed from the vector: the pointer goes stale as soon as the vector is resized or reset.
    const double *values;
    int n;
};

// Clamps first..last to the elements that exist. With length 5, first 2 and last 9 the span starts
// at element 2 and has 3 values; an empty vector has last -1 and gets a span of 0.
Span
RangeOf(Kez_Vector *vecPtr)
{
    int first = std::max(vecPtr->first, 0);
    int last = std::min(vecPtr->last, vecPtr->length - 1);
    if (last < first) {
        return {vecPtr->values, 0};
    }
    return {vecPtr->values + first, last - first + 1};
}

// The table keeps each procedure as a void pointer, and the row's kind procedure casts it back to
// one of these types. A row that pairs a procedure with the wrong kind would be called through the
// wrong signature.
typedef double (PointProc)(double);
typedef double (ScalarProc)(Kez_Vector *);
typedef int (VectorProc)(Kez_Vector *);
typedef double (NoArgsProc)(void);

// Compensated (Kahan) summation of the non-empty elements, in four
// interleaved lanes that are then added the same way: the lanes keep the
// processor's adders busy, and each lane keeps its own compensation.
void
KahanSum(Kez_Vector *vecPtr, double *sumPtr, double *countPtr)
{
    Span s = RangeOf(vecPtr);
    double sum[4] = {0, 0, 0, 0}, c[4] = {0, 0, 0, 0};
    long count = 0;
    int i = 0;
    // With 10 elements the lanes take 0 to 7 and the loop after this one adds 8 and 9 to lane 0.
    for (; i + 4 <= s.n; i += 4) {
        for (int k = 0; k < 4; k++) {
            double x = s.values[i + k];
            bool finite = Kez_VecFinite(x);
            count += finite;
            // An empty element adds 0 instead of taking a branch. c[k] is how much the last
            // addition overshot the exact sum through rounding, so it is taken off the next
            // element.
            double y = (finite ? x : 0.0) - c[k];
            double t = sum[k] + y;
            c[k] = (t - sum[k]) - y;
            sum[k] = t;
        }
    }
    for (; i < s.n; i++) {
        double x = s.values[i];
        bool finite = Kez_VecFinite(x);
        count += finite;
        double y = (finite ? x : 0.0) - c[0];
        double t = sum[0] + y;
        c[0] = (t - sum[0]) - y;
        sum[0] = t;
    }
    double total = 0.0, comp = 0.0;
    for (int k = 0; k < 4; k++) {
        // The correction a lane still owes is applied before its sum joins the total.
        double y = (sum[k] - c[k]) - comp;
        double t = total + y;
        comp = (t - total) - y;
        total = t;
    }
    *sumPtr = total;
    *countPtr = static_cast<double>(count);
}

double
Sum(Kez_Vector *vecPtr)
{
    double sum, count;
    KahanSum(vecPtr, &sum, &count);
    return sum;
}

double
Count(Kez_Vector *vecPtr)
{
    Span s = RangeOf(vecPtr);
    int count = 0;
    for (int i = 0; i < s.n; i++) {
        count += Kez_VecFinite(s.values[i]);
    }
    return count;
}

// With no non-empty element there is no mean, and the NaN returned makes Kez_Vec_ScalarFunc report
// a math error. Sum gives 0 in the same case.
double
Mean(Kez_Vector *vecPtr)
{
    double sum, n;
    KahanSum(vecPtr, &sum, &n);
    if (n == 0) {
        return kezNaN;
    }
    return sum / n;
}

// Starts at 1, so a range without values yields 1. A product that overflows to infinity is refused
// later by Kez_Vec_ScalarFunc.
double
Product(Kez_Vector *vecPtr)
{
    Span s = RangeOf(vecPtr);
    double prod = 1.0;
    for (int i = 0; i < s.n; i++) {
        if (Kez_VecFinite(s.values[i])) {
            prod *= s.values[i];
        }
    }
    return prod;
}

// Sums of powers of the deviations from the mean.
struct Moments {
    // s1 adds absolute deviations, s2 to s4 their second to fourth powers. n is a double so that
    // the callers' divisions are not integer ones.
    double n, mean, s1, s2, s3, s4;
};

// Two passes, since the deviations need the finished mean. With fewer than two values the sums and
// the mean stay 0, and callers must test n before they divide.
Moments
MomentsOf(Kez_Vector *vecPtr)
{
    Moments m = {Count(vecPtr), 0, 0, 0, 0, 0};
    if (m.n < 2) {
        return m;
    }
    m.mean = Mean(vecPtr);
    Span s = RangeOf(vecPtr);
    for (int i = 0; i < s.n; i++) {
        double x = s.values[i];
        if (!Kez_VecFinite(x)) {
            continue;
        }
        double d = x - m.mean;
        double d2 = d * d;
        m.s1 += fabs(d);
        m.s2 += d2;
        m.s3 += d2 * d;
        m.s4 += d2 * d2;
    }
    return m;
}

double
Variance(Kez_Vector *vecPtr)
{
    Moments m = MomentsOf(vecPtr);
    // Divides by n - 1: for 2, 4, 6 the mean is 4, s2 is 8 and the variance is 4.
    return (m.n < 2) ? 0.0 : m.s2 / (m.n - 1);
}

double
StdDeviation(Kez_Vector *vecPtr)
{
    double v = Variance(vecPtr);
    return (v > 0.0) ? sqrt(v) : 0.0;
}

double
AvgDeviation(Kez_Vector *vecPtr)
{
    Moments m = MomentsOf(vecPtr);
    // Divides by n, not n - 1: 2, 4, 6 gives 4 / 3.
    return (m.n < 2) ? 0.0 : m.s1 / m.n;
}

double
Skew(Kez_Vector *vecPtr)
{
    Moments m = MomentsOf(vecPtr);
    if (m.n < 2) {
        return 0.0;
    }
    double v = m.s2 / (m.n - 1);
    // v * sqrt(v) is the cube of the standard deviation. For 1, 1, 4 the mean is 2, s2 and s3 are
    // both 6 and v is 3, which gives about 0.385.
    return m.s3 / (m.n * v * sqrt(v));
}

double
Kurtosis(Kez_Vector *vecPtr)
{
    Moments m = MomentsOf(vecPtr);
    if (m.n < 2) {
        return 0.0;
    }
    double v = m.s2 / (m.n - 1);
    // Equal values have no variance; without this test 0 / 0 would give a NaN and the function
    // would fail.
    if (v == 0.0) {
        return 0.0;
    }
    // Taking off 3 puts a normal distribution at 0.
    return m.s4 / (m.n * v * v) - 3.0;
}

// The values in increasing order, empty values after all others.
std::vector<double>
Sorted(Kez_Vector *vecPtr)
{
    Span s = RangeOf(vecPtr);
    // Works on a copy, so the vector keeps its order. The empty values are split off before
    // sorting because a NaN breaks the ordering that std::sort requires.
    std::vector<double> v(s.values, s.values + s.n);
    auto split = std::stable_partition(v.begin(), v.end(), Kez_VecFinite);
    std::sort(v.begin(), split);
    return v;
}

// Empty elements count in n and sort last, so they shift the middle: 1, 2, 3 and a NaN give n 4, m
// 1 and (2 + 3) / 2 = 2.5. An empty range gives -DBL_MAX, which is finite and therefore stored as
// a result rather than reported as an error.
double
Median(Kez_Vector *vecPtr)
{
    std::vector<double> s = Sorted(vecPtr);
    size_t n = s.size();
    if (n == 0) {
        return -DBL_MAX;
    }
    size_t m = (n - 1) / 2;
    return (n & 1) ? s[m] : (s[m] + s[m + 1]) * 0.5;
}

// With 7 values m is 3 and i is 1, so the result is the second smallest. Up to three values the
// smallest one stands in for the quartile.
double
Q1(Kez_Vector *vecPtr)
{
    std::vector<double> s = Sorted(vecPtr);
    size_t n = s.size();
    if (n == 0) {
        return -DBL_MAX;
    }
    if (n <= 3) {
        return s[0];
    }
    size_t m = (n - 1) / 2;
    size_t i = m / 2;
    return (m & 1) ? s[i] : (s[i] + s[i + 1]) * 0.5;
}

// With 7 values m is 3 and i is 5, the second largest. An even m means at least 5 values here,
// which keeps i + 1 inside the array.
double
Q3(Kez_Vector *vecPtr)
{
    std::vector<double> s = Sorted(vecPtr);
    size_t n = s.size();
    if (n == 0) {
        return -DBL_MAX;
    }
    if (n <= 3) {
        return s[n - 1];
    }
    size_t m = (n - 1) / 2;
    size_t i = (n + m) / 2;
    return (m & 1) ? s[i] : (s[i] + s[i + 1]) * 0.5;
}

// Negative zero compares equal to 0 and is not counted either.
double
Nonzeros(Kez_Vector *vecPtr)
{
    Span s = RangeOf(vecPtr);
    int count = 0;
    for (int i = 0; i < s.n; i++) {
        count += Kez_VecFinite(s.values[i]) && s.values[i] != 0.0;
    }
    return count;
}

// Counts empty elements too, unlike Count.
double
Length(Kez_Vector *vecPtr)
{
    return RangeOf(vecPtr).n;
}

// Rescales in place to 0..1 over the whole length, not the index range: 2, 4, 6 becomes 0, 0.5, 1.
// Equal values are left as they are, since their range of 0 can't be divided by.
int
Norm(Kez_Vector *vecPtr)
{
    double lo = 0.0, hi = 0.0;
    bool found = false;
    for (int i = 0; i < vecPtr->length; i++) {
        double x = vecPtr->values[i];
        if (!Kez_VecFinite(x)) {
            continue;
        }
        if (!found) {
            lo = hi = x;
            found = true;
        } else {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    if (found && hi > lo) {
        double range = hi - lo;
        for (int i = 0; i < vecPtr->length; i++) {
            double x = vecPtr->values[i];
            if (Kez_VecFinite(x)) {
                vecPtr->values[i] = (x - lo) / range;
            }
        }
    }
    return TCL_OK;
}

// Sorts the whole vector in place; the empty elements move to the end and keep their order among
// themselves.
int
Sort(Kez_Vector *vecPtr)
{
    double *v = vecPtr->values;
    double *split = std::stable_partition(v, v + vecPtr->length, Kez_VecFinite);
    std::sort(v, split);
    return TCL_OK;
}

double
Fabs(double x)
{
    return (x >= 0.0) ? x : -x;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double
Round(double x)
{
    return (x >= 0.0) ? floor(x + 0.5) : ceil(x - 0.5);
}

// Draws from the process-wide generator that Kez_Vec_GetInterpData seeds; results are at least 0
// and below 1.
double
Random(void)
{
    return drand48();
}

#define PROC(p) reinterpret_cast<void *>(p)
// The cast picks the double version of functions such as sin, which <cmath> overloads for other
// types.
#define POINT(f) PROC(static_cast<PointProc *>(f))

// Shared by every interpreter; the table's rows are never freed.
const Kez_MathFunction mathFunctions[] = {
    {"abs", Kez_Vec_PointFunc, POINT(Fabs)},
    {"acos", Kez_Vec_PointFunc, POINT(acos)},
    {"adev", Kez_Vec_ScalarFunc, PROC(AvgDeviation)},
    {"asin", Kez_Vec_PointFunc, POINT(asin)},
    {"asinh", Kez_Vec_PointFunc, POINT(asinh)},
    {"atan", Kez_Vec_PointFunc, POINT(atan)},
    {"ceil", Kez_Vec_PointFunc, POINT(ceil)},
    {"cos", Kez_Vec_PointFunc, POINT(cos)},
    {"cosh", Kez_Vec_PointFunc, POINT(cosh)},
    {"exp", Kez_Vec_PointFunc, POINT(exp)},
    {"floor", Kez_Vec_PointFunc, POINT(floor)},
    {"kurtosis", Kez_Vec_ScalarFunc, PROC(Kurtosis)},
    {"length", Kez_Vec_ScalarFunc, PROC(Length)},
    {"log", Kez_Vec_PointFunc, POINT(log)},
    {"log10", Kez_Vec_PointFunc, POINT(log10)},
    {"max", Kez_Vec_ScalarFunc, PROC(Kez_VecMax)},
    {"mean", Kez_Vec_ScalarFunc, PROC(Mean)},
    {"median", Kez_Vec_ScalarFunc, PROC(Median)},
    {"min", Kez_Vec_ScalarFunc, PROC(Kez_VecMin)},
    {"nonempty", Kez_Vec_ScalarFunc, PROC(Count)},
    {"nonzero", Kez_Vec_ScalarFunc, PROC(Nonzeros)},
    {"norm", Kez_Vec_VectorFunc, PROC(Norm)},
    {"prod", Kez_Vec_ScalarFunc, PROC(Product)},
    {"q1", Kez_Vec_ScalarFunc, PROC(Q1)},
    {"q2", Kez_Vec_ScalarFunc, PROC(Median)},
    {"q3", Kez_Vec_ScalarFunc, PROC(Q3)},
    {"random", Kez_Vec_PointNoArgsFunc, PROC(Random)},
    {"round", Kez_Vec_PointFunc, POINT(Round)},
    {"sdev", Kez_Vec_ScalarFunc, PROC(StdDeviation)},
    {"sin", Kez_Vec_PointFunc, POINT(sin)},
    {"sinh", Kez_Vec_PointFunc, POINT(sinh)},
    {"skew", Kez_Vec_ScalarFunc, PROC(Skew)},
    {"sort", Kez_Vec_VectorFunc, PROC(Sort)},
    {"sqrt", Kez_Vec_PointFunc, POINT(sqrt)},
    {"sum", Kez_Vec_ScalarFunc, PROC(Sum)},
    {"tan", Kez_Vec_PointFunc, POINT(tan)},
    {"tanh", Kez_Vec_PointFunc, POINT(tanh)},
    {"var", Kez_Vec_ScalarFunc, PROC(Variance)},
    {nullptr, nullptr, nullptr},
};

}  // namespace

#ifdef KEZ_VEC_LIBMVEC
namespace {

// The platform math library's vector forms of sin and cos (libmvec), found
// at run time: they compute several elements per call, as numpy does, and
// like the scalar forms they set errno only for infinite arguments, which
// never reach them.
struct VectorMath {
    // A pointer stays null when the library, the symbol or the processor feature is absent, and
    // VectorPoint then tries the next choice.
    void *sin4 = nullptr, *cos4 = nullptr;  // AVX2, four lanes
    void *sin2 = nullptr, *cos2 = nullptr;  // SSE2, two lanes
};

// Looks once per process, and a failed search is not repeated. The library is not closed, because
// the pointers into it stay in use.
const VectorMath &
GetVectorMath()
{
    static VectorMath vm;
    static bool done = false;
    if (!done) {
        done = true;
        void *handle = dlopen("libmvec.so.1", RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            // The four-lane code would stop on an illegal instruction on a processor without AVX2.
            if (__builtin_cpu_supports("avx2")) {
                vm.sin4 = dlsym(handle, "_ZGVdN4v_sin");
                vm.cos4 = dlsym(handle, "_ZGVdN4v_cos");
            }
            vm.sin2 = dlsym(handle, "_ZGVbN2v_sin");
            vm.cos2 = dlsym(handle, "_ZGVbN2v_cos");
        }
    }
    return vm;
}

// Empty elements are passed as 0 and keep their value.
__attribute__((target("avx2"))) void
Apply4(void *fn, const double *src, double *v, int n, int *donePtr)
{
    auto f = reinterpret_cast<__m256d (*)(__m256d)>(fn);
    const __m256d limit = _mm256_set1_pd(1.7976931348623157e308);
    const __m256d signMask = _mm256_set1_pd(-0.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d x = _mm256_loadu_pd(src + i);
        // Clearing the sign bit gives |x|, and the ordered comparison is false for a NaN, so the
        // mask is set just for finite lanes. It turns the others into 0 before the call and brings
        // their original value back after it.
        __m256d finite =
            _mm256_cmp_pd(_mm256_andnot_pd(signMask, x), limit, _CMP_LE_OQ);
        __m256d r = f(_mm256_and_pd(x, finite));
        _mm256_storeu_pd(v + i, _mm256_blendv_pd(x, r, finite));
    }
    *donePtr = i;
}

void
Apply2(void *fn, const double *src, double *v, int n, int *donePtr)
{
    auto f = reinterpret_cast<__m128d (*)(__m128d)>(fn);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        double a = src[i], b = src[i + 1];
        bool fa = Kez_VecFinite(a), fb = Kez_VecFinite(b);
        // _mm_set_pd takes the high lane first, hence b before a.
        __m128d r = f(_mm_set_pd(fb ? b : 0.0, fa ? a : 0.0));
        double out[2];
        _mm_storeu_pd(out, r);
        v[i] = fa ? out[0] : a;
        v[i + 1] = fb ? out[1] : b;
    }
    *donePtr = i;
}

// Applies sin or cos to the elements by the vector forms; returns how many
// leading elements were done (the rest go through the scalar form).
int
VectorPoint(PointProc *f, const double *src, double *v, int n)
{
    PointProc *sinProc = sin, *cosProc = cos;
    // The typed pointers select the double overloads, so that they compare equal to the table's
    // entries. Any other function returns 0 here and runs wholly in the scalar loop.
    if (f != sinProc && f != cosProc) {
        return 0;
    }
    const VectorMath &vm = GetVectorMath();
    void *fn4 = (f == sinProc) ? vm.sin4 : vm.cos4;
    void *fn2 = (f == sinProc) ? vm.sin2 : vm.cos2;
    int done = 0;
    // Of 10 elements Apply4 does 8 and the caller's scalar loop the last 2.
    if (fn4 != nullptr) {
        Apply4(fn4, src, v, n, &done);
    } else if (fn2 != nullptr) {
        Apply2(fn2, src, v, n, &done);
    }
    return done;
}

}  // namespace
#endif

// Element-wise from SRC into DEST (which may be SRC): each non-empty
// element x becomes f(x), the empty ones are copied.  A result that is not
// finite, or errno set by the call, fails with that result.
int
Kez_Vec_PointFuncTo(void *proc, Tcl_Interp *interp, const double *src,
                    double *dest, int n)
{
    auto *f = reinterpret_cast<PointProc *>(proc);
    int start = 0;
#ifdef KEZ_VEC_LIBMVEC
    start = VectorPoint(f, src, dest, n);
#endif
    // Cleared after the vector pass, whose library lookup may have set it, and because successful
    // math calls don't reset it.
    errno = 0;
    for (int i = start; i < n; i++) {
        double x = src[i];
        if (!Kez_VecFinite(x)) {
            dest[i] = x;
            continue;
        }
        double r = (*f)(x);
        // Elements before the failing one are already written, so an operand worked on in place is
        // left partly converted. log(0) is such a failure: its result is infinite.
        if (errno != 0 || !Kez_VecFinite(r)) {
            Kez_Vec_MathError(interp, r);
            return TCL_ERROR;
        }
        dest[i] = r;
    }
    return TCL_OK;
}

// Element-wise, in place on the expression's private operand.
int
Kez_Vec_PointFunc(void *proc, Tcl_Interp *interp, Kez_Vector *vecPtr)
{
    return Kez_Vec_PointFuncTo(proc, interp, vecPtr->values, vecPtr->values,
                               vecPtr->length);
}

// Reduces the vector to one element holding the result. The value is computed first, because
// changing the length also resets the range and the elements that the procedure reads.
int
Kez_Vec_ScalarFunc(void *proc, Tcl_Interp *interp, Kez_Vector *vecPtr)
{
    auto *f = reinterpret_cast<ScalarProc *>(proc);
    errno = 0;
    double x = (*f)(vecPtr);
    if (errno != 0 || !Kez_VecFinite(x)) {
        Kez_Vec_MathError(interp, x);
        return TCL_ERROR;
    }
    if (Kez_Vec_ChangeLength(interp, vecPtr, 1) != TCL_OK) {
        return TCL_ERROR;
    }
    vecPtr->values[0] = x;
    return TCL_OK;
}

// Passes the procedure's own code on, with no check of errno or of the values.
int
Kez_Vec_VectorFunc(void *proc, Tcl_Interp *, Kez_Vector *vecPtr)
{
    return (*reinterpret_cast<VectorProc *>(proc))(vecPtr);
}

// The old values don't matter; the operand just decides how many numbers are drawn.
int
Kez_Vec_PointNoArgsFunc(void *proc, Tcl_Interp *, Kez_Vector *vecPtr)
{
    auto *f = reinterpret_cast<NoArgsProc *>(proc);
    for (int i = 0; i < vecPtr->length; i++) {
        vecPtr->values[i] = (*f)();
    }
    return TCL_OK;
}

extern "C" void
Kez_Vec_InstallMathFunctions(Kez_HashTable *tablePtr)
{
    for (const Kez_MathFunction *mathPtr = mathFunctions; mathPtr->name != nullptr;
         mathPtr++) {
        int isNew;
        Kez_HashEntry *hPtr =
            Kez_CreateHashEntry(tablePtr, mathPtr->name, &isNew);
        // The entry points at the static row itself. The cast removes const to suit the table's
        // value type, so nothing may write through it.
        Kez_SetHashValue(hPtr, const_cast<Kez_MathFunction *>(mathPtr));
    }
}

extern "C" void
Kez_Vec_UninstallMathFunctions(Kez_HashTable *tablePtr)
{
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        auto *mathPtr = static_cast<Kez_MathFunction *>(Kez_GetHashValue(hPtr));
        // The rows of the static table that were installed have names, so this test keeps them
        // from being handed to Kez_Free.
        if (mathPtr->name == nullptr) {
            Kez_Free(mathPtr);
        }
    }
}

// These procedures work on the vector's first..last, so whoever calls one must set the range
// beforehand, as Kez_Vec_VarTrace does.
extern "C" void
Kez_Vec_InstallSpecialIndices(Kez_HashTable *tablePtr)
{
    static const struct {
        const char *name;
        Kez_VectorIndexProc *proc;
    } procs[] = {
        {"min", Kez_VecMin}, {"max", Kez_VecMax}, {"mean", Mean},
        {"sum", Sum},        {"prod", Product},
    };
    for (const auto &p : procs) {
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, p.name, &isNew);
        Kez_SetHashValue(hPtr, reinterpret_cast<ClientData>(p.proc));
    }
}
