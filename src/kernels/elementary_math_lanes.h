// Four-lane form of the first evaluation of CrAtanf and CrSinCosf, written
// once over an operation record's four-lane doubles (kernels/ops_avx2.h:
// one register; kernels/ops_neon.h: a pair) and instantiated per instruction
// set (elementary_math_avx2.cpp, elementary_math_neon.cpp). Each lane runs
// the scalar code's double operations in the scalar order, with selects in
// place of its branches; every product rounds before it is added (no fused
// multiply-add anywhere). A lane whose float is not certain, or whose
// argument the scalar code treats apart (not finite, or too large for the
// short reduction), is handed to the scalar function, so every result is the
// scalar one.
// Include only from such a file: the records live in an anonymous namespace.
#pragma once

#include <array>

#include "kernels/elementary_math.h"
#include "kernels/elementary_math_fast.h"

namespace sheen::fastmath {
namespace {

constexpr int kLanes = 4;

template <class V>
struct TrigLanes {
    using F = typename V::Floats4;
    using D = typename V::Doubles4;

    static D Const(double c) { return V::Double4(c); }

    // Rounds each lane when every value within y * (1 +- kFastBound) rounds
    // to the same float; returns the bit mask of the lanes so decided.
    static int RoundIfDecided(D y, F& rounded) {
        const D error = V::Mul(V::Abs(y), Const(kFastBound));
        const F low = V::Narrow(V::Sub(y, error));
        const F high = V::Narrow(V::Add(y, error));
        rounded = low;
        return V::SignBits(V::Equal(low, high));
    }

    // c[0] + c[1] y + ... + c[7] y^7 in Estrin's order.
    static D Estrin8(const std::array<double, 8>& c, D y) {
        const D y2 = V::Mul(y, y);
        const D y4 = V::Mul(y2, y2);
        // c[i] + c[i + 1] y
        const auto pair = [&](int i) { return V::Add(Const(c[i]), V::Mul(Const(c[i + 1]), y)); };
        const D low = V::Add(pair(0), V::Mul(y2, pair(2)));
        const D high = V::Add(pair(4), V::Mul(y2, pair(6)));
        return V::Add(low, V::Mul(y4, high));
    }

    // Inlined into the batch loops so that results and constants stay in
    // registers across a step.
    [[gnu::always_inline]] static inline int Atan(F argument, F& result) {
        const D x = V::Widen(argument);
        const D ax = V::Abs(x);
        const auto finite = V::Less(ax, Const(__builtin_inf()));
        // atan(t) = atan(c) + atan((t - c) / (1 + t c)) with c = k/64 nearest
        // to t = ax, or to t = 1/ax above 1 (inverted).
        const auto inverted = V::Greater(ax, Const(1.0));
        const D direct = V::Add(V::Mul(ax, Const(64.0)), Const(0.5));
        const D reciprocal = V::Add(V::Div(Const(64.0), ax), Const(0.5));
        // Truncation of a non-negative v + 0.5 rounds v; the unsigned bound
        // keeps NaN lanes (whatever the conversion gives them) inside the
        // table.
        const auto k = V::MinUnsigned(V::TruncateToInt(V::Select(inverted, reciprocal, direct)), V::Int(64));
        const D c = V::Mul(V::ToDouble(k), Const(1.0 / 64.0));  // k / 64, exact
        const D num = V::Select(inverted, V::Sub(Const(1.0), V::Mul(c, ax)), V::Sub(ax, c));
        const D den = V::Select(inverted, V::Add(ax, c), V::Add(Const(1.0), V::Mul(ax, c)));
        const D u = V::Div(num, den);
        const D u2 = V::Mul(u, u);
        const D u4 = V::Mul(u2, u2);
        const std::array<double, 5>& a = kAtanSeries;
        const D p0 = V::Add(Const(a[0]), V::Mul(Const(a[1]), u2));
        const D p2 = V::Add(Const(a[2]), V::Mul(Const(a[3]), u2));
        const D p = V::Add(p0, V::Mul(u4, V::Add(p2, V::Mul(u4, Const(a[4])))));
        const D au = V::Add(u, V::Mul(V::Mul(u, u2), p));
        const D tableValue = V::Lookup(kAtanTableHigh.data(), k);
        const D fast =
            V::Select(inverted, V::Sub(V::Sub(Const(kHalfPiHigh), tableValue), au), V::Add(tableValue, au));
        F rounded;
        const int decided = RoundIfDecided(fast, rounded) & V::SignBits(finite);
        result = V::MulSign(rounded, argument);  // atan is odd
        return decided;
    }

    [[gnu::always_inline]] static inline int SinCos(F argument, F& sine, F& cosine) {
        const D ax = V::Abs(V::Widen(argument));
        const auto moderate = V::Less(ax, Const(kModerateLimit));  // false for inf and NaN
        const auto small = V::Less(ax, Const(kReductionThreshold));

        // ax - k pi/2 in three parts, as the scalar moderate reduction.
        const auto kInteger = V::TruncateToInt(V::Add(V::Mul(ax, Const(kTwoOverPi)), Const(0.5)));
        const D k = V::ToDouble(kInteger);
        const D t = V::Sub(ax, V::Mul(k, Const(kHalfPi1)));
        const D second = V::Negate(V::Mul(k, Const(kHalfPi2)));
        const D sum = V::Add(t, second);  // TwoSum(t, second)
        const D secondPart = V::Sub(sum, t);
        const D sumLow = V::Add(V::Sub(t, V::Sub(sum, secondPart)), V::Sub(second, secondPart));
        const D lo = V::Sub(sumLow, V::Mul(k, Const(kHalfPi3)));
        const D reducedHigh = V::Add(sum, lo);  // FastTwoSum(sum, lo)
        const D reducedLow = V::Sub(lo, V::Sub(reducedHigh, sum));

        // Below the threshold the argument is its own reduction, quadrant 0.
        const D r = V::Select(small, ax, reducedHigh);
        const D rLow = V::Select(small, Const(0.0), reducedLow);

        // FastSin and FastCos of the reduced argument.
        const D r2 = V::Mul(r, r);
        const D fastSin = V::Add(r, V::Add(V::Mul(V::Mul(r, r2), Estrin8(kSinSeries, r2)), rLow));
        const D cosSeries = V::Add(Const(-0.5), V::Mul(r2, Estrin8(kCosSeries, r2)));
        const D fastCos = V::Add(Const(1.0), V::Sub(V::Mul(r2, cosSeries), V::Mul(r, rLow)));

        // Odd quadrants swap sine and cosine; sine is negative in quadrants 2
        // and 3, cosine in 1 and 2.
        const auto quadrantBit = [&](int bit) {
            return V::AndNot(V::WidenMask(V::Equal(V::And(kInteger, V::Int(bit)), V::Int(bit))), small);
        };
        const auto odd = quadrantBit(1);
        const auto lowerHalf = quadrantBit(2);
        const D sinValue = V::NegateWhere(lowerHalf, V::Select(odd, fastCos, fastSin));
        const D cosValue = V::NegateWhere(V::Xor(odd, lowerHalf), V::Select(odd, fastSin, fastCos));

        F roundedSine;
        F roundedCosine;
        const int decided = RoundIfDecided(sinValue, roundedSine) & RoundIfDecided(cosValue, roundedCosine) &
                            V::SignBits(moderate);
        sine = V::MulSign(roundedSine, argument);  // sin is odd, cos even
        cosine = roundedCosine;
        return decided;
    }
};

// The two batched functions, each as its lane evaluation and its scalar
// fallback with the number of results per argument; inlined into the batch
// loops like the evaluations (measured: a called Evaluate costs the arc
// tangent about a tenth).
template <class V>
struct AtanBatch {
    using F = typename V::Floats4;
    static constexpr int kResults = 1;
    [[gnu::always_inline]] static int Evaluate(F arguments, F* values) {
        return TrigLanes<V>::Atan(arguments, values[0]);
    }
    static void Fallback(float argument, float* values) { values[0] = CrAtanf(argument); }
};
template <class V>
struct SinCosBatch {
    using F = typename V::Floats4;
    static constexpr int kResults = 2;
    [[gnu::always_inline]] static int Evaluate(F arguments, F* values) {
        return TrigLanes<V>::SinCos(arguments, values[0], values[1]);
    }
    static void Fallback(float argument, float* values) { CrSinCosf(argument, values[0], values[1]); }
};

// A group's arguments in a register and a short last group padded with
// zeros (copying it lets the stores of a whole group stay whole).
template <class V>
typename V::Floats4 LoadGroup(const float* x, int lanes) {
    if (lanes == kLanes) return V::template Load<kLanes>(x);
    float padded[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int lane = 0; lane < lanes; ++lane) padded[lane] = x[lane];
    return V::template Load<kLanes>(padded);
}

template <class V>
void StoreGroup(typename V::Floats4 values, float* out, int lanes) {
    if (lanes == kLanes) {
        V::Store(out, values);
        return;
    }
    float stored[kLanes];
    V::Store(stored, values);
    for (int lane = 0; lane < lanes; ++lane) out[lane] = stored[lane];
}

// Hands the lanes of a group that the first evaluation left undecided to
// the scalar function; rare, so kept out of the loops.
template <class V, class Function>
[[gnu::noinline]] void Undecided(typename V::Floats4 arguments, typename V::Floats4* values, int decided,
                                 int lanes) {
    float argument[kLanes];
    float value[Function::kResults][kLanes];
    V::Store(argument, arguments);
    for (int result = 0; result < Function::kResults; ++result) V::Store(value[result], values[result]);
    for (int lane = 0; lane < lanes; ++lane) {
        if ((decided >> lane) & 1) continue;
        float laneValues[Function::kResults];
        Function::Fallback(argument[lane], laneValues);
        for (int result = 0; result < Function::kResults; ++result) value[result][lane] = laneValues[result];
    }
    for (int result = 0; result < Function::kResults; ++result) values[result] = V::template Load<kLanes>(value[result]);
}

// Two groups a step: each group's evaluation is one long chain of
// dependent operations, and a second, independent chain beside it keeps the
// units busy; a short last group is padded. The arguments stay in registers
// until the results are stored, so the results may overwrite them.
template <class V, class Function>
void Batch(const float* x, float* const* results, int count) {
    using F = typename V::Floats4;
    constexpr int kAllLanes = (1 << kLanes) - 1;
    int first = 0;
    for (; first + 2 * kLanes <= count; first += 2 * kLanes) {
        const F argumentsA = V::template Load<kLanes>(x + first);
        const F argumentsB = V::template Load<kLanes>(x + first + kLanes);
        F valuesA[Function::kResults];
        F valuesB[Function::kResults];
        const int decidedA = Function::Evaluate(argumentsA, valuesA);
        const int decidedB = Function::Evaluate(argumentsB, valuesB);
        if ((decidedA & decidedB) != kAllLanes) {
            Undecided<V, Function>(argumentsA, valuesA, decidedA, kLanes);
            Undecided<V, Function>(argumentsB, valuesB, decidedB, kLanes);
        }
        for (int result = 0; result < Function::kResults; ++result) {
            V::Store(results[result] + first, valuesA[result]);
            V::Store(results[result] + first + kLanes, valuesB[result]);
        }
    }
    for (; first < count; first += kLanes) {
        const int lanes = count - first < kLanes ? count - first : kLanes;
        const int wanted = (1 << lanes) - 1;
        const F arguments = LoadGroup<V>(x + first, lanes);
        F values[Function::kResults];
        const int decided = Function::Evaluate(arguments, values);
        if ((decided & wanted) != wanted) Undecided<V, Function>(arguments, values, decided, lanes);
        for (int result = 0; result < Function::kResults; ++result)
            StoreGroup<V>(values[result], results[result] + first, lanes);
    }
}

template <class V>
void AtanfBatchOver(const float* x, float* result, int count) {
    float* const results[] = {result};
    Batch<V, AtanBatch<V>>(x, results, count);
}

template <class V>
void SinCosfBatchOver(const float* x, float* sine, float* cosine, int count) {
    float* const results[] = {sine, cosine};
    Batch<V, SinCosBatch<V>>(x, results, count);
}

}  // namespace
}  // namespace sheen::fastmath
