// Magnitude spectra of the current frame, stored into the 42-frame ring.
//
//   m[c][k] = max(1e-5, sqrt(P[c][k]))      P: the frame's power spectrum
//   ring[c][slot 0][k] = m[c][k]
//
// The floor 1e-5 keeps every later ratio of magnitudes finite.
#include <cmath>

#include "analysis/analysis_stages.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

void ComputeMagnitudes(const SpectralFrame& frame, MagnitudeHistory& magnitudeHistory) {
    const int slot = frame.historySlot[0];
    for (int c = 0; c < 2; ++c) {
        const float* power = frame.power[c];
        float* magnitude = frame.magnitude[c];
        float* stored = magnitudeHistory[c][slot];
        SHEEN_INDEPENDENT_BINS
        for (int k = 0; k < kBinCount; ++k) {
            const float clamped = AtLeast(1e-5f, __builtin_sqrtf(power[k]));
            magnitude[k] = clamped;
            stored[k] = clamped;
        }
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
