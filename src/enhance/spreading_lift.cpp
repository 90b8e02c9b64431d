// Lift of bins that lie just above much stronger bins, one channel.
#include <algorithm>

#include "enhance/enhance.h"
#include "kernels/vector_kernels.h"

namespace sheen {

void ApplySpreadingLift(const float* re, const float* im, float* enhancedRe, float* enhancedIm,
                        const float* fullPower, float* spreadGain, float* spreadState,
                        const float* spreadCurve, float spreadWeight, float g, int32_t n) {
    // The working arrays are sized for the spectral bin count.
    n = std::min<int32_t>(n, kBinCount);
    if (n <= 0) return;

    float inversePower[kBinCount];
    float weight[kBinCount];
    float spread[kBinCount];

    VecAddConst(1e-5f, fullPower, inversePower, n);
    VecRecip(inversePower, n);

    const float weightScale = static_cast<float>(static_cast<double>(spreadWeight) * 0.01);
    VecScale(weightScale, spreadCurve, weight, n);

    // Power leaking upwards from the bins below; bin 0 has no lower neighbour.
    spread[0] = 0.0f;
    for (int32_t k = 1; k < n; ++k) spread[k] = spread[k - 1] * weight[k] + fullPower[k];

    spreadGain[0] = 0.0f;
    VecMul(spread + 1, inversePower + 1, spreadGain + 1, n - 1);

    for (int32_t k = 0; k < n; ++k) {
        if (static_cast<double>(spreadGain[k]) < 1.414) spreadGain[k] = 0.0f;
        if (spreadGain[k] > 8.0f) spreadGain[k] = 8.0f;
    }

    VecSmooth(0.8f, 0.2f, spreadGain, spreadState, n);
    VecSqrt(spreadState, spreadGain, n);
    VecScaleInPlace(g, spreadGain, n);

    VecMulAdd(re, spreadGain, enhancedRe, n);
    VecMulAdd(im, spreadGain, enhancedIm, n);
}

}  // namespace sheen
