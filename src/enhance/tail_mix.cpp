// Decaying-tail parts re-added with a band-dependent gain, widened where the
// two channels' tails differ over time.
#include "analysis/stage_list.h"
#include "enhance/stereo_difference.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {
namespace {

constexpr int kLowBandEnd = 12;      // bins below get the reduced gain
constexpr int kHighBandBegin = 140;  // bins from here up get the raised gain

struct TailGains {
    float low, middle, high;  // own-channel gain by band
    float sustain;            // both channels' sustain, at least 0.5
};

struct TailRows {
    const float* __restrict leftRe;
    const float* __restrict leftIm;
    const float* __restrict rightRe;
    const float* __restrict rightIm;
    const float* __restrict leftMask;
    const float* __restrict rightMask;
    float* __restrict componentDifference;
    float* __restrict outLeftRe;
    float* __restrict outLeftIm;
    float* __restrict outRightRe;
    float* __restrict outRightIm;
};

void MixBins(const TailRows& rows, const TailGains& gains) {
    const float* __restrict leftRe = rows.leftRe;
    const float* __restrict leftIm = rows.leftIm;
    const float* __restrict rightRe = rows.rightRe;
    const float* __restrict rightIm = rows.rightIm;
    const float* __restrict leftMask = rows.leftMask;
    const float* __restrict rightMask = rows.rightMask;
    float* __restrict componentDifference = rows.componentDifference;
    float* __restrict outLeftRe = rows.outLeftRe;
    float* __restrict outLeftIm = rows.outLeftIm;
    float* __restrict outRightRe = rows.outRightRe;
    float* __restrict outRightIm = rows.outRightIm;
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const float tailLeftRe = leftMask[k] * leftRe[k];
        const float tailLeftIm = leftMask[k] * leftIm[k];
        const float tailRightRe = rightMask[k] * rightRe[k];
        const float tailRightIm = rightMask[k] * rightIm[k];

        // How different the tails have stayed: 0 equal, about 1 uncorrelated.
        const float difference =
            Clip01(NormalizedDifferenceAt(tailLeftRe, tailLeftIm, tailRightRe, tailRightIm));
        const float smoothed = (0.95f * componentDifference[k]) + (0.05f * difference);
        componentDifference[k] = smoothed;

        // Widening where the tails differ; DC is never widened.
        const bool wide = smoothed > 0.5f;
        const float band = SelectFloat(k < kLowBandEnd, gains.low,
                                       SelectFloat(k >= kHighBandBegin, gains.high, gains.middle));
        const float widened = SelectFloat(wide, static_cast<float>(static_cast<double>(band) * 1.4), band);
        const float cross = SelectFloat(wide, -0.5f, -0.0025f);
        const float dcOwn = static_cast<float>(static_cast<double>(widened) * 0.714);
        const float own = SelectFloat(k == 0, dcOwn, widened) * gains.sustain;
        const float crossGain = own * SelectFloat(k == 0, -0.0025f, cross);

        outLeftRe[k] = ((tailRightRe * crossGain) + ((tailLeftRe * own) + outLeftRe[k]));
        outLeftIm[k] = ((tailRightIm * crossGain) + ((tailLeftIm * own) + outLeftIm[k]));
        outRightRe[k] = ((tailLeftRe * crossGain) + ((tailRightRe * own) + outRightRe[k]));
        outRightIm[k] = ((tailLeftIm * crossGain) + ((tailRightIm * own) + outRightIm[k]));
    }
}

}  // namespace

void MixTailComponents(SpectralState& state, const FrameGains& frame) {
    const float baseGain = static_cast<float>(static_cast<double>(state.componentGain) * 0.01 *
                                              static_cast<double>(frame.level));
    TailGains gains;
    gains.middle = baseGain;
    const float twoU = 2.0f * frame.highShift;
    gains.high = static_cast<float>((3.4 - static_cast<double>(twoU)) * static_cast<double>(baseGain));
    gains.low = static_cast<float>(0.66 * static_cast<double>(baseGain));
    float sustain = state.floorSustain.sustainFactor[1] * state.floorSustain.sustainFactor[0];
    if (sustain < 0.5f) sustain = 0.5f;
    gains.sustain = sustain;

    const TailRows rows{state.spectrum[0],  state.spectrum[2],  state.spectrum[1],
                        state.spectrum[3],  state.tail.tailMask[0],  state.tail.tailMask[1],
                        state.tailMix.componentDifference, state.enhanced[0], state.enhanced[1],
                        state.enhanced[2],  state.enhanced[3]};
    MixBins(rows, gains);
}

}  // namespace sheen::SHEEN_STAGE_ISA
