// The batched trigonometry on NEON: the four-lane evaluation
// (elementary_math_lanes.h) over the NEON record, four doubles in a pair of
// registers. Every AArch64 CPU has the set; contraction stays off as in
// every object.
#if defined(__aarch64__) && defined(__ARM_NEON)
#include "kernels/ops_neon.h"
// After the record it is written over.
#include "kernels/elementary_math_lanes.h"

namespace sheen::fastmath {

void AtanfBatchNeon(const float* x, float* result, int count) { AtanfBatchOver<NeonOps>(x, result, count); }

void SinCosfBatchNeon(const float* x, float* sine, float* cosine, int count) {
    SinCosfBatchOver<NeonOps>(x, sine, cosine, count);
}

}  // namespace sheen::fastmath
#endif
