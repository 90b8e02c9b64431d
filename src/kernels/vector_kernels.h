// Element-wise operations on float arrays. Every kernel rounds to single
// precision after each operation in the order written, so any vector width
// gives the bits of the plain scalar loop. A count of zero or less touches
// nothing. A destination may be the same array as a source.
#pragma once

#include <cstdint>

namespace sheen {

void VecCopy(const float* src, float* dst, int32_t n);
void VecFill(float c, float* x, int32_t n);
void VecRecip(float* x, int32_t n);
void VecClip01(float* x, int32_t n);
void VecClamp(float hi, float lo, float* x, int32_t n);
void VecMaxConst(float c, float* x, int32_t n);
void VecSign(float* x, int32_t n);
void VecSquare(const float* src, float* dst, int32_t n);
void VecSquareInPlace(float* x, int32_t n);
void VecSqrt(const float* src, float* dst, int32_t n);
void VecPower(const float* re, const float* im, float* out, int32_t n);
void VecFastPow(float p, float* x, int32_t n);
void VecAddConst(float c, const float* src, float* dst, int32_t n);
void VecAddConstInPlace(float c, float* x, int32_t n);
void VecSubConst(float c, const float* src, float* dst, int32_t n);
void VecSubConstInPlace(float c, float* x, int32_t n);
void VecConstSub(float c, const float* src, float* dst, int32_t n);
void VecConstSubInPlace(float c, float* x, int32_t n);
void VecScale(float c, const float* src, float* dst, int32_t n);
void VecScaleInPlace(float c, float* x, int32_t n);
void VecScaleAdd(float c, const float* src, float* dst, int32_t n);
void VecAdd(const float* a, const float* b, float* out, int32_t n);
void VecAddInPlace(const float* src, float* dst, int32_t n);
void VecSub(const float* a, const float* b, float* out, int32_t n);
void VecMul(const float* a, const float* b, float* out, int32_t n);
void VecMulInPlace(const float* src, float* dst, int32_t n);
void VecMulAdd(const float* a, const float* b, float* dst, int32_t n);
void VecSmooth(float a, float b, const float* src, float* dst, int32_t n);
void VecMaxInPlace(const float* src, float* dst, int32_t n);
void VecMin(const float* a, const float* b, float* out, int32_t n);
void VecMinInPlace(const float* src, float* dst, int32_t n);
float VecSum(const float* x, int32_t n);

// The element operation of VecFastPow: a degree-8 polynomial in
// t = log2approx(|x|) * ln2 * p; zero gives +0.
float FastPow(float x, float p);

}  // namespace sheen
