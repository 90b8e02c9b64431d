// Placeholder until this stage is written.
#include "enhance/enhance.h"

namespace sheen {
void DetectCutoff(const float*, const float*, const float*, const float*, const float*, float, float, float*, float*, int32_t&, float&, float&, float&, int32_t&, int32_t) {}
}  // namespace sheen
