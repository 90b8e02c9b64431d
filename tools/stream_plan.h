#pragma once

#include <cstddef>
#include <cstdint>

namespace sheen_cli {

// How the stream is cut: host blocks of `blockFrames` (the last one shorter),
// `latency` frames of silence fed after the input to flush the effect and as
// many effect output frames dropped at the start, `chunkBlocks` host blocks
// handed from thread to thread at once.
struct StreamPlan {
    int64_t blockFrames = 0;
    int64_t latency = 0;
    size_t frameBytes = 0;
    int64_t chunkBlocks = 0;
    int rate = 0;  // the stream's sample rate, for the progress in seconds
    int bits = 0;  // the path's sample format
    bool gain = false;  // --gain: the output is scaled by gainFactor
    double gainFactor = 1.0;
};

// Host blocks of about this many frames travel together between threads:
// enough that the hand-overs cost nothing, small enough to stay in cache.
constexpr int64_t kChunkFrames = 16384;

}  // namespace sheen_cli
