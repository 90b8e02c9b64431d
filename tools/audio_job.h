#pragma once

#include <string>

#include "sheen/effect.h"

namespace sheen_cli {

constexpr int kLatencyFrames = EffectLatencyFrames;
constexpr int kMaxCallFrames = EffectMaxPieceFrames;

struct EnhanceOptions {
    int formatBits = 0;       // 0 = from the input; else 16, 24 or 32 (float)
    int blockFrames = 480;    // host block size
    bool bypass = false;
    bool planar = false;
    bool keepLatency = false;
    bool inPlace = false;
    bool quiet = false;       // no progress, no summary
    bool noProgress = false;  // summary only (batch children)
    bool verbose = false;     // batch: each file's summary line
    bool force = false;       // batch: redo outputs newer than their input
    bool recursive = false;   // batch: walk directory trees
    bool gainSet = false;     // --gain given: the output is scaled by gainDb
    double gainDb = 0;
    int rawRate = 0;          // > 0: IN is headerless stereo float at this rate
    std::string toExtension;  // batch: output extension (default flac)
    std::string spectrumPng;  // empty = no plot
};

// True when the output format named by `path`'s extension is a lossy codec.
bool IsLossyOutputName(const std::string& path);
// Throws a usage CliError when no output format matches `path`'s extension.
void CheckOutputName(const std::string& path);

// Enhances IN into OUT (OUT empty: only the spectrum plot is made). IN "-"
// reads standard input, OUT "-" writes WAV to standard output.
// Throws CliError; on failure nothing is left at OUT or beside it.
void EnhanceFile(const std::string& in, const std::string& out, const EnhanceOptions& options);

}  // namespace sheen_cli
