// Placeholder until this stage is written.
#include "enhance/enhance.h"

namespace sheen {
void ExtractTransients(const float*, const float*, float*, float*, float*, float*, const float*, const float*, const float*, float*, float, float, float, float&, int32_t, float) {}
}  // namespace sheen
