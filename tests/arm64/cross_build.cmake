cmake_minimum_required(VERSION 3.20)
# Configures (once) and builds the ARM64 cross build: the library, the scenario
# host, the program, the plugin and the unit tests. Incremental after the
# first run.
foreach(var SOURCE_DIR BINARY_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "cross_build.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE RelWithDebInfo)
endif()

# The toolchain file's initial flags reach only a fresh cache (a regeneration
# keeps the cached ones): start again when the toolchain file has changed
# since the build was configured.
set(toolchain ${SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake)
set(toolchain_stamp ${BINARY_DIR}/toolchain.sha256)
file(SHA256 ${toolchain} toolchain_hash)
if(EXISTS ${toolchain_stamp})
  file(READ ${toolchain_stamp} configured_hash)
else()
  set(configured_hash "")
endif()
if(EXISTS ${BINARY_DIR}/CMakeCache.txt AND NOT configured_hash STREQUAL toolchain_hash)
  message(STATUS "toolchain file changed: configuring the ARM64 cross build afresh")
  file(REMOVE_RECURSE ${BINARY_DIR}/CMakeCache.txt ${BINARY_DIR}/CMakeFiles)
endif()
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BINARY_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "configuring the ARM64 cross build failed (${rc})")
  endif()
  file(WRITE ${toolchain_stamp} ${toolchain_hash})
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target sheen sheen_dll_host sheen_cli sheen_lv2
    sheen_arm64_unit_tests sheen_arm64_fma_probe
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the ARM64 cross build failed (${rc})")
endif()
foreach(f ${BINARY_DIR}/libsheen.so ${BINARY_DIR}/tests/windows/sheen_dll_host ${BINARY_DIR}/tools/sheen
    ${BINARY_DIR}/tests/arm64/cross/sheen_arm64_unit_tests)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "cross build did not produce ${f}")
  endif()
  execute_process(COMMAND file -L ${f} OUTPUT_VARIABLE kind)
  if(NOT kind MATCHES "ARM aarch64")
    message(FATAL_ERROR "${f} is not an ARM64 binary: ${kind}")
  endif()
endforeach()
