// Largest magnitude and non-finite count over every float the engine keeps,
// named field by field so that the integer and pointer members stay out.
#pragma once

#include <cmath>
#include <cstddef>

#include "engine/engine_state.h"

namespace sheen_check {

// Running result that successive ScanFloats calls add to. Both names point at the caller's string
// and are not copied, so they must outlive the scan; the macros below pass string literals.
struct StateScan {
    float maxMagnitude = 0.0f;
    // Stays empty when every finite value scanned is zero, because only a magnitude above 0
    // replaces it.
    const char* maxField = "";
    long nonFinite = 0;
    const char* firstNonFinite = nullptr;
};

inline void ScanFloats(StateScan& scan, const char* name, const float* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float v = p[i];
        if (!std::isfinite(v)) {
            // The old count is tested, so only the first non-finite value sets the name. Skipping
            // the rest keeps an infinity out of maxMagnitude.
            if (scan.nonFinite++ == 0) scan.firstNonFinite = name;
            continue;
        }
        const float a = std::fabs(v);
        // On a tie the field scanned earlier keeps its name.
        if (a > scan.maxMagnitude) {
            scan.maxMagnitude = a;
            scan.maxField = name;
        }
    }
}

// The spectral stages' state only (the arrays that carry from frame to frame).
inline void ScanSpectralState(StateScan& scan, const sheen::SpectralState& s) {
// The element count comes from sizeof, so a field must be an array or value made up of floats
// only; a pointer member would have its own bytes read as floats.
#define SHEEN_SCAN(field) \
    ScanFloats(scan, #field, reinterpret_cast<const float*>(&s.field), sizeof(s.field) / sizeof(float))
    SHEEN_SCAN(synthRe);
    SHEEN_SCAN(floorSustain.magnitudeFloor);
    SHEEN_SCAN(decay.decayRatio);
    SHEEN_SCAN(decay.trendRatio);
    SHEEN_SCAN(tail.tailMask);
    SHEEN_SCAN(tail.directShare);
    SHEEN_SCAN(tail.tailAccumulator);
    SHEEN_SCAN(tail.tailWeight);
    SHEEN_SCAN(scratch);
    SHEEN_SCAN(powerSpectrum);
    SHEEN_SCAN(magnitudeSpectrum);
    SHEEN_SCAN(spread.spreadCurve);
    SHEEN_SCAN(floorSustain.lowBandLevel);
    SHEEN_SCAN(floorSustain.lowBandPersistence);
    SHEEN_SCAN(floorSustain.sustainLevel);
    SHEEN_SCAN(floorSustain.sustainFactor);
    SHEEN_SCAN(power.powerEnvelope);
    SHEEN_SCAN(power.fullPower);
    SHEEN_SCAN(power.envelopeAverage);
    SHEEN_SCAN(enhanced);
    SHEEN_SCAN(power.noiseFloor);
    SHEEN_SCAN(transient.transientMask);
    SHEEN_SCAN(spread.spreadGain);
    SHEEN_SCAN(directPath.similarity);
    SHEEN_SCAN(directPath.panWeight);
    SHEEN_SCAN(tailMix.componentDifference);
    SHEEN_SCAN(spread.spreadState);
    SHEEN_SCAN(detector.cutoffBin);
    SHEEN_SCAN(detector.cutoffContrast);
    SHEEN_SCAN(transient.transientLowState);
    SHEEN_SCAN(synthIm);
#undef SHEEN_SCAN
}

// Names follow scan order, not the order in which values went bad: with one NaN in ring and two in
// scratch, nonFinite is 3 and firstNonFinite is "ring".
inline StateScan ScanEngineState(const sheen::EngineState& e) {
    StateScan scan;
#define SHEEN_SCAN(field) \
    ScanFloats(scan, #field, reinterpret_cast<const float*>(&e.field), sizeof(e.field) / sizeof(float))
    SHEEN_SCAN(ring);
    SHEEN_SCAN(overlap);
    SHEEN_SCAN(spectra);
    SHEEN_SCAN(fftBuffer);
    SHEEN_SCAN(snapshot);
    SHEEN_SCAN(recentHistory);
    SHEEN_SCAN(magnitudeHistory);
#undef SHEEN_SCAN
    // Continues the same scan, so spectral fields compete with the buffers above for the maximum.
    ScanSpectralState(scan, e.spectral);
    return scan;
}

}  // namespace sheen_check
