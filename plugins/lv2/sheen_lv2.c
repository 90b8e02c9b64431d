/*
 * LV2 wrapper around one sheen effect instance: stereo in/out, a bypass
 * toggle that cross-fades, the cross-fade time, and the engine latency.
 *
 * The effect runs planar 32-bit float at the host's rate. Host blocks of any
 * size are cut into pieces of at most 1024 frames (the effect's block
 * limit) and copied through private buffers, so aliased or in-place port
 * buffers cannot matter; cutting a host block into pieces changes none of
 * the samples.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <lv2/core/lv2.h>

#include "sheen/effect.h"

#define SHEEN_LV2_URI "urn:sheen:lv2:enhance"

enum {
    PortInLeft = 0,
    PortInRight = 1,
    PortOutLeft = 2,
    PortOutRight = 3,
    PortBypass = 4,
    PortFadeTime = 5,
    PortLatency = 6,
    PortCount = 7
};

enum { kMaxBlock = EffectMaxPieceFrames, kLatency = EffectLatencyFrames, kDefaultFadeMs = 600, kMaxFadeMs = 60000 };

typedef struct {
    EffectInstance* effect;
    int32_t sampleRate;
    void* ports[PortCount];
    int32_t bypass;  /* state last requested from the effect */
    int32_t fadeMs;  /* fade time last given to the effect */
    int fresh;       /* controls not applied since activate */
    float left[kMaxBlock];
    float right[kMaxBlock];
} Plugin;

static LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                              const LV2_Feature* const* features) {
    (void)descriptor;
    (void)bundlePath;
    (void)features;
    if (!(rate >= 1.0 && rate <= 2147483647.0)) return NULL;
    Plugin* p = (Plugin*)calloc(1, sizeof *p);
    if (!p) return NULL;
    p->sampleRate = (int32_t)(rate + 0.5);
    p->effect = InitEffect(32, 2, 0, p->sampleRate);
    if (!p->effect) {
        free(p);
        return NULL;
    }
    p->fadeMs = kDefaultFadeMs;
    p->fresh = 1;
    return (LV2_Handle)p;
}

static void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Plugin* p = (Plugin*)handle;
    if (port < PortCount) p->ports[port] = data;
}

static void Activate(LV2_Handle handle) {
    Plugin* p = (Plugin*)handle;
    /* A fresh engine, processed mode, default fade time; the controls are
     * applied again, without a fade, in the next run. */
    ReinitEffect(p->effect, 32, 2, 0, p->sampleRate);
    p->bypass = 0;
    p->fadeMs = kDefaultFadeMs;
    p->fresh = 1;
}

static int32_t ControlFadeMs(const Plugin* p) {
    const float* port = (const float*)p->ports[PortFadeTime];
    if (!port) return kDefaultFadeMs;
    float v = *port;
    if (!(v >= 0.0f)) return 0; /* NaN and negatives: no fade */
    if (v >= (float)kMaxFadeMs) return kMaxFadeMs;
    return (int32_t)(v + 0.5f);
}

static int32_t ControlBypass(const Plugin* p) {
    const float* port = (const float*)p->ports[PortBypass];
    return port && *port > 0.5f ? 1 : 0;
}

static void ApplyControls(Plugin* p) {
    int32_t fade = ControlFadeMs(p);
    if (fade != p->fadeMs) {
        SetParam(p->effect, ParamFadeTime, &fade);
        p->fadeMs = fade;
    }
    int32_t bypass = ControlBypass(p);
    if (bypass != p->bypass) {
        /* Right after activate the state is taken at once; later toggles
         * fade out, switch and fade back in. */
        int32_t value = p->fresh ? bypass : (bypass | CrossFadeFlag);
        SetParam(p->effect, ParamBypass, &value);
        p->bypass = bypass;
    }
    p->fresh = 0;
}

static void Run(LV2_Handle handle, uint32_t frames) {
    Plugin* p = (Plugin*)handle;
    if (p->ports[PortLatency]) *(float*)p->ports[PortLatency] = (float)kLatency;
    ApplyControls(p);

    const float* inL = (const float*)p->ports[PortInLeft];
    const float* inR = (const float*)p->ports[PortInRight];
    float* outL = (float*)p->ports[PortOutLeft];
    float* outR = (float*)p->ports[PortOutRight];
    if (!inL || !inR || !outL || !outR) {
        /* Nothing to process without all four buffers; what the host does
         * read must not be the previous block's samples. */
        if (outL) memset(outL, 0, frames * sizeof(float));
        if (outR) memset(outR, 0, frames * sizeof(float));
        return;
    }

    float* planes[2] = {p->left, p->right};
    for (uint32_t done = 0; done < frames;) {
        uint32_t n = frames - done;
        if (n > kMaxBlock) n = kMaxBlock;
        memcpy(p->left, inL + done, n * sizeof(float));
        memcpy(p->right, inR + done, n * sizeof(float));
        Process(planes, planes, p->effect, (int32_t)n);
        memcpy(outL + done, p->left, n * sizeof(float));
        memcpy(outR + done, p->right, n * sizeof(float));
        done += n;
    }
}

static void Cleanup(LV2_Handle handle) {
    Plugin* p = (Plugin*)handle;
    Deallocate(p->effect);
    free(p);
}

static const LV2_Descriptor kDescriptor = {
    SHEEN_LV2_URI, Instantiate, ConnectPort, Activate, Run, NULL, Cleanup, NULL};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : NULL;
}
