// The AVX2 operation record (built with -mavx2 -mno-fma: no fused
// multiply-add, every product rounds before it is added): four floats
// (__m128), eight floats (__m256), four doubles (__m256d) and four 32-bit
// integers (__m128i) per register. Written like ops_sse2.h: overloaded on the
// vector types, float loads and broadcasts with the count of floats as a
// template argument (four unless asked for). Every arithmetic operation is the
// element-wise IEEE one, so each lane gets the scalar bits.
// Internal linkage: included by code built per instruction set.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>

#include <array>
#include <cstdint>

namespace sheen {
namespace {

struct Avx2Ops {
    // --- Floats, four or eight.
    template <int kFloats = 4>
    static auto Load(const float* p) {
        if constexpr (kFloats == 8) {
            return _mm256_loadu_ps(p);
        } else {
            return _mm_loadu_ps(p);
        }
    }
    template <int kFloats = 4>
    static auto Float(float c) {
        if constexpr (kFloats == 8) {
            return _mm256_set1_ps(c);
        } else {
            return _mm_set1_ps(c);
        }
    }
    static void Store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
    static void Store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }

    static __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
    static __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
    static __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    static __m128 Div(__m128 a, __m128 b) { return _mm_div_ps(a, b); }
    static __m128 Sqrt(__m128 x) { return _mm_sqrt_ps(x); }
    static __m128 Abs(__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
    static __m128 Negate(__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); }
    static __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
    static __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
    static __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
    static __m256 Negate(__m256 x) { return _mm256_xor_ps(x, _mm256_set1_ps(-0.0f)); }
    static __m256 Greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static __m256 And(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
    // One bit per lane of a mask, lane n in bit n.
    static int SignBits(__m256 mask) { return _mm256_movemask_ps(mask); }

    // Masks: all bits of a lane set where the comparison holds.
    static __m128 Greater(__m128 a, __m128 b) { return _mm_cmp_ps(a, b, _CMP_GT_OQ); }
    static __m128 GreaterEqual(__m128 a, __m128 b) { return _mm_cmp_ps(a, b, _CMP_GE_OQ); }
    static __m128 Less(__m128 a, __m128 b) { return _mm_cmp_ps(a, b, _CMP_LT_OQ); }
    static __m128 And(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
    // a where the mask is set, else b.
    static __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_blendv_ps(b, a, mask); }

    // --- Doubles, four.
    static __m256d Load(const double* p) { return _mm256_loadu_pd(p); }
    static __m256d Double(double c) { return _mm256_set1_pd(c); }
    static __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
    static __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
    static __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
    static __m256d Div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
    static __m256d Abs(__m256d x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
    static __m256d Negate(__m256d x) { return _mm256_xor_pd(x, _mm256_set1_pd(-0.0)); }
    static __m256d Less(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static __m256d Select(__m256d mask, __m256d a, __m256d b) { return _mm256_blendv_pd(b, a, mask); }

    // --- Integers, four.
    static __m128i LoadInt(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreInt(int32_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
    static void StoreInt(int32_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
    // Eight integers: lane n holds bits 4n .. 4n + 3 of `fields`, plus `base`.
    static __m256i NibblesPlus(uint32_t fields, int32_t base) {
        const __m256i fieldShifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
        const __m256i nibbles = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(fields)), fieldShifts), _mm256_set1_epi32(0xf));
        return _mm256_add_epi32(nibbles, _mm256_set1_epi32(base));
    }
    // 1 where the mask is set, else 0.
    static void StoreMask(int32_t* p, __m128 mask) { StoreInt(p, _mm_srli_epi32(_mm_castps_si128(mask), 31)); }

    // --- Conversions: widening is exact; narrowing rounds to nearest, as a
    // cast does; float to integer truncates, as a cast does.
    static __m256d Widen(__m128 x) { return _mm256_cvtps_pd(x); }
    static __m128 Narrow(__m256d x) { return _mm256_cvtpd_ps(x); }
    static __m128 ToFloat(__m128i x) { return _mm_cvtepi32_ps(x); }
    static __m128i Truncate(__m128 x) { return _mm_cvttps_epi32(x); }
    static __m256d LowToDouble(__m256 x) { return Widen(_mm256_castps256_ps128(x)); }
    static __m256d HighToDouble(__m256 x) { return Widen(_mm256_extractf128_ps(x, 1)); }
    // The four floats at p, widened.
    static __m256d LoadToDouble(const float* p) { return Widen(_mm_loadu_ps(p)); }
    static __m256 ToFloat(__m256d low, __m256d high) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(Narrow(low)), Narrow(high), 1);
    }

    // --- Arrangement. x0, x1: eight interleaved (re, im) pairs. The pair
    // shuffles stay within the register halves and leave the pairs in the
    // order kPairLanes; EvenLanes and OddLanes put them in natural order.
    static __m256 EvenPairs(__m256 x0, __m256 x1) { return _mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)); }
    static __m256 OddPairs(__m256 x0, __m256 x1) { return _mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1)); }
    static constexpr std::array<int, 8> kPairLanes = {0, 1, 4, 5, 2, 3, 6, 7};
    static __m256 EvenLanes(__m256 x0, __m256 x1) { return InPairOrder(EvenPairs(x0, x1)); }
    static __m256 OddLanes(__m256 x0, __m256 x1) { return InPairOrder(OddPairs(x0, x1)); }
    static __m256 Reverse(__m256 x) { return _mm256_permutevar8x32_ps(x, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static void Interleave(__m256 re, __m256 im, __m256& low, __m256& high) {
        const __m256 lo = _mm256_unpacklo_ps(re, im);  // pairs 0 1 | 4 5
        const __m256 hi = _mm256_unpackhi_ps(re, im);  // pairs 2 3 | 6 7
        low = _mm256_permute2f128_ps(lo, hi, 0x20);
        high = _mm256_permute2f128_ps(lo, hi, 0x31);
    }
    static void Transpose(__m128 (&x)[4]) { _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]); }
    static void Transpose(__m256 (&x)[8]) {
        const __m256 t0 = _mm256_unpacklo_ps(x[0], x[1]);
        const __m256 t1 = _mm256_unpackhi_ps(x[0], x[1]);
        const __m256 t2 = _mm256_unpacklo_ps(x[2], x[3]);
        const __m256 t3 = _mm256_unpackhi_ps(x[2], x[3]);
        const __m256 t4 = _mm256_unpacklo_ps(x[4], x[5]);
        const __m256 t5 = _mm256_unpackhi_ps(x[4], x[5]);
        const __m256 t6 = _mm256_unpacklo_ps(x[6], x[7]);
        const __m256 t7 = _mm256_unpackhi_ps(x[6], x[7]);
        const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        x[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
        x[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
        x[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
        x[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
        x[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
        x[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
        x[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
        x[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
    }

    // --- Four-lane doubles: the shape of the batched trigonometry, four
    // floats widened into one register of doubles, with their masks, four
    // 32-bit integers beside them, and the float lanes they round to.
    using Floats4 = __m128;
    using Doubles4 = __m256d;
    using Ints4 = __m128i;
    static __m256d Double4(double c) { return _mm256_set1_pd(c); }
    // Four floats, lane 0 first.
    static __m128 Floats(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
    static __m256d Greater(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static __m256d And(__m256d a, __m256d b) { return _mm256_and_pd(a, b); }
    static __m256d Xor(__m256d a, __m256d b) { return _mm256_xor_pd(a, b); }
    // a and not b.
    static __m256d AndNot(__m256d a, __m256d b) { return _mm256_andnot_pd(b, a); }
    static int SignBits(__m256d mask) { return _mm256_movemask_pd(mask); }
    // -v where the mask is set, else v: the sign bit flipped, as a negation does.
    static __m256d NegateWhere(__m256d mask, __m256d v) {
        return _mm256_xor_pd(v, _mm256_and_pd(mask, _mm256_set1_pd(-0.0)));
    }
    static __m128 Equal(__m128 a, __m128 b) { return _mm_cmpeq_ps(a, b); }
    static int SignBits(__m128 mask) { return _mm_movemask_ps(mask); }
    // x with its sign bit flipped where s has the sign bit set.
    static __m128 MulSign(__m128 x, __m128 s) { return _mm_xor_ps(x, _mm_and_ps(s, _mm_set1_ps(-0.0f))); }
    static __m128i Int(int32_t c) { return _mm_set1_epi32(c); }
    static __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
    static __m128i Equal(__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); }
    static __m128i MinUnsigned(__m128i a, __m128i b) { return _mm_min_epu32(a, b); }
    // Truncation towards zero, as a cast does; a lane out of the integer
    // range (or NaN) gives some value the caller must bound or mask.
    static __m128i TruncateToInt(__m256d x) { return _mm256_cvttpd_epi32(x); }
    static __m256d ToDouble(__m128i x) { return _mm256_cvtepi32_pd(x); }
    // An integer comparison's mask as the mask of the same double lanes.
    static __m256d WidenMask(__m128i mask) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(mask)); }
    // table[k] for each lane: four plain loads, faster than a gather
    // instruction on the processors measured.
    static __m256d Lookup(const double* table, __m128i k) {
        return _mm256_setr_pd(table[_mm_cvtsi128_si32(k)], table[_mm_extract_epi32(k, 1)],
                              table[_mm_extract_epi32(k, 2)], table[_mm_extract_epi32(k, 3)]);
    }

    // --- Transforms: the fused FFT's own arrangements (transforms/real_fft_simd.h).
    // ToFloat(low, high) with its eight lanes reversed: the halves swap as
    // they are joined and an in-lane shuffle reverses each, which leaves the
    // lane-crossing permute out.
    static __m256 ReverseToFloat(__m256d low, __m256d high) {
        const __m256 swapped = _mm256_insertf128_ps(_mm256_castps128_ps256(Narrow(high)), Narrow(low), 1);
        return _mm256_permute_ps(swapped, _MM_SHUFFLE(0, 1, 2, 3));
    }

private:
    // Lanes in the order kPairLanes back to natural order (the permutation
    // is its own inverse).
    static __m256 InPairOrder(__m256 x) { return _mm256_permutevar8x32_ps(x, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)); }
};

}  // namespace
}  // namespace sheen

#endif
