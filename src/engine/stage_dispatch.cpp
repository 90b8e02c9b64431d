// The stage functions of the set the library's instruction-set choice
// (kernels/isa.h) names.
#include "analysis/analysis_stages.h"
#include "enhance/enhance_stages.h"
#include "kernels/isa.h"

// Every stage of both rooms, in one table per set.
#define SHEEN_STAGE_LIST(X) SHEEN_ANALYSIS_STAGES(X) SHEEN_ENHANCE_STAGES(X)

namespace sheen {

namespace {

// Routes each stage call through a table of function pointers that can be switched at run time.
// One stage list expands into the table's fields, each path's initialiser and the public
// functions, so entries line up by position and a stage added to the list reaches all of them.
// While the file's statics initialise, the best supported path replaces the portable one;
// ForceStagePath can switch again later.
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

// Indexed by Isa; a set this build leaves out is the portable one (never
// chosen: CpuSupportsIsa says no).
constexpr const StageTable* kStageTables[kIsaCount] = {
    &kPortableStages,
#if defined(SHEEN_HAS_AVX2_STAGES)
    &kAvx2Stages,
#else
    &kPortableStages,
#endif
#if defined(SHEEN_HAS_NEON_STAGES)
    &kNeonStages,
#else
    &kPortableStages,
#endif
};

const StageTable& ActiveStages() { return *kStageTables[static_cast<int>(ActiveIsa())]; }

}  // namespace

#define SHEEN_DISPATCH_STAGE(name, ret, params, args) \
    ret name params { return ActiveStages().name args; }
SHEEN_STAGE_LIST(SHEEN_DISPATCH_STAGE)
#undef SHEEN_DISPATCH_STAGE

}  // namespace sheen
