// SSE2 kernels: four floats per register. SSE2 is part of x86-64, so this
// path is always available there.
#include "kernels/vector_kernels_table.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "kernels/vector_kernels_simd.h"

namespace sheen {
namespace {

struct Sse2Ops {
    using F = __m128;
    static constexpr int32_t kWidth = 4;
    static F Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, F v) { _mm_storeu_ps(p, v); }
    static F Set1(float c) { return _mm_set1_ps(c); }
    static F Add(F a, F b) { return _mm_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm_div_ps(a, b); }
    static F Sqrt(F a) { return _mm_sqrt_ps(a); }
    // Ordered comparisons: false for NaN.
    static F CmpGt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F CmpLt(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F CmpEq(F a, F b) { return _mm_cmpeq_ps(a, b); }
    // mask ? b : a, lane by lane.
    static F Select(F a, F b, F mask) {
        return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a));
    }
    static F ExponentField(F v) {
        const __m128i bits = _mm_castps_si128(v);
        const __m128i e = _mm_srli_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7f800000)), 23);
        return _mm_cvtepi32_ps(e);
    }
    static F MantissaField(F v) {
        return _mm_cvtepi32_ps(_mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffff)));
    }
};

}  // namespace

const KernelTable kSse2Kernels = simd::MakeTable<Sse2Ops>();

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsPath says no).
namespace sheen {
const KernelTable kSse2Kernels = kScalarKernels;
}  // namespace sheen

#endif
