// What the tests of the correctly rounded functions share: bit views, a
// mismatch log that reports the first few, random arguments, and the
// argument set of the batched trigonometry with the instruction sets to run
// it on. Nothing here needs MPFR, so the batch tests run on every target.
#pragma once

#include "kernels/elementary_math.h"
#include "kernels/isa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace elementary_math_cases {

inline uint32_t Bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline uint64_t Bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline float FloatFromBits(uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

class MismatchLog {
 public:
  explicit MismatchLog(std::string what) : what_(std::move(what)) {}
  template <typename... Args>
  void Check(bool ok, const char* format, Args... args) {
    ++checked_;
    if (ok) return;
    ++count_;
    if (count_ <= 10) {
      char line[256];
      std::snprintf(line, sizeof line, format, args...);
      lines_ += line;
      lines_ += '\n';
    }
  }
  ~MismatchLog() {
    EXPECT_EQ(count_, 0) << what_ << ": " << count_ << " of " << checked_ << " wrong\n" << lines_;
  }

 private:
  std::string what_;
  std::string lines_;
  long count_ = 0;
  long checked_ = 0;
};

inline std::vector<float> RandomFloats(uint64_t seed, int count) {
  std::mt19937_64 rng(seed);
  std::vector<float> args;
  while (static_cast<int>(args.size()) < count) {
    float x = FloatFromBits(static_cast<uint32_t>(rng()));
    if (std::isfinite(x)) args.push_back(x);
  }
  return args;
}

// Runs `body` once on every instruction set this CPU supports (AVX2 and NEON
// evaluate the batches in four lanes, the portable set one argument at a
// time), then restores the load-time choice.
template <typename Body>
inline void ForEachBatchPath(Body&& body) {
  const sheen::Isa saved = sheen::ActiveIsa();
  for (sheen::Isa isa : {sheen::Isa::Portable, sheen::Isa::Avx2, sheen::Isa::Neon}) {
    if (!sheen::ForceIsa(isa)) continue;
    body(std::string(sheen::IsaName(isa)));
  }
  sheen::ForceIsa(saved);
}

// Arguments whose exact result lies within 2^-42 (relative) of a midpoint
// between two floats (found with MPFR at 200 bits): the double-precision
// first evaluation cannot decide them, so their lanes take the fallback.
inline constexpr float kSinUndecided[] = {
    0x1.9bd0a8p-1f, 0x1.a19b22p-1f, 0x1.a27eacp-1f, 0x1.8be272p+1f, 0x1.8cda76p+1f, 0x1.8e3936p+1f,
    0x1.9b19c8p+2f, 0x1.9c75e0p+2f, 0x1.a7c698p+2f, 0x1.975970p+6f, 0x1.99bbc0p+6f, 0x1.a0b9b2p+6f,
    0x1.05da1cp-1f, 0x1.1009c4p-1f, 0x1.1a676ep-1f};
inline constexpr float kCosUndecided[] = {
    0x1.a16e02p-1f, 0x1.a3ce4ap-1f, 0x1.a7a942p-1f, 0x1.8a1068p+1f, 0x1.8a9340p+1f, 0x1.8dbcd4p+1f,
    0x1.9975bep+2f, 0x1.9ac668p+2f, 0x1.a1b1bcp+2f, 0x1.90ed32p+6f, 0x1.990eb2p+6f, 0x1.9a9f1ep+6f,
    0x1.01a84cp-1f, 0x1.04204p-1f, 0x1.048c9ep-1f};
inline constexpr float kAtanUndecided[] = {
    0x1.9c6f20p-4f, 0x1.a2f96ep-4f, 0x1.a7c4a0p-4f, 0x1.071ef0p+0f, 0x1.07315cp+0f, 0x1.07772p+0f,
    0x1.3469d8p+8f, 0x1.38a7b8p+8f, 0x1.3b58c2p+8f, 0x1.184a0cp-10f, 0x1.30c7f2p-10f, 0x1.45dd80p-10f};

// Arguments around every place where a lane's evaluation or the fallback
// changes: special values, the reduction thresholds (0.78 and 1024), the
// atan inversion at 1 and its table steps, multiples of pi/2, the undecided
// lists above (both signs), and the detector's own phases (arc tangents of
// quotients, doubled, with a turn added).
inline std::vector<float> SpecialRichArguments() {
  std::vector<float> args = {0.0f, -0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), FloatFromBits(0x7f800001u),
                             FloatFromBits(0xffc12345u), 0x1p-149f, -0x1p-149f, 0x1p-126f,
                             -0x1.fffffcp-127f, std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max()};
  for (float centre : {0.78f, 1024.0f, 1.0f, 0.5f, 64.0f, 1e-8f, 3.1415926f, 6.2831852f}) {
    for (int d = -3; d <= 3; ++d) {
      const float near = FloatFromBits(Bits(centre) + d);
      args.push_back(near);
      args.push_back(-near);
    }
  }
  for (int k = 0; k <= 64; ++k) {
    args.push_back(k / 64.0f + 0.5f / 64.0f);
    if (k > 0) args.push_back(64.0f / k + 0.25f / k);
  }
  for (int k = 1; k < 700; k += 7) args.push_back(static_cast<float>(k * 1.5707963267948966));
  for (const auto& list : {std::vector<float>(std::begin(kSinUndecided), std::end(kSinUndecided)),
                           std::vector<float>(std::begin(kCosUndecided), std::end(kCosUndecided)),
                           std::vector<float>(std::begin(kAtanUndecided), std::end(kAtanUndecided))}) {
    for (float x : list) {
      args.push_back(x);
      args.push_back(-x);
    }
  }
  std::mt19937_64 rng(4243);
  std::uniform_real_distribution<float> quotient(-50.0f, 50.0f);
  for (int i = 0; i < 400; ++i) {
    const float phase = sheen::CrAtanf(quotient(rng));
    args.push_back(2.0f * phase);
    args.push_back(static_cast<float>(2.0 * (static_cast<double>(phase) + 6.2831852)));
  }
  const std::vector<float> random = RandomFloats(31, 400);
  args.insert(args.end(), random.begin(), random.end());
  return args;
}

// The special arguments, then `count` angles of the sizes the effect uses and
// `count` random bit patterns: the batch tests' whole-batch input.
inline std::vector<float> BatchArguments(int count) {
  std::vector<float> args = SpecialRichArguments();
  std::mt19937_64 rng(808);
  std::uniform_real_distribution<float> angle(-20.0f, 20.0f);
  for (int i = 0; i < count; ++i) args.push_back(angle(rng));
  const std::vector<float> random = RandomFloats(909, count);
  args.insert(args.end(), random.begin(), random.end());
  return args;
}

}  // namespace elementary_math_cases
