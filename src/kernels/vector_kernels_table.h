// One entry per kernel, for each instruction-set path. The public Vec*
// functions call through the table of the active path; every table gives the
// bits of the scalar one.
#pragma once

#include <cstdint>

#include "kernels/cpu_features.h"

// X(name, return type, parameter list, argument list)
#define SHEEN_KERNEL_LIST(X)                                                          \
    X(VecCopy, void, (const float* src, float* dst, int32_t n), (src, dst, n))         \
    X(VecFill, void, (float c, float* x, int32_t n), (c, x, n))                        \
    X(VecRecip, void, (float* x, int32_t n), (x, n))                                   \
    X(VecClip01, void, (float* x, int32_t n), (x, n))                                  \
    X(VecClamp, void, (float hi, float lo, float* x, int32_t n), (hi, lo, x, n))       \
    X(VecMaxConst, void, (float c, float* x, int32_t n), (c, x, n))                    \
    X(VecSign, void, (float* x, int32_t n), (x, n))                                    \
    X(VecSquare, void, (const float* src, float* dst, int32_t n), (src, dst, n))       \
    X(VecSquareInPlace, void, (float* x, int32_t n), (x, n))                           \
    X(VecSqrt, void, (const float* src, float* dst, int32_t n), (src, dst, n))         \
    X(VecPower, void, (const float* re, const float* im, float* out, int32_t n),      \
      (re, im, out, n))                                                                \
    X(VecFastPow, void, (float p, float* x, int32_t n), (p, x, n))                     \
    X(VecAddConst, void, (float c, const float* src, float* dst, int32_t n),          \
      (c, src, dst, n))                                                                \
    X(VecAddConstInPlace, void, (float c, float* x, int32_t n), (c, x, n))             \
    X(VecSubConst, void, (float c, const float* src, float* dst, int32_t n),          \
      (c, src, dst, n))                                                                \
    X(VecSubConstInPlace, void, (float c, float* x, int32_t n), (c, x, n))             \
    X(VecConstSub, void, (float c, const float* src, float* dst, int32_t n),          \
      (c, src, dst, n))                                                                \
    X(VecConstSubInPlace, void, (float c, float* x, int32_t n), (c, x, n))             \
    X(VecScale, void, (float c, const float* src, float* dst, int32_t n),             \
      (c, src, dst, n))                                                                \
    X(VecScaleInPlace, void, (float c, float* x, int32_t n), (c, x, n))                \
    X(VecScaleAdd, void, (float c, const float* src, float* dst, int32_t n),          \
      (c, src, dst, n))                                                                \
    X(VecAdd, void, (const float* a, const float* b, float* out, int32_t n),          \
      (a, b, out, n))                                                                  \
    X(VecAddInPlace, void, (const float* src, float* dst, int32_t n), (src, dst, n))   \
    X(VecSub, void, (const float* a, const float* b, float* out, int32_t n),          \
      (a, b, out, n))                                                                  \
    X(VecMul, void, (const float* a, const float* b, float* out, int32_t n),          \
      (a, b, out, n))                                                                  \
    X(VecMulInPlace, void, (const float* src, float* dst, int32_t n), (src, dst, n))   \
    X(VecMulAdd, void, (const float* a, const float* b, float* dst, int32_t n),       \
      (a, b, dst, n))                                                                  \
    X(VecSmooth, void, (float a, float b, const float* src, float* dst, int32_t n),   \
      (a, b, src, dst, n))                                                             \
    X(VecMaxInPlace, void, (const float* src, float* dst, int32_t n), (src, dst, n))   \
    X(VecMin, void, (const float* a, const float* b, float* out, int32_t n),          \
      (a, b, out, n))                                                                  \
    X(VecMinInPlace, void, (const float* src, float* dst, int32_t n), (src, dst, n))   \
    X(VecSum, float, (const float* x, int32_t n), (x, n))

namespace sheen {

// The list above drives three things at once: the fields of this struct, the declarations in
// namespace scalar and the entries of kScalarKernels. A new row therefore needs no second edit
// here to keep them in step, but its scalar function must still be defined, because kScalarKernels
// takes its address.
struct KernelTable {
// Turns a row into a function pointer field and ignores its argument list. The VecSum row, for
// example, becomes float(*VecSum) (const float* x, int32_t n). The parentheses around the
// parameters in the list are what let a comma-separated list pass as one macro argument.
#define SHEEN_TABLE_ENTRY(name, ret, params, args) ret(*name) params;
    // The order of the rows becomes the order of the fields, and the positional initialiser of
    // kScalarKernels relies on it.
    SHEEN_KERNEL_LIST(SHEEN_TABLE_ENTRY)
#undef SHEEN_TABLE_ENTRY
};

// Uses the same three columns, but yields a plain function declaration: the VecFill row becomes
// void VecFill (float c, float* x, int32_t n).
#define SHEEN_DECLARE_KERNEL(name, ret, params, args) ret name params;
namespace scalar {
// The extra namespace keeps these functions apart from the public ones of the same names. They
// have to be declared before kScalarKernels refers to them.
SHEEN_KERNEL_LIST(SHEEN_DECLARE_KERNEL)
}
#undef SHEEN_DECLARE_KERNEL

// The scalar table: the reference for every path, and the table of a path
// this build leaves out.
#define SHEEN_SCALAR_ENTRY(name, ret, params, args) &scalar::name,
// The entries are matched to fields by position, not by name. VecAdd and VecSub share a signature,
// so swapping them would compile silently; expanding the same list for struct and initialiser
// rules that out. The comma after the last entry is allowed in a braced list. Being constexpr, the
// table is ready before any dynamic initialisation, so a build without SSE2 can copy it into
// kSse2Kernels at start-up.
inline constexpr KernelTable kScalarKernels = {SHEEN_KERNEL_LIST(SHEEN_SCALAR_ENTRY)};
#undef SHEEN_SCALAR_ENTRY

// A const object at namespace scope is local to its file unless declared extern first, so the
// defining file includes this header too. That file defines the symbol in both of its preprocessor
// branches, and code naming it links with or without SSE2.
extern const KernelTable kSse2Kernels;  // vector_kernels_sse2.cpp
extern const KernelTable kAvxKernels;   // vector_kernels_avx.cpp

// The active path's table.
const KernelTable& ActiveKernels();

}  // namespace sheen
