// In-place real and complex FFTs: packed layout, positive exponent forward,
// inverse not normalised.
#pragma once

namespace sheen {

// data holds count interleaved complex values; direction +1 or -1.
void ComplexFft(float* data, int count, int direction);

// data holds n real samples (forward, direction +1) or a packed spectrum
// (inverse, direction -1): element 0 DC, element 1 Nyquist, then re/im pairs.
void RealFft(float* data, int n, int direction);

}  // namespace sheen
