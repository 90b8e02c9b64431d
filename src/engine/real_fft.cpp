// Radix-2 complex FFT and the real transform built on it. Twiddles come from
// a double-precision recurrence (no tables); every rounding to single
// precision happens at a fixed point so results are reproducible bit for bit.
#include "engine/real_fft.h"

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

}  // namespace

void ComplexFft(float* data, int count, int direction) {
    BitReversePermute(data, count);
    for (int m = 1; m < count; m *= 2) {
        const double theta = direction * 6.28318530717959 / (2 * m);
        const TwiddleStep step = MakeTwiddleStep(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (int r = 0; r < m; ++r) {
            for (int g = 0; g < count; g += 2 * m) {
                float* a = data + 2 * (g + r);
                float* b = data + 2 * (g + r + m);
                const double br = b[0];
                const double bi = b[1];
                const float tr = static_cast<float>(wr * br - wi * bi);
                const float ti = static_cast<float>(wr * bi + wi * br);
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] = a[0] + tr;
                a[1] = a[1] + ti;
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

    const TwiddleStep step = MakeTwiddleStep(theta);
    double wr = 1.0 + step.wpr;
    double wi = step.wpi;
    for (int k = 1; k < n / 4; ++k) {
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
        AdvanceTwiddle(step, wr, wi);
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
