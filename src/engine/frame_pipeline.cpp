// The frame pipeline: the forward transforms of both channels, the slot tables
// of the history rings, the power spectra, the stages in their fixed order and
// the inverse transforms.
#include "engine/engine_state.h"
#include "enhance/enhance.h"
#include "kernels/vector_kernels.h"
#include "shared/spectral_state.h"
#include "shared/tuning.h"

namespace sheen {

namespace {

// slots[k] = (k - counter) mod length: where the row of k frames ago lives.
void AdvanceSlots(int32_t* slots, int32_t& counter, int length) {
    const int current = counter;
    for (int k = current; k < length; ++k) slots[k] = k - current;
    for (int k = 0; k < current; ++k) slots[k] = length - current + k;
    const int next = current + 1;
    counter = next == length ? 0 : next;
}

}  // namespace

void ProcessSpectralFrame(EngineState& engine) {
    AnalyzeChannel(0, engine);
    AnalyzeChannel(1, engine);
    ProcessAnalyzedFrame(engine);
}

void ProcessAnalyzedFrame(EngineState& engine) {
    SpectralState& s = engine.spectral;
    AdvanceSlots(s.historySlot, s.historyCounter, kHistoryLength);
    AdvanceSlots(s.recentSlot, s.recentCounter, kRecentLength);

    VecPower(s.spectrum[0], s.spectrum[2], s.powerSpectrum[0], kBinCount);
    VecPower(s.spectrum[1], s.spectrum[3], s.powerSpectrum[1], kBinCount);

    const SpectralFrame frame = SpectralFrameOf(s);
    ComputeMagnitudes(frame, engine.magnitudeHistory);
    UpdateFloorAndSustain(frame, s.decay, s.floorSustain);
    UpdateDecayEstimates(frame, s.floorSustain, tuning::kDecayCapSlope, s.decay, engine.magnitudeHistory);
    EstimateTail(frame, s.floorSustain, tuning::kLowBinWeight, s.decay, s.tail, s.scratch,
                 engine.recentHistory);
    UpdateTailMask(frame, s.floorSustain, s.scratch, s.tail, engine.recentHistory,
                   engine.magnitudeHistory);
    EnhanceSpectra(s, engine.magnitudeHistory, engine.sampleRate);

    SynthesizeChannel(2, engine);
    SynthesizeChannel(3, engine);
}

}  // namespace sheen
