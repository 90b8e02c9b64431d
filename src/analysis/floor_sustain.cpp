// A slowly rising floor under every bin's magnitude, and a sustain factor per
// channel that grows while the low bins keep their level from frame to frame.
//
//   F[k] = max(1e-5 m, m < F ? 0.5 m + 0.5 F + 1e-6 : F) × 1.005
//          (the halfway step in double, rounded once)
//   low band (bins 3-66, two halves): a level per bin that follows a falling
//   power and creeps up under a holding one, and a persistence count that
//   grows on the ladders below while it holds; the sustain factor follows
//   the counts' trend sum (weight 0 up to 25, 1 from 30).
#include "analysis/analysis_stages.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

constexpr int kLowBandFirstBin = 3;
constexpr int kLowBandBins = 64;
constexpr int kLowBandHalf = 32;

// Falls halfway towards a lower magnitude, never below 1e-5 of it, and grows
// by 0.5 % every frame.
void UpdateFloor(const float* magnitude, float* floor) {
    const double offset = static_cast<double>(1e-6f);
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const float magnitudeNow = magnitude[k];
        const float old = floor[k];
        const float fallen = static_cast<float>(0.5 * magnitudeNow + 0.5 * old + offset);
        const float followed = SelectFloat(magnitudeNow < old, fallen, old);
        const float least = magnitudeNow * 1e-5f;
        floor[k] = SelectFloat(least > followed, least, followed) * 1.005f;
    }
}

// Running sums of 64 values of each of four rows, each in ascending order;
// the four sums advance side by side so that none waits for another's
// roundings (each is one chain of dependent additions).
void SumFourRows(const float* const rows[4], float sums[4]) {
    float sum0 = 0.0f;
    float sum1 = 0.0f;
    float sum2 = 0.0f;
    float sum3 = 0.0f;
    for (int j = 0; j < kLowBandBins; ++j) {
        sum0 = sum0 + rows[0][j];
        sum1 = sum1 + rows[1][j];
        sum2 = sum2 + rows[2][j];
        sum3 = sum3 + rows[3][j];
    }
    sums[0] = sum0;
    sums[1] = sum1;
    sums[2] = sum2;
    sums[3] = sum3;
}

// 0 while the low-band trend sum is at most 25, 1 from 30 on.
float TrendWeight(float sum) {
    if (sum > 30.0f) {
        sum = 30.0f;
    } else if (sum < 25.0f) {
        sum = 25.0f;
    }
    const float excess = sum - 25.0f;
    return static_cast<float>(0.2 * excess);
}

// How fast a low-band bin's persistence count grows while its power holds:
// the step for counts above each of three thresholds, and below them all.
struct PersistenceLadder {
    double above[3];  // thresholds, falling
    double step[4];   // step above above[0], above[1], above[2], and below
    double sustainScale;
};
constexpr PersistenceLadder kLowerHalf{{20.0, 0.6, 0.4}, {1.0, 0.2, 0.05, 0.02}, 0.001};
constexpr PersistenceLadder kUpperHalf{{5.0, 0.6, 0.4}, {1.0, 0.2, 0.07, 0.07}, 0.0005};

// One half of the low band: where the power falls below twice the level the
// level follows it and the count decays; otherwise the level creeps up and
// the count grows. The level never sits below a sustain-scaled share of the
// power.
void UpdatePersistenceHalf(const float* __restrict power, float* __restrict level,
                           float* __restrict persistence, float sustain,
                           const PersistenceLadder& ladder, int count) {
    const float sustainGain = static_cast<float>(sustain * ladder.sustainScale);
    SHEEN_INDEPENDENT_BINS
    for (int j = 0; j < count; ++j) {
        const float binPower = power[j];
        const float heldLevel = level[j];
        const double held = persistence[j];
        const bool falling = binPower < 2.0f * heldLevel;
        const float fallenLevel = static_cast<float>(0.015 * binPower + 0.985 * heldLevel + 1e-5);
        const float fallenCount = static_cast<float>(0.1 * held);
        const float grownLevel = static_cast<float>(1.0001 * heldLevel + 1e-5);
        const double step = SelectDouble(
            held > ladder.above[0], ladder.step[0],
            SelectDouble(held > ladder.above[1], ladder.step[1],
                         SelectDouble(held > ladder.above[2], ladder.step[2], ladder.step[3])));
        const float grownCount = static_cast<float>(held + step);
        const float followed = SelectFloat(falling, fallenLevel, grownLevel);
        const float least = static_cast<float>((sustainGain + 1e-5) * binPower);
        level[j] = SelectFloat(least > followed, least, followed);
        persistence[j] = SelectFloat(falling, fallenCount, grownCount);
    }
}

void UpdatePersistence(const float* power, float* level, float* persistence, float sustain) {
    const float* lowBand = power + kLowBandFirstBin;
    UpdatePersistenceHalf(lowBand, level, persistence, sustain, kLowerHalf, kLowBandHalf);
    UpdatePersistenceHalf(lowBand + kLowBandHalf, level + kLowBandHalf, persistence + kLowBandHalf,
                          sustain, kUpperHalf, kLowBandBins - kLowBandHalf);
}

}  // namespace

// Each channel's values depend only on its own rows, so the steps run for
// both channels at a time.
void UpdateFloorAndSustain(const SpectralFrame& frame, const DecayState& decay,
                           FloorSustainState& state) {
    for (int c = 0; c < 2; ++c) {
        UpdateFloor(frame.magnitude[c], state.magnitudeFloor[c]);
        UpdatePersistence(frame.power[c], state.lowBandLevel[c], state.lowBandPersistence[c],
                          state.sustainLevel[c]);
    }
    // Both channels' low-band trend and persistence sums, in one pass.
    const float* const sumRows[4] = {state.lowBandPersistence[0], state.lowBandPersistence[1],
                                     decay.trendRatio[0] + kLowBandFirstBin,
                                     decay.trendRatio[1] + kLowBandFirstBin};
    float sums[4];
    SumFourRows(sumRows, sums);
    const float persistenceSum[2] = {sums[0], sums[1]};
    const float trendSum[2] = {sums[2], sums[3]};

    for (int c = 0; c < 2; ++c) {
        const float sustain = state.sustainLevel[c];
        float mean = persistenceSum[c] * 0.015625f;
        if (mean > 2.5f) mean = 2.5f;
        const float newSustain = sustain > mean
                                     ? static_cast<float>(0.015 * mean + 0.985 * sustain)
                                     : static_cast<float>(0.005 * mean + 0.995 * sustain);
        state.sustainLevel[c] = newSustain;

        float factor = newSustain + TrendWeight(trendSum[c]);
        if (factor > 1.0f) factor = 1.0f;
        if (factor < 0.316f) factor = 0.316f;
        state.sustainFactor[c] = factor;
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
