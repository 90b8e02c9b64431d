// Heap-allocated engine in its post-reset spectral state, for driving the
// analysis stages directly.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "shared/spectral_state.h"
#include "engine/engine_state.h"
#include "shared/tuning.h"

namespace sheen::testing {

inline uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }

inline std::unique_ptr<EngineState> MakeAnalysisEngine() {
    auto engine = std::make_unique<EngineState>();  // value-initialised: all zero
    engine->sampleRate = 48000;
    SpectralState& s = engine->spectral;
    for (int row = 0; row < 4; ++row) s.spectrum[row] = engine->spectra[row];
    ResetSpectralState(s, engine->recentHistory, engine->magnitudeHistory);
    return engine;
}

// Slot tables of frame number `frame` after a reset (0 = first frame):
// slot[k] = (k - frame) mod length.
inline void SetFrameSlots(SpectralState& s, int frame) {
    for (int k = 0; k < kHistoryLength; ++k)
        s.historySlot[k] = ((k - frame) % kHistoryLength + kHistoryLength) % kHistoryLength;
    for (int k = 0; k < kRecentLength; ++k)
        s.recentSlot[k] = ((k - frame) % kRecentLength + kRecentLength) % kRecentLength;
}

inline void ExpectRelNear(float actual, double expected, double rel = 1e-7) {
    EXPECT_NEAR(actual, expected, std::fabs(expected) * rel + 1e-30) << "expected " << expected;
}

}  // namespace sheen::testing
