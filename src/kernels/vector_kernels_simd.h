// Kernel bodies written once over a vector-ops trait V and instantiated per
// instruction set (vector_kernels_sse2.cpp, vector_kernels_avx.cpp). Only
// element-wise IEEE operations in the scalar expression's order, and ordered
// comparisons turned into selects, so each lane gives the scalar bits. The
// remainder of a count that is not a multiple of the width goes to the
// scalar kernel. Include only inside an anonymous namespace's user: every
// trait type lives in an anonymous namespace of its file, so these
// instantiations never merge across files compiled with different flags.
#pragma once

#include <cstdint>

#include "kernels/vector_kernels_table.h"

namespace sheen {
namespace simd {

// Each vector loop runs while a full register fits, then passes the rest to the scalar kernel with
// all pointers advanced by i. With W = 8 and n = 19 two steps cover elements 0 to 15 and the
// scalar call gets 3 from element 16. With n zero or negative neither part runs.
template <class V>
struct Kernels {
    using F = typename V::F;
    static constexpr int32_t W = V::kWidth;

    // The scalar kernels where order matters (VecSum) or the library routine
    // is already optimal (copy, fill).
    static constexpr auto VecCopy = &scalar::VecCopy;
    // Function pointers as static members, so that MakeTable can write K::VecFill just as it does
    // for the real member functions.
    static constexpr auto VecFill = &scalar::VecFill;
    static constexpr auto VecSum = &scalar::VecSum;

    static void VecRecip(float* x, int32_t n) {
        int32_t i = 0;
        const F one = V::Set1(1.0f);
        for (; i + W <= n; i += W) V::Store(x + i, V::Div(one, V::Load(x + i)));
        if (i < n) scalar::VecRecip(x + i, n - i);
    }

    // V::Select(a, b, mask) takes b where the mask is set. The value itself is the default and a
    // bound replaces it only where a comparison holds, so NaN passes through.
    static void VecClip01(float* x, int32_t n) {
        int32_t i = 0;
        const F one = V::Set1(1.0f);
        const F zero = V::Set1(0.0f);
        for (; i + W <= n; i += W) {
            const F v = V::Load(x + i);
            // The two conditions exclude each other; NaN and -0.0 meet neither.
            F r = V::Select(v, zero, V::CmpLt(v, zero));
            // Tests the original v, not r, so both comparisons see the input.
            r = V::Select(r, one, V::CmpGt(v, one));
            V::Store(x + i, r);
        }
        if (i < n) scalar::VecClip01(x + i, n - i);
    }

    static void VecClamp(float hi, float lo, float* x, int32_t n) {
        int32_t i = 0;
        const F h = V::Set1(hi);
        const F l = V::Set1(lo);
        for (; i + W <= n; i += W) {
            const F v = V::Load(x + i);
            // The upper bound wins when both hold (hi below lo).
            F r = V::Select(v, l, V::CmpLt(v, l));
            // With hi = 1 and lo = 2, an input of 1.5 first becomes 2 and then 1, while 0.5
            // becomes 2 and stays there, as it is not above hi.
            r = V::Select(r, h, V::CmpGt(v, h));
            V::Store(x + i, r);
        }
        if (i < n) scalar::VecClamp(hi, lo, x + i, n - i);
    }

    static void VecMaxConst(float c, float* x, int32_t n) {
        int32_t i = 0;
        const F k = V::Set1(c);
        for (; i + W <= n; i += W) {
            const F v = V::Load(x + i);
            // The element is replaced only where c is strictly greater: a NaN element stays NaN, a
            // NaN c changes nothing, and -0.0 is kept when c is 0.
            V::Store(x + i, V::Select(v, k, V::CmpGt(k, v)));
        }
        if (i < n) scalar::VecMaxConst(c, x + i, n - i);
    }

    static void VecSign(float* x, int32_t n) {
        int32_t i = 0;
        const F zero = V::Set1(0.0f);
        const F one = V::Set1(1.0f);
        const F minusOne = V::Set1(-1.0f);
        for (; i + W <= n; i += W) {
            const F v = V::Load(x + i);
            // Starts from zero instead of v, so NaN and -0.0, which meet neither comparison, both
            // come out as +0.
            F r = V::Select(zero, minusOne, V::CmpLt(v, zero));
            r = V::Select(r, one, V::CmpGt(v, zero));
            V::Store(x + i, r);
        }
        if (i < n) scalar::VecSign(x + i, n - i);
    }

    static void VecSquare(const float* src, float* dst, int32_t n) {
        int32_t i = 0;
        for (; i + W <= n; i += W) {
            const F v = V::Load(src + i);
            V::Store(dst + i, V::Mul(v, v));
        }
        if (i < n) scalar::VecSquare(src + i, dst + i, n - i);
    }

    // Passing x twice works because each step loads its block before storing it. Arrays that
    // overlap with an offset are different: with dst one element ahead of src, the scalar loop
    // would read back its own results and a block would not.
    static void VecSquareInPlace(float* x, int32_t n) { VecSquare(x, x, n); }

    static void VecSqrt(const float* src, float* dst, int32_t n) {
        int32_t i = 0;
        // IEEE square root is correctly rounded, so a lane cannot differ from std::sqrt.
        for (; i + W <= n; i += W) V::Store(dst + i, V::Sqrt(V::Load(src + i)));
        if (i < n) scalar::VecSqrt(src + i, dst + i, n - i);
    }

    static void VecPower(const float* re, const float* im, float* out, int32_t n) {
        int32_t i = 0;
        for (; i + W <= n; i += W) {
            const F r = V::Load(re + i);
            const F m = V::Load(im + i);
            V::Store(out + i, V::Add(V::Mul(r, r), V::Mul(m, m)));
        }
        if (i < n) scalar::VecPower(re + i, im + i, out + i, n - i);
    }

    // Computes 2^(l * p) as exp(t), where l approximates log2 of |x| from its bits: exponent plus
    // mantissa fraction, linear between powers of two. For x = 4, l = 2 exactly; for x = 3 it is
    // 1.5 instead of about 1.585. With x = 4 and p = 0.5, t is about 0.693 and the sum comes to
    // about 2.
    static void VecFastPow(float p, float* x, int32_t n) {
        int32_t i = 0;
        const F pv = V::Set1(p);
        const F zero = V::Set1(0.0f);
        const F bias = V::Set1(127.0f);
        const F mantissaScale = V::Set1(1.1920928955078125e-7f);  // 2^-23
        const F ln2 = V::Set1(0.6931472f);
        const F one = V::Set1(1.0f);
        // Shortened values of 1/2! to 1/8!, the exponential series. Their digits are part of the
        // result, so they have to match the scalar kernel's.
        const F c[7] = {V::Set1(0.5f),        V::Set1(0.16666667f), V::Set1(0.04166667f),
                        V::Set1(0.00833333f), V::Set1(0.00138889f), V::Set1(1.9841e-4f),
                        V::Set1(2.48e-5f)};
        for (; i + W <= n; i += W) {
            const F v = V::Load(x + i);
            // float(E - 127) is exact, as is float(E) - 127.
            const F l = V::Add(V::Sub(V::ExponentField(v), bias),
                               V::Mul(V::MantissaField(v), mantissaScale));
            // Multiplied in this order; folding ln2 * p into one constant would round differently.
            const F t = V::Mul(V::Mul(l, ln2), pv);
            F s = V::Add(t, one);
            F power = t;
            // Step k adds c[k] * t^(k+2), from t^2 up to t^8. Horner's form would need fewer
            // multiplications but would not give the same bits.
            for (int k = 0; k < 7; ++k) {
                power = V::Mul(power, t);
                s = V::Add(s, V::Mul(c[k], power));
            }
            // Catches +0 and -0 for any p. Without it zero would read as l = -127, and with p =
            // 0.5 the polynomial at t near -44 is about 3e8.
            V::Store(x + i, V::Select(s, zero, V::CmpEq(v, zero)));
        }
        if (i < n) scalar::VecFastPow(p, x + i, n - i);
    }

// Makes two kernels from one expression in v (the element) and k (the constant). Name must also
// exist in scalar, which takes the remainder; the InPlace form uses the out-of-place scalar kernel
// for it, with src equal to dst.
#define SHEEN_CONST_KERNEL(Name, expr)                                        \
    static void Name(float c, const float* src, float* dst, int32_t n) {      \
        int32_t i = 0;                                                        \
        const F k = V::Set1(c);                                               \
        for (; i + W <= n; i += W) {                                          \
            const F v = V::Load(src + i);                                     \
            V::Store(dst + i, expr);                                          \
        }                                                                     \
        if (i < n) scalar::Name(c, src + i, dst + i, n - i);                  \
    }                                                                         \
    static void Name##InPlace(float c, float* x, int32_t n) { Name(c, x, x, n); }

    // Operand order matters for the two subtractions: with c = 1 and an element of 0.25,
    // VecSubConst gives -0.75 and VecConstSub 0.75.
    SHEEN_CONST_KERNEL(VecAddConst, V::Add(v, k))
    SHEEN_CONST_KERNEL(VecSubConst, V::Sub(v, k))
    SHEEN_CONST_KERNEL(VecConstSub, V::Sub(k, v))
    SHEEN_CONST_KERNEL(VecScale, V::Mul(v, k))
#undef SHEEN_CONST_KERNEL

    static void VecScaleAdd(float c, const float* src, float* dst, int32_t n) {
        int32_t i = 0;
        const F k = V::Set1(c);
        // dst is read as the addend before the same block is overwritten.
        for (; i + W <= n; i += W)
            V::Store(dst + i, V::Add(V::Mul(k, V::Load(src + i)), V::Load(dst + i)));
        if (i < n) scalar::VecScaleAdd(c, src + i, dst + i, n - i);
    }

// Both operands are loaded before the store, so out may be a or b.
#define SHEEN_BINARY_KERNEL(Name, expr)                                       \
    static void Name(const float* a, const float* b, float* out, int32_t n) { \
        int32_t i = 0;                                                        \
        for (; i + W <= n; i += W) {                                          \
            const F va = V::Load(a + i);                                      \
            const F vb = V::Load(b + i);                                      \
            V::Store(out + i, expr);                                          \
        }                                                                     \
        if (i < n) scalar::Name(a + i, b + i, out + i, n - i);                \
    }

    // The commas in these expressions sit inside parentheses, so each expression is a single macro
    // argument.
    SHEEN_BINARY_KERNEL(VecAdd, V::Add(va, vb))
    SHEEN_BINARY_KERNEL(VecSub, V::Sub(va, vb))
    SHEEN_BINARY_KERNEL(VecMul, V::Mul(va, vb))
    // out = b where a > b, else a: equal values and NaNs give a.
    SHEEN_BINARY_KERNEL(VecMin, V::Select(va, vb, V::CmpGt(va, vb)))
#undef SHEEN_BINARY_KERNEL

    // dst = src op dst, in that operand order.
#define SHEEN_UPDATE_KERNEL(Name, expr)                                       \
    static void Name(const float* src, float* dst, int32_t n) {               \
        int32_t i = 0;                                                        \
        for (; i + W <= n; i += W) {                                          \
            const F s = V::Load(src + i);                                     \
            const F d = V::Load(dst + i);                                     \
            V::Store(dst + i, expr);                                          \
        }                                                                     \
        if (i < n) scalar::Name(src + i, dst + i, n - i);                     \
    }

    SHEEN_UPDATE_KERNEL(VecAddInPlace, V::Add(s, d))
    SHEEN_UPDATE_KERNEL(VecMulInPlace, V::Mul(s, d))
    SHEEN_UPDATE_KERNEL(VecMaxInPlace, V::Select(d, s, V::CmpGt(s, d)))
    SHEEN_UPDATE_KERNEL(VecMinInPlace, V::Select(d, s, V::CmpGt(d, s)))
#undef SHEEN_UPDATE_KERNEL

    static void VecMulAdd(const float* a, const float* b, float* dst, int32_t n) {
        int32_t i = 0;
        for (; i + W <= n; i += W) {
            // The multiplication and the addition stay separate operations, to keep the scalar
            // kernel's two roundings.
            const F product = V::Mul(V::Load(a + i), V::Load(b + i));
            V::Store(dst + i, V::Add(product, V::Load(dst + i)));
        }
        if (i < n) scalar::VecMulAdd(a + i, b + i, dst + i, n - i);
    }

    static void VecSmooth(float a, float b, const float* src, float* dst, int32_t n) {
        int32_t i = 0;
        const F av = V::Set1(a);
        const F bv = V::Set1(b);
        for (; i + W <= n; i += W) {
            // Uses dst as it was before this step; the store below replaces it.
            const F kept = V::Mul(av, V::Load(dst + i));
            const F added = V::Mul(bv, V::Load(src + i));
            V::Store(dst + i, V::Add(kept, added));
        }
        if (i < n) scalar::VecSmooth(a, b, src + i, dst + i, n - i);
    }
};

// Table of path V, in the order of the kernel list.
template <class V>
constexpr KernelTable MakeTable() {
    using K = Kernels<V>;
// Expands to K::VecCopy and so on, one initialiser per kernel; a kernel missing from Kernels fails
// to compile here.
#define SHEEN_PATH_ENTRY(name, ret, params, args) K::name,
    // The entries are matched by position, and many kernels share a signature, so a wrong order
    // would go unnoticed by the compiler. Being constexpr, the table can be filled before dynamic
    // initialisers such as gPathSelected run.
    return KernelTable{SHEEN_KERNEL_LIST(SHEEN_PATH_ENTRY)};
#undef SHEEN_PATH_ENTRY
}

}  // namespace simd
}  // namespace sheen
