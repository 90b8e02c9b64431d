// Whole-stream figures through the public API: real-time factor per format,
// the distribution of single Process calls, the cross-fade reset call, and
// scaling over threads (each thread with its own instance; the band-limit
// detector's lock is shared by all of them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_signal.h"
#include "transforms/real_fft.h"
#include "enhance/detector_state.h"
#include "enhance/enhance.h"
#include "interface/effect_instance.h"
#include "sheen/effect.h"

namespace {

constexpr int kBlock = 480;  // 10 ms at 48 kHz

// The music signal encoded once per format, interleaved.
struct EncodedStream {
    int bits;
    int frames;
    std::vector<uint8_t> bytes;
    int frameBytes() const { return bits == 16 ? 4 : bits == 24 ? 6 : 8; }
    const uint8_t* at(int frame) const {
        return bytes.data() + static_cast<size_t>(frame) * static_cast<size_t>(frameBytes());
    }
};

EncodedStream Encode(int bits) {
    const sheen_bench::StereoSignal& s = sheen_bench::SharedMusic();
    EncodedStream e;
    e.bits = bits;
    e.frames = s.frames();
    e.bytes.resize(static_cast<size_t>(e.frames) * static_cast<size_t>(e.frameBytes()));
    for (int i = 0; i < e.frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float v = (c == 0 ? s.left : s.right)[static_cast<size_t>(i)];
            uint8_t* p = e.bytes.data() + static_cast<size_t>(i) * e.frameBytes();
            const uint8_t format = static_cast<uint8_t>(bits);
            sheen_test::StoreSample(p + c * sheen_test::BytesPerSample(format), format, v);
        }
    }
    return e;
}

// Built once per format on first use; the threads of a scaling benchmark may
// all ask at once, so each is a function-local static (initialised once,
// under the compiler's guard).
const EncodedStream& Stream(int bits) {
    static const EncodedStream pcm16 = Encode(16);
    if (bits == 16) return pcm16;
    static const EncodedStream pcm24 = Encode(24);
    if (bits == 24) return pcm24;
    static const EncodedStream float32 = Encode(32);
    return float32;
}

// Feeds the stream block after block, wrapping around at its end.
struct Player {
    const EncodedStream& stream;
    EffectInstance* instance;
    std::vector<uint8_t> out;
    int position = 0;

    explicit Player(int bits)
        : stream(Stream(bits)), instance(InitEffect(static_cast<uint8_t>(bits), 2, 1, 48000)),
          out(static_cast<size_t>(kBlock) * 8) {}
    ~Player() { Deallocate(instance); }
    void Block() {
        if (position + kBlock > stream.frames) position = 0;
        Process(stream.at(position), out.data(), instance, kBlock);
        position += kBlock;
    }
    void Warm(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 48000 / kBlock); ++i) Block();
    }
};

// Real-time factor: seconds of stereo 48 kHz audio processed per second.
void BM_RealTimeFactor(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    Player player(bits);
    player.Warm(2.0);
    for (auto _ : state) player.Block();
    state.counters["rtf"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / 48000.0, benchmark::Counter::kIsRate);
    state.SetLabel(bits == 16 ? "pcm16" : bits == 24 ? "pcm24" : "float32");
}
BENCHMARK(BM_RealTimeFactor)->Arg(16)->Arg(24)->Arg(32)->UseRealTime();

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A fixed amount of arithmetic with no memory traffic: whatever spread its
// times show comes from the machine (preemption, interrupts, a busy sibling
// hyperthread, clock changes), not from the code under test.
double FixedWorkload(int iterations) {
    double x = 1.0;
    for (int i = 0; i < iterations; ++i) x = x * 1.0000001 + 1e-9;
    return x;
}

// Whether the latest frame's output carries the synthesised band: bins
// 300-499 of the output snapshot hold several times the energy of the input's
// (the music leaves only the low-pass filter's leakage there).
bool LatestFrameSynthesised(const EffectInstance* instance) {
    const float(&snapshot)[2][1024] = instance->engine.snapshot;
    float in = 0.0f;
    float out = 0.0f;
    for (int k = 300; k < 500; ++k) {
        in += snapshot[0][2 * k] * snapshot[0][2 * k] + snapshot[0][2 * k + 1] * snapshot[0][2 * k + 1];
        out += snapshot[1][2 * k] * snapshot[1][2 * k] + snapshot[1][2 * k + 1] * snapshot[1][2 * k + 1];
    }
    return out > 4.0f * in + 1e-9f;
}

// The spread of sorted call times (us): median, tail percentiles, maximum
// and the tail's ratios to the median.
void SetCallSpreadCounters(benchmark::State& state, const std::vector<double>& sorted) {
    const double p50 = sheen_bench::Percentile(sorted, 0.5);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = sheen_bench::Percentile(sorted, 0.99);
    state.counters["p999_us"] = sheen_bench::Percentile(sorted, 0.999);
    state.counters["max_us"] = sorted.back();
    state.counters["p999_over_p50"] = sheen_bench::Percentile(sorted, 0.999) / p50;
    state.counters["max_over_p50"] = sorted.back() / p50;
}

// Distribution of single 480-frame Process calls on band-limited music that
// keeps the detector synthesising. With a hop of 512, 15 of 16 such calls
// carry one frame; the rest carry none. Between the calls, a fixed workload
// of the calls' median length is timed too: its spread is the machine's noise
// floor in the same run.
void BM_ProcessCallDistribution(benchmark::State& state) {
    Player player(32);
    player.Warm(2.0);
    constexpr int kCalls = 40000;
    std::vector<double> micros;
    std::vector<double> noise;
    micros.reserve(kCalls);
    noise.reserve(kCalls);
    // Calibrate the fixed workload to the median call.
    std::vector<double> probe;
    for (int i = 0; i < 400; ++i) {
        const auto start = std::chrono::steady_clock::now();
        player.Block();
        probe.push_back(Seconds(std::chrono::steady_clock::now() - start) * 1e6);
    }
    std::sort(probe.begin(), probe.end());
    int workload = 1000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(FixedWorkload(workload));
    const double perRun = Seconds(std::chrono::steady_clock::now() - start) * 1e6 / 100;
    workload = std::max(1, static_cast<int>(workload * sheen_bench::Percentile(probe, 0.5) / perRun));
    int synthesised = 0;
    int frames = 0;
    for (auto _ : state) {
        micros.clear();
        noise.clear();
        for (int i = 0; i < kCalls; ++i) {
            const int32_t half = player.instance->engine.ringIndex;
            const auto callStart = std::chrono::steady_clock::now();
            player.Block();
            micros.push_back(Seconds(std::chrono::steady_clock::now() - callStart) * 1e6);
            if (player.instance->engine.ringIndex != half) {
                ++frames;
                synthesised += LatestFrameSynthesised(player.instance);
            }
            const auto fixedStart = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(FixedWorkload(workload));
            noise.push_back(Seconds(std::chrono::steady_clock::now() - fixedStart) * 1e6);
        }
    }
    std::sort(micros.begin(), micros.end());
    std::sort(noise.begin(), noise.end());
    SetCallSpreadCounters(state, micros);
    state.counters["min_us"] = micros.front();
    state.counters["synthesising_frames"] = frames > 0 ? static_cast<double>(synthesised) / frames : 0.0;
    const double noiseP50 = sheen_bench::Percentile(noise, 0.5);
    state.counters["noise_p50_us"] = noiseP50;
    state.counters["noise_p999_over_p50"] = sheen_bench::Percentile(noise, 0.999) / noiseP50;
    state.counters["noise_max_over_p50"] = noise.back() / noiseP50;
}
BENCHMARK(BM_ProcessCallDistribution)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same calls, each timed three times on identical state (the instance
// and the shared detector record put back between the runs) and the fastest
// kept. This machine's interruptions come about 500-600 times a second and
// cost 12-22 us each, so about one 13 us call in 130 is hit by one: that
// alone fills the raw p99.9 above. All three runs of a call are hit about
// once in two million calls, while anything in the code itself that makes a
// call slow (a reset, a slow branch, a cold table) is in every run.
void BM_ProcessCallOwnTime(benchmark::State& state) {
    Player player(32);
    player.Warm(2.0);
    constexpr int kCalls = 40000;
    constexpr int kRuns = 3;
    std::vector<double> fastest;
    std::vector<double> first;
    fastest.reserve(kCalls);
    first.reserve(kCalls);
    std::vector<uint8_t> saved(sizeof(EffectInstance));
    for (auto _ : state) {
        fastest.clear();
        first.clear();
        for (int i = 0; i < kCalls; ++i) {
            std::memcpy(saved.data(), player.instance, sizeof(EffectInstance));
            const sheen::DetectorShared detector = sheen::ReadDetectorState();
            const int position = player.position;
            double best = 0.0;
            for (int run = 0; run < kRuns; ++run) {
                if (run > 0) {
                    std::memcpy(player.instance, saved.data(), sizeof(EffectInstance));
                    sheen::WriteDetectorState(detector);
                    player.position = position;
                }
                const auto start = std::chrono::steady_clock::now();
                player.Block();
                const double us = Seconds(std::chrono::steady_clock::now() - start) * 1e6;
                if (run == 0) first.push_back(us);
                best = run == 0 ? us : std::min(best, us);
            }
            fastest.push_back(best);
        }
    }
    std::sort(fastest.begin(), fastest.end());
    std::sort(first.begin(), first.end());
    SetCallSpreadCounters(state, fastest);
    const double firstP50 = sheen_bench::Percentile(first, 0.5);
    state.counters["first_run_p50_us"] = firstP50;
    state.counters["first_run_p999_over_p50"] = sheen_bench::Percentile(first, 0.999) / firstP50;
}
BENCHMARK(BM_ProcessCallOwnTime)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Process call that reaches the lowest point of a cross-fade and runs the
// engine reset there, in both directions (processed -> bypass, bypass ->
// processed), compared with ordinary calls of the same run.
void BM_CrossFadeResetCall(benchmark::State& state) {
    Player player(32);
    player.Warm(2.0);
    const int32_t fadeMs = 40;
    SetParam(player.instance, ParamFadeTime, &fadeMs);
    std::vector<double> resetCalls;
    std::vector<double> otherCalls;
    for (auto _ : state) {
        for (int round = 0; round < 400; ++round) {
            const int32_t mode = GetParam(player.instance, ParamBypass);
            const int32_t request = (1 - mode) | CrossFadeFlag;
            SetParam(player.instance, ParamBypass, &request);
            for (int call = 0; call < 20; ++call) {
                const auto start = std::chrono::steady_clock::now();
                player.Block();
                const double us = Seconds(std::chrono::steady_clock::now() - start) * 1e6;
                if (GetParam(player.instance, ParamBypass) != mode) {
                    resetCalls.push_back(us);
                    break;
                }
                otherCalls.push_back(us);
            }
            player.Warm(0.1);  // let the fade finish and (when processing) frames resume
        }
    }
    std::sort(resetCalls.begin(), resetCalls.end());
    std::sort(otherCalls.begin(), otherCalls.end());
    state.counters["reset_calls"] = static_cast<double>(resetCalls.size());
    state.counters["reset_p50_us"] = sheen_bench::Percentile(resetCalls, 0.5);
    state.counters["reset_p99_us"] = sheen_bench::Percentile(resetCalls, 0.99);
    state.counters["reset_max_us"] = resetCalls.empty() ? 0.0 : resetCalls.back();
    state.counters["other_p50_us"] = sheen_bench::Percentile(otherCalls, 0.5);
}
BENCHMARK(BM_CrossFadeResetCall)->Iterations(1)->Unit(benchmark::kMillisecond);

// N instances on N threads: total sample frames per second.
void BM_ThreadScaling(benchmark::State& state) {
    Player player(32);
    player.Warm(0.5);
    for (auto _ : state) player.Block();
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThreadScaling)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The same threads doing only lock-free work of the same kind: four
// transforms per 512 frames (as a frame does). Its scaling is what the
// machine allows; the gap to BM_ThreadScaling is the detector's lock.
void BM_ThreadScalingLockFree(benchmark::State& state) {
    alignas(64) float buffer[1028];
    for (int i = 0; i < 1024; ++i) buffer[i] = static_cast<float>((i * 37) % 101) * 0.01f;
    alignas(64) float work[1028];
    for (auto _ : state) {
        for (int t = 0; t < 2; ++t) {
            std::memcpy(work, buffer, sizeof work);
            sheen::RealFft(work, 1024, +1);
            sheen::RealFft(work, 1024, -1);
        }
        benchmark::DoNotOptimize(work);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 512,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThreadScalingLockFree)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Only the detector, on N threads: the lock serialises it completely.
void BM_ThreadScalingDetectorOnly(benchmark::State& state) {
    Player player(32);
    player.Warm(1.0);
    sheen::SpectralState& s = player.instance->engine.spectral;
    const sheen::DetectorChannelInput input{s.spectrum[0], s.spectrum[2],
                                            s.power.envelopeAverage[0], s.power.powerEnvelope[0],
                                            s.power.fullPower[0]};
    const sheen::DetectorSettings settings{48000};
    for (auto _ : state) {
        sheen::DetectorChannelMemory memory{s.detector.cutoffBin[0], s.detector.cutoffContrast[0]};
        const int32_t cut =
            sheen::DetectCutoff(sheen::gDetector, input, settings, memory, {s.synthRe, s.synthIm});
        benchmark::DoNotOptimize(cut);
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThreadScalingDetectorOnly)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_InstanceBytes(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sizeof(EffectInstance));
    state.counters["bytes_per_instance"] = static_cast<double>(sizeof(EffectInstance));
}
BENCHMARK(BM_InstanceBytes)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
