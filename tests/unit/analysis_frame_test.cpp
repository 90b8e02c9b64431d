// The frame pipeline: slot tables of both rings, power spectra, stage order and
// the hand-over of both channels to synthesis.
#include <vector>

#include "unit/analysis_fixture.h"

namespace sheen {
namespace {

using testing::MakeAnalysisEngine;

std::vector<int32_t> Slots(const int32_t* slots, int n) { return {slots, slots + n}; }

std::vector<int32_t> Iota(int n, int start) {
    std::vector<int32_t> v;
    for (int k = 0; k < n; ++k) v.push_back(((start + k) % n + n) % n);
    return v;
}

TEST(AnalysisFrame, SlotTablesOverTheFirstFramesAndAfterAFullRing) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;

    ProcessSpectralFrame(*engine);
    EXPECT_EQ(Slots(s.historySlot, kHistoryLength), Iota(kHistoryLength, 0));
    EXPECT_EQ(Slots(s.recentSlot, kRecentLength), Iota(kRecentLength, 0));
    EXPECT_EQ(s.historyCounter, 1);
    EXPECT_EQ(s.recentCounter, 1);

    ProcessSpectralFrame(*engine);
    EXPECT_EQ(Slots(s.historySlot, kHistoryLength), Iota(kHistoryLength, -1));  // 41, 0, ..., 40
    EXPECT_EQ(Slots(s.recentSlot, kRecentLength), (std::vector<int32_t>{3, 0, 1, 2}));

    for (int frame = 2; frame < 42; ++frame) {
        ProcessSpectralFrame(*engine);
        ASSERT_EQ(Slots(s.historySlot, kHistoryLength), Iota(kHistoryLength, -frame)) << frame;
        ASSERT_EQ(Slots(s.recentSlot, kRecentLength), Iota(kRecentLength, -frame)) << frame;
    }
    EXPECT_EQ(s.historyCounter, 0);
    EXPECT_EQ(s.recentCounter, 2);  // 42 mod 4

    ProcessSpectralFrame(*engine);  // the 43rd frame reuses the first frame's tables
    EXPECT_EQ(Slots(s.historySlot, kHistoryLength), Iota(kHistoryLength, 0));
}

// The frame from the analysed spectra on, run on spectra placed by hand.
TEST(AnalysisFrame, PowerSpectraFeedTheStagesInOrderAndBothChannelsReachSynthesis) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    for (int k = 0; k < kSpectrumBins; ++k) {
        s.spectrum[0][k] = 0.001f * static_cast<float>(k % 7 + 1);
        s.spectrum[1][k] = -0.002f * static_cast<float>(k % 5 + 1);
        s.spectrum[2][k] = 0.003f;
        s.spectrum[3][k] = 0.0005f * static_cast<float>(k % 3);
    }
    s.spectrum[0][0] = 3.0f;  // DC
    s.spectrum[2][0] = 4.0f;  // Nyquist
    s.spectrum[1][0] = -0.6f;
    s.spectrum[3][0] = 0.8f;

    ProcessAnalyzedFrame(*engine);

    EXPECT_EQ(s.powerSpectrum[0][0], 25.0f);
    EXPECT_EQ(s.powerSpectrum[1][0], 0.6f * 0.6f + 0.8f * 0.8f);
    EXPECT_EQ(engine->magnitudeHistory[0][0][0], 5.0f);
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kBinCount; ++k) {
            // The stored row uses this frame's floor and gain: floor and tail
            // mask ran after the magnitudes, in that order.
            const float expected =
                (engine->magnitudeHistory[c][0][k] - s.floorSustain.magnitudeFloor[c][k]) * s.tail.directShare[c][k];
            ASSERT_EQ(engine->recentHistory[c][0][k], expected) << c << " " << k;
        }
    }
    // The first decay run learns channel 0 only (down to its cap); the tail
    // weight of untouched channel 1 takes its first step from 0.4.
    EXPECT_EQ(s.decay.decayChannelToggle, 1);
    EXPECT_LT(s.decay.decayRatio[0][100], 0.96f);
    EXPECT_EQ(s.decay.decayRatio[1][100], 0.98f);
    EXPECT_NEAR(s.tail.tailWeight[1][100], 0.3837393f, 1e-7);
    // Both channels reach synthesis straight from the spectrum rows: the
    // output snapshot is channel 0's packed spectrum, and channel 1's
    // synthesis tail (kept unwindowed) is filled.
    for (int k = 0; k < kBinCount; ++k) {
        ASSERT_EQ(engine->snapshot[1][2 * k], s.spectrum[0][k]) << k;
        ASSERT_EQ(engine->snapshot[1][2 * k + 1], s.spectrum[2][k]) << k;
    }
    const float* channel1Tail = engine->overlap[3];
    EXPECT_TRUE(std::any_of(channel1Tail, channel1Tail + kHop, [](float v) { return v != 0.0f; }));
}

}  // namespace
}  // namespace sheen
