// Lane records for code written once over lanes: the same function body
// runs on one value at a time (ScalarLanes) or, in the AVX2 and NEON stage
// sets, on four (FourLanes over the AVX2 record, floats in __m128 and their
// double widenings in __m256d, or over the NEON record, floats in
// float32x4_t and their doubles in a pair of float64x2_t). Every operation
// is the element-wise IEEE one, so each lane gets the bits of the scalar
// record. `StageLanes` is the record of the set being compiled.
// Internal linkage: included by code built per instruction set.
#pragma once

#include <cstdint>

#include "kernels/branch_free.h"

#include "kernels/ops_avx2.h"
#include "kernels/ops_neon.h"

namespace sheen {
namespace {

struct ScalarLanes {
    static constexpr int kCount = 1;
    using F = float;   // float lanes
    using D = double;  // the same lanes widened
    using I = int32_t;
    using MaskF = bool;
    using MaskD = bool;

    static F Load(const float* p) { return *p; }
    static void Store(float* p, F x) { *p = x; }
    static I LoadInt(const int32_t* p) { return *p; }
    static void StoreInt(int32_t* p, I x) { *p = x; }
    static void StoreMask(int32_t* p, MaskF m) { *p = static_cast<int32_t>(m); }
    // base[index[n] + offset] for each lane.
    static F Gather(const float* base, const int32_t* index, int offset) {
        return base[index[0] + offset];
    }
    // base[index[n] / 2 + offset] for each lane.
    static F GatherHalf(const float* base, const int32_t* index, int offset) {
        return base[index[0] / 2 + offset];
    }
    // values[index[n] - 1], values[index[n]] and values[index[n] + 1].
    struct Neighbours {
        F left, centre, right;
    };
    static Neighbours LoadNeighbours(const float* values, const int32_t* index) {
        const float* at = values + index[0];
        return {at[-1], at[0], at[1]};
    }

    static F Float(float c) { return c; }
    static D Double(double c) { return c; }
    static D Widen(F x) { return static_cast<double>(x); }
    static F Narrow(D x) { return static_cast<float>(x); }  // rounds to nearest
    static F ToFloat(I x) { return static_cast<float>(x); }
    static I Truncate(F x) { return static_cast<int32_t>(x); }

    static F Add(F a, F b) { return a + b; }
    static F Sub(F a, F b) { return a - b; }
    static F Mul(F a, F b) { return a * b; }
    static F Div(F a, F b) { return a / b; }
    static D Add(D a, D b) { return a + b; }
    static D Sub(D a, D b) { return a - b; }
    static D Mul(D a, D b) { return a * b; }
    static D Div(D a, D b) { return a / b; }
    static F Sqrt(F x) { return __builtin_sqrtf(x); }
    static F Abs(F x) { return __builtin_fabsf(x); }
    static F Negate(F x) { return -x; }

    static MaskF Greater(F a, F b) { return a > b; }
    static MaskF GreaterEqual(F a, F b) { return a >= b; }
    static MaskF Less(F a, F b) { return a < b; }
    static MaskD Less(D a, D b) { return a < b; }
    static MaskF And(MaskF a, MaskF b) { return a & b; }
    static F Select(MaskF m, F a, F b) { return SelectFloat(m, a, b); }
    static D Select(MaskD m, D a, D b) { return SelectDouble(m, a, b); }
};

// The NEON stage set, told apart from the portable one (SHEEN_STAGE_NEON,
// set by cmake/SheenCore.cmake): on AArch64 both are built with NEON
// available, and the portable set stays the scalar reference.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(SHEEN_STAGE_NEON)
#define SHEEN_LANES_NEON_SET 1
#else
#define SHEEN_LANES_NEON_SET 0
#endif

// A record's four-lane shape (its Floats4, Doubles4 and Ints4: one register
// of doubles on AVX2, a pair on NEON) and the lane accesses the batches
// need, written once over the record.
template <class Ops>
struct FourLanes : Ops {
    static constexpr int kCount = 4;
    using F = typename Ops::Floats4;
    using D = typename Ops::Doubles4;
    using I = typename Ops::Ints4;

    static D Double(double c) { return Ops::Double4(c); }
    // Four loads: the gather instructions are slower than that on the
    // processors measured.
    static F Gather(const float* base, const int32_t* index, int offset) {
        return Ops::Floats(base[index[0] + offset], base[index[1] + offset], base[index[2] + offset],
                           base[index[3] + offset]);
    }
    static F GatherHalf(const float* base, const int32_t* index, int offset) {
        return Ops::Floats(base[index[0] / 2 + offset], base[index[1] / 2 + offset],
                           base[index[2] / 2 + offset], base[index[3] / 2 + offset]);
    }
    struct Neighbours {
        F left, centre, right;
    };
    // One load of four values from each lane's left neighbour on, transposed.
    static Neighbours LoadNeighbours(const float* values, const int32_t* index) {
        F rows[4] = {Ops::Load(values + index[0] - 1), Ops::Load(values + index[1] - 1),
                     Ops::Load(values + index[2] - 1), Ops::Load(values + index[3] - 1)};
        Ops::Transpose(rows);
        return {rows[0], rows[1], rows[2]};
    }
};

#if defined(__AVX2__)
using StageLanes = FourLanes<Avx2Ops>;
#elif SHEEN_LANES_NEON_SET
using StageLanes = FourLanes<NeonOps>;
#else
using StageLanes = ScalarLanes;
#endif

// Scans that compare several neighbouring bins at once (the peak listing):
// the set's operation record and how many bins a step compares. The
// portable set scans bin by bin (kWidth 1, no record).
#if defined(__AVX2__)
struct StageScan : Avx2Ops {
    static constexpr int kWidth = 8;
};
#elif SHEEN_LANES_NEON_SET
struct StageScan : NeonOps {
    static constexpr int kWidth = 4;
};
#else
struct StageScan {
    static constexpr int kWidth = 1;
};
#endif

}  // namespace
}  // namespace sheen
