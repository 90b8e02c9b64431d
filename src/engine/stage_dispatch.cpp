// One set of stage functions for the whole library, chosen once from the CPU
// during static initialisation; every set gives the same bits, so the choice
// changes speed only.
#include "analysis/analysis_stages.h"
#include "enhance/enhance_stages.h"
#include "kernels/active_path.h"
#include "kernels/cpu_features.h"

// Every stage of both rooms, in one table per set.
#define SHEEN_STAGE_LIST(X) SHEEN_ANALYSIS_STAGES(X) SHEEN_ENHANCE_STAGES(X)

namespace sheen {

namespace {

struct StageTable {
#define SHEEN_STAGE_ENTRY(name, ret, params, args) ret(*name) params;
    SHEEN_STAGE_LIST(SHEEN_STAGE_ENTRY)
#undef SHEEN_STAGE_ENTRY
};

#define SHEEN_PORTABLE_ENTRY(name, ret, params, args) &portable::name,
constexpr StageTable kPortableStages = {SHEEN_STAGE_LIST(SHEEN_PORTABLE_ENTRY)};
#undef SHEEN_PORTABLE_ENTRY

#if defined(SHEEN_HAS_AVX2_STAGES)
#define SHEEN_AVX2_ENTRY(name, ret, params, args) &avx2::name,
constexpr StageTable kAvx2Stages = {SHEEN_STAGE_LIST(SHEEN_AVX2_ENTRY)};
#undef SHEEN_AVX2_ENTRY
#endif

#if defined(SHEEN_HAS_NEON_STAGES)
#define SHEEN_NEON_ENTRY(name, ret, params, args) &neon::name,
constexpr StageTable kNeonStages = {SHEEN_STAGE_LIST(SHEEN_NEON_ENTRY)};
#undef SHEEN_NEON_ENTRY
#endif

const StageTable* TableFor(StagePath path) {
#if defined(SHEEN_HAS_AVX2_STAGES)
    if (path == StagePath::Avx2) return &kAvx2Stages;
#endif
#if defined(SHEEN_HAS_NEON_STAGES)
    if (path == StagePath::Neon) return &kNeonStages;
#endif
    (void)path;
    return &kPortableStages;
}

ActivePath<StageTable, StagePath> gActive{&kPortableStages, StagePath::Portable};

[[maybe_unused]] const bool gStagesSelected = ForceStagePath(BestStagePath());

}  // namespace

const char* StagePathName(StagePath path) {
    switch (path) {
        case StagePath::Avx2: return "avx2";
        case StagePath::Neon: return "neon";
        case StagePath::Portable: break;
    }
    return "portable";
}

bool CpuSupportsStagePath(StagePath path) {
    switch (path) {
        case StagePath::Portable:
            return true;
        case StagePath::Avx2:
#if defined(SHEEN_HAS_AVX2_STAGES)
            return CpuHas(CpuFeature::Avx2);
#else
            return false;
#endif
        case StagePath::Neon:
#if defined(SHEEN_HAS_NEON_STAGES)
            return true;  // part of every AArch64 CPU
#else
            return false;
#endif
    }
    return false;
}

StagePath BestStagePath() {
    if (CpuSupportsStagePath(StagePath::Avx2)) return StagePath::Avx2;
    if (CpuSupportsStagePath(StagePath::Neon)) return StagePath::Neon;
    return StagePath::Portable;
}

StagePath ActiveStagePath() { return gActive.path(); }

bool ForceStagePath(StagePath path) {
    if (!CpuSupportsStagePath(path)) return false;
    gActive.Switch(TableFor(path), path);
    return true;
}

#define SHEEN_DISPATCH_STAGE(name, ret, params, args) \
    ret name params { return gActive.table().name args; }
SHEEN_STAGE_LIST(SHEEN_DISPATCH_STAGE)
#undef SHEEN_DISPATCH_STAGE

}  // namespace sheen
