// Instruction-set paths for the vector kernels. Every
// path gives the bits of the portable scalar path; the fastest one the CPU
// supports is selected at start-up.
#pragma once

namespace sheen {

// The x86 instruction-set extensions the vector paths are built for. Every
// path switch (kernels, stages, transforms, batched trigonometry) asks here,
// so the CPU is queried in one way. False on other processors.
enum class CpuFeature : int { Sse2, Avx, Avx2 };
bool CpuHas(CpuFeature feature);

enum class KernelPath : int { Scalar = 0, Sse2 = 1, Avx = 2 };
constexpr int kKernelPathCount = 3;

const char* KernelPathName(KernelPath path);
bool CpuSupportsPath(KernelPath path);
// The best path this CPU supports.
KernelPath BestKernelPath();

// The path in use, and a switch for tests and benchmarks (returns false and
// changes nothing when the CPU lacks the path). Not for use while another
// thread is processing.
KernelPath ActiveKernelPath();
bool ForceKernelPath(KernelPath path);

}  // namespace sheen
