// Deterministic test material and the host side of a Process call, shared by
// the tests and the benchmarks: seeded noise, banks of rotating tones, a
// music-like stereo signal, sample packing for the three formats, stereo
// buffers in either layout and owned instances. Only the public header is
// needed, so programs linked against any build of the core can use it.
// Every generator is fixed to the bit: frozen output hashes depend on them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sheen/effect.h"

namespace sheen_test {

// ---- Seeded noise: the 32-bit linear congruential generator of all tests.

inline uint32_t LcgNext(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

// The top 24 bits of the next state, centred: an integer in [-2^23, 2^23).
inline int32_t LcgCentered(uint32_t& state) {
    return static_cast<int32_t>(LcgNext(state) >> 8) - (1 << 23);
}

// The top 24 bits of the next state as a double in [0, 1).
inline double LcgUnit(uint32_t& state) {
    return static_cast<double>(LcgNext(state) >> 8) / 16777216.0;
}

// ---- Tones.

// Steady sine tones per channel made by rotating unit phasors, exact in
// double and cheap per sample (no sin in the loop). With renormalise set
// every step pulls the phasor back to length 1, for runs long enough that
// the rounding would otherwise let the amplitude drift.
template <int kMaxTones>
struct RotatingTones {
    int count = 0;
    bool renormalise = false;
    double re[2][kMaxTones] = {};
    double im[2][kMaxTones] = {};
    double stepRe[2][kMaxTones] = {};
    double stepIm[2][kMaxTones] = {};
    double amplitude[2][kMaxTones] = {};

    void Set(int channel, int tone, double hz, double rate, double phase, double level) {
        const double w = 6.283185307179586 * hz / rate;
        stepRe[channel][tone] = std::cos(w);
        stepIm[channel][tone] = std::sin(w);
        re[channel][tone] = std::cos(phase);
        im[channel][tone] = std::sin(phase);
        amplitude[channel][tone] = level;
    }
    // Advances every tone of the channel by one sample and returns their sum.
    double Next(int channel) {
        double sum = 0.0;
        for (int t = 0; t < count; ++t) {
            double r = re[channel][t] * stepRe[channel][t] - im[channel][t] * stepIm[channel][t];
            double m = re[channel][t] * stepIm[channel][t] + im[channel][t] * stepRe[channel][t];
            if (renormalise) {
                const double norm = 1.5 - 0.5 * (r * r + m * m);
                r = r * norm;
                m = m * norm;
            }
            re[channel][t] = r;
            im[channel][t] = m;
            sum += amplitude[channel][t] * m;
        }
        return sum;
    }
};

// ---- A music-like stereo signal.

struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
    int frames() const { return static_cast<int>(left.size()); }
};

// Stereo material at 48 kHz: two harmonic voices with a new chord root every
// half second and decaying note envelopes, over a noise bed, with everything
// above about 14.5 kHz left empty (as lossy coding leaves it), so that the
// band-limit detector and the upper-band synthesis do real work.
inline StereoSignal MakeMusicSignal(int frames, uint32_t seed = 12345u) {
    constexpr int kRate = 48000;
    StereoSignal s;
    s.left.resize(static_cast<size_t>(frames));
    s.right.resize(static_cast<size_t>(frames));
    const double kTwoPi = 6.283185307179586;

    // Noise bed: white noise through a Blackman-windowed sinc low-pass at
    // 14 kHz, steep enough to leave the band above nearly empty.
    constexpr int kTaps = 255;
    std::vector<double> taps(kTaps);
    const double fc = 14000.0 / kRate;
    for (int i = 0; i < kTaps; ++i) {
        const double m = i - (kTaps - 1) / 2.0;
        const double sinc = m == 0.0 ? 2.0 * fc : std::sin(kTwoPi * fc * m) / (3.141592653589793 * m);
        const double w = 0.42 - 0.5 * std::cos(kTwoPi * i / (kTaps - 1)) +
                         0.08 * std::cos(2.0 * kTwoPi * i / (kTaps - 1));
        taps[static_cast<size_t>(i)] = sinc * w;
    }
    std::vector<double> white[2];
    uint32_t rng = seed;
    for (auto& w : white) {
        w.resize(static_cast<size_t>(frames + kTaps));
        for (double& v : w) v = (2.0 * LcgUnit(rng) - 1.0) * 0.1;
    }

    const double fundamentals[4] = {196.0, 261.63, 329.63, 440.0};
    for (int i = 0; i < frames; ++i) {
        const int note = (i / (kRate / 2)) % 4;
        const double t = static_cast<double>(i) / kRate;
        const double sinceNote = static_cast<double>(i % (kRate / 2)) / kRate;
        const double envelope = 0.4 + 0.6 * std::exp(-3.0 * sinceNote);
        double tone[2] = {0.0, 0.0};
        for (int voice = 0; voice < 2; ++voice) {
            const double f0 = fundamentals[(note + voice) % 4] * (voice ? 1.5 : 1.0);
            for (int h = 1; h <= 40; ++h) {
                const double f = f0 * h;
                if (f > 14000.0) break;
                const double a = 0.12 / h;
                tone[0] += a * std::sin(kTwoPi * f * t + 0.3 * h);
                tone[1] += a * std::sin(kTwoPi * f * t + 0.3 * h + 0.2 * voice);
            }
        }
        for (int c = 0; c < 2; ++c) {
            double noise = 0.0;
            const double* w = white[c].data() + i;
            for (int k = 0; k < kTaps; ++k) noise += taps[static_cast<size_t>(k)] * w[k];
            const double pan = c == 0 ? 0.9 : 0.7;
            const float v = static_cast<float>(envelope * tone[c] * pan + noise);
            (c == 0 ? s.left : s.right)[static_cast<size_t>(i)] = v;
        }
    }
    return s;
}

// ---- Samples in the three formats (16- and 24-bit little-endian, float).

inline int32_t BytesPerSample(uint8_t bits) { return bits == 16 ? 2 : bits == 24 ? 3 : 4; }

// The integer value of a nominal full-scale 1.0.
inline double FullScale(uint8_t bits) { return bits == 16 ? 32767.0 : 8388607.0; }

// Writes the low bytes of value, least significant first.
inline void StoreRaw(uint8_t* p, uint8_t bits, int32_t value) {
    for (int k = 0; k < BytesPerSample(bits); ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

// Stores v (nominal full scale 1.0): float as it is, integers rounded to
// nearest in double and saturated at the format's range.
inline void StoreSample(uint8_t* p, uint8_t bits, float v) {
    if (bits == 32) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    const double full = FullScale(bits);
    const double scaled = std::clamp(static_cast<double>(v) * full, -full - 1.0, full);
    StoreRaw(p, bits, static_cast<int32_t>(std::lrint(scaled)));
}

// Raw sample: int16 or the 24-bit value sign-extended; float as its bits.
inline int32_t LoadRaw(const uint8_t* p, uint8_t bits) {
    if (bits == 16) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    if (bits == 24) {
        const uint32_t u = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
        return static_cast<int32_t>(u << 8) >> 8;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The sample at nominal full scale 1.0.
inline float LoadSample(const uint8_t* p, uint8_t bits) {
    if (bits == 32) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return static_cast<float>(LoadRaw(p, bits) / FullScale(bits));
}

// ---- The host side.

struct InstanceDeleter {
    void operator()(EffectInstance* instance) const { Deallocate(instance); }
};
using InstancePtr = std::unique_ptr<EffectInstance, InstanceDeleter>;

// Stereo block in either layout, stored as bytes so every format fits. A
// block may be handed to Process with fewer frames than it holds.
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

    // What Process takes: the interleaved buffer or the table of channels.
    void* Arg() { return interleaved ? static_cast<void*>(data[0].data()) : static_cast<void*>(table); }
    uint8_t* At(int32_t i, int c) {
        const int32_t b = BytesPerSample(bits);
        return interleaved ? data[0].data() + (2 * i + c) * b : data[c].data() + i * b;
    }
    const uint8_t* At(int32_t i, int c) const { return const_cast<Block*>(this)->At(i, c); }
    int32_t Raw(int32_t i, int c) const { return LoadRaw(At(i, c), bits); }
    void SetRaw(int32_t i, int c, int32_t v) { StoreRaw(At(i, c), bits, v); }
    float Float(int32_t i, int c) const {
        float f;
        std::memcpy(&f, At(i, c), 4);
        return f;
    }
    void SetFloat(int32_t i, int c, float f) { std::memcpy(At(i, c), &f, 4); }
    float Sample(int32_t i, int c) const { return LoadSample(At(i, c), bits); }
    void SetSample(int32_t i, int c, float v) { StoreSample(At(i, c), bits, v); }
    bool SameBytes(const Block& other) const {
        return data[0] == other.data[0] && data[1] == other.data[1];
    }
};

// Energy of bins [first, last] of a packed spectrum as GetSpecBufAdress
// returns it (element 2k is bin k's real part, 2k + 1 its imaginary part).
inline double PackedBandEnergy(const float* packed, int first, int last) {
    double e = 0.0;
    for (int k = first; k <= last; ++k) {
        e += static_cast<double>(packed[2 * k]) * packed[2 * k] +
             static_cast<double>(packed[2 * k + 1]) * packed[2 * k + 1];
    }
    return e;
}

}  // namespace sheen_test
