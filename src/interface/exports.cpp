// Placeholder until the exports are written.
#include "interface/effect_instance.h"

extern "C" {
SHEEN_API EffectInstance* InitEffect(uint8_t, uint8_t, uint8_t, int32_t) { return nullptr; }
SHEEN_API int32_t ReinitEffect(EffectInstance*, uint8_t, uint8_t, uint8_t, int32_t) { return 0; }
SHEEN_API int32_t Process(const void*, void*, EffectInstance*, int32_t) { return 0; }
SHEEN_API int32_t SetParam(EffectInstance*, int32_t, const int32_t*) { return 0; }
SHEEN_API int32_t GetParam(EffectInstance*, int32_t) { return 0; }
SHEEN_API int32_t Disable(EffectInstance*, float) { return 0; }
SHEEN_API int32_t PurgeBuffer(EffectInstance*) { return 0; }
SHEEN_API int32_t Deallocate(EffectInstance*) { return 0; }
SHEEN_API float* GetSpecBufAdress(EffectInstance*, int32_t*) { return nullptr; }
}
