/*
 * Checks the real and complex FFTs against slow double-precision sums, closed-form spectra and
 * frozen output hashes. The tests fill a float buffer with seeded noise or a known signal, work
 * out the expected values first, because the transforms overwrite their input, and then compare
 * element by element. Tolerances grow with the transform length. Two tests go further than
 * tolerances: one holds the twiddle sines to MPFR's correctly rounded results, the other pins the
 * exact output bits that depend on them.
 */
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transforms/real_fft.h"
#include "kernels/elementary_math.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Deterministic values in [-1, 1).
std::vector<float> NoiseSignal(int n, uint32_t seed) {
    std::vector<float> x(static_cast<size_t>(n));
    uint32_t state = seed;
    for (float& v : x) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same sequence on every
        // platform. The frozen hashes rest on these constants.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, recentred, fit a float's significand, so conversion and division are
        // exact: 0 gives -1.0 and 2^24 - 1 gives 8388607/8388608, just below 1.
        v = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) /
            static_cast<float>(1 << 23);
    }
    return x;
}

// Direct positive-exponent DFT of real data, packed like RealFft's output.
std::vector<double> DirectRealDft(const std::vector<float>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<double> packed(static_cast<size_t>(n), 0.0);
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int j = 0; j < n; ++j) {
            // Taking j*k modulo n keeps the angle below one turn, where the library cosine and
            // sine lose no accuracy to a large argument. With n = 8, j = 5 and k = 3, 15 becomes
            // 7, the same point on the circle.
            const double angle = kTwoPi * static_cast<double>((static_cast<int64_t>(j) * k) % n) / n;
            re += x[j] * std::cos(angle);
            im += x[j] * std::sin(angle);
        }
        // For real input, bins 0 and n/2 have no imaginary part, so both real parts share the
        // first pair and the n/2 + 1 bins fit in n elements.
        if (k == 0) packed[0] = re;
        else if (k == n / 2) packed[1] = re;
        else {
            packed[2 * k] = re;
            packed[2 * k + 1] = im;
        }
    }
    return packed;
}

double MaxAbs(const std::vector<double>& v) {
    double m = 0.0;
    for (double e : v) m = std::max(m, std::fabs(e));
    return m;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<double>& expected,
                double tolerance) {
    // A fatal assertion leaves only this helper, before the loop could index past the shorter
    // vector; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

uint64_t HashBits(const std::vector<float>& v) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (float f : v) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            // Bytes are taken by shifting, lowest first, so the hash does not depend on the
            // machine's byte order. Hashing bits rather than values also tells -0.0 from 0.0.
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

TEST(RealFft, ForwardOfReferenceSignals) {
    constexpr int n = 1024;
    struct Case {
        const char* name;
        double (*signal)(int j);
        double (*expected)(int element);
    };
    // Expected values are indexed by packed element: 0 and 1 are the real parts of bins 0 and 512,
    // then 2k and 2k + 1 hold bin k. A unit cosine in bin 5 therefore puts n/2 = 512 in element
    // 10, and a sine puts it in element 11.
    const Case cases[] = {
        {"impulse", [](int j) { return j == 0 ? 1.0 : 0.0; },
         [](int e) { return (e < 2 || e % 2 == 0) ? 1.0 : 0.0; }},
        {"constant", [](int) { return 1.0; },
         [](int e) { return e == 0 ? 1024.0 : 0.0; }},
        {"cos bin 5", [](int j) { return std::cos(kTwoPi * 5 * j / n); },
         [](int e) { return e == 10 ? 512.0 : 0.0; }},
        // Positive exponent: the sine shows up with a positive imaginary part.
        {"sin bin 5", [](int j) { return std::sin(kTwoPi * 5 * j / n); },
         [](int e) { return e == 11 ? 512.0 : 0.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> data(n);
        std::vector<double> expected(n);
        for (int j = 0; j < n; ++j) {
            data[j] = static_cast<float>(c.signal(j));
            expected[j] = c.expected(j);
        }
        sheen::RealFft(data.data(), n, +1);
        ExpectNear(data, expected, 2e-4);
    }
}

TEST(RealFft, ForwardOfImpulseIsExact) {
    std::vector<float> data(1024, 0.0f);
    data[0] = 1.0f;
    sheen::RealFft(data.data(), 1024, +1);
    // Float equality accepts -0.0 as zero, so the sign of the empty imaginary parts is left open.
    for (int e = 0; e < 1024; ++e)
        ASSERT_EQ(data[e], (e < 2 || e % 2 == 0) ? 1.0f : 0.0f) << "element " << e;
}

TEST(RealFft, ForwardMatchesDirectDft) {
    for (int n : {4, 8, 16, 64, 256, 1024}) {
        SCOPED_TRACE(n);
        std::vector<float> data = NoiseSignal(n, 17u + static_cast<uint32_t>(n));
        const std::vector<double> expected = DirectRealDft(data);
        sheen::RealFft(data.data(), n, +1);
        ExpectNear(data, expected, 2e-7 * n);
    }
}

TEST(RealFft, InverseMatchesDocumentedFormula) {
    for (int n : {4, 8, 32, 1024}) {
        SCOPED_TRACE(n);
        const std::vector<float> packed = NoiseSignal(n, 99u + static_cast<uint32_t>(n));
        std::vector<double> expected(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            // Bins 0 and n/2 count half, while the bins between them enter at full weight. The n/2
            // term is its real part times cos(pi * j), hence the alternating sign.
            double y = 0.5 * (packed[0] + (j % 2 == 0 ? 1.0 : -1.0) * packed[1]);
            for (int k = 1; k < n / 2; ++k) {
                const double angle =
                    kTwoPi * static_cast<double>((static_cast<int64_t>(j) * k) % n) / n;
                y += packed[2 * k] * std::cos(angle) + packed[2 * k + 1] * std::sin(angle);
            }
            expected[j] = y;
        }
        std::vector<float> data = packed;
        sheen::RealFft(data.data(), n, -1);
        ExpectNear(data, expected, 2e-7 * n);
    }
}

TEST(RealFft, InverseOfForwardGivesHalfLengthTimesInput) {
    for (int n : {4, 16, 1024}) {
        SCOPED_TRACE(n);
        const std::vector<float> x = NoiseSignal(n, 5u + static_cast<uint32_t>(n));
        std::vector<float> data = x;
        sheen::RealFft(data.data(), n, +1);
        sheen::RealFft(data.data(), n, -1);
        std::vector<double> expected(x.begin(), x.end());
        // Neither direction normalises, so a round trip scales the input by n/2: by 2 for n = 4
        // and by 512 for n = 1024.
        for (double& e : expected) e *= n / 2;
        ExpectNear(data, expected, 1e-6 * n);
    }
}

// Every sine the 1024-point transforms ask for; the golden bits below depend
// on each of them being correctly rounded.
TEST(RealFft, TwiddleSinesAreCorrectlyRounded) {
    std::vector<double> angles;
    for (int direction : {+1, -1}) {
        // The angles run from pi at m = 1 down to pi/256 at m = 256. The shorter literal is a
        // different double from kTwoPi, and correct rounding is checked for these exact arguments,
        // so the two are not interchangeable.
        for (int m = 1; m < 512; m *= 2) angles.push_back(direction * 6.28318530717959 / (2 * m));
        angles.push_back(direction * 3.141592653589793 / 512);
    }
    mpfr_t value;
    // 53 bits is a double's precision, so loading x and reading the result back are exact and the
    // sine is rounded only once. A wider value would be rounded a second time on the way out.
    mpfr_init2(value, 53);
    for (double theta : angles) {
        for (double x : {theta, theta * 0.5}) {
            mpfr_set_d(value, x, MPFR_RNDN);
            mpfr_sin(value, value, MPFR_RNDN);
            EXPECT_EQ(sheen::CrSin(x), mpfr_get_d(value, MPFR_RNDN)) << "sin(" << x << ")";
        }
    }
    mpfr_clear(value);
}

// Frozen output bits of one forward and one inverse 1024-point transform, so
// that later speed work cannot change a single rounding unnoticed.
TEST(RealFft, GoldenBits) {
    std::vector<float> data = NoiseSignal(1024, 2024u);
    sheen::RealFft(data.data(), 1024, +1);
    EXPECT_EQ(HashBits(data), 0x48578dad03db5f52ull) << std::hex << HashBits(data);
    // The inverse runs on the forward output, so a changed forward rounding will normally show in
    // both hashes; a mismatch in the second alone points to the inverse.
    sheen::RealFft(data.data(), 1024, -1);
    EXPECT_EQ(HashBits(data), 0x5da176d897d22fb5ull) << std::hex << HashBits(data);
}

std::vector<double> DirectComplexDft(const std::vector<float>& z, int direction) {
    const int count = static_cast<int>(z.size() / 2);
    std::vector<double> out(z.size(), 0.0);
    for (int k = 0; k < count; ++k) {
        for (int j = 0; j < count; ++j) {
            const double angle = direction * kTwoPi *
                                 static_cast<double>((static_cast<int64_t>(j) * k) % count) / count;
            const double c = std::cos(angle);
            const double s = std::sin(angle);
            // Complex product of the sample with cos + i sin, left unscaled; direction only flips
            // the sign of the sine.
            out[2 * k] += z[2 * j] * c - z[2 * j + 1] * s;
            out[2 * k + 1] += z[2 * j] * s + z[2 * j + 1] * c;
        }
    }
    return out;
}

TEST(ComplexFft, MatchesDirectDftInBothDirections) {
    for (int count : {1, 2, 4, 8, 64, 512}) {
        for (int direction : {+1, -1}) {
            SCOPED_TRACE(testing::Message() << "count " << count << " direction " << direction);
            std::vector<float> data = NoiseSignal(2 * count, 7u + static_cast<uint32_t>(count));
            const std::vector<double> expected = DirectComplexDft(data, direction);
            sheen::ComplexFft(data.data(), count, direction);
            // The constant term keeps the bound usable for tiny sizes: about 1.2e-6 for one point,
            // against about 1.03e-4 for 512.
            ExpectNear(data, expected, 2e-7 * count + 1e-6);
        }
    }
}

}  // namespace
