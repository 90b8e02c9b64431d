// The whole chain through the public interface: a band-limited stereo signal
// gets an upper band synthesised above its cut-off once the detector has
// warmed up; a full-band signal does not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/test_signals.h"
#include "enhance/detector_state.h"
#include "interface/effect_instance.h"
#include "sheen/effect.h"

namespace sheen {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kBlocks = 400;           // about 4.3 s; the envelope needs ~150 frames to fall
constexpr int kMeasuredBlocks = 100;   // the last ones
constexpr int kHighBin = 256;          // 12 kHz
constexpr int kTopBin = 500;

using sheen_test::InstancePtr;
using sheen_test::LcgUnit;

// Deterministic multi-tone noise: 300 tones per channel with random phases,
// all below 10.8 kHz, so nothing at all lies above about 11 kHz.
std::vector<float> BandLimitedStereo(int frames) {
    constexpr int kTones = 300;
    double frequency[2][kTones];
    double phase[2][kTones];
    uint32_t seed = 2024u;
    for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < kTones; ++n) {
            frequency[c][n] = 60.0 + (10800.0 - 60.0) * LcgUnit(seed);
            phase[c][n] = 6.283185307179586 * LcgUnit(seed);
        }
    }
    const double amplitude = 0.0115;  // peaks near -6 dBFS
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < kTones; ++n) {
            const double step = 6.283185307179586 * frequency[c][n] / kRate;
            for (int i = 0; i < frames; ++i) {
                samples[2 * i + c] += static_cast<float>(amplitude * std::sin(phase[c][n] + step * i));
            }
        }
    }
    return samples;
}

std::vector<float> FullBandStereo(int frames) {
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    uint32_t seed = 99u;
    for (float& x : samples) x = static_cast<float>(0.5 * (2.0 * LcgUnit(seed) - 1.0));
    return samples;
}

struct BandEnergy {
    double input = 0.0;
    double output = 0.0;
    float lastCutoffBin = 0.0f;
    float lowestCutoffBin = 1e9f;
};

BandEnergy RunSignal(const std::vector<float>& signal) {
    InstancePtr instance(InitEffect(32, 2, 1, kRate));
    EXPECT_NE(instance, nullptr);
    BandEnergy result;
    if (!instance) return result;
    std::vector<float> out(kBlock * 2);
    for (int b = 0; b < kBlocks; ++b) {
        Process(signal.data() + static_cast<size_t>(b) * kBlock * 2, out.data(), instance.get(),
                kBlock);
        const float cutoff = instance->engine.spectral.detector.cutoffBin[0];
        if (b >= kBlocks - kMeasuredBlocks) {
            int32_t length = 0;
            const float* snapshot = GetSpecBufAdress(instance.get(), &length);
            // Bins kHighBin..kTopBin of channel 0, input before and output
            // after the spectral processor, summed over the last frames.
            result.input += sheen_test::PackedBandEnergy(snapshot, kHighBin, kTopBin);
            result.output += sheen_test::PackedBandEnergy(snapshot + 1024, kHighBin, kTopBin);
            if (cutoff < result.lowestCutoffBin) result.lowestCutoffBin = cutoff;
        }
        result.lastCutoffBin = cutoff;
    }
    return result;
}

class EnhanceCoreEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        saved = ReadDetectorState();
        WriteDetectorState(kDetectorInitial);
    }
    void TearDown() override { WriteDetectorState(saved); }
    DetectorShared saved{};
};

TEST_F(EnhanceCoreEndToEnd, BandLimitedSignalGetsUpperBandAboveCutoff) {
    const BandEnergy e = RunSignal(BandLimitedStereo(kBlock * kBlocks));
    // The detected cut-off lies near 11 kHz (bin ~235) rather than at 470.
    EXPECT_LT(e.lastCutoffBin, 260.0f);
    EXPECT_GT(e.lastCutoffBin, 200.0f);
    // Above 12 kHz the input holds only window leakage; the output carries
    // the synthesised octave copies.
    EXPECT_GT(e.output, 1000.0 * e.input) << "input " << e.input << " output " << e.output;
    EXPECT_GT(e.output, 1.0);
}

TEST_F(EnhanceCoreEndToEnd, FullBandSignalGetsNoSynthesisedBand) {
    const BandEnergy e = RunSignal(FullBandStereo(kBlock * kBlocks));
    // No accepted drops: the cut-off never leaves 470.
    EXPECT_EQ(e.lowestCutoffBin, 470.0f);
    EXPECT_EQ(e.lastCutoffBin, 470.0f);
    // The upper half only passes through with its fixed gain.
    EXPECT_GT(e.input, 0.0);
    EXPECT_LT(e.output, 30.0 * e.input) << "input " << e.input << " output " << e.output;
}

// An unusable sample rate must not read outside the detector's arrays and
// leaves the signal without a synthesised band.
TEST_F(EnhanceCoreEndToEnd, UnusableSampleRatesRunWithoutSynthesis) {
    const std::vector<float> signal = BandLimitedStereo(kBlock * 60);
    for (int32_t rate : {0, -48000, 768000}) {
        WriteDetectorState(kDetectorInitial);
        InstancePtr instance(InitEffect(32, 2, 1, rate));
        ASSERT_NE(instance, nullptr);
        std::vector<float> out(kBlock * 2);
        for (int b = 0; b < 60; ++b) {
            Process(signal.data() + static_cast<size_t>(b) * kBlock * 2, out.data(),
                    instance.get(), kBlock);
            if (b == 0) continue;  // no frame has run before the second block
            ASSERT_EQ(instance->engine.spectral.detector.cutoffBin[0], 470.0f) << rate;
            ASSERT_EQ(instance->engine.spectral.detector.cutoffBin[1], 470.0f) << rate;
        }
        for (float x : out) ASSERT_TRUE(std::isfinite(x)) << rate;
        EXPECT_GE(ReadDetectorState().detectorSmoothedCutoff, 940.0f) << rate;
    }
}

}  // namespace
}  // namespace sheen
