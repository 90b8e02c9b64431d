#include "output_samples.h"

#include <cmath>
#include <type_traits>

namespace sheen_cli {
namespace {

// Largest magnitude of every Stride-th sample of `count`, on full scale 1;
// NaN samples carry no level. The running maximum is kept in kLanes lanes so
// that the loop vectorises; a maximum does not depend on the order in which
// the samples are compared.
template <int Bits, int Stride>
double PeakOf(const uint8_t* src, int64_t count) {
    constexpr int kBytes = Bits / 8;
    constexpr int kLanes = 16;
    using Magnitude = std::conditional_t<Bits == 32, float, int32_t>;
    auto magnitudeAt = [src](int64_t i) -> Magnitude {
        const uint8_t* p = src + i * Stride * kBytes;
        if constexpr (Bits == 32) {
            float x;
            std::memcpy(&x, p, 4);
            return std::fabs(x);
        } else {
            const int32_t v = LoadInteger<Bits>(p);
            return v < 0 ? -v : v;
        }
    };
    Magnitude lanes[kLanes] = {};
    int64_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (int k = 0; k < kLanes; ++k) {
            const Magnitude m = magnitudeAt(i + k);
            lanes[k] = m > lanes[k] ? m : lanes[k];
        }
    Magnitude largest = 0;
    for (; i < count; ++i) {
        const Magnitude m = magnitudeAt(i);
        largest = m > largest ? m : largest;
    }
    for (const Magnitude lane : lanes) largest = lane > largest ? lane : largest;
    if constexpr (Bits == 32) return double(largest);
    else return double(largest) / (Bits == 16 ? 32768.0 : 8388608.0);
}

template <int Bits>
double PeakOf(const uint8_t* src, int64_t frames, int channels) {
    return channels == 2 ? PeakOf<Bits, 1>(src, 2 * frames) : PeakOf<Bits, 2>(src, frames);
}

}  // namespace

double PeakLevel(const uint8_t* src, int64_t n, int channels, int bits) {
    if (bits == 16) return PeakOf<16>(src, n, channels);
    if (bits == 24) return PeakOf<24>(src, n, channels);
    return PeakOf<32>(src, n, channels);
}

void GatherLeft(const uint8_t* src, int64_t n, size_t bytes, uint8_t* dst) {
    for (int64_t i = 0; i < n; ++i) std::memcpy(dst + size_t(i) * bytes, src + size_t(i) * 2 * bytes, bytes);
}

void WidenPacked24(const uint8_t* src, size_t count, int step, int32_t* dst) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = src + i * step * 3;
        dst[i] = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    }
}

}  // namespace sheen_cli
