// The core enhancement stage: rebuilds both channel spectra in `enhanced` from
// the synthesised upper band, the transient copy, the direct path, the tail
// components and the spreading lift, then applies the output gain and the dry
// share and writes the result back over the frame's spectra.
#include "enhance/detector_state.h"
#include "enhance/enhance.h"
#include "kernels/vector_kernels.h"

namespace sheen {

namespace {

// The detector of the loaded library on one channel; its synthesised band
// lands in synthRe/synthIm.
int32_t DetectChannelCutoff(SpectralState& state, int channel, float& level,
                            int32_t sampleRate) {
    const DetectorChannelInput input{state.spectrum[channel], state.spectrum[channel + 2],
                                     state.envelopeAverage[channel],
                                     state.powerEnvelope[channel], state.fullPower[channel]};
    const DetectorSettings settings{state.levelTracking, state.highBandShift, sampleRate};
    DetectorChannelMemory memory{state.cutoffBin[channel], state.cutoffContrast[channel]};
    const int32_t cut = DetectCutoff(gDetector, input, settings, memory, level,
                                     SynthesizedBand{state.synthRe, state.synthIm});
    state.cutoffBin[channel] = memory.cutoffBin;
    state.cutoffContrast[channel] = memory.cutoffContrast;
    return cut;
}

}  // namespace

void EnhanceSpectra(SpectralState& state, const MagnitudeHistory& magnitudeHistory,
                    int32_t sampleRate) {
    float* const* spectrum = state.spectrum;  // [0] re0, [1] re1, [2] im0, [3] im1
    const int twoBack = static_cast<int>(state.historySlot[2]);

    // Clearing `enhanced` is independent of the power step, so it may come first.
    for (int r = 0; r < 4; ++r) VecFill(0.0f, state.enhanced[r], kSpectrumBins);
    UpdatePowerTracking(state);

    float level = state.effectLevel;
    const float g = static_cast<float>(static_cast<double>(state.effectLevel) * 0.01);
    const float p = static_cast<float>(static_cast<double>(state.panBoost) * 0.01 *
                                       static_cast<double>(g));
    int32_t cut[2] = {0, 0};

    cut[0] = DetectChannelCutoff(state, 0, level, sampleRate);

    const float t = state.synthesisGain * 0.01f * g;
    const float u = static_cast<float>(static_cast<double>(state.highBandShift) / 55.0);
    const float w = t + u * t;
    const float v = static_cast<float>(
        (201.0 - static_cast<double>(state.effectLevel) - static_cast<double>(state.highBandShift)) *
        static_cast<double>(0.05f));
    VecScaleAdd(w, state.synthRe, state.enhanced[0], kSpectrumBins);
    VecScaleAdd(w, state.synthIm, state.enhanced[1], kSpectrumBins);

    cut[1] = DetectChannelCutoff(state, 1, level, sampleRate);
    VecScaleAdd(w, state.synthRe, state.enhanced[2], kSpectrumBins);
    VecScaleAdd(w, state.synthIm, state.enhanced[3], kSpectrumBins);

    // g of this run stays as computed above even when the level moves.
    if (state.levelTracking > 0.5f) {
        state.effectLevel = level;
        state.frameGain = 100.0f - (100.0f - state.outputLevel) * (level / 100.0f);
    } else {
        state.frameGain = state.outputLevel;
    }

    const float d = static_cast<float>(static_cast<double>(state.directGain) * 0.01);
    for (int c = 0; c < 2; ++c) {
        ExtractTransients(spectrum[c], spectrum[c + 2], state.enhanced[2 * c],
                          state.enhanced[2 * c + 1], state.synthRe, state.synthIm,
                          state.fullPower[c], magnitudeHistory[c][twoBack], state.noiseFloor[c],
                          state.transientMask[c], static_cast<float>(cut[c]),
                          state.transientGain, g, state.transientLowState[c], kBinCount,
                          state.transientLowGain);
    }

    MixDirectPath(state, g, p, u, v, w, d);
    MixTailComponents(state, g, u);

    for (int c = 0; c < 2; ++c) {
        ApplySpreadingLift(spectrum[c], spectrum[c + 2], state.enhanced[2 * c],
                           state.enhanced[2 * c + 1], state.fullPower[c], state.spreadGain[c],
                           state.spreadState[c], state.spreadCurve, state.spreadWeight, g,
                           kBinCount);
    }

    state.frameGain = static_cast<float>(static_cast<double>(state.wetMix) * 0.0001 *
                                         static_cast<double>(state.frameGain));
    const float dry = static_cast<float>((100.0 - static_cast<double>(state.wetMix)) * 0.01);
    for (int r = 0; r < 4; ++r) VecScaleInPlace(state.frameGain, state.enhanced[r], kSpectrumBins);
    VecScaleAdd(dry, spectrum[0], state.enhanced[0], kSpectrumBins);
    VecScaleAdd(dry, spectrum[2], state.enhanced[1], kSpectrumBins);
    VecScaleAdd(dry, spectrum[1], state.enhanced[2], kSpectrumBins);
    VecScaleAdd(dry, spectrum[3], state.enhanced[3], kSpectrumBins);

    if (!(state.coreBypass > 0.5f)) {
        VecCopy(state.enhanced[0], spectrum[0], kSpectrumBins);
        VecCopy(state.enhanced[1], spectrum[2], kSpectrumBins);
        VecCopy(state.enhanced[2], spectrum[1], kSpectrumBins);
        VecCopy(state.enhanced[3], spectrum[3], kSpectrumBins);
    }
}

}  // namespace sheen
