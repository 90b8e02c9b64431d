#include "kernels/cpu_features.h"

namespace sheen {

bool CpuHas(CpuFeature feature) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // may run from a static initialiser, before libgcc's
    switch (feature) {
        case CpuFeature::Sse2: return __builtin_cpu_supports("sse2");
        // AVX2 also needs the OS to save the upper register halves, which
        // __builtin_cpu_supports checks (OSXSAVE and XCR0).
        case CpuFeature::Avx2: return __builtin_cpu_supports("avx2");
    }
#else
    (void)feature;
#endif
    return false;
}

}  // namespace sheen
