// The per-bin stages are compiled once per instruction set, each time into a
// namespace of its own (sheen::portable, sheen::avx2, sheen::neon); the
// functions of the same names directly in namespace sheen call the set chosen
// at start-up (src/engine/stage_dispatch.cpp). Inside a set, stages call each
// other directly. Each room lists its own stages (analysis/analysis_stages.h,
// enhance/enhance_stages.h) as
//   X(name, return type, parameter list, argument list)
// and declares them in every set with SHEEN_DECLARE_STAGE_SETS.
#pragma once

#define SHEEN_DECLARE_STAGE(name, ret, params, args) ret name params;
#define SHEEN_DECLARE_STAGE_SETS(LIST) \
    LIST(SHEEN_DECLARE_STAGE)          \
    namespace portable {               \
    LIST(SHEEN_DECLARE_STAGE)          \
    }                                  \
    namespace avx2 {                   \
    LIST(SHEEN_DECLARE_STAGE)          \
    }                                  \
    namespace neon {                   \
    LIST(SHEEN_DECLARE_STAGE)          \
    }

namespace sheen {

// The stage sets: the x86-64 baseline (scalar code on AArch64, the target's
// baseline elsewhere), AVX2 without fused multiply-add, and NEON on AArch64
// (always present there). All give the same bits.
enum class StagePath : int { Portable = 0, Avx2 = 1, Neon = 2 };

const char* StagePathName(StagePath path);
bool CpuSupportsStagePath(StagePath path);
StagePath BestStagePath();
// The set in use, and a switch for tests and benchmarks (false, and nothing
// changed, when the CPU or the build lacks the set). Not for use while
// another thread is processing.
StagePath ActiveStagePath();
bool ForceStagePath(StagePath path);

}  // namespace sheen
