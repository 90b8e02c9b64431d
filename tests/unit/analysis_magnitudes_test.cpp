// Magnitude spectra with their floor, and the 42-frame magnitude ring.
#include "unit/analysis_fixture.h"

namespace sheen {
namespace {

using testing::MakeAnalysisEngine;
using testing::SetFrameSlots;

// Roots of 4, 2.25 and 1e6 are exact in float, so equality is the right check. A power of 1e-12
// would give 1e-6, which the floor lifts to 1e-5, the same as zero power.
TEST(AnalysisMagnitudes, SquareRootWithFloor) {
    const struct {
        float power;
        float magnitude;
    } cases[] = {
        {0.0f, 1e-5f}, {4.0f, 2.0f}, {1e-12f, 1e-5f}, {2.25f, 1.5f}, {1e6f, 1000.0f},
    };
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    SetFrameSlots(s, 0);
    int k = 0;
    for (const auto& c : cases) {
        s.powerSpectrum[0][k] = c.power;
        // Channel 1 gets the same powers 100 bins higher, so a mix-up of channels or bins would
        // show.
        s.powerSpectrum[1][k + 100] = c.power;
        ++k;
    }
    ComputeMagnitudes(SpectralFrameOf(s), engine->magnitudeHistory);
    k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.power);
        EXPECT_EQ(s.magnitudeSpectrum[0][k], c.magnitude);
        EXPECT_EQ(s.magnitudeSpectrum[1][k + 100], c.magnitude);
        EXPECT_EQ(engine->magnitudeHistory[0][0][k], c.magnitude);
        EXPECT_EQ(engine->magnitudeHistory[1][0][k + 100], c.magnitude);
        ++k;
    }
}

TEST(AnalysisMagnitudes, SilentFrameStoresTheFloorEverywhere) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    SetFrameSlots(s, 0);
    ComputeMagnitudes(SpectralFrameOf(s), engine->magnitudeHistory);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBinCount; ++k) {
            ASSERT_EQ(s.magnitudeSpectrum[c][k], 1e-5f);
            ASSERT_EQ(engine->magnitudeHistory[c][0][k], 1e-5f);
            // Slot 1 still holds the zero from the reset, which shows that a frame writes its own
            // slot and not its neighbour.
            ASSERT_EQ(engine->magnitudeHistory[c][1][k], 0.0f);  // untouched slot
        }
}

// Frame f lands in slot (0 - f) mod 42: frame 1 in slot 41, frame 2 in slot 40, frame 41 in slot
// 1. Frame 42 wraps to slot 0 and overwrites frame 0, hence 43 there and not 1.
TEST(AnalysisMagnitudes, FramesFillTheRingDownwardsFromSlotZero) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    for (int frame = 0; frame <= 42; ++frame) {
        SetFrameSlots(s, frame);
        // Starting at 1 keeps frame 0 distinct from a cleared slot, and squares of small integers
        // have exact roots.
        const float m = static_cast<float>(frame + 1);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBinCount; ++k) s.powerSpectrum[c][k] = m * m;
        ComputeMagnitudes(SpectralFrameOf(s), engine->magnitudeHistory);
    }
    const struct {
        int slot;
        float magnitude;  // frame number + 1 of the last frame stored there
    } cases[] = {{0, 43.0f}, {41, 2.0f}, {40, 3.0f}, {1, 42.0f}};
    for (const auto& c : cases)
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(engine->magnitudeHistory[ch][c.slot][0], c.magnitude) << c.slot;
            EXPECT_EQ(engine->magnitudeHistory[ch][c.slot][255], c.magnitude) << c.slot;
        }
}

}  // namespace
}  // namespace sheen
