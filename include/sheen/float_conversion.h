// Float-to-integer conversions with defined results for every input: the
// ones the effect writes its integer output with. Header only (C++), nothing
// exported: a host that feeds float samples into an integer path can give
// them the level the effect itself would.
#pragma once

#include <cstdint>

namespace sheen {

// Truncates toward zero; a value that does not fit (including NaN) gives
// INT32_MIN, as the x86 truncating conversion does.
inline int32_t TruncToInt32(float v) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// Truncates toward zero and saturates at the 16-bit range; NaN gives 0.
// Clamped first, then converted, without branches: output samples are
// converted in long loops.
inline int32_t TruncSaturateInt16(float v) {
    float clamped = v <= -32768.0f ? -32768.0f : v;
    clamped = v >= 32767.0f ? 32767.0f : clamped;
    clamped = v != v ? 0.0f : clamped;
    return static_cast<int32_t>(clamped);
}

// Truncates toward zero and saturates at the 32-bit range; NaN gives 0.
// 2^31 - 1 is no float: every float below 2^31 truncates to a value that fits.
inline int32_t TruncSaturateInt32(float v) {
    const bool high = v >= 2147483648.0f;
    float clamped = v <= -2147483648.0f ? -2147483648.0f : v;
    clamped = (high | (v != v)) ? 0.0f : clamped;
    const int32_t truncated = static_cast<int32_t>(clamped);
    return high ? INT32_MAX : truncated;
}

}  // namespace sheen
