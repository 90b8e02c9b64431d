// Helpers shared by the interface and engine tests: instances made for a
// format, and a frame that passes the spectra through.
#pragma once

#include <cstdint>

#include "common/test_signals.h"
#include "engine/frame_scheduler.h"
#include "interface/effect_instance.h"
#include "sheen/effect.h"

namespace sheen_test {

inline InstancePtr MakeInstance(uint8_t bits, uint8_t interleaved = 1, int32_t rate = 48000) {
    return InstancePtr(InitEffect(bits, 2, interleaved, rate));
}

// A frame that passes the spectra through unchanged: the analysis and the
// synthesis of both channels without the stages between them. Run it with
// sheen::EngineProcessWith<PassThroughFrame>.
inline void PassThroughFrame(sheen::EngineState& engine) {
    sheen::AnalyzeChannel(0, engine);
    sheen::AnalyzeChannel(1, engine);
    sheen::SynthesizeChannel(2, engine);
    sheen::SynthesizeChannel(3, engine);
}

}  // namespace sheen_test
