// Subnormal numbers keep their values on ARM64: the library never turns on
// flush-to-zero (FPCR.FZ) or default-NaN (FPCR.DN), before, during or after
// processing, and arithmetic on subnormals gives the IEEE results.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "sheen/effect.h"

namespace {

uint64_t ReadFpcr() {
#if defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
#else
    return 0;
#endif
}

constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
constexpr uint64_t kDefaultNaN = uint64_t{1} << 25;
constexpr uint64_t kFlushToZeroHalf = uint64_t{1} << 19;

TEST(FlushToZero, StaysOffAroundProcessing) {
    ASSERT_EQ(ReadFpcr() & (kFlushToZero | kDefaultNaN | kFlushToZeroHalf), 0u);
    EffectInstance* fx = InitEffect(32, 2, 1, 48000);
    ASSERT_NE(fx, nullptr);
    // Subnormal input for several frames, then ordinary input.
    std::vector<float> block(2 * 480);
    for (int pass = 0; pass < 12; ++pass) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = pass < 6 ? std::bit_cast<float>(static_cast<uint32_t>(1 + i * 977))
                                : 0.25f * static_cast<float>((i % 97) - 48) / 48.0f;
        ASSERT_EQ(Process(block.data(), block.data(), fx, 480), EffectOk);
        EXPECT_EQ(ReadFpcr() & (kFlushToZero | kDefaultNaN | kFlushToZeroHalf), 0u) << pass;
    }
    Deallocate(fx);

    volatile float smallest = std::bit_cast<float>(0x00000001u);
    volatile float largestSubnormal = std::bit_cast<float>(0x007fffffu);
    EXPECT_EQ(std::bit_cast<uint32_t>(smallest * 2.0f), 0x00000002u);
    EXPECT_EQ(std::bit_cast<uint32_t>(largestSubnormal - smallest), 0x007ffffeu);
    EXPECT_EQ(std::bit_cast<uint32_t>(std::bit_cast<float>(0x00800000u) * 0.5f), 0x00400000u);
}

}  // namespace
