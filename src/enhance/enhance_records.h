// The records the enhancement stages hand each other within a frame: the
// frame's factors and the one-channel views of the transient and spreading
// stages. Only enhance/ uses them.
#pragma once

#include <cstdint>

namespace sheen {

// Factors the core stage derives once per frame from the tuning copies and
// hands to its parts.
struct FrameGains {
    float level;      // kEffectLevel / 100: scales most gains
    float panBoost;   // kPanBoost / 100 × level
    float ownLimit;   // cap of the own-channel gain in the high bins
    float synthesis;  // gain of the synthesised upper band
    float direct;     // kDirectGain / 100
};

// One channel's rows for the transient stage.
struct TransientRows {
    const float* re;  // the channel's spectrum
    const float* im;
    float* enhancedRe;  // bins below binCount are replaced by the copy
    float* enhancedIm;
    float* workRe;  // working rows
    float* workIm;
    const float* fullPower;
    const float* magnitudeTwoBack;  // the magnitude row of two frames back
    const float* noiseFloor;
    float* transientMask;  // written: 1 in marked bins, else 0
    float* lowState;       // the decaying low-bin gain, kept between frames
};

struct TransientSettings {
    float cut;            // highest bin examined
    float transientGain;  // percent
    float level;          // the frame's effect level factor
    float lowBinGain;     // start gain of the lowest bins in a transient frame
    int32_t binCount;     // at most kBinCount
};

// One channel's rows for the spreading lift.
struct SpreadRows {
    const float* re;  // the channel's spectrum
    const float* im;
    float* enhancedRe;  // the lift is added to these
    float* enhancedIm;
    const float* fullPower;
    float* spreadGain;   // written: this frame's gain per bin
    float* spreadState;  // the smoothed lift, kept between frames
};

struct SpreadSettings {
    const float* spreadCurve;  // weight of each step of the upward sum
    float spreadWeight;        // percent
    float gain;                // scales the root of the smoothed lift
    int32_t binCount;          // at most kBinCount
};
}  // namespace sheen
