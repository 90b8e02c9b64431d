// Every vector kernel once, in one call shape, for the kernel tests
// (vector_kernels_test.cpp, through the public functions) and the path
// comparisons (kernel_paths_test.cpp, through each instruction set's table).
#pragma once

#include <cstdint>

#include "kernels/vector_kernels_table.h"

namespace kernel_cases {

// Up to two source arrays a and b, one destination that the kernel may also
// read, two scalars. A kernel that returns a value stores it in dst[0].
struct KernelCase {
    // Failure messages print this after "Vec", so it labels a row and need not name a function:
    // the FillZero row calls VecFill, as the Fill row does, with another scalar.
    const char* name;  // without the Vec prefix
    // The run function ignores sources beyond this count. A kernel that works on the destination
    // alone has 0 here, because its data arrives through dst: SquareInPlace has 0 where Square has
    // 1.
    int inputs;        // source arrays read: a, then b
    // True for kernels that work in place or accumulate, so dst must hold known values before the
    // call. It is independent of inputs: MulAdd has 2 sources and reads dst as well, three
    // operands in total.
    bool dstRead;      // the destination's old contents are read
    // Set for Sum alone. Its run function stores into dst[0] whatever n is, even 0 or negative, so
    // dst needs room for one element in that case too. The path comparison has that room because
    // it adds 8 guard elements to each array.
    bool returnsValue;
    // Kernels without scalars have zeros here, and those with one take c1 and ignore c2. FillZero
    // uses -0.0f, which compares equal to 0.0f but differs in its sign bit, so only a bitwise
    // check tells them apart. The path comparison passes its own scalar pairs instead of these.
    float c1, c2;  // the scalars of the fixed-scalar tests
    // Reorders the common arguments into the kernel's own order: scalars, sources, destination,
    // count. The table is a parameter so that one row can run on the scalar path and on a vector
    // path. n is passed on unchecked, and a may be the same pointer as dst, as in the in-place
    // comparison, so a kernel listed here has to cope with both.
    void (*run)(const sheen::KernelTable& k, const float* a, const float* b, float* dst, float c1,
                float c2, int32_t n);
};

using sheen::KernelTable;

// Tests loop over this array, so a new kernel is compared once it has a row here. Rows are
// positional, and swapping the two flags would still compile. The lambdas capture nothing, which
// lets them convert to the plain function pointer. Row order does not change the path comparison's
// data, whose seeds come from the count, the scalar index and the in-place flag.
inline constexpr KernelCase kKernelCases[] = {
    {"Copy", 1, false, false, 0, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float, float, int32_t n) { k.VecCopy(a, d, n); }},
    {"Fill", 0, false, false, 2.5f, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float, int32_t n) { k.VecFill(c1, d, n); }},
    {"FillZero", 0, false, false, -0.0f, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float, int32_t n) { k.VecFill(c1, d, n); }},
    {"Recip", 0, true, false, 0, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float, float, int32_t n) { k.VecRecip(d, n); }},
    {"Clip01", 0, true, false, 0, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float, float, int32_t n) { k.VecClip01(d, n); }},
    {"Clamp", 0, true, false, 1.0f, 0.5f,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float c2, int32_t n) { k.VecClamp(c1, c2, d, n); }},
    {"MaxConst", 0, true, false, 0.25f, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float, int32_t n) { k.VecMaxConst(c1, d, n); }},
    {"Sign", 0, true, false, 0, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float, float, int32_t n) { k.VecSign(d, n); }},
    {"Square", 1, false, false, 0, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float, float, int32_t n) { k.VecSquare(a, d, n); }},
    {"SquareInPlace", 0, true, false, 0, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float, float, int32_t n) { k.VecSquareInPlace(d, n); }},
    {"Sqrt", 1, false, false, 0, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float, float, int32_t n) { k.VecSqrt(a, d, n); }},
    {"Power", 2, false, false, 0, 0,
     [](const KernelTable& k, const float* a, const float* b, float* d, float, float, int32_t n) { k.VecPower(a, b, d, n); }},
    {"FastPow", 0, true, false, 0.7f, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float, int32_t n) { k.VecFastPow(c1, d, n); }},
    {"AddConst", 1, false, false, 0.3f, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float c1, float, int32_t n) { k.VecAddConst(c1, a, d, n); }},
    {"AddConstInPlace", 0, true, false, 0.3f, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float, int32_t n) { k.VecAddConstInPlace(c1, d, n); }},
    {"SubConst", 1, false, false, 0.3f, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float c1, float, int32_t n) { k.VecSubConst(c1, a, d, n); }},
    {"SubConstInPlace", 0, true, false, 0.3f, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float, int32_t n) { k.VecSubConstInPlace(c1, d, n); }},
    {"ConstSub", 1, false, false, 0.3f, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float c1, float, int32_t n) { k.VecConstSub(c1, a, d, n); }},
    {"ConstSubInPlace", 0, true, false, 0.3f, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float, int32_t n) { k.VecConstSubInPlace(c1, d, n); }},
    {"Scale", 1, false, false, 0.3f, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float c1, float, int32_t n) { k.VecScale(c1, a, d, n); }},
    {"ScaleInPlace", 0, true, false, 0.3f, 0,
     [](const KernelTable& k, const float*, const float*, float* d, float c1, float, int32_t n) { k.VecScaleInPlace(c1, d, n); }},
    {"ScaleAdd", 1, true, false, 0.3f, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float c1, float, int32_t n) { k.VecScaleAdd(c1, a, d, n); }},
    {"Add", 2, false, false, 0, 0,
     [](const KernelTable& k, const float* a, const float* b, float* d, float, float, int32_t n) { k.VecAdd(a, b, d, n); }},
    {"AddInPlace", 1, true, false, 0, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float, float, int32_t n) { k.VecAddInPlace(a, d, n); }},
    {"Sub", 2, false, false, 0, 0,
     [](const KernelTable& k, const float* a, const float* b, float* d, float, float, int32_t n) { k.VecSub(a, b, d, n); }},
    {"Mul", 2, false, false, 0, 0,
     [](const KernelTable& k, const float* a, const float* b, float* d, float, float, int32_t n) { k.VecMul(a, b, d, n); }},
    {"MulInPlace", 1, true, false, 0, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float, float, int32_t n) { k.VecMulInPlace(a, d, n); }},
    {"MulAdd", 2, true, false, 0, 0,
     [](const KernelTable& k, const float* a, const float* b, float* d, float, float, int32_t n) { k.VecMulAdd(a, b, d, n); }},
    {"Smooth", 1, true, false, 0.8f, 0.2f,
     [](const KernelTable& k, const float* a, const float*, float* d, float c1, float c2, int32_t n) { k.VecSmooth(c1, c2, a, d, n); }},
    {"MaxInPlace", 1, true, false, 0, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float, float, int32_t n) { k.VecMaxInPlace(a, d, n); }},
    {"Min", 2, false, false, 0, 0,
     [](const KernelTable& k, const float* a, const float* b, float* d, float, float, int32_t n) { k.VecMin(a, b, d, n); }},
    {"MinInPlace", 1, true, false, 0, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float, float, int32_t n) { k.VecMinInPlace(a, d, n); }},
    {"Sum", 1, false, true, 0, 0,
     [](const KernelTable& k, const float* a, const float*, float* d, float, float, int32_t n) { d[0] = k.VecSum(a, n); }},
};

}  // namespace kernel_cases
