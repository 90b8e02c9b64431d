// Asymmetric power trackers: the upper envelope and the noise floor of the
// frame power, plus the envelope's 10-bin average.
#include "enhance/enhance.h"
#include "kernels/branch_free.h"
#include "kernels/vector_kernels.h"

namespace sheen {

void TrackPower(const float* x, float* track, float a, float b, int32_t n) {
    if (n > kSpectrumBins) n = kSpectrumBins;  // the working arrays hold 512
    const float aComplement = static_cast<float>(1.0 - static_cast<double>(a));
    float tmp[kSpectrumBins];
    float gain[kSpectrumBins];
    VecCopy(track, tmp, n);
    VecFill(b, gain, n);
    // Strict: an input equal to the tracked value takes the growth branch.
    for (int32_t i = 0; i < n; ++i) {
        const bool falling = x[i] < track[i];
        tmp[i] = SelectFloat(falling, x[i], tmp[i]);
        gain[i] = SelectFloat(falling, 1.0f, gain[i]);
    }
    VecSmooth(a, aComplement, tmp, track, n);
    VecMulInPlace(gain, track, n);
    VecAddConstInPlace(1e-5f, track, n);
    VecScale(1e-6f, x, tmp, n);
    VecAddInPlace(tmp, track, n);
}

void UpdatePowerTracking(SpectralState& state) {
    VecPower(state.spectrum[0], state.spectrum[2], state.fullPower[0], kSpectrumBins);
    VecPower(state.spectrum[1], state.spectrum[3], state.fullPower[1], kSpectrumBins);
    VecAddConstInPlace(1e-5f, state.fullPower[0], kSpectrumBins);
    VecAddConstInPlace(1e-5f, state.fullPower[1], kSpectrumBins);

    for (int c = 0; c < 2; ++c) {
        TrackPower(state.fullPower[c], state.powerEnvelope[c], 0.95f, 1.5f, kSpectrumBins);
    }

    // Bins below 100 are never read by the detector and keep their reset value.
    for (int c = 0; c < 2; ++c) {
        const float* envelope = state.powerEnvelope[c];
        for (int k = 100; k < kSpectrumBins; ++k) {
            float s = 0.0f;
            for (int back = 0; back < 10; ++back) s = s + envelope[k - back];
            state.envelopeAverage[c][k] = s * 0.1f;
        }
    }

    for (int c = 0; c < 2; ++c) {
        TrackPower(state.fullPower[c], state.noiseFloor[c], 0.5f, 1.005f, kBinCount);
    }
}

}  // namespace sheen
