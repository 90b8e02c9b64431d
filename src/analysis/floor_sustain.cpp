// A slowly rising floor under every bin's magnitude, and a sustain factor per
// channel that grows while the low bins keep their level from frame to frame.
#include "analysis/stage_list.h"
#include "kernels/branch_free.h"
#include "kernels/vector_kernels.h"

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
        const float m = magnitude[k];
        const float old = floor[k];
        const float fallen = static_cast<float>(0.5 * m + 0.5 * old + offset);
        const float followed = SelectFloat(m < old, fallen, old);
        const float least = m * 1e-5f;
        floor[k] = SelectFloat(least > followed, least, followed) * 1.005f;
    }
}

// 0 while the low-band trend sum is at most 25, 1 from 30 on.
float TrendWeight(const float* trendRatio) {
    float sum = VecSum(trendRatio + kLowBandFirstBin, kLowBandBins);
    if (sum > 30.0f) {
        sum = 30.0f;
    } else if (sum < 25.0f) {
        sum = 25.0f;
    }
    const float excess = sum - 25.0f;
    return static_cast<float>(0.2 * excess);
}

double PersistenceIncrement(int j, double count) {
    if (j < kLowBandHalf) {
        if (count > 20.0) return 1.0;
        if (count > 0.6) return 0.2;
        if (count > 0.4) return 0.05;
        return 0.02;
    }
    if (count > 5.0) return 1.0;
    if (count > 0.6) return 0.2;
    return 0.07;
}

void UpdatePersistence(const float* power, float* level, float* persistence,
                       float sustain) {
    for (int j = 0; j < kLowBandBins; ++j) {
        const float p = power[j + kLowBandFirstBin];
        const float l = level[j];
        const float count = persistence[j];
        float newLevel;
        float newCount;
        if (p < 2.0f * l) {
            newLevel = static_cast<float>(0.015 * p + 0.985 * l + 1e-5);
            newCount = static_cast<float>(0.1 * count);
        } else {
            newLevel = static_cast<float>(1.0001 * l + 1e-5);
            newCount = static_cast<float>(count + PersistenceIncrement(j, count));
        }
        const float g = static_cast<float>(sustain * (j < kLowBandHalf ? 0.001 : 0.0005));
        const float q = static_cast<float>((g + 1e-5) * p);
        if (q > newLevel) newLevel = q;
        level[j] = newLevel;
        persistence[j] = newCount;
    }
}

}  // namespace

void UpdateFloorAndSustain(SpectralState& s) {
    for (int c = 0; c < 2; ++c) {
        UpdateFloor(s.magnitudeSpectrum[c], s.floorSustain.magnitudeFloor[c]);

        const float u = TrendWeight(s.decay.trendRatio[c]);
        const float sustain = s.floorSustain.sustainLevel[c];
        UpdatePersistence(s.powerSpectrum[c], s.floorSustain.lowBandLevel[c], s.floorSustain.lowBandPersistence[c],
                          sustain);

        float mean = VecSum(s.floorSustain.lowBandPersistence[c], kLowBandBins) * 0.015625f;
        if (mean > 2.5f) mean = 2.5f;
        const float newSustain =
            sustain > mean ? static_cast<float>(0.015 * mean + 0.985 * sustain)
                           : static_cast<float>(0.005 * mean + 0.995 * sustain);
        s.floorSustain.sustainLevel[c] = newSustain;

        float factor = newSustain + u;
        if (factor > 1.0f) factor = 1.0f;
        if (factor < 0.316f) factor = 0.316f;
        s.floorSustain.sustainFactor[c] = factor;
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
