// Portable scalar kernels: each loop evaluates exactly the written expression.
// They are the reference for every instruction-set path; the public Vec*
// functions at the end dispatch to the path selected at start-up.
#include "kernels/vector_kernels.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/active_path.h"
#include "kernels/branch_free.h"
#include "kernels/vector_kernels_table.h"

namespace sheen {

// Out-of-line wrapper of FastPowOf. The scalar VecFastPow calls it per element, and a vector path
// reaches it for the elements left after its last full register.
float FastPow(float x, float p) { return FastPowOf(x, p); }

namespace scalar {

void VecCopy(const float* src, float* dst, int32_t n) {
    // The count is tested before the cast below: a negative n would turn into a huge size_t.
    if (n <= 0 || src == dst) return;
    // memmove rather than memcpy, so src and dst may also overlap partly.
    std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
}

void VecFill(float c, float* x, int32_t n) {
    if (n <= 0) return;
    if (c == 0.0f) {  // also -0.0: clear to all-zero bits
        std::memset(x, 0, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    // A NaN c compares unequal to zero, so it takes this loop as well.
    for (int32_t i = 0; i < n; ++i) x[i] = c;
}

void VecRecip(float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = 1.0f / x[i];
}

void VecClip01(float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = Clip01(x[i]);
}

void VecClamp(float hi, float lo, float* x, int32_t n) {
    // The upper bound comes first in the argument list, here and in ClampTo; swapping them would
    // still compile.
    for (int32_t i = 0; i < n; ++i) x[i] = ClampTo(hi, lo, x[i]);
}

void VecMaxConst(float c, float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = AtLeast(c, x[i]);
}

void VecSign(float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = SignOf(x[i]);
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
        // Both squares are rounded to float before they are added. A fused multiply-add would
        // leave one of them unrounded and could change the last bit.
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
        // The old dst is the state carried from call to call: a weighs it and b weighs the new
        // input. With a = 0.75, b = 0.25, dst = 8 and src = 4 the result is 6 + 1 = 7.
        const float kept = a * dst[i];
        const float added = b * src[i];
        dst[i] = kept + added;
    }
}

void VecMaxInPlace(const float* src, float* dst, int32_t n) {
    // A failed comparison keeps dst, so a NaN in src is passed over while a NaN already in dst
    // stays.
    for (int32_t i = 0; i < n; ++i) dst[i] = SelectFloat(src[i] > dst[i], src[i], dst[i]);
}

void VecMin(const float* a, const float* b, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = MinOf(a[i], b[i]);
}

void VecMinInPlace(const float* src, float* dst, int32_t n) {
    // dst goes first, unlike in the other in-place kernels: for equal values and NaNs the first
    // operand is the one kept.
    for (int32_t i = 0; i < n; ++i) dst[i] = MinOf(dst[i], src[i]);
}

float VecSum(const float* x, int32_t n) {
    float s = 0.0f;
    // Strictly left to right, because float addition depends on grouping: 16777216 + 1 + 1 stays
    // 16777216 this way, but adding the two ones first gives 16777218. An empty array gives 0.
    for (int32_t i = 0; i < n; ++i) s = s + x[i];
    return s;
}

}  // namespace scalar

namespace {

// Maps a path to its table without asking whether the CPU can run it; ForceKernelPath checks that
// first. Any other value falls back to the scalar table.
const KernelTable* TableFor(KernelPath path) {
    switch (path) {
        case KernelPath::Sse2: return &kSse2Kernels;
        case KernelPath::Avx: return &kAvxKernels;
        default: return &kScalarKernels;
    }
}

// Starts on the scalar table and switches to the best path during static
// initialisation.
ActivePath<KernelTable, KernelPath> gActive{&kScalarKernels, KernelPath::Scalar};

// Exists for the side effect of its initialiser. It must stay below gActive, since dynamic
// initialisation within a file follows the order of definition.
[[maybe_unused]] const bool gPathSelected = ForceKernelPath(BestKernelPath());

}  // namespace

const KernelTable& ActiveKernels() { return gActive.table(); }

KernelPath ActiveKernelPath() { return gActive.path(); }

bool ForceKernelPath(KernelPath path) {
    // Refused before anything is switched, so after a false return the previous path is still
    // active.
    if (!CpuSupportsPath(path)) return false;
    gActive.Switch(TableFor(path), path);
    return true;
}

// Defines one public function per kernel; params and args carry their own parentheses. For VecFill
// the body becomes return ActiveKernels().VecFill(c, x, n), which is valid for void too. The table
// is fetched on each call, so a switch takes effect from the next call.
#define SHEEN_DISPATCH(name, ret, params, args) \
    ret name params { return ActiveKernels().name args; }
// The same list fills the tables in MakeTable, so a kernel added to it needs a scalar version and
// a member in simd::Kernels.
SHEEN_KERNEL_LIST(SHEEN_DISPATCH)
#undef SHEEN_DISPATCH

}  // namespace sheen
