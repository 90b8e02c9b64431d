/*
 * LV2 wrapper around one sheen effect instance: stereo in/out, a bypass
 * toggle and the host's enable switch, both cross-faded, the cross-fade
 * time, and the engine latency.
 *
 * The effect runs planar 32-bit float at the host's rate. Host blocks of any
 * size are cut into pieces of at most 1024 frames (the effect's block
 * limit) and copied through private buffers, so aliased or in-place port
 * buffers cannot matter; cutting a host block into pieces changes none of
 * the samples.
 *
 * The latency port reports 1536 frames in every mode, so the bypassed sound
 * is the input delayed by 1536 frames: the plugin keeps the last 1536 input
 * frames and hands the effect the delayed copy whenever the effect's
 * pass-through is in force. A cross-fade then joins two signals that line up,
 * and a host's delay compensation holds in both modes.
 *
 * Hosts run a plugin long before the material arrives (a stopped transport,
 * pre-roll) and feed it silence. The effect's trackers move on silence, so
 * the result would depend on how long the host idled. Until the first
 * non-silent input frame after activation the plugin therefore leaves the
 * effect untouched and outputs silence; the effect starts on that frame as
 * it does on a file's first frame.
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
    PortEnabled = 7,
    PortCount = 8
};

enum { kMaxBlock = EffectMaxPieceFrames, kLatency = EffectLatencyFrames, kDefaultFadeMs = 600, kMaxFadeMs = 60000 };

typedef struct {
    EffectInstance* effect;
    int32_t sampleRate;
    void* ports[PortCount];
    int32_t bypass;  /* state last requested from the effect */
    int32_t fadeMs;  /* fade time last given to the effect */
    int fresh;       /* controls not applied since activate */
    int awaitingSound; /* only silence since activate: the effect not yet run */
    int32_t delayPos;  /* next slot of the dry delay lines */
    float delayed[2][kLatency];  /* the last kLatency input frames */
    float direct[2][kMaxBlock];  /* a piece of input as it arrived */
    float dry[2][kMaxBlock];     /* the same piece kLatency frames late */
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
    p->awaitingSound = 1;
    return (LV2_Handle)p;
}

static void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Plugin* p = (Plugin*)handle;
    if (port < PortCount) p->ports[port] = data;
}

static void Activate(LV2_Handle handle) {
    Plugin* p = (Plugin*)handle;
    /* A fresh engine, processed mode, default fade time, an empty dry
     * delay; the controls are applied again, without a fade, in the next
     * run. */
    ReinitEffect(p->effect, 32, 2, 0, p->sampleRate);
    p->bypass = 0;
    p->fadeMs = kDefaultFadeMs;
    p->fresh = 1;
    p->awaitingSound = 1;
    p->delayPos = 0;
    memset(p->delayed, 0, sizeof p->delayed);
}

static int32_t ControlFadeMs(const Plugin* p) {
    const float* port = (const float*)p->ports[PortFadeTime];
    if (!port) return kDefaultFadeMs;
    float v = *port;
    if (!(v >= 0.0f)) return 0; /* NaN and negatives: no fade */
    if (v >= (float)kMaxFadeMs) return kMaxFadeMs;
    return (int32_t)(v + 0.5f);
}

/* Bypassed when either control asks for it: `bypass` at 1 (as stored by
 * sessions) or the host's enable switch at 0 or below. An unconnected or NaN
 * control asks for nothing. */
static int32_t ControlBypass(const Plugin* p) {
    const float* bypass = (const float*)p->ports[PortBypass];
    const float* enabled = (const float*)p->ports[PortEnabled];
    if (bypass && *bypass > 0.5f) return 1;
    if (enabled && *enabled <= 0.0f) return 1;
    return 0;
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
        /* A fade runs the effect from now on, silent input or not. */
        if (!p->fresh) p->awaitingSound = 0;
    }
    p->fresh = 0;
}

/* Fills dry[][0, n) with the input kLatency frames before direct[][0, n)
 * and stores direct[][0, n) in the delay lines. */
static void DelayDry(Plugin* p, uint32_t n) {
    int32_t pos = p->delayPos;
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            p->dry[c][i] = p->delayed[c][pos];
            p->delayed[c][pos] = p->direct[c][i];
        }
        if (++pos == kLatency) pos = 0;
    }
    p->delayPos = pos;
}

/* Frames of direct[][0, n) before the first one that is not silent (both
 * channels +0 or -0); n when all are silent. */
static uint32_t LeadingSilence(const Plugin* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p->direct[0][i] != 0.0f || p->direct[1][i] != 0.0f) return i;
    return n;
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

    for (uint32_t done = 0; done < frames;) {
        uint32_t n = frames - done;
        if (n > kMaxBlock) n = kMaxBlock;
        memcpy(p->direct[0], inL + done, n * sizeof(float));
        memcpy(p->direct[1], inR + done, n * sizeof(float));
        DelayDry(p, n);
        /* The mode in force for this piece: the effect switches modes only
         * between calls. */
        float(*source)[kMaxBlock] = GetParam(p->effect, ParamBypass) == 1 ? p->dry : p->direct;
        uint32_t start = 0;
        if (p->awaitingSound && source == p->direct) {
            start = LeadingSilence(p, n);
            if (start < n) p->awaitingSound = 0;
            memset(outL + done, 0, start * sizeof(float));
            memset(outR + done, 0, start * sizeof(float));
        }
        if (start < n) {
            float* planes[2] = {source[0] + start, source[1] + start};
            Process(planes, planes, p->effect, (int32_t)(n - start));
            memcpy(outL + done + start, planes[0], (n - start) * sizeof(float));
            memcpy(outR + done + start, planes[1], (n - start) * sizeof(float));
        }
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
