# The library core compiled once more with ThreadSanitizer, for the tests that
# run instances on many threads. Defines SHEEN_HAS_TSAN and, when the compiler
# supports it, the static library sheen_core_tsan.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS -fsanitize=thread)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
check_cxx_source_compiles("int main() { return 0; }" SHEEN_HAS_TSAN)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(SHEEN_HAS_TSAN)
  file(GLOB_RECURSE sheen_tsan_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/kernels/vector_kernels_avx.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx;-mno-fma")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/engine/real_fft_avx2.cpp
    ${PROJECT_SOURCE_DIR}/src/kernels/elementary_math_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma")
  add_library(sheen_core_tsan STATIC ${sheen_tsan_sources})
  target_include_directories(sheen_core_tsan PUBLIC
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(sheen_core_tsan PUBLIC ${SHEEN_FP_FLAGS} -fsanitize=thread -g -O1)
  target_compile_definitions(sheen_core_tsan PUBLIC SHEEN_STATIC)
  target_link_options(sheen_core_tsan PUBLIC -fsanitize=thread)
  target_link_libraries(sheen_core_tsan PUBLIC Threads::Threads)
endif()

set(SHEEN_TSAN_ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1")
