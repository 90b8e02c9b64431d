// The band-limit detector's state shared by every instance of the loaded
// library. Exposed for tests; the processing path reaches it only through
// DetectCutoff, which holds the lock while it reads and writes this state.
#pragma once

#include <cstdint>
#include <mutex>

namespace sheen {

struct DetectorShared {
    int32_t detectorCallCount;
    float detectorInputLevel;
    float detectorSmoothedCutoff;
    int32_t detectorConfidence;
    float detectorBestContrast;
    int32_t detectorHeldCutoff;
    float detectorLevelTarget;
    int32_t detectorHoldCount;
};

// Load-time values.
constexpr DetectorShared kDetectorInitial{0, 0.0f, 4000.0f, 0, 0.0f, 470, 0.0f, 0};

extern DetectorShared gDetector;
extern std::mutex gDetectorMutex;

// Copies of the shared state taken and stored under the lock, so that tests
// can start from a known state and restore it afterwards.
DetectorShared ReadDetectorState();
void WriteDetectorState(const DetectorShared& state);

}  // namespace sheen
