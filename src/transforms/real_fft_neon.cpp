// The fused transforms on four floats per register, the double-precision
// twiddle products on two doubles. NEON is part of every AArch64 CPU.
#include "transforms/real_fft_paths.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include "kernels/ops_neon.h"
#include "transforms/real_fft_simd.h"

namespace sheen {

const FftPathTable kNeonFftPath = fused_fft::Transform<NeonOps, 4>::kTable;

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsFftPath says no).
namespace sheen {
const FftPathTable kNeonFftPath = {&AnalyzePortable, &SynthesizePortable, &RealFft1024Portable};
}  // namespace sheen

#endif
