// Placeholder until this stage is written.
#include "enhance/enhance.h"

namespace sheen {
void EnhanceSpectra(SpectralState&, const MagnitudeHistory&, int32_t) {}
}  // namespace sheen
