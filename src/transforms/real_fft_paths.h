// The engine's transforms with their framing, one table of functions per
// instruction-set path. The portable path (real_fft.cpp,
// analysis_synthesis.cpp) is the reference: window, transform, unpack, in
// separate passes over the packed layout. The vector paths
// (real_fft_sse2.cpp, real_fft_avx2.cpp, real_fft_neon.cpp) fuse the framing into the
// transform's own passes and give the same bits.
#pragma once

#include "transforms/real_fft.h"

namespace sheen {

constexpr int kFrameLength = 1024;  // samples per transform
constexpr int kHop = 512;           // samples per hop: half the frame

// What the analysis of one input channel reads and writes.
struct AnalysisFrame {
    const float* windowRise;  // 512
    const float* windowFall;  // 512
    float* olderHop;          // in: the previous hop; out: a copy of newerHop
    const float* newerHop;    // the current ring half's row
    float* work;              // 1024 floats of scratch
    float* spectrumRe;        // out: 512 bins, the DC value in entry 0
    float* spectrumIm;        // out: 512 bins, the Nyquist value in entry 0
    float* snapshot;          // out: the packed spectrum (1024), or null
};

// What the synthesis of one output channel reads and writes.
struct SynthesisFrame {
    const float* windowRise;  // 512
    const float* windowFall;  // 512
    const float* spectrumRe;  // 512 bins
    const float* spectrumIm;  // 512 bins, the Nyquist value in entry 0
    float* work;              // 1024 floats of scratch
    float* output;            // out: 512 overlap-added samples
    float* tail;              // in: the previous frame's unwindowed tail; out: this frame's
    float* snapshot;          // out: the packed input spectrum (1024), or null
};

struct FftPathTable {
    void (*analyze)(const AnalysisFrame& frame);
    void (*synthesize)(const SynthesisFrame& frame);
    // RealFft for n = 1024 on the packed layout.
    void (*realFft1024)(float* data, int direction);
};

extern const FftPathTable kPortableFftPath;  // analysis_synthesis.cpp
extern const FftPathTable kSse2FftPath;      // real_fft_sse2.cpp
extern const FftPathTable kAvx2FftPath;      // real_fft_avx2.cpp
extern const FftPathTable kNeonFftPath;      // real_fft_neon.cpp

// The table of the library's instruction-set choice.
const FftPathTable& ActiveFftPathTable();
const FftPathTable& FftPathTableOf(FftPath path);

// The portable path's functions (analysis_synthesis.cpp, real_fft.cpp); a
// vector path built without its instruction set falls back on them.
void AnalyzePortable(const AnalysisFrame& frame);
void SynthesizePortable(const SynthesisFrame& frame);
void RealFft1024Portable(float* data, int direction);

// 1/512: undoes the unnormalised inverse.
constexpr float kInverseScale = 0.001953125f;

}  // namespace sheen
