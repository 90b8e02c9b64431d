// Analysis of one input channel and synthesis of one output channel on the
// current ring half, through the transform path chosen at start-up.
#include "engine/engine_state.h"
#include "transforms/real_fft_paths.h"

namespace sheen {

void AnalyzeChannel(int c, EngineState& engine, const FftPathTable& transforms) {
    const AnalysisFrame frame = {engine.windowRise,
                                 engine.windowFall,
                                 engine.overlap[c],
                                 engine.ring[engine.ringIndex][c],
                                 engine.fftBuffer,
                                 engine.spectral.spectrum[c],
                                 engine.spectral.spectrum[c + 2],
                                 c == 0 ? engine.snapshot[0] : nullptr};
    transforms.analyze(frame);
}

void SynthesizeChannel(int outputRow, EngineState& engine, const FftPathTable& transforms) {
    // The stages leave the processed spectrum where the analysis put the
    // input one.
    const int channel = outputRow - 2;
    const SynthesisFrame frame = {engine.windowRise,
                                  engine.windowFall,
                                  engine.spectral.spectrum[channel],
                                  engine.spectral.spectrum[channel + 2],
                                  engine.fftBuffer,
                                  engine.ring[engine.ringIndex][outputRow],
                                  engine.overlap[outputRow],
                                  outputRow == 2 ? engine.snapshot[1] : nullptr};
    transforms.synthesize(frame);
}

}  // namespace sheen
