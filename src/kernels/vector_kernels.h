// The three array operations the frame needs outside the stages, as plain
// loops compiled once: each element is rounded as written, so the compiler's
// vector width never changes a bit. A count of zero or less touches nothing.
#pragma once

#include <cstdint>

namespace sheen {

// x[i] = c; a zero of either sign clears x to all-zero bits.
void VecFill(float c, float* x, int32_t n);
// x[i] = x[i] if x[i] >= c, else c (a NaN element stays, a NaN c changes nothing).
void VecMaxConst(float c, float* x, int32_t n);
// out[i] = re[i]² + im[i]², each square rounded before the sum.
void VecPower(const float* re, const float* im, float* out, int32_t n);

}  // namespace sheen
