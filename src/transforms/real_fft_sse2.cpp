// The fused transforms on four floats per register, the double-precision
// twiddle products on two doubles. SSE2 is part of x86-64, so this path is
// always available there.
#include "transforms/real_fft_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <array>

#include "transforms/real_fft_simd.h"

namespace sheen {
namespace {

struct Sse2Ops {
    using F = __m128;
    using D = __m128d;
    static constexpr int kLanes = 4;

    static F Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, F v) { _mm_storeu_ps(p, v); }
    static F Set1(float c) { return _mm_set1_ps(c); }
    static F Add(F a, F b) { return _mm_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F Negate(F a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }

    static D DSet1(double c) { return _mm_set1_pd(c); }
    static D DLoad(const double* p) { return _mm_loadu_pd(p); }
    static D DAdd(D a, D b) { return _mm_add_pd(a, b); }
    static D DSub(D a, D b) { return _mm_sub_pd(a, b); }
    static D DMul(D a, D b) { return _mm_mul_pd(a, b); }

    // Exact widening; the narrowing rounds to nearest like a scalar cast.
    static D LowToDouble(F x) { return _mm_cvtps_pd(x); }
    static D HighToDouble(F x) { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); }
    static D LoadToDouble(const float* p) {
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
    }
    static F ToFloat(D low, D high) { return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)); }

    // x0, x1: four interleaved (re, im) pairs.
    static F EvenLanes(F x0, F x1) { return _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)); }
    static F OddLanes(F x0, F x1) { return _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1)); }
    // The same, for the gathers: one shuffle leaves the pairs in order.
    static F EvenPairs(F x0, F x1) { return EvenLanes(x0, x1); }
    static F OddPairs(F x0, F x1) { return OddLanes(x0, x1); }
    static constexpr std::array<int, kLanes> kPairLanes = {0, 1, 2, 3};
    static F Reverse(F x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }

    static void Interleave(F re, F im, F& low, F& high) {
        low = _mm_unpacklo_ps(re, im);
        high = _mm_unpackhi_ps(re, im);
    }

    static void Transpose(F (&x)[4]) { _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]); }
};

}  // namespace

const FftPathTable kSse2FftPath = fused_fft::Transform<Sse2Ops>::kTable;

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsFftPath says no).
namespace sheen {
const FftPathTable kSse2FftPath = {&AnalyzePortable, &SynthesizePortable, &RealFft1024Portable};
}  // namespace sheen

#endif
