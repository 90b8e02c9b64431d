// The enhancement stages of a frame, listed once (see shared/stage_sets.h).
#pragma once

#include <cstdint>

#include "enhance/enhance_records.h"
#include "enhance/octave_copy.h"
#include "shared/spectral_state.h"
#include "shared/stage_sets.h"

// Each entry gives a stage's name, its return type, its parenthesised parameters and, in the same
// order, the parenthesised names to pass on in a call. The parentheses keep the commas of a list
// from splitting it into further macro arguments. A signature changed at a stage's definition has
// to change here too. The order of the names matters: envelopeAverage and envelope are both const
// float*, so swapping them would still compile.
#define SHEEN_ENHANCE_STAGES(X)                                                                \
    X(EnhanceSpectra, void,                                                                    \
      (SpectralState & state, const MagnitudeHistory& magnitudeHistory, int32_t sampleRate),   \
      (state, magnitudeHistory, sampleRate))                                                   \
    X(TrackPower, void,                                                                        \
      (const float* input, float* tracked, float keepWeight, float growth, int32_t count),     \
      (input, tracked, keepWeight, growth, count))                                             \
    X(UpdatePowerTracking, void, (SpectralState & state), (state))                             \
    X(ExtractTransients, void, (const TransientRows& rows, const TransientSettings& settings),   \
      (rows, settings))                                                                        \
    X(MixDirectPath, void, (SpectralState & state, const FrameGains& gains), (state, gains))    \
    X(MixTailComponents, void, (SpectralState & state, const FrameGains& gains), (state, gains)) \
    X(ApplySpreadingLift, void, (const SpreadRows& rows, const SpreadSettings& settings),      \
      (rows, settings))                                                                        \
    X(ApplySpreadingLiftStereo, void, (SpectralState & state, float liftGain),                \
      (state, liftGain))                                                                       \
    X(CopyPeaksOctaveUp, void, (const OctaveCopyRequest& request, const SynthesizedBand& band), \
      (request, band))                                                                         \
    X(MarkDropCandidates, void,                                                                \
      (const float* envelopeAverage, const float* envelope, int32_t lowest, int32_t highest,   \
       uint8_t* candidates),                                                                   \
      (envelopeAverage, envelope, lowest, highest, candidates))

namespace sheen {
// A drop candidate j of the band-limit scan is tested against the 20 bins
// j + kDropAboveFirst ... j + kDropAboveLast above it; MarkDropCandidates
// compares the top one with the average.
constexpr int32_t kDropAboveFirst = 11;
// MarkDropCandidates reads envelope[j + 30] for each j up to and including highest, so the
// envelope row must reach bin highest + 30. For j = 100 the tested bins are 111 to 130, and the
// average is compared with bin 130.
constexpr int32_t kDropAboveLast = 30;

// The list's parameter types are looked up where it expands, here, so the records and
// SpectralState must be declared above this line.
SHEEN_DECLARE_STAGE_SETS(SHEEN_ENHANCE_STAGES)
}  // namespace sheen
