// The core stage runs its parts fused: the upper halves finished first, the
// direct path's lower half apart from its upper one (MixDirectPathLowerHalf),
// the spreading lift with the finish in the same pass
// (ApplySpreadingLiftAndFinish). Here that road must give the bits of the
// plain one: every part as its own stage over the whole rows, in the order of
// the definition, then the finish of every bin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine_state.h"
#include "enhance/detector_state.h"
#include "enhance/enhance.h"
#include "float_bits.h"
#include "interface_test_support.h"
#include "shared/tuning.h"

namespace sheen {
namespace {

// The definition, part after part. Each channel's band starts its upper
// bins as soon as its detector has run: the transient copy of channel 1
// works in the rows that hold its band.
void PlainRoad(EngineState& e, int& synthesisingCalls) {
    SpectralState& s = e.spectral;
    float* const* spectrum = s.spectrum;  // re0, re1, im0, im1
    const int twoBack = s.historySlot[2];
    UpdatePowerTracking(s);
    const FrameGains gains = ComputeFrameGains();
    for (auto& row : s.enhanced)
        for (float& x : row) x = 0.0f;
    int32_t cut[2];
    for (int c = 0; c < 2; ++c) {
        const DetectorChannelInput input{spectrum[c], spectrum[c + 2], s.power.envelopeAverage[c],
                                         s.power.powerEnvelope[c], s.power.fullPower[c]};
        DetectorChannelMemory memory{s.detector.cutoffBin[c], s.detector.cutoffContrast[c]};
        cut[c] = DetectCutoff(gDetector, input, DetectorSettings{e.sampleRate}, memory,
                              SynthesizedBand{s.synthRe, s.synthIm});
        s.detector.cutoffBin[c] = memory.cutoffBin;
        s.detector.cutoffContrast[c] = memory.cutoffContrast;
        bool any = false;
        for (int k = 0; k < kSpectrumBins; ++k) {
            any |= s.synthRe[k] != 0.0f;
            s.enhanced[2 * c][k] = k < kBinCount ? 0.0f : (gains.synthesis * s.synthRe[k]) + 0.0f;
            s.enhanced[2 * c + 1][k] =
                k < kBinCount ? 0.0f : (gains.synthesis * s.synthIm[k]) + 0.0f;
        }
        synthesisingCalls += any;
    }
    for (int c = 0; c < 2; ++c) {
        const TransientRows rows{spectrum[c],           spectrum[c + 2],
                                 s.enhanced[2 * c],     s.enhanced[2 * c + 1],
                                 s.synthRe,             s.synthIm,
                                 s.power.fullPower[c],  e.magnitudeHistory[c][twoBack],
                                 s.power.noiseFloor[c], s.transient.transientMask[c],
                                 &s.transient.transientLowState[c]};
        ExtractTransients(rows, {static_cast<float>(cut[c]), tuning::kTransientGain, gains.level,
                                 tuning::kTransientLowGain, kBinCount});
    }
    MixDirectPath(s, gains);
    MixTailComponents(s, gains);
    ApplySpreadingLiftStereo(s, gains.level);
    const int spectrumRow[4] = {0, 2, 1, 3};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < kSpectrumBins; ++k) {
            float& part = spectrum[spectrumRow[r]][k];
            const float value = (tuning::kDryShare * part) + (s.enhanced[r][k] * tuning::kFrameGain);
            s.enhanced[r][k] = value;
            part = value;
        }
    }
}

// Steady tones up to 10.7 kHz: band-limited, so after a few seconds the
// detector synthesises and every part of the stage works.
std::vector<float> BandLimitedStereo(int frames) {
    std::vector<float> x(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            double v = 0.0;
            for (int t = 0; t < 72; ++t)
                v += 0.03 / (1.0 + 0.05 * t) *
                     std::sin(6.283185307179586 * (60.0 + 150.0 * t + 23.0 * c) * i / 48000.0 +
                              0.7 * t);
            x[2 * static_cast<size_t>(i) + c] = static_cast<float>(v);
        }
    }
    return x;
}

void ExpectSameBytes(const void* a, const void* b, size_t size, const char* what) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    size_t first = 0;
    while (first < size && x[first] == y[first]) ++first;
    EXPECT_EQ(first, size) << what << ": first differing byte " << first << " of " << size;
}

TEST(EnhanceFusedRoad, GivesTheBitsOfThePlainRoadOnEveryInstructionSet) {
    constexpr int kFrames = 4 * 48000;
    const DetectorShared saved = ReadDetectorState();
    const Isa savedIsa = ActiveIsa();
    for (Isa isa : {Isa::Portable, Isa::Avx2, Isa::Neon}) {
        if (!ForceIsa(isa)) continue;
        SCOPED_TRACE(IsaName(isa));
        WriteDetectorState(kDetectorInitial);
        sheen_test::InstancePtr instance(InitEffect(32, 2, 1, 48000));
        ASSERT_TRUE(instance);
        std::vector<float> music = BandLimitedStereo(kFrames);
        int synthesisingCalls = 0;
        for (int at = 0; at + 960 <= kFrames; at += 960) {
            float* block = music.data() + 2 * static_cast<size_t>(at);
            Process(block, block, instance.get(), 960);
            // The next frame's input spectra, from the hops the ring holds.
            auto fused = std::make_unique<EngineState>(instance->engine);
            for (int row = 0; row < 4; ++row) fused->spectral.spectrum[row] = fused->spectra[row];
            AnalyzeChannel(0, *fused);
            AnalyzeChannel(1, *fused);
            auto plain = std::make_unique<EngineState>(*fused);
            for (int row = 0; row < 4; ++row) plain->spectral.spectrum[row] = plain->spectra[row];

            const DetectorShared before = ReadDetectorState();
            EnhanceSpectra(fused->spectral, fused->magnitudeHistory, fused->sampleRate);
            const DetectorShared afterFused = ReadDetectorState();
            WriteDetectorState(before);
            PlainRoad(*plain, synthesisingCalls);
            const DetectorShared afterPlain = ReadDetectorState();
            WriteDetectorState(afterFused);

            ExpectSameBytes(fused->spectra, plain->spectra, sizeof fused->spectra, "spectra");
            ExpectSameBytes(fused->spectral.enhanced, plain->spectral.enhanced,
                            sizeof fused->spectral.enhanced, "enhanced rows");
            ExpectSameBytes(&fused->spectral.power, &plain->spectral.power,
                            sizeof(PowerTrackingState), "power tracking");
            ExpectSameBytes(&fused->spectral.transient, &plain->spectral.transient,
                            sizeof(TransientState), "transients");
            ExpectSameBytes(&fused->spectral.directPath, &plain->spectral.directPath,
                            sizeof(DirectPathState), "direct path");
            ExpectSameBytes(&fused->spectral.tailMix, &plain->spectral.tailMix,
                            sizeof(TailMixState), "tail mix");
            ExpectSameBytes(&fused->spectral.spread, &plain->spectral.spread, sizeof(SpreadState),
                            "spreading lift");
            ExpectSameBytes(&fused->spectral.detector, &plain->spectral.detector,
                            sizeof(DetectorInputs), "detector memory");
            ExpectSameBytes(&afterFused, &afterPlain, sizeof afterFused, "shared detector");
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
        EXPECT_GT(synthesisingCalls, 20) << "the fixture no longer synthesises";
    }
    ForceIsa(savedIsa);
    WriteDetectorState(saved);
}

}  // namespace
}  // namespace sheen
