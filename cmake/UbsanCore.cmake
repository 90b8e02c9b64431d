# The library core compiled once more with UndefinedBehaviorSanitizer, for the
# unit tests run a second time: a conversion or shift the language leaves
# undefined stops the run at its first occurrence instead of yielding whatever
# the CPU happens to produce. Defines SHEEN_HAS_UBSAN and, when the compiler
# supports it, the static library sheen_core_ubsan and the list
# SHEEN_UBSAN_FLAGS for the code linked with it.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(${CMAKE_CURRENT_LIST_DIR}/SheenCore.cmake)

# GCC leaves float-to-int overflow out of "undefined"; name it so that both
# compilers check the conversions that feed integer samples and parameters.
set(SHEEN_UBSAN_FLAGS -fsanitize=undefined -fsanitize=float-cast-overflow
  -fno-sanitize-recover=all)

set(CMAKE_REQUIRED_FLAGS ${SHEEN_UBSAN_FLAGS})
list(JOIN CMAKE_REQUIRED_FLAGS " " CMAKE_REQUIRED_FLAGS)
set(CMAKE_REQUIRED_LINK_OPTIONS ${SHEEN_UBSAN_FLAGS})
check_cxx_source_compiles("int main() { return 0; }" SHEEN_HAS_UBSAN)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(SHEEN_HAS_UBSAN)
  sheen_add_core(sheen_core_ubsan_objects OPTIONS ${SHEEN_UBSAN_FLAGS} -g -O1
    DEFINITIONS SHEEN_STATIC)
  add_library(sheen_core_ubsan STATIC ${sheen_core_ubsan_objects_OBJECTS})
  target_include_directories(sheen_core_ubsan PUBLIC
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(sheen_core_ubsan PUBLIC ${SHEEN_FP_FLAGS} ${SHEEN_UBSAN_FLAGS} -g -O1)
  target_compile_definitions(sheen_core_ubsan PUBLIC SHEEN_STATIC)
  target_link_options(sheen_core_ubsan PUBLIC ${SHEEN_UBSAN_FLAGS})
  target_link_libraries(sheen_core_ubsan PUBLIC Threads::Threads)
endif()

set(SHEEN_UBSAN_ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=67")
