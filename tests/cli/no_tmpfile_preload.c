/* Preloaded into the program by a test: open() with O_TMPFILE fails as on a
 * file system without unnamed files (NFS, for one), so the program takes its
 * named-temporary path. Every other open() goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

static int Refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

#define FORWARD(name)                                                       \
    int name(const char* path, int flags, ...) {                            \
        mode_t mode = 0;                                                    \
        if ((flags & O_CREAT) || Refused(flags)) {                          \
            va_list ap;                                                     \
            va_start(ap, flags);                                            \
            mode = (mode_t)va_arg(ap, int);                                 \
            va_end(ap);                                                     \
        }                                                                   \
        if (Refused(flags)) {                                               \
            errno = EOPNOTSUPP;                                             \
            return -1;                                                      \
        }                                                                   \
        static int (*real)(const char*, int, ...);                          \
        if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
        return real(path, flags, mode);                                     \
    }

FORWARD(open)
FORWARD(open64)
