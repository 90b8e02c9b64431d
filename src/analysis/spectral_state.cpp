// Placeholder until this stage is written.
#include "analysis/spectral_state.h"

namespace sheen {
void ResetSpectralState(SpectralState&, RecentHistory&, MagnitudeHistory&) {}
}  // namespace sheen
