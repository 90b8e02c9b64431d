#include "kernels/cpu_features.h"

namespace sheen {

const char* KernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::Scalar: return "scalar";
        case KernelPath::Sse2: return "sse2";
        case KernelPath::Avx: return "avx";
    }
    return "unknown";
}

bool CpuHas(CpuFeature feature) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // may run from a static initialiser, before libgcc's
    switch (feature) {
        case CpuFeature::Sse2: return __builtin_cpu_supports("sse2");
        // AVX and AVX2 also need the OS to save the upper register halves,
        // which __builtin_cpu_supports checks (OSXSAVE and XCR0).
        case CpuFeature::Avx: return __builtin_cpu_supports("avx");
        case CpuFeature::Avx2: return __builtin_cpu_supports("avx2");
    }
#else
    (void)feature;
#endif
    return false;
}

bool CpuSupportsPath(KernelPath path) {
    switch (path) {
        case KernelPath::Scalar: return true;
        case KernelPath::Sse2: return CpuHas(CpuFeature::Sse2);
        case KernelPath::Avx: return CpuHas(CpuFeature::Avx);
    }
    return false;
}

KernelPath BestKernelPath() {
    if (CpuSupportsPath(KernelPath::Avx)) return KernelPath::Avx;
    if (CpuSupportsPath(KernelPath::Sse2)) return KernelPath::Sse2;
    return KernelPath::Scalar;
}

}  // namespace sheen
