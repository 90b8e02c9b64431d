#pragma once

#include <string>

namespace sheen_cli {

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

// Enhances IN into OUT (OUT empty: only the spectrum plot is made). IN "-"
// reads standard input, OUT "-" writes WAV to standard output.
// Throws CliError; on failure nothing is left at OUT or beside it.
void EnhanceFile(const std::string& in, const std::string& out, const EnhanceOptions& options);

}  // namespace sheen_cli
