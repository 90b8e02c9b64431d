// Magnitude spectra of the current frame, stored into the 42-frame ring.
#include "analysis/spectral_state.h"
#include "kernels/vector_kernels.h"

namespace sheen {

void ComputeMagnitudes(SpectralState& s, MagnitudeHistory& magnitudeHistory) {
    s.workingSlot = static_cast<int32_t>(s.historySlot[0]);
    for (int c = 0; c < 2; ++c) {
        VecSqrt(s.powerSpectrum[c], s.magnitudeSpectrum[c], kBinCount);
        VecMaxConst(1e-5f, s.magnitudeSpectrum[c], kBinCount);
        VecCopy(s.magnitudeSpectrum[c], magnitudeHistory[c][s.workingSlot], kBinCount);
    }
}

}  // namespace sheen
