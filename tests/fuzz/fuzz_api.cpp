// libFuzzer entry: every input is one sequence of interface calls.
#include <cstddef>
#include <cstdint>

#include "api_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sheen_fuzz::RunApiSequence(data, size);
    return 0;
}
