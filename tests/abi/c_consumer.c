/* A host written in C: creates an instance, processes a block in place,
 * reads the snapshot and frees it. Exits non-zero on any surprise. */
#include <stdio.h>
#include <string.h>

#include "sheen/effect.h"

static int fail(const char* what) {
    fprintf(stderr, "c_consumer: %s\n", what);
    return 1;
}

int main(void) {
    int16_t block[2 * 480];
    int32_t length = 0;
    int32_t bypass = 1;
    int i;
    EffectInstance* instance = InitEffect(16, 2, 1, 48000);
    if (instance == NULL) return fail("InitEffect refused 16-bit stereo");
    for (i = 0; i < 2 * 480; ++i) block[i] = (int16_t)((i * 37) % 2000 - 1000);
    if (SetParam(instance, ParamBypass, &bypass) != EffectOk) return fail("SetParam");
    if (Process(block, block, instance, 480) != EffectOk) return fail("Process");
    for (i = 0; i < 2 * 480; ++i)
        if (block[i] != (int16_t)((i * 37) % 2000 - 1000)) return fail("bypass changed samples");
    if (GetParam(instance, ParamBypass) != 1) return fail("GetParam");
    if (GetSpecBufAdress(instance, &length) == NULL || length != 2048) return fail("snapshot");
    if (Deallocate(instance) != EffectOk) return fail("Deallocate");
    puts("c_consumer: ok");
    return 0;
}
