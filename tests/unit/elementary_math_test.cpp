// Compares the correctly rounded functions with MPFR evaluated at the target
// precision and exponent range (so MPFR itself rounds once, subnormals
// included), on the argument sets the effect uses, special values, arguments
// that are hard to reduce or to round, and many random arguments.
#include "kernels/elementary_math.h"
#include "kernels/isa.h"
#include "elementary_math_cases.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace elementary_math_cases;
using sheen::CrAtanf;
using sheen::CrAtanfBatch;
using sheen::CrCosf;
using sheen::CrSinCosf;
using sheen::CrSinCosfBatch;
using sheen::CrLog10f;
using sheen::CrPowf;
using sheen::CrSin;
using sheen::CrSinf;

using MpfrUnary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// MPFR keeps neither payload nor sign for a NaN, so two NaNs of differing bits count as equal.
// Everything else is compared by its bits, which tells -0 from +0.
bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

// Restricts MPFR's exponent range to that of the target format while alive.
class TargetRange {
 public:
  // The exponent range is library state in MPFR and not a property of one number, so the old
  // limits are saved before the body changes them. Declare the object before the MPFR work it
  // governs and keep it alive until the result has been read out.
  TargetRange(mpfr_exp_t emin, mpfr_exp_t emax) : oldMin_(mpfr_get_emin()), oldMax_(mpfr_get_emax()) {
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
  ~TargetRange() {
    mpfr_set_emin(oldMin_);
    mpfr_set_emax(oldMax_);
  }

 private:
  mpfr_exp_t oldMin_, oldMax_;
};

// Turns a raw MPFR result into the float a correctly rounded function must return. The ternary
// value says on which side of the exact result the first rounding fell. mpfr_subnormalize needs it
// when it cuts a tiny result to fewer bits, since a plain second rounding could go the wrong way
// on an apparent tie. The final conversion is then exact. The caller's TargetRange must still be
// in force.
float RoundResult(mpfr_t r, int ternary) {
  ternary = mpfr_check_range(r, ternary, MPFR_RNDN);
  mpfr_subnormalize(r, ternary, MPFR_RNDN);
  return mpfr_get_flt(r, MPFR_RNDN);
}

float Reference(MpfrUnary fn, float x) {
  // MPFR significands lie in [0.5, 1), so its exponents are one higher than the usual notation.
  // The smallest positive value is 0.5 * 2^-148 = 2^-149, the least subnormal float, and the limit
  // 128 keeps results below 2^128.
  TargetRange range(-148, 128);
  mpfr_t a, r;
  // With 24 bits, the significand width of a float, the argument is stored exactly and fn rounds
  // straight to float precision. A wider result would be rounded a second time on the way out.
  mpfr_init2(a, 24);
  mpfr_init2(r, 24);
  mpfr_set_flt(a, x, MPFR_RNDN);
  float result = RoundResult(r, fn(r, a, MPFR_RNDN));
  mpfr_clear(a);
  mpfr_clear(r);
  return result;
}

// Works as Reference does, with two exact 24-bit inputs. Special cases such as NaN to the power 0
// are left to mpfr_pow.
float ReferencePow(float x, float y) {
  TargetRange range(-148, 128);
  mpfr_t a, b, r;
  mpfr_init2(a, 24);
  mpfr_init2(b, 24);
  mpfr_init2(r, 24);
  mpfr_set_flt(a, x, MPFR_RNDN);
  mpfr_set_flt(b, y, MPFR_RNDN);
  float result = RoundResult(r, mpfr_pow(r, a, b, MPFR_RNDN));
  mpfr_clear(a);
  mpfr_clear(b);
  mpfr_clear(r);
  return result;
}

double ReferenceSin(double x) {
  // The same off-by-one exponents for double: 0.5 * 2^-1073 is 2^-1074, the least subnormal
  // double.
  TargetRange range(-1073, 1024);
  mpfr_t a, r;
  mpfr_init2(a, 53);
  mpfr_init2(r, 53);
  mpfr_set_d(a, x, MPFR_RNDN);
  // Repeats the steps of RoundResult at 53 bits, because that helper ends in a conversion to
  // float. The ternary value from the range check has to be passed on to mpfr_subnormalize.
  int ternary = mpfr_check_range(r, mpfr_sin(r, a, MPFR_RNDN), MPFR_RNDN);
  mpfr_subnormalize(r, ternary, MPFR_RNDN);
  double result = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clear(a);
  mpfr_clear(r);
  return result;
}

// Pairs a function under test with the MPFR function that defines its right answer, so one
// checking loop serves them all.
struct UnaryFunction {
  const char* name;
  float (*cr)(float);
  MpfrUnary reference;
};

const UnaryFunction kSinf{"sinf", CrSinf, mpfr_sin};
const UnaryFunction kCosf{"cosf", CrCosf, mpfr_cos};
const UnaryFunction kAtanf{"atanf", CrAtanf, mpfr_atan};
const UnaryFunction kLog10f{"log10f", CrLog10f, mpfr_log10};
const UnaryFunction kUnaryFunctions[] = {kSinf, kCosf, kAtanf, kLog10f};

// Collects mismatches and reports the first few with full precision.

void CheckUnary(const UnaryFunction& f, const std::vector<float>& args, const std::string& what) {
  // The log raises the test failure in its destructor, so a whole argument set is run before the
  // mismatches are reported together.
  MismatchLog log(std::string(f.name) + " " + what);
  for (float x : args) {
    float got = f.cr(x);
    float want = Reference(f.reference, x);
    // The %a format prints hexadecimal floats, which show the exact value, so a failing argument
    // can be pasted back as a literal.
    log.Check(Same(got, want), "%s(%a) = %a, expected %a", f.name, x, got, want);
  }
}

void CheckPow(const std::vector<std::pair<float, float>>& args, const std::string& what) {
  MismatchLog log("powf " + what);
  for (auto [x, y] : args) {
    float got = CrPowf(x, y);
    float want = ReferencePow(x, y);
    log.Check(Same(got, want), "powf(%a, %a) = %a, expected %a", x, y, got, want);
  }
}

void CheckSin(const std::vector<double>& args, const std::string& what) {
  MismatchLog log("sin " + what);
  for (double x : args) {
    double got = CrSin(x);
    double want = ReferenceSin(x);
    log.Check(Same(got, want), "sin(%a) = %a, expected %a", x, got, want);
  }
}

// ---- argument sets the effect uses ----------------------------------------

TEST(ElementaryMathUsage, FftTwiddles) {
  std::vector<double> args;
  for (int m = 1; m <= 512; m *= 2) {
    for (double sign : {1.0, -1.0}) {
      // This equals plus or minus pi / m: m = 1 gives about pi and m = 512 about pi / 512. The
      // literal has 15 digits and is kept as written, because a more precise one would yield other
      // doubles and test other arguments.
      double theta = sign * 6.28318530717959 / (2 * m);
      args.push_back(theta);
      args.push_back(theta * 0.5);
    }
  }
  // Nearly the angles of m = 512 above, but derived from a longer literal, so the doubles differ
  // in their last bits.
  for (double theta : {3.141592653589793 / 512, -3.141592653589793 / 512}) {
    args.push_back(theta);
    args.push_back(theta * 0.5);
  }
  CheckSin(args, "twiddles");
}

TEST(ElementaryMathUsage, Window) {
  std::vector<float> args;
  // The product is rounded to float before the division, and that order decides the exact argument
  // bits. The angles run from 0 to 511 * 2 pi / 1023, just short of pi.
  for (int i = 0; i < 512; ++i) args.push_back((static_cast<float>(i) * 6.2831855f) / 1023.0f);
  CheckUnary(kCosf, args, "window");
}

TEST(ElementaryMathUsage, LogisticCurve) {
  std::vector<std::pair<float, float>> args;
  for (int k = 0; k < 256; ++k) {
    // The exponent falls from 4.275 at k = 0 to about -109.28 at k = 255. The results therefore
    // pass through the subnormal floats and end at zero.
    args.push_back({2.7182817f, static_cast<float>((k * 46.875 - 450) * (-0.0095))});
  }
  CheckPow(args, "logistic");
}

TEST(ElementaryMathUsage, DenseUsedRanges) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<float> angle(-20.0f, 20.0f);
  std::uniform_real_distribution<float> decade(-5.0f, 6.0f);
  std::vector<float> angles, positives, quotients;
  for (int i = 0; i < 60000; ++i) {
    angles.push_back(angle(rng));
    // Drawing the power of ten uniformly gives each decade about the same number of arguments. A
    // uniform draw up to 1e6 would leave hardly any below 1.
    positives.push_back(static_cast<float>(std::pow(10.0, decade(rng))));
    // Odd i gives a positive quotient and even i a negative one.
    quotients.push_back(static_cast<float>(std::pow(10.0, decade(rng)) * (i % 2 ? 1 : -1)));
  }
  CheckUnary(kSinf, angles, "|x| <= 20");
  CheckUnary(kCosf, angles, "|x| <= 20");
  CheckUnary(kAtanf, quotients, "quotients");
  CheckUnary(kLog10f, positives, "1e-5 .. 1e6");
}

// ---- special values -------------------------------------------------------

TEST(ElementaryMathSpecial, UnaryFunctions) {
  struct Case {
    float (*fn)(float);
    const char* name;
    float x;
    float expected;
  };
  const float kHalfPiUp = 0x1.921fb6p0f;  // nearest float to pi/2
  const Case cases[] = {
      {CrSinf, "sinf", 0.0f, 0.0f},          {CrSinf, "sinf", -0.0f, -0.0f},
      {CrSinf, "sinf", kInf, kNan},          {CrSinf, "sinf", -kInf, kNan},
      {CrSinf, "sinf", kNan, kNan},          {CrSinf, "sinf", 0x1p-149f, 0x1p-149f},
      {CrSinf, "sinf", -0x1p-149f, -0x1p-149f},
      {CrCosf, "cosf", 0.0f, 1.0f},          {CrCosf, "cosf", -0.0f, 1.0f},
      {CrCosf, "cosf", kInf, kNan},          {CrCosf, "cosf", kNan, kNan},
      {CrAtanf, "atanf", 0.0f, 0.0f},        {CrAtanf, "atanf", -0.0f, -0.0f},
      {CrAtanf, "atanf", kInf, kHalfPiUp},   {CrAtanf, "atanf", -kInf, -kHalfPiUp},
      {CrAtanf, "atanf", kNan, kNan},        {CrAtanf, "atanf", 0x1p-149f, 0x1p-149f},
      {CrAtanf, "atanf", 1.0f, 0x1.921fb6p-1f},
      {CrLog10f, "log10f", 1.0f, 0.0f},      {CrLog10f, "log10f", 0.0f, -kInf},
      {CrLog10f, "log10f", -0.0f, -kInf},    {CrLog10f, "log10f", -1.0f, kNan},
      {CrLog10f, "log10f", -0x1p-149f, kNan}, {CrLog10f, "log10f", -kInf, kNan},
      {CrLog10f, "log10f", kInf, kInf},      {CrLog10f, "log10f", kNan, kNan},
  };
  for (const Case& c : cases) {
    float got = c.fn(c.x);
    EXPECT_TRUE(Same(got, c.expected)) << c.name << "(" << c.x << ") = " << got << ", expected " << c.expected;
  }
  EXPECT_EQ(Bits(CrLog10f(1.0f)), 0u) << "log10(1) must be +0";
}

TEST(ElementaryMathSpecial, Sin) {
  const double kDoubleInf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(CrSin(kDoubleInf)));
  EXPECT_TRUE(std::isnan(CrSin(-kDoubleInf)));
  EXPECT_TRUE(std::isnan(CrSin(std::numeric_limits<double>::quiet_NaN())));
  // Compared by bits because == would accept a zero of the wrong sign.
  EXPECT_EQ(Bits(CrSin(0.0)), Bits(0.0));
  EXPECT_EQ(Bits(CrSin(-0.0)), Bits(-0.0));
  // For so small an x the cubic term of the sine is far below half a unit in the last place, so
  // the result must be x itself.
  EXPECT_EQ(CrSin(0x1p-1074), 0x1p-1074);
}

TEST(ElementaryMathSpecial, Pow) {
  // Each case also goes through MPFR, which follows the same special-case rules.
  const float m = std::numeric_limits<float>::max();
  // With a negative base the parity of the exponent picks the sign. 0x1.fffffep23f is 16777215,
  // the largest odd integer a float can hold, while 0x1p25f and 0x1p30f are even. A fractional
  // exponent such as 0.5 gives NaN for a finite negative base, but not for -0 or minus infinity.
  const std::vector<std::pair<float, float>> cases = {
      {kNan, 0.0f}, {kNan, -0.0f}, {1.0f, kNan}, {1.0f, kInf}, {-1.0f, kInf}, {-1.0f, -kInf},
      {kNan, 1.0f}, {2.0f, kNan}, {0.0f, -3.0f}, {-0.0f, -3.0f}, {-0.0f, -2.0f}, {-0.0f, -0.5f},
      {0.0f, 3.0f}, {-0.0f, 3.0f}, {-0.0f, 2.0f}, {-0.0f, 0.5f}, {0.5f, -kInf}, {-0.5f, -kInf},
      {2.0f, -kInf}, {0.5f, kInf}, {2.0f, kInf}, {-2.0f, kInf}, {-kInf, -3.0f}, {-kInf, -2.0f},
      {-kInf, 3.0f}, {-kInf, 2.0f}, {-kInf, 0.5f}, {kInf, -1.0f}, {kInf, 0.5f}, {-2.0f, 0.5f},
      {-2.0f, -1.5f}, {-2.0f, 3.0f}, {-2.0f, -3.0f}, {-1.0f, 0x1p30f}, {-1.0f, 0x1.fffffep23f},
      {-3.0f, 0x1p25f}, {m, 2.0f}, {m, -2.0f}, {-m, 3.0f}, {0x1p-149f, 2.0f}, {-0x1p-149f, -1.0f},
      {0.0f, -kInf}, {0.0f, kInf}, {kInf, kInf}, {kInf, -kInf}, {-kInf, kInf},
  };
  CheckPow(cases, "special values");
  // These expectations are written out, so they hold independently of the MPFR reference.
  EXPECT_EQ(CrPowf(kNan, 0.0f), 1.0f);
  EXPECT_EQ(CrPowf(1.0f, kNan), 1.0f);
  EXPECT_TRUE(std::isnan(CrPowf(-2.0f, 0.5f)));
  EXPECT_EQ(Bits(CrPowf(-0.0f, 3.0f)), Bits(-0.0f));
  EXPECT_EQ(CrPowf(-0.0f, -3.0f), -kInf);
}

// ---- hard cases -----------------------------------------------------------

// Floats nearest to multiples of pi/2, and their neighbours: the reduced
// argument cancels almost completely.
TEST(ElementaryMathTricky, NearMultiplesOfHalfPi) {
  std::vector<float> args;
  // Steps by one up to 64 and then grows by a sixteenth, as in 64, 68, 72, which reaches large
  // multiples with few arguments. The integer division still advances, since k is at least 64 by
  // then.
  for (int k = 1; k < 200000; k = k < 64 ? k + 1 : k * 17 / 16) {
    // The product is formed in double and rounded to float once, so the error of a float pi/2 is
    // not multiplied by k.
    float f = static_cast<float>(k * 1.5707963267948966192);
    for (int d = -2; d <= 2; ++d) {
      // Adding to the bit pattern of a positive finite float steps to its neighbours, here up to
      // two on each side.
      float g = FloatFromBits(Bits(f) + d);
      args.push_back(g);
      args.push_back(-g);
    }
  }
  // Known close cases of float arguments (all exponents) and huge arguments.
  for (int e = 0; e < 128; ++e) {
    float big = std::ldexp(1.0f, e);
    args.push_back(big);
    args.push_back(std::nextafter(big, kInf));
    // Dividing by a power of two is exact here, so this is the all-ones significand 0x1.fffffe at
    // each exponent from 127 down to 0.
    args.push_back(std::numeric_limits<float>::max() / big);
  }
  for (float x : {0x1.2d97c8p3f, 0x1.921fb6p0f, 0x1.921fb6p1f, 0x1.fe8bfap126f, 0x1.5fdbbep119f}) {
    args.push_back(x);
  }
  CheckUnary(kSinf, args, "near k pi/2");
  CheckUnary(kCosf, args, "near k pi/2");

  std::vector<double> dargs;
  for (int k = 1; k < 100000; k = k < 64 ? k + 1 : k * 9 / 8) {
    double f = k * 1.5707963267948966192;
    dargs.push_back(f);
    // f is positive and below 1e300, so these two calls give the double just below it and the one
    // just above.
    dargs.push_back(std::nextafter(f, 0.0));
    dargs.push_back(std::nextafter(f, 1e300));
  }
  // The double nearest to a multiple of pi/2 among all doubles, and huge ones.
  dargs.push_back(0x1.6ac5b262ca1ffp849);
  dargs.push_back(0x1.921fb54442d18p0);
  dargs.push_back(0x1.921fb54442d18p1);
  dargs.push_back(std::numeric_limits<double>::max());
  for (int e = 0; e < 1024; e += 7) dargs.push_back(std::ldexp(1.0, e) * 1.2345);
  CheckSin(dargs, "near k pi/2");
}

TEST(ElementaryMathTricky, SmallArguments) {
  std::vector<float> args;
  // Starts at the least subnormal, where base * scale must itself round: 1.5 * 2^-149 is a tie
  // that goes to 2 * 2^-149, and 1.2345678 * 2^-149 falls back to 2^-149. Repeated arguments at
  // the low end are expected.
  for (int e = -149; e <= -1; ++e) {
    float base = std::ldexp(1.0f, e);
    for (float scale : {1.0f, 1.5f, 1.9999999f, 1.2345678f}) {
      args.push_back(base * scale);
      args.push_back(-base * scale);
    }
  }
  for (const UnaryFunction& f : {kSinf, kCosf, kAtanf}) CheckUnary(f, args, "small arguments");
  std::vector<double> dargs;
  for (int e = -1074; e <= -1; e += 3) {
    dargs.push_back(std::ldexp(1.0, e));
    dargs.push_back(-std::ldexp(1.6180339887, e));
  }
  CheckSin(dargs, "small arguments");
}

TEST(ElementaryMathTricky, Log10NearOneAndPowersOfTen) {
  std::vector<float> args;
  float one = 1.0f;
  // Near 1 the logarithm is close to zero, so a small absolute error becomes a large relative one.
  // The floats are spaced 2^-23 above 1 and 2^-24 below it, so the same d reaches twice as far
  // upward.
  for (int d = 1; d <= 3000; ++d) {
    args.push_back(FloatFromBits(Bits(one) + d));
    args.push_back(FloatFromBits(Bits(one) - d));
  }
  // Runs through the patterns 1, 4, 13, 40 and so on, stopping before 0x00800000, the smallest
  // normal float.
  for (uint32_t b = 0x1; b < 0x00800000; b = b * 3 + 1) args.push_back(FloatFromBits(b));  // subnormals
  args.push_back(std::numeric_limits<float>::max());
  CheckUnary(kLog10f, args, "near 1 and subnormal");

  float power = 1.0f;
  // Powers of ten up to 10^10 are exact floats, because 5^10 = 9765625 fits in 24 bits, so the
  // logarithm must be exactly k. 5^11 no longer fits, which is why the loop ends at 10.
  for (int k = 0; k <= 10; ++k, power *= 10.0f) {
    EXPECT_EQ(CrLog10f(power), static_cast<float>(k)) << "10^" << k;
  }
  std::vector<float> near;
  for (double p = 1e-45; p < 3e38; p *= 10) {
    float f = static_cast<float>(p);
    // The first p becomes the least subnormal, bit pattern 1. There d = -1 gives zero and d = -2
    // wraps round to a NaN pattern, which Same accepts when both sides return NaN.
    for (int d = -2; d <= 2; ++d) near.push_back(FloatFromBits(Bits(f) + d));
  }
  CheckUnary(kLog10f, near, "near powers of ten");
}

TEST(ElementaryMathTricky, AtanReductionBoundaries) {
  std::vector<float> args;
  for (int k = 0; k <= 64; ++k) {
    for (float c : {k / 64.0f, k / 128.0f + 0.5f / 64.0f}) {
      // The reciprocal carries each step to the arguments above 1. The guard keeps c = 0 from
      // dividing by zero; around zero a negative d wraps to NaN patterns and a positive d gives
      // the smallest subnormals.
      for (float t : {c, c > 0 ? 1.0f / c : 0.0f}) {
        for (int d = -3; d <= 3; ++d) args.push_back(FloatFromBits(Bits(t) + d));
      }
    }
  }
  for (float big : {1e10f, 0x1p64f, 0x1p100f, 0x1.fffffep127f, 128.0f, 129.0f, 127.5f}) args.push_back(big);
  CheckUnary(kAtanf, args, "table boundaries");
}

// Results that are exact in binary: floats and midpoints between two floats,
// which an approximation alone cannot round reliably.
TEST(ElementaryMathTricky, PowExactAndMidpointResults) {
  std::vector<std::pair<float, float>> args;
  for (int odd = 1; odd < 6000; odd += 2) {  // odd^2 up to 25 bits: midpoints for odd > 4096
    for (int e : {-12, -20, 0, 5, -70, -80}) {
      // Each odd value here is an exact float, and ldexp only moves its exponent. The negative
      // scales push the square into the subnormal range or below it. At e = 0, 4097^2 = 16785409
      // lies halfway between the floats 16785408 and 16785410.
      float x = std::ldexp(static_cast<float>(odd), e);
      args.push_back({x, 2.0f});
      args.push_back({-x, 2.0f});
      // While odd is below 4096 and the scale causes no underflow, x * x is exact in float, so its
      // square root must give back x. Where the product underflows to zero, the pairs test powers
      // of zero instead.
      args.push_back({x * x, 0.5f});
      args.push_back({x * x, 1.5f});
      args.push_back({x * x, -0.5f});
    }
  }
  for (int odd = 1; odd < 400; odd += 2) {
    args.push_back({static_cast<float>(odd), 3.0f});
    args.push_back({-static_cast<float>(odd), 3.0f});
    // 64-bit: odd^4 passes INT32_MAX from odd = 216 on.
    const std::int64_t fourth = std::int64_t{odd} * odd * odd * odd;
    // Up to odd = 63 the fourth power is an exact float, so these must return odd^3 and odd
    // exactly. Beyond that it is generally rounded, and the results are only close to such values.
    args.push_back({static_cast<float>(fourth), 0.75f});
    args.push_back({static_cast<float>(fourth), 0.25f});
    args.push_back({std::ldexp(static_cast<float>(odd), -60), 3.0f});  // subnormal results
  }
  // The exact square is 1 + 2^-11 + 2^-24, and 2^-24 is half the float spacing there, so this is a
  // tie that goes to the even neighbour 1 + 2^-11.
  args.push_back({1.0f + 0x1p-12f, 2.0f});
  for (int e = -160; e <= 130; ++e) {
    // The exponents go past both ends of the range: 2^128 overflows, and 2^-150 is a tie between
    // zero and the least subnormal.
    args.push_back({2.0f, static_cast<float>(e)});
    args.push_back({0.5f, static_cast<float>(e)});
    args.push_back({-2.0f, static_cast<float>(e)});
    args.push_back({4.0f, e + 0.5f});
    args.push_back({0x1p-16f, e / 16.0f});
    // The exact result is 9 * 2^-150, or 4.5 times the least subnormal: a tie between 4 and 5 that
    // goes to the even 4.
    args.push_back({3.0f * 0x1p-75f, 2.0f});
  }
  for (int n = 1; n < 24; ++n) {
    args.push_back({3.0f, static_cast<float>(n)});
    args.push_back({5.0f, static_cast<float>(n)});
    args.push_back({1.5f, static_cast<float>(n)});
    args.push_back({1.5f, -static_cast<float>(n)});
    // 6561 is 3^8 and the exponent cycles through 1, 1/2, 1/4 and 1/8, so the exact answers are
    // 6561, 81, 9 and 3.
    args.push_back({6561.0f, 1.0f / (1 << (n % 4))});
  }
  CheckPow(args, "exact and midpoint results");
}

TEST(ElementaryMathTricky, PowRangeLimits) {
  std::vector<std::pair<float, float>> args;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<float> unit(0.5f, 4.0f);
  for (int i = 0; i < 20000; ++i) {
    float x = unit(rng);
    double l = std::log2(static_cast<double>(x));
    // Close to x = 1 the logarithm vanishes and target / l would become huge or divide by zero.
    if (std::fabs(l) < 1e-3) continue;
    // y placing x^y right at the overflow and the subnormal boundaries.
    for (double target : {128.0, -126.0, -149.0, -150.0, -140.5}) {
      // Since x^y = 2^(y * l), this y puts the result at 2^target. For x = 2 and target 128, y is
      // 128 and overflows, while the float just below it stays finite. The target -150 is the edge
      // between zero and the least subnormal.
      float y = static_cast<float>(target / l);
      for (int d = -1; d <= 1; ++d) args.push_back({x, FloatFromBits(Bits(y) + d)});
    }
  }
  for (int d = 0; d < 2000; ++d) {  // x near 1, large y
    // Runs from 1000 floats below 1 to 999 above it, meeting 1 exactly at d = 1000. The large
    // exponents magnify the tiny distance: 1 - 2^-24 to the power -3.3e7 is about 7.1, while the
    // far ends overflow or underflow.
    float x = FloatFromBits(Bits(1.0f) + d - 1000);
    args.push_back({x, 1e6f + d});
    args.push_back({x, -3.3e7f});
  }
  CheckPow(args, "range limits");
}

// ---- random arguments -----------------------------------------------------


TEST(ElementaryMathRandom, UnaryBitPatterns) {
  for (const UnaryFunction& f : kUnaryFunctions) {
    // The first letter of the name serves as the seed, so the four functions get different
    // arguments that repeat from run to run.
    std::vector<float> args = RandomFloats(Bits(f.name[0] * 1.0f), 150000);
    CheckUnary(f, args, "random bit patterns");
  }
}

TEST(ElementaryMathRandom, UnaryModerateRanges) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
  std::uniform_real_distribution<float> small(-4.0f, 4.0f);
  std::vector<float> args;
  for (int i = 0; i < 100000; ++i) {
    args.push_back(wide(rng));
    args.push_back(small(rng));
  }
  for (const UnaryFunction& f : kUnaryFunctions) {
    // Works on a copy, because taking absolute values for log10f must not strip the signs from the
    // arguments of the others.
    std::vector<float> used = args;
    if (f.cr == CrLog10f) {
      for (float& x : used) x = std::fabs(x);
    }
    CheckUnary(f, used, "|x| <= 1000");
  }
}

TEST(ElementaryMathRandom, Pow) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<float> base(0.0f, 4.0f);
  std::uniform_real_distribution<float> exponent(-60.0f, 60.0f);
  std::uniform_real_distribution<float> nearOne(0.99f, 1.01f);
  std::uniform_real_distribution<float> bigExponent(-5000.0f, 5000.0f);
  std::vector<std::pair<float, float>> args;
  for (int i = 0; i < 100000; ++i) {
    args.push_back({base(rng), exponent(rng)});
    args.push_back({nearOne(rng), bigExponent(rng)});
    float nx = -base(rng);
    // A negative base has a real power only for an integer exponent. Without the rounding nearly
    // all of these pairs would merely compare NaN with NaN.
    args.push_back({nx, std::round(exponent(rng))});
    // Raw bit patterns are not filtered here, so NaNs, infinities and subnormals can turn up on
    // either side.
    args.push_back({FloatFromBits(static_cast<uint32_t>(rng())), FloatFromBits(static_cast<uint32_t>(rng()))});
  }
  CheckPow(args, "random");
}

TEST(ElementaryMathRandom, Sin) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> moderate(-10.0, 10.0);
  std::vector<double> args;
  for (int i = 0; i < 100000; ++i) {
    args.push_back(moderate(rng));
    double x;
    uint64_t b = rng();
    std::memcpy(&x, &b, sizeof x);
    // About half of these patterns can be skipped only if they are NaN or infinite, so the
    // remaining list has no fixed length.
    if (std::isfinite(x)) args.push_back(x);
  }
  CheckSin(args, "random");
}

// ---- batched evaluation ---------------------------------------------------

// Every lane against MPFR: the lanes decided in double precision and the
// undecided ones handed to the fallback.
TEST(ElementaryMathBatch, EveryLaneMatchesMpfr) {
  const std::vector<float> args = BatchArguments(40000);
  const int count = static_cast<int>(args.size());
  ForEachBatchPath([&](const std::string& path) {
    std::vector<float> atan(args.size()), sine(args.size()), cosine(args.size());
    CrAtanfBatch(args.data(), atan.data(), count);
    CrSinCosfBatch(args.data(), sine.data(), cosine.data(), count);
    // Created inside the body so that each instruction set reports its own failures under its own
    // name.
    MismatchLog log("batch " + path);
    for (int i = 0; i < count; ++i) {
      const float x = args[i];
      const float wantAtan = Reference(mpfr_atan, x);
      const float wantSin = Reference(mpfr_sin, x);
      const float wantCos = Reference(mpfr_cos, x);
      log.Check(Same(atan[i], wantAtan), "atanf(%a) = %a, expected %a", x, atan[i], wantAtan);
      log.Check(Same(sine[i], wantSin), "sinf(%a) = %a, expected %a", x, sine[i], wantSin);
      log.Check(Same(cosine[i], wantCos), "cosf(%a) = %a, expected %a", x, cosine[i], wantCos);
    }
  });
}

}  // namespace
