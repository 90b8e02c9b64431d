// The core enhancement stage: rebuilds both channel spectra in `enhanced` from
// the synthesised upper band, the transient copy, the direct path, the tail
// components and the spreading lift, then applies the output gain and the dry
// share and writes the result back over the frame's spectra.
//
//   out = synthesis band + transients + direct path + tail parts + lift
//   X  <- 0 × X + out × 0.72        (FinishBin: the dry share, the frame gain)
#include "enhance/detector_state.h"
#include "enhance/enhance.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

// The upper half of one processed part: the scaled synthesised band added to
// nothing (the + 0 turns a -0 product into +0, as adding to a cleared row
// does), the direct path's fixed-gain share of the spectrum part, then the
// finish (output gain and dry share) written over the part. Nothing else adds
// to these bins, so the whole road runs in one pass. Only the upper bins: the
// transient copy later replaces the lower ones whole.
void StartAndFinishUpperPart(float synthesisGain, const float* __restrict synthesized,
                             float directGain, float* __restrict spectrum,
                             float* __restrict enhanced) {
    SHEEN_INDEPENDENT_BINS
    for (int k = kBinCount; k < kSpectrumBins; ++k) {
        const float started = (synthesisGain * synthesized[k]) + 0.0f;
        const float direct = (directGain * spectrum[k]) + started;
        const float value = FinishBin(spectrum[k], direct);
        enhanced[k] = value;
        spectrum[k] = value;
    }
}

// The detector of the loaded library on one channel; its synthesised band
// lands in synthRe/synthIm.
int32_t DetectChannelCutoff(SpectralState& state, int channel, int32_t sampleRate) {
    const DetectorChannelInput input{state.spectrum[channel], state.spectrum[channel + 2],
                                     state.power.envelopeAverage[channel],
                                     state.power.powerEnvelope[channel],
                                     state.power.fullPower[channel]};
    const DetectorSettings settings{sampleRate};
    DetectorChannelMemory memory{state.detector.cutoffBin[channel],
                                 state.detector.cutoffContrast[channel]};
    const int32_t cut =
        DetectCutoff(gDetector, input, settings, memory, SynthesizedBand{state.synthRe, state.synthIm});
    state.detector.cutoffBin[channel] = memory.cutoffBin;
    state.detector.cutoffContrast[channel] = memory.cutoffContrast;
    return cut;
}

}  // namespace

void EnhanceSpectra(SpectralState& state, const MagnitudeHistory& magnitudeHistory,
                    int32_t sampleRate) {
    float* const* spectrum = state.spectrum;  // [0] re0, [1] re1, [2] im0, [3] im1
    const int twoBack = state.historySlot[2];

    SHEEN_STAGE_ISA::UpdatePowerTracking(state);

    const FrameGains gains = ComputeFrameGains();
    int32_t cut[2] = {0, 0};

    // The upper halves: only the synthesised band and the direct path's fixed
    // gain reach them, so each channel's are finished while its band is in
    // synthRe/synthIm (the next detector call and the transient copy reuse
    // those rows). enhanced rows are re0, im0, re1, im1; spectrum rows re0,
    // re1, im0, im1.
    const float directUpperGain = SHEEN_STAGE_ISA::DirectUpperGain(gains);
    for (int c = 0; c < 2; ++c) {
        cut[c] = DetectChannelCutoff(state, c, sampleRate);
        StartAndFinishUpperPart(gains.synthesis, state.synthRe, directUpperGain, spectrum[c],
                                state.enhanced[2 * c]);
        StartAndFinishUpperPart(gains.synthesis, state.synthIm, directUpperGain, spectrum[c + 2],
                                state.enhanced[2 * c + 1]);
    }

    for (int c = 0; c < 2; ++c) {
        const TransientRows rows{spectrum[c],
                                 spectrum[c + 2],
                                 state.enhanced[2 * c],
                                 state.enhanced[2 * c + 1],
                                 state.synthRe,
                                 state.synthIm,
                                 state.power.fullPower[c],
                                 magnitudeHistory[c][twoBack],
                                 state.power.noiseFloor[c],
                                 state.transient.transientMask[c],
                                 &state.transient.transientLowState[c]};
        const TransientSettings settings{static_cast<float>(cut[c]), tuning::kTransientGain,
                                         gains.level, tuning::kTransientLowGain, kBinCount};
        SHEEN_STAGE_ISA::ExtractTransients(rows, settings);
    }

    // The lower halves: the lift is the last part to add to them, and
    // finishes each bin it lifts.
    SHEEN_STAGE_ISA::MixDirectPathLowerHalf(state, gains);
    SHEEN_STAGE_ISA::MixTailComponents(state, gains);
    SHEEN_STAGE_ISA::ApplySpreadingLiftAndFinish(state, gains.level);
}

}  // namespace sheen::SHEEN_STAGE_ISA
