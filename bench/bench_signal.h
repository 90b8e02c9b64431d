// Benchmark material: 20 s of the shared music-like test signal at 48 kHz
// (tones with note changes over a noise bed, nothing above ~14.5 kHz, so the
// band-limit detector and the upper-band synthesis do real work), and the
// percentiles the stream benchmarks report.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "common/test_signals.h"

namespace sheen_bench {

constexpr int kRate = 48000;

using sheen_test::StereoSignal;

// Built once per process.
inline const StereoSignal& SharedMusic() {
    static const StereoSignal signal = sheen_test::MakeMusicSignal(20 * kRate);
    return signal;
}

// Percentile of a sorted sample (nearest rank).
inline double Percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    if (rank == 0) rank = 1;
    if (rank > sorted.size()) rank = sorted.size();
    return sorted[rank - 1];
}

}  // namespace sheen_bench
