# The library core compiled once more with ThreadSanitizer, for the tests that
# run instances on many threads. Defines SHEEN_HAS_TSAN and, when the compiler
# supports it, the static library sheen_core_tsan.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(${CMAKE_CURRENT_LIST_DIR}/SheenCore.cmake)

set(CMAKE_REQUIRED_FLAGS -fsanitize=thread)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
check_cxx_source_compiles("int main() { return 0; }" SHEEN_HAS_TSAN)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(SHEEN_HAS_TSAN)
  sheen_add_core(sheen_core_tsan_objects OPTIONS -fsanitize=thread -g -O1
    DEFINITIONS SHEEN_STATIC)
  add_library(sheen_core_tsan STATIC ${sheen_core_tsan_objects_OBJECTS})
  target_include_directories(sheen_core_tsan PUBLIC
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(sheen_core_tsan PUBLIC ${SHEEN_FP_FLAGS} -fsanitize=thread -g -O1)
  target_compile_definitions(sheen_core_tsan PUBLIC SHEEN_STATIC)
  target_link_options(sheen_core_tsan PUBLIC -fsanitize=thread)
  target_link_libraries(sheen_core_tsan PUBLIC Threads::Threads)
endif()

set(SHEEN_TSAN_ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1")
