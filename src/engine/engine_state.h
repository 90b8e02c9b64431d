// The frame engine's whole memory, and the engine-level operations.
#pragma once

#include <cstdint>

#include "analysis/analysis_stages.h"
#include "enhance/enhance_stages.h"
#include "sheen/effect.h"
#include "transforms/real_fft_paths.h"

namespace sheen {

constexpr int kLatency = EffectLatencyFrames;
static_assert(kHop == EffectHopFrames, "the public hop size is the transforms' hop");

struct alignas(64) EngineState {
    alignas(64) float windowRise[kHop];
    alignas(64) float windowFall[kHop];
    alignas(64) float ring[2][4][kHop];     // [half][in0, in1, out0, out1][pos]
    alignas(64) float overlap[4][kHop];     // previous input hop / synthesis tail
    alignas(64) float spectra[4][514];      // re ch0, re ch1, im ch0, im ch1
    alignas(64) float fftBuffer[1028];
    alignas(64) float snapshot[2][kFrameLength];
    int32_t ringIndex;
    int32_t ringPos;
    SpectralState spectral;
    alignas(64) RecentHistory recentHistory;
    alignas(64) MagnitudeHistory magnitudeHistory;
    int32_t sampleRate;
};

// Empties the engine and restarts every stage's state (engine_reset.cpp).
void ResetEngine(EngineState& engine);

// Exchanges count input samples per channel for output samples, running a
// spectral frame every 512 samples (frame_scheduler.cpp).
void EngineProcess(const float* const input[2], float* const output[2], int32_t count,
                   EngineState& engine);

// Polynomial soft clipper applied to every output sample (frame_scheduler.cpp).
float SoftClip(float x);

// One frame of spectral processing: analysis of both channels, the stages in
// their fixed order, and synthesis of both channels (frame_pipeline.cpp).
void ProcessSpectralFrame(EngineState& engine);
// The same from the analysed spectra on: the stages and the synthesis.
void ProcessAnalyzedFrame(EngineState& engine);

// Window, transform and unpack input channel c (analysis_synthesis.cpp), on
// the transforms of the instruction-set choice unless told another path.
void AnalyzeChannel(int c, EngineState& engine,
                    const FftPathTable& transforms = ActiveFftPathTable());
// Pack the processed spectrum of output channel outputRow - 2 (its rows in
// `spectrum`), inverse transform and overlap-add into ring row outputRow
// (2 or 3) (analysis_synthesis.cpp).
void SynthesizeChannel(int outputRow, EngineState& engine,
                       const FftPathTable& transforms = ActiveFftPathTable());

}  // namespace sheen
