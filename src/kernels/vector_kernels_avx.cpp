// AVX kernels: eight floats per register. Compiled with -mavx only: AVX has
// no fused multiply-add, so every product is rounded before it is added,
// exactly as in the scalar path.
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

}  // namespace

const KernelTable kAvxKernels = simd::MakeTable<AvxOps>();

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsPath says no).
namespace sheen {
const KernelTable kAvxKernels = kScalarKernels;
}  // namespace sheen

#endif
