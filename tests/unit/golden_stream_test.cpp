// Frozen output of whole streams: a band-limited stereo signal that makes the
// detector synthesise the upper band, through every format path. Any change of
// the output bits (a reordered rounding step, a kernel path that is not
// bit-identical, a changed constant) fails here. When a change of behaviour is
// intended, update the hashes in the same commit and say why.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/test_signals.h"
#include "sheen/effect.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 600 * 512;

// Sum of steady tones between 60 Hz and 10.8 kHz with slow tremolo, generated
// by exact complex rotation in double so the input bits are fixed.
std::vector<float> BandLimitedStereo() {
    constexpr int kTones = 72;
    sheen_test::RotatingTones<kTones> tones;
    tones.count = kTones;
    for (int c = 0; c < 2; ++c) {
        for (int t = 0; t < kTones; ++t) {
            tones.Set(c, t, 60.0 + t * 150.0 + c * 23.0, kRate, 0.37 * t + c, 0.03 / (1.0 + t * 0.05));
        }
    }
    std::vector<float> out(2 * static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const double fadeIn = i < 4800 ? i / 4800.0 : 1.0;
        for (int c = 0; c < 2; ++c) {
            out[2 * static_cast<size_t>(i) + c] = static_cast<float>(tones.Next(c) * fadeIn);
        }
    }
    return out;
}

uint64_t Fnv1a(uint64_t hash, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

struct GoldenCase {
    uint8_t bits;
    uint64_t expectedHash;
};

class GoldenStream : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenStream, OutputBitsAreFrozen) {
    static const std::vector<float> input = BandLimitedStereo();
    const GoldenCase& gc = GetParam();
    EffectInstance* fx = InitEffect(gc.bits, 2, 1, kRate);
    ASSERT_NE(fx, nullptr);

    uint64_t hash = 0xcbf29ce484222325ull;
    constexpr int kBlock = 480;
    for (int start = 0; start < kFrames; start += kBlock) {
        const int n = std::min(kBlock, kFrames - start);
        sheen_test::Block block(gc.bits, true, n);
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 2; ++c) block.SetSample(i, c, input[2 * static_cast<size_t>(start + i) + c]);
        }
        ASSERT_EQ(Process(block.Arg(), block.Arg(), fx, n), EffectOk);
        hash = Fnv1a(hash, block.data[0].data(), block.data[0].size());
    }
    int32_t length = 0;
    const float* snapshot = GetSpecBufAdress(fx, &length);
    ASSERT_EQ(length, 2048);
    hash = Fnv1a(hash, snapshot, sizeof(float) * 2048);
    // Bins above 12.5 kHz (267 and up) of the last frame: the input is empty
    // there, the output carries the synthesised band.
    const double highBandIn = sheen_test::PackedBandEnergy(snapshot, 267, 511);
    const double highBandOut = sheen_test::PackedBandEnergy(snapshot + 1024, 267, 511);
    Deallocate(fx);

    EXPECT_GT(highBandOut, 100.0 * highBandIn + 1e-3) << "the stream no longer synthesises";
    EXPECT_EQ(hash, gc.expectedHash) << std::hex << "0x" << hash;
}

INSTANTIATE_TEST_SUITE_P(Formats, GoldenStream,
                         ::testing::Values(GoldenCase{16, 0x775ad6f3a2eedf73ull}, GoldenCase{24, 0xf166907d8998067full},
                                           GoldenCase{32, 0x889737d59a1f51f3ull}),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return "Bits" + std::to_string(info.param.bits);
                         });

}  // namespace
