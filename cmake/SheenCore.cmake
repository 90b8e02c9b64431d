# The core's compile recipe, one function for every build of it (the main
# libraries, the ThreadSanitizer core, the fuzz harness):
#
#   sheen_add_core(<name> [OPTIONS <flag>...] [DEFINITIONS <def>...])
#
# creates the object libraries <name> (sources compiled once) and, for the
# per-bin stages, <name>_portable (the target's baseline) and, on x86-64,
# <name>_avx2 (AVX2 without FMA), on AArch64 <name>_neon, and sets <name>_OBJECTS in the caller's
# scope to the objects of all of them. OPTIONS and DEFINITIONS are added to
# every source. Results must be identical bit for bit on every path, compiler
# and optimisation level: no contraction into fused multiply-add, no
# fast-math, anywhere.
include_guard(GLOBAL)

set(SHEEN_CORE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
set(SHEEN_FP_FLAGS -ffp-contract=off -fno-fast-math)

# The stage sources: compiled once per instruction set, each time into a
# namespace of its own, and called through the set chosen at start-up.
set(SHEEN_STAGE_SOURCES
  src/analysis/magnitudes.cpp
  src/analysis/floor_sustain.cpp
  src/analysis/decay_estimates.cpp
  src/analysis/tail_estimate.cpp
  src/analysis/tail_mask.cpp
  src/enhance/enhance_spectra.cpp
  src/enhance/power_tracking.cpp
  src/enhance/transients.cpp
  src/enhance/direct_path.cpp
  src/enhance/tail_mix.cpp
  src/enhance/spreading_lift.cpp
  src/enhance/octave_copies.cpp
  src/enhance/drop_candidates.cpp)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  set(SHEEN_CORE_X86_64 ON)
else()
  set(SHEEN_CORE_X86_64 OFF)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64|ARM64")
  set(SHEEN_CORE_AARCH64 ON)
else()
  set(SHEEN_CORE_AARCH64 OFF)
endif()

function(sheen_core_target target)
  target_include_directories(${target} PRIVATE ${SHEEN_CORE_ROOT}/src ${SHEEN_CORE_ROOT}/include)
  target_compile_options(${target} PRIVATE ${SHEEN_FP_FLAGS} -Wall -Wextra -fno-exceptions
    ${ARGN})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(sheen_add_core name)
  cmake_parse_arguments(ARG "" "" "OPTIONS;DEFINITIONS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${SHEEN_CORE_ROOT}/src/*.cpp)
  set(stage_sources)
  foreach(source ${SHEEN_STAGE_SOURCES})
    list(APPEND stage_sources ${SHEEN_CORE_ROOT}/${source})
  endforeach()
  list(REMOVE_ITEM sources ${stage_sources})

  add_library(${name} OBJECT ${sources})
  sheen_core_target(${name} ${ARG_OPTIONS})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  set(objects $<TARGET_OBJECTS:${name}>)

  # The stage loops are written for the vectoriser; GCC's -O2 cost model
  # refuses the loops that need an alias check or a remainder.
  # errno is never read, so a square root can be one instruction: same value.
  # Instrumented builds (sanitizers) may not vectorise a loop marked
  # independent; clang would warn about each.
  set(vectorise -fno-math-errno $<$<CXX_COMPILER_ID:Clang>:-Wno-pass-failed>
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-ftree-vectorize;-fvect-cost-model=dynamic>)
  add_library(${name}_portable OBJECT ${stage_sources})
  if(SHEEN_CORE_AARCH64)
    # On AArch64 the baseline already has NEON; the portable set stays the
    # scalar reference that the NEON set is proven against.
    sheen_core_target(${name}_portable -fno-math-errno -fno-tree-vectorize
      $<$<CXX_COMPILER_ID:Clang>:-fno-vectorize;-fno-slp-vectorize> ${ARG_OPTIONS})
  else()
    sheen_core_target(${name}_portable ${vectorise} ${ARG_OPTIONS})
  endif()
  target_compile_definitions(${name}_portable PRIVATE SHEEN_STAGE_ISA=portable ${ARG_DEFINITIONS})
  list(APPEND objects $<TARGET_OBJECTS:${name}_portable>)

  if(SHEEN_CORE_X86_64)
    # The AVX2 transform and elementary functions get AVX2 and nothing more
    # (no FMA: it would change the bits); they run only where the CPU reports
    # the instruction set at start-up.
    set(avx2_file_options -mavx2 -mno-fma)
    if(WIN32)
      # The Windows stack is only 16-byte aligned; GCC may spill 32-byte
      # vectors with aligned moves there.
      list(APPEND avx2_file_options -Wa,-muse-unaligned-vector-move)
    endif()
    set_source_files_properties(${SHEEN_CORE_ROOT}/src/transforms/real_fft_avx2.cpp
      ${SHEEN_CORE_ROOT}/src/kernels/elementary_math_avx2.cpp
      PROPERTIES COMPILE_OPTIONS "${avx2_file_options}")
    add_library(${name}_avx2 OBJECT ${stage_sources})
    sheen_core_target(${name}_avx2 ${avx2_file_options} ${vectorise} ${ARG_OPTIONS})
    target_compile_definitions(${name}_avx2 PRIVATE SHEEN_STAGE_ISA=avx2 ${ARG_DEFINITIONS})
    target_compile_definitions(${name} PRIVATE SHEEN_HAS_AVX2_STAGES)
    list(APPEND objects $<TARGET_OBJECTS:${name}_avx2>)
  elseif(SHEEN_CORE_AARCH64)
    # Every AArch64 CPU has NEON (Advanced SIMD), so this set needs no
    # instruction-set flag, only the vectoriser; contraction stays off as in
    # every object.
    add_library(${name}_neon OBJECT ${stage_sources})
    sheen_core_target(${name}_neon ${vectorise} ${ARG_OPTIONS})
    target_compile_definitions(${name}_neon PRIVATE SHEEN_STAGE_ISA=neon SHEEN_STAGE_NEON ${ARG_DEFINITIONS})
    target_compile_definitions(${name} PRIVATE SHEEN_HAS_NEON_STAGES)
    list(APPEND objects $<TARGET_OBJECTS:${name}_neon>)
  endif()
  set(${name}_OBJECTS ${objects} PARENT_SCOPE)
endfunction()
