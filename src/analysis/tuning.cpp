// Tuning defaults and their copy into the spectral state.
#include <cstring>

#include "analysis/spectral_state.h"

namespace sheen {

// Overwrites the whole struct, so earlier settings in it are lost. No SpectralState changes until
// ApplyTuning copies the values over.
void SetDefaultTuning(TuningParams& tuning) {
    // Gives any field without an assignment below a zero instead of an indeterminate value. This
    // holds only while TuningParams stays trivially copyable.
    std::memset(&tuning, 0, sizeof tuning);
    tuning.spare0 = 0.0f;
    // EstimateTail's parameter of this name scales the weight curve in bins 0 to 5, where higher
    // bins use 6.0; 7.0 there means 7/6 of that.
    tuning.lowBinWeight = 7.0f;
    tuning.decayCapSlope = 0.02f;
    tuning.effectLevel = 100.0f;
    tuning.similarityBoost = 80.0f;
    tuning.crossfeed = 60.0f;
    tuning.directGain = 100.0f;
    tuning.synthesisGain = 65.0f;
    tuning.panBoost = 80.0f;
    tuning.componentGain = 100.0f;
    tuning.transientGain = 50.0f;
    tuning.spreadWeight = 3.8f;
    tuning.outputLevel = 72.0f;
    tuning.coreBypass = 0.0f;
    tuning.levelTracking = 1.0f;
    tuning.wetMix = 100.0f;
    tuning.highBandShift = 0.0f;
    tuning.transientLowGain = 1.5f;
    tuning.transientLowScale = 1.0f;
    tuning.spare19 = 0.0f;
}

// spare0 is never used; frameGain is derived from outputLevel every frame.
void ApplyTuning(const TuningParams& tuning, SpectralState& s) {
    // Values pass unscaled and without range checks. Fields of s not assigned here keep their
    // contents, so a new tuning field needs its own line.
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
