// Estimate of the decaying continuation of earlier frames in every bin.
//
//   A[k] = ρ (A[k] + ρ³ R[k])         ρ: decay ratio, R: recent row of 3 frames ago
//   raw  = τ A[k]                     τ: trend ratio
//   overshoot (m > 2 floor and raw > 8 m):  ρ, τ × 0.985
//   c    = ρ (0.7126 - 0.0125 ρ - 0.6118 ρ²)² × (6, or the low-bin weight below bin 6)
//   w[k] = 0.95 w[k] + 0.05 c
//   T[k] = w[k] × raw                 handed to the tail mask
#include "analysis/analysis_stages.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

constexpr int kLowWeightBins = 6;

struct TailChannel {
    float* decay;
    float* trend;
    const float* magnitude;
    const float* floor;
    float* accumulator;
    float* weight;
    const float* storedRow;  // the recent row of three frames ago
    float* estimate;
};

// Two loops: the decayed sums with their ratio corrections, then the weights;
// cut in two, more bins' long chains are in flight at once.
void EstimateChannel(const TailChannel& ch, float lowBinWeight) {
    float rawEstimate[kBinCount];
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        // The old sum decays by one frame; the stored row enters decayed by four.
        const float oldDecay = ch.decay[k];
        const float decayedRow = ch.storedRow[k] * (oldDecay * (oldDecay * oldDecay));
        const float acc = oldDecay * (decayedRow + ch.accumulator[k]);
        ch.accumulator[k] = acc;
        const float raw = ch.trend[k] * acc;

        // An estimate far above the magnitude means the ratios fall too slowly.
        const float magnitudeNow = ch.magnitude[k];
        const bool overshoot = (magnitudeNow > 2.0f * ch.floor[k]) & (raw > 8.0f * magnitudeNow);
        ch.trend[k] = SelectFloat(overshoot, ch.trend[k] * 0.985f, ch.trend[k]);
        ch.decay[k] = SelectFloat(overshoot, oldDecay * 0.985f, oldDecay);
        rawEstimate[k] = raw;
    }

    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const float corrected = ch.decay[k];

        // A quadratic in the decay, squared and times the decay: the faster
        // a bin dies away, the more weight its estimate gets.
        float curve = (corrected * corrected) * -0.6118f;
        curve = (-0.0125f * corrected) + curve;
        curve = curve + 0.7126f;
        curve = corrected * (curve * curve);
        curve = curve * SelectFloat(k < kLowWeightBins, lowBinWeight, 6.0f);

        const float smoothedWeight = (0.95f * ch.weight[k]) + (0.05f * curve);
        ch.weight[k] = smoothedWeight;
        ch.estimate[k] = smoothedWeight * rawEstimate[k];
    }
}

}  // namespace

void EstimateTail(const SpectralFrame& frame, const FloorSustainState& floorSustain,
                  float lowBinWeight, DecayState& decay, TailState& tail, StageScratch& scratch,
                  const RecentHistory& recentHistory) {
    const int slot = frame.recentSlot[3];
    for (int c = 0; c < 2; ++c) {
        const TailChannel channel{decay.decayRatio[c],     decay.trendRatio[c],
                                  frame.magnitude[c],      floorSustain.magnitudeFloor[c],
                                  tail.tailAccumulator[c], tail.tailWeight[c],
                                  recentHistory[c][slot],  scratch.tailEstimate[c]};
        EstimateChannel(channel, lowBinWeight);
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
