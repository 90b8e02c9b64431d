// The fused transforms on eight floats per register, the double-precision
// twiddle products on four doubles. Compiled with -mavx2 -mno-fma: no fused
// multiply-add, so every product is rounded before it is added, exactly as in
// the portable path. Runs only where the CPU reports AVX2 at start-up.
#include "transforms/real_fft_paths.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <array>

#include "transforms/real_fft_simd.h"

namespace sheen {
namespace {

struct Avx2Ops {
    using F = __m256;
    using D = __m256d;
    static constexpr int kLanes = 8;

    static F Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F Set1(float c) { return _mm256_set1_ps(c); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Negate(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }

    static D DSet1(double c) { return _mm256_set1_pd(c); }
    static D DLoad(const double* p) { return _mm256_loadu_pd(p); }
    static D DAdd(D a, D b) { return _mm256_add_pd(a, b); }
    static D DSub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D DMul(D a, D b) { return _mm256_mul_pd(a, b); }

    // Exact widening; the narrowing rounds to nearest like a scalar cast.
    static D LowToDouble(F x) { return _mm256_cvtps_pd(_mm256_castps256_ps128(x)); }
    static D HighToDouble(F x) { return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)); }
    static D LoadToDouble(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static F ToFloat(D low, D high) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                    _mm256_cvtpd_ps(high), 1);
    }

    static F Permute(F x, __m256i order) { return _mm256_permutevar8x32_ps(x, order); }
    // x0, x1: eight interleaved (re, im) pairs. The shuffles stay within the
    // register halves and leave the pairs in the order kPairLanes.
    static F EvenPairs(F x0, F x1) { return _mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)); }
    static F OddPairs(F x0, F x1) { return _mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1)); }
    static constexpr std::array<int, kLanes> kPairLanes = {0, 1, 4, 5, 2, 3, 6, 7};
    static __m256i NaturalOrder() { return _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7); }

    static F EvenLanes(F x0, F x1) { return Permute(EvenPairs(x0, x1), NaturalOrder()); }
    static F OddLanes(F x0, F x1) { return Permute(OddPairs(x0, x1), NaturalOrder()); }
    static F Reverse(F x) { return Permute(x, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

    static void Interleave(F re, F im, F& low, F& high) {
        const F lo = _mm256_unpacklo_ps(re, im);  // pairs 0 1 | 4 5
        const F hi = _mm256_unpackhi_ps(re, im);  // pairs 2 3 | 6 7
        low = _mm256_permute2f128_ps(lo, hi, 0x20);
        high = _mm256_permute2f128_ps(lo, hi, 0x31);
    }

    static void Transpose(F (&x)[8]) {
        const F t0 = _mm256_unpacklo_ps(x[0], x[1]);
        const F t1 = _mm256_unpackhi_ps(x[0], x[1]);
        const F t2 = _mm256_unpacklo_ps(x[2], x[3]);
        const F t3 = _mm256_unpackhi_ps(x[2], x[3]);
        const F t4 = _mm256_unpacklo_ps(x[4], x[5]);
        const F t5 = _mm256_unpackhi_ps(x[4], x[5]);
        const F t6 = _mm256_unpacklo_ps(x[6], x[7]);
        const F t7 = _mm256_unpackhi_ps(x[6], x[7]);
        const F s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const F s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const F s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const F s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const F s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const F s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const F s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const F s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        x[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
        x[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
        x[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
        x[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
        x[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
        x[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
        x[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
        x[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
    }
};

}  // namespace

const FftPathTable kAvx2FftPath = fused_fft::Transform<Avx2Ops>::kTable;

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsFftPath says no
// where the CPU lacks it; a build without the flag lands here).
namespace sheen {
const FftPathTable kAvx2FftPath = {&AnalyzePortable, &SynthesizePortable, &RealFft1024Portable};
}  // namespace sheen

#endif
