// Sixteen threads, each with its own instances, run every export in a
// seeded random order: processing in all formats and layouts, engine resets
// (PurgeBuffer, the reset command, ReinitEffect), cross-fades, Disable, and
// freeing and re-creating instances, while the detector's shared state is hit
// from all of them. Next to that churn every thread keeps one long-lived
// float instance on band-limited tones, so that the detector's upper-band
// synthesis runs on all threads at once. ThreadSanitizer must report nothing;
// the float outputs must stay finite and within the soft clipper's bound.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "sheen/effect.h"

namespace {

constexpr int kThreads = 16;
constexpr int kInstancesPerThread = 2;  // stream 0 churns, stream 1 lives long
constexpr int kStepsPerThread = 700;
constexpr int kMaxFrames = 1500;  // above 1024: Process splits into pieces

struct Format {
    uint8_t bits;
    uint8_t interleaved;
};
constexpr Format kFormats[] = {{16, 1}, {16, 0}, {24, 1}, {24, 0}, {32, 1}, {32, 0}};

uint32_t Next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

struct Stream {
    EffectInstance* instance = nullptr;
    Format format{};
    long sampleIndex = 0;
};

// Tones from 300 Hz to about 14.5 kHz and nothing above: the detector finds
// the drop and synthesises the band above it. Rotating phasors keep the
// per-sample cost low under the sanitizer.
struct ToneBank {
    static constexpr int kTones = 16;
    double re[2][kTones], im[2][kTones], cosStep[2][kTones], sinStep[2][kTones];
    explicit ToneBank(int thread) {
        for (int c = 0; c < 2; ++c) {
            for (int n = 0; n < kTones; ++n) {
                const double w = 6.283185307179586 * (300.0 + 950.0 * n + 11.0 * c + thread) / 48000.0;
                re[c][n] = std::cos(n + thread);
                im[c][n] = std::sin(n + thread);
                cosStep[c][n] = std::cos(w);
                sinStep[c][n] = std::sin(w);
            }
        }
    }
    float Next(int c) {
        double sum = 0.0;
        for (int n = 0; n < kTones; ++n) {
            const double r = re[c][n] * cosStep[c][n] - im[c][n] * sinStep[c][n];
            const double i = re[c][n] * sinStep[c][n] + im[c][n] * cosStep[c][n];
            const double norm = 1.5 - 0.5 * (r * r + i * i);
            re[c][n] = r * norm;
            im[c][n] = i * norm;
            sum += im[c][n];
        }
        return static_cast<float>(0.04 * sum);
    }
};

// Energy of packed-spectrum bins [first, last] (element 2k is bin k's real part).
double BandEnergy(const float* packed, int first, int last) {
    double e = 0.0;
    for (int k = first; k <= last; ++k) {
        e += static_cast<double>(packed[2 * k]) * packed[2 * k] +
             static_cast<double>(packed[2 * k + 1]) * packed[2 * k + 1];
    }
    return e;
}

int BytesPerSample(uint8_t bits) { return bits == 16 ? 2 : bits == 24 ? 3 : 4; }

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
    return static_cast<float>(static_cast<int32_t>(Next(noise)) - (1 << 23)) / 9e6f;
}

void Encode(uint8_t* p, uint8_t bits, float v) {
    if (bits == 32) {
        std::memcpy(p, &v, 4);
        return;
    }
    const int32_t i = static_cast<int32_t>(v * (bits == 16 ? 32767.0f : 8388607.0f));
    p[0] = static_cast<uint8_t>(i);
    p[1] = static_cast<uint8_t>(i >> 8);
    if (bits == 24) p[2] = static_cast<uint8_t>(i >> 16);
}

// Returns the number of failed checks on this thread.
int RunThread(int thread, std::atomic<long>& framesDone, std::atomic<int>& synthesisSeen) {
    uint32_t rng = 0x51ED0000u + static_cast<uint32_t>(thread);
    uint32_t noise = 7u * static_cast<uint32_t>(thread) + 1u;
    int failures = 0;
    Stream streams[kInstancesPerThread];
    std::vector<uint8_t> bytes[2];
    for (auto& b : bytes) b.resize(static_cast<size_t>(kMaxFrames) * 2 * 4);

    auto create = [&](Stream& s) {
        s.format = kFormats[Next(rng) % 6];
        s.instance = InitEffect(s.format.bits, 2, s.format.interleaved, 48000);
        if (s.instance == nullptr) ++failures;
    };
    create(streams[0]);
    streams[1].format = {32, 1};
    streams[1].instance = InitEffect(32, 2, 1, 48000);
    ToneBank tones(thread);
    std::vector<float> toneBlock(static_cast<size_t>(kMaxFrames) * 2);
    bool synthesised = false;

    for (int step = 0; step < kStepsPerThread; ++step) {
        {
            Stream& lasting = streams[1];
            const int frames = 256 + static_cast<int>(Next(rng) % 1024);
            for (int i = 0; i < frames; ++i) {
                toneBlock[2 * i] = tones.Next(0);
                toneBlock[2 * i + 1] = tones.Next(1);
            }
            if (Process(toneBlock.data(), toneBlock.data(), lasting.instance, frames) != EffectOk) {
                ++failures;
            }
            for (int i = 0; i < 2 * frames; ++i) {
                if (!std::isfinite(toneBlock[i]) || std::fabs(toneBlock[i]) > 1.0003f) ++failures;
            }
            framesDone += frames;
            // Upper band: bins from 15.5 kHz to the scan top, far above the input's.
            const float* snapshot = GetSpecBufAdress(lasting.instance, nullptr);
            if (BandEnergy(snapshot + 1024, 331, 470) > 100.0 * BandEnergy(snapshot, 331, 470) + 1e-3) {
                synthesised = true;
            }
        }
        Stream& s = streams[0];
        const int k = 0;
        const uint32_t action = Next(rng) % 100;
        if (action < 70) {
            const int frames = 1 + static_cast<int>(Next(rng) % kMaxFrames);
            const int size = BytesPerSample(s.format.bits);
            for (int i = 0; i < frames; ++i) {
                for (int c = 0; c < 2; ++c) {
                    const float v = Sample(thread, k, s.sampleIndex + i, c, noise);
                    uint8_t* p = s.format.interleaved ? bytes[0].data() + (2 * i + c) * size
                                                      : bytes[c].data() + i * size;
                    Encode(p, s.format.bits, v);
                }
            }
            void* table[2] = {bytes[0].data(), bytes[1].data()};
            void* block = s.format.interleaved ? static_cast<void*>(bytes[0].data())
                                               : static_cast<void*>(table);
            if (Process(block, block, s.instance, frames) != EffectOk) ++failures;
            if (s.format.bits == 32) {
                for (int i = 0; i < frames; ++i) {
                    for (int c = 0; c < 2; ++c) {
                        float y;
                        const uint8_t* p = s.format.interleaved ? bytes[0].data() + (2 * i + c) * 4
                                                                : bytes[c].data() + i * 4;
                        std::memcpy(&y, p, 4);
                        if (!std::isfinite(y) || std::fabs(y) > 1.0003f) ++failures;
                    }
                }
            }
            s.sampleIndex += frames;
            framesDone += frames;
        } else if (action < 74) {
            if (PurgeBuffer(s.instance) != EffectOk) ++failures;
        } else if (action < 78) {
            if (SetParam(s.instance, ParamResetEngine, nullptr) != EffectOk) ++failures;
        } else if (action < 82) {
            s.format = kFormats[Next(rng) % 6];
            if (ReinitEffect(s.instance, s.format.bits, 2, s.format.interleaved, 48000) !=
                EffectOk) {
                ++failures;
            }
        } else if (action < 90) {
            // Short cross-fades so that their lowest point, with its reset,
            // falls inside the run.
            const int32_t fade = 20 + static_cast<int32_t>(Next(rng) % 60);
            const int32_t bypass = CrossFadeFlag | static_cast<int32_t>(Next(rng) & 1);
            if (SetParam(s.instance, ParamFadeTime, &fade) != EffectOk ||
                SetParam(s.instance, ParamBypass, &bypass) != EffectOk) {
                ++failures;
            }
        } else if (action < 93) {
            if (Disable(s.instance, 0.005f) != EffectOk) ++failures;
        } else if (action < 96) {
            int32_t length = 0;
            const float* snapshot = GetSpecBufAdress(s.instance, &length);
            if (snapshot == nullptr || length != 2048 || !std::isfinite(snapshot[1024])) ++failures;
        } else {
            Deallocate(s.instance);
            create(s);
        }
        if (s.instance == nullptr) break;
    }
    for (auto& s : streams) Deallocate(s.instance);
    if (synthesised) ++synthesisSeen;
    return failures;
}

}  // namespace

int main() {
    std::atomic<long> framesDone{0};
    std::atomic<int> synthesisSeen{0};
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures, &framesDone, &synthesisSeen] {
            failures[t] = RunThread(t, framesDone, synthesisSeen);
        });
    }
    for (auto& th : threads) th.join();
    int total = 0;
    for (int t = 0; t < kThreads; ++t) {
        if (failures[t] != 0) std::fprintf(stderr, "thread %d: %d failed checks\n", t, failures[t]);
        total += failures[t];
    }
    std::printf("%d threads processed %ld sample frames; upper band synthesised on %d threads\n",
                kThreads, framesDone.load(), synthesisSeen.load());
    // Without synthesis on most threads the run says nothing about its
    // concurrency, whatever ThreadSanitizer reports.
    if (synthesisSeen.load() < kThreads / 2) {
        std::fprintf(stderr, "upper-band synthesis reached on too few threads\n");
        return 1;
    }
    return total == 0 ? 0 : 1;
}
