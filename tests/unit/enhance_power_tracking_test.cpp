// Power envelope, noise floor and envelope average.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "shared/spectral_state.h"
#include "enhance/enhance.h"

namespace sheen {
namespace {

// The fall factor is the share of the old value kept while the input lies below it; otherwise the
// growth factor multiplies the old value. The envelope thus closes 5 % of its distance per falling
// step and grows by half, while the floor closes half and grows by 0.5 %.
constexpr float kEnvelopeFall = 0.95f;
constexpr float kEnvelopeGrowth = 1.5f;
constexpr float kFloorFall = 0.5f;
constexpr float kFloorGrowth = 1.005f;

// Runs the array routine on one element. Both x and t are copies, so the caller has to store the
// result to carry the tracker into the next frame.
float TrackOne(float x, float t, float a, float b) {
    TrackPower(&x, &t, a, b, 1);
    return t;
}

struct FixedPointCase {
    const char* name;
    float fall;
    float growth;
    float start;  // above P, so the tracker settles on the falling branch
    // Solving t = a * t + (1 - a) * P + 1e-5 + 1e-6 * P for t gives the slope 1 + 1e-6 / (1 - a)
    // and the offset 1e-5 / (1 - a). For a = 0.95 that is 1.00002 and 0.0002, for a = 0.5 it is
    // 1.000002 and 0.00002.
    double slope;
    double offset;
};

TEST(EnhancePowerTracking, SteadyPowerSettlesAtFixedPointAboveIt) {
    const FixedPointCase cases[] = {
        {"envelope", kEnvelopeFall, kEnvelopeGrowth, 1.0f, 1.00002, 0.0002},
        {"floor", kFloorFall, kFloorGrowth, 1.0f, 1.000002, 0.00002},
    };
    for (const FixedPointCase& c : cases) {
        for (float power : {1e-4f, 0.01f, 0.5f, 3.0f, 250.0f}) {
            float t = std::fmax(c.start, 4.0f * power);
            for (int frame = 0; frame < 2000; ++frame) t = TrackOne(power, t, c.fall, c.growth);
            const double expected = power * c.slope + c.offset;
            EXPECT_NEAR(t, expected, expected * 2e-6) << c.name << " P=" << power;
            // The settled value must stay strictly above the input: at t = P the test x < t fails,
            // and the growth branch would push the tracker up again.
            EXPECT_GT(t, power) << c.name << " P=" << power;
            // Settled: one more step keeps it within rounding.
            EXPECT_NEAR(TrackOne(power, t, c.fall, c.growth), t, t * 1e-6) << c.name;
        }
    }
}

TEST(EnhancePowerTracking, BranchesRoundEveryStepAsWritten) {
    struct Case {
        const char* name;
        float x;
        float t;
        float a;
        float b;
    };
    const Case cases[] = {
        {"falling", 0.25f, 1.0f, kEnvelopeFall, kEnvelopeGrowth},
        {"equal input grows", 0.7f, 0.7f, kEnvelopeFall, kEnvelopeGrowth},
        {"above grows", 3.0f, 0.1f, kFloorFall, kFloorGrowth},
        {"equal input grows (floor)", 0.3f, 0.3f, kFloorFall, kFloorGrowth},
    };
    for (const Case& c : cases) {
        // 0.95f is stored slightly below 0.95, so its complement is about 0.050000012 and not the
        // literal 0.05f. The exact comparison below depends on this value.
        const float complement = static_cast<float>(1.0 - static_cast<double>(c.a));
        float expected;
        if (c.x < c.t) {
            expected = (c.a * c.t + complement * c.x) + 1e-5f;
        } else {
            // a*T + a'*T keeps its roundings; it is not replaced by T.
            expected = (c.a * c.t + complement * c.t) * c.b + 1e-5f;
        }
        // This term is added last and in its own step; folding it into the sums above could change
        // the last bit.
        expected = expected + 1e-6f * c.x;
        EXPECT_EQ(TrackOne(c.x, c.t, c.a, c.b), expected) << c.name;
    }
    // Equal input really takes the growth branch: it rises well above x.
    EXPECT_GT(TrackOne(0.7f, 0.7f, kEnvelopeFall, kEnvelopeGrowth), 1.0f);
}

TEST(EnhancePowerTracking, JumpToHundredfoldIsReachedByGrowth) {
    struct Case {
        const char* name;
        float fall;
        float growth;
        // Each step towards 100 also adds 1e-5 + 1e-6 * 100, which shortens the climb of the floor
        // by about four frames, hence a range around 923. For the envelope it is too little to
        // save a whole step.
        int minFrames;
        int maxFrames;
    };
    // 1.5^11 = 86.5 < 100 < 1.5^12; ln 100 / ln 1.005 = 923.
    const Case cases[] = {
        {"envelope", kEnvelopeFall, kEnvelopeGrowth, 12, 12},
        {"floor", kFloorFall, kFloorGrowth, 915, 930},
    };
    for (const Case& c : cases) {
        const float power = 1.0f;
        float t = 2.0f;
        for (int frame = 0; frame < 2000; ++frame) t = TrackOne(power, t, c.fall, c.growth);
        const float target = 100.0f * power;
        int frames = 0;
        while (t < target && frames < 5000) {
            t = TrackOne(target, t, c.fall, c.growth);
            ++frames;
        }
        EXPECT_GE(frames, c.minFrames) << c.name;
        EXPECT_LE(frames, c.maxFrames) << c.name;
    }
}

TEST(EnhancePowerTracking, NanInputTakesGrowthBranchAndStaysNan) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN < 0.5 is false, which selects growth. That branch starts from t alone, so the NaN enters
    // with the final 1e-6 * x term; from then on the old value carries it into the next step,
    // whatever the input.
    float t = TrackOne(nan, 0.5f, kEnvelopeFall, kEnvelopeGrowth);
    EXPECT_TRUE(std::isnan(t));
    t = TrackOne(1.0f, t, kEnvelopeFall, kEnvelopeGrowth);
    EXPECT_TRUE(std::isnan(t));
}

TEST(EnhancePowerTracking, TracksOnlyTheFirstNElements) {
    float x[32];
    float track[32];
    for (int i = 0; i < 32; ++i) {
        x[i] = 0.1f;
        track[i] = 1.0f;
    }
    TrackPower(x, track, kEnvelopeFall, kEnvelopeGrowth, 16);
    for (int i = 0; i < 16; ++i) EXPECT_LT(track[i], 1.0f) << i;
    for (int i = 16; i < 32; ++i) EXPECT_EQ(track[i], 1.0f) << i;
}

// A spectral state with the reset values of the tracked fields and spectra
// owned by the fixture.
class EnhancePowerUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<SpectralState>();
        for (int r = 0; r < 4; ++r) {
            // The state holds pointers to these rows, so a test sets the input of
            // UpdatePowerTracking by writing to spectra.
            state->spectrum[r] = spectra[r];
            for (int k = 0; k < 514; ++k) spectra[r][k] = 0.0f;
        }
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < kSpectrumBins; ++k) {
                state->power.powerEnvelope[c][k] = 1.0f;
                state->power.envelopeAverage[c][k] = 1e-5f;
                state->power.fullPower[c][k] = 1e-5f;
            }
            for (int k = 0; k < kBinCount; ++k) state->power.noiseFloor[c][k] = 1e-5f;
        }
    }

    std::unique_ptr<SpectralState> state;
    float spectra[4][514];
};

TEST_F(EnhancePowerUpdate, FullPowerUsesSplitLayoutOfBothChannels) {
    // spectrum[0] re ch0, [1] re ch1, [2] im ch0, [3] im ch1.
    spectra[0][7] = 3.0f;
    spectra[2][7] = 4.0f;
    spectra[1][300] = 0.5f;
    spectra[3][300] = -2.0f;
    spectra[0][0] = 1.0f;  // DC
    spectra[2][0] = 2.0f;  // Nyquist
    // Full power is the sum of both squares plus 1e-5: 9 + 16 = 25 and 0.25 + 4 = 4.25. Bin 0
    // packs the DC and Nyquist values as a pair and is summed the same way, 1 + 4 = 5. Silent bins
    // end at 1e-5, not at zero.
    UpdatePowerTracking(*state);
    EXPECT_EQ(state->power.fullPower[0][7], 25.0f + 1e-5f);
    EXPECT_EQ(state->power.fullPower[1][300], 4.25f + 1e-5f);
    EXPECT_EQ(state->power.fullPower[0][0], 5.0f + 1e-5f);
    EXPECT_EQ(state->power.fullPower[1][7], 1e-5f);
    EXPECT_EQ(state->power.fullPower[0][300], 1e-5f);
}

TEST_F(EnhancePowerUpdate, EnvelopeFallsFromResetAndFloorCoversLowerHalfOnly) {
    // The empty spectrum gives a full power of 1e-5. The envelope starts far above it and falls to
    // about 0.95001; the floor starts equal to it and grows to about 2.005e-5.
    UpdatePowerTracking(*state);
    const float x = 1e-5f;
    const float envelope = (0.95f * 1.0f + 0.05f * x) + 1e-5f + 1e-6f * x;
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(state->power.powerEnvelope[c][0], envelope);
        EXPECT_EQ(state->power.powerEnvelope[c][511], envelope);
    }
    // Equal input and floor: growth branch on bins 0-255.
    const float floor = (0.5f * 1e-5f + 0.5f * 1e-5f) * 1.005f + 1e-5f + 1e-6f * x;
    EXPECT_EQ(state->power.noiseFloor[0][0], floor);
    EXPECT_EQ(state->power.noiseFloor[1][255], floor);
}

TEST_F(EnhancePowerUpdate, EnvelopeAverageSumsTenBinsDownwardsFromBin100) {
    // Settle a few frames on a spectrum whose envelope values span many
    // magnitudes, so that the summation order shows in the bits.
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kSpectrumBins; ++k) {
            const float magnitude = std::ldexp(1.0f + 0.37f * static_cast<float>(k % 7), (k % 23) - 11);
            spectra[c][k] = magnitude;
            spectra[c + 2][k] = 0.25f * magnitude;
        }
    }
    bool orderVisible = false;
    for (int frame = 0; frame < 3; ++frame) {
        UpdatePowerTracking(*state);
        for (int c = 0; c < 2; ++c) {
            const float* envelope = state->power.powerEnvelope[c];
            for (int k = 0; k < 100; ++k) EXPECT_EQ(state->power.envelopeAverage[c][k], 1e-5f) << k;
            for (int k = 100; k < kSpectrumBins; ++k) {
                float downward = 0.0f;
                float upward = 0.0f;
                for (int i = 0; i < 10; ++i) {
                    // At k = 100 this adds bins 100, 99 and so on down to 91, and the other sum
                    // takes the same bins from 91 up. Float addition is not associative, so the
                    // two can differ in their last bits.
                    downward = downward + envelope[k - i];
                    upward = upward + envelope[k - 9 + i];
                }
                ASSERT_EQ(state->power.envelopeAverage[c][k], downward * 0.1f) << c << " " << k;
                if (downward != upward) orderVisible = true;
            }
        }
    }
    EXPECT_TRUE(orderVisible) << "fixture too tame to tell the summation order";
}

}  // namespace
}  // namespace sheen
