// Magnitude floors, low-band persistence counters and the sustain factor.
#include "unit/analysis_fixture.h"

namespace sheen {
namespace {

using testing::ExpectRelNear;
using testing::MakeAnalysisEngine;

// Low-band arrays are indexed by j from 0 to 63, and entry j belongs to spectrum bin j + 3, so the
// band covers bins 3 to 66.
constexpr int kLowFirst = 3;

void FillMagnitude(SpectralState& s, float m) {
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBinCount; ++k) s.magnitudeSpectrum[c][k] = m;
}

// A floor above the magnitude becomes the mean of the two plus 1e-6; the result is kept at or
// above 1e-5 of the magnitude and only then multiplied by 1.005. Floor 4 over magnitude 1 gives
// 2.500001 and ends near 2.5125.
TEST(AnalysisFloor, OneFrameFromAPreparedFloor) {
    const struct {
        const char* name;
        float magnitude;
        float floor;
        double expected;
    } cases[] = {
        {"falls halfway, then grows", 1.0f, 4.0f, 1.005 * (0.5 + 2.0 + 1e-6)},
        {"equal does not fall", 2.0f, 2.0f, 2.0 * 1.005},
        {"above grows by 0.5 %", 3.0f, 1.0f, 1.005},
        {"never below 1e-5 of the magnitude", 1000.0f, 0.0f, 1e-2 * 1.005},
    };
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    for (int i = 0; i < 4; ++i) {
        s.magnitudeSpectrum[0][10 + i] = cases[i].magnitude;
        s.floorSustain.magnitudeFloor[0][10 + i] = cases[i].floor;
        // Channel 1 gets the same cases at other bins, so mixing up channels or bins makes the
        // test fail.
        s.magnitudeSpectrum[1][200 + i] = cases[i].magnitude;
        s.floorSustain.magnitudeFloor[1][200 + i] = cases[i].floor;
    }
    UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        // The tolerance has to stay this tight: if the equal case took the falling branch, the
        // extra 1e-6 on a floor of 2 would shift it by only 5e-7 in relative terms.
        ExpectRelNear(s.floorSustain.magnitudeFloor[0][10 + i], cases[i].expected, 2e-7);
        ExpectRelNear(s.floorSustain.magnitudeFloor[1][200 + i], cases[i].expected, 2e-7);
    }
}

// Setting F = 1.005 * (0.5 * m + 0.5 * F + 1e-6) and solving for F gives the fixed point, with
// 0.4975 = 1 - 1.005 / 2. It lies about 1 % above m, and about 3 % above for m = 1e-4, where the
// added 1e-6 still counts.
TEST(AnalysisFloor, ConstantMagnitudeSettlesJustAboveIt) {
    for (float m : {1e-4f, 0.01f, 0.5f, 3.0f}) {
        SCOPED_TRACE(m);
        auto engine = MakeAnalysisEngine();
        SpectralState& s = engine->spectral;
        FillMagnitude(s, m);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBinCount; ++k) s.floorSustain.magnitudeFloor[c][k] = m;
        // Each frame shrinks the distance to the fixed point by 0.5025, so 100 frames leave only
        // rounding error.
        for (int frame = 0; frame < 100; ++frame)
            UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
        const double fixedPoint = 1.005 * (0.5 * m + 1e-6) / 0.4975;
        ExpectRelNear(s.floorSustain.magnitudeFloor[0][0], fixedPoint, 1e-6);
        ExpectRelNear(s.floorSustain.magnitudeFloor[1][255], fixedPoint, 1e-6);
    }
}

// After reset both power and level are 0, and 0 counts as reaching twice the level, so each
// counter takes its smallest upward step in the first frame.
TEST(AnalysisSustain, SilentChannelAfterReset) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    FillMagnitude(s, 1e-5f);  // what the magnitude stage makes of silence

    UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
    for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < 64; ++j) {
            EXPECT_EQ(s.floorSustain.lowBandPersistence[c][j], j < 32 ? 0.02f : 0.07f) << j;
            EXPECT_EQ(s.floorSustain.lowBandLevel[c][j], 1e-5f) << j;
        }
        ExpectRelNear(s.floorSustain.magnitudeFloor[c][7], 1.005e-10, 2e-7);
        EXPECT_EQ(s.floorSustain.sustainFactor[c], 1.0f);  // trend sum 62.72: u = 1
    }

    // The level is now 1e-5, so zero power falls short of twice the level and each counter drops
    // to a tenth.
    UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
    for (int j : {0, 31, 32, 63}) {
        ExpectRelNear(s.floorSustain.lowBandPersistence[0][j], j < 32 ? 0.002 : 0.007, 1e-7);
        ExpectRelNear(s.floorSustain.lowBandLevel[0][j], 0.985e-5 + 1e-5, 1e-7);
    }

    // With zero power the level follows L = 0.985 * L + 1e-5, which settles at 1e-5 / 0.015, about
    // 6.67e-4.
    for (int frame = 0; frame < 2000; ++frame)
        UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
    ExpectRelNear(s.floorSustain.lowBandLevel[1][40], 1e-5 / 0.015, 1e-5);
    EXPECT_LT(s.floorSustain.lowBandPersistence[1][40], 1e-30f);
}

// Power of at least twice the level adds a step that grows with the count and differs between j <
// 32 and j >= 32; lower power multiplies the count by 0.1. At j = 3 a count of 0.5 rises by 0.05,
// while at j = 35 it rises by 0.07.
TEST(AnalysisSustain, PersistenceCounterSteps) {
    // Level 1, so P = 2 is exactly 2L and counts as above the level.
    const struct {
        int j;
        float power;
        float count;
        double expectedCount;
        double expectedLevel;
    } cases[] = {
        {0, 2.0f, 21.0f, 22.0, 1.0001 + 1e-5},
        {1, 2.0f, 20.0f, 20.2, 1.0001 + 1e-5},
        {2, 2.0f, 1.0f, 1.2, 1.0001 + 1e-5},
        {3, 2.0f, 0.5f, 0.55, 1.0001 + 1e-5},
        {4, 2.0f, 0.3f, 0.32, 1.0001 + 1e-5},
        {5, 1.9999999f, 0.5f, 0.05, 0.015 * 1.9999999 + 0.985 + 1e-5},
        {6, 0.0f, 3.0f, 0.3, 0.985 + 1e-5},
        {32, 2.0f, 6.0f, 7.0, 1.0001 + 1e-5},
        {33, 2.0f, 5.0f, 5.2, 1.0001 + 1e-5},
        {34, 2.0f, 0.7f, 0.9, 1.0001 + 1e-5},
        {35, 2.0f, 0.5f, 0.57, 1.0001 + 1e-5},
        {36, 1.5f, 0.5f, 0.05, 0.015 * 1.5 + 0.985 + 1e-5},
    };
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    for (const auto& c : cases) {
        s.powerSpectrum[1][c.j + kLowFirst] = c.power;
        s.floorSustain.lowBandLevel[1][c.j] = 1.0f;
        s.floorSustain.lowBandPersistence[1][c.j] = c.count;
    }
    UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.j);
        ExpectRelNear(s.floorSustain.lowBandPersistence[1][c.j], c.expectedCount, 1e-7);
        ExpectRelNear(s.floorSustain.lowBandLevel[1][c.j], c.expectedLevel, 1e-7);
    }
}

// The level may not fall below power times (sustain level * 0.001 + 1e-5), with 0.0005 in the
// upper half: 2.01 and 1.01 here. The sustain level is the one left by the previous frame; this
// frame's updated 1.970675 would give about 1.98 at j = 0.
TEST(AnalysisSustain, LevelIsHeldUpByTheSustainLevel) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    s.floorSustain.sustainLevel[0] = 2.0f;
    s.powerSpectrum[0][kLowFirst + 0] = 1000.0f;
    s.powerSpectrum[0][kLowFirst + 40] = 1000.0f;
    UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
    ExpectRelNear(s.floorSustain.lowBandLevel[0][0], (0.002 + 1e-5) * 1000.0, 1e-7);
    ExpectRelNear(s.floorSustain.lowBandLevel[0][40], (0.001 + 1e-5) * 1000.0, 1e-7);
}

// With u = (trend sum - 25) / 5 limited to 0..1, the expected factors equal the updated sustain
// level plus u, held between 0.316 and 1.
TEST(AnalysisSustain, TrendWeightDecidesTheFactor) {
    // Low band at zero power after reset: every counter gets one increment, so
    // the mean is 0.045 and a sustain level of 0.5 falls to 0.493175.
    const double level = 0.015 * 0.045 + 0.985 * 0.5;
    const struct {
        float trend;  // in each of bins 3..66; sum = 64 * trend
        double factor;
    } cases[] = {
        {0.375f, 0.316},           // sum 24: u = 0, level below the lower limit
        {25.0f / 64, level},       // sum 25: u = 0
        {27.5f / 64, level + 0.5}, // u = 0.5
        {30.0f / 64, 1.0},         // u = 1
        {0.98f, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trend);
        auto engine = MakeAnalysisEngine();
        SpectralState& s = engine->spectral;
        for (int k = kLowFirst; k < kLowFirst + 64; ++k) s.decay.trendRatio[0][k] = c.trend;
        s.decay.trendRatio[0][2] = 0.0f;  // outside the band
        s.decay.trendRatio[0][67] = 0.0f;
        // The row expecting 0.316 starts from 0.2, which updates to 0.197675 and so lands under
        // the lower limit; the other rows need the 0.5 that the constant above assumes.
        s.floorSustain.sustainLevel[0] = c.factor == 0.316 ? 0.2f : 0.5f;
        UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
        ExpectRelNear(s.floorSustain.sustainFactor[0], c.factor, 2e-7);
    }
}

// The mean of the counters is capped at 2.5 before it is smoothed into the sustain level, so the
// level climbs towards 2.5 from below however large the counters get.
TEST(AnalysisSustain, LevelNeverExceedsTheCappedMean) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    for (int j = 0; j < 64; ++j) s.floorSustain.lowBandPersistence[1][j] = 1000.0f;
    for (int frame = 0; frame < 3000; ++frame) {
        for (int k = 0; k < kBinCount; ++k) s.powerSpectrum[1][k] = 1e30f;  // always above
        UpdateFloorAndSustain(SpectralFrameOf(s), s.decay, s.floorSustain);
        ASSERT_LE(s.floorSustain.sustainLevel[1], 2.5f);
    }
    ExpectRelNear(s.floorSustain.sustainLevel[1], 2.5, 1e-5);
    EXPECT_GT(s.floorSustain.lowBandPersistence[1][0], 3000.0f);  // the counters themselves are unbounded
}

}  // namespace
}  // namespace sheen
