// Twiddle factors of the 1024-point real transform and its 512-point complex
// transform, and the scalar formulas of one butterfly and one split bin. The
// portable path and every instruction-set path read the same tables and
// round at the same points, so they agree bit for bit.
#pragma once

#include <cstdint>

namespace sheen {

constexpr int kFftComplexCount = 512;              // complex points of the engine's transform
constexpr int kFftRealCount = 2 * kFftComplexCount;  // real points
constexpr int kFftSplitCount = kFftRealCount / 4;  // split steps k = 1 ... 255, entry 0 unused

// Entry m + r (entry 0 unused): from m = 8 on, a stage's twiddles start on a
// 64-byte boundary, so vector loads of them never straddle a cache line.
constexpr int StageTwiddleIndex(int m, int r) { return m + r; }

// Direction index of the tables: 0 for +1 (forward), 1 for -1 (inverse).
constexpr int FftDirectionIndex(int direction) { return direction > 0 ? 0 : 1; }

struct FftTables {
    // Butterfly stage m (1, 2, 4 ... 256): the twiddle of offset r = 0 ... m - 1
    // at entry StageTwiddleIndex(m, r).
    alignas(64) double stageWr[2][kFftComplexCount];
    alignas(64) double stageWi[2][kFftComplexCount];
    // The split step's twiddle of k at entry k.
    alignas(64) double splitWr[2][kFftSplitCount];
    alignas(64) double splitWi[2][kFftSplitCount];
    // Exchanges of the 512-point bit-reversal permutation, p < q.
    int16_t swapP[kFftComplexCount / 2];
    int16_t swapQ[kFftComplexCount / 2];
    int swapCount;
};

// Built once, by the first call (the library makes that call while it loads).
const FftTables& FftTwiddles();

// The formulas below are the portable path's, and the vector paths repeat
// them lane by lane. Wherever they are compiled they take that file's flags;
// internal linkage keeps those copies apart.
namespace {

// a, b = a + w*b, a - w*b: the product formed in double from the single
// parts of b and rounded to single per part, the sums in single precision.
inline void ButterflyValues(float& ar, float& ai, float& br, float& bi, double wr, double wi) {
    const double brD = br;
    const double biD = bi;
    const float tr = static_cast<float>(wr * brD - wi * biD);
    const float ti = static_cast<float>(wr * biD + wi * brD);
    br = ar - tr;
    bi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// One k of the real transform's split step: bin k (front) and bin
// n/2 - k (mirror) of the half-length complex transform, in place. c2 is
// -0.5 forward and +0.5 inverse.
inline void SplitValues(float& frontRe, float& frontIm, float& mirrorRe, float& mirrorIm, float c2,
                        double wr, double wi) {
    const float h1r = 0.5f * (frontRe + mirrorRe);
    const float h1i = 0.5f * (frontIm - mirrorIm);
    const float h2r = -(c2 * (frontIm + mirrorIm));
    const float h2i = c2 * (frontRe - mirrorRe);
    const double h1rD = h1r;
    const double h1iD = h1i;
    const double h2rD = h2r;
    const double h2iD = h2i;
    frontRe = static_cast<float>((h1rD + wr * h2rD) - wi * h2iD);
    frontIm = static_cast<float>((h1iD + wr * h2iD) + wi * h2rD);
    mirrorRe = static_cast<float>((h1rD - wr * h2rD) + wi * h2iD);
    mirrorIm = static_cast<float>((wr * h2iD - h1iD) + wi * h2rD);
}

}  // namespace
}  // namespace sheen
