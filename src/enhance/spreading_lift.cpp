// Placeholder until this stage is written.
#include "enhance/enhance.h"

namespace sheen {
void ApplySpreadingLift(const float*, const float*, float*, float*, const float*, float*, float*, const float*, float, float, int32_t) {}
}  // namespace sheen
