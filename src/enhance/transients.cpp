// Onset marking and the transient copy of one channel.
#include <algorithm>

#include "enhance/enhance.h"
#include "kernels/vector_kernels.h"

namespace sheen {

void ExtractTransients(const float* re, const float* im, float* enhancedRe, float* enhancedIm,
                       float* workRe, float* workIm, const float* fullPower,
                       const float* magnitudeTwoBack, const float* noiseFloor,
                       float* transientMask, float cut, float transientGain, float g,
                       float& transientLowState, int32_t n, float transientLowGain) {
    // The gain array below is sized for the spectral bin count.
    n = std::min<int32_t>(n, kBinCount);
    VecFill(0.0f, transientMask, n);

    // Onsets: loud bins with more than four times the power of two frames back.
    int32_t netOnsets = 0;
    float lastRatio = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        if (!(static_cast<float>(i) <= cut)) continue;
        const float loudThreshold = static_cast<float>(500.0 * static_cast<double>(noiseFloor[i]));
        if (!(fullPower[i] > loudThreshold)) continue;
        const float pastPower = magnitudeTwoBack[i] * magnitudeTwoBack[i];
        lastRatio = fullPower[i] / pastPower;
        if (lastRatio > 4.0f) {
            ++netOnsets;
            transientMask[i] = 1.0f;
            if (i + 1 < n) transientMask[i + 1] = 1.0f;
        } else {
            --netOnsets;
        }
    }

    float lowGain;
    if (netOnsets > 15) {
        VecCopy(re, workRe, n);
        VecCopy(im, workIm, n);
        lowGain = transientLowGain;
        // A weak last onset ratio scales the low-bin boost down, to nothing at 4.
        if (lastRatio < 10.0f) lowGain = ((lastRatio - 10.0f) + 6.0f) * (lowGain / 6.0f);
        if (lowGain < 0.0f) lowGain = 0.0f;
        for (int32_t k = 0; k < 5 && k < n; ++k) {
            workRe[k] = workRe[k] + lowGain * re[k];
            workIm[k] = workIm[k] + lowGain * im[k];
        }
    } else {
        VecFill(0.0f, workRe, n);
        VecFill(0.0f, workIm, n);
        lowGain = static_cast<float>(0.9 * static_cast<double>(transientLowState));
        if (static_cast<double>(lowGain) < 0.001) lowGain = 0.0f;
        for (int32_t k = 0; k < 5 && k < n; ++k) {
            workRe[k] = lowGain * re[k];
            workIm[k] = lowGain * im[k];
        }
    }

    float gain[kBinCount];
    const float tg = static_cast<float>(static_cast<double>(transientGain) * 0.01 *
                                        static_cast<double>(g));
    VecFill(tg, gain, n);
    for (int32_t k = 0; k < 2 && k < n; ++k)
        gain[k] = static_cast<float>(static_cast<double>(gain[k]) * 1.2);
    for (int32_t k = 141; k < n; ++k)
        gain[k] = static_cast<float>(static_cast<double>(gain[k]) * 1.4);
    VecMulInPlace(transientMask, gain, n);

    VecMul(gain, workRe, enhancedRe, n);
    VecMul(gain, workIm, enhancedIm, n);

    transientLowState = lowGain;
}

}  // namespace sheen
