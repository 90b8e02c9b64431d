// The spectral reset.
#include <cstring>
#include <random>

#include "unit/analysis_fixture.h"

namespace sheen {
namespace {

using testing::Bits;
using testing::MakeAnalysisEngine;

// The per-channel values are read at index 1, so a reset that handled channel 0 alone would fail
// here. Comparing bits also tells 0.0 from -0.0, which a float comparison treats as equal.
TEST(AnalysisReset, ScalarsHoldTheirStartValues) {
    auto engine = MakeAnalysisEngine();
    const SpectralState& s = engine->spectral;
    struct Case {
        const char* name;
        float value;
        uint32_t bits;
    };
    const Case cases[] = {
        {"cutoffBin", s.detector.cutoffBin[1], Bits(128.0f)},
        {"cutoffContrast", s.detector.cutoffContrast[1], Bits(0.25f)},
        {"transientLowState", s.transient.transientLowState[1], Bits(1.0f)},
        {"sustainLevel", s.floorSustain.sustainLevel[1], Bits(0.0f)},
        {"sustainFactor", s.floorSustain.sustainFactor[1], Bits(1.0f)},
    };
    for (const Case& c : cases) EXPECT_EQ(Bits(c.value), c.bits) << c.name;
    EXPECT_EQ(s.decay.decayChannelToggle, 0);
    EXPECT_EQ(s.historyCounter, 0);
    EXPECT_EQ(s.recentCounter, 0);
}

TEST(AnalysisReset, ArraysHoldTheirStartValues) {
    auto engine = MakeAnalysisEngine();
    const SpectralState& s = engine->spectral;
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kBinCount; ++k) {
            // 0x3f7ae148 is the bit pattern of 0.98f, the ratio that both decay arrays start from.
            EXPECT_EQ(Bits(s.decay.decayRatio[c][k]), 0x3f7ae148u);
            EXPECT_EQ(Bits(s.decay.trendRatio[c][k]), 0x3f7ae148u);
            EXPECT_EQ(s.floorSustain.magnitudeFloor[c][k], 0.0f);
            EXPECT_EQ(s.tail.tailMask[c][k], 0.0f);
            EXPECT_EQ(s.tail.directShare[c][k], 1.0f);
            EXPECT_EQ(s.tail.tailAccumulator[c][k], 0.0f);
            // The tail estimate tests build on this start value: their first smoothing step is
            // 0.95 × 0.4 plus 0.05 × the weight curve.
            EXPECT_EQ(s.tail.tailWeight[c][k], 0.4f);
            EXPECT_EQ(s.power.noiseFloor[c][k], 1e-5f);
            EXPECT_EQ(s.directPath.panWeight[c][k], 1e-5f);
            EXPECT_EQ(s.spread.spreadState[c][k], 1e-5f);
        }
        for (int k = 0; k < kSpectrumBins; ++k) {
            // The power arrays in this loop run over kSpectrumBins, while those above run over
            // kBinCount, so they need a loop with its own limit.
            EXPECT_EQ(s.power.powerEnvelope[c][k], 1.0f);
            EXPECT_EQ(s.power.fullPower[c][k], 1e-5f);
            EXPECT_EQ(s.power.envelopeAverage[c][k], 1e-5f);
        }
        for (int j = 0; j < 64; ++j) {
            EXPECT_EQ(s.floorSustain.lowBandLevel[c][j], 0.0f);
            EXPECT_EQ(s.floorSustain.lowBandPersistence[c][j], 0.0f);
        }
    }
    for (int k = 0; k < kBinCount; ++k) {
        EXPECT_EQ(s.directPath.similarity[k], 1e-5f);
        EXPECT_EQ(s.tailMix.componentDifference[k], 1e-5f);
    }
}

// The listed points fit 0.725 / (1 + exp(-0.4453 × (k - 9.6))). At bin 9 this gives 0.3144. At bin
// 8 it would give 0.2386, below the floor of 0.25, which is why bins 0 to 8 are flat.
TEST(AnalysisReset, SpreadCurveIsALogisticRiseFromTheFloor) {
    auto engine = MakeAnalysisEngine();
    const float* curve = engine->spectral.spread.spreadCurve;
    for (int k = 0; k <= 8; ++k) EXPECT_EQ(curve[k], 0.25f) << k;
    const struct {
        int bin;
        double value;
    } cases[] = {{9, 0.3143583}, {10, 0.3947001}, {12, 0.5396604}, {16, 0.6853561},
                 {20, 0.7180048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bin);
        testing::ExpectRelNear(curve[c.bin], c.value, 2e-7);
    }
    for (int k = 0; k < kBinCount; ++k) {
        // The sampled points leave gaps, so this loop checks that the whole curve never falls from
        // one bin to the next and never passes its ceiling.
        EXPECT_LE(curve[k], 0.725f) << k;
        if (k > 0) EXPECT_GE(curve[k], curve[k - 1]) << k;
    }
    // At bin 40 the logistic is still about 1e-6 short of the ceiling, so this check needs a
    // tolerance. By bin 255 the gap is far below float resolution and equality holds.
    EXPECT_NEAR(curve[40], 0.725f, 2e-6);
    EXPECT_EQ(curve[255], 0.725f);
}

// Every field that the reset defines, as a
// byte range; the per-frame fields it leaves alone are not compared.
struct FieldRange {
    // Printed when a comparison fails, since a byte range alone would not tell which field
    // differs.
    const char* name;
    // Counted from the start of SpectralState, also for fields inside a nested stage struct, so
    // one base pointer reaches them all.
    size_t offset;
    size_t size;
};
// The field path is used three times: as text for the name, for its offset and for its size. The
// sizeof operand is not evaluated, so std::declval needs no real object. An array field is covered
// whole, both channels included.
#define SHEEN_FIELD(f) FieldRange{#f, offsetof(SpectralState, f), sizeof(std::declval<SpectralState&>().f)}
// A field that the reset starts to define must be added here as well. Otherwise the mid-stream
// test neither dirties nor compares it and passes without noticing.
const FieldRange kResetFields[] = {
    SHEEN_FIELD(floorSustain.magnitudeFloor),
    SHEEN_FIELD(decay.decayRatio),
    SHEEN_FIELD(decay.trendRatio),
    SHEEN_FIELD(tail.tailMask),
    SHEEN_FIELD(tail.directShare),
    SHEEN_FIELD(tail.tailAccumulator),
    SHEEN_FIELD(tail.tailWeight),
    SHEEN_FIELD(spread.spreadCurve),
    SHEEN_FIELD(floorSustain.lowBandLevel),
    SHEEN_FIELD(floorSustain.lowBandPersistence),
    SHEEN_FIELD(floorSustain.sustainLevel),
    SHEEN_FIELD(floorSustain.sustainFactor),
    SHEEN_FIELD(historyCounter),
    SHEEN_FIELD(recentCounter),
    SHEEN_FIELD(power.powerEnvelope),
    SHEEN_FIELD(power.fullPower),
    SHEEN_FIELD(power.envelopeAverage),
    SHEEN_FIELD(power.noiseFloor),
    SHEEN_FIELD(directPath.similarity),
    SHEEN_FIELD(directPath.panWeight),
    SHEEN_FIELD(tailMix.componentDifference),
    SHEEN_FIELD(spread.spreadState),
    SHEEN_FIELD(detector.cutoffBin),
    SHEEN_FIELD(detector.cutoffContrast),
    SHEEN_FIELD(transient.transientLowState),
    SHEEN_FIELD(decay.decayChannelToggle),
};
#undef SHEEN_FIELD

// Both engines go through the same reset, one from zeroed memory and one from noise. Equal bytes
// afterwards show that the result does not depend on what was there before.
TEST(AnalysisReset, MidStreamResetRestoresEveryFieldAndClearsBothRings) {
    auto fresh = MakeAnalysisEngine();
    auto used = MakeAnalysisEngine();
    // Dirty every byte of the record and both rings, as a long run might.
    std::mt19937 rng(7);
    // The fixed seed repeats the same noise on each run, so a failure can be reproduced.
    std::uniform_real_distribution<float> any(-3.0f, 3.0f);
    SpectralState& s = used->spectral;
    for (const FieldRange& f : kResetFields) {
        auto* bytes = reinterpret_cast<unsigned char*>(&s) + f.offset;
        // Noise is written in float-sized steps, into integer fields such as the counters too,
        // where it leaves arbitrary bit patterns. Copying with memcpy avoids writing an integer
        // through a float pointer.
        for (size_t i = 0; i + sizeof(float) <= f.size; i += sizeof(float)) {
            const float v = any(rng);
            std::memcpy(bytes + i, &v, sizeof v);
        }
    }
    for (auto& ch : used->recentHistory)
        for (auto& row : ch)
            for (float& x : row) x = any(rng);
    for (auto& ch : used->magnitudeHistory)
        for (auto& row : ch)
            for (float& x : row) x = any(rng);

    // Called on the engine's own rings, as the fixture does, because the reset clears them along
    // with the record.
    ResetSpectralState(s, used->recentHistory, used->magnitudeHistory);

    const auto* a = reinterpret_cast<const unsigned char*>(&fresh->spectral);
    const auto* b = reinterpret_cast<const unsigned char*>(&s);
    for (const FieldRange& f : kResetFields)
        EXPECT_EQ(std::memcmp(a + f.offset, b + f.offset, f.size), 0) << f.name;
    EXPECT_EQ(std::memcmp(fresh->recentHistory, used->recentHistory, sizeof(RecentHistory)), 0);
    EXPECT_EQ(
        std::memcmp(fresh->magnitudeHistory, used->magnitudeHistory, sizeof(MagnitudeHistory)),
        0);
    // The comparison above proves the rings equal to those of the fresh engine. This one proves
    // that the value is positive zero, sampled at one bin in each slot of both channels.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kHistoryLength; ++k)
            EXPECT_EQ(Bits(used->magnitudeHistory[c][k][17]), 0u);
}

}  // namespace
}  // namespace sheen
