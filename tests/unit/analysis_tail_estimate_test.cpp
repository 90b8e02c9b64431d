// Decaying-tail estimate: accumulation, weight curve and overshoot correction.
#include "unit/analysis_fixture.h"

namespace sheen {
namespace {

using testing::ExpectRelNear;
using testing::MakeAnalysisEngine;
using testing::SetFrameSlots;


// The weight curve for bins from 6 on.
double WeightCurve(double d) {
    // For d = 0.5, q = 0.7126 - 0.00625 - 0.15295 = 0.5534 and the result is 3 × 0.30625 =
    // 0.91875. For d = 0.98 it is down to 0.0748. Below bin 6 the leading 6.0 gives way to the
    // low-bin weight.
    const double q = 0.7126 - 0.0125 * d - 0.6118 * d * d;
    return 6.0 * d * q * q;
}

TEST(AnalysisTailEstimate, WeightCurveFallsAsTheDecayRatioRises) {
    const struct {
        float decay;
        double weight;  // bins 6 and up
    } points[] = {{0.5f, 0.9187546}, {0.7f, 0.6857380}, {0.9f, 0.2286919}, {0.98f, 0.0747860}};
    // Two low-bin weights, one above 6 and one below, show that the parameter scales bins 0 to 5
    // and leaves the higher bins alone.
    for (float lowBinWeight : {7.0f, 3.5f}) {
        SCOPED_TRACE(lowBinWeight);
        auto engine = MakeAnalysisEngine();
        SpectralState& s = engine->spectral;
        SetFrameSlots(s, 0);
        // From a zero weight, one frame's smoothing leaves 0.05 × the curve.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBinCount; ++k) s.tail.tailWeight[c][k] = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4; ++i) {
                // The same four ratios go to bins 0 to 3 and 100 to 103, so each point of the
                // curve is measured on both sides of the bin 6 boundary.
                s.decay.decayRatio[c][i] = points[i].decay;
                s.decay.decayRatio[c][100 + i] = points[i].decay;
            }
        EstimateTail(SpectralFrameOf(s), s.floorSustain, lowBinWeight, s.decay, s.tail, s.scratch,
                     engine->recentHistory);
        const float* weight = s.tail.tailWeight[1];
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(points[i].decay);
            EXPECT_NEAR(weight[100 + i], 0.05 * points[i].weight, 1e-8);
            // With a ratio of 0.5 and a low-bin weight of 7, bin 0 gets 0.05 × 0.91875 × 7 / 6 =
            // 0.0536, against 0.0459 at bin 100.
            EXPECT_NEAR(weight[i], 0.05 * points[i].weight * lowBinWeight / 6.0, 1.5e-8);
        }
        // Bins 5 and 6 keep the reset ratio of 0.98, so they differ by the leading factor alone
        // and pin the boundary between the bands.
        EXPECT_NEAR(weight[5], 0.05 * 0.0747860 * lowBinWeight / 6.0, 1e-8);
        EXPECT_NEAR(weight[6], 0.05 * 0.0747860, 1e-8);
        // Nothing has entered yet: no estimate and no correction.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBinCount; ++k) {
                ASSERT_EQ(s.scratch.tailEstimate[c][k], 0.0f);
                // The trend ratio stays at its reset value even where the test changed the decay
                // ratio. With magnitude, floor and accumulator at zero, neither strict overshoot
                // condition holds.
                ASSERT_EQ(s.decay.trendRatio[c][k], 0.98f);
            }
    }
}

TEST(AnalysisTailEstimate, TailWeightStepsTowardsTheCurve) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    // Each step is 0.95 × the previous weight + 0.05 × 0.0747860, the curve at the reset ratio of
    // 0.98. The first is 0.38 + 0.0037393 = 0.3837393, the second 0.3645523 + 0.0037393 =
    // 0.3682916.
    const double expected[] = {0.3837393, 0.3682916, 0.3536163};
    for (int frame = 0; frame < 3; ++frame) {
        SetFrameSlots(s, frame);
        EstimateTail(SpectralFrameOf(s), s.floorSustain, tuning::kLowBinWeight, s.decay, s.tail, s.scratch,
                     engine->recentHistory);
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(s.tail.tailWeight[c][6], expected[frame], 1e-7) << frame;
            EXPECT_NEAR(s.tail.tailWeight[c][255], expected[frame], 1e-7) << frame;
        }
    }
}

TEST(AnalysisTailEstimate, AccumulatesTheRowStoredThreeFramesAgo) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    const int bin = 50;
    for (int c = 0; c < 2; ++c) {
        s.decay.decayRatio[c][bin] = 0.5f;
        s.decay.trendRatio[c][bin] = 0.5f;
        s.magnitudeSpectrum[c][bin] = 1.0f;
        s.floorSustain.magnitudeFloor[c][bin] = 1.0f;  // no overshoot correction
    }
    SetFrameSlots(s, 0);
    // Frame f is stored in slot (0 - f) mod 4, and entry 3 of the table is (3 - f) mod 4, the slot
    // of frame f - 3. For frame 0 this is slot 3. Frames 1 and 2 read slots 2 and 1, which are
    // empty.
    const int slot = s.recentSlot[3];
    engine->recentHistory[0][slot][bin] = 16.0f;  // enters as 0.5^4 * 16 = 1
    engine->recentHistory[1][slot][bin] = 32.0f;
    EstimateTail(SpectralFrameOf(s), s.floorSustain, tuning::kLowBinWeight, s.decay, s.tail, s.scratch,
                 engine->recentHistory);

    // Later frames read other, empty rows: the accumulator halves.
    const float expectedAcc[] = {1.0f, 0.5f, 0.25f};
    for (int frame = 0; frame < 3; ++frame) {
        if (frame > 0) {
            SetFrameSlots(s, frame);
            EstimateTail(SpectralFrameOf(s), s.floorSustain, tuning::kLowBinWeight, s.decay, s.tail,
                         s.scratch, engine->recentHistory);
        }
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            // Channel 1 was given twice the input, so its accumulator runs 2, 1, 0.5 beside 1,
            // 0.5, 0.25. These are powers of two, which makes the equality below exact.
            const float acc = expectedAcc[frame] * static_cast<float>(c + 1);
            EXPECT_EQ(s.tail.tailAccumulator[c][bin], acc) << frame;
            EXPECT_EQ(s.scratch.tailEstimate[c][bin], s.tail.tailWeight[c][bin] * (0.5f * acc))
                << frame;
        }
    }
}

// A correction needs a magnitude above twice the floor and an unweighted estimate above eight
// times the magnitude. An accumulator of 34 gives 8.5 > 8 and is corrected, 32 gives exactly 8 and
// is not. With 64 the estimate of 16 is ample, but a magnitude of 1.0 equals 2 × 0.5.
TEST(AnalysisTailEstimate, OvershootLowersBothRatiosOnlyWhenStrictlyExceeded) {
    // D = R = 0.5 and nothing new enters: the estimate before its weight is
    // 0.25 times the previous accumulator.
    struct Case {
        const char* name;
        int channel;
        int bin;
        float magnitude, floor, accumulator;
        bool corrected;
    };
    const Case cases[] = {
        {"magnitude exactly twice the floor", 0, 20, 1.0f, 0.5f, 64.0f, false},
        {"estimate exactly eight times the magnitude", 0, 21, 1.0f, 0.4f, 32.0f, false},
        {"both exceeded", 0, 22, 1.0f, 0.4f, 34.0f, true},
        {"other channel, same bin", 1, 22, 1.0f, 0.4f, 30.0f, false},
        {"channel 1 alone", 1, 23, 1.0f, 0.4f, 40.0f, true},
        {"channel 0 alone", 0, 23, 1.0f, 0.4f, 30.0f, false},
    };
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    SetFrameSlots(s, 0);
    for (const Case& t : cases) {
        s.decay.decayRatio[t.channel][t.bin] = 0.5f;
        s.decay.trendRatio[t.channel][t.bin] = 0.5f;
        s.magnitudeSpectrum[t.channel][t.bin] = t.magnitude;
        s.floorSustain.magnitudeFloor[t.channel][t.bin] = t.floor;
        s.tail.tailAccumulator[t.channel][t.bin] = t.accumulator;
    }
    EstimateTail(SpectralFrameOf(s), s.floorSustain, tuning::kLowBinWeight, s.decay, s.tail, s.scratch,
                 engine->recentHistory);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Both ratios are cut by 1.5 percent: 0.5 × 0.985 = 0.4925.
        const double ratio = t.corrected ? 0.5 * 0.985 : 0.5;
        // Not clamped here: 0.4925 stays below the 0.5 that decay estimation keeps.
        ExpectRelNear(s.decay.decayRatio[t.channel][t.bin], ratio, 1e-7);
        ExpectRelNear(s.decay.trendRatio[t.channel][t.bin], ratio, 1e-7);
        // The weight follows the corrected D; the estimate keeps the old R.
        const float weight = s.tail.tailWeight[t.channel][t.bin];
        // The corrected ratio moves the weight from 0.425938 to about 0.426012. That is a small
        // shift, but far larger than the tolerance, so the order of correction and weighting is
        // really tested.
        ExpectRelNear(weight, 0.95 * 0.4 + 0.05 * WeightCurve(ratio), 1e-6);
        // For an accumulator of 34 the factor is 0.25 × 34 = 8.5, with the ratios as they were
        // before the cut.
        EXPECT_EQ(s.scratch.tailEstimate[t.channel][t.bin], weight * (0.25f * t.accumulator));
    }
}

}  // namespace
}  // namespace sheen
