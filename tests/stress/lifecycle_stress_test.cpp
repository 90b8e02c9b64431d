// Sixteen threads, each with its own instances, run every export in a
// seeded random order: processing in all formats and layouts, engine resets
// (PurgeBuffer, the reset command, ReinitEffect), cross-fades, Disable, and
// freeing and re-creating instances, while the detector's shared state is hit
// from all of them. Next to that churn every thread keeps one long-lived
// float instance on band-limited tones, so that the detector's upper-band
// synthesis runs on all threads at once. ThreadSanitizer must report nothing;
// the float outputs must stay finite and within the soft clipper's bound.
//
// A second phase then counts: the long-lived instances alone, all threads at
// once, in blocks of exactly one frame, on tones (the synthesis path) or
// full-band noise (the other path). No detector call may be lost, so the
// shared call counter must come out at two calls per frame and instance.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/test_signals.h"
#include "enhance/detector_state.h"
#include "sheen/effect.h"

namespace {

using sheen_test::LcgNext;

constexpr int kThreads = 16;
constexpr int kStepsPerThread = 700;
constexpr int kMaxFrames = 1500;  // above 1024: Process splits into pieces
constexpr int kFrameHop = 512;    // every block of this size ends exactly one frame
constexpr int kCountedBlocksPerThread = 200;
constexpr float kOutputLimit = 1.0003f;  // soft clipper bound for this input

struct Format {
    uint8_t bits;
    uint8_t interleaved;
};
constexpr Format kFormats[] = {{16, 1}, {16, 0}, {24, 1}, {24, 0}, {32, 1}, {32, 0}};

uint32_t Next(uint32_t& s) { return LcgNext(s) >> 8; }

struct Stream {
    EffectInstance* instance = nullptr;
    Format format{};
    long sampleIndex = 0;
};

// Tones from 300 Hz to about 14.5 kHz and nothing above: the detector finds
// the drop and synthesises the band above it.
constexpr int kTones = 16;
sheen_test::RotatingTones<kTones> MakeTones(int thread) {
    sheen_test::RotatingTones<kTones> tones;
    tones.count = kTones;
    tones.renormalise = true;  // thousands of blocks: keep the level steady
    for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < kTones; ++n) {
            tones.Set(c, n, 300.0 + 950.0 * n + 11.0 * c + thread, 48000.0, n + thread, 1.0);
        }
    }
    return tones;
}

// Band-limited tones on one stream of a thread, noise on the other, so that
// the detector takes both of its paths.
float Sample(int thread, int stream, long i, int c, uint32_t& noise) {
    if ((thread + stream) % 2 == 0) {
        double s = 0.0;
        for (int n = 0; n < 8; ++n) {
            s += 0.08 * std::sin(6.283185307179586 * (300.0 + 1100.0 * n + 13.0 * c) * i / 48000.0);
        }
        return static_cast<float>(s);
    }
    return static_cast<float>(sheen_test::LcgCentered(noise)) / 9e6f;
}

bool OutsideBound(float y) { return !std::isfinite(y) || std::fabs(y) > kOutputLimit; }

// What one thread keeps from the churn phase into the counted phase.
struct ThreadRun {
    int thread = 0;
    uint32_t rng = 0;
    uint32_t noise = 0;
    Stream lasting;  // float interleaved on tones, never reset
    sheen_test::RotatingTones<kTones> tones;
    std::vector<float> toneBlock = std::vector<float>(static_cast<size_t>(kMaxFrames) * 2);
    bool synthesised = false;
    int failures = 0;

    // One block of the lasting stream in place, its output checked.
    void ProcessLasting(int frames, bool noiseInstead) {
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                toneBlock[2 * i + c] = noiseInstead
                                           ? static_cast<float>(sheen_test::LcgCentered(noise)) / 9e6f
                                           : static_cast<float>(0.04 * tones.Next(c));
            }
        }
        if (Process(toneBlock.data(), toneBlock.data(), lasting.instance, frames) != EffectOk) {
            ++failures;
        }
        for (int i = 0; i < 2 * frames; ++i) {
            if (OutsideBound(toneBlock[i])) ++failures;
        }
    }
};

// The churn: a random export on stream 0 per step, a block of tones on the
// lasting stream between them.
void RunChurn(ThreadRun& run, std::atomic<long>& framesDone) {
    const int thread = run.thread;
    uint32_t& rng = run.rng;
    Stream churn;
    auto create = [&](Stream& s) {
        s.format = kFormats[Next(rng) % 6];
        s.instance = InitEffect(s.format.bits, 2, s.format.interleaved, 48000);
        if (s.instance == nullptr) ++run.failures;
    };
    create(churn);

    for (int step = 0; step < kStepsPerThread && churn.instance != nullptr; ++step) {
        const int lastingFrames = 256 + static_cast<int>(Next(rng) % 1024);
        run.ProcessLasting(lastingFrames, false);
        framesDone += lastingFrames;
        // Upper band: bins from 15.5 kHz to the scan top, far above the input's.
        const float* snapshot = GetSpecBufAdress(run.lasting.instance, nullptr);
        if (sheen_test::PackedBandEnergy(snapshot + 1024, 331, 470) >
            100.0 * sheen_test::PackedBandEnergy(snapshot, 331, 470) + 1e-3) {
            run.synthesised = true;
        }

        Stream& s = churn;
        const uint32_t action = Next(rng) % 100;
        if (action < 70) {
            const int frames = 1 + static_cast<int>(Next(rng) % kMaxFrames);
            sheen_test::Block block(s.format.bits, s.format.interleaved != 0, frames);
            for (int i = 0; i < frames; ++i) {
                for (int c = 0; c < 2; ++c) {
                    block.SetSample(i, c, Sample(thread, 0, s.sampleIndex + i, c, run.noise));
                }
            }
            if (Process(block.Arg(), block.Arg(), s.instance, frames) != EffectOk) ++run.failures;
            if (s.format.bits == 32) {
                for (int i = 0; i < frames; ++i) {
                    for (int c = 0; c < 2; ++c) {
                        if (OutsideBound(block.Float(i, c))) ++run.failures;
                    }
                }
            }
            s.sampleIndex += frames;
            framesDone += frames;
        } else if (action < 74) {
            if (PurgeBuffer(s.instance) != EffectOk) ++run.failures;
        } else if (action < 78) {
            if (SetParam(s.instance, ParamResetEngine, nullptr) != EffectOk) ++run.failures;
        } else if (action < 82) {
            s.format = kFormats[Next(rng) % 6];
            if (ReinitEffect(s.instance, s.format.bits, 2, s.format.interleaved, 48000) !=
                EffectOk) {
                ++run.failures;
            }
        } else if (action < 90) {
            // Short cross-fades so that their lowest point, with its reset,
            // falls inside the run.
            const int32_t fade = 20 + static_cast<int32_t>(Next(rng) % 60);
            const int32_t bypass = CrossFadeFlag | static_cast<int32_t>(Next(rng) & 1);
            if (SetParam(s.instance, ParamFadeTime, &fade) != EffectOk ||
                SetParam(s.instance, ParamBypass, &bypass) != EffectOk) {
                ++run.failures;
            }
        } else if (action < 93) {
            if (Disable(s.instance, 0.005f) != EffectOk) ++run.failures;
        } else if (action < 96) {
            int32_t length = 0;
            const float* snapshot = GetSpecBufAdress(s.instance, &length);
            if (snapshot == nullptr || length != 2048 || !std::isfinite(snapshot[1024])) {
                ++run.failures;
            }
        } else {
            Deallocate(s.instance);
            create(s);
        }
    }
    Deallocate(churn.instance);
}

// The counted phase: blocks of exactly one frame on the warm lasting stream,
// tones on even threads and full-band noise on odd ones.
void RunCounted(ThreadRun& run) {
    for (int b = 0; b < kCountedBlocksPerThread; ++b) run.ProcessLasting(kFrameHop, run.thread % 2 != 0);
}

template <class Body>
void OnAllThreads(std::vector<ThreadRun>& runs, Body body) {
    std::vector<std::thread> threads;
    for (ThreadRun& run : runs) threads.emplace_back([&run, &body] { body(run); });
    for (std::thread& t : threads) t.join();
}

}  // namespace

int main() {
    std::vector<ThreadRun> runs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        ThreadRun& run = runs[static_cast<size_t>(t)];
        run.thread = t;
        run.rng = 0x51ED0000u + static_cast<uint32_t>(t);
        run.noise = 7u * static_cast<uint32_t>(t) + 1u;
        run.tones = MakeTones(t);
        run.lasting.format = {32, 1};
        run.lasting.instance = InitEffect(32, 2, 1, 48000);
        if (run.lasting.instance == nullptr) {
            std::fprintf(stderr, "InitEffect failed\n");
            return 1;
        }
    }

    std::atomic<long> framesDone{0};
    OnAllThreads(runs, [&framesDone](ThreadRun& run) { RunChurn(run, framesDone); });
    int synthesisSeen = 0;
    for (const ThreadRun& run : runs) synthesisSeen += run.synthesised ? 1 : 0;
    std::printf("%d threads processed %ld sample frames; upper band synthesised on %d threads\n",
                kThreads, framesDone.load(), synthesisSeen);

    // The lasting instances are warm, so no frame of theirs is silent; a loud
    // history keeps the first counted call from being taken as silence too
    // (a silent call would reset the counter).
    sheen::DetectorShared start = sheen::kDetectorInitial;
    start.detectorInputLevel = 10.0f;
    sheen::WriteDetectorState(start);
    OnAllThreads(runs, RunCounted);
    const int32_t detectorCalls = sheen::ReadDetectorState().detectorCallCount;
    const int32_t expectedCalls = kThreads * 2 * kCountedBlocksPerThread;
    std::printf("%d detector calls from %d threads at once, %d expected\n", detectorCalls,
                kThreads, expectedCalls);

    int total = 0;
    for (ThreadRun& run : runs) {
        Deallocate(run.lasting.instance);
        if (run.failures != 0) std::fprintf(stderr, "thread %d: %d failed checks\n", run.thread, run.failures);
        total += run.failures;
    }
    bool ok = total == 0;
    // Without synthesis on most threads the run says nothing about its
    // concurrency, whatever ThreadSanitizer reports.
    if (synthesisSeen < kThreads / 2) {
        std::fprintf(stderr, "upper-band synthesis reached on too few threads\n");
        ok = false;
    }
    if (detectorCalls != expectedCalls) {
        std::fprintf(stderr, "detector calls lost: %d of %d\n", detectorCalls, expectedCalls);
        ok = false;
    }
    return ok ? 0 : 1;
}
