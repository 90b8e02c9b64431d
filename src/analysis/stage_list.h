// The per-bin stages of a frame, listed once. Their code is compiled once per
// instruction set into a namespace of its own (sheen::portable, sheen::avx2, sheen::neon);
// the functions of the same names directly in namespace sheen call the set
// chosen at start-up (src/engine/stage_dispatch.cpp). Inside a set, stages
// call each other directly.
#pragma once

#include <cstdint>

#include "analysis/spectral_state.h"
#include "enhance/octave_copy.h"

// X(name, return type, parameter list, argument list)
#define SHEEN_STAGE_LIST(X)                                                                    \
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
      (frame, floorSustain, scratch, tail, recentHistory, magnitudeHistory))                   \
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

#define SHEEN_DECLARE_STAGE(name, ret, params, args) ret name params;
SHEEN_STAGE_LIST(SHEEN_DECLARE_STAGE)
namespace portable {
SHEEN_STAGE_LIST(SHEEN_DECLARE_STAGE)
}
namespace avx2 {
SHEEN_STAGE_LIST(SHEEN_DECLARE_STAGE)
}
namespace neon {
SHEEN_STAGE_LIST(SHEEN_DECLARE_STAGE)
}
#undef SHEEN_DECLARE_STAGE

// The stage sets: the x86-64 baseline (scalar code on AArch64, the target's
// baseline elsewhere), AVX2 without fused multiply-add, and NEON on AArch64
// (always present there). All give the same bits.
enum class StagePath : int { Portable = 0, Avx2 = 1, Neon = 2 };

const char* StagePathName(StagePath path);
bool CpuSupportsStagePath(StagePath path);
StagePath BestStagePath();
// The set in use, and a switch for tests and benchmarks (false, and nothing
// changed, when the CPU or the build lacks the set). Not for use while
// another thread is processing.
StagePath ActiveStagePath();
bool ForceStagePath(StagePath path);

}  // namespace sheen
