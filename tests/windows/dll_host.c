/*
 * Loads the sheen library at run time (LoadLibrary on Windows, dlopen
 * elsewhere), resolves the nine exports by name, runs a fixed list of
 * scenarios and writes every output byte, return code and spectrum snapshot
 * to one record file. The same source built for Windows and for Linux must
 * write identical files.
 *
 *   dll_host LIBRARY OUTFILE      run the scenarios
 *   dll_host --compare A B        report the first difference per scenario
 *
 * The test signal is made from integers only (a phase accumulator, a
 * fixed-point sine and an LCG) so the generator itself cannot differ between
 * the two C runtimes; the only float operation is an exact power-of-two scale.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sheen/effect.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

/* ---- the nine exports, resolved by name -------------------------------- */

typedef EffectInstance* (*InitEffectFn)(uint8_t, uint8_t, uint8_t, int32_t);
typedef int32_t (*ReinitEffectFn)(EffectInstance*, uint8_t, uint8_t, uint8_t, int32_t);
typedef int32_t (*ProcessFn)(const void*, void*, EffectInstance*, int32_t);
typedef int32_t (*SetParamFn)(EffectInstance*, int32_t, const int32_t*);
typedef int32_t (*GetParamFn)(EffectInstance*, int32_t);
typedef int32_t (*DisableFn)(EffectInstance*, float);
typedef int32_t (*PurgeBufferFn)(EffectInstance*);
typedef int32_t (*DeallocateFn)(EffectInstance*);
typedef float* (*GetSpecBufAdressFn)(EffectInstance*, int32_t*);

static struct {
    InitEffectFn InitEffect;
    ReinitEffectFn ReinitEffect;
    ProcessFn Process;
    SetParamFn SetParam;
    GetParamFn GetParam;
    DisableFn Disable;
    PurgeBufferFn PurgeBuffer;
    DeallocateFn Deallocate;
    GetSpecBufAdressFn GetSpecBufAdress;
} fx;

static void* LoadExport(void* lib, const char* name) {
#if defined(_WIN32)
    return (void*)GetProcAddress((HMODULE)lib, name);
#else
    return dlsym(lib, name);
#endif
}

static int LoadLibrarySheen(const char* path) {
#if defined(_WIN32)
    void* lib = (void*)LoadLibraryA(path);
    if (!lib) {
        fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", path, (unsigned long)GetLastError());
        return 0;
    }
#else
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen(%s) failed: %s\n", path, dlerror());
        return 0;
    }
#endif
    struct { const char* name; void** slot; } table[] = {
        {"InitEffect", (void**)&fx.InitEffect},
        {"ReinitEffect", (void**)&fx.ReinitEffect},
        {"Process", (void**)&fx.Process},
        {"SetParam", (void**)&fx.SetParam},
        {"GetParam", (void**)&fx.GetParam},
        {"Disable", (void**)&fx.Disable},
        {"PurgeBuffer", (void**)&fx.PurgeBuffer},
        {"Deallocate", (void**)&fx.Deallocate},
        {"GetSpecBufAdress", (void**)&fx.GetSpecBufAdress},
    };
    int ok = 1;
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        void* p = LoadExport(lib, table[i].name);
        if (!p) {
            fprintf(stderr, "export %s not found\n", table[i].name);
            ok = 0;
        }
        memcpy(table[i].slot, &p, sizeof p);
    }
    return ok;
}

/* ---- record file --------------------------------------------------------
 * A record: "REC1", u32 label length, label, u32 payload length, payload.
 * Labels are "scenario/phase"; payloads hold the phase's output bytes in
 * call order, then its return codes and parameter reads, then the snapshot. */

static FILE* out;
static char label[128];
static uint8_t* payload;
static size_t payloadSize, payloadCap;

static void Put(const void* data, size_t n) {
    if (payloadSize + n > payloadCap) {
        size_t cap = payloadCap ? payloadCap : 1 << 16;
        while (cap < payloadSize + n) cap *= 2;
        uint8_t* p = (uint8_t*)realloc(payload, cap);
        if (!p) {
            fprintf(stderr, "out of memory\n");
            exit(2);
        }
        payload = p;
        payloadCap = cap;
    }
    memcpy(payload + payloadSize, data, n);
    payloadSize += n;
}

static void PutU32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    Put(b, 4);
}

static void PutTagged(const char tag[4], int32_t v) {
    Put(tag, 4);
    PutU32((uint32_t)v);
}

static void WriteU32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    fwrite(b, 1, 4, out);
}

static void EndRecord(void) {
    size_t n = strlen(label);
    fwrite("REC1", 1, 4, out);
    WriteU32((uint32_t)n);
    fwrite(label, 1, n, out);
    WriteU32((uint32_t)payloadSize);
    fwrite(payload, 1, payloadSize, out);
    payloadSize = 0;
}

static const char* scenarioName;

static void BeginRecord(const char* phase) {
    snprintf(label, sizeof label, "%s/%s", scenarioName, phase);
}

/* ---- deterministic test signal ---------------------------------------- */

/* sin(2 pi phase / 2^32) in Q23, from a Taylor series in Q30 integers. */
static int32_t IntSine(uint32_t phase) {
    const int64_t halfPiQ30 = 1686629713; /* round(pi/2 * 2^30) */
    uint32_t quadrant = phase >> 30;
    int64_t frac = phase & 0x3FFFFFFF;
    if (quadrant & 1) frac = (1 << 30) - frac;
    int64_t x = (frac * halfPiQ30) >> 30;
    int64_t x2 = (x * x) >> 30;
    /* Horner form of x (1 - x^2/6 (1 - x^2/20 (1 - x^2/42 (1 - x^2/72 (1 - x^2/110))))) */
    int64_t s = (1 << 30) - (x2 / 110);
    s = (1 << 30) - ((x2 * s) >> 30) / 72;
    s = (1 << 30) - ((x2 * s) >> 30) / 42;
    s = (1 << 30) - ((x2 * s) >> 30) / 20;
    s = (1 << 30) - ((x2 * s) >> 30) / 6;
    s = (x * s) >> 30;               /* Q30, at most 2^30 */
    int64_t q23 = (s * 8388607) >> 30;
    return (int32_t)((quadrant & 2) ? -q23 : q23);
}

typedef struct {
    uint32_t lcg[2];
    int bandLimited; /* GenerateBandLimited instead of the note signal */
} Generator;

static uint32_t NextRandom(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

/* Phase increments (2^32 f / 48000) of the note fundamentals. */
static const uint32_t kNoteIncrements[8] = {
    19685267u, 22095669u, 26281005u, 29498157u, 17536839u, 33104597u, 24802095u, 39370534u};

/* Notes of 4800 frames, each a decaying set of harmonics that stop at about
 * 15 kHz (a steep band limit, as lossy coding leaves, inside the range the
 * band-limit detector scans). Every fourth note opens with a 256-frame
 * full-band noise burst (a transient); every seventh is hard-panned left.
 * Returns Q23 samples. */
static void GenerateFrame(Generator* g, uint32_t n, int32_t sample[2]) {
    const uint32_t noteLength = 4800;
    const uint32_t limit = 1342177280u; /* 2^32 x 15000 / 48000 */
    uint32_t note = n / noteLength;
    uint32_t t = n % noteLength;
    /* Envelope in Q16, an exact linear decay to about 0.19. */
    int64_t env = 65536 - (int64_t)t * 11;
    for (int c = 0; c < 2; ++c) {
        uint32_t inc = kNoteIncrements[(note * 3 + (uint32_t)c * 5) % 8];
        int64_t acc = 0;
        for (uint32_t k = 1; (uint64_t)k * inc < limit; ++k) {
            uint32_t phase = (uint32_t)(n * (inc * k)) + (uint32_t)c * 0x20000000u + k * 0x9E3779B9u;
            acc += IntSine(phase) / (int32_t)(2 * k + 4);
        }
        acc = (acc * env) >> 16;
        uint32_t r = NextRandom(&g->lcg[c]);
        if (note % 4 == 0 && t < 256) acc += ((int32_t)(r >> 8) - (1 << 23)) / 8;
        if (note % 7 == 5 && c == 1) acc = 0;
        if (acc > 8388607) acc = 8388607;
        if (acc < -8388607) acc = -8388607;
        sample[c] = (int32_t)acc;
    }
}

/* Band-limited material that makes the band-limit detector synthesise the
 * upper band: a dense set of steady sinusoids, all below 10.9 kHz, each with
 * a slow tremolo, over a faint LCG noise floor at about -78 dBFS. The region
 * above the cut-off holds only that floor and the window leakage, far below
 * the detector's quiet-region threshold; below it the low tones keep the
 * detector's input level well above its trust limit. Integers only, like the
 * note signal. Peaks reach about -6 dBFS. */
enum { kLowTones = 48, kHighTones = 64, kBandTones = kLowTones + kHighTones, kFadeInFrames = 4800 };

typedef struct {
    uint32_t increment, phase, lfoIncrement, lfoPhase;
    int32_t amplitude; /* Q16 */
} Tone;

static Tone bandTones[2][kBandTones];
static int bandTonesReady;

/* Phase increment of a frequency given in millihertz, at 48 kHz. */
static uint32_t IncrementOf(uint32_t milliHz) {
    return (uint32_t)(((uint64_t)milliHz << 32) / 48000000u);
}

static void BuildBandTones(void) {
    uint32_t seed = 0x2545F491u;
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kBandTones; ++k) {
            Tone* t = &bandTones[c][k];
            uint32_t milliHz;
            if (k < kLowTones) {
                /* 55 Hz to 4.8 kHz, closer together low down, falling in level. */
                milliHz = 55000u + 2150u * (uint32_t)(k * k) + (uint32_t)c * 1300u * (uint32_t)k;
                t->amplitude = 3100000 / (1000 + 2 * k * k);
            } else {
                /* A band of weaker tones two bins apart up to the cut-off. */
                uint32_t j = (uint32_t)(k - kLowTones);
                milliHz = 5000000u + 92000u * j + (uint32_t)c * 40000u;
                t->amplitude = 220 - (int32_t)j;
            }
            t->increment = IncrementOf(milliHz);
            t->phase = NextRandom(&seed);
            /* Tremolo at 0.2 to 2.7 Hz. */
            t->lfoIncrement = IncrementOf(200u + (NextRandom(&seed) >> 8) % 2500u);
            t->lfoPhase = NextRandom(&seed);
        }
    }
    bandTonesReady = 1;
}

static void GenerateBandLimited(Generator* g, uint32_t n, int32_t sample[2]) {
    if (!bandTonesReady) BuildBandTones();
    for (int c = 0; c < 2; ++c) {
        int64_t acc = 0;
        for (int k = 0; k < kBandTones; ++k) {
            const Tone* t = &bandTones[c][k];
            int64_t env = 49152 + IntSine(t->lfoPhase + n * t->lfoIncrement) / 512; /* Q16, 0.5 to 1 */
            int64_t v = (int64_t)IntSine(t->phase + n * t->increment) * t->amplitude;
            acc += (v * env) / 4294967296LL;
        }
        uint32_t r = NextRandom(&g->lcg[c]);
        acc += ((int32_t)(r >> 8) - (1 << 23)) / 8192;
        if (n < kFadeInFrames) {
            /* Raised-cosine fade-in: an abrupt start would splash energy
             * above the cut-off that the slowly falling envelope keeps. */
            int64_t rise = IntSine(n * (0x40000000u / kFadeInFrames));
            acc = acc * ((rise * rise) >> 23) / 8388608;
        }
        if (acc > 8388607) acc = 8388607;
        if (acc < -8388607) acc = -8388607;
        sample[c] = (int32_t)acc;
    }
}

/* ---- streams ------------------------------------------------------------ */

typedef struct {
    EffectInstance* inst;
    int bits;
    int interleaved;
    Generator gen;
    uint32_t position;   /* frames generated so far */
    uint32_t blockIndex; /* selects block size and in-place use */
    int floatExtremes;   /* inject non-finite and out-of-range floats */
} Stream;

enum { kMaxFrames = 4096 };

static int BytesPerSample(int bits) { return bits == 16 ? 2 : bits == 24 ? 3 : 4; }

static void StoreSample(uint8_t* p, int bits, int32_t q23, float f) {
    if (bits == 16) {
        int32_t v = q23 >> 8;
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
    } else if (bits == 24) {
        p[0] = (uint8_t)q23;
        p[1] = (uint8_t)(q23 >> 8);
        p[2] = (uint8_t)(q23 >> 16);
    } else {
        memcpy(p, &f, 4);
    }
}

static float ExtremeValue(uint32_t n) {
    uint32_t bits;
    float f;
    switch (n % 7) {
        case 0: bits = 0x7FC00000u; break; /* quiet NaN */
        case 1: bits = 0x7F800000u; break; /* +inf */
        case 2: bits = 0xFF800000u; break; /* -inf */
        case 3: bits = 0x40A00000u; break; /* 5.0 */
        case 4: bits = 0xC8435000u; break; /* -2e5 */
        case 5: bits = 0x00000123u; break; /* subnormal */
        default: bits = 0x7FA00001u; break; /* signalling NaN pattern */
    }
    memcpy(&f, &bits, 4);
    return f;
}

/* Fills a block in the stream's layout; a planar block holds channel 0 and
 * then channel 1. */
static void FillBlock(Stream* s, uint8_t* block, int frames) {
    int bps = BytesPerSample(s->bits);
    for (int i = 0; i < frames; ++i) {
        int32_t q[2];
        uint32_t n = s->position++;
        if (s->gen.bandLimited)
            GenerateBandLimited(&s->gen, n, q);
        else
            GenerateFrame(&s->gen, n, q);
        for (int c = 0; c < 2; ++c) {
            float f = (float)q[c] * (1.0f / 8388608.0f);
            if (s->floatExtremes && (n % 97) == (uint32_t)c * 13) f = ExtremeValue(n / 97 + (uint32_t)c);
            uint8_t* p = s->interleaved ? block + ((size_t)i * 2 + c) * bps
                                        : block + ((size_t)c * frames + i) * bps;
            StoreSample(p, s->bits, q[c], f);
        }
    }
}

static const int kBlockSizes[] = {1024, 480, 1, 127, 1000, 256, 37, 512, 1023, 64};

static uint8_t inBlock[kMaxFrames * 8];
static uint8_t outBlock[kMaxFrames * 8];

/* Runs one Process call of `frames` frames, alternating between in-place and
 * separate output, and records the output bytes and the return code. */
static void ProcessBlock(Stream* s, int frames) {
    int bps = BytesPerSample(s->bits);
    size_t bytes = (size_t)frames * 2 * bps;
    int inPlace = (s->blockIndex++ & 1) != 0;
    FillBlock(s, inBlock, frames);
    uint8_t* dst = inPlace ? inBlock : outBlock;
    if (!inPlace) memset(outBlock, 0xA5, bytes); /* untouched bytes show up */
    int32_t rc;
    if (s->interleaved) {
        rc = fx.Process(inBlock, dst, s->inst, frames);
    } else {
        void* inPlanes[2] = {inBlock, inBlock + (size_t)frames * bps};
        void* outPlanes[2] = {dst, dst + (size_t)frames * bps};
        rc = fx.Process(inPlanes, inPlace ? (void*)inPlanes : (void*)outPlanes, s->inst, frames);
    }
    PutTagged("OUT ", (int32_t)bytes);
    PutU32((uint32_t)(s->bits | s->interleaved << 8));
    Put(dst, bytes);
    PutTagged("PRC ", rc);
}

static void RunFrames(Stream* s, int total) {
    while (total > 0) {
        int n = kBlockSizes[s->blockIndex % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
        if (n > total) n = total;
        ProcessBlock(s, n);
        total -= n;
    }
}

static void PutParams(Stream* s) {
    PutTagged("BYP ", fx.GetParam(s->inst, ParamBypass));
    PutTagged("FAD ", fx.GetParam(s->inst, ParamFadeTime));
}

static void PutSnapshot(Stream* s) {
    int32_t length = -1;
    float* snap = fx.GetSpecBufAdress(s->inst, &length);
    PutTagged("SLEN", length);
    PutTagged("SNUL", snap == NULL);
    if (snap && length == 2048) {
        PutTagged("SNAP", 2048 * sizeof(float));
        Put(snap, 2048 * sizeof(float));
    }
}

static void EndPhase(Stream* s) {
    PutParams(s);
    PutSnapshot(s);
    EndRecord();
}

static int OpenStream(Stream* s, int bits, int interleaved, int32_t rate, uint32_t seed) {
    memset(s, 0, sizeof *s);
    s->bits = bits;
    s->interleaved = interleaved;
    s->gen.lcg[0] = seed;
    s->gen.lcg[1] = seed ^ 0x9E3779B9u;
    s->inst = fx.InitEffect((uint8_t)bits, 2, (uint8_t)interleaved, rate);
    BeginRecord("init");
    PutTagged("INIT", s->inst != NULL);
    if (!s->inst) {
        EndRecord();
        fprintf(stderr, "%s: InitEffect(%d, 2, %d, %d) returned NULL\n", scenarioName, bits,
                interleaved, (int)rate);
        return 0;
    }
    EndPhase(s);
    return 1;
}

static void SetP(Stream* s, int32_t id, int32_t value) {
    PutTagged("SET ", fx.SetParam(s->inst, id, &value));
}

/* ---- scenarios ---------------------------------------------------------- */

/* Every mode change and reset on one format and layout. */
static void FormatScript(int bits, int interleaved) {
    static char name[64];
    snprintf(name, sizeof name, "pcm%d-%s", bits, interleaved ? "interleaved" : "planar");
    scenarioName = name;
    Stream s;
    if (!OpenStream(&s, bits, interleaved, 48000, 12345u + (uint32_t)bits * 7u + (uint32_t)interleaved))
        return;

    BeginRecord("process");
    for (int i = 0; i < 24; ++i) {  /* snapshot after each block */
        RunFrames(&s, 500);
        PutSnapshot(&s);
    }
    EndPhase(&s);

    BeginRecord("bypass-immediate");
    SetP(&s, ParamBypass, 1);
    PutParams(&s);
    RunFrames(&s, 2400);
    EndPhase(&s);

    BeginRecord("resume-immediate");
    SetP(&s, ParamBypass, 0);
    RunFrames(&s, 3000);
    EndPhase(&s);

    BeginRecord("fade-to-bypass");
    SetP(&s, ParamFadeTime, 100);
    SetP(&s, ParamBypass, 1 | CrossFadeFlag);
    for (int i = 0; i < 12; ++i) {
        RunFrames(&s, 500);
        PutParams(&s);
    }
    EndPhase(&s);

    BeginRecord("fade-to-processed");
    SetP(&s, ParamBypass, 0 | CrossFadeFlag);
    for (int i = 0; i < 16; ++i) {
        RunFrames(&s, 500);
        PutParams(&s);
    }
    EndPhase(&s);

    BeginRecord("purge");
    PutTagged("PURG", fx.PurgeBuffer(s.inst));
    RunFrames(&s, 3000);
    EndPhase(&s);

    BeginRecord("reset-command");
    PutTagged("RST ", fx.SetParam(s.inst, ParamResetEngine, NULL));
    RunFrames(&s, 2000);
    EndPhase(&s);

    BeginRecord("disable");
    PutTagged("DIS ", fx.Disable(s.inst, 0.03f));
    RunFrames(&s, 3000);
    EndPhase(&s);

    BeginRecord("wake");
    SetP(&s, ParamBypass, 0 | CrossFadeFlag);
    RunFrames(&s, 6000);
    EndPhase(&s);

    BeginRecord("reinit");
    PutTagged("REIN", fx.ReinitEffect(s.inst, (uint8_t)bits, 2, (uint8_t)interleaved, 48000));
    PutParams(&s);
    RunFrames(&s, 4000);
    EndPhase(&s);

    BeginRecord("params");
    PutTagged("UNK ", fx.SetParam(s.inst, 0x1234, &(int32_t){5}));
    PutTagged("GUNK", fx.GetParam(s.inst, 0x1234));
    PutTagged("GRST", fx.GetParam(s.inst, ParamResetEngine));
    SetP(&s, ParamFadeTime, 250);
    EndPhase(&s);

    BeginRecord("free");
    PutTagged("FREE", fx.Deallocate(s.inst));
    EndRecord();
}

static void OtherRate(void) {
    scenarioName = "pcm32-planar-44100";
    Stream s;
    if (!OpenStream(&s, 32, 0, 44100, 777u)) return;
    BeginRecord("process");
    RunFrames(&s, 10000);
    SetP(&s, ParamBypass, 1 | CrossFadeFlag);
    RunFrames(&s, 30000);
    EndPhase(&s);
    fx.Deallocate(s.inst);
}

static void FormatChanges(void) {
    scenarioName = "reinit-format-change";
    Stream s;
    if (!OpenStream(&s, 16, 1, 48000, 4242u)) return;
    BeginRecord("pcm16-interleaved");
    RunFrames(&s, 3000);
    EndPhase(&s);

    BeginRecord("pcm24-planar");
    PutTagged("REIN", fx.ReinitEffect(s.inst, 24, 2, 0, 48000));
    s.bits = 24;
    s.interleaved = 0;
    RunFrames(&s, 3000);
    EndPhase(&s);

    BeginRecord("pcm32-interleaved-96000");
    PutTagged("REIN", fx.ReinitEffect(s.inst, 32, 2, 1, 96000));
    s.bits = 32;
    s.interleaved = 1;
    SetP(&s, ParamBypass, 1 | CrossFadeFlag);
    RunFrames(&s, 3000);
    EndPhase(&s);

    BeginRecord("refused-format");
    PutTagged("REIN", fx.ReinitEffect(s.inst, 20, 2, 1, 48000));
    RunFrames(&s, 700); /* Process must leave the output untouched */
    PutTagged("REIN", fx.ReinitEffect(s.inst, 16, 1, 1, 48000));
    RunFrames(&s, 300);
    PutTagged("BYP ", fx.GetParam(s.inst, ParamBypass));
    EndRecord();

    BeginRecord("pcm16-recovered");
    PutTagged("REIN", fx.ReinitEffect(s.inst, 16, 2, 1, 48000));
    s.bits = 16;
    RunFrames(&s, 2000);
    EndPhase(&s);
    fx.Deallocate(s.inst);
}

static void FloatExtremes(void) {
    scenarioName = "float-extremes";
    Stream s;
    if (!OpenStream(&s, 32, 1, 48000, 99u)) return;
    s.floatExtremes = 1;
    BeginRecord("processed");
    RunFrames(&s, 5000);
    EndPhase(&s);
    BeginRecord("bypass");
    SetP(&s, ParamBypass, 1);
    RunFrames(&s, 1000);
    EndPhase(&s);
    fx.Deallocate(s.inst);
}

/* Two instances fed alternately: the band-limit detector's state is shared
 * between them, so the interleaving must replay identically. */
static void TwoInstances(void) {
    scenarioName = "two-instances";
    Stream a, b;
    if (!OpenStream(&a, 24, 1, 48000, 1u)) return;
    if (!OpenStream(&b, 16, 0, 48000, 2u)) {
        fx.Deallocate(a.inst);
        return;
    }
    BeginRecord("alternating");
    for (int i = 0; i < 20; ++i) {
        RunFrames(&a, 700);
        RunFrames(&b, 450);
    }
    EndPhase(&a);
    BeginRecord("second");
    EndPhase(&b);
    fx.Deallocate(a.inst);
    fx.Deallocate(b.inst);
}

static void Refusals(void) {
    scenarioName = "refusals";
    BeginRecord("init");
    const int bad[][2] = {{8, 2}, {20, 2}, {40, 2}, {64, 2}, {16, 1}, {24, 6}, {32, 0}};
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        EffectInstance* e = fx.InitEffect((uint8_t)bad[i][0], (uint8_t)bad[i][1], 1, 48000);
        PutTagged("INUL", e == NULL);
        if (e) fx.Deallocate(e);
    }
    EndRecord();

    BeginRecord("null-instance");
    int32_t v = 1, length = -1;
    uint8_t block[16] = {0};
    PutTagged("PRC ", fx.Process(block, block, NULL, 2));
    PutTagged("SET ", fx.SetParam(NULL, ParamBypass, &v));
    PutTagged("GET ", fx.GetParam(NULL, ParamBypass));
    PutTagged("DIS ", fx.Disable(NULL, 1.0f));
    PutTagged("PURG", fx.PurgeBuffer(NULL));
    PutTagged("REIN", fx.ReinitEffect(NULL, 16, 2, 1, 48000));
    PutTagged("FREE", fx.Deallocate(NULL));
    PutTagged("SNUL", fx.GetSpecBufAdress(NULL, &length) == NULL);
    PutTagged("SLEN", length);
    EndRecord();
}

/* A single call above 1024 frames is processed in pieces. */
static void LongBlock(void) {
    scenarioName = "long-block";
    Stream s;
    if (!OpenStream(&s, 32, 0, 48000, 31337u)) return;
    BeginRecord("process");
    for (int i = 0; i < 4; ++i) {
        ProcessBlock(&s, 2500);
        PutSnapshot(&s);
    }
    EndPhase(&s);
    fx.Deallocate(s.inst);
}

/* Energy of the snapshot row `row` (0 input, 1 output) in bins 267 to 511,
 * above 12.5 kHz at 48 kHz: where only the synthesised band can put energy. */
static double UpperBandEnergy(const float* snap, int row) {
    const float* p = snap + row * 1024;
    double e = 0;
    for (int k = 267; k < 512; ++k) e += (double)p[2 * k] * p[2 * k] + (double)p[2 * k + 1] * p[2 * k + 1];
    return e;
}

static int synthesisMissing;

/* Steeply band-limited loud material: the detector must trust the cut-off
 * and fill the band above it. The host checks that it did, so this coverage
 * of the synthesis cannot silently go away when the signal or the detector
 * changes; the output bytes are compared as everywhere else. */
static void UpperBandSynthesis(void) {
    scenarioName = "upper-band-synthesis";
    Stream s;
    if (!OpenStream(&s, 32, 1, 48000, 2024u)) return;
    s.gen.bandLimited = 1;
    const int chunks = 128, chunkFrames = 1500;
    int filled = 0, late = 0;
    double maxInput = 0, maxOutput = 0;
    BeginRecord("process");
    for (int i = 0; i < chunks; ++i) {
        RunFrames(&s, chunkFrames);
        PutSnapshot(&s);
        int32_t length = 0;
        const float* snap = fx.GetSpecBufAdress(s.inst, &length);
        if (!snap || length != 2048 || i < chunks / 2) continue;
        /* Judged on the second half: the power envelope above the cut-off
         * takes about 150 frames to fall from its reset value to the quiet
         * threshold, and the hold counter needs 20 more. */
        double in = UpperBandEnergy(snap, 0), outE = UpperBandEnergy(snap, 1);
        ++late;
        if (outE > 1e-2 && outE > 50 * in) ++filled;
        if (in > maxInput) maxInput = in;
        if (outE > maxOutput) maxOutput = outE;
    }
    EndPhase(&s);
    fprintf(stderr, "%s: upper band (12.5 kHz and above) filled in %d of %d late snapshots; "
            "energy in at most %.3g, out at most %.3g\n", scenarioName, filled, late, maxInput, maxOutput);
    if (filled * 4 < late * 3) {
        fprintf(stderr, "%s: the detector did not synthesise the upper band\n", scenarioName);
        synthesisMissing = 1;
    }

    /* The detector's shared state survives an engine reset. */
    BeginRecord("reset-command");
    PutTagged("RST ", fx.SetParam(s.inst, ParamResetEngine, NULL));
    RunFrames(&s, 12000);
    EndPhase(&s);

    BeginRecord("fade-to-bypass");
    SetP(&s, ParamFadeTime, 100);
    SetP(&s, ParamBypass, 1 | CrossFadeFlag);
    RunFrames(&s, 9000);
    EndPhase(&s);
    fx.Deallocate(s.inst);
}

/* ---- comparison --------------------------------------------------------- */

typedef struct {
    char label[128];
    uint8_t* data;
    uint32_t size;
} Record;

static int ReadRecord(FILE* f, Record* r) {
    uint8_t h[8];
    if (fread(h, 1, 8, f) != 8 || memcmp(h, "REC1", 4) != 0) return 0;
    uint32_t n = h[4] | (uint32_t)h[5] << 8 | (uint32_t)h[6] << 16 | (uint32_t)h[7] << 24;
    if (n >= sizeof r->label || fread(r->label, 1, n, f) != n) return 0;
    r->label[n] = 0;
    uint8_t s[4];
    if (fread(s, 1, 4, f) != 4) return 0;
    r->size = s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
    r->data = (uint8_t*)malloc(r->size ? r->size : 1);
    if (!r->data || fread(r->data, 1, r->size, f) != r->size) return 0;
    return 1;
}

static uint32_t GetU32(const uint8_t* p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void PrintSample(const uint8_t* p, int bits) {
    if (bits == 16) {
        printf("%d", (int16_t)(p[0] | p[1] << 8));
    } else if (bits == 24) {
        int32_t v = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8;
        printf("%d", (int)v);
    } else {
        float f;
        uint32_t u = GetU32(p);
        memcpy(&f, p, 4);
        printf("%.9g (0x%08x)", f, (unsigned)u);
    }
}

/* Walks both payloads item by item and names the first item that differs:
 * which output block, frame and channel, or which snapshot element. */
static void ReportDifference(const Record* a, const Record* b) {
    uint32_t at = 0, frames = 0, block = 0, snapshot = 0;
    while (at + 8 <= a->size && at + 8 <= b->size) {
        const uint8_t* pa = a->data + at;
        const uint8_t* pb = b->data + at;
        if (memcmp(pa, pb, 8) != 0) {
            printf("DIFFER %-44s item at byte %u: %.4s %d vs %.4s %d\n", a->label, at, (const char*)pa,
                   (int)GetU32(pa + 4), (const char*)pb, (int)GetU32(pb + 4));
            return;
        }
        uint32_t n = GetU32(pa + 4);
        if (memcmp(pa, "OUT ", 4) == 0 || memcmp(pa, "SNAP", 4) == 0) {
            int isOut = pa[0] == 'O';
            uint32_t format = isOut ? GetU32(pa + 8) : 32;
            uint32_t body = at + 8 + (isOut ? 4 : 0);
            if (body + n > a->size || body + n > b->size) break;
            int bits = (int)(format & 0xFF), interleaved = (int)(format >> 8);
            int bps = bits / 8;
            uint32_t blockFrames = isOut ? n / (2 * bps) : 0;
            for (uint32_t i = 0; i < n; ++i) {
                if (a->data[body + i] == b->data[body + i]) continue;
                uint32_t k = i / bps, count = 0;
                for (uint32_t j = i; j < n; ++j) count += a->data[body + j] != b->data[body + j];
                const uint8_t* sa = a->data + body + k * bps;
                const uint8_t* sb = b->data + body + k * bps;
                if (isOut) {
                    uint32_t frame = interleaved ? k / 2 : k % blockFrames;
                    uint32_t channel = interleaved ? k % 2 : k / blockFrames;
                    printf("DIFFER %-44s block %u (%u frames), frame %u of the phase, channel %u: ", a->label,
                           block, blockFrames, frames + frame, channel);
                } else {
                    printf("DIFFER %-44s snapshot %u, element %u (%s): ", a->label, snapshot, k % 1024,
                           k < 1024 ? "input spectrum" : "output spectrum");
                }
                PrintSample(sa, bits);
                printf(" vs ");
                PrintSample(sb, bits);
                printf("; %u bytes differ from here\n", count);
                return;
            }
            if (isOut) {
                frames += blockFrames;
                ++block;
            } else {
                ++snapshot;
            }
            at = body + n;
        } else {
            at += 8;
        }
    }
    printf("DIFFER %-44s sizes %u vs %u\n", a->label, a->size, b->size);
}

static int Compare(const char* pathA, const char* pathB) {
    FILE* a = fopen(pathA, "rb");
    FILE* b = fopen(pathB, "rb");
    if (!a || !b) {
        fprintf(stderr, "cannot open %s or %s\n", pathA, pathB);
        return 2;
    }
    int records = 0, differing = 0;
    for (;;) {
        Record ra, rb;
        int okA = ReadRecord(a, &ra), okB = ReadRecord(b, &rb);
        if (!okA || !okB) {
            if (okA != okB) {
                printf("record streams end at different places after %d records (%s is longer)\n",
                       records, okA ? pathA : pathB);
                ++differing;
            }
            break;
        }
        ++records;
        if (strcmp(ra.label, rb.label) != 0) {
            printf("record %d: labels differ: %s vs %s\n", records, ra.label, rb.label);
            return 1;
        }
        if (ra.size != rb.size || memcmp(ra.data, rb.data, ra.size) != 0) {
            ++differing;
            ReportDifference(&ra, &rb);
        } else {
            printf("same   %-44s %u bytes\n", ra.label, ra.size);
        }
        free(ra.data);
        free(rb.data);
    }
    printf("%d records, %d differ\n", records, differing);
    return differing ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--compare") == 0) return Compare(argv[2], argv[3]);
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY OUTFILE | --compare A B\n", argv[0]);
        return 2;
    }
    if (!LoadLibrarySheen(argv[1])) return 1;
    out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 2;
    }
    Refusals();
    for (int bits = 16; bits <= 32; bits += 8) {
        FormatScript(bits, 1);
        FormatScript(bits, 0);
    }
    OtherRate();
    FormatChanges();
    FloatExtremes();
    TwoInstances();
    LongBlock();
    UpperBandSynthesis();
    if (fclose(out) != 0) {
        fprintf(stderr, "writing %s failed\n", argv[2]);
        return 2;
    }
    return synthesisMissing ? 3 : 0;
}
