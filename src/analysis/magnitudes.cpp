// Placeholder until this stage is written.
#include "analysis/spectral_state.h"

namespace sheen {
void ComputeMagnitudes(SpectralState&, MagnitudeHistory&) {}
}  // namespace sheen
