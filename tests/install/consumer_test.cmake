# Installs a build tree into a private prefix and uses the installed copy the
# way an outside project does. MODE selects how the C consumer is built:
#   pkgconfig  the documented one-line compile with $(pkg-config --cflags --libs sheen)
#   cmake      the out-of-tree project tests/consumer with find_package(sheen)
# Required: MODE BUILD_DIR SOURCE_DIR WORK_ROOT C_COMPILER GENERATOR LIBDIR VERSION
# Optional: PROGRAM (1 when the sheen program is built), LV2_LOADER (loader
# executable when the LV2 bundle is built), LV2_URI.
include(${CMAKE_CURRENT_LIST_DIR}/test_support.cmake)
require_variables(consumer_test.cmake MODE BUILD_DIR SOURCE_DIR WORK_ROOT C_COMPILER GENERATOR LIBDIR VERSION)

make_work_directory(${MODE})
set(prefix ${work}/prefix)
set(RUN_ECHO ON)

function(expect_file path)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path} (work directory kept: ${work})")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout outside projects rely on; the static library stays in the build.
set(libdir ${prefix}/${LIBDIR})
expect_file(include/sheen/effect.h)
expect_file(include/sheen/float_conversion.h)
expect_file(${LIBDIR}/libsheen.so.${VERSION})
expect_file(${LIBDIR}/libsheen.so.0)
expect_file(${LIBDIR}/libsheen.so)
expect_file(${LIBDIR}/pkgconfig/sheen.pc)
expect_file(${LIBDIR}/cmake/sheen/sheenConfig.cmake)
expect_file(${LIBDIR}/cmake/sheen/sheenConfigVersion.cmake)
file(GLOB_RECURSE static_copies ${prefix}/*sheen_static*)
if(static_copies)
  message(FATAL_ERROR "the static test library was installed: ${static_copies}")
endif()

if(PROGRAM)
  expect_file(bin/sheen)
  # From a prefix the loader does not search, without LD_LIBRARY_PATH: the
  # program's run path finds the library installed beside it, not the
  # build tree's.
  unset(ENV{LD_LIBRARY_PATH})
  run(${prefix}/bin/sheen --version)
  if(NOT run_output MATCHES "^sheen ${VERSION}")
    message(FATAL_ERROR "installed program reports '${run_output}'")
  endif()
  execute_process(COMMAND ldd ${prefix}/bin/sheen OUTPUT_VARIABLE ldd_output RESULT_VARIABLE ldd_rc)
  if(ldd_rc EQUAL 0)
    string(REGEX MATCH "libsheen\\.so\\.0 => ([^ \n]*)" loaded "${ldd_output}")
    get_filename_component(loaded "${CMAKE_MATCH_1}" REALPATH)
    get_filename_component(installed ${libdir}/libsheen.so.0 REALPATH)
    if(NOT loaded STREQUAL installed)
      message(FATAL_ERROR "installed program does not load ${libdir}/libsheen.so.0:\n${ldd_output}")
    endif()
  endif()
endif()
if(LV2_LOADER)
  # Bundles go to <prefix>/lib/lv2, where hosts look, whatever the libdir.
  expect_file(lib/lv2/sheen.lv2/manifest.ttl)
  expect_file(lib/lv2/sheen.lv2/sheen.ttl)
  file(GLOB lv2_module ${prefix}/lib/lv2/sheen.lv2/sheen_lv2.*)
  if(NOT lv2_module)
    message(FATAL_ERROR "LV2 module missing from ${prefix}/lib/lv2/sheen.lv2")
  endif()
  run(${LV2_LOADER} ${lv2_module} ${LV2_URI})
endif()

if(MODE STREQUAL "pkgconfig")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
  run(${PKG_CONFIG} --modversion sheen)
  string(STRIP "${run_output}" modversion)
  if(NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version '${modversion}', expected ${VERSION}")
  endif()
  # Exactly the line a user types, shell substitution included.
  run(sh -c "\"$1\" -std=c99 -Wall -Wextra -Werror -pedantic \"$2\" -o \"$3\" $(pkg-config --cflags --libs sheen) -lm"
      sh ${C_COMPILER} ${SOURCE_DIR}/tests/consumer/consumer.c ${work}/consumer)
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  run(${work}/consumer ${prefix})
elseif(MODE STREQUAL "cmake")
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${work}/build -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
  run(${CMAKE_COMMAND} --build ${work}/build)
  # No LD_LIBRARY_PATH: the imported target's location gives the RPATH, and the
  # program checks that it really runs with the installed library.
  unset(ENV{LD_LIBRARY_PATH})
  run(${work}/build/sheen_consumer ${prefix})

  # The version file: a newer major must be refused.
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${work}/build-v1
      -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
      -DSHEEN_CONSUMER_VERSION=1.0
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "considered but not accepted")
    message(FATAL_ERROR "find_package(sheen 1.0) did not refuse version ${VERSION}:\n${err}")
  endif()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()

file(REMOVE_RECURSE ${work})
