// In-place real and complex FFTs: packed layout, positive exponent forward,
// inverse not normalised.
#pragma once

namespace sheen {

// data holds count interleaved complex values; direction +1 or -1.
void ComplexFft(float* data, int count, int direction);

// data holds n real samples (forward, direction > 0) or a packed spectrum
// (inverse): element 0 DC, element 1 Nyquist, then re/im pairs.
void RealFft(float* data, int n, int direction);

// Instruction-set paths of the engine's 1024-point transforms and their
// framing. Every path gives the bits of the portable one; the library runs
// the one of its instruction-set choice (kernels/isa.h: SSE2 for the x86-64
// baseline, AVX2, NEON). Tests run each path's table.
enum class FftPath : int { Portable = 0, Sse2 = 1, Avx2 = 2, Neon = 3 };
constexpr int kFftPathCount = 4;

const char* FftPathName(FftPath path);
bool CpuSupportsFftPath(FftPath path);

}  // namespace sheen
