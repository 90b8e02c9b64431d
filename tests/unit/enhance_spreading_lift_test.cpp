/*
 * Checks how the spreading lift turns power leaking up from lower bins into a gain per bin. The
 * ratio of the spread sum to the bin's own power counts as zero below 1.414 and is limited to 8;
 * it is smoothed as 0.8 * state + 0.2 * ratio, and the gain is the root of the state times the
 * level. State persists between frames, so settled values need repeated runs. The stereo variant
 * relies on UpdatePowerTracking having run first in the same frame and is compared bit for bit
 * with the one-channel variant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis_fixture.h"
#include "enhance/enhance.h"

namespace {

using sheen::kBinCount;
using sheen::kSpectrumBins;

// Marks the output bins from kBinCount up, which the lift has to leave as they are.
constexpr float kUntouched = 7.0f;

// One channel of the spreading lift: unit power everywhere, the upper-bin
// spread curve value in every bin, spread weight 3.9 as after reset.
struct SpreadFixture {
    std::vector<float> re = std::vector<float>(kSpectrumBins);
    std::vector<float> im = std::vector<float>(kSpectrumBins);
    std::vector<float> outRe = std::vector<float>(kSpectrumBins);
    std::vector<float> outIm = std::vector<float>(kSpectrumBins);
    std::vector<float> power = std::vector<float>(kBinCount, 1.0f);
    std::vector<float> gain = std::vector<float>(kBinCount, 5.0f);
    std::vector<float> state = std::vector<float>(kBinCount, 0.0f);
    std::vector<float> curve = std::vector<float>(kBinCount, 0.725f);
    float spreadWeight = 3.9f;

    SpreadFixture() {
        for (int k = 0; k < kSpectrumBins; ++k) {
            re[k] = 0.4f + 0.001f * static_cast<float>(k);
            im[k] = -0.2f + 0.002f * static_cast<float>(k);
        }
    }

    // Runs one frame. The outputs are prepared afresh, while state and gain carry over, so
    // repeated calls let the smoothing settle.
    void Run(float liftGain) {
        for (int k = 0; k < kSpectrumBins; ++k) outRe[k] = outIm[k] = k < kBinCount ? 0.0f : kUntouched;
        sheen::ApplySpreadingLift({re.data(), im.data(), outRe.data(), outIm.data(), power.data(),
                                   gain.data(), state.data()},
                                  {curve.data(), spreadWeight, liftGain, kBinCount});
    }

    void ExpectLiftMatchesGain() const {
        for (int k = 0; k < kBinCount; ++k) {
            ASSERT_EQ(outRe[k], re[k] * gain[k]) << k;
            ASSERT_EQ(outIm[k], im[k] * gain[k]) << k;
        }
        for (int k = kBinCount; k < kSpectrumBins; ++k) {
            ASSERT_EQ(outRe[k], kUntouched) << k;
            ASSERT_EQ(outIm[k], kUntouched) << k;
        }
    }
};

TEST(EnhanceSpreadingLift, FlatSpectrumAndStrongDcGetNoLift) {
    struct Case {
        const char* name;
        float dcPower;
    };
    // DC has no lower neighbour and spreads into nothing.
    for (const Case& c : {Case{"flat", 1.0f}, Case{"strong DC", 1e4f}}) {
        SCOPED_TRACE(c.name);
        SpreadFixture f;
        f.power[0] = c.dcPower;
        // A neighbour of equal power adds 0.725 * 3.9 / 100 = 0.028, so the ratio is about 1.03.
        // That is below 1.414 and counts as zero.
        f.Run(1.0f);
        for (int k = 0; k < kBinCount; ++k) {
            ASSERT_EQ(f.gain[k], 0.0f) << k;
            ASSERT_EQ(f.state[k], 0.0f) << k;
        }
        f.ExpectLiftMatchesGain();
    }
}

TEST(EnhanceSpreadingLift, BinAboveStrongNeighbourIsLiftedUpToTheLimit) {
    struct Case {
        const char* name;
        float neighbourPower;
        float g;
        // The weight 0.725 * 3.9 / 100 = 0.028275 and a neighbour 40 times stronger give a ratio
        // of 2.131 with the root 1.46. A neighbour of 1e4 would give about 284, which the limit
        // cuts to 8. The gain is proportional to g, so this quotient does not depend on it.
        double settledGainOverG;
    };
    const Case cases[] = {
        {"40 times weaker", 40.0f, 1.0f, std::sqrt(1.0 + 0.028275 * 40.0)},
        {"40 times weaker, half level", 40.0f, 0.5f, std::sqrt(1.0 + 0.028275 * 40.0)},
        {"ratio limited to 8", 1e4f, 1.0f, std::sqrt(8.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpreadFixture f;
        f.power[199] = c.neighbourPower;
        for (int frame = 0; frame < 100; ++frame) {
            f.Run(c.g);
            ASSERT_LE(f.state[200], 8.0f);
        }
        EXPECT_NEAR(f.gain[200] / c.g, c.settledGainOverG, 2e-3);
        // The strong bin itself and bins far above it stay unlifted.
        EXPECT_LT(f.gain[199], 1e-6f);
        EXPECT_LT(f.gain[220], 1e-6f);
        f.ExpectLiftMatchesGain();
    }
}

TEST(EnhanceSpreadingLift, DcStateDecaysWithoutLift) {
    SpreadFixture f;
    f.state.assign(kBinCount, 1e-5f);
    f.power[0] = 1e4f;
    float expectedState = 1e-5f;
    for (int frame = 0; frame < 3; ++frame) {
        f.Run(1.0f);
        // Bin 0 contributes a ratio of zero, so its state shrinks by a fifth per frame: 1e-5,
        // 8e-6, 6.4e-6. The gain is still the root of what is left, not zero.
        expectedState = 0.8f * expectedState + 0.2f * 0.0f;
        ASSERT_EQ(f.state[0], expectedState);
        ASSERT_EQ(f.gain[0], std::sqrt(expectedState));
    }
    f.ExpectLiftMatchesGain();
}

TEST(EnhanceSpreadingLift, RatioMustReachThresholdToCount) {
    const float atThreshold = 1.414f;  // the float just above 1.414
    ASSERT_GT(static_cast<double>(atThreshold), 1.414);
    const float justBelow = std::nextafter(atThreshold, 0.0f);
    ASSERT_LT(static_cast<double>(justBelow), 1.414);

    struct Case {
        float ratio;
        bool lifted;
    };
    for (const Case& c : {Case{atThreshold, true}, Case{justBelow, false}, Case{1.5f, true}}) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio);
        SpreadFixture f;
        // Spread weight 1 only into bin 100, so its ratio is
        // (P[99] + P[100]) / (P[100] + 1e-5) with a denominator of exactly 1.
        f.spreadWeight = 100.0f;
        f.curve.assign(kBinCount, 0.0f);
        f.curve[100] = 1.0f;
        f.power[100] = 0.99999f;
        ASSERT_EQ(f.power[100] + 1e-5f, 1.0f);
        // For a ratio of 1.5 this is 0.50001. The assertion that follows confirms that the float
        // sum returns exactly the intended ratio.
        f.power[99] = c.ratio - f.power[100];
        ASSERT_EQ(f.power[99] + f.power[100], c.ratio);

        f.Run(1.0f);
        // From a zero state one frame stores a fifth of the ratio, 0.3 for 1.5. A ratio just below
        // the threshold is dropped whole, not reduced.
        EXPECT_EQ(f.state[100], c.lifted ? 0.2f * c.ratio : 0.0f);
        EXPECT_EQ(f.gain[100], std::sqrt(f.state[100]));
    }
}

// The stereo lift takes its upward sums from the power tracking of the same
// frame; on any frame it must equal the one-channel lift of each channel,
// which sums for itself.
TEST(EnhanceSpreadingLift, StereoLiftAfterPowerTrackingMatchesTheOneChannelLift) {
    auto stereo = sheen::testing::MakeAnalysisEngine();
    // Loud even and quiet odd bins: the quiet ones get ratios between the
    // threshold and the limit, where every bit of their sums shows.
    for (int row = 0; row < 4; ++row) {
        for (int k = 0; k < 514; ++k) {
            // Ten times the level is a hundred times the power, so with a spread weight near 0.028
            // a quiet bin has a ratio of roughly 1 + 2.8 before the ripple.
            const float level = k % 2 == 0 ? 10.0f : 1.0f;
            const float ripple = 0.13f * static_cast<float>((k * 7 + row) % 11);
            stereo->spectra[row][k] = level * (1.0f + ripple);
        }
    }
    sheen::SpectralState& s = stereo->spectral;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        sheen::UpdatePowerTracking(s);
        // Copied after the tracking and before the stereo lift, so both lifts start from the same
        // powers and smoothed states.
        auto single = std::make_unique<sheen::EngineState>(*stereo);
        sheen::SpectralState& one = single->spectral;
        // spectrum holds pointers, which in the copy would still lead to the rows of *stereo.
        for (int row = 0; row < 4; ++row) one.spectrum[row] = single->spectra[row];

        sheen::ApplySpreadingLiftStereo(s, 0.9f);
        for (int c = 0; c < 2; ++c) {
            sheen::ApplySpreadingLift({one.spectrum[c], one.spectrum[c + 2], one.enhanced[2 * c],
                                       one.enhanced[2 * c + 1], one.power.fullPower[c],
                                       one.spread.spreadGain[c], one.spread.spreadState[c]},
                                      {one.spread.spreadCurve, sheen::tuning::kSpreadWeight, 0.9f, kBinCount});
        }
        int liftedBelowLimit = 0;
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(testing::Message() << "channel " << c);
            for (int k = 0; k < kBinCount; ++k) {
                ASSERT_EQ(s.spread.spreadState[c][k], one.spread.spreadState[c][k]) << k;
                ASSERT_EQ(s.spread.spreadGain[c][k], one.spread.spreadGain[c][k]) << k;
                ASSERT_EQ(s.enhanced[2 * c][k], one.enhanced[2 * c][k]) << k;
                ASSERT_EQ(s.enhanced[2 * c + 1][k], one.enhanced[2 * c + 1][k]) << k;
                const float ratio =
                    s.scratch.upwardPower[c][k] / (s.power.fullPower[c][k] + 1e-5f);
                if (k > 0 && ratio > 1.5f && ratio < 7.5f) ++liftedBelowLimit;
            }
        }
        // Keeps the comparison from being empty: of the 256 quiet bins in both channels, more than
        // 200 need a ratio that is neither dropped nor limited.
        ASSERT_GT(liftedBelowLimit, 200);
    }
}

}  // namespace
