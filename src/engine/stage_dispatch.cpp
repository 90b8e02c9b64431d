// One set of stage functions for the whole library, chosen once from the CPU
// during static initialisation; every set gives the same bits, so the choice
// changes speed only.
#include "analysis/stage_list.h"
#include "kernels/active_path.h"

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

const StageTable* TableFor(StagePath path) {
#if defined(SHEEN_HAS_AVX2_STAGES)
    if (path == StagePath::Avx2) return &kAvx2Stages;
#endif
    (void)path;
    return &kPortableStages;
}

ActivePath<StageTable, StagePath> gActive{&kPortableStages, StagePath::Portable};

[[maybe_unused]] const bool gStagesSelected = ForceStagePath(BestStagePath());

}  // namespace

const char* StagePathName(StagePath path) { return path == StagePath::Avx2 ? "avx2" : "portable"; }

bool CpuSupportsStagePath(StagePath path) {
    switch (path) {
        case StagePath::Portable:
            return true;
        case StagePath::Avx2:
#if defined(SHEEN_HAS_AVX2_STAGES)
            __builtin_cpu_init();  // may run from a static initialiser, before libgcc's
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

StagePath BestStagePath() {
    return CpuSupportsStagePath(StagePath::Avx2) ? StagePath::Avx2 : StagePath::Portable;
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
