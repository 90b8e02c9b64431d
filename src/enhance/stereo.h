// What the stereo parts of the core stage (direct path, tail mix) share: the
// four parts of a stereo spectrum as one record, and the normalised
// difference of two complex values. Internal linkage: included by code built
// per instruction set.
#pragma once

#include "shared/spectral_state.h"

namespace sheen {
namespace {

// Real and imaginary parts of both channels; T is const float for inputs.
template <class T>
struct StereoParts {
    T* leftRe;
    T* leftIm;
    T* rightRe;
    T* rightIm;
};

// The frame's input spectra, and the rows the processed spectra are built in.
inline StereoParts<const float> InputSpectra(const SpectralState& state) {
    return {state.spectrum[0], state.spectrum[2], state.spectrum[1], state.spectrum[3]};
}
inline StereoParts<float> EnhancedSpectra(SpectralState& state) {
    return {state.enhanced[0], state.enhanced[1], state.enhanced[2], state.enhanced[3]};
}

// |L - R|^2 / ((|R|^2 + |L|^2) + 1e-5): 0 where the two are equal, about 1
// where they are uncorrelated or one is silent, about 2 where they are
// opposite.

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
