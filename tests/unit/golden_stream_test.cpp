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

#include "interface/effect_instance.h"
#include "sheen/effect.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 600 * 512;

// Sum of steady tones between 60 Hz and 10.8 kHz with slow tremolo, generated
// by exact complex rotation in double so the input bits are fixed.
std::vector<float> BandLimitedStereo() {
    constexpr int kTones = 72;
    constexpr double kTwoPi = 6.283185307179586;
    double re[2][kTones], im[2][kTones], stepRe[2][kTones], stepIm[2][kTones], amp[2][kTones];
    for (int c = 0; c < 2; ++c) {
        for (int t = 0; t < kTones; ++t) {
            const double hz = 60.0 + t * 150.0 + c * 23.0;
            const double w = kTwoPi * hz / kRate;
            stepRe[c][t] = std::cos(w);
            stepIm[c][t] = std::sin(w);
            re[c][t] = std::cos(0.37 * t + c);
            im[c][t] = std::sin(0.37 * t + c);
            amp[c][t] = 0.03 / (1.0 + t * 0.05);
        }
    }
    std::vector<float> out(2 * static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const double fadeIn = i < 4800 ? i / 4800.0 : 1.0;
        for (int c = 0; c < 2; ++c) {
            double sum = 0.0;
            for (int t = 0; t < kTones; ++t) {
                const double r = re[c][t] * stepRe[c][t] - im[c][t] * stepIm[c][t];
                const double m = re[c][t] * stepIm[c][t] + im[c][t] * stepRe[c][t];
                re[c][t] = r;
                im[c][t] = m;
                sum += amp[c][t] * m;
            }
            out[2 * static_cast<size_t>(i) + c] = static_cast<float>(sum * fadeIn);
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

void Encode(uint8_t bits, const float* src, std::vector<uint8_t>& block, int frames) {
    const int width = bits == 16 ? 2 : bits == 24 ? 3 : 4;
    block.resize(static_cast<size_t>(width) * 2 * frames);
    for (int i = 0; i < 2 * frames; ++i) {
        uint8_t* p = block.data() + static_cast<size_t>(width) * i;
        if (bits == 32) {
            std::memcpy(p, &src[i], 4);
        } else if (bits == 16) {
            const auto s = static_cast<int16_t>(std::lrint(src[i] * 32767.0));
            p[0] = static_cast<uint8_t>(s & 0xff);
            p[1] = static_cast<uint8_t>((s >> 8) & 0xff);
        } else {
            const auto s = static_cast<int32_t>(std::lrint(src[i] * 8388607.0));
            p[0] = static_cast<uint8_t>(s & 0xff);
            p[1] = static_cast<uint8_t>((s >> 8) & 0xff);
            p[2] = static_cast<uint8_t>((s >> 16) & 0xff);
        }
    }
}

class GoldenStream : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenStream, OutputBitsAreFrozen) {
    static const std::vector<float> input = BandLimitedStereo();
    const GoldenCase& gc = GetParam();
    EffectInstance* fx = InitEffect(gc.bits, 2, 1, kRate);
    ASSERT_NE(fx, nullptr);

    uint64_t hash = 0xcbf29ce484222325ull;
    float highBandOut = 0.0f;
    float highBandIn = 0.0f;
    std::vector<uint8_t> block;
    constexpr int kBlock = 480;
    for (int start = 0; start < kFrames; start += kBlock) {
        const int n = std::min(kBlock, kFrames - start);
        Encode(gc.bits, &input[2 * static_cast<size_t>(start)], block, n);
        ASSERT_EQ(Process(block.data(), block.data(), fx, n), EffectOk);
        hash = Fnv1a(hash, block.data(), block.size());
    }
    int32_t length = 0;
    const float* snapshot = GetSpecBufAdress(fx, &length);
    ASSERT_EQ(length, 2048);
    hash = Fnv1a(hash, snapshot, sizeof(float) * 2048);
    // Bins above 12.5 kHz (267 and up) of the last frame: the input is empty
    // there, the output carries the synthesised band.
    for (int k = 267; k < 512; ++k) {
        highBandIn += snapshot[2 * k] * snapshot[2 * k] + snapshot[2 * k + 1] * snapshot[2 * k + 1];
        const float* out = snapshot + 1024;
        highBandOut += out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1];
    }
    Deallocate(fx);

    EXPECT_GT(highBandOut, 100.0f * highBandIn + 1e-3f) << "the stream no longer synthesises";
    EXPECT_EQ(hash, gc.expectedHash) << std::hex << "0x" << hash;
}

INSTANTIATE_TEST_SUITE_P(Formats, GoldenStream,
                         ::testing::Values(GoldenCase{16, 0x775ad6f3a2eedf73ull}, GoldenCase{24, 0xf166907d8998067full},
                                           GoldenCase{32, 0x889737d59a1f51f3ull}),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return "Bits" + std::to_string(info.param.bits);
                         });

}  // namespace
