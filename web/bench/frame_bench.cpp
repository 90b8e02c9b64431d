// Engine frame time of the portable scalar path, the same program built
// natively and for WebAssembly (run under node), so the two figures compare
// the compilers and runtimes on the same code and input. Not a test: it
// prints figures.
//   frame_bench CLIP.wav [seconds]   16-bit stereo 48 kHz clip (make_demo_clip),
//                                    looped: 15 s warm-up, then 60 s timed
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shared/stage_sets.h"
#include "sheen/effect.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;
constexpr int kWarmUpSeconds = 15;

// The 16-bit stereo samples of a canonical WAV file, as floats.
std::vector<float> ReadWav16(const char* path) {
    std::vector<float> samples;
    FILE* f = std::fopen(path, "rb");
    if (!f) return samples;
    uint8_t header[12];
    if (std::fread(header, 1, 12, f) == 12) {
        uint8_t chunk[8];
        while (std::fread(chunk, 1, 8, f) == 8) {
            const uint32_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | uint32_t(chunk[7]) << 24;
            if (std::memcmp(chunk, "data", 4) != 0) {
                std::fseek(f, long(size + (size & 1)), SEEK_CUR);
                continue;
            }
            std::vector<int16_t> pcm(size / 2);
            const size_t got = std::fread(pcm.data(), 2, pcm.size(), f);
            samples.resize(got);
            for (size_t i = 0; i < got; ++i) samples[i] = float(pcm[i]) * (1.0f / 32768.0f);
            break;
        }
    }
    std::fclose(f);
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
    const std::vector<float> clip = argc > 1 ? ReadWav16(argv[1]) : std::vector<float>();
    if (clip.size() < 2 || !(seconds > 0)) {
        std::fprintf(stderr, "usage: frame_bench CLIP.wav [seconds]\n");
        return 2;
    }
    // The portable instruction set, the one WebAssembly runs.
    sheen::ForceIsa(sheen::Isa::Portable);
    EffectInstance* fx = InitEffect(32, 2, 1, kRate);
    if (!fx) return 1;
    const int64_t warmFrames = int64_t(kWarmUpSeconds) * kRate;
    const int64_t timedFrames = int64_t(seconds * kRate) / kBlock * kBlock;
    // The input is made before timing so only the effect is measured.
    std::vector<float> input(size_t(warmFrames + timedFrames) * 2);
    for (size_t i = 0; i < input.size(); ++i) input[i] = clip[i % (clip.size() & ~size_t(1))];
    std::vector<float> out(size_t(kBlock) * 2);
    for (int64_t at = 0; at < warmFrames; at += kBlock)
        Process(input.data() + at * 2, out.data(), fx, kBlock);
    const auto started = std::chrono::steady_clock::now();
    for (int64_t at = warmFrames; at < warmFrames + timedFrames; at += kBlock)
        Process(input.data() + at * 2, out.data(), fx, kBlock);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Is the upper band being synthesised (output snapshot above 12.5 kHz)?
    const float* snap = GetSpecBufAdress(fx, nullptr);
    double upper = 0;
    for (int k = 267; k < 512; ++k)
        upper += double(snap[1024 + 2 * k]) * snap[1024 + 2 * k] + double(snap[1025 + 2 * k]) * snap[1025 + 2 * k];
    const double frames = double(timedFrames) / 512.0;
    std::printf("%s set: %.2f us per engine frame (512 samples), %.1fx real time, "
                "upper-band energy %.3g\n",
                sheen::IsaName(sheen::ActiveIsa()), elapsed / frames * 1e6,
                double(timedFrames) / kRate / elapsed, upper);
    Deallocate(fx);
    return 0;
}
