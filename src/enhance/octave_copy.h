// The records of the upper-band synthesis: what the detector's decision hands
// to the octave copies, and the band they fill.
#pragma once

namespace sheen {

// The synthesised upper band, 512 bins each.
struct SynthesizedBand {
    float* re;
    float* im;
};

// One synthesising call's inputs to the octave copies: the channel's
// spectrum, power envelope and power (512 bins each), the bins whose peaks
// are copied, and the call's bin width and side weight.
struct OctaveCopyRequest {
    const float* re;
    const float* im;
    const float* powerEnvelope;
    const float* fullPower;
    int peakStart;  // peaks in [peakStart, peakTop) are copied; at most bins 147 to 253
    int peakTop;
    float binHz;
    float sideWeight;
};

}  // namespace sheen
