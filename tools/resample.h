#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct SwrContext;

namespace sheen_cli {

// Resamples interleaved float audio with FFmpeg's libswresample, for output
// formats that cannot store the stream's own rate (Opus keeps 48 kHz).
class Resampler {
public:
    // `name` (the output's) is the subject of its errors. Throws CliError.
    Resampler(int channels, int inRate, int outRate, std::string name);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Resamples n frames; the result holds the frames ready so far and stays
    // valid until the next call. Throws CliError when the filter fails.
    std::span<const float> Convert(const float* frames, int64_t n);
    // The frames still held by the filter, at the end of the stream.
    std::span<const float> Flush();

private:
    SwrContext* swr_ = nullptr;
    int channels_;
    int inRate_, outRate_;
    std::string name_;
    std::vector<float> out_;
};

}  // namespace sheen_cli
