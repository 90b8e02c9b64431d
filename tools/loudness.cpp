/*
 * Measures integrated loudness with libebur128 and scales interleaved stereo samples in place. A
 * meter owns its library state from construction to destruction; the Add overloads feed it, and
 * Integrated gives the figure for what was added so far. ApplyGain uses no meter, just a linear
 * factor.
 */
#include "loudness.h"

#include "cli_error.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sheen_cli {

namespace {
ebur128_state* State(void* p) { return static_cast<ebur128_state*>(p); }
}  // namespace

LoudnessMeter::LoudnessMeter(int channels, int rate)
    : state_(ebur128_init(unsigned(channels), unsigned(rate), EBUR128_MODE_I)) {
    if (!state_) throw CliError(ExitFailure, "", "cannot measure loudness at this rate");
}

LoudnessMeter::~LoudnessMeter() {
    ebur128_state* s = State(state_);
    ebur128_destroy(&s);
}

void LoudnessMeter::Add(const int16_t* frames, int64_t n) { ebur128_add_frames_short(State(state_), frames, size_t(n)); }
void LoudnessMeter::Add(const int32_t* frames, int64_t n) { ebur128_add_frames_int(State(state_), frames, size_t(n)); }
void LoudnessMeter::Add(const float* frames, int64_t n) { ebur128_add_frames_float(State(state_), frames, size_t(n)); }

// Minus infinity stands for a failed query, and libebur128 also gives it for silence, so a gain
// can't be computed from it.
double LoudnessMeter::Integrated() const {
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(State(state_), &lufs) != EBUR128_SUCCESS) return -HUGE_VAL;
    return lufs;
}

void ApplyGain(uint8_t* frames, int64_t n, int bits, double factor) {
    const size_t count = size_t(n) * 2;
    if (bits == 16) {
        for (size_t i = 0; i < count; ++i) {
            int16_t v;
            std::memcpy(&v, frames + 2 * i, 2);
            const double scaled = std::nearbyint(double(v) * factor);
            // Clamping comes before the cast, since converting an out-of-range double is
            // undefined: 30000 * 1.5 = 45000 becomes 32767.
            v = int16_t(std::clamp(scaled, -32768.0, 32767.0));
            std::memcpy(frames + 2 * i, &v, 2);
        }
    } else if (bits == 24) {
        for (size_t i = 0; i < count; ++i) {
            uint8_t* p = frames + 3 * i;
            // The three little-endian bytes fill the top of the word, so the shift back down
            // extends the sign: FF FF FF gives FFFFFF00, then -1.
            const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            const double scaled = std::clamp(std::nearbyint(double(v) * factor), -8388608.0, 8388607.0);
            const uint32_t u = uint32_t(int32_t(scaled));
            p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16);
        }
    } else {
        // Float samples aren't clamped: 0.8 * 2 stays 1.6, above full scale.
        const float f = float(factor);
        for (size_t i = 0; i < count; ++i) {
            float x;
            std::memcpy(&x, frames + 4 * i, 4);
            x *= f;
            std::memcpy(frames + 4 * i, &x, 4);
        }
    }
}

}  // namespace sheen_cli
