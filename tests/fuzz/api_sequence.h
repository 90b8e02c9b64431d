// Decodes a byte string into a sequence of calls of the public interface and
// runs it, checking after every call what the interface promises. Shared by
// the libFuzzer harness and the Valgrind replay program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sheen_fuzz {

// Upper bound of sample frames passed to Process per input, so that one
// input stays cheap whatever frame counts it asks for.
constexpr int32_t kFrameBudget = 24576;
// Frames of the one long warm-up an input may ask for (on top of the budget);
// the input may lengthen it by up to 32768.
constexpr int32_t kWarmUpFrames = 49152;

// Runs the sequence; on a broken promise prints what and where and aborts.
void RunApiSequence(const uint8_t* data, size_t size);

}  // namespace sheen_fuzz
