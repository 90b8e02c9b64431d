// Boosts a bin when the bins below it carry far more power than it does
// (power that spreads upwards would hide it).
#include "analysis/stage_list.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

// Gain of each bin from the power leaking into it from below, relative to its
// own power: nothing under 1.414, at most 8, smoothed over frames, then its
// root scaled by g.
[[gnu::noinline]] void LiftBins(const float* __restrict re, const float* __restrict im,
                                float* __restrict enhancedRe, float* __restrict enhancedIm,
                                const float* __restrict fullPower, const float* __restrict spread,
                                float* __restrict spreadGain, float* __restrict spreadState,
                                float g, int32_t n) {
    SHEEN_INDEPENDENT_BINS
    for (int32_t k = 0; k < n; ++k) {
        const float inversePower = 1.0f / (fullPower[k] + 1e-5f);
        const float ratio = SelectFloat(k == 0, 0.0f, spread[k] * inversePower);
        const float audible = SelectFloat(static_cast<double>(ratio) < 1.414, 0.0f, ratio);
        const float limited = SelectFloat(audible > 8.0f, 8.0f, audible);
        const float state = (0.8f * spreadState[k]) + (0.2f * limited);
        spreadState[k] = state;
        const float gain = __builtin_sqrtf(state) * g;
        spreadGain[k] = gain;
        enhancedRe[k] = (re[k] * gain) + enhancedRe[k];
        enhancedIm[k] = (im[k] * gain) + enhancedIm[k];
    }
}

}  // namespace

void ApplySpreadingLift(const float* re, const float* im, float* enhancedRe, float* enhancedIm,
                        const float* fullPower, float* spreadGain, float* spreadState,
                        const float* spreadCurve, float spreadWeight, float g, int32_t n) {
    if (n > kBinCount) n = kBinCount;  // the spread row holds the spectral bins
    if (n <= 0) return;

    // Power carried upwards from the bins below, each step weighted by the
    // curve; a running sum, so one bin after the other.
    const float weightScale = static_cast<float>(static_cast<double>(spreadWeight) * 0.01);
    float spread[kBinCount];
    spread[0] = 0.0f;
    for (int32_t k = 1; k < n; ++k) {
        const float weight = spreadCurve[k] * weightScale;
        spread[k] = spread[k - 1] * weight + fullPower[k];
    }
    LiftBins(re, im, enhancedRe, enhancedIm, fullPower, spread, spreadGain, spreadState, g, n);
}

// Both channels of a frame: the same arithmetic, with the two running sums
// advanced side by side so that neither waits for the other's roundings.
void ApplySpreadingLiftStereo(SpectralState& state, float g) {
    const float weightScale = static_cast<float>(static_cast<double>(state.spreadWeight) * 0.01);
    const float* left = state.power.fullPower[0];
    const float* right = state.power.fullPower[1];
    float spread[2][kBinCount];
    spread[0][0] = 0.0f;
    spread[1][0] = 0.0f;
    for (int k = 1; k < kBinCount; ++k) {
        const float weight = state.spread.spreadCurve[k] * weightScale;
        spread[0][k] = spread[0][k - 1] * weight + left[k];
        spread[1][k] = spread[1][k - 1] * weight + right[k];
    }
    for (int c = 0; c < 2; ++c) {
        LiftBins(state.spectrum[c], state.spectrum[c + 2], state.enhanced[2 * c],
                 state.enhanced[2 * c + 1], state.power.fullPower[c], spread[c],
                 state.spread.spreadGain[c], state.spread.spreadState[c], g, kBinCount);
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
