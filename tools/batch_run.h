#pragma once

#include <string>
#include <vector>

#include "audio_job.h"

namespace sheen_cli {

struct BatchRequest {
    EnhanceOptions options;
    std::string outputDir;
    long jobs = 0;                    // 0: one per online processor
    std::vector<std::string> inputs;  // files, or trees with options.recursive
    long shardIndex = 1, shardCount = 1;  // --shard K/N: only the files of shard K of N
};

// Enhances many files, each in a process of its own, into outputDir; returns
// the exit status (1 when any file failed, after all the others were done).
int RunBatch(const BatchRequest& request);

}  // namespace sheen_cli
