// Per-bin decay and trend ratios from the magnitude history, one channel per
// frame, learned only where the bin stands clearly above its floor.
#include "analysis/spectral_state.h"
#include "kernels/branch_free.h"
#include "kernels/vector_kernels.h"

namespace sheen {

namespace {

// Working rows; rows 3 and 0 carry the tail estimates later in the frame.
constexpr int kCapRow = 1;
constexpr int kWorkRowA = 4;
constexpr int kWorkRowB = 5;
constexpr int kWorkRowC = 6;

int SlotAt(const SpectralState& s, int lag) { return static_cast<int>(s.historySlot[lag]); }

// cap[k] = 248.32 / ((k * slope)^2 + 256)
void BuildDecayCap(float slope, float* cap, int n) {
    for (int k = 0; k < n; ++k) {
        float x = static_cast<float>(k) * slope;
        x = x * x;
        cap[k] = x + 256.0f;
    }
    VecRecip(cap, n);
    VecScaleInPlace(248.32f, cap, n);
}

// ratio = num * 1 / (den + 1e-5)
void Ratio(const float* num, const float* den, float* ratio, int n) {
    VecAddConst(1e-5f, den, ratio, n);
    VecRecip(ratio, n);
    VecMulInPlace(num, ratio, n);
}

// trend = (x0 * older) * 1 / (mid^2 + 1e-5)
void Trend(const float* x0, const float* mid, const float* older, float* trend, float* work,
           int n) {
    VecSquare(mid, work, n);
    VecAddConstInPlace(1e-5f, work, n);
    VecRecip(work, n);
    VecMul(x0, older, trend, n);
    VecMulInPlace(work, trend, n);
}

}  // namespace

void UpdateDecayEstimates(SpectralState& s, const MagnitudeHistory& magnitudeHistory) {
    const int n = s.binCount;
    float* cap = s.scratch[kCapRow];
    float* a = s.scratch[kWorkRowA];
    float* b = s.scratch[kWorkRowB];
    float* t = s.scratch[kWorkRowC];

    BuildDecayCap(s.decayCapSlope, cap, n);

    int c;
    if (s.decayChannelToggle == 0) {
        c = 0;
        s.decayChannelToggle = 1;
    } else {
        c = 1;
        s.decayChannelToggle = 0;
    }

    const float* x0 = magnitudeHistory[c][SlotAt(s, 0)];
    const float* xa = magnitudeHistory[c][SlotAt(s, s.decayLagNear / 2)];
    const float* xb = magnitudeHistory[c][SlotAt(s, s.decayLagNear)];
    const float* xc = magnitudeHistory[c][SlotAt(s, s.decayLagFar)];
    const float* floor = s.magnitudeFloor[c];

    // rho = FastPow(min(r1^2, r2), 1/20): per-frame ratio over 20 frames.
    Ratio(xa, xb, a, n);
    Ratio(xb, xc, b, n);
    VecSquare(a, a, n);
    VecMin(a, b, a, n);
    VecFastPow(s.decayRootExponent, a, n);
    const float* rho = a;

    float* decay = s.decayRatio[c];
    // Both candidates, then selects: the conditions follow the music from bin
    // to bin, so branches would mispredict; the loop also vectorises.
    for (int k = 0; k < n; ++k) {
        const float blended = static_cast<float>(0.999 * decay[k] + 0.001 * rho[k]);
        const float grown = static_cast<float>(1.001 * decay[k]);
        const float updated = SelectFloat(decay[k] > rho[k], blended, grown);
        const bool learn = (x0[k] > 4.0f * floor[k]) & (cap[k] > rho[k]);
        decay[k] = SelectFloat(learn, updated, decay[k]);
    }
    VecMinInPlace(cap, decay, n);
    VecMaxConst(0.5f, decay, n);

    // tau = min(t2, t1): the current frame against the trend of two older ones.
    Trend(x0, xa, xb, a, t, n);
    Trend(x0, xb, xc, b, t, n);
    VecMinInPlace(b, a, n);
    const float* tau = a;

    float* trend = s.trendRatio[c];
    for (int k = 0; k < n; ++k) {  // branch-free, as above
        const float blended = static_cast<float>(0.99 * trend[k] + 0.01 * tau[k]);
        const float grown = static_cast<float>(1.025 * trend[k]);
        const float updated = SelectFloat(trend[k] > tau[k], blended, grown);
        const bool learn = (x0[k] > 4.0f * floor[k]) & (tau[k] < 0.98f);
        trend[k] = SelectFloat(learn, updated, trend[k]);
    }
    VecClamp(0.98f, 0.001f, trend, n);
}

}  // namespace sheen
