// Float-to-integer conversions with defined results for every input.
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
inline int32_t TruncSaturateInt16(float v) {
    if (v != v) return 0;
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return static_cast<int32_t>(v);
}

// Truncates toward zero and saturates at the 32-bit range; NaN gives 0.
// 2^31 - 1 is no float: every float below 2^31 truncates to a value that fits.
inline int32_t TruncSaturateInt32(float v) {
    if (v != v) return 0;
    if (v <= -2147483648.0f) return INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace sheen
