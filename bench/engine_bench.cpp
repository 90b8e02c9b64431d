// Cost of one engine frame and its breakdown by stage, with the FFTW and
// memory-traffic baselines measured in the same run.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_signal.h"
#include "engine/engine_state.h"
#include "transforms/real_fft.h"
#include "enhance/detector_state.h"
#include "enhance/enhance.h"
#include "interface/effect_instance.h"
#include "kernels/cpu_features.h"
#include "kernels/elementary_math.h"
#include "kernels/vector_kernels.h"
#include "sheen/effect.h"

namespace {

using sheen_bench::StereoSignal;

// Long enough for the band-limit detector to reach its held, synthesising
// state from a reset shared state (the silent benchmarks reset it).
constexpr double kWarmSeconds = 15.0;

const StereoSignal& Music() { return sheen_bench::SharedMusic(); }

// Instance warmed up through the public API on `seconds` of music followed by
// `silentSeconds` of silence (which drives the smoothed states towards the
// subnormal range).
struct WarmEngine {
    EffectInstance* instance = nullptr;
    size_t position = 0;  // next sample of Music() to feed
    bool silent = false;

    explicit WarmEngine(double seconds, double silentSeconds = 0.0) {
        instance = InitEffect(32, 2, 0, sheen_bench::kRate);
        const StereoSignal& music = Music();
        std::vector<float> zeros(480, 0.0f);
        const int warm = static_cast<int>(seconds * sheen_bench::kRate);
        for (int i = 0; i + 480 <= warm; i += 480) {
            const void* in[2] = {music.left.data() + i, music.right.data() + i};
            float outL[480], outR[480];
            void* out[2] = {outL, outR};
            Process(in, out, instance, 480);
            position = static_cast<size_t>(i + 480);
        }
        const int quiet = static_cast<int>(silentSeconds * sheen_bench::kRate);
        for (int i = 0; i + 480 <= quiet; i += 480) {
            const void* in[2] = {zeros.data(), zeros.data()};
            float outL[480], outR[480];
            void* out[2] = {outL, outR};
            Process(in, out, instance, 480);
        }
        silent = silentSeconds > 0.0;
    }
    ~WarmEngine() { Deallocate(instance); }
    sheen::EngineState& engine() { return instance->engine; }

    // Loads the next hop into the ring half the next frame reads, as
    // EngineProcess would have done over 512 samples.
    void FeedHop() {
        sheen::EngineState& e = engine();
        e.ringIndex = 1 - e.ringIndex;
        e.ringPos = 0;
        const StereoSignal& music = Music();
        if (position + sheen::kHop > music.left.size()) position = sheen_bench::kRate;
        if (silent) {
            std::memset(e.ring[e.ringIndex][0], 0, sizeof e.ring[0][0]);
            std::memset(e.ring[e.ringIndex][1], 0, sizeof e.ring[0][1]);
        } else {
            std::memcpy(e.ring[e.ringIndex][0], music.left.data() + position, sizeof e.ring[0][0]);
            std::memcpy(e.ring[e.ringIndex][1], music.right.data() + position, sizeof e.ring[0][1]);
            position += sheen::kHop;
        }
    }
};

void FrameLoop(benchmark::State& state, WarmEngine& warm) {
    for (auto _ : state) {
        warm.FeedHop();
        sheen::ProcessSpectralFrame(warm.engine());
        benchmark::ClobberMemory();
    }
}

// One complete frame: two analyses, all stages, two syntheses.
void BM_Frame(benchmark::State& state) {
    WarmEngine warm(kWarmSeconds);
    FrameLoop(state, warm);
    // Evidence that the band-limit detector found the drop: a hold count at
    // its ceiling of 40 means the upper band is being synthesised.
    const sheen::DetectorShared d = sheen::ReadDetectorState();
    state.counters["detector_hold"] = d.detectorHoldCount;
    state.counters["detector_cutoff_bin"] = d.detectorHeldCutoff;
}
BENCHMARK(BM_Frame);

// The frame after `select` switched to one path (false: the CPU lacks it),
// with `restore` bringing back the start-up path afterwards.
template <typename Select, typename Restore>
void FrameOnPath(benchmark::State& state, Select&& select, Restore&& restore, const char* label) {
    if (!select()) {
        state.SkipWithError("path not supported by this CPU");
        return;
    }
    WarmEngine warm(kWarmSeconds);
    FrameLoop(state, warm);
    restore();
    state.SetLabel(label);
}

// The frame with each stage set (same bits, different speed).
void BM_FrameStages(benchmark::State& state) {
    const auto path = static_cast<sheen::Isa>(state.range(0));
    FrameOnPath(
        state, [&] { return sheen::ForceIsa(path); },
        [] { sheen::ForceIsa(sheen::BestIsa()); }, sheen::IsaName(path));
}
BENCHMARK(BM_FrameStages)->Arg(0)->Arg(1);

// Denormal cost: frames of silence after music, where the recursive
// smoothers decay through the subnormal range, with and without FTZ/DAZ set
// on the benchmark thread (the library itself never sets them).
// Subnormal floats in the instance record (the state and the buffers).
double CountSubnormals(const EffectInstance* instance) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(instance);
    size_t count = 0;
    for (size_t i = 0; i + 4 <= sizeof(EffectInstance); i += 4) {
        uint32_t bits;
        std::memcpy(&bits, bytes + i, 4);
        if ((bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0) ++count;
    }
    return static_cast<double>(count);
}

void BM_FrameDecayToSilence(benchmark::State& state) {
    const bool flush = state.range(0) != 0;
    WarmEngine warm(kWarmSeconds, static_cast<double>(state.range(1)));
    state.counters["subnormals_before"] = CountSubnormals(warm.instance);
    const unsigned saved = _mm_getcsr();
    if (flush) _mm_setcsr(saved | 0x8040u);
    FrameLoop(state, warm);
    _mm_setcsr(saved);
    state.SetLabel(flush ? "ftz+daz" : "ieee");
}
// Arguments: flush, seconds of silence before measuring.
BENCHMARK(BM_FrameDecayToSilence)->Args({0, 6})->Args({1, 6})->Args({0, 60})->Args({1, 60});

void BM_FrameMusicFlushed(benchmark::State& state) {
    WarmEngine warm(kWarmSeconds);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u);
    FrameLoop(state, warm);
    _mm_setcsr(saved);
    state.SetLabel("ftz+daz");
}
BENCHMARK(BM_FrameMusicFlushed);

// --- Breakdown. Each stage runs on a warmed EngineState whose spectra hold the
// analysis of a real frame; stages that overwrite the spectra get them back
// from a saved copy first (BM_Stage_RestoreSpectra is that copy alone).

struct StageFixture {
    WarmEngine warm{kWarmSeconds};
    float analysed[4][514];
    StageFixture() {
        sheen::EngineState& e = warm.engine();
        warm.FeedHop();
        sheen::ProcessSpectralFrame(e);
        warm.FeedHop();
        for (int c = 0; c < 2; ++c) sheen::AnalyzeChannel(c, e);
        std::memcpy(analysed, e.spectra, sizeof analysed);
        sheen::SpectralState& s = e.spectral;
        sheen::VecPower(s.spectrum[0], s.spectrum[2], s.powerSpectrum[0], sheen::kBinCount);
        sheen::VecPower(s.spectrum[1], s.spectrum[3], s.powerSpectrum[1], sheen::kBinCount);
    }
    // The shared detector state of the warmed stream: other benchmarks (the
    // silent ones) reset it, and the detector part restores it.
    sheen::DetectorShared detector = sheen::ReadDetectorState();
    void Restore() { std::memcpy(warm.engine().spectra, analysed, sizeof analysed); }
    sheen::SpectralState& s() { return warm.engine().spectral; }
};

// Every stage benchmark gets its own fixture (built outside the timed loop),
// so none sees the state another one left behind.
template <typename F>
void StageLoop(benchmark::State& state, F&& body) {
    auto fixture = std::make_unique<StageFixture>();
    sheen::WriteDetectorState(fixture->detector);
    for (auto _ : state) {
        body(*fixture);
        benchmark::ClobberMemory();
    }
}

// The rows a stage carries from frame to frame or adds to (its records, the
// enhanced rows), put back before every iteration so that each one runs on
// the same frame instead of on the growing or settling rows the previous
// iterations left; only the stage itself is timed.
struct SavedRows {
    struct Span {
        void* address;
        size_t bytes;
    };
    std::vector<Span> spans;
    std::vector<std::vector<unsigned char>> copies;
    void Add(void* address, size_t bytes) {
        spans.push_back({address, bytes});
        const auto* first = static_cast<const unsigned char*>(address);
        copies.emplace_back(first, first + bytes);
    }
    void Restore() const {
        for (size_t i = 0; i < spans.size(); ++i)
            std::memcpy(spans[i].address, copies[i].data(), spans[i].bytes);
    }
};

template <typename Save, typename F>
void RestoringStageLoop(benchmark::State& state, Save&& save, F&& body) {
    auto fixture = std::make_unique<StageFixture>();
    sheen::WriteDetectorState(fixture->detector);
    SavedRows saved;
    save(*fixture, saved);
    for (auto _ : state) {
        saved.Restore();
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        body(*fixture);
        benchmark::ClobberMemory();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

#define SHEEN_SAVE(saved, field) (saved).Add(&(field), sizeof(field))

// For the enhancement parts: the enhanced rows they add to, and their record.
template <typename Record>
void SaveEnhancedAnd(SavedRows& saved, StageFixture& f, Record& record) {
    SHEEN_SAVE(saved, f.s().enhanced);
    SHEEN_SAVE(saved, record);
}

void BM_Stage_RestoreSpectra(benchmark::State& state) {
    StageLoop(state, [](StageFixture& f) { f.Restore(); });
}
void BM_Stage_Analyze2(benchmark::State& state) {
    StageLoop(state, [](StageFixture& f) {
        sheen::AnalyzeChannel(0, f.warm.engine());
        sheen::AnalyzeChannel(1, f.warm.engine());
    });
}
void BM_Stage_Synthesize2(benchmark::State& state) {
    StageLoop(state, [](StageFixture& f) {
        sheen::SynthesizeChannel(2, f.warm.engine());
        sheen::SynthesizeChannel(3, f.warm.engine());
    });
}
void BM_Stage_Magnitudes(benchmark::State& state) {
    StageLoop(state, [](StageFixture& f) {
        sheen::ComputeMagnitudes(sheen::SpectralFrameOf(f.s()), f.warm.engine().magnitudeHistory);
    });
}
void BM_Stage_FloorSustain(benchmark::State& state) {
    StageLoop(state, [](StageFixture& f) {
        sheen::SpectralState& s = f.s();
        sheen::UpdateFloorAndSustain(sheen::SpectralFrameOf(s), s.decay, s.floorSustain);
    });
}
void BM_Stage_DecayEstimates(benchmark::State& state) {
    RestoringStageLoop(
        state, [](StageFixture& f, SavedRows& saved) { SHEEN_SAVE(saved, f.s().decay); },
        [](StageFixture& f) {
            sheen::SpectralState& s = f.s();
            sheen::UpdateDecayEstimates(sheen::SpectralFrameOf(s), s.floorSustain, sheen::tuning::kDecayCapSlope,
                                        s.decay, f.warm.engine().magnitudeHistory);
        });
}
void BM_Stage_TailEstimate(benchmark::State& state) {
    StageLoop(state, [](StageFixture& f) {
        sheen::SpectralState& s = f.s();
        sheen::EstimateTail(sheen::SpectralFrameOf(s), s.floorSustain, sheen::tuning::kLowBinWeight, s.decay,
                            s.tail, s.scratch, f.warm.engine().recentHistory);
    });
}
void BM_Stage_TailMask(benchmark::State& state) {
    RestoringStageLoop(
        state,
        [](StageFixture& f, SavedRows& saved) {
            SHEEN_SAVE(saved, f.s().tail);
            SHEEN_SAVE(saved, f.warm.engine().recentHistory);
        },
        [](StageFixture& f) {
            sheen::EngineState& e = f.warm.engine();
            sheen::SpectralState& s = e.spectral;
            sheen::UpdateTailMask(sheen::SpectralFrameOf(s), s.floorSustain, s.scratch, s.tail,
                                  e.recentHistory, e.magnitudeHistory);
        });
}
void BM_Stage_EnhanceSpectra(benchmark::State& state) {
    StageLoop(state, [](StageFixture& f) {
        f.Restore();
        sheen::EngineState& e = f.warm.engine();
        sheen::EnhanceSpectra(e.spectral, e.magnitudeHistory, e.sampleRate);
    });
}

// The enhancement parts, with the factors EnhanceSpectra derives.

void BM_Part_PowerTracking(benchmark::State& state) {
    StageLoop(state, [](StageFixture& f) { sheen::UpdatePowerTracking(f.s()); });
}
// The detector's two calls of one frame as the warmed stream made them: the
// channels' spectra before enhancement, the power rows of that frame, and the
// shared and per-channel values just before its first call.
struct DetectorFrame {
    alignas(64) float spectrum[4][514];  // re ch0, re ch1, im ch0, im ch1
    struct {
        float fullPower[2][sheen::kSpectrumBins];
        float powerEnvelope[2][sheen::kSpectrumBins];
        float envelopeAverage[2][sheen::kSpectrumBins];
    } power;
    sheen::DetectorShared shared;
    float cutoffBin[2];
    float cutoffContrast[2];
};

// `count` frames of the warmed stream, recorded while it runs on, one every
// `spacing` frames.
struct DetectorFrames {
    WarmEngine warm{kWarmSeconds};
    std::vector<DetectorFrame> frames;
    decltype(sheen::EngineState::overlap) overlap;
    DetectorFrames(int count, int spacing) : frames(static_cast<size_t>(count)) {
        sheen::EngineState& e = warm.engine();
        sheen::SpectralState& s = e.spectral;
        for (DetectorFrame& f : frames) {
            for (int skipped = 1; skipped < spacing; ++skipped) {
                warm.FeedHop();
                sheen::ProcessSpectralFrame(e);
            }
            warm.FeedHop();
            // The analysis moves the hop into the overlap rows; the frame
            // analyses the same hop again from the rows as they were.
            std::memcpy(overlap, e.overlap, sizeof overlap);
            for (int c = 0; c < 2; ++c) sheen::AnalyzeChannel(c, e);
            std::memcpy(f.spectrum, e.spectra, sizeof f.spectrum);
            std::memcpy(e.overlap, overlap, sizeof overlap);
            f.shared = sheen::ReadDetectorState();
            for (int c = 0; c < 2; ++c) {
                f.cutoffBin[c] = s.detector.cutoffBin[c];
                f.cutoffContrast[c] = s.detector.cutoffContrast[c];
            }
            sheen::ProcessSpectralFrame(e);
            // The detector's rows stay as power tracking left them.
            std::memcpy(f.power.fullPower, s.power.fullPower, sizeof f.power.fullPower);
            std::memcpy(f.power.powerEnvelope, s.power.powerEnvelope, sizeof f.power.powerEnvelope);
            std::memcpy(f.power.envelopeAverage, s.power.envelopeAverage,
                        sizeof f.power.envelopeAverage);
        }
    }
};

// Both detector calls of a frame, each iteration on the next of `count`
// recorded frames. The branch predictor learns the branches of one frame, and
// of a few hundred in turn, but not of a thousand: every second frame of 2048
// (a little more than the music once, as BM_Frame goes through it) gives the
// cost that the detector has inside BM_Frame.
void DetectorOnRecordedFrames(benchmark::State& state, int count, int spacing) {
    auto recorded = std::make_unique<DetectorFrames>(count, spacing);
    const sheen::DetectorShared saved = sheen::ReadDetectorState();
    sheen::SpectralState& s = recorded->warm.engine().spectral;
    const sheen::DetectorSettings settings{recorded->warm.engine().sampleRate};
    // Both calls of one recorded frame; counts those that synthesised when
    // given a counter.
    const auto callsOfFrame = [&](DetectorFrame& f, int* synthesised) {
        sheen::WriteDetectorState(f.shared);
        for (int c = 0; c < 2; ++c) {
            const sheen::DetectorChannelInput input{f.spectrum[c], f.spectrum[c + 2],
                                                    f.power.envelopeAverage[c],
                                                    f.power.powerEnvelope[c],
                                                    f.power.fullPower[c]};
            sheen::DetectorChannelMemory memory{f.cutoffBin[c], f.cutoffContrast[c]};
            const int32_t cut = sheen::DetectCutoff(sheen::gDetector, input, settings, memory,
                                                    {s.synthRe, s.synthIm});
            benchmark::DoNotOptimize(cut);
            if (synthesised == nullptr) continue;
            bool any = false;
            for (int k = 0; k < sheen::kSpectrumBins; ++k) any = any || s.synthRe[k] != 0.0f;
            *synthesised += any;
        }
    };
    // Evidence that the recorded calls synthesise, from one untimed pass.
    int synthesising = 0;
    for (DetectorFrame& f : recorded->frames) callsOfFrame(f, &synthesising);
    size_t next = 0;
    for (auto _ : state) {
        callsOfFrame(recorded->frames[next], nullptr);
        next = next + 1 == recorded->frames.size() ? 0 : next + 1;
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = static_cast<double>(count);
    state.counters["synthesising_calls"] = static_cast<double>(synthesising);
    sheen::WriteDetectorState(saved);
}
void BM_Part_DetectCutoff2(benchmark::State& state) { DetectorOnRecordedFrames(state, 1024, 2); }
void BM_Part_DetectCutoff2SameFrame(benchmark::State& state) {
    DetectorOnRecordedFrames(state, 1, 1);
}
void BM_Part_Transients2(benchmark::State& state) {
    RestoringStageLoop(
        state, [](StageFixture& f, SavedRows& saved) { SHEEN_SAVE(saved, f.s().transient); },
        [](StageFixture& f) {
            sheen::EngineState& e = f.warm.engine();
            sheen::SpectralState& s = e.spectral;
            const sheen::FrameGains gains = sheen::ComputeFrameGains();
            const int twoBack = s.historySlot[2];
            for (int c = 0; c < 2; ++c) {
                const sheen::TransientRows rows{s.spectrum[c],
                                                s.spectrum[c + 2],
                                                s.enhanced[2 * c],
                                                s.enhanced[2 * c + 1],
                                                s.synthRe,
                                                s.synthIm,
                                                s.power.fullPower[c],
                                                e.magnitudeHistory[c][twoBack],
                                                s.power.noiseFloor[c],
                                                s.transient.transientMask[c],
                                                &s.transient.transientLowState[c]};
                sheen::ExtractTransients(rows, sheen::TransientSettings{200.0f, sheen::tuning::kTransientGain,
                                                                        gains.level,
                                                                        sheen::tuning::kTransientLowGain,
                                                                        sheen::kBinCount});
            }
        });
}
void BM_Part_DirectPath(benchmark::State& state) {
    RestoringStageLoop(
        state,
        [](StageFixture& f, SavedRows& saved) { SaveEnhancedAnd(saved, f, f.s().directPath); },
        [](StageFixture& f) {
            sheen::SpectralState& s = f.s();
            sheen::MixDirectPath(s, sheen::ComputeFrameGains());
        });
}
void BM_Part_TailMix(benchmark::State& state) {
    RestoringStageLoop(
        state,
        [](StageFixture& f, SavedRows& saved) { SaveEnhancedAnd(saved, f, f.s().tailMix); },
        [](StageFixture& f) {
            sheen::SpectralState& s = f.s();
            sheen::MixTailComponents(s, sheen::ComputeFrameGains());
        });
}
// Both channels, as EnhanceSpectra runs it.
void BM_Part_SpreadingLift2(benchmark::State& state) {
    RestoringStageLoop(
        state,
        [](StageFixture& f, SavedRows& saved) { SaveEnhancedAnd(saved, f, f.s().spread); },
        [](StageFixture& f) {
            sheen::SpectralState& s = f.s();
            sheen::ApplySpreadingLiftStereo(s, sheen::ComputeFrameGains().level);
        });
}
BENCHMARK(BM_Stage_RestoreSpectra);
BENCHMARK(BM_Stage_Analyze2);
BENCHMARK(BM_Stage_Magnitudes);
BENCHMARK(BM_Stage_FloorSustain);
BENCHMARK(BM_Stage_DecayEstimates)->UseManualTime();
BENCHMARK(BM_Stage_TailEstimate);
BENCHMARK(BM_Stage_TailMask)->UseManualTime();
BENCHMARK(BM_Stage_EnhanceSpectra);
BENCHMARK(BM_Part_PowerTracking);
BENCHMARK(BM_Part_DetectCutoff2);
BENCHMARK(BM_Part_DetectCutoff2SameFrame);
BENCHMARK(BM_Part_Transients2)->UseManualTime();
BENCHMARK(BM_Part_DirectPath)->UseManualTime();
BENCHMARK(BM_Part_TailMix)->UseManualTime();
BENCHMARK(BM_Part_SpreadingLift2)->UseManualTime();
BENCHMARK(BM_Stage_Synthesize2);

// --- Transforms: the engine's four per frame, and FFTW's.

std::vector<float> FftInput() {
    std::vector<float> x(1024);
    const StereoSignal& music = Music();
    for (int i = 0; i < 1024; ++i) x[static_cast<size_t>(i)] = music.left[48000 + i];
    return x;
}

void BM_Fft_EngineFour(benchmark::State& state) {
    const std::vector<float> x = FftInput();
    alignas(64) float buffer[1028];
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            std::memcpy(buffer, x.data(), 1024 * sizeof(float));
            sheen::RealFft(buffer, 1024, +1);
            sheen::RealFft(buffer, 1024, -1);
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Fft_EngineFour);

void BM_Fft_EngineFourPath(benchmark::State& state) {
    const auto path = static_cast<sheen::FftPath>(state.range(0));
    if (!sheen::CpuSupportsFftPath(path)) {
        state.SkipWithError("path not supported by this CPU");
        return;
    }
    const sheen::FftPathTable& table = sheen::FftPathTableOf(path);
    const std::vector<float> x = FftInput();
    alignas(64) float buffer[1028];
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            std::memcpy(buffer, x.data(), 1024 * sizeof(float));
            table.realFft1024(buffer, +1);
            table.realFft1024(buffer, -1);
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(sheen::FftPathName(path));
}
BENCHMARK(BM_Fft_EngineFourPath)->Arg(0)->Arg(1)->Arg(2);

// The four transforms of a frame with their framing: two analyses (window,
// transform, snapshot, unpack, hop copy) and two syntheses (pack, snapshot,
// inverse, window, overlap-add), on a warmed engine, per path.
void BM_Fft_FramingFour(benchmark::State& state) {
    const auto path = static_cast<sheen::FftPath>(state.range(0));
    if (!sheen::CpuSupportsFftPath(path)) {
        state.SkipWithError("path not supported by this CPU");
        return;
    }
    const sheen::FftPathTable& table = sheen::FftPathTableOf(path);
    WarmEngine warm(0.5);
    sheen::EngineState& e = warm.engine();
    for (auto _ : state) {
        sheen::AnalyzeChannel(0, e, table);
        sheen::AnalyzeChannel(1, e, table);
        sheen::SynthesizeChannel(2, e, table);
        sheen::SynthesizeChannel(3, e, table);
        benchmark::ClobberMemory();
    }
    state.SetLabel(sheen::FftPathName(path));
}
BENCHMARK(BM_Fft_FramingFour)->Arg(0)->Arg(1)->Arg(2);

void BM_Fft_EngineForward(benchmark::State& state) {
    const std::vector<float> x = FftInput();
    alignas(64) float buffer[1028];
    for (auto _ : state) {
        std::memcpy(buffer, x.data(), 1024 * sizeof(float));
        sheen::RealFft(buffer, 1024, +1);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Fft_EngineForward);

// FFTW's measuring planner times candidate algorithms as it plans, so on a
// noisy machine one plan can be a slower one (four transforms between 1.8 and
// 2.6 us have been seen here). The baseline is the fastest of a few
// independent plannings: FFTW at its best, not at its unluckiest.
struct FftwPlans {
    fftwf_plan forward;
    fftwf_plan inverse;
};

void RunFftwFour(const FftwPlans& plans, const float* y) {
    for (int pass = 0; pass < 2; ++pass) {
        fftwf_execute(plans.forward);
        fftwf_execute(plans.inverse);
    }
    benchmark::DoNotOptimize(y[0]);
    benchmark::ClobberMemory();
}

void BM_Fft_FftwFour(benchmark::State& state) {
    float* x = fftwf_alloc_real(1024);
    float* y = fftwf_alloc_real(1024);
    fftwf_complex* spectrum = fftwf_alloc_complex(513);
    const std::vector<float> input = FftInput();
    constexpr int kPlannings = 4;
    FftwPlans plans[kPlannings];
    int fastest = 0;
    double fastestSeconds = 0.0;
    for (int i = 0; i < kPlannings; ++i) {
        fftwf_forget_wisdom();
        plans[i] = {fftwf_plan_dft_r2c_1d(1024, x, spectrum, FFTW_MEASURE),
                    fftwf_plan_dft_c2r_1d(1024, spectrum, y, FFTW_MEASURE)};
        std::memcpy(x, input.data(), 1024 * sizeof(float));
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (int run = 0; run < 2000; ++run) RunFftwFour(plans[i], y);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (i == 0 || best < fastestSeconds) {
            fastest = i;
            fastestSeconds = best;
        }
    }
    std::memcpy(x, input.data(), 1024 * sizeof(float));
    for (auto _ : state) RunFftwFour(plans[fastest], y);
    for (const FftwPlans& p : plans) {
        fftwf_destroy_plan(p.forward);
        fftwf_destroy_plan(p.inverse);
    }
    fftwf_free(spectrum);
    fftwf_free(y);
    fftwf_free(x);
}
BENCHMARK(BM_Fft_FftwFour);

// The engine reset that PurgeBuffer, the reset command, ReinitEffect and the
// bottom of every cross-fade run; the spectral part of it alone.
void BM_ResetEngine(benchmark::State& state) {
    WarmEngine warm(0.5);
    for (auto _ : state) {
        sheen::ResetEngine(warm.engine());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ResetEngine);

void BM_ResetSpectralState(benchmark::State& state) {
    WarmEngine warm(0.5);
    sheen::EngineState& e = warm.engine();
    for (auto _ : state) {
        sheen::ResetSpectralState(e.spectral, e.recentHistory, e.magnitudeHistory);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ResetSpectralState);

// The correctly rounded functions per call, on arguments like the ones the
// engine passes (window phases, spread-curve exponents, detector phases).
template <typename F>
void MathLoop(benchmark::State& state, F&& f) {
    float x = 0.0f;
    float sink = 0.0f;
    for (auto _ : state) {
        x = x + 0.00390625f;
        if (x > 3.0f) x = 0.00390625f;
        sink = sink + f(x);
    }
    benchmark::DoNotOptimize(sink);
}
void BM_Math_CrSin(benchmark::State& state) {
    MathLoop(state, [](float x) { return static_cast<float>(sheen::CrSin(x)); });
}
void BM_Math_CrSinf(benchmark::State& state) { MathLoop(state, sheen::CrSinf); }
void BM_Math_CrCosf(benchmark::State& state) { MathLoop(state, sheen::CrCosf); }
void BM_Math_CrSinCosf(benchmark::State& state) {
    MathLoop(state, [](float x) {
        float s, c;
        sheen::CrSinCosf(x, s, c);
        return s + c;
    });
}
void BM_Math_CrAtanf(benchmark::State& state) { MathLoop(state, sheen::CrAtanf); }
void BM_Math_CrLog10f(benchmark::State& state) { MathLoop(state, sheen::CrLog10f); }
void BM_Math_CrPowf(benchmark::State& state) {
    MathLoop(state, [](float x) { return sheen::CrPowf(2.7182817f, -x); });
}
// The batched forms on the detector's arguments: quotients of a peak's
// parts and doubled phases in [0, 4 pi), 48 to a call (a band-limited
// frame's peaks). The counter is the time per argument.
constexpr int kBatchArguments = 48;
std::vector<float> BatchArguments(float low, float high) {
    std::vector<float> x(kBatchArguments);
    uint32_t seed = 2024u;
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = low + (high - low) * static_cast<float>(seed >> 8) * 0x1p-24f;
    }
    return x;
}
// Argument 0: the portable set, one at a time; 1: the lanes of this CPU's
// best set (AVX2 or NEON).
template <typename F>
void BatchLoop(benchmark::State& state, F&& f) {
    const auto isa = state.range(0) == 1 ? sheen::BestIsa() : sheen::Isa::Portable;
    const sheen::Isa saved = sheen::ActiveIsa();
    if ((state.range(0) == 1 && isa == sheen::Isa::Portable) || !sheen::ForceIsa(isa)) {
        state.SkipWithError("no four-lane path on this CPU");
        return;
    }
    for (auto _ : state) {
        f();
        benchmark::ClobberMemory();
    }
    sheen::ForceIsa(saved);
    state.SetLabel(isa == sheen::Isa::Portable ? "one at a time" : sheen::IsaName(isa));
    state.counters["ns_per_argument"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBatchArguments,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_Math_CrAtanfBatch(benchmark::State& state) {
    const std::vector<float> x = BatchArguments(-40.0f, 40.0f);
    float result[kBatchArguments];
    BatchLoop(state, [&] { sheen::CrAtanfBatch(x.data(), result, kBatchArguments); });
}
void BM_Math_CrSinCosfBatch(benchmark::State& state) {
    const std::vector<float> x = BatchArguments(0.0f, 12.566371f);
    float sine[kBatchArguments], cosine[kBatchArguments];
    BatchLoop(state, [&] { sheen::CrSinCosfBatch(x.data(), sine, cosine, kBatchArguments); });
}
BENCHMARK(BM_Math_CrSin);
BENCHMARK(BM_Math_CrSinf);
BENCHMARK(BM_Math_CrCosf);
BENCHMARK(BM_Math_CrSinCosf);
BENCHMARK(BM_Math_CrAtanf);
BENCHMARK(BM_Math_CrLog10f);
BENCHMARK(BM_Math_CrPowf);
BENCHMARK(BM_Math_CrAtanfBatch)->Arg(0)->Arg(1);
BENCHMARK(BM_Math_CrSinCosfBatch)->Arg(0)->Arg(1);

// One read pass over the whole instance record: the memory-traffic floor of
// touching every state array once.
void BM_StatePass(benchmark::State& state) {
    WarmEngine warm(0.5);
    const auto* words = reinterpret_cast<const uint64_t*>(warm.instance);
    const size_t count = sizeof(EffectInstance) / sizeof(uint64_t);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t i = 0; i < count; ++i) sum += words[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sizeof(EffectInstance)));
    state.counters["bytes_per_instance"] = static_cast<double>(sizeof(EffectInstance));
    state.counters["engine_state_bytes"] = static_cast<double>(sizeof(sheen::EngineState));
}
BENCHMARK(BM_StatePass);

}  // namespace
