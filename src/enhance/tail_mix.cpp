// Decaying-tail parts re-added with a band-dependent gain, widened where the
// two channels' tails differ over time.
#include "enhance/enhance.h"
#include "enhance/stereo_difference.h"
#include "kernels/vector_kernels.h"

namespace sheen {
namespace {

constexpr int kLowBandEnd = 12;     // bins below get the reduced gain
constexpr int kHighBandBegin = 140; // bins from here up get the raised gain

}  // namespace

void MixTailComponents(SpectralState& state, float g, float u) {
    const float* leftRe = state.spectrum[0];
    const float* rightRe = state.spectrum[1];
    const float* leftIm = state.spectrum[2];
    const float* rightIm = state.spectrum[3];
    float* tailLeftRe = state.scratch[0];
    float* tailLeftIm = state.scratch[1];
    float* tailRightRe = state.scratch[2];
    float* tailRightIm = state.scratch[3];
    float* norm = state.scratch[4];
    float* difference = state.scratch[5];
    float* crossGain = state.scratch[6];
    float* ownGain = state.scratch[7];
    const int n = kBinCount;

    VecMul(state.tailMask[0], leftRe, tailLeftRe, n);
    VecMul(state.tailMask[0], leftIm, tailLeftIm, n);
    VecMul(state.tailMask[1], rightRe, tailRightRe, n);
    VecMul(state.tailMask[1], rightIm, tailRightIm, n);

    // e = |XL - XR|² / (|XL|² + |XR|²): 0 equal, about 1 uncorrelated or one-sided.
    NormalizedDifference(tailLeftRe, tailLeftIm, tailRightRe, tailRightIm, difference, norm,
                         crossGain, n);

    const float baseGain = static_cast<float>(static_cast<double>(state.componentGain) * 0.01 *
                                              static_cast<double>(g));
    VecFill(-0.0025f, crossGain, n);
    VecFill(baseGain, ownGain, n);
    const float twoU = 2.0f * u;
    const float highGain =
        static_cast<float>((3.4 - static_cast<double>(twoU)) * static_cast<double>(baseGain));
    VecFill(highGain, ownGain + kHighBandBegin, n - kHighBandBegin);
    const float lowGain = static_cast<float>(0.66 * static_cast<double>(baseGain));
    VecFill(lowGain, ownGain, kLowBandEnd);

    VecClip01(difference, n);
    VecSmooth(0.95f, 0.05f, difference, state.componentDifference, n);

    // Widening where the tails have stayed different.
    for (int k = 0; k < n; ++k)
        if (state.componentDifference[k] > 0.5f)
            ownGain[k] = static_cast<float>(static_cast<double>(ownGain[k]) * 1.4);
    for (int k = 0; k < n; ++k)
        if (state.componentDifference[k] > 0.5f) crossGain[k] = -0.5f;

    // DC is never widened.
    ownGain[0] = static_cast<float>(static_cast<double>(ownGain[0]) * 0.714);
    crossGain[0] = -0.0025f;

    float sustain = state.sustainFactor[1] * state.sustainFactor[0];
    if (sustain < 0.5f) sustain = 0.5f;
    VecScaleInPlace(sustain, ownGain, n);
    VecMulInPlace(ownGain, crossGain, n);

    VecMulAdd(tailLeftRe, ownGain, state.enhanced[0], n);
    VecMulAdd(tailRightRe, crossGain, state.enhanced[0], n);
    VecMulAdd(tailLeftIm, ownGain, state.enhanced[1], n);
    VecMulAdd(tailRightIm, crossGain, state.enhanced[1], n);
    VecMulAdd(tailRightRe, ownGain, state.enhanced[2], n);
    VecMulAdd(tailLeftRe, crossGain, state.enhanced[2], n);
    VecMulAdd(tailRightIm, ownGain, state.enhanced[3], n);
    VecMulAdd(tailLeftIm, crossGain, state.enhanced[3], n);
}

}  // namespace sheen
