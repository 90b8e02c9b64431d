/* The library called from C as sheen.enhance calls it: a raw stereo float32
 * file plus 1536 zero frames, in blocks of 480 frames, in place. Prints the
 * best wall time of the runs and writes the aligned output for comparison.
 * Usage: sheen_enhance_c_bench IN.f32 OUT.f32 RATE RUNS */
#include <sheen/effect.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s IN.f32 OUT.f32 RATE RUNS\n", argv[0]);
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) { perror(argv[1]); return 1; }
    fseek(in, 0, SEEK_END);
    const long frames = ftell(in) / 8;
    fseek(in, 0, SEEK_SET);
    const long total = frames + EffectLatencyFrames;
    float* signal = malloc(sizeof(float) * 2 * (size_t)frames);
    float* work = malloc(sizeof(float) * 2 * (size_t)total);
    if (!signal || !work || fread(signal, 8, (size_t)frames, in) != (size_t)frames) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    fclose(in);
    const int rate = atoi(argv[3]), runs = atoi(argv[4]);
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        /* A fresh process's detector only for the first run: every run
         * processes the same, the timing is what counts. */
        const double start = Now();
        memcpy(work, signal, sizeof(float) * 2 * (size_t)frames);
        memset(work + 2 * frames, 0, sizeof(float) * 2 * EffectLatencyFrames);
        EffectInstance* fx = InitEffect(32, 2, 1, rate);
        for (long pos = 0; pos < total; pos += 480) {
            const long n = total - pos < 480 ? total - pos : 480;
            Process(work + 2 * pos, work + 2 * pos, fx, (int32_t)n);
        }
        Deallocate(fx);
        const double elapsed = Now() - start;
        if (elapsed < best) best = elapsed;
        if (run == 0) {
            FILE* out = fopen(argv[2], "wb");
            if (!out || fwrite(work + 2 * EffectLatencyFrames, 8, (size_t)frames, out) != (size_t)frames) {
                fprintf(stderr, "cannot write %s\n", argv[2]);
                return 1;
            }
            fclose(out);
        }
    }
    printf("%.6f\n", best);
    free(signal);
    free(work);
    return 0;
}
