// Every stage set against the portable one, stage by stage, on engine states
// whose arrays hold special-rich data (NaN, infinities, subnormals, both
// zeros, huge values): each stage must leave the same bits in every array.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_stages.h"
#include "enhance/enhance_stages.h"
#include "engine/engine_state.h"
#include "enhance/detector_state.h"
#include "special_values.h"
#include "unit/analysis_fixture.h"

namespace {

using sheen::EngineState;
using sheen::Isa;

// The float arrays of the engine that the stages read or write.
#define SHEEN_STAGE_FIELDS(X)                                                                      \
    X(ring)                                                                                        \
    X(overlap) X(spectra) X(recentHistory) X(magnitudeHistory) X(spectral.synthRe) X(              \
        spectral.synthIm) X(spectral.floorSustain.magnitudeFloor) X(spectral.decay.decayRatio)     \
        X(spectral.decay.trendRatio) X(spectral.tail.tailMask) X(spectral.tail.directShare) X(     \
            spectral.tail.tailAccumulator) X(spectral.tail.tailWeight) X(spectral.scratch)         \
            X(spectral.powerSpectrum) X(spectral.magnitudeSpectrum) X(spectral.spread.spreadCurve) \
                X(spectral.floorSustain.lowBandLevel) X(spectral.floorSustain.lowBandPersistence)  \
                    X(spectral.floorSustain.sustainLevel) X(spectral.floorSustain.sustainFactor)   \
                        X(spectral.power.powerEnvelope) X(spectral.power.fullPower)                \
                            X(spectral.power.envelopeAverage) X(spectral.enhanced)                 \
                                X(spectral.power.noiseFloor) X(spectral.transient.transientMask)   \
                                    X(spectral.spread.spreadGain)                                  \
                                        X(spectral.directPath.similarity)                          \
                                            X(spectral.directPath.panWeight)                       \
                                                X(spectral.tailMix.componentDifference)            \
                                                    X(spectral.spread.spreadState)                 \
                                                        X(spectral.transient.transientLowState)

// Locates one float array inside EngineState by its byte offset, so that filling and comparing can
// walk arrays of different shapes with one loop.
struct Field {
    const char* name;
    size_t offset;
    // Counts floats, not bytes, over all dimensions together: a member declared float[4][256]
    // would be one run of 1024.
    size_t count;
};

// The member must be an array stored inside EngineState itself. For a pointer, sizeof would give
// the size of the pointer, and SpecialEngine would overwrite the address with test data. That is
// why the list names spectra and not the row pointers in spectral.spectrum.
#define SHEEN_FIELD_ENTRY(field) \
    Field{#field, offsetof(EngineState, field), sizeof(EngineState::field) / sizeof(float)},
// The position in this table also feeds the seed in SpecialEngine, so inserting an entry changes
// the data of the arrays after it.
const Field kFields[] = {SHEEN_STAGE_FIELDS(SHEEN_FIELD_ENTRY)};
#undef SHEEN_FIELD_ENTRY

// The result points into e and lives no longer than it does. Nothing is checked here, so callers
// must stay within f.count floats.
float* FieldOf(EngineState& e, const Field& f) {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&e) + f.offset);
}

// A reset engine whose arrays are then overwritten with special-rich data;
// the slot tables and counters stay valid.
std::unique_ptr<EngineState> SpecialEngine(uint32_t seed, int frame) {
    // The engine has to be built first, because the fill below replaces only the listed arrays and
    // leaves each other member as the fixture set it.
    auto engine = sheen::testing::MakeAnalysisEngine();
    // Each array gets its own sequence, yet the same seed gives the same engine again: seed 1
    // starts array 0 at 7919 and array 1 at 7920, seed 2 starts at 15838.
    for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
        const std::vector<float> data = SpecialRichData(static_cast<int>(kFields[i].count),
                                                        seed * 7919u + static_cast<uint32_t>(i));
        // Copying bytes keeps NaN payloads and the signs of zeros exactly as generated. The vector
        // holds kFields[i].count floats, so the copy ends with the array.
        std::memcpy(FieldOf(*engine, kFields[i]), data.data(), data.size() * sizeof(float));
    }
    sheen::testing::SetFrameSlots(engine->spectral, frame);
    // Follows the parity of the frame, so the seeds used below reach both values: frames 13 and 39
    // give 1, frame 26 gives 0.
    engine->spectral.decay.decayChannelToggle = frame & 1;
    return engine;
}

// Copying the struct also copies the row pointers in spectral.spectrum, which would still point
// into the spectra of e. They are aimed at the copy's own rows. Otherwise both runs would work on
// the spectra of the shared start engine, the second would begin from what the first left there,
// and the comparison would look at untouched copies.
std::unique_ptr<EngineState> CopyOf(const EngineState& e) {
    auto copy = std::make_unique<EngineState>(e);
    for (int row = 0; row < 4; ++row) copy->spectral.spectrum[row] = copy->spectra[row];
    return copy;
}

struct StageCase {
    const char* name;
    // Called once per stage set, each time on a fresh copy, so it must take all engine data from
    // its argument and hold only constants itself.
    std::function<void(EngineState&)> run;
};

// Builds the calls to compare. Each case starts from the same kind of filled engine and not from
// the output of the case before it, so the order of the list has no effect and a difference
// belongs to the case named in the message.
std::vector<StageCase> StageCases() {
    using namespace sheen;
    std::vector<StageCase> cases = {
        {"ComputeMagnitudes",
         [](EngineState& e) {
             ComputeMagnitudes(SpectralFrameOf(e.spectral), e.magnitudeHistory);
         }},
        {"UpdateFloorAndSustain",
         [](EngineState& e) {
             UpdateFloorAndSustain(SpectralFrameOf(e.spectral), e.spectral.decay,
                                   e.spectral.floorSustain);
         }},
        {"UpdateDecayEstimates",
         [](EngineState& e) {
             UpdateDecayEstimates(SpectralFrameOf(e.spectral), e.spectral.floorSustain,
                                  tuning::kDecayCapSlope, e.spectral.decay, e.magnitudeHistory);
         }},
        {"EstimateTail",
         [](EngineState& e) {
             EstimateTail(SpectralFrameOf(e.spectral), e.spectral.floorSustain,
                          tuning::kLowBinWeight, e.spectral.decay, e.spectral.tail,
                          e.spectral.scratch, e.recentHistory);
         }},
        {"UpdateTailMask",
         [](EngineState& e) {
             UpdateTailMask(SpectralFrameOf(e.spectral), e.spectral.floorSustain,
                            e.spectral.scratch, e.spectral.tail, e.recentHistory,
                            e.magnitudeHistory);
         }},
        {"UpdatePowerTracking", [](EngineState& e) { UpdatePowerTracking(e.spectral); }},
        {"MixTailComponents",
         [](EngineState& e) {
             MixTailComponents(e.spectral, FrameGains{1.0f, 0.8f, 5.05f, 0.6f, 1.0f});
         }},
        {"MixTailComponents low level",
         [](EngineState& e) {
             // Differs from the case above only in the first gain, 0.7 in place of 1.0.
             MixTailComponents(e.spectral, FrameGains{0.7f, 0.8f, 5.05f, 0.6f, 1.0f});
         }},
        {"ApplySpreadingLiftStereo",
         [](EngineState& e) { ApplySpreadingLiftStereo(e.spectral, 1.0f); }},
        {"EnhanceSpectra",
         [](EngineState& e) { EnhanceSpectra(e.spectral, e.magnitudeHistory, e.sampleRate); }},
        {"ProcessSpectralFrame", [](EngineState& e) { ProcessSpectralFrame(e); }},
    };
    // Default gains, and gains away from them (low level and cap).
    for (const FrameGains gains : {FrameGains{1.0f, 0.8f, 5.05f, 0.6f, 1.0f},
                                   FrameGains{0.5f, 2.0f, 1.5f, 0.2f, 0.7f}}) {
        // The gains are captured by value because the loop variable is gone by the time the case
        // runs.
        cases.push_back(
            {"MixDirectPath", [gains](EngineState& e) { MixDirectPath(e.spectral, gains); }});
    }
    // AVX2 registers hold 8 floats and NEON registers 4. 256 divides evenly by both, while 77
    // leaves 5 and 1 elements over (9 * 8 + 5, 19 * 4 + 1). A count of 0 covers the empty call.
    for (int32_t n : {256, 77, 0}) {
        cases.push_back({"ApplySpreadingLift", [n](EngineState& e) {
                             SpectralState& s = e.spectral;
                             ApplySpreadingLift({s.spectrum[1], s.spectrum[3], s.enhanced[2],
                                                 s.enhanced[3], s.power.fullPower[1],
                                                 s.spread.spreadGain[1], s.spread.spreadState[1]},
                                                {s.spread.spreadCurve, tuning::kSpreadWeight, 0.9f, n});
                         }});
    }
    // 512 fills whole registers, and 37 leaves a remainder for either width: 4 * 8 + 5 and 9 * 4 +
    // 1.
    for (int32_t n : {512, 37}) {
        cases.push_back({"TrackPower", [n](EngineState& e) {
                             TrackPower(e.spectral.power.fullPower[0],
                                        e.spectral.power.powerEnvelope[0], 0.95f, 1.5f, n);
                         }});
    }
    // Two cuts times two counts give four cases. 13 is one AVX2 register plus 5 floats, or three
    // NEON registers plus 1.
    for (float cut : {255.0f, 100.0f}) {
        for (int32_t n : {256, 13}) {
            cases.push_back(
                {"ExtractTransients", [cut, n](EngineState& e) {
                     // Bound inside the lambda, so the rows refer to the engine of the current
                     // run.
                     SpectralState& s = e.spectral;
                     const TransientRows rows{s.spectrum[0],
                                              s.spectrum[2],
                                              s.enhanced[0],
                                              s.enhanced[1],
                                              s.synthRe,
                                              s.synthIm,
                                              s.power.fullPower[0],
                                              e.magnitudeHistory[0][5],
                                              s.power.noiseFloor[0],
                                              s.transient.transientMask[0],
                                              &s.transient.transientLowState[0]};
                     ExtractTransients(rows, TransientSettings{cut, 50.0f, 1.0f, 1.5f, n});
                 }});
        }
    }
    return cases;
}

class Isas : public ::testing::Test {
protected:
    // Forcing a set outlasts the test that does it. GoogleTest calls TearDown after a failed
    // ASSERT or a skip too, so later tests start on the best set again.
    void TearDown() override { sheen::ForceIsa(sheen::BestIsa()); }
};

// The vector stage sets this CPU and build have: AVX2 on x86-64, NEON on
// AArch64.
std::vector<Isa> VectorIsas() {
    // Portable is left out because it is the reference. An empty result tells the caller to skip.
    std::vector<Isa> paths;
    for (Isa path : {Isa::Avx2, Isa::Neon})
        if (sheen::CpuSupportsIsa(path)) paths.push_back(path);
    return paths;
}

// Runs each case twice from one start state, first on the portable set and then on a vector set,
// and compares all listed arrays.
TEST_F(Isas, EveryStageGivesThePortableBits) {
    const std::vector<Isa> vectorPaths = VectorIsas();
    if (vectorPaths.empty())
        GTEST_SKIP() << "this CPU (or build) has no vector stage set: nothing to compare";
    // The detector state lives outside EngineState, so copying engines does not isolate it. It is
    // saved here and put back at the end.
    const sheen::DetectorShared saved = sheen::ReadDetectorState();
    for (const Isa vectorPath : vectorPaths) {
        for (const StageCase& sc : StageCases()) {
            for (uint32_t seed : {1u, 2u, 3u}) {
                const int frame = static_cast<int>(seed * 13u);
                // Both runs copy this one engine, so it does not matter which stage set was active
                // while it was built.
                const auto start = SpecialEngine(seed, frame);
                std::unique_ptr<EngineState> results[2];
                const Isa paths[2] = {Isa::Portable, vectorPath};
                for (int p = 0; p < 2; ++p) {
                    results[p] = CopyOf(*start);
                    // Without this reset the second run would see whatever detector state the
                    // first one left behind.
                    sheen::WriteDetectorState(sheen::kDetectorInitial);
                    // Must come before the run, and must succeed, or the results would not belong
                    // to the set they are compared as.
                    ASSERT_TRUE(sheen::ForceIsa(paths[p]));
                    sc.run(*results[p]);
                }
                // Arrays that a stage should leave alone are compared as well, which also catches
                // a stray write.
                for (const Field& f : kFields) {
                    const float* expected = FieldOf(*results[0], f);
                    const float* actual = FieldOf(*results[1], f);
                    for (size_t i = 0; i < f.count; ++i) {
                        // Zeros of different sign count as a difference (0x00000000 against
                        // 0x80000000), while 0x7fc00000 and 0xffc00000 match because both are NaN.
                        ASSERT_TRUE(SameBitsOrBothNaN(actual[i], expected[i]))
                            << sc.name << " seed " << seed << ": " << f.name << "[" << i << "] "
                            << sheen::IsaName(vectorPath) << " " << actual[i] << " (0x"
                            << std::hex << Bits(actual[i]) << ") vs portable " << expected[i]
                            << " (0x" << Bits(expected[i]) << ")";
                    }
                }
            }
        }
    }
    sheen::WriteDetectorState(saved);
}

TEST_F(Isas, ForcedPathIsTheActiveOne) {
    // Gives the loop a known set, against which a refused request can be seen to change nothing.
    ASSERT_TRUE(sheen::ForceIsa(Isa::Portable));
    EXPECT_EQ(sheen::ActiveIsa(), Isa::Portable);
    bool anyVector = false;
    for (Isa path : {Isa::Avx2, Isa::Neon}) {
        if (!sheen::CpuSupportsIsa(path)) {
            // A set the CPU or build lacks is refused and changes nothing.
            EXPECT_FALSE(sheen::ForceIsa(path)) << sheen::IsaName(path);
            EXPECT_EQ(sheen::ActiveIsa(), Isa::Portable);
            continue;
        }
        anyVector = true;
        ASSERT_TRUE(sheen::ForceIsa(path));
        EXPECT_EQ(sheen::ActiveIsa(), path);
        // Returns to the portable set for the next turn: if Avx2 was accepted and Neon is then
        // refused, the check above still expects Portable.
        ASSERT_TRUE(sheen::ForceIsa(Isa::Portable));
    }
    // Skips only after the loop, so the refusals are checked even on a machine without vector
    // sets.
    if (!anyVector) GTEST_SKIP() << "this CPU (or build) has no vector stage set to select";
}

}  // namespace
