// Radix-2 complex FFT and the real transform built on it: the portable
// reference. Twiddles come from a double-precision recurrence; every rounding
// to single precision happens at a fixed point so results are reproducible
// bit for bit.
//
// The recurrence gives the same values on every call, so for the engine's
// size (the 1024-point real transform and its 512-point complex transform) it
// is run once into tables at load time and the butterflies read those: same
// bits, no sines per call. Other sizes run the recurrence inline.
#include "transforms/real_fft.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "transforms/real_fft_paths.h"
#include "transforms/real_fft_tables.h"
#include "kernels/cpu_features.h"
#include "kernels/isa.h"
#include "kernels/elementary_math.h"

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

int BitReverse(int p, int bits) {
    int q = 0;
    for (int b = 0; b < bits; ++b) q |= ((p >> b) & 1) << (bits - 1 - b);
    return q;
}

void BitReversePermute(float* data, int count) {
    int bits = 0;
    while ((1 << bits) < count) ++bits;
    for (int p = 0; p < count; ++p) {
        const int q = BitReverse(p, bits);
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

double StageTheta(int direction, int m) { return direction * 6.28318530717959 / (2 * m); }

double SplitTheta(int n, int direction) {
    const double theta = 3.141592653589793 / (n / 2);
    return direction > 0 ? theta : -theta;
}

FftTables BuildTables() {
    FftTables t{};
    for (int d = 0; d < 2; ++d) {
        const int direction = d == 0 ? +1 : -1;
        for (int m = 1; m < kFftComplexCount; m *= 2) {
            const TwiddleStep step = MakeTwiddleStep(StageTheta(direction, m));
            double wr = 1.0;
            double wi = 0.0;
            for (int r = 0; r < m; ++r) {
                t.stageWr[d][StageTwiddleIndex(m, r)] = wr;
                t.stageWi[d][StageTwiddleIndex(m, r)] = wi;
                AdvanceTwiddle(step, wr, wi);
            }
        }
        const TwiddleStep step = MakeTwiddleStep(SplitTheta(kFftRealCount, direction));
        double wr = 1.0 + step.wpr;
        double wi = step.wpi;
        for (int k = 1; k < kFftSplitCount; ++k) {
            t.splitWr[d][k] = wr;
            t.splitWi[d][k] = wi;
            AdvanceTwiddle(step, wr, wi);
        }
    }
    for (int p = 0; p < kFftComplexCount; ++p) {
        const int q = BitReverse(p, 9);
        if (q > p) {
            t.swapP[t.swapCount] = static_cast<int16_t>(p);
            t.swapQ[t.swapCount] = static_cast<int16_t>(q);
            ++t.swapCount;
        }
    }
    return t;
}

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

void Butterfly(float* a, float* b, double wr, double wi) {
    ButterflyValues(a[0], a[1], b[0], b[1], wr, wi);
}

// The 512-point transform from the tables. Within a stage every butterfly
// touches its own pair of elements, so running them group by group gives the
// same bits as the offset-by-offset order of the recurrence.
void ComplexFft512FromTables(float* data, int direction) {
    const FftTables& t = FftTwiddles();
    const int d = FftDirectionIndex(direction);
    ExchangePairs(data, t);
    for (int m = 1; m < kFftComplexCount; m *= 2) {
        const double* wr = t.stageWr[d] + StageTwiddleIndex(m, 0);
        const double* wi = t.stageWi[d] + StageTwiddleIndex(m, 0);
        for (int g = 0; g < kFftComplexCount; g += 2 * m)
            for (int r = 0; r < m; ++r) Butterfly(data + 2 * (g + r), data + 2 * (g + r + m), wr[r], wi[r]);
    }
}

void SplitBin(float* data, int n, int k, float c2, double wr, double wi) {
    SplitValues(data[2 * k], data[2 * k + 1], data[n - 2 * k], data[n - 2 * k + 1], c2, wr, wi);
}

// Elements 0 and 1 (DC and Nyquist) before the inverse complex transform,
// after the forward one.
void CombineEnds(float* data, int direction) {
    const float d0 = data[0];
    const float d1 = data[1];
    if (direction > 0) {
        data[0] = d0 + d1;
        data[1] = d0 - d1;
    } else {
        data[0] = 0.5f * (d0 + d1);
        data[1] = 0.5f * (d0 - d1);
    }
}

// RealFft for sizes without tables: the recurrence inline.
void RealFftWithRecurrence(float* data, int n, int direction) {
    const float c2 = direction > 0 ? -0.5f : 0.5f;
    if (direction > 0) ComplexFft(data, n / 2, +1);
    const TwiddleStep step = MakeTwiddleStep(SplitTheta(n, direction));
    double wr = 1.0 + step.wpr;
    double wi = step.wpi;
    for (int k = 1; k < n / 4; ++k) {
        SplitBin(data, n, k, c2, wr, wi);
        AdvanceTwiddle(step, wr, wi);
    }
    CombineEnds(data, direction);
    if (direction <= 0) ComplexFft(data, n / 2, -1);
}

const FftPathTable* TableFor(FftPath path) {
    switch (path) {
        case FftPath::Sse2: return &kSse2FftPath;
        case FftPath::Avx2: return &kAvx2FftPath;
        case FftPath::Neon: return &kNeonFftPath;
        default: return &kPortableFftPath;
    }
}

// The transforms of each instruction set, indexed by Isa: the x86-64
// baseline has SSE2 (a build without it has the portable table in its
// place).
constexpr const FftPathTable* kIsaFftTables[kIsaCount] = {&kSse2FftPath, &kAvx2FftPath,
                                                           &kNeonFftPath};

// Build the tables while the library loads, not in the first frame.
[[maybe_unused]] const FftTables& gTablesAtLoad = FftTwiddles();

}  // namespace

const FftTables& FftTwiddles() {
    static const FftTables tables = BuildTables();
    return tables;
}

void ComplexFft(float* data, int count, int direction) {
    if (count == kFftComplexCount && (direction == 1 || direction == -1)) {
        ComplexFft512FromTables(data, direction);
        return;
    }
    BitReversePermute(data, count);
    for (int m = 1; m < count; m *= 2) {
        const TwiddleStep step = MakeTwiddleStep(StageTheta(direction, m));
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

void RealFft1024Portable(float* data, int direction) {
    const FftTables& t = FftTwiddles();
    const int d = FftDirectionIndex(direction);
    const float c2 = direction > 0 ? -0.5f : 0.5f;
    if (direction > 0) ComplexFft512FromTables(data, +1);
    // Every k owns its four elements.
    for (int k = 1; k < kFftSplitCount; ++k)
        SplitBin(data, kFftRealCount, k, c2, t.splitWr[d][k], t.splitWi[d][k]);
    CombineEnds(data, direction);
    if (direction <= 0) ComplexFft512FromTables(data, -1);
}

void RealFft(float* data, int n, int direction) {
    if (n == kFftRealCount) ActiveFftPathTable().realFft1024(data, direction);
    else RealFftWithRecurrence(data, n, direction);
}

const FftPathTable& ActiveFftPathTable() { return *kIsaFftTables[static_cast<int>(ActiveIsa())]; }
const FftPathTable& FftPathTableOf(FftPath path) { return *TableFor(path); }

const char* FftPathName(FftPath path) {
    switch (path) {
        case FftPath::Portable: return "portable";
        case FftPath::Sse2: return "sse2";
        case FftPath::Avx2: return "avx2";
        case FftPath::Neon: return "neon";
    }
    return "unknown";
}

bool CpuSupportsFftPath(FftPath path) {
    switch (path) {
        case FftPath::Portable: return true;
        case FftPath::Sse2: return CpuHas(CpuFeature::Sse2);
        case FftPath::Avx2: return CpuHas(CpuFeature::Avx2);
        case FftPath::Neon:
#if defined(__aarch64__) && defined(__ARM_NEON)
            return true;  // part of every AArch64 CPU
#else
            return false;
#endif
    }
    return false;
}


}  // namespace sheen
