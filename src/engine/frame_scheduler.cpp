// Per-sample front of the frame engine and the output soft clipper.
#include "engine/frame_scheduler.h"

namespace sheen {

void EngineProcess(const float* const input[2], float* const output[2], int32_t count,
                   EngineState& engine) {
    EngineProcessWith<ProcessSpectralFrame>(input, output, count, engine);
}

// Identity up to 0.909, a quartic knee up to 1.573, then a shallow line.
// Every step is evaluated in double and rounded to float once, in this order;
// the negative knee's linear coefficient differs in its last digit on purpose.
float SoftClip(float x) {
    const double xd = x;
    const bool above = xd > 0.909;
    const bool below = xd < -0.909;
    if (!above && !below) return x;  // includes NaN

    if (xd > 1.573) {
        const float t = static_cast<float>(xd * 4.30905e-05);
        return static_cast<float>(static_cast<double>(t) + 0.999826);
    }
    if (xd < -1.573) {
        const float t = static_cast<float>(xd * 4.30905e-05);
        return static_cast<float>(static_cast<double>(t) - 0.999826);
    }

    const float x2 = x * x;
    const float x3 = x * x2;
    const float x4 = x * x3;
    const float a = static_cast<float>(1.385245785 * static_cast<double>(x4));
    if (above) {
        const float b = static_cast<float>(7.744641355 * static_cast<double>(x3) -
                                           static_cast<double>(a));
        const float c = static_cast<float>(static_cast<double>(b) -
                                           16.21241676 * static_cast<double>(x2));
        const float d = static_cast<float>(static_cast<double>(c) + 15.08845031 * xd);
        return static_cast<float>(static_cast<double>(d) - 4.281559828);
    }
    const float b = static_cast<float>(static_cast<double>(a) +
                                       7.744641355 * static_cast<double>(x3));
    const float c = static_cast<float>(static_cast<double>(b) +
                                       16.21241676 * static_cast<double>(x2));
    const float d = static_cast<float>(static_cast<double>(c) + 15.088450317 * xd);
    return static_cast<float>(static_cast<double>(d) + 4.281559828);
}

}  // namespace sheen
