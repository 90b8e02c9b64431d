// Placeholder until this stage is written.
#include "analysis/spectral_state.h"

namespace sheen {
void UpdateTailMask(SpectralState&, RecentHistory&, const MagnitudeHistory&) {}
}  // namespace sheen
