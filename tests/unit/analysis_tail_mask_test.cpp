// Tail mask, direct share and the rows of the short history ring.
#include <random>

#include "unit/analysis_fixture.h"

namespace sheen {
namespace {

using testing::ExpectRelNear;
using testing::MakeAnalysisEngine;
using testing::SetFrameSlots;


// Puts the magnitude where the magnitude stage would: spectrum and ring.
void SetMagnitude(EngineState& e, int c, int k, float m) {
    // The slot table must be set before this call, since slot 0 of the table selects the ring row.
    // UpdateTailMask receives both places, so they have to agree.
    e.spectral.magnitudeSpectrum[c][k] = m;
    e.magnitudeHistory[c][e.spectral.historySlot[0]][k] = m;
}

void StartFrame(EngineState& e, int frame, float magnitude, float floor) {
    // Slots come first because SetMagnitude looks up the current row. The tail estimate is not
    // touched here: it stays zero unless a test fills it.
    SetFrameSlots(e.spectral, frame);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBinCount; ++k) {
            SetMagnitude(e, c, k, magnitude);
            e.spectral.floorSustain.magnitudeFloor[c][k] = floor;
        }
}

// The row follows the slot table, so it has to be read before the next SetFrameSlots moves on to
// another row.
const float* RecentRow(const EngineState& e, int c) {
    return e.recentHistory[c][e.spectral.recentSlot[0]];
}

TEST(AnalysisTailMask, ZeroEstimateSettlesTheGainAboveOne) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    // These two bins are not among those checked for a zero mask in the loop, so the old mask can
    // fade in them undisturbed.
    s.tail.tailMask[0][10] = 1.0f;
    s.tail.tailMask[0][100] = 1.0f;
    // With no estimate, the gains follow 0.67 + 0.335 × the previous gain: 1 gives 1.005, and
    // 1.005 gives 1.006675. The series settles near 1.0075, slightly above one.
    const double gains[] = {1.0050000, 1.0066750, 1.0072361};
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        StartFrame(*engine, frame, 1.0f, 0.25f);
        UpdateTailMask(SpectralFrameOf(s), s.floorSustain, s.scratch, s.tail, engine->recentHistory,
                       engine->magnitudeHistory);
        for (int c = 0; c < 2; ++c) {
            for (int k : {0, 63, 64, 255}) {
                EXPECT_NEAR(s.tail.directShare[c][k], gains[frame], 1e-7);
                EXPECT_EQ(s.tail.tailMask[c][k], 0.0f);
                EXPECT_EQ(RecentRow(*engine, c)[k], 0.75f * s.tail.directShare[c][k]);
            }
        }
    }
    // A mask left from before decays with the weight of its band.
    ExpectRelNear(s.tail.tailMask[0][10], 0.7193 * 0.7193 * 0.7193, 3e-7);
    ExpectRelNear(s.tail.tailMask[0][100], 0.8612 * 0.8612 * 0.8612, 3e-7);
}

// Estimates of twice and of a hundred times the magnitude must give the same result, because the
// ratio is capped at one. At that cap each frame multiplies the gain by 0.67. The fourth would
// reach 0.2015 and is held at 0.25.
TEST(AnalysisTailMask, FullEstimateRaisesTheMaskAndLowersTheGain) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    const double gains[] = {0.67, 0.4489, 0.3007630, 0.25};
    // The mask moves towards one with the weight of its band: 1 - 0.7193 = 0.2807 in the low
    // quarter, then 0.2807 + 0.7193 × 0.2807 = 0.4826. Above it the first step is 1 - 0.8612 =
    // 0.1388.
    const double lowMask[] = {0.2807000, 0.4826075, 0.6278396};
    const double highMask[] = {0.1388000, 0.2583346, 0.3612778};
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        StartFrame(*engine, frame, 0.5f, 0.0f);
        for (int k = 0; k < kBinCount; ++k) {
            s.scratch.tailEstimate[0][k] = 1.0f;  // twice the magnitude
            s.scratch.tailEstimate[1][k] = 50.0f;
        }
        UpdateTailMask(SpectralFrameOf(s), s.floorSustain, s.scratch, s.tail, engine->recentHistory,
                       engine->magnitudeHistory);
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(s.tail.directShare[c][0], gains[frame], 1e-7);
            EXPECT_NEAR(s.tail.directShare[c][255], gains[frame], 1e-7);
            // The mask tables hold three frames. The fourth frame is there for the lower limit of
            // the gain.
            if (frame < 3) {
                // Bin 63 is the last of the low quarter, bin 64 the first above it.
                EXPECT_NEAR(s.tail.tailMask[c][0], lowMask[frame], 1e-7);
                EXPECT_NEAR(s.tail.tailMask[c][63], lowMask[frame], 1e-7);
                EXPECT_NEAR(s.tail.tailMask[c][64], highMask[frame], 1e-7);
                EXPECT_NEAR(s.tail.tailMask[c][255], highMask[frame], 1e-7);
            }
        }
    }
}

// The smoothed gain here is 0.67 × (0.3125² + 0.6875 × P). P = 0x1.c3p-6 gives 0.07811, four times
// which is just under 0.3125, so the instantaneous gain wins. P = 0x1.c4p-6 gives 0.07814, just
// too much, and the result rises to the lower limit of 0.25.
TEST(AnalysisTailMask, InstantaneousGainReplacesOnlyWhenStrictlyFourTimesLarger) {
    // M + 1e-5 is exactly 1 and E = 0.6875, so the instantaneous gain is
    // exactly 0.3125; the previous gain P sets the smoothed gain around 0.078125.
    const float magnitude = 1.0f - 1e-5f;
    // The three threshold cases lie so close together that they depend on this sum rounding to
    // exactly one. If it did not, the test should stop here.
    ASSERT_EQ(magnitude + 1e-5f, 1.0f);
    const struct {
        const char* name;
        float previous;
        double expected;
    } cases[] = {
        {"exactly four times", 0x1.c38f6ep-6f, 0.25},
        {"more than four times", 0x1.c3p-6f, 0.3125},
        {"less than four times", 0x1.c4p-6f, 0.25},
        {"smoothed gain above the floor", 1.0f, 0.67 * (0.3125 * 0.3125 + 0.6875)},
    };
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    StartFrame(*engine, 0, magnitude, 0.0f);
    int k = 0;
    for (const auto& c : cases) {
        s.scratch.tailEstimate[0][k] = 0.6875f;
        // Each case has its own bin, so one call covers them all without one previous gain
        // affecting another.
        s.tail.directShare[0][k] = c.previous;
        ++k;
    }
    UpdateTailMask(SpectralFrameOf(s), s.floorSustain, s.scratch, s.tail, engine->recentHistory,
                   engine->magnitudeHistory);
    k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRelNear(s.tail.directShare[0][k], c.expected, 1e-7);
        ++k;
    }
}

TEST(AnalysisTailMask, RecentRowIsTheGainTimesTheMagnitudeAboveTheFloor) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    // Frame 5 puts the current slot at (0 - 5) mod 4 = 3, so a stage that always wrote row 0 would
    // be caught.
    StartFrame(*engine, 5, 1.0f, 3.0f);  // floor above the magnitude
    s.floorSustain.magnitudeFloor[1][7] = 0.5f;
    UpdateTailMask(SpectralFrameOf(s), s.floorSustain, s.scratch, s.tail, engine->recentHistory,
                   engine->magnitudeHistory);
    EXPECT_EQ(s.recentSlot[0], 3);
    // The difference 1 - 3 = -2 is stored with its sign, not clamped to zero. The gain is 1.005
    // here and at the bin with the lower floor, so the floor does not enter into it.
    for (int c = 0; c < 2; ++c) EXPECT_EQ(RecentRow(*engine, c)[0], -2.0f * 1.005f);
    EXPECT_EQ(RecentRow(*engine, 1)[7], 0.5f * 1.005f);
    // Only the current slot is written.
    for (int row = 0; row < kRecentLength; ++row)
        if (row != 3) EXPECT_EQ(engine->recentHistory[0][row][0], 0.0f) << row;
}

// Gain and mask feed back from frame to frame, so the limits are checked over 50 frames of random
// input. Magnitudes go down to 1e-5 with estimates up to 2, which puts the raw ratio far above
// one.
TEST(AnalysisTailMask, GainAndMaskStayInRange) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> mag(1e-5f, 2.0f);
    for (int frame = 0; frame < 50; ++frame) {
        SetFrameSlots(s, frame);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBinCount; ++k) {
                SetMagnitude(*engine, c, k, mag(rng));
                s.scratch.tailEstimate[c][k] = mag(rng);
            }
        UpdateTailMask(SpectralFrameOf(s), s.floorSustain, s.scratch, s.tail, engine->recentHistory,
                       engine->magnitudeHistory);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBinCount; ++k) {
                ASSERT_GE(s.tail.directShare[c][k], 0.25f);
                // The bound leaves a little room above 1.0075, where the gain settles when there
                // is no estimate.
                ASSERT_LE(s.tail.directShare[c][k], 1.01f);
                ASSERT_GE(s.tail.tailMask[c][k], 0.0f);
                ASSERT_LE(s.tail.tailMask[c][k], 1.0f);
            }
    }
}

}  // namespace
}  // namespace sheen
