// The core stage's per-frame factors, computed in the precision each one is
// defined in: double products rounded once where the tuning value is scaled,
// single-precision steps where the factor is built from other factors.
#include "enhance/enhance.h"

namespace sheen {

FrameGains ComputeFrameGains(const SpectralState& state) {
    FrameGains gains;
    gains.level = static_cast<float>(static_cast<double>(state.effectLevel) * 0.01);
    gains.panBoost = static_cast<float>(static_cast<double>(state.panBoost) * 0.01 *
                                        static_cast<double>(gains.level));
    const float synthesisShare = state.synthesisGain * 0.01f * gains.level;
    gains.highShift = static_cast<float>(static_cast<double>(state.highBandShift) / 55.0);
    gains.synthesis = synthesisShare + gains.highShift * synthesisShare;
    gains.ownLimit = static_cast<float>((201.0 - static_cast<double>(state.effectLevel) -
                                         static_cast<double>(state.highBandShift)) *
                                        static_cast<double>(0.05f));
    gains.direct = static_cast<float>(static_cast<double>(state.directGain) * 0.01);
    return gains;
}

}  // namespace sheen
