// The spectral processor's frame-to-frame state, shared by every stage.
#pragma once

#include <cstdint>

namespace sheen {

constexpr int kBinCount = 256;       // bins the spectral stages work on
constexpr int kSpectrumBins = 512;   // bins of a split spectrum
constexpr int kHistoryLength = 42;   // frames in the magnitude history ring
constexpr int kRecentLength = 4;     // rows in the short history ring

// The spectral processor's memory: one record per stage for what it keeps
// from frame to frame, and the per-frame arrays the stages share (the tuning
// is fixed: shared/tuning.h). Arrays are indexed by channel first (0 = left, 1 = right).

// Magnitude floors, and the low-band persistence behind the sustain factor.
struct FloorSustainState {
    alignas(64) float magnitudeFloor[2][kBinCount];
    alignas(64) float lowBandLevel[2][64];
    alignas(64) float lowBandPersistence[2][64];
    float sustainLevel[2];
    float sustainFactor[2];
};

// Per-bin decay and trend ratios, learned one channel per frame.
struct DecayState {
    alignas(64) float decayRatio[2][kBinCount];
    alignas(64) float trendRatio[2][kBinCount];
    int32_t decayChannelToggle;  // the channel the next frame updates
    // The largest ratio allowed in each bin, a function of the bin and the
    // cap slope alone: kept for the slope it was made for (decayCapReady 0
    // until the first frame makes it).
    alignas(64) float decayCap[kBinCount];
    uint32_t decayCapSlopeBits;
    int32_t decayCapReady;
};

// The decaying-tail estimate and the mask and direct share derived from it.
struct TailState {
    alignas(64) float tailAccumulator[2][kBinCount];
    alignas(64) float tailWeight[2][kBinCount];
    alignas(64) float tailMask[2][kBinCount];
    alignas(64) float directShare[2][kBinCount];
};

// Frame power over all 512 bins, its upper envelope with the envelope's
// 10-bin average (read by the band-limit detector), and its floor.
struct PowerTrackingState {
    alignas(64) float fullPower[2][kSpectrumBins];
    alignas(64) float powerEnvelope[2][kSpectrumBins];
    alignas(64) float envelopeAverage[2][kSpectrumBins];
    alignas(64) float noiseFloor[2][kBinCount];
};

// Per-channel values the band-limit detector keeps between frames.
struct DetectorInputs {
    float cutoffBin[2];
    float cutoffContrast[2];
};

// Onset bins of this frame and the decaying low-bin gain.
struct TransientState {
    alignas(64) float transientMask[2][kBinCount];
    float transientLowState[2];
};

// Smoothed stereo weights of the direct path.
struct DirectPathState {
    alignas(64) float similarity[kBinCount];
    alignas(64) float panWeight[2][kBinCount];
};

// How different the two channels' tails have stayed.
struct TailMixState {
    alignas(64) float componentDifference[kBinCount];
};

// The spreading lift's curve, this frame's gains and their smoothed state.
struct SpreadState {
    alignas(64) float spreadCurve[kBinCount];
    alignas(64) float spreadGain[2][kBinCount];
    alignas(64) float spreadState[2][kBinCount];
};

// Arrays one stage hands to a later one within the same frame.
struct StageScratch {
    // The tail estimate of each channel, from EstimateTail to UpdateTailMask.
    alignas(64) float tailEstimate[2][kBinCount];
    // The power carried upwards from the bins below each bin, each step
    // weighted by the spread curve, from UpdatePowerTracking to
    // ApplySpreadingLiftStereo.
    alignas(64) float upwardPower[2][kBinCount];
};

struct alignas(64) SpectralState {
    alignas(64) float synthRe[514];
    alignas(64) float synthIm[514];
    float* spectrum[4];  // [0] re ch0, [1] re ch1, [2] im ch0, [3] im ch1
    int32_t historySlot[kHistoryLength];  // the ring row of k frames ago
    int32_t recentSlot[kRecentLength];
    int32_t historyCounter;  // the ring row the current frame fills
    int32_t recentCounter;

    alignas(64) float powerSpectrum[2][kBinCount];
    alignas(64) float magnitudeSpectrum[2][kBinCount];
    FloorSustainState floorSustain;
    DecayState decay;
    TailState tail;
    StageScratch scratch;

    PowerTrackingState power;
    DetectorInputs detector;
    TransientState transient;
    DirectPathState directPath;
    TailMixState tailMix;
    SpreadState spread;
    alignas(64) float enhanced[4][kSpectrumBins];  // re0, im0, re1, im1
};

// The frame as the analysis stages see it: its power and magnitude spectra
// (the magnitudes are written by ComputeMagnitudes) and where its rows sit in
// the history rings.
struct SpectralFrame {
    const float (*power)[kBinCount];  // [channel][bin]
    float (*magnitude)[kBinCount];
    const int32_t* historySlot;  // kHistoryLength: the ring row of k frames ago
    const int32_t* recentSlot;   // kRecentLength
};

inline SpectralFrame SpectralFrameOf(SpectralState& state) {
    return {state.powerSpectrum, state.magnitudeSpectrum, state.historySlot, state.recentSlot};
}

using RecentHistory = float[2][kRecentLength][kBinCount];
using MagnitudeHistory = float[2][kHistoryLength][kBinCount];

// Reset of the spectral state and both history rings (spectral_state.cpp).
void ResetSpectralState(SpectralState& state, RecentHistory& recentHistory,
                        MagnitudeHistory& magnitudeHistory);

// The stages are listed by their rooms: analysis/analysis_stages.h and
// enhance/enhance_stages.h.

}  // namespace sheen
