cmake_minimum_required(VERSION 3.20)
# Configures (once) and builds libsheen.so with the given compilers and build
# type, compiles the DLL test host with the same C compiler, runs it on that
# library and compares its record with the main build's, record by record.
foreach(var SOURCE_DIR WORK_DIR CC CXX BUILD_TYPE HOST_OPT MAIN_LIBRARY MAIN_HOST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compare_build.cmake needs -D${var}=...")
  endif()
endforeach()

# Nothing from the caller's environment may reach the sub-build: CMake takes
# its initial flags from these variables, and e.g. -march=native or an FMA
# flag there would change the results being compared.
foreach(v CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CC CXX CMAKE_TOOLCHAIN_FILE CMAKE_BUILD_TYPE
          CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  unset(ENV{${v}})
endforeach()

# Configured on every run (quick once the cache exists), so that the sub-build
# keeps these settings whatever an earlier run left; built incrementally.
set(lib_dir ${WORK_DIR}/build)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${lib_dir} -G Ninja
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_SHARED_LINKER_FLAGS=
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DSHEEN_BUILD_TESTS=OFF -DSHEEN_BUILD_TOOLS=OFF
    -DSHEEN_BUILD_PLUGINS=OFF -DSHEEN_BUILD_BENCH=OFF
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${lib_dir}/CMakeCache.txt)
  message(FATAL_ERROR "configuring the ${CXX} ${BUILD_TYPE} build failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${lib_dir} --target sheen -j 4
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building libsheen.so with ${CXX} (${BUILD_TYPE}) failed (${rc})")
endif()

# The flags the library was compiled with, for the log and as a guard.
file(READ ${lib_dir}/compile_commands.json commands)
string(REGEX MATCH "\"command\": \"[^\"]*exports\\.cpp\\.o[^\"]*\"" line "${commands}")
message(STATUS "library compiled as: ${line}")
if(NOT line MATCHES "-ffp-contract=off")
  message(FATAL_ERROR "the sub-build does not compile with -ffp-contract=off")
endif()
if(line MATCHES "-march=|-mfma|-ffast-math|-Ofast")
  message(FATAL_ERROR "the sub-build compiles with a flag that changes results: ${line}")
endif()

set(host ${WORK_DIR}/dll_host)
execute_process(
  COMMAND ${CC} -std=c99 ${HOST_OPT} -ffp-contract=off -fno-fast-math -Wall -Wextra
    -I${SOURCE_DIR}/include ${SOURCE_DIR}/tests/windows/dll_host.c -o ${host} -ldl
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling the host with ${CC} ${HOST_OPT} failed (${rc})")
endif()

file(GLOB libs ${lib_dir}/libsheen.so)
if(NOT libs)
  message(FATAL_ERROR "the sub-build did not produce ${lib_dir}/libsheen.so")
endif()

set(reference ${WORK_DIR}/main.rec)
set(record ${WORK_DIR}/this.rec)
file(REMOVE ${reference} ${record})
execute_process(COMMAND ${MAIN_HOST} ${MAIN_LIBRARY} ${reference} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the main build's host failed (${rc})")
endif()
execute_process(COMMAND ${host} ${lib_dir}/libsheen.so ${record} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the ${CC} ${HOST_OPT} host failed on its library (${rc})")
endif()

execute_process(COMMAND ${MAIN_HOST} --compare ${reference} ${record} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CXX} ${BUILD_TYPE} output differs from the main build (see the DIFFER lines above)")
endif()
message(STATUS "${CXX} ${BUILD_TYPE} output identical to the main build")
