// Normalised difference of two complex spectra, shared by the direct path and
// the tail mix: out = |L - R|^2 / ((|L|^2 + |R|^2) + 1e-5), 0 where the two are
// equal, about 1 where they are uncorrelated or one is silent, about 2 where
// they are opposite.
#pragma once

#include "kernels/vector_kernels.h"

namespace sheen {

// work and out are caller-owned rows of n floats; out may not alias an input.
inline void NormalizedDifference(const float* leftRe, const float* leftIm, const float* rightRe,
                                 const float* rightIm, float* out, float* norm, float* work,
                                 int n) {
    VecPower(leftRe, leftIm, norm, n);
    VecPower(rightRe, rightIm, out, n);
    VecAddInPlace(out, norm, n);
    VecAddConstInPlace(1e-5f, norm, n);
    VecRecip(norm, n);
    VecSub(leftRe, rightRe, out, n);
    VecSub(leftIm, rightIm, work, n);
    VecPower(out, work, out, n);
    VecMulInPlace(norm, out, n);
}

}  // namespace sheen
