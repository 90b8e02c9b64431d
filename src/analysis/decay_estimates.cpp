// Placeholder until this stage is written.
#include "analysis/spectral_state.h"

namespace sheen {
void UpdateDecayEstimates(SpectralState&, const MagnitudeHistory&) {}
}  // namespace sheen
