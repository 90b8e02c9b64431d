// Branch-free select for per-bin loops whose conditions follow the signal
// from bin to bin, where a branch would mispredict about every other bin.
#pragma once

#include <cstdint>
#include <cstring>

namespace sheen {

// c ? a : b through the bit patterns (a plain ?: on floats the compiler
// often turns back into a jump). Exact: the chosen operand's bits.
inline float SelectFloat(bool c, float a, float b) {
    uint32_t ua;
    uint32_t ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    const uint32_t mask = 0u - static_cast<uint32_t>(c);
    const uint32_t u = (ua & mask) | (ub & ~mask);
    float r;
    std::memcpy(&r, &u, sizeof r);
    return r;
}

}  // namespace sheen
