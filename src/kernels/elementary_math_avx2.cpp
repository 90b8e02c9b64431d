// The batched trigonometry on AVX2: the four-lane evaluation
// (elementary_math_lanes.h) over the AVX2 record, one register of four
// doubles. Compiled with -mavx2 -mno-fma where the build offers the set.
#if defined(__AVX2__)
#include "kernels/ops_avx2.h"
// After the record it is written over.
#include "kernels/elementary_math_lanes.h"

namespace sheen::fastmath {

void AtanfBatchAvx2(const float* x, float* result, int count) { AtanfBatchOver<Avx2Ops>(x, result, count); }

void SinCosfBatchAvx2(const float* x, float* sine, float* cosine, int count) {
    SinCosfBatchOver<Avx2Ops>(x, sine, cosine, count);
}

}  // namespace sheen::fastmath
#endif
