// Long-run stability: an hour of varied full-scale material at 48 kHz in
// total, split over independent instances, one per format path, processed on
// parallel threads. Every few seconds of audio, and at the end, every float
// of the engine state must be finite and below kStateLimit; every output
// sample must be finite and within the soft clipper's bound for limited input.
//
// Usage: sheen_stability_test [seconds] [each]: seconds of audio in total
// (default 3600), or with "each" that many seconds for every instance.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "common/test_signals.h"
#include "engine_state_scan.h"
#include "interface/effect_instance.h"
#include "sheen/effect.h"

namespace {

constexpr int kRate = 48000;
constexpr float kStateLimit = 1e12f;
// Soft clipper output for engine signals up to about 11, which full-scale
// input stays below.
constexpr float kOutputLimit = 1.0003f;
// Segments and scans have different lengths so that scans land at changing points of a segment:
// those due at 4, 8, 12, 16 and 20 s fall 4, 3, 2, 1 and 0 s into one.
constexpr int kSegmentSeconds = 5;
constexpr int kScanSeconds = 4;
// Capacity of the sample buffer in frames; no size chosen in RunWorker may exceed it.
constexpr int kMaxBlock = 2048;

// One sample layout, as passed to InitEffect and to the test buffer. 32 bits means float.
struct Format {
    uint8_t bits;
    uint8_t interleaved;
    const char* name;
};
constexpr Format kFormats[] = {{16, 1, "16-bit interleaved"}, {16, 0, "16-bit planar"},
                               {24, 1, "24-bit interleaved"}, {24, 0, "24-bit planar"},
                               {32, 1, "float interleaved"},  {32, 0, "float planar"}};
// One thread and one effect instance per entry of kFormats, so a new format brings its own worker.
constexpr int kWorkers = sizeof kFormats / sizeof kFormats[0];

// StartSegment steps through these in order by number, so kKindCount has to stay last.
enum Kind {
    kSilence,
    kNoise,          // full-scale white noise, independent channels
    kNoiseMono,      // the same noise on both channels
    kSquare,         // full-scale square waves, naive (aliasing) edges
    kDc,             // constant level, opposite signs on the two channels
    kSpikes,         // single full-scale samples in silence
    kMusic,          // band-limited harmonic voices with note envelopes
    kMusicHardPan,   // the same, every voice on one channel only
    kMusicAndNoise,  // band-limited voices over quiet full-band noise
    kKindCount
};

// Xorshift generator. The state must not be zero, since zero maps to itself and every later number
// would be zero too.
struct Random {
    uint64_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 32);
    }
    // The top 24 bits give steps of 2^-23, all exact in float: 0 becomes -1 and 0xFFFFFF becomes 1
    // - 2^-23.
    float Uniform() { return static_cast<float>(Next() >> 8) * 0x1p-23f - 1.0f; }  // [-1, 1)
};

// One cycle of a harmonic tone (eight partials, 1/k); played at fundamentals
// up to 1.4 kHz it stays below about 11 kHz.
struct Wavetable {
    static constexpr int kSize = 4096;
    float v[kSize + 1];
    Wavetable() {
        double peak = 0.0;
        double tmp[kSize];
        for (int i = 0; i < kSize; ++i) {
            double s = 0.0;
            for (int k = 1; k <= 8; ++k) s += std::sin(2.0 * std::numbers::pi * k * i / kSize) / k;
            tmp[i] = s;
            peak = std::max(peak, std::fabs(s));
        }
        // Dividing by the peak bounds the table to [-1, 1], and linear interpolation between
        // entries cannot leave that range.
        for (int i = 0; i < kSize; ++i) v[i] = static_cast<float>(tmp[i] / peak);
        // A copy of the first entry past the end lets At read v[i + 1] for i = 4095 without
        // wrapping.
        v[kSize] = v[0];
    }
    float At(double phase) const {  // phase in [0, 1)
        const double x = phase * kSize;
        const int i = static_cast<int>(x);
        const float f = static_cast<float>(x - i);
        return v[i] + f * (v[i + 1] - v[i]);
    }
};
// Built before main starts and only read afterwards, so the worker threads share it without a
// lock.
const Wavetable kTable;

// Phase is in cycles and increment in cycles per sample. Pan runs from 0 (left) to 1 (right).
struct Voice {
    double phase = 0.0;
    double increment = 0.0;
    float level = 0.0f;
    float pan = 0.5f;
};

// Deterministic material, segment by segment.
struct Generator {
    Random rng{1};
    long kindOffset = 0;  // each format path meets the kinds at other times
    long sample = 0;
    Kind kind = kSilence;
    // No real segment has index -1, so the first call of Next starts one.
    long segment = -1;
    float param = 0.0f;
    long period = 1;
    Voice voices[6];
    long noteLength = 12000;

    void StartSegment(long index) {
        segment = index;
        // Worker 2, for example, begins with kNoiseMono and reaches kSilence again after seven
        // segments.
        kind = static_cast<Kind>((index + kindOffset) % kKindCount);
        // Every value is drawn whatever the kind, so a segment uses the same number of random
        // draws at its start. param, from 0.25 to just under 1, is the level for kDc.
        param = 0.25f + 0.75f * static_cast<float>(rng.Next() % 1000) / 1000.0f;
        period = 20 + static_cast<long>(rng.Next() % 400);  // square half period, samples
        noteLength = 6000 + static_cast<long>(rng.Next() % 18000);
        for (Voice& v : voices) NewNote(v);
    }
    void NewNote(Voice& v) {
        // Semitone steps over four octaves: 48 steps give 80 * 16 = 1280 Hz, whose eighth partial
        // is 10.24 kHz.
        const double f = 80.0 * std::pow(2.0, (rng.Next() % 49) / 12.0);  // 80 Hz .. 1.28 kHz
        v.increment = f / kRate;
        // At most 0.16 per voice, so six voices sum to less than 0.96 and leave room for the 0.02
        // of noise in kMusicAndNoise.
        v.level = 0.16f * (0.3f + 0.7f * static_cast<float>(rng.Next() % 100) / 100.0f);
        v.pan = static_cast<float>(rng.Next() % 101) / 100.0f;
    }
    void Music(float out[2], bool hardPan) {
        // One random voice changes at each note boundary while the others hold. Its phase carries
        // on, so the waveform is not restarted.
        if (sample % noteLength == 0) NewNote(voices[rng.Next() % 6]);
        // Rises from 0.6 towards 1 over the note and drops back at the next, giving a level step
        // in every voice.
        const float env = 0.6f + 0.4f * static_cast<float>(sample % noteLength) / noteLength;
        out[0] = out[1] = 0.0f;
        for (Voice& v : voices) {
            const float s = v.level * env * kTable.At(v.phase);
            v.phase += v.increment;
            // One subtraction is enough because the increment is below 0.03.
            if (v.phase >= 1.0) v.phase -= 1.0;
            const float right = hardPan ? (v.pan < 0.5f ? 0.0f : 1.0f) : v.pan;
            out[0] += s * (1.0f - right);
            out[1] += s * right;
        }
    }
    // Next stereo sample, all kinds within [-1, 1].
    void Next(float out[2]) {
        // sample runs on across segments, and the engine is not reset between them, so each kind
        // meets the state left by the one before.
        const long index = sample / (static_cast<long>(kSegmentSeconds) * kRate);
        if (index != segment) StartSegment(index);
        switch (kind) {
            case kSilence: out[0] = out[1] = 0.0f; break;
            case kNoise: out[0] = rng.Uniform(); out[1] = rng.Uniform(); break;
            case kNoiseMono: out[0] = out[1] = rng.Uniform(); break;
            case kSquare: {
                const float l = (sample / period) % 2 == 0 ? 1.0f : -1.0f;
                // The right half period is 7 samples longer, so the channels drift between equal
                // and opposite polarity.
                const float r = (sample / (period + 7)) % 2 == 0 ? 1.0f : -1.0f;
                out[0] = l;
                out[1] = r;
                break;
            }
            case kDc: out[0] = param; out[1] = -param; break;
            case kSpikes: {
                // One sample in 4800 on average, about ten spikes a second. About half of them
                // also hit the right channel, with opposite sign.
                const bool spike = rng.Next() % 4800 == 0;
                const float v = rng.Next() % 2 == 0 ? 1.0f : -1.0f;
                out[0] = spike ? v : 0.0f;
                out[1] = spike && rng.Next() % 2 == 0 ? -v : 0.0f;
                break;
            }
            case kMusic: Music(out, false); break;
            case kMusicHardPan: Music(out, true); break;
            case kMusicAndNoise:
                Music(out, false);
                out[0] += 0.02f * rng.Uniform();
                out[1] += 0.02f * rng.Uniform();
                break;
            default: out[0] = out[1] = 0.0f; break;
        }
        ++sample;
    }
};

// Each thread writes only its own element, and main reads them after the join, so no locking is
// needed.
struct WorkerResult {
    long frames = 0;
    long scans = 0;
    float maxState = 0.0f;
    const char* maxStateField = "";
    float maxOutput = 0.0f;
    long badOutputs = 0;
    long badScans = 0;
    char firstProblem[160] = "";
};

void Note(WorkerResult& r, const char* what, long at) {
    // Keeps the first problem only; later ones are often consequences of it and show up in the
    // counters.
    if (r.firstProblem[0] == '\0') {
        std::snprintf(r.firstProblem, sizeof r.firstProblem, "%s at frame %ld", what, at);
    }
}

void Scan(const EffectInstance& instance, WorkerResult& r, long at) {
    const sheen_check::StateScan scan = sheen_check::ScanEngineState(instance.engine);
    ++r.scans;
    if (scan.maxMagnitude > r.maxState) {
        r.maxState = scan.maxMagnitude;
        r.maxStateField = scan.maxField;
    }
    // The non-finite case comes first so that one scan adds at most one to badScans and the note
    // names the field that broke.
    if (scan.nonFinite != 0) {
        ++r.badScans;
        Note(r, scan.firstNonFinite, at);
    } else if (!(scan.maxMagnitude < kStateLimit)) {
        ++r.badScans;
        Note(r, scan.maxField, at);
    }
}

void RunWorker(int worker, long frames, WorkerResult& r) {
    const Format format = kFormats[worker];
    EffectInstance* instance = InitEffect(format.bits, 2, format.interleaved, kRate);
    if (instance == nullptr) {
        Note(r, "InitEffect failed", 0);
        // Counts as a bad scan so that main reports the worker as failed; frames also stays at 0.
        ++r.badScans;
        return;
    }
    Generator gen;
    gen.rng = Random{0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(worker + 1) << 20)};
    gen.kindOffset = worker;
    // Block sizes come from their own generator, so changing how they are chosen leaves the audio
    // material as it was.
    Random blocks{0xD1B54A32D192ED03ull + static_cast<uint64_t>(worker)};
    sheen_test::Block buffer(format.bits, format.interleaved != 0, kMaxBlock);
    const long scanEvery = static_cast<long>(kScanSeconds) * kRate;
    long nextScan = scanEvery;

    while (r.frames < frames) {
        // Mostly host-like block sizes, sometimes odd ones and long blocks.
        static const int kSizes[] = {512, 480, 1024, 441, 256, 2048, 1, 1023};
        const uint32_t pick = blocks.Next();
        // The low two bits pick a random length of 1 to 2048 one time in four. The length or table
        // index comes from bits 8 up, independent of that choice.
        int n = pick % 4 == 0 ? 1 + static_cast<int>((pick >> 8) % kMaxBlock)
                              : kSizes[(pick >> 8) % 8];
        // Cuts the last block so that the loop ends at exactly the requested number of frames.
        n = static_cast<int>(std::min<long>(n, frames - r.frames));
        for (int i = 0; i < n; ++i) {
            float v[2];
            gen.Next(v);
            for (int c = 0; c < 2; ++c) buffer.SetSample(i, c, v[c]);
        }
        // Runs in place: the output overwrites the input in the buffer and is checked there.
        if (Process(buffer.Arg(), buffer.Arg(), instance, n) != EffectOk) {
            Note(r, "Process failed", r.frames);
            ++r.badOutputs;
        }
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 2; ++c) {
                const float a = std::fabs(buffer.Sample(i, c));
                // Negated so that NaN, for which every comparison is false, counts as out of
                // range.
                if (!(a <= kOutputLimit)) {
                    if (r.badOutputs++ == 0) Note(r, "output out of range", r.frames + i);
                } else if (a > r.maxOutput) {
                    r.maxOutput = a;
                }
            }
        }
        r.frames += n;
        if (r.frames >= nextScan) {
            Scan(*instance, r, r.frames);
            // Stepping from the planned time rather than the actual one keeps block lengths from
            // adding up to a drift. A block is far shorter than the interval, so at most one scan
            // falls due.
            nextScan += scanEvery;
        }
    }
    // Covers the stretch since the last periodic scan, and is the only scan in runs shorter than 4
    // s.
    Scan(*instance, r, r.frames);
    Deallocate(instance);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    const bool each = argc > 2 && std::strcmp(argv[2], "each") == 0;
    const long totalFrames = static_cast<long>(seconds * kRate) * (each ? kWorkers : 1);
    // Rounds up so that the total is not undershot. The default 3600 s is 172800000 frames, or
    // 28800000 (600 s) for each of six workers.
    const long perWorker = (totalFrames + kWorkers - 1) / kWorkers;
    std::printf("%.0f s of audio at %d Hz: %d instances of %.1f s each, one per format path, "
                "%d material kinds in %d s segments\n",
                static_cast<double>(totalFrames) / kRate, kRate, kWorkers, static_cast<double>(perWorker) / kRate, kKindCount,
                kSegmentSeconds);

    const auto start = std::chrono::steady_clock::now();
    // Sized before any thread starts, because a later resize would invalidate the references the
    // workers hold.
    std::vector<WorkerResult> results(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([w, perWorker, &results] { RunWorker(w, perWorker, results[w]); });
    }
    for (auto& t : threads) t.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    bool ok = true;
    float maxState = 0.0f;
    for (int w = 0; w < kWorkers; ++w) {
        const WorkerResult& r = results[w];
        std::printf("%-20s %9.1f s audio, %5ld state scans, largest state %.6g (%s), "
                    "largest |output| %.6f\n",
                    kFormats[w].name, static_cast<double>(r.frames) / kRate, r.scans,
                    static_cast<double>(r.maxState), r.maxStateField,
                    static_cast<double>(r.maxOutput));
        // The frame count is checked as well, so a worker that stopped early cannot pass for lack
        // of recorded problems.
        if (r.badScans != 0 || r.badOutputs != 0 || r.frames != perWorker) {
            std::printf("  FAILED: %ld bad state scans, %ld bad output samples; first: %s\n",
                        r.badScans, r.badOutputs, r.firstProblem);
            ok = false;
        }
        maxState = std::max(maxState, r.maxState);
    }
    std::printf("largest state magnitude %.6g (limit %.0e); %.1f s wall time\n",
                static_cast<double>(maxState), static_cast<double>(kStateLimit), elapsed);
    return ok ? 0 : 1;
}
