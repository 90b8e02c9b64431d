// Tuning defaults and their copy into the spectral state.
#include <cstring>

#include "shared/spectral_state.h"

namespace sheen {

void SetDefaultTuning(TuningParams& tuning) {
    std::memset(&tuning, 0, sizeof tuning);
    tuning = kDefaultTuning;
}

// spare0 is never used; frameGain is derived from outputLevel every frame.
void ApplyTuning(const TuningParams& tuning, SpectralState& s) {
    s.lowBinWeight = tuning.lowBinWeight;
    s.decayCapSlope = tuning.decayCapSlope;
    s.effectLevel = tuning.effectLevel;
    s.similarityBoost = tuning.similarityBoost;
    s.crossfeed = tuning.crossfeed;
    s.directGain = tuning.directGain;
    s.synthesisGain = tuning.synthesisGain;
    s.panBoost = tuning.panBoost;
    s.componentGain = tuning.componentGain;
    s.transientGain = tuning.transientGain;
    s.spreadWeight = tuning.spreadWeight;
    s.outputLevel = tuning.outputLevel;
    s.coreBypass = tuning.coreBypass;
    s.levelTracking = tuning.levelTracking;
    s.wetMix = tuning.wetMix;
    s.highBandShift = tuning.highBandShift;
    s.transientLowGain = tuning.transientLowGain;
    s.transientLowScale = tuning.transientLowScale;
    s.spare19 = tuning.spare19;
}

}  // namespace sheen
