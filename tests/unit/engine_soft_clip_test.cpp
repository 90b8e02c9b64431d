/*
 * Checks SoftClip over its three ranges: unchanged values up to 0.909, a fourth-degree polynomial
 * knee, and a straight line beyond about 1.573. Reference decimals are compared within one float
 * step, while the other tests repeat the arithmetic and demand the exact result. The order of
 * operations and the narrowing to float are therefore part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/engine_state.h"

namespace {

// Maps the sign-and-magnitude bits to integers in numeric order, so neighbouring floats differ by
// 1. Both zeros map to 0, and the smallest positive and negative floats are 2 apart. The 64-bit
// result cannot overflow for values of opposite sign.
int64_t UlpDistance(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    const int64_t oa = ia < 0 ? -static_cast<int64_t>(ia & 0x7fffffff) : ia;
    const int64_t ob = ib < 0 ? -static_cast<int64_t>(ib & 0x7fffffff) : ib;
    return oa > ob ? oa - ob : ob - oa;
}

struct ClipCase {
    float input;
    double expected;  // rounded decimal of the result
};

class EngineSoftClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(EngineSoftClip, MatchesReferenceWithinOneUlp) {
    const ClipCase& c = GetParam();
    EXPECT_LE(UlpDistance(sheen::SoftClip(c.input), static_cast<float>(c.expected)), 1)
        << "x = " << c.input << " gave " << sheen::SoftClip(c.input);
}

// The inputs 1.0 and 1.2 fall on the knee, the larger ones on the line. The line is not capped at
// 1: 10 x 4.30905e-05 + 0.999826 gives 1.000256905.
INSTANTIATE_TEST_SUITE_P(Curve, EngineSoftClip,
                         ::testing::Values(ClipCase{1.0f, 0.95386899}, ClipCase{-1.0f, -0.95386899},
                                           ClipCase{1.2f, 0.98899567}, ClipCase{2.0f, 0.99991220},
                                           ClipCase{4.0f, 0.99999839},
                                           ClipCase{10.0f, 1.00025690}));

TEST(EngineSoftClipIdentity, LeavesValuesUpToThresholdAndNaNUnchanged) {
    const float kept[] = {0.0f, -0.0f, 0.5f, -0.5f, 0.909f, -0.909f};
    for (float x : kept) {
        const float y = sheen::SoftClip(x);
        // A byte comparison also checks that -0.0 keeps its sign.
        EXPECT_EQ(std::memcmp(&x, &y, 4), 0) << x;
    }
    // The float nearest 0.909 lies below the double threshold.
    ASSERT_LT(static_cast<double>(0.909f), 0.909);
    EXPECT_TRUE(std::isnan(sheen::SoftClip(NAN)));
}

// The two knees use coefficients that differ in the last digit, so the curve
// is odd only up to rounding; the positive and negative pieces must each
// follow their own evaluation order exactly.
TEST(EngineSoftClipIdentity, KneesFollowTheirOwnEvaluationOrder) {
    const float xs[] = {0.95f, 1.1f, 1.3f, 1.5f, 1.573f};
    for (float x : xs) {
        // The powers are built by repeated float products, so each one carries the rounding of the
        // one before.
        const float x2 = x * x, x3 = x * x2, x4 = x * x3;
        // The constants are doubles: each step is computed in double and narrowed to float before
        // the next, and dropping a cast could change the last bit.
        const float a = static_cast<float>(1.385245785 * x4);
        float b = static_cast<float>(7.744641355 * x3 - a);
        float c = static_cast<float>(b - 16.21241676 * x2);
        float d = static_cast<float>(c + 15.08845031 * x);
        EXPECT_EQ(sheen::SoftClip(x), static_cast<float>(d - 4.281559828)) << x;

        const float n = -x, n2 = n * n, n3 = n * n2, n4 = n * n3;
        const float na = static_cast<float>(1.385245785 * n4);
        b = static_cast<float>(na + 7.744641355 * n3);
        c = static_cast<float>(b + 16.21241676 * n2);
        d = static_cast<float>(c + 15.088450317 * n);
        EXPECT_EQ(sheen::SoftClip(n), static_cast<float>(d + 4.281559828)) << n;
    }
}

TEST(EngineSoftClipIdentity, LinearTailsBeyondKnee) {
    // 1.5731 is just past the last knee input, 1.573, so the two tests enclose the switch to the
    // line.
    const float xs[] = {1.5731f, 3.0f, 1e6f, -1.5731f, -3.0f, -1e6f};
    for (float x : xs) {
        // The product is narrowed to float before the offset is added in double. For 3.0 this
        // gives about 0.000129 + 0.999826 = 0.999955.
        const float t = static_cast<float>(static_cast<double>(x) * 4.30905e-05);
        const float expected = x > 0 ? static_cast<float>(static_cast<double>(t) + 0.999826)
                                     : static_cast<float>(static_cast<double>(t) - 0.999826);
        EXPECT_EQ(sheen::SoftClip(x), expected) << x;
    }
}

}  // namespace
