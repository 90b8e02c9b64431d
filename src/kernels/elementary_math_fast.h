// The first, double-precision evaluation of CrAtanf and CrSinCosf, shared by
// the one-at-a-time functions (elementary_math.cpp) and their four-lane form
// (elementary_math_lanes.h). Both run exactly these operations in the same
// order, so each lane's value, and whether its rounding is decided, is the
// scalar one bit for bit; an undecided lane is handed to the scalar function.
#pragma once

#include <array>

namespace sheen::fastmath {

// Relative error bound of the double-precision first evaluation, with
// several bits of margin over the worst case.
constexpr double kFastBound = 0x1p-40;

// Below this no reduction is needed: |x| < pi/4.
constexpr double kReductionThreshold = 0.78;

// Float arguments below this take the three-part reduction: k < 2^10.
constexpr double kModerateLimit = 1024.0;

// pi/2 = kHalfPi1 + kHalfPi2 + kHalfPi3 + O(2^-141); the first two have 43
// significant bits, so their products with k < 2^10 are exact.
constexpr double kHalfPi1 = 0x1.921fb54442c00p+0;
constexpr double kHalfPi2 = 0x1.18469898cc400p-44;
constexpr double kHalfPi3 = 0x1.1701b839a2520p-88;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kHalfPiHigh = 0x1.921fb54442d18p+0;  // nearest double to pi/2

// High parts of atan(k/64), k = 0 .. 64.
extern const std::array<double, 65> kAtanTableHigh;
// Coefficients of u^3, u^5, ..., u^11 in the atan series.
extern const std::array<double, 5> kAtanSeries;
// Coefficients of r^3 .. r^17 in the sin series and of r^4 .. r^18 in the
// cos series.
extern const std::array<double, 8> kSinSeries;
extern const std::array<double, 8> kCosSeries;

// Four lanes on AVX2 (elementary_math_avx2.cpp) and on NEON
// (elementary_math_neon.cpp), built where the build offers the set
// (SHEEN_HAS_AVX2_STAGES, SHEEN_HAS_NEON_STAGES); the batch functions of
// elementary_math.cpp choose among them by the library's one
// instruction-set choice.
void AtanfBatchAvx2(const float* x, float* result, int count);
void SinCosfBatchAvx2(const float* x, float* sine, float* cosine, int count);
void AtanfBatchNeon(const float* x, float* result, int count);
void SinCosfBatchNeon(const float* x, float* sine, float* cosine, int count);

}  // namespace sheen::fastmath
