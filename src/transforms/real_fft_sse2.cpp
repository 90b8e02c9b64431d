// The fused transforms on four floats per register, the double-precision
// twiddle products on two doubles. SSE2 is part of x86-64, so this path is
// always available there.
#include "transforms/real_fft_paths.h"

#if defined(__SSE2__)
#include "kernels/ops_sse2.h"
#include "transforms/real_fft_simd.h"

namespace sheen {

const FftPathTable kSse2FftPath = fused_fft::Transform<Sse2Ops, 4>::kTable;

}  // namespace sheen

#else

// Never selected without the instruction set (CpuSupportsFftPath says no).
namespace sheen {
const FftPathTable kSse2FftPath = {&AnalyzePortable, &SynthesizePortable, &RealFft1024Portable};
}  // namespace sheen

#endif
