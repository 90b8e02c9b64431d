// The detector state shared by all instances of the loaded library.
#include "enhance/detector_state.h"

namespace sheen {

SharedDetector gDetector;

DetectorShared ReadDetectorState() {
    std::lock_guard<std::mutex> guard(gDetector.lock);
    return gDetector.values;
}

void WriteDetectorState(const DetectorShared& state) {
    std::lock_guard<std::mutex> guard(gDetector.lock);
    gDetector.values = state;
}

}  // namespace sheen
