// The candidates of the band-limit detector's drop scan, all bins at once:
// a bin is one where the envelope's 10-bin average exceeds twice the
// envelope 30 bins higher. The scan then visits them from the top.
#include "analysis/stage_list.h"
#include "kernels/branch_free.h"

namespace sheen::SHEEN_STAGE_ISA {

void MarkDropCandidates(const float* envelopeAverage, const float* envelope, int32_t lowest,
                        int32_t highest, uint8_t* candidates) {
    SHEEN_INDEPENDENT_BINS
    for (int32_t j = lowest; j <= highest; ++j) {
        candidates[j] = static_cast<double>(envelopeAverage[j]) >
                        2.0 * static_cast<double>(envelope[j + 30]);
    }
}

}  // namespace sheen::SHEEN_STAGE_ISA
