// Placeholder until this stage is written.
#include "engine/engine_state.h"

namespace sheen {
void ResetEngine(TuningParams&, EngineState&) {}
}  // namespace sheen
