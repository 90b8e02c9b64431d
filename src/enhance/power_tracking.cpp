// Asymmetric power trackers: the upper envelope and the noise floor of the
// frame power, plus the envelope's 10-bin average.
#include "analysis/stage_list.h"
#include "kernels/branch_free.h"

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

void TrackChannel(const float* __restrict re, const float* __restrict im,
                  float* __restrict fullPower, float* __restrict envelope,
                  float* __restrict noiseFloor) {
    constexpr float kEnvelopeFall = 0.95f;
    constexpr float kEnvelopeGrowth = 1.5f;
    constexpr float kFloorFall = 0.5f;
    constexpr float kFloorGrowth = 1.005f;
    const float envelopeComplement = static_cast<float>(1.0 - static_cast<double>(kEnvelopeFall));
    const float floorComplement = static_cast<float>(1.0 - static_cast<double>(kFloorFall));
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const float power = ((re[k] * re[k]) + (im[k] * im[k])) + 1e-5f;
        fullPower[k] = power;
        envelope[k] =
            TrackedValue(power, envelope[k], kEnvelopeFall, envelopeComplement, kEnvelopeGrowth);
        noiseFloor[k] =
            TrackedValue(power, noiseFloor[k], kFloorFall, floorComplement, kFloorGrowth);
    }
    SHEEN_INDEPENDENT_BINS
    for (int k = kBinCount; k < kSpectrumBins; ++k) {
        const float power = ((re[k] * re[k]) + (im[k] * im[k])) + 1e-5f;
        fullPower[k] = power;
        envelope[k] =
            TrackedValue(power, envelope[k], kEnvelopeFall, envelopeComplement, kEnvelopeGrowth);
    }
}

// Mean of the ten envelope values ending at each bin, each sum in ascending
// bin order. Bins below 100 are never read by the detector and keep their
// reset value.
void AverageEnvelope(const float* __restrict envelope, float* __restrict average) {
    constexpr int kFirstBin = 100;
    SHEEN_INDEPENDENT_BINS
    for (int k = kFirstBin; k < kSpectrumBins; ++k) {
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

}  // namespace

void TrackPower(const float* input, float* tracked, float keepWeight, float growth, int32_t count) {
    if (count > kSpectrumBins) count = kSpectrumBins;  // the largest row in use
    TrackRow(input, tracked, keepWeight, growth, count);
}

void UpdatePowerTracking(SpectralState& state) {
    for (int c = 0; c < 2; ++c) {
        TrackChannel(state.spectrum[c], state.spectrum[c + 2], state.power.fullPower[c],
                     state.power.powerEnvelope[c], state.power.noiseFloor[c]);
        AverageEnvelope(state.power.powerEnvelope[c], state.power.envelopeAverage[c]);
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
