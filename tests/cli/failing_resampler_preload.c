/* Preloaded into the program by a test: while SHEEN_TEST_SWR_FAIL is set,
 * swr_convert() fails as the real filter does on bad input, so the test sees
 * how the program reports a resampler that stops working. Unset, every call
 * goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

struct SwrContext;

int swr_convert(struct SwrContext* s, uint8_t** out, int outCount, const uint8_t** in, int inCount) {
    if (getenv("SHEEN_TEST_SWR_FAIL")) return -EINVAL; /* AVERROR(EINVAL) */
    static int (*real)(struct SwrContext*, uint8_t**, int, const uint8_t**, int);
    if (!real) real = (int (*)(struct SwrContext*, uint8_t**, int, const uint8_t**, int))dlsym(RTLD_NEXT, "swr_convert");
    return real(s, out, outCount, in, inCount);
}
