/*
 * Checks the array kernels and FastPow on small inputs, nearly everywhere by bit pattern rather
 * than by tolerance. The listed kernel cases run through one wrapper on the active kernel table,
 * with empty or negative counts and with the destination sharing an input array. Other tests call
 * the public functions directly and compare them with fixed results or with a scalar evaluation
 * written out in the test. Inputs come from a seeded recurrence or from literals, so a failing
 * element can be reproduced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "float_bits.h"
#include "kernel_cases.h"
#include "kernels/vector_kernels.h"
#include "kernels/vector_kernels_table.h"

namespace {

using Vec = std::vector<float>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Compares bit patterns, so -0.0 differs from 0.0 and a NaN matches only the same NaN. The size
// check is fatal because the loop indexes both arrays by the length of the first; element
// mismatches are not, so all of them are listed.
void ExpectSameBits(const Vec& actual, const Vec& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(Bits(actual[i]), Bits(expected[i]))
            << "element " << i << ": " << actual[i] << " vs " << expected[i];
}

// Mixed magnitudes and signs with zeros of both signs and a NaN sprinkled in,
// so comparing and arithmetic kernels both meet their special cases.
Vec RandomData(int n, uint32_t seed) {
    // n must not be negative, since the cast would turn it into a huge length.
    Vec v(static_cast<size_t>(n));
    uint32_t s = seed;
    for (int i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits of the state fit a float exactly, so unit lies in [0, 1) without
        // rounding up to 1.
        const float unit = static_cast<float>(s >> 8) * (1.0f / 16777216.0f);
        // Centres the value on zero and scales it by a power of two from 1 to 2048, so results lie
        // in [-1024, 1024). A unit of 0.75 with a shift of 3 gives 0.25 * 8 = 2.
        const float value = (unit - 0.5f) * static_cast<float>(1 << ((s >> 3) % 12));
        // The period of 29 shares no factor with the vector widths, so the special values move
        // through the lanes: the zeros at 7, 36 and 65 fall in lanes 7, 4 and 1 of an eight-wide
        // vector.
        switch (i % 29) {
            case 7: v[i] = 0.0f; break;
            case 13: v[i] = -0.0f; break;
            case 23: v[i] = kNaN; break;
            default: v[i] = value;
        }
    }
    return v;
}

using kernel_cases::KernelCase;
using kernel_cases::kKernelCases;

// A kernel through the public functions (the active path), with its own scalars.
void RunPublic(const KernelCase& k, float* const* in, float* dst, int32_t n) {
    // Both input pointers are passed whatever the kernel uses; for a kernel with one input the
    // second may be null or point to an unused array.
    k.run(sheen::ActiveKernels(), in[0], in[1], dst, k.c1, k.c2, n);
}

TEST(VecKernel, NonPositiveCountTouchesNothing) {
    constexpr int kLength = 16;
    const float sentinel = FromBits(0x7fa5a5a5u);  // a signalling-NaN pattern no kernel produces
    for (const KernelCase& k : kKernelCases) {
        if (k.returnsValue) continue;  // VecSum's result is checked below
        // The smallest int32_t is included because it has no positive counterpart and wraps or
        // overflows when a width is subtracted, so a kernel must test the sign before doing
        // arithmetic on the count.
        for (int32_t n : {0, -1, -16, std::numeric_limits<int32_t>::min()}) {
            SCOPED_TRACE(testing::Message() << "Vec" << k.name << " n=" << n);
            // The inputs hold the sentinel too, so a stray write to a source shows up as well as
            // one to the destination.
            Vec a(kLength, sentinel), b(kLength, sentinel), dst(kLength, sentinel);
            float* const in[2] = {a.data(), b.data()};
            RunPublic(k, in, dst.data(), n);
            for (const Vec* v : {&a, &b, &dst})
                for (float f : *v) ASSERT_EQ(Bits(f), Bits(sentinel));
        }
    }
    const Vec x(16, 1.0f);
    // Comparing with bits 0 demands +0.0 for an empty sum; -0.0 would fail.
    for (int32_t n : {0, -1, -16}) EXPECT_EQ(Bits(sheen::VecSum(x.data(), n)), 0u) << n;
}

// The destination may be the very array of any source; the result must be
// what separate arrays holding the same values give.
TEST(VecKernel, InPlaceMatchesSeparateArrays) {
    constexpr int kLength = 77;  // not a multiple of any vector width
    for (const KernelCase& k : kKernelCases) {
        if (k.returnsValue) continue;  // a result, not an array
        for (int aliased = 0; aliased < k.inputs; ++aliased) {
            SCOPED_TRACE(testing::Message() << "Vec" << k.name << " dst aliases input " << aliased);
            std::vector<Vec> inputs;
            // Two inputs get the seeds 11 and 42, so they differ and a kernel that mixes up its
            // operands can be noticed.
            for (int i = 0; i < k.inputs; ++i) inputs.push_back(RandomData(kLength, 11u + 31u * i));
            const Vec shared = inputs[aliased];

            float* separateIn[2] = {};
            for (int i = 0; i < k.inputs; ++i) separateIn[i] = inputs[i].data();
            // A kernel that reads its destination needs the values there that the aliased run will
            // find. For the others the filler -7 stands out if an element is left unwritten.
            Vec separateDst = k.dstRead ? shared : Vec(kLength, -7.0f);
            RunPublic(k, separateIn, separateDst.data(), kLength);

            Vec inPlace = shared;
            float* aliasedIn[2] = {};
            // The chosen input and the destination are one array, while the other input stays
            // separate. A kernel that stores an element before it has finished reading it would
            // then give different bits.
            for (int i = 0; i < k.inputs; ++i) aliasedIn[i] = i == aliased ? inPlace.data() : inputs[i].data();
            RunPublic(k, aliasedIn, inPlace.data(), kLength);
            ExpectSameBits(inPlace, separateDst);
        }
        if (k.inputs == 2) {  // both sources and the destination one array
            SCOPED_TRACE(testing::Message() << "Vec" << k.name << " all arguments aliased");
            const Vec x = RandomData(kLength, 5u);
            // Two equal but distinct source copies keep the reference run free of aliasing while
            // it computes on the same values as the run below.
            Vec a = x, b = x, separateDst = k.dstRead ? x : Vec(kLength, -7.0f);
            float* separateIn[2] = {a.data(), b.data()};
            RunPublic(k, separateIn, separateDst.data(), kLength);
            Vec inPlace = x;
            float* aliasedIn[2] = {inPlace.data(), inPlace.data()};
            RunPublic(k, aliasedIn, inPlace.data(), kLength);
            ExpectSameBits(inPlace, separateDst);
        }
    }
}

// The in-place variants compute the same expression as their two-array forms.
TEST(VecKernel, InPlaceVariantsMatchTwoArrayForms) {
    // The constants are bound inside lambdas that capture nothing, which lets them convert to
    // plain function pointers. Both forms of a pair must use the same constant, or the comparison
    // means nothing.
    struct Pair {
        const char* name;
        void (*twoArray)(const float* src, float* dst, int32_t n);
        void (*inPlace)(float* x, int32_t n);
    };
    const Pair pairs[] = {
        {"Square", sheen::VecSquare, sheen::VecSquareInPlace},
        {"AddConst", [](const float* s, float* d, int32_t n) { sheen::VecAddConst(0.3f, s, d, n); },
         [](float* x, int32_t n) { sheen::VecAddConstInPlace(0.3f, x, n); }},
        {"SubConst", [](const float* s, float* d, int32_t n) { sheen::VecSubConst(0.3f, s, d, n); },
         [](float* x, int32_t n) { sheen::VecSubConstInPlace(0.3f, x, n); }},
        {"ConstSub", [](const float* s, float* d, int32_t n) { sheen::VecConstSub(0.3f, s, d, n); },
         [](float* x, int32_t n) { sheen::VecConstSubInPlace(0.3f, x, n); }},
        {"Scale", [](const float* s, float* d, int32_t n) { sheen::VecScale(0.3f, s, d, n); },
         [](float* x, int32_t n) { sheen::VecScaleInPlace(0.3f, x, n); }},
    };
    const Vec x = RandomData(64, 3u);
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        Vec separate(x.size());
        p.twoArray(x.data(), separate.data(), static_cast<int32_t>(x.size()));
        Vec inPlace = x;
        p.inPlace(inPlace.data(), static_cast<int32_t>(x.size()));
        ExpectSameBits(inPlace, separate);
    }
}

// Fixed fixtures for sign, zero and NaN rules and for operand order.
TEST(VecKernel, SpecialValuesAndOperandOrder) {
    // Each case builds its own arrays inside compute, so no case sees data changed by another. The
    // expected bits include the sign of zero and the NaN pattern.
    struct Case {
        const char* name;
        Vec (*compute)();
        Vec expected;
    };
    const Case cases[] = {
        {"Fill -0 clears bits", [] { Vec x(5, 3.0f); sheen::VecFill(-0.0f, x.data(), 5); return x; },
         Vec(5, 0.0f)},
        {"Fill 2.5", [] { Vec x(5, -0.0f); sheen::VecFill(2.5f, x.data(), 5); return x; }, Vec(5, 2.5f)},
        {"Sign", [] { Vec x{3, -0.5f, 0, -0.0f, kNaN}; sheen::VecSign(x.data(), 5); return x; },
         {1, -1, 0, 0, 0}},
        {"Clip01", [] { Vec x{-2, 0.25f, 7, kNaN, -0.0f}; sheen::VecClip01(x.data(), 5); return x; },
         {0, 0.25f, 1, kNaN, -0.0f}},
        {"Clamp", [] { Vec x{0.1f, 0.7f, 3, kNaN}; sheen::VecClamp(1.0f, 0.5f, x.data(), 4); return x; },
         {0.5f, 0.7f, 1, kNaN}},
        // Upper bound tested first: with hi < lo, values above hi take hi even if below lo.
        {"Clamp hi below lo", [] { Vec x{3, 0.7f, -1}; sheen::VecClamp(0.5f, 1.0f, x.data(), 3); return x; },
         {0.5f, 0.5f, 1}},
        {"MaxConst", [] { Vec x{0, kNaN, 2, -0.0f}; sheen::VecMaxConst(1.0f, x.data(), 4); return x; },
         {1, kNaN, 2, 1}},
        {"MaxConst NaN c", [] { Vec x{0, -3}; sheen::VecMaxConst(kNaN, x.data(), 2); return x; }, {0, -3}},
        {"Recip", [] { Vec x{0, -0.0f, 4}; sheen::VecRecip(x.data(), 3); return x; }, {kInf, -kInf, 0.25f}},
        {"Min", [] {
             // The expected output equals a throughout: 1 is below 2, and a tie or a NaN on either
             // side keeps the value of a. So -0.0 against 0.0 stays -0.0, and 0.0 against -0.0
             // stays 0.0.
             Vec a{1, kNaN, 2, 3, -0.0f, 0.0f}, b{2, 1, kNaN, 3, 0.0f, -0.0f}, out(6);
             sheen::VecMin(a.data(), b.data(), out.data(), 6);
             return out;
         },
         {1, kNaN, 2, 3, -0.0f, 0.0f}},
        {"MaxInPlace", [] {
             // The destination changes only where the source is strictly greater, which here is
             // the last element, 4 over 1. A NaN on either side and the pair of zeros leave it as
             // it was.
             Vec src{kNaN, 3, 2, -0.0f, 4}, dst{1, kNaN, 5, 0.0f, 1};
             sheen::VecMaxInPlace(src.data(), dst.data(), 5);
             return dst;
         },
         {1, kNaN, 5, 0.0f, 4}},
        {"MinInPlace", [] {
             // The same arrays with the test reversed: only the third element changes, 2 being
             // below 5.
             Vec src{kNaN, 3, 2, -0.0f, 4}, dst{1, kNaN, 5, 0.0f, 1};
             sheen::VecMinInPlace(src.data(), dst.data(), 5);
             return dst;
         },
         {1, kNaN, 2, 0.0f, 1}},
        {"Sqrt", [] { Vec s{4, 0.25f, -0.0f}, d(3); sheen::VecSqrt(s.data(), d.data(), 3); return d; },
         {2, 0.5f, -0.0f}},
        {"SubConst", [] { Vec s{3}, d(1); sheen::VecSubConst(1.0f, s.data(), d.data(), 1); return d; }, {2}},
        {"ConstSub", [] { Vec s{3}, d(1); sheen::VecConstSub(1.0f, s.data(), d.data(), 1); return d; }, {-2}},
        {"Sub", [] { Vec a{3}, b{1}, d(1); sheen::VecSub(a.data(), b.data(), d.data(), 1); return d; }, {2}},
        {"Power", [] { Vec r{3}, i{-4}, d(1); sheen::VecPower(r.data(), i.data(), d.data(), 1); return d; }, {25}},
        {"ScaleAdd", [] { Vec s{3}, d{1}; sheen::VecScaleAdd(2.0f, s.data(), d.data(), 1); return d; }, {7}},
        {"MulAdd", [] { Vec a{3}, b{2}, d{1}; sheen::VecMulAdd(a.data(), b.data(), d.data(), 1); return d; }, {7}},
        // a weights the old (destination) value, b the new one.
        {"Smooth weights", [] { Vec s{10}, d{1}; sheen::VecSmooth(0.5f, 2.0f, s.data(), d.data(), 1); return d; },
         {20.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameBits(c.compute(), c.expected);
    }
}

TEST(VecKernel, SumIsOneRunningSingleAccumulator) {
    const Vec x(64, 0.1f);
    // The order of additions is visible in the bits. Adding equal halves merely doubles, which is
    // exact, and would end at 0x40cccccd, exactly 64 times 0.1f. One running total rounds along
    // the way and ends eight steps lower.
    EXPECT_EQ(Bits(sheen::VecSum(x.data(), 64)), 0x40ccccc5u);
    // Cancellation order: pairwise or reversed summation would give 1, not 0.
    const Vec y{1e8f, 1.0f, -1e8f, 1.0f};
    // In array order 1e8 + 1 rounds back to 1e8, because floats there are 8 apart; subtracting 1e8
    // leaves 0, and the last element makes it 1.
    EXPECT_EQ(sheen::VecSum(y.data(), 4), 1.0f);
}

// Both products rounded to single before the sum; the fixture must be one
// where evaluating in double or fused would change some bits.
TEST(VecKernel, SmoothRoundsBothProducts) {
    const float a = 0.8f;
    const float b = 0.2f;
    const Vec src = RandomData(256, 21u);
    // The old destination is kept in dst0, because VecSmooth overwrites dst and the expected value
    // needs both operands.
    const Vec dst0 = RandomData(256, 22u);
    Vec dst = dst0;
    sheen::VecSmooth(a, b, src.data(), dst.data(), 256);
    int differsFromWide = 0;
    for (size_t i = 0; i < dst.size(); ++i) {
        const float kept = a * dst0[i];
        const float added = b * src[i];
        EXPECT_EQ(Bits(dst[i]), Bits(kept + added)) << "element " << i;
        // In double both products are exact, since two 24-bit significands need at most 48 bits,
        // so this value is rounded to single only after the sum.
        const float wide = static_cast<float>(static_cast<double>(a) * dst0[i] + static_cast<double>(b) * src[i]);
        // NaN elements are left out, as a mere difference of NaN bits would count as a difference
        // in rounding.
        if (!std::isnan(wide) && Bits(wide) != Bits(kept + added)) ++differsFromWide;
    }
    // Guards the test itself: if no element told the two evaluations apart, the checks above would
    // also pass for a kernel that rounds once.
    EXPECT_GT(differsFromWide, 0) << "fixture does not tell the roundings apart";

    // With source and destination the same array, both products must use the element as it was
    // before the store.
    Vec x = src;
    sheen::VecSmooth(a, b, x.data(), x.data(), 256);
    for (size_t i = 0; i < x.size(); ++i) {
        const float kept = a * src[i];
        const float added = b * src[i];
        EXPECT_EQ(Bits(x[i]), Bits(kept + added)) << "element " << i;
    }
}

// These are the exact results of an approximation, not true powers. For x = 3 the logarithm is
// read as 1 + 0.5 = 1.5, so squaring aims at 2 to the power 3 and gives about 7.997 instead of 9.
// The sign of x is ignored, which is why -3 gives the same bits.
TEST(FastPow, ReferenceBitPatterns) {
    struct Case {
        float x;
        float p;
        uint32_t bits;
    };
    const Case cases[] = {
        {4.0f, 0.5f, 0x3fffffffu}, {2.0f, 1.0f, 0x3fffffffu}, {2.0f, 0.5f, 0x3fb504f4u},
        {3.0f, 2.0f, 0x40ffeb63u}, {-3.0f, 2.0f, 0x40ffeb63u},
        // x = 1: t is zero, the polynomial is exactly 1.
        {1.0f, 0.5f, 0x3f800000u}, {1.0f, -7.0f, 0x3f800000u}, {-1.0f, 3.0f, 0x3f800000u},
        {1.0f, 0.0f, 0x3f800000u},
        // Zeros of either sign give +0 for any exponent, including p <= 0.
        {0.0f, 2.0f, 0u}, {-0.0f, 2.0f, 0u}, {0.0f, 0.0f, 0u}, {-0.0f, -1.0f, 0u},
        {0.0f, -kInf, 0u}, {-0.0f, kNaN, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "FastPow(" << c.x << ", " << c.p << ")");
        EXPECT_EQ(Bits(sheen::FastPow(c.x, c.p)), c.bits);
    }
    // Far outside the polynomial's useful range: no clamping, no range reduction.
    EXPECT_NEAR(sheen::FastPow(1e-10f, 1.0f), 1.46e6f, 0.01e6f);
}

// Evaluation built from the documented coefficient bit patterns, so a coefficient
// written as 1/k! or a regrouped product shows up even where the reference
// values above are too coarse to notice.
TEST(FastPow, MatchesPolynomialOfDocumentedCoefficients) {
    const float ln2 = FromBits(0x3f317218u);
    // Entries 0 and 1 are placeholders, because the first two terms, 1 and t, are formed without a
    // coefficient. Bit patterns are needed since not every entry is the nearest float to 1/k!: the
    // one for k = 4 lies one step above it.
    const uint32_t coeffBits[9] = {0, 0, 0x3f000000u, 0x3e2aaaabu, 0x3d2aaaacu,
                                   0x3c088885u, 0x3ab60b6au, 0x39500c47u, 0x37d00998u};
    // The bases lie on both sides of 1, with one negative. Zero is left out because FastPow
    // returns 0 for it, which this polynomial would not.
    for (float x : {1e-3f, 0.05f, 0.3f, 0.7f, 1.3f, 3.0f, 10.0f, 123.0f, -0.6f}) {
        for (float p : {-2.5f, -1.0f, -0.3f, 0.25f, 0.5f, 1.0f, 1.7f, 3.0f}) {
            const uint32_t bits = Bits(x);
            // Exponent plus fraction serves as the base-two logarithm, exact at powers of two and
            // linear between them: 3.0 has exponent 1 and fraction 0.5, giving 1.5. The 0xff mask
            // drops the sign.
            const float l = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xffu) - 127) +
                            static_cast<float>(bits & 0x7fffffu) * FromBits(0x34000000u);
            // The logarithm is scaled before the exponent is applied; grouping ln2 with p instead
            // could round differently.
            const float scaled = l * ln2;
            const float t = scaled * p;
            float s = t + 1.0f;
            float power = t;
            for (int k = 2; k <= 8; ++k) {
                // The power is built by repeated multiplication and the terms are added from low
                // to high. Another evaluation order, such as nested multiplication, rounds
                // differently and could fail the bit comparison.
                power = power * t;
                const float term = FromBits(coeffBits[k]) * power;
                s = s + term;
            }
            EXPECT_EQ(Bits(sheen::FastPow(x, p)), Bits(s)) << "FastPow(" << x << ", " << p << ")";
        }
    }
}

TEST(FastPow, VectorFormAppliesElementOperation) {
    Vec x = RandomData(64, 9u);
    // Puts a negative zero in the first element, so the zero rule is tested at the start of the
    // array too.
    x[0] = -0.0f;
    const Vec original = x;
    sheen::VecFastPow(0.7f, x.data(), 64);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(Bits(x[i]), Bits(sheen::FastPow(original[i], 0.7f))) << "element " << i;
    // States the zero result outright, since the loop above would also pass if both forms were
    // wrong in the same way.
    EXPECT_EQ(Bits(x[0]), 0u);
}

}  // namespace
