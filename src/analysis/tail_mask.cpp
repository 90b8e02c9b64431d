// Share of each bin explained by its tail estimate, the gain of the remaining
// direct part, and the row of the short history ring.
#include "analysis/spectral_state.h"
#include "kernels/vector_kernels.h"

namespace sheen {

namespace {

constexpr int kEstimateRow[2] = {3, 0};  // written by EstimateTail in this frame
constexpr int kGainRow = 1;
constexpr int kInstantRow = 2;
constexpr int kMaskRow = 7;

}  // namespace

void UpdateTailMask(SpectralState& s, RecentHistory& recentHistory,
                    const MagnitudeHistory& magnitudeHistory) {
    const int n = s.binCount;
    const int low = n / 4;
    float* g = s.scratch[kGainRow];
    float* g0 = s.scratch[kInstantRow];
    float* mask = s.scratch[kMaskRow];
    const float blendLow = s.tailMaskBlendLow;
    const float blendHigh = s.tailMaskBlendHigh;
    const float newLow = static_cast<float>(1.0 - static_cast<double>(blendLow));
    const float newHigh = static_cast<float>(1.0 - static_cast<double>(blendHigh));

    for (int c = 0; c < 2; ++c) {
        const float* m = s.magnitudeSpectrum[c];
        const float* e = s.scratch[kEstimateRow[c]];
        const float* f = s.magnitudeFloor[c];
        float* share = s.directShare[c];
        float* tail = s.tailMask[c];

        // g0 = clip01(1 - E / (M + 1e-5))
        VecAddConst(1e-5f, m, g, n);
        VecRecip(g, n);
        VecMulInPlace(e, g, n);
        VecSubConstInPlace(1.0f, g, n);
        VecScaleInPlace(-1.0f, g, n);
        VecClamp(1.0f, 0.0f, g, n);
        VecCopy(g, g0, n);

        // g = max(0.67 (g0^2 + max(1 - g0, 0.5) P), 0.25), unless g0 jumps
        // well above the smoothed gain.
        VecSubConst(1.0f, g, mask, n);
        VecScaleInPlace(-1.0f, mask, n);
        VecMaxConst(0.5f, mask, n);
        VecSquareInPlace(g, n);
        VecMulAdd(mask, share, g, n);
        VecScaleInPlace(0.67f, g, n);
        for (int k = 0; k < n; ++k) {
            if (g0[k] > 4.0f * g[k] && g0[k] > 0.25f) g[k] = g0[k];
        }
        VecMaxConst(0.25f, g, n);

        // Mask = 1 - g0, smoothed faster in the low quarter of the bins.
        VecSubConst(1.0f, g0, mask, n);
        VecScaleInPlace(-1.0f, mask, n);
        VecSmooth(newLow, blendLow, tail, mask, low);
        VecSmooth(newHigh, blendHigh, tail + low, mask + low, n - low);

        VecCopy(g, share, n);
        VecCopy(mask, tail, n);

        s.workingSlot = static_cast<int32_t>(s.historySlot[0]);
        const int row = static_cast<int>(s.recentSlot[0]);
        float* recent = recentHistory[c][row];
        VecSub(magnitudeHistory[c][s.workingSlot], f, recent, n);
        VecMulInPlace(g, recent, n);
    }
}

}  // namespace sheen
