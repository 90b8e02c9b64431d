// Estimate of the decaying continuation of earlier frames in every bin.
#include "analysis/spectral_state.h"
#include "kernels/branch_free.h"
#include "kernels/vector_kernels.h"

namespace sheen {

namespace {

constexpr int kEstimateRow[2] = {3, 0};  // read by UpdateTailMask in this frame
constexpr int kPowerRow = 2;
constexpr int kWeightRow = 7;
constexpr int kLowWeightBins = 6;

}  // namespace

void EstimateTail(SpectralState& s, const RecentHistory& recentHistory) {
    const int n = s.binCount;
    s.workingSlot = static_cast<int32_t>(s.recentSlot[3]);
    float* p = s.scratch[kPowerRow];
    float* v = s.scratch[kWeightRow];

    for (int c = 0; c < 2; ++c) {
        float* d = s.decayRatio[c];
        float* r = s.trendRatio[c];
        const float* m = s.magnitudeSpectrum[c];
        const float* f = s.magnitudeFloor[c];
        float* acc = s.tailAccumulator[c];
        float* w = s.tailWeight[c];
        const float* h = recentHistory[c][s.workingSlot];
        float* e = s.scratch[kEstimateRow[c]];

        // acc = D * (acc + D^3 * H): the row stored three frames ago enters
        // decayed by four frames.
        VecSquare(d, p, n);
        VecMulInPlace(d, p, n);
        VecMulInPlace(h, p, n);
        VecAddInPlace(p, acc, n);
        VecMulInPlace(d, acc, n);

        VecCopy(acc, e, n);
        VecMulInPlace(r, e, n);

        // Where the estimate overshoots the magnitude the ratios are too slow.
        for (int k = 0; k < n; ++k) {
            const bool overshoot = (m[k] > 2.0f * f[k]) & (e[k] > 8.0f * m[k]);
            r[k] = SelectFloat(overshoot, r[k] * 0.985f, r[k]);
            d[k] = SelectFloat(overshoot, d[k] * 0.985f, d[k]);
        }

        // v = D * (0.7126 - 0.0125 D - 0.6118 D^2)^2, falling as D rises.
        VecSquare(d, v, n);
        VecScaleInPlace(-0.6118f, v, n);
        VecScaleAdd(-0.0125f, d, v, n);
        VecAddConstInPlace(0.7126f, v, n);
        VecSquareInPlace(v, n);
        VecMulInPlace(d, v, n);
        for (int k = 0; k < kLowWeightBins; ++k) v[k] = v[k] * s.lowBinWeight;
        for (int k = kLowWeightBins; k < n; ++k) v[k] = v[k] * 6.0f;

        VecSmooth(0.95f, 0.05f, v, w, n);
        VecMulInPlace(w, e, n);
    }
}

}  // namespace sheen
