/* A C host built against an installed sheen: passes a 16-bit block through
 * in bypass, then runs the processed mode over a few blocks and checks the
 * latency, the signal path and reproducibility. With an argument, also checks
 * that the library it runs with was loaded from under that directory (so the
 * test cannot pass against the build tree by accident). Exits non-zero on any
 * surprise. */
#if defined(__linux__)
#  define _GNU_SOURCE
#  include <dlfcn.h>
#  include <limits.h>
#endif
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sheen/effect.h>

enum { BlockFrames = 1024, Blocks = 6, Latency = 1536, Total = BlockFrames * Blocks };

static int16_t input[2 * Total];
static int16_t first[2 * Total];
static int16_t second[2 * Total];

static int fail(const char* what) {
    fprintf(stderr, "sheen_consumer: %s\n", what);
    return 1;
}

/* Two partials well inside the band, different per channel, at about -10 dBFS. */
static void make_input(void) {
    int i;
    for (i = 0; i < Total; ++i) {
        double t = (double)i / 48000.0;
        double left = 0.2 * sin(2.0 * 3.14159265358979 * 440.0 * t) +
                      0.1 * sin(2.0 * 3.14159265358979 * 2500.0 * t);
        double right = 0.2 * sin(2.0 * 3.14159265358979 * 660.0 * t) +
                       0.1 * sin(2.0 * 3.14159265358979 * 1800.0 * t);
        input[2 * i] = (int16_t)lrint(left * 32767.0);
        input[2 * i + 1] = (int16_t)lrint(right * 32767.0);
    }
}

static int run_processed(EffectInstance* fx, int16_t* out) {
    int b;
    for (b = 0; b < Blocks; ++b) {
        const int16_t* in = input + 2 * b * BlockFrames;
        if (Process(in, out + 2 * b * BlockFrames, fx, BlockFrames) != EffectOk) return 0;
    }
    return 1;
}

static int check_loaded_from(const char* prefix) {
#if defined(__linux__)
    Dl_info info;
    char lib[PATH_MAX], dir[PATH_MAX];
    void* symbol = dlsym(RTLD_DEFAULT, "InitEffect");
    if (symbol == NULL || dladdr(symbol, &info) == 0 || info.dli_fname == NULL)
        return fail("dladdr found no library for InitEffect");
    if (realpath(info.dli_fname, lib) == NULL || realpath(prefix, dir) == NULL)
        return fail("realpath failed");
    if (strncmp(lib, dir, strlen(dir)) != 0 || lib[strlen(dir)] != '/') {
        fprintf(stderr, "sheen_consumer: library %s is not under %s\n", lib, dir);
        return 1;
    }
    printf("sheen_consumer: library %s\n", lib);
#else
    (void)prefix;
#endif
    return 0;
}

int main(int argc, char** argv) {
    int32_t on = 1, off = 0, length = 0;
    int16_t bypassed[2 * BlockFrames];
    double cross = 0.0, inEnergy = 0.0, outEnergy = 0.0;
    int i;
    EffectInstance* fx;
    EffectInstance* fresh;

    if (argc > 1 && check_loaded_from(argv[1]) != 0) return 1;
    make_input();
    input[0] = -32768; /* full range survives bypass */
    input[1] = 32767;

    fx = InitEffect(16, 2, 1, 48000);
    if (fx == NULL) return fail("InitEffect refused 16-bit interleaved stereo");

    /* Bypass: the block comes back unchanged, without latency. */
    if (SetParam(fx, ParamBypass, &on) != EffectOk) return fail("SetParam(ParamBypass, 1)");
    if (GetParam(fx, ParamBypass) != 1) return fail("bypass not in force");
    if (Process(input, bypassed, fx, BlockFrames) != EffectOk) return fail("Process in bypass");
    if (memcmp(input, bypassed, sizeof bypassed) != 0) return fail("bypass changed the samples");

    /* Processed: bypass did not advance the engine, so this instance and a new
     * one must give the same bits. */
    if (SetParam(fx, ParamBypass, &off) != EffectOk) return fail("SetParam(ParamBypass, 0)");
    if (GetParam(fx, ParamBypass) != 0) return fail("processed mode not in force");
    if (!run_processed(fx, first)) return fail("Process in processed mode");
    fresh = InitEffect(16, 2, 1, 48000);
    if (fresh == NULL) return fail("second InitEffect");
    if (!run_processed(fresh, second)) return fail("Process on the second instance");
    if (memcmp(first, second, sizeof first) != 0) return fail("two instances disagree");

    /* The first two hops are read out before any frame has seen the input.
     * (The third hop may already carry spectral spreading of the first one.) */
    for (i = 0; i < 2 * BlockFrames; ++i)
        if (first[i] != 0) return fail("output before the first analysed frame is not silent");
    /* After the latency the output follows the input delayed by 1536 frames. */
    for (i = 2 * (Latency + BlockFrames); i < 2 * Total; ++i) {
        double x = input[i - 2 * Latency], y = first[i];
        cross += x * y;
        inEnergy += x * x;
        outEnergy += y * y;
    }
    if (outEnergy == 0.0) return fail("processed output is silent");
    if (cross / sqrt(inEnergy * outEnergy) < 0.5) return fail("processed output does not follow the delayed input");

    if (GetSpecBufAdress(fx, &length) == NULL || length != 2048) return fail("spectrum snapshot");
    if (Deallocate(fresh) != EffectOk || Deallocate(fx) != EffectOk) return fail("Deallocate");
    printf("sheen_consumer: ok (correlation %.3f)\n", cross / sqrt(inEnergy * outEnergy));
    return 0;
}
