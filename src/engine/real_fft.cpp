// Radix-2 complex FFT and the real transform built on it. Twiddles come from
// a double-precision recurrence; every rounding to single precision happens at
// a fixed point so results are reproducible bit for bit.
//
// The recurrence gives the same values on every call, so for the sizes the
// engine uses (complex transforms up to 512 points, the 1024-point real
// transform) it is run once into tables at load time and the butterflies read
// those: same bits, no sines per call. Other sizes run the recurrence inline.
#include "engine/real_fft.h"

#include <cstdint>
#include <cstring>

#include "kernels/elementary_math.h"
#include "kernels/vector_kernels_table.h"

namespace sheen {
namespace {

// Step of the twiddle recurrence w <- w * e^(i theta): wpr = cos(theta) - 1
// formed as -2 sin^2(theta/2) to keep precision for small angles.
struct TwiddleStep {
    double wpr;
    double wpi;
};

TwiddleStep MakeTwiddleStep(double theta) {
    const double s = CrSin(theta * 0.5);
    return {s * (-2.0) * s, CrSin(theta)};
}

void AdvanceTwiddle(const TwiddleStep& step, double& wr, double& wi) {
    const double oldWr = wr;
    wr = wr + (wr * step.wpr - wi * step.wpi);
    wi = wi + (wi * step.wpr + oldWr * step.wpi);
}

void BitReversePermute(float* data, int count) {
    int bits = 0;
    while ((1 << bits) < count) ++bits;
    for (int p = 0; p < count; ++p) {
        int q = 0;
        for (int b = 0; b < bits; ++b) q |= ((p >> b) & 1) << (bits - 1 - b);
        if (q > p) {
            const float re = data[2 * p];
            const float im = data[2 * p + 1];
            data[2 * p] = data[2 * q];
            data[2 * p + 1] = data[2 * q + 1];
            data[2 * q] = re;
            data[2 * q + 1] = im;
        }
    }
}

constexpr int kTableComplexCount = 512;  // largest complex transform with tables
constexpr int kTableRealCount = 2 * kTableComplexCount;

double StageTheta(int direction, int m) { return direction * 6.28318530717959 / (2 * m); }

struct FftTables {
    // [direction: 0 = +1, 1 = -1]; stage m's twiddles for r = 0 ... m - 1 start
    // at pair m - 1, as interleaved (wr, wi).
    alignas(64) double stage[2][2 * (kTableComplexCount - 1)];
    // [direction: 0 forward, 1 inverse]; RealFft's w for k at entry k of the
    // real and imaginary rows (entry 0 unused).
    alignas(64) double realWr[2][kTableRealCount / 4];
    alignas(64) double realWi[2][kTableRealCount / 4];
    // Bit-reversal exchanges of the 512-point permutation, p < q.
    int16_t swapP[kTableComplexCount / 2];
    int16_t swapQ[kTableComplexCount / 2];
    int swapCount = 0;

    FftTables() {
        for (int d = 0; d < 2; ++d) {
            const int direction = d == 0 ? +1 : -1;
            for (int m = 1; m < kTableComplexCount; m *= 2) {
                const TwiddleStep step = MakeTwiddleStep(StageTheta(direction, m));
                double wr = 1.0;
                double wi = 0.0;
                double* w = stage[d] + 2 * (m - 1);
                for (int r = 0; r < m; ++r) {
                    w[2 * r] = wr;
                    w[2 * r + 1] = wi;
                    AdvanceTwiddle(step, wr, wi);
                }
            }
            double theta = 3.141592653589793 / (kTableRealCount / 2);
            if (d == 1) theta = -theta;
            const TwiddleStep step = MakeTwiddleStep(theta);
            double wr = 1.0 + step.wpr;
            double wi = step.wpi;
            realWr[d][0] = realWi[d][0] = 0.0;  // k = 0 is not a twiddle
            for (int k = 1; k < kTableRealCount / 4; ++k) {
                realWr[d][k] = wr;
                realWi[d][k] = wi;
                AdvanceTwiddle(step, wr, wi);
            }
        }
        for (int p = 0; p < kTableComplexCount; ++p) {
            int q = 0;
            for (int b = 0; b < 9; ++b) q |= ((p >> b) & 1) << (8 - b);
            if (q > p) {
                swapP[swapCount] = static_cast<int16_t>(p);
                swapQ[swapCount] = static_cast<int16_t>(q);
                ++swapCount;
            }
        }
    }
};

const FftTables& Tables() {
    static const FftTables tables;
    return tables;
}

// Build the tables while the library loads, not in the first frame.
[[maybe_unused]] const FftTables& gTablesAtLoad = Tables();

// Moves each complex value as one 8-byte unit: a pure permutation of bits.
void ExchangePairs(float* data, const FftTables& t) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
    for (int i = 0; i < t.swapCount; ++i) {
        unsigned char* a = bytes + 8 * t.swapP[i];
        unsigned char* b = bytes + 8 * t.swapQ[i];
        uint64_t va;
        uint64_t vb;
        std::memcpy(&va, a, 8);
        std::memcpy(&vb, b, 8);
        std::memcpy(a, &vb, 8);
        std::memcpy(b, &va, 8);
    }
}

// Stages from the tables. Within a stage every butterfly touches its own pair
// of elements, so running them group by group gives the same bits as the
// offset-by-offset order of the recurrence.
void ComplexFftFromTables(float* data, int count, int direction) {
    const FftTables& t = Tables();
    if (count == kTableComplexCount) ExchangePairs(data, t);
    else BitReversePermute(data, count);
    const double* stages = t.stage[direction > 0 ? 0 : 1];
    const KernelTable& kernels = ActiveKernels();
    for (int m = 1; m < count; m *= 2) kernels.FftStage(data, count, m, stages + 2 * (m - 1));
}

// One k of RealFft's split step: bins k and n/2 - k from the half-length
// complex transform.
inline void SplitOne(float* data, int n, int k, float c2, double wr, double wi) {
    const int i1 = 2 * k;
    const int i2 = 2 * k + 1;
    const int i3 = n - 2 * k;
    const int i4 = n - 2 * k + 1;
    const float h1r = 0.5f * (data[i1] + data[i3]);
    const float h1i = 0.5f * (data[i2] - data[i4]);
    const float h2r = -(c2 * (data[i2] + data[i4]));
    const float h2i = c2 * (data[i1] - data[i3]);
    const double h1rD = h1r;
    const double h1iD = h1i;
    const double h2rD = h2r;
    const double h2iD = h2i;
    data[i1] = static_cast<float>((h1rD + wr * h2rD) - wi * h2iD);
    data[i2] = static_cast<float>((h1iD + wr * h2iD) + wi * h2rD);
    data[i3] = static_cast<float>((h1rD - wr * h2rD) + wi * h2iD);
    data[i4] = static_cast<float>((wr * h2iD - h1iD) + wi * h2rD);
}

// The split step with the twiddle recurrence inline (sizes without tables).
void SplitWithRecurrence(float* data, int n, float c2, double theta) {
    const TwiddleStep step = MakeTwiddleStep(theta);
    double wr = 1.0 + step.wpr;
    double wi = step.wpi;
    for (int k = 1; k < n / 4; ++k) {
        SplitOne(data, n, k, c2, wr, wi);
        AdvanceTwiddle(step, wr, wi);
    }
}

// a, b = a + w*b, a - w*b; the product formed in double, rounded per part.
inline void Butterfly(float* a, float* b, double wr, double wi) {
    const double br = b[0];
    const double bi = b[1];
    const float tr = static_cast<float>(wr * br - wi * bi);
    const float ti = static_cast<float>(wr * bi + wi * br);
    b[0] = a[0] - tr;
    b[1] = a[1] - ti;
    a[0] = a[0] + tr;
    a[1] = a[1] + ti;
}

}  // namespace

void FftStageScalar(float* data, int count, int m, const double* twiddles) {
    for (int g = 0; g < count; g += 2 * m) {
        for (int r = 0; r < m; ++r) {
            const double wr = twiddles[2 * r];
            const double wi = twiddles[2 * r + 1];
            Butterfly(data + 2 * (g + r), data + 2 * (g + r + m), wr, wi);
        }
    }
}

void RealFftSplitScalar(float* data, int n, float c2, const double* wr, const double* wi,
                        int kBegin, int kEnd) {
    for (int k = kBegin; k < kEnd; ++k) SplitOne(data, n, k, c2, wr[k], wi[k]);
}

void RealFftSplitScalarAll(float* data, int n, float c2, const double* wr, const double* wi) {
    RealFftSplitScalar(data, n, c2, wr, wi, 1, n / 4);
}

void ComplexFft(float* data, int count, int direction) {
    if (count <= kTableComplexCount && (direction == 1 || direction == -1)) {
        ComplexFftFromTables(data, count, direction);
        return;
    }
    BitReversePermute(data, count);
    for (int m = 1; m < count; m *= 2) {
        const double theta = direction * 6.28318530717959 / (2 * m);
        const TwiddleStep step = MakeTwiddleStep(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (int r = 0; r < m; ++r) {
            for (int g = 0; g < count; g += 2 * m) {
                Butterfly(data + 2 * (g + r), data + 2 * (g + r + m), wr, wi);
            }
            AdvanceTwiddle(step, wr, wi);
        }
    }
}

void RealFft(float* data, int n, int direction) {
    double theta = 3.141592653589793 / (n / 2);
    float c2;
    if (direction > 0) {
        c2 = -0.5f;
        ComplexFft(data, n / 2, +1);
    } else {
        c2 = 0.5f;
        theta = -theta;
    }

    if (n == kTableRealCount) {
        // Every k owns its four elements, so a path may take them in any grouping.
        const FftTables& t = Tables();
        const int d = direction > 0 ? 0 : 1;
        ActiveKernels().RealFftSplit(data, n, c2, t.realWr[d], t.realWi[d]);
    } else {
        SplitWithRecurrence(data, n, c2, theta);
    }

    const float d0 = data[0];
    const float d1 = data[1];
    if (direction > 0) {
        data[0] = d0 + d1;
        data[1] = d0 - d1;
    } else {
        data[0] = 0.5f * (d0 + d1);
        data[1] = 0.5f * (d0 - d1);
        ComplexFft(data, n / 2, -1);
    }
}

}  // namespace sheen
