// Portable scalar kernels: each loop evaluates exactly the written expression.
// They are the reference for every instruction-set path; the public Vec*
// functions at the end dispatch to the path selected at start-up.
#include "kernels/vector_kernels.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/vector_kernels_table.h"

namespace sheen {

float FastPow(float x, float p) {
    if (x == 0.0f) return 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xffu);
    const uint32_t mantissa = bits & 0x7fffffu;
    const float l = static_cast<float>(exponent - 127) +
                    static_cast<float>(mantissa) * 1.1920928955078125e-7f;  // 2^-23
    const float t = (l * 0.6931472f) * p;
    static constexpr float kCoeff[9] = {0.0f,        0.0f,       0.5f,
                                        0.16666667f, 0.04166667f, 0.00833333f,
                                        0.00138889f, 1.9841e-4f, 2.48e-5f};
    float s = t + 1.0f;
    float power = t;
    for (int k = 2; k <= 8; ++k) {
        power = power * t;
        const float term = kCoeff[k] * power;
        s = s + term;
    }
    return s;
}

namespace scalar {

void VecCopy(const float* src, float* dst, int32_t n) {
    if (n <= 0 || src == dst) return;
    std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
}

void VecFill(float c, float* x, int32_t n) {
    if (n <= 0) return;
    if (c == 0.0f) {  // also -0.0: clear to all-zero bits
        std::memset(x, 0, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    for (int32_t i = 0; i < n; ++i) x[i] = c;
}

void VecRecip(float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = 1.0f / x[i];
}

void VecClip01(float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (x[i] > 1.0f) x[i] = 1.0f;
        else if (x[i] < 0.0f) x[i] = 0.0f;
    }
}

void VecClamp(float hi, float lo, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (x[i] > hi) x[i] = hi;
        else if (x[i] < lo) x[i] = lo;
    }
}

void VecMaxConst(float c, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (c > x[i]) x[i] = c;
}

void VecSign(float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
    }
}

void VecSquare(const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] * src[i];
}

void VecSquareInPlace(float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] * x[i];
}

void VecSqrt(const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = std::sqrt(src[i]);
}

void VecPower(const float* re, const float* im, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float r2 = re[i] * re[i];
        const float i2 = im[i] * im[i];
        out[i] = r2 + i2;
    }
}

void VecFastPow(float p, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = FastPow(x[i], p);
}

void VecAddConst(float c, const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] + c;
}

void VecAddConstInPlace(float c, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] + c;
}

void VecSubConst(float c, const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] - c;
}

void VecSubConstInPlace(float c, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] - c;
}

void VecConstSub(float c, const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = c - src[i];
}

void VecConstSubInPlace(float c, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = c - x[i];
}

void VecScale(float c, const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] * c;
}

void VecScaleInPlace(float c, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] * c;
}

void VecScaleAdd(float c, const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float product = c * src[i];
        dst[i] = product + dst[i];
    }
}

void VecAdd(const float* a, const float* b, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void VecAddInPlace(const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] + dst[i];
}

void VecSub(const float* a, const float* b, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

void VecMul(const float* a, const float* b, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void VecMulInPlace(const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] * dst[i];
}

void VecMulAdd(const float* a, const float* b, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float product = a[i] * b[i];
        dst[i] = product + dst[i];
    }
}

void VecSmooth(float a, float b, const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float kept = a * dst[i];
        const float added = b * src[i];
        dst[i] = kept + added;
    }
}

void VecMaxInPlace(const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (src[i] > dst[i]) dst[i] = src[i];
}

void VecMin(const float* a, const float* b, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] > b[i] ? b[i] : a[i];
}

void VecMinInPlace(const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (dst[i] > src[i]) dst[i] = src[i];
}

float VecSum(const float* x, int32_t n) {
    float s = 0.0f;
    for (int32_t i = 0; i < n; ++i) s = s + x[i];
    return s;
}

}  // namespace scalar

#define SHEEN_TABLE_ENTRY(name, ret, params, args) &scalar::name,
const KernelTable kScalarKernels = {SHEEN_KERNEL_LIST(SHEEN_TABLE_ENTRY)};
#undef SHEEN_TABLE_ENTRY

namespace {

const KernelTable* TableFor(KernelPath path) {
    switch (path) {
        case KernelPath::Sse2: return &kSse2Kernels;
        case KernelPath::Avx: return &kAvxKernels;
        default: return &kScalarKernels;
    }
}

// Starts on the scalar table (constant-initialised, so usable from any static
// initialiser) and switches to the best path during static initialisation.
std::atomic<const KernelTable*> gActiveTable{&kScalarKernels};
std::atomic<int> gActivePath{static_cast<int>(KernelPath::Scalar)};

[[maybe_unused]] const bool gPathSelected = ForceKernelPath(BestKernelPath());

}  // namespace

const KernelTable& ActiveKernels() { return *gActiveTable.load(std::memory_order_relaxed); }

KernelPath ActiveKernelPath() {
    return static_cast<KernelPath>(gActivePath.load(std::memory_order_relaxed));
}

bool ForceKernelPath(KernelPath path) {
    if (!CpuSupportsPath(path)) return false;
    gActiveTable.store(TableFor(path), std::memory_order_relaxed);
    gActivePath.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

#define SHEEN_DISPATCH(name, ret, params, args) \
    ret name params { return ActiveKernels().name args; }
SHEEN_KERNEL_LIST(SHEEN_DISPATCH)
#undef SHEEN_DISPATCH

}  // namespace sheen
