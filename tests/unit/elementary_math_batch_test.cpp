// The batched trigonometry on every instruction set this build and CPU
// offer, against the one-at-a-time functions bit for bit (those are checked
// against MPFR in elementary_math_test.cpp). No MPFR here, so these run on
// ARM64 too, where they prove the NEON lanes.
#include "elementary_math_cases.h"

#include "kernels/elementary_math.h"
#include "kernels/isa.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace elementary_math_cases;
using sheen::CrAtanf;
using sheen::CrAtanfBatch;
using sheen::CrSinCosf;
using sheen::CrSinCosfBatch;

// The lanes run wherever the build has them: AVX2 where the CPU reports it,
// NEON on every AArch64 CPU (so ForEachBatchPath cannot pass by skipping it).
TEST(ElementaryMathBatch, LanePathsAreOfferedWhereTheCpuHasThem) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  EXPECT_EQ(sheen::CpuSupportsIsa(sheen::Isa::Avx2), __builtin_cpu_supports("avx2") != 0);
  if (__builtin_cpu_supports("avx2")) EXPECT_EQ(sheen::BestIsa(), sheen::Isa::Avx2);
  EXPECT_FALSE(sheen::CpuSupportsIsa(sheen::Isa::Neon));
#elif defined(__aarch64__)
  EXPECT_TRUE(sheen::CpuSupportsIsa(sheen::Isa::Neon));
  EXPECT_EQ(sheen::BestIsa(), sheen::Isa::Neon);
#endif
  EXPECT_TRUE(sheen::CpuSupportsIsa(sheen::Isa::Portable));
}

// Bit for bit the one-at-a-time results (NaN payloads included), for every
// batch length around the four-lane groups and the two-group steps, and
// every starting lane.
TEST(ElementaryMathBatch, EqualsOneAtATimeBitForBit) {
  const std::vector<float> args = BatchArguments(20000);
  ForEachBatchPath([&](const std::string& path) {
    MismatchLog log("batch vs one at a time, " + path);
    for (int first = 0; first < 4; ++first) {
      for (int count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17,
                        static_cast<int>(args.size()) - first}) {
        std::vector<float> atan(count + 1, 7.0f), sine(count + 1, 7.0f), cosine(count + 1, 7.0f);
        CrAtanfBatch(args.data() + first, atan.data(), count);
        CrSinCosfBatch(args.data() + first, sine.data(), cosine.data(), count);
        for (int i = 0; i < count; ++i) {
          const float x = args[first + i];
          float wantSin, wantCos;
          CrSinCosf(x, wantSin, wantCos);
          log.Check(Bits(atan[i]) == Bits(CrAtanf(x)), "atanf(%a) = %a", x, atan[i]);
          log.Check(Bits(sine[i]) == Bits(wantSin), "sinf(%a) = %a", x, sine[i]);
          log.Check(Bits(cosine[i]) == Bits(wantCos), "cosf(%a) = %a", x, cosine[i]);
        }
        // Nothing written past the batch.
        log.Check(atan[count] == 7.0f && sine[count] == 7.0f && cosine[count] == 7.0f,
                  "write past %d results", count);
      }
    }
  });
}

TEST(ElementaryMathBatch, ResultsMayOverwriteTheArguments) {
  const std::vector<float> args = SpecialRichArguments();
  const int count = static_cast<int>(args.size());
  ForEachBatchPath([&](const std::string& path) {
    std::vector<float> atanInPlace = args;
    std::vector<float> sineInPlace = args;
    std::vector<float> cosineInPlace = args;
    std::vector<float> other(args.size());
    CrAtanfBatch(atanInPlace.data(), atanInPlace.data(), count);
    CrSinCosfBatch(sineInPlace.data(), sineInPlace.data(), other.data(), count);
    CrSinCosfBatch(cosineInPlace.data(), other.data(), cosineInPlace.data(), count);
    MismatchLog log("in place, " + path);
    for (int i = 0; i < count; ++i) {
      float wantSin, wantCos;
      CrSinCosf(args[i], wantSin, wantCos);
      log.Check(Bits(atanInPlace[i]) == Bits(CrAtanf(args[i])), "atanf(%a) = %a", args[i], atanInPlace[i]);
      log.Check(Bits(sineInPlace[i]) == Bits(wantSin), "sinf(%a) = %a", args[i], sineInPlace[i]);
      log.Check(Bits(cosineInPlace[i]) == Bits(wantCos), "cosf(%a) = %a", args[i], cosineInPlace[i]);
    }
  });
}

}  // namespace
