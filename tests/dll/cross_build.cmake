cmake_minimum_required(VERSION 3.20)
# Configures (once) and builds the Windows cross build: sheen.dll and the
# console test host. Incremental after the first run.
foreach(var SOURCE_DIR BINARY_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "cross_build.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE RelWithDebInfo)
endif()

if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BINARY_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "configuring the Windows cross build failed (${rc})")
  endif()
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target sheen sheen_dll_host
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the Windows cross build failed (${rc})")
endif()
foreach(f ${BINARY_DIR}/sheen.dll ${BINARY_DIR}/tests/windows/sheen_dll_host.exe)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "cross build did not produce ${f}")
  endif()
endforeach()
