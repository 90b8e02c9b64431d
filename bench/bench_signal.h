// Deterministic stereo test material at 48 kHz: a few harmonic tones with
// note changes, a noise bed, and everything above ~14.5 kHz left empty (as
// lossy coding leaves it), so the band-limit detector and the upper-band
// synthesis do real work.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace sheen_bench {

constexpr int kRate = 48000;

struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
    int frames() const { return static_cast<int>(left.size()); }
};

inline StereoSignal MakeMusicSignal(int frames, uint32_t seed = 12345u) {
    StereoSignal s;
    s.left.resize(static_cast<size_t>(frames));
    s.right.resize(static_cast<size_t>(frames));
    const double kTwoPi = 6.283185307179586;

    // Noise bed: white noise through a Blackman-windowed sinc low-pass at
    // 14 kHz, steep enough to leave the band above nearly empty.
    constexpr int kTaps = 255;
    std::vector<double> taps(kTaps);
    const double fc = 14000.0 / kRate;
    for (int i = 0; i < kTaps; ++i) {
        const double m = i - (kTaps - 1) / 2.0;
        const double sinc = m == 0.0 ? 2.0 * fc : std::sin(kTwoPi * fc * m) / (3.141592653589793 * m);
        const double w = 0.42 - 0.5 * std::cos(kTwoPi * i / (kTaps - 1)) +
                         0.08 * std::cos(2.0 * kTwoPi * i / (kTaps - 1));
        taps[static_cast<size_t>(i)] = sinc * w;
    }
    std::vector<double> white[2];
    uint32_t rng = seed;
    for (auto& w : white) {
        w.resize(static_cast<size_t>(frames + kTaps));
        for (double& v : w) {
            rng = rng * 1664525u + 1013904223u;
            v = (static_cast<double>(rng >> 8) / 8388608.0 - 1.0) * 0.1;
        }
    }

    const double fundamentals[4] = {196.0, 261.63, 329.63, 440.0};
    for (int i = 0; i < frames; ++i) {
        const int note = (i / (kRate / 2)) % 4;  // a new chord root every 0.5 s
        const double t = static_cast<double>(i) / kRate;
        const double sinceNote = static_cast<double>(i % (kRate / 2)) / kRate;
        const double envelope = 0.4 + 0.6 * std::exp(-3.0 * sinceNote);
        double tone[2] = {0.0, 0.0};
        for (int voice = 0; voice < 2; ++voice) {
            const double f0 = fundamentals[(note + voice) % 4] * (voice ? 1.5 : 1.0);
            for (int h = 1; h <= 40; ++h) {
                const double f = f0 * h;
                if (f > 14000.0) break;
                const double a = 0.12 / h;
                tone[0] += a * std::sin(kTwoPi * f * t + 0.3 * h);
                tone[1] += a * std::sin(kTwoPi * f * t + 0.3 * h + 0.2 * voice);
            }
        }
        for (int c = 0; c < 2; ++c) {
            double noise = 0.0;
            const double* w = white[c].data() + i;
            for (int k = 0; k < kTaps; ++k) noise += taps[static_cast<size_t>(k)] * w[k];
            const double pan = c == 0 ? 0.9 : 0.7;
            const float v = static_cast<float>(envelope * tone[c] * pan + noise);
            (c == 0 ? s.left : s.right)[static_cast<size_t>(i)] = v;
        }
    }
    return s;
}

// 20 s of the signal, built once per process.
inline const StereoSignal& SharedMusic() {
    static const StereoSignal signal = MakeMusicSignal(20 * kRate);
    return signal;
}

// Percentile of a sorted sample (nearest rank).
inline double Percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    if (rank == 0) rank = 1;
    if (rank > sorted.size()) rank = sorted.size();
    return sorted[rank - 1];
}

}  // namespace sheen_bench
