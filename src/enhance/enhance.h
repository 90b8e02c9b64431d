// The core enhancement stage and the parts it calls.
#pragma once

#include <cstdint>

#include "analysis/spectral_state.h"
#include "analysis/stage_list.h"
#include "enhance/cutoff_detector.h"

namespace sheen {

// The factors of the current frame, from the tuning copies (frame_gains.cpp).
FrameGains ComputeFrameGains(const SpectralState& state);

// Band-limit detection and upper-band synthesis for one channel,
// DetectCutoff, is declared in enhance/cutoff_detector.h.

}  // namespace sheen
