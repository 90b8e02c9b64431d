// The per-sample front of the frame engine: samples into the ring, a frame
// every 512 samples, the ring's output through the soft clipper.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

namespace sheen {

namespace scheduler {

// Below this magnitude the soft clipper is the identity (its knee starts at
// 0.909), so most samples of most music need no clipper arithmetic at all.
inline constexpr float kClipIdentityLimit = 0.9f;
inline constexpr int32_t kClipChunk = 8;

// out = SoftClip(ring), a chunk at a time: a chunk with every sample under the
// knee is a plain copy, any other runs the clipper sample by sample.
inline void ClipRun(const float* ring, float* out, int32_t count) {
    int32_t i = 0;
    for (; i + kClipChunk <= count; i += kClipChunk) {
        bool quiet = true;
        for (int32_t j = 0; j < kClipChunk; ++j)
            quiet &= __builtin_fabsf(ring[i + j]) <= kClipIdentityLimit;
        if (quiet) {
            for (int32_t j = 0; j < kClipChunk; ++j) out[i + j] = ring[i + j];
        } else {
            for (int32_t j = 0; j < kClipChunk; ++j) out[i + j] = SoftClip(ring[i + j]);
        }
    }
    for (; i < count; ++i) out[i] = SoftClip(ring[i]);
}

}  // namespace scheduler

// EngineProcess with the frame function as a parameter: the library runs
// ProcessSpectralFrame; tests run frames that pass the spectra through.
template <void (*kFrame)(EngineState&)>
void EngineProcessWith(const float* const input[2], float* const output[2], int32_t count,
                       EngineState& engine) {
    int32_t i = 0;
    while (i < count) {
        // The frame starts with the sample after the 512th, so a block that
        // ends exactly on a hop boundary leaves the frame to the next call.
        if (engine.ringPos == kHop) {
            engine.ringIndex = 1 - engine.ringIndex;
            engine.ringPos = 0;
            kFrame(engine);
        }
        float (&half)[4][kHop] = engine.ring[engine.ringIndex];
        const int32_t pos = engine.ringPos;
        const int32_t run = count - i < kHop - pos ? count - i : kHop - pos;
        // All inputs of the run are read before any output is written: in
        // place is safe.
        for (int32_t j = 0; j < run; ++j) half[0][pos + j] = input[0][i + j];
        for (int32_t j = 0; j < run; ++j) half[1][pos + j] = input[1][i + j];
        scheduler::ClipRun(&half[2][pos], &output[0][i], run);
        scheduler::ClipRun(&half[3][pos], &output[1][i], run);
        engine.ringPos = pos + run;
        i += run;
    }
}

}  // namespace sheen
