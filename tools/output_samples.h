#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sheen_cli {

// The effect's output samples on their way to a file: interleaved stereo of
// the path's format (16-bit, packed 24-bit or 32-bit float), of which mono
// output keeps the left channel.

// Sample magnitudes of the effect's formats, on a scale where full scale is
// the largest integer magnitude; the peak is their largest divided by it.
template <int Bits>
inline int32_t LoadInteger(const uint8_t* p) {
    if constexpr (Bits == 16) {
        int16_t s;
        std::memcpy(&s, p, 2);
        return s;
    } else {
        return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    }
}

// Peak of n stereo frames of the path's format (left only for mono).
double PeakLevel(const uint8_t* src, int64_t n, int channels, int bits);

// The left samples of n stereo frames, `bytes` each, packed into dst.
void GatherLeft(const uint8_t* src, int64_t n, size_t bytes, uint8_t* dst);

// `count` packed 24-bit samples, every `step`-th of src, as 32-bit integers
// with the sample in the top bits (how libsndfile and the meter take them).
void WidenPacked24(const uint8_t* src, size_t count, int step, int32_t* dst);

}  // namespace sheen_cli
