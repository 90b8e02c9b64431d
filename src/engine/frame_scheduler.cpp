// Placeholder until this stage is written.
#include "engine/engine_state.h"

namespace sheen {
void EngineProcess(const float* const[2], float* const[2], int32_t, EngineState&) {}
float SoftClip(float x) { return x; }
}  // namespace sheen
