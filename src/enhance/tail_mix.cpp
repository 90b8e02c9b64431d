// Placeholder until this stage is written.
#include "enhance/enhance.h"

namespace sheen {
void MixTailComponents(SpectralState&, float, float) {}
}  // namespace sheen
