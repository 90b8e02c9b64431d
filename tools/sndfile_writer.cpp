/*
 * Takes the effect's stereo blocks and passes them to libsndfile by one of three routes: through
 * the resampler as float, widened to int for 24-bit samples, or in their own format. With a
 * resampler set, Finish has to follow the last Write, or the frames it still holds are lost.
 */
#include "sndfile_writer.h"

#include "output_samples.h"
#include "resample.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sheen_cli {

SndfileWriter::SndfileWriter(int bits, int fileChannels) : bits_(bits), channels_(fileChannels) {
    bytes_ = bits == 16 ? 2 : bits == 24 ? 3 : 4;
}

bool SndfileWriter::Write(SNDFILE* f, const uint8_t* src, int64_t n, double& peak) {
    // Raises the caller's running peak, measured before any resampling.
    peak = std::max(peak, PeakLevel(src, n, channels_, bits_));
    const size_t count = size_t(n) * channels_;
    if (resampler_) {
        floats_.resize(count);
        // src is stereo even when the file is mono. A step of 2 then picks the left samples: i = 3
        // reads sample 6, the left one of frame 3.
        const int step = channels_ == 2 ? 1 : 2;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = src + i * step * bytes_;
            if (bits_ == 16) floats_[i] = float(LoadInteger<16>(p)) * (1.0f / 32768.0f);
            else if (bits_ == 24) floats_[i] = float(LoadInteger<24>(p)) * (1.0f / 8388608.0f);
            else std::memcpy(&floats_[i], p, 4);
        }
        const std::span<const float> out = resampler_->Convert(floats_.data(), n);
        const sf_count_t frames = sf_count_t(out.size() / channels_);
        // The resampler may return more or fewer frames than n, so success is judged by its own
        // count.
        return sf_writef_float(f, out.data(), frames) == frames;
    }
    if (bits_ == 24) {
        scratchI_.resize(count);
        WidenPacked24(src, count, channels_ == 2 ? 1 : 2, scratchI_.data());
        return sf_writef_int(f, scratchI_.data(), n) == n;
    }
    const uint8_t* samples = src;
    if (channels_ == 1) {
        scratch_.resize(count * bytes_);
        GatherLeft(src, n, size_t(bytes_), scratch_.data());
        samples = scratch_.data();
    }
    if (bits_ == 16) return sf_writef_short(f, reinterpret_cast<const short*>(samples), n) == n;
    return sf_writef_float(f, reinterpret_cast<const float*>(samples), n) == n;
}

bool SndfileWriter::Finish(SNDFILE* f) {
    if (!resampler_) return true;
    const std::span<const float> out = resampler_->Flush();
    const sf_count_t frames = sf_count_t(out.size() / channels_);
    return sf_writef_float(f, out.data(), frames) == frames;
}

std::string WriteFailureCause(int fd, const char* libraryText) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        static const std::vector<uint8_t> zeros(size_t(1) << 16);
        errno = 0;
        const ssize_t n = pwrite(fd, zeros.data(), zeros.size(), st.st_size);
        // errno is saved before ftruncate, which takes the 65536 probe bytes off again and may
        // change it.
        const int cause = n < 0 ? errno : 0;
        if (ftruncate(fd, st.st_size) != 0) {}
        if (cause != 0) return std::strerror(cause);
    }
    return libraryText;
}

}  // namespace sheen_cli
