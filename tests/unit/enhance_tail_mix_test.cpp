/*
 * Checks how the tail mix builds each output channel from its own masked spectrum minus a share of
 * the other channel's. The gain depends on the band, the level and the product of the sustain
 * factors. A smoothed difference between the channels is kept in the state; once it passes 0.5,
 * the gain rises by 1.4 and the share taken from the other channel grows from 0.0025 to 0.5,
 * except at DC. Repeated runs on one fixture therefore advance that history.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "enhance/enhance.h"

namespace {

using sheen::kBinCount;
using sheen::kSpectrumBins;
using sheen::SpectralState;

constexpr float kUntouched = 7.0f;

struct TailMixFixture {
    std::unique_ptr<SpectralState> state = std::make_unique<SpectralState>();
    std::unique_ptr<float[][kSpectrumBins]> spectrum{new float[4][kSpectrumBins]()};

    // Left channel of varied bins, right = rightScale × left, tail mask 0.8.
    explicit TailMixFixture(float rightScale) {
        SpectralState& s = *state;
        for (int i = 0; i < 4; ++i) s.spectrum[i] = spectrum[i];
        for (int k = 0; k < kSpectrumBins; ++k) {
            spectrum[0][k] = 0.5f + 0.002f * static_cast<float>(k);
            spectrum[2][k] = -0.25f + 0.001f * static_cast<float>(k);
            spectrum[1][k] = rightScale * spectrum[0][k];
            spectrum[3][k] = rightScale * spectrum[2][k];
        }
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBinCount; ++k) s.tail.tailMask[c][k] = 0.8f;
        for (int k = 0; k < kBinCount; ++k) s.tailMix.componentDifference[k] = 1e-5f;
        s.floorSustain.sustainFactor[0] = 1.0f;
        s.floorSustain.sustainFactor[1] = 1.0f;
    }

    void Run(float g = 1.0f) {
        for (auto& row : state->enhanced)
            for (float& x : row) x = kUntouched;
        for (auto& row : state->enhanced)
            for (int k = 0; k < kBinCount; ++k) row[k] = 0.0f;
        // Value-initialised, so gains other than level are zero during the mix.
        sheen::FrameGains gains{};
        gains.level = g;
        sheen::MixTailComponents(*state, gains);
    }

    // Tail part of input channel c: [0] real, [1] imaginary.
    float Tail(int c, int part, int k) const {
        return state->tail.tailMask[c][k] * spectrum[c + 2 * part][k];
    }

    // Output channel c against ownGain × own tail + crossGain × other tail.
    void ExpectOutput(int c, int k, float ownGain, float crossGain) const {
        for (int part = 0; part < 2; ++part) {
            // Output rows are ordered by channel and then part, spectrum rows by part and then
            // channel: the real part of channel 1 is row 2 of enhanced but row 1 of spectrum.
            const float expected = ownGain * Tail(c, part, k) + crossGain * Tail(1 - c, part, k);
            ASSERT_NEAR(state->enhanced[2 * c + part][k], expected, 2e-6f * (1.0f + ownGain))
                << "channel " << c << " part " << part << " bin " << k;
        }
    }
};

// Gain of the tail mix in bin k before the widening and the level factor.
float BandGain(int k, float s) {
    // DC gets 0.66 * 0.714 = 0.471 of s, bins 1 to 11 get 0.66, bins 12 to 139 get s itself and
    // higher bins 3.4 times s.
    if (k == 0) return 0.66f * s * 0.714f;
    if (k < 12) return 0.66f * s;
    if (k < 140) return s;
    return 3.4f * s;
}

TEST(EnhanceTailMix, EqualTailsGetBandGainLessTraceOfTheOther) {
    struct Case {
        const char* name;
        float g;
        float sustain0;
        float sustain1;
        // The product of both sustain factors, raised to 0.5 where it is smaller: 0.8 * 0.9 = 0.72
        // is kept, 0.5 * 0.5 = 0.25 becomes 0.5.
        float levelFactor;
    };
    const Case cases[] = {
        {"after reset", 1.0f, 1.0f, 1.0f, 1.0f},
        {"sustain product 0.72", 1.0f, 0.8f, 0.9f, 0.72f},
        {"sustain product at the 0.5 floor", 1.0f, 0.5f, 1.0f, 0.5f},
        {"sustain product below 0.5", 1.0f, 0.5f, 0.5f, 0.5f},
        {"half level", 0.5f, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TailMixFixture f(1.0f);
        f.state->floorSustain.sustainFactor[0] = c.sustain0;
        f.state->floorSustain.sustainFactor[1] = c.sustain1;
        f.Run(c.g);
        for (int k = 0; k < kBinCount; ++k) {
            const float own = BandGain(k, c.g) * c.levelFactor;
            // Since both tails are equal, the net output is 1 - 0.0025 = 0.9975 of the own part.
            for (int ch = 0; ch < 2; ++ch) f.ExpectOutput(ch, k, own, -0.0025f * own);
        }
        for (const auto& row : f.state->enhanced)
            for (int k = kBinCount; k < kSpectrumBins; ++k) ASSERT_EQ(row[k], kUntouched) << k;
        EXPECT_LT(f.state->tailMix.componentDifference[100], 1e-5f);
    }
}

TEST(EnhanceTailMix, OneSidedTailWidensAfterFourteenFrames) {
    TailMixFixture f(0.0f);
    for (int frame = 1; frame <= 13; ++frame) {
        f.Run();
        ASSERT_LT(f.state->tailMix.componentDifference[100], 0.5f) << "frame " << frame;
    }
    f.ExpectOutput(0, 100, 1.0f, -0.0025f);
    f.ExpectOutput(1, 100, 0.0f, -0.0025f);

    f.Run();
    EXPECT_GT(f.state->tailMix.componentDifference[100], 0.5f);
    for (int k = 1; k < kBinCount; ++k) {
        // The frame that passes 0.5 already uses the wide mix: bins 12 to 139 have an own gain of
        // 1.4 and a cross gain of -0.7. The right tail is zero, so the right output is the
        // inverted left tail alone.
        const float own = BandGain(k, 1.0f) * 1.4f;
        f.ExpectOutput(0, k, own, -0.5f * own);
        f.ExpectOutput(1, k, 0.0f, -0.5f * own);
    }
    // DC: own gain 0.714 times that of bins 1 to 11, and only the trace of the other.
    const float dcOwn = 0.66f * 1.4f * 0.714f;
    f.ExpectOutput(0, 0, dcOwn, -0.0025f * dcOwn);
    f.ExpectOutput(1, 0, 0.0f, -0.0025f * dcOwn);
}

TEST(EnhanceTailMix, NoTailMaskAddsNothing) {
    TailMixFixture f(-0.3f);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBinCount; ++k) f.state->tail.tailMask[c][k] = 0.0f;
    f.Run();
    for (const auto& row : f.state->enhanced)
        for (int k = 0; k < kBinCount; ++k) ASSERT_EQ(row[k], 0.0f) << k;
    // The difference carries over to later frames, so a NaN from dividing two silent tails could
    // persist.
    for (int k = 0; k < kBinCount; ++k)
        ASSERT_FALSE(std::isnan(f.state->tailMix.componentDifference[k])) << k;
}

}  // namespace
