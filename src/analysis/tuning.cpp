// Placeholder until this stage is written.
#include "analysis/spectral_state.h"

namespace sheen {
void SetDefaultTuning(TuningParams&) {}
void ApplyTuning(const TuningParams&, EngineState&) {}
}  // namespace sheen
