// The core enhancement stage and the parts it calls.
#pragma once

#include <cstdint>

#include "shared/spectral_state.h"
#include "enhance/enhance_stages.h"
#include "enhance/cutoff_detector.h"

namespace sheen {

// The factors of the current frame, from the tuning copies (frame_gains.cpp).
FrameGains ComputeFrameGains(const SpectralState& state);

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
float DirectUpperGain(const SpectralState& state, const FrameGains& frame);

// The output gain and dry share of a processed part, and its write-back over
// the frame's spectrum part unless the stage is bypassed.
struct FinishGains {
    float frameGain;
    float dry;
    bool writeBack;
};

// ApplySpreadingLiftStereo, each lifted bin then finished as above.
void ApplySpreadingLiftAndFinish(SpectralState& state, float liftGain, const FinishGains& finish);

}  // namespace sheen::SHEEN_STAGE_ISA
#endif
