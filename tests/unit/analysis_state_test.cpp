// Tuning defaults, their copy into the spectral state, and the spectral reset.
#include <cstring>
#include <random>

#include "unit/analysis_fixture.h"

namespace sheen {
namespace {

using testing::Bits;
using testing::MakeAnalysisEngine;

// Pointers to members let one table drive both the defaults test and the copy test, pairing each
// tuning value with the state field that must receive it.
struct TuningField {
    const char* name;
    float TuningParams::*tuning;
    float SpectralState::*state;  // null for spare0, which is not copied
    float defaultValue;
};

// A new tuning value needs a row here, because neither test notices a field that the table lacks.
// The defaults are those before the reset, which replaces some of them in the state, such as 65 by
// 60 for synthesisGain.
const TuningField kTuningFields[] = {
    {"spare0", &TuningParams::spare0, nullptr, 0.0f},
    {"lowBinWeight", &TuningParams::lowBinWeight, &SpectralState::lowBinWeight, 7.0f},
    {"decayCapSlope", &TuningParams::decayCapSlope, &SpectralState::decayCapSlope, 0.02f},
    {"effectLevel", &TuningParams::effectLevel, &SpectralState::effectLevel, 100.0f},
    {"similarityBoost", &TuningParams::similarityBoost, &SpectralState::similarityBoost, 80.0f},
    {"crossfeed", &TuningParams::crossfeed, &SpectralState::crossfeed, 60.0f},
    {"directGain", &TuningParams::directGain, &SpectralState::directGain, 100.0f},
    {"synthesisGain", &TuningParams::synthesisGain, &SpectralState::synthesisGain, 65.0f},
    {"panBoost", &TuningParams::panBoost, &SpectralState::panBoost, 80.0f},
    {"componentGain", &TuningParams::componentGain, &SpectralState::componentGain, 100.0f},
    {"transientGain", &TuningParams::transientGain, &SpectralState::transientGain, 50.0f},
    {"spreadWeight", &TuningParams::spreadWeight, &SpectralState::spreadWeight, 3.8f},
    {"outputLevel", &TuningParams::outputLevel, &SpectralState::outputLevel, 72.0f},
    {"coreBypass", &TuningParams::coreBypass, &SpectralState::coreBypass, 0.0f},
    {"levelTracking", &TuningParams::levelTracking, &SpectralState::levelTracking, 1.0f},
    {"wetMix", &TuningParams::wetMix, &SpectralState::wetMix, 100.0f},
    {"highBandShift", &TuningParams::highBandShift, &SpectralState::highBandShift, 0.0f},
    {"transientLowGain", &TuningParams::transientLowGain, &SpectralState::transientLowGain,
     1.5f},
    {"transientLowScale", &TuningParams::transientLowScale, &SpectralState::transientLowScale,
     1.0f},
    {"spare19", &TuningParams::spare19, &SpectralState::spare19, 0.0f},
};

TEST(AnalysisTuning, DefaultsOverwriteEveryValue) {
    TuningParams tuning;
    // A field that SetDefaultTuning skips stays NaN, so its bits can't match the default. Without
    // this fill, leftover memory could happen to hold the right value.
    std::memset(&tuning, 0xff, sizeof tuning);  // NaN everywhere
    SetDefaultTuning(tuning);
    // Comparing bits is stricter than comparing floats: it tells 0.0 from -0.0 and gives a
    // definite answer for NaN.
    for (const TuningField& f : kTuningFields)
        EXPECT_EQ(Bits(tuning.*f.tuning), Bits(f.defaultValue)) << f.name;
}

TEST(AnalysisTuning, ApplyCopiesEachValueIntoItsOwnField) {
    auto engine = MakeAnalysisEngine();
    SpectralState& s = engine->spectral;
    const float frameGainBefore = s.frameGain;
    TuningParams tuning;
    int i = 0;
    // Each field gets a value of its own, from 1000.25 for the first row to 1019.25 for the last,
    // all exact in float. A copy into the wrong field therefore shows up in the comparison.
    for (const TuningField& f : kTuningFields) tuning.*f.tuning = 1000.25f + static_cast<float>(i++);
    ApplyTuning(tuning, engine->spectral);
    for (const TuningField& f : kTuningFields) {
        // Reading through a null member pointer is undefined, so the uncopied row has to be
        // skipped before the comparison.
        if (f.state == nullptr) continue;
        EXPECT_EQ(Bits(s.*f.state), Bits(tuning.*f.tuning)) << f.name;
    }
    // frameGain has no tuning value of its own. The reset starts it at 72, the same as
    // outputLevel, but copying the tuning alone must leave it as it was.
    EXPECT_EQ(Bits(s.frameGain), Bits(frameGainBefore));
}

// These are the values after both steps, the tuning copy and then the reset. Three of them differ
// from the tuning defaults because the reset has the last word: synthesisGain goes from 65 to 60,
// levelTracking from 1 to 0, and spreadWeight away from 3.8.
TEST(AnalysisReset, ScalarsAfterTuningAndReset) {
    auto engine = MakeAnalysisEngine();
    const SpectralState& s = engine->spectral;
    struct Case {
        const char* name;
        float value;
        // Expected values are kept as bit patterns so that a change in the last bit of a computed
        // constant also fails.
        uint32_t bits;
    };
    const Case cases[] = {
        {"synthesisGain", s.synthesisGain, Bits(60.0f)},
        {"spreadWeight", s.spreadWeight, 0x4079999au},
        {"levelTracking", s.levelTracking, Bits(0.0f)},
        {"effectLevel", s.effectLevel, Bits(100.0f)},
        {"lowBinWeight", s.lowBinWeight, Bits(7.0f)},
        {"decayCapSlope", s.decayCapSlope, Bits(0.02f)},
        {"spare19", s.spare19, Bits(0.0f)},
        {"tailMaskBlendLow", s.tail.tailMaskBlendLow, 0x3f38240bu},
        {"tailMaskBlendHigh", s.tail.tailMaskBlendHigh, 0x3f5c779au},
        {"decayRootExponent", s.decay.decayRootExponent, Bits(0.05f)},
        {"historyCounter", s.historyCounter, Bits(0.0f)},
        {"recentCounter", s.recentCounter, Bits(0.0f)},
        {"frameGain", s.frameGain, Bits(72.0f)},
        {"outputLevel", s.outputLevel, Bits(72.0f)},
        {"similarityBoost", s.similarityBoost, Bits(80.0f)},
        {"crossfeed", s.crossfeed, Bits(60.0f)},
        {"directGain", s.directGain, Bits(100.0f)},
        {"panBoost", s.panBoost, Bits(80.0f)},
        {"componentGain", s.componentGain, Bits(100.0f)},
        {"transientGain", s.transientGain, Bits(50.0f)},
        {"coreBypass", s.coreBypass, Bits(0.0f)},
        {"wetMix", s.wetMix, Bits(100.0f)},
        {"highBandShift", s.highBandShift, Bits(0.0f)},
        {"transientLowGain", s.transientLowGain, Bits(1.5f)},
        {"transientLowScale", s.transientLowScale, Bits(1.0f)},
        {"cutoffBin", s.detector.cutoffBin[1], Bits(128.0f)},
        {"cutoffContrast", s.detector.cutoffContrast[1], Bits(0.25f)},
        {"transientLowState", s.transient.transientLowState[1], Bits(1.0f)},
        {"sustainLevel", s.floorSustain.sustainLevel[1], Bits(0.0f)},
        {"sustainFactor", s.floorSustain.sustainFactor[1], Bits(1.0f)},
    };
    for (const Case& c : cases) EXPECT_EQ(Bits(c.value), c.bits) << c.name;
    EXPECT_EQ(s.decay.decayLagNear, 20);
    EXPECT_EQ(s.decay.decayLagFar, 40);
    // Starting at 0 makes the first decay run learn channel 0, after which the toggle stands at 1.
    EXPECT_EQ(s.decay.decayChannelToggle, 0);
}

// The first frames build on these values, and other tests derive their expected numbers from them,
// so changing one here shifts results elsewhere.
TEST(AnalysisReset, ArraysHoldTheirStartValues) {
    auto engine = MakeAnalysisEngine();
    const SpectralState& s = engine->spectral;
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kBinCount; ++k) {
            // This is the bit pattern of 0.98f. Over the 64 low-band bins it gives a trend sum of
            // 62.72, which puts the sustain factor at 1 right after a reset.
            EXPECT_EQ(Bits(s.decay.decayRatio[c][k]), 0x3f7ae148u);
            EXPECT_EQ(Bits(s.decay.trendRatio[c][k]), 0x3f7ae148u);
            // From a zero floor, the first frame lifts the floor to 1e-5 of the magnitude, times
            // 1.005.
            EXPECT_EQ(s.floorSustain.magnitudeFloor[c][k], 0.0f);
            EXPECT_EQ(s.tail.tailMask[c][k], 0.0f);
            // A share of 1 passes the magnitude less its floor unchanged into the recent ring.
            EXPECT_EQ(s.tail.directShare[c][k], 1.0f);
            EXPECT_EQ(s.tail.tailAccumulator[c][k], 0.0f);
            // The first smoothing step starts from 0.4: 0.95 * 0.4 + 0.05 * 0.0747860 = 0.3837393.
            EXPECT_EQ(s.tail.tailWeight[c][k], 0.4f);
            EXPECT_EQ(s.power.noiseFloor[c][k], 1e-5f);
            EXPECT_EQ(s.directPath.panWeight[c][k], 1e-5f);
            EXPECT_EQ(s.spread.spreadState[c][k], 1e-5f);
        }
        for (int k = 0; k < kSpectrumBins; ++k) {
            EXPECT_EQ(s.power.powerEnvelope[c][k], 1.0f);
            EXPECT_EQ(s.power.fullPower[c][k], 1e-5f);
            EXPECT_EQ(s.power.envelopeAverage[c][k], 1e-5f);
        }
        for (int j = 0; j < 64; ++j) {
            // A zero level is what lets silent bins count as above the level in the first frame
            // after a reset.
            EXPECT_EQ(s.floorSustain.lowBandLevel[c][j], 0.0f);
            EXPECT_EQ(s.floorSustain.lowBandPersistence[c][j], 0.0f);
        }
    }
    // These arrays have no channel index; one set of values serves both channels.
    for (int k = 0; k < kBinCount; ++k) {
        EXPECT_EQ(s.directPath.similarity[k], 1e-5f);
        EXPECT_EQ(s.tailMix.componentDifference[k], 1e-5f);
    }
}

// The sample points fit 0.725 / (1 + exp(-0.4453 * (k - 9.6))). At bin 8 that gives about 0.239,
// which is raised to 0.25, while bin 9 at 0.314 is the first above the floor.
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
    // Between the sample points only the shape is checked: the curve may not pass 0.725 or drop
    // from one bin to the next.
    for (int k = 0; k < kBinCount; ++k) {
        EXPECT_LE(curve[k], 0.725f) << k;
        if (k > 0) EXPECT_GE(curve[k], curve[k - 1]) << k;
    }
    // At bin 40 the curve is still about 1e-6 short of its limit, hence the tolerance; by bin 255
    // the gap is lost in float rounding and equality holds.
    EXPECT_NEAR(curve[40], 0.725f, 2e-6);
    EXPECT_EQ(curve[255], 0.725f);
}

// Every field that the reset (with the tuning copy before it) defines, as a
// byte range; the per-frame fields it leaves alone are not compared.
struct FieldRange {
    const char* name;
    size_t offset;
    size_t size;
};
// The argument may name a nested member such as tail.tailMask. It serves as the printed name, the
// offset and the size; declval appears only inside sizeof, so no state object is created.
#define SHEEN_FIELD(f) FieldRange{#f, offsetof(SpectralState, f), sizeof(std::declval<SpectralState&>().f)}
// The mid-stream test dirties and compares just these ranges. A field newly set by the reset has
// to be added here, or a reset that forgets it goes unnoticed.
const FieldRange kResetFields[] = {
    SHEEN_FIELD(floorSustain.magnitudeFloor),     SHEEN_FIELD(tail.tailMaskBlendLow),
    SHEEN_FIELD(tail.tailMaskBlendHigh),  SHEEN_FIELD(decay.decayRatio),
    SHEEN_FIELD(decay.trendRatio),         SHEEN_FIELD(tail.tailMask),
    SHEEN_FIELD(tail.directShare),        SHEEN_FIELD(tail.tailAccumulator),
    SHEEN_FIELD(tail.tailWeight),         SHEEN_FIELD(spread.spreadCurve),
    SHEEN_FIELD(floorSustain.lowBandLevel),       SHEEN_FIELD(floorSustain.lowBandPersistence),
    SHEEN_FIELD(floorSustain.sustainLevel),       SHEEN_FIELD(floorSustain.sustainFactor),
    SHEEN_FIELD(historyCounter),     SHEEN_FIELD(recentCounter),
    SHEEN_FIELD(decay.decayLagNear),       SHEEN_FIELD(decay.decayLagFar),
    SHEEN_FIELD(decay.decayRootExponent),  SHEEN_FIELD(lowBinWeight),
    SHEEN_FIELD(decayCapSlope),      SHEEN_FIELD(power.powerEnvelope),
    SHEEN_FIELD(power.fullPower),          SHEEN_FIELD(power.envelopeAverage),
    SHEEN_FIELD(power.noiseFloor),         SHEEN_FIELD(directPath.similarity),
    SHEEN_FIELD(directPath.panWeight),          SHEEN_FIELD(tailMix.componentDifference),
    SHEEN_FIELD(spread.spreadState),        SHEEN_FIELD(detector.cutoffBin),
    SHEEN_FIELD(detector.cutoffContrast),     SHEEN_FIELD(transient.transientLowState),
    SHEEN_FIELD(effectLevel),        SHEEN_FIELD(similarityBoost),
    SHEEN_FIELD(crossfeed),          SHEEN_FIELD(directGain),
    SHEEN_FIELD(synthesisGain),      SHEEN_FIELD(panBoost),
    SHEEN_FIELD(componentGain),      SHEEN_FIELD(transientGain),
    SHEEN_FIELD(spreadWeight),       SHEEN_FIELD(frameGain),
    SHEEN_FIELD(outputLevel),        SHEEN_FIELD(coreBypass),
    SHEEN_FIELD(levelTracking),      SHEEN_FIELD(wetMix),
    SHEEN_FIELD(highBandShift),      SHEEN_FIELD(transientLowGain),
    SHEEN_FIELD(transientLowScale),  SHEEN_FIELD(spare19),
    SHEEN_FIELD(decay.decayChannelToggle),
};
#undef SHEEN_FIELD

// A used engine must match a fresh one after the reset. Both the record and the rings are dirtied
// first, so a field the reset leaves out keeps its random value and fails.
TEST(AnalysisReset, MidStreamResetRestoresEveryFieldAndClearsBothRings) {
    auto fresh = MakeAnalysisEngine();
    auto used = MakeAnalysisEngine();
    // Dirty every byte of the record and both rings, as a long run might.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-3.0f, 3.0f);
    SpectralState& s = used->spectral;
    // Values are written as raw float bytes through memcpy, which also covers the integer fields:
    // the decay lags and the channel toggle get meaningless numbers that only the reset can put
    // right. Fields outside the table keep what the engine set up.
    for (const FieldRange& f : kResetFields) {
        auto* bytes = reinterpret_cast<unsigned char*>(&s) + f.offset;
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

    TuningParams tuning;
    SetDefaultTuning(tuning);
    // The tuning copy has to come before the reset. Run afterwards, it would put synthesisGain
    // back to 65 and levelTracking to 1, and the comparison with the fresh engine would fail.
    ApplyTuning(tuning, used->spectral);
    ResetSpectralState(s, used->recentHistory, used->magnitudeHistory);

    const auto* a = reinterpret_cast<const unsigned char*>(&fresh->spectral);
    const auto* b = reinterpret_cast<const unsigned char*>(&s);
    // Comparing range by range keeps the per-frame fields and any padding out of the result, and a
    // failure names the field.
    for (const FieldRange& f : kResetFields)
        EXPECT_EQ(std::memcmp(a + f.offset, b + f.offset, f.size), 0) << f.name;
    EXPECT_EQ(std::memcmp(fresh->recentHistory, used->recentHistory, sizeof(RecentHistory)), 0);
    EXPECT_EQ(
        std::memcmp(fresh->magnitudeHistory, used->magnitudeHistory, sizeof(MagnitudeHistory)),
        0);
    // Matching the fresh engine shows only that both rings hold the same bytes. This samples one
    // bin in each slot to show that the common value is zero.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kHistoryLength; ++k)
            EXPECT_EQ(Bits(used->magnitudeHistory[c][k][17]), 0u);
}

}  // namespace
}  // namespace sheen
