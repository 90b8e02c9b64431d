// The SSE2 operation record: four floats (__m128) and two doubles (__m128d)
// per register, the x86-64 baseline. Kernels are written once over an
// operation record (this one, ops_avx2.h or the scalar lanes) and name the
// vector types they work on; operations are overloaded on those types, and
// the few that cannot tell the width from their arguments (loads and
// broadcasts of floats) take the count of floats as a template argument. Every arithmetic
// operation is the element-wise IEEE one, so each lane gets the scalar bits.
// Internal linkage: included by code built per instruction set.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <array>

namespace sheen {
namespace {

struct Sse2Ops {
    // --- 128-bit floats.
    template <int kFloats = 4>
    static __m128 Load(const float* p) {
        static_assert(kFloats == 4);
        return _mm_loadu_ps(p);
    }
    template <int kFloats = 4>
    static __m128 Float(float c) {
        static_assert(kFloats == 4);
        return _mm_set1_ps(c);
    }
    static void Store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
    static __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
    static __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
    static __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    static __m128 Negate(__m128 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }

    // --- 128-bit doubles.
    static __m128d Load(const double* p) { return _mm_loadu_pd(p); }
    static __m128d Double(double c) { return _mm_set1_pd(c); }
    static __m128d Add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
    static __m128d Sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
    static __m128d Mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }

    // --- Between them: exact widening of a half; the narrowing rounds to
    // nearest like a scalar cast.
    static __m128d LowToDouble(__m128 x) { return _mm_cvtps_pd(x); }
    static __m128d HighToDouble(__m128 x) { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); }
    // The two floats at p, widened.
    static __m128d LoadToDouble(const float* p) {
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
    }
    static __m128 ToFloat(__m128d low, __m128d high) {
        return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    }

    // --- Arrangement of interleaved (re, im) pairs: x0, x1 hold four.
    static __m128 EvenLanes(__m128 x0, __m128 x1) { return _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)); }
    static __m128 OddLanes(__m128 x0, __m128 x1) { return _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1)); }
    // The same for gathers that may leave the pairs in any known order
    // (kPairLanes): here one shuffle leaves them in order.
    static __m128 EvenPairs(__m128 x0, __m128 x1) { return EvenLanes(x0, x1); }
    static __m128 OddPairs(__m128 x0, __m128 x1) { return OddLanes(x0, x1); }
    static constexpr std::array<int, 4> kPairLanes = {0, 1, 2, 3};
    static __m128 Reverse(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }
    static void Interleave(__m128 re, __m128 im, __m128& low, __m128& high) {
        low = _mm_unpacklo_ps(re, im);
        high = _mm_unpackhi_ps(re, im);
    }
    static void Transpose(__m128 (&x)[4]) { _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]); }
};

}  // namespace
}  // namespace sheen

#endif
