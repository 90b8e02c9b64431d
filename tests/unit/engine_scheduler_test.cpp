/*
 * Drives the engine directly with stereo blocks to check when it runs a frame and what it writes
 * out. Each call stores input in one half of a two-half ring while playing that half's output
 * rows; the position and half index carry over between calls, so results should depend on the
 * stream and not on its division into blocks. The tests feed seeded noise, then compare outputs or
 * look into the ring and snapshot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "interface_test_support.h"

namespace {

using sheen_test::InstancePtr;
using sheen_test::PassThroughFrame;

// Engines of float instances; RunEngine passes their spectra through unless
// told to process them.
InstancePtr MakePassThrough(uint8_t bits) { return sheen_test::MakeInstance(bits); }

constexpr float kSentinel = 7.0f;

// Runs a stereo signal through the engine in blocks of the given sizes.
void RunEngine(sheen::EngineState& engine, const std::vector<float> in[2], std::vector<float> out[2],
               const std::vector<int>& blockSizes, bool passThrough = true) {
    size_t pos = 0;
    size_t b = 0;
    const size_t total = in[0].size();
    // Samples the engine fails to write keep the sentinel, which lies well outside the ±0.8 input
    // range.
    out[0].assign(total, kSentinel);
    out[1].assign(total, kSentinel);
    while (pos < total) {
        // Sizes repeat in a cycle and the last block is cut to fit: 9000 samples with {513, 511,
        // 7} take eight cycles of 1031, then 513 and 239. The list must not be empty and its sizes
        // must be positive, or the loop may fail or never end.
        const int n = static_cast<int>(std::min<size_t>(blockSizes[b++ % blockSizes.size()], total - pos));
        const float* const input[2] = {in[0].data() + pos, in[1].data() + pos};
        float* const output[2] = {out[0].data() + pos, out[1].data() + pos};
        if (passThrough) {
            sheen::EngineProcessWith<PassThroughFrame>(input, output, n, engine);
        } else {
            sheen::EngineProcess(input, output, n, engine);
        }
        pos += n;
    }
}

// One generator fills channel 0 and then channel 1, so the channels differ and a swap would show.
// With the same seed, channel 0 starts alike for any length, but channel 1 depends on the length.
void MakeSignal(std::vector<float> in[2], size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.8f, 0.8f);
    for (int c = 0; c < 2; ++c) {
        in[c].resize(length);
        for (float& v : in[c]) v = dist(rng);
    }
}

TEST(EngineScheduler, FirstFrameRunsAtThe513thSample) {
    struct Division {
        const char* name;
        std::vector<int> blocks;
    };
    const Division divisions[] = {{"one call", {513}}, {"512 then 1", {512, 1}}, {"ones", {1}}};
    for (const Division& d : divisions) {
        SCOPED_TRACE(d.name);
        InstancePtr instance = MakePassThrough(32);
        ASSERT_TRUE(instance);
        sheen::EngineState& e = instance->engine;
        // Running a frame overwrites the snapshot, so a surviving sentinel shows that none has
        // run.
        std::fill(&e.snapshot[0][0], &e.snapshot[0][0] + 2048, kSentinel);
        std::vector<float> in[2], out[2];
        MakeSignal(in, 512, 1);
        RunEngine(e, in, out, d.blocks);
        EXPECT_EQ(e.ringIndex, 0);
        // A full half leaves the position at 512, one past its last index; the switch to the other
        // half waits for the next sample.
        EXPECT_EQ(e.ringPos, 512);
        EXPECT_EQ(e.snapshot[0][0], kSentinel) << "512 samples alone must not start a frame";

        MakeSignal(in, 513, 1);
        InstancePtr fresh = MakePassThrough(32);
        sheen::EngineState& f = fresh->engine;
        std::fill(&f.snapshot[0][0], &f.snapshot[0][0] + 2048, kSentinel);
        RunEngine(f, in, out, d.blocks);
        // Sample 513 runs the frame, switches to half 1 and is stored at index 0, which leaves the
        // position at 1.
        EXPECT_EQ(f.ringIndex, 1);
        EXPECT_EQ(f.ringPos, 1);
        EXPECT_NE(f.snapshot[0][0], kSentinel);
        // The frame ran before the 513th sample was stored in the new half.
        EXPECT_EQ(f.ring[1][0][0], in[0][512]);
        EXPECT_EQ(f.ring[1][1][0], in[1][512]);
    }
}

TEST(EngineScheduler, NonPositiveCountChangesNothing) {
    InstancePtr instance = MakePassThrough(32);
    ASSERT_TRUE(instance);
    std::vector<float> in[2], out[2];
    // 700 samples run one frame and stop 188 samples into the next half, so the state compared
    // below is not just its reset value.
    MakeSignal(in, 700, 2);
    RunEngine(instance->engine, in, out, {700});
    std::vector<unsigned char> before(sizeof(sheen::EngineState));
    std::memcpy(before.data(), &instance->engine, before.size());
    float sample[2] = {kSentinel, kSentinel};
    // Input and output share the same storage, so a stray write of either channel would replace
    // its sentinel.
    const float* const input[2] = {&sample[0], &sample[1]};
    float* const output[2] = {&sample[0], &sample[1]};
    for (int count : {0, -1, -1024}) {
        sheen::EngineProcess(input, output, count, instance->engine);
        EXPECT_EQ(std::memcmp(before.data(), &instance->engine, before.size()), 0) << count;
        EXPECT_EQ(sample[0], kSentinel);
    }
}

// The output must not depend on how the stream is cut into blocks.
TEST(EngineScheduler, BlockDivisionDoesNotChangeOutput) {
    std::vector<float> in[2];
    MakeSignal(in, 12000, 3);
    std::vector<float> reference[2];
    InstancePtr a = sheen_test::MakeInstance(32);
    // Passing false runs the real spectral processing, so state carried from frame to frame is
    // covered as well.
    RunEngine(a->engine, in, reference, {1024}, false);

    std::mt19937 rng(4);
    std::uniform_int_distribution<int> size(1, 1024);
    std::vector<int> blocks(200);
    for (int& b : blocks) b = size(rng);
    std::vector<float> out[2];
    InstancePtr b = sheen_test::MakeInstance(32);
    RunEngine(b->engine, in, out, blocks, false);
    for (int c = 0; c < 2; ++c) {
        // Compares raw bytes, four per float, so even a difference in the last bit or in the sign
        // of zero fails.
        EXPECT_EQ(std::memcmp(out[c].data(), reference[c].data(), out[c].size() * 4), 0) << c;
    }
}

// With spectra passed through unchanged, output n is input n - 1536.
TEST(EngineScheduler, PassThroughDelaysBy1536ForAnyDivision) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> size(1, 1024);
    std::vector<int> randomBlocks(100);
    for (int& b : randomBlocks) b = size(rng);
    // These cover two hops per call, single samples, exact hops, blocks that drift across the hop
    // boundary, and random sizes.
    const std::vector<int> divisions[] = {{1024}, {1}, {512}, {513, 511, 7}, randomBlocks};
    std::vector<float> in[2];
    MakeSignal(in, 9000, 6);
    for (const std::vector<int>& blocks : divisions) {
        InstancePtr instance = MakePassThrough(32);
        ASSERT_TRUE(instance);
        std::vector<float> out[2];
        RunEngine(instance->engine, in, out, blocks);
        float worstLead = 0.0f;
        float worstError = 0.0f;
        for (int c = 0; c < 2; ++c) {
            for (size_t n = 0; n < out[c].size(); ++n) {
                // Before the delay has passed the output should be near silence; from n = 1536 on
                // it is compared with the input, starting at in[c][0]. Small tolerances allow for
                // rounding in the round trip through the spectra.
                if (n < sheen::kLatency) {
                    worstLead = std::max(worstLead, std::fabs(out[c][n]));
                } else {
                    worstError = std::max(worstError, std::fabs(out[c][n] - in[c][n - sheen::kLatency]));
                }
            }
        }
        EXPECT_LT(worstLead, 1e-6f) << "first block size " << blocks[0];
        EXPECT_LT(worstError, 2e-6f) << "first block size " << blocks[0];
    }
}

// The output side copies whole chunks of quiet samples and clips the rest:
// every sample must still be exactly SoftClip of what the frames left in the
// ring, wherever loud, special and quiet values fall within a chunk and
// whatever the block division.
TEST(EngineScheduler, OutputIsSoftClipOfTheRingSampleBySample) {
    // The nextafter entries are the floats directly beyond 0.9 and 0.909 on either side, so a
    // comparison that is off by one step can show up.
    const float specials[] = {0.0f, -0.0f, 0.9f, -0.9f, std::nextafter(0.9f, 1.0f),
                              -std::nextafter(0.9f, 1.0f), 0.909f, -0.909f, std::nextafter(0.909f, 1.0f),
                              -std::nextafter(0.909f, 1.0f), 0.92f, -0.95f, 1.0f, -1.2f, 1.573f,
                              -1.6f, 40.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::nanf(""),
                              std::numeric_limits<float>::denorm_min()};
    // Uneven sizes shift where chunks start: {7, 1, 13} adds up to 21, so 512 samples take 24
    // cycles and then blocks of 7 and 1.
    const std::vector<int> divisions[] = {{512}, {7, 1, 13}, {8}, {300, 212}};
    for (const std::vector<int>& blocks : divisions) {
        SCOPED_TRACE(blocks.size());
        InstancePtr instance = MakePassThrough(32);
        ASSERT_TRUE(instance);
        sheen::EngineState& e = instance->engine;
        // Fill the output rows of the half being played; the 512 samples
        // fed below play them without running a frame.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> quiet(-0.89f, 0.89f);
        std::uniform_int_distribution<size_t> pick(0, std::size(specials) - 1);
        std::uniform_int_distribution<int> often(0, 9);
        float expected[2][sheen::kHop];
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < sheen::kHop; ++i) {
                // About one value in ten is special, so most chunks mix plain and special samples
                // while some stay entirely quiet.
                const float v = often(rng) == 0 ? specials[pick(rng)] : quiet(rng);
                // Rows 2 and 3 hold the output of channels 0 and 1; rows 0 and 1 take the input,
                // so feeding samples does not disturb these values.
                e.ring[e.ringIndex][2 + c][i] = v;
                expected[c][i] = sheen::SoftClip(v);
            }
        }
        // Starting at 0, exactly 512 samples play the whole half; a 513th would run a frame and
        // switch halves.
        e.ringPos = 0;
        std::vector<float> in[2], out[2];
        MakeSignal(in, sheen::kHop, 3);
        RunEngine(e, in, out, blocks);
        // Compares bit patterns because NaN never equals itself and 0.0f equals -0.0f under
        // ordinary float comparison.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sheen::kHop; ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[c][i]), std::bit_cast<uint32_t>(expected[c][i]))
                    << "channel " << c << " sample " << i << " ring value "
                    << e.ring[e.ringIndex][2 + c][i];
    }
}

}  // namespace
