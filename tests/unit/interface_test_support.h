// Helpers shared by the interface and engine tests: instances made for a
// format, optionally with the spectral processor passing spectra through.
#pragma once

#include <cstdint>

#include "common/test_signals.h"
#include "interface/effect_instance.h"
#include "sheen/effect.h"

namespace sheen_test {

inline InstancePtr MakeInstance(uint8_t bits, uint8_t interleaved = 1, int32_t rate = 48000) {
    return InstancePtr(InitEffect(bits, 2, interleaved, rate));
}

// An instance whose spectral processor passes spectra through unchanged.
inline InstancePtr MakePassThrough(uint8_t bits, uint8_t interleaved = 1, int32_t rate = 48000) {
    InstancePtr instance = MakeInstance(bits, interleaved, rate);
    if (instance) instance->engine.spectral.coreBypass = 1.0f;
    return instance;
}

}  // namespace sheen_test
