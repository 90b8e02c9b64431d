// Placeholder until this stage is written.
#include "engine/real_fft.h"

namespace sheen {
void ComplexFft(float*, int, int) {}
void RealFft(float*, int, int) {}
}  // namespace sheen
