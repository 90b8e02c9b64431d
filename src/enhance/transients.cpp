// Onset marking and the transient copy of one channel.
//
//   loud[k]  = k <= cut and P[k] > 500 floor[k]
//   onset[k] = loud[k] and P[k] / M2[k]² > 4        M2: magnitude two frames back
//   mask[k]  = onset[k] or onset[k - 1]
//   transient frame: onsets minus the other loud bins > 15
//   v[k]     = transient frame ? X + (k < 5 ? lowGain × X : 0)
//                              : (k < 5 ? lowGain × X : 0)
//   out[k]   = (mask[k] × g) × v[k],  g = 0.01 gain × level (× 1.2 below bin 2, × 1.4 from 141)
//   lowGain  = the start gain in a transient frame (less where the last loud
//              bin's ratio is under 10), else 0.9 × the last one (0 under 0.001)
#include "enhance/enhance_stages.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

namespace {

constexpr int kLowBoostBins = 5;        // bins that get the low-bin boost
constexpr int kLowGainBins = 2;         // bins whose copy gain is raised by 1.2
constexpr int kHighGainFirstBin = 141;  // bins from here up: copy gain raised by 1.4

// Marks loud bins with more than four times the power of two frames back, and
// their upper neighbours; returns onsets minus non-onsets among the loud bins
// and leaves the last loud bin's power ratio in lastRatio. The per-bin tests
// come first, for every bin at once; the count and the last loud bin are
// then sums and maxima over them, which do not depend on the order.
int32_t MarkOnsets(const float* fullPower, const float* magnitudeTwoBack, const float* noiseFloor,
                   float* transientMask, float cut, int32_t n, float& lastRatio) {
    float ratio[kBinCount];
    float onset[kBinCount];
    int32_t netOnsets = 0;
    int32_t lastLoud = -1;
    SHEEN_INDEPENDENT_BINS
    for (int32_t i = 0; i < n; ++i) {
        // 500 × floor, exact in double and then rounded once: the rounding of
        // the single-precision product.
        const float loudThreshold = 500.0f * noiseFloor[i];
        const bool loud = (static_cast<float>(i) <= cut) & (fullPower[i] > loudThreshold);
        const float pastPower = magnitudeTwoBack[i] * magnitudeTwoBack[i];
        ratio[i] = fullPower[i] / pastPower;
        const bool isOnset = loud & (ratio[i] > 4.0f);
        onset[i] = SelectFloat(isOnset, 1.0f, 0.0f);
        netOnsets += static_cast<int32_t>(isOnset) - static_cast<int32_t>(loud & !isOnset);
        const int32_t loudAt = loud ? i : -1;
        lastLoud = loudAt > lastLoud ? loudAt : lastLoud;
    }
    // A marked bin also marks the bin above it.
    if (n > 0) transientMask[0] = onset[0];
    SHEEN_INDEPENDENT_BINS
    for (int32_t i = 1; i < n; ++i)
        transientMask[i] = SelectFloat((onset[i] > 0.0f) | (onset[i - 1] > 0.0f), 1.0f, 0.0f);
    if (lastLoud >= 0) lastRatio = ratio[lastLoud];
    return netOnsets;
}

// The copy of both spectrum parts: in a transient frame the input with the
// low bins boosted, otherwise only the low bins at the decaying low gain;
// times the marked bins' copy gain.
struct CopyGains {
    bool transientFrame;
    float lowGain, copyGain, lowBinsGain, highBinsGain;
};

inline float CopiedValue(float part, bool transientFrame, bool low, float lowGain) {
    const float boost = lowGain * part;
    return SelectFloat(transientFrame, SelectFloat(low, part + boost, part),
                       SelectFloat(low, boost, 0.0f));
}

// Bins first to end - 1. The kind of frame is a template argument, and so
// is whether the range holds boosted low bins, so that the loop over the
// bins above them carries no choice that is the same for all of them.
template <bool kTransientFrame, bool kHasLowBins>
void CopyBins(const TransientRows& rows, const CopyGains& gains, int32_t first, int32_t end) {
    const float* __restrict re = rows.re;
    const float* __restrict im = rows.im;
    const float* __restrict mask = rows.transientMask;
    float* __restrict workRe = rows.workRe;
    float* __restrict workIm = rows.workIm;
    float* __restrict outRe = rows.enhancedRe;
    float* __restrict outIm = rows.enhancedIm;
    SHEEN_INDEPENDENT_BINS
    for (int32_t k = first; k < end; ++k) {
        const bool low = kHasLowBins && k < kLowBoostBins;
        const float valueRe = CopiedValue(re[k], kTransientFrame, low, gains.lowGain);
        const float valueIm = CopiedValue(im[k], kTransientFrame, low, gains.lowGain);
        workRe[k] = valueRe;
        workIm[k] = valueIm;
        const float gain =
            SelectFloat(kHasLowBins && k < kLowGainBins, gains.lowBinsGain,
                        SelectFloat(k >= kHighGainFirstBin, gains.highBinsGain, gains.copyGain));
        outRe[k] = (mask[k] * gain) * valueRe;
        outIm[k] = (mask[k] * gain) * valueIm;
    }
}

template <bool kTransientFrame>
void CopyPartsOfFrame(const TransientRows& rows, const CopyGains& gains, int32_t n) {
    constexpr int32_t kLowBlockEnd = 8;  // one vector block holds every low bin
    static_assert(kLowBoostBins <= kLowBlockEnd && kLowGainBins <= kLowBlockEnd);
    const int32_t lowEnd = n < kLowBlockEnd ? n : kLowBlockEnd;
    CopyBins<kTransientFrame, true>(rows, gains, 0, lowEnd);
    CopyBins<kTransientFrame, false>(rows, gains, lowEnd, n);
}

void CopyParts(const TransientRows& rows, const CopyGains& gains, int32_t n) {
    if (gains.transientFrame) {
        CopyPartsOfFrame<true>(rows, gains, n);
    } else {
        CopyPartsOfFrame<false>(rows, gains, n);
    }
}

}  // namespace

void ExtractTransients(const TransientRows& rows, const TransientSettings& settings) {
    const int32_t n = settings.binCount > kBinCount ? kBinCount : settings.binCount;
    float lastRatio = 0.0f;
    const int32_t netOnsets = MarkOnsets(rows.fullPower, rows.magnitudeTwoBack, rows.noiseFloor,
                                         rows.transientMask, settings.cut, n, lastRatio);

    const bool transientFrame = netOnsets > 15;
    float lowGain;
    if (transientFrame) {
        lowGain = settings.lowBinGain;
        // A weak last onset ratio scales the low-bin boost down, to nothing at 4.
        if (lastRatio < 10.0f) lowGain = ((lastRatio - 10.0f) + 6.0f) * (lowGain / 6.0f);
        if (lowGain < 0.0f) lowGain = 0.0f;
    } else {
        lowGain = static_cast<float>(0.9 * static_cast<double>(*rows.lowState));
        if (static_cast<double>(lowGain) < 0.001) lowGain = 0.0f;
    }

    const float copyGain = static_cast<float>(static_cast<double>(settings.transientGain) * 0.01 *
                                              static_cast<double>(settings.level));
    const float lowBinsGain = static_cast<float>(static_cast<double>(copyGain) * 1.2);
    const float highBinsGain = static_cast<float>(static_cast<double>(copyGain) * 1.4);
    CopyParts(rows, CopyGains{transientFrame, lowGain, copyGain, lowBinsGain, highBinsGain}, n);

    *rows.lowState = lowGain;
}

}  // namespace sheen::SHEEN_STAGE_ISA
