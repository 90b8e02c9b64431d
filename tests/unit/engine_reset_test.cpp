/*
 * Checks the window tables of a newly made instance and what a reset does to a running engine. The
 * window tests compare the tables with known values and with the formula recomputed step by step.
 * The reset test streams audio through a fresh instance for each public reset call, then inspects
 * the engine state directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "interface_test_support.h"
#include "kernels/elementary_math.h"

namespace {

using sheen_test::InstancePtr;
using sheen_test::MakeInstance;

TEST(EngineResetWindows, EndpointsAndMidpoint) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    const sheen::EngineState& e = instance->engine;
    EXPECT_EQ(e.windowRise[0], 0.0f);
    EXPECT_EQ(e.windowFall[0], 1.0f);
    EXPECT_NEAR(e.windowRise[255], 0.70548f, 1e-5f);
    EXPECT_NEAR(e.windowRise[256], 0.70765f, 1e-5f);
    EXPECT_NEAR(e.windowRise[511], 0.9999988f, 1e-7f);
    // In float, 1 - a is a multiple of 2^-24 here, so the stored value is sqrt(40 * 2^-24) =
    // 0.0015441; exact arithmetic would give 0.0015355, which the tolerance rejects.
    EXPECT_NEAR(e.windowFall[511], 0.0015441f, 1e-7f);
    for (int i = 0; i < sheen::kHop; ++i) {
        const float sum = e.windowRise[i] * e.windowRise[i] + e.windowFall[i] * e.windowFall[i];
        EXPECT_NEAR(sum, 1.0f, 3e-7f) << i;
        // The rise follows sin(pi * i / 1023), which peaks at i = 511.5, just past the table, so
        // even the last step must go up.
        if (i > 0) EXPECT_GT(e.windowRise[i], e.windowRise[i - 1]) << i;
    }
}

// Both halves come from the same a; deriving the fall from the rise would
// differ in the last bits near the end of the table.
TEST(EngineResetWindows, FallIsRootOfOneMinusA) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    for (int i : {1, 100, 300, 500, 511}) {
        // The comparisons below are exact, so this must round as the table does: multiply first,
        // then divide, all in float.
        const float phase = (static_cast<float>(i) * 6.2831855f) / 1023.0f;
        const float a = 0.5f - sheen::CrCosf(phase) * 0.5f;
        EXPECT_EQ(instance->engine.windowRise[i], std::sqrt(std::fabs(a))) << i;
        EXPECT_EQ(instance->engine.windowFall[i], std::sqrt(std::fabs(1.0f - a))) << i;
    }
}

struct ResetTrigger {
    const char* name;
    void (*apply)(EffectInstance*);
};

const ResetTrigger kResetTriggers[] = {
    {"PurgeBuffer", [](EffectInstance* p) { PurgeBuffer(p); }},
    {"SetParamReset", [](EffectInstance* p) { SetParam(p, ParamResetEngine, nullptr); }},
    {"ReinitEffect", [](EffectInstance* p) { ReinitEffect(p, 32, 2, 1, 48000); }},
};

// Drive the engine over several frames, then reset: counters, pointer table
// and buffers start over; the snapshot and the sample rate stay.
TEST(EngineResetInvariants, EveryTriggerEmptiesEngineButKeepsSnapshotAndRate) {
    for (const ResetTrigger& trigger : kResetTriggers) {
        SCOPED_TRACE(trigger.name);
        InstancePtr instance = MakeInstance(32);
        ASSERT_TRUE(instance);
        sheen::EngineState& e = instance->engine;
        std::vector<float> block(2 * 1000);
        for (size_t i = 0; i < block.size(); ++i) block[i] = 0.25f * std::sin(0.01f * i);
        // 3000 samples per channel are five hops of 512 plus 440, so the position ends inside a
        // half and the later zero check is not trivially true.
        for (int k = 0; k < 3; ++k) Process(block.data(), block.data(), instance.get(), 1000);
        ASSERT_NE(e.ringPos, 0);
        // Damages one table entry by hand; no audio runs before the reset, so the null is not
        // followed.
        e.spectral.spectrum[0] = nullptr;

        std::vector<float> snapshot(&e.snapshot[0][0], &e.snapshot[0][0] + 2048);
        trigger.apply(instance.get());

        EXPECT_EQ(e.ringIndex, 0);
        EXPECT_EQ(e.ringPos, 0);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(e.spectral.spectrum[k], e.spectra[k]);
        EXPECT_EQ(e.sampleRate, 48000);
        EXPECT_TRUE(std::equal(snapshot.begin(), snapshot.end(), &e.snapshot[0][0]));
        // One flag gathers all the buffer checks, so a failure is reported once rather than per
        // sample.
        bool buffersEmpty = true;
        for (float v : e.overlap[0]) buffersEmpty &= v == 0.0f;
        for (int h = 0; h < 2; ++h)
            for (int r = 0; r < 4; ++r)
                for (float v : e.ring[h][r]) buffersEmpty &= v == 0.0f;
        for (float v : e.spectral.synthRe) buffersEmpty &= v == 0.0f;
        for (float v : e.spectral.synthIm) buffersEmpty &= v == 0.0f;
        EXPECT_TRUE(buffersEmpty);
    }
}

}  // namespace
