// The frame's array operations outside the stages.
#include "kernels/vector_kernels.h"

#include <cstring>

#include "kernels/branch_free.h"

namespace sheen {

void VecFill(float c, float* x, int32_t n) {
    if (n <= 0) return;
    if (c == 0.0f) {  // also -0.0: clear to all-zero bits
        std::memset(x, 0, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    // A NaN c compares unequal to zero, so it takes this loop as well.
    for (int32_t i = 0; i < n; ++i) x[i] = c;
}

void VecMaxConst(float c, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = AtLeast(c, x[i]);
}

void VecPower(const float* re, const float* im, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // Both squares are rounded to float before they are added. A fused multiply-add would
        // leave one of them unrounded and could change the last bit.
        const float r2 = re[i] * re[i];
        const float i2 = im[i] * im[i];
        out[i] = r2 + i2;
    }
}

}  // namespace sheen
