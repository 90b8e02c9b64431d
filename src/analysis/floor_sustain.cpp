// Placeholder until this stage is written.
#include "analysis/spectral_state.h"

namespace sheen {
void UpdateFloorAndSustain(SpectralState&) {}
}  // namespace sheen
