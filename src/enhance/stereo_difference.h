// Normalised difference of two complex values, shared by the direct path and
// the tail mix: |L - R|^2 / ((|R|^2 + |L|^2) + 1e-5), 0 where the two are
// equal, about 1 where they are uncorrelated or one is silent, about 2 where
// they are opposite. Internal linkage: included by code built per
// instruction set.
#pragma once

namespace sheen {
namespace {

inline float NormalizedDifferenceAt(float leftRe, float leftIm, float rightRe, float rightIm) {
    const float leftPower = (leftRe * leftRe) + (leftIm * leftIm);
    const float rightPower = (rightRe * rightRe) + (rightIm * rightIm);
    const float inverse = 1.0f / ((rightPower + leftPower) + 1e-5f);
    const float re = leftRe - rightRe;
    const float im = leftIm - rightIm;
    return inverse * ((re * re) + (im * im));
}

}  // namespace
}  // namespace sheen
