// The core enhancement stage and the parts it calls.
#pragma once

#include <cstdint>

#include "analysis/spectral_state.h"
#include "enhance/cutoff_detector.h"

namespace sheen {

// Builds the processed spectra of both channels and writes them over the
// frame's spectrum arrays (enhance_spectra.cpp).
void EnhanceSpectra(SpectralState& state, const MagnitudeHistory& magnitudeHistory,
                    int32_t sampleRate);

// Asymmetric power tracker: falls by one-pole smoothing with weight a, grows
// by the factor b per call (power_tracking.cpp).
void TrackPower(const float* x, float* track, float a, float b, int32_t n);

// Per-frame power of both channels (fullPower), its upper envelope with the
// 10-bin average, and the noise floor (power_tracking.cpp).
void UpdatePowerTracking(SpectralState& state);

// Band-limit detection and upper-band synthesis for one channel,
// DetectCutoff, is declared in enhance/cutoff_detector.h.

// Onset marking and transient copy for one channel (transients.cpp).
void ExtractTransients(const float* re, const float* im, float* enhancedRe, float* enhancedIm,
                       float* workRe, float* workIm, const float* fullPower,
                       const float* magnitudeTwoBack, const float* noiseFloor,
                       float* transientMask, float cut, float transientGain, float g,
                       float& transientLowState, int32_t n, float transientLowGain);

// Stereo-weighted direct path, crossfeed and upper-band pass-through
// (direct_path.cpp).
void MixDirectPath(SpectralState& state, float g, float p, float u, float v, float w, float d);

// Decaying-tail components re-added, widened where the channels differ
// (tail_mix.cpp).
void MixTailComponents(SpectralState& state, float g, float u);

// Lift of bins just above much stronger bins, one channel (spreading_lift.cpp).
void ApplySpreadingLift(const float* re, const float* im, float* enhancedRe, float* enhancedIm,
                        const float* fullPower, float* spreadGain, float* spreadState,
                        const float* spreadCurve, float spreadWeight, float g, int32_t n);

}  // namespace sheen
