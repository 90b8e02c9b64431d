// Exhaustive check of the single-precision correctly rounded functions
// against MPFR over every float bit pattern (2^32 arguments per function).
//
//   sheen_exhaustive_float_check [function...] [--threads N] [--stride S]
//
// function: sinf cosf atanf log10f, and the batched forms atanf-batch,
// sinf-batch and cosf-batch (on the best batch path of this CPU); default:
// all of them. --stride S checks
// every S-th bit pattern only, for a quicker partial run. With all cores
// of a current machine a full run of one function takes minutes to an hour.
// CTest runs it under the label "long":  ctest -L long --output-on-failure
// Exit status is 0 when every result matches.
#include "kernels/elementary_math.h"

#include <mpfr.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using MpfrUnary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// Evaluates count arguments.
using Evaluate = void (*)(const float* x, float* result, int count);

template <float (*F)(float)>
void OneAtATime(const float* x, float* result, int count) {
  for (int i = 0; i < count; ++i) result[i] = F(x[i]);
}

void SinBatch(const float* x, float* result, int count) {
  float cosine[1024];
  for (int first = 0; first < count; first += 1024) {
    const int n = count - first < 1024 ? count - first : 1024;
    sheen::CrSinCosfBatch(x + first, result + first, cosine, n);
  }
}

void CosBatch(const float* x, float* result, int count) {
  float sine[1024];
  for (int first = 0; first < count; first += 1024) {
    const int n = count - first < 1024 ? count - first : 1024;
    sheen::CrSinCosfBatch(x + first, sine, result + first, n);
  }
}

struct Function {
  const char* name;
  Evaluate cr;
  MpfrUnary reference;
};

const Function kFunctions[] = {
    {"sinf", OneAtATime<sheen::CrSinf>, mpfr_sin},
    {"cosf", OneAtATime<sheen::CrCosf>, mpfr_cos},
    {"atanf", OneAtATime<sheen::CrAtanf>, mpfr_atan},
    {"log10f", OneAtATime<sheen::CrLog10f>, mpfr_log10},
    {"atanf-batch", sheen::CrAtanfBatch, mpfr_atan},
    {"sinf-batch", SinBatch, mpfr_sin},
    {"cosf-batch", CosBatch, mpfr_cos},
};

uint32_t Bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

// Checks bit patterns begin, begin + stride, ... below end; returns mismatches.
uint64_t CheckRange(const Function& f, uint64_t begin, uint64_t end, uint64_t stride, std::mutex& printLock) {
  mpfr_set_emin(-148);  // float exponent range, so MPFR rounds subnormals once
  mpfr_set_emax(128);
  mpfr_t a, r;
  mpfr_init2(a, 24);
  mpfr_init2(r, 24);
  uint64_t bad = 0;
  // Arguments in groups, so that the batched forms see full batches.
  constexpr int kGroup = 256;
  float args[kGroup];
  float results[kGroup];
  int filled = kGroup;
  for (uint64_t b = begin; b < end; b += stride) {
    if (filled == kGroup) {
      filled = 0;
      int n = 0;
      for (uint64_t g = b; g < end && n < kGroup; g += stride) {
        const uint32_t bits = static_cast<uint32_t>(g);
        std::memcpy(&args[n++], &bits, sizeof bits);
      }
      f.cr(args, results, n);
    }
    const float x = args[filled];
    const float got = results[filled++];
    mpfr_set_flt(a, x, MPFR_RNDN);
    int t = mpfr_check_range(r, f.reference(r, a, MPFR_RNDN), MPFR_RNDN);
    mpfr_subnormalize(r, t, MPFR_RNDN);
    float want = mpfr_get_flt(r, MPFR_RNDN);
    if (!Same(got, want)) {
      if (++bad <= 20) {
        std::lock_guard<std::mutex> hold(printLock);
        std::printf("%s(%a) = %a, expected %a\n", f.name, x, got, want);
      }
    }
  }
  mpfr_clear(a);
  mpfr_clear(r);
  mpfr_free_cache();
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const Function*> selected;
  unsigned threads = std::thread::hardware_concurrency();
  uint64_t stride = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--stride" && i + 1 < argc) {
      stride = std::strtoull(argv[++i], nullptr, 10);
    } else {
      const Function* match = nullptr;
      for (const Function& f : kFunctions) {
        if (arg == f.name) match = &f;
      }
      if (match == nullptr) {
        std::fprintf(stderr, "unknown argument %s\n", argv[i]);
        return 2;
      }
      selected.push_back(match);
    }
  }
  if (selected.empty()) {
    for (const Function& f : kFunctions) selected.push_back(&f);
  }
  if (threads == 0) threads = 1;
  if (stride == 0) stride = 1;

  uint64_t totalBad = 0;
  std::mutex printLock;
  for (const Function* f : selected) {
    // Many small chunks handed out in turn keep the threads evenly loaded.
    constexpr uint64_t kChunk = uint64_t{1} << 20;
    constexpr uint64_t kAll = uint64_t{1} << 32;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> bad{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (;;) {
          uint64_t chunk = next.fetch_add(1);
          uint64_t begin = chunk * kChunk;
          if (begin >= kAll) break;
          uint64_t first = (begin + stride - 1) / stride * stride;
          bad += CheckRange(*f, first, begin + kChunk, stride, printLock);
        }
      });
    }
    for (std::thread& t : pool) t.join();
    std::printf("%s: %llu mismatches\n", f->name, static_cast<unsigned long long>(bad.load()));
    totalBad += bad.load();
  }
  return totalBad == 0 ? 0 : 1;
}
