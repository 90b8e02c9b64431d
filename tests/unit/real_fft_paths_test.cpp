// The vector paths of the engine's transforms against the portable path, bit
// for bit: the 1024-point real transform, the analysis and synthesis of a
// channel with their framing, and a stream through the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "transforms/real_fft.h"
#include "enhance/detector_state.h"
#include "float_bits.h"
#include "interface_test_support.h"
#include "special_values.h"

namespace {

using sheen::FftPath;
using sheen_test::InstancePtr;
using sheen_test::MakeInstance;
using Vec = std::vector<float>;

std::vector<FftPath> SupportedVectorPaths() {
    std::vector<FftPath> paths;
    for (FftPath p : {FftPath::Sse2, FftPath::Avx2, FftPath::Neon})
        if (sheen::CpuSupportsFftPath(p)) paths.push_back(p);
    return paths;
}

// Restores the start-up instruction set after tests that force one.
class FftPaths : public ::testing::Test {
protected:
    void TearDown() override { sheen::ForceIsa(sheen::BestIsa()); }
};

const sheen::FftPathTable& TableOf(FftPath path) { return sheen::FftPathTableOf(path); }

// Where two NaNs meet, which one comes out is not fixed even for the portable
// code: the compiler may order a commutative operation's operands either way.
// Every other result must match bit for bit.
void ExpectSameBits(const float* actual, const float* expected, size_t count, const std::string& what) {
    for (size_t i = 0; i < count; ++i) {
        if (std::isnan(actual[i]) && std::isnan(expected[i])) continue;
        ASSERT_EQ(Bits(actual[i]), Bits(expected[i]))
            << what << " element " << i << ": " << actual[i] << " vs " << expected[i];
    }
}

// Kinds of transform input. Finite: zeros of both signs, subnormals and
// numbers over a wide range. Special: every class, mostly NaN out. One
// infinity: finite data but for one element, whose products with zero
// twiddle parts make NaNs in some bins only. Tiny and huge: finite data
// scaled so that the results round into the subnormal range or overflow,
// where the order of two exact-looking scalings shows.
enum class Input { Finite, Special, OneInfinity, Tiny, Huge };

Vec TransformInput(size_t n, Input kind, uint32_t seed) {
    Vec v = SpecialRichData(static_cast<int>(n), seed);
    if (kind != Input::Special)
        for (float& x : v)
            if (!std::isfinite(x) || std::fabs(x) > 1e6f) x = 0.25f;
    if (kind == Input::OneInfinity) v[5] = std::numeric_limits<float>::infinity();
    if (kind == Input::Tiny || kind == Input::Huge) {
        // Mantissas only, at one magnitude: sums of 512 of them land in the
        // subnormal range after the scalings, or past the largest float.
        const int exponent = kind == Input::Tiny ? -122 : 124;
        for (float& x : v) {
            int unused;
            x = std::ldexp(std::frexp(x, &unused), exponent);
        }
    }
    return v;
}

const Input kInputs[] = {Input::Finite, Input::Special, Input::OneInfinity, Input::Tiny,
                         Input::Huge};

TEST_F(FftPaths, RealTransformGivesThePortableBits) {
    for (int direction : {+1, -1}) {
        for (Input kind : kInputs) {
            const Vec input = TransformInput(1024, kind, 11u + static_cast<uint32_t>(kind));
            Vec reference = input;
            TableOf(FftPath::Portable).realFft1024(reference.data(), direction);
            for (FftPath path : SupportedVectorPaths()) {
                Vec data = input;
                TableOf(path).realFft1024(data.data(), direction);
                ExpectSameBits(data.data(), reference.data(), data.size(),
                               std::string(sheen::FftPathName(path)) + " direction " +
                                   std::to_string(direction) + " input " +
                                   std::to_string(static_cast<int>(kind)));
            }
        }
    }
}

// Everything one frame's analysis and synthesis read, filled from one seed.
void FillFrameInputs(sheen::EngineState& e, Input kind, uint32_t seed) {
    e.ringIndex = 1;
    const auto fill = [&](float* row, size_t count, uint32_t salt) {
        const Vec v = TransformInput(count, kind, seed * 31u + salt);
        std::memcpy(row, v.data(), count * sizeof(float));
    };
    for (int row = 0; row < 4; ++row) {
        fill(e.ring[1][row], sheen::kHop, 1u + static_cast<uint32_t>(row));
        fill(e.overlap[row], sheen::kHop, 5u + static_cast<uint32_t>(row));
    }
    fill(e.spectral.synthRe, 514, 9u);
    fill(e.spectral.synthIm, 514, 10u);
}

// One frame's framing on the given path: both analyses, then both
// syntheses of the same input spectrum (the stages in between do not depend
// on the path).
void RunFrameFraming(sheen::EngineState& e, FftPath path) {
    const sheen::FftPathTable& table = TableOf(path);
    sheen::AnalyzeChannel(0, e, table);
    sheen::AnalyzeChannel(1, e, table);
    // The syntheses read the processed spectra in the spectrum rows: give
    // both the special-rich test spectrum instead of the analyses' results.
    sheen::SpectralState& s = e.spectral;
    for (int c = 0; c < 2; ++c) {
        std::memcpy(s.spectrum[c], s.synthRe, sizeof s.synthRe);
        std::memcpy(s.spectrum[c + 2], s.synthIm, sizeof s.synthIm);
    }
    sheen::SynthesizeChannel(2, e, table);
    sheen::SynthesizeChannel(3, e, table);
}

TEST_F(FftPaths, AnalysisAndSynthesisGiveThePortableBits) {
    for (Input kind : kInputs) {
        InstancePtr reference = MakeInstance(32);
        ASSERT_TRUE(reference);
        FillFrameInputs(reference->engine, kind, 3u);
        RunFrameFraming(reference->engine, FftPath::Portable);
        const sheen::EngineState& want = reference->engine;
        for (FftPath path : SupportedVectorPaths()) {
            InstancePtr instance = MakeInstance(32);
            ASSERT_TRUE(instance);
            FillFrameInputs(instance->engine, kind, 3u);
            RunFrameFraming(instance->engine, path);
            const sheen::EngineState& got = instance->engine;
            const std::string where =
                std::string(sheen::FftPathName(path)) + " input " + std::to_string(static_cast<int>(kind));
            ExpectSameBits(&got.spectra[0][0], &want.spectra[0][0], 4 * 514, where + " spectra");
            ExpectSameBits(&got.overlap[0][0], &want.overlap[0][0], 4 * sheen::kHop, where + " overlap");
            ExpectSameBits(&got.ring[1][0][0], &want.ring[1][0][0], 4 * sheen::kHop, where + " ring");
            ExpectSameBits(&got.snapshot[0][0], &want.snapshot[0][0], 2 * 1024, where + " snapshot");
        }
    }
}

// Steady tones up to 10.7 kHz: band-limited, so the detector synthesises the
// upper band and every stage between analysis and synthesis does work.
void BandLimitedTones(Vec in[2], size_t length) {
    constexpr int kTones = 72;
    for (int c = 0; c < 2; ++c) {
        in[c].resize(length);
        double re[kTones], im[kTones], stepRe[kTones], stepIm[kTones];
        for (int t = 0; t < kTones; ++t) {
            const double w = 6.283185307179586 * (60.0 + 150.0 * t + 23.0 * c) / 48000.0;
            stepRe[t] = std::cos(w);
            stepIm[t] = std::sin(w);
            re[t] = std::cos(0.7 * t);
            im[t] = std::sin(0.7 * t);
        }
        for (size_t i = 0; i < length; ++i) {
            double sum = 0.0;
            for (int t = 0; t < kTones; ++t) {
                const double r = re[t] * stepRe[t] - im[t] * stepIm[t];
                im[t] = re[t] * stepIm[t] + im[t] * stepRe[t];
                re[t] = r;
                sum += im[t] * (0.03 / (1.0 + 0.05 * t));
            }
            in[c][i] = static_cast<float>(sum);
        }
    }
}

Vec RunEngineStream(const Vec in[2]) {
    sheen::WriteDetectorState(sheen::kDetectorInitial);
    InstancePtr instance = MakeInstance(32);
    if (!instance) return {};
    const size_t total = in[0].size();
    Vec out[2] = {Vec(total), Vec(total)};
    for (size_t pos = 0; pos < total; pos += 1000) {
        const int n = static_cast<int>(std::min<size_t>(1000, total - pos));
        const float* const input[2] = {in[0].data() + pos, in[1].data() + pos};
        float* const output[2] = {out[0].data() + pos, out[1].data() + pos};
        sheen::EngineProcess(input, output, n, instance->engine);
    }
    Vec result = out[0];
    result.insert(result.end(), out[1].begin(), out[1].end());
    const float* snapshot = &instance->engine.snapshot[0][0];
    result.insert(result.end(), snapshot, snapshot + 2048);
    return result;
}

// A stream on every instruction set against the portable one: its
// transforms with everything else.
TEST_F(FftPaths, EngineStreamGivesThePortableBits) {
    const sheen::DetectorShared saved = sheen::ReadDetectorState();
    Vec in[2];
    BandLimitedTones(in, 400 * 512);
    ASSERT_TRUE(sheen::ForceIsa(sheen::Isa::Portable));
    const Vec reference = RunEngineStream(in);
    ASSERT_FALSE(reference.empty());
    // Bins above 12.5 kHz of the last frame: empty in, synthesised out.
    const float* snapshotIn = reference.data() + 2 * in[0].size();
    const float* snapshotOut = snapshotIn + 1024;
    float highIn = 0.0f;
    float highOut = 0.0f;
    for (int k = 267; k < 512; ++k) {
        highIn += snapshotIn[2 * k] * snapshotIn[2 * k] + snapshotIn[2 * k + 1] * snapshotIn[2 * k + 1];
        highOut += snapshotOut[2 * k] * snapshotOut[2 * k] + snapshotOut[2 * k + 1] * snapshotOut[2 * k + 1];
    }
    EXPECT_GT(highOut, 100.0f * highIn + 1e-3f) << "the stream no longer synthesises";
    for (sheen::Isa isa : {sheen::Isa::Avx2, sheen::Isa::Neon}) {
        if (!sheen::ForceIsa(isa)) continue;
        const Vec output = RunEngineStream(in);
        ASSERT_EQ(output.size(), reference.size());
        EXPECT_EQ(std::memcmp(output.data(), reference.data(), output.size() * sizeof(float)), 0)
            << sheen::IsaName(isa);
    }
    sheen::WriteDetectorState(saved);
}

// Each instruction set runs its own transforms: the x86-64 baseline the
// SSE2 path, AVX2 the AVX2 path, NEON the NEON path.
TEST_F(FftPaths, EachInstructionSetRunsItsTransforms) {
    const struct {
        sheen::Isa isa;
        FftPath path;
    } cases[] = {{sheen::Isa::Portable, FftPath::Sse2},
                 {sheen::Isa::Avx2, FftPath::Avx2},
                 {sheen::Isa::Neon, FftPath::Neon}};
    for (const auto& c : cases) {
        if (!sheen::ForceIsa(c.isa)) continue;
        EXPECT_EQ(&sheen::ActiveFftPathTable(), &TableOf(c.path)) << sheen::IsaName(c.isa);
    }
}

}  // namespace
