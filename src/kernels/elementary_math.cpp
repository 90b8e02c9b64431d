// Placeholder until the correctly rounded versions are written.
#include "kernels/elementary_math.h"

#include <cmath>

namespace sheen {
double CrSin(double x) { return std::sin(x); }
float CrSinf(float x) { return std::sin(x); }
float CrCosf(float x) { return std::cos(x); }
float CrAtanf(float x) { return std::atan(x); }
float CrLog10f(float x) { return std::log10(x); }
float CrPowf(float x, float y) { return std::pow(x, y); }
}  // namespace sheen
