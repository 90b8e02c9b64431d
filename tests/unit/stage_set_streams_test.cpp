// Whole streams through the public API on every stage set against the
// portable one: the same bytes out, in every format path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/analysis_stages.h"
#include "enhance/detector_state.h"
#include "enhance/enhance_stages.h"
#include "sheen/effect.h"

namespace {

// Restores the start-up stage set after tests that force one.
class StageSetStreams : public ::testing::Test {
protected:
    void TearDown() override { sheen::ForceIsa(sheen::BestIsa()); }
};

// A whole stream through the public API: tones with note changes and noise,
// a cross-faded switch to bypass and back, and block sizes that vary, so every
// stage, the detector, the resets and the format conversion run.
std::vector<uint8_t> RunStream(int bits, uint8_t interleaved) {
    // Each stream starts from the same detector state, so nothing carries over from the stream
    // before.
    sheen::WriteDetectorState(sheen::kDetectorInitial);
    EffectInstance* instance = InitEffect(static_cast<uint8_t>(bits), 2, interleaved, 48000);
    const int bytes = bits / 8;
    // 30 ms at 48000 Hz is 1440 frames, longer than two blocks of the largest size.
    const int32_t fadeMs = 30;
    SetParam(instance, ParamFadeTime, &fadeMs);
    constexpr int kFrames = 48000 * 3;
    std::vector<uint8_t> out;
    uint32_t rng = 777u;
    int done = 0;
    int blockIndex = 0;
    while (done < kFrames) {
        // The shift keeps the top 10 bits of the product, 0 to 1023, so blocks have 1 to 700
        // frames: index 0 gives 1, index 1 gives 633, index 2 gives 242. The unsigned product
        // wraps by design.
        const int block = 1 + static_cast<int>((static_cast<uint32_t>(blockIndex) * 2654435761u >> 22) % 700);
        // Trims the last block so that the stream ends at exactly kFrames.
        const int n = block < kFrames - done ? block : kFrames - done;
        std::vector<uint8_t> in[2];
        std::vector<uint8_t> result[2];
        // Counts buffers, not audio channels: interleaved data puts both channels in one.
        const int channels = interleaved ? 1 : 2;
        const size_t perBuffer = static_cast<size_t>(n) * bytes * (interleaved ? 2 : 1);
        for (int b = 0; b < channels; ++b) {
            in[b].resize(perBuffer);
            result[b].resize(perBuffer);
        }
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(done + i) / 48000.0;
            // Integer division changes the note every 12000 frames, a quarter second: 220, 440,
            // 660, 880, 1100 Hz, then 220 again.
            const double f = 220.0 * (1 + ((done + i) / 12000) % 5);
            for (int c = 0; c < 2; ++c) {
                // Advances once per channel, so the two channels get different noise. The fixed
                // start value makes the input the same for each stage set.
                rng = rng * 1664525u + 1013904223u;
                const double noise = (static_cast<double>(rng >> 8) / 8388608.0 - 1.0) * 0.05;
                double v = 0.0;
                for (int h = 1; h < 30; ++h) v += 0.3 / h * std::sin(6.283185307179586 * f * h * t + c);
                const float x = static_cast<float>(v + noise);
                // For interleaved 24-bit data, frame 3 of channel 1 starts at byte (2 * 3 + 1) * 3
                // = 21.
                uint8_t* p = interleaved ? in[0].data() + (2 * i + c) * bytes
                                         : in[c].data() + static_cast<size_t>(i) * bytes;
                if (bits == 32) {
                    std::memcpy(p, &x, 4);
                } else {
                    const double scale = bits == 16 ? 32767.0 : 8388607.0;
                    // Clamping before scaling keeps the result within the sample width; 1.0
                    // becomes 8388607 at 24 bits.
                    const int32_t q = static_cast<int32_t>(std::lrint(std::fmax(-1.0, std::fmin(1.0, x)) * scale));
                    // Stores the low byte first and drops the unused high bytes: -2 at 24 bits
                    // becomes fe ff ff.
                    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(q >> (8 * k));
                }
            }
        }
        // Bypass goes on at block 150 and off at block 200, in both cases before that block is
        // processed. The stream has well over 260 blocks, so the purge below is reached too.
        if (blockIndex == 150 || blockIndex == 200) {
            const int32_t request = (blockIndex == 150 ? 1 : 0) | CrossFadeFlag;
            SetParam(instance, ParamBypass, &request);
        }
        if (blockIndex == 260) PurgeBuffer(instance);
        if (interleaved) {
            Process(in[0].data(), result[0].data(), instance, n);
        } else {
            // Separate channels are passed as tables of buffer pointers, interleaved data as the
            // buffer itself.
            const void* inTable[2] = {in[0].data(), in[1].data()};
            void* outTable[2] = {result[0].data(), result[1].data()};
            Process(inTable, outTable, instance, n);
        }
        // Separate channels are appended block by block, channel 0 before channel 1, so a reported
        // byte position counts in that order.
        for (int b = 0; b < channels; ++b) out.insert(out.end(), result[b].begin(), result[b].end());
        done += n;
        ++blockIndex;
    }
    int32_t length = 0;
    // The spectrum snapshot joins the compared bytes. It is copied before Deallocate, while the
    // instance it was obtained from still exists.
    const float* snapshot = GetSpecBufAdress(instance, &length);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(snapshot);
    out.insert(out.end(), raw, raw + static_cast<size_t>(length) * sizeof(float));
    Deallocate(instance);
    return out;
}

TEST_F(StageSetStreams, StreamsGiveIdenticalBytesOnEveryStageSet) {
    // RunStream overwrites the shared detector state, so the value found here is restored at the
    // end.
    const sheen::DetectorShared saved = sheen::ReadDetectorState();
    struct Format {
        int bits;
        uint8_t interleaved;
    };
    // Against the portable stages: each vector stage set this CPU has.
    std::vector<sheen::Isa> compared;
    for (sheen::Isa path : {sheen::Isa::Avx2, sheen::Isa::Neon})
        if (sheen::CpuSupportsIsa(path)) compared.push_back(path);
    for (const Format& f : {Format{16, 1}, Format{24, 1}, Format{32, 1}, Format{32, 0}}) {
        ASSERT_TRUE(sheen::ForceIsa(sheen::Isa::Portable));
        // One portable stream per format serves as the reference for all vector sets.
        const std::vector<uint8_t> reference = RunStream(f.bits, f.interleaved);
        for (sheen::Isa path : compared) {
            ASSERT_TRUE(sheen::ForceIsa(path));
            const std::vector<uint8_t> output = RunStream(f.bits, f.interleaved);
            ASSERT_EQ(output.size(), reference.size());
            // The size check above keeps both indexes in range. Bytes are compared strictly here,
            // with no allowance for differing NaNs.
            size_t first = 0;
            while (first < output.size() && output[first] == reference[first]) ++first;
            EXPECT_EQ(first, output.size())
                << sheen::IsaName(path) << " stages, " << f.bits << "-bit "
                << (f.interleaved ? "interleaved" : "per-channel") << ": first differing byte "
                << first << " of " << output.size();
        }
    }
    sheen::WriteDetectorState(saved);
    // The portable streams have still run in each format by this point; only the comparison is
    // missing.
    if (compared.empty()) GTEST_SKIP() << "this CPU (or build) has no vector stage set: not compared";
}

}  // namespace
