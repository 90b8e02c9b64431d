// Decaying-tail parts re-added with a band-dependent gain, widened where the
// two channels' tails differ over time.
//
//   TL = maskL × L,  TR = maskR × R                 (mask: the tail mask)
//   d[k] = 0.95 d[k] + 0.05 clip(|TL - TR|² / (|TL|² + |TR|² + 1e-5), 0, 1)
//   b    = base × (0.66 below bin 12 | 1 | 3.4 from bin 140);  DC: 0.66 × 0.714
//   wide = d > 0.5:  b × 1.4 and cross -0.5, else b and cross -0.0025 (DC: -0.0025)
//   own  = b × sustain,  outL += TR × (own × cross) + TL × own   (mirror for R)
#include "enhance/enhance_stages.h"
#include "enhance/stereo.h"
#include "kernels/branch_free.h"
#include "shared/tuning.h"

namespace sheen::SHEEN_STAGE_ISA {
namespace {

constexpr int kLowBandEnd = 12;      // bins below get the reduced gain
constexpr int kHighBandBegin = 140;  // bins from here up get the raised gain

struct TailGains {
    float low, middle, high;              // own-channel gain by band
    float lowWide, middleWide, highWide;  // the same widened: × 1.4 in double
    float dcOwn, dcOwnWide;               // DC's own gain, low or widened, × 0.714 in double
    float sustain;                        // both channels' sustain, at least 0.5
};

struct TailRows {
    StereoParts<const float> in;
    const float* leftMask;
    const float* rightMask;
    float* componentDifference;
    StereoParts<float> out;
};

// A bin's tail parts: each channel's spectrum times its tail mask.
struct TailParts {
    float leftRe, leftIm, rightRe, rightIm;
};

inline TailParts TailPartsAt(const TailRows& rows, int k) {
    return {rows.leftMask[k] * rows.in.leftRe[k], rows.leftMask[k] * rows.in.leftIm[k],
            rows.rightMask[k] * rows.in.rightRe[k], rows.rightMask[k] * rows.in.rightIm[k]};
}

// How different the tails have stayed: 0 equal, about 1 uncorrelated. A loop
// of its own: its division starts each bin's long chain, and without the mix
// more bins' chains are in flight at once.
void TrackDifference(const TailRows& rows) {
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const TailParts tail = TailPartsAt(rows, k);
        const float difference =
            Clip01(NormalizedDifferenceAt(tail.leftRe, tail.leftIm, tail.rightRe, tail.rightIm));
        rows.componentDifference[k] =
            (0.95f * rows.componentDifference[k]) + (0.05f * difference);
    }
}

void MixBins(const TailRows& rows, const TailGains& gains) {
    SHEEN_INDEPENDENT_BINS
    for (int k = 0; k < kBinCount; ++k) {
        const TailParts tail = TailPartsAt(rows, k);
        const float smoothed = rows.componentDifference[k];

        // Widening where the tails differ; DC is never widened. The band's
        // gain, widened or not, comes from the frame's factors.
        const bool wide = smoothed > 0.5f;
        const float band = SelectFloat(k < kLowBandEnd, gains.low,
                                       SelectFloat(k >= kHighBandBegin, gains.high, gains.middle));
        const float bandWide =
            SelectFloat(k < kLowBandEnd, gains.lowWide,
                        SelectFloat(k >= kHighBandBegin, gains.highWide, gains.middleWide));
        const float widened = SelectFloat(wide, bandWide, band);
        const float cross = SelectFloat(wide, -0.5f, -0.0025f);
        const float dcOwn = SelectFloat(wide, gains.dcOwnWide, gains.dcOwn);
        const float own = SelectFloat(k == 0, dcOwn, widened) * gains.sustain;
        const float crossGain = own * SelectFloat(k == 0, -0.0025f, cross);

        rows.out.leftRe[k] =
            ((tail.rightRe * crossGain) + ((tail.leftRe * own) + rows.out.leftRe[k]));
        rows.out.leftIm[k] =
            ((tail.rightIm * crossGain) + ((tail.leftIm * own) + rows.out.leftIm[k]));
        rows.out.rightRe[k] =
            ((tail.leftRe * crossGain) + ((tail.rightRe * own) + rows.out.rightRe[k]));
        rows.out.rightIm[k] =
            ((tail.leftIm * crossGain) + ((tail.rightIm * own) + rows.out.rightIm[k]));
    }
}

}  // namespace

void MixTailComponents(SpectralState& state, const FrameGains& frame) {
    const float baseGain =
        static_cast<float>(static_cast<double>(tuning::kComponentGain) * 0.01 *
                           static_cast<double>(frame.level));
    TailGains gains;
    gains.middle = baseGain;
    gains.high = static_cast<float>(3.4 * static_cast<double>(baseGain));
    gains.low = static_cast<float>(0.66 * static_cast<double>(baseGain));
    const auto widen = [](float gain) {
        return static_cast<float>(static_cast<double>(gain) * 1.4);
    };
    const auto dcShare = [](float gain) {
        return static_cast<float>(static_cast<double>(gain) * 0.714);
    };
    gains.lowWide = widen(gains.low);
    gains.middleWide = widen(gains.middle);
    gains.highWide = widen(gains.high);
    gains.dcOwn = dcShare(gains.low);
    gains.dcOwnWide = dcShare(gains.lowWide);
    float sustain = state.floorSustain.sustainFactor[1] * state.floorSustain.sustainFactor[0];
    if (sustain < 0.5f) sustain = 0.5f;
    gains.sustain = sustain;

    const TailRows rows{InputSpectra(state), state.tail.tailMask[0], state.tail.tailMask[1],
                        state.tailMix.componentDifference, EnhancedSpectra(state)};
    TrackDifference(rows);
    MixBins(rows, gains);
}

}  // namespace sheen::SHEEN_STAGE_ISA
