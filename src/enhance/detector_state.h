// The band-limit detector's state shared by every instance of the loaded
// library, with the lock that serialises the detector's calls on it.
#pragma once

#include <cstdint>
#include <mutex>

namespace sheen {

// The shared values; also the snapshot that tests read and write.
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

// One set of shared values and its lock: `values` is read and written only
// while `lock` is held.
struct SharedDetector {
    DetectorShared values = kDetectorInitial;
    std::mutex lock;
};

// The set of the loaded library, which every instance's frames use.
extern SharedDetector gDetector;

// Copies of gDetector's values taken and stored under its lock, so that
// tests can start from a known state and restore it afterwards.
DetectorShared ReadDetectorState();
void WriteDetectorState(const DetectorShared& state);

}  // namespace sheen
