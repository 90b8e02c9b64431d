// The detector state shared by all instances of the loaded library.
#include "enhance/detector_state.h"

namespace sheen {
DetectorShared gDetector = kDetectorInitial;
std::mutex gDetectorMutex;

DetectorShared ReadDetectorState() {
    std::lock_guard<std::mutex> lock(gDetectorMutex);
    return gDetector;
}

void WriteDetectorState(const DetectorShared& state) {
    std::lock_guard<std::mutex> lock(gDetectorMutex);
    gDetector = state;
}
}  // namespace sheen
