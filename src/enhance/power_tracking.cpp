// Placeholder until this stage is written.
#include "enhance/enhance.h"

namespace sheen {
void TrackPower(const float*, float*, float, float, int32_t) {}
}  // namespace sheen
