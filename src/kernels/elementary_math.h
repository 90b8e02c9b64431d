// Correctly rounded elementary functions (the exact value rounded to nearest,
// ties to even). Platform math libraries differ in the last bit, so the
// processing path uses only these to stay identical on every platform.
#pragma once

namespace sheen {

double CrSin(double x);
float CrSinf(float x);
float CrCosf(float x);
// Both of sin(x) and cos(x), each the same as CrSinf and CrCosf, sharing one
// argument reduction.
void CrSinCosf(float x, float& sine, float& cosine);
float CrAtanf(float x);
float CrLog10f(float x);
float CrPowf(float x, float y);

// The same functions over `count` arguments at once, each result identical to
// the one-at-a-time function's: four lanes in double precision where the
// library's instruction-set choice (kernels/isa.h) is AVX2, one argument at a
// time otherwise. The results may overwrite the arguments.
void CrAtanfBatch(const float* x, float* result, int count);
void CrSinCosfBatch(const float* x, float* sine, float* cosine, int count);

}  // namespace sheen
