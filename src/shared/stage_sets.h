// The per-bin stages are compiled once per instruction set, each time into a
// namespace of its own (sheen::portable, sheen::avx2, sheen::neon); the
// functions of the same names directly in namespace sheen call the set chosen
// at start-up (kernels/isa.h, src/engine/stage_dispatch.cpp). Inside a set, stages call each
// other directly. Each room lists its own stages (analysis/analysis_stages.h,
// enhance/enhance_stages.h) as
//   X(name, return type, parameter list, argument list)
// and declares them in every set with SHEEN_DECLARE_STAGE_SETS.
#pragma once

#include "kernels/isa.h"  // the set in use: one choice for everything with paths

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
