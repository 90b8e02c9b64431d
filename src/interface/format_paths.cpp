// The three sample-format paths and the output gain ramp.
#include <bit>
#include <cmath>
#include <cstring>

#include "interface/effect_instance.h"
#include "sheen/float_conversion.h"

namespace sheen {

namespace {

constexpr float kPcm16Scale = 3.0518509447574615e-05f;  // nearest float to 1/32767
constexpr float kPcm24Scale = 0x1p-23f;
constexpr float kFloatInputLimit = 1e4f;

// Where channel c of frame i lives: in[c] + i * step (likewise out[c]).
struct BlockLayout {
    const uint8_t* in[2];
    uint8_t* out[2];
    int32_t step;
};

BlockLayout MakeLayout(const void* input, void* output, const EffectInstance& instance,
                       int32_t sampleBytes, int32_t interleavedStride) {
    BlockLayout layout;
    if (instance.interleaved != 0) {
        for (int c = 0; c < 2; ++c) {
            layout.in[c] = static_cast<const uint8_t*>(input) + c * sampleBytes;
            layout.out[c] = static_cast<uint8_t*>(output) + c * sampleBytes;
        }
        layout.step = interleavedStride * sampleBytes;
    } else {
        const void* const* inTable = static_cast<const void* const*>(input);
        void* const* outTable = static_cast<void* const*>(output);
        for (int c = 0; c < 2; ++c) {
            layout.in[c] = static_cast<const uint8_t*>(inTable[c]);
            layout.out[c] = static_cast<uint8_t*>(outTable[c]);
        }
        layout.step = sampleBytes;
    }
    return layout;
}

int32_t ReadPcm16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void WritePcm16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The 24-bit sample in the upper three bytes of a 32-bit value (s * 256).
int32_t ReadPcm24High(const uint8_t* p) {
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) |
                                (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 24));
}

void WritePcm24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// The same two with one 4-byte access on little-endian machines: the read
// takes one byte past the sample (dropped by the shift), the write puts the
// sign byte there, for the next sample's write to replace. Only where that
// byte is inside the block and, for writes, written again later.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

int32_t ReadPcm24HighWide(const uint8_t* p) {
    if constexpr (kLittleEndian) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<int32_t>(v << 8);
    } else {
        return ReadPcm24High(p);
    }
}

void WritePcm24Wide(uint8_t* p, int32_t v) {
    if constexpr (kLittleEndian) {
        std::memcpy(p, &v, sizeof v);
    } else {
        WritePcm24(p, v);
    }
}

float ReadFloat(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void WriteFloat(uint8_t* p, float v) { std::memcpy(p, &v, sizeof v); }

// One non-finite or absurd sample would otherwise poison the engine's
// smoothed state for good.
float LimitFloatInput(float x) {
    float limited = x > kFloatInputLimit ? kFloatInputLimit : x;
    limited = x < -kFloatInputLimit ? -kFloatInputLimit : limited;
    return std::isfinite(x) ? limited : 0.0f;
}

void RunEngine(EffectInstance& instance, int32_t frameCount) {
    const float* const input[2] = {instance.inputChannels[0], instance.inputChannels[1]};
    EngineProcess(input, instance.outputChannels, frameCount, instance.engine);
}

}  // namespace

int32_t ProcessPcm16(const void* input, void* output, EffectInstance& instance,
                     int32_t frameCount) {
    const int32_t n = frameCount & 0xFFFF;
    const bool bypass = instance.bypass != 0;
    const BlockLayout layout = MakeLayout(input, output, instance, 2, instance.channelCount);

    const float inputScale = bypass ? 1.0f : kPcm16Scale;  // x 1 is exact
    for (int c = 0; c < 2; ++c) {
        const uint8_t* __restrict in = layout.in[c];
        float* __restrict channel = instance.inputChannels[c];
        for (int32_t i = 0; i < n; ++i)
            channel[i] = static_cast<float>(ReadPcm16(in + i * layout.step)) * inputScale;
    }
    if (!bypass) RunEngine(instance, n);

    float* const* y = bypass ? instance.inputChannels : instance.outputChannels;
    if (instance.fadeRate == 0.0f && !bypass) {
        // No fade under way: the gain, and so the scale, is the same for every frame.
        const float m = static_cast<float>(TruncToInt32(instance.fadeGain * 32767.0f));
        if (layout.step == 4 && layout.out[1] == layout.out[0] + 2) {
            // Interleaved: whole frames, so the stores form one unbroken run.
            uint8_t* __restrict out = layout.out[0];
            const float* __restrict left = y[0];
            const float* __restrict right = y[1];
            for (int32_t i = 0; i < n; ++i) {
                WritePcm16(out + 4 * i, TruncSaturateInt16(m * left[i]));
                WritePcm16(out + 4 * i + 2, TruncSaturateInt16(m * right[i]));
            }
            return 0;
        }
        for (int c = 0; c < 2; ++c) {
            uint8_t* out = layout.out[c];
            const float* channel = y[c];
            for (int32_t i = 0; i < n; ++i)
                WritePcm16(out + i * layout.step, TruncSaturateInt16(m * channel[i]));
        }
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        StepFade(instance);
        if (bypass) {
            for (int c = 0; c < 2; ++c) {
                const int32_t r = TruncToInt32(instance.fadeGain * y[c][i]);
                WritePcm16(layout.out[c] + i * layout.step, r);
            }
        } else {
            const float m = static_cast<float>(TruncToInt32(instance.fadeGain * 32767.0f));
            for (int c = 0; c < 2; ++c) {
                const int32_t r = TruncSaturateInt16(m * y[c][i]);
                WritePcm16(layout.out[c] + i * layout.step, r);
            }
        }
    }
    return 0;
}

int32_t ProcessPcm24(const void* input, void* output, EffectInstance& instance,
                     int32_t frameCount) {
    const int32_t n = frameCount & 0xFFFF;
    const bool bypass = instance.bypass != 0;
    const BlockLayout layout = MakeLayout(input, output, instance, 3, 2);

    if (bypass) {
        // Converted frame by frame; both samples of a frame are read first.
        for (int32_t i = 0; i < n; ++i) {
            StepFade(instance);
            int32_t v[2];
            for (int c = 0; c < 2; ++c) v[c] = ReadPcm24High(layout.in[c] + i * layout.step);
            for (int c = 0; c < 2; ++c) {
                const int32_t r = TruncToInt32(static_cast<float>(v[c]) * instance.fadeGain);
                WritePcm24(layout.out[c] + i * layout.step, r >> 8);
            }
        }
        return 0;
    }

    // Interleaved, the left sample's spare byte is the right one's first;
    // otherwise only the last sample of a channel has no byte after it.
    const bool interleaved = layout.step == 6 && layout.in[1] == layout.in[0] + 3;
    for (int c = 0; c < 2; ++c) {
        const uint8_t* __restrict in = layout.in[c];
        float* __restrict channel = instance.inputChannels[c];
        const int32_t wide = interleaved && c == 0 ? n : n - 1;
        int32_t i = 0;
        for (; i < wide; ++i)
            channel[i] = static_cast<float>(ReadPcm24HighWide(in + i * layout.step) >> 8) * kPcm24Scale;
        for (; i < n; ++i)
            channel[i] = static_cast<float>(ReadPcm24High(in + i * layout.step) >> 8) * kPcm24Scale;
    }
    RunEngine(instance, n);

    if (instance.fadeRate == 0.0f) {
        // No fade under way: one scale for every frame.
        const float m = std::trunc(instance.fadeGain * 2147483648.0f);
        if (layout.step == 6 && layout.out[1] == layout.out[0] + 3) {
            // Interleaved: whole frames, so the stores form one unbroken run.
            uint8_t* __restrict out = layout.out[0];
            const float* __restrict left = instance.outputChannels[0];
            const float* __restrict right = instance.outputChannels[1];
            // Each frame's second write replaces the first one's spare byte,
            // the next frame's first write the second one's; the last frame
            // is written byte by byte.
            for (int32_t i = 0; i + 1 < n; ++i) {
                WritePcm24Wide(out + 6 * i, TruncSaturateInt32(m * left[i]) >> 8);
                WritePcm24Wide(out + 6 * i + 3, TruncSaturateInt32(m * right[i]) >> 8);
            }
            if (n > 0) {
                WritePcm24(out + 6 * (n - 1), TruncSaturateInt32(m * left[n - 1]) >> 8);
                WritePcm24(out + 6 * (n - 1) + 3, TruncSaturateInt32(m * right[n - 1]) >> 8);
            }
            return 0;
        }
        for (int c = 0; c < 2; ++c) {
            uint8_t* out = layout.out[c];
            const float* channel = instance.outputChannels[c];
            for (int32_t i = 0; i < n; ++i)
                WritePcm24(out + i * layout.step, TruncSaturateInt32(m * channel[i]) >> 8);
        }
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        StepFade(instance);
        // An integer value kept as a float: 2^31 itself does not fit an int32.
        const float m = std::trunc(instance.fadeGain * 2147483648.0f);
        for (int c = 0; c < 2; ++c) {
            const int32_t r = TruncSaturateInt32(m * instance.outputChannels[c][i]);
            WritePcm24(layout.out[c] + i * layout.step, r >> 8);
        }
    }
    return 0;
}

int32_t ProcessFloat32(const void* input, void* output, EffectInstance& instance,
                       int32_t frameCount) {
    const int32_t n = frameCount & 0xFFFF;
    const bool bypass = instance.bypass != 0;
    const BlockLayout layout = MakeLayout(input, output, instance, 4, instance.channelCount);

    for (int c = 0; c < 2; ++c) {
        const uint8_t* __restrict in = layout.in[c];
        float* __restrict channel = instance.inputChannels[c];
        if (bypass) {
            for (int32_t i = 0; i < n; ++i) channel[i] = ReadFloat(in + i * layout.step);
        } else {
            for (int32_t i = 0; i < n; ++i) channel[i] = LimitFloatInput(ReadFloat(in + i * layout.step));
        }
    }
    if (!bypass) RunEngine(instance, n);

    float* const* y = bypass ? instance.inputChannels : instance.outputChannels;
    if (instance.fadeRate == 0.0f) {
        const float gain = instance.fadeGain;
        if (layout.step == 8 && layout.out[1] == layout.out[0] + 4) {
            uint8_t* __restrict out = layout.out[0];
            const float* __restrict left = y[0];
            const float* __restrict right = y[1];
            for (int32_t i = 0; i < n; ++i) {
                WriteFloat(out + 8 * i, gain * left[i]);
                WriteFloat(out + 8 * i + 4, gain * right[i]);
            }
            return 0;
        }
        for (int c = 0; c < 2; ++c) {
            uint8_t* out = layout.out[c];
            const float* channel = y[c];
            for (int32_t i = 0; i < n; ++i) WriteFloat(out + i * layout.step, gain * channel[i]);
        }
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        StepFade(instance);
        for (int c = 0; c < 2; ++c) {
            WriteFloat(layout.out[c] + i * layout.step, instance.fadeGain * y[c][i]);
        }
    }
    return 0;
}

// Advances the output gain by one frame's step. The end of a fade is taken
// only once the gain has passed 0 or 1 (strict comparisons): an exact hit
// waits a frame, which keeps the fade lengths the hosts are used to.
void StepFade(EffectInstance& instance) {
    if (instance.fadeRate == 0.0f) return;
    // A rate of 0 or below has no frame duration: the step is infinite, so a
    // fade ends at once, as it must end (a negative step would never reach 0).
    const int32_t rate = instance.engine.sampleRate;
    float t = rate > 0 ? 1.0f / static_cast<float>(rate) : INFINITY;
    t = t * instance.fadeRate;
    const float g = t + instance.fadeGain;
    instance.fadeGain = g;
    if (g < 0.0f) {
        instance.fadeGain = 0.0f;
        if (instance.disabled != 0.0f) {
            instance.fadeRate = 0.0f;
        } else {
            // Lowest point of a cross-fade: switch modes on an empty engine.
            instance.bypass = instance.pendingBypass;
            instance.fadeRate = -instance.fadeRate;
            ResetEngine(instance.engine);
        }
    } else if (g > 1.0f) {
        instance.fadeGain = 1.0f;
        instance.fadeRate = 0.0f;
    }
}

}  // namespace sheen
