#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "float_bits.h"
#include "kernels/vector_kernels.h"
#include "kernels/branch_free.h"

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

TEST(VecKernel, NonPositiveCountTouchesNothing) {
    const float sentinel = FromBits(0x7fa5a5a5u);  // a signalling-NaN pattern no operation produces
    for (int32_t n : {0, -1, -16, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(n);
        Vec a(16, sentinel), b(16, sentinel), dst(16, sentinel);
        sheen::VecFill(1.0f, dst.data(), n);
        sheen::VecFill(0.0f, dst.data(), n);
        sheen::VecMaxConst(1.0f, dst.data(), n);
        sheen::VecPower(a.data(), b.data(), dst.data(), n);
        for (float f : dst) ASSERT_EQ(Bits(f), Bits(sentinel));
    }
}

TEST(VecKernel, SpecialValuesAndOperandOrder) {
    struct Case {
        const char* name;
        Vec (*compute)();
        Vec expected;
    };
    const Case cases[] = {
        {"Fill -0 clears bits", [] { Vec x(5, 3.0f); sheen::VecFill(-0.0f, x.data(), 5); return x; },
         Vec(5, 0.0f)},
        {"Fill 2.5", [] { Vec x(5, -0.0f); sheen::VecFill(2.5f, x.data(), 5); return x; }, Vec(5, 2.5f)},
        {"MaxConst", [] { Vec x{0, kNaN, 2, -0.0f}; sheen::VecMaxConst(1.0f, x.data(), 4); return x; },
         {1, kNaN, 2, 1}},
        {"MaxConst NaN c", [] { Vec x{0, -3}; sheen::VecMaxConst(kNaN, x.data(), 2); return x; }, {0, -3}},
        {"Power", [] { Vec r{3}, i{-4}, d(1); sheen::VecPower(r.data(), i.data(), d.data(), 1); return d; }, {25}},
        {"Power of infinities and NaN",
         [] { Vec r{kInf, kNaN, -0.0f}, i{1, 0, -0.0f}, d(3); sheen::VecPower(r.data(), i.data(), d.data(), 3); return d; },
         {kInf, kNaN, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameBits(c.compute(), c.expected);
    }
}

// Both squares rounded to single before the sum; the fixture must be one
// where evaluating in double would change some bits.
TEST(VecKernel, PowerRoundsBothSquares) {
    const Vec re = RandomData(256, 21u);
    const Vec im = RandomData(256, 22u);
    Vec out(256);
    sheen::VecPower(re.data(), im.data(), out.data(), 256);
    int differsFromWide = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const float r2 = re[i] * re[i];
        const float i2 = im[i] * im[i];
        EXPECT_EQ(Bits(out[i]), Bits(r2 + i2)) << "element " << i;
        const float wide = static_cast<float>(static_cast<double>(re[i]) * re[i] +
                                              static_cast<double>(im[i]) * im[i]);
        if (!std::isnan(wide) && Bits(wide) != Bits(r2 + i2)) ++differsFromWide;
    }
    EXPECT_GT(differsFromWide, 0) << "fixture does not tell the roundings apart";
}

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
        EXPECT_EQ(Bits(sheen::FastPowOf(c.x, c.p)), c.bits);
    }
    // Far outside the polynomial's useful range: no clamping, no range reduction.
    EXPECT_NEAR(sheen::FastPowOf(1e-10f, 1.0f), 1.46e6f, 0.01e6f);
}

// Evaluation built from the documented coefficient bit patterns, so a coefficient
// written as 1/k! or a regrouped product shows up even where the reference
// values above are too coarse to notice.
TEST(FastPow, MatchesPolynomialOfDocumentedCoefficients) {
    const float ln2 = FromBits(0x3f317218u);
    const uint32_t coeffBits[9] = {0, 0, 0x3f000000u, 0x3e2aaaabu, 0x3d2aaaacu,
                                   0x3c088885u, 0x3ab60b6au, 0x39500c47u, 0x37d00998u};
    for (float x : {1e-3f, 0.05f, 0.3f, 0.7f, 1.3f, 3.0f, 10.0f, 123.0f, -0.6f}) {
        for (float p : {-2.5f, -1.0f, -0.3f, 0.25f, 0.5f, 1.0f, 1.7f, 3.0f}) {
            const uint32_t bits = Bits(x);
            const float l = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xffu) - 127) +
                            static_cast<float>(bits & 0x7fffffu) * FromBits(0x34000000u);
            const float scaled = l * ln2;
            const float t = scaled * p;
            float s = t + 1.0f;
            float power = t;
            for (int k = 2; k <= 8; ++k) {
                power = power * t;
                const float term = FromBits(coeffBits[k]) * power;
                s = s + term;
            }
            EXPECT_EQ(Bits(sheen::FastPowOf(x, p)), Bits(s)) << "FastPow(" << x << ", " << p << ")";
        }
    }
}

}  // namespace
