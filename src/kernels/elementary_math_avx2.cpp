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
#include "kernels/ops_avx2.h"

namespace sheen::fastmath {
namespace {

constexpr int kLanes = 4;

// The AVX2 operation record (kernels/ops_avx2.h).
using V = Avx2Ops;

__m256d NegateWhere(__m256d mask, __m256d v) {
    return _mm256_xor_pd(v, _mm256_and_pd(mask, V::Double(-0.0)));
}

// The float x with the sign of `signSource` flipped into it (x ^ sign bit).
__m128 WithSignOf(__m128 signSource, __m128 x) {
    return _mm_xor_ps(x, _mm_and_ps(signSource, _mm_set1_ps(-0.0f)));
}

// Rounds each lane when every value within y * (1 +- kFastBound) rounds to
// the same float; returns the bit mask of the lanes so decided.
int RoundIfDecided(__m256d y, __m128& rounded) {
    const __m256d error = V::Mul(V::Abs(y), V::Double(kFastBound));
    const __m128 low = _mm256_cvtpd_ps(V::Sub(y, error));
    const __m128 high = _mm256_cvtpd_ps(V::Add(y, error));
    rounded = low;
    return _mm_movemask_ps(_mm_cmpeq_ps(low, high));
}

// c[0] + c[1] y + ... + c[7] y^7 in Estrin's order.
__m256d Estrin8(const std::array<double, 8>& c, __m256d y) {
    const __m256d y2 = V::Mul(y, y);
    const __m256d y4 = V::Mul(y2, y2);
    // c[i] + c[i + 1] y
    const auto pair = [&](int i) {
        return V::Add(V::Double(c[i]), V::Mul(V::Double(c[i + 1]), y));
    };
    const __m256d low = V::Add(pair(0), V::Mul(y2, pair(2)));
    const __m256d high = V::Add(pair(4), V::Mul(y2, pair(6)));
    return V::Add(low, V::Mul(y4, high));
}

// Inlined into the batch loops so that results and constants stay in
// registers across a step.
[[gnu::always_inline]] inline int Atan4(__m128 argument, __m128& result) {
    const __m256d x = _mm256_cvtps_pd(argument);
    const __m256d ax = V::Abs(x);
    const __m256d finite = V::Less(ax, V::Double(__builtin_inf()));
    // atan(t) = atan(c) + atan((t - c) / (1 + t c)) with c = k/64 nearest to
    // t = ax, or to t = 1/ax above 1 (inverted).
    const __m256d inverted = _mm256_cmp_pd(ax, V::Double(1.0), _CMP_GT_OQ);
    const __m256d direct = V::Add(V::Mul(ax, V::Double(64.0)), V::Double(0.5));
    const __m256d reciprocal = V::Add(V::Div(V::Double(64.0), ax), V::Double(0.5));
    // Truncation of a non-negative v + 0.5 rounds v; the bound keeps NaN
    // lanes (converted to INT_MIN) inside the table.
    const __m128i k = _mm_min_epu32(_mm256_cvttpd_epi32(V::Select(inverted, reciprocal, direct)),
                                    _mm_set1_epi32(64));
    const __m256d c = V::Mul(_mm256_cvtepi32_pd(k), V::Double(1.0 / 64.0));  // k / 64, exact
    const __m256d num = V::Select(inverted, V::Sub(V::Double(1.0), V::Mul(c, ax)), V::Sub(ax, c));
    const __m256d den = V::Select(inverted, V::Add(ax, c), V::Add(V::Double(1.0), V::Mul(ax, c)));
    const __m256d u = V::Div(num, den);
    const __m256d u2 = V::Mul(u, u);
    const __m256d u4 = V::Mul(u2, u2);
    const std::array<double, 5>& a = kAtanSeries;
    const __m256d p0 = V::Add(V::Double(a[0]), V::Mul(V::Double(a[1]), u2));
    const __m256d p2 = V::Add(V::Double(a[2]), V::Mul(V::Double(a[3]), u2));
    const __m256d p = V::Add(p0, V::Mul(u4, V::Add(p2, V::Mul(u4, V::Double(a[4])))));
    const __m256d au = V::Add(u, V::Mul(V::Mul(u, u2), p));
    // Four plain loads: faster than a gather instruction on the processors
    // measured.
    const double* table = kAtanTableHigh.data();
    const __m256d tableValue =
        _mm256_setr_pd(table[_mm_cvtsi128_si32(k)], table[_mm_extract_epi32(k, 1)],
                       table[_mm_extract_epi32(k, 2)], table[_mm_extract_epi32(k, 3)]);
    const __m256d fast = V::Select(inverted, V::Sub(V::Sub(V::Double(kHalfPiHigh), tableValue), au),
                                   V::Add(tableValue, au));
    __m128 rounded;
    const int decided = RoundIfDecided(fast, rounded) & _mm256_movemask_pd(finite);
    result = WithSignOf(argument, rounded);
    return decided;
}

[[gnu::always_inline]] inline int SinCos4(__m128 argument, __m128& sine, __m128& cosine) {
    const __m256d ax = V::Abs(_mm256_cvtps_pd(argument));
    const __m256d moderate = V::Less(ax, V::Double(kModerateLimit));  // false for inf and NaN
    const __m256d small = V::Less(ax, V::Double(kReductionThreshold));

    // ax - k pi/2 in three parts, as the scalar moderate reduction.
    const __m128i kInteger =
        _mm256_cvttpd_epi32(V::Add(V::Mul(ax, V::Double(kTwoOverPi)), V::Double(0.5)));
    const __m256d k = _mm256_cvtepi32_pd(kInteger);
    const __m256d t = V::Sub(ax, V::Mul(k, V::Double(kHalfPi1)));
    const __m256d second = V::Negate(V::Mul(k, V::Double(kHalfPi2)));
    const __m256d sum = V::Add(t, second);  // TwoSum(t, second)
    const __m256d secondPart = V::Sub(sum, t);
    const __m256d sumLow = V::Add(V::Sub(t, V::Sub(sum, secondPart)), V::Sub(second, secondPart));
    const __m256d lo = V::Sub(sumLow, V::Mul(k, V::Double(kHalfPi3)));
    const __m256d reducedHigh = V::Add(sum, lo);  // FastTwoSum(sum, lo)
    const __m256d reducedLow = V::Sub(lo, V::Sub(reducedHigh, sum));

    const __m256d r = V::Select(small, ax, reducedHigh);
    const __m256d rLow = V::Select(small, V::Double(0.0), reducedLow);
    const __m256i quadrant = _mm256_andnot_si256(
        _mm256_castpd_si256(small),
        _mm256_cvtepi32_epi64(_mm_and_si128(kInteger, _mm_set1_epi32(3))));

    // FastSin and FastCos of the reduced argument.
    const __m256d r2 = V::Mul(r, r);
    const __m256d fastSin = V::Add(r, V::Add(V::Mul(V::Mul(r, r2), Estrin8(kSinSeries, r2)), rLow));
    const __m256d cosSeries = V::Add(V::Double(-0.5), V::Mul(r2, Estrin8(kCosSeries, r2)));
    const __m256d fastCos = V::Add(V::Double(1.0), V::Sub(V::Mul(r2, cosSeries), V::Mul(r, rLow)));

    // Odd quadrants swap sine and cosine; sine is negative in quadrants 2
    // and 3, cosine in 1 and 2.
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i two = _mm256_set1_epi64x(2);
    const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(quadrant, one), one));
    const __m256d lowerHalf =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(quadrant, two), two));
    const __m256d sinValue = NegateWhere(lowerHalf, V::Select(odd, fastCos, fastSin));
    const __m256d cosValue = NegateWhere(_mm256_xor_pd(odd, lowerHalf), V::Select(odd, fastSin, fastCos));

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
