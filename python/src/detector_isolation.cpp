// The module's only use of the core's internals: the detector snapshot pair
// the core's own tests use to start from the load-time state.
#include "detector_isolation.h"

#include "enhance/detector_state.h"

namespace sheen_python {

struct SavedDetector {
    sheen::DetectorShared values;
};

SavedDetector* BeginIsolatedRun() {
    auto* saved = new SavedDetector{sheen::ReadDetectorState()};
    sheen::WriteDetectorState(sheen::kDetectorInitial);
    return saved;
}

void EndIsolatedRun(SavedDetector* saved) {
    sheen::WriteDetectorState(saved->values);
    delete saved;
}

}  // namespace sheen_python
