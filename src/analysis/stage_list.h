// The per-bin stages of a frame, listed once. Their code is compiled once per
// instruction set into a namespace of its own (sheen::portable, sheen::avx2);
// the functions of the same names directly in namespace sheen call the set
// chosen at start-up (src/engine/stage_dispatch.cpp). Inside a set, stages
// call each other directly.
#pragma once

#include <cstdint>

#include "analysis/spectral_state.h"

// X(name, return type, parameter list, argument list)
#define SHEEN_STAGE_LIST(X)                                                                    \
    X(ComputeMagnitudes, void, (SpectralState & state, MagnitudeHistory & magnitudeHistory),    \
      (state, magnitudeHistory))                                                               \
    X(UpdateFloorAndSustain, void, (SpectralState & state), (state))                           \
    X(UpdateDecayEstimates, void,                                                              \
      (SpectralState & state, const MagnitudeHistory& magnitudeHistory),                       \
      (state, magnitudeHistory))                                                               \
    X(EstimateTail, void, (SpectralState & state, const RecentHistory& recentHistory),         \
      (state, recentHistory))                                                                  \
    X(UpdateTailMask, void,                                                                    \
      (SpectralState & state, RecentHistory & recentHistory,                                   \
       const MagnitudeHistory& magnitudeHistory),                                              \
      (state, recentHistory, magnitudeHistory))                                                \
    X(EnhanceSpectra, void,                                                                    \
      (SpectralState & state, const MagnitudeHistory& magnitudeHistory, int32_t sampleRate),   \
      (state, magnitudeHistory, sampleRate))                                                   \
    X(TrackPower, void, (const float* x, float* track, float a, float b, int32_t n),           \
      (x, track, a, b, n))                                                                     \
    X(UpdatePowerTracking, void, (SpectralState & state), (state))                             \
    X(ExtractTransients, void, (const TransientRows& rows, const TransientSettings& settings),   \
      (rows, settings))                                                                        \
    X(MixDirectPath, void, (SpectralState & state, const FrameGains& gains), (state, gains))    \
    X(MixTailComponents, void, (SpectralState & state, const FrameGains& gains), (state, gains)) \
    X(ApplySpreadingLift, void,                                                                \
      (const float* re, const float* im, float* enhancedRe, float* enhancedIm,                 \
       const float* fullPower, float* spreadGain, float* spreadState, const float* spreadCurve, \
       float spreadWeight, float g, int32_t n),                                                \
      (re, im, enhancedRe, enhancedIm, fullPower, spreadGain, spreadState, spreadCurve,        \
       spreadWeight, g, n))                                                                   \
    X(ApplySpreadingLiftStereo, void, (SpectralState & state, float g), (state, g))

namespace sheen {

#define SHEEN_DECLARE_STAGE(name, ret, params, args) ret name params;
SHEEN_STAGE_LIST(SHEEN_DECLARE_STAGE)
namespace portable {
SHEEN_STAGE_LIST(SHEEN_DECLARE_STAGE)
}
namespace avx2 {
SHEEN_STAGE_LIST(SHEEN_DECLARE_STAGE)
}
#undef SHEEN_DECLARE_STAGE

// The stage sets: the x86-64 baseline (or the target's baseline elsewhere)
// and AVX2 without fused multiply-add. Both give the same bits.
enum class StagePath : int { Portable = 0, Avx2 = 1 };

const char* StagePathName(StagePath path);
bool CpuSupportsStagePath(StagePath path);
StagePath BestStagePath();
// The set in use, and a switch for tests and benchmarks (false, and nothing
// changed, when the CPU or the build lacks the set). Not for use while
// another thread is processing.
StagePath ActiveStagePath();
bool ForceStagePath(StagePath path);

}  // namespace sheen
