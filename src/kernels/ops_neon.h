// The NEON operation record of AArch64: four floats (float32x4_t), two
// doubles (float64x2_t) and four integers (int32x4_t) per register, and four
// doubles as a pair of registers. Written like ops_sse2.h: overloaded on
// the vector types, float loads and broadcasts with the count of floats as a
// template argument. Every arithmetic operation is the element-wise IEEE one
// under the same FPCR as the scalar code (round to nearest, no flush to
// zero), so each lane gets the scalar bits.
// Internal linkage: included by code built per instruction set.
#pragma once

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include <array>
#include <cstdint>

namespace sheen {
namespace {

struct NeonOps {
    // --- Four floats.
    template <int kFloats = 4>
    static float32x4_t Load(const float* p) {
        static_assert(kFloats == 4);
        return vld1q_f32(p);
    }
    template <int kFloats = 4>
    static float32x4_t Float(float c) {
        static_assert(kFloats == 4);
        return vdupq_n_f32(c);
    }
    static void Store(float* p, float32x4_t v) { vst1q_f32(p, v); }
    static float32x4_t Add(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
    static float32x4_t Sub(float32x4_t a, float32x4_t b) { return vsubq_f32(a, b); }
    static float32x4_t Mul(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
    static float32x4_t Div(float32x4_t a, float32x4_t b) { return vdivq_f32(a, b); }
    static float32x4_t Sqrt(float32x4_t x) { return vsqrtq_f32(x); }
    static float32x4_t Abs(float32x4_t x) { return vabsq_f32(x); }
    // Flips the sign bit alone, as the scalar negation does.
    static float32x4_t Negate(float32x4_t a) { return vnegq_f32(a); }
    // Masks: all bits of a lane set where the comparison holds.
    static uint32x4_t Greater(float32x4_t a, float32x4_t b) { return vcgtq_f32(a, b); }
    static uint32x4_t GreaterEqual(float32x4_t a, float32x4_t b) { return vcgeq_f32(a, b); }
    static uint32x4_t Less(float32x4_t a, float32x4_t b) { return vcltq_f32(a, b); }
    static uint32x4_t And(uint32x4_t a, uint32x4_t b) { return vandq_u32(a, b); }
    // a where the mask is set, else b.
    static float32x4_t Select(uint32x4_t mask, float32x4_t a, float32x4_t b) { return vbslq_f32(mask, a, b); }
    // One bit per lane of a mask, lane n in bit n.
    static int SignBits(uint32x4_t mask) {
        const int32x4_t toBit = {0, 1, 2, 3};
        return static_cast<int>(vaddvq_u32(vshlq_u32(vshrq_n_u32(mask, 31), toBit)));
    }

    // --- Four integers.
    static int32x4_t LoadInt(const int32_t* p) { return vld1q_s32(p); }
    static void StoreInt(int32_t* p, int32x4_t x) { vst1q_s32(p, x); }
    // 1 where the mask is set, else 0.
    static void StoreMask(int32_t* p, uint32x4_t mask) { vst1q_s32(p, vreinterpretq_s32_u32(vshrq_n_u32(mask, 31))); }
    // Conversions as a cast does them: to nearest, and truncation towards
    // zero (a lane out of the integer range gives some value the caller must
    // keep from use).
    static float32x4_t ToFloat(int32x4_t x) { return vcvtq_f32_s32(x); }
    static int32x4_t Truncate(float32x4_t x) { return vcvtq_s32_f32(x); }
    // Lane n holds bits 4n .. 4n + 3 of `fields`, plus `base`.
    static int32x4_t NibblesPlus(uint32_t fields, int32_t base) {
        const int32x4_t fieldShifts = {0, -4, -8, -12};  // negative: shifts to the right
        const uint32x4_t nibbles = vandq_u32(vshlq_u32(vdupq_n_u32(fields), fieldShifts), vdupq_n_u32(0xf));
        return vaddq_s32(vreinterpretq_s32_u32(nibbles), vdupq_n_s32(base));
    }

    // --- Two doubles.
    static float64x2_t Load(const double* p) { return vld1q_f64(p); }
    static float64x2_t Double(double c) { return vdupq_n_f64(c); }
    static float64x2_t Add(float64x2_t a, float64x2_t b) { return vaddq_f64(a, b); }
    static float64x2_t Sub(float64x2_t a, float64x2_t b) { return vsubq_f64(a, b); }
    static float64x2_t Mul(float64x2_t a, float64x2_t b) { return vmulq_f64(a, b); }

    // --- Between them: exact widening of a half; the narrowing rounds to
    // nearest like a scalar cast.
    static float64x2_t LowToDouble(float32x4_t x) { return vcvt_f64_f32(vget_low_f32(x)); }
    static float64x2_t HighToDouble(float32x4_t x) { return vcvt_high_f64_f32(x); }
    // The two floats at p, widened.
    static float64x2_t LoadToDouble(const float* p) { return vcvt_f64_f32(vld1_f32(p)); }
    static float32x4_t ToFloat(float64x2_t low, float64x2_t high) {
        return vcvt_high_f32_f64(vcvt_f32_f64(low), high);
    }

    // --- Arrangement of interleaved (re, im) pairs: x0, x1 hold four.
    static float32x4_t EvenLanes(float32x4_t x0, float32x4_t x1) { return vuzp1q_f32(x0, x1); }
    static float32x4_t OddLanes(float32x4_t x0, float32x4_t x1) { return vuzp2q_f32(x0, x1); }
    // The same for gathers that may leave the pairs in any known order
    // (kPairLanes): here one instruction leaves them in order.
    static float32x4_t EvenPairs(float32x4_t x0, float32x4_t x1) { return EvenLanes(x0, x1); }
    static float32x4_t OddPairs(float32x4_t x0, float32x4_t x1) { return OddLanes(x0, x1); }
    static constexpr std::array<int, 4> kPairLanes = {0, 1, 2, 3};
    static float32x4_t Reverse(float32x4_t x) {
        const float32x4_t pairsSwapped = vrev64q_f32(x);  // 1 0 3 2
        return vextq_f32(pairsSwapped, pairsSwapped, 2);  // 3 2 1 0
    }
    static void Interleave(float32x4_t re, float32x4_t im, float32x4_t& low, float32x4_t& high) {
        low = vzip1q_f32(re, im);
        high = vzip2q_f32(re, im);
    }
    static void Transpose(float32x4_t (&x)[4]) {
        // Pairs of rows interleaved, then their 64-bit halves.
        const float64x2_t t0 = vreinterpretq_f64_f32(vtrn1q_f32(x[0], x[1]));  // 00 10 02 12
        const float64x2_t t1 = vreinterpretq_f64_f32(vtrn2q_f32(x[0], x[1]));  // 01 11 03 13
        const float64x2_t t2 = vreinterpretq_f64_f32(vtrn1q_f32(x[2], x[3]));  // 20 30 22 32
        const float64x2_t t3 = vreinterpretq_f64_f32(vtrn2q_f32(x[2], x[3]));  // 21 31 23 33
        x[0] = vreinterpretq_f32_f64(vtrn1q_f64(t0, t2));
        x[1] = vreinterpretq_f32_f64(vtrn1q_f64(t1, t3));
        x[2] = vreinterpretq_f32_f64(vtrn2q_f64(t0, t2));
        x[3] = vreinterpretq_f32_f64(vtrn2q_f64(t1, t3));
    }

    // --- Four-lane doubles: the shape of the batched trigonometry, four
    // floats widened into a pair of two-double registers, with their masks,
    // four 32-bit integers beside them, and the float lanes they round to.
    using Floats4 = float32x4_t;
    struct Doubles4 {
        float64x2_t low, high;  // lanes 0 1, lanes 2 3
    };
    struct DoubleMask4 {
        uint64x2_t low, high;
    };
    using Ints4 = int32x4_t;
    static Doubles4 Double4(double c) { return {vdupq_n_f64(c), vdupq_n_f64(c)}; }
    // Four floats, lane 0 first.
    static float32x4_t Floats(float a, float b, float c, float d) {
        const float lanes[4] = {a, b, c, d};
        return vld1q_f32(lanes);
    }
    static Doubles4 Add(Doubles4 a, Doubles4 b) { return {vaddq_f64(a.low, b.low), vaddq_f64(a.high, b.high)}; }
    static Doubles4 Sub(Doubles4 a, Doubles4 b) { return {vsubq_f64(a.low, b.low), vsubq_f64(a.high, b.high)}; }
    static Doubles4 Mul(Doubles4 a, Doubles4 b) { return {vmulq_f64(a.low, b.low), vmulq_f64(a.high, b.high)}; }
    static Doubles4 Div(Doubles4 a, Doubles4 b) { return {vdivq_f64(a.low, b.low), vdivq_f64(a.high, b.high)}; }
    static Doubles4 Abs(Doubles4 x) { return {vabsq_f64(x.low), vabsq_f64(x.high)}; }
    static Doubles4 Negate(Doubles4 x) { return {vnegq_f64(x.low), vnegq_f64(x.high)}; }
    static DoubleMask4 Less(Doubles4 a, Doubles4 b) { return {vcltq_f64(a.low, b.low), vcltq_f64(a.high, b.high)}; }
    static DoubleMask4 Greater(Doubles4 a, Doubles4 b) {
        return {vcgtq_f64(a.low, b.low), vcgtq_f64(a.high, b.high)};
    }
    static DoubleMask4 And(DoubleMask4 a, DoubleMask4 b) { return {vandq_u64(a.low, b.low), vandq_u64(a.high, b.high)}; }
    static DoubleMask4 Xor(DoubleMask4 a, DoubleMask4 b) { return {veorq_u64(a.low, b.low), veorq_u64(a.high, b.high)}; }
    // a and not b.
    static DoubleMask4 AndNot(DoubleMask4 a, DoubleMask4 b) {
        return {vbicq_u64(a.low, b.low), vbicq_u64(a.high, b.high)};
    }
    static int SignBits(DoubleMask4 mask) {
        return static_cast<int>((vgetq_lane_u64(mask.low, 0) >> 63) | (vgetq_lane_u64(mask.low, 1) >> 63) << 1 |
                                (vgetq_lane_u64(mask.high, 0) >> 63) << 2 | (vgetq_lane_u64(mask.high, 1) >> 63) << 3);
    }
    // a where the mask is set, else b.
    static Doubles4 Select(DoubleMask4 mask, Doubles4 a, Doubles4 b) {
        return {vbslq_f64(mask.low, a.low, b.low), vbslq_f64(mask.high, a.high, b.high)};
    }
    // -v where the mask is set, else v: the sign bit flipped, as a negation does.
    static Doubles4 NegateWhere(DoubleMask4 mask, Doubles4 v) {
        const uint64x2_t sign = vdupq_n_u64(uint64_t{1} << 63);
        const auto flip = [&](uint64x2_t m, float64x2_t x) {
            return vreinterpretq_f64_u64(veorq_u64(vreinterpretq_u64_f64(x), vandq_u64(m, sign)));
        };
        return {flip(mask.low, v.low), flip(mask.high, v.high)};
    }
    static uint32x4_t Equal(float32x4_t a, float32x4_t b) { return vceqq_f32(a, b); }
    // x with its sign bit flipped where s has the sign bit set.
    static float32x4_t MulSign(float32x4_t x, float32x4_t s) {
        const uint32x4_t sign = vandq_u32(vreinterpretq_u32_f32(s), vdupq_n_u32(0x80000000u));
        return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(x), sign));
    }
    static Doubles4 Widen(float32x4_t x) { return {vcvt_f64_f32(vget_low_f32(x)), vcvt_high_f64_f32(x)}; }
    static float32x4_t Narrow(Doubles4 x) { return vcvt_high_f32_f64(vcvt_f32_f64(x.low), x.high); }
    static int32x4_t Int(int32_t c) { return vdupq_n_s32(c); }
    static int32x4_t And(int32x4_t a, int32x4_t b) { return vandq_s32(a, b); }
    static uint32x4_t Equal(int32x4_t a, int32x4_t b) { return vceqq_s32(a, b); }
    static int32x4_t MinUnsigned(int32x4_t a, int32x4_t b) {
        return vreinterpretq_s32_u32(vminq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
    }
    // Truncation towards zero, as a cast does; a lane out of the integer
    // range (or NaN) gives some value the caller must bound or mask.
    static int32x4_t TruncateToInt(Doubles4 x) {
        return vcombine_s32(vmovn_s64(vcvtq_s64_f64(x.low)), vmovn_s64(vcvtq_s64_f64(x.high)));
    }
    static Doubles4 ToDouble(int32x4_t x) {
        return {vcvtq_f64_s64(vmovl_s32(vget_low_s32(x))), vcvtq_f64_s64(vmovl_high_s32(x))};
    }
    // An integer comparison's mask as the mask of the same double lanes.
    static DoubleMask4 WidenMask(uint32x4_t mask) {
        const int32x4_t m = vreinterpretq_s32_u32(mask);
        return {vreinterpretq_u64_s64(vmovl_s32(vget_low_s32(m))), vreinterpretq_u64_s64(vmovl_high_s32(m))};
    }
    // table[k] for each lane.
    static Doubles4 Lookup(const double* table, int32x4_t k) {
        return {vcombine_f64(vld1_f64(table + vgetq_lane_s32(k, 0)), vld1_f64(table + vgetq_lane_s32(k, 1))),
                vcombine_f64(vld1_f64(table + vgetq_lane_s32(k, 2)), vld1_f64(table + vgetq_lane_s32(k, 3)))};
    }
};

}  // namespace
}  // namespace sheen

#endif
