// AVX kernels: eight floats per register, and the FFT butterflies on four
// doubles. Compiled with -mavx only: AVX has no fused multiply-add, so every
// product is rounded before it is added, exactly as in the scalar path.
#include "kernels/vector_kernels_table.h"

#if defined(__AVX__)
#include <immintrin.h>

#include "kernels/vector_kernels_simd.h"

namespace sheen {
namespace {

struct AvxOps {
    using F = __m256;
    static constexpr int32_t kWidth = 8;
    static F Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F Set1(float c) { return _mm256_set1_ps(c); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    static F Sqrt(F a) { return _mm256_sqrt_ps(a); }
    static F CmpGt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static F CmpLt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static F CmpEq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    // Bitwise select rather than blendv: GCC rewrites blendv of a compare
    // into a sign test on 256-bit integers, which AVX lacks, and scalarises it.
    static F Select(F a, F b, F mask) {
        return _mm256_or_ps(_mm256_and_ps(mask, b), _mm256_andnot_ps(mask, a));
    }
    // AVX has no 256-bit integer shifts: E * 2^23 as an integer converts
    // exactly (at most 8 significant bits), and the scaling by 2^-23 is exact.
    static F ExponentField(F v) {
        const F field = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7f800000)));
        return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(field)),
                             _mm256_set1_ps(1.1920928955078125e-7f));
    }
    static F MantissaField(F v) {
        const F field = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffff)));
        return _mm256_cvtepi32_ps(_mm256_castps_si256(field));
    }
};

// Two butterflies per step (offsets r and r + 1). t = w * b in double:
// addsub gives wr*br - wi*bi in the real lanes and wr*bi + wi*br in the
// imaginary lanes, the scalar expressions with their operand order; the
// conversion rounds each to single as the scalar cast does.
void FftStageAvx(float* data, int count, int m, const double* twiddles) {
    for (int g = 0; g < count; g += 2 * m) {
        float* a = data + 2 * g;
        float* b = data + 2 * (g + m);
        for (int r = 0; r < m; r += 2) {
            const __m256d w = _mm256_loadu_pd(twiddles + 2 * r);
            const __m256d wr = _mm256_movedup_pd(w);
            const __m256d wi = _mm256_permute_pd(w, 0xF);
            const __m256d bv = _mm256_cvtps_pd(_mm_loadu_ps(b + 2 * r));
            const __m256d bSwapped = _mm256_permute_pd(bv, 0x5);
            const __m256d t = _mm256_addsub_pd(_mm256_mul_pd(wr, bv), _mm256_mul_pd(wi, bSwapped));
            const __m128 tf = _mm256_cvtpd_ps(t);
            const __m128 av = _mm_loadu_ps(a + 2 * r);
            _mm_storeu_ps(b + 2 * r, _mm_sub_ps(av, tf));
            _mm_storeu_ps(a + 2 * r, _mm_add_ps(av, tf));
        }
    }
}

}  // namespace

const KernelTable kAvxKernels = simd::MakeTable<AvxOps>(&FftStageAvx);

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsPath says no).
namespace sheen {
#define SHEEN_TABLE_ENTRY(name, ret, params, args) &scalar::name,
const KernelTable kAvxKernels = {SHEEN_KERNEL_LIST(SHEEN_TABLE_ENTRY) &FftStageScalar};
#undef SHEEN_TABLE_ENTRY
}  // namespace sheen

#endif
