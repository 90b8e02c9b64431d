/* Loads an installed LV2 module and asks it for its first descriptor: the
 * module carries the effect statically, so it must load from any location
 * with nothing of the build tree around. Arguments: module path, plugin URI. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Only the first member of LV2_Descriptor is read. */
typedef struct {
    const char* URI;
} DescriptorHead;

typedef const DescriptorHead* (*DescriptorFunction)(uint32_t index);

int main(int argc, char** argv) {
    void* module;
    void* symbol;
    DescriptorFunction descriptor;
    const DescriptorHead* head;
    if (argc != 3) {
        fprintf(stderr, "usage: lv2_load MODULE URI\n");
        return 2;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "lv2_load: %s\n", dlerror());
        return 1;
    }
    symbol = dlsym(module, "lv2_descriptor");
    if (symbol == NULL) {
        fprintf(stderr, "lv2_load: no lv2_descriptor in %s\n", argv[1]);
        return 1;
    }
    memcpy(&descriptor, &symbol, sizeof descriptor);
    head = descriptor(0);
    if (head == NULL || head->URI == NULL || strcmp(head->URI, argv[2]) != 0) {
        fprintf(stderr, "lv2_load: descriptor 0 is not %s\n", argv[2]);
        return 1;
    }
    if (descriptor(1) != NULL) {
        fprintf(stderr, "lv2_load: more than one descriptor\n");
        return 1;
    }
    printf("lv2_load: %s ok\n", head->URI);
    dlclose(module);
    return 0;
}
