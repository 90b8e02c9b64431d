// Share of each bin explained by its tail estimate, the gain of the remaining
// direct part, and the row of the short history ring.
//
//   u[k] = clip(1 - T[k] / (m[k] + 1e-5), 0, 1)      T: tail estimate, m: magnitude
//   g[k] = max(0.25, u > 4 s and u > 0.25 ? u : s),
//          s = ((max(0.5, 1 - u) g[k]' + u²) × 0.67)   g': last frame's gain
//   mask[k] = w_new (1 - u) + w_old mask[k]'           w_old 0.7193 / 0.8612
//
// (1 - x is written (x - 1) × -1 throughout: OneMinusAsNegatedDifference.)
#include "analysis/analysis_stages.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

// Weight of the old mask in the smoothing: in the low quarter of the bins,
// and above it.
constexpr float kOldMaskWeightLow = 0.7193f;
constexpr float kOldMaskWeightHigh = 0.8612f;

struct MaskChannel {
    const float* magnitude;
    const float* estimate;
    const float* floor;
    const float* storedMagnitude;  // this frame's row of the magnitude ring
    float* directShare;
    float* tailMask;
    float* recentRow;
};

// Blend weights of the mask smoothing: the old value's weight below and from
// bin 64, and the new value's, one minus it (in double, rounded once).
struct MaskBlend {
    float oldLow, oldHigh, newLow, newHigh;
};

// The part of each bin's magnitude the estimate leaves unexplained, kept
// between nothing and all of it. A loop of its own: its division starts each
// bin's long chain, and without the rest more bins' chains are in flight.
void ComputeUnexplained(const float* __restrict estimate, const float* __restrict magnitude,
                        float* __restrict unexplained) {
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const float explained = estimate[k] * (1.0f / (magnitude[k] + 1e-5f));
        unexplained[k] = ClampTo(1.0f, 0.0f, OneMinusAsNegatedDifference(explained));
    }
}

// Bins first to end - 1, whose mask is smoothed with the weights given.
void UpdateBins(const MaskChannel& ch, const float* unexplained, float newWeight,
                float oldWeight, int first, int end) {
    SHEEN_INDEPENDENT_BINS
    for (int k = first; k < end; ++k) {
        const float instant = unexplained[k];

        // Carried gain: this frame's square plus a share of last frame's,
        // scaled by 0.67; a sudden jump of the unexplained part wins, and
        // the gain never drops under a quarter.
        const float kept = AtLeast(0.5f, OneMinusAsNegatedDifference(instant));
        const float smoothed = ((kept * ch.directShare[k]) + (instant * instant)) * 0.67f;
        const bool jump = (instant > 4.0f * smoothed) & (instant > 0.25f);
        const float gain = AtLeast(0.25f, SelectFloat(jump, instant, smoothed));

        // The mask 1 - g0, smoothed.
        const float share = OneMinusAsNegatedDifference(instant);
        const float mask = (newWeight * share) + (oldWeight * ch.tailMask[k]);

        ch.directShare[k] = gain;
        ch.tailMask[k] = mask;
        ch.recentRow[k] = gain * (ch.storedMagnitude[k] - ch.floor[k]);
    }
}

// The mask is smoothed faster in the low quarter: a loop each.
void UpdateChannel(const MaskChannel& ch, const MaskBlend& blend) {
    constexpr int kLowBins = kBinCount / 4;
    float unexplained[kBinCount];
    ComputeUnexplained(ch.estimate, ch.magnitude, unexplained);
    UpdateBins(ch, unexplained, blend.newLow, blend.oldLow, 0, kLowBins);
    UpdateBins(ch, unexplained, blend.newHigh, blend.oldHigh, kLowBins, kBinCount);
}

}  // namespace

void UpdateTailMask(const SpectralFrame& frame, const FloorSustainState& floorSustain,
                    const StageScratch& scratch, TailState& tail, RecentHistory& recentHistory,
                    const MagnitudeHistory& magnitudeHistory) {
    // The new value's weights, 1 - old in double precision, rounded once.
    constexpr MaskBlend blend{kOldMaskWeightLow, kOldMaskWeightHigh,
                              static_cast<float>(1.0 - static_cast<double>(kOldMaskWeightLow)),
                              static_cast<float>(1.0 - static_cast<double>(kOldMaskWeightHigh))};
    const int slot = frame.historySlot[0];
    const int row = frame.recentSlot[0];
    for (int c = 0; c < 2; ++c) {
        const MaskChannel channel{frame.magnitude[c],
                                  scratch.tailEstimate[c],
                                  floorSustain.magnitudeFloor[c],
                                  magnitudeHistory[c][slot],
                                  tail.directShare[c],
                                  tail.tailMask[c],
                                  recentHistory[c][row]};
        UpdateChannel(channel, blend);
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
