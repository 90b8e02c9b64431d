// The core enhancement stage: the write-back of its result.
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
        ResetEngine(*engine);
        SpectralState& s = engine->spectral;
        for (int k = 0; k < kHistoryLength; ++k) s.historySlot[k] = k;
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
    std::unique_ptr<EngineState> engine;
};

// The finished result lands in `enhanced` and, row for row, over the frame's
// spectrum (enhanced is re0, im0, re1, im1; spectrum is re0, re1, im0, im1).
TEST_F(EnhanceCoreStage, WriteBackMapsEnhancedOntoSpectrumLayout) {
    float input[4][514];
    SnapshotSpectra(input);
    Run();
    EXPECT_EQ(ReadDetectorState().detectorCallCount, 2);

    const int spectrumRow[4] = {0, 2, 1, 3};
    bool changed = false;
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < kSpectrumBins; ++k) {
            ASSERT_EQ(engine->spectra[spectrumRow[r]][k], engine->spectral.enhanced[r][k])
                << "row " << r << " bin " << k;
            changed |= engine->spectra[spectrumRow[r]][k] != input[spectrumRow[r]][k];
        }
    }
    EXPECT_TRUE(changed) << "the stage left every bin as it was";
}

}  // namespace
}  // namespace sheen
