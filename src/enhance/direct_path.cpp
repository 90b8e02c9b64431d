// Direct path with stereo weights, inverted crossfeed of hard-panned content,
// and the fixed-gain pass-through of the upper half of the spectrum.
#include "enhance/enhance.h"
#include "enhance/stereo_difference.h"
#include "kernels/vector_kernels.h"

namespace sheen {
namespace {

constexpr int kBoostFirstBin = 96;     // similarity boost only from here up
constexpr int kShiftFirstBin = 150;    // own gain shifted by the high-band value from here up
constexpr int kUnweightedBins = 8;     // own gain stays 1 below this bin

// Smoothed pan weight that falls slowly and rises at least halfway at once.
void TrackPanWeight(const float* target, float* weight) {
    VecSmooth(0.9f, 0.1f, target, weight, kBinCount);
    for (int k = 0; k < kBinCount; ++k)
        if (target[k] > weight[k]) weight[k] = (weight[k] + target[k]) * 0.5f;
}

// Own-channel gain: raised where the channel plays alone, shifted and capped
// in the high bins, neutral in the lowest bins.
void BuildOwnGain(const float* panWeight, float panGain, double shift, float limit,
                  float* ownGain) {
    VecScale(panGain, panWeight, ownGain, kBinCount);
    VecAddConstInPlace(1.0f, ownGain, kBinCount);
    for (int k = kShiftFirstBin; k < kBinCount; ++k) {
        ownGain[k] = static_cast<float>(static_cast<double>(ownGain[k]) + shift);
        if (ownGain[k] > limit) ownGain[k] = limit;
    }
    VecFill(1.0f, ownGain, kUnweightedBins);
}

// out += G × (own × H + other × panWeightOther × J), one spectrum part.
void AddDirect(const float* own, const float* other, const float* otherPanWeight,
               const float* ownGain, const float* directGain, float crossGain, float* work,
               float* product, float* out) {
    VecMul(other, otherPanWeight, work, kBinCount);
    VecScaleInPlace(crossGain, work, kBinCount);
    VecMul(own, ownGain, product, kBinCount);
    VecAddInPlace(product, work, kBinCount);
    VecMulAdd(directGain, work, out, kBinCount);
}

}  // namespace

void MixDirectPath(SpectralState& state, float g, float p, float u, float v, float w, float d) {
    const float* leftRe = state.spectrum[0];
    const float* rightRe = state.spectrum[1];
    const float* leftIm = state.spectrum[2];
    const float* rightIm = state.spectrum[3];
    float* t1 = state.scratch[4];
    float* t2 = state.scratch[5];
    float* t3 = state.scratch[6];
    float* t4 = state.scratch[7];
    const int n = kBinCount;

    // s = sign(PL - PR) × |L - R|² / (PL + PR): 0 alike, ±1 one side alone.
    NormalizedDifference(leftRe, leftIm, rightRe, rightIm, t2, t1, t3, n);
    VecSub(state.fullPower[0], state.fullPower[1], t1, n);
    VecSign(t1, n);
    VecMulInPlace(t2, t1, n);  // t1 = s

    // Similarity target clip(1 - 30 s², 0, 1).
    VecScale(-30.0f, t1, t2, n);
    VecMulInPlace(t1, t2, n);
    VecAddConstInPlace(1.0f, t2, n);
    VecClip01(t2, n);
    VecSmooth(0.85f, 0.15f, t2, state.similarity, n);

    // Common gain G, without boost in transient bins and in the low bins.
    const float similarityGain = static_cast<float>(static_cast<double>(state.similarityBoost) *
                                                    0.01 * static_cast<double>(g));
    VecAdd(state.transientMask[0], state.transientMask[1], t3, n);
    VecClip01(t3, n);
    VecConstSubInPlace(1.0f, t3, n);
    VecScale(similarityGain, state.similarity, t2, n);
    VecMulInPlace(t2, t3, n);
    VecAddConstInPlace(1.0f, t3, n);
    VecFill(1.0f, t3, kBoostFirstBin);

    // Left-only target clip(1 - 10 (1.1 - s)², 0, 1).
    VecConstSub(1.1f, t1, t2, n);
    VecSquareInPlace(t2, n);
    VecScaleInPlace(-10.0f, t2, n);
    VecAddConstInPlace(1.0f, t2, n);
    VecClip01(t2, n);
    TrackPanWeight(t2, state.panWeight[0]);

    // Right-only target clip(1 - 10 (s + 1.1)², 0, 1).
    VecAddConst(1.1f, t1, t2, n);
    VecSquareInPlace(t2, n);
    VecScaleInPlace(-10.0f, t2, n);
    VecAddConstInPlace(1.0f, t2, n);
    VecClip01(t2, n);
    TrackPanWeight(t2, state.panWeight[1]);

    const float crossGain = static_cast<float>(static_cast<double>(state.crossfeed) * (-0.01) *
                                               static_cast<double>(g));
    VecScaleInPlace(d, t3, n);
    const float panGain = p * g;
    const double shift = static_cast<double>(u) * 0.5 * static_cast<double>(g);

    BuildOwnGain(state.panWeight[0], panGain, shift, v, t4);
    AddDirect(leftRe, rightRe, state.panWeight[1], t4, t3, crossGain, t1, t2, state.enhanced[0]);
    AddDirect(leftIm, rightIm, state.panWeight[1], t4, t3, crossGain, t1, t2, state.enhanced[1]);

    BuildOwnGain(state.panWeight[1], panGain, shift, v, t4);
    AddDirect(rightRe, leftRe, state.panWeight[0], t4, t3, crossGain, t1, t2, state.enhanced[2]);
    AddDirect(rightIm, leftIm, state.panWeight[0], t4, t3, crossGain, t1, t2, state.enhanced[3]);

    // Upper half: the channel's own spectrum with one fixed gain.
    const float directScale = static_cast<float>(static_cast<double>(state.directGain) * 0.01);
    const float upperGain = static_cast<float>(
        ((1.5 - static_cast<double>(u)) * static_cast<double>(w) + 1.0) *
        static_cast<double>(directScale));
    const int upperBins = kSpectrumBins - kBinCount;
    VecScaleAdd(upperGain, leftRe + kBinCount, state.enhanced[0] + kBinCount, upperBins);
    VecScaleAdd(upperGain, leftIm + kBinCount, state.enhanced[1] + kBinCount, upperBins);
    VecScaleAdd(upperGain, rightRe + kBinCount, state.enhanced[2] + kBinCount, upperBins);
    VecScaleAdd(upperGain, rightIm + kBinCount, state.enhanced[3] + kBinCount, upperBins);
}

}  // namespace sheen
