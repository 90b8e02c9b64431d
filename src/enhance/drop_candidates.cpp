// The candidates of the band-limit detector's drop scan, all bins at once:
// a bin where the envelope falls by more than half over the 30 bins above it.
// The scan then visits them from the top and tests each in full.
//
//   c[j] = A[j] > 2 E[j + 30]          lowest <= j <= highest
//          A: the envelope's 10-bin average (bins j - 9 ... j), E: the envelope
#include "enhance/enhance_stages.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

// The comparison is the double-precision average > 2 envelope, evaluated in
// single precision, twice as many bins a vector: doubling a float is exact
// unless it overflows, and where it overflows (to an infinity) the exact
// comparison holds for an infinite average alone.
void MarkDropCandidates(const float* envelopeAverage, const float* envelope, int32_t lowest,
                        int32_t highest, uint8_t* candidates) {
    constexpr float kInfinity = __builtin_inff();
    SHEEN_INDEPENDENT_BINS
    for (int32_t j = lowest; j <= highest; ++j) {
        const float average = envelopeAverage[j];
        const float higher = envelope[j + kDropAboveLast];
        candidates[j] = (average > higher + higher) | ((average == kInfinity) & (higher < kInfinity));
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
