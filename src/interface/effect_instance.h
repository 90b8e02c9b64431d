// The effect instance behind the opaque EffectInstance of the public header.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "sheen/effect.h"

namespace sheen {
constexpr int kMaxBlockFrames = EffectMaxPieceFrames;  // capacity of each channel buffer
}

struct EffectInstance {
    uint8_t bitsPerSample;
    uint8_t channelCount;
    uint8_t interleaved;
    int32_t sampleRate;
    float* inputChannels[2];
    float* outputChannels[2];
    sheen::EngineState engine;
    int32_t bypass;
    int32_t pendingBypass;
    float disabled;
    float fadeRate;
    float fadeGain;
    float fadeTime;
    // 0 after a ReinitEffect with a refused format: Process then touches
    // neither buffer until a valid ReinitEffect.
    int32_t formatValid;
    // Storage of the four channel buffers: input 0, output 0, input 1, output 1.
    alignas(64) float channelStorage[4][sheen::kMaxBlockFrames];
};

namespace sheen {

// Per-format paths; each processes at most kMaxBlockFrames frames.
int32_t ProcessPcm16(const void* input, void* output, EffectInstance& instance, int32_t frameCount);
int32_t ProcessPcm24(const void* input, void* output, EffectInstance& instance, int32_t frameCount);
int32_t ProcessFloat32(const void* input, void* output, EffectInstance& instance,
                       int32_t frameCount);

// Advances the output gain ramp by one frame and runs its end actions.
void StepFade(EffectInstance& instance);

}  // namespace sheen
