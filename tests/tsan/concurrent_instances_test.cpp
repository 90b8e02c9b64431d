// Several effect instances processed at once on their own threads. Every
// frame of every instance calls the band-limit detector twice, so the shared
// detector state is hit concurrently throughout. ThreadSanitizer must report
// nothing, and no detector call may be lost: the shared call counter must
// equal the number of calls made.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "enhance/detector_state.h"
#include "interface/effect_instance.h"
#include "sheen/effect.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kThreads = 4;
constexpr int kBlocksPerThread = 400;

// Loud stereo content: band-limited tones for even threads (so the detector
// finds a drop and synthesises), full-band noise for odd ones.
void FillBlock(int thread, int block, std::vector<float>& interleaved) {
    uint32_t seed = 1000u * static_cast<uint32_t>(thread + 1) + static_cast<uint32_t>(block);
    for (int i = 0; i < kBlock; ++i) {
        const double t = static_cast<double>(block * kBlock + i) / kRate;
        for (int c = 0; c < 2; ++c) {
            float x;
            if (thread % 2 == 0) {
                double s = 0.0;
                for (int n = 0; n < 24; ++n) {
                    s += 0.02 * std::sin(6.283185307179586 * (200.0 + 420.0 * n + 37.0 * c) * t + n);
                }
                x = static_cast<float>(s);
            } else {
                seed = seed * 1664525u + 1013904223u;
                x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 16777216.0f;
            }
            interleaved[2 * i + c] = x;
        }
    }
}

// Two blocks on one thread first, so that the instance's silent warm-up frames
// (which reset the shared state) lie before the concurrent phase.
EffectInstance* MakeWarmInstance(int thread) {
    EffectInstance* instance = InitEffect(32, 2, 1, kRate);
    if (instance == nullptr) return nullptr;
    std::vector<float> in(kBlock * 2);
    std::vector<float> out(kBlock * 2);
    for (int b = 0; b < 2; ++b) {
        FillBlock(thread, b, in);
        Process(in.data(), out.data(), instance, kBlock);
    }
    return instance;
}

// Every block of 512 ends exactly one frame, and no frame is silent.
void RunInstance(int thread, EffectInstance* instance) {
    std::vector<float> in(kBlock * 2);
    std::vector<float> out(kBlock * 2);
    for (int b = 2; b < 2 + kBlocksPerThread; ++b) {
        FillBlock(thread, b, in);
        Process(in.data(), out.data(), instance, kBlock);
    }
}

}  // namespace

int main() {
    EffectInstance* instances[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        instances[t] = MakeWarmInstance(t);
        if (instances[t] == nullptr) {
            std::fprintf(stderr, "InitEffect failed\n");
            return 1;
        }
    }
    sheen::DetectorShared start = sheen::kDetectorInitial;
    start.detectorInputLevel = 10.0f;  // loud history: no silence reset on the way
    sheen::WriteDetectorState(start);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(RunInstance, t, instances[t]);
    for (std::thread& t : threads) t.join();
    for (EffectInstance* instance : instances) Deallocate(instance);

    const sheen::DetectorShared after = sheen::ReadDetectorState();
    const int32_t expectedCalls = kThreads * 2 * kBlocksPerThread;
    if (after.detectorCallCount != expectedCalls) {
        std::fprintf(stderr, "detector calls: %d, expected %d\n", after.detectorCallCount,
                     expectedCalls);
        return 1;
    }
    std::printf("%d detector calls from %d threads, none lost\n", expectedCalls, kThreads);
    return 0;
}
