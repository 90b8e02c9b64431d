// Estimate of the decaying continuation of earlier frames in every bin.
#include "analysis/stage_list.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

constexpr int kLowWeightBins = 6;

struct TailChannel {
    float* __restrict decay;
    float* __restrict trend;
    const float* __restrict magnitude;
    const float* __restrict floor;
    float* __restrict accumulator;
    float* __restrict weight;
    const float* __restrict storedRow;  // the recent row of three frames ago
    float* __restrict estimate;
    float* __restrict weightCurve;
};

void EstimateChannel(const TailChannel& ch, float lowBinWeight) {
    float* __restrict decay = ch.decay;
    float* __restrict trend = ch.trend;
    const float* __restrict magnitude = ch.magnitude;
    const float* __restrict floor = ch.floor;
    float* __restrict accumulator = ch.accumulator;
    float* __restrict weight = ch.weight;
    const float* __restrict storedRow = ch.storedRow;
    float* __restrict estimate = ch.estimate;
    float* __restrict weightCurve = ch.weightCurve;
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        // The old sum decays by one frame; the stored row enters decayed by four.
        const float d = decay[k];
        const float decayedRow = storedRow[k] * (d * (d * d));
        const float acc = d * (decayedRow + accumulator[k]);
        accumulator[k] = acc;
        const float raw = trend[k] * acc;

        // An estimate far above the magnitude means the ratios fall too slowly.
        const float m = magnitude[k];
        const bool overshoot = (m > 2.0f * floor[k]) & (raw > 8.0f * m);
        trend[k] = SelectFloat(overshoot, trend[k] * 0.985f, trend[k]);
        const float corrected = SelectFloat(overshoot, d * 0.985f, d);
        decay[k] = corrected;

        // A quadratic in the decay, squared and times the decay: the faster
        // a bin dies away, the more weight its estimate gets.
        float curve = (corrected * corrected) * -0.6118f;
        curve = (-0.0125f * corrected) + curve;
        curve = curve + 0.7126f;
        curve = corrected * (curve * curve);
        curve = curve * SelectFloat(k < kLowWeightBins, lowBinWeight, 6.0f);
        weightCurve[k] = curve;

        const float w = (0.95f * weight[k]) + (0.05f * curve);
        weight[k] = w;
        estimate[k] = w * raw;
    }
}

}  // namespace

void EstimateTail(SpectralState& s, const RecentHistory& recentHistory) {
    s.workingSlot = static_cast<int32_t>(s.recentSlot[3]);
    for (int c = 0; c < 2; ++c) {
        const TailChannel channel{s.decay.decayRatio[c],      s.decay.trendRatio[c],
                                  s.magnitudeSpectrum[c], s.floorSustain.magnitudeFloor[c],
                                  s.tail.tailAccumulator[c], s.tail.tailWeight[c],
                                  recentHistory[c][s.workingSlot], s.scratch.tailEstimate[c],
                                  s.scratch.tailWeightCurve};
        EstimateChannel(channel, s.lowBinWeight);
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
