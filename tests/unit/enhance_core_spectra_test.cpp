// The core enhancement stage: frame gain, dry share, bypass and write-back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/engine_state.h"
#include "enhance/detector_state.h"
#include "enhance/enhance.h"

namespace sheen {
namespace {

// A freshly reset engine holding one frame of deterministic, channel-asymmetric
// spectra; the detector state is set to its load-time values and restored.
class EnhanceCoreStage : public ::testing::Test {
protected:
    void SetUp() override {
        saved = ReadDetectorState();
        Prepare();
    }
    void TearDown() override { WriteDetectorState(saved); }

    void Prepare() {
        WriteDetectorState(kDetectorInitial);
        engine = std::make_unique<EngineState>();
        engine->sampleRate = 48000;
        ResetEngine(tuning, *engine);
        SpectralState& s = engine->spectral;
        for (int k = 0; k < kHistoryLength; ++k) s.historySlot[k] = static_cast<float>(k);
        uint32_t seed = 777u;
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < kSpectrumBins; ++k) {
                seed = seed * 1664525u + 1013904223u;
                const float value =
                    static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 8388608.0f;
                engine->spectra[row][k] = value * (row == 1 || row == 3 ? 0.3f : 2.0f);
            }
        }
    }

    void Run() { EnhanceSpectra(engine->spectral, engine->magnitudeHistory, engine->sampleRate); }
    void SnapshotSpectra(float (&out)[4][514]) const {
        std::memcpy(out, engine->spectra, sizeof out);
    }

    DetectorShared saved{};
    TuningParams tuning{};
    std::unique_ptr<EngineState> engine;
};

TEST_F(EnhanceCoreStage, FrameGainAndEffectLevelFollowLevelTracking) {
    struct Case {
        const char* name;
        float levelTracking;
        bool silent;
        float effectLevel;
        float frameGain;
    };
    const Case cases[] = {
        // 100 x 0.0001 x 72 in double.
        {"defaults", 0.0f, false, 100.0f, static_cast<float>(100.0 * 0.0001 * 72.0)},
        // Silence drives the detector's level to 0: 100 - 28 x 0 = 100.
        {"tracking, silent", 1.0f, true, 0.0f, static_cast<float>(100.0 * 0.0001 * 100.0)},
    };
    for (const Case& c : cases) {
        Prepare();
        SpectralState& s = engine->spectral;
        s.levelTracking = c.levelTracking;
        if (c.silent) std::memset(engine->spectra, 0, sizeof engine->spectra);
        Run();
        EXPECT_EQ(s.effectLevel, c.effectLevel) << c.name;
        EXPECT_EQ(s.frameGain, c.frameGain) << c.name;
    }
    EXPECT_EQ(static_cast<float>(100.0 * 0.0001 * 72.0), 0.72f);
}

// Bypass and wetMix = 0 leave the spectrum as it came while every tracker and
// the detector still advance.
TEST_F(EnhanceCoreStage, BypassAndZeroWetMixLeaveSpectrumButAdvanceState) {
    struct Case {
        const char* name;
        float coreBypass;
        float wetMix;
    };
    for (const Case& c : {Case{"core bypass", 1.0f, 100.0f}, Case{"wet mix 0", 0.0f, 0.0f}}) {
        Prepare();
        SpectralState& s = engine->spectral;
        s.coreBypass = c.coreBypass;
        s.wetMix = c.wetMix;
        float before[4][514];
        SnapshotSpectra(before);
        const float envelopeBefore = s.power.powerEnvelope[0][300];
        const float floorBefore = s.power.noiseFloor[1][10];
        const float contrastBefore = s.detector.cutoffContrast[1];
        Run();
        EXPECT_EQ(std::memcmp(before, engine->spectra, sizeof before), 0) << c.name;
        EXPECT_NE(s.power.powerEnvelope[0][300], envelopeBefore) << c.name;
        EXPECT_NE(s.power.noiseFloor[1][10], floorBefore) << c.name;
        EXPECT_NE(s.detector.cutoffContrast[1], contrastBefore) << c.name;
        EXPECT_EQ(ReadDetectorState().detectorCallCount, 2) << c.name;
    }
}

// The bypassed run leaves the finished result in `enhanced`; an identical
// run without bypass must write exactly that back, channel by channel
// (enhanced is re0, im0, re1, im1; spectrum is re0, re1, im0, im1).
TEST_F(EnhanceCoreStage, WriteBackMapsEnhancedOntoSpectrumLayout) {
    auto twin = std::make_unique<EngineState>(*engine);
    for (int k = 0; k < 4; ++k) twin->spectral.spectrum[k] = twin->spectra[k];
    const DetectorShared start = ReadDetectorState();

    engine->spectral.coreBypass = 1.0f;
    Run();
    WriteDetectorState(start);
    EnhanceSpectra(twin->spectral, twin->magnitudeHistory, twin->sampleRate);

    const int spectrumRow[4] = {0, 2, 1, 3};
    bool changed = false;
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < kSpectrumBins; ++k) {
            ASSERT_EQ(twin->spectra[spectrumRow[r]][k], engine->spectral.enhanced[r][k])
                << "row " << r << " bin " << k;
            changed |= twin->spectra[spectrumRow[r]][k] != engine->spectra[spectrumRow[r]][k];
        }
    }
    EXPECT_TRUE(changed) << "the stage left every bin as it was";
}

// With the defaults nothing of the dry spectrum is added; with wetMix = 50 the
// result is 0.5 x the default result plus 0.5 x the input, up to rounding.
TEST_F(EnhanceCoreStage, WetMixBlendsProcessedAndDrySpectra) {
    auto twin = std::make_unique<EngineState>(*engine);
    for (int k = 0; k < 4; ++k) twin->spectral.spectrum[k] = twin->spectra[k];
    float input[4][514];
    SnapshotSpectra(input);
    const DetectorShared start = ReadDetectorState();

    Run();
    WriteDetectorState(start);
    twin->spectral.wetMix = 50.0f;
    EnhanceSpectra(twin->spectral, twin->magnitudeHistory, twin->sampleRate);

    for (int row = 0; row < 4; ++row) {
        for (int k = 0; k < kSpectrumBins; ++k) {
            const float expected = 0.5f * engine->spectra[row][k] + 0.5f * input[row][k];
            ASSERT_NEAR(twin->spectra[row][k], expected, 1e-5f + 1e-6f * std::fabs(expected))
                << row << " " << k;
        }
    }
}

}  // namespace
}  // namespace sheen
