/*
 * Picks the instruction set as the library loads: a static initialiser probes build and CPU, then
 * stores the winner in the one atomic that ActiveIsa reads.
 */
#include "kernels/isa.h"

#include "kernels/cpu_features.h"

namespace sheen {

namespace isa_detail {
std::atomic<int> gActiveIsa{static_cast<int>(Isa::Portable)};
}  // namespace isa_detail

namespace {
// Exists for its initialiser's side effect; gActiveIsa is constant-initialised, so nothing
// overwrites this store afterwards.
[[maybe_unused]] const bool gIsaChosen = ForceIsa(BestIsa());
}  // namespace

const char* IsaName(Isa isa) {
    switch (isa) {
        case Isa::Avx2: return "avx2";
        case Isa::Neon: return "neon";
        // Shares the final return with values outside the enumeration.
        case Isa::Portable: break;
    }
    return "portable";
}

bool CpuSupportsIsa(Isa isa) {
    switch (isa) {
        case Isa::Portable:
            return true;
        case Isa::Avx2:
#if defined(SHEEN_HAS_AVX2_STAGES)
            return CpuHas(CpuFeature::Avx2);
#else
            return false;
#endif
        case Isa::Neon:
#if defined(SHEEN_HAS_NEON_STAGES)
            return true;
#else
            return false;
#endif
    }
    return false;
}

Isa BestIsa() {
    if (CpuSupportsIsa(Isa::Avx2)) return Isa::Avx2;
    if (CpuSupportsIsa(Isa::Neon)) return Isa::Neon;
    return Isa::Portable;
}

bool ForceIsa(Isa isa) {
    if (!CpuSupportsIsa(isa)) return false;
    // Relaxed order is enough because the integer publishes no other data.
    isa_detail::gActiveIsa.store(static_cast<int>(isa), std::memory_order_relaxed);
    return true;
}

}  // namespace sheen
