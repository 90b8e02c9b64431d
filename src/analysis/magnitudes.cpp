// Magnitude spectra of the current frame, stored into the 42-frame ring.
#include <cmath>

#include "analysis/stage_list.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

void ComputeMagnitudes(SpectralState& s, MagnitudeHistory& magnitudeHistory) {
    s.workingSlot = static_cast<int32_t>(s.historySlot[0]);
    for (int c = 0; c < 2; ++c) {
        const float* power = s.powerSpectrum[c];
        float* magnitude = s.magnitudeSpectrum[c];
        float* stored = magnitudeHistory[c][s.workingSlot];
        SHEEN_INDEPENDENT_BINS
        for (int k = 0; k < kBinCount; ++k) {
            const float clamped = AtLeast(1e-5f, __builtin_sqrtf(power[k]));
            magnitude[k] = clamped;
            stored[k] = clamped;
        }
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
