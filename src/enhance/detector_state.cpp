// The detector state shared by all instances of the loaded library.
#include "enhance/detector_state.h"

namespace sheen {
DetectorShared gDetector = kDetectorInitial;
std::mutex gDetectorMutex;
}  // namespace sheen
