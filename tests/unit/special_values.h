// Test data that meets every class of float: ordinary numbers over a wide
// range of magnitudes, both zeros, subnormals, infinities, quiet NaNs of both
// signs and payloads, numbers next to 0 and 1 (the bounds of the comparing
// operations) and the largest finite values.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "float_bits.h"

inline std::vector<float> SpecialRichData(int n, uint32_t seed) {
    static const float kSpecial[] = {
        0.0f, -0.0f, 1.0f, -1.0f, FromBits(0x00000001u), FromBits(0x80000001u),
        FromBits(0x007fffffu), FromBits(0x807fffffu), FromBits(0x00400000u),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(), FromBits(0xffc00000u), FromBits(0x7fc12345u),
        std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::min(), 2.5f, 0.5f};
    constexpr uint32_t kSpecialCount = sizeof kSpecial / sizeof kSpecial[0];
    std::vector<float> v(static_cast<size_t>(n < 0 ? 0 : n));
    uint32_t s = seed;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        if ((s >> 28) < 4) {
            x = kSpecial[(s >> 8) % kSpecialCount];
        } else {
            const float unit = static_cast<float>(s >> 8) * (1.0f / 16777216.0f) - 0.5f;
            s = s * 1664525u + 1013904223u;
            x = std::ldexp(unit, static_cast<int>((s >> 8) % 80) - 40);
        }
    }
    return v;
}

// Bit-for-bit equality, except that where both sides are NaN either NaN is
// accepted: which operand's NaN an operation passes on is not fixed even for
// one compiler (it may order a commutative operation's operands either way).
inline bool SameBitsOrBothNaN(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b);
}
