// Every instruction-set path against the portable scalar path: kernel by
// kernel on random data with special values, and whole streams through the
// public API.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "float_bits.h"
#include "kernel_cases.h"
#include "special_values.h"
#include "enhance/detector_state.h"
#include "analysis/analysis_stages.h"
#include "enhance/enhance_stages.h"
#include "kernels/cpu_features.h"
#include "kernels/vector_kernels.h"
#include "kernels/vector_kernels_table.h"
#include "sheen/effect.h"

namespace {

using sheen::KernelPath;
using sheen::KernelTable;
using Vec = std::vector<float>;

std::vector<KernelPath> SupportedVectorPaths() {
    std::vector<KernelPath> paths;
    for (KernelPath p : {KernelPath::Sse2, KernelPath::Avx})
        if (sheen::CpuSupportsPath(p)) paths.push_back(p);
    return paths;
}

const KernelTable& TableOf(KernelPath path) {
    return path == KernelPath::Avx ? sheen::kAvxKernels
           : path == KernelPath::Sse2 ? sheen::kSse2Kernels
                                       : sheen::kScalarKernels;
}

// The vector paths this CPU lacks, named for a skip message: a path that
// cannot run here is reported as not compared, never silently left out.
std::string MissingVectorPaths() {
    std::string missing;
    for (KernelPath p : {KernelPath::Sse2, KernelPath::Avx})
        if (!sheen::CpuSupportsPath(p)) missing += std::string(missing.empty() ? "" : ", ") + sheen::KernelPathName(p);
    return missing;
}

// Restores the start-up paths after tests that force one, and reports the
// paths that could not be compared as a skip.
class KernelPaths : public ::testing::Test {
protected:
    void TearDown() override {
        sheen::ForceKernelPath(sheen::BestKernelPath());
        sheen::ForceStagePath(sheen::BestStagePath());
    }
    void SkipIfPathsMissing() {
        const std::string missing = MissingVectorPaths();
        if (!missing.empty()) GTEST_SKIP() << "this CPU lacks the " << missing << " path: not compared";
    }
};

// Scalars the stages pass, and special ones.
const float kScalars[][2] = {{0.8f, 0.2f},  {1.0f, 0.5f},  {-0.0f, 0.0f}, {0.5f, 1.0f},
                             {2.0f, -3.5f}, {1e-30f, 1e30f},
                             {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                             {std::numeric_limits<float>::infinity(), -1.0f}};

// Counts: the ones in use, and odd ones around each vector width; the guard
// elements past n must stay untouched.
const int32_t kCounts[] = {-4, 0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 192, 256, 512};

TEST_F(KernelPaths, EveryKernelGivesTheScalarBits) {
    constexpr int kGuard = 8;
    for (KernelPath path : SupportedVectorPaths()) {
        const KernelTable& vector = TableOf(path);
        for (const kernel_cases::KernelCase& kc : kernel_cases::kKernelCases) {
            for (int32_t n : kCounts) {
                const size_t size = static_cast<size_t>((n > 0 ? n : 0) + kGuard);
                for (size_t si = 0; si < sizeof kScalars / sizeof kScalars[0]; ++si) {
                    for (bool inPlace : {false, true}) {
                        const uint32_t seed = static_cast<uint32_t>(n * 131 + si * 7 + inPlace);
                        const Vec a = SpecialRichData(static_cast<int>(size), seed);
                        const Vec b = SpecialRichData(static_cast<int>(size), seed + 999u);
                        const Vec d0 = SpecialRichData(static_cast<int>(size), seed + 5555u);
                        Vec expected = inPlace ? a : d0;
                        Vec actual = expected;
                        // In place: the destination is the first source itself.
                        kc.run(sheen::kScalarKernels, inPlace ? expected.data() : a.data(),
                               b.data(), expected.data(), kScalars[si][0], kScalars[si][1], n);
                        kc.run(vector, inPlace ? actual.data() : a.data(), b.data(),
                               actual.data(), kScalars[si][0], kScalars[si][1], n);
                        for (size_t i = 0; i < size; ++i) {
                            // Where two NaNs meet, which one comes out is not
                            // fixed even for the scalar loop: the compiler may
                            // order a commutative operation's operands either
                            // way. Every other result must match bit for bit.
                            if (std::isnan(expected[i]) && std::isnan(actual[i])) continue;
                            ASSERT_EQ(Bits(actual[i]), Bits(expected[i]))
                                << sheen::KernelPathName(path) << " Vec" << kc.name << " n=" << n
                                << " scalars " << si << (inPlace ? " in place" : "")
                                << " element " << i << ": " << actual[i] << " vs "
                                << expected[i];
                        }
                    }
                }
            }
        }
    }
    SkipIfPathsMissing();
}

TEST_F(KernelPaths, PublicKernelsFollowTheForcedPath) {
    ASSERT_TRUE(sheen::ForceKernelPath(KernelPath::Scalar));
    EXPECT_EQ(sheen::ActiveKernelPath(), KernelPath::Scalar);
    EXPECT_EQ(&sheen::ActiveKernels(), &sheen::kScalarKernels);
    for (KernelPath path : SupportedVectorPaths()) {
        ASSERT_TRUE(sheen::ForceKernelPath(path));
        EXPECT_EQ(&sheen::ActiveKernels(), &TableOf(path));
    }
    SkipIfPathsMissing();
}

// A whole stream through the public API: tones with note changes and noise,
// a cross-faded switch to bypass and back, and block sizes that vary, so every
// stage, the detector, the resets and the format conversion run.
std::vector<uint8_t> RunStream(int bits, uint8_t interleaved) {
    sheen::WriteDetectorState(sheen::kDetectorInitial);
    EffectInstance* instance = InitEffect(static_cast<uint8_t>(bits), 2, interleaved, 48000);
    const int bytes = bits / 8;
    const int32_t fadeMs = 30;
    SetParam(instance, ParamFadeTime, &fadeMs);
    constexpr int kFrames = 48000 * 3;
    std::vector<uint8_t> out;
    uint32_t rng = 777u;
    int done = 0;
    int blockIndex = 0;
    while (done < kFrames) {
        const int block = 1 + static_cast<int>((static_cast<uint32_t>(blockIndex) * 2654435761u >> 22) % 700);
        const int n = block < kFrames - done ? block : kFrames - done;
        std::vector<uint8_t> in[2];
        std::vector<uint8_t> result[2];
        const int channels = interleaved ? 1 : 2;
        const size_t perBuffer = static_cast<size_t>(n) * bytes * (interleaved ? 2 : 1);
        for (int b = 0; b < channels; ++b) {
            in[b].resize(perBuffer);
            result[b].resize(perBuffer);
        }
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(done + i) / 48000.0;
            const double f = 220.0 * (1 + ((done + i) / 12000) % 5);
            for (int c = 0; c < 2; ++c) {
                rng = rng * 1664525u + 1013904223u;
                const double noise = (static_cast<double>(rng >> 8) / 8388608.0 - 1.0) * 0.05;
                double v = 0.0;
                for (int h = 1; h < 30; ++h) v += 0.3 / h * std::sin(6.283185307179586 * f * h * t + c);
                const float x = static_cast<float>(v + noise);
                uint8_t* p = interleaved ? in[0].data() + (2 * i + c) * bytes
                                         : in[c].data() + static_cast<size_t>(i) * bytes;
                if (bits == 32) {
                    std::memcpy(p, &x, 4);
                } else {
                    const double scale = bits == 16 ? 32767.0 : 8388607.0;
                    const int32_t q = static_cast<int32_t>(std::lrint(std::fmax(-1.0, std::fmin(1.0, x)) * scale));
                    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(q >> (8 * k));
                }
            }
        }
        if (blockIndex == 150 || blockIndex == 200) {
            const int32_t request = (blockIndex == 150 ? 1 : 0) | CrossFadeFlag;
            SetParam(instance, ParamBypass, &request);
        }
        if (blockIndex == 260) PurgeBuffer(instance);
        if (interleaved) {
            Process(in[0].data(), result[0].data(), instance, n);
        } else {
            const void* inTable[2] = {in[0].data(), in[1].data()};
            void* outTable[2] = {result[0].data(), result[1].data()};
            Process(inTable, outTable, instance, n);
        }
        for (int b = 0; b < channels; ++b) out.insert(out.end(), result[b].begin(), result[b].end());
        done += n;
        ++blockIndex;
    }
    int32_t length = 0;
    const float* snapshot = GetSpecBufAdress(instance, &length);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(snapshot);
    out.insert(out.end(), raw, raw + static_cast<size_t>(length) * sizeof(float));
    Deallocate(instance);
    return out;
}

TEST_F(KernelPaths, StreamsGiveIdenticalBytesOnEveryPath) {
    const sheen::DetectorShared saved = sheen::ReadDetectorState();
    struct Format {
        int bits;
        uint8_t interleaved;
    };
    // Against the scalar kernels with the portable stages: each vector kernel
    // path, the wider ones together with the AVX2 stages.
    struct Paths {
        KernelPath kernels;
        sheen::StagePath stages;
    };
    std::vector<Paths> compared;
    for (KernelPath path : SupportedVectorPaths()) compared.push_back({path, sheen::StagePath::Portable});
    const bool avx2Stages = sheen::CpuSupportsStagePath(sheen::StagePath::Avx2);
    if (avx2Stages) compared.push_back({sheen::BestKernelPath(), sheen::StagePath::Avx2});
    const bool neonStages = sheen::CpuSupportsStagePath(sheen::StagePath::Neon);
    if (neonStages) compared.push_back({sheen::BestKernelPath(), sheen::StagePath::Neon});
    for (const Format& f : {Format{16, 1}, Format{24, 1}, Format{32, 1}, Format{32, 0}}) {
        ASSERT_TRUE(sheen::ForceKernelPath(KernelPath::Scalar));
        ASSERT_TRUE(sheen::ForceStagePath(sheen::StagePath::Portable));
        const std::vector<uint8_t> reference = RunStream(f.bits, f.interleaved);
        for (const Paths& paths : compared) {
            ASSERT_TRUE(sheen::ForceKernelPath(paths.kernels));
            ASSERT_TRUE(sheen::ForceStagePath(paths.stages));
            const std::vector<uint8_t> output = RunStream(f.bits, f.interleaved);
            ASSERT_EQ(output.size(), reference.size());
            size_t first = 0;
            while (first < output.size() && output[first] == reference[first]) ++first;
            EXPECT_EQ(first, output.size())
                << sheen::KernelPathName(paths.kernels) << " kernels, "
                << sheen::StagePathName(paths.stages) << " stages, " << f.bits << "-bit "
                << (f.interleaved ? "interleaved" : "per-channel") << ": first differing byte "
                << first << " of " << output.size();
        }
    }
    sheen::WriteDetectorState(saved);
    if (!avx2Stages && !neonStages)
        GTEST_SKIP() << "this CPU (or build) has no vector stage set: only kernels compared";
    SkipIfPathsMissing();
}

}  // namespace
