// The core enhancement stage and the parts it calls.
#pragma once

#include <cstdint>

#include "analysis/spectral_state.h"
#include "analysis/stage_list.h"

namespace sheen {

// The factors of the current frame, from the tuning copies (frame_gains.cpp).
FrameGains ComputeFrameGains(const SpectralState& state);

// Band-limit detection and upper-band synthesis for one channel
// (cutoff_detector.cpp). Serialised across all instances by one lock.
void DetectCutoff(const float* re, const float* im, const float* envelopeAverage,
                  const float* powerEnvelope, const float* fullPower, float levelTracking,
                  float highBandShift, float* synthRe, float* synthIm, int32_t& cut,
                  float& cutoffBin, float& cutoffContrast, float& level,
                  int32_t& holdCount, int32_t sampleRate);

}  // namespace sheen
