// Windowed analysis of one input channel and overlap-add synthesis of one
// output channel, on the current ring half.
#include <cstring>

#include "engine/engine_state.h"
#include "engine/real_fft.h"

namespace sheen {

namespace {
constexpr float kInverseScale = 0.001953125f;  // 1/512: undoes the unnormalised inverse
}

void AnalyzeChannel(int c, EngineState& engine) {
    float* ring = engine.ring[engine.ringIndex][c];
    float* previous = engine.overlap[c];
    float* buffer = engine.fftBuffer;
    // Older hop under the rising half, newer hop under the falling half.
    for (int k = 0; k < kHop; ++k) {
        buffer[k] = engine.windowRise[k] * previous[k];
        buffer[kHop + k] = engine.windowFall[k] * ring[k];
        previous[k] = ring[k];
    }
    RealFft(buffer, kFrameLength, +1);
    if (c == 0) std::memcpy(engine.snapshot[0], buffer, sizeof engine.snapshot[0]);

    float* re = engine.spectral.spectrum[c];
    float* im = engine.spectral.spectrum[c + 2];
    for (int k = 0; k < kHop; ++k) {
        re[k] = buffer[2 * k];
        im[k] = buffer[2 * k + 1];
    }
}

void SynthesizeChannel(int a, EngineState& engine) {
    float* buffer = engine.fftBuffer;
    const SpectralState& s = engine.spectral;
    // Entry 512 lands in elements 1024/1025, outside the transform.
    for (int k = 0; k <= kHop; ++k) {
        buffer[2 * k] = s.synthRe[k];
        buffer[2 * k + 1] = s.synthIm[k];
    }
    if (a == 2) std::memcpy(engine.snapshot[1], buffer, sizeof engine.snapshot[1]);

    RealFft(buffer, kFrameLength, -1);

    float* out = engine.ring[engine.ringIndex][a];
    float* tail = engine.overlap[a];
    for (int k = 0; k < kHop; ++k) {
        const float t = (engine.windowRise[k] * buffer[k]) * kInverseScale;
        out[k] = engine.windowFall[k] * tail[k] + t;
        // Stored unwindowed; the falling window is applied when it is added.
        tail[k] = buffer[kHop + k] * kInverseScale;
    }
}

}  // namespace sheen
