// Placeholder until this stage is written.
#include "analysis/spectral_state.h"

namespace sheen {
void EstimateTail(SpectralState&, const RecentHistory&) {}
}  // namespace sheen
