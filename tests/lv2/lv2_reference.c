/*
 * Helper for the LV2 tests, driving the library directly:
 *
 *   lv2_reference generate OUT.wav FRAMES RATE   deterministic float test file
 *   lv2_reference process IN.wav OUT.wav BLOCK   effect output, latency kept
 *   lv2_reference compare A.wav B.wav [FROM [TO]]  sample data equal bit for bit
 *                                                (frames FROM to TO - 1)?
 *   lv2_reference audible IN.wav MIN_PEAK        both channels reach MIN_PEAK?
 *   lv2_reference lead REC.wav REF.wav           frames of silence REC has
 *                                                before REF's first sound
 *   lv2_reference pad IN.wav OUT.wav FRAMES      IN after FRAMES of silence
 *   lv2_reference starts REC.wav REF.wav SKIP    REC, after SKIP frames,
 *                                                begins with all of REF?
 *   lv2_reference bypassed REC.wav PROCESSED.wav INPUT.wav SKIP MAX_FADE [MIN_FADE]
 *       REC after SKIP frames begins as PROCESSED, then, at most MAX_FADE
 *       (and at least MIN_FADE) frames later, continues as INPUT to INPUT's
 *       end (a bypass switched on mid-way)
 *   lv2_reference late IN.wav OUT.wav FRAMES     IN FRAMES frames late, cut to
 *                                                IN's length
 *   lv2_reference delayed IN.wav OUT.wav FRAMES  OUT (IN's length) is IN
 *                                                FRAMES frames late, silence
 *                                                before?
 *   lv2_reference split IN.wav LEFT.wav RIGHT.wav  the channels as mono files
 *   lv2_reference lag A.wav B.wav FROM COUNT MAX_LAG
 *       prints the lag L (|L| <= MAX_LAG) at which B's frames FROM+L ...
 *       FROM+L+COUNT-1 correlate best with A's frames FROM ... FROM+COUNT-1:
 *       0 when B lines up with A, 1536 when B is A delayed by 1536 frames
 *
 * `process` feeds the effect planar float in blocks of BLOCK frames and
 * writes output frame n for input frame n, so its result is what any host
 * must get from the plugin with default controls.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sndfile.h>

#include "sheen/effect.h"

/* Returns the file as interleaved stereo floats in a malloc'd buffer that the caller frees, with
   info describing it. NULL means a message has already gone to stderr. */
static float* ReadFloat(const char* path, SF_INFO* info) {
    /* libsndfile wants the format field zero before it opens a file for reading. */
    memset(info, 0, sizeof *info);
    SNDFILE* f = sf_open(path, SFM_READ, info);
    if (!f) {
        fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(NULL));
        return NULL;
    }
    if (info->channels != 2) {
        fprintf(stderr, "%s: %d channels, expected 2\n", path, info->channels);
        sf_close(f);
        return NULL;
    }
    /* An empty file still asks for one frame, because malloc(0) may return NULL and would then
       look like a failure. */
    float* data = (float*)malloc(sizeof(float) * 2 * (size_t)(info->frames ? info->frames : 1));
    if (!data || sf_readf_float(f, data, info->frames) != info->frames) {
        fprintf(stderr, "%s: short read\n", path);
        free(data);
        sf_close(f);
        return NULL;
    }
    sf_close(f);
    return data;
}

static int WriteChannels(const char* path, const float* data, sf_count_t frames, int rate, int channels) {
    SF_INFO info = {0};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (!f) {
        fprintf(stderr, "cannot write %s: %s\n", path, sf_strerror(NULL));
        return 0;
    }
    /* Samples go through unchanged: no clipping, no normalisation. */
    sf_command(f, SFC_SET_CLIPPING, NULL, SF_FALSE);
    sf_count_t written = sf_writef_float(f, data, frames);
    sf_close(f);
    return written == frames;
}

static int WriteFloat(const char* path, const float* data, sf_count_t frames, int rate) {
    return WriteChannels(path, data, frames, rate, 2);
}

/* Integer-only signal: harmonics of changing notes up to 15 kHz, loud, with
 * a full-band noise burst at every fourth note onset; exact in float. */
static int32_t IntSine(uint32_t phase) {
    /* Pi/2 scaled by 2^30. The phase covers a full turn in 32 bits: the top two bits choose the
       quadrant, the lower 30 the position inside it. */
    const int64_t halfPiQ30 = 1686629713;
    uint32_t quadrant = phase >> 30;
    int64_t frac = phase & 0x3FFFFFFF;
    /* Odd quadrants run backwards. Phase 0x40000000 is quadrant 1 with frac 0, which mirrors to
       2^30, the peak of the sine. */
    if (quadrant & 1) frac = (1 << 30) - frac;
    int64_t x = (frac * halfPiQ30) >> 30;
    int64_t x2 = (x * x) >> 30;
    /* Taylor series of sin(x)/x in Horner form, innermost term first. The divisors are 10*11, 8*9,
       6*7, 4*5 and 2*3, and the last step multiplies by x. */
    int64_t s = (1 << 30) - (x2 / 110);
    s = (1 << 30) - ((x2 * s) >> 30) / 72;
    s = (1 << 30) - ((x2 * s) >> 30) / 42;
    s = (1 << 30) - ((x2 * s) >> 30) / 20;
    s = (1 << 30) - ((x2 * s) >> 30) / 6;
    s = (x * s) >> 30;
    /* Scales to 24-bit sample range, where float holds each integer exactly. */
    int64_t q23 = (s * 8388607) >> 30;
    return (int32_t)((quadrant & 2) ? -q23 : q23);
}

/* Integer arithmetic up to the final scaling makes the file the same on each machine, so results
   can be compared bit for bit. */
static int Generate(const char* path, long frames, int rate) {
    static const uint32_t notes[6] = {19685267u, 26281005u, 22095669u, 29498157u, 17536839u, 24802095u};
    float* data = (float*)malloc(sizeof(float) * 2 * (size_t)frames);
    if (!data) return 0;
    uint32_t lcg = 2024u;
    for (long n = 0; n < frames; ++n) {
        uint32_t note = (uint32_t)n / 6000, t = (uint32_t)n % 6000;
        /* The envelope falls linearly from 65536 (1.0) to 17544 (about 0.27) at t = 5999, then
           jumps back up at the next note. */
        int64_t env = 65536 - (int64_t)t * 8;
        for (int c = 0; c < 2; ++c) {
            /* The right channel plays the note two places further on, so the channels differ. */
            uint32_t inc = notes[(note + (uint32_t)c * 2) % 6];
            int64_t acc = 0;
            /* The limit is 0.3125 of the sample rate, 15 kHz at 48 kHz. The first note, 220 Hz
               there, gets 68 harmonics. The 64-bit product keeps the test from wrapping, while the
               phase below may wrap because that only drops whole turns. */
            for (uint32_t k = 1; (uint64_t)k * inc < 1342177280u; ++k)
                acc += IntSine((uint32_t)n * inc * k + k * 0x9E3779B9u + (uint32_t)c * 0x40000000u) /
                       (int32_t)(2 * k + 4);
            acc = (acc * env) >> 16;
            /* Advances for every sample of both channels, burst or not, so the noise depends only
               on the position in the file. */
            lcg = lcg * 1664525u + 1013904223u;
            if (note % 4 == 1 && t < 200) acc += ((int32_t)(lcg >> 8) - (1 << 23)) / 6;
            /* Clamping to 24 bits keeps the conversion to float exact and the result inside (-1,
               1). */
            if (acc > 8388607) acc = 8388607;
            if (acc < -8388607) acc = -8388607;
            data[2 * n + c] = (float)acc * (1.0f / 8388608.0f);
        }
    }
    int ok = WriteFloat(path, data, frames, rate);
    free(data);
    return ok;
}

/* Output has as many frames as input, so the effect's delay stays at the front and whatever it
   still holds at the end is not written. */
static int ProcessFile(const char* in, const char* out, int block) {
    SF_INFO info;
    float* data = ReadFloat(in, &info);
    if (!data) return 0;
    EffectInstance* fx = InitEffect(32, 2, 0, info.samplerate);
    if (!fx) {
        fprintf(stderr, "InitEffect refused 32-bit planar at %d Hz\n", info.samplerate);
        return 0;
    }
    /* main limits block to 1024, the size of these arrays. A larger limit there needs larger
       arrays here. */
    float left[1024], right[1024];
    float* planes[2] = {left, right};
    for (sf_count_t at = 0; at < info.frames;) {
        /* The last block may be short: 2500 frames in blocks of 1024 run as 1024, 1024 and 452. */
        int n = (int)(info.frames - at < block ? info.frames - at : block);
        for (int i = 0; i < n; ++i) {
            left[i] = data[2 * (at + i)];
            right[i] = data[2 * (at + i) + 1];
        }
        /* Input and output are the same planes, so the result replaces the samples in place before
           being interleaved back into data. */
        Process(planes, planes, fx, n);
        for (int i = 0; i < n; ++i) {
            data[2 * (at + i)] = left[i];
            data[2 * (at + i) + 1] = right[i];
        }
        at += n;
    }
    Deallocate(fx);
    int ok = WriteFloat(out, data, info.frames, info.samplerate);
    free(data);
    return ok;
}

static int Compare(const char* a, const char* b, long from, long to) {
    SF_INFO ia, ib;
    float* da = ReadFloat(a, &ia);
    float* db = ReadFloat(b, &ib);
    if (!da || !db) return 0;
    if (to < 0) to = (long)ia.frames;
    if (ia.frames != ib.frames || ia.samplerate != ib.samplerate || from < 0 || from > to || to > ia.frames) {
        printf("%s: %lld frames at %d Hz, %s: %lld frames at %d Hz\n", a, (long long)ia.frames,
               ia.samplerate, b, (long long)ib.frames, ib.samplerate);
        return 0;
    }
    long long differing = 0, first = -1;
    for (sf_count_t i = 2 * (sf_count_t)from; i < 2 * (sf_count_t)to; ++i) {
        if (memcmp(&da[i], &db[i], sizeof(float)) != 0) {
            if (first < 0) first = i;
            ++differing;
        }
    }
    if (differing) {
        printf("%lld of %lld samples differ; first at frame %lld channel %lld: %.9g vs %.9g\n", differing,
               (long long)(2 * ia.frames), first / 2, first % 2, da[first], db[first]);
        return 0;
    }
    printf("%ld frames identical\n", to - from);
    return 1;
}

/* Index of the first frame with a nonzero sample in either channel, or -1 if there is none.
   Negative zero counts as silence. */
static sf_count_t FirstSound(const float* data, sf_count_t frames) {
    for (sf_count_t n = 0; n < frames; ++n)
        if (data[2 * n] != 0.0f || data[2 * n + 1] != 0.0f) return n;
    return -1;
}

/* Prints just the number on stdout so that a script can capture it; problems go to stderr. First
   sounds at 6536 in REC and 1536 in REF print 5000. */
static int Lead(const char* rec, const char* ref) {
    SF_INFO ir, ie;
    float* dr = ReadFloat(rec, &ir);
    float* de = ReadFloat(ref, &ie);
    if (!dr || !de) return 0;
    sf_count_t a = FirstSound(dr, ir.frames), b = FirstSound(de, ie.frames);
    free(dr);
    free(de);
    if (a < 0 || b < 0 || a < b) {
        fprintf(stderr, "first sound: %s at %lld, %s at %lld\n", rec, (long long)a, ref, (long long)b);
        return 0;
    }
    printf("%lld\n", (long long)(a - b));
    return 1;
}

/* IN after FRAMES of silence; cut to IN's length when `keepLength`. */
static int Pad(const char* in, const char* out, long frames, int keepLength) {
    SF_INFO info;
    float* data = ReadFloat(in, &info);
    if (!data || frames < 0) return 0;
    float* padded = (float*)calloc(2 * ((size_t)frames + (size_t)info.frames) + 2, sizeof(float));
    if (!padded) return 0;
    memcpy(padded + 2 * frames, data, sizeof(float) * 2 * (size_t)info.frames);
    int ok = WriteFloat(out, padded, keepLength ? info.frames : frames + info.frames, info.samplerate);
    free(data);
    free(padded);
    return ok;
}

/* Frames from `from` on where a and b agree bit for bit, up to `count`. */
static sf_count_t Agreeing(const float* a, const float* b, sf_count_t from, sf_count_t count) {
    /* n is a frame index into both buffers, so the result is the first differing frame, or count
       if none differs. */
    sf_count_t n = from;
    while (n < count && memcmp(&a[2 * n], &b[2 * n], 2 * sizeof(float)) == 0) ++n;
    return n;
}

static int Starts(const char* rec, const char* ref, long skip) {
    SF_INFO ir, ie;
    float* dr = ReadFloat(rec, &ir);
    float* de = ReadFloat(ref, &ie);
    if (!dr || !de || skip < 0) return 0;
    /* -1 marks a recording too short to hold all of REF after the skip, and keeps Agreeing from
       reading past its end. */
    sf_count_t same = ir.frames - skip < ie.frames ? -1 : Agreeing(dr + 2 * skip, de, 0, ie.frames);
    free(dr);
    free(de);
    if (same != ie.frames) {
        printf("%s (%lld frames) begins with %lld of the %lld frames of %s\n", rec, (long long)ir.frames,
               (long long)(same < 0 ? 0 : same), (long long)ie.frames, ref);
        return 0;
    }
    printf("%s begins with all %lld frames of %s\n", rec, (long long)ie.frames, ref);
    return 1;
}

static int Bypassed(const char* rec, const char* processed, const char* input, long skip, long maxFade,
                    long minFade) {
    SF_INFO ir, ip, ii;
    float* recorded = ReadFloat(rec, &ir);
    float* dp = ReadFloat(processed, &ip);
    float* di = ReadFloat(input, &ii);
    if (!recorded || !dp || !di || skip < 0) return 0;
    const float* dr = recorded + 2 * skip;
    int ok = 0;
    if (ir.frames - skip >= ii.frames && ip.frames >= ii.frames) {
        sf_count_t processedEnd = Agreeing(dr, dp, 0, ii.frames);
        /* The pass-through part: the longest tail of the input the
         * recording reproduces sample for sample. */
        sf_count_t bypassStart = ii.frames;
        while (bypassStart > 0 &&
               memcmp(&dr[2 * (bypassStart - 1)], &di[2 * (bypassStart - 1)], 2 * sizeof(float)) == 0)
            --bypassStart;
        printf("processed up to frame %lld, the input from frame %lld of %lld\n", (long long)processedEnd,
               (long long)bypassStart, (long long)ii.frames);
        ok = processedEnd >= ii.samplerate / 2 && ii.frames - bypassStart >= ii.samplerate / 2 &&
             bypassStart >= processedEnd && bypassStart - processedEnd <= maxFade &&
             bypassStart - processedEnd >= minFade;
    } else {
        printf("%s has %lld frames, fewer than the input's %lld\n", rec, (long long)ir.frames,
               (long long)ii.frames);
    }
    free(recorded);
    free(dp);
    free(di);
    return ok;
}

static int Delayed(const char* in, const char* out, long delay) {
    SF_INFO ii, io;
    float* di = ReadFloat(in, &ii);
    float* dout = ReadFloat(out, &io);
    int ok = 0;
    if (di && dout && delay >= 0 && io.frames == ii.frames && io.samplerate == ii.samplerate) {
        static const float kSilence[2] = {0.0f, 0.0f};
        sf_count_t n = 0;
        while (n < io.frames && memcmp(&dout[2 * n], n < delay ? kSilence : &di[2 * (n - delay)],
                                       2 * sizeof(float)) == 0)
            ++n;
        ok = n == io.frames;
        if (ok) {
            printf("%s is %s %ld frames late\n", out, in, delay);
        } else {
            printf("%s is not %s %ld frames late: frame %lld differs\n", out, in, delay, (long long)n);
        }
    } else if (di && dout) {
        printf("%s and %s differ in length or rate\n", in, out);
    }
    free(di);
    free(dout);
    return ok;
}

static int Split(const char* in, const char* left, const char* right) {
    SF_INFO info;
    float* data = ReadFloat(in, &info);
    if (!data) return 0;
    float* mono = (float*)malloc(sizeof(float) * (size_t)(info.frames ? info.frames : 1));
    int ok = mono != NULL;
    for (int c = 0; ok && c < 2; ++c) {
        for (sf_count_t n = 0; n < info.frames; ++n) mono[n] = data[2 * n + c];
        ok = WriteChannels(c == 0 ? left : right, mono, info.frames, info.samplerate, 1);
    }
    free(mono);
    free(data);
    return ok;
}

static int Lag(const char* a, const char* b, long from, long count, long maxLag) {
    SF_INFO ia, ib;
    float* da = ReadFloat(a, &ia);
    float* db = ReadFloat(b, &ib);
    if (!da || !db) return 0;
    int ok = 0;
    if (count <= 0 || maxLag < 0 || from - maxLag < 0 || from + count > ia.frames ||
        from + count + maxLag > ib.frames) {
        fprintf(stderr, "lag: frames %ld..%ld +-%ld lie outside %s or %s\n", from, from + count, maxLag, a, b);
    } else {
        long best = 0;
        double bestSum = -1.0;
        for (long lag = -maxLag; lag <= maxLag; ++lag) {
            double sum = 0.0;
            for (long n = from; n < from + count; ++n)
                sum += (double)da[2 * n] * db[2 * (n + lag)] + (double)da[2 * n + 1] * db[2 * (n + lag) + 1];
            if (sum > bestSum) {
                bestSum = sum;
                best = lag;
            }
        }
        printf("%ld\n", best);
        ok = bestSum > 0.0;
        if (!ok) fprintf(stderr, "lag: no positive correlation between %s and %s\n", a, b);
    }
    free(da);
    free(db);
    return ok;
}

static int Audible(const char* path, double minPeak) {
    SF_INFO info;
    float* data = ReadFloat(path, &info);
    if (!data) return 0;
    float peak[2] = {0.0f, 0.0f};
    for (sf_count_t i = 0; i < 2 * info.frames; ++i) {
        float magnitude = data[i] < 0.0f ? -data[i] : data[i];
        /* Samples are interleaved, so the parity of i is the channel. */
        if (magnitude > peak[i % 2]) peak[i % 2] = magnitude;
    }
    free(data);
    printf("%s: %lld frames, peaks %.6g and %.6g\n", path, (long long)info.frames, peak[0], peak[1]);
    return peak[0] >= minPeak && peak[1] >= minPeak;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "generate") == 0)
        return Generate(argv[2], atol(argv[3]), atoi(argv[4])) ? 0 : 1;
    if (argc == 5 && strcmp(argv[1], "process") == 0) {
        int block = atoi(argv[4]);
        if (block < 1 || block > 1024) {
            fprintf(stderr, "block must be 1..1024\n");
            return 2;
        }
        return ProcessFile(argv[2], argv[3], block) ? 0 : 1;
    }
    if (argc == 4 && strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3], 0, -1) ? 0 : 1;
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "compare") == 0)
        return Compare(argv[2], argv[3], atol(argv[4]), argc == 6 ? atol(argv[5]) : -1) ? 0 : 1;
    if (argc == 5 && strcmp(argv[1], "delayed") == 0) return Delayed(argv[2], argv[3], atol(argv[4])) ? 0 : 1;
    if (argc == 5 && strcmp(argv[1], "split") == 0) return Split(argv[2], argv[3], argv[4]) ? 0 : 1;
    if (argc == 7 && strcmp(argv[1], "lag") == 0)
        return Lag(argv[2], argv[3], atol(argv[4]), atol(argv[5]), atol(argv[6])) ? 0 : 1;
    if (argc == 4 && strcmp(argv[1], "audible") == 0) return Audible(argv[2], atof(argv[3])) ? 0 : 1;
    if (argc == 4 && strcmp(argv[1], "lead") == 0) return Lead(argv[2], argv[3]) ? 0 : 1;
    if (argc == 5 && strcmp(argv[1], "pad") == 0) return Pad(argv[2], argv[3], atol(argv[4]), 0) ? 0 : 1;
    if (argc == 5 && strcmp(argv[1], "late") == 0) return Pad(argv[2], argv[3], atol(argv[4]), 1) ? 0 : 1;
    if (argc == 5 && strcmp(argv[1], "starts") == 0) return Starts(argv[2], argv[3], atol(argv[4])) ? 0 : 1;
    if ((argc == 7 || argc == 8) && strcmp(argv[1], "bypassed") == 0)
        return Bypassed(argv[2], argv[3], argv[4], atol(argv[5]), atol(argv[6]), argc == 8 ? atol(argv[7]) : 0)
                   ? 0
                   : 1;
    fprintf(stderr, "usage: %s generate OUT FRAMES RATE | process IN OUT BLOCK | compare A B [FROM [TO]] | audible IN MIN_PEAK |\n"
            "       lead REC REF | pad IN OUT FRAMES | late IN OUT FRAMES | starts REC REF SKIP | bypassed REC PROCESSED INPUT SKIP MAX_FADE [MIN_FADE] |\n"
            "       delayed IN OUT FRAMES | split IN LEFT RIGHT | lag A B FROM COUNT MAX_LAG\n", argv[0]);
    return 2;
}
