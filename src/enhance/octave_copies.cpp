// The octave-up copies of a synthesising detector call: every power peak of
// the requested range copied to twice its position and twice its phase,
// spread over three bins.
//
// The per-peak work runs as batches over all peaks of the call, without
// data-dependent branches, so that the peaks' divisions, square roots and
// sums overlap instead of waiting on branches that follow the music; the AVX2
// set computes four peaks at once, each lane with the scalar operations in the
// scalar order. Only the writes into the band run peak after peak.
#include "enhance/enhance_stages.h"
#include "kernels/branch_free.h"
#include "kernels/elementary_math.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace sheen::SHEEN_STAGE_ISA {
namespace {

// Twice a peak's position, as the copies define it: through Hz and back,
// (position × 2 × binHz) / binHz. The product and the quotient each round,
// so the result can differ from position × 2 in the last bit; those bits
// decide which bins a copy lands in, so the trip stays. The AVX2 lanes
// below repeat it operation for operation.
inline float OctaveUpPosition(float position, float binHz) {
    return position * 2.0f * binHz / binHz;
}

// Bins a synthesising call examines: from at least 147 (half of the reported
// cut-off of 300 or more, less 2.5) up to at most 253.
constexpr int kLowestPeakBin = 147;
constexpr int kPeakTop = 254;
constexpr int kPeakCapacity = kPeakTop - kLowestPeakBin;
// Room for a last group of lanes filled up with a stand-in peak.
constexpr int kPeakRoom = kPeakCapacity + 8;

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
    const float* __restrict from = values + first - 5;
    for (int n = 0; n < kCount; ++n) {
        float sum = 0.0f;
        for (int offset = 0; offset < 10; ++offset) sum = sum + from[n + offset];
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
    float slopes[kPeakRoom];     // envelope around the peak over that around half its bin
    int32_t inRange[kPeakRoom];  // 1 where the kernel lies inside the band
    int32_t centreBins[kPeakRoom];
    float fractions[kPeakRoom];  // of the doubled position, from its centre bin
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

// ---- one peak ----------------------------------------------------------------

float PhaseQuotient(const OctaveCopyRequest& request, int bin) {
    return static_cast<float>(static_cast<double>(request.im[bin]) /
                              (static_cast<double>(request.re[bin]) + 1e-5));
}

// The arc tangent turned into [0, 2 pi) by the quadrant, then doubled.
float DoubledPhase(const OctaveCopyRequest& request, int bin, float phase) {
    const float leftHalf = static_cast<float>(static_cast<double>(phase) + 3.1415926);
    const float lowerRight = static_cast<float>(static_cast<double>(phase) + 6.2831852);
    const float turned = SelectFloat(request.re[bin] < 0.0f, leftHalf,
                                     SelectFloat(request.im[bin] < 0.0f, lowerRight, phase));
    return static_cast<float>(2.0 * static_cast<double>(turned));
}

// The kernel of a peak in three steps, each a batch of its own: a short
// body lets many peaks' divisions and square roots be in flight at once.
void KernelSlope(const EnvelopeSums& sums, int j, PeakList& peaks) {
    const int bin = peaks.bins[j];
    const float around = sums.around[bin - kAroundFirst];
    const float half = sums.half[bin / 2 - kHalfFirst];
    peaks.slopes[j] = MinOf(
        static_cast<float>(static_cast<double>(around) / (static_cast<double>(half) + 1e-5)), 1.0f);
}

// Where the copy goes, and its sign.
void KernelPosition(const OctaveCopyRequest& request, int j, PeakList& peaks) {
    const float* re = request.re;
    const float* im = request.im;
    const int bin = peaks.bins[j];
    const float powerLeft = re[bin - 1] * re[bin - 1] + im[bin - 1] * im[bin - 1];
    const float powerRight = re[bin + 1] * re[bin + 1] + im[bin + 1] * im[bin + 1];
    const float powerCentre = re[bin] * re[bin] + im[bin] * im[bin];
    const float offset = (powerRight - powerLeft) / (powerCentre + powerLeft + powerRight);
    const float signFactor = SelectFloat(__builtin_fabsf(offset) >= 0.25f, -1.0f, 1.0f);
    peaks.amplitudes[j] = signFactor * peaks.slopes[j];

    const float target = OctaveUpPosition(static_cast<float>(bin) + offset, request.binHz);
    // Keeps the three written bins inside the arrays (and a NaN out of the
    // integer conversion); in range for every finite peak of bins 147-253. A
    // peak out of range is not written; its kernel is computed at bin 1 so
    // that the conversion stays defined.
    const bool inRange = (target >= 1.0f) & (target < static_cast<float>(kSpectrumBins - 2));
    const float placed = SelectFloat(inRange, target, 1.0f);
    const int centreBin = static_cast<int>(placed + 0.5f);
    peaks.inRange[j] = inRange;
    peaks.centreBins[j] = centreBin;
    peaks.fractions[j] = placed - static_cast<float>(centreBin);
}

// The weights of the three bins, scaled by the peak's magnitude.
void KernelWeights(const OctaveCopyRequest& request, int j, PeakList& peaks) {
    const float fraction = peaks.fractions[j];
    const float magnitude = __builtin_sqrtf(request.fullPower[peaks.bins[j]]);
    const float centre = AtLeast(0.0f, 1.0f - 0.667f * (fraction * fraction));
    peaks.weightCentre[j] = centre * magnitude;
    const double below = static_cast<float>(static_cast<double>(fraction) + 1.0);
    const double above = static_cast<float>(static_cast<double>(fraction) - 1.0);
    const double lowerShape = 1.0 - 0.667 * (below * below);
    const double upperShape = 1.0 - 0.667 * (above * above);
    const double lower = SelectDouble(lowerShape < 0.0, 0.0, lowerShape);
    const double upper = SelectDouble(upperShape < 0.0, 0.0, upperShape);
    peaks.weightLeft[j] = static_cast<float>(lower * static_cast<double>(magnitude));
    peaks.weightRight[j] = static_cast<float>(upper * static_cast<double>(magnitude));
}

// The copy's values in the three bins: the doubled phase's cosine and sine
// times the amplitude, spread by the weights; the centre has the opposite
// sign to its sides.
void KernelValues(float sideWeight, int j, PeakList& peaks) {
    const float copyRe = peaks.cosines[j] * peaks.amplitudes[j];
    const float copyIm = peaks.sines[j] * peaks.amplitudes[j];
    peaks.centreRe[j] = -(copyRe * peaks.weightCentre[j]);
    peaks.centreIm[j] = -(copyIm * peaks.weightCentre[j]);
    peaks.leftRe[j] = copyRe * peaks.weightLeft[j] * sideWeight;
    peaks.leftIm[j] = copyIm * peaks.weightLeft[j] * sideWeight;
    peaks.rightRe[j] = copyRe * peaks.weightRight[j] * sideWeight;
    peaks.rightIm[j] = copyIm * peaks.weightRight[j] * sideWeight;
}

// ---- four peaks: the same operations lane by lane --------------------------

#if defined(__AVX2__)
constexpr int kLanes = 4;

// base[bins[n] + offset] for the four peaks from bins, four loads: the
// gather instructions are slower than that on the processors measured.
__m128 Gather(const float* base, const int32_t* bins, int offset = 0) {
    return _mm_setr_ps(base[bins[0] + offset], base[bins[1] + offset], base[bins[2] + offset],
                       base[bins[3] + offset]);
}
__m256d Widen(__m128 x) { return _mm256_cvtps_pd(x); }
__m128 Narrow(__m256d x) { return _mm256_cvtpd_ps(x); }  // rounds to nearest, as a cast does
__m128 Select(__m128 mask, __m128 ifTrue, __m128 ifFalse) {
    return _mm_blendv_ps(ifFalse, ifTrue, mask);
}
__m256d Select(__m256d mask, __m256d ifTrue, __m256d ifFalse) {
    return _mm256_blendv_pd(ifFalse, ifTrue, mask);
}
__m128 Float(float c) { return _mm_set1_ps(c); }
__m256d Double(double c) { return _mm256_set1_pd(c); }
// The spectrum at each peak's bin and its two neighbours, for four peaks:
// one load of four bins from the left neighbour on per peak, transposed.
struct Neighbourhood {
    __m128 left;
    __m128 centre;
    __m128 right;
};
Neighbourhood LoadNeighbourhood(const float* values, const int32_t* bins) {
    const __m128 row0 = _mm_loadu_ps(values + bins[0] - 1);
    const __m128 row1 = _mm_loadu_ps(values + bins[1] - 1);
    const __m128 row2 = _mm_loadu_ps(values + bins[2] - 1);
    const __m128 row3 = _mm_loadu_ps(values + bins[3] - 1);
    const __m128 low01 = _mm_unpacklo_ps(row0, row1);
    const __m128 low23 = _mm_unpacklo_ps(row2, row3);
    const __m128 high01 = _mm_unpackhi_ps(row0, row1);
    const __m128 high23 = _mm_unpackhi_ps(row2, row3);
    return {_mm_movelh_ps(low01, low23), _mm_movehl_ps(low23, low01), _mm_movelh_ps(high01, high23)};
}
__m128 Power(__m128 re, __m128 im) { return _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)); }

// Everything of four peaks that does not wait for the trigonometry: the
// arc tangent's quotient and the kernel (slope, position, weights).
void ShapeKernels4(const OctaveCopyRequest& request, const EnvelopeSums& sums, int j,
                   PeakList& peaks) {
    const int32_t* bins = peaks.bins + j;
    const Neighbourhood re = LoadNeighbourhood(request.re, bins);
    const Neighbourhood im = LoadNeighbourhood(request.im, bins);
    _mm_storeu_ps(peaks.peakRe + j, re.centre);
    _mm_storeu_ps(peaks.peakIm + j, im.centre);
    _mm_storeu_ps(peaks.trigArguments + j,
                  Narrow(_mm256_div_pd(Widen(im.centre), _mm256_add_pd(Widen(re.centre), Double(1e-5)))));

    const __m128 around = Gather(sums.around, bins, -kAroundFirst);
    const __m128 half =
        _mm_setr_ps(sums.half[bins[0] / 2 - kHalfFirst], sums.half[bins[1] / 2 - kHalfFirst],
                    sums.half[bins[2] / 2 - kHalfFirst], sums.half[bins[3] / 2 - kHalfFirst]);
    const __m128 ratio =
        Narrow(_mm256_div_pd(Widen(around), _mm256_add_pd(Widen(half), Double(1e-5))));
    const __m128 slope = Select(_mm_cmp_ps(ratio, Float(1.0f), _CMP_GT_OQ), Float(1.0f), ratio);

    const __m128 powerLeft = Power(re.left, im.left);
    const __m128 powerRight = Power(re.right, im.right);
    const __m128 powerCentre = Power(re.centre, im.centre);
    const __m128 offset = _mm_div_ps(_mm_sub_ps(powerRight, powerLeft),
                                     _mm_add_ps(_mm_add_ps(powerCentre, powerLeft), powerRight));
    const __m128 farOff =
        _mm_cmp_ps(_mm_andnot_ps(Float(-0.0f), offset), Float(0.25f), _CMP_GE_OQ);
    const __m128 signFactor = Select(farOff, Float(-1.0f), Float(1.0f));
    _mm_storeu_ps(peaks.amplitudes + j, _mm_mul_ps(signFactor, slope));

    const __m128 binHz = Float(request.binHz);
    const __m128i binNumbers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bins));
    const __m128 position = _mm_add_ps(_mm_cvtepi32_ps(binNumbers), offset);
    const __m128 target =
        _mm_div_ps(_mm_mul_ps(_mm_mul_ps(position, Float(2.0f)), binHz), binHz);
    const __m128 inRange =
        _mm_and_ps(_mm_cmp_ps(target, Float(1.0f), _CMP_GE_OQ),
                   _mm_cmp_ps(target, Float(static_cast<float>(kSpectrumBins - 2)), _CMP_LT_OQ));
    const __m128 placed = Select(inRange, target, Float(1.0f));
    const __m128i centreBin = _mm_cvttps_epi32(_mm_add_ps(placed, Float(0.5f)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(peaks.inRange + j),
                     _mm_srli_epi32(_mm_castps_si128(inRange), 31));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(peaks.centreBins + j), centreBin);
    const __m128 fraction = _mm_sub_ps(placed, _mm_cvtepi32_ps(centreBin));

    const __m128 magnitude = _mm_sqrt_ps(Gather(request.fullPower, bins));
    const __m128 centreShape =
        _mm_sub_ps(Float(1.0f), _mm_mul_ps(Float(0.667f), _mm_mul_ps(fraction, fraction)));
    const __m128 centre =
        Select(_mm_cmp_ps(Float(0.0f), centreShape, _CMP_GT_OQ), Float(0.0f), centreShape);
    _mm_storeu_ps(peaks.weightCentre + j, _mm_mul_ps(centre, magnitude));
    const __m256d wideFraction = Widen(fraction);
    const __m256d below = Widen(Narrow(_mm256_add_pd(wideFraction, Double(1.0))));
    const __m256d above = Widen(Narrow(_mm256_sub_pd(wideFraction, Double(1.0))));
    const __m256d lowerShape =
        _mm256_sub_pd(Double(1.0), _mm256_mul_pd(Double(0.667), _mm256_mul_pd(below, below)));
    const __m256d upperShape =
        _mm256_sub_pd(Double(1.0), _mm256_mul_pd(Double(0.667), _mm256_mul_pd(above, above)));
    const __m256d lower =
        Select(_mm256_cmp_pd(lowerShape, Double(0.0), _CMP_LT_OQ), Double(0.0), lowerShape);
    const __m256d upper =
        Select(_mm256_cmp_pd(upperShape, Double(0.0), _CMP_LT_OQ), Double(0.0), upperShape);
    const __m256d wideMagnitude = Widen(magnitude);
    _mm_storeu_ps(peaks.weightLeft + j, Narrow(_mm256_mul_pd(lower, wideMagnitude)));
    _mm_storeu_ps(peaks.weightRight + j, Narrow(_mm256_mul_pd(upper, wideMagnitude)));
}

void DoubledPhases4(int j, PeakList& peaks) {
    const __m128 phase = _mm_loadu_ps(peaks.phases + j);
    const __m256d wide = Widen(phase);
    const __m128 leftHalf = Narrow(_mm256_add_pd(wide, Double(3.1415926)));
    const __m128 lowerRight = Narrow(_mm256_add_pd(wide, Double(6.2831852)));
    const __m128 reNegative = _mm_cmp_ps(_mm_loadu_ps(peaks.peakRe + j), Float(0.0f), _CMP_LT_OQ);
    const __m128 imNegative = _mm_cmp_ps(_mm_loadu_ps(peaks.peakIm + j), Float(0.0f), _CMP_LT_OQ);
    const __m128 turned = Select(reNegative, leftHalf, Select(imNegative, lowerRight, phase));
    _mm_storeu_ps(peaks.trigArguments + j, Narrow(_mm256_mul_pd(Double(2.0), Widen(turned))));
}

void KernelValues4(float sideWeight, int j, PeakList& peaks) {
    const __m128 amplitude = _mm_loadu_ps(peaks.amplitudes + j);
    const __m128 copyRe = _mm_mul_ps(_mm_loadu_ps(peaks.cosines + j), amplitude);
    const __m128 copyIm = _mm_mul_ps(_mm_loadu_ps(peaks.sines + j), amplitude);
    const __m128 side = Float(sideWeight);
    const __m128 weightCentre = _mm_loadu_ps(peaks.weightCentre + j);
    const __m128 weightLeft = _mm_loadu_ps(peaks.weightLeft + j);
    const __m128 weightRight = _mm_loadu_ps(peaks.weightRight + j);
    const __m128 negate = Float(-0.0f);
    _mm_storeu_ps(peaks.centreRe + j, _mm_xor_ps(_mm_mul_ps(copyRe, weightCentre), negate));
    _mm_storeu_ps(peaks.centreIm + j, _mm_xor_ps(_mm_mul_ps(copyIm, weightCentre), negate));
    _mm_storeu_ps(peaks.leftRe + j, _mm_mul_ps(_mm_mul_ps(copyRe, weightLeft), side));
    _mm_storeu_ps(peaks.leftIm + j, _mm_mul_ps(_mm_mul_ps(copyIm, weightLeft), side));
    _mm_storeu_ps(peaks.rightRe + j, _mm_mul_ps(_mm_mul_ps(copyRe, weightRight), side));
    _mm_storeu_ps(peaks.rightIm + j, _mm_mul_ps(_mm_mul_ps(copyIm, weightRight), side));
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

// The peaks of eight bins at a time, from `first` while eight bins remain
// below `top`: the comparisons of a step give a bit pattern, whose set bits'
// bins are stored at once (up to seven entries beyond the count are written
// and then overwritten). Leaves `first` at the first bin not examined and
// returns the count.
int ListPeaks8(const float* fullPower, int& first, int top, int32_t* bins) {
    const __m256i fieldShifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    int count = 0;
    int i = first;
    for (; i + 8 <= top; i += 8) {
        const __m256 centre = _mm256_loadu_ps(fullPower + i);
        const __m256 peak =
            _mm256_and_ps(_mm256_cmp_ps(centre, _mm256_loadu_ps(fullPower + i - 1), _CMP_GT_OQ),
                          _mm256_cmp_ps(centre, _mm256_loadu_ps(fullPower + i + 1), _CMP_GT_OQ));
        const int pattern = _mm256_movemask_ps(peak);
        const __m256i positions = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(kSetBitLanes.positions[pattern])),
                              fieldShifts),
            _mm256_set1_epi32(0xf));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + count),
                            _mm256_add_epi32(positions, _mm256_set1_epi32(i)));
        count += kSetBitLanes.counts[pattern];
    }
    first = i;
    return count;
}
#endif

// Strict local maxima of the power in [first, top), listed without branches:
// whether a bin is a peak follows the music, and a branch on it mispredicts
// about every other bin.
void ListPeaks(const float* fullPower, int first, int top, PeakList& peaks) {
    int count = 0;
    int i = first;
#if defined(__AVX2__)
    count = ListPeaks8(fullPower, i, top, peaks.bins);
#endif
    for (; i < top; ++i) {
        peaks.bins[count] = i;
        count += static_cast<int>((fullPower[i] > fullPower[i - 1]) &
                                  (fullPower[i] > fullPower[i + 1]));
    }
    peaks.count = count;
    peaks.laneCount = count;
#if defined(__AVX2__)
    // The lanes past the count compute a stand-in peak whose results are
    // never written: cheaper than the last few peaks one by one.
    peaks.laneCount = (count + kLanes - 1) / kLanes * kLanes;
    for (int pad = count; pad < peaks.laneCount; ++pad) peaks.bins[pad] = kLowestPeakBin;
#endif
}

// ---- the batches -------------------------------------------------------------

// Four peaks at a time where the set has lanes, the rest one by one.
void ShapeKernels(const OctaveCopyRequest& request, const EnvelopeSums& sums, PeakList& peaks) {
    int j = 0;
#if defined(__AVX2__)
    for (; j < peaks.laneCount; j += kLanes) ShapeKernels4(request, sums, j, peaks);
#endif
    for (; j < peaks.count; ++j) {
        peaks.trigArguments[j] = PhaseQuotient(request, peaks.bins[j]);
        KernelSlope(sums, j, peaks);
        KernelPosition(request, j, peaks);
        KernelWeights(request, j, peaks);
    }
}

void DoubledPhases(const OctaveCopyRequest& request, PeakList& peaks) {
    int j = 0;
#if defined(__AVX2__)
    for (; j < peaks.laneCount; j += kLanes) DoubledPhases4(j, peaks);
#endif
    for (; j < peaks.count; ++j)
        peaks.trigArguments[j] = DoubledPhase(request, peaks.bins[j], peaks.phases[j]);
}

void ShapeValues(float sideWeight, PeakList& peaks) {
    int j = 0;
#if defined(__AVX2__)
    for (; j < peaks.laneCount; j += kLanes) KernelValues4(sideWeight, j, peaks);
#endif
    for (; j < peaks.count; ++j) KernelValues(sideWeight, j, peaks);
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
    DoubledPhases(request, peaks);
    CrSinCosfBatch(peaks.trigArguments, peaks.sines, peaks.cosines, peaks.laneCount);
    ShapeValues(request.sideWeight, peaks);
    WriteCopies(peaks, band);
}

}  // namespace sheen::SHEEN_STAGE_ISA
