// How fast each bin dies away and how it trends, estimated from old rows of
// the magnitude ring; the channels take turns frame by frame, and a bin only
// teaches the estimates while it stands well clear of its floor.
//
//   M0, M10, M20, M40: the bin's magnitude now and 10, 20, 40 frames back
//   r   = min((M10 / M20)², M20 / M40)           each q = a × 1/(b + 1e-5)
//   ρ   = FastPow(r, 1/20)                        the per-frame root
//   τ   = min(M0 M20 / M10², M0 M40 / M20²)       each × 1/(mid² + 1e-5)
//   cap = 248.32 / ((k × slope)² + 256)
//   where M0 > 4 floor:  ρ' = ρ' > ρ ? 0.999 ρ' + 0.001 ρ : 1.001 ρ'  (if cap > ρ)
//                        τ' = τ' > τ ? 0.99 τ' + 0.01 τ : 1.025 τ'    (if τ < 0.98)
//   decay = max(0.5, min(ρ', cap)),  trend = clamp(τ', 0.001, 0.98)
#include "analysis/analysis_stages.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

// The ratios compare a bin with itself 10, 20 and 40 frames back; the decay
// ratio is the per-frame root of the ratio over the near lag, so its exponent
// is 1 / the near lag.
constexpr int kDecayLagNear = 20;
constexpr int kDecayLagFar = 2 * kDecayLagNear;
constexpr float kDecayRootExponent = 0.05f;
static_assert(kDecayRootExponent == 1.0f / kDecayLagNear);

int SlotAt(const SpectralFrame& frame, int lag) { return frame.historySlot[lag]; }

// The magnitude rows of one channel that the estimates compare: now, and
// half, one and two near lags back.
struct DecayRows {
    const float* now;
    const float* halfNear;
    const float* near;
    const float* far;
};

// num × 1/(den + 1e-5)
inline float Ratio(float num, float den) { return num * (1.0f / (den + 1e-5f)); }

// (now × older) × 1/(mid² + 1e-5): the current frame against the trend of
// two older ones.
inline float Trend(float now, float mid, float older) {
    const float inverse = 1.0f / (mid * mid + 1e-5f);
    return inverse * (now * older);
}

// Three loops: the ratios of all bins, their roots, then the learning steps.
// Each bin's steps form one long chain (divisions, the root's polynomial, the
// blends); cut into shorter loops, more bins' chains are in flight at once.
void UpdateChannel(const DecayRows& rows, const float* __restrict floor,
                   const float* __restrict capRow, float rootExponent, float* __restrict decay,
                   float* __restrict trend) {
    float smallerRatio[kBinCount];
    float rhoRow[kBinCount];
    float tauRow[kBinCount];
    const float* __restrict now = rows.now;
    const float* __restrict halfNear = rows.halfNear;
    const float* __restrict near = rows.near;
    const float* __restrict far = rows.far;
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        // The smaller of the two half-lag decays over the near lag.
        const float recent = Ratio(halfNear[k], near[k]);
        const float older = Ratio(near[k], far[k]);
        smallerRatio[k] = MinOf(recent * recent, older);
        tauRow[k] = MinOf(Trend(now[k], halfNear[k], near[k]), Trend(now[k], near[k], far[k]));
    }
    // Per-frame ratio: its root.
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) rhoRow[k] = FastPowOf(smallerRatio[k], rootExponent);

    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const float cap = capRow[k];
        const bool aboveFloor = now[k] > 4.0f * floor[k];

        const float rho = rhoRow[k];
        const float oldDecay = decay[k];
        const float blended = static_cast<float>(0.999 * oldDecay + 0.001 * rho);
        const float grown = static_cast<float>(1.001 * oldDecay);
        const float updated = SelectFloat(oldDecay > rho, blended, grown);
        const float learned = SelectFloat(aboveFloor & (cap > rho), updated, oldDecay);
        decay[k] = AtLeast(0.5f, MinOf(learned, cap));

        const float tau = tauRow[k];
        const float oldTrend = trend[k];
        const float trendBlended = static_cast<float>(0.99 * oldTrend + 0.01 * tau);
        const float trendGrown = static_cast<float>(1.025 * oldTrend);
        const float trendUpdated = SelectFloat(oldTrend > tau, trendBlended, trendGrown);
        const float trendLearned = SelectFloat(aboveFloor & (tau < 0.98f), trendUpdated, oldTrend);
        trend[k] = ClampTo(0.98f, 0.001f, trendLearned);
    }
}

// Largest ratio allowed in each bin: 248.32 / ((k × slope)² + 256).
void FillCapRow(float slope, float* __restrict cap) {
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const float scaledBin = static_cast<float>(k) * slope;
        cap[k] = (1.0f / (scaledBin * scaledBin + 256.0f)) * 248.32f;
    }
}

}  // namespace

void UpdateDecayEstimates(const SpectralFrame& frame, const FloorSustainState& floorSustain,
                          float decayCapSlope, DecayState& decay,
                          const MagnitudeHistory& magnitudeHistory) {
    int c;
    if (decay.decayChannelToggle == 0) {
        c = 0;
        decay.decayChannelToggle = 1;
    } else {
        c = 1;
        decay.decayChannelToggle = 0;
    }
    const DecayRows rows{magnitudeHistory[c][SlotAt(frame, 0)],
                         magnitudeHistory[c][SlotAt(frame, kDecayLagNear / 2)],
                         magnitudeHistory[c][SlotAt(frame, kDecayLagNear)],
                         magnitudeHistory[c][SlotAt(frame, kDecayLagFar)]};
    // The cap row changes only with the slope: made again when it differs.
    const uint32_t slopeBits = __builtin_bit_cast(uint32_t, decayCapSlope);
    if (decay.decayCapReady == 0 || decay.decayCapSlopeBits != slopeBits) {
        FillCapRow(decayCapSlope, decay.decayCap);
        decay.decayCapSlopeBits = slopeBits;
        decay.decayCapReady = 1;
    }
    UpdateChannel(rows, floorSustain.magnitudeFloor[c], decay.decayCap, kDecayRootExponent,
                  decay.decayRatio[c], decay.trendRatio[c]);
}

}  // namespace sheen::SHEEN_STAGE_ISA
