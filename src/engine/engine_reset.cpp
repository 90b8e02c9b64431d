// Engine reset: window tables and empty buffers.
#include <cmath>
#include <cstring>

#include "engine/engine_state.h"
#include "kernels/elementary_math.h"

namespace sheen {

namespace {

// Square-root Hann halves of period 1023. Both halves come from the same a,
// so rise^2 + fall^2 = 1 up to the rounding of the two square roots. The
// values are the same on every reset: computed once (thread-safe static),
// copied afterwards, so a reset costs no cosf calls.
void BuildWindows(EngineState& engine) {
    struct Table {
        float rise[kHop];
        float fall[kHop];
        Table() {
            for (int i = 0; i < kHop; ++i) {
                const float phase = (static_cast<float>(i) * 6.2831855f) / 1023.0f;
                const float a = 0.5f - CrCosf(phase) * 0.5f;
                rise[i] = std::sqrt(std::fabs(a));
                fall[i] = std::sqrt(std::fabs(1.0f - a));
            }
        }
    };
    static const Table table;
    std::memcpy(engine.windowRise, table.rise, sizeof table.rise);
    std::memcpy(engine.windowFall, table.fall, sizeof table.fall);
}

}  // namespace

// The snapshot and sampleRate survive: the host may be displaying the former,
// and the latter belongs to the stream format.
void ResetEngine(EngineState& engine) {
    engine.ringIndex = 0;
    engine.ringPos = 0;

    BuildWindows(engine);

    std::memset(engine.ring, 0, sizeof engine.ring);
    std::memset(engine.overlap, 0, sizeof engine.overlap);
    std::memset(engine.spectra, 0, sizeof engine.spectra);
    std::memset(engine.fftBuffer, 0, sizeof engine.fftBuffer);

    SpectralState& s = engine.spectral;
    for (int k = 0; k < 4; ++k) s.spectrum[k] = engine.spectra[k];

    std::memset(s.synthRe, 0, sizeof s.synthRe);
    std::memset(s.synthIm, 0, sizeof s.synthIm);

    ResetSpectralState(s, engine.recentHistory, engine.magnitudeHistory);
}

}  // namespace sheen
