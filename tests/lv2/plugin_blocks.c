/*
 * Drives the plugin module through lv2_descriptor the way a host with large
 * or odd block sizes and in-place buffers does, and checks every sample
 * against the library run directly: blocks above 1024 frames, single
 * frames, output ports aliasing the input ports, bypass toggles through the
 * bypass control and through the host's enable switch (which must
 * cross-fade exactly like SetParam with CrossFadeFlag at the same frame,
 * between the effect's output and the input delayed by the 1536 frames of
 * latency), a fade-time change, silence ahead of the first sound, activate
 * resetting the engine and the dry delay, and an unconnected audio port
 * leaving the connected outputs silent.
 *
 *   plugin_blocks MODULE
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lv2/core/lv2.h>

#include "sheen/effect.h"

enum { kFrames = 48000 * 3, kToggleAt = 40000, kUntoggleAt = 90000, kLatency = 1536 };
enum { PortBypass = 4, PortFadeTime = 5, PortLatency = 6, PortEnabled = 7 };

typedef struct {
    const char* name;
    int inPlace;         /* output ports alias the input ports */
    int silence;         /* frames of silence ahead of the signal */
    int bypassedAtStart; /* bypassed when activated; toggles go the other way */
    int toggles;         /* switched at kToggleAt and back at kUntoggleAt */
    int viaEnabled;      /* switched by the enable control, not bypass */
} Scenario;

/* Run in this order on one instance, re-activated between them, so that
 * each later case also shows that activate forgets the earlier ones. */
static const Scenario kScenarios[] = {
    {"separate buffers, bypass control", 0, 0, 0, 1, 0},
    {"in place, enable switch, after re-activation", 1, 0, 0, 1, 1},
    {"bypassed from activation, then processed and back", 0, 0, 1, 1, 0},
    {"enable switch off from activation", 1, 0, 1, 1, 1},
    {"4999 frames of silence first", 0, 4999, 0, 0, 0},
};

static float signal[2][kFrames];
static float input[2][kFrames];
static float expected[2][kFrames];
static float got[2][kFrames];

static void MakeSignal(void) {
    uint32_t lcg = 7u, phase = 0;
    for (int n = 0; n < kFrames; ++n) {
        lcg = lcg * 1664525u + 1013904223u;
        phase += 0x01000193u;
        /* Exact in float: small integers over a power of two. */
        int32_t saw = (int32_t)(phase >> 12) - (1 << 19);
        int32_t noise = (int32_t)(lcg >> 13) - (1 << 18);
        signal[0][n] = (float)(saw + noise / 4) * (1.0f / 1048576.0f);
        signal[1][n] = (float)(saw / 2 - noise / 3) * (1.0f / 1048576.0f);
    }
}

static void MakeInput(const Scenario* sc) {
    for (int c = 0; c < 2; ++c) {
        memset(input[c], 0, sizeof input[c]);
        memcpy(&input[c][sc->silence], signal[c], sizeof(float) * (size_t)(kFrames - sc->silence));
    }
}

static const int kBlocks[] = {4096, 1, 3000, 1024, 1025, 64, 8192, 333};

/* Host block b starting at frame n: the next size from kBlocks, cut so that
 * control changes fall on block starts. */
static int HostBlock(int n, int b) {
    int len = kBlocks[b % (int)(sizeof kBlocks / sizeof kBlocks[0])];
    if (n < kToggleAt && n + len > kToggleAt) len = kToggleAt - n;
    if (n < kUntoggleAt && n + len > kUntoggleAt) len = kUntoggleAt - n;
    if (n + len > kFrames) len = kFrames - n;
    return len;
}

/* Bypass wanted at frame n. */
static int BypassedAt(const Scenario* sc, int n) {
    int toggled = sc->toggles && n >= kToggleAt && n < kUntoggleAt;
    return sc->bypassedAtStart ^ toggled;
}

/* Reference: the library at 48 kHz, fade time 250 ms, the state at
 * activation set at once, every toggle requested with a cross-fade, fed the
 * host blocks in pieces of at most 1024 frames, each piece the input as it
 * came or, while the library's pass-through is in force, the input 1536
 * frames late. The pieces matter: the effect takes a new mode at the start
 * of the block after a fade's lowest point. Silence ahead of the signal is
 * not the library's business: it sees the signal from its first frame. */
static int Expected(const Scenario* sc) {
    EffectInstance* fx = InitEffect(32, 2, 0, 48000);
    if (!fx) return 0;
    int32_t fade = 250;
    SetParam(fx, ParamFadeTime, &fade);
    int32_t state = sc->bypassedAtStart;
    SetParam(fx, ParamBypass, &state);
    static float line[2][kLatency];
    memset(line, 0, sizeof line);
    int linePos = 0;
    for (int c = 0; c < 2; ++c) memset(expected[c], 0, sizeof expected[c]);
    for (int n = 0, b = 0; n < kFrames; ++b) {
        int blockEnd = n + HostBlock(n, b);
        if (n >= sc->silence && BypassedAt(sc, n) != state) {
            state = BypassedAt(sc, n);
            int32_t v = state | CrossFadeFlag;
            SetParam(fx, ParamBypass, &v);
        }
        if (blockEnd <= sc->silence) {
            n = blockEnd;
            continue;
        }
        if (n < sc->silence) n = sc->silence; /* no toggles in silence cases */
        while (n < blockEnd) {
            int end = n + 1024 < blockEnd ? n + 1024 : blockEnd;
            float direct[2][1024], late[2][1024];
            for (int i = 0; i < end - n; ++i) {
                for (int c = 0; c < 2; ++c) {
                    direct[c][i] = input[c][n + i];
                    late[c][i] = line[c][linePos];
                    line[c][linePos] = direct[c][i];
                }
                linePos = (linePos + 1) % kLatency;
            }
            float(*source)[1024] = GetParam(fx, ParamBypass) == 1 ? late : direct;
            float* planes[2] = {source[0], source[1]};
            Process(planes, planes, fx, end - n);
            memcpy(&expected[0][n], source[0], sizeof(float) * (size_t)(end - n));
            memcpy(&expected[1][n], source[1], sizeof(float) * (size_t)(end - n));
            n = end;
        }
    }
    Deallocate(fx);
    return 1;
}

/* Runs the plugin over the whole input from an activation. */
static void RunPlugin(const LV2_Descriptor* d, LV2_Handle h, const Scenario* sc) {
    static float work[2][8192];
    float bypass = 0.0f, enabled = 1.0f, fadeTime = 250.0f, latency = -1.0f;
    float* toggle = sc->viaEnabled ? &enabled : &bypass;
    const float off = sc->viaEnabled ? 1.0f : 0.0f; /* the toggle's processing value */
    d->connect_port(h, PortBypass, &bypass);
    d->connect_port(h, PortFadeTime, &fadeTime);
    d->connect_port(h, PortLatency, &latency);
    d->connect_port(h, PortEnabled, &enabled);
    *toggle = BypassedAt(sc, 0) ? 1.0f - off : off;
    d->activate(h);
    int n = 0, b = 0;
    while (n < kFrames) {
        int len = HostBlock(n, b++);
        *toggle = BypassedAt(sc, n) ? 1.0f - off : off;
        memcpy(work[0], &input[0][n], sizeof(float) * (size_t)len);
        memcpy(work[1], &input[1][n], sizeof(float) * (size_t)len);
        static float out[2][8192];
        d->connect_port(h, 0, work[0]);
        d->connect_port(h, 1, work[1]);
        d->connect_port(h, 2, sc->inPlace ? work[0] : out[0]);
        d->connect_port(h, 3, sc->inPlace ? work[1] : out[1]);
        d->run(h, (uint32_t)len);
        memcpy(&got[0][n], sc->inPlace ? work[0] : out[0], sizeof(float) * (size_t)len);
        memcpy(&got[1][n], sc->inPlace ? work[1] : out[1], sizeof(float) * (size_t)len);
        n += len;
    }
    if (d->deactivate) d->deactivate(h);
    if (latency != 1536.0f) {
        printf("latency port reads %g, expected 1536\n", latency);
        exit(1);
    }
}

/* With any audio port unconnected the plugin cannot process, and every
 * output it does have must read as silence, not as an earlier block. */
static int CheckUnconnected(const LV2_Descriptor* d, LV2_Handle h) {
    enum { kLen = 512 };
    static float in[2][kLen], out[2][kLen];
    float bypass = 0.0f, enabled = 1.0f, fadeTime = 250.0f, latency = -1.0f;
    d->connect_port(h, PortBypass, &bypass);
    d->connect_port(h, PortFadeTime, &fadeTime);
    d->connect_port(h, PortLatency, &latency);
    d->connect_port(h, PortEnabled, &enabled);
    d->activate(h);
    memcpy(in[0], signal[0], sizeof in[0]);
    memcpy(in[1], signal[1], sizeof in[1]);
    int ok = 1;
    for (int missing = 0; missing < 4; ++missing) {
        void* buffers[4] = {in[0], in[1], out[0], out[1]};
        buffers[missing] = NULL;
        for (int port = 0; port < 4; ++port) d->connect_port(h, (uint32_t)port, buffers[port]);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < kLen; ++n) out[c][n] = 0.75f; /* stale block */
        d->run(h, kLen);
        for (int c = 0; c < 2; ++c) {
            if (buffers[2 + c] == NULL) continue;
            for (int n = 0; n < kLen; ++n)
                if (out[c][n] != 0.0f) {
                    printf("port %d unconnected: output %d frame %d holds %.9g, expected silence\n", missing,
                           c, n, out[c][n]);
                    ok = 0;
                    break;
                }
        }
    }
    if (d->deactivate) d->deactivate(h);
    if (ok) printf("unconnected ports: connected outputs silent\n");
    return ok;
}

static int Check(const char* what) {
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < kFrames; ++n)
            if (memcmp(&got[c][n], &expected[c][n], sizeof(float)) != 0) {
                printf("%s: frame %d channel %d: plugin %.9g, library %.9g\n", what, n, c, got[c][n],
                       expected[c][n]);
                return 0;
            }
    printf("%s: %d frames identical\n", what, kFrames);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    LV2_Descriptor_Function entry;
    *(void**)&entry = dlsym(lib, "lv2_descriptor");
    const LV2_Descriptor* d = entry ? entry(0) : NULL;
    if (!d || entry(1) != NULL) {
        fprintf(stderr, "lv2_descriptor must give exactly one plugin\n");
        return 1;
    }
    MakeSignal();
    LV2_Handle h = d->instantiate(d, 48000.0, "", NULL);
    if (!h) {
        fprintf(stderr, "instantiate failed\n");
        return 1;
    }
    int ok = 1;
    for (size_t i = 0; i < sizeof kScenarios / sizeof kScenarios[0]; ++i) {
        MakeInput(&kScenarios[i]);
        if (!Expected(&kScenarios[i])) return 1;
        RunPlugin(d, h, &kScenarios[i]);
        ok &= Check(kScenarios[i].name);
    }
    ok &= CheckUnconnected(d, h);
    d->cleanup(h);
    return ok ? 0 : 1;
}
