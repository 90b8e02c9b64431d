// The core enhancement stage: rebuilds both channel spectra in `enhanced` from
// the synthesised upper band, the transient copy, the direct path, the tail
// components and the spreading lift, then applies the output gain and the dry
// share and writes the result back over the frame's spectra.
#include "enhance/detector_state.h"
#include "enhance/enhance.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

// A processed part starts as the scaled synthesised band added to nothing
// (the + 0 turns a -0 product into +0, as adding to a cleared row does). Only
// the upper bins: the transient copy later replaces the lower ones whole.
void StartWithSynthesis(float gain, const float* __restrict in, float* __restrict out) {
    SHEEN_INDEPENDENT_BINS
    for (int k = kBinCount; k < kSpectrumBins; ++k) out[k] = (gain * in[k]) + 0.0f;
}

// The upper half of one processed part, from its started value on: the
// direct path's fixed-gain share of the spectrum part, then the finish
// (output gain, dry share, and with kWriteBack the write-back over the part).
// Nothing else adds to these bins, so the whole road runs in one pass.
template <bool kWriteBack>
void FinishUpperPartLoop(float directGain, const FinishGains& finish, float* __restrict spectrum,
                         float* __restrict enhanced) {
    const float frameGain = finish.frameGain;
    const float dry = finish.dry;
    SHEEN_INDEPENDENT_BINS
    for (int k = kBinCount; k < kSpectrumBins; ++k) {
        const float direct = (directGain * spectrum[k]) + enhanced[k];
        const float value = (dry * spectrum[k]) + (direct * frameGain);
        enhanced[k] = value;
        if constexpr (kWriteBack) spectrum[k] = value;
    }
}

// The same, started from the scaled synthesised band in the same pass.
template <bool kWriteBack>
void StartAndFinishUpperPartLoop(float synthesisGain, const float* __restrict synthesized,
                                 float directGain, const FinishGains& finish,
                                 float* __restrict spectrum, float* __restrict enhanced) {
    const float frameGain = finish.frameGain;
    const float dry = finish.dry;
    SHEEN_INDEPENDENT_BINS
    for (int k = kBinCount; k < kSpectrumBins; ++k) {
        const float started = (synthesisGain * synthesized[k]) + 0.0f;
        const float direct = (directGain * spectrum[k]) + started;
        const float value = (dry * spectrum[k]) + (direct * frameGain);
        enhanced[k] = value;
        if constexpr (kWriteBack) spectrum[k] = value;
    }
}

void FinishUpperPart(float directGain, const FinishGains& finish, float* spectrum,
                     float* enhanced) {
    if (finish.writeBack) {
        FinishUpperPartLoop<true>(directGain, finish, spectrum, enhanced);
    } else {
        FinishUpperPartLoop<false>(directGain, finish, spectrum, enhanced);
    }
}

void StartAndFinishUpperPart(float synthesisGain, const float* synthesized, float directGain,
                             const FinishGains& finish, float* spectrum, float* enhanced) {
    if (finish.writeBack) {
        StartAndFinishUpperPartLoop<true>(synthesisGain, synthesized, directGain, finish,
                                          spectrum, enhanced);
    } else {
        StartAndFinishUpperPartLoop<false>(synthesisGain, synthesized, directGain, finish,
                                           spectrum, enhanced);
    }
}

// The detector of the loaded library on one channel; its synthesised band
// lands in synthRe/synthIm.
int32_t DetectChannelCutoff(SpectralState& state, int channel, float& level,
                            int32_t sampleRate) {
    const DetectorChannelInput input{state.spectrum[channel], state.spectrum[channel + 2],
                                     state.power.envelopeAverage[channel],
                                     state.power.powerEnvelope[channel],
                                     state.power.fullPower[channel]};
    const DetectorSettings settings{state.levelTracking, state.highBandShift, sampleRate};
    DetectorChannelMemory memory{state.detector.cutoffBin[channel],
                                 state.detector.cutoffContrast[channel]};
    const int32_t cut = DetectCutoff(gDetector, input, settings, memory, level,
                                     SynthesizedBand{state.synthRe, state.synthIm});
    state.detector.cutoffBin[channel] = memory.cutoffBin;
    state.detector.cutoffContrast[channel] = memory.cutoffContrast;
    return cut;
}

}  // namespace

void EnhanceSpectra(SpectralState& state, const MagnitudeHistory& magnitudeHistory,
                    int32_t sampleRate) {
    float* const* spectrum = state.spectrum;  // [0] re0, [1] re1, [2] im0, [3] im1
    const int twoBack = static_cast<int>(state.historySlot[2]);

    SHEEN_STAGE_ISA::UpdatePowerTracking(state);

    // The detectors change only `level` and their own per-channel values, so
    // every factor of the frame can be taken from the fields before them.
    // They stay as computed here even when the level moves.
    const FrameGains gains = ComputeFrameGains(state);
    float level = state.effectLevel;
    int32_t cut[2] = {0, 0};

    cut[0] = DetectChannelCutoff(state, 0, level, sampleRate);

    StartWithSynthesis(gains.synthesis, state.synthRe, state.enhanced[0]);
    StartWithSynthesis(gains.synthesis, state.synthIm, state.enhanced[1]);

    cut[1] = DetectChannelCutoff(state, 1, level, sampleRate);

    if (state.levelTracking > 0.5f) {
        state.effectLevel = level;
        state.frameGain = 100.0f - (100.0f - state.outputLevel) * (level / 100.0f);
    } else {
        state.frameGain = state.outputLevel;
    }
    // The output gain and dry share are known from here on; no later part
    // changes them.
    state.frameGain = static_cast<float>(static_cast<double>(state.wetMix) * 0.0001 *
                                         static_cast<double>(state.frameGain));
    const FinishGains finish{state.frameGain,
                             static_cast<float>((100.0 - static_cast<double>(state.wetMix)) * 0.01),
                             !(state.coreBypass > 0.5f)};

    // The upper halves: only the synthesised band and the direct path's fixed
    // gain reach them, so they are finished now, channel 1's while its band
    // is still in synthRe/synthIm (the transient copy works in those rows).
    // enhanced rows are re0, im0, re1, im1; spectrum rows re0, re1, im0, im1.
    const float directUpperGain = SHEEN_STAGE_ISA::DirectUpperGain(state, gains);
    FinishUpperPart(directUpperGain, finish, spectrum[0], state.enhanced[0]);
    FinishUpperPart(directUpperGain, finish, spectrum[2], state.enhanced[1]);
    StartAndFinishUpperPart(gains.synthesis, state.synthRe, directUpperGain, finish, spectrum[1],
                            state.enhanced[2]);
    StartAndFinishUpperPart(gains.synthesis, state.synthIm, directUpperGain, finish, spectrum[3],
                            state.enhanced[3]);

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
        const TransientSettings settings{static_cast<float>(cut[c]), state.transientGain,
                                         gains.level, state.transientLowGain, kBinCount};
        SHEEN_STAGE_ISA::ExtractTransients(rows, settings);
    }

    // The lower halves: the lift is the last part to add to them, and
    // finishes each bin it lifts.
    SHEEN_STAGE_ISA::MixDirectPathLowerHalf(state, gains);
    SHEEN_STAGE_ISA::MixTailComponents(state, gains);
    SHEEN_STAGE_ISA::ApplySpreadingLiftAndFinish(state, gains.level, finish);
}

}  // namespace sheen::SHEEN_STAGE_ISA
