#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tags.h"

namespace sheen_cli {

struct InputInfo {
    int channels = 0;
    int rate = 0;
    int64_t frames = -1;       // length, or an estimate; -1 when unknown (pipes)
    bool exactLength = false;  // `frames` is exact (read by libsndfile)
    int naturalBits = 32;      // effect path for the input's own sample format: 16, 24 or 32 (float)
    bool viaSndfile = false;   // decoded by libsndfile rather than FFmpeg
};

// Decoded input audio, delivered as stereo frames in the sample format of one
// of the effect's paths (mono is doubled). Integer files libsndfile reads are
// read exactly as libsndfile gives them in that format; float samples that go
// into an integer path are converted as the effect converts its own output
// (scaled by full scale, truncated, saturated; NaN and infinities give 0).
class AudioInput {
public:
    // `path` "-" reads standard input. rawRate > 0: headerless stereo 32-bit
    // float little-endian at that rate. The path is opened once; an input that
    // cannot seek (pipe, FIFO, device, "-") is read once, from its start to
    // its end, and its tags come from that one pass. Without readTags, tags()
    // stays empty (for a look at the stream alone). Throws CliError.
    static std::unique_ptr<AudioInput> Open(const std::string& path, int rawRate, bool readTags = true);
    // The same, for a file held in memory (which must outlive the input).
    static std::unique_ptr<AudioInput> OpenMemory(const uint8_t* data, size_t size);
    virtual ~AudioInput() = default;

    const InputInfo& info() const { return info_; }
    const Tags& tags() const { return tags_; }
    // Frames a WAV header declares for its data, or the length another
    // container states; -1 when it declares none.
    int64_t declaredFrames() const { return declaredFrames_; }

    // Sample format of the frames Read() delivers: 16, 24 or 32 (float).
    void SetPathBits(int bits) { bits_ = bits; }
    // Reads up to n stereo frames into dst; fewer only at the end. Throws CliError.
    virtual int64_t Read(uint8_t* dst, int64_t n) = 0;
    // True when the stream holds no sample frame at all; it may read ahead
    // (what it reads is kept for Read). Throws CliError.
    virtual bool Empty() = 0;

protected:
    InputInfo info_;
    Tags tags_;
    int64_t declaredFrames_ = -1;
    int bits_ = 32;
};

// Whether an opened input is one the program can enhance (mono or stereo),
// and its length in seconds (0 when unknown); false with the reason if not.
bool ProbeOpened(const AudioInput& input, double& seconds, std::string& reason);

}  // namespace sheen_cli
