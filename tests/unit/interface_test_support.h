// Helpers shared by the interface and engine tests: owned instances and
// little-endian sample packing.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "interface/effect_instance.h"
#include "sheen/effect.h"

namespace sheen_test {

struct InstanceDeleter {
    void operator()(EffectInstance* instance) const { Deallocate(instance); }
};
using InstancePtr = std::unique_ptr<EffectInstance, InstanceDeleter>;

inline InstancePtr MakeInstance(uint8_t bits, uint8_t interleaved = 1, int32_t rate = 48000) {
    return InstancePtr(InitEffect(bits, 2, interleaved, rate));
}

// An instance whose spectral processor passes spectra through unchanged.
inline InstancePtr MakePassThrough(uint8_t bits, uint8_t interleaved = 1, int32_t rate = 48000) {
    InstancePtr instance = MakeInstance(bits, interleaved, rate);
    if (instance) instance->engine.spectral.coreBypass = 1.0f;
    return instance;
}

inline int32_t BytesPerSample(uint8_t bits) { return bits == 16 ? 2 : bits == 24 ? 3 : 4; }

// Stereo block in either layout, stored as bytes so every format fits.
struct Block {
    uint8_t bits;
    bool interleaved;
    int32_t frames;
    std::vector<uint8_t> data[2];  // interleaved: data[0] only
    void* table[2];

    Block(uint8_t bitsPerSample, bool isInterleaved, int32_t frameCount)
        : bits(bitsPerSample), interleaved(isInterleaved), frames(frameCount) {
        const size_t bytes = static_cast<size_t>(BytesPerSample(bits)) * frameCount;
        if (interleaved) {
            data[0].assign(2 * bytes, 0);
        } else {
            data[0].assign(bytes, 0);
            data[1].assign(bytes, 0);
        }
        table[0] = data[0].data();
        table[1] = data[1].data();
    }
    Block(const Block& other) : Block(other.bits, other.interleaved, other.frames) {
        data[0] = other.data[0];
        data[1] = other.data[1];
        table[0] = data[0].data();
        table[1] = data[1].data();
    }
    Block& operator=(const Block&) = delete;

    void* Arg() { return interleaved ? static_cast<void*>(data[0].data()) : static_cast<void*>(table); }
    uint8_t* At(int32_t i, int c) {
        const int32_t b = BytesPerSample(bits);
        return interleaved ? data[0].data() + (2 * i + c) * b : data[c].data() + i * b;
    }
    // Raw sample: int16, 24-bit value sign-extended, or float bits.
    int32_t Raw(int32_t i, int c) {
        const uint8_t* p = At(i, c);
        if (bits == 16) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        if (bits == 24) {
            const uint32_t u = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
            return static_cast<int32_t>(u << 8) >> 8;
        }
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    void SetRaw(int32_t i, int c, int32_t v) {
        uint8_t* p = At(i, c);
        for (int k = 0; k < BytesPerSample(bits); ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
    }
    float Float(int32_t i, int c) {
        float f;
        std::memcpy(&f, At(i, c), 4);
        return f;
    }
    void SetFloat(int32_t i, int c, float f) { std::memcpy(At(i, c), &f, 4); }
    bool SameBytes(const Block& other) const {
        return data[0] == other.data[0] && data[1] == other.data[1];
    }
};

}  // namespace sheen_test
