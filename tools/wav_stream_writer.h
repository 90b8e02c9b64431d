#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sheen_cli {

// WAV written as a stream to standard output, which cannot seek back to fill
// in sizes: they are exact when the length is known beforehand, else the
// largest value, as streaming writers do.
class WavStream {
public:
    // Writes the header; `frames` < 0: the length is not known.
    WavStream(int bits, int channels, int rate, int64_t frames);

    // Writes n stereo frames of the path's format (left only for mono); the
    // peak so far is raised to theirs.
    bool Write(const uint8_t* src, int64_t n, double& peak);

    // Why the stream failed (the first failure; later writes are not tried).
    const char* errorText() const { return std::strerror(error_); }

private:
    int bits_;
    int channels_;
    bool Put(const uint8_t* data, size_t size);

    int error_ = 0;  // errno of the failed write, 0 while none failed
    std::vector<uint8_t> buffer_;
};

}  // namespace sheen_cli
