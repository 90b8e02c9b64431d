// Writes a short deterministic stereo demo clip: harmonic tones and noise
// bursts, low-passed steeply at 11 kHz the way lossy coding leaves music, with
// peaks at -6 dBFS. Usage: make_demo_clip OUT.wav [seconds]
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kCutoffHz = 11000.0;
constexpr int kTaps = 511;

// Small fixed generator so the clip is the same everywhere.
struct Lcg {
    uint32_t state = 0x12345678u;
    double Next() {  // uniform in [-1, 1)
        state = state * 1664525u + 1013904223u;
        return (state >> 8) * (2.0 / 16777216.0) - 1.0;
    }
};

std::vector<double> LowPass(const std::vector<double>& x) {
    std::vector<double> h(kTaps);
    const int mid = kTaps / 2;
    const double fc = kCutoffHz / kRate;
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) {
        double n = i - mid;
        double sinc = n == 0 ? 2 * fc : std::sin(2 * M_PI * fc * n) / (M_PI * n);
        double a = 2 * M_PI * i / (kTaps - 1);  // Blackman-Harris window
        double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        h[i] = sinc * w;
        sum += h[i];
    }
    for (double& v : h) v /= sum;
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0;
        size_t lo = n >= size_t(mid) ? 0 : size_t(mid) - n;
        for (size_t k = lo; k < size_t(kTaps) && n + k >= size_t(mid) && n + k - mid < x.size(); ++k)
            acc += h[k] * x[n + k - mid];
        y[n] = acc;
    }
    return y;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_demo_clip OUT.wav [seconds]\n");
        return 2;
    }
    double seconds = argc == 3 ? std::atof(argv[2]) : 4.0;
    if (!(seconds > 0 && seconds <= 600)) {
        std::fprintf(stderr, "make_demo_clip: seconds must be in (0, 600]\n");
        return 2;
    }
    const size_t frames = size_t(seconds * kRate);
    std::vector<double> ch[2] = {std::vector<double>(frames), std::vector<double>(frames)};
    Lcg rng;

    // A chord progression of harmonic tones, each note with a soft attack and
    // decay; partials reach far above the cut-off so the filter has work to do.
    const double notes[][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66},
                               {174.61, 220.0, 261.63}, {196.0, 246.94, 311.13}};
    const double noteLen = 1.0;
    for (size_t n = 0; n < frames; ++n) {
        double t = double(n) / kRate;
        int step = int(t / noteLen) % 4;
        double local = std::fmod(t, noteLen);
        double env = std::min(1.0, local / 0.01) * std::exp(-2.5 * local);
        for (int v = 0; v < 3; ++v) {
            double f0 = notes[step][v];
            double s = 0;
            for (int k = 1; f0 * k < 20000.0; ++k) s += std::sin(2 * M_PI * f0 * k * t + 0.3 * k) / k;
            double pan = 0.25 + 0.25 * v;  // voices spread across the stereo image
            ch[0][n] += env * s * (1.0 - pan);
            ch[1][n] += env * s * pan;
        }
    }
    // Noise bursts (hi-hat like) on the half beats, alternating sides.
    for (size_t n = 0; n < frames; ++n) {
        double t = double(n) / kRate;
        double local = std::fmod(t, 0.5);
        int beat = int(t / 0.5);
        double env = local < 0.12 ? std::exp(-local * 40.0) : 0.0;
        double noise = rng.Next();
        ch[beat % 2][n] += 0.9 * env * noise;
        ch[1 - beat % 2][n] += 0.4 * env * noise;
    }

    double peak = 0;
    for (auto& c : ch) {
        c = LowPass(c);
        for (double v : c) peak = std::max(peak, std::abs(v));
    }
    const double gain = peak > 0 ? std::pow(10.0, -6.0 / 20.0) / peak : 0.0;
    std::vector<float> interleaved(frames * 2);
    for (size_t n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c) interleaved[n * 2 + c] = float(ch[c][n] * gain);

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "make_demo_clip: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    bool ok = sf_writef_float(f, interleaved.data(), sf_count_t(frames)) == sf_count_t(frames);
    ok = sf_close(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "make_demo_clip: %s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
