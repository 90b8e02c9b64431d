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

// t = w * b for two butterflies in double: addsub gives wr*br - wi*bi in the
// real lanes and wr*bi + wi*br in the imaginary lanes, the scalar expressions
// with their operand order; the conversion rounds each to single as the
// scalar cast does. w holds (wr0, wi0, wr1, wi1).
inline __m128 TwiddleProduct(__m256d w, __m128 b) {
    const __m256d wr = _mm256_movedup_pd(w);
    const __m256d wi = _mm256_permute_pd(w, 0xF);
    const __m256d bv = _mm256_cvtps_pd(b);
    const __m256d bSwapped = _mm256_permute_pd(bv, 0x5);
    return _mm256_cvtpd_ps(_mm256_addsub_pd(_mm256_mul_pd(wr, bv), _mm256_mul_pd(wi, bSwapped)));
}

void FftStageAvx(float* data, int count, int m, const double* twiddles) {
    if (m == 1) {
        // Span 1: two neighbouring groups per step, both with w = twiddles[0].
        const __m256d w = _mm256_set_pd(twiddles[1], twiddles[0], twiddles[1], twiddles[0]);
        int g = 0;
        for (; g + 4 <= count; g += 4) {
            const __m128 x = _mm_loadu_ps(data + 2 * g);      // a0 b0
            const __m128 y = _mm_loadu_ps(data + 2 * g + 4);  // a1 b1
            const __m128 a = _mm_movelh_ps(x, y);
            const __m128 b = _mm_movehl_ps(y, x);
            const __m128 t = TwiddleProduct(w, b);
            const __m128 aNew = _mm_add_ps(a, t);
            const __m128 bNew = _mm_sub_ps(a, t);
            _mm_storeu_ps(data + 2 * g, _mm_movelh_ps(aNew, bNew));
            _mm_storeu_ps(data + 2 * g + 4, _mm_movehl_ps(bNew, aNew));
        }
        if (g < count) FftStageScalar(data + 2 * g, count - g, 1, twiddles);
        return;
    }
    for (int g = 0; g < count; g += 2 * m) {
        float* a = data + 2 * g;
        float* b = data + 2 * (g + m);
        for (int r = 0; r < m; r += 2) {
            const __m128 t = TwiddleProduct(_mm256_loadu_pd(twiddles + 2 * r), _mm_loadu_ps(b + 2 * r));
            const __m128 av = _mm_loadu_ps(a + 2 * r);
            _mm_storeu_ps(b + 2 * r, _mm_sub_ps(av, t));
            _mm_storeu_ps(a + 2 * r, _mm_add_ps(av, t));
        }
    }
}

// RealFft's split step, four k at a time: the bins k ... k+3 from the front
// and their mirrors n/2 - k ... from the back, single-precision h terms in
// one register each, the double-precision combination in four lanes.
void RealFftSplitAvx(float* data, int n, float c2, const double* wrTable, const double* wiTable) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 c2v = _mm_set1_ps(c2);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const int kEnd = n / 4;
    int k = 1;
    for (; k + 4 <= kEnd; k += 4) {
        float* front = data + 2 * k;          // re/im of k ... k+3
        float* back = data + n - 2 * k - 6;   // re/im of n/2-k-3 ... n/2-k
        const __m128 f0 = _mm_loadu_ps(front);
        const __m128 f1 = _mm_loadu_ps(front + 4);
        const __m128 b0 = _mm_loadu_ps(back);
        const __m128 b1 = _mm_loadu_ps(back + 4);
        const __m128 re1 = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0));  // d[i1]
        const __m128 im1 = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1));  // d[i2]
        const __m128 re3 = _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(0, 2, 0, 2));  // d[i3]
        const __m128 im3 = _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(1, 3, 1, 3));  // d[i4]
        const __m256d h1r = _mm256_cvtps_pd(_mm_mul_ps(half, _mm_add_ps(re1, re3)));
        const __m256d h1i = _mm256_cvtps_pd(_mm_mul_ps(half, _mm_sub_ps(im1, im3)));
        const __m256d h2r =
            _mm256_cvtps_pd(_mm_xor_ps(signBit, _mm_mul_ps(c2v, _mm_add_ps(im1, im3))));
        const __m256d h2i = _mm256_cvtps_pd(_mm_mul_ps(c2v, _mm_sub_ps(re1, re3)));
        const __m256d wr = _mm256_loadu_pd(wrTable + k);
        const __m256d wi = _mm256_loadu_pd(wiTable + k);
        const __m256d wrH2r = _mm256_mul_pd(wr, h2r);
        const __m256d wrH2i = _mm256_mul_pd(wr, h2i);
        const __m256d wiH2r = _mm256_mul_pd(wi, h2r);
        const __m256d wiH2i = _mm256_mul_pd(wi, h2i);
        const __m128 o1 = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_add_pd(h1r, wrH2r), wiH2i));
        const __m128 o2 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(h1i, wrH2i), wiH2r));
        const __m128 o3 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_sub_pd(h1r, wrH2r), wiH2i));
        const __m128 o4 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_sub_pd(wrH2i, h1i), wiH2r));
        _mm_storeu_ps(front, _mm_unpacklo_ps(o1, o2));
        _mm_storeu_ps(front + 4, _mm_unpackhi_ps(o1, o2));
        const __m128 lo = _mm_unpacklo_ps(o3, o4);  // k, k+1
        const __m128 hi = _mm_unpackhi_ps(o3, o4);  // k+2, k+3
        _mm_storeu_ps(back, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
        _mm_storeu_ps(back + 4, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
    }
    if (k < kEnd) RealFftSplitScalar(data, n, c2, wrTable, wiTable, k, kEnd);
}

}  // namespace

const KernelTable kAvxKernels = simd::MakeTable<AvxOps>(&FftStageAvx, &RealFftSplitAvx);

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsPath says no).
namespace sheen {
#define SHEEN_TABLE_ENTRY(name, ret, params, args) &scalar::name,
const KernelTable kAvxKernels = {SHEEN_KERNEL_LIST(SHEEN_TABLE_ENTRY) &FftStageScalar, &RealFftSplitScalarAll};
#undef SHEEN_TABLE_ENTRY
}  // namespace sheen

#endif
