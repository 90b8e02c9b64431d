// Boosts a bin when the bins below it carry far more power than it does
// (power that spreads upwards would hide it).
//
//   r[k] = U[k] / (P[k] + 1e-5)   (r[0] = 0)   U: upward power sum, P: power
//   r[k] = 0 below 1.414, at most 8
//   s[k] = 0.8 s[k] + 0.2 r[k]                  kept from frame to frame
//   g[k] = sqrt(s[k]) × liftGain
//   out[k] += X[k] × g[k]                       X: the channel's spectrum
#include "enhance/enhance_stages.h"
#include "enhance/enhance.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

// Power leaking into each bin from below, relative to its own power: nothing
// under 1.414, at most 8. A loop of its own: its division starts each bin's
// long chain, and without the rest more bins' chains are in flight at once.
void LimitRatios(const float* __restrict fullPower, const float* __restrict spread,
                 float* __restrict limited, int32_t binCount) {
    SHEEN_INDEPENDENT_BINS
    for (int32_t k = 0; k < binCount; ++k) {
        const float inversePower = 1.0f / (fullPower[k] + 1e-5f);
        const float ratio = SelectFloat(k == 0, 0.0f, spread[k] * inversePower);
        // Below 1.414 (double): no float lies between 1.414 and 1.414f, the
        // float just above it, so the single-precision test decides the same.
        const float audible = SelectFloat(ratio < 1.414f, 0.0f, ratio);
        limited[k] = SelectFloat(audible > 8.0f, 8.0f, audible);
    }
}

// Gain of a bin from its limited ratio, smoothed over frames, then its root
// scaled by the lift gain; the smoothed value and the gain are kept.
inline float LiftGainAt(float limited, float liftGain, float& spreadState, float& spreadGain) {
    const float state = (0.8f * spreadState) + (0.2f * limited);
    spreadState = state;
    const float gain = __builtin_sqrtf(state) * liftGain;
    spreadGain = gain;
    return gain;
}

[[gnu::noinline]] void LiftBins(const SpreadRows& rows, const float* __restrict spread,
                                float liftGain, int32_t binCount) {
    float limitedRow[kBinCount];
    LimitRatios(rows.fullPower, spread, limitedRow, binCount);
    const float* __restrict re = rows.re;
    const float* __restrict im = rows.im;
    float* __restrict enhancedRe = rows.enhancedRe;
    float* __restrict enhancedIm = rows.enhancedIm;
    float* __restrict spreadGain = rows.spreadGain;
    float* __restrict spreadState = rows.spreadState;
    SHEEN_INDEPENDENT_BINS
    for (int32_t k = 0; k < binCount; ++k) {
        const float gain = LiftGainAt(limitedRow[k], liftGain, spreadState[k], spreadGain[k]);
        enhancedRe[k] = (re[k] * gain) + enhancedRe[k];
        enhancedIm[k] = (im[k] * gain) + enhancedIm[k];
    }
}

// LiftBins over all bins, each lifted bin then finished (FinishBin) and
// written over the spectrum part. The spectrum rows are the channel's own
// (re, im of the lift).
[[gnu::noinline]] void LiftAndFinishBins(const SpreadRows& rows, float* __restrict spectrumRe,
                                         float* __restrict spectrumIm,
                                         const float* __restrict spread, float liftGain) {
    float limitedRow[kBinCount];
    LimitRatios(rows.fullPower, spread, limitedRow, kBinCount);
    float* __restrict enhancedRe = rows.enhancedRe;
    float* __restrict enhancedIm = rows.enhancedIm;
    float* __restrict spreadGain = rows.spreadGain;
    float* __restrict spreadState = rows.spreadState;
    SHEEN_INDEPENDENT_BINS
    for (int32_t k = 0; k < kBinCount; ++k) {
        const float gain = LiftGainAt(limitedRow[k], liftGain, spreadState[k], spreadGain[k]);
        const float liftedRe = (spectrumRe[k] * gain) + enhancedRe[k];
        const float liftedIm = (spectrumIm[k] * gain) + enhancedIm[k];
        const float finishedRe = FinishBin(spectrumRe[k], liftedRe);
        const float finishedIm = FinishBin(spectrumIm[k], liftedIm);
        enhancedRe[k] = finishedRe;
        enhancedIm[k] = finishedIm;
        spectrumRe[k] = finishedRe;
        spectrumIm[k] = finishedIm;
    }
}

SpreadRows StereoSpreadRows(SpectralState& state, int c) {
    return {state.spectrum[c],        state.spectrum[c + 2],      state.enhanced[2 * c],
            state.enhanced[2 * c + 1], state.power.fullPower[c], state.spread.spreadGain[c],
            state.spread.spreadState[c]};
}

}  // namespace

void ApplySpreadingLift(const SpreadRows& rows, const SpreadSettings& settings) {
    int32_t binCount = settings.binCount;
    if (binCount > kBinCount) binCount = kBinCount;  // the spread row holds the spectral bins
    if (binCount <= 0) return;

    // Power carried upwards from the bins below, each step weighted by the
    // curve; a running sum, so one bin after the other.
    const float weightScale = static_cast<float>(static_cast<double>(settings.spreadWeight) * 0.01);
    float spread[kBinCount];
    spread[0] = 0.0f;
    for (int32_t k = 1; k < binCount; ++k) {
        const float weight = settings.spreadCurve[k] * weightScale;
        spread[k] = spread[k - 1] * weight + rows.fullPower[k];
    }
    LiftBins(rows, spread, settings.gain, binCount);
}

// Both channels of a frame, on the upward sums the power tracking left in
// the scratch rows.
void ApplySpreadingLiftStereo(SpectralState& state, float liftGain) {
    for (int c = 0; c < 2; ++c)
        LiftBins(StereoSpreadRows(state, c), state.scratch.upwardPower[c], liftGain, kBinCount);
}

void ApplySpreadingLiftAndFinish(SpectralState& state, float liftGain) {
    for (int c = 0; c < 2; ++c) {
        LiftAndFinishBins(StereoSpreadRows(state, c), state.spectrum[c], state.spectrum[c + 2],
                          state.scratch.upwardPower[c], liftGain);
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
