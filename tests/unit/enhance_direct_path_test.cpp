/*
 * Checks MixDirectPath bin by bin: synthetic two-channel spectra go in, and the output rows must
 * equal a known gain times an input channel. A fixture owns the state, the spectrum rows it points
 * into and a private copy of the run gains. A test first fills the channels and their powers, then
 * changes masks, powers or gains, then runs one or more frames and compares. Similarity and pan
 * weights carry over from frame to frame, so tests of settled gains run many frames on the same
 * input, while the output rows are cleared before each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "enhance/enhance.h"

namespace {

using sheen::kBinCount;
using sheen::kSpectrumBins;
using sheen::SpectralState;

// Per-run factors of the core stage with the values in effect after reset:
// level 1, pan boost 0.8, own limit 5.05, synthesis 0.6, direct 1.
constexpr sheen::FrameGains kResetGains{1.0f, 0.8f, 5.05f, 0.6f, 1.0f};

// A spectral state with the direct path's weights as after reset and a
// two-channel spectrum that tests fill in.
struct DirectPathFixture {
    std::unique_ptr<SpectralState> state = std::make_unique<SpectralState>();
    // The trailing parentheses zero all four rows, so a test that fills only some bins still reads
    // defined values.
    std::unique_ptr<float[][kSpectrumBins]> spectrum{new float[4][kSpectrumBins]()};
    sheen::FrameGains run = kResetGains;

    DirectPathFixture() {
        SpectralState& s = *state;
        // The state borrows these rows, so the buffer must outlive every call that uses the state.
        // Row order is re0, re1, im0, im1: channel c has its real part in row c and its imaginary
        // part in row c + 2.
        for (int i = 0; i < 4; ++i) s.spectrum[i] = spectrum[i];
        for (int k = 0; k < kBinCount; ++k) {
            s.directPath.similarity[k] = 1e-5f;
            s.directPath.panWeight[0][k] = 1e-5f;
            s.directPath.panWeight[1][k] = 1e-5f;
        }
    }

    float* LeftRe() { return spectrum[0]; }
    float* RightRe() { return spectrum[1]; }
    float* LeftIm() { return spectrum[2]; }
    float* RightIm() { return spectrum[3]; }

    // Left channel of varied bins; the right channel is scale × left.
    void SetChannels(float rightScale) {
        // The real part starts at 0.5 and grows, so no left bin is silent even where the imaginary
        // part crosses zero at k = 300.
        for (int k = 0; k < kSpectrumBins; ++k) {
            LeftRe()[k] = 0.5f + 0.002f * static_cast<float>(k);
            LeftIm()[k] = 0.3f - 0.001f * static_cast<float>(k);
            RightRe()[k] = rightScale * LeftRe()[k];
            RightIm()[k] = rightScale * LeftIm()[k];
        }
        // Power is set here because MixDirectPath runs alone, without the power tracking stage. A
        // test that edits the spectrum afterwards must also correct fullPower; a silent bin has
        // 1e-5, the value this sum gives for zero input.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBinCount; ++k)
                state->power.fullPower[c][k] = spectrum[c][k] * spectrum[c][k] +
                                         spectrum[c + 2][k] * spectrum[c + 2][k] + 1e-5f;
    }

    // Clearing the output first means that after many frames a test reads the result of the last
    // call alone. The smoothed weights are left untouched and go on settling.
    void Run() {
        for (auto& row : state->enhanced)
            for (float& x : row) x = 0.0f;
        sheen::MixDirectPath(*state, run);
    }

    void RunFrames(int frames) {
        for (int i = 0; i < frames; ++i) Run();
    }

    // Output channel c, real and imaginary, against gain × input part.
    void ExpectOutput(int c, int first, int last, const float* inRe, const float* inIm,
                      float gain, float tolerance) {
        // Output rows are ordered re0, im0, re1, im1, unlike the input rows, hence 2 * c here
        // against c and c + 2 there. Both bin limits are inclusive. A failed ASSERT leaves this
        // helper but not the calling test, which goes on to its next check.
        const float* outRe = state->enhanced[2 * c];
        const float* outIm = state->enhanced[2 * c + 1];
        for (int k = first; k <= last; ++k) {
            ASSERT_NEAR(outRe[k], gain * inRe[k], tolerance) << "channel " << c << " bin " << k;
            ASSERT_NEAR(outIm[k], gain * inIm[k], tolerance) << "channel " << c << " bin " << k;
        }
    }
};

TEST(EnhanceDirectPath, AlikeChannelsAreBoostedAboveBin95) {
    struct Case {
        const char* name;
        float rightScale;
        float lowGain;
        float highGain;
    };
    const Case cases[] = {
        {"identical channels", 1.0f, 1.0f, 1.8f},
        {"exact opposite phase counts as alike", -1.0f, 1.0f, 1.8f},
        {"opposite phase with a level difference", -0.5f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectPathFixture f;
        f.SetChannels(c.rightScale);
        // The weights start at 1e-5, so it takes a run of frames for the gains to settle within
        // 1e-5 and the pan weights to fall below 1e-6.
        f.RunFrames(120);
        // Own input only: no crossfeed from the other channel.
        f.ExpectOutput(0, 0, 95, f.LeftRe(), f.LeftIm(), c.lowGain, 1e-5f);
        f.ExpectOutput(0, 96, 255, f.LeftRe(), f.LeftIm(), c.highGain, 1e-5f);
        f.ExpectOutput(1, 0, 95, f.RightRe(), f.RightIm(), c.lowGain, 1e-5f);
        f.ExpectOutput(1, 96, 255, f.RightRe(), f.RightIm(), c.highGain, 1e-5f);
        for (int k = 0; k < kBinCount; ++k) {
            ASSERT_LT(f.state->directPath.panWeight[0][k], 1e-6f) << k;
            ASSERT_LT(f.state->directPath.panWeight[1][k], 1e-6f) << k;
        }
    }
}

TEST(EnhanceDirectPath, HardPannedChannelIsBoostedAndFedInvertedToTheOther) {
    struct Case {
        const char* name;
        bool leftOnly;
    };
    for (const Case& c : {Case{"left only", true}, Case{"right only", false}}) {
        SCOPED_TRACE(c.name);
        DirectPathFixture f;
        f.SetChannels(1.0f);
        const int playing = c.leftOnly ? 0 : 1;
        const int silent = 1 - playing;
        for (int k = 0; k < kSpectrumBins; ++k) {
            f.spectrum[silent][k] = 0.0f;
            f.spectrum[silent + 2][k] = 0.0f;
        }
        // SetChannels computed this power from a full channel, so it must be put back to the
        // floor, or the bins would look loud while their spectrum is zero.
        for (int k = 0; k < kBinCount; ++k) f.state->power.fullPower[silent][k] = 1e-5f;

        // Each frame gives 0.45 × old weight + 0.495: from almost 0 to 0.495, then 0.22275 + 0.495
        // = 0.71775, then about 0.8180. The limit is 0.495 / 0.55 = 0.9, which the 200 further
        // frames reach.
        const float expectedWeight[] = {0.495f, 0.71775f, 0.8180f};
        for (float weight : expectedWeight) {
            f.Run();
            EXPECT_NEAR(f.state->directPath.panWeight[playing][100], weight, 1e-4f);
            EXPECT_NEAR(f.state->directPath.panWeight[silent][100], 0.0f, 1e-5f);
        }
        f.RunFrames(200);
        EXPECT_NEAR(f.state->directPath.panWeight[playing][100], 0.9f, 1e-3f);

        const float* inRe = f.spectrum[playing];
        const float* inIm = f.spectrum[playing + 2];
        // The own gain stays 1 in bins 0 to 7; the crossfeed reaches every bin.
        f.ExpectOutput(playing, 0, 7, inRe, inIm, 1.0f, 1e-4f);
        // With the weight settled at 0.9, 1.72 is 1 + 0.8 × 0.9, and the crossfeed of -0.54 is
        // -0.6 × 0.9.
        f.ExpectOutput(playing, 8, 255, inRe, inIm, 1.72f, 1e-3f);
        f.ExpectOutput(silent, 0, 255, inRe, inIm, -0.54f, 1e-3f);
    }
}

TEST(EnhanceDirectPath, TransientBinGetsOnlyTheDirectGain) {
    DirectPathFixture f;
    f.SetChannels(1.0f);
    f.RunFrames(120);
    // Bin 120 is marked in channel 0 alone, bin 130 in channel 1 alone and bin 140 in both. All
    // three must lose the boost in both channels, so a mark in either channel counts for the pair.
    // The marks come after settling, so a single frame must show the effect, and neighbouring bins
    // keep 1.8.
    f.state->transient.transientMask[0][120] = 1.0f;
    f.state->transient.transientMask[1][130] = 1.0f;
    f.state->transient.transientMask[0][140] = 1.0f;
    f.state->transient.transientMask[1][140] = 1.0f;
    f.Run();
    for (int c = 0; c < 2; ++c) {
        const float* inRe = f.spectrum[c];
        const float* inIm = f.spectrum[c + 2];
        for (int bin : {120, 130, 140}) f.ExpectOutput(c, bin, bin, inRe, inIm, 1.0f, 1e-6f);
        f.ExpectOutput(c, 119, 119, inRe, inIm, 1.8f, 1e-5f);
        f.ExpectOutput(c, 121, 129, inRe, inIm, 1.8f, 1e-5f);
    }
}

TEST(EnhanceDirectPath, OwnGainIsCappedFromBin150Up) {
    struct Case {
        float v;
        float highOwnGain;
    };
    // Alike channels: G = 1.8 and pan weights 0, so the own gain is 1 below the cap.
    for (const Case& c : {Case{5.05f, 1.0f}, Case{1.5f, 1.0f}, Case{0.5f, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << "v " << c.v);
        DirectPathFixture f;
        f.SetChannels(1.0f);
        f.run.ownLimit = c.v;
        f.RunFrames(120);
        f.ExpectOutput(0, 96, 149, f.LeftRe(), f.LeftIm(), 1.8f, 1e-5f);
        f.ExpectOutput(0, 150, 255, f.LeftRe(), f.LeftIm(), 1.8f * c.highOwnGain, 1e-5f);
        f.ExpectOutput(1, 150, 255, f.RightRe(), f.RightIm(), 1.8f * c.highOwnGain, 1e-5f);
    }
}

TEST(EnhanceDirectPath, UpperHalfPassesThroughWithFixedGain) {
    struct Case {
        const char* name;
        float direct;
        float w;
        float expectedGain;
    };
    // The gain is (1.5 × synthesis + 1) × direct: 1.9 for the first case and 2.2 × 0.5 = 1.1 for
    // the second. The arithmetic is done in double and rounded to float once, which matters
    // because the comparison below is exact.
    const Case cases[] = {
        {"defaults", 1.0f, 0.6f, static_cast<float>((1.5 * 0.6f + 1.0) * 1.0)},
        {"half direct gain", 0.5f, 0.8f, static_cast<float>((1.5 * 0.8f + 1.0) * 0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectPathFixture f;
        f.SetChannels(-0.7f);
        f.run.direct = c.direct;
        f.run.synthesis = c.w;
        // One frame is enough, since the gain of these bins depends on no smoothed weight.
        f.Run();
        for (int ch = 0; ch < 2; ++ch)
            for (int k = kBinCount; k < kSpectrumBins; ++k) {
                ASSERT_EQ(f.state->enhanced[2 * ch][k], c.expectedGain * f.spectrum[ch][k]) << k;
                ASSERT_EQ(f.state->enhanced[2 * ch + 1][k], c.expectedGain * f.spectrum[ch + 2][k])
                    << k;
            }
    }
    // Ties the formula to a plain number, so that an error made in the table itself would show.
    EXPECT_NEAR(cases[0].expectedGain, 1.9f, 1e-6f);
}

TEST(EnhanceDirectPath, SilentChannelsGiveSilence) {
    DirectPathFixture f;
    f.SetChannels(0.0f);
    // A scale of 0 silences just the right channel, so the left one is cleared by hand and both
    // powers go back to the floor.
    for (int k = 0; k < kSpectrumBins; ++k) f.LeftRe()[k] = f.LeftIm()[k] = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBinCount; ++k) f.state->power.fullPower[c][k] = 1e-5f;
    f.Run();
    for (const auto& row : f.state->enhanced)
        for (int k = 0; k < kSpectrumBins; ++k) ASSERT_EQ(row[k], 0.0f) << k;
    // Silence is where a ratio of channel powers could turn into 0 / 0, and a NaN kept in the
    // smoothed similarity would spoil later frames too.
    for (int k = 0; k < kBinCount; ++k) ASSERT_FALSE(std::isnan(f.state->directPath.similarity[k])) << k;
}

}  // namespace
