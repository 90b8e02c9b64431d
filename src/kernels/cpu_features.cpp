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

bool CpuSupportsPath(KernelPath path) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // may run from a static initialiser, before libgcc's
#endif
    switch (path) {
        case KernelPath::Scalar: return true;
#if defined(__x86_64__) || defined(__i386__)
        case KernelPath::Sse2: return __builtin_cpu_supports("sse2");
        // AVX also needs the OS to save the upper register halves, which
        // __builtin_cpu_supports checks (OSXSAVE and XCR0).
        case KernelPath::Avx: return __builtin_cpu_supports("avx");
#else
        default: return false;
#endif
    }
    return false;
}

KernelPath BestKernelPath() {
    if (CpuSupportsPath(KernelPath::Avx)) return KernelPath::Avx;
    if (CpuSupportsPath(KernelPath::Sse2)) return KernelPath::Sse2;
    return KernelPath::Scalar;
}

}  // namespace sheen
