// Placeholder until this stage is written.
#include "enhance/enhance.h"

namespace sheen {
void MixDirectPath(SpectralState&, float, float, float, float, float, float) {}
}  // namespace sheen
