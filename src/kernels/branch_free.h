// Per-element operations shared by the vector kernels and the per-bin stage
// loops, written without branches: both candidates are computed and one is
// picked by bit mask, so a loop body made of them has no control flow and the
// compiler can vectorise it. Each gives exactly the bits of the plain
// conditional it replaces (ordered comparisons: false for NaN).
//
// Internal linkage on purpose, and the compiler's bit cast rather than
// std::bit_cast (a function template, emitted out of line without
// optimisation): the stage code is compiled once per instruction set, and a
// function with external linkage could be merged at link time with the copy
// built for another instruction set.
#pragma once

#include <cstdint>

// Put before a per-bin loop whose iterations are independent (each reads and
// writes only its own bin of its arrays, and no two arrays overlap): the
// compiler may then vectorise it without a run-time overlap test, which it
// otherwise adds and, for rows of one record, may fail into the scalar loop.
#if defined(__clang__)
#define SHEEN_INDEPENDENT_BINS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define SHEEN_INDEPENDENT_BINS _Pragma("GCC ivdep")
#else
#define SHEEN_INDEPENDENT_BINS
#endif

namespace sheen {
namespace {

// c ? a : b, through the bit patterns (a plain ?: on floats the compiler
// often turns back into a jump). Exact: the chosen operand's bits.
inline float SelectFloat(bool c, float a, float b) {
    const uint32_t ua = __builtin_bit_cast(uint32_t, a);
    const uint32_t ub = __builtin_bit_cast(uint32_t, b);
    const uint32_t mask = 0u - static_cast<uint32_t>(c);
    return __builtin_bit_cast(float, (ua & mask) | (ub & ~mask));
}

// c ? a : b for doubles, likewise.
inline double SelectDouble(bool c, double a, double b) {
    const uint64_t ua = __builtin_bit_cast(uint64_t, a);
    const uint64_t ub = __builtin_bit_cast(uint64_t, b);
    const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(c);
    return __builtin_bit_cast(double, (ua & mask) | (ub & ~mask));
}

// b where a > b, else a: equal values and any NaN give a.
inline float MinOf(float a, float b) { return SelectFloat(a > b, b, a); }

// x raised to c where c > x; a NaN x stays NaN, a NaN c changes nothing.
inline float AtLeast(float c, float x) { return SelectFloat(c > x, c, x); }

// 1 - x computed as (x - 1) × -1, the way the stages that use it are defined:
// the same bits as 1 - x everywhere except at x = 1, where it gives -0, not
// +0. That zero can reach the stored rows, whose bits are fixed, so the form
// is kept.
inline float OneMinusAsNegatedDifference(float x) { return (x - 1.0f) * -1.0f; }

// hi above hi, lo below lo, the upper bound tested first; NaN unchanged.
inline float ClampTo(float hi, float lo, float x) {
    return SelectFloat(x > hi, hi, SelectFloat(x < lo, lo, x));
}

// ClampTo(1, 0, x); -0.0 and NaN unchanged.
inline float Clip01(float x) { return ClampTo(1.0f, 0.0f, x); }

// 1 above zero, -1 below, +0 for both zeros and NaN.
inline float SignOf(float x) {
    return SelectFloat(x > 0.0f, 1.0f, SelectFloat(x < 0.0f, -1.0f, 0.0f));
}

// Degree-8 polynomial in t = log2approx(|x|) * ln2 * p, where log2approx is
// exponent plus mantissa fraction; zeros of either sign give +0.
inline float FastPowOf(float x, float p) {
    const uint32_t bits = __builtin_bit_cast(uint32_t, x);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xffu);
    const int32_t mantissa = static_cast<int32_t>(bits & 0x7fffffu);
    const float l = static_cast<float>(exponent - 127) +
                    static_cast<float>(mantissa) * 1.1920928955078125e-7f;  // 2^-23
    const float t = (l * 0.6931472f) * p;
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float t4 = t3 * t;
    const float t5 = t4 * t;
    const float t6 = t5 * t;
    const float t7 = t6 * t;
    const float t8 = t7 * t;
    float s = t + 1.0f;
    s = s + 0.5f * t2;
    s = s + 0.16666667f * t3;
    s = s + 0.04166667f * t4;
    s = s + 0.00833333f * t5;
    s = s + 0.00138889f * t6;
    s = s + 1.9841e-4f * t7;
    s = s + 2.48e-5f * t8;
    return SelectFloat(x == 0.0f, 0.0f, s);
}

}  // namespace
}  // namespace sheen
