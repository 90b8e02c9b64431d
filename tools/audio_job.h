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
    std::string spectrumPng;  // empty = no plot
};

// Enhances IN into OUT (OUT empty: only the spectrum plot is made).
// Throws CliError; on failure nothing is left at OUT or beside it.
void EnhanceFile(const std::string& in, const std::string& out, const EnhanceOptions& options);

}  // namespace sheen_cli
