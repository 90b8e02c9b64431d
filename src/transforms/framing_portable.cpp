// The portable path's framing: windowed analysis of one input channel and
// overlap-add synthesis of one output channel. It is the reference, one pass
// per step over the packed layout; the vector paths (real_fft_paths.h) do the
// same work in fewer passes with the same bits.
#include <cstring>

#include "transforms/real_fft_paths.h"

namespace sheen {

void AnalyzePortable(const AnalysisFrame& f) {
    float* buffer = f.work;
    // Older hop under the rising half, newer hop under the falling half.
    for (int k = 0; k < kHop; ++k) {
        buffer[k] = f.windowRise[k] * f.olderHop[k];
        buffer[kHop + k] = f.windowFall[k] * f.newerHop[k];
        f.olderHop[k] = f.newerHop[k];
    }
    RealFft1024Portable(buffer, +1);
    if (f.snapshot) std::memcpy(f.snapshot, buffer, kFrameLength * sizeof(float));
    for (int k = 0; k < kHop; ++k) {
        f.spectrumRe[k] = buffer[2 * k];
        f.spectrumIm[k] = buffer[2 * k + 1];
    }
}

void SynthesizePortable(const SynthesisFrame& f) {
    float* buffer = f.work;
    for (int k = 0; k < kHop; ++k) {
        buffer[2 * k] = f.spectrumRe[k];
        buffer[2 * k + 1] = f.spectrumIm[k];
    }
    if (f.snapshot) std::memcpy(f.snapshot, buffer, kFrameLength * sizeof(float));
    RealFft1024Portable(buffer, -1);
    for (int k = 0; k < kHop; ++k) {
        const float t = (f.windowRise[k] * buffer[k]) * kInverseScale;
        f.output[k] = f.windowFall[k] * f.tail[k] + t;
        // Stored unwindowed; the falling window is applied when it is added.
        f.tail[k] = buffer[kHop + k] * kInverseScale;
    }
}

const FftPathTable kPortableFftPath = {&AnalyzePortable, &SynthesizePortable, &RealFft1024Portable};

}  // namespace sheen
