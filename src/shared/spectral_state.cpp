// Starting state of the spectral processor and its two history rings.
#include <cstring>

#include "shared/spectral_state.h"
#include "kernels/elementary_math.h"
#include "kernels/vector_kernels.h"

namespace sheen {

namespace {

void Fill2(float (&rows)[2][kBinCount], float value) {
    VecFill(value, rows[0], 2 * kBinCount);
}

// An S-shaped curve over the bins: flat at 0.25 in the lowest few, climbing
// around 450 Hz, and level at 0.725 from roughly bin 40 up.
void ComputeSpreadCurve(float* curve) {
    for (int k = 0; k < kBinCount; ++k) {
        const float exponent = static_cast<float>((k * 46.875 - 450.0) * -0.0095);
        const float rise = CrPowf(2.7182817f, exponent);
        const float denominator = static_cast<float>(1.0 + static_cast<double>(rise));
        curve[k] = static_cast<float>(0.725 / static_cast<double>(denominator));
    }
    VecMaxConst(0.25f, curve, kBinCount);
}

// The curve is the same on every reset: computed once (thread-safe static),
// copied afterwards, so a reset costs no powf calls.
void BuildSpreadCurve(float* curve) {
    struct Table {
        float values[kBinCount];
        Table() { ComputeSpreadCurve(values); }
    };
    static const Table table;
    std::memcpy(curve, table.values, sizeof table.values);
}

}  // namespace

// Everything a stage keeps from frame to frame starts here, and only here.
void ResetSpectralState(SpectralState& s, RecentHistory& recentHistory,
                        MagnitudeHistory& magnitudeHistory) {
    std::memset(recentHistory, 0, sizeof(RecentHistory));
    std::memset(magnitudeHistory, 0, sizeof(MagnitudeHistory));

    Fill2(s.tail.tailMask, 0.0f);
    Fill2(s.tail.directShare, 1.0f);
    Fill2(s.decay.decayRatio, 0.98f);
    Fill2(s.decay.trendRatio, 0.98f);
    Fill2(s.floorSustain.magnitudeFloor, 0.0f);

    s.historyCounter = 0;
    s.recentCounter = 0;

    Fill2(s.tail.tailWeight, 0.4f);
    Fill2(s.tail.tailAccumulator, 0.0f);

    VecFill(0.0f, s.floorSustain.lowBandLevel[0], 2 * 64);
    VecFill(0.0f, s.floorSustain.lowBandPersistence[0], 2 * 64);
    for (int c = 0; c < 2; ++c) {
        s.floorSustain.sustainLevel[c] = 0.0f;
        s.floorSustain.sustainFactor[c] = 1.0f;
    }

    BuildSpreadCurve(s.spread.spreadCurve);

    VecFill(1.0f, s.power.powerEnvelope[0], 2 * kSpectrumBins);
    VecFill(1e-5f, s.power.fullPower[0], 2 * kSpectrumBins);
    VecFill(1e-5f, s.power.envelopeAverage[0], 2 * kSpectrumBins);
    Fill2(s.power.noiseFloor, 1e-5f);
    VecFill(1e-5f, s.directPath.similarity, kBinCount);
    Fill2(s.directPath.panWeight, 1e-5f);
    VecFill(1e-5f, s.tailMix.componentDifference, kBinCount);
    Fill2(s.spread.spreadState, 1e-5f);

    for (int c = 0; c < 2; ++c) {
        s.detector.cutoffBin[c] = 128.0f;
        s.detector.cutoffContrast[c] = 0.25f;
        s.transient.transientLowState[c] = 1.0f;
    }

    s.decay.decayChannelToggle = 0;
    s.decay.decayCapReady = 0;
}

}  // namespace sheen
