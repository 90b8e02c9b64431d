/*
 * Checks the windowed 1024-point analysis and synthesis of the engine against the same arithmetic
 * written out step by step with RealFft. Channels 0 and 1 go through analysis, 2 and 3 through
 * synthesis. Expected values are computed before each call, because the call replaces the overlap
 * buffer it reads. Comparisons are exact, so a change in the order of float operations can fail
 * these tests even when the result is numerically just as good.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "transforms/real_fft.h"
#include "interface_test_support.h"

namespace {

using sheen_test::InstancePtr;
using sheen_test::MakeInstance;

// The generator is taken by reference so that successive buffers get different values.
void Fill(float* data, int n, std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < n; ++i) data[i] = dist(rng);
}

TEST(EngineAnalysis, ZeroFrameGivesZeroSpectra) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    sheen::EngineState& e = instance->engine;
    // A nonzero filler shows that the zeros found later were really written. The inputs are not
    // set here, so the test relies on a new instance starting out silent.
    std::fill(&e.spectra[0][0], &e.spectra[0][0] + 4 * 514, 5.0f);
    for (int c = 0; c < 2; ++c) sheen::AnalyzeChannel(c, e);
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < sheen::kHop; ++k) ASSERT_EQ(e.spectra[row][k], 0.0f) << row << " " << k;
    for (int a = 2; a < 4; ++a) {
        std::fill(e.ring[0][a], e.ring[0][a] + sheen::kHop, 5.0f);
        sheen::SynthesizeChannel(a, e);
        for (int k = 0; k < sheen::kHop; ++k) ASSERT_EQ(e.ring[0][a][k], 0.0f) << a << " " << k;
    }
}

// Older hop under the rising half, newer hop (current ring half) under the
// falling half; packed result split into rows c and c + 2, channel 0 also
// into snapshot row 0; the newer hop is kept for the next frame.
TEST(EngineAnalysis, WindowsTransformsAndSplitsFrame) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    sheen::EngineState& e = instance->engine;
    std::mt19937 rng(11);
    // Selects ring half 1, the only half filled below, so reading the other one would not match.
    e.ringIndex = 1;
    for (int c = 0; c < 2; ++c) {
        Fill(e.overlap[c], sheen::kHop, rng);
        Fill(e.ring[1][c], sheen::kHop, rng);
    }
    for (int c = 0; c < 2; ++c) {
        float expected[1024];
        for (int k = 0; k < sheen::kHop; ++k) {
            expected[k] = e.windowRise[k] * e.overlap[c][k];
            expected[512 + k] = e.windowFall[k] * e.ring[1][c][k];
        }
        sheen::RealFft(expected, 1024, +1);
        // Channel 1 must leave the snapshot alone, so its state before the call is kept for
        // comparison.
        float snapshotBefore[1024];
        std::memcpy(snapshotBefore, e.snapshot[0], sizeof snapshotBefore);

        sheen::AnalyzeChannel(c, e);

        for (int k = 0; k < sheen::kHop; ++k) {
            ASSERT_EQ(e.spectra[c][k], expected[2 * k]) << c << " re " << k;
            ASSERT_EQ(e.spectra[c + 2][k], expected[2 * k + 1]) << c << " im " << k;
            ASSERT_EQ(e.overlap[c][k], e.ring[1][c][k]);
        }
        const float* snapshotExpected = c == 0 ? expected : snapshotBefore;
        EXPECT_EQ(std::memcmp(e.snapshot[0], snapshotExpected, sizeof snapshotBefore), 0) << c;
    }
}

TEST(EngineSynthesis, PacksInvertsScalesAndOverlapAdds) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    sheen::EngineState& e = instance->engine;
    std::mt19937 rng(12);
    for (int a = 2; a < 4; ++a) {
        float* re = e.spectral.spectrum[a - 2];
        float* im = e.spectral.spectrum[a];
        // Bin 512 is filled too, although the packing below stops at 511, so a result that
        // depended on it would differ.
        Fill(re, 513, rng);
        Fill(im, 513, rng);
        Fill(e.overlap[a], sheen::kHop, rng);
        float packed[1024];
        for (int k = 0; k < 512; ++k) {
            packed[2 * k] = re[k];
            packed[2 * k + 1] = im[k];
        }
        float time[1024];
        // RealFft works in place, and the packed spectrum is still needed for the snapshot check.
        std::memcpy(time, packed, sizeof time);
        sheen::RealFft(time, 1024, -1);
        float oldTail[512];
        std::memcpy(oldTail, e.overlap[a], sizeof oldTail);
        float snapshotBefore[1024];
        std::memcpy(snapshotBefore, e.snapshot[1], sizeof snapshotBefore);

        sheen::SynthesizeChannel(a, e);

        for (int k = 0; k < sheen::kHop; ++k) {
            // The factor is 1/512. The new first half is windowed and scaled, then added to the
            // old tail under the falling window. The second half is stored scaled but not yet
            // windowed, since its window is applied in the next frame.
            const float t = (e.windowRise[k] * time[k]) * 0.001953125f;
            ASSERT_EQ(e.ring[0][a][k], e.windowFall[k] * oldTail[k] + t) << a << " " << k;
            ASSERT_EQ(e.overlap[a][k], time[512 + k] * 0.001953125f) << a << " " << k;
        }
        const float* snapshotExpected = a == 2 ? packed : snapshotBefore;
        EXPECT_EQ(std::memcmp(e.snapshot[1], snapshotExpected, sizeof packed), 0) << a;
    }
}

}  // namespace
