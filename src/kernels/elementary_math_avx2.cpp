// Four-lane form of the first evaluation of CrAtanf and CrSinCosf. Compiled
// with -mavx2 -mno-fma: every product is rounded before it is added, and each
// lane runs the scalar code's double operations in the scalar order, with
// selects in place of its branches. A lane whose float is not certain, or
// whose argument the scalar code treats apart (not finite, or too large for
// the short reduction), is handed to the scalar function, so every result is
// the scalar one.
#include "kernels/elementary_math.h"
#include "kernels/elementary_math_fast.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace sheen::fastmath {
namespace {

constexpr int kLanes = 4;

__m256d Set(double c) { return _mm256_set1_pd(c); }
__m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
__m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
__m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
__m256d Abs(__m256d v) { return _mm256_andnot_pd(Set(-0.0), v); }
__m256d Negate(__m256d v) { return _mm256_xor_pd(v, Set(-0.0)); }
__m256d NegateWhere(__m256d mask, __m256d v) {
    return _mm256_xor_pd(v, _mm256_and_pd(mask, Set(-0.0)));
}
__m256d Select(__m256d mask, __m256d ifTrue, __m256d ifFalse) {
    return _mm256_blendv_pd(ifFalse, ifTrue, mask);
}
__m256d Less(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }

// The float x with the sign of `signSource` flipped into it (x ^ sign bit).
__m128 WithSignOf(__m128 signSource, __m128 x) {
    return _mm_xor_ps(x, _mm_and_ps(signSource, _mm_set1_ps(-0.0f)));
}

// Rounds each lane when every value within y * (1 +- kFastBound) rounds to
// the same float; returns the bit mask of the lanes so decided.
int RoundIfDecided(__m256d y, __m128& rounded) {
    const __m256d error = Mul(Abs(y), Set(kFastBound));
    const __m128 low = _mm256_cvtpd_ps(Sub(y, error));
    const __m128 high = _mm256_cvtpd_ps(Add(y, error));
    rounded = low;
    return _mm_movemask_ps(_mm_cmpeq_ps(low, high));
}

// c[0] + c[1] y + ... + c[7] y^7 in Estrin's order.
__m256d Estrin8(const std::array<double, 8>& c, __m256d y) {
    const __m256d y2 = Mul(y, y);
    const __m256d y4 = Mul(y2, y2);
    const __m256d low = Add(Add(Set(c[0]), Mul(Set(c[1]), y)), Mul(y2, Add(Set(c[2]), Mul(Set(c[3]), y))));
    const __m256d high = Add(Add(Set(c[4]), Mul(Set(c[5]), y)), Mul(y2, Add(Set(c[6]), Mul(Set(c[7]), y))));
    return Add(low, Mul(y4, high));
}

// Inlined into the batch loops so that results and constants stay in
// registers across a step.
[[gnu::always_inline]] inline int Atan4(__m128 argument, __m128& result) {
    const __m256d x = _mm256_cvtps_pd(argument);
    const __m256d ax = Abs(x);
    const __m256d finite = Less(ax, Set(__builtin_inf()));
    // atan(t) = atan(c) + atan((t - c) / (1 + t c)) with c = k/64 nearest to
    // t = ax, or to t = 1/ax above 1 (inverted).
    const __m256d inverted = _mm256_cmp_pd(ax, Set(1.0), _CMP_GT_OQ);
    const __m256d direct = Add(Mul(ax, Set(64.0)), Set(0.5));
    const __m256d reciprocal = Add(_mm256_div_pd(Set(64.0), ax), Set(0.5));
    // Truncation of a non-negative v + 0.5 rounds v; the bound keeps NaN
    // lanes (converted to INT_MIN) inside the table.
    const __m128i k = _mm_min_epu32(_mm256_cvttpd_epi32(Select(inverted, reciprocal, direct)),
                                    _mm_set1_epi32(64));
    const __m256d c = Mul(_mm256_cvtepi32_pd(k), Set(1.0 / 64.0));  // k / 64, exact
    const __m256d num = Select(inverted, Sub(Set(1.0), Mul(c, ax)), Sub(ax, c));
    const __m256d den = Select(inverted, Add(ax, c), Add(Set(1.0), Mul(ax, c)));
    const __m256d u = _mm256_div_pd(num, den);
    const __m256d u2 = Mul(u, u);
    const __m256d u4 = Mul(u2, u2);
    const std::array<double, 5>& a = kAtanSeries;
    const __m256d p = Add(Add(Set(a[0]), Mul(Set(a[1]), u2)),
                          Mul(u4, Add(Add(Set(a[2]), Mul(Set(a[3]), u2)), Mul(u4, Set(a[4])))));
    const __m256d au = Add(u, Mul(Mul(u, u2), p));
    // Four plain loads: faster than a gather instruction on the processors
    // measured.
    const double* table = kAtanTableHigh.data();
    const __m256d tableValue =
        _mm256_setr_pd(table[_mm_cvtsi128_si32(k)], table[_mm_extract_epi32(k, 1)],
                       table[_mm_extract_epi32(k, 2)], table[_mm_extract_epi32(k, 3)]);
    const __m256d fast =
        Select(inverted, Sub(Sub(Set(kHalfPiHigh), tableValue), au), Add(tableValue, au));
    __m128 rounded;
    const int decided = RoundIfDecided(fast, rounded) & _mm256_movemask_pd(finite);
    result = WithSignOf(argument, rounded);
    return decided;
}

[[gnu::always_inline]] inline int SinCos4(__m128 argument, __m128& sine, __m128& cosine) {
    const __m256d ax = Abs(_mm256_cvtps_pd(argument));
    const __m256d moderate = Less(ax, Set(kModerateLimit));  // false for inf and NaN
    const __m256d small = Less(ax, Set(kReductionThreshold));

    // ax - k pi/2 in three parts, as the scalar moderate reduction.
    const __m128i kInteger = _mm256_cvttpd_epi32(Add(Mul(ax, Set(kTwoOverPi)), Set(0.5)));
    const __m256d k = _mm256_cvtepi32_pd(kInteger);
    const __m256d t = Sub(ax, Mul(k, Set(kHalfPi1)));
    const __m256d second = Negate(Mul(k, Set(kHalfPi2)));
    const __m256d sum = Add(t, second);  // TwoSum(t, second)
    const __m256d secondPart = Sub(sum, t);
    const __m256d sumLow = Add(Sub(t, Sub(sum, secondPart)), Sub(second, secondPart));
    const __m256d lo = Sub(sumLow, Mul(k, Set(kHalfPi3)));
    const __m256d reducedHigh = Add(sum, lo);  // FastTwoSum(sum, lo)
    const __m256d reducedLow = Sub(lo, Sub(reducedHigh, sum));

    const __m256d r = Select(small, ax, reducedHigh);
    const __m256d rLow = Select(small, Set(0.0), reducedLow);
    const __m256i quadrant = _mm256_andnot_si256(
        _mm256_castpd_si256(small),
        _mm256_cvtepi32_epi64(_mm_and_si128(kInteger, _mm_set1_epi32(3))));

    // FastSin and FastCos of the reduced argument.
    const __m256d r2 = Mul(r, r);
    const __m256d fastSin = Add(r, Add(Mul(Mul(r, r2), Estrin8(kSinSeries, r2)), rLow));
    const __m256d fastCos = Add(
        Set(1.0), Sub(Mul(r2, Add(Set(-0.5), Mul(r2, Estrin8(kCosSeries, r2)))), Mul(r, rLow)));

    // Odd quadrants swap sine and cosine; sine is negative in quadrants 2
    // and 3, cosine in 1 and 2.
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i two = _mm256_set1_epi64x(2);
    const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(quadrant, one), one));
    const __m256d lowerHalf =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(quadrant, two), two));
    const __m256d sinValue = NegateWhere(lowerHalf, Select(odd, fastCos, fastSin));
    const __m256d cosValue = NegateWhere(_mm256_xor_pd(odd, lowerHalf), Select(odd, fastSin, fastCos));

    __m128 roundedSine;
    __m128 roundedCosine;
    const int decided = RoundIfDecided(sinValue, roundedSine) &
                        RoundIfDecided(cosValue, roundedCosine) & _mm256_movemask_pd(moderate);
    sine = WithSignOf(argument, roundedSine);  // sin is odd, cos even
    cosine = roundedCosine;
    return decided;
}

// A group's arguments in a register and a short last group padded with
// zeros (copying it lets the stores of a whole group stay whole).
__m128 LoadGroup(const float* x, int lanes) {
    if (lanes == kLanes) return _mm_loadu_ps(x);
    float padded[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int lane = 0; lane < lanes; ++lane) padded[lane] = x[lane];
    return _mm_loadu_ps(padded);
}

void StoreGroup(__m128 values, float* out, int lanes) {
    if (lanes == kLanes) {
        _mm_storeu_ps(out, values);
        return;
    }
    float stored[kLanes];
    _mm_storeu_ps(stored, values);
    for (int lane = 0; lane < lanes; ++lane) out[lane] = stored[lane];
}

// The two batched functions, each as its lane evaluation and its scalar
// fallback with the number of results per argument.
struct AtanLanes {
    static constexpr int kResults = 1;
    static int Evaluate(__m128 arguments, __m128* values) { return Atan4(arguments, values[0]); }
    static void Fallback(float argument, float* values) { values[0] = CrAtanf(argument); }
};
struct SinCosLanes {
    static constexpr int kResults = 2;
    static int Evaluate(__m128 arguments, __m128* values) {
        return SinCos4(arguments, values[0], values[1]);
    }
    static void Fallback(float argument, float* values) { CrSinCosf(argument, values[0], values[1]); }
};

// Hands the lanes of a group that the first evaluation left undecided to
// the scalar function; rare, so kept out of the loops.
template <typename Lanes>
[[gnu::noinline]] void Undecided(__m128 arguments, __m128* values, int decided, int lanes) {
    float argument[kLanes];
    float value[Lanes::kResults][kLanes];
    _mm_storeu_ps(argument, arguments);
    for (int result = 0; result < Lanes::kResults; ++result) _mm_storeu_ps(value[result], values[result]);
    for (int lane = 0; lane < lanes; ++lane) {
        if ((decided >> lane) & 1) continue;
        float laneValues[Lanes::kResults];
        Lanes::Fallback(argument[lane], laneValues);
        for (int result = 0; result < Lanes::kResults; ++result) value[result][lane] = laneValues[result];
    }
    for (int result = 0; result < Lanes::kResults; ++result) values[result] = _mm_loadu_ps(value[result]);
}

// Two groups a step: each group's evaluation is one long chain of
// dependent operations, and a second, independent chain beside it keeps the
// units busy; a short last group is padded. The arguments stay in registers
// until the results are stored, so the results may overwrite them.
template <typename Lanes>
void Batch(const float* x, float* const* results, int count) {
    constexpr int kAllLanes = (1 << kLanes) - 1;
    int first = 0;
    for (; first + 2 * kLanes <= count; first += 2 * kLanes) {
        const __m128 argumentsA = _mm_loadu_ps(x + first);
        const __m128 argumentsB = _mm_loadu_ps(x + first + kLanes);
        __m128 valuesA[Lanes::kResults];
        __m128 valuesB[Lanes::kResults];
        const int decidedA = Lanes::Evaluate(argumentsA, valuesA);
        const int decidedB = Lanes::Evaluate(argumentsB, valuesB);
        if ((decidedA & decidedB) != kAllLanes) {
            Undecided<Lanes>(argumentsA, valuesA, decidedA, kLanes);
            Undecided<Lanes>(argumentsB, valuesB, decidedB, kLanes);
        }
        for (int result = 0; result < Lanes::kResults; ++result) {
            _mm_storeu_ps(results[result] + first, valuesA[result]);
            _mm_storeu_ps(results[result] + first + kLanes, valuesB[result]);
        }
    }
    for (; first < count; first += kLanes) {
        const int lanes = count - first < kLanes ? count - first : kLanes;
        const int wanted = (1 << lanes) - 1;
        const __m128 arguments = LoadGroup(x + first, lanes);
        __m128 values[Lanes::kResults];
        const int decided = Lanes::Evaluate(arguments, values);
        if ((decided & wanted) != wanted) Undecided<Lanes>(arguments, values, decided, lanes);
        for (int result = 0; result < Lanes::kResults; ++result)
            StoreGroup(values[result], results[result] + first, lanes);
    }
}

}  // namespace

void AtanfBatchAvx2(const float* x, float* result, int count) {
    float* const results[] = {result};
    Batch<AtanLanes>(x, results, count);
}

void SinCosfBatchAvx2(const float* x, float* sine, float* cosine, int count) {
    float* const results[] = {sine, cosine};
    Batch<SinCosLanes>(x, results, count);
}

extern const bool kAvx2BatchCompiled = true;

}  // namespace sheen::fastmath

#else

// Built without the instruction set: the path is never offered.
namespace sheen::fastmath {
extern const bool kAvx2BatchCompiled = false;
void AtanfBatchAvx2(const float*, float*, int) {}
void SinCosfBatchAvx2(const float*, float*, float*, int) {}
}  // namespace sheen::fastmath

#endif
