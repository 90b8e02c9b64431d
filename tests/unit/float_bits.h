// Bit patterns of floats, for tests that compare results bit for bit.
#pragma once

#include <bit>
#include <cstdint>

inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float FromBits(uint32_t b) { return std::bit_cast<float>(b); }
