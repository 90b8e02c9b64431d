// Band-limit detection and upper-band synthesis for one channel: the records
// a call reads and writes.
#pragma once

#include <cstdint>

#include "enhance/detector_state.h"
#include "enhance/octave_copy.h"

namespace sheen {

// One channel's arrays as the detector reads them, 512 bins each.
struct DetectorChannelInput {
    const float* re;
    const float* im;
    const float* envelopeAverage;  // 10-bin average of the power envelope
    const float* powerEnvelope;
    const float* fullPower;
};

// The stream's values that a call reads.
struct DetectorSettings {
    int32_t sampleRate;  // Hz; 0, negative or absurd rates are calls without a scan
};

// What the instance keeps per channel from one frame to the next.
struct DetectorChannelMemory {
    float cutoffBin;       // the cut-off bin of the previous call
    float cutoffContrast;  // smoothed contrast across it, 20 log10 of power
};

// One call for one channel. Reads and writes `shared` under its lock, reads
// and updates `memory`, fills `band`, and returns the cut-off bin reported
// for this frame.
int32_t DetectCutoff(SharedDetector& shared, const DetectorChannelInput& input,
                     const DetectorSettings& settings, DetectorChannelMemory& memory,
                     const SynthesizedBand& band);

}  // namespace sheen
