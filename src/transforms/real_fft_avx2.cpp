// The fused transforms on eight floats per register, the double-precision
// twiddle products on four doubles. Compiled with -mavx2 -mno-fma: no fused
// multiply-add, so every product is rounded before it is added, exactly as in
// the portable path. Runs only where the CPU reports AVX2 at start-up.
#include "transforms/real_fft_paths.h"

#if defined(__AVX2__)
#include "kernels/ops_avx2.h"
#include "transforms/real_fft_simd.h"

namespace sheen {

const FftPathTable kAvx2FftPath = fused_fft::Transform<Avx2Ops, 8>::kTable;

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsFftPath says no
// where the CPU lacks it; a build without the flag lands here).
namespace sheen {
const FftPathTable kAvx2FftPath = {&AnalyzePortable, &SynthesizePortable, &RealFft1024Portable};
}  // namespace sheen

#endif
