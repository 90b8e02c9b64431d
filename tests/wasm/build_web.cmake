cmake_minimum_required(VERSION 3.20)
# Configures (once) and builds the WebAssembly sub-build of web/: the page's
# module, the staged page and the node test host. Incremental after the first run.
foreach(var SOURCE_DIR BINARY_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_web.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/web -B ${BINARY_DIR} -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/emscripten.cmake
      -DCMAKE_BUILD_TYPE=Release
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BINARY_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "configuring the WebAssembly build failed (${rc})")
  endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the WebAssembly build failed (${rc})")
endif()
foreach(f ${BINARY_DIR}/site/sheen-effect.wasm ${BINARY_DIR}/site/index.html
          ${BINARY_DIR}/sheen_dll_host_node.js)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "the WebAssembly build did not produce ${f}")
  endif()
endforeach()
