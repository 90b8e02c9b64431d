/*
 * Streams a WAV to standard output. The constructor sends the header at once, Write appends
 * frames, and both go through Put, which keeps the first error.
 */
#include "wav_stream_writer.h"

#include "output_file.h"
#include "output_samples.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sheen_cli {

WavStream::WavStream(int bits, int channels, int rate, int64_t frames) : bits_(bits), channels_(channels) {
    const uint32_t bytes = uint32_t(bits / 8);
    const uint64_t dataBytes = frames >= 0 ? uint64_t(frames) * bytes * channels : UINT64_MAX;
    // The RIFF size counts 36 header bytes besides the data: 48000 frames of 16-bit stereo give
    // 192000 and 192036. An unknown length, held as UINT64_MAX, fails this test as an oversized
    // one does.
    const bool fits = dataBytes <= 0xFFFFFFFFull - 36;
    const uint32_t data = fits ? uint32_t(dataBytes) : 0xFFFFFFFFu;
    const uint32_t riff = fits ? data + 36 : 0xFFFFFFFFu;
    std::vector<uint8_t> h;
    auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) h.push_back(uint8_t(v >> (8 * i)));
    };
    tag("RIFF"), le(riff, 4), tag("WAVE");
    // Format code 3 is IEEE float, 1 integer PCM, so 32-bit samples must be floats.
    tag("fmt "), le(16, 4), le(bits == 32 ? 3 : 1, 2), le(uint32_t(channels), 2), le(uint32_t(rate), 4);
    le(uint32_t(rate) * bytes * uint32_t(channels), 4), le(bytes * uint32_t(channels), 2), le(uint32_t(bits), 2);
    tag("data"), le(data, 4);
    Put(h.data(), h.size());
}

bool WavStream::Write(const uint8_t* src, int64_t n, double& peak) {
    const size_t bytes = size_t(bits_ / 8);
    peak = std::max(peak, PeakLevel(src, n, channels_, bits_));
    const uint8_t* data = src;
    // Mono input still arrives as stereo frames, so the left samples are packed first.
    if (channels_ == 1) {
        buffer_.resize(size_t(n) * bytes);
        GatherLeft(src, n, bytes, buffer_.data());
        data = buffer_.data();
    }
    return Put(data, size_t(n) * channels_ * bytes);
}

bool WavStream::Put(const uint8_t* data, size_t size) {
    // EIO stands in for a zero errno, or the failure would read as success.
    if (error_ == 0 && !WriteAll(STDOUT_FILENO, data, size)) error_ = errno ? errno : EIO;
    return error_ == 0;
}

}  // namespace sheen_cli
