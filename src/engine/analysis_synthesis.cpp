// Placeholder until this stage is written.
#include "engine/engine_state.h"

namespace sheen {
void AnalyzeChannel(int, EngineState&) {}
void SynthesizeChannel(int, EngineState&) {}
}  // namespace sheen
