// What the processor offers: the one place the CPU is asked.
#pragma once

namespace sheen {

// The x86 instruction-set extensions the vector paths are built for. Every
// path switch (stages, transforms, batched trigonometry) asks here, so the
// CPU is queried in one way. False on other processors.
enum class CpuFeature : int { Sse2, Avx2 };
bool CpuHas(CpuFeature feature);

}  // namespace sheen
