// The octave-up copies of a synthesising detector call: every power peak of
// the requested range copied to twice its position and twice its phase,
// spread over three bins.
//
//   k: each strict local maximum of P (full power) in [start, top)
//   s = min(1, S(k) / (S(k/2) + 1e-5))                 S: ten-bin envelope sums
//   δ = (P[k+1] - P[k-1]) / (P[k] + P[k-1] + P[k+1]),  a = s × (|δ| ≥ 0.25 ? -1 : 1)
//   φ = atan(im / (re + 1e-5)) put into [0, 2π) by the quadrant,  ψ = 2φ
//   t = (k + δ) × 2 × binHz / binHz,  c = trunc(t + 0.5),  f = t - c
//   w(d) = max(0, 1 - 0.667 d²) × sqrt(P[k])
//   band[c]    = -a w(f) (cos ψ, sin ψ)                 replaces
//   band[c∓1] += side × a w(f ± 1) (cos ψ, sin ψ)       accumulates
//
// The per-peak work runs as batches over all peaks of the call, without
// data-dependent branches, so that the peaks' divisions, square roots and
// sums overlap instead of waiting on branches that follow the music. That
// work is written once over the lane records of kernels/lanes.h: one peak at
// a time, or four at once in the AVX2 and NEON sets, each lane with the scalar
// operations in the scalar order. Only the writes into the band run peak
// after peak.
#include "enhance/enhance_stages.h"
#include "kernels/branch_free.h"
#include "kernels/elementary_math.h"

#include "kernels/lanes.h"

namespace sheen::SHEEN_STAGE_ISA {
namespace {

// Bins a synthesising call examines, as the detector decides them: from at
// least 147 (trunc((300 - 5) × 0.5): half of the reported cut-off, which is at
// least 300, less 2.5) up to at most 253 (the detector caps the top at 254).
constexpr int kLowestPeakBin = 147;
constexpr int kPeakTop = 254;
constexpr int kPeakCapacity = kPeakTop - kLowestPeakBin;
// Room for a last group of lanes filled up with a stand-in peak, and for the
// up to seven entries the eight-bin peak listing writes beyond the count.
constexpr int kPeakRoom = kPeakCapacity + 8;

// The ten-bin sums: bins i - 5 ... i + 4 around bin i.
constexpr int kSumBelow = 5;
constexpr int kSumWidth = 10;
// Added to the divisors of the slope and of the arc tangent's quotient, so
// that neither divides by zero.
constexpr double kDivisorGuard = 1e-5;
// A peak whose power centroid lies this far or farther from its bin (in
// bins) is copied inverted.
constexpr float kInvertOffset = 0.25f;
// The kernel's curvature: a bin at distance d from the copy gets
// 1 - 0.667 d², so a neighbour at distance 1 gets one third. The centre
// weighs in single precision, the sides in double with the double nearest
// 0.667 (not the float's widening).
constexpr float kKernelCurvature = 0.667f;
constexpr double kSideKernelCurvature = 0.667;
// π and 2π to seven decimals: the quadrant's turn of the arc tangent.
constexpr double kHalfTurn = 3.1415926;
constexpr double kFullTurn = 6.2831852;

// The ten-bin envelope sums around every bin a peak can sit on and around
// every half of one, over fixed ranges whose lengths are whole vectors.
constexpr int kAroundFirst = 144;
constexpr int kAroundCount = 112;  // up to bin 255
constexpr int kHalfFirst = 72;
constexpr int kHalfCount = 56;  // up to bin 127
static_assert(kAroundFirst <= kLowestPeakBin && kAroundFirst + kAroundCount >= kPeakTop);
static_assert(kHalfFirst <= kLowestPeakBin / 2 && kHalfFirst + kHalfCount > (kPeakTop - 1) / 2);

struct EnvelopeSums {
    float around[kAroundCount];  // around[i - kAroundFirst]: bins i - 5 .. i + 4
    float half[kHalfCount];      // half[h - kHalfFirst]: bins h - 5 .. h + 4
};

// out[n] = 0 + values[first + n - 5] + ... + values[first + n + 4], added in
// that order: the ten-bin sum of each bin, all bins side by side.
template <int kCount>
void TenBinSums(const float* __restrict values, int first, float* __restrict out) {
    const float* __restrict from = values + first - kSumBelow;
    for (int n = 0; n < kCount; ++n) {
        float sum = 0.0f;
        for (int offset = 0; offset < kSumWidth; ++offset) sum = sum + from[n + offset];
        out[n] = sum;
    }
}

// Per-peak values, each array in peak order.
struct PeakList {
    int count = 0;
    int laneCount = 0;  // the count, rounded up to whole groups of lanes
    int32_t bins[kPeakRoom];  // room for the eight-bin steps of the list
    float trigArguments[kPeakRoom];  // first the atan quotients, then the doubled phases
    float peakRe[kPeakRoom];         // the spectrum at the peak's bin
    float peakIm[kPeakRoom];
    float phases[kPeakRoom];
    float sines[kPeakRoom];
    float cosines[kPeakRoom];
    // The three-bin kernel of each peak.
    int32_t inRange[kPeakRoom];  // 1 where the kernel lies inside the band
    int32_t centreBins[kPeakRoom];
    float amplitudes[kPeakRoom];
    float weightCentre[kPeakRoom];
    float weightLeft[kPeakRoom];
    float weightRight[kPeakRoom];
    // What each peak adds: its centre value replaces, its sides accumulate.
    float centreRe[kPeakRoom];
    float centreIm[kPeakRoom];
    float leftRe[kPeakRoom];
    float leftIm[kPeakRoom];
    float rightRe[kPeakRoom];
    float rightIm[kPeakRoom];
};

// ---- a group of peaks: written once over the lanes of the set -------------
// L is the lane record (kernels/lanes.h): one peak at a time, or four in the
// AVX2 and NEON sets; each lane computes what the scalar record computes.

// Everything of a group of peaks that does not wait for the trigonometry:
// the arc tangent's quotient and the kernel (slope, position, weights).
template <class L>
void ShapeKernelsAt(const OctaveCopyRequest& request, const EnvelopeSums& sums, int j,
                    PeakList& peaks) {
    using F = typename L::F;
    using D = typename L::D;
    const int32_t* bins = peaks.bins + j;
    const auto re = L::LoadNeighbours(request.re, bins);
    const auto im = L::LoadNeighbours(request.im, bins);
    L::Store(peaks.peakRe + j, re.centre);
    L::Store(peaks.peakIm + j, im.centre);
    // The arc tangent's argument im / (re + 1e-5), in double, rounded once.
    L::Store(peaks.trigArguments + j,
             L::Narrow(L::Div(L::Widen(im.centre), L::Add(L::Widen(re.centre), L::Double(kDivisorGuard)))));

    // Slope: the envelope around the peak over that around half its bin
    // (double, rounded once), at most 1.
    const F around = L::Gather(sums.around, bins, -kAroundFirst);
    const F half = L::GatherHalf(sums.half, bins, -kHalfFirst);
    const F ratio = L::Narrow(L::Div(L::Widen(around), L::Add(L::Widen(half), L::Double(kDivisorGuard))));
    const F slope = L::Select(L::Greater(ratio, L::Float(1.0f)), L::Float(1.0f), ratio);

    // Where the copy goes, and its sign: the peak's offset from its bin by
    // the neighbours' powers; a far-off peak's copy is inverted.
    const auto power = [](F a, F b) { return L::Add(L::Mul(a, a), L::Mul(b, b)); };
    const F powerLeft = power(re.left, im.left);
    const F powerRight = power(re.right, im.right);
    const F powerCentre = power(re.centre, im.centre);
    const F offset = L::Div(L::Sub(powerRight, powerLeft),
                            L::Add(L::Add(powerCentre, powerLeft), powerRight));
    const F signFactor = L::Select(L::GreaterEqual(L::Abs(offset), L::Float(kInvertOffset)),
                                   L::Float(-1.0f), L::Float(1.0f));
    L::Store(peaks.amplitudes + j, L::Mul(signFactor, slope));

    // Twice the position, through Hz and back: (p × 2 × binHz) / binHz. The
    // product and the quotient each round, and those last bits decide the
    // bins the copy lands in, so the trip stays. In range for every finite
    // peak of bins 147-253; a peak out of range (or NaN) is not written, and
    // its kernel is computed at bin 1 so that the conversion stays defined.
    const F binHz = L::Float(request.binHz);
    const F position = L::Add(L::ToFloat(L::LoadInt(bins)), offset);
    const F target = L::Div(L::Mul(L::Mul(position, L::Float(2.0f)), binHz), binHz);
    const auto inRange = L::And(L::GreaterEqual(target, L::Float(1.0f)),
                                L::Less(target, L::Float(static_cast<float>(kSpectrumBins - 2))));
    const F placed = L::Select(inRange, target, L::Float(1.0f));
    const auto centreBin = L::Truncate(L::Add(placed, L::Float(0.5f)));
    L::StoreMask(peaks.inRange + j, inRange);
    L::StoreInt(peaks.centreBins + j, centreBin);
    const F fraction = L::Sub(placed, L::ToFloat(centreBin));

    // The weights of the three bins, 1 - 0.667 d² at distance d, none below
    // 0, scaled by the peak's magnitude; the sides in double precision.
    const F magnitude = L::Sqrt(L::Gather(request.fullPower, bins, 0));
    const F centreShape =
        L::Sub(L::Float(1.0f), L::Mul(L::Float(kKernelCurvature), L::Mul(fraction, fraction)));
    const F centre = L::Select(L::Greater(L::Float(0.0f), centreShape), L::Float(0.0f), centreShape);
    L::Store(peaks.weightCentre + j, L::Mul(centre, magnitude));
    const D wideFraction = L::Widen(fraction);
    const D below = L::Widen(L::Narrow(L::Add(wideFraction, L::Double(1.0))));
    const D above = L::Widen(L::Narrow(L::Sub(wideFraction, L::Double(1.0))));
    const D curvature = L::Double(kSideKernelCurvature);
    const D lowerShape = L::Sub(L::Double(1.0), L::Mul(curvature, L::Mul(below, below)));
    const D upperShape = L::Sub(L::Double(1.0), L::Mul(curvature, L::Mul(above, above)));
    const D lower = L::Select(L::Less(lowerShape, L::Double(0.0)), L::Double(0.0), lowerShape);
    const D upper = L::Select(L::Less(upperShape, L::Double(0.0)), L::Double(0.0), upperShape);
    const D wideMagnitude = L::Widen(magnitude);
    L::Store(peaks.weightLeft + j, L::Narrow(L::Mul(lower, wideMagnitude)));
    L::Store(peaks.weightRight + j, L::Narrow(L::Mul(upper, wideMagnitude)));
}

// The arc tangent turned into [0, 2 pi) by the quadrant, then doubled; each
// step in double, rounded once.
template <class L>
void DoubledPhasesAt(int j, PeakList& peaks) {
    using F = typename L::F;
    const F phase = L::Load(peaks.phases + j);
    const auto wide = L::Widen(phase);
    const F leftHalf = L::Narrow(L::Add(wide, L::Double(kHalfTurn)));
    const F lowerRight = L::Narrow(L::Add(wide, L::Double(kFullTurn)));
    const auto reNegative = L::Less(L::Load(peaks.peakRe + j), L::Float(0.0f));
    const auto imNegative = L::Less(L::Load(peaks.peakIm + j), L::Float(0.0f));
    const F turned = L::Select(reNegative, leftHalf, L::Select(imNegative, lowerRight, phase));
    L::Store(peaks.trigArguments + j, L::Narrow(L::Mul(L::Double(2.0), L::Widen(turned))));
}

// The copy's values in the three bins: the doubled phase's cosine and sine
// times the amplitude, spread by the weights; the centre has the opposite
// sign to its sides.
template <class L>
void KernelValuesAt(float sideWeight, int j, PeakList& peaks) {
    using F = typename L::F;
    const F amplitude = L::Load(peaks.amplitudes + j);
    const F copyRe = L::Mul(L::Load(peaks.cosines + j), amplitude);
    const F copyIm = L::Mul(L::Load(peaks.sines + j), amplitude);
    const F side = L::Float(sideWeight);
    const F weightCentre = L::Load(peaks.weightCentre + j);
    const F weightLeft = L::Load(peaks.weightLeft + j);
    const F weightRight = L::Load(peaks.weightRight + j);
    L::Store(peaks.centreRe + j, L::Negate(L::Mul(copyRe, weightCentre)));
    L::Store(peaks.centreIm + j, L::Negate(L::Mul(copyIm, weightCentre)));
    L::Store(peaks.leftRe + j, L::Mul(L::Mul(copyRe, weightLeft), side));
    L::Store(peaks.leftIm + j, L::Mul(L::Mul(copyIm, weightLeft), side));
    L::Store(peaks.rightRe + j, L::Mul(L::Mul(copyRe, weightRight), side));
    L::Store(peaks.rightIm + j, L::Mul(L::Mul(copyIm, weightRight), side));
}

// For each pattern of eight bits, the positions of its set bits in
// increasing order, four bits each, and how many there are.
struct SetBitLanes {
    uint32_t positions[256];
    uint8_t counts[256];
};
constexpr SetBitLanes MakeSetBitLanes() {
    SetBitLanes table{};
    for (int bits = 0; bits < 256; ++bits) {
        int count = 0;
        for (int position = 0; position < 8; ++position) {
            if ((bits >> position) & 1) {
                table.positions[bits] |= static_cast<uint32_t>(position) << (4 * count);
                ++count;
            }
        }
        table.counts[bits] = static_cast<uint8_t>(count);
    }
    return table;
}
constexpr SetBitLanes kSetBitLanes = MakeSetBitLanes();

// The peaks of S::kWidth bins at a time (S: the scan record of
// kernels/lanes.h), from `first` while that many bins remain below `top`:
// the comparisons of a step give a bit pattern, whose set bits' bins are
// stored at once (up to kWidth - 1 entries beyond the count are written and
// then overwritten). Leaves `first` at the first bin not examined and
// returns the count.
template <class S>
int ListPeaksWide(const float* fullPower, int& first, int top, int32_t* bins) {
    constexpr int kWidth = S::kWidth;
    static_assert(kWidth <= 8, "the set-bit table covers eight bins");
    int count = 0;
    int i = first;
    for (; i + kWidth <= top; i += kWidth) {
        const auto centre = S::template Load<kWidth>(fullPower + i);
        const auto peak = S::And(S::Greater(centre, S::template Load<kWidth>(fullPower + i - 1)),
                                 S::Greater(centre, S::template Load<kWidth>(fullPower + i + 1)));
        const int pattern = S::SignBits(peak);
        S::StoreInt(bins + count, S::NibblesPlus(kSetBitLanes.positions[pattern], i));
        count += kSetBitLanes.counts[pattern];
    }
    first = i;
    return count;
}

// Strict local maxima of the power in [first, top), listed without branches:
// whether a bin is a peak follows the music, and a branch on it mispredicts
// about every other bin. The bin-by-bin loop is the reference and lists
// what a wide scan leaves.
void ListPeaks(const float* fullPower, int first, int top, PeakList& peaks) {
    int count = 0;
    int i = first;
    if constexpr (StageScan::kWidth > 1) count = ListPeaksWide<StageScan>(fullPower, i, top, peaks.bins);
    for (; i < top; ++i) {
        peaks.bins[count] = i;
        count += static_cast<int>((fullPower[i] > fullPower[i - 1]) &
                                  (fullPower[i] > fullPower[i + 1]));
    }
    peaks.count = count;
    // The lanes past the count compute a stand-in peak whose results are
    // never written: cheaper than the last few peaks one by one.
    constexpr int kLanes = StageLanes::kCount;
    peaks.laneCount = (count + kLanes - 1) / kLanes * kLanes;
    for (int pad = count; pad < peaks.laneCount; ++pad) peaks.bins[pad] = kLowestPeakBin;
}

// ---- the batches -------------------------------------------------------------

// Whole groups of lanes: in the four-lane sets the list is filled up to them with
// a stand-in peak, so no peak is left for one at a time.
void ShapeKernels(const OctaveCopyRequest& request, const EnvelopeSums& sums, PeakList& peaks) {
    for (int j = 0; j < peaks.laneCount; j += StageLanes::kCount)
        ShapeKernelsAt<StageLanes>(request, sums, j, peaks);
}

void DoubledPhases(PeakList& peaks) {
    for (int j = 0; j < peaks.laneCount; j += StageLanes::kCount) DoubledPhasesAt<StageLanes>(j, peaks);
}

void ShapeValues(float sideWeight, PeakList& peaks) {
    for (int j = 0; j < peaks.laneCount; j += StageLanes::kCount)
        KernelValuesAt<StageLanes>(sideWeight, j, peaks);
}

// The copies written in peak order: overlapping kernels depend on it, as
// the centre replaces (where two kernels meet, the later centre wins) and the
// sides accumulate.
void WriteCopies(const PeakList& peaks, const SynthesizedBand& band) {
    for (int j = 0; j < peaks.count; ++j) {
        if (peaks.inRange[j] == 0) continue;
        const int centreBin = peaks.centreBins[j];
        band.re[centreBin] = peaks.centreRe[j];
        band.im[centreBin] = peaks.centreIm[j];
        band.re[centreBin - 1] += peaks.leftRe[j];
        band.im[centreBin - 1] += peaks.leftIm[j];
        band.re[centreBin + 1] += peaks.rightRe[j];
        band.im[centreBin + 1] += peaks.rightIm[j];
    }
}

}  // namespace

// Adds the copies to `band`, which the caller has cleared.
void CopyPeaksOctaveUp(const OctaveCopyRequest& request, const SynthesizedBand& band) {
    // The detector's decision keeps the range within these bounds; the clamp
    // makes the batches' reads and writes safe on their own.
    const int first = request.peakStart > kLowestPeakBin ? request.peakStart : kLowestPeakBin;
    const int top = request.peakTop < kPeakTop ? request.peakTop : kPeakTop;
    EnvelopeSums sums;
    TenBinSums<kAroundCount>(request.powerEnvelope, kAroundFirst, sums.around);
    TenBinSums<kHalfCount>(request.powerEnvelope, kHalfFirst, sums.half);
    PeakList peaks;
    ListPeaks(request.fullPower, first, top, peaks);
    ShapeKernels(request, sums, peaks);
    CrAtanfBatch(peaks.trigArguments, peaks.phases, peaks.laneCount);
    DoubledPhases(peaks);
    CrSinCosfBatch(peaks.trigArguments, peaks.sines, peaks.cosines, peaks.laneCount);
    ShapeValues(request.sideWeight, peaks);
    WriteCopies(peaks, band);
}

}  // namespace sheen::SHEEN_STAGE_ISA
