cmake_minimum_required(VERSION 3.20)
# Configures (once) and builds a sub-build of the sources with another
# toolchain (the Windows and ARM64 cross builds, the WebAssembly page), for the
# tests that compare its results with the main build's. Incremental after the
# first run; configured afresh when the toolchain file changes, because a
# toolchain's initial flags reach only a new cache.
#   -DWHAT=text           what is built, for messages
#   -DSOURCE_DIR=dir      the tree to configure (the project or a part of it)
#   -DBINARY_DIR=dir      the sub-build's directory
#   -DTOOLCHAIN=file      the toolchain file
#   -DBUILD_TYPE=type     default RelWithDebInfo
#   -DTARGETS=a,b         targets to build (default: all)
#   -DOUTPUTS=a,b         files the build must produce
#   -DFILE_KIND=regex     what `file -L` must say of every output (optional)
foreach(var WHAT SOURCE_DIR BINARY_DIR TOOLCHAIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "sub_build.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE RelWithDebInfo)
endif()
string(REPLACE "," ";" TARGETS "${TARGETS}")
string(REPLACE "," ";" OUTPUTS "${OUTPUTS}")

set(toolchain_stamp ${BINARY_DIR}/toolchain.sha256)
file(SHA256 ${TOOLCHAIN} toolchain_hash)
set(configured_hash "")
if(EXISTS ${toolchain_stamp})
  file(READ ${toolchain_stamp} configured_hash)
endif()
if(EXISTS ${BINARY_DIR}/CMakeCache.txt AND NOT configured_hash STREQUAL toolchain_hash)
  message(STATUS "toolchain file changed: configuring the ${WHAT} afresh")
  file(REMOVE_RECURSE ${BINARY_DIR}/CMakeCache.txt ${BINARY_DIR}/CMakeFiles)
endif()
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BINARY_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "configuring the ${WHAT} failed (${rc})")
  endif()
  file(WRITE ${toolchain_stamp} ${toolchain_hash})
endif()

set(target_args)
if(TARGETS)
  set(target_args --target ${TARGETS})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} ${target_args} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the ${WHAT} failed (${rc})")
endif()

foreach(output ${OUTPUTS})
  if(NOT EXISTS ${BINARY_DIR}/${output})
    message(FATAL_ERROR "the ${WHAT} did not produce ${output}")
  endif()
  if(FILE_KIND)
    execute_process(COMMAND file -L ${BINARY_DIR}/${output} OUTPUT_VARIABLE kind RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "`file` could not read ${output} (is the file package installed?)")
    endif()
    if(NOT kind MATCHES "${FILE_KIND}")
      message(FATAL_ERROR "${output} is not of the expected kind (${FILE_KIND}): ${kind}")
    endif()
  endif()
endforeach()
