// Asymmetric power trackers: the upper envelope and the noise floor of the
// frame power, plus the envelope's 10-bin average; and the power carried
// upwards from the bins below, which the spreading lift reads.
//
//   P[k] = (re² + im²) + 1e-5
//   T[k] = ((g × (a T + (1 - a) t)) + 1e-5) + P[k] × 1e-6
//          falling (P < T): t = P, g = 1;  else t = T, g = growth
//          envelope: a = 0.95, growth 1.5;  noise floor: a = 0.5, growth 1.005
//   A[k] = (E[k] + E[k-1] + ... + E[k-9]) × 0.1   from bin 100 up
#include "enhance/enhance_stages.h"
#include "kernels/branch_free.h"
#include "shared/tuning.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

// One tracked value: below the tracked value the input pulls it the share
// 1 - keepWeight of the way down; otherwise it grows by `growth`. The sum
// keep·T + pull·T of the growing branch keeps its roundings.
inline float TrackedValue(float input, float tracked, float keepWeight, float pullWeight,
                          float growth) {
    const bool falling = input < tracked;  // strict: equal input grows
    const float target = SelectFloat(falling, input, tracked);
    const float gain = SelectFloat(falling, 1.0f, growth);
    const float moved = (keepWeight * tracked) + (pullWeight * target);
    return ((gain * moved) + 1e-5f) + (input * 1e-6f);
}

void TrackRow(const float* __restrict input, float* __restrict tracked, float keepWeight,
              float growth, int32_t count) {
    const float pullWeight = static_cast<float>(1.0 - static_cast<double>(keepWeight));
    SHEEN_INDEPENDENT_BINS
    for (int32_t i = 0; i < count; ++i)
        tracked[i] = TrackedValue(input[i], tracked[i], keepWeight, pullWeight, growth);
}

// The trackers of one channel over the bins first to first + kTrackedPerBlock
// - 1; the noise floor only in the lower half, where it is kept.
constexpr int kTrackedPerBlock = 32;
template <bool kWithFloor>
void TrackBlock(const float* __restrict re, const float* __restrict im,
                float* __restrict fullPower, float* __restrict envelope,
                float* __restrict noiseFloor, int first) {
    constexpr float kEnvelopeFall = 0.95f;
    constexpr float kEnvelopeGrowth = 1.5f;
    constexpr float kFloorFall = 0.5f;
    constexpr float kFloorGrowth = 1.005f;
    const float envelopeComplement = static_cast<float>(1.0 - static_cast<double>(kEnvelopeFall));
    const float floorComplement = static_cast<float>(1.0 - static_cast<double>(kFloorFall));
    SHEEN_INDEPENDENT_BINS
    for (int k = first; k < first + kTrackedPerBlock; ++k) {
        const float power = ((re[k] * re[k]) + (im[k] * im[k])) + 1e-5f;
        fullPower[k] = power;
        envelope[k] =
            TrackedValue(power, envelope[k], kEnvelopeFall, envelopeComplement, kEnvelopeGrowth);
        if constexpr (kWithFloor) {
            noiseFloor[k] =
                TrackedValue(power, noiseFloor[k], kFloorFall, floorComplement, kFloorGrowth);
        }
    }
}
static_assert(kBinCount % kTrackedPerBlock == 0 && kSpectrumBins % kTrackedPerBlock == 0);

// Bins below 100 are never read by the detector and keep their reset value.
constexpr int kFirstAveragedBin = 100;

// Mean of the ten envelope values ending at each bin from first to end - 1,
// each sum in ascending bin order.
void AverageEnvelope(const float* __restrict envelope, float* __restrict average, int first,
                     int end) {
    SHEEN_INDEPENDENT_BINS
    for (int k = first; k < end; ++k) {
        const float* window = envelope + k - 9;
        float sum = 0.0f + window[9];
        sum = sum + window[8];
        sum = sum + window[7];
        sum = sum + window[6];
        sum = sum + window[5];
        sum = sum + window[4];
        sum = sum + window[3];
        sum = sum + window[2];
        sum = sum + window[1];
        sum = sum + window[0];
        average[k] = sum * 0.1f;
    }
}

constexpr int MinOfInt(int a, int b) { return a < b ? a : b; }
constexpr int CeilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

void TrackPower(const float* input, float* tracked, float keepWeight, float growth, int32_t count) {
    if (count > kSpectrumBins) count = kSpectrumBins;  // the largest row in use
    TrackRow(input, tracked, keepWeight, growth, count);
}

// The power carried upwards into each bin of both channels, from first to
// end - 1: the sum below it times the step's weight, plus its own power.
struct UpwardSums {
    const float* curve;
    float weightScale;
    const float* leftPower;
    const float* rightPower;
    float* left;
    float* right;
    float leftSum = 0.0f;
    float rightSum = 0.0f;

    void Advance(int first, int end) {
        for (int k = first; k < end; ++k) {
            const float weight = curve[k] * weightScale;
            leftSum = leftSum * weight + leftPower[k];
            rightSum = rightSum * weight + rightPower[k];
            left[k] = leftSum;
            right[k] = rightSum;
        }
    }
};

namespace {

constexpr int kTrackedBlocks = kSpectrumBins / kTrackedPerBlock;
constexpr int kStepsPerBlock = CeilDiv(kBinCount - 1, kTrackedBlocks);
static_assert(kStepsPerBlock <= kTrackedPerBlock, "a block's steps read only its own powers");

// One block of bins of both channels: the trackers, then the block's share
// of the upward steps and the averages of its bins.
template <bool kWithFloor>
void TrackAndSumBlock(SpectralState& state, UpwardSums& sums, int block) {
    const int first = block * kTrackedPerBlock;
    for (int c = 0; c < 2; ++c) {
        TrackBlock<kWithFloor>(state.spectrum[c], state.spectrum[c + 2], state.power.fullPower[c],
                               state.power.powerEnvelope[c], state.power.noiseFloor[c], first);
    }
    const int firstStep = 1 + block * kStepsPerBlock;
    sums.Advance(firstStep, MinOfInt(firstStep + kStepsPerBlock, kBinCount));
    const int end = first + kTrackedPerBlock;
    if (end > kFirstAveragedBin) {
        const int averaged = first > kFirstAveragedBin ? first : kFirstAveragedBin;
        AverageEnvelope(state.power.powerEnvelope[0], state.power.envelopeAverage[0], averaged,
                        end);
        AverageEnvelope(state.power.powerEnvelope[1], state.power.envelopeAverage[1], averaged,
                        end);
    }
}

}  // namespace

void UpdatePowerTracking(SpectralState& state) {
    // The upward sums are one chain of dependent steps per channel, which
    // leaves the vector units idle; they advance block by block between the
    // trackers and the envelope averages, independent work that fills their
    // waits.
    float (*upward)[kBinCount] = state.scratch.upwardPower;
    UpwardSums sums{state.spread.spreadCurve,
                    static_cast<float>(static_cast<double>(tuning::kSpreadWeight) * 0.01),
                    state.power.fullPower[0],
                    state.power.fullPower[1],
                    upward[0],
                    upward[1]};
    upward[0][0] = 0.0f;
    upward[1][0] = 0.0f;
    constexpr int kLowerBlocks = kBinCount / kTrackedPerBlock;
    for (int block = 0; block < kLowerBlocks; ++block) TrackAndSumBlock<true>(state, sums, block);
    for (int block = kLowerBlocks; block < kTrackedBlocks; ++block)
        TrackAndSumBlock<false>(state, sums, block);
}

}  // namespace sheen::SHEEN_STAGE_ISA
