#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sheen_cli {

class Resampler;

// Writes the effect's host blocks (interleaved stereo in its sample format)
// to a file through libsndfile.
class SndfileWriter {
public:
    SndfileWriter(int bits, int fileChannels);
    int bytes() const { return bytes_; }
    // The file's rate differs from the stream's: every frame goes through
    // `resampler` (as float) on its way to the file.
    void SetResampler(Resampler* resampler) { resampler_ = resampler; }

    // Writes n stereo frames from src (left only for mono); returns false on
    // error. Stereo 16-bit and float frames are the file's own layout and go
    // to libsndfile as they are.
    bool Write(SNDFILE* f, const uint8_t* src, int64_t n, double& peak);
    // Writes what the resampler still holds; at the end of the stream.
    bool Finish(SNDFILE* f);

private:
    int bits_;
    int channels_;
    int bytes_;
    std::vector<uint8_t> scratch_;
    std::vector<int> scratchI_;
    std::vector<float> floats_;
    Resampler* resampler_ = nullptr;
};

// libsndfile reports a failed write of FLAC output by the step that failed
// ("problem with initialization of the flac decoder") and loses the system's
// cause. Writing a little more to the end of the (doomed) temporary finds it:
// a full disk or a file size limit refuses again, with its own errno.
std::string WriteFailureCause(int fd, const char* libraryText);

}  // namespace sheen_cli
