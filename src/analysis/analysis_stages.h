// The analysis stages of a frame, listed once (see shared/stage_sets.h).
#pragma once

#include "shared/spectral_state.h"
#include "shared/stage_sets.h"

// Gives one table of stage signatures from which the macro passed as X can generate code for all
// stages alike. An entry holds the name, return type, parameter list and the same parameters as
// bare names, ready for forwarding a call. The signatures also show the data flow:
// ComputeMagnitudes fills the magnitude history that later stages read, the floor and decay stages
// read each other's state, and EstimateTail writes the scratch that UpdateTailMask takes as const.
#define SHEEN_ANALYSIS_STAGES(X)                                                               \
    X(ComputeMagnitudes, void,                                                                 \
      (const SpectralFrame& frame, MagnitudeHistory& magnitudeHistory),                        \
      (frame, magnitudeHistory))                                                               \
    X(UpdateFloorAndSustain, void,                                                             \
      (const SpectralFrame& frame, const DecayState& decay, FloorSustainState& floorSustain),  \
      (frame, decay, floorSustain))                                                            \
    X(UpdateDecayEstimates, void,                                                              \
      (const SpectralFrame& frame, const FloorSustainState& floorSustain, float decayCapSlope, \
       DecayState& decay, const MagnitudeHistory& magnitudeHistory),                           \
      (frame, floorSustain, decayCapSlope, decay, magnitudeHistory))                           \
    X(EstimateTail, void,                                                                      \
      (const SpectralFrame& frame, const FloorSustainState& floorSustain, float lowBinWeight,  \
       DecayState& decay, TailState& tail, StageScratch& scratch,                              \
       const RecentHistory& recentHistory),                                                    \
      (frame, floorSustain, lowBinWeight, decay, tail, scratch, recentHistory))                \
    X(UpdateTailMask, void,                                                                    \
      (const SpectralFrame& frame, const FloorSustainState& floorSustain,                      \
       const StageScratch& scratch, TailState& tail, RecentHistory& recentHistory,             \
       const MagnitudeHistory& magnitudeHistory),                                              \
      (frame, floorSustain, scratch, tail, recentHistory, magnitudeHistory))

namespace sheen {
// Expanded inside sheen, the namespace that encloses the stage definitions. When a stage's
// signature changes, its parameter list and its argument list in the table must change together,
// in the same order.
SHEEN_DECLARE_STAGE_SETS(SHEEN_ANALYSIS_STAGES)
}  // namespace sheen
