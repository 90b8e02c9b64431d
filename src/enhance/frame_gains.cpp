// The core stage's factors, from the fixed tuning, each computed in the
// precision it is defined in: double products rounded once where a tuning
// value is scaled, single-precision steps where the factor is built from
// other factors.
#include "enhance/enhance.h"

namespace sheen {

FrameGains ComputeFrameGains() {
    using namespace tuning;
    FrameGains gains;
    gains.level = static_cast<float>(static_cast<double>(kEffectLevel) * 0.01);
    gains.panBoost = static_cast<float>(static_cast<double>(kPanBoost) * 0.01 *
                                        static_cast<double>(gains.level));
    gains.synthesis = kSynthesisGain * 0.01f * gains.level;
    // The own-channel cap of the high bins, (201 - level) × 0.05.
    gains.ownLimit = static_cast<float>((201.0 - static_cast<double>(kEffectLevel)) *
                                        static_cast<double>(0.05f));
    gains.direct = static_cast<float>(static_cast<double>(kDirectGain) * 0.01);
    return gains;
}

}  // namespace sheen
