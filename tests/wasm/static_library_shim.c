/*
 * Stands in for dlopen/dlsym when the recorded-scenario host is linked
 * statically with the WebAssembly core: the host resolves the nine exports by
 * name exactly as it does from a shared library, and gets the functions of the
 * core linked into the same module. Built with the host's calls renamed to
 * these (see web/CMakeLists.txt), so libc's own dlopen stays out of the way.
 */
#include <stddef.h>
#include <string.h>

#include "sheen/effect.h"

static int libraryHandle;

void* SheenStaticDlopen(const char* path, int flags) {
    (void)path;
    (void)flags;
    return &libraryHandle;
}

void* SheenStaticDlsym(void* library, const char* name) {
    static const struct {
        const char* name;
        void (*function)(void);
    } exports[] = {
        {"InitEffect", (void (*)(void))InitEffect},
        {"ReinitEffect", (void (*)(void))ReinitEffect},
        {"Process", (void (*)(void))Process},
        {"SetParam", (void (*)(void))SetParam},
        {"GetParam", (void (*)(void))GetParam},
        {"Disable", (void (*)(void))Disable},
        {"PurgeBuffer", (void (*)(void))PurgeBuffer},
        {"Deallocate", (void (*)(void))Deallocate},
        {"GetSpecBufAdress", (void (*)(void))GetSpecBufAdress},
    };
    if (library != &libraryHandle || name == NULL) return NULL;
    for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i)
        if (strcmp(exports[i].name, name) == 0) return (void*)exports[i].function;
    return NULL;
}

char* SheenStaticDlerror(void) {
    static char message[] = "no such library";
    return message;
}
