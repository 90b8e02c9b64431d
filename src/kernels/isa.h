// The one instruction-set choice of the library: the stages, the transforms
// and the batched trigonometry all run on the set chosen here, once, while
// the library loads (the best one this build and CPU have). Every set gives
// the same bits, so the choice changes speed only.
#pragma once

#include <atomic>

namespace sheen {

// The x86-64 baseline (scalar code elsewhere), AVX2 without fused
// multiply-add, and NEON on AArch64 (part of every AArch64 CPU).
enum class Isa : int { Portable = 0, Avx2 = 1, Neon = 2 };
inline constexpr int kIsaCount = 3;

const char* IsaName(Isa isa);
// Built into this library and offered by this CPU.
bool CpuSupportsIsa(Isa isa);
Isa BestIsa();

namespace isa_detail {
// Constant-initialised to the portable set, so that code running in another
// static initialiser before the choice still finds a valid one.
extern std::atomic<int> gActiveIsa;
}  // namespace isa_detail

// The set in use.
inline Isa ActiveIsa() {
    return static_cast<Isa>(isa_detail::gActiveIsa.load(std::memory_order_relaxed));
}

// A switch for tests and benchmarks (false, and nothing changed, when the
// build or the CPU lacks the set). Not while another thread is processing.
bool ForceIsa(Isa isa);

}  // namespace sheen
