// The core enhancement stage and the parts it calls.
#pragma once

#include <cstdint>

#include "shared/spectral_state.h"
#include "enhance/enhance_stages.h"
#include "enhance/cutoff_detector.h"
#include "shared/tuning.h"

namespace sheen {

// The factors of every frame, from the fixed tuning (frame_gains.cpp).
FrameGains ComputeFrameGains();

// Band-limit detection and upper-band synthesis for one channel,
// DetectCutoff, is declared in enhance/cutoff_detector.h.

}  // namespace sheen

#ifdef SHEEN_STAGE_ISA
// Pieces of the core stage's parts that it runs apart, fused with its own
// passes over the same rows; built per instruction set like the stages.
namespace sheen::SHEEN_STAGE_ISA {

// The direct path below bin kBinCount, and the fixed gain of its upper half
// (MixDirectPath is the two together).
void MixDirectPathLowerHalf(SpectralState& state, const FrameGains& frame);
float DirectUpperGain(const FrameGains& frame);

// The finish of a processed bin: the output gain on the processed value and
// the dry share of the frame's spectrum added back. The dry share is zero, yet
// it is added, in this order: 0 × spectrum carries NaN and infinities of the
// spectrum into the result, and where the processed product is -0 the sum
// takes the sign of 0 × spectrum.
inline float FinishBin(float spectrum, float processed) {
    return (tuning::kDryShare * spectrum) + (processed * tuning::kFrameGain);
}

// ApplySpreadingLiftStereo, each lifted bin then finished as above and
// written over the frame's spectrum.
void ApplySpreadingLiftAndFinish(SpectralState& state, float liftGain);

}  // namespace sheen::SHEEN_STAGE_ISA
#endif
