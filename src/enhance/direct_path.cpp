// Direct path with stereo weights, inverted crossfeed of hard-panned content,
// and the fixed-gain pass-through of the upper half of the spectrum.
//
//   side  = sign(PL - PR) × |L - R|² / (|L|² + |R|² + 1e-5)
//   alike = 0.85 alike' + 0.15 clip(1 - 30 side², 0, 1)
//   G     = (k < 96 ? 1 : alike × boost × (1 - clip(maskL + maskR)) + 1) × direct
//   wL,R  = pan weights tracking clip(1 - 10 (1.1 ∓ side)², 0, 1)
//   H     = k < 8 ? 1 : min(wL,R × pan + 1, cap from bin 150)
//   outL += G × (L × HL + R × wR × cross)     (and the mirror for R)
//   upper half: out += ((1.5 × synthesis + 1) × direct) × X
#include "enhance/enhance_stages.h"
#include "enhance/stereo.h"
#include "kernels/branch_free.h"
#include "shared/tuning.h"

namespace sheen::SHEEN_STAGE_ISA {
namespace {

constexpr int kBoostFirstBin = 96;   // similarity boost only from here up
constexpr int kCapFirstBin = 150;    // own gain capped from here up
constexpr int kUnweightedBins = 8;   // own gain stays 1 below this bin

// The per-frame factors of the direct path.
struct DirectGains {
    float similarityGain;  // boost where the channels are alike
    float panGain;         // own-channel boost where one channel plays alone
    float crossGain;       // inverted feed of the other channel
    float directScale;     // scale of the whole direct path
    float ownLimit;        // cap of the own gain in the high bins
};

// Pan weight: falls slowly, rises at least halfway at once.
inline float TrackPanWeight(float target, float weight) {
    const float smoothed = (0.9f * weight) + (0.1f * target);
    return SelectFloat(target > smoothed, (smoothed + target) * 0.5f, smoothed);
}

// Target of a one-sided weight: clip(1 - 10 offset², 0, 1).
inline float OneSidedTarget(float offset) { return Clip01(((offset * offset) * -10.0f) + 1.0f); }

// How the own-channel gain treats the high bins: bins below the vector
// block of the first capped bin never need the cap.
enum class HighBins { Uncapped, Capped };

// Own-channel gain: raised where the channel plays alone, capped in the high
// bins, neutral in the lowest bins.
template <HighBins kHigh>
inline float OwnGain(int k, float panWeight, const DirectGains& gains) {
    const float raised = (panWeight * gains.panGain) + 1.0f;
    float high = raised;
    if constexpr (kHigh == HighBins::Capped) {
        const float capped = SelectFloat(raised > gains.ownLimit, gains.ownLimit, raised);
        high = SelectFloat(k >= kCapFirstBin, capped, raised);
    }
    return SelectFloat(k < kUnweightedBins, 1.0f, high);
}

// common × (own × ownGain + other × otherWeight × crossGain), one spectrum part.
inline float DirectTerm(float own, float other, float otherWeight, float ownGain, float commonGain,
                        float crossGain) {
    const float crossed = (other * otherWeight) * crossGain;
    return commonGain * ((own * ownGain) + crossed);
}

struct StereoRows {
    const float* leftPower;
    const float* rightPower;
    const float* leftMask;
    const float* rightMask;
    float* similarity;
    float* leftWeight;
    float* rightWeight;
};

// Side s = sign(PL - PR) × |L - R|² / (|L|² + |R|²): 0 alike, ±1 one side
// alone. A loop of its own: its division starts each bin's long chain, and
// without the rest of the mix more bins' chains are in flight at once.
void ComputeSides(const StereoParts<const float>& in, const StereoRows& rows,
                  float* __restrict sides) {
    const float* __restrict leftRe = in.leftRe;
    const float* __restrict leftIm = in.leftIm;
    const float* __restrict rightRe = in.rightRe;
    const float* __restrict rightIm = in.rightIm;
    const float* __restrict leftPower = rows.leftPower;
    const float* __restrict rightPower = rows.rightPower;
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const float difference =
            NormalizedDifferenceAt(leftRe[k], leftIm[k], rightRe[k], rightIm[k]);
        sides[k] = difference * SignOf(leftPower[k] - rightPower[k]);
    }
}

// Bins first to end - 1 of the lower half; kHigh as for OwnGain.
template <HighBins kHigh>
void MixBins(const StereoParts<const float>& in, const StereoRows& rows, const float* sides,
             const StereoParts<float>& out, const DirectGains& gains, int first, int end) {
    SHEEN_INDEPENDENT_BINS
    for (int k = first; k < end; ++k) {
        const float side = sides[k];

        const float alike = Clip01((side * (side * -30.0f)) + 1.0f);
        const float smoothedAlike = (0.85f * rows.similarity[k]) + (0.15f * alike);
        rows.similarity[k] = smoothedAlike;

        // Common gain, without boost in transient bins and in the low bins.
        const float quiet = 1.0f - Clip01(rows.leftMask[k] + rows.rightMask[k]);
        const float boosted = ((smoothedAlike * gains.similarityGain) * quiet) + 1.0f;
        const float common = SelectFloat(k < kBoostFirstBin, 1.0f, boosted) * gains.directScale;

        const float left = TrackPanWeight(OneSidedTarget(1.1f - side), rows.leftWeight[k]);
        const float right = TrackPanWeight(OneSidedTarget(side + 1.1f), rows.rightWeight[k]);
        rows.leftWeight[k] = left;
        rows.rightWeight[k] = right;

        const float leftOwn = OwnGain<kHigh>(k, left, gains);
        const float rightOwn = OwnGain<kHigh>(k, right, gains);
        out.leftRe[k] =
            DirectTerm(in.leftRe[k], in.rightRe[k], right, leftOwn, common, gains.crossGain) +
            out.leftRe[k];
        out.leftIm[k] =
            DirectTerm(in.leftIm[k], in.rightIm[k], right, leftOwn, common, gains.crossGain) +
            out.leftIm[k];
        out.rightRe[k] =
            DirectTerm(in.rightRe[k], in.leftRe[k], left, rightOwn, common, gains.crossGain) +
            out.rightRe[k];
        out.rightIm[k] =
            DirectTerm(in.rightIm[k], in.leftIm[k], left, rightOwn, common, gains.crossGain) +
            out.rightIm[k];
    }
}

// The lower half in two loops: the bins below the vector block that holds
// the first capped bin never need the cap.
void MixLowerHalf(const StereoParts<const float>& in, const StereoRows& rows,
                  const StereoParts<float>& out, const DirectGains& gains) {
    constexpr int kCapBlockBegin = kCapFirstBin / 16 * 16;
    float sides[kBinCount];
    ComputeSides(in, rows, sides);
    MixBins<HighBins::Uncapped>(in, rows, sides, out, gains, 0, kCapBlockBegin);
    MixBins<HighBins::Capped>(in, rows, sides, out, gains, kCapBlockBegin, kBinCount);
}

// Upper half: each channel's own spectrum with one fixed gain.
void PassUpperHalf(const StereoParts<const float>& in, const StereoParts<float>& out,
                   float gain) {
    const float* __restrict leftReIn = in.leftRe;
    const float* __restrict leftImIn = in.leftIm;
    const float* __restrict rightReIn = in.rightRe;
    const float* __restrict rightImIn = in.rightIm;
    float* __restrict leftRe = out.leftRe;
    float* __restrict leftIm = out.leftIm;
    float* __restrict rightRe = out.rightRe;
    float* __restrict rightIm = out.rightIm;
    SHEEN_INDEPENDENT_BINS
    for (int k = kBinCount; k < kSpectrumBins; ++k) {
        leftRe[k] = (gain * leftReIn[k]) + leftRe[k];
        leftIm[k] = (gain * leftImIn[k]) + leftIm[k];
        rightRe[k] = (gain * rightReIn[k]) + rightRe[k];
        rightIm[k] = (gain * rightImIn[k]) + rightIm[k];
    }
}

}  // namespace

void MixDirectPathLowerHalf(SpectralState& state, const FrameGains& frame) {
    const double level = static_cast<double>(frame.level);
    DirectGains gains;
    gains.similarityGain =
        static_cast<float>(static_cast<double>(tuning::kSimilarityBoost) * 0.01 * level);
    gains.panGain = frame.panBoost * frame.level;
    gains.crossGain =
        static_cast<float>(static_cast<double>(tuning::kCrossfeed) * (-0.01) * level);
    gains.directScale = frame.direct;
    gains.ownLimit = frame.ownLimit;

    const StereoRows rows{state.power.fullPower[0],         state.power.fullPower[1],
                          state.transient.transientMask[0], state.transient.transientMask[1],
                          state.directPath.similarity,      state.directPath.panWeight[0],
                          state.directPath.panWeight[1]};
    MixLowerHalf(InputSpectra(state), rows, EnhancedSpectra(state), gains);
}

// (1.5 × synthesis + 1) × direct scale, in double precision, rounded once:
// the upper half carries the synthesised band 1.5 times over.
float DirectUpperGain(const FrameGains& frame) {
    return static_cast<float>((1.5 * static_cast<double>(frame.synthesis) + 1.0) *
                              static_cast<double>(frame.direct));
}

void MixDirectPath(SpectralState& state, const FrameGains& frame) {
    MixDirectPathLowerHalf(state, frame);
    PassUpperHalf(InputSpectra(state), EnhancedSpectra(state), DirectUpperGain(frame));
}

}  // namespace sheen::SHEEN_STAGE_ISA
