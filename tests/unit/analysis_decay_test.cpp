// Decay and trend ratios learned from the magnitude history.
#include <random>

#include "unit/analysis_fixture.h"

namespace sheen {
namespace {

using testing::ExpectRelNear;
using testing::MakeAnalysisEngine;
using testing::SetFrameSlots;

// The expected ceiling of a decay ratio, worked out in double as the reference for the float
// results. It falls as the bin rises: at slope 0.02, bin 0 gives 248.32 / 256 = 0.97, bin 200
// gives 248.32 / 272 = 0.913 and bin 255 about 0.881.
double DecayCap(int k, double slope = 0.02) {
    const double x = k * slope;
    return 248.32 / (x * x + 256.0);
}

// Frame-0 slot tables, so lag L sits in slot L.
void SetBinHistory(EngineState& e, int c, int k, float current, float lag10, float lag20,
                   float lag40) {
    e.magnitudeHistory[c][0][k] = current;
    e.magnitudeHistory[c][10][k] = lag10;
    e.magnitudeHistory[c][20][k] = lag20;
    e.magnitudeHistory[c][40][k] = lag40;
}

// The first two cases straddle a strict threshold: 4 * 0.125 equals the current 0.5 and blocks
// learning, while 4 * 0.1249 = 0.4996 lets it through. A ratio above its target moves a small step
// towards it (0.95 to 0.94955), and one below is multiplied up (0.3 to 0.3075).
TEST(AnalysisDecay, LearnsOnlyAboveFourTimesTheFloor) {
    struct Case {
        const char* name;
        int bin;
        float current, lag10, lag20, lag40;
        float floor, decay, trend;
        double expectedDecay, expectedTrend;
    };
    // Halving per frame with a drop to half in the current frame: rho = 0.5
    // and tau = 0.5 exactly (the 1e-5 terms vanish next to 2^20).
    const float a = 1024.0f, b = 1048576.0f, c40 = 1099511627776.0f;
    // Bins 10 to 14 have caps of about 0.97, above their ratios near 0.95, so only the learning
    // step shows there. Bin 255 is there for its low cap.
    const Case cases[] = {
        {"at four times the floor", 10, 0.5f, a, b, c40, 0.125f, 0.95f, 0.9f, 0.95, 0.9},
        {"above: both move down", 11, 0.5f, a, b, c40, 0.1249f, 0.95f, 0.9f,
         0.999 * 0.95 + 0.001 * 0.5, 0.99 * 0.9 + 0.01 * 0.5},
        {"above: trend below tau grows", 12, 0.5f, a, b, c40, 0.1249f, 0.95f, 0.3f,
         0.999 * 0.95 + 0.001 * 0.5, 1.025 * 0.3},
        {"decay below rho grows", 13, 1.0f, 2.867972f, 8.2252f, 67.65844f, 0.01f, 0.8f, 0.9f,
         1.001 * 0.8, 0.9},
        {"constant magnitude learns nothing", 14, 1.0f, 1.0f, 1.0f, 1.0f, 1e-3f, 0.95f, 0.9f,
         0.95, 0.9},
        {"cap applies without learning", 255, 1.0f, 1.0f, 1.0f, 1.0f, 1e-3f, 0.95f, 0.9f,
         DecayCap(255), 0.9},
    };
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    SetFrameSlots(s, 0);
    // Each case owns a bin of channel 0, so a single update serves them all. A new case needs a
    // bin of its own.
    for (const Case& t : cases) {
        SetBinHistory(*engine, 0, t.bin, t.current, t.lag10, t.lag20, t.lag40);
        s.floorSustain.magnitudeFloor[0][t.bin] = t.floor;
        s.decay.decayRatio[0][t.bin] = t.decay;
        s.decay.trendRatio[0][t.bin] = t.trend;
    }
    // Relies on the engine being fresh: the first update goes to channel 0, the only one filled in
    // above.
    UpdateDecayEstimates(SpectralFrameOf(s), s.floorSustain, tuning::kDecayCapSlope, s.decay,
                         engine->magnitudeHistory);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ExpectRelNear(s.decay.decayRatio[0][t.bin], t.expectedDecay, 2e-7);
        ExpectRelNear(s.decay.trendRatio[0][t.bin], t.expectedTrend, 2e-7);
    }
}

TEST(AnalysisDecay, ChannelsTakeTurnsStartingWithChannelZero) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    SetFrameSlots(s, 0);
    // A current frame above its zero floor and an empty past: rho = tau = 0,
    // so both ratios shrink wherever the channel is updated.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBinCount; ++k) engine->magnitudeHistory[c][0][k] = 1.0f;
    // Kept to show later that the first update leaves channel 1 exactly as it was.
    const float start = s.decay.decayRatio[0][100];

    UpdateDecayEstimates(SpectralFrameOf(s), s.floorSustain, tuning::kDecayCapSlope, s.decay,
                         engine->magnitudeHistory);
    // The toggle names the channel that the next call will update, so it has already flipped here.
    EXPECT_EQ(s.decay.decayChannelToggle, 1);
    ExpectRelNear(s.decay.decayRatio[0][200], DecayCap(200), 3e-7);  // 0.999 * 0.98 lies above the cap
    ExpectRelNear(s.decay.trendRatio[0][0], 0.99 * 0.98, 1e-7);
    EXPECT_EQ(s.decay.decayRatio[1][100], start);
    EXPECT_EQ(s.decay.trendRatio[1][100], 0.98f);

    UpdateDecayEstimates(SpectralFrameOf(s), s.floorSustain, tuning::kDecayCapSlope, s.decay,
                         engine->magnitudeHistory);
    EXPECT_EQ(s.decay.decayChannelToggle, 0);
    ExpectRelNear(s.decay.trendRatio[1][0], 0.99 * 0.98, 1e-7);
    ExpectRelNear(s.decay.trendRatio[0][0], 0.99 * 0.98, 1e-7);  // channel 0 left alone

    // The third call returns to channel 0, whose trend shrinks a second time to 0.9605 while
    // channel 1 stays at 0.9702.
    UpdateDecayEstimates(SpectralFrameOf(s), s.floorSustain, tuning::kDecayCapSlope, s.decay,
                         engine->magnitudeHistory);
    ExpectRelNear(s.decay.trendRatio[0][0], 0.99 * 0.99 * 0.98, 2e-7);
    ExpectRelNear(s.decay.trendRatio[1][0], 0.99 * 0.98, 1e-7);
}

TEST(AnalysisDecay, RatiosStayWithinTheirBoundsAfterEveryRun) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> mag(1e-5f, 4.0f);
    // Reaches beyond the permitted range at both ends, so the limits have to act and not merely
    // hold.
    std::uniform_real_distribution<float> ratio(0.0f, 1.5f);
    for (int run = 0; run < 8; ++run) {
        SetFrameSlots(s, run);
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < kBinCount; ++k) {
                for (int slot = 0; slot < kHistoryLength; ++slot)
                    engine->magnitudeHistory[c][slot][k] = mag(rng);
                // Floors go up to 0.2, which puts the learning threshold as high as 0.8, so the
                // random magnitudes fall on both sides of it.
                s.floorSustain.magnitudeFloor[c][k] = mag(rng) * 0.05f;
                s.decay.decayRatio[c][k] = ratio(rng);
                s.decay.trendRatio[c][k] = ratio(rng);
            }
        }
        // Read before the update, because the call flips the toggle. Only this channel can be
        // checked, as the other still holds raw random ratios.
        const int c = s.decay.decayChannelToggle == 0 ? 0 : 1;
        UpdateDecayEstimates(SpectralFrameOf(s), s.floorSustain, tuning::kDecayCapSlope, s.decay,
                             engine->magnitudeHistory);
        for (int k = 0; k < kBinCount; ++k) {
            ASSERT_GE(s.decay.decayRatio[c][k], 0.5f) << run << " " << k;
            // The small margin allows for float rounding against the cap computed in double.
            ASSERT_LE(s.decay.decayRatio[c][k], DecayCap(k) * (1 + 5e-7)) << run << " " << k;
            ASSERT_GE(s.decay.trendRatio[c][k], 0.001f) << run << " " << k;
            ASSERT_LE(s.decay.trendRatio[c][k], 0.98f) << run << " " << k;
        }
    }
    ExpectRelNear(static_cast<float>(DecayCap(0)), 0.97, 1e-7);
}

// A changed slope caps the very next frame: constant magnitudes learn
// nothing, so every bin of the updated channel sits at its cap.
TEST(AnalysisDecay, CapFollowsTheSlopeFromFrameToFrame) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    SetFrameSlots(s, 0);
    for (int c = 0; c < 2; ++c)
        for (int slot = 0; slot < kHistoryLength; ++slot)
            for (int k = 0; k < kBinCount; ++k) engine->magnitudeHistory[c][slot][k] = 1.0f;
    // Channels alternate, so channel 0 sees 0.02, 0.05, 0.02 and channel 1 sees 0.05, 0.01. The
    // slope both rises and falls, which would expose a cap kept from an earlier frame.
    const float slopes[] = {0.02f, 0.05f, 0.05f, 0.01f, 0.02f};
    for (const float slope : slopes) {
        SCOPED_TRACE(slope);
        const int c = s.decay.decayChannelToggle == 0 ? 0 : 1;
        // Starts every bin at or above its cap. Without this, channel 1 would carry 0.6975 at bin
        // 200 from slope 0.05 into the 0.01 run, where the cap is 0.955, and never reach it.
        for (int k = 0; k < kBinCount; ++k) s.decay.decayRatio[c][k] = 0.97f;
        UpdateDecayEstimates(SpectralFrameOf(s), s.floorSustain, slope, s.decay,
                             engine->magnitudeHistory);
        for (const int k : {40, 200, 255})
            ExpectRelNear(s.decay.decayRatio[c][k], DecayCap(k, slope), 3e-7);
    }
}

}  // namespace
}  // namespace sheen
