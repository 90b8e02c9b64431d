// Per-sample front of the frame engine and the output soft clipper.
#include "engine/engine_state.h"

namespace sheen {

namespace {

// Below this magnitude the soft clipper is the identity (its knee starts at
// 0.909), so most samples of most music need no clipper arithmetic at all.
constexpr float kClipIdentityLimit = 0.9f;
constexpr int32_t kClipChunk = 8;

// out = SoftClip(ring), a chunk at a time: a chunk with every sample under the
// knee is a plain copy, any other runs the clipper sample by sample.
void ClipRun(const float* ring, float* out, int32_t count) {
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

}  // namespace

void EngineProcess(const float* const input[2], float* const output[2], int32_t count,
                   EngineState& engine) {
    int32_t i = 0;
    while (i < count) {
        // The frame starts with the sample after the 512th, so a block that
        // ends exactly on a hop boundary leaves the frame to the next call.
        if (engine.ringPos == kHop) {
            engine.ringIndex = 1 - engine.ringIndex;
            engine.ringPos = 0;
            ProcessSpectralFrame(engine);
        }
        float (&half)[4][kHop] = engine.ring[engine.ringIndex];
        const int32_t pos = engine.ringPos;
        const int32_t run = count - i < kHop - pos ? count - i : kHop - pos;
        // All inputs of the run are read before any output is written: in
        // place is safe.
        for (int32_t j = 0; j < run; ++j) half[0][pos + j] = input[0][i + j];
        for (int32_t j = 0; j < run; ++j) half[1][pos + j] = input[1][i + j];
        ClipRun(&half[2][pos], &output[0][i], run);
        ClipRun(&half[3][pos], &output[1][i], run);
        engine.ringPos = pos + run;
        i += run;
    }
}

// Identity up to 0.909, a quartic knee up to 1.573, then a shallow line.
// Every step is evaluated in double and rounded to float once, in this order;
// the negative knee's linear coefficient differs in its last digit on purpose.
float SoftClip(float x) {
    const double xd = x;
    const bool above = xd > 0.909;
    const bool below = xd < -0.909;
    if (!above && !below) return x;  // includes NaN

    if (xd > 1.573) {
        const float t = static_cast<float>(xd * 4.30905e-05);
        return static_cast<float>(static_cast<double>(t) + 0.999826);
    }
    if (xd < -1.573) {
        const float t = static_cast<float>(xd * 4.30905e-05);
        return static_cast<float>(static_cast<double>(t) - 0.999826);
    }

    const float x2 = x * x;
    const float x3 = x * x2;
    const float x4 = x * x3;
    const float a = static_cast<float>(1.385245785 * static_cast<double>(x4));
    if (above) {
        const float b = static_cast<float>(7.744641355 * static_cast<double>(x3) -
                                           static_cast<double>(a));
        const float c = static_cast<float>(static_cast<double>(b) -
                                           16.21241676 * static_cast<double>(x2));
        const float d = static_cast<float>(static_cast<double>(c) + 15.08845031 * xd);
        return static_cast<float>(static_cast<double>(d) - 4.281559828);
    }
    const float b = static_cast<float>(static_cast<double>(a) +
                                       7.744641355 * static_cast<double>(x3));
    const float c = static_cast<float>(static_cast<double>(b) +
                                       16.21241676 * static_cast<double>(x2));
    const float d = static_cast<float>(static_cast<double>(c) + 15.088450317 * xd);
    return static_cast<float>(static_cast<double>(d) + 4.281559828);
}

}  // namespace sheen
